#pragma once
// The resource arena: one fixed-size best-fit heap for per-object device data
// (instanced geometry and the like).  When it is full the entries allocated
// longest ago are evicted, their owners told through the destroy callback
// and their owner slots cleared.

#include <cstdint>

#include "render/core/freelist.h"

struct GrResEntry;
using GrResEntryDestroyNotify = void (*)(GrResEntry* entry);

// Header in front of the caller's data (which starts at entry + 1).
struct GrResEntry {
    GrLink link;                           // in the current-frame or previous-frames list
    std::int32_t size;                     // caller's data bytes
    void* owner;                           // opaque, the caller's
    GrResEntry** ownerRef;                 // the owner's slot holding this entry, or null
    GrResEntryDestroyNotify destroyNotify; // or null
};

// The arena heap inside the arena memory: a header {first block, first free
// block} at the start, then 32-byte aligned blocks, each a 32-byte header
// followed by its data (a multiple of 32 bytes).
struct GrArenaBlock;
struct GrArenaHeap {
    GrArenaBlock* first;
    GrArenaBlock* firstFree; // no free block lies before it
};
struct GrArenaBlock {
    GrArenaHeap* heap;
    GrArenaBlock* next;
    GrArenaBlock* prev;
    std::uint32_t size; // data bytes
    std::uint32_t inUse;
};
inline constexpr std::uint32_t kGrArenaGranule = 32;

// Module data of the resource arena (engine plugin 0x40B).
struct GrResourcesModule {
    std::int32_t arenaSize;    // bytes
    std::int32_t bytesInUse;   // caller data held by entries
    std::int32_t evictedBytes; // evicted from the current frame since the last frame change
    std::uint8_t* memory;      // the arena, or null for size 0
    GrLink listA;
    GrLink listB;
    GrLink* previousFrames; // &listA or &listB
    GrLink* currentFrame;   // the other one
};

// Allocates `size` bytes of caller data behind an entry header, evicting the
// oldest entries while it does not fit.  Stores the entry in `ownerRef` when
// given (clears it on failure).  Null with error 12 when the request cannot
// fit even in the empty arena or nothing is left to evict.
GrResEntry* GrResourcesAllocateResEntry(void* owner, GrResEntry** ownerRef, std::int32_t size,
                                        GrResEntryDestroyNotify destroyNotify);
// Runs the destroy callback, clears the owner slot and frees the entry.  Returns 1.
int GrResourcesFreeResEntry(GrResEntry* entry);
// Marks the entry used in this frame: it moves to the front of the current
// frame's list, last in line for eviction.  An entry outside the arena is
// left alone.  Returns the entry.
GrResEntry* GrResourcesUseResEntry(GrResEntry* entry);
// Frees every entry.  Returns 1.
int GrResourcesEmptyArena();
// Before the engine starts only stores the size; afterwards empties the arena
// and replaces its memory.  Non-zero on success.
int GrResourcesSetArenaSize(std::int32_t size);
// The current frame's entries join the previous frames' (as the newer ones).
int GrResourcesNextFrame();

// The module data while the engine is started, else null.
GrResourcesModule* GrResourcesGetModule();

void* GrResourcesModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrResourcesModuleClose(void* instance, std::int32_t offset, std::int32_t size);

#ifdef VOST_VALIDATE
// Walks the arena heap and both entry lists and checks their invariants.
void GrResourcesValidate();
#endif
