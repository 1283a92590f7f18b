#include "physics/dynamics/collection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

namespace {

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

void expectVec(const phVector4& expected, const phVector4& got, float tol = 1e-5f)
{
    EXPECT_NEAR(expected.x, got.x, tol);
    EXPECT_NEAR(expected.y, got.y, tol);
    EXPECT_NEAR(expected.z, got.z, tol);
}

// A plain subspace (gravity g along y) holding one world collection that
// integrates through its Euler integrator.
class PhysicsCollection : public ::testing::Test {
protected:
    void SetUp() override
    {
        phBaseSystem::init();
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        const float g[4] = {0.0f, -10.0f, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
    }
    void TearDown() override
    {
        for (phBroadcasterBase* o : owned) delete o;
        delete collection;
        delete subspace;
        phBaseSystem::quit();
    }
    phRigidBody* body(float mass = 1.0f)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setMass(mass);
        b->setInertia(diag(mass, mass, mass));
        collection->addBody(b);
        owned.insert(owned.begin(), b); // bodies die before the actions
        return b;
    }
    template <typename T>
    T* keep(T* object)
    {
        owned.push_back(object);
        return object;
    }

    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    std::vector<phBroadcasterBase*> owned;
};

TEST_F(PhysicsCollection, LongStepsAreCutIntoMaxStepPieces)
{
    // A body at rest with its weight already accumulated.  Each piece after
    // the first adds the weight again before stepping, so the height shows
    // how the step was cut: pieces h1..hk give y = g Σ hi (Σ_{j<i} hj).
    struct Case {
        float dt;
        float expectedY;
        float expectedVy;
    };
    const Case cases[] = {
        {0.6f, -10.0f * (0.25f * 0.25f + 0.1f * 0.5f), -6.0f}, // 0.25, 0.25, 0.1
        {0.5f, -10.0f * (0.25f * 0.25f), -5.0f},               // 0.25, 0.25 (no remainder)
        {0.2f, 0.0f, -2.0f},                                   // one step
    };
    collection->maxStep = 0.25f;
    for (const Case& c : cases) {
        phRigidBody* b = body();
        b->force = {0, -10, 0};
        phWholeAndFraction start = collection->times[collection->currentBuffer];
        collection->integrate(start.plus(c.dt));
        EXPECT_NEAR(c.expectedY, b->centreOfMass.y, 1e-5f) << "dt " << c.dt;
        EXPECT_NEAR(c.expectedVy, b->linearVelocity.y, 1e-5f) << "dt " << c.dt;
        EXPECT_EQ(1.0f, b->time);
        EXPECT_NEAR(c.dt, b->lastStepLength, 1e-6f);
        b->setFrozen(true); // out of the next case
    }
}

TEST_F(PhysicsCollection, StateVectorSkipsFixedAndFrozenBodiesAndRollsBack)
{
    phRigidBody* moving = body();
    phRigidBody* frozen = body();
    phRigidBody* fixed = body();
    fixed->makeFixed();
    fixed->setActive(true, false); // stays inactive: fixed
    frozen->setPositionAndRotation({7, 7, 7}, phIdentityQuaternion);
    frozen->flags |= phEntity::FLAG_FROZEN; // frozen yet active: still skipped
    moving->linearVelocity = {1, 0, 0};
    moving->setPositionAndRotation({1, 2, 3}, phIdentityQuaternion);

    collection->integrate(phWholeAndFraction(0, 0.5f));
    ASSERT_EQ(2u, collection->activeBodies.size()); // the fixed body is inactive
    std::vector<float> state(26, -1.0f);
    collection->getState(state.data());
    EXPECT_EQ(1.5f, state[0]);
    for (int i = 13; i < 26; ++i) EXPECT_EQ(0.0f, state[i]) << i;
    // Writing a state back leaves the frozen body where it is.
    for (float& v : state) v = 0.0f;
    state[6] = 1.0f;
    state[19] = 1.0f;
    collection->setState(state.data());
    expectVec({7, 7, 7}, frozen->centreOfMass, 0.0f);
    expectVec(phZeroVector, moving->centreOfMass, 0.0f);

    // Roll back to the start of the step.
    collection->rollBack();
    expectVec({1, 2, 3}, moving->centreOfMass, 0.0f);
    expectVec({1, 0, 0}, moving->linearVelocity, 0.0f);
    EXPECT_EQ(0, collection->currentTime.whole);
    EXPECT_TRUE(std::signbit(collection->currentTime.fraction) || collection->currentTime.fraction == 0.0f);
}

// Records the order members are applied in.
class OrderAction : public phAction {
public:
    OrderAction(std::vector<std::string>* log, std::string name) : phAction(nullptr, nullptr), m_log(log), m_name(name)
    {
    }
    void apply(phSubspace*, phWholeAndFraction) override { m_log->push_back(m_name); }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

TEST_F(PhysicsCollection, MembersRunByPriorityInAStableOrderAfterGravity)
{
    std::vector<std::string> log;
    const struct {
        const char* name;
        int32_t priority;
    } members[] = {{"a5", 5}, {"b0", 0}, {"c5", 5}, {"d-1", -1}, {"e0", 0}, {"f5", 5}};
    for (const auto& m : members)
        collection->addMember(keep(phNew<OrderAction>(MEMCLASS_ACTION, &log, m.name)), m.priority);
    phRigidBody* b = body(2.0f);
    collection->integrate(phWholeAndFraction(0, 0.1f)); // rebuilds the active list
    collection->applyActions(phWholeAndFraction(0, 0.1f));
    EXPECT_EQ((std::vector<std::string>{"d-1", "b0", "e0", "a5", "c5", "f5"}), log);
#if VOST_VALIDATE
    EXPECT_TRUE(phValidateCollection(collection));
    collection->members[0].priority = 9; // out of order: caught
    EXPECT_FALSE(phValidateCollection(collection));
    collection->members[0].priority = -1;
#endif
    expectVec({0, -20, 0}, b->force); // m g
    EXPECT_NEAR(0.1f, collection->members[0].action->actionTime.fraction, 1e-7f);

    // The same body twice is held once.
    collection->addBody(b);
    EXPECT_EQ(1u, collection->bodies.size());
    collection->gravityDisabled = 1;
    b->force = phZeroVector;
    collection->applyActions(phWholeAndFraction(0, 0.2f));
    expectVec(phZeroVector, b->force, 0.0f);
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsCollection, DashpotImpulseFollowsItsFormula)
{
    phRigidBody* a = body(1.0f);
    phRigidBody* b = body(2.0f);
    a->setPositionAndRotation({1, 0, 0}, phIdentityQuaternion);
    a->linearVelocity = {0, 1, 0};
    phDashpotAction* d = keep(phNew<phDashpotAction>(MEMCLASS_ACTION, a, phZeroVector, b, phZeroVector, 2.0f, 0.5f));

    // Both asleep: nothing, and no impulse recorded.
    a->setActive(false, false);
    b->setActive(false, false);
    d->apply(subspace, phWholeAndFraction(0, 0.01f));
    expectVec(phZeroVector, d->lastImpulse, 0.0f);
    expectVec({0, 1, 0}, a->linearVelocity, 0.0f);

    // One awake wakes the other.  s = 151 dt = 1.51;
    // J = (pA - pB) s strength + (vA - vB) s damping = (3.02, 0.755, 0).
    a->setActive(true, false);
    d->apply(subspace, phWholeAndFraction(0, 0.01f));
    EXPECT_TRUE(b->isActive());
    expectVec({3.02f, 0.755f, 0}, d->lastImpulse);
    // A gets -J / mA, B gets +J / mB, each then damped by 0.999.
    expectVec(phVector4{-3.02f, 1.0f - 0.755f, 0} * 0.999f, a->linearVelocity);
    expectVec(phVector4{1.51f, 0.3775f, 0} * 0.999f, b->linearVelocity);
}

TEST_F(PhysicsCollection, SuspensionDashpotScalesTheAxisComponent)
{
    // Pivots 1 apart along x and along y; axis y of A.  With equal unit
    // masses reducedMass = 20000 / 2 = 10000.
    struct Case {
        float axisFactor;
        phVector4 expectedImpulse;
    };
    const float h = 0.001f;
    const float k = 10000.0f * h; // springConstant x h, strength 1
    const Case cases[] = {
        {1.0f, {k, k, 0}},        // a plain spring
        {0.0f, {k, 0, 0}},        // nothing along the axis
        {0.1f, {k, 0.1f * k, 0}}, // the default
    };
    for (const Case& c : cases) {
        phRigidBody* a = body();
        phRigidBody* b = body();
        a->setPositionAndRotation({1, 1, 0}, phIdentityQuaternion);
        phSuspensionDashpotAction* s = keep(
            phNew<phSuspensionDashpotAction>(MEMCLASS_ACTION, a, phZeroVector, b, phZeroVector, phVector4{0, 3, 0}));
        EXPECT_NEAR(1.0f, phLength(s->axis), 1e-6f);
        EXPECT_EQ(1, a->activationCount);
        EXPECT_NEAR(10000.0f, s->reducedMass, 1e-2f);
        EXPECT_NEAR(0.1f * 10000.0f * 0.1f, s->dampingConstant, 1e-3f);
        s->axisFactor = c.axisFactor;
        s->apply(subspace, phWholeAndFraction(0, h));
        expectVec(-c.expectedImpulse, a->linearVelocity, 1e-3f);
        expectVec(c.expectedImpulse, b->linearVelocity, 1e-3f);
        a->setFrozen(true);
        b->setFrozen(true);
    }
}

TEST_F(PhysicsCollection, OrientationSpringTurnsTowardItsTarget)
{
    phRigidBody* a = body();
    // Small error: only damping.  L = w s damping, s = 200 dt = 2.
    phOrientationSpringAction* hold =
        keep(phNew<phOrientationSpringAction>(MEMCLASS_ACTION, a, phIdentityQuaternion, 1.0f, 0.1f));
    a->angularVelocity = {0, 0, 1};
    hold->apply(subspace, phWholeAndFraction(0, 0.01f));
    expectVec({0, 0, 0.8f}, a->angularVelocity);

    // A 0.3 rad error about z: L = (0, 0, 0.3) s strength; at rest the body
    // is pushed back by -0.6 rad/s.
    a->angularVelocity = phZeroVector;
    a->setPositionAndRotation(phZeroVector, phQuaternion(0.3f, phVector4{0, 0, 1}));
    hold->apply(subspace, phWholeAndFraction(0, 0.01f));
    expectVec({0, 0, -0.6f}, a->angularVelocity, 1e-4f);
    // The same error, the quaternion stored negated: the same push.
    a->angularVelocity = phZeroVector;
    phQuaternion q(0.3f, phVector4{0, 0, 1});
    a->setPositionAndRotation(phZeroVector, phQuaternion(-q.w, -q.x, -q.y, -q.z));
    hold->apply(subspace, phWholeAndFraction(0, 0.01f));
    expectVec({0, 0, -0.6f}, a->angularVelocity, 1e-4f);
}

// ---------------------------------------------------------------------------

TEST_F(PhysicsCollection, FreezeCheckerPeriodsAndSkips)
{
    phFreezeChecker* checker = subspace->freezeChecker;
    EXPECT_NEAR(0.2f, checker->shortPeriod, 1e-7f);
    EXPECT_NEAR(10.0f, checker->longPeriod, 1e-5f);
    phRigidBody* still = body();
    phRigidBody* fixed = body();
    fixed->makeFixed();
    // A second collection of another kind is skipped.
    phRigidCollection* other = keep(phNew<phWorldCollection>(MEMCLASS_BODY));
    other->kind = phRigidCollection::KIND_RIGID;
    subspace->addCollection(other, false);
    phRigidBody* elsewhere = phNew<phRigidBody>(MEMCLASS_BODY);
    other->addBody(elsewhere);
    owned.insert(owned.begin(), elsewhere);

    // Exactly one period after the last test: not due.  Float periods are
    // compared as floats: 0.25 - 0.05 is exactly 0.2f.
    checker->lastShortTest = phWholeAndFraction(0, 0.05f);
    checker->postStep(subspace, phWholeAndFraction(0, 0.25f));
    EXPECT_NEAR(0.05f, checker->lastShortTest.fraction, 0.0f);
    EXPECT_EQ(-1.0f, still->freezeRadiusSq); // not tested
    // Past it: the first test only measures.
    checker->postStep(subspace, phWholeAndFraction(0, 0.3f));
    EXPECT_TRUE(still->isActive());
    EXPECT_NE(-1.0f, still->freezeRadiusSq);
    EXPECT_EQ(-1.0f, fixed->freezeRadiusSq);
    EXPECT_EQ(-1.0f, elsewhere->freezeRadiusSq);
    checker->postStep(subspace, phWholeAndFraction(0, 0.55f));
    EXPECT_FALSE(still->isActive());
    EXPECT_TRUE(elsewhere->isActive());
    // The long test: more than 10 s since the last.
    still->setActive(true, true);
    checker->postStep(subspace, phWholeAndFraction(10, 0.5f)); // both due: snapshots renewed
    EXPECT_TRUE(still->isActive());
    EXPECT_EQ(10, checker->lastLongTest.whole);
}

// The pose tests compare snapshots a period apart, so a body in flight
// whose snapshots fall either side of the top of its arc stands where it
// stood: the checker also samples each body's speed every frame (the
// velocities it began its last step with, after contacts), and a body fast
// enough at any frame since the last short test to leave the 1 cm of the
// short test within a period (5 cm/s) is not frozen.  A body it freezes
// stops: no velocity to report, no force left to wake with.
TEST_F(PhysicsCollection, FreezeCheckerLeavesMovingBodiesAwakeAndStopsTheOnesItFreezes)
{
    phFreezeChecker* checker = subspace->freezeChecker;
    phRigidBody* b = body();
    auto fly = [&](float saved) {
        b->savedLinearVelocity = {0.0f, saved, 0.0f};
        b->linearVelocity = {0.0f, saved - 10.0f / 60.0f, 0.0f};
        b->force = {0.0f, -10.0f, 0.0f};
    };
    checker->postStep(subspace, phWholeAndFraction(0, 0.3f)); // the first test measures
    // Back where it stood 0.2 s before, falling at 1 m/s: the top of the arc
    // lay between the two samples.
    fly(-1.0f);
    checker->postStep(subspace, phWholeAndFraction(0, 0.55f));
    EXPECT_TRUE(b->isActive()) << "frozen in flight";
    // Still and slow since that test: frozen, and stopped.
    fly(0.0f);
    checker->postStep(subspace, phWholeAndFraction(0, 0.8f));
    EXPECT_FALSE(b->isActive());
    expectVec(phZeroVector, b->linearVelocity, 0.0f);
    expectVec(phZeroVector, b->angularVelocity, 0.0f);
    expectVec(phZeroVector, b->force, 0.0f);

    // A frame between tests that finds the body fast keeps it awake at the
    // next test, slow as it is by then; so does turning (0.05 rad/s turns
    // a body of half diagonal 1 by 0.01 rad, moving its corners 1 cm, in
    // 0.2 s).
    struct Case {
        phVector4 linear, angular;
        bool frozen;
    };
    const Case cases[] = {
        {{0.0f, -1.0f, 0.0f}, {}, false},
        {{0.06f, 0.0f, 0.0f}, {}, false},
        {{0.04f, 0.0f, 0.0f}, {}, true},
        {{}, {0.0f, 0.0f, 0.06f}, false},
        {{}, {0.0f, 0.0f, 0.04f}, true},
    };
    phWholeAndFraction clock(1, 0.0f);
    for (const Case& c : cases) {
        b->setActive(true, true);
        b->freezeRadiusSq = 1.0f;
        fly(0.0f);
        clock.add(0.25f);
        checker->postStep(subspace, clock); // the snapshot
        b->savedLinearVelocity = c.linear;
        b->savedAngularVelocity = c.angular;
        checker->postStep(subspace, clock.plus(0.1f)); // a frame between tests
        b->savedLinearVelocity = b->savedAngularVelocity = phZeroVector;
        clock.add(0.25f);
        checker->postStep(subspace, clock);
        EXPECT_EQ(c.frozen, !b->isActive()) << "speed " << phLength(c.linear) << " turn " << phLength(c.angular);
    }
}

} // namespace
