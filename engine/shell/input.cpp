/*
 * Polls keyboard, mouse and pads into per-device arrays of floats and answers held, pressed and
 * released queries by comparing the current array with the previous one. Input_InitActionNames
 * fills the name tables on its first run, opens DInput and creates the devices, which g_input
 * tracks until Input_Close. Input_Update then shifts and refills the arrays, so it must run
 * between rounds of queries. Pad slots are read through a control map whose sources depend on the
 * controller model, and the stick axes then overwrite the direction and axis slots.
 */
#include "engine/shell/input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "engine/shell/app.h"
#include "engine/shell/dinput.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/win.h"

namespace {

// Used until Input_SetMaxPads is called for the first time.
constexpr int32_t kDefaultPads = 8;
constexpr float kButtonScale = 0.003921569f; // 1 / 255

struct KeyName {
    // Doubles as the slot index in the keyboard's value arrays and name table, because
    // UpdateKeyboard stores key code s in slot s.
    int32_t code;
    const char* name;
};

// DirectInput key codes and their action names.
constexpr KeyName kKeyNames[] = {
    {1, "Escape"},
    {2, "1"},
    {3, "2"},
    {4, "3"},
    {5, "4"},
    {6, "5"},
    {7, "6"},
    {8, "7"},
    {9, "8"},
    {10, "9"},
    {11, "0"},
    {12, "Minus"},
    {13, "Equals"},
    {14, "Back"},
    {15, "Tab"},
    {16, "Q"},
    {17, "W"},
    {18, "E"},
    {19, "R"},
    {20, "T"},
    {21, "Y"},
    {22, "U"},
    {23, "I"},
    {24, "O"},
    {25, "P"},
    {26, "LBracket"},
    {27, "RBracket"},
    {28, "Return"},
    {29, "LControl"},
    {30, "A"},
    {31, "S"},
    {32, "D"},
    {33, "F"},
    {34, "G"},
    {35, "H"},
    {36, "J"},
    {37, "K"},
    {38, "L"},
    {39, "Semicolon"},
    {40, "Apostrophe"},
    {41, "Grave"},
    {42, "LShift"},
    {43, "Backslash"},
    {44, "Z"},
    {45, "X"},
    {46, "C"},
    {47, "V"},
    {48, "B"},
    {49, "N"},
    {50, "M"},
    {51, "Comma"},
    {52, "Period"},
    {53, "Slash"},
    {54, "RShift"},
    {55, "Multiply"},
    {56, "LMenu"},
    {57, "Space"},
    {58, "Capital"},
    {59, "F1"},
    {60, "F2"},
    {61, "F3"},
    {62, "F4"},
    {63, "F5"},
    {64, "F6"},
    {65, "F7"},
    {66, "F8"},
    {67, "F9"},
    {68, "F10"},
    {69, "Numlock"},
    {70, "Scroll"},
    {71, "Numpad7"},
    {72, "Numpad8"},
    {73, "Numpad9"},
    {74, "Subtract"},
    {75, "Numpad4"},
    {76, "Numpad5"},
    {77, "Numpad6"},
    {78, "Add"},
    {79, "Numpad1"},
    {80, "Numpad2"},
    {81, "Numpad3"},
    {82, "Numpad0"},
    {83, "Decimal"},
    {86, "Oem_102"},
    {87, "F11"},
    {88, "F12"},
    {100, "F13"},
    {101, "F14"},
    {102, "F15"},
    {112, "Kana"},
    {115, "Abnt_C1"},
    {121, "Convert"},
    {123, "NoConvert"},
    {125, "Yen"},
    {126, "Abnt_C2"},
    {141, "NumPadEquals"},
    {144, "PrevTrack"},
    {145, "At"},
    {146, "Colon"},
    {147, "Underline"},
    {148, "Kanji"},
    {149, "Stop"},
    {150, "Ax"},
    {151, "Unlabeled"},
    {153, "NextTrack"},
    {156, "NumPadEnter"},
    {157, "RControl"},
    {160, "Mute"},
    {161, "Calculator"},
    {162, "PlayPause"},
    {164, "MediaStop"},
    {174, "VolumeDown"},
    {176, "VolumeUp"},
    {178, "WebHome"},
    {179, "NumPadComma"},
    {181, "Divide"},
    {183, "SysRQ"},
    {184, "RMenu"},
    {197, "Pause"},
    {199, "Home"},
    {200, "Up"},
    {201, "Prior"},
    {203, "Left"},
    {205, "Right"},
    {207, "End"},
    {208, "Down"},
    {209, "Next"},
    {210, "Insert"},
    {211, "Delete"},
    {219, "LWin"},
    {220, "RWin"},
    {221, "Apps"},
    {222, "Power"},
    {223, "Sleep"},
    {227, "Wake"},
    {229, "WebSearch"},
    {230, "WebFavorites"},
    {231, "WebRefresh"},
    {232, "WebStop"},
    {233, "WebForward"},
    {234, "WebBack"},
    {235, "MyComputer"},
    {236, "Mail"},
    {237, "MediaSelect"},
};

struct PadName {
    // May repeat: the names sharing a slot become aliases, joined in the order listed here.
    int32_t slot;
    const char* name;
};

// Pad slots and their names in registration order.
constexpr PadName kPadNames[] = {
    {0, "Left"},
    {1, "Right"},
    {2, "Up"},
    {3, "Down"},
    {4, "XAxis"},
    {5, "YAxis"},
    {6, "DigitalLeft"},
    {7, "DigitalRight"},
    {8, "DigitalUp"},
    {9, "DigitalDown"},
    {10, "SecondaryLeft"},
    {11, "SecondaryRight"},
    {12, "SecondaryUp"},
    {13, "SecondaryDown"},
    {14, "SecondaryXAxis"},
    {15, "SecondaryYAxis"},
    {16, "Triangle"},
    {16, "Y"},
    {16, "1"},
    {17, "Circle"},
    {17, "B"},
    {17, "2"},
    {18, "Cross"},
    {18, "A"},
    {18, "3"},
    {19, "Square"},
    {19, "X"},
    {19, "4"},
    {20, "L1"},
    {20, "5"},
    {21, "L2"},
    {22, "R1"},
    {22, "6"},
    {23, "R2"},
    {24, "Start"},
    {25, "Select"},
    {25, "Back"},
    {26, "White"},
    {27, "Black"},
    {28, "LThumb"},
    {29, "RThumb"},
};

constexpr const char* kMouseNames[INPUT_MOUSE_SLOTS] = {"X", "Y", "LeftButton", "RightButton"};

// Joystick button feeding pad slots 16..27 per controller model (0 = none).
constexpr uint8_t kButtonMap[12][5] = {
    {4, 4, 1, 4, 2},   // 16 Triangle
    {2, 2, 2, 3, 4},   // 17 Circle
    {1, 1, 3, 2, 3},   // 18 Cross
    {3, 3, 4, 1, 1},   // 19 Square
    {5, 11, 5, 5, 7},  // 20 L1
    {7, 8, 7, 0, 8},   // 21 L2
    {6, 12, 6, 6, 5},  // 22 R1
    {8, 10, 8, 0, 6},  // 23 R2
    {9, 9, 12, 0, 9},  // 24 Start
    {0, 7, 11, 0, 10}, // 25 Select
    {0, 5, 0, 0, 0},   // 26 White
    {0, 6, 0, 0, 0},   // 27 Black
};

// Joystick direction slots feeding pad slots 0..3 (Left, Right, Up, Down).
constexpr uint32_t kDirectionSources[4] = {45, 46, 48, 47};

// Indexed by model number, like the columns of kButtonMap; the two must keep the same order.
constexpr const char* kModelNames[] = {"Generic Controller", "MadCatz Controller", "Boom PSX-USB Converter",
                                       "Gravis Destroyer Tilt", "Saitek Controller"};

// The action names live for the process once filled.
struct InputNames {
    InputActionTable table;
    // Guards against a second fill on reopening. Input_SetActionName appends, so filling twice
    // would turn "K|A" into "K|A,K|A".
    bool filled;
};

// Open from Input_InitActionNames to Input_Close.
struct InputState {
    bool open;
    ObjectList* deviceList;
    // One growing pointer array per device type, indexed by the type number; counts holds the used
    // length of each.
    InputDevice** devices[3];
    int32_t counts[3];
    int32_t maxPads;
    bool maxPadsSet;
    // Pads made by the last open. It caps the pad index in Input_GetDevice, separately from
    // counts, which Input_Update and Input_Close go by.
    int32_t padsCreated;
    int32_t model;
};

InputNames g_names;
InputState g_input;

void FillActionNames()
{
    InputActionTable& t = g_names.table;
    char name[64];
    for (int32_t s = 0; s < INPUT_MOUSE_SLOTS; ++s) {
        std::snprintf(name, sizeof name, "InputMouse_%s", kMouseNames[s]);
        Input_SetActionName(t.mouse, s, name);
    }
    for (const PadName& p : kPadNames) {
        std::snprintf(name, sizeof name, "InputPad_%s", p.name);
        Input_SetActionName(t.pad, p.slot, name);
    }
    for (const KeyName& k : kKeyNames) {
        std::snprintf(name, sizeof name, "InputKeyboard_%s", k.name);
        Input_SetActionName(t.keyboard, k.code, name);
    }
    g_names.filled = true;
}

// May return -0.0 for an input of -0.0, which still compares equal to 0 in the pressed and
// released tests.
float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// A stick value scaled to -1..1 over the asymmetric range [-(m+1), m].
float Scale(int32_t v, float positive, float negative)
{
    return v > 0 ? static_cast<float>(v) * positive : static_cast<float>(v) * negative;
}

// Fills all pad slots from the map's sources, scaling by 1/255. UpdateSticks must run afterwards,
// since it replaces some of these values and rescales others.
void UpdatePad(InputDevice* pad, float dt)
{
    InputControlMap* map = pad->padMap;
    DInput_UpdatePadMap(map, dt);
    const uint8_t c = map->controller;
    for (int s = 0; s < INPUT_PAD_SLOTS; ++s)
        pad->current[s] = static_cast<float>(DInput_GetValue(c, DInput_GetEntrySource(map, s))) * kButtonScale;
}

// The secondary axes span 0..65535, whose centre lies between two counts: a
// stick at rest reads 32767 or 32768, and both are the centre. Read as 0, a
// stick let go reads as a released control does, and a push of one of its
// directions counts as a press.
int32_t Centred(int32_t offset) { return offset == -1 ? 0 : offset; }

// Reads the axes straight from the controller, bypassing the map, and derives the four directions
// from the first stick. With x = -64 the X axis becomes -0.5, so Left is 0.5 and Right is 0. The
// directions UpdatePad read through the map are overwritten.
void UpdateSticks(InputDevice* pad)
{
    const uint8_t c = pad->padMap->controller;
    const int32_t x = DInput_GetValue(c, 33);
    // Moves 0..65535 to -32768..32767, the range that the two factors below scale to -1..1.
    const int32_t rz = Centred(DInput_GetValue(c, 38) - 32768);
    const int32_t y = DInput_GetValue(c, 34);
    const int32_t z = Centred(DInput_GetValue(c, 35) - 32768);
    float* v = pad->current;
    v[4] = Scale(x, 0.007874016f, 0.0078125f);
    v[14] = Scale(rz, 3.0518509e-5f, 3.0517578e-5f);
    v[0] = Clamp01(-v[4]);
    v[1] = Clamp01(v[4]);
    v[5] = Scale(y, 0.007874016f, 0.0078125f);
    v[15] = Scale(z, 3.0518509e-5f, 3.0517578e-5f);
    // A negative Y value means Down and a positive one Up, so the slots are crossed compared with
    // Left and Right above.
    v[3] = Clamp01(-v[5]);
    v[2] = Clamp01(v[5]);
    // Undoes the 1/255 factor for the four face buttons, which thus hold their source value again,
    // up to rounding. Slots 20 to 27 keep the scaled value. Running this before UpdatePad would
    // have no effect, as UpdatePad overwrites the slots.
    for (int s = 16; s <= 19; ++s) v[s] *= 255.0f;
}

// Writes only the keys that are down and relies on Input_Update having zeroed the array; without
// that a key would stay held forever.
void UpdateKeyboard(InputDevice* keyboard)
{
    const auto c = static_cast<uint8_t>(keyboard->keyboardController & 0xFF);
    DInput_ReadController(c);
    for (uint32_t s = 0; s < INPUT_KEYBOARD_SLOTS; ++s)
        if (DInput_IsDown(c, s)) keyboard->current[s] = 1.0f;
}

// Stores the cursor in client coordinates, held to 0..width and 0..height with both ends included,
// so a cursor left of the window reads X = 0.
void UpdateMouse(InputDevice* mouse)
{
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(Win_GetWindow(), &p);
    mouse->current[0] = static_cast<float>(std::min(std::max<LONG>(p.x, 0), App_GetScreenWidth()));
    mouse->current[1] = static_cast<float>(std::min(std::max<LONG>(p.y, 0), App_GetScreenHeight()));
    mouse->current[2] = Win_IsMouseButtonDown(0) ? 1.0f : 0.0f;
    mouse->current[3] = Win_IsMouseButtonDown(1) ? 1.0f : 0.0f;
}

InputDevice* NewDevice() { return static_cast<InputDevice*>(List_Alloc(g_input.deviceList)); }

// The limit is the same for every device type, so a mouse slot above 3 is accepted and reads 0
// after an update, because nothing writes it.
bool ValidSlot(const InputDevice* device, uint16_t slot) { return device != nullptr && slot < 256; }

} // namespace

