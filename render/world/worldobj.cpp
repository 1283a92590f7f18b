/*
 * Spatially sorts atomics and lights into the sectors of a world and gives each camera a list of
 * the sectors it can see. It does so by wrapping the sync callbacks of these objects: an add
 * function records the world in the object's extension data, and the next sync of the object
 * rebuilds its ties or its sector list. A tie is a record linked into one ring of the object and
 * one of the sector, so either side can walk to the other. GpWorldObjectPluginAttach must succeed
 * first, as it yields the extension offsets. Mesh and right-to-render stream chunks are registered
 * here too.
 */
#include "render/world/worldobj.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "render/world/mesh.h"
#include "render/world/nativedata.h"
#include "render/world/world_local.h"

namespace {

// Engine data of the world-object module (open to close).
struct WorldObjModule {
    // An atomic takes one tie for each sector its box reaches; gModule->lightTies does the same
    // job for lights. A tie must go back to the list it came from.
    GrFreeList* atomicTies;
    GrFreeList* lightTies;
    std::uint32_t clumpWord; // copied into every clump added to a world
    // A visible-sector array that a camera leaving its world gave back,
    // kept for the next camera list that starts empty: a camera taken out
    // of its world for one render and put back (a head-up display's
    // gauges) then costs no allocation a frame.
    GpWorldSector** spareSectors;
    std::int32_t spareSpace;
};

// The world extensions of atomics, lights and clumps.
struct AtomicExt {
    // Null while the atomic is in no world; AtomicPlace then runs only the wrapped sync and makes
    // no ties.
    GpWorld* world;
    GrObjectHasFrameSyncFunction sync; // the atomic's own
};
struct LightExt {
    GpWorld* world;
    GrObjectHasFrameSyncFunction sync; // the light's own
};
struct ClumpExt {
    GpWorld* world;
    std::uint32_t word;
};

// Ties in one block of the free list. An atomic whose box reaches 4 sectors uses 4 of these 256.
constexpr std::size_t kAtomicTiesPerBlock = 256;
constexpr std::size_t kLightTiesPerBlock = 32;
// The visible-sector list grows by this many entries.
constexpr std::int32_t kSectorListGrowth = 50;

// Session lifetime: the extension offsets (-1 until attached).
std::int32_t gCameraOffset = -1;
std::int32_t gAtomicOffset = -1;
std::int32_t gLightOffset = -1;
std::int32_t gClumpOffset = -1;
// Engine lifetime.
WorldObjModule* gModule = nullptr;
// Raised by CameraBeginUpdate. It has 16 bits, so 65535 is followed by 0, and only equality
// between two values is meaningful, not which is larger.
std::uint16_t gRenderFrame = 0;
// The right-to-render words of the object read last.
GpRightToRender gRights{};

// Extension data lies inside the object itself, `offset` bytes from its start. The const is cast
// away so that one helper serves both the getters and the code that writes.
template <typename T>
T* ExtAt(const void* object, std::int32_t offset)
{
    return reinterpret_cast<T*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(object)) + offset);
}

// These overloads use the stored offset untested, so they need a finished attach. GpAtomicGetWorld
// and its like check for a negative offset before calling them.
GpCameraWorldExt* Ext(const GrCamera* camera) { return ExtAt<GpCameraWorldExt>(camera, gCameraOffset); }
AtomicExt* Ext(const GpAtomic* atomic) { return ExtAt<AtomicExt>(atomic, gAtomicOffset); }
LightExt* Ext(const GpLight* light) { return ExtAt<LightExt>(light, gLightOffset); }
ClumpExt* Ext(const GpClump* clump) { return ExtAt<ClumpExt>(clump, gClumpOffset); }

// Returns null when a free list cannot be made, giving back the first list if the second fails.
// gModule is set last, so the rest of the code sees either no module or a complete one.
void* ModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldObjModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->atomicTies = GrFreeListCreateAndPreallocate(sizeof(GpTie), kAtomicTiesPerBlock, alignof(GpTie), 1, nullptr);
    if (!module->atomicTies) {
        return nullptr;
    }
    module->lightTies = GrFreeListCreateAndPreallocate(sizeof(GpTie), kLightTiesPerBlock, alignof(GpTie), 1, nullptr);
    if (!module->lightTies) {
        GrFreeListDestroy(module->atomicTies);
        module->atomicTies = nullptr;
        return nullptr;
    }
    module->clumpWord = 0;
    module->spareSectors = nullptr;
    module->spareSpace = 0;
    gRenderFrame = 1;
    gModule = module;
    return instance;
}

// Clearing gModule is what tells later destructors that the ties are gone: RemoveTies and
// GpWorldSectorReleaseTies then reset rings without following links into freed blocks.
void* ModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldObjModule*>(static_cast<std::uint8_t*>(instance) + offset);
    for (GrFreeList** list : {&module->atomicTies, &module->lightTies}) {
        if (*list) {
            GrFreeListDestroy(*list);
            *list = nullptr;
        }
    }
    GrFree(module->spareSectors);
    module->spareSectors = nullptr;
    module->spareSpace = 0;
    if (gModule == module) {
        gModule = nullptr;
    }
    return instance;
}

