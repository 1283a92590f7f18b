#include "game/race/world/jointobject.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "engine/core/gamelog.h"
#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhconstraint.h"
#include "game/race/core/player.h"
#include "game/race/karts/truck.h"

namespace {

constexpr float kDegrees = 3.14159265358979f / 180.0f;
// Speeds under which a prop counts as still (m/s and rad/s), and how long
// it must stay so before a new hit is told.
constexpr float kStillSpeed = 0.05f;
constexpr float kStillTime = 1.0f;
// The radius of the fixed body a dashpot, a frame, a two-axis or a distance
// joint holds the object to (it takes no part in collisions: it is never
// added to the world).
constexpr float kAnchorRadius = 0.1f;
// The length the library gives a distance joint, and how far its point may
// lie from that.
constexpr float kDistanceLength = 1.0f;
constexpr float kDistanceSlack = 0.01f;

// Joints that hold the object to a fixed body of their own.
bool NeedsAnchor(int32_t kind) { return kind == 1 || kind >= 3; }

struct JointRecord {
    GrV3d position, forward, up; // as placed
    VhConstraint* joint;
    VhConstraint* spring; // holds the placed rotation, or null
    VhBody* anchor;       // the fixed end of a joint that needs one, or null
    float stillTime;      // seconds it has been still since it was hit
    uint32_t hit;         // a kart's hit was told and it has not come to rest since
};

JointRecord* RecordOf(const Object* object)
{
    return JointObject_IsJointObject(object) ? static_cast<JointRecord*>(object->userData) : nullptr;
}

bool Finite3(const GrV3d& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The object-frame vector `v` in the world, given the object's axes.
GrV3d ToWorld(const float v[3], const GrV3d& right, const GrV3d& up, const GrV3d& forward)
{
    return {right.x * v[0] + up.x * v[1] + forward.x * v[2], right.y * v[0] + up.y * v[1] + forward.y * v[2],
            right.z * v[0] + up.z * v[1] + forward.z * v[2]};
}

void Complain(const Object* object, const char* why)
{
    std::fprintf(stderr, "joined prop %s: %s; it stands fixed\n", object->name, why);
}

void Release(VhWorld* world, JointRecord* record)
{
    if (world) {
        if (record->spring) VhConstraint_Destroy(world, record->spring);
        if (record->joint) VhConstraint_Destroy(world, record->joint);
        if (record->anchor) VhBody_Destroy(world, record->anchor);
    }
    Mem_Free(record);
}

} // namespace

const char* JointObject_ReadSetup(const ObjectSharedValues* values, JointObjectSetup* setup)
{
    if (!values || !setup) return "the definition has no shared values";
    *setup = {};
    setup->kind = values->s32[0];
    if (setup->kind < 0 || setup->kind > 5)
        return "its joint (S32Val0) is none of 0 (a hinge), 1 (a spring), 2 (a pivot), 3 (a frame), 4 (a two-axis "
               "joint) and 5 (a distance)";
    const GrV3d& pivot = values->vector3d[0];
    const GrV3d& axis = values->vector3d[1];
    if (!Finite3(pivot) || !Finite3(axis)) return "its joint's point or axis is not a number";
    setup->pivot[0] = pivot.x;
    setup->pivot[1] = pivot.y;
    setup->pivot[2] = pivot.z;
    if ((setup->kind == 3 || setup->kind == 4) && (pivot.x != 0.0f || pivot.y != 0.0f || pivot.z != 0.0f))
        return "a frame or a two-axis joint holds the null: its point (Vector3dVal0) is 0,0,0";
    if (setup->kind == 5 && !(std::fabs(std::sqrt(pivot.x * pivot.x + pivot.y * pivot.y + pivot.z * pivot.z) -
                                        kDistanceLength) <= kDistanceSlack))
        return "a distance joint's point (Vector3dVal0) is not 1 m from the null, the joint's length";
    const float lower = values->fp[0], upper = values->fp[1];
    if (setup->kind == 0) {
        const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        if (!(length > 1e-6f)) return "its hinge has no axis (Vector3dVal1)";
        setup->axis[0] = axis.x / length;
        setup->axis[1] = axis.y / length;
        setup->axis[2] = axis.z / length;
        if (!std::isfinite(lower) || !std::isfinite(upper) || lower < -180.0f || upper > 180.0f || lower > upper)
            return "its hinge's limits (FPVal0, FPVal1) are not degrees from -180 to 180, the lower first";
        setup->lower = lower * kDegrees;
        setup->upper = upper * kDegrees;
    } else if (lower != 0.0f || upper != 0.0f) {
        return "only a hinge has limits (FPVal0, FPVal1)";
    }
    setup->strength = values->fp[2];
    setup->damping = values->fp[3];
    setup->spring = values->fp[4];
    for (float v : {setup->strength, setup->damping, setup->spring})
        if (!std::isfinite(v) || v < 0.0f) return "a strength or damping (FPVal2..4) is negative or not a number";
    if (setup->kind == 1 && setup->damping != 0.0f) return "a spring's damping (FPVal3) is its own";
    return nullptr;
}

void JointObject_Register()
{
    Callback_Register("JointObject_Constructor", JointObject_Constructor);
    Callback_Register("JointObject_Destructor", JointObject_Destructor);
    Callback_Register("JointObject_Update", JointObject_Update);
    Callback_Register("JointObject_Collision", JointObject_Collision);
}

int32_t JointObject_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    Object_PlaceAtLevelFrame(object);
    if (!object->body) return 0;
    VhWorld* world = Object_GetPhysicsWorld();
    JointObjectSetup setup;
    const char* why = VhBody_GetMass(object->body) > 0.0f ? nullptr : "it has no body of positive mass";
    if (!why) why = JointObject_ReadSetup(static_cast<const ObjectSharedValues*>(shared), &setup);
    if (!why && !world) why = "there is no physics world";
    auto* record = why ? nullptr : static_cast<JointRecord*>(Mem_CallocAligned(sizeof(JointRecord), 8));
    if (!why && !record) why = "no memory for its joint";
    if (why) {
        Complain(object, why);
        VhBody_SetFixed(object->body, 1);
        return 0;
    }
    Object_GetTransform(object, &record->position, &record->up, &record->forward);
    GrV3d right;
    Maths_Vec3Cross(&right, &record->up, &record->forward);
    const GrV3d offset = ToWorld(setup.pivot, right, record->up, record->forward);
    const GrV3d pivot{record->position.x + offset.x, record->position.y + offset.y, record->position.z + offset.z};
    if (NeedsAnchor(setup.kind)) {
        // A frame, a two-axis and a distance joint hold the body at its
        // centre of mass, which lies off the null of a body whose shape
        // does: their fixed end stands at that centre as the object was
        // placed (a distance joint's at its point taken from there), so
        // that the object stands where it was placed; a dashpot's at the
        // null. Each is turned as the object was placed (a frame holds
        // that rotation, a two-axis joint its axes).
        GrV3d centre = record->position;
        if (setup.kind != 1) VhBody_GetCentreOfMass(object->body, &centre);
        const GrV3d end{centre.x + offset.x, centre.y + offset.y, centre.z + offset.z};
        record->anchor = VhBody_CreateSphere(world, kAnchorRadius, 0.0f);
        if (record->anchor)
            VhBody_SetPose(record->anchor, setup.kind == 5 ? &end : &centre, &record->up, &record->forward);
    }
    if (!NeedsAnchor(setup.kind) || record->anchor)
        record->joint = VhConstraint_Create(world, object->body, record->anchor, setup.kind);
    if (!record->joint) {
        Release(world, record);
        Complain(object, "its joint could not be made");
        VhBody_SetFixed(object->body, 1);
        return 0;
    }
    if (setup.kind == 0) {
        const GrV3d axis = ToWorld(setup.axis, right, record->up, record->forward);
        VhConstraint_SetKind0Vectors(record->joint, &pivot, &axis);
        if (setup.lower != 0.0f || setup.upper != 0.0f)
            VhConstraint_SetKind0Range(record->joint, setup.upper, setup.lower);
    } else if (setup.kind == 2) {
        VhConstraint_SetKind2Vector(record->joint, &pivot);
    }
    if (setup.strength > 0.0f) VhConstraint_SetParam(record->joint, setup.strength);
    if (setup.damping > 0.0f) VhConstraint_SetParam2(record->joint, setup.damping);
    VhConstraint_Add(world, record->joint, 0);
    if (setup.spring > 0.0f) {
        record->spring = VhConstraint_Create(world, object->body, nullptr, 7);
        if (record->spring) {
            VhConstraint_SetParam(record->spring, setup.spring);
            VhConstraint_Add(world, record->spring, 0);
        }
    }
    Object_SetUserData(object, record);
    return 0;
}

