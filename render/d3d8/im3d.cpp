// The driver's 3D immediate mode: the instance node that takes the Im3D
// batch handed to the transform pipeline, the submit node that copies it into
// device buffers and draws it unlit, the Im3D index ring, and the default
// Im3D pipelines built on those two nodes.
#include <cstring>

#include "render/core/immediate.h"
#include "render/core/pipeline.h"
#include "render/d3d8/d3d8_local.h"

GrD3D8Im3DState grD3D8Im3D{};

namespace {

constexpr DWORD kFVFColour = D3DFVF_XYZ | D3DFVF_DIFFUSE;                                   // 0x42
constexpr DWORD kFVFColourUV = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;                   // 0x142
constexpr DWORD kFVFIm3DVertex = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 0x152
constexpr DWORD kLockAppend = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
constexpr DWORD kLockRestart = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
// Up to this many indices are cheaper to write out one vertex per index than
// to send through the index ring (whatever the vertex count: a quad of 4
// vertices and 6 indices is copied as 6 vertices).
constexpr std::uint32_t kDeindexLimit = 8;

constexpr D3DPRIMITIVETYPE kDeviceType[6] = {D3DPT_POINTLIST,    D3DPT_LINELIST,      D3DPT_LINESTRIP,
                                             D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN};

std::uint32_t PrimitiveCount(std::int32_t type, std::uint32_t n)
{
    switch (type) {
    case grPRIMTYPELINELIST: return n / 2;
    case grPRIMTYPEPOLYLINE: return n >= 1 ? n - 1 : 0;
    case grPRIMTYPETRILIST: return n / 3;
    case grPRIMTYPETRISTRIP:
    case grPRIMTYPETRIFAN: return n >= 2 ? n - 2 : 0;
    default: return 0;
    }
}

// A device vertex: position, colour and optionally u, v.
void WriteVertex(std::uint8_t* dst, const GrIm3DVertex& v, bool uv)
{
    std::memcpy(dst, &v.objVertex, 12);
    std::memcpy(dst + 12, &v.color, 4);
    if (uv) {
        std::memcpy(dst + 16, &v.u, 4);
        std::memcpy(dst + 20, &v.v, 4);
    }
}

bool IndicesInRange(const GrIm3DTransformRecord& r)
{
    for (std::uint32_t i = 0; i < r.render.numIndices; ++i) {
        if (r.render.indices[i] >= r.numVertices) {
            return false;
        }
    }
    return true;
}

// Draws from the caller's memory: the path every failure falls back to.
void DrawFromUserMemory(const GrIm3DTransformRecord& r, D3DPRIMITIVETYPE type, bool indexed)
{
    GrD3D8SetVertexShader(kFVFIm3DVertex);
    GrD3D8SetStreamSource(0, nullptr, 0);
    GrD3D8SetIndices(nullptr, 0);
    GrD3D8RenderStateFlush();
    if (indexed) {
        grD3D8.device->DrawIndexedPrimitiveUP(type, 0, r.numVertices,
                                              PrimitiveCount(r.render.primType, r.render.numIndices), r.render.indices,
                                              D3DFMT_INDEX16, r.vertices, sizeof(GrIm3DVertex));
    } else {
        grD3D8.device->DrawPrimitiveUP(type, PrimitiveCount(r.render.primType, r.numVertices), r.vertices,
                                       sizeof(GrIm3DVertex));
    }
}

// Copies `count` vertices (all of them, or one per index when `indices` is
// given) into the shared ring; false when the ring cannot be locked.
bool CopyToRing(const GrIm3DTransformRecord& r, const std::uint16_t* indices, std::uint32_t count, bool uv,
                IDirect3DVertexBuffer8** buffer, std::uint32_t* base)
{
    const std::uint32_t stride = uv ? 24 : 16;
    void* data = nullptr;
    if (!GrD3D8DynamicVertexBufferLock(stride, count, buffer, &data, base)) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < count; ++i) {
        WriteVertex(out + i * stride, r.vertices[indices ? indices[i] : i], uv);
    }
    GrD3D8DynamicVertexBufferUnlock(*buffer);
    return GrD3D8SetStreamSource(0, *buffer, stride) != 0;
}

