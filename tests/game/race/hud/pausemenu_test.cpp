// The pause menu driven by scripted pads (two joysticks, the keyboard on the
// other slots): continue, restart and quit through "are you sure", the
// volumes in sixteenths kept to [0, 1] with the slider repeat, the replay
// question and the time-trial message; the main page's texts and the pad
// name where the layout puts them, from the draw log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/shell/input.h"
#include "engine/shell/text.h"
#include "engine/interface/vi.h"
#include "game/frontend/padtest.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/pausemenu.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/common/setups.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/game/race/race_data.h"
#include "tools/cfbc/cfb_writer.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"

namespace {

// Pad codes of layout 0.
constexpr uint16_t kUp = 2, kDown = 3, kLeft = 0, kRight = 1, kSelect = 18, kPause = 24;

void Rest()
{
    for (int32_t p = 0; p < 4; ++p) {
        InputDevice* d = Controller_GetPad(p);
        std::memset(d->current, 0, sizeof d->current);
        std::memset(d->previous, 0, sizeof d->previous);
    }
}

// One frame of `dt` with `code` pressed on pad `pad` (held when `held`:
// down the frame before too); returns the menu's action.
int32_t Frame(int32_t pad, int32_t code, float dt = 0.02f, bool held = false)
{
    Rest();
    if (code >= 0) {
        Controller_GetPad(pad)->current[code] = 1.0f;
        if (held) Controller_GetPad(pad)->previous[code] = 1.0f;
    }
    Game_SetFrameTime(dt);
    return PauseMenu_Update();
}

class PauseMenuTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ResetPadFilters();
        ASSERT_TRUE(plat::input::PlugPad(0, "First Pad", false));
        ASSERT_TRUE(plat::input::PlugPad(1, "Second Pad", false));
        UseSet(nullptr);
    }
    void TearDown() override
    {
        DrawLog_Stop();
        GameRun::TearDown();
    }
    static void Start()
    {
        Game_LoadGameData();
        Controller_InitPads();
        FrontEnd_ResetPadFilters();
        Rest();
        PauseMenu_Init();
    }
};

TEST_F(PauseMenuTest, ScriptedPadsContinueRestartAndQuit)
{
    InGame([] {
        Start();
        struct Step {
            int32_t pad, code;
            bool held;
            int32_t page, item, action;
        };
        const struct {
            const char* what;
            Step steps[10];
            int32_t count;
        } scripts[] = {
            {"pause opens, select continues",
             {{1, kPause, false, 1, 1, 0}, {1, -1, false, 1, 1, 0}, {1, kSelect, false, 0, 1, 0}},
             3},
            {"pause opens, pause again continues",
             {{0, kPause, false, 1, 1, 0}, {0, -1, false, 1, 1, 0}, {0, kPause, false, 0, 1, 0}},
             3},
            {"restart: are you sure, yes",
             {{0, kPause, false, 1, 1, 0},
              {0, kDown, false, 1, 2, 0},
              {0, kSelect, false, 2, 2, 0},
              {0, kUp, true, 2, 2, 0},
              {0, kSelect, false, 0, 2, 2}},
             5},
            {"quit: no goes back, yes quits",
             {{0, kPause, false, 1, 1, 0},
              {0, kDown, false, 1, 2, 0},
              {0, kDown, false, 1, 3, 0},
              {0, kDown, false, 1, 4, 0},
              {0, kDown, false, 1, 5, 0},
              {0, kSelect, false, 2, 5, 0},
              {0, kSelect, false, 1, 5, 0},
              {0, kSelect, false, 2, 5, 0},
              {0, kUp, true, 2, 5, 0},
              {0, kSelect, false, 0, 5, PauseMenuAction_Quit}},
             10},
            {"up stops at the first item, down at the last",
             {{0, kPause, false, 1, 1, 0},
              {0, kUp, false, 1, 1, 0},
              {0, kDown, false, 1, 2, 0},
              {0, kDown, false, 1, 3, 0},
              {0, kDown, false, 1, 4, 0},
              {0, kDown, false, 1, 5, 0},
              {0, kDown, false, 1, 5, 0}},
             7},
            {"the other pad is not heard once the menu is open",
             {{0, kPause, false, 1, 1, 0}, {1, kDown, false, 1, 1, 0}, {1, kSelect, false, 1, 1, 0}},
             3},
        };
        for (const auto& s : scripts) {
            PauseMenu_SetPage(PauseMenuPage_Closed);
            for (int32_t i = 0; i < s.count; ++i) {
                const Step& st = s.steps[i];
                const int32_t action = Frame(st.pad, st.code, 0.02f, st.held);
                EXPECT_EQ(PauseMenu_Get()->page, st.page) << s.what << ", step " << i;
                EXPECT_EQ(PauseMenu_Get()->item, st.item) << s.what << ", step " << i;
                EXPECT_EQ(action, st.action) << s.what << ", step " << i;
            }
        }
        PauseMenu_Shutdown();
        EXPECT_EQ(PauseMenu_IsPaused(), 0);
    });
}

