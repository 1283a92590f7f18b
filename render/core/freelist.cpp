#include "render/core/freelist.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "render/core/core_local.h"

// Block layout, one allocation per block:
//   Block             next / previous block of the same list, then the
//                     block's place in list order, its used-entry count and
//                     the lowest bitmap word that may have a clear bit
//   bitmap            (entriesPerBlock + 63) / 64 words of 64 bits; entry i
//                     is used when bit i % 64 of word i / 64 is set
//   padding           up to the first multiple of the alignment
//   entries           entriesPerBlock * entrySize bytes
//
// Allocation takes the first clear bit of the first block in list order that
// has one, the bitmap read a word at a time.  Two shortcuts find it without
// a walk: the list's `room` (every block in front of it is full) and each
// block's `roomWord` (every word below it is full); both only ever point at
// or before the entry the walk would find, so the choice is the walk's.
// Frees find their block through the list's two `recent` blocks, else
// through its blocks sorted by address.  Shortcuts are written only when
// they change, so that one allocation's loads do not wait for the last
// one's stores.  Entries not in use stay poisoned.

namespace {

struct Block {
    GrLink link;            // first, so that the block is its link
    std::uint8_t* entries;  // the first entry
    std::int64_t rank;      // list order: lower ranks lie nearer the head
    std::uint32_t used;     // entries in use
    std::uint32_t roomWord; // no clear bit in the bitmap words below this one
};

// Process lifetime: the free-list module, open between GrFreeListModuleOpen
// and GrFreeListModuleClose.
struct FreeListModule {
    GrFreeList* all = nullptr;        // every free list except the header list
    GrFreeList headerListRecord{};    // caller-owned header of the header list
    GrFreeList* headerList = nullptr; // free list of free-list headers
    int preallocate = 1;
    bool open = false;
};
FreeListModule module;

Block* BlockOf(GrLink* link) { return reinterpret_cast<Block*>(link); }
std::uint64_t* Bitmap(GrLink* block) { return reinterpret_cast<std::uint64_t*>(BlockOf(block) + 1); }

std::size_t BitmapWords(const GrFreeList* list) { return (list->entriesPerBlock + 63) / 64; }

#ifdef VOST_VALIDATE
bool Used(const std::uint64_t* bitmap, std::size_t index) { return (bitmap[index / 64] >> (index % 64)) & 1; }
#endif

std::uint8_t* Entries(const GrFreeList*, GrLink* block) { return BlockOf(block)->entries; }

// Entry sizes are 2^shift x an odd factor, and an odd number has an inverse
// modulo 2^64, so an offset that is an exact multiple of the entry size
// divides by a shift and a multiplication; any other offset comes out as an
// index that does not map back to it.
void SetEntryDivider(GrFreeList* list)
{
    list->entryShift = static_cast<std::uint32_t>(std::countr_zero(list->entrySize));
    const std::uint64_t odd = list->entrySize >> list->entryShift;
    std::uint64_t x = odd; // right in the low 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) {
        x *= 2 - odd * x;
    }
    list->entryInverse = x;
}

std::size_t EntryIndex(const GrFreeList* list, std::size_t offset)
{
    return static_cast<std::size_t>((offset >> list->entryShift) * list->entryInverse);
}

std::size_t BlockBytes(const GrFreeList* list)
{
    return sizeof(Block) + BitmapWords(list) * 8 + list->alignment + list->entriesPerBlock * list->entrySize;
}