// Appends an entry made of the sixth character of the name and the text after its first
// underscore: "InputPad_Circle" gives "P|Circle", and slot 17 ends as "P|Circle,P|B,P|2". Names
// under six characters are refused because name[5] is read. The caller must keep slot below the
// table's length, which is not passed in.
void Input_SetActionName(char** table, int32_t slot, const char* name)
{
    if (table == nullptr || name == nullptr || std::strlen(name) < 6 || slot < 0) return;
    const char* underscore = std::strchr(name, '_');
    const char* rest = underscore != nullptr ? underscore + 1 : "";
    const std::string entry = std::string(1, name[5]) + "|" + rest;
    char* old = table[slot];
    const std::string joined = old != nullptr ? std::string(old) + "," + entry : entry;
    char* copy = Mem_StrDup(joined.c_str());
    if (copy == nullptr) return;
    // Freed only once the copy exists, so a failed allocation leaves the earlier names in place.
    // The table owns its strings.
    Mem_Free(old);
    table[slot] = copy;
}

InputActionTable* Input_GetActionTable() { return &g_names.table; }

// Does nothing when already open. If the device list cannot be created, open stays false and a
// later call tries again. Single devices that fail are left out, so there may be fewer pads than
// the maximum, or no keyboard.
void Input_InitActionNames()
{
    if (g_input.open) return;
    if (!g_names.filled) FillActionNames();
    // The pad limit and model may be chosen before opening, so they are carried across the reset
    // below.
    const bool maxSet = g_input.maxPadsSet;
    const int32_t maxPads = g_input.maxPads;
    const int32_t model = g_input.model;
    g_input = InputState{};
    g_input.maxPadsSet = maxSet;
    g_input.maxPads = maxSet ? maxPads : kDefaultPads;
    g_input.model = model;
    g_input.deviceList = List_Create(sizeof(InputDevice), 4);
    if (g_input.deviceList == nullptr) return;
    g_input.open = true;
    const int32_t pads = Input_GetMaxPads();
    DInput_Open(pads);

    for (int32_t i = 0; i < pads; ++i) {
        InputDevice* pad = NewDevice();
        if (pad == nullptr) break;
        pad->padMap = DInput_CreatePadMap(INPUT_PAD_SLOTS, DINPUT_KIND_JOYSTICK);
        if (pad->padMap == nullptr) {
            // A pad without a map never reaches the device array; UpdatePad and UpdateSticks use
            // the map without checking it.
            List_Free(g_input.deviceList, pad);
            continue;
        }
        Input_ApplyControllerModel(pad);
        Input_AddDevice(INPUT_PAD, pad);
        ++g_input.padsCreated;
    }

    if (InputDevice* keyboard = NewDevice()) {
        const uint8_t controller = DInput_AllocController(DINPUT_KIND_KEYBOARD);
        if (controller == DINPUT_NO_CONTROLLER) {
            // Returned straight to the list: it holds no controller yet, and its type, which
            // Input_FreeDeviceCallback tests, is set only by Input_AddDevice.
            List_Free(g_input.deviceList, keyboard);
        } else {
            keyboard->keyboardController = controller;
            Input_AddDevice(INPUT_KEYBOARD, keyboard);
        }
    }
    if (InputDevice* mouse = NewDevice()) Input_AddDevice(INPUT_MOUSE, mouse);
}

