// The save-game UI's screens: one record per screen (title, message, help
// line, input kind), the work of each input kind (yes/no, card and slot
// choice, check, save, load, delete), the per-frame step of each mode (Boot,
// Load, Save, InGame) with the steps all modes share, and the drawing over
// the state beneath.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "engine/core/config.h"
#include "engine/core/gamelog.h"
#include "engine/shell/save.h"
#include "engine/shell/state.h"
#include "engine/shell/text.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "game/frontend/frontend_local.h"
#include "game/frontend/memcard.h"
#include "game/frontend/padtest.h"
#include "game/frontend/saverecord.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"

namespace {

constexpr float kMostFrameTime = 0.2f;
constexpr float kRescanTime = 0.1f;   // the drive list is read at most this often
// Slot k is read once the screen's time reaches k x 0.0625 s, so the eighth is due at 0.4375 s.
constexpr float kSlotTime = 0.0625f;  // the check reads one slot each
constexpr float kShowSuccess = 1.0f;  // an operation's success shows after this
constexpr float kShowFailure = 0.25f; // and a failure after this
// On the check screen the cursor counts the slots read; at this value all of them are done.
constexpr int32_t kCheckDone = SAVE_SLOTS;
// Where the two fades end: A for the full-screen overlay, B for the panel. Input and the mode
// steps wait until B has reached its end value.
constexpr float kFadeA = 0.65f, kFadeB = 0.8f;
constexpr float kEmptySlotAlpha = 70.0f, kEmptySlotCursorAlpha = 150.0f; // the slot grid's empty slots

// Decides what RunOperation does with the cursor each frame and which picture DrawPicture draws.
enum Input : int32_t {
    Input_None = 0,
    Input_YesNo = 1,
    Input_Drive = 2,
    Input_Slot = 3,
    Input_Check = 4,
    Input_Save = 5,
    Input_Load = 6,
    Input_Delete = 8,
};

// Selects the title only. The messages and the input kind come from the screen's row.
enum Group : int32_t { Group_Check = 70, Group_Load = 73, Group_Save = 82, Group_AutoSave = 91 };

struct ScreenRow {
    int32_t id;
    const char* message;
    // Number put into the "LS_INFOTEXT_INFO" text id; 6 gives "LS_INFOTEXT_INFO06", and 0 draws no
    // help line.
    uint8_t help;
    int32_t input;
};

// The step functions use these ids as plain numbers. Show ignores an id without a row, so a new
// screen needs its row here before a step can go to it.
const ScreenRow kScreens[] = {
    {61, "LS_MEMCARD_MESSAGE_BOOTNOCARD", 6, Input_None},
    {62, "LS_MEMCARD_MESSAGE_BOOTNOFILE", 7, Input_None},
    {64, "LS_MEMCARD_MESSAGE_BOOTNOSPACE", 6, Input_None},
    {67, "LS_MEMCARD_MESSAGE_BOOTSELECTCARD", 3, Input_Drive},
    {68, "LS_MEMCARD_MESSAGE_BOOTSELECTFILE", 3, Input_Slot},
    {71, "LS_MEMCARD_MESSAGE_CHECKINPROGRESS", 8, Input_Check},
    {72, "LS_MEMCARD_ERROR_CHECKCARDREMOVED", 6, Input_None},
    {74, "LS_MEMCARD_SUCCESS_LOAD", 6, Input_None},
    {75, "LS_MEMCARD_MESSAGE_LOADWARNING", 2, Input_YesNo},
    {76, "LS_MEMCARD_MESSAGE_LOADSELECTCARD", 3, Input_Drive},
    {77, "LS_MEMCARD_MESSAGE_LOADSELECTFILE", 3, Input_Slot},
    {78, "LS_MEMCARD_MESSAGE_LOADINPROGRESS", 8, Input_Load},
    {79, "LS_MEMCARD_ERROR_LOADFAILED", 6, Input_None},
    {80, "LS_MEMCARD_ERROR_LOADCARDREMOVED", 6, Input_None},
    {83, "LS_MEMCARD_SUCCESS_SAVE", 6, Input_None},
    {84, "LS_MEMCARD_MESSAGE_SAVEWARNING", 2, Input_YesNo},
    {85, "LS_MEMCARD_MESSAGE_SAVESELECTCARD", 3, Input_Drive},
    {86, "LS_MEMCARD_MESSAGE_SAVESELECTFILE", 10, Input_Slot},
    {87, "LS_MEMCARD_MESSAGE_SAVEINPROGRESS", 8, Input_Save},
    {88, "LS_MEMCARD_ERROR_SAVEFAILED", 6, Input_None},
    {89, "LS_MEMCARD_ERROR_SAVECARDREMOVED", 6, Input_None},
    {90, "LS_MEMCARD_ERROR_SAVENOSPACE", 6, Input_None},
    {92, "LS_MEMCARD_SUCCESS_AUTOSAVE", 6, Input_None},
    {94, "LS_MEMCARD_MESSAGE_AUTOSAVECANCEL", 2, Input_YesNo},
    {95, "LS_MEMCARD_ERROR_AUTOSAVEFAILED", 6, Input_None},
    {96, "LS_MEMCARD_ERROR_AUTOSAVECARDREMOVED", 6, Input_None},
    {97, "LS_MEMCARD_ERROR_AUTOSAVENOSPACE", 6, Input_None},
    {98, "LS_MEMCARD_ERROR_AUTOSAVECARDCHANGED", 5, Input_None},
    {99, "LS_MEMCARD_SUCCESS_OVERWRITE", 6, Input_None},
    {100, "LS_MEMCARD_MESSAGE_OVERWRITEINPROGRESS", 8, Input_Save},
    {101, "LS_MEMCARD_ERROR_OVERWRITEFAILED", 6, Input_None},
    {102, "LS_MEMCARD_ERROR_OVERWRITECARDREMOVED", 6, Input_None},
    {111, "LS_MEMCARD_SUCCESS_DELETE", 6, Input_None},
    {112, "LS_MEMCARD_MESSAGE_DELETEWARNING", 2, Input_YesNo},
    {113, "LS_MEMCARD_MESSAGE_DELETEINPROGRESS", 8, Input_Delete},
    {114, "LS_MEMCARD_ERROR_DELETEFAILED", 6, Input_None},
    {115, "LS_MEMCARD_ERROR_DELETECARDREMOVED", 6, Input_None},
};

const ScreenRow* FindRow(int32_t id)
{
    for (const ScreenRow& row : kScreens)
        if (row.id == id) return &row;
    return nullptr;
}

const char* TitleOf(int32_t group)
{
    switch (group) {
    case Group_Check: return "LS_MEMCARD_TITLE_CHECKING";
    case Group_Load: return "LS_MEMCARD_TITLE_LOAD";
    case Group_Save: return "LS_MEMCARD_TITLE_SAVE";
    default: return "LS_MEMCARD_TITLE_AUTOSAVE";
    }
}

// The look read from MemCard.cfg when the UI is first shown.
struct Look {
    Sprite* overlay[3];
    float overlayAlpha[3]; // as configured
    Sprite* spaceFull;
    Sprite* spaceFree;
    Sprite* panel;
    Sprite* fileIcon;
    Sprite* progressBack;
    Sprite* progressBar;
    Sprite* icons[9]; // frames 1..9; a missing frame repeats the one before
    // Set by LoadLook even when the file is missing, so that the load callback does not read it
    // again until FreeLook.
    int32_t loaded;
};

// The UI (program lifetime; the record and sprites only while it runs).
struct Ui {
    AppState* state;
    int32_t input, group;
    uint32_t title;
    int32_t screen;
    uint32_t message;
    uint8_t help;
    int32_t history; // as the screen was shown with it
    int32_t cursor;  // yes/no choice, slot or drive index, or stage
    float time;      // seconds since the screen was shown
    int32_t frames;  // updates since the screen was shown
    int32_t rescan;  // read the drive list at once
    float rescanTimer;
    // Seconds until the boot screens look at the drives again.
    float bootCheckTimer;
    char selected; // drive letter, 0 for none
    char drives[33];
    int32_t driveCount;
    float fadeA, fadeB;
    // The slot an operation works on. It is copied from the cursor before the next screen is
    // shown, because showing a screen sets the cursor back.
    int32_t target;
    int32_t slotState[SAVE_SLOTS];
    // Filled by Check for the slots it finds; the details are drawn only where slotState is 1.
    uint8_t heads[SAVE_SLOTS][SAVE_INFO_SIZE];
    int32_t moveHeld; // a grid step needs its direction released first
    Look look;
} g_ui;

int32_t Mode() { return MemCard_GetRequestedMode(); }

// Boot and InGame both fall under the auto-save title.
int32_t ModeGroup()
{
    switch (Mode()) {
    case MemCardMode_Load: return Group_Load;
    case MemCardMode_Save: return Group_Save;
    default: return Group_AutoSave;
    }
}

// Every change of screen made by the steps comes through here. It ends in MemCard_ShowScreen,
// which resets cursor, time, frames and status, so a step must read those before it calls Show.
void Show(int32_t group, int32_t id)
{
    const ScreenRow* row = FindRow(id);
    if (row == nullptr) return;
    // The save screens are named by their message, the one text that tells
    // them apart.
    GameLog_Print("screen %s", row->message);
    MemCard_ShowScreen(group, id, Text_HashId(TitleOf(group)), Text_HashId(row->message), row->help, row->input, 0);
}

void Show(int32_t id) { Show(ModeGroup(), id); }

// Only withdraws the request. MemCard_ProcessUpdate sees that no mode is left and returns null at
// the end of the same update.
void Close() { MemCard_RequestMode(MemCardMode_None); }

// Slots count from 0 in the UI and from 1 in the save names.
void SlotName(int32_t slot, char* out) { SaveData_GetSlotName(slot + 1, out); }

bool Select() { return FrontEnd_IsSelectPressed(FRONTEND_ANY_PAD) != 0; }
bool Back() { return FrontEnd_IsBackPressed(FRONTEND_ANY_PAD) != 0; }
// A yes/no screen starts with the cursor at 1, so a press of select without moving first answers
// no.
bool Yes() { return g_ui.cursor == 0; }

// Asks without naming a drive, so the answer does not depend on the chosen card.
bool EnoughSpace() { return Save_GetDiskFreeBytes(nullptr) >= Save_BytesToKB(SAVE_RECORD_SIZE) * 1024u; }

void ReadDrives() { g_ui.driveCount = MemCard_ListDrives(g_ui.drives); }

// ---- Input kinds ---------------------------------------------------------------------------

// The 2 x 4 grid: 0-3 on top, 4-7 below. One step per press of a direction.
void MoveOnGrid(int32_t count)
{
    const bool left = FrontEnd_IsLeftHeld(FRONTEND_ANY_PAD) != 0;
    const bool right = FrontEnd_IsRightHeld(FRONTEND_ANY_PAD) != 0;
    const bool up = FrontEnd_IsUpHeld(FRONTEND_ANY_PAD) != 0;
    const bool down = FrontEnd_IsDownHeld(FRONTEND_ANY_PAD) != 0;
    if (!left && !right && !up && !down) {
        // With no direction held, the next press may step again.
        g_ui.moveHeld = 0;
        return;
    }
    if (g_ui.moveHeld) return;
    // Set even when the step turns out to be blocked, so a held direction is tried once only.
    g_ui.moveHeld = 1;
    int32_t c = g_ui.cursor;
    // Left stops at the row starts 0 and 4, right at the row ends 3 and 7; nothing wraps round.
    if (left && c != 0 && c != 4)
        --c;
    else if (right && (c < 3 || (c >= 4 && c <= 6)))
        ++c;
    else if (up && c >= 4)
        c -= 4;
    else if (down && c < 4)
        c += 4;
    // A step onto a cell beyond the list is refused. With 5 drives, down from 0 reaches 4, but
    // down from 2 would be 6 and leaves the cursor alone.
    if (c < count) g_ui.cursor = c;
}

void ChooseDrive(float dt)
{
    // A forced read happens on the first update after ToCardSelect; later reads come when the
    // timer runs out.
    if (g_ui.rescan) {
        ReadDrives();
        g_ui.rescan = 0;
        g_ui.rescanTimer = kRescanTime;
    } else {
        g_ui.rescanTimer -= dt;
        if (g_ui.rescanTimer <= 0.0f) {
            ReadDrives();
            g_ui.rescanTimer = kRescanTime;
        }
    }
    if (g_ui.driveCount == 0) {
        // With no drive chosen, CheckCard ignores a press of select.
        g_ui.selected = 0;
        g_ui.cursor = 0;
        return;
    }
    if (std::memchr(g_ui.drives, g_ui.selected, static_cast<size_t>(g_ui.driveCount)) == nullptr || g_ui.selected == 0)
        g_ui.selected = g_ui.drives[0];
    MoveOnGrid(g_ui.driveCount);
    // The list may have shrunk since the last frame: cursor 3 with two drives left becomes 1.
    g_ui.cursor = std::min(g_ui.cursor, g_ui.driveCount - 1);
    // The choice follows the cursor's place in the sorted list, so the same cursor can mean
    // another letter after a drive comes or goes.
    g_ui.selected = g_ui.drives[g_ui.cursor];
}

// One slot of the selected card a frame, each once its time has come.
void Check()
{
    // RunOperation counts the frame first, so the first update after the screen is shown reads
    // nothing and the screen is drawn before the work starts. A failed status stops the check for
    // good on this screen.
    if (g_ui.frames <= 1 || MemCard_GetStatus() != MemCardStatus_Ok || g_ui.cursor >= kCheckDone) return;
    const int32_t k = g_ui.cursor;
    if (g_ui.time < static_cast<float>(k) * kSlotTime) return;
    // Lists the drives again for each slot, so a card pulled out halfway is noticed at the next
    // one.
    if (!MemCard_HasDrive(g_ui.selected)) {
        MemCard_SetStatus(MemCardStatus_NoCard, "the card is not there");
        return;
    }
    char name[SAVE_NAME_BUFFER];
    SlotName(k, name);
    // Clears what an earlier check, perhaps of another card, left for this slot.
    g_ui.slotState[k] = 0;
    if (MemCard_FindSave(g_ui.selected, name)) {
        // A save that does not read whole is named and shown as taken, so
        // that nothing replaces it without asking; the check goes on.
        if (MemCard_ReadSaveInfo(g_ui.selected, name, g_ui.heads[k]) && MemCard_CheckSave(g_ui.selected, name)) {
            g_ui.slotState[k] = 1;
        } else {
            g_ui.slotState[k] = MEMCARD_SLOT_DAMAGED;
            std::fprintf(stderr,
                         "%s: the save in slot %d of card %c does not read whole (%s); saving there asks first\n",
                         __func__, k + 1, g_ui.selected, MemCard_GetStatusReason());
        }
        // Clears any status left by reading a bad save. Otherwise the test at the top would stop
        // the check, and the screen would count as failed.
        MemCard_SetStatus(MemCardStatus_Ok, nullptr);
    }
    ++g_ui.cursor;
    // Loading needs no free space, so that mode skips the test below.
    if (g_ui.cursor < kCheckDone || Mode() == MemCardMode_Load) return;
    bool any = false;
    for (int32_t state : g_ui.slotState) any = any || state;
    // No room matters only when every slot is empty. With any slot taken, damaged or not, the
    // player still reaches the file list and can replace or delete a save.
    if (!any && !EnoughSpace()) MemCard_SetStatus(MemCardStatus_NoSpace, "not enough free space");
}

// Called after a successful save or load: the next automatic save goes to this drive and slot.
void Lock() { MemCard_SetAutoSaveLock(1, g_ui.selected, g_ui.target); }

// Save, load or delete: the stage moves 0 -> 1 -> 2, the operation runs on
// the frame its stage is 1.
void Operate(int32_t kind)
{
    // The first update does nothing, the second moves the stage to 1, and the third runs the
    // operation and moves it to 2. Each stage is thus one update, with the progress screen drawn
    // in between.
    if (g_ui.frames <= 1 || MemCard_GetStatus() != MemCardStatus_Ok || g_ui.cursor >= 2) return;
    if (g_ui.cursor == 1) {
        char name[SAVE_NAME_BUFFER];
        SlotName(g_ui.target, name);
        if (kind == Input_Save) {
            // The last argument is nonzero when the slot is taken, by a whole or a damaged save.
            // On failure the stage stays at 1, and the failed status keeps later updates from
            // trying again.
            if (!MemCard_WriteSave(g_ui.selected, name, g_ui.slotState[g_ui.target])) return;
            Lock();
        } else if (kind == Input_Load) {
            if (!MemCard_ReadSave(g_ui.selected, name)) return;
            Lock();
        } else if (!MemCard_DeleteSave(g_ui.selected, name)) {
            return;
        }
    }
    ++g_ui.cursor;
}

void RunOperation(float dt)
{
    // Time and frames advance before the input kind runs, so its code sees a frame count of 1 on
    // the first update.
    g_ui.time += dt;
    ++g_ui.frames;
    switch (g_ui.input) {
    case Input_YesNo:
        if (FrontEnd_IsLeftPressed(FRONTEND_ANY_PAD))
            g_ui.cursor = 0;
        else if (FrontEnd_IsRightPressed(FRONTEND_ANY_PAD))
            g_ui.cursor = 1;
        break;
    case Input_Drive: ChooseDrive(dt); break;
    case Input_Slot: MoveOnGrid(SAVE_SLOTS); break;
    case Input_Check: Check(); break;
    case Input_Save:
    case Input_Load:
    case Input_Delete: Operate(g_ui.input); break;
    default: break;
    }
}

// An operation screen's outcome: 0 still running, 1 success, -1 failure.
int32_t Outcome()
{
    const int32_t status = MemCard_GetStatus();
    // A failure at 0.05 s still reports 0 until 0.25 s have passed, so the progress screen does
    // not just flash by.
    if (status != MemCardStatus_Ok) return g_ui.time >= kShowFailure ? -1 : 0;
    // Success needs both the finished stage and a full second on screen, however quickly the
    // operation ended.
    return g_ui.cursor >= 2 && g_ui.time >= kShowSuccess ? 1 : 0;
}

// The screen for a failed operation by its status: card removed, no space,
// failed; 0 for any other status.
int32_t FailureScreen(int32_t removed, int32_t noSpace, int32_t failed)
{
    // A caller passes 0 for a case it has no screen for. Its answer is then the same 0 as for an
    // unknown status, and the caller goes to the card select.
    switch (MemCard_GetStatus()) {
    case MemCardStatus_NoCard: return removed;
    case MemCardStatus_NoSpace: return noSpace;
    case MemCardStatus_Failed: return failed;
    default: return 0;
    }
}

void ToCardSelect(int32_t card)
{
    // Makes the first update of the card screen read the drives instead of waiting for the timer.
    g_ui.rescan = 1;
    Show(card);
}

// Select on a slot of the file list: an empty slot is saved to when there
// is room (else `noSpace`), a slot holding a save goes to `occupied`.
void SaveToSlot(int32_t noSpace, int32_t occupied)
{
    // Has to come before Show, which sets the cursor back to 0.
    g_ui.target = g_ui.cursor;
    if (g_ui.slotState[g_ui.target])
        Show(occupied);
    else
        Show(EnoughSpace() ? 87 : noSpace);
}

// ---- Boot check ----------------------------------------------------------------------------

void ShowOnce(int32_t id)
{
    // The boot check repeats about ten times a second. Showing the same screen each time would
    // restart its time and cursor and fill the log.
    if (g_ui.screen != id) Show(id);
}

void RunBootCheck()
{
    ReadDrives();
    bool found = false;
    char name[SAVE_NAME_BUFFER];
    // Stops at the first save found on any drive; the boot flow only needs to know that there is
    // one.
    for (int32_t d = 0; d < g_ui.driveCount && !found; ++d) {
        for (int32_t slot = 0; slot < SAVE_SLOTS && !found; ++slot) {
            SlotName(slot, name);
            found = MemCard_FindSave(g_ui.drives[d], name) != 0;
        }
    }
    if (g_ui.driveCount == 0) {
        ShowOnce(61);
    } else if (found) {
        // A save somewhere outweighs the question of space: the player picks the card to look at.
        g_ui.rescan = 1;
        Show(67);
    } else if (EnoughSpace()) {
        ShowOnce(62);
    } else {
        // Takes the last letter in the sorted list as the selected card for the no-space screen.
        g_ui.selected = g_ui.drives[g_ui.driveCount - 1];
        ShowOnce(64);
    }
}

// The boot screens' check again, at most every 0.1 s; true when it moved on.
bool BootCheckAgain(float dt)
{
    g_ui.bootCheckTimer -= dt;
    if (g_ui.bootCheckTimer > 0.0f) return false;
    g_ui.bootCheckTimer = kRescanTime;
    // Compared after the check: when the screen has changed, BootStep returns and does not apply a
    // press to a screen the player has not seen yet.
    const int32_t before = g_ui.screen;
    RunBootCheck();
    return g_ui.screen != before;
}

// ---- Steps ---------------------------------------------------------------------------------

// Steps all modes share for screens 71..115, given the mode's card-select and
// file-select screens.
void CommonStep(int32_t card, int32_t file)
{
    switch (g_ui.screen) {
    case 71: {
        const int32_t status = MemCard_GetStatus();
        // The status is read before any Show, which would clear it.
        if (status != MemCardStatus_Ok) {
            if (g_ui.time < kShowFailure) return;
            if (status == MemCardStatus_NoCard)
                Show(72);
            else if (status == MemCardStatus_NoSpace)
                Show(Mode() == MemCardMode_Save ? 90 : 97);
            else
                ToCardSelect(card);
        } else if (g_ui.cursor >= kCheckDone && g_ui.time >= kShowSuccess) {
            Show(file);
        }
        return;
    }
    // Errors after which the player chooses a card again.
    case 72:
    case 79:
    case 80:
    case 88:
    case 89:
    case 90:
    case 95:
    case 96:
    case 97:
    case 101:
    case 102:
        if (Select()) ToCardSelect(card);
        return;
    // Successes of loading and saving end the UI.
    case 74:
    case 83:
    case 92:
    case 99:
        if (Select()) Close();
        return;
    case 112:
        // The card went away while the question was open, so there is no file list to return to.
        if (MemCard_GetStatus() == MemCardStatus_NoCard)
            Show(card);
        else if (Select() && Yes())
            Show(113);
        else if (Select() || Back())
            Show(file);
        return;
    case 113: {
        const int32_t outcome = Outcome();
        if (outcome > 0) {
            // The file list reads slotState and the card is not checked again, so the slot must be
            // marked empty here.
            g_ui.slotState[g_ui.target] = 0;
            Show(111);
        } else if (outcome < 0) {
            const int32_t next = FailureScreen(115, 0, 114);
            if (next != 0)
                Show(next);
            else
                ToCardSelect(card);
        }
        return;
    }
    // A finished or failed delete goes back to the file list rather than closing, so another slot
    // can be chosen.
    case 111:
    case 114:
    case 115:
        if (Select()) Show(file);
        return;
    default: return;
    }
}

// An operation screen of a mode: success or the failure by status; any
// other failure goes back to the card select.
void WaitStep(int32_t success, int32_t removed, int32_t noSpace, int32_t failed, int32_t card)
{
    // Waits while the outcome is 0. The callers differ only in the screens they pass, where 0
    // stands for no screen.
    const int32_t outcome = Outcome();
    if (outcome > 0) {
        Show(success);
    } else if (outcome < 0) {
        const int32_t next = FailureScreen(removed, noSpace, failed);
        if (next != 0)
            Show(next);
        else
            ToCardSelect(card);
    }
}

void CheckCard()
{
    // Without a chosen drive the press has no effect and the card screen stays.
    if (g_ui.selected != 0) Show(Group_Check, 71);
}

// A card-select screen: select checks the chosen card; back closes the UI
// (Load, Save) or asks whether to go on without saving (Boot, InGame).
void CardStep(bool backCloses)
{
    // Screen 94 behind back asks whether to go on without saving; its answer is handled in
    // BootStep and InGameStep.
    if (Select())
        CheckCard();
    else if (Back() && backCloses)
        Close();
    else if (Back())
        Show(94);
}

// A warning before an operation: yes goes on to `yes`, no (or a card gone)
// back to the file list.
void ConfirmStep(int32_t yes, int32_t file)
{
    // Looked at before the answer, so a yes cannot start the operation once the status says that
    // the card is gone.
    if (MemCard_GetStatus() == MemCardStatus_NoCard)
        Show(file);
    else if (Select())
        Show(Yes() ? yes : file);
}

void BootEnter()
{
    // The check runs at once below; the timer holds the repeated one back for 0.1 s.
    g_ui.bootCheckTimer = kRescanTime;
    RunBootCheck();
}

void BootStep(float dt)
{
    switch (g_ui.screen) {
    case 61:
    case 64:
        // Cards put in or pulled out move the boot screen on without a press.
        if (BootCheckAgain(dt)) return;
        if (Select()) Show(94);
        return;
    case 62:
        if (BootCheckAgain(dt)) return;
        if (Select())
            ToCardSelect(67);
        else if (Back())
            Show(94);
        return;
    case 67: CardStep(false); return;
    case 68:
        if (Back()) {
            ToCardSelect(67);
        } else if (Select()) {
            g_ui.target = g_ui.cursor;
            // In the boot flow a taken slot is loaded without a warning, under the Load title. An
            // empty one is saved to when there is room, which makes it the auto-save slot.
            if (g_ui.slotState[g_ui.target])
                Show(Group_Load, 78);
            else
                Show(EnoughSpace() ? 87 : 90);
        }
        return;
    case 78: WaitStep(74, 80, 0, 79, 67); return;
    case 87: WaitStep(92, 96, 97, 95, 67); return;
    case 94:
        if (!Select()) return;
        if (Yes()) {
            // Going on without saving turns the lock off, so later InGame requests become None
            // until a save or load locks a slot again.
            MemCard_SetAutoSaveLock(0, 0, 0);
            Close();
        } else {
            // The answer no starts the boot check over, and it picks the screen that fits the
            // drives as they are now.
            g_ui.bootCheckTimer = kRescanTime;
            RunBootCheck();
        }
        return;
    default: CommonStep(67, 68); return;
    }
}

void LoadEnter() { ToCardSelect(76); }

void LoadStep(float)
{
    switch (g_ui.screen) {
    case 76: CardStep(true); return;
    case 77:
        // Select on an empty slot does nothing. A damaged save counts as taken and can be chosen;
        // loading it then reports the failure.
        if (Select() && g_ui.slotState[g_ui.cursor]) {
            g_ui.target = g_ui.cursor;
            Show(75);
        } else if (Back()) {
            ToCardSelect(76);
        }
        return;
    case 75: ConfirmStep(78, 77); return;
    case 78: WaitStep(74, 80, 0, 79, 76); return;
    default: CommonStep(76, 77); return;
    }
}

void SaveEnter() { ToCardSelect(85); }

// The slot under the cursor holds a save: is it to be deleted?
void AskDelete()
{
    g_ui.target = g_ui.cursor;
    Show(112);
}

void SaveStep(float)
{
    switch (g_ui.screen) {
    case 85: CardStep(true); return;
    case 86:
        // As the help line of this screen offers: a save can be deleted
        // here too.
        if (Select())
            SaveToSlot(90, 84);
        else if (FrontEnd_IsAction6Pressed(FRONTEND_ANY_PAD) && g_ui.slotState[g_ui.cursor])
            AskDelete();
        else if (Back())
            ToCardSelect(85);
        return;
    // Replacing runs on screen 100, which has the same input kind as 87. Only the messages differ;
    // the write itself learns of the old save from slotState.
    case 84: ConfirmStep(100, 86); return;
    // There is no screen here for running out of space, so that status goes back to the card
    // select.
    case 87: WaitStep(83, 89, 0, 88, 85); return;
    case 100: WaitStep(99, 102, 0, 101, 85); return;
    default: CommonStep(85, 86); return;
    }
}

void InGameEnter()
{
    // The lock may have gone since the mode was requested; there is no slot to save to then.
    if (!MemCard_IsAutoSaveLocked()) {
        Close();
        return;
    }
    ReadDrives(); // notices a locked card pulled out since the last look
    // The locked card stayed in place, so the save starts at once, without card, file or overwrite
    // questions.
    if (!MemCard_HasPresenceChanged()) {
        g_ui.selected = MemCard_GetLockedDrive();
        g_ui.target = std::clamp(MemCard_GetLockedSlot(), 0, SAVE_SLOTS - 1);
        char name[SAVE_NAME_BUFFER];
        SlotName(g_ui.target, name);
        // The card check is skipped on this path, so the one slot state that Operate needs is set
        // here.
        g_ui.slotState[g_ui.target] = MemCard_FindSave(g_ui.selected, name);
        Show(Group_AutoSave, 87);
    } else {
        // The card came or went, so the slot behind the lock may hold something else. The lock is
        // dropped and the player has to choose again.
        MemCard_SetAutoSaveLock(0, 0, 0);
        MemCard_ClearPresenceChanged();
        Show(Group_AutoSave, 98);
    }
}

void InGameStep(float)
{
    switch (g_ui.screen) {
    case 98:
        if (Select())
            ToCardSelect(85);
        else if (Back())
            Show(94);
        return;
    case 85: CardStep(false); return;
    case 86:
        if (Select()) {
            SaveToSlot(97, 84);
        } else if (FrontEnd_IsAction6Pressed(FRONTEND_ANY_PAD) && g_ui.slotState[g_ui.cursor]) {
            AskDelete();
        } else if (Back()) {
            ToCardSelect(85);
        }
        return;
    case 84: ConfirmStep(100, 86); return;
    // Saving with the old lock ends on the auto-save success screen, but a removed card or failed
    // write shows the ordinary save errors and leads to the card select.
    case 87: WaitStep(92, 89, 0, 88, 85); return;
    case 100: WaitStep(99, 102, 0, 101, 85); return;
    case 94:
        if (!Select()) return;
        if (Yes()) {
            // As at boot, going on without saving gives up automatic saves until the next
            // successful save or load.
            MemCard_SetAutoSaveLock(0, 0, 0);
            Close();
        } else {
            ToCardSelect(85);
        }
        return;
    default: CommonStep(85, 86); return;
    }
}

// Enter runs once when the state loads and shows the first screen; step runs in each update after
// the fade and changes screens.
struct ModeRow {
    void (*enter)();
    void (*step)(float dt);
};
// Indexed by mode, so the rows have to stay in the order of MemCardMode. The first, None, is never
// used.
const ModeRow kModes[] = {
    {nullptr, nullptr}, {BootEnter, BootStep}, {LoadEnter, LoadStep}, {SaveEnter, SaveStep}, {InGameEnter, InGameStep},
};

const ModeRow* CurrentMode()
{
    const int32_t mode = Mode();
    // Leaves out None and numbers past the table; callers skip the enter or step on null.
    return mode > 0 && mode < static_cast<int32_t>(std::size(kModes)) ? &kModes[mode] : nullptr;
}

// ---- The look ------------------------------------------------------------------------------

Sprite* FlatColour(ConfigNode* config, const char* key, float* alpha = nullptr)
{
    // A key that is missing leaves zeros, an invisible sprite.
    float rgba[4] = {};
    Config_GetInt4(config, key, rgba);
    Sprite* sprite = Sprite_Create();
    Sprite_SetColour(sprite, rgba[0], rgba[1], rgba[2], rgba[3]);
    // Handed back on its own, because Draw overwrites the sprite's alpha each time and the
    // configured value would be lost.
    if (alpha != nullptr) *alpha = rgba[3];
    return sprite;
}

Sprite* Image(ConfigNode* config, const char* key)
{
    char name[CONFIG_NAME_SIZE];
    // Null when the key is missing; Draw skips null sprites, so the picture is simply left out.
    return Config_GetString(config, key, name, sizeof name) ? FrontEnd_LoadImage(name) : nullptr;
}

void LoadLook()
{
    Look& look = g_ui.look;
    // Overwrites the pointers without destroying the sprites, so an earlier look must have been
    // freed by FreeLook first.
    look = Look{};
    look.loaded = 1;
    ConfigNode* config = Config_Load("Configs\\FrontEnd\\MemCard.cfg");
    if (config == nullptr) {
        // Without the file every key keeps its default: flat colours of 0.
        for (Sprite*& overlay : look.overlay) {
            overlay = Sprite_Create();
            Sprite_SetColour(overlay, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        return;
    }
    Config_SetSection(config, "MemCard");
    Config_SetSubSection(config, "Colours");
    const char* const overlays[] = {"Overlay1", "Overlay2", "Overlay3"};
    for (int32_t i = 0; i < 3; ++i) look.overlay[i] = FlatColour(config, overlays[i], &look.overlayAlpha[i]);
    look.spaceFull = FlatColour(config, "SpaceFull");
    look.spaceFree = FlatColour(config, "SpaceFree");
    Config_SetSubSection(config, "Images");
    look.panel = Image(config, "Panel");
    look.fileIcon = Image(config, "FileIcon");
    look.progressBack = Image(config, "ProgressBack");
    look.progressBar = Image(config, "ProgressBar");
    for (int32_t i = 0; i < 9; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "FileIcon%s%d", "PC", i + 1);
        look.icons[i] = Image(config, key);
        // With images for frames 1 to 3 only, frames 4 to 9 all share the third.
        if (look.icons[i] == nullptr && i > 0 && look.icons[i - 1] != nullptr) {
            look.icons[i] = look.icons[i - 1];
            // Each entry needs its own reference, because FreeLook destroys all nine one by one.
            Sprite_AddRef(look.icons[i]);
        }
    }
    Config_Close(config);
}

void FreeLook()
{
    Look& look = g_ui.look;
    for (Sprite*& s : look.overlay) Sprite_Destroy(&s);
    for (Sprite** s :
         {&look.spaceFull, &look.spaceFree, &look.panel, &look.fileIcon, &look.progressBack, &look.progressBar})
        Sprite_Destroy(s);
    for (Sprite*& s : look.icons) Sprite_Destroy(&s);
    // Also clears the loaded flag, so the next time the UI is shown the look is read afresh.
    look = Look{};
}

// ---- Drawing -------------------------------------------------------------------------------

void Draw(Sprite* sprite, float x, float y, float w, float h, float alpha)
{
    if (sprite == nullptr) return;
    // Set on every draw, since one sprite is drawn several times a frame with different alphas.
    Sprite_SetAlpha(sprite, alpha);
    const SpriteRect rect = {x, y, w, h};
    fe::DrawSprite(sprite, &rect);
}

void DrawCentred(Font* font, float x, float y, float scale, const uint8_t colour[4], const char* text)
{
    fe::DrawText(font, x - fe::TextWidth(font, scale, text) * 0.5f, y, scale, colour, text);
}

void DrawPicture(const uint8_t colour[4])
{
    Font* font = fe::PrimaryFont();
    const Look& look = g_ui.look;
    char text[TEXT_MAX_LENGTH + 1];
    switch (g_ui.input) {
    case Input_YesNo: {
        // Swings between about 0.77 and 1.23, once in a little over a second. Only the chosen
        // answer uses it; the other stays at 0.6.
        const float pulse = 1.0f + 0.23076925f * std::sin(6.0f * State_GetTotalTime());
        const float y = 345.0f + fe::LineHeight(font, 1.0f) * 0.5f;
        DrawCentred(font, 260.0f, y, g_ui.cursor == 0 ? pulse : 0.6f, colour, Text_Get("LS_YES", 0, text));
        DrawCentred(font, 380.0f, y, g_ui.cursor == 1 ? pulse : 0.6f, colour, Text_Get("LS_NO", 0, text));
        break;
    }
    case Input_Drive:
        for (int32_t r = 0; r < 2; ++r) {
            Draw(look.overlay[1], 84.0f, 161.0f + 80.0f * static_cast<float>(r), 472.0f, 83.0f, look.overlayAlpha[1]);
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t cell = 4 * r + c;
                if (cell >= g_ui.driveCount) continue;
                Sprite* icon = nullptr;
                // Takes the icon of the cell's own number or the nearest lower one that exists;
                // with none at all the cell stays blank.
                for (int32_t f = std::min(cell, 8); f >= 0 && icon == nullptr; --f) icon = look.icons[f];
                const float x = 140.0f + 100.0f * static_cast<float>(c), y = 170.0f + 80.0f * static_cast<float>(r);
                // The chosen drive grows by 8 on each side, from 65 to 81, so its centre does not
                // move.
                if (cell == g_ui.cursor)
                    Draw(icon, x - 8.0f, y - 8.0f, 81.0f, 81.0f, 255.0f);
                else
                    Draw(icon, x, y, 65.0f, 65.0f, 127.0f);
            }
        }
        if (g_ui.selected != 0) {
            char card[TEXT_MAX_LENGTH + 1], header[TEXT_MAX_LENGTH + 16], widest[TEXT_MAX_LENGTH + 16];
            Save_GetDeviceName(0, card, sizeof card);
            std::snprintf(header, sizeof header, "%s %d", card, g_ui.cursor + 1);
            // The position is worked out from a fixed digit, so the header does not shift sideways
            // as the number changes.
            std::snprintf(widest, sizeof widest, "%s 0", card);
            const float x = 320.0f - fe::TextWidth(font, 0.6f, widest) * 0.5f;
            fe::DrawText(font, x, fe::LineHeight(font, 0.6f) + 350.0f, 0.6f, colour, header);
        }
        break;
    case Input_Slot:
        Draw(look.overlay[1], 145.0f, 145.0f, 350.0f, 155.0f, look.overlayAlpha[1]);
        Draw(look.overlay[2], 90.0f, 310.0f, 450.0f, 60.0f, look.overlayAlpha[2]);
        for (int32_t slot = 0; slot < SAVE_SLOTS; ++slot) {
            // Four to a row: slot 5 is column 1 of row 1, at x 255, y 230.
            const float x = 180.0f + 75.0f * static_cast<float>(slot % 4),
                        y = 160.0f + 70.0f * static_cast<float>(slot / 4);
            const bool full = g_ui.slotState[slot] != 0;
            const float grey = full ? 225.0f : 192.0f;
            // An empty slot is a faint outline of one: which slots hold a
            // save shows at a glance.
            const float alpha = full ? 255.0f : kEmptySlotAlpha;
            if (look.fileIcon != nullptr) {
                if (slot == g_ui.cursor) {
                    // Colour comes before Draw, which then sets the alpha over it.
                    Sprite_SetColour(look.fileIcon, 255.0f, 255.0f, 255.0f, 255.0f);
                    Draw(look.fileIcon, x - 8.0f, y - 8.0f, 71.0f, 71.0f, std::max(alpha, kEmptySlotCursorAlpha));
                } else {
                    Sprite_SetColour(look.fileIcon, grey, grey, grey, 255.0f);
                    Draw(look.fileIcon, x, y, 55.0f, 55.0f, alpha);
                }
                // One sprite serves all slots, so its tint is put back to white after each of
                // them.
                Sprite_SetColour(look.fileIcon, 255.0f, 255.0f, 255.0f, 255.0f);
            }
            char number[8];
            std::snprintf(number, sizeof number, "%d", slot + 1);
            const uint8_t label[4] = {255, 255, 255, static_cast<uint8_t>(full ? colour[3] : colour[3] / 2)};
            DrawCentred(font, x + 27.5f, y + 57.0f, 0.45f, label, number);
        }
        // Details are drawn for whole saves only; the head of a damaged one cannot be relied on.
        if (g_ui.cursor >= 0 && g_ui.cursor < SAVE_SLOTS && g_ui.slotState[g_ui.cursor] == 1) {
            SaveInfoLines lines;
            SaveData_GetInfoLines(g_ui.heads[g_ui.cursor], &lines);
            const uint8_t white[4] = {255, 255, 255, colour[3]};
            for (int32_t i = 0; i < 3; ++i)
                fe::DrawText(font, 100.0f, 318.0f + 14.0f * static_cast<float>(i), 0.45f, white, lines.lines[i]);
            fe::DrawText(font, 330.0f, 318.0f, 0.45f, white, lines.savedAt);
        }
        break;
    case Input_Check:
        Draw(look.progressBack, 100.0f, 270.0f, 440.0f, 35.0f, 255.0f);
        // The bar grows by an eighth of 416 with each slot read: 208 after four, 416 after all
        // eight.
        Draw(look.progressBar, 112.0f, 287.0f, static_cast<float>(g_ui.cursor) * 0.125f * 416.0f, 7.0f, 255.0f);
        break;
    default: break;
    }
}

} // namespace