void InsertAtHead(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

void Unlink(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

// Ranks follow the list order again after blocks were moved.
void Rerank(GrFreeList* list)
{
    std::int64_t rank = 0;
    for (GrLink* block = list->blocks.next; block != &list->blocks; block = block->next) {
        BlockOf(block)->rank = rank++;
    }
}

// The number of blocks in `byAddress` whose entries start at or below
// `address`.  Without branches on the comparisons: a free that misses
// `recent` lands in any block.
std::uint32_t CountAtOrBelow(const GrFreeList* list, const void* address)
{
    const GrFreeListArea* base = list->byAddress;
    std::uint32_t count = list->blockCount;
    if (count == 0) {
        return 0;
    }
    while (count > 1) {
        const std::uint32_t half = count / 2;
        base = base[half].entries <= address ? base + half : base;
        count -= half;
    }
    return static_cast<std::uint32_t>(base - list->byAddress) + (base->entries <= address ? 1 : 0);
}

// Room in `byAddress` for `capacity` blocks.
bool GrowIndex(GrFreeList* list, std::uint32_t capacity)
{
    if (capacity <= list->byAddressCapacity) {
        return true;
    }
    auto* grown = static_cast<GrFreeListArea*>(GrRealloc(list->byAddress, capacity * sizeof(GrFreeListArea)));
    if (!grown) {
        return false;
    }
    list->byAddress = grown;
    list->byAddressCapacity = capacity;
    return true;
}

bool IndexBlock(GrFreeList* list, GrLink* block)
{
    if (list->blockCount == list->byAddressCapacity &&
        !GrowIndex(list, list->byAddressCapacity ? 2 * list->byAddressCapacity : 8)) {
        return false;
    }
    const std::uint32_t at = CountAtOrBelow(list, BlockOf(block)->entries);
    std::memmove(list->byAddress + at + 1, list->byAddress + at, (list->blockCount - at) * sizeof(GrFreeListArea));
    list->byAddress[at] = GrFreeListArea{BlockOf(block)->entries, block};
    ++list->blockCount;
    return true;
}

void UnindexBlock(GrFreeList* list, GrLink* block)
{
    const std::uint32_t at = CountAtOrBelow(list, BlockOf(block)->entries) - 1;
    std::memmove(list->byAddress + at, list->byAddress + at + 1, (list->blockCount - at - 1) * sizeof(GrFreeListArea));
    --list->blockCount;
}

// An empty block from the heap, in no list, its entries poisoned.
Block* MakeBlock(const GrFreeList* list)
{
    auto* block = static_cast<Block*>(GrMalloc(BlockBytes(list)));
    if (!block) {
        return nullptr;
    }
    block->link.next = block->link.prev = nullptr;
    block->rank = 0;
    block->used = 0;
    block->roomWord = 0;
    std::memset(Bitmap(&block->link), 0, BitmapWords(list) * 8);
    auto end = reinterpret_cast<std::uintptr_t>(Bitmap(&block->link) + BitmapWords(list));
    block->entries = reinterpret_cast<std::uint8_t*>((end + list->alignment - 1) &
                                                     ~(static_cast<std::uintptr_t>(list->alignment) - 1));
    GrPoison(block->entries, list->entriesPerBlock * list->entrySize);
    return block;
}

void DropBlock(const GrFreeList* list, GrLink* block)
{
    GrUnpoison(block, BlockBytes(list));
    GrFree(block);
}

// A spare when there is one, else a block from the heap, at the head of the
// list either way.
GrLink* NewBlock(GrFreeList* list)
{
    GrLink* spare = list->spares;
    Block* block = spare ? BlockOf(spare) : MakeBlock(list);
    if (!block) {
        return nullptr;
    }
    if (!IndexBlock(list, &block->link)) {
        if (!spare) {
            DropBlock(list, &block->link);
        }
        return nullptr;
    }
    if (spare) {
        list->spares = spare->next;
        --list->spareCount;
    }
    const GrLink* first = list->blocks.next;
    block->rank = first == &list->blocks ? 0 : BlockOf(const_cast<GrLink*>(first))->rank - 1;
    block->used = 0;
    block->roomWord = 0;
    InsertAtHead(&list->blocks, &block->link);
    return &block->link;
}

// An unlinked empty block leaves the index, for the spares while they have
// room, else for the heap.
void FreeBlock(GrFreeList* list, GrLink* block)
{
    UnindexBlock(list, block);
    if (list->spareCount < list->spareLimit) {
        block->next = list->spares;
        block->prev = nullptr;
        list->spares = block;
        ++list->spareCount;
        return;
    }
    DropBlock(list, block);
}

bool IsOnlyBlock(const GrFreeList* list, const GrLink* block)
{
    return block->next == &list->blocks && block->prev == &list->blocks;
}

// The first entry of the block whose bit is clear, from word `word` on
// (every word below it is full); the caller knows there is one.
std::size_t FirstClear(const std::uint64_t* bitmap, std::size_t word)
{
    std::uint64_t clear = ~bitmap[word];
    while (clear == 0) {
        clear = ~bitmap[++word];
    }
    return word * 64 + static_cast<std::size_t>(std::countr_zero(clear));
}

void LinkGlobal(GrFreeList* list)
{
    list->prev = nullptr;
    list->next = module.all;
    if (module.all) {
        module.all->prev = list;
    }
    module.all = list;
}

void UnlinkGlobal(GrFreeList* list)
{
    if (list->prev) {
        list->prev->next = list->next;
    } else if (module.all == list) {
        module.all = list->next;
    }
    if (list->next) {
        list->next->prev = list->prev;
    }
    list->next = list->prev = nullptr;
}

void FreeAllBlocks(GrFreeList* list)
{
    GrLink* block = list->blocks.next;
    while (block != &list->blocks) {
        GrLink* next = block->next;
        DropBlock(list, block);
        block = next;
    }
    while (list->spares) {
        GrLink* next = list->spares->next;
        DropBlock(list, list->spares);
        list->spares = next;
    }
    list->spareCount = 0;
    list->blockCount = 0;
    list->blocks.next = list->blocks.prev = &list->blocks;
    list->room = &list->blocks;
    list->recent[0] = list->recent[1] = nullptr;
    GrFree(list->byAddress);
    list->byAddress = nullptr;
    list->byAddressCapacity = 0;
}

// Gives a header back to where it came from: the header list when it is one
// of its entries, the heap otherwise.
void ReleaseHeader(GrFreeList* header)
{
    if (header->flags & grFREELISTFLAG_STATIC) {
        return;
    }
    if (module.headerList && GrFreeListFree(module.headerList, header)) {
        return;
    }
    GrFree(header);
}

} // namespace

void* GrRuntimeMalloc(std::size_t size) { return std::malloc(size); }
void GrRuntimeFree(void* memory) { std::free(memory); }
void* GrRuntimeRealloc(void* memory, std::size_t size) { return std::realloc(memory, size); }
void* GrRuntimeCalloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
        return nullptr;
    }
    void* memory = std::malloc(count * size);
    if (memory) {
        std::memset(memory, 0, count * size);
    }
    return memory;
}

