// The save-game UI: memory-card style message screens, drawn over the state
// beneath, through which the player picks a card (a drive letter) and one of
// eight save slots to save, load or confirm an automatic save. It runs as
// its own state, pushed by whoever finds a mode requested (the front end,
// the race after a race) and popped when its mode ends. Here: whether it is
// switched off (MemCard.cfg), the requested mode, the drive list, the status
// word of the last save operation and the auto-save lock; the screens are
// in memcardui.cpp.
#pragma once

#include <cstdint>

struct AppState;

enum MemCardMode : int32_t {
    MemCardMode_None = 0,
    MemCardMode_Boot = 1,
    MemCardMode_Load = 2,
    MemCardMode_Save = 3,
    MemCardMode_InGame = 4,
};

// Status codes of the save operations.
enum MemCardStatus : int32_t {
    MemCardStatus_Ok = 0,
    MemCardStatus_NoCard = 4, // the drive is not in the drive list
    MemCardStatus_NoSpace = 8,
    MemCardStatus_Failed = 16, // missing or wrong-size file, checksum, folder or write failure
};

// Builds the state from "Configs\FrontEnd\MemCard.cfg" (section "MemCard":
// Disabled; Text::TitleTextSize 0.7, MessageTextSize 0.7, InfoTextSize
// 0.55, MemCardText) and reads the drive list. A missing file keeps the
// defaults (enabled).
void MemCard_Init();
int32_t MemCard_IsDisabled();
// Ignored when disabled; InGame is dropped unless the auto-save lock is on.
// Load and Save make the front-end pad tests listen to the last pad only.
void MemCard_RequestMode(int32_t mode);
int32_t MemCard_GetRequestedMode();
// "MemCardUIMode_Boot" ... "MemCardUIMode_InGame" without regard to case;
// 0 for anything else.
int32_t MemCard_ModeFromName(const char* name);
// The save screens' state to push: null unless a mode is requested (and the
// UI is on); made when there is none, and the same record while it runs.
AppState* MemCard_GetUiProcess();
// The state's callbacks: the update steps the screen of the mode (frame
// times above 0.2 s count as 0.2 s), the render draws over the state
// beneath, the shutdown forgets the record and lets every pad drive the
// front end again.
AppState* MemCard_ProcessUpdate(AppState* state, float dt);
void MemCard_ProcessRender(AppState* state);
void MemCard_ProcessShutdown(AppState* state);
// Forgets the UI's record and sprites (a new game: the engine that made them
// has gone).
void MemCard_ResetUi();
// Shows a screen of the UI: its group (load, save, auto-save or check), id,
// title and message text ids, help line, input kind (a yes/no screen's
// cursor starts at 1) and history flag; the cursor, the stage and the screen's time
// start again and the status is cleared.
void MemCard_ShowScreen(int32_t group, int32_t screen, uint32_t title, uint32_t message, int32_t help, int32_t input,
                        int32_t history);

// The screen shown (61..115, 0 before any), its input kind, cursor or stage,
// the selected drive, and the slots the last check found holding a save.
int32_t MemCard_GetScreen();
int32_t MemCard_GetInputKind();
int32_t MemCard_GetCursor();
char MemCard_GetSelectedDrive();
// 0 empty, 1 a save whose head and whole record hold, MEMCARD_SLOT_DAMAGED a
// save that is there but does not read whole (shown as taken: saving there
// asks before replacing it, loading it reports the damage).
int32_t MemCard_GetSlotState(int32_t slot);
inline constexpr int32_t MEMCARD_SLOT_DAMAGED = 2;

// The drive letters, sorted, NUL-terminated into `out` (33 characters) when
// given; the count.
int32_t MemCard_ListDrives(char* out);
int32_t MemCard_HasDrive(char drive);

// The status word and, for failures, a reason the screens can show.
int32_t MemCard_GetStatus();
const char* MemCard_GetStatusReason();
void MemCard_SetStatus(int32_t status, const char* reason);

// The auto-save lock, set by each successful save or load.
// Setting it also marks the drive present and clears the presence event.
void MemCard_SetAutoSaveLock(int32_t enabled, char drive, int32_t slot);
int32_t MemCard_IsAutoSaveLocked();
char MemCard_GetLockedDrive();
int32_t MemCard_GetLockedSlot();
// Set when, with the lock on, the locked drive came or went from the list;
// kept until cleared.
int32_t MemCard_HasPresenceChanged();
void MemCard_ClearPresenceChanged();

// TEST ONLY: leaves a drive out of the list (a card pulled out), or puts it
// back.
void MemCard_HideDriveForTests(char drive, int32_t hidden);

float MemCard_GetTitleTextSize();
float MemCard_GetMessageTextSize();
float MemCard_GetInfoTextSize();