TEST_F(PauseMenuTest, VolumesMoveInSixteenthsAndStayWithinZeroAndOne)
{
    InGame([] {
        Start();
        PauseMenu_SetVolumes(0.9f, 0.05f);
        Frame(0, kPause);
        Frame(0, kDown);
        Frame(0, kDown); // item 3: music
        ASSERT_EQ(PauseMenu_Get()->item, PauseMenuItem_Music);
        // Right held for a second at 0.05 s a frame: a step every 0.1 s,
        // from 0.9 (rounded down to 15/16 at the first step) up to 1.0.
        float last = PauseMenu_GetMusicVolume();
        int32_t changes = 0;
        for (int32_t f = 0; f < 20; ++f) {
            Frame(0, kRight, 0.05f, true);
            const float v = PauseMenu_GetMusicVolume();
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            EXPECT_FLOAT_EQ(v * 16.0f, std::floor(v * 16.0f + 1e-4f)) << v << " is not a sixteenth";
            if (v != last) ++changes;
            last = v;
        }
        EXPECT_FLOAT_EQ(PauseMenu_GetMusicVolume(), 1.0f);
        EXPECT_EQ(changes, 2); // 15/16, then 16/16
        // Left held: 20 steps down (0.1 s each) would pass 0; it stops there.
        for (int32_t f = 0; f < 60; ++f) Frame(0, kLeft, 0.05f, true);
        EXPECT_FLOAT_EQ(PauseMenu_GetMusicVolume(), 0.0f);
        EXPECT_FLOAT_EQ(PauseMenu_GetEffectsVolume(), 0.05f) << "only the focused slider moves";

        Frame(0, kDown); // item 4: effects
        Frame(0, kLeft, 0.05f, true);
        EXPECT_FLOAT_EQ(PauseMenu_GetEffectsVolume(), 0.0f);
        // The repeat: a press right after a step waits for the 0.1 s timer.
        Frame(0, kRight, 0.01f, true);
        EXPECT_FLOAT_EQ(PauseMenu_GetEffectsVolume(), 0.0f);
        Frame(0, kRight, 0.1f, true);
        EXPECT_FLOAT_EQ(PauseMenu_GetEffectsVolume(), 1.0f / 16.0f);
        PauseMenu_Shutdown();
    });
}

TEST_F(PauseMenuTest, TheReplayQuestionAndTheTimeTrialMessageAnswerOnSelect)
{
    InGame([] {
        Start();
        const struct {
            int32_t page;
            int32_t choose; // code held before select, -1 none
            int32_t action;
        } cases[] = {
            {PauseMenuPage_Replay, -1, PauseMenuAction_EndResults},
            {PauseMenuPage_Replay, kUp, PauseMenuAction_Restart},
            {PauseMenuPage_Replay, kDown, PauseMenuAction_EndResults},
            {PauseMenuPage_TooLong, -1, PauseMenuAction_Restart},
        };
        for (const auto& c : cases) {
            PauseMenu_SetPage(c.page);
            EXPECT_EQ(PauseMenu_IsPaused(), 1);
            if (c.choose >= 0) {
                EXPECT_EQ(Frame(1, c.choose, 0.02f, true), 0);
            }
            EXPECT_EQ(Frame(1, -1), 0) << "nothing happens without select";
            EXPECT_EQ(Frame(1, kSelect), c.action) << c.page << " " << c.choose;
            EXPECT_EQ(PauseMenu_IsPaused(), 0);
        }
        PauseMenu_Shutdown();
    });
}

