/*
 * Runs the save and load dialogue as a state machine whose states are interface pages. The
 * callbacks in kCallbacks fetch one shared record, read or change it and ask ViSerialise_GotoPage
 * for the next page: a drive choice leads to the slot scan, the scan to a slot choice, and that
 * choice by way of further pages to Perform, which writes or reads the file. Results travel
 * through the record's status, which the file functions set and their callers turn into a page.
 * ViSerialise_SetData has to supply the buffers before a scan, save or load can find anything
 * valid.
 */
#include "engine/interface/viserialise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/core/mem.h"
#include "engine/shell/save.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vipage.h"

namespace {

constexpr const char* kScanPage = "Serialisation_ScanDrive";
constexpr const char* kSelectCard = "Serialisation_SelectCard";

ViSerialise* Record() { return ViGlobals_GetSerialise(); }

float Now()
{
    const ViInterface* iface = ViGlobals_GetMainInterface();
    return iface ? iface->time : 0.0f;
}

float FrameTime()
{
    const ViInterface* iface = ViGlobals_GetMainInterface();
    return iface ? iface->frameTime : 0.0f;
}

// Bytes a save takes on the drive: the file in whole kilobytes.
uint64_t SpaceNeeded(const ViSerialise* s)
{
    // Added in 64 bits, because a dataSize within 8 of the 32-bit limit would otherwise wrap to a
    // tiny total and pass the free-space test.
    const uint64_t bytes = uint64_t{s->dataSize} + kViSaveHeaderSize;
    // Save_BytesToKB takes a 32-bit count, so larger totals are rounded up here instead:
    // 4294967297 bytes give 4194305 KB, which is then turned back into bytes.
    return (bytes > UINT32_MAX ? (bytes + 1023) / 1024 : Save_BytesToKB(static_cast<uint32_t>(bytes))) * 1024;
}

// The device letters as the save module gives them, sorted.
uint32_t DeviceLetters(uint8_t* out)
{
    char letters[SAVE_DEVICE_COUNT] = {};
    // A negative count becomes 0, and the upper bound keeps the count within both the local array
    // and the kViMaxDrives letters that callers provide.
    const int32_t n = std::clamp(Save_GetDeviceLetters(letters), 0, std::min(SAVE_DEVICE_COUNT, kViMaxDrives));
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = i;
        // An insertion sort: this loop only finds the place j for letter i. The comparison is
        // unsigned, so values above 127 sort last whatever the sign of char.
        for (; j > 0 && static_cast<uint8_t>(letters[j - 1]) > static_cast<uint8_t>(letters[i]); --j) {
        }
        // The letter is saved first because the move below overwrites index i. For C, E, D with i
        // = 2, j stops at 1, E moves to index 2 and D goes to index 1.
        const char letter = letters[i];
        std::memmove(letters + j + 1, letters + j, static_cast<size_t>(i - j));
        letters[j] = letter;
    }
    std::memcpy(out, letters, static_cast<size_t>(n));
    return static_cast<uint32_t>(n);
}

bool DriveListed(uint8_t drive)
{
    // The letters are fetched again rather than taken from the record's drives, so a drive that
    // went away since the last listing is noticed.
    uint8_t letters[kViMaxDrives];
    const uint32_t n = DeviceLetters(letters);
    return std::find(letters, letters + n, drive) != letters + n;
}

