#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "physics/dynamics/collection.h"
#include "physics/dynamics/world.h"
#include "tests/physics/collide/scene_fixture.h"

// Whole steps of the engine's kind of subspace with the collision layer:
// bodies fall onto the ground, bounce, settle and go to sleep.

namespace {

class CollideStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        subspace->setCollisionFacade(scene.facade);
    }
    void TearDown() override
    {
        delete collection;
        delete subspace;
        delete world;
    }
    phRigidBody* simulate(phRigidBody* b)
    {
        collection->addBody(b);
        return b;
    }
    void frame()
    {
        clock += kDt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }
    static constexpr float kDt = 0.02f;

    CollisionScene scene;
    phWorld* world = nullptr;
    phPhantomSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    double clock = 0.0;
};

// A sphere and a box dropped on the ground plane bounce ever lower (the
// first rebound is a fraction of the impact speed near the product of the
// restitutions), come to rest on the ground within a centimetre and are
// put to sleep; the box lands flat and stays upright.
TEST_F(CollideStep, DroppedSphereAndBoxBounceRestAndSleep)
{
    phRigidBody* ground = scene.floor();
    ground->restitution = 0.6f;
    for (int type : {2, 3}) {
        subspace->setResolutionType(type);
        phRigidBody* ball = simulate(scene.sphere({static_cast<float>(type) * 10.0f, 2.0f, 0.0f}, 0.5f));
        phRigidBody* block =
            simulate(scene.box({static_cast<float>(type) * 10.0f + 3.0f, 2.0f, 0.0f}, {0.5f, 0.5f, 0.5f}));
        for (phRigidBody* b : {ball, block}) b->restitution = 0.5f;

        float impact[2] = {0.0f, 0.0f}, rebound[2] = {0.0f, 0.0f};
        int asleep = -1;
        for (int i = 0; i < 1000 && asleep < 0; ++i) {
            float before[2] = {ball->linearVelocity.y, block->linearVelocity.y};
            frame();
            phRigidBody* both[2] = {ball, block};
            for (int k = 0; k < 2; ++k)
                if (impact[k] == 0.0f && before[k] < -1.0f && both[k]->linearVelocity.y > 0.0f) {
                    impact[k] = -before[k];
                    rebound[k] = both[k]->linearVelocity.y + 9.81f * kDt;
                }
            if (!ball->isActive() && !block->isActive()) asleep = i;
        }
        for (int k = 0; k < 2; ++k) {
            ASSERT_GT(impact[k], 0.0f) << "type " << type << " body " << k << " never bounced";
            // 0.3 of the impact speed, plus at most the correction's push of 1 m/s.
            // A box landing flat touches at four corners resolved one after the
            // other, which gives back less than a single point does.
            EXPECT_GT(rebound[k], (k == 0 ? 0.25f : 0.1f) * impact[k]) << "type " << type << " body " << k;
            EXPECT_LT(rebound[k], 0.3f * impact[k] + 1.0f) << "type " << type << " body " << k;
        }
        ASSERT_GE(asleep, 0) << "type " << type << " never went to sleep";
        const float ballGap = ball->centreOfMass.y - 0.5f, boxGap = block->centreOfMass.y - 0.5f;
        EXPECT_NEAR(ballGap, 0.0f, 0.01f) << "type " << type;
        EXPECT_NEAR(boxGap, 0.0f, 0.01f) << "type " << type;
        EXPECT_GT(block->transform.transformDirection({0.0f, 1.0f, 0.0f}).y, 0.99f) << "type " << type;
        // Asleep, they stay where they are.
        const phVector4 ballAt = ball->centreOfMass, boxAt = block->centreOfMass;
        for (int i = 0; i < 50; ++i) frame();
        EXPECT_EQ(ball->centreOfMass.y, ballAt.y);
        EXPECT_EQ(block->centreOfMass.y, boxAt.y);
    }
}

