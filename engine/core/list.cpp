/*
 * Hands out fixed-size, zero-filled entries from a pool and takes them back. The render library's
 * free list holds the blocks, while the ObjectList header keeps its own liveCount, which must move
 * in step with the entries given to callers and returned. List_ForEach, List_FreeAll and
 * List_ToArray share one walk: each fills a WalkContext, and WalkEntry acts on every used entry
 * according to its mode. A list has to come from List_Create, and Usable turns away work on a null
 * or dead one. With VOST_VALIDATE set, the count is checked against the free list after
 * allocations and frees.
 */
#include "engine/core/list.h"

#include "engine/core/mem.h"
#include "render/core/freelist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef VOST_VALIDATE
#define LIST_VALIDATE(list) List_Validate(list)
#else
#define LIST_VALIDATE(list) ((void)0)
#endif

namespace {

// List_Reserve and List_KeepSpares turn entry counts into blocks with this value, so it must equal
// the block size the free lists are created with.
constexpr uint32_t kEntriesPerBlock = 32;

// What a walk over the used entries does with each one.
enum WalkMode : int32_t {
    // No mode is 0, so a zero-initialised WalkContext whose mode was never set reaches the default
    // case and does nothing.
    kWalkFind = 1,
    kWalkFree = 4,
    kWalkCollect = 8,
};

struct WalkContext {
    int32_t mode;
    ObjectList* list;
    ListCallback callback;
    void* data;
    int32_t found;
    void* result;
    void** array;   // collect: next slot
    uint32_t count; // collect: slots filled
    uint32_t room;  // collect: slots available
};

void WalkEntry(void* entry, void* context)
{
    auto* walk = static_cast<WalkContext*>(context);
    switch (walk->mode) {
    case kWalkFind:
        // WalkEntry has no way to end the walk, so after a match the found flag turns the
        // remaining visits into no-ops. Only a return of exactly 1 matches; any other value goes
        // on.
        if (!walk->found && walk->callback(entry, walk->data) == 1) {
            walk->found = 1;
            walk->result = entry;
        }
        break;
    // Freeing through List_Free keeps liveCount right, and it removes the current entry while the
    // walk is still running.
    case kWalkFree: List_Free(walk->list, entry); break;
    case kWalkCollect:
        // The array was sized from liveCount before the walk; this bound keeps writes inside it
        // whatever the walk yields.
        if (walk->count < walk->room) walk->array[walk->count++] = entry;
        break;
    default: break;
    }
}

bool Usable(const ObjectList* list) { return list != nullptr && list->valid && list->freeList != nullptr; }

} // namespace

ObjectList* List_Create(uint32_t entrySize, uint32_t alignment)
{
    auto* list = static_cast<ObjectList*>(Mem_CallocAligned(sizeof(ObjectList), 8));
    if (list == nullptr) return nullptr;
    // The resolved value is stored in the header too, so List_Reserve rebuilds with the same
    // alignment.
    const uint32_t align = alignment != 0 ? alignment : 4;
    list->freeList = GrFreeListCreate(entrySize, kEntriesPerBlock, align);
    if (list->freeList == nullptr) {
        Mem_Free(list);
        return nullptr;
    }
    list->valid = 1;
    list->touched = 1;
    list->entrySize = entrySize;
    list->alignment = align;
    list->entriesPerBlock = kEntriesPerBlock;
    list->refCount = 1;
    list->liveCount = 0;
    return list;
}

int32_t List_Reserve(ObjectList* list, uint32_t count)
{
    // Live entries sit in blocks of the free list that is destroyed below, so their pointers would
    // dangle.
    if (!Usable(list) || list->liveCount != 0) return 0;
    list->touched = 1;
    // The division rounds down: a count of 100 gives 3 blocks, room for 96, and a count below 32
    // gives none up front. The old free list goes only once this one exists, so failure changes
    // nothing.
    GrFreeList* fresh = GrFreeListCreateAndPreallocate(list->entrySize, kEntriesPerBlock, list->alignment,
                                                       count / kEntriesPerBlock, nullptr);
    if (fresh == nullptr) return 0;
    // The spare blocks the list was asked to hold, it holds again.
    GrFreeListHoldSpareBlocks(fresh, list->freeList->spareLimit);
    GrFreeListDestroy(list->freeList);
    list->freeList = fresh;
    return 1;
}

int32_t List_KeepRoom(ObjectList* list, uint32_t spare)
{
    if (!Usable(list)) return 0;
    list->touched = 1;
    if (spare == 0) return 1;
    // Taken and given back at once: the blocks the entries needed stay as
    // the list's floor.
    auto** taken = static_cast<void**>(Mem_AllocAligned(size_t(spare) * sizeof(void*), 8));
    if (taken == nullptr) return 0;
    uint32_t got = 0;
    while (got < spare && (taken[got] = GrFreeListAlloc(list->freeList)) != nullptr) ++got;
    // The floor must be set while the entries are still taken; freed first, the emptied blocks
    // could already have left the list.
    GrFreeListSetKeptBlocks(list->freeList, list->freeList->blockCount);
    // These entries came straight from the free list and were never counted, so List_Free would
    // wrongly lower liveCount here.
    for (uint32_t i = 0; i < got; ++i) GrFreeListFree(list->freeList, taken[i]);
    Mem_Free(taken);
    LIST_VALIDATE(list);
    return got == spare ? 1 : 0;
}

