// Game data read from compiled configurations in a scratch data folder: every
// key and its default, the clamping setters, the unlock rules, the cup
// advance, the race rewards and the code effects.
#include "game/common/gamedata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "game/common/setups.h"
#include "game/common/gamemode.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

// Compiles configuration text into a scratch data folder, has the game-data module load it, and
// compares what its getters report with worked-out values. A test goes through Load, which writes
// GameData.cfg and then reads it back, and may afterwards change the state with setters, cheats or
// race results. That state sits behind free functions rather than in the fixture, so SetUp clears
// the game data and player setups and picks the mode. The file, wad and configuration layers are
// opened in that order before a load and shut down in reverse.
class GameDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here makes gtest skip the test body, although TearDown still runs.
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        // Stars, cups, unlock flags and player choices set by an earlier test in the same process
        // would otherwise carry over into this one.
        Game_ClearData();
        FrontEnd_ClearPlayerSetups();
        // The mode changes what the getters answer: under the time trial Game_GetVehicleCount
        // gives 1 whatever was loaded, so the tests that expect 8 or 6 vehicles need a single
        // race.
        GameMode_SetCurrent(GameMode_SingleRace);
    }
    void TearDown() override
    {
        // Goes back to the time trial, the mode that the game mode name test expects to find
        // before it sets one of its own, should both run in one process.
        GameMode_SetCurrent(GameMode_TimeTrial);
        // Closes in the reverse of the order SetUp opened them, so that a layer goes down before
        // the ones started ahead of it.
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }
    void Compile(const char* name, const std::string& text)
    {
        std::string error;
        // The assertion ends this helper alone, not the calling test. When a text does not
        // compile, the test goes on and later expectations may fail too, so read this message
        // first.
        ASSERT_TRUE(Cfb_CompileTo(name, text, "DATA", &error)) << error;
    }
    void Load(const std::string& text)
    {
        // The file keeps its name from call to call, so a second Load in the same test replaces
        // the text of the first.
        Compile("Configs\\GameData.cfg", text);
        Game_LoadGameData();
    }

    // Members are built in this order before SetUp and destroyed in reverse after TearDown, so the
    // scratch folder is there for as long as the file layer is open.
    datatest::RendererRunning renderer_;
    datatest::ScratchFolder scratch_;
};

TEST_F(GameDataTest, DefaultVehicleStarCostsRoundDownByTheirSize)
{
    // The raw cost is the index to the fourth power, cut down to a step that grows with it: 2
    // gives 16 and becomes 15, 4 gives 256 and becomes 250, 5 gives 625 and becomes 500, 9 gives
    // 6561 and becomes 5000.
    const int32_t expected[] = {0, 1, 15, 80, 250, 500, 1000, 2000, 4000, 5000, 10000};
    for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(Game_DefaultVehicleStarCost(i), expected[i]) << i;
    // 23^4 = 279841, rounded down to a multiple of 5000.
    EXPECT_EQ(Game_DefaultVehicleStarCost(23), 275000);
}

