// The game set-up screens on the "frontend" data set and on screens written
// by the tests: the way from the main menu through game type, engine class,
// players and level with its options into a race, and what that writes for
// the race; engine and cup locks; the level options; the taxi targets; the
// difficulty; players joining and choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "game/frontend/handlers.h"
#include "game/frontend/screentable.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using namespace fetest;

class GameSetup : public FrontEndTest {};

constexpr uint16_t kW = 17;     // pad 1's up
constexpr uint16_t kSpace = 57; // pad 1's select

// One step with keys, then one more for the screen change it asked for.
void Press(std::initializer_list<uint16_t> keys)
{
    FrontEndTest::Step(0.05f, keys);
    FrontEndTest::Step(0.05f);
}

const char* const kKarts[] = {"Vehicles\\Kart01.cfg", "Vehicles\\Kart02.cfg", "Vehicles\\Kart03.cfg",
                              "Vehicles\\Kart04.cfg"};

TEST_F(GameSetup, FromTheMainMenuIntoARaceWithTheChoicesWritten)
{
    // The computer drivers' parameters by difficulty, for engine class 1
    // (a = 100 - 6 = 94, b = 2 + 20 = 22, k = 3 x 2 = 6); the others keep
    // their defaults (10, 2, 0.2, 3, 0.25, -0.2).
    static const struct {
        int32_t difficulty;
        int32_t skill;
        float p1, p3, p4, p6;
    } cases[] = {
        {1, 1, 10.0f, 0.2f, 18.0f, -0.3f},
        {2, 3, 22.0f, 1.0f / 94.0f, 12.0f, -0.2f},
        {3, 2, 44.0f, 2.0f / 94.0f, 3.0f, -0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.difficulty);
        UseSet("frontend");
        static int32_t difficulty;
        difficulty = c.difficulty;
        InFrontEnd([] {
            // Night (250 stars) and reverse (500) open, two engine classes,
            // character 1 counted as unlocked by the player.
            Game_SetStarCount(1000);
            Game_SetEngineClassesUnlocked(2);
            Game_SetDifficulty(difficulty);
            Game_SetVehicleUnlockFlag(1, 1);
            Press({kReturn}); // title -> main
            ASSERT_EQ(Rt().current, FrontEnd_Main);
            Press({kReturn}); // PLAY
            ASSERT_EQ(Rt().current, FrontEnd_PlayGame);
            Step(0.05f, {kDown});
            Step(0.05f, {kDown});
            Press({kReturn}); // SINGLE RACE (2)
            ASSERT_EQ(Rt().current, FrontEnd_Engine);
            EXPECT_EQ(Screen(FrontEnd_PlayGame).returnValue, 2);
            EXPECT_EQ(Screen(FrontEnd_Engine).items[2].disabled, 1);
            Step(0.05f, {kDown});
            Press({kReturn}); // 100CC (1)
            ASSERT_EQ(Rt().current, FrontEnd_PlayerSelect);
            EXPECT_EQ(Game_GetEngineClass(), 1);
            // Pad 0 opened the screen and has joined; its cursor moves to
            // character 1 and the select confirms it with the announcer.
            int32_t pad = -1, confirmed = -1;
            EXPECT_EQ(FrontEnd_GetPanelCharacter(0, &pad, &confirmed), 0);
            EXPECT_EQ(pad, 0);
            EXPECT_EQ(Screen(FrontEnd_PlayerSelect).focus, 2); // mirrors the game type
            Step(0.05f, {kRight});
            Sounds().clear();
            Step(0.05f, {kReturn});
            EXPECT_EQ(Sounds(), std::vector<int32_t>{11 + 1});
            EXPECT_EQ(Rt().current, FrontEnd_PlayerSelect); // the confirming press does not leave
            Press({kReturn});
            ASSERT_EQ(Rt().current, FrontEnd_LevelSelect);

            // What the player-select exit wrote.
            EXPECT_EQ(GameMode_GetCurrent(), GameMode_SingleRace);
            EXPECT_EQ(Game_GetLocalPlayerCount(), 1);
            EXPECT_EQ(Game_GetVehicleCount(), 8);
            EXPECT_EQ(FrontEnd_IsPadExcluded(0), 0);
            for (int32_t p = 1; p < 4; ++p) EXPECT_EQ(FrontEnd_IsPadExcluded(p), 1) << p;
            std::set<int32_t> characters;
            for (int32_t r = 0; r < 8; ++r) {
                SCOPED_TRACE(r);
                const int32_t ch = Rt().racerCharacter[r];
                ASSERT_GE(ch, 0);
                ASSERT_LT(ch, 8);
                characters.insert(ch);
                // Four karts listed: characters 4..7 drive them again.
                EXPECT_STREQ(FrontEnd_GetPlayerVehicle(r), kKarts[ch % 4]);
                EXPECT_EQ(FrontEnd_IsPlayerAi(r), r == 0 ? 0 : 1);
                EXPECT_EQ(FrontEnd_GetAiSkill(r), cases[difficulty - 1].skill);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam1(r), cases[difficulty - 1].p1);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam2(r), 2.0f);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam3(r), cases[difficulty - 1].p3);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam4(r), cases[difficulty - 1].p4);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam5(r), 0.25f);
                EXPECT_FLOAT_EQ(FrontEnd_GetAiParam6(r), cases[difficulty - 1].p6);
                EXPECT_EQ(FrontEnd_GetPlayerSelection(r), ch == 1 ? 1 : 0);
            }
            EXPECT_EQ(Rt().racerCharacter[0], 1);
            EXPECT_EQ(characters.size(), 8u); // nobody shares a character
            EXPECT_STREQ(FrontEnd_GetPlayerVehicle(8), "NONE");

            // The level: option A (day) off, that is night, by right; B
            // (forwards) on as it starts; 5 laps.
            EXPECT_EQ(FrontEnd_GetLevelStep(), 0);
            const struct {
                uint16_t key;
                int32_t step;
                int32_t sound; // -1 none
            } walk[] = {{kReturn, 1, FrontEnd_Sound_ScreenChange}, {kRight, 1, FrontEnd_Sound_MoveFocus},
                        {kReturn, 2, FrontEnd_Sound_ScreenChange}, {kLeft, 2, -1},
                        {kReturn, 3, FrontEnd_Sound_ScreenChange}, {kRight, 3, FrontEnd_Sound_MoveFocus}};
            for (const auto& w : walk) {
                Sounds().clear();
                Step(0.05f, {w.key});
                EXPECT_EQ(FrontEnd_GetLevelStep(), w.step) << w.key;
                EXPECT_EQ(Sounds(), w.sound < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{w.sound}) << w.key;
                EXPECT_EQ(Rt().current, FrontEnd_LevelSelect);
            }
            EXPECT_EQ(Game_GetLapCount(), 5);
            // The select after the last option launches.
            Press({kReturn});
            ASSERT_EQ(Rt().current, FrontEnd_Launch);
            EXPECT_EQ(Rt().history[4], FrontEnd_LevelSelect);
            // A clear, B set: the item's user string 1.
            EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Levels\\Track1\\Track1_Night.cfg");
            EXPECT_STREQ(FrontEnd_GetLevelFile(1), "NONE");
            // The Launch screen asks for the race once 1.7 s have passed.
            AppState* result = Self();
            for (int32_t i = 0; i < 40 && result != nullptr; ++i) result = Step(0.05f);
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(Game_GetRequestedState(), GameFlow_Race);
            EXPECT_EQ(Game_GetLapCount(), 5);
            EXPECT_EQ(GameMode_GetCurrent(), GameMode_SingleRace);
        });
        NextRun();
    }
}

