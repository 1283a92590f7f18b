#include "physics/dynamics/contacttracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

namespace {

// A collision event between two collidables standing for shapes of bodies.
class Contact : public phEvent, public phContactEventView {
public:
    Contact(const void* a, phRigidBody* ba, const void* b, phRigidBody* bb)
        : phEvent(PH_EVENT_COLLISION), colA(a), colB(b), bodyA(ba), bodyB(bb)
    {
    }
    const void* getCollidable(int32_t i) const override { return i == 0 ? colA : colB; }
    phRigidBody* getCollidableBody(int32_t i) const override { return i == 0 ? bodyA : bodyB; }
    phVector4 getContactPosition() const override { return position; }
    phVector4 getContactNormal() const override { return normal; }
    const void* colA;
    const void* colB;
    phRigidBody* bodyA;
    phRigidBody* bodyB;
    phVector4 position{0.0f, 0.0f, 0.0f};
    phVector4 normal{0.0f, 1.0f, 0.0f};
};

class Collector : public phEventListener {
public:
    void handleEvent(phEvent* e) override { codes.push_back(e->type); }
    std::vector<int32_t> codes;
};

class ContactTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        phBaseSystem::init();
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        listener = phNew<phContactTrackingListener>(MEMCLASS_EVENT, &collector, subspace);
        ball = phNew<phRigidBody>(MEMCLASS_BODY);
        ground = phNew<phRigidBody>(MEMCLASS_BODY);
        ground->setMass(0.0f);
    }
    void TearDown() override
    {
        delete listener;
        delete ball;
        delete ground;
        delete subspace;
        phBaseSystem::quit();
    }
    // Sends a contact at time t; returns the code it was reported with, or -1
    // when it was dropped.
    int32_t send(double t, const void* a, phRigidBody* ba, const void* b, phRigidBody* bb)
    {
        subspace->currentTime.set(t);
        Contact c(a, ba, b, bb);
        const size_t before = collector.codes.size();
        listener->handleEvent(&c);
        return collector.codes.size() > before ? collector.codes.back() : -1;
    }
    phSubspace* subspace = nullptr;
    phContactTrackingListener* listener = nullptr;
    Collector collector;
    phRigidBody* ball = nullptr;
    phRigidBody* ground = nullptr;
    int shapeBall = 0, shapeGround = 0, shapeOther = 0;
};

// A ball shape tracked at 4 reports per second above 1 m/s closing speed:
// contacts every 0.1 s at 3 m/s are passed on at 0, 0.3 (not before 0.25),
// 0.6 ...; slower contacts never are.
TEST_F(ContactTracking, ReportsNoFasterThanItsRateAndOnlyAboveItsSpeed)
{
    listener->addTracking(&shapeBall, nullptr, 4.0f, 1.0f, 7);
    struct Case {
        float speed;
        std::vector<int32_t> expected; // per contact at 0.0, 0.1, ... 0.6
    };
    const Case cases[] = {
        {3.0f, {7, -1, -1, 7, -1, -1, 7}},
        {-3.0f, {7, -1, -1, 7, -1, -1, 7}}, // closing speed is unsigned
        {0.5f, {-1, -1, -1, -1, -1, -1, -1}},
    };
    double t0 = 10.0;
    for (const Case& c : cases) {
        ball->linearVelocity = {0.0f, -c.speed, 0.0f};
        std::vector<int32_t> got;
        for (int i = 0; i < 7; ++i) got.push_back(send(t0 + 0.1 * i + 1e-4, &shapeBall, ball, &shapeGround, ground));
        EXPECT_EQ(c.expected, got) << c.speed;
        t0 += 10.0;
    }
}

// Rate 0 reports every contact; a record for one partner ignores others; an
// event tracked only through the second collidable is matched with the first
// as its partner; with one body missing only records with speed 0 match.
TEST_F(ContactTracking, MatchesPartnersThroughEitherSide)
{
    ball->linearVelocity = {0.0f, -2.0f, 0.0f};
    listener->addTracking(&shapeGround, &shapeBall, 0.0f, 1.0f, 11);
    EXPECT_EQ(11, send(1.0, &shapeBall, ball, &shapeGround, ground));
    EXPECT_EQ(11, send(1.0, &shapeBall, ball, &shapeGround, ground));
    EXPECT_EQ(-1, send(1.0, &shapeOther, ball, &shapeGround, ground));
    EXPECT_EQ(-1, send(1.0, &shapeBall, nullptr, &shapeGround, ground));
    listener->addTracking(&shapeGround, nullptr, 0.0f, 0.0f, 12);
    EXPECT_EQ(12, send(1.0, &shapeBall, nullptr, &shapeGround, ground));
    // The first due record wins.
    EXPECT_EQ(11, send(1.0, &shapeBall, ball, &shapeGround, ground));
    // Removing by code: the first record goes, the second takes its place.
    listener->removeTracking(&shapeGround, 11);
    EXPECT_EQ(12, send(1.0, &shapeBall, ball, &shapeGround, ground));
    listener->removeTracking(&shapeGround, 12);
    EXPECT_EQ(nullptr, listener->getRecords(&shapeGround));
    EXPECT_EQ(-1, send(1.0, &shapeBall, ball, &shapeGround, ground));
    listener->removeTracking(&shapeGround, 12); // nothing left: no effect
}

} // namespace