void MemCard_ShowScreen(int32_t group, int32_t screen, uint32_t title, uint32_t message, int32_t help, int32_t input,
                        int32_t history)
{
    g_ui.group = group;
    g_ui.title = title;
    g_ui.screen = screen;
    g_ui.message = message;
    g_ui.help = static_cast<uint8_t>(help);
    g_ui.input = input;
    g_ui.history = history;
    // Starts a yes/no screen on no. For the other kinds 0 is the first cell or the first stage.
    g_ui.cursor = input == Input_YesNo ? 1 : 0;
    g_ui.time = 0.0f;
    g_ui.frames = 0;
    // A failure left from the last screen would otherwise stop the new operation before it began.
    MemCard_SetStatus(MemCardStatus_Ok, nullptr);
}

AppState* MemCard_GetUiProcess()
{
    if (MemCard_IsDisabled() || MemCard_GetRequestedMode() == MemCardMode_None) return nullptr;
    // Made once and handed out again while it runs; the shutdown clears the pointer, so the next
    // request makes a new one.
    if (g_ui.state == nullptr) {
        g_ui.state = State_Create();
        if (g_ui.state == nullptr) return nullptr;
        State_SetLoadCallback(g_ui.state, [](AppState*) {
            if (!g_ui.look.loaded) LoadLook();
            // Screen 0 matches no row, so the first ShowOnce of the boot check really shows its
            // screen.
            g_ui.screen = 0;
            g_ui.fadeA = g_ui.fadeB = 0.0f;
            if (const ModeRow* mode = CurrentMode()) mode->enter();
        });
        State_SetUpdate(g_ui.state, MemCard_ProcessUpdate);
        State_SetRender(g_ui.state, MemCard_ProcessRender);
        State_SetExit(g_ui.state, MemCard_ProcessShutdown);
    }
    return g_ui.state;
}