TEST_F(GameSetup, LockedEngineClassesAndCups)
{
    UseSet("frontend");
    InFrontEnd([] {
        Game_SetEngineClassesUnlocked(2);
        FrontEnd_SetScreen(FrontEnd_Engine, 0, 0);
        Step(0.05f);
        const FrontEndScreen& engine = Screen(FrontEnd_Engine);
        EXPECT_EQ(engine.items[0].disabled + engine.items[1].disabled, 0);
        EXPECT_EQ(engine.items[2].disabled, 1);
        Step(0.05f, {kDown});
        Step(0.05f, {kDown});
        Sounds().clear();
        Press({kReturn});
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_Invalid});
        EXPECT_EQ(Rt().current, FrontEnd_Engine);

        // One cup of class 0 open: the second is locked; the first's four
        // races fill the sequence, an empty one naming no level.
        Game_SetCupsUnlocked(0, 1);
        Screen(FrontEnd_Engine).returnValue = 0;
        FrontEnd_SetScreen(FrontEnd_CupSelect, 0, 0);
        Step(0.05f);
        EXPECT_EQ(FrontEnd_GetPadFilter(), 1);
        EXPECT_EQ(Screen(FrontEnd_CupSelect).items[0].disabled, 0);
        EXPECT_EQ(Screen(FrontEnd_CupSelect).items[1].disabled, 1);
        Game_SetCupsUnlocked(0, 2);
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        FrontEnd_SetScreen(FrontEnd_CupSelect, 0, 0);
        Step(0.05f);
        Step(0.05f, {kDown});
        Press({kReturn});
        ASSERT_EQ(Rt().current, FrontEnd_Launch);
        const char* const expected[] = {"Levels\\Track3\\Track3.cfg", "Levels\\Track2\\Track2.cfg", "NONE", "NONE",
                                        "NONE"};
        for (int32_t slot = 0; slot < 5; ++slot) EXPECT_STREQ(FrontEnd_GetLevelFile(slot), expected[slot]) << slot;
    });
}

