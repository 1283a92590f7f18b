// The front end's frame on the "frontend" data set and on screens written by
// the tests: the first screen, focus moves, links and the history, back,
// Escape through the quit screen, fading screen changes, the focus sound,
// code entry, and what each screen draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>

#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/memcard.h"
#include "game/frontend/screentable.h"
#include "game/common/gamedata.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using fetest::Drawn;
using namespace fetest;

class ScreenFlow : public FrontEndTest {};

// Two seconds of nothing: the first screen's items come to rest.
void Settle() { FrontEndTest::Wait(40, 0.05f); }

TEST_F(ScreenFlow, TheSetOpensOnTheTitleAndReturnReachesMain)
{
    UseSet("frontend");
    InFrontEnd([] {
        EXPECT_EQ(Rt().current, FrontEnd_Title);
        EXPECT_EQ(Rt().requested, FrontEnd_Title);
        EXPECT_EQ(Rt().titleSeen, 1);
        EXPECT_EQ(Rt().history[0], -1);
        // The kept sounds are loaded; the announcer's are not in the set.
        for (int32_t i = 1; i <= FRONTEND_SOUND_KEPT; ++i) EXPECT_NE(Rt().sounds[i], nullptr) << i;
        EXPECT_EQ(Rt().sounds[FrontEnd_Sound_Announcer_Title], nullptr);
        EXPECT_NE(Rt().fade, nullptr);
        // Return on the title (not "Horizontal") asks for Main without
        // keeping the title in the history, with the screen-change sound;
        // the change comes with the next frame.
        ASSERT_EQ(Step(0.05f, {kReturn}), Self());
        EXPECT_EQ(Rt().requested, FrontEnd_Main);
        EXPECT_EQ(Rt().current, FrontEnd_Title);
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Rt().history[0], -1);
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_ScreenChange});
        EXPECT_EQ(Screen(FrontEnd_Main).focus, 0);
        EXPECT_EQ(Screen(FrontEnd_Main).returnValue, -1);
    });
}

TEST_F(ScreenFlow, FocusMovesBetweenItemsWithoutWrapping)
{
    UseSet("frontend");
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        const struct {
            uint16_t key;
            int32_t focus;
            bool sound;
        } moves[] = {{kUp, 0, false},   {kDown, 1, true}, {kDown, 2, true},  {kDown, 3, true},
                     {kDown, 3, false}, {kUp, 2, true},   {kLeft, 2, false}, {kRight, 2, false}};
        for (const auto& m : moves) {
            Sounds().clear();
            Step(0.05f, {m.key});
            EXPECT_EQ(Screen(FrontEnd_Main).focus, m.focus) << "key " << m.key;
            EXPECT_EQ(Sounds(), m.sound ? std::vector<int32_t>{FrontEnd_Sound_MoveFocus} : std::vector<int32_t>{})
                << "key " << m.key;
        }
        // The newly focused item plays its focus sound (here the move sound
        // again) once, half a second after the move: the move's frame counts.
        Step(0.05f, {kDown});
        ASSERT_EQ(Screen(FrontEnd_Main).focus, 3);
        Sounds().clear();
        Wait(8, 0.05f);
        EXPECT_TRUE(Sounds().empty());
        Wait(1, 0.05f);
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_MoveFocus});
        Wait(40, 0.05f);
        EXPECT_EQ(Sounds().size(), 1u);
    });
}