// Gives back the map or keyboard controller, then the device itself. It does not take the device
// out of its array, so the caller must drop that pointer. The device list must still exist.
void Input_FreeDeviceCallback(InputDevice* device)
{
    if (device == nullptr) return;
    if (device->padMap != nullptr) DInput_FreePadMap(&device->padMap);
    if (device->type == INPUT_KEYBOARD) DInput_FreeController(static_cast<uint8_t>(device->keyboardController & 0xFF));
    List_Free(g_input.deviceList, device);
}

// The devices go first, because freeing them needs both the device list and DInput. The pad limit,
// the model and the action names are kept for the next open.
void Input_Close()
{
    if (!g_input.open) return;
    for (int t = 0; t < 3; ++t) {
        for (int32_t i = 0; i < g_input.counts[t]; ++i) Input_FreeDeviceCallback(g_input.devices[t][i]);
        Mem_Free(g_input.devices[t]);
        g_input.devices[t] = nullptr;
        g_input.counts[t] = 0;
    }
    List_Destroy(&g_input.deviceList);
    DInput_Close();
    g_input.open = false;
    g_input.padsCreated = 0;
}

int32_t Input_IsOpen() { return g_input.open ? 1 : 0; }

// Does not create or free pads; the limit takes effect at the next open. Zero hides the present
// pads from Input_GetDevice, and since padsCreated is cleared too, raising the limit again does
// not bring them back until input is reopened. A negative value is stored as 0 but leaves
// padsCreated alone.
void Input_SetMaxPads(int32_t n)
{
    g_input.maxPads = std::max(n, 0);
    g_input.maxPadsSet = true;
    if (n == 0) g_input.padsCreated = 0;
}

