/*
 * These tests check which shape pairs, contacts and phantom overlaps a collision facade reports,
 * and which events its manager then fires. The earlier tests call the facade and manager directly
 * on a CollisionScene; the phantom test there filters pairs, detects, then fires, and each firing
 * depends on the overlaps left by the step before. The later tests hand the same scene's facade to
 * a subspace and let a world step drive the sequence. In both, listeners record what they hear and
 * the assertions compare those records with distances worked out from the sphere positions and
 * radii.
 */
#include "physics/collide/facade.h"

#include "physics/collide/collisionevent.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/contacttracker.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Keeps phantom events in the order they arrive. A failed ASSERT returns from the handler only, so
// the bad event goes unrecorded while the test itself carries on.
struct PhantomLog : phEventListener {
    struct Entry {
        phShape* first;
        phShape* second;
        uint32_t ended;
    };
    void handleEvent(phEvent* e) override
    {
        ASSERT_EQ(PH_EVENT_PHANTOM, e->type);
        auto* p = static_cast<phPhantomEvent*>(e);
        ASSERT_NE(nullptr, p->first);
        ASSERT_NE(nullptr, p->second);
        entries.push_back({p->first, p->second, p->ended});
    }
    std::vector<Entry> entries;
};

TEST(CollisionFacade, AddingABodyTwiceAddsItsShapesOnce)
{
    CollisionScene scene;
    phRigidBody* b = scene.newBody({});
    scene.addSphere(b, 1.0f, 1.0f);
    scene.addSphere(b, 0.5f, 1.0f, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(2, scene.facade->addBody(b));
    // The result is 2 again although nothing new was added, so it can't be read as the number of
    // shapes this call added. The manager's counters below show that.
    EXPECT_EQ(2, scene.facade->addBody(b));
    EXPECT_EQ(2u, scene.manager().getAdditions());
    EXPECT_EQ(2u, scene.manager().getActiveList().size());
}

TEST(CollisionFacade, DisablingTwoBodiesDisablesEveryShapePair)
{
    CollisionScene scene;
    phRigidBody* bodies[2];
    for (int i = 0; i < 2; ++i) {
        bodies[i] = scene.newBody({static_cast<float>(i), 0.0f, 0.0f});
        scene.addSphere(bodies[i], 1.0f, 1.0f);
        scene.addSphere(bodies[i], 1.0f, 1.0f, {0.0f, 0.5f, 0.0f});
        scene.place(bodies[i], {static_cast<float>(i), 0.0f, 0.0f});
        scene.facade->addBody(bodies[i]);
    }
    phCollisionManager& m = scene.manager();
    m.findCandidates();
    // Two shapes per body give 2 x 2 = 4 pairs across the bodies. The two pairs formed within a
    // single body are not candidates.
    ASSERT_EQ(4u, m.getCandidates().size());

    scene.facade->disableCollisions(bodies[0], bodies[1]);
    for (phShape* a : bodies[0]->getShapes())
        for (phShape* b : bodies[1]->getShapes()) EXPECT_TRUE(m.isPairDisabled(a, b));
    m.findCandidates();
    EXPECT_TRUE(m.getCandidates().empty());

    // The bodies are named in the opposite order from the disabling call, so this also checks that
    // a pair is the same whichever body comes first.
    scene.facade->enableCollisions(bodies[1], bodies[0]);
    m.findCandidates();
    EXPECT_EQ(4u, m.getCandidates().size());
}

TEST(CollisionFacade, CollideBodyReportsOnlyThatBodysPairs)
{
    CollisionScene scene;
    phRigidBody* sleeper = scene.newBody({});
    scene.addSphere(sleeper, 1.0f, 1.0f);
    sleeper->setActive(false, false);
    scene.place(sleeper, {});
    scene.facade->addBody(sleeper);

    // Nothing active: the caller's lists stay exactly as they were.
    phPairList pairs{{nullptr, nullptr}};
    // Each list starts with one dummy entry, so either clearing it or appending to it would change
    // its size from 1.
    phContactList contacts(1);
    phPairList overlaps{{nullptr, nullptr}};
    scene.facade->collideBody(sleeper, pairs, contacts, overlaps);
    EXPECT_EQ(1u, pairs.size());
    EXPECT_EQ(1u, contacts.size());
    EXPECT_EQ(1u, overlaps.size());

    phRigidBody* probe = scene.sphere({1.5f, 0.0f, 0.0f}, 1.0f);     // overlaps the sleeper
    phRigidBody* toucher = scene.sphere({-2.05f, 0.0f, 0.0f}, 1.0f); // touches it
    phRigidBody* ghost = scene.sphere({0.0f, 1.5f, 0.0f}, 1.0f);     // a phantom overlapping it
    ghost->setPhantom(1);
    // A bystander beyond the reach of every other sphere, which must turn up in none of the lists.
    scene.sphere({10.0f, 0.0f, 0.0f}, 1.0f);
    pairs.clear();
    contacts.clear();
    overlaps.clear();
    // Overlapping shapes give their pair and its contact, 0.5 deep.
    scene.facade->collideBody(probe, pairs, contacts, overlaps);
    ASSERT_EQ(1u, pairs.size());
    EXPECT_TRUE(pairs[0].sameAs({probe->getShapes()[0], sleeper->getShapes()[0]}));
    ASSERT_EQ(1u, contacts.size());
    // Distance is signed and negative means penetration: centres 1.5 apart less radii 1 + 1 gives
    // -0.5.
    EXPECT_NEAR(-0.5f, contacts[0].point.distance, 1e-5f);
    // The ghost overlaps the sleeper but not the probe: their centres are about 2.12 apart, more
    // than the radii's sum of 2.
    EXPECT_TRUE(overlaps.empty());

    pairs.clear();
    contacts.clear();
    scene.facade->collideBody(sleeper, pairs, contacts, overlaps);
    ASSERT_EQ(1u, pairs.size());
    EXPECT_TRUE(pairs[0].sameAs({probe->getShapes()[0], sleeper->getShapes()[0]}));
    // The probe's penetration and the toucher's near miss both make contacts, but only the probe
    // is in the pair list, because the toucher is still 2.05 - 2 = 0.05 away. The ghost goes to
    // the overlaps and adds no contact.
    ASSERT_EQ(2u, contacts.size());
    int touching = 0;
    // The order of the contacts is not assumed, so the toucher's is searched for and counted.
    for (const phContactRecord& r : contacts)
        if ((phCollidablePair{r.first, r.second}).sameAs({toucher->getShapes()[0], sleeper->getShapes()[0]})) {
            ++touching;
            EXPECT_NEAR(0.05f, r.point.distance, 1e-5f);
        }
    EXPECT_EQ(1, touching);
    ASSERT_EQ(1u, overlaps.size());
    EXPECT_TRUE(overlaps[0].sameAs({ghost->getShapes()[0], sleeper->getShapes()[0]}));
}

// Phantom overlaps against the previous step's: began once, nothing while it
// lasts, ended once; an overlap between two sleeping bodies lasts while they
// sleep; an overlap whose collidable was destroyed ends without an event.
TEST(CollisionEvents, PhantomOverlapsBeginAndEndOnce)
{
    CollisionScene scene;
    phRigidBody* ghost = scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    ghost->setPhantom(1);
    phRigidBody* other = scene.sphere({5.0f, 0.0f, 0.0f}, 1.0f);
    phCollisionManager& m = scene.manager();
    PhantomLog log;
    // One hand-driven step. The move must come before detection, and firing last compares the
    // fresh overlaps with those of the previous call.
    auto step = [&](float x) {
        scene.place(other, {x, 0.0f, 0.0f});
        m.filterPairs();
        scene.detect();
        m.firePhantomEvents(&log);
    };
    // The radii sum to 2, so the spheres overlap when x is below 2. Going from 5 to 1.5 begins an
    // overlap (0), 1.0 and 0.5 continue it silently, 3.0 ends it (1), 2.5 stays apart, and 1.9
    // begins a new one. That last overlap is left open for the sleeping steps further down.
    struct Case {
        float x;
        std::vector<uint32_t> events;
    } const cases[] = {
        {5.0f, {}}, {1.5f, {0}}, {1.0f, {}}, {0.5f, {}}, {3.0f, {1}}, {2.5f, {}}, {1.9f, {0}},
    };
    for (const Case& c : cases) {
        log.entries.clear();
        step(c.x);
        std::vector<uint32_t> got;
        for (const auto& e : log.entries) {
            got.push_back(e.ended);
            EXPECT_TRUE((phCollidablePair{e.first, e.second}).sameAs({ghost->getShapes()[0], other->getShapes()[0]}));
        }
        EXPECT_EQ(c.events, got) << "other at x " << c.x;
    }
    EXPECT_TRUE(m.getPairList().empty()) << "a phantom overlap is never a penetration";
    EXPECT_TRUE(m.getContactList().empty()) << "a phantom never makes a contact";

    // Both fall asleep: the broadphase no longer sees them, yet the overlap
    // is under way.
    ghost->setActive(false, false);
    other->setActive(false, false);
    // Repeated because an overlap dropped from the remembered set in one sleeping step might only
    // show up as an event in a later one.
    for (int i = 0; i < 3; ++i) {
        log.entries.clear();
        m.filterPairs();
        scene.detect();
        m.firePhantomEvents(&log);
        EXPECT_TRUE(log.entries.empty()) << "sleeping step " << i;
    }

    // The other body is destroyed: its overlap ends silently.
    delete other;
    // The scene's list must not keep a pointer to the destroyed body.
    scene.bodies.erase(std::find(scene.bodies.begin(), scene.bodies.end(), other));
    ghost->setActive(true, false);
    log.entries.clear();
    m.filterPairs();
    scene.detect();
    m.firePhantomEvents(&log);
    EXPECT_TRUE(log.entries.empty());
    // Silence alone is not enough: the pair must also be forgotten, or a later step would compare
    // against a shape that no longer exists.
    EXPECT_TRUE(m.getPreviousOverlaps().empty());
}

TEST(CollisionEvents, OneCollisionEventPerContact)
{
    CollisionScene scene;
    scene.floor();
    phRigidBody* a = scene.sphere({0.0f, 1.05f, 0.0f}, 1.0f);
    phRigidBody* b = scene.sphere({5.0f, 1.02f, 0.0f}, 1.0f);
    struct Log : phEventListener {
        void handleEvent(phEvent* e) override
        {
            auto* c = dynamic_cast<phCollisionEvent*>(e);
            ASSERT_NE(nullptr, c);
            bodies.push_back(c->getCollidableBody(0));
            heights.push_back(c->getContactPosition().y);
            normals.push_back(c->getContactNormal().y);
        }
        std::vector<phRigidBody*> bodies;
        std::vector<float> heights, normals;
    } log;
    // Events are made from detected contacts, so firing before any detection yields none.
    scene.manager().fireCollisionEvents(&log);
    EXPECT_TRUE(log.bodies.empty());
    scene.detect();
    scene.manager().fireCollisionEvents(&log);
    ASSERT_EQ(2u, log.bodies.size());
    // Sphere first (greater kind flag), normal up from the plane, position
    // midway across the gap.
    std::vector<float> expectedHeights;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(log.bodies[i] == a || log.bodies[i] == b);
        EXPECT_NEAR(1.0f, log.normals[i], 1e-6f);
        // The sphere at height 1.05 has its lowest point at 0.05, so the midpoint above the floor
        // is 0.025; the one at 1.02 gives 0.01. The events may come in either order, so the
        // expected height is chosen by body.
        EXPECT_NEAR(log.bodies[i] == a ? 0.025f : 0.01f, log.heights[i], 1e-5f);
    }
}