bool DrawThroughIndexRing(const GrIm3DTransformRecord& r, D3DPRIMITIVETYPE type, bool uv)
{
    GrD3D8Im3DState& s = grD3D8Im3D;
    const std::uint32_t count = r.render.numIndices;
    if (!s.indexBuffer || count > kGrD3D8Im3DIndices) {
        return false;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint32_t base = 0;
    // The record's later indexed draws (a batch drawn in runs of one state)
    // draw from the vertices its first one copied.
    if (s.copied && s.copiedUv == uv && s.discards == grD3D8.sharedDiscards) {
        buffer = s.copiedBuffer;
        base = s.copiedBase;
        if (!GrD3D8SetStreamSource(0, buffer, uv ? 24 : 16)) {
            return false;
        }
    } else {
        s.copied = false;
        if (!CopyToRing(r, nullptr, r.numVertices, uv, &buffer, &base)) {
            return false;
        }
        s.copied = true;
        s.copiedUv = uv;
        s.copiedBuffer = buffer;
        s.copiedBase = base;
        s.discards = grD3D8.sharedDiscards;
    }
    DWORD flags = kLockAppend;
    if (s.indexOffset + count >= 0x10000u) {
        s.indexOffset = 0;
        flags = kLockRestart;
    }
    BYTE* data = nullptr;
    if (D3D_FAILED(s.indexBuffer->Lock(s.indexOffset * 2, count * 2, &data, flags))) {
        return false;
    }
    std::memcpy(data, r.render.indices, count * 2);
    s.indexBuffer->Unlock();
    GrD3D8SetIndices(s.indexBuffer, base);
    GrD3D8RenderStateFlush();
    const bool ok = D3D_SUCCEEDED(grD3D8.device->DrawIndexedPrimitive(type, 0, r.numVertices, s.indexOffset,
                                                                      PrimitiveCount(r.render.primType, count)));
    s.indexOffset += count;
    return ok;
}

bool DrawThroughVertexRing(const GrIm3DTransformRecord& r, D3DPRIMITIVETYPE type, const std::uint16_t* indices,
                           std::uint32_t count, bool uv)
{
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint32_t base = 0;
    if (!CopyToRing(r, indices, count, uv, &buffer, &base)) {
        return false;
    }
    GrD3D8RenderStateFlush();
    return D3D_SUCCEEDED(grD3D8.device->DrawPrimitive(type, base, PrimitiveCount(r.render.primType, count)));
}

int ImmInstanceNode(GrPipelineNode*, const GrPipelineNodeParam* params)
{
    grD3D8Im3D.current = static_cast<const GrIm3DTransformRecord*>(params->data);
    grD3D8Im3D.copied = false; // a new batch of vertices
    return 1;
}

int SubmitNoLightNode(GrPipelineNode*, const GrPipelineNodeParam*)
{
    const GrIm3DTransformRecord* record = grD3D8Im3D.current;
    if (!record || !grD3D8.device || !record->vertices) {
        return 1;
    }
    const GrIm3DTransformRecord& r = *record;
    const std::int32_t primType = r.render.primType;
    if (primType < grPRIMTYPELINELIST || primType > grPRIMTYPETRIFAN) {
        return 1;
    }
    const D3DPRIMITIVETYPE type = kDeviceType[primType];
    const bool uv = (r.flags & grIM3D_VERTEXUV) != 0;
    // Indices that make no whole primitive (a list of 2 triangle indices is
    // cut to none) draw nothing; they do not mean "draw every vertex".
    if (r.render.indices && r.render.numIndices == 0) {
        return 1;
    }
    const bool indexed = r.render.indices != nullptr;
    if (indexed && !IndicesInRange(r)) {
        return 1; // would read past the caller's vertices: nothing drawn
    }
    const std::uint32_t drawn = indexed ? r.render.numIndices : r.numVertices;
    if (PrimitiveCount(primType, drawn) == 0) {
        return 1;
    }

    GrD3D8RenderStateVertexAlphaEnable((r.flags & grIM3D_ALLOPAQUE) ? 0 : 1);
    GrD3D8SetTransformWorld(r.matrix);
    GrD3D8SetRenderState(D3DRS_LIGHTING, 0);
    GrD3D8SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    GrD3D8SetRenderState(D3DRS_CLIPPING, (r.flags & grIM3D_NOCLIP) ? 0 : 1);
    GrD3D8SetPixelShader(0);
    GrD3D8SetVertexShader(uv ? kFVFColourUV : kFVFColour);

    bool ok;
    if (!indexed) {
        ok = DrawThroughVertexRing(r, type, nullptr, r.numVertices, uv);
    } else if (r.render.numIndices > kDeindexLimit) {
        ok = DrawThroughIndexRing(r, type, uv);
    } else {
        ok = DrawThroughVertexRing(r, type, r.render.indices, r.render.numIndices, uv);
    }
    if (!ok) {
        DrawFromUserMemory(r, type, indexed);
    }
    return 1;
}

GrNodeDefinition immInstanceDefinition = {
    "ImmInstance.csl", ImmInstanceNode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
    nullptr,           nullptr,         0,       nullptr, 0,       0,       0,
};

GrNodeDefinition submitNoLightDefinition = {
    "nodeD3D8SubmitNoLight.csl",
    SubmitNoLightNode,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    0,
    0,
};

// A one-node pipeline flagged for immediate mode; null on any failure.
GrPipeline* BuildOneNodePipeline(GrNodeDefinition* definition)
{
    GrPipeline* pipeline = GrPipelineCreate();
    if (!pipeline) {
        return nullptr;
    }
    pipeline->immediateMode = 1;
    if (!GrPipelineLock(pipeline) ||
        !GrPipelineAddFragment(pipeline, nullptr, definition, static_cast<GrNodeDefinition*>(nullptr)) ||
        !GrPipelineUnlock(pipeline)) {
        GrPipelineDestroy(pipeline);
        return nullptr;
    }
    return pipeline;
}

constexpr std::int32_t kRenderTypes[5] = {grPRIMTYPETRILIST, grPRIMTYPETRIFAN, grPRIMTYPETRISTRIP, grPRIMTYPELINELIST,
                                          grPRIMTYPEPOLYLINE};

} // namespace

