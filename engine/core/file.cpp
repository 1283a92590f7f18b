/*
 * Turns data names into paths under DATA and runs each open, read, seek and write through the
 * rendering library's live function table. File_Init saves that table and puts four hooks in it,
 * so a call goes from File_Open or File_Read to the live slot, through the hook, and on to the
 * saved function. The open and exists hooks may swap in a cache path; the read hook feeds the
 * progress report. The module record g holds the saved table, the progress state and the names
 * already told, so File_Init has to run before a hook is called.
 */
#include "engine/core/file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "platform/win32/win32.h"

namespace {

constexpr size_t kPathSize = FILE_RESOLVED_PATH_MAX + 1;
// File_Printf cuts its text to 2079 characters, one less than this, for the terminator.
constexpr size_t kPrintfSize = 2080;
constexpr uint32_t kReportEveryCalls = 11;
constexpr uint32_t kReportEveryMs = 100;

// One record per progress key; the counters are cleared when it is selected.
struct ProgressRecord {
    uint32_t key;
    uint32_t counters[6];
};

// Module data: lives from File_Init to File_Shutdown.
struct FileModule {
    GrFileFunctions saved;
    bool hooked;
    std::vector<ProgressRecord> records;
    // An index and not a pointer, since adding a record can move the vector's storage; -1 means
    // none is selected.
    int current = -1;
    FileProgressFn callback;
    void* data;
    // Bytes gathered since the last report, also while no callback is set.
    uint32_t bytes;
    uint32_t calls;
    uint32_t lastReport;
    std::vector<uint32_t> told; // hashes of the names File_TellOnce was asked about
};
FileModule g;
char g_path[kPathSize];

} // namespace

void File_Init()
{
    // Taken before g is cleared: on a second File_Init the live slots already hold the hooks, and
    // the real functions are then found only here.
    const GrFileFunctions prior = g.saved;
    g = FileModule{};
    GrFileFunctions& live = *GrFileSystemGetInterface();
    g.saved = live;
    // Hooking twice must not make a hook call itself.
    if (live.read == File_HookedRead) g.saved.read = prior.read;
    if (live.readLine == File_HookedGets) g.saved.readLine = prior.readLine;
    if (live.open == File_HookedOpen) g.saved.open = prior.open;
    if (live.exists == File_HookedExists) g.saved.exists = prior.exists;
    live.read = File_HookedRead;
    live.readLine = File_HookedGets;
    live.open = File_HookedOpen;
    live.exists = File_HookedExists;
    g.hooked = true;
    g.lastReport = timeGetTime();
}

// Only slots still holding our hooks are put back: once an archive is mounted
// the table is the archive's, and a plain-file read installed into it would
// be handed archive handles.
void File_Shutdown()
{
    if (g.hooked) {
        GrFileFunctions& live = *GrFileSystemGetInterface();
        if (live.read == File_HookedRead) live.read = g.saved.read;
        if (live.readLine == File_HookedGets) live.readLine = g.saved.readLine;
        if (live.open == File_HookedOpen) live.open = g.saved.open;
        if (live.exists == File_HookedExists) live.exists = g.saved.exists;
    }
    // The saved functions stay: copies of the hooked table (the archive
    // layer's) still forward through the hooks to them.
    g.records.clear();
    // clear() alone keeps the capacity; this asks for the memory to be given back.
    g.records.shrink_to_fit();
    g.current = -1;
    g.callback = nullptr;
    g.data = nullptr;
}

const GrFileFunctions* File_GetOriginalFunctions() { return &g.saved; }

char* File_ResolvePath(const char* name, int flag)
{
    (void)flag;
    // The cut to 259 characters comes before the backslashes are halved, so a long name with
    // doubled backslashes loses its tail even if the halved path would have fitted. A null name
    // gives the folder alone.
    std::snprintf(g_path, sizeof g_path, "DATA\\%s", name ? name : "");
    char* out = g_path;
    // Works in place: `out` never gets ahead of `in`, so no unread character is overwritten. With
    // three backslashes the first is copied, the second skipped and the third copied, leaving two.
    for (const char* in = g_path; *in; ++in) {
        *out++ = *in;
        if (in[0] == '\\' && in[1] == '\\') ++in; // drop the second of a pair
    }
    *out = '\0';
    return g_path;
}

void* File_Open(const char* name, const char* mode)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    if (!live || !live->open || !name || !mode) return nullptr;
    return live->open(File_ResolvePath(name, 0), mode);
}

int File_Close(void* file)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    // The result of the table's close is dropped; callers get 0 in every case.
    if (live && file) live->close(file);
    return 0;
}

size_t File_Read(void* buffer, size_t size, size_t count, void* file)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    return live && file ? live->read(buffer, size, count, file) : 0;
}

int File_Seek(void* file, long offset, int origin)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    return live && file ? live->seek(file, offset, origin) : -1;
}

long File_Tell(void* file)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    return live && file ? live->tell(file) : -1;
}

char* File_Gets(char* buffer, int size, void* file)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    return live && file ? live->readLine(buffer, size, file) : nullptr;
}

char* File_GetLine(char* buffer, int size, void* file)
{
    char* line = File_Gets(buffer, size, file);
    if (line) {
        const size_t n = std::strlen(line);
        // Only the line feed goes; a carriage return before it would stay. A line cut by the
        // buffer size has no line feed and is left whole.
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    }
    return line;
}

