// Player setups and race-sequence selections: the reset, the bounds, the
// skill from difficulty and the podium places.
#include "game/frontend/setups.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that the front end's player and level settings read back through their getters as they
// were set, reset or refused. The settings outlive a single call and are shared by all the tests
// here, so a test that depends on a starting value clears or resets them first. Out-of-range
// indices are expected to be harmless: the write is dropped and the read gives an empty name or 0.
TEST(PlayerSetups, ResetSetsNamesAndDriverDefaultsButKeepsResults)
{
    FrontEnd_ClearPlayerSetups();
    FrontEnd_SetPlayerAi(1, 4);
    FrontEnd_SetPlayerBestTime(61.5f, 2);
    FrontEnd_SetStandingsPlayer(0, 7);
    // Player 3 gets values unlike the defaults, so the loop below fails if the reset skips them.
    FrontEnd_SetAiParam1(3, 99.0f);
    FrontEnd_SetPlayerSelection(3, 5);
    FrontEnd_ResetPlayerSetups();
    for (int32_t i = 0; i < FRONTEND_MAX_PLAYERS; ++i) {
        EXPECT_STREQ(FrontEnd_GetPlayerVehicle(i), "NONE");
        EXPECT_EQ(FrontEnd_GetAiParam1(i), 10.0f);
        EXPECT_EQ(FrontEnd_GetAiParam2(i), 2.0f);
        EXPECT_EQ(FrontEnd_GetAiParam3(i), 0.2f);
        EXPECT_EQ(FrontEnd_GetAiParam4(i), 3.0f);
        EXPECT_EQ(FrontEnd_GetAiParam5(i), 0.25f);
        EXPECT_EQ(FrontEnd_GetAiParam6(i), -0.2f);
        EXPECT_EQ(FrontEnd_GetAiSkill(i), 3);
        EXPECT_EQ(FrontEnd_GetPlayerSelection(i), 0);
    }
    for (int32_t s = 0; s < FRONTEND_MAX_LEVELS; ++s) EXPECT_STREQ(FrontEnd_GetLevelFile(s), "NONE");
    EXPECT_EQ(FrontEnd_IsPlayerAi(4), 1); // flags stay
    EXPECT_EQ(FrontEnd_GetPlayerBestTime(2), 61.5f);
    EXPECT_EQ(FrontEnd_GetStandingsPlayer(0), 7);
}

TEST(PlayerSetups, SkillFromDifficulty)
{
    FrontEnd_ResetPlayerSetups();
    // The order matters: 0 expects 2 only because difficulties 3 and 4 come before it; straight
    // after difficulty 2 it would find 3.
    const struct {
        int32_t difficulty, skill;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 2}, {0, 2}, {-1, 2}};
    // Each case starts from the skill the one before left (2 after
    // difficulty 3): other difficulties leave it.
    for (const auto& c : cases) {
        FrontEnd_SetAiSkillFromDifficulty(5, c.difficulty);
        EXPECT_EQ(FrontEnd_GetAiSkill(5), c.skill) << c.difficulty;
    }
}

TEST(PlayerSetups, NamesAreCutAndIndicesBounded)
{
    FrontEnd_ResetPlayerSetups();
    const std::string longName(400, 'x');
    FrontEnd_SetPlayerVehicle(longName.c_str(), 0);
    // A name of 400 characters keeps its first 259.
    EXPECT_EQ(std::string(FrontEnd_GetPlayerVehicle(0)), std::string(259, 'x'));
    // 24 is the last level slot and 25 the first one refused.
    FrontEnd_SetLevelFile("Configs\\Levels\\L02.cfg", 24);
    EXPECT_STREQ(FrontEnd_GetLevelFile(24), "Configs\\Levels\\L02.cfg");
    FrontEnd_SetLevelFile("ignored", 25);
    EXPECT_STREQ(FrontEnd_GetLevelFile(25), "");
    FrontEnd_SetPlayerVehicle("ignored", 16);
    EXPECT_STREQ(FrontEnd_GetPlayerVehicle(16), "");
    // The flag comes first and the player second, so this aims at player -1.
    FrontEnd_SetPlayerAi(1, -1);
    EXPECT_EQ(FrontEnd_IsPlayerAi(-1), 0);
    FrontEnd_SetPlayerAi(1, 9);
    FrontEnd_SetPlayerAi(0, 9);
    EXPECT_EQ(FrontEnd_IsPlayerAi(9), 0);
}

TEST(PlayerSetups, PodiumPlacesFromThreeAreIgnored)
{
    FrontEnd_SetPodiumPlayer(0, 4);
    FrontEnd_SetPodiumPlayer(2, 6);
    // Places 0 to 2 are kept; the 9 for place 3 is dropped, so it reads 0.
    FrontEnd_SetPodiumPlayer(3, 9);
    EXPECT_EQ(FrontEnd_GetPodiumPlayer(0), 4);
    EXPECT_EQ(FrontEnd_GetPodiumPlayer(2), 6);
    EXPECT_EQ(FrontEnd_GetPodiumPlayer(3), 0);
    FrontEnd_SetShowPodium(1);
    EXPECT_EQ(FrontEnd_GetShowPodium(), 1);
    FrontEnd_SetTimeGameTarget(90.0f);
    FrontEnd_SetMoneyGameTarget(500.0f);
    EXPECT_EQ(FrontEnd_GetTimeGameTarget(), 90.0f);
    EXPECT_EQ(FrontEnd_GetMoneyGameTarget(), 500.0f);
}

} // namespace
