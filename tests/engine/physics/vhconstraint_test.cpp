// Constraints and actions by kind: every kind made, added, tuned, removed and
// destroyed; a hinge to the world holding a swinging body at its pivot
// distance; each kind holding its bodies as its parameters say, against a
// hand computation; kinds out of range and parameters that are not numbers
// refused.
#include <algorithm>
#include <cmath>

#include "engine/core/list.h"
#include "engine/physics/vhconstraint.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/constraint.h"
#include "physics/dynamics/solveraction.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using physicstest::PhysicsTest;

class VhConstraintTest : public PhysicsTest {
protected:
    int32_t SolverCount() const { return world->sdk->solver->getNumConstraints(); }
    size_t MemberCount() const { return world->sdk->collection->members.size(); }
};

TEST_F(VhConstraintTest, KindsOutsideTheRangeOrWithoutTheirBodiesAreRefused)
{
    VhBody* a = Ball({0, 5, 0});
    for (int32_t kind : {-1, 8, 100}) EXPECT_EQ(VhConstraint_Create(world, a, a, kind), nullptr) << kind;
    for (int32_t kind : {1, 3, 4, 5, 6}) EXPECT_EQ(VhConstraint_Create(world, a, nullptr, kind), nullptr) << kind;
    EXPECT_EQ(VhConstraint_Create(world, nullptr, a, 0), nullptr);
    EXPECT_EQ(List_GetCount(world->constraints), 0u);
}

TEST_F(VhConstraintTest, EveryKindIsAddedRemovedAndDestroyed)
{
    VhBody* a = Ball({0, 5, 0});
    VhBody* b = Ball({2, 5, 0});
    const size_t members = MemberCount();
    for (int32_t kind = 0; kind < kVhConstraintKinds; ++kind) {
        SCOPED_TRACE(kind);
        VhConstraint* c = VhConstraint_Create(world, a, b, kind);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(world->sdk->registry->Contains(c->object));
        const bool action = kind == 1 || kind == 6 || kind == 7;
        VhConstraint_Add(world, c, 0);
        VhConstraint_Add(world, c, 0); // once
        EXPECT_EQ(SolverCount(), action ? 0 : 1);
        EXPECT_EQ(MemberCount(), members + (action ? 1 : 0));
        VhConstraint_SetParam(c, 0.5f);
        VhConstraint_SetParam2(c, 0.25f);
        Run(0.1f);
        VhConstraint_Remove(world, c);
        EXPECT_EQ(SolverCount(), 0);
        EXPECT_EQ(MemberCount(), members);
        VhConstraint_Add(world, c, 0);
        // Destroying an added one takes it out first.
        VhConstraint_Destroy(world, c);
        EXPECT_EQ(SolverCount(), 0);
        EXPECT_EQ(MemberCount(), members);
        EXPECT_EQ(List_GetCount(world->constraints), 0u);
    }
    // Added to a collection the world does not have: nothing.
    VhConstraint* c = VhConstraint_Create(world, a, b, 1);
    VhConstraint_Add(world, c, 3);
    EXPECT_EQ(MemberCount(), members);
}

