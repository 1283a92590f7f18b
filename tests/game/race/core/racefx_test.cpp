// The race's effects, ghost and weapons in the demo set's race, headless at
// 1/60 s a frame: the start animation holds the start sequence for its
// length (again after a restart), a kart driven into the wall throws sparks,
// an exploding kart starts an explosion when damage is in use, a time-trial
// lap becomes the ghost that replays it, and the weapons hit through the
// race's services.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/engine.h"
#include "engine/shell/input.h"
#include "engine/interface/vi.h"
#include "engine/core/list.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "engine/graphics/lws.h"
#include "engine/graphics/particle.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/objects/projectile.h"
#include "engine/core/string.h"
#include "engine/physics/vhraycastvehicle.h"
#include "game/common/setups.h"
#include "game/race/core/chasecam.h"
#include "game/race/weapons/effects.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/modes/ghost.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"
#include "platform/headless/testing.h"
#include "tests/game/game_fixture.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

using racetest::Compile;

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kKeyUp = 200, kKeyLeft = 203;

using gametest::Key;

void Frame1(AppState* state)
{
    Input_Update(kFrame);
    Race_Update(state, kFrame);
}

// Frames until the race is in `target` (at most `limit` frames).
int RunUntil(AppState* state, int32_t target, int limit = 600)
{
    int frames = 0;
    while (Race_GetState() != target && frames < limit) {
        Frame1(state);
        ++frames;
    }
    return frames;
}

TruckRecord* Kart(int32_t i) { return Truck_Get(Player_Get(i)->kart); }

GrV3d ChassisPosition(int32_t i)
{
    GrV3d at{};
    Frame_GetWorldPosition(VhRaycastVehicle_GetChassisFrame(Kart(i)->vehicle), &at);
    return at;
}

float Distance(const GrV3d& a, const GrV3d& b) { return std::sqrt(Maths_Vec3DistanceSquared(&a, &b)); }

std::vector<EffectsStreak> LiveStreaks()
{
    std::vector<EffectsStreak> live;
    if (const EffectsData* e = Effects_Get())
        for (const EffectsStreak& s : e->streaks)
            if (s.time > 0.0f) live.push_back(s);
    return live;
}

// The demo's game data with damage and explosions in use.
constexpr const char* kDamageGameData = "GameData\n"
                                        "    Unlocking\n"
                                        "        CupCount = 1\n"
                                        "        EngineCount = 1\n"
                                        "    maxPlayerLives = 1\n"
                                        "    MaxHumans\n"
                                        "        MaxHumans = 1\n"
                                        "    MaxVehicles\n"
                                        "        MaxVehicles = 8\n"
                                        "    Misc\n"
                                        "        UseDamage = TRUE\n"
                                        "        UseExplosion = TRUE\n";

class RaceFx : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ClearPlayerSetups();
        UseSet("demo");
        Game_ForceDemoArchiveForTests(1);
    }
    void TearDown() override
    {
        Race_SetShotReader(nullptr);
        Game_ForceDemoArchiveForTests(0);
        GameMode_SetCurrent(GameMode_TimeTrial);
        GameRun::TearDown();
    }

    // The demo race in `mode` with `karts` vehicles (0: the demo's count),
    // inited; `body` runs it, then the race and the game close.
    static void InRace(int32_t mode, int32_t karts, std::function<void(AppState*)> body)
    {
        InGame([&] {
            Game_Boot();
            Vi_Init(); // as the game's start does: the karts' controllers
            Game_Start(nullptr);
            AppState* state = Game_SelectState(nullptr, 0.0f);
            ASSERT_NE(state, nullptr);
            GameMode_SetCurrent(mode);
            if (karts > 0) Game_SetVehicleCount(karts);
            Race_Init(state);
            ASSERT_NE(Race_GetData(), nullptr);
            body(state);
            Race_Shutdown(state);
            Game_Shutdown(nullptr);
            Vi_Shutdown();
        });
    }

    // Damage in use and an explosion object (no animation: it shows until
    // its first update), beside the demo's sprites and start animation.
    static void UseExplosions()
    {
        Compile("Configs\\GameData_Demo.cfg", kDamageGameData);
        Compile("Objects\\Explosion.cfg", "Object\n"
                                          "    Description\n"
                                          "        Name = Explosion\n"
                                          "        PhysicalModel = NOCOLLISION\n");
        Compile("Configs\\EffectsData.cfg", "EffectsData\n"
                                            "    Sprites\n"
                                            "        SparkEffectFile = Effects\\Spark.png\n"
                                            "        SparkEffectAlpha = 3\n"
                                            "    Explosion\n"
                                            "        ExplosionFile = Objects\\Explosion.cfg\n"
                                            "    StartAnim\n"
                                            "        StartAnimFile = Effects\\StartAnim.lws\n");
    }
};

