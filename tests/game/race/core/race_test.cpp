// The race headless inside a running engine, on level files compiled into a
// scratch data folder: the state machine from the pre-race state to the
// running race, the frame-time cap, restart, the post-race phases back to
// the front end; the level file's keys with their defaults and bad values;
// the level's gravity, kept by the long-lived world only while a level
// names it; the results table; the players: the 16-player limit, viewport layouts for
// one to four humans, the far clip per viewport count, race positions with
// their ties, the round-robin kart step, pickups and dropped money, the
// viewport field of view; the level scene's spawn names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/core/config.h"
#include "engine/core/string.h"
#include "engine/core/list.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/animpath.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhworld.h"
#include "game/common/setups.h"
#include "game/race/core/chasecam.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/hud/menu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "physics/dynamics/world.h"
#include "tests/game/game_fixture.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

using racetest::Compile;

constexpr float kFrame = 1.0f / 60.0f;
constexpr const char* kLevel = "Configs\\Levels\\Test.cfg";

// `count` karts, the first `humans` of them people; level 0, then `next`.
void SetUpRace(int32_t count, int32_t humans, int32_t mode, const char* next = "NONE")
{
    racetest::SetUpRace(kLevel, count, humans, mode, next, false);
}

class RaceTest : public gametest::GameRun {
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

// ---- The state machine --------------------------------------------------------------

TEST_F(RaceTest, StatesRunFromPreRaceToTheRunningRaceAndThePhasesBackToTheFrontEnd)
{
    Compile(kLevel, "TrackConfig\n    numLaps = 2\n");
    InGame([] {
        SetUpRace(4, 1, GameMode_SingleRace);
        AppState* state = Race_CreateProcess();
        ASSERT_NE(state, nullptr);
        FinishOrder_Set(0, 3); // as an earlier race of the run leaves it
        FinishOrder_SavePrevious();
        Race_Init(state);
        ASSERT_NE(Race_GetData(), nullptr);
        EXPECT_EQ(Race_GetState(), RaceState_PreRace);
        EXPECT_EQ(Race_IsStarting(), 1);
        EXPECT_EQ(Player_GetCount(), 4);
        EXPECT_EQ(Race_GetHumanCount(), 1);
        EXPECT_EQ(Game_GetLapCount(), 2); // from the level
        EXPECT_EQ(Game_GetRaceFlag(), 1);
        // A new race starts with an empty finishing order, whatever an
        // earlier race in this run left in it.
        EXPECT_EQ(FinishOrder_GetCount(), 0);
        EXPECT_EQ(FinishOrder_Get(0), -1);
        EXPECT_EQ(FinishOrder_FindPrevious(3), 1000000);

        // No loading picture up: the countdown starts at once.
        ASSERT_EQ(Race_Update(state, kFrame), state);
        EXPECT_EQ(Race_GetState(), RaceState_Countdown);
        EXPECT_EQ(Race_GetData()->announcement, 0u);
        float clock = 0.0f;
        int32_t frames = 0;
        while (Race_GetState() == RaceState_Countdown && frames < 400) {
            Race_Update(state, kFrame);
            clock += kFrame;
            ++frames;
            const TruckRecord* kart = Truck_Get(Player_Get(1)->kart);
            // The karts' clocks wait for the go.
            ASSERT_EQ(kart->raceTime, 0.0f) << clock;
            ASSERT_EQ(Truck_Get(Player_Get(0)->kart)->currentLapTime, 0.0f) << clock;
            if (clock < 0.5f - 1e-4f) {
                ASSERT_EQ(kart->raceHold, 1u) << clock;
            }
            if (clock > 1.5f + 1e-4f && Race_GetState() == RaceState_Countdown) {
                ASSERT_EQ(kart->parked, 1u) << clock;
            }
        }
        // The countdown ends once its clock passes 4.0; with no start scene
        // the next frame starts the race, karts released.
        EXPECT_NEAR(clock, 4.0f, 2.0f * kFrame);
        EXPECT_EQ(Race_GetState(), RaceState_Start);
        // "321Go" at the countdown's end ("startEngines" on its first frame).
        EXPECT_EQ(Race_GetData()->announcement, String_Hash("321Go", 1, 1));
        Race_Update(state, kFrame);
        EXPECT_EQ(Race_GetState(), RaceState_Running);
        EXPECT_EQ(Race_IsStarting(), 0);
        EXPECT_EQ(Truck_Get(Player_Get(1)->kart)->raceHold, 0u);
        EXPECT_EQ(Truck_Get(Player_Get(1)->kart)->parked, 0u);

        // A tenth of a second runs as 0.04 and reports 10 frames a second.
        const float before = Race_GetData()->runningTime;
        const float clockBefore = Truck_Get(Player_Get(0)->kart)->raceTime;
        Race_Update(state, 0.1f);
        EXPECT_FLOAT_EQ(Game_GetFrameTime(), 0.04f);
        EXPECT_EQ(Race_GetData()->fps, 10);
        EXPECT_FLOAT_EQ(Race_GetData()->runningTime - before, 0.04f);
        EXPECT_FLOAT_EQ(Truck_Get(Player_Get(0)->kart)->raceTime - clockBefore, 0.04f)
            << "the race runs: so do the clocks";

        // The replay action: restart, countdown again. The finishing order
        // becomes the previous race's and the new one starts empty.
        FinishOrder_Set(0, 2);
        FinishOrder_Set(1, 0);
        Race_Restart();
        EXPECT_EQ(FinishOrder_GetCount(), 0);
        EXPECT_EQ(FinishOrder_Find(2), 1000000);
        EXPECT_EQ(FinishOrder_FindPrevious(2), 0);
        EXPECT_EQ(FinishOrder_FindPrevious(0), 1);
        Race_GetData()->state = RaceState_Countdown;
        Race_GetData()->countdown = 0.0f;
        Race_Update(state, kFrame);
        EXPECT_EQ(Race_GetState(), RaceState_Countdown);
        EXPECT_EQ(Race_HasResults(), 0);

        // The phases run from the end of the results: fade out (2 per second), save screens (none
        // asked for here), background, fade (2.5 per second), next level
        // "NONE": the race leaves for the front end.
        Race_EndResults();
        EXPECT_EQ(Race_GetData()->phase, RacePhase_FadeOut);
        int32_t n = 0;
        while (Race_GetData()->phase == 4) {
            Race_Update(state, kFrame);
            ++n;
        }
        EXPECT_NEAR(n, 30, 1);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_SaveGame);
        Race_Update(state, kFrame);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_NextBackground);
        Race_Update(state, kFrame);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_FadeToNext);
        EXPECT_EQ(Race_IsLastLevel(), 1);
        n = 0;
        AppState* result = state;
        while (result == state && n < 100) {
            result = Race_Update(state, kFrame);
            ++n;
        }
        EXPECT_EQ(result, nullptr);
        EXPECT_NEAR(n, 25, 2);
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_FrontEnd);
        Race_Shutdown(state);
        EXPECT_EQ(Race_GetData(), nullptr);
        EXPECT_EQ(Race_GetLevelSlot(), -1);
        EXPECT_EQ(Player_GetList(), nullptr);
    });
}

