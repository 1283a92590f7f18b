// Karts in a running race, headless: a generated demo kart on a generated
// flat ground with a ring of waypoints. A closed-loop driver presses the
// arrow keys through the headless input (the kart's binding file maps them)
// and drives three laps; a kart that leaves the ground or sits stuck at a
// wall comes back on the route; impacts, damage and explosions; and the
// control rules as tables over a kart's record.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/shell/input.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/animtrigger.h"
#include "engine/graphics/liquid.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/frame.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"
#include "game/race/drivers/ai.h"
#include "game/race/core/chasecam.h"
#include "game/race/world/debris.h"
#include "game/race/hud/drawlog.h"
#include "game/race/weapons/effects.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/game/game_fixture.h"
#include "tests/game/race/race_data.h"
#include "tools/atfgen/atf_writer.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"
#include "tools/lwsgen/lws_writer.h"

namespace {

using racetest::Box;
using racetest::Compile;
using racetest::PutObject;

using karttest::DemoKart;

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kPi = 3.14159265f;
constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";
constexpr const char* kKart = "Configs\\Karts\\Demo.cfg";
constexpr float kRingRadius = 30.0f;
constexpr int kRingPoints = 8;

// DirectInput codes of the arrow keys.
constexpr int kKeyUp = 200, kKeyLeft = 203, kKeyRight = 205, kKeyX = 45;
constexpr int kKeyDelete = 211, kKeyEnd = 207;

constexpr const char* kHardKart = "Configs\\Karts\\Hard.cfg";
// A kart that floats on liquid (it names a wake) and one that breaks into
// debris (two of its three named pieces exist).
constexpr const char* kBoatKart = "Configs\\Karts\\Boat.cfg";
constexpr const char* kBreakingKart = "Configs\\Karts\\Breaking.cfg";
constexpr float kDamageCutoff = 3.0f, kDamageMultiplier = 2.0f;

// The race files of the test: the level, the demo kart (and one that takes
// damage), pad 1's bindings.
void WriteData(bool bindings = true)
{
    Compile(kLevel, "TrackConfig\n    numLaps = 3\n");
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(kKart, DemoKart::Config().Text(), "Data", &error)) << error;
    karttest::VehicleConfig hard = DemoKart::Config();
    hard.Set("General", "Name", std::string(127, 'h')); // the longest name
    hard.Set("Damage", "DamageNRVCutoff", std::to_string(kDamageCutoff));
    hard.Set("Damage", "DamageNRVMultiplier", std::to_string(kDamageMultiplier));
    ASSERT_TRUE(Cfb_CompileTo(kHardKart, hard.Text(), "Data", &error)) << error;
    karttest::VehicleConfig boat = DemoKart::Config();
    boat.Set("Wake", "Wake", "Wake.bmp");
    boat.Set("Wake", "WakeWidth", "1.5");
    ASSERT_TRUE(Cfb_CompileTo(kBoatKart, boat.Text(), "Data", &error)) << error;
    hard.Set("Debris", "Debris0", "Objects\\Bolt.cfg");
    hard.Set("Debris", "Debris1", "Objects\\Missing.cfg");
    hard.Set("Debris", "Debris3", "Objects\\Panel.cfg");
    ASSERT_TRUE(Cfb_CompileTo(kBreakingKart, hard.Text(), "Data", &error)) << error;
    for (const char* piece : {"Bolt", "Panel"})
        Compile(std::string("Objects\\") + piece + ".cfg", "Object\n"
                                                           "    Description\n"
                                                           "        PhysicalModel = Piece.lwo\n"
                                                           "        Mass = 1\n"
                                                           "        Vector3dVal0 = 2,3,2\n"
                                                           "        Constructor = Debris_Constructor\n"
                                                           "        Destructor = Debris_Destructor\n"
                                                           "        Update = Debris_Update\n"
                                                           "        Collision = Debris_Collision\n");
    PutObject("Piece", Box({0.0f, 0.0f, 0.0f}, {0.6f, 0.3f, 0.4f}));
    // Ground patches: rough ground with the default grip and drag, and void.
    for (const auto& [name, kind] : {std::pair<const char*, int>{"Mud", 1}, {"Void", 2}})
        Compile(std::string("Configs\\Levels\\") + name + ".cfg",
                std::string("Object\n"
                            "    Description\n"
                            "        PhysicalModel = Patch.lwo\n"
                            "        Concave = TRUE\n"
                            "        Constructor = Ground_Constructor\n"
                            "        Destructor = Ground_Destructor\n"
                            "        Update = Ground_Update\n"
                            "        Collision = Ground_Collision\n"
                            "        U32Val0 = ") +
                    std::to_string(kind) + "\n");
    // 10 wide and 80 long, 5 cm thick, on the first straight.
    PutObject("Patch", Box({0.0f, 0.025f, 40.0f}, {10.0f, 0.05f, 80.0f}));
    if (bindings)
        Compile("Configs\\Controller\\ControllerPC_1.cfg", "ViController\n"
                                                           "    Actions\n"
                                                           "        Accelerate = \"Keyboard,Up\"\n"
                                                           "        Reverse = \"Keyboard,Down\"\n"
                                                           "        TurnLeft = \"Keyboard,Left\"\n"
                                                           "        TurnRight = \"Keyboard,Right\"\n"
                                                           "        Handbrake = \"Keyboard,Space\"\n"
                                                           "        UseTurbo = \"Keyboard,X\"\n"
                                                           "        RearView = \"Keyboard,Delete\"\n"
                                                           "        ChangeView = \"Keyboard,End\"\n"
                                                           "        StuntTrigger1 = \"Keyboard,Q\"\n"
                                                           "        StuntTrigger2 = \"Keyboard,E\"\n"
                                                           "        StuntHigh = \"Keyboard,I\"\n"
                                                           "        StuntLow = \"Keyboard,K\"\n"
                                                           "        StuntLeft = \"Keyboard,J\"\n"
                                                           "        StuntRight = \"Keyboard,L\"\n");
    PutObject("KartChassis", DemoKart::ChassisObject());
    PutObject("KartWheel", DemoKart::WheelObject());
    // 200 x 200 flat ground, top at y = 0.
    PutObject("Ground", Box({0.0f, -0.5f, 0.0f}, {200.0f, 1.0f, 200.0f}));
    PutObject("Wall", Box({0.0f, 1.0f, 0.0f}, {20.0f, 2.0f, 1.0f}));
}

// A static body of a generated model, in the pick list.
VhBody* AddStatic(const char* name, const GrV3d& at)
{
    VhWorld* world = Race_GetPhysicsWorld();
    VhBody* body = VhBody_CreateMeshUnscaled(name, world, 0.0f, kVhMeshModeTriangles);
    if (body == nullptr) return nullptr;
    VhBody_SetFriction(body, 1.0f);
    VhWorld_AddBody(world, body, &at, nullptr, nullptr);
    VhPick_AddBody(body);
    return body;
}

// The waypoint ring (counter-clockwise seen from above) as the level's
// spawn points, and the kart's grid place just behind the first point.
void LayOutTrack(Frame* parent)
{
    for (int k = 1; k <= kRingPoints; ++k) {
        const float a = 2.0f * kPi * static_cast<float>(k - 1) / kRingPoints;
        Frame* f = Frame_Create(parent);
        const GrV3d pos{kRingRadius * std::cos(a), 0.0f, kRingRadius * std::sin(a)};
        const GrV3d drive{-std::sin(a), 0.0f, std::cos(a)}, back{-drive.x, 0.0f, -drive.z}, up{0, 1, 0};
        Frame_SetOrientation(f, &back, &up); // the route drives along -forward
        Frame_SetPosition(f, &pos);
        const std::string name = "__Waypoint" + std::to_string(k) + (k == 1 ? "_8" : "");
        Race_SpawnPointCallback(f, name.c_str());
    }
    Frame* grid = Frame_Create(parent);
    const GrV3d start{kRingRadius, 0.5f, -4.0f}, forward{0, 0, 1}, up{0, 1, 0};
    Frame_SetOrientation(grid, &forward, &up);
    Frame_SetPosition(grid, &start);
    Race_SpawnPointCallback(grid, "__TruckPosition1");
}

using gametest::Key;

class TruckRace : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet(nullptr);
    }
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        GameRun::TearDown();
    }

public:
    // A run with the game's physics world up around `body`, as the game
    // start leaves it for the race.
    static void InGame(std::function<void()> body)
    {
        GameRun::InGame([&body] {
            Game_StartPhysics();
            body();
            Game_StopPhysics();
        });
    }
};

// One human (and `computers` computer drivers) on the test track; without
// `route` the level has no waypoints.
AppState* StartRace(int32_t mode, karttest::FakeSceneServices& scenes, const char* kart = kKart, int computers = 0,
                    bool route = true, const std::vector<karttest::SceneItem>& extraPoints = {})
{
    scenes.scenes["Karts\\Demo.lws"] = DemoKart::PointScene();
    for (const karttest::SceneItem& item : extraPoints) scenes.scenes["Karts\\Demo.lws"].items.push_back(item);
    scenes.models = {"KartBody.lwo", "KartTyre.lwo"}; // a kart that cannot be seen is not raced
    Vi_Init();
    Game_ClearData();
    Game_LoadGameData(); // the defaults
    FrontEnd_ClearPlayerSetups();
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetLevelFile(kLevel, 0);
    FrontEnd_SetLevelFile("NONE", 1);
    for (int i = 0; i <= computers; ++i) {
        FrontEnd_SetPlayerAi(i > 0, i);
        FrontEnd_SetPlayerVehicle(kart, i);
    }
    GameMode_SetCurrent(mode);
    Game_SetMaxVehicles(PLAYER_MAX);
    Game_SetVehicleCount(1 + computers);
    Game_SetLocalPlayerCount(1);
    Game_SetLapCount(3);
    AppState* state = Race_CreateProcess();
    Race_Init(state);
    if (Player_GetCount() != 1 + computers) return state;
    AddStatic("Ground", {0.0f, 0.0f, 0.0f});
    if (route)
        LayOutTrack(Player_GetList()->root);
    else {
        Frame* grid = Frame_Create(Player_GetList()->root);
        const GrV3d start{kRingRadius, 0.5f, -4.0f}, forward{0, 0, 1}, up{0, 1, 0};
        Frame_SetOrientation(grid, &forward, &up);
        Frame_SetPosition(grid, &start);
        Race_SpawnPointCallback(grid, "__TruckPosition1");
    }
    Ai_BuildRoute();
    Player_Reset(nullptr, 0);
    return state;
}

// The race's weapon services as far as the kart tests need them: shots from
// `shot`, karts are the karts and take damage through their own rules, no
// effects, mines and missiles in the race's second pool.
void SetKartServices(int32_t (*shot)(Object* kart, WeaponShot* out))
{
    WeaponServices services{};
    services.getShot = shot;
    services.isKart = [](const Object* o) -> int32_t { return Truck_Get(o) != nullptr ? 1 : 0; };
    services.canBeDamaged = [](const Object*) -> int32_t { return 1; };
    services.texture = [](const char*) -> Sprite3d* { return nullptr; };
    services.objectPool = []() { return static_cast<ObjectList*>(Race_GetSecondObjects()); };
    Weapon_SetServices(&services);
}

// One race frame with the keys of this frame.
void Frame1(AppState* state)
{
    Input_Update(kFrame);
    Race_Update(state, kFrame);
}

// Frames until the race runs (the countdown).
void RunToStart(AppState* state)
{
    for (int i = 0; i < 600 && Race_GetState() != RaceState_Running; ++i) Frame1(state);
    ASSERT_EQ(Race_GetState(), RaceState_Running);
}

