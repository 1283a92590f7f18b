#include "render/plugin/matfxd3d8.h"

#include <cmath>
#include <cstring>
#include <cstddef>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/d3d8/d3d8.h"
#include "render/d3d8/raster.h"
#include "render/plugin/matfx.h"
#include "render/world/geometry.h"
#include "render/world/light.h"

namespace {

// What the device's stages can do, read when the pipelines are made.  Two
// combinations are also put to the device once, at their first use, and
// the answer kept: the second texture doubled over the first (MODULATE2X)
// and a full-strength environment map added on stage 1 (ADD).
struct Caps {
    std::uint32_t stages;
    bool multiTexture;
    bool multiplyAdd;
    bool modulate2x;
    bool add;
    bool modulate2xPending;
    bool addPending;
    bool addValid;
};

Caps caps{};
// The bump pass's marks of the vertices it has lit, one byte a vertex: room
// for the most a record's 16-bit indices reach, made with the pipelines, so
// that a bumped model first drawn in the middle of a race takes no memory.
constexpr std::size_t kBumpMarks = 65536;
std::vector<std::uint8_t> bumpDone;
GrPipeline* atomicPipeline = nullptr;
GrPipeline* sectorPipeline = nullptr;

// ---- pixel shaders ----------------------------------------------------------------------------

// Parameter tokens of ps.1.1: register types temporary r, colour v,
// constant c, texture t; masks .rgba, .rgb, .a; the alpha-replicating
// swizzle; the complement (1 - x) modifier.
constexpr DWORD kPs11 = 0xFFFF0101u, kEnd = 0x0000FFFFu, kPaired = 0x40000000u;
constexpr DWORD kMov = 1, kMul = 5, kMad = 4, kTex = 66;
constexpr DWORD kR = 0, kV = 1, kC = 2, kT = 3;
constexpr DWORD kAll = 0xF, kRgb = 0x7, kA = 0x8;
constexpr DWORD Dst(DWORD type, DWORD n, DWORD mask = kAll) { return 0x80000000u | type << 28 | mask << 16 | n; }
constexpr DWORD Src(DWORD type, DWORD n) { return 0x80000000u | type << 28 | 0xE4u << 16 | n; }
constexpr DWORD Alpha(DWORD type, DWORD n) { return 0x80000000u | type << 28 | 0xFFu << 16 | n; }
constexpr DWORD OneMinusAlpha(DWORD type, DWORD n) { return Alpha(type, n) | 6u << 24; }

// The bump map: the lit base where the mask is not, plus the lit copy at
// the shifted coordinates where its mask is (lit first, as the two passes
// that stand in for it are).
#define VOST_BUMP_BODY                                                                                                 \
    kTex, Dst(kT, 0), kTex, Dst(kT, 1), kMul, Dst(kR, 1), Src(kT, 1), Src(kV, 0), kMul, Dst(kR, 0), Src(kT, 0),        \
        Src(kV, 0), kMul, Dst(kR, 0), Src(kR, 0), OneMinusAlpha(kT, 0), kMad, Dst(kR, 0), Src(kR, 1), Alpha(kT, 1),    \
        Src(kR, 0)

constexpr DWORD kBumpShader[] = {kPs11, VOST_BUMP_BODY, kEnd};
// Lit base plus the reflection at strength c0, weighted by its alpha.
constexpr DWORD kEnvShader[] = {
    kPs11,      kTex,       Dst(kT, 0), kTex, Dst(kT, 1),       kMul,       Dst(kR, 1),   Src(kT, 1), Src(kC, 0), kMul,
    Dst(kR, 0), Src(kT, 0), Src(kV, 0), kMad, Dst(kR, 0, kRgb), Src(kR, 1), Alpha(kT, 1), Src(kR, 0), kEnd};
// The same over the lit colour alone.
constexpr DWORD kEnvNoBaseShader[] = {kPs11,      kTex,         Dst(kT, 0), kMul,       Dst(kR, 1), Src(kT, 0),
                                      Src(kC, 0), kMov,         Dst(kR, 0), Src(kV, 0), kMad,       Dst(kR, 0, kRgb),
                                      Src(kR, 1), Alpha(kT, 0), Src(kR, 0), kEnd};
// Bump map plus the reflection at strength.
constexpr DWORD kBumpEnvShader[] = {
    kPs11, kTex, Dst(kT, 2), VOST_BUMP_BODY, kMad, Dst(kR, 0, kRgb), Src(kT, 2), Src(kC, 0), Src(kR, 0), kEnd};
// Bump map plus the reflection weighted by its alpha; that share of the
// strength goes into the framebuffer's alpha.
constexpr DWORD kBumpEnvAlphaShader[] = {kPs11,        kTex,         Dst(kT, 2), VOST_BUMP_BODY, kMul,
                                         Dst(kR, 1),   Src(kT, 2),   Src(kC, 0), kMad,           Dst(kR, 0, kRgb),
                                         Src(kR, 1),   Alpha(kT, 2), Src(kR, 0), kMul | kPaired, Dst(kR, 0, kA),
                                         Alpha(kT, 2), Alpha(kC, 0), kEnd};
// Bump map plus the reflection at strength, the strength into the
// framebuffer's alpha.
constexpr DWORD kBumpEnvOpaqueShader[] = {
    kPs11,      kTex,           Dst(kT, 2),     VOST_BUMP_BODY, kMad, Dst(kR, 0, kRgb), Src(kT, 2), Src(kC, 0),
    Src(kR, 0), kMov | kPaired, Dst(kR, 0, kA), Alpha(kC, 0),   kEnd};
#undef VOST_BUMP_BODY

constexpr const DWORD* kShaderTokens[kGpMatFXShaderCount] = {kBumpShader,    kEnvShader,          kEnvNoBaseShader,
                                                             kBumpEnvShader, kBumpEnvAlphaShader, kBumpEnvOpaqueShader};
// The handles live at fixed places: the driver makes the shaders again
// into them after a device reset.
DWORD shaders[kGpMatFXShaderCount] = {};

void SetStrength(const GpMatFXEnvMapData& env)
{
    const float c0[4] = {env.coef, env.coef, env.coef, env.coef};
    GrD3D8SetPixelShaderConstant(0, c0, 1);
}

// Camera-space normals (-1..1) to texture coordinates (0..1), v downwards.
constexpr D3DMATRIX kEnvMatrix = {{{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 0}}};

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[r][k] * b.m[k][c];
            }
            out.m[r][c] = sum;
        }
    }
    return out;
}

