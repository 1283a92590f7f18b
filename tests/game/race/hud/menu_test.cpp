// In-game menus from a MenuData file driven by scripted pads: focus moves
// over selectable items only, links with and without history, backup items,
// back on the first menu, the selection returned to the race, close on
// pause; highlight through linkToMenuItemSel and the eased text scale, from
// the draw log; the enter callback found by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/shell/input.h"
#include "engine/core/string.h"
#include "engine/objects/callback.h"
#include "game/frontend/padtest.h"
#include "game/common/controller.h"
#include "game/race/hud/drawlog.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/race/hud/menu.h"
#include "game/common/setups.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

// Indexes into a pad's current and previous arrays; Frame and the mission screen test write them
// there directly instead of going through a device.
constexpr uint16_t kUp = 2, kDown = 3, kSelect = 18, kBack = 16, kPause = 24;

// Main, Options and Deep form a chain two links long, and both links add to the history. Title
// stands between the two selectable items of Main, so a focus move that stopped on it would show.
// Only Main closes on pause, and Deep names no enter callback, which the checks on g_entered and
// on pausing rely on.
const char* const kMenus = "MenuData\n"
                           "    Main\n"
                           "        enterCallback = TestMenu_Enter\n"
                           "        closeDownMenuOnPauseAction = 1\n"
                           "        Play\n"
                           "            MenuItem = 1\n"
                           "            MenuItemInitSelected = 1\n"
                           "            MenuLink = Options\n"
                           "            MenuLinkAddToHistory = 1\n"
                           "            TextPosition = 100,100\n"
                           "            TextScale = 1.0\n"
                           "            TextSelScale = 2.0\n"
                           "            TextScaleToSelTime = 0.5\n"
                           "            TextColour = 255,255,255,255\n"
                           "            TextSelColour = 255,0,0,255\n"
                           "        Title\n"
                           "            MenuItem = 0\n"
                           "            linkToMenuItemSel0 = Play\n"
                           "            TextPosition = 100,50\n"
                           "            TextSelColour = 0,255,0,255\n"
                           "        Quit\n"
                           "            MenuItem = 1\n"
                           "            MenuSelection = quitToFrontend\n"
                           "            TextPosition = 100,150\n"
                           "    Options\n"
                           "        enterCallback = TestMenu_Enter\n"
                           "        Deeper\n"
                           "            MenuItem = 1\n"
                           "            MenuLink = Deep\n"
                           "            MenuLinkAddToHistory = 1\n"
                           "        Back\n"
                           "            MenuItem = 1\n"
                           "            MenuItemBackup = 1\n"
                           "    Deep\n"
                           "        Back\n"
                           "            MenuItem = 1\n"
                           "            MenuItemBackup = 1\n"
                           "            FPVal0 = 1.5\n"
                           "            FPVal1 = -2\n";

// The menu last handed to the enter callback; each entry overwrites it, so it tells which menu was
// entered last and not how often.
void* g_entered = nullptr;
int32_t TestMenuEnter(void* menu, void*, uintptr_t)
{
    g_entered = menu;
    return 1;
}

// Releases everything on the four pads. Clearing previous as well as current leaves no trace of
// the last frame's press. The pads are used unchecked, so Controller_InitPads comes first in each
// test.
void Rest()
{
    for (int32_t p = 0; p < 4; ++p) {
        InputDevice* d = Controller_GetPad(p);
        std::memset(d->current, 0, sizeof d->current);
        std::memset(d->previous, 0, sizeof d->previous);
    }
}

// Runs one menu frame of 0.1 s with at most one button down on the first pad; a negative code
// makes a quiet frame. As previous is zero each time, passing the same code twice running gives
// two new presses and not one held button. The result is the hash of the selection made, or 0.
uint32_t Frame(MenuSet* set, int32_t code)
{
    Rest();
    if (code >= 0) Controller_GetPad(0)->current[code] = 1.0f;
    Game_SetFrameTime(0.1f);
    return Menu_HandleAction(set);
}

// Menu and item names are compared by hash, so the two flags here have to give the same hash as
// the one the loaded menus store in nameHash.
uint32_t Hash(const char* s) { return String_Hash(s, 1, 1); }

class MenuTest : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ResetPadFilters();
        // A fatal failure in SetUp skips the test body but still runs TearDown, so no case goes on
        // without its pad or its menu file.
        ASSERT_TRUE(plat::input::PlugPad(0, "First Pad", false));
        UseSet(nullptr);
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\Menus\\Test.cfg", kMenus, "Data", &error)) << error;
    }
    void TearDown() override
    {
        // Ends the log of the highlight test even when an assertion has left that test early.
        DrawLog_Stop();
        GameRun::TearDown();
    }
};

