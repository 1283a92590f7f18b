#include "game/frontend/memcard.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/core/config.h"
#include "engine/core/save.h"

namespace {

constexpr int32_t kMaxDrives = 32;
const char* const kModeNames[] = {"MemCardUIMode_Boot", "MemCardUIMode_Load", "MemCardUIMode_Save",
                                  "MemCardUIMode_InGame"};

// Program lifetime, built by MemCard_Init.
struct MemCardState {
    int32_t disabled;
    int32_t mode;
    char drives[kMaxDrives + 1];
    int32_t driveCount;
    int32_t status;
    const char* reason;
    int32_t lockEnabled;
    char lockDrive;
    int32_t lockSlot;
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
}

int32_t MemCard_IsDisabled() { return g_card.disabled; }

void MemCard_RequestMode(int32_t mode)
{
    if (g_card.disabled) return;
    if (mode == MemCardMode_InGame && !g_card.lockEnabled) mode = MemCardMode_None;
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

AppState* MemCard_GetUiProcess()
{
    return nullptr;
}

int32_t MemCard_ListDrives(char* out)
{
    char letters[kMaxDrives] = {};
    const int32_t count = std::clamp<int32_t>(Save_GetDeviceLetters(letters), 0, SAVE_DEVICE_COUNT);
    std::memcpy(g_card.drives, letters, static_cast<size_t>(count));
    std::sort(g_card.drives, g_card.drives + count);
    g_card.drives[count] = '\0';
    g_card.driveCount = count;
    if (out != nullptr) std::memcpy(out, g_card.drives, static_cast<size_t>(count) + 1);
    return count;
}

int32_t MemCard_HasDrive(char drive)
{
    MemCard_ListDrives(nullptr);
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
}

int32_t MemCard_IsAutoSaveLocked() { return g_card.lockEnabled; }
float MemCard_GetTitleTextSize() { return g_card.titleSize; }
float MemCard_GetMessageTextSize() { return g_card.messageSize; }
float MemCard_GetInfoTextSize() { return g_card.infoSize; }
