// FrontEnd.cfg as the front end reads it: settings, screen keys matched by
// their leading characters, screen animations, items with their styles,
// links, sounds, return values, secondary images and user strings; a
// missing file; the vehicle lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/shell/text.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/memcard.h"
#include "engine/graphics/font.h"
#include "game/common/gamedata.h"
#include "platform/headless/testing.h"
#include "tools/metfont/met_writer.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using namespace fetest;

class FrontEndConfig : public FrontEndTest {};

const char* const kScreens = R"(Settings
    InfoBar = GFX\FrontEnd\InfoBar.png
    StarGraphic = GFX\FrontEnd\Star.png
    StarPos = 10,20
    StarCountJustify = 2
    StarCountScale = 0.5
    LockGraphic = GFX\FrontEnd\FileIcon.png
    AutoLaunchLevel = TRUE
    AllowDemoMode = TRUE
    Attract_Timeout_PC = 30
    Attract_GameTime_PC = 0
FrontEnd_PlayerSelect
    LockOffsetX = 7
    LockOffsetY = -3
FrontEnd_Credits
    TitleUseXPosition = TRUE
    IndexSomething = TRUE
    TitleScaleBig = 2.0
    NoScenery = TRUE
    STATIC = TRUE
    TextColour = 10:20:30
    InfoText = LS_MAIN_PLAY
    TitleText = LS_TITLE
    TitlePos = 100,50
    Unknown = 5
FrontEnd_Options
    StaticText = TRUE
    horizontal = TRUE
    OverrideAll = TRUE
    FadeEnt = TRUE
    noscene = TRUE
    TextColour = 1:2
    Scene = Scenes\Options.lws
    ScreenAnim0 = Anims\Zero
    ScreenAnim2 = Anims\Two
FrontEnd_Engine
    ScreenAnim0_PC = Anims\Zero
    ScreenAnim1 = Anims\One
    ScreenAnim1Pos = 1,2,3
FrontEnd_Main
    Item0
        Style = BobHi|Scale|NotAStyle
        Pos = 320,200
        Text = LS_MAIN_PLAY
        Link = frontend_options
        Sound = FrontEnd_Sound_NoSuchSound
        SoundHi = frontend_sound_back
        BobHi = 1.5,2.5
        ScaleLo = 0.9
        ScaleHi = 1.3
    Item1
        Style = Disabled|Ignore
        ReturnValue = 0
        Link = MemCardUIMode_Save
        Image = GFX\FrontEnd\Star.png
        ImagePos = 100,110
        ImageSize = 64,32
        SecondaryPos2 = 5,6
        SecondarySize2 = 7,8
        SecondaryImage2 = GFX\FrontEnd\Panel.png
        UserData3 = hello
        UserData9 = last
    Item2
        ReturnValue = 12
        Link = NoSuchScreen
        FadeLo = 0.25
        FadeHi = 0.75
        DullLo = 0.5
        DullHi = 1.0
        Style = Fade|Dull|DullIcon
)";

