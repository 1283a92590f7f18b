// Background images and their fallbacks, the background fade, the loading
// panel with its moving markers, and the Launch screen that leads into a race.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/graphics/sprite.h"
#include "game/frontend/loading.h"
#include "game/common/gamedata.h"
#include "platform/headless/testing.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using namespace fetest;

class Loading : public FrontEndTest {
protected:
    static void UseLoadConfig(const char* mainImage = "GFX\\FrontEnd\\LoadingScreen.bmp", int barWidth = 312)
    {
        Config("Configs\\FrontEnd\\Load.cfg", std::string("Images\n"
                                                          "    LoadingFrame = GFX\\FrontEnd\\LoadingFrame.png\n"
                                                          "    LoadingBar = GFX\\FrontEnd\\LoadingBar.png\n"
                                                          "    LoadingFramePos = 160,400\n"
                                                          "    LoadingFrameSize = 320,24\n"
                                                          "    LoadingBarPos = 164,404\n"
                                                          "    LoadingBarSize = ") +
                                                  std::to_string(barWidth) +
                                                  ",16\n"
                                                  "    LoadingScreenMain = " +
                                                  mainImage +
                                                  "\n"
                                                  "    LoadingScreen01 = GFX\\FrontEnd\\FileIcon.png\n"
                                                  "    LoadingScreen02 = GFX\\FrontEnd\\Missing.png\n"
                                                  "    LoadingScreen03 = GFX\\FrontEnd\\Panel.png\n"
                                                  "    LoadingScreen04 = gfx\\frontend\\PANEL.png\n");
    }
};

TEST_F(Loading, BackgroundImagesAndTheirFallbacks)
{
    UseSet("frontend");
    UseLoadConfig();
    InFrontEnd([] {
        // The boot showed image 0 (LoadingScreen.bmp, 128 x 96).
        EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 0);
        ASSERT_NE(Rt().background, nullptr);
        EXPECT_EQ(Rt().background->width, 128);
        FrontEnd_SetBackgroundImage(3, 0);
        EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 3);
        ASSERT_NE(Rt().background, nullptr);
        EXPECT_EQ(Rt().background->width, 64); // Panel.png, used by nothing else
        // Unforced, the image shown already (same index, or the same file in
        // another case) is not loaded again: the sprite keeps its alpha.
        Sprite_SetAlpha(Rt().background, 77.0f);
        FrontEnd_SetBackgroundImage(3, 0);
        EXPECT_EQ(Rt().background->colour >> 24, 77u);
        FrontEnd_SetBackgroundImage(4, 0);
        EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 3);
        EXPECT_EQ(Rt().background->colour >> 24, 77u);
        // Forced, it is.
        FrontEnd_SetBackgroundImage(3, 1);
        EXPECT_EQ(Rt().background->colour >> 24, 255u);
        // An image that does not load falls back to image 0.
        for (const int32_t index : {2, 5, FRONTEND_BACKGROUNDS, -1}) {
            FrontEnd_SetBackgroundImage(1, 0);
            ASSERT_EQ(FrontEnd_GetBackgroundIndex(), 1);
            FrontEnd_SetBackgroundImage(index, 0);
            EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 0) << index;
            ASSERT_NE(Rt().background, nullptr);
            EXPECT_EQ(Rt().background->width, 128) << index;
        }
    });
}

TEST_F(Loading, WithoutImageZeroTheBackgroundIsBlack)
{
    UseSet("frontend");
    UseLoadConfig("GFX\\FrontEnd\\Missing.bmp");
    InFrontEnd([] {
        FrontEnd_SetBackgroundImage(2, 1);
        EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 0);
        ASSERT_NE(Rt().background, nullptr);
        EXPECT_TRUE(Rt().background->flags & kSpriteFlagBlank);
        EXPECT_EQ(Rt().background->colour, 0xFF000000u);
    });
}

TEST_F(Loading, TheBackgroundFade)
{
    UseSet("frontend");
    InFrontEnd([] {
        // v = min(1, 4 max(0, t)); complete once 4t reaches 1 fading in, or
        // is 0 or less fading out.
        const struct {
            int32_t whiteFirst;
            float t;
            int32_t fadingIn;
            int32_t complete;
            int alpha;
        } cases[] = {
            {0, 0.25f, 1, 1, 255}, {0, 0.2f, 1, 0, 204}, {0, 0.5f, 1, 1, 255}, {1, 0.1f, 1, 0, 102},
            {0, 0.0f, 0, 1, 0},    {0, 0.1f, 0, 0, 102}, {0, -1.0f, 0, 1, 0},
        };
        for (const auto& c : cases) {
            Draws().clear();
            Camera_MainBeginEnd(1);
            EXPECT_EQ(FrontEnd_FadeBackground(c.whiteFirst, c.t, c.fadingIn), c.complete) << c.t;
            Camera_MainBeginEnd(0);
            ASSERT_EQ(Draws().size(), c.whiteFirst ? 2u : 1u) << c.t;
            if (c.whiteFirst) {
                EXPECT_EQ(Draws()[0].draw.sprite, Rt().fade);
                EXPECT_EQ(Draws()[0].draw.colour[3], 255);
            }
            const FrontEndDraw& image = Draws().back().draw;
            EXPECT_EQ(image.sprite, Rt().background) << c.t;
            EXPECT_EQ(image.colour[3], c.alpha) << c.t;
            EXPECT_EQ((std::vector<float>{image.x, image.y, image.w, image.h}), (std::vector<float>{0, 0, 640, 480}));
        }
    });
}