TEST_F(GameDataTest, MissingKeysKeepTheirDefaults)
{
    // The pass without a file has to come first, because a compiled file stays in the scratch
    // folder. Both passes must end in the same defaults.
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "an empty GameData section" : "no GameData file");
        if (withFile) Compile("Configs\\GameData.cfg", "GameData\n");
        Game_LoadGameData();
        EXPECT_EQ(Game_IsDemo(), 0);
        for (int32_t i = 0; i < GAME_VEHICLES; ++i)
            EXPECT_EQ(Game_GetVehicleStarCost(i), Game_DefaultVehicleStarCost(i));
        for (int32_t i = 0; i < GAME_STUNT_KINDS; ++i) EXPECT_EQ(Game_GetStuntAward(i), 0);
        EXPECT_EQ(Game_GetInitialStarCount(), 0);
        EXPECT_EQ(Game_GetNightModeStarCost(), 0);
        EXPECT_EQ(Game_GetReverseModeStarCost(), 0);
        EXPECT_EQ(Game_GetCupCount(), 0);
        // One class even though no key asks for it, the same lower bound that
        // EngineCountStaysWithinOneToThree checks for configured values.
        EXPECT_EQ(Game_GetEngineCount(), 1);
        EXPECT_EQ(Game_GetExplosionPenalty() + Game_GetLeaderScore() + Game_GetWeaponHit() + Game_GetWeaponFatalHit(),
                  0);
        EXPECT_EQ(Game_GetMaxPlayerLives(), 1);
        EXPECT_EQ(Game_GetMaxHumans(), 4);
        EXPECT_EQ(Game_GetMaxVehicles(), 8);
        // With nothing set by hand, the vehicle count follows the maximum.
        EXPECT_EQ(Game_GetVehicleCount(), 8);
        EXPECT_EQ(Game_GetSingleRaceMoneyFound(), 0);
        EXPECT_EQ(Game_GetCupRaceMoneyFound(), 0);
        // -1 marks a place without a configured award, which keeps it apart from an award of 0.
        // The found flags above stay 0 because no award key was read.
        EXPECT_EQ(Game_GetSingleRaceMoneyAward(0), -1.0f);
        EXPECT_EQ(Game_GetCupRaceMoneyAward(23), -1.0f);
        EXPECT_EQ(Game_GetUsePodium(), 1);
        EXPECT_EQ(Game_GetUseDamage(), 1);
        EXPECT_EQ(Game_GetUseExplosion(), 1);
        EXPECT_EQ(Game_GetUseNitro(), 1);
        EXPECT_EQ(Game_GetUseRandomLoadScreens(), 1);
        EXPECT_EQ(Game_GetUseReverse() + Game_GetUseCurrentStars() + Game_GetOffroadPenalty() +
                      Game_GetLeaderScoring() + Game_GetWaterBrakes() + Game_GetLapChoice() + Game_GetDamageFlash() +
                      Game_GetUseTimeUnlock() + Game_GetUseDirt(),
                  0);
        EXPECT_EQ(Game_GetVehicleResetTime(), 3.0f);
        EXPECT_EQ(Game_GetVehicleResetRadius(), 5.0f);
        EXPECT_EQ(Game_GetDirtThreshold(), 1.0f);
        EXPECT_EQ(Game_GetPickupClippingDistanceSq(), 1e8f); // not squared
        EXPECT_EQ(Game_GetTrackTime(), 3600.0f);
    }
}

