/*
 * Turns the game's progress and volumes into a fixed-size save record and back, and writes, reads,
 * checks, finds and deletes the files that hold it. A write fills the record from the game, then
 * sets the info checksum and last the total one. Reads pass through OpenExisting and apply or hand
 * out data only once a checksum holds. Failures go through Fail, which leaves a status and a
 * reason; Report puts that reason on the game's log.
 */
#include "game/frontend/saverecord.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/shell/app.h"
#include "engine/core/gamelog.h"
#include "engine/shell/save.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "game/frontend/memcard.h"
#include "game/common/gamecontext.h"
#include "game/common/gamedata.h"
#include "game/common/jukebox.h"

namespace {

// Byte offsets in the info block. The cups take three 32-bit words, at 88, 92 and 96, which is why
// the classes start at 100.
constexpr uint32_t kStars = 80, kCups = 88, kClasses = 100, kUnlockedCount = 104, kMask = 108, kTimeMask = 112;
constexpr uint32_t kClock = 64;
// Offsets inside the progress and settings blocks.
constexpr uint32_t kProgressStars = 0, kProgressCups = 8, kProgressClasses = 20, kProgressMask = 24,
                   kProgressTimeMask = 28;
constexpr uint32_t kSettingsEffects = 0, kSettingsMusic = 4;

// Reads the low byte first whatever the host's byte order, and needs no alignment. Put32 is its
// mirror: 280 is stored as the bytes 24, 1, 0, 0.
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
}

uint32_t Cs(const uint8_t* bytes, uint32_t n) { return String_HashBuffer(bytes, n); }

// Adds the hashes of the three blocks, wrapping at 32 bits. The info block is hashed with its own
// checksum inside, so changing that checksum changes this sum too.
uint32_t TotalChecksum(const uint8_t* record)
{
    return Cs(record, SAVE_INFO_SIZE) + Cs(record + SAVE_SETTINGS_OFFSET, SAVE_SETTINGS_SIZE) +
           Cs(record + SAVE_PROGRESS_OFFSET, SAVE_PROGRESS_SIZE);
}

// Rounds up, so 0.5 gives 127.5 and is stored as 128, 1.0 gives 255, and a very quiet volume is
// stored as 1 rather than as silence.
uint32_t VolumeByte(float volume) { return static_cast<uint32_t>(std::ceil(volume * 255.0f)) & 0xFF; }

// The save's file name "<drive><name>" and its folder path (drive, colon,
// backslash, "SaveGame", the folder name, a closing backslash), without
// creating anything.
bool SavePaths(char drive, const char* name, char* file, char* folder)
{
    // Both output buffers must hold SAVE_PATH_SIZE bytes. With drive A and name SLOT1 the file
    // name becomes ASLOT1.
    if (name == nullptr || name[0] == '\0') return false;
    std::snprintf(file, SAVE_PATH_SIZE, "%c%s", drive, name);
    char folderName[SAVE_PATH_SIZE];
    Save_MakeFileName(file, folderName);
    const int n = std::snprintf(folder, SAVE_PATH_SIZE, "%c:\\SaveGame\\%s\\", drive, folderName);
    // snprintf returns the length the full text needs, so a result at or above the buffer size
    // means the folder path was cut short and is refused.
    return n > 0 && n < SAVE_PATH_SIZE;
}

// Returns 0 so that a caller can record the reason and leave in one statement; in OpenExisting the
// 0 becomes false.
int32_t Fail(int32_t status, const char* reason)
{
    MemCard_SetStatus(status, reason);
    return 0;
}

