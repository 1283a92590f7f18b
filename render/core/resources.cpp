/*
 * Hands out entries for device data from one fixed piece of memory and evicts old entries when a
 * request does not fit. Underneath is a best-fit heap of blocks chained in address order; above
 * it, two circular lists hold the entries of the current frame and of earlier frames, newest at
 * the head. Allocation retries the heap after each eviction, taking from the tail of the earlier
 * frames before it touches the current one. Heap, lists and byte count must change together, so
 * entries are freed through Discard.
 */
#include "render/core/resources.h"

#include <cstring>
#include <initializer_list>

#include "render/core/core_local.h"
#include "render/core/error.h"

namespace {

// Data() is the address just past the header, so a one-granule header keeps the data aligned
// whenever the block is.
static_assert(sizeof(GrArenaBlock) == kGrArenaGranule, "an arena block header is one granule");

std::int32_t moduleOffset = -1;
int moduleOpen = 0;

GrResourcesModule* Module()
{
    return reinterpret_cast<GrResourcesModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// Exact multiples stay as they are: with a granule of 32, 32 gives 32 and 33 gives 64.
std::uintptr_t RoundUp(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }
std::uintptr_t RoundDown(std::uintptr_t n, std::uintptr_t to) { return n / to * to; }

std::uint8_t* Data(GrArenaBlock* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }

// ---- arena heap ----

// The heap starts with its header; the first block at the first granule
// boundary past it; one free block spans the rest, cut at a granule boundary.
GrArenaHeap* HeapInit(std::uint8_t* memory, std::size_t bytes)
{
    auto start = reinterpret_cast<std::uintptr_t>(memory);
    // For 1024 bytes at 0x1000 the first block is at 0x1020 and the end at 0x1400, which leaves
    // 1024 - 32 - 32 = 960 data bytes.
    std::uintptr_t firstBlock = RoundUp(start + sizeof(GrArenaHeap), kGrArenaGranule);
    std::uintptr_t end = RoundDown(start + bytes, kGrArenaGranule);
    if (end < firstBlock + 2 * kGrArenaGranule) {
        return nullptr; // less than one granule of data
    }
    auto* heap = reinterpret_cast<GrArenaHeap*>(memory);
    auto* block = reinterpret_cast<GrArenaBlock*>(firstBlock);
    *block = GrArenaBlock{heap, nullptr, nullptr, static_cast<std::uint32_t>(end - firstBlock - kGrArenaGranule), 0};
    heap->first = block;
    heap->firstFree = block;
    GrPoison(Data(block), block->size);
    return heap;
}

void* HeapAlloc(GrArenaHeap* heap, std::uint32_t bytes)
{
    std::uintptr_t need = RoundUp(bytes, kGrArenaGranule);
    GrArenaBlock* best = nullptr;
    // Looks for the smallest free block that fits; among equals the lowest in memory wins, since
    // only a strictly smaller one replaces it. No free block lies before firstFree, so the walk
    // can begin there.
    for (GrArenaBlock* b = heap->firstFree; b; b = b->next) {
        if (!b->inUse && b->size >= need && (!best || b->size < best->size)) {
            best = b;
        }
    }
    if (!best) {
        return nullptr;
    }
    // Splits only if the rest can hold a header and more than one granule of data. For a need of
    // 64, a block of 160 leaves a free one of 160 - 64 - 32 = 64, while a block of 128 is handed
    // out whole.
    if (best->size > need + 2 * kGrArenaGranule) {
        // Free data (poisoned) becomes the new block's header, and a free
        // follower's header becomes free data.
        auto* split = reinterpret_cast<GrArenaBlock*>(Data(best) + need);
        GrUnpoison(split, sizeof *split);
        GrArenaBlock* following = best->next;
        // Joining a free follower removes its header while the split adds one, so the two cancel
        // out: 160 + 96 - 64 = 192.
        if (following && !following->inUse) {
            *split = GrArenaBlock{heap, following->next, best,
                                  static_cast<std::uint32_t>(best->size + following->size - need), 0};
            GrPoison(following, sizeof *following);
        } else {
            *split =
                GrArenaBlock{heap, following, best, static_cast<std::uint32_t>(best->size - need - kGrArenaGranule), 0};
        }
        if (split->next) {
            split->next->prev = split;
        }
        best->next = split;
        best->size = static_cast<std::uint32_t>(need);
    }
    // The mark moves on to the next free block, which may be the piece just split off, or to null
    // when none is left.
    if (best == heap->firstFree) {
        GrArenaBlock* b = best->next;
        while (b && b->inUse) {
            b = b->next;
        }
        heap->firstFree = b;
    }
    best->inUse = 1;
    // Opens only the requested bytes; the padding up to the granule stays poisoned.
    GrUnpoison(Data(best), bytes);
    return Data(best);
}

void HeapFree(void* data)
{
    GrArenaBlock* block = reinterpret_cast<GrArenaBlock*>(data) - 1;
    GrArenaHeap* heap = block->heap;
    block->inUse = 0;
    GrPoison(Data(block), block->size);
    // Done before merging: if the following block was the first free one, its header is about to
    // vanish and the mark must already have left it.
    if (!heap->firstFree || block < heap->firstFree) {
        heap->firstFree = block;
    }
    // A merged block's header becomes free data of its neighbour.
    if (block->prev && !block->prev->inUse) {
        GrArenaBlock* prev = block->prev;
        // The absorbed header becomes data as well: 64 and 96 merge into 64 + 96 + 32 = 192.
        prev->size += block->size + kGrArenaGranule;
        prev->next = block->next;
        if (block->next) {
            block->next->prev = prev;
        }
        GrPoison(block, sizeof *block);
        block = prev;
    }
    if (block->next && !block->next->inUse) {
        GrArenaBlock* next = block->next;
        block->size += next->size + kGrArenaGranule;
        block->next = next->next;
        if (next->next) {
            next->next->prev = block;
        }
        GrPoison(next, sizeof *next);
    }
}

// Data bytes of the biggest block the empty arena could hand out.
std::uint32_t HeapCapacity(const GrResourcesModule* m)
{
    if (!m->memory) {
        return 0;
    }
    auto start = reinterpret_cast<std::uintptr_t>(m->memory);
    std::uintptr_t firstBlock = RoundUp(start + sizeof(GrArenaHeap), kGrArenaGranule);
    std::uintptr_t end = RoundDown(start + static_cast<std::uintptr_t>(m->arenaSize), kGrArenaGranule);
    return static_cast<std::uint32_t>(end - firstBlock - kGrArenaGranule);
}

// ---- entry lists ----

void ListReset(GrLink* head) { head->next = head->prev = head; }
// An empty list is a head linked to itself, so inserting and unlinking need no null checks.
bool ListEmpty(const GrLink* head) { return head->next == head; }

void ListInsertHead(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

void ListUnlink(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // A null `next` marks an entry as being on no list; in a circular list a linked entry never
    // has one.
    link->next = link->prev = nullptr;
}

// Works because `link` is the first member of GrResEntry.
GrResEntry* EntryOf(GrLink* link) { return reinterpret_cast<GrResEntry*>(link); }

// Tells the owner, then gives the entry's memory back.
void Discard(GrResEntry* entry)
{
    // The callback runs while the entry is still linked and its memory intact; the owner's slot is
    // cleared after it returns.
    if (entry->destroyNotify) {
        entry->destroyNotify(entry);
    }
    if (entry->ownerRef) {
        *entry->ownerRef = nullptr;
    }
    // An entry on no list is not from the arena heap, so it goes back to the general allocator and
    // leaves bytesInUse alone.
    if (!entry->link.next) {
        GrFree(entry);
        return;
    }
    ListUnlink(&entry->link);
    Module()->bytesInUse -= entry->size;
    HeapFree(entry);
}

bool EvictOldest(GrResourcesModule* m)
{
    // New and reused entries go in at the head, so the tail is the one unused for longest. Only
    // evictions from the current frame add to evictedBytes.
    if (!ListEmpty(m->previousFrames)) {
        Discard(EntryOf(m->previousFrames->prev));
        return true;
    }
    if (!ListEmpty(m->currentFrame)) {
        GrResEntry* entry = EntryOf(m->currentFrame->prev);
        m->evictedBytes += entry->size;
        Discard(entry);
        return true;
    }
    return false;
}

void EmptyLists(GrResourcesModule* m)
{
    for (GrLink* head : {m->previousFrames, m->currentFrame}) {
        while (!ListEmpty(head)) {
            Discard(EntryOf(head->next));
        }
    }
    m->evictedBytes = 0;
}

void FreeArena(GrResourcesModule* m)
{
    if (m->memory) {
        // Lifts the poison over the whole arena before the allocator gets it back; arenaSize must
        // still hold the size it was made with.
        GrUnpoison(m->memory, static_cast<std::size_t>(m->arenaSize));
        GrFree(m->memory);
    }
    m->memory = nullptr;
}

bool MakeArena(GrResourcesModule* m, std::int32_t size)
{
    m->memory = nullptr;
    m->arenaSize = size;
    if (size == 0) {
        return true; // no memory: every allocation fails with error 12
    }
    m->memory = static_cast<std::uint8_t*>(GrMalloc(static_cast<std::size_t>(size)));
    if (!m->memory) {
        // A failed arena is left like one of size 0, without memory, so later allocations are
        // refused.
        m->arenaSize = 0;
        GrErrorRecord(grERROROUTOFMEMORY);
        return false;
    }
    if (!HeapInit(m->memory, static_cast<std::size_t>(size))) {
        GrFree(m->memory);
        m->memory = nullptr;
        m->arenaSize = 0;
        GrErrorRecord(grERRORRESOURCEARENA);
        return false;
    }
    return true;
}

} // namespace

GrResourcesModule* GrResourcesGetModule() { return moduleOpen ? Module() : nullptr; }

GrResEntry* GrResourcesAllocateResEntry(void* owner, GrResEntry** ownerRef, std::int32_t size,
                                        GrResEntryDestroyNotify destroyNotify)
{
    GrResourcesModule* m = GrResourcesGetModule();
    // Computed in 64 bits so that adding the header to a size near INT32_MAX cannot wrap. A
    // negative size counts as 0 here and is refused just below.
    std::uint64_t bytes = static_cast<std::uint64_t>(size < 0 ? 0 : size) + sizeof(GrResEntry);
    // A request the empty arena could not hold fails before anything is evicted.
    if (!m || !m->memory || size < 0 || RoundUp(bytes, kGrArenaGranule) > HeapCapacity(m)) {
        if (ownerRef) {
            *ownerRef = nullptr;
        }
        GrErrorRecord(grERRORRESOURCEARENA);
        return nullptr;
    }
    auto* heap = reinterpret_cast<GrArenaHeap*>(m->memory);
    void* memory = nullptr;
    // Each pass discards an entry, and HeapFree merges its space with free neighbours. At worst
    // the arena becomes one free block again, which the check above has shown to be big enough.
    while (!(memory = HeapAlloc(heap, static_cast<std::uint32_t>(bytes)))) {
        if (!EvictOldest(m)) {
            if (ownerRef) {
                *ownerRef = nullptr;
            }
            GrErrorRecord(grERRORRESOURCEARENA);
            return nullptr;
        }
    }
    auto* entry = static_cast<GrResEntry*>(memory);
    entry->size = size;
    entry->owner = owner;
    entry->ownerRef = ownerRef;
    entry->destroyNotify = destroyNotify;
    ListInsertHead(m->currentFrame, &entry->link);
    m->bytesInUse += size;
    if (ownerRef) {
        *ownerRef = entry;
    }
    return entry;
}

int GrResourcesFreeResEntry(GrResEntry* entry)
{
    Discard(entry);
    return 1;
}

GrResEntry* GrResourcesUseResEntry(GrResEntry* entry)
{
    GrResourcesModule* m = GrResourcesGetModule();
    if (!m || !entry->link.next) {
        return entry;
    }
    ListUnlink(&entry->link);
    ListInsertHead(m->currentFrame, &entry->link);
    return entry;
}

int GrResourcesEmptyArena()
{
    if (GrResourcesModule* m = GrResourcesGetModule()) {
        EmptyLists(m);
    }
    return 1;
}

int GrResourcesNextFrame()
{
    GrResourcesModule* m = GrResourcesGetModule();
    if (!m) {
        return 1;
    }
    GrLink* current = m->currentFrame;
    GrLink* previous = m->previousFrames;
    if (!ListEmpty(previous)) {
        // Splice the older entries after the current frame's.
        previous->next->prev = current->prev;
        // With current C2, C1 and previous P2, P1, newest first, the result is C2, C1, P2, P1, so
        // P1 is still evicted first. `current->prev` is needed here before it is replaced below.
        current->prev->next = previous->next;
        previous->prev->next = current;
        current->prev = previous->prev;
        ListReset(previous);
    }
    // The heads swap roles: the joined list becomes the previous one, and the other head, empty by
    // now, collects the new frame's entries.
    m->previousFrames = current;
    m->currentFrame = previous;
    m->evictedBytes = 0;
    return 1;
}

int GrResourcesSetArenaSize(std::int32_t size)
{
    if (size < 0) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    GrResourcesModule* m = GrResourcesGetModule();
    if (!m) {
        // Nothing is allocated yet; GrResourcesModuleOpen reads this size when it builds the
        // arena.
        grEngineInstance->resArenaInitSize = size;
        return 1;
    }
    // Entries live in the old memory, so they are discarded and their owners told before it is
    // freed. If the new arena cannot be made, the module stays without one and the stored start
    // size keeps its earlier value.
    EmptyLists(m);
    FreeArena(m);
    if (!MakeArena(m, size)) {
        return 0;
    }
    grEngineInstance->resArenaInitSize = size;
    return 1;
}

void* GrResourcesModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* m = reinterpret_cast<GrResourcesModule*>(static_cast<std::uint8_t*>(instance) + offset);
    *m = GrResourcesModule{};
    ListReset(&m->listA);
    ListReset(&m->listB);
    // Both pointers lead into the module data itself, so it must stay in place while the module is
    // open.
    m->currentFrame = &m->listA;
    m->previousFrames = &m->listB;
    if (!MakeArena(m, static_cast<GrEngineInstance*>(instance)->resArenaInitSize)) {
        return nullptr;
    }
    moduleOffset = offset;
    ++moduleOpen;
    return instance;
}

void* GrResourcesModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* m = reinterpret_cast<GrResourcesModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The open count drops only at the end, so destroy callbacks run from here still get the
    // module from GrResourcesGetModule.
    EmptyLists(m);
    FreeArena(m);
    --moduleOpen;
    return instance;
}