// ---- Ties ------------------------------------------------------------------------

GpTie* TieOfObjectLink(GrLink* link) { return GpRingEntry<GpTie>(link, offsetof(GpTie, inObject)); }
// A tie sits in two rings at once through two different members, so the way back from link to tie
// depends on which ring was walked. Using the helper of the other ring gives a wrong address.
GpTie* TieOfSectorLink(GrLink* link) { return GpRingEntry<GpTie>(link, offsetof(GpTie, inSector)); }

// Unlinks and frees every tie of an object's ring.  Once the module has
// closed its free lists are gone, and the ties with them: the ring is only
// emptied.
void RemoveTies(GrLink* ring, GrFreeList* freeList)
{
    if (!gModule) {
        GpRingInit(ring);
        return;
    }
    // Takes the head afresh on each pass, because the tie that holds the current link is freed.
    // Both links must come out before the free, or the sector's ring would still point at the
    // freed tie.
    while (!GpRingEmpty(ring)) {
        GpTie* tie = TieOfObjectLink(ring->next);
        GpRingRemove(&tie->inSector);
        GpRingRemove(&tie->inObject);
        GrFreeListFree(freeList, tie);
    }
}

// Ties the object to `sector` at the head of `sectorRing` and of its own ring.
void Tie(GrFreeList* freeList, void* object, GrLink* objectRing, GpWorldSector* sector, GrLink* sectorRing)
{
    auto* tie = static_cast<GpTie*>(GrFreeListAlloc(freeList));
    // When memory runs out the error is recorded and the object simply lacks this one sector; ties
    // already made for other sectors stay.
    if (!tie) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return;
    }
    tie->object = object;
    tie->sector = sector;
    GpRingInsertFront(sectorRing, &tie->inSector);
    GpRingInsertFront(objectRing, &tie->inObject);
}

// The upper corner comes first, then the lower. A centre of (10, 0, 5) with radius 2 gives sup
// (12, 2, 7) and inf (8, -2, 3). The box encloses the sphere, so it may reach sectors the sphere
// itself misses.
GrBBox BoxAround(const GrV3d& centre, float radius)
{
    return GrBBox{{centre.x + radius, centre.y + radius, centre.z + radius},
                  {centre.x - radius, centre.y - radius, centre.z - radius}};
}

// ---- Atomic extension and placement -----------------------------------------------

GrObjectHasFrame* AtomicPlace(GrObjectHasFrame* object)
{
    auto* atomic = reinterpret_cast<GpAtomic*>(object);
    AtomicExt* ext = Ext(atomic);
    // The wrapped sync goes first, and if it fails the result is passed on with the old ties
    // untouched.
    if (ext->sync && !ext->sync(object)) {
        return nullptr;
    }
    if (!ext->world || !gModule) {
        return object;
    }
    // Old ties are dropped before new ones are made; otherwise an atomic that moved would stay
    // listed in sectors it has left, and twice in those it still touches.
    RemoveTies(&atomic->llWorldSectorsInAtomic, gModule->atomicTies);
    const GrSphere* sphere = GpAtomicGetWorldBoundingSphere(atomic);
    const GrBBox box = BoxAround(sphere->center, sphere->radius);
    // The flag picks the sector ring at the moment of placement. Changing the flag later does not
    // by itself move the existing ties; the atomic has to be placed again.
    const bool collision = (atomic->object.object.flags & gpATOMICCOLLISIONTEST) != 0;
    GpForEachWorldSectorInBox(ext->world->rootSector, box, [&](GpWorldSector* sector) {
        Tie(gModule->atomicTies, atomic, &atomic->llWorldSectorsInAtomic, sector,
            collision ? &sector->collAtomicsInWorldSector : &sector->noCollAtomicsInWorldSector);
    });
    return object;
}

// Saves the sync callback found on the atomic and puts AtomicPlace in its stead, which calls the
// saved one. AtomicDestruct undoes the swap.
void* AtomicConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    auto* ext = ExtAt<AtomicExt>(object, offset);
    ext->world = nullptr;
    ext->sync = atomic->object.sync;
    atomic->object.sync = AtomicPlace;
    // One behind the current frame, so a new atomic never carries the number of the frame in which
    // it was made. At frame 1 it gets 0; at frame 0 the cast wraps to 65535.
    atomic->renderFrame = static_cast<std::uint16_t>(gRenderFrame - 1);
    return object;
}

void* AtomicDestruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    auto* ext = ExtAt<AtomicExt>(object, offset);
    // A null free list is fine once the module has closed, since RemoveTies returns before it
    // would use the list.
    RemoveTies(&atomic->llWorldSectorsInAtomic, gModule ? gModule->atomicTies : nullptr);
    atomic->object.sync = ext->sync;
    ext->world = nullptr;
    return object;
}

// ---- Light extension and placement ------------------------------------------------

void UnlinkFromWorld(GpLight* light)
{
    // A null link, or one that points at itself, is in no list, so there are no neighbours to join
    // up.
    if (light->inWorld.next && light->inWorld.next != &light->inWorld) {
        GpRingRemove(&light->inWorld);
    }
}

