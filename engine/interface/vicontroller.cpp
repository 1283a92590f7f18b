/*
 * Turns keyboard, mouse and pad input into named actions that are read as an analog value or a
 * button state. Loading parses binding texts into an action's slots; the devices are sampled when
 * an action is read, so values and ramps move on only through reads. A value can also be injected,
 * and then stands in for the devices for the frame. After a latch, reads report rest until the
 * latched actions have been seen at rest, and it is an action's own read that clears its latch.
 */
#include "engine/interface/vicontroller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/shell/app.h"
#include "engine/core/config.h"
#include "engine/shell/input.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/state.h"
#include "engine/core/string.h"
#include "engine/interface/viglobals.h"

namespace {

// Doubles as the frame's stamp: injection times are compared with ==, so an injected value counts
// while this clock reads the same.
float Now() { return State_GetTotalTime(); }

// The input module's table entry of a device type's slot ("K|LBracket").
const char* EntryOf(uint32_t type, int32_t code)
{
    // The caller keeps the code inside the type's table. Any type other than keyboard or mouse
    // reads the pad table.
    const InputActionTable* table = Input_GetActionTable();
    return type == INPUT_KEYBOARD ? table->keyboard[code] : type == INPUT_MOUSE ? table->mouse[code] : table->pad[code];
}

// Whether the entry names exactly `input`.
bool NamesExactly(const char* entry, const char* input)
{
    if (entry == nullptr) return false;
    const size_t length = std::strlen(input);
    // The name has to be followed by a comma or the end of the entry. For "K|LBracket" the input
    // "L" matches the first letter after the bar, but the next one is "B", so it is refused.
    for (const char* at = entry; (at = std::strchr(at, '|')) != nullptr; ++at)
        if (std::strncmp(at + 1, input, length) == 0 && (at[1 + length] == ',' || at[1 + length] == '\0')) return true;
    return false;
}

// The slot of an input named exactly, else the input module's first slot
// whose entry holds the name. The input module finds a name at the start
// of an entry, so on its own "L" would find "LBracket", "X" the pad's "XAxis"
// and "Y" its "YAxis": the key or button the file names is the one bound.
int32_t SlotOfInput(uint32_t type, const char* input)
{
    const int32_t slots = type == INPUT_KEYBOARD ? INPUT_KEYBOARD_SLOTS
                          : type == INPUT_MOUSE  ? INPUT_MOUSE_SLOTS
                                                 : INPUT_PAD_SLOTS;
    // An empty name skips the exact search, where it would match an entry whose bar is followed at
    // once by a comma or the end.
    if (*input != '\0')
        for (int32_t code = 0; code < slots; ++code)
            if (NamesExactly(EntryOf(type, code), input)) return code;
    return Input_FindSlotByName(type, input);
}

int32_t HasHash(void* entry, void* hash)
{
    return static_cast<ViAction*>(entry)->nameHash == *static_cast<uint32_t*>(hash) ? 1 : 0;
}

bool Bound(const ViBinding& b) { return b.device && b.code != -1; }

// Callers test Bound first; a code of -1 would turn into 65535 here.
uint16_t Slot(const ViBinding& b) { return static_cast<uint16_t>(b.code); }

int32_t IsLatched(void* entry, void*) { return static_cast<ViAction*>(entry)->latched ? 1 : 0; }

bool AnyLatched(const ViController* controller)
{
    return List_ForEach(controller->actions, IsLatched, nullptr) != nullptr;
}

// A pointer axis of the controller's mouse read as -1..1 across the screen
// (the half sizes are whole pixels).
float PointerAxis(float v, int32_t screenSize)
{
    // On a screen 1280 wide, half is 640: position 0 gives -1, 960 gives 0.5. A size of 0 or 1
    // halves to 0, and the result is then 0 instead of a division by zero.
    const int32_t half = screenSize / 2;
    return half != 0 ? (v - static_cast<float>(half)) / static_cast<float>(half) : 0.0f;
}

// Samples the bindings into value and raw (see the header's ramp rule).
void UpdateAction(ViAction* a)
{
    const float now = Now();
    // First moves a running ramp on, using the raw value of the previous sample. With rampFrom 0,
    // raw 1 and a ramp from 10.0 to 10.5, a read at 10.25 gives 0.5. A span of 0 takes raw
    // directly and avoids the division.
    if (a->value != 0.0f || a->raw != 0.0f) {
        const float span = a->rampEnd - a->rampStart;
        a->value = span > 0.0f
                       ? std::clamp(a->rampFrom + (a->raw - a->rampFrom) * (now - a->rampStart) / span, -1.0f, 1.0f)
                       : a->raw;
        if (now >= a->rampEnd) a->value = a->raw;
    }

    // The lowest slot that still has a non-zero raw value after its mode is applied wins; later
    // slots are then not sampled.
    bool found = false;
    for (int32_t s = 0; s < kViBindingSlots && !found; ++s) {
        const ViBinding& b = a->binding[s];
        if (!Bound(b)) continue;
        const float v = Input_GetValue(b.device, Slot(b));
        if (v == 0.0f) continue;
        a->activeSlot = s;
        a->raw = v;
        // A non-zero mode picks one half of an axis. With mode 0 a pointer axis is not scaled to
        // the screen and keeps the input module's own reading.
        if (b.mode != 0) {
            if (b.device == a->controller->mouse && b.code == 0)
                a->value = a->raw = PointerAxis(v, App_GetScreenWidth());
            else if (b.device == a->controller->mouse && b.code == 1)
                a->value = a->raw = PointerAxis(v, App_GetScreenHeight());
            // A reading of -0.6 becomes 0.6 under a negative mode and 0 under a positive one; at 0
            // the search goes on to the next slot.
            if (b.mode < 0)
                a->raw = a->raw < 0.0f ? -a->raw : 0.0f;
            else
                a->raw = a->raw < 0.0f ? 0.0f : a->raw;
        }
        if (b.rampTime == 0.0f) {
            a->value = a->raw;
            a->rampStart = a->rampEnd = now;
        } else if (a->value == 0.0f) {
            // A ramp starts only from a value of 0, so holding the input does not restart it. The
            // value stays 0 on this read and rises on later ones.
            a->rampStart = now;
            a->rampEnd = now + b.rampTime;
        }
        found = a->raw != 0.0f;
    }
    if (found) return;
    // On the frame of a release the value stands for one more frame.
    for (const ViBinding& b : a->binding)
        if (Bound(b) && Input_IsReleased(b.device, Slot(b))) return;
    // Back to rest. The value has to return to 0 for the next press to start a new ramp.
    a->value = a->raw = a->rampStart = a->rampEnd = 0.0f;
}

int32_t BoundButtonState(const ViAction* a)
{
    // Starts at slot 1, so a binding in slot 0 feeds the analog value but not the button state.
    // The first slot with any activity decides: a release in slot 1 is reported even while slot 2
    // is held.
    for (int32_t s = 1; s < kViBindingSlots; ++s) {
        const ViBinding& b = a->binding[s];
        if (!Bound(b)) continue;
        if (Input_IsPressed(b.device, Slot(b))) return kViButtonPressed;
        if (Input_IsHeld(b.device, Slot(b))) return kViButtonHeld;
        if (Input_IsReleased(b.device, Slot(b))) return kViButtonReleased;
    }
    return kViButtonUp;
}

int32_t Latch(void* entry, void*)
{
    auto* a = static_cast<ViAction*>(entry);
    // Judges by the value left by the last analog read or injection; no device is sampled here.
    if (a->value == 0.0f) return 0;
    const ViBinding& active = a->binding[std::clamp(a->activeSlot, 0, kViBindingSlots - 1)];
    // A pointer resting off centre keeps a non-zero value. If it were latched, reads would stay
    // blocked until it sat exactly at the centre.
    const bool pointerAxis =
        active.device && active.device == a->controller->mouse && (active.code == 0 || active.code == 1);
    if (!pointerAxis) a->latched = 1;
    return 0;
}

} // namespace

