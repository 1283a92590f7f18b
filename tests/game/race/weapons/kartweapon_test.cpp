// Karts' weapons in a running race, headless: generated demo karts with
// weapon slots in their vehicle configuration stand on a generated flat
// ground; the race's frames run their weapon step. The slots as read from
// the configuration, ammunition, the machine gun's aim at the kart ahead,
// mines and missiles from the slot's outlet, the shield's time, the melee
// boxes and the animated weapon figure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/shell/input.h"
#include "engine/core/list.h"
#include "engine/core/string.h"
#include "engine/graphics/frame.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/objects/projectile.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "engine/core/cache.h"
#include "engine/graphics/anim.h"
#include "game/race/drivers/ai.h"
#include "game/race/weapons/animweapon.h"
#include "game/common/gamedata.h"
#include "game/race/world/genericobject.h"
#include "game/race/world/shootobject.h"
#include "game/common/gamemode.h"
#include "game/race/world/pickupobject.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/game/game_fixture.h"
#include "tools/atfgen/atf_writer.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwsgen/lws_writer.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

using racetest::Box;
using racetest::PutObject;

using karttest::DemoKart;

constexpr float kFrame = 1.0f / 60.0f;
constexpr float kPi = 3.14159265358979f;
constexpr int kKeySpace = 57; // its DirectInput code
constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";
constexpr const char* kKart = "Configs\\Karts\\Armed.cfg";

// The armed kart: the demo kart with `weapons` (sub-section, key, value)
// added to its configuration.
using Keys = std::vector<std::vector<std::string>>;
void WriteData(const Keys& weapons)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(kLevel, "TrackConfig\n    numLaps = 3\n", "Data", &error)) << error;
    karttest::VehicleConfig config = DemoKart::Config();
    for (const auto& k : weapons) config.Set(k[0], k[1], k[2]);
    ASSERT_TRUE(Cfb_CompileTo(kKart, config.Text(), "Data", &error)) << error;
    PutObject("KartChassis", DemoKart::ChassisObject());
    PutObject("KartWheel", DemoKart::WheelObject());
    PutObject("Ground", Box({0.0f, -0.5f, 0.0f}, {400.0f, 1.0f, 400.0f}));
}

// The same kart with one slot per weapon name of `slots` ({name, type,
// damage, max ammo, pickup, speed}), each with an outlet 1 ahead, 0.5 up.
Keys Slots(const std::vector<std::vector<std::string>>& slots)
{
    Keys keys;
    for (size_t i = 0; i < slots.size(); ++i) {
        const auto& s = slots[i];
        keys.push_back({"Weapons", "Name" + std::to_string(i), s[0]});
        if (!s[1].empty()) keys.push_back({"Weapons", s[0] + "Type", s[1]});
        keys.push_back({"Weapons", s[0] + "Damage", s[2]});
        keys.push_back({"Weapons", s[0] + "MaxAmmo", s[3]});
        if (!s[4].empty()) keys.push_back({"Weapons", s[0] + "AmmoPickupID", s[4]});
        keys.push_back({"Weapons", s[0] + "Speed", s[5]});
        keys.push_back({"Weapons", s[0] + "Outlet", "0,0.5,1"});
    }
    return keys;
}

void PutText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The weapon figure "Anim\Club": animation 0 "Rest" (no weapon frame) and
// animation 1 "Swing", whose frame `weapon` sweeps along the kart's side
// axis from 6 on one side to 6 on the other, 0.5 up, in half a second.
void WriteClub(const std::string& weapon)
{
    lws::Scene rest;
    rest.lastFrame = 15;
    lws::Item idle;
    idle.name = "Idle";
    rest.items = {idle};
    lws::Scene swing = rest;
    lws::Item blade;
    blade.name = weapon;
    lws::Key a, b;
    a.position[0] = -6.0f;
    a.position[1] = b.position[1] = 0.5f;
    b.position[0] = 6.0f;
    b.time = 0.5f;
    blade.keys = {a, b};
    swing.items = {blade};
    PutText("Data/Anim/Rest.lws", rest.Build());
    PutText("Data/Anim/Swing.lws", swing.Build());
    atf::Set set;
    set.animations.resize(2);
    set.animations[0].scene = "Rest.lws";
    set.animations[0].name = "Rest";
    set.animations[1].scene = "Swing.lws";
    set.animations[1].name = "Swing";
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, "Anim\\Club", 1, "atf");
    std::string file = path;
    for (char& c : file)
        if (c == '\\') c = '/';
    const std::vector<uint8_t> bytes = set.Build();
    PutText(file, std::string(bytes.begin(), bytes.end()));
}

// The weapon services the race gives the fire functions, over the karts.
const WeaponServices kServices = {
    Weapon_GetKartShot,
    [](const Object* o) -> int32_t { return Truck_Get(o) != nullptr ? 1 : 0; },
    Weapon_KartCanBeDamaged,
    [](Object* kart, float damage, const GrV3d* point) { Truck_ApplyDamage(kart, point, damage); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    []() { return static_cast<ObjectList*>(Race_GetSecondObjects()); },
};

using gametest::Key;

class KartWeapons : public gametest::GameRun {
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
    // `karts` armed karts (the first human) in a race on the ground; the
    // body runs inside the game with the race up and is followed by its end.
    static void InRace(int karts, std::function<void(AppState*)> body)
    {
        GameRun::InGame([&] {
            Game_StartPhysics();
            karttest::FakeSceneServices scenes;
            scenes.scenes["Karts\\Demo.lws"] = DemoKart::PointScene();
            scenes.models = {"KartBody.lwo", "KartTyre.lwo"}; // a kart that cannot be seen is not raced
            Vi_Init();
            Game_ClearData();
            Game_LoadGameData();
            FrontEnd_ClearPlayerSetups();
            FrontEnd_ResetPlayerSetups();
            FrontEnd_SetLevelFile(kLevel, 0);
            FrontEnd_SetLevelFile("NONE", 1);
            for (int i = 0; i < karts; ++i) {
                FrontEnd_SetPlayerAi(i > 0, i);
                FrontEnd_SetPlayerVehicle(kKart, i);
            }
            GameMode_SetCurrent(GameMode_SingleRace);
            Game_SetMaxVehicles(PLAYER_MAX);
            Game_SetVehicleCount(karts);
            Game_SetLocalPlayerCount(1);
            AppState* state = Race_CreateProcess();
            Race_Init(state);
            Weapon_SetServices(&kServices);
            EXPECT_EQ(Player_GetCount(), karts);
            if (Player_GetCount() == karts) {
                VhWorld* world = Race_GetPhysicsWorld();
                VhBody* ground = VhBody_CreateMeshUnscaled("Ground", world, 0.0f, kVhMeshModeTriangles);
                const GrV3d origin{0, 0, 0};
                VhWorld_AddBody(world, ground, &origin, nullptr, nullptr);
                VhPick_AddBody(ground);
                // Past the countdown, which holds every weapon.
                for (int i = 0; i < 600 && Race_GetState() != RaceState_Running; ++i) Race_Update(state, kFrame);
                EXPECT_EQ(Race_GetState(), RaceState_Running);
                // Side by side on the grid, 5 apart, facing +z.
                for (int i = 0; i < karts; ++i) Place(i, {5.0f * float(i), 0.6f, 0.0f});
                body(state);
            }
            Race_Shutdown(state);
            Weapon_SetServices(nullptr);
            Vi_Shutdown();
            Game_StopPhysics();
        });
    }

    static Object* Kart(int i) { return Player_Get(i)->kart; }
    static TruckRecord* Rec(int i) { return Truck_Get(Kart(i)); }
    // Puts kart i at `at` facing `forward` (level), still.
    static void Place(int i, GrV3d at, GrV3d forward = {0, 0, 1})
    {
        const GrV3d up{0, 1, 0};
        VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(i)->vehicle);
        VhBody_SetPose(body, &at, &up, &forward);
        VhBody_ZeroVelocity(body);
        Frame_SetWorldPosition(Kart(i)->frame, &at);
        Frame_SetWorldOrientation(Kart(i)->frame, &forward, &up);
    }
    static void Frames(AppState* state, int n)
    {
        for (int f = 0; f < n; ++f) {
            Input_Update(kFrame);
            Race_Update(state, kFrame);
        }
    }
};

