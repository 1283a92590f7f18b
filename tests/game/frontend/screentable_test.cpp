// The screen, style and sound names: ids found without regard to case, the
// two crossed sound names, and the callback rows that screens share.
#include "game/frontend/screentable.h"

#include <gtest/gtest.h>

#include <string>

#include "game/frontend/handlers.h"

namespace {

// Each row goes through all three lookups, so a name of one kind is also shown to miss in the
// other two: "FrontEnd_Main" gives its screen id, but -1 as a style and as a sound.
TEST(ScreenTable, NamesAreFoundWithoutRegardToCase)
{
    const struct {
        const char* name;
        // Expected result of each lookup, where -1 means not found. The announcer row gives its
        // sound as the plain index 33, which pins its place in the table.
        int32_t screen, style, sound;
    } cases[] = {
        {"FrontEnd_Main", FrontEnd_Main, -1, -1},
        {"frontend_main", FrontEnd_Main, -1, -1},
        {"FRONTEND_PODIUM", FrontEnd_Podium, -1, -1},
        {"Information_Sub9", Information_Sub9, -1, -1},
        {"Tutorial_Main", Tutorial_Main, -1, -1},
        {"FrontEnd_Mai", -1, -1, -1},
        {"FrontEnd_ItemStyle_ScaleIcon", -1, FrontEnd_ItemStyle_ScaleIcon, -1},
        {"frontend_itemstyle_disabled", -1, FrontEnd_ItemStyle_Disabled, -1},
        {"Scale", -1, -1, -1}, // styles are looked up with their prefix
        {"FrontEnd_Sound_Back", -1, -1, FrontEnd_Sound_Back},
        {"frontend_sound_announcer_level4", -1, -1, 33},
        {"", -1, -1, 0},
        {"FrontEnd_Sound_Nothing", -1, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrontEnd_FindScreenByName(c.name), c.screen) << c.name;
        EXPECT_EQ(FrontEnd_FindItemStyle(c.name), c.style) << c.name;
        EXPECT_EQ(FrontEnd_FindSound(c.name), c.sound) << c.name;
    }
    // For screens a null name counts as not found, the same as an unknown one.
    EXPECT_EQ(FrontEnd_FindScreenByName(nullptr), -1);
    // Every id must survive the trip to its name and back. Two ids whose names differ only in case
    // would break this, since the lookup can return just one of them.
    for (int32_t id = 0; id < FRONTEND_SCREEN_COUNT; ++id)
        EXPECT_EQ(FrontEnd_FindScreenByName(FrontEnd_GetScreenName(id)), id);
    // The count is the first id past the end. It must still yield a string, as EXPECT_STREQ treats
    // null as different from any text.
    EXPECT_STREQ(FrontEnd_GetScreenName(FRONTEND_SCREEN_COUNT), "");
}

TEST(ScreenTable, SoundFiles)
{
    // The screen-change sound plays the select file and the code sound the
    // screen-change file; 7 onwards are the announcer's.
    const struct {
        int32_t index;
        const char* file;
    } cases[] = {
        {FrontEnd_Sound_ScreenChange, "SoundFX\\FrontEnd\\ui_select.wav"},
        {FrontEnd_Sound_Cheat, "SoundFX\\FrontEnd\\ui_screen_change.wav"},
        {FrontEnd_Sound_Back, "SoundFX\\FrontEnd\\ui_back.wav"},
        {FrontEnd_Sound_Announcer_Title, "SoundFX\\InGameSpeech\\announcer_title.wav"},
        {10, "SoundFX\\InGameSpeech\\announcer_engine3.wav"},
        {19, "SoundFX\\InGameSpeech\\announcer_choose_character.wav"},
        {33, "SoundFX\\InGameSpeech\\announcer_level4.wav"},
    };
    for (const auto& c : cases) EXPECT_STREQ(FrontEnd_GetSoundFile(c.index), c.file) << c.index;
    // Index 0 and the count, one past the last sound, give null here, so a caller has to test the
    // path before using it.
    EXPECT_EQ(FrontEnd_GetSoundFile(0), nullptr);
    EXPECT_EQ(FrontEnd_GetSoundFile(FRONTEND_SOUND_COUNT), nullptr);
}

TEST(ScreenTable, CallbackRows)
{
    // Screens driven by their items alone have no callbacks at all.
    for (const int32_t id :
         {FrontEnd_None, FrontEnd_Title, FrontEnd_Main, FrontEnd_LoadSave, FrontEnd_Credits, Tutorial_Main})
        for (int32_t slot = 0; slot < FRONTEND_SLOT_COUNT; ++slot)
            EXPECT_EQ(FrontEnd_GetScreenCallback(id, slot), nullptr) << id << " slot " << slot;
    // The level-select and information screens share their handlers.
    for (int32_t id = FrontEnd_LevelSelect; id <= FrontEnd_LevelSelect4; ++id)
        EXPECT_EQ(FrontEnd_GetScreenCallback(id, FrontEndSlot_Update), &FrontEnd_LevelSelectUpdate) << id;
    // Counts on the ids from Information_Main to Information_Sub9 being consecutive: an id
    // inserted between them would have to share this enter handler too.
    for (int32_t id = Information_Main; id <= Information_Sub9; ++id) {
        EXPECT_EQ(FrontEnd_GetScreenCallback(id, FrontEndSlot_Enter), &FrontEnd_InformationEnter) << id;
        EXPECT_EQ(FrontEnd_GetScreenCallback(id, FrontEndSlot_PreRender), nullptr) << id;
    }
    // A null slot and FrontEnd_NoOp are different answers: Launch has a function in its PostRender
    // slot, while GameModes has none for Update.
    const struct {
        int32_t id, slot;
        FrontEndScreenFn fn;
    } cases[] = {
        {FrontEnd_Launch, FrontEndSlot_Exit, &FrontEnd_LaunchExit},
        {FrontEnd_Launch, FrontEndSlot_PostRender, &FrontEnd_NoOp},
        {FrontEnd_PlayGame, FrontEndSlot_Update, &FrontEnd_MenuUpdate},
        {FrontEnd_Options, FrontEndSlot_Update, &FrontEnd_MenuUpdate},
        {FrontEnd_PlayerSelect3D_2, FrontEndSlot_Load, &FrontEnd_PlayerSelect3D_2Load},
        {FrontEnd_ControllerOptions2, FrontEndSlot_PostRender, &FrontEnd_NoOp},
        {FrontEnd_GameModes, FrontEndSlot_Update, nullptr},
        {FrontEnd_QuitGame, FrontEndSlot_Exit, nullptr},
        {FrontEnd_QuitGame, FrontEndSlot_Update, &FrontEnd_QuitGameUpdate},
        {FrontEnd_Podium, FrontEndSlot_Unload, &FrontEnd_PodiumUnload},
        {FrontEnd_Podium, FrontEndSlot_PreRender, nullptr},
        {FrontEnd_Podium, FrontEndSlot_PostRender, &FrontEnd_PodiumPostRender},
        {FRONTEND_SCREEN_COUNT, FrontEndSlot_Enter, nullptr},
        {FrontEnd_Podium, FRONTEND_SLOT_COUNT, nullptr},
    };
    // The last two rows put one argument out of range at a time, first the screen, then the slot,
    // so each bound is tried by itself.
    for (const auto& c : cases) EXPECT_EQ(FrontEnd_GetScreenCallback(c.id, c.slot), c.fn) << c.id << " slot " << c.slot;
}

} // namespace
