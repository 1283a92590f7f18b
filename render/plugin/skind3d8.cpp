#include "render/plugin/skind3d8.h"

#include <algorithm>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/d3d8/d3d8.h"
#include "render/d3d8/d3d8_local.h"
#include "render/plugin/skin.h"
#include "render/world/d3d8pipe.h"
#include "render/world/vbmanager.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"

namespace {

constexpr DWORD kLockManaged = D3DLOCK_NOSYSLOCK;

// A bone matrix as the blend reads it: 16 floats.  The SSE layout is the
// four rows right, up, at, pos with their fourth words 0; the x87 layout
// is three rows of (x, y, z, translation) coefficients, one per output
// component.
struct BoneMatrix {
    float m[16];
};
static_assert(sizeof(BoneMatrix) == sizeof(GrMatrix));

// What the cache was last filled for: the matrices depend on the skin's
// inverse bind matrices and on the atomic's frame as well as on the
// hierarchy, so all of them key it.
struct CacheKey {
    const GpHAnimHierarchy* hierarchy;
    const GpSkin* skin;
    const GpAtomic* atomic;
    std::uint16_t renderFrame;
    bool sse;
};

// First engine start to last stop.
struct SkinRenderer {
    void* cacheBlock = nullptr;
    BoneMatrix* cache = nullptr; // kGpSkinMatrixCacheSize matrices, 16-byte aligned
    std::uint32_t cached = 0;    // matrices filled
    CacheKey key{};
    bool keyValid = false;
    bool hardware = false; // the device transforms and lights in hardware
};
SkinRenderer gRenderer;

// The node's private data.
struct SkinNodeData {
    GrD3D8AllInOneRenderCallBack render;
    GrD3D8AllInOneLightingCallBack lighting;
};

// The vertex range of the whole geometry in the manager's buffer, kept
// behind the mesh records.
struct SkinBufferRange {
    std::uint32_t baseIndex;
    std::uint32_t bytes;
};

SkinBufferRange* RangeOf(GrD3D8InstanceDataHeader* header)
{
    return reinterpret_cast<SkinBufferRange*>(GrD3D8InstanceDataRecords(header) + header->numMeshes);
}

bool UseSSE() { return grD3D8.cpuHasSSE != 0; }

// ---- Bone matrices --------------------------------------------------------------------------

BoneMatrix Store(const GrMatrix& g, bool sse)
{
    BoneMatrix b{};
    if (sse) {
        const GrV3d* rows[4] = {&g.right, &g.up, &g.at, &g.pos};
        for (int r = 0; r < 4; ++r) {
            b.m[4 * r + 0] = rows[r]->x;
            b.m[4 * r + 1] = rows[r]->y;
            b.m[4 * r + 2] = rows[r]->z;
        }
    } else {
        const float cols[3][4] = {{g.right.x, g.up.x, g.at.x, g.pos.x},
                                  {g.right.y, g.up.y, g.at.y, g.pos.y},
                                  {g.right.z, g.up.z, g.at.z, g.pos.z}};
        std::memcpy(b.m, cols, sizeof cols);
    }
    return b;
}

GrMatrix Identity()
{
    GrMatrix m{};
    m.right.x = m.up.y = m.at.z = 1;
    m.flags = grMATRIXIDENTITY | grMATRIXORTHONORMAL;
    return m;
}

// S[i] x M[i] x inverse(atomic world), with the variants the hierarchy's
// flags ask for (row vectors: the left matrix applies first).
void FillCache(GpAtomic* atomic, const GpSkin* skin, const GpHAnimHierarchy* h, bool sse)
{
    GrMatrix inverse = Identity();
    if (!(h->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES) || (h->flags & gpHANIMHIERARCHYNOMATRICES)) {
        if (GrFrame* frame = atomic->object.frame) {
            if (!GrMatrixInvert(&inverse, GrFrameGetLTM(frame))) {
                inverse = Identity();
            }
        }
    }
    const std::uint32_t count =
        std::min({static_cast<std::uint32_t>(std::max(h->numNodes, 0)), skin->numBones, kGpSkinMatrixCacheSize});
    for (std::uint32_t i = 0; i < count; ++i) {
        GrMatrix m{};
        const GrMatrix& s = skin->skinToBoneMatrices[i];
        if (h->flags & gpHANIMHIERARCHYNOMATRICES) {
            GrFrame* node = h->pNodeInfo ? h->pNodeInfo[i].pFrame : nullptr;
            const GrMatrix world = node ? *GrFrameGetLTM(node) : Identity();
            GrMatrixMultiply(&m, &s, &world);
            GrMatrixMultiply(&m, &m, &inverse);
        } else {
            const GrMatrix pose = h->pMatrixArray ? h->pMatrixArray[i] : Identity();
            GrMatrixMultiply(&m, &s, &pose);
            if (!(h->flags & gpHANIMHIERARCHYLOCALSPACEMATRICES)) {
                GrMatrixMultiply(&m, &m, &inverse);
            }
        }
        gRenderer.cache[i] = Store(m, sse);
    }
    gRenderer.cached = count;
}

void UpdateBoneMatrices(GpAtomic* atomic, const GpSkin* skin, const GpHAnimHierarchy* h, bool sse)
{
    const CacheKey key{h, skin, atomic, GpWorldGetRenderFrame(), sse};
    const CacheKey& last = gRenderer.key;
    if (gRenderer.keyValid && key.hierarchy == last.hierarchy && key.skin == last.skin && key.atomic == last.atomic &&
        key.renderFrame == last.renderFrame && key.sse == last.sse) {
        return;
    }
    FillCache(atomic, skin, h, sse);
    gRenderer.key = key;
    gRenderer.keyValid = true;
}

// ---- Blending --------------------------------------------------------------------------------

// Bone `index`: a cached matrix, or the identity for a bone the hierarchy
// has no node for.
const BoneMatrix& Bone(std::uint32_t index, bool sse)
{
    static const BoneMatrix identity[2] = {Store(Identity(), false), Store(Identity(), true)};
    return index < gRenderer.cached ? gRenderer.cache[index] : identity[sse ? 1 : 0];
}

struct Vertex {
    GrV3d p;
    GrV3d n;
};

// SSE layout: the blended matrix applied once.
Vertex ApplyRows(const BoneMatrix& b, const GrV3d& p, const GrV3d& n)
{
    const float* m = b.m;
    return Vertex{{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                   p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]},
                  {n.x * m[0] + n.y * m[4] + n.z * m[8], n.x * m[1] + n.y * m[5] + n.z * m[9],
                   n.x * m[2] + n.y * m[6] + n.z * m[10]}};
}

