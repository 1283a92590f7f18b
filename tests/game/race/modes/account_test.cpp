// What the game's account on stderr says about a race: the state a player
// sees, the finish lines and the karts' labels.
#include <gtest/gtest.h>

#include <string>

#include "game/race/boot/game.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/core/race.h"

namespace {

TEST(RaceAccount, StateNamesFollowWhatThePlayerSees)
{
    struct Case {
        int32_t state, phase, mode;
        const char* name; // null: the state shown before stays
    } const cases[] = {
        {RaceState_PreRace, 0, GameMode_SingleRace, "prerace"},
        {RaceState_Countdown, 0, GameMode_SingleRace, "countdown"},
        // The start animation follows the countdown on the same screen.
        {RaceState_Start, 0, GameMode_Cup, "countdown"},
        {RaceState_Running, 0, GameMode_TimeTrial, "race"},
        {RaceState_Running, 1, GameMode_SingleRace, "results"},
        {RaceState_Running, 1, GameMode_Cup, "results"},
        // Only a cup shows its standings; other modes pass phase 2 at once.
        {RaceState_Running, 2, GameMode_Cup, "standings"},
        {RaceState_Running, 2, GameMode_SingleRace, "results"},
        {RaceState_Running, 2, GameMode_BattleMode, "results"},
        // The replay question, the fade and the save screens keep the state.
        {RaceState_Running, 3, GameMode_SingleRace, nullptr},
        {RaceState_Running, 4, GameMode_Cup, nullptr},
        {RaceState_Running, 5, GameMode_Cup, nullptr},
        {RaceState_Running, 7, GameMode_Cup, nullptr},
    };
    for (const Case& c : cases) {
        const char* got = Race_SeenStateName(c.state, c.phase, c.mode);
        const std::string shown = got != nullptr ? got : "(none)";
        EXPECT_EQ(shown, c.name != nullptr ? c.name : "(none)")
            << "state " << c.state << " phase " << c.phase << " mode " << c.mode;
    }
}

TEST(RaceAccount, FinishLinesGiveTheTimesAsTheResultsShowThem)
{
    struct Case {
        int32_t place;
        const char* kart;
        int32_t computer;
        float raceTime, bestLap;
        int32_t points, score;
        const char* line;
    } const cases[] = {
        {1, "Kart01#1", 0, 83.456f, 27.5f, 12, 0,
         "finish place=1 kart=Kart01#1 driver=person time=1:23.45 best=0:27.50 points=12 score=0"},
        // 0.29 s must not come out as 0.28 (0.29 x 100 is 28.999... in floats).
        {2, "AI_Kart03#2", 1, 60.29f, 19.99f, 8, 35,
         "finish place=2 kart=AI_Kart03#2 driver=computer time=1:00.29 best=0:19.99 points=8 score=35"},
        // Ten minutes and more; a kart that never finished a lap has no best.
        {16, "Kart06#16", 1, 754.2f, 0.0f, 0, -20,
         "finish place=16 kart=Kart06#16 driver=computer time=12:34.20 best=-:--.-- points=0 score=-20"},
        {3, nullptr, 0, 0.0f, 0.0f, 6, 0,
         "finish place=3 kart=none driver=person time=-:--.-- best=-:--.-- points=6 score=0"},
    };
    for (const Case& c : cases) {
        HudKart k{};
        k.computer = c.computer;
        k.raceTime = c.raceTime;
        k.bestLapTime = c.bestLap;
        k.points = c.points;
        k.score = c.score;
        char line[256];
        EXPECT_STREQ(Race_FormatFinishLine(line, sizeof line, c.place, c.kart, k), c.line);
    }
    // A short buffer is cut, never overrun.
    HudKart k{};
    char small[12];
    EXPECT_STREQ(Race_FormatFinishLine(small, sizeof small, 1, "Kart01#1", k), "finish plac");
}

TEST(RaceAccount, KartLabelsAreTheVehicleFileAndThePlayerNumber)
{
    struct Case {
        const char* file;
        int32_t player;
        const char* label;
    } const cases[] = {
        {"Vehicles\\Kart03.cfg", 2, "Kart03#3"},
        {"Vehicles\\Config\\50cc\\AI_Kart01.cfg", 0, "AI_Kart01#1"},
        {"Vehicles/Kart05", 15, "Kart05#16"},
        {"Vehicles\\My Kart.v2.cfg", 1, "My_Kart.v2#2"}, // one word, whatever the file is called
        {"", 4, "none#5"},
        {"NONE", 9, "none#10"}, // the set-ups' kart without a vehicle
        {nullptr, 0, "none#1"},
        {"Vehicles\\", 0, "none#1"},
    };
    for (const Case& c : cases) {
        char label[GAME_VEHICLE_NAME_SIZE];
        EXPECT_STREQ(Game_FormatKartLabel(label, sizeof label, c.file, c.player), c.label)
            << (c.file != nullptr ? c.file : "(null)");
    }
    char small[6];
    EXPECT_STREQ(Game_FormatKartLabel(small, sizeof small, "Vehicles\\Kart03.cfg", 2), "Kart0");
}

} // namespace