// The karts' clocks run from the go to the results: a computer kart still
// driving when the person's finish ends the race keeps the time it had
// then, as its row of the results shows it; and every kart keeps the place
// and the tallies its row shows, however far the karts drive and fight on.
TEST_F(RaceTest, TheKartsClocksStopWhenTheResultsAreRecorded)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_SingleRace);
        AppState* state = Race_CreateProcess();
        ASSERT_NE(state, nullptr);
        Race_Init(state);
        ASSERT_NE(Race_GetData(), nullptr);
        for (int frames = 0; Race_GetState() != RaceState_Running && frames < 600; ++frames) Race_Update(state, kFrame);
        ASSERT_EQ(Race_GetState(), RaceState_Running);
        for (int i = 0; i < 30; ++i) Race_Update(state, kFrame);
        const TruckRecord* computer = Truck_Get(Player_Get(1)->kart);
        // The karts step after the race state in a frame: the frame of the go counts.
        EXPECT_NEAR(computer->raceTime, 31.0f * kFrame, 1e-3f);
        Truck_Get(Player_Get(0)->kart)->kind = TruckKind_Finished;
        Race_Update(state, kFrame);
        ASSERT_EQ(Race_HasResults(), 1);
        const float atTheEnd = computer->raceTime;
        const float lapAtTheEnd = computer->currentLapTime;
        const int32_t places[2] = {Player_GetRacePosition(Player_Get(0)), Player_GetRacePosition(Player_Get(1))};
        for (int i = 0; i < 30; ++i) Race_Update(state, kFrame);
        EXPECT_EQ(computer->raceTime, atTheEnd);
        EXPECT_EQ(computer->currentLapTime, lapAtTheEnd);
        // The kart last when the results were recorded drives on laps
        // ahead: the results keep it in its place.
        Truck_Get(Player_Get(places[0] == 1 ? 0 : 1)->kart)->lapsDone += 5;
        for (int i = 0; i < 30; ++i) Race_Update(state, kFrame);
        EXPECT_EQ(Player_GetRacePosition(Player_Get(0)), places[0]);
        EXPECT_EQ(Player_GetRacePosition(Player_Get(1)), places[1]);
        // Nor does what it scores, kills or loses on the way count.
        HudKart before;
        Hud_ReadKart(Player_Get(1), &before);
        TruckRecord* fighting = Truck_Get(Player_Get(1)->kart);
        fighting->score += 50.0f;
        fighting->fatalHits += 2;
        fighting->explosions += 1;
        fighting->weaponHits += 3;
        fighting->weapons.shotsFired += 4;
        HudKart after;
        Hud_ReadKart(Player_Get(1), &after);
        EXPECT_EQ(after.score, before.score);
        EXPECT_EQ(after.kills, before.kills);
        EXPECT_EQ(after.deaths, before.deaths);
        EXPECT_EQ(after.shotsFired, before.shotsFired);
        EXPECT_EQ(after.shotsHit, before.shotsHit);
        Race_Shutdown(state);
    });
}

TEST_F(RaceTest, TheNextLevelOfTheSequenceLoadsAndRestartsThePreRace)
{
    Compile(kLevel, "TrackConfig\n    FarClipDistance = 300\n");
    Compile("Configs\\Levels\\Next.cfg", "TrackConfig\n    FarClipDistance = 450\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_Cup, "Configs\\Levels\\Next.cfg");
        FrontEnd_SetLevelFile("NONE", 2);
        Race_Init(nullptr);
        EXPECT_FLOAT_EQ(Race_GetFarClip(), 300.0f);
        EXPECT_EQ(Race_IsLastLevel(), 0);
        Race_GetData()->state = RaceState_Running;
        Race_ChangeLevel();
        EXPECT_EQ(Race_GetLevelSlot(), 1);
        EXPECT_EQ(Race_GetState(), RaceState_PreRace);
        EXPECT_FLOAT_EQ(Race_GetFarClip(), 450.0f);
        EXPECT_EQ(Race_IsLastLevel(), 1);
        // The new level's path-animated objects follow the person's kart.
        ASSERT_NE(AnimPath_GetSettings(), nullptr);
        EXPECT_EQ(AnimPath_GetSettings()->targets[0], Player_Get(0)->kart);
        EXPECT_EQ(AnimPath_GetSettings()->targets[1], nullptr) << "computer karts are no targets";
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 0);
        Race_ChangeLevel();
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 1);
        Race_Shutdown(nullptr);
    });
}

