/*
 * Keeps a linked list of plugin entries per extensible class and uses it to lay out, construct,
 * copy, destroy and stream the private data appended to the class's objects. Adding a plugin
 * appends an entry at the tail and grows the registry's object size, so list order is also offset
 * order; the object functions walk that list and hand each callback its offset and size. Entries
 * come from one free list that lives from open to close. Plugins must be added after open and
 * while the engine's open count is zero, and stream callbacks attach only to an id already added.
 */
#include "render/core/plugin.h"

#include <cstring>

#include "render/core/chunk.h"
#include "render/core/core_local.h"
#include "render/core/error.h"

namespace {

constexpr std::size_t kEntriesPerBlock = 64;
constexpr std::size_t kEntriesPreallocated = 1;

// Session lifetime (GrPluginRegistryOpen to Close, i.e. engine Init to Term).
struct RegistryModule {
    // Doubles as the open flag: while it is null, adding a plugin fails and close has nothing to
    // do.
    GrFreeList* entryFreeList = nullptr;
    // No-free-lists mode only: every registry that got an entry, each once.
    GrPluginRegistry** registries = nullptr;
    std::int32_t numRegistries = 0;
};
RegistryModule module;

// Stands in for a missing destructor too, as both types match. Returning the object matters: a
// null result would make GrPluginRegistryInitObject treat the construction as failed.
void* NoOpConstruct(void* object, std::int32_t, std::int32_t) { return object; }
void* NoOpCopy(void* dst, const void*, std::int32_t, std::int32_t) { return dst; }

// Tells whether entries come from the default free-list allocator. If not, close can't find them
// by walking the list's used entries and relies on module.registries instead.
bool EntryFreeListInForce() { return grEngineInstance->freeListEntryAlloc == GrFreeListEntryAllocDefault; }

bool Remember(GrPluginRegistry* registry)
{
    for (std::int32_t i = 0; i < module.numRegistries; ++i) {
        if (module.registries[i] == registry) {
            return true;
        }
    }
    // The array grows by one into a fresh block, and the old one is released only after the copy,
    // so a failed allocation leaves the list intact.
    auto* grown = static_cast<GrPluginRegistry**>(GrMalloc(sizeof(GrPluginRegistry*) * (module.numRegistries + 1)));
    if (!grown) {
        return false;
    }
    if (module.numRegistries) {
        std::memcpy(grown, module.registries, sizeof(GrPluginRegistry*) * module.numRegistries);
    }
    GrFree(module.registries);
    grown[module.numRegistries++] = registry;
    module.registries = grown;
    return true;
}

// Forgets the entries without freeing them; the caller does that. Repeating it on the same
// registry is harmless, which close relies on when several entries share one parent.
void Restore(GrPluginRegistry* registry)
{
    registry->sizeOfStruct = registry->origSizeOfStruct;
    registry->firstRegEntry = registry->lastRegEntry = nullptr;
}

GrPluginRegistryEntry* Find(const GrPluginRegistry* registry, std::uint32_t pluginID)
{
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        if (e->pluginID == pluginID) {
            return e;
        }
    }
    return nullptr;
}

// Next multiple of `to` for a non-negative n: with to = 8, 13 gives 20 / 8 * 8 = 16, and 16 stays
// 16.
std::int32_t RoundUp(std::int32_t n, std::int32_t to) { return (n + to - 1) / to * to; }

} // namespace

int GrPluginRegistryOpen()
{
    module.entryFreeList = GrFreeListCreateAndPreallocate(
        sizeof(GrPluginRegistryEntry), kEntriesPerBlock, alignof(GrPluginRegistryEntry), kEntriesPreallocated, nullptr);
    module.registries = nullptr;
    module.numRegistries = 0;
    return module.entryFreeList != nullptr;
}

