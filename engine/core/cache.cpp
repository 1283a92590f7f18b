#include "engine/core/cache.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "platform/win32/win32.h"
#include "render/core/filesys.h"

namespace {

constexpr const char* kPlatformFolders[] = {"pc", "ps2", "xbox", "ngc"};

// Process lifetime: set by Cache_CreateFolders.
int g_bits = CACHE_HASH_BITS;
// The player's cache folder standing in for "Data\[Cache]" (empty: none);
// set by Cache_CreateFolders.
char g_player[CACHE_PATH_SIZE];

// Creates `root` and its 2^bits hashed folders with their platform folders.
void MakeFolders(const char* root)
{
    CreateDirectoryA(root, nullptr);
    const uint32_t digits = static_cast<uint32_t>(g_bits + 3) / 4; // 1 to 4
    for (uint32_t i = 0; i < (1u << g_bits); ++i) {
        char folder[CACHE_PATH_SIZE + 8];
        const char* hex = "0123456789abcdef";
        int at = std::snprintf(folder, CACHE_PATH_SIZE, "%s\\", root);
        for (uint32_t d = digits; d-- > 0;) folder[at++] = hex[(i >> (4 * d)) & 15];
        folder[at] = '\0';
        CreateDirectoryA(folder, nullptr);
        for (const char* sub : kPlatformFolders) {
            char path[CACHE_PATH_SIZE + 16];
            std::snprintf(path, sizeof path, "%s\\%s", folder, sub);
            CreateDirectoryA(path, nullptr);
        }
    }
}

// The player's cache folder for this data folder, made with its folders;
// false (nothing kept) when it cannot be.
bool UsePlayerFolder()
{
    char user[MAX_PATH], here[1024];
    if (!SHGetSpecialFolderPathA(HWND{}, user, CSIDL_LOCAL_APPDATA, TRUE)) return false;
    const DWORD n = GetCurrentDirectoryA(sizeof here, here);
    if (n == 0 || n >= sizeof here) return false;
    char folder[CACHE_PATH_SIZE];
    // Room for the longest name a cache path adds ("\ffff\ffffffff.ext").
    const int length = std::snprintf(folder, sizeof folder, "%s/vost/%.8x", user, String_Hash(here, 0, 0));
    if (length < 0 || length + 48 >= CACHE_PATH_SIZE) return false;
    char vost[CACHE_PATH_SIZE];
    if (std::snprintf(vost, sizeof vost, "%s/vost", user) >= static_cast<int>(sizeof vost)) return false;
    CreateDirectoryA(vost, nullptr);
    MakeFolders(folder);
    if (GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES) return false;
    std::snprintf(g_player, sizeof g_player, "%s", folder);
    return true;
}

// Where a path's cache-relative part starts, after "Data\[Cache]\" in any
// case and with either separator; null when it names no cache file.
const char* CacheRelative(const char* path)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    while (path[0] == '.' && separator(path[1])) path += 2;
    if (strncasecmp(path, "data", 4) != 0 || !separator(path[4])) return nullptr;
    path += 5;
    while (separator(*path)) ++path;
    if (strncasecmp(path, "[cache]", 7) != 0 || !separator(path[7])) return nullptr;
    path += 8;
    while (separator(*path)) ++path;
    return *path ? path : nullptr;
}

