/*
 * Maps front-end ids to names, sound files and screen callbacks, and names back to ids, through
 * constant tables indexed by the header's enums. The callback table is built at compile time, and
 * a screen call passes through a lookup that rejects bad ids and slots before the function runs.
 * The name searches share one scan, while the reverse lookups index their table after a range
 * check. Order is therefore meaning: an entry moved in one place must be moved in its enum and in
 * any parallel table. Only the buffer for sound paths is written at run time.
 */
#include "game/frontend/screentable.h"

#include <strings.h>

#include <array>
#include <cstdio>

#include "game/frontend/handlers.h"

namespace {

// Entry i must name screen id i, including the ids the enum does not spell out: Information_Sub2
// to Information_Sub8 are 25 to 31. The count fixes the array size, so a name left out still
// compiles; the last entry is then null, and FindName would hand it to strcasecmp.
const char* const kScreenNames[FRONTEND_SCREEN_COUNT] = {
    "FrontEnd_None",
    "FrontEnd_Launch",
    "FrontEnd_Title",
    "FrontEnd_Main",
    "FrontEnd_PlayGame",
    "FrontEnd_Options",
    "FrontEnd_LoadSave",
    "FrontEnd_Credits",
    "FrontEnd_Engine",
    "FrontEnd_PlayerSelect",
    "FrontEnd_PlayerSelect2",
    "FrontEnd_PlayerSelect3D",
    "FrontEnd_PlayerSelect3D_2",
    "FrontEnd_CupSelect",
    "FrontEnd_LevelSelect",
    "FrontEnd_LevelSelect2",
    "FrontEnd_LevelSelect3",
    "FrontEnd_LevelSelect4",
    "FrontEnd_ControllerOptions",
    "FrontEnd_ControllerOptions2",
    "FrontEnd_GameOptions",
    "FrontEnd_SoundOptions",
    "FrontEnd_VehicleSetup",
    "Information_Main",
    "Information_Sub1",
    "Information_Sub2",
    "Information_Sub3",
    "Information_Sub4",
    "Information_Sub5",
    "Information_Sub6",
    "Information_Sub7",
    "Information_Sub8",
    "Information_Sub9",
    "Tutorial_Main",
    "FrontEnd_GameModes",
    "FrontEnd_TimeGame",
    "FrontEnd_MoneyGame",
    "FrontEnd_QuitGame",
    "FrontEnd_Podium",
};

// The index is the bit number, read along the lines: FrontEnd_ItemStyle_Scale is the sixth entry
// and so bit 5.
const char* const kStyleNames[FRONTEND_ITEM_STYLE_COUNT] = {
    "FrontEnd_ItemStyle_Fade",      "FrontEnd_ItemStyle_Dull",      "FrontEnd_ItemStyle_DullIcon",
    "FrontEnd_ItemStyle_BobHi",     "FrontEnd_ItemStyle_BobLo",     "FrontEnd_ItemStyle_Scale",
    "FrontEnd_ItemStyle_ScaleIcon", "FrontEnd_ItemStyle_Secondary", "FrontEnd_ItemStyle_Ignore",
    "FrontEnd_ItemStyle_TextLeft",  "FrontEnd_ItemStyle_TextRight", "FrontEnd_ItemStyle_TextCentre",
    "FrontEnd_ItemStyle_TextSmall", "FrontEnd_ItemStyle_Disabled",
};

// Runs parallel to kSoundFiles, so a sound has to be added to both at the same place. Index 8, for
// example, is FrontEnd_Sound_Announcer_50cc here and announcer_engine1.wav there.
const char* const kSoundNames[FRONTEND_SOUND_COUNT] = {
    "",
    "FrontEnd_Sound_ScreenChange",
    "FrontEnd_Sound_Cheat",
    "FrontEnd_Sound_MoveFocus",
    "FrontEnd_Sound_Invalid",
    "FrontEnd_Sound_Generic",
    "FrontEnd_Sound_Back",
    "FrontEnd_Sound_Announcer_Title",
    "FrontEnd_Sound_Announcer_50cc",
    "FrontEnd_Sound_Announcer_100cc",
    "FrontEnd_Sound_Announcer_150cc",
    "FrontEnd_Sound_Announcer_Char1",
    "FrontEnd_Sound_Announcer_Char2",
    "FrontEnd_Sound_Announcer_Char3",
    "FrontEnd_Sound_Announcer_Char4",
    "FrontEnd_Sound_Announcer_Char5",
    "FrontEnd_Sound_Announcer_Char6",
    "FrontEnd_Sound_Announcer_Char7",
    "FrontEnd_Sound_Announcer_Char8",
    "FrontEnd_Sound_Announcer_ChooseChar",
    "FrontEnd_Sound_Announcer_ChooseCourse",
    "FrontEnd_Sound_Announcer_ChooseCup",
    "FrontEnd_Sound_Announcer_Cup1",
    "FrontEnd_Sound_Announcer_Cup2",
    "FrontEnd_Sound_Announcer_Cup3",
    "FrontEnd_Sound_Announcer_Cup4",
    "FrontEnd_Sound_Announcer_Cup5",
    "FrontEnd_Sound_Announcer_GameType1",
    "FrontEnd_Sound_Announcer_GameType2",
    "FrontEnd_Sound_Announcer_GameType3",
    "FrontEnd_Sound_Announcer_Level1",
    "FrontEnd_Sound_Announcer_Level2",
    "FrontEnd_Sound_Announcer_Level3",
    "FrontEnd_Sound_Announcer_Level4",
};

// Files of sounds 1..33, without their folder.
const char* const kSoundFiles[FRONTEND_SOUND_COUNT] = {
    nullptr,
    "ui_select.wav",
    "ui_screen_change.wav",
    "ui_move.wav",
    "ui_invalid.wav",
    "ui_click_generic.wav",
    "ui_back.wav",
    "announcer_title.wav",
    "announcer_engine1.wav",
    "announcer_engine2.wav",
    "announcer_engine3.wav",
    "announcer_char1.wav",
    "announcer_char2.wav",
    "announcer_char3.wav",
    "announcer_char4.wav",
    "announcer_char5.wav",
    "announcer_char6.wav",
    "announcer_char7.wav",
    "announcer_char8.wav",
    "announcer_choose_character.wav",
    "announcer_choose_course.wav",
    "announcer_choose_cup.wav",
    "announcer_cup1.wav",
    "announcer_cup2.wav",
    "announcer_cup3.wav",
    "announcer_cup4.wav",
    "announcer_cup5.wav",
    "announcer_type1.wav",
    "announcer_type2.wav",
    "announcer_type3.wav",
    "announcer_level1.wav",
    "announcer_level2.wav",
    "announcer_level3.wav",
    "announcer_level4.wav",
};

using Row = std::array<FrontEndScreenFn, FRONTEND_SLOT_COUNT>;
using Table = std::array<Row, FRONTEND_SCREEN_COUNT>;

// Slots: load, unload, enter, exit, update, pre-render, post-render.
constexpr Table MakeCallbacks()
{
// Pastes the common prefix, so H(LaunchEnter) becomes the handler FrontEnd_LaunchEnter. It is
// undefined after the last row, which keeps so short a macro name from touching later code.
#define H(name) FrontEnd_##name
    // N marks a slot that is set but does nothing. Through FrontEnd_CallScreen it has the same
    // effect as null, but FrontEnd_GetScreenCallback returns a non-null pointer for it, so
    // swapping the two changes what a caller that tests the pointer sees.
    constexpr FrontEndScreenFn N = FrontEnd_NoOp;
    // Value-initialised, so a screen without a row below, such as FrontEnd_Title or FrontEnd_Main,
    // keeps seven null slots. The two loops fill rows by id range, which needs 14 to 17 and 23 to
    // 32 to stay unbroken runs in the enum.
    Table t{};
    t[FrontEnd_Launch] = {nullptr, nullptr, H(LaunchEnter), H(LaunchExit), H(LaunchUpdate), H(LaunchPreRender), N};
    // This screen and the options screen share MenuUpdate, so a change to that handler reaches
    // both.
    t[FrontEnd_PlayGame] = {nullptr, nullptr, H(PlayGameEnter), N, H(MenuUpdate), N, N};
    t[FrontEnd_Options] = {nullptr, nullptr, H(OptionsEnter), N, H(MenuUpdate), N, N};
    t[FrontEnd_Engine] = {nullptr, nullptr, H(EngineEnter), H(EngineExit), H(EngineUpdate), N, N};
    t[FrontEnd_PlayerSelect] = {nullptr,
                                nullptr,
                                H(PlayerSelectEnter),
                                H(PlayerSelectExit),
                                H(PlayerSelectUpdate),
                                H(PlayerSelectPreRender),
                                H(PlayerSelectPostRender)};
    t[FrontEnd_PlayerSelect2] = {nullptr,
                                 nullptr,
                                 H(PlayerSelect2Enter),
                                 H(PlayerSelect2Exit),
                                 H(PlayerSelect2Update),
                                 H(PlayerSelect2PreRender),
                                 H(PlayerSelect2PostRender)};
    t[FrontEnd_PlayerSelect3D] = {nullptr,
                                  nullptr,
                                  H(PlayerSelect3DEnter),
                                  H(PlayerSelect3DExit),
                                  H(PlayerSelect3DUpdate),
                                  H(PlayerSelect3DPreRender),
                                  N};
    // Apart from the podium, this is the only row that fills the load and unload slots.
    t[FrontEnd_PlayerSelect3D_2] = {
        H(PlayerSelect3D_2Load),   H(PlayerSelect3D_2Unload),    H(PlayerSelect3D_2Enter),     H(PlayerSelect3D_2Exit),
        H(PlayerSelect3D_2Update), H(PlayerSelect3D_2PreRender), H(PlayerSelect3D_2PostRender)};
    t[FrontEnd_CupSelect] = {
        nullptr, nullptr, H(CupSelectEnter), H(CupSelectExit), H(CupSelectUpdate), N, H(CupSelectPostRender)};
    // The four level-select screens share one set of handlers.
    for (int32_t id = FrontEnd_LevelSelect; id <= FrontEnd_LevelSelect4; ++id)
        t[id] = {nullptr,
                 nullptr,
                 H(LevelSelectEnter),
                 H(LevelSelectExit),
                 H(LevelSelectUpdate),
                 H(LevelSelectPreRender),
                 H(LevelSelectPostRender)};
    t[FrontEnd_ControllerOptions] = {nullptr,
                                     nullptr,
                                     H(ControllerOptionsEnter),
                                     H(ControllerOptionsExit),
                                     H(ControllerOptionsUpdate),
                                     H(ControllerOptionsPreRender),
                                     H(ControllerOptionsPostRender)};
    t[FrontEnd_ControllerOptions2] = {nullptr,
                                      nullptr,
                                      H(ControllerOptions2Enter),
                                      H(ControllerOptions2Exit),
                                      H(ControllerOptions2Update),
                                      H(ControllerOptions2PreRender),
                                      N};
    t[FrontEnd_GameOptions] = {nullptr, nullptr, H(GameOptionsEnter), N, H(GameOptionsUpdate), N, N};
    t[FrontEnd_SoundOptions] = {
        nullptr, nullptr, H(SoundOptionsEnter), H(SoundOptionsExit), H(SoundOptionsUpdate), H(SoundOptionsPreRender),
        N};
    t[FrontEnd_VehicleSetup] = {nullptr, nullptr, N, N, H(VehicleSetupUpdate), N, N};
    // So do the ten information screens.
    for (int32_t id = Information_Main; id <= Information_Sub9; ++id)
        t[id] = {nullptr, nullptr, H(InformationEnter), N, H(InformationUpdate), nullptr, H(InformationPostRender)};
    // In this row and the next two only the exit slot does any work; with update null, the table
    // runs nothing per frame for these screens.
    t[FrontEnd_GameModes] = {nullptr, nullptr, N, H(GameModesExit), nullptr, nullptr, nullptr};
    t[FrontEnd_TimeGame] = {nullptr, nullptr, N, H(TimeGameExit), nullptr, nullptr, nullptr};
    t[FrontEnd_MoneyGame] = {nullptr, nullptr, N, H(MoneyGameExit), nullptr, nullptr, nullptr};
    // Here the work is in update instead, and leaving the screen calls nothing.
    t[FrontEnd_QuitGame] = {nullptr, nullptr, N, nullptr, H(QuitGameUpdate), nullptr, N};
    t[FrontEnd_Podium] = {H(PodiumLoad),   H(PodiumUnload), H(PodiumEnter),     H(PodiumExit),
                          H(PodiumUpdate), nullptr,         H(PodiumPostRender)};
#undef H
    return t;
}

// Being constexpr, the table is complete before any start-up code runs, so static constructors
// elsewhere may already use it.
constexpr Table kCallbacks = MakeCallbacks();

// Scans from entry 0 and returns the index of the first match, or -1. The count must not exceed
// the table's size, and the entries must be non-null. "frontend_title" gives 2 in the screen
// names.
int32_t FindName(const char* const* table, int32_t count, const char* name)
{
    // strcasecmp must not be given null, so a null name counts as not found.
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(table[i], name) == 0) return i;
    return -1;
}

} // namespace

