/*
 * Reads the keyboard, the mouse and joysticks through DirectInput 7 into a table of values per
 * controller, and runs armed, timed control entries on top of those values. Opening fills a set of
 * device slots; a controller then attaches to a slot, which counts its users. A read turns the
 * device's state into controller values, and DInput_UpdatePadMap does that read, steps the entries
 * of a control map and runs their callbacks. The slots and controllers live in g_devices, so
 * DInput_Open has to succeed before a controller can be allocated, and DInput_Close takes devices
 * and controllers away together.
 */
#include "engine/shell/dinput.h"

#include <cstring>

#include "engine/shell/input.h"
#include "engine/core/mem.h"
#include "engine/shell/win.h"
#include "platform/dinput/dinput.h"

namespace {

// Slot 0 is the keyboard, slot 1 the mouse, and slots 2 to 7 hold up to six joysticks.
constexpr int kSlots = 8;
constexpr int kFirstJoystickSlot = 2;
// The keyboard can serve up to six controllers at once; a mouse or joystick slot accepts a new
// user only while it has none.
constexpr uint8_t kKeyboardUsers = 6;
constexpr DWORD kCooperation = DISCL_FOREGROUND | DISCL_NONEXCLUSIVE; // 6

struct DeviceSlot {
    IDirectInputDevice7A* device;
    uint32_t kind;
    // Number of controllers attached; DInput_AttachDevice keeps it in step with the controllers'
    // kind and slot.
    uint8_t users;
};

// Open from DInput_Open to DInput_Close.
struct InputDevices {
    IDirectInput7A* directInput;
    DeviceSlot slots[kSlots];
    // Next free joystick slot; EnumJoystick moves it on across both enumeration passes, and kSlots
    // means full.
    int nextJoystickSlot;
    InputController* controllers;
    int32_t controllerCount;
    // Controllers with DINPUT_IN_USE set, so a full table is refused without a search.
    int32_t inUse;
};

InputDevices g_devices;

// Value slots watched by the built-in entries; the index wraps at six, so entries six apart watch
// the same source.
constexpr uint32_t kBuiltinSources[6] = {1, 157, 200, 208, 203, 205};

// Takes the pointer by reference and nulls it, so a second call does nothing.
void ReleaseDevice(IDirectInputDevice7A*& device)
{
    if (device == nullptr) return;
    device->Unacquire();
    device->Release();
    device = nullptr;
}

HWND MainWindow()
{
    const MainWindowInfo* info = Win_GetMainWindowInfo();
    return info != nullptr ? info->window : HWND{};
}

HINSTANCE AppInstance()
{
    const MainWindowInfo* info = Win_GetMainWindowInfo();
    return info != nullptr ? info->instance : HINSTANCE{};
}

// Sets one DWORD property on the device or on one axis.
HRESULT SetDword(IDirectInputDevice7A* device, DIPROPID property, DWORD how, DWORD object, DWORD value)
{
    // DirectInput requires both sizes in the header: that of the whole property structure and that
    // of the header itself.
    DIPROPDWORD p{};
    p.diph = {sizeof p, sizeof p.diph, object, how};
    p.dwData = value;
    return device->SetProperty(property, &p.diph);
}

HRESULT SetRange(IDirectInputDevice7A* device, DWORD axisOffset, LONG min, LONG max)
{
    DIPROPRANGE p{};
    p.diph = {sizeof p, sizeof p.diph, axisOffset, DIPH_BYOFFSET};
    p.lMin = min;
    p.lMax = max;
    return device->SetProperty(DIPROP_RANGE, &p.diph);
}

// Creates a device in a slot. Acquiring may fail while the window is in the
// background; that is no creation failure, the first read acquires again.
int32_t CreateSystemDevice(const GUID& guid, const DIDATAFORMAT* format, int slot, uint32_t kind)
{
    IDirectInputDevice7A* device = nullptr;
    void* out = nullptr;
    if (FAILED(g_devices.directInput->CreateDeviceEx(guid, IID_IDirectInputDevice7A, &out, nullptr))) return 0;
    device = static_cast<IDirectInputDevice7A*>(out);
    // Data format, cooperative level and buffer size have to be set before Acquire, since
    // DirectInput refuses to change them on an acquired device.
    bool ok =
        SUCCEEDED(device->SetDataFormat(format)) && SUCCEEDED(device->SetCooperativeLevel(MainWindow(), kCooperation));
    if (ok && kind == DINPUT_KIND_MOUSE) ok = SUCCEEDED(SetDword(device, DIPROP_BUFFERSIZE, DIPH_DEVICE, 0, 16));
    if (!ok) {
        ReleaseDevice(device);
        // The slot stays empty on failure, so DInput_AttachDevice finds no device there.
        g_devices.slots[slot] = DeviceSlot{};
        return 0;
    }
    device->Acquire();
    g_devices.slots[slot] = DeviceSlot{device, kind, 0};
    return 1;
}

BOOL EnumJoystick(const DIDEVICEINSTANCEA* instance, void*)
{
    // The low byte of dwDevType is the device type; the higher bytes carry subtype and flags and
    // would spoil the comparison.
    if ((instance->dwDevType & 0xFF) != DIDEVTYPE_JOYSTICK) return DIENUM_CONTINUE;
    void* out = nullptr;
    if (FAILED(g_devices.directInput->CreateDeviceEx(instance->guidInstance, IID_IDirectInputDevice7A, &out, nullptr)))
        return DIENUM_CONTINUE;
    auto* device = static_cast<IDirectInputDevice7A*>(out);
    // Both stick axes report -128 to 127. The dead zone is in ten-thousandths of the travel from
    // the centre, so 2500 makes the inner quarter read as centred. A joystick that refuses one of
    // these settings is dropped and the enumeration goes on.
    const bool ok = SUCCEEDED(device->SetDataFormat(&c_dfDIJoystick)) &&
                    SUCCEEDED(device->SetCooperativeLevel(MainWindow(), kCooperation)) &&
                    SUCCEEDED(SetRange(device, DIJOFS_X, -128, 127)) &&
                    SUCCEEDED(SetRange(device, DIJOFS_Y, -128, 127)) &&
                    SUCCEEDED(SetDword(device, DIPROP_DEADZONE, DIPH_BYOFFSET, DIJOFS_X, 2500)) &&
                    SUCCEEDED(SetDword(device, DIPROP_DEADZONE, DIPH_BYOFFSET, DIJOFS_Y, 2500));
    if (!ok) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    device->Acquire();
    // With the slots used up this device has no place, and stopping saves opening further ones.
    if (g_devices.nextJoystickSlot >= kSlots) {
        ReleaseDevice(device);
        return DIENUM_STOP;
    }
    g_devices.slots[g_devices.nextJoystickSlot++] = DeviceSlot{device, DINPUT_KIND_JOYSTICK, 0};
    // Joysticks offer their product name for detection only while the controller model is still 0.
    if (Input_GetControllerModel() == 0) {
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof info;
        if (SUCCEEDED(device->GetDeviceInfo(&info))) Input_DetectControllerModel(info.tszProductName);
    }
    return DIENUM_CONTINUE;
}

// Bounds-checked lookup behind the public calls; null when the module is closed or the index is
// out of range.
InputController* Controller(uint8_t index)
{
    if (g_devices.controllers == nullptr || index >= g_devices.controllerCount) return nullptr;
    return &g_devices.controllers[index];
}

// Keys and buttons: 1 while down, -1 in the first read after they go up.
int32_t ButtonRule(bool down, int32_t previous)
{
    // Down, down, up, up gives 1, 1, -1, 0. The -1 lasts for one successful read, so a second read
    // before the value is checked loses the release.
    if (down) return 1;
    return previous == 1 ? -1 : 0;
}

// Turns the signs of the three main axes into six button-like values, so directions can serve as
// entry sources. It has to run after slots 33 to 35 are stored. A mouse moving left with lX = -3
// sets slot 45 to 1; when it stops, lX is 0 and slot 45 becomes -1 for one read.
void DirectionSlots(InputController* c)
{
    int32_t* v = c->values;
    v[45] = ButtonRule(v[33] < 0, v[45]);
    v[46] = ButtonRule(v[33] > 0, v[46]);
    v[47] = ButtonRule(v[34] < 0, v[47]);
    v[48] = ButtonRule(v[34] > 0, v[48]);
    v[49] = ButtonRule(v[35] < 0, v[49]);
    v[50] = ButtonRule(v[35] > 0, v[50]);
}

// One device read into the controller's values; the device's result.
HRESULT ReadDevice(InputController* c)
{
    IDirectInputDevice7A* device = c->device;
    int32_t* v = c->values;
    switch (c->kind) {
    case DINPUT_KIND_KEYBOARD: {
        BYTE keys[256];
        const HRESULT hr = device->GetDeviceState(sizeof keys, keys);
        if (FAILED(hr)) return hr;
        // The high bit of a key's byte means down. Keyboard values are indexed by key code, unlike
        // mouse and joystick values, whose buttons start at slot 1.
        for (int k = 0; k < 256; ++k) v[k] = ButtonRule((keys[k] & 0x80) != 0, v[k]);
        return hr;
    }
    case DINPUT_KIND_MOUSE: {
        DIMOUSESTATE2 m{};
        const HRESULT hr = device->GetDeviceState(sizeof m, &m);
        if (FAILED(hr)) return hr;
        for (int b = 0; b < 8; ++b) v[1 + b] = ButtonRule((m.rgbButtons[b] & 0x80) != 0, v[1 + b]);
        v[33] = m.lX;
        // Device y grows downwards, so it is negated: lY = -5 is stored as 5 and sets direction
        // slot 48.
        v[34] = -m.lY;
        v[35] = m.lZ;
        DirectionSlots(c);
        return hr;
    }
    case DINPUT_KIND_JOYSTICK: {
        // Some joysticks only refresh their state when polled. The result is not needed, because
        // GetDeviceState reports a lost device itself.
        device->Poll();
        DIJOYSTATE j{};
        const HRESULT hr = device->GetDeviceState(sizeof j, &j);
        if (FAILED(hr)) return hr;
        for (int b = 0; b < 32; ++b) v[1 + b] = ButtonRule((j.rgbButtons[b] & 0x80) != 0, v[1 + b]);
        v[33] = j.lX;
        v[34] = -j.lY;
        v[35] = j.lZ;
        v[36] = j.lRx;
        v[37] = -j.lRy;
        v[38] = j.lRz;
        v[39] = j.rglSlider[0];
        v[40] = j.rglSlider[1];
        // A low word of 0xFFFF means the hat is centred and is stored as 0. Other positions are in
        // hundredths of a degree clockwise from north, so right is 9000.
        for (int p = 0; p < 4; ++p)
            v[41 + p] = (j.rgdwPOV[p] & 0xFFFF) == 0xFFFF ? 0 : static_cast<int32_t>(j.rgdwPOV[p]);
        DirectionSlots(c);
        return hr;
    }
    default: return DIERR_NOTINITIALIZED; // kind 4 and detached controllers read nothing
    }
}

// The caller's entries come first and the built-in ones follow, addressed by ids from
// DINPUT_BUILTIN_ID. In a map with 3 caller entries, id DINPUT_BUILTIN_ID + 2 is entries[5]. Ids
// in neither range give null.
InputControlEntry* Entry(InputControlMap* map, uint32_t entry)
{
    if (map == nullptr || map->entries == nullptr) return nullptr;
    const uint32_t callers = map->count - DINPUT_BUILTIN_COUNT;
    if (entry < callers) return &map->entries[entry];
    if (entry >= DINPUT_BUILTIN_ID && entry < DINPUT_BUILTIN_ID + DINPUT_BUILTIN_COUNT)
        return &map->entries[callers + (entry - DINPUT_BUILTIN_ID)];
    return nullptr;
}

bool SourceDown(uint8_t controller, uint32_t source)
{
    // Source 0 means no source: it becomes 256, which DInput_GetValue rejects, so the entry never
    // counts as down.
    return DInput_IsDown(controller, source == 0 ? 256 : source) != 0;
}

bool SourceReleased(uint8_t controller, uint32_t source)
{
    return DInput_WasReleased(controller, source == 0 ? 256 : source) != 0;
}

// Runs the delay that follows a fire. Mode 0 leaves the timer alone and mode 1 counts on every
// update. The countdown stops at 0: with dt 0.1, 0.25 goes to 0.15, 0.05, 0.
void StepTimer(InputControlEntry* e, bool down, float dt)
{
    if (e->timerMode == 0 || !(e->timer > 0.0f)) return;
    auto countDown = [&] { e->timer = e->timer >= dt ? e->timer - dt : 0.0f; };
    switch (e->timerMode) {
    case 1: countDown(); break;
    case 2:
        // Mode 2 does not start until the source is down; once the timer is below the delay it
        // counts on even if the source is let go.
        if (!down && e->timer < e->delay) break;
        countDown();
        break;
    case 3:
        // Mode 3 counts while the source is held, and letting go ends the delay at once.
        if (down)
            countDown();
        else
            e->timer = 0.0f;
        break;
    default: break;
    }
}

} // namespace