TEST_F(MenuTest, LinksSelectionsAndBackupWalkTheMenusAndTheirHistory)
{
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        FrontEnd_ResetPadFilters();
        Callback_InitRegistry();
        // The menu file gives its callback by name only, so the name has to be registered before a
        // menu that uses it is entered.
        Callback_Register("TestMenu_Enter", TestMenuEnter);
        Menu_ConstructStaticObject();
        MenuSet* set = Menu_LoadMenuSet("Configs\\Menus\\Test.cfg");
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->menuCount, 3);
        // Menus keep the file's order, so index 2 is Deep and its only item is Back, whose FPVal0
        // and FPVal1 become values 0 and 1.
        EXPECT_EQ(set->menus[2].items[0].valueCount, 2);
        EXPECT_FLOAT_EQ(set->menus[2].items[0].values[1], -2.0f);
        EXPECT_EQ(Menu_HandleAction(set), 0u) << "inactive sets do nothing";
        Menu_SetActive(set, 1, 1);
        auto current = [set] { return Menu_GetCurrent(set)->nameHash; };
        auto focus = [set] { return Menu_GetCurrent(set)->items[Menu_GetCurrent(set)->focus].nameHash; };

        // Each row starts from where the row before left the set, so the order matters. The
        // history goes 0, 1 at Options, 2 at Deep, then 1 through the backup item and 0 through
        // the back button; back at 0 leaves Main in place.
        const struct {
            int32_t code;
            const char* menu;  // current afterwards
            const char* focus; // focused item afterwards
            int32_t history;
            const char* what;
        } steps[] = {
            {-1, "Main", "Play", 0, "the initially selected item"},
            {kDown, "Main", "Quit", 0, "down skips the item that is not selectable"},
            {kDown, "Main", "Quit", 0, "nothing below the last"},
            {kUp, "Main", "Play", 0, "up skips it too"},
            {kBack, "Main", "Play", 0, "back with no history"},
            {-1, "Main", "Play", 0, "a quiet frame"},
            {kSelect, "Options", "Deeper", 1, "a link with history"},
            {-1, "Options", "Deeper", 1, "a quiet frame"},
            {kSelect, "Deep", "Back", 2, "a second link"},
            {-1, "Deep", "Back", 2, "a quiet frame"},
            {kSelect, "Options", "Deeper", 1, "backup pops the history"},
            {-1, "Options", "Deeper", 1, "a quiet frame"},
            {kBack, "Main", "Play", 0, "back pops the history"},
            {-1, "Main", "Play", 0, "a quiet frame"},
        };
        for (const auto& s : steps) {
            Frame(set, s.code);
            EXPECT_EQ(current(), Hash(s.menu)) << s.what;
            EXPECT_EQ(focus(), Hash(s.focus)) << s.what;
            EXPECT_EQ(set->historyCount, s.history) << s.what;
        }
        // On the way in, Options was the last menu with a callback. Had going back not called it,
        // g_entered would still be Options and not Main.
        EXPECT_EQ(g_entered, Menu_GetCurrent(set)) << "the enter callback ran on the way back";

        // The selection: returned once, the set closed, the history kept.
        Frame(set, kDown);
        // The selection comes back as the hash of the item's MenuSelection text. The press of down
        // before it moved the focus from Play past Title to Quit.
        EXPECT_EQ(Frame(set, kSelect), Hash("quitToFrontend"));
        EXPECT_EQ(Menu_IsActive(set), 0);
        // The same press on the set that has just closed gives 0, so a selection cannot be
        // reported twice.
        EXPECT_EQ(Frame(set, kSelect), 0u);

        // Pause closes a menu that closes on pause while the history is
        // empty.
        Menu_SetActive(set, 1, 1);
        Frame(set, -1);
        Frame(set, kPause);
        EXPECT_EQ(Menu_IsActive(set), 0);
        // ... but not a menu without the flag.
        Menu_SetActive(set, 1, 1);
        // Deep is entered by name because it lacks closeDownMenuOnPauseAction; the name has to
        // exist, and an unknown one gives 0 below.
        ASSERT_EQ(Menu_SetCurrentByName(set, "Deep", 1), 1);
        Frame(set, -1);
        Frame(set, kPause);
        EXPECT_EQ(Menu_IsActive(set), 1);
        EXPECT_EQ(Menu_SetCurrentByName(set, "Nowhere", 1), 0);

        // Takes the pointer's address and nulls it. The lambdas current and focus captured their
        // own copy of the pointer, so they must not be called after this.
        Menu_DestroyMenuSet(&set);
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(Menu_LoadMenuSet("Configs\\Menus\\Missing.cfg"), nullptr);
        Callback_ShutdownRegistry();
    });
}