// x87 layout: one matrix's transform.
Vertex ApplyColumns(const BoneMatrix& b, const GrV3d& p, const GrV3d& n)
{
    const float* c = b.m;
    return Vertex{{c[0] * p.x + c[1] * p.y + c[2] * p.z + c[3], c[4] * p.x + c[5] * p.y + c[6] * p.z + c[7],
                   c[8] * p.x + c[9] * p.y + c[10] * p.z + c[11]},
                  {c[0] * n.x + c[1] * n.y + c[2] * n.z, c[4] * n.x + c[5] * n.y + c[6] * n.z,
                   c[8] * n.x + c[9] * n.y + c[10] * n.z}};
}

// The weights a vertex blends: count and the weights themselves, by the
// skin's largest weight count.  A first weight of 1 or more takes the
// first bone alone.
std::uint32_t Terms(const GpSkinWeights& w, std::uint32_t maxWeights)
{
    if (w.w[0] >= 1.0f) {
        return 1;
    }
    if (maxWeights == 2) {
        return 2;
    }
    if (w.w[2] > 0.0f) {
        return w.w[3] > 0.0f ? 4 : 3;
    }
    return 2;
}

Vertex Blend(const GpSkin* skin, std::uint32_t v, const GrV3d& p, const GrV3d& n, bool sse)
{
    const std::uint32_t indices = skin->vertexBoneIndices[v];
    const std::uint32_t maxWeights = skin->maxNumWeightsForVertex;
    if (maxWeights <= 1) {
        const std::uint32_t bone = skin->numUsedBones == 1 ? skin->usedBoneList[0] : (indices & 0xFF);
        return sse ? ApplyRows(Bone(bone, true), p, n) : ApplyColumns(Bone(bone, false), p, n);
    }
    const GpSkinWeights& w = skin->vertexBoneWeights[v];
    const std::uint32_t terms = Terms(w, maxWeights);
    if (terms == 1) {
        return sse ? ApplyRows(Bone(indices & 0xFF, true), p, n) : ApplyColumns(Bone(indices & 0xFF, false), p, n);
    }
    if (sse) {
        BoneMatrix sum{};
        for (std::uint32_t k = 0; k < terms; ++k) {
            const BoneMatrix& b = Bone((indices >> (8 * k)) & 0xFF, true);
            for (int e = 0; e < 16; ++e) {
                sum.m[e] += w.w[k] * b.m[e];
            }
        }
        return ApplyRows(sum, p, n);
    }
    Vertex out{};
    for (std::uint32_t k = 0; k < terms; ++k) {
        const Vertex t = ApplyColumns(Bone((indices >> (8 * k)) & 0xFF, false), p, n);
        out.p = GrV3d{out.p.x + w.w[k] * t.p.x, out.p.y + w.w[k] * t.p.y, out.p.z + w.w[k] * t.p.z};
        out.n = GrV3d{out.n.x + w.w[k] * t.n.x, out.n.y + w.w[k] * t.n.y, out.n.z + w.w[k] * t.n.z};
    }
    return out;
}

