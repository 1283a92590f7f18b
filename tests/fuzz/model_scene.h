// What the model-reader fuzz targets share: the software renderer started
// with their plugins, a world with a 64 x 64 camera looking down +z, the
// frame 5 in front of it where read models are placed, and the reader of
// an atomic chunk from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

struct ModelScene {
    GrCamera* camera = nullptr;
    GrFrame* place = nullptr;
};

// Starts everything once for the target named `name` (aborts when it
// cannot: a fuzzer without its renderer finds nothing).  Textures are never
// read from files.
inline ModelScene StartModelScene(const char* name, int (*attach)())
{
    if (!StartSoftwareRenderer(name, attach)) std::abort();
    static const GrBBox box = {{100, 100, 100}, {-100, -100, -100}};
    ModelScene scene;
    GpWorld* world = GpWorldCreate(&box);
    scene.camera = GrCameraCreate();
    scene.place = GrFrameCreate();
    if (!world || !scene.camera || !scene.place) std::abort();
    GrCameraSetFrame(scene.camera, GrFrameCreate());
    scene.camera->frameBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPECAMERA);
    scene.camera->zBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPEZBUFFER);
    if (!scene.camera->frameBuffer || !scene.camera->zBuffer) std::abort();
    GpWorldAddCamera(world, scene.camera);
    GrFrameGetMatrix(scene.place)->pos = GrV3d{0, 0, 5};
    GrMatrixUpdate(GrFrameGetMatrix(scene.place));
    GrTextureSetReadCallBack([](const char*, const char*) -> GrTexture* { return nullptr; });
    return scene;
}

// The atomic chunk at the start of `data`, read as a model, or null.
inline GpAtomic* ReadAtomic(const std::uint8_t* data, std::size_t size)
{
    GrMemory memory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    if (!s) return nullptr;
    GpAtomic* atomic = nullptr;
    if (GpChunkFindVersioned(s, gpCHUNKATOMIC, nullptr, nullptr)) atomic = GpAtomicStreamRead(s);
    GrStreamClose(s, nullptr);
    return atomic;
}

} // namespace fuzz