// ---- Start animation --------------------------------------------------------------

// The start sequence lasts as long as the person's start animation, which
// plays under their chase camera and leaves it when the race runs; a
// restart halfway through rewinds it and the next start waits it out again.
TEST_F(RaceFx, TheStartAnimationHoldsTheStartForItsLengthAndARestartPlaysItAgain)
{
    InRace(GameMode_SingleRace, 0, [](AppState* state) {
        const EffectsData* e = Effects_Get();
        ASSERT_NE(e, nullptr);
        LwsScene* scene = e->startScenes[0];
        ASSERT_NE(scene, nullptr) << "the demo set has a start animation";
        const float length = Lws_GetLength(scene);
        ASSERT_GT(length, 10.0f * kFrame);
        Frame* camera = ChaseCam_GetFrame(Player_Get(0)->camera);

        // Halfway through the first start, the replay from the menu.
        RunUntil(state, RaceState_Start);
        ASSERT_EQ(Race_GetState(), RaceState_Start);
        for (int i = 0; i < static_cast<int>(0.5f * length / kFrame); ++i) Frame1(state);
        EXPECT_EQ(Race_GetState(), RaceState_Start);
        EXPECT_EQ(Frame_GetParent(e->startFrames[0]), camera);
        EXPECT_GT(Lws_GetTime(scene), 0.0f);
        Race_Restart();
        Race_GetData()->state = RaceState_Countdown;
        Race_GetData()->countdown = 0.0f;
        EXPECT_EQ(Lws_GetTime(scene), 0.0f) << "rewound";

        RunUntil(state, RaceState_Start);
        ASSERT_EQ(Race_GetState(), RaceState_Start);
        int held = 0;
        while (Race_GetState() == RaceState_Start && held < 600) {
            Frame1(state);
            ++held;
            if (Race_GetState() == RaceState_Start) {
                EXPECT_EQ(Kart(0)->parked, 1u) << "frame " << held;
            }
        }
        EXPECT_NEAR(held * kFrame, length, 1.5f * kFrame);
        EXPECT_EQ(Race_GetState(), RaceState_Running);
        EXPECT_EQ(Kart(0)->parked, 0u);
        for (int32_t i = 0; i < kEffectsViewports; ++i)
            EXPECT_EQ(Frame_GetParent(e->startFrames[i]), nullptr) << "viewport " << i;
    });
}

// ---- Sparks and explosions ------------------------------------------------------------

// Driven hard left off the grid the kart meets the wall: sparks fly where
// it scrapes, and their streaks are drawn into the effects' line buffer.
TEST_F(RaceFx, AKartDrivenIntoTheWallThrowsSparksWhereItHits)
{
    InRace(GameMode_SingleRace, 1, [](AppState* state) {
        ASSERT_EQ(Player_GetCount(), 1);
        RunUntil(state, RaceState_Running);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        EXPECT_TRUE(LiveStreaks().empty());
        Key(kKeyUp, true);
        Key(kKeyLeft, true);
        int frames = 0;
        while (LiveStreaks().empty() && frames < 60 * 8) {
            Frame1(state);
            ++frames;
        }
        Key(kKeyUp, false);
        Key(kKeyLeft, false);
        const std::vector<EffectsStreak> streaks = LiveStreaks();
        ASSERT_FALSE(streaks.empty()) << "no sparks in " << frames << " frames";
        const GrV3d kart = Kart(0)->position;
        for (const EffectsStreak& s : streaks) EXPECT_LT(Distance(s.start, kart), 4.0f);
        EXPECT_GT(Particle_GetCount(), 0u);
        // The next running step draws them.
        Frame1(state);
        const LineBuffer* lines = Effects_GetLineBuffer();
        ASSERT_NE(lines, nullptr);
        EXPECT_GT(lines->depthCount, 0u);
    });
}