TEST_F(ScreenFlow, LinksPushTheHistoryAndBackPopsIt)
{
    UseSet("frontend");
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        // OPTIONS links to the (empty) Options screen: Main is kept.
        Step(0.05f, {kDown});
        Sounds().clear();
        Step(0.05f, {kReturn});
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Options);
        EXPECT_EQ(Rt().history[0], FrontEnd_Main);
        EXPECT_EQ(Rt().history[1], -1);
        EXPECT_EQ(Screen(FrontEnd_Main).returnValue, -1); // the item has no ReturnValue
        // The item's own sound, then the screen change's.
        EXPECT_EQ(Sounds(), (std::vector<int32_t>{FrontEnd_Sound_ScreenChange, FrontEnd_Sound_ScreenChange}));
        // A screen without items still runs: select does nothing there.
        Sounds().clear();
        Step(0.05f, {kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_Options);
        EXPECT_TRUE(Sounds().empty());
        // Back (Backspace, or Escape on a keyboard pad) returns to Main.
        Step(0.05f, {kBackspace});
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Rt().history[0], -1);
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_ScreenChange});
        // Back on Main, the title and the quit screen does nothing.
        for (const int32_t id : {FrontEnd_Main, FrontEnd_Title, FrontEnd_QuitGame}) {
            FrontEnd_SetScreen(id, 0, 0);
            Step(0.05f);
            ASSERT_EQ(Rt().current, id);
            Rt().history[0] = FrontEnd_Options;
            Rt().history[1] = -1;
            Sounds().clear();
            Step(0.05f, {kBackspace});
            EXPECT_EQ(Rt().current, id) << FrontEnd_GetScreenName(id);
            EXPECT_EQ(Rt().history[0], FrontEnd_Options) << FrontEnd_GetScreenName(id);
            EXPECT_TRUE(Sounds().empty()) << FrontEnd_GetScreenName(id);
        }
    });
}

TEST_F(ScreenFlow, TheHistoryHoldsSixteenScreens)
{
    UseSet("frontend");
    InFrontEnd([] {
        Rt().history[0] = -1;
        const int32_t requested = Rt().requested;
        FrontEnd_GoBack(); // empty: nothing changes
        EXPECT_EQ(Rt().requested, requested);
        for (int32_t i = 0; i < FRONTEND_HISTORY; ++i) {
            Rt().current = i % 2 ? FrontEnd_Options : FrontEnd_Main;
            EXPECT_EQ(FrontEnd_SetScreen(FrontEnd_Credits, 1, 0), i);
        }
        int32_t before[FRONTEND_HISTORY + 1];
        std::memcpy(before, Rt().history, sizeof before);
        EXPECT_EQ(FrontEnd_SetScreen(FrontEnd_Credits, 1, 0), FRONTEND_HISTORY);
        EXPECT_EQ(std::memcmp(before, Rt().history, sizeof before), 0);
        EXPECT_EQ(FrontEnd_SetScreen(FrontEnd_Credits, 0, 0), 0);
        // Popping walks back in order.
        FrontEnd_GoBack();
        EXPECT_EQ(Rt().requested, FrontEnd_Options);
        EXPECT_EQ(Rt().history[FRONTEND_HISTORY - 1], -1);
        FrontEnd_GoBack();
        EXPECT_EQ(Rt().requested, FrontEnd_Main);
    });
}

TEST_F(ScreenFlow, EscapeLeavesThroughTheQuitScreen)
{
    UseSet("frontend");
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        Sounds().clear();
        EXPECT_EQ(Step(0.05f, {kEscape}), Self());
        EXPECT_EQ(Rt().current, FrontEnd_QuitGame);
        EXPECT_EQ(Rt().history[0], FrontEnd_Main);
        EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_ScreenChange});
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_FrontEnd);
        // Escape there ends the game: the front end pops.
        EXPECT_EQ(Step(0.05f, {kEscape}), nullptr);
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
    });
}

TEST_F(ScreenFlow, WithoutAQuitScreenEscapeOnMainEndsAtOnce)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Main\n    TitleText = LS_MAIN_TITLE\n");
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Step(0.05f, {kEscape}), nullptr);
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
    });
}

// Main has FadeEntry only when `mainFades`, Options only when `optionsFades`;
// Main's item links to Options.
std::string FadeScreens(bool mainFades, bool optionsFades)
{
    return std::string("FrontEnd_Main\n") + (mainFades ? "    FadeEntry = TRUE\n" : "") +
           "    Item0\n        Link = FrontEnd_Options\n"
           "FrontEnd_Options\n" +
           (optionsFades ? "    FadeEntry = TRUE\n" : "") + "    Item0\n        Text = LS_MAIN_PLAY\n";
}

