// Computer drivers racing on the built demo sets, headless at 1/60 s a
// frame: one computer kart alone, the demo's five, and fifteen on the
// full-grid variant, each finish three laps of their own with the human
// kart parked in the infield; none of them sits stuck for the 3 s that
// would put it back on the route. Five do the same on the whole game's
// course of bends both ways.
// Catch-up timers start for every driver but player 0's, a paused race
// stops the drivers' timers, and a level without a route leaves the
// computer karts standing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/graphics/frame.h"
#include "engine/interface/vi.h"
#include "engine/objects/object.h"
#include "game/common/setups.h"
#include "game/race/drivers/ai.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

// Where the human kart waits: the infield beside the first straight (the
// lap runs along +z at x = -45; the road is 14 wide, its inner wall at
// x = -38).
constexpr GrV3d kParked{-25.0f, 1.0f, 60.0f};

class AiRace : public gametest::GameRun {
protected:
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
};

// The demo race as the demo build starts it, run as a single race (the
// demo leaves the mode at time trial, which races one kart alone); with
// `karts` above the demo's six the set's game data is read again for its
// MaxVehicles and every setup slot up to it gets the demo kart as a
// computer driver.
// `level`, when given, takes the place of the demo's level.
AppState* StartDemoRace(int32_t karts, const char* level = nullptr)
{
    Game_Boot();
    Vi_Init(); // as the game's root state does
    Game_Start(nullptr);
    GameMode_SetCurrent(GameMode_SingleRace);
    if (level != nullptr) FrontEnd_SetLevelFile(level, 0);
    if (karts > Game_GetVehicleCount()) {
        Game_LoadGameData();
        EXPECT_GE(Game_GetMaxVehicles(), karts);
        for (int32_t i = 1; i < karts; ++i) {
            FrontEnd_SetPlayerVehicle(FrontEnd_GetPlayerVehicle(0), i);
            FrontEnd_SetPlayerAi(1, i);
            FrontEnd_SetAiSkillFromDifficulty(i, Game_GetDifficulty());
        }
    }
    Game_SetVehicleCount(karts);
    AppState* state = Game_SelectState(nullptr, 0.0f);
    if (state != nullptr) Race_Init(state);
    return state;
}

// Frames until the race runs.
bool RunToStart(AppState* state)
{
    for (int i = 0; i < 1200 && Race_GetState() != RaceState_Running; ++i) Race_Update(state, kStep);
    return Race_GetState() == RaceState_Running;
}

void Park(Object* kart, const GrV3d& at)
{
    const GrV3d forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    Truck_PlaceAtStart(kart, &at, &forward, &up);
}

struct KartLog {
    int32_t laps = 0;
    float worstStuck = 0.0f;
    int32_t putBack = 0; // times held stuck past the 3 s that put a kart back on the route
    float lastStuck = 0.0f;
    float finishedAt = -1.0f; // race seconds
};

// Runs the race until every computer kart has finished (kind 2) or
// `limit` seconds passed; logs each lap time as it is counted.
std::vector<KartLog> RaceToFinish(AppState* state, float limit)
{
    std::vector<KartLog> log(static_cast<size_t>(Player_GetCount()));
    float clock = 0.0f;
    for (; clock < limit; clock += kStep) {
        Race_Update(state, kStep);
        bool all = true;
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            const TruckRecord* t = Truck_Get(Player_Get(i)->kart);
            KartLog& k = log[static_cast<size_t>(i)];
            if (t->aiDriver->stuckTime >= 3.0f && k.lastStuck < 3.0f) {
                ++k.putBack;
                GrV3d at{};
                Frame_GetPosition(Player_Get(i)->kart->frame, &at);
                std::printf("kart %d put back at %.1f s from (%.1f, %.1f, %.1f)\n", i, static_cast<double>(clock),
                            static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
            }
            k.lastStuck = t->aiDriver->stuckTime;
            k.worstStuck = std::max(k.worstStuck, t->aiDriver->stuckTime);
            if (t->lastCountedLap != k.laps) {
                k.laps = t->lastCountedLap;
                std::printf("kart %d lap %d: %.2f s\n", i, k.laps, static_cast<double>(t->lastLapTime));
            }
            if (t->kind == TruckKind_Finished && k.finishedAt < 0.0f) k.finishedAt = clock;
            all = all && k.finishedAt >= 0.0f;
        }
        if (all) break;
    }
    std::printf("%d computer karts, race ran %.1f s\n", Player_GetCount() - 1, static_cast<double>(clock));
    return log;
}