// Three boxes stacked with small gaps fall onto each other, settle into a
// straight stack and go to sleep, each resting on the one below.
TEST_F(CollideStep, ThreeBoxStackSettlesAndSleeps)
{
    subspace->setResolutionType(2);
    scene.floor();
    std::vector<phRigidBody*> stack;
    for (int k = 0; k < 3; ++k)
        stack.push_back(simulate(scene.box({0.0f, 0.6f + 1.1f * static_cast<float>(k), 0.0f}, {0.5f, 0.5f, 0.5f})));
    int asleep = -1;
    for (int i = 0; i < 1500 && asleep < 0; ++i) {
        frame();
        if (std::none_of(stack.begin(), stack.end(), [](phRigidBody* b) { return b->isActive(); })) asleep = i;
    }
    ASSERT_GE(asleep, 0) << "the stack never went to sleep";
    float below = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const phRigidBody* b = stack[static_cast<size_t>(k)];
        const float gap = b->centreOfMass.y - 0.5f - below;
        EXPECT_NEAR(gap, 0.0f, 0.01f) << "box " << k;
        EXPECT_LT(std::fabs(b->centreOfMass.x), 0.05f) << "box " << k;
        EXPECT_LT(std::fabs(b->centreOfMass.z), 0.05f) << "box " << k;
        EXPECT_GT(b->transform.transformDirection({0.0f, 1.0f, 0.0f}).y, 0.99f) << "box " << k;
        below = b->centreOfMass.y + 0.5f;
    }
}

// A sphere rolling across a floor of two triangles that share a diagonal
// edge crosses the edge without being thrown up.
TEST_F(CollideStep, SphereRollsOverASharedEdgeWithoutABump)
{
    subspace->setResolutionType(2);
    phRigidBody* floor = scene.newBody({});
    const float s = 4.0f;
    scene.addMesh(floor, {{-s, 0.0f, -s}, {s, 0.0f, -s}, {s, 0.0f, s}, {-s, 0.0f, s}}, {0, 2, 1, 0, 3, 2}, 0.0f);
    scene.place(floor, {});
    scene.facade->addBody(floor);
    phRigidBody* ball = simulate(scene.sphere({-3.0f, 0.59f, -2.0f}, 0.5f));
    ball->linearVelocity = {2.0f, 0.0f, 1.0f}; // crosses the diagonal x = z near the middle
    float highest = 0.0f, fastestUp = 0.0f;
    bool crossed = false;
    for (int i = 0; i < 150; ++i) {
        frame();
        if (i < 25) continue; // settling onto the floor first
        highest = std::max(highest, ball->centreOfMass.y);
        fastestUp = std::max(fastestUp, ball->linearVelocity.y);
        crossed = crossed || ball->centreOfMass.x > ball->centreOfMass.z;
    }
    EXPECT_TRUE(crossed);
    EXPECT_LT(highest, 0.5f + 0.01f);
    EXPECT_LT(fastestUp, 0.5f);
}

// A world of the engine's kind of subspace (resolution type 2) without
// gravity, stepped by hand, and the ground as a fixed mesh of two triangles.
struct GroundWorld {
    CollisionScene scene;
    phWorld* world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
    phPhantomSubspace* subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
    phWorldCollection* collection = phNew<phWorldCollection>(MEMCLASS_BODY);

    GroundWorld()
    {
        world->addSubspace(subspace);
        subspace->setResolutionType(2);
        subspace->addCollection(collection, false);
        subspace->setCollisionFacade(scene.facade);
    }
    ~GroundWorld()
    {
        delete collection;
        delete subspace;
        delete world;
    }
    GroundWorld(const GroundWorld&) = delete;
    GroundWorld& operator=(const GroundWorld&) = delete;

