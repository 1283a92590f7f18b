// The pad table: pads first, then the keyboard with each slot's own keys;
// layouts; the default-pad exchange; names.
#include "game/common/controller.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/shell/input.h"
#include "engine/shell/text.h"
#include "game/common/gamedata.h"
#include "platform/dinput/pads.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

class Pads : public gametest::GameRun {
protected:
    static void Plug(int count)
    {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(plat::input::PlugPad(i, "Pad " + std::to_string(i), false));
    }
    static void MaxHumans(int n)
    {
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\GameData.cfg",
                                  "GameData\n    MaxHumans\n        MaxHumans = " + std::to_string(n) + "\n", "Data",
                                  &error))
            << error;
    }
    static InputDevice* Joystick(int32_t i) { return Input_GetDevice(INPUT_PAD, i); }
    static InputDevice* Keyboard() { return Input_GetDevice(INPUT_KEYBOARD, 0); }
};

TEST_F(Pads, TwoPadsAndFourPlayers)
{
    Plug(2);
    UseSet("frontend");
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        EXPECT_EQ(Controller_GetPad(0), Joystick(0));
        EXPECT_EQ(Controller_GetPad(1), Joystick(1));
        EXPECT_EQ(Controller_GetPad(2), Keyboard());
        EXPECT_EQ(Controller_GetPad(3), Keyboard());
        EXPECT_EQ(Controller_GetPad(4), nullptr);
        // Up, down, left, right, select, back as each slot tests them: the
        // pads' slot numbers; I/K/J/L for slot 2, the keypad for slot 3.
        const struct {
            int32_t slot;
            uint16_t codes[6];
        } cases[] = {
            {0, {2, 3, 0, 1, 18, 16}},
            {1, {2, 3, 0, 1, 18, 16}},
            {2, {23, 37, 36, 38, 184, 48}},
            {3, {72, 76, 75, 77, 74, 181}},
        };
        const int32_t actions[6] = {0, 1, 2, 3, 4, 7};
        for (const auto& c : cases) {
            for (int32_t a = 0; a < 6; ++a) {
                EXPECT_EQ(Controller_GetActionButton(c.slot, actions[a]), c.codes[a])
                    << "slot " << c.slot << " action " << actions[a];
                EXPECT_EQ(Controller_GetActionCode(c.slot, actions[a]), c.codes[a])
                    << "slot " << c.slot << " action " << actions[a];
            }
            EXPECT_EQ(Controller_GetConfig(c.slot), 0);
        }
        EXPECT_EQ(Controller_GetActionButton(0, CONTROLLER_ACTIONS), 0);
        EXPECT_EQ(Controller_GetActionButton(-1, 0), 0);
    });
}

TEST_F(Pads, WithoutPadsEverySlotTakesTheKeyboard)
{
    const struct {
        int humans;
        int slots;
    } cases[] = {{4, 4}, {2, 2}, {6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "MaxHumans " << c.humans);
        UseSet("frontend");
        MaxHumans(c.humans);
        static int slots;
        slots = c.slots;
        InGame([] {
            Game_LoadGameData();
            Controller_InitPads();
            for (int32_t slot = 0; slot < CONTROLLER_SLOTS; ++slot)
                EXPECT_EQ(Controller_GetPad(slot), slot < slots ? Keyboard() : nullptr) << slot;
            // Slot 0 plays on the arrows, Return and Backspace.
            EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Up), 200);
            EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Select), 28);
            EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Back), 14);
            EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Pause), 1);
        });
        NextRun();
    }
}

TEST_F(Pads, LayoutsSetTheirCodes)
{
    Plug(1);
    UseSet("frontend");
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        // Slot 0 is a pad: its layouts' pad codes; slot 1 the keyboard: its keys.
        const struct {
            int32_t slot, layout;
            uint16_t select, back, button5;
        } cases[] = {
            {0, 1, 20, 18, 17}, {0, 2, 18, 20, 16}, {0, 0, 18, 16, 17},
            {1, 1, 29, 15, 42}, {1, 2, 29, 15, 42}, {1, 0, 57, 15, 42},
        };
        for (const auto& c : cases) {
            Controller_SetConfig(c.slot, c.layout);
            EXPECT_EQ(Controller_GetConfig(c.slot), c.layout);
            EXPECT_EQ(Controller_GetActionCode(c.slot, ControllerAction_Select), c.select) << c.slot << "/" << c.layout;
            EXPECT_EQ(Controller_GetActionCode(c.slot, ControllerAction_Back), c.back) << c.slot << "/" << c.layout;
            EXPECT_EQ(Controller_GetActionCode(c.slot, ControllerAction_Button5), c.button5)
                << c.slot << "/" << c.layout;
            // The front end tests the layout-0 buttons whatever the layout.
            EXPECT_EQ(Controller_GetActionButton(c.slot, ControllerAction_Select), c.slot == 0 ? 18 : 57);
        }
        // Layouts outside 0..2 are refused.
        Controller_SetConfig(0, 3);
        Controller_SetConfig(0, -1);
        EXPECT_EQ(Controller_GetConfig(0), 0);
        Controller_SetActionCode(1, 4, 99);
        EXPECT_EQ(Controller_GetActionCode(1, 4), 99);
        Controller_SetActionCode(1, 14, 99);
        Controller_SetActionCode(4, 4, 99);
        EXPECT_EQ(Controller_GetActionCode(4, 4), 0);
    });
}

