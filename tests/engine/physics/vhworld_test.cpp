// Physics worlds: the step's sub-steps and clock, bodies coming to rest on a
// ground mesh with their frames following, the frame copy's rotation and its
// keep flags, the group matrix, the library's start and quit with each world,
// and the memory hooks' tracking.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/list.h"
#include "engine/physics/vhmemory.h"
#include "physics/base/system.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/contacttracker.h"
#include "physics/dynamics/rigidbody.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using physicstest::PhysicsTest;

TEST(VhWorldStep, SubstepsFollowTheFrameTimeUpToTheClamp)
{
    struct Case {
        float dt;
        int32_t substeps;
    };
    for (const Case& c : {Case{0.0f, 0}, Case{-0.5f, 0}, Case{0.005f, 1}, Case{0.02f, 1}, Case{0.021f, 2},
                          Case{0.1f, 5}, Case{0.25f, 5}})
        EXPECT_EQ(VhWorld_SubstepCount(c.dt), c.substeps) << "dt " << c.dt;
}

TEST_F(PhysicsTest, ClockGrowsByTheClampedFrameTime)
{
    VhWorld_Step(world, 0.25f);
    EXPECT_FLOAT_EQ(world->time, 0.1f);
    VhWorld_Step(world, 0.02f);
    EXPECT_FLOAT_EQ(world->time, 0.12f);
    VhWorld_Step(world, 0.0f);
    EXPECT_FLOAT_EQ(world->time, 0.12f);
}

// Contacts hold bodies apart by less than the collision tolerance (0.1 m):
// a resting body's centre lies between half its height and that much above.
void ExpectRestingAbove(float y, float halfHeight)
{
    EXPECT_GE(y, halfHeight - 0.01f);
    EXPECT_LE(y, halfHeight + 0.1f + 0.01f);
}

// A 1 m crate of 10 kg dropped from 3 m onto a ground mesh whose top is at
// y 0 comes to rest on it, upright; its frame follows.
TEST_F(PhysicsTest, DroppedCrateComesToRestOnTheGroundWithItsFrame)
{
    ASSERT_NE(Ground("Ground", {0, -0.5f, 0}, {20, 1, 20}), nullptr);
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    VhBody* crate = VhBody_CreateMeshUnscaled("Crate", world, 10.0f, kVhMeshModeHull);
    ASSERT_NE(crate, nullptr);
    Frame* frame = Frame_Create(nullptr);
    crate->frame = frame;
    const GrV3d start{1.0f, 3.0f, -2.0f};
    VhWorld_AddBody(world, crate, &start, nullptr, nullptr);

    Run(3.0f);
    GrV3d p, up;
    VhBody_GetPosition(crate, &p);
    VhBody_GetOrientation(crate, nullptr, &up);
    ExpectRestingAbove(p.y, 0.5f);
    EXPECT_GT(up.y, 0.99f);
    EXPECT_EQ(VhBody_GetFlag2(crate), 0); // asleep
    GrV3d f;
    Frame_GetPosition(frame, &f);
    EXPECT_EQ(f.x, p.x);
    EXPECT_EQ(f.y, p.y);
    EXPECT_EQ(f.z, p.z);
}

// A crate dropped flat onto the triangle-mesh ground comes to rest on it
// whatever its body is made of: its hull, a hull per layer, or its own
// triangles (a mesh meeting a mesh).
TEST_F(PhysicsTest, DroppedCratesOfEveryMeshModeRestOnTheGround)
{
    ASSERT_NE(Ground("Ground", {0, -0.5f, 0}, {20, 1, 20}), nullptr);
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    struct Case {
        const char* what;
        int32_t mode;
        float x;
    };
    const Case cases[] = {
        {"hull", kVhMeshModeHull, -4.0f},
        {"hull per layer", kVhMeshModeHullPerLayer, 0.0f},
        {"triangles", kVhMeshModeTriangles, 4.0f},
    };
    VhBody* crates[3] = {};
    for (int i = 0; i < 3; ++i) {
        crates[i] = VhBody_CreateMeshUnscaled("Crate", world, 10.0f, cases[i].mode);
        ASSERT_NE(crates[i], nullptr) << cases[i].what;
        const GrV3d start{cases[i].x, 1.5f, 0.0f};
        VhWorld_AddBody(world, crates[i], &start, nullptr, nullptr);
    }
    Run(3.0f);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        GrV3d p;
        VhBody_GetPosition(crates[i], &p);
        ExpectRestingAbove(p.y, 0.5f);
    }
}