TEST_F(ScreenFlow, AFadingChangeTakesAQuarterSecondOutAndAsLongIn)
{
    // A fade rises and falls 4 units a second between 0 and 1.25: 0.3125 s
    // each way, whole frames rounded up. Frame times above 0.05 s count as
    // 0.05 s. The select asks for the change; the old screen then fades out
    // over `frames` updates and gives way on the next; the new one fades in
    // over as many.
    const struct {
        bool mainFades, optionsFades;
        float dt;
        int32_t frames;
    } cases[] = {
        {false, true, 1.0f / 60.0f, 19}, // ceil(1.25 / (4 / 60)) = ceil(18.75)
        {true, false, 1.0f / 60.0f, 19},
        {false, true, 0.1f, 7},          // dt 0.05: ceil(1.25 / 0.2) = ceil(6.25)
        {false, false, 1.0f / 60.0f, 0}, // no fade: the change is immediate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "main fades " << c.mainFades << ", options fade " << c.optionsFades
                                        << ", dt " << c.dt);
        UseSet("frontend");
        Config("Configs\\FrontEnd\\FrontEnd.cfg", FadeScreens(c.mainFades, c.optionsFades));
        static int32_t updatesToChange, updatesIn;
        static float dt;
        dt = c.dt;
        InFrontEnd([] {
            // Main becomes current at once, as a first screen does.
            Rt().current = FrontEnd_Main;
            FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
            Step(dt);
            Step(dt, {kReturn});
            updatesToChange = 0;
            while (Rt().current == FrontEnd_Main && updatesToChange < 100) {
                ++updatesToChange;
                // Input is ignored while the old screen fades out.
                Step(dt, {kReturn});
            }
            EXPECT_EQ(Rt().history[1], -1);
            updatesIn = 0;
            while (Screen(FrontEnd_Options).fade > 0.0f && updatesIn < 100) {
                ++updatesIn;
                Step(dt);
            }
        });
        NextRun();
        EXPECT_EQ(updatesToChange, c.frames + 1);
        EXPECT_EQ(updatesIn, c.frames);
    }
}

TEST_F(ScreenFlow, CodesTypedOnTheCreditsScreen)
{
    // Letters: U up, D down, L left, R right, A select, B action 5 (right
    // shift on the keyboard's pad). Codes are matched on the last twelve
    // letters; a letter more than a second after the last clears them.
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", "FrontEnd_Credits\n    TitleText = LS_TITLE\n");
    InFrontEnd([] {
        const auto type = [](const char* letters, float pause) {
            for (const char* p = letters; *p != '\0'; ++p) {
                const uint16_t key = *p == 'U'   ? kUp
                                     : *p == 'D' ? kDown
                                     : *p == 'L' ? kLeft
                                     : *p == 'R' ? kRight
                                     : *p == 'A' ? kReturn
                                                 : kRightShift;
                Step(0.05f, {key});
                Wait(static_cast<int32_t>(pause / 0.05f), 0.05f);
            }
        };
        FrontEnd_SetScreen(FrontEnd_Credits, 0, 0);
        Step(0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Credits);
        // Slowly: 1.1 s between letters never matches.
        type("LDRULDRUBBAA", 1.1f);
        EXPECT_EQ(Game_GetCheatFlag(), 0);
        Sounds().clear();
        type("ULDRULDRUBBAA", 0.2f); // a stray letter first
        EXPECT_EQ(Game_GetCheatFlag(), 1);
        EXPECT_EQ(Sounds().back(), FrontEnd_Sound_Cheat);
        // The buffer clears on the next frame, so a further letter starts afresh.
        Step(0.05f);
        EXPECT_STREQ(Rt().code, "            ");
        // The counter code replaces the star count until the screen changes.
        type("RRLLBABAUDUD", 0.0f);
        ASSERT_NE(Rt().altStarText, nullptr);
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Rt().altStarText, nullptr);
        // Elsewhere nothing is typed.
        type("DULRBADULRAB", 0.0f);
        EXPECT_EQ(Game_GetCupsUnlocked(2), 0);
        FrontEnd_SetScreen(FrontEnd_Credits, 0, 0);
        Step(0.05f);
        type("DULRBADULRAB", 0.0f);
        EXPECT_EQ(Game_GetStarCount(), GAME_MAX_STARS);
        EXPECT_EQ(Game_GetCupsUnlocked(2), Game_GetCupCount());
    });
}