// A level whose layout gives no grid (here: its layout file is missing) is
// refused before the race starts, whatever the mode: the first update goes
// back to the front end without a countdown; so is the next level of a cup.
// A level file naming no layout runs as an empty level, as before.
TEST_F(RaceTest, ALevelWhoseLayoutHasNoGridIsRefusedBeforeTheRaceStarts)
{
    Compile(kLevel, "TrackConfig\n    MapFilename = Levels\\Missing\\Missing.lws\n");
    Compile("Configs\\Levels\\Empty.cfg", "TrackConfig\n    FarClipDistance = 450\n");
    InGame([] {
        for (const int32_t mode : {GameMode_SingleRace, GameMode_BattleMode, GameMode_TaxiPerfect}) {
            SCOPED_TRACE(mode);
            SetUpRace(4, 1, mode);
            AppState* state = Race_CreateProcess();
            ASSERT_NE(state, nullptr);
            Race_Init(state);
            EXPECT_EQ(Race_GetLeaveToFrontEnd(), 1);
            EXPECT_EQ(Race_Update(state, kFrame), nullptr);
            EXPECT_EQ(Race_GetState(), RaceState_PreRace);
            EXPECT_EQ(Game_GetRequestedState(), GameFlow_FrontEnd);
            Race_Shutdown(state);
        }

        racetest::SetUpRace("Configs\\Levels\\Empty.cfg", 2, 1, GameMode_Cup, kLevel, false);
        FrontEnd_SetLevelFile("NONE", 2);
        Race_Init(nullptr);
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 0); // no layout: an empty level
        Race_ChangeLevel();
        EXPECT_EQ(Race_GetLevelSlot(), 1);
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 1);
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, ResultsPagesMoveOnByModeAndTheSaveScreensAreAskedOnce)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        // Time trial: no results pages; straight to the end of the results.
        SetUpRace(1, 1, GameMode_TimeTrial);
        Race_Init(nullptr);
        Race_GetData()->phase = RacePhase_Results;
        Race_Render(nullptr);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_Decision);
        Race_Render(nullptr);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_FadeOut);
        EXPECT_EQ(Race_HasResults(), 1);
        Race_Shutdown(nullptr);
        // Outside the cup the standings page passes at once.
        SetUpRace(2, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        Race_GetData()->phase = RacePhase_Standings;
        Race_Render(nullptr);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_Decision);
        // Phase 5 asks the save screens once; after them the phases go on.
        Race_GetData()->phase = RacePhase_SaveGame;
        Race_Update(nullptr, kFrame);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_NextBackground);
        Race_GetData()->phase = RacePhase_SaveGame;
        Race_Update(nullptr, kFrame);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_NextBackground);
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, AnExplosionNearAPersonIsCommentedOnAtMostOnceInTwentySeconds)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(3, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        const uint32_t explosion = String_Hash("Explosion", 1, 1);
        // Kart 1 explodes 29.9 from the person; kart 2 30.0 away.
        const GrV3d near{29.9f, 0.0f, 0.0f}, far{0.0f, 0.0f, 30.0f};
        Frame_SetPosition(Player_Get(1)->kart->frame, &near);
        Frame_SetPosition(Player_Get(2)->kart->frame, &far);
        Truck_Get(Player_Get(2)->kart)->driverAnim = TruckAnim_Explode;
        std::srand(7);
        for (int32_t i = 0; i < 600; ++i) Race_UpdateComment(kFrame);
        EXPECT_EQ(Race_GetData()->announcement, 0u); // 30.0 is not within 30
        Truck_Get(Player_Get(1)->kart)->driverAnim = TruckAnim_Explode;
        int32_t frames = 0;
        while (Race_GetData()->announcement == 0 && frames < 6000) {
            Race_UpdateComment(kFrame);
            ++frames;
        }
        EXPECT_EQ(Race_GetData()->announcement, explosion);
        EXPECT_GT(frames, 1); // one chance in ten, not every frame
        EXPECT_FLOAT_EQ(Race_GetData()->commentCooldown, 20.0f);
        // 20 s of frames: the cooldown runs out without another comment,
        // which would have set it to 20 again.
        Race_GetData()->announcement = 0;
        for (int32_t i = 0; i < 1199; ++i) Race_UpdateComment(kFrame);
        EXPECT_EQ(Race_GetData()->announcement, 0u);
        EXPECT_GT(Race_GetData()->commentCooldown, 0.0f);
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, RunningClocksTaxiTimeAndBoostTimer)
{
    // The taxi clock runs on a level with mission menus: its time-out opens
    // one of them.
    Compile(kLevel, "TrackConfig\n    MissionScreens = Configs\\Menus\\Taxi.cfg\n");
    Compile("Configs\\Menus\\Taxi.cfg", "MenuData\n    TotalTimeZero\n        Quit\n            MenuItem = 1\n"
                                        "            MenuSelection = quitToFrontend\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_TaxiTimeLimit);
        Race_Init(nullptr);
        Player* taxi = Player_Get(0);
        Player* done = Player_Get(1);
        taxi->taxiTime = 0.05f;
        taxi->mission = 1;
        taxi->bonus = 1.0f;
        taxi->boostTimer = 0.03f;
        taxi->flagWord = PlayerBit_Boost | PlayerBit_Mission;
        done->taxiTime = 5.0f;
        done->mission = 3; // mission over: its clocks stop
        for (int32_t i = 0; i < 6; ++i) Player_UpdateRunning(0.02f, 1);
        EXPECT_FLOAT_EQ(taxi->taxiTime, 0.0f); // not below 0
        EXPECT_NEAR(taxi->bonus, 1.0f - 0.12f, 1e-6f);
        EXPECT_EQ(taxi->flagWord, PlayerBit_Mission); // boost over
        EXPECT_NEAR(taxi->elapsed, 0.12f, 1e-6f);
        EXPECT_FLOAT_EQ(done->taxiTime, 5.0f);
        EXPECT_NEAR(done->elapsed, 0.12f, 1e-6f);
        EXPECT_EQ(Menu_IsActive(static_cast<MenuSet*>(Race_GetMissionMenu())), 1) << "the time-out's menu";
        Race_Shutdown(nullptr);
    });
}

// ---- The level file --------------------------------------------------------------------

TEST_F(RaceTest, TrackConfigKeysWithTheirDefaultsAndBadValues)
{
    struct Case {
        const char* what;
        const char* text; // null: no level file
        float nearClip, farClip;
        int32_t viewportFar;
        float trackTime, fogStart;
        uint32_t fogColour;
        int32_t laps;
    };
    static const Case cases[] = {
        {"no file", nullptr, 0.4f, 700.0f, 0, 1e8f, 5.0f, 0, 3},
        {"empty section", "TrackConfig\n    MapFilename = Levels\\Test.lws\n", 0.4f, 700.0f, 0, 1e8f, 5.0f, 0, 3},
        {"every key",
         "TrackConfig\n    NearClipDistance = 1.5\n    FarClipDistance = 500\n    numLaps = 7\n    TrackTime = 90\n"
         "    FogColourRGB = 10, 20, 30\n    FogStart = 12\n    Gravity = -20\n",
         1.5f, 500.0f, 0, 90.0f, 12.0f, 0xFF1E140Au, 7},
        {"far clip for one viewport",
         "TrackConfig\n    FarClipDistance = 500\n    FarClipDistance1 = 300\n"
         "    FarClipDistance2 = 200\n",
         0.4f, 300.0f, 1, 1e8f, 5.0f, 0, 3},
        {"bad values",
         "TrackConfig\n    NearClipDistance = 0\n    FarClipDistance = -5\n    numLaps = 0\n"
         "    TrackTime = -1\n    FogColourRGB = 300, -4, 128\n",
         0.4f, 700.0f, 0, 1e8f, 5.0f, 0xFF8000FFu, 3},
    };
    static const Case* current;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text != nullptr) Compile(kLevel, c.text);
        current = &c;
        InGame([] {
            const Case& c = *current;
            SetUpRace(1, 1, GameMode_SingleRace);
            Race_Init(nullptr);
            ASSERT_NE(Race_GetData(), nullptr);
            EXPECT_FLOAT_EQ(Race_GetNearClip(), c.nearClip);
            EXPECT_FLOAT_EQ(Race_GetFarClip(), c.farClip);
            EXPECT_EQ(Race_HasViewportFarClip(), c.viewportFar);
            EXPECT_FLOAT_EQ(Game_GetTrackTime(), c.trackTime);
            EXPECT_FLOAT_EQ(Race_GetData()->fogStart, c.fogStart);
            EXPECT_EQ(Race_GetData()->fogColour, c.fogColour);
            EXPECT_EQ(Game_GetLapCount(), c.laps);
            // The one viewport takes the clip distances.
            const SubCamera* sub = Player_Get(0)->subCamera;
            ASSERT_NE(sub, nullptr);
            EXPECT_FLOAT_EQ(sub->nearClip, c.nearClip);
            EXPECT_FLOAT_EQ(sub->farClip, c.farClip);
            // A level's fog goes to the human's camera from its start, in
            // the device's channel order (red lowest).
            if (c.fogColour != 0) {
                EXPECT_EQ(sub->fogColour, c.fogColour & 0x00FFFFFFu);
                EXPECT_FLOAT_EQ(sub->camera->fogPlane, c.fogStart);
                EXPECT_EQ(sub->fogPending, 1);
            }
            Race_Shutdown(nullptr);
        });
        NextRun();
        UseSet(nullptr);
    }
}