int32_t List_KeepSpares(ObjectList* list, uint32_t spare)
{
    if (!Usable(list)) return 0;
    list->touched = 1;
    // A list takes a new block only when all of its blocks are full, so
    // blocks for the entries it will hold at most are all it ever needs.
    const uint64_t entries = uint64_t{list->liveCount} + spare;
    // Rounds up: 40 live and 30 spare make 70 entries, (70 + 31) / 32 = 3 blocks. The sum is
    // 64-bit so that it cannot wrap.
    const uint64_t blocks = (entries + kEntriesPerBlock - 1) / kEntriesPerBlock;
    const int32_t ok = GrFreeListHoldSpareBlocks(list->freeList, static_cast<size_t>(blocks));
    LIST_VALIDATE(list);
    return ok;
}

uint32_t List_Destroy(ObjectList** handle)
{
    if (handle == nullptr || *handle == nullptr) return 0;
    ObjectList* list = *handle;
    *handle = nullptr;
    list->touched = 1;
    // Other owners remain, so only this caller's handle and reference go. On the last reference,
    // entries still live vanish with the free list.
    if (list->refCount > 1) return --list->refCount;
    list->refCount = 0;
    list->valid = 0;
    if (list->freeList != nullptr) GrFreeListDestroy(list->freeList);
    Mem_Free(list);
    return 0;
}

void* List_Alloc(ObjectList* list)
{
    if (!Usable(list)) return nullptr;
    list->touched = 1;
    void* entry = GrFreeListAlloc(list->freeList);
    if (entry == nullptr) return nullptr;
    // A reused entry may still hold its former contents, so it is cleared on every allocation.
    std::memset(entry, 0, list->entrySize);
    ++list->liveCount;
    LIST_VALIDATE(list);
    return entry;
}

uint32_t List_Free(ObjectList* list, void* entry)
{
    if (!Usable(list)) return 0;
    list->touched = 1;
    // The count drops only when the free list accepted the entry, and the check above zero keeps
    // the unsigned count from wrapping.
    if (entry != nullptr && GrFreeListFree(list->freeList, entry) != nullptr && list->liveCount > 0) --list->liveCount;
    LIST_VALIDATE(list);
    return list->liveCount;
}

void* List_ForEach(ObjectList* list, ListCallback callback, void* data)
{
    if (!Usable(list) || callback == nullptr) return nullptr;
    list->touched = 1;
    WalkContext walk{};
    walk.mode = kWalkFind;
    walk.list = list;
    walk.callback = callback;
    walk.data = data;
    GrFreeListForAllUsed(list->freeList, WalkEntry, &walk);
    // If the callback freed the entry and returned 1, this pointer still names it and serves only
    // as a sign that a match occurred.
    return walk.result;
}

uint32_t List_GetCount(const ObjectList* list) { return list != nullptr ? list->liveCount : 0; }

void List_FreeAll(ObjectList* list)
{
    if (!Usable(list)) return;
    list->touched = 1;
    WalkContext walk{};
    walk.mode = kWalkFree;
    walk.list = list;
    GrFreeListForAllUsed(list->freeList, WalkEntry, &walk);
}

void** List_ToArray(ObjectList* list, uint32_t* count)
{
    // Cleared before any check, so each failing return leaves the caller with 0.
    if (count != nullptr) *count = 0;
    if (!Usable(list)) return nullptr;
    list->touched = 1;
    WalkContext walk{};
    walk.mode = kWalkCollect;
    walk.list = list;
    walk.room = list->liveCount;
    // One slot at least, so an empty list still gives a block to free.
    walk.array = static_cast<void**>(Mem_AllocAligned(sizeof(void*) * (walk.room != 0 ? walk.room : 1), 8));
    if (walk.array == nullptr) return nullptr;
    GrFreeListForAllUsed(list->freeList, WalkEntry, &walk);
    if (count != nullptr) *count = walk.count;
    return walk.array;
}

#ifdef VOST_VALIDATE
namespace {

void CountEntry(void*, void* data) { ++*static_cast<uint32_t*>(data); }

void Check(bool ok, const char* rule)
{
    if (!ok) {
        std::fprintf(stderr, "List_Validate: invariant failed: %s\n", rule);
        std::abort();
    }
}

} // namespace

void List_Validate(const ObjectList* list)
{
    if (list == nullptr) return;
    Check(list->valid == 1, "valid flag set");
    Check(list->refCount >= 1, "at least one reference");
    Check(list->entriesPerBlock == kEntriesPerBlock, "32 entries per block");
    Check(list->freeList != nullptr, "free list present");
    // The free list is checked before the walk below, which depends on its links being sound.
    GrFreeListValidate(list->freeList);
    uint32_t used = 0;
    GrFreeListForAllUsed(list->freeList, CountEntry, &used);
    Check(used == list->liveCount, "live count equals the entries in use");
}
#endif