// A body made of its own triangles meets a ground of triangles, or a ground
// that is one box hull: laid flat just above it, tilted, or spinning as it
// falls, it comes to rest on the ground's top (y = 0) instead of sinking
// into it. On the way it never goes deeper than the step tolerates (half the
// collision tolerance of 0.1 m); at rest its lowest point lies within the
// collision tolerance above the top.
TEST_F(PhysicsTest, BodiesOfTrianglesRestOnTheGroundHoweverTheyFall)
{
    PutObject("Board", BoxObject({0, 0, 0}, {2.4f, 0.12f, 0.95f}));
    PutObject("Crate", BoxObject({0, 0, 0}, {1, 1, 1}));
    struct Case {
        const char* what;
        const char* object;
        float y;
        GrV3d up; // the body turned about z
        GrV3d spin;
    };
    const Case cases[] = {
        {"crate flat", "Crate", 1.5f, {0, 1, 0}, {0, 0, 0}},
        {"board flat 0.14 m above", "Board", 0.2f, {0, 1, 0}, {0, 0, 0}},
        {"board tilted", "Board", 0.8f, {0.199f, 0.980f, 0}, {0, 0, 0}},
        {"crate tilted on an edge", "Crate", 2.0f, {0.479f, 0.878f, 0}, {0, 0, 0}},
        {"crate spinning from 3 m", "Crate", 3.0f, {0, 1, 0}, {2, 3, 1}},
    };
    for (const int32_t groundMode : {kVhMeshModeTriangles, kVhMeshModeHull}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (groundMode == kVhMeshModeHull ? ", box ground" : ", mesh ground"));
            PutObject("Ground", BoxObject({0, -0.5f, 0}, {20, 1, 20}));
            VhBody* ground = VhBody_CreateMeshUnscaled("Ground", world, 0.0f, groundMode);
            ASSERT_NE(ground, nullptr);
            VhWorld_AddBody(world, ground, nullptr, nullptr, nullptr);
            VhBody* body = VhBody_CreateMeshUnscaled(c.object, world, 10.0f, kVhMeshModeTriangles);
            ASSERT_NE(body, nullptr);
            const GrV3d start{0, c.y, 0};
            const GrV3d forward{0, 0, 1};
            VhWorld_AddBody(world, body, &start, &forward, &c.up);
            VhBody_SetAngularVelocity(body, &c.spin);
            float lowest = 1e9f;
            for (int frame = 0; frame < 200; ++frame) {
                Run(0.02f);
                GrV3d low, high;
                VhBody_GetBounds(body, &low, &high);
                lowest = std::min(lowest, low.y);
            }
            GrV3d low, high;
            VhBody_GetBounds(body, &low, &high);
            EXPECT_GE(lowest, -0.05f) << "sank into the ground";
            EXPECT_GE(low.y, -0.01f);
            EXPECT_LE(low.y, 0.11f);
            EXPECT_LT(VhBody_GetSpeed(body), 0.05f) << "not at rest";
            VhBody_Destroy(world, body);
            VhBody_Destroy(world, ground);
        }
    }
}