// The physics world lives as long as the game, so each level sets its
// gravity: a level that names none races under the world's own pull, not
// under the last level's; a pull beyond 100 either way is refused for the
// world's own (a positive or zero one within that is the level's choice).
TEST_F(RaceTest, EachLevelSetsItsGravityAndOneWithoutItTakesTheWorldsOwn)
{
    struct Case {
        const char* what;
        const char* key; // the Gravity line, or null
        float want;
    };
    static const Case cases[] = {
        {"lighter", "    Gravity = -7\n", -7.0f},
        {"none after a lighter one", nullptr, -9.81f},
        {"heavier", "    Gravity = -20\n", -20.0f},
        {"too strong downward", "    Gravity = -1000\n", -9.81f},
        {"none after a heavier one", nullptr, -9.81f},
        {"no pull", "    Gravity = 0\n", 0.0f},
        {"too strong upward", "    Gravity = 100.5\n", -9.81f},
        {"upward within the limit", "    Gravity = 2.5\n", 2.5f},
        {"far beyond a float", "    Gravity = -1e39\n", -9.81f},
    };
    static std::vector<std::string> levels;
    levels.clear();
    for (const Case& c : cases) {
        levels.push_back("Configs\\Levels\\Gravity" + std::to_string(levels.size()) + ".cfg");
        Compile(levels.back(), std::string("TrackConfig\n    numLaps = 2\n") + (c.key != nullptr ? c.key : ""));
    }
    InGame([] {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            racetest::SetUpRace(levels[i].c_str(), 2, 1, GameMode_SingleRace, "NONE", false);
            Race_Init(nullptr);
            VhWorld* world = Race_GetPhysicsWorld();
            ASSERT_NE(world, nullptr);
            const float* g = VhWorld_GetSdkWorld(world)->space->getGravity();
            EXPECT_EQ(g[0], 0.0f);
            EXPECT_FLOAT_EQ(g[1], cases[i].want);
            EXPECT_EQ(g[2], 0.0f);
            Race_Shutdown(nullptr);
        }
    });
}

TEST_F(RaceTest, MissionSettingsComeFromTheirOwnFile)
{
    Compile(kLevel, "TrackConfig\n    MissionSettings = Configs\\Missions\\Test.cfg\n");
    Compile("Configs\\Missions\\Test.cfg",
            "MissionSettings\n    Airport\n        timeAllowed = 30\n        fare = 12.5\n"
            "        TimeRemainingTip = 0.5\n        AngerPerHit = 2\n    Docks\n"
            "        fare = 4\n");
    InGame([] {
        SetUpRace(1, 1, GameMode_TaxiTimeLimit);
        Race_Init(nullptr);
        const RaceMissionSetting* airport = Race_FindMissionSetting(String_Hash("Airport", 1, 1));
        ASSERT_NE(airport, nullptr);
        EXPECT_FLOAT_EQ(airport->timeAllowed, 30.0f);
        EXPECT_FLOAT_EQ(airport->fare, 12.5f);
        EXPECT_FLOAT_EQ(airport->timeRemainingTip, 0.5f);
        EXPECT_FLOAT_EQ(airport->angerPerHit, 2.0f);
        const RaceMissionSetting* docks = Race_FindMissionSetting(String_Hash("Docks", 1, 1));
        ASSERT_NE(docks, nullptr);
        EXPECT_FLOAT_EQ(docks->fare, 4.0f);
        EXPECT_FLOAT_EQ(docks->timeAllowed, 0.0f);
        EXPECT_EQ(Race_FindMissionSetting(String_Hash("Harbour", 1, 1)), nullptr);
        // Objective slots: ten, the eleventh activation finds none free.
        Object objects[11] = {};
        for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(TruckMain_MissionObjectiveActivated(&objects[i]), 1);
        EXPECT_EQ(TruckMain_MissionObjectiveActivated(&objects[10]), 0);
        EXPECT_EQ(Race_GetObjectiveSlot(9), &objects[9]);
        EXPECT_EQ(Race_GetObjectiveSlot(10), nullptr);
        Race_Restart();
        EXPECT_EQ(Race_GetObjectiveSlot(0), nullptr);
        Race_Shutdown(nullptr);
    });
}

// ---- Results -------------------------------------------------------------------------

TEST_F(RaceTest, ResultsGivePlacePointsBestLapAndMoneyLessPenaltiesWithTiesInOrder)
{
    Compile("Configs\\GameData.cfg",
            "GameData\n    Scoring\n        ExplosionPenalty = 3\n"
            "    SingleRaceMoneyAwards\n        Place1 = 100\n        Place2 = 50\n"
            "        Place3 = 25\n        Place4 = -10\n        Place5 = 5\n        Place6 = 1.5\n"
            "    CupRaceMoneyAwards\n        Place1 = 1000\n        Place6 = 7\n");
    Compile(kLevel, "TrackConfig\n");
    struct Case {
        int32_t mode;
        const char* next;
        float money[6]; // by player
    };
    // Player i finishes in place 5 - i (progress 10 x i).
    static const Case cases[] = {
        {GameMode_SingleRace, "NONE", {1, 5, 0, 25, 50, 100}}, // a negative award counts 0, 1.5 as 1
        {GameMode_Cup, kLevel, {0, 0, 0, 0, 0, 0}},            // cup money only after the last level
        {GameMode_Cup, "NONE", {7, 0, 0, 0, 0, 1000}},
    };
    static const Case* current;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        current = &c;
        InGame([] {
            const Case& c = *current;
            SetUpRace(6, 1, c.mode, c.next);
            Game_LoadGameData();
            Game_SetMaxVehicles(PLAYER_MAX);
            Game_SetVehicleCount(6);
            Race_Init(nullptr);
            ASSERT_EQ(Player_GetCount(), 6);
            for (int32_t i = 0; i < 6; ++i) {
                TruckRecord* k = Truck_Get(Player_Get(i)->kart);
                k->routeProgress = 10.0f * static_cast<float>(i);
                k->kind = TruckKind_Finished;
            }
            Truck_Get(Player_Get(2)->kart)->bestLapTime = 30.0f;
            Truck_Get(Player_Get(4)->kart)->bestLapTime = 31.0f;
            Truck_Get(Player_Get(3)->kart)->explosions = 2; // 6 - 6 = 0
            Truck_Get(Player_Get(1)->kart)->explosions = 5; // 4 - 15, not below 0
            Player_UpdatePositions();
            Race_RecordResults();
            EXPECT_EQ(Race_GetData()->phase, RacePhase_Results);
            EXPECT_FLOAT_EQ(Race_GetData()->resultsWait, 1.0f);
            const int32_t points[6] = {3, 0, 5 + 2, 0, 8, 10};
            for (int32_t i = 0; i < 6; ++i) {
                EXPECT_EQ(FrontEnd_GetPlayerPoints(i), points[i]) << "player " << i;
                EXPECT_FLOAT_EQ(Player_GetMoney(Player_Get(i)), c.money[i]) << "player " << i;
            }
            // Each kart keeps what the race gave it, the same the standings
            // gained: its place, the best lap, less its explosions (player
            // 1's 4 - 15 gave nothing, player 3's 6 - 6 nothing).
            for (int32_t i = 0; i < 6; ++i)
                EXPECT_EQ(Truck_Get(Player_Get(i)->kart)->points, points[i]) << "player " << i;
            EXPECT_EQ(Truck_Get(Player_Get(5)->kart)->placePoints, 10);
            EXPECT_EQ(Truck_Get(Player_Get(2)->kart)->points, 5 + 2);
            EXPECT_EQ(Race_GetData()->bestLapPlayer, 2);
            EXPECT_FLOAT_EQ(FrontEnd_GetPlayerBestTime(2), 30.0f);
            // Standings by points; players 1 and 3 tie at 0 and keep their order.
            const int32_t standings[6] = {5, 4, 2, 0, 1, 3};
            for (int32_t place = 0; place < 6; ++place)
                EXPECT_EQ(FrontEnd_GetStandingsPlayer(place), standings[place]) << "place " << place;
            // The one human (player 0) earned its money.
            EXPECT_FLOAT_EQ(Race_GetData()->raceMoney, c.money[0]);
            EXPECT_EQ(FrontEnd_GetRaceEarnings(), static_cast<int32_t>(c.money[0]));
            Race_Shutdown(nullptr);
        });
        NextRun();
        UseSet(nullptr);
        Compile("Configs\\GameData.cfg", "GameData\n    Scoring\n        ExplosionPenalty = 3\n"
                                         "    SingleRaceMoneyAwards\n        Place1 = 100\n        Place2 = 50\n"
                                         "        Place3 = 25\n        Place4 = -10\n        Place5 = 5\n"
                                         "        Place6 = 1.5\n    CupRaceMoneyAwards\n        Place1 = 1000\n"
                                         "        Place6 = 7\n");
        Compile(kLevel, "TrackConfig\n");
    }
}

