/*
 * Makes joints and springs between bodies and routes each operation by the record's kind number.
 * Creation builds a library object and registers it with the world, adding hands it to the
 * constraint solver or a body collection, and destruction undoes these steps in reverse. The
 * object is held through a base class pointer, so the kind, set once at creation, alone tells
 * which downcast is valid. Setters write into the live library object and, where the kind needs
 * it, refresh what is derived from those fields.
 */
#include "engine/physics/vhconstraint.h"

#include <algorithm>
#include <cmath>

#include "engine/core/list.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhworld.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/constraint.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/solveraction.h"
#include "physics/dynamics/world.h"

namespace {

constexpr float kActionStrength = 1.0f;
constexpr float kActionDamping = 0.1f;

// Picks both the downcast and the place a record is added to, so an action kind not listed here
// would be cast to phConstraint.
bool IsAction(uint32_t kind) { return kind == 1 || kind == 6 || kind == 7; }

// The most sub-iterations a suspension dashpot is given, however stiff.
constexpr int32_t kMaxSuspensionIterations = 64;

// A suspension dashpot works in sub-iterations of the substep short enough
// that its damping takes at most the whole relative velocity across its
// axis in one (with its fixed damping of 0.1 it would take four times that
// in one of the world's substeps, so that any sideways motion flipped over
// and grew), and its spring's impulse in one turns it at most a radian.
// The bodies move once a substep, so a very stiff spring still overshoots.
// Its gains do not depend on the masses: the reduced mass it is built from
// cancels out.
void FitSuspensionIterations(phSuspensionDashpotAction* dashpot)
{
    const float substep = 1.0f / static_cast<float>(VhWorld_SubstepCount(1.0f));
    // The larger gain, rounded up, is the number of pieces the substep is cut into: gains of 2.5
    // and 1.2 give 3 iterations.
    const float dampingGain = substep * dashpot->damping * 0.1f * 20000.0f;
    const float springGain = substep * std::sqrt(dashpot->strength * 20000.0f);
    const float needed = std::ceil(std::max(dampingGain, springGain));
    // The cap is tested before the cast because a huge strength can make the float infinite or too
    // large for int32_t, where the conversion is undefined.
    dashpot->iterations = needed >= float(kMaxSuspensionIterations) ? kMaxSuspensionIterations
                                                                    : std::max(1, static_cast<int32_t>(needed));
}

phBroadcasterBase* Build(uint32_t kind, phRigidBody* a, phRigidBody* b)
{
    const phVector4 zero{};
    switch (kind) {
    case 0: return phNew<phHingeConstraint>(MEMCLASS_ACTION, a, b);
    case 1: return phNew<phDashpotAction>(MEMCLASS_ACTION, a, zero, b, zero, kActionStrength, kActionDamping);
    case 2: return phNew<phPivotConstraint>(MEMCLASS_ACTION, a, b);
    case 3: return phNew<phFrameConstraint>(MEMCLASS_ACTION, a, b);
    case 4: return phNew<phTwoAxisConstraint>(MEMCLASS_ACTION, a, b);
    case 5: return phNew<phWeightedPivotConstraint>(MEMCLASS_ACTION, a, b);
    case 6: {
        auto* dashpot =
            phNew<phSuspensionDashpotAction>(MEMCLASS_ACTION, a, zero, b, zero, phVector4{0.0f, 1.0f, 0.0f});
        FitSuspensionIterations(dashpot);
        return dashpot;
    }
    // Kind 7, since VhConstraint_Create lets no other number through. The rotation read here
    // becomes the spring's target, so the body must be posed beforehand; b is not used.
    default: {
        phVector4 position;
        phQuaternion rotation;
        a->getPosition(position, rotation);
        return phNew<phOrientationSpringAction>(MEMCLASS_ACTION, a, rotation, kActionStrength, kActionDamping);
    }
    }
}

// Null for action kinds as well as for a null record, so one test in VhConstraint_SetParam2 covers
// both.
phConstraint* AsConstraint(VhConstraint* c)
{
    return c && !IsAction(c->kind) ? static_cast<phConstraint*>(c->object) : nullptr;
}

phVector4 Vec(const GrV3d& v) { return {v.x, v.y, v.z}; }

// A strength or damping the library can take: finite and not negative.
bool Usable(float value) { return std::isfinite(value) && value >= 0.0f; }

} // namespace

