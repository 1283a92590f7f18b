#include "physics/dynamics/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/base/monitor.h"
#include "physics/base/system.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/rigidbody.h"

namespace {

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

// A world built the way the engine builds its own (without collision): a
// phantom subspace with a world collection, or a plain subspace.
class PhysicsWorld : public ::testing::Test {
protected:
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override
    {
        destroy();
        phBaseSystem::quit();
    }
    void destroy()
    {
        for (phRigidBody* b : bodies) delete b;
        bodies.clear();
        delete collection;
        delete subspace;
        delete world;
        collection = nullptr;
        subspace = nullptr;
        world = nullptr;
        clock = 0.0;
    }
    void build(bool phantom, float gravityY)
    {
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        if (phantom)
            subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        else
            subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, gravityY, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
    }
    phRigidBody* addBody(float mass, const phVector4& position)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setMass(mass);
        b->setInertia(diag(mass, mass, mass));
        b->setPositionAndRotation(position, phIdentityQuaternion);
        collection->addBody(b);
        bodies.push_back(b);
        return b;
    }
    // Steps whole frames of `frame` seconds with `substeps` each.
    void run(int frames, float frame, int substeps)
    {
        for (int i = 0; i < frames; ++i) {
            clock += frame;
            phWholeAndFraction t;
            t.set(clock);
            world->step(t, substeps);
        }
    }

    phWorld* world = nullptr;
    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    std::vector<phRigidBody*> bodies;
    double clock = 0.0;
};

TEST_F(PhysicsWorld, FallingBodyFollowsTheDiscreteClosedForm)
{
    // Each substep integrates with the force the previous substep's action
    // phase accumulated (gravity is added after integration), so after n
    // substeps of h: v = (n - 1) g h and y = g h² (n - 1)(n - 2) / 2.
    for (bool phantom : {true, false}) {
        SCOPED_TRACE(phantom ? "body by body" : "Euler integrator");
        build(phantom, -9.81f);
        EXPECT_EQ(phantom ? 1 : 0, collection->directIntegration);
        phRigidBody* b = addBody(3.0f, {0, 100, 0});
        run(1, 1.0f, 50);
        const double h = 0.02, g = -9.81;
        const int n = 50;
        EXPECT_NEAR((n - 1) * g * h, b->linearVelocity.y, 1e-3);
        EXPECT_NEAR(100.0 + g * h * h * (n - 1) * (n - 2) / 2.0, b->centreOfMass.y, 2e-3);
        EXPECT_EQ(0.0f, b->centreOfMass.x);
        // Substep targets are current + h afresh each time: the frame ends
        // within rounding of its target.
        EXPECT_NEAR(1.0, subspace->currentTime.seconds(), 1e-5);
        EXPECT_EQ(1, world->time.whole);
        destroy();
    }
}

TEST_F(PhysicsWorld, SpinningBodyKeepsItsAngularMomentumAndEnergy)
{
    // A torque-free body with inertia diag(1, 2, 3) spinning about a
    // principal axis, placed at an angle so its world inertia is full.
    build(true, 0.0f);
    phRigidBody* b = addBody(1.0f, {0, 0, 0});
    b->setInertia(diag(1, 2, 3));
    phQuaternion tilt(0.6f, phNormalize({1, 2, -1}));
    b->setPositionAndRotation({0, 0, 0}, tilt);
    phVector4 axis = tilt.rotate({0, 0, 1}); // body z: principal moment 3
    b->angularVelocity = axis * 4.0f;

    auto momentum = [&] {
        phMatrix3 r, rt, i, tmp, world;
        r.setFromPackedRotation(b->transform.rotation);
        rt = r;
        rt.transpose();
        r.multiply(b->inertiaLocal, tmp);
        tmp.multiply(rt, world);
        return world.multiplyVector(b->angularVelocity);
    };
    const phVector4 l0 = momentum();
    const float e0 = 0.5f * phDot(b->angularVelocity, l0);
    EXPECT_NEAR(0.5f * 3 * 16, e0, 1e-3f); // E = ½ I ω²

    run(120, 1.0f / 60.0f, 3);
    const phVector4 l1 = momentum();
    EXPECT_NEAR(l0.x, l1.x, 1e-3f);
    EXPECT_NEAR(l0.y, l1.y, 1e-3f);
    EXPECT_NEAR(l0.z, l1.z, 1e-3f);
    EXPECT_NEAR(e0, 0.5f * phDot(b->angularVelocity, l1), 1e-3f);
    // It did turn: 2 s at 4 rad/s is 8 rad, i.e. 8 - 2π about the same axis.
    phQuaternion turned;
    b->rotation.multiplyInverse(tilt, turned);
    EXPECT_NEAR(8.0f - 2 * phPi, turned.getAngle(), 0.01f);
    phVector4 turnAxis = turned.getAxis();
    EXPECT_NEAR(1.0f, std::fabs(phDot(turnAxis, axis)), 1e-4f);
}

