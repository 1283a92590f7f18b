/*
 * Answers whether a front-end action is pressed or held on one pad or on any of the four. Each
 * public question hands Test a small test function and an action code; Test walks the pads,
 * applies the filters kept in g and stops at the first pad that passes. That pad's number stays in
 * g for FrontEnd_GetLastPad until the next success replaces it.
 */
#include "game/frontend/padtest.h"

#include "engine/shell/input.h"
#include "game/common/controller.h"

namespace {

constexpr uint16_t kPadStart = 24; // pad slot of the start button
constexpr uint16_t kEscape = 1;    // keyboard code

// Game lifetime; FrontEnd_ResetPadFilters sets it to its start values.
struct Filters {
    uint8_t lastPad = 0;
    uint8_t singlePad = FRONTEND_ANY_PAD;
    int32_t filter = 0;
    // Marks are kept while the filter is off, so switching it back on skips the same pads again.
    uint8_t excluded[FRONTEND_PADS] = {};
} g;

using PadTest = bool (*)(InputDevice* device, int32_t pad, int32_t action);

bool Pressed(InputDevice* device, int32_t pad, int32_t action)
{
    return Input_IsPressed(device, Controller_GetActionButton(pad, action)) != 0;
}

bool Held(InputDevice* device, int32_t pad, int32_t action)
{
    return Input_GetValue(device, Controller_GetActionButton(pad, action)) > FRONTEND_HELD_THRESHOLD;
}

bool Back(InputDevice* device, int32_t pad, int32_t)
{
    return Pressed(device, pad, ControllerAction_Back) ||
           (Input_GetDeviceType(device) == INPUT_KEYBOARD && Pressed(device, pad, ControllerAction_Pause));
}

// Ignores the pad number and action that Test passes. The keyboard is fetched directly, so Escape
// counts even on a joystick pad's turn; Test then remembers whichever pad was being tested, for
// example pad 1 when pad 0 has no device.
bool Pause(InputDevice* device, int32_t, int32_t)
{
    if (Input_GetDeviceType(device) == INPUT_PAD && Input_IsPressed(device, kPadStart)) return true;
    InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    return keyboard != nullptr && Input_IsPressed(keyboard, kEscape);
}

bool Never(InputDevice*, int32_t, int32_t) { return false; }

// The loop every test runs: the pads to test (only `pad`, or 0..3), each
// skipped without a device, when excluded under the filter, or when another
// pad is the single pad; the first that passes the test is remembered.
int32_t Test(int32_t pad, PadTest test, int32_t action)
{
    int32_t first = pad, last = pad;
    if (pad == FRONTEND_ANY_PAD) {
        first = 0;
        last = FRONTEND_PADS - 1;
    } else if (pad < 0 || pad >= FRONTEND_PADS) {
        // Rejected here because p indexes g.excluded below.
        return 0;
    }
    for (int32_t p = first; p <= last; ++p) {
        InputDevice* device = Controller_GetPad(p);
        if (device == nullptr) continue;
        if (g.filter && g.excluded[p]) continue;
        // Also holds for a question about one pad: asking pad 2 while the single pad is 1 returns
        // 0.
        if (g.singlePad != FRONTEND_ANY_PAD && g.singlePad != p) continue;
        if (test(device, p, action)) {
            // Written only on success, so a failed test leaves the earlier pad in place.
            g.lastPad = static_cast<uint8_t>(p);
            return 1;
        }
    }
    return 0;
}

} // namespace

int32_t FrontEnd_IsUpPressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Up); }
int32_t FrontEnd_IsDownPressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Down); }
int32_t FrontEnd_IsLeftPressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Left); }
int32_t FrontEnd_IsRightPressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Right); }
int32_t FrontEnd_IsSelectPressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Select); }
int32_t FrontEnd_IsAction5Pressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Button5); }
int32_t FrontEnd_IsAction6Pressed(int32_t pad) { return Test(pad, Pressed, ControllerAction_Button6); }
int32_t FrontEnd_IsBackPressed(int32_t pad) { return Test(pad, Back, 0); }
int32_t FrontEnd_IsUpHeld(int32_t pad) { return Test(pad, Held, ControllerAction_Up); }
int32_t FrontEnd_IsDownHeld(int32_t pad) { return Test(pad, Held, ControllerAction_Down); }
int32_t FrontEnd_IsLeftHeld(int32_t pad) { return Test(pad, Held, ControllerAction_Left); }
int32_t FrontEnd_IsRightHeld(int32_t pad) { return Test(pad, Held, ControllerAction_Right); }
int32_t FrontEnd_IsPausePressed(int32_t pad) { return Test(pad, Pause, 0); }
int32_t FrontEnd_IsAnyButtonPressed(int32_t pad) { return Test(pad, Never, 0); }

int32_t FrontEnd_IsSelectPressedOnAnyPad()
{
    // Each pad goes through Test by itself, so the filters and the remembered pad work as usual.
    for (int32_t p = 0; p < FRONTEND_PADS; ++p)
        if (FrontEnd_IsSelectPressed(p)) return 1;
    return 0;
}

int32_t FrontEnd_GetLastPad() { return g.lastPad; }

void FrontEnd_SetSinglePad(int32_t pad)
{
    // The range is tested before narrowing to a byte, as 257 would otherwise become pad 1. Any
    // number outside 0 to 3 lifts the restriction.
    g.singlePad = pad >= 0 && pad < FRONTEND_PADS ? static_cast<uint8_t>(pad) : FRONTEND_ANY_PAD;
}

int32_t FrontEnd_GetSinglePad() { return g.singlePad; }
void FrontEnd_SetPadFilter(int32_t on) { g.filter = on ? 1 : 0; }
int32_t FrontEnd_GetPadFilter() { return g.filter; }

void FrontEnd_SetPadExcluded(int32_t pad, int32_t excluded)
{
    if (pad >= 0 && pad < FRONTEND_PADS) g.excluded[pad] = excluded ? 1 : 0;
}

int32_t FrontEnd_IsPadExcluded(int32_t pad) { return pad >= 0 && pad < FRONTEND_PADS ? g.excluded[pad] : 0; }

// Assigns a fresh value, so each field returns to the initialiser in its declaration.
void FrontEnd_ResetPadFilters() { g = Filters{}; }