// The frame takes the body's rotation in its own convention: a body looking
// along +x (turned +90 degrees about y) gives a frame whose at row is +x.
TEST_F(PhysicsTest, FrameTurnsAsTheBodyTurns)
{
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 1.0f);
    ASSERT_NE(ball, nullptr);
    Frame* frame = Frame_Create(nullptr);
    ball->frame = frame;
    struct Case {
        GrV3d forward, up;
    };
    const float s = std::sqrt(0.5f);
    for (const Case& c : {Case{{1, 0, 0}, {0, 1, 0}}, Case{{0, 0, -1}, {0, 1, 0}}, Case{{0, s, s}, {0, s, -s}},
                          Case{{0, 0, 1}, {0, 1, 0}}}) {
        const GrV3d position{2, 5, 1};
        VhWorld_AddBody(world, ball, &position, &c.forward, &c.up);
        VhWorld_Step(world, 0.0f);
        GrV3d at, up;
        Frame_GetAxes(frame, &at, &up);
        EXPECT_NEAR(at.x, c.forward.x, 1e-5f);
        EXPECT_NEAR(at.y, c.forward.y, 1e-5f);
        EXPECT_NEAR(at.z, c.forward.z, 1e-5f);
        EXPECT_NEAR(up.x, c.up.x, 1e-5f);
        EXPECT_NEAR(up.y, c.up.y, 1e-5f);
        EXPECT_NEAR(up.z, c.up.z, 1e-5f);
        GrV3d forward, bodyUp;
        VhBody_GetOrientation(ball, &forward, &bodyUp);
        EXPECT_NEAR(forward.x, c.forward.x, 1e-5f);
        EXPECT_NEAR(bodyUp.z, c.up.z, 1e-5f);
    }
}

TEST_F(PhysicsTest, FrameFlagsKeepRotationOrPosition)
{
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 1.0f);
    Frame* frame = Frame_Create(nullptr);
    ball->frame = frame;
    const GrV3d framePosition{7, 8, 9};
    const GrV3d position{1, 2, 3}, forward{1, 0, 0}, up{0, 1, 0};
    VhWorld_AddBody(world, ball, &position, &forward, &up);

    struct Case {
        uint32_t flags;
        bool rotated, moved;
    };
    for (const Case& c : {Case{kVhBodyKeepFramePosition, true, false}, Case{kVhBodyKeepFrameRotation, false, true},
                          Case{kVhBodyKeepFrameRotation | kVhBodyKeepFramePosition, false, false}}) {
        Matrix4 identity;
        Maths_Matrix4Identity(&identity);
        Frame_SetMatrix(frame, &identity);
        Frame_SetPosition(frame, &framePosition);
        ball->frameFlags = c.flags;
        VhWorld_Step(world, 0.0f);
        GrV3d at, p;
        Frame_GetAxes(frame, &at, nullptr);
        Frame_GetPosition(frame, &p);
        EXPECT_NEAR(at.x, c.rotated ? 1.0f : 0.0f, 1e-5f) << c.flags;
        EXPECT_EQ(p.x, c.moved ? 1.0f : 7.0f) << c.flags;
    }
}

// A frame of zero time still copies the poses, but the library is not
// stepped: a moving body stays where it is.
TEST_F(PhysicsTest, ZeroFrameTimeCopiesPosesWithoutStepping)
{
    Frame* frame;
    VhBody* ball = Ball({0, 10, 0}, 1.0f, &frame);
    const GrV3d velocity{3, 0, 0};
    VhBody_SetLinearVelocity(ball, &velocity);
    VhWorld_Step(world, 0.0f);
    GrV3d p, f;
    VhBody_GetPosition(ball, &p);
    Frame_GetPosition(frame, &f);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 10.0f);
    EXPECT_EQ(f.y, 10.0f);

    // One 0.1 s frame: the ball moves 0.3 along x and falls.
    VhWorld_Step(world, 0.1f);
    VhBody_GetPosition(ball, &p);
    Frame_GetPosition(frame, &f);
    EXPECT_NEAR(p.x, 0.3f, 1e-4f);
    EXPECT_LT(p.y, 10.0f);
    EXPECT_EQ(f.x, p.x);
    EXPECT_EQ(f.y, p.y);
}

TEST_F(PhysicsTest, OnlySynchronisedBodiesMoveTheirFrames)
{
    Frame* frame;
    VhBody* ball = Ball({4, 0, 0}, 1.0f, &frame);
    const GrV3d position{4, 0, 0};
    VhWorld_AddBody(world, ball, &position, nullptr, nullptr); // listed once
    EXPECT_EQ(List_GetCount(world->synchronised), 1u);
    VhWorld_SetBodySynchronised(world, ball, 0);
    EXPECT_EQ(VhWorld_IsBodySynchronised(world, ball), 0);
    VhWorld_Step(world, 0.0f);
    GrV3d f;
    Frame_GetPosition(frame, &f);
    EXPECT_EQ(f.x, 0.0f);
    VhWorld_SetBodySynchronised(world, ball, 1);
    VhWorld_Step(world, 0.0f);
    Frame_GetPosition(frame, &f);
    EXPECT_EQ(f.x, 4.0f);
}