AppState* MemCard_ProcessUpdate(AppState* state, float dt)
{
    dt = std::clamp(dt, 0.0f, kMostFrameTime);
    const auto lerp = [](float a, float b, float t) { return a + (b - a) * std::min(t, 1.0f); };
    // At 0.1 s or more the factor reaches 1 and the fade lands on its end value without passing
    // it.
    g_ui.fadeA = lerp(g_ui.fadeA, kFadeA, 10.0f * dt);
    g_ui.fadeB = lerp(g_ui.fadeB, kFadeB, 5.0f * dt);
    // The fade closes only part of the gap each time and would creep towards its end, so the last
    // hundredth is skipped. At 60 updates a second that takes about 53 of them.
    if (g_ui.fadeB >= 0.792f) g_ui.fadeB = kFadeB;
    using Test = int32_t (*)(int32_t);
    // Any press ends the fade at once, and the same press is then handled by the step below.
    for (Test test :
         {FrontEnd_IsSelectPressed, FrontEnd_IsAction5Pressed, FrontEnd_IsAction6Pressed, FrontEnd_IsBackPressed,
          FrontEnd_IsUpPressed, FrontEnd_IsDownPressed, FrontEnd_IsLeftPressed, FrontEnd_IsRightPressed})
        if (test(FRONTEND_ANY_PAD)) g_ui.fadeB = kFadeB;
    // The exact comparison works because the lines above assign this very constant.
    if (g_ui.fadeB == kFadeB) {
        // Runs before the step, so the step sees this frame's cursor, time and stage.
        RunOperation(dt);
        if (const ModeRow* mode = CurrentMode()) mode->step(dt);
    }
    if (MemCard_GetRequestedMode() == MemCardMode_None || Game_GetWadProcess()) return nullptr;
    return state;
}

