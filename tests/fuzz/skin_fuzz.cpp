// Feeds arbitrary bytes to the model reader with the skin plugin attached:
// an atomic chunk whose geometry may carry a skin chunk (either layout)
// and whose own extension may carry the old atomic skin chunk.  A model
// that reads is posed by a hierarchy of as many nodes as its skin has
// bones, drawn through the skinned-atomic pipeline on the headless
// software device, written back and read again to the same size.
#include <cstdint>
#include <cstdlib>

#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "tests/fuzz/model_scene.h"

namespace {

fuzz::ModelScene g_scene; // the models are placed 5 in front of its camera

int Attach() { return GpWorldPluginAttach() && GpSkinPluginAttach() && GpHAnimPluginAttach() && GtAnimPluginAttach(); }

// The software rasteriser takes screen coordinates it can hold in fixed
// point: models whose skinned positions could leave that range (values
// that are not finite or beyond 1e4 in the positions or the inverse bind
// matrices) are read and written but not drawn.
bool Drawable(const GpAtomic* atomic)
{
    auto fits = [](const float* f, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!(f[i] > -1e4f && f[i] < 1e4f)) return false;
        return true;
    };
    const GpGeometry* g = atomic->geometry;
    if (!g || !g->morphTarget || !g->morphTarget[0].verts) return false;
    if (!fits(&g->morphTarget[0].verts[0].x, std::size_t(g->numVertices) * 3)) return false;
    const GpSkin* skin = GpSkinGeometryGetSkin(g);
    if (!skin) return true;
    for (std::uint32_t b = 0; b < skin->numBones; ++b) {
        const GrMatrix& m = skin->skinToBoneMatrices[b];
        const GrV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
        for (const GrV3d* r : rows)
            if (!fits(&r->x, 3)) return false;
    }
    for (std::uint32_t v = 0; v < skin->numVertices; ++v)
        if (!fits(skin->vertexBoneWeights[v].w, 4)) return false;
    return true;
}

void Draw(GpAtomic* atomic)
{
    if (!Drawable(atomic)) return;
    const GpSkin* skin = atomic->geometry ? GpSkinGeometryGetSkin(atomic->geometry) : nullptr;
    GpHAnimHierarchy* h = nullptr;
    if (skin) {
        h = GpHAnimHierarchyCreate(std::int32_t(skin->numBones), nullptr, nullptr, 0, sizeof(GpHAnimStdKeyFrame));
        if (!h) std::abort();
        for (std::int32_t i = 0; i < h->numNodes; ++i) {
            GpHAnimStdKeyFrame key{};
            key.q.real = 1;
            key.t = GrV3d{0.1f * float(i), 0, 0};
            GpHAnimKeyFrameToMatrix(&h->pMatrixArray[i], &key);
        }
        GpSkinAtomicSetHAnimHierarchy(atomic, h);
        GpSkinAtomicSetType(atomic, gpSKINTYPEGENERIC);
    }
    GpAtomicSetFrame(atomic, g_scene.place);
    if (GrCameraBeginUpdate(g_scene.camera)) {
        GpAtomicRender(atomic);
        GrCameraEndUpdate(g_scene.camera);
    }
    GpAtomicSetFrame(atomic, nullptr);
    GpSkinAtomicSetHAnimHierarchy(atomic, nullptr);
    if (h) GpHAnimHierarchyDestroy(h);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_scene = fuzz::StartModelScene("SkinFuzz", Attach);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    if (GpAtomic* atomic = fuzz::ReadAtomic(data, size)) {
        Draw(atomic);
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
    GrErrorGet(&e);
    return 0;
}