// Slots are read in order with every key; a type's fire function is found
// by "<type>_Fire" (the name itself when no type is given); more than eight
// weapons and more than eight attack boxes are left out.
TEST_F(KartWeapons, SlotsComeFromTheVehicleConfiguration)
{
    Keys keys;
    for (int i = 0; i < 10; ++i) keys.push_back({"Weapons", "Name" + std::to_string(i), "W" + std::to_string(i)});
    keys.push_back({"Weapons", "W0Type", "MachineGun"});
    keys.push_back({"Weapons", "W0RoundsPerSecond", "4"});
    keys.push_back({"Weapons", "W0Damage", "7.5"});
    keys.push_back({"Weapons", "W0MaxAmmo", "30"});
    keys.push_back({"Weapons", "W0AmmoPickupID", "bullets"});
    keys.push_back({"Weapons", "W0SoundEffect", "gun"});
    keys.push_back({"Weapons", "W0Outlet", "0.5,1,2"});
    keys.push_back({"Weapons", "W0HudImage", "gun.bmp"});
    keys.push_back({"Weapons", "W0Debounce", "TRUE"});
    keys.push_back({"Weapons", "W0Speed", "40"});
    keys.push_back({"Weapons", "W1Type", "Mine"});
    keys.push_back({"Weapons", "W2Type", "Shield"});
    keys.push_back({"Weapons", "W3Type", "Laser"}); // no such fire function
    for (int i = 0; i < 10; ++i) {
        const std::string box = "attackBox" + std::to_string(i);
        keys.push_back({"AnimWeapon", box + "AttackToUse", std::to_string(1 + i % 3)});
        keys.push_back({"AnimWeapon", box + "Size", "1,2," + std::to_string(i + 1)});
        keys.push_back({"AnimWeapon", box + "Offset", std::to_string(i) + ",0,0"});
    }
    keys.push_back({"AnimWeapon", "attackReactionTimeRange", "0.25"});
    keys.push_back({"AnimWeapon", "attackHumanReactionTimeRange", "0.5"});
    keys.push_back({"AnimWeapon", "afterAttackTimeRange", "1.5"});
    keys.push_back({"Targeting", "TargetOffset", "0,1.5,-0.5"});
    WriteData(keys);
    InRace(1, [](AppState*) {
        const TruckWeapons& w = Rec(0)->weapons;
        ASSERT_EQ(w.slotCount, kWeaponSlotCount);
        const WeaponSlot& gun = w.slots[0];
        EXPECT_EQ(gun.fire, Callback_Find("MachineGun_Fire"));
        EXPECT_NE(gun.fire, nullptr);
        EXPECT_FLOAT_EQ(gun.secondsPerShot, 0.25f);
        EXPECT_FLOAT_EQ(gun.damage, 7.5f);
        EXPECT_EQ(gun.maxAmmo, 30);
        EXPECT_EQ(gun.ammo, 30) << "a slot starts stocked";
        EXPECT_EQ(gun.ammoPickupId, String_Hash("bullets", 0, 1));
        EXPECT_STREQ(gun.sound, "gun");
        EXPECT_FLOAT_EQ(gun.outlet.x, 0.5f);
        EXPECT_FLOAT_EQ(gun.outlet.y, 1.0f);
        EXPECT_FLOAT_EQ(gun.outlet.z, 2.0f);
        EXPECT_STREQ(gun.hudImage, "gun.bmp");
        EXPECT_EQ(gun.debounce, 1u);
        EXPECT_FLOAT_EQ(gun.speed, 40.0f);
        EXPECT_EQ(w.slots[1].fire, Callback_Find("Mine_Fire"));
        EXPECT_EQ(w.slots[2].fire, Callback_Find("Shield_Fire"));
        EXPECT_NE(w.slots[2].fire, nullptr);
        EXPECT_EQ(w.slots[3].fire, nullptr);
        EXPECT_EQ(w.slots[4].fire, nullptr) << "W4_Fire is not registered";
        EXPECT_EQ(w.slots[1].secondsPerShot, 0.0f);

        ASSERT_EQ(w.boxCount, kWeaponAttackBoxCount);
        for (int i = 0; i < kWeaponAttackBoxCount; ++i) {
            EXPECT_EQ(w.boxes[i].attack, 1 + i % 3) << i;
            EXPECT_FLOAT_EQ(w.boxes[i].size.z, float(i + 1)) << i;
            EXPECT_FLOAT_EQ(w.boxes[i].offset.x, float(i)) << i;
        }
        EXPECT_FLOAT_EQ(w.reactionTimeRange, 0.25f);
        EXPECT_FLOAT_EQ(w.humanReactionTimeRange, 0.5f);
        EXPECT_FLOAT_EQ(w.afterAttackTimeRange, 1.5f);
        EXPECT_FLOAT_EQ(w.targetOffset.y, 1.5f);
        EXPECT_FLOAT_EQ(w.targetOffset.z, -0.5f);
    });
}

// A slot is ready with a fire function and rounds left, or with MaxAmmo 0
// (unlimited) however often it fires; a pickup restocks the first slot it
// names, never past the maximum.
TEST_F(KartWeapons, AmmunitionRunsOutIsRestockedAndCapped)
{
    WriteData(Slots({{"Mines", "Mine", "10", "2", "MineBox", "0"},
                     {"Missiles", "Missile", "10", "0", "", "30"},
                     {"MoreMines", "Mine", "10", "5", "MineBox", "0"},
                     {"Laser", "", "10", "0", "", "0"}}));
    InRace(1, [](AppState*) {
        Object* kart = Kart(0);
        TruckWeapons& w = Rec(0)->weapons;
        ASSERT_EQ(w.slotCount, 4);
        struct Step {
            const char* what;
            int32_t slot;
            int32_t fired; // Weapon_FireSlot's answer
            int32_t readyAfter;
        } steps[] = {
            {"first mine", 0, 1, 1},   {"second mine", 0, 1, 0},     {"no third", 0, 0, 0},
            {"unlimited", 1, 1, 1},    {"unlimited again", 1, 1, 1}, {"no fire function", 3, 0, 0},
            {"out of range", 7, 0, 0},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(Weapon_FireSlot(kart, s.slot), s.fired) << s.what;
            EXPECT_EQ(Truck_SlotReady(kart, s.slot), s.readyAfter) << s.what;
        }
        for (int i = 0; i < 100; ++i) Weapon_FireSlot(kart, 1);
        EXPECT_EQ(Truck_SlotReady(kart, 1), 1) << "MaxAmmo 0 never runs dry";
        EXPECT_EQ(w.slots[1].ammo, 0);

        ObjectDef def;
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "MineBox");
        std::snprintf(def.physicalModel, sizeof def.physicalModel, "NOCOLLISION");
        Object* box = Object_CreateFromDef(static_cast<ObjectList*>(Race_GetLevelObjects()), &def);
        ASSERT_NE(box, nullptr);
        std::snprintf(def.name, sizeof def.name, "Crate");
        Object* crate = Object_CreateFromDef(static_cast<ObjectList*>(Race_GetLevelObjects()), &def);
        ASSERT_NE(crate, nullptr);
        struct Restock {
            const Object* pickup;
            int32_t amount, taken, mines, moreMines;
        } restocks[] = {
            {box, 1, 1, 1, 5}, // the first slot it names
            {box, 9, 1, 2, 5}, // capped at MaxAmmo 2
            {crate, 3, 0, 2, 5},
        };
        for (const Restock& r : restocks) {
            EXPECT_EQ(Truck_AddAmmo(kart, r.pickup, r.amount), r.taken) << r.pickup->name << " " << r.amount;
            EXPECT_EQ(w.slots[0].ammo, r.mines) << r.pickup->name << " " << r.amount;
            EXPECT_EQ(w.slots[2].ammo, r.moreMines) << r.pickup->name << " " << r.amount;
        }
        EXPECT_EQ(Truck_SlotReady(kart, 0), 1);
    });
}

// Every 16 frames a kart whose current weapon is the machine gun aims: at
// the nearest kart within 1000 ahead (forward . direction above 0.8), else
// along its forward axis. Fired, the gun damages the kart it aims at and
// nothing when it aims at no kart.
TEST_F(KartWeapons, TheMachineGunHitsTheKartAheadAndNothingWithoutATarget)
{
    WriteData(Slots({{"Gun", "MachineGun", "6", "0", "", "0"}}));
    InRace(2, [](AppState* state) {
        struct Case {
            const char* what;
            GrV3d other; // where the second kart stands; the first is at the origin facing +z
            bool aimed;
        } cases[] = {
            {"20 ahead", {0, 0.6f, 20}, true},         {"ahead, a little aside", {5, 0.6f, 30}, true}, // dot 0.986
            {"ahead but wide", {16, 0.6f, 20}, false},                                                 // dot 0.78
            {"behind", {0, 0.6f, -20}, false},         {"beyond 1000", {0, 0.6f, 1010}, false},
        };
        for (const Case& c : cases) {
            Place(0, {0, 0.6f, 0});
            Place(1, c.other);
            Rec(0)->weapons.aimObject = nullptr;
            Rec(0)->weapons.fireCountdown = 0;
            EXPECT_EQ(Weapon_FindAimTarget(Kart(0)), c.aimed ? Kart(1) : nullptr) << c.what;
            Frames(state, 1); // the aim test runs on this frame's step
            EXPECT_EQ(Rec(0)->weapons.aimObject, c.aimed ? Kart(1) : nullptr) << c.what;
            Truck_SetHealth(Kart(1), TRUCK_FULL_HEALTH);
            ASSERT_EQ(Weapon_FireSlot(Kart(0), 0), 1) << c.what;
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(1)), c.aimed ? TRUCK_FULL_HEALTH - 6.0f : TRUCK_FULL_HEALTH) << c.what;
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(0)), TRUCK_FULL_HEALTH) << c.what;
        }
        // A shielded kart ahead is aimed at and takes nothing.
        Place(1, {0, 0.6f, 20});
        Rec(1)->weapons.shieldActive = 1;
        Rec(1)->weapons.shieldTime = 100.0f;
        Rec(0)->weapons.fireCountdown = 0;
        Frames(state, 1);
        EXPECT_EQ(Rec(0)->weapons.aimObject, Kart(1));
        Truck_SetHealth(Kart(1), TRUCK_FULL_HEALTH);
        ASSERT_EQ(Weapon_FireSlot(Kart(0), 0), 1);
        EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(1)), TRUCK_FULL_HEALTH) << "shielded";
        Rec(1)->weapons.shieldActive = 0;

        // The aim is tested once in 16 frames: a kart that drives into the
        // sights is seen at the next test.
        Place(1, {0, 0.6f, -20});
        Rec(0)->weapons.fireCountdown = 0;
        Frames(state, 1);
        ASSERT_EQ(Rec(0)->weapons.aimObject, nullptr);
        Place(1, {0, 0.6f, 20});
        Frames(state, 15);
        EXPECT_EQ(Rec(0)->weapons.aimObject, nullptr) << "15 frames on";
        Frames(state, 1);
        EXPECT_EQ(Rec(0)->weapons.aimObject, Kart(1)) << "16 frames on";

        // A post between the karts takes the shot: the aim stops at it and
        // the kart behind it is not hurt; without a kart ahead the aim
        // along the forward axis finds the post too.
        ObjectDef def;
        Object_InitDef(&def);
        std::snprintf(def.name, sizeof def.name, "Post");
        std::snprintf(def.physicalModel, sizeof def.physicalModel, "SPHERE 2");
        Object* post = Object_CreateFromDef(static_cast<ObjectList*>(Race_GetLevelObjects()), &def);
        ASSERT_NE(post, nullptr);
        const GrV3d postAt{0, 1.1f, 10};
        Object_SetTransform(post, &postAt, nullptr, nullptr);
        Object_AddToWorld(post, kObjectAddAll);
        for (const GrV3d& other : {GrV3d{0, 0.6f, 20}, GrV3d{0, 0.6f, -20}}) {
            Place(0, {0, 0.6f, 0});
            Place(1, other);
            Rec(0)->weapons.fireCountdown = 0;
            Frames(state, 1);
            EXPECT_EQ(Rec(0)->weapons.aimObject, post) << "other kart at z " << other.z;
            EXPECT_NEAR(Rec(0)->weapons.aimPoint.z, 8.0f, 0.3f) << "the post's near side";
            Truck_SetHealth(Kart(1), TRUCK_FULL_HEALTH);
            ASSERT_EQ(Weapon_FireSlot(Kart(0), 0), 1);
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(1)), TRUCK_FULL_HEALTH);
        }
    });
}