// One human kart on the test track, run to the start of the race; the race
// is shut down after `body`.
void InOneKartRace(const std::function<void(AppState*)>& body)
{
    TruckRace::InGame([&body] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        RunToStart(state);
        body(state);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

void PlaceKart(TruckRecord* t, GrV3d at)
{
    const GrV3d forward{0, 0, 1}, up{0, 1, 0};
    VhBody* body = VhRaycastVehicle_GetChassisBody(t->vehicle);
    VhBody_SetPose(body, &at, &up, &forward);
    VhBody_ZeroVelocity(body);
}

float FlatDistance(const GrV3d& a, const GrV3d& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Steers for the driver's route point: left or right by the side it lies
// on, throttle while slower than `cruise` miles per hour.
void Drive(const TruckRecord* t, float cruise, bool* left, bool* right, bool* up)
{
    GrV3d target = t->aiDriver && t->aiDriver->point ? t->aiDriver->point->position : t->position;
    // Aim a little inside the ring so the kart keeps turning.
    const GrV3d to{target.x - t->position.x, 0.0f, target.z - t->position.z};
    // Left of a kart facing f (y up, z forward, x right): (-f.z, 0, f.x).
    const float cross = t->forward.x * to.z - t->forward.z * to.x; // > 0: target to the left
    const float len = std::sqrt(to.x * to.x + to.z * to.z) + 1e-6f;
    *left = cross / len > 0.05f;
    *right = cross / len < -0.05f;
    *up = t->speed < cruise;
}

TEST_F(TruckRace, AClosedLoopDriverOnTheArrowKeysDoesThreeLapsAndFinishesFirst)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->vehicle, nullptr);
        ASSERT_NE(t->controller, nullptr);
        ASSERT_NE(t->actions[TruckAction_Accelerate], nullptr) << "the binding file maps the arrow keys";
        EXPECT_EQ(Ai_GetPointCount(), kRingPoints);

        bool held[3] = {};
        const int codes[3] = {kKeyLeft, kKeyRight, kKeyUp};
        std::vector<float> laps;
        int32_t counted = 0;
        int frames = 0;
        for (; frames < 60 * 200 && !Truck_IsFinished(kart); ++frames) {
            bool want[3];
            Drive(t, 18.0f, &want[0], &want[1], &want[2]);
            for (int k = 0; k < 3; ++k)
                if (want[k] != held[k]) {
                    Key(codes[k], want[k]);
                    held[k] = want[k];
                }
            Frame1(state);
            if (t->lastCountedLap != counted) {
                counted = t->lastCountedLap;
                laps.push_back(t->lastLapTime);
            }
        }
        for (int k = 0; k < 3; ++k)
            if (held[k]) Key(codes[k], false);
        ASSERT_TRUE(Truck_IsFinished(kart)) << "laps done " << t->lapsDone << " after " << frames << " frames";
        ASSERT_EQ(laps.size(), 3u);
        EXPECT_EQ(t->lapsDone, 3);
        EXPECT_FLOAT_EQ(t->bestLapTime, *std::min_element(laps.begin(), laps.end()));
        for (float lap : laps) EXPECT_GT(lap, 3.0f);
        EXPECT_EQ(t->kind, static_cast<uint32_t>(TruckKind_Finished));
        EXPECT_EQ(Player_GetRacePosition(Player_Get(0)), 0);
        EXPECT_EQ(FinishOrder_Get(0), 0);
        // A frame on, the race records its results.
        Frame1(state);
        EXPECT_GE(Race_GetData()->phase, RacePhase_Results);
        EXPECT_FLOAT_EQ(FrontEnd_GetPlayerBestTime(0), t->bestLapTime);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, OffTheEdgeTheKartComesBackTwoPointsBehindWithinHalfASecondAndTheFade)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        ASSERT_EQ(t->aiDriver->point, Ai_GetFirstPoint());
        // Over the void behind the first point (its driver point stays).
        PlaceKart(t, {kRingRadius, 5.0f, -150.0f});
        int frames = 0;
        do {
            Frame1(state);
            ++frames;
        } while (FlatDistance(t->position, {0.0f, 0.0f, 0.0f}) > kRingRadius + 10.0f && frames < 120);
        // 0.5 s without ground, then the fade climbs at 4 a second.
        const float seconds = static_cast<float>(frames) * kFrame;
        EXPECT_GT(seconds, 0.5f + 0.25f - 2.0f * kFrame);
        EXPECT_LE(seconds, 0.5f + 0.25f + 3.0f * kFrame);
        // Two points behind the first: point 7 of 8, at (0, 0, -30), within
        // the reset radius, 1.0 above the ground, facing along its axis.
        const AiRoutePoint* seven = Ai_PreviousPoint(Ai_PreviousPoint(Ai_GetFirstPoint()));
        EXPECT_LE(FlatDistance(t->position, seven->position), Game_GetVehicleResetRadius() * std::sqrt(2.0f) + 0.5f);
        EXPECT_NEAR(t->position.y, 1.0f, 0.2f);
        EXPECT_GT(t->forward.x * seven->axis.x + t->forward.z * seven->axis.z, 0.95f);
        EXPECT_FLOAT_EQ(t->resetFade, 1.0f); // and falls back from here
        for (int i = 0; i < 30; ++i) Frame1(state);
        EXPECT_NEAR(t->resetFade, 0.5f, 0.05f);
        // Against the route's direction the wrong-way time runs; along it, it
        // is cleared.
        for (const float vz : {-6.0f, 6.0f}) {
            PlaceKart(t, {kRingRadius, 0.4f, 8.0f});
            const GrV3d v{0.0f, 0.0f, vz};
            VhBody_SetLinearVelocity(VhRaycastVehicle_GetChassisBody(t->vehicle), &v);
            for (int i = 0; i < 10; ++i) Frame1(state);
            if (vz < 0.0f)
                EXPECT_GT(t->wrongWayTime, 5.0f * kFrame);
            else
                EXPECT_FLOAT_EQ(t->wrongWayTime, 0.0f);
        }
    });
}

// The pause menu stops the kart's clock over the void: two paused seconds
// leave the no-ground time, the fade and the kart where they were (counted
// on the game's frame time, the kart would have faded out and jumped back
// to the route); the first frame after the menu closes counts on.
TEST_F(TruckRace, APausedRaceHoldsTheNoGroundTimeOfAKartOverTheVoid)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        PlaceKart(t, {kRingRadius, 5.0f, -150.0f});
        for (int i = 0; i < 6; ++i) Frame1(state);
        const float noGround = t->noGroundTime;
        const GrV3d at = t->position;
        EXPECT_NEAR(noGround, 6.0f * kFrame, 1e-4f);

        PauseMenu_SetPage(PauseMenuPage_Main);
        ASSERT_EQ(PauseMenu_IsPaused(), 1);
        for (int i = 0; i < 120; ++i) Frame1(state);
        EXPECT_EQ(t->noGroundTime, noGround);
        EXPECT_EQ(t->resetFade, 0.0f);
        EXPECT_LT(FlatDistance(t->position, at), 0.01f) << "the kart jumped back while paused";

        PauseMenu_SetPage(PauseMenuPage_Closed);
        Frame1(state);
        EXPECT_NEAR(t->noGroundTime, noGround + kFrame, 1e-4f);
    });
}