// Positions and normals of vertices first..first+count-1 into `out` (the
// first one's slot) at `stride`: blended when `skin` is given, else as
// they are.
void WritePositions(const GpGeometry* g, const GpSkin* skin, std::uint32_t first, std::uint32_t count,
                    std::uint8_t* out, std::uint32_t stride)
{
    const GpMorphTarget& target = g->morphTarget[0];
    const bool normals = (g->flags & gpGEOMETRYNORMALS) && target.normals;
    const bool sse = UseSSE();
    for (std::uint32_t i = 0; i < count; ++i, out += stride) {
        const std::uint32_t v = first + i;
        const GrV3d p = target.verts[v];
        const GrV3d n = normals ? target.normals[v] : GrV3d{0, 0, 0};
        const Vertex blended = skin ? Blend(skin, v, p, n, sse) : Vertex{p, n};
        std::memcpy(out, &blended.p, 12);
        if (g->flags & gpGEOMETRYNORMALS) {
            std::memcpy(out + 12, &blended.n, 12);
        }
    }
}

// Colours (modulated by the record's material when asked) and texture
// coordinates of the record's vertices, `out` at its first vertex.
void WriteStatics(const GpGeometry* g, GrD3D8InstanceData* r, std::uint8_t* out)
{
    const std::uint32_t flags = g->flags;
    std::uint32_t at = (flags & gpGEOMETRYNORMALS) ? 24 : 12;
    const GrRGBA* modulate = GpD3D8ModulationOf(r, flags);
    bool alpha = false;
    for (std::uint32_t i = 0; i < r->numVertices; ++i) {
        const std::uint32_t v = r->minVert + i;
        std::uint8_t* vertex = out + i * r->stride;
        std::uint32_t offset = at;
        if (flags & gpGEOMETRYPRELIT) {
            GrRGBA c = g->preLitLum ? g->preLitLum[v] : GrRGBA{0, 0, 0, 255};
            alpha = alpha || c.alpha < 255;
            const std::uint32_t colour = GpD3D8DeviceColour(c, modulate);
            std::memcpy(vertex + offset, &colour, 4);
            offset += 4;
        }
        for (std::int32_t set = 0; set < g->numTexCoordSets; ++set) {
            const GrTexCoords uv = g->texCoords[set] ? g->texCoords[set][v] : GrTexCoords{};
            std::memcpy(vertex + offset, &uv, 8);
            offset += 8;
        }
    }
    r->vertexAlpha = alpha ? 1 : 0;
}

// ---- Copies of a vertex ----------------------------------------------------------------------------
//
// A model stored corner by corner names copies of one vertex in several
// triangles.  A record's indices are pointed at the first copy of each
// vertex in its range, so that the device transforms each once: a copy's
// blended position and normal, colour and coordinates are the same bytes
// as its first's wherever its own are (the same inputs to the same blend).
// Which vertices are copies is found from the geometry and the skin at the
// instancing; every draw then checks the written vertices, and a record
// whose copies came out differing (the geometry or its weights changed
// since) gets its own indices back for good.  The record's `split` holds
// its own indices (numIndices), then each vertex's first copy
// (splitVertices entries); null: nothing merged.