uint32_t Read32(const uint8_t* p)
{
    // Assembled byte by byte, lowest byte first, so the file layout depends on neither the
    // machine's byte order nor the alignment of p. Write32 is the exact inverse: 0x11223344 is
    // stored as 44 33 22 11.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Write32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Covers only the 8 header bytes, so a slot can be checked without reading its data. The data
// check itself is compared in ViSerialise_ReadFile.
bool HeaderSound(const uint8_t* header) { return Read32(header) == String_HashBuffer(header + 4, 4); }

// The save's folder path and file name; false when the folder cannot be had.
bool Locate(uint8_t drive, const char* name, int32_t slot, char* folder, char* file)
{
    ViSerialise_GetFileName(slot, file, SAVE_PATH_SIZE);
    return name && Save_GetFolder(static_cast<char>(drive), name, folder) == 1;
}

// Checks shared by the header and the whole-file reads (status 0, 4 or 16):
// the record when the save's file is there to be read, else null.
ViSerialise* OpenForRead(uint8_t drive, const char* name, char* folder, char* file)
{
    ViSerialise* s = Record();
    if (!s) return nullptr;
    s->status = kViSerialiseOk;
    // Tested before the file so that an unlisted drive is reported as removed and not as a failed
    // read.
    if (!DriveListed(drive)) {
        s->status = kViSerialiseCardRemoved;
        return nullptr;
    }
    // The folder is looked for first: making its path would create it.
    if (!s->header || (!s->data && s->dataSize) || !ViSerialise_FileExists(drive, name) ||
        !Locate(drive, name, s->slot, folder, file) ||
        static_cast<int64_t>(Save_GetFileSize(folder, file)) != int64_t{s->dataSize} + kViSaveHeaderSize) {
        // Any length other than dataSize + 8 ends here, so a save made with another data size is
        // refused. The file name comes from s->slot and not from the name argument, so callers
        // must have set the slot that matches the name.
        s->status = kViSerialiseFailed;
        return nullptr;
    }
    return s;
}

// A slot argument "1".."8" as 0..7, or -1.
int32_t SlotOf(const char* argument)
{
    if (!argument) return -1;
    char* end = nullptr;
    const long n = std::strtol(argument, &end, 10);
    // Text without leading digits leaves end at the start and is refused, while trailing
    // characters are ignored: "3x" gives 2, "0" and "9" give -1.
    return end != argument && n >= 1 && n <= kViSlotCount ? static_cast<int32_t>(n - 1) : -1;
}

bool AnyPresent(const ViSerialise* s)
{
    return std::any_of(s->present, s->present + kViSlotCount, [](uint8_t p) { return p != 0; });
}

void StartScan(ViSerialise* s)
{
    // Called from ViSerialise_GotoPage when the scan page is entered. Clearing status and present
    // together makes the page chosen at the end of ScanDrive depend on this scan alone; the
    // selected drive is kept.
    s->slot = 0;
    s->status = kViSerialiseOk;
    std::memset(s->present, 0, sizeof s->present);
    std::memset(s->headers, 0, sizeof s->headers);
}

// ---- Callbacks -------------------------------------------------------------

uint32_t SetMode(char* argument, void*, uintptr_t)
{
    ViSerialise* s = Record();
    const int32_t mode = ViSerialise_ModeFromName(argument);
    // Unknown text gives -1 and empty text 0, both below kViModeBoot, so neither changes anything.
    // Repeating the current mode is ignored too, which keeps a repeated call from restarting the
    // flow.
    if (!s || mode < kViModeBoot || mode == s->mode) return 0;
    s->mode = mode;
    ViInterface* iface = ViGlobals_GetMainInterface();
    const char* name = mode == kViModeBoot ? "Serialisation_BootScan" : kSelectCard;
    // The entry to the flow bypasses ViSerialise_GotoPage, so neither the pause nor the handing on
    // of parent and back links applies to this switch.
    if (ViPage* page = ViFrontEnd_FindPage(iface, String_Hash(name, 0, 1))) ViFrontEnd_SetActivePage(iface, page, 0, 1);
    s->pageTime = Now();
    return 0;
}

uint32_t PerformBootScan(char*, void*, uintptr_t)
{
    ViSerialise* s = Record();
    if (!s) return 0;
    // The page changes below are not immediate, so a call made during the pause repeats this
    // listing and search but leaves the page as it is.
    const uint32_t count = ViSerialise_ListDrives(s->drives);
    s->driveCount = count;
    bool found = false;
    for (uint32_t d = 0; d < count && !found; ++d) {
        for (int32_t slot = 0; slot < kViSlotCount && !found; ++slot) {
            char name[SAVE_PATH_SIZE];
            ViSerialise_GetSaveName(slot, name, sizeof name);
            found = ViSerialise_FileExists(s->drives[d], name) == 1;
        }
    }
    if (found) {
        // Makes the next UpdateDrives call list the drives at once instead of waiting for its
        // timer.
        s->rescan = 1;
        ViSerialise_GotoPage(kSelectCard, 0, 0);
    } else {
        ViSerialise_GotoPage(count ? "Serialisation_NoFile" : "Serialisation_NoCard", 0, 0);
    }
    return 0;
}

uint32_t SetNewPage(char* argument, void*, uintptr_t)
{
    ViSerialise_GotoPage(argument, 1, 1);
    return 0;
}

uint32_t SetPageNoHistory(char* argument, void*, uintptr_t)
{
    ViSerialise_GotoPage(argument, 0, 1);
    return 0;
}

uint32_t SelectDrive(char* argument, void*, uintptr_t)
{
    ViSerialise* s = Record();
    if (!s || !argument || !argument[0]) return 0;
    // The drive has to be stored before the switch, since the scan that starts with the new page
    // reads its slots from it.
    s->drive = static_cast<uint8_t>(argument[0]);
    ViSerialise_GotoPage(kScanPage, 1, 1);
    return 0;
}

uint32_t UpdateDrives(char*, void*, uintptr_t)
{
    ViSerialise* s = Record();
    if (!s) return 0;
    if (s->rescan) {
        s->rescan = 0;
    } else {
        // The timer counts down by frame time. With frames of 0.03 s it goes 0.1, 0.07, 0.04,
        // 0.01, -0.02, so the fourth call lists the drives again.
        s->driveTimer -= FrameTime();
        if (s->driveTimer > 0.0f) return 0;
    }
    s->driveTimer = kViDriveListTime;
    s->driveCount = ViSerialise_ListDrives(s->drives);
    return 0;
}

// The slot scan, one call a frame while its page shows: a pause, then one
// slot every kViSlotScanTime, then after one more such step the page that
// fits what was found.
uint32_t ScanDrive(char*, void*, uintptr_t)
{
    ViSerialise* s = Record();
    if (!s) return 0;
    // Time left after the opening pause. Slot n is read once this exceeds n * 0.25, so slot 0
    // follows at 2.5 s after the page opened, slot 7 at 4.25 s and the result at 4.5 s. After a
    // long frame the scan catches up one slot per call.
    const float e = Now() - s->pageTime - kViSerialisePause;
    if (e <= 0.0f) return 0;
    if (s->slot < kViSlotCount) {
        if (static_cast<float>(s->slot) * kViSlotScanTime >= e) return 0;
        const int32_t slot = s->slot;
        char name[SAVE_PATH_SIZE];
        ViSerialise_GetSaveName(slot, name, sizeof name);
        s->present[slot] = 0;
        // A slot that does not read back is shown empty and leaves the
        // drive's status alone.
        const uint32_t status = s->status;
        // The header read takes its file name from s->slot, so the slot may be advanced only after
        // this call.
        if (ViSerialise_FileExists(s->drive, name) && ViSerialise_ReadHeader(s->drive, name, s->headers[slot]))
            s->present[slot] = 1;
        else
            s->status = status;
        s->slot = static_cast<uint8_t>(slot + 1);
        // Room is checked once, after the last slot, and only when no slot holds a save, because
        // an existing save can be overwritten without the space test. Load mode needs no room.
        if (s->slot == kViSlotCount && s->mode != kViModeLoad && !AnyPresent(s) &&
            Save_GetDiskFreeBytes(nullptr) < SpaceNeeded(s))
            s->status = kViSerialiseNoSpace;
        return 0;
    }
    if (static_cast<float>(kViSlotCount) * kViSlotScanTime >= e) return 0;
    // More than 4.5 s have passed since the page opened, so the non-immediate switches below get
    // past their pause test on this same call.
    switch (s->status) {
    case kViSerialiseOk:
        ViSerialise_GotoPage(
            s->mode == kViModeLoad && !AnyPresent(s) ? "Serialisation_LoadNoFile" : "Serialisation_SelectFile", 0, 0);
        break;
    case kViSerialiseCardRemoved: ViSerialise_GotoPage("Serialisation_CardRemoved", 0, 0); break;
    case kViSerialiseNoSpace:
        if (s->mode == kViModeSave)
            ViSerialise_GotoPage("Serialisation_SaveNoSpace", 0, 0);
        else if (s->mode != kViModeLoad)
            ViSerialise_GotoPage("Serialisation_AutosaveNoSpace", 0, 0);
        break;
    case kViSerialiseUnformatted:
        // Only the modes that begin by reading get the read-only page. The others fall through to
        // the card choice with a fresh drive listing.
        if (s->mode == kViModeLoad || s->mode == kViModeBoot) {
            ViSerialise_GotoPage("Serialisation_UnformattedReadOnly", 0, 0);
            break;
        }
        [[fallthrough]];
    default:
        s->rescan = 1;
        ViSerialise_GotoPage(kSelectCard, 0, 0);
        break;
    }
    return 0;
}

uint32_t UpdateDriveState(char* argument, void* object, uintptr_t)
{
    const ViSerialise* s = Record();
    if (!s || !argument || !argument[0] || !ViElement_IsElement(object)) return 0;
    auto* element = static_cast<ViElement*>(object);
    const auto letter = static_cast<uint8_t>(argument[0]);
    const uint32_t count = std::min<uint32_t>(s->driveCount, kViMaxDrives);
    if (std::find(s->drives, s->drives + count, letter) != s->drives + count) {
        // A listed drive is only brought back from the disabled state. Its other states are left
        // alone, so repeated calls do not wipe a highlight.
        if (element->state == kViStateDisabled) ViElement_SetState(element, kViStateUnhighlighted);
    } else {
        ViElement_SetState(element, kViStateDisabled);
    }
    return 0;
}

uint32_t UpdateFileState(char* argument, void* object, uintptr_t)
{
    const ViSerialise* s = Record();
    const int32_t slot = SlotOf(argument);
    if (!s || slot < 0 || !ViElement_IsElement(object) || !s->present[slot]) return 0;
    auto* element = static_cast<ViElement*>(object);
    // The highlighted and pressed states win over the custom one, so marking a used slot does not
    // undo the player's selection.
    if (element->state != kViStateCustom && element->state != kViStateHighlighted && element->state != kViStatePressed)
        ViElement_SetState(element, kViStateCustom);
    return 0;
}

uint32_t Close(char*, void*, uintptr_t)
{
    // Clearing the mode lets a later SetMode with the same mode open the flow again; otherwise it
    // would be ignored as a repeat.
    if (ViSerialise* s = Record()) s->mode = kViModeNone;
    ViInterface* iface = ViGlobals_GetMainInterface();
    const ViPage* page = ViFrontEnd_GetActivePage(iface);
    // ViSerialise_GotoPage hands the parent on from page to page, so this leaves the flow
    // altogether instead of going one page back.
    if (page && page->parent) ViFrontEnd_SetActivePage(iface, page->parent, 0, 0);
    return 0;
}

uint32_t SelectFile(char* argument, void*, uintptr_t)
{
    ViSerialise* s = Record();
    const int32_t slot = SlotOf(argument);
    if (!s || slot < 0) return 0;
    // A finished scan leaves slot at 8, which is outside present. Storing the chosen 0..7 is what
    // allows Perform to index present and to name the file.
    s->slot = static_cast<uint8_t>(slot);
    const char* page = nullptr;
    if (s->present[slot])
        page = s->mode == kViModeBoot   ? "Serialisation_LoadFile"
               : s->mode == kViModeLoad ? "Serialisation_LoadWarning"
                                        : "Serialisation_OverwriteWarning";
    else if (s->mode != kViModeLoad)
        page = "Serialisation_SaveFile";
    // An empty slot in load mode has no page, and without a mode no page opens even for a used
    // slot.
    if (page && s->mode != kViModeNone) ViSerialise_GotoPage(page, 1, 1);
    return 0;
}

// The save or load step, every frame while its page shows: after the pause,
// the file is written or read once, and the result page opens at once.
void Perform(bool save)
{
    ViSerialise* s = Record();
    if (!s || Now() - s->pageTime <= kViSerialisePause) return;
    // The status is tested before ViSerialise_CheckDrive because that call resets it to 0. The
    // performed flag matters when the result page cannot be found: the callback then keeps running
    // but must not write or read a second time.
    if (s->status == kViSerialiseOk && ViSerialise_CheckDrive(s->drive) && !s->performed) {
        char name[SAVE_PATH_SIZE];
        ViSerialise_GetSaveName(s->slot, name, sizeof name);
        // An in-game save counts as an overwrite even for a slot not marked present, so it skips
        // the free-space test.
        const int32_t ok = save ? ViSerialise_WriteFile(s->drive, name, s->present[s->slot] || s->mode == kViModeInGame)
                                : ViSerialise_ReadFile(s->drive, name);
        if (ok) {
            s->performed = 1;
            // From here on ViSerialise_ListDrives watches lastDrive. It starts as present, so the
            // first listing without it reports a change.
            s->done = 1;
            s->lastDrive = s->drive;
            s->lastSlot = s->slot;
            s->lastDrivePresent = 1;
        }
    }
    const char* page = nullptr;
    switch (s->status) {
    case kViSerialiseOk: page = save ? "Serialisation_SaveSuccess" : "Serialisation_LoadSuccess"; break;
    case kViSerialiseUnformatted: page = save ? "Serialisation_Unformatted" : "Serialisation_CardUnformatted"; break;
    case kViSerialiseCardRemoved: page = "Serialisation_CardRemoved"; break;
    case kViSerialiseNoSpace: page = save ? "Serialisation_NoSpace" : nullptr; break;
    case kViSerialiseFailed: page = save ? "Serialisation_SaveFailed" : "Serialisation_LoadFailed"; break;
    default: break;
    }
    // A status without a page of its own, such as no space during a load, returns to the card
    // choice.
    if (!page) {
        s->rescan = 1;
        page = kSelectCard;
    }
    ViSerialise_GotoPage(page, 0, 1);
}

uint32_t SaveFile(char*, void*, uintptr_t)
{
    Perform(true);
    return 0;
}

uint32_t LoadFile(char*, void*, uintptr_t)
{
    Perform(false);
    return 0;
}

uint32_t RequestCancel(char* argument, void* object, uintptr_t value)
{
    ViSerialise* s = Record();
    if (!s) return 0;
    if (s->mode == kViModeBoot || s->mode == kViModeInGame) {
        // Stops ViSerialise_ListDrives from watching the drive of the last save or load.
        s->done = 0;
        ViSerialise_GotoPage("Serialisation_CancelWarning", 1, 1);
    } else if (s->mode == kViModeLoad || s->mode == kViModeSave) {
        Close(argument, object, value);
    }
    return 0;
}

// Ties the names used by the configuration pages to the functions above. Renaming an entry breaks
// each page that binds it.
constexpr struct {
    const char* name;
    ViCallbackFn function;
} kCallbacks[] = {
    {"ViSerialise_SetMode", SetMode},
    {"ViSerialise_PerformBootScan", PerformBootScan},
    {"ViSerialise_SetNewPage", SetNewPage},
    {"ViSerialise_SetPageNoHistory", SetPageNoHistory},
    {"ViSerialise_SelectDrive", SelectDrive},
    {"ViSerialise_UpdateDrives", UpdateDrives},
    {"ViSerialise_ScanDrive", ScanDrive},
    {"ViSerialise_UpdateDriveState", UpdateDriveState},
    {"ViSerialise_UpdateFileState", UpdateFileState},
    {"ViSerialise_Close", Close},
    {"ViSerialise_SelectFile", SelectFile},
    {"ViSerialise_SaveFile", SaveFile},
    {"ViSerialise_LoadFile", LoadFile},
    {"ViSerialise_RequestCancel", RequestCancel},
};

} // namespace