int32_t Input_GetMaxPads() { return g_input.maxPadsSet ? g_input.maxPads : kDefaultPads; }

int32_t Input_GetDeviceTypeFromName(const char* name)
{
    // The order must match the type numbers, as the index is returned as the type.
    static constexpr const char* kTypes[] = {"Keyboard", "Mouse", "Pad"};
    if (name == nullptr) return -1;
    for (int32_t t = 0; t < 3; ++t)
        if (strcasecmp(name, kTypes[t]) == 0) return t;
    return -1;
}

int32_t Input_FindSlotByName(uint32_t type, const char* name)
{
    if (type > INPUT_PAD || name == nullptr) return -1;
    static constexpr char kLetters[] = {'K', 'M', 'P'};
    const std::string wanted = std::string(1, kLetters[type]) + "|" + name;
    char** table = type == INPUT_KEYBOARD ? g_names.table.keyboard
                   : type == INPUT_MOUSE  ? g_names.table.mouse
                                          : g_names.table.pad;
    const int32_t slots = type == INPUT_KEYBOARD ? INPUT_KEYBOARD_SLOTS
                          : type == INPUT_MOUSE  ? INPUT_MOUSE_SLOTS
                                                 : INPUT_PAD_SLOTS;
    for (int32_t s = 0; s < slots; ++s)
        if (table[s] != nullptr && std::strstr(table[s], wanted.c_str()) != nullptr) return s;
    return -1;
}

