#include "engine/physics/vhmemory.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "engine/core/mem.h"
#include "physics/base/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define VH_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VH_POOL_POISON 1
#endif
#endif

#ifdef VH_POOL_POISON
// The sanitizer runtime's own interface: a free block's bytes are poisoned,
// so that a use after free inside the pool is still caught.
extern "C" void __asan_poison_memory_region(const volatile void* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(const volatile void* addr, size_t size);
#endif

namespace {

// ---- Tracking ------------------------------------------------------------------

constexpr uint32_t kTrackingEntries = 16384;

// Process: from the first tracked block until exit.
struct Tracking {
    int32_t on;
    void** blocks; // kTrackingEntries slots, recorded blocks packed at the front
    uint32_t count;
};
Tracking g_tracking;

void Record(void* block)
{
    if (!g_tracking.blocks) {
        g_tracking.blocks = static_cast<void**>(Mem_CallocAligned(kTrackingEntries * sizeof(void*), 16));
        if (!g_tracking.blocks) return;
    }
    if (g_tracking.count < kTrackingEntries) g_tracking.blocks[g_tracking.count++] = block;
}

void Forget(void* block)
{
    for (uint32_t i = 0; i < g_tracking.count; ++i) {
        if (g_tracking.blocks[i] == block) {
            g_tracking.blocks[i] = g_tracking.blocks[--g_tracking.count];
            return;
        }
    }
}

// ---- The pool ------------------------------------------------------------------
//
// Every block carries a 16-byte header in front of it: its class, whether it
// is handed out, a mark that tells the pool's blocks from anything else, and
// a link (the next free block of the class while free; the raw heap block
// for a block of no class). Classes grow by four steps a doubling, 16 to 32
// KiB, so a block wastes at most a fifth of itself beyond the header.

constexpr uint32_t kHeader = 16;
constexpr uint32_t kMark = 0x566d506cu;
constexpr uint16_t kNoClass = 0xFFFFu;
constexpr uint32_t kLargestClass = 32768;
constexpr uint32_t kChunkBytes = 16384; // a class that runs dry grows by about this much

struct Header {
    uint16_t cls;   // size class, kNoClass for a block of the heap
    uint16_t inUse; // 1 while handed out
    uint32_t mark;  // kMark
    void* link;     // next free block of the class, or the raw heap block
};
static_assert(sizeof(Header) == kHeader, "the header keeps blocks 16-byte aligned");

// Spare free blocks per class after a level has loaded, by the largest
// block of a stretch of classes: what a race of sixteen karts creates as it
// goes (missiles and their bodies, the contact pairs of bodies that meet,
// hulls of shapes met for the first time, scratch that grows to a new most).
struct Spare {
    uint32_t upTo;   // classes with blocks up to this size
    uint32_t blocks; // spare blocks each
};
constexpr Spare kSpares[] = {
    {64, 512}, {128, 256}, {256, 128}, {512, 160}, {1024, 64}, {2048, 48}, {4096, 16}, {kLargestClass, 4},
};

struct Class {
    uint32_t size;
    uint32_t spare;
    uint32_t blocks;
    uint32_t free;
    uint32_t grown;
    Header* freeList;
};

// Process: the classes, built on first use; their chunks live until exit
// (a chunk's blocks go back to their class, never to the heap).
struct Pool {
    bool built;
    uint32_t classCount;
    Class classes[64];
    uint32_t heapAllocations; // since the last reservation
    uint64_t bytes;           // held by the classes' chunks
};
Pool g_pool;

void Poison(Header* h, uint32_t size)
{
#ifdef VH_POOL_POISON
    __asan_poison_memory_region(reinterpret_cast<char*>(h) + kHeader, size);
#else
    (void)h, (void)size;
#endif
}

void Unpoison(Header* h, uint32_t size)
{
#ifdef VH_POOL_POISON
    __asan_unpoison_memory_region(reinterpret_cast<char*>(h) + kHeader, size);
#else
    (void)h, (void)size;
#endif
}

void BuildClasses()
{
    Pool& p = g_pool;
    uint32_t n = 0;
    for (uint32_t size = 16; size <= 64; size += 16) p.classes[n++].size = size;
    for (uint32_t base = 64; base < kLargestClass; base *= 2)
        for (uint32_t step = 1; step <= 4; ++step) p.classes[n++].size = base + base / 4 * step;
    p.classCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        Class& c = p.classes[i];
        for (const Spare& s : kSpares)
            if (c.size <= s.upTo) {
                c.spare = s.blocks;
                break;
            }
    }
    p.built = true;
}

// The smallest class that serves `size` bytes, or kNoClass.
uint16_t ClassOf(uint32_t size)
{
    if (!g_pool.built) BuildClasses();
    if (size > kLargestClass) return kNoClass;
    uint32_t lo = 0, hi = g_pool.classCount - 1;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (g_pool.classes[mid].size >= size)
            hi = mid;
        else
            lo = mid + 1;
    }
    return static_cast<uint16_t>(lo);
}