ViController* ViController_Create()
{
    ViGlobals* vi = ViGlobals_Get();
    if (!vi) return nullptr;
    auto* c = static_cast<ViController*>(List_Alloc(vi->controllers));
    if (!c) return nullptr;
    c->tag = vi->controllerTag;
    c->actions = List_Create(sizeof(ViAction), 4);
    if (!c->actions) {
        // The pool entry goes back, so a controller without an action list is not left in the
        // list; the count has not been raised yet.
        List_Free(vi->controllers, c);
        return nullptr;
    }
    ++vi->controllerCount;
    return c;
}

void ViController_Destroy(ViController** controller)
{
    ViGlobals* vi = ViGlobals_Get();
    if (!controller || !*controller) return;
    List_Destroy(&(*controller)->actions);
    // Once the library is down there is no pool to return the entry to, but the action list is
    // still destroyed.
    if (vi) {
        List_Free(vi->controllers, *controller);
        // Taken afresh from the list rather than decremented, which keeps the equality that
        // Vi_Validate checks.
        vi->controllerCount = List_GetCount(vi->controllers);
    }
    *controller = nullptr;
}

void ViController_BindDevices(ViController* controller, int32_t padIndex)
{
    if (!controller) return;
    // Has to run before bindings are added from text: a binding copies the device pointer at that
    // moment, so one made earlier holds whatever the controller had then, and a null device counts
    // as unbound.
    controller->enabled = 1;
    controller->mouse = Input_GetDevice(INPUT_MOUSE, 0);
    controller->keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    controller->pad = Input_GetDevice(INPUT_PAD, padIndex);
}

