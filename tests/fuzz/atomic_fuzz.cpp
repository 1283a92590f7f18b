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

#include "render/plugin/anisot.h"
#include "render/plugin/collision.h"
#include "render/plugin/matfx.h"
#include "tests/fuzz/model_scene.h"

namespace {

fuzz::ModelScene g_scene; // the models are placed 5 in front of its camera

int AttachPlugins()
{
    return GpWorldPluginAttach() && GpCollisionPluginAttach() && GpAnisotPluginAttach() && GpMatFXPluginAttach();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_scene = fuzz::StartModelScene("AtomicFuzz", AttachPlugins);
    GrTexDictionary* dict = GrTexDictionaryCreate();
    GrTexture* bricks = GrTextureCreate(nullptr);
    GrTextureSetName(bricks, "bricks");
    GrTexDictionaryAddTexture(dict, bricks);
    GrTexDictionarySetCurrent(dict);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    if (GpAtomic* atomic = fuzz::ReadAtomic(data, size)) {
        GpAtomicSetFrame(atomic, g_scene.place);
        if (GrCameraBeginUpdate(g_scene.camera)) {
            GpAtomicRender(atomic);
            GrCameraEndUpdate(g_scene.camera);
        }
        GpAtomicSetFrame(atomic, nullptr);
        // What was read writes back and reads again to the same size.
        GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
        const bool written = out && GpAtomicStreamWrite(atomic, out);
        GrMemory memory{nullptr, 0};
        if (out) GrStreamClose(out, &memory);
        if (written) {
            GpAtomic* again = fuzz::ReadAtomic(memory.start, memory.length);
            if (!again || GpAtomicStreamGetSize(again) != GpAtomicStreamGetSize(atomic)) std::abort();
            GpAtomicDestroy(again);
        }
        GrFree(memory.start);
        GpAtomicDestroy(atomic);
    }
    GrError e;
    GrErrorGet(&e); // leave no error pending for the next input
    return 0;
}