int File_Printf(void* file, const char* format, ...)
{
    GrFileFunctions* live = GrFileSystemGetInterface();
    if (!live || !file || !format) return 0;
    char text[kPrintfSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return live->writeString(text, file);
}

int File_Exists(const char* name)
{
    // Tests by really opening the file, so the answer follows the same path and redirection as a
    // later File_Open.
    for (const char* mode : {"r", "rb"}) {
        if (void* f = File_Open(name, mode)) {
            File_Close(f);
            return 1;
        }
    }
    return 0;
}

uint32_t File_GetSize(const char* name, int binary)
{
    void* f = File_Open(name, binary ? "rb" : "r");
    if (!f) return 0;
    // Stays -1 when the seek to the end (origin 2) fails, so a failure and an empty file both
    // return 0.
    long size = -1;
    if (File_Seek(f, 0, 2) == 0) size = File_Tell(f);
    File_Close(f);
    return size > 0 ? static_cast<uint32_t>(size) : 0;
}

void* File_LoadAll(const char* name, uint32_t* size)
{
    void* f = File_Open(name, "rb");
    if (!f) return nullptr;
    long end = -1;
    if (File_Seek(f, 0, 2) == 0) end = File_Tell(f);
    void* block = nullptr;
    if (end >= 0 && File_Seek(f, 0, 0) == 0) {
        const uint32_t n = static_cast<uint32_t>(end);
        // An empty file still asks for one byte, so that its block is not mistaken for the null of
        // a failed load; the size stored is then 0.
        block = Mem_AllocAligned(n ? n : 1, 4);
        // A short read would hand out a partly filled block: refuse it instead.
        if (block && n > 0 && File_Read(block, 1, n, f) != n) {
            Mem_Free(block);
            block = nullptr;
        }
        if (block && size) *size = n;
    }
    File_Close(f);
    return block;
}

int File_CanLoad(const char* name)
{
    void* block = File_LoadAll(name, nullptr);
    if (!block) return 0;
    Mem_Free(block);
    return 1;
}

const char* File_GetExtension(const char* path)
{
    // A path ending in a dot gives an empty string, not null.
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    return dot ? dot + 1 : nullptr;
}

int File_AddProgressCallback(uint32_t key)
{
    // Does not look for an existing key; File_BeginProgress searches first, which keeps its keys
    // single.
    g.records.push_back(ProgressRecord{key, {}});
    return static_cast<int>(g.records.size()) - 1;
}

int File_FindProgressCallback(uint32_t key, int* index)
{
    for (size_t i = 0; i < g.records.size(); ++i) {
        if (g.records[i].key == key) {
            if (index) *index = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}

// Reuses the key's record or adds one. The byte count, call count and report time carry on, so the
// first report can include bytes read before this call.
void File_BeginProgress(uint32_t key, FileProgressFn callback, void* data)
{
    int index;
    if (!File_FindProgressCallback(key, &index)) index = File_AddProgressCallback(key);
    std::memset(g.records[index].counters, 0, sizeof g.records[index].counters);
    g.current = index;
    g.callback = callback;
    g.data = data;
}

void File_EndProgress()
{
    g.callback = nullptr;
    g.data = nullptr;
}

void File_ReportProgress(uint32_t bytes)
{
    g.bytes += bytes;
    if (!g.callback) return;
    // The clock is read on every 11th call only. If 60 ms have passed at call 11, the count
    // restarts and the next check is at call 22, while the bytes of all 22 calls stay in the sum.
    if (++g.calls < kReportEveryCalls) return;
    g.calls = 0;
    const uint32_t now = timeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps.
    const uint32_t elapsed = now - g.lastReport;
    if (elapsed <= kReportEveryMs) return;
    g.callback(elapsed, static_cast<float>(g.bytes), g.data);
    g.bytes = 0;
    // The time is noted once the callback is done: a report that draws a
    // frame slower than the interval (a large window) would otherwise let
    // only 11 reads pass between two draws and stall the loading.
    g.lastReport = timeGetTime();
}

size_t File_HookedRead(void* buffer, size_t size, size_t count, void* file)
{
    // Counts the bytes asked for, before the read, so a short read counts in full and the callback
    // may run before the data arrives.
    File_ReportProgress(static_cast<uint32_t>(size * count));
    return g.saved.read(buffer, size, count, file);
}

char* File_HookedGets(char* buffer, int max, void* file) { return g.saved.readLine(buffer, max, file); }

void* File_HookedOpen(const char* name, const char* mode)
{
    char redirected[kPathSize];
    // A '+' counts as writing too, since a mode such as "r+b" can change the file.
    const bool writing = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
    return g.saved.open(Cache_Redirect(name, writing ? 1 : 0, redirected, sizeof redirected) ? redirected : name,
                        mode);
}

int File_HookedExists(const char* name)
{
    // Passes 0, as a reading open does, so both look at the same file.
    char redirected[kPathSize];
    return g.saved.exists(Cache_Redirect(name, 0, redirected, sizeof redirected) ? redirected : name);
}

int File_TellOnce(const char* name)
{
    if (name == nullptr) return 0;
    // Slashes either way and letter case name the same file.
    char folded[kPathSize];
    size_t n = 0;
    // Stops at 259 characters, so longer names are told apart by their first 259 only.
    for (; name[n] != '\0' && n + 1 < sizeof folded; ++n) folded[n] = name[n] == '/' ? '\\' : name[n];
    folded[n] = '\0';
    // White space counts and letter case does not: "Data/a.cfb" and "DATA\A.CFB" give one hash.
    const uint32_t hash = String_Hash(folded, 0, 1);
    if (std::find(g.told.begin(), g.told.end(), hash) != g.told.end()) return 0;
    g.told.push_back(hash);
    return 1;
}