// Mines and missiles take the current slot's outlet, damage and speed: both
// start over the ground under the outlet, 1.5 above it (a missile started
// at the outlet itself reached into the road and went off at once).
TEST_F(KartWeapons, MinesAndMissilesLeaveFromTheSlotsOutlet)
{
    WriteData(Slots({{"Mines", "Mine", "30", "0", "", "0"}, {"Rockets", "Missile", "45", "0", "", "25"}}));
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo(kWeaponsDataPath, "WeaponsData\n", "Data", &error)) << error;
    InRace(1, [](AppState*) {
        ASSERT_EQ(Weapon_LoadData(), 1);
        auto* pool = static_cast<ObjectList*>(Race_GetSecondObjects());
        struct Case {
            int32_t slot;
            bool mine;
            float damage;
        } cases[] = {{0, true, 30}, {1, false, 45}};
        for (const Case& c : cases) {
            Place(0, {0, 0.6f, 0});
            Object_DestroyAll(pool);
            ASSERT_EQ(Weapon_FireSlot(Kart(0), c.slot), 1);
            Object* shot = static_cast<Object*>(List_ForEach(
                pool, [](void*, void*) { return 1; }, nullptr));
            ASSERT_NE(shot, nullptr) << c.slot;
            EXPECT_EQ(c.mine ? Weapon_GetMineDamage(shot) : Weapon_GetMissileDamage(shot), c.damage);
            GrV3d at, outlet;
            Object_GetTransform(shot, &at, nullptr, nullptr);
            const GrV3d local{0, 0.5f, 1};
            Frame_TransformPointToWorld(Kart(0)->frame, &outlet, &local);
            EXPECT_NEAR(at.x, outlet.x, 1e-3f) << c.slot;
            EXPECT_NEAR(at.z, outlet.z, 1e-3f) << c.slot;
            EXPECT_NEAR(at.y, kWeaponGroundLift, 1e-3f) << c.slot << ": 1.5 above the ground";
        }
        Object_DestroyAll(pool);
        Weapon_FreeData();
    });
}

// A kart prefers a target only when it is both nearer and better aligned
// than the one chosen before it.
TEST_F(KartWeapons, TheAimTargetMustBeNearerAndBetterAligned)
{
    WriteData(Slots({{"Gun", "MachineGun", "6", "0", "", "0"}}));
    InRace(3, [](AppState*) {
        struct Case {
            const char* what;
            GrV3d first, second; // karts 1 and 2, seen in that order
            int chosen;
        } cases[] = {
            {"nearer and better aligned", {10, 0.6f, 40}, {0, 0.6f, 20}, 2},
            {"nearer, worse aligned", {0, 0.6f, 40}, {6, 0.6f, 20}, 1},
            {"better aligned, farther", {6, 0.6f, 20}, {0, 0.6f, 40}, 1},
        };
        for (const Case& c : cases) {
            Place(0, {0, 0.6f, 0});
            Place(1, c.first);
            Place(2, c.second);
            EXPECT_EQ(Weapon_FindAimTarget(Kart(0)), Kart(c.chosen)) << c.what;
        }
    });
}

// The shield is on for its slot's Speed seconds of race frames.
TEST_F(KartWeapons, TheShieldLastsItsSpeedInSeconds)
{
    WriteData(Slots({{"Gun", "MachineGun", "6", "0", "", "0"}, {"Guard", "Shield", "0", "1", "", "2.5"}}));
    InRace(1, [](AppState* state) {
        Object* kart = Kart(0);
        EXPECT_EQ(Truck_IsProtected(kart), 0);
        ASSERT_EQ(Weapon_FireSlot(kart, 1), 1);
        EXPECT_EQ(Truck_IsProtected(kart), 1);
        EXPECT_EQ(Truck_SlotReady(kart, 1), 0) << "its one charge is spent";
        Frames(state, 148); // 2.467 s
        EXPECT_EQ(Truck_IsProtected(kart), 1);
        Frames(state, 4); // 2.533 s
        EXPECT_EQ(Truck_IsProtected(kart), 0);
        // A race restart takes a running shield down.
        Weapon_ResetVehicleWeapons(kart);
        EXPECT_EQ(Truck_SlotReady(kart, 1), 1) << "restocked";
        ASSERT_EQ(Weapon_FireSlot(kart, 1), 1);
        Weapon_ResetVehicleWeapons(kart);
        EXPECT_EQ(Truck_IsProtected(kart), 0);
    });
}

// A melee attack tests the boxes of that attack against the other karts'
// positions in the attacker's frame: a box on one side finds the kart
// beside on that side only, and turning the attacker round swaps the
// sides; the target is aimed at its TargetOffset. An exploded kart is not
// a target.
TEST_F(KartWeapons, AMeleeBoxHitsTheKartBeside)
{
    Keys keys = Slots({{"Gun", "MachineGun", "6", "0", "", "0"}});
    keys.push_back({"AnimWeapon", "attackBox0AttackToUse", "1"});
    keys.push_back({"AnimWeapon", "attackBox0Size", "3,3,4"});
    keys.push_back({"AnimWeapon", "attackBox0Offset", "3,0,0"});
    keys.push_back({"AnimWeapon", "attackBox1AttackToUse", "2"});
    keys.push_back({"AnimWeapon", "attackBox1Size", "3,3,4"});
    keys.push_back({"AnimWeapon", "attackBox1Offset", "-3,0,0"});
    keys.push_back({"Targeting", "TargetOffset", "0,1,0"});
    WriteData(keys);
    InRace(2, [](AppState*) {
        struct Case {
            const char* what;
            GrV3d forward; // of the attacker at the origin
            GrV3d other;
            int hitBy; // the attack that finds the other kart, 0 none
        } cases[] = {
            {"on one side", {0, 0, 1}, {3, 0.6f, 0.5f}, 0},
            {"on the other side", {0, 0, 1}, {-3, 0.6f, 0.5f}, 0},
            {"too far aside", {0, 0, 1}, {6, 0.6f, 0}, -1},
            {"ahead", {0, 0, 1}, {0, 0.6f, 3}, -1},
        };
        // Which attack finds the kart on +x facing +z decides the sides.
        Place(0, {0, 0.6f, 0});
        Place(1, {3, 0.6f, 0.5f});
        const int right = Truck_MeleeAttack(Kart(0), 1) ? 1 : Truck_MeleeAttack(Kart(0), 2) ? 2 : 0;
        ASSERT_NE(right, 0) << "one box finds the kart beside";
        const int left = 3 - right;
        for (const Case& c : cases) {
            for (const GrV3d& forward : {c.forward, GrV3d{-c.forward.x, 0, -c.forward.z}}) {
                Place(0, {0, 0.6f, 0}, forward);
                Place(1, c.other);
                int expect = 0;
                if (c.hitBy == 0) {
                    const bool plusX = c.other.x > 0;
                    const bool turned = forward.z < 0;
                    expect = plusX != turned ? right : left;
                }
                for (int attack = 1; attack <= 2; ++attack) {
                    const int32_t hit = Truck_MeleeAttack(Kart(0), attack);
                    EXPECT_EQ(hit, attack == expect ? 1 : 0)
                        << c.what << " facing " << forward.z << " attack " << attack;
                    EXPECT_EQ(Rec(0)->weapons.target, attack == expect ? Kart(1) : nullptr) << c.what;
                    if (attack == expect) {
                        EXPECT_NEAR(Rec(0)->weapons.targetPoint.x, c.other.x, 1e-3f) << c.what;
                        EXPECT_NEAR(Rec(0)->weapons.targetPoint.y, c.other.y + 1.0f, 1e-3f) << c.what;
                    }
                }
            }
        }
        Place(0, {0, 0.6f, 0});
        Place(1, {3, 0.6f, 0});
        Truck_SetHealth(Kart(1), TRUCK_EXPLODED);
        EXPECT_EQ(Truck_MeleeAttack(Kart(0), right), 0) << "exploded";
    });
}

// A weapon figure's "Weapon" frames become spheres in the level pool that
// wait until their animation plays. A swing through the kart beside counts
// one swing and one hit (WeaponHit to the score) however often it touches,
// damages it and pushes it; the swing that knocks it out counts one fatal
// hit (WeaponFatalHit); a shielded kart takes nothing and counts nothing.
TEST_F(KartWeapons, AnAnimatedWeaponScoresOneHitPerSwing)
{
    Keys keys = Slots({{"Gun", "MachineGun", "6", "0", "", "0"}});
    keys.push_back({"AnimWeapon", "Name", "Club"});
    WriteData(keys);
    WriteClub("Weapon_1_1_2"); // radius 1, damage 1 a touch, impulse 2
    std::string error;
    // The first player's MeleeAttack on the space bar.
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Controller\\ControllerPC_1.cfg",
                              "ViController\n    Actions\n        MeleeAttack = \"Keyboard,Space\"\n", "Data", &error))
        << error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\GameData.cfg",
                              "GameData\n    Scoring\n        WeaponHit = 5\n        WeaponFatalHit = 20\n", "Data",
                              &error))
        << error;
    InRace(2, [](AppState* state) {
        ASSERT_EQ(Game_GetWeaponHit(), 5);
        TruckWeapons& w = Rec(0)->weapons;
        ASSERT_NE(w.figure, nullptr);
        ASSERT_EQ(Anim_GetCount(w.figure), 2u);
        // One sphere per kart: each kart carries the figure.
        std::vector<Object*> spheres;
        List_ForEach(
            static_cast<ObjectList*>(Race_GetLevelObjects()),
            [](void* e, void* out) {
                if (AnimWeapon_IsWeaponObject(static_cast<Object*>(e)))
                    static_cast<std::vector<Object*>*>(out)->push_back(static_cast<Object*>(e));
                return 0;
            },
            &spheres);
        ASSERT_EQ(spheres.size(), 2u);
        Object* club = AnimWeapon_GetOwner(spheres[0]) == Kart(0) ? spheres[0] : spheres[1];
        ASSERT_EQ(AnimWeapon_GetOwner(club), Kart(0));
        Frames(state, 2);
        EXPECT_EQ(AnimWeapon_GetState(club), uint32_t(AnimWeapon_Waiting));
        // Waiting, the sphere is a phantom: a kart passes through the place
        // where it waits; swinging, it strikes.
        EXPECT_EQ(VhBody_IsPhantom(club->body), 1);

        TruckRecord* me = Rec(0);
        TruckRecord* victim = Rec(1);
        struct Swing {
            const char* what;
            float health; // the victim's before the swing
            bool shielded;
            int swings, hits, fatal; // the attacker's totals after it
            float score;
        } swings[] = {
            {"a hit", 100, false, 1, 1, 0, 5},
            {"another", 100, false, 2, 2, 0, 10},
            {"a knock-out", 0.5f, false, 3, 3, 1, 35},
            {"shielded", 100, true, 4, 3, 1, 35},
        };
        for (const Swing& s : swings) {
            Place(0, {0, 0.6f, 0});
            Place(1, {4, 0.6f, 0});
            Truck_SetHealth(Kart(1), s.health);
            victim->weapons.shieldActive = s.shielded ? 1u : 0u;
            victim->weapons.shieldTime = 100.0f;
            if (s.swings == 1) {
                // The pad's MeleeAttack starts the first swing.
                Key(kKeySpace, true);
                Frames(state, 1);
                Key(kKeySpace, false);
                EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 1u) << "MeleeAttack plays animation 1";
            } else {
                ASSERT_EQ(Weapon_StartMelee(Kart(0), 1), 1) << s.what;
            }
            EXPECT_EQ(Weapon_StartMelee(Kart(0), 1), 0) << s.what << ": not while a swing plays";
            int frames = 0;
            bool active = false;
            for (; frames < 60 && (frames < 2 || Anim_GetCurrentIndex(w.figure) != 0); ++frames) {
                Frames(state, 1);
                if (AnimWeapon_GetState(club) == AnimWeapon_Active) {
                    active = true;
                    EXPECT_EQ(VhBody_IsPhantom(club->body), 0) << s.what;
                }
            }
            Frames(state, 2);
            EXPECT_TRUE(active) << s.what;
            EXPECT_EQ(VhBody_IsPhantom(club->body), 1) << s.what;
            EXPECT_LT(frames, 40) << s.what << ": back at rest after the half second";
            EXPECT_EQ(AnimWeapon_GetState(club), uint32_t(AnimWeapon_Waiting)) << s.what;
            EXPECT_EQ(me->thirdCounter, s.swings) << s.what;
            EXPECT_EQ(me->weaponHits, s.hits) << s.what;
            EXPECT_EQ(me->fatalHits, s.fatal) << s.what;
            EXPECT_FLOAT_EQ(me->score, s.score) << s.what;
            if (s.shielded)
                EXPECT_FLOAT_EQ(victim->health, s.health) << s.what;
            else
                EXPECT_LE(victim->health, s.health - 1.0f) << s.what;
            EXPECT_FLOAT_EQ(me->health, TRUCK_FULL_HEALTH) << s.what << ": never its own kart";
        }
        victim->weapons.shieldActive = 0;

        // A new level empties the level pool; the karts' reset brings their
        // spheres back, once.
        auto* level = static_cast<ObjectList*>(Race_GetLevelObjects());
        Object_DestroyAll(level);
        EXPECT_EQ(AnimWeapon_ResetForKart(Kart(0), level), 0);
        Truck_Reset(Kart(0));
        Truck_Reset(Kart(0));
        EXPECT_EQ(AnimWeapon_ResetForKart(Kart(0), level), 1);
    });
}