int GrPluginRegistryClose()
{
    if (!module.entryFreeList) {
        return 1;
    }
    if (EntryFreeListInForce()) {
        GrFreeListForAllUsed(
            module.entryFreeList,
            [](void* entry, void*) {
                auto* e = static_cast<GrPluginRegistryEntry*>(entry);
                // The parent is read from the entry, so this has to come before the entry is
                // freed.
                Restore(e->parentRegistry);
                GrFreeListFree(module.entryFreeList, e);
            },
            nullptr);
    } else {
        // A remembered registry may have no entries, since it is noted before the later checks in
        // GrPluginRegistryAddPlugin; the inner loop then does nothing.
        for (std::int32_t i = 0; i < module.numRegistries; ++i) {
            GrPluginRegistryEntry* e = module.registries[i]->firstRegEntry;
            while (e) {
                GrPluginRegistryEntry* next = e->nextRegEntry;
                GrFreeListFree(module.entryFreeList, e);
                e = next;
            }
            Restore(module.registries[i]);
        }
        GrFree(module.registries);
        module.registries = nullptr;
        module.numRegistries = 0;
    }
    GrFreeListDestroy(module.entryFreeList);
    module.entryFreeList = nullptr;
    return 1;
}

std::int32_t GrPluginRegistryAddPlugin(GrPluginRegistry* registry, std::int32_t size, std::uint32_t pluginID,
                                       GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                       GrPluginObjectCopy copyCB)
{
    if (!module.entryFreeList) {
        return -1;
    }
    // A new plugin enlarges the class's objects, so an object made earlier would have no room for
    // the block at the returned offset.
    if (GrEngineGetOpenCount() != 0) {
        GrErrorRecord(grERRORPLUGINREGISTRATION);
        return -1;
    }
    if (!EntryFreeListInForce() && !Remember(registry)) {
        return -1;
    }
    // Tested before the size checks, so a repeated id gets its existing offset whatever size is
    // passed. It also keeps ids unique within a registry, so Find has at most one match.
    if (GrPluginRegistryEntry* existing = Find(registry, pluginID)) {
        GrErrorRecord(grERRORPLUGINREGISTRATION);
        return existing->offset;
    }
    if (size < 0) {
        return -1;
    }
    // With 8-byte alignment, a struct size of 20 and a plugin size of 5 give offset 24 and new
    // size 24 + 8 = 32. A limit of 32 accepts that, 31 refuses it.
    std::int32_t offset = RoundUp(registry->sizeOfStruct, kGrPluginDataAlignment);
    std::int32_t newSize = offset + RoundUp(size, kGrPluginDataAlignment);
    if (registry->maxSizeOfStruct != 0 && registry->maxSizeOfStruct < newSize) {
        return -1;
    }
    // Allocated before the registry is changed, so running out of memory leaves size and list as
    // they were.
    auto* entry = static_cast<GrPluginRegistryEntry*>(GrFreeListAlloc(module.entryFreeList));
    if (!entry) {
        return -1;
    }
    registry->sizeOfStruct = newSize;
    *entry = GrPluginRegistryEntry{};
    entry->offset = offset;
    entry->size = size;
    entry->pluginID = pluginID;
    // These three are never null afterwards, so the object functions call them unchecked. The
    // stream callbacks start null and are tested before use.
    entry->constructCB = constructCB ? constructCB : NoOpConstruct;
    entry->destructCB = destructCB ? destructCB : NoOpConstruct;
    entry->copyCB = copyCB ? copyCB : NoOpCopy;
    entry->parentRegistry = registry;
    entry->prevRegEntry = registry->lastRegEntry;
    if (registry->lastRegEntry) {
        registry->lastRegEntry->nextRegEntry = entry;
    } else {
        registry->firstRegEntry = entry;
    }
    registry->lastRegEntry = entry;
    return offset;
}

std::int32_t GrPluginRegistryGetPluginOffset(const GrPluginRegistry* registry, std::uint32_t pluginID)
{
    const GrPluginRegistryEntry* e = Find(registry, pluginID);
    return e ? e->offset : -1;
}