GrFreeList* GrFreeListCreateAndPreallocate(std::size_t entrySize, std::size_t entriesPerBlock, std::size_t alignment,
                                           std::size_t preallocBlocks, GrFreeList* header)
{
    assert(entriesPerBlock > 0);
    if (!module.preallocate) {
        preallocBlocks = 0;
    }
    if (alignment == 0) {
        alignment = 4;
    }
    assert((alignment & (alignment - 1)) == 0 && "free-list alignment must be a power of two");
    if (alignment < kGrFreeListMinAlignment) {
        alignment = kGrFreeListMinAlignment;
    }
    if (entrySize == 0) {
        entrySize = 1;
    }

    GrFreeList* list = header;
    std::uint32_t flags = grFREELISTFLAG_STATIC | grFREELISTFLAG_FREEBLOCKS;
    if (!list) {
        flags = grFREELISTFLAG_FREEBLOCKS;
        list = static_cast<GrFreeList*>(module.headerList ? GrFreeListAlloc(module.headerList)
                                                          : GrMalloc(sizeof(GrFreeList)));
        if (!list) {
            return nullptr;
        }
    }
    list->entrySize = (entrySize + alignment - 1) / alignment * alignment;
    list->entriesPerBlock = entriesPerBlock;
    list->bitmapBytes = (entriesPerBlock + 7) / 8;
    list->alignment = alignment;
    list->blocks.next = list->blocks.prev = &list->blocks;
    list->flags = flags;
    list->next = list->prev = nullptr;
    list->room = &list->blocks;
    list->recent[0] = list->recent[1] = nullptr;
    list->blockCount = 0;
    list->keepBlocks = 1;
    list->byAddressCapacity = 0;
    list->byAddress = nullptr;
    list->spares = nullptr;
    list->spareCount = 0;
    list->spareLimit = 0;
    SetEntryDivider(list);

    for (std::size_t i = 0; i < preallocBlocks; ++i) {
        if (!NewBlock(list)) {
            FreeAllBlocks(list);
            ReleaseHeader(list);
            return nullptr;
        }
    }
    list->room = list->blocks.next;
    LinkGlobal(list);
    return list;
}

GrFreeList* GrFreeListCreate(std::size_t entrySize, std::size_t entriesPerBlock, std::size_t alignment)
{
    return GrFreeListCreateAndPreallocate(entrySize, entriesPerBlock, alignment, 1, nullptr);
}

int GrFreeListDestroy(GrFreeList* freeList)
{
    FreeAllBlocks(freeList);
    UnlinkGlobal(freeList);
    ReleaseHeader(freeList);
    return 1;
}