InputDevice* ViController_GetDeviceOfType(const ViController* controller, int32_t type)
{
    if (!controller) return nullptr;
    // These numbers have to agree with the input module's device types, because
    // ViController_AddBindingFromText passes such a type straight in.
    switch (type) {
    case 0: return controller->keyboard;
    case 1: return controller->mouse;
    case 2: return controller->pad;
    default: return nullptr;
    }
}

ViAction* ViController_AddAction(ViController* controller, const char* name, int32_t slot, InputDevice* device,
                                 int32_t code, int32_t mode, float rampTime)
{
    if (!controller || slot < 0 || slot >= kViBindingSlots) return nullptr;
    uint32_t hash = String_Hash(name, 0, 1);
    // One action per name: calls with different slots add to the same action, and a repeated slot
    // is overwritten.
    auto* a = static_cast<ViAction*>(List_ForEach(controller->actions, HasHash, &hash));
    if (!a) a = static_cast<ViAction*>(List_Alloc(controller->actions));
    if (!a) return nullptr;
    a->nameHash = hash;
    a->controller = controller;
    // Also resets an action that already existed, so adding a binding to it drops its injected
    // button state.
    a->buttonState = kViButtonUp;
    a->injectedValue = 0.0f;
    a->binding[slot] = ViBinding{device, static_cast<int16_t>(code), mode, rampTime};
    return a;
}

ViAction* ViController_AddBindingFromText(ViController* controller, const char* name, int32_t slot, const char* text)
{
    if (!text || !*text) return nullptr;
    char copy[CONFIG_NAME_SIZE];
    std::snprintf(copy, sizeof copy, "%s", text);
    char* tokens[3] = {};
    // The parts are device, input with an optional ramp time in brackets, and mode. A second part
    // "LBracket[0.25]" and a third part "-1" give the input LBracket, a ramp of 0.25 and mode -1.
    // Without a third part the mode is 0.
    const int32_t count = std::min(String_Tokenize(copy, tokens, 3, ",", 0), 3);
    const char* input = count > 1 ? tokens[1] : "";
    float rampTime = 0.0f;
    if (char* bracket = count > 1 ? std::strchr(tokens[1], '[') : nullptr) {
        *bracket = '\0';
        rampTime = static_cast<float>(std::atof(bracket + 1));
    }
    const int32_t type = Input_GetDeviceTypeFromName(tokens[0]);
    const int32_t code = type >= 0 ? SlotOfInput(static_cast<uint32_t>(type), input) : -1;
    const int32_t mode = count > 2 ? std::atoi(tokens[2]) : 0;
    // A device or input the input module does not know binds nothing: the
    // action keeps its other bindings.
    if (type < 0) {
        std::fprintf(stderr, "%s: %s: no device \"%s\" (\"%s\"); the binding is left out\n", __func__, name,
                     tokens[0] ? tokens[0] : "", text);
        return nullptr;
    }
    if (code < 0) {
        std::fprintf(stderr, "%s: %s: the %s has no \"%s\" (\"%s\"); the binding is left out\n", __func__, name,
                     tokens[0], input, text);
        return nullptr;
    }
    // Bound as looked up; a name that only begins another's is told.
    if (const char* entry = EntryOf(static_cast<uint32_t>(type), code); entry != nullptr && !NamesExactly(entry, input))
        std::fprintf(stderr, "%s: %s: \"%s\" (\"%s\") is read as %s\n", __func__, name, input, text, entry);
    return ViController_AddAction(controller, name, slot, ViController_GetDeviceOfType(controller, type), code, mode,
                                  rampTime);
}

