// File layer: data names resolved under the data folder, the wrapped file
// functions, load-progress reporting and whole-file loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/core/filesys.h"

// Every call below goes through the live table of the rendering library
// (GrFileSystemGetInterface): its own functions at start, hooked by File_Init,
// and the archive functions once an archive is mounted.

// Saves the live functions and installs File_HookedRead, File_HookedGets,
// File_HookedOpen and File_HookedExists.
void File_Init();
// Puts the saved read and gets back and frees the progress records.
void File_Shutdown();
// The eleven functions as they stood when File_Init ran.
const GrFileFunctions* File_GetOriginalFunctions();

// The longest path File_ResolvePath hands on (its terminator excluded): a
// data name whose path would be longer cannot be opened.
constexpr size_t FILE_RESOLVED_PATH_MAX = 259;

// "DATA\<name>" with runs of backslashes halved (a run of n becomes
// ceil(n / 2)), cut to FILE_RESOLVED_PATH_MAX characters. Returns one static
// buffer that the next call overwrites. `flag` is not read.
char* File_ResolvePath(const char* name, int flag);

void* File_Open(const char* name, const char* mode);
int File_Close(void* file);
size_t File_Read(void* buffer, size_t size, size_t count, void* file);
int File_Seek(void* file, long offset, int origin);
// Position, or -1 when no table is live.
long File_Tell(void* file);
char* File_Gets(char* buffer, int size, void* file);
// File_Gets with one trailing line feed removed.
char* File_GetLine(char* buffer, int size, void* file);
int File_Printf(void* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 1 when the name opens in mode "r" or "rb".
int File_Exists(const char* name);
// Size in bytes, 0 when the name does not open.
uint32_t File_GetSize(const char* name, int binary);
// The whole file in a new block (Mem_Free it; alignment 4, no terminator),
// its size stored through `size` when given; null when it does not open or
// cannot be read whole.
void* File_LoadAll(const char* name, uint32_t* size);
// 1 when the name can be loaded whole through the file layer.
int File_CanLoad(const char* name);
// The text after the last '.', or null.
const char* File_GetExtension(const char* path);
// Whether a line about the file `name` (slashes either way and letter case
// aside) is yet to be printed since File_Init: 1 the first time a name is
// asked about, 0 after, so that a file read many times over is told of once.
int File_TellOnce(const char* name);

// Load progress: the callback gets the milliseconds and the bytes read since
// its last report and the data word given to File_BeginProgress.
using FileProgressFn = void (*)(uint32_t elapsedMs, float bytes, void* data);
int File_AddProgressCallback(uint32_t key);
int File_FindProgressCallback(uint32_t key, int* index);
void File_BeginProgress(uint32_t key, FileProgressFn callback, void* data);
void File_EndProgress();
// Counts bytes towards load progress; reports on every 11th call when more
// than 100 ms passed since the last report.
void File_ReportProgress(uint32_t bytes);

size_t File_HookedRead(void* buffer, size_t size, size_t count, void* file);
char* File_HookedGets(char* buffer, int max, void* file);
// The open and exists slots: a file of "Data\[Cache]" goes to the player's
// cache folder when that stands in for it (Cache_Redirect), then to the
// saved function.
void* File_HookedOpen(const char* name, const char* mode);
int File_HookedExists(const char* name);