// Opens a resolved data name directly through the operating system and
// reads its last-write time.
bool LastWrite(const char* name, FILETIME* time)
{
    char path[CACHE_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", File_ResolvePath(name, 0));
    char redirected[CACHE_PATH_SIZE];
    const HANDLE h = CreateFileA(Cache_Redirect(path, 0, redirected, sizeof redirected) ? redirected : path,
                                 GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, HANDLE{});
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileTime(h, nullptr, nullptr, time);
    CloseHandle(h);
    return ok != 0;
}

// The working folder holds game data: the marker beside the data, or one of
// the game's archives (mounted later, with a cache of their own).  The same
// test the launcher makes before it moves into a folder.
bool HoldsGameData()
{
    for (const char* marker : {"Data\\[Cache]\\cache.dir", "ZovaRE.wad", "RuvaVU.wad"}) {
        const DWORD attributes = GetFileAttributesA(marker);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    return false;
}

} // namespace

int32_t Cache_CreateFolders(int32_t bits)
{
    g_bits = bits < 1 ? 1 : bits > 16 ? 16 : bits;
    g_player[0] = '\0';
    // A folder without game data is left exactly as it was: the start-up
    // check that follows refuses it, and a marker written here would make
    // any folder with a "Data" in it pass for game data from then on.
    if (!HoldsGameData()) return 0;
    MakeFolders("Data\\[Cache]");
    void* marker = File_Open("[Cache]\\cache.dir", "w");
    if (marker) {
        File_Close(marker);
        return 1;
    }
    // No data folder: nothing to convert (the start-up check says so).
    if (GetFileAttributesA("Data") == INVALID_FILE_ATTRIBUTES) return 0;
    if (UsePlayerFolder())
        std::fprintf(stderr, "%s: the cache beside the data (Data\\[Cache]) cannot be written; converted files go to %s\n",
                     __func__, g_player);
    else
        std::fprintf(stderr,
                     "%s: neither the cache beside the data (Data\\[Cache]) nor the player's cache folder can be "
                     "written; converted files are made afresh each time\n",
                     __func__);
    return 0;
}

const char* Cache_GetPlayerFolder() { return g_player; }

bool Cache_Redirect(const char* path, int writing, char* out, size_t size)
{
    if (!g_player[0] || !path) return false;
    const char* relative = CacheRelative(path);
    if (!relative) return false;
    const int n = std::snprintf(out, size, "%s/%s", g_player, relative);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    return writing || GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES;
}

char* Cache_FormatPath(char* out, uint32_t hash, int32_t dataPrefix, const char* extension)
{
    const uint32_t folder = hash >> (32 - g_bits);
    const char* prefix = dataPrefix ? "Data\\" : "";
    const int n = extension
                      ? std::snprintf(out, CACHE_PATH_SIZE, "%s[Cache]\\%.2x\\%.8x.%s", prefix, folder, hash, extension)
                      : std::snprintf(out, CACHE_PATH_SIZE, "%s[Cache]\\%.2x\\%.8x", prefix, folder, hash);
    // A cut name would point at another cache file: an extension too long for
    // the path names no file at all.
    if (n < 0 || n >= CACHE_PATH_SIZE) out[0] = '\0';
    return out;
}

char* Cache_GetPath(char* out, const char* name, int32_t dataPrefix, const char* extension, ...)
{
    char ext[CACHE_PATH_SIZE];
    if (extension) {
        va_list args;
        va_start(args, extension);
        std::vsnprintf(ext, sizeof ext, extension, args);
        va_end(args);
    }
    return Cache_FormatPath(out, String_Hash(name, 0, 1), dataPrefix, extension ? ext : nullptr);
}

int32_t Cache_NeedsRebuild(const char* source, const char* cache)
{
    if (Wad_IsMounted()) return 0;
    FILETIME cacheTime, sourceTime;
    if (!LastWrite(cache, &cacheTime)) return 1;
    if (LastWrite(source, &sourceTime) && CompareFileTime(&cacheTime, &sourceTime) < 0) return 1;
    return 0;
}

int32_t Cache_WriteFile(const char* path, const void* bytes, uint32_t size)
{
    char target[CACHE_PATH_SIZE], temporary[CACHE_PATH_SIZE + 4];
    std::snprintf(target, sizeof target, "%s", File_ResolvePath(path, 0));
    char redirected[CACHE_PATH_SIZE];
    if (Cache_Redirect(target, 1, redirected, sizeof redirected))
        std::snprintf(target, sizeof target, "%s", redirected);
    std::snprintf(temporary, sizeof temporary, "%s.tmp", target);
    const GrFileFunctions* io = GrFileSystemGetInterface();
    void* file = io->open(temporary, "wb");
    if (!file) return 0;
    const bool written = size == 0 || io->write(bytes, 1, size, file) == size;
    const bool closed = io->close(file) == 0;
    if (written && closed && MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) return 1;
    DeleteFileA(temporary);
    return 0;
}
