/*
 * Creates, tracks, draws and frees worlds, registers the world library with the engine and reads
 * chunks for its loaders. GpWorldPluginAttach hands ModuleOpen and ModuleClose to the engine;
 * while the module is open, gWorlds points at a ring with one link per registered world.
 * GpWorldCreate adds to that ring, GpWorldDestroy takes away from it, and GpWorldSectorGetWorld
 * searches it. World and sector records are sized by their plugin registries, so extensions have
 * to be registered before the first world is made. Teardown runs from the ring entry through
 * meshes and materials to the sectors and the world record.
 */
#include "render/world/world.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "render/core/core_local.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/world/clump.h"
#include "render/world/d3d8light.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/material.h"
#include "render/world/mesh.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"

namespace {

// A world's place in the ring of live worlds.
struct WorldLink {
    // Not owned: freeing a link leaves the world alone, and GpWorldDestroy unlinks a world before
    // freeing it.
    GpWorld* world;
    std::size_t size; // bytes of the world's memory block
    GrLink link;      // in WorldModule::worlds
};

// Engine data of the world module (open to close).
struct WorldModule {
    GrFreeList* linkFreeList;
    GrLink worlds; // ring of WorldLink::link, newest first
};

constexpr std::size_t kLinksPerBlock = 8;
constexpr std::size_t kLinkBlocksPreallocated = 1;

// Session lifetime (GrEngineInit to GrEngineTerm): the world registry.
GrPluginRegistry worldRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpWorld)));

// Engine lifetime: the module's data inside the open engine instance.
WorldModule* gWorlds = nullptr;

// Steps back from the embedded link to its record. The ring head lies in WorldModule and not in a
// WorldLink, so loops must stop at the head before calling this.
WorldLink* LinkOf(GrLink* link) { return GpRingEntry<WorldLink>(link, offsetof(WorldLink, link)); }

// The module's data sits `offset` bytes into the engine instance, in the space asked for by
// sizeof(WorldModule) at registration. Null reports a failed open.
void* ModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (!GpD3D8WorldPipelinesCreate()) {
        return nullptr;
    }
    module->linkFreeList = GrFreeListCreateAndPreallocate(sizeof(WorldLink), kLinksPerBlock, alignof(WorldLink),
                                                          kLinkBlocksPreallocated, nullptr);
    if (!module->linkFreeList) {
        // The pipelines already exist here, so they are undone before the failure is reported.
        GpD3D8WorldPipelinesDestroy();
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    GpRingInit(&module->worlds);
    // Published last, once the free list and the ring are usable; the other functions take a
    // non-null gWorlds to mean both are ready.
    gWorlds = module;
    return instance;
}

void* ModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldModule*>(static_cast<std::uint8_t*>(instance) + offset);
    if (module->linkFreeList) {
        GrFreeListDestroy(module->linkFreeList);
        module->linkFreeList = nullptr;
    }
    // The links went with the free list, so the ring is emptied rather than walked. Worlds still
    // alive are not freed here.
    GpRingInit(&module->worlds);
    if (gWorlds == module) {
        // From here on Register, Unregister and GpWorldSectorGetWorld return early instead of
        // touching the closed module.
        gWorlds = nullptr;
    }
    GpD3D8WorldPipelinesDestroy();
    return instance;
}

// Puts the world at the front of the ring. Does nothing while the module is closed, and reports no
// failure to the caller.
void Register(GpWorld* world)
{
    if (!gWorlds) {
        return;
    }
    auto* link = static_cast<WorldLink*>(GrFreeListAlloc(gWorlds->linkFreeList));
    if (!link) {
        // The world lives on outside the ring; its sectors cannot be traced
        // back to it.
        return;
    }
    link->world = world;
    link->size = static_cast<std::size_t>(worldRegistry.sizeOfStruct);
    GpRingInsertFront(&gWorlds->worlds, &link->link);
}

// Linear search by world pointer. A world that is not in the ring, such as one whose link could
// not be allocated, is passed over silently, so failure paths may call this without checking.
void Unregister(GpWorld* world)
{
    if (!gWorlds) {
        return;
    }
    for (GrLink* l = gWorlds->worlds.next; l != &gWorlds->worlds; l = l->next) {
        WorldLink* link = LinkOf(l);
        if (link->world == world) {
            GpRingRemove(l);
            GrFreeListFree(gWorlds->linkFreeList, link);
            return;
        }
    }
}