// Grows the array by one and puts the device last, so indices follow the order of adding. The type
// is set only on success. Growing may move the array, so pointers into it must not be kept across
// calls.
void Input_AddDevice(uint32_t type, InputDevice* device)
{
    if (type > INPUT_PAD || device == nullptr) return;
    const int32_t n = g_input.counts[type];
    auto* grown = static_cast<InputDevice**>(
        Mem_ResizeZeroed(g_input.devices[type], 8, sizeof(InputDevice*) * static_cast<size_t>(n + 1)));
    // A block that is still too small also counts as failure, which keeps the write to grown[n] in
    // bounds.
    if (grown == nullptr || Mem_GetSize(grown) < sizeof(InputDevice*) * static_cast<size_t>(n + 1)) return;
    g_input.devices[type] = grown;
    grown[n] = device;
    g_input.counts[type] = n + 1;
    device->type = type;
}

int32_t Input_GetDeviceCount(uint32_t type) { return type <= INPUT_PAD ? g_input.counts[type] : 0; }

InputDevice* Input_GetDevice(uint32_t type, int32_t index)
{
    if (type > INPUT_PAD || index < 0 || index >= g_input.counts[type]) return nullptr;
    if (type == INPUT_PAD && (Input_GetMaxPads() == 0 || index >= g_input.padsCreated)) return nullptr;
    return g_input.devices[type][index];
}

uint32_t Input_GetDeviceType(const InputDevice* device) { return device != nullptr ? device->type : INPUT_NONE; }

float Input_GetValue(const InputDevice* device, uint16_t slot)
{
    return ValidSlot(device, slot) ? device->current[slot] : 0.0f;
}

int32_t Input_IsHeld(const InputDevice* device, uint16_t slot)
{
    return ValidSlot(device, slot) && device->current[slot] > 0.0f ? 1 : 0;
}