int32_t DInput_Open(int32_t controllers)
{
    // Opening again starts from a clean state; controllers and devices from an earlier open are
    // gone.
    DInput_Close();
    if (controllers < 0) controllers = 0;
    if (controllers > 0) {
        g_devices.controllers = static_cast<InputController*>(
            Mem_CallocAligned(sizeof(InputController) * static_cast<size_t>(controllers), 8));
        if (g_devices.controllers == nullptr) return 0;
    }
    g_devices.controllerCount = controllers;
    g_devices.nextJoystickSlot = kFirstJoystickSlot;
    void* out = nullptr;
    if (FAILED(DirectInputCreateEx(AppInstance(), DIRECTINPUT_VERSION_7, IID_IDirectInput7A, &out, nullptr))) {
        DInput_Close();
        return 0;
    }
    g_devices.directInput = static_cast<IDirectInput7A*>(out);
    // Keyboard and mouse are both required, so losing either undoes the whole open. Joysticks are
    // optional and the enumeration results are ignored.
    if (!CreateSystemDevice(GUID_SysKeyboard, &c_dfDIKeyboard, 0, DINPUT_KIND_KEYBOARD) ||
        !CreateSystemDevice(GUID_SysMouse, &c_dfDIMouse2, 1, DINPUT_KIND_MOUSE)) {
        DInput_Close();
        return 0;
    }
    // Force-feedback joysticks are enumerated first and so take the lowest joystick slots.
    g_devices.directInput->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoystick, nullptr,
                                       DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK);
    g_devices.directInput->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoystick, nullptr, DIEDFL_ATTACHEDONLY);
    return 1;
}

