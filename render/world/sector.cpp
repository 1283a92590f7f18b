/*
 * Allocates the two node kinds of a world's space partition and owns the plugin registry for its
 * leaves. The registration functions all act on that one registry, and GpWorldSectorCreate takes
 * each leaf's block size from it at the time of the call. Plugins therefore have to be registered
 * before the first sector is created, as existing blocks are never resized here. The module
 * callbacks only keep open counts.
 */
#include "render/world/sector.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// Session lifetime: the sector registry.  Engine lifetime: open counts.
GrPluginRegistry sectorRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpWorldSector)));
int gSectorOpenCount = 0;
int gBinaryWorldOpenCount = 0;

} // namespace

std::int32_t GpWorldSectorRegisterPlugin(std::int32_t size, std::uint32_t pluginID,
                                         GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                         GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&sectorRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpWorldSectorRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                               GrPluginDataChunkWriteCallBack writeCB,
                                               GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&sectorRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GpWorldSectorGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&sectorRegistry, pluginID);
}

// Hands out the live registry, not a copy, so changes made through the pointer affect later sector
// creation.
GrPluginRegistry* GpWorldSectorGetRegistry() { return &sectorRegistry; }

std::int32_t GpWorldSectorGetStructSize() { return sectorRegistry.sizeOfStruct; }

GpWorldSector* GpWorldSectorCreate(const GrBBox* box)
{
    const auto size = static_cast<std::size_t>(sectorRegistry.sizeOfStruct);
    auto* sector = static_cast<GpWorldSector*>(GrMalloc(size));
    if (!sector) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Clears the whole registry-sized block, not just sizeof(GpWorldSector), so geometry pointers,
    // counts and any bytes past the struct start at zero. It must precede the ring setup, whose
    // links it would wipe.
    std::memset(sector, 0, size);
    sector->type = gpWORLDSECTOR;
    GpRingInit(&sector->collAtomicsInWorldSector);
    GpRingInit(&sector->noCollAtomicsInWorldSector);
    GpRingInit(&sector->lightsInWorldSector);
    sector->boundingBox = *box;
    sector->tightBoundingBox = *box;
    // Runs last, so plugin constructors see a sector with its type, rings and boxes already set.
    // On failure the block is freed and no error is recorded here.
    if (!GrPluginRegistryInitObject(&sectorRegistry, sector)) {
        GrFree(sector);
        return nullptr;
    }
    return sector;
}

// Stores the child pointers as given, without checking them; on failure null is returned and both
// subtrees are left untouched for the caller.
GpPlaneSector* GpPlaneSectorCreate(std::int32_t type, float value, GpSector* left, GpSector* right, float leftValue,
                                   float rightValue)
{
    auto* plane = static_cast<GpPlaneSector*>(GrMalloc(sizeof(GpPlaneSector)));
    if (!plane) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    *plane = GpPlaneSector{type, value, left, right, leftValue, rightValue};
    return plane;
}

// Ignores offset and size and returns the instance unchanged; each open needs a matching close for
// the count to return to zero.
void* GpWorldSectorModuleOpen(void* instance, std::int32_t, std::int32_t)
{
    ++gSectorOpenCount;
    return instance;
}

void* GpWorldSectorModuleClose(void* instance, std::int32_t, std::int32_t)
{
    --gSectorOpenCount;
    return instance;
}

void* GpBinaryWorldModuleOpen(void* instance, std::int32_t, std::int32_t)
{
    ++gBinaryWorldOpenCount;
    return instance;
}

void* GpBinaryWorldModuleClose(void* instance, std::int32_t, std::int32_t)
{
    --gBinaryWorldOpenCount;
    return instance;
}
