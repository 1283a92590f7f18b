#include "engine/graphics/sprite3d.h"

#include "engine/shell/camera.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/namedlist.h"
#include "engine/graphics/primbatch.h"
#include "render/core/texture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t kSprite3dPathSize = 512;

static_assert(sizeof(Sprite3d) == 40);

constexpr float kDegrees = 3.14159265358979f / 180.0f;
constexpr float kTexEdge = 0.99f;
constexpr size_t kErrorSize = 288;

// One camera's quads of one raster and settings for the frame.
struct Batch {
    SubCamera* camera;
    GrRaster* raster;
    uint16_t srcBlend, destBlend, zWrite, zTest, cullMode;
    uint32_t quads;
    GrIm3DVertex* vertices; // kSprite3dMaxQuads x 4
};

// Engine session: Sprite3d_Init .. Sprite3d_Shutdown; the batches' contents
// live for a frame (Sprite3d_ResetFrame).
struct Sprite3dModule {
    ObjectList* sprites;
    NamedList* names;
    Batch batches[kSprite3dMaxBatches];
    uint32_t batchCount;
    uint32_t frameQuads;
    uint16_t* indices; // 4k, 4k+1, 4k+2, 4k+1, 4k+3, 4k+2 for every quad k
    char error[kErrorSize];
};

Sprite3dModule g_sprite3d;
// Process lifetime: set by its owner, kept across the module's sessions.
Sprite3dReleaseHook g_releaseHook = nullptr;

struct Preset {
    uint16_t src, dest, zWrite, zTest;
};
// Index = load mode; modes 4 and beyond 6 take kOpaque.
constexpr Preset kPresets[] = {
    {grBLENDONE, grBLENDONE, 0, 1},              // 0 additive
    {grBLENDZERO, grBLENDINVSRCCOLOR, 0, 1},     // 1 darkening
    {grBLENDSRCALPHA, grBLENDINVSRCALPHA, 0, 1}, // 2 alpha
    {grBLENDONE, grBLENDONE, 0, 0},              // 3 additive over everything
    {grBLENDONE, grBLENDZERO, 1, 1},             // 4 (opaque)
    {grBLENDSRCALPHA, grBLENDINVSRCALPHA, 1, 1}, // 5 alpha, depth written
    {grBLENDSRCALPHA, grBLENDINVSRCALPHA, 1, 0}, // 6 alpha over everything, depth written
};
constexpr Preset kOpaque = {grBLENDONE, grBLENDZERO, 1, 1};

void SetState(int32_t state, uintptr_t value) { GrRenderStateSet(state, reinterpret_cast<void*>(value)); }

GrV3d Add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