namespace {

// The block to allocate from when `room` is full or the head: the first
// block after it with a clear bit, else a new block at the head.
[[gnu::noinline]] GrLink* BlockWithRoom(GrFreeList* list)
{
    GrLink* head = &list->blocks;
    GrLink* link = list->room;
    while (link != head && BlockOf(link)->used == list->entriesPerBlock) {
        link = link->next;
    }
    if (link == head) {
        link = NewBlock(list);
        if (!link) {
            list->room = head;
            return nullptr;
        }
    }
    list->room = link;
    return link;
}

inline void* AllocEntry(GrFreeList* list)
{
    GrLink* link = list->room;
    if (link == &list->blocks || BlockOf(link)->used == list->entriesPerBlock) [[unlikely]] {
        if (!(link = BlockWithRoom(list))) {
            return nullptr;
        }
    }
    Block* block = BlockOf(link);
    std::uint64_t* bitmap = Bitmap(link);
    const std::size_t index = FirstClear(bitmap, block->roomWord);
    const std::size_t word = index / 64;
    bitmap[word] |= std::uint64_t{1} << (index % 64);
    ++block->used;
    if (word != block->roomWord) {
        block->roomWord = static_cast<std::uint32_t>(word);
    }
    if (list->recent[0] != link) {
        list->recent[1] = list->recent[0];
        list->recent[0] = link;
    }
    std::uint8_t* entry = Entries(list, link) + index * list->entrySize;
    GrUnpoison(entry, list->entrySize);
    return entry;
}

// The block holding `address` when neither recent block does: through the
// blocks sorted by address; null when it lies in none.  Makes it the most
// recent block.
[[gnu::noinline]] GrLink* FindBlockOfEntry(GrFreeList* list, const std::uint8_t* address)
{
    const std::uint32_t below = CountAtOrBelow(list, address);
    if (below == 0 || address >= list->byAddress[below - 1].entries + list->entriesPerBlock * list->entrySize) {
        return nullptr;
    }
    GrLink* link = list->byAddress[below - 1].block;
    list->recent[1] = list->recent[0];
    list->recent[0] = link;
    return link;
}

// A block whose last entry was freed leaves the list (flags bit 1, not the
// only block).
[[gnu::noinline]] void ReleaseEmptyBlock(GrFreeList* list, GrLink* link)
{
    // Every block in front of `room` stays full without this one.
    if (list->room == link) {
        list->room = link->next;
    }
    Unlink(link);
    FreeBlock(list, link);
    list->recent[0] = list->recent[1];
    list->recent[1] = nullptr;
}

inline GrFreeList* FreeEntry(GrFreeList* list, void* entry)
{
    auto* address = static_cast<std::uint8_t*>(entry);
    const std::size_t span = list->entriesPerBlock * list->entrySize;
    auto holds = [&](GrLink* block) {
        return block && static_cast<std::size_t>(address - Entries(list, block)) < span;
    };
    GrLink* link = list->recent[0];
    if (!holds(link)) [[unlikely]] {
        link = list->recent[1];
        if (holds(link)) {
            list->recent[1] = list->recent[0];
            list->recent[0] = link;
        } else if (!(link = FindBlockOfEntry(list, address))) {
            return nullptr;
        }
    }
    const std::size_t offset = static_cast<std::size_t>(address - Entries(list, link));
    const std::size_t index = EntryIndex(list, offset);
    if (index >= list->entriesPerBlock || index * list->entrySize != offset) [[unlikely]] {
        assert(!"address inside an entry, not at its start");
        return nullptr;
    }
    const std::uint64_t mask = std::uint64_t{1} << (index % 64);
    const std::size_t word = index / 64;
    std::uint64_t* bitmap = Bitmap(link);
    if (!(bitmap[word] & mask)) [[unlikely]] {
        assert(!"free-list entry freed twice");
        return nullptr; // the counts stay right
    }
    bitmap[word] &= ~mask;
    GrPoison(address, list->entrySize);
    Block* block = BlockOf(link);
    --block->used;
    if (word < block->roomWord) {
        block->roomWord = static_cast<std::uint32_t>(word);
    }
    if (block->used == 0 && (list->flags & grFREELISTFLAG_FREEBLOCKS) && list->blockCount > list->keepBlocks &&
        !IsOnlyBlock(list, link)) [[unlikely]] {
        ReleaseEmptyBlock(list, link);
        return list;
    }
    GrLink* room = list->room;
    if (room != link && (room == &list->blocks || block->rank < BlockOf(room)->rank)) {
        list->room = link;
    }
    return list;
}

} // namespace

// The engine's entry functions are the free list's own unless GrEngineInit
// chose the no-free-lists mode: called directly then, so they inline.
void* GrFreeListAlloc(GrFreeList* freeList)
{
    const auto alloc = grEngineInstance->freeListEntryAlloc;
    return alloc == GrFreeListEntryAllocDefault ? AllocEntry(freeList) : alloc(freeList);
}