// Also cleans up a half-finished open, as empty slots and a null DirectInput are skipped. Devices
// are released before the DirectInput object that made them. Pointers from DInput_GetController
// are invalid afterwards.
void DInput_Close()
{
    Mem_Free(g_devices.controllers);
    g_devices.controllers = nullptr;
    g_devices.controllerCount = 0;
    g_devices.inUse = 0;
    for (DeviceSlot& slot : g_devices.slots) {
        ReleaseDevice(slot.device);
        slot = DeviceSlot{};
    }
    if (g_devices.directInput != nullptr) g_devices.directInput->Release();
    g_devices.directInput = nullptr;
    g_devices.nextJoystickSlot = kFirstJoystickSlot;
}

void DInput_SetAcquired(int32_t on)
{
    if (g_devices.controllers == nullptr) return;
    for (DeviceSlot& slot : g_devices.slots) {
        if (slot.device == nullptr) continue;
        if (on)
            slot.device->Acquire();
        else
            slot.device->Unacquire();
    }
}

// Moves a controller to a device of the given kind, or detaches it for DINPUT_KIND_NONE. Returns 0
// when the controller already has that kind or no suitable slot is free.
int32_t DInput_AttachDevice(uint8_t index, uint32_t kind)
{
    InputController* c = Controller(index);
    if (c == nullptr || kind >= 5 || kind == c->kind) return 0;
    int slot = -1;
    if (kind == DINPUT_KIND_KEYBOARD) {
        if (g_devices.slots[0].device != nullptr && g_devices.slots[0].users < kKeyboardUsers) slot = 0;
    } else if (kind == DINPUT_KIND_MOUSE) {
        if (g_devices.slots[1].device != nullptr && g_devices.slots[1].users == 0) slot = 1;
    } else if (kind != DINPUT_KIND_NONE) {
        for (int s = kFirstJoystickSlot; s < kSlots && slot < 0; ++s)
            if (g_devices.slots[s].device != nullptr && g_devices.slots[s].kind == kind &&
                g_devices.slots[s].users == 0)
                slot = s;
    }
    // The new slot is found before the old one is given up, so a refused change leaves the
    // existing attachment whole.
    if (kind != DINPUT_KIND_NONE && slot < 0) return 0;
    if (c->kind != DINPUT_KIND_NONE && g_devices.slots[c->slot].users > 0) --g_devices.slots[c->slot].users;
    if (kind == DINPUT_KIND_NONE) {
        c->kind = DINPUT_KIND_NONE;
        c->device = nullptr;
        c->slot = 0;
        return 1;
    }
    c->kind = kind;
    c->slot = static_cast<uint32_t>(slot);
    c->device = g_devices.slots[slot].device;
    ++g_devices.slots[slot].users;
    return 1;
}

