/*
 * Builds, looks up, streams and frees mesh headers, each of which is a single block holding the
 * header, its mesh records and their 16-bit indices. Triangles reach a header through
 * GpMeshBuildFromTriangles, which numbers the texture, raster and pipeline of each material, fills
 * a build mesh and hands it to the optimiser. Stream data takes the other path, through
 * GpMeshStreamRead, which checks the counts before it replaces the owner's header. Both paths need
 * GpMeshModuleOpen to have run: it creates the free list behind the build meshes and the engine
 * data holding the serial counter and primitive tables. Mesh records borrow their material
 * pointers from the owner's list without taking references.
 */
#include "render/world/mesh.h"

#include <algorithm>
#include <cstring>

#include "render/core/engine.h"
#include "render/world/tristrip.h"
#include "render/world/world_local.h"

namespace {

// Engine data of the mesh module (open to close): the serial counter and
// the two primitive tables.
struct MeshModule {
    std::uint16_t serialNum;
    std::uint8_t primitiveOfType[31]; // by mesh header type 0..30
    std::uint8_t typeOfPrimitive[7];  // by library primitive 0..6
};

// Build meshes are short-lived and small, so they come from a free list that grows by this many
// records at a time.
constexpr std::size_t kBuildMeshesPerBlock = 50;
// Indices travel through a buffer of this many 32-bit words.
constexpr std::uint32_t kIndexBatch = 2048;

// Session lifetime: the build-mesh free list is shared by every open engine.
GrFreeList* gBuildMeshes = nullptr;
// Successful opens not yet closed. The first open creates the free list and the close that brings
// this back to 0 destroys it.
int gOpenCount = 0;
// Engine lifetime.
MeshModule* gModule = nullptr;

// The header handed out for a build mesh without triangles; never freed.
GpMeshHeader gEmptyHeader{};

// Accepts exactly one primitive bit, or none for a triangle list, with or without the unindexed
// flag. So 0x101 passes as an unindexed strip, while 0x03 is refused because it names two
// primitives at once.
bool KnownType(std::uint32_t flags)
{
    if (flags & ~(gpMESHHEADERPRIMMASK | gpMESHHEADERUNINDEXED)) {
        return false;
    }
    switch (flags & gpMESHHEADERPRIMMASK) {
    case 0:
    case gpMESHHEADERTRISTRIP:
    case gpMESHHEADERTRIFAN:
    case gpMESHHEADERLINELIST:
    case gpMESHHEADERPOLYLINE:
    case gpMESHHEADERPOINTLIST: return true;
    default: return false;
    }
}

// The material of a mesh read from a stream: the list entry, none when the
// list is empty and the index 0 (what a mesh without a material writes).
bool MaterialOfIndex(const GpMaterialList* list, std::uint32_t index, GpMaterial** material)
{
    // The comparison is unsigned, so an index such as 0xFFFFFFFF is refused here instead of
    // turning into a negative subscript.
    if (index < static_cast<std::uint32_t>(list->numMaterials)) {
        *material = list->materials[index];
        return true;
    }
    *material = nullptr;
    return list->numMaterials == 0 && index == 0;
}

} // namespace

// ---- Mesh headers ---------------------------------------------------------------

int GpMeshHeaderDestroy(GpMeshHeader* header)
{
    // The shared empty header is static storage, not an engine allocation, so it must never reach
    // GrFree. Callers can therefore destroy whatever header they hold without asking where it came
    // from.
    if (header && header != &gEmptyHeader) {
        GrFree(header);
    }
    return 1;
}

GpMeshHeader* GpMeshHeaderAllocate(std::size_t size) { return static_cast<GpMeshHeader*>(GrMalloc(size)); }

GpMeshHeader* GpMeshHeaderForAllMeshes(GpMeshHeader* header, GpMeshCallBack callback, void* data)
{
    GpMesh* meshes = GpMeshHeaderGetMeshes(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        if (!callback(&meshes[i], header, data)) {
            break;
        }
    }
    return header;
}

// The fields are cleared again on each request, so anything a previous holder wrote into the
// shared header is gone. Every holder sees the same object, and a later request resets it under
// all of them.
GpMeshHeader* GpMeshHeaderGetEmpty()
{
    gEmptyHeader = GpMeshHeader{};
    return &gEmptyHeader;
}