GrFreeList* GrFreeListFree(GrFreeList* freeList, void* entry)
{
    const auto release = grEngineInstance->freeListEntryFree;
    return release == GrFreeListEntryFreeDefault ? FreeEntry(freeList, entry) : release(freeList, entry);
}

void* GrFreeListEntryAllocDefault(GrFreeList* list) { return AllocEntry(list); }

GrFreeList* GrFreeListEntryFreeDefault(GrFreeList* list, void* entry) { return FreeEntry(list, entry); }

void* GrFreeListEntryAllocMalloc(GrFreeList* list) { return GrMalloc(list->entrySize); }

GrFreeList* GrFreeListEntryFreeMalloc(GrFreeList* list, void* entry)
{
    GrFree(entry);
    return list;
}

std::size_t GrFreeListPurge(GrFreeList* list)
{
    std::size_t remaining = 0;
    for (GrLink* block = list->blocks.next; block != &list->blocks; block = block->next) {
        ++remaining;
    }
    std::size_t freed = 0;
    GrLink* block = list->blocks.next;
    while (block != &list->blocks) {
        GrLink* next = block->next;
        if (BlockOf(block)->used != 0) {
            Unlink(block);
            InsertAtHead(&list->blocks, block);
        } else if (remaining > 1 && remaining > list->keepBlocks) {
            Unlink(block);
            FreeBlock(list, block);
            --remaining;
            ++freed;
        }
        block = next;
    }
    Rerank(list);
    list->room = list->blocks.next;
    list->recent[0] = list->recent[1] = nullptr;
    // Report the entry memory released, not one entry per block.
    return freed * list->entriesPerBlock * list->entrySize;
}

void GrFreeListSetKeptBlocks(GrFreeList* list, std::size_t blocks)
{
    list->keepBlocks = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(blocks, 1), UINT32_MAX));
}

// A hold beyond any pool's needs is refused before it allocates.
constexpr std::size_t kMostSpareBlocks = 65536;

int GrFreeListHoldSpareBlocks(GrFreeList* list, std::size_t blocks)
{
    if (blocks > kMostSpareBlocks) {
        return 0;
    }
    const auto wanted = static_cast<std::uint32_t>(blocks);
    // The index has room for every block the list may come to hold, so that
    // taking a spare never grows it.
    if (!GrowIndex(list, wanted)) {
        return 0;
    }
    list->spareLimit = std::max(list->spareLimit, wanted);
    while (list->blockCount + list->spareCount < wanted) {
        Block* block = MakeBlock(list);
        if (!block) {
            return 0;
        }
        block->link.next = list->spares;
        list->spares = &block->link;
        ++list->spareCount;
    }
    return 1;
}

std::size_t GrFreeListPurgeAllFreeLists()
{
    std::size_t total = 0;
    for (GrFreeList* list = module.all; list; list = list->next) {
        total += GrFreeListPurge(list);
    }
    return total;
}

GrFreeList* GrFreeListForAllUsed(GrFreeList* list, GrFreeListCallBack callback, void* data)
{
    // A block's bitmap is copied before its entries are visited (callbacks
    // may free and allocate entries).  Walks run every frame over the
    // object lists, so blocks of up to 2048 entries take the copy on the
    // stack; only larger ones allocate it.
    constexpr std::size_t kLocalWords = 32;
    std::uint64_t local[kLocalWords];
    const std::size_t words = BitmapWords(list);
    auto* snapshot = words <= kLocalWords ? local : static_cast<std::uint64_t*>(GrMalloc(words * 8));
    if (!snapshot) {
        return nullptr;
    }
    GrLink* block = list->blocks.next;
    while (block != &list->blocks) {
        GrLink* next = block->next;
        // The blocks are separate allocations: the next one's header is
        // fetched while this one's entries are visited.
        __builtin_prefetch(next);
        if (words == 1) {
            snapshot[0] = Bitmap(block)[0];
        } else {
            std::memcpy(snapshot, Bitmap(block), words * 8);
        }
        std::uint8_t* entries = Entries(list, block);
        // The used entries of the snapshot in order, a set bit at a time.
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t bits = snapshot[w]; bits != 0; bits &= bits - 1) {
                const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                callback(entries + i * list->entrySize, data);
            }
        }
        block = next;
    }
    if (snapshot != local) {
        GrFree(snapshot);
    }
    return list;
}