GrObjectHasFrame* LightPlace(GrObjectHasFrame* object)
{
    auto* light = reinterpret_cast<GpLight*>(object);
    LightExt* ext = Ext(light);
    // Unlike AtomicPlace, a failing wrapped sync is recorded as an error here and the light is
    // still returned, so the caller sees no null. The ties stay as they were.
    if (ext->sync && !ext->sync(object)) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return object;
    }
    // Types below gpLIGHTLOCAL are kept in the world's directional list and get no sector ties. A
    // light without a frame has no position to build a box around.
    if (!ext->world || !gModule || GpLightGetType(light) < gpLIGHTLOCAL || !light->object.frame) {
        return object;
    }
    RemoveTies(&light->WorldSectorsInLight, gModule->lightTies);
    // The light's radius serves as its reach: it is tied to the sectors touched by a box of that
    // half-width around its frame's world position.
    const GrBBox box = BoxAround(GrFrameGetLTM(light->object.frame)->pos, light->radius);
    GpForEachWorldSectorInBox(ext->world->rootSector, box, [&](GpWorldSector* sector) {
        Tie(gModule->lightTies, light, &light->WorldSectorsInLight, sector, &sector->lightsInWorldSector);
    });
    return object;
}

void* LightConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* light = static_cast<GpLight*>(object);
    auto* ext = ExtAt<LightExt>(object, offset);
    ext->world = nullptr;
    ext->sync = light->object.sync;
    light->object.sync = LightPlace;
    return object;
}

// A light destroyed while in a world also leaves the world's light list,
// so that the list never reaches a freed record.
void* LightDestruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* light = static_cast<GpLight*>(object);
    auto* ext = ExtAt<LightExt>(object, offset);
    // Ties go first, while the light's ring is still whole, so no sector is left pointing at the
    // light.
    RemoveTies(&light->WorldSectorsInLight, gModule ? gModule->lightTies : nullptr);
    if (ext->world) {
        UnlinkFromWorld(light);
    }
    light->object.sync = ext->sync;
    ext->world = nullptr;
    return object;
}

// A copy joins the world of its source. Its own pointer is cleared first, and GpWorldAddLight then
// sets it and links the copy into the matching light list of that world.
void* LightCopy(void* dst, const void* src, std::int32_t offset, std::int32_t)
{
    ExtAt<LightExt>(dst, offset)->world = nullptr;
    if (GpWorld* world = ExtAt<LightExt>(src, offset)->world) {
        GpWorldAddLight(world, static_cast<GpLight*>(dst));
    }
    return dst;
}

// ---- Clump extension ---------------------------------------------------------------

void* ClumpConstruct(void* object, std::int32_t offset, std::int32_t)
{
    *ExtAt<ClumpExt>(object, offset) = ClumpExt{};
    return object;
}

// Starts the copy with no world and, if the source has one, adds the copy through GpWorldAddClump,
// which also adds the atomics, lights and cameras the copy holds.
void* ClumpCopy(void* dst, const void* src, std::int32_t offset, std::int32_t)
{
    *ExtAt<ClumpExt>(dst, offset) = ClumpExt{};
    if (GpWorld* world = ExtAt<ClumpExt>(src, offset)->world) {
        GpWorldAddClump(world, static_cast<GpClump*>(dst));
    }
    return dst;
}

// ---- Camera hooks -------------------------------------------------------------------

GrCamera* CameraBeginUpdate(GrCamera* camera)
{
    GpCameraWorldExt* ext = Ext(camera);
    // The current world is set before the wrapped callback runs, so that callback already sees it.
    // It is null for a camera in no world, and CameraEndUpdate clears it again.
    grEngineInstance->curWorld = ext->world;
    ++gRenderFrame;
    return ext->beginUpdate(camera);
}

GrCamera* CameraEndUpdate(GrCamera* camera)
{
    GpCameraWorldExt* ext = Ext(camera);
    grEngineInstance->curWorld = nullptr;
    return ext->endUpdate(camera);
}

// True when the box lies wholly in front of one of the camera's planes.
// Each plane is tested at the box corner nearest its inside.
bool BoxOutsideFrustum(const GrCamera* camera, const GrBBox& box)
{
    // One plane with the whole box beyond it is enough to reject. A box that passes every plane
    // may still lie outside near an edge of the frustum, so the test can keep too much but does
    // not drop a box that reaches inside.
    for (const GrFrustumPlane& p : camera->frustumPlanes) {
        const GrV3d corner = {p.closestX ? box.inf.x : box.sup.x, p.closestY ? box.inf.y : box.sup.y,
                              p.closestZ ? box.inf.z : box.sup.z};
        const float d = p.plane.normal.x * corner.x + p.plane.normal.y * corner.y + p.plane.normal.z * corner.z;
        // Normals point out of the frustum, so a positive result means outside. With normal (1, 0,
        // 0), distance 10 and closestX set, a box from x = 12 to 15 gives 12 - 10 = 2 and is
        // rejected; one from 8 to 15 gives -2 and passes this plane.
        if (d - p.plane.distance > 0.0f) {
            return true;
        }
    }
    return false;
}