// Flags above the low byte are masked off first, so 0x101 looks up type 1 and gives primitive 4.
// Combined bits inside the table, such as 3, also give 0, because the module zeroes the table
// before filling in the known types.
std::int32_t GpMeshHeaderGetPrimitiveType(std::uint32_t flags)
{
    const std::uint32_t type = flags & gpMESHHEADERPRIMMASK;
    if (!gModule || type >= sizeof gModule->primitiveOfType) {
        return 0;
    }
    return gModule->primitiveOfType[type];
}

// A result of 0 is ambiguous: it is the header type of primitive 3, the triangle list, as well as
// the answer for an unknown primitive or a closed module.
std::uint32_t GpMeshGetHeaderTypeOfPrimitive(std::int32_t primitive)
{
    if (!gModule || primitive < 0 || primitive >= static_cast<std::int32_t>(sizeof gModule->typeOfPrimitive)) {
        return 0;
    }
    return gModule->typeOfPrimitive[primitive];
}

// The counter is 16 bits wide and wraps from 65535 to 0, so numbers repeat after 65536 headers.
// Without an open module the answer is 0 and nothing is counted.
std::uint16_t GpMeshNextSerialNumber()
{
    if (!gModule) {
        return 0;
    }
    return gModule->serialNum++;
}

// ---- Build meshes ----------------------------------------------------------------------

GpBuildMesh* GpBuildMeshCreate(std::uint32_t capacity)
{
    // Without an open module there is no free list, and that case is reported in the same way as
    // an exhausted one.
    auto* mesh = gBuildMeshes ? static_cast<GpBuildMesh*>(GrFreeListAlloc(gBuildMeshes)) : nullptr;
    if (!mesh) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    *mesh = GpBuildMesh{};
    // A capacity of 0 leaves the array null; the first added triangle then allocates it through
    // GrRealloc.
    if (capacity > 0) {
        mesh->meshTriangles =
            static_cast<GpBuildMeshTriangle*>(GrMalloc(sizeof(GpBuildMeshTriangle) * std::size_t{capacity}));
        if (!mesh->meshTriangles) {
            GrFreeListFree(gBuildMeshes, mesh);
            GpWorldRecordError(grERROROUTOFMEMORY);
            return nullptr;
        }
        mesh->triangleBufferSize = capacity;
    }
    return mesh;
}

GpBuildMesh* GpBuildMeshAddTriangle(GpBuildMesh* mesh, GpMaterial* material, std::int32_t vert1, std::int32_t vert2,
                                    std::int32_t vert3, std::uint16_t matIndex, std::uint16_t textureIndex,
                                    std::uint16_t rasterIndex, std::uint16_t pipelineIndex)
{
    // Growth is by a single triangle, so every addition past the capacity reallocates the array.
    // Passing the real count to GpBuildMeshCreate, as GpMeshBuildFromTriangles does, avoids this.
    if (mesh->numTriangles >= mesh->triangleBufferSize) {
        const std::size_t capacity = std::size_t{mesh->numTriangles} + 1;
        auto* grown =
            static_cast<GpBuildMeshTriangle*>(GrRealloc(mesh->meshTriangles, sizeof(GpBuildMeshTriangle) * capacity));
        // The old array is still in the mesh at this point, so a failed growth loses no triangles
        // and the caller can still destroy the mesh.
        if (!grown) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return nullptr;
        }
        mesh->meshTriangles = grown;
        mesh->triangleBufferSize = static_cast<std::uint32_t>(capacity);
    }
    GpBuildMeshTriangle& t = mesh->meshTriangles[mesh->numTriangles++];
    // Vertex numbers are stored in 16 bits, so callers must keep them below 65536; a larger one
    // would wrap, 65536 becoming 0.
    t.vertIndex[0] = static_cast<std::uint16_t>(vert1);
    t.vertIndex[1] = static_cast<std::uint16_t>(vert2);
    t.vertIndex[2] = static_cast<std::uint16_t>(vert3);
    // No reference is taken, so the material has to outlive the build mesh.
    t.material = material;
    t.matIndex = matIndex;
    t.textureIndex = textureIndex;
    t.rasterIndex = rasterIndex;
    t.pipelineIndex = pipelineIndex;
    return mesh;
}

int GpBuildMeshDestroy(GpBuildMesh* mesh)
{
    if (mesh->meshTriangles) {
        GrFree(mesh->meshTriangles);
    }
    if (gBuildMeshes) {
        GrFreeListFree(gBuildMeshes, mesh);
    }
    return 1;
}

// ---- Binary mesh extension ---------------------------------------------------------------