// The markers' left edges as the loading draw places them: 20 i + counter x
// 0.00066667 x (width - 16), brought back by (width - 16) while past
// width - 20, plus the bar's left.
float ExpectedMarker(int32_t i, int32_t counter, float left, float width)
{
    float x = 20.0f * static_cast<float>(i) + static_cast<float>(counter) * 0.00066667f * (width - 16.0f);
    while (x > width - 20.0f) x -= width - 16.0f;
    return x + left;
}

TEST_F(Loading, MarkerPositions)
{
    const struct {
        int32_t i, counter;
        float width;
    } cases[] = {{0, 0, 312},    {1, 0, 312},      {0, 33, 312}, {1, 33, 312},   {0, 1500, 312},
                 {1, 1470, 312}, {0, 100000, 312}, {1, 7, 21},   {0, 123456, 64}};
    for (const auto& c : cases) {
        float x = 0.0f;
        ASSERT_TRUE(FrontEnd_LoadingMarkerX(c.i, c.counter, 164.0f, c.width, &x));
        EXPECT_NEAR(x, ExpectedMarker(c.i, c.counter, 164.0f, c.width), 0.01f)
            << "marker " << c.i << ", counter " << c.counter << ", width " << c.width;
    }
    // A bar of 20 or less (Load.cfg missing gives 0) has no room to move
    // markers in: none is placed, and nothing loops.
    for (const float width : {20.0f, 16.0f, 0.0f, -5.0f, NAN}) {
        float x = -1.0f;
        EXPECT_FALSE(FrontEnd_LoadingMarkerX(0, 1000, 164.0f, width, &x)) << width;
        EXPECT_EQ(x, -1.0f);
    }
}

TEST_F(Loading, TheLoadingPanelIsDrawnAndShownOnProgress)
{
    UseSet("frontend");
    UseLoadConfig();
    InFrontEnd([] {
        const GameContext* c = Game_GetContext();
        FrontEnd_BeginLoadingScreen(2);
        EXPECT_EQ(Rt().loadingType, 2);
        EXPECT_EQ(FrontEnd_GetLoadingCounter(), 0);
        const uint32_t presented = plat::test::FramesPresented();
        FrontEnd_DrawLoadingProgress(1000.0f);
        EXPECT_EQ(FrontEnd_GetLoadingCounter(), 33); // at most 33.333 a report
        EXPECT_EQ(plat::test::FramesPresented(), presented + 1);
        ASSERT_EQ(Draws().size(), 4u);
        EXPECT_EQ(Draws()[0].draw.sprite, Rt().background);
        EXPECT_EQ(Draws()[0].draw.colour[3], 255);
        EXPECT_EQ(Draws()[1].draw.sprite, c->loadingFrame);
        EXPECT_EQ((std::vector<float>{Draws()[1].draw.x, Draws()[1].draw.y, Draws()[1].draw.w, Draws()[1].draw.h}),
                  (std::vector<float>{160, 400, 320, 24}));
        for (int32_t i = 0; i < 2; ++i) {
            const FrontEndDraw& marker = Draws()[2 + i].draw;
            EXPECT_EQ(marker.sprite, c->loadingBar);
            EXPECT_NEAR(marker.x, ExpectedMarker(i, 33, 164.0f, 312.0f), 0.01f);
            EXPECT_EQ((std::vector<float>{marker.y, marker.w, marker.h}), (std::vector<float>{404, 16, 16}));
        }
        FrontEnd_DrawLoadingProgress(10.0f);
        EXPECT_EQ(FrontEnd_GetLoadingCounter(), 43);
        // A load made while a frame is drawn counts but draws nothing.
        Draws().clear();
        Camera_MainBeginEnd(1);
        FrontEnd_DrawLoadingProgress(5.0f);
        Camera_MainBeginEnd(0);
        EXPECT_EQ(FrontEnd_GetLoadingCounter(), 48);
        EXPECT_TRUE(Draws().empty());
        FrontEnd_EndLoadingScreen();
    });
}

TEST_F(Loading, WithoutLoadConfigTheProgressDrawsNoMarkers)
{
    UseSet("frontend");
    std::filesystem::remove(std::filesystem::path("Data") / Cfb_CachePath("Configs\\FrontEnd\\Load.cfg"));
    InFrontEnd([] {
        FrontEnd_BeginLoadingScreen(0);
        FrontEnd_DrawLoadingProgress(1000.0f);
        EXPECT_EQ(FrontEnd_GetLoadingCounter(), 33);
        // Without Load.cfg no background, panel or marker sprite exists.
        EXPECT_EQ(Rt().background, nullptr);
        EXPECT_TRUE(Draws().empty());
        FrontEnd_EndLoadingScreen();
    });
}