D3DMATRIX FromMatrix(const GrMatrix& m)
{
    return D3DMATRIX{{{m.right.x, m.right.y, m.right.z, 0},
                      {m.up.x, m.up.y, m.up.z, 0},
                      {m.at.x, m.at.y, m.at.z, 0},
                      {m.pos.x, m.pos.y, m.pos.z, 1}}};
}

bool IsIdentity(const GrMatrix& m)
{
    if (m.flags & grMATRIXIDENTITY) {
        return true;
    }
    return m.right.x == 1 && m.right.y == 0 && m.up.x == 0 && m.up.y == 1 && m.pos.x == 0 && m.pos.y == 0;
}

// The stage's texture transform from a coordinate transform: right.x,
// right.y, up.x, up.y and position.x, position.y in the first two columns.
void SetUVTransform(std::uint32_t stage, const GrMatrix& m)
{
    D3DMATRIX t{};
    t.m[0][0] = m.right.x;
    t.m[0][1] = m.right.y;
    t.m[1][0] = m.up.x;
    t.m[1][1] = m.up.y;
    t.m[2][2] = 1;
    t.m[3][0] = m.pos.x;
    t.m[3][1] = m.pos.y;
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GrD3D8SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &t);
}

void ClearUVTransform(std::uint32_t stage)
{
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

bool Palettised8(const GrTexture* t) { return t && t->raster && (t->raster->cFormat & (grRASTERFORMATPAL8 >> 8)); }

bool HasAlpha(const GrTexture* t) { return t && GrD3D8TextureHasAlpha(t) != 0; }

// Whether the device draws the stages as they are now set in one pass.
bool Validates()
{
    GrD3D8RenderStateFlush();
    IDirect3DDevice8* device = GrD3D8GetDevice();
    DWORD passes = 0;
    return device && D3D_SUCCEEDED(device->ValidateDevice(&passes)) && passes == 1;
}

// Per mesh: the record, its material and effect data, and what the object draws with.
struct Mesh {
    const GrD3D8InstanceData* record;
    const GpMaterial* material;
    const GpMatFXMaterialData* effects;
    bool textured; // the object has texture coordinates
    bool lighting;
    std::uint32_t sets; // texture-coordinate sets of the vertex format
    IDirect3DVertexBuffer8** lastBuffer;
};

bool MeshAlpha(const Mesh& m) { return m.record->vertexAlpha || (m.material && m.material->color.alpha < 255); }

void SetVertexAlpha(bool on)
{
    if (on != (GrD3D8RenderStateIsVertexAlphaEnable() != 0)) {
        GrD3D8RenderStateVertexAlphaEnable(on ? 1 : 0);
    }
}

void DrawRecord(const Mesh& m)
{
    if (m.record->vertexBuffer != *m.lastBuffer) {
        GrD3D8SetStreamSource(0, m.record->vertexBuffer, m.record->stride);
        *m.lastBuffer = m.record->vertexBuffer;
    }
    GpD3D8DrawInstance(m.record);
}

void AlphaState(const Mesh& m)
{
    SetVertexAlpha(MeshAlpha(m));
    if (m.lighting) {
        GrD3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, m.record->vertexAlpha ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    }
}

const GrMatrix* BaseTransform(const Mesh& m)
{
    if (!m.effects ||
        (m.effects->effects != gpMATFXEFFECTUVTRANSFORM && m.effects->effects != gpMATFXEFFECTDUALUVTRANSFORM)) {
        return nullptr;
    }
    const GrMatrix* t = m.effects->slots[0].data.uvTransform.baseTransform;
    return t && !IsIdentity(*t) ? t : nullptr;
}

// The plain draw: the material's texture on stage 0, with the base
// coordinate transform of a transform slot that is not the identity.
void DrawPlain(const Mesh& m)
{
    if (m.textured) {
        GpD3D8BindTexture(m.material ? m.material->texture : nullptr, 0);
    }
    const GrMatrix* transform = BaseTransform(m);
    if (transform) {
        SetUVTransform(0, *transform);
    }
    AlphaState(m);
    GrD3D8SetPixelShader(0);
    DrawRecord(m);
    if (transform) {
        ClearUVTransform(0);
    }
}

struct SavedBlend {
    std::uint32_t enable, src, dst;
};

SavedBlend SaveBlend()
{
    SavedBlend s{};
    GrD3D8GetRenderState(D3DRS_ALPHABLENDENABLE, &s.enable);
    GrD3D8GetRenderState(D3DRS_SRCBLEND, &s.src);
    GrD3D8GetRenderState(D3DRS_DESTBLEND, &s.dst);
    return s;
}

void RestoreBlend(const SavedBlend& s)
{
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, s.enable);
    GrD3D8SetRenderState(D3DRS_SRCBLEND, s.src);
    GrD3D8SetRenderState(D3DRS_DESTBLEND, s.dst);
}