// ---- Players -------------------------------------------------------------------------------

TEST(PlayerLayout, ViewportCellsForOneToFourHumans)
{
    struct Case {
        int32_t count, cell;
        float x, y, w, h;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 1, 1},
        {2, 0, 0, 0, 1, 0.5f},
        {2, 1, 0, 0.5f, 1, 0.5f},
        {3, 0, 0, 0, 0.5f, 0.5f},
        {3, 1, 0.5f, 0, 0.5f, 0.5f},
        {3, 2, 0, 0.5f, 0.5f, 0.5f},
        {4, 3, 0.5f, 0.5f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        float r[4];
        Player_GetViewportCell(c.count, c.cell, r);
        EXPECT_FLOAT_EQ(r[0], c.x) << c.count << " viewports, cell " << c.cell;
        EXPECT_FLOAT_EQ(r[1], c.y) << c.count << " viewports, cell " << c.cell;
        EXPECT_FLOAT_EQ(r[2], c.w) << c.count << " viewports, cell " << c.cell;
        EXPECT_FLOAT_EQ(r[3], c.h) << c.count << " viewports, cell " << c.cell;
    }
    // Far clip: lowered by (v - 1) / 3 of three quarters unless the level gave
    // one for the count; 0 means 700.
    EXPECT_FLOAT_EQ(Player_GetViewportFarClip(700.0f, 1, 0), 700.0f);
    EXPECT_FLOAT_EQ(Player_GetViewportFarClip(700.0f, 2, 0), 700.0f - 0.33333334f * 525.0f);
    EXPECT_NEAR(Player_GetViewportFarClip(0.0f, 4, 0), 175.0f, 1e-3f);
    EXPECT_FLOAT_EQ(Player_GetViewportFarClip(300.0f, 4, 1), 300.0f);
}

TEST_F(RaceTest, ThreeHumansGetATwoByTwoGridAndTheFourthQuarterIsLeftForTheBlankLogo)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(5, 3, GameMode_SingleRace);
        Race_Init(nullptr);
        EXPECT_EQ(Player_GetViewportCount(), 3);
        EXPECT_EQ(Race_GetHumanCount(), 3);
        EXPECT_EQ(Game_GetHudPlayerCount(), 3);
        const float cells[3][2] = {{0, 0}, {0.5f, 0}, {0, 0.5f}};
        for (int32_t i = 0; i < 3; ++i) {
            const Player* p = Player_Get(i);
            ASSERT_NE(p->camera, nullptr);
            ASSERT_NE(p->subCamera, nullptr);
            EXPECT_FLOAT_EQ(p->viewport[0], cells[i][0]) << i;
            EXPECT_FLOAT_EQ(p->viewport[1], cells[i][1]) << i;
            EXPECT_FLOAT_EQ(p->viewport[2], 0.5f) << i;
            EXPECT_EQ(p->left, static_cast<int32_t>(cells[i][0] * 640.0f)) << i;
            EXPECT_EQ(p->top, static_cast<int32_t>(cells[i][1] * 480.0f)) << i;
            EXPECT_EQ(p->viewportSlot, i);
            EXPECT_NEAR(p->subCamera->farClip, 700.0f - 2.0f * 0.33333334f * 525.0f, 1e-3f);
            EXPECT_FLOAT_EQ(p->fov, 0.9f);
        }
        // Computer drivers have no camera or viewport.
        EXPECT_EQ(Player_Get(3)->camera, nullptr);
        EXPECT_EQ(Player_Get(4)->subCamera, nullptr);
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, TwoHumansShareTheScreenInRowsWithTheNarrowerViewAndHigherCameras)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(2, 2, GameMode_SingleRace);
        Race_Init(nullptr);
        for (int32_t i = 0; i < 2; ++i) {
            const Player* p = Player_Get(i);
            EXPECT_FLOAT_EQ(p->viewport[1], 0.5f * static_cast<float>(i));
            EXPECT_FLOAT_EQ(p->viewport[2], 1.0f);
            EXPECT_FLOAT_EQ(p->viewport[3], 0.5f);
            EXPECT_NEAR(p->fov, 0.6f, 1e-6f);
            EXPECT_EQ(p->displayFlags, 0); // no reflection or bloom with two
            // The chase setting's offset (0, 4.5, -8): y doubled, x x 0.7.
            EXPECT_FLOAT_EQ(p->camera->settings[0].positionOffset.y, 9.0f);
            EXPECT_FLOAT_EQ(p->camera->settings[0].positionOffset.z, -8.0f);
        }
        Race_Shutdown(nullptr);
    });
}

// The trackside cameras of a vehicle's configuration: at most three are
// asked for, and one without "InnerCircle" is passed over.
TEST_F(RaceTest, TrackCamerasCountOnlyThoseWithAnInnerCircleUpToThree)
{
    Compile("Configs\\TrackCams.cfg", "VHRaycastVehicle\n"
                                      "    Camera\n"
                                      "        NumCameras = 7\n"
                                      "        TrackCamOveride = 1\n"
                                      "    Cam0\n"
                                      "        InnerCircle = 10\n"
                                      "        InnerCircleDamping = 0.5\n"
                                      "        OuterCircle = 30\n"
                                      "        OuterCircleDamping = 0.25\n"
                                      "        TrackHeight = 4\n"
                                      "        TrackHeightDamping = 0.75\n"
                                      "        TrackCamInterestOffset_Single = 0,1,2\n"
                                      "        TrackCamInterestOffset_Multi = 0,2,3\n"
                                      "    Cam1\n"
                                      "        OuterCircle = 99\n"
                                      "    Cam2\n"
                                      "        InnerCircle = 12\n"
                                      "    Cam3\n"
                                      "        InnerCircle = 14\n");
    InGame([] {
        ConfigNode* cfg = Config_Load("Configs\\TrackCams.cfg");
        ASSERT_NE(cfg, nullptr);
        ChaseCam camera{};
        Player_LoadTrackCameras(&camera, cfg);
        Config_Close(cfg);
        ASSERT_EQ(camera.trackCameraCount, 2); // Cam0 and Cam2; Cam3 is past the three
        EXPECT_EQ(camera.trackCameraOverride, 1);
        const ChaseCamTrackCamera& first = camera.trackCameras[0];
        EXPECT_FLOAT_EQ(first.innerCircle, 10.0f);
        EXPECT_FLOAT_EQ(first.innerCircleDamping, 0.5f);
        EXPECT_FLOAT_EQ(first.outerCircle, 30.0f);
        EXPECT_FLOAT_EQ(first.outerCircleDamping, 0.25f);
        EXPECT_FLOAT_EQ(first.trackHeight, 4.0f);
        EXPECT_FLOAT_EQ(first.trackHeightDamping, 0.75f);
        EXPECT_FLOAT_EQ(first.interestOffsetSingle.z, 2.0f);
        EXPECT_FLOAT_EQ(first.interestOffsetMulti.y, 2.0f);
        EXPECT_FLOAT_EQ(camera.trackCameras[1].innerCircle, 12.0f);
        EXPECT_FLOAT_EQ(camera.trackCameras[1].outerCircle, 0.0f);
    });
}

