// How the demo kart handles on the built demo set's oval, headless at 1/60 s
// a frame, driven through its keys: meeting the walls of the first straight
// at a shallow angle it slides along them; blown up or rammed it stays
// inside the walls; its wheels turn less the faster it goes, and it turns
// briskly when slow and gently at speed without spinning out.
//
// The first straight runs along +z at x = -45: road 14 wide, its walls'
// road sides at x = -37.8 (inner) and x = -52.2 (outer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/shell/input.h"
#include "engine/interface/vi.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;
constexpr int kKeyUp = 200, kKeyLeft = 203;
constexpr float kInnerWall = -37.8f, kOuterWall = -52.2f; // road sides
constexpr float kStraightX = -45.0f;
constexpr float kMph = 2.2369363f; // miles per hour in a metre a second

class Handling : public gametest::GameRun {
protected:
    void TearDown() override
    {
        for (int key : {kKeyUp, kKeyLeft}) gametest::Key(key, false);
        GameMode_SetCurrent(GameMode_TimeTrial);
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
};

// The demo race with `karts` karts (the first the person's) as a single
// race, run to the moment the karts are let go; `body` gets the state, and
// the race is shut down after it. With a level file, the set's game data
// and that level.
void InDemoRace(int32_t karts, const std::function<void(AppState*)>& body, const char* level = nullptr)
{
    Game_Boot();
    Vi_Init();
    Game_Start(nullptr);
    GameMode_SetCurrent(GameMode_SingleRace);
    if (level != nullptr) {
        FrontEnd_SetLevelFile(level, 0);
        Game_LoadGameData();
    }
    Game_SetVehicleCount(karts);
    AppState* state = Game_SelectState(nullptr, 0.0f);
    ASSERT_NE(state, nullptr);
    Race_Init(state);
    ASSERT_EQ(Player_GetCount(), karts);
    for (int i = 0; i < 1200 && Race_GetState() != RaceState_Running; ++i) Race_Update(state, kStep);
    ASSERT_EQ(Race_GetState(), RaceState_Running);
    body(state);
    Race_Shutdown(state);
    Game_Shutdown(nullptr);
    Vi_Shutdown();
}

void Frame(AppState* state)
{
    Input_Update(kStep);
    Race_Update(state, kStep);
}

VhBody* Chassis(const TruckRecord* t) { return VhRaycastVehicle_GetChassisBody(t->vehicle); }

// Puts the kart at `at` (its chassis resting height), heading `heading`
// radians from +z toward +x, moving that way at `speed`.
void Launch(Object* kart, GrV3d at, float heading, float speed)
{
    const GrV3d forward{std::sin(heading), 0.0f, std::cos(heading)}, up{0.0f, 1.0f, 0.0f};
    Truck_PlaceAtStart(kart, &at, &forward, &up);
    VhBody* body = Chassis(Truck_Get(kart));
    // Put in place, a body stands still until something moves it.
    VhBody_SetActive(body, 1);
    const GrV3d v{forward.x * speed, 0.0f, forward.z * speed}, still{0.0f, 0.0f, 0.0f};
    VhBody_SetLinearVelocity(body, &v);
    VhBody_SetAngularVelocity(body, &still);
}

// The height of the kart's chassis body when it rests on its wheels on the
// road.
float RestingHeight(AppState* state, Object* kart)
{
    Launch(kart, {kStraightX, 1.0f, -50.0f}, 0.0f, 0.0f);
    for (int i = 0; i < 90; ++i) Frame(state);
    const TruckRecord* t = Truck_Get(kart);
    EXPECT_EQ(t->wheelsInContact, 4u) << "the kart settles on its wheels";
    GrV3d rest;
    VhBody_GetPosition(Chassis(t), &rest);
    return rest.y;
}

GrV3d Velocity(const TruckRecord* t)
{
    GrV3d v;
    VhBody_GetLinearVelocity(Chassis(t), &v);
    return v;
}

// The kart driven at 20 m/s, throttle held and wheels straight, into a wall
// of the first straight at each angle: from the first touch on it keeps at
// least the given share of the speed it had along the wall (a share of 0
// asks nothing of its speed), is never thrown back off the wall faster than
// 1.5 m/s, stays upright on the road and ends up running along the wall.
// Before the walls' seams were smoothed a shallow touch stopped the kart
// dead where its corner met the joint of two panels.
TEST_F(Handling, AKartMeetingAWallAtAShallowAngleSlidesAlongIt)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        InDemoRace(1, [](AppState* state) {
            Object* kart = Player_Get(0)->kart;
            const TruckRecord* t = Truck_Get(kart);
            const float rest = RestingHeight(state, kart);
            struct Case {
                float degrees;
                float side; // +1 the inner wall (toward +x), -1 the outer
                float kept; // least share of the speed along the wall
            } const cases[] = {
                {5.0f, 1.0f, 0.85f},  {10.0f, 1.0f, 0.85f}, {15.0f, 1.0f, 0.8f},  {20.0f, 1.0f, 0.8f},
                {30.0f, 1.0f, 0.6f},  {45.0f, 1.0f, 0.0f},  {5.0f, -1.0f, 0.85f}, {10.0f, -1.0f, 0.85f},
                {20.0f, -1.0f, 0.8f}, {30.0f, -1.0f, 0.6f},
            };
            constexpr float kSpeed = 20.0f;
            gametest::Key(kKeyUp, true);
            for (const Case& c : cases) {
                const float a = c.degrees * kDegree;
                // Its nearer front corner (1.2 wide, 2 long) 8 m short of
                // the wall along its way.
                const float wall = c.side > 0.0f ? kInnerWall : kOuterWall;
                const float reach = 0.6f * std::cos(a) + 1.0f * std::sin(a);
                const GrV3d at{wall - c.side * (reach + 8.0f * std::sin(a)), rest, -50.0f};
                Launch(kart, at, c.side * a, kSpeed);
                const float along = kSpeed * std::cos(a);
                float least = along, awayMost = 0.0f, lowestUp = 1.0f, farthest = 0.0f;
                bool touched = false;
                for (int f = 0; f < 150; ++f) {
                    Frame(state);
                    const GrV3d v = Velocity(t);
                    const float gap = c.side * (wall - t->position.x);
                    touched = touched || gap < reach + 0.25f; // its corner at the wall
                    if (touched) {
                        least = std::min(least, v.z);
                        awayMost = std::max(awayMost, -c.side * v.x);
                    }
                    lowestUp = std::min(lowestUp, t->up.y);
                    farthest = std::max(farthest, std::fabs(t->position.x - kStraightX));
                }
                const char* which = c.side > 0.0f ? "inner" : "outer";
                EXPECT_TRUE(touched) << c.degrees << " degrees, " << which << " wall";
                if (c.kept > 0.0f) {
                    EXPECT_GE(least, c.kept * along) << c.degrees << " degrees, " << which << " wall: kept "
                                                     << least / along << " of the speed along it";
                }
                EXPECT_LT(awayMost, 1.5f) << c.degrees << " degrees, " << which << " wall: thrown back";
                EXPECT_GT(lowestUp, 0.9f) << c.degrees << " degrees, " << which << " wall: tipped";
                EXPECT_LT(farthest, 7.2f) << c.degrees << " degrees, " << which << " wall: off the road";
                if (c.kept > 0.0f) {
                    EXPECT_LT(std::fabs(t->forward.x), std::sin(5.0f * kDegree))
                        << c.degrees << " degrees, " << which << " wall: not along it";
                }
            }
        });
    });
}

} // namespace