uint8_t DInput_AllocController(uint32_t kind)
{
    if (g_devices.controllers == nullptr || g_devices.inUse >= g_devices.controllerCount) return DINPUT_NO_CONTROLLER;
    // The index has to stay below DINPUT_NO_CONTROLLER, which is the failure result in the same
    // byte.
    for (int32_t i = 0; i < g_devices.controllerCount && i < DINPUT_NO_CONTROLLER; ++i) {
        InputController* c = &g_devices.controllers[i];
        if ((c->flags & DINPUT_IN_USE) != 0) continue;
        if (!DInput_AttachDevice(static_cast<uint8_t>(i), kind)) continue;
        // Assigning rather than or-ing clears the read flags, so values stay 0 until the first
        // good read. Zeroing the table keeps a 1 left by an earlier user from turning into a false
        // release.
        c->flags = DINPUT_IN_USE;
        std::memset(c->values, 0, sizeof c->values);
        ++g_devices.inUse;
        return static_cast<uint8_t>(i);
    }
    return DINPUT_NO_CONTROLLER;
}

void DInput_FreeController(uint8_t index)
{
    InputController* c = Controller(index);
    if (c == nullptr || (c->flags & DINPUT_IN_USE) == 0) return;
    --g_devices.inUse;
    // Detaching gives the user count back to the slot, so another controller can take the device.
    DInput_AttachDevice(index, DINPUT_KIND_NONE);
    c->flags &= ~DINPUT_IN_USE;
}