// A kart blown up with damage in use starts one of the pooled explosions at
// its position; the explosion plays out in the race's frames.
TEST_F(RaceFx, AnExplodingKartStartsAnExplosionWhenDamageIsInUse)
{
    UseExplosions();
    InRace(GameMode_SingleRace, 1, [](AppState* state) {
        ASSERT_EQ(Game_GetUseDamage(), 1);
        ASSERT_NE(Effects_Get()->explosions, nullptr);
        RunUntil(state, RaceState_Running);
        Frame1(state);
        const GrV3d at = Kart(0)->position;
        Truck_ApplyDamage(Player_Get(0)->kart, &at, 1000.0f);
        Truck_CheckExplosion(Player_Get(0)->kart);
        ASSERT_EQ(Truck_IsExploded(Player_Get(0)->kart), 1);
        ASSERT_EQ(Effects_CountExplosions(), 1);
        const Object* boom = nullptr;
        for (const Object* o : Effects_Get()->explosions->objects)
            if (o != nullptr && Frame_GetParent(o->frame) == Object_GetRootFrame()) boom = o;
        ASSERT_NE(boom, nullptr);
        GrV3d where;
        Frame_GetWorldPosition(boom->frame, &where);
        EXPECT_LT(Distance(where, at), 0.01f);
        Frame1(state);
        EXPECT_EQ(Effects_CountExplosions(), 0) << "an explosion without animation ends at its first update";
    });
}

// Pickups of money, the second counter, a weapon or an unknown kind flash a
// burst of sixteen token particles at the kart; the other kinds do not.
TEST_F(RaceFx, PickupsFlashABurstAtTheKartByKind)
{
    InRace(GameMode_SingleRace, 1, [](AppState* state) {
        RunUntil(state, RaceState_Running);
        ASSERT_NE(Effects_GetTexture(kEffectToken), nullptr);
        struct Case {
            int32_t kind;
            uint32_t particles;
        };
        const Case cases[] = {{1, 16}, {2, 16}, {3, 16}, {4, 0},  {5, 0},   {6, 0},
                              {7, 0},  {8, 0},  {9, 0},  {10, 0}, {11, 16}, {0, 16}};
        for (const Case& c : cases) {
            Particle_DestroyAll();
            Player_AwardPickup(Player_Get(0)->kart, c.kind, 1.0f);
            EXPECT_EQ(Particle_GetCount(), c.particles) << "kind " << c.kind;
        }
    });
}

// ---- Ghost ----------------------------------------------------------------------------

