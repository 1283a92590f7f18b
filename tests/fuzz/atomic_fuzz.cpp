// Feeds arbitrary bytes through a memory stream to the model reader: an
// atomic chunk with its geometry, material list, materials, textures,
// binary mesh and extensions (native geometry data, whose buffers are
// rebuilt on the device, and collision trees among them).  Textures are
// looked up by name in a dictionary holding "bricks" (nothing is read from
// files).  A model that reads is drawn through the world pipelines on the
// headless software device, written back and read again, and must come out
// the same size.
#include <cstdint>
#include <cstdlib>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "render/world/atomic.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

GrCamera* g_camera = nullptr;
GrFrame* g_place = nullptr;   // the models' frame, 5 in front of the camera

int AttachPlugins()
{
    return GpWorldPluginAttach() && GpCollisionPluginAttach() && GpAnisotPluginAttach() && GpMatFXPluginAttach();
}

GpAtomic* ReadModel(const std::uint8_t* data, size_t size)
{
    GrMemory memory{const_cast<std::uint8_t*>(data), std::uint32_t(size)};
    GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    if (!s)
        return nullptr;
    GpAtomic* atomic = nullptr;
    if (GpChunkFindVersioned(s, gpCHUNKATOMIC, nullptr, nullptr))
        atomic = GpAtomicStreamRead(s);
    GrStreamClose(s, nullptr);
    return atomic;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzz::StartSoftwareRenderer("AtomicFuzz", AttachPlugins))
        std::abort();
    static const GrBBox box = {{100, 100, 100}, {-100, -100, -100}};
    GpWorld* world = GpWorldCreate(&box);
    g_camera = GrCameraCreate();
    g_place = GrFrameCreate();
    if (!world || !g_camera || !g_place)
        std::abort();
    GrCameraSetFrame(g_camera, GrFrameCreate());
    g_camera->frameBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPECAMERA);
    g_camera->zBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPEZBUFFER);
    if (!g_camera->frameBuffer || !g_camera->zBuffer)
        std::abort();
    GpWorldAddCamera(world, g_camera);
    GrFrameGetMatrix(g_place)->pos = GrV3d{0, 0, 5};
    GrMatrixUpdate(GrFrameGetMatrix(g_place));
    GrTextureSetReadCallBack([](const char*, const char*) -> GrTexture* { return nullptr; });
    GrTexDictionary* dict = GrTexDictionaryCreate();
    GrTexture* bricks = GrTextureCreate(nullptr);
    GrTextureSetName(bricks, "bricks");
    GrTexDictionaryAddTexture(dict, bricks);
    GrTexDictionarySetCurrent(dict);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (GpAtomic* atomic = ReadModel(data, size)) {
        GpAtomicSetFrame(atomic, g_place);
        if (GrCameraBeginUpdate(g_camera)) {
            GpAtomicRender(atomic);
            GrCameraEndUpdate(g_camera);
        }
        GpAtomicSetFrame(atomic, nullptr);
        // What was read writes back and reads again to the same size.
        GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
        const bool written = out && GpAtomicStreamWrite(atomic, out);
        GrMemory memory{nullptr, 0};
        if (out)
            GrStreamClose(out, &memory);
        if (written) {
            GpAtomic* again = ReadModel(memory.start, memory.length);
            if (!again || GpAtomicStreamGetSize(again) != GpAtomicStreamGetSize(atomic))
                std::abort();
            GpAtomicDestroy(again);
        }
        GrFree(memory.start);
        GpAtomicDestroy(atomic);
    }
    GrError e;
    GrErrorGet(&e);  // leave no error pending for the next input
    return 0;
}