TEST_F(GameDataTest, EveryKeyIsReadFromItsSubSection)
{
    // The values differ from the defaults checked in the test above, so a key looked up in the
    // wrong sub-section shows as a failure. Keys count from 1 and getters from 0: Vehicle24 is
    // index 23, Stunt8 index 7 and Place2 index 1. The Misc flags also try several spellings of
    // true and false, and maxPlayerLives stands directly under GameData.
    Load("GameData\n"
         "    Unlocking\n"
         "        Vehicle1 = 7\n"
         "        Vehicle24 = 9999\n"
         "        InitialStarCount = 12\n"
         "        NightMode = -1\n"
         "        ReverseMode = 30\n"
         "        CupCount = 4\n"
         "        EngineCount = 2\n"
         "    StuntAwards\n"
         "        Stunt1 = 5\n"
         "        Stunt8 = 80\n"
         "    Scoring\n"
         "        ExplosionPenalty = 1\n"
         "        LeaderScore = 2\n"
         "        WeaponHit = 3\n"
         "        WeaponFatalHit = 4\n"
         "    maxPlayerLives = 5\n"
         "    MaxHumans\n"
         "        MaxHumans = 2\n"
         "    MaxVehicles\n"
         "        MaxVehicles = 6\n"
         "    MaxWadVehicles\n"
         "        MaxWadVehicles = 16\n"
         "    SingleRaceMoneyAwards\n"
         "        Place2 = 20.5\n"
         "    CupRaceMoneyAwards\n"
         "        Place24 = 1\n"
         "    Misc\n"
         "        UsePodium = FALSE\n"
         "        UseReverse = YES\n"
         "        UseTimeUnlock = ON\n"
         "        UseDirt = 1\n"
         "        VehicleResetTime = 4.5\n"
         "        DirtThreshold = 0.25\n"
         "        pickupClippingDistance = 30\n");
    EXPECT_EQ(Game_GetVehicleStarCost(0), 7);
    EXPECT_EQ(Game_GetVehicleStarCost(1), 1); // default
    EXPECT_EQ(Game_GetVehicleStarCost(23), 9999);
    EXPECT_EQ(Game_GetStuntAward(0), 5);
    EXPECT_EQ(Game_GetStuntAward(7), 80);
    EXPECT_EQ(Game_GetInitialStarCount(), 12);
    EXPECT_EQ(Game_GetNightModeStarCost(), -1);
    EXPECT_EQ(Game_GetReverseModeStarCost(), 30);
    EXPECT_EQ(Game_GetCupCount(), 4);
    EXPECT_EQ(Game_GetEngineCount(), 2);
    EXPECT_EQ(Game_GetExplosionPenalty(), 1);
    EXPECT_EQ(Game_GetLeaderScore(), 2);
    EXPECT_EQ(Game_GetWeaponHit(), 3);
    EXPECT_EQ(Game_GetWeaponFatalHit(), 4);
    EXPECT_EQ(Game_GetMaxPlayerLives(), 5);
    EXPECT_EQ(Game_GetMaxHumans(), 2);
    EXPECT_EQ(Game_GetMaxVehicles(), 6); // MaxWadVehicles only in the data-processing runs
    EXPECT_EQ(Game_GetVehicleCount(), 6);
    EXPECT_EQ(Game_GetSingleRaceMoneyFound(), 1);
    EXPECT_EQ(Game_GetSingleRaceMoneyAward(1), 20.5f);
    // One award key sets the found flag for the whole table, but a place that was left out still
    // answers -1.
    EXPECT_EQ(Game_GetSingleRaceMoneyAward(0), -1.0f);
    EXPECT_EQ(Game_GetCupRaceMoneyFound(), 1);
    EXPECT_EQ(Game_GetCupRaceMoneyAward(23), 1.0f);
    EXPECT_EQ(Game_GetUsePodium(), 0);
    EXPECT_EQ(Game_GetUseReverse(), 1);
    EXPECT_EQ(Game_GetUseTimeUnlock(), 1);
    EXPECT_EQ(Game_GetUseDirt(), 1);
    EXPECT_EQ(Game_GetVehicleResetTime(), 4.5f);
    EXPECT_EQ(Game_GetDirtThreshold(), 0.25f);
    // The configured distance is squared on loading, 30 x 30 = 900, whereas the default of 1e8 is
    // taken as it stands.
    EXPECT_EQ(Game_GetPickupClippingDistanceSq(), 900.0f);

    // In a data-processing run MaxWadVehicles replaces MaxVehicles.
    char arg0[] = "vost", arg1[] = "-WadProcess";
    // The option reader takes writable words like those of main, and string literals do not
    // convert to char*, hence the two local arrays.
    char* words[] = {arg0, arg1};
    Game_ReadBootOptions(2, words);
    EXPECT_EQ(Game_GetWadProcess(), 1);
    // The text on disk has not changed. Loading it again with the flag set is what makes 16 take
    // the place of 6.
    Game_LoadGameData();
    EXPECT_EQ(Game_GetMaxVehicles(), 16);
}

TEST_F(GameDataTest, EngineCountStaysWithinOneToThree)
{
    // Both ends are tried: 0 and -4 rise to 1, 7 drops to 3. Game_SetEngineClass selects from 0 to
    // the count less one, so a count of 0 would leave it nothing to select.
    const struct {
        int configured, expected;
    } cases[] = {{0, 1}, {-4, 1}, {3, 3}, {7, 3}};
    for (const auto& c : cases) {
        Load("GameData\n    Unlocking\n        EngineCount = " + std::to_string(c.configured) + "\n");
        EXPECT_EQ(Game_GetEngineCount(), c.expected) << c.configured;
    }
}