// Read steps 1-3 and the size test shared by the full read and the head.
bool OpenExisting(char drive, const char* name, char* file, char* folder)
{
    // Clears the status first, so that a reason left by an earlier operation is not taken for this
    // one's.
    MemCard_SetStatus(MemCardStatus_Ok, nullptr);
    if (!MemCard_HasDrive(drive)) return Fail(MemCardStatus_NoCard, "the card is not there");
    if (!MemCard_FindSave(drive, name)) return Fail(MemCardStatus_Failed, "no save of that name");
    if (!SavePaths(drive, name, file, folder)) return Fail(MemCardStatus_Failed, "bad save name");
    // The whole record's size is required even when the caller goes on to read only the info
    // block.
    if (Save_GetFileSize(folder, file) != static_cast<int32_t>(SAVE_RECORD_SIZE))
        return Fail(MemCardStatus_Failed, "the save file is missing or not 280 bytes");
    return true;
}

} // namespace

void SaveData_FormatTime(time_t when, char out[SAVE_TEXT_SIZE])
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // SaveData_FillRecord copies the whole buffer into the record, so the bytes after the text
    // must be zero rather than leftovers. If the time cannot be converted, the text stays empty.
    std::memset(out, 0, SAVE_TEXT_SIZE);
    std::tm t{};
    if (localtime_r(&when, &t) == nullptr) return;
    std::snprintf(out, SAVE_TEXT_SIZE, "%s %s %2d %.2d:%.2d:%.2d %d\n", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
}

// Stars, cups, classes and both masks go into the info block and again into the progress block:
// SaveData_GetInfoLines shows the first copy, SaveData_ApplyRecord restores from the second. Bytes
// not written here keep their old value, so callers pass a zeroed record, and they set the
// checksums afterwards.
void SaveData_FillRecord(uint8_t* info, uint8_t* progress, uint8_t* settings)
{
    char text[SAVE_TEXT_SIZE];
    SaveData_FormatTime(std::time(nullptr), text);
    std::memcpy(info, text, SAVE_TEXT_SIZE);
    Put32(info + kClock, App_GetTime());
    Put32(info + kStars, static_cast<uint32_t>(Game_GetStarCount()));
    for (int32_t c = 0; c < 3; ++c) Put32(info + kCups + 4 * c, static_cast<uint32_t>(Game_GetCupsUnlocked(c)));
    Put32(info + kUnlockedCount, static_cast<uint32_t>(Game_CountUnlockedVehicles()));
    Put32(info + kClasses, static_cast<uint32_t>(Game_GetEngineClassesUnlocked()));
    // One bit per vehicle: with vehicles 0 and 3 unlocked the mask is 1 + 8 = 9. The masks have 32
    // bits, so GAME_VEHICLES must not exceed 32.
    uint32_t mask = 0, timeMask = 0;
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) {
        if (Game_GetVehicleUnlockFlag(i)) mask |= 1u << i;
        if (Game_GetVehicleTimeUnlocked(i)) timeMask |= 1u << i;
    }
    Put32(info + kMask, mask);
    Put32(info + kTimeMask, timeMask);
    Put32(progress + kProgressMask, mask);
    Put32(progress + kProgressTimeMask, timeMask);
    Put32(progress + kProgressStars, static_cast<uint32_t>(Game_GetStarCount()));
    for (int32_t c = 0; c < 3; ++c)
        Put32(progress + kProgressCups + 4 * c, static_cast<uint32_t>(Game_GetCupsUnlocked(c)));
    Put32(progress + kProgressClasses, static_cast<uint32_t>(Game_GetEngineClassesUnlocked()));
    // The two volumes fill bytes 0 to 7; this clears the 16 bytes after them.
    std::memset(settings + 8, 0, 16);
    const GameContext* context = Game_GetContext();
    Put32(settings + kSettingsMusic, context != nullptr ? VolumeByte(context->musicVolume) : 0);
    Put32(settings + kSettingsEffects, context != nullptr ? VolumeByte(context->effectsVolume) : 0);
}