GrNodeDefinition* GrD3D8NodeDefinitionGetImmInstance() { return &immInstanceDefinition; }

GrNodeDefinition* GrD3D8NodeDefinitionGetSubmitNoLight() { return &submitNoLightDefinition; }

int GrD3D8Im3DIndexBufferCreate()
{
    GrD3D8Im3DState& s = grD3D8Im3D;
    s.indexOffset = 0;
    s.copied = false;
    if (!grD3D8.device) {
        return 0;
    }
    const D3DPOOL pool = GrD3D8HasHardwareTnL() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
    if (D3D_FAILED(grD3D8.device->CreateIndexBuffer(kGrD3D8Im3DIndices * 2, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                    D3DFMT_INDEX16, pool, &s.indexBuffer))) {
        s.indexBuffer = nullptr;
        return 0;
    }
    return 1;
}

void GrD3D8Im3DIndexBufferDestroy()
{
    GrD3D8Im3DState& s = grD3D8Im3D;
    if (s.indexBuffer) {
        if (grD3D8.indexBuffer == s.indexBuffer) {
            GrD3D8DrawCachesInvalidate();
        }
        s.indexBuffer->Release();
        s.indexBuffer = nullptr;
    }
    s.indexOffset = 0;
    s.copied = false;
}

int GrIm3DPipelineOpenTransform(GrPipeline** transformPipeline)
{
    GrPipeline* pipeline = BuildOneNodePipeline(GrD3D8NodeDefinitionGetImmInstance());
    if (!pipeline) {
        return 0;
    }
    *transformPipeline = pipeline;
    GrIm3DSetTransformPipeline(pipeline);
    return 1;
}

void GrIm3DPipelineCloseTransform(GrPipeline** transformPipeline)
{
    GrIm3DSetTransformPipeline(nullptr);
    GrPipelineDestroy(*transformPipeline);
    *transformPipeline = nullptr;
}

int GrIm3DPipelineOpenRender(GrPipeline** renderPipelines)
{
    GrPipeline* pipeline = BuildOneNodePipeline(GrD3D8NodeDefinitionGetSubmitNoLight());
    if (!pipeline) {
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        renderPipelines[i] = pipeline;
    }
    for (std::int32_t type : kRenderTypes) {
        GrIm3DSetRenderPipeline(pipeline, type);
    }
    // The index ring needs a device; without one (engine started before the
    // device) it is made at the next device start.
    return grD3D8.device ? GrD3D8Im3DIndexBufferCreate() : 1;
}

void GrIm3DPipelineCloseRender(GrPipeline** renderPipelines)
{
    GrD3D8Im3DIndexBufferDestroy();
    for (std::int32_t type : kRenderTypes) {
        GrIm3DSetRenderPipeline(nullptr, type);
    }
    GrPipelineDestroy(renderPipelines[0]);
    for (int i = 0; i < 5; ++i) {
        renderPipelines[i] = nullptr;
    }
    grD3D8Im3D.current = nullptr;
    grD3D8Im3D.copied = false;
}