TEST_F(VhConstraintTest, ParametersReachTheirObjects)
{
    VhBody* a = Ball({0, 5, 0});
    VhBody* b = Ball({2, 5, 0});
    VhConstraint* dashpot = VhConstraint_Create(world, a, b, 1);
    VhConstraint_SetParam(dashpot, 3.0f);
    VhConstraint_SetParam2(dashpot, 9.0f); // no damping setter for actions
    EXPECT_EQ(static_cast<phDashpotAction*>(dashpot->object)->strength, 3.0f);
    EXPECT_EQ(static_cast<phDashpotAction*>(dashpot->object)->damping, 0.1f);

    VhConstraint* hinge = VhConstraint_Create(world, a, nullptr, 0);
    VhConstraint_SetParam(hinge, 0.75f);
    VhConstraint_SetParam2(hinge, 0.5f);
    VhConstraint_SetKind0Range(hinge, 1.0f, -1.0f);
    VhConstraint_SetKind0Value(hinge, 4.0f);
    auto* h = static_cast<phHingeConstraint*>(hinge->object);
    EXPECT_EQ(h->strength, 0.75f);
    EXPECT_EQ(h->damping, 0.5f);
    EXPECT_EQ(h->limit.limitEnabled, 1);
    EXPECT_EQ(h->limit.limitMax, 1.0f);
    EXPECT_EQ(h->limit.limitMin, -1.0f);
    EXPECT_EQ(h->limit.limitFlag, 1);
    EXPECT_EQ(h->limit.motorMaxForce, 4.0f);
    VhConstraint_SetKind0Value(hinge, 0.0f);
    EXPECT_EQ(h->limit.limitFlag, 0);

    // Setters of another kind do nothing.
    VhConstraint* pivot = VhConstraint_Create(world, a, b, 2);
    const GrV3d p{1, 5, 0}, axis{0, 0, 1};
    VhConstraint_SetKind0Vectors(pivot, &p, &axis);
    VhConstraint_SetKind0Range(pivot, 1.0f, -1.0f);
    VhConstraint_SetKind2Vector(hinge, &p);
    VhConstraint_SetKind2Vector(pivot, &p);
    auto* pc = static_cast<phPivotConstraint*>(pivot->object);
    EXPECT_NEAR(pc->pivotA.x, 1.0f, 1e-5f); // a at the origin of x
    EXPECT_NEAR(pc->pivotB.x, -1.0f, 1e-5f);
}

// A ball on a hinge to the fixed world (no body B), its pivot 2 m away and
// its axis along z, swings under gravity without leaving the circle.
TEST_F(VhConstraintTest, HingeToTheWorldHoldsASwingingBodyAtItsPivotDistance)
{
    VhBody* bob = Ball({2, 5, 0});
    VhConstraint* hinge = VhConstraint_Create(world, bob, nullptr, 0);
    ASSERT_NE(hinge, nullptr);
    const GrV3d pivot{0, 5, 0}, axis{0, 0, 1};
    VhConstraint_SetKind0Vectors(hinge, &pivot, &axis);
    VhConstraint_Add(world, hinge, 0);
    float lowest = 5.0f;
    for (int frame = 0; frame < 100; ++frame) {
        VhWorld_Step(world, 0.02f);
        GrV3d p;
        VhBody_GetPosition(bob, &p);
        const float r = std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z);
        ASSERT_NEAR(r, 2.0f, 0.05f) << "frame " << frame;
        lowest = std::min(lowest, p.y);
    }
    EXPECT_LT(lowest, 3.5f); // it swung down
}