TEST_F(Loading, TheLaunchScreenLeadsIntoARace)
{
    // Steps of 1/32 s: the background is chosen on the step that passes
    // 0.7 s (the 23rd, 0.71875 s) and the race starts on the one that
    // passes 1.7 s (the 55th, 1.71875 s).
    constexpr float kDt = 1.0f / 32.0f;
    const struct {
        int32_t players;
        int32_t character;
        int32_t image;
    } cases[] = {{1, 2, 3}, {2, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.players << " players");
        UseSet("frontend");
        UseLoadConfig();
        static int32_t players, character, image;
        players = c.players;
        character = c.character;
        image = c.image;
        InFrontEnd([] {
            Game_SetLocalPlayerCount(players);
            Rt().racerCharacter[0] = character;
            FrontEnd_SetScreen(FrontEnd_Launch, 0, 0);
            ASSERT_EQ(Step(kDt), Self());
            ASSERT_EQ(Rt().current, FrontEnd_Launch);
            for (int32_t n = 1; n <= 22; ++n) ASSERT_EQ(Step(kDt), Self()) << n;
            EXPECT_EQ(FrontEnd_GetBackgroundIndex(), 0);
            EXPECT_EQ(Rt().launchChosen, 0);
            Step(kDt);
            EXPECT_EQ(Rt().launchChosen, 1);
            EXPECT_EQ(FrontEnd_GetBackgroundIndex(), image);
            // The pre-render fades the chosen image in from 0.7 s.
            Step(kDt);
            Render();
            const std::vector<Drawn> faded = SpritesDrawn(Rt().background);
            ASSERT_EQ(faded.size(), 1u);
            EXPECT_EQ(faded[0].draw.colour[3],
                      static_cast<uint8_t>(std::min(1.0f, 4.0f * (24.0f * kDt - 0.7f)) * 255.0f));
            for (int32_t n = 25; n <= 54; ++n) ASSERT_EQ(Step(kDt), Self()) << n;
            EXPECT_EQ(Game_GetRequestedState(), GameFlow_FrontEnd);
            EXPECT_EQ(Step(kDt), nullptr);
            EXPECT_EQ(Rt().current, FrontEnd_None);
            EXPECT_EQ(Game_GetRequestedState(), GameFlow_Race);
            const std::string track = Game_GetTrackName();
            EXPECT_TRUE(track == "Track1" || track == "Track2" || track == "Track3") << track;
        });
        NextRun();
    }
}

TEST_F(Loading, TheDemoBuildWaitsOnItsOwnBackground)
{
    // The demo build: its own game data and front-end configuration, the
    // title already seen, "DEMO" for the star count; over background 11 the
    // front end first waits for select.
    UseSet("frontend");
    Config("Configs\\GameData_Demo.cfg", "GameData\n    MaxHumans\n        MaxHumans = 4\n");
    Config("Configs\\FrontEnd\\FrontEnd_Demo.cfg",
           "Settings\n    StarGraphic = GFX\\FrontEnd\\Star.png\n    StarPos = 500,20\n"
           "FrontEnd_Main\n    TitleText = LS_MAIN_TITLE\n");
    Config("Configs\\FrontEnd\\Load.cfg", "Images\n    LoadingScreenMain = GFX\\FrontEnd\\LoadingScreen.bmp\n"
                                          "    LoadingScreenDemo = GFX\\FrontEnd\\Panel.png\n");
    InFrontEnd([] {
        ASSERT_EQ(Game_IsDemo(), 1);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        Wait(5, 0.05f);
        Render();
        EXPECT_EQ(TextsDrawn("MAIN MENU").size(), 1u);
        EXPECT_EQ(TextsDrawn("DEMO").size(), 1u);
        EXPECT_EQ(SpritesDrawn(Rt().star).size(), 1u);
        // Again over the demo image: the prompt is shown, frame after
        // frame, until Return is pressed.
        FrontEnd_Shutdown(Self());
        FrontEnd_SetBackgroundImage(11, 1);
        ASSERT_EQ(FrontEnd_GetBackgroundIndex(), 11);
        const uint32_t start = plat::test::FramesPresented();
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript("@" + std::to_string(start + 4) + " key down K|Return\n", &error)) << error;
        Draws().clear();
        FrontEnd_Init(Self());
        EXPECT_GE(plat::test::FramesPresented(), start + 4);
        const std::vector<Drawn> prompt = TextsDrawn("PRESS ENTER TO CONTINUE");
        ASSERT_GE(prompt.size(), 4u);
        EXPECT_EQ((std::vector<float>{prompt[0].draw.x, prompt[0].draw.y, prompt[0].draw.w}),
                  (std::vector<float>{0, 433, 640}));
        EXPECT_FLOAT_EQ(prompt[0].draw.scale, 0.65f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
    });
}

} // namespace
