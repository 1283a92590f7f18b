/*
 * Turns atomics and world sectors into Direct3D 8 buffers and draws them, each kind through a
 * one-node pipeline. A node looks for instance data whose serial number matches the mesh; without
 * it GpD3D8InstanceCreate makes a record per mesh, with index and vertex buffers. It then runs the
 * lighting callback, sets the world transform and runs the render callback, in that order, since
 * later steps read the lighting state. Records carry the vertex format, buffer range and remap
 * table from one step to the next. GpD3D8WorldPipelinesCreate must have run before the default
 * pipelines are used.
 */
#include "render/world/d3d8pipe.h"

#include <algorithm>
#include <cstring>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/d3d8/d3d8.h"
#include "render/world/d3d8light.h"
#include "render/world/vbmanager.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"

namespace {

// Engine lifetime: the current defaults and the library's own pipelines.
struct DefaultPipelines {
    GrPipeline* atomic;
    GrPipeline* sector;
    // Kept beside the current ones so that setting null can bring them back, and so that the
    // destroy step frees these and not a caller's pipeline.
    GrPipeline* ownAtomic;
    GrPipeline* ownSector;
};
DefaultPipelines gDefaults{};
// Set while an atomic is instanced ahead of its first draw (nested runs
// keep it: the outer run restores what it found).
bool gInstancingAhead = false;

// No discard here: the range sits in a buffer that other records may share, and a discard would
// drop their vertices too.
constexpr DWORD kLockManaged = D3DLOCK_NOSYSLOCK;
constexpr DWORD kLockRefill = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
constexpr float kPackedNormal = 1.0f / 128.0f;
// Library primitive (0..6) to Direct3D 8 primitive.
constexpr std::uint32_t kDevicePrimitive[7] = {
    0, D3DPT_LINELIST, D3DPT_LINESTRIP, D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN, D3DPT_POINTLIST};

// ---- Small helpers ----------------------------------------------------------------------

// The world a sector is drawn in: the current one, else its own.
const GpWorld* WorldOf(const GpWorldSector* sector)
{
    if (const GpWorld* world = GpWorldGetCurrent()) {
        return world;
    }
    return GpWorldSectorGetWorld(sector);
}

// Without a world the flags are 0, so a sector then gets positions alone and no normals, colours
// or texture coordinates.
std::uint32_t WorldFlags(const GpWorldSector* sector)
{
    const GpWorld* world = WorldOf(sector);
    return world ? world->flags : 0;
}

void Put(std::uint8_t* at, const void* data, std::size_t bytes) { std::memcpy(at, data, bytes); }

// Gives back a record's vertex buffer.
void ReleaseVertexBuffer(GrD3D8InstanceData* record)
{
    if (!record->vertexBuffer) {
        return;
    }
    // The size must be the one the buffer was created with, so release the buffer before changing
    // the record's stride or vertex count.
    const std::uint32_t size = record->stride * record->numVertices;
    if (record->managed) {
        // Direct3D 8 sets bit 0 in the handle of a created vertex shader and not in a vertex
        // format code. A handle does not describe the layout, so such a buffer is given back by
        // its stride.
        if (record->vertexShader & 1) {
            GrD3D8DestroyVertexBufferByStride(record->stride, size, record->vertexBuffer, record->baseIndex);
        } else {
            GrD3D8DestroyVertexBuffer(record->vertexShader, size, record->vertexBuffer, record->baseIndex);
        }
    } else {
        GrD3D8DynamicVertexBufferDestroy(record->vertexBuffer);
    }
    record->vertexBuffer = nullptr;
}

// Locks a record's range: the pointer to its first vertex, or null.
std::uint8_t* LockRange(GrD3D8InstanceData* record, DWORD flags)
{
    BYTE* data = nullptr;
    const std::uint32_t size = record->stride * record->numVertices;
    // Direct3D takes a size of 0 as the whole buffer, so an empty record is turned away first. The
    // base index counts vertices: 100 at a stride of 32 starts at byte 3200.
    if (!record->vertexBuffer || size == 0 ||
        D3D_FAILED(record->vertexBuffer->Lock(record->baseIndex * record->stride, size, &data, flags))) {
        return nullptr;
    }
    return data;
}

} // namespace

// ---- Defaults --------------------------------------------------------------------------------

void GpAtomicSetDefaultPipeline(GrPipeline* pipeline) { gDefaults.atomic = pipeline ? pipeline : gDefaults.ownAtomic; }

GrPipeline* GpAtomicGetDefaultPipeline() { return gDefaults.atomic; }

// Null brings back the library's own pipeline. A caller's pipeline is held by pointer and stays
// the caller's to destroy.
void GpWorldSetDefaultSectorPipeline(GrPipeline* pipeline)
{
    gDefaults.sector = pipeline ? pipeline : gDefaults.ownSector;
}

GrPipeline* GpWorldGetDefaultSectorPipeline() { return gDefaults.sector; }

std::uint32_t GpD3D8PrimitiveOfMeshType(std::uint32_t meshFlags)
{
    const std::int32_t primitive = GpMeshHeaderGetPrimitiveType(meshFlags);
    // A type outside 1 to 6 gives 0, which is no Direct3D primitive, instead of reading past the
    // table.
    return primitive > 0 && primitive < 7 ? kDevicePrimitive[primitive] : 0;
}

// ---- Instance data ----------------------------------------------------------------------------

void GpD3D8InstanceDestroy(GrResEntry* entry)
{
    // Runs as the entry's destroy callback and frees what the records hold, not the entry itself.
    // It also serves a half-built instance: records not reached yet are still zero, so their
    // buffers are skipped.
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        GrD3D8InstanceData& r = records[i];
        if (r.indexBuffer) {
            // The driver remembers the last index buffer by its address, which
            // a new buffer may take over.
            GrD3D8DrawCachesInvalidate();
            r.indexBuffer->Release();
            r.indexBuffer = nullptr;
        }
        ReleaseVertexBuffer(&r);
        GrFree(r.remap);
        r.remap = nullptr;
        GrFree(r.split);
        r.split = nullptr;
    }
}

// ---- Instancing ahead -----------------------------------------------------------------------------

int GpD3D8AtomicInstanceAhead(GpAtomic* atomic)
{
    if (!atomic || !atomic->geometry) {
        return 1;
    }
    GrPipeline* pipeline = atomic->pipeline ? atomic->pipeline : GpAtomicGetDefaultPipeline();
    if (!pipeline) {
        return 0;
    }
    // The flag makes AtomicNode stop after instancing, before lighting and drawing. Restoring the
    // old value instead of false keeps an outer run's flag set when this one was started inside
    // it.
    const bool outer = gInstancingAhead;
    gInstancingAhead = true;
    const bool ok = GrPipelineExecute(pipeline, atomic, 1) != nullptr;
    gInstancingAhead = outer;
    return ok ? 1 : 0;
}

int GpD3D8InstancingAhead() { return gInstancingAhead ? 1 : 0; }

// ---- Pieces shared with other pipelines -----------------------------------------------------------

