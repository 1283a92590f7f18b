// The driver's back end of 2D immediate mode: screen-space vertices copied
// into a vertex buffer (the driver's own ring when the device transforms in
// software and has memory to spare, else the shared dynamic ring) and drawn
// on the current camera's frame buffer.
#include <cstring>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/immediate.h"
#include "render/core/raster.h"
#include "render/d3d8/d3d8_local.h"

namespace {

// XYZRHW marks vertices as already in screen space, so the device does not transform them. The
// format describes 28 bytes (16 position, 4 colour, 8 texture coordinates), a layout GrIm2DVertex
// has to match.
constexpr DWORD kIm2DFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1; // 0x144
constexpr std::uint32_t kIm2DStride = sizeof(GrIm2DVertex);
constexpr DWORD kIm2DUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_DONOTCLIP;
constexpr DWORD kLockAppend = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
constexpr DWORD kLockRestart = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;

// Indexed directly by the primitive type, so the order must follow the grPRIMTYPE values.
// ValidType has to pass before a caller's type is used here.
constexpr D3DPRIMITIVETYPE kDeviceType[7] = {D3DPT_POINTLIST,    D3DPT_LINELIST,      D3DPT_LINESTRIP,
                                             D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN,
                                             D3DPT_POINTLIST};

// Primitives drawn from n vertices (or indices); a point list is submitted
// with a count of 0.
std::uint32_t PrimitiveCount(std::int32_t type, std::uint32_t n)
{
    // Five strip vertices give 3 triangles, and seven list vertices give 2 with one left over. The
    // comparisons stop short input from wrapping below zero.
    switch (type) {
    case grPRIMTYPELINELIST: return n / 2;
    case grPRIMTYPEPOLYLINE: return n >= 1 ? n - 1 : 0;
    case grPRIMTYPETRILIST: return n / 3;
    case grPRIMTYPETRISTRIP:
    case grPRIMTYPETRIFAN: return n >= 2 ? n - 2 : 0;
    default: return 0;
    }
}

bool ValidType(std::int32_t type) { return type >= grPRIMTYPELINELIST && type <= grPRIMTYPEPOINTLIST; }

IDirect3DDevice8* Device() { return grD3D8.device; }

// The frame buffer's position inside its top raster, added to every vertex.
void TargetOffset(float* x, float* y)
{
    const GrRaster* raster = nullptr;
    // With a current camera its frame buffer decides, even when that is null, which gives offset
    // 0. The raster context is asked only when there is no camera.
    if (const auto* camera = static_cast<const GrCamera*>(GrEngine()->curCamera)) {
        raster = camera->frameBuffer;
    } else {
        raster = GrRasterGetCurrentContext();
    }
    *x = raster ? static_cast<float>(raster->nOffsetX) : 0.0f;
    *y = raster ? static_cast<float>(raster->nOffsetY) : 0.0f;
}

// Space for `count` vertices: the buffer, the locked pointer and the first
// vertex index.  The own ring restarts from 0 with a discarding lock when the
// vertices do not fit behind the offset; a batch larger than the whole ring
// is refused rather than written past its end.
bool LockVertices(std::uint32_t count, IDirect3DVertexBuffer8** buffer, std::uint8_t** data, std::uint32_t* base)
{
    GrD3D8Im2DState& s = grD3D8Im2D;
    if (!s.ownBuffer) {
        void* locked = nullptr;
        if (!GrD3D8DynamicVertexBufferLock(kIm2DStride, count, buffer, &locked, base)) {
            return false;
        }
        *data = static_cast<std::uint8_t*>(locked);
        return true;
    }
    // Tested before the wrap below, since restarting at 0 would not make an oversized batch fit.
    if (count > kGrD3D8Im2DRingVertices || !s.vertexBuffer) {
        return false;
    }
    DWORD flags = kLockAppend;
    // A batch that ends exactly at the ring's end still fits. The offset counts vertices, not
    // bytes, so it can serve as the draw's start vertex without conversion.
    if (s.vertexOffset + count > kGrD3D8Im2DRingVertices) {
        s.vertexOffset = 0;
        flags = kLockRestart;
    }
    BYTE* locked = nullptr;
    if (D3D_FAILED(s.vertexBuffer->Lock(s.vertexOffset * kIm2DStride, count * kIm2DStride, &locked, flags))) {
        return false;
    }
    *buffer = s.vertexBuffer;
    *data = locked;
    *base = s.vertexOffset;
    return true;
}

void CopyVertex(std::uint8_t* dst, const GrIm2DVertex& src, float dx, float dy)
{
    // Adjusted in a local copy because the destination is locked write-only memory, which must not
    // be read back, as adding in place would do.
    GrIm2DVertex v = src;
    v.x += dx;
    v.y += dy;
    std::memcpy(dst, &v, sizeof v);
}

void CopyVertices(std::uint8_t* dst, const GrIm2DVertex* src, std::uint32_t count)
{
    float dx = 0.0f;
    float dy = 0.0f;
    TargetOffset(&dx, &dy);
    // Without an offset the vertices need no change, so one block copy does.
    if (dx == 0.0f && dy == 0.0f) {
        std::memcpy(dst, src, count * kIm2DStride);
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        CopyVertex(dst + i * kIm2DStride, src[i], dx, dy);
    }
}

// States every Im2D draw sets: screen vertices, no shaders, no clipping, no
// lighting, stream 0 on the buffer.
void PrepareDraw(IDirect3DVertexBuffer8* buffer)
{
    // In Direct3D 8 an FVF code passed as the vertex shader selects the fixed-function pipeline
    // for that layout.
    GrD3D8SetVertexShader(kIm2DFVF);
    GrD3D8SetPixelShader(0);
    GrD3D8SetRenderState(D3DRS_CLIPPING, 0);
    GrD3D8SetRenderState(D3DRS_LIGHTING, 0);
    GrD3D8SetStreamSource(0, buffer, kIm2DStride);
    // The 2D draws call the device directly instead of going through GrD3D8DrawPrimitive, so the
    // collected states have to be flushed here.
    GrD3D8RenderStateFlush();
}

void Unlock(IDirect3DVertexBuffer8* buffer)
{
    if (grD3D8Im2D.ownBuffer) {
        buffer->Unlock();
    } else {
        GrD3D8DynamicVertexBufferUnlock(buffer);
    }
}

// The own ring moves on only after the draw, because the indexed path and the base both refer to
// the current offset. The shared ring has already moved on at its lock.
void Advance(std::uint32_t count)
{
    if (grD3D8Im2D.ownBuffer) {
        grD3D8Im2D.vertexOffset += count;
    }
}

// Copies the vertices as they are and draws them.
int DrawCopied(std::int32_t type, const GrIm2DVertex* vertices, std::uint32_t count)
{
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t base = 0;
    // Lock, copy, unlock, draw, advance is the order to keep: the buffer must be unlocked before
    // the device draws from it.
    if (!LockVertices(count, &buffer, &data, &base)) {
        return 0;
    }
    CopyVertices(data, vertices, count);
    Unlock(buffer);
    PrepareDraw(buffer);
    const bool ok = D3D_SUCCEEDED(Device()->DrawPrimitive(kDeviceType[type], base, PrimitiveCount(type, count)));
    Advance(count);
    return ok ? 1 : 0;
}

// Writes the vertices one per index (the index buffer is not needed).
int DrawDeindexed(std::int32_t type, const GrIm2DVertex* vertices, const std::uint16_t* indices, std::uint32_t count)
{
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t base = 0;
    if (!LockVertices(count, &buffer, &data, &base)) {
        return 0;
    }
    float dx = 0.0f;
    float dy = 0.0f;
    TargetOffset(&dx, &dy);
    for (std::uint32_t i = 0; i < count; ++i) {
        CopyVertex(data + i * kIm2DStride, vertices[indices[i]], dx, dy);
    }
    Unlock(buffer);
    PrepareDraw(buffer);
    const bool ok = D3D_SUCCEEDED(Device()->DrawPrimitive(kDeviceType[type], base, PrimitiveCount(type, count)));
    Advance(count);
    return ok ? 1 : 0;
}

bool IndicesInRange(const std::uint16_t* indices, std::uint32_t count, std::uint32_t numVertices)
{
    // An index past the array would read foreign memory when expanding, or make the device fetch
    // vertices outside the batch.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (indices[i] >= numVertices) {
            return false;
        }
    }
    return true;
}

} // namespace