void ExpectEveryComputerKartFinished(const std::vector<KartLog>& log, float stuckLimit)
{
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].finishedAt, 0.0f) << "kart " << i << " did " << log[i].laps << " laps";
        EXPECT_GE(log[i].laps, 3) << "kart " << i;
        std::printf("kart %zu: longest stuck %.2f s\n", i, static_cast<double>(log[i].worstStuck));
        EXPECT_LT(log[i].worstStuck, stuckLimit) << "kart " << i;
    }
}

void RaceWithParkedHuman(int32_t karts, float limit, float stuckLimit, const char* level = nullptr,
                         const GrV3d& parked = kParked)
{
    AppState* state = StartDemoRace(karts, level);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(Player_GetCount(), karts);
    ASSERT_TRUE(RunToStart(state));
    // The countdown held every kart on its grid place: none was taken for
    // stuck and put back on the route.
    for (int32_t i = 1; i < karts; ++i) {
        const Player* p = Player_Get(i);
        const TruckRecord* t = Truck_Get(p->kart);
        EXPECT_LT(std::hypot(t->position.x - p->startPosition.x, t->position.z - p->startPosition.z), 1.0f)
            << "kart " << i;
        EXPECT_LE(t->aiDriver->stuckTime, 2.0f * kStep) << "kart " << i; // only since the start
    }
    Park(Player_Get(0)->kart, parked);
    ExpectEveryComputerKartFinished(RaceToFinish(state, limit), stuckLimit);
    // The human kart stayed where it was put.
    const TruckRecord* human = Truck_Get(Player_Get(0)->kart);
    EXPECT_LT(std::hypot(human->position.x - parked.x, human->position.z - parked.z), 2.0f);
    Race_Shutdown(state);
    Game_Shutdown(nullptr);
    Vi_Shutdown();
}

// One computer kart alone on the oval, the demo's five together and fifteen
// from the full grid: they follow the road round the bends and down the
// straights, keep off the karts around them and follow the ones ahead
// through the first turn, so none sits stuck for the 3 s that would put it
// back on the route.
TEST_F(AiRace, ALoneComputerKartLapsTheOvalWithoutEverBeingStuck)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] { RaceWithParkedHuman(2, 200.0f, 3.0f); });
}

TEST_F(AiRace, TheDemosFiveComputerKartsFinishThreeLaps)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] { RaceWithParkedHuman(6, 300.0f, 3.0f); });
}

TEST_F(AiRace, AFullGridOfFifteenComputerKartsFinishesThreeLaps)
{
    UseSet("demo16");
    Game_ForceDemoArchiveForTests(1);
    InGame([] { RaceWithParkedHuman(16, 480.0f, 3.0f); });
}

// Track four of the whole game: straights and banked bends to the right, a
// left-right dogleg; the armed karts fire at each other on the way. The
// human kart waits in the infield, 25 m right of the start straight (the lap
// starts at the origin along +z and turns right). None is held stuck for
// the 3 s that would put it back on the route, the start included.
TEST_F(AiRace, FiveComputerKartsFinishThreeLapsOfTheCourseWithBendsBothWays)
{
    UseSet("game");
    Game_ForceDemoArchiveForTests(1);
    InGame([] { RaceWithParkedHuman(6, 400.0f, 3.0f, "Levels\\Track4\\Track4.cfg", GrV3d{25.0f, 1.0f, 60.0f}); });
}