TEST_F(RaceTest, NoSeventeenthPlayerAndRoundRobinStepsAboveTwoViewports)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(16, 3, GameMode_SingleRace);
        Race_Init(nullptr);
        ASSERT_EQ(Player_GetCount(), 16);
        EXPECT_EQ(Player_Create("", 0, 16, PlayerFlag_Computer), nullptr);
        EXPECT_EQ(Player_Get(16), nullptr);
        // Three viewports: one kart a frame gets the full step, in turn.
        // There is no ground: only a full step's probe finds none and
        // counts the frame time.
        Game_SetFrameTime(kFrame);
        for (int32_t frame = 0; frame < 16; ++frame) {
            Players_Update(kFrame);
            for (int32_t i = 0; i < 16; ++i) {
                const TruckRecord* k = Truck_Get(Player_Get(i)->kart);
                ASSERT_FLOAT_EQ(k->noGroundTime, i <= frame ? kFrame : 0.0f) << "frame " << frame << " kart " << i;
            }
        }
        Race_Shutdown(nullptr);

        SetUpRace(4, 2, GameMode_SingleRace);
        Race_Init(nullptr);
        Game_SetFrameTime(kFrame);
        Players_Update(kFrame);
        for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Truck_Get(Player_Get(i)->kart)->noGroundTime, kFrame) << i;
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, PositionsByLapsThenProgressThenWholeNumberDistance)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(4, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        // Karts at the origin; the distance is to each kart's route node.
        struct K {
            int32_t laps;
            float progress, nodeZ;
        };
        const K karts[4] = {{1, 50.0f, 4.9f}, {1, 50.0f, 3.2f}, {2, 10.0f, 0.0f}, {1, 80.0f, 9.0f}};
        for (int32_t i = 0; i < 4; ++i) {
            TruckRecord* k = Truck_Get(Player_Get(i)->kart);
            k->lapsDone = karts[i].laps;
            k->routeProgress = karts[i].progress;
            GrV3d at;
            Frame_GetWorldPosition(k->frame, &at);
            k->routeNode = GrV3d{at.x, at.y, at.z + karts[i].nodeZ};
        }
        Player_UpdatePositions();
        const int32_t expected[4] = {3, 2, 0, 1}; // position by player
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Player_GetRacePosition(Player_Get(i)), expected[i]) << i;
            EXPECT_EQ(Player_GetPreviousRacePosition(Player_Get(i)), i) << i; // the reset's order
        }
        // Battle: lives, then score.
        GameMode_SetCurrent(GameMode_BattleMode);
        for (int32_t i = 0; i < 4; ++i) Player_SetLives(Player_Get(i), i == 1 ? 1 : 3);
        Truck_Get(Player_Get(0)->kart)->score = 5;
        Player_UpdatePositions();
        EXPECT_EQ(Player_GetRacePosition(Player_Get(0)), 0);
        EXPECT_EQ(Player_GetRacePosition(Player_Get(1)), 3);
        Race_Shutdown(nullptr);
    });
}

TEST_F(RaceTest, PickupsAndDroppedMoney)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        Player* p = Player_Get(0);
        Object* kart = p->kart;
        TruckRecord* k = Truck_Get(kart);
        Player_AwardPickup(kart, 1, 0.0f);
        EXPECT_FLOAT_EQ(Player_GetMoney(p), 1.0f);
        Player_AwardPickup(kart, 1, 20000.0f);
        EXPECT_FLOAT_EQ(Player_GetMoney(p), 9999.0f);
        k->health = 95.0f;
        Player_AwardPickup(kart, 4, 0.0f);
        EXPECT_FLOAT_EQ(k->health, 100.0f);
        k->health = 50.0f;
        Player_AwardPickup(kart, 4, 0.0f);
        EXPECT_FLOAT_EQ(k->health, 60.0f);
        Player_AwardPickup(kart, 5, 0.0f);
        EXPECT_FLOAT_EQ(k->health, 100.0f);
        EXPECT_FLOAT_EQ(k->secondValue, 0.2f);
        const int32_t levels[] = {0, 1, 2, 2};
        for (int32_t level : levels) {
            Player_AwardPickup(kart, 3, 4.0f);
            EXPECT_EQ(k->heldKind, 4);
            EXPECT_EQ(k->heldLevel, level);
        }
        Player_AwardPickup(kart, 3, 2.0f);
        EXPECT_EQ(k->heldLevel, 0);
        Player_AwardPickup(kart, 8, 5.0f);
        Player_AwardPickup(kart, 9, 2.0f);
        EXPECT_FLOAT_EQ(k->bonusTime, 3.0f);
        EXPECT_EQ(k->itemCounters[2] + k->itemCounters[3], 2);
        Player_AwardPickup(kart, 10, 0.0f); // the leader is hit
        int32_t hits = 0;
        for (int32_t i = 0; i < 2; ++i) hits += Truck_Get(Player_Get(i)->kart)->hits * (Player_Get(i)->position == 0);
        EXPECT_EQ(hits, 1);

        // Money dropped as coins: no more than held, nothing for none.
        Player_SetMoney(p, 3.0f);
        EXPECT_EQ(Player_DropMoney(kart, 10.0f), 3);
        EXPECT_FLOAT_EQ(Player_GetMoney(p), 0.0f);
        EXPECT_EQ(Player_DropMoney(kart, 10.0f), 0);
        Player_SetMoney(p, 5.0f);
        EXPECT_EQ(Player_DropMoney(kart, -2.0f), 0);
        EXPECT_FLOAT_EQ(Player_GetMoney(p), 5.0f);
        Race_Shutdown(nullptr);
    });
}

