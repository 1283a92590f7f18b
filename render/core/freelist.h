#pragma once
// Free lists: fixed-size entries carved out of blocks, each block carrying a
// bitmap of its used entries.  Also the four replaceable memory functions
// every allocation of the rendering library goes through.

#include <cstddef>
#include <cstdint>

// The memory function table: malloc, free, realloc and calloc in that order.
struct GrMemoryFunctions {
    void* (*malloc)(std::size_t size);
    void (*free)(void* memory);
    void* (*realloc)(void* memory, std::size_t size);
    void* (*calloc)(std::size_t count, std::size_t size);
};

// Two-way link; a list head is a link whose ends point back at itself.
struct GrLink {
    GrLink* next;
    GrLink* prev;
};

enum : std::uint32_t {
    grFREELISTFLAG_STATIC = 0x1,     // header owned by the caller, never freed here
    grFREELISTFLAG_FREEBLOCKS = 0x2, // free a block as soon as its last entry goes
};

// Where a block's entries start, and the block.
struct GrFreeListArea {
    std::uint8_t* entries;
    GrLink* block;
};

struct GrFreeList {
    std::size_t entrySize; // rounded up to the alignment
    std::size_t entriesPerBlock;
    std::size_t bitmapBytes; // (entriesPerBlock + 7) / 8
    std::size_t alignment;
    GrLink blocks;       // circular list of blocks; this link is the head
    std::uint32_t flags; // grFREELISTFLAG_*
    GrFreeList* next;    // the global list of all free lists
    GrFreeList* prev;
    // Shortcuts kept by the free list, never set by callers: every block in
    // front of `room` is full (the head itself: every block is), `recent`
    // holds the blocks last allocated from or freed into (or null), and an entry's
    // byte offset in its block divides by the entry size as
    // (offset >> entryShift) * entryInverse.
    // `byAddress` lists the blocks' entry areas by address for the frees
    // that miss `recent` (`blockCount` of them, room for
    // `byAddressCapacity`).
    GrLink* room;
    GrLink* recent[2];
    std::uint64_t entryInverse;
    std::uint32_t entryShift;
    std::uint32_t blockCount;
    std::uint32_t keepBlocks; // blocks neither a free nor a purge releases (at least one is always kept)
    std::uint32_t byAddressCapacity;
    GrFreeListArea* byAddress;
    // Empty blocks held outside the list (chained through their `next`),
    // `spareCount` of them, at most `spareLimit`: a block the list gives up
    // goes there instead of to the heap, a block the list needs comes from
    // there first.
    GrLink* spares;
    std::uint32_t spareCount;
    std::uint32_t spareLimit;
};

// Smallest alignment an entry gets: the machine word, so that entries holding
// pointers are always aligned whatever the caller asked for.
inline constexpr std::size_t kGrFreeListMinAlignment = alignof(void*);

// Creates a free list with one preallocated block (when the preallocation
// switch is on) and a header owned by the free list.  Alignment 0 means the
// default; alignments must be powers of two.  Returns null on failure.
GrFreeList* GrFreeListCreate(std::size_t entrySize, std::size_t entriesPerBlock, std::size_t alignment);

// As GrFreeListCreate with `preallocBlocks` blocks made at once (0 when the
// preallocation switch is off).  `header` is a caller-owned record to use as
// the list header, or null.  Returns the free list or null, leaving nothing
// allocated on failure.
GrFreeList* GrFreeListCreateAndPreallocate(std::size_t entrySize, std::size_t entriesPerBlock, std::size_t alignment,
                                           std::size_t preallocBlocks, GrFreeList* header);

// Frees every block (live entries included) and the header unless the caller
// owns it.  Returns 1.
int GrFreeListDestroy(GrFreeList* freeList);

// Entry allocation and release go through the engine's entry functions, so
// the no-free-lists mode of GrEngineInit can route them to malloc and free.
// Alloc returns an uninitialised entry or null.  Free returns the list, or
// null when the entry lies in none of the list's blocks, is not the start of
// an entry or is not in use (it is then ignored; checked builds assert on
// the last two).  Under AddressSanitizer entries not in use are poisoned, so
// touching a freed or never handed out entry is reported.
void* GrFreeListAlloc(GrFreeList* freeList);
GrFreeList* GrFreeListFree(GrFreeList* freeList, void* entry);

// Frees every block without a used entry, always keeping one block.  Returns
// the entry size times the number of blocks freed.
std::size_t GrFreeListPurge(GrFreeList* freeList);
std::size_t GrFreeListPurgeAllFreeLists();

// Sets how many blocks the list keeps when they empty (its floor of spare
// blocks): a free or a purge releases an empty block only while the list
// has more.  0 and 1 both keep just the last block.  What was made up front
// for a pool that fills and empties again and again then stays, and its
// entries come and go without reaching the heap.
void GrFreeListSetKeptBlocks(GrFreeList* freeList, std::size_t blocks);

// Spare blocks: makes empty blocks outside the list until its blocks and its
// spares number `blocks` at least, and from then on holds up to that many
// (the largest asked for) aside.  A block a free or a purge gives up goes to
// the spares while fewer are held, and a block the list needs is a spare
// while there is one; it goes where a new block would, so that a pool whose
// blocks come and go fills, frees and walks its entries exactly as over the
// heap, without reaching it.  Destroy frees the spares.  Returns 1; 0 when
// memory runs out (the spares made until then are kept) or for more than
// 65,536 blocks (nothing changed).
int GrFreeListHoldSpareBlocks(GrFreeList* freeList, std::size_t blocks);

// Calls `callback(entry, data)` for every used entry, block by block, lowest
// entry first within a block.  The callback may free the entry it is given.
// Returns the list, or null when the bitmap snapshot cannot be allocated.
using GrFreeListCallBack = void (*)(void* entry, void* data);
GrFreeList* GrFreeListForAllUsed(GrFreeList* freeList, GrFreeListCallBack callback, void* data);

// The preallocation switch (1 at start): 0 makes every free list start
// without blocks.
void GrFreeListSetFlags(int preallocate);
int GrFreeListGetFlags();

// Opens the free-list module: empties the list of all free lists, creates the
// free list of headers and installs the memory functions (null: the runtime's
// defaults).  Close destroys every free list still alive.  Both return 1 on
// success.  Open while open returns 0 and changes nothing (blocks must be
// freed by the functions that allocated them); GrEngineInit opens the module
// itself, so standalone use closes it before Init.
int GrFreeListModuleOpen(const GrMemoryFunctions* memoryFunctions);
int GrFreeListModuleClose();

#ifdef VOST_VALIDATE
// Walks a free list's blocks and asserts its invariants (circular links,
// bitmap bits beyond the entry count clear, header flags consistent, the
// per-block counts and shortcuts agreeing with the bitmaps).
void GrFreeListValidate(const GrFreeList* freeList);
#endif
