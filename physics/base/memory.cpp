#include "physics/base/memory.h"

#include <cstdlib>

namespace {

// Default hooks: the C library's aligned allocator.  aligned_alloc wants a
// size that is a multiple of the alignment, and a zero-byte request still
// gets a distinct block.
void* defaultAlloc(uint32_t size, uint32_t alignment)
{
    size_t rounded = (static_cast<size_t>(size) + alignment - 1) / alignment * alignment;
    if (rounded == 0) rounded = alignment;
    return std::aligned_alloc(alignment, rounded);
}

void defaultFree(void* p) { std::free(p); }

// Process lifetime: the hooks stay until replaced.
phAllocHook g_alloc = defaultAlloc;
phFreeHook g_free = defaultFree;

} // namespace

void phSetMemoryHooks(phAllocHook alloc, phFreeHook free)
{
    g_alloc = alloc ? alloc : defaultAlloc;
    g_free = free ? free : defaultFree;
}

void* phAllocate(uint32_t size, phMemoryClass) { return g_alloc(size, 16); }

void phFree(void* p)
{
    if (p) g_free(p);
}

void phDeallocate(void* p, uint32_t, phMemoryClass)
{
    if (p) g_free(p);
}

void phArrayReserve(void** data, int32_t size, uint32_t* capacity, int32_t newCapacity, int32_t elementSize)
{
    void* fresh = phAllocate(static_cast<uint32_t>(newCapacity * elementSize), MEMCLASS_ARRAY);
    if (*data && size > 0) std::memcpy(fresh, *data, static_cast<size_t>(size) * static_cast<size_t>(elementSize));
    uint32_t oldCapacity = *capacity & ~phArrayNotOwned;
    if (*data && (*capacity & phArrayNotOwned) == 0)
        phDeallocate(*data, oldCapacity * static_cast<uint32_t>(elementSize), MEMCLASS_ARRAY);
    *data = fresh;
    *capacity = static_cast<uint32_t>(newCapacity);
}
