#include "render/core/freelist.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "render/core/core_local.h"

// Block layout, one allocation per block:
//   GrLink            next / previous block of the same list
//   bitmap            bitmapBytes bytes; entry i is used when bit (0x80 >> i % 8)
//                     of byte i / 8 is set
//   padding           up to the first multiple of the alignment
//   entries           entriesPerBlock * entrySize bytes

namespace {

// Process lifetime: the free-list module, open between GrFreeListModuleOpen
// and GrFreeListModuleClose.
struct FreeListModule {
    GrFreeList* all = nullptr;          // every free list except the header list
    GrFreeList headerListRecord{};      // caller-owned header of the header list
    GrFreeList* headerList = nullptr;   // free list of free-list headers
    int preallocate = 1;
    bool open = false;
};
FreeListModule module;

std::uint8_t* Bitmap(GrLink* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }

std::uint8_t* Entries(const GrFreeList* list, GrLink* block)
{
    auto end = reinterpret_cast<std::uintptr_t>(Bitmap(block) + list->bitmapBytes);
    auto aligned = (end + list->alignment - 1) & ~(static_cast<std::uintptr_t>(list->alignment) - 1);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

std::size_t BlockBytes(const GrFreeList* list)
{
    return sizeof(GrLink) + list->bitmapBytes + list->alignment + list->entriesPerBlock * list->entrySize;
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

GrLink* NewBlock(GrFreeList* list)
{
    auto* block = static_cast<GrLink*>(GrMalloc(BlockBytes(list)));
    if (!block) {
        return nullptr;
    }
    std::memset(Bitmap(block), 0, list->bitmapBytes);
    InsertAtHead(&list->blocks, block);
    return block;
}

bool BlockIsEmpty(const GrFreeList* list, GrLink* block)
{
    const std::uint8_t* bitmap = Bitmap(block);
    for (std::size_t i = 0; i < list->bitmapBytes; ++i) {
        if (bitmap[i] != 0) {
            return false;
        }
    }
    return true;
}

bool IsOnlyBlock(const GrFreeList* list, const GrLink* block)
{
    return block->next == &list->blocks && block->prev == &list->blocks;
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
        GrFree(block);
        block = next;
    }
    list->blocks.next = list->blocks.prev = &list->blocks;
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

GrFreeList* GrFreeListCreateAndPreallocate(std::size_t entrySize, std::size_t entriesPerBlock,
                                           std::size_t alignment, std::size_t preallocBlocks,
                                           GrFreeList* header)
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

    for (std::size_t i = 0; i < preallocBlocks; ++i) {
        if (!NewBlock(list)) {
            FreeAllBlocks(list);
            ReleaseHeader(list);
            return nullptr;
        }
    }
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

void* GrFreeListAlloc(GrFreeList* freeList)
{
    return grEngineInstance->freeListEntryAlloc(freeList);
}

GrFreeList* GrFreeListFree(GrFreeList* freeList, void* entry)
{
    return grEngineInstance->freeListEntryFree(freeList, entry);
}

void* GrFreeListEntryAllocDefault(GrFreeList* list)
{
    for (GrLink* block = list->blocks.next; block != &list->blocks; block = block->next) {
        std::uint8_t* bitmap = Bitmap(block);
        for (std::size_t byte = 0; byte < list->bitmapBytes; ++byte) {
            if (bitmap[byte] == 0xFF) {
                continue;
            }
            for (std::size_t bit = 0; bit < 8; ++bit) {
                std::size_t index = byte * 8 + bit;
                if (index >= list->entriesPerBlock) {
                    break;
                }
                std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> bit);
                if (!(bitmap[byte] & mask)) {
                    bitmap[byte] |= mask;
                    return Entries(list, block) + index * list->entrySize;
                }
            }
        }
    }
    GrLink* block = NewBlock(list);
    if (!block) {
        return nullptr;
    }
    Bitmap(block)[0] = 0x80;
    return Entries(list, block);
}

GrFreeList* GrFreeListEntryFreeDefault(GrFreeList* list, void* entry)
{
    auto* address = static_cast<std::uint8_t*>(entry);
    for (GrLink* block = list->blocks.next; block != &list->blocks; block = block->next) {
        std::uint8_t* first = Entries(list, block);
        if (address < first || address >= first + list->entriesPerBlock * list->entrySize) {
            continue;
        }
        std::size_t offset = static_cast<std::size_t>(address - first);
        assert(offset % list->entrySize == 0 && "address inside an entry, not at its start");
        std::size_t index = offset / list->entrySize;
        std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (index % 8));
        std::uint8_t* bitmap = Bitmap(block);
        assert((bitmap[index / 8] & mask) && "free-list entry freed twice");
        bitmap[index / 8] &= static_cast<std::uint8_t>(~mask);
        if ((list->flags & grFREELISTFLAG_FREEBLOCKS) && !IsOnlyBlock(list, block) && BlockIsEmpty(list, block)) {
            Unlink(block);
            GrFree(block);
        }
        return list;
    }
    return nullptr;
}

void* GrFreeListEntryAllocMalloc(GrFreeList* list)
{
    return GrMalloc(list->entrySize);
}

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
        if (!BlockIsEmpty(list, block)) {
            Unlink(block);
            InsertAtHead(&list->blocks, block);
        } else if (remaining > 1) {
            Unlink(block);
            GrFree(block);
            --remaining;
            ++freed;
        }
        block = next;
    }
    // Report the entry memory released, not one entry per block.
    return freed * list->entriesPerBlock * list->entrySize;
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
    auto* snapshot = static_cast<std::uint8_t*>(GrMalloc(list->bitmapBytes));
    if (!snapshot) {
        return nullptr;
    }
    GrLink* block = list->blocks.next;
    while (block != &list->blocks) {
        GrLink* next = block->next;
        std::memcpy(snapshot, Bitmap(block), list->bitmapBytes);
        std::uint8_t* entries = Entries(list, block);
        for (std::size_t byte = 0; byte < list->bitmapBytes; ++byte) {
            for (std::size_t bit = 0; bit < 8; ++bit) {
                if (snapshot[byte] & (0x80u >> bit)) {
                    callback(entries + (byte * 8 + bit) * list->entrySize, data);
                }
            }
        }
        block = next;
    }
    GrFree(snapshot);
    return list;
}

void GrFreeListSetFlags(int preallocate)
{
    module.preallocate = preallocate;
}

int GrFreeListGetFlags()
{
    return module.preallocate;
}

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
    module.headerList = GrFreeListCreateAndPreallocate(sizeof(GrFreeList), 16, alignof(GrFreeList), 0,
                                                       &module.headerListRecord);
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
    for (const GrLink* block = head->next; block != head; block = block->next) {
        GR_VALIDATE(block->next->prev == block && block->prev->next == block);
        const auto* bitmap = reinterpret_cast<const std::uint8_t*>(block + 1);
        for (std::size_t i = list->entriesPerBlock; i < list->bitmapBytes * 8; ++i) {
            GR_VALIDATE(!(bitmap[i / 8] & (0x80u >> (i % 8))));
        }
    }
}
#endif