// Appends a visible sector; false when the list cannot grow.
bool AppendVisible(GpCameraWorldExt* ext, GpWorldSector* sector)
{
    // Only an empty list takes the spare, so no array of the camera's own is overwritten. The
    // module's pointer is cleared in the same step, which leaves the array with a single owner.
    if (ext->space == 0 && gModule && gModule->spareSectors) {
        ext->frustumSectors = gModule->spareSectors;
        ext->space = gModule->spareSpace;
        gModule->spareSectors = nullptr;
        gModule->spareSpace = 0;
    }
    // Without a spare the first append makes room for 50 entries and the 51st raises that to 100.
    if (ext->position == ext->space) {
        const std::int32_t space = ext->space + kSectorListGrowth;
        auto* grown = static_cast<GpWorldSector**>(
            GrRealloc(ext->frustumSectors, sizeof(GpWorldSector*) * static_cast<std::size_t>(space)));
        // The result is held in a local until it is known to be good, so on failure the extension
        // keeps its old array, size and entries.
        if (!grown) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return false;
        }
        ext->frustumSectors = grown;
        ext->space = space;
    }
    ext->frustumSectors[ext->position++] = sector;
    return true;
}

// The world's sectors inside the frustum, near ones first: where the
// frustum box reaches both sides of a plane, the child on the camera's side
// is visited first, or the far one first when the world's render order is 2.
void FindVisibleSectors(GrCamera* camera, GpCameraWorldExt* ext, const GpWorld* world)
{
    const GrBBox& box = camera->frustumBoundBox;
    // A camera without a frame is treated as standing at the origin; this affects only the
    // visiting order, not which sectors are found.
    GrV3d eye = {0.0f, 0.0f, 0.0f};
    if (GrFrame* frame = GrCameraGetFrame(camera)) {
        eye = GrFrameGetLTM(frame)->pos;
    }
    GpSector* stack[kGpSectorStackDepth];
    int depth = 0;
    if (world->rootSector) {
        stack[depth++] = world->rootSector;
    }
    while (depth > 0) {
        GpSector* sector = stack[--depth];
        // Types of zero and above mark plane sectors, and the number is also the axis the plane
        // cuts. The loop goes down one side directly and leaves the other on the stack, ending at
        // a leaf or at null.
        while (sector && sector->type >= 0) {
            auto* plane = reinterpret_cast<GpPlaneSector*>(sector);
            // The two children have separate limits, so they may overlap or leave a gap. With
            // leftValue 10 and rightValue 8, a box from 9 to 12 enters both. With leftValue 5 and
            // rightValue 7, a box from 5.5 to 6.5 enters neither, and this branch ends.
            const bool left = GpV3dAxis(box.inf, plane->type) < plane->leftValue;
            const bool right = GpV3dAxis(box.sup, plane->type) > plane->rightValue;
            if (left && right) {
                // With the plane at 5 and the eye at 3 the left child is walked first; under
                // render order 2 it is the right one. The stack is last in, first out, so the
                // whole first subtree is finished before the one put off here is taken up.
                const bool eyeLeft = GpV3dAxis(eye, plane->type) < plane->value;
                const bool leftFirst = (world->renderOrder == 2) ? !eyeLeft : eyeLeft;
                GpSector* later = leftFirst ? plane->rightSubTree : plane->leftSubTree;
                if (later && depth < kGpSectorStackDepth) {
                    stack[depth++] = later;
                }
                sector = leftFirst ? plane->leftSubTree : plane->rightSubTree;
            } else if (left) {
                sector = plane->leftSubTree;
            } else if (right) {
                sector = plane->rightSubTree;
            } else {
                sector = nullptr;
            }
        }
        if (!sector || sector->type != gpWORLDSECTOR) {
            continue;
        }
        auto* worldSector = reinterpret_cast<GpWorldSector*>(sector);
        // The descent compared only the frustum's bounding box, which is larger than the frustum,
        // so each leaf is tested against the real planes.
        if (BoxOutsideFrustum(camera, worldSector->boundingBox)) {
            continue;
        }
        // Out of memory ends the search; the sectors appended so far remain a valid, shorter list.
        if (!AppendVisible(ext, worldSector)) {
            return;
        }
    }
}

GrObjectHasFrame* CameraSync(GrObjectHasFrame* object)
{
    auto* camera = reinterpret_cast<GrCamera*>(object);
    GpCameraWorldExt* ext = Ext(camera);
    if (ext->sync && !ext->sync(object)) {
        return nullptr;
    }
    GpWorld* world = ext->world;
    if (!world) {
        return object;
    }
    // Only the count is reset. The array and its size are kept, so a camera that syncs again
    // refills the same memory.
    ext->position = 0;
    FindVisibleSectors(camera, ext, world);
    // The driver's sector-order hook (unsupported by the Direct3D 8 driver,
    // which only returns 0).  It gets a word to write into all the same.
    if (GrStandardFunc hook = grEngineInstance->stdFunc[grSTDFUNCNA2]) {
        // The hook is handed this address to write through, so a real variable is needed even
        // though its value is not read back.
        std::int32_t unused = 0;
        hook(&unused, nullptr, world->renderOrder == 1 ? 1 : 0);
    }
    return object;
}