// A level-select screen written by the test: one or two levels linked to
// the Launch screen.
std::string LevelScreens(int32_t levels)
{
    std::string text = "FrontEnd_LevelSelect\n";
    for (int32_t i = 0; i < levels; ++i) {
        text += "    Item" + std::to_string(i) + "\n        Pos = 320," + std::to_string(200 + 40 * i) +
                "\n        Link = FrontEnd_Launch\n        UserData0 = Levels\\L" + std::to_string(i) + ".cfg\n";
    }
    return text;
}

TEST_F(GameSetup, LevelOptions)
{
    // Laps: right 3 -> 5 -> 10 -> 10, left 10 -> 5 -> 3 -> 3; each change
    // goes to the game with the move sound.
    UseSet("frontend");
    InFrontEnd([] {
        Game_SetStarCount(0);                     // night and reverse locked: only the laps are offered
        GameMode_SetCurrent(GameMode_SingleRace); // a mode that counts laps
        FrontEnd_SetScreen(FrontEnd_LevelSelect, 0, 0);
        Step(0.05f);
        Step(0.05f, {kReturn});
        ASSERT_EQ(FrontEnd_GetLevelStep(), 3);
        EXPECT_EQ(Screen(FrontEnd_LevelSelect).isStatic, 1);
        const struct {
            uint16_t key;
            int32_t laps;
            bool sound;
        } laps[] = {{kRight, 5, true}, {kRight, 10, true}, {kRight, 10, false},
                    {kLeft, 5, true},  {kLeft, 3, true},   {kLeft, 3, false}};
        for (const auto& l : laps) {
            Sounds().clear();
            Step(0.05f, {l.key});
            EXPECT_EQ(Game_GetLapCount(), l.laps);
            EXPECT_EQ(Sounds().size(), l.sound ? 1u : 0u);
        }
        // Up and down no longer move the level once an option is chosen.
        Step(0.05f, {kDown});
        EXPECT_EQ(Screen(FrontEnd_LevelSelect).focus, 0);
        // Both options locked, no lap choice on a time trial: the one
        // select after the level launches.
        Screen(FrontEnd_PlayGame).returnValue = 1;
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        FrontEnd_SetScreen(FrontEnd_LevelSelect, 0, 0);
        Step(0.05f);
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_Launch);
        EXPECT_EQ(FrontEnd_GetLevelStep(), 4);
        // Both options keep their start (set): user string 0.
        EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Levels\\Track1\\Track1.cfg");
        EXPECT_STREQ(FrontEnd_GetLevelFile(1), "NONE");
    });
    NextRun();

    // Night open but no reverse and no laps: the select after option A launches.
    UseSet("frontend");
    InFrontEnd([] {
        Game_SetStarCount(300);
        Screen(FrontEnd_PlayGame).returnValue = 1;
        FrontEnd_SetScreen(FrontEnd_LevelSelect, 0, 0);
        Step(0.05f);
        Step(0.05f, {kReturn});
        EXPECT_EQ(FrontEnd_GetLevelStep(), 1);
        Step(0.05f, {kRight}); // night
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_Launch);
        // A clear, B set (as it starts): user string 1.
        EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Levels\\Track1\\Track1_Night.cfg");
    });
    NextRun();

    // A screen of one level with night and reverse locked goes straight on.
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", LevelScreens(1));
    InFrontEnd([] {
        Game_SetStarCount(0);
        FrontEnd_SetScreen(FrontEnd_LevelSelect, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Rt().requested, FrontEnd_Launch);
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Launch);
        EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Levels\\L0.cfg"); // both options as they start
    });
}

