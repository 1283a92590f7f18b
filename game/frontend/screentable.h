// The front end's fixed tables: every screen's id, its name (also its
// section name in FrontEnd.cfg and the value of an item's "Link") and its
// row of seven optional callbacks; the item style names; the front-end sound
// names. Lookups ignore case.
#pragma once

#include <cstdint>

enum FrontEndScreenId : int32_t {
    FrontEnd_None = 0,
    FrontEnd_Launch = 1,
    FrontEnd_Title = 2,
    FrontEnd_Main = 3,
    FrontEnd_PlayGame = 4,
    FrontEnd_Options = 5,
    FrontEnd_LoadSave = 6,
    FrontEnd_Credits = 7,
    FrontEnd_Engine = 8,
    FrontEnd_PlayerSelect = 9,
    FrontEnd_PlayerSelect2 = 10,
    FrontEnd_PlayerSelect3D = 11,
    FrontEnd_PlayerSelect3D_2 = 12,
    FrontEnd_CupSelect = 13,
    FrontEnd_LevelSelect = 14,
    FrontEnd_LevelSelect2 = 15,
    FrontEnd_LevelSelect3 = 16,
    FrontEnd_LevelSelect4 = 17,
    FrontEnd_ControllerOptions = 18,
    FrontEnd_ControllerOptions2 = 19,
    FrontEnd_GameOptions = 20,
    FrontEnd_SoundOptions = 21,
    FrontEnd_VehicleSetup = 22,
    Information_Main = 23,
    Information_Sub1 = 24,
    Information_Sub9 = 32,
    Tutorial_Main = 33,
    FrontEnd_GameModes = 34,
    FrontEnd_TimeGame = 35,
    FrontEnd_MoneyGame = 36,
    FrontEnd_QuitGame = 37,
    FrontEnd_Podium = 38,
    FRONTEND_SCREEN_COUNT = 39,
};

// Bit i of an item's style word.
enum FrontEndItemStyle : int32_t {
    FrontEnd_ItemStyle_Fade = 0,      // text alpha follows FadeLo/FadeHi
    FrontEnd_ItemStyle_Dull = 1,      // dull factor follows DullLo/DullHi
    FrontEnd_ItemStyle_DullIcon = 2,  // image brightness follows DullLo/DullHi
    FrontEnd_ItemStyle_BobHi = 3,     // the focused item bobs with BobHi
    FrontEnd_ItemStyle_BobLo = 4,     // unfocused items bob with BobLo
    FrontEnd_ItemStyle_Scale = 5,     // text scale follows ScaleLo/ScaleHi
    FrontEnd_ItemStyle_ScaleIcon = 6, // image scale follows ScaleLo/ScaleHi about its centre
    FrontEnd_ItemStyle_Secondary = 7, // text in the animated secondary font
    FrontEnd_ItemStyle_Ignore = 8,    // never takes the focus
    FrontEnd_ItemStyle_TextLeft = 9,
    FrontEnd_ItemStyle_TextRight = 10,
    FrontEnd_ItemStyle_TextCentre = 11,
    FrontEnd_ItemStyle_TextSmall = 12, // text scale x 2/3
    FrontEnd_ItemStyle_Disabled = 13,
    FRONTEND_ITEM_STYLE_COUNT = 14,
};

// Sound indices; 0 is no sound. Two names are crossed with their files on
// purpose: ScreenChange plays "ui_select.wav" and Cheat "ui_screen_change.wav".
enum FrontEndSound : int32_t {
    FrontEnd_Sound_None = 0,
    FrontEnd_Sound_ScreenChange = 1,
    FrontEnd_Sound_Cheat = 2,
    FrontEnd_Sound_MoveFocus = 3,
    FrontEnd_Sound_Invalid = 4,
    FrontEnd_Sound_Generic = 5,
    FrontEnd_Sound_Back = 6,
    FrontEnd_Sound_Announcer_Title = 7,
    FRONTEND_SOUND_KEPT = 6,   // 1..6 stay loaded between front-end visits
    FRONTEND_SOUND_COUNT = 34, // 0..33
};

// The seven callback slots of a screen; a null slot is skipped.
enum FrontEndSlot : int32_t {
    FrontEndSlot_Load = 0,       // once at front-end init, every id in order; argument 0
    FrontEndSlot_Unload = 1,     // once at front-end shutdown; argument 0
    FrontEndSlot_Enter = 2,      // the screen becomes current; argument 0
    FrontEndSlot_Exit = 3,       // the screen stops being current; argument 0
    FrontEndSlot_Update = 4,     // every frame while current; a float* to the frame time
    FrontEndSlot_PreRender = 5,  // after the background scene, before the items; argument 0
    FrontEndSlot_PostRender = 6, // after items and sections; a scratch pointer
    FRONTEND_SLOT_COUNT = 7,
};

using FrontEndScreenFn = void (*)(void* argument);

// The callback of a screen's slot, null when the slot is empty or out of range.
FrontEndScreenFn FrontEnd_GetScreenCallback(int32_t id, int32_t slot);
// Calls the slot when it is set.
void FrontEnd_CallScreen(int32_t id, int32_t slot, void* argument);

// Name of screen id ("FrontEnd_Main"), "" out of range.
const char* FrontEnd_GetScreenName(int32_t id);
// Id 0..38, or -1.
int32_t FrontEnd_FindScreenByName(const char* name);
// Full style name ("FrontEnd_ItemStyle_Scale") -> bit 0..13, or -1.
int32_t FrontEnd_FindItemStyle(const char* name);
const char* FrontEnd_GetItemStyleName(int32_t bit);
// Sound name -> index 0..33 (the empty name is index 0), or -1.
int32_t FrontEnd_FindSound(const char* name);
const char* FrontEnd_GetSoundName(int32_t index);
// The file of a sound index ("SoundFX\FrontEnd\ui_select.wav"), null for 0
// and out of range.
const char* FrontEnd_GetSoundFile(int32_t index);

// The empty screen callback.
void FrontEnd_NoOp(void* argument);