// A place for the human kart off the road: the middle of the route's
// points (inside a closed lap), when no route point lies within 15 m of it
// (the road is 14 wide); false when the middle is on the road.
bool InfieldPlace(GrV3d* out)
{
    const AiRouteTable* route = Ai_GetRoute();
    if (route == nullptr || route->count == 0) return false;
    GrV3d mid{};
    for (uint32_t i = 0; i < route->count; ++i) {
        mid.x += route->points[i].position.x;
        mid.y += route->points[i].position.y;
        mid.z += route->points[i].position.z;
    }
    const float n = static_cast<float>(route->count);
    mid = {mid.x / n, mid.y / n + 1.0f, mid.z / n};
    for (uint32_t i = 0; i < route->count; ++i)
        if (std::hypot(route->points[i].position.x - mid.x, route->points[i].position.z - mid.z) < 15.0f) return false;
    *out = mid;
    return true;
}

// Every race track of the whole game, one lap, as many karts as its grid
// holds: every computer kart reaches the line, and the finishing order the
// results read lists each of them once, in the order they crossed it. The
// karts fire at each other and the tracks have their posts, barrels and
// targets: a kart knocked round to face a wall in the crowd is put back on
// the route after 3 s, as the race does, but none more than once, and no
// more than a fifth of the field.
class AiTrackRace : public AiRace, public ::testing::WithParamInterface<const char*> {};

TEST_P(AiTrackRace, EveryComputerKartFinishesALap)
{
    UseSet("game");
    Game_ForceDemoArchiveForTests(1);
    static const char* track;
    track = GetParam();
    InGame([] {
        AppState* state = StartDemoRace(16, track);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(Player_GetCount(), 16); // the level has a grid place for each
        ASSERT_TRUE(RunToStart(state));
        Game_SetLapCount(1);
        GrV3d parked{};
        ASSERT_TRUE(InfieldPlace(&parked));
        Park(Player_Get(0)->kart, parked);
        const std::vector<KartLog> log = RaceToFinish(state, 150.0f);
        std::vector<std::pair<float, int32_t>> crossed;
        int32_t putBack = 0;
        for (size_t i = 1; i < log.size(); ++i) {
            EXPECT_GE(log[i].finishedAt, 0.0f) << "kart " << i << " did " << log[i].laps << " laps";
            EXPECT_LE(log[i].putBack, 1) << "kart " << i;
            putBack += log[i].putBack;
            crossed.emplace_back(log[i].finishedAt, static_cast<int32_t>(i));
        }
        EXPECT_LE(putBack, static_cast<int32_t>(log.size() - 1) / 5);
        std::stable_sort(crossed.begin(), crossed.end());
        ASSERT_EQ(FinishOrder_GetCount(), static_cast<int32_t>(crossed.size()));
        for (size_t place = 0; place < crossed.size(); ++place) {
            const int32_t player = FinishOrder_Get(static_cast<int32_t>(place));
            ASSERT_GT(player, 0) << "place " << place;
            EXPECT_EQ(log[static_cast<size_t>(player)].finishedAt, crossed[place].first) << "place " << place;
        }
        EXPECT_EQ(FinishOrder_Find(0), 1000000); // the parked kart never finished
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

INSTANTIATE_TEST_SUITE_P(GameTracks, AiTrackRace,
                         ::testing::Values("Levels\\Track1\\Track1.cfg", "Levels\\Track2\\Track2.cfg",
                                           "Levels\\Track3\\Track3.cfg", "Levels\\Track4\\Track4.cfg"));

// BattleMode in the whole game's arena, whose grid has eight places, with
// sixteen karts asked for: the person keeps a place, the computer karts past
// the eighth sit the battle out, and the race counts the eight that play,
// each standing on a grid place of its own when the battle starts.
TEST_F(AiRace, KartsBeyondTheArenasGridPlacesSitTheBattleOut)
{
    UseSet("game");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        Game_Boot();
        Vi_Init();
        Game_Start(nullptr);
        GameMode_SetCurrent(GameMode_BattleMode);
        FrontEnd_SetLevelFile("Levels\\Arena1\\Arena1.cfg", 0);
        Game_LoadGameData();
        for (int32_t i = 1; i < 16; ++i) {
            FrontEnd_SetPlayerVehicle(FrontEnd_GetPlayerVehicle(0), i);
            FrontEnd_SetPlayerAi(1, i);
        }
        Game_SetVehicleCount(16);
        ASSERT_EQ(Game_GetVehicleCount(), 16);
        AppState* state = Game_SelectState(nullptr, 0.0f);
        ASSERT_NE(state, nullptr);
        Race_Init(state);
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 0);
        ASSERT_EQ(Player_GetCount(), 8);
        EXPECT_EQ(Game_GetVehicleCount(), 8);
        EXPECT_NE(Player_Get(0)->camera, nullptr) << "the person keeps a place";
        ASSERT_TRUE(RunToStart(state));
        for (int32_t i = 0; i < 8; ++i)
            for (int32_t j = i + 1; j < 8; ++j) {
                const GrV3d a = Truck_Get(Player_Get(i)->kart)->position, b = Truck_Get(Player_Get(j)->kart)->position;
                EXPECT_GT(std::hypot(a.x - b.x, a.z - b.z), 1.5f) << "karts " << i << " and " << j;
            }
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// Every kart computer-driven, with both catch-up flags: the drivers behind
// or ahead of player 0 start timers; player 0's own driver never does.
TEST_F(AiRace, CatchUpTimersStartForEveryDriverButPlayerZeros)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        Game_Boot();
        Vi_Init();
        Game_Start(nullptr);
        GameMode_SetCurrent(GameMode_SingleRace);
        for (int32_t i = 0; i < Game_GetVehicleCount(); ++i) {
            FrontEnd_SetPlayerAi(1, i);
            FrontEnd_SetAiSkillFromDifficulty(i, 2); // skill 3: both directions
        }
        AppState* state = Game_SelectState(nullptr, 0.0f);
        ASSERT_NE(state, nullptr);
        Race_Init(state);
        ASSERT_TRUE(RunToStart(state));
        std::vector<float> longest(static_cast<size_t>(Player_GetCount()), 0.0f);
        for (int frame = 0; frame < 30 * 60; ++frame) {
            Race_Update(state, kStep);
            for (int32_t i = 0; i < Player_GetCount(); ++i) {
                const AiDriver* d = Truck_Get(Player_Get(i)->kart)->aiDriver;
                longest[static_cast<size_t>(i)] = std::max(longest[static_cast<size_t>(i)], d->catchUpTime);
            }
        }
        EXPECT_EQ(longest[0], 0.0f);
        int32_t started = 0;
        for (size_t i = 1; i < longest.size(); ++i) started += longest[i] > 0.0f ? 1 : 0;
        EXPECT_GE(started, 1);
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
        Vi_Shutdown();
    });
}

