// Player setups and race-sequence selections: the reset, the bounds, the
// skill from difficulty and the podium places.
#include "game/common/setups.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlayerSetups, ResetSetsNamesAndDriverDefaultsButKeepsResults)
{
    FrontEnd_ClearPlayerSetups();
    FrontEnd_SetPlayerAi(1, 4);
    FrontEnd_SetPlayerBestTime(61.5f, 2);
    FrontEnd_SetStandingsPlayer(0, 7);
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
    EXPECT_EQ(std::string(FrontEnd_GetPlayerVehicle(0)), std::string(259, 'x'));
    FrontEnd_SetLevelFile("Configs\\Levels\\L02.cfg", 24);
    EXPECT_STREQ(FrontEnd_GetLevelFile(24), "Configs\\Levels\\L02.cfg");
    FrontEnd_SetLevelFile("ignored", 25);
    EXPECT_STREQ(FrontEnd_GetLevelFile(25), "");
    FrontEnd_SetPlayerVehicle("ignored", 16);
    EXPECT_STREQ(FrontEnd_GetPlayerVehicle(16), "");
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

// The end of a cup: the podium is to be shown, each of its places taken by
// its standings player, whose figure is the driver that player raced as
// (the podium's figures are the eight drivers', whatever the player's number
// among sixteen); a player without a driver stands as its own number.
TEST(PlayerSetups, ThePodiumTakesTheDriversOfTheFirstThreeInTheStandings)
{
    FrontEnd_ClearPlayerSetups();
    FrontEnd_ResetPlayerSetups();
    for (int32_t p = 0; p < FRONTEND_MAX_PLAYERS; ++p) {
        EXPECT_EQ(FrontEnd_GetPlayerCharacter(p), -1) << "none after a reset";
        FrontEnd_SetPlayerCharacter(p, (p * 3 + 1) % 8);
    }
    const struct {
        int32_t standings[3]; // players in places 0, 1, 2
        int32_t drivers[3];   // the drivers on the steps
    } cases[] = {
        {{12, 9, 0}, {(12 * 3 + 1) % 8, (9 * 3 + 1) % 8, 1}},
        {{0, 1, 2}, {1, 4, 7}},
        {{15, 14, 13}, {(15 * 3 + 1) % 8, (14 * 3 + 1) % 8, (13 * 3 + 1) % 8}},
    };
    for (const auto& c : cases) {
        FrontEnd_SetShowPodium(0);
        for (int32_t place = 0; place < 3; ++place) FrontEnd_SetStandingsPlayer(place, c.standings[place]);
        FrontEnd_SetPodiumFromStandings();
        EXPECT_EQ(FrontEnd_GetShowPodium(), 1);
        for (int32_t place = 0; place < 3; ++place) {
            EXPECT_EQ(FrontEnd_GetPodiumPlayer(place), c.standings[place]) << "place " << place;
            EXPECT_EQ(FrontEnd_GetPodiumCharacter(place), c.drivers[place])
                << "place " << place << ", player " << c.standings[place];
        }
    }
    // A player no driver screen gave a driver (the demo's) stands as itself.
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetPlayerCharacter(5, 6);
    for (int32_t place = 0; place < 3; ++place) FrontEnd_SetStandingsPlayer(place, 5 - place);
    FrontEnd_SetPodiumFromStandings();
    EXPECT_EQ(FrontEnd_GetPodiumCharacter(0), 6);
    EXPECT_EQ(FrontEnd_GetPodiumCharacter(1), 4);
    EXPECT_EQ(FrontEnd_GetPodiumCharacter(2), 3);
    // Bounds: a player outside the table has no driver and keeps none.
    FrontEnd_SetPlayerCharacter(FRONTEND_MAX_PLAYERS, 2);
    FrontEnd_SetPlayerCharacter(-1, 2);
    EXPECT_EQ(FrontEnd_GetPlayerCharacter(FRONTEND_MAX_PLAYERS), -1);
    EXPECT_EQ(FrontEnd_GetPlayerCharacter(-1), -1);
}

} // namespace