const GrPluginRegistry* GrPluginRegistryInitObject(const GrPluginRegistry* registry, void* object)
{
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        if (!e->constructCB(object, e->offset, e->size)) {
            // Starts at the entry before the failing one, whose destructor is not run: if the
            // third of three plugins fails, the second is destroyed, then the first. A constructor
            // that fails must clean up after itself.
            for (GrPluginRegistryEntry* undo = e->prevRegEntry; undo; undo = undo->prevRegEntry) {
                undo->destructCB(object, undo->offset, undo->size);
            }
            return nullptr;
        }
    }
    return registry;
}

const GrPluginRegistry* GrPluginRegistryDeInitObject(const GrPluginRegistry* registry, void* object)
{
    // Reverse of construction order, so a plugin can still use data of those registered before it.
    // Destructor results are ignored.
    for (GrPluginRegistryEntry* e = registry->lastRegEntry; e; e = e->prevRegEntry) {
        e->destructCB(object, e->offset, e->size);
    }
    return registry;
}

const GrPluginRegistry* GrPluginRegistryCopyObject(const GrPluginRegistry* registry, void* dst, const void* src)
{
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        e->copyCB(dst, src, e->offset, e->size);
    }
    return registry;
}

std::int32_t GrPluginRegistryAddPluginStream(GrPluginRegistry* registry, std::uint32_t pluginID,
                                             GrPluginDataChunkReadCallBack readCB,
                                             GrPluginDataChunkWriteCallBack writeCB,
                                             GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    GrPluginRegistryEntry* e = Find(registry, pluginID);
    if (!e) {
        return -1;
    }
    // All three are replaced together, so passing null clears a callback set earlier. Unlike
    // adding a plugin, this does not depend on the engine's open count.
    e->readCB = readCB;
    e->writeCB = writeCB;
    e->getSizeCB = getSizeCB;
    return e->offset;
}

std::int32_t GrPluginRegistryAddPluginStreamAlwaysCallBack(GrPluginRegistry* registry, std::uint32_t pluginID,
                                                           GrPluginDataChunkAlwaysCallBack alwaysCB)
{
    GrPluginRegistryEntry* e = Find(registry, pluginID);
    if (!e) {
        return -1;
    }
    e->alwaysCB = alwaysCB;
    return e->offset;
}

std::int32_t GrPluginRegistryAddPluginStreamRightsCallBack(GrPluginRegistry* registry, std::uint32_t pluginID,
                                                           GrPluginDataChunkRightsCallBack rightsCB)
{
    GrPluginRegistryEntry* e = Find(registry, pluginID);
    if (!e) {
        return -1;
    }
    e->rightsCB = rightsCB;
    return e->offset;
}

std::int32_t GrPluginRegistryGetSize(const GrPluginRegistry* registry, const void* object)
{
    std::int32_t total = 0;
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        if (e->getSizeCB) {
            std::int32_t n = e->getSizeCB(object, e->offset, e->size);
            // Plugins reporting nothing cost no header. Sizes 20, 0 and 8 total 20 + 12 + 8 + 12 =
            // 52; the extension chunk's own header is not counted.
            if (n > 0) {
                total += n + static_cast<std::int32_t>(kGrChunkHeaderSize);
            }
        }
    }
    return total;
}

// Extension chunk: header {3, total, stamp}, then for each plugin with data a
// sub-chunk {plugin id, n, stamp} followed by the plugin's n bytes.
const GrPluginRegistry* GrPluginRegistryWriteDataChunks(const GrPluginRegistry* registry, GrStream* stream,
                                                        const void* object)
{
    // The total goes into the header ahead of the data, so getSizeCB runs twice per write and must
    // answer the same both times. With no plugin data an empty extension chunk is still written,
    // which the read and skip functions need to find.
    std::int32_t total = GrPluginRegistryGetSize(registry, object);
    if (!GrChunkWriteHeader(stream, grCHUNKEXTENSION, static_cast<std::uint32_t>(total), kGrLibraryVersion,
                            kGrLibraryBuild)) {
        return nullptr;
    }
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        if (!e->getSizeCB || !e->writeCB) {
            continue;
        }
        std::int32_t n = e->getSizeCB(object, e->offset, e->size);
        if (n <= 0) {
            continue;
        }
        // writeCB must write exactly n bytes, because a reader finds the next sub-chunk from this
        // length.
        if (!GrChunkWriteHeader(stream, e->pluginID, static_cast<std::uint32_t>(n), kGrLibraryVersion,
                                kGrLibraryBuild) ||
            !e->writeCB(stream, n, object, e->offset, e->size)) {
            return nullptr;
        }
    }
    return registry;
}

