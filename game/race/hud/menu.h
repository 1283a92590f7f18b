// In-game menus from "MenuData" configuration files (the level's mission
// screens): a set of menus, each with items that link to another menu, make
// a selection the race acts on, or back up through the history; items draw
// an image and a text that ease toward their selected look while
// highlighted. Menu callbacks (initialise, shutdown, enter, exit, update,
// render) are found by name in the object callback registry and called
// with (menu, set, 0).
#pragma once

#include <cstdint>

struct Sprite;

// Item flags.
enum : uint32_t {
    MenuItem_Link = 1,
    MenuItem_Selection = 2,
    MenuItem_Selectable = 4,
    MenuItem_AddToHistory = 8,
    MenuItem_InitSelected = 16,
    MenuItem_Backup = 32,
};

// Menu flags.
enum : uint32_t {
    Menu_CloseOnPause = 2,
};

// Set flags.
enum : uint32_t {
    MenuSet_Changed = 2, // changed this frame
};

enum MenuCallback : int32_t {
    MenuCallback_Initialise,
    MenuCallback_Shutdown,
    MenuCallback_Update,
    MenuCallback_Enter,
    MenuCallback_Exit,
    MenuCallback_Render,
    MenuCallback_Count,
};

constexpr int32_t MENU_TEXT_BUFFER = 1024;

struct MenuImage {
    int32_t present;
    Sprite* sprite; // one reference owned
    float position[2];
    int32_t sized; // a size was configured
    float size[2], selSize[2], current[2];
    float toSelSpeed[2], fromSelSpeed[2]; // layout units a second
    int32_t mode;                         // sprite blend mode
};

struct MenuText {
    int32_t present;
    float position[3];
    int32_t occurrence; // which text of the id
    uint32_t textHash;  // 0: the buffer is shown
    char* buffer;       // MENU_TEXT_BUFFER characters, only without a text id
    float scale, selScale, current;
    float toSelSpeed, fromSelSpeed; // scale a second
    int32_t animatingFont;
    uint8_t colour[4], selColour[4];
    int32_t centred;
};

struct MenuItem {
    uint32_t nameHash;
    MenuImage image;
    MenuText text;
    float* values; // "FPVal%d"
    int32_t valueCount;
    uint32_t flags;    // MenuItem_*
    uint32_t linkHash; // menu name (link) or action name (selection)
    uint32_t* linkToSel;
    int32_t linkToSelCount;
};

struct Menu {
    int32_t focus; // item index, -1 none
    uint32_t nameHash;
    int32_t (*callbacks[MenuCallback_Count])(void* menu, void* set, uintptr_t value);
    MenuItem* items;
    int32_t itemCount;
    uint32_t flags; // Menu_*
};

struct MenuSet {
    int32_t menuCount;
    Menu* menus;
    int32_t* history; // menu indices
    int32_t historyCount, historyCapacity;
    int32_t current; // menu index
    int32_t active;
    uint8_t padFilter; // 255: any pad
    uint32_t flags;    // MenuSet_*
    uint32_t sounds;   // sound-list group of section "SOUNDS"
};

// Program start: the module's globals zeroed.
void Menu_ConstructStaticObject();
// Reads a MenuData file; null when it is missing or holds no menu (logged
// once). The first menu is current and its initially selected item focused;
// the set starts inactive.
MenuSet* Menu_LoadMenuSet(const char* path);
void Menu_DestroyMenuSet(MenuSet** set);
// One frame of input; the chosen selection's name hash, or 0.
uint32_t Menu_HandleAction(MenuSet* set);
int32_t Menu_IsActive(const MenuSet* set);
void Menu_SetActive(MenuSet* set, int32_t active, int32_t clearHistory);
// Makes the menu of that name current (running its enter callback when
// asked); 0 when there is none.
int32_t Menu_SetCurrentByName(MenuSet* set, const char* name, int32_t enter);
// Copies `text` (cut to the buffer) into the item's text buffer; 0 when the
// menu, the item or its buffer is missing.
int32_t Menu_SetItemText(MenuSet* set, uint32_t menuHash, uint32_t itemHash, const char* text);
void Menu_Render(MenuSet* set);
// The current menu, or null.
Menu* Menu_GetCurrent(MenuSet* set);