TEST_F(PhysicsWorld, DashpotPairOscillatesAtItsPeriodWithMomentumKept)
{
    // Pivots at the centres of mass: the dashpot is a spring of stiffness
    // 151 x strength between the bodies, so the separation oscillates with
    // ω = sqrt(151 strength / μ), μ the reduced mass.
    build(true, 0.0f);
    phRigidBody* a = addBody(1.0f, {0.5f, 0, 0});
    phRigidBody* b = addBody(3.0f, {0, 0, 0});
    a->linearVelocity = {0.6f, 0, 0};
    b->linearVelocity = {-0.2f, 0, 0}; // total momentum 0
    phDashpotAction* d = phNew<phDashpotAction>(MEMCLASS_ACTION, a, phZeroVector, b, phZeroVector, 1.0f, 0.0f);
    collection->addMember(d, 0);
    subspace->freezeChecker->enabled = 0; // a turning point must not put them to sleep

    const float mu = 1.0f * 3.0f / 4.0f;
    const double period = 2.0 * M_PI / std::sqrt(151.0 / mu);
    // The dashpot pulls the pivots together: the separation oscillates about
    // 0.  Time its upward zero crossings.
    std::vector<double> crossings;
    float last = a->centreOfMass.x - b->centreOfMass.x;
    const float h = 0.002f;
    double t = 0.0;
    float maxMomentum = 0.0f;
    for (int i = 0; i < 1500; ++i) {
        run(1, h, 1);
        t += h;
        float x = a->centreOfMass.x - b->centreOfMass.x;
        if (last < 0.0f && x >= 0.0f) crossings.push_back(t - h * x / (x - last));
        last = x;
        float p = a->mass * a->linearVelocity.x + b->mass * b->linearVelocity.x;
        maxMomentum = std::max(maxMomentum, std::fabs(p));
    }
    ASSERT_GE(crossings.size(), 4u);
    double measured = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    EXPECT_NEAR(period, measured, 0.01 * period);
    EXPECT_LT(maxMomentum, 1e-4f);
    EXPECT_NE(0.0f, d->lastImpulse.x);
    delete d;
}

TEST_F(PhysicsWorld, RestingBodyFreezesAfterTwoShortPeriodsAndWakesWhenPushed)
{
    build(true, 0.0f);
    phRigidBody* b = addBody(1.0f, {0, 0, 0});
    // Frames of 0.06 s: the short period (0.2 s) is first exceeded at 0.24 s
    // (first test: measures only), then at 0.48 s (still: frozen).
    run(7, 0.06f, 1); // 0.42 s
    EXPECT_TRUE(b->isActive());
    run(1, 0.06f, 1); // 0.48 s
    EXPECT_FALSE(b->isActive());
    EXPECT_TRUE(collection->activeBodies.empty() || !collection->activeBodies[0]->isActive());

    // Asleep, it is not integrated even with a velocity.
    b->linearVelocity = {1, 0, 0};
    run(2, 0.06f, 1);
    EXPECT_EQ(0.0f, b->centreOfMass.x);
    // Pushed awake, it moves and its invalidated snapshots keep it awake.
    b->setActive(true, true);
    run(10, 0.06f, 1);
    EXPECT_TRUE(b->isActive());
    EXPECT_NEAR(0.6f, b->centreOfMass.x, 1e-4f);

    // With the checker disabled nothing sleeps.
    b->linearVelocity = phZeroVector;
    subspace->freezeChecker->enabled = 0;
    run(20, 0.06f, 1);
    EXPECT_TRUE(b->isActive());
}