ViSerialise* ViSerialise_Create()
{
    if (!ViGlobals_Get()) return nullptr;
    // The zero fill matters: status starts as ok and driveTimer at 0, so the first UpdateDrives
    // call lists the drives. The record is returned but not stored in the globals here.
    auto* s = static_cast<ViSerialise*>(Mem_CallocAligned(sizeof(ViSerialise), 8));
    if (!s) return nullptr;
    s->tag = ViGlobals_GetSerialiseTag();
    s->mode = kViModeNone;
    return s;
}

void ViSerialise_Destroy(ViSerialise** serialise)
{
    if (!serialise) return;
    // The header and data buffers belong to the application and are not freed with the record.
    Mem_Free(*serialise);
    *serialise = nullptr;
}

int32_t ViSerialise_ModeFromName(const char* text)
{
    const ViGlobals* vi = ViGlobals_Get();
    return vi ? ViGlobals_FindName(vi->serialiseModeNames, kViSerialiseModeCount, text) : -1;
}

void ViSerialise_RegisterCallbacks()
{
    for (const auto& c : kCallbacks) ViCallback_Register(c.name, c.function);
}

void ViSerialise_SetData(uint8_t* header, uint8_t* data, uint32_t size)
{
    if (ViSerialise* s = Record()) {
        // The pointers are kept, not copied, so both buffers must outlive their use by the flow.
        // Until a header is set, reads fail and a scan shows the slots as empty.
        s->header = header;
        s->data = data;
        s->dataSize = size;
    }
}