// The bytes a vertex's blend and statics are made from.
constexpr std::size_t kMaxSourceBytes = 12 + 12 + 4 + 8 * kGpMaxTextureCoordinateSets + 4 + sizeof(GpSkinWeights);

std::size_t SourceBytes(const GpGeometry* g, const GpSkin* skin, std::uint32_t v, std::uint8_t* out)
{
    std::size_t n = 0;
    auto put = [&](const void* from, std::size_t bytes) {
        std::memcpy(out + n, from, bytes);
        n += bytes;
    };
    const GpMorphTarget& target = g->morphTarget[0];
    put(&target.verts[v], 12);
    if ((g->flags & gpGEOMETRYNORMALS) && target.normals) {
        put(&target.normals[v], 12);
    }
    if ((g->flags & gpGEOMETRYPRELIT) && g->preLitLum) {
        put(&g->preLitLum[v], 4);
    }
    for (std::int32_t set = 0; set < std::clamp(g->numTexCoordSets, 0, 8); ++set) {
        if (g->texCoords[set]) {
            put(&g->texCoords[set][v], 8);
        }
    }
    put(&skin->vertexBoneIndices[v], 4);
    put(&skin->vertexBoneWeights[v], sizeof(GpSkinWeights));
    return n;
}

// Points the record's indices at the first copy of each vertex; nothing
// where the geometry has no skin for its vertices or memory runs out.
void MergeCopies(const GpGeometry* g, GrD3D8InstanceData* r)
{
    const GpSkin* skin = GpSkinGeometryGetSkin(g);
    const std::uint32_t n = r->numVertices;
    if (!skin || skin->numVertices != static_cast<std::uint32_t>(g->numVertices) || !r->indexBuffer || n < 2) {
        return;
    }
    auto* split = static_cast<std::uint16_t*>(GrMalloc(sizeof(std::uint16_t) * (std::size_t{r->numIndices} + n)));
    if (!split) {
        return;
    }
    std::uint16_t* first = split + r->numIndices;
    const bool any =
        GpD3D8FindVertexCopies<kMaxSourceBytes>(
            n, [&](std::uint32_t i, std::uint8_t* out) { return SourceBytes(g, skin, r->minVert + i, out); }, first) >
        0;
    BYTE* data = nullptr;
    if (!any || D3D_FAILED(r->indexBuffer->Lock(0, 2 * r->numIndices, &data, kLockManaged))) {
        GrFree(split);
        return;
    }
    auto* indices = reinterpret_cast<std::uint16_t*>(data);
    for (std::uint32_t i = 0; i < r->numIndices; ++i) {
        split[i] = indices[i];
        if (indices[i] < n) {
            indices[i] = first[indices[i]];
        }
    }
    r->indexBuffer->Unlock();
    r->split = split;
    r->splitVertices = n;
}

// The record's own indices back (see MergeCopies).
void SplitCopies(GrD3D8InstanceData* r)
{
    BYTE* data = nullptr;
    if (r->indexBuffer && D3D_SUCCEEDED(r->indexBuffer->Lock(0, 2 * r->numIndices, &data, kLockManaged))) {
        std::memcpy(data, r->split, 2 * std::size_t{r->numIndices});
        r->indexBuffer->Unlock();
        // The driver remembers the last index buffer by its address; its
        // contents changed under it.
        GrD3D8DrawCachesInvalidate();
    }
    GrFree(r->split);
    r->split = nullptr;
    r->splitVertices = 0;
}

// After the record's vertices were written (`out` at its first): its
// copies checked against their firsts, the merge taken back where one
// differs.
void CheckCopies(GrD3D8InstanceData* r, const std::uint8_t* out)
{
    if (!r->split) {
        return;
    }
    const std::uint16_t* first = r->split + r->numIndices;
    for (std::uint32_t i = 0; i < r->splitVertices; ++i) {
        if (first[i] != i &&
            std::memcmp(out + std::size_t{i} * r->stride, out + std::size_t{first[i]} * r->stride, r->stride) != 0) {
            SplitCopies(r);
            return;
        }
    }
}

// ---- Instance data ---------------------------------------------------------------------------

