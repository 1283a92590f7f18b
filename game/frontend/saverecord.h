// The save record: a player's whole progress and two sound settings in one
// fixed 280-byte little-endian image, its two checksums, filling it from
// the game and applying a loaded one back, and the save files on the save
// drives (letters standing for memory cards; every save lives in the
// working folder's "SaveGame").
//
//   offset size  block     field
//     0    64  info      saved-at text: local time "Www Mmm dd hh:mm:ss yyyy\n"
//                        (day space-padded), NUL, zeros
//    64     4  info      millisecond clock at saving
//    68    12  info      0
//    80     4  info      star count
//    84     4  info      0
//    88    12  info      cups unlocked, engine classes 0..2
//   100     4  info      engine classes unlocked
//   104     4  info      unlocked vehicles (as counted)
//   108     4  info      vehicle unlock mask
//   112     4  info      vehicle time-unlock mask
//   116     4  info      info checksum: cs(0..115)
//   120     4  settings  effects volume 0..255
//   124     4  settings  music volume 0..255
//   128    16  settings  0
//   144     4  progress  star count
//   148     4  progress  0
//   152    12  progress  cups unlocked, engine classes 0..2
//   164     4  progress  engine classes unlocked
//   168     4  progress  vehicle unlock mask
//   172     4  progress  vehicle time-unlock mask
//   176   100  progress  0
//   276     4            total checksum: cs(0..119) + cs(120..143) + cs(144..275)
//
// The info block (0..119) is what the file list shows; only the settings
// and progress blocks are applied when a save is loaded.
// cs over n bytes is the engine's String_HashBuffer: the sum of
// (byte_i + 1) x i x 0x600937^i for i = 1..n, modulo 2^32.
#pragma once

#include <cstdint>
#include <ctime>

constexpr uint32_t SAVE_RECORD_SIZE = 280;
constexpr uint32_t SAVE_INFO_SIZE = 120;
constexpr uint32_t SAVE_SETTINGS_OFFSET = 120;
constexpr uint32_t SAVE_SETTINGS_SIZE = 24;
constexpr uint32_t SAVE_PROGRESS_OFFSET = 144;
constexpr uint32_t SAVE_PROGRESS_SIZE = 132;
constexpr uint32_t SAVE_INFO_CHECKSUM = 116;
constexpr uint32_t SAVE_TOTAL_CHECKSUM = 276;
constexpr int32_t SAVE_SLOTS = 8;
constexpr int32_t SAVE_TEXT_SIZE = 64;

// The saved-at text of a calendar time in local time (24 characters and a
// newline).
void SaveData_FormatTime(time_t when, char out[SAVE_TEXT_SIZE]);
// Fills the three blocks of a zeroed record from the game: saved-at text of
// the current time, clock, progress, masks, volumes x 255 rounded up.
void SaveData_FillRecord(uint8_t* info, uint8_t* progress, uint8_t* settings);
// Writes a loaded record's progress and settings back through the game's
// setters (which clamp); the music volume goes to the jukebox at once. The
// info block is not read.
void SaveData_ApplyRecord(const uint8_t* info, const uint8_t* progress, const uint8_t* settings);

void MemCard_SetInfoChecksum(uint8_t* record);
int32_t MemCard_CheckInfoChecksum(const uint8_t* record);
void MemCard_SetTotalChecksum(uint8_t* record);
int32_t MemCard_CheckTotalChecksum(const uint8_t* record);

// The save name of slot 1..8: the language text "LS_MEMCARD_FILENAME<n>",
// or "SLOT<n>" when the table has none. `out` holds 128 characters.
void SaveData_GetSlotName(int32_t slot, char* out);

// Saves the game on a drive under a save name: the file "<drive><name>" in
// the save's folder, written to a new file that replaces the old one only
// once complete. Without `overwrite` the drive needs the free space of one
// save. 1 saved; 0 with the status word (4 no such drive, 8 no space, 16
// failed) and a reason.
int32_t MemCard_WriteSave(char drive, const char* name, int32_t overwrite);
// Loads and applies a save; 0 with status 4 or 16 (missing, not 280 bytes,
// checksum) and the game untouched. Reads change no file and make no folder.
int32_t MemCard_ReadSave(char drive, const char* name);
// The first 120 bytes of a save into `info`: 1 when read and its info
// checksum holds; else 0 with status 4 or 16.
int32_t MemCard_ReadSaveInfo(char drive, const char* name, uint8_t* info);
// 1 when the whole save reads as written: 280 bytes whose info and total
// checksums hold.  0 otherwise, with status 16 and the reason; nothing is
// applied.
int32_t MemCard_CheckSave(char drive, const char* name);
// Removes a save: its file and folder. 0 with status 4 (no such drive) or
// 16 (no such save, or it could not be removed).
int32_t MemCard_DeleteSave(char drive, const char* name);
// 1 when a save folder of "<drive><name>" exists.
int32_t MemCard_FindSave(char drive, const char* name);
// Kilobytes one save needs (1).
uint32_t MemCard_GetSaveFileSpace();

// The summary lines of a save for the file list, from its info block:
// line 1 stars (when stars or money awards are used) or unlocked vehicles
// (with time unlocking), line 2 the cups (with a cup count), line 3 the
// engine classes (with engine classes), each "<text> - <n>"; then the
// saved-at text in capitals. Empty strings for lines not shown. Each
// holds 128 characters.
struct SaveInfoLines {
    char lines[3][128];
    char savedAt[SAVE_TEXT_SIZE];
};
void SaveData_GetInfoLines(const uint8_t* info, SaveInfoLines* out);
// Draws them (the file list's fonts are not built yet: nothing is drawn).
void SaveData_FormatInfoLine(const uint8_t* info);