// Values no joint can take are refused and leave what was there: strengths
// and dampings that are not finite numbers of 0 or more, hinge limits that
// are not numbers or whose lower lies above the upper, and a damping for
// the action kinds, which have none to set.
TEST_F(VhConstraintTest, ParametersThatAreNotNumbersOrOutOfRangeAreRefused)
{
    VhBody* a = Ball({0, 5, 0});
    VhBody* b = Ball({2, 5, 0});
    const float nan = std::nanf(""), inf = INFINITY;
    for (int32_t kind = 0; kind < kVhConstraintKinds; ++kind) {
        SCOPED_TRACE(kind);
        VhConstraint* c = VhConstraint_Create(world, a, b, kind);
        ASSERT_NE(c, nullptr);
        const bool action = kind == 1 || kind == 6 || kind == 7;
        EXPECT_EQ(VhConstraint_SetParam(c, 0.5f), 1);
        if (!action) {
            EXPECT_EQ(VhConstraint_SetParam2(c, 0.25f), 1);
        }
        for (float bad : {nan, inf, -inf, -0.5f}) {
            EXPECT_EQ(VhConstraint_SetParam(c, bad), 0) << bad;
            EXPECT_EQ(VhConstraint_SetParam2(c, bad), 0) << bad;
        }
        EXPECT_EQ(VhConstraint_SetParam2(c, 0.25f), action ? 0 : 1) << "actions have no damping to set";
        float strength = 0.0f;
        if (kind == 1)
            strength = static_cast<phDashpotAction*>(c->object)->strength;
        else if (kind == 6)
            strength = static_cast<phSuspensionDashpotAction*>(c->object)->strength;
        else if (kind == 7)
            strength = static_cast<phOrientationSpringAction*>(c->object)->strength;
        else
            strength = static_cast<phConstraint*>(c->object)->strength;
        EXPECT_EQ(strength, 0.5f);
        if (!action) {
            EXPECT_EQ(static_cast<phConstraint*>(c->object)->damping, 0.25f);
        }
        VhConstraint_Destroy(world, c);
    }

    VhConstraint* hinge = VhConstraint_Create(world, a, nullptr, 0);
    auto* h = static_cast<phHingeConstraint*>(hinge->object);
    EXPECT_EQ(VhConstraint_SetKind0Range(hinge, 0.5f, -0.25f), 1);
    struct Range {
        float upper, lower;
    };
    for (const Range& r :
         {Range{-0.5f, 0.5f}, Range{nan, 0.0f}, Range{0.0f, nan}, Range{inf, 0.0f}, Range{0.0f, -inf}}) {
        EXPECT_EQ(VhConstraint_SetKind0Range(hinge, r.upper, r.lower), 0) << r.upper << " " << r.lower;
        EXPECT_EQ(h->limit.limitMax, 0.5f);
        EXPECT_EQ(h->limit.limitMin, -0.25f);
    }
    VhConstraint_SetKind0Value(hinge, 3.0f);
    VhConstraint_SetKind0Value(hinge, nan);
    EXPECT_EQ(h->limit.motorMaxForce, 3.0f);
    EXPECT_EQ(h->limit.limitFlag, 1);
    // Another kind takes no hinge limits.
    VhConstraint* pivot = VhConstraint_Create(world, a, nullptr, 2);
    EXPECT_EQ(VhConstraint_SetKind0Range(pivot, 1.0f, -1.0f), 0);
}