// Slot 0 yields the title followed by 1. The name also identifies the save folder in
// ViSerialise_FileExists, so a different title text no longer matches earlier saves.
void ViSerialise_GetSaveName(int32_t slot, char* out, uint32_t size)
{
    if (!out || size == 0) return;
    char title[TEXT_MAX_LENGTH + 1];
    Text_Get("PS2_TITLENAME", 0, title);
    // Save names stay well inside a folder path.
    std::snprintf(out, size, "%.200s %d", title, static_cast<int>(slot + 1));
}

void ViSerialise_GetFileName(int32_t slot, char* out, uint32_t size)
{
    if (out && size) std::snprintf(out, size, "FILE_%.2d", static_cast<int>(slot + 1));
}

uint32_t ViSerialise_ListDrives(uint8_t* out)
{
    uint8_t letters[kViMaxDrives];
    const uint32_t count = DeviceLetters(letters);
    if (out) std::memcpy(out, letters, count);
    ViSerialise* s = Record();
    if (s && s->done) {
        const uint32_t present = std::find(letters, letters + count, s->lastDrive) != letters + count ? 1 : 0;
        // The flag lasts for one listing. When the watched drive goes away, present 0 against 1
        // sets it; the next call compares 0 with 0 and clears it.
        s->driveChanged = present != s->lastDrivePresent ? 1 : 0;
        s->lastDrivePresent = present;
    }
    return count;
}

