// Windows paths on a Linux file system, and buffered files with the Windows
// runtime's text mode.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/win32.h"
#include "platform/win32/win32_local.h"

namespace {

constexpr const char* kSaveFolder = "SaveGame";

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case; an
// exact match wins over others that differ only in case.  Empty when none.
std::string FindEntry(const std::string& folder, const std::string& name)
{
    const std::string probe = folder.empty() ? name : (folder.back() == '/' ? folder + name : folder + "/" + name);
    if (Exists(probe)) return name;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string match;
    while (const dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            // Several spellings: take the first in byte order, so the choice does
            // not depend on the order the folder lists them.
            if (match.empty() || std::strcmp(e->d_name, match.c_str()) < 0) match = e->d_name;
        }
    }
    closedir(dir);
    return match;
}

void MakeFolders(const std::string& dir)
{
    std::string partial;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if ((i == dir.size() || dir[i] == '/') && !partial.empty()) mkdir(partial.c_str(), 0700);
        if (i < dir.size()) partial += dir[i];
    }
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Saves that an earlier version kept beside the data (the working folder's
// "SaveGame") move into the save home with the player's first save path:
// copied whole under a temporary name and then renamed, so a half copy is
// never taken for the saves; the old folder is left as it was.  Nothing is
// copied once the save home holds a "SaveGame" of its own.
void CopyOldSaves(const std::string& home)
{
    namespace fs = std::filesystem;
    const std::string target = home + "/" + kSaveFolder;
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) return;
    const std::string old = FindEntry("", kSaveFolder);
    if (old.empty() || !IsFolder(old)) return;
    std::error_code same;
    if (fs::equivalent(old, home, same)) return;
    const std::string partial = target + ".part-" + std::to_string(getpid());
    std::error_code ec;
    fs::remove_all(partial, ec);
    fs::copy(old, partial, fs::copy_options::recursive, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        std::fprintf(stderr, "platform: the saves in %s could not be copied into %s: %s\n", old.c_str(), home.c_str(),
                     ec.message().c_str());
    }
}

// The save home, made (with its parents and its save folder) and given the
// old saves the first time a save path is resolved after the layer starts;
// empty when saves stay in the working folder.
struct SaveHomeState {
    bool prepared = false;
};

const std::string& SaveHome()
{
    const std::string& home = plat::detail::State().options.saveHome;
    if (home.empty()) return home;
    SaveHomeState& state = plat::detail::FamilyState<SaveHomeState>();
    if (!state.prepared) {
        state.prepared = true;
        MakeFolders(home);
        if (IsFolder(home)) CopyOldSaves(home);
        MakeFolders(home + "/" + kSaveFolder);
    }
    return home;
}

} // namespace

namespace crt {

std::size_t ResolvePath(const char* windowsPath, char* out, std::size_t outSize)
{
    if (!out || outSize == 0) return 0;
    out[0] = '\0';
    if (!windowsPath) return 0;
    std::string path = windowsPath;
    for (char& c : path)
        if (c == '\\') c = '/';

    // Drive ("C:") or disc (":") prefix: the rest is relative to the working
    // folder, which stands for the drive's root.
    bool absolute = false;
    std::size_t start = 0;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        start = 2;
    } else if (!path.empty() && path[0] == ':') {
        start = 1;
    } else if (!path.empty() && path[0] == '/') {
        absolute = true;
    }
    if (start > 0)
        while (start < path.size() && path[start] == '/') ++start;
    const bool trailingSlash = path.size() > start && path.back() == '/';

    std::vector<std::string> parts;
    std::size_t i = start;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        i = j + 1;
    }

    // The player's saves: a relative path into "SaveGame" lands in the save
    // home (the data folder may be read-only or shared).
    std::string result = absolute ? "/" : "";
    if (!absolute && !parts.empty() && strcasecmp(parts[0].c_str(), kSaveFolder) == 0) {
        const std::string& home = SaveHome();
        if (!home.empty()) {
            result = home;
            parts[0] = kSaveFolder;
        }
    }
    bool missing = false; // once a component is missing, later ones cannot match
    for (const std::string& part : parts) {
        std::string name = part;
        if (part != ".." && !missing) {
            const std::string found = FindEntry(result, part);
            if (found.empty())
                missing = true;
            else
                name = found;
        }
        if (!result.empty() && result.back() != '/') result += '/';
        result += name;
    }
    if (result.empty()) result = ".";
    if (trailingSlash && result.back() != '/') result += '/';
    if (result.size() + 1 > outSize) return 0;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return result.size();
}