// Three callbacks are saved and replaced: begin update, end update and sync. Each replacement
// calls the saved one, so the camera's former behaviour is kept.
void* CameraConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* camera = static_cast<GrCamera*>(object);
    auto* ext = ExtAt<GpCameraWorldExt>(object, offset);
    *ext = GpCameraWorldExt{};
    ext->beginUpdate = camera->beginUpdate;
    ext->endUpdate = camera->endUpdate;
    ext->sync = camera->object.sync;
    camera->beginUpdate = CameraBeginUpdate;
    camera->endUpdate = CameraEndUpdate;
    camera->object.sync = CameraSync;
    return object;
}

void* CameraDestruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* camera = static_cast<GrCamera*>(object);
    auto* ext = ExtAt<GpCameraWorldExt>(object, offset);
    // The extension owns its array until GpWorldRemoveCamera takes it away, so a camera destroyed
    // while still in a world frees it here.
    GrFree(ext->frustumSectors);
    ext->frustumSectors = nullptr;
    ext->space = 0;
    ext->position = 0;
    camera->beginUpdate = ext->beginUpdate;
    camera->endUpdate = ext->endUpdate;
    camera->object.sync = ext->sync;
    return object;
}

void* CameraCopy(void* dstObject, const void* srcObject, std::int32_t offset, std::int32_t)
{
    auto* dst = ExtAt<GpCameraWorldExt>(dstObject, offset);
    const auto* src = ExtAt<GpCameraWorldExt>(srcObject, offset);
    // The copy must not share the source's array, or both cameras would free the same memory. It
    // starts empty and fills its own list at its next sync in a world.
    dst->frustumSectors = nullptr;
    dst->space = 0;
    dst->position = 0;
    dst->world = nullptr;
    if (src->world) {
        GpWorldAddCamera(src->world, static_cast<GrCamera*>(dstObject));
    }
    return dstObject;
}

// ---- Stream extensions -------------------------------------------------------------------

GrStream* GeometryMeshRead(GrStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t)
{
    auto* g = static_cast<GpGeometry*>(object);
    return GpMeshStreamRead(stream, length, &g->mesh, &g->matList, g->numVertices, (g->flags & gpGEOMETRYNATIVE) != 0);
}

GrStream* GeometryMeshWrite(GrStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t)
{
    const auto* g = static_cast<const GpGeometry*>(object);
    return GpMeshStreamWrite(stream, g->mesh, &g->matList, (g->flags & gpGEOMETRYNATIVE) != 0);
}

std::int32_t GeometryMeshSize(const void* object, std::int32_t, std::int32_t)
{
    const auto* g = static_cast<const GpGeometry*>(object);
    return GpMeshStreamGetSize(g->mesh, (g->flags & gpGEOMETRYNATIVE) != 0);
}

GrStream* SectorMeshRead(GrStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t)
{
    auto* sector = static_cast<GpWorldSector*>(object);
    const GpWorld* world = GpWorldSectorGetWorld(sector);
    // The material list and the native flag belong to the world, so without one the mesh cannot be
    // read. The chunk's bytes are skipped, which leaves the stream at the end of the chunk as a
    // normal read would.
    if (!world) {
        return GpStreamSkipBytes(stream, static_cast<std::uint32_t>(length)) ? stream : nullptr;
    }
    return GpMeshStreamRead(stream, length, &sector->mesh, &world->matList, sector->numVertices,
                            (world->flags & gpGEOMETRYNATIVE) != 0);
}

GrStream* SectorMeshWrite(GrStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t)
{
    const auto* sector = static_cast<const GpWorldSector*>(object);
    const GpWorld* world = GpWorldSectorGetWorld(sector);
    return world ? GpMeshStreamWrite(stream, sector->mesh, &world->matList, (world->flags & gpGEOMETRYNATIVE) != 0)
                 : nullptr;
}

// Takes its material list and flags from the world just as SectorMeshWrite does; a sector outside
// a world reports 0 bytes.
std::int32_t SectorMeshSize(const void* object, std::int32_t, std::int32_t)
{
    const auto* sector = static_cast<const GpWorldSector*>(object);
    const GpWorld* world = GpWorldSectorGetWorld(sector);
    return world ? GpMeshStreamGetSize(sector->mesh, (world->flags & gpGEOMETRYNATIVE) != 0) : 0;
}

// Right to render: the pipeline of each extended class.
template <typename T>
const GrPipeline* PipelineOf(const void* object)
{
    return static_cast<const T*>(object)->pipeline;
}

// The chunk is two 32-bit words, hence 8. An object with no pipeline, or with one whose plugin id
// is 0, has nothing to store and reports 0.
template <typename T>
std::int32_t RightsSize(const void* object, std::int32_t, std::int32_t)
{
    const GrPipeline* pipeline = PipelineOf<T>(object);
    return pipeline && pipeline->pluginId != 0 ? 8 : 0;
}