std::uint32_t GpD3D8VertexFormat(std::uint32_t flags, std::uint32_t sets, std::uint32_t* stride)
{
    // Adds up the fields in the order the device expects them: position, normal, colour, texture
    // coordinates. The fills must write in the same order. Normals, colours and two sets give 12 +
    // 12 + 4 + 16 = 44 bytes.
    std::uint32_t fvf = D3DFVF_XYZ;
    *stride = 12;
    if (flags & gpGEOMETRYNORMALS) {
        fvf |= D3DFVF_NORMAL;
        *stride += 12;
    }
    if (flags & gpGEOMETRYPRELIT) {
        fvf |= D3DFVF_DIFFUSE;
        *stride += 4;
    }
    // The format code keeps the number of texture-coordinate sets from bit 8 up, so two sets add
    // 0x200.
    fvf |= sets << 8;
    *stride += 8 * sets;
    return fvf;
}

// Packs a colour as alpha, red, green, blue from the top byte down. The + 1 lets a factor of 255
// leave the channel as it is and 0 clear it: 200 by 127 gives (128 x 200) >> 8 = 100.
std::uint32_t GpD3D8DeviceColour(GrRGBA c, const GrRGBA* modulate)
{
    if (modulate) {
        c.red = static_cast<std::uint8_t>(((modulate->red + 1) * c.red) >> 8);
        c.green = static_cast<std::uint8_t>(((modulate->green + 1) * c.green) >> 8);
        c.blue = static_cast<std::uint8_t>(((modulate->blue + 1) * c.blue) >> 8);
        c.alpha = static_cast<std::uint8_t>(((modulate->alpha + 1) * c.alpha) >> 8);
    }
    return std::uint32_t{c.alpha} << 24 | std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
}

// Null means no scaling. Opaque white would change nothing, so it gives null as well and the fills
// skip the work for each vertex. The pointer leads into the material.
const GrRGBA* GpD3D8ModulationOf(const GrD3D8InstanceData* record, std::uint32_t flags)
{
    if (!(flags & gpGEOMETRYMODULATEMATERIALCOLOR) || !record->material) {
        return nullptr;
    }
    const GrRGBA& c = record->material->color;
    const bool opaqueWhite = c.red == 255 && c.green == 255 && c.blue == 255 && c.alpha == 255;
    return opaqueWhite ? nullptr : &c;
}

void GpD3D8MeshIndexRange(const GpMesh* mesh, std::uint32_t* minVert, std::uint32_t* count)
{
    if (mesh->numIndices == 0 || !mesh->indices) {
        *minVert = 0;
        *count = 0;
        return;
    }
    // Start values that the first index replaces. Indices from 10 to 14 give a minimum of 10 and a
    // count of 5, with unused numbers in between counted too.
    std::uint16_t lo = 0xFFFF;
    std::uint16_t hi = 0;
    for (std::uint32_t i = 0; i < mesh->numIndices; ++i) {
        lo = std::min(lo, mesh->indices[i]);
        hi = std::max(hi, mesh->indices[i]);
    }
    *minVert = lo;
    *count = std::uint32_t{hi} - lo + 1;
}

// Sorting keeps triangles that share vertices near each other in the
// buffer, which the vertex cache of a device rewards; skinned meshes are
// left in their own order.
int GpD3D8MeshIndexBufferCreate(const GpMesh* mesh, GrD3D8InstanceData* record, int sortTriangles)
{
    if (!GrD3D8IndexBufferCreate(mesh->numIndices, &record->indexBuffer)) {
        record->indexBuffer = nullptr;
        return 0;
    }
    BYTE* data = nullptr;
    if (D3D_FAILED(record->indexBuffer->Lock(0, 2 * mesh->numIndices, &data, kLockManaged))) {
        return 0;
    }
    auto* out = reinterpret_cast<std::uint16_t*>(data);
    for (std::uint32_t i = 0; i < mesh->numIndices; ++i) {
        // Indices count from the record's first vertex, as the vertex buffer holds just the mesh's
        // range: 100 to 131 become 0 to 31.
        out[i] = static_cast<std::uint16_t>(mesh->indices[i] - record->minVert);
    }
    const std::uint32_t numTriangles = mesh->numIndices / 3;
    // Strips and fans keep their order, since it defines their triangles. A list whose first
    // triangle uses vertex 0 of the range is left as it is too.
    if (sortTriangles && record->primType == D3DPT_TRIANGLELIST && numTriangles > 1 && out[0] != 0 && out[1] != 0 &&
        out[2] != 0) {
        struct Tri {
            std::uint16_t v[3];
        };
        // The numbers are sorted in a copy, so the triangle keeps its own corner order and facing:
        // 7, 2, 5 has the key 2, 5, 7. The smallest vertex counts most.
        auto key = [](const Tri& t) {
            std::uint16_t k[3] = {t.v[0], t.v[1], t.v[2]};
            std::sort(k, k + 3);
            return std::uint64_t{k[0]} << 32 | std::uint64_t{k[1]} << 16 | k[2];
        };
        auto* tris = reinterpret_cast<Tri*>(out);
        std::stable_sort(tris, tris + numTriangles, [&](const Tri& a, const Tri& b) { return key(a) < key(b); });
    }
    record->indexBuffer->Unlock();
    return 1;
}

// Call after the lighting step, because it reads the lighting state that step left. Renormalising
// costs time per vertex, so it is switched on when the draw is lit and either the matrix may
// change the length of normals or the caller insists.
void GpD3D8SetAtomicTransform(GpAtomic* atomic, int alwaysNormalise)
{
    GrFrame* frame = atomic->object.frame;
    const GrMatrix* m = frame ? GrFrameGetLTM(frame) : nullptr;
    GrD3D8SetTransformWorld(m);
    std::uint32_t lighting = 0;
    GrD3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    bool normalise = false;
    if (lighting && alwaysNormalise) {
        normalise = true;
    } else if (lighting && m && !(m->flags & (grMATRIXIDENTITY | grMATRIXNORMAL))) {
        auto outside = [](const GrV3d& v) {
            // Squared lengths: a scale of 1.04 gives 1.0816 and passes, 1.05 gives 1.1025 and asks
            // for renormalising.
            const float l = v.x * v.x + v.y * v.y + v.z * v.z;
            return l < 0.9f || l > 1.1f;
        };
        normalise = outside(m->right) || outside(m->up) || outside(m->at);
    }
    GrD3D8SetRenderState(D3DRS_NORMALIZENORMALS, normalise ? 1 : 0);
}