// Needs a previous value of exactly 0. An axis swinging from -0.5 to 0.5 between updates is
// therefore held but not pressed, while the matching direction slot goes from 0 to 0.5 and does
// count.
int32_t Input_IsPressed(const InputDevice* device, uint16_t slot)
{
    return ValidSlot(device, slot) && device->current[slot] > 0.0f && device->previous[slot] == 0.0f ? 1 : 0;
}

int32_t Input_IsReleased(const InputDevice* device, uint16_t slot)
{
    return ValidSlot(device, slot) && device->current[slot] == 0.0f && device->previous[slot] > 0.0f ? 1 : 0;
}

// Remaps the pads already attached at once; with input closed the number is just stored, and the
// next open applies it to each new pad.
void Input_SetControllerModel(int32_t model)
{
    g_input.model = model;
    for (int32_t i = 0; i < g_input.counts[INPUT_PAD]; ++i) Input_ApplyControllerModel(g_input.devices[INPUT_PAD][i]);
}

int32_t Input_GetControllerModel() { return g_input.model; }

// The buffer must hold at least 23 bytes, the longest name with its terminator. Numbers outside
// 1..4 give the generic name.
char* Input_GetControllerModelName(int32_t model, char* buffer)
{
    if (buffer == nullptr) return nullptr;
    const char* name = model >= 1 && model <= 4 ? kModelNames[model] : kModelNames[0];
    std::strcpy(buffer, name);
    return buffer;
}

// Ignores case. An unrecognised name leaves the current model alone instead of resetting it to 0,
// and a match applies to all pads. Model 4 is never chosen here, only through
// Input_SetControllerModel.
void Input_DetectControllerModel(const char* productName)
{
    if (productName == nullptr) return;
    std::string lower(productName);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return lower.find(part) != std::string::npos; };
    int32_t model = 0;
    if (has("mad") && has("catz"))
        model = 1;
    else if (has("destroyer") && has("tiltpad"))
        model = 3;
    else if (lower == "4 axis 16 button joystick")
        model = 2;
    if (model != 0) Input_SetControllerModel(model);
}

// Rebuilds the whole map, taking an out-of-range model as 0. For model 1, slot 22 is row 6, column
// 1 of kButtonMap, so it reads joystick button 12. Slots outside 0..3 and 16..27 keep source 0; of
// these, UpdateSticks fills the axis slots 4, 5, 14 and 15.
void Input_ApplyControllerModel(InputDevice* pad)
{
    if (pad == nullptr || pad->padMap == nullptr) return;
    InputControlMap* map = pad->padMap;
    const int32_t model = g_input.model >= 0 && g_input.model <= 4 ? g_input.model : 0;
    for (uint32_t s = 0; s < INPUT_PAD_SLOTS; ++s) {
        DInput_SetEntryState(map, s, DINPUT_OFF);
        DInput_SetEntrySource(map, s, 0);
    }
    for (uint32_t s = 0; s < 4; ++s) DInput_SetEntrySource(map, s, kDirectionSources[s]);
    for (uint32_t b = 0; b < 12; ++b) DInput_SetEntrySource(map, 16 + b, kButtonMap[b][model]);
}

// Call once per frame: a second call would copy the new state over the previous one and lose that
// frame's presses and releases. A key going down gives current 1 and previous 0, and at the next
// update both are 1, so the press is seen once.
void Input_Update(float dt)
{
    if (!g_input.open) return;
    for (int t = 0; t < 3; ++t) {
        for (int32_t i = 0; i < g_input.counts[t]; ++i) {
            InputDevice* d = g_input.devices[t][i];
            // The copy must come before the clearing, or previous would hold only zeros and a held
            // key would count as pressed on every update.
            std::memcpy(d->previous, d->current, sizeof d->current);
            std::memset(d->current, 0, sizeof d->current);
        }
    }
    for (int32_t i = 0; i < g_input.counts[INPUT_PAD]; ++i) UpdatePad(g_input.devices[INPUT_PAD][i], dt);
    for (int32_t i = 0; i < g_input.counts[INPUT_PAD]; ++i) UpdateSticks(g_input.devices[INPUT_PAD][i]);
    for (int32_t i = 0; i < g_input.counts[INPUT_KEYBOARD]; ++i) UpdateKeyboard(g_input.devices[INPUT_KEYBOARD][i]);
    for (int32_t i = 0; i < g_input.counts[INPUT_MOUSE]; ++i) UpdateMouse(g_input.devices[INPUT_MOUSE][i]);
}