TEST_F(PauseMenuTest, TheMainPageDrawsItsTextsAtTheirPlaces)
{
    InGame([] {
        std::filesystem::create_directories("Data/Text");
        std::ofstream("Data/Text/pause.txt")
            << "LS_KART_INGAME_PAUSE_GAME_PAUSED=Paused\nLS_KART_INGAME_PAUSE_CONTINUE=Continue\n"
               "LS_KART_INGAME_PAUSE_RESTART_LEVEL=Restart\nLS_KART_INGAME_PAUSE_MUSIC_VOLUME=Music\n"
               "LS_KART_INGAME_PAUSE_SFX_VOLUME=Effects\nLS_KART_INGAME_PAUSE_QUIT_TO_FRONTEND=Quit\n"
               "LS_CONTROLLER_2=Pad Two\nLS_INFOTEXT_INFO02=Info\n";
        Text_LoadFile("Text\\pause.txt");
        Start();
        Frame(1, kPause);
        DrawLog_Start(64);
        PauseMenu_Render();
        const struct {
            const char* text;
            float y;
        } lines[] = {{"Paused", 150.0f}, {"Continue", 200.0f}, {"Restart", 225.0f},
                     {"Music", 250.0f},  {"Effects", 275.0f},  {"Quit", 300.0f}};
        for (const auto& l : lines) {
            const DrawLogEntry* e = DrawLog_Get(DrawLog_FindText(l.text, 0));
            if (e == nullptr) {
                ADD_FAILURE() << "no \"" << l.text << "\"";
                continue;
            }
            EXPECT_FLOAT_EQ(e->x, 150.0f) << l.text;
            EXPECT_FLOAT_EQ(e->y, l.y) << l.text;
        }
        // The focused item (continue) stands out from the others.
        const DrawLogEntry* focused = DrawLog_Get(DrawLog_FindText("Continue", 0));
        const DrawLogEntry* other = DrawLog_Get(DrawLog_FindText("Restart", 0));
        ASSERT_TRUE(focused && other);
        EXPECT_NE(std::memcmp(focused->colour, other->colour, 4), 0);
        // The name of the pad that opened it, ending at x 550 at scale 0.6.
        const DrawLogEntry* name = DrawLog_Get(DrawLog_FindText("Pad Two", 0));
        ASSERT_NE(name, nullptr);
        EXPECT_NEAR(name->x + name->w, 550.0f, 1e-3f);
        EXPECT_NEAR(name->scale, 0.6f, 1e-6f);

        // The info text: at (64, 440) by default.
        DrawLog_Clear();
        PauseMenu_RenderInfoText(nullptr, 1, nullptr);
        const DrawLogEntry* info = DrawLog_Get(DrawLog_FindText("Info", 0));
        ASSERT_NE(info, nullptr);
        EXPECT_FLOAT_EQ(info->x, 64.0f);
        EXPECT_FLOAT_EQ(info->y, 440.0f);
        EXPECT_NEAR(info->scale, 0.65f, 1e-6f);
        PauseMenu_Shutdown();
    });
}

// The main page with the game's own English texts: no two texts of it run
// into each other (the pad's name beside the title did), each volume slider
// stands on its label's line (it stood on the line below) right of the
// label, and the longest item ends on the screen.
TEST_F(PauseMenuTest, TheMainPageKeepsItsTextsAndSlidersApart)
{
    racetest::Compile("Configs\\FrontEnd\\PauseMenu.cfg",
                      "PauseMenuData\n    PauseMenu\n        SliderBackground = Pause\\Back.bmp\n"
                      "        Slider = Pause\\Fill.bmp\n");
    InGame([] {
        std::filesystem::create_directories("Data/Pause");
        for (const char* name : {"Back", "Fill"})
            WriteTestImage(std::string("Data/Pause/") + name + ".bmp", 8, 4, [](int, int) { return 0xFFFFFFFFu; });
        std::filesystem::create_directories("Data/Text");
        std::ofstream("Data/Text/pause.txt")
            << "LS_KART_INGAME_PAUSE_GAME_PAUSED=GAME PAUSED\nLS_KART_INGAME_PAUSE_CONTINUE=CONTINUE\n"
               "LS_KART_INGAME_PAUSE_RESTART_LEVEL=RESTART RACE\nLS_KART_INGAME_PAUSE_MUSIC_VOLUME=MUSIC VOLUME\n"
               "LS_KART_INGAME_PAUSE_SFX_VOLUME=EFFEKTLAUTSTAERKE UND MEHR\n"
               "LS_KART_INGAME_PAUSE_QUIT_TO_FRONTEND=QUIT TO THE MAIN MENU OF THE GAME AT ONCE\n"
               "LS_CONTROLLER_2=CONTROLLER 2\n";
        Text_LoadFile("Text\\pause.txt");
        Start();
        Frame(1, kPause);
        DrawLog_Start(64);
        PauseMenu_Render();
        struct Box {
            float x0, y0, x1, y1;
            std::string what;
        };
        std::vector<Box> texts, sliders;
        for (int e = 0; e < DrawLog_GetCount(); ++e) {
            const DrawLogEntry* d = DrawLog_Get(e);
            if (d->kind == DrawLog_KindText)
                // The letters stand above or hang below the printed y by the
                // font's kind: the line is taken as both.
                texts.push_back({d->x, d->y - d->h, d->x + d->w, d->y + d->h, d->text});
            else if (d->w < 600.0f) // the backdrop covers the screen
                sliders.push_back({d->x, d->y, d->x + d->w, d->y + d->h, "slider"});
        }
        ASSERT_EQ(texts.size(), 7u);
        auto apart = [](const Box& a, const Box& b) { return a.x1 <= b.x0 || b.x1 <= a.x0; };
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_LE(texts[i].x1, 624.0f) << texts[i].what << " ends off the screen's safe area";
            for (size_t j = i + 1; j < texts.size(); ++j) {
                // Texts on lines closer than a text's height must stand side by side.
                const float gap = std::fabs((texts[i].y0 + texts[i].y1) - (texts[j].y0 + texts[j].y1)) * 0.5f;
                const float high = 0.5f * std::max(texts[i].y1 - texts[i].y0, texts[j].y1 - texts[j].y0);
                if (gap < high) {
                    EXPECT_TRUE(apart(texts[i], texts[j])) << texts[i].what << " runs into " << texts[j].what;
                }
            }
        }
        ASSERT_EQ(sliders.size(), 4u) << "two sliders, each a back and a fill";
        for (const char* label : {"MUSIC VOLUME", "EFFEKTLAUTSTAERKE UND MEHR"}) {
            const DrawLogEntry* l = DrawLog_Get(DrawLog_FindText(label, 0));
            ASSERT_NE(l, nullptr) << label;
            // The line the label stands on: [y - h, y] or [y, y + h].
            bool onItsLine = false;
            for (const Box& s : sliders) {
                const float middle = 0.5f * (s.y0 + s.y1);
                if (std::fabs(middle - (l->y - 0.5f * l->h)) <= 0.5f * l->h + 0.5f ||
                    std::fabs(middle - (l->y + 0.5f * l->h)) <= 0.5f * l->h + 0.5f) {
                    onItsLine = true;
                    EXPECT_GE(s.x0, l->x + l->w) << label << ": the slider covers its label";
                }
            }
            EXPECT_TRUE(onItsLine) << label << ": no slider on its line";
        }
        PauseMenu_Shutdown();
    });
}