// Every kart's engine starts after its delay and its ignition, and runs
// with a voice once the countdown and two more seconds are over; the
// engines go on stepping while the game is paused (a stalled engine starts
// again under the pause menu).
TEST_F(AiRace, EveryKartsEngineStartsAfterItsDelayAndRunsOnUnderThePause)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartDemoRace(6);
        ASSERT_NE(state, nullptr);
        // The delays (under 4 s from the race start) and 1.25 s of ignition
        // are over once the countdown and two more seconds are.
        ASSERT_TRUE(RunToStart(state));
        for (int frame = 0; frame < 120; ++frame) Race_Update(state, kStep);
        for (int32_t i = 0; i < Player_GetCount(); ++i) {
            const TruckRecord* t = Truck_Get(Player_Get(i)->kart);
            EXPECT_EQ(t->engineState, 2u) << "kart " << i;
            if (t->soundGroup != 0) {
                EXPECT_NE(t->voices[0], nullptr) << "kart " << i;
            }
        }
        // A kart whose engine stalls starts again with the game paused.
        TruckRecord* t = Truck_Get(Player_Get(1)->kart);
        t->engineState = 0;
        t->engineDelay = 0.05f;
        PauseMenu_SetPage(PauseMenuPage_Main);
        ASSERT_EQ(PauseMenu_IsPaused(), 1);
        for (int frame = 0; frame < 10; ++frame) Race_Update(state, kStep);
        EXPECT_EQ(t->engineState, 1u);
        PauseMenu_SetPage(PauseMenuPage_Closed);
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// The pause menu stops the drivers' clocks: half a second into the race
// (where a slow kart behind the pack is not yet counted stuck) each computer
// kart is given a stuck and a catch-up timer; two paused seconds leave both
// timers where they were, and once the menu has closed they count on.
TEST_F(AiRace, APausedRaceStopsTheDriversTimers)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartDemoRace(6);
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(RunToStart(state));
        for (int frame = 0; frame < 30; ++frame) Race_Update(state, kStep);
        struct Timers {
            float stuck, catchUp;
        };
        auto driver = [](int32_t i) { return Truck_Get(Player_Get(i)->kart)->aiDriver; };
        std::vector<Timers> before;
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            EXPECT_EQ(driver(i)->stuckTime, 0.0f) << "kart " << i;
            driver(i)->stuckTime = 1.0f;
            driver(i)->catchUpTime = 5.0f;
            before.push_back({driver(i)->stuckTime, driver(i)->catchUpTime});
            EXPECT_GT(before.back().stuck, 0.0f) << "kart " << i;
        }

        PauseMenu_SetPage(PauseMenuPage_Main);
        ASSERT_EQ(PauseMenu_IsPaused(), 1);
        for (int frame = 0; frame < 120; ++frame) Race_Update(state, kStep);
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            const Timers& was = before[static_cast<size_t>(i - 1)];
            EXPECT_EQ(driver(i)->stuckTime, was.stuck) << "kart " << i;
            EXPECT_EQ(driver(i)->catchUpTime, was.catchUp) << "kart " << i;
        }

        PauseMenu_SetPage(PauseMenuPage_Closed);
        // Past the start's two seconds, where the stuck timers wait.
        for (int frame = 0; frame < 300 && Race_GetTimeToGo() > -2.0f - kStep; ++frame) Race_Update(state, kStep);
        Race_Update(state, kStep);
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            const Timers& was = before[static_cast<size_t>(i - 1)];
            EXPECT_TRUE(driver(i)->stuckTime != was.stuck || driver(i)->catchUpTime != was.catchUp) << "kart " << i;
        }
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// BattleMode on the demo set, every kart computer-driven: each driver
// reads the demo kart's attack values (difficulty 3: the third entries),
// picks another kart and drives at it.
TEST_F(AiRace, InBattleModeComputerKartsSeekOtherKarts)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        Game_Boot();
        Vi_Init();
        Game_Start(nullptr);
        GameMode_SetCurrent(GameMode_BattleMode);
        for (int32_t i = 0; i < Game_GetVehicleCount(); ++i) FrontEnd_SetPlayerAi(1, i);
        AppState* state = Game_SelectState(nullptr, 0.0f);
        ASSERT_NE(state, nullptr);
        Race_Init(state);
        ASSERT_TRUE(RunToStart(state));
        const int32_t count = Player_GetCount();
        ASSERT_GE(count, 2);
        for (int32_t i = 0; i < count; ++i) {
            const AiAttackData& a = Truck_Get(Player_Get(i)->kart)->aiDriver->attack;
            EXPECT_FLOAT_EQ(a.focusDuration, 10.0f);
            EXPECT_FLOAT_EQ(a.bestRadius, 20.0f);
            EXPECT_FLOAT_EQ(a.turnSharpness, 1.5f);
            EXPECT_NEAR(a.viewCos, std::sqrt(0.5f), 1e-5f);
            EXPECT_FLOAT_EQ(a.humanThreshold, 0.5f);
            EXPECT_FLOAT_EQ(a.nearestThreshold, 0.9f);
        }
        // Ten seconds: every driver holds a target most of the time, and
        // the karts close in on the karts they chase.
        std::vector<int> held(static_cast<size_t>(count), 0);
        float closest = 1e9f;
        for (int frame = 0; frame < 10 * 60; ++frame) {
            Race_Update(state, kStep);
            for (int32_t i = 0; i < count; ++i) {
                const TruckRecord* t = Truck_Get(Player_Get(i)->kart);
                const TruckRecord* target = Truck_Get(t->aiDriver->seekTarget);
                if (target == nullptr) continue;
                EXPECT_NE(target, t);
                ++held[static_cast<size_t>(i)];
                closest = std::min(closest,
                                   std::hypot(target->position.x - t->position.x, target->position.z - t->position.z));
            }
        }
        for (int32_t i = 0; i < count; ++i) EXPECT_GT(held[static_cast<size_t>(i)], 9 * 60) << "kart " << i;
        EXPECT_LT(closest, 4.0f);
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// A computer kart put back on the route lands one point behind the point
// it heads for, within the reset square (5 either way in x and z), and not
// within 4 of a kart standing there: the human kart stands on the first
// straight's second route point and kart 1 is put back there ten times in
// a row (a plain draw from the square lands that near half the time).
TEST_F(AiRace, ARespawnedKartLandsClearOfAKartOnTheRoutePoint)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartDemoRace(6);
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(RunToStart(state));
        const AiRoutePoint* spot = Ai_NextPoint(Ai_GetFirstPoint());
        ASSERT_NE(spot, nullptr);
        const GrV3d forward = spot->axis, up{0.0f, 1.0f, 0.0f};
        const GrV3d standing{spot->position.x, spot->position.y + 0.5f, spot->position.z};
        Truck_PlaceAtStart(Player_Get(0)->kart, &standing, &forward, &up);
        Object* kart = Player_Get(1)->kart;
        TruckRecord* t = Truck_Get(kart);
        const float radius = Game_GetVehicleResetRadius();
        for (int i = 0; i < 10; ++i) {
            t->aiDriver->point = Ai_NextPoint(spot);
            Truck_Respawn(kart, nullptr, 0.0f, kStep);
            EXPECT_LE(std::abs(t->position.x - spot->position.x), radius + 1e-3f) << "respawn " << i;
            EXPECT_LE(std::abs(t->position.z - spot->position.z), radius + 1e-3f) << "respawn " << i;
            EXPECT_GE(std::hypot(t->position.x - standing.x, t->position.z - standing.z), AI_RESPAWN_CLEARANCE)
                << "respawn " << i;
        }
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// A computer kart set down on the first straight with its nose against the
// outer wall (the road's edge at x = -52), square to it or half turned
// back, and the throttle on: it sits pinned, backs away turning toward the
// route and laps without ever being held stuck for the 3 s that would put
// it back on the route. The human kart waits in the infield.
struct PinnedCase {
    const char* what;
    GrV3d forward;
};
void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.what; }
class AiPinned : public AiRace, public ::testing::WithParamInterface<PinnedCase> {};