GrD3D8Im2DState grD3D8Im2D{};

int GrD3D8Im2DOpen()
{
    GrD3D8Im2DState& s = grD3D8Im2D;
    // The old state is overwritten without being released, so an open module has to be closed
    // before it is opened again.
    s = GrD3D8Im2DState{};
    IDirect3DDevice8* device = Device();
    if (!device) {
        return 0;
    }
    // The own ring needs software transform and more than 8 MB (0x800000 bytes) of free texture
    // memory. If it cannot be created, ownBuffer stays 0 and the shared ring is used, so this is
    // not an error.
    if (!GrD3D8HasHardwareTnL() && device->GetAvailableTextureMem() > 0x800000u) {
        if (D3D_SUCCEEDED(device->CreateVertexBuffer(kGrD3D8Im2DRingBytes, kIm2DUsage, kIm2DFVF, D3DPOOL_DEFAULT,
                                                     &s.vertexBuffer))) {
            s.ownBuffer = 1;
            s.vertexOffset = 0;
        }
    }
    // The index buffer is required, unlike the ring. On failure the close call releases a ring
    // made just above.
    if (D3D_FAILED(device->CreateIndexBuffer(kGrD3D8Im2DIndices * sizeof(std::uint16_t), kIm2DUsage, D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &s.indexBuffer))) {
        s.indexBuffer = nullptr;
        GrD3D8Im2DClose();
        return 0;
    }
    s.indexOffset = 0;
    return 1;
}