// Bodies that did not move are not copied again, yet a frame moved by
// something else, or handed to another frame, follows the body again.
TEST_F(PhysicsTest, FrameOfAStillBodyIsPutBackWhenMovedElsewhere)
{
    Frame* frame;
    VhBody* ball = Ball({3, 4, 5}, 0.0f, &frame); // fixed: never moves
    Frame* other = Frame_Create(nullptr);
    const GrV3d elsewhere{-1, -1, -1};
    VhWorld_Step(world, 0.02f);
    GrV3d p;
    Frame_GetPosition(frame, &p);
    EXPECT_EQ(p.y, 4.0f);
    Frame_SetPosition(frame, &elsewhere);
    VhWorld_Step(world, 0.02f);
    Frame_GetPosition(frame, &p);
    EXPECT_EQ(p.y, 4.0f);
    ball->frame = other;
    VhWorld_Step(world, 0.02f);
    Frame_GetPosition(other, &p);
    EXPECT_EQ(p.z, 5.0f);
    // A new pose set on the body reaches the frame.
    const GrV3d moved{0, 9, 0};
    VhBody_SetPosition(ball, &moved);
    VhWorld_Step(world, 0.02f);
    Frame_GetPosition(other, &p);
    EXPECT_EQ(p.y, 9.0f);
}

// A body taken out of the world stays alive and still, and can come back.
TEST_F(PhysicsTest, RemovedBodyLeavesTheSimulationAndCanReturn)
{
    ASSERT_NE(Ground("Ground", {0, -0.5f, 0}, {20, 1, 20}), nullptr);
    VhBody* ball = Ball({0, 3, 0});
    const GrV3d position{0, 3, 0};
    VhWorld_RemoveBody(world, ball);
    EXPECT_EQ(VhWorld_IsBodySynchronised(world, ball), 0);
    Run(0.5f);
    GrV3d p;
    VhBody_GetPosition(ball, &p);
    EXPECT_EQ(p.y, 3.0f);
    VhWorld_AddBody(world, ball, &position, nullptr, nullptr);
    Run(2.0f);
    VhBody_GetPosition(ball, &p);
    ExpectRestingAbove(p.y, 0.5f);
}

TEST_F(PhysicsTest, GroupMatrixIsSymmetricAndKeepsToGroupsOneToThirtyTwo)
{
    auto rows = [&] {
        std::vector<uint32_t> r;
        for (int32_t g = 1; g <= 32; ++g) r.push_back(VhWorld_GetGroupRow(world, g));
        return r;
    };
    const std::vector<uint32_t> empty(32, 0);
    VhWorld_SetGroupPairBit(world, 2, 2);
    std::vector<uint32_t> expected = empty;
    expected[1] = 1u << 1;
    EXPECT_EQ(rows(), expected);
    VhWorld_ClearGroupPairBit(world, 2, 2);
    for (auto [a, b] : {std::pair{0, 5}, std::pair{33, 1}, std::pair{5, -1}}) {
        VhWorld_SetGroupPairBit(world, a, b);
        EXPECT_EQ(rows(), empty) << a << "," << b;
    }
    VhWorld_SetGroupPairBit(world, 1, 4);
    expected = empty;
    expected[0] = 1u << 3;
    expected[3] = 1u << 0;
    EXPECT_EQ(rows(), expected);
    VhWorld_ClearGroupPairBit(world, 4, 1);
    EXPECT_EQ(rows(), empty);
    VhWorld_SetGroupPairBit(world, 32, 1);
    EXPECT_EQ(VhWorld_GetGroupRow(world, 32), 1u);
    EXPECT_EQ(VhWorld_GetGroupRow(world, 1), 1u << 31);
}