int32_t ViController_Load(ViController* controller, const char* path)
{
    ConfigNode* config = controller ? Config_Load(path) : nullptr;
    if (!config) return 0;
    int32_t bound = 0;
    Config_SetSection(config, "ViController");
    for (ConfigNode* n = Config_GetFirstChild(config, "Actions"); n; n = Config_GetNextSibling(n)) {
        char value[CONFIG_NAME_SIZE];
        // Copied because the value is split in place. A node without a value becomes an empty
        // text, which binds nothing.
        std::snprintf(value, sizeof value, "%s", Config_GetNodeValue(n) ? Config_GetNodeValue(n) : "");
        char* texts[3] = {};
        const int32_t count = std::min(String_Tokenize(value, texts, 3, "|", 1), 3);
        for (int32_t i = 0; i < count; ++i)
            if (ViController_AddBindingFromText(controller, Config_GetNodeKey(n), i + 1, texts[i])) bound = 1;
    }
    Config_Close(config);
    return bound;
}

ViAction* ViController_FindActionByHash(const ViController* controller, uint32_t hash)
{
    if (!controller) return nullptr;
    return static_cast<ViAction*>(List_ForEach(controller->actions, HasHash, &hash));
}

ViAction* ViController_FindAction(const ViController* controller, const char* name)
{
    return ViController_FindActionByHash(controller, String_Hash(name, 0, 1));
}

float ViController_GetAnalog(ViAction* action)
{
    if (!action) return 0.0f;
    // An injected value counts only at the time it was set. The first read at another time drops
    // it and samples the devices again.
    if (action->injected && action->injectTime == Now())
        action->value = action->injectedValue;
    else {
        action->injected = 0;
        UpdateAction(action);
    }
    ViController* c = action->controller;
    if (!c->resetPending) return action->value;
    // The action is sampled above even while reads are blocked, since that is how its return to 0
    // is noticed.
    if (action->value == 0.0f) action->latched = 0;
    // The read that clears the last latch still returns 0; the next one gives the real value.
    if (!AnyLatched(c)) c->resetPending = 0;
    return 0.0f;
}

int32_t ViController_GetButtonState(ViAction* action)
{
    if (!action) return 0;
    int32_t state;
    if (action->injected) {
        // An injected state from an earlier time is reported once more by this read; the next read
        // asks the devices.
        if (action->injectTime != Now()) action->injected = 0;
        state = action->buttonState;
    } else {
        state = BoundButtonState(action);
    }
    ViController* c = action->controller;
    if (!c->resetPending) return state;
    // A released button still counts as active, so the latch holds until the state is fully up.
    if (state == kViButtonUp) action->latched = 0;
    if (!AnyLatched(c)) c->resetPending = 0;
    return kViButtonUp;
}

void ViController_SetValue(ViAction* action, float value)
{
    if (!action) return;
    action->injected = 1;
    action->injectedValue = value;
    action->injectTime = Now();
    // Moves one step per call: the values 1, 1, 0, 0 starting from up give pressed, held,
    // released, up. Two calls in one frame therefore take two steps. A negative value counts as
    // not pressed.
    int32_t& s = action->buttonState;
    if (value > 0.0f) {
        if (s == kViButtonUp)
            s = kViButtonPressed;
        else if (s == kViButtonPressed)
            s = kViButtonHeld;
    } else if (s == kViButtonPressed || s == kViButtonHeld) {
        s = kViButtonReleased;
    } else if (s == kViButtonReleased) {
        s = kViButtonUp;
    }
}

void ViController_LatchActive(ViController* controller)
{
    if (!controller) return;
    List_ForEach(controller->actions, Latch, nullptr);
    // Set even when nothing was latched; the first read then returns rest and clears it.
    controller->resetPending = 1;
}

void ViController_SetPageLatch(ViController* controller, int32_t latch)
{
    // Stored the other way round: a latch of 0 gives pageFree 1, and any other value gives 0.
    if (controller) controller->pageFree = latch ? 0u : 1u;
}