namespace {

// The help line inside the info bar (64, 375, 512 x 48), from x 84 to the
// panel's inner edge: on one line centred on y 399 where it fits, else
// broken into two lines (smaller when even two would not hold it).
void DrawHelpLine(Font* font, float scale, const uint8_t colour[4], const char* text)
{
    constexpr float kLeft = 84.0f, kWidth = 472.0f, kMiddle = 399.0f, kSpacing = 1.3f;
    if (font == nullptr) return;
    // The measurement below depends on the font's current scale.
    Font_SetScale(font, scale);
    const float width = Font_MeasureText(font, text);
    if (width <= kWidth) {
        fe::DrawText(font, kLeft, kMiddle + fe::LineHeight(font, scale) * 0.5f, scale, colour, text);
        return;
    }
    // Two lines of at most the width each, with room for the words' breaks.
    const float fitted = std::min(scale, scale * 2.0f * kWidth * 0.85f / width);
    // The size shrinks only when the text is wider than about 802, which is 85 percent of two
    // lines. A width of 944 turns scale 0.55 into about 0.47.
    const float line = fe::LineHeight(font, fitted);
    Font_SetLineSpacing(font, kSpacing);
    // The pair's letters (from a line above the first baseline to the
    // second baseline) centred on the bar's middle.
    const float first = kMiddle + 0.5f * (line - kSpacing * line);
    fe::DrawWrapped(font, kLeft, first, kWidth, 2.0f * kSpacing * line, 0, fitted, colour, text);
    // Line spacing stays with the font, so it is put back for the texts drawn after this one.
    Font_SetLineSpacing(font, 1.0f);
}

} // namespace

