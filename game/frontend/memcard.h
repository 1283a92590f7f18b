// The save-game UI's state: whether it is switched off (MemCard.cfg), the
// requested mode, the drive list and the status word of the last save
// operation. The screens themselves (card and slot selection, messages) are
// not built yet: MemCard_GetUiProcess gives no state to push.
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
    MemCardStatus_NoCard = 4,  // the drive is not in the drive list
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
void MemCard_RequestMode(int32_t mode);
int32_t MemCard_GetRequestedMode();
// "MemCardUIMode_Boot" ... "MemCardUIMode_InGame" without regard to case;
// 0 for anything else.
int32_t MemCard_ModeFromName(const char* name);
// The save screens' state to push: STAND-IN, always null until the screens
// are built.
AppState* MemCard_GetUiProcess();

// The drive letters, sorted, NUL-terminated into `out` (33 characters) when
// given; the count.
int32_t MemCard_ListDrives(char* out);
int32_t MemCard_HasDrive(char drive);

// The status word and, for failures, a reason the screens can show.
int32_t MemCard_GetStatus();
const char* MemCard_GetStatusReason();
void MemCard_SetStatus(int32_t status, const char* reason);

// The auto-save lock, set by each successful save or load.
void MemCard_SetAutoSaveLock(int32_t enabled, char drive, int32_t slot);
int32_t MemCard_IsAutoSaveLocked();

float MemCard_GetTitleTextSize();
float MemCard_GetMessageTextSize();
float MemCard_GetInfoTextSize();