GrD3D8InstanceDataHeader* GpD3D8InstanceCreate(void* object, void* owner, GrResEntry** slot, const GpMeshHeader* mesh,
                                               GrD3D8AllInOneInstanceCallBack instance, int persistent)
{
    const std::size_t payload = sizeof(GrD3D8InstanceDataHeader) + sizeof(GrD3D8InstanceData) * mesh->numMeshes;
    GrResEntry* entry = nullptr;
    // A persistent instance has its own heap block. The entry gets the same owner reference and
    // destroy callback that the resource allocator is given below, so both kinds can be freed the
    // same way.
    if (persistent) {
        entry = static_cast<GrResEntry*>(GrMalloc(sizeof(GrResEntry) + payload));
        if (!entry) {
            GpWorldRecordError(grERROROUTOFMEMORY);
            return nullptr;
        }
        *entry = GrResEntry{};
        entry->size = static_cast<std::int32_t>(payload);
        entry->ownerRef = slot;
        entry->destroyNotify = GpD3D8InstanceDestroy;
        *slot = entry;
    } else {
        entry = GrResourcesAllocateResEntry(owner, slot, static_cast<std::int32_t>(payload), GpD3D8InstanceDestroy);
        if (!entry) {
            return nullptr;
        }
    }
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    // Zeroed before the first buffer is made: if a later mesh fails, the destroy callback sees
    // null in the records not filled yet.
    std::memset(header, 0, payload);
    // The nodes compare this with the mesh's number on later draws and rebuild when they differ.
    header->serialNumber = mesh->serialNum;
    header->numMeshes = mesh->numMeshes;

    const GpMesh* meshes = GpMeshHeaderGetMeshes(mesh);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    const bool unindexed = (mesh->flags & gpMESHHEADERUNINDEXED) != 0;
    const std::uint32_t primitive = GpD3D8PrimitiveOfMeshType(mesh->flags);
    std::uint32_t running = 0;
    for (std::uint32_t m = 0; m < mesh->numMeshes; ++m) {
        GrD3D8InstanceData& r = records[m];
        // Without indices the vertices are stored mesh after mesh, so meshes of 30 and 12 vertices
        // start at 0 and 30.
        if (unindexed) {
            r.minVert = running;
            r.numVertices = meshes[m].numIndices;
            running += meshes[m].numIndices;
        } else {
            GpD3D8MeshIndexRange(&meshes[m], &r.minVert, &r.numVertices);
        }
        r.primType = primitive;
        r.numIndices = meshes[m].numIndices;
        r.material = meshes[m].material;
        // The index buffer comes first, because the atomic's instance callback may renumber it and
        // shrink the vertex count before it makes the vertex buffer. A mesh without indices gets
        // neither buffer and is passed over when drawing.
        const bool ok = (unindexed || r.numIndices == 0 || GpD3D8MeshIndexBufferCreate(&meshes[m], &r, 1)) &&
                        (r.numVertices == 0 || instance(object, &r, 0));
        if (!ok) {
            GrResourcesFreeResEntry(entry);
            return nullptr;
        }
    }
    return header;
}

// Stops at the first record that fails, so later records may still hold old vertices; AtomicNode
// frees the entry in that case.
int GpD3D8ReinstanceAll(void* object, GrD3D8InstanceDataHeader* header, GrD3D8AllInOneInstanceCallBack instance)
{
    if (!instance) {
        return 1;
    }
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        if (records[i].numVertices > 0 && !instance(object, &records[i], 1)) {
            return 0;
        }
    }
    return 1;
}

// ---- World sectors ------------------------------------------------------------------------------

int GpD3D8WorldSectorInstance(void* object, GrD3D8InstanceData* r, int)
{
    auto* sector = static_cast<GpWorldSector*>(object);
    const std::uint32_t flags = WorldFlags(sector);
    const std::uint32_t sets = (flags & gpGEOMETRYTEXTURED) ? 1 : (flags & gpGEOMETRYTEXTURED2) ? 2 : 0;
    std::uint32_t stride = 0;
    const std::uint32_t fvf = GpD3D8VertexFormat(flags, sets, &stride);
    // Must come before the new stride is stored, since the release works out the old size from it.
    ReleaseVertexBuffer(r);
    r->vertexShader = fvf;
    r->stride = stride;
    if (!GrD3D8CreateVertexBuffer(fvf, stride * r->numVertices, &r->vertexBuffer, &r->baseIndex)) {
        r->vertexBuffer = nullptr;
        return 0;
    }
    r->managed = 1;
    std::uint8_t* out = LockRange(r, kLockManaged);
    if (!out) {
        return 0;
    }
    const GrRGBA* modulate = GpD3D8ModulationOf(r, flags);
    bool alpha = false;
    for (std::uint32_t i = 0; i < r->numVertices; ++i, out += stride) {
        const std::uint32_t v = r->minVert + i;
        std::uint8_t* at = out;
        // An index past the sector's vertices, or an array that is null, gives zeros, and the
        // colour below becomes opaque black.
        const GrV3d position = sector->vertices && v < sector->numVertices ? sector->vertices[v] : GrV3d{};
        Put(at, &position, 12);
        at += 12;
        if (flags & gpGEOMETRYNORMALS) {
            GrV3d normal{};
            if (sector->normals && v < sector->numVertices) {
                const GpVertexNormal& n = sector->normals[v];
                normal = GrV3d{n.x * kPackedNormal, n.y * kPackedNormal, n.z * kPackedNormal};
            }
            Put(at, &normal, 12);
            at += 12;
        }
        if (flags & gpGEOMETRYPRELIT) {
            const GrRGBA c = sector->preLitLum && v < sector->numVertices ? sector->preLitLum[v] : GrRGBA{0, 0, 0, 255};
            // Looks at the stored colour before modulation; the material's own alpha is tested
            // when drawing.
            alpha = alpha || c.alpha < 255;
            const std::uint32_t colour = GpD3D8DeviceColour(c, modulate);
            Put(at, &colour, 4);
            at += 4;
        }
        for (std::uint32_t s = 0; s < sets; ++s) {
            const GrTexCoords uv =
                sector->texCoords[s] && v < sector->numVertices ? sector->texCoords[s][v] : GrTexCoords{};
            Put(at, &uv, 8);
            at += 8;
        }
    }
    r->vertexAlpha = alpha ? 1 : 0;
    r->vertexBuffer->Unlock();
    return 1;
}

void GpD3D8WorldSectorLighting(void* object)
{
    auto* sector = static_cast<GpWorldSector*>(object);
    const GpWorld* world = WorldOf(sector);
    if (!world || !(world->flags & gpGEOMETRYLIGHT)) {
        GpD3D8LightsEnable(0, -1);
        return;
    }
    // Sets the ambient and directional lights first, as it also clears the sum of the last draw.
    int any = GpD3D8LightsSetWorldLights(gpLIGHTLIGHTWORLD);
    GpLightNextLightFrame();
    for (GrLink* l = sector->lightsInWorldSector.next; l != &sector->lightsInWorldSector; l = l->next) {
        // The ring runs through ties, and the tie names the light that reaches this sector.
        auto* light = static_cast<GpLight*>(GpRingEntry<GpTie>(l, offsetof(GpTie, inSector))->object);
        if (GpLightGetFlags(light) & gpLIGHTLIGHTWORLD) {
            any |= GpD3D8LightSetLocal(light);
        }
    }
    GpD3D8LightsEnable(any, -1);
}

// ---- Atomics ----------------------------------------------------------------------------------

