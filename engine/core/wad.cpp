#include "engine/core/wad.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"

namespace {

constexpr size_t kMaxPath = 1024;

// Module data: lives from Wad_Init until Wad_Shutdown (archives are never
// unmounted one by one).
struct WadModule {
    WadArchive slots[WAD_MAX_ARCHIVES];
    int mounted;
    ObjectList* handles;
    GrFileFunctions io; // the functions that read the archive files themselves
    bool saved;
};
WadModule g;
// Why the last mount refused its archive (null: it did not, or the file
// was not there).
const char* g_refusal;

int ZeroWrite(const char*, void*) { return 0; }
size_t ZeroWriteItems(const void*, size_t, size_t, void*) { return 0; }

void FreeSlot(WadArchive& a)
{
    Mem_Free(a.entries);
    Mem_Free(a.names);
    std::memset(&a, 0, sizeof a);
}

// Every record reachable from the root must be reached exactly once through
// in-range child and sibling links; anything else (an index past the
// directory, a loop, a shared subtree) is refused.
bool IsTree(const WadEntry* entries, uint32_t count)
{
    uint8_t* seen = static_cast<uint8_t*>(Mem_CallocAligned(count, 4));
    uint32_t* stack = static_cast<uint32_t*>(Mem_AllocAligned(count * 4u, 4));
    bool ok = seen && stack;
    uint32_t depth = 0;
    if (ok) {
        stack[depth++] = 0;
        seen[0] = 1;
    }
    while (ok && depth > 0) {
        const WadEntry& e = entries[stack[--depth]];
        for (uint32_t link : {e.firstChild, e.nextSibling}) {
            if (link == WAD_NONE) continue;
            if (link >= count || seen[link]) {
                ok = false;
                break;
            }
            seen[link] = 1;
            stack[depth++] = link; // each record is pushed at most once: depth <= count
        }
    }
    Mem_Free(seen);
    Mem_Free(stack);
    return ok;
}

bool ReadExact(void* buffer, uint32_t bytes, void* file)
{
    return bytes == 0 || g.io.read(buffer, 1, bytes, file) == bytes;
}

WadFile* AsHandle(void* file) { return static_cast<WadFile*>(file); }

} // namespace

void Wad_Init()
{
    if (!g.handles) g.handles = List_Create(sizeof(WadFile), 4);
    g.io = *GrFileSystemGetInterface();
    g.saved = true;
}

void Wad_Shutdown()
{
    for (WadArchive& a : g.slots) {
        if (a.file) Wad_CloseArchiveFile(a.file);
        FreeSlot(a);
    }
    if (g.saved && g.mounted > 0) *GrFileSystemGetInterface() = g.io;
    List_Destroy(&g.handles);
    g = WadModule{};
}

int Wad_IsMounted() { return g.mounted > 0 ? 1 : 0; }

const char* Wad_GetRefusal() { return g_refusal; }

int Wad_Mount(const char* name, int keepOpen)
{
    // Mounting the directory alone (archive closed) would serve nothing, since
    // lookups skip slots without an archive file; it is refused.
    g_refusal = nullptr;
    if (!g.saved || !name || !keepOpen) return 0;
    void* file = Wad_OpenArchiveFile(name);
    if (!file) return 0;
    if (g.mounted >= WAD_MAX_ARCHIVES) {
        g_refusal = "ten archives are mounted already";
        Wad_CloseArchiveFile(file);
        std::fprintf(stderr, "%s: \"%s\" is refused: %s\n", __func__, name, g_refusal);
        return 0;
    }
    const int slot = g.mounted;
    if (Wad_ReadDirectory(slot, file, keepOpen) == 0) {
        Wad_CloseArchiveFile(file);
        std::fprintf(stderr, "%s: \"%s\" is refused: %s\n", __func__, name, g_refusal);
        return 0;
    }
    g.mounted++;
    g.slots[slot].file = file;
    Wad_SeekArchive(slot, 0, 0);
    Wad_InstallFileFunctions();
    return 1;
}

