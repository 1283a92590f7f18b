#pragma once
// Worlds: the scene container of the rendering library.  A world is a tree
// of space-partitioning planes whose leaves are world sectors, with its
// shared materials, the clumps placed in it, its lights and the render
// callback used for its sectors.  The world module keeps a ring of every
// live world so that a sector can be traced back to its world.
//
// The engine makes one world with a single empty sector; deeper sector
// trees are built by hand (no world is read from a stream).  Sectors that
// hold triangles get their mesh headers when the world is created.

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
#include "render/world/material.h"
#include "render/world/sector.h"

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

inline constexpr std::uint8_t gpWORLD = 7; // object type byte of a world

// Private flag of a world: the world and all its sectors lie in one block.
inline constexpr std::uint8_t gpWORLDSINGLEMALLOC = 0x01;

// World flags: bit 0 asks for stripped sector meshes; the other bits are the
// vertex-format flags the sector pipelines read (gpGEOMETRY*).
inline constexpr std::uint32_t gpWORLDTRISTRIP = 0x01;

// Renders one sector; null means failure.
using GpWorldSectorCallBackRender = GpWorldSector* (*)(GpWorldSector* sector);

struct GpWorld {
    GrObject object;          // type gpWORLD; private flag gpWORLDSINGLEMALLOC
    void* parent;             // always null
    std::uint32_t flags;      // gpWORLDTRISTRIP and vertex-format flags
    std::int32_t renderOrder; // 2 at creation: far side of each plane first
    GpMaterialList matList;
    GpSector* rootSector;
    std::int32_t numTexCoordSets;
    std::int32_t numClumpsInWorld;
    GrLink* currentClumpLink; // cursor into clumpList
    GrLink clumpList;
    GrLink localLightList;       // lights of type 128 and above
    GrLink directionalLightList; // lights of types below 128
    GrV3d worldOrigin;
    GrBBox boundingBox; // maximum corner, then minimum corner
    GpWorldSectorCallBackRender renderCallBack;
    GrPipeline* pipeline; // world-sector pipeline; null: the default
};

// Registers the world library with the engine: the engine modules material
// (0x501), mesh (0x502), geometry (0x503), clump (0x504), light (0x505),
// world sector (0x50A), world (0x507) and binary world (0x50B), in that
// order (all eight are tried before the result is judged); then the
// world-object module and its extensions, the clump links on cameras and
// lights and the Direct3D 8 light extension, stopping at the first failure.
// 1 on success, 0 on failure.  Run between GrEngineInit and GrEngineOpen.
int GpWorldPluginAttach();

// A world holding one empty world sector, with `box` (maximum corner first)
// as the bounding box of the world, of the sector and of its tight box.
// Null when out of memory (error {2, 0x80000013}), when a plugin
// constructor fails or a sector mesh cannot be built.
GpWorld* GpWorldCreate(const GrBBox* box);

// Takes the world out of the ring and frees it with its sectors, their
// mesh headers and ties, and releases its materials.  Objects still in the
// world keep their world pointers: remove them first.  Returns 1.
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

// The current world: the world of the camera whose update is open, else null.
inline GpWorld* GpWorldGetCurrent() { return static_cast<GpWorld*>(grEngineInstance->curWorld); }

#ifdef VOST_VALIDATE
// Checks the world ring (links agree, the world at most once) and the world's own
// records (header, root sector, empty rings hold together).
void GpWorldValidate(const GpWorld* world);
#endif