namespace {

// The kart blown up (its health gone at once, as a missile on a damaged
// kart does) on the whole game's first track (the demo oval, with damage
// and explosions on) while it runs at speed down the first straight at each
// distance from the inner wall, heading along the straight or 10 degrees
// toward the wall: it hops (its chassis less than a metre above where it
// rides, its underside below the walls' top), never leaves the road between
// the walls, and comes back whole on the route within three seconds. The
// explosion's fixed push of 10000 threw the 200 kg kart 50 m into the air
// and out over the walls.
TEST_F(Handling, AnExplodingKartHopsAndStaysBetweenTheWalls)
{
    UseSet("game");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        InDemoRace(
            1,
            [](AppState* state) {
                ASSERT_EQ(Game_GetUseExplosion(), 1);
                Object* kart = Player_Get(0)->kart;
                const TruckRecord* t = Truck_Get(kart);
                const float rest = RestingHeight(state, kart);
                struct Case {
                    float gap;     // from the kart's side to the inner wall
                    float degrees; // toward the wall
                    float speed;
                } const cases[] = {
                    {0.3f, 0.0f, 20.0f},  {1.0f, 0.0f, 25.0f}, {1.0f, 10.0f, 20.0f},
                    {3.0f, 10.0f, 25.0f}, {6.0f, 0.0f, 15.0f}, {6.0f, 10.0f, 25.0f},
                };
                gametest::Key(kKeyUp, true);
                for (const Case& c : cases) {
                    const GrV3d at{kInnerWall - c.gap - 0.6f, rest, -55.0f};
                    Launch(kart, at, c.degrees * kDegree, c.speed);
                    for (int f = 0; f < 6; ++f) Frame(state);
                    Truck_ApplyDamage(kart, nullptr, 2.0f * TRUCK_FULL_HEALTH);
                    Truck_CheckExplosion(kart);
                    ASSERT_EQ(Truck_IsExploded(kart), 1) << c.gap << " m from the wall";
                    float highest = 0.0f, farthest = 0.0f;
                    int back = -1;
                    for (int f = 0; f < 180 && back < 0; ++f) {
                        Frame(state);
                        if (!Truck_IsExploded(kart)) {
                            back = f; // put back on the route
                            break;
                        }
                        GrV3d p;
                        VhBody_GetPosition(Chassis(t), &p);
                        highest = std::max(highest, p.y - rest);
                        farthest = std::max(farthest, std::fabs(p.x - kStraightX));
                    }
                    const std::string what = std::to_string(c.gap) + " m from the wall, " + std::to_string(c.degrees) +
                                             " degrees, " + std::to_string(c.speed) + " m/s";
                    EXPECT_LT(highest, 1.0f) << what;
                    EXPECT_LT(farthest, 7.2f) << what << ": off the road";
                    EXPECT_GE(back, 0) << what << ": never came back";
                    EXPECT_FLOAT_EQ(t->health, TRUCK_FULL_HEALTH) << what;
                }
            },
            "Levels\\Track1\\Track1.cfg");
    });
}