// Drops what a draw put on the upper stages and stage 0's own operations
// (the next binding sets them again).
void ResetStages(std::uint32_t upTo)
{
    for (std::uint32_t stage = upTo; stage >= 1; --stage) {
        GpD3D8BindTexture(nullptr, stage);
        GrD3D8SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        ClearUVTransform(stage);
    }
    GpD3D8BindTexture(nullptr, 0);
    GrD3D8SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
}

// ---- dual texture ------------------------------------------------------------------------------------

void DrawDual(const Mesh& m, const GpMatFXDualData& dual)
{
    const GrTexture* base = m.textured && m.material ? m.material->texture : nullptr;
    const GrTexture* second = dual.texture;
    if (!second) {
        DrawPlain(m);
        return;
    }
    const std::uint32_t src = static_cast<std::uint32_t>(dual.srcBlendMode);
    const std::uint32_t dst = static_cast<std::uint32_t>(dual.dstBlendMode);
    const bool transformSlot = m.effects->effects == gpMATFXEFFECTDUALUVTRANSFORM;
    const GrMatrix* dualTransform = transformSlot ? m.effects->slots[0].data.uvTransform.dualTransform : nullptr;
    const std::uint32_t secondSet = transformSlot ? 0 : (m.sets >= 2 ? 1 : 0);
    const bool palettePair = Palettised8(base) && Palettised8(second) && base != second;

    // One pass where the stages can combine the pair.
    int stagesUsed = -1;
    if (caps.multiTexture && !palettePair) {
        const bool modulate =
            (src == D3DBLEND_DESTCOLOR && dst == D3DBLEND_ZERO) || (src == D3DBLEND_ZERO && dst == D3DBLEND_SRCCOLOR);
        const bool blend = src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA && caps.stages >= 3;
        const bool add = src == D3DBLEND_ONE && dst == D3DBLEND_ONE && caps.multiplyAdd;
        const bool alphaModulate = src == D3DBLEND_ZERO && dst == D3DBLEND_SRCALPHA;
        const bool doubled = src == D3DBLEND_DESTCOLOR && dst == D3DBLEND_SRCCOLOR && caps.modulate2x;
        if (modulate || blend || add || alphaModulate || doubled) {
            if (base) {
                GpD3D8BindTexture(base, 0);
            }
            const GrMatrix* baseTransform = BaseTransform(m);
            if (baseTransform) {
                SetUVTransform(0, *baseTransform);
            }
            AlphaState(m);
            GpD3D8BindTexture(second, 1);
            GrD3D8SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, secondSet);
            if (dualTransform && !IsIdentity(*dualTransform)) {
                SetUVTransform(1, *dualTransform);
            }
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
            GrD3D8SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            GrD3D8SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            stagesUsed = 1;
            bool refused = false;
            if (modulate) {
                GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
            } else if (doubled) {
                // source x destination + destination x source = 2 x both
                GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
                if (caps.modulate2xPending) {
                    caps.modulate2xPending = false;
                    caps.modulate2x = Validates();
                }
                refused = !caps.modulate2x;
            } else if (alphaModulate) {
                GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
                GrD3D8SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
            } else if (add) {
                if (base) {
                    // current + texture x diffuse
                    GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
                    GrD3D8SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
                    GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                } else {
                    GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
                    GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                }
            } else {
                // The second texture over the base by its alpha, then lit.
                if (base) {
                    GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                    GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                } else {
                    GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
                    GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                    GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
                }
                GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
                GrD3D8SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
                GrD3D8SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
                GrD3D8SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                GrD3D8SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                GrD3D8SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
                stagesUsed = 2;
            }
            GrD3D8SetPixelShader(0);
            if (!refused) {
                DrawRecord(m);
            }
            if (baseTransform) {
                ClearUVTransform(0);
            }
            ResetStages(static_cast<std::uint32_t>(stagesUsed));
            if (!refused) {
                return;
            }
        }
    }

    // Two passes: the base, then the second texture blended over it.
    DrawPlain(m);
    const SavedBlend saved = SaveBlend();
    GpD3D8BindTexture(second, 0);
    GrD3D8SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, secondSet);
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    GrD3D8SetRenderState(D3DRS_SRCBLEND, src);
    GrD3D8SetRenderState(D3DRS_DESTBLEND, dst);
    DrawRecord(m);
    RestoreBlend(saved);
    ResetStages(0);
}