// Releases what a world sector holds besides its own record: instance
// data, ties, plugin data and (for sectors of their own block) the arrays.
void ReleaseSectorContents(GpWorldSector* sector, bool ownArrays)
{
    if (sector->repEntry) {
        GrResourcesFreeResEntry(sector->repEntry);
        sector->repEntry = nullptr;
    }
    GpWorldSectorReleaseTies(sector);
    // Plugin destructors run while the sector's arrays are still in place; the arrays go
    // afterwards.
    GrPluginRegistryDeInitObject(GpWorldSectorGetRegistry(), sector);
    // In a single-block world the arrays are part of the world's own allocation, so freeing them
    // one by one would hand GrFree pointers into the middle of a block.
    if (!ownArrays) {
        return;
    }
    GrFree(sector->vertices);
    sector->vertices = nullptr;
    GrFree(sector->normals);
    sector->normals = nullptr;
    GrFree(sector->preLitLum);
    sector->preLitLum = nullptr;
    GrFree(sector->triangles);
    sector->triangles = nullptr;
    for (GrTexCoords*& set : sector->texCoords) {
        GrFree(set);
        set = nullptr;
    }
}

// Frees a tree of separately allocated sectors, children before parents.
void DestroySectors(GpSector* sector)
{
    // A plane may lack a child, so a null subtree simply ends the recursion.
    if (!sector) {
        return;
    }
    if (sector->type == gpWORLDSECTOR) {
        ReleaseSectorContents(reinterpret_cast<GpWorldSector*>(sector), true);
    } else if (sector->type >= 0) {
        // Types of 0 and above are planes. Both children are freed before the plane, since their
        // pointers are read from it. The recursion has no depth limit, unlike the 64-entry stack
        // of GpForEachWorldSector.
        auto* plane = reinterpret_cast<GpPlaneSector*>(sector);
        DestroySectors(plane->leftSubTree);
        DestroySectors(plane->rightSubTree);
    }
    GrFree(sector);
}

// Needs an intact tree, so it runs before DestroySectors. Clearing the pointer also lets
// GpWorldBuildSectorMeshes build a new header later.
void DestroySectorMeshes(GpWorld* world)
{
    GpForEachWorldSector(world->rootSector, [](GpWorldSector* sector) {
        if (sector->mesh) {
            GpMeshHeaderDestroy(sector->mesh);
            sector->mesh = nullptr;
        }
    });
}

// Turns a sector-relative material index into a position in the world's list: with a window base
// of 10, a triangle's matIndex of 3 becomes 13. `index` is not checked and must stay below the
// count given to the mesh builder.
GpMeshBuildInput FetchSectorTriangle(const void* sector, std::uint32_t index)
{
    const auto* s = static_cast<const GpWorldSector*>(sector);
    const GpSectorTriangle& t = s->triangles[index];
    return GpMeshBuildInput{{t.vertIndex[0], t.vertIndex[1], t.vertIndex[2]},
                            std::uint32_t{s->matListWindowBase} + t.matIndex};
}

} // namespace

int GpWorldPluginAttach()
{
    // One row per engine module: bytes wanted in the engine instance, id, and the open and close
    // callbacks. A size of 0 asks for no instance data.
    struct Module {
        std::int32_t size;
        std::uint32_t id;
        GrPluginObjectConstructor open;
        GrPluginObjectDestructor close;
    };
    const Module modules[] = {
        {GpMaterialModuleDataSize(), gpID_MATERIALMODULE, GpMaterialModuleOpen, GpMaterialModuleClose},
        {GpMeshModuleDataSize(), gpID_MESHMODULE, GpMeshModuleOpen, GpMeshModuleClose},
        {GpGeometryModuleDataSize(), gpID_GEOMETRYMODULE, GpGeometryModuleOpen, GpGeometryModuleClose},
        {GpClumpModuleDataSize(), gpID_CLUMPMODULE, GpClumpModuleOpen, GpClumpModuleClose},
        {GpLightModuleDataSize(), gpID_LIGHTMODULE, GpLightModuleOpen, GpLightModuleClose},
        {0, gpID_SECTORMODULE, GpWorldSectorModuleOpen, GpWorldSectorModuleClose},
        {static_cast<std::int32_t>(sizeof(WorldModule)), gpID_WORLDMODULE, ModuleOpen, ModuleClose},
        {0, gpID_BINWORLDMODULE, GpBinaryWorldModuleOpen, GpBinaryWorldModuleClose},
    };
    // Every engine registration is tried before the result is judged.
    bool registered = true;
    for (const Module& m : modules) {
        // The call stands left of the && so that it runs even after an earlier failure; with the
        // operands swapped, the first failure would skip the remaining modules.
        registered = GrEngineRegisterPlugin(m.size, m.id, m.open, m.close) >= 0 && registered;
    }
    return registered && GpWorldObjectPluginAttach() && GpClumpPluginAttach() && GpD3D8LightsAttach() ? 1 : 0;
}