// The id goes first and the data second, the order in which RightsRead takes them back. The
// pipeline must exist here, which is the case whenever RightsSize gave 8.
template <typename T>
GrStream* RightsWrite(GrStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t)
{
    const GrPipeline* pipeline = PipelineOf<T>(object);
    const std::uint32_t words[2] = {pipeline->pluginId, pipeline->pluginData};
    return GrStreamWrite(stream, words, sizeof words);
}

// The object is ignored: the words go to gRights, where the caller collects them with
// GpRightToRenderGet before the next object's chunk replaces them.
GrStream* RightsRead(GrStream* stream, std::int32_t length, void*, std::int32_t, std::int32_t)
{
    const auto bytes = static_cast<std::uint32_t>(length);
    std::uint32_t words[2] = {0, 0};
    // Reads whole words only and skips the rest, so the full chunk is consumed. A length of 12
    // reads 8 and skips 4, 6 reads 4 and skips 2, and 2 reads nothing and leaves gRights as it
    // was.
    const std::uint32_t take = bytes >= 8 ? 8 : (bytes >= 4 ? 4 : 0);
    if (!GpStreamReadExact(stream, words, take) || !GpStreamSkipBytes(stream, bytes - take)) {
        return nullptr;
    }
    if (take >= 4) {
        gRights.pluginID = words[0];
    }
    // The second word is stored only from a chunk of exactly 8 bytes. After any other length
    // pluginData keeps its earlier value, which is why GpRightToRenderClear matters between
    // objects.
    if (bytes == 8) {
        gRights.pluginData = words[1];
    }
    return stream;
}

// Registers the id with a size of 0, so it takes no room in the object, and then hangs the stream
// callbacks on it. The second call is made only if the first succeeded.
template <typename Register, typename RegisterStream>
bool AddRights(Register add, RegisterStream addStream, GrPluginDataChunkWriteCallBack write,
               GrPluginDataChunkGetSizeCallBack size)
{
    return add(0, gpID_RIGHTTORENDER, nullptr, nullptr, nullptr) >= 0 &&
           addStream(gpID_RIGHTTORENDER, RightsRead, write, size) >= 0;
}

} // namespace

// ---- Module attach ---------------------------------------------------------------------

int GpWorldObjectPluginAttach()
{
    if (GrEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldObjModule)), gpID_WORLDOBJMODULE, ModuleOpen,
                               ModuleClose) < 0) {
        return 0;
    }
    gCameraOffset = GrCameraRegisterPlugin(static_cast<std::int32_t>(sizeof(GpCameraWorldExt)), gpID_WORLDOBJMODULE,
                                           CameraConstruct, CameraDestruct, CameraCopy);
    gAtomicOffset = GpAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(AtomicExt)), gpID_WORLDOBJMODULE,
                                           AtomicConstruct, AtomicDestruct, nullptr);
    gClumpOffset = GpClumpRegisterPlugin(static_cast<std::int32_t>(sizeof(ClumpExt)), gpID_WORLDOBJMODULE,
                                         ClumpConstruct, nullptr, ClumpCopy);
    gLightOffset = GpLightRegisterPlugin(static_cast<std::int32_t>(sizeof(LightExt)), gpID_WORLDOBJMODULE,
                                         LightConstruct, LightDestruct, LightCopy);
    // Each offset is stored before this test, and a negative one means that registration failed.
    // Any single failure fails the attach.
    if (gCameraOffset < 0 || gAtomicOffset < 0 || gClumpOffset < 0 || gLightOffset < 0) {
        return 0;
    }
    // The chain stops at the first failure, so later registrations in it are not attempted.
    const bool meshes =
        GpGeometryRegisterPlugin(0, gpID_BINMESH, nullptr, nullptr, nullptr) >= 0 &&
        GpGeometryRegisterPluginStream(gpID_BINMESH, GeometryMeshRead, GeometryMeshWrite, GeometryMeshSize) >= 0 &&
        GpWorldSectorRegisterPlugin(0, gpID_BINMESH, nullptr, nullptr, nullptr) >= 0 &&
        GpWorldSectorRegisterPluginStream(gpID_BINMESH, SectorMeshRead, SectorMeshWrite, SectorMeshSize) >= 0 &&
        GpGeometryRegisterPlugin(0, gpID_NATIVEDATA, nullptr, nullptr, nullptr) >= 0 &&
        GpGeometryRegisterPluginStream(gpID_NATIVEDATA, GpD3D8NativeDataStreamRead, GpD3D8NativeDataStreamWrite,
                                       GpD3D8NativeDataStreamGetSize) >= 0 &&
        GpWorldSectorRegisterPlugin(0, gpID_NATIVEDATA, nullptr, nullptr, nullptr) >= 0 &&
        GpWorldSectorRegisterPluginStream(gpID_NATIVEDATA, GpD3D8SectorNativeDataStreamRead,
                                          GpD3D8SectorNativeDataStreamWrite, GpD3D8SectorNativeDataStreamGetSize) >= 0;
    const bool rights =
        AddRights(GpAtomicRegisterPlugin, GpAtomicRegisterPluginStream, RightsWrite<GpAtomic>, RightsSize<GpAtomic>) &&
        AddRights(GpWorldRegisterPlugin, GpWorldRegisterPluginStream, RightsWrite<GpWorld>, RightsSize<GpWorld>) &&
        AddRights(GpWorldSectorRegisterPlugin, GpWorldSectorRegisterPluginStream, RightsWrite<GpWorldSector>,
                  RightsSize<GpWorldSector>) &&
        AddRights(GpMaterialRegisterPlugin, GpMaterialRegisterPluginStream, RightsWrite<GpMaterial>,
                  RightsSize<GpMaterial>);
    return meshes && rights ? 1 : 0;
}

