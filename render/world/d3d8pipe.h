#pragma once
// The Direct3D 8 world pipelines: world sectors and atomics are drawn by
// executing a pipeline of one node each ("nodeD3D8WorldSectorAllInOne.csl",
// "nodeD3D8AtomicAllInOne.csl").  The node turns the object's mesh header
// into per-mesh instance data (index buffers and vertex buffer ranges in a
// fixed vertex format) cached in the resource arena, sets up the lights,
// the world transform and clipping, and draws each mesh with its material.
// Its four callbacks (instance, re-instance, lighting, render) are
// replaceable; material effects and skinning reuse the node and records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3d8/d3d8.h"
#include "render/core/engine.h"
#include "render/core/pipeline.h"
#include "render/core/resources.h"
#include "render/world/atomic.h"
#include "render/world/material.h"
#include "render/world/mesh.h"
#include "render/world/sector.h"

// Object types the render callback is told.
inline constexpr std::uint8_t gpD3D8INSTANCEATOMIC = 1;
inline constexpr std::uint8_t gpD3D8INSTANCESECTOR = 255;
// Pipeline plugin ids: the world library's own pipelines, and the one that
// always gets managed vertex buffers.
inline constexpr std::uint32_t gpID_WORLDPIPELINES = 2;
inline constexpr std::uint32_t gpID_MANAGEDPIPELINE = 0x12E;

// One mesh's instance data.  The stream form (native data) is 44 bytes:
// every field up to the vertex-alpha byte as 32 bits, then the four bytes.
struct GrD3D8InstanceData {
    std::uint32_t minVert;     // first vertex of the mesh's range in the object's arrays
    std::uint32_t stride;      // bytes a vertex
    std::uint32_t numVertices; // the range, or the compacted count once remapped
    std::uint32_t numIndices;
    GpMaterial* material;
    std::uint32_t vertexShader;         // the flexible vertex format code
    std::uint32_t primType;             // D3DPRIMITIVETYPE
    IDirect3DIndexBuffer8* indexBuffer; // indices rebased to the range; null: unindexed
    IDirect3DVertexBuffer8* vertexBuffer;
    std::uint32_t baseIndex; // first vertex of the range in the vertex buffer
    std::uint8_t vertexAlpha;
    std::uint8_t managed;  // the buffer is a range of the vertex buffer manager
    std::uint8_t remapped; // the vertices were compacted at the first instancing
    std::uint8_t pad;
    std::uint16_t* remap; // remapped: new vertex -> vertex of the range
    // Where vertices of identical contents were merged into one at the
    // first instancing: the indices (numIndices) and then the remap table
    // (splitVertices entries) as they were before, so that a refill after a
    // lock, which may make them differ, can take the merge back; null: none
    // merged.
    std::uint16_t* split;
    std::uint32_t splitVertices;
};

// The payload of an instance-data entry: this header, then one record per
// mesh in mesh order.
struct GrD3D8InstanceDataHeader {
    std::uint16_t serialNumber; // of the mesh header instanced
    std::uint16_t numMeshes;
    std::uint32_t pad;
};

inline GrD3D8InstanceDataHeader* GrD3D8InstanceDataOf(GrResEntry* entry)
{
    return reinterpret_cast<GrD3D8InstanceDataHeader*>(entry + 1);
}
inline GrD3D8InstanceData* GrD3D8InstanceDataRecords(GrD3D8InstanceDataHeader* header)
{
    return reinterpret_cast<GrD3D8InstanceData*>(header + 1);
}

// Builds one record's vertex buffer (reinstance 0) or refills it
// (reinstance 1).  Non-zero on success.
using GrD3D8AllInOneInstanceCallBack = int (*)(void* object, GrD3D8InstanceData* instance, int reinstance);
// Brings the instance data of an object up to date with its geometry.
using GrD3D8AllInOneReinstanceCallBack = int (*)(void* object, GrD3D8InstanceDataHeader* header,
                                                 const GpMeshHeader* mesh, GrD3D8AllInOneInstanceCallBack instance);
using GrD3D8AllInOneLightingCallBack = void (*)(void* object);
// Draws the instance data; type gpD3D8INSTANCEATOMIC or gpD3D8INSTANCESECTOR,
// flags the geometry's (atomics) or the world's (sectors).
using GrD3D8AllInOneRenderCallBack = void (*)(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type,
                                              std::uint32_t flags);

