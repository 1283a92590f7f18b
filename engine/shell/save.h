// Save-game folders: eight devices labelled "A" to "H" stand for memory
// cards, but every save lives in "SaveGame\<hash>-<NAME>", which the
// platform places in the player's own folder (crt::ResolvePath). These
// operations use the platform's runtime and file system directly, never the
// archives.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

constexpr int SAVE_DEVICE_COUNT = 8;
constexpr int SAVE_PATH_SIZE = MAX_PATH; // folder paths and names handed out
constexpr int SAVE_NAME_BUFFER = 128;

// Writes the letters 'A' to 'H' (no terminator); returns 8. Returns 0 (no
// device) when the "SaveGame" folder cannot be made or is not writable.
int32_t Save_GetDeviceLetters(char* buffer);
// The language text "LS_CardNamePC", cut to size - 1 characters; 1.
int32_t Save_GetDeviceName(int32_t device, char* buffer, int32_t size);
// The save folder path "<letter>:\SaveGame\<folder>\" into `out`
// (SAVE_PATH_SIZE characters); creates "SaveGame" and the save's folder when
// missing. 0 when the name is empty, holds a path or wildcard character, is
// too long, or a folder cannot be created for a reason other than that it
// exists.
int32_t Save_GetFolder(char letter, const char* name, char* out);
// The folder name of a save: "%.8x-%s" of the upper-case name hash and the
// name, all in upper case. `out` holds SAVE_PATH_SIZE characters (cut).
char* Save_MakeFileName(const char* name, char* out);
// Kilobytes rounded up, at least 1.
uint32_t Save_BytesToKB(uint32_t bytes);

// Files inside a save folder path as Save_GetFolder gives it (the first three
// characters, the device label, are skipped). A write goes to a new file that
// then replaces the old one, so an interrupted or short write leaves the
// earlier save whole. 1 when all `size` bytes were written / read.
int32_t Save_WriteFile(const char* folder, const char* file, const void* data, uint32_t size);
int32_t Save_ReadFile(const char* folder, const char* file, void* buffer, uint32_t size);
// The file's size, or -1 when it does not open or cannot be positioned.
int32_t Save_GetFileSize(const char* folder, const char* file);

// Lists the saves in "SaveGame": folders whose name is the folder name of the
// text after its ninth character (its save name, which is written to `name`,
// SAVE_PATH_SIZE characters). Other entries are passed over.
// Save_FindFirst returns the search handle, INVALID_HANDLE_VALUE when there
// is no save.
HANDLE Save_FindFirst(const char* unused, char* name);
// 1 with the next save's name, 0 at the end.
int32_t Save_FindNext(HANDLE search, char* name);
void Save_FindClose(HANDLE search);

// Copies the text (cut to 127 characters) into the current-name buffer.
void Save_SetCurrentName(const char* text);
// Free bytes where the saves go (the working folder's drive when that
// cannot be read) as a 32-bit count, the largest count above 4 GB.
uint32_t Save_GetDiskFreeBytes(const char* unused);