TEST_F(GameSetup, TaxiTargetsAndDifficulty)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", R"(FrontEnd_TimeGame
    Item0
        Pos = 320,200
        Link = FrontEnd_Main
    Item1
        Pos = 320,240
        Link = FrontEnd_Main
        UserData0 = 90
FrontEnd_MoneyGame
    Item0
        Pos = 320,200
        Link = FrontEnd_Main
FrontEnd_GameModes
    Item0
        Pos = 320,200
        Link = FrontEnd_TimeGame
        ReturnValue = 0
    Item1
        Pos = 320,240
        Link = FrontEnd_Main
        ReturnValue = 1
FrontEnd_GameOptions
    Item0
        Pos = 320,200
    Item1
        Pos = 320,240
    Item2
        Pos = 320,280
)");
    InFrontEnd([] {
        const struct {
            int32_t screen;
            int32_t downs;
            int32_t mode;
            float timeTarget, moneyTarget;
        } cases[] = {
            {FrontEnd_TimeGame, 0, GameMode_TaxiTimeLimit, 6000.0f, 0.0f},
            {FrontEnd_TimeGame, 1, GameMode_TaxiTimeLimit, 90.0f, 0.0f},
            {FrontEnd_MoneyGame, 0, GameMode_TaxiMoneyTarget, 90.0f, 10000.0f},
            {FrontEnd_GameModes, 1, GameMode_TaxiPerfect, 90.0f, 10000.0f},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(FrontEnd_GetScreenName(c.screen));
            GameMode_SetCurrent(GameMode_Cup);
            FrontEnd_SetScreen(c.screen, 0, 0);
            Step(0.05f);
            for (int32_t i = 0; i < c.downs; ++i) Step(0.05f, {kDown});
            Press({kReturn});
            EXPECT_EQ(Rt().current, FrontEnd_Main);
            EXPECT_EQ(GameMode_GetCurrent(), c.mode);
            EXPECT_EQ(FrontEnd_GetTimeGameTarget(), c.timeTarget);
            EXPECT_EQ(FrontEnd_GetMoneyGameTarget(), c.moneyTarget);
        }
        // GameModes left by its first item keeps the mode.
        GameMode_SetCurrent(GameMode_Cup);
        FrontEnd_SetScreen(FrontEnd_GameModes, 0, 0);
        Step(0.05f);
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_TimeGame);
        EXPECT_EQ(GameMode_GetCurrent(), GameMode_Cup);

        // The difficulty screen opens on the current difficulty; select
        // takes the focused one and the next frame goes to the game type.
        Game_SetDifficulty(2);
        FrontEnd_SetScreen(FrontEnd_GameOptions, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Screen(FrontEnd_GameOptions).focus, 1);
        Step(0.05f, {kDown});
        Step(0.05f, {kReturn});
        EXPECT_EQ(Game_GetDifficulty(), 3);
        EXPECT_EQ(Rt().requested, FrontEnd_GameOptions);
        Step(0.05f);
        EXPECT_EQ(Rt().requested, FrontEnd_PlayGame);
    });
}

TEST_F(GameSetup, PlayersJoinAndChooseDifferentCharacters)
{
    UseSet("frontend");
    InFrontEnd([] {
        // Two of the four listed karts are open (stars 0: costs 0, 0, 10, 40).
        Game_SetStarCount(0);
        Screen(FrontEnd_PlayGame).returnValue = 2;
        FrontEnd_SetScreen(FrontEnd_PlayerSelect, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Screen(FrontEnd_PlayerSelect).override, 1);
        // Pad 1 joins with its own up key and takes the second panel.
        Step(0.05f, {kW});
        int32_t pad = -1, confirmed = -1;
        EXPECT_EQ(FrontEnd_GetPanelCharacter(1, &pad, &confirmed), 0);
        EXPECT_EQ(pad, 1);
        // Pad 0 confirms character 0; pad 1's cursor then skips it.
        Sounds().clear();
        Step(0.05f, {kReturn});
        EXPECT_EQ(Sounds(), std::vector<int32_t>{11});
        EXPECT_EQ(Rt().current, FrontEnd_PlayerSelect);
        // Pad 1 on character 0 (taken) cannot confirm it.
        Sounds().clear();
        Step(0.05f, {kSpace});
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_Invalid});
        const struct {
            uint16_t key; // pad 1's left (A) and right (D)
            int32_t character;
        } moves[] = {{32, 1}, {32, 2}, {32, 3}, {32, 1}, {30, 3}};
        for (const auto& m : moves) {
            Step(0.05f, {m.key});
            EXPECT_EQ(FrontEnd_GetPanelCharacter(1, nullptr, nullptr), m.character);
        }
        // Character 3 is locked: refused, and the screen will not go on.
        Sounds().clear();
        Step(0.05f, {kSpace});
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_Invalid});
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_PlayerSelect);
        Step(0.05f, {30});
        Step(0.05f, {30});
        EXPECT_EQ(FrontEnd_GetPanelCharacter(1, nullptr, nullptr), 1);
        Step(0.05f, {kSpace});
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_LevelSelect);
        EXPECT_EQ(Game_GetLocalPlayerCount(), 2);
        EXPECT_EQ(FrontEnd_IsPlayerAi(0) + FrontEnd_IsPlayerAi(1), 0);
        EXPECT_EQ(Rt().racerPad[0], 0);
        EXPECT_EQ(Rt().racerPad[1], 1);
        EXPECT_EQ(FrontEnd_IsPadExcluded(1), 0);
        EXPECT_EQ(FrontEnd_IsPadExcluded(2), 1);
    });
}

