/*
 * Keeps the save UI's shared state: settings, requested mode, drive list, last status and
 * auto-save lock. MemCard_Init must run first, since it resets everything before reading the
 * configuration and listing the drives. Every listing also compares the locked drive with the last
 * look, so even a plain MemCard_HasDrive call can raise the presence event. That event stays set
 * until it is cleared or a new lock is made.
 */
#include "game/frontend/memcard.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/core/config.h"
#include "engine/shell/save.h"
#include "game/frontend/padtest.h"

namespace {

constexpr int32_t kMaxDrives = 32;
// Entry i names mode i + 1, so the order has to follow MemCardMode.
const char* const kModeNames[] = {"MemCardUIMode_Boot", "MemCardUIMode_Load", "MemCardUIMode_Save",
                                  "MemCardUIMode_InGame"};

// Program lifetime, built by MemCard_Init.
struct MemCardState {
    int32_t disabled;
    int32_t mode;
    char drives[kMaxDrives + 1];
    int32_t driveCount;
    int32_t status;
    // Points at the caller's text without copying it, so the text must outlive its use here;
    // literals do.
    const char* reason;
    int32_t lockEnabled;
    char lockDrive;
    int32_t lockSlot;
    int32_t lockPresent;         // the locked drive was listed at the last look
    int32_t presenceChanged;     // it came or went since the lock was set
    char hidden[kMaxDrives + 1]; // drives left out of the list (tests)
    float titleSize, messageSize, infoSize;
    char saveText[128];
} g_card;

} // namespace

void MemCard_Init()
{
    g_card = MemCardState{};
    g_card.titleSize = 0.7f;
    g_card.messageSize = 0.7f;
    g_card.infoSize = 0.55f;
    g_card.reason = "";
    if (ConfigNode* config = Config_Load("Configs\\FrontEnd\\MemCard.cfg")) {
        Config_SetSection(config, "MemCard");
        Config_GetBool(config, "Disabled", &g_card.disabled);
        Config_SetSubSection(config, "Text");
        Config_GetFloat(config, "TitleTextSize", &g_card.titleSize);
        Config_GetFloat(config, "MessageTextSize", &g_card.messageSize);
        Config_GetFloat(config, "InfoTextSize", &g_card.infoSize);
        Config_GetString(config, "MemCardText", g_card.saveText, sizeof g_card.saveText);
        Config_Close(config);
    }
    MemCard_ListDrives(nullptr);
    MemCard_ResetUi();
}

int32_t MemCard_IsDisabled() { return g_card.disabled; }

void MemCard_RequestMode(int32_t mode)
{
    if (g_card.disabled) return;
    // Becomes None rather than being ignored, so this request also cancels a mode asked for
    // earlier.
    if (mode == MemCardMode_InGame && !g_card.lockEnabled) mode = MemCardMode_None;
    // Loading and saving listen only to the pad that asked for them.
    if (mode == MemCardMode_Load || mode == MemCardMode_Save) FrontEnd_SetSinglePad(FrontEnd_GetLastPad());
    g_card.mode = mode;
}

int32_t MemCard_GetRequestedMode() { return g_card.mode; }

int32_t MemCard_ModeFromName(const char* name)
{
    if (name == nullptr) return 0;
    for (int32_t i = 0; i < 4; ++i)
        if (strcasecmp(name, kModeNames[i]) == 0) return i + 1;
    return 0;
}

int32_t MemCard_ListDrives(char* out)
{
    char letters[kMaxDrives] = {};
    const int32_t listed = std::clamp<int32_t>(Save_GetDeviceLetters(letters), 0, SAVE_DEVICE_COUNT);
    int32_t count = 0;
    // A zero letter is dropped too, because strchr finds the terminator of the hidden list.
    for (int32_t i = 0; i < listed; ++i)
        if (std::strchr(g_card.hidden, letters[i]) == nullptr) g_card.drives[count++] = letters[i];
    std::sort(g_card.drives, g_card.drives + count);
    g_card.drives[count] = '\0';
    g_card.driveCount = count;
    if (g_card.lockEnabled) {
        // A locked drive that comes or goes stops the next automatic save;
        // the event stays until that save has seen it.
        const int32_t present = std::memchr(g_card.drives, g_card.lockDrive, static_cast<size_t>(count)) != nullptr;
        if (present != g_card.lockPresent) g_card.presenceChanged = 1;
        g_card.lockPresent = present;
    }
    // Copies the terminator as well, so the caller needs room for count + 1 characters.
    if (out != nullptr) std::memcpy(out, g_card.drives, static_cast<size_t>(count) + 1);
    return count;
}

int32_t MemCard_HasDrive(char drive)
{
    MemCard_ListDrives(nullptr);
    // The zero test is needed: strchr would find the terminator and report a drive that does not
    // exist.
    return drive != '\0' && std::strchr(g_card.drives, drive) != nullptr;
}

int32_t MemCard_GetStatus() { return g_card.status; }
const char* MemCard_GetStatusReason() { return g_card.reason != nullptr ? g_card.reason : ""; }

void MemCard_SetStatus(int32_t status, const char* reason)
{
    g_card.status = status;
    g_card.reason = reason != nullptr ? reason : "";
}

void MemCard_SetAutoSaveLock(int32_t enabled, char drive, int32_t slot)
{
    g_card.lockEnabled = enabled;
    g_card.lockDrive = drive;
    g_card.lockSlot = slot;
    // The drive is taken as present when the lock is set, so the first listing without it already
    // raises the event.
    g_card.lockPresent = enabled;
    g_card.presenceChanged = 0;
}

int32_t MemCard_IsAutoSaveLocked() { return g_card.lockEnabled; }
char MemCard_GetLockedDrive() { return g_card.lockDrive; }
int32_t MemCard_GetLockedSlot() { return g_card.lockSlot; }
int32_t MemCard_HasPresenceChanged() { return g_card.presenceChanged; }
void MemCard_ClearPresenceChanged() { g_card.presenceChanged = 0; }

void MemCard_HideDriveForTests(char drive, int32_t hidden)
{
    if (drive == '\0') return;
    char* at = std::strchr(g_card.hidden, drive);
    // Adds a letter once only, and stops at 32 so that the terminator still fits.
    if (hidden && at == nullptr && std::strlen(g_card.hidden) < kMaxDrives) {
        const size_t n = std::strlen(g_card.hidden);
        g_card.hidden[n] = drive;
        g_card.hidden[n + 1] = '\0';
    } else if (!hidden && at != nullptr) {
        // Moves the rest of the string and its terminator down by one: taking D out of "CDE" moves
        // two bytes, E and the zero.
        std::memmove(at, at + 1, std::strlen(at));
    }
}
float MemCard_GetTitleTextSize() { return g_card.titleSize; }
float MemCard_GetMessageTextSize() { return g_card.messageSize; }
float MemCard_GetInfoTextSize() { return g_card.infoSize; }