// Call this before reading an object: one without the chunk never reaches RightsRead, and the
// words of the previous object would otherwise still be there.
void GpRightToRenderClear() { gRights = GpRightToRender{}; }

GpRightToRender GpRightToRenderGet() { return gRights; }

// ---- Cameras ------------------------------------------------------------------------------

GrCamera* GpWorldAddCamera(GpWorld* world, GrCamera* camera)
{
    if (GrFrame* frame = GrCameraGetFrame(camera)) {
        GrFrameUpdateObjects(frame);
    }
    // Without the extension the camera is returned unchanged, so a non-null result does not prove
    // that it joined the world.
    if (GpCameraWorldExt* ext = GpCameraGetWorldExt(camera)) {
        ext->world = world;
    }
    return camera;
}

// The world argument is not used; the camera's own record decides. The result is the world it
// left, or null if it was in none.
GpWorld* GpWorldRemoveCamera(GpWorld*, GrCamera* camera)
{
    GpCameraWorldExt* ext = GpCameraGetWorldExt(camera);
    if (!ext || !ext->world) {
        return nullptr;
    }
    GpWorld* world = ext->world;
    // The camera's array is gone either way; the larger of it and the
    // module's spare stays with the module.
    if (gModule && ext->frustumSectors && ext->space > gModule->spareSpace) {
        // With a spare of 50 entries and a camera array of 150, the 50 are freed and the 150 kept.
        // With equal sizes the camera's array is freed instead.
        GrFree(gModule->spareSectors);
        gModule->spareSectors = ext->frustumSectors;
        gModule->spareSpace = ext->space;
    } else {
        GrFree(ext->frustumSectors);
    }
    ext->frustumSectors = nullptr;
    ext->space = 0;
    ext->position = 0;
    ext->world = nullptr;
    return world;
}

GpCameraWorldExt* GpCameraGetWorldExt(const GrCamera* camera)
{
    // The offset is only good while the camera class carries the extension.
    if (gCameraOffset < 0 || GrCameraGetPluginOffset(gpID_WORLDOBJMODULE) != gCameraOffset) {
        return nullptr;
    }
    return Ext(camera);
}

GpWorld* GpCameraGetWorld(const GrCamera* camera)
{
    const GpCameraWorldExt* ext = GpCameraGetWorldExt(camera);
    return ext ? ext->world : nullptr;
}

std::uint16_t GpWorldGetRenderFrame() { return gRenderFrame; }

// ---- Atomics ------------------------------------------------------------------------------

GpAtomic* GpWorldAddAtomic(GpWorld* world, GpAtomic* atomic)
{
    if (atomic->object.frame) {
        GrFrameUpdateObjects(atomic->object.frame);
    }
    // No ties are made in this function. They come from AtomicPlace, at a sync that finds this
    // pointer set.
    Ext(atomic)->world = world;
    return atomic;
}

GpWorld* GpWorldRemoveAtomic(GpWorld* world, GpAtomic* atomic)
{
    if (atomic->repEntry) {
        GrResourcesFreeResEntry(atomic->repEntry);
    }
    // Ties are removed while the atomic is still whole, and with the world then null a later sync
    // makes no new ones.
    GpAtomicRemoveTies(atomic);
    Ext(atomic)->world = nullptr;
    return world;
}

GpWorld* GpAtomicGetWorld(const GpAtomic* atomic) { return gAtomicOffset < 0 ? nullptr : Ext(atomic)->world; }

void GpAtomicRemoveTies(GpAtomic* atomic)
{
    RemoveTies(&atomic->llWorldSectorsInAtomic, gModule ? gModule->atomicTies : nullptr);
}

// ---- Lights ------------------------------------------------------------------------------

GpLight* GpWorldAddLight(GpWorld* world, GpLight* light)
{
    Ext(light)->world = world;
    // Leaving any list first makes it harmless to add a light that is already in a world, as can
    // happen when a clump adds its lights; it ends up linked once.
    UnlinkFromWorld(light);
    if (GpLightGetType(light) >= gpLIGHTLOCAL) {
        if (light->object.frame) {
            GrFrameUpdateObjects(light->object.frame);
        }
        GpRingInsertFront(&world->localLightList, &light->inWorld);
    } else {
        GpRingInsertFront(&world->directionalLightList, &light->inWorld);
    }
    return light;
}

