/*
 * Manages clumps, which own atomics, lights and cameras through intrusive rings, together with the
 * free lists that supply both clump and atomic records. An atomic carries its ring link as a
 * field, while lights and cameras get theirs as plugin data at offsets stored by
 * GpClumpPluginAttach, so attach has to run before those links can be found. The free lists exist
 * between GpClumpModuleOpen and GpClumpModuleClose, and creation and destruction reach them
 * through gModule. Destroying a clump also destroys its members and its frame hierarchy.
 */
#include "render/world/clump.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// Engine data of the clump module (open to close).
struct ClumpModule {
    GrFreeList* atomics;
    GrFreeList* clumps;
};

// Block counts of the two free lists (module globals).
std::size_t gAtomicsPerBlock = 128;
std::size_t gClumpsPerBlock = 128;
constexpr std::size_t kBlocksPreallocated = 1;

// Session lifetime: the class registry and the link offsets on cameras and
// lights (-1 until attached).  Engine lifetime: the module.
GrPluginRegistry clumpRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpClump)));
std::int32_t gCameraLinkOffset = -1;
std::int32_t gLightLinkOffset = -1;
ClumpModule* gModule = nullptr;

void* LinkConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* link = reinterpret_cast<GpClumpLink*>(static_cast<std::uint8_t*>(object) + offset);
    *link = GpClumpLink{};
    return object;
}

GpClumpLink* LinkAt(void* object, std::int32_t offset)
{
    return reinterpret_cast<GpClumpLink*>(static_cast<std::uint8_t*>(object) + offset);
}

// A light or camera destroyed while in a clump leaves the clump's ring, so
// the clump never reaches a freed record.
void* LinkDestruct(void* object, std::int32_t offset, std::int32_t)
{
    GpClumpLink* link = LinkAt(object, offset);
    if (link->clump) {
        GpRingRemove(&link->link);
        *link = GpClumpLink{};
    }
    return object;
}

void DestroyClumpInUse(void* entry, void*) { GpClumpDestroy(static_cast<GpClump*>(entry)); }

void DestroyAtomicInUse(void* entry, void*) { GpAtomicDestroy(static_cast<GpAtomic*>(entry)); }

} // namespace

GpClumpLink* GpLightGetClumpLink(GpLight* light)
{
    return gLightLinkOffset < 0 ? nullptr : LinkAt(light, gLightLinkOffset);
}

GpClumpLink* GpCameraGetClumpLink(GrCamera* camera)
{
    return gCameraLinkOffset < 0 ? nullptr : LinkAt(camera, gCameraLinkOffset);
}

GpLight* GpLightFromClumpLink(GrLink* link)
{
    // Steps back from the link to the start of the light: with plugin data at byte 200 and the
    // link 8 bytes into it, that is 208 bytes. The offset is not tested for -1 here, so the plugin
    // must be attached.
    return GpRingEntry<GpLight>(link, static_cast<std::size_t>(gLightLinkOffset) + offsetof(GpClumpLink, link));
}

GrCamera* GpCameraFromClumpLink(GrLink* link)
{
    return GpRingEntry<GrCamera>(link, static_cast<std::size_t>(gCameraLinkOffset) + offsetof(GpClumpLink, link));
}

GrFreeList* GpAtomicGetFreeList() { return gModule ? gModule->atomics : nullptr; }

GpClump* GpClumpCreate()
{
    auto* clump = gModule ? static_cast<GpClump*>(GrFreeListAlloc(gModule->clumps)) : nullptr;
    if (!clump) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    std::memset(clump, 0, static_cast<std::size_t>(clumpRegistry.sizeOfStruct));
    clump->object.type = gpCLUMP;
    // An empty ring's head points at itself, which is where the walks in GpClumpDestroy stop; a
    // zeroed head would not end them.
    GpRingInit(&clump->atomicList);
    GpRingInit(&clump->lightList);
    GpRingInit(&clump->cameraList);
    GpRingInit(&clump->inWorldLink);
    if (!GrPluginRegistryInitObject(&clumpRegistry, clump)) {
        GrFreeListFree(gModule->clumps, clump);
        return nullptr;
    }
    return clump;
}