int32_t JointObject_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (JointRecord* record = RecordOf(object)) {
        Release(Object_GetPhysicsWorld(), record);
        Object_SetUserData(object, nullptr);
    }
    return 0;
}

int32_t JointObject_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    JointRecord* record = RecordOf(object);
    if (!record) return 0;
    const float dt = timeStep ? *reinterpret_cast<const float*>(timeStep) : 0.0f;
    if (!record->hit) return 0;
    GrV3d linear, angular;
    VhBody_GetLinearVelocity(object->body, &linear);
    VhBody_GetAngularVelocity(object->body, &angular);
    const bool still = Maths_Vec3Length(&linear) < kStillSpeed && Maths_Vec3Length(&angular) < kStillSpeed;
    record->stillTime = still ? record->stillTime + dt : 0.0f;
    if (record->stillTime >= kStillTime) record->hit = 0;
    return 0;
}

int32_t JointObject_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* kart = static_cast<Object*>(other);
    JointRecord* record = RecordOf(object);
    if (!record || !kart || !Truck_Get(kart)) return 0;
    // A kart still leaning on it keeps it from coming to rest.
    record->stillTime = 0.0f;
    if (record->hit) return 0;
    record->hit = 1;
    char label[64];
    GameLog_Print("joint hit %s kart=%s", object->name, Player_GetKartLabel(kart, label, sizeof label));
    return 0;
}

int32_t JointObject_IsJointObject(const Object* object)
{
    return object && object->constructor == JointObject_Constructor && object->userData ? 1 : 0;
}

void JointObject_Reset(Object* object)
{
    JointRecord* record = RecordOf(object);
    if (!record) return;
    Object_SetTransform(object, &record->position, &record->up, &record->forward);
    VhBody_ZeroVelocity(object->body);
    record->hit = 0;
    record->stillTime = 0.0f;
}
