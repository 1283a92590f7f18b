#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics/base/monitor.h"
#include "physics/base/system.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

namespace {

// A collision facade that logs what the step asks of it.  Penetration is
// scripted; pair probes measure the distance between the two bodies'
// centres along x: closer than 1 interpenetrates, closer than 1.1 touches.
class ScriptedFacade : public phCollisionFacadeInterface {
public:
    float getTolerance() const override { return 0.1f; }
    void setPenetrationThreshold(float t) override { log.push_back("threshold " + std::to_string(t)); }
    void clearResults() override { log.push_back("clear"); }
    void detect(bool) override { log.push_back("detect"); }
    bool hasPenetratingPairs() const override { return penetrating; }
    void setBodyActive(phEntity*, bool active) override { log.push_back(active ? "wake" : "sleep"); }
    void rebuildInactivePhantomPairs() override { log.push_back("rebuild"); }
    void fireCollisionEvents(phEventListener*) override { log.push_back("collision events"); }
    void firePhantomEvents(phEventListener*) override { log.push_back("phantom events"); }
    void reportPenetratingPairs(phEventListener* listener) override
    {
        ++reports;
        reportedTo = listener;
    }
    void resolveInterpenetrations(phSubspace*) override { log.push_back("interpenetration"); }
    PairProbe probePair(phRigidBody* a, phRigidBody* b) override
    {
        float d = std::fabs(a->centreOfMass.x - b->centreOfMass.x);
        probes.push_back(d);
        return {d < 1.0f, d >= 1.0f && d < 1.1f};
    }
    void wakePair(phRigidBody*, phRigidBody*) override { ++wakes; }

    bool penetrating = false;
    std::vector<std::string> log;
    std::vector<float> probes;
    int reports = 0;
    int wakes = 0;
    phEventListener* reportedTo = nullptr;
};

class Recorder : public phSubspaceObject {
public:
    void apply(phSubspace*, phWholeAndFraction t) override { applied.push_back(t.seconds()); }
    std::vector<double> applied;
};

class NullListener : public phEventListener {
public:
    void handleEvent(phEvent*) override {}
};

class PhysicsStep : public ::testing::Test {
protected:
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override
    {
        for (phBroadcasterBase* o : owned) delete o;
        phBaseSystem::quit();
    }
    template <typename T>
    T* keep(T* o)
    {
        owned.insert(owned.begin(), o); // destroyed in reverse order of creation
        return o;
    }
    std::vector<phBroadcasterBase*> owned;
    ScriptedFacade facade;
};

TEST_F(PhysicsStep, PersistentPenetrationHalvesTheStepDownToItsFloor)
{
    phSubspace* subspace = keep(phNew<phSubspace>(MEMCLASS_WORLD));
    subspace->setCollisionFacade(&facade);
    NullListener phantom;
    subspace->setPhantomListener(&phantom);
    Recorder* r = keep(phNew<Recorder>(MEMCLASS_WORLD));
    subspace->addZeroOrderObject(r);
    facade.penetrating = true;

    subspace->step(phWholeAndFraction(0, 0.01f), 1);
    // Integrated at 0.01, 0.005, ... 0.01 / 2⁹, then at the 1e-5 floor.
    ASSERT_GE(r->applied.size(), 11u);
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(0.01 / std::pow(2.0, k), r->applied[k], 1e-9) << k;
    EXPECT_NEAR(1e-5, r->applied[10], 1e-9);
    // Ten backsteps were counted; every pass that stayed penetrating was
    // reported to the phantom listener, and the target was reached.
    phMonitor* backsteps =
        phMonitorRegistry::getInstance()->getMonitor("/Stats/Backsteps", nullptr, PH_MONITOR_HISTORY);
    EXPECT_EQ(10, backsteps->getCount());
    EXPECT_GE(facade.reports, 1);
    EXPECT_EQ(&phantom, facade.reportedTo);
    EXPECT_NEAR(0.01, subspace->currentTime.seconds(), 1e-7);

    // Without penetration one pass covers the step.
    facade.penetrating = false;
    r->applied.clear();
    int reports = facade.reports;
    subspace->step(phWholeAndFraction(0, 0.03f), 2);
    ASSERT_EQ(2u, r->applied.size());
    EXPECT_NEAR(0.02, r->applied[0], 1e-7);
    EXPECT_NEAR(0.03, r->applied[1], 1e-7);
    EXPECT_EQ(reports, facade.reports);
}

TEST_F(PhysicsStep, PhantomStepCallsCollisionInItsOrder)
{
    phPhantomSubspace* subspace = keep(phNew<phPhantomSubspace>(MEMCLASS_WORLD));
    subspace->setCollisionFacade(&facade);
    NullListener phantom, collision;
    subspace->setPhantomListener(&phantom);
    subspace->setCollisionListener(&collision);
    struct Case {
        bool penetrating;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false,
         {"threshold 0.050000", "rebuild", "clear", "detect", "phantom events", "collision events",
          "threshold 0.000000"}},
        {true,
         {"threshold 0.050000", "rebuild", "clear", "detect", "interpenetration", "phantom events", "collision events",
          "threshold 0.000000"}},
    };
    float t = 0.0f;
    for (const Case& c : cases) {
        facade.log.clear();
        facade.penetrating = c.penetrating;
        t += 0.02f;
        subspace->stepPhases(phWholeAndFraction(0, t));
        EXPECT_EQ(c.expected, facade.log);
        EXPECT_NEAR(t, subspace->currentTime.fraction, 1e-7f);
    }
    // A target not later than the current time does nothing.
    facade.log.clear();
    subspace->stepPhases(phWholeAndFraction(0, t));
    EXPECT_TRUE(facade.log.empty());
}