// The node's private data.
struct GrD3D8AllInOneNodeData {
    GrD3D8AllInOneInstanceCallBack instance;
    GrD3D8AllInOneReinstanceCallBack reinstance; // null for sectors
    GrD3D8AllInOneLightingCallBack lighting;
    GrD3D8AllInOneRenderCallBack render;
};

// The pipeline atomics without one of their own run (null restores the
// library's own).
void GpAtomicSetDefaultPipeline(GrPipeline* pipeline);
GrPipeline* GpAtomicGetDefaultPipeline();
// The pipeline sectors run when neither they nor the current world name one.
void GpWorldSetDefaultSectorPipeline(GrPipeline* pipeline);
GrPipeline* GpWorldGetDefaultSectorPipeline();

// The node definitions, to add as fragments.
GrNodeDefinition* GpWorldSectorGetAllInOneNode();
GrNodeDefinition* GpAtomicGetAllInOneNode();
// The callbacks of a node of one of those definitions.
GrD3D8AllInOneNodeData* GpD3D8AllInOneGetNodeData(GrPipelineNode* node);
GrPipelineNode* GpD3D8AllInOneSetRenderCallBack(GrPipelineNode* node, GrD3D8AllInOneRenderCallBack callback);

// The library's pipelines: made when the world module opens (with the
// vertex buffer manager and the device light slots), destroyed when it
// closes.  Create returns 1, or 0 with nothing left made.
int GpD3D8WorldPipelinesCreate();
void GpD3D8WorldPipelinesDestroy();

// Instancing ahead of the first draw: the atomic's pipeline (its own, else
// the default) runs as for a draw, but its all-in-one nodes stop once they
// have made (or kept) the atomic's instance data, nothing lit or drawn, so
// that the draw later finds exactly the data it would have made itself.
// The atomic stays as it was otherwise (a skinned one is instanced for the
// hierarchy it holds now).  1, or 0 where the pipeline failed (an atomic
// without geometry has nothing to instance and gives 1).
int GpD3D8AtomicInstanceAhead(GpAtomic* atomic);
// Nonzero while GpD3D8AtomicInstanceAhead runs: an all-in-one node then
// returns right after its instancing step.
int GpD3D8InstancingAhead();

// The instance data of `object` from `mesh`: a resource-arena entry owned
// by `owner` whose address goes to `slot` (or, when persistent, a block of
// the same shape outside the arena).  Index buffers are made here; each
// record's vertex buffer by `instance`.  The header, or null.
GrD3D8InstanceDataHeader* GpD3D8InstanceCreate(void* object, void* owner, GrResEntry** slot, const GpMeshHeader* mesh,
                                               GrD3D8AllInOneInstanceCallBack instance, int persistent);
// The entry's destroy callback: index buffers released, vertex buffer
// ranges given back.
void GpD3D8InstanceDestroy(GrResEntry* entry);
// Runs `instance` with the re-instance flag on every record; 0 at the first
// failure, else 1.
int GpD3D8ReinstanceAll(void* object, GrD3D8InstanceDataHeader* header, GrD3D8AllInOneInstanceCallBack instance);

