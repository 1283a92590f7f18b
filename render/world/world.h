#pragma once
// Worlds: the scene container of the rendering library.  A world is a tree
// of space-partitioning planes whose leaves are world sectors, with its
// shared materials, the clumps placed in it, its lights and the render
// callback used for its sectors.  The world module keeps a ring of every
// live world so that a sector can be traced back to its world.
//
// What exists so far: worlds made by GpWorldCreate (a single empty world
// sector under the given box), their destruction, the world ring, the world
// and world-sector plugin registries and the default sector render callback.
// Plane sectors, sector meshes and the world-sector pipelines come with the
// sector, mesh and pipeline modules.

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/core/freelist.h"
#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"
#include "render/core/resources.h"

// Engine plugin ids of the world library's modules.
enum GpWorldPluginID : std::uint32_t {
    gpID_MATERIALMODULE = 0x501,
    gpID_MESHMODULE = 0x502,
    gpID_GEOMETRYMODULE = 0x503,
    gpID_CLUMPMODULE = 0x504,
    gpID_LIGHTMODULE = 0x505,
    gpID_WORLDMODULE = 0x507,
    gpID_WORLDOBJMODULE = 0x509,
    gpID_SECTORMODULE = 0x50A,
    gpID_BINWORLDMODULE = 0x50B,
};

inline constexpr std::uint8_t gpWORLD = 7;        // object type byte of a world

// Sector types: a plane sector's type is the byte offset (0, 4, 8) of the
// coordinate it splits on inside a GrV3d.
inline constexpr std::int32_t gpWORLDSECTOR = -1;
inline constexpr std::int32_t gpEMPTYSECTOR = -2;   // freed without further work

// Private flag of a world: the world and all its sectors lie in one block.
inline constexpr std::uint8_t gpWORLDSINGLEMALLOC = 0x01;

// World flags: bit 0 asks for stripped sector meshes; the other bits are the
// vertex-format flags the sector pipelines read.
inline constexpr std::uint32_t gpWORLDTRISTRIP = 0x01;

struct GpMaterial;
struct GpMeshHeader;

// The world's shared materials, indexed by the sectors' triangles.  The
// material module owns what the entries mean; a world made here has none.
struct GpMaterialList {
    GpMaterial** materials;
    std::int32_t numMaterials;
    std::int32_t space;
};

// A triangle of a world sector: material index, then three vertex indices.
struct GpTriangle {
    std::uint16_t matIndex;
    std::uint16_t vertIndex[3];
};
static_assert(sizeof(GpTriangle) == 8);

struct GrTexCoords {
    float u, v;
};

// Packed vertex normal, 4 bytes.
struct GpVertexNormal {
    std::int8_t x, y, z, pad;
};

inline constexpr std::int32_t kGpMaxTextureCoordinateSets = 8;

// Head shared by every sector of the tree.
struct GpSector {
    std::int32_t type;   // gpWORLDSECTOR, gpEMPTYSECTOR or a plane's axis offset
};

struct GpWorldSector {
    std::int32_t type;                       // gpWORLDSECTOR
    GpTriangle* triangles;
    GrV3d* vertices;
    GpVertexNormal* normals;
    GrTexCoords* texCoords[kGpMaxTextureCoordinateSets];
    GrRGBA* preLitLum;
    GrResEntry* repEntry;                    // instance data in the resource arena
    GrLink collAtomicsInWorldSector;         // ties of atomics with flag bit 0 set
    GrLink noCollAtomicsInWorldSector;       // ties of the other atomics
    GrLink lightsInWorldSector;              // ties of local lights
    GrBBox boundingBox;
    GrBBox tightBoundingBox;
    GpMeshHeader* mesh;
    GrPipeline* pipeline;                    // null: the world's, else the default
    std::uint16_t matListWindowBase;
    std::uint16_t numVertices;
    std::uint16_t numTriangles;
    std::uint16_t pad;
};

// Renders one sector; null means failure.
using GpWorldSectorCallBackRender = GpWorldSector* (*)(GpWorldSector* sector);

struct GpWorld {
    GrObject object;                         // type gpWORLD; private flag gpWORLDSINGLEMALLOC
    void* parent;                            // always null
    std::uint32_t flags;                     // gpWORLDTRISTRIP and vertex-format flags
    std::int32_t renderOrder;                // 2 at creation: far side of each plane first
    GpMaterialList matList;
    GpSector* rootSector;
    std::int32_t numTexCoordSets;
    std::int32_t numClumpsInWorld;
    GrLink* currentClumpLink;                // cursor into clumpList
    GrLink clumpList;
    GrLink localLightList;                   // lights of type 128 and above
    GrLink directionalLightList;             // lights of types below 128
    GrV3d worldOrigin;
    GrBBox boundingBox;                      // maximum corner, then minimum corner
    GpWorldSectorCallBackRender renderCallBack;
    GrPipeline* pipeline;                    // world-sector pipeline; null: the default
};

// Registers the world library's engine modules and its object extensions.
// 1 on success, 0 when any registration fails (all registrations are tried
// first).  Run between GrEngineInit and GrEngineOpen.
//
// Registered now: the world module (0x507), then the world-object module
// (0x509) with its camera extension.  The material, mesh, geometry, clump,
// light, world-sector and binary-world modules, the clump extensions on
// cameras and lights and the light module of the driver register here as
// their modules are added, in the order material, mesh, geometry, clump,
// light, world sector, world, binary world.
int GpWorldPluginAttach();

// A world holding one empty world sector, with `box` (maximum corner first)
// as the bounding box of the world, of the sector and of its tight box.
// Null when out of memory (error {2, 0x80000013}) or when a plugin
// constructor fails.
GpWorld* GpWorldCreate(const GrBBox* box);

// Takes the world out of the ring and frees it with its sectors.  Objects
// still in the world keep their world pointers: remove them first.
// Returns 1.
int GpWorldDestroy(GpWorld* world);

// The live world holding `sector`, or null.
GpWorld* GpWorldSectorGetWorld(const GpWorldSector* sector);

// Default sector render callback: an empty sector comes back unrendered;
// otherwise the first of the sector's pipeline, the current world's pipeline
// and the default world-sector pipeline runs on it with the pipeline heap
// reset.  The sector, or null when the pipeline fails or none exists.
GpWorldSector* GpWorldSectorRenderDefault(GpWorldSector* sector);

// Extensions of worlds and world sectors; offsets, or a negative value.
std::int32_t GpWorldRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpWorldRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                         GrPluginDataChunkWriteCallBack writeCB,
                                         GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GpWorldGetPluginOffset(std::uint32_t pluginID);
std::int32_t GpWorldSectorRegisterPlugin(std::int32_t size, std::uint32_t pluginID,
                                         GrPluginObjectConstructor constructCB, GrPluginObjectDestructor destructCB,
                                         GrPluginObjectCopy copyCB);
std::int32_t GpWorldSectorGetPluginOffset(std::uint32_t pluginID);

// The current world: the world of the camera whose update is open, else null.
inline GpWorld* GpWorldGetCurrent() { return static_cast<GpWorld*>(grEngineInstance->curWorld); }

#ifdef VOST_VALIDATE
// Checks the world ring (links agree, the world at most once) and the world's own
// records (header, root sector, empty rings hold together).
void GpWorldValidate(const GpWorld* world);
#endif
