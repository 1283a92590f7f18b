#pragma once
// Meshes: geometries and world sectors are drawn as one index list per
// material, all of one primitive type, gathered in a mesh header.  A header
// is built from triangles through a build mesh and the optimiser
// (tristrip.h), or read from the binary mesh extension every geometry and
// world sector carries in a stream.  The mesh module also maps mesh header
// types to pipeline primitives.
//
// Binary mesh extension body (plugin id 0x50E):
//   uint32 type flags, uint32 mesh count, uint32 total index count
//   per mesh: uint32 index count, uint32 material index in the owner's
//     material list (-1 written as 0), then (unless the owner is native)
//     the mesh's indices as uint32

#include <cstdint>

#include "render/core/stream.h"
#include "render/world/material.h"

// Mesh header type flags; none of the primitive bits means a triangle list.
enum : std::uint32_t {
    gpMESHHEADERTRISTRIP = 0x01,
    gpMESHHEADERTRIFAN = 0x02,
    gpMESHHEADERLINELIST = 0x04,
    gpMESHHEADERPOLYLINE = 0x08,
    gpMESHHEADERPOINTLIST = 0x10,
    gpMESHHEADERPRIMMASK = 0xFF,
    gpMESHHEADERUNINDEXED = 0x100,
};

struct GpMesh {
    std::uint16_t* indices; // into the header's own block
    std::uint32_t numIndices;
    GpMaterial* material;
};

// One allocation: this header, `numMeshes` GpMesh records, then the indices.
struct GpMeshHeader {
    std::uint32_t flags;
    std::uint16_t numMeshes;
    std::uint16_t serialNum; // instance data built from another number is stale
    std::uint32_t totalIndicesInMesh;
    std::uint32_t firstMeshOffset; // 0
};

inline GpMesh* GpMeshHeaderGetMeshes(GpMeshHeader* header) { return reinterpret_cast<GpMesh*>(header + 1); }
inline const GpMesh* GpMeshHeaderGetMeshes(const GpMeshHeader* header)
{
    return reinterpret_cast<const GpMesh*>(header + 1);
}

// A triangle waiting in a build mesh, with the keys the optimiser sorts by.
struct GpBuildMeshTriangle {
    std::uint16_t vertIndex[3];
    GpMaterial* material;
    std::uint16_t matIndex;
    std::uint16_t textureIndex;
    std::uint16_t rasterIndex;
    std::uint16_t pipelineIndex;
};

struct GpBuildMesh {
    std::uint32_t triangleBufferSize; // capacity
    std::uint32_t numTriangles;
    GpBuildMeshTriangle* meshTriangles;
};

// Frees a header; the shared empty header is left alone.  Returns 1.
int GpMeshHeaderDestroy(GpMeshHeader* header);
// Engine allocation of `size` bytes for a header, or null.
GpMeshHeader* GpMeshHeaderAllocate(std::size_t size);
using GpMeshCallBack = GpMesh* (*)(GpMesh* mesh, GpMeshHeader* header, void* data);
// Calls back for each mesh in order until the callback returns null.
GpMeshHeader* GpMeshHeaderForAllMeshes(GpMeshHeader* header, GpMeshCallBack callback, void* data);
// The shared empty header (every field 0) made for a build mesh without
// triangles.
GpMeshHeader* GpMeshHeaderGetEmpty();

// A build mesh with room for `capacity` triangles; null (error recorded)
// when out of memory.
GpBuildMesh* GpBuildMeshCreate(std::uint32_t capacity);
// Appends a triangle, growing by one when full; null when out of memory.
GpBuildMesh* GpBuildMeshAddTriangle(GpBuildMesh* mesh, GpMaterial* material, std::int32_t vert1, std::int32_t vert2,
                                    std::int32_t vert3, std::uint16_t matIndex, std::uint16_t textureIndex,
                                    std::uint16_t rasterIndex, std::uint16_t pipelineIndex);
int GpBuildMeshDestroy(GpBuildMesh* mesh);

// The library primitive (1 line list .. 6 point list, 3 triangle list) of a
// mesh header type's low byte; 0 for an unknown type.
std::int32_t GpMeshHeaderGetPrimitiveType(std::uint32_t flags);
// The mesh header type of a library primitive; 0 for an unknown one.
std::uint32_t GpMeshGetHeaderTypeOfPrimitive(std::int32_t primitive);
// The next serial number (the counter of the mesh module).
std::uint16_t GpMeshNextSerialNumber();

// The binary mesh extension of an owner with material list `list`: the
// header read replaces `*header`.  `numVertices` bounds the indices read
// (a larger one is refused); a native owner's header carries no indices.
// Read and write return the stream or null; size is the body's bytes.
GrStream* GpMeshStreamRead(GrStream* stream, std::int32_t length, GpMeshHeader** header, const GpMaterialList* list,
                           std::int32_t numVertices, bool native);
GrStream* GpMeshStreamWrite(GrStream* stream, const GpMeshHeader* header, const GpMaterialList* list, bool native);
std::int32_t GpMeshStreamGetSize(const GpMeshHeader* header, bool native);

// Engine-plugin callbacks of the mesh module (0x502).
std::int32_t GpMeshModuleDataSize();
void* GpMeshModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpMeshModuleClose(void* instance, std::int32_t offset, std::int32_t size);