// The default callbacks of the two nodes.
int GpD3D8WorldSectorInstance(void* sector, GrD3D8InstanceData* instance, int reinstance);
void GpD3D8WorldSectorLighting(void* sector);
int GpD3D8AtomicInstance(void* atomic, GrD3D8InstanceData* instance, int reinstance);
// The atomic instancing merges a mesh's copies of one vertex (see
// GrD3D8InstanceData::split) except for the materials this callback keeps
// apart (nonzero): a plugin whose drawing reads each vertex's triangles
// (bump maps take a vertex's directions from the first triangle found
// with it) registers one while it is open.  Null: every mesh is merged.
using GpD3D8KeepVerticesCallBack = int (*)(const GpMaterial* material);
void GpD3D8SetKeepVertices(GpD3D8KeepVerticesCallBack callback);
// Finds the copies among `count` vertices: `bytesOf(i, out)` writes vertex
// i's bytes (at most MaxBytes) into `out` and returns how many; `first[i]`
// becomes the earliest vertex whose bytes equal i's (i itself where none
// does).  Returns the number of copies, or -1 where memory runs out.
template <std::size_t MaxBytes, class BytesOf>
std::int64_t GpD3D8FindVertexCopies(std::uint32_t count, BytesOf bytesOf, std::uint16_t* first)
{
    struct Key {
        std::uint64_t hash;
        std::uint32_t vertex;
    };
    auto* keys = static_cast<Key*>(GrMalloc(sizeof(Key) * count));
    if (!keys) {
        return -1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t bytes[MaxBytes];
        const std::size_t n = bytesOf(i, bytes);
        std::uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
        for (std::size_t k = 0; k < n; ++k) {
            h = (h ^ bytes[k]) * 0x100000001B3ull;
        }
        keys[i] = Key{h, i};
        first[i] = static_cast<std::uint16_t>(i);
    }
    // Equal contents hash alike: within each run of one hash, in vertex
    // order, a vertex is a copy of the first earlier one equal to it.
    std::sort(keys, keys + count,
              [](const Key& a, const Key& b) { return a.hash != b.hash ? a.hash < b.hash : a.vertex < b.vertex; });
    std::int64_t copies = 0;
    for (std::uint32_t from = 0; from < count;) {
        std::uint32_t to = from + 1;
        while (to < count && keys[to].hash == keys[from].hash) {
            ++to;
        }
        for (std::uint32_t i = from + 1; i < to; ++i) {
            std::uint8_t a[MaxBytes];
            const std::size_t n = bytesOf(keys[i].vertex, a);
            for (std::uint32_t j = from; j < i; ++j) {
                if (first[keys[j].vertex] != keys[j].vertex) {
                    continue; // a copy itself: its first is earlier in the run
                }
                std::uint8_t b[MaxBytes];
                if (bytesOf(keys[j].vertex, b) == n && std::memcmp(a, b, n) == 0) {
                    first[keys[i].vertex] = static_cast<std::uint16_t>(keys[j].vertex);
                    ++copies;
                    break;
                }
            }
        }
        from = to;
    }
    GrFree(keys);
    return copies;
}

int GpD3D8AtomicReinstance(void* atomic, GrD3D8InstanceDataHeader* header, const GpMeshHeader* mesh,
                           GrD3D8AllInOneInstanceCallBack instance);
void GpD3D8AtomicLighting(void* atomic);
void GpD3D8RenderDefault(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags);

// Pieces of the default render callback that other render callbacks share:
// a texture bound to a stage with its filter, addressing and anisotropy
// (null unbinds); the device material from a material's colour and surface
// properties (modulated by geometry flag bit 6); one record drawn from its
// buffers (the stream source already set); and whether the object (atomic:
// world bounding sphere, sector: tight box) lies wholly inside the current
// camera's frustum.
void GpD3D8BindTexture(const GrTexture* texture, std::uint32_t stage);
void GpD3D8SetMaterial(const GpMaterial* material, std::uint32_t flags);
void GpD3D8DrawInstance(const GrD3D8InstanceData* record);
int GpD3D8IsWhollyInside(const void* object, std::uint8_t type);

// The Direct3D 8 primitive of a mesh header type (0 for an unknown one).
std::uint32_t GpD3D8PrimitiveOfMeshType(std::uint32_t meshFlags);

// The world transform from the atomic's frame, and normalised normals when
// lighting and either `alwaysNormalise` or the matrix scales an axis out of
// 0.9..1.1 (squared length).
void GpD3D8SetAtomicTransform(GpAtomic* atomic, int alwaysNormalise);

// Pieces of instancing that other pipelines share: the vertex format code
// (position, normal with geometry flag 0x10, colour with 0x8, then `sets`
// texture-coordinate sets) and its stride in bytes; a pre-light colour as
// the device's A, R, G, B word, each channel ((material + 1) x vertex) >> 8
// when `modulate` is given; the material colour to modulate a record's
// colours by (null unless geometry flag 0x40 asks and it is not opaque
// white); the first vertex and the span of vertices a mesh's indices use;
// and a record's 16-bit index buffer, the mesh's indices less the record's
// minimum vertex, triangle lists optionally sorted by their corners (1, or
// 0 when the buffer cannot be made or filled; a buffer made stays on the
// record).
std::uint32_t GpD3D8VertexFormat(std::uint32_t flags, std::uint32_t sets, std::uint32_t* stride);
std::uint32_t GpD3D8DeviceColour(GrRGBA colour, const GrRGBA* modulate);
const GrRGBA* GpD3D8ModulationOf(const GrD3D8InstanceData* record, std::uint32_t flags);
void GpD3D8MeshIndexRange(const GpMesh* mesh, std::uint32_t* minVert, std::uint32_t* count);
int GpD3D8MeshIndexBufferCreate(const GpMesh* mesh, GrD3D8InstanceData* record, int sortTriangles);