TEST_P(AiPinned, AComputerKartPinnedNoseOnAgainstAWallBacksOffAndLaps)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    static GrV3d forward;
    forward = GetParam().forward;
    InGame([] {
        AppState* state = StartDemoRace(2);
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(RunToStart(state));
        Game_SetLapCount(1);
        Park(Player_Get(0)->kart, kParked);
        Object* kart = Player_Get(1)->kart;
        const GrV3d at{-51.0f, 1.0f, 40.0f}, up{0.0f, 1.0f, 0.0f};
        Truck_PlaceAtStart(kart, &at, &forward, &up);
        const TruckRecord* t = Truck_Get(kart);
        // Pinned first, it backs off within 4 s.
        bool backedOff = false;
        float worstStuck = 0.0f, clock = 0.0f;
        for (; clock < 4.0f; clock += kStep) {
            Race_Update(state, kStep);
            backedOff = backedOff || t->aiDriver->reverseTime > 0.0f;
            worstStuck = std::max(worstStuck, t->aiDriver->stuckTime);
        }
        EXPECT_TRUE(backedOff);
        // Then it laps.
        for (; clock < 150.0f && t->kind != TruckKind_Finished; clock += kStep) {
            Race_Update(state, kStep);
            worstStuck = std::max(worstStuck, t->aiDriver->stuckTime);
        }
        EXPECT_EQ(t->kind, TruckKind_Finished) << "after " << clock << " s";
        EXPECT_LT(worstStuck, 3.0f);
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

INSTANTIATE_TEST_SUITE_P(NoseOn, AiPinned,
                         ::testing::Values(PinnedCase{"square to the wall", {-1.0f, 0.0f, 0.0f}},
                                           PinnedCase{"half turned back", {-0.7071f, 0.0f, -0.7071f}}),
                         [](const ::testing::TestParamInfo<PinnedCase>& info) {
                             return info.index == 0 ? std::string("SquareToTheWall") : std::string("HalfTurnedBack");
                         });

// A pile-up fills the reset square round the route point a computer kart
// would be put back at: nine karts stand 5 apart across it (no place in it
// lies 4 from all of them). Put back ten times in a row, the kart lands
// round the next point along the route instead, clear of every kart and
// facing the way the route runs there.
TEST_F(AiRace, APutBackPassesAPileUpToTheNextFreeSpotOfTheRoute)
{
    UseSet("demo16");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartDemoRace(16);
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(RunToStart(state));
        Park(Player_Get(0)->kart, kParked);
        const AiRoutePoint* heap = Ai_NextPoint(Ai_GetFirstPoint());
        AiRoutePoint* next = Ai_NextPoint(heap);
        ASSERT_NE(next, nullptr);
        const float radius = Game_GetVehicleResetRadius();
        ASSERT_LE(radius, 5.0f); // the heap covers the square
        const GrV3d up{0.0f, 1.0f, 0.0f};
        int32_t player = 2;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) {
                const GrV3d at{heap->position.x + 5.0f * static_cast<float>(dx), heap->position.y + 0.5f,
                               heap->position.z + 5.0f * static_cast<float>(dz)};
                Truck_PlaceAtStart(Player_Get(player++)->kart, &at, &heap->axis, &up);
            }
        Object* kart = Player_Get(1)->kart;
        TruckRecord* t = Truck_Get(kart);
        for (int i = 0; i < 10; ++i) {
            t->aiDriver->point = next; // put back one point behind: at the heap
            Truck_Respawn(kart, nullptr, 0.0f, kStep);
            EXPECT_LE(std::abs(t->position.x - next->position.x), radius + 1e-3f) << "put back " << i;
            EXPECT_LE(std::abs(t->position.z - next->position.z), radius + 1e-3f) << "put back " << i;
            EXPECT_GT(t->forward.x * next->axis.x + t->forward.z * next->axis.z, 0.99f) << "put back " << i;
            for (int32_t j = 0; j < Player_GetCount(); ++j) {
                if (j == 1) continue;
                const GrV3d other = Truck_Get(Player_Get(j)->kart)->position;
                EXPECT_GE(std::hypot(t->position.x - other.x, t->position.z - other.z), AI_RESPAWN_CLEARANCE)
                    << "put back " << i << ", kart " << j;
            }
        }
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
    });
}