std::int32_t GpMeshStreamGetSize(const GpMeshHeader* header, bool native)
{
    if (!header) {
        return 0;
    }
    // Twelve bytes of head, eight per mesh and four per index. Two meshes with 36 indices in total
    // take 12 + 16 + 144 = 172 bytes, or 28 for a native owner. GpMeshStreamWrite must produce
    // exactly this many.
    std::int32_t size = 12 + 8 * static_cast<std::int32_t>(header->numMeshes);
    if (!native) {
        size += 4 * static_cast<std::int32_t>(header->totalIndicesInMesh);
    }
    return size;
}

// The header must not be null here; only GpMeshStreamGetSize accepts an owner without one,
// answering 0.
GrStream* GpMeshStreamWrite(GrStream* stream, const GpMeshHeader* header, const GpMaterialList* list, bool native)
{
    const std::uint32_t head[3] = {header->flags, header->numMeshes, header->totalIndicesInMesh};
    if (!GrStreamWrite(stream, head, sizeof head)) {
        return nullptr;
    }
    const GpMesh* meshes = GpMeshHeaderGetMeshes(header);
    for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
        const GpMesh& mesh = meshes[m];
        const std::int32_t index = GpMaterialListFindMaterialIndex(list, mesh.material);
        const std::uint32_t record[2] = {mesh.numIndices, index < 0 ? 0u : static_cast<std::uint32_t>(index)};
        if (!GrStreamWrite(stream, record, sizeof record)) {
            return nullptr;
        }
        // A native owner still writes the index count of each mesh, but not the indices
        // themselves.
        if (native) {
            continue;
        }
        // Big batches: a memory stream grows by each write's length.
        std::uint32_t batch[4 * kIndexBatch];
        // Indices are widened from 16 to 32 bits in batches of up to 8192, so a mesh of 10000 is
        // written as 8192 and then 1808.
        for (std::uint32_t done = 0; done < mesh.numIndices;) {
            const std::uint32_t n = std::min(mesh.numIndices - done, 4 * kIndexBatch);
            for (std::uint32_t i = 0; i < n; ++i) {
                batch[i] = mesh.indices[done + i];
            }
            if (!GrStreamWrite(stream, batch, n * 4)) {
                return nullptr;
            }
            done += n;
        }
    }
    return stream;
}