// Time trial: the first lap becomes the replay (the head-up display shows
// its time), which the ghost drives on the next lap where the kart drove it;
// a slower lap leaves it; a restart clears it; a recording that fills up
// stops both and opens the pause page.
TEST_F(RaceFx, ATimeTrialLapBecomesTheGhostThatReplaysItOnTheNextLap)
{
    InRace(GameMode_TimeTrial, 1, [](AppState* state) {
        auto* ghost = static_cast<GhostRecord*>(Race_GetData()->ghost);
        ASSERT_NE(ghost, nullptr);
        RunUntil(state, RaceState_Running);
        ASSERT_EQ(Race_GetState(), RaceState_Running);

        // Lap one: three seconds down the straight, the chassis's path kept
        // by the recording's clock (a sample is taken in the running step,
        // before the frame's physics step moves the kart).
        struct Point {
            float clock;
            GrV3d at;
        };
        std::vector<Point> lap;
        Key(kKeyUp, true);
        for (int i = 0; i < 180; ++i) {
            lap.push_back({ghost->clock, ChassisPosition(0)});
            Frame1(state);
        }
        EXPECT_EQ(ghost->playing, 0);
        EXPECT_NEAR(ghost->recordingCount, 12, 1) << "one sample every 0.25 s";
        // The kart crosses its line: its lap clock starts again.
        Kart(0)->currentLapTime = 0.0f;
        Frame1(state);
        ASSERT_EQ(ghost->playing, 1);
        const float lapTime = 180.0f * kFrame;
        EXPECT_NEAR(ghost->bestTime, lapTime, 0.5f * kFrame);
        if (const HudPlayerLayout* hud = Hud_GetLayout(0)) {
            EXPECT_FLOAT_EQ(hud->bonusValue, ghost->bestTime);
        }

        // Lap two: the ghost is where the kart was at the same lap clock,
        // shown on every other frame.
        auto pathAt = [&lap](float clock) {
            for (size_t i = 0; i + 1 < lap.size(); ++i)
                if (lap[i + 1].clock >= clock) {
                    const float t = (clock - lap[i].clock) / (lap[i + 1].clock - lap[i].clock);
                    GrV3d p;
                    Maths_Vec3Lerp(&p, &lap[i].at, &lap[i + 1].at, t);
                    return p;
                }
            return lap.back().at;
        };
        const GhostObject* go = static_cast<GhostObject*>(Object_GetUserData(ghost->object));
        ASSERT_NE(go, nullptr);
        int shown = 0, checked = 0;
        for (int i = 0; i < 120; ++i) {
            Frame1(state);
            shown += (ghost->object->frame->flags & kFrameFlagSubtreeHidden) == 0 ? 1 : 0;
            if (go->clock < 0.3f || go->clock > lap.back().clock - 0.3f) continue;
            GrV3d at;
            Frame_GetWorldPosition(go->bodyFrame, &at);
            EXPECT_LT(Distance(at, pathAt(go->clock)), 0.3f) << "ghost clock " << go->clock;
            ++checked;
        }
        EXPECT_GT(checked, 60);
        EXPECT_EQ(shown, 60);

        // A slower lap: the replay stays, the recording starts over.
        for (int i = 0; i < 120; ++i) Frame1(state);
        Kart(0)->currentLapTime = 0.0f;
        const int32_t kept = ghost->playbackCount;
        Frame1(state);
        EXPECT_NEAR(ghost->bestTime, lapTime, 0.5f * kFrame);
        EXPECT_EQ(ghost->playbackCount, kept);
        EXPECT_EQ(ghost->recordingCount, 1);
        Key(kKeyUp, false);

        // 300 s of one lap (the recording's last sample comes next).
        ghost->recordingCount = kGhostSamples - 1;
        ghost->sampleTimer = 0.0f;
        Frame1(state);
        EXPECT_EQ(ghost->playing, 0);
        EXPECT_EQ(PauseMenu_Get()->page, kGhostPausePage);
        PauseMenu_SetPage(PauseMenuPage_Closed);

        Race_Restart();
        EXPECT_EQ(ghost->playbackCount, 0);
        EXPECT_EQ(ghost->bestTime, 0.0f);
        EXPECT_EQ(Frame_GetParent(ghost->root), nullptr);
    });
}

// ---- Weapons --------------------------------------------------------------------------

struct Shot {
    WeaponShot shot;
    int fired;
};
Shot g_shot;

int32_t ReadShot(Object*, WeaponShot* shot)
{
    *shot = g_shot.shot;
    ++g_shot.fired;
    return 1;
}