// ---------------------------------------------------------------------------

// A body that moved along x during the last step from `from` with velocity
// `v` (step length 1), now at local time `time`.
phRigidBody* movingBody(float from, float v, float time)
{
    phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
    b->savedCentreOfMass = {from, 0, 0};
    b->savedLinearVelocity = {v, 0, 0};
    b->lastStepLength = 1.0f;
    b->time = -1.0f;
    b->setTime(time);
    return b;
}

TEST_F(PhysicsStep, SeparatePairBisectsBackToATouchingTime)
{
    phPhantomSubspace* subspace = keep(phNew<phPhantomSubspace>(MEMCLASS_WORLD));
    subspace->setCollisionFacade(&facade);

    // Same time (1.0): both start at 0.5 at once.  Distance 3 - 3t.
    {
        phRigidBody* a = keep(movingBody(0.0f, 1.5f, 1.0f));
        phRigidBody* b = keep(movingBody(3.0f, -1.5f, 1.0f));
        facade.probes.clear();
        subspace->separatePair(a, b);
        ASSERT_FALSE(facade.probes.empty());
        EXPECT_NEAR(1.5f, facade.probes[0], 1e-6f); // probed first at t = 0.5
        float d = std::fabs(a->centreOfMass.x - b->centreOfMass.x);
        EXPECT_GE(d, 1.0f);
        EXPECT_LT(d, 1.1f);
        EXPECT_EQ(a->time, b->time);
        EXPECT_EQ(0, facade.wakes);
    }
    // Different times, clear and touching at the earlier one: the later body
    // goes there without bisecting.
    {
        phRigidBody* a = keep(movingBody(0.0f, 2.1f, 1.0f));  // x = 2.1 t
        phRigidBody* b = keep(movingBody(3.0f, 0.0f, 0.92f)); // at rest at 3
        facade.probes.clear();
        subspace->separatePair(a, b);
        EXPECT_EQ(2u, facade.probes.size());
        EXPECT_EQ(0.92f, a->time);
        EXPECT_NEAR(2.1f * 0.92f, a->centreOfMass.x, 1e-6f);
    }
    // A pair that cannot be separated is woken and put back.
    {
        phRigidBody* a = keep(movingBody(0.0f, 0.0f, 1.0f));
        phRigidBody* b = keep(movingBody(0.5f, 0.0f, 0.7f));
        subspace->separatePair(a, b);
        EXPECT_EQ(1, facade.wakes);
        EXPECT_EQ(1.0f, a->time);
        EXPECT_EQ(0.7f, b->time);
    }
    // A fixed body never moves; the other one does the moving alone.
    {
        phRigidBody* a = keep(movingBody(0.0f, 1.5f, 1.0f));
        phRigidBody* wall = keep(movingBody(2.0f, 0.0f, 1.0f));
        wall->makeFixed();
        subspace->separatePair(a, wall);
        EXPECT_EQ(2.0f, wall->centreOfMass.x);
        float d = std::fabs(a->centreOfMass.x - wall->centreOfMass.x);
        EXPECT_GE(d, 1.0f);
        EXPECT_LT(d, 1.1f);
    }
}

} // namespace