TEST_F(FrontEndConfig, SettingsAndScreenKeys)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        const FrontEndRuntime& rt = Rt();
        EXPECT_NE(rt.infoBar, nullptr);
        EXPECT_EQ(rt.infoBar->mode, 1);
        EXPECT_NE(rt.star, nullptr);
        EXPECT_NE(rt.lock, nullptr);
        EXPECT_EQ(rt.unknown, nullptr);
        EXPECT_EQ((std::vector<float>{rt.starPos[0], rt.starPos[1]}), (std::vector<float>{10, 20}));
        EXPECT_EQ(rt.starCountPosGiven, 0);
        EXPECT_EQ(rt.starCountJustify, 2);
        EXPECT_EQ(rt.starCountScale, 0.5f);
        EXPECT_EQ(rt.autoLaunchLevel, 1);
        // A demonstration needs both times above 0; none is run either way.
        EXPECT_EQ(rt.allowDemoMode, 1);
        EXPECT_EQ(rt.attractTimeout, 30.0f);
        EXPECT_EQ(rt.demoFlag, 0);
        EXPECT_EQ(rt.lockOffsetX, 7);
        EXPECT_EQ(rt.lockOffsetY, -3);
        EXPECT_STREQ(rt.graphicsFolder, "GFX");

        // Keys compared over their leading characters, first match wins.
        const FrontEndScreen& credits = Screen(FrontEnd_Credits);
        EXPECT_EQ(credits.id, FrontEnd_Credits);
        EXPECT_EQ(credits.titleUseXPos, 1);         // "TitleUse" of TitleUseXPos
        EXPECT_EQ(credits.textFile.followFocus, 1); // "Index" of IndexedText
        EXPECT_EQ(credits.titleScale, 2.0f);        // "TitleSca" of TitleScale
        EXPECT_EQ(credits.noScene, 0);              // NoScene is shorter than 8: it must match whole
        EXPECT_EQ(credits.isStatic, 1);             // "Static", any case
        EXPECT_EQ(credits.textFile.hold, 0);
        EXPECT_EQ((std::vector<float>{credits.textColour[0], credits.textColour[1], credits.textColour[2]}),
                  (std::vector<float>{10, 20, 30}));
        EXPECT_EQ(credits.infoText, Text_HashId("LS_MAIN_PLAY"));
        EXPECT_EQ(credits.titleText, Text_HashId("LS_TITLE"));
        EXPECT_EQ((std::vector<float>{credits.titleX, credits.titleY}), (std::vector<float>{100, 50}));

        const FrontEndScreen& options = Screen(FrontEnd_Options);
        EXPECT_EQ(options.textFile.hold, 1); // StaticText, not Static
        EXPECT_EQ(options.textFile.fixedAlpha, 1.0f);
        EXPECT_EQ(options.isStatic, 0);
        EXPECT_EQ(options.horizontal, 1);
        EXPECT_EQ(options.override, 1);
        EXPECT_EQ(options.fadeEntry, 0); // "FadeEnt" is one short of the 8 compared
        EXPECT_EQ(options.noScene, 1);
        EXPECT_EQ(options.textColour[0], 255.0f); // two parts: ignored
        EXPECT_STREQ(options.sceneName, "Scenes\\Options.lws");
        EXPECT_NE(options.sceneFrame, nullptr);
        EXPECT_EQ(options.sceneInstance, nullptr); // the set has no such scene

        // Animations: 0 and 2 without 1 give one; a "_PC" name counts.
        EXPECT_EQ(options.animCount, 1);
        EXPECT_EQ(Screen(FrontEnd_Engine).animCount, 2);
        // Animations the set does not have: no controller, frame destroyed.
        EXPECT_EQ(FrontEnd_GetScreenAnim(&Screen(FrontEnd_Engine), 1), nullptr);
        EXPECT_EQ(FrontEnd_GetScreenAnimFrame(&Screen(FrontEnd_Engine), 1), nullptr);
        EXPECT_EQ(FrontEnd_GetScreenAnim(&Screen(FrontEnd_Engine), 2), nullptr);

        // Defaults of a screen the file does not name.
        const FrontEndScreen& cups = Screen(FrontEnd_CupSelect);
        EXPECT_EQ(cups.id, FrontEnd_CupSelect);
        EXPECT_EQ(cups.titleScale, 1.25f);
        EXPECT_EQ(cups.itemCount, 0);
        EXPECT_EQ(cups.returnValue, -1);
    });
}

