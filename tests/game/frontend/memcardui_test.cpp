// The save-game UI on the "frontend_memcard" set (save screens on) with an
// empty save folder: the boot's way to a first save, the automatic save over
// the locked slot, a pulled-out card, saves kept per card, the slot grid,
// the no-space screens, a write cut short and a delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/shell/state.h"
#include "game/frontend/memcard.h"
#include "game/frontend/saverecord.h"
#include "game/common/gamedata.h"
#include "platform/headless/testing.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace fetest;

class SaveScreens : public FrontEndTest {};

constexpr uint16_t kRightControl = 157; // pad 0's action 6

// The UI as the state stack runs it: made when a mode is requested, its
// one-shot (the mode's enter) run at once.
AppState*& Ui()
{
    static AppState* ui;
    return ui;
}

void Open(int32_t mode)
{
    MemCard_RequestMode(mode);
    Ui() = MemCard_GetUiProcess();
    ASSERT_NE(Ui(), nullptr);
    Ui()->load(Ui());
    Ui()->load = nullptr;
}

// One update with `keys` pressed; false once the UI has closed (it is then
// freed as the stack would).
bool UiStep(float dt, std::initializer_list<uint16_t> keys = {})
{
    InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    for (uint16_t key : keys) {
        keyboard->previous[key] = 0.0f;
        keyboard->current[key] = 1.0f;
    }
    AppState* next = Ui()->update(Ui(), dt);
    for (uint16_t key : keys) keyboard->current[key] = 0.0f;
    for (uint16_t key : keys) keyboard->previous[key] = 0.0f;
    if (next != nullptr) return true;
    State_Free(Ui());
    Ui() = nullptr;
    return false;
}

// A press, then a frame with nothing held.
void Press(uint16_t key)
{
    UiStep(0.05f, {key});
    if (Ui() != nullptr) UiStep(0.05f);
}

// Frames of 0.05 s until the screen is `id` (at most 3 s); its seconds.
float WaitFor(int32_t id)
{
    float waited = 0.0f;
    while (MemCard_GetScreen() != id && waited < 3.0f && Ui() != nullptr) {
        UiStep(0.05f);
        waited += 0.05f;
    }
    EXPECT_EQ(MemCard_GetScreen(), id);
    return waited;
}

std::vector<uint8_t> SaveBytes(const char* file)
{
    for (const auto& e : fs::recursive_directory_iterator("SaveGame")) {
        if (e.is_regular_file() && e.path().filename() == file) {
            std::ifstream in(e.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(in), {}};
        }
    }
    return {};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The boot's way to a first save on card A, slot 1: 62 -> 67 -> check -> 68
// -> 87 -> 92.
void FirstSave()
{
    plat::test::SetFreeDiskSpace(1u << 20);
    Open(MemCardMode_Boot);
    EXPECT_EQ(MemCard_GetScreen(), 62);
    // Drawn over the screen beneath: the title centred on x 320 at y 90,
    // the message word-wrapped in its box, the help line at x 84.
    FrontEndTest::Draws().clear();
    Camera_MainBeginEnd(1);
    MemCard_ProcessRender(Ui());
    Camera_MainBeginEnd(0);
    const std::vector<Drawn> title = FrontEndTest::TextsDrawn("AUTO SAVE");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NEAR(title[0].draw.x + title[0].draw.w * 0.5f, 320.0f, 0.01f);
    EXPECT_EQ(title[0].draw.y, 90.0f);
    const std::vector<Drawn> message = FrontEndTest::TextsDrawn("NO SAVED GAME FOUND. PRESS ENTER TO CREATE ONE.");
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0].draw.x, 87.5f);
    EXPECT_EQ(message[0].draw.w, 465.0f);
    const std::vector<Drawn> help = FrontEndTest::TextsDrawn("ENTER TO CREATE, BACKSPACE TO CONTINUE");
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].draw.x, 84.0f);
    // Any button makes the fading-in screen take input at once: the same
    // select moves on.
    UiStep(0.05f, {kReturn});
    EXPECT_EQ(MemCard_GetScreen(), 67);
    UiStep(0.05f, {kReturn});
    EXPECT_EQ(MemCard_GetSelectedDrive(), 'A');
    EXPECT_EQ(MemCard_GetScreen(), 71);
    // One slot each 0.0625 s, then the list after 1.0 s on the screen.
    EXPECT_GE(WaitFor(68), 1.0f);
    for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(MemCard_GetSlotState(slot), 0) << slot;
    UiStep(0.05f, {kReturn});
    EXPECT_EQ(MemCard_GetScreen(), 87);
    EXPECT_GE(WaitFor(92), 1.0f);
    EXPECT_EQ(SaveBytes("ASLOT1").size(), SAVE_RECORD_SIZE);
    EXPECT_EQ(MemCard_IsAutoSaveLocked(), 1);
    EXPECT_EQ(MemCard_GetLockedDrive(), 'A');
    EXPECT_EQ(MemCard_GetLockedSlot(), 0);
    EXPECT_FALSE(UiStep(0.05f, {kReturn})); // select on the success closes
    EXPECT_EQ(MemCard_GetRequestedMode(), MemCardMode_None);
}