// A kart standing 0.8 m from the inner wall (held with its brake, as on
// the grid) rammed side on at each speed and angle by the person's kart,
// throttle held: it is pushed against the wall, and neither is thrown up
// over the walls or off the road.
TEST_F(Handling, ARammedKartStaysOnTheRoad)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        InDemoRace(2, [](AppState* state) {
            Object* rammer = Player_Get(0)->kart;
            Object* struck = Player_Get(1)->kart;
            const float rest = RestingHeight(state, rammer);
            struct Case {
                float speed, degrees; // the rammer's, from square on
            } const cases[] = {{10.0f, 0.0f},   {20.0f, 0.0f},  {27.0f, 0.0f},  {27.0f, 30.0f},
                               {27.0f, -30.0f}, {27.0f, 60.0f}, {20.0f, -60.0f}};
            gametest::Key(kKeyUp, true);
            for (const Case& c : cases) {
                const GrV3d target{kInnerWall - 0.8f, rest, -40.0f};
                Launch(struck, target, 0.0f, 0.0f);
                Truck_Get(struck)->raceHold = 1;
                // From the outer side of the road, its nose 4 m short.
                const float a = (90.0f + c.degrees) * kDegree;
                const GrV3d from{target.x - 5.0f * std::sin(a), rest, target.z - 5.0f * std::cos(a)};
                Launch(rammer, from, a, c.speed);
                float highest = 0.0f, farthest = 0.0f;
                for (int f = 0; f < 120; ++f) {
                    Frame(state);
                    for (Object* kart : {struck, rammer}) {
                        GrV3d p;
                        VhBody_GetPosition(Chassis(Truck_Get(kart)), &p);
                        highest = std::max(highest, p.y - rest);
                        farthest = std::max(farthest, std::fabs(p.x - kStraightX));
                    }
                }
                EXPECT_LT(highest, 1.5f) << c.speed << " m/s at " << c.degrees << " degrees";
                EXPECT_LT(farthest, 7.2f) << c.speed << " m/s at " << c.degrees << " degrees: off the road";
            }
            Truck_Get(struck)->raceHold = 0;
        });
    });
}