TEST_F(TruckRace, StuckAtAWallTheKartComesBackAfterTheResetTime)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        ASSERT_NE(AddStatic("Wall", {kRingRadius, 0.0f, 6.0f}), nullptr);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        Key(kKeyUp, true);
        float longestStuck = 0.0f, stuckAtJump = -1.0f;
        GrV3d last = t->position;
        for (int i = 0; i < 60 * 8 && stuckAtJump < 0.0f; ++i) {
            const float stuck = t->stuckTime;
            Frame1(state);
            if (FlatDistance(t->position, last) > 5.0f) stuckAtJump = stuck;
            longestStuck = std::max(longestStuck, t->stuckTime);
            last = t->position;
        }
        Key(kKeyUp, false);
        // Held against the wall below 5 mph for the reset time (3.0 s), then
        // the fade (a quarter second) and the jump.
        EXPECT_GE(stuckAtJump, Game_GetVehicleResetTime());
        EXPECT_LE(stuckAtJump, Game_GetVehicleResetTime() + 0.25f + 3.0f * kFrame);
        EXPECT_LT(t->position.z, 0.0f) << "back on the route behind the wall";
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// Smoke tells of damage: a kart at full health (or at half) drives clean,
// one below half trails smoke from its exhaust.
TEST_F(TruckRace, AHealthyKartRunsCleanAndADamagedOneSmokes)
{
    WriteData();
    Compile("Configs\\EffectsData.cfg", "EffectsData\n"
                                        "    Sprites\n"
                                        "        VehicleSmokeFile = smoke.png\n"
                                        "        DamageSmokeEffectFile = smoke.png\n");
    InGame([] {
        // The smoke's image (the image writer needs the engine).
        WriteTestImage("smoke.png", 8, 8, [](int, int) { return 0xC0C0C0C0u; });
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        ASSERT_NE(Effects_GetTexture(kEffectDamageSmoke), nullptr);
        ASSERT_GT(VhRaycastVehicle_GetExhaustCount(t->vehicle), 0u) << "the demo kart has an exhaust";
        Key(kKeyUp, true);
        auto smokeOver = [state, t](float health, int frames) {
            Particle_DestroyAll();
            Truck_SetHealth(Player_Get(0)->kart, health);
            for (int i = 0; i < frames; ++i) {
                t->health = health; // no knocks in between
                Frame1(state);
            }
            return Particle_GetCount();
        };
        EXPECT_EQ(smokeOver(TRUCK_FULL_HEALTH, 60), 0u);
        EXPECT_EQ(smokeOver(kTruckSmokeHealth, 60), 0u);
        EXPECT_GT(smokeOver(40.0f, 20), 0u);
        Key(kKeyUp, false);
        Particle_DestroyAll();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// A kart with an engine point smokes from it once below half its health,
// with a second, longer-lived kind below a tenth: puffs that start at the
// engine point (behind the seat), beside those of the exhausts.
TEST_F(TruckRace, ADamagedKartSmokesFromItsEnginePoint)
{
    WriteData();
    Compile("Configs\\EffectsData.cfg", "EffectsData\n"
                                        "    Sprites\n"
                                        "        VehicleSmokeFile = smoke.png\n"
                                        "        DamageSmokeEffectFile = smoke.png\n");
    InGame([] {
        WriteTestImage("smoke.png", 8, 8, [](int, int) { return 0xC0C0C0C0u; });
        karttest::FakeSceneServices scenes;
        const GrV3d engine{0.0f, 0.5f, -0.85f};
        AppState* state = StartRace(GameMode_SingleRace, scenes, kKart, 0, false, {{"Engine", 0, engine}});
        ASSERT_EQ(Player_GetCount(), 1);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        ASSERT_EQ(VhRaycastVehicle_GetEngineCount(t->vehicle), 1u);
        struct Count {
            GrV3d at;
            uint32_t atEngine;
        } count{};
        Frame_TransformPointToWorld(t->frame, &count.at, VhRaycastVehicle_GetEnginePoint(t->vehicle, 0));
        struct Case {
            float health;
            uint32_t perFrame; // particles a frame at the engine point
        };
        static const Case cases[] = {{TRUCK_FULL_HEALTH, 0}, {kTruckSmokeHealth, 0}, {40.0f, 1}, {10.0f, 1}, {5.0f, 2}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.health);
            Particle_DestroyAll();
            t->health = c.health;
            Truck_EngineSmoke(Player_Get(0)->kart);
            count.atEngine = 0;
            List_ForEach(
                Particle_GetPool(),
                [](void* item, void* data) {
                    auto& count = *static_cast<Count*>(data);
                    GrV3d p{};
                    Particle_GetPosition(static_cast<Particle*>(item), &p);
                    const float dx = p.x - count.at.x, dy = p.y - count.at.y, dz = p.z - count.at.z;
                    if (dx * dx + dy * dy + dz * dz < 1e-6f) ++count.atEngine;
                    return 0;
                },
                &count);
            EXPECT_EQ(count.atEngine, c.perFrame);
        }
        Particle_DestroyAll();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// In a single race too, a turbo bar that is not ready fills at the
// vehicle's rate (per second) and is ready once full.
TEST_F(TruckRace, TheTurboBarFillsAtTheVehiclesRateUntilItIsReady)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        Player* p = Player_Get(0);
        TruckRecord* t = Truck_Get(p->kart);
        t->vehicle->turboBarFillupRate = 0.5f;
        p->boostMeter = 0.0f;
        p->flagWord &= ~PlayerBit_Boost;
        for (int i = 0; i < 60; ++i) Frame1(state);
        EXPECT_NEAR(p->boostMeter, 0.5f, 0.02f);
        EXPECT_EQ(p->flagWord & PlayerBit_Boost, 0);
        for (int i = 0; i < 75; ++i) Frame1(state);
        EXPECT_FLOAT_EQ(p->boostMeter, 1.0f);
        EXPECT_NE(p->flagWord & PlayerBit_Boost, 0);
    });
}

TEST_F(TruckRace, AWallHitAtSpeedDamagesTheKartThroughTheContactEvents)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kHardKart);
        ASSERT_EQ(Player_GetCount(), 1);
        // The wall is a level object: contacts name the object they touch.
        ObjectDef def{};
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Wall");
        std::snprintf(def.physicalModel, sizeof def.physicalModel, "Wall.lwo");
        def.convex = 0;
        Object* wall = Object_CreateFromDef(Player_GetObjectPool(), &def);
        ASSERT_NE(wall, nullptr);
        ASSERT_NE(wall->body, nullptr);
        const GrV3d at{kRingRadius, 0.0f, 14.0f};
        Frame_SetPosition(wall->frame, &at);
        Object_AddToWorld(wall, kObjectAddBody | kObjectAddPickable);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        Key(kKeyUp, true);
        float fastest = 0.0f;
        for (int i = 0; i < 60 * 4 && t->health == TRUCK_FULL_HEALTH; ++i) {
            Frame1(state);
            fastest = std::max(fastest, t->speed);
        }
        Key(kKeyUp, false);
        // The closing speed in metres per second, the kart's top speed in
        // miles per hour: one hit of multiplier x closing speed.
        EXPECT_LT(t->health, TRUCK_FULL_HEALTH - kDamageMultiplier * kDamageCutoff);
        EXPECT_GT(t->health, TRUCK_FULL_HEALTH - kDamageMultiplier * fastest * 0.44704f - 1.0f);
        EXPECT_GT(t->impactCooldown, 0.0f);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, WithoutWaypointsNoLapCountsAndTheKartRespawnsAtItsStart)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kKart, 0, false);
        ASSERT_EQ(Player_GetCount(), 1);
        EXPECT_EQ(Ai_GetRoute(), nullptr);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        Key(kKeyUp, true);
        for (int i = 0; i < 120; ++i) Frame1(state);
        Key(kKeyUp, false);
        EXPECT_GT(t->position.z, 0.0f); // it drove
        EXPECT_EQ(t->lapsDone, 0);
        EXPECT_EQ(t->nearestRoutePoint, nullptr);
        EXPECT_FALSE(Truck_IsFinished(Player_Get(0)->kart));
        PlaceKart(t, {kRingRadius, 5.0f, -150.0f});
        for (int i = 0; i < 60; ++i) Frame1(state);
        EXPECT_LE(FlatDistance(t->position, {kRingRadius, 0.0f, -4.0f}), Game_GetVehicleResetRadius() * 1.5f);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, ImpactsDamageOncePerHalfSecondAndExplodeOnce)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes, kHardKart);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        // The longest name still leaves room for every head name.
        for (const char* head : t->headNames) EXPECT_EQ(std::strlen(head), TRUCK_HEAD_NAME_SIZE - 1);
        EXPECT_STREQ(t->headNames[2] + 127 - 12, "_Head_LOW_00");
        ObjectDef def{};
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Post");
        Object* post = Object_CreateFromDef(Player_GetObjectPool(), &def);
        ASSERT_NE(post, nullptr);
        const GrV3d point{0, 0, 1}, side{0, 0, -1}, floor{0, 1, 0};
        struct Step {
            const char* what;
            float advance; // seconds of updates before the hit
            float speed;
            const GrV3d* normal;
            float health;
        };
        const float hit = 10.0f * kDamageMultiplier;
        const Step steps[] = {
            {"first hit", 0.0f, 10.0f, &side, 100.0f - hit},
            {"again at once", 0.0f, 10.0f, &side, 100.0f - hit},
            {"0.4 s on", 0.4f, 10.0f, &side, 100.0f - hit},
            {"0.5 s on", 0.1f + 1e-3f, 10.0f, &side, 100.0f - 2 * hit},
            {"below the cutoff", 1.0f, kDamageCutoff, &side, 100.0f - 2 * hit},
            {"a landing", 1.0f, 20.0f, &floor, 100.0f - 2 * hit},
        };
        for (const Step& s : steps) {
            for (float done = 0.0f; done < s.advance; done += 0.05f) Truck_Update(kart, 0.05f);
            Truck_Impact(kart, post, s.speed, &point, s.normal);
            EXPECT_FLOAT_EQ(t->health, s.health) << s.what;
        }
        // Below zero it explodes, once.
        for (int i = 0; i < 2; ++i) {
            Truck_Update(kart, 0.6f);
            Truck_Impact(kart, post, 40.0f, &point, &side);
            EXPECT_EQ(Truck_IsExploded(kart), 1);
            EXPECT_FLOAT_EQ(t->health, TRUCK_EXPLODED);
            EXPECT_EQ(t->explosions, 1);
            EXPECT_EQ(t->driverAnim, static_cast<uint32_t>(TruckAnim_Explode));
        }
        // The explosion plays out, the fade closes and the kart comes back
        // whole on the route.
        for (int i = 0; i < 90 && Truck_IsExploded(kart); ++i) Truck_Update(kart, kFrame);
        EXPECT_FLOAT_EQ(t->health, TRUCK_FULL_HEALTH);
        EXPECT_EQ(t->driverAnim, static_cast<uint32_t>(TruckAnim_None));
        EXPECT_EQ(t->objectFlag1, 1u);
        EXPECT_LT(FlatDistance(t->position, {0.0f, 0.0f, 0.0f}), kRingRadius + 10.0f);
        // With damage off a hit leaves it whole.
        Truck_Reset(kart);
        Compile("Configs\\GameData.cfg", "GameData\n    Misc\n        UseDamage = FALSE\n");
        Game_LoadGameData();
        ASSERT_EQ(Game_GetUseDamage(), 0);
        Truck_Impact(kart, post, 40.0f, &point, &side);
        EXPECT_FLOAT_EQ(t->health, TRUCK_FULL_HEALTH);
        Object_Destroy(post);
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, ControlsTurnActionsIntoSteeringThrottleAndHandbrake)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        // The demo kart: SteerAnalogSpeed 5, cutoff 6 mph, AccelerateSpeed 7,
        // BrakeSpeed 8.
        const float dt = kFrame, r = dt * 5.0f;
        struct Case {
            const char* what;
            float left, right, accelerate, reverse, handbrake;
            float speed, steer0, throttle0;
            float steer, throttle;
            uint32_t handbrakeOut;
        };
        const Case cases[] = {
            {"left above the cutoff", 1, 0, 0, 0, 0, 10.0f, 0.0f, 0.0f, r, 0.0f, 0},
            {"left standing still", 1, 0, 0, 0, 0, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0},
            {"left at half the cutoff", 1, 0, 0, 0, 0, 3.0f, 0.0f, 0.0f, r + (1 - r) * 0.5f, 0.0f, 0},
            {"right", 0, 1, 0, 0, 0, 10.0f, 0.0f, 0.0f, -r, 0.0f, 0},
            {"both: left wins", 1, 1, 0, 0, 0, 10.0f, 0.0f, 0.0f, r, 0.0f, 0},
            {"half left from full right", 0.5f, 0, 0, 0, 0, 10.0f, -1.0f, 0.0f, -1.0f + 1.5f * r, 0.0f, 0},
            {"released", 0, 0, 0, 0, 0, 10.0f, 0.7f, 0.0f, 0.0f, 0.0f, 0},
            {"accelerate from braking", 0, 0, 1, 0, 0, 10.0f, 0.0f, 0.3f, 0.0f, -7.0f * dt, 0},
            {"accelerate ramps", 0, 0, 1, 0, 0, 10.0f, 0.0f, -0.5f, 0.0f, -0.5f - 7.0f * dt, 0},
            {"reverse from driving", 0, 0, 0, 1, 0, 10.0f, 0.0f, -0.5f, 0.0f, 8.0f * dt, 0},
            {"reverse ramps", 0, 0, 0, 1, 0, 10.0f, 0.0f, 0.2f, 0.0f, 0.2f + 8.0f * dt, 0},
            {"handbrake beats the pedals", 0, 0, 1, 1, 1, 10.0f, 0.0f, -0.5f, 0.0f, 0.0f, 1},
            {"no pedal", 0, 0, 0, 0, 0, 10.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0},
            {"full throttle stays in range", 0, 0, 1, 0, 0, 10.0f, 0.0f, -1.0f, 0.0f, -1.0f, 0},
        };
        for (const Case& c : cases) {
            ViController_SetValue(t->actions[TruckAction_TurnLeft], c.left);
            ViController_SetValue(t->actions[TruckAction_TurnRight], c.right);
            ViController_SetValue(t->actions[TruckAction_Accelerate], c.accelerate);
            ViController_SetValue(t->actions[TruckAction_Reverse], c.reverse);
            ViController_SetValue(t->actions[TruckAction_Handbrake], c.handbrake);
            t->speed = c.speed;
            t->steer = c.steer0;
            t->throttle = c.throttle0;
            Truck_ReadInput(kart, dt);
            EXPECT_NEAR(t->steer, c.steer, 1e-5f) << c.what;
            EXPECT_NEAR(t->throttle, c.throttle, 1e-5f) << c.what;
            EXPECT_EQ(t->handbrake, c.handbrakeOut) << c.what;
        }
        // Driver animations by priority: a fall or an explosion holds until
        // it ends; a hit gives way to a fall.
        struct Anim {
            uint32_t playing, next, after;
        };
        const Anim anims[] = {
            {TruckAnim_FallSmall, TruckAnim_Hit, TruckAnim_FallSmall},
            {TruckAnim_Explode, TruckAnim_Hit, TruckAnim_Explode},
            {TruckAnim_Hit, TruckAnim_Pass, TruckAnim_Hit},
            {TruckAnim_Steer, TruckAnim_Hit, TruckAnim_Hit},
            {TruckAnim_Hit, TruckAnim_FallLarge, TruckAnim_FallLarge},
            {TruckAnim_Penalty, TruckAnim_Explode, TruckAnim_Explode},
            {TruckAnim_Explode, TruckAnim_Penalty, TruckAnim_Explode},
        };
        for (const Anim& a : anims) {
            t->driverAnim = TruckAnim_None;
            t->driverAnimPriority = 0;
            Truck_PlayDriverAnim(kart, a.playing);
            Truck_PlayDriverAnim(kart, a.next);
            EXPECT_EQ(t->driverAnim, a.after)
                << Truck_GetDriverAnimName(a.playing) << " then " << Truck_GetDriverAnimName(a.next);
        }
        // A fall runs out and the kart takes a hit again.
        t->driverAnim = TruckAnim_None;
        t->driverAnimPriority = 0;
        Truck_PlayDriverAnim(kart, TruckAnim_FallSmall);
        t->speed = 20.0f;
        for (int i = 0; i < 70; ++i) Truck_UpdateDriverAnim(kart, kFrame);
        Truck_PlayDriverAnim(kart, TruckAnim_Hit);
        EXPECT_EQ(t->driverAnim, static_cast<uint32_t>(TruckAnim_Hit));
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, StuntsStartOnlyInTheAirAndScoreTheirAwardWhenTheyEndBeforeTheLanding)
{
    WriteData();
    Compile("Configs\\GameData.cfg",
            "GameData\n    StuntAwards\n        Stunt1 = 1\n        Stunt2 = 2\n"
            "        Stunt3 = 4\n        Stunt4 = 8\n        Stunt5 = 16\n        Stunt6 = 32\n"
            "        Stunt7 = 64\n        Stunt8 = 128\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_Stunts, scenes);
        Game_LoadGameData();
        ASSERT_EQ(Game_GetStuntAward(7), 128);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        ASSERT_NE(t->vehicle, nullptr);
        const uint32_t none = TruckAnim_None;
        // The stunts in order: each trigger's high, low, left and right.
        const uint32_t s1u = TruckAnim_Stunt1U, s1d = s1u + 1, s1l = s1u + 2, s1r = s1u + 3;
        const uint32_t s2u = TruckAnim_Stunt2U, s2d = s2u + 1, s2l = s2u + 2, s2r = s2u + 3;
        ASSERT_STREQ(Truck_GetDriverAnimName(s2r), "STUNT2R");
        struct Case {
            const char* what;
            uint32_t wheels, raceHold, parked, onLiquid;
            float trigger1, trigger2, high, low, left, right;
            uint32_t anim;
        };
        const Case cases[] = {
            {"first trigger, high", 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, s1u},
            {"first trigger, right", 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, s1r},
            {"second trigger, low", 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, s2d},
            {"second trigger, left", 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, s2l},
            {"both triggers and directions: the first of each", 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, s1d},
            {"a trigger without a direction", 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, none},
            {"a direction without a trigger", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, none},
            {"one wheel on the ground", 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, none},
            {"held for the countdown", 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, none},
            {"parked on the grid", 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, none},
            {"floating on liquid", 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, none},
        };
        for (const Case& c : cases) {
            t->driverAnim = TruckAnim_None;
            t->driverAnimPriority = 0;
            t->wheelsInContact = c.wheels;
            t->raceHold = c.raceHold;
            t->parked = c.parked;
            t->onLiquid = c.onLiquid;
            t->speed = 20.0f;
            ViController_SetValue(t->actions[TruckAction_StuntTrigger1], c.trigger1);
            ViController_SetValue(t->actions[TruckAction_StuntTrigger2], c.trigger2);
            ViController_SetValue(t->actions[TruckAction_StuntHigh], c.high);
            ViController_SetValue(t->actions[TruckAction_StuntLow], c.low);
            ViController_SetValue(t->actions[TruckAction_StuntLeft], c.left);
            ViController_SetValue(t->actions[TruckAction_StuntRight], c.right);
            Truck_ReadInput(kart, kFrame);
            EXPECT_EQ(t->driverAnim, c.anim) << c.what;
        }
        t->raceHold = t->parked = t->onLiquid = 0;
        for (const uint32_t a : {TruckAction_StuntTrigger1, TruckAction_StuntTrigger2, TruckAction_StuntHigh,
                                 TruckAction_StuntLow, TruckAction_StuntLeft, TruckAction_StuntRight})
            ViController_SetValue(t->actions[a], 0.0f);
        // A stunt that runs its length in the air scores its own award; one
        // cut short by the landing scores nothing and becomes a fall, small
        // for the first trigger's stunts and large for the second's.
        struct Flight {
            uint32_t stunt;
            int airFrames;
            float scored;
            uint32_t after;
        };
        const Flight flights[] = {
            {s1u, 70, 1.0f, none},
            {s1l, 70, 4.0f, none},
            {s2r, 70, 128.0f, none},
            {s1d, 20, 0.0f, TruckAnim_FallSmall},
            {s2u, 20, 0.0f, TruckAnim_FallLarge},
        };
        for (const Flight& f : flights) {
            t->driverAnim = TruckAnim_None;
            t->driverAnimPriority = 0;
            t->speed = 20.0f;
            t->wheelsInContact = 0;
            Truck_PlayDriverAnim(kart, f.stunt);
            const float before = t->score;
            for (int i = 0; i < f.airFrames; ++i) Truck_UpdateDriverAnim(kart, kFrame);
            t->wheelsInContact = 4;
            Truck_UpdateDriverAnim(kart, kFrame);
            EXPECT_FLOAT_EQ(t->score - before, f.scored) << Truck_GetDriverAnimName(f.stunt);
            if (f.after != none)
                EXPECT_EQ(t->driverAnim, f.after) << Truck_GetDriverAnimName(f.stunt);
            else
                EXPECT_LT(t->driverAnimPriority, Truck_GetDriverAnimPriority(f.stunt))
                    << Truck_GetDriverAnimName(f.stunt);
        }
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, ComputerKartsAreRepairedToFiftyOnTheFirstPointAndInjectTheirActions)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes, kKart, 1);
        ASSERT_EQ(Player_GetCount(), 2);
        Object* kart = Player_Get(1)->kart;
        TruckRecord* t = Truck_Get(kart);
        EXPECT_EQ(t->kind, static_cast<uint32_t>(TruckKind_Computer));
        EXPECT_FLOAT_EQ(VhRaycastVehicle_GetMaxSteeringAngle(t->vehicle), 0.4f);
        // The eight injected actions, no others.
        EXPECT_NE(t->actions[TruckAction_MeleeAttack3], nullptr);
        EXPECT_EQ(t->actions[TruckAction_Horn], nullptr);
        struct Case {
            float health, after;
        };
        for (const Case c : {Case{30.0f, 50.0f}, Case{80.0f, 80.0f}, Case{49.9f, 50.0f}}) {
            t->aiDriver->point = Ai_GetLastPoint();
            t->nearestRoutePoint = Ai_GetFirstPoint();
            t->health = c.health;
            EXPECT_EQ(Ai_Advance(t->aiDriver, 1, 0.1f), 1);
            EXPECT_EQ(t->aiDriver->point, Ai_GetFirstPoint());
            EXPECT_FLOAT_EQ(t->health, c.after) << c.health;
        }
        // Stuck: in BattleMode the driver backs off for 2 s after 3 s; in a
        // race the kart respawns once the 3 s have passed and the fade closed.
        Game_SetFrameTime(0.1f);
        t->speed = 0.0f;
        t->up = {0.0f, 1.0f, 0.0f};
        GameMode_SetCurrent(GameMode_BattleMode);
        t->aiDriver->stuckTime = 0.0f;
        for (int i = 0; i < 31; ++i) Ai_CheckStuck(t->aiDriver, 0.1f);
        EXPECT_FLOAT_EQ(t->aiDriver->reverseTime, 2.0f);
        EXPECT_LT(t->aiDriver->stuckTime, 0.1f + 1e-4f);
        GameMode_SetCurrent(GameMode_SingleRace);
        const GrV3d before = t->position;
        t->resetFade = 0.0f;
        // One check a frame; the frame's end closes with the serial.
        auto frame = [&] {
            Ai_CheckStuck(t->aiDriver, 0.1f);
            ++t->stepSerial;
        };
        for (int i = 0; i < 31; ++i) frame();
        EXPECT_GT(t->aiDriver->stuckTime, 3.0f);
        for (int i = 0; i < 3; ++i) frame(); // the fade: 4 a second, then the jump
        EXPECT_LE(t->aiDriver->stuckTime, 0.1f + 1e-4f);
        EXPECT_GT(FlatDistance(t->position, before), 1.0f);

        // Engine voices: the start delay, 1.25 s of ignition, then idle.
        t->engineState = 0;
        t->engineDelay = 0.5f;
        Truck_UpdateSounds(kart, 0.6f);
        EXPECT_EQ(t->engineState, 1u);
        Truck_UpdateSounds(kart, 1.0f);
        EXPECT_EQ(t->engineState, 1u);
        Truck_UpdateSounds(kart, 0.3f);
        EXPECT_EQ(t->engineState, 2u);
        t->speed = 0.0f;
        Truck_UpdateSounds(kart, 0.05f);
        EXPECT_FLOAT_EQ(t->voiceTarget[0], 1.0f);
        EXPECT_FLOAT_EQ(t->voiceVolume[0], 0.5f); // a lerp of min(dt x 10, 1)

        // The human kart is never repaired this way.
        TruckRecord* human = Truck_Get(Player_Get(0)->kart);
        human->aiDriver->point = Ai_GetLastPoint();
        human->nearestRoutePoint = Ai_GetFirstPoint();
        human->health = 30.0f;
        Ai_Advance(human->aiDriver, 1, 0.1f);
        EXPECT_FLOAT_EQ(human->health, 30.0f);
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, BadVehiclesAndPadsLeaveTheRacerOutOrWithoutBindings)
{
    WriteData(false);
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        // No binding file: the kart has a controller but no actions.
        const TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        ASSERT_NE(t->controller, nullptr);
        EXPECT_EQ(t->actions[TruckAction_Accelerate], nullptr);
        // A configuration that does not build leaves the racer out.
        EXPECT_EQ(Player_Create("Configs\\Karts\\Missing.cfg", 0, 1, PlayerFlag_Computer), nullptr);
        EXPECT_EQ(Player_GetCount(), 1);
        // A pad index outside 0..3 gets no bindings.
        Object* odd = Truck_CreateType(nullptr, kKart, nullptr, Player_GetObjectPool(), Race_GetPhysicsWorld(),
                                       Player_GetList()->root, 0, 7);
        ASSERT_NE(odd, nullptr);
        EXPECT_EQ(Truck_Get(odd)->actions[TruckAction_TurnLeft], nullptr);
        Object_Destroy(odd);
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

Object* AddPatch(const char* name);

// The views: End steps the person's camera through its three settings (all
// three with one person at the machine) and back to the first; Delete held
// turns it round to look back at the kart from ahead, and its release
// brings the chase back behind.
TEST_F(TruckRace, ChangeViewStepsTheSettingsAndRearViewLooksBack)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        Player* p = Player_Get(0);
        ASSERT_NE(p->camera, nullptr);
        const TruckRecord* t = Truck_Get(p->kart);
        auto press = [state](int key) {
            Key(key, true);
            Frame1(state);
            Key(key, false);
            Frame1(state);
        };
        for (int32_t want : {1, 2, 0}) {
            press(kKeyEnd);
            EXPECT_EQ(t->viewIndex, uint32_t(want));
            EXPECT_EQ(p->camera->setting, want);
        }
        // Which side of the kart the camera stands on, along its heading.
        auto ahead = [p, t] {
            GrV3d at;
            Frame_GetWorldPosition(ChaseCam_GetFrame(p->camera), &at);
            return (at.x - t->position.x) * t->forward.x + (at.z - t->position.z) * t->forward.z;
        };
        for (int i = 0; i < 10; ++i) Frame1(state);
        EXPECT_LT(ahead(), 0.0f) << "the chase behind the kart";
        Key(kKeyDelete, true);
        for (int i = 0; i < 3; ++i) Frame1(state);
        EXPECT_EQ(p->camera->type, ChaseCamType_FixedOffset);
        EXPECT_GT(ahead(), 5.0f) << "looking back from ahead of the kart";
        Key(kKeyDelete, false);
        for (int i = 0; i < 3; ++i) Frame1(state);
        EXPECT_EQ(p->camera->type, ChaseCamType_Chase);
        EXPECT_LT(ahead(), 0.0f) << "behind it again at once";
    });
}