int GpClumpDestroy(GpClump* clump)
{
    GrPluginRegistryDeInitObject(&clumpRegistry, clump);
    for (GrLink* l = clump->atomicList.next; l != &clump->atomicList;) {
        // Read ahead, since the link lies inside the atomic that is about to be freed.
        GrLink* next = l->next;
        GpAtomicDestroy(GpRingEntry<GpAtomic>(l, offsetof(GpAtomic, inClumpLink)));
        l = next;
    }
    // GpAtomicDestroy does not unlink the atomic, so until this line the head still points at
    // freed records.
    GpRingInit(&clump->atomicList);
    for (GrLink* l = clump->lightList.next; l != &clump->lightList;) {
        GrLink* next = l->next;
        GpLight* light = GpLightFromClumpLink(l);
        // Unlinked and reset before the destroy, so that LinkDestruct, run as the light's plugin
        // destructor, finds no clump and does not remove the link a second time.
        GpRingRemove(l);
        *GpLightGetClumpLink(light) = GpClumpLink{};
        GpLightDestroy(light);
        l = next;
    }
    for (GrLink* l = clump->cameraList.next; l != &clump->cameraList;) {
        GrLink* next = l->next;
        GrCamera* camera = GpCameraFromClumpLink(l);
        GpRingRemove(l);
        *GpCameraGetClumpLink(camera) = GpClumpLink{};
        GrCameraDestroy(camera);
        l = next;
    }
    // Comes after the atomics have released their frames, so none of them still hangs from a frame
    // destroyed here.
    if (clump->frame) {
        GrFrameDestroyHierarchy(clump->frame);
        clump->frame = nullptr;
    }
    if (gModule) {
        GrFreeListFree(gModule->clumps, clump);
    }
    return 1;
}

GpClump* GpClumpForAllAtomics(GpClump* clump, GpAtomicCallBack callback, void* data)
{
    // A null from the callback reaches GpRingForEach as false; the clump is returned either way.
    GpRingForEach(&clump->atomicList, [&](GrLink* l) {
        return callback(GpRingEntry<GpAtomic>(l, offsetof(GpAtomic, inClumpLink)), data) != nullptr;
    });
    return clump;
}

GpClump* GpClumpForAllLights(GpClump* clump, GpLightCallBack callback, void* data)
{
    GpRingForEach(&clump->lightList, [&](GrLink* l) { return callback(GpLightFromClumpLink(l), data) != nullptr; });
    return clump;
}

GpClump* GpClumpForAllCameras(GpClump* clump, GpCameraCallBack callback, void* data)
{
    GpRingForEach(&clump->cameraList, [&](GrLink* l) { return callback(GpCameraFromClumpLink(l), data) != nullptr; });
    return clump;
}

std::int32_t GpClumpRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&clumpRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpClumpGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&clumpRegistry, pluginID);
}

GrPluginRegistry* GpClumpGetRegistry() { return &clumpRegistry; }

// Both registrations are tried even if the first fails. A negative offset marks a failed one and
// keeps its link getter returning null.
int GpClumpPluginAttach()
{
    gCameraLinkOffset = GrCameraRegisterPlugin(static_cast<std::int32_t>(sizeof(GpClumpLink)), gpID_CLUMPLINK,
                                               LinkConstruct, LinkDestruct, nullptr);
    gLightLinkOffset = GpLightRegisterPlugin(static_cast<std::int32_t>(sizeof(GpClumpLink)), gpID_CLUMPLINK,
                                             LinkConstruct, LinkDestruct, nullptr);
    return gCameraLinkOffset >= 0 && gLightLinkOffset >= 0 ? 1 : 0;
}

std::int32_t GpClumpModuleDataSize() { return static_cast<std::int32_t>(sizeof(ClumpModule)); }

void* GpClumpModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<ClumpModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->atomics = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(GpAtomicGetRegistry()->sizeOfStruct),
                                                     gAtomicsPerBlock, alignof(GpAtomic), kBlocksPreallocated, nullptr);
    if (!module->atomics) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    module->clumps = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(clumpRegistry.sizeOfStruct),
                                                    gClumpsPerBlock, alignof(GpClump), kBlocksPreallocated, nullptr);
    if (!module->clumps) {
        // Undoes the first list; the null keeps a later close from touching it.
        GrFreeListDestroy(module->atomics);
        module->atomics = nullptr;
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Set only once both lists exist, so GpClumpCreate and GpAtomicGetFreeList do not see a
    // half-open module.
    gModule = module;
    return instance;
}

void* GpClumpModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<ClumpModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Clumps go before atomics: a clump destroys its own atomics, and the second walk picks up the
    // loose ones. The other way round, a clump's ring would lead to freed atomics.
    if (module->clumps) {
        GrFreeListForAllUsed(module->clumps, DestroyClumpInUse, nullptr);
    }
    if (module->atomics) {
        GrFreeListForAllUsed(module->atomics, DestroyAtomicInUse, nullptr);
    }
    // Waits for both walks, because destroying clumps also returns records to the atomic list.
    for (GrFreeList** list : {&module->clumps, &module->atomics}) {
        if (*list) {
            GrFreeListDestroy(*list);
            *list = nullptr;
        }
    }
    // Cleared last, since GpClumpDestroy and GpAtomicDestroy hand records back through gModule.
    if (gModule == module) {
        gModule = nullptr;
    }
    return instance;
}