void GrD3D8Im2DClose()
{
    GrD3D8Im2DState& s = grD3D8Im2D;
    if (s.ownBuffer && s.vertexBuffer) {
        // The caches compare addresses only. A later buffer could be given the same address, and
        // its binding would then be skipped as already set.
        if (grD3D8.streamBuffer == s.vertexBuffer) {
            GrD3D8DrawCachesInvalidate();
        }
        s.vertexBuffer->Release();
    }
    if (s.indexBuffer) {
        if (grD3D8.indexBuffer == s.indexBuffer) {
            GrD3D8DrawCachesInvalidate();
        }
        s.indexBuffer->Release();
    }
    // Clears the pointers and the ownership flag, so a second close finds nothing to release.
    s = GrD3D8Im2DState{};
}

int GrD3D8Im2DRenderLine(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2)
{
    if (!Device() || !vertices || vert1 < 0 || vert2 < 0 || vert1 >= numVertices || vert2 >= numVertices) {
        return 0;
    }
    const auto* v = static_cast<const GrIm2DVertex*>(vertices);
    // The two ends are gathered side by side because they may lie anywhere in the caller's array,
    // while the draw needs them consecutive.
    const GrIm2DVertex line[2] = {v[vert1], v[vert2]};
    return DrawCopied(grPRIMTYPELINELIST, line, 2);
}

int GrD3D8Im2DRenderTriangle(void* vertices, std::int32_t numVertices, std::int32_t vert1, std::int32_t vert2,
                             std::int32_t vert3)
{
    if (!Device() || !vertices || vert1 < 0 || vert2 < 0 || vert3 < 0 || vert1 >= numVertices || vert2 >= numVertices ||
        vert3 >= numVertices) {
        return 0;
    }
    const auto* v = static_cast<const GrIm2DVertex*>(vertices);
    // Copied in the order given, which keeps the winding that culling depends on.
    const GrIm2DVertex triangle[3] = {v[vert1], v[vert2], v[vert3]};
    return DrawCopied(grPRIMTYPETRILIST, triangle, 3);
}

int GrD3D8Im2DRenderPrimitive(std::int32_t primType, void* vertices, std::int32_t numVertices)
{
    if (!Device() || !vertices || numVertices <= 0 || !ValidType(primType)) {
        return 0;
    }
    return DrawCopied(primType, static_cast<const GrIm2DVertex*>(vertices), static_cast<std::uint32_t>(numVertices));
}

int GrD3D8Im2DRenderIndexedPrimitive(std::int32_t primType, void* vertices, std::int32_t numVertices,
                                     std::uint16_t* indices, std::int32_t numIndices)
{
    if (!Device() || !vertices || !indices || numVertices <= 0 || numIndices <= 0 || !ValidType(primType)) {
        return 0;
    }
    const auto vertexCount = static_cast<std::uint32_t>(numVertices);
    const auto indexCount = static_cast<std::uint32_t>(numIndices);
    if (!IndicesInRange(indices, indexCount, vertexCount)) {
        return 0;
    }
    const auto* v = static_cast<const GrIm2DVertex*>(vertices);
    // Four vertices with 6 indices keep the index buffer and write 4 vertices; with 4 indices or
    // fewer the vertices are written out in index order instead.
    if (indexCount <= vertexCount) {
        return DrawDeindexed(primType, v, indices, indexCount);
    }

    GrD3D8Im2DState& s = grD3D8Im2D;
    if (!s.indexBuffer || indexCount > kGrD3D8Im2DIndices) {
        return 0;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t base = 0;
    if (!LockVertices(vertexCount, &buffer, &data, &base)) {
        return 0;
    }
    CopyVertices(data, v, vertexCount);
    Unlock(buffer);

    DWORD flags = kLockAppend;
    // The index ring works like the vertex ring: append while the batch fits, else restart from 0
    // with a discarding lock. Its offset counts indices, hence the factor 2 in the lock.
    if (s.indexOffset + indexCount > kGrD3D8Im2DIndices) {
        s.indexOffset = 0;
        flags = kLockRestart;
    }
    BYTE* indexData = nullptr;
    if (D3D_FAILED(s.indexBuffer->Lock(s.indexOffset * 2, indexCount * 2, &indexData, flags))) {
        // The vertices are already written, so their space is given up even though nothing is
        // drawn.
        Advance(vertexCount);
        return 0;
    }
    std::memcpy(indexData, indices, indexCount * 2);
    s.indexBuffer->Unlock();

    PrepareDraw(buffer);
    // The base vertex is added by the device, so the caller's indices are copied unchanged. With
    // base 100, index 3 reads vertex 103.
    GrD3D8SetIndices(s.indexBuffer, base);
    GrD3D8RenderStateFlush();
    const bool ok = D3D_SUCCEEDED(Device()->DrawIndexedPrimitive(kDeviceType[primType], 0, vertexCount, s.indexOffset,
                                                                 PrimitiveCount(primType, indexCount)));
    Advance(vertexCount);
    // Moved on after the draw, which still needs the old value as its start index.
    s.indexOffset += indexCount;
    return ok ? 1 : 0;
}