// Computer drivers with weapons (the level has no route, so they hold
// still): a kart inside an attack box draws a swing once the reaction time
// (at most the target's human range) has run, aimed at that kart; a kart
// ahead gets the first slot chosen one frame in eight; a held pickup is
// used before long.
TEST_F(KartWeapons, AComputerDriverSwingsAtAKartInItsAttackBoxAndChoosesAWeapon)
{
    Keys keys = Slots({{"Gun", "MachineGun", "6", "0", "", "0"}});
    keys.push_back({"AnimWeapon", "Name", "Club"});
    for (int b = 0; b < 2; ++b) {
        const std::string box = "attackBox" + std::to_string(b);
        keys.push_back({"AnimWeapon", box + "AttackToUse", "1"});
        keys.push_back({"AnimWeapon", box + "Size", "3,3,4"});
        keys.push_back({"AnimWeapon", box + "Offset", b == 0 ? "5,0,0" : "-5,0,0"});
    }
    keys.push_back({"AnimWeapon", "attackReactionTimeRange", "2.0"});
    keys.push_back({"AnimWeapon", "attackHumanReactionTimeRange", "0.5"});
    keys.push_back({"AnimWeapon", "afterAttackTimeRange", "1.0"});
    WriteData(keys);
    WriteClub("Weapon_1_1_2");
    InRace(2, [](AppState* state) {
        TruckRecord* ai = Rec(1);
        ASSERT_EQ(ai->kind, uint32_t(TruckKind_Computer));
        ASSERT_NE(ai->weapons.figure, nullptr);
        // Kart 0 (human) 5 to the side of kart 1.
        Place(0, {0, 0.6f, 0});
        Place(1, {5, 0.6f, 0});
        int swingAt = -1;
        float reaction = -1.0f;
        for (int f = 0; f < 90 && swingAt < 0; ++f) {
            Frames(state, 1);
            if (reaction < 0.0f && ai->aiDriver->weaponRequest != 0) reaction = ai->aiDriver->reactionTime;
            if (Anim_GetCurrentIndex(ai->weapons.figure) == 1) swingAt = f;
        }
        ASSERT_GE(swingAt, 0) << "no swing in 1.5 s";
        EXPECT_LE(reaction, 0.5f);
        EXPECT_LE(swingAt * kFrame, 0.5f + 3.0f * kFrame);
        EXPECT_EQ(ai->weapons.target, Kart(0));
        EXPECT_EQ(ai->aiDriver->weaponRequest, 0u); // handed over
        EXPECT_GT(ai->aiDriver->attackHold, 0.0f);

        // Kart 0 20 ahead: slot 0 is chosen within a second.
        Place(0, {5, 0.6f, 20});
        bool chosen = false;
        for (int f = 0; f < 60 && !chosen; ++f) {
            Frames(state, 1);
            chosen = ai->aiDriver->weaponSelected != 0;
        }
        EXPECT_TRUE(chosen);
        EXPECT_EQ(ai->weapons.current, 0);

        // A held pickup is used one frame in a hundred: within ten seconds.
        ai->heldKind = 3;
        ai->heldLevel = 0;
        int heldFrames = 0;
        for (; heldFrames < 600 && ai->heldKind != 0; ++heldFrames) Frames(state, 1);
        EXPECT_EQ(ai->heldKind, 0);
        EXPECT_GT(heldFrames, 1); // not at once
    });
}

// A race restart puts the level's props and targets back: a broken target
// stands again on its own body, a knocked prop is back where it stood.
TEST_F(KartWeapons, ARestartResetsPropsAndTargets)
{
    WriteData(Slots({{"Gun", "MachineGun", "6", "0", "", "0"}}));
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Objects\\GenericObject.cfg",
                              "Object\n    Description\n        PhysicalModel = SPHERE 1\n        Mass = 1\n"
                              "        Constructor = GenericObject_Constructor\n"
                              "        Destructor = GenericObject_Destructor\n"
                              "        Update = GenericObject_Update\n        Collision = GenericObject_Collision\n",
                              "Data", &error))
        << error;
    PutObject("Rubble", Box({0, 0.25f, 0}, {3, 0.5f, 3}));
    ASSERT_TRUE(Cfb_CompileTo("Objects\\Target.cfg",
                              "Object\n    Description\n        PhysicalModel = SPHERE 1\n"
                              "        Constructor = ShootObject_Constructor\n"
                              "        Destructor = ShootObject_Destructor\n"
                              "        Update = ShootObject_Update\n        Collision = ShootObject_Collision\n"
                              "        StringVal0 = Rubble\n",
                              "Data", &error))
        << error;
    InRace(1, [](AppState* state) {
        auto* level = static_cast<ObjectList*>(Race_GetLevelObjects());
        auto At = [](GrV3d p) {
            Frame* f = Frame_Create(nullptr);
            Frame_SetPosition(f, &p);
            Frame_UpdateWorldMatrix(f);
            Object_SetLevelFrame(f);
            return f;
        };
        Frame* propFrame = At({10, 1.2f, 10});
        Object* prop = Object_LoadDefinition("Objects\\GenericObject.cfg", nullptr, level);
        Frame* targetFrame = At({-10, 1, 10});
        Object* target = Object_LoadDefinition("Objects\\Target.cfg", nullptr, level);
        Object_SetLevelFrame(nullptr);
        Frame_Destroy(&propFrame);
        Frame_Destroy(&targetFrame);
        ASSERT_TRUE(GenericObject_IsGenericObject(prop));
        ASSERT_TRUE(ShootObject_IsShootObject(target));
        VhBody* standing = target->body;

        // A target of no health breaks at once; the prop is sent flying.
        const GrV3d kick{0, 10, 20};
        VhBody_SetActive(prop->body, 1);
        VhBody_SetLinearVelocity(prop->body, &kick);
        Frames(state, 20);
        EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Broken));
        EXPECT_NE(target->body, standing);
        GrV3d at;
        Object_GetTransform(prop, &at, nullptr, nullptr);
        EXPECT_GT(at.z, 14.0f);

        Race_Restart();
        EXPECT_EQ(ShootObject_GetState(target), uint32_t(ShootObject_Standing));
        EXPECT_EQ(target->body, standing);
        Object_GetTransform(prop, &at, nullptr, nullptr);
        EXPECT_NEAR(at.x, 10.0f, 1e-3f);
        EXPECT_NEAR(at.z, 10.0f, 1e-3f);
    });
}

// ---- The whole game's set -----------------------------------------------------------

// Races of the built "game" set: its kart armed by the set's own data, on
// the first track.
class GameSetWeapons : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ClearPlayerSetups();
        UseSet("game");
    }
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        GameRun::TearDown();
    }