namespace {

// The materials whose meshes' copies stay apart (GpD3D8SetKeepVertices).
GpD3D8KeepVerticesCallBack g_keepVertices = nullptr;

// The bytes a fill writes for vertex `old` of a record's range, from the
// geometry's first morph target (an index beyond the vertices reads vertex
// 0, as the fill does); the colour before any material modulation, which is
// the record's and the same for every vertex.  Returns the byte count.
constexpr std::size_t kMaxVertexBytes = 12 + 12 + 4 + 8 * kGpMaxTextureCoordinateSets;

std::size_t VertexBytes(const GpGeometry* g, std::uint32_t minVert, std::uint32_t old, std::uint8_t* out)
{
    std::uint32_t v = minVert + old;
    // This must stay in step with FillAtomic. If the two read different vertices here, vertices
    // could be merged that the fill writes differently.
    if (v >= static_cast<std::uint32_t>(g->numVertices)) {
        v = 0;
    }
    std::size_t n = 0;
    auto put = [&](const void* from, std::size_t bytes) {
        std::memcpy(out + n, from, bytes);
        n += bytes;
    };
    const GpMorphTarget& t = g->morphTarget[0];
    put(&t.verts[v], 12);
    if (g->flags & gpGEOMETRYNORMALS) {
        put(&t.normals[v], 12);
    }
    if ((g->flags & gpGEOMETRYPRELIT) && g->preLitLum) {
        put(&g->preLitLum[v], 4);
    }
    for (std::int32_t set = 0; set < g->numTexCoordSets && set < kGpMaxTextureCoordinateSets; ++set) {
        if (g->texCoords[set]) {
            put(&g->texCoords[set][v], 8);
        }
    }
    return n;
}

// Vertices whose bytes are the same, bit for bit, come out of the vertex
// pipeline the same, so a mesh that names such copies (a model stored with
// its own corners for every triangle) draws the same picture with one of
// them: the device transforms and lights each once instead of once a
// corner.  Given the vertices numbered in order of first use (`oldOf`,
// `used` of them), fills `canon` with, for each, the first one of its
// contents; returns how many differ.  False where memory runs out (nothing
// merged then).
bool FindCopies(const GpGeometry* g, std::uint32_t minVert, const std::uint16_t* oldOf, std::uint32_t used,
                std::uint16_t* canon, std::uint32_t* distinct)
{
    const std::int64_t copies = GpD3D8FindVertexCopies<kMaxVertexBytes>(
        used, [&](std::uint32_t i, std::uint8_t* out) { return VertexBytes(g, minVert, oldOf[i], out); }, canon);
    // A cube with 36 corners of which 24 differ has 12 copies, so the distinct count becomes 36 -
    // 12 = 24. A negative number is a failure and leaves the count as the caller set it.
    if (copies < 0) {
        return false;
    }
    *distinct = used - static_cast<std::uint32_t>(copies);
    return true;
}

// Numbers the range's vertices in the order the indices first use them,
// copies of one vertex (see FindCopies) sharing the first one's number;
// when fewer are used than the range holds, the record is compacted: the
// indices rewritten and the new-to-old table kept for every later refill,
// and where copies were merged, the indices and table without merging
// kept besides (see Split).
bool Remap(GrD3D8InstanceData* r, const GpGeometry* g)
{
    r->remapped = 0;
    BYTE* data = nullptr;
    if (D3D_FAILED(r->indexBuffer->Lock(0, 2 * r->numIndices, &data, kLockManaged))) {
        return false;
    }
    // The indices already count from the record's first vertex, so they can index the tables,
    // which have an entry for each vertex of the range.
    auto* indices = reinterpret_cast<std::uint16_t*>(data);
    auto* newOf = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * r->numVertices));
    auto* oldOf = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * r->numVertices));
    if (!newOf || !oldOf) {
        GrFree(newOf);
        GrFree(oldOf);
        r->indexBuffer->Unlock();
        GpWorldRecordError(grERROROUTOFMEMORY);
        return false;
    }
    std::fill(newOf, newOf + r->numVertices, 0xFFFF);
    std::uint32_t used = 0;
    // Indices 5, 3, 5, 8 give newOf[5] = 0, newOf[3] = 1, newOf[8] = 2 and oldOf = 5, 3, 8.
    for (std::uint32_t i = 0; i < r->numIndices; ++i) {
        const std::uint16_t old = indices[i];
        if (newOf[old] == 0xFFFF) {
            newOf[old] = static_cast<std::uint16_t>(used);
            oldOf[used++] = old;
        }
    }
    // The copies: `canon` of each first-use number, then the merged
    // numbers, still in order of first use.
    std::uint32_t distinct = used;
    std::uint16_t* split = nullptr;
    std::uint16_t* merged = nullptr;
    // Merging is optional: when this or the two blocks below cannot be had, the code goes on with
    // plain compacting and still succeeds.
    auto* canon = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * (used + 1)));
    const bool keep = g_keepVertices && g_keepVertices(r->material);
    if (!keep && canon && FindCopies(g, r->minVert, oldOf, used, canon, &distinct) && distinct < used) {
        // One block for the unmerged state: the indices first, then the `used` entries of the
        // new-to-old table.
        split = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * (std::size_t{r->numIndices} + used)));
        merged = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * distinct));
    }
    if (split && merged) {
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i < used; ++i) {
            // A first copy comes before its later ones, so its entry already holds the merged
            // number when they look it up. A canon of 0, 1, 0, 3 becomes 0, 1, 0, 2 with three
            // vertices left.
            if (canon[i] == i) {
                merged[next] = oldOf[i];
                canon[i] = static_cast<std::uint16_t>(next++);
            } else {
                canon[i] = canon[canon[i]]; // its first's, numbered already
            }
        }
        for (std::uint32_t i = 0; i < r->numIndices; ++i) {
            split[i] = newOf[indices[i]];
            indices[i] = canon[split[i]];
        }
        std::copy(oldOf, oldOf + used, split + r->numIndices);
        GrFree(oldOf);
        GrFree(r->split);
        r->split = split;
        r->splitVertices = used;
        // The vertex buffer is sized by this count, which is why the renumbering runs before that
        // buffer is made.
        r->numVertices = distinct;
        r->remapped = 1;
        GrFree(r->remap);
        r->remap = merged;
    } else if (used < r->numVertices) {
        // No merge, but the range has unused vertices: the indices are compacted and the record
        // takes over `oldOf` as its table.
        GrFree(split);
        GrFree(merged);
        for (std::uint32_t i = 0; i < r->numIndices; ++i) {
            indices[i] = newOf[indices[i]];
        }
        r->numVertices = used;
        r->remapped = 1;
        GrFree(r->remap);
        r->remap = oldOf;
    } else {
        // Every vertex is used and none merged: the buffer keeps its numbers and the record needs
        // no table.
        GrFree(split);
        GrFree(merged);
        GrFree(oldOf);
    }
    GrFree(canon);
    GrFree(newOf);
    r->indexBuffer->Unlock();
    return true;
}

