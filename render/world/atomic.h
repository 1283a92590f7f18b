#pragma once
// Atomics: one renderable instance of a geometry.  An atomic hangs from a
// frame, carries a world-space bounding sphere, a render callback and a
// pipeline, and is extended by plugins (skin, material effects, collision,
// world ties).  The engine's models are atomics, read and written as atomic
// chunks with their geometry embedded.
//
// Atomic chunk (type 20):
//   struct chunk (type 1), 16 bytes:
//     uint32 frame index     into the caller's frame list (0: none)
//     uint32 geometry index  into the caller's geometry list (0: none)
//     uint32 flags           the atomic's flags byte
//     uint32 reserved        written 0, ignored
//   geometry chunk (type 15), the geometry embedded
//   extension chunk (type 3): the atomic plugins' data

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/matrix.h"
#include "render/core/pipeline.h"
#include "render/core/plugin.h"
#include "render/core/resources.h"
#include "render/core/stream.h"
#include "render/world/geometry.h"

inline constexpr std::uint8_t gpATOMIC = 1; // object type byte
inline constexpr std::uint32_t gpCHUNKATOMIC = 20;

// Atomic flags (bit 0 also picks the sector tie ring the atomic joins).
enum : std::uint8_t {
    gpATOMICCOLLISIONTEST = 0x01,
    gpATOMICRENDER = 0x04,
};
// Private flag: the world bounding sphere is out of date.
inline constexpr std::uint8_t gpATOMICWORLDBOUNDDIRTY = 0x01;

// Interpolator flags: the instance data, the model sphere out of date.
enum : std::uint32_t {
    gpINTERPOLATORDIRTYINSTANCE = 0x01,
    gpINTERPOLATORDIRTYSPHERE = 0x02,
};

// How an atomic blends two morph targets of its geometry.
struct GpInterpolator {
    std::uint32_t flags;
    std::int16_t startMorphTarget;
    std::int16_t endMorphTarget;
    float time;
    float recipTime;
    float position;
};

struct GpAtomic;
struct GpClump;
// Renders an atomic; null means failure.
using GpAtomicCallBackRender = GpAtomic* (*)(GpAtomic* atomic);

struct GpAtomic {
    GrObjectHasFrame object; // type gpATOMIC, flags 5 at creation
    GrResEntry* repEntry;    // instance data (the pipeline's instance step)
    GpGeometry* geometry;    // one reference held
    GrSphere boundingSphere; // model space
    GrSphere worldBoundingSphere;
    GpClump* clump;
    GrLink inClumpLink;
    GpAtomicCallBackRender renderCallBack;
    GpInterpolator interpolator;
    std::uint16_t renderFrame;
    std::uint16_t pad;
    GrLink llWorldSectorsInAtomic; // ring of the atomic's sector ties
    GrPipeline* pipeline;          // null: the current default atomic pipeline
};

// A new atomic (flags 5, no frame, no geometry, GpAtomicRenderDefault), or
// null when out of memory or a plugin constructor fails.
GpAtomic* GpAtomicCreate();
// Plugin destructors, instance data, the geometry reference and the frame
// released, record freed.  It does not unlink the atomic from a clump.
// Returns 1.
int GpAtomicDestroy(GpAtomic* atomic);
// Takes a reference to `geometry` (null: none) and drops the old one; the
// model sphere becomes the geometry's first morph target's unless flags
// bit 0 is set.  Nothing changes when the geometry is already set.
GpAtomic* GpAtomicSetGeometry(GpAtomic* atomic, GpGeometry* geometry, std::uint32_t flags);
inline GpGeometry* GpAtomicGetGeometry(const GpAtomic* atomic) { return atomic->geometry; }
GpAtomic* GpAtomicSetFrame(GpAtomic* atomic, GrFrame* frame);
inline GrFrame* GpAtomicGetFrame(const GpAtomic* atomic) { return atomic->object.frame; }
// The world sphere, worked out again when the model sphere, the frame or
// the atomic's flag says it is stale.
const GrSphere* GpAtomicGetWorldBoundingSphere(GpAtomic* atomic);
// Runs the atomic's pipeline (or the current default atomic pipeline) with
// the pipeline heap reset.  The atomic, or null when it fails.
GpAtomic* GpAtomicRenderDefault(GpAtomic* atomic);
inline GpAtomic* GpAtomicRender(GpAtomic* atomic) { return atomic->renderCallBack(atomic); }

// Reads the body of an atomic chunk whose header the caller has found,
// with its embedded geometry (the atomic then holds the geometry's only
// reference).  Null, nothing left allocated, on bad data.
GpAtomic* GpAtomicStreamRead(GrStream* stream);
// Writes the whole atomic chunk with the geometry embedded.  Null when the
// atomic has no geometry or a write fails.
const GpAtomic* GpAtomicStreamWrite(const GpAtomic* atomic, GrStream* stream);
// Payload bytes of the atomic chunk (0 without a geometry).
std::int32_t GpAtomicStreamGetSize(const GpAtomic* atomic);

std::int32_t GpAtomicRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpAtomicRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                          GrPluginDataChunkWriteCallBack writeCB,
                                          GrPluginDataChunkGetSizeCallBack getSizeCB);
std::int32_t GpAtomicSetStreamAlwaysCallBack(std::uint32_t pluginID, GrPluginDataChunkAlwaysCallBack alwaysCB);
std::int32_t GpAtomicSetStreamRightsCallBack(std::uint32_t pluginID, GrPluginDataChunkRightsCallBack rightsCB);
std::int32_t GpAtomicGetPluginOffset(std::uint32_t pluginID);