// The header is checked against the extension's length before it is
// allocated; each mesh's index count against what the total has left, each
// index against the owner's vertex count, and the counts must add up to the
// total.  On any failure the owner keeps its old header.
GrStream* GpMeshStreamRead(GrStream* stream, std::int32_t length, GpMeshHeader** ownerHeader,
                           const GpMaterialList* list, std::int32_t numVertices, bool native)
{
    std::uint32_t head[3];
    if (length < 12 || !GpStreamReadExact(stream, head, sizeof head)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    const std::uint32_t flags = head[0];
    const std::uint32_t numMeshes = head[1];
    const std::uint32_t total = head[2];
    // Computed in 64 bits, because both counts come straight from the stream and 32-bit products
    // could wrap to a small size that passes the checks below.
    const std::uint64_t needed = 12 + 8 * std::uint64_t{numMeshes} + (native ? 0 : 4 * std::uint64_t{total});
    // The mesh count must fit the header's 16-bit field. The 12 bytes of head are already
    // consumed, so only the rest is compared with what the stream has left.
    if (!KnownType(flags) || numMeshes > 0xFFFF || needed > static_cast<std::uint32_t>(length) ||
        needed - 12 > GpStreamBytesLeft(stream)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    const std::size_t size =
        sizeof(GpMeshHeader) + sizeof(GpMesh) * numMeshes + (native ? 0 : sizeof(std::uint16_t) * std::size_t{total});
    GpMeshHeader* header = GpMeshHeaderAllocate(size);
    if (!header) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    header->flags = flags;
    header->numMeshes = static_cast<std::uint16_t>(numMeshes);
    header->serialNum = GpMeshNextSerialNumber();
    header->totalIndicesInMesh = total;
    header->firstMeshOffset = 0;

    GpMesh* meshes = GpMeshHeaderGetMeshes(header);
    // Indices start directly behind the last mesh record, and this pointer moves on by each mesh's
    // count. Native headers have no index area, so their meshes keep a null pointer.
    auto* nextIndex = native ? nullptr : reinterpret_cast<std::uint16_t*>(meshes + numMeshes);
    std::uint32_t indicesLeft = total;
    bool ok = true;
    for (std::uint32_t m = 0; ok && m < numMeshes; ++m) {
        std::uint32_t record[2];
        GpMesh& mesh = meshes[m];
        if (!GpStreamReadExact(stream, record, sizeof record)) {
            ok = false;
            break;
        }
        // The count is checked before any index is stored: the block has room for `total` indices,
        // and a larger sum would run past its end.
        if (record[0] > indicesLeft || !MaterialOfIndex(list, record[1], &mesh.material)) {
            GpWorldRecordError(grERRORREAD);
            ok = false;
            break;
        }
        indicesLeft -= record[0];
        mesh.numIndices = record[0];
        mesh.indices = nextIndex;
        if (native) {
            continue;
        }
        std::uint32_t batch[kIndexBatch];
        for (std::uint32_t done = 0; ok && done < mesh.numIndices;) {
            const std::uint32_t n = mesh.numIndices - done < kIndexBatch ? mesh.numIndices - done : kIndexBatch;
            if (!GpStreamReadExact(stream, batch, n * 4)) {
                ok = false;
                break;
            }
            // Indices of 0x10000 or more show in `high`; the others are
            // compared as the 16-bit values they are stored as.
            std::uint16_t largest = 0;
            std::uint32_t high = 0;
            std::uint16_t* out = nextIndex + done;
            // Range checking is gathered over the batch and decided after it, which keeps the loop
            // free of branches. With 24 vertices, a largest index of 23 passes and 24 fails;
            // 0x10002 would be stored as 2 but leaves 1 in `high`.
            for (std::size_t i = 0; i < n; ++i) {
                const auto index = static_cast<std::uint16_t>(batch[i]);
                high |= batch[i] >> 16;
                largest = std::max(largest, index);
                out[i] = index;
            }
            // A geometry without vertices draws nothing; its indices are
            // kept as written.
            if (numVertices > 0 && (high != 0 || largest >= static_cast<std::uint32_t>(numVertices))) {
                GpWorldRecordError(grERRORREAD);
                ok = false;
            }
            done += n;
        }
        nextIndex += mesh.numIndices;
    }
    // Counts that add up to less than the total are refused too, since totalIndicesInMesh would
    // then disagree with the meshes.
    if (ok && indicesLeft != 0) {
        GpWorldRecordError(grERRORREAD);
        ok = false;
    }
    if (ok) {
        // Steps over bytes the extension holds beyond the needed ones, so the stream ends up just
        // behind it. The difference cannot go below zero, as `needed` was checked against
        // `length`.
        ok = GpStreamSkipBytes(stream, static_cast<std::uint32_t>(length) - static_cast<std::uint32_t>(needed));
    }
    if (!ok) {
        GrFree(header);
        return nullptr;
    }
    // Only now, with nothing left to fail, is the old header given up.
    GpMeshHeaderDestroy(*ownerHeader);
    *ownerHeader = header;
    return stream;
}

// ---- Module ----------------------------------------------------------------------------------

std::int32_t GpMeshModuleDataSize() { return static_cast<std::int32_t>(sizeof(MeshModule)); }

void* GpMeshModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<MeshModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Only the first open creates the list. A failure here returns before the module is published
    // or counted.
    if (gOpenCount == 0) {
        gBuildMeshes = GrFreeListCreate(sizeof(GpBuildMesh), kBuildMeshesPerBlock, alignof(GpBuildMesh));
        if (!gBuildMeshes) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return nullptr;
        }
    }
    *module = MeshModule{};
    // Numbering starts at 1, so the first header built differs from the empty header, whose serial
    // number is 0.
    module->serialNum = 1;
    module->primitiveOfType[0] = 3; // triangle list
    module->primitiveOfType[gpMESHHEADERTRISTRIP] = 4;
    module->primitiveOfType[gpMESHHEADERTRIFAN] = 5;
    module->primitiveOfType[gpMESHHEADERLINELIST] = 1;
    module->primitiveOfType[gpMESHHEADERPOLYLINE] = 2;
    module->primitiveOfType[gpMESHHEADERPOINTLIST] = 6;
    module->typeOfPrimitive[1] = gpMESHHEADERLINELIST;
    module->typeOfPrimitive[2] = gpMESHHEADERPOLYLINE;
    module->typeOfPrimitive[3] = 0;
    module->typeOfPrimitive[4] = gpMESHHEADERTRISTRIP;
    module->typeOfPrimitive[5] = gpMESHHEADERTRIFAN;
    module->typeOfPrimitive[6] = gpMESHHEADERPOINTLIST;
    gModule = module;
    ++gOpenCount;
    return instance;
}

void* GpMeshModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* module = reinterpret_cast<MeshModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The pointer is cleared only if it is this engine's own data; another engine opened later may
    // have replaced it.
    if (gModule == module) {
        gModule = nullptr;
    }
    if (--gOpenCount == 0 && gBuildMeshes) {
        GrFreeListDestroy(gBuildMeshes);
        gBuildMeshes = nullptr;
    }
    return instance;
}

// ---- Mesh headers from triangles -----------------------------------------------------------

namespace {

// Where a material's texture, raster and pipeline first appeared among the
// triangles: the optimiser's grouping keys.  Each key array holds the
// distinct values met so far (at most one per material plus none).
struct KeyTables {
    const void** textures;
    const void** rasters;
    const void** pipelines;
    std::uint16_t numTextures, numRasters, numPipelines;
};

// Gives each distinct pointer a small number in order of first appearance: T1, T2, T1 yields 0, 1,
// 0. The search is linear and adds without a bounds check, so the array must have room for every
// distinct value.
std::uint16_t PositionOf(const void** seen, std::uint16_t* count, const void* value)
{
    for (std::uint16_t i = 0; i < *count; ++i) {
        if (seen[i] == value) {
            return i;
        }
    }
    seen[*count] = value;
    return (*count)++;
}

} // namespace

// Turns `count` triangles, read one at a time through `fetch`, into a mesh header. Grouping keys
// are worked out once per material, on the first triangle that uses it, and copied into each
// triangle. Null means a failure, with nothing left allocated here.
GpMeshHeader* GpMeshBuildFromTriangles(const void* triangles, std::uint32_t count, GpMeshTriangleFetch fetch,
                                       const GpMaterialList* list, bool strip)
{
    GpBuildMesh* build = GpBuildMeshCreate(count);
    if (!build) {
        return nullptr;
    }
    // Per list position (and one more for "no material"): its three keys
    // once worked out, in the order the triangles meet the materials.
    const auto slots = static_cast<std::size_t>(list->numMaterials) + 1;
    auto* seen = static_cast<const void**>(GrMalloc(sizeof(void*) * 3 * slots));
    auto* keys = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * 4 * slots));
    if (!seen || !keys) {
        GrFree(seen);
        GrFree(keys);
        GpBuildMeshDestroy(build);
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // One allocation serves as three arrays of `slots` pointers. Each slot adds at most one value
    // to each of them, so none can overflow.
    KeyTables tables{seen, seen + slots, seen + 2 * slots, 0, 0, 0};
    for (std::size_t i = 0; i < slots; ++i) {
        keys[4 * i + 3] = 0; // not worked out yet
    }
    bool ok = true;
    for (std::uint32_t t = 0; ok && t < count; ++t) {
        const GpMeshBuildInput in = fetch(triangles, t);
        const bool listed = in.matIndex < static_cast<std::uint32_t>(list->numMaterials);
        // Any index outside the list shares the last slot and gets no material. With 4 materials
        // there are 5 slots, and indices 4, 7 and 0xFFFF all land in slot 4.
        const std::size_t slot = listed ? in.matIndex : slots - 1;
        GpMaterial* material = listed ? list->materials[in.matIndex] : nullptr;
        // The fourth number of a slot marks its keys as done. If materials A and B share a texture
        // and C has another, their texture keys come out as 0, 0 and 1 when met in that order.
        if (!keys[4 * slot + 3]) {
            const GrTexture* texture = material ? material->texture : nullptr;
            keys[4 * slot + 0] = PositionOf(tables.textures, &tables.numTextures, texture);
            keys[4 * slot + 1] = PositionOf(tables.rasters, &tables.numRasters, texture ? texture->raster : nullptr);
            keys[4 * slot + 2] =
                PositionOf(tables.pipelines, &tables.numPipelines, material ? material->pipeline : nullptr);
            keys[4 * slot + 3] = 1;
        }
        ok = GpBuildMeshAddTriangle(build, material, in.vert[0], in.vert[1], in.vert[2],
                                    static_cast<std::uint16_t>(in.matIndex), keys[4 * slot + 0], keys[4 * slot + 1],
                                    keys[4 * slot + 2]) != nullptr;
    }
    GrFree(seen);
    GrFree(keys);
    GpMeshHeader* header = ok ? GpBuildMeshCreateMeshHeader(build, strip ? 1u : 0u) : nullptr;
    // The build mesh is destroyed here only on failure; once a header comes back, it is no longer
    // this function's to free.
    if (!header) {
        GpBuildMeshDestroy(build);
    }
    return header;
}