// Returns 1 for any controller in use, even if the device gave nothing; whether there are fresh
// values is told by DInput_WasRead and DInput_IsReadable.
int32_t DInput_ReadController(uint8_t index)
{
    InputController* c = Controller(index);
    if (c == nullptr || (c->flags & DINPUT_IN_USE) == 0) return 0;
    // Cleared first, so after a failed read DInput_GetValue returns 0 instead of old values.
    c->flags &= ~DINPUT_READ;
    if (c->device == nullptr) return 1;
    const HRESULT hr = ReadDevice(c);
    // The device was lost, for example when the window left the foreground. It is acquired again
    // here, but values come back only with the next read.
    if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        c->device->Acquire();
        c->flags &= ~DINPUT_READABLE;
    } else if (SUCCEEDED(hr)) {
        c->flags |= DINPUT_READ | DINPUT_READABLE;
    }
    return 1;
}

int32_t DInput_GetValue(uint8_t index, uint32_t slot)
{
    const InputController* c = Controller(index);
    if (c == nullptr || slot >= 256 || (c->flags & DINPUT_READ) == 0) return 0;
    return c->values[slot];
}

// Values of 1 or more count as down, so a positive axis value does too, while the release mark -1
// does not.
int32_t DInput_IsDown(uint8_t index, uint32_t slot) { return DInput_GetValue(index, slot) >= 1 ? 1 : 0; }