TEST_F(GameDataTest, SettersClampTheirValues)
{
    // Some limits below come from this text rather than from constants: 3 cups, 2 engine classes
    // and 6 vehicles.
    Load("GameData\n    Unlocking\n        CupCount = 3\n        EngineCount = 2\n    MaxVehicles\n        MaxVehicles "
         "= 6\n");
    // The function pointers let one loop serve all pairs of this shape. Game_SetCupsUnlocked also
    // needs a class index, so it is tested by itself after the loop.
    struct Case {
        const char* what;
        void (*set)(int32_t);
        int32_t (*get)();
        int32_t value, expected;
    };
    // The number of unlocked classes stops at a fixed 5, not at the 2 classes configured, while
    // the selected class does follow the configuration.
    const Case cases[] = {
        {"engine classes unlocked 7", Game_SetEngineClassesUnlocked, Game_GetEngineClassesUnlocked, 7, 5},
        {"engine classes unlocked 5", Game_SetEngineClassesUnlocked, Game_GetEngineClassesUnlocked, 5, 5},
        {"difficulty 9", Game_SetDifficulty, Game_GetDifficulty, 9, 3},
        {"difficulty 2", Game_SetDifficulty, Game_GetDifficulty, 2, 2},
        {"HUD players 0", Game_SetHudPlayerCount, Game_GetHudPlayerCount, 0, 1},
        {"HUD players 5", Game_SetHudPlayerCount, Game_GetHudPlayerCount, 5, 4},
        {"HUD players 3", Game_SetHudPlayerCount, Game_GetHudPlayerCount, 3, 3},
        // Two classes configured: the selection stays on 0 or 1.
        {"engine class 7", Game_SetEngineClass, Game_GetEngineClass, 7, 1},
        {"engine class -1", Game_SetEngineClass, Game_GetEngineClass, -1, 0},
        {"engine class 1", Game_SetEngineClass, Game_GetEngineClass, 1, 1},
        {"vehicles 10 of at most 6", Game_SetVehicleCount, Game_GetVehicleCount, 10, 6},
        {"stars 123456", Game_SetStarCount, Game_GetStarCount, 123456, 99999},
        {"stars 42", Game_SetStarCount, Game_GetStarCount, 42, 42},
    };
    for (const Case& c : cases) {
        c.set(c.value);
        EXPECT_EQ(c.get(), c.expected) << c.what;
    }
    Game_SetCupsUnlocked(1, 9);
    EXPECT_EQ(Game_GetCupsUnlocked(1), 3);
    Game_SetCupsUnlocked(3, 1); // no such class: ignored
    // Classes run from 0 to 2, and reading outside them gives 0 rather than a neighbour's value.
    EXPECT_EQ(Game_GetCupsUnlocked(3), 0);
}

TEST_F(GameDataTest, LapsAndVehiclesFollowTheMode)
{
    Load("GameData\n");
    // These two values are stored once. The modes below decide whether the getters report them or
    // something else.
    Game_SetLapCount(3);
    Game_SetVehicleCount(5);
    const struct {
        int32_t mode, laps, vehicles;
    } cases[] = {{GameMode_TimeTrial, 1000000, 1}, {GameMode_Qualify, 3, 5},      {GameMode_SingleRace, 3, 5},
                 {GameMode_Gather, 1000000, 5},    {GameMode_Stunts, 1000000, 5}, {GameMode_TaxiPerfect, 3, 5}};
    // The time trial comes first, and the 3 laps and 5 vehicles reappear right after it. This
    // shows that a mode overrides what the getter returns without overwriting what was set.
    for (const auto& c : cases) {
        GameMode_SetCurrent(c.mode);
        EXPECT_EQ(Game_GetLapCount(), c.laps) << c.mode;
        EXPECT_EQ(Game_GetVehicleCount(), c.vehicles) << c.mode;
    }
}

