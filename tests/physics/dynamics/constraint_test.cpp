#include "physics/dynamics/constraint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/solveraction.h"
#include "physics/dynamics/world.h"

namespace {

constexpr float kPi = 3.14159265f;

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

bool finite(const phVector4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A plain subspace with gravity (0, -9.8, 0), one world collection and the
// constraint-solver action as its member, stepped in frames of 0.01 s.
class Constraints : public ::testing::Test {
protected:
    void SetUp() override
    {
        phBaseSystem::init();
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        action = phNew<phConstraintSolverAction>(MEMCLASS_ACTION);
        collection->addMember(action, 0);
    }
    void TearDown() override
    {
        for (phConstraint* c : constraints) delete c;
        delete action;
        for (phRigidBody* b : bodies) delete b;
        delete collection;
        delete subspace;
        delete world;
        phBaseSystem::quit();
    }
    phRigidBody* addBody(float mass, const phVector4& inertia, const phVector4& position)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setMass(mass);
        b->setInertia(diag(inertia.x, inertia.y, inertia.z));
        b->setPositionAndRotation(position, phIdentityQuaternion);
        collection->addBody(b);
        bodies.push_back(b);
        return b;
    }
    // A solid sphere of radius 0.1 and mass 1.
    phRigidBody* addBall(const phVector4& position)
    {
        const float i = 0.4f * 1.0f * 0.01f;
        return addBody(1.0f, {i, i, i}, position);
    }
    template <typename T>
    T* add(T* c)
    {
        constraints.push_back(c);
        action->addConstraint(c);
        return c;
    }
    void forget(phConstraint* c) { std::erase(constraints, c); }
    void forget(phRigidBody* b) { std::erase(bodies, b); }
    void frame()
    {
        clock += 0.01;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }

    phWorld* world = nullptr;
    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    phConstraintSolverAction* action = nullptr;
    std::vector<phRigidBody*> bodies;
    std::vector<phConstraint*> constraints;
    double clock = 0.0;
};

// A ball hanging 1 m below a pivot fixed in the world swings as a physical
// pendulum: T = 2π sqrt(I / (m g L)) with I = 2/5 m r² + m L², plus the
// finite-amplitude correction (1 + θ0²/16).
TEST_F(Constraints, BallOnWorldPivotSwingsWithThePendulumPeriod)
{
    const float theta0 = 0.1f;
    phRigidBody* ball = addBall({std::sin(theta0), -std::cos(theta0), 0.0f});
    phPivotConstraint* pivot = phNew<phPivotConstraint>(MEMCLASS_ACTION, ball, nullptr);
    pivot->setPivot({0.0f, 0.0f, 0.0f});
    add(pivot);

    const double expected = 2.0 * kPi * std::sqrt((0.004 + 1.0) / 9.8) * (1.0 + theta0 * theta0 / 16.0);
    std::vector<double> crossings; // x passing from + to -
    float previous = ball->centreOfMass.x;
    float maxStretch = 0.0f, maxX = 0.0f;
    for (int i = 0; i < 700; ++i) {
        frame();
        const float x = ball->centreOfMass.x;
        if (previous > 0.0f && x <= 0.0f) crossings.push_back(clock - 0.01 * x / (x - previous));
        previous = x;
        maxStretch = std::max(maxStretch, std::fabs(phLength(ball->centreOfMass) - 1.0f));
        maxX = std::max(maxX, std::fabs(x));
    }
    ASSERT_GE(crossings.size(), 3u);
    for (size_t i = 1; i < crossings.size(); ++i) EXPECT_NEAR(expected, crossings[i] - crossings[i - 1], 0.03) << i;
    // The rod keeps its length and the swing neither grows nor dies away.
    EXPECT_LT(maxStretch, 0.01f);
    EXPECT_LT(maxX, 1.1f * std::sin(theta0));
    EXPECT_GT(maxX, 0.8f * std::sin(theta0));
}

// A weighted pivot holds its length: started stretched, at length or
// compressed, the ball ends up 2 m from the world point and stays there while
// it swings.
TEST_F(Constraints, WeightedPivotKeepsItsLength)
{
    const float starts[] = {1.5f, 2.0f, 2.5f};
    for (float start : starts) {
        phRigidBody* ball = addBall({start * std::sin(0.5f), -start * std::cos(0.5f), 0.0f});
        ball->linearVelocity = {0.0f, 0.0f, 1.0f};
        auto* rope = phNew<phWeightedPivotConstraint>(MEMCLASS_ACTION, nullptr, ball);
        rope->length = 2.0f;
        add(rope);
    }
    for (int i = 0; i < 20; ++i) frame();
    for (int i = 0; i < 300; ++i) {
        frame();
        for (phRigidBody* b : bodies) ASSERT_NEAR(2.0f, phLength(b->centreOfMass), 0.02f) << i;
    }
    // They swung (the tangential push carried them sideways).
    for (phRigidBody* b : bodies) EXPECT_GT(std::fabs(b->centreOfMass.z), 0.1f);
}

// Two balls joined by a pivot between them fall together under gravity as
// one body: the joint point stays shared and the pair's centre falls freely.
TEST_F(Constraints, PivotBetweenTwoBodiesFallsAsOne)
{
    phRigidBody* a = addBall({0.0f, 0.0f, 0.0f});
    phRigidBody* b = addBall({1.0f, 0.0f, 0.0f});
    b->angularVelocity = {0.0f, 0.0f, 2.0f};
    auto* joint = add(phNew<phPivotConstraint>(MEMCLASS_ACTION, a, b));
    joint->setPivot({0.5f, 0.0f, 0.0f});
    for (int i = 0; i < 100; ++i) frame();
    const phVector4 pa = a->transform.transformPosition(joint->pivotA);
    const phVector4 pb = b->transform.transformPosition(joint->pivotB);
    EXPECT_LT(phLength(pa - pb), 0.01f);
    // Free fall of the common centre over 100 steps of the explicit scheme,
    // where gravity reaches the velocity one step late:
    // y = -g dt² (0 + 1 + ... + 98) = -9.8e-4 x 4851.
    const float centreY = 0.5f * (a->centreOfMass.y + b->centreOfMass.y);
    EXPECT_NEAR(-9.8e-4f * 4851.0f, centreY, 0.01f);
}

// Constraints against no body share one fixed world body.
TEST_F(Constraints, MissingBodiesShareTheFixedWorldBody)
{
    phRigidBody* ball = addBall({0.0f, -1.0f, 0.0f});
    phPivotConstraint p1(ball, nullptr);
    phWeightedPivotConstraint p2(nullptr, ball);
    phRigidBody *a1, *b1, *a2, *b2;
    p1.getBodies(a1, b1);
    p2.getBodies(a2, b2);
    EXPECT_EQ(ball, a1);
    EXPECT_EQ(ball, b2);
    EXPECT_EQ(b1, a2);
    EXPECT_TRUE(b1->isFixed());
    // Rebuilding before an element exists builds nothing.
    p1.rebuild();
    EXPECT_EQ(nullptr, p1.solverElement);
}

// Use counts: a body used by two constraints is registered once, kept awake
// until its last constraint leaves; fixed bodies are never registered;
// removing a constraint the action does not hold changes nothing.
TEST_F(Constraints, SolverActionCountsBodyUses)
{
    phRigidBody* ball = addBall({0.0f, -1.0f, 0.0f});
    phRigidBody* wall = addBody(0.0f, {1, 1, 1}, {0.0f, 0.0f, 0.0f});
    auto* c1 = add(phNew<phPivotConstraint>(MEMCLASS_ACTION, ball, wall));
    auto* c2 = add(phNew<phWeightedPivotConstraint>(MEMCLASS_ACTION, ball, nullptr));
    phPivotConstraint stranger(ball, nullptr);
    EXPECT_EQ(1, ball->activationCount);
    EXPECT_EQ(1u, action->bodyUseCounts.size());
    EXPECT_EQ(1u, action->freezeGuard->bodies.size());
    EXPECT_EQ(2u, action->solver->elements.size());
    EXPECT_EQ(512u + 224u, action->solver->totalScratchSize);

    action->removeConstraint(&stranger);
    EXPECT_EQ(2, action->getNumConstraints());

    action->removeConstraint(c1);
    EXPECT_EQ(nullptr, c1->solverElement);
    EXPECT_EQ(1, ball->activationCount);
    EXPECT_EQ(224u, action->solver->totalScratchSize);
    action->removeConstraint(c2);
    EXPECT_EQ(0, ball->activationCount);
    EXPECT_TRUE(action->bodyUseCounts.empty());
    EXPECT_TRUE(action->freezeGuard->bodies.empty());
    EXPECT_EQ(0u, action->solver->totalScratchSize);
}

// Removing an element from the middle keeps the others in order and lowers
// the scratch total by exactly its size; a shared body is listed once.
TEST_F(Constraints, SolverKeepsElementOrderAndScratchTotal)
{
    phRigidBody* a = addBall({0.0f, -1.0f, 0.0f});
    phRigidBody* b = addBall({0.0f, -2.0f, 0.0f});
    auto* hinge = add(phNew<phHingeConstraint>(MEMCLASS_ACTION, a, b));
    auto* frameC = add(phNew<phFrameConstraint>(MEMCLASS_ACTION, a, b));
    auto* twoAxis = add(phNew<phTwoAxisConstraint>(MEMCLASS_ACTION, a, b));
    EXPECT_EQ(928u + 1168u + 672u, action->solver->totalScratchSize);
    EXPECT_EQ(2u, action->solver->bodies.size());
    action->removeConstraint(frameC);
    ASSERT_EQ(2u, action->solver->elements.size());
    EXPECT_EQ(hinge->solverElement, action->solver->elements[0]);
    EXPECT_EQ(twoAxis->solverElement, action->solver->elements[1]);
    EXPECT_EQ(928u + 672u, action->solver->totalScratchSize);
}

// Destroying a constrained body takes its constraint out of the solver
// action cleanly; the action stays in its collection and solves a
// constraint added afterwards.
TEST_F(Constraints, DestroyedBodyRemovesItsConstraintAndLaterOnesAreSolved)
{
    phRigidBody* ball = addBall({0.0f, -1.0f, 0.0f});
    auto* pivot = add(phNew<phPivotConstraint>(MEMCLASS_ACTION, ball, nullptr));
    pivot->setPivot({0.0f, 0.0f, 0.0f});
    for (int i = 0; i < 10; ++i) frame();
    forget(ball);
    delete ball;
    EXPECT_EQ(0, action->getNumConstraints());
    EXPECT_EQ(nullptr, pivot->bodyA);
    EXPECT_EQ(nullptr, pivot->solverElement);
    EXPECT_TRUE(action->solver->elements.empty());
    EXPECT_TRUE(action->bodyUseCounts.empty());
    ASSERT_EQ(1u, collection->members.size());
    for (int i = 0; i < 10; ++i) frame();

    phRigidBody* next = addBall({0.0f, -1.0f, 0.0f});
    auto* again = add(phNew<phPivotConstraint>(MEMCLASS_ACTION, next, nullptr));
    again->setPivot({0.0f, 0.0f, 0.0f});
    for (int i = 0; i < 100; ++i) frame();
    // Held at the pivot rather than falling 4.9 m.
    EXPECT_NEAR(-1.0f, next->centreOfMass.y, 0.01f);
}

// A door hinged on a vertical edge: it turns only about that axis, stops
// at its limits, and a motor limited in force accelerates it at
// torque / inertia about the hinge.
class Door : public Constraints {
protected:
    // Door 1 m wide (x), 2 m high (y), 0.1 m thick, mass 10, centred at
    // (0.5, 0, 0); hinge along world y through the origin.
    void build(const phConstraintLimit& limit)
    {
        const float m = 10.0f;
        door = addBody(m, {m * (4.0f + 0.01f) / 12.0f, m * (1.0f + 0.01f) / 12.0f, m * (1.0f + 4.0f) / 12.0f},
                       {0.5f, 0.0f, 0.0f});
        hinge = phNew<phHingeConstraint>(MEMCLASS_ACTION, door, nullptr);
        hinge->setPivotAndAxis({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        hinge->limit = limit;
        add(hinge);
    }
    // Door angle about +y: its outward direction is (cos φ, 0, -sin φ).
    float angle() const { return std::atan2(-door->centreOfMass.z, door->centreOfMass.x); }
    phRigidBody* door = nullptr;
    phHingeConstraint* hinge = nullptr;
};

TEST_F(Door, TurnsOnlyAboutItsAxisAndStopsAtItsLimits)
{
    phConstraintLimit limit;
    limit.limitEnabled = 1;
    limit.limitMin = -0.5f;
    limit.limitMax = 0.6f;
    build(limit);
    // A shove with a spin about every axis.
    door->angularVelocity = {1.0f, 2.0f, -1.0f};
    door->linearVelocity = {0.3f, 0.5f, -1.0f};
    float lowest = 0.0f, highest = 0.0f;
    for (int i = 0; i < 300; ++i) {
        frame();
        const phVector4 up = door->transform.transformDirection({0.0f, 1.0f, 0.0f});
        const phVector4 edge = door->transform.transformPosition({-0.5f, 0.0f, 0.0f});
        if (i > 5) {
            ASSERT_GT(up.y, 0.999f) << i;
            ASSERT_LT(phLength(edge), 0.01f) << i;
        }
        lowest = std::min(lowest, angle());
        highest = std::max(highest, angle());
    }
    // It reached the upper limit and never passed it by more than a step.
    EXPECT_NEAR(0.6f, highest, 0.03f);
    EXPECT_GT(lowest, -0.53f);
}

TEST_F(Door, MotorReachesItsSpeedWithinItsForce)
{
    struct Case {
        float maxForce;
        float speed;
        float expectedAfterHalfSecond; // rad/s about +y
    };
    // Inertia about the hinge: m (w² + d²) / 12 + m (w/2)² = 3.341667.
    const float inertia = 10.0f * 1.01f / 12.0f + 2.5f;
    const Case cases[] = {
        {1000.0f, 1.0f, 1.0f},                // strong motor: at target speed
        {2.0f, 10.0f, 0.5f * 2.0f / inertia}, // weak motor: still accelerating
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxForce);
        phConstraintLimit limit;
        limit.limitFlag = 1;
        limit.motorMaxForce = c.maxForce;
        limit.motorSpeed = c.speed;
        build(limit);
        for (int i = 0; i < 50; ++i) frame();
        EXPECT_NEAR(c.expectedAfterHalfSecond, door->angularVelocity.y, 0.05f * c.expectedAfterHalfSecond + 0.02f);
        EXPECT_NEAR(0.0f, door->angularVelocity.x, 0.01f);
        EXPECT_NEAR(0.0f, door->angularVelocity.z, 0.01f);
        forget(hinge);
        delete hinge;
        forget(door);
        delete door;
    }
}

// Degenerate set-ups give finite motion, never NaN: coincident pivots of a
// weighted pivot, zero hinge and two-axis axes, and a frame whose relative
// rotation quaternion has a component rounded just above 1.
TEST_F(Constraints, DegenerateSetUpsStayFinite)
{
    phRigidBody* ball = addBall({0.0f, 0.0f, 0.0f});
    auto* rope = add(phNew<phWeightedPivotConstraint>(MEMCLASS_ACTION, nullptr, ball));
    rope->length = 0.0f; // pivots coincide and want to

    phRigidBody* a = addBall({2.0f, 0.0f, 0.0f});
    phRigidBody* b = addBall({2.0f, -1.0f, 0.0f});
    auto* hinge = phNew<phHingeConstraint>(MEMCLASS_ACTION, a, b);
    hinge->axisA = hinge->axisB = phZeroVector;
    hinge->limit.limitEnabled = 1;
    hinge->limit.limitFlag = 1;
    hinge->limit.motorMaxForce = 1.0f;
    add(hinge);
    auto* twoAxis = phNew<phTwoAxisConstraint>(MEMCLASS_ACTION, a, b);
    twoAxis->axisA1 = twoAxis->axisB1 = twoAxis->axisA2 = twoAxis->axisB2 = phZeroVector;
    twoAxis->limit1.limitEnabled = twoAxis->limit2.limitEnabled = 1;
    add(twoAxis);

    // Frame B turned by exactly π about x relative to frame A: q = (0, 1, 0,
    // 0), whose x component may come out as 1 + ε.
    phRigidBody* c = addBall({-2.0f, 0.0f, 0.0f});
    auto* frameC = phNew<phFrameConstraint>(MEMCLASS_ACTION, c, nullptr);
    frameC->frameA.translation[0] = 0.0f;
    frameC->frameB.setTranslation({-2.0f, 0.0f, 0.0f});
    frameC->frameB.rotation(1, 1) = -1.0f;
    frameC->frameB.rotation(2, 2) = -1.0f;
    frameC->frameB.rotation(0, 0) = 1.0000001f;
    for (int i = 0; i < 3; ++i) {
        frameC->limits[i][0] = -0.1f;
        frameC->limits[i][1] = 0.1f;
    }
    add(frameC);

    for (int i = 0; i < 50; ++i) {
        frame();
        for (phRigidBody* body : bodies) {
            ASSERT_TRUE(finite(body->centreOfMass)) << i;
            ASSERT_TRUE(finite(body->linearVelocity)) << i;
            ASSERT_TRUE(finite(body->angularVelocity)) << i;
        }
    }
}

} // namespace

namespace {

// A two-axis joint between a body and the world, with the first axes along
// x and the second along y, leaves two freedoms: sliding along the world's
// second axis and spinning about the body's first axis.  Under gravity the
// body falls freely along y and keeps its spin about x, while every other
// motion it was given is stopped and its pivot stays on the vertical line.
TEST_F(Constraints, TwoAxisJointPassesOnlyItsSlideAndItsSpin)
{
    struct Case {
        phVector4 velocity, spin;
    };
    const Case cases[] = {
        {{1.0f, 0.0f, 2.0f}, {3.0f, 1.0f, -1.0f}},
        {{-0.5f, 1.0f, 0.0f}, {-2.0f, 0.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        phRigidBody* body = addBall(phZeroVector);
        body->linearVelocity = c.velocity;
        body->angularVelocity = c.spin;
        auto* joint = add(phNew<phTwoAxisConstraint>(MEMCLASS_ACTION, body, nullptr));
        joint->rebuild();
        const float y0 = body->centreOfMass.y, vy0 = c.velocity.y;
        const double start = clock;
        for (int i = 0; i < 100; ++i) frame();
        const float t = static_cast<float>(clock - start);
        // Explicit scheme: gravity reaches the velocity one step late, and the
        // first step has no force yet: -g dt² (1 + ... + 98).
        const float fall = y0 + vy0 * t - 9.8e-4f * 4851.0f;
        EXPECT_NEAR(body->centreOfMass.y, fall, 0.02f) << c.velocity.x;
        EXPECT_NEAR(body->linearVelocity.y, vy0 - 9.8f * 0.99f, 0.05f);
        EXPECT_LT(std::fabs(body->centreOfMass.x), 0.01f);
        EXPECT_LT(std::fabs(body->centreOfMass.z), 0.01f);
        EXPECT_LT(std::fabs(body->linearVelocity.x), 0.01f);
        EXPECT_LT(std::fabs(body->linearVelocity.z), 0.01f);
        EXPECT_NEAR(body->angularVelocity.x, c.spin.x, 0.05f * std::fabs(c.spin.x));
        EXPECT_LT(std::fabs(body->angularVelocity.y), 0.01f);
        EXPECT_LT(std::fabs(body->angularVelocity.z), 0.01f);
        delete joint;
        forget(joint);
    }
}

// A beam held at one end by a frame constraint to the world is a cantilever:
// gravity pulls its centre down and turns it about the held end, and the
// constraint keeps both its position and its orientation.
TEST_F(Constraints, FrameConstraintHoldsAPoseUnderGravity)
{
    struct Case {
        float length; // the beam's centre lies half of it from the held end
        phVector4 shove;
    };
    const Case cases[] = {{1.0f, phZeroVector}, {2.0f, phZeroVector}, {1.0f, {0.0f, 0.0f, 1.0f}}};
    for (const Case& c : cases) {
        const float m = 5.0f, h = 0.5f * c.length;
        const float across = m * (c.length * c.length + 0.01f) / 12.0f;
        phRigidBody* beam = addBody(m, {m * 0.02f / 12.0f, across, across}, {h, 0.0f, 0.0f});
        auto* hold = phNew<phFrameConstraint>(MEMCLASS_ACTION, beam, nullptr);
        hold->frameA.setTranslation({-h, 0.0f, 0.0f}); // the held end, in the beam's frame
        add(hold);
        beam->angularVelocity = c.shove;
        float worstDrift = 0.0f, worstTurn = 0.0f;
        for (int i = 0; i < 300; ++i) {
            frame();
            if (i < 20) continue; // the shove is taken up first
            worstDrift = std::max(worstDrift, phLength(beam->centreOfMass - phVector4{h, 0.0f, 0.0f}));
            worstTurn = std::max(worstTurn, beam->rotation.getAngle());
        }
        EXPECT_LT(worstDrift, 0.02f) << "length " << c.length << " shove " << c.shove.z;
        EXPECT_LT(worstTurn, 0.02f) << "length " << c.length << " shove " << c.shove.z;
        delete hold;
        forget(hold);
    }
}

// A body hanging still from a pivot is found at rest by the solver's freeze
// guard, which then stops solving and puts the body to sleep, stopped (it
// reports no velocity), so it stays where it hangs instead of falling out
// of the joint.  Woken and pushed, it swings again on a rod of the same
// length.
TEST_F(Constraints, FreezeGuardSleepsAStillGroupAndWakesItWhenPushed)
{
    phRigidBody* ball = addBall({0.0f, -1.0f, 0.0f});
    auto* pivot = add(phNew<phPivotConstraint>(MEMCLASS_ACTION, ball, nullptr));
    pivot->setPivot(phZeroVector);
    for (int i = 0; i < 100; ++i) frame();
    EXPECT_EQ(action->freezeGuard->groupFrozen, 1);
    EXPECT_FALSE(ball->isActive());
    for (int i = 0; i < 500; ++i) frame();
    EXPECT_NEAR(ball->centreOfMass.y, -1.0f, 0.01f);

    // Swaying by 3 mm (1 cm/s at the bottom) it is slow and still enough:
    // frozen again, stopped wherever in the sway it was.
    ball->setActive(true, true);
    ball->linearVelocity = {0.01f, 0.0f, 0.0f};
    for (int i = 0; i < 100; ++i) frame();
    EXPECT_FALSE(ball->isActive());
    EXPECT_EQ(phLength(ball->linearVelocity), 0.0f);
    EXPECT_EQ(phLength(ball->angularVelocity), 0.0f);

    ball->setActive(true, true);
    ball->linearVelocity = {1.0f, 0.0f, 0.0f};
    float widest = 0.0f, stretch = 0.0f;
    for (int i = 0; i < 100; ++i) {
        frame();
        EXPECT_EQ(action->freezeGuard->groupFrozen, 0) << i;
        widest = std::max(widest, std::fabs(ball->centreOfMass.x));
        stretch = std::max(stretch, std::fabs(phLength(ball->centreOfMass) - 1.0f));
    }
    // Energy: v^2 / (2 g) = 0.051 m of rise, about 0.32 m out on a 1 m rod.
    EXPECT_GT(widest, 0.25f);
    EXPECT_LT(stretch, 0.02f);

    // With the guard turned off nothing is ever judged still.
    action->freezeGuard->tolerances[0] = 0.0f;
    ball->linearVelocity = phZeroVector;
    for (int i = 0; i < 400; ++i) frame();
    EXPECT_EQ(action->freezeGuard->groupFrozen, 0);
    EXPECT_TRUE(ball->isActive());
}

} // namespace