// ---- environment map ---------------------------------------------------------------------------------

// The environment texture's coordinates on `stage`.  A flat map takes the
// camera-space normal (-1..1) through the environment matrix, placed by the
// slot's frame when it has one; a cube map takes the camera-space
// reflection vector turned into world directions by the camera's
// orientation (its x axis mirrored, as the view is).
void SetEnvCoordinates(std::uint32_t stage, const GpMatFXEnvMapData& env)
{
    const auto* camera = static_cast<const GrCamera*>(grEngineInstance->curCamera);
    const GrMatrix* eye = camera && camera->object.frame ? GrFrameGetLTM(camera->object.frame) : nullptr;
    const auto transform = static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage);
    if (env.texture->raster && GrD3D8RasterIsCubeMap(env.texture->raster)) {
        D3DMATRIX m{};
        m.m[3][3] = 1;
        if (eye) {
            const GrV3d rows[3] = {{-eye->right.x, -eye->right.y, -eye->right.z}, eye->up, eye->at};
            for (int r = 0; r < 3; ++r) {
                m.m[r][0] = rows[r].x;
                m.m[r][1] = rows[r].y;
                m.m[r][2] = rows[r].z;
            }
        } else {
            m.m[0][0] = m.m[1][1] = m.m[2][2] = 1;
        }
        GrD3D8SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR | stage);
        GrD3D8SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        GrD3D8SetTransform(transform, &m);
        return;
    }
    D3DMATRIX m = kEnvMatrix;
    if (env.frame && eye) {
        GrMatrix inverse;
        GrMatrixInvert(&inverse, GrFrameGetLTM(env.frame));
        D3DMATRIX placed = Multiply(FromMatrix(inverse), FromMatrix(*eye));
        for (int c = 0; c < 3; ++c) {
            placed.m[0][c] = -placed.m[0][c];
            placed.m[3][c] = 0;
        }
        m = Multiply(placed, kEnvMatrix);
    }
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL | stage);
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GrD3D8SetTransform(transform, &m);
}

// The reflection strength as a byte: coef x 255 rounded.
std::uint32_t EnvStrength(const GpMatFXEnvMapData& env)
{
    return static_cast<std::uint32_t>(std::lround(env.coef * 255.0f)) & 0xFF;
}

// The environment map over the base in one multitextured pass; false, with
// nothing drawn, when the stages cannot do it.
bool DrawEnvSinglePass(const Mesh& m, const GpMatFXEnvMapData& env, const GrTexture* base, std::uint32_t strength)
{
    const GrTexture* map = env.texture;
    const bool full = strength == 255;
    const bool palettePair = Palettised8(base) && Palettised8(map) && base != map;
    const bool blended = !env.useFrameBufferAlpha && (MeshAlpha(m) || HasAlpha(base));
    const bool addRefused = !caps.addPending && !caps.addValid;
    if (!caps.multiTexture || palettePair || blended || (!caps.multiplyAdd && !full) ||
        (!caps.multiplyAdd && base && addRefused)) {
        return false;
    }
    if (!base && full) {
        // texture + diffuse on stage 0
        if (!caps.add) {
            return false;
        }
        AlphaState(m);
        GpD3D8BindTexture(map, 0);
        SetEnvCoordinates(0, env);
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        GrD3D8SetPixelShader(0);
        DrawRecord(m);
        ClearUVTransform(0);
        ResetStages(0);
        return true;
    }
    AlphaState(m);
    GpD3D8BindTexture(base, 0);
    GpD3D8BindTexture(map, 1);
    SetEnvCoordinates(1, env);
    GrD3D8SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GrD3D8SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    GrD3D8SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    bool useAdd = full;
    if (full) {
        // texture + current
        GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
        GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        if (caps.addPending) {
            caps.addPending = false;
            caps.addValid = caps.add && Validates();
        }
        useAdd = caps.addValid;
        if (!useAdd && !caps.multiplyAdd) {
            ResetStages(1);
            return false;
        }
    }
    if (!useAdd) {
        // current + texture x strength (a full strength the device would
        // not add comes here too, with a factor of one)
        GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, strength * 0x01010101u);
        GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        GrD3D8SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
        GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    }
    GrD3D8SetPixelShader(0);
    DrawRecord(m);
    ResetStages(1);
    return true;
}