// A kart over the line is watched from the track's cameras (the one nearest
// it first), a track without cameras keeps the chase, and a respawn of a
// kart still racing brings the chase back; each change snaps the camera.
TEST_F(TruckRace, TheFinishWatchesFromTheTracksCamerasAndARespawnBringsTheChaseBack)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        Player* p = Player_Get(0);
        ASSERT_NE(p->camera, nullptr);
        ChaseCam* c = p->camera;
        ChaseCam_FreeTracksidePoints();
        Player_SetFinishCamera(p, 1);
        EXPECT_EQ(c->type, ChaseCamType_Chase) << "no cameras on the track";
        const TruckRecord* t = Truck_Get(p->kart);
        for (int32_t i = 0; i < 3; ++i) {
            const GrV3d at{t->position.x + 10.0f, t->position.y + 6.0f, t->position.z + 40.0f * (i - 1)};
            ASSERT_EQ(ChaseCam_SetTracksidePoint(i, &at), 1);
        }
        c->snap = 0;
        Player_SetFinishCamera(p, 1);
        EXPECT_EQ(c->type, ChaseCamType_Trackside);
        EXPECT_EQ(c->tracksidePoint, 1) << "the camera beside the kart";
        EXPECT_EQ(c->snap, 1);
        Frame1(state);
        c->snap = 0;
        Player_SetFinishCamera(p, 0);
        EXPECT_EQ(c->type, ChaseCamType_Chase);
        EXPECT_EQ(c->snap, 1);
        ChaseCam_FreeTracksidePoints();
    });
}

// Off the road with "OffroadPenalty" on, the time spent there shows as the
// person's bonus message and counts on the kart's race time.
TEST_F(TruckRace, TimeOffTheRoadIsReportedToThePersonsDisplay)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        Compile("Configs\\GameData.cfg", "GameData\n    Misc\n        OffroadPenalty = TRUE\n");
        Game_LoadGameData();
        ASSERT_EQ(Game_GetOffroadPenalty(), 1);
        Compile("Configs\\FrontEnd\\HudData.cfg", "HudData\n    Offsets\n        HudOffset = 0,0\n");
        Hud_CreateFor(1);
        HudPlayerLayout* layout = Hud_GetLayout(0);
        ASSERT_NE(layout, nullptr);
        Object* mud = AddPatch("Mud");
        ASSERT_NE(mud, nullptr);
        PlaceKart(t, {kRingRadius, 0.5f, 20.0f});
        for (int i = 0; i < 30; ++i) Frame1(state);
        EXPECT_GT(t->offroadTime, 0.3f);
        EXPECT_FLOAT_EQ(layout->bonusValue, t->offroadTime);
        EXPECT_GT(layout->bonusTimer, 0.0f);
        EXPECT_FLOAT_EQ(Truck_GetRaceTime(Player_Get(0)->kart), t->raceTime + t->offroadTime);
        Compile("Configs\\GameData.cfg", "GameData\n    Misc\n        OffroadPenalty = FALSE\n");
        Game_LoadGameData();
        EXPECT_FLOAT_EQ(Truck_GetRaceTime(Player_Get(0)->kart), t->raceTime) << "no penalty with the switch off";
    });
}