// Each kind holds its bodies as its parameters say, worked out by hand.
// Body A is a ball of mass 1 and radius 0.5 falling from rest under
// g = 9.81 m/s², stepped at dt = 0.02 s; body B, where there is one, is a
// fixed ball at (0, 5, 0) kept out of the world, so that nothing but the
// joint acts between them. After three seconds:
// - a hinge to the world about z through (0, 5, 0), A starting 2 m out
//   along x: without limits A swings down through (0, 3, 0); limited to
//   ±0.5 rad it comes to rest at its limit, 2 sin 0.5 = 0.96 m below the
//   pivot (the limit gives a little under the load and on the blow of the
//   fall: at rest within 0.1 rad of it, never 0.3 rad past it);
// - a pivot (ball joint) there: A swings as freely, 2 m from the pivot;
// - a weighted pivot: A hangs its rest length, 1 m, below B;
// - a dashpot of strength s and damping 0.1 stretched by d: an impulse
//   151 dt (s d + 0.1 v), where v is the velocity gravity gave A in the
//   same substep (g dt), balances A's weight g dt m when
//   d = g (m - 151 dt 0.1) / (151 s);
// A keeps to its plane (z = 0) throughout.
TEST_F(VhConstraintTest, EachKindHoldsItsBodiesAsItsParametersSay)
{
    constexpr float kNone = -1.0f;
    constexpr float kG = 9.81f;
    auto sag = [](float strength) { return kG * (1.0f - 151.0f * 0.02f * 0.1f) / (151.0f * strength); };
    struct Case {
        const char* name;
        int32_t kind;
        GrV3d start;        // A's start
        bool withB;         // B the fixed ball at (0, 5, 0); else the world
        float param;        // VhConstraint_SetParam, or kNone
        float limit;        // hinge limit ± radians, or kNone
        float distance;     // from (0, 5, 0), held all along, or kNone
        float settledY;     // A's height at the end, or kNone
        float lowestAtMost; // A's lowest height reaches this, or kNone
    };
    const Case cases[] = {
        {"free hinge", 0, {2, 5, 0}, false, kNone, kNone, 2.0f, kNone, 3.05f},
        {"limited hinge", 0, {2, 5, 0}, false, kNone, 0.5f, 2.0f, kNone, kNone},
        {"pivot", 2, {2, 5, 0}, false, kNone, kNone, 2.0f, kNone, 3.05f},
        {"weighted pivot", 5, {0, 3, 0}, true, kNone, kNone, kNone, 4.0f, kNone},
        {"dashpot", 1, {0, 5, 0}, true, kNone, kNone, kNone, 5.0f - sag(1.0f), kNone},
        {"stiffer dashpot", 1, {0, 5, 0}, true, 4.0f, kNone, kNone, 5.0f - sag(4.0f), kNone},
        {"softer dashpot", 1, {0, 5, 0}, true, 0.25f, kNone, kNone, 5.0f - sag(0.25f), kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VhBody* a = Ball(c.start);
        VhBody* anchor = nullptr;
        if (c.withB) {
            anchor = VhBody_CreateSphere(world, 0.5f, 0.0f);
            const GrV3d at{0, 5, 0};
            VhBody_SetPosition(anchor, &at);
        }
        VhConstraint* joint = VhConstraint_Create(world, a, anchor, c.kind);
        ASSERT_NE(joint, nullptr);
        const GrV3d pivot{0, 5, 0}, axis{0, 0, 1};
        if (c.kind == 0) VhConstraint_SetKind0Vectors(joint, &pivot, &axis);
        if (c.kind == 2) VhConstraint_SetKind2Vector(joint, &pivot);
        if (c.param != kNone) {
            EXPECT_EQ(VhConstraint_SetParam(joint, c.param), 1);
        }
        if (c.limit != kNone) {
            EXPECT_EQ(VhConstraint_SetKind0Range(joint, c.limit, -c.limit), 1);
        }
        VhConstraint_Add(world, joint, 0);
        float lowest = 100.0f;
        GrV3d p{};
        for (int frame = 0; frame < 150; ++frame) {
            VhWorld_Step(world, 0.02f);
            VhBody_GetPosition(a, &p);
            lowest = std::min(lowest, p.y);
            ASSERT_NEAR(p.z, 0.0f, 0.01f) << "frame " << frame;
            if (c.distance != kNone) {
                const float r = std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z);
                ASSERT_NEAR(r, c.distance, 0.05f) << "frame " << frame;
            }
        }
        if (c.settledY != kNone) {
            EXPECT_NEAR(p.y, c.settledY, 0.002f + 0.02f * (5.0f - c.settledY));
        }
        if (c.lowestAtMost != kNone) {
            EXPECT_LT(lowest, c.lowestAtMost);
        }
        if (c.limit != kNone) {
            const float atRest = std::asin((5.0f - p.y) / 2.0f), farthest = std::asin((5.0f - lowest) / 2.0f);
            EXPECT_NEAR(atRest, c.limit, 0.1f);
            EXPECT_LT(farthest, c.limit + 0.3f);
        }
        VhConstraint_Destroy(world, joint);
        VhBody_Destroy(world, a);
        if (anchor) VhBody_Destroy(world, anchor);
    }
}