// The map alone added over what is drawn: framebuffer blend SRCALPHA, ONE,
// the strength in the alpha (full strength: the map's own), unlit, without
// Z writes and with black fog.  Every state touched is put back.
void DrawEnvPass(const Mesh& m, const GpMatFXEnvMapData& env, std::uint32_t strength)
{
    const SavedBlend saved = SaveBlend();
    std::uint32_t lighting = 0;
    std::uint32_t zWrite = 0;
    std::uint32_t fog = 0;
    std::uint32_t fogColour = 0;
    GrD3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    GrD3D8GetRenderState(D3DRS_ZWRITEENABLE, &zWrite);
    GrD3D8GetRenderState(D3DRS_FOGENABLE, &fog);
    GrD3D8GetRenderState(D3DRS_FOGCOLOR, &fogColour);
    const bool vertexAlpha = GrD3D8RenderStateIsVertexAlphaEnable() != 0;
    GpD3D8BindTexture(env.texture, 0);
    SetVertexAlpha(true);
    SetEnvCoordinates(0, env);
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    GrD3D8SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    GrD3D8SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    GrD3D8SetRenderState(D3DRS_LIGHTING, 0);
    GrD3D8SetRenderState(D3DRS_ZWRITEENABLE, 0);
    if (fog) {
        GrD3D8SetRenderState(D3DRS_FOGCOLOR, 0);
    }
    if (strength == 255) {
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GrD3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        GrD3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    } else {
        GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, strength * 0x01010101u);
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        GrD3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        GrD3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        GrD3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }
    DrawRecord(m);
    ClearUVTransform(0);
    GrD3D8SetRenderState(D3DRS_LIGHTING, lighting);
    GrD3D8SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    if (fog) {
        GrD3D8SetRenderState(D3DRS_FOGCOLOR, fogColour);
    }
    RestoreBlend(saved);
    SetVertexAlpha(vertexAlpha);
    ResetStages(0);
}

// An environment texture with alpha in one shaded pass: shader 1 over the
// base texture (the map on stage 1), shader 2 without one (on stage 0).
void DrawEnvShaded(const Mesh& m, const GpMatFXEnvMapData& env, const GrTexture* base)
{
    const std::uint32_t stage = base ? 1 : 0;
    AlphaState(m);
    if (base) {
        GpD3D8BindTexture(base, 0);
    }
    GpD3D8BindTexture(env.texture, stage);
    SetEnvCoordinates(stage, env);
    SetStrength(env);
    GrD3D8SetPixelShader(shaders[base ? 1 : 2]);
    DrawRecord(m);
    GrD3D8SetPixelShader(0);
    ClearUVTransform(stage);
    ResetStages(stage);
}

void DrawEnvMap(const Mesh& m, const GpMatFXEnvMapData& env)
{
    const GrTexture* base = m.textured && m.material ? m.material->texture : nullptr;
    const std::uint32_t strength = EnvStrength(env);
    if (!env.texture || strength == 0) {
        DrawPlain(m);
        return;
    }
    if (HasAlpha(env.texture) && shaders[1]) {
        DrawEnvShaded(m, env, base);
        return;
    }
    if (!DrawEnvSinglePass(m, env, base, strength)) {
        DrawPlain(m);
        DrawEnvPass(m, env, strength);
    }
}

// ---- bump map ----------------------------------------------------------------------------------------

// The vertex the bump passes draw: the mesh's position, normal, colour and
// texture coordinates, then the coordinates shifted towards the light.
struct BumpVertex {
    GrV3d position;
    GrV3d normal;
    std::uint32_t colour;
    float u, v;
    float shiftedU, shiftedV;
};
static_assert(sizeof(BumpVertex) == 44);
constexpr std::uint32_t kBumpFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