int32_t ViSerialise_FileExists(uint8_t, const char* name)
{
    if (!name) return 0;
    char found[SAVE_PATH_SIZE];
    const HANDLE search = Save_FindFirst(nullptr, found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int32_t exists = 0;
    // The loop ends through its condition and not through a return, so the search handle is closed
    // on a match as well as at the end.
    do {
        exists = strcasecmp(found, name) == 0 ? 1 : 0;
    } while (!exists && Save_FindNext(search, found));
    Save_FindClose(search);
    return exists;
}

int32_t ViSerialise_CheckDrive(uint8_t)
{
    if (ViSerialise* s = Record()) s->status = kViSerialiseOk;
    return 1;
}

int32_t ViSerialise_ReadHeader(uint8_t drive, const char* name, uint8_t* out)
{
    char folder[SAVE_PATH_SIZE], file[SAVE_PATH_SIZE];
    ViSerialise* s = OpenForRead(drive, name, folder, file);
    if (!s) return 0;
    uint8_t header[kViSaveHeaderSize];
    if (!Save_ReadFile(folder, file, header, sizeof header) || !HeaderSound(header)) {
        s->status = kViSerialiseFailed;
        return 0;
    }
    // Copied only once the header has passed its check, so a slot that fails keeps the zeros
    // StartScan put there.
    if (out) std::memcpy(out, header, sizeof header);
    return 1;
}

int32_t ViSerialise_WriteFile(uint8_t drive, const char* name, int32_t overwrite)
{
    ViSerialise* s = Record();
    if (!s) return 0;
    s->status = kViSerialiseOk;
    if (!DriveListed(drive)) {
        s->status = kViSerialiseCardRemoved;
        return 0;
    }
    if (!overwrite && Save_GetDiskFreeBytes(nullptr) < SpaceNeeded(s)) {
        s->status = kViSerialiseNoSpace;
        return 0;
    }
    const uint64_t total = uint64_t{s->dataSize} + kViSaveHeaderSize;
    char folder[SAVE_PATH_SIZE], file[SAVE_PATH_SIZE];
    // A total beyond 32 bits, a missing header, missing data with a nonzero size and a failed
    // allocation all end as the same failure.
    auto* bytes = total <= UINT32_MAX && s->header && (s->data || !s->dataSize)
                      ? static_cast<uint8_t*>(Mem_AllocAligned(static_cast<size_t>(total), 4))
                      : nullptr;
    if (!bytes) {
        s->status = kViSerialiseFailed;
        return 0;
    }
    // The data check goes in first because the header check is the hash of those very bytes. The
    // application's header buffer is changed even when the write then fails.
    Write32(s->header + 4, String_HashBuffer(s->data, s->dataSize));
    Write32(s->header, String_HashBuffer(s->header + 4, 4));
    std::memcpy(bytes, s->header, kViSaveHeaderSize);
    if (s->dataSize) std::memcpy(bytes + kViSaveHeaderSize, s->data, s->dataSize);
    // Locate can create the save folder, so it runs only after the drive, space and memory checks
    // have passed.
    const bool written = Locate(drive, name, s->slot, folder, file) &&
                         Save_WriteFile(folder, file, bytes, static_cast<uint32_t>(total)) == 1;
    Mem_Free(bytes);
    if (!written) s->status = kViSerialiseFailed;
    return written ? 1 : 0;
}

int32_t ViSerialise_ReadFile(uint8_t drive, const char* name)
{
    char folder[SAVE_PATH_SIZE], file[SAVE_PATH_SIZE];
    ViSerialise* s = OpenForRead(drive, name, folder, file);
    if (!s) return 0;
    const size_t total = size_t{s->dataSize} + kViSaveHeaderSize;
    // Reads into a scratch buffer, so a damaged file cannot leave the application's data half
    // replaced.
    auto* bytes = static_cast<uint8_t*>(Mem_AllocAligned(total, 4));
    const bool sound = bytes && Save_ReadFile(folder, file, bytes, static_cast<uint32_t>(total)) == 1 &&
                       HeaderSound(bytes) &&
                       Read32(bytes + 4) == String_HashBuffer(bytes + kViSaveHeaderSize, s->dataSize);
    if (sound) {
        std::memcpy(s->header, bytes, kViSaveHeaderSize);
        if (s->dataSize) std::memcpy(s->data, bytes + kViSaveHeaderSize, s->dataSize);
    } else {
        s->status = kViSerialiseFailed;
    }
    Mem_Free(bytes);
    return sound ? 1 : 0;
}

void ViSerialise_GotoPage(const char* name, int32_t history, int32_t immediate)
{
    ViSerialise* s = Record();
    ViInterface* iface = ViGlobals_GetMainInterface();
    if (!s || !name || !iface) return;
    const float now = iface->time;
    // Exactly 2.5 s still waits. Callers simply ask again on a later frame.
    if (!immediate && now - s->pageTime <= kViSerialisePause) return;
    ViPage* page = ViFrontEnd_FindPage(iface, String_Hash(name, 0, 1));
    ViPage* old = iface->activePage;
    // Asking for the page already shown leaves pageTime alone, so repeated requests do not extend
    // the pause.
    if (!page || page == old) return;
    s->pageTime = now;
    s->performed = 0;
    // Hashes are compared instead of texts, so the scan starts however the configuration spells
    // the letter case of the name.
    if (page->nameHash == String_Hash(kScanPage, 0, 1)) StartScan(s);
    ViFrontEnd_SetActivePage(iface, page, history, 0);
    // When the target is the old page's parent its links stay as they are; otherwise the page
    // would become its own parent.
    if (old && page != old->parent) {
        ViPage_SetFlag(page, kViPageSubPage, ViPage_TestFlag(old, kViPageSubPage));
        ViPage_SetParent(page, old->parent);
        // The replaced page drops out of the back chain: if B was opened from A with history and C
        // replaces B without it, C leads back to A.
        if (!history) ViPage_SetBack(page, old->back);
    }
}
