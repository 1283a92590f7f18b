#include "render/plugin/matfxd3d8.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/d3d8/d3d8.h"
#include "render/d3d8/raster.h"
#include "render/plugin/matfx.h"
#include "render/world/geometry.h"

namespace {

// What the device's stages can do, read when the pipelines are made.
struct Caps {
    std::uint32_t stages;
    bool multiTexture;
    bool multiplyAdd;
    bool modulate2x;
};

Caps caps{};
GrPipeline* atomicPipeline = nullptr;
GrPipeline* sectorPipeline = nullptr;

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

bool Palettised8(const GrTexture* t)
{
    return t && t->raster && (t->raster->cFormat & (grRASTERFORMATPAL8 >> 8));
}

bool HasAlpha(const GrTexture* t)
{
    return t && GrD3D8TextureHasAlpha(t) != 0;
}

// Per mesh: the record, its material and effect data, and what the object draws with.
struct Mesh {
    const GrD3D8InstanceData* record;
    const GpMaterial* material;
    const GpMatFXMaterialData* effects;
    bool textured;      // the object has texture coordinates
    bool lighting;
    std::uint32_t sets; // texture-coordinate sets of the vertex format
    IDirect3DVertexBuffer8** lastBuffer;
};

bool MeshAlpha(const Mesh& m)
{
    return m.record->vertexAlpha || (m.material && m.material->color.alpha < 255);
}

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
    if (!m.effects || (m.effects->effects != gpMATFXEFFECTUVTRANSFORM &&
                       m.effects->effects != gpMATFXEFFECTDUALUVTRANSFORM)) {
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
        const bool modulate = (src == D3DBLEND_DESTCOLOR && dst == D3DBLEND_ZERO) ||
                              (src == D3DBLEND_ZERO && dst == D3DBLEND_SRCCOLOR);
        const bool blend = src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA && caps.stages >= 3;
        const bool add = src == D3DBLEND_ONE && dst == D3DBLEND_ONE && caps.multiplyAdd;
        const bool alphaModulate = src == D3DBLEND_ZERO && dst == D3DBLEND_SRCALPHA;
        if (modulate || blend || add || alphaModulate) {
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
            if (modulate) {
                GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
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
            DrawRecord(m);
            if (baseTransform) {
                ClearUVTransform(0);
            }
            ResetStages(static_cast<std::uint32_t>(stagesUsed));
            return;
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

// The environment texture's coordinates on `stage`: camera-space normals
// through the environment matrix (placed by the slot's frame, if any).
void SetEnvCoordinates(std::uint32_t stage, const GpMatFXEnvMapData& env)
{
    D3DMATRIX m = kEnvMatrix;
    const auto* camera = static_cast<const GrCamera*>(grEngineInstance->curCamera);
    if (env.frame && camera && camera->object.frame) {
        GrMatrix inverse;
        GrMatrixInvert(&inverse, GrFrameGetLTM(env.frame));
        D3DMATRIX placed = Multiply(FromMatrix(inverse), FromMatrix(*GrFrameGetLTM(camera->object.frame)));
        for (int c = 0; c < 3; ++c) {
            placed.m[0][c] = -placed.m[0][c];
            placed.m[3][c] = 0;
        }
        m = Multiply(placed, kEnvMatrix);
    }
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL | stage);
    GrD3D8SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GrD3D8SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &m);
}

void DrawEnvMap(const Mesh& m, const GpMatFXEnvMapData& env)
{
    const GrTexture* base = m.textured && m.material ? m.material->texture : nullptr;
    const GrTexture* map = env.texture;
    const std::uint32_t strength = static_cast<std::uint32_t>(std::lround(env.coef * 255.0f)) & 0xFF;
    if (!map || strength == 0) {
        DrawPlain(m);
        return;
    }
    const std::uint32_t factor = strength * 0x01010101u;
    const bool palettePair = Palettised8(base) && Palettised8(map) && base != map;
    const bool blended = !env.useFrameBufferAlpha && (MeshAlpha(m) || HasAlpha(base));
    const bool single = caps.multiTexture && !palettePair && !blended && !(!caps.multiplyAdd && strength < 255);
    if (single) {
        AlphaState(m);
        if (!base && strength == 255) {
            // texture + diffuse on stage 0
            GpD3D8BindTexture(map, 0);
            SetEnvCoordinates(0, env);
            GrD3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
            GrD3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GrD3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            GrD3D8SetPixelShader(0);
            DrawRecord(m);
            ClearUVTransform(0);
            ResetStages(0);
            return;
        }
        if (base) {
            GpD3D8BindTexture(base, 0);
        } else {
            GpD3D8BindTexture(nullptr, 0);
        }
        GpD3D8BindTexture(map, 1);
        SetEnvCoordinates(1, env);
        GrD3D8SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GrD3D8SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        if (strength == 255) {
            GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        } else {
            // current + texture x strength
            GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, factor);
            GrD3D8SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GrD3D8SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        }
        GrD3D8SetPixelShader(0);
        DrawRecord(m);
        ResetStages(1);
        return;
    }

    // Two passes: the base plainly, then the map alone added over it.
    DrawPlain(m);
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
    GpD3D8BindTexture(map, 0);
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
        GrD3D8SetRenderState(D3DRS_TEXTUREFACTOR, factor);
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
    atomicPipeline = Build(GpAtomicGetAllInOneNode());
    sectorPipeline = Build(GpWorldSectorGetAllInOneNode());
    const D3DCAPS8* c = GrD3D8GetCaps();
    caps = Caps{};
    if (c && c->MaxTextureBlendStages >= 2) {
        caps.stages = c->MaxTextureBlendStages;
        caps.multiTexture = c->MaxSimultaneousTextures >= 2;
        caps.multiplyAdd = (c->TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD)) != 0;
        caps.modulate2x = (c->TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X)) != 0;
    } else if (c) {
        caps.stages = c->MaxTextureBlendStages;
    }
    return 1;
}

int GpMatFXPipelinesDestroy()
{
    for (GrPipeline** p : {&atomicPipeline, &sectorPipeline}) {
        if (*p) {
            GrPipelineDestroy(*p);
            *p = nullptr;
        }
    }
    return 1;
}

GrPipeline* GpMatFXGetAtomicPipeline()
{
    return atomicPipeline;
}

GrPipeline* GpMatFXGetSectorPipeline()
{
    return sectorPipeline;
}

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
        case gpMATFXEFFECTENVMAP:
            DrawEnvMap(m, effects->slots[0].data.envMap);
            break;
        case gpMATFXEFFECTBUMPENVMAP:
            // Bump maps need pixel shaders or the bump pass; the mesh is
            // drawn with its environment map.
            DrawEnvMap(m, effects->slots[1].data.envMap);
            break;
        case gpMATFXEFFECTDUAL:
            DrawDual(m, effects->slots[0].data.dual);
            break;
        case gpMATFXEFFECTDUALUVTRANSFORM:
            DrawDual(m, effects->slots[1].data.dual);
            break;
        default:
            DrawPlain(m);
            break;
        }
    }
}