// Checks nothing itself, so the caller must have verified the record's checksums. The info block
// is accepted but not read.
void SaveData_ApplyRecord(const uint8_t*, const uint8_t* progress, const uint8_t* settings)
{
    Game_SetStarCount(static_cast<int32_t>(Get32(progress + kProgressStars)));
    for (int32_t c = 0; c < 3; ++c)
        Game_SetCupsUnlocked(c, static_cast<int32_t>(Get32(progress + kProgressCups + 4 * c)));
    Game_SetEngineClassesUnlocked(static_cast<int32_t>(Get32(progress + kProgressClasses)));
    const uint32_t mask = Get32(progress + kProgressMask), timeMask = Get32(progress + kProgressTimeMask);
    for (int32_t i = 0; i < GAME_VEHICLES; ++i) {
        // Cleared before it is set, so a load replaces the current unlocks: a vehicle missing from
        // the mask ends up locked even if it was open before.
        Game_SetVehicleUnlockFlag(i, 0);
        if (mask & (1u << i)) Game_SetVehicleUnlockFlag(i, 1);
        Game_SetVehicleTimeUnlocked(i, 0);
        if (timeMask & (1u << i)) Game_SetVehicleTimeUnlocked(i, 1);
    }
    // The reverse of VolumeByte: 255 gives 1.0, while 0.5 saved as 128 comes back as about 0.502.
    const float music = static_cast<float>(Get32(settings + kSettingsMusic)) * (1.0f / 255.0f);
    const float effects = static_cast<float>(Get32(settings + kSettingsEffects)) * (1.0f / 255.0f);
    if (GameContext* context = Game_GetContext()) {
        context->musicVolume = music;
        context->effectsVolume = effects;
    }
    Jukebox_SetVolume(music);
}

// Hashes only the bytes in front of the checksum field, so the stored value does not feed into
// itself.
void MemCard_SetInfoChecksum(uint8_t* record) { Put32(record + SAVE_INFO_CHECKSUM, Cs(record, SAVE_INFO_CHECKSUM)); }

int32_t MemCard_CheckInfoChecksum(const uint8_t* record)
{
    return Get32(record + SAVE_INFO_CHECKSUM) == Cs(record, SAVE_INFO_CHECKSUM);
}

// Call after MemCard_SetInfoChecksum, since the total covers that field; in the other order the
// total check fails as soon as the info checksum changes.
void MemCard_SetTotalChecksum(uint8_t* record) { Put32(record + SAVE_TOTAL_CHECKSUM, TotalChecksum(record)); }

int32_t MemCard_CheckTotalChecksum(const uint8_t* record)
{
    return Get32(record + SAVE_TOTAL_CHECKSUM) == TotalChecksum(record);
}

// The out buffer must hold 128 bytes. Slot 2 is named SLOT2 when its text is missing or empty.
void SaveData_GetSlotName(int32_t slot, char* out)
{
    char id[32];
    std::snprintf(id, sizeof id, "LS_MEMCARD_FILENAME%d", slot);
    char text[TEXT_MAX_LENGTH + 1] = {};
    if (Text_Exists(id, 0) && Text_Get(id, 0, text) != nullptr && text[0] != '\0')
        std::snprintf(out, 128, "%s", text);
    else
        std::snprintf(out, 128, "SLOT%d", slot);
}

