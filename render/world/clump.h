#pragma once
// Clumps group atomics, lights and cameras under one frame.  The clump
// module (engine module 0x504) also owns the atomic free list and the clump
// link it adds to every camera and light.  Nothing in the library makes a
// clump; the module destroys any clump still alive when it closes.

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/core/plugin.h"
#include "render/world/atomic.h"
#include "render/world/light.h"

inline constexpr std::uint8_t gpCLUMP = 2; // object type byte
// Plugin id of the clump link on cameras and lights.
inline constexpr std::uint32_t gpID_CLUMPLINK = 0x10;

struct GpClump;
using GpClumpCallBack = GpClump* (*)(GpClump* clump, void* data);

struct GpClump {
    GrObject object;    // type gpCLUMP
    GrFrame* frame;     // the clump's frame (its parent), or null
    GrLink atomicList;  // GpAtomic::inClumpLink
    GrLink lightList;   // the lights' clump links
    GrLink cameraList;  // the cameras' clump links
    GrLink inWorldLink; // in the world's clump ring
    GpClumpCallBack callback;
};

using GpAtomicCallBack = GpAtomic* (*)(GpAtomic* atomic, void* data);
using GpLightCallBack = GpLight* (*)(GpLight* light, void* data);
using GpCameraCallBack = GrCamera* (*)(GrCamera* camera, void* data);

// Call back for each member in ring order until the callback returns null;
// the next member is fetched first, so the callback may unlink the current
// one.  Return the clump.
GpClump* GpClumpForAllAtomics(GpClump* clump, GpAtomicCallBack callback, void* data);
GpClump* GpClumpForAllLights(GpClump* clump, GpLightCallBack callback, void* data);
GpClump* GpClumpForAllCameras(GpClump* clump, GpCameraCallBack callback, void* data);
inline GrFrame* GpClumpGetFrame(const GpClump* clump) { return clump->frame; }

std::int32_t GpClumpRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GpClumpGetPluginOffset(std::uint32_t pluginID);

// Registers the clump links on cameras and lights (plugin id 0x10).  1 on
// success.  Run by GpWorldPluginAttach.
int GpClumpPluginAttach();

// Engine-plugin callbacks of the clump module (0x504): the atomic and clump
// free lists.
std::int32_t GpClumpModuleDataSize();
void* GpClumpModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GpClumpModuleClose(void* instance, std::int32_t offset, std::int32_t size);