TEST_F(PhysicsWorld, DestroyedBodyLeavesItsCollectionAndActions)
{
    build(true, -9.81f);
    phRigidBody* a = addBody(1.0f, {0, 0, 0});
    phRigidBody* b = addBody(1.0f, {1, 0, 0});
    phRigidBody* c = addBody(1.0f, {2, 0, 0});
    phDashpotAction* ab = phNew<phDashpotAction>(MEMCLASS_ACTION, a, phZeroVector, b, phZeroVector, 1.0f, 0.1f);
    phDashpotAction* bc = phNew<phDashpotAction>(MEMCLASS_ACTION, b, phZeroVector, c, phZeroVector, 1.0f, 0.1f);
    phOrientationSpringAction* spring =
        phNew<phOrientationSpringAction>(MEMCLASS_ACTION, a, phIdentityQuaternion, 1.0f, 0.1f);
    collection->addMember(ab, 0);
    collection->addMember(bc, 0);
    collection->addMember(spring, 0);
    run(3, 0.02f, 2);

#if VOST_VALIDATE
    EXPECT_TRUE(phValidateCollection(collection));
    EXPECT_TRUE(phValidateSubspace(subspace));
#endif
    delete b;
    bodies.erase(bodies.begin() + 1);
#if VOST_VALIDATE
    EXPECT_TRUE(phValidateCollection(collection));
#endif
    EXPECT_EQ((std::vector<phRigidBody*>{a, c}),
              std::vector<phRigidBody*>(collection->bodies.begin(), collection->bodies.end()));
    ASSERT_EQ(1u, collection->members.size());
    EXPECT_EQ(spring, collection->members[0].action);
    EXPECT_EQ(nullptr, ab->bodyA);
    EXPECT_EQ(nullptr, bc->bodyB);
    // The survivors no longer name the dead actions' holder entries for b.
    for (const phLinkEntry& e : a->links()) EXPECT_NE(static_cast<phBroadcasterBase*>(ab), e.object);
    run(3, 0.02f, 2); // the step goes on without the body (sanitizers watch)
    delete ab;
    delete bc;

    // Destroying the collection removes it from the subspace.
    int32_t before = subspace->getNumCollections();
    delete collection;
    collection = nullptr;
    EXPECT_EQ(before - 1, subspace->getNumCollections());
    delete spring;
    for (phRigidBody* body : bodies) EXPECT_EQ(nullptr, body->owner);
}

// ---------------------------------------------------------------------------

// Records the times it is called with.
class Recorder : public phSubspaceObject {
public:
    void apply(phSubspace*, phWholeAndFraction t) override { applied.push_back(t.seconds()); }
    void postStep(phSubspace*, phWholeAndFraction t) override { posted.push_back(t.seconds()); }
    std::vector<double> applied, posted;
};

TEST_F(PhysicsWorld, SubstepsAndPerFrameObjects)
{
    build(true, 0.0f);
    Recorder* r = phNew<Recorder>(MEMCLASS_WORLD);
    subspace->addZeroOrderObject(r);
    subspace->addPerFrameObject(r);
    subspace->addPerFrameObject(r); // once only
    EXPECT_EQ(2u, subspace->perFrameObjects.size());

    world->step(phWholeAndFraction(0, 0.02f), 2);
    ASSERT_EQ(2u, r->applied.size());
    EXPECT_NEAR(0.01, r->applied[0], 1e-7);
    EXPECT_NEAR(0.02, r->applied[1], 1e-7);
    ASSERT_EQ(1u, r->posted.size());
    EXPECT_NEAR(0.02, r->posted[0], 1e-7);

    // A target equal to the current time runs no substep; per-frame objects
    // still run.
    world->step(phWholeAndFraction(0, 0.02f), 2);
    EXPECT_EQ(2u, r->applied.size());
    EXPECT_EQ(2u, r->posted.size());
    EXPECT_EQ(subspace->currentTime, subspace->stepPhases(subspace->currentTime));

    // Not simulating: time moves, bodies do not.
    phRigidBody* b = addBody(1.0f, {0, 0, 0});
    b->linearVelocity = {1, 0, 0};
    subspace->simulating = 0;
    world->step(phWholeAndFraction(0, 0.5f), 1);
    EXPECT_EQ(0.0f, b->centreOfMass.x);
    EXPECT_NEAR(0.5f, subspace->currentTime.fraction, 1e-7f);
    EXPECT_NEAR(0.5f, collection->currentTime.fraction, 1e-7f);

    delete r; // leaves both lists
    EXPECT_TRUE(subspace->zeroOrderObjects.empty());
    EXPECT_EQ(1u, subspace->perFrameObjects.size()); // the freeze checker
}

