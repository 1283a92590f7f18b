#pragma once
// Internals shared by the modules of the world library (and read by its
// tests); not for other layers.

#include <bit>
#include <cstdint>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/error.h"
#include "render/core/freelist.h"
#include "render/core/plugin.h"
#include "render/core/stream.h"
#include "render/world/world.h"

struct GpAtomic;
struct GpClump;
struct GpLight;
struct GrCamera;

// Stream payloads are little-endian; the library reads and writes them in
// place, as the core does.
static_assert(std::endian::native == std::endian::little);

// Errors of the world library carry this plugin id.
inline constexpr std::int32_t kGpWorldErrorPluginID = 2;
// Vertex count at or beyond 0x10000 (16-bit indices).
inline constexpr std::int32_t gpERRORTOOMANYVERTICES = 6;

inline void GpWorldRecordError(std::int32_t code)
{
    GrError error{kGpWorldErrorPluginID, code};
    GrErrorSet(&error);
}

// ---- Rings of GrLink (a head whose ends point back at itself) ----------------

inline void GpRingInit(GrLink* head)
{
    head->next = head;
    head->prev = head;
}

inline bool GpRingEmpty(const GrLink* head) { return head->next == head; }

inline void GpRingInsertFront(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

// Unlinks and leaves the link pointing at itself.
inline void GpRingRemove(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link;
    link->prev = link;
}

template <typename T>
T* GpRingEntry(GrLink* link, std::size_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(link) - offset);
}

// Calls `visit` on each link of a ring in order, fetching the next link
// first (the visit may unlink the current one); stops when it returns false.
template <typename Visit>
void GpRingForEach(GrLink* head, Visit visit)
{
    for (GrLink* l = head->next; l != head;) {
        GrLink* next = l->next;
        if (!visit(l)) {
            return;
        }
        l = next;
    }
}

// ---- Streams -----------------------------------------------------------------

// Bytes left to read in the stream: exact for memory and file streams,
// UINT32_MAX when it cannot be told (custom streams).  Readers compare the
// counts a chunk claims against this before they allocate.
std::uint32_t GpStreamBytesLeft(GrStream* stream);

// Reads a struct chunk payload of `length` bytes into a record of `size`
// bytes: the record is zeroed first, a shorter payload leaves the rest 0,
// a longer one is read up to the record and the surplus skipped.  False
// (error {2, 0x8000001A}) on a short read.
bool GpStreamReadStruct(GrStream* stream, std::uint32_t length, void* record, std::uint32_t size);

// Skips `length` bytes; false (error recorded) when the stream ends first.
inline bool GpStreamSkipBytes(GrStream* stream, std::uint32_t length)
{
    return length == 0 || GrStreamSkip(stream, length) != nullptr;
}

// Reads exactly `length` bytes; false with error {2, 0x8000001A} otherwise.
bool GpStreamReadExact(GrStream* stream, void* buffer, std::uint32_t length);

// Finds the chunk of `type` and checks that its version lies in
// 0x31000..0x35000 (else error {2, 0x80000004}).  False when it is missing.
bool GpChunkFindVersioned(GrStream* stream, std::uint32_t type, std::uint32_t* length, std::uint32_t* version);

// ---- Sector trees -------------------------------------------------------------

// Sector trees are at most this deep; every walk of a tree uses a stack of
// this size (a deeper hand-made tree has its deepest parts left out).
inline constexpr int kGpSectorStackDepth = 64;

// Calls `visit` on every world sector of the tree under `root`, depth first,
// left before right.
template <typename Visit>
void GpForEachWorldSector(GpSector* root, Visit visit)
{
    GpSector* stack[kGpSectorStackDepth];
    int depth = 0;
    if (root) {
        stack[depth++] = root;
    }
    while (depth > 0) {
        GpSector* sector = stack[--depth];
        if (sector->type == gpWORLDSECTOR) {
            visit(reinterpret_cast<GpWorldSector*>(sector));
        } else if (sector->type >= 0) {
            auto* plane = reinterpret_cast<GpPlaneSector*>(sector);
            if (plane->rightSubTree && depth < kGpSectorStackDepth) {
                stack[depth++] = plane->rightSubTree;
            }
            if (plane->leftSubTree && depth < kGpSectorStackDepth) {
                stack[depth++] = plane->leftSubTree;
            }
        }
    }
}