public:
    // Two karts of the set (both people's, so that the one not driven waits
    // on the grid, or the second a computer driver's) in a single race on
    // Track1 run to its start; `log` gets what the race's start wrote to
    // stderr.
    static void InRace(std::function<void(AppState*)> body, std::string* log, bool secondComputer = false,
                       const char* level = "Levels\\Track1\\Track1.cfg", const char* second = "Vehicles\\Kart01.cfg")
    {
        GameRun::InGame([&] {
            Game_LoadGameData();
            Game_StartPhysics();
            Vi_Init();
            FrontEnd_ResetPlayerSetups();
            FrontEnd_SetLevelFile(level, 0);
            FrontEnd_SetLevelFile("NONE", 1);
            for (int i = 0; i < 2; ++i) {
                FrontEnd_SetPlayerVehicle(i == 0 ? "Vehicles\\Kart01.cfg" : second, i);
                FrontEnd_SetPlayerAi(secondComputer && i == 1 ? 1 : 0, i);
            }
            GameMode_SetCurrent(GameMode_SingleRace);
            Game_SetMaxVehicles(PLAYER_MAX);
            Game_SetVehicleCount(2);
            Game_SetLocalPlayerCount(1);
            ::testing::internal::CaptureStderr();
            AppState* state = Race_CreateProcess();
            Race_Init(state);
            *log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(Player_GetCount(), 2);
            for (int i = 0; i < 600 && Race_GetState() != RaceState_Running; ++i) Race_Update(state, kFrame);
            EXPECT_EQ(Race_GetState(), RaceState_Running);
            if (Player_GetCount() == 2 && Race_GetState() == RaceState_Running) body(state);
            Race_Shutdown(state);
            Vi_Shutdown();
            Game_StopPhysics();
        });
    }
    static Object* Kart(int i) { return Player_Get(i)->kart; }
    static TruckRecord* Rec(int i) { return Truck_Get(Kart(i)); }
    static GrV3d PositionOf(Object* o)
    {
        GrV3d at;
        Object_GetTransform(o, &at, nullptr, nullptr);
        return at;
    }
    // Kart 1 set down still `ahead` metres in front of kart 0 (on its
    // forward axis), facing the same way.
    static void PutAhead(float ahead)
    {
        GrV3d at, up, forward;
        Object_GetTransform(Kart(0), &at, &up, &forward);
        const GrV3d there{at.x + forward.x * ahead, at.y, at.z + forward.z * ahead};
        VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(1)->vehicle);
        VhBody_SetPose(body, &there, &up, &forward);
        VhBody_ZeroVelocity(body);
        Frame_SetWorldPosition(Kart(1)->frame, &there);
        Frame_SetWorldOrientation(Kart(1)->frame, &forward, &up);
    }
    static void Frames(AppState* state, int n)
    {
        for (int f = 0; f < n; ++f) Race_Update(state, kFrame);
    }
    // Kart `who` set down still `ahead` metres in front of kart `of`.
    static void PutAheadOf(int who, int of, float ahead)
    {
        GrV3d at, up, forward;
        Object_GetTransform(Kart(of), &at, &up, &forward);
        const GrV3d there{at.x + forward.x * ahead, at.y, at.z + forward.z * ahead};
        VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(who)->vehicle);
        VhBody_SetPose(body, &there, &up, &forward);
        VhBody_ZeroVelocity(body);
        Frame_SetWorldPosition(Kart(who)->frame, &there);
        Frame_SetWorldOrientation(Kart(who)->frame, &forward, &up);
    }
    // The projectiles of kart i's projectile set in flight.
    static std::vector<Object*> InFlight(int i)
    {
        struct Scan {
            uint32_t id;
            std::vector<Object*> found;
        } scan{Rec(i)->weapons.launcherId, {}};
        List_ForEach(
            Projectile_GetPool(),
            [](void* e, void* out) {
                auto* o = static_cast<Object*>(e);
                auto* s = static_cast<Scan*>(out);
                const ProjectileObject* p = Projectile_GetData(o);
                if (p && (p->state & kProjectileInFlight) && Projectile_GetLauncherId(o) == s->id)
                    s->found.push_back(o);
                return 0;
            },
            &scan);
        return scan.found;
    }
    // The objects of the race's second pool (mines and missiles).
    static std::vector<Object*> Shots()
    {
        std::vector<Object*> shots;
        List_ForEach(
            static_cast<ObjectList*>(Race_GetSecondObjects()),
            [](void* o, void* out) {
                static_cast<std::vector<Object*>*>(out)->push_back(static_cast<Object*>(o));
                return 0;
            },
            &shots);
        return shots;
    }
};

float Distance(const GrV3d& a, const GrV3d& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The set holds the weapons' data and the projectile list, so the race
// starts without a word about them: the mine, missile and homing missile
// models, the turbo and shield tuning, the weapons' sounds, four
// projectile files and the kart's projectile set. The kart carries the
// machine gun, the missile, the mine and the shield, each restocked by its
// own pickup.
TEST_F(GameSetWeapons, TheRaceStartsWithTheWeaponsDataAndTheKartsArmed)
{
    std::string log;
    InRace(
        [](AppState*) {
            const WeaponData* data = Weapon_GetData();
            EXPECT_EQ(data->loaded, 1u);
            for (const WeaponModel* m : {&data->mine, &data->missile, &data->homingMissile}) {
                EXPECT_NE(m->model, nullptr);
                EXPECT_NE(m->body, nullptr);
            }
            EXPECT_NE(data->soundGroup, 0u);
            for (int level = 0; level < 3; ++level) {
                EXPECT_GT(Weapon_GetTurboDuration(level), 0.0f) << level;
                EXPECT_GT(Weapon_GetShieldDuration(level), 0.0f) << level;
                // Faster than the kart can go on its own.
                EXPECT_GT(Weapon_GetTurboSpeed(level), Truck_GetTopSpeed(Kart(0))) << level;
            }
            EXPECT_EQ(Projectile_GetFileCount(), 4u); // with the cluster bomb's bomblets

            const TruckWeapons& w = Rec(0)->weapons;
            const char* const fires[] = {"MachineGun_Fire", "Missile_Fire", "Mine_Fire", "Shield_Fire"};
            const char* const pickups[] = {"MachineGunAmmo", "MissileAmmo", "MineAmmo", "ShieldPickup"};
            ASSERT_EQ(w.slotCount, 4);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(w.slots[i].fire, Callback_Find(fires[i])) << fires[i];
                EXPECT_NE(w.slots[i].fire, nullptr) << fires[i];
                EXPECT_EQ(w.slots[i].ammoPickupId, String_Hash(pickups[i], 0, 1)) << fires[i];
                EXPECT_GT(w.slots[i].ammo, 0) << fires[i];
                EXPECT_EQ(Truck_SlotReady(Kart(0), i), 1) << fires[i];
            }
            EXPECT_NE(w.launcher, nullptr);
        },
        &log);
    for (const char* unread : {"Weapon_LoadData", "Projectile_LoadDefs", "Projectile_LoadFile", "no fire function"})
        EXPECT_EQ(log.find(unread), std::string::npos) << log;
}

// Each weapon of the set's kart fired in the race: the machine gun hits the
// kart ahead at once; the missile flies on from the outlet and hits the
// kart 20 ahead; the mine lies behind and hurts the kart that drives onto
// it; the shield holds for its five seconds and keeps a missile off.
TEST_F(GameSetWeapons, EachWeaponOfTheKartFiresAndHits)
{
    std::string log;
    InRace(
        [](AppState* state) {
            Object* shooter = Kart(0);
            Object* target = Kart(1);
            const TruckWeapons& w = Rec(0)->weapons;

            // Machine gun: aimed at the kart ahead at the next aim test.
            PutAhead(15.0f);
            Rec(0)->weapons.fireCountdown = 0;
            Frames(state, 1);
            ASSERT_EQ(w.aimObject, target);
            ASSERT_EQ(Weapon_FireSlot(shooter, 0), 1);
            EXPECT_FLOAT_EQ(Truck_GetHealth(target), TRUCK_FULL_HEALTH - w.slots[0].damage);
            EXPECT_EQ(w.slots[0].ammo, w.slots[0].maxAmmo - 1);

            // Missile: out of the outlet, on along the kart's forward axis
            // at its speed, into the kart ahead.
            Truck_SetHealth(target, TRUCK_FULL_HEALTH);
            PutAhead(20.0f);
            ASSERT_EQ(Weapon_FireSlot(shooter, 1), 1);
            std::vector<Object*> shots = Shots();
            ASSERT_EQ(shots.size(), 1u);
            Object* missile = shots[0];
            ASSERT_TRUE(Weapon_IsMissile(missile));
            const GrV3d launched = PositionOf(missile);
            EXPECT_LT(Distance(launched, PositionOf(shooter)), 3.0f);
            Frames(state, 6);
            ASSERT_EQ(Shots().size(), 1u) << "the missile flies on";
            EXPECT_NEAR(Distance(PositionOf(missile), launched), 40.0f * 6.0f * kFrame, 1.0f);
            for (int f = 0; f < 60 && !Shots().empty(); ++f) Frames(state, 1);
            EXPECT_TRUE(Shots().empty()) << "the missile is still flying after a second";
            EXPECT_FLOAT_EQ(Truck_GetHealth(target), TRUCK_FULL_HEALTH - w.slots[1].damage);

            // Mine: laid behind the kart, 1.5 above the ground; the kart
            // that drives onto it takes its damage.
            Truck_SetHealth(target, TRUCK_FULL_HEALTH);
            PutAhead(30.0f);
            ASSERT_EQ(Weapon_FireSlot(shooter, 2), 1);
            shots = Shots();
            ASSERT_EQ(shots.size(), 1u);
            ASSERT_TRUE(Weapon_IsMine(shots[0]));
            const GrV3d mine = PositionOf(shots[0]);
            GrV3d at, up, forward;
            Object_GetTransform(shooter, &at, &up, &forward);
            EXPECT_LT((mine.x - at.x) * forward.x + (mine.z - at.z) * forward.z, 0.0f) << "behind the kart";
            Frames(state, 30);
            ASSERT_EQ(Shots().size(), 1u) << "a mine waits";
            EXPECT_FLOAT_EQ(Truck_GetHealth(target), TRUCK_FULL_HEALTH);
            EXPECT_FLOAT_EQ(Truck_GetHealth(shooter), TRUCK_FULL_HEALTH) << "laid clear of its own kart";
            PutAhead(-std::sqrt((mine.x - at.x) * (mine.x - at.x) + (mine.z - at.z) * (mine.z - at.z)));
            for (int f = 0; f < 60 && !Shots().empty(); ++f) Frames(state, 1);
            EXPECT_TRUE(Shots().empty()) << "the mine is still there";
            EXPECT_FLOAT_EQ(Truck_GetHealth(target), TRUCK_FULL_HEALTH - w.slots[2].damage);

            // Shield: on for its five seconds; a missile into it does nothing.
            Truck_SetHealth(target, TRUCK_FULL_HEALTH);
            ASSERT_EQ(Weapon_FireSlot(target, 3), 1);
            EXPECT_EQ(Truck_IsProtected(target), 1);
            PutAhead(20.0f);
            ASSERT_EQ(Weapon_FireSlot(shooter, 1), 1);
            for (int f = 0; f < 60 && !Shots().empty(); ++f) Frames(state, 1);
            EXPECT_TRUE(Shots().empty());
            EXPECT_FLOAT_EQ(Truck_GetHealth(target), TRUCK_FULL_HEALTH) << "shielded";
            Frames(state, int(5.0f / kFrame) - 60);
            EXPECT_EQ(Truck_IsProtected(target), 1) << "before five seconds";
            Frames(state, 62);
            EXPECT_EQ(Truck_IsProtected(target), 0) << "after five seconds";
        },
        &log);
}