void FrontEnd_NoOp(void*) {}

FrontEndScreenFn FrontEnd_GetScreenCallback(int32_t id, int32_t slot)
{
    // Checked here because std::array's operator[] checks nothing: id 39 or slot 7 would read past
    // the table.
    if (id < 0 || id >= FRONTEND_SCREEN_COUNT || slot < 0 || slot >= FRONTEND_SLOT_COUNT) return nullptr;
    return kCallbacks[id][slot];
}

void FrontEnd_CallScreen(int32_t id, int32_t slot, void* argument)
{
    // Null stands for an unset slot as well as a bad id, so callers can fire a slot without asking
    // first. The argument is passed on untouched.
    if (FrontEndScreenFn fn = FrontEnd_GetScreenCallback(id, slot)) fn(argument);
}

// The result is never null, so it can be printed or compared without a test.
const char* FrontEnd_GetScreenName(int32_t id) { return id >= 0 && id < FRONTEND_SCREEN_COUNT ? kScreenNames[id] : ""; }

int32_t FrontEnd_FindScreenByName(const char* name) { return FindName(kScreenNames, FRONTEND_SCREEN_COUNT, name); }

// Returns a bit number, not a mask: FrontEnd_ItemStyle_Scale gives 5, which is 1 << 5 = 32 in the
// style word. The prefix is part of the name, so "Scale" alone gives -1.
int32_t FrontEnd_FindItemStyle(const char* name) { return FindName(kStyleNames, FRONTEND_ITEM_STYLE_COUNT, name); }

