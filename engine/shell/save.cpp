#include "engine/shell/save.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "engine/core/string.h"
#include "engine/shell/text.h"

namespace {

constexpr const char* kSaveRoot = "SaveGame";
constexpr size_t kDevicePrefix = 3; // "A:\"
constexpr size_t kHashPrefix = 9;   // "%.8x-"

// Process lifetime: written by Save_SetCurrentName, read by nothing.
char g_currentName[SAVE_NAME_BUFFER];

// A save or file name must stay one component inside the save folder.
bool IsPlainName(const char* name)
{
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c)
        if (std::strchr("\\/:*?\"<>|", *c)) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// "<folder path without its device label><file>", or false when it does not
// fit or the parts are not plain.
// fsync of a file or folder by its resolved path.
bool SyncPath(const char* path)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool FilePath(const char* folder, const char* file, char* out, size_t size)
{
    if (!folder || std::strlen(folder) < kDevicePrefix || !IsPlainName(file)) return false;
    const int n = std::snprintf(out, size, "%s%s", folder + kDevicePrefix, file);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool CreateFolder(const char* path)
{
    return CreateDirectoryA(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// The save name of a "SaveGame" entry, or null when the entry is no save.
const char* SaveNameOf(const WIN32_FIND_DATAA& found)
{
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    if (std::strlen(found.cFileName) <= kHashPrefix) return nullptr;
    const char* name = found.cFileName + kHashPrefix;
    char expected[SAVE_PATH_SIZE];
    Save_MakeFileName(name, expected);
    return strcasecmp(expected, found.cFileName) == 0 ? name : nullptr;
}

void CopyName(char* out, const char* name) { std::snprintf(out, SAVE_PATH_SIZE, "%s", name); }

bool WritableFolder(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_READONLY);
}

// The save folder open to writing, or while it is missing the folder it
// would be made in (looking makes nothing; the first save makes it). The
// devices stand for it: without it no card is there, and the save screens
// say so instead of failing each save (nothing is then written anywhere
// else).
bool SaveRootUsable()
{
    if (GetFileAttributesA(kSaveRoot) != INVALID_FILE_ATTRIBUTES) return WritableFolder(kSaveRoot);
    char resolved[SAVE_PATH_SIZE * 4];
    if (crt::ResolvePath(kSaveRoot, resolved, sizeof resolved) == 0) return false;
    char* slash = std::strrchr(resolved, '/');
    if (slash == nullptr) return WritableFolder(".");
    slash[slash == resolved ? 1 : 0] = '\0';
    return WritableFolder(resolved);
}

} // namespace

int32_t Save_GetDeviceLetters(char* buffer)
{
    if (!SaveRootUsable()) return 0;
    for (int i = 0; i < SAVE_DEVICE_COUNT; ++i) buffer[i] = static_cast<char>('A' + i);
    return SAVE_DEVICE_COUNT;
}

int32_t Save_GetDeviceName(int32_t device, char* buffer, int32_t size)
{
    (void)device;
    if (!buffer || size <= 0) return 0;
    char text[TEXT_MAX_LENGTH + 1];
    Text_Get("LS_CardNamePC", 0, text);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return 1;
}

char* Save_MakeFileName(const char* name, char* out)
{
    std::snprintf(out, SAVE_PATH_SIZE, "%.8x-%s", String_Hash(name, 0, 1), name ? name : "");
    for (char* c = out; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return out;
}

int32_t Save_GetFolder(char letter, const char* name, char* out)
{
    if (!out || !IsPlainName(name)) return 0;
    char folderName[SAVE_PATH_SIZE];
    Save_MakeFileName(name, folderName);
    // Room for the device label, the trailing backslash and a file name.
    char folder[SAVE_PATH_SIZE - 24];
    const int n = std::snprintf(folder, sizeof folder, "%s\\%s", kSaveRoot, folderName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof folder) return 0;
    if (!CreateFolder(kSaveRoot) || !CreateFolder(folder)) return 0;
    std::snprintf(out, SAVE_PATH_SIZE, "%c:\\%s\\", letter, folder);
    return 1;
}

uint32_t Save_BytesToKB(uint32_t bytes)
{
    const uint64_t kb = (uint64_t{bytes} + 1023) / 1024;
    return kb > 0 ? static_cast<uint32_t>(kb) : 1;
}

// The data goes to "<file>.new" first; only a complete, flushed and closed
// copy is moved over the old file, so the old save survives any failure.
int32_t Save_WriteFile(const char* folder, const char* file, const void* data, uint32_t size)
{
    char path[SAVE_PATH_SIZE];
    char temp[SAVE_PATH_SIZE + 8];
    if (!FilePath(folder, file, path, sizeof path) || (!data && size)) return 0;
    std::snprintf(temp, sizeof temp, "%s.new", path);
    crt::FILE* f = crt::fopen(temp, "wb");
    if (!f) return 0;
    bool ok = crt::fwrite(data, 1, size, f) == size;
    ok = crt::fflush(f) == 0 && ok;
    ok = crt::fclose(f) == 0 && ok;
    char from[SAVE_PATH_SIZE * 2];
    char to[SAVE_PATH_SIZE * 2];
    ok = ok && crt::ResolvePath(temp, from, sizeof from) > 0 && crt::ResolvePath(path, to, sizeof to) > 0;
    // The new file reaches the disk before it replaces the old one, and the
    // folder's entry for it right after, so a crash leaves one whole save.
    ok = ok && SyncPath(from) && std::rename(from, to) == 0;
    if (ok) {
        char* slash = std::strrchr(to, '/');
        if (slash != nullptr) {
            *slash = '\0';
            SyncPath(to);
        }
    }
    if (!ok) crt::remove(temp);
    return ok ? 1 : 0;
}

int32_t Save_ReadFile(const char* folder, const char* file, void* buffer, uint32_t size)
{
    char path[SAVE_PATH_SIZE];
    if (!FilePath(folder, file, path, sizeof path) || (!buffer && size)) return 0;
    crt::FILE* f = crt::fopen(path, "rb");
    if (!f) return 0;
    const bool ok = crt::fread(buffer, 1, size, f) == size;
    crt::fclose(f);
    return ok ? 1 : 0;
}

int32_t Save_GetFileSize(const char* folder, const char* file)
{
    char path[SAVE_PATH_SIZE];
    if (!FilePath(folder, file, path, sizeof path)) return -1;
    crt::FILE* f = crt::fopen(path, "rb");
    if (!f) return -1;
    long size = -1;
    if (crt::fseek(f, 0, SEEK_END) == 0) size = crt::ftell(f);
    crt::fclose(f);
    return size >= 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
}

HANDLE Save_FindFirst(const char* unused, char* name)
{
    (void)unused;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("SaveGame\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    do {
        if (const char* save = SaveNameOf(found)) {
            if (name) CopyName(name, save);
            return search;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return INVALID_HANDLE_VALUE;
}

int32_t Save_FindNext(HANDLE search, char* name)
{
    if (search == INVALID_HANDLE_VALUE) return 0;
    WIN32_FIND_DATAA found;
    while (FindNextFileA(search, &found)) {
        if (const char* save = SaveNameOf(found)) {
            if (name) CopyName(name, save);
            return 1;
        }
    }
    return 0;
}

void Save_FindClose(HANDLE search)
{
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

void Save_SetCurrentName(const char* text)
{
    std::snprintf(g_currentName, sizeof g_currentName, "%s", text ? text : "");
}

uint32_t Save_GetDiskFreeBytes(const char* unused)
{
    (void)unused;
    DWORD sectors = 0, bytes = 0, freeClusters = 0, total = 0;
    // The room where saves go, which need not be the data's drive (the data
    // may sit on a full read-only image).
    if (!GetDiskFreeSpaceA(kSaveRoot, &sectors, &bytes, &freeClusters, &total) &&
        !GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &freeClusters, &total))
        return 0;
    // The count is a 32-bit word; more free space than it holds saturates
    // rather than wrapping to a small number that would look like a full disk.
    const uint64_t product = uint64_t{sectors} * bytes * freeClusters;
    return product > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(product);
}