// The machine gun at a kart ahead damages it through the race (sparks at
// the hit, a tracer in the effects' line buffer); a missile fired down the
// straight hugs the road and blows up at the kart 20 ahead, which takes its
// damage.
TEST_F(RaceFx, TheRacesWeaponsHitTheKartAhead)
{
    UseExplosions();
    Compile("Configs\\WeaponsData.cfg", "WeaponsData\n"
                                        "    Turbo\n"
                                        "        Level0Duration = 1\n");
    InRace(GameMode_SingleRace, 2, [](AppState* state) {
        ASSERT_EQ(Player_GetCount(), 2);
        RunUntil(state, RaceState_Running);
        Object* shooter = Player_Get(0)->kart;
        Object* target = Player_Get(1)->kart;
        // The target 20 ahead of the shooter, both on the straight.
        Frame1(state);
        const TruckRecord* s = Kart(0);
        const GrV3d ahead{s->position.x + 20.0f * s->forward.x, s->position.y + 0.5f,
                          s->position.z + 20.0f * s->forward.z};
        Truck_PlaceAtStart(target, &ahead, &s->forward, &s->up);
        for (int i = 0; i < 30; ++i) Frame1(state);

        g_shot = {};
        g_shot.shot.launchOffset = {0.0f, 1.0f, 2.0f};
        g_shot.shot.damage = 10.0f;
        g_shot.shot.speed = 40.0f;
        g_shot.shot.target = target;
        Race_SetShotReader(ReadShot);

        // Machine gun.
        const float before = Truck_GetHealth(target);
        const uint32_t particles = Particle_GetCount();
        ASSERT_NE(Callback_Find("MachineGun_Fire"), nullptr);
        Callback_Find("MachineGun_Fire")(shooter, nullptr, 0);
        EXPECT_EQ(g_shot.fired, 1);
        EXPECT_FLOAT_EQ(Truck_GetHealth(target), before - 10.0f);
        EXPECT_GE(Particle_GetCount(), particles + 6) << "the flash and five sparks";
        EXPECT_EQ(Effects_GetLineBuffer()->depthCount, 2u) << "one tracer";

        // Missile.
        g_shot.shot.target = nullptr;
        auto* second = static_cast<ObjectList*>(Race_GetSecondObjects());
        Callback_Find("Missile_Fire")(shooter, nullptr, 0);
        ASSERT_EQ(List_GetCount(second), 1u);
        const GrV3d targetAt = Kart(1)->position;
        const float beforeMissile = Truck_GetHealth(target);
        int frames = 0;
        while (Effects_CountExplosions() == 0 && frames < 200) {
            Frame1(state);
            ++frames;
        }
        EXPECT_EQ(List_GetCount(second), 0u) << "the missile went off";
        EXPECT_LT(frames * kFrame, 1.5f) << "20 at 40 a second, well within its 3 s";
        const Object* boom = nullptr;
        for (const Object* o : Effects_Get()->explosions->objects)
            if (o != nullptr && Frame_GetParent(o->frame) == Object_GetRootFrame()) boom = o;
        ASSERT_NE(boom, nullptr);
        GrV3d where;
        Frame_GetWorldPosition(boom->frame, &where);
        EXPECT_LT(Distance(where, targetAt), 3.0f);
        EXPECT_LE(Truck_GetHealth(target), beforeMissile - 10.0f + 1e-3f) << "the kart takes the missile's damage";
    });
}

// ---- Restart ----------------------------------------------------------------------------

