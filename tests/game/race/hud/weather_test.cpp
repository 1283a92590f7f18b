// Weather states headless inside a running engine over a compiled
// "Configs\Weather.cfg": emission capped per frame, no configured type
// keeps clear weather, set-type and its transition, the followers taking
// the leading state's type, find-type, particles landing at the reference
// height, overlays from the draw log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/linebuffer.h"
#include "platform/headless/testing.h"
#include "platform/port/frame.h"
#include "render/core/camera.h"
#include "game/common/setups.h"
#include "game/race/hud/drawlog.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/hud/weather.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

const char* const kWeather = "WeatherType_Rain_Heavy\n"
                             "    BirthFactor = 1\n"
                             "    GeneratorSize = 10\n"
                             "    GeneratorHeight = 5\n"
                             "    ParticleLife = 100\n"
                             "    TrailCount = 3\n"
                             "    OverlayColour = 40:60:80:128\n"
                             "    OverlayStyle = Normal\n"
                             "WeatherType_Snow_Light\n"
                             "    BirthFactor = 0.5\n"
                             "    GeneratorSize = 8\n"
                             "    GeneratorHeight = 4\n"
                             "    ParticleLife = 0.5\n"
                             "    ConstantForce = 0,-1,0\n"
                             "    OverlayColour = 255:255:255:64\n"
                             "    OverlayStyle = Additive\n";

const float kFarBelow[3] = {0.0f, -1000.0f, 0.0f};

class WeatherTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        UseSet(nullptr);
    }
    void TearDown() override
    {
        DrawLog_Stop();
        GameRun::TearDown();
    }
    static void Configure()
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\Weather.cfg", kWeather, "Data", &error)) << error;
    }
};

TEST(WeatherUnits, AFrameEmitsAtMostSixHundredUnits)
{
    const struct {
        float dt, units;
    } cases[] = {{0.0f, 0.0f}, {1.0f / 60.0f, 250.0f}, {0.04f, 600.0f}, {1.0f, 600.0f}, {-1.0f, 0.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(Weather_EmissionUnits(c.dt), c.units) << c.dt;
}

TEST_F(WeatherTest, WithoutConfiguredTypesTheWeatherStaysClear)
{
    InGame([] {
        // Set-type with no state at all does nothing.
        Weather_SetType(nullptr, 3, 5.0f);
        Frame* camera = Frame_Create(nullptr);
        WeatherState* lead = Weather_Load(camera);
        WeatherState* follower = Weather_Load(camera);
        ASSERT_TRUE(lead && follower);
        EXPECT_EQ(Weather_GetLeading(), lead);
        EXPECT_EQ(Weather_FindType(lead, "weathertype_rain_heavy"), 3);
        EXPECT_EQ(Weather_FindType(lead, "Sunshine"), -1);
        // Hours of leading draws: every one finds no type and keeps clear.
        for (int32_t i = 0; i < 2000; ++i) {
            Weather_Update(lead, kFarBelow, 1.0f);
            Weather_Update(follower, kFarBelow, 1.0f);
            ASSERT_EQ(lead->current, 0) << "second " << i;
            ASSERT_EQ(follower->current, 0) << "second " << i;
            ASSERT_EQ(lead->live, 0);
        }
        DrawLog_Start(16);
        Weather_Render(lead, nullptr);
        EXPECT_EQ(DrawLog_GetCount(), 0) << "clear weather has no overlay";
        Weather_Free(follower);
        Weather_Free(lead);
        EXPECT_EQ(Weather_GetLeading(), nullptr);
        Frame_Destroy(&camera);
    });
}

TEST_F(WeatherTest, TypesEmitWithinTheCapAndTransitionsBlendTheOverlays)
{
    Configure();
    InGame([] {
        Frame* camera = Frame_Create(nullptr);
        WeatherState* s = Weather_Load(camera);
        ASSERT_NE(s, nullptr);
        Weather_Update(s, kFarBelow, 0.0f); // clear weather taken
        Weather_SetType(s, 3, 0.0f);
        Weather_Update(s, kFarBelow, 1.0f);
        EXPECT_EQ(s->current, 3);
        EXPECT_EQ(s->previous, 3);
        // One second asks for random(60, 600) x 1, not up to 15000.
        EXPECT_GE(s->emitted, 60.0f);
        EXPECT_LE(s->emitted, 600.0f);
        EXPECT_LE(s->live, WEATHER_MAX_PARTICLES);
        EXPECT_GT(s->live, 0);
        for (int32_t i = 0; i < 5; ++i) Weather_Update(s, kFarBelow, 1.0f);
        EXPECT_EQ(s->live, WEATHER_MAX_PARTICLES) << "the pool fills and stops there";

        // Particles come down to the reference height and die there.
        const float above[3] = {0.0f, 1000.0f, 0.0f};
        Weather_Update(s, above, 0.0f);
        EXPECT_EQ(s->live, 0);

        // A transition to snow over 10 s; a second call during it only
        // shortens the time (to what is left, at least 1 s).
        Weather_SetType(s, 4, 10.0f);
        Weather_Update(s, kFarBelow, 4.0f);
        EXPECT_EQ(s->previous, 3);
        EXPECT_EQ(s->current, 4);
        Weather_SetType(s, 1, 30.0f);
        EXPECT_EQ(s->current, 4);
        EXPECT_FLOAT_EQ(s->transitionLength, 6.0f);
        EXPECT_FLOAT_EQ(s->transitionLeft, 6.0f);

        // Half-way: each overlay at half strength, the normal one by its
        // alpha, the adding one by its colour.
        Weather_Update(s, kFarBelow, 3.0f);
        DrawLog_Start(16);
        Weather_Render(s, nullptr);
        ASSERT_EQ(DrawLog_GetCount(), 2);
        const DrawLogEntry* rain = DrawLog_Get(0);
        const DrawLogEntry* snow = DrawLog_Get(1);
        EXPECT_EQ(rain->mode, 0);
        EXPECT_NEAR(rain->colour[3], 64, 1);
        EXPECT_NEAR(rain->colour[0], 40, 1);
        EXPECT_EQ(snow->mode, 2);
        EXPECT_NEAR(snow->colour[0], 127, 1);
        EXPECT_NEAR(snow->colour[3], 64, 1);
        EXPECT_FLOAT_EQ(snow->w, 640.0f);

        // A follower takes the leading state's type.
        WeatherState* follower = Weather_Load(camera);
        Weather_Update(follower, kFarBelow, 0.1f);
        EXPECT_EQ(follower->current, 4);
        Weather_Free(follower);
        EXPECT_EQ(Weather_GetLeading(), s);
        Weather_Free(s);
        Frame_Destroy(&camera);
    });
}

// Each person's viewport has a weather state; the level's "Weather" names
// the kinds it may turn to.
TEST_F(WeatherTest, TheLevelNamesTheKindsEachPlayersWeatherMayTake)
{
    Configure();
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Levels\\Wet.cfg",
                              "TrackConfig\n    Weather = WeatherType_Snow_Light,Sunshine\n", "Data", &error));
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Levels\\Dry.cfg", "TrackConfig\n", "Data", &error));
    InGame([] {
        const struct {
            const char* level;
            int32_t allowed; // the one kind allowed, 0 for none
        } cases[] = {{"Configs\\Levels\\Wet.cfg", 4}, {"Configs\\Levels\\Dry.cfg", 0}};
        for (const auto& c : cases) {
            Game_ClearData();
            FrontEnd_ClearPlayerSetups();
            FrontEnd_ResetPlayerSetups();
            FrontEnd_SetLevelFile(c.level, 0);
            FrontEnd_SetLevelFile("NONE", 1);
            FrontEnd_SetPlayerAi(0, 0);
            FrontEnd_SetPlayerAi(1, 1);
            GameMode_SetCurrent(GameMode_SingleRace);
            Game_SetMaxVehicles(PLAYER_MAX);
            Game_SetVehicleCount(2);
            Game_SetLocalPlayerCount(1);
            Race_Init(nullptr);
            ASSERT_NE(Race_GetData(), nullptr);
            auto* weather = Player_GetWeather(Player_Get(0));
            EXPECT_EQ(Player_Get(1)->weather, nullptr) << "computer drivers have no view";
            if (weather != nullptr) {
                for (int32_t kind = 0; kind < WEATHER_SLOTS; ++kind)
                    EXPECT_EQ(weather->enabled[kind], c.allowed != 0 && kind == c.allowed ? 1 : 0)
                        << c.level << " kind " << kind;
                // Many leading draws take only the allowed kind (or clear).
                const float ground[3] = {0.0f, -1000.0f, 0.0f};
                for (int32_t i = 0; i < 600; ++i) {
                    Weather_Update(weather, ground, 1.0f);
                    ASSERT_TRUE(weather->current == 0 || weather->current == c.allowed) << weather->current;
                }
            } else {
                ADD_FAILURE() << "the person's viewport has no weather";
            }
            Race_Shutdown(nullptr);
        }
    });
}