TEST_F(SaveScreens, BootSavesThenTheAutomaticSaveRewritesTheLockedSlot)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        // Until the boot's mode is over the front end hands the UI over.
        EXPECT_EQ(Step(0.05f), MemCard_GetUiProcess());
        FirstSave();
        EXPECT_EQ(Step(0.05f), Self());
        // The automatic save goes straight to the locked card and slot.
        Game_SetStarCount(77);
        Open(MemCardMode_InGame);
        EXPECT_EQ(MemCard_GetScreen(), 87);
        WaitFor(92);
        EXPECT_EQ(U32(SaveBytes("ASLOT1"), 80), 77u);
        EXPECT_FALSE(UiStep(0.05f, {kReturn}));
        // Card A pulled out: the next automatic save stops on 98 and the
        // lock is off.
        MemCard_HideDriveForTests('A', 1);
        Open(MemCardMode_InGame);
        EXPECT_EQ(MemCard_GetScreen(), 98);
        EXPECT_EQ(MemCard_IsAutoSaveLocked(), 0);
        Press(kBackspace);
        EXPECT_EQ(MemCard_GetScreen(), 94);
        Press(kLeft); // yes
        EXPECT_FALSE(UiStep(0.05f, {kReturn}));
        // Without the lock an automatic save is not even shown.
        MemCard_RequestMode(MemCardMode_InGame);
        EXPECT_EQ(MemCard_GetUiProcess(), nullptr);
    });
}

// The player's save folder cannot be made (a file stands where its parent
// should be): the screens find no memory card, the game goes on without
// saving, and nothing is written beside the data instead.
TEST_F(SaveScreens, AnUnwritableSaveFolderIsNoCardAndTheGameGoesOn)
{
    UseSet("frontend_memcard");
    std::ofstream("blocked") << "a file";
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.saveHome = (fs::current_path() / "blocked" / "vost").string();
    plat::test::Reset(options);
    InFrontEnd([] {
        plat::test::SetFreeDiskSpace(1u << 20);
        EXPECT_EQ(Step(0.05f), MemCard_GetUiProcess());
        Open(MemCardMode_Boot);
        EXPECT_EQ(MemCard_GetScreen(), 61); // no card
        EXPECT_EQ(MemCard_ListDrives(nullptr), 0);
        FrontEndTest::Draws().clear();
        Camera_MainBeginEnd(1);
        MemCard_ProcessRender(Ui());
        Camera_MainBeginEnd(0);
        EXPECT_EQ(FrontEndTest::TextsDrawn("AUTO SAVE").size(), 1u);
        EXPECT_EQ(FrontEndTest::TextsDrawn("NO MEMORY CARD FOUND. PROGRESS WILL NOT BE SAVED.").size(), 1u);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 94); // go on without saving?
        Press(kLeft);                       // yes
        EXPECT_FALSE(UiStep(0.05f, {kReturn}));
        EXPECT_EQ(MemCard_IsAutoSaveLocked(), 0);
        EXPECT_EQ(Step(0.05f), Self()); // the front end runs on
        // A save asked for later finds no card to choose.
        Open(MemCardMode_Save);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        EXPECT_EQ(MemCard_GetSelectedDrive(), 0);
        EXPECT_FALSE(UiStep(0.05f, {kBackspace}));
    });
    EXPECT_FALSE(fs::exists("SaveGame"));
    EXPECT_TRUE(fs::is_regular_file("blocked"));
}