// Each object is reset by the first entry whose type test matches; entries
// without a test wait for their type; other objects are left alone.
TEST_F(RaceFx, TheRestartWalkResetsEachObjectByTheFirstMatchingType)
{
    InRace(GameMode_SingleRace, 1, [](AppState*) {
        static std::vector<std::string> resets;
        resets.clear();
        const RaceObjectReset table[4] = {
            {[](const Object* o) -> int32_t { return o->nameHash == String_Hash("Pickup", 0, 1); },
             [](Object* o) { resets.push_back(std::string("first:") + o->name); }},
            {nullptr, [](Object*) { resets.push_back("never"); }},
            {[](const Object* o) -> int32_t {
                 return o->nameHash == String_Hash("Pickup", 0, 1) || o->nameHash == String_Hash("Target", 0, 1);
             },
             [](Object* o) { resets.push_back(std::string("third:") + o->name); }},
            {},
        };
        ObjectList* pool = Object_CreateWorldSlot();
        ASSERT_NE(pool, nullptr);
        for (const char* name : {"Pickup", "Target", "Tree"}) {
            ObjectDef def;
            Object_InitDef(&def);
            std::snprintf(def.name, sizeof def.name, "%s", name);
            ASSERT_NE(Object_CreateFromDef(pool, &def), nullptr) << name;
        }
        EXPECT_EQ(Race_ResetObjects(pool, table, 4), 2);
        EXPECT_EQ(resets, (std::vector<std::string>{"first:Pickup", "third:Target"}));
        Object_DestroyWorldSlot(pool);
    });
}

// A restart halfway through the race takes the projectiles in flight back
// to their idle pool and clears the effects: sparks, streaks and their
// lines, start animations back at their beginning.
TEST_F(RaceFx, ARestartClearsProjectilesInFlightAndTheEffects)
{
    Compile("Configs\\Projectiles\\Shell.cfg", "Object\n"
                                               "    Description\n"
                                               "        Name = Shell\n"
                                               "        PhysicalModel = SPHERE 0.25\n"
                                               "        Mass = 1\n"
                                               "        Constructor = Projectile_Type_Constructor\n"
                                               "        Destructor = Projectile_Type_Destructor\n"
                                               "        Update = Projectile_Type_Update\n"
                                               "        Collision = Projectile_Type_Collision\n"
                                               "projectileData\n"
                                               "    projectileType = STRAIGHT\n"
                                               "    expireTimeLimit = 10\n"
                                               "    projectileModes\n"
                                               "        Normal\n"
                                               "            velocity = 10\n");
    Compile("configs\\projectiles\\projectileDefs.cfg", "projectileTypes\n"
                                                        "    Shell\n"
                                                        "        projectileFilename = Configs\\Projectiles\\Shell.cfg\n"
                                                        "        numInWorld = 2\n");
    Compile("Configs\\Gun.cfg", "projectileGroups\n"
                                "    Guns\n"
                                "        Shell\n"
                                "            projectileName = Shell\n"
                                "            Selectable = TRUE\n");
    InRace(GameMode_SingleRace, 1, [](AppState* state) {
        ASSERT_EQ(Projectile_GetFileCount(), 1u);
        RunUntil(state, RaceState_Running);
        ProjectileLauncher* launcher = Projectile_LoadFile("Configs\\Gun.cfg", nullptr);
        ASSERT_NE(launcher, nullptr);
        Object* shell = Projectile_Fire(Projectile_GetCurrentItem(Projectile_GetCurrentGroup(launcher)), 1, launcher);
        ASSERT_NE(shell, nullptr);
        const GrV3d from{Kart(0)->position.x, Kart(0)->position.y + 20.0f, Kart(0)->position.z};
        const GrV3d forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
        ASSERT_EQ(Projectile_Launch(shell, &from, &forward, &up, 1, nullptr), 1);
        for (int i = 0; i < 30; ++i) Frame1(state);
        GrV3d at;
        Frame_GetWorldPosition(shell->frame, &at);
        EXPECT_NEAR(at.z - from.z, 5.0f, 0.5f) << "half a second at 10 a second, stepped by the race";
        EXPECT_NE(Projectile_GetData(shell)->state & kProjectileInFlight, 0u);

        Effects_SparkBurst(nullptr, &from);
        Frame1(state);
        ASSERT_FALSE(LiveStreaks().empty());
        ASSERT_GT(Particle_GetCount(), 0u);
        Lws_SetTime(Effects_Get()->startScenes[0], 0.5f);

        Race_Restart();
        EXPECT_EQ(Projectile_GetData(shell)->state & kProjectileInFlight, 0u);
        EXPECT_EQ(Frame_GetParent(shell->frame), nullptr);
        EXPECT_EQ(Particle_GetCount(), 0u);
        EXPECT_EQ(Effects_GetLineBuffer()->depthCount, 0u);
        EXPECT_EQ(Lws_GetTime(Effects_Get()->startScenes[0]), 0.0f);
        Projectile_FreeLauncher(&launcher);
    });
}