void ReleaseManaged(GrD3D8InstanceDataHeader* header)
{
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    SkinBufferRange* range = RangeOf(header);
    if (header->numMeshes > 0 && records[0].managed && records[0].vertexBuffer) {
        GrD3D8DestroyVertexBuffer(records[0].vertexShader, range->bytes, records[0].vertexBuffer, range->baseIndex);
    }
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        records[i].vertexBuffer = nullptr;
        records[i].managed = 0;
    }
    *range = SkinBufferRange{};
}

// A range of the manager's buffers for all the geometry's vertices, its
// records pointed at their parts; locked, with `out` at vertex 0.  Null
// when it cannot be made.
std::uint8_t* MakeManaged(const GpGeometry* g, GrD3D8InstanceDataHeader* header)
{
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    const std::uint32_t stride = records[0].stride;
    const auto bytes = static_cast<std::uint32_t>(g->numVertices) * stride;
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint32_t base = 0;
    if (!GrD3D8CreateVertexBuffer(records[0].vertexShader, bytes, &buffer, &base)) {
        return nullptr;
    }
    *RangeOf(header) = SkinBufferRange{base, bytes};
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        records[i].vertexBuffer = buffer;
        records[i].baseIndex = base + records[i].minVert;
        records[i].managed = 1;
    }
    BYTE* data = nullptr;
    if (D3D_FAILED(buffer->Lock(base * stride, bytes, &data, kLockManaged))) {
        return nullptr;
    }
    return data;
}

// Every record's colours and texture coordinates, `out` at vertex 0.
void WriteAllStatics(const GpGeometry* g, GrD3D8InstanceDataHeader* header, std::uint8_t* out)
{
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        WriteStatics(g, &records[i], out + records[i].minVert * records[i].stride);
    }
}

// CheckCopies for every record, `out` at vertex 0.
void CheckAllCopies(GrD3D8InstanceDataHeader* header, const std::uint8_t* out)
{
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        CheckCopies(&records[i], out + records[i].minVert * records[i].stride);
    }
}

// The instance data: a record per mesh with its index buffer, then the
// vertex buffer.  With `dynamic` on a device that transforms in hardware
// the vertices wait for the shared dynamic buffer of each draw; otherwise
// a managed range gets the geometry's positions, normals, colours and
// texture coordinates.
GrD3D8InstanceDataHeader* Instance(GpAtomic* atomic, void* owner, GrResEntry** slot, bool dynamic)
{
    GpGeometry* g = atomic->geometry;
    const GpMeshHeader* mesh = g->mesh;
    const std::size_t payload =
        sizeof(GrD3D8InstanceDataHeader) + sizeof(GrD3D8InstanceData) * mesh->numMeshes + sizeof(SkinBufferRange);
    GrResEntry* entry =
        GrResourcesAllocateResEntry(owner, slot, static_cast<std::int32_t>(payload), GpSkinD3D8InstanceDestroy);
    if (!entry) {
        return nullptr;
    }
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    std::memset(header, 0, payload);
    header->serialNumber = mesh->serialNum;
    header->numMeshes = mesh->numMeshes;
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    const GpMesh* meshes = GpMeshHeaderGetMeshes(mesh);
    const std::uint32_t primitive = GpD3D8PrimitiveOfMeshType(mesh->flags);
    std::uint32_t stride = 0;
    const std::uint32_t fvf =
        GpD3D8VertexFormat(g->flags, static_cast<std::uint32_t>(std::clamp(g->numTexCoordSets, 0, 8)), &stride);
    const auto numVertices = static_cast<std::uint32_t>(g->numVertices);
    for (std::uint32_t m = 0; m < mesh->numMeshes; ++m) {
        GrD3D8InstanceData& r = records[m];
        GpD3D8MeshIndexRange(&meshes[m], &r.minVert, &r.numVertices);
        // Indices beyond the vertices (a caller's mistake) draw nothing.
        if (r.minVert + r.numVertices > numVertices) {
            r.numVertices = 0;
        }
        r.primType = primitive;
        r.numIndices = meshes[m].numIndices;
        r.material = meshes[m].material;
        r.stride = stride;
        r.vertexShader = fvf;
        if (r.numVertices > 0 && r.numIndices > 0 && !GpD3D8MeshIndexBufferCreate(&meshes[m], &r, 0)) {
            GrResourcesFreeResEntry(entry);
            return nullptr;
        }
        if (r.numVertices > 0 && r.numIndices > 0) {
            MergeCopies(g, &r);
        }
    }
    if (dynamic && gRenderer.hardware) {
        return header;
    }
    std::uint8_t* out = MakeManaged(g, header);
    if (!out) {
        GrResourcesFreeResEntry(entry);
        return nullptr;
    }
    WritePositions(g, nullptr, 0, numVertices, out, stride);
    WriteAllStatics(g, header, out);
    CheckAllCopies(header, out);
    records[0].vertexBuffer->Unlock();
    return header;
}