// The kart's projectile set, fired as its weapon figure's triggers fire it
// (from a frame at the kart's nose, along the kart's axes): the rocket
// flies straight on at its 40 m/s, the bomb rises and comes down, the
// homing missile turns onto the kart it is aimed at; each goes off (back
// to the idle pool) before its time runs out.
TEST_F(GameSetWeapons, TheKartsProjectilesFlyAndGoOff)
{
    std::string log;
    InRace(
        [](AppState* state) {
            Object* shooter = Kart(0);
            TruckWeapons& w = Rec(0)->weapons;
            ASSERT_NE(w.launcher, nullptr);
            Frame* nose = Frame_Create(nullptr);
            ASSERT_NE(nose, nullptr);
            auto aimNose = [&] {
                GrV3d at, up, forward;
                Object_GetTransform(shooter, &at, &up, &forward);
                const GrV3d front{at.x + forward.x * 2.5f, at.y + 1.0f, at.z + forward.z * 2.5f};
                Frame_SetWorldPosition(nose, &front);
                Frame_SetWorldOrientation(nose, &forward, &up);
                return forward;
            };

            // Rocket, into open space ahead (the other kart far aside).
            PutAhead(-30.0f);
            GrV3d forward = aimNose();
            Object* rocket = Weapon_FireFromTrigger(shooter, "ProjType,Rockets", nose);
            ASSERT_NE(rocket, nullptr);
            const GrV3d start = PositionOf(rocket);
            Frames(state, 15);
            ASSERT_TRUE(Projectile_GetData(rocket)->state & kProjectileInFlight);
            const GrV3d later = PositionOf(rocket);
            const GrV3d moved{later.x - start.x, later.y - start.y, later.z - start.z};
            EXPECT_NEAR(moved.x * forward.x + moved.z * forward.z, 40.0f * 15.0f * kFrame, 1.5f);
            EXPECT_NEAR(moved.y, 0.0f, 0.5f);
            for (int f = 0; f < 200 && (Projectile_GetData(rocket)->state & kProjectileInFlight); ++f) Frames(state, 1);
            EXPECT_FALSE(Projectile_GetData(rocket)->state & kProjectileInFlight) << "a rocket lives three seconds";

            // Bomb: thrown upward, it bursts in the air a third of a second
            // later (its animation's three "ProjType,Bomblets,Bomblet" triggers):
            // three bomblets leave from round its front, spread sideways,
            // and each comes down onto the track, where it goes off.
            forward = aimNose();
            ASSERT_TRUE(InFlight(0).empty());
            Object* bomb = Weapon_FireFromTrigger(shooter, "ProjType,Bombs", nose);
            ASSERT_NE(bomb, nullptr);
            const float y0 = PositionOf(bomb).y;
            Frames(state, 10);
            EXPECT_GT(PositionOf(bomb).y, y0 + 0.5f) << "thrown upward";
            int frames = 0;
            GrV3d burst = PositionOf(bomb);
            for (; frames < 60 && (Projectile_GetData(bomb)->state & kProjectileInFlight); ++frames) {
                burst = PositionOf(bomb);
                Frames(state, 1);
            }
            EXPECT_LT(frames, 60) << "the bomb never burst";
            const std::vector<Object*> bomblets = InFlight(0);
            ASSERT_EQ(bomblets.size(), 3u) << "the bomb burst into nothing";
            const uint32_t bombletHash = String_Hash("Bomblet", 0, 1);
            float left = 0.0f, right = 0.0f;
            for (Object* b : bomblets) {
                EXPECT_EQ(b->nameHash, bombletHash);
                EXPECT_EQ(Projectile_GetData(b)->firingBody, VhRaycastVehicle_GetChassisBody(Rec(0)->vehicle));
                const GrV3d p = PositionOf(b);
                EXPECT_LT(Distance(p, burst), 2.5f) << "from where the bomb burst";
                const float side = (p.x - burst.x) * forward.z - (p.z - burst.z) * forward.x;
                left = std::min(left, side);
                right = std::max(right, side);
            }
            EXPECT_LT(left, -0.2f);
            EXPECT_GT(right, 0.2f);
            for (frames = 0; frames < 240 && !InFlight(0).empty(); ++frames) Frames(state, 1);
            EXPECT_LT(frames, 240) << "a bomblet never landed";

            // Homing missile at the kart 25 ahead, launched 15 degrees off
            // to the side (flying straight on, it would pass 6.7 m wide of
            // it): it swings out, turns onto the kart and goes off there.
            PutAhead(25.0f);
            Frames(state, 1);
            forward = aimNose();
            const float c = std::cos(kPi / 12.0f), s = std::sin(kPi / 12.0f);
            const GrV3d off{forward.x * c - forward.z * s, 0.0f, forward.x * s + forward.z * c}, up{0, 1, 0};
            Frame_SetWorldOrientation(nose, &off, &up);
            const GrV3d offset{0, 0.5f, 0};
            Projectile_SetTarget(w.launcher, kProjectileTargetFrame, Kart(1)->frame, &offset);
            Object* homer = Weapon_FireFromTrigger(shooter, "ProjType,Homers", nose);
            ASSERT_NE(homer, nullptr);
            float nearest = 1e9f, widest = 0.0f;
            const GrV3d from = PositionOf(homer);
            for (int f = 0; f < 180 && (Projectile_GetData(homer)->state & kProjectileInFlight); ++f) {
                const GrV3d p = PositionOf(homer);
                nearest = std::min(nearest, Distance(p, PositionOf(Kart(1))));
                widest = std::max(widest, std::fabs((p.x - from.x) * forward.z - (p.z - from.z) * forward.x));
                Frames(state, 1);
            }
            EXPECT_FALSE(Projectile_GetData(homer)->state & kProjectileInFlight)
                << "the homing missile is still flying";
            EXPECT_GT(widest, 0.3f) << "it flew off to the side first";
            EXPECT_LT(nearest, 3.0f) << "it never reached the kart it was aimed at";
            Frame_Destroy(&nose);
        },
        &log);
}

// The set's kart carries the rocket launcher: a rest animation and three
// attacks. The person's ; ' and \ (the first player's bindings of the set)
// play attack 1, 2 and 3, whose muzzle trigger fires a rocket, a
// bomb and a homing missile of the kart's set; the projectile leaves from
// the launcher's mouth on the kart's roof, flies on and goes off (the bomb
// bursts into bomblets, which go off too); the launcher is back at rest
// after its half second, ready for the next key.
TEST_F(GameSetWeapons, ThePersonsKeysFireTheLauncher)
{
    std::string log;
    InRace(
        [](AppState* state) {
            TruckWeapons& w = Rec(0)->weapons;
            ASSERT_NE(w.figure, nullptr);
            ASSERT_EQ(Anim_GetCount(w.figure), 4u);
            EXPECT_EQ(w.boxCount, 3);
            EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 0u);
            PutAhead(-30.0f); // the other kart out of the way
            auto step = [&](int n) {
                for (int f = 0; f < n; ++f) {
                    Input_Update(kFrame);
                    Race_Update(state, kFrame);
                }
            };
            const struct {
                int key; // DirectInput code
                uint32_t animation;
                const char* group; // of the projectile set
            } presses[] = {{39, 1, "Rockets"}, {40, 2, "Bombs"}, {43, 3, "Homers"}};
            for (const auto& p : presses) {
                ASSERT_TRUE(InFlight(0).empty()) << p.group;
                step(1);
                Key(p.key, true);
                step(1);
                Key(p.key, false);
                EXPECT_EQ(Anim_GetCurrentIndex(w.figure), p.animation) << p.group;
                std::vector<Object*> shots;
                for (int f = 0; f < 15 && shots.empty(); ++f) {
                    step(1);
                    shots = InFlight(0);
                }
                ASSERT_EQ(shots.size(), 1u) << p.group << ": the launcher fired nothing";
                const ProjectileObject* data = Projectile_GetData(shots[0]);
                ASSERT_NE(data, nullptr);
                GrV3d at, up, forward;
                Object_GetTransform(Kart(0), &at, &up, &forward);
                const GrV3d from = PositionOf(shots[0]);
                EXPECT_LT(Distance(from, at), 3.5f) << p.group << ": from the kart's roof";
                EXPECT_GT(from.y, at.y + 0.3f) << p.group;
                step(5);
                const GrV3d later = PositionOf(shots[0]);
                EXPECT_GT((later.x - from.x) * forward.x + (later.z - from.z) * forward.z, 0.5f)
                    << p.group << ": flies on ahead";
                for (int f = 0; f < 400 && !InFlight(0).empty(); ++f) step(1);
                EXPECT_TRUE(InFlight(0).empty()) << p.group << ": still flying";
                EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 0u) << p.group << ": back at rest";
            }
        },
        &log);
    EXPECT_EQ(log.find("no animation set"), std::string::npos) << log;
    EXPECT_EQ(log.find("no bindings from Configs\\Controller\\ControllerPC_1"), std::string::npos) << log;
}

// The person's trigger fires the slot in hand and the next-weapon key takes
// the next one: Right Shift held half a second puts the machine gun's
// rounds (8 a second) into the kart ahead, and scores its hits; the slash
// key takes the missile, one shot a press however long the trigger is held,
// which hits the kart 20 ahead for its damage, with no fall.
TEST_F(GameSetWeapons, ThePersonsTriggerFiresTheSlotInHandAndTheNextKeyTakesTheNext)
{
    std::string log;
    InRace(
        [](AppState* state) {
            constexpr int kRShift = 54, kSlash = 53;
            TruckWeapons& w = Rec(0)->weapons;
            auto step = [&](int n) {
                for (int f = 0; f < n; ++f) {
                    Input_Update(kFrame);
                    Race_Update(state, kFrame);
                }
            };
            ASSERT_EQ(w.current, 0);
            PutAhead(15.0f);
            step(20); // an aim test on the kart ahead
            ASSERT_EQ(w.aimObject, Kart(1));
            const int32_t rounds = w.slots[0].ammo;
            Key(kRShift, true);
            step(30);
            Key(kRShift, false);
            step(1);
            const int32_t fired = rounds - w.slots[0].ammo;
            EXPECT_GE(fired, 3);
            EXPECT_LE(fired, 5);
            EXPECT_EQ(w.shotsFired, fired);
            EXPECT_NEAR(Truck_GetHealth(Kart(1)), TRUCK_FULL_HEALTH - float(fired) * w.slots[0].damage, 1e-3f);
            EXPECT_EQ(Rec(0)->weaponHits, fired);

            Key(kSlash, true);
            step(1);
            Key(kSlash, false);
            step(1);
            ASSERT_EQ(w.current, 1) << "the missile in hand";
            Truck_SetHealth(Kart(1), TRUCK_FULL_HEALTH);
            PutAhead(20.0f);
            const int32_t missiles = w.slots[1].ammo;
            Key(kRShift, true);
            step(40); // held: one missile
            Key(kRShift, false);
            step(1);
            EXPECT_EQ(w.slots[1].ammo, missiles - 1);
            for (int f = 0; f < 60 && !Shots().empty(); ++f) step(1);
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(1)), TRUCK_FULL_HEALTH - w.slots[1].damage);
            EXPECT_NE(Rec(1)->driverAnim, uint32_t(TruckAnim_FallLarge)) << "a weapon's touch is no fall";
            EXPECT_NE(Rec(1)->driverAnim, uint32_t(TruckAnim_FallSmall));
        },
        &log);
}