// A binding file with an action no kart has, a key the keyboard lacks, a
// button no pad has and a key name found only inside another's: each is
// named on stderr and the others are kept, so the arrow keys still drive.
TEST_F(TruckRace, ABindingFileNamesWhatItCannotBindAndKeepsTheRest)
{
    WriteData(false);
    Compile("Configs\\Controller\\ControllerPC_1.cfg", "ViController\n"
                                                       "    Actions\n"
                                                       "        Accelerate = Keyboard,Up|Keyboard,Nokey|Pad,Cross\n"
                                                       "        Hover = Keyboard,H\n"
                                                       "        Handbrake = Pad,Z9|Keyboard,Space\n"
                                                       "        TurnLeft = Joystick,Left|Keyboard,Left\n"
                                                       "        TurnRight = Keyboard,Right|Keyboard,LBrack\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        ::testing::internal::CaptureStderr();
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(Player_GetCount(), 1);
        // A key found only as the start of another's name ("LBrack" reads as
        // "LBracket") is bound as found, and told.
        for (const char* named : {"\"Hover\"", "\"Nokey\"", "\"Z9\"", "\"Joystick\"",
                                  "\"LBrack\" (\"Keyboard,LBrack\") is read as K|LBracket"})
            EXPECT_NE(log.find(named), std::string::npos) << named << " in:\n" << log;
        const TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        for (TruckAction a : {TruckAction_Accelerate, TruckAction_Handbrake, TruckAction_TurnLeft})
            EXPECT_NE(t->actions[a], nullptr) << Truck_GetActionName(a);
        RunToStart(state);
        const GrV3d from = t->position;
        Key(kKeyUp, true);
        for (int i = 0; i < 60; ++i) Frame1(state);
        Key(kKeyUp, false);
        EXPECT_GT(FlatDistance(t->position, from), 1.0f) << "Up still drives";
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// A ground patch of the named definition on the first straight, made as a
// level object is: at its level frame.
Object* AddPatch(const char* name)
{
    Frame* at = Frame_Create(Player_GetList()->root);
    const GrV3d p{kRingRadius, 0.0f, 0.0f};
    Frame_SetPosition(at, &p);
    Frame_UpdateWorldMatrix(at);
    Object_SetLevelFrame(at);
    const std::string path = std::string("Configs\\Levels\\") + name + ".cfg";
    Object* patch = Object_LoadDefinition(path.c_str(), nullptr, Player_GetObjectPool());
    Object_SetLevelFrame(nullptr);
    return patch;
}

void Push(TruckRecord* t, float mph)
{
    const GrV3d v{0.0f, 0.0f, mph * 0.44704f};
    VhBody_SetLinearVelocity(VhRaycastVehicle_GetChassisBody(t->vehicle), &v);
}

int CountDebris(bool flying)
{
    struct Count {
        bool flying;
        int n;
    } count{flying, 0};
    List_ForEach(
        Player_GetObjectPool(),
        [](void* e, void* data) {
            auto* c = static_cast<Count*>(data);
            const DebrisRecord* d = Debris_Get(static_cast<Object*>(e));
            if (d != nullptr && (d->state == DebrisState_Flying) == c->flying) ++c->n;
            return 0;
        },
        &count);
    return count.n;
}

TEST_F(TruckRace, RoughGroundHoldsTheKartToHalfItsTopSpeedAndAVoidPatchSendsItBack)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        const float roadTop = Truck_GetTopSpeed(kart);
        ASSERT_GT(roadTop, 20.0f);
        // Full throttle for a second from 80 % of the road's top speed: rough
        // ground halves the top speed, cuts the throttle above it and takes
        // 1 % of the speed a frame until the kart is down to it.
        struct Case {
            const char* what;
            const char* patch; // null: the road
            uint32_t kind;
            float grip;
        };
        const Case cases[] = {
            {"road", nullptr, 0, 1.0f}, {"rough ground", "Mud", 1, 0.5f}, {"road again", nullptr, 0, 1.0f}};
        for (const Case& c : cases) {
            Object* patch = c.patch != nullptr ? AddPatch(c.patch) : nullptr;
            ASSERT_TRUE(c.patch == nullptr || patch != nullptr) << c.what;
            PlaceKart(t, {kRingRadius, 0.5f, 2.0f});
            Push(t, roadTop * 0.8f);
            Key(kKeyUp, true);
            for (int i = 0; i < 60; ++i) Frame1(state);
            Key(kKeyUp, false);
            EXPECT_EQ(t->groundKind, c.kind) << c.what;
            EXPECT_NEAR(Truck_GetTopSpeed(kart), roadTop * c.grip, 1e-3f) << c.what;
            if (c.grip < 1.0f)
                EXPECT_LE(t->speed, roadTop * c.grip + 1.0f) << c.what;
            else
                EXPECT_GT(t->speed, roadTop * 0.5f + 5.0f) << c.what;
            Object_Destroy(patch);
        }
        // Standing on a void patch counts as off the ground: after 0.5 s and
        // the fade the kart is back on the route behind.
        Object* voidPatch = AddPatch("Void");
        ASSERT_NE(voidPatch, nullptr);
        PlaceKart(t, {kRingRadius, 0.5f, 20.0f});
        int frames = 0;
        do {
            Frame1(state);
            ++frames;
        } while (t->position.z > 0.0f && frames < 120);
        const float seconds = static_cast<float>(frames) * kFrame;
        Frame1(state);
        EXPECT_EQ(t->groundKind, 0u) << "back on the road";
        EXPECT_GT(seconds, 0.5f + 0.25f - 2.0f * kFrame);
        EXPECT_LE(seconds, 0.5f + 0.25f + 3.0f * kFrame);
        Object_Destroy(voidPatch);
    });
}