GrV3d Scale(const GrV3d& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The unit vector along `a`; a vector of no (or of unrepresentably small)
// length has no direction and stays zero, so that it shifts nothing rather
// than spreading infinities and NaNs into the coordinates.
GrV3d Normalised(const GrV3d& a)
{
    const float lengthSquared = Dot(a, a);
    if (!(lengthSquared > 0.0f)) {
        return {0, 0, 0};
    }
    const float inverse = GrInvSqrt(lengthSquared);
    return std::isfinite(inverse) ? Scale(a, inverse) : GrV3d{0, 0, 0};
}

// Where the bump light is, in the drawn object's space: the slot's frame
// (else the camera's) gives a direction when the first light hung on it is
// directional or a spot (its at axis, negated), else its position.
GrV3d BumpLight(const GpMatFXBumpMapData& bump)
{
    GrFrame* frame = bump.frame;
    if (!frame) {
        const auto* camera = static_cast<const GrCamera*>(grEngineInstance->curCamera);
        frame = camera ? camera->object.frame : nullptr;
    }
    if (!frame) {
        return {0, 0, 0};
    }
    D3DMATRIX world{};
    GrD3D8GetTransform(D3DTS_WORLD, &world);
    GrMatrix toObject{};
    toObject.right = {world.m[0][0], world.m[0][1], world.m[0][2]};
    toObject.up = {world.m[1][0], world.m[1][1], world.m[1][2]};
    toObject.at = {world.m[2][0], world.m[2][1], world.m[2][2]};
    toObject.pos = {world.m[3][0], world.m[3][1], world.m[3][2]};
    GrMatrix inverse;
    if (!GrMatrixInvert(&inverse, &toObject)) {
        return {0, 0, 0};
    }
    const GrMatrix* ltm = GrFrameGetLTM(frame);
    bool direction = false;
    for (GrLink* l = frame->objectList.next; l != &frame->objectList; l = l->next) {
        const auto* object = reinterpret_cast<const GrObjectHasFrame*>(reinterpret_cast<const std::uint8_t*>(l) -
                                                                       offsetof(GrObjectHasFrame, lFrame));
        if (object->object.type == gpLIGHT) {
            const std::uint8_t kind = object->object.subType;
            direction = kind == gpLIGHTDIRECTIONAL || kind == gpLIGHTSPOT || kind == gpLIGHTSPOTSOFT;
            break;
        }
    }
    GrV3d out;
    if (direction) {
        const GrV3d back = Scale(ltm->at, -1.0f);
        GrV3dTransformVectors(&out, &back, 1, &inverse);
    } else {
        GrV3dTransformPoints(&out, &ltm->pos, 1, &inverse);
    }
    return out;
}

// The record's vertices as bump vertices in `out`.  Each vertex takes the
// direction of increasing u (T) and of increasing v (W = T x N) from the
// first triangle it is found in, and its second coordinates are the first
// moved by k (T.L, W.L) away from the light direction L, k being the slot's
// (negated) bumpiness over the bumped texture's width.  False when the
// source buffers cannot be read.
bool BumpVertices(const GrD3D8InstanceData& r, const GpMatFXBumpMapData& bump, BumpVertex* out)
{
    const std::uint32_t fvf = r.vertexShader;
    const std::uint32_t normalAt = 12;
    const std::uint32_t colourAt = normalAt + ((fvf & D3DFVF_NORMAL) ? 12 : 0);
    const std::uint32_t uvAt = colourAt + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0);
    const bool hasUV = ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 0;
    const std::uint32_t n = r.numVertices;
    BYTE* source = nullptr;
    if (!r.vertexBuffer || D3D_FAILED(r.vertexBuffer->Lock(r.baseIndex * r.stride, n * r.stride, &source,
                                                           D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY))) {
        return false;
    }
    BYTE* indexData = nullptr;
    if (r.indexBuffer &&
        D3D_FAILED(r.indexBuffer->Lock(0, 2 * r.numIndices, &indexData, D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY))) {
        r.vertexBuffer->Unlock();
        return false;
    }
    const auto* indices = reinterpret_cast<const std::uint16_t*>(indexData);
    const std::uint32_t positions = indices ? r.numIndices : n;
    auto vertexAt = [&](std::uint32_t k) -> std::uint32_t { return indices ? indices[k] : k; };
    auto position = [&](std::uint32_t v) {
        GrV3d p;
        std::memcpy(&p, source + v * r.stride, 12);
        return p;
    };
    auto uv = [&](std::uint32_t v) {
        float t[2] = {0, 0};
        if (hasUV) {
            std::memcpy(t, source + v * r.stride + uvAt, 8);
        }
        return std::pair<float, float>{t[0], t[1]};
    };

    const GrV3d light = BumpLight(bump);
    const float k = bump.coef * bump.invBumpWidth;
    const bool strip = r.primType == D3DPT_TRIANGLESTRIP;
    std::vector<std::uint8_t>& done = bumpDone;
    done.assign(n, 0);
    for (std::uint32_t pos = 0; pos < positions; ++pos) {
        const std::uint32_t p = vertexAt(pos);
        if (p >= n || done[p]) {
            continue;
        }
        done[p] = 1;
        // The two other corners of the triangle at this position.
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (strip) {
            a = pos < 2 ? pos + 1 : pos - 2;
            b = pos < 2 ? pos + 2 : pos - 1;
            if (pos & 1) {
                std::swap(a, b);
            }
        } else {
            const std::uint32_t first = pos - pos % 3;
            a = first + (pos + 1) % 3;
            b = first + (pos + 2) % 3;
        }
        const bool corners = a < positions && b < positions && vertexAt(a) < n && vertexAt(b) < n;

        BumpVertex& o = out[p];
        o.position = position(p);
        o.normal = GrV3d{0, 0, 0};
        if (fvf & D3DFVF_NORMAL) {
            std::memcpy(&o.normal, source + p * r.stride + normalAt, 12);
        }
        o.colour = 0xFFFFFFFFu;
        if (fvf & D3DFVF_DIFFUSE) {
            std::memcpy(&o.colour, source + p * r.stride + colourAt, 4);
        }
        std::tie(o.u, o.v) = uv(p);
        GrV3d tangent{0, 0, 0};
        if (corners) {
            const std::uint32_t va = vertexAt(a);
            const std::uint32_t vb = vertexAt(b);
            const float vA = uv(va).second - o.v;
            const float vB = uv(vb).second - o.v;
            tangent =
                Normalised(Sub(Scale(Sub(position(va), o.position), vB), Scale(Sub(position(vb), o.position), vA)));
        }
        const GrV3d l = Normalised(Sub(light, o.position));
        const GrV3d w = Cross(tangent, o.normal);
        o.shiftedU = o.u - k * Dot(tangent, l);
        o.shiftedV = o.v - k * Dot(w, l);
    }
    if (indexData) {
        r.indexBuffer->Unlock();
    }
    r.vertexBuffer->Unlock();
    return true;
}

