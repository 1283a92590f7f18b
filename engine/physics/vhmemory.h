// The physics library's memory hooks: every physics block comes from the
// engine's aligned allocator, through a pool of size classes. A block freed
// by the library goes back to its class's free list instead of the heap, and
// a level tops every class up to a spare count when it has loaded
// (VhMemory_ReservePool), so that what a race creates and destroys as it
// goes (bodies of missiles, contact records, pair-cache entries, agents'
// state, the hulls of shapes that meet for the first time) is served without
// touching the heap. Blocks larger than the largest class come from the heap
// directly.
//
// While tracking is on, each block handed out is also recorded in a tracking
// pool (16384 entries, made on first use), so that a test or a debugging
// session can see what the library holds.
#pragma once

#include <cstdint>

// Block of at least `size` bytes at `alignment` (the library always asks for
// 16). The library uses the result unchecked, so running out of memory stops
// the program with a message instead of returning null.
void* VhMemory_Alloc(uint32_t size, uint32_t alignment);
// Drops the block from the tracking pool while tracking is on, then returns
// it to its class (a block of no class goes back to the heap). Null is
// ignored; a block freed twice, or one this allocator never gave, stops the
// program with a message.
void VhMemory_Free(void* block);
// 16-byte aligned block for the library's other allocation points (freed
// with Mem_Free).
void* VhMemory_AllocAligned16(uint32_t size);

// Installs VhMemory_Alloc and VhMemory_Free as the library's hooks. Must run
// before the library allocates anything.
void VhMemory_InstallHooks();

// Tracking on (1) or off (0); the pool is kept when it is switched off.
void VhMemory_SetTracking(int32_t on);
// Blocks recorded and not yet freed (0 before the first tracked block). A
// block allocated while the pool was full is not recorded.
uint32_t VhMemory_GetTrackedCount();

// ---- The pool ------------------------------------------------------------------

// Tops every size class up to its spare count of free blocks (one heap block
// per class that falls short) and starts counting growth afresh. Returns the
// bytes the pool holds afterwards, its own headers included.
uint64_t VhMemory_ReservePool();

// One size class as it stands.
struct VhPoolClass {
    uint32_t blockSize;  // bytes a block of the class serves
    uint32_t spare;      // free blocks VhMemory_ReservePool keeps ready
    uint32_t blocks;     // blocks the class owns, free or not
    uint32_t free;       // of them, free now
    uint32_t grownSince; // blocks added from the heap since the last reservation
};

// Number of size classes.
uint32_t VhMemory_GetPoolClassCount();
// Class `index` (0 to count - 1, smallest first); false and `out` untouched
// for an index out of range or a null `out`.
bool VhMemory_GetPoolClass(uint32_t index, VhPoolClass* out);
// Heap allocations the pool made since the last reservation: chunks for
// classes that ran dry and blocks too large for any class.
uint32_t VhMemory_GetPoolHeapAllocations();