VhConstraint* VhConstraint_Create(VhWorld* world, VhBody* a, VhBody* b, int32_t kind)
{
    if (!world || kind < 0 || kind >= kVhConstraintKinds || !a) return nullptr;
    // Kind 7 acts on body A alone, so it may lack b too. These checks precede List_Alloc, so a
    // refusal takes no record.
    if (!b && kind != 0 && kind != 2 && kind != 7) return nullptr;
    VhConstraint* c = static_cast<VhConstraint*>(List_Alloc(world->constraints));
    if (!c) return nullptr;
    c->kind = uint32_t(kind);
    c->object = Build(c->kind, a->body, b ? b->body : nullptr);
    VhWorld_RegisterObject(world, c->object);
    return c;
}

void VhConstraint_Add(VhWorld* world, VhConstraint* c, uint32_t collection)
{
    if (!world || !c || c->added) return;
    phSubspace* space = world->sdk->space;
    if (IsAction(c->kind)) {
        // The added mark stays 0 here, so a later call with a valid index can still succeed.
        if (collection >= uint32_t(space->getNumCollections())) return;
        space->getCollection(int32_t(collection))->addMember(static_cast<phAction*>(c->object), 0);
        c->collection = collection;
    } else {
        world->sdk->solver->addConstraint(static_cast<phConstraint*>(c->object));
    }
    c->added = 1;
}

void VhConstraint_Remove(VhWorld* world, VhConstraint* c)
{
    if (!world || !c || !c->added) return;
    if (IsAction(c->kind)) {
        VhWorld_RemoveAction(world, c->collection, c->object);
    } else {
        world->sdk->solver->removeConstraint(static_cast<phConstraint*>(c->object));
    }
    c->added = 0;
}

void VhConstraint_Destroy(VhWorld* world, VhConstraint* c)
{
    if (!world || !c) return;
    // The simulation and the world's register must let go of the object before it is deleted; the
    // record holding its pointer goes last.
    VhConstraint_Remove(world, c);
    VhWorld_UnregisterObject(world, c->object);
    delete c->object;
    List_Free(world->constraints, c);
}

int32_t VhConstraint_SetParam(VhConstraint* c, float value)
{
    if (!c || !Usable(value)) return 0;
    switch (c->kind) {
    case 1: static_cast<phDashpotAction*>(c->object)->strength = value; break;
    case 6: {
        auto* dashpot = static_cast<phSuspensionDashpotAction*>(c->object);
        dashpot->strength = value;
        dashpot->updateConstants();
        // The spring gain follows the square root of the strength, so four times the strength
        // doubles it and the iterations must be fitted again.
        FitSuspensionIterations(dashpot);
        break;
    }
    case 7: static_cast<phOrientationSpringAction*>(c->object)->strength = value; break;
    default: {
        phConstraint* constraint = AsConstraint(c);
        constraint->strength = value;
        constraint->rebuild();
    }
    }
    return 1;
}

int32_t VhConstraint_SetParam2(VhConstraint* c, float value)
{
    phConstraint* constraint = AsConstraint(c);
    if (!constraint || !Usable(value)) return 0;
    constraint->damping = value;
    constraint->rebuild();
    return 1;
}

void VhConstraint_SetKind0Vectors(VhConstraint* c, const GrV3d* pivot, const GrV3d* axis)
{
    if (c && c->kind == 0 && pivot && axis)
        static_cast<phHingeConstraint*>(c->object)->setPivotAndAxis(Vec(*pivot), Vec(*axis));
}

void VhConstraint_SetKind2Vector(VhConstraint* c, const GrV3d* pivot)
{
    if (c && c->kind == 2 && pivot) static_cast<phPivotConstraint*>(c->object)->setPivot(Vec(*pivot));
}

int32_t VhConstraint_SetKind0Range(VhConstraint* c, float upper, float lower)
{
    // Finiteness is tested separately because a NaN makes lower > upper false and would slip
    // through; equal limits are accepted.
    if (!c || c->kind != 0 || !std::isfinite(upper) || !std::isfinite(lower) || lower > upper) return 0;
    auto* hinge = static_cast<phHingeConstraint*>(c->object);
    hinge->limit.limitEnabled = 1;
    hinge->limit.limitMax = upper;
    hinge->limit.limitMin = lower;
    hinge->rebuild();
    return 1;
}

void VhConstraint_SetKind0Value(VhConstraint* c, float force)
{
    if (!c || c->kind != 0 || !std::isfinite(force)) return;
    auto* hinge = static_cast<phHingeConstraint*>(c->object);
    // With speed 0 the motor resists turning instead of driving it. The angle limits are separate
    // fields and stay as they were.
    hinge->limit.limitFlag = force != 0.0f ? 1 : 0;
    hinge->limit.motorMaxForce = force;
    hinge->limit.motorSpeed = 0.0f;
    hinge->rebuild();
}
