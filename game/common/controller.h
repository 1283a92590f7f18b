// Pads: the table that binds up to four local players (slots 0..3) to input
// devices, each slot with one of three button layouts. A slot holds a pad
// (joystick) device or the keyboard, a layout byte and 14 action codes:
// engine pad slot numbers for a pad, DirectInput key codes for the keyboard.
//
// Actions: 0 up, 1 down, 2 left, 3 right, 4 select, 7 back, 10 pause; the
// others are game buttons (5 and 6 also serve the front end).
//
// One slot can be made the default pad: it then acts as slot 0, that is the
// device table's entries 0 and that slot are exchanged, while layouts and
// codes stay with the slots they were set for.
#pragma once

#include <cstdint>

struct InputDevice;

constexpr int32_t CONTROLLER_SLOTS = 4;
constexpr int32_t CONTROLLER_LAYOUTS = 3;
constexpr int32_t CONTROLLER_ACTIONS = 14;

enum ControllerAction : int32_t {
    ControllerAction_Up = 0,
    ControllerAction_Down = 1,
    ControllerAction_Left = 2,
    ControllerAction_Right = 3,
    ControllerAction_Select = 4,
    ControllerAction_Button5 = 5,
    ControllerAction_Button6 = 6,
    ControllerAction_Back = 7,
    ControllerAction_Pause = 10,
};

// Game start: for each slot below MaxHumans (at most 4), layout 0 and pad
// (joystick) i with its layout-0 codes, or none when there is no such pad;
// when fewer than 4 pads exist, the slots from the pad count up to
// MaxHumans get the keyboard with that slot's keyboard layout 0 (none
// without a keyboard). The default pad goes back to slot 0.
void Controller_InitPads();

// The device of table entry `slot` (after the default-pad exchange); null
// for a slot outside 0..3 or one without a device.
InputDevice* Controller_GetPad(int32_t slot);
// Puts a device into table entry `slot`; other slots are ignored.
void Controller_SetPad(int32_t slot, InputDevice* device);
// Makes `slot` act as slot 0 (entries 0 and `slot` exchanged; an earlier
// exchange is undone first). Slots outside 0..3 are refused.
void Controller_SetDefaultPad(int32_t slot);
// Undoes the exchange.
void Controller_ResetDefaultPad();
int32_t Controller_GetDefaultPad();
// The slot whose layout and codes apply to table entry `slot`: slot 0 and
// the default index resolve to each other, others to themselves (0 for a
// slot outside 0..3).
int32_t Controller_GetPadForSlot(int32_t slot);

// One action code of a slot (0..3, action 0..13; others are ignored / read
// as 0).
void Controller_SetActionCode(int32_t slot, int32_t action, uint16_t code);
uint16_t Controller_GetActionCode(int32_t slot, int32_t action);

// Stores the layout (0..2; others are refused) and applies its codes: the
// pad codes when the slot's device is the slot's own pad (joystick `slot`),
// else the keyboard codes of the slot.
void Controller_SetConfig(int32_t slot, int32_t layout);
// Layout of the slot (slot 0 = the default pad); 0 outside 0..3.
int32_t Controller_GetConfig(int32_t slot);

// The code the front end tests for `action` on `slot`: the layout-0 pad code
// when the slot's device is the slot's own pad, else the slot's layout-0
// keyboard code. 0 for a slot or action out of range.
uint16_t Controller_GetActionButton(int32_t slot, int32_t action);

// The default code of a layout's action: `keyboard` 0 the pad column, else
// the keyboard column of `slot`. 0 out of range.
uint16_t Controller_GetDefaultCode(int32_t keyboard, int32_t slot, int32_t layout, int32_t action);

// The text of "LS_CONTROLLER_<n>" with n = the slot (slot 0 meaning the
// default pad) + 1, cut to size - 1 characters; returns the buffer (an empty
// text when the language table has none).
char* Controller_GetName(int32_t slot, char* buffer, uint32_t size);
