// The demo sets boot headless: the packed set mounts its archive and the
// loose set runs the same path through the game's test switch; both read
// the demo game data and vehicle list and head straight for a race on the
// demo level, and the demo's Escape ends the program cleanly; the race view
// shows the level's sky.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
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

// The race view of the packed set, some frames into the race: above the
// horizon the level's sky dome shows its blue gradient, paled by the view's
// white fog, in the top corners (clear of the kart's exhaust) and just above
// the horizon at both sides. Culled or clipped away it would leave the
// undrawn black; fogged over the device's start-up fog range, white.
TEST_F(DemoBoot, TheRaceViewShowsTheSkyDomeAboveTheHorizon)
{
    UseSet("demo_wad");
    Engine_SetGameStart(Game_CreateProcess);
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@40 window close\n", &error)) << error;
    EXPECT_EQ(Run("-quiet"), 0);
    int width = 0, height = 0;
    const std::vector<uint32_t>& frame = plat::test::LastFrame(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    for (const auto& [x, y] : {std::pair{4, 4}, {635, 4}, {4, 200}, {635, 200}}) {
        const uint32_t p = frame[size_t(y) * size_t(width) + size_t(x)];
        const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
        EXPECT_GT(b, 200) << "blue at " << x << "," << y;
        EXPECT_LT(r, b - 40) << "red below blue at " << x << "," << y;
        EXPECT_LT(g, b - 20) << "green below blue at " << x << "," << y;
        EXPECT_GT(r, 60) << "paled by the fog at " << x << "," << y;
    }
}

} // namespace
