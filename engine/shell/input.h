// The engine's input: one picture per frame of every input device -- the
// keyboard, the mouse and the pads -- as 256 slot values of this frame and
// of the last, with tests for held, pressed and released. A table of action
// names ("K|Escape", "M|LeftButton", "P|Cross,P|A,P|3") lets configuration
// text name a slot. A pad's 30 slots are filled from a joystick controller
// (engine/shell/dinput.h) through a per-controller-model mapping.
//
// Pad slots: 0 Left, 1 Right, 2 Up, 3 Down, 4 XAxis, 5 YAxis, 6..9 Digital
// directions, 10..13 Secondary directions, 14 SecondaryXAxis,
// 15 SecondaryYAxis, 16 Triangle, 17 Circle, 18 Cross, 19 Square, 20 L1,
// 21 L2, 22 R1, 23 R2, 24 Start, 25 Select, 26 White, 27 Black, 28 LThumb,
// 29 RThumb. Mouse slots: 0 X, 1 Y (client pixels), 2 LeftButton,
// 3 RightButton. Keyboard slots: DirectInput key codes.
#pragma once

#include <cstdint>

struct InputControlMap;

constexpr uint32_t INPUT_KEYBOARD = 0;
constexpr uint32_t INPUT_MOUSE = 1;
constexpr uint32_t INPUT_PAD = 2;
constexpr uint32_t INPUT_NONE = 3; // Input_GetDeviceType of null

constexpr int INPUT_MOUSE_SLOTS = 4;
constexpr int INPUT_PAD_SLOTS = 30;
constexpr int INPUT_KEYBOARD_SLOTS = 238;

struct InputDevice {
    uint32_t type;               // INPUT_KEYBOARD, INPUT_MOUSE or INPUT_PAD
    InputControlMap* padMap;     // pads only
    uint32_t keyboardController; // low byte: the keyboard's controller (keyboard only)
    float current[256];          // this frame
    float previous[256];         // the last frame
    uint32_t flags;              // never set
};

// The three name tables, by slot; entries "%c|%s", several joined by commas.
struct InputActionTable {
    char* mouse[INPUT_MOUSE_SLOTS];
    char* pad[INPUT_PAD_SLOTS];
    char* keyboard[INPUT_KEYBOARD_SLOTS];
};

// Fills the action names (once per process), opens the DirectInput layer
// with one controller per pad in use, and creates the pads (in joystick
// enumeration order), the keyboard and the mouse. Does nothing while open.
void Input_InitActionNames();
// Frees every device and closes the DirectInput layer; the action names stay.
void Input_Close();
int32_t Input_IsOpen();

// n = 0 also forgets the pads created (none is returned any more).
void Input_SetMaxPads(int32_t n);
int32_t Input_GetMaxPads(); // the set value, else 8

// "Keyboard" 0, "Mouse" 1, "Pad" 2 (any case), else -1.
int32_t Input_GetDeviceTypeFromName(const char* name);
// First slot whose table entry contains "K|name" (type 0), "M|name" (1) or
// "P|name" (2); -1 when none or for another type.
int32_t Input_FindSlotByName(uint32_t type, const char* name);
// Adds "X|rest" from "InputKeyboard_rest" style names to table[slot].
void Input_SetActionName(char** table, int32_t slot, const char* name);
InputActionTable* Input_GetActionTable();

void Input_AddDevice(uint32_t type, InputDevice* device);
int32_t Input_GetDeviceCount(uint32_t type);
// Null past the count, and for pads while Input_GetMaxPads() is 0.
InputDevice* Input_GetDevice(uint32_t type, int32_t index);
uint32_t Input_GetDeviceType(const InputDevice* device);
// Releases a device's pad map and returns the record to the device list.
void Input_FreeDeviceCallback(InputDevice* device);

float Input_GetValue(const InputDevice* device, uint16_t slot);
int32_t Input_IsHeld(const InputDevice* device, uint16_t slot);
int32_t Input_IsPressed(const InputDevice* device, uint16_t slot);
int32_t Input_IsReleased(const InputDevice* device, uint16_t slot);

// Controller models: 0 generic, 1 MadCatz, 2 Boom PSX-USB, 3 Gravis
// Destroyer Tilt, 4 Saitek. Setting one re-maps every pad.
void Input_SetControllerModel(int32_t model);
int32_t Input_GetControllerModel();
// Copies the model's name into `buffer` (32 characters suffice); returns it.
char* Input_GetControllerModelName(int32_t model, char* buffer);
// Picks a model from a joystick's product name; no match changes nothing.
void Input_DetectControllerModel(const char* productName);
// Points a pad's 30 entries at the joystick slots of the current model.
void Input_ApplyControllerModel(InputDevice* pad);

// Once per frame, before the state update.
void Input_Update(float dt);