TEST_F(Pads, TheDefaultPadActsAsSlotZero)
{
    Plug(2);
    UseSet("frontend");
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        Controller_SetConfig(1, 2);
        Controller_SetDefaultPad(1);
        EXPECT_EQ(Controller_GetDefaultPad(), 1);
        EXPECT_EQ(Controller_GetPad(0), Joystick(1));
        EXPECT_EQ(Controller_GetPad(1), Joystick(0));
        EXPECT_EQ(Controller_GetPadForSlot(0), 1);
        EXPECT_EQ(Controller_GetPadForSlot(1), 0);
        EXPECT_EQ(Controller_GetPadForSlot(2), 2);
        EXPECT_EQ(Controller_GetConfig(0), 2); // the default pad's layout
        EXPECT_EQ(Controller_GetConfig(1), 0);
        // Table entry 0 still answers with pad codes.
        EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Select), 18);
        // A second default undoes the first exchange before its own.
        Controller_SetDefaultPad(3);
        EXPECT_EQ(Controller_GetPad(0), Keyboard());
        EXPECT_EQ(Controller_GetPad(1), Joystick(1));
        EXPECT_EQ(Controller_GetPad(3), Joystick(0));
        EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Select), 74); // slot 3's keys
        Controller_SetDefaultPad(7);
        EXPECT_EQ(Controller_GetDefaultPad(), 3);
        Controller_ResetDefaultPad();
        EXPECT_EQ(Controller_GetPad(0), Joystick(0));
        EXPECT_EQ(Controller_GetPad(3), Keyboard());
        EXPECT_EQ(Controller_GetPadForSlot(0), 0);
    });
}

// The CONTROLS screen's order: its person made the default pad, a device
// put into entry 0 while the exchange holds, then the exchange undone: the
// device lands in the person's own entry, the others are as they were, and
// the front end's codes follow it (the person's keyboard keys now). Slots
// outside the table are refused.
TEST_F(Pads, ADevicePutWhileTheDefaultPadHoldsGoesToThatPerson)
{
    Plug(2);
    UseSet("frontend");
    InGame([] {
        Game_LoadGameData();
        Controller_InitPads();
        Controller_SetDefaultPad(1);
        Controller_SetPad(0, Keyboard());
        EXPECT_EQ(Controller_GetPad(0), Keyboard());
        EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Select), 57); // slot 1's keys
        Controller_ResetDefaultPad();
        EXPECT_EQ(Controller_GetPad(0), Joystick(0));
        EXPECT_EQ(Controller_GetPad(1), Keyboard());
        EXPECT_EQ(Controller_GetPad(2), Keyboard());
        EXPECT_EQ(Controller_GetActionButton(1, ControllerAction_Select), 57);
        EXPECT_EQ(Controller_GetActionButton(0, ControllerAction_Select), 18); // still pad 0's
        for (int32_t slot : {-1, 4, 99}) {
            Controller_SetPad(slot, nullptr);
            EXPECT_EQ(Controller_GetPad(slot), nullptr) << slot;
        }
        for (int32_t slot = 0; slot < 4; ++slot) EXPECT_NE(Controller_GetPad(slot), nullptr) << slot;
    });
}

TEST_F(Pads, Names)
{
    UseSet("frontend");
    InGame([] {
        Text_LoadLanguage("language");
        Game_LoadGameData();
        Controller_InitPads();
        char name[64];
        EXPECT_STREQ(Controller_GetName(2, name, sizeof name), "CONTROLLER 3");
        Controller_SetDefaultPad(2);
        EXPECT_STREQ(Controller_GetName(0, name, sizeof name), "CONTROLLER 3");
        EXPECT_STREQ(Controller_GetName(2, name, sizeof name), "CONTROLLER 1");
        char tiny[4];
        EXPECT_STREQ(Controller_GetName(1, tiny, sizeof tiny), "CON");
        EXPECT_EQ(Controller_GetName(1, nullptr, 0), nullptr);
    });
}

} // namespace