void Wad_InstallFileFunctions()
{
    GrFileFunctions& live = *GrFileSystemGetInterface();
    live.exists = Wad_FileExists;
    live.open = Wad_FileOpen;
    live.close = Wad_FileClose;
    live.read = Wad_FileRead;
    live.write = ZeroWriteItems;
    live.readLine = Wad_FileGets;
    live.writeString = ZeroWrite;
    live.eof = Wad_FileEof;
    live.seek = Wad_FileSeek;
    live.flush = Wad_FileFlush;
    live.tell = Wad_FileTell;
}

// Archive layout (all words u32 little-endian):
//   0  "WADH" magic, data base offset, record count N, name-block size S
//  16  N directory records of 28 bytes: a first word nothing reads (our
//      packer puts the name's offset in the name block there), name hash, data offset (from the data base), size, flags (1 binary file,
//      2 directory), first child, next sibling (record indices, ~0 = none);
//      record 0 is the root directory
//  16 + 28 N  the name block: S bytes of NUL-terminated names
//  data base + offset: each file's bytes
// Everything is checked against the archive's size before it is used, so a
// cut or corrupt archive is refused instead of read out of bounds.
uint32_t Wad_ReadDirectory(int slot, void* file, int keepOpen)
{
    (void)keepOpen;
    g_refusal = "it cannot be read";
    if (slot < 0 || slot >= WAD_MAX_ARCHIVES || !file) return 0;
    WadArchive& a = g.slots[slot];
    FreeSlot(a);

    // Archive size, then the header.
    if (g.io.seek(file, 0, 2) != 0) return 0;
    const long end = g.io.tell(file);
    if (end < 0 || g.io.seek(file, 0, 0) != 0) return 0;
    g_refusal = "it is larger than 4 GB";
    if (static_cast<uint64_t>(end) > 0xFFFFFFFFull) return 0;
    const uint64_t fileSize = static_cast<uint64_t>(end);
    WadHeader h;
    g_refusal = "it is shorter than an archive's header";
    if (!ReadExact(&h, sizeof h, file)) return 0;
    g_refusal = "it does not start with \"WADH\"";
    if (h.magic != WAD_MAGIC) return 0;
    const uint64_t tableEnd = uint64_t{WAD_HEADER_SIZE} + uint64_t{h.count} * WAD_ENTRY_SIZE + h.nameSize;
    g_refusal = "its directory is empty";
    if (h.count == 0) return 0;
    g_refusal = "its directory and names run past the end of the file";
    if (tableEnd > fileSize) return 0;
    g_refusal = "its data starts outside the file";
    if (h.dataBase == 0 || h.dataBase > fileSize) return 0;

    // Directory and name block.
    WadEntry* entries = static_cast<WadEntry*>(Mem_CallocAligned(h.count * WAD_ENTRY_SIZE, 4));
    char* names = static_cast<char*>(Mem_CallocAligned(h.nameSize ? h.nameSize : 1, 4));
    g_refusal = "no memory for its directory";
    bool ok = entries && names;
    if (ok) g_refusal = "its directory cannot be read";
    ok = ok && ReadExact(entries, h.count * WAD_ENTRY_SIZE, file) && ReadExact(names, h.nameSize, file);

    // Each file's data must lie inside the archive, and the links must form a
    // tree.
    if (ok) g_refusal = "a file's data runs past the end of the archive";
    for (uint32_t i = 0; ok && i < h.count; ++i) {
        const WadEntry& e = entries[i];
        if (!(e.flags & WAD_FLAG_DIRECTORY)) ok = uint64_t{h.dataBase} + e.offset + e.size <= fileSize;
    }
    if (ok) g_refusal = "its directory's links leave the directory, loop or join";
    ok = ok && IsTree(entries, h.count);
    if (!ok) {
        Mem_Free(entries);
        Mem_Free(names);
        return 0;
    }
    a.entries = entries;
    a.names = names;
    a.nameSize = h.nameSize;
    a.count = h.count;
    a.dataBase = h.dataBase;
    a.fileSize = static_cast<uint32_t>(fileSize);
    a.filePos = WAD_HEADER_SIZE + h.count * WAD_ENTRY_SIZE + h.nameSize;
    g_refusal = nullptr;
    return h.dataBase;
}