int32_t DInput_IsUp(uint8_t index, uint32_t slot) { return DInput_IsDown(index, slot) ? 0 : 1; }

int32_t DInput_WasReleased(uint8_t index, uint32_t slot) { return DInput_GetValue(index, slot) == -1 ? 1 : 0; }

int32_t DInput_IsReadable(uint8_t index)
{
    const InputController* c = Controller(index);
    return c != nullptr && (c->flags & DINPUT_READABLE) != 0 ? 1 : 0;
}

int32_t DInput_WasRead(uint8_t index)
{
    const InputController* c = Controller(index);
    return c != nullptr && (c->flags & DINPUT_READ) != 0 ? 1 : 0;
}

InputController* DInput_GetController(uint8_t index) { return Controller(index); }

int32_t DInput_GetControllerCount() { return g_devices.controllerCount; }

// Makes a map with room for the caller's entries plus the built-in ones. It stores the controller
// index without allocating the controller; DInput_CreatePadMap does both.
InputControlMap* DInput_CreateControlMap(uint8_t controller, uint32_t entries)
{
    if (entries > 1024) return nullptr;
    auto* map = static_cast<InputControlMap*>(Mem_CallocAligned(sizeof(InputControlMap), 8));
    if (map == nullptr) return nullptr;
    map->controller = controller;
    map->count = entries + DINPUT_BUILTIN_COUNT;
    map->entries = static_cast<InputControlEntry*>(Mem_CallocAligned(sizeof(InputControlEntry) * map->count, 8));
    if (map->entries == nullptr) {
        Mem_Free(map);
        return nullptr;
    }
    // Built-in entries sit after the caller's. With 10 caller entries, k = 2 fills entries[12]
    // with source 200, firing on down; from k = 6 on the same sources fire on release.
    for (uint32_t k = 0; k < DINPUT_BUILTIN_COUNT; ++k) {
        InputControlEntry& e = map->entries[entries + k];
        e.id = DINPUT_BUILTIN_ID + k;
        e.source = kBuiltinSources[k % 6];
        e.trigger = k < 6 ? DINPUT_TRIGGER_DOWN : DINPUT_TRIGGER_RELEASED;
    }
    return map;
}

InputControlMap* DInput_CreatePadMap(uint32_t entries, uint32_t kind)
{
    const uint8_t controller = DInput_AllocController(kind);
    if (controller == DINPUT_NO_CONTROLLER) return nullptr;
    InputControlMap* map = DInput_CreateControlMap(controller, entries);
    // The controller was allocated first and would stay in use without a map to free it.
    if (map == nullptr) DInput_FreeController(controller);
    return map;
}

