// The lowest input layer: the DirectInput interface, the system keyboard, the
// system mouse and up to six joysticks in eight device slots, and a fixed
// number of logical controller records, each bound to one device and holding
// 256 integer values refreshed by DInput_ReadController.
//
// Device slots: 0 keyboard (kind 1, shared by up to six controllers), 1 mouse
// (kind 2, one controller), 2..7 joysticks (kind 3, one controller each) in
// enumeration order.
//
// Controller values: keys and buttons read 1 while down, -1 in the first read
// after they go up, 0 otherwise.  Joystick layout: 1..32 buttons, 33 X,
// 34 -Y, 35 Z, 36 Rx, 37 -Ry, 38 Rz, 39..40 sliders, 41..44 the point-of-view
// hats (centred reads 0), 45/46 X below/above 0, 47/48 -Y below/above 0,
// 49/50 Z below/above 0 (these six follow the button rule).  Keyboard: the
// slot is the DirectInput key code.  Mouse: 1..8 buttons, 33 X, 34 -Y, 35 Z
// motion, 45..50 their directions.
#pragma once

#include <cstdint>

class IDirectInputDevice7A;

constexpr uint32_t DINPUT_KIND_NONE = 0;
constexpr uint32_t DINPUT_KIND_KEYBOARD = 1;
constexpr uint32_t DINPUT_KIND_MOUSE = 2;
constexpr uint32_t DINPUT_KIND_JOYSTICK = 3;
constexpr uint8_t DINPUT_NO_CONTROLLER = 255;

constexpr uint32_t DINPUT_IN_USE = 0x1;
constexpr uint32_t DINPUT_READ = 0x2;     // values read this frame
constexpr uint32_t DINPUT_READABLE = 0x4; // device acquired and readable

struct InputController {
    uint32_t flags;
    uint32_t kind;
    uint32_t slot; // device slot
    IDirectInputDevice7A* device;
    int32_t values[256];
};

// Control-map entry states and triggers.
constexpr uint32_t DINPUT_ARMED = 0;
constexpr uint32_t DINPUT_FIRED = 1;
constexpr uint32_t DINPUT_WAITING = 2;
constexpr uint32_t DINPUT_OFF = 3;
constexpr uint32_t DINPUT_TRIGGER_DOWN = 0;
constexpr uint32_t DINPUT_TRIGGER_RELEASED = 1;
constexpr uint32_t DINPUT_TRIGGER_ALWAYS = 2;
constexpr uint32_t DINPUT_BUILTIN_ID = 0x0FFF0000u; // + k for the 12 built-in entries
constexpr uint32_t DINPUT_BUILTIN_COUNT = 12;

struct InputControlEntry;
using InputEntryCallback = void (*)(InputControlEntry* entry);

struct InputControlEntry {
    uint32_t id;        // 0 for caller entries
    uint32_t state;     // DINPUT_ARMED .. DINPUT_OFF
    uint32_t source;    // controller slot; 0 = none (reads as always 0)
    uint32_t trigger;   // DINPUT_TRIGGER_*; 4 and 5 never fire
    uint32_t afterFire; // 0 re-arm, 1 wait for release
    uint32_t timerMode; // 0 none, 1 count down, 2 held back while up, 3 count while down
    float delay;        // seconds
    float timer;        // seconds
    InputEntryCallback callback;
};

// A controller with n caller entries followed by the 12 built-in ones
// (Escape, RControl, Up, Down, Left, Right: first "down", then "released").
struct InputControlMap {
    uint8_t controller;
    uint32_t count; // n + 12
    InputControlEntry* entries;
};

// Creates N controller records, the DirectInput interface, the keyboard and
// the mouse, then enumerates force-feedback joysticks and then all attached
// ones (a force-feedback pad is met twice and takes two slots). 1 on success;
// a failure of the interface, keyboard or mouse closes everything and gives 0.
int32_t DInput_Open(int32_t controllers);
void DInput_Close();
// Acquires (on != 0) or releases every device; on application activation.
void DInput_SetAcquired(int32_t on);

// The first free controller that a device of this kind attaches to, its
// values cleared; DINPUT_NO_CONTROLLER when none.
uint8_t DInput_AllocController(uint32_t kind);
void DInput_FreeController(uint8_t index);
// Binds a controller to a device slot of the kind (0 detaches). 1 on success.
int32_t DInput_AttachDevice(uint8_t index, uint32_t kind);
// Reads the controller's device into its values; 1 for a controller in use.
// A lost device is acquired again and that read does not count.
int32_t DInput_ReadController(uint8_t index);

// Slot tests; 0 for a slot >= 256 or a controller not read this frame.
int32_t DInput_IsDown(uint8_t index, uint32_t slot);
int32_t DInput_IsUp(uint8_t index, uint32_t slot);
int32_t DInput_WasReleased(uint8_t index, uint32_t slot);
int32_t DInput_GetValue(uint8_t index, uint32_t slot);
int32_t DInput_IsReadable(uint8_t index);
int32_t DInput_WasRead(uint8_t index);
// The controller record (null for a bad index or before DInput_Open).
InputController* DInput_GetController(uint8_t index);
int32_t DInput_GetControllerCount();

// Control maps.
InputControlMap* DInput_CreateControlMap(uint8_t controller, uint32_t entries);
InputControlMap* DInput_CreatePadMap(uint32_t entries, uint32_t kind);
void DInput_FreePadMap(InputControlMap** map);
// Entry setters and getters; `entry` is a caller index 0..n-1 or a built-in
// id. Bad entries are ignored (getters return 0).
void DInput_SetEntryState(InputControlMap* map, uint32_t entry, uint32_t state);
void DInput_SetEntrySource(InputControlMap* map, uint32_t entry, uint32_t source);
uint32_t DInput_GetEntryState(InputControlMap* map, uint32_t entry);
uint32_t DInput_GetEntrySource(InputControlMap* map, uint32_t entry);
uint32_t DInput_GetEntryTimerMode(InputControlMap* map, uint32_t entry, float* delay);
uint32_t DInput_GetEntryAfterFire(InputControlMap* map, uint32_t entry);
// State off; built-in ids are ignored.
void DInput_TurnOffEntry(InputControlMap* map, uint32_t entry);
// Reads the controller and steps every entry that is not off. 0 when the
// controller is not readable or was not read.
int32_t DInput_UpdatePadMap(InputControlMap* map, float dt);
