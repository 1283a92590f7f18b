/*
 * Runs whole world steps on balls above a flat ground and checks how they bounce, settle and fall
 * asleep. A small collision facade stands in for real collision detection: it measures each ball's
 * gap to y = 0, turns small gaps into contacts and separates balls that are too deep. The fixture
 * builds the world, subspace and collection and attaches that facade, so every frame runs the
 * subspace against these contacts. A ball must have its shape before the first frame, because a
 * contact is made from shape 0 of both bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/resolution.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

// The whole step of the engine's subspace (resolution, integration,
// detection with roll-back of interpenetration, actions, freezing) over a
// hand-built collision layer: balls above the ground plane y = 0.

namespace {

// Contacts of balls with the ground: a ball closer than the tolerance
// touches; closer than the penetration threshold (scaled by the body's
// time within the step when probing a pair) it interpenetrates.
class GroundFacade : public phCollisionFacadeInterface {
public:
    struct Ball {
        phRigidBody* body;
        float radius;
    };

    float getTolerance() const override { return 0.1f; }
    void setPenetrationThreshold(float t) override { threshold = t; }
    void clearResults() override
    {
        // Both lists are emptied together because detect appends to them; left-over entries would
        // repeat contacts and separate balls that have already been moved.
        contacts.clear();
        penetrating.clear();
    }
    void detect(bool) override
    {
        for (const Ball& b : balls) {
            // Sleeping balls give no contacts, so a ball left from an earlier case plays no part
            // in the next.
            if (!b.body->isActive()) continue;
            const float d = gap(b);
            if (d >= getTolerance()) continue;
            phContactPoint p;
            p.normal = {0.0f, 1.0f, 0.0f};
            // Halfway between the ball's lowest point and the plane: with radius 0.5 and a gap of
            // 0.04 the centre is at 0.54 and the contact at 0.54 - 0.52 = 0.02.
            p.position = b.body->centreOfMass - phVector4{0.0f, b.radius + 0.5f * d, 0.0f};
            p.distance = d;
            p.valid = 1;
            p.frictionA = b.body->friction;
            p.frictionB = ground->friction;
            p.restitutionA = b.body->restitution;
            p.restitutionB = ground->restitution;
            contacts.emplace_back(b.body->getShapes()[0], ground->getShapes()[0], p);
            if (d < threshold) penetrating.push_back(b);
        }
    }
    bool hasPenetratingPairs() const override { return !penetrating.empty(); }
    // The facade needs nothing here, as detect asks each body whether it is active, and the scene
    // has no phantoms or event listeners.
    void setBodyActive(phEntity*, bool) override {}
    void rebuildInactivePhantomPairs() override {}
    void fireCollisionEvents(phEventListener*) override {}
    void firePhantomEvents(phEventListener*) override {}
    void reportPenetratingPairs(phEventListener*) override {}
    phContactList* getContactList() override { return &contacts; }
    void resolveInterpenetrations(phSubspace* subspace) override
    {
        // The cast holds because the fixture attaches this facade to a phPhantomSubspace.
        auto* phantom = static_cast<phPhantomSubspace*>(subspace);
        // Each pass moves the deep balls and detects again, so the contacts left at the end
        // describe the moved positions. The limit of 8 ends the loop even if a ball stays too
        // deep.
        for (int pass = 0; pass < 8 && !penetrating.empty(); ++pass) {
            for (const Ball& b : penetrating) phantom->separatePair(b.body, ground);
            clearResults();
            detect(false);
        }
    }
    PairProbe probePair(phRigidBody* a, phRigidBody*) override
    {
        for (const Ball& b : balls)
            if (b.body == a) {
                const float d = gap(b);
                // With a->time at 0.5 only half the threshold counts. The two flags exclude each
                // other: a pair is touched, or merely within the tolerance, or neither.
                const bool touched = d < threshold * a->time;
                return {touched, !touched && d < getTolerance()};
            }
        return {false, false};
    }
    // Only the first body is woken, so the ball has to be passed first, as in the call to
    // separatePair.
    void wakePair(phRigidBody* a, phRigidBody*) override { a->setActive(true, true); }

    float gap(const Ball& b) const { return b.body->centreOfMass.y - b.radius; }

    phRigidBody* ground = nullptr;
    std::vector<Ball> balls;
    float threshold = 0.0f;
    phContactList contacts;
    std::vector<Ball> penetrating;
};

class Settle : public ::testing::Test {
protected:
    void SetUp() override
    {
        phBaseSystem::init();
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        // The facade is a member of the fixture, so it outlives the subspace that keeps using it.
        subspace->setCollisionFacade(&facade);
        ground = phNew<phRigidBody>(MEMCLASS_BODY);
        phShapeDescription plane;
        plane.kind = PH_SHAPE_PLANE;
        plane.planeNormal = {0.0f, 1.0f, 0.0f};
        ground->addShape(plane);
        facade.ground = ground;
    }
    void TearDown() override
    {
        // Bodies go before the collection, subspace and world, and quit comes last, once
        // everything made by phNew is gone.
        for (auto& b : facade.balls) delete b.body;
        delete ground;
        delete collection;
        delete subspace;
        delete world;
        phBaseSystem::quit();
    }
    // The height is that of the centre, so the starting gap is height minus radius.
    phRigidBody* addBall(float radius, float height)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        phShapeDescription d;
        d.kind = PH_SHAPE_SPHERE;
        d.radius = radius;
        d.mass = 1.0f;
        b->addShape(d);
        b->setPositionAndRotation({0.0f, height, 0.0f}, phIdentityQuaternion);
        collection->addBody(b);
        facade.balls.push_back({b, radius});
        return b;
    }
    void frame(float dt)
    {
        // The world is stepped to an absolute time, so the clock runs on from case to case and is
        // never set back.
        clock += dt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }

    phWorld* world = nullptr;
    phPhantomSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    phRigidBody* ground = nullptr;
    GroundFacade facade;
    double clock = 0.0;
};

// A ball dropped on the ground bounces, each apex (its height above the
// ground) at e^2 of the one before, e the product of the two restitutions;
// it comes to rest touching the ground and is put to sleep by the
// subspace's freeze checker.
TEST_F(Settle, DroppedBallReboundsThenRestsAndFreezes)
{
    struct Case {
        int type;
        float eBall, eGround;
    };
    // The products e are 0.4, 0.4, 0.64 and 0.3, so a bounce should keep 0.16, 0.16, 0.41 and 0.09
    // of the height.
    const Case cases[] = {{2, 0.5f, 0.8f}, {3, 0.5f, 0.8f}, {2, 0.8f, 0.8f}, {3, 0.3f, 1.0f}};
    const float dt = 0.02f, c = 0.1f;
    for (const Case& k : cases) {
        subspace->setResolutionType(k.type);
        ground->restitution = k.eGround;
        phRigidBody* ball = addBall(0.5f, 2.5f);
        ball->restitution = k.eBall;
        const float e = k.eBall * k.eGround;

        // The drop itself is the first apex: centre at 2.5 less radius 0.5.
        std::vector<float> apexes{2.0f};
        float previous = 2.0f, before = 2.0f;
        int frozenAt = -1;
        // At most 1500 frames of 0.02 s, or 30 s, for the ball to fall asleep.
        for (int i = 0; i < 1500 && frozenAt < 0; ++i) {
            frame(dt);
            if (!ball->isActive()) frozenAt = i;
            const float gap = facade.gap(facade.balls.back());
            // The middle of three successive gaps is an apex if it is above the one before and not
            // below the one after. The strict comparison keeps the starting height from being
            // counted twice. Apexes of 5 cm or less are ignored, as too low to compare.
            if (previous > before && previous >= gap && previous > 0.05f) apexes.push_back(previous);
            before = previous;
            previous = gap;
            ASSERT_GT(gap, -1e-3f) << "type " << k.type << " frame " << i;
        }
        // At e = 0.3 the apexes are about 2.0, 0.18 and 0.016, and the last is under the 5 cm
        // floor, so two are all that this case can give.
        ASSERT_GE(apexes.size(), 2u) << "type " << k.type;
        for (size_t n = 1; n < apexes.size(); ++n)
            EXPECT_NEAR(apexes[n] / apexes[n - 1], e * e, 0.1f * e * e) << "type " << k.type << " bounce " << n;
        ASSERT_GE(frozenAt, 0) << "type " << k.type << " never froze";
        const float rest = facade.gap(facade.balls.back());
        EXPECT_LT(std::fabs(rest), 0.1f * c) << "type " << k.type;
        // Allows two steps of gravity, 2 * 9.81 * 0.02 = 0.39 m/s.
        EXPECT_LT(std::fabs(ball->linearVelocity.y), 2.0f * 9.81f * dt) << "type " << k.type;
        // Asleep, it stays put.
        for (int i = 0; i < 50; ++i) frame(dt);
        // Compared exactly: a sleeping ball must not move by even a rounding error in 50 frames.
        EXPECT_EQ(facade.gap(facade.balls.back()), rest);
        // The ball stays in the collection and in facade.balls until TearDown, so it is kept
        // inactive while the next one drops on the same spot.
        ball->setActive(false, false);
        facade.balls.back().body->flags |= phEntity::FLAG_FROZEN;
    }
}

} // namespace
