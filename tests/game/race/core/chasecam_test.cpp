// The chase camera over the physics layer: following the generated demo
// kart as it drives down the generated road, the first placement and the
// easing after it worked out from the camera's formulas, a wall put between
// kart and camera (the camera in front of it within the test interval, the
// faster re-test while blocked), the follow factor without the test, the
// frame-time cap, reset, the offset, spring, trackside and attached
// cameras, and the view selection.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/race/core/chasecam.h"
#include "game/common/gamedata.h"
#include "render/plugin/random.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using karttest::DemoKart;
using karttest::FakeSceneServices;
using physicstest::PhysicsTest;

constexpr float kFrame = 1.0f / 60.0f;
constexpr GrV3d kChaseOffset{0.0f, 4.5f, -8.0f};
constexpr GrV3d kChaseLook{0.0f, 4.0f, 2.8f};

GrV3d Add(GrV3d a, GrV3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d Sub(GrV3d a, GrV3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d Scale(GrV3d a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Length(GrV3d a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
GrV3d Unit(GrV3d a) { return Scale(a, 1.0f / Length(a)); }
GrV3d Lerp(GrV3d a, GrV3d b, GrV3d t)
{
    return {a.x + (b.x - a.x) * t.x, a.y + (b.y - a.y) * t.y, a.z + (b.z - a.z) * t.z};
}
// `p` moved along the line from `c` until it is `d` from `c`.
GrV3d AtDistance(GrV3d c, GrV3d p, float d) { return Add(c, Scale(Unit(Sub(p, c)), d)); }

void ExpectNear(GrV3d got, GrV3d want, float tolerance, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

GrV3d WorldPosition(Frame* f)
{
    GrV3d p;
    Frame_GetWorldPosition(f, &p);
    return p;
}
GrV3d WorldAt(Frame* f)
{
    GrV3d at, up;
    Frame_GetWorldAxes(f, &at, &up);
    return at;
}

// The kart's basis as the camera takes it: world rows, the up row (0, 1, 0)
// unless exactly level.
GrV3d KartPoint(Frame* kart, GrV3d offset)
{
    Matrix4 m;
    Frame_GetWorldMatrix(kart, &m);
    GrV3d up{m.m[1][0], m.m[1][1], m.m[1][2]};
    if (up.y < 1.0f) up = {0.0f, 1.0f, 0.0f};
    const GrV3d right{m.m[0][0], m.m[0][1], m.m[0][2]}, at{m.m[2][0], m.m[2][1], m.m[2][2]};
    return Add({m.m[3][0], m.m[3][1], m.m[3][2]},
               Add(Scale(right, offset.x), Add(Scale(up, offset.y), Scale(at, offset.z))));
}

class ChaseCamTest : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // The rendering library's generator, which the test timer and the
        // shake draw from.
        ASSERT_NE(GpRandomOpen(random_.data(), 0, GpRandomDataSize()), nullptr);
        VhPick_Init();
        Game_SetLocalPlayerCount(1);
        base = Frame_Create(nullptr); // world matrices are kept below a root
        kart = Frame_Create(base);
    }
    void TearDown() override
    {
        ChaseCam_Destroy(&camera);
        ChaseCam_FreeTracksidePoints();
        Frame_Destroy(&kart);
        Frame_Destroy(&base);
        PhysicsTest::TearDown();
        GpRandomClose(random_.data(), 0, GpRandomDataSize());
    }
    ChaseCam* MakeCamera(Frame* target)
    {
        ChaseCam* c = ChaseCam_Create(target);
        ChaseCam_SetPositionOffset(c, 0, &kChaseOffset);
        ChaseCam_SetLookOffset(c, 0, &kChaseLook);
        return c;
    }
    void MoveKart(GrV3d p) { Frame_SetPosition(kart, &p); }
    // The generator from its fixed seed again, as at an engine start.
    void ReseedRandom()
    {
        GpRandomClose(random_.data(), 0, GpRandomDataSize());
        ASSERT_NE(GpRandomOpen(random_.data(), 0, GpRandomDataSize()), nullptr);
    }
    // A wall across the road: 20 wide, 10 high, 0.5 thick, centred on
    // (0, 5, z), fixed and pickable.
    VhBody* Wall(float z)
    {
        VhBody* wall = Ground("Wall", {0.0f, 5.0f, z}, {20.0f, 10.0f, 0.5f});
        if (wall) VhPick_AddBody(wall);
        return wall;
    }

    Frame* base = nullptr;
    Frame* kart = nullptr;
    ChaseCam* camera = nullptr;

private:
    std::vector<uint8_t> random_ = std::vector<uint8_t>(static_cast<size_t>(GpRandomDataSize()));
};

// ---- Following ---------------------------------------------------------------------

TEST_F(ChaseCamTest, FirstUpdatePlacesExactlyThenEachAxisEasesByTheResponsivenessFactor)
{
    camera = MakeCamera(kart);
    const float maxDistance = 1.1f * Length(kChaseOffset);
    EXPECT_FLOAT_EQ(camera->settings[0].maxDistance, maxDistance);

    // Snap: at the desired point, looking at the look-at point.
    ChaseCam_Update(camera, kFrame);
    ExpectNear(WorldPosition(camera->frame), kChaseOffset, 1e-5f, "snap position");
    ExpectNear(WorldAt(camera->frame), Unit(Sub(kChaseLook, kChaseOffset)), 1e-4f, "snap look");
    // Created zeroed, the responsiveness grows toward 0.7 from the first update.
    float response = 0.7f * kFrame;
    EXPECT_FLOAT_EQ(camera->responsiveness, response);

    // The kart moves 0.2 forward and 0.1 up a frame: the stored target eases toward
    // the new look-at point (half as fast in y), the desired point is pulled
    // to the maximum distance from the look-at point and the camera eases
    // toward it with the grown responsiveness.
    GrV3d last = kChaseOffset, target = kChaseLook;
    GrV3d lastLook = Unit(Sub(kChaseLook, kChaseOffset));
    for (int frame = 1; frame <= 5; ++frame) {
        const GrV3d kartPos{0.0f, 0.1f * frame, 0.2f * frame};
        MoveKart(kartPos);
        const GrV3d lookAt = Add(kartPos, kChaseLook);
        const float ft = response * 8.0f * kFrame * 0.25f;
        target = Lerp(target, lookAt, {ft, ft * 0.5f, ft});
        const GrV3d desired = AtDistance(lookAt, Add(kartPos, kChaseOffset), maxDistance);
        response = response + (0.7f - response) * kFrame;
        const float f = response * 8.0f * kFrame * 0.25f;
        GrV3d want = Lerp(last, desired, {f, f, f});
        ChaseCam_Update(camera, kFrame);
        ExpectNear(WorldPosition(camera->frame), want, 1e-4f, "frame " + std::to_string(frame));
        ExpectNear(camera->lastTarget, target, 1e-4f, "target, frame " + std::to_string(frame));
        const GrV3d look = Lerp(lastLook, Unit(Sub(lookAt, want)), {response * 0.4f, response * 0.2f, response * 0.4f});
        ExpectNear(camera->lastLook, look, 1e-4f, "look, frame " + std::to_string(frame));
        last = want;
        lastLook = look;
    }
}

TEST_F(ChaseCamTest, FrameTimeAboveATenthMovesTheCameraAsATenthDoes)
{
    ChaseCam* slow = MakeCamera(kart);
    camera = MakeCamera(kart);
    ChaseCam_Update(slow, kFrame);
    ChaseCam_Update(camera, kFrame);
    for (int i = 1; i <= 4; ++i) {
        MoveKart({0.3f * i, 0.0f, 4.0f * i});
        ChaseCam_Update(slow, 0.1f);
        ChaseCam_Update(camera, 0.5f);
        ExpectNear(WorldPosition(camera->frame), WorldPosition(slow->frame), 0.0f, "step " + std::to_string(i));
        EXPECT_FLOAT_EQ(camera->responsiveness, slow->responsiveness);
    }
    // A negative time leaves the camera where it is.
    const GrV3d before = WorldPosition(camera->frame);
    ChaseCam_Update(camera, -1.0f);
    ExpectNear(WorldPosition(camera->frame), before, 1e-6f, "negative time");
    ChaseCam_Destroy(&slow);
}

TEST_F(ChaseCamTest, WithoutTheLineOfSightTestTheFollowRateOfSettingZeroSetsTheStep)
{
    struct Case {
        float followRate, dt;
        int32_t setting;
        float factor; // dt x 25 x min(rate, 1), never past the desired point
    };
    const Case cases[] = {
        {0.5f, kFrame, 0, kFrame * 25.0f * 0.5f},
        {10.0f, kFrame, 0, kFrame * 25.0f},
        {0.5f, kFrame, 1, kFrame * 25.0f * 0.5f}, // setting 0's rate whatever the setting
        {1.0f, 0.1f, 0, 1.0f},                    // 2.5 would overshoot: capped
    };
    for (const Case& c : cases) {
        ChaseCam* cam = MakeCamera(kart);
        ChaseCam_SetPositionOffset(cam, 1, &kChaseOffset);
        ChaseCam_SetLookOffset(cam, 1, &kChaseLook);
        for (int s = 0; s < CHASECAM_SETTINGS; ++s) ChaseCam_SetFlags(cam, s, 0, 0, 0);
        ChaseCam_SetFollowRate(cam, 0, c.followRate);
        ChaseCam_SetFollowRate(cam, 1, 0.01f);
        ChaseCam_SetSetting(cam, c.setting);
        MoveKart({0.0f, 0.0f, 0.0f});
        ChaseCam_Update(cam, kFrame);
        MoveKart({0.0f, 0.0f, 2.0f});
        ChaseCam_Update(cam, c.dt);
        const GrV3d want = Lerp(kChaseOffset, Add({0, 0, 2}, kChaseOffset), {c.factor, c.factor, c.factor});
        ExpectNear(WorldPosition(cam->frame), want, 1e-4f, "rate " + std::to_string(c.followRate));
        EXPECT_EQ(cam->responsiveness, 1.0f);
        ChaseCam_Destroy(&cam);
    }
}

TEST_F(ChaseCamTest, StaysWithinOneAndAHalfMaximumDistancesOfTheLookAtPoint)
{
    camera = MakeCamera(kart);
    ChaseCam_Update(camera, kFrame);
    MoveKart({0.0f, 0.0f, 100.0f}); // far more than the easing can follow
    ChaseCam_Update(camera, kFrame);
    const float limit = 1.5f * camera->settings[0].maxDistance;
    EXPECT_NEAR(Length(Sub(WorldPosition(camera->frame), Add({0, 0, 100}, kChaseLook))), limit, 1e-3f);
}

TEST_F(ChaseCamTest, ACameraBelowTheTargetLessTheMarginRisesFourTimesAsFast)
{
    // A low camera looking at a high point: the desired point lies below the
    // look-at height. The margin counts with one local player, not with two.
    const GrV3d offset{0.0f, 1.0f, -8.0f}, look{0.0f, 6.0f, 2.0f};
    for (int32_t players : {1, 2}) {
        Game_SetLocalPlayerCount(players);
        ChaseCam* cam = ChaseCam_Create(kart);
        ChaseCam_SetPositionOffset(cam, 0, &offset);
        ChaseCam_SetLookOffset(cam, 0, &look);
        ChaseCam_SetHeightMargin(cam, 0.5f);
        MoveKart({0.0f, 0.0f, 0.0f});
        ChaseCam_Update(cam, kFrame); // snap: at the offset
        const float maxDistance = 1.1f * Length(offset);
        const float response = 0.7f * kFrame + (0.7f - 0.7f * kFrame) * kFrame;
        const float f = response * 8.0f * kFrame * 0.25f;
        const GrV3d desired = AtDistance(look, offset, maxDistance);
        GrV3d want = Lerp(offset, desired, {f, f, f});
        const float floor = look.y - (players < 2 ? 0.5f : 0.0f);
        ASSERT_LT(want.y, floor);
        want.y += (floor - want.y) * 4.0f * f;
        ChaseCam_Update(cam, kFrame);
        ExpectNear(WorldPosition(cam->frame), want, 1e-4f, std::to_string(players) + " players");
        ChaseCam_Destroy(&cam);
    }
}

TEST_F(ChaseCamTest, ShakeMovesTheCameraNoMoreThanItsAmplitude)
{
    ChaseCam* still = MakeCamera(kart);
    camera = MakeCamera(kart);
    ChaseCam_SetShake(camera, 0, 4.0f);
    ChaseCam_Update(still, kFrame);
    ChaseCam_Update(camera, kFrame);
    // The snap places both exactly.
    ExpectNear(WorldPosition(camera->frame), WorldPosition(still->frame), 0.0f, "snap");
    // The kart moves 1.0; the stored target follows it part of the way, and
    // the amplitude is min(that step, 2.5) x 4: the camera is shaken by at
    // most amplitude x 0.03 (horizontal halved).
    MoveKart({0.0f, 0.0f, 1.0f});
    ChaseCam_Update(still, kFrame);
    ChaseCam_Update(camera, kFrame);
    const float moved = Length(Sub(camera->lastTarget, kChaseLook));
    const float amplitude = std::min(moved, 2.5f) * 4.0f;
    const GrV3d d = Sub(WorldPosition(camera->frame), WorldPosition(still->frame));
    EXPECT_GT(Length(d), 0.0f);
    EXPECT_LE(std::fabs(d.y), amplitude * 0.03f + 1e-5f);
    EXPECT_LE(std::hypot(d.x, d.z), amplitude * 0.03f * 0.5f + 1e-5f);
    ChaseCam_Destroy(&still);
}

// A camera's shake is the view's alone: the same drive with and without
// it leaves the game's generator, which the computer drivers and the
// effects draw from, at the same place, so that a shaking view (or a
// change of view) cannot change the race. The shake itself is repeated
// exactly by a new camera on the same drive.
TEST_F(ChaseCamTest, ShakeDrawsNothingFromTheGamesGeneratorAndRepeatsOnTheSameDrive)
{
    struct Run {
        uint32_t nextDraw;
        GrV3d position;
    };
    auto drive = [this](float shake) {
        ReseedRandom();
        MoveKart({0.0f, 0.0f, 0.0f});
        camera = MakeCamera(kart);
        ChaseCam_SetShake(camera, 0, shake);
        ChaseCam_Update(camera, kFrame);
        for (int i = 1; i <= 30; ++i) {
            MoveKart({0.0f, 0.0f, 0.5f * static_cast<float>(i)});
            ChaseCam_Update(camera, kFrame);
        }
        const Run run{GpRandomNext(), WorldPosition(camera->frame)};
        ChaseCam_Destroy(&camera);
        return run;
    };
    const Run still = drive(0.0f), shaken = drive(4.0f), again = drive(4.0f);
    EXPECT_EQ(shaken.nextDraw, still.nextDraw);
    EXPECT_GT(Length(Sub(shaken.position, still.position)), 1e-4f) << "the shaken camera moved off the still one";
    ExpectNear(again.position, shaken.position, 0.0f, "the same shake on the same drive");
}

// ---- Line of sight ---------------------------------------------------------------------

TEST_F(ChaseCamTest, AWallBetweenKartAndCameraBringsTheCameraInFrontOfItWithinTheTestInterval)
{
    camera = MakeCamera(kart);
    ChaseCam_Update(camera, kFrame); // snap, tested clear: next test in 0.25 s
    for (int i = 0; i < 60; ++i) ChaseCam_Update(camera, kFrame);
    ASSERT_EQ(camera->blocked, 0);

    // The wall's near face stands at z = -3.75, between the look-at point
    // and the camera.
    VhBody* wall = Wall(-4.0f);
    ASSERT_NE(wall, nullptr);
    const int testFrames = int(std::ceil(0.25f / kFrame)) + 1;
    for (int i = 0; i < testFrames; ++i) ChaseCam_Update(camera, kFrame);
    ASSERT_EQ(camera->blocked, 1);
    EXPECT_FLOAT_EQ(camera->losInterval, 0.01f);
    EXPECT_FLOAT_EQ(camera->responsiveness, 0.2f);

    const float maxDistance = camera->settings[0].maxDistance;
    const GrV3d lookAt = kChaseLook;
    const GrV3d desired = AtDistance(lookAt, kChaseOffset, maxDistance);
    const float t = (lookAt.z - -3.75f) / (lookAt.z - desired.z);
    const GrV3d hit = Add(lookAt, Scale(Sub(desired, lookAt), t));
    const GrV3d inFront = Add(hit, Scale(Unit(Sub(lookAt, hit)), 1.0f));
    ExpectNear(WorldPosition(camera->frame), inFront, 1e-3f, "in front of the wall");
    ExpectNear(camera->lastLookAt, Add(lookAt, {0.0f, 3.0f, 0.0f}), 1e-4f, "look-at raised");

    // Blocked, the view is tested again after 0.01 s: with the wall gone the
    // next frame finds it clear and the responsiveness starts back to 0.7.
    VhPick_RemoveBody(wall);
    ChaseCam_Update(camera, kFrame);
    EXPECT_EQ(camera->blocked, 0);
    EXPECT_FLOAT_EQ(camera->losInterval, 0.25f);
    EXPECT_FLOAT_EQ(camera->responsiveness, 0.2f + (0.7f - 0.2f) * kFrame);
}

// ---- A driven kart -----------------------------------------------------------------------

class ChaseKartTest : public ChaseCamTest {
protected:
    void SetUp() override
    {
        ChaseCamTest::SetUp();
        File_Init();
        Wad_Init();
        Config_Open();
        PutObject("KartChassis", DemoKart::ChassisObject());
        PutObject("KartWheel", DemoKart::WheelObject());
        PutObject("Road", karttest::StraightRoad());
        scenes.scenes["Karts\\Demo.lws"] = DemoKart::PointScene();
        scenes.models = {"KartBody.lwo", "KartTyre.lwo"}; // a kart that cannot be seen is not raced
        VhBody* road = VhBody_CreateMeshUnscaled("Road", world, 0.0f, kVhMeshModeTriangles);
        ASSERT_NE(road, nullptr);
        VhBody_SetFriction(road, 1.0f);
        VhWorld_AddBody(world, road, nullptr, nullptr, nullptr);
        VhPick_AddBody(road);
        std::string error;
        ASSERT_TRUE(DemoKart::Config().Compile("Configs\\Karts\\Demo.cfg", &error)) << error;
        parent = Frame_Create(nullptr);
        vehicle = VhRaycastVehicle_Create(world, "Configs\\Karts\\Demo.cfg", parent, 0, 0);
        ASSERT_NE(vehicle, nullptr);
        const GrV3d origin{0.0f, DemoKart::RestingHeight() + 0.03f - DemoKart::kComOffset.y, 0.0f};
        const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
        VhBody_SetPose(VhRaycastVehicle_GetChassisBody(vehicle), &origin, &up, &forward);
    }
    void TearDown() override
    {
        ChaseCamTest::TearDown(); // the world takes the vehicle with it, the frame pool its frames
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }
    // One race frame: driver input, physics, camera.
    void Step(float accelerator, int32_t hold)
    {
        VhRaycastVehicle_ApplyDriverInput(vehicle, 0.0f, accelerator, hold, 0);
        VhWorld_Step(world, kFrame);
        ChaseCam_Update(camera, kFrame);
    }

    FakeSceneServices scenes;
    ::Frame* parent = nullptr;
    VhRaycastVehicle* vehicle = nullptr;
};

TEST_F(ChaseKartTest, FollowsTheDemoKartDownTheRoadAndSettlesBehindItWhenItStops)
{
    ::Frame* kartFrame = VhRaycastVehicle_GetFrame(vehicle);
    camera = MakeCamera(kartFrame);
    // The kart sits nose up on its springs, which puts the desired point a
    // little below the look-at point: a margin keeps the camera's floor
    // (look-at height less the margin) under it.
    ChaseCam_SetHeightMargin(camera, 0.5f);
    for (int i = 0; i < 120; ++i) Step(0.0f, 0);
    const float limit = 1.5f * camera->settings[0].maxDistance;

    // Three seconds at full throttle: the kart gathers speed along +z; the
    // camera trails it, looks down the road and never strays past its limit.
    const float startZ = WorldPosition(kartFrame).z;
    for (int i = 0; i < 180; ++i) {
        Step(-1.0f, 0);
        const GrV3d cam = WorldPosition(camera->frame), kartPos = WorldPosition(kartFrame);
        ASSERT_LT(cam.z, kartPos.z) << "frame " << i;
        ASSERT_LE(Length(Sub(cam, camera->lastLookAt)), limit + 1e-3f) << "frame " << i;
        ASSERT_GT(WorldAt(camera->frame).z, 0.9f) << "frame " << i;
    }
    const float travelled = WorldPosition(kartFrame).z - startZ;
    EXPECT_GT(travelled, 0.5f * DemoKart::Acceleration() * 9.0f * 0.5f); // at least half the free run
    // Lagging behind a moving kart: farther than the desired distance.
    EXPECT_GT(Length(Sub(WorldPosition(camera->frame), KartPoint(kartFrame, kChaseLook))),
              camera->settings[0].maxDistance + 0.5f);

    // Held to a stop and left for 15 s: the camera comes to the desired point,
    // at the maximum distance from the look-at point.
    for (int i = 0; i < 900; ++i) Step(0.0f, 1);
    const GrV3d lookAt = KartPoint(kartFrame, kChaseLook);
    const GrV3d want = AtDistance(lookAt, KartPoint(kartFrame, kChaseOffset), camera->settings[0].maxDistance);
    ExpectNear(WorldPosition(camera->frame), want, 0.02f, "settled");
    EXPECT_NEAR(camera->responsiveness, 0.7f, 1e-3f);
}

// ---- Reset and the other camera types ------------------------------------------------

TEST_F(ChaseCamTest, ResetPlacesTheCameraOffsetFromTheLookAtPointAndSnapsNext)
{
    camera = MakeCamera(kart);
    MoveKart({5.0f, 1.0f, 7.0f});
    camera->type = ChaseCamType_FixedOffset;
    camera->blocked = 1;
    ChaseCam_SetSpring(camera, 1, nullptr);
    ChaseCam_Reset(camera);
    const GrV3d lookAt = Add({5, 1, 7}, kChaseLook);
    const GrV3d cam = Add(lookAt, kChaseOffset);
    ExpectNear(WorldPosition(camera->frame), cam, 1e-5f, "reset position");
    ExpectNear(WorldAt(camera->frame), Unit(Sub(lookAt, cam)), 1e-5f, "reset look");
    EXPECT_EQ(camera->snap, 1);
    EXPECT_EQ(camera->type, ChaseCamType_Chase);
    EXPECT_EQ(camera->blocked, 0);
    EXPECT_EQ(camera->spring.reset, 1);
    ExpectNear(camera->lastUp, {0, 1, 0}, 0.0f, "up");
}

TEST_F(ChaseCamTest, OffsetVariantLagsNoFartherThanItsLimit)
{
    camera = MakeCamera(kart);
    ChaseCam_SetFollowRate(camera, 0, 2.0f);
    ChaseCam_SetFollowOffset(camera, 0, 1, 3.0f);
    ChaseCam_Update(camera, kFrame); // snap
    ExpectNear(WorldPosition(camera->frame), kChaseOffset, 1e-5f, "snap");
    // A small move: eased by dt x follow rate.
    MoveKart({0, 0, 1});
    ChaseCam_Update(camera, 0.1f);
    ExpectNear(WorldPosition(camera->frame), Lerp(kChaseOffset, Add({0, 0, 1}, kChaseOffset), {0.2f, 0.2f, 0.2f}),
               1e-5f, "eased");
    // A long move: drawn to 3.0 from the desired point.
    MoveKart({0, 0, 50});
    ChaseCam_Update(camera, 0.1f);
    EXPECT_NEAR(Length(Sub(WorldPosition(camera->frame), Add({0, 0, 50}, kChaseOffset))), 3.0f, 1e-4f);
}

TEST_F(ChaseCamTest, SpringVariantStartsBesideTheKartAndKeepsItsDistanceBand)
{
    camera = MakeCamera(kart);
    ChaseCamSpring spring{};
    spring.minDistance = 4.0f;
    spring.maxDistance = 6.0f;
    spring.stiffness = 0.1f;
    spring.heightOffset = 2.0f;
    spring.heightRate = 0.05f;
    spring.lookDistanceFew = 3.0f;
    spring.lookDistanceMany = 1.0f;
    ChaseCam_SetSpring(camera, 1, &spring);
    ChaseCam_Reset(camera); // raises the spring's reset flag

    // Placed 5 along the kart's first row and 5 along its at row; then
    // (height 0, distance sqrt 50 > 6) drawn in by (d - 6) x 0.1 x dt x 30.
    ChaseCam_Update(camera, 0.1f);
    ExpectNear(WorldPosition(camera->frame), {5.0f, 0.0f, 5.0f}, 1e-5f, "placed");
    EXPECT_EQ(camera->spring.reset, 0);
    ChaseCam_Update(camera, 0.1f);
    const float d = std::sqrt(50.0f), k = 0.1f * 30.0f;
    const float pulled = d - (d - 6.0f) * 0.1f * k;
    GrV3d got = WorldPosition(camera->frame);
    EXPECT_NEAR(std::hypot(got.x, got.z), pulled, 1e-4f);
    EXPECT_NEAR(got.x, got.z, 1e-5f);
    EXPECT_NEAR(got.y, 2.0f * 0.05f * k, 1e-5f);
    // Looking at the point 3.0 beyond the kart, away from the camera.
    const GrV3d lookAt = Scale(Unit({-got.x, 0.0f, -got.z}), 3.0f);
    ExpectNear(WorldAt(camera->frame), Unit(Sub(lookAt, got)), 1e-4f, "look");
}

TEST_F(ChaseCamTest, TracksidePointsHoldAHundredAndTheCameraStepsToTheNextOnceItIsNoFarther)
{
    camera = MakeCamera(kart);
    // No points: type 2 falls back to the chase camera.
    ChaseCam_SetType(camera, ChaseCamType_Trackside);
    EXPECT_EQ(camera->type, ChaseCamType_Chase);

    for (int i = 0; i < CHASECAM_TRACKSIDE_POINTS; ++i) {
        const GrV3d p{10.0f, 3.0f, 20.0f * i};
        ASSERT_EQ(ChaseCam_AddTracksidePoint(&p), 1);
    }
    const GrV3d extra{0, 0, 0};
    EXPECT_EQ(ChaseCam_AddTracksidePoint(&extra), 0);
    EXPECT_EQ(ChaseCam_GetTracksidePointCount(), CHASECAM_TRACKSIDE_POINTS);

    MoveKart({0.0f, 0.0f, 61.0f});
    ChaseCam_SetType(camera, ChaseCamType_Trackside);
    EXPECT_EQ(camera->type, ChaseCamType_Trackside);
    EXPECT_EQ(camera->tracksidePoint, 3); // z = 60 is nearest
    // Lead point = kart + fixed offset (0, 0, 9): z = 70 is as close to 60 as
    // to 80, so the camera moves on to point 4.
    const GrV3d lead{0.0f, 0.0f, 9.0f};
    ChaseCam_SetFixedOffsets(camera, &lead, nullptr);
    ChaseCam_Update(camera, kFrame);
    EXPECT_EQ(camera->tracksidePoint, 4);
    ExpectNear(WorldPosition(camera->frame), {10.0f, 3.0f, 80.0f}, 1e-5f, "at point 4");
    ExpectNear(WorldAt(camera->frame), Unit(Sub({0, -2, 61}, {10, 3, 80})), 1e-5f, "looks at the kart, lowered 2");
    // Nearer to point 4 than to point 5: it stays.
    ChaseCam_Update(camera, kFrame);
    EXPECT_EQ(camera->tracksidePoint, 4);
    // After the last point comes the first.
    camera->tracksidePoint = CHASECAM_TRACKSIDE_POINTS - 1;
    MoveKart({10.0f, 3.0f, -9.0f});
    ChaseCam_Update(camera, kFrame);
    EXPECT_EQ(camera->tracksidePoint, 0);
}

TEST_F(ChaseCamTest, AttachedCameraCopiesTheFramesWorldPlacement)
{
    camera = MakeCamera(kart);
    ::Frame* seat = Frame_Create(kart);
    const GrV3d local{0.0f, 1.0f, 0.5f}, at{1.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    Frame_SetOrientation(seat, &at, &up);
    Frame_SetPosition(seat, &local);
    MoveKart({3.0f, 0.0f, 4.0f});
    ChaseCam_SetAttached(camera, seat);
    ChaseCam_SetType(camera, ChaseCamType_Attached);
    ChaseCam_Update(camera, kFrame);
    ExpectNear(WorldPosition(camera->frame), {3.0f, 1.0f, 4.5f}, 1e-5f, "position");
    ExpectNear(WorldAt(camera->frame), at, 1e-5f, "at");
    Frame_Destroy(&seat);
}

TEST(ChaseCamViews, NextWrapsAndOnlyAnEnabledViewBecomesActive)
{
    ChaseCamViews v{};
    v.count = 2;
    v.views[0][0] = 1;
    v.views[1][0] = 0;
    v.views[2][0] = 1;
    EXPECT_EQ(ChaseCam_NextView(&v), 1);
    ChaseCam_SelectView(&v, 1);
    EXPECT_EQ(v.current, 1);
    EXPECT_EQ(v.active, 0); // view 1 is not enabled
    EXPECT_EQ(ChaseCam_NextView(&v), 0);
    ChaseCam_SelectView(&v, 2);
    EXPECT_EQ(v.active, 2);
    ChaseCam_SelectView(&v, 3); // no such view
    EXPECT_EQ(v.current, 2);
    v.views[1][3] = 7;
    v.views[1][4] = 9;
    ChaseCam_ResetViews(&v);
    EXPECT_EQ(v.count + v.current + v.active, 0);
    EXPECT_EQ(v.views[1][3], 0);
    EXPECT_EQ(v.views[1][4], 9);
}

// The look point's height that puts a point on the kart a share of the
// half-angle below the middle of the view, worked out from the angles seen
// from the camera; a look point already low enough stays.
TEST(ChaseCamAim, TheLookPointDropsUntilTheKartStandsInTheView)
{
    const float half = std::atan(0.5f * std::tan(0.6f)); // two players' view
    const struct {
        GrV3d position, look;
        float share;
        bool lowered;
    } cases[] = {
        {{0, 9, -8}, {0, 4, 2.8f}, 0.5f, true},    // the doubled two-player camera
        {{0, 4.5f, -8}, {0, 4, 2.8f}, 0.5f, true}, // the one-player camera in a half-height view
        {{0, 4.5f, -8}, {0, 0, 2}, 0.5f, false},   // looking down already
        {{0, 9, -8}, {0, 4, 2.8f}, 0.0f, true},    // the kart in the middle
    };
    for (const auto& c : cases) {
        const float y = ChaseCam_LookHeightToSee(&c.position, &c.look, 0.5f, half, c.share);
        if (!c.lowered) {
            EXPECT_FLOAT_EQ(y, c.look.y);
            continue;
        }
        EXPECT_LT(y, c.look.y);
        const float lookDown = std::atan2(c.position.y - y, c.look.z - c.position.z);
        const float kartDown = std::atan2(c.position.y - 0.5f, -c.position.z);
        EXPECT_NEAR(kartDown - lookDown, c.share * half, 1e-4f) << "share " << c.share;
        EXPECT_LT(kartDown - lookDown, half) << "inside the view";
    }
}

} // namespace