#ifdef VOST_VALIDATE
void GrResourcesValidate()
{
    GrResourcesModule* m = GrResourcesGetModule();
    if (!m || !m->memory) {
        return;
    }
    auto* heap = reinterpret_cast<GrArenaHeap*>(m->memory);
    bool seenFree = false;
    std::uint64_t spanned = 0;
    for (GrArenaBlock* b = heap->first; b; b = b->next) {
        GR_VALIDATE(b->heap == heap);
        GR_VALIDATE(reinterpret_cast<std::uintptr_t>(b) % kGrArenaGranule == 0);
        GR_VALIDATE(b->size % kGrArenaGranule == 0);
        GR_VALIDATE(!b->next || b->next->prev == b);
        GR_VALIDATE(!b->next || reinterpret_cast<std::uint8_t*>(b->next) == Data(b) + b->size);
        GR_VALIDATE(!(b->next && !b->inUse && !b->next->inUse)); // free neighbours are merged
        if (!b->inUse && !seenFree) {
            GR_VALIDATE(heap->firstFree == b);
            seenFree = true;
        }
        spanned += b->size + kGrArenaGranule;
    }
    GR_VALIDATE(seenFree || heap->firstFree == nullptr);
    // Headers and data must fill the whole span. The capacity leaves out the first block's header,
    // hence the extra granule.
    GR_VALIDATE(spanned == HeapCapacity(m) + kGrArenaGranule);
    std::int64_t held = 0;
    for (GrLink* head : {m->previousFrames, m->currentFrame}) {
        for (GrLink* l = head->next; l != head; l = l->next) {
            GR_VALIDATE(l->next->prev == l);
            held += EntryOf(l)->size;
        }
    }
    GR_VALIDATE(held == m->bytesInUse);
}
#endif