    void meshGround()
    {
        phRigidBody* ground = scene.newBody({});
        const float s = 5.0f;
        scene.addMesh(ground, {{-s, 0.0f, -s}, {s, 0.0f, -s}, {s, 0.0f, s}, {-s, 0.0f, s}}, {0, 2, 1, 0, 3, 2}, 0.0f);
        scene.place(ground, {});
        scene.facade->addBody(ground);
    }
};

// A box that starts a step 0.03 above fixed ground and falls 0.12 during
// the step sinks 0.09 into it, deeper than half the tolerance, and is moved
// back to where it is clear of the ground: at step time t it stands
// 0.03 - 0.12 t above it, and a probe lets it overlap by 0.05 t, so every t
// below 3/7 is clear and the bisection (0.5, then 0.25) stops at the first
// such time, 0.25, touching the ground. The ground, a fixed body, takes no
// part in the scaling. It then comes to rest on the ground instead of
// sinking through.
TEST(CollideStepGround, BodyCloseToFixedGroundIsMovedBackInsteadOfSinking)
{
    struct Case {
        const char* name;
        bool meshGround;
    } const cases[] = {{"plane", false}, {"mesh", true}};
    for (const Case& c : cases) {
        GroundWorld gw;
        CollisionScene& scene = gw.scene;
        phWorld* world = gw.world;
        phPhantomSubspace* subspace = gw.subspace;
        phWorldCollection* collection = gw.collection;
        double clock = 0.0;
        auto frame = [&] {
            clock += 0.02;
            phWholeAndFraction t;
            t.set(clock);
            world->step(t, 1);
        };

        if (c.meshGround) {
            gw.meshGround();
        } else {
            scene.floor();
        }
        phRigidBody* block = scene.box({0.0f, 0.53f, 0.0f}, {0.5f, 0.5f, 0.5f});
        collection->addBody(block);
        block->linearVelocity = {0.0f, -6.0f, 0.0f}; // 0.12 in one step of 0.02
        frame();                                     // no gravity yet
        EXPECT_TRUE(scene.facade->getManager()->getPairList().empty()) << c.name;
        EXPECT_NEAR(0.25f, block->time, 1e-6f) << c.name;
        EXPECT_NEAR(0.53f - 0.25f * 0.12f, block->centreOfMass.y, 1e-4f) << c.name;

        const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
        subspace->setGravity(g);
        for (int i = 0; i < 100; ++i) frame();
        EXPECT_NEAR(block->centreOfMass.y, 0.5f, 0.001f) << c.name;
    }
}

// A box that stands deep in the ground through the whole step cannot be
// moved back to a clear time: every pass finds it where the one before
// left it, and the step ends with the pair still penetrating, the box back
// at the end of the step where it stood and awake; with a second box deep
// in the ground as well, each pair is left alike.
TEST(CollideStepGround, BoxDeepInTheGroundStaysPenetratingAtTheEndOfTheStep)
{
    for (const int boxes : {1, 2}) {
        GroundWorld gw;
        CollisionScene& scene = gw.scene;
        phWorld* world = gw.world;
        phWorldCollection* collection = gw.collection;
        gw.meshGround();
        std::vector<phRigidBody*> sunk;
        for (int i = 0; i < boxes; ++i) {
            sunk.push_back(scene.box({2.0f * static_cast<float>(i), 0.3f, 0.0f}, {0.5f, 0.5f, 0.5f}));
            collection->addBody(sunk.back());
        }
        phWholeAndFraction t;
        t.set(0.02);
        world->step(t, 1); // no gravity: the boxes stay put
        const std::string where = std::to_string(boxes) + " boxes";
        EXPECT_EQ(static_cast<size_t>(boxes), scene.facade->getManager()->getPairList().size()) << where;
        for (phRigidBody* b : sunk) {
            EXPECT_EQ(1.0f, b->time) << where;
            EXPECT_NEAR(0.3f, b->centreOfMass.y, 1e-6f) << where;
            EXPECT_TRUE(b->isActive()) << where;
        }
    }
}

} // namespace