TEST_F(FrontEndConfig, Items)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        const FrontEndScreen& main = Screen(FrontEnd_Main);
        ASSERT_EQ(main.itemCount, 3);
        const FrontEndItem& play = main.items[0];
        EXPECT_EQ(play.style, (1u << FrontEnd_ItemStyle_BobHi) | (1u << FrontEnd_ItemStyle_Scale));
        EXPECT_EQ((std::vector<float>{play.x, play.y}), (std::vector<float>{320, 200}));
        EXPECT_EQ(play.text, Text_HashId("LS_MAIN_PLAY"));
        EXPECT_EQ(play.linkScreen, FrontEnd_Options);
        EXPECT_EQ(play.sound, 0);
        EXPECT_EQ(play.focusSound, FrontEnd_Sound_Back);
        EXPECT_EQ(play.returnValue, -1);
        EXPECT_EQ((std::vector<float>{play.bobHi[0], play.bobHi[1]}), (std::vector<float>{1.5f, 2.5f}));
        // Read as unfocused: the scale starts at ScaleLo; the phase is
        // random in 0.5 .. 1.0.
        EXPECT_EQ(play.scale, 0.9f);
        EXPECT_EQ(play.scaleIcon, 1.0f);
        EXPECT_GE(play.phase, 0.5f);
        EXPECT_LE(play.phase, 1.0f);

        const FrontEndItem& save = main.items[1];
        EXPECT_EQ(save.disabled, 1);
        EXPECT_EQ(save.returnValue, 0);
        EXPECT_EQ(save.linkScreen, -1);
        EXPECT_EQ(save.linkSaveMode, MemCardMode_Save);
        EXPECT_NE(save.image, nullptr);
        EXPECT_EQ(save.image->colour, 0xFFFFFFFFu);
        EXPECT_EQ((std::vector<float>{save.imageX, save.imageY, save.imageW, save.imageH}),
                  (std::vector<float>{100, 110, 64, 32}));
        EXPECT_EQ(
            (std::vector<float>{save.secondary[2].x, save.secondary[2].y, save.secondary[2].w, save.secondary[2].h}),
            (std::vector<float>{5, 6, 7, 8}));
        EXPECT_NE(save.secondary[2].sprite, nullptr);
        EXPECT_EQ(save.secondary[1].sprite, nullptr);
        EXPECT_STREQ(save.userData[3], "hello");
        EXPECT_STREQ(save.userData[9], "last");
        EXPECT_EQ(save.userData[0], nullptr);

        const FrontEndItem& other = main.items[2];
        EXPECT_EQ(other.returnValue, 12);
        EXPECT_EQ(other.linkScreen, -1);
        EXPECT_EQ(other.linkSaveMode, MemCardMode_None);
        EXPECT_EQ(other.fade, 0.25f);
        EXPECT_EQ(other.dull, 0.5f);
        EXPECT_EQ(other.dullIcon, 0.5f);
        EXPECT_EQ(other.scale, 1.0f);

        // The focus skips the ignored item.
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        Step(0.05f, {kDown});
        EXPECT_EQ(Screen(FrontEnd_Main).focus, 2);
        // Selecting the disabled item (reached by hand) plays the invalid sound only.
        Screen(FrontEnd_Main).focus = 1;
        Sounds().clear();
        Step(0.05f, {kReturn});
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_Invalid});
        EXPECT_EQ(Rt().requested, FrontEnd_Main);
        // Selecting an item that links nowhere plays its own sound (none) only.
        Screen(FrontEnd_Main).focus = 2;
        Sounds().clear();
        Step(0.05f, {kReturn});
        EXPECT_TRUE(Sounds().empty());
    });
}

TEST_F(FrontEndConfig, AFocusedItemAnimates)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        FrontEndItem& play = Screen(FrontEnd_Main).items[0];
        // Scale moves towards ScaleHi by 4 dt of the way each frame.
        play.scale = 0.9f;
        const float phase = play.phase;
        FrontEnd_AnimateFocusedItem(&play, 0.05f);
        EXPECT_FLOAT_EQ(play.scale, 0.9f + (1.3f - 0.9f) * 0.2f);
        // The bob target follows sin(2 phase) and sin(3 phase).
        EXPECT_FLOAT_EQ(play.bobTarget[0], std::sin(2.0f * phase) * 1.5f);
        EXPECT_FLOAT_EQ(play.bobTarget[1], std::sin(3.0f * phase) * 2.5f);
        // Unfocused, without BobLo, it does not bob.
        FrontEnd_AnimateItem(&play, 0.05f);
        EXPECT_EQ(play.bobTarget[0], 0.0f);
        EXPECT_EQ(play.bobTarget[1], 0.0f);
        // A reset sets the factors at once; the phase stays once set.
        FrontEnd_ResetItemAnimation(&play, 1);
        EXPECT_EQ(play.scale, 1.3f);
        EXPECT_EQ(play.phase, phase);
        play.phase = 0.0f;
        FrontEnd_ResetItemAnimation(&play, 0);
        EXPECT_EQ(play.scale, 0.9f);
        EXPECT_GE(play.phase, 0.5f);
    });
}

TEST_F(FrontEndConfig, WithoutTheFileEveryScreenIsEmpty)
{
    UseSet("frontend");
    std::filesystem::remove(std::filesystem::path("Data") / Cfb_CachePath("Configs\\FrontEnd\\FrontEnd.cfg"));
    InFrontEnd([] {
        EXPECT_EQ(Rt().current, FrontEnd_Title);
        for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id) {
            EXPECT_EQ(Screen(id).itemCount, 0);
            EXPECT_EQ(Screen(id).titleText, 0u);
        }
        EXPECT_EQ(Rt().infoBar, nullptr);
        // It still runs and draws.
        Step(0.05f, {kReturn});
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        Render();
    });
}