namespace {

// A child of `dir` named by `hash`: a directory with contents whatever the
// mode, else a file stored the way the open asks for.
const WadEntry* FindChild(const WadEntry* entries, uint32_t count, const WadEntry* dir, uint32_t hash, int binary)
{
    // The directory was checked to be a tree at mount (the packer's is one),
    // so this walk ends.
    for (uint32_t i = dir->firstChild; i != WAD_NONE && i < count; i = entries[i].nextSibling) {
        const WadEntry& child = entries[i];
        if (child.hash != hash) continue;
        if (child.firstChild != WAD_NONE) return &child;
        if ((child.flags & WAD_FLAG_BINARY) == (binary ? 1u : 0u)) return &child;
    }
    return nullptr;
}

} // namespace

WadEntry* Wad_FindChild(int slot, const WadEntry* dir, uint32_t hash, int binary)
{
    if (slot < 0 || slot >= WAD_MAX_ARCHIVES || !dir) return nullptr;
    const WadArchive& a = g.slots[slot];
    return const_cast<WadEntry*>(FindChild(a.entries, a.count, dir, hash, binary));
}

const WadEntry* Wad_FindPath(const WadEntry* entries, uint32_t count, const char* path, int binary)
{
    if (!entries || count == 0 || !path) return nullptr;
    char copy[kMaxPath];
    const size_t len = std::strlen(path);
    if (len >= sizeof copy) return nullptr;
    std::memcpy(copy, path, len + 1);
    char* parts[WAD_MAX_PATH_PARTS];
    const int n = String_Tokenize(copy, parts, WAD_MAX_PATH_PARTS, "\\", 0);
    if (n > WAD_MAX_PATH_PARTS) return nullptr; // deeper than any path we can walk
    const WadEntry* e = &entries[0];
    for (int i = 0; i < n && e; ++i) e = FindChild(entries, count, e, String_Hash(parts[i], 0, 1), binary);
    return e;
}

WadEntry* Wad_SplitPath(int slot, const char* path, int binary)
{
    if (slot < 0 || slot >= WAD_MAX_ARCHIVES || !g.slots[slot].entries) return nullptr;
    const WadArchive& a = g.slots[slot];
    return const_cast<WadEntry*>(Wad_FindPath(a.entries, a.count, path, binary));
}

WadFile* Wad_OpenEntry(const char* path, const char* mode)
{
    if (!path || !mode || !std::strchr(mode, 'r') || !g.handles) return nullptr;
    const int binary = std::strchr(mode, 'b') ? 1 : 0;
    for (int slot = WAD_MAX_ARCHIVES - 1; slot >= 0; --slot) {
        if (!g.slots[slot].file) continue;
        WadEntry* e = Wad_SplitPath(slot, path, binary);
        if (!e || (e->flags & WAD_FLAG_DIRECTORY)) continue;
        WadFile* f = static_cast<WadFile*>(List_Alloc(g.handles));
        if (!f) return nullptr;
        f->slot = static_cast<uint32_t>(slot);
        f->entry = e;
        f->pos = 0;
        f->loose = 0;
        return f;
    }
    return nullptr;
}

void* Wad_OpenArchiveFile(const char* name) { return g.saved ? g.io.open(name, "rb") : nullptr; }

void Wad_CloseArchiveFile(void* file)
{
    if (g.saved && file) g.io.close(file);
}

