// Object lists: fixed-size record pools over the rendering library's free
// lists. Every kind of engine record lives in one. Entries come back
// zero-filled, 32 to a block; the list counts its live entries and carries a
// reference count so that one pool can be shared by several owners.
#pragma once

#include <cstdint>

struct GrFreeList;

struct ObjectList {
    GrFreeList* freeList;
    int32_t valid;      // 1 while the list can be used
    int32_t touched;    // set to 1 by every operation
    uint32_t entrySize; // bytes per entry as asked for
    uint32_t alignment;
    uint32_t entriesPerBlock; // 32
    uint32_t refCount;        // starts at 1; List_Destroy drops one
    uint32_t liveCount;       // entries allocated and not yet freed
};

// Return 1 from a List_ForEach callback to stop at that entry.
using ListCallback = int32_t (*)(void* entry, void* data);

// New empty list of `entrySize`-byte entries at `alignment` (0 means 4), or
// null when memory runs out.
ObjectList* List_Create(uint32_t entrySize, uint32_t alignment);

// Recreates the free list of an empty list with count / 32 blocks allocated
// up front (and the spare blocks the old one held, see List_KeepSpares). Returns 1; 0 (and nothing changed) for a null list, a list with
// live entries or when the blocks cannot be had.
int32_t List_Reserve(ObjectList* list, uint32_t count);

// Makes room for `spare` more entries than the list holds now, in blocks it
// keeps from then on while they are empty, so that that many can come and
// go without the heap. Returns 1; 0 (with the blocks it could make kept)
// for a null list or when memory runs out.
int32_t List_KeepRoom(ObjectList* list, uint32_t spare);

// Makes room for `spare` more entries than the list holds now in spare
// blocks, held outside the list from then on: a block that empties goes to
// them instead of to the heap, and a block the list needs is taken from
// them and put where a new block would go, so that the entries are handed
// out and walked in the same order as without them. Returns 1; 0 (with the
// spares it could make kept) for a null list or when memory runs out.
// List_Reserve's new free list holds as many.
int32_t List_KeepSpares(ObjectList* list, uint32_t spare);

// Drops one reference; the last one destroys the free list and the header.
// The caller's handle is cleared in every case. Returns the references left
// (0 for a null handle).
uint32_t List_Destroy(ObjectList** list);

// Zero-filled entry, or null when the list is null or memory runs out.
void* List_Alloc(ObjectList* list);

// Returns an entry to the list; the live count afterwards. An entry that
// belongs to no block of the list is left alone and not counted.
uint32_t List_Free(ObjectList* list, void* entry);

// Calls `callback` on live entries until it returns 1 and returns that
// entry; null when none did or the list is null or invalid. The callback
// may free the entry it is given.
void* List_ForEach(ObjectList* list, ListCallback callback, void* data);

// Live entries (0 for null).
uint32_t List_GetCount(const ObjectList* list);

// Frees every live entry.
void List_FreeAll(ObjectList* list);

// New Mem_AllocAligned block (free with Mem_Free) holding pointers to all
// live entries; `count` (optional) receives their number. Null for a null
// list or when memory runs out (count then 0).
void** List_ToArray(ObjectList* list, uint32_t* count);

#ifdef VOST_VALIDATE
// Checks a list against its free list: the live count equals the entries in
// use and the free list itself is sound. Aborts naming the broken rule.
void List_Validate(const ObjectList* list);
#endif
