/*
 * Keeps, for up to four local player slots, the input device each one reads and the code each game
 * action has on it. Controller_InitPads fills the shared table at game start; it needs the maximum
 * number of humans, so the game data must be loaded before it. Making a slot the default pad only
 * exchanges two device entries. Controller_GetPadForSlot translates between a table entry and the
 * slot whose layout belongs to it, and the layout, button and name functions go through it.
 * Default codes come from one constant table, picked by action, column and layout.
 */
#include "game/common/controller.h"

#include <cstdio>
#include <utility>

#include "engine/shell/input.h"
#include "engine/shell/text.h"
#include "game/common/gamedata.h"

namespace {

// Column 0 holds the pad codes, columns 1..4 the keyboard codes of slots
// 0..3; each entry gives layouts 0, 1, 2.
constexpr int32_t kColumns = 1 + CONTROLLER_SLOTS;
using Triple = uint16_t[CONTROLLER_LAYOUTS];
// The row is the action number itself, so rows must stay in action order. Select (row 4) on
// keyboard slot 1 in layout 1 reads column 2, entry 1, which is 29.
constexpr Triple kDefaults[CONTROLLER_ACTIONS][kColumns] = {
    // pad             slot 0 keys        slot 1 keys     slot 2 keys     slot 3 keys
    {{2, 2, 2}, {200, 200, 200}, {17, 17, 17}, {23, 23, 23}, {72, 72, 72}},      // 0 up
    {{3, 3, 3}, {208, 208, 208}, {31, 31, 31}, {37, 37, 37}, {76, 76, 76}},      // 1 down
    {{0, 0, 0}, {203, 203, 203}, {30, 30, 30}, {36, 36, 36}, {75, 75, 75}},      // 2 left
    {{1, 1, 1}, {205, 205, 205}, {32, 32, 32}, {38, 38, 38}, {77, 77, 77}},      // 3 right
    {{18, 20, 18}, {28, 28, 14}, {57, 29, 29}, {184, 184, 184}, {74, 74, 74}},   // 4 select
    {{17, 17, 16}, {54, 54, 28}, {42, 42, 42}, {50, 50, 50}, {55, 55, 55}},      // 5
    {{19, 16, 19}, {157, 157, 54}, {58, 58, 58}, {49, 49, 49}, {78, 78, 78}},    // 6
    {{16, 18, 20}, {14, 14, 157}, {15, 15, 15}, {48, 48, 48}, {181, 181, 181}},  // 7 back
    {{20, 19, 17}, {53, 201, 201}, {16, 16, 16}, {22, 22, 22}, {156, 156, 156}}, // 8
    {{22, 22, 22}, {209, 209, 209}, {18, 18, 18}, {24, 24, 24}, {82, 82, 82}},   // 9
    {{24, 24, 24}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},                  // 10 pause
    {{25, 25, 25}, {59, 59, 59}, {59, 59, 59}, {59, 59, 59}, {59, 59, 59}},      // 11
    {{21, 21, 21}, {211, 211, 211}, {44, 44, 44}, {51, 51, 51}, {71, 71, 71}},   // 12
    {{23, 23, 23}, {207, 207, 207}, {46, 46, 46}, {52, 52, 52}, {73, 73, 73}},   // 13
};

// Game lifetime: set by Controller_InitPads at game start.
struct Pads {
    InputDevice* devices[CONTROLLER_SLOTS];
    uint8_t layouts[CONTROLLER_SLOTS];
    int32_t defaultPad;
    uint16_t codes[CONTROLLER_SLOTS][CONTROLLER_ACTIONS];
} g;

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < CONTROLLER_SLOTS; }
bool ValidAction(int32_t action) { return action >= 0 && action < CONTROLLER_ACTIONS; }

InputDevice* OwnPad(int32_t slot) { return Input_GetDevice(INPUT_PAD, slot); }
InputDevice* Keyboard() { return Input_GetDevice(INPUT_KEYBOARD, 0); }

// Overwrites all of the slot's codes, so single codes set earlier through Controller_SetActionCode
// are lost.
void ApplyCodes(int32_t slot, int32_t keyboard, int32_t layout)
{
    for (int32_t action = 0; action < CONTROLLER_ACTIONS; ++action)
        g.codes[slot][action] = Controller_GetDefaultCode(keyboard, slot, layout, action);
}

} // namespace