// The taxi (game type 7) sets its mode on the screens after the player
// select, so the mode still current there is the game played before: it
// decides nothing. Every person who chose a driver gets a cab of that
// driver's kart, and no computer driver gets one.
TEST_F(GameSetup, EveryPersonGetsACabWhateverWasPlayedBefore)
{
    UseSet("frontend");
    InFrontEnd([] {
        Game_SetStarCount(1000);
        const int32_t before[] = {GameMode_TimeTrial, GameMode_Qualify, GameMode_SingleRace, GameMode_Cup,
                                  GameMode_TaxiPerfect};
        for (int32_t mode : before) {
            for (int32_t people = 1; people <= 2; ++people) {
                SCOPED_TRACE(testing::Message() << "after " << GameMode_GetName(mode) << ", " << people << " people");
                GameMode_SetCurrent(mode);
                Screen(FrontEnd_PlayGame).returnValue = 7;
                FrontEnd_SetScreen(FrontEnd_PlayerSelect, 0, 0);
                Step(0.05f);
                Step(0.05f, {kReturn}); // pad 0 chooses character 0
                if (people == 2) {
                    Step(0.05f, {kSpace}); // pad 1 joins on character 1
                    Step(0.05f, {kSpace}); // and chooses it
                }
                Step(0.05f);
                Press({kReturn});
                ASSERT_NE(Rt().current, FrontEnd_PlayerSelect);
                EXPECT_EQ(GameMode_GetCurrent(), mode) << "left to the taxi screens";
                EXPECT_EQ(Game_GetLocalPlayerCount(), people);
                for (int32_t r = 0; r < people; ++r) {
                    SCOPED_TRACE(r);
                    EXPECT_STREQ(FrontEnd_GetPlayerVehicle(r), kKarts[r]);
                    EXPECT_EQ(FrontEnd_IsPlayerAi(r), 0);
                    EXPECT_EQ(Rt().racerPad[r], r);
                }
                for (int32_t r = people; r < 8; ++r) EXPECT_STREQ(FrontEnd_GetPlayerVehicle(r), "NONE") << r;
            }
        }
    });
}

TEST_F(GameSetup, APersonJoiningWithSelectDoesNotStartTheRace)
{
    UseSet("frontend");
    InFrontEnd([] {
        Game_SetStarCount(0);
        Screen(FrontEnd_PlayGame).returnValue = 2;
        FrontEnd_SetScreen(FrontEnd_PlayerSelect, 0, 0);
        Step(0.05f);
        // Pad 0, who opened the screen, confirms its driver: the next
        // select would go on.
        Step(0.05f, {kReturn});
        Step(0.05f);
        EXPECT_EQ(Screen(FrontEnd_PlayerSelect).override, 0);
        // Pad 1 joins with its select: that press only joins, on the
        // first driver nobody has chosen that can be chosen.
        Press({kSpace});
        ASSERT_EQ(Rt().current, FrontEnd_PlayerSelect);
        int32_t pad = -1, confirmed = -1;
        EXPECT_EQ(FrontEnd_GetPanelCharacter(1, &pad, &confirmed), 1);
        EXPECT_EQ(pad, 1);
        EXPECT_EQ(confirmed, 0);
        EXPECT_EQ(Screen(FrontEnd_PlayerSelect).override, 1);
        // Until it confirms, nobody goes on; then the race has both.
        Press({kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_PlayerSelect);
        Step(0.05f, {kSpace});
        Press({kReturn});
        ASSERT_EQ(Rt().current, FrontEnd_LevelSelect);
        EXPECT_EQ(Game_GetLocalPlayerCount(), 2);
    });
}

} // namespace