TEST_F(ScreenFlow, SaveScreenLinksAndTheMusic)
{
    // With the save screens on, the boot asked for their boot mode; while a
    // mode waits the music does not start. An item linking to a save mode
    // asks for it.
    UseSet("frontend_memcard");
    Config("Configs\\FrontEnd\\FrontEnd.cfg",
           "FrontEnd_Main\n    Item0\n        Link = MemCardUIMode_Save\n        Sound = FrontEnd_Sound_Generic\n");
    InFrontEnd([] {
        EXPECT_EQ(MemCard_GetRequestedMode(), MemCardMode_Boot);
        EXPECT_EQ(Rt().musicPending, 1);
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Rt().musicPending, 1);
        Sounds().clear();
        Step(0.05f, {kReturn});
        EXPECT_EQ(MemCard_GetRequestedMode(), MemCardMode_Save);
        EXPECT_EQ(Rt().requested, FrontEnd_Main);
        EXPECT_EQ(Sounds(), (std::vector<int32_t>{FrontEnd_Sound_Generic, FrontEnd_Sound_ScreenChange}));
        // Without a waiting mode the music starts on the next frame.
        MemCard_RequestMode(MemCardMode_None);
        Step(0.05f);
        EXPECT_EQ(Rt().musicPending, 0);
    });
}

TEST_F(ScreenFlow, MainDrawsItsItemsCentredOnTheirPositions)
{
    UseSet("frontend");
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Settle();
        Render();
        // Four items, TextCentre: x + w/2 = 320; each drawn half a line
        // below its position; the focused one scaled towards ScaleHi 1.2.
        const struct {
            const char* text;
            float y;
            float scale;
        } items[] = {
            {"PLAY", 200.0f, 1.2f}, {"OPTIONS", 240.0f, 1.0f}, {"INFORMATION", 280.0f, 1.0f}, {"QUIT", 320.0f, 1.0f}};
        for (const auto& item : items) {
            const std::vector<Drawn> drawn = TextsDrawn(item.text);
            ASSERT_EQ(drawn.size(), 1u) << item.text;
            const FrontEndDraw& d = drawn[0].draw;
            EXPECT_NEAR(d.x + d.w * 0.5f, 320.0f, 0.01f) << item.text;
            EXPECT_NEAR(d.y - d.h * 0.5f, item.y, 0.01f) << item.text;
            EXPECT_NEAR(d.scale, item.scale, 0.002f) << item.text;
            EXPECT_EQ(d.colour[3], 255) << item.text;
        }
        // The title, upper-cased and centred, at its y.
        const std::vector<Drawn> title = TextsDrawn("MAIN MENU");
        ASSERT_EQ(title.size(), 1u);
        EXPECT_NEAR(title[0].draw.x + title[0].draw.w * 0.5f, 320.0f, 0.01f);
        EXPECT_EQ(title[0].draw.y, 120.0f);
        EXPECT_NEAR(title[0].draw.scale, 1.25f, 1e-6f);
        // The info bar and the star with its count ("0"), the count centred
        // on StarCountPos x and half a line below its y.
        const std::vector<Drawn> bar = SpritesDrawn(Rt().infoBar);
        ASSERT_EQ(bar.size(), 1u);
        EXPECT_EQ((std::vector<float>{bar[0].draw.x, bar[0].draw.y, bar[0].draw.w, bar[0].draw.h}),
                  (std::vector<float>{0, 400, 640, 48}));
        const std::vector<Drawn> star = SpritesDrawn(Rt().star);
        ASSERT_EQ(star.size(), 1u);
        EXPECT_EQ((std::vector<float>{star[0].draw.x, star[0].draw.y, star[0].draw.w, star[0].draw.h}),
                  (std::vector<float>{560, 40, 40, 40}));
        const std::vector<Drawn> count = TextsDrawn("0");
        ASSERT_EQ(count.size(), 1u);
        EXPECT_NEAR(count[0].draw.x + count[0].draw.w * 0.5f, 590.0f, 0.01f);
        EXPECT_NEAR(count[0].draw.y - count[0].draw.h * 0.5f, 40.0f, 0.01f);
        // No fade is drawn on a screen at rest.
        EXPECT_TRUE(SpritesDrawn(Rt().fade).empty());
    });
}

