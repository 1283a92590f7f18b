#include "render/world/worldobj.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/engine.h"
#include "render/core/error.h"

namespace {

constexpr std::int32_t kWorldErrorPluginID = 2;

// A tie of an atomic or a local light to one world sector it reaches.
struct Tie {
    GrLink inSector;           // in the sector's atomic or light ring
    void* object;
    GrLink inObject;           // in the object's ring of ties
    GpWorldSector* sector;
};

// Engine data of the world-object module (open to close).
struct WorldObjModule {
    GrFreeList* atomicTies;
    GrFreeList* lightTies;
    std::uint32_t clumpWord;   // copied into every clump added to a world
};

constexpr std::size_t kAtomicTiesPerBlock = 256;
constexpr std::size_t kLightTiesPerBlock = 32;
// The visible-sector list grows by this many entries.
constexpr std::int32_t kSectorListGrowth = 50;
constexpr int kSectorStackDepth = 64;

// Session lifetime: the camera extension's offset (-1 until attached).
std::int32_t gCameraOffset = -1;
// Engine lifetime.
WorldObjModule* gModule = nullptr;
std::uint16_t gRenderFrame = 0;

void RecordError(std::int32_t code)
{
    GrError error{kWorldErrorPluginID, code};
    GrErrorSet(&error);
}

GpCameraWorldExt* Ext(const GrCamera* camera)
{
    return reinterpret_cast<GpCameraWorldExt*>(
        const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(camera)) + gCameraOffset);
}

void* ModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldObjModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->atomicTies = GrFreeListCreateAndPreallocate(sizeof(Tie), kAtomicTiesPerBlock, alignof(Tie), 1, nullptr);
    if (!module->atomicTies) {
        return nullptr;
    }
    module->lightTies = GrFreeListCreateAndPreallocate(sizeof(Tie), kLightTiesPerBlock, alignof(Tie), 1, nullptr);
    if (!module->lightTies) {
        GrFreeListDestroy(module->atomicTies);
        module->atomicTies = nullptr;
        return nullptr;
    }
    module->clumpWord = 0;
    gRenderFrame = 1;
    gModule = module;
    return instance;
}

void* ModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<WorldObjModule*>(static_cast<std::uint8_t*>(instance) + offset);
    for (GrFreeList** list : {&module->atomicTies, &module->lightTies}) {
        if (*list) {
            GrFreeListDestroy(*list);
            *list = nullptr;
        }
    }
    if (gModule == module) {
        gModule = nullptr;
    }
    return instance;
}

// ---- camera hooks ----------------------------------------------------------

GrCamera* CameraBeginUpdate(GrCamera* camera)
{
    GpCameraWorldExt* ext = Ext(camera);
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
    for (const GrFrustumPlane& p : camera->frustumPlanes) {
        const GrV3d corner = {p.closestX ? box.inf.x : box.sup.x, p.closestY ? box.inf.y : box.sup.y,
                              p.closestZ ? box.inf.z : box.sup.z};
        const float d = p.plane.normal.x * corner.x + p.plane.normal.y * corner.y + p.plane.normal.z * corner.z;
        if (d - p.plane.distance > 0.0f) {
            return true;
        }
    }
    return false;
}

// Appends a visible sector; false when the list cannot grow.
bool AppendVisible(GpCameraWorldExt* ext, GpWorldSector* sector)
{
    if (ext->position == ext->space) {
        const std::int32_t space = ext->space + kSectorListGrowth;
        auto* grown = static_cast<GpWorldSector**>(
            GrRealloc(ext->frustumSectors, sizeof(GpWorldSector*) * static_cast<std::size_t>(space)));
        if (!grown) {
            RecordError(grERROROUTOFMEMORY);
            return false;
        }
        ext->frustumSectors = grown;
        ext->space = space;
    }
    ext->frustumSectors[ext->position++] = sector;
    return true;
}

// Frame synchronisation of a camera: its own sync, then the list of the
// world's sectors inside the frustum.  Plane sectors are walked by the
// sector module, which is not in yet; a world made here has one sector.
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
    ext->position = 0;
    GpSector* stack[kSectorStackDepth];
    int depth = 0;
    if (world->rootSector) {
        stack[depth++] = world->rootSector;
    }
    while (depth > 0) {
        GpSector* sector = stack[--depth];
        if (sector->type != gpWORLDSECTOR) {
            continue;
        }
        auto* worldSector = reinterpret_cast<GpWorldSector*>(sector);
        if (BoxOutsideFrustum(camera, worldSector->boundingBox)) {
            continue;
        }
        if (!AppendVisible(ext, worldSector)) {
            break;
        }
    }
    // The driver's sector-order hook (unsupported by the Direct3D 8 driver,
    // which only returns 0).  It gets a word to write into all the same.
    if (GrStandardFunc hook = grEngineInstance->stdFunc[grSTDFUNCNA2]) {
        std::int32_t unused = 0;
        hook(&unused, nullptr, world->renderOrder == 1 ? 1 : 0);
    }
    return object;
}

void* CameraConstruct(void* object, std::int32_t offset, std::int32_t)
{
    auto* camera = static_cast<GrCamera*>(object);
    auto* ext = reinterpret_cast<GpCameraWorldExt*>(static_cast<std::uint8_t*>(object) + offset);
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
    auto* ext = reinterpret_cast<GpCameraWorldExt*>(static_cast<std::uint8_t*>(object) + offset);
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
    auto* dst = reinterpret_cast<GpCameraWorldExt*>(static_cast<std::uint8_t*>(dstObject) + offset);
    const auto* src = reinterpret_cast<const GpCameraWorldExt*>(static_cast<const std::uint8_t*>(srcObject) + offset);
    dst->frustumSectors = nullptr;
    dst->space = 0;
    dst->position = 0;
    dst->world = nullptr;
    if (src->world) {
        GpWorldAddCamera(src->world, static_cast<GrCamera*>(dstObject));
    }
    return dstObject;
}

} // namespace

int GpWorldObjectPluginAttach()
{
    if (GrEngineRegisterPlugin(static_cast<std::int32_t>(sizeof(WorldObjModule)), gpID_WORLDOBJMODULE, ModuleOpen,
                               ModuleClose) < 0) {
        return 0;
    }
    gCameraOffset = GrCameraRegisterPlugin(static_cast<std::int32_t>(sizeof(GpCameraWorldExt)), gpID_WORLDOBJMODULE,
                                           CameraConstruct, CameraDestruct, CameraCopy);
    return gCameraOffset >= 0 ? 1 : 0;
}

GrCamera* GpWorldAddCamera(GpWorld* world, GrCamera* camera)
{
    if (GrFrame* frame = GrCameraGetFrame(camera)) {
        GrFrameUpdateObjects(frame);
    }
    if (GpCameraWorldExt* ext = GpCameraGetWorldExt(camera)) {
        ext->world = world;
    }
    return camera;
}

GpWorld* GpWorldRemoveCamera(GpWorld*, GrCamera* camera)
{
    GpCameraWorldExt* ext = GpCameraGetWorldExt(camera);
    if (!ext || !ext->world) {
        return nullptr;
    }
    GpWorld* world = ext->world;
    GrFree(ext->frustumSectors);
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

std::uint16_t GpWorldGetRenderFrame()
{
    return gRenderFrame;
}
