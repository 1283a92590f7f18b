// Feeds arbitrary bytes to the model reader with the skin plugin attached:
// an atomic chunk whose geometry may carry a skin chunk (either layout)
// and whose own extension may carry the old atomic skin chunk.  A model
// that reads is posed by a hierarchy of as many nodes as its skin has
// bones, drawn through the skinned-atomic pipeline on the headless
// software device, written back and read again to the same size.
#include <cstdint>
#include <cstdlib>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/world/atomic.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

GrCamera* g_camera = nullptr;
GrFrame* g_place = nullptr;

int Attach()
{
    return GpWorldPluginAttach() && GpSkinPluginAttach() && GpHAnimPluginAttach() && GtAnimPluginAttach();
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

// The software rasteriser takes screen coordinates it can hold in fixed
// point: models whose skinned positions could leave that range (values
// that are not finite or beyond 1e4 in the positions or the inverse bind
// matrices) are read and written but not drawn.
bool Drawable(const GpAtomic* atomic)
{
    auto fits = [](const float* f, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!(f[i] > -1e4f && f[i] < 1e4f))
                return false;
        return true;
    };
    const GpGeometry* g = atomic->geometry;
    if (!g || !g->morphTarget || !g->morphTarget[0].verts)
        return false;
    if (!fits(&g->morphTarget[0].verts[0].x, std::size_t(g->numVertices) * 3))
        return false;
    const GpSkin* skin = GpSkinGeometryGetSkin(g);
    if (!skin)
        return true;
    for (std::uint32_t b = 0; b < skin->numBones; ++b) {
        const GrMatrix& m = skin->skinToBoneMatrices[b];
        const GrV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
        for (const GrV3d* r : rows)
            if (!fits(&r->x, 3))
                return false;
    }
    for (std::uint32_t v = 0; v < skin->numVertices; ++v)
        if (!fits(skin->vertexBoneWeights[v].w, 4))
            return false;
    return true;
}

void Draw(GpAtomic* atomic)
{
    if (!Drawable(atomic))
        return;
    const GpSkin* skin = atomic->geometry ? GpSkinGeometryGetSkin(atomic->geometry) : nullptr;
    GpHAnimHierarchy* h = nullptr;
    if (skin) {
        h = GpHAnimHierarchyCreate(std::int32_t(skin->numBones), nullptr, nullptr, 0, sizeof(GpHAnimStdKeyFrame));
        if (!h)
            std::abort();
        for (std::int32_t i = 0; i < h->numNodes; ++i) {
            GpHAnimStdKeyFrame key{};
            key.q.real = 1;
            key.t = GrV3d{0.1f * float(i), 0, 0};
            GpHAnimKeyFrameToMatrix(&h->pMatrixArray[i], &key);
        }
        GpSkinAtomicSetHAnimHierarchy(atomic, h);
        GpSkinAtomicSetType(atomic, gpSKINTYPEGENERIC);
    }
    GpAtomicSetFrame(atomic, g_place);
    if (GrCameraBeginUpdate(g_camera)) {
        GpAtomicRender(atomic);
        GrCameraEndUpdate(g_camera);
    }
    GpAtomicSetFrame(atomic, nullptr);
    GpSkinAtomicSetHAnimHierarchy(atomic, nullptr);
    if (h)
        GpHAnimHierarchyDestroy(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!fuzz::StartSoftwareRenderer("SkinFuzz", Attach))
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (GpAtomic* atomic = ReadModel(data, size)) {
        Draw(atomic);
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
    GrErrorGet(&e);
    return 0;
}
