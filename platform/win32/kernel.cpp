// Kernel services: last error, named mutexes, version, process end, folders,
// file handles and times, directory search, free disk space; and the runtime
// pieces that must behave as on Windows (rand, calendar time, exit, msize).
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/win32/win32.h"
#include "platform/win32/win32_local.h"

using plat::detail::KernelObject;
using plat::detail::State;
using plat::detail::Win32;

namespace {

// Answers the program's Win32 calls with POSIX ones. Mutexes, open files and directory searches
// share one handle table, Win32().kernel, where each entry carries a kind that the handle
// functions check before using it. Paths go through Resolve first, and creating, deleting or
// moving an entry then asks WriteRefused before it touches the disk. Failures are reported through
// the shared lastError, with errno translated by ErrorFromErrno. Every way of ending the program
// meets in EndProcess, and time, waiting and random numbers draw on the layer state so that a
// headless run can be repeated.
constexpr std::uint32_t kProcessHandle = 0xFFFFFFFEu; // (HANDLE)-2 style pseudo handle
constexpr HINSTANCE kProgramInstance{0x00400000u};

// Several errno values share one code, and any value not listed comes out as
// ERROR_INVALID_PARAMETER, for example the EXDEV of a rename across file systems.
DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// An empty result is the failure signal, for a null path as well as for one ResolvePath turns
// down, so callers test for it before they hand the string to a system call.
std::string Resolve(const char* path)
{
    char out[4096];
    if (!path || crt::ResolvePath(path, out, sizeof out) == 0) return {};
    return out;
}

// 100 ns ticks since 1601-01-01, as file times count.
FILETIME ToFileTime(const struct timespec& t)
{
    // 11644473600 is the number of seconds from 1601 to 1970. A Unix time of 0 becomes
    // 116444736000000000 ticks, or 0x019DB1DED53E8000, which splits into high 0x019DB1DE and low
    // 0xD53E8000.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                                static_cast<std::uint64_t>(t.tv_nsec) / 100u;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// When stat fails, as on a link whose target is gone, the entry keeps its name with zero
// attributes, times and size, so the listing does not lose it.
void FillFindData(const std::string& full, const char* name, WIN32_FIND_DATAA* d)
{
    std::memset(d, 0, sizeof *d);
    struct stat st {};
    if (stat(full.c_str(), &st) == 0) {
        d->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        // Looks at the owner's write bit alone; GetFileAttributesA also asks whether this process
        // may write.
        if (!(st.st_mode & S_IWUSR)) d->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
        d->ftLastWriteTime = ToFileTime(st.st_mtim);
        d->ftLastAccessTime = ToFileTime(st.st_atim);
        // POSIX stat has no creation time, so the time of the last status change takes its place;
        // a chmod moves it.
        d->ftCreationTime = ToFileTime(st.st_ctim);
        if (!S_ISDIR(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // A file of 5 GiB is 0x140000000 bytes, giving low 0x40000000 and high 1. Folders keep
            // the zero size from the memset.
            d->nFileSizeLow = static_cast<DWORD>(size);
            d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
    }
    // A name longer than the field is cut and still ends in a null.
    std::snprintf(d->cFileName, sizeof d->cFileName, "%s", name);
}

// Windows wildcards: '*' any run, '?' one character, no other special
// characters ("[Cache]" is a plain name); letters match without regard to
// case.  "*.*" matches every name, with or without a dot.
bool WildcardMatch(const char* mask, const char* name)
{
    // Only this exact mask is rewritten; "a*.*" still demands a dot in the name.
    if (std::strcmp(mask, "*.*") == 0) mask = "*";
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*mask == '*') {
            // The star first matches nothing, and its place is kept for a retry. Mask "*.sav" on
            // "a.b.sav" matches the first dot, fails on 'b', and returns here until the star has
            // swallowed "a.b". Only the latest star needs keeping, since an earlier one could gain
            // nothing by taking more.
            starMask = ++mask;
            starName = name;
        } else if (*mask == '?' || (*mask && std::tolower(static_cast<unsigned char>(*mask)) ==
                                                 std::tolower(static_cast<unsigned char>(*name)))) {
            ++mask;
            ++name;
        } else if (starMask) {
            // Lets the last star take one more character and tries the rest of the mask again from
            // there.
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    // The name is used up, so whatever is left of the mask must have been stars: "a*" matches "a",
    // but "a?" does not.
    return *mask == '\0';
}

// The first non-empty source wins. The environment is read here too because a state set up through
// ResetState takes its options from the caller, not from OptionsFromEnvironment.
std::string RunDir()
{
    auto& o = State().options;
    if (!o.runDir.empty()) return o.runDir;
    if (const char* env = std::getenv("VOST_RUN_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/vost";
    // The user id keeps the lock files of different users in separate folders.
    return "/tmp/vost-run-" + std::to_string(getuid());
}

// Creates each level in turn: "/run/u" makes "/run", then "/run/u". Results are ignored because a
// level that exists already is the normal case; a real failure shows up when the lock file is
// opened.
void MakeFolders(const std::string& dir)
{
    std::string partial;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty()) mkdir(partial.c_str(), 0700);
        }
        // The slash is added after the mkdir above, so each level is created without a trailing
        // one, and the empty string before a leading slash is skipped.
        if (i < dir.size()) partial += dir[i];
    }
}

// The lock file standing for a mutex name; the name is made file-safe.
std::string MutexLockPath(const char* name)
{
    // Slashes and backslashes also turn into '_', which keeps the name a single path component:
    // "Game\One" gives "mutex-Game_One.lock".
    std::string file;
    for (const char* p = name; *p; ++p)
        file += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.') ? *p : '_';
    const std::string dir = RunDir();
    MakeFolders(dir);
    return dir + "/mutex-" + file + ".lock";
}

} // namespace

// ---------------------------------------------------------------------------
DWORD GetLastError() { return Win32().lastError; }
void SetLastError(DWORD error) { Win32().lastError = error; }

// An existing mutex still yields a handle, and only the last error tells the caller about it. The
// lock belongs to the open descriptor, so the system drops it even when the process crashes; a
// lock file left on disk means nothing by itself. The initial-owner argument has no effect.
HANDLE CreateMutexA(const SECURITY_ATTRIBUTES*, BOOL, const char* name)
{
    auto& s = Win32();
    KernelObject object;
    object.kind = KernelObject::kMutex;
    bool existed = false;
    if (name && *name) {
        // One lock file per name; a lock held by another open of it (another
        // process, or an earlier handle here) means the mutex already exists.
        const std::string path = MutexLockPath(name);
        // O_CLOEXEC stops a program started with exec from inheriting the descriptor and holding
        // the lock on.
        object.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (object.fd < 0) {
            s.lastError = ErrorFromErrno(errno);
            return nullptr;
        }
        // LOCK_NB makes a held lock fail at once instead of waiting for its holder. The handle
        // made after such a failure keeps its descriptor open but holds no lock.
        if (flock(object.fd, LOCK_EX | LOCK_NB) != 0) existed = true;
        object.name = name;
    }
    const std::uint32_t handle = s.kernel.Add(std::move(object));
    // Success is written explicitly, because a stale ERROR_ALREADY_EXISTS would look like a second
    // instance to a caller that checks the last error.
    s.lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return HANDLE{handle};
}

BOOL ReleaseMutex(HANDLE mutex)
{
    // The file lock stands for the mutex's existence, not for who owns it, so a release only
    // validates the handle. The lock goes with CloseHandle.
    auto* object = Win32().kernel.Get(mutex.value);
    return object && object->kind == KernelObject::kMutex;
}

BOOL CloseHandle(HANDLE handle)
{
    auto& s = Win32();
    // The pseudo handle has no entry in the table, so it must be let through before the lookup
    // would reject it.
    if (handle.value == kProcessHandle) return TRUE;
    auto* object = s.kernel.Get(handle.value);
    // Search handles are refused here and belong to FindClose.
    if (!object || object->kind == KernelObject::kSearch) {
        s.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (object->fd >= 0) close(object->fd); // also drops the mutex lock
    // The sweeps at teardown close every descriptor that is not negative, so a closed one is
    // marked -1.
    object->fd = -1;
    s.kernel.Remove(handle.value);
    return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    if (!info) return FALSE;
    // The platform option selects a whole set of numbers that belong together: 5.1 build 2600 for
    // NT, 4.10 build 2222 for anything else. The struct's own size field is not looked at.
    const DWORD id = State().options.platformId;
    info->dwPlatformId = id;
    info->dwMajorVersion = id == VER_PLATFORM_WIN32_NT ? 5 : 4;
    info->dwMinorVersion = id == VER_PLATFORM_WIN32_NT ? 1 : 10;
    info->dwBuildNumber = id == VER_PLATFORM_WIN32_NT ? 2600 : 2222;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

// Only the program itself can be looked up. Any name gives an empty handle, and the last error is
// left as it was.
HINSTANCE GetModuleHandleA(const char* name) { return name ? HINSTANCE{} : kProgramInstance; }
HANDLE GetCurrentProcess() { return HANDLE{kProcessHandle}; }

void ExitProcess(UINT code) { plat::detail::EndProcess(static_cast<int>(code), true); }

BOOL TerminateProcess(HANDLE process, UINT code)
{
    if (process.value != kProcessHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // EndProcess leaves by a throw or by ending the process, so no return value is needed after
    // it.
    plat::detail::EndProcess(static_cast<int>(code), true);
}

// Without a hook this is one back end sleep. With one, the wait is cut into slices and the hook
// runs before each. If it keeps returning 16, Sleep(50) waits 16, 16, 16 and then 2 ms, as long as
// the hook itself takes no time.
void Sleep(DWORD ms)
{
    auto& state = plat::detail::State();
    if (!state.sleepHook) {
        plat::CurrentBackend().Sleep(ms);
        return;
    }
    // The hook may move the clock itself (a headless present steps it).
    const std::uint64_t end = plat::detail::ElapsedMs() + ms;
    // Tested again on each round, since the hook may remove itself while it runs.
    while (state.sleepHook) {
        const DWORD next = state.sleepHook(state.sleepHookUser);
        const std::uint64_t now = plat::detail::ElapsedMs();
        if (now >= end) return;
        // A hook result of 0 is raised to 1 so that the loop makes progress, and a long one is cut
        // at the deadline. The return above guarantees that end - now is at least 1, which
        // std::clamp needs for its bounds to be in order.
        plat::CurrentBackend().Sleep(static_cast<DWORD>(std::clamp<std::uint64_t>(next, 1, end - now)));
    }
    const std::uint64_t now = plat::detail::ElapsedMs();
    // Reached only when the hook was removed before the deadline; the remainder is then slept in
    // one piece.
    if (now < end) plat::CurrentBackend().Sleep(static_cast<DWORD>(end - now));
}

namespace plat::detail {
// The code is recorded before any way out is taken, so a test that catches ProcessExit can still
// find it in exitCodes. The throw comes ahead of both real exits and carries the immediate flag
// along.
void EndProcess(int code, bool immediate)
{
    auto& s = Win32();
    s.exitCodes.push_back(code);
    if (State().options.exitThrows) throw test::ProcessExit{code, immediate};
    // A normal exit tells the back end through the exit handlers; an
    // immediate one skips them.
    if (!immediate) std::exit(code);
    // _Exit runs neither exit handlers nor static destructors, so the back end has to be told
    // directly.
    ProcessEnding();
    // Needed because _Exit does not promise to write out buffered streams.
    std::fflush(nullptr);
    std::_Exit(code);
}

// Closes what the program left open, which also gives up the locks behind its named mutexes.
Win32State::~Win32State()
{
    kernel.ForEach([](std::uint32_t, KernelObject& k) {
        if (k.fd >= 0) close(k.fd);
        k.fd = -1;
    });
}

} // namespace plat::detail

// ---------------------------------------------------------------------------
// Folders and files
namespace plat::detail {

// Expects a path that Resolve has already treated, because the comparison is purely textual. With
// no folder configured, nothing is refused.
bool WriteRefused(const std::string& resolvedPath)
{
    const std::string& folder = State().options.readOnlyFolder;
    if (folder.empty()) return false;
    char base[4096];
    if (crt::ResolvePath(folder.c_str(), base, sizeof base) == 0) return false;
    // Both relative to the working folder or both absolute: compare whole
    // components.
    std::string b = base, p = resolvedPath;
    // Makes "./data" and "data" compare equal. The size test keeps a bare "./" from becoming
    // empty.
    if (b.size() > 2 && b.compare(0, 2, "./") == 0) b.erase(0, 2);
    if (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    // The character after the prefix must be a slash: with folder "data", "data/a.sav" is refused
    // while "database" is not.
    return p == b || (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/');
}

} // namespace plat::detail

BOOL CreateDirectoryA(const char* path, const SECURITY_ATTRIBUTES*)
{
    const std::string target = Resolve(path);
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (plat::detail::WriteRefused(target)) {
        struct stat st {};
        // An existing folder is reported as such even where writing is refused, so a caller that
        // accepts ERROR_ALREADY_EXISTS goes on working with a read-only folder.
        SetLastError(stat(target.c_str(), &st) == 0 ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (mkdir(target.c_str(), 0777) != 0) {
        // From mkdir, ENOENT means that a parent folder is missing, hence the path error instead
        // of the file error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(const char* path)
{
    const std::string target = Resolve(path);
    if (!target.empty() && plat::detail::WriteRefused(target)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The empty test comes first so that unlink is not tried on an unresolved path, and errno is
    // read below only when unlink really ran and failed.
    if (target.empty() || unlink(target.c_str()) != 0) {
        SetLastError(target.empty() ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExA(const char* existing, const char* target, DWORD flags)
{
    const std::string from = Resolve(existing);
    const std::string to = Resolve(target);
    struct stat st {};
    if (from.empty() || to.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // A move changes the source folder as well as the destination, so either one being read-only
    // stops it.
    if (plat::detail::WriteRefused(from) || plat::detail::WriteRefused(to)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // rename replaces an existing target without asking, so a caller that did not request
    // replacement has to be turned away beforehand. Other flag bits are ignored.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && stat(to.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer)
{
    char here[4096];
    if (!getcwd(here, sizeof here)) return 0;
    const std::size_t n = std::strlen(here);
    // The result has two meanings. For "/home/u", 7 characters long, a size of 7 copies nothing
    // and returns 8, the room needed with the null; a size of 8 copies the text and returns 7.
    if (!buffer || n + 1 > size) return static_cast<DWORD>(n + 1);
    std::memcpy(buffer, here, n + 1);
    return static_cast<DWORD>(n);
}

// The caller's buffer must hold MAX_PATH characters. Both branches accept absolute folders only
// and fail when the text with its null would not fit. Failures do not touch the last error.
BOOL SHGetSpecialFolderPathA(HWND, char* path, int folder, BOOL create)
{
    if (!path) return FALSE;
    if (folder == CSIDL_APPDATA) {
        const std::string& dir = plat::detail::State().options.saveHome;
        if (dir.empty() || dir[0] != '/' || dir.size() + 1 > MAX_PATH) return FALSE;
        if (create) {
            // Starting at 1 skips the root slash. "/home/u/save" makes "/home" and "/home/u" here,
            // and the call after the loop makes the last level. Levels that exist already just
            // fail quietly.
            for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
                mkdir(dir.substr(0, at).c_str(), 0700);
            mkdir(dir.c_str(), 0700);
        }
        std::memcpy(path, dir.c_str(), dir.size() + 1);
        return TRUE;
    }
    if (folder != CSIDL_LOCAL_APPDATA) return FALSE;
    std::string dir;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && cache[0] == '/') // relative values are ignored
        dir = cache;
    else if (home && home[0] == '/')
        dir = std::string(home) + "/.cache";
    else
        return FALSE;
    if (dir.size() + 1 > MAX_PATH) return FALSE;
    // Makes only the last level, unlike the branch above; its parent has to exist.
    if (create) mkdir(dir.c_str(), 0700);
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    return TRUE;
}

// Also serves as an existence test. Every failure is reported as file not found, even when the
// real cause is a missing folder or a lack of permission.
DWORD GetFileAttributesA(const char* path)
{
    const std::string target = Resolve(path);
    struct stat st {};
    if (target.empty() || stat(target.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Read-only by its mode, or because this process may not write it (a
    // read-only file system, another owner).
    if (!(st.st_mode & S_IWUSR) || access(target.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD, const SECURITY_ATTRIBUTES*, DWORD creation, DWORD, HANDLE)
{
    auto& s = Win32();
    const std::string target = Resolve(path);
    int flags = O_CLOEXEC;
    // Access without either generic bit, zero included, opens for reading, which is enough for
    // asking times and size.
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // CREATE_NEW relies on O_EXCL to fail on an existing file, which reaches the caller as
    // ERROR_ALREADY_EXISTS. OPEN_EXISTING adds no flag, so a missing file fails with ENOENT.
    switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: s.lastError = ERROR_INVALID_PARAMETER; return INVALID_HANDLE_VALUE;
    }
    const int fd = target.empty() ? -1 : open(target.c_str(), flags, 0666);
    if (fd < 0) {
        s.lastError = target.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // POSIX lets a folder be opened for reading, so the type is checked on the descriptor after
    // the open.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) { // folders are not files here
        close(fd);
        s.lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    KernelObject object;
    object.kind = KernelObject::kFile;
    object.fd = fd;
    const std::uint32_t handle = s.kernel.Add(std::move(object));
    // With no handle given out, nothing owns the descriptor, so it is closed here.
    if (!handle) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    s.lastError = ERROR_SUCCESS;
    return HANDLE{handle};
}

// Each output pointer may be null. The times come from the descriptor, so they stay available
// after the file has been renamed or deleted.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    auto* object = Win32().kernel.Get(file.value);
    struct stat st {};
    if (!object || object->kind != KernelObject::kFile || fstat(object->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (creation) *creation = ToFileTime(st.st_ctim);
    if (lastAccess) *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite) *lastWrite = ToFileTime(st.st_mtim);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    auto* object = Win32().kernel.Get(file.value);
    struct stat st {};
    if (!object || object->kind != KernelObject::kFile || fstat(object->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A caller that passes no sizeHigh sees the size modulo 2^32.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b)
{
    // The halves are joined so that the high one decides first. Widening before the shift matters,
    // as shifting a 32-bit value by 32 is undefined. Neither pointer may be null.
    const std::uint64_t x = (std::uint64_t{a->dwHighDateTime} << 32) | a->dwLowDateTime;
    const std::uint64_t y = (std::uint64_t{b->dwHighDateTime} << 32) | b->dwLowDateTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Directory search: the whole listing is taken at FindFirstFileA, sorted
// without regard to case as an NTFS folder lists, "." and ".." first.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* found)
{
    auto& s = Win32();
    if (!pattern || !found) {
        s.lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::string request = pattern;
    std::replace(request.begin(), request.end(), '\\', '/');
    const std::size_t cut = request.find_last_of('/');
    std::string folder;
    std::string mask = request;
    if (cut != std::string::npos) {
        folder = Resolve(request.substr(0, cut + 1).c_str());
        mask = request.substr(cut + 1);
        if (folder.empty()) folder = "/";
    } else if (mask.size() >= 2 && mask[1] == ':') {
        // A drive without a slash, as in "C:*.sav", loses its prefix and searches the working
        // folder.
        mask = mask.substr(2);
    }
    const std::string listDir = folder.empty() ? std::string(".") : folder;
    DIR* dir = opendir(listDir.c_str());
    if (!dir) {
        s.lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        if (WildcardMatch(mask.c_str(), e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(dir);
    auto rank = [](const std::string& n) { return n == "." ? 0 : (n == ".." ? 1 : 2); };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        const int c = strcasecmp(a.c_str(), b.c_str());
        // Names that differ only in case can exist side by side here, so equal ones fall back to
        // byte order ("Save" before "save") and the listing stays repeatable.
        return c != 0 ? c < 0 : a < b;
    });
    if (names.empty()) {
        s.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    KernelObject object;
    object.kind = KernelObject::kSearch;
    const std::string prefix = listDir + "/";
    // Attributes and sizes are read now as well, so files the program creates or deletes during
    // its search neither shift the position nor change the results.
    for (const std::string& n : names) {
        WIN32_FIND_DATAA d;
        FillFindData(prefix + n, n.c_str(), &d);
        object.found.push_back(d);
    }
    *found = object.found[0];
    // Entry 0 has just been handed out, so FindNextFileA goes on from 1.
    object.next = 1;
    const std::uint32_t handle = s.kernel.Add(std::move(object));
    if (!handle) return INVALID_HANDLE_VALUE;
    s.lastError = ERROR_SUCCESS;
    return HANDLE{handle};
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found)
{
    auto& s = Win32();
    auto* object = s.kernel.Get(search.value);
    if (!object || object->kind != KernelObject::kSearch || !found) {
        s.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (object->next >= object->found.size()) {
        // Tells the normal end of a listing from a bad handle. The search stays in the table until
        // FindClose.
        s.lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    *found = object->found[object->next++];
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    auto& s = Win32();
    auto* object = s.kernel.Get(search.value);
    if (!object || object->kind != KernelObject::kSearch) {
        s.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // The folder itself was closed in FindFirstFileA, so only the stored listing goes.
    s.kernel.Remove(search.value);
    return TRUE;
}

// Reported as 8 sectors of 512 bytes per cluster; the free cluster count is
// the free byte count / 4096, so the 32-bit product the program forms is the
// free space (rounded down to whole clusters) modulo 2^32.
BOOL GetDiskFreeSpaceA(const char* rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters)
{
    auto& s = Win32();
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    if (State().options.freeSpaceOverride) {
        // One number serves as free and total space, and the disk is not asked at all.
        freeBytes = totalBytes = State().options.freeSpaceBytes;
    } else {
        std::string root = rootPath ? Resolve(rootPath) : std::string(".");
        if (root.empty()) root = ".";
        struct statvfs v {};
        if (statvfs(root.c_str(), &v) != 0) {
            s.lastError = ERROR_PATH_NOT_FOUND;
            return FALSE;
        }
        // statvfs counts blocks in units of f_frsize. f_bavail is what ordinary users may fill,
        // without the blocks reserved for root.
        freeBytes = std::uint64_t{v.f_bavail} * v.f_frsize;
        totalBytes = std::uint64_t{v.f_blocks} * v.f_frsize;
    }
    constexpr std::uint64_t kCluster = 4096;
    auto clusters = [](std::uint64_t bytes) {
        // 10000 bytes give 2 clusters, or 8192 bytes. Counts past 32 bits are held at the maximum
        // instead of wrapping to a small number.
        return static_cast<DWORD>(std::min<std::uint64_t>(bytes / kCluster, 0xFFFFFFFFu));
    };
    if (sectorsPerCluster) *sectorsPerCluster = 8;
    if (bytesPerSector) *bytesPerSector = 512;
    if (freeClusters) *freeClusters = clusters(freeBytes);
    if (totalClusters) *totalClusters = clusters(totalBytes);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Runtime stand-ins
namespace crt {

int rand()
{
    auto& s = Win32();
    // With seed 1 the state becomes 2745024, and its upper half gives 41 as the first result.
    // Results lie in 0 to 32767; changing either constant changes every sequence the program
    // draws.
    s.randState = s.randState * 214013u + 2531011u;
    return static_cast<int>((s.randState >> 16) & 0x7FFF);
}

void srand(unsigned seed) { Win32().randState = seed; }

time_t time(time_t* out)
{
    auto& s = State();
    // Headless, or before a back end exists, each call returns the same configured moment, so the
    // calendar stands still and runs can be repeated. Other back ends read the real clock.
    time_t now = s.options.calendarTime;
    if (s.backend && std::strcmp(s.backend->Name(), "headless") != 0) now = static_cast<time_t>(std::time(nullptr));
    if (out) *out = now;
    return now;
}

void ctime(const time_t* when, char buffer[26])
{
    static constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The unqualified call reaches the time above, so a headless run formats its fixed moment.
    const std::time_t t = static_cast<std::time_t>(when ? *when : time(nullptr));
    struct tm local {};
    localtime_r(&t, &local);
    // Years outside 0..9999 would not fit the fixed 26 bytes.
    const int year = std::clamp(local.tm_year + 1900, 0, 9999);
    // Exactly 24 characters, a newline and the null for a four-digit year, as in "Thu Jan  1
    // 00:00:00 1970". The names come from the tables, so the locale has no influence.
    std::snprintf(buffer, 26, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, year);
}

void exit(int code) { plat::detail::EndProcess(code, false); }

// Gives the room the allocator really set aside, which can be more than was asked for. The block
// must come from malloc.
std::size_t msize(void* block) { return block ? malloc_usable_size(block) : 0; }

} // namespace crt