[[noreturn]] void OutOfMemory(const char* function, uint64_t bytes)
{
    std::fprintf(stderr, "%s: out of memory for %llu bytes\n", function, static_cast<unsigned long long>(bytes));
    std::abort();
}

// Adds `count` free blocks to class `cls` in one heap block.
void Grow(uint16_t cls, uint32_t count)
{
    Class& c = g_pool.classes[cls];
    const uint64_t stride = kHeader + c.size;
    char* chunk = static_cast<char*>(Mem_AllocAligned(stride * count, 16));
    if (!chunk) OutOfMemory(__func__, stride * count);
    for (uint32_t i = 0; i < count; ++i) {
        Header* h = reinterpret_cast<Header*>(chunk + stride * i);
        *h = Header{cls, 0, kMark, c.freeList};
        Poison(h, c.size);
        c.freeList = h;
    }
    c.blocks += count;
    c.free += count;
    g_pool.bytes += stride * count;
}

} // namespace

void* VhMemory_Alloc(uint32_t size, uint32_t alignment)
{
    const uint16_t cls = alignment <= kHeader ? ClassOf(size ? size : 1) : kNoClass;
    void* block;
    if (cls == kNoClass) {
        // A block of the heap, its header just in front of it.
        const uint32_t a = alignment > kHeader ? alignment : kHeader;
        char* raw = static_cast<char*>(Mem_AllocAligned(static_cast<size_t>(size) + a, a));
        if (!raw) OutOfMemory(__func__, size);
        Header* h = reinterpret_cast<Header*>(raw + a - kHeader);
        *h = Header{kNoClass, 1, kMark, raw};
        ++g_pool.heapAllocations;
        block = raw + a;
    } else {
        Class& c = g_pool.classes[cls];
        if (!c.freeList) {
            const uint32_t count = kChunkBytes / (kHeader + c.size);
            Grow(cls, count ? count : 1);
            c.grown += count ? count : 1;
            ++g_pool.heapAllocations;
        }
        Header* h = c.freeList;
        c.freeList = static_cast<Header*>(h->link);
        --c.free;
        h->inUse = 1;
        h->link = nullptr;
        Unpoison(h, c.size);
        block = reinterpret_cast<char*>(h) + kHeader;
    }
    if (g_tracking.on) Record(block);
    return block;
}

void VhMemory_Free(void* block)
{
    if (!block) return;
    if (g_tracking.on) Forget(block);
    Header* h = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
    if (h->mark != kMark || !h->inUse || (h->cls != kNoClass && h->cls >= g_pool.classCount)) {
        std::fprintf(stderr, "%s: %p is no block in use of the physics pool\n", __func__, block);
        std::abort();
    }
    if (h->cls == kNoClass) {
        h->mark = 0;
        Mem_Free(h->link);
        return;
    }
    Class& c = g_pool.classes[h->cls];
    h->inUse = 0;
    h->link = c.freeList;
    Poison(h, c.size);
    c.freeList = h;
    ++c.free;
}

void* VhMemory_AllocAligned16(uint32_t size) { return Mem_AllocAligned(size, 16); }

void VhMemory_InstallHooks() { phSetMemoryHooks(VhMemory_Alloc, VhMemory_Free); }

void VhMemory_SetTracking(int32_t on) { g_tracking.on = on ? 1 : 0; }

uint32_t VhMemory_GetTrackedCount() { return g_tracking.count; }

uint64_t VhMemory_ReservePool()
{
    if (!g_pool.built) BuildClasses();
    for (uint32_t i = 0; i < g_pool.classCount; ++i) {
        Class& c = g_pool.classes[i];
        if (c.free < c.spare) Grow(static_cast<uint16_t>(i), c.spare - c.free);
        c.grown = 0;
    }
    g_pool.heapAllocations = 0;
    return g_pool.bytes;
}

uint32_t VhMemory_GetPoolClassCount()
{
    if (!g_pool.built) BuildClasses();
    return g_pool.classCount;
}

bool VhMemory_GetPoolClass(uint32_t index, VhPoolClass* out)
{
    if (!out || index >= VhMemory_GetPoolClassCount()) return false;
    const Class& c = g_pool.classes[index];
    *out = VhPoolClass{c.size, c.spare, c.blocks, c.free, c.grown};
    return true;
}

uint32_t VhMemory_GetPoolHeapAllocations() { return g_pool.heapAllocations; }
