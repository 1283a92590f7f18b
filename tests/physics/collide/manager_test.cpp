#include "physics/collide/manager.h"

#include "physics/collide/collisionevent.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

namespace {

std::set<uint64_t> candidateKeys(phCollisionManager& m)
{
    std::set<uint64_t> keys;
    for (const phCollidablePair& p : m.getCandidates()) keys.insert(phPairKey(p.first, p.second));
    return keys;
}

bool boxesTouch(const phAabb& a, const phAabb& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y && a.min.z <= b.max.z &&
           a.max.z >= b.min.z;
}

// Bodies of random size, place and state, some with two shapes, some in
// collision groups, some pairs disabled: the broadphase finds exactly the
// pairs a test of every pair against the rules finds. Two hundred in a
// cube, and fifteen hundred crowded along x but spread along z (where
// most boxes overlapping one on x miss it on z) over a fixed plane, whose
// box has no end, and beside a fixed wall running the length of z.
TEST(CollisionBroadphase, CandidatesEqualBruteForceOverRandomBoxes)
{
    struct Case {
        const char* name;
        int count;
        phVector4 extent; // of the centres, either side of the origin
        float largest;    // radius
        bool ground;      // a plane and a wall
    } const cases[] = {
        {"cube", 200, {8.0f, 8.0f, 8.0f}, 1.5f, false},
        {"crowded along x", 1500, {4.0f, 2.0f, 60.0f}, 0.8f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionScene scene;
        phCollisionManager& m = scene.manager();
        m.setGroupPairBit(1, 2);
        m.setGroupPairBit(3, 3);
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> pos(-1.0f, 1.0f), radius(0.2f, c.largest), unit(0.0f, 1.0f);
        const uint32_t groups[] = {0, 1, 2, 4};
        std::vector<phShape*> shapes;
        if (c.ground) {
            phRigidBody* floor = scene.newBody({0.0f, -2.5f, 0.0f});
            shapes.push_back(scene.addPlane(floor, {0.0f, 1.0f, 0.0f}, -2.5f));
            scene.place(floor, floor->centreOfMass);
            scene.facade->addBody(floor);
            phRigidBody* wall = scene.newBody({0.0f, 0.0f, 0.0f});
            shapes.push_back(scene.addBox(wall, {0.5f, 2.0f, 70.0f}, 0.0f));
            scene.place(wall, wall->centreOfMass);
            scene.facade->addBody(wall);
        }
        for (int i = 0; i < c.count; ++i) {
            const float state = unit(rng);
            const bool fixed = state > 0.85f;
            phRigidBody* b = scene.newBody({pos(rng) * c.extent.x, pos(rng) * c.extent.y, pos(rng) * c.extent.z});
            shapes.push_back(scene.addSphere(b, radius(rng), fixed ? 0.0f : 1.0f));
            if (unit(rng) < 0.1f)
                shapes.push_back(scene.addSphere(b, radius(rng), fixed ? 0.0f : 1.0f, {0.5f, 0.0f, 0.0f}));
            if (!fixed && state > 0.6f) b->setActive(false, false);
            b->setCollisionGroup(groups[rng() % 4]);
            scene.place(b, b->centreOfMass);
            scene.facade->addBody(b);
        }
        std::set<uint64_t> disabled;
        for (int i = 0; i < 40; ++i) {
            phShape* a = shapes[rng() % shapes.size()];
            phShape* b = shapes[rng() % shapes.size()];
            if (a == b) continue;
            m.disablePair(a, b);
            disabled.insert(phOrderedPairKey(a, b));
        }

        std::set<uint64_t> expected;
        for (size_t i = 0; i < shapes.size(); ++i)
            for (size_t j = i + 1; j < shapes.size(); ++j) {
                phShape* a = shapes[i];
                phShape* b = shapes[j];
                if (a->getBody() == b->getBody()) continue;
                if (!a->getBody()->isActive() && !b->getBody()->isActive()) continue;
                if (!boxesTouch(a->getAabb(), b->getAabb())) continue;
                if (a->collisionGroup && b->collisionGroup) {
                    uint32_t reach = 0;
                    for (int k = 0; k < 32; ++k)
                        if (a->collisionGroup & (1u << k)) reach |= m.getGroupRow(k + 1);
                    if (!(reach & b->collisionGroup)) continue;
                }
                const uint64_t key = phOrderedPairKey(a, b);
                if (disabled.count(key)) continue;
                expected.insert(key);
            }

        m.findCandidates();
        const std::set<uint64_t> got = candidateKeys(m);
        EXPECT_EQ(expected, got);
        EXPECT_EQ(got.size(), m.getCandidates().size()) << "a pair was found twice";
        EXPECT_GT(expected.size(), 20u) << "the scene is too sparse to show anything";
        for (const phCollidablePair& p : m.getCandidates())
            EXPECT_EQ(p.first, phOrderPair(p.first, p.second).first) << "pairs are stored ordered";
#if VOST_VALIDATE
        EXPECT_TRUE(m.validate());
#endif
    }
}

enum State { ACTIVE, ASLEEP, FIXED };

// Two unit spheres on the x axis with no tolerance, so that boxes touch
// exactly when the spheres do.
TEST(CollisionBroadphase, TouchingAndActivityRules)
{
    struct Case {
        State a, b;
        float x; // centre of the second sphere; the first is at the origin
        bool candidate;
    } const cases[] = {
        {ACTIVE, ACTIVE, 2.0f, true},  // touching active intervals are tested
        {ACTIVE, ASLEEP, 2.0f, false}, // touching a sleeping one is not
        {ACTIVE, FIXED, 2.0f, false},  // nor a fixed one
        {ACTIVE, ASLEEP, 1.5f, true},  {ACTIVE, FIXED, 1.5f, true},  {ASLEEP, ACTIVE, 1.5f, true},
        {ASLEEP, ASLEEP, 1.5f, false}, {ASLEEP, FIXED, 1.5f, false}, {ACTIVE, ACTIVE, 2.01f, false},
        {FIXED, ACTIVE, -1.5f, true},
    };
    for (const Case& c : cases) {
        CollisionScene scene(0.0f);
        auto make = [&](State s, float x) {
            phRigidBody* b = scene.newBody({x, 0.0f, 0.0f});
            scene.addSphere(b, 1.0f, s == FIXED ? 0.0f : 1.0f);
            if (s == ASLEEP) b->setActive(false, false);
            scene.place(b, {x, 0.0f, 0.0f});
            scene.facade->addBody(b);
        };
        make(c.a, 0.0f);
        make(c.b, c.x);
        scene.manager().findCandidates();
        EXPECT_EQ(c.candidate ? 1u : 0u, scene.manager().getCandidates().size())
            << "states " << c.a << "," << c.b << " at x " << c.x;
    }
}

TEST(CollisionBroadphase, ShapesOfOneBodyNeverPair)
{
    CollisionScene scene;
    phRigidBody* b = scene.newBody({});
    scene.addSphere(b, 1.0f, 1.0f);
    scene.addSphere(b, 1.0f, 1.0f, {0.5f, 0.0f, 0.0f});
    scene.place(b, {});
    EXPECT_EQ(2, scene.facade->addBody(b));
    scene.manager().findCandidates();
    EXPECT_TRUE(scene.manager().getCandidates().empty());
}

TEST(CollisionBroadphase, GroupMatrixDecides)
{
    struct Case {
        uint32_t maskA, maskB;
        std::vector<std::pair<int32_t, int32_t>> bits;
        bool candidate;
    } const cases[] = {
        {0, 1, {}, true}, // no group on one side: no group test
        {1, 0, {}, true},
        {1, 2, {}, false},      // both grouped, empty matrix
        {1, 2, {{1, 2}}, true}, // the bit is set both ways
        {2, 1, {{1, 2}}, true},
        {1 | 4, 2, {{3, 2}}, true}, // rows of every group of A are joined
        {1, 1, {{1, 2}}, false},
        {1u << 31, 1u << 31, {{32, 32}}, true},   // group 32 like the others
        {1, 1, {{0, 1}, {33, 1}, {1, 0}}, false}, // out-of-range groups do nothing
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        for (auto [a, b] : c.bits) scene.manager().setGroupPairBit(a, b);
        scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f)->setCollisionGroup(c.maskA);
        scene.sphere({1.0f, 0.0f, 0.0f}, 1.0f)->setCollisionGroup(c.maskB);
        scene.manager().findCandidates();
        EXPECT_EQ(c.candidate ? 1u : 0u, scene.manager().getCandidates().size())
            << "masks " << c.maskA << " " << c.maskB;
    }
    CollisionScene scene;
    scene.manager().setGroupPairBit(2, 5);
    EXPECT_EQ(1u << 4, scene.manager().getGroupRow(2));
    EXPECT_EQ(1u << 1, scene.manager().getGroupRow(5));
    scene.manager().clearGroupPairBit(5, 2);
    EXPECT_EQ(0u, scene.manager().getGroupRow(2));
    EXPECT_EQ(0u, scene.manager().getGroupRow(5));
}

// Two cubes, the second moved to and fro along the diagonal, turned half a
// right angle about y or square: their boxes overlap at every place on the
// way, their oriented boxes (grown by the tolerance) not at the farthest,
// and the pair is accepted as a fresh pair of cubes at that pose is,
// whichever pose came before.
TEST(CollisionBroadphase, ConvexMeshesPairOnlyWhereTheirOrientedBoxesMeet)
{
    const phQuaternion turned(0.7853982f, phVector4{0.0f, 1.0f, 0.0f});
    struct Pose {
        float along; // x and z of the second cube
        bool turn;
    };
    auto place = [&](CollisionScene& scene, phRigidBody* b, const Pose& pose) {
        scene.place(b, {pose.along, 0.0f, pose.along}, pose.turn ? turned : phIdentityQuaternion);
    };
    auto freshAnswer = [&](const Pose& pose) {
        CollisionScene fresh;
        phRigidBody* a = fresh.box({}, {0.5f, 0.5f, 0.5f});
        phRigidBody* b = fresh.box({}, {0.5f, 0.5f, 0.5f});
        place(fresh, b, pose);
        return fresh.manager().acceptPair(a->getShapes()[0], b->getShapes()[0]);
    };
    const Pose poses[] = {{0.7f, true},  {1.8f, true}, {0.7f, true},  {1.8f, true}, {1.8f, true},
                          {1.8f, false}, {1.8f, true}, {1.2f, false}, {0.7f, true}};
    // One scene at a time: each starts and ends the physics system.
    std::vector<bool> expected;
    for (const Pose& pose : poses) expected.push_back(freshAnswer(pose));
    CollisionScene scene;
    phRigidBody* a = scene.box({}, {0.5f, 0.5f, 0.5f});
    phRigidBody* b = scene.box({}, {0.5f, 0.5f, 0.5f});
    phShape* sa = a->getShapes()[0];
    phShape* sb = b->getShapes()[0];
    int accepted = 0, rejected = 0;
    for (size_t i = 0; i < std::size(poses); ++i) {
        const Pose& pose = poses[i];
        place(scene, b, pose);
        ASSERT_TRUE(boxesTouch(sa->getAabb(), sb->getAabb())) << pose.along;
        EXPECT_EQ(expected[i], scene.manager().acceptPair(sa, sb)) << pose.along << " turned " << pose.turn;
        EXPECT_EQ(expected[i], scene.manager().acceptPair(sb, sa)) << pose.along << " turned " << pose.turn;
        (expected[i] ? accepted : rejected) += 1;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

TEST(CollisionBroadphase, DisablingTwiceAndEnablingOnceEnables)
{
    CollisionScene scene;
    phShape* a = scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f)->getShapes()[0];
    phShape* b = scene.sphere({1.0f, 0.0f, 0.0f}, 1.0f)->getShapes()[0];
    phCollisionManager& m = scene.manager();
    m.disablePair(a, b);
    m.disablePair(b, a); // the other order is the same pair
    m.findCandidates();
    EXPECT_TRUE(m.getCandidates().empty());
    m.enablePair(a, b);
    m.findCandidates();
    EXPECT_EQ(1u, m.getCandidates().size());
}

// The pair hook is the last word.
TEST(CollisionBroadphase, PairHookFiltersLast)
{
    CollisionScene scene;
    scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    scene.sphere({1.0f, 0.0f, 0.0f}, 1.0f);
    int asked = 0;
    scene.manager().setPairHook([&](phShape*, phShape*) {
        ++asked;
        return false;
    });
    scene.manager().findCandidates();
    EXPECT_TRUE(scene.manager().getCandidates().empty());
    EXPECT_EQ(1, asked);
}

// ---------------------------------------------------------------------------
// Penetration

TEST(CollisionDetection, KeepToleratedStopsAtTheFirstNewPenetrationAndToleratesReportedOnes)
{
    CollisionScene scene;
    scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    scene.sphere({1.5f, 0.0f, 0.0f}, 1.0f);
    scene.sphere({10.0f, 0.0f, 0.0f}, 1.0f);
    scene.sphere({11.5f, 0.0f, 0.0f}, 1.0f);
    phCollisionManager& m = scene.manager();

    scene.detect(false);
    EXPECT_EQ(2u, m.getPairList().size());
    scene.detect(true);
    EXPECT_EQ(1u, m.getPairList().size()) << "the pass ends at the first penetration";

    // Reported pairs are tolerated: they no longer count, and stay tolerated
    // while they still penetrate.
    scene.detect(false);
    struct Recorder : phEventListener {
        void handleEvent(phEvent* e) override { types.push_back(e->type); }
        std::vector<int32_t> types;
    } recorder;
    m.reportPenetrations(&recorder);
    EXPECT_EQ((std::vector<int32_t>{PH_EVENT_PENETRATION, PH_EVENT_PENETRATION}), recorder.types);
    EXPECT_EQ(2u, m.getToleratedPenetrations().size());
    scene.detect(true);
    EXPECT_TRUE(m.getPairList().empty());
    EXPECT_EQ(2u, m.getToleratedPenetrations().size());

    // One pair separates: it is forgotten; the other stays tolerated.
    scene.place(scene.bodies[1], {3.0f, 0.0f, 0.0f});
    scene.detect(false);
    EXPECT_TRUE(m.getPairList().empty());
    EXPECT_EQ(1u, m.getToleratedPenetrations().size());
}

// A contact overlapping by more than the penetration threshold marks its
// pair; one within it, or apart, does not.
TEST(CollisionDetection, ContactOverlappingBeyondTheThresholdIsPenetrating)
{
    struct Case {
        float apart, threshold;
        bool penetrating;
    } const cases[] = {
        {2.03f, 0.0f, false}, {2.03f, 0.05f, false}, {1.97f, 0.0f, true}, {1.97f, 0.05f, false}, {1.9f, 0.05f, true},
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
        scene.sphere({c.apart, 0.0f, 0.0f}, 1.0f);
        scene.manager().setPenetrationThreshold(c.threshold);
        scene.detect();
        ASSERT_EQ(1u, scene.manager().getContactList().size()) << c.apart << " " << c.threshold;
        EXPECT_EQ(c.penetrating ? 1u : 0u, scene.manager().getPairList().size()) << c.apart << " " << c.threshold;
    }
}

// A provider answering for its shape's features replaces the body's values;
// its -1.0 keeps the body's value for that one quantity.
TEST(CollisionDetection, MaterialProviderOverridesTheBodyValues)
{
    struct Provider : phMaterialProvider {
        float getFriction(int32_t) const override { return 0.9f; }
        float getRestitution(int32_t) const override { return -1.0f; }
    } provider;

    CollisionScene scene;
    phRigidBody* a = scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    phRigidBody* b = scene.sphere({2.05f, 0.0f, 0.0f}, 1.0f);
    a->friction = 0.25f;
    a->restitution = 0.5f;
    b->friction = 0.75f;
    b->restitution = 0.125f;
    a->getShapes().front()->materialProvider = &provider;
    scene.detect();
    ASSERT_EQ(1u, scene.manager().getContactList().size());
    const phContactRecord& c = scene.manager().getContactList().front();
    const bool aFirst = c.first == a->getShapes().front();
    const phContactPoint& p = c.point;
    EXPECT_FLOAT_EQ(0.9f, aFirst ? p.frictionA : p.frictionB);
    EXPECT_FLOAT_EQ(0.5f, aFirst ? p.restitutionA : p.restitutionB);
    EXPECT_FLOAT_EQ(0.75f, aFirst ? p.frictionB : p.frictionA);
    EXPECT_FLOAT_EQ(0.125f, aFirst ? p.restitutionB : p.restitutionA);
}

// ---------------------------------------------------------------------------
// Removal

TEST(CollisionDetection, DestroyedShapeLeavesEveryList)
{
    CollisionScene scene;
    phRigidBody* a = scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    scene.sphere({2.05f, 0.0f, 0.0f}, 1.0f);
    phRigidBody* c = scene.sphere({4.1f, 0.0f, 0.0f}, 1.0f);
    scene.detect();
    ASSERT_EQ(2u, scene.manager().getContactList().size());
    ASSERT_EQ(3u, scene.manager().getActiveList().size());

    delete a;
    scene.bodies.erase(std::find(scene.bodies.begin(), scene.bodies.end(), a));
    EXPECT_EQ(1u, scene.manager().getContactList().size());
    EXPECT_EQ(2u, scene.manager().getActiveList().size());
#if VOST_VALIDATE
    EXPECT_TRUE(scene.manager().validate());
#endif
    scene.detect();
    ASSERT_EQ(1u, scene.manager().getContactList().size());
    EXPECT_EQ(c->getShapes()[0], scene.manager().getContactList()[0].first);
}

// ---------------------------------------------------------------------------
// Waking

// Three boxes resting on a floor with 0.05 gaps fall asleep top first;
// waking the bottom one wakes the stack.
TEST(CollisionWaking, WakingTheBottomOfASleepingStackWakesAllThree)
{
    struct Case {
        int frozen; // index of a frozen box, -1 for none
        std::vector<bool> awake;
    } const cases[] = {
        {-1, {true, true, true}}, {1, {true, false, false}}, // a frozen box is never woken, nor what only it touches
    };
    for (const Case& c : cases) {
        CollisionScene scene;
        phRigidBody* ground = scene.floor();
        phRigidBody* boxes[3];
        for (int i = 0; i < 3; ++i)
            boxes[i] = scene.box({0.0f, 0.55f + 1.05f * static_cast<float>(i), 0.0f}, {0.5f, 0.5f, 0.5f});
        scene.detect();
        ASSERT_GE(scene.manager().getContactList().size(), 3u);
        phCollisionManager& m = scene.manager();
        for (int i = 2; i >= 0; --i) {
            boxes[i]->setActive(false, false);
            m.collectSleepingContactPairs(boxes[i]);
        }
        if (c.frozen >= 0) boxes[c.frozen]->flags |= phEntity::FLAG_FROZEN;
        m.updateActivityLists();
        EXPECT_TRUE(m.getActiveList().empty());
        EXPECT_EQ(3u, m.getSleepingContactPairs().size());

        m.wakeBody(boxes[0]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.awake[static_cast<size_t>(i)], boxes[i]->isActive()) << i;
        EXPECT_FALSE(ground->isActive());
        size_t awake = static_cast<size_t>(std::count(c.awake.begin(), c.awake.end(), true));
        EXPECT_EQ(awake, m.getActiveList().size());
        // Every pair of touching collidables reached is a candidate again.
        std::set<uint64_t> expected{phOrderedPairKey(ground->getShapes()[0], boxes[0]->getShapes()[0]),
                                    phOrderedPairKey(boxes[0]->getShapes()[0], boxes[1]->getShapes()[0])};
        if (c.frozen < 0) expected.insert(phOrderedPairKey(boxes[1]->getShapes()[0], boxes[2]->getShapes()[0]));
        EXPECT_EQ(expected, candidateKeys(m));
    }
}

// A body going to sleep leaves one sleeping-contact pair per pair of
// collidables that touches a sleeping partner, however many records the
// pair has, and none for an awake partner or for other bodies' records;
// for a body of one collidable and one of two alike.
TEST(CollisionWaking, SleepingBodyLeavesEachSleepingPartnerPairOnce)
{
    for (const bool twoShapes : {false, true}) {
        CollisionScene scene;
        phRigidBody* sleeper = scene.newBody({});
        scene.addSphere(sleeper, 0.5f, 1.0f);
        if (twoShapes) scene.addSphere(sleeper, 0.5f, 1.0f, {3.0f, 0.0f, 0.0f});
        scene.place(sleeper, {});
        scene.facade->addBody(sleeper);
        phRigidBody* asleep = scene.sphere({0.0f, 1.0f, 0.0f}, 0.5f);
        phRigidBody* awake = scene.sphere({0.0f, -1.0f, 0.0f}, 0.5f);
        phRigidBody* third = scene.sphere({3.0f, 1.0f, 0.0f}, 0.5f);
        asleep->setActive(false, false);
        third->setActive(false, false);
        phShape* mine = sleeper->getShapes().back();
        phContactList& contacts = scene.manager().getContactList();
        auto record = [&](phShape* a, phShape* b) { contacts.push_back(phContactRecord(a, b, phContactPoint{})); };
        record(asleep->getShapes()[0], sleeper->getShapes()[0]);
        record(sleeper->getShapes()[0], asleep->getShapes()[0]); // the same pair again
        record(awake->getShapes()[0], sleeper->getShapes()[0]);
        record(third->getShapes()[0], mine);
        record(asleep->getShapes()[0], third->getShapes()[0]); // not the sleeper's
        sleeper->setActive(false, false);
        scene.manager().collectSleepingContactPairs(sleeper);
        std::set<uint64_t> keys;
        for (const phCollidablePair& p : scene.manager().getSleepingContactPairs())
            keys.insert(phOrderedPairKey(p.first, p.second));
        const std::set<uint64_t> expected{phOrderedPairKey(asleep->getShapes()[0], sleeper->getShapes()[0]),
                                          phOrderedPairKey(third->getShapes()[0], mine)};
        EXPECT_EQ(expected, keys) << (twoShapes ? "two collidables" : "one collidable");
        EXPECT_EQ(2u, scene.manager().getSleepingContactPairs().size());
    }
}

// A chain far longer than any call stack would take by recursion wakes
// whole; visited pairs are consumed, so a closed loop ends too.
TEST(CollisionWaking, LongChainAndLoopWakeWithoutRecursion)
{
    CollisionScene scene;
    const int n = 5000;
    std::vector<phRigidBody*> chain;
    for (int i = 0; i < n; ++i) chain.push_back(scene.sphere({1.05f * static_cast<float>(i), 0.0f, 0.0f}, 0.5f));
    phContactList& contacts = scene.manager().getContactList();
    for (int i = 0; i + 1 <= n; ++i) {
        const int j = (i + 1) % n; // the last touches the first: a loop
        contacts.push_back(phContactRecord(chain[static_cast<size_t>(i)]->getShapes()[0],
                                           chain[static_cast<size_t>(j)]->getShapes()[0], phContactPoint{}));
    }
    for (int i = n - 1; i >= 0; --i) {
        chain[static_cast<size_t>(i)]->setActive(false, false);
        scene.manager().collectSleepingContactPairs(chain[static_cast<size_t>(i)]);
    }
    scene.manager().updateActivityLists();
    ASSERT_TRUE(scene.manager().getActiveList().empty());
    scene.manager().wakeBody(chain[0]);
    EXPECT_TRUE(std::all_of(chain.begin(), chain.end(), [](const phRigidBody* b) { return b->isActive(); }));
    EXPECT_EQ(static_cast<size_t>(n), scene.manager().getActiveList().size());
    EXPECT_TRUE(scene.manager().getSleepingContactPairs().empty());
}

// A moving body that touches a sleeping one wakes it in the same pass.
TEST(CollisionWaking, ContactWithASleepingBodyWakesIt)
{
    CollisionScene scene;
    phRigidBody* sleeper = scene.newBody({2.05f, 0.0f, 0.0f});
    scene.addSphere(sleeper, 1.0f, 1.0f);
    sleeper->setActive(false, false);
    scene.place(sleeper, {2.05f, 0.0f, 0.0f});
    scene.facade->addBody(sleeper);
    scene.sphere({0.0f, 0.0f, 0.0f}, 1.0f);
    EXPECT_EQ(1u, scene.manager().getInactiveList().size());
    scene.detect();
    EXPECT_TRUE(sleeper->isActive());
    EXPECT_EQ(2u, scene.manager().getActiveList().size());
    EXPECT_TRUE(scene.manager().getInactiveList().empty());
}

// What a body going to sleep leaves behind is what a walk over every
// record of the contact list in order finds, through a run of bodies
// falling asleep and waking on real contacts, with the list changed
// between (records added, moved, swapped, a collidable removed, a new
// pass): the same pairs in the same order. Spheres resting on a floor in
// two layers, some bodies of two spheres spanning both.
TEST(CollisionWaking, SleepingPairsAreThoseOfAWalkOverTheWholeList)
{
    using Pairs = std::vector<std::pair<const phShape*, const phShape*>>;
    auto plainWalk = [](const phContactList& list, const phEntity* body) {
        Pairs out;
        for (const phContactRecord& r : list) {
            const phEntity* a = r.first ? r.first->getBody() : nullptr;
            const phEntity* b = r.second ? r.second->getBody() : nullptr;
            const phEntity* other = a == body ? b : b == body ? a : nullptr;
            if (a != body && b != body) continue;
            const bool taken = std::any_of(out.begin(), out.end(), [&](const auto& p) {
                return (p.first == r.first && p.second == r.second) || (p.first == r.second && p.second == r.first);
            });
            if (!taken && other && !other->isActive()) out.emplace_back(r.first, r.second);
        }
        return out;
    };

    CollisionScene scene;
    scene.floor();
    std::vector<phRigidBody*> bodies;
    const int side = 7;
    for (int i = 0; i < side; ++i)
        for (int k = 0; k < side; ++k) {
            const phVector4 at{1.02f * static_cast<float>(i), 0.5f, 1.02f * static_cast<float>(k)};
            if ((i + k) % 4 == 0) {
                phRigidBody* b = scene.newBody(at);
                scene.addSphere(b, 0.5f, 1.0f);
                scene.addSphere(b, 0.5f, 1.0f, {0.0f, 1.02f, 0.0f});
                scene.place(b, at);
                scene.facade->addBody(b);
                bodies.push_back(b);
            } else {
                bodies.push_back(scene.sphere(at, 0.5f));
                bodies.push_back(scene.sphere({at.x, 1.52f, at.z}, 0.5f));
            }
        }
    phCollisionManager& m = scene.manager();
    scene.detect();
    ASSERT_GT(std::as_const(m).getContactList().size(), 200u);

    std::mt19937 rng(7);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    size_t collected = 0, removed = 0;
    auto sendToSleep = [&](phEntity* body, int round) {
        if (!body || !body->isActive() || !body->isMovable()) return;
        body->setActive(false, false);
        const Pairs expected = plainWalk(std::as_const(m).getContactList(), body);
        const size_t before = m.getSleepingContactPairs().size();
        m.collectSleepingContactPairs(body);
        const phPairList& sleeping = m.getSleepingContactPairs();
        ASSERT_EQ(before + expected.size(), sleeping.size()) << "round " << round;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].first, sleeping[before + i].first) << "round " << round << " pair " << i;
            EXPECT_EQ(expected[i].second, sleeping[before + i].second) << "round " << round << " pair " << i;
        }
        collected += expected.size();
    };
    for (int round = 0; round < 600; ++round) {
        const unsigned what = rng() % 16;
        phRigidBody* body = bodies[pick(bodies.size())];
        if (what < 8) {
            sendToSleep(body, round);
        } else if (what < 11) {
            if (!body->isActive()) m.wakeBody(body);
        } else if (what < 14) {
            phContactList& list = m.getContactList();
            if (list.size() < 2) continue;
            const size_t i = pick(list.size()), j = pick(list.size());
            if (what == 11) { // the same pair again, the other way round
                phContactRecord r = list[i];
                std::swap(r.first, r.second);
                list.push_back(r);
            } else if (what == 12) { // the last record into a place
                list[i] = list.back();
                list.pop_back();
            } else { // two records trade places
                std::swap(list[i], list[j]);
            }
            // The bodies of the records moved go to sleep next, each partner
            // already asleep or not.
            const phContactRecord& r = std::as_const(m).getContactList()[std::min(i, list.size() - 1)];
            for (const phShape* s : {r.first, r.second}) sendToSleep(s->getBody(), round);
        } else if (what == 14 && removed < 3) {
            m.removeCollidable(body->getShapes().back());
            ++removed;
        } else {
            m.updateActivityLists();
            scene.detect();
        }
    }
    EXPECT_GT(collected, 100u);
}

} // namespace