// The race asks the menu only while it runs: pause, restart through "are
// you sure" back to the countdown; the replay question after a single race's
// results, declined, ends the results.
TEST_F(PauseMenuTest, InTheRaceRestartAndTheReplayQuestionReachTheRace)
{
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Levels\\Test.cfg", "TrackConfig\n", "Data", &error)) << error;
    InGame([] {
        Start();
        Game_ClearData();
        FrontEnd_ClearPlayerSetups();
        FrontEnd_ResetPlayerSetups();
        FrontEnd_SetLevelFile("Configs\\Levels\\Test.cfg", 0);
        FrontEnd_SetLevelFile("NONE", 1);
        FrontEnd_SetPlayerAi(0, 0);
        FrontEnd_SetPlayerAi(1, 1);
        GameMode_SetCurrent(GameMode_SingleRace);
        Game_SetMaxVehicles(PLAYER_MAX);
        Game_SetVehicleCount(2);
        Game_SetLocalPlayerCount(1);
        AppState* state = Race_CreateProcess();
        Race_Init(state);
        ASSERT_NE(Race_GetData(), nullptr);
        auto step = [state](int32_t code, bool held = false) {
            Rest();
            if (code >= 0) {
                Controller_GetPad(0)->current[code] = 1.0f;
                if (held) Controller_GetPad(0)->previous[code] = 1.0f;
            }
            Race_Update(state, 0.02f);
        };
        // Not asked before the race runs.
        step(kPause);
        EXPECT_EQ(PauseMenu_IsPaused(), 0);
        Race_GetData()->state = RaceState_Running;
        step(kPause);
        EXPECT_EQ(PauseMenu_IsPaused(), 1);
        const float before = Race_GetData()->runningTime;
        step(-1);
        EXPECT_FLOAT_EQ(Race_GetData()->runningTime, before) << "the race stands still while paused";
        step(kDown);
        step(kSelect);
        step(kUp, true);
        step(kSelect);
        EXPECT_EQ(PauseMenu_IsPaused(), 0);
        EXPECT_EQ(Race_GetState(), RaceState_Countdown);

        // The replay question.
        Race_GetData()->state = RaceState_Running;
        Race_GetData()->phase = RacePhase_Decision;
        Race_Render(state);
        EXPECT_EQ(PauseMenu_Get()->page, PauseMenuPage_Replay);
        step(-1);
        Race_Render(state);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_Decision);
        step(kSelect);
        EXPECT_EQ(Race_GetData()->phase, RacePhase_FadeOut) << "declined: the results end";
        Race_Shutdown(state);
    });
}

} // namespace