TEST(PlayerFov, TracksideBoostAndViewTargets)
{
    struct Case {
        const char* what;
        float fov, dt;
        int32_t type, point;
        float distance;
        int32_t view, boosting, players;
        float want;
    };
    const float dt = 0.1f;
    const Case cases[] = {
        {"trackside 0, kart at 75", 0.9f, dt, 2, 0, 75.0f, 0, 0, 1, 0.9f + (0.315f - 0.9f) * 2.0f * dt},
        {"trackside 0, kart at 1", 0.9f, dt, 2, 0, 1.0f, 0, 0, 1, 0.9f + (1.215f - 0.9f) * 2.0f * dt},
        {"trackside 4 = 0, halfway", 0.5f, dt, 2, 4, 38.0f, 0, 0, 1, 0.5f + (1.215f - 0.45f - 0.5f) * 2.0f * dt},
        {"trackside 5 = 1, far", 0.5f, dt, 2, 5, 100.0f, 0, 0, 1, 0.5f + (0.045f - 0.5f) * 2.0f * dt},
        {"trackside 6 = 2, at once", 0.3f, dt, 2, 6, 10.0f, 0, 0, 1, 0.9f},
        {"trackside 7 = 3, at once", 0.3f, dt, 2, 7, 10.0f, 0, 0, 1, 0.67499995f},
        {"boost", 0.9f, dt, 0, 0, 0.0f, 0, 1, 1, 0.9f + 0.25f * 2.0f * dt},
        {"boost, view 2 capped", 0.99f, dt, 0, 0, 0.0f, 2, 1, 1, 1.0f},
        {"view 1", 0.9f, dt, 0, 0, 0.0f, 1, 0, 1, 0.9f + (0.9f * 1.125f - 0.9f) * 4.0f * dt},
        {"view 2", 0.9f, dt, 1, 0, 0.0f, 2, 0, 1, 0.9f + (0.9f * 0.85f - 0.9f) * 4.0f * dt},
        {"view 0, two players", 0.9f, dt, 0, 0, 0.0f, 0, 0, 2, 0.9f + (0.6f - 0.9f) * 2.0f * dt},
    };
    for (const Case& c : cases) {
        int32_t snap = -1;
        const float got =
            Player_StepViewportFov(c.fov, c.dt, c.type, c.point, c.distance, c.view, c.boosting, c.players, &snap);
        EXPECT_NEAR(got, c.want, 1e-5f) << c.what;
    }
}

// ---- The level scene's names ---------------------------------------------------------------

TEST_F(RaceTest, SpawnNamesPlaceTheGridAddTracksideCamerasAndDropPickupsInTimedModes)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(2, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        Frame* root = Frame_Create(nullptr);
        Frame* marker = Frame_Create(root);
        const GrV3d at{1.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f}, pos{5.0f, 1.0f, -3.0f};
        Frame_SetOrientation(marker, &at, &up);
        Frame_SetPosition(marker, &pos);
        struct Case {
            int32_t mode;
            const char* name;
            int32_t consumed;
        };
        const Case cases[] = {
            {GameMode_TimeTrial, "pickup", 1},
            {GameMode_Qualify, "star_silver", 1},
            {GameMode_SingleRace, "pickup", 0},
            {GameMode_SingleRace, "Barrel", 0},
            {GameMode_SingleRace, "__TruckPosition2", 1},
            {GameMode_SingleRace, "__Waypoint12_3", 1},
            {GameMode_SingleRace, "__Fixed_Camera1", 1},
        };
        const int32_t cameras = ChaseCam_GetTracksidePointCount();
        for (const Case& c : cases) {
            GameMode_SetCurrent(c.mode);
            EXPECT_EQ(Race_SpawnPointCallback(marker, c.name), c.consumed) << c.name;
        }
        EXPECT_EQ(ChaseCam_GetTracksidePointCount(), cameras + 1);
        const Player* second = Player_Get(1);
        EXPECT_FLOAT_EQ(second->startPosition.x, 5.0f);
        EXPECT_FLOAT_EQ(second->startPosition.z, -3.0f);
        EXPECT_NEAR(second->startAxis1.x, 1.0f, 1e-6f);
        Frame_Destroy(&marker);
        Frame_Destroy(&root);
        Race_Shutdown(nullptr);
    });
}