TEST_F(MenuTest, HighlightFollowsTheFocusAndLinkedItemsAndTheScaleEases)
{
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        Menu_ConstructStaticObject();
        MenuSet* set = Menu_LoadMenuSet("Configs\\Menus\\Test.cfg");
        ASSERT_NE(set, nullptr);
        Menu_SetActive(set, 1, 1);
        // Texts without an id show their buffer.
        EXPECT_EQ(Menu_SetItemText(set, Hash("Main"), Hash("Play"), "PLAY"), 1);
        EXPECT_EQ(Menu_SetItemText(set, Hash("Main"), Hash("Title"), "TITLE"), 1);
        EXPECT_EQ(Menu_SetItemText(set, Hash("Main"), Hash("Quit"), "QUIT"), 1);
        // The menu exists but the item does not, and the call reports that with 0.
        EXPECT_EQ(Menu_SetItemText(set, Hash("Main"), Hash("Nothing"), "X"), 0);
        // Red and green are the selected colours of Play and Title. The file gives Quit no colour,
        // so white is what an item gets by default.
        const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, white[4] = {255, 255, 255, 255};
        // The scale moves toward 2.0 at 2 a second (1.0 over 0.5 s): 0.1 s
        // frames give 1.2, 1.4, 1.6, 1.8, 2.0, 2.0.
        const float scales[] = {1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.0f};
        DrawLog_Start(64);
        for (float expected : scales) {
            // Without this the search for the first PLAY would find the entry of the first frame
            // again, with its scale of 1.2.
            DrawLog_Clear();
            Game_SetFrameTime(0.1f);
            // Rendering alone advances the scale by the frame time; no Menu_HandleAction is needed
            // between frames.
            Menu_Render(set);
            const DrawLogEntry* play = DrawLog_Get(DrawLog_FindText("PLAY", 0));
            if (play == nullptr) {
                // Leaves the loop instead of the test, so that the set is still destroyed at the
                // end.
                ADD_FAILURE() << "no PLAY";
                break;
            }
            EXPECT_NEAR(play->scale, expected, 1e-4f);
            // The colour changes at once, already red in the first frame, while the scale takes
            // five frames to arrive. The sixth frame shows that it stops at 2.0.
            EXPECT_EQ(std::memcmp(play->colour, red, 4), 0);
        }
        // The log still holds the last frame, since the loop clears it before drawing and not
        // after.
        const DrawLogEntry* title = DrawLog_Get(DrawLog_FindText("TITLE", 0));
        const DrawLogEntry* quit = DrawLog_Get(DrawLog_FindText("QUIT", 0));
        EXPECT_TRUE(title && quit);
        if (title != nullptr && quit != nullptr) {
            EXPECT_EQ(std::memcmp(title->colour, green, 4), 0) << "lit through its link to the focused item";
            EXPECT_EQ(std::memcmp(quit->colour, white, 4), 0);
        }
        // An inactive set draws nothing.
        Menu_SetActive(set, 0, 1);
        // The last frame's entries have to go first, or the count below would include them.
        DrawLog_Clear();
        Menu_Render(set);
        EXPECT_EQ(DrawLog_GetCount(), 0);
        Menu_DestroyMenuSet(&set);
    });
}

// The level's mission screens: while the set is open the race stands
// still; its "replayLevel" selection restarts the race, "quitToFrontend"
// leaves it.
TEST_F(MenuTest, TheLevelsMissionScreensStopTheRaceAndTheirSelectionsReachIt)
{
    std::string error;
    // The race finds its mission screens through the level file, so both files are compiled before
    // Race_Init reads them.
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Levels\\Test.cfg",
                              "TrackConfig\n    MissionScreens = Configs\\Menus\\Race.cfg\n", "Data", &error));
    // No item is marked as initially selected, so the focus starts on Replay, the first one, and
    // Quit is one press of down away.
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Menus\\Race.cfg",
                              "MenuData\n    Main\n        Replay\n            MenuItem = 1\n"
                              "            MenuSelection = replayLevel\n        Quit\n            MenuItem = 1\n"
                              "            MenuSelection = quitToFrontend\n",
                              "Data", &error));
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        FrontEnd_ResetPadFilters();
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
        // The race hands its menu out untyped, hence the cast. The set comes from the race, so
        // this test does not destroy it.
        auto* set = static_cast<MenuSet*>(Race_GetMissionMenu());
        ASSERT_NE(set, nullptr);
        // Skips the countdown. In the running state the clock would move if the menu did not hold
        // it, and a later countdown can only come from the restart.
        Race_GetData()->state = RaceState_Running;
        // Works like Frame, but the press goes through Race_Update, which has to pass it to the
        // menu and act on the selection itself. The result is the state to go on with, or null to
        // leave.
        auto step = [state](int32_t code) {
            Rest();
            if (code >= 0) Controller_GetPad(0)->current[code] = 1.0f;
            return Race_Update(state, 0.02f);
        };
        Menu_SetActive(set, 1, 1);
        const float before = Race_GetData()->runningTime;
        step(-1);
        EXPECT_FLOAT_EQ(Race_GetData()->runningTime, before) << "the race stands still under the menu";
        step(kSelect);
        EXPECT_EQ(Menu_IsActive(set), 0);
        EXPECT_EQ(Race_GetState(), RaceState_Countdown) << "replayLevel restarts";
        // The restart put the race back in its countdown and closed the set, so both are set up
        // again for the second selection.
        Race_GetData()->state = RaceState_Running;
        Menu_SetActive(set, 1, 1);
        step(-1);
        step(kDown);
        EXPECT_EQ(step(kSelect), nullptr) << "quitToFrontend leaves";
        // Null alone says only that the race is over; this flag says that it goes to the front
        // end.
        EXPECT_EQ(Race_GetLeaveToFrontEnd(), 1);
        Race_Shutdown(state);
    });
}

} // namespace