GpWorld* GpWorldCreate(const GrBBox* box)
{
    // The registry's size covers GpWorld and the data of the plugins registered so far.
    auto* world = static_cast<GpWorld*>(GrMalloc(static_cast<std::size_t>(worldRegistry.sizeOfStruct)));
    if (!world) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Zeroing also clears gpWORLDSINGLEMALLOC and gpWORLDTRISTRIP: the world is later freed sector
    // by sector, and its first meshes are built as lists.
    std::memset(world, 0, static_cast<std::size_t>(worldRegistry.sizeOfStruct));
    world->object.type = gpWORLD;
    world->renderOrder = 2;
    GpMaterialListInitialize(&world->matList);

    const auto sectorSize = static_cast<std::size_t>(GpWorldSectorGetStructSize());
    auto* sector = static_cast<GpWorldSector*>(GrMalloc(sectorSize));
    if (!sector) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        GrFree(world);
        return nullptr;
    }
    std::memset(sector, 0, sectorSize);
    sector->type = gpWORLDSECTOR;
    GpRingInit(&sector->collAtomicsInWorldSector);
    GpRingInit(&sector->noCollAtomicsInWorldSector);
    GpRingInit(&sector->lightsInWorldSector);
    sector->boundingBox = *box;
    sector->tightBoundingBox = *box;

    world->rootSector = reinterpret_cast<GpSector*>(sector);
    GpRingInit(&world->clumpList);
    // With no clumps yet, the cursor rests on the list head.
    world->currentClumpLink = &world->clumpList;
    GpRingInit(&world->localLightList);
    GpRingInit(&world->directionalLightList);
    world->boundingBox = *box;
    world->renderCallBack = GpWorldSectorRenderDefault;

    // Done before any plugin constructor runs, so a constructor can already trace the root sector
    // to this world. In return, each failure path below has to unregister first.
    Register(world);

    // World constructors run before those of the sector, so they see a root sector whose extension
    // data is still zero.
    if (!GrPluginRegistryInitObject(&worldRegistry, world)) {
        Unregister(world);
        GrFree(sector);
        GrFree(world);
        return nullptr;
    }
    if (!GrPluginRegistryInitObject(GpWorldSectorGetRegistry(), sector)) {
        Unregister(world);
        // The world's constructors have succeeded by now, so their destructors must run before the
        // memory goes.
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(sector);
        GrFree(world);
        return nullptr;
    }
    if (!GpWorldBuildSectorMeshes(world)) {
        Unregister(world);
        // Both sets of constructors have run, so this is the full teardown of GpWorldDestroy.
        // DestroySectors runs the sector's destructors and frees it.
        DestroySectorMeshes(world);
        GpMaterialListDeinitialize(&world->matList);
        DestroySectors(world->rootSector);
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(world);
        return nullptr;
    }
    return world;
}

// Every world sector without a mesh header gets one from its triangles,
// whose material indices count from the sector's window into the world's
// list.
bool GpWorldBuildSectorMeshes(GpWorld* world)
{
    bool ok = true;
    const bool strip = (world->flags & gpWORLDTRISTRIP) != 0;
    GpForEachWorldSector(world->rootSector, [&](GpWorldSector* sector) {
        // The walk cannot be stopped from inside, so after a failure the remaining visits do
        // nothing. Sectors that already have a header keep it, which makes a repeated call
        // harmless.
        if (!ok || sector->mesh) {
            return;
        }
        // A missing triangle array counts as 0 triangles, but a header is still requested, so the
        // empty sector of a new world gets one too.
        const std::uint32_t count = sector->triangles ? sector->numTriangles : 0;
        sector->mesh = GpMeshBuildFromTriangles(sector, count, FetchSectorTriangle, &world->matList, strip);
        ok = sector->mesh != nullptr;
    });
    return ok;
}