// A rocket of the kart's projectile set that reaches the other kart deals
// its damage (its FPVal0 negated) once, scores a hit for the kart that
// fired it, and throws nobody into a fall.
TEST_F(GameSetWeapons, ARocketDealsItsDamageAndScoresForTheKartThatFiredIt)
{
    std::string log;
    InRace(
        [](AppState* state) {
            Object* shooter = Kart(0);
            Frame* nose = Frame_Create(nullptr);
            ASSERT_NE(nose, nullptr);
            PutAhead(15.0f);
            GrV3d at, up, forward;
            Object_GetTransform(shooter, &at, &up, &forward);
            const GrV3d front{at.x + forward.x * 2.5f, at.y + 0.6f, at.z + forward.z * 2.5f};
            Frame_SetWorldPosition(nose, &front);
            Frame_SetWorldOrientation(nose, &forward, &up);
            Object* rocket = Weapon_FireFromTrigger(shooter, "ProjType,Rockets", nose);
            ASSERT_NE(rocket, nullptr);
            const float damage = -Projectile_GetFPVal(rocket, 0);
            EXPECT_GT(damage, 0.0f);
            for (int f = 0; f < 90 && (Projectile_GetData(rocket)->state & kProjectileInFlight); ++f) Frames(state, 1);
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(1)), TRUCK_FULL_HEALTH - damage);
            EXPECT_EQ(Rec(0)->weaponHits, 1);
            EXPECT_NE(Rec(1)->driverAnim, uint32_t(TruckAnim_FallLarge));
            EXPECT_NE(Rec(1)->driverAnim, uint32_t(TruckAnim_FallSmall));
            Frame_Destroy(&nose);
        },
        &log);
}

// A computer driver with a kart in its gun's sights shoots it; with nobody
// ahead it keeps its rounds.
TEST_F(GameSetWeapons, AComputerDriverShootsTheKartInItsSights)
{
    std::string log;
    InRace(
        [](AppState* state) {
            TruckWeapons& w = Rec(1)->weapons;
            ASSERT_EQ(Truck_IsComputer(Kart(1)), 1);
            const int32_t rounds = w.slots[0].ammo;
            for (int f = 0; f < 120; ++f) {
                PutAheadOf(0, 1, -40.0f); // behind it
                Race_Update(state, kFrame);
            }
            EXPECT_EQ(w.slots[0].ammo, rounds) << "shot at nobody";
            EXPECT_FLOAT_EQ(Truck_GetHealth(Kart(0)), TRUCK_FULL_HEALTH);
            for (int f = 0; f < 240 && Truck_GetHealth(Kart(0)) == TRUCK_FULL_HEALTH; ++f) {
                PutAheadOf(0, 1, 25.0f);
                Race_Update(state, kFrame);
            }
            EXPECT_LT(Truck_GetHealth(Kart(0)), TRUCK_FULL_HEALTH) << "the computer driver never shot";
            EXPECT_LT(w.slots[0].ammo, rounds);
        },
        &log, true);
}

// The game's other karts carry their drivers: the Hornet's chassis is the
// animation set of its folder, with the driver at rest, leaning into a
// bend, crouched over the wheel and thrown by a knock; the lean played on
// the kart turns the driver's spine sideways on the seat, and nothing is
// missing from the set or the race's log.
TEST_F(GameSetWeapons, TheHornetsDriverLeansIntoABend)
{
    std::string log;
    InRace(
        [](AppState* state) {
            AnimController* anim = VhRaycastVehicle_GetChassisAnim(Rec(1)->vehicle);
            ASSERT_NE(anim, nullptr);
            for (const char* name : {"IDLE0", "STEER", "DRIVE", "HIT"})
                EXPECT_NE(Anim_FindAnimation(anim, name, nullptr), nullptr) << name;
            // The figure's spine bone, named as the loader names a scene's
            // bones; its lean to the side, toward the kart's right or left.
            auto lean = [anim] {
                Frame* spine = Frame_FindByName(Anim_GetRootFrame(anim), "Spine_00");
                EXPECT_NE(spine, nullptr);
                if (spine == nullptr) return 0.0f;
                GrV3d at, up, kartAt, kartUp;
                Frame_GetWorldAxes(spine, &at, &up);
                Frame_GetWorldAxes(Kart(1)->frame, &kartAt, &kartUp);
                const GrV3d right{kartAt.y * kartUp.z - kartAt.z * kartUp.y, kartAt.z * kartUp.x - kartAt.x * kartUp.z,
                                  kartAt.x * kartUp.y - kartAt.y * kartUp.x};
                const float sine = up.x * right.x + up.y * right.y + up.z * right.z;
                return std::fabs(std::asin(std::clamp(sine, -1.0f, 1.0f))) * 180.0f / 3.14159265f;
            };
            Frames(state, 2);
            // One of the rest poses: settling on its grid place the kart
            // moved, and standing again the driver took a rest pose at
            // random.
            const char* rest = Anim_GetCurrentName(anim);
            ASSERT_NE(rest, nullptr);
            EXPECT_TRUE(strncasecmp(rest, "Idle", 4) == 0 && rest[4] >= '0' && rest[4] <= '3' && rest[5] == 0) << rest;
            EXPECT_LT(lean(), 1.0f) << "upright at rest";
            // A turn of the wheel starts the steering pose, upright in the
            // middle of its animation; at full lock the driver leans.
            Rec(1)->steerBlend = 0.0f;
            Frames(state, 1);
            EXPECT_STRCASEEQ(Anim_GetCurrentName(anim), "Steer");
            EXPECT_LT(lean(), 1.0f) << "upright with the wheel ahead";
            for (int f = 0; f < 20; ++f) { // past the blend into the pose
                Rec(1)->steerBlend = 0.0f;
                Frames(state, 1);
            }
            EXPECT_STRCASEEQ(Anim_GetCurrentName(anim), "Steer");
            EXPECT_GT(lean(), 10.0f) << "the driver leans";
        },
        &log, false, "Levels\\Track1\\Track1.cfg", "Vehicles\\Kart02.cfg");
    // Nothing complains about the Hornet's files (the game's own account
    // names the kart as it starts).
    std::string complaints;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[game] ", 0) != 0) complaints += line + "\n";
    EXPECT_NE(log.find("[game] racer kart=Kart02#2 driver=person"), std::string::npos) << log;
    EXPECT_EQ(complaints.find("Kart02"), std::string::npos) << complaints;
}

// Every person's binding file binds each of the kart's actions to a key and
// to the person's pad, and no key of one person is another's.
TEST_F(GameSetWeapons, EveryPersonBindsEveryActionOnDisjointKeys)
{
    InGame([] {
        Vi_Init();
        std::vector<int> owner(256, -1);
        for (int person = 0; person < 4; ++person) {
            ViController* c = ViController_Create();
            ASSERT_NE(c, nullptr);
            ViController_BindDevices(c, person);
            // Bindings name their device by type: the keyboard and a pad
            // record stand in, whichever devices the machine has.
            InputDevice keyboard{}, pad{};
            keyboard.type = INPUT_KEYBOARD;
            pad.type = INPUT_PAD;
            c->keyboard = &keyboard;
            c->pad = &pad;
            char path[64];
            std::snprintf(path, sizeof path, "Configs\\Controller\\ControllerPC_%d.cfg", person + 1);
            ::testing::internal::CaptureStderr();
            ASSERT_EQ(ViController_Load(c, path), 1) << path;
            EXPECT_EQ(Truck_CheckBindingNames(path), 0) << path;
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(log, "") << path;
            std::vector<int> mine;
            for (int32_t a = 0; a < TruckAction_Count; ++a) {
                const ViAction* action = ViController_FindAction(c, Truck_GetActionName(a));
                ASSERT_NE(action, nullptr) << path << " " << Truck_GetActionName(a);
                bool key = false, button = false;
                for (const ViBinding& b : action->binding) {
                    if (b.device == &keyboard && b.code >= 0) {
                        key = true;
                        mine.push_back(b.code);
                    }
                    button = button || (b.device == &pad && b.code >= 0);
                }
                EXPECT_TRUE(key) << path << " " << Truck_GetActionName(a) << " has no key";
                // A standard pad's controls all drive, fire and look; the gears,
                // the view and the horn are the keyboard's alone.
                const std::string name = Truck_GetActionName(a);
                const bool padless = name == "GearUp" || name == "GearDown" || name == "ChangeView" || name == "Horn";
                EXPECT_EQ(button, !padless)
                    << path << " " << name << (padless ? " has pad input" : " has no pad input");
            }
            for (int code : mine) {
                EXPECT_TRUE(owner[code] == -1 || owner[code] == person)
                    << "key " << code << " of person " << person + 1 << " is person " << owner[code] + 1 << "'s";
                owner[code] = person;
            }
            ViController_Destroy(&c);
        }
        Vi_Shutdown();
    });
}

// Each person drives with their own keys: the second person's W drives the
// second kart and leaves the first on the grid, the first person's Up then
// drives the first; neither person's controls file is missing.
TEST_F(GameSetWeapons, EachPersonDrivesWithTheirOwnKeys)
{
    std::string log;
    InRace(
        [](AppState* state) {
            const struct {
                int key; // DirectInput code
                int kart;
                const char* what;
            } presses[] = {{17, 1, "W"}, {200, 0, "Up"}};
            for (const auto& p : presses) {
                const GrV3d from[2] = {PositionOf(Kart(0)), PositionOf(Kart(1))};
                Key(p.key, true);
                for (int f = 0; f < 90; ++f) {
                    Input_Update(kFrame);
                    Race_Update(state, kFrame);
                }
                Key(p.key, false);
                Input_Update(kFrame);
                EXPECT_GT(Distance(PositionOf(Kart(p.kart)), from[p.kart]), 2.0f)
                    << p.what << " drives kart " << p.kart;
                if (&p == &presses[0]) {
                    EXPECT_LT(Distance(PositionOf(Kart(0)), from[0]), 0.5f) << p.what << " leaves kart 0 on the grid";
                }
            }
        },
        &log);
    EXPECT_EQ(log.find("no bindings"), std::string::npos) << log;
}