// Takes a merge back (see Remap): the indices and the table as they were
// without it, the vertex buffer given back (its range is the merged
// count's) for a new one of the count without merging.  A refill after a
// lock may make merged copies differ.
bool Split(GrD3D8InstanceData* r)
{
    ReleaseVertexBuffer(r);
    BYTE* data = nullptr;
    if (D3D_FAILED(r->indexBuffer->Lock(0, 2 * r->numIndices, &data, kLockManaged))) {
        return false;
    }
    // Allocated before the indices are changed, so that running out of memory leaves the merged
    // indices and table together.
    auto* table = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * r->splitVertices));
    if (!table) {
        r->indexBuffer->Unlock();
        GpWorldRecordError(grERROROUTOFMEMORY);
        return false;
    }
    std::memcpy(data, r->split, 2 * std::size_t{r->numIndices});
    std::copy(r->split + r->numIndices, r->split + r->numIndices + r->splitVertices, table);
    r->indexBuffer->Unlock();
    // The driver remembers the last index buffer by its address; its
    // contents changed under it.
    GrD3D8DrawCachesInvalidate();
    GrFree(r->remap);
    r->remap = table;
    r->numVertices = r->splitVertices;
    GrFree(r->split);
    // With no saved state left, later refills take the plain path. Renumbering runs when a record
    // is first built and not on a refill, so the merge does not come back.
    r->split = nullptr;
    r->splitVertices = 0;
    return true;
}

// What a fill writes: positions and normals, colours, and a bit per
// texture-coordinate set.
struct Fill {
    bool positions;
    bool colours;
    std::uint32_t sets; // bit i: set i
};

// Writes a record's vertices from the geometry: through the remap table,
// interpolating two morph targets when the geometry has several.
void FillAtomic(const GpAtomic* atomic, GrD3D8InstanceData* r, std::uint8_t* out, const Fill& fill)
{
    const GpGeometry* g = atomic->geometry;
    const std::uint32_t flags = g->flags;
    const auto sets = static_cast<std::uint32_t>(g->numTexCoordSets);
    const GpInterpolator& in = atomic->interpolator;
    std::int32_t start = in.startMorphTarget;
    std::int32_t end = in.endMorphTarget;
    // A target number out of range on either side makes both fall back to target 0, which also
    // turns blending off.
    if (start < 0 || end < 0 || start >= g->numMorphTargets || end >= g->numMorphTargets) {
        start = end = 0;
    }
    // A position of 0.25 with a reciprocal time of 2 gives t = 0.5, halfway between the targets.
    const float t = in.position * in.recipTime;
    const bool blend = g->numMorphTargets > 1 && start != end && t != 0.0f;
    const GpMorphTarget& s = g->morphTarget[start];
    const GpMorphTarget& e = g->morphTarget[end];
    const GrRGBA* modulate = GpD3D8ModulationOf(r, flags);
    bool alpha = false;
    for (std::uint32_t i = 0; i < r->numVertices; ++i, out += r->stride) {
        // With minVert 100 and remap[3] = 7, the fourth vertex written comes from vertex 107 of
        // the geometry.
        std::uint32_t v = r->minVert + (r->remapped && r->remap ? r->remap[i] : i);
        if (v >= static_cast<std::uint32_t>(g->numVertices)) {
            v = 0; // an index beyond the vertices (a caller's mistake) reads vertex 0
        }
        // (E - S) x t + S for positions and normals alike (normals are not
        // renormalised).
        auto mix = [&](const GrV3d* from, const GrV3d* to) {
            const GrV3d& p = from[v];
            if (!blend) {
                return p;
            }
            const GrV3d& q = to[v];
            return GrV3d{(q.x - p.x) * t + p.x, (q.y - p.y) * t + p.y, (q.z - p.z) * t + p.z};
        };
        std::uint8_t* at = out;
        if (fill.positions) {
            const GrV3d p = mix(s.verts, e.verts);
            Put(at, &p, 12);
        }
        // `at` moves on even when the field is not written, so the next one lands at its offset in
        // the vertex format.
        at += 12;
        if (flags & gpGEOMETRYNORMALS) {
            if (fill.positions) {
                const GrV3d n = mix(s.normals, e.normals);
                Put(at, &n, 12);
            }
            at += 12;
        }
        if (flags & gpGEOMETRYPRELIT) {
            if (fill.colours && g->preLitLum) {
                const GrRGBA c = g->preLitLum[v];
                alpha = alpha || c.alpha < 255;
                const std::uint32_t colour = GpD3D8DeviceColour(c, modulate);
                Put(at, &colour, 4);
            }
            at += 4;
        }
        for (std::uint32_t set = 0; set < sets; ++set) {
            if ((fill.sets >> set & 1) && g->texCoords[set]) {
                Put(at, &g->texCoords[set][v], 8);
            }
            at += 8;
        }
    }
    // When colours were not asked for, `alpha` is false because nothing was looked at, so the
    // record keeps its old flag.
    if (fill.colours) {
        r->vertexAlpha = alpha ? 1 : 0;
    }
}

} // namespace

void GpD3D8SetKeepVertices(GpD3D8KeepVerticesCallBack callback) { g_keepVertices = callback; }

// Builds or refills one mesh's vertices. A first build, or a refill that undoes a merge, makes a
// new buffer and writes all fields; another refill reuses the buffer and writes the fields locked
// since the last time.
int GpD3D8AtomicInstance(void* object, GrD3D8InstanceData* r, int reinstance)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    const GpGeometry* g = atomic->geometry;
    // A refill of merged copies takes the merge back first and then fills
    // every vertex anew, into a buffer of the count without merging.
    bool fresh = !reinstance;
    if (reinstance && r->split && r->indexBuffer) {
        if (!Split(r)) {
            return 0;
        }
        fresh = true;
    }
    const std::uint16_t locks = fresh ? std::uint16_t{gpGEOMETRYLOCKALL} : g->lockedSinceLastInst;
    // Renumbering pays when the range may hold unused vertices or copies, so it is tried with no
    // more indices than vertices: 36 indices over 36 vertices qualify, 36 over 24 do not. It needs
    // one morph target, because the comparison reads the first target's contents alone.
    if (!reinstance && g->numMorphTargets == 1 && r->indexBuffer && r->numIndices <= r->numVertices && !Remap(r, g)) {
        return 0;
    }
    bool dynamic = !r->managed && r->vertexBuffer;
    if (fresh) {
        std::uint32_t stride = 0;
        const std::uint32_t fvf = GpD3D8VertexFormat(g->flags, static_cast<std::uint32_t>(g->numTexCoordSets), &stride);
        ReleaseVertexBuffer(r);
        r->vertexShader = fvf;
        r->stride = stride;
        const GrPipeline* pipeline = atomic->pipeline;
        const D3DCAPS8* caps = GrD3D8GetCaps();
        const bool hardware = caps && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
        // Morphing vertices are rewritten often, so they get a dynamic buffer when the device
        // transforms in hardware, unless the atomic's pipeline is marked as managed.
        dynamic = g->numMorphTargets > 1 && hardware && !(pipeline && pipeline->pluginId == gpID_MANAGEDPIPELINE);
        const std::uint32_t size = stride * r->numVertices;
        const bool made = dynamic ? GrD3D8DynamicVertexBufferCreate(fvf, size, &r->vertexBuffer) != 0
                                  : GrD3D8CreateVertexBuffer(fvf, size, &r->vertexBuffer, &r->baseIndex) != 0;
        if (!made) {
            r->vertexBuffer = nullptr;
            return 0;
        }
        if (dynamic) {
            // A dynamic buffer belongs to this record alone, so its vertices start at 0.
            r->baseIndex = 0;
        }
        r->managed = dynamic ? 0 : 1;
    }
    std::uint8_t* out = LockRange(r, dynamic && !fresh ? kLockRefill : kLockManaged);
    if (!out) {
        return 0;
    }
    Fill fill;
    // Positions and normals go together under one switch, so locking either rewrites both.
    fill.positions = fresh || (locks & (gpGEOMETRYLOCKVERTICES | gpGEOMETRYLOCKNORMALS)) != 0;
    fill.colours = fresh || (locks & gpGEOMETRYLOCKPRELIGHT) != 0;
    // Lock bits 4 to 11 stand for sets 0 to 7: 0x20 shifts to 2, which is set 1.
    fill.sets = fresh ? 0xFF : (locks >> 4) & 0xFF;
    FillAtomic(atomic, r, out, fill);
    r->vertexBuffer->Unlock();
    return 1;
}

