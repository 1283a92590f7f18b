#include "render/world/world.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/core_local.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/world/worldobj.h"

namespace {

// World errors carry the world library's plugin id.
constexpr std::int32_t kWorldErrorPluginID = 2;

// A world's place in the ring of live worlds.
struct WorldLink {
    GpWorld* world;
    std::size_t size;          // bytes of the world's memory block
    GrLink link;               // in WorldModule::worlds
};

// Engine data of the world module (open to close).
struct WorldModule {
    GrFreeList* linkFreeList;
    GrLink worlds;             // ring of WorldLink::link, newest first
};

constexpr std::size_t kLinksPerBlock = 8;
constexpr std::size_t kLinkBlocksPreallocated = 1;
// Sector trees are at most this deep; every walk of a tree uses a stack
// of this size.
constexpr int kSectorStackDepth = 64;

// Session lifetime (GrEngineInit to GrEngineTerm): the class registries.
GrPluginRegistry worldRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpWorld)));
GrPluginRegistry sectorRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpWorldSector)));

// Engine lifetime: the module's data inside the open engine instance.
WorldModule* gWorlds = nullptr;

WorldLink* LinkOf(GrLink* link)
{
    return reinterpret_cast<WorldLink*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(WorldLink, link));
}

void RingInit(GrLink* head)
{
    head->next = head;
    head->prev = head;
}

void RingInsertFront(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

void RingRemove(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link;
    link->prev = link;
}

void RecordError(std::int32_t code)
{
    GrError error{kWorldErrorPluginID, code};
    GrErrorSet(&error);
}

void* ModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The default world-sector pipelines are created here once the world
    // pipeline module exists; a failure there fails the open.
    module->linkFreeList = GrFreeListCreateAndPreallocate(sizeof(WorldLink), kLinksPerBlock, alignof(WorldLink),
                                                          kLinkBlocksPreallocated, nullptr);
    if (!module->linkFreeList) {
        RecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    RingInit(&module->worlds);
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
    RingInit(&module->worlds);
    if (gWorlds == module) {
        gWorlds = nullptr;
    }
    return instance;
}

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
    RingInsertFront(&gWorlds->worlds, &link->link);
}

void Unregister(GpWorld* world)
{
    if (!gWorlds) {
        return;
    }
    for (GrLink* l = gWorlds->worlds.next; l != &gWorlds->worlds; l = l->next) {
        WorldLink* link = LinkOf(l);
        if (link->world == world) {
            RingRemove(l);
            GrFreeListFree(gWorlds->linkFreeList, link);
            return;
        }
    }
}

// Releases what a world sector holds besides its own record.  Ties cannot
// exist yet: no atomic or local light is ever placed into a sector.
void ReleaseSectorContents(GpWorldSector* sector, bool ownArrays)
{
    if (sector->repEntry) {
        GrResourcesFreeResEntry(sector->repEntry);
        sector->repEntry = nullptr;
    }
    GrPluginRegistryDeInitObject(&sectorRegistry, sector);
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

// Calls `visit` on every world sector of the tree, depth first.  Plane
// sectors are split by the sector module, which is not in yet: a tree made
// here is a single world sector.
template <typename Visit>
void ForEachWorldSector(GpSector* root, Visit visit)
{
    GpSector* stack[kSectorStackDepth];
    int depth = 0;
    if (root) {
        stack[depth++] = root;
    }
    while (depth > 0) {
        GpSector* sector = stack[--depth];
        if (sector->type == gpWORLDSECTOR) {
            visit(reinterpret_cast<GpWorldSector*>(sector));
        }
    }
}

// Builds the mesh header of every sector that has triangles and none yet.
// Sectors without triangles need no mesh.  The mesh builder comes with the
// mesh module; until then a sector with triangles cannot get a mesh and
// the build fails.
bool BuildSectorMeshes(GpWorld* world)
{
    bool ok = true;
    ForEachWorldSector(world->rootSector, [&ok](GpWorldSector* sector) {
        if (sector->mesh || sector->numTriangles == 0) {
            return;
        }
        ok = false;
    });
    return ok;
}

// Frees the sectors of a world made of separate blocks, children before
// their parents.
void DestroySectors(GpSector* sector)
{
    if (!sector) {
        return;
    }
    if (sector->type == gpWORLDSECTOR) {
        ReleaseSectorContents(reinterpret_cast<GpWorldSector*>(sector), true);
    }
    GrFree(sector);
}

} // namespace

