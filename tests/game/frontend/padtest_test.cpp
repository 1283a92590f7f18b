// The front end's pad questions over a pad table of two joysticks (slots 0
// and 1) and the keyboard (slots 2 and 3, each with its own keys): presses,
// holds, back, pause, the single-pad and exclusion filters and the pad
// remembered.
#include "game/frontend/padtest.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/shell/input.h"
#include "game/common/controller.h"
#include "game/common/gamedata.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"

namespace {

class PadTests : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        FrontEnd_ResetPadFilters();
        ASSERT_TRUE(plat::input::PlugPad(0, "First Pad", false));
        ASSERT_TRUE(plat::input::PlugPad(1, "Second Pad", false));
        UseSet("frontend");
    }

    // Every device at rest, then `code` pressed (or held at `value`) on
    // pad slot `pad`'s device.
    static void Clear()
    {
        for (int32_t p = 0; p < 4; ++p) {
            InputDevice* d = Controller_GetPad(p);
            std::memset(d->current, 0, sizeof d->current);
            std::memset(d->previous, 0, sizeof d->previous);
        }
    }
    static void Press(int32_t pad, uint16_t code, float value = 1.0f) { Controller_GetPad(pad)->current[code] = value; }
    static void StartPads()
    {
        Game_LoadGameData();
        Controller_InitPads();
        FrontEnd_ResetPadFilters();
        ASSERT_EQ(Input_GetDeviceType(Controller_GetPad(0)), INPUT_PAD);
        ASSERT_EQ(Input_GetDeviceType(Controller_GetPad(1)), INPUT_PAD);
        ASSERT_EQ(Controller_GetPad(2), Input_GetDevice(INPUT_KEYBOARD, 0));
        ASSERT_EQ(Controller_GetPad(3), Input_GetDevice(INPUT_KEYBOARD, 0));
        Clear();
    }
};

// Codes: pad select 18 (Cross), back 16 (Triangle), up 2, start 24; slot 2
// keys: select 184 (right Alt), up 23 (I); slot 3: select 74 (keypad minus).
TEST_F(PadTests, EachPadAnswersWithItsOwnButtons)
{
    InGame([] {
        StartPads();
        const struct {
            int32_t pad;
            uint16_t code;
            int32_t (*test)(int32_t);
            int32_t asked;
            int32_t expected;
            const char* what;
        } cases[] = {
            {0, 18, FrontEnd_IsSelectPressed, 255, 1, "pad 0 select"},
            {0, 18, FrontEnd_IsSelectPressed, 1, 0, "pad 0 select asked of pad 1"},
            {2, 184, FrontEnd_IsSelectPressed, 255, 1, "slot 2 right Alt"},
            {2, 28, FrontEnd_IsSelectPressed, 2, 0, "Return is not slot 2's select"},
            {2, 28, FrontEnd_IsSelectPressed, 255, 0, "Return is nobody's select here"},
            {3, 74, FrontEnd_IsSelectPressed, 3, 1, "slot 3 keypad minus"},
            {2, 23, FrontEnd_IsUpPressed, 2, 1, "slot 2 I"},
            {3, 72, FrontEnd_IsUpPressed, 3, 1, "slot 3 keypad 8"},
            {1, 2, FrontEnd_IsUpPressed, 1, 1, "pad 1 up"},
            {1, 1, FrontEnd_IsRightPressed, 1, 1, "pad 1 right"},
            {0, 17, FrontEnd_IsAction5Pressed, 0, 1, "pad 0 Circle"},
            {0, 19, FrontEnd_IsAction6Pressed, 0, 1, "pad 0 Square"},
            {0, 16, FrontEnd_IsBackPressed, 0, 1, "pad 0 Triangle"},
            {0, 24, FrontEnd_IsBackPressed, 0, 0, "pad 0 start is not back"},
            {2, 48, FrontEnd_IsBackPressed, 2, 1, "slot 2 B"},
            {2, 1, FrontEnd_IsBackPressed, 2, 1, "Escape is back on a keyboard pad"},
            {1, 24, FrontEnd_IsPausePressed, 1, 1, "pad 1 start"},
            {1, 24, FrontEnd_IsPausePressed, 0, 0, "pad 1 start asked of pad 0"},
            {0, 18, FrontEnd_IsAnyButtonPressed, 255, 0, "any button never"},
            {0, 18, FrontEnd_IsSelectPressed, 4, 0, "no pad 4"},
            {0, 18, FrontEnd_IsSelectPressed, -1, 0, "no pad -1"},
        };
        for (const auto& c : cases) {
            Clear();
            Press(c.pad, c.code);
            EXPECT_EQ(c.test(c.asked), c.expected) << c.what;
            if (c.expected) {
                EXPECT_EQ(FrontEnd_GetLastPad(), c.pad) << c.what;
            }
        }
        // Held down, not pressed: no press.
        Clear();
        Controller_GetPad(0)->previous[18] = 1.0f;
        Press(0, 18);
        EXPECT_EQ(FrontEnd_IsSelectPressed(255), 0);
        // Select on any pad tries 0, 1, 2, 3.
        Clear();
        Press(3, 74);
        EXPECT_EQ(FrontEnd_IsSelectPressedOnAnyPad(), 1);
        EXPECT_EQ(FrontEnd_GetLastPad(), 3);
    });
}

