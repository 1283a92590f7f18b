#pragma once
// Geometry: the shared mesh data of models.  Vertices in one or more morph
// targets, triangles with material indices, pre-light colours, texture
// coordinates, a material list and the mesh header built from the
// triangles.  Atomics reference geometries; a geometry lives while
// referenced.
//
// Geometry chunk (type 15):
//   struct chunk (type 1):
//     uint32 format        flags, texture-coordinate set count in bits 16-23
//     int32  triangle count, vertex count, morph-target count
//     float  ambient, specular, diffuse       only below version 0x34001
//     unless native or without vertices:
//       pre-light colours, 4 bytes a vertex (flag bit 3 only)
//       each texture-coordinate set: u, v floats a vertex
//       triangles, two uint32 each: vertex 0 << 16 | vertex 1,
//                                   vertex 2 << 16 | material index
//     per morph target: centre x, y, z, radius (floats), int32 has
//       positions, int32 has normals, then the positions and the normals
//       (three floats a vertex) that it has
//   material list chunk (type 8)
//   extension chunk (type 3): the geometry plugins' data

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/matrix.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"
#include "render/core/resources.h"
#include "render/core/stream.h"
#include "render/world/material.h"
#include "render/world/mesh.h"

// Geometry flags (also the vertex-format flags of world sectors).
enum : std::uint32_t {
    gpGEOMETRYTRISTRIP = 0x01,
    gpGEOMETRYPOSITIONS = 0x02,
    gpGEOMETRYTEXTURED = 0x04, // one texture-coordinate set
    gpGEOMETRYPRELIT = 0x08,
    gpGEOMETRYNORMALS = 0x10,
    gpGEOMETRYLIGHT = 0x20,
    gpGEOMETRYMODULATEMATERIALCOLOR = 0x40,
    gpGEOMETRYTEXTURED2 = 0x80,            // two or more sets
    gpGEOMETRYNATIVE = 0x01000000,         // vertices live only in the instance data
    gpGEOMETRYNATIVEINSTANCE = 0x02000000, // instance data persistent, not drawn
};

// The texture-coordinate set count as carried in a format word.
inline constexpr std::uint32_t GpGeometryTexCoordSetsFormat(std::uint32_t sets) { return (sets & 0xFF) << 16; }

// Lock flags: what changed since the last instancing.
enum : std::uint16_t {
    gpGEOMETRYLOCKPOLYGONS = 0x01,
    gpGEOMETRYLOCKVERTICES = 0x02,
    gpGEOMETRYLOCKNORMALS = 0x04,
    gpGEOMETRYLOCKPRELIGHT = 0x08,
    gpGEOMETRYLOCKTEXCOORDS1 = 0x10, // set i: 0x10 << i
    gpGEOMETRYLOCKTEXCOORDSALL = 0xFF0,
    gpGEOMETRYLOCKALL = 0xFFF,
};

inline constexpr std::uint8_t gpGEOMETRY = 8; // object type byte
inline constexpr std::int32_t kGpMaxTextureCoordinateSets = 8;
inline constexpr std::int32_t kGpMaxGeometryVertices = 0xFFFF;

struct GrTexCoords {
    float u, v;
};

// A geometry's triangle: three vertex indices, then a material index into
// the geometry's list (0xFFFF: none).
struct GpTriangle {
    std::uint16_t vertIndex[3];
    std::uint16_t matIndex;
};
static_assert(sizeof(GpTriangle) == 8);
inline constexpr std::uint16_t kGpNoMaterial = 0xFFFF;

struct GpGeometry;

struct GpMorphTarget {
    GpGeometry* parentGeom;
    GrSphere boundingSphere;
    GrV3d* verts;   // null for a native geometry
    GrV3d* normals; // null without normals
};

struct GpGeometry {
    GrObject object; // type gpGEOMETRY
    void* parent;    // null
    std::uint32_t flags;
    std::uint16_t lockedSinceLastInst; // gpGEOMETRYLOCK*
    std::int16_t refCount;
    std::int32_t numTriangles;
    std::int32_t numVertices; // below 0x10000
    std::int32_t numMorphTargets;
    std::int32_t numTexCoordSets; // 0..8
    GpMaterialList matList;
    GpTriangle* triangles; // null for a native geometry
    GrRGBA* preLitLum;     // with gpGEOMETRYPRELIT
    GrTexCoords* texCoords[kGpMaxTextureCoordinateSets];
    GpMeshHeader* mesh;
    GrResEntry* repEntry;       // instance data in the resource arena
    GpMorphTarget* morphTarget; // records, then each target's positions and normals
};