// The bump map in one shaded pass: the bumped texture on stages 0 and 1
// (the second reading the shifted coordinates), with blending and the
// alpha test off; with an environment map of some strength, its texture on
// stage 2 and shader 3 (4 or 5 when the framebuffer's alpha takes the
// reflection), else shader 0.
void DrawBumpShaded(const GrD3D8InstanceData& record, const GrTexture* bumped, const GpMatFXEnvMapData* env)
{
    SetVertexAlpha(false);
    std::uint32_t blend = 0;
    std::uint32_t alphaTest = 0;
    GrD3D8GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    GrD3D8GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
    GpD3D8BindTexture(bumped, 0);
    GpD3D8BindTexture(bumped, 1);
    GrD3D8SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    DWORD shader = shaders[0];
    const bool reflect = env && EnvStrength(*env) != 0;
    if (reflect) {
        SetStrength(*env);
        GpD3D8BindTexture(env->texture, 2);
        SetEnvCoordinates(2, *env);
        shader = !env->useFrameBufferAlpha ? shaders[3] : HasAlpha(env->texture) ? shaders[4] : shaders[5];
    }
    // After the bindings: a texture with alpha bound switches blending on.
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    GrD3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    GrD3D8SetPixelShader(shader);
    GpD3D8DrawInstance(&record);
    GrD3D8SetPixelShader(0);
    if (reflect) {
        GpD3D8BindTexture(nullptr, 2);
        ClearUVTransform(2);
        GrD3D8SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 2);
    }
    ResetStages(1);
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
    GrD3D8SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
}

// The bump map: the bumped texture (colour with the bump mask as alpha)
// drawn twice from bump vertices in the shared dynamic buffer, first
// weighted by one minus its alpha over nothing, then added weighted by
// its alpha at the shifted coordinates, so that the mask's edges light up
// on the side facing the light and darken on the other.  An environment
// map, when given, goes over it as an extra pass.
void DrawBump(const Mesh& m, const GpMatFXBumpMapData& bump, const GpMatFXEnvMapData* env)
{
    const GrTexture* base = m.textured && m.material ? m.material->texture : nullptr;
    const GrTexture* bumped = bump.bumpedTexture;
    if (!bumped && HasAlpha(base)) {
        bumped = base;
    }
    if (!bumped) {
        if (env) {
            DrawEnvMap(m, *env);
        } else {
            DrawPlain(m);
        }
        return;
    }
    const GrD3D8InstanceData& source = *m.record;
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    std::uint32_t baseIndex = 0;
    if (!GrD3D8DynamicVertexBufferLock(sizeof(BumpVertex), source.numVertices, &buffer, &data, &baseIndex)) {
        return;
    }
    const bool filled = BumpVertices(source, bump, static_cast<BumpVertex*>(data));
    GrD3D8DynamicVertexBufferUnlock(buffer);
    if (!filled) {
        return;
    }
    GrD3D8InstanceData record = source;
    record.vertexBuffer = buffer;
    record.stride = sizeof(BumpVertex);
    record.baseIndex = baseIndex;
    record.vertexShader = kBumpFormat;
    GrD3D8SetVertexShader(kBumpFormat);
    GrD3D8SetStreamSource(0, buffer, sizeof(BumpVertex));

    const bool envShader = env && env->texture && shaders[3];
    if (shaders[0] || envShader) {
        DrawBumpShaded(record, bumped, envShader ? env : nullptr);
        GrD3D8SetVertexShader(source.vertexShader);
        *m.lastBuffer = nullptr;
        if (env && env->texture && !envShader && EnvStrength(*env) != 0) {
            DrawEnvPass(m, *env, EnvStrength(*env));
        }
        return;
    }

    GpD3D8BindTexture(bumped, 0);
    AlphaState(m);
    GrD3D8SetPixelShader(0);
    const SavedBlend saved = SaveBlend();
    std::uint32_t alphaTest = 0;
    std::uint32_t zWrite = 0;
    GrD3D8GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
    GrD3D8GetRenderState(D3DRS_ZWRITEENABLE, &zWrite);
    GrD3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    GrD3D8SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    GrD3D8SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    GrD3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    GpD3D8DrawInstance(&record);
    GrD3D8SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    GrD3D8SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    GrD3D8SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    GrD3D8SetRenderState(D3DRS_ZWRITEENABLE, 0);
    GrD3D8SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    GpD3D8DrawInstance(&record);
    GrD3D8SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    GrD3D8SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    GrD3D8SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    RestoreBlend(saved);
    GrD3D8SetVertexShader(source.vertexShader);
    *m.lastBuffer = nullptr;

    if (env && env->texture && EnvStrength(*env) != 0) {
        DrawEnvPass(m, *env, EnvStrength(*env));
    }
}

GrPipeline* Build(GrNodeDefinition* node)
{
    GrPipeline* pipeline = GrPipelineCreate();
    if (!pipeline) {
        return nullptr;
    }
    pipeline->pluginId = gpMATFXPLUGINID;
    if (!GrPipelineLock(pipeline) ||
        !GrPipelineAddFragment(pipeline, nullptr, node, static_cast<GrNodeDefinition*>(nullptr)) ||
        !GrPipelineUnlock(pipeline)) {
        GrPipelineDestroy(pipeline);
        return nullptr;
    }
    if (GrPipelineNode* found = GrPipelineFindNamedNode(pipeline, node->name, nullptr, nullptr)) {
        GpD3D8AllInOneSetRenderCallBack(found, GpMatFXD3D8RenderCallBack);
    }
    return pipeline;
}

} // namespace

