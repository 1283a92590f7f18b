// Data archives (".wad"): mounted archives serve every data name once the
// first one is mounted; there is no fall-back to loose files after that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/file.h"

// On-disk layout, all words little-endian.
constexpr uint32_t WAD_MAGIC = 0x48444157u; // the bytes "WADH"
constexpr uint32_t WAD_HEADER_SIZE = 16;
constexpr uint32_t WAD_ENTRY_SIZE = 28;
constexpr uint32_t WAD_NONE = 0xFFFFFFFFu; // no child / no sibling
constexpr uint32_t WAD_FLAG_BINARY = 1;    // stored as a binary file
constexpr uint32_t WAD_FLAG_DIRECTORY = 2;
constexpr int WAD_MAX_ARCHIVES = 10;
constexpr int WAD_MAX_PATH_PARTS = 20; // the deepest path a lookup walks

struct WadHeader {
    uint32_t magic;
    uint32_t dataBase; // file offset that entry offsets are relative to
    uint32_t count;    // directory records; record 0 is the root directory
    uint32_t nameSize; // bytes in the name block after the directory
};

// One directory record. Lookups use `hash` only. `firstWord` is never read:
// our packer stores the offset of the entry's name in the name block there,
// other packers may store anything.
struct WadEntry {
    uint32_t firstWord;
    uint32_t hash;   // String_Hash(name, no white-space skip, upper case)
    uint32_t offset; // from the header's data base
    uint32_t size;
    uint32_t flags;       // WAD_FLAG_BINARY, WAD_FLAG_DIRECTORY
    uint32_t firstChild;  // record index or WAD_NONE
    uint32_t nextSibling; // record index or WAD_NONE
};
static_assert(sizeof(WadHeader) == WAD_HEADER_SIZE);
static_assert(sizeof(WadEntry) == WAD_ENTRY_SIZE);

// One mounted archive.
struct WadArchive {
    void* file;        // archive handle of the saved file functions; null = slot unused
    WadEntry* entries; // directory records
    uint32_t* parents; // reserved child-to-parent table, never filled
    uint32_t count;
    uint32_t dataBase;
    uint32_t filePos; // where the archive file's read position stands
    uint32_t fileSize;
    char* names;
    uint32_t nameSize;
};

// An open archive entry, as handed out by the installed open function.
struct WadFile {
    uint32_t slot;
    WadEntry* entry;
    uint32_t pos;   // read position inside the entry, may lie past its end
    uint32_t loose; // reserved for loose files, always 0
};

// Creates the handle pool and saves the live file functions (after the file
// layer's hooks are in, so archive reads report load progress).
void Wad_Init();
// Releases what Wad_Init and the mounts hold; for tests and shutdown.
void Wad_Shutdown();

// Mounts an archive named relative to the working folder. 1 mounted, 0 not:
// missing file, wrong magic, a directory that does not fit the file or is not
// a tree, or all WAD_MAX_ARCHIVES slots in use. A failed mount changes nothing.
int Wad_Mount(const char* name, int keepOpen);
int Wad_IsMounted();
// Why the last Wad_Mount refused an archive file it found ("it does not start
// with \"WADH\"", ...), also printed on stderr with the archive's name; null
// when that mount succeeded or found no file.
const char* Wad_GetRefusal();
void Wad_InstallFileFunctions();

// Reads and checks the header, directory and name block of `file` into
// `slot`. Returns the data base offset, 0 when refused (the slot is left empty).
uint32_t Wad_ReadDirectory(int slot, void* file, int keepOpen);
// Walks a resolved path ("DATA\Configs\X.cfb") from the root; null when absent.
WadEntry* Wad_SplitPath(int slot, const char* path, int binary);
WadEntry* Wad_FindChild(int slot, const WadEntry* dir, uint32_t hash, int binary);
// The lookup of Wad_SplitPath over a directory of `count` records (record 0
// the root) that need not be mounted: `path` is split at every backslash
// into at most WAD_MAX_PATH_PARTS names, each found among the children of
// the one before by its hash (folded to upper case).  The packer runs it to
// make sure every file it stores is found again.  Null when absent.
const WadEntry* Wad_FindPath(const WadEntry* entries, uint32_t count, const char* path, int binary);
// A new handle on the last-mounted archive holding `path`, or null. Modes
// without 'r' are refused; 'b' asks for entries stored as binary.
WadFile* Wad_OpenEntry(const char* path, const char* mode);

void* Wad_OpenArchiveFile(const char* name);
void Wad_CloseArchiveFile(void* file);
void Wad_SeekArchive(int slot, uint32_t offset, int origin);

// The installed file functions.
int Wad_FileExists(const char* name);
void* Wad_FileOpen(const char* name, const char* mode);
int Wad_FileClose(void* file);
size_t Wad_FileRead(void* buffer, size_t size, size_t count, void* file);
char* Wad_FileGets(char* buffer, int max, void* file);
int Wad_FilePuts(const char* text, void* file);
int Wad_FileEof(void* file);
int Wad_FileSeek(void* file, long offset, int origin);
int Wad_FileFlush(void* file);
long Wad_FileTell(void* file);
