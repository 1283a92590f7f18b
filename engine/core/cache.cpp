#include "engine/core/cache.h"

#include <cstdarg>
#include <cstdio>

#include "engine/core/file.h"
#include "engine/core/string.h"
#include "engine/core/wad.h"
#include "platform/win32/win32.h"
#include "render/core/filesys.h"

namespace {

constexpr const char* kPlatformFolders[] = {"pc", "ps2", "xbox", "ngc"};

// Process lifetime: set by Cache_CreateFolders.
int g_bits = CACHE_HASH_BITS;

// Opens a resolved data name directly through the operating system and
// reads its last-write time.
bool LastWrite(const char* name, FILETIME* time)
{
    const HANDLE h =
        CreateFileA(File_ResolvePath(name, 0), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, HANDLE{});
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileTime(h, nullptr, nullptr, time);
    CloseHandle(h);
    return ok != 0;
}

} // namespace

int32_t Cache_CreateFolders(int32_t bits)
{
    g_bits = bits < 1 ? 1 : bits > 16 ? 16 : bits;
    CreateDirectoryA("Data\\[Cache]", nullptr);
    const uint32_t digits = static_cast<uint32_t>(g_bits + 3) / 4; // 1 to 4
    for (uint32_t i = 0; i < (1u << g_bits); ++i) {
        char folder[32];
        const char* hex = "0123456789abcdef";
        int at = std::snprintf(folder, sizeof folder, "Data\\[Cache]\\");
        for (uint32_t d = digits; d-- > 0;) folder[at++] = hex[(i >> (4 * d)) & 15];
        folder[at] = '\0';
        CreateDirectoryA(folder, nullptr);
        for (const char* sub : kPlatformFolders) {
            char path[48];
            std::snprintf(path, sizeof path, "%s\\%s", folder, sub);
            CreateDirectoryA(path, nullptr);
        }
    }
    void* marker = File_Open("[Cache]\\cache.dir", "w");
    if (!marker) return 0;
    File_Close(marker);
    return 1;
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