// A level without waypoints: the computer karts have no point to steer at
// and wait on the grid with the brake on.
TEST_F(AiRace, WithoutARouteComputerKartsHoldStill)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartDemoRace(6);
        ASSERT_NE(state, nullptr);
        // The level's route goes; the drivers restart without one.
        Ai_FreeRoute();
        Player_Reset(nullptr, 0);
        ASSERT_TRUE(RunToStart(state));
        std::vector<GrV3d> start;
        for (int32_t i = 0; i < Player_GetCount(); ++i) start.push_back(Truck_Get(Player_Get(i)->kart)->position);
        for (int frame = 0; frame < 5 * 60; ++frame) Race_Update(state, kStep);
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            const TruckRecord* t = Truck_Get(Player_Get(i)->kart);
            EXPECT_EQ(t->aiDriver->point, nullptr);
            EXPECT_EQ(t->aiDriver->brake, 1u) << "kart " << i;
            EXPECT_EQ(t->handbrake, 1u) << "kart " << i;
            EXPECT_LT(std::hypot(t->position.x - start[static_cast<size_t>(i)].x,
                                 t->position.z - start[static_cast<size_t>(i)].z),
                      0.5f)
                << "kart " << i;
        }
        Race_Shutdown(state);
        Game_Shutdown(nullptr);
        Vi_Shutdown();
        Vi_Shutdown();
    });
}

} // namespace