// A body on a suspension dashpot to a fixed ball, knocked sideways and up,
// stays near the ball and comes to rest over it, with the spring as made
// and softer: run once a substep with its fixed damping the dashpot would
// take four times the sideways velocity away and fling the body off. An
// absurdly stiff one costs a bounded number of sub-iterations.
TEST_F(VhConstraintTest, SuspensionDashpotHoldsAKnockedBodyWithoutOvershooting)
{
    const float strengths[] = {-1.0f, 0.01f, 0.5f, 1e30f}; // -1: as made (1)
    for (const float strength : strengths) {
        SCOPED_TRACE(strength);
        VhBody* a = Ball({0, 5, 0});
        VhBody* anchor = VhBody_CreateSphere(world, 0.5f, 0.0f);
        const GrV3d at{0, 5, 0};
        VhBody_SetPosition(anchor, &at);
        VhConstraint* joint = VhConstraint_Create(world, a, anchor, 6);
        ASSERT_NE(joint, nullptr);
        if (strength > 0.0f) {
            EXPECT_EQ(VhConstraint_SetParam(joint, strength), 1);
        }
        VhConstraint_Add(world, joint, 0);
        const GrV3d knock{1, 1, 0};
        VhBody_SetLinearVelocity(a, &knock);
        GrV3d p{}, v{};
        for (int frame = 0; frame < 150; ++frame) {
            VhWorld_Step(world, 0.02f);
            VhBody_GetPosition(a, &p);
            if (strength < 1e29f) {
                ASSERT_LT(std::fabs(p.x), 0.05f) << "frame " << frame;
                ASSERT_LT(std::fabs(p.y - 5.0f), 1.0f) << "frame " << frame;
            }
        }
        VhBody_GetLinearVelocity(a, &v);
        if (strength < 1e29f) {
            EXPECT_NEAR(p.x, 0.0f, 0.005f);
            EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.05f);
        }
        VhConstraint_Destroy(world, joint);
        VhBody_Destroy(world, a);
        VhBody_Destroy(world, anchor);
    }
}

// An orientation spring turns a spun body back to the rotation it was made
// with, the stronger the sooner.
TEST_F(VhConstraintTest, OrientationSpringTurnsABodyBack)
{
    struct Case {
        float strength;
        float backAfter; // seconds within which it is back within 0.05 rad
    };
    for (const Case& c : {Case{1.0f, 1.5f}, Case{0.1f, 4.0f}}) {
        SCOPED_TRACE(c.strength);
        VhBody* a = Ball({0, 5, 0}, 10.0f);
        VhConstraint* spring = VhConstraint_Create(world, a, nullptr, 7);
        ASSERT_NE(spring, nullptr);
        EXPECT_EQ(VhConstraint_SetParam(spring, c.strength), 1);
        VhConstraint_Add(world, spring, 0);
        const GrV3d spin{0, 3, 0};
        VhBody_SetAngularVelocity(a, &spin);
        float turned = 0.0f, back = -1.0f;
        for (int frame = 0; frame < 250; ++frame) {
            VhWorld_Step(world, 0.02f);
            GrV3d forward, up;
            VhBody_GetOrientation(a, &forward, &up);
            const float angle = std::acos(std::clamp(forward.z, -1.0f, 1.0f));
            turned = std::max(turned, angle);
            if (angle < 0.05f && turned > 0.1f && back < 0.0f) back = 0.02f * float(frame + 1);
            if (angle >= 0.05f) back = -1.0f;
        }
        EXPECT_GT(turned, 0.1f) << "the spin turned it first";
        EXPECT_GE(back, 0.0f) << "it came back and stayed";
        EXPECT_LE(back, c.backAfter);
        VhConstraint_Destroy(world, spring);
        VhBody_Destroy(world, a);
    }
}

// The world destroys the constraints left in it.
TEST_F(VhConstraintTest, WorldDestroysWhatIsLeft)
{
    VhBody* a = Ball({0, 5, 0});
    VhBody* b = Ball({2, 5, 0});
    for (int32_t kind = 0; kind < kVhConstraintKinds; ++kind) {
        VhConstraint* c = VhConstraint_Create(world, a, b, kind);
        if (kind % 2) VhConstraint_Add(world, c, 0);
    }
    EXPECT_EQ(List_GetCount(world->constraints), 8u);
    VhWorld_DestroyConstraints(world);
    EXPECT_EQ(List_GetCount(world->constraints), 0u);
    for (int32_t kind = 0; kind < kVhConstraintKinds; ++kind)
        VhConstraint_Add(world, VhConstraint_Create(world, a, b, kind), 0);
}

} // namespace