int GpD3D8AtomicReinstance(void* object, GrD3D8InstanceDataHeader* header, const GpMeshHeader*,
                           GrD3D8AllInOneInstanceCallBack instance)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    const GpGeometry* g = atomic->geometry;
    // With a single target there is nothing to interpolate, so the per-mesh callback refills what
    // was locked.
    if (g->numMorphTargets == 1) {
        return GpD3D8ReinstanceAll(atomic, header, instance);
    }
    const std::uint16_t locks = g->lockedSinceLastInst;
    // Neither a moved interpolator nor a lock: the buffers still hold the right vertices.
    if (!(atomic->interpolator.flags & gpINTERPOLATORDIRTYINSTANCE) && locks == 0) {
        return 1;
    }
    // Morphing: every record gets the interpolated positions and normals,
    // and what the locks ask for besides.
    Fill fill;
    fill.positions = true;
    fill.colours = (locks & gpGEOMETRYLOCKPRELIGHT) != 0;
    fill.sets = (locks >> 4) & 0xFF;
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        GrD3D8InstanceData& r = records[i];
        if (r.numVertices == 0) {
            continue;
        }
        std::uint8_t* out = LockRange(&r, r.managed ? kLockManaged : kLockRefill);
        if (!out) {
            return 0;
        }
        FillAtomic(atomic, &r, out, fill);
        r.vertexBuffer->Unlock();
    }
    return 1;
}

void GpD3D8AtomicLighting(void* object)
{
    auto* atomic = static_cast<GpAtomic*>(object);
    const GpGeometry* g = atomic->geometry;
    GpWorld* world = GpWorldGetCurrent();
    if (!(g->flags & gpGEOMETRYLIGHT) || !world) {
        GpD3D8LightsEnable(0, gpD3D8INSTANCEATOMIC);
        return;
    }
    const bool normals = (g->flags & gpGEOMETRYNORMALS) != 0;
    GpD3D8LightsResetAmbient();
    bool any = false;
    for (GrLink* l = world->directionalLightList.next; l != &world->directionalLightList; l = l->next) {
        GpLight* light = GpRingEntry<GpLight>(l, offsetof(GpLight, inWorld));
        if (!(GpLightGetFlags(light) & gpLIGHTLIGHTATOMICS)) {
            continue;
        }
        // A matching light counts even if it is a directional one that is then skipped for lack of
        // normals, so lighting stays on.
        any = true;
        if (GpLightGetType(light) == gpLIGHTAMBIENT) {
            GpD3D8LightsAddAmbient(light);
        } else if (GpLightGetType(light) == gpLIGHTDIRECTIONAL && normals) {
            GpD3D8LightSetDirectional(light);
        }
    }
    GrD3D8SetRenderState(D3DRS_AMBIENT, any ? 0xFFFFFFFFu : 0u);
    if (normals) {
        // A light can touch several of the atomic's sectors. The new frame number marks lights met
        // in this walk, so a second meeting is skipped.
        const std::uint16_t frame = GpLightNextLightFrame();
        const GrSphere* sphere = GpAtomicGetWorldBoundingSphere(atomic);
        for (GrLink* st = atomic->llWorldSectorsInAtomic.next; st != &atomic->llWorldSectorsInAtomic; st = st->next) {
            GpWorldSector* sector = GpRingEntry<GpTie>(st, offsetof(GpTie, inObject))->sector;
            for (GrLink* l = sector->lightsInWorldSector.next; l != &sector->lightsInWorldSector; l = l->next) {
                auto* light = static_cast<GpLight*>(GpRingEntry<GpTie>(l, offsetof(GpTie, inSector))->object);
                if (light->lightFrame == frame || !(GpLightGetFlags(light) & gpLIGHTLIGHTATOMICS)) {
                    continue;
                }
                // Marked before the distance test, so a light found too far away is not tested
                // again from the next sector.
                light->lightFrame = frame;
                GrFrame* lightFrame = GpLightGetFrame(light);
                const GrV3d pos = lightFrame ? GrFrameGetLTM(lightFrame)->pos : GrV3d{0, 0, 0};
                const float dx = pos.x - sphere->center.x;
                const float dy = pos.y - sphere->center.y;
                const float dz = pos.z - sphere->center.z;
                // The two spheres have to overlap. Radii of 5 and 3 reach 8, so a squared distance
                // of 50 is below 64 and the light is set; spheres that just touch do not count.
                // Squares spare a root.
                const float reach = light->radius + sphere->radius;
                if (reach * reach > dx * dx + dy * dy + dz * dz) {
                    any = GpD3D8LightSetLocal(light) != 0 || any;
                }
            }
        }
    }
    GpD3D8LightsEnable(any ? 1 : 0, gpD3D8INSTANCEATOMIC);
}

// ---- Rendering ------------------------------------------------------------------------------

namespace {

void BindTexture(const GrTexture* texture) { GpD3D8BindTexture(texture, 0); }

bool WhollyInside(const void* object, std::uint8_t type) { return GpD3D8IsWhollyInside(object, type) != 0; }

} // namespace

void GpD3D8BindTexture(const GrTexture* texture, std::uint32_t stage)
{
    if (!texture) {
        GrD3D8SetTextureDesc(nullptr, stage);
        return;
    }
    GrD3D8TextureDesc desc{texture->raster, texture->filterAddressing, 1};
    // Offset 0 means textures carry no anisotropy byte, and the value 1 set above stays.
    if (const std::int32_t offset = GrD3D8GetAnisotropyPluginOffset()) {
        desc.anisotropy = *(reinterpret_cast<const std::uint8_t*>(texture) + offset);
    }
    GrD3D8SetTextureDesc(&desc, stage);
}

void GpD3D8SetMaterial(const GpMaterial* material, std::uint32_t flags)
{
    // A mesh without a material is drawn as opaque white with all three reflection factors at 1.
    const GpSurfaceProperties props = material ? material->surfaceProps : GpSurfaceProperties{1, 1, 1};
    const GrD3D8SurfaceProperties surface{props.ambient, props.specular, props.diffuse};
    const GrRGBA white{255, 255, 255, 255};
    const GrRGBA colour = material ? material->color : white;
    const std::uint8_t bytes[4] = {colour.red, colour.green, colour.blue, colour.alpha};
    GrD3D8SetSurfaceProperties(&surface, bytes, (flags & gpGEOMETRYMODULATEMATERIALCOLOR) ? 1 : 0);
}