TEST_F(ScreenFlow, TheTitleShowsNeitherStarsNorInfoBarOnLaunch)
{
    UseSet("frontend");
    InFrontEnd([] {
        Settle();
        Render();
        EXPECT_EQ(TextsDrawn("VOST KART RACING").size(), 1u);
        EXPECT_EQ(TextsDrawn("PRESS ENTER").size(), 1u);
        EXPECT_EQ(SpritesDrawn(Rt().infoBar).size(), 1u);
        EXPECT_TRUE(SpritesDrawn(Rt().star).empty());
        FrontEnd_SetScreen(FrontEnd_Launch, 0, 0);
        Step(0.05f);
        Render();
        EXPECT_TRUE(SpritesDrawn(Rt().infoBar).empty());
        EXPECT_TRUE(SpritesDrawn(Rt().star).empty());
    });
}

TEST_F(ScreenFlow, ItemsFadeInWithTheScreenAndTheFadeSpriteCoversChanges)
{
    UseSet("frontend");
    InFrontEnd([] {
        // Texts take alpha min(1, 2 x time on screen).
        for (int32_t n = 0; n < 12; ++n) {
            Render();
            const float time = Screen(FrontEnd_Title).time;
            const std::vector<Drawn> text = TextsDrawn("PRESS ENTER");
            ASSERT_EQ(text.size(), 1u) << n;
            EXPECT_EQ(text[0].draw.colour[3], static_cast<uint8_t>(std::min(1.0f, 2.0f * time) * 255.0f)) << time;
            Step(0.05f);
        }
        // While the screen fades the white fade sprite covers it at min(fade, 1).
        for (const float fade : {0.5f, 1.25f}) {
            Screen(FrontEnd_Title).fade = fade;
            Render();
            const std::vector<Drawn> drawn = SpritesDrawn(Rt().fade);
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn[0].draw.colour[3], static_cast<uint8_t>(std::min(fade, 1.0f) * 255.0f));
            EXPECT_EQ((std::vector<uint8_t>{drawn[0].draw.colour[0], drawn[0].draw.colour[1], drawn[0].draw.colour[2]}),
                      (std::vector<uint8_t>{255, 255, 255}));
            EXPECT_EQ((std::vector<float>{drawn[0].draw.x, drawn[0].draw.y, drawn[0].draw.w, drawn[0].draw.h}),
                      (std::vector<float>{0, 0, 640, 480}));
        }
    });
}

TEST_F(ScreenFlow, LockedTextItemsAreDimmedWithThePadlockAfterThem)
{
    // The whole game's engine classes are text items: those not open yet
    // are drawn at 45 % of the others' alpha with the padlock after them.
    for (const int32_t unlocked : {1, 3}) {
        SCOPED_TRACE(unlocked);
        UseSet("game");
        static int32_t classes;
        classes = unlocked;
        InFrontEnd([] {
            Game_SetEngineClassesUnlocked(classes);
            FrontEnd_SetScreen(FrontEnd_Engine, 0, 0);
            Step(0.05f);
            ASSERT_EQ(Rt().current, FrontEnd_Engine);
            Wait(20, 0.05f); // fully faded in
            ASSERT_NE(Rt().lock, nullptr);
            Render();
            const std::vector<Drawn> locks = SpritesDrawn(Rt().lock);
            ASSERT_EQ(locks.size(), static_cast<size_t>(3 - classes));
            const char* const names[] = {"50CC", "100CC", "150CC"};
            uint8_t open = 0;
            for (int32_t i = 0; i < 3; ++i) {
                const std::vector<Drawn> text = TextsDrawn(names[i]);
                ASSERT_EQ(text.size(), 1u) << names[i];
                const FrontEndItem& item = Screen(FrontEnd_Engine).items[i];
                const uint8_t expected = static_cast<uint8_t>(item.fade * (i < classes ? 1.0f : 0.45f) * 255.0f);
                EXPECT_NEAR(text[0].draw.colour[3], expected, 1) << names[i];
                if (i == 0) open = text[0].draw.colour[3];
                if (i < classes) continue;
                // Its padlock stands after its text, on its line.
                const Drawn& lock = locks[i - classes];
                EXPECT_GT(lock.draw.x, text[0].draw.x + text[0].draw.w) << names[i];
                EXPECT_LT(lock.draw.x, text[0].draw.x + text[0].draw.w + 40.0f) << names[i];
                EXPECT_NEAR(lock.draw.y + lock.draw.h * 0.5f, text[0].draw.y + text[0].draw.h * 0.5f, 1.0f) << names[i];
            }
            EXPECT_GT(open, 0);
        });
        NextRun();
    }
}

} // namespace