TEST_F(SaveScreens, ASaveOnOneCardIsNotFoundOnAnother)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        FirstSave();
        const struct {
            int32_t rights; // card A + rights
            int32_t slot0;
        } cards[] = {{1, 0}, {0, 1}};
        for (const auto& card : cards) {
            SCOPED_TRACE(card.rights);
            Open(MemCardMode_Load);
            EXPECT_EQ(MemCard_GetScreen(), 76);
            for (int32_t i = 0; i < card.rights; ++i) Press(kRight);
            Press(kReturn);
            WaitFor(77);
            EXPECT_EQ(MemCard_GetSlotState(0), card.slot0);
            for (int32_t slot = 1; slot < 8; ++slot) EXPECT_EQ(MemCard_GetSlotState(slot), 0);
            // Back to the card list, back again closes.
            Press(kBackspace);
            EXPECT_EQ(MemCard_GetScreen(), 76);
            EXPECT_FALSE(UiStep(0.05f, {kBackspace}));
        }
        // Loading the save: warned, then loaded with the game set from it.
        Game_SetStarCount(5);
        Open(MemCardMode_Load);
        Press(kReturn);
        WaitFor(77);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 75);
        EXPECT_EQ(MemCard_GetCursor(), 1); // no, to start with
        Press(kLeft);
        Press(kReturn);
        WaitFor(74);
        EXPECT_EQ(Game_GetStarCount(), 0); // the boot's save was made with none
    });
}

TEST_F(SaveScreens, TheSlotGrid)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        plat::test::SetFreeDiskSpace(1u << 20);
        Open(MemCardMode_Save);
        Press(kReturn);
        WaitFor(86);
        // Two rows of four: right stops at 3 and 7, left at 0 and 4.
        const struct {
            uint16_t key;
            int32_t slot;
        } moves[] = {{kRight, 1}, {kRight, 2}, {kDown, 6}, {kUp, 2},   {kRight, 3}, {kRight, 3}, {kDown, 7}, {kDown, 7},
                     {kLeft, 6},  {kLeft, 5},  {kLeft, 4}, {kLeft, 4}, {kUp, 0},    {kUp, 0},    {kLeft, 0}};
        for (const auto& m : moves) {
            Press(m.key);
            EXPECT_EQ(MemCard_GetCursor(), m.slot) << m.key;
        }
        // A held direction moves once.
        UiStep(0.05f, {kRight});
        InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
        keyboard->current[kRight] = keyboard->previous[kRight] = 1.0f;
        UiStep(0.05f);
        UiStep(0.05f);
        keyboard->current[kRight] = keyboard->previous[kRight] = 0.0f;
        EXPECT_EQ(MemCard_GetCursor(), 1);
    });
}

TEST_F(SaveScreens, WithoutFreeSpace)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        // The boot finds no room anywhere: 64, on the last card.
        plat::test::SetFreeDiskSpace(0);
        Open(MemCardMode_Boot);
        EXPECT_EQ(MemCard_GetScreen(), 64);
        EXPECT_EQ(MemCard_GetSelectedDrive(), 'H');
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 94);
        Press(kLeft);
        EXPECT_FALSE(UiStep(0.05f, {kReturn}));
        // Saving on an empty card without room: the check says 90.
        Open(MemCardMode_Save);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 71);
        WaitFor(90);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        EXPECT_FALSE(UiStep(0.05f, {kBackspace}));
        // A first save with room, then the automatic save's card list
        // (after the card was changed) on an empty card without room: 97.
        FirstSave();
        plat::test::SetFreeDiskSpace(0);
        MemCard_HideDriveForTests('A', 1);
        Open(MemCardMode_InGame);
        EXPECT_EQ(MemCard_GetScreen(), 98);
        MemCard_HideDriveForTests('A', 0);
        MemCard_SetAutoSaveLock(1, 'A', 0);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        Press(kRight); // card B
        Press(kReturn);
        WaitFor(97);
    });
}