// What the configuration names but the set lacks is named once on stderr
// and never strands the player: a screen an item leads to without a section
// of its own (it opens empty, and Backspace leaves it; the launch screen
// needs none), a screen's scene and a screen animation that do not load.
TEST_F(FrontEndConfig, WhatTheSetLacksIsNamedOnceAndLeavesAWayBack)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", R"(FrontEnd_Main
    Item0
        Link = FrontEnd_Credits
    Item1
        Link = frontend_credits
FrontEnd_Options
    Scene = Scenes\Missing.lws
    ScreenAnim0 = Anims\Missing
    Item0
        Link = FrontEnd_Launch
)");
    testing::internal::CaptureStderr();
    InFrontEnd([] {
        Step(0.05f, {kReturn}); // the title
        Wait(2, 0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Main);
        Step(0.05f, {kReturn});
        Wait(2, 0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Credits);
        EXPECT_EQ(Screen(FrontEnd_Credits).itemCount, 0);
        Render();
        Step(0.05f, {kBackspace});
        Wait(2, 0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Screen(FrontEnd_Options).itemCount, 1) << "the screen keeps what loaded";
    });
    const std::string err = testing::internal::GetCapturedStderr();
    auto count = [&err](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("FrontEnd_Main leads to FrontEnd_Credits"), 1u) << err;
    EXPECT_EQ(count("FrontEnd_Launch,"), 0u) << err;
    EXPECT_EQ(count("Scenes\\Missing.lws did not load"), 1u) << err;
    EXPECT_EQ(count("Anims\\Missing did not load"), 1u) << err;
}

TEST_F(FrontEndConfig, VehicleListsStopAtThreeClasses)
{
    UseSet("frontend");
    Config("Configs\\GameData.cfg", "GameData\n    Unlocking\n        EngineCount = 5\n");
    Config("Configs\\Vehicles.cfg",
           "Class1\n    Vehicle0 = A\n    Vehicle1 = B\nClass2\n    Vehicle0 = C\n    Vehicle1 = D\n    Vehicle2 = E\n"
           "Class4\n    Vehicle0 = F\n");
    InFrontEnd([] {
        const GameContext* c = Game_GetContext();
        EXPECT_EQ(Game_GetEngineCount(), 3); // the game keeps to its three classes
        EXPECT_EQ(c->class1VehicleCount, 2);
        EXPECT_STREQ(c->vehicleNames[1][1], "D");
        EXPECT_STREQ(c->vehicleNames[1][2], ""); // at most class 1's count
        EXPECT_STREQ(c->vehicleNames[2][0], "");
    });
}

TEST_F(FrontEndConfig, TheGameDrawsWithTheFontsTheSetHolds)
{
    UseSet("frontend");
    // The fonts are written by a first run (the writer needs the renderer).
    InGame([] {
        MetFontSpec spec;
        spec.name = "PrimaryFont";
        spec.codes = MetFont_AsciiCodes();
        std::filesystem::create_directories("Data/Language/Fonts/Primary");
        ASSERT_EQ(MetFont_Write("Data/Language/Fonts/Primary", spec), "");
        spec.name = "SecondaryFont01";
        std::filesystem::create_directories("Data/Language/Fonts/SecondaryPC");
        ASSERT_EQ(MetFont_Write("Data/Language/Fonts/SecondaryPC", spec), "");
    });
    plat::test::Reset(plat::test::DefaultOptions());
    InFrontEnd([] {
        const GameContext* c = Game_GetContext();
        auto* primary = static_cast<Font*>(c->primaryFont);
        ASSERT_NE(primary, c->fallbackFont);
        EXPECT_EQ(primary->flags, kFontToolkit);
        // Without the animating font every secondary frame is SecondaryFont01.
        auto* secondary = static_cast<Font*>(c->secondaryFonts[0]);
        EXPECT_EQ(secondary->flags, kFontToolkit);
        EXPECT_EQ(c->secondaryFonts[1], secondary);
        EXPECT_EQ(c->secondaryFonts[2], secondary);
        EXPECT_EQ(c->secondaryFonts[3], secondary);
        // The title is drawn in it, centred by its own measure.
        Wait(20, 0.05f);
        Render();
        const std::vector<Drawn> title = TextsDrawn("VOST KART RACING");
        ASSERT_EQ(title.size(), 1u);
        Font_SetScale(primary, Screen(FrontEnd_Title).titleScale);
        EXPECT_FLOAT_EQ(title[0].draw.w, Font_MeasureText(primary, "VOST KART RACING"));
        EXPECT_NEAR(title[0].draw.x + title[0].draw.w * 0.5f, 320.0f, 0.01f);
    });
}

} // namespace