void DInput_FreePadMap(InputControlMap** map)
{
    if (map == nullptr || *map == nullptr) return;
    // A last update with no time passing. It can still fire entries and run callbacks, so whatever
    // the callbacks use must outlive this call.
    DInput_UpdatePadMap(*map, 0.0f);
    Mem_Free((*map)->entries);
    DInput_FreeController((*map)->controller);
    Mem_Free(*map);
    *map = nullptr;
}

void DInput_SetEntryState(InputControlMap* map, uint32_t entry, uint32_t state)
{
    if (InputControlEntry* e = Entry(map, entry)) e->state = state;
}

void DInput_SetEntrySource(InputControlMap* map, uint32_t entry, uint32_t source)
{
    if (InputControlEntry* e = Entry(map, entry)) e->source = source;
}

uint32_t DInput_GetEntryState(InputControlMap* map, uint32_t entry)
{
    const InputControlEntry* e = Entry(map, entry);
    return e != nullptr ? e->state : 0;
}

uint32_t DInput_GetEntrySource(InputControlMap* map, uint32_t entry)
{
    const InputControlEntry* e = Entry(map, entry);
    return e != nullptr ? e->source : 0;
}

uint32_t DInput_GetEntryTimerMode(InputControlMap* map, uint32_t entry, float* delay)
{
    const InputControlEntry* e = Entry(map, entry);
    if (e == nullptr) return 0;
    // The delay is written only when the entry exists; otherwise the caller's variable keeps its
    // value.
    if (delay != nullptr) *delay = e->delay;
    return e->timerMode;
}

uint32_t DInput_GetEntryAfterFire(InputControlMap* map, uint32_t entry)
{
    const InputControlEntry* e = Entry(map, entry);
    return e != nullptr ? e->afterFire : 0;
}

void DInput_TurnOffEntry(InputControlMap* map, uint32_t entry)
{
    // Built-in entries cannot be turned off through this call.
    if (entry >= DINPUT_BUILTIN_ID) return;
    DInput_SetEntryState(map, entry, DINPUT_OFF);
}

// Reads the controller, then steps every entry that is not off. Returns 0 without fresh values, in
// which case timers and states stand still.
int32_t DInput_UpdatePadMap(InputControlMap* map, float dt)
{
    if (map == nullptr) return 0;
    const uint8_t controller = map->controller;
    DInput_ReadController(controller);
    if (!DInput_IsReadable(controller) || !DInput_WasRead(controller)) return 0;
    for (uint32_t i = 0; i < map->count; ++i) {
        InputControlEntry* e = &map->entries[i];
        if (e->state == DINPUT_OFF) continue;
        const bool down = SourceDown(controller, e->source);
        StepTimer(e, down, dt);
        // DINPUT_FIRED lasts one update. The entry then arms again, or waits for its source to go
        // up when afterFire is set, and the delay starts. In timer mode 1 with delay 0.25, dt 0.1
        // and the source held, an entry that re-arms fires on every fourth update.
        if (e->state == DINPUT_FIRED) {
            e->state = e->afterFire == 0 ? DINPUT_ARMED : DINPUT_WAITING;
            e->timer = e->delay;
        } else if (e->state == DINPUT_WAITING && !down) {
            e->state = DINPUT_ARMED;
        }
        // Checked after the state change above, so with no delay an entry that re-arms while held
        // can fire again in the same update.
        if (!(e->timer > 0.0f) && e->state == DINPUT_ARMED) {
            bool fire = false;
            switch (e->trigger) {
            case DINPUT_TRIGGER_DOWN: fire = down; break;
            case DINPUT_TRIGGER_RELEASED: fire = SourceReleased(controller, e->source); break;
            case DINPUT_TRIGGER_ALWAYS: fire = true; break;
            default: break; // 4 and 5 ask a test that never answers yes
            }
            if (fire) e->state = DINPUT_FIRED;
        }
        // Called on each update for entries that are not off, not just when they fire; the
        // callback has to look at the state.
        if (e->callback != nullptr) e->callback(e);
    }
    return 1;
}