namespace {
int32_t WriteSave(char drive, const char* name, int32_t overwrite)
{
    MemCard_SetStatus(MemCardStatus_Ok, nullptr);
    if (!MemCard_HasDrive(drive)) return Fail(MemCardStatus_NoCard, "the card is not there");
    // An overwrite skips the space test. The needed space is in KB, hence the factor of 1024 to
    // compare it with free bytes.
    if (!overwrite && Save_GetDiskFreeBytes(nullptr) < MemCard_GetSaveFileSpace() * 1024u)
        return Fail(MemCardStatus_NoSpace, "not enough free space");
    char file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    if (name == nullptr || name[0] == '\0') return Fail(MemCardStatus_Failed, "bad save name");
    std::snprintf(file, sizeof file, "%c%s", drive, name);
    if (!Save_GetFolder(drive, file, folder)) return Fail(MemCardStatus_Failed, "the save folder cannot be made");
    uint8_t record[SAVE_RECORD_SIZE] = {};
    SaveData_FillRecord(record, record + SAVE_PROGRESS_OFFSET, record + SAVE_SETTINGS_OFFSET);
    MemCard_SetInfoChecksum(record);
    MemCard_SetTotalChecksum(record);
    if (!Save_WriteFile(folder, file, record, SAVE_RECORD_SIZE))
        return Fail(MemCardStatus_Failed, "the save could not be written");
    return 1;
}

int32_t ReadSave(char drive, const char* name)
{
    char file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    if (!OpenExisting(drive, name, file, folder)) return 0;
    uint8_t record[SAVE_RECORD_SIZE];
    if (!Save_ReadFile(folder, file, record, SAVE_RECORD_SIZE))
        return Fail(MemCardStatus_Failed, "the save could not be read");
    // Tested before anything is applied, so a damaged file leaves the game's progress and volumes
    // as they were.
    if (!MemCard_CheckTotalChecksum(record)) return Fail(MemCardStatus_Failed, "the save is damaged (checksum)");
    SaveData_ApplyRecord(record, record + SAVE_PROGRESS_OFFSET, record + SAVE_SETTINGS_OFFSET);
    return 1;
}

// The game's account of a save written or loaded, or of the reason it was not.
int32_t Report(int32_t ok, const char* done, const char* verb, char drive, const char* name)
{
    // A null name is refused by the steps before, but the failure is still logged, and %s needs a
    // real string.
    const char* shown = name != nullptr ? name : "";
    if (ok)
        GameLog_Print("save %s drive=%c name=\"%s\"", done, drive, shown);
    else
        GameLog_Print("save failed %s drive=%c name=\"%s\" (%s)", verb, drive, shown, MemCard_GetStatusReason());
    return ok;
}
} // namespace

int32_t MemCard_WriteSave(char drive, const char* name, int32_t overwrite)
{
    // The write runs while the arguments are evaluated, so the status reason is already set when
    // Report reads it.
    return Report(WriteSave(drive, name, overwrite), "written", "write", drive, name);
}

int32_t MemCard_ReadSave(char drive, const char* name)
{
    return Report(ReadSave(drive, name), "loaded", "load", drive, name);
}

// Reads just the head of the file, so only the info checksum can be tested; the total needs the
// other blocks. The caller's buffer is written only on success.
int32_t MemCard_ReadSaveInfo(char drive, const char* name, uint8_t* info)
{
    char file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    if (!OpenExisting(drive, name, file, folder)) return 0;
    uint8_t head[SAVE_INFO_SIZE];
    if (!Save_ReadFile(folder, file, head, SAVE_INFO_SIZE))
        return Fail(MemCardStatus_Failed, "the save could not be read");
    if (!MemCard_CheckInfoChecksum(head)) return Fail(MemCardStatus_Failed, "the save is damaged (checksum)");
    std::memcpy(info, head, SAVE_INFO_SIZE);
    return 1;
}

// A dry run of a load: it tests both checksums and applies nothing to the game.
int32_t MemCard_CheckSave(char drive, const char* name)
{
    char file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    if (!OpenExisting(drive, name, file, folder)) return 0;
    uint8_t record[SAVE_RECORD_SIZE];
    if (!Save_ReadFile(folder, file, record, SAVE_RECORD_SIZE))
        return Fail(MemCardStatus_Failed, "the save could not be read");
    if (!MemCard_CheckInfoChecksum(record) || !MemCard_CheckTotalChecksum(record))
        return Fail(MemCardStatus_Failed, "the save is damaged (checksum)");
    return 1;
}