// A level scene lists its nulls in any order (the track generator's, last
// first): the trackside cameras still follow one another along the lap by
// the numbers in their names, the order the trackside camera steps through.
TEST_F(RaceTest, TracksideCamerasTakeTheirPlaceInTheSequenceFromTheirNames)
{
    Compile(kLevel, "TrackConfig\n");
    InGame([] {
        SetUpRace(1, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        ChaseCam_FreeTracksidePoints();
        Frame* root = Frame_Create(nullptr);
        Frame* marker = Frame_Create(root);
        for (int32_t n : {3, 1, 2}) {
            const GrV3d at{0.0f, 6.0f, 10.0f * static_cast<float>(n)};
            Frame_SetPosition(marker, &at);
            const std::string name = "__Fixed_Camera" + std::to_string(n) + "_00";
            EXPECT_EQ(Race_SpawnPointCallback(marker, name.c_str()), 1) << name;
        }
        ASSERT_EQ(ChaseCam_GetTracksidePointCount(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            GrV3d got{};
            ASSERT_EQ(ChaseCam_GetTracksidePoint(i, &got), 1);
            EXPECT_FLOAT_EQ(got.z, 10.0f * static_cast<float>(i + 1)) << "camera " << i + 1;
        }
        GrV3d none{};
        EXPECT_EQ(ChaseCam_GetTracksidePoint(3, &none), 0);
        Frame_Destroy(&marker);
        Frame_Destroy(&root);
        Race_Shutdown(nullptr);
    });
}

// ---- The object world ----------------------------------------------------------------

// Definition files name the registered type callbacks; the level pool's
// MISSION and RESPAWN objects make the mission lists when the level loads.
TEST_F(RaceTest, TheLevelPoolsMissionAndRespawnObjectsMakeTheMissionLists)
{
    Compile(kLevel, "TrackConfig\n");
    const auto definition = [](const char* type, const char* name) {
        Compile(std::string("Objects\\") + type + ".cfg",
                std::string("Object\n    Description\n        Name = ") + name +
                    "\n        PhysicalModel = NOCOLLISION\n        Constructor = GenericObject_Constructor\n"
                    "        Update = GenericObject_Update\n");
    };
    definition("Mission", "MISSION");
    definition("Respawn", "RESPAWN");
    definition("Barrel", "Barrel");
    InGame([] {
        SetUpRace(1, 1, GameMode_TaxiTimeLimit);
        Race_Init(nullptr);
        auto* level = static_cast<ObjectList*>(Race_GetLevelObjects());
        ASSERT_NE(level, nullptr);
        // Three pools of their own: the level's, the second and the players'.
        EXPECT_NE(Race_GetSecondObjects(), nullptr);
        EXPECT_NE(Race_GetSecondObjects(), level);
        EXPECT_NE(Player_GetObjectPool(), nullptr);
        EXPECT_NE(static_cast<void*>(Player_GetObjectPool()), Race_GetSecondObjects());
        EXPECT_NE(Player_GetObjectPool(), level);
        // A placed type's constructor puts the object at its level frame
        // (which hangs below a root at the origin, as level frames do).
        Frame* layout = Frame_Create(nullptr);
        Frame* marker = Frame_Create(layout);
        const GrV3d at{4.0f, 1.0f, -2.0f};
        Frame_SetPosition(marker, &at);
        Frame_UpdateWorldMatrix(marker);
        Object_SetLevelFrame(marker);
        Object* first = Object_LoadDefinition("Objects\\Mission.cfg", nullptr, level);
        Object_SetLevelFrame(nullptr);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->constructor, Callback_Find("GenericObject_Constructor"));
        EXPECT_NE(first->update, nullptr);
        GrV3d placed;
        Frame_GetWorldPosition(first->frame, &placed);
        EXPECT_FLOAT_EQ(placed.x, 4.0f);
        EXPECT_FLOAT_EQ(placed.z, -2.0f);
        for (const char* path : {"Objects\\Mission.cfg", "Objects\\Respawn.cfg", "Objects\\Barrel.cfg"})
            ASSERT_NE(Object_LoadDefinition(path, nullptr, level), nullptr) << path;
        Race_LoadLevel(0);
        EXPECT_EQ(Race_GetMissionObjectiveCount(), 2);
        EXPECT_EQ(Race_GetRespawnCount(), 1);
        EXPECT_EQ(Race_GetMissionObjective(0), first);
        EXPECT_EQ(static_cast<Object*>(Race_GetRespawnPoint(0))->nameHash, String_Hash("RESPAWN", 0, 1));
        // The mission objective callback is registered by name.
        ObjectCallback activated = Callback_Find("TruckMain_MissionObjectiveActivated");
        ASSERT_NE(activated, nullptr);
        activated(first, nullptr, 0);
        EXPECT_EQ(Race_GetObjectiveSlot(0), first);
        Frame_Destroy(&layout);
        Race_Shutdown(nullptr);
        EXPECT_EQ(Object_GetManager(), nullptr);
        EXPECT_EQ(Callback_Find("GenericObject_Constructor"), nullptr);
    });
}

// A level's sky model hangs under the level root with render option 64 and
// goes with its level; the next level without one has none.
TEST_F(RaceTest, TheSkyDomeHangsUnderTheLevelRootAndGoesWithItsLevel)
{
    lwo::Object sky;
    lwo::Surface paint;
    paint.name = "Sky";
    sky.surfaces = {paint};
    sky.layers.resize(1);
    sky.layers[0].points = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    sky.layers[0].polygons.push_back({{0, 1, 2, 3}, 0});
    std::filesystem::create_directories("Data/Models");
    const lwo::Bytes bytes = sky.Build();
    std::ofstream("Data/Models/Sky.lwo", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.Data().data()), static_cast<std::streamsize>(bytes.Size()));
    Compile(kLevel, "TrackConfig\n    SkyDome = Models\\Sky\n");
    Compile("Configs\\Levels\\Next.cfg", "TrackConfig\n    SkyDome = Models\\Missing\n");
    InGame([] {
        SetUpRace(1, 1, GameMode_Cup, "Configs\\Levels\\Next.cfg");
        const uint32_t meshes = List_GetCount(Mesh_GetPool());
        Race_Init(nullptr);
        RaceData* race = Race_GetData();
        auto* dome = static_cast<Mesh*>(race->skyDome);
        ASSERT_NE(dome, nullptr);
        EXPECT_NE(dome->renderFlags & kMeshFog, 0u);
        ASSERT_NE(race->skyFrame, nullptr);
        EXPECT_EQ(Frame_GetParent(race->skyFrame), race->levelRoot);
        EXPECT_EQ(Frame_GetObject(race->skyFrame), dome);
        Race_ChangeLevel();
        EXPECT_EQ(Race_GetLevelSlot(), 1);
        EXPECT_EQ(race->skyDome, nullptr);
        EXPECT_NE(race->levelRoot, nullptr);
        Race_Shutdown(nullptr);
        EXPECT_EQ(List_GetCount(Mesh_GetPool()), meshes);
    });
}

// ---- Kart light quads ----------------------------------------------------------------

// A 2 x 2 white 24-bit picture (camera-facing textures are read by name
// from the working folder).
void PutWhiteBmp(const char* path)
{
    std::vector<uint8_t> b = {'B', 'M'};
    const auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&b](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    u32(14 + 40 + 16);
    u32(0);
    u32(14 + 40);
    u32(40);
    u32(2);
    u32(2);
    u16(1);
    u16(24);
    u32(0);
    u32(16);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 6; ++i) b.push_back(255);
        b.push_back(0);
        b.push_back(0);
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Head lights when asked for, tail lights only while braking or reversing,
// each a 3 x 3 camera-facing quad at its point taken into the object world.
TEST_F(RaceTest, KartLightQuadsByHeadLightsBrakingAndReversing)
{
    Compile(kLevel, "TrackConfig\n");
    PutWhiteBmp("Light.bmp");
    InGame([] {
        SetUpRace(1, 1, GameMode_SingleRace);
        Race_Init(nullptr);
        Sprite3d* head = Sprite3d_LoadSprite("Light", nullptr, 0);
        Sprite3d* tail = Sprite3d_Clone(head);
        ASSERT_NE(head, nullptr);
        Player_SetLightTextures(head, tail);
        // A kart frame 10 along x in the object world.
        Frame* kart = Frame_Create(Object_GetRootFrame());
        const GrV3d at{10.0f, 0.0f, 0.0f};
        Frame_SetPosition(kart, &at);
        const GrV3d heads[2] = {{-0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 1.0f}};
        const GrV3d tails[1] = {{0.0f, 0.5f, -1.0f}};
        const PlayerKartLights lights{heads, 2, tails, 1};
        struct Case {
            int32_t headLights, braking, reversing;
            uint32_t quads;
            uint32_t lastColour; // packed a r g b of the last quad
        };
        const Case cases[] = {
            {1, 0, 0, 2, 0xFFFFFFE6u}, {0, 0, 0, 0, 0},           {1, 1, 0, 3, 0xFFFF2020u},
            {0, 1, 0, 1, 0xFFFF2020u}, {0, 0, 1, 1, 0xFFFFFFFFu}, {1, 1, 1, 3, 0xFFFFFFFFu},
        };
        for (const Case& c : cases) {
            PrimBatch_Reset();
            Player_QueueKartLights(kart, &lights, c.headLights, c.braking, c.reversing);
            const std::string what = "head " + std::to_string(c.headLights) + " brake " + std::to_string(c.braking) +
                                     " reverse " + std::to_string(c.reversing);
            ASSERT_EQ(PrimBatch_GetUsed(), c.quads) << what;
            if (c.quads == 0) continue;
            const PrimEntry* last = PrimBatch_GetEntry(c.quads - 1);
            EXPECT_EQ(last->vertices[0].color, c.lastColour) << what;
            EXPECT_EQ(last->kind, kPrimKindFacing) << what;
            const GrV3d& want = c.braking || c.reversing ? tails[0] : heads[c.quads - 1];
            EXPECT_NEAR(last->centre.x, want.x + 10.0f, 1e-5f) << what;
            EXPECT_NEAR(last->centre.z, want.z, 1e-5f) << what;
        }
        // Without textures nothing is queued.
        Player_SetLightTextures(nullptr, nullptr);
        PrimBatch_Reset();
        Player_QueueKartLights(kart, &lights, 1, 1, 0);
        EXPECT_EQ(PrimBatch_GetUsed(), 0u);
        Frame_Destroy(&kart);
        Sprite3d_Release(&tail);
        Sprite3d_Release(&head);
        Race_Shutdown(nullptr);
    });
}

} // namespace