// Full left held on the flat infield from each speed: once the steering
// has come round, the front wheels stand at the vehicle's whole angle up to
// its full-angle speed and at that angle times (full-angle speed / speed)^2
// above it; the kart turns fastest when slow, more gently the faster it
// goes, and never slides round (its heading stays within 15 degrees of its
// way).
TEST_F(Handling, SteeringIsFullWhenSlowAndGentleAtSpeed)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        InDemoRace(1, [](AppState* state) {
            Object* kart = Player_Get(0)->kart;
            const TruckRecord* t = Truck_Get(kart);
            const float rest = RestingHeight(state, kart);
            const float most = VhRaycastVehicle_GetMaxSteeringAngle(t->vehicle);
            const float full = VhRaycastVehicle_GetFullSteeringSpeed(t->vehicle);
            ASSERT_GT(most, 0.0f);
            ASSERT_GT(full, 0.0f);
            float lastTurn = 1e9f;
            for (float speed : {3.0f, 10.0f, 15.0f, 20.0f, 26.0f}) {
                Launch(kart, {0.0f, rest, -40.0f}, 0.0f, speed);
                gametest::Key(kKeyUp, true);
                // Up to speed and straight again after the launch.
                for (int f = 0; f < 20; ++f) Frame(state);
                gametest::Key(kKeyLeft, true);
                float slip = 0.0f, angle = 0.0f, expected = 0.0f, turn = 0.0f;
                for (int f = 0; f < 60; ++f) {
                    Frame(state);
                    const GrV3d v = Velocity(t);
                    const float ahead = v.x * t->forward.x + v.z * t->forward.z;
                    const float across = v.x * t->forward.z - v.z * t->forward.x;
                    if (std::hypot(v.x, v.z) > 1.0f) slip = std::max(slip, std::fabs(std::atan2(across, ahead)));
                    if (f == 59) {
                        angle = t->vehicle->sdk->vehicle->steering->steeringAngle;
                        expected = ahead > full ? most * (full / ahead) * (full / ahead) : most;
                        GrV3d w;
                        VhBody_GetAngularVelocity(Chassis(t), &w);
                        turn = std::fabs(w.y);
                    }
                }
                gametest::Key(kKeyLeft, false);
                EXPECT_GT(t->steer, 0.99f) << speed << " m/s";
                EXPECT_NEAR(angle, expected, 0.03f * most) << speed << " m/s (" << t->speed << " mph)";
                EXPECT_LT(slip, 15.0f * kDegree) << speed << " m/s: slid round";
                if (speed * kMph > 30.0f) {
                    EXPECT_LT(turn, lastTurn) << speed << " m/s turns no gentler";
                }
                lastTurn = turn;
                std::printf("%4.0f m/s: wheels %5.1f degrees, turning %4.2f rad/s, slip %4.1f degrees\n",
                            static_cast<double>(speed), static_cast<double>(angle / kDegree), static_cast<double>(turn),
                            static_cast<double>(slip / kDegree));
            }
            gametest::Key(kKeyUp, false);
        });
    });
}

} // namespace