// ---- The race's end ----------------------------------------------------------------

// The race leaves no particle behind: sparks of its effects and a particle
// drawn with a texture the race does not own alike go when it shuts down,
// so that the next race (of another number of people, other sprites in the
// freed records) never steps them.
TEST_F(RaceFx, TheRaceTakesItsParticlesAlongWhenItEnds)
{
    UseExplosions();
    InGame([] {
        Game_Boot();
        Vi_Init();
        Game_Start(nullptr);
        AppState* state = Game_SelectState(nullptr, 0.0f);
        ASSERT_NE(state, nullptr);
        GameMode_SetCurrent(GameMode_SingleRace);
        Game_SetVehicleCount(1);
        Race_Init(state);
        ASSERT_NE(Race_GetData(), nullptr);
        RunUntil(state, RaceState_Running);
        Sprite3d* own = Sprite3d_Clone(Effects_GetTexture(kEffectSpark)); // a record of its own
        ASSERT_NE(own, nullptr);
        const GrV3d at{Kart(0)->position.x, Kart(0)->position.y + 2.0f, Kart(0)->position.z};
        Effects_SparkBurst(nullptr, &at);
        ASSERT_NE(Particle_Create(nullptr, own, &at, nullptr, {1.0f, 1.0f}, 1, 1, 1, 1, 60.0f), nullptr);
        Frame1(state);
        const uint32_t sparks = Particle_GetCount();
        ASSERT_GT(sparks, 1u);
        Race_Shutdown(state);
        EXPECT_EQ(Particle_GetCount(), 0u) << "of " << sparks;
        EXPECT_EQ(List_GetCount(Particle_GetPool()), 0u);
        Sprite3d_Release(&own);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// ---- A run ended by closing the window --------------------------------------------

// The window closed mid-race twice in one process, with explosions,
// projectiles and weapon data up: the second run's race starts on records
// of its own (the sanitizers see nothing of the first run touched or lost).
TEST_F(RaceFx, AWindowClosedMidRaceLeavesNoEffectsProjectilesOrWeaponsStale)
{
    for (int32_t run = 0; run < 2; ++run) {
        if (run > 0) {
            NextRun();
            FrontEnd_ClearPlayerSetups();
            UseSet("demo");
        }
        UseExplosions();
        Compile("Configs\\WeaponsData.cfg", "WeaponsData\n    Turbo\n        Level0Duration = 1\n");
        Compile("Configs\\Projectiles\\Shell.cfg", "Object\n"
                                                   "    Description\n"
                                                   "        Name = Shell\n"
                                                   "        PhysicalModel = SPHERE 0.25\n"
                                                   "        Constructor = Projectile_Type_Constructor\n"
                                                   "        Destructor = Projectile_Type_Destructor\n"
                                                   "projectileData\n"
                                                   "    projectileType = THROW\n");
        Compile("configs\\projectiles\\projectileDefs.cfg",
                "projectileTypes\n    Shell\n        projectileFilename = Configs\\Projectiles\\Shell.cfg\n"
                "        numInWorld = 2\n");
        Engine_SetGameStart(Game_CreateProcess);
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript("@40 window close\n", &error)) << error;
        EXPECT_EQ(Run("-quiet"), 0);
        ASSERT_NE(Race_GetData(), nullptr) << "run " << run;
        ASSERT_NE(Effects_Get(), nullptr) << "run " << run;
        EXPECT_NE(Effects_Get()->explosions, nullptr) << "run " << run;
        EXPECT_EQ(Weapon_GetData()->loaded, 1u) << "run " << run;
        EXPECT_EQ(Projectile_GetFileCount(), 1u) << "run " << run;
    }
}

} // namespace