GrV3d Scale(const GrV3d& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Length(const GrV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

void Fail(const char* name)
{
    std::snprintf(g_sprite3d.error, sizeof g_sprite3d.error, "Sprite3d_LoadSprite - %s", name ? name : "(null)");
}

void FreeBatches()
{
    for (Batch& batch : g_sprite3d.batches) {
        Mem_Free(batch.vertices);
        batch = Batch{};
    }
    Mem_Free(g_sprite3d.indices);
    g_sprite3d.indices = nullptr;
    g_sprite3d.batchCount = 0;
    g_sprite3d.frameQuads = 0;
}

bool MakeBatches()
{
    g_sprite3d.indices = static_cast<uint16_t*>(Mem_AllocAligned(sizeof(uint16_t) * 6 * kSprite3dMaxQuads, 4));
    if (g_sprite3d.indices == nullptr) return false;
    for (uint32_t k = 0; k < kSprite3dMaxQuads; ++k) {
        const auto base = static_cast<uint16_t>(4 * k);
        const uint16_t quad[6] = {base,
                                  static_cast<uint16_t>(base + 1),
                                  static_cast<uint16_t>(base + 2),
                                  static_cast<uint16_t>(base + 1),
                                  static_cast<uint16_t>(base + 3),
                                  static_cast<uint16_t>(base + 2)};
        std::memcpy(&g_sprite3d.indices[6 * k], quad, sizeof quad);
    }
    for (Batch& batch : g_sprite3d.batches) {
        batch.vertices = static_cast<GrIm3DVertex*>(Mem_AllocAligned(sizeof(GrIm3DVertex) * 4 * kSprite3dMaxQuads, 4));
        if (batch.vertices == nullptr) return false;
    }
    return true;
}

// The record is about to be freed: nothing of this frame may draw with it
// afterwards.
void ForgetSprite(const Sprite3d* sprite)
{
    PrimBatch_ForgetTexture(sprite);
    // The batches keep the raster, which lives as long as the texture: a
    // texture this record holds the last reference to takes its quads along.
    if (sprite->texture != nullptr && sprite->texture->refCount <= 1) {
        for (uint32_t i = 0; i < g_sprite3d.batchCount; ++i) {
            Batch& b = g_sprite3d.batches[i];
            if (b.raster != sprite->raster) continue;
            // Left in its slot, empty, matching no record: a batch is
            // looked up by a raster that is never null.
            b.raster = nullptr;
            b.camera = nullptr;
            b.quads = 0;
        }
    }
    if (g_releaseHook != nullptr) g_releaseHook(sprite);
}

int32_t ForgetEntry(void* entry, void*)
{
    ForgetSprite(static_cast<const Sprite3d*>(entry));
    return 0;
}

int32_t ReleaseTexture(void* entry, void*)
{
    auto* sprite = static_cast<Sprite3d*>(entry);
    if (sprite->texture != nullptr) GrTextureDestroy(sprite->texture);
    sprite->texture = nullptr;
    return 0;
}

// The batch of this camera, raster and settings, a new one when there is
// none and fewer than ten exist, or null.
Batch* BatchFor(SubCamera* camera, const Sprite3d& s)
{
    for (uint32_t i = 0; i < g_sprite3d.batchCount; ++i) {
        Batch& b = g_sprite3d.batches[i];
        if (b.camera == camera && b.raster == s.raster && b.srcBlend == s.srcBlend && b.destBlend == s.destBlend &&
            b.zWrite == s.zWrite && b.zTest == s.zTest && b.cullMode == s.cullMode)
            return &b;
    }
    if (g_sprite3d.batchCount == kSprite3dMaxBatches) return nullptr;
    Batch& b = g_sprite3d.batches[g_sprite3d.batchCount++];
    b.camera = camera;
    b.raster = s.raster;
    b.srcBlend = s.srcBlend;
    b.destBlend = s.destBlend;
    b.zWrite = s.zWrite;
    b.zTest = s.zTest;
    b.cullMode = s.cullMode;
    b.quads = 0;
    return &b;
}

} // namespace

void Sprite3d_Init()
{
    Sprite3d_Shutdown();
    g_sprite3d.sprites = List_Create(sizeof(Sprite3d), alignof(Sprite3d));
    g_sprite3d.names = NamedList_Create();
    if (!MakeBatches()) FreeBatches();
    PrimBatch_Create(kSprite3dBatcherEntries);
}

void Sprite3d_Shutdown()
{
    List_ForEach(g_sprite3d.sprites, ForgetEntry, nullptr);
    List_ForEach(g_sprite3d.sprites, ReleaseTexture, nullptr);
    NamedList_Destroy(&g_sprite3d.names);
    List_Destroy(&g_sprite3d.sprites);
    FreeBatches();
    PrimBatch_Destroy();
    g_sprite3d.error[0] = '\0';
}

ObjectList* Sprite3d_GetPool() { return g_sprite3d.sprites; }

Sprite3d* Sprite3d_LoadSprite(const char* name, const char* maskName, int32_t mode)
{
    if (g_sprite3d.sprites == nullptr || name == nullptr || *name == '\0') {
        Fail(name);
        return nullptr;
    }
    if (auto* listed = static_cast<Sprite3d*>(NamedList_Find(g_sprite3d.names, name, nullptr))) {
        // The find's reference is only borrowed: the copy holds its own.
        Sprite3d* copy = Sprite3d_Clone(listed);
        NamedList_Release(g_sprite3d.names, listed);
        if (copy == nullptr) Fail(name);
        return copy;
    }
    GrTexture* texture = GrTextureRead(name, maskName);
    if (texture == nullptr) {
        // A name along the image path, else the same name under the data
        // folder, where configurations' names point.
        char resolved[kSprite3dPathSize], resolvedMask[kSprite3dPathSize];
        std::snprintf(resolved, sizeof resolved, "%s", File_ResolvePath(name, 0));
        if (maskName != nullptr) std::snprintf(resolvedMask, sizeof resolvedMask, "%s", File_ResolvePath(maskName, 0));
        texture = GrTextureRead(resolved, maskName != nullptr ? resolvedMask : nullptr);
    }
    if (texture == nullptr || texture->raster == nullptr) {
        if (texture != nullptr) GrTextureDestroy(texture);
        Fail(name);
        return nullptr;
    }
    auto* sprite = static_cast<Sprite3d*>(List_Alloc(g_sprite3d.sprites));
    if (sprite == nullptr) {
        GrTextureDestroy(texture);
        Fail(name);
        return nullptr;
    }
    const Preset preset = mode >= 0 && mode < static_cast<int32_t>(std::size(kPresets)) ? kPresets[mode] : kOpaque;
    sprite->texture = texture;
    sprite->raster = texture->raster;
    sprite->width = static_cast<float>(texture->raster->width);
    sprite->height = static_cast<float>(texture->raster->height);
    sprite->rowHeight = 1.0f;
    sprite->frameCount = 1;
    sprite->srcBlend = preset.src;
    sprite->destBlend = preset.dest;
    sprite->zWrite = preset.zWrite;
    sprite->zTest = preset.zTest;
    sprite->cullMode = grCULLMODECULLFRONT;
    NamedList_Add(g_sprite3d.names, name, sprite, 0);
    return sprite;
}

Sprite3d* Sprite3d_Clone(const Sprite3d* sprite)
{
    if (sprite == nullptr || g_sprite3d.sprites == nullptr) return nullptr;
    auto* copy = static_cast<Sprite3d*>(List_Alloc(g_sprite3d.sprites));
    if (copy == nullptr) return nullptr;
    *copy = *sprite;
    if (copy->texture != nullptr) GrTextureAddRef(copy->texture);
    return copy;
}

void Sprite3d_Release(Sprite3d** handle)
{
    if (handle == nullptr) return;
    Sprite3d* sprite = *handle;
    *handle = nullptr;
    if (sprite == nullptr || g_sprite3d.sprites == nullptr) return;
    // The listed record leaves the name list with its one reference; a copy
    // is not listed and the release is a no-op for it.
    NamedList_Release(g_sprite3d.names, sprite);
    ForgetSprite(sprite);
    ReleaseTexture(sprite, nullptr);
    List_Free(g_sprite3d.sprites, sprite);
}

void Sprite3d_SetReleaseHook(Sprite3dReleaseHook hook) { g_releaseHook = hook; }

const char* Sprite3d_GetLastError() { return g_sprite3d.error; }

void Sprite3d_AddQuad(SubCamera* camera, Sprite3d* sprite, const GrV3d* centre, GrRGBA rgba, const GrV3d* normal,
                      float rotation, GrV2d size, int32_t frame)
{
    if (sprite == nullptr || centre == nullptr || normal == nullptr || g_sprite3d.indices == nullptr ||
        g_sprite3d.frameQuads >= kSprite3dMaxQuads)
        return;
    const float length = Length(*normal);
    if (!(length > 0.0f)) return;
    const GrV3d n = Scale(*normal, 1.0f / length);
    GrV3d right = Cross(n, GrV3d{0.0f, 1.0f, 0.0f});
    if (Length(right) < 1e-4f) right = Cross(n, GrV3d{0.0f, 0.0f, 1.0f});
    right = Scale(right, 1.0f / Length(right));
    const GrV3d up = Cross(right, n);
    const float c = std::cos(rotation * kDegrees);
    const float s = std::sin(rotation * kDegrees);
    const GrV3d r = Scale(Add(Scale(right, c), Scale(up, s)), size.x * 0.5f);
    const GrV3d u = Scale(Add(Scale(up, c), Scale(right, -s)), size.y * 0.5f);

    Batch* batch = BatchFor(camera, *sprite);
    if (batch == nullptr) return;
    if (frame < 0 || frame >= sprite->frameCount) frame = 0;
    const float f = static_cast<float>(frame);
    const uint32_t colour =
        uint32_t{rgba.alpha} << 24 | uint32_t{rgba.red} << 16 | uint32_t{rgba.green} << 8 | uint32_t{rgba.blue};
    const GrV3d minusR = Scale(r, -1.0f);
    const GrV3d minusU = Scale(u, -1.0f);
    const GrV3d corners[4] = {Add(*centre, Add(minusR, u)), Add(*centre, Add(r, u)), Add(*centre, Add(minusR, minusU)),
                              Add(*centre, Add(r, minusU))};
    const float us[4] = {0.0f, kTexEdge, 0.0f, kTexEdge};
    const float vs[4] = {0.0f, 0.0f, kTexEdge, kTexEdge};
    GrIm3DVertex* v = &batch->vertices[4 * batch->quads];
    for (int i = 0; i < 4; ++i) v[i] = GrIm3DVertex{corners[i], n, colour, us[i], (vs[i] + f) * sprite->rowHeight};
    ++batch->quads;
    ++g_sprite3d.frameQuads;
}

void Sprite3d_DrawBatches(SubCamera* camera)
{
    for (uint32_t i = 0; i < g_sprite3d.batchCount; ++i) {
        Batch& batch = g_sprite3d.batches[i];
        if ((batch.camera != camera && batch.camera != nullptr) || batch.quads == 0) continue;
        SetState(grRENDERSTATETEXTURERASTER, reinterpret_cast<uintptr_t>(batch.raster));
        // The camera's render sets a mipmapped filter; sprite textures have
        // one level.
        SetState(grRENDERSTATETEXTUREFILTER, grFILTERLINEAR);
        SetState(grRENDERSTATESRCBLEND, batch.srcBlend);
        SetState(grRENDERSTATEDESTBLEND, batch.destBlend);
        SetState(grRENDERSTATEZWRITEENABLE, batch.zWrite);
        SetState(grRENDERSTATEZTESTENABLE, batch.zTest);
        SetState(grRENDERSTATECULLMODE, batch.cullMode);
        SetState(grRENDERSTATEVERTEXALPHAENABLE, 1);
        // Fog would tint what a blend adds to the scene; only a quad that
        // replaces what is behind it takes it.
        SetState(grRENDERSTATEFOGENABLE, batch.destBlend == grBLENDZERO ? 1 : 0);
        if (GrIm3DTransform(batch.vertices, batch.quads * 4, nullptr, grIM3D_VERTEXUV) != nullptr) {
            GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, g_sprite3d.indices, batch.quads * 6);
            GrIm3DEnd();
        }
        // Quads for every camera stay for the other cameras of the frame.
        if (batch.camera != nullptr) batch.quads = 0;
    }
}

void Sprite3d_ResetFrame()
{
    for (uint32_t i = 0; i < g_sprite3d.batchCount; ++i) g_sprite3d.batches[i].quads = 0;
    g_sprite3d.batchCount = 0;
    g_sprite3d.frameQuads = 0;
}

uint32_t Sprite3d_GetBatchCount() { return g_sprite3d.batchCount; }

uint32_t Sprite3d_GetFrameQuadCount() { return g_sprite3d.frameQuads; }