int32_t MemCard_FindSave(char drive, const char* name)
{
    if (name == nullptr) return 0;
    char file[SAVE_PATH_SIZE];
    std::snprintf(file, sizeof file, "%c%s", drive, name);
    char found[SAVE_PATH_SIZE];
    HANDLE search = Save_FindFirst(nullptr, found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int32_t result = 0;
    do {
        // Entries carry the drive letter in front of the name, and case does not matter: slot1 on
        // drive A matches ASLOT1.
        if (strcasecmp(found, file) == 0) {
            result = 1;
            break;
        }
    } while (Save_FindNext(search, found));
    // Reached after a match as well as at the end of the list, so the search handle is closed
    // either way.
    Save_FindClose(search);
    return result;
}

// Works from the inside out: the save file, then a leftover .new file, then the folder, because a
// folder must be empty before it can be removed.
int32_t MemCard_DeleteSave(char drive, const char* name)
{
    MemCard_SetStatus(MemCardStatus_Ok, nullptr);
    if (!MemCard_HasDrive(drive)) return Fail(MemCardStatus_NoCard, "the card is not there");
    char file[SAVE_PATH_SIZE], folder[SAVE_PATH_SIZE];
    if (!MemCard_FindSave(drive, name) || !SavePaths(drive, name, file, folder))
        return Fail(MemCardStatus_Failed, "no save of that name");
    // Room for a folder path and a file name of full length, plus the .new ending and the
    // terminator.
    char path[SAVE_PATH_SIZE * 2 + 8];
    std::snprintf(path, sizeof path, "%s%s", folder, file);
    if (crt::remove(path) != 0) return Fail(MemCardStatus_Failed, "the save file could not be removed");
    std::snprintf(path, sizeof path, "%s%s.new", folder, file);
    crt::remove(path); // a write cut short may have left one
    std::snprintf(path, sizeof path, "%s", folder);
    path[std::strlen(path) - 1] = '\0'; // the folder itself, without its closing backslash
    // The save must also be gone from the listing before the deletion counts as done.
    if (crt::remove(path) != 0 || MemCard_FindSave(drive, name))
        return Fail(MemCardStatus_Failed, "the save folder could not be removed");
    return 1;
}

uint32_t MemCard_GetSaveFileSpace() { return Save_BytesToKB(SAVE_RECORD_SIZE); }

void SaveData_GetInfoLines(const uint8_t* info, SaveInfoLines* out)
{
    *out = SaveInfoLines{};
    char text[TEXT_MAX_LENGTH + 1];
    // Each call reuses the same text buffer, so a caption is formatted into its line before the
    // next one is fetched.
    auto line = [&](int index, const char* id, uint32_t value) {
        std::snprintf(out->lines[index], sizeof out->lines[index], "%s - %d", Text_Get(id, 0, text),
                      static_cast<int32_t>(value));
    };
    if (Game_GetUseCurrentStars() || Game_GetSingleRaceMoneyFound() || Game_GetCupRaceMoneyFound())
        line(0, "LS_MEMCARD_FILEINFO1", Get32(info + kStars));
    else if (Game_GetUseTimeUnlock())
        line(0, "LS_MEMCARD_FILEINFO1", Get32(info + kUnlockedCount));
    if (Game_GetCupCount() > 0)
        line(1, "LS_MEMCARD_FILEINFO2", Get32(info + kCups) + Get32(info + kCups + 4) + Get32(info + kCups + 8));
    if (Game_GetEngineCount() > 0) line(2, "LS_MEMCARD_FILEINFO3", Get32(info + kClasses));
    // Copies one byte less than the field and adds the terminator, so the loop below stops even if
    // the stored text has none.
    std::memcpy(out->savedAt, info, SAVE_TEXT_SIZE - 1);
    out->savedAt[SAVE_TEXT_SIZE - 1] = '\0';
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char* p = out->savedAt; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void SaveData_FormatInfoLine(const uint8_t* info)
{
    SaveInfoLines lines;
    SaveData_GetInfoLines(info, &lines);
}