void Controller_InitPads()
{
    // Clearing the table also drops an exchange left from before, so no swap back is needed.
    g = Pads{};
    int32_t humans = Game_GetMaxHumans();
    if (humans > CONTROLLER_SLOTS) humans = CONTROLLER_SLOTS;
    const int32_t padCount = Input_GetDeviceCount(INPUT_PAD);
    for (int32_t slot = 0; slot < humans; ++slot) {
        g.devices[slot] = OwnPad(slot);
        ApplyCodes(slot, 0, 0);
    }
    if (padCount >= CONTROLLER_SLOTS) return;
    // Keyboard slots share one device and differ only in their key column. With two pads and four
    // humans, slots 0 and 1 keep their pads and slots 2 and 3 get the keyboard.
    for (int32_t slot = padCount < 0 ? 0 : padCount; slot < humans; ++slot) {
        g.devices[slot] = Keyboard();
        ApplyCodes(slot, 1, 0);
    }
}

InputDevice* Controller_GetPad(int32_t slot) { return ValidSlot(slot) ? g.devices[slot] : nullptr; }

void Controller_SetPad(int32_t slot, InputDevice* device)
{
    if (ValidSlot(slot)) g.devices[slot] = device;
}

void Controller_ResetDefaultPad()
{
    // Swapping the same two entries a second time puts them back.
    if (g.defaultPad != 0) std::swap(g.devices[0], g.devices[g.defaultPad]);
    g.defaultPad = 0;
}

void Controller_SetDefaultPad(int32_t slot)
{
    if (!ValidSlot(slot)) return;
    // Without this, exchanges would pile up. From devices A, B, C, choosing slot 1 gives B, A, C;
    // choosing slot 2 next must give C, B, A.
    Controller_ResetDefaultPad();
    std::swap(g.devices[0], g.devices[slot]);
    g.defaultPad = slot;
}

int32_t Controller_GetDefaultPad() { return g.defaultPad; }

int32_t Controller_GetPadForSlot(int32_t slot)
{
    if (!ValidSlot(slot)) return 0;
    // The mapping is its own inverse: with default pad 2, 0 gives 2, 2 gives 0, and 1 stays 1.
    if (slot == 0) return g.defaultPad;
    return slot == g.defaultPad ? 0 : slot;
}

void Controller_SetActionCode(int32_t slot, int32_t action, uint16_t code)
{
    if (ValidSlot(slot) && ValidAction(action)) g.codes[slot][action] = code;
}

uint16_t Controller_GetActionCode(int32_t slot, int32_t action)
{
    return ValidSlot(slot) && ValidAction(action) ? g.codes[slot][action] : 0;
}

void Controller_SetConfig(int32_t slot, int32_t layout)
{
    if (!ValidSlot(slot) || layout < 0 || layout >= CONTROLLER_LAYOUTS) return;
    g.layouts[slot] = static_cast<uint8_t>(layout);
    // The slot's device is looked up where the exchange put it. The null test matters because an
    // empty entry would otherwise equal a missing pad and get pad codes.
    const bool ownPad = g.devices[Controller_GetPadForSlot(slot)] == OwnPad(slot) && OwnPad(slot) != nullptr;
    ApplyCodes(slot, ownPad ? 0 : 1, layout);
}

int32_t Controller_GetConfig(int32_t slot) { return ValidSlot(slot) ? g.layouts[Controller_GetPadForSlot(slot)] : 0; }

uint16_t Controller_GetActionButton(int32_t slot, int32_t action)
{
    if (!ValidSlot(slot) || !ValidAction(action)) return 0;
    // Layout 0 is used whatever the slot's own layout is, so menu buttons do not move when a
    // player picks another layout.
    const int32_t own = Controller_GetPadForSlot(slot);
    const bool ownPad = g.devices[slot] != nullptr && g.devices[slot] == OwnPad(own);
    return Controller_GetDefaultCode(ownPad ? 0 : 1, own, 0, action);
}

uint16_t Controller_GetDefaultCode(int32_t keyboard, int32_t slot, int32_t layout, int32_t action)
{
    if (!ValidSlot(slot) || !ValidAction(action) || layout < 0 || layout >= CONTROLLER_LAYOUTS) return 0;
    // The pad column is the same for all slots, yet the slot is range-checked for pads too.
    return kDefaults[action][keyboard ? 1 + slot : 0][layout];
}

char* Controller_GetName(int32_t slot, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) return buffer;
    char id[32];
    std::snprintf(id, sizeof id, "LS_CONTROLLER_%d", Controller_GetPadForSlot(slot) + 1);
    char text[TEXT_MAX_LENGTH + 1];
    Text_Get(id, 0, text);
    std::snprintf(buffer, size, "%s", text);
    return buffer;
}