TEST_F(GameDataTest, UnlockRules)
{
    Load("GameData\n    Unlocking\n        NightMode = 100\n        ReverseMode = 50\n");
    // The list length caps the count: 99999 stars would pay for more than six of the default
    // costs, yet six is the expected answer.
    Game_SetVehicleListCount(6);
    // By stars: costs 0 1 15 80 250 500.
    const struct {
        int32_t stars, unlocked;
        bool night, reverse;
    } byStars[] = {{0, 1, false, false}, {1, 2, false, false}, {79, 3, false, true},
                   {80, 4, false, true}, {100, 4, true, true}, {99999, 6, true, true}};
    for (const auto& c : byStars) {
        Game_SetStarCount(c.stars);
        EXPECT_EQ(Game_CountUnlockedVehicles(), c.unlocked) << c.stars;
        // Checks both sides of the border. With 79 stars the costs 0, 1 and 15 are covered and 80
        // is one star short, so index 2 is open and index 3 locked. With all six open, index 6
        // lies past the list and still counts as locked.
        EXPECT_EQ(Game_IsVehicleLocked(c.unlocked - 1), 0) << c.stars;
        EXPECT_EQ(Game_IsVehicleLocked(c.unlocked), 1) << c.stars;
        EXPECT_EQ(Game_IsNightModeUnlocked() != 0, c.night) << c.stars;
        EXPECT_EQ(Game_IsReverseModeUnlocked() != 0, c.reverse) << c.stars;
    }
    // NightMode negative: never.
    Load("GameData\n    Unlocking\n        NightMode = -1\n");
    // This is the highest count the setter lets through. A plain comparison of stars with cost
    // would accept a cost of -1, so the negative value needs its own rule.
    Game_SetStarCount(99999);
    EXPECT_EQ(Game_IsNightModeUnlocked(), 0);

    // By time: each vehicle by its own flag; the last one once all others are.
    Load("GameData\n    Misc\n        UseTimeUnlock = TRUE\n");
    Game_SetVehicleListCount(4);
    Game_SetVehicleTimeUnlocked(0, 1);
    Game_SetVehicleTimeUnlocked(2, 1);
    // Flags need not be contiguous here: vehicles 0 and 2 are open with 1 locked between them, so
    // the count does not say which vehicles are open, as it does under the star rule.
    EXPECT_EQ(Game_CountUnlockedVehicles(), 2);
    EXPECT_EQ(Game_IsVehicleLocked(0), 0);
    EXPECT_EQ(Game_IsVehicleLocked(1), 1);
    EXPECT_EQ(Game_IsVehicleLocked(3), 1);
    Game_SetVehicleTimeUnlocked(1, 1);
    EXPECT_EQ(Game_IsVehicleLocked(3), 0); // 3 of 4 unlocked

    // The demo build: two vehicles, stars stay 0.
    Compile("Configs\\GameData_Demo.cfg", "GameData\n    Unlocking\n        InitialStarCount = 50\n");
    // GameData.cfg from the previous step is still in the folder, and the demo file beside it is
    // enough to turn the demo on.
    Game_LoadGameData();
    EXPECT_EQ(Game_IsDemo(), 1);
    Game_SetStarCount(500);
    EXPECT_EQ(Game_GetStarCount(), 0);
    // At 0 stars the default costs would open vehicle 0 alone, so the second one comes from the
    // demo rule.
    EXPECT_EQ(Game_CountUnlockedVehicles(), 2);
    EXPECT_EQ(Game_IsVehicleLocked(1), 0);
    EXPECT_EQ(Game_IsVehicleLocked(2), 1);
}

TEST_F(GameDataTest, TheLastCupPlayedOpensTheNextCupOrClass)
{
    // Two cups let a class be completed in two advances, and three classes leave room for another
    // to open behind it.
    Load("GameData\n    Unlocking\n        CupCount = 2\n        EngineCount = 3\n");
    Game_SetEngineClassesUnlocked(1);
    Game_SetCupsUnlocked(0, 1);
    struct Step {
        int32_t engineClass, cup;
        int32_t cups0, cups1, classes; // after the advance
    };
    const Step steps[] = {
        {0, 1, 1, 0, 1}, // a cup not yet open: nothing
        {0, 0, 2, 0, 1}, // the last open cup of class 0: its second cup
        {0, 0, 2, 0, 1}, // an earlier cup: nothing
        {0, 1, 2, 1, 2}, // class 0 complete: class 1 opens with one cup
        {0, 1, 2, 1, 2}, // class 0 again: no longer the highest class
        {1, 0, 2, 2, 2},
    };
    // The state carries over from row to row, so their order matters. Class 0 with cup 0 opens the
    // second cup the first time and does nothing when repeated, since cup 0 is then no longer the
    // last open one.
    for (const Step& s : steps) {
        // Game_AdvanceCup takes no arguments and works from the selected class and cup, so both
        // must be set before it.
        Game_SetEngineClass(s.engineClass);
        Game_SetSelectedCup(s.cup);
        Game_AdvanceCup();
        EXPECT_EQ(Game_GetCupsUnlocked(0), s.cups0) << s.engineClass << "/" << s.cup;
        EXPECT_EQ(Game_GetCupsUnlocked(1), s.cups1) << s.engineClass << "/" << s.cup;
        EXPECT_EQ(Game_GetEngineClassesUnlocked(), s.classes) << s.engineClass << "/" << s.cup;
    }
}