const char* FrontEnd_GetItemStyleName(int32_t bit)
{
    return bit >= 0 && bit < FRONTEND_ITEM_STYLE_COUNT ? kStyleNames[bit] : "";
}

// A result of -1 may go straight to FrontEnd_GetSoundFile, which answers null for it.
int32_t FrontEnd_FindSound(const char* name) { return FindName(kSoundNames, FRONTEND_SOUND_COUNT, name); }

const char* FrontEnd_GetSoundName(int32_t index)
{
    return index >= 0 && index < FRONTEND_SOUND_COUNT ? kSoundNames[index] : "";
}

const char* FrontEnd_GetSoundFile(int32_t index)
{
    // Index 0 is refused with the out-of-range ones because its entry in kSoundFiles is null,
    // which must not reach the %s below.
    if (index <= 0 || index >= FRONTEND_SOUND_COUNT) return nullptr;
    // One buffer serves all calls: a path holds only until the next call, so a caller that keeps
    // it must copy it, and two threads must not call at once. The longest path, with
    // announcer_choose_character.wav, takes 51 characters and its terminator.
    static char path[64];
    std::snprintf(path, sizeof path, "%s%s",
                  index <= FRONTEND_SOUND_KEPT ? "SoundFX\\FrontEnd\\" : "SoundFX\\InGameSpeech\\", kSoundFiles[index]);
    return path;
}