TEST_F(PadTests, HeldMeansAboveThreeQuarters)
{
    InGame([] {
        StartPads();
        const struct {
            float value;
            int32_t held;
        } cases[] = {{0.5f, 0}, {0.75f, 0}, {0.76f, 1}, {1.0f, 1}};
        for (const auto& c : cases) {
            Clear();
            Press(1, 2, c.value); // up
            Press(1, 1, c.value); // right
            EXPECT_EQ(FrontEnd_IsUpHeld(255), c.held) << c.value;
            EXPECT_EQ(FrontEnd_IsRightHeld(1), c.held) << c.value;
            EXPECT_EQ(FrontEnd_IsDownHeld(255), 0) << c.value;
            EXPECT_EQ(FrontEnd_IsLeftHeld(255), 0) << c.value;
        }
    });
}

TEST_F(PadTests, Filters)
{
    InGame([] {
        StartPads();
        // A single pad restricts every test to it, whatever pad is asked.
        FrontEnd_SetSinglePad(2);
        Clear();
        Press(0, 18);
        EXPECT_EQ(FrontEnd_IsSelectPressed(0), 0);
        EXPECT_EQ(FrontEnd_IsSelectPressed(255), 0);
        Press(2, 184);
        EXPECT_EQ(FrontEnd_IsSelectPressed(255), 1);
        EXPECT_EQ(FrontEnd_GetLastPad(), 2);
        FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
        // Excluded pads are skipped only while the filter is on.
        FrontEnd_SetPadExcluded(1, 1);
        FrontEnd_SetPadFilter(1);
        Clear();
        Press(1, 18);
        EXPECT_EQ(FrontEnd_IsSelectPressed(255), 0);
        EXPECT_EQ(FrontEnd_IsSelectPressed(1), 0);
        FrontEnd_SetPadFilter(0);
        EXPECT_EQ(FrontEnd_IsSelectPressed(255), 1);
        EXPECT_EQ(FrontEnd_GetLastPad(), 1);
    });
}

TEST_F(PadTests, EscapeIsPauseOnEveryPadsTurn)
{
    InGame([] {
        StartPads();
        // Escape is read from the keyboard whichever pad is tested, so the
        // pad remembered is the first that passes the filters.
        const struct {
            int32_t single;
            int32_t excluded;
            int32_t lastPad;
        } cases[] = {{255, -1, 0}, {255, 0, 1}, {3, -1, 3}, {1, -1, 1}};
        for (const auto& c : cases) {
            FrontEnd_ResetPadFilters();
            FrontEnd_SetSinglePad(c.single);
            if (c.excluded >= 0) {
                FrontEnd_SetPadFilter(1);
                FrontEnd_SetPadExcluded(c.excluded, 1);
            }
            Clear();
            Press(2, 1);
            EXPECT_EQ(FrontEnd_IsPausePressed(255), 1) << c.single << " " << c.excluded;
            EXPECT_EQ(FrontEnd_GetLastPad(), c.lastPad) << c.single << " " << c.excluded;
        }
    });
}

} // namespace