// Calls `visit` on every world sector whose half-spaces the box reaches:
// at a plane on axis a, left when box.inf[a] < leftValue, right when
// box.sup[a] > rightValue.
template <typename Visit>
void GpForEachWorldSectorInBox(GpSector* root, const GrBBox& box, Visit visit)
{
    GpSector* stack[kGpSectorStackDepth];
    int depth = 0;
    if (root) {
        stack[depth++] = root;
    }
    while (depth > 0) {
        GpSector* sector = stack[--depth];
        while (sector && sector->type >= 0) {
            auto* plane = reinterpret_cast<GpPlaneSector*>(sector);
            const float lo = GpV3dAxis(box.inf, plane->type);
            const float hi = GpV3dAxis(box.sup, plane->type);
            if (lo < plane->leftValue) {
                if (hi > plane->rightValue && plane->rightSubTree && depth < kGpSectorStackDepth) {
                    stack[depth++] = plane->rightSubTree;
                }
                sector = plane->leftSubTree;
            } else if (hi > plane->rightValue) {
                sector = plane->rightSubTree;
            } else {
                sector = nullptr;
            }
        }
        if (sector && sector->type == gpWORLDSECTOR) {
            visit(reinterpret_cast<GpWorldSector*>(sector));
        }
    }
}

// ---- Mesh building ------------------------------------------------------------------

// One triangle as the mesh builders see it: vertices and the material's
// position in the owner's list (beyond the list: no material).
struct GpMeshBuildInput {
    std::uint16_t vert[3];
    std::uint32_t matIndex;
};
using GpMeshTriangleFetch = GpMeshBuildInput (*)(const void* triangles, std::uint32_t index);
// The mesh header of `count` triangles through a build mesh and the
// optimiser (strips or lists); null (error recorded) on failure.
GpMeshHeader* GpMeshBuildFromTriangles(const void* triangles, std::uint32_t count, GpMeshTriangleFetch fetch,
                                       const GpMaterialList* list, bool strip);

// ---- Modules' shared state ------------------------------------------------------

// The sector record size (the sector registry's running size).
std::int32_t GpWorldSectorGetStructSize();
GrPluginRegistry* GpWorldGetRegistry();
GrPluginRegistry* GpWorldSectorGetRegistry();

// A world sector of the registry's size with the given boxes, empty rings,
// no arrays, plugin constructors run; null when out of memory (error
// recorded) or a constructor fails.  Trees beyond the single sector of
// GpWorldCreate are built by hand with these.
GpWorldSector* GpWorldSectorCreate(const GrBBox* box);
// A plane sector on `type` (0, 4, 8) with its children; null when out of memory.
GpPlaneSector* GpPlaneSectorCreate(std::int32_t type, float value, GpSector* left, GpSector* right, float leftValue,
                                   float rightValue);
// Builds the mesh header of every world sector without one (stripped when
// the world asks for strips).  False when one cannot be built; the headers
// made so far stay.
bool GpWorldBuildSectorMeshes(GpWorld* world);

// The right-to-render words read from the last object's extension chunk
// (cleared before each object is read).
struct GpRightToRender {
    std::uint32_t pluginID;
    std::uint32_t pluginData;
};
void GpRightToRenderClear();
GpRightToRender GpRightToRenderGet();

// Plugin registries of the classes the membership module extends.
GrPluginRegistry* GpMaterialGetRegistry();
GrPluginRegistry* GpGeometryGetRegistry();
GrPluginRegistry* GpAtomicGetRegistry();
GrPluginRegistry* GpLightGetRegistry();
GrPluginRegistry* GpClumpGetRegistry();

// The clump module's atomic free list (open to close).
GrFreeList* GpAtomicGetFreeList();

// The light extension holding the clump link (id 0x10), and the camera's.
struct GpClumpLink {
    GpClump* clump;
    GrLink link; // in the clump's light or camera ring
};
GpClumpLink* GpLightGetClumpLink(GpLight* light);
GpClumpLink* GpCameraGetClumpLink(GrCamera* camera);
GpLight* GpLightFromClumpLink(GrLink* link);
GrCamera* GpCameraFromClumpLink(GrLink* link);

// A clump with no frame and empty rings, plugin constructors run; null when
// out of memory.  Nothing in the library makes clumps; this serves tests
// and the models built beside the library.
GpClump* GpClumpCreate();
// Clump destruction as at module close: plugin destructors, members
// destroyed, frame hierarchy destroyed, record freed.  Returns 1.
int GpClumpDestroy(GpClump* clump);

// The atomic and light extensions of the membership module, null while it
// is not attached.
GpWorld* GpLightGetWorld(const GpLight* light);
GpWorld* GpClumpGetWorld(const GpClump* clump);
// Unlinks and frees every tie of the atomic, or of the light.
void GpAtomicRemoveTies(GpAtomic* atomic);
void GpLightRemoveTies(GpLight* light);
// Frees every tie in a sector's three tie rings (the objects keep their
// other ties).
void GpWorldSectorReleaseTies(GpWorldSector* sector);

// The light frame: counts lighting passes; a light seen in the current one
// is not applied twice.
std::uint16_t GpLightGetLightFrame();
std::uint16_t GpLightNextLightFrame();