GpWorld* GpWorldRemoveLight(GpWorld* world, GpLight* light)
{
    // With the world cleared, neither a later sync nor LightDestruct will treat the light as part
    // of it.
    Ext(light)->world = nullptr;
    GpLightRemoveTies(light);
    UnlinkFromWorld(light);
    return world;
}

GpWorld* GpLightGetWorld(const GpLight* light) { return gLightOffset < 0 ? nullptr : Ext(light)->world; }

void GpLightRemoveTies(GpLight* light)
{
    RemoveTies(&light->WorldSectorsInLight, gModule ? gModule->lightTies : nullptr);
}

// ---- Clumps -------------------------------------------------------------------------------

GpClump* GpWorldAddClump(GpWorld* world, GpClump* clump)
{
    // The clump must not be in a world already: unlike the light path, nothing here unlinks it
    // first, and the count would rise a second time.
    GpRingInsertFront(&world->clumpList, &clump->inWorldLink);
    ++world->numClumpsInWorld;
    Ext(clump)->world = world;
    // GpWorldAddAtomic returns the atomic, never null for a valid one, so the callback does not
    // ask the walk to stop early. The lights and cameras below work the same way.
    GpClumpForAllAtomics(
        clump, [](GpAtomic* atomic, void* data) { return GpWorldAddAtomic(static_cast<GpWorld*>(data), atomic); },
        world);
    GpClumpForAllLights(
        clump, [](GpLight* light, void* data) { return GpWorldAddLight(static_cast<GpWorld*>(data), light); }, world);
    GpClumpForAllCameras(
        clump, [](GrCamera* camera, void* data) { return GpWorldAddCamera(static_cast<GpWorld*>(data), camera); },
        world);
    if (GrFrame* frame = clump->frame) {
        GrMatrixOptimize(GrFrameGetMatrix(frame), nullptr);
        GrFrameUpdateObjects(frame);
    }
    Ext(clump)->word = gModule ? gModule->clumpWord : 0;
    return clump;
}

GpWorld* GpClumpGetWorld(const GpClump* clump) { return gClumpOffset < 0 ? nullptr : Ext(clump)->world; }

// ---- Sectors and ties ----------------------------------------------------------------------

void GpWorldSectorReleaseTies(GpWorldSector* sector)
{
    struct Ring {
        GrLink* head;
        GrFreeList* freeList;
    };
    const Ring rings[] = {
        {&sector->collAtomicsInWorldSector, gModule ? gModule->atomicTies : nullptr},
        {&sector->noCollAtomicsInWorldSector, gModule ? gModule->atomicTies : nullptr},
        {&sector->lightsInWorldSector, gModule ? gModule->lightTies : nullptr},
    };
    // The counterpart of RemoveTies, walked from the sector's side. Objects lose only their tie to
    // this sector and keep those to others, as each tie is taken out of the object's ring before
    // it is freed.
    for (const Ring& ring : rings) {
        if (!gModule) {
            GpRingInit(ring.head);
            continue;
        }
        while (!GpRingEmpty(ring.head)) {
            GpTie* tie = TieOfSectorLink(ring.head->next);
            GpRingRemove(&tie->inSector);
            GpRingRemove(&tie->inObject);
            GrFreeListFree(ring.freeList, tie);
        }
    }
}

GpAtomic* GpAtomicForAllWorldSectors(GpAtomic* atomic, GpWorldSectorCallBack callback, void* data)
{
    // A null from the callback ends the walk. The sectors are those of the last placement, so an
    // atomic not yet synced in its world has none to visit.
    GpRingForEach(&atomic->llWorldSectorsInAtomic,
                  [&](GrLink* l) { return callback(TieOfObjectLink(l)->sector, data) != nullptr; });
    return atomic;
}

GpLight* GpLightForAllWorldSectors(GpLight* light, GpWorldSectorCallBack callback, void* data)
{
    GpRingForEach(&light->WorldSectorsInLight,
                  [&](GrLink* l) { return callback(TieOfObjectLink(l)->sector, data) != nullptr; });
    return light;
}

GpWorldSector* GpWorldSectorForAllAtomics(GpWorldSector* sector, GpAtomicCallBack callback, void* data)
{
    // Carries the callback's null out of the lambda, so that a stop in the first ring also skips
    // the second. An atomic tied to 3 sectors is met once in each, so callers that go over several
    // sectors will see it again.
    bool going = true;
    for (GrLink* ring : {&sector->collAtomicsInWorldSector, &sector->noCollAtomicsInWorldSector}) {
        GpRingForEach(ring, [&](GrLink* l) {
            going = callback(static_cast<GpAtomic*>(TieOfSectorLink(l)->object), data) != nullptr;
            return going;
        });
        if (!going) {
            break;
        }
    }
    return sector;
}

GpWorldSector* GpWorldSectorForAllLights(GpWorldSector* sector, GpLightCallBack callback, void* data)
{
    // Meets only the lights LightPlace has tied here; directional ones have no ties and must be
    // sought in the world's own list.
    GpRingForEach(&sector->lightsInWorldSector, [&](GrLink* l) {
        return callback(static_cast<GpLight*>(TieOfSectorLink(l)->object), data) != nullptr;
    });
    return sector;
}
