#pragma once
// World sectors are the leaves of a world's space partition; plane sectors
// are its inner nodes.  Plugins (collision, material effects) and the world
// library itself (binary meshes, native data, right to render) keep
// per-sector data through the sector registry.  The binary world module
// carries the right-to-render extension of worlds and sectors; no world is
// read from or written to a stream.

#include <cstdint>

#include "render/core/freelist.h"
#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"
#include "render/core/resources.h"
#include "render/world/geometry.h"
#include "render/world/mesh.h"

// Sector types: a plane sector's type is the byte offset (0, 4, 8) of the
// coordinate it splits on inside a GrV3d.
inline constexpr std::int32_t gpWORLDSECTOR = -1;
inline constexpr std::int32_t gpEMPTYSECTOR = -2; // freed without further work
inline constexpr std::int32_t gpPLANEX = 0;
inline constexpr std::int32_t gpPLANEY = 4;
inline constexpr std::int32_t gpPLANEZ = 8;

// The coordinate of `v` a plane type names.
inline float GpV3dAxis(const GrV3d& v, std::int32_t type)
{
    return type == gpPLANEX ? v.x : type == gpPLANEY ? v.y : v.z;
}

// A world sector's triangle: material index (from the sector's window
// into the world's list), then three vertex indices.
struct GpSectorTriangle {
    std::uint16_t matIndex;
    std::uint16_t vertIndex[3];
};
static_assert(sizeof(GpSectorTriangle) == 8);

// Packed vertex normal: signed bytes, 1/128 a unit.
struct GpVertexNormal {
    std::int8_t x, y, z, pad;
};

// Head shared by every sector of the tree.
struct GpSector {
    std::int32_t type; // gpWORLDSECTOR, gpEMPTYSECTOR or a plane's axis offset
};

// An inner node: the left child holds everything below leftValue, the right
// child everything above rightValue; the two overlap.
struct GpPlaneSector {
    std::int32_t type;
    float value;
    GpSector* leftSubTree;
    GpSector* rightSubTree;
    float leftValue;
    float rightValue;
};

struct GpWorldSector {
    std::int32_t type; // gpWORLDSECTOR
    GpSectorTriangle* triangles;
    GrV3d* vertices;
    GpVertexNormal* normals;
    GrTexCoords* texCoords[kGpMaxTextureCoordinateSets];
    GrRGBA* preLitLum;
    GrResEntry* repEntry;              // instance data in the resource arena
    GrLink collAtomicsInWorldSector;   // ties of atomics with flag bit 0 set
    GrLink noCollAtomicsInWorldSector; // ties of the other atomics
    GrLink lightsInWorldSector;        // ties of local lights
    GrBBox boundingBox;
    GrBBox tightBoundingBox;
    GpMeshHeader* mesh;
    GrPipeline* pipeline; // null: the world's, else the default
    std::uint16_t matListWindowBase;
    std::uint16_t numVertices;
    std::uint16_t numTriangles;
    std::uint16_t pad;
};

std::int32_t GpWorldSectorRegisterPlugin(std::int32_t size, std::uint32_t pluginID,
                                         GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                         GrPluginObjectCopy copyCB);
std::int32_t GpWorldSectorRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                               GrPluginDataChunkWriteCallBack writeCB,
                                               GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GpWorldSectorGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the sector module (0x50A) and the binary
// world module (0x50B): each keeps an open count.
void* GpWorldSectorModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpWorldSectorModuleClose(void* instance, std::int32_t offset, std::int32_t size);
void* GpBinaryWorldModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpBinaryWorldModuleClose(void* instance, std::int32_t offset, std::int32_t size);