// ---- The skinning update -------------------------------------------------------------------------

// Blends the vertices into the draw's destination: the shared dynamic
// buffer, mesh by mesh, on a device that transforms in hardware; else the
// managed range kept with the instance data (made here when missing).
// Without a skin or a hierarchy the vertices are left as instanced (made
// again unskinned when the instance data holds none).
bool UpdateSkin(GpAtomic* atomic, GrD3D8InstanceDataHeader* header)
{
    GpGeometry* g = atomic->geometry;
    const GpSkin* skin = GpSkinGeometryGetSkin(g);
    const GpHAnimHierarchy* h = GpSkinAtomicGetHAnimHierarchy(atomic);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    const std::uint32_t stride = records[0].stride;
    const auto numVertices = static_cast<std::uint32_t>(g->numVertices);
    const bool managed = records[0].managed && records[0].vertexBuffer;
    if (!skin || !h || skin->numVertices != numVertices) {
        if (managed) {
            return true;
        }
        std::uint8_t* out = MakeManaged(g, header);
        if (!out) {
            return false;
        }
        WritePositions(g, nullptr, 0, numVertices, out, stride);
        WriteAllStatics(g, header, out);
        CheckAllCopies(header, out);
        records[0].vertexBuffer->Unlock();
        return true;
    }
    UpdateBoneMatrices(atomic, skin, h, UseSSE());
    if (gRenderer.hardware) {
        ReleaseManaged(header);
        for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
            GrD3D8InstanceData& r = records[m];
            if (r.numVertices == 0) {
                continue;
            }
            IDirect3DVertexBuffer8* buffer = nullptr;
            void* data = nullptr;
            std::uint32_t base = 0;
            if (!GrD3D8DynamicVertexBufferLock(stride, r.numVertices, &buffer, &data, &base)) {
                r.vertexBuffer = nullptr;
                continue;
            }
            r.vertexBuffer = buffer;
            r.baseIndex = base;
            r.managed = 0;
            auto* out = static_cast<std::uint8_t*>(data);
            WritePositions(g, skin, r.minVert, r.numVertices, out, stride);
            WriteStatics(g, &r, out);
            CheckCopies(&r, out);
            GrD3D8DynamicVertexBufferUnlock(buffer);
        }
    } else {
        std::uint8_t* out = nullptr;
        bool made = false;
        if (managed) {
            BYTE* data = nullptr;
            const SkinBufferRange* range = RangeOf(header);
            if (D3D_FAILED(
                    records[0].vertexBuffer->Lock(range->baseIndex * stride, range->bytes, &data, kLockManaged))) {
                return false;
            }
            out = data;
        } else {
            out = MakeManaged(g, header);
            made = true;
            if (!out) {
                return false;
            }
        }
        WritePositions(g, skin, 0, numVertices, out, stride);
        if (made) {
            WriteAllStatics(g, header, out);
        }
        CheckAllCopies(header, out);
        records[0].vertexBuffer->Unlock();
    }
    atomic->interpolator.flags &= ~gpINTERPOLATORDIRTYINSTANCE;
    return true;
}

int NodeInit(GrPipelineNode* node)
{
    *static_cast<SkinNodeData*>(node->privateData) = SkinNodeData{GpD3D8RenderDefault, GpD3D8AtomicLighting};
    return 1;
}

GrNodeDefinition skinNode = {
    "nodeD3D8SkinAtomicAllInOne.csl",
    GpSkinD3D8AtomicAllInOneNode,
    nullptr,
    nullptr,
    NodeInit,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    static_cast<std::uint32_t>(sizeof(SkinNodeData)),
    0,
    0,
};

} // namespace