// Two balls dropped one above the other: the upper one lands on the lower
// one, or falls through it while the pair is excluded.
TEST_F(PhysicsTest, ExcludedPairsPassThroughEachOther)
{
    ASSERT_NE(Ground("Ground", {0, -0.5f, 0}, {20, 1, 20}), nullptr);
    for (bool excluded : {false, true}) {
        VhBody* lower = Ball({0, 0.55f, 0});
        VhBody* upper = Ball({0, 2.0f, 0});
        if (excluded) {
            VhWorld_DisableCollisionPair(world, lower, upper);
        } else {
            VhWorld_DisableCollisionPair(world, upper, lower);
            VhWorld_EnableCollisionPair(world, lower, upper);
        }
        VhBody_SetSpinLimit(upper, 0); // keep the upper ball from rolling off
        VhBody_SetSpinLimit(upper, 2);
        Run(1.0f);
        GrV3d p;
        VhBody_GetPosition(upper, &p);
        if (excluded)
            ExpectRestingAbove(p.y, 0.5f);
        else
            EXPECT_GT(p.y, 1.4f);
        VhBody_Destroy(world, lower);
        VhBody_Destroy(world, upper);
    }
}

TEST_F(PhysicsTest, AttachedCollidablesAreTrackedUntilDetached)
{
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 1.0f);
    const phShape* shape = ball->body->getShapes()[0];
    VhWorld_SetTimeValue(4.0f);
    EXPECT_EQ(VhWorld_GetTimeValue(), 4.0f);
    VhWorld_AttachBodyCollidables(world, ball);
    const phContactTrackingListener::Record* r = world->tracker->getRecords(shape);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 2);
    EXPECT_EQ(r->other, nullptr);
    EXPECT_FLOAT_EQ(r->interval, 0.25f); // four reports a second
    VhWorld_DetachBodyCollidables(world, ball);
    EXPECT_EQ(world->tracker->getRecords(shape), nullptr);
    VhWorld_SetTimeValue(0.0f);
}

// Each world starts the library and each destroy quits it, so a new world
// after a destroy starts it again.
TEST_F(PhysicsTest, WorldsStartAndQuitTheLibrary)
{
    EXPECT_TRUE(phBaseSystem::isInitialized());
    EXPECT_EQ(VhWorld_Destroy(world), 0);
    world = nullptr;
    EXPECT_FALSE(phBaseSystem::isInitialized());
    world = VhWorld_Create(physicstest::kCapacities);
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(phBaseSystem::isInitialized());
    // The new world simulates.
    VhBody* ball = Ball({0, 5, 0});
    VhWorld_Step(world, 0.1f);
    GrV3d p;
    VhBody_GetPosition(ball, &p);
    EXPECT_LT(p.y, 5.0f);
}

TEST_F(PhysicsTest, GravityCanBeChanged)
{
    VhBody* ball = Ball({0, 0, 0});
    const GrV3d gravity{2, 0, 0};
    VhWorld_SetGravity(world, &gravity);
    // Each 0.1 s frame adds 0.2 m/s along x.
    VhWorld_Step(world, 0.1f);
    GrV3d before, after;
    VhBody_GetLinearVelocity(ball, &before);
    VhWorld_Step(world, 0.1f);
    VhBody_GetLinearVelocity(ball, &after);
    EXPECT_NEAR(after.x - before.x, 0.2f, 1e-4f);
    EXPECT_EQ(after.y, 0.0f);
}

TEST_F(PhysicsTest, TrackedBlocksComeAndGoWithTheWorld)
{
    VhWorld_Destroy(world);
    world = nullptr;
    VhMemory_SetTracking(1);
    const uint32_t before = VhMemory_GetTrackedCount();
    world = VhWorld_Create(physicstest::kCapacities);
    VhBody* ball = VhBody_CreateSphere(world, 0.5f, 1.0f);
    VhWorld_AddBody(world, ball, nullptr, nullptr, nullptr);
    EXPECT_GT(VhMemory_GetTrackedCount(), before);
    VhWorld_Destroy(world);
    world = nullptr;
    EXPECT_EQ(VhMemory_GetTrackedCount(), before);
    VhMemory_SetTracking(0);
}

} // namespace
