// The save/load page flow: a memory-card style dialogue driven by
// configuration pages named "Serialisation_*" in the main interface and by
// the "ViSerialise_*" callbacks they bind. Drive letters stand for cards and
// each of eight slots is a save folder holding one file.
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

inline constexpr int kViSlotCount = 8;
inline constexpr int kViMaxDrives = 10;
inline constexpr int kViSaveHeaderSize = 8;

// The single record of the flow.
struct ViSerialise {
    uint32_t tag;       // serialiseTag
    int32_t mode;       // kViMode*
    float pageTime;     // interface time of the flow's last page switch
    uint32_t done;      // 1 after a successful save or load
    uint8_t lastDrive, lastSlot;
    uint32_t driveChanged;
    uint32_t lastDrivePresent;
    uint32_t status;    // 0 ok, 1 unformatted, 4 card removed, 8 no space, 16 failed
    uint32_t performed; // the current save or load has been carried out
    uint32_t rescan;
    uint8_t drives[kViMaxDrives];
    uint32_t driveCount;
    uint8_t drive;      // selected drive letter
    uint8_t slot;       // 0..7; 8 once a scan is finished
    uint8_t headers[kViSlotCount][kViSaveHeaderSize];
    uint8_t present[kViSlotCount];
    uint8_t* header;    // the application's 8-byte header of the data
    uint8_t* data;      // the application's save data
    uint32_t dataSize;
    float driveTimer;   // seconds to the next drive listing
};

// A zero-filled record with its tag and mode -1 (null without the library's
// record or memory).
ViSerialise* ViSerialise_Create();
void ViSerialise_Destroy(ViSerialise** serialise);
// The index of the first mode-name slot equal to the text (any case), or -1;
// null gives -1, an empty text 0.
int32_t ViSerialise_ModeFromName(const char* text);