void GpSkinD3D8InstanceDestroy(GrResEntry* entry)
{
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        if (records[i].indexBuffer) {
            GrD3D8DrawCachesInvalidate();
            records[i].indexBuffer->Release();
            records[i].indexBuffer = nullptr;
        }
        GrFree(records[i].split);
        records[i].split = nullptr;
    }
    ReleaseManaged(header);
}

int GpSkinD3D8AtomicAllInOneNode(GrPipelineNode* self, const GrPipelineNodeParam* params)
{
    auto* atomic = static_cast<GpAtomic*>(params->data);
    const auto* data = static_cast<const SkinNodeData*>(self->privateData);
    GpGeometry* g = atomic->geometry;
    // A native geometry keeps no vertices to blend.
    if (!g || g->numVertices == 0 || !g->mesh || g->mesh->numMeshes == 0 || (g->flags & gpGEOMETRYNATIVE) ||
        !g->morphTarget || !g->morphTarget[0].verts) {
        return 1;
    }
    const bool shared = g->numMorphTargets == 1;
    GrResEntry** slot = shared ? &g->repEntry : &atomic->repEntry;
    void* owner = shared ? static_cast<void*>(g) : static_cast<void*>(atomic);
    // Instance data of another pipeline's making, or of another mesh
    // header, is made again.
    GrResEntry* entry = *slot;
    if (entry && (entry->destroyNotify != GpSkinD3D8InstanceDestroy ||
                  GrD3D8InstanceDataOf(entry)->serialNumber != g->mesh->serialNum)) {
        GrResourcesFreeResEntry(entry);
        entry = nullptr;
    }
    GrD3D8InstanceDataHeader* header = nullptr;
    if (entry) {
        header = GrD3D8InstanceDataOf(entry);
        GrResourcesUseResEntry(entry);
    } else {
        header = Instance(atomic, owner, slot, GpSkinAtomicGetHAnimHierarchy(atomic) != nullptr);
        if (!header) {
            return 0;
        }
    }
    if (GpD3D8InstancingAhead()) {
        return 1;
    }
    if (!UpdateSkin(atomic, header)) {
        return 0;
    }
    if (data->lighting) {
        data->lighting(atomic);
    }
    GpD3D8SetAtomicTransform(atomic, gRenderer.hardware ? 1 : 0);
    if (data->render) {
        data->render(header, atomic, gpD3D8INSTANCEATOMIC, g->flags);
    }
    return 1;
}

GrPipeline* GpSkinPipelineCreate()
{
    const D3DCAPS8* caps = GrD3D8GetCaps();
    gRenderer.hardware = caps && (caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    GrPipeline* pipeline = GrPipelineCreate();
    if (!pipeline) {
        return nullptr;
    }
    pipeline->pluginId = gpSKINPLUGINID;
    pipeline->pluginData = 1;
    if (!GrPipelineLock(pipeline)) {
        GrPipelineDestroy(pipeline);
        return nullptr;
    }
    if (!GrPipelineAddFragment(pipeline, nullptr, &skinNode, static_cast<GrNodeDefinition*>(nullptr)) ||
        !GrPipelineUnlock(pipeline)) {
        GrPipelineDestroy(pipeline);
        return nullptr;
    }
    return pipeline;
}

int GpSkinD3D8MatrixCacheCreate()
{
    gRenderer.cacheBlock = GrCalloc(1, kGpSkinMatrixCacheSize * sizeof(BoneMatrix) + 15);
    if (!gRenderer.cacheBlock) {
        return 0;
    }
    const auto at = (reinterpret_cast<std::uintptr_t>(gRenderer.cacheBlock) + 15) & ~std::uintptr_t{15};
    gRenderer.cache = reinterpret_cast<BoneMatrix*>(at);
    gRenderer.cached = 0;
    gRenderer.keyValid = false;
    return 1;
}

void GpSkinD3D8MatrixCacheDestroy()
{
    GrFree(gRenderer.cacheBlock);
    gRenderer.cacheBlock = nullptr;
    gRenderer.cache = nullptr;
    gRenderer.cached = 0;
    gRenderer.keyValid = false;
}