const GrPluginRegistry* GrPluginRegistryReadDataChunks(const GrPluginRegistry* registry, GrStream* stream, void* object)
{
    std::uint32_t remaining = 0;
    std::uint32_t version = 0;
    if (!GrChunkFind(stream, grCHUNKEXTENSION, &remaining, &version)) {
        return nullptr;
    }
    // Counts down the unread bytes of the extension chunk. From 52, a sub-chunk of 20 leaves 52 -
    // 32 = 20, and one of 8 leaves 0. The check below subtracts the header size instead of adding
    // it to the length, so a huge length can't wrap around; the INT32_MAX bound keeps the signed
    // length given to readCB positive or zero.
    while (remaining != 0) {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        if (!GrChunkReadHeader(stream, &type, &length, nullptr, nullptr)) {
            return nullptr;
        }
        // A sub-chunk claiming more than its extension chunk holds is corrupt.
        if (remaining < kGrChunkHeaderSize || length > remaining - kGrChunkHeaderSize || length > INT32_MAX) {
            GrErrorRecord(grERRORREAD);
            return nullptr;
        }
        GrPluginRegistryEntry* e = Find(registry, type);
        if (e && e->readCB) {
            // The callback must consume exactly `length` bytes; nothing here repositions the
            // stream afterwards.
            if (!e->readCB(stream, static_cast<std::int32_t>(length), object, e->offset, e->size)) {
                return nullptr;
            }
        } else if (!GrStreamSkip(stream, length)) {
            return nullptr;
        }
        remaining -= length + kGrChunkHeaderSize;
    }
    // Runs once all sub-chunks are in, also for plugins that had none in the stream. A failure
    // here or above does not undo data already read into the object.
    for (GrPluginRegistryEntry* e = registry->firstRegEntry; e; e = e->nextRegEntry) {
        if (e->alwaysCB && !e->alwaysCB(object, e->offset, e->size)) {
            return nullptr;
        }
    }
    return registry;
}

const GrPluginRegistry* GrPluginRegistrySkipDataChunks(const GrPluginRegistry* registry, GrStream* stream)
{
    std::uint32_t remaining = 0;
    if (!GrChunkFind(stream, grCHUNKEXTENSION, &remaining, nullptr)) {
        return nullptr;
    }
    // Steps over the sub-chunks one by one with the same bounds check as the read, so a corrupt
    // length is still reported. No INT32_MAX limit is needed, as no callback receives the length.
    while (remaining != 0) {
        std::uint32_t length = 0;
        if (!GrChunkReadHeader(stream, nullptr, &length, nullptr, nullptr)) {
            return nullptr;
        }
        if (remaining < kGrChunkHeaderSize || length > remaining - kGrChunkHeaderSize) {
            GrErrorRecord(grERRORREAD);
            return nullptr;
        }
        if (!GrStreamSkip(stream, length)) {
            return nullptr;
        }
        remaining -= length + kGrChunkHeaderSize;
    }
    return registry;
}

const GrPluginRegistry* GrPluginRegistryInvokeRights(const GrPluginRegistry* registry, std::uint32_t pluginID,
                                                     void* object, std::uint32_t extraData)
{
    GrPluginRegistryEntry* e = Find(registry, pluginID);
    if (!e || !e->rightsCB) {
        return nullptr;
    }
    // Null covers three cases alike: unknown id, no rights callback, or a callback result of zero
    // or less.
    return e->rightsCB(object, e->offset, e->size, extraData) > 0 ? registry : nullptr;
}
