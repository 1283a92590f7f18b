// Constraints and actions by kind: every kind made, added, tuned, removed and
// destroyed; a hinge to the world holding a swinging body at its pivot
// distance; kinds out of range refused.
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