TEST_F(TruckRace, AFloatingKartIsHeldBackByTheLiquidAndItsChassisRidesTheSurface)
{
    WriteData();
    Compile("Configs\\Liquid.cfg", "Liquid\n"
                                   "    Pond\n"
                                   "        Depth = 1.5\n"
                                   "    Puddle\n"
                                   "        Depth = -5\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kBoatKart);
        ASSERT_EQ(Player_GetCount(), 1);
        ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 2u);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        EXPECT_EQ(t->floats, 1u) << "it names a wake";
        EXPECT_FLOAT_EQ(t->wakeWidth, 1.5f);
        // Coasting at 20 mph for a second, in liquid above the kart and
        // below it.
        struct Case {
            const char* liquid;
            uint32_t onLiquid;
        };
        float coasting = 0.0f, floating = 0.0f;
        for (const Case c : {Case{"Puddle", 0}, Case{"Pond", 1}}) {
            Liquid_SetCurrent(Liquid_FindByMaterial(c.liquid));
            PlaceKart(t, {kRingRadius, 0.5f, 2.0f});
            Push(t, 20.0f);
            t->startHold = 0; // under way: no handbrake, no throttle
            for (int i = 0; i < 60; ++i) Frame1(state);
            EXPECT_EQ(t->onLiquid, c.onLiquid) << c.liquid;
            (c.onLiquid ? floating : coasting) = t->speed;
            if (c.onLiquid) {
                // All four wheels on the bed: spray, froth and splash run,
                // and the chassis rides the surface above them.
                EXPECT_EQ(t->fountains, TruckFountain_Spray | TruckFountain_Froth | TruckFountain_Splash);
                Frame* chassisFrame = VhRaycastVehicle_GetChassisFrame(t->vehicle);
                ASSERT_NE(chassisFrame, nullptr);
                GrV3d chassis;
                Frame_GetWorldPosition(chassisFrame, &chassis);
                EXPECT_GE(chassis.y, 1.5f - 1e-3f);
            }
        }
        EXPECT_GT(coasting, 10.0f);
        EXPECT_LT(floating, coasting * 0.2f);
        Liquid_SetCurrent(nullptr);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// A chassis animation set's trigger file, where the engine caches it for
// its folder ("Karts\Spray\").
void WriteChassisSet(const std::string& folder, const atf::Set& set)
{
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, (folder + "ANIM").c_str(), 1, "atf");
    std::string file = path;
    std::replace(file.begin(), file.end(), '\\', '/');
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    const std::vector<uint8_t> bytes = set.Build();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The floating kart with a chassis animation set ("Karts\Spray\"): its
// "Idle0" scene holds the items "***Spray" (two of them), "***Froth" and
// "***Splash" (frames "___Spray_00", "___Spray_01" ...), each carrying the
// fountain "Fountains\spray.cfg" for the whole animation.
constexpr const char* kSprayKart = "Configs\\Karts\\Spray.cfg";

void WriteSprayKart()
{
    karttest::VehicleConfig boat = DemoKart::Config();
    boat.Set("Wake", "Wake", "Wake.bmp");
    boat.Set("General", "ChassisV", "Karts\\Spray\\");
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(kSprayKart, boat.Text(), "Data", &error)) << error;
    lws::Scene scene;
    atf::Set set;
    set.animations = {{0, 0, "Spray.lws", "Idle0", 0, 0.0f}};
    set.types = {"&AnimCommonTriggerType_Particle_Fountains\\spray.cfg"};
    for (const char* name : {"***Spray", "***Spray", "***Froth", "***Splash"}) {
        lws::Item item;
        item.name = name;
        set.triggers.push_back({0, 0, static_cast<uint32_t>(scene.items.size()), 0.0f, 100.0f});
        scene.items.push_back(item);
    }
    const std::string text = scene.Build();
    std::filesystem::create_directories("Data/Karts/Spray");
    std::ofstream("Data/Karts/Spray/Spray.lws", std::ios::binary) << text;
    WriteChassisSet("Karts\\Spray\\", set);
    Compile("Fountains\\spray.cfg", "ParticleFountain\n"
                                    "    Image = spark\n"
                                    "    InitialSize = 1\n"
                                    "    Lifespan = 2\n"
                                    "    SpeedRange = 0|0.01\n");
}

// The instances of the kart's trigger set on frames whose names begin with
// `prefix`: how many, and how many of them run.
struct Instances {
    int count = 0, running = 0;
};
Instances SprayInstances(const TruckRecord* t, const char* prefix)
{
    struct Walk {
        std::string prefix;
        Instances found;
    } walk{prefix, {}};
    AnimController* anim = VhRaycastVehicle_GetChassisAnim(t->vehicle);
    if (anim == nullptr) return walk.found;
    List_ForEach(
        AnimTrigger_GetRecords(anim->triggerSet),
        [](void* record, void* data) {
            List_ForEach(
                static_cast<AnimTrigger*>(record)->instances,
                [](void* entry, void* data) {
                    auto* w = static_cast<Walk*>(data);
                    const auto* instance = static_cast<const AnimTriggerInstance*>(entry);
                    char name[64] = "";
                    Frame_GetName(instance->frame, name, sizeof name);
                    if (std::string(name).rfind(w->prefix, 0) != 0) return 0;
                    ++w->found.count;
                    if ((instance->flags & kAnimInstanceStopped) == 0) ++w->found.running;
                    return 0;
                },
                data);
            return 0;
        },
        &walk);
    return walk.found;
}

// The spray, froth and splash of a kart that floats run while it floats on
// liquid and make particles; ashore (the liquid below the road) they stop
// and make none.
TEST_F(TruckRace, AFloatingKartSpraysOnTheLiquidAndNotOnTheRoad)
{
    WriteData();
    WriteSprayKart();
    Compile("Configs\\Liquid.cfg", "Liquid\n"
                                   "    Pond\n"
                                   "        Depth = 1.5\n"
                                   "    Puddle\n"
                                   "        Depth = -5\n");
    InGame([] {
        // The fountain's image (the image writer needs the engine).
        WriteTestImage("spark.png", 8, 8, [](int, int) { return 0xFFFFFFFFu; });
        karttest::FakeSceneServices scenes;
        Anim_InstallVehicleHooks(); // the kart's animation set is a real one
        AppState* state = StartRace(GameMode_SingleRace, scenes, kSprayKart);
        ASSERT_EQ(Player_GetCount(), 1);
        ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 2u);
        RunToStart(state);
        TruckRecord* t = Truck_Get(Player_Get(0)->kart);
        AnimController* anim = VhRaycastVehicle_GetChassisAnim(t->vehicle);
        const Sprite3d* image = nullptr;
        if (anim != nullptr)
            List_ForEach(
                AnimTrigger_GetRecords(anim->triggerSet),
                [](void* record, void* data) {
                    *static_cast<const Sprite3d**>(data) = static_cast<AnimTrigger*>(record)->fountain.image;
                    return 1;
                },
                &image);
        EXPECT_NE(image, nullptr) << "the kart's animation set and its fountain load";
        struct Case {
            const char* liquid;
            bool floating;
        };
        for (const Case c : {Case{"Puddle", false}, Case{"Pond", true}, Case{"Puddle", false}}) {
            if (image == nullptr) break;
            Liquid_SetCurrent(Liquid_FindByMaterial(c.liquid));
            PlaceKart(t, {kRingRadius, 0.5f, 2.0f});
            Push(t, 20.0f);
            t->startHold = 0;
            for (int i = 0; i < 30; ++i) Frame1(state);
            Particle_FreeAll();
            for (int i = 0; i < 10; ++i) Frame1(state);
            EXPECT_EQ(t->onLiquid, c.floating ? 1u : 0u) << c.liquid;
            struct Family {
                const char* prefix;
                int count;
            };
            for (const Family f : {Family{"___Spray_0", 2}, Family{"___Froth_0", 1}, Family{"___Splash_0", 1}}) {
                const Instances found = SprayInstances(t, f.prefix);
                EXPECT_EQ(found.count, f.count) << c.liquid << " " << f.prefix;
                EXPECT_EQ(found.running, c.floating ? f.count : 0) << c.liquid << " " << f.prefix;
            }
            int sprayed = 0;
            uint32_t count = 0;
            void** all = List_ToArray(Particle_GetPool(), &count);
            for (uint32_t i = 0; i < count; ++i) sprayed += static_cast<Particle*>(all[i])->texture == image ? 1 : 0;
            Mem_Free(all);
            if (c.floating)
                EXPECT_GT(sprayed, 0) << c.liquid;
            else
                EXPECT_EQ(sprayed, 0) << c.liquid;
        }
        Liquid_SetCurrent(nullptr);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// Kart `n` ("Configs\Karts\FigureN.cfg") whose chassis is the driver set
// "Karts\FigureN\": a figure object of two bones (Hips and Arm) in each
// animation's scene, less the bone `steerLacks` names in the Steer scene,
// and a third animation whose scene file is missing when `missingScene` is
// set.
std::string WriteFigureKart(int n, const char* steerLacks, bool missingScene)
{
    const std::string name = "Figure" + std::to_string(n);
    const std::string config = "Configs\\Karts\\" + name + ".cfg", folder = "Karts\\" + name + "\\";
    karttest::VehicleConfig kart = DemoKart::Config();
    kart.Set("General", "ChassisV", folder.c_str());
    std::string error;
    EXPECT_TRUE(Cfb_CompileTo(config, kart.Text(), "Data", &error)) << error;
    std::filesystem::create_directories("Data/Karts/" + name);
    lwo::Object figure = Box({0, 0.5f, 0}, {0.3f, 1.0f, 0.3f});
    lwo::VertexMap hips{"WGHT", "Hips", 1, {}}, arm{"WGHT", "Arm", 1, {}};
    for (uint32_t p = 0; p < figure.layers[0].points.size(); ++p)
        (figure.layers[0].points[p].y < 0.5f ? hips : arm).values.push_back({p, lwo::kNone, {1.0f}});
    figure.layers[0].maps = {hips, arm};
    PutObject("Karts/" + name + "/Figure", figure);
    atf::Set set;
    set.animations = {{0, 0, "Idle0.lws", "Idle0", 0, 0.0f}, {0, 0, "Steer.lws", "Steer", 0, 0.0f}};
    if (missingScene) set.animations.push_back({0, 0, "Hit.lws", "Hit", 0, 0.0f});
    for (const std::string animation : {"Idle0", "Steer"}) {
        lws::Scene scene;
        lws::Item item;
        item.kind = lws::Item::Object;
        item.name = "Figure";
        item.objectFile = "Figure.lwo";
        for (const std::string bone : {"Hips", "Arm"}) {
            if (animation == "Steer" && steerLacks != nullptr && bone == steerLacks) continue;
            lws::Bone b;
            b.name = bone;
            b.weightMap = bone;
            b.restPosition[1] = bone == "Hips" ? 0.2f : 0.8f;
            lws::Key k0, k1;
            k0.position[1] = k1.position[1] = b.restPosition[1];
            k1.time = 1.0f;
            k1.rotation[2] = 0.5f;
            b.keys = {k0, k1};
            item.bones.push_back(b);
        }
        scene.items.push_back(item);
        std::ofstream("Data/Karts/" + name + "/" + animation + ".lws", std::ios::binary) << scene.Build();
    }
    WriteChassisSet(folder, set);
    return config;
}

// A driver set with every animation it names and every bone of its rest
// pose in each animation poses the figure by the steering; one that lacks
// a bone in an animation, or an animation whose scene does not load, keeps
// the figure in its static pose (the first animation at its start), with
// one line that names what is lacking.
TEST_F(TruckRace, ADriverSetLackingABoneOrAnAnimationKeepsItsStaticPoseWithOneLine)
{
    struct Case {
        const char* what;
        const char* steerLacks;
        bool missingScene;
        const char* line; // null: no line, the figure is posed
        std::string config;
    };
    Case cases[] = {
        {"a whole set", nullptr, false, nullptr, {}},
        {"Steer without the arm", "Arm", false, "the driver's animation Steer lacks the bone Arm", {}},
        {"Steer without the hips", "Hips", false, "the driver's animation Steer lacks the bone Hips", {}},
        {"a scene that does not load", nullptr, true, "1 of the driver's animations do not load", {}},
    };
    WriteData();
    for (int i = 0; i < 4; ++i) cases[i].config = WriteFigureKart(i, cases[i].steerLacks, cases[i].missingScene);
    InGame([&cases] {
        for (const Case& c : cases) {
            karttest::FakeSceneServices scenes;
            Anim_InstallVehicleHooks(); // the kart's animation set is a real one
            ::testing::internal::CaptureStderr();
            AppState* state = StartRace(GameMode_SingleRace, scenes, c.config.c_str());
            const std::string log = ::testing::internal::GetCapturedStderr();
            ASSERT_EQ(Player_GetCount(), 1) << c.what;
            RunToStart(state);
            TruckRecord* t = Truck_Get(Player_Get(0)->kart);
            AnimController* anim = VhRaycastVehicle_GetChassisAnim(t->vehicle);
            ASSERT_NE(anim, nullptr) << c.what;
            size_t lines = 0;
            for (size_t at = log.find("keeps its static pose"); at != std::string::npos;
                 at = log.find("keeps its static pose", at + 1))
                ++lines;
            EXPECT_EQ(lines, c.line != nullptr ? 1u : 0u) << c.what << ":\n" << log;
            if (c.line != nullptr) {
                EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ":\n" << log;
            }
            Key(kKeyLeft, true);
            for (int i = 0; i < 30; ++i) Frame1(state);
            Key(kKeyLeft, false);
            if (c.line == nullptr) {
                EXPECT_EQ(t->driverAnim, static_cast<uint32_t>(TruckAnim_Steer)) << c.what;
                EXPECT_STRCASEEQ(Anim_GetCurrentName(anim), "Steer") << c.what;
                EXPECT_GT(Anim_GetCurrentTime(anim), 0.0f) << c.what;
            } else {
                EXPECT_EQ(Anim_GetCurrentIndex(anim), 0u) << c.what;
                EXPECT_EQ(Anim_GetCurrentTime(anim), 0.0f) << c.what;
            }
            Frame1(state); // the key's release
            Race_Shutdown(state);
            Vi_Shutdown();
        }
    });
}

TEST_F(TruckRace, ABreakingKartThrowsItsDebrisOncePerExplosionAndThePiecesGoOnceTheySettle)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kBreakingKart);
        ASSERT_EQ(Player_GetCount(), 1);
        RunToStart(state);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        EXPECT_EQ(t->debrisCount, 2u) << "the missing piece is skipped";
        EXPECT_EQ(CountDebris(true), 0);
        const int templates = CountDebris(false);
        // It explodes: one piece a frame from 5 above the kart, no more
        // than it names.
        const float kartHeight = t->position.y;
        t->health = -1.0f;
        Truck_CheckExplosion(kart);
        ASSERT_TRUE(Truck_IsExploded(kart));
        Frame1(state);
        EXPECT_EQ(CountDebris(true), 1);
        for (int i = 0; i < 10; ++i) Frame1(state);
        EXPECT_EQ(CountDebris(true), 2);
        // The pieces land and settle, and go before their 25 s are up.
        int frames = 0;
        bool high = false;
        for (; frames < 60 * 25 && CountDebris(true) > 0; ++frames) {
            float top = 0.0f; // the highest piece
            List_ForEach(
                Player_GetObjectPool(),
                [](void* e, void* data) {
                    auto* o = static_cast<Object*>(e);
                    const DebrisRecord* d = Debris_Get(o);
                    if (d == nullptr || d->state != DebrisState_Flying) return 0;
                    GrV3d p;
                    Object_GetTransform(o, &p, nullptr, nullptr);
                    *static_cast<float*>(data) = std::max(*static_cast<float*>(data), p.y);
                    return 0;
                },
                &top);
            high = high || top > kartHeight + 4.0f;
            Frame1(state);
        }
        EXPECT_TRUE(high) << "thrown from 5 above the kart";
        EXPECT_EQ(CountDebris(true), 0) << frames;
        EXPECT_LT(frames, 60 * 25);
        EXPECT_EQ(CountDebris(false), templates) << "the templates stay";
        // Back whole, it breaks again and throws again.
        EXPECT_FALSE(Truck_IsExploded(kart));
        t->health = -1.0f;
        Truck_CheckExplosion(kart);
        for (int i = 0; i < 5; ++i) Frame1(state);
        EXPECT_EQ(CountDebris(true), 2);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, APenaltyKicksAndDamagesTheKartAndAKartAboveTheWorldIsDropped)
{
    WriteData();
    InOneKartRace([](AppState* state) {
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        PlaceKart(t, {kRingRadius, 0.5f, 2.0f});
        t->startHold = 0; // not held by the handbrake: it settles onto its wheels
        for (int i = 0; i < 30; ++i) Frame1(state);
        const float resting = t->position.y;
        // At rest on four wheels: the spray runs and the full shadow lies
        // just above the ground under the kart (the light straight down).
        EXPECT_EQ(t->fountains, TruckFountain_Spray | TruckFountain_Froth | TruckFountain_Splash);
        EXPECT_NEAR(t->shadowOpacity, 0.8f, 1e-4f);
        EXPECT_NEAR(t->shadowCentre.y, 0.05f, 1e-3f);
        EXPECT_NEAR(t->shadowCentre.x, t->position.x, 1e-3f);
        EXPECT_FLOAT_EQ(t->shadowSize[0], 3.0f);
        Truck_Penalty(kart);
        EXPECT_FLOAT_EQ(t->health, TRUCK_FULL_HEALTH - 15.0f);
        EXPECT_EQ(t->driverAnim, static_cast<uint32_t>(TruckAnim_Penalty));
        // No explosion while the penalty plays.
        t->health = -5.0f;
        Truck_CheckExplosion(kart);
        EXPECT_FALSE(Truck_IsExploded(kart));
        t->health = TRUCK_FULL_HEALTH - 15.0f;
        float highest = resting, faintest = 1.0f;
        uint32_t fountains = t->fountains;
        for (int i = 0; i < 20; ++i) {
            Frame1(state);
            highest = std::max(highest, t->position.y);
            faintest = std::min(faintest, t->shadowOpacity);
            fountains = std::min(fountains, t->fountains);
        }
        EXPECT_GT(highest, resting + 0.2f) << "kicked upward";
        EXPECT_LT(faintest, 0.8f) << "the shadow fades as the kart rises";
        EXPECT_EQ(fountains, 0u) << "no spray with the wheels off the ground";
        // Far above the world: onto the ground, 5 above it.
        PlaceKart(t, {kRingRadius, 1500.0f, 2.0f});
        Frame1(state);
        GrV3d at;
        VhBody_GetPosition(VhRaycastVehicle_GetChassisBody(t->vehicle), &at);
        EXPECT_NEAR(at.y, 5.0f, 0.2f);
        EXPECT_NEAR(at.z, 2.0f, 0.2f);
    });
}

TEST_F(TruckRace, WorldObjectsByNameFillTheTurboBarAddTimeAndStars)
{
    WriteData();
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"Nitro", "0.6"},
                                      {"ExtraTime", "5"},
                                      {"UnlockToken", "3.7"},
                                      {"Cleanup", "1"},
                                      {"Barrel", "9"}})
        Compile(std::string("Objects\\") + name + ".cfg", std::string("Object\n"
                                                                      "    Description\n"
                                                                      "        Name = ") +
                                                              name +
                                                              "\n"
                                                              "        PhysicalModel = Gate.lwo\n"
                                                              "        Phantom = TRUE\n"
                                                              "        FPVal0 = " +
                                                              value + "\n");
    PutObject("Gate", Box({0.0f, 1.5f, 0.0f}, {10.0f, 3.0f, 2.0f}));
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* kart = Player_Get(0)->kart;
        Player* p = Player_Get(0);
        auto load = [](const char* name) {
            Object* o = Object_LoadDefinition((std::string("Objects\\") + name + ".cfg").c_str(), nullptr,
                                              Player_GetObjectPool());
            EXPECT_NE(o, nullptr) << name;
            return o;
        };
        Object* nitro = load("Nitro");
        Object* time = load("ExtraTime");
        Object* token = load("UnlockToken");
        Object* barrel = load("Barrel");
        Object* wash = load("Cleanup");
        Game_SetStarCount(10);
        p->boostMeter = 0.0f;
        p->flagWord &= ~PlayerBit_Boost;
        p->taxiTime = 1.0f;
        TruckRecord* cab = Truck_Get(kart);
        cab->dirtLevel = 2;
        cab->tooDirty = 1;
        struct Step {
            Object* object;
            float meter;
            bool ready;
            float taxiTime;
            int32_t stars;
        };
        const Step steps[] = {
            {nitro, 0.6f, false, 1.0f, 10}, {nitro, 1.0f, true, 1.0f, 10},  {time, 1.0f, true, 6.0f, 10},
            {token, 1.0f, true, 6.0f, 13},  {barrel, 1.0f, true, 6.0f, 13}, {nullptr, 1.0f, true, 6.0f, 13},
        };
        for (const Step& s : steps) {
            Truck_TouchObject(kart, s.object);
            EXPECT_EQ(cab->dirtLevel, 2u) << "only a wash cleans";
            EXPECT_FLOAT_EQ(p->boostMeter, s.meter);
            EXPECT_EQ((p->flagWord & PlayerBit_Boost) != 0, s.ready);
            EXPECT_FLOAT_EQ(p->taxiTime, s.taxiTime);
            EXPECT_EQ(Game_GetStarCount(), s.stars);
        }
        // A wash of one level: one level cleaner and no longer too dirty;
        // twice more leaves it clean.
        Truck_TouchObject(kart, wash);
        EXPECT_EQ(cab->dirtLevel, 1u);
        EXPECT_EQ(cab->tooDirty, 0u);
        Truck_TouchObject(kart, wash);
        Truck_TouchObject(kart, wash);
        EXPECT_EQ(cab->dirtLevel, 0u);
        // Driving into a phantom volume sets it off once, on entry.
        RunToStart(state);
        p->boostMeter = 0.0f;
        const GrV3d at{kRingRadius, 0.0f, 20.0f};
        Object_SetTransform(nitro, &at, nullptr, nullptr);
        Object_AddToWorld(nitro, kObjectAddBody);
        TruckRecord* t = Truck_Get(kart);
        PlaceKart(t, {kRingRadius, 0.5f, 12.0f});
        Push(t, 20.0f);
        t->startHold = 0;
        for (int i = 0; i < 90; ++i) Frame1(state);
        EXPECT_GT(t->position.z, 22.0f) << "through the volume";
        EXPECT_FLOAT_EQ(p->boostMeter, 0.6f);
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, SlowKnocksMoveOnlyTheDriverOfAFloatingKartAndADropIntoLiquidLands)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes, kBoatKart);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* boat = Player_Get(0)->kart;
        Object* plain = Truck_CreateType(nullptr, kKart, nullptr, Player_GetObjectPool(), Race_GetPhysicsWorld(),
                                         Player_GetList()->root, 0, 0);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(Truck_Get(boat)->floats, 1u);
        ASSERT_EQ(Truck_Get(plain)->floats, 0u);
        ObjectDef def{};
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Post");
        Object* post = Object_CreateFromDef(Player_GetObjectPool(), &def);
        ASSERT_NE(post, nullptr);
        const GrV3d point{0, 0, 1}, floor{0, 1, 0}, side{0, 0, -1};
        struct Case {
            const char* what;
            Object* kart;
            bool entered; // on liquid this frame, not the last
            GrV3d velocity;
            float speed;
            const GrV3d* normal;
            uint32_t anim;
        };
        const Case cases[] = {
            {"a plain kart knocked", plain, false, {0, 0, 3}, 12.0f, &floor, TruckAnim_None},
            {"a floating kart knocked", boat, false, {0, 0, 3}, 12.0f, &floor, TruckAnim_Hit},
            {"a floating kart knocked gently", boat, false, {0, 0, 3}, 7.0f, &floor, TruckAnim_None},
            {"a floating kart knocked sideways", boat, false, {0, 0, 3}, 12.0f, &side, TruckAnim_None},
            {"dropping into the liquid", boat, true, {0, -3, 2}, 7.0f, &floor, TruckAnim_Land},
            {"dropping into it softly", boat, true, {0, -3, 2}, 4.0f, &floor, TruckAnim_None},
            {"rising out of it", boat, true, {0, 3, 0}, 12.0f, &floor, TruckAnim_Hit},
            {"any kart falling hard", plain, false, {0, 0, 3}, 16.0f, &floor, TruckAnim_FallSmall},
        };
        for (const Case& c : cases) {
            TruckRecord* t = Truck_Get(c.kart);
            t->driverAnim = TruckAnim_None;
            t->driverAnimPriority = 0;
            t->onLiquid = 1;
            t->wasOnLiquid = c.entered ? 0 : 1;
            VhBody_SetLinearVelocity(VhRaycastVehicle_GetChassisBody(t->vehicle), &c.velocity);
            Truck_Impact(c.kart, post, c.speed, &point, c.normal);
            EXPECT_EQ(t->driverAnim, c.anim) << c.what;
        }
        Object_Destroy(post);
        Object_Destroy(plain);
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, AKartThatRunsOverAMineTakesItsDamageOnce)
{
    WriteData();
    Compile(kWeaponsDataPath, "WeaponsData\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        ASSERT_EQ(Weapon_LoadData(), 1);
        // The race's services as far as a mine needs them: the kart lays it
        // 4 behind itself into the race's second pool.
        SetKartServices([](Object*, WeaponShot* shot) -> int32_t {
            *shot = WeaponShot{};
            shot->launchOffset = {0.0f, 0.0f, -4.0f};
            shot->damage = 30.0f;
            return 1;
        });
        RunToStart(state);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        PlaceKart(t, {kRingRadius, 0.5f, 10.0f});
        Frame1(state); // the kart's frame follows its body
        Mine_Fire(kart, nullptr, 0);
        ObjectList* second = static_cast<ObjectList*>(Race_GetSecondObjects());
        ASSERT_EQ(List_GetCount(second), 1u);
        // Back down the straight and over it.
        PlaceKart(t, {kRingRadius, 0.5f, -4.0f});
        Push(t, 15.0f);
        Key(kKeyUp, true);
        for (int i = 0; i < 90; ++i) Frame1(state);
        Key(kKeyUp, false);
        EXPECT_GT(t->position.z, 8.0f) << "past the mine";
        EXPECT_FLOAT_EQ(t->health, TRUCK_FULL_HEALTH - 30.0f);
        EXPECT_EQ(List_GetCount(second), 0u) << "the mine went off";
        Weapon_SetServices(nullptr);
        Weapon_FreeData();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, TheWrongWaySignBlinksAndTheRespawnFadeCoversTheViewport)
{
    WriteData();
    InGame([] {
        karttest::FakeSceneServices scenes;
        StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        DrawLog_Start(64);
        // Going the wrong way for 2 s or less shows nothing; past that the
        // sign shows in the first half of every second.
        t->resetFade = 0.0f;
        t->wrongWayTime = 2.0f;
        EXPECT_EQ(Truck_DrawOverlays(kart, 0, 0.3f), 0);
        EXPECT_EQ(DrawLog_GetCount(), 0);
        t->wrongWayTime = 2.5f;
        const int shown[] = {1, 0, 0, 1, 0, 0, 1}; // at 0.3, 0.6, ... 2.1 s
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(Truck_DrawOverlays(kart, 0, 0.3f), shown[i] ? TruckOverlay_WrongWay : 0)
                << "at " << 0.3f * static_cast<float>(i + 1) << " s";
        }
        // The fade: white over the player's viewport at the fade's opacity.
        t->wrongWayTime = 0.0f;
        t->resetFade = 0.5f;
        DrawLog_Clear();
        EXPECT_EQ(Truck_DrawOverlays(kart, 0, kFrame), TruckOverlay_Fade);
        ASSERT_EQ(DrawLog_GetCount(), 1);
        const DrawLogEntry* e = DrawLog_Get(0);
        const float* v = Player_Get(0)->viewport;
        EXPECT_EQ(e->kind, DrawLog_KindSprite);
        EXPECT_FLOAT_EQ(e->x, v[0] * 640.0f);
        EXPECT_FLOAT_EQ(e->w, v[2] * 640.0f);
        EXPECT_FLOAT_EQ(e->h, v[3] * 480.0f);
        EXPECT_EQ(e->colour[0], 255);
        EXPECT_NEAR(e->colour[3], 127, 1);
        DrawLog_Stop();
        Race_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, AHeldPickupUsedAsATurboPushesTheKartPastItsTopSpeed)
{
    WriteData();
    Compile(kWeaponsDataPath, "WeaponsData\n"
                              "    Turbo\n"
                              "        Level1Duration = 2\n"
                              "        Level1Speed = 90\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes);
        ASSERT_EQ(Player_GetCount(), 1);
        ASSERT_EQ(Weapon_LoadData(), 1);
        RunToStart(state);
        Object* kart = Player_Get(0)->kart;
        TruckRecord* t = Truck_Get(kart);
        ASSERT_NE(t->actions[TruckAction_UseTurbo], nullptr) << "bound to X";
        // The turbo bar stays empty: only the held pickup pushes.
        t->vehicle->turboBarFillupRate = 0.0f;
        Player_Get(0)->boostMeter = 0.0f;
        Player_Get(0)->flagWord &= ~PlayerBit_Boost;
        const float top = Truck_GetTopSpeed(kart);
        ASSERT_LT(top + 10.0f, Weapon_GetTurboSpeed(1));
        struct Case {
            const char* what;
            int32_t held;
            float above; // the least and most the fastest speed may pass the top speed by
            float below;
        };
        const Case cases[] = {{"nothing held", 0, -5.0f, 1.5f}, {"a held pickup", 3, 4.0f, 30.0f}};
        for (const Case& c : cases) {
            PlaceKart(t, {kRingRadius, 0.5f, -70.0f});
            Push(t, top * 0.9f);
            t->heldKind = c.held;
            t->heldLevel = 1;
            t->boostLength = 0.0f;
            Key(kKeyUp, true);
            Key(kKeyX, true);
            Frame1(state);
            Key(kKeyX, false);
            EXPECT_EQ(t->heldKind, 0) << c.what;
            float fastest = 0.0f;
            for (int i = 0; i < 90; ++i) {
                Frame1(state);
                fastest = std::max(fastest, t->speed);
            }
            Key(kKeyUp, false);
            EXPECT_GT(fastest, top + c.above) << c.what;
            EXPECT_LT(fastest, top + c.below) << c.what;
            EXPECT_NEAR(t->boostLength, c.held ? 2.0f - 91 * kFrame : 0.0f, 0.05f) << c.what;
        }
        // A computer driver uses what it holds, one frame in a hundred (in
        // 2000 frames all but surely).
        Object* computer = Truck_CreateType(nullptr, kKart, nullptr, Player_GetObjectPool(), Race_GetPhysicsWorld(),
                                            Player_GetList()->root, TruckFlag_Computer, 0);
        ASSERT_NE(computer, nullptr);
        TruckRecord* driver = Truck_Get(computer);
        driver->heldKind = 3;
        driver->heldLevel = 1;
        int used = -1;
        for (int i = 0; i < 2000 && used < 0; ++i) {
            Truck_Update(computer, kFrame);
            if (driver->heldKind == 0) used = i;
        }
        EXPECT_GE(used, 0);
        EXPECT_GT(driver->boostLength, 0.0f);
        Object_Destroy(computer);
        Weapon_FreeData();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

TEST_F(TruckRace, AMissileFromAnotherKartDamagesItsTargetAndScoresForTheShooter)
{
    WriteData();
    Compile(kWeaponsDataPath, "WeaponsData\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kKart, 1);
        ASSERT_EQ(Player_GetCount(), 2);
        ASSERT_EQ(Weapon_LoadData(), 1);
        static float damage = 0.0f;
        SetKartServices([](Object*, WeaponShot* shot) -> int32_t {
            *shot = WeaponShot{};
            shot->launchOffset = {0.0f, 0.5f, 2.0f};
            shot->speed = 30.0f;
            shot->damage = damage;
            return 1;
        });
        RunToStart(state);
        Object* target = Player_Get(0)->kart;
        Object* shooter = Player_Get(1)->kart;
        TruckRecord* victim = Truck_Get(target);
        TruckRecord* gunner = Truck_Get(shooter);
        // A hit, then a knock-out: each scores for the shooter.
        struct Shot {
            float damage, health;
            int32_t hits, fatal;
        };
        const float hitScore = static_cast<float>(Game_GetWeaponHit());
        const float fatalScore = static_cast<float>(Game_GetWeaponFatalHit());
        for (const Shot s : {Shot{40.0f, 60.0f, 1, 0}, Shot{70.0f, TRUCK_EXPLODED, 2, 1}}) {
            PlaceKart(victim, {kRingRadius, 0.5f, 20.0f});
            PlaceKart(gunner, {kRingRadius, 0.5f, 0.0f});
            Frame1(state); // the frames follow the bodies
            const float before = gunner->score;
            damage = s.damage;
            Missile_Fire(shooter, nullptr, 0);
            for (int i = 0; i < 90 && victim->health != s.health; ++i) Frame1(state);
            EXPECT_FLOAT_EQ(victim->health, s.health) << s.damage;
            EXPECT_EQ(gunner->weaponHits, s.hits) << s.damage;
            EXPECT_EQ(gunner->fatalHits, s.fatal) << s.damage;
            EXPECT_FLOAT_EQ(gunner->score - before, hitScore + (s.fatal > 0 ? fatalScore : 0.0f)) << s.damage;
        }
        EXPECT_EQ(victim->weaponHits, 0);
        Weapon_SetServices(nullptr);
        Weapon_FreeData();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// A kart that runs onto a mine takes its damage; the hit scores for the kart
// that laid it, and a kart caught by its own mine scores nothing.
TEST_F(TruckRace, AMineScoresForTheKartThatLaidItNeverForItsOwnVictim)
{
    WriteData();
    Compile(kWeaponsDataPath, "WeaponsData\n");
    Compile("Configs\\GameData.cfg", "GameData\n    Scoring\n        WeaponHit = 5\n");
    InGame([] {
        karttest::FakeSceneServices scenes;
        AppState* state = StartRace(GameMode_SingleRace, scenes, kKart, 1);
        ASSERT_EQ(Player_GetCount(), 2);
        ASSERT_EQ(Weapon_LoadData(), 1);
        SetKartServices([](Object*, WeaponShot* shot) -> int32_t {
            *shot = WeaponShot{};
            shot->launchOffset = {0.0f, 0.5f, 8.0f}; // laid 8 ahead
            shot->damage = 30.0f;
            return 1;
        });
        RunToStart(state);
        const float hitScore = static_cast<float>(Game_GetWeaponHit());
        ASSERT_EQ(hitScore, 5.0f);
        struct Case {
            const char* what;
            int layer, runner;
        };
        for (const Case c : {Case{"the other kart runs onto it", 0, 1}, Case{"its layer runs onto it", 1, 1},
                             Case{"the human runs onto the computer's", 1, 0}}) {
            TruckRecord* layer = Truck_Get(Player_Get(c.layer)->kart);
            TruckRecord* runner = Truck_Get(Player_Get(c.runner)->kart);
            TruckRecord* other = Truck_Get(Player_Get(1 - c.layer)->kart);
            PlaceKart(layer, {kRingRadius, 0.5f, 0.0f});
            if (other != layer) PlaceKart(other, {kRingRadius + 10.0f, 0.5f, 0.0f});
            Frame1(state);
            Truck_SetHealth(runner->object, TRUCK_FULL_HEALTH);
            const float layerScore = layer->score, runnerScore = runner->score;
            const int32_t layerHits = layer->weaponHits, runnerHits = runner->weaponHits;
            Mine_Fire(layer->object, nullptr, 0);
            // Out of the way, then the runner dropped onto the mine.
            if (runner == layer) PlaceKart(layer, {kRingRadius + 20.0f, 0.5f, 0.0f});
            Frame1(state);
            PlaceKart(runner, {kRingRadius, 2.0f, 8.0f});
            for (int i = 0; i < 60 && runner->health == TRUCK_FULL_HEALTH; ++i) Frame1(state);
            EXPECT_FLOAT_EQ(runner->health, TRUCK_FULL_HEALTH - 30.0f) << c.what;
            if (runner != layer) {
                EXPECT_EQ(layer->weaponHits - layerHits, 1) << c.what;
                EXPECT_FLOAT_EQ(layer->score - layerScore, hitScore) << c.what;
                EXPECT_FLOAT_EQ(runner->score, runnerScore) << c.what;
            } else {
                EXPECT_EQ(runner->weaponHits, runnerHits) << c.what;
                EXPECT_FLOAT_EQ(runner->score, runnerScore) << c.what;
            }
            for (int i = 0; i < 30; ++i) Frame1(state); // the mine goes off and is gone
        }
        Weapon_SetServices(nullptr);
        Weapon_FreeData();
        Race_Shutdown(state);
        Vi_Shutdown();
    });
}

// ---- Rules over values ------------------------------------------------------------

TEST(TruckRules, DriverAnimationNames)
{
    EXPECT_STREQ(Truck_GetDriverAnimName(TruckAnim_None), "NONE");
    EXPECT_STREQ(Truck_GetDriverAnimName(TruckAnim_Penalty), "PENALTY");
    EXPECT_EQ(Truck_GetDriverAnimName(TRUCK_ANIM_COUNT), nullptr);
    EXPECT_STREQ(Truck_GetActionName(TruckAction_FeAction), "FeAction");
    EXPECT_EQ(Truck_GetActionName(TruckAction_Count), nullptr);
}

TEST(TruckRules, EngineVoicesMixByGearAndTheFrequencyRangeIsGuarded)
{
    struct Case {
        float speed;
        int32_t gear, gears;
        float idle, engine, engine2, engine3;
    };
    const Case cases[] = {
        {2.0f, 3, 4, 1.0f, 0.0f, 0.0f, 0.0f},     // crawling: idle alone
        {20.0f, 1, 4, 0.0f, 1.0f, 0.625f, 0.25f}, // even count: e = 1
        {20.0f, 4, 4, 0.0f, 0.25f, 0.625f, 1.0f}, //
        {20.0f, 3, 5, 0.0f, 0.25f, 0.5f, 0.75f},  // odd count: e = 0, G = 4
        {20.0f, 1, 5, 0.0f, 0.75f, 0.5f, 0.25f},  //
        {20.0f, 1, 1, 0.0f, 1.0f, 0.0f, 0.0f},    // one gear: no division by zero
        {20.0f, 6, 4, 0.0f, 0.0f, 0.625f, 1.0f},  // past the top: clamped, below 0.1 silent
    };
    for (const Case& c : cases) {
        float v[TRUCK_VOICES];
        Truck_EngineVoiceTargets(c.speed, c.gear, c.gears, v);
        const float expected[TRUCK_VOICES] = {c.idle, c.engine, c.engine2, c.engine3};
        for (int i = 0; i < TRUCK_VOICES; ++i)
            EXPECT_FLOAT_EQ(v[i], expected[i]) << "gear " << c.gear << " of " << c.gears << " voice " << i;
    }
    float minimum = 0.0f, slope = 0.0f;
    Truck_VoiceRange(-20.0f, 20.0f, 0.0f, 1000.0f, 8000.0f, &minimum, &slope);
    EXPECT_FLOAT_EQ(minimum, 0.8f * 24000.0f);
    EXPECT_FLOAT_EQ(slope, (1.2f * 24000.0f - 0.8f * 24000.0f) / 8500.0f);
    Truck_VoiceRange(-20.0f, 20.0f, 0.0f, 9000.0f, 1000.0f, &minimum, &slope); // empty engine range
    EXPECT_FLOAT_EQ(slope, 0.0f);
}

TEST(TruckRules, TheShadowGrowsFadesAndSlidesAwayFromTheLightAsTheKartRises)
{
    struct Case {
        float height;
        GrV3d light;
        float width, length, opacity, shiftX, shiftZ;
    };
    const Case cases[] = {
        {0.3f, {1, -1, 1}, 3.0f, 4.0f, 0.8f, 0.0f, 0.0f},             // on the ground: d = 0
        {0.5f, {1, -1, 1}, 3.0f, 4.0f, 0.8f, 0.0f, 0.0f},             //
        {2.5f, {1, -1, -1}, 4.0f, 5.0f, 0.8f / 3.0f, 1.0f, -1.0f},    // d = 2
        {2.5f, {-0.2f, -1, 0}, 4.0f, 5.0f, 0.8f / 3.0f, -1.0f, 0.0f}, // straight along x
        {3.5f, {1, -1, 1}, 4.5f, 5.5f, 0.0f, 1.5f, 1.5f},             // d = 3: gone
        {20.5f, {1, -1, 1}, 13.0f, 14.0f, 0.0f, 3.0f, 3.0f},          // the shift stops at 3
    };
    for (const Case& c : cases) {
        const TruckShadowShape s = Truck_ShadowShape(c.height, 3.0f, 4.0f, &c.light);
        EXPECT_FLOAT_EQ(s.width, c.width) << c.height;
        EXPECT_FLOAT_EQ(s.height, c.length) << c.height;
        EXPECT_NEAR(s.opacity, c.opacity, 1e-6f) << c.height;
        EXPECT_FLOAT_EQ(s.shiftX, c.shiftX) << c.height;
        EXPECT_FLOAT_EQ(s.shiftZ, c.shiftZ) << c.height;
    }
}

TEST(TruckRules, WheelEffectsByPedalsHandbrakeAndCornering)
{
    struct Case {
        const char* what;
        TruckWheelInput in;
        float dust, skid;
    };
    // onGround, accelerating, reversing, mayReverse, handbrake, braking, speed, top, steer
    const Case cases[] = {
        {"in the air", {0, 1, 0, 0, 1, 0, 10.0f, 60.0f, 1.0f}, 0.0f, 0.0f},
        {"pulling away", {1, 1, 0, 0, 0, 0, 10.0f, 60.0f, 0.0f}, 0.3f, 0.0f},
        {"accelerating fast", {1, 1, 0, 0, 0, 0, 45.0f, 60.0f, 0.0f}, 0.0f, 0.0f},
        {"reversing slowly", {1, 0, 1, 1, 0, 0, 10.0f, 60.0f, 0.0f}, 0.3f, 0.0f},
        {"reversing fast", {1, 0, 1, 1, 0, 0, 25.0f, 60.0f, 0.0f}, 0.0f, 0.0f},
        {"handbrake", {1, 1, 0, 0, 1, 0, 10.0f, 60.0f, 0.0f}, 0.1f, 0.03f},
        {"braking", {1, 0, 0, 0, 0, 1, 30.0f, 60.0f, 0.0f}, 0.03f, 0.0f},
        {"braking in reverse gear", {1, 0, 0, 1, 0, 1, 30.0f, 60.0f, 0.0f}, 0.0f, 0.0f},
        {"cornering hard and fast", {1, 0, 0, 0, 0, 0, 31.0f, 60.0f, -0.95f}, 0.03f, 0.03f},
        {"cornering hard and slow", {1, 0, 0, 0, 0, 0, 29.0f, 60.0f, -0.95f}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float out[2];
        Truck_WheelEffectValues(&c.in, out);
        EXPECT_FLOAT_EQ(out[0], c.dust) << c.what;
        EXPECT_FLOAT_EQ(out[1], c.skid) << c.what;
    }
}

TEST(TruckRules, TopSpeedByDifficultyAndDriver)
{
    struct Case {
        int32_t difficulty, computer;
        float factor;
    };
    for (const Case& c : {Case{2, 0, 1.0f}, Case{2, 1, 1.0f}, Case{3, 1, 1.15f}, Case{3, 0, 1.0f}, Case{1, 0, 0.75f},
                          Case{1, 1, 1.0f}, Case{0, 0, 0.75f}})
        EXPECT_FLOAT_EQ(Truck_TopSpeedFactor(c.difficulty, c.computer), c.factor) << c.difficulty << c.computer;
}

TEST(TruckRules, FinishingOrder)
{
    FinishOrder_Clear();
    EXPECT_EQ(FinishOrder_Find(3), 1000000);
    FinishOrder_Set(0, 3);
    FinishOrder_Set(1, 5);
    FinishOrder_Set(16, 7); // no such place
    EXPECT_EQ(FinishOrder_Find(5), 1);
    EXPECT_EQ(FinishOrder_Find(7), 1000000);
    FinishOrder_SavePrevious();
    FinishOrder_Clear();
    EXPECT_EQ(FinishOrder_Get(0), -1);
    EXPECT_EQ(FinishOrder_FindPrevious(3), 0);
}

} // namespace