// ---------------------------------------------------------------------------
// Driven by a subspace step

int32_t s_trackedCode = 0;
// Kept at file scope because the registry is given a plain function, which has no test object to
// write to.
int s_trackedEvents = 0;
int32_t recordCollision(phEvent* e)
{
    s_trackedCode = e->type;
    ++s_trackedEvents;
    return 0;
}

// Runs the scene's collision objects inside a real world. A body must be known to both sides: the
// scene creates and lists it, and add() puts it in the collection that the subspace steps.
class CollisionStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        // Without gravity a body moves only by the velocity a test gives it, so positions can be
        // predicted and a sphere hovering above the floor keeps its gap.
        const float g[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        subspace->setCollisionFacade(scene.facade);
    }
    void TearDown() override
    {
        // Teardown goes from the innermost objects outwards: bodies, collection, subspace, world.
        // Clearing the list matters because the scene is a member and outlives this function.
        for (phRigidBody* b : scene.bodies) delete b;
        scene.bodies.clear();
        delete collection;
        delete subspace;
        delete world;
    }
    phRigidBody* add(phRigidBody* body)
    {
        collection->addBody(body);
        return body;
    }
    // The world is stepped to an absolute time, so the clock is a member and a second call carries
    // on from where the first stopped.
    void run(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            clock += 0.02;
            phWholeAndFraction t;
            t.set(clock);
            world->step(t, 1);
        }
    }

    CollisionScene scene;
    phWorld* world = nullptr;
    phPhantomSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    double clock = 0.0;
};