void MemCard_ProcessRender(AppState* state)
{
    // Comes first, so that the overlay and the panel lie on top of it.
    State_RenderBeneath(state);
    const Look& look = g_ui.look;
    // An automatic save leaves the picture behind the panel undimmed.
    if (Mode() != MemCardMode_InGame) Draw(look.overlay[0], 0.0f, 0.0f, 640.0f, 480.0f, g_ui.fadeA * 255.0f);
    Draw(look.panel, 64.0f, 48.0f, 512.0f, 384.0f, g_ui.fadeB * 255.0f);
    Draw(look.overlay[1], 84.0f, 100.0f, 472.0f, 2.0f, look.overlayAlpha[1]);
    if (FrontEndRuntime* rt = FrontEnd_GetRuntime(); rt != nullptr && rt->infoBar != nullptr) {
        const SpriteRect bar = {64.0f, 375.0f, 512.0f, 48.0f};
        fe::DrawSprite(rt->infoBar, &bar);
    }
    // The texts run 0.2 ahead of the panel: they start at a fifth and are opaque when the panel
    // reaches 0.8.
    const float alpha = std::min(1.0f, g_ui.fadeB + 0.2f) * 255.0f;
    const uint8_t yellow[4] = {255, 220, 0, static_cast<uint8_t>(alpha)};
    char text[TEXT_MAX_LENGTH + 1];
    if (g_ui.help != 0) {
        char id[32];
        std::snprintf(id, sizeof id, "LS_INFOTEXT_INFO%.2d", g_ui.help);
        DrawHelpLine(fe::AnimatedFont(), MemCard_GetInfoTextSize(), yellow, Text_Get(id, 0, text));
    }
    DrawPicture(yellow);
    const uint8_t white[4] = {255, 255, 255, static_cast<uint8_t>(alpha)};
    Font* font = fe::PrimaryFont();
    // The text buffer is shared by the help line, title and message, so each is drawn before the
    // next is looked up.
    DrawCentred(font, 320.0f, 90.0f, MemCard_GetTitleTextSize(), white, Text_GetByHash(g_ui.title, 0, text));
    const float message = MemCard_GetMessageTextSize();
    fe::DrawWrapped(font, 87.5f, fe::LineHeight(font, message) + 115.0f, 465.0f, 200.0f, 0, message, white,
                    Text_GetByHash(g_ui.message, 0, text));
}

void MemCard_ProcessShutdown(AppState*)
{
    g_ui.state = nullptr;
    // Undoes the single pad chosen by MemCard_RequestMode for loading and saving.
    FrontEnd_SetSinglePad(FRONTEND_ANY_PAD);
    FreeLook();
    // Over the front end, its screen is where the player is again (after a
    // race, the race goes on to leave).
    if (const FrontEndRuntime* rt = FrontEnd_GetRuntime(); rt != nullptr && rt->initialised)
        fe::ReportScreen(rt->current);
}

void MemCard_ResetUi() { g_ui = Ui{}; }

int32_t MemCard_GetScreen() { return g_ui.screen; }
int32_t MemCard_GetInputKind() { return g_ui.input; }
int32_t MemCard_GetCursor() { return g_ui.cursor; }
char MemCard_GetSelectedDrive() { return g_ui.selected; }
// A slot outside the grid counts as empty.
int32_t MemCard_GetSlotState(int32_t slot) { return slot >= 0 && slot < SAVE_SLOTS ? g_ui.slotState[slot] : 0; }