void GpD3D8DrawInstance(const GrD3D8InstanceData* r)
{
    if (r->indexBuffer) {
        // The device adds the base index to each index, which turns numbers from the record's
        // first vertex into places in the shared buffer.
        GrD3D8SetIndices(r->indexBuffer, r->baseIndex);
        GrD3D8DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(r->primType), 0, r->numVertices, 0, r->numIndices);
    } else {
        GrD3D8DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(r->primType), r->baseIndex, r->numVertices);
    }
}

int GpD3D8IsWhollyInside(const void* object, std::uint8_t type)
{
    const auto* camera = static_cast<const GrCamera*>(grEngineInstance->curCamera);
    // With no camera to test against the answer is no, which keeps clipping on.
    if (!camera) {
        return false;
    }
    if (type == gpD3D8INSTANCEATOMIC) {
        const GrSphere* sphere = GpAtomicGetWorldBoundingSphere(static_cast<GpAtomic*>(const_cast<void*>(object)));
        return GrD3D8CameraIsSphereFullyInsideFrustum(camera, sphere) != 0;
    }
    const auto* sector = static_cast<const GpWorldSector*>(object);
    return GrD3D8CameraIsBBoxFullyInsideFrustum(camera, &sector->tightBoundingBox) != 0;
}

void GpD3D8RenderDefault(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags)
{
    std::uint32_t lighting = 0;
    GrD3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    const bool prelit = (flags & gpGEOMETRYPRELIT) != 0;
    const bool textured = (flags & (gpGEOMETRYTEXTURED | gpGEOMETRYTEXTURED2)) != 0;
    const bool blackFactor = !lighting && !prelit;
    std::uint32_t savedDither = 0;
    std::uint32_t savedShade = 0;
    if (lighting) {
        GrD3D8SetRenderState(D3DRS_COLORVERTEX, prelit ? 1 : 0);
        // Lit, the vertex colours go in as emissive light, so the device adds them to what the
        // lights give.
        GrD3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    } else if (blackFactor) {
        // Unlit without colours: drawn in opaque black through the texture
        // factor, flat and undithered.
        GrD3D8GetRenderState(D3DRS_DITHERENABLE, &savedDither);
        GrD3D8GetRenderState(D3DRS_SHADEMODE, &savedShade);
        GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        GrD3D8SetRenderState(D3DRS_DITHERENABLE, 0);
        GrD3D8SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    }
    // The device can skip clipping for an object that lies inside the view as a whole.
    GrD3D8SetRenderState(D3DRS_CLIPPING, WhollyInside(object, type) ? 0 : 1);
    if (!textured) {
        BindTexture(nullptr);
        if (blackFactor) {
            GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            GrD3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    }
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    GrD3D8SetPixelShader(0);
    if (header->numMeshes > 0) {
        // The records come from one object's flags and share a vertex format, so the first one's
        // serves for all.
        GrD3D8SetVertexShader(records[0].vertexShader);
    }
    IDirect3DVertexBuffer8* lastBuffer = nullptr;
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        GrD3D8InstanceData& r = records[i];
        if (r.numVertices == 0 || !r.vertexBuffer) {
            continue;
        }
        const GpMaterial* material = r.material;
        if (textured) {
            BindTexture(material ? material->texture : nullptr);
            if (blackFactor) {
                GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
                GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            }
        }
        const bool alpha = r.vertexAlpha || (material && material->color.alpha < 255);
        if (alpha != (GrD3D8RenderStateIsVertexAlphaEnable() != 0)) {
            GrD3D8RenderStateVertexAlphaEnable(alpha ? 1 : 0);
        }
        if (lighting) {
            // Lit alpha comes from the diffuse source, so vertices with alpha have to supply it
            // themselves.
            GrD3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, r.vertexAlpha ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
            GpD3D8SetMaterial(material, flags);
        }
        if (r.vertexBuffer != lastBuffer) {
            GrD3D8SetStreamSource(0, r.vertexBuffer, r.stride);
            lastBuffer = r.vertexBuffer;
        }
        GpD3D8DrawInstance(&r);
    }
    if (blackFactor) {
        GrD3D8SetRenderState(D3DRS_DITHERENABLE, savedDither);
        GrD3D8SetRenderState(D3DRS_SHADEMODE, savedShade);
        // The stage goes back to an ordinary setting: texture times diffuse with a raster bound,
        // diffuse alone without.
        const bool bound = GrD3D8GetCurrentRaster(0) != nullptr;
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, bound ? DWORD{D3DTOP_MODULATE} : DWORD{D3DTOP_SELECTARG2});
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    }
}

// ---- The nodes ------------------------------------------------------------------------------