void Wad_SeekArchive(int slot, uint32_t offset, int origin)
{
    WadArchive& a = g.slots[slot];
    a.filePos = origin == 1 ? a.filePos + offset : offset;
    if (a.file) g.io.seek(a.file, static_cast<long>(a.filePos), 0);
}

int Wad_FileExists(const char* name)
{
    for (const char* mode : {"rb", "r"}) {
        if (void* f = Wad_FileOpen(name, mode)) {
            Wad_FileClose(f);
            return 1;
        }
    }
    return 0;
}

void* Wad_FileOpen(const char* name, const char* mode) { return Wad_OpenEntry(name, mode); }

int Wad_FileClose(void* file)
{
    if (file && g.handles) List_Free(g.handles, file);
    return 0;
}

size_t Wad_FileRead(void* buffer, size_t size, size_t count, void* file)
{
    WadFile* f = AsHandle(file);
    if (!f || !buffer || size == 0 || count == 0) return 0;
    WadArchive& a = g.slots[f->slot];
    if (!a.file || f->pos >= f->entry->size) return 0;
    // Whole items only, and never past the entry's end.
    const size_t left = f->entry->size - f->pos;
    const size_t items = count < left / size ? count : left / size;
    const size_t bytes = items * size;
    if (bytes == 0) return 0;
    const uint32_t at = a.dataBase + f->entry->offset + f->pos;
    if (at != a.filePos) Wad_SeekArchive(static_cast<int>(f->slot), at, 0);
    const size_t got = g.io.read(buffer, 1, bytes, a.file);
    a.filePos += static_cast<uint32_t>(got);
    f->pos += static_cast<uint32_t>(got);
    return got / size;
}

char* Wad_FileGets(char* buffer, int max, void* file)
{
    WadFile* f = AsHandle(file);
    if (!f || !buffer || max <= 1) return nullptr;
    WadArchive& a = g.slots[f->slot];
    if (!a.file || f->pos >= f->entry->size) return nullptr;
    const uint32_t left = f->entry->size - f->pos;
    const uint32_t n = static_cast<uint32_t>(max - 1) < left ? static_cast<uint32_t>(max - 1) : left;
    const uint32_t at = a.dataBase + f->entry->offset + f->pos;
    if (at != a.filePos) Wad_SeekArchive(static_cast<int>(f->slot), at, 0);
    const size_t got = g.io.read(buffer, 1, n, a.file);
    a.filePos += static_cast<uint32_t>(got);
    if (got == 0) return nullptr;
    // Keep up to and including the first line feed; the rest is read again by
    // the next call. Carriage returns stay in the text.
    const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', got));
    const size_t keep = lf ? static_cast<size_t>(lf - buffer) + 1 : got;
    buffer[keep] = '\0';
    f->pos += static_cast<uint32_t>(keep);
    return buffer;
}

int Wad_FilePuts(const char* text, void* file) { return ZeroWrite(text, file); }

int Wad_FileEof(void* file)
{
    const WadFile* f = AsHandle(file);
    return f && f->pos >= f->entry->size ? 1 : 0;
}

// Positions past the entry's end are allowed (reads there return nothing);
// a position before the entry's start is refused and leaves it unchanged.
int Wad_FileSeek(void* file, long offset, int origin)
{
    WadFile* f = AsHandle(file);
    if (!f) return -1;
    int64_t pos;
    switch (origin) {
    case 0: pos = offset; break;
    case 1: pos = int64_t{f->pos} + offset; break;
    case 2: pos = int64_t{f->entry->size} + offset; break;
    default: return -1;
    }
    if (pos < 0 || pos > int64_t{0xFFFFFFFF}) return -1;
    f->pos = static_cast<uint32_t>(pos);
    return 0;
}

int Wad_FileFlush(void*) { return 0; }

long Wad_FileTell(void* file)
{
    const WadFile* f = AsHandle(file);
    if (!f || !g.slots[f->slot].file) return 0;
    return static_cast<long>(f->pos);
}