void GrFreeListSetFlags(int preallocate) { module.preallocate = preallocate; }

int GrFreeListGetFlags() { return module.preallocate; }

int GrFreeListModuleOpen(const GrMemoryFunctions* memoryFunctions)
{
    if (module.open) {
        return 0;
    }
    grEngineInstance->memoryFuncs = memoryFunctions ? *memoryFunctions : grDefaultMemoryFunctions;
    module.all = nullptr;
    module.headerList = nullptr;
    // Never preallocated, so creating it cannot fail.
    int preallocate = module.preallocate;
    module.preallocate = 0;
    module.headerList =
        GrFreeListCreateAndPreallocate(sizeof(GrFreeList), 16, alignof(GrFreeList), 0, &module.headerListRecord);
    module.preallocate = preallocate;
    UnlinkGlobal(module.headerList);
    module.open = true;
    return 1;
}

int GrFreeListModuleClose()
{
    if (!module.open) {
        return 0;
    }
    while (module.all) {
        GrFreeListDestroy(module.all);
    }
    GrFreeList* headerList = module.headerList;
    module.headerList = nullptr;
    GrFreeListDestroy(headerList);
    module.open = false;
    return 1;
}

#ifdef VOST_VALIDATE
void GrFreeListValidate(const GrFreeList* list)
{
    GR_VALIDATE(list->entrySize % list->alignment == 0);
    GR_VALIDATE(list->bitmapBytes == (list->entriesPerBlock + 7) / 8);
    GR_VALIDATE((list->flags & grFREELISTFLAG_FREEBLOCKS) != 0);
    const GrLink* head = &list->blocks;
    bool beforeRoom = list->room != head;
    int recentFound = (list->recent[0] == nullptr) + (list->recent[1] == nullptr);
    const Block* previous = nullptr;
    for (const GrLink* link = head->next; link != head; link = link->next) {
        GR_VALIDATE(link->next->prev == link && link->prev->next == link);
        const auto* block = reinterpret_cast<const Block*>(link);
        const auto* bitmap = reinterpret_cast<const std::uint64_t*>(block + 1);
        for (std::size_t i = list->entriesPerBlock; i < BitmapWords(list) * 64; ++i) {
            GR_VALIDATE(!Used(bitmap, i));
        }
        std::size_t used = 0;
        for (std::size_t i = 0; i < BitmapWords(list); ++i) {
            used += static_cast<std::size_t>(std::popcount(bitmap[i]));
        }
        GR_VALIDATE(block->used == used);
        for (std::size_t i = 0; i < std::size_t{block->roomWord} * 64 && i < list->entriesPerBlock; ++i) {
            GR_VALIDATE(Used(bitmap, i));
        }
        GR_VALIDATE(block->roomWord < BitmapWords(list));
        GR_VALIDATE(!previous || previous->rank < block->rank);
        previous = block;
        if (link == list->room) {
            beforeRoom = false;
        }
        GR_VALIDATE(!beforeRoom || block->used == list->entriesPerBlock);
        recentFound += (link == list->recent[0]) + (link == list->recent[1]);
    }
    GR_VALIDATE(!beforeRoom);
    GR_VALIDATE(recentFound == 2);
    std::size_t blocks = 0;
    for (const GrLink* link = head->next; link != head; link = link->next) {
        ++blocks;
    }
    GR_VALIDATE(list->blockCount == blocks && list->blockCount <= list->byAddressCapacity);
    for (std::uint32_t i = 0; i < list->blockCount; ++i) {
        GR_VALIDATE(reinterpret_cast<const Block*>(list->byAddress[i].block)->entries == list->byAddress[i].entries);
    }
    for (std::uint32_t i = 1; i < list->blockCount; ++i) {
        GR_VALIDATE(list->byAddress[i - 1].entries < list->byAddress[i].entries);
    }
    std::uint32_t spares = 0;
    for (const GrLink* link = list->spares; link; link = link->next) {
        const auto* block = reinterpret_cast<const Block*>(link);
        const auto* bitmap = reinterpret_cast<const std::uint64_t*>(block + 1);
        GR_VALIDATE(block->used == 0);
        for (std::size_t i = 0; i < BitmapWords(list); ++i) {
            GR_VALIDATE(bitmap[i] == 0);
        }
        GR_VALIDATE(link != list->recent[0] && link != list->recent[1] && link != list->room);
        ++spares;
    }
    GR_VALIDATE(spares == list->spareCount && spares <= list->spareLimit);
}
#endif
