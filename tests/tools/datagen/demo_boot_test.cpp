// The demo sets boot headless: the packed set mounts its archive and the
// loose set runs the same path through the game's test switch; both read
// the demo game data and vehicle list and head straight for a race on the
// demo level, and the demo's Escape ends the program cleanly.
#include <gtest/gtest.h>

#include <string>

#include "game/frontend/setups.h"
#include "game/race/game.h"
#include "game/race/gamedata.h"
#include "tests/game/game_fixture.h"

namespace {

class DemoBoot : public gametest::GameRun {
protected:
    void TearDown() override
    {
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
    void RunDemo()
    {
        Engine_SetGameStart(Game_CreateProcess);
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript("@5 key down Escape\n@6 key up Escape\n@120 window close\n", &error))
            << error;
        EXPECT_EQ(Run("-quiet"), 0);
        // No "no data" box: the data check found the cache marker.
        EXPECT_TRUE(plat::test::MessageBoxes().empty());
    }
    static void ExpectDemoData()
    {
        EXPECT_EQ(Game_IsDemoArchive(), 1);
        EXPECT_EQ(Game_IsDemo(), 1);
        EXPECT_EQ(Game_GetEngineCount(), 1);
        EXPECT_EQ(Game_GetCupCount(), 1);
        EXPECT_EQ(Game_GetMaxHumans(), 1);
        EXPECT_EQ(Game_GetMaxPlayerLives(), 1);
        EXPECT_STREQ(FrontEnd_GetLevelFile(0), "Configs\\Levels\\L01_Hell_01.cfg");
        for (int32_t i = 0; i < 8; ++i) EXPECT_STREQ(FrontEnd_GetPlayerVehicle(i), "Vehicles\\Kart01.cfg") << i;
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
    }
};

TEST_F(DemoBoot, ThePackedSetMountsItsArchiveAndGoesForTheRace)
{
    UseSet("demo_wad");
    RunDemo();
    ExpectDemoData();
}

TEST_F(DemoBoot, TheLooseSetTakesTheSamePathThroughTheTestSwitch)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    RunDemo();
    ExpectDemoData();
}

} // namespace