TEST_F(GameDataTest, RaceRewards)
{
    Load("GameData\n    Unlocking\n        CupCount = 3\n");
    FrontEnd_ResetPlayerSetups();
    // Earnings become stars.
    Game_SetStarCount(10);
    FrontEnd_SetRaceEarnings(25);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetStarCount(), 35);
    // Without this the later Game_ApplyRaceRewards calls could turn earnings into stars again.
    FrontEnd_SetRaceEarnings(0);

    // Qualifying within the track time unlocks player 0's vehicle; no time
    // at all (0: the clock ran out first) does not.
    GameMode_SetCurrent(GameMode_Qualify);
    Game_SetTrackTime(60.0f);
    FrontEnd_SetPlayerSelection(0, 4);
    FrontEnd_SetPlayerBestTime(61.0f, 0);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetVehicleTimeUnlocked(4), 0);
    FrontEnd_SetPlayerBestTime(0.0f, 0);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetVehicleTimeUnlocked(4), 0);
    // The limit is inclusive: exactly 60 seconds against a track time of 60 is enough, where 61
    // was not.
    FrontEnd_SetPlayerBestTime(60.0f, 0);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetVehicleTimeUnlocked(4), 1);

    // A cup won by a person advances once its last race is run.
    GameMode_SetCurrent(GameMode_Cup);
    Game_SetEngineClassesUnlocked(1);
    Game_SetCupsUnlocked(0, 1);
    Game_SetEngineClass(0);
    Game_SetSelectedCup(0);
    // Two level files make a cup of two races, so race slot 1 is the last and slot 0 still has a
    // race after it.
    FrontEnd_SetLevelFile("Configs\\Levels\\A.cfg", 0);
    FrontEnd_SetLevelFile("Configs\\Levels\\B.cfg", 1);
    Game_SetPlayerKind(0, 0);
    Game_SetPlayerKind(1, 1);
    FrontEnd_SetStandingsPlayer(0, 1); // a computer driver won
    // The slot is already the last race, so the winner's kind is the one thing holding the cup
    // back. The next step turns this round, with the right winner and a race to go.
    Game_SetRaceSlot(1);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetCupsUnlocked(0), 1);
    FrontEnd_SetStandingsPlayer(0, 0); // the person won, but a race is left
    Game_SetRaceSlot(0);
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetCupsUnlocked(0), 1);
    Game_SetRaceSlot(1); // the last race
    Game_ApplyRaceRewards();
    EXPECT_EQ(Game_GetCupsUnlocked(0), 2);
}

TEST_F(GameDataTest, CodeEffects)
{
    Load("GameData\n    Unlocking\n        CupCount = 4\n        EngineCount = 3\n");
    // Starts close to the ceiling so that the added stars would pass it, and the total must stop
    // at 99999 instead.
    Game_SetStarCount(99500);
    Game_CheatAddStars();
    EXPECT_EQ(Game_GetStarCount(), 99999);
    Game_SetStarCount(0);
    Game_CheatUnlockAll();
    EXPECT_EQ(Game_GetStarCount(), 99999);
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(Game_GetCupsUnlocked(c), 4);
    EXPECT_EQ(Game_GetEngineClassesUnlocked(), 3);
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) EXPECT_EQ(Game_GetVehicleUnlockFlag(i), 1);
    // The time flags are separate from the unlock flags checked above and have their own getter.
    Game_CheatUnlockVehicles();
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) EXPECT_EQ(Game_GetVehicleTimeUnlocked(i), 1);
    // The codes applied so far leave this flag alone. It goes up through Game_SetCheatFlag.
    EXPECT_EQ(Game_GetCheatFlag(), 0);
    Game_SetCheatFlag();
    EXPECT_EQ(Game_GetCheatFlag(), 1);
}

} // namespace