int GpMatFXPipelinesCreate()
{
    bumpDone.reserve(kBumpMarks);
    atomicPipeline = Build(GpAtomicGetAllInOneNode());
    sectorPipeline = Build(GpWorldSectorGetAllInOneNode());
    const D3DCAPS8* c = GrD3D8GetCaps();
    caps = Caps{};
    caps.add = c && (c->TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_ADD)) != 0;
    if (c && c->MaxTextureBlendStages >= 2) {
        caps.stages = c->MaxTextureBlendStages;
        caps.multiTexture = c->MaxSimultaneousTextures >= 2;
        caps.multiplyAdd = (c->TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD)) != 0;
        caps.modulate2x = (c->TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X)) != 0;
        caps.modulate2xPending = caps.modulate2x;
        caps.addPending = true;
    } else if (c) {
        caps.stages = c->MaxTextureBlendStages;
    }
    for (int i = 0; i < kGpMatFXShaderCount; ++i) {
        shaders[i] = 0;
        if (c && c->PixelShaderVersion >= D3DPS_VERSION(1, 0) &&
            !GrD3D8CreatePixelShader(kShaderTokens[i], &shaders[i])) {
            shaders[i] = 0;
        }
    }
    return 1;
}

int GpMatFXPipelinesDestroy()
{
    std::vector<std::uint8_t>().swap(bumpDone);
    for (DWORD& shader : shaders) {
        if (shader) {
            GrD3D8DeletePixelShader(shader);
            shader = 0;
        }
    }
    for (GrPipeline** p : {&atomicPipeline, &sectorPipeline}) {
        if (*p) {
            GrPipelineDestroy(*p);
            *p = nullptr;
        }
    }
    return 1;
}

GrPipeline* GpMatFXGetAtomicPipeline() { return atomicPipeline; }

const DWORD* GpMatFXShaderTokens(int slot)
{
    return slot >= 0 && slot < kGpMatFXShaderCount ? kShaderTokens[slot] : nullptr;
}

DWORD GpMatFXShaderHandle(int slot) { return slot >= 0 && slot < kGpMatFXShaderCount ? shaders[slot] : 0; }

GrPipeline* GpMatFXGetSectorPipeline() { return sectorPipeline; }

void GpMatFXD3D8RenderCallBack(GrD3D8InstanceDataHeader* header, void* object, std::uint8_t type, std::uint32_t flags)
{
    const bool prelit = (flags & gpGEOMETRYPRELIT) != 0;
    GrD3D8SetRenderState(D3DRS_COLORVERTEX, prelit ? 1 : 0);
    GrD3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    GrD3D8SetRenderState(D3DRS_CLIPPING, GpD3D8IsWhollyInside(object, type) ? 0 : 1);
    std::uint32_t lighting = 0;
    GrD3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    if (header->numMeshes > 0) {
        GrD3D8SetVertexShader(records[0].vertexShader);
    }
    const bool textured = (flags & (gpGEOMETRYTEXTURED | gpGEOMETRYTEXTURED2)) != 0;
    IDirect3DVertexBuffer8* lastBuffer = nullptr;
    if (!lighting && !prelit) {
        // Black through the texture factor, untextured.
        GpD3D8BindTexture(nullptr, 0);
        GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
            const GrD3D8InstanceData& r = records[i];
            if (r.numVertices == 0 || !r.vertexBuffer) {
                continue;
            }
            const Mesh m{&r, r.material, nullptr, false, false, 0, &lastBuffer};
            AlphaState(m);
            DrawRecord(m);
        }
        GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        return;
    }
    if (!textured) {
        GpD3D8BindTexture(nullptr, 0);
    }
    for (std::uint32_t i = 0; i < header->numMeshes; ++i) {
        const GrD3D8InstanceData& r = records[i];
        if (r.numVertices == 0 || !r.vertexBuffer) {
            continue;
        }
        if (lighting) {
            GpD3D8SetMaterial(r.material, flags);
        }
        const GpMatFXMaterialData* effects = GpMatFXMaterialGetData(r.material);
        const Mesh m{&r, r.material, effects, textured, lighting != 0, (r.vertexShader >> 8) & 0xF, &lastBuffer};
        switch (effects ? effects->effects : gpMATFXEFFECTNULL) {
        case gpMATFXEFFECTENVMAP: DrawEnvMap(m, effects->slots[0].data.envMap); break;
        case gpMATFXEFFECTBUMPMAP: DrawBump(m, effects->slots[0].data.bumpMap, nullptr); break;
        case gpMATFXEFFECTBUMPENVMAP:
            DrawBump(m, effects->slots[0].data.bumpMap, &effects->slots[1].data.envMap);
            break;
        case gpMATFXEFFECTDUAL: DrawDual(m, effects->slots[0].data.dual); break;
        case gpMATFXEFFECTDUALUVTRANSFORM: DrawDual(m, effects->slots[1].data.dual); break;
        default: DrawPlain(m); break;
        }
    }
}