int GpWorldDestroy(GpWorld* world)
{
    // First, so that plugin destructors further down cannot find the dying world through one of
    // its sectors.
    Unregister(world);
    DestroySectorMeshes(world);
    GpMaterialListDeinitialize(&world->matList);
    if (world->object.privateFlags & gpWORLDSINGLEMALLOC) {
        // World and sectors share one block: only what the sectors hold outside it is released,
        // and the single GrFree of the world then frees them all.
        GpForEachWorldSector(world->rootSector, [](GpWorldSector* sector) { ReleaseSectorContents(sector, false); });
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(world);
        return 1;
    }
    DestroySectors(world->rootSector);
    // The tree is gone, so the world's plugin destructors find null instead of freed sectors.
    world->rootSector = nullptr;
    GrPluginRegistryDeInitObject(&worldRegistry, world);
    GrFree(world);
    return 1;
}

// Searches the ring from the newest world on. Null also when the module is closed or the world
// never got a link.
GpWorld* GpWorldSectorGetWorld(const GpWorldSector* sector)
{
    if (!gWorlds) {
        return nullptr;
    }
    for (GrLink* l = gWorlds->worlds.next; l != &gWorlds->worlds; l = l->next) {
        const WorldLink* link = LinkOf(l);
        GpWorld* world = link->world;
        if (world->object.privateFlags & gpWORLDSINGLEMALLOC) {
            const auto* begin = reinterpret_cast<const std::uint8_t*>(world);
            const auto* at = reinterpret_cast<const std::uint8_t*>(sector);
            if (at >= begin && at < begin + link->size) {
                return world;
            }
            continue;
        }
        // Compares against every sector the walk reaches, without stopping at a match, so the cost
        // grows with the size of all the worlds tried.
        bool found = false;
        GpForEachWorldSector(world->rootSector, [&](GpWorldSector* s) { found = found || s == sector; });
        if (found) {
            return world;
        }
    }
    return nullptr;
}

GpWorldSector* GpWorldSectorRenderDefault(GpWorldSector* sector)
{
    // Nothing to draw is a success, so the sector itself comes back; null is kept for failure.
    if (sector->numTriangles == 0) {
        return sector;
    }
    GrPipeline* pipeline = sector->pipeline;
    if (!pipeline) {
        // Outside a camera update there is no current world, and the choice falls to the default
        // pipeline.
        if (const GpWorld* current = GpWorldGetCurrent()) {
            pipeline = current->pipeline;
        }
    }
    if (!pipeline) {
        pipeline = GpWorldGetDefaultSectorPipeline();
    }
    // Without any pipeline the sector cannot be drawn.
    if (!pipeline) {
        return nullptr;
    }
    return GrPipelineExecute(pipeline, sector, 1) ? sector : nullptr;
}

// Adds extension data to worlds. Records are allocated at the registry's size at that moment, so a
// world made earlier has no room for a plugin added later.
std::int32_t GpWorldRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&worldRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpWorldRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                         GrPluginDataChunkWriteCallBack writeCB,
                                         GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&worldRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GpWorldGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&worldRegistry, pluginID);
}

GrPluginRegistry* GpWorldGetRegistry() { return &worldRegistry; }

// ---- Stream helpers of the world library ------------------------------------------------