// A computer driver of the set with a kart in its launcher's first attack
// box (close ahead) fires a rocket at it once its reaction time is up; with
// nobody in its boxes it holds fire.
TEST_F(GameSetWeapons, AComputerDriverFiresAtTheKartAhead)
{
    std::string log;
    InRace(
        [](AppState* state) {
            TruckWeapons& w = Rec(1)->weapons;
            ASSERT_NE(w.figure, nullptr);
            ASSERT_EQ(Truck_IsComputer(Kart(1)), 1);
            PutAheadOf(0, 1, -40.0f); // behind: in no box
            for (int f = 0; f < 90; ++f) {
                Race_Update(state, kFrame);
                PutAheadOf(0, 1, -40.0f);
            }
            EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 0u) << "fired at nobody";
            EXPECT_TRUE(InFlight(1).empty());
            int fired = -1;
            for (int f = 0; f < 120 && fired < 0; ++f) {
                PutAheadOf(0, 1, 12.0f);
                Race_Update(state, kFrame);
                if (!InFlight(1).empty()) fired = f;
            }
            ASSERT_GE(fired, 0) << "the computer driver never fired";
            EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 1u) << "the rocket's attack";
            EXPECT_EQ(InFlight(1).size(), 1u);
        },
        &log, true);
}

// The launcher's third attack swings its spiked boom round the kart's nose
// as the homing missile leaves: the ball (the set's weapon sphere) strikes
// the kart alongside, which loses health and is knocked aside, and the
// swing scores one hit however many times the ball touches it; a kart
// thirty metres off is untouched.
TEST_F(GameSetWeapons, TheBoomsSwipeStrikesTheKartAlongside)
{
    std::string log;
    InRace(
        [](AppState* state) {
            TruckWeapons& w = Rec(0)->weapons;
            ASSERT_NE(w.figure, nullptr);
            auto putBeside = [](int who, int of, float side) {
                GrV3d at, up, forward;
                Object_GetTransform(Kart(of), &at, &up, &forward);
                const GrV3d there{at.x + forward.z * side, at.y, at.z - forward.x * side};
                VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(who)->vehicle);
                VhBody_SetPose(body, &there, &up, &forward);
                VhBody_ZeroVelocity(body);
                Frame_SetWorldPosition(Kart(who)->frame, &there);
                Frame_SetWorldOrientation(Kart(who)->frame, &forward, &up);
            };
            auto step = [&](int n) {
                for (int f = 0; f < n; ++f) {
                    Input_Update(kFrame);
                    Race_Update(state, kFrame);
                }
            };
            const struct {
                float side; // metres to kart 0's side
                bool struck;
            } cases[] = {{30.0f, false}, {2.6f, true}, {-2.6f, true}};
            for (const auto& c : cases) {
                putBeside(1, 0, c.side);
                step(1);
                const float health = Truck_GetHealth(Kart(1));
                const int32_t hits = Rec(0)->weaponHits;
                const GrV3d before = PositionOf(Kart(1));
                Key(43, true); // the backslash key
                step(1);
                Key(43, false);
                ASSERT_EQ(Anim_GetCurrentIndex(w.figure), 3u) << c.side;
                for (int f = 0; f < 60 && Anim_GetCurrentIndex(w.figure) != 0; ++f) step(1);
                EXPECT_EQ(Anim_GetCurrentIndex(w.figure), 0u) << c.side << ": the swing never ended";
                if (c.struck) {
                    EXPECT_LT(Truck_GetHealth(Kart(1)), health) << c.side;
                    EXPECT_EQ(Rec(0)->weaponHits, hits + 1) << c.side;
                    EXPECT_GT(Distance(PositionOf(Kart(1)), before), 0.1f) << c.side << ": not knocked";
                } else {
                    EXPECT_EQ(Truck_GetHealth(Kart(1)), health) << c.side;
                    EXPECT_EQ(Rec(0)->weaponHits, hits) << c.side;
                }
            }
        },
        &log);
}

// Track2's turbo canisters lie across the road past the line. The person's
// kart driven (the Up key) through one holds a turbo; the turbo key
// (Insert) lets it go: a burst of speed, and the kart holds nothing more.
// A computer driver holding one uses it before long.
TEST_F(GameSetWeapons, ATurboCanisterGivesAHeldTurboTheTurboKeyUses)
{
    std::string log;
    InRace(
        [](AppState* state) {
            Object* canister = nullptr;
            List_ForEach(
                static_cast<ObjectList*>(Race_GetLevelObjects()),
                [](void* e, void* out) {
                    auto* o = static_cast<Object*>(e);
                    if (!PickupObject_IsPickup(o) || o->nameHash != String_Hash("Turbo", 0, 1)) return 0;
                    *static_cast<Object**>(out) = o;
                    return 1;
                },
                &canister);
            ASSERT_NE(canister, nullptr);
            TruckRecord* t = Rec(0);
            ASSERT_EQ(t->heldKind, 0);
            GrV3d at, up{0, 1, 0};
            Object_GetTransform(canister, &at, nullptr, nullptr);
            // The start straight runs along +z.
            const GrV3d forward{0, 0, 1};
            for (int i = 0; i < 2; ++i) {
                const GrV3d place{at.x + 20.0f * float(i), at.y - 0.5f, at.z - 15.0f};
                VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(i)->vehicle);
                VhBody_SetPose(body, &place, &up, &forward);
                VhBody_ZeroVelocity(body);
                Frame_SetWorldPosition(Kart(i)->frame, &place);
                Frame_SetWorldOrientation(Kart(i)->frame, &forward, &up);
            }
            auto step = [&](int n) {
                for (int f = 0; f < n; ++f) {
                    Input_Update(kFrame);
                    Race_Update(state, kFrame);
                }
            };
            Key(200, true); // Up
            int frames = 0;
            for (; frames < 300 && t->heldKind == 0; ++frames) step(1);
            EXPECT_LT(frames, 300) << "the kart never reached the canister";
            EXPECT_EQ(t->heldKind, 1);
            EXPECT_EQ(t->heldLevel, 0);
            EXPECT_EQ(t->boostLength, 0.0f);
            Key(210, true); // Insert
            step(1);
            Key(210, false);
            EXPECT_EQ(t->heldKind, 0) << "still held";
            EXPECT_GT(t->boostLength, 0.5f) << "no burst of speed";
            Key(200, false);

            TruckRecord* ai = Rec(1);
            ASSERT_EQ(Truck_IsComputer(Kart(1)), 1);
            ai->heldKind = 1;
            for (frames = 0; frames < 1200 && ai->heldKind != 0; ++frames) Race_Update(state, kFrame);
            EXPECT_EQ(ai->heldKind, 0) << "the computer driver kept its turbo";
        },
        &log, true, "Levels\\Track2\\Track2.cfg");
}

// Track2's far straight holds the ammunition crates, one a weapon. The
// person's kart, out of missiles and low on rounds, driven (the Up key)
// through the missile crate gets its two missiles back and nothing else;
// the crate is gone until it comes back.
TEST_F(GameSetWeapons, DrivingThroughACrateRestocksItsWeapon)
{
    std::string log;
    InRace(
        [](AppState* state) {
            Object* crate = nullptr;
            int crates = 0;
            struct Scan {
                Object** crate;
                int* count;
            } scan{&crate, &crates};
            List_ForEach(
                static_cast<ObjectList*>(Race_GetLevelObjects()),
                [](void* e, void* out) {
                    auto* o = static_cast<Object*>(e);
                    auto* s = static_cast<Scan*>(out);
                    // The level's other pickups (money, stars, pads) are not crates.
                    if (!PickupObject_IsPickup(o) || !std::strstr(o->name, "Ammo")) return 0;
                    ++*s->count;
                    if (String_Hash(o->name, 0, 1) == String_Hash("MissileAmmo", 0, 1)) *s->crate = o;
                    return 0;
                },
                &scan);
            EXPECT_EQ(crates, 3);
            ASSERT_NE(crate, nullptr);
            TruckWeapons& w = Rec(0)->weapons;
            w.slots[0].ammo = 10;
            w.slots[1].ammo = 0;
            // The crate spins; the road runs along -z on the far straight
            // (x > 0) of the oval, whose lap goes along +z at x < 0.
            GrV3d at, up{0, 1, 0};
            Object_GetTransform(crate, &at, nullptr, nullptr);
            ASSERT_GT(at.x, 0.0f);
            const GrV3d forward{0, 0, -1};
            // Kart 0 on the road 15 m before the crate, kart 1 out of the way.
            const GrV3d start{at.x - forward.x * 15.0f, at.y - 0.5f, at.z - forward.z * 15.0f};
            for (int i = 0; i < 2; ++i) {
                const GrV3d place{start.x - forward.x * 30.0f * float(i), start.y,
                                  start.z - forward.z * 30.0f * float(i)};
                VhBody* body = VhRaycastVehicle_GetChassisBody(Rec(i)->vehicle);
                VhBody_SetPose(body, &place, &up, &forward);
                VhBody_ZeroVelocity(body);
                Frame_SetWorldPosition(Kart(i)->frame, &place);
                Frame_SetWorldOrientation(Kart(i)->frame, &forward, &up);
            }
            Key(200, true); // Up
            int frames = 0;
            for (; frames < 300 && w.slots[1].ammo == 0; ++frames) {
                Input_Update(kFrame);
                Race_Update(state, kFrame);
            }
            Key(200, false);
            EXPECT_LT(frames, 300) << "the kart never reached the crate";
            EXPECT_EQ(w.slots[1].ammo, 2);
            EXPECT_EQ(w.slots[0].ammo, 10) << "the machine gun's crate lies aside";
            EXPECT_EQ(w.slots[2].ammo, w.slots[2].maxAmmo);
            EXPECT_NE(PickupObject_Get(crate)->state, uint32_t(PickupState_Idle)) << "taken";
        },
        &log, false, "Levels\\Track2\\Track2.cfg");
}

} // namespace
