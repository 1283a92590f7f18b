// Controllers turn raw device inputs into named actions ("FeUp",
// "Accelerate", "FeAction" ...). An action has up to four bindings, each a
// device input with a half-axis mode and a ramp time; it yields an analog
// value in -1..1 that ramps in over the binding's ramp time, and a button
// state. Values can be injected by code. After a page change every action
// still held is latched and reads as zero until it is released.
//
// Times are the state stack's total time (State_GetTotalTime).
#pragma once

#include <cstdint>

struct InputDevice;
struct ObjectList;

// Button states.
enum : int32_t {
    kViButtonUp = 1,
    kViButtonPressed = 2, // went down this frame
    kViButtonHeld = 3,
    kViButtonReleased = 4, // went up this frame
};

inline constexpr int kViBindingSlots = 4;

struct ViBinding {
    InputDevice* device; // null: slot unused
    int16_t code;        // input slot of the device; -1: unused
    int32_t mode;        // < 0 negative half-axis, 0 whole axis or button, > 0 positive half-axis
    float rampTime;      // seconds; 0 takes the value at once
};

struct ViController;

// Pooled in its controller's action list.
struct ViAction {
    uint32_t nameHash; // String_Hash(name, no white-space skipping, upper case)
    ViController* controller;
    uint32_t latched; // 1 while the action must be released before it counts again
    ViBinding binding[kViBindingSlots];
    int32_t activeSlot; // slot that gave the last non-zero value
    float rampFrom;     // always 0
    float raw;          // last sampled value after the mode filter
    float rampStart, rampEnd;
    float value;
    uint32_t injected;
    float injectedValue;
    int32_t buttonState; // kViButton*
    float injectTime;
};

// Pooled in the controller list.
struct ViController {
    uint32_t tag;          // controllerTag
    uint32_t resetPending; // 1 after a page change until every latched action is released
    uint32_t enabled;      // 1 once devices are bound
    InputDevice* pad;
    InputDevice* mouse;
    InputDevice* keyboard;
    ObjectList* actions; // ViAction
    // 1: page changes leave this controller alone (ViController_SetPageLatch).
    uint32_t pageFree;
};

// A controller with an empty action list, counted among the library's live
// controllers; null without the library or when a list cannot be had.
ViController* ViController_Create();
// Destroys the action list, frees the record and clears the handle.
void ViController_Destroy(ViController** controller);
// enabled = 1; the mouse and keyboard of index 0 and the pad of `padIndex`
// (null when absent).
void ViController_BindDevices(ViController* controller, int32_t padIndex);
// 0 keyboard, 1 mouse, 2 pad; null for other types.
InputDevice* ViController_GetDeviceOfType(const ViController* controller, int32_t type);
// The action of that name (a new one when there is none; null when the list
// is exhausted or the slot is not 0..3) with its name and owner set, its
// button state up, its injected value 0 and the slot's binding stored.
ViAction* ViController_AddAction(ViController* controller, const char* name, int32_t slot, InputDevice* device,
                                 int32_t code, int32_t mode, float rampTime);
// Binds "device,input[,mode]" to the slot; "input[seconds]" gives the ramp
// time ("Pad,Left[0.25],-1"). Device names and input names are those of the
// input module; an input of exactly that name is bound before one whose name
// only begins with it ("Keyboard,L" is the L key, not "LBracket"), and a
// name that only begins another's is bound as found, with a message. Null
// for an empty text, and (with a message naming the action and the text) for
// a device or input the input module does not know, which binds nothing.
ViAction* ViController_AddBindingFromText(ViController* controller, const char* name, int32_t slot, const char* text);
// Reads the configuration `path`: every child of "ViController::Actions" is
// an action (key = name) whose value holds up to three binding texts
// separated by '|' (double quotes honoured), bound to slots 1, 2 and 3; a
// text naming an unknown device or input is left out with a message and the
// others stay. 1 when at least one binding was made.
int32_t ViController_Load(ViController* controller, const char* path);
ViAction* ViController_FindAction(const ViController* controller, const char* name);
ViAction* ViController_FindActionByHash(const ViController* controller, uint32_t hash);
// The action's value this frame (sampled unless a value was injected at this
// time); 0 for null, and 0 while the controller waits for latched actions to
// be released.
float ViController_GetAnalog(ViAction* action);
// kViButton* for this frame from bindings 1 to 3 (or the injected state); up
// while the controller waits for latched actions; 0 for null.
int32_t ViController_GetButtonState(ViAction* action);
// Injects a value for the current time and steps the injected button state
// (a positive value: up -> pressed -> held; otherwise pressed or held ->
// released -> up).
void ViController_SetValue(ViAction* action, float value);
// Latches every action whose value is not 0 (pointer axes of the
// controller's mouse excepted) and sets resetPending.
void ViController_LatchActive(ViController* controller);
// Whether a page change of an interface latches the controller's held
// actions (1, as every controller starts). A controller that reads no
// page, such as the one a kart is driven by, is set to 0: a key held while
// a display page changes keeps acting.
void ViController_SetPageLatch(ViController* controller, int32_t latch);