std::uint32_t GpStreamBytesLeft(GrStream* stream)
{
    switch (stream->type) {
    // A 100-byte block at position 36 has 64 bytes left.
    case grSTREAMMEMORY: return stream->Type.memory.nSize - stream->Type.memory.position;
    case grSTREAMFILE:
    case grSTREAMFILENAME: {
        GrFileFunctions& f = grEngineInstance->fileFuncs;
        void* file = stream->Type.file;
        // Replaced file functions may lack tell or seek; the length then counts as unknown.
        if (!f.tell || !f.seek) {
            return UINT32_MAX;
        }
        const long at = f.tell(file);
        if (at < 0 || f.seek(file, 0, SEEK_END) != 0) {
            return UINT32_MAX;
        }
        const long end = f.tell(file);
        // The size was measured by moving to the end, so the old position is restored before the
        // caller reads on.
        f.seek(file, at, SEEK_SET);
        // A file can be positioned past its end; the subtraction would then go negative and turn
        // into a huge count.
        if (end < at) {
            return 0;
        }
        const auto left = static_cast<unsigned long>(end - at);
        // Caps the count where long is wider than 32 bits: 5,000,000,000 bytes left gives
        // 4,294,967,295. UINT32_MAX therefore means unknown or at least that much.
        return left > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(left);
    }
    default: return UINT32_MAX;
    }
}

bool GpStreamReadExact(GrStream* stream, void* buffer, std::uint32_t length)
{
    if (GrStreamRead(stream, buffer, length) != length) {
        GpWorldRecordError(grERRORREAD);
        return false;
    }
    return true;
}

bool GpStreamReadStruct(GrStream* stream, std::uint32_t length, void* record, std::uint32_t size)
{
    std::memset(record, 0, size);
    // For a 24-byte record, a 16-byte payload fills 16 bytes and leaves 8 zero, while a 32-byte
    // payload fills all 24 and skips 8. Either way the stream ends up just behind the payload.
    const std::uint32_t take = length < size ? length : size;
    return GpStreamReadExact(stream, record, take) && GpStreamSkipBytes(stream, length - take);
}

bool GpChunkFindVersioned(GrStream* stream, std::uint32_t type, std::uint32_t* length, std::uint32_t* version)
{
    GrChunkHeaderInfo info;
    for (;;) {
        if (!GrChunkReadHeaderInfo(stream, &info)) {
            return false;
        }
        if (info.type == type) {
            break;
        }
        // Chunks of other types are stepped over whole, whatever their version. The search only
        // moves forward, so chunks passed here are lost to later calls unless the caller rewinds.
        if (!GpStreamSkipBytes(stream, info.length)) {
            return false;
        }
    }
    // The stream now stands at the first payload byte of the match. A version out of range fails
    // at once instead of looking for another chunk of the type.
    if (info.version < kGrOldestReadVersion || info.version > kGrLibraryVersion) {
        GpWorldRecordError(grERRORCHUNKVERSION);
        return false;
    }
    // Either output may be null, and both are written only on success.
    if (length) {
        *length = info.length;
    }
    if (version) {
        *version = info.version;
    }
    return true;
}

#ifdef VOST_VALIDATE
void GpWorldValidate(const GpWorld* world)
{
    GR_VALIDATE(world->object.type == gpWORLD);
    GR_VALIDATE(world->rootSector != nullptr);
    for (const GrLink* ring : {&world->clumpList, &world->localLightList, &world->directionalLightList}) {
        // Checks only the head and its two neighbours; an empty ring passes because the head
        // points at itself.
        GR_VALIDATE(ring->next->prev == ring && ring->prev->next == ring);
    }
    GR_VALIDATE(world->matList.numMaterials >= 0 && world->matList.numMaterials <= world->matList.space);
    GpForEachWorldSector(world->rootSector, [](GpWorldSector* sector) {
        for (const GrLink* ring :
             {&sector->collAtomicsInWorldSector, &sector->noCollAtomicsInWorldSector, &sector->lightsInWorldSector}) {
            // Sector rings are walked in full, checking that each link's neighbours point back at
            // it.
            for (const GrLink* l = ring->next; l != ring; l = l->next) {
                GR_VALIDATE(l->next->prev == l && l->prev->next == l);
            }
        }
    });
    if (!gWorlds) {
        return;
    }
    int seen = 0;
    for (const GrLink* l = gWorlds->worlds.next; l != &gWorlds->worlds; l = l->next) {
        GR_VALIDATE(l->next->prev == l && l->prev->next == l);
        if (LinkOf(const_cast<GrLink*>(l))->world == world) {
            ++seen;
        }
    }
    // Zero is allowed, because Register leaves a world out of the ring when no link can be
    // allocated.
    GR_VALIDATE(seen <= 1);
}
#endif