namespace {

GrD3D8AllInOneNodeData* DataOf(GrPipelineNode* node) { return static_cast<GrD3D8AllInOneNodeData*>(node->privateData); }

// Body of the atomic pipeline: finds, refreshes or builds the instance data, then lights, places
// and draws the atomic. Returning 0 reports a failure; having nothing to draw returns 1.
int AtomicNode(GrPipelineNode* self, const GrPipelineNodeParam* params)
{
    auto* atomic = static_cast<GpAtomic*>(params->data);
    GrD3D8AllInOneNodeData* data = DataOf(self);
    GpGeometry* g = atomic->geometry;
    if (!g || g->numVertices == 0 || !g->mesh || g->mesh->numMeshes == 0) {
        return 1;
    }
    const std::uint32_t flags = g->flags;
    GrD3D8InstanceDataHeader* header = nullptr;
    if (!(flags & gpGEOMETRYNATIVE)) {
        // With one morph target the vertices are the same for the geometry's atomics, so they
        // share the geometry's instance. With several, the vertices depend on the atomic's own
        // interpolator, so the atomic holds the entry.
        const bool shared = g->numMorphTargets == 1;
        GrResEntry** slot = shared ? &g->repEntry : &atomic->repEntry;
        void* owner = shared ? static_cast<void*>(g) : static_cast<void*>(atomic);
        GrResEntry* entry = *slot;
        if (entry && GrD3D8InstanceDataOf(entry)->serialNumber == g->mesh->serialNum) {
            header = GrD3D8InstanceDataOf(entry);
            // Morphing atomics go to the callback on each draw; it returns early when nothing
            // moved or was locked.
            if (g->lockedSinceLastInst || g->numMorphTargets > 1) {
                if (data->reinstance && !data->reinstance(atomic, header, g->mesh, data->instance)) {
                    // A refill that failed may have changed some records and not others, so the
                    // entry goes and a later draw builds a new one.
                    GrResourcesFreeResEntry(entry);
                    return 0;
                }
                atomic->interpolator.flags &= ~gpINTERPOLATORDIRTYINSTANCE;
                g->lockedSinceLastInst = 0;
            }
            GrResourcesUseResEntry(entry);
        } else {
            if (entry) {
                GrResourcesFreeResEntry(entry);
            }
            header = GpD3D8InstanceCreate(atomic, owner, slot, g->mesh, data->instance,
                                          (flags & gpGEOMETRYNATIVEINSTANCE) != 0);
            if (!header) {
                return 0;
            }
            g->lockedSinceLastInst = 0;
        }
    } else if (g->repEntry) {
        header = GrD3D8InstanceDataOf(g->repEntry);
    } else {
        return 1; // a native geometry without instance data has nothing to draw
    }
    if ((flags & gpGEOMETRYNATIVEINSTANCE) || gInstancingAhead) {
        return 1;
    }
    if (data->lighting) {
        data->lighting(atomic);
    }
    GpD3D8SetAtomicTransform(atomic, 0);
    if (data->render) {
        data->render(header, atomic, gpD3D8INSTANCEATOMIC, flags);
    }
    return 1;
}

// Works as AtomicNode does, with the flags taken from the world. There is no refill step: a
// sector's buffers are rebuilt when its mesh serial number changes.
int SectorNode(GrPipelineNode* self, const GrPipelineNodeParam* params)
{
    auto* sector = static_cast<GpWorldSector*>(params->data);
    GrD3D8AllInOneNodeData* data = DataOf(self);
    const std::uint32_t flags = WorldFlags(sector);
    if (sector->numVertices == 0 || !sector->mesh || sector->mesh->numMeshes == 0) {
        return 1;
    }
    GrD3D8InstanceDataHeader* header = nullptr;
    if (!(flags & gpGEOMETRYNATIVE)) {
        GrResEntry* entry = sector->repEntry;
        if (entry && GrD3D8InstanceDataOf(entry)->serialNumber == sector->mesh->serialNum) {
            header = GrD3D8InstanceDataOf(entry);
            GrResourcesUseResEntry(entry);
        } else {
            if (entry) {
                GrResourcesFreeResEntry(entry);
            }
            header = GpD3D8InstanceCreate(sector, sector, &sector->repEntry, sector->mesh, data->instance,
                                          (flags & gpGEOMETRYNATIVEINSTANCE) != 0);
            if (!header) {
                return 0;
            }
        }
    } else if (sector->repEntry) {
        header = GrD3D8InstanceDataOf(sector->repEntry);
    } else {
        return 1;
    }
    if (flags & gpGEOMETRYNATIVEINSTANCE) {
        return 1;
    }
    if (data->lighting) {
        data->lighting(sector);
    }
    // Sector vertices are in world space already, so no matrix is given and normals keep their
    // length.
    GrD3D8SetTransformWorld(nullptr);
    GrD3D8SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    if (data->render) {
        data->render(header, sector, gpD3D8INSTANCESECTOR, flags);
    }
    return 1;
}

// Gives a new node its default callbacks; GpD3D8AllInOneSetRenderCallBack can put another render
// callback in later.
int AtomicNodeInit(GrPipelineNode* node)
{
    *DataOf(node) =
        GrD3D8AllInOneNodeData{GpD3D8AtomicInstance, GpD3D8AtomicReinstance, GpD3D8AtomicLighting, GpD3D8RenderDefault};
    return 1;
}

int SectorNodeInit(GrPipelineNode* node)
{
    *DataOf(node) =
        GrD3D8AllInOneNodeData{GpD3D8WorldSectorInstance, nullptr, GpD3D8WorldSectorLighting, GpD3D8RenderDefault};
    return 1;
}

// The values go by position. The body and the init function must match the private data size near
// the end, since DataOf casts that block to the callback table.
GrNodeDefinition atomicNode = {
    "nodeD3D8AtomicAllInOne.csl",
    AtomicNode,
    nullptr,
    nullptr,
    AtomicNodeInit,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    static_cast<std::uint32_t>(sizeof(GrD3D8AllInOneNodeData)),
    0,
    0,
};

GrNodeDefinition sectorNode = {
    "nodeD3D8WorldSectorAllInOne.csl",
    SectorNode,
    nullptr,
    nullptr,
    SectorNodeInit,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    static_cast<std::uint32_t>(sizeof(GrD3D8AllInOneNodeData)),
    0,
    0,
};

// A one-node pipeline owned by the world library; null on failure.
GrPipeline* BuildPipeline(GrNodeDefinition* node)
{
    GrPipeline* pipeline = GrPipelineCreate();
    if (!pipeline) {
        return nullptr;
    }
    pipeline->pluginId = gpID_WORLDPIPELINES;
    // Nodes are added between the lock and the unlock. The typed null ends the node list. A
    // failure at one of the three steps destroys the pipeline.
    if (!GrPipelineLock(pipeline) ||
        !GrPipelineAddFragment(pipeline, nullptr, node, static_cast<GrNodeDefinition*>(nullptr)) ||
        !GrPipelineUnlock(pipeline)) {
        GrPipelineDestroy(pipeline);
        return nullptr;
    }
    return pipeline;
}

} // namespace

GrNodeDefinition* GpWorldSectorGetAllInOneNode() { return &sectorNode; }

GrNodeDefinition* GpAtomicGetAllInOneNode() { return &atomicNode; }

GrD3D8AllInOneNodeData* GpD3D8AllInOneGetNodeData(GrPipelineNode* node) { return DataOf(node); }

// A null callback is allowed: the nodes then instance and light without drawing.
GrPipelineNode* GpD3D8AllInOneSetRenderCallBack(GrPipelineNode* node, GrD3D8AllInOneRenderCallBack callback)
{
    DataOf(node)->render = callback;
    return node;
}

// Builds the atomic pipeline, the vertex buffer manager, the lights and the sector pipeline in
// that order. A failure after the first step undoes what was made through the destroy function, so
// the caller gets the whole set or none of it.
int GpD3D8WorldPipelinesCreate()
{
    gDefaults.ownAtomic = BuildPipeline(&atomicNode);
    if (!gDefaults.ownAtomic) {
        return 0;
    }
    gDefaults.atomic = gDefaults.ownAtomic;
    if (!GrD3D8VertexBufferManagerOpen()) {
        GpD3D8WorldPipelinesDestroy();
        return 0;
    }
    GpD3D8LightsOpen();
    gDefaults.ownSector = BuildPipeline(&sectorNode);
    if (!gDefaults.ownSector) {
        GpD3D8WorldPipelinesDestroy();
        return 0;
    }
    gDefaults.sector = gDefaults.ownSector;
    return 1;
}

// Takes things down in the reverse order of creation. The null tests let it run after a creation
// that stopped halfway. A default set by a caller is forgotten, not destroyed.
void GpD3D8WorldPipelinesDestroy()
{
    gDefaults.sector = nullptr;
    if (gDefaults.ownSector) {
        GrPipelineDestroy(gDefaults.ownSector);
        gDefaults.ownSector = nullptr;
    }
    GpD3D8LightsClose();
    GrD3D8VertexBufferManagerClose();
    gDefaults.atomic = nullptr;
    if (gDefaults.ownAtomic) {
        GrPipelineDestroy(gDefaults.ownAtomic);
        gDefaults.ownAtomic = nullptr;
    }
}