TEST_F(PhysicsWorld, SubspaceMembership)
{
    build(false, 0.0f);
    phWorldCollection* a = phNew<phWorldCollection>(MEMCLASS_BODY);
    phRigidCollection* plain = phNew<phWorldCollection>(MEMCLASS_BODY);
    plain->kind = phRigidCollection::KIND_RIGID;
    subspace->addCollection(a, false);
    subspace->addCollection(a, false); // stored twice
    subspace->addCollection(plain, true);
    ASSERT_EQ(4, subspace->getNumCollections());
    EXPECT_EQ(plain, subspace->getCollection(0));
    EXPECT_EQ(collection, subspace->getCollection(1));
    EXPECT_EQ(nullptr, subspace->getChild(subspace->getNumChildren()));

    // A phantom subspace takes world collections only, and marks them.
    phPhantomSubspace* phantom = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
    phantom->addCollection(plain, false);
    EXPECT_EQ(0, phantom->getNumCollections());
    phantom->addCollection(a, false);
    EXPECT_EQ(1, phantom->getNumCollections());
    EXPECT_EQ(1, a->phantom);

    // Destroying a collection removes it from every subspace holding it.
#if VOST_VALIDATE
    EXPECT_TRUE(phValidateSubspace(phantom));
    EXPECT_FALSE(phValidateSubspace(subspace)); // `a` now names the phantom subspace as its owner
#endif
    delete a;
    EXPECT_EQ(2, subspace->getNumCollections());
    EXPECT_EQ(0, phantom->getNumCollections());
    delete plain;
    EXPECT_EQ(1, subspace->getNumCollections());
#if VOST_VALIDATE
    EXPECT_TRUE(phValidateSubspace(subspace));
#endif
    delete phantom;
}

TEST_F(PhysicsWorld, StepRecordsItsStatisticsAndPhaseTimers)
{
    build(true, -9.81f);
    addBody(1.0f, {0, 0, 0});
    phRigidBody* sleeper = addBody(1.0f, {5, 0, 0});
    sleeper->setActive(false, false);
    run(2, 0.04f, 2);
    phMonitorRegistry* registry = phMonitorRegistry::getInstance();
    struct Case {
        const char* path;
        int32_t count;
        float value; // sum / count, or < 0 for a timer (any positive value)
    };
    const Case cases[] = {
        {"/Stats/Simulation/Substeps", 2, 2.0f},
        {"/Stats/Simulation/Delta_T", 2, 0.04f},
        {"/Stats/Simulation/Subspace/Total_Entities", 2, 2.0f},
        // The active lists are rebuilt by integration: the first frame still
        // counts the sleeper, added while active.
        {"/Stats/Simulation/Subspace/Active_Entities", 2, 1.5f},
        {"/Timer/Physics", 2, -1.0f},
        {"/Timer/Physics/Dynamics", 8, -1.0f}, // timed twice a substep: integration, backstep decision
        {"/Timer/Physics/Integration", 4, -1.0f},
        {"/Timer/Physics/Detection", 4, -1.0f},
        {"/Timer/Physics/Actions", 4, -1.0f},
    };
    for (const Case& c : cases) {
        phMonitor* m = registry->getMonitor(c.path, nullptr, PH_MONITOR_PLAIN);
        ASSERT_NE(nullptr, m) << c.path;
        EXPECT_EQ(c.count, m->getCount()) << c.path;
        if (c.value >= 0.0f)
            EXPECT_NEAR(c.value, m->getValue(), 1e-5f) << c.path;
        else
            EXPECT_GT(m->getValue(), 0.0f) << c.path;
    }
}

TEST_F(PhysicsWorld, VersionMismatchWarnsOnce)
{
    static std::vector<std::string> s_warnings;
    s_warnings.clear();
    phWarningHook = [](const char* title, const char* message, const char*, int32_t line) {
        s_warnings.push_back(std::string(title) + "|" + message + "|" + std::to_string(line));
    };
    phWorld* good = phNew<phWorld>(MEMCLASS_WORLD, 4545);
    EXPECT_TRUE(s_warnings.empty());
    phWorld* old = phNew<phWorld>(MEMCLASS_WORLD, 4544);
    ASSERT_EQ(1u, s_warnings.size());
    EXPECT_EQ("Warning|** Physics libs built with version [4545], used with code built with [4544]. **\n|35",
              s_warnings[0]);
    phWarningHook = phDefaultWarningReport;
    delete good;
    delete old;
}

} // namespace