// Heavy rain's overlay over a black frame on the software device, then a
// lightning flash over it (the particles' lines left out: they fall where
// the random numbers put them).
TEST_F(WeatherTest, HeavyRainTintsTheFrameAndLightningBrightensIt)
{
    Configure();
    InGame([] {
        Frame* camera = Frame_Create(nullptr);
        WeatherState* s = Weather_Load(camera);
        ASSERT_NE(s, nullptr);
        Weather_Update(s, kFarBelow, 0.0f);
        Weather_SetType(s, 3, 0.0f);
        Weather_Update(s, kFarBelow, 0.1f);
        auto picture = [s](uint64_t* hash) {
            GrCamera* main = Camera_GetMain();
            const GrRGBA black{0, 0, 0, 255};
            GrCameraClear(main, &black, grCAMERACLEARIMAGE | grCAMERACLEARZ);
            LineBuffer_Clear(s->lines);
            Camera_BeginUpdate(main);
            Weather_Render(s, nullptr);
            Camera_EndUpdate(main);
            Camera_ShowRaster();
            int w = 0, h = 0;
            const std::vector<uint32_t>& frame = plat::test::LastFrame(&w, &h);
            *hash = plat::FrameHash(frame.data(), w, h, w * 4);
            return frame[static_cast<size_t>(240) * static_cast<size_t>(w) + 320] & 0xFFFFFF;
        };
        uint64_t tinted = 0, flashed = 0;
        const uint32_t rain = picture(&tinted);
        // (40, 60, 80) at alpha 128 over black.
        EXPECT_NEAR(static_cast<int>(rain >> 16 & 0xFF), 20, 1);
        EXPECT_NEAR(static_cast<int>(rain >> 8 & 0xFF), 30, 1);
        EXPECT_NEAR(static_cast<int>(rain & 0xFF), 40, 1);
        EXPECT_EQ(tinted, 0xc052073bc77e04c4ull) << std::hex << tinted; // recorded once
        s->types[3].flash = 0.5f;
        const uint32_t flash = picture(&flashed);
        EXPECT_GT(flash & 0xFF, rain & 0xFF) << "the flash adds white";
        EXPECT_NE(flashed, tinted);
        Weather_Free(s);
        Frame_Destroy(&camera);
    });
}

} // namespace