TEST_F(CollisionStep, PhantomMovingThroughASphereBeginsAndEndsOnce)
{
    PhantomLog log;
    subspace->setPhantomListener(&log);
    phRigidBody* wall = add(scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f, 0.0f));
    phRigidBody* ghost = add(scene.sphere({-5.0f, 0.0f, 0.0f}, 0.5f));
    ghost->setPhantom(1);
    ghost->linearVelocity = {10.0f, 0.0f, 0.0f};
    run(60); // 0.2 m per step: from x = -5 to x = 7
    EXPECT_NEAR(7.0f, ghost->centreOfMass.x, 1e-3f);
    // Contact distance is 1 + 0.5 = 1.5. In steps of 0.2 the ghost is inside at the fifteen
    // positions from x = -1.4 to 1.4, yet only entering and leaving may be reported.
    ASSERT_EQ(2u, log.entries.size());
    EXPECT_EQ(0u, log.entries[0].ended);
    EXPECT_EQ(1u, log.entries[1].ended);
    for (const auto& e : log.entries)
        EXPECT_TRUE((phCollidablePair{e.first, e.second}).sameAs({ghost->getShapes()[0], wall->getShapes()[0]}));
}

// The contact-tracking listener hears the step's collision events and passes
// those of tracked collidables on to the registry with their code.
TEST_F(CollisionStep, ContactsReachTheTrackingListener)
{
    phEventRegistry registry;
    phContactTrackingListener* tracker =
        phNew<phContactTrackingListener>(MEMCLASS_EVENT, &registry, static_cast<phSubspace*>(subspace));
    subspace->setCollisionListener(tracker);
    // The code here must match the one given to addTracking, since that is how a tracked contact
    // finds this callback.
    registry.addCallback(recordCollision, 42);
    add(scene.floor());
    phRigidBody* ball = add(scene.sphere({0.0f, 1.05f, 0.0f}, 1.0f));
    // The control: it hovers over the floor just like the ball but is not tracked, so a listener
    // that passed everything on would count 6 events instead of 3.
    phRigidBody* far = add(scene.sphere({10.0f, 1.05f, 0.0f}, 1.0f));
    tracker->addTracking(ball->getShapes()[0], nullptr, 0.0f, 0.0f, 42);
    // The counter is global and would otherwise carry over from an earlier run of the test in the
    // same process.
    s_trackedEvents = 0;
    run(3);
    // One contact per step for each sphere; only the tracked one gets through.
    EXPECT_EQ(3, s_trackedEvents);
    EXPECT_EQ(42, s_trackedCode);
    (void)far;
    // Deleted here while the registry and the subspace it was built with both still exist.
    delete tracker;
}

} // namespace