// A geometry of `numVerts` vertices and `numTriangles` triangles with one
// morph target; `format` is the flags word with the set count in bits
// 16-23 (0 there: bit 7 asks for two sets, bit 2 for one).  Arrays are
// zeroed and every triangle has no material.  Null for negative counts,
// 0x10000 or more vertices (error {2, 6}), more than 8 sets (error {2,
// 0x80000016}) or no memory.
GpGeometry* GpGeometryCreate(std::int32_t numVerts, std::int32_t numTriangles, std::uint32_t format);
// Drops a reference; the last frees everything (instance data, mesh
// header, plugin data, material references).  Returns 1.
int GpGeometryDestroy(GpGeometry* geometry);
GpGeometry* GpGeometryAddRef(GpGeometry* geometry);
// Adds `count` zeroed morph targets; the index of the first, or -1.
std::int32_t GpGeometryAddMorphTargets(GpGeometry* geometry, std::int32_t count);
inline GpMorphTarget* GpGeometryGetMorphTarget(const GpGeometry* geometry, std::int32_t index)
{
    return &geometry->morphTarget[index];
}

// ORs `lockFlags` into the lock flags; locking the polygons drops the mesh
// header.  Unlock builds a missing mesh header (null when it cannot).
GpGeometry* GpGeometryLock(GpGeometry* geometry, std::uint16_t lockFlags);
GpGeometry* GpGeometryUnlock(GpGeometry* geometry);

void GpGeometryTriangleSetVertexIndices(GpGeometry* geometry, std::int32_t triangle, std::uint16_t vert1,
                                        std::uint16_t vert2, std::uint16_t vert3);
// Each output may be null.
void GpGeometryTriangleGetVertexIndices(const GpGeometry* geometry, std::int32_t triangle, std::uint16_t* vert1,
                                        std::uint16_t* vert2, std::uint16_t* vert3);
// Gives the triangle `material` (null: none), appending it to the list when
// new.  Null when the append fails.
GpGeometry* GpGeometryTriangleSetMaterial(GpGeometry* geometry, std::int32_t triangle, GpMaterial* material);
inline GpMaterial* GpGeometryTriangleGetMaterial(const GpGeometry* geometry, std::int32_t triangle)
{
    const std::uint16_t index = geometry->triangles[triangle].matIndex;
    return index < geometry->matList.numMaterials ? geometry->matList.materials[index] : nullptr;
}

using GpMaterialCallBack = GpMaterial* (*)(GpMaterial* material, void* data);
// Calls back for each list entry in order until the callback returns null.
GpGeometry* GpGeometryForAllMaterials(GpGeometry* geometry, GpMaterialCallBack callback, void* data);

// Centre = the middle of the positions' bounding box; radius = the largest
// distance from it, times 1.001.  A target without vertices gets a zero
// sphere.  Returns the morph target.
const GpMorphTarget* GpGeometryCalcVertexBoundingSphere(const GpMorphTarget* morphTarget, GrSphere* sphere);

// Called by the split with the new geometry's vertex-to-old-vertex table.
using GpGeometrySplitCallBack = void (*)(GpGeometry* source, GpGeometry* result, const std::int32_t* newToOld,
                                         std::int32_t numNewVertices);
// A new geometry in which no vertex is shared by triangles of different
// materials: one vertex per (material, vertex) pair, ordered by material
// then old vertex, with every array, morph target, the material list and
// the plugin data copied.  The source is left as it was.  Null on failure
// (a native source is refused).
GpGeometry* GpGeometrySplitVerticesByMaterial(GpGeometry* geometry, GpGeometrySplitCallBack callback);

// The geometry a converted model is drawn from, made from `geometry`
// (`flags`: none are defined, pass 0): a new geometry whose vertices are
// grouped by material (see GpGeometrySplitVerticesByMaterial), so that each
// material's mesh spans only its own vertices, with the triangles in their
// order, their materials, every corner's vertex data and the plugin data.
// The plugin data is handed over: the source's is constructed afresh, so
// that destroying the source frees nothing the new geometry holds. The
// caller keeps its reference to the source. Null on failure, the source
// then left as it was.
GpGeometry* GpGeometryPostProcess(GpGeometry* geometry, std::uint32_t flags);

// Reads the body of a geometry chunk whose header the caller has read;
// null (nothing left allocated) on bad data.  A geometry without vertices
// comes back without a triangle array (its triangle count is kept).
GpGeometry* GpGeometryStreamRead(GrStream* stream);
// Writes the whole geometry chunk; null when a write fails.
const GpGeometry* GpGeometryStreamWrite(const GpGeometry* geometry, GrStream* stream);
// Payload bytes of the geometry chunk.
std::int32_t GpGeometryStreamGetSize(const GpGeometry* geometry);

std::int32_t GpGeometryRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                      GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpGeometryRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                            GrPluginDataChunkWriteCallBack writeCB,
                                            GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GpGeometryGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the geometry module (0x503).
std::int32_t GpGeometryModuleDataSize();
void* GpGeometryModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpGeometryModuleClose(void* instance, std::int32_t offset, std::int32_t size);