// A save that does not read whole is named when the file list is made and
// shown as taken: saving over it asks first (it used to look empty and be
// replaced without a word); loading it reports the failure.
TEST_F(SaveScreens, ADamagedSaveIsNamedAndReplacedOnlyAfterAsking)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        FirstSave();
        EXPECT_EQ(Step(0.05f), Self());
        std::vector<uint8_t> bytes = SaveBytes("ASLOT1");
        ASSERT_EQ(bytes.size(), 280u);
        bytes[200] ^= 0x10; // in the progress block: the head still holds
        for (const auto& e : fs::recursive_directory_iterator("SaveGame"))
            if (e.is_regular_file() && e.path().filename() == "ASLOT1")
                std::ofstream(e.path(), std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        Open(MemCardMode_Save);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        ::testing::internal::CaptureStderr();
        Press(kReturn);
        WaitFor(86);
        // The check's screen, its note on the damaged save, then the slots.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[game] screen LS_MEMCARD_MESSAGE_CHECKINPROGRESS\n"
                  "Check: the save in slot 1 of card A does not read whole (the save is damaged (checksum)); saving "
                  "there asks first\n"
                  "[game] screen LS_MEMCARD_MESSAGE_SAVESELECTFILE\n");
        EXPECT_EQ(MemCard_GetSlotState(0), MEMCARD_SLOT_DAMAGED);
        Press(kReturn); // slot 1
        EXPECT_EQ(MemCard_GetScreen(), 84) << "the overwrite question";
        Press(kLeft); // yes
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 100);
        WaitFor(99);
        EXPECT_EQ(MemCard_CheckSave('A', "SLOT1"), 1);
        EXPECT_FALSE(UiStep(0.05f, {kReturn}));
    });
}

TEST_F(SaveScreens, AnOverwriteCutShortLeavesTheOldSaveAndDeleteRemovesIt)
{
    UseSet("frontend_memcard");
    InFrontEnd([] {
        FirstSave();
        const std::vector<uint8_t> before = SaveBytes("ASLOT1");
        ASSERT_EQ(before.size(), SAVE_RECORD_SIZE);
        fs::path file;
        for (const auto& e : fs::recursive_directory_iterator("SaveGame"))
            if (e.is_regular_file()) file = e.path();
        fs::create_directories(file.string() + ".new"); // the new file cannot be made
        Game_SetStarCount(1234);
        Open(MemCardMode_Save);
        Press(kReturn);
        WaitFor(86);
        EXPECT_EQ(MemCard_GetSlotState(0), 1);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 84);
        Press(kLeft);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 100);
        WaitFor(101);
        EXPECT_EQ(SaveBytes("ASLOT1"), before);
        fs::remove_all(file.string() + ".new");
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 85);
        EXPECT_FALSE(UiStep(0.05f, {kBackspace}));

        // Delete, offered on the automatic save's file list.
        MemCard_HideDriveForTests('A', 1);
        Open(MemCardMode_InGame);
        MemCard_HideDriveForTests('A', 0);
        MemCard_SetAutoSaveLock(1, 'A', 0);
        Press(kReturn); // 98 -> 85
        Press(kReturn);
        WaitFor(86);
        Press(kRightControl);
        EXPECT_EQ(MemCard_GetScreen(), 112);
        Press(kLeft);
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 113);
        WaitFor(111);
        EXPECT_EQ(MemCard_GetSlotState(0), 0);
        EXPECT_EQ(MemCard_FindSave('A', "SLOT1"), 0);
        EXPECT_TRUE(SaveBytes("ASLOT1").empty());
        Press(kReturn);
        EXPECT_EQ(MemCard_GetScreen(), 86);
    });
}

} // namespace