// ---------------------------------------------------------------------------
struct FILE {
    std::FILE* file;
    bool text;
};

FILE* fopen(const char* path, const char* mode)
{
    if (!path || !mode || !*mode) return nullptr;
    char resolved[4096];
    if (ResolvePath(path, resolved, sizeof resolved) == 0) return nullptr;
    // Keep the access letter and '+'; the runtime's 't' / 'b' only choose the
    // translation done here.
    std::string cmode;
    cmode += mode[0];
    bool binary = false;
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+') cmode += '+';
        if (*p == 'b') binary = true;
    }
    if (cmode[0] != 'r' && cmode[0] != 'w' && cmode[0] != 'a') return nullptr;
    if ((cmode[0] != 'r' || cmode.find('+') != std::string::npos) && plat::detail::WriteRefused(resolved)) {
        errno = EROFS;
        return nullptr;
    }
    struct stat st {};
    if (stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    std::FILE* f = std::fopen(resolved, cmode.c_str());
    if (!f) return nullptr;
    return new FILE{f, !binary};
}

int fclose(FILE* file)
{
    if (!file) return EOF;
    const int r = std::fclose(file->file);
    delete file;
    return r;
}

// One character as a text-mode read sees it: "\r\n" reads as '\n'.
static int TextGetc(std::FILE* f)
{
    const int c = std::getc(f);
    if (c != '\r') return c;
    const int next = std::getc(f);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, f);
    return '\r';
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* file)
{
    if (!file || !buffer || size == 0 || count == 0) return 0;
    if (!file->text) return std::fread(buffer, size, count, file->file);
    auto* out = static_cast<unsigned char*>(buffer);
    const std::size_t total = size * count;
    std::size_t n = 0;
    while (n < total) {
        const int c = TextGetc(file->file);
        if (c == EOF) break;
        out[n++] = static_cast<unsigned char>(c);
    }
    return n / size;
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, FILE* file)
{
    if (!file || !buffer) return 0;
    return std::fwrite(buffer, size, count, file->file);
}

char* fgets(char* buffer, int size, FILE* file)
{
    if (!file || !buffer || size <= 0) return nullptr;
    if (!file->text) return std::fgets(buffer, size, file->file);
    int n = 0;
    while (n < size - 1) {
        const int c = TextGetc(file->file);
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n == 0 ? nullptr : buffer;
}

int fgetc(FILE* file)
{
    if (!file) return EOF;
    return file->text ? TextGetc(file->file) : std::getc(file->file);
}

int fputs(const char* text, FILE* file)
{
    if (!file || !text) return EOF;
    return std::fputs(text, file->file);
}

int fprintf(FILE* file, const char* format, ...)
{
    if (!file || !format) return -1;
    va_list args;
    va_start(args, format);
    const int r = std::vfprintf(file->file, format, args);
    va_end(args);
    return r;
}

int feof(FILE* file) { return file ? std::feof(file->file) : 1; }
int ferror(FILE* file) { return file ? std::ferror(file->file) : 1; }
int fseek(FILE* file, long offset, int origin) { return file ? std::fseek(file->file, offset, origin) : -1; }
long ftell(FILE* file) { return file ? std::ftell(file->file) : -1L; }
int fflush(FILE* file) { return file ? std::fflush(file->file) : std::fflush(nullptr); }

int remove(const char* path)
{
    char resolved[4096];
    if (!path || ResolvePath(path, resolved, sizeof resolved) == 0) return -1;
    if (plat::detail::WriteRefused(resolved)) return -1;
    return std::remove(resolved);
}

} // namespace crt
