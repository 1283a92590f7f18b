// The save/load page flow: a memory-card style dialogue driven by
// configuration pages named "Serialisation_*" in the main interface and by
// the "ViSerialise_*" callbacks they bind. Drive letters stand for cards and
// each of eight slots is a save folder holding one file.
//
// A slot's file is "FILE_%.2d" (slot 1..8) in the save folder named "%s %d"
// of the language text "PS2_TITLENAME" and the slot number. It holds
//   0  u32  header check: String_HashBuffer of the 4 bytes of the data check
//   4  u32  data check: String_HashBuffer of the data
//   8  the data (dataSize bytes)
// and is sound when it is exactly dataSize + 8 bytes long and both checks
// hold.
//
// The flow's page changes wait until more than kViSerialisePause seconds of
// the main interface's clock have passed since its last change, unless they
// answer the player at once (drive and slot choices, the save and load
// results). Forward choices (a drive, a slot, the cancel question) keep the
// page they leave as the back link; the other changes pass the back link on.
#pragma once

#include <cstdint>

// Modes (index into the mode-name table); -1 none.
enum : int32_t {
    kViModeNone = -1,
    kViModeBoot = 1,
    kViModeLoad = 2,
    kViModeSave = 3,
    kViModeInGame = 4,
};

// Status values.
enum : uint32_t {
    kViSerialiseOk = 0,
    kViSerialiseUnformatted = 1,
    kViSerialiseCardRemoved = 4,
    kViSerialiseNoSpace = 8,
    kViSerialiseFailed = 16,
};

inline constexpr int kViSlotCount = 8;
inline constexpr int kViMaxDrives = 10;
inline constexpr int kViSaveHeaderSize = 8;
inline constexpr float kViSerialisePause = 2.5f; // seconds before a page acts or changes
inline constexpr float kViSlotScanTime = 0.25f;  // seconds per slot of a scan
inline constexpr float kViDriveListTime = 0.1f;  // seconds between drive listings

// The single record of the flow.
struct ViSerialise {
    uint32_t tag;   // serialiseTag
    int32_t mode;   // kViMode*
    float pageTime; // interface time of the flow's last page switch
    uint32_t done;  // 1 after a successful save or load
    uint8_t lastDrive, lastSlot;
    uint32_t driveChanged;
    uint32_t lastDrivePresent;
    uint32_t status;    // kViSerialise*
    uint32_t performed; // the current save or load has been carried out
    uint32_t rescan;
    uint8_t drives[kViMaxDrives];
    uint32_t driveCount;
    uint8_t drive; // selected drive letter
    uint8_t slot;  // 0..7; 8 once a scan is finished
    uint8_t headers[kViSlotCount][kViSaveHeaderSize];
    uint8_t present[kViSlotCount];
    uint8_t* header; // the application's 8-byte header of the data
    uint8_t* data;   // the application's save data
    uint32_t dataSize;
    float driveTimer; // seconds to the next drive listing
};

// A zero-filled record with its tag and mode -1 (null without the library's
// record or memory).
ViSerialise* ViSerialise_Create();
void ViSerialise_Destroy(ViSerialise** serialise);
// The index of the first mode-name slot equal to the text (any case), or -1;
// null gives -1, an empty text 0.
int32_t ViSerialise_ModeFromName(const char* text);
// Registers the fourteen "ViSerialise_*" callbacks.
void ViSerialise_RegisterCallbacks();

// The application's save data: an 8-byte header buffer and the data buffer
// of `size` bytes. A save writes them (filling the header in); a load reads a
// sound file into them and leaves them untouched when the file is not sound.
void ViSerialise_SetData(uint8_t* header, uint8_t* data, uint32_t size);

// The save name of slot 0..7 ("%s %d" of "PS2_TITLENAME" and slot + 1) into
// `out` of `size` characters, and the slot's file name "FILE_%.2d".
void ViSerialise_GetSaveName(int32_t slot, char* out, uint32_t size);
void ViSerialise_GetFileName(int32_t slot, char* out, uint32_t size);

// The save-device letters, sorted ascending, into `out` (kViMaxDrives
// letters at most); their count. After a successful save or load it also
// notes whether that drive is still listed (driveChanged when that changed).
uint32_t ViSerialise_ListDrives(uint8_t* out);
// 1 when the drive holds a save folder of that save name (any case).
int32_t ViSerialise_FileExists(uint8_t drive, const char* name);
// status 0; 1.
int32_t ViSerialise_CheckDrive(uint8_t drive);
// The first 8 bytes of the save's file into `out` when the drive is listed
// (else status 4) and the file is dataSize + 8 bytes long with a sound header
// (else status 16). 1 on success, status then 0.
int32_t ViSerialise_ReadHeader(uint8_t drive, const char* name, uint8_t* out);
// Fills the header in and writes header and data as the save's file. The
// drive must be listed (else status 4); unless overwriting, the free space
// must hold dataSize + 8 bytes in whole kilobytes (else status 8); status 16
// when it is not all written, the earlier file then staying whole. 1 on
// success.
int32_t ViSerialise_WriteFile(uint8_t drive, const char* name, int32_t overwrite);
// As ViSerialise_ReadHeader, then the whole file; the header and the data
// reach the application's buffers only when the data check holds (else
// status 16). 1 on success.
int32_t ViSerialise_ReadFile(uint8_t drive, const char* name);
// Switches the main interface to the page of that name (history 1 keeps the
// page left as its back link). Unless immediate, nothing until more than
// kViSerialisePause seconds have passed since the flow's last switch; nothing
// when the page is active or missing. The new page takes the sub-page flag
// and parent of the page it replaces, and without history its back link
// too. Entering "Serialisation_ScanDrive" starts a new scan.
void ViSerialise_GotoPage(const char* name, int32_t history, int32_t immediate);