int GpWorldPluginAttach()
{
    // Every engine registration is tried before the result is judged.
    bool registered = GrEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldModule)), gpID_WORLDMODULE,
                                             ModuleOpen, ModuleClose) >= 0;
    if (!registered) {
        return 0;
    }
    return GpWorldObjectPluginAttach();
}

GpWorld* GpWorldCreate(const GrBBox* box)
{
    auto* world = static_cast<GpWorld*>(GrMalloc(static_cast<std::size_t>(worldRegistry.sizeOfStruct)));
    if (!world) {
        RecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    std::memset(world, 0, static_cast<std::size_t>(worldRegistry.sizeOfStruct));
    world->object.type = gpWORLD;
    world->renderOrder = 2;

    auto* sector = static_cast<GpWorldSector*>(GrMalloc(static_cast<std::size_t>(sectorRegistry.sizeOfStruct)));
    if (!sector) {
        RecordError(grERROROUTOFMEMORY);
        GrFree(world);
        return nullptr;
    }
    std::memset(sector, 0, static_cast<std::size_t>(sectorRegistry.sizeOfStruct));
    sector->type = gpWORLDSECTOR;
    RingInit(&sector->collAtomicsInWorldSector);
    RingInit(&sector->noCollAtomicsInWorldSector);
    RingInit(&sector->lightsInWorldSector);
    sector->boundingBox = *box;
    sector->tightBoundingBox = *box;

    world->rootSector = reinterpret_cast<GpSector*>(sector);
    RingInit(&world->clumpList);
    world->currentClumpLink = &world->clumpList;
    RingInit(&world->localLightList);
    RingInit(&world->directionalLightList);
    world->boundingBox = *box;
    world->renderCallBack = GpWorldSectorRenderDefault;

    Register(world);

    if (!GrPluginRegistryInitObject(&worldRegistry, world)) {
        Unregister(world);
        GrFree(sector);
        GrFree(world);
        return nullptr;
    }
    if (!GrPluginRegistryInitObject(&sectorRegistry, sector)) {
        Unregister(world);
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(sector);
        GrFree(world);
        return nullptr;
    }
    if (!BuildSectorMeshes(world)) {
        Unregister(world);
        DestroySectors(world->rootSector);
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(world);
        return nullptr;
    }
    return world;
}

int GpWorldDestroy(GpWorld* world)
{
    Unregister(world);
    // Mesh headers are freed by the mesh module; a world made here has none.
    world->matList.numMaterials = 0;
    if (world->object.privateFlags & gpWORLDSINGLEMALLOC) {
        ForEachWorldSector(world->rootSector,
                           [](GpWorldSector* sector) { ReleaseSectorContents(sector, false); });
        GrPluginRegistryDeInitObject(&worldRegistry, world);
        GrFree(world);
        return 1;
    }
    DestroySectors(world->rootSector);
    world->rootSector = nullptr;
    GrPluginRegistryDeInitObject(&worldRegistry, world);
    GrFree(world);
    return 1;
}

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
        bool found = false;
        ForEachWorldSector(world->rootSector, [&](GpWorldSector* s) { found = found || s == sector; });
        if (found) {
            return world;
        }
    }
    return nullptr;
}

GpWorldSector* GpWorldSectorRenderDefault(GpWorldSector* sector)
{
    if (sector->numTriangles == 0) {
        return sector;
    }
    GrPipeline* pipeline = sector->pipeline;
    if (!pipeline) {
        if (const GpWorld* current = GpWorldGetCurrent()) {
            pipeline = current->pipeline;
        }
    }
    // The default world-sector pipeline joins here once the world pipelines
    // exist; without any pipeline the sector cannot be drawn.
    if (!pipeline) {
        return nullptr;
    }
    return GrPipelineExecute(pipeline, sector, 1) ? sector : nullptr;
}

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

std::int32_t GpWorldSectorRegisterPlugin(std::int32_t size, std::uint32_t pluginID,
                                         GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                         GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&sectorRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpWorldSectorGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&sectorRegistry, pluginID);
}

#ifdef VOST_VALIDATE
void GpWorldValidate(const GpWorld* world)
{
    GR_VALIDATE(world->object.type == gpWORLD);
    GR_VALIDATE(world->rootSector != nullptr);
    for (const GrLink* ring : {&world->clumpList, &world->localLightList, &world->directionalLightList}) {
        GR_VALIDATE(ring->next->prev == ring && ring->prev->next == ring);
    }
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
    GR_VALIDATE(seen <= 1);
}
#endif
