// The fixed-function vertex pipeline: format decoding, world/view/projection
// transform, lighting, vertex fog, texture-coordinate generation and the
// texture transforms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster/raster_local.h"
#include "platform/raster/shader.h"

namespace {

bool DecodeFvf(DWORD fvf, RsFvfLayout* out)
{
    // Draws mostly repeat the format before: the last one decoded on this
    // thread is kept.
    thread_local DWORD lastFvf = 0;
    thread_local RsFvfLayout last;
    thread_local bool lastKept = false;
    if (lastKept && fvf == lastFvf) {
        *out = last;
        return true;
    }
    RsFvfLayout l;
    l.pretransformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: l.position = 12; break;
    case D3DFVF_XYZRHW: l.position = 16; break;
    case D3DFVF_XYZB1: l.position = 16; break;
    case D3DFVF_XYZB2: l.position = 20; break;
    case D3DFVF_XYZB3: l.position = 24; break;
    case D3DFVF_XYZB4: l.position = 28; break;
    case D3DFVF_XYZB5: l.position = 32; break;
    default: return false;
    }
    uint32_t at = l.position;
    if (fvf & D3DFVF_NORMAL) l.normal = int(at), at += 12;
    if (fvf & D3DFVF_PSIZE) at += 4;
    if (fvf & D3DFVF_DIFFUSE) l.diffuse = int(at), at += 4;
    if (fvf & D3DFVF_SPECULAR) l.specular = int(at), at += 4;
    l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (l.texCount > 8) return false;
    static constexpr int kSizeByCode[4] = {2, 3, 4, 1};
    for (uint32_t i = 0; i < l.texCount; ++i) {
        l.texOffset[i] = int(at);
        l.texSize[i] = kSizeByCode[(fvf >> (16 + 2 * i)) & 3];
        at += 4 * uint32_t(l.texSize[i]);
    }
    l.stride = at;
    *out = l;
    last = l, lastFvf = fvf, lastKept = true;
    return true;
}

float LoadFloat(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void LoadColour(const uint8_t* p, float out[4])
{
    uint32_t c;
    std::memcpy(&c, p, 4);
#if defined(__SSE2__)
    // The four divisions at once, each rounded as on its own.
    _mm_storeu_ps(out, _mm_div_ps(rs_sample::Channels(c), _mm_set1_ps(255.0f)));
#else
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
#endif
}

// Four floats in one write.  The draw copies a vertex's attributes with
// 16-byte loads soon after they are made, and such a load over several
// smaller writes still in flight waits for them to reach the cache.
void Store4(float* to, float a, float b, float c, float d)
{
#if defined(__SSE2__)
    _mm_storeu_ps(to, _mm_setr_ps(a, b, c, d));
#else
    to[0] = a, to[1] = b, to[2] = c, to[3] = d;
#endif
}

void FromColourValue(const D3DCOLORVALUE& c, float out[4]) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; }

void Copy4(const float (&m)[4][4], float out[4][4]) { std::memcpy(out, m, sizeof m); }

void Transform4(const float v[4], const float m[4][4], float out[4])
{
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c] + v[3] * m[3][c];
}

void Transform3(const float v[3], const float m[3][3], float out[3])
{
    for (int c = 0; c < 3; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c];
}

// Inverse transpose of the upper 3x3 of m: the matrix that carries normals
// so they stay perpendicular to transformed surfaces.  A singular matrix
// falls back to m itself.
void NormalMatrix(const float m[4][4], float out[3][3])
{
    float a = m[0][0], b = m[0][1], c = m[0][2];
    float d = m[1][0], e = m[1][1], f = m[1][2];
    float g = m[2][0], h = m[2][1], i = m[2][2];
    float co[3][3] = {{e * i - f * h, f * g - d * i, d * h - e * g},
                      {c * h - b * i, a * i - c * g, b * g - a * h},
                      {b * f - c * e, c * d - a * f, a * e - b * d}};
    float det = a * co[0][0] + b * co[0][1] + c * co[0][2];
    if (std::fabs(det) < 1e-20f) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) out[r][k] = m[r][k];
        return;
    }
    // inverse = adjugate / det = transpose(co) / det; its transpose is co / det.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) out[r][k] = co[r][k] / det;
}

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Normalise3(float v[3])
{
    float len = std::sqrt(Dot3(v, v));
    if (len > 0.0f) v[0] /= len, v[1] /= len, v[2] /= len;
}

float FloatState(const DWORD* rs, D3DRENDERSTATETYPE s)
{
    float f;
    std::memcpy(&f, &rs[s], 4);
    return f;
}

// Material colour source: the vertex colour named by the state when colour
// vertex is on and the vertex has that colour, else the material's.
const float* ColourSource(DWORD source, bool colourVertex, const float* diffuse, const float* specular,
                          const float* material)
{
    if (colourVertex && source == D3DMCS_COLOR1 && diffuse) return diffuse;
    if (colourVertex && source == D3DMCS_COLOR2 && specular) return specular;
    return material;
}

// Vertex lighting in world space.  out gets the diffuse colour (emissive +
// ambient + diffuse of every light, clamped; alpha from the diffuse
// source).  With specular on, specularOut gets the sum over lights of
// attenuation x spot x (N.H)^power x light specular x specular source, H
// the unit half-way vector between the directions to the light and to the
// viewer (the camera position with a local viewer, else the camera's
// backward axis), counted only where the light reaches the front (N.L > 0).
void Light(const RsState& state, const RsVertexSetup& setup, const float pos[3], const float normal[3],
           const float* vertexDiffuse, const float* vertexSpecular, float out[4], float* specularOut)
{
    const DWORD* rs = state.renderStates;
    bool colourVertex = rs[D3DRS_COLORVERTEX] != 0;
    float matDiffuse[4], matAmbient[4], matEmissive[4];
    FromColourValue(state.material.Diffuse, matDiffuse);
    FromColourValue(state.material.Ambient, matAmbient);
    FromColourValue(state.material.Emissive, matEmissive);
    const float* diffuse =
        ColourSource(rs[D3DRS_DIFFUSEMATERIALSOURCE], colourVertex, vertexDiffuse, vertexSpecular, matDiffuse);
    const float* ambient =
        ColourSource(rs[D3DRS_AMBIENTMATERIALSOURCE], colourVertex, vertexDiffuse, vertexSpecular, matAmbient);
    const float* emissive =
        ColourSource(rs[D3DRS_EMISSIVEMATERIALSOURCE], colourVertex, vertexDiffuse, vertexSpecular, matEmissive);

    DWORD amb = rs[D3DRS_AMBIENT];
    float globalAmbient[3] = {float((amb >> 16) & 255) / 255.0f, float((amb >> 8) & 255) / 255.0f,
                              float(amb & 255) / 255.0f};
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = emissive[k] + ambient[k] * globalAmbient[k];

    float matSpecular[4], specularSum[3] = {0, 0, 0}, toViewer[3];
    const float* specular = nullptr;
    const float power = state.material.Power;
    if (specularOut) {
        FromColourValue(state.material.Specular, matSpecular);
        specular =
            ColourSource(rs[D3DRS_SPECULARMATERIALSOURCE], colourVertex, vertexDiffuse, vertexSpecular, matSpecular);
        if (rs[D3DRS_LOCALVIEWER]) {
            for (int k = 0; k < 3; ++k) toViewer[k] = setup.eyeInWorld[k] - pos[k];
            Normalise3(toViewer);
        } else {
            std::memcpy(toViewer, setup.toViewer, sizeof toViewer);
        }
    }

    for (uint32_t i = 0; i < state.lightCount; ++i) {
        const D3DLIGHT8& light = state.lights[i];
        float toLight[3];
        float attenuation = 1.0f;
        if (light.Type == D3DLIGHT_DIRECTIONAL) {
            toLight[0] = -light.Direction.x, toLight[1] = -light.Direction.y, toLight[2] = -light.Direction.z;
            Normalise3(toLight);
        } else {
            toLight[0] = light.Position.x - pos[0];
            toLight[1] = light.Position.y - pos[1];
            toLight[2] = light.Position.z - pos[2];
            float d = std::sqrt(Dot3(toLight, toLight));
            if (d > light.Range) continue;
            if (d > 0.0f) toLight[0] /= d, toLight[1] /= d, toLight[2] /= d;
            float denom = light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d;
            attenuation = denom > 0.0f ? 1.0f / denom : 1.0f;
            if (light.Type == D3DLIGHT_SPOT) {
                float axis[3] = {light.Direction.x, light.Direction.y, light.Direction.z};
                Normalise3(axis);
                float rho = -Dot3(toLight, axis);
                float cosInner = std::cos(light.Theta * 0.5f), cosOuter = std::cos(light.Phi * 0.5f);
                float spot;
                if (rho > cosInner)
                    spot = 1.0f;
                else if (rho <= cosOuter)
                    spot = 0.0f;
                else
                    spot = std::pow((rho - cosOuter) / (cosInner - cosOuter), light.Falloff);
                attenuation *= spot;
            }
        }
        float nDotL = std::max(0.0f, Dot3(normal, toLight));
        c[0] += attenuation * (ambient[0] * light.Ambient.r + nDotL * diffuse[0] * light.Diffuse.r);
        c[1] += attenuation * (ambient[1] * light.Ambient.g + nDotL * diffuse[1] * light.Diffuse.g);
        c[2] += attenuation * (ambient[2] * light.Ambient.b + nDotL * diffuse[2] * light.Diffuse.b);
        if (specular && nDotL > 0.0f) {
            float half[3] = {toLight[0] + toViewer[0], toLight[1] + toViewer[1], toLight[2] + toViewer[2]};
            Normalise3(half);
            float nDotH = Dot3(normal, half);
            if (nDotH > 0.0f) {
                float s = attenuation * (power > 0.0f ? std::pow(nDotH, power) : 1.0f);
                specularSum[0] += s * specular[0] * light.Specular.r;
                specularSum[1] += s * specular[1] * light.Specular.g;
                specularSum[2] += s * specular[2] * light.Specular.b;
            }
        }
    }
    Store4(out, std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f),
           std::clamp(diffuse[3], 0.0f, 1.0f));
    if (specularOut)
        for (int k = 0; k < 3; ++k) specularOut[k] = std::clamp(specularSum[k], 0.0f, 1.0f);
}

float VertexFog(const DWORD* rs, float depth)
{
    float start = FloatState(rs, D3DRS_FOGSTART), end = FloatState(rs, D3DRS_FOGEND);
    float density = FloatState(rs, D3DRS_FOGDENSITY);
    float f = 1.0f;
    switch (rs[D3DRS_FOGVERTEXMODE]) {
    case D3DFOG_LINEAR: f = end != start ? (end - depth) / (end - start) : (depth < end ? 1.0f : 0.0f); break;
    case D3DFOG_EXP: f = std::exp(-density * depth); break;
    case D3DFOG_EXP2: f = std::exp(-(density * depth) * (density * depth)); break;
    default: break;
    }
    return std::clamp(f, 0.0f, 1.0f);
}

// Without lighting the specular colour is the vertex's own (black when the
// vertex has none).
void UnlitSpecular(const float* vertexSpecular, float out[3])
{
    for (int k = 0; k < 3; ++k) out[k] = vertexSpecular ? vertexSpecular[k] : 0.0f;
}

} // namespace

uint32_t Rs_FvfStride(DWORD fvf)
{
    RsFvfLayout l;
    return DecodeFvf(fvf, &l) ? l.stride : 0;
}

void RsMatrix_Multiply(const float a[4][4], const float b[4][4], float out[4][4])
{
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    std::memcpy(out, r, sizeof r);
}

bool RsVertex_Setup(const RsState& state, DWORD fvf, RsVertexSetup* s)
{
    if (!DecodeFvf(fvf, &s->layout)) return false;
    s->stageCount = state.pixelShader ? RsShader_StageCount(*state.pixelShader) : 0;
    while (!state.pixelShader && s->stageCount < D3D_MAX_STAGES &&
           state.stageStates[s->stageCount][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++s->stageCount;
    s->specular = state.renderStates[D3DRS_SPECULARENABLE] != 0;
    s->specularAttr = kAttrTex + 3 * int(s->stageCount);
    const RsFvfLayout& l = s->layout;
    const DWORD* rs = state.renderStates;
    const bool vertexFog =
        rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE;
    // The plain vertex (see RsVertexSetup): its fog factor is 1, as it
    // has no specular colour to take one from.
    s->plain = l.specular < 0 && !s->specular && s->stageCount <= 1 &&
               (l.pretransformed || (!rs[D3DRS_LIGHTING] && !vertexFog));
    s->plainTex = -1;
    if (s->plain && s->stageCount == 1) {
        const DWORD* ts = state.stageStates[0];
        const DWORD tci = ts[D3DTSS_TEXCOORDINDEX];
        const int given = tci < l.texCount ? l.texSize[tci] : (tci & 0xFFFF0000u) ? -1 : 0;
        const bool untransformed = l.pretransformed || (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) == D3DTTFF_DISABLE;
        s->plain = untransformed && (given == 0 || given == 2);
        if (given == 2) s->plainTex = l.texOffset[tci];
    }
    // Pre-transformed vertices use none of the matrices.
    if (l.pretransformed) return true;

    RsMatrix_Multiply(state.world.m, state.view.m, s->worldView);
    RsMatrix_Multiply(s->worldView, state.projection.m, s->worldViewProj);
    // The camera-space normal serves vertex fog and generated texture
    // coordinates alone (RsVertex_Attributes's needEye).
    bool eye = vertexFog;
    for (uint32_t k = 0; k < s->stageCount && !eye; ++k)
        eye = (state.stageStates[k][D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u) != 0;
    if (eye) NormalMatrix(s->worldView, s->normalToEye);
    // The world matrix, its normals' and the camera in world space serve
    // lighting alone.
    if (!rs[D3DRS_LIGHTING]) return true;
    Copy4(state.world.m, s->world);
    NormalMatrix(state.world.m, s->normalToWorld);

    // The camera in world space from the view matrix v = w A + t (A its
    // upper 3x3): the eye is where v = 0, w = -t A^-1; the camera's forward
    // axis is the w that maps to (0, 0, 1), row 2 of A^-1.  NormalMatrix
    // gives the inverse transpose of A.
    float invT[3][3];
    NormalMatrix(state.view.m, invT);
    const float* t = state.view.m[3];
    for (int k = 0; k < 3; ++k) {
        s->eyeInWorld[k] = -(t[0] * invT[k][0] + t[1] * invT[k][1] + t[2] * invT[k][2]);
        s->toViewer[k] = -invT[k][2];
    }
    Normalise3(s->toViewer);
    return true;
}

// The position is stored whole, in one write: a load of it whole soon
// after must not span several smaller writes still in flight (it would wait
// for them to reach the cache).
void RsVertex_Position(const RsVertexSetup& setup, const uint8_t* v, float pos[4])
{
#if defined(__SSE2__)
    _mm_storeu_ps(pos, RsVertex_PositionOf(setup, v));
#else
    if (setup.layout.pretransformed) {
        std::memcpy(pos, v, 16);
        return;
    }
    const float p[4] = {LoadFloat(v), LoadFloat(v + 4), LoadFloat(v + 8), 1.0f};
    Transform4(p, setup.worldViewProj, pos);
#endif
}

void RsVertex_Process(const RsState& state, const RsVertexSetup& setup, const uint8_t* v, RsVtx* out)
{
    RsVertex_Position(setup, v, out->pos);
    RsVertex_Attributes(state, setup, v, out);
}

void RsVertex_Attributes(const RsState& state, const RsVertexSetup& setup, const uint8_t* v, RsVtx* out)
{
    const RsFvfLayout& l = setup.layout;
    if (setup.plain) {
        // What the general steps below make of such a vertex: its diffuse
        // colour (white without one), fog 1 and the stage's coordinates
        // (u, v, 0; 1, 0, 0 for a vertex without the set).
        if (l.diffuse >= 0)
            LoadColour(v + l.diffuse, out->attr + kAttrColour);
        else
            Store4(out->attr + kAttrColour, 1.0f, 1.0f, 1.0f, 1.0f);
        if (setup.stageCount == 0)
            out->attr[kAttrFog] = 1.0f;
        else if (setup.plainTex >= 0)
            Store4(out->attr + kAttrFog, 1.0f, LoadFloat(v + setup.plainTex), LoadFloat(v + setup.plainTex + 4), 0.0f);
        else
            Store4(out->attr + kAttrFog, 1.0f, 1.0f, 0.0f, 0.0f);
        return;
    }
    const DWORD* rs = state.renderStates;
    const bool pretransformed = l.pretransformed;
    float p[4] = {LoadFloat(v), LoadFloat(v + 4), LoadFloat(v + 8), 1.0f};
    float diffuseStore[4], specularStore[4];
    float* diffuse = nullptr;
    float* specular = nullptr;
    if (l.diffuse >= 0) LoadColour(v + l.diffuse, diffuseStore), diffuse = diffuseStore;
    if (l.specular >= 0) LoadColour(v + l.specular, specularStore), specular = specularStore;
    float normal[3] = {0, 0, 0};
    if (l.normal >= 0)
        normal[0] = LoadFloat(v + l.normal), normal[1] = LoadFloat(v + l.normal + 4),
        normal[2] = LoadFloat(v + l.normal + 8);

    // The camera-space position and normal, worked out at first need (vertex
    // fog and generated texture coordinates).
    float eye[4] = {p[0], p[1], p[2], 1.0f};
    float eyeNormal[3] = {0, 0, 1};
    bool eyeReady = pretransformed;
    auto needEye = [&] {
        if (eyeReady) return;
        Transform4(p, setup.worldView, eye);
        Transform3(normal, setup.normalToEye, eyeNormal);
        Normalise3(eyeNormal);
        eyeReady = true;
    };
    float* colour = out->attr + kAttrColour;
    float fog = 1.0f;
    if (pretransformed) {
        if (diffuse)
            std::memcpy(colour, diffuse, 16);
        else
            Store4(colour, 1.0f, 1.0f, 1.0f, 1.0f);
        // Pre-transformed vertices carry their fog factor in specular alpha.
        if (specular) fog = specular[3];
        if (setup.specular) UnlitSpecular(specular, out->attr + setup.specularAttr);
    } else {
        if (rs[D3DRS_LIGHTING]) {
            float worldPos[4];
            Transform4(p, setup.world, worldPos);
            float worldNormal[3];
            Transform3(normal, setup.normalToWorld, worldNormal);
            if (rs[D3DRS_NORMALIZENORMALS]) Normalise3(worldNormal);
            Light(state, setup, worldPos, worldNormal, diffuse, specular, colour,
                  setup.specular ? out->attr + setup.specularAttr : nullptr);
        } else {
            if (diffuse)
                std::memcpy(colour, diffuse, 16);
            else
                Store4(colour, 1.0f, 1.0f, 1.0f, 1.0f);
            if (setup.specular) UnlitSpecular(specular, out->attr + setup.specularAttr);
        }
        if (rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
            if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE) {
                needEye();
                fog = VertexFog(rs, std::fabs(eye[2]));
            } else if (specular) {
                fog = specular[3];
            }
        }
    }
    // The first stage's coordinates go out with the fog factor in one write.
    if (setup.stageCount == 0) out->attr[kAttrFog] = fog;
    float first[3] = {0, 0, 0};

    // Texture coordinates of each active stage: a vertex set or a generated
    // vector, padded (a 1 after the last given component, 0 beyond) and
    // optionally multiplied by the stage's texture matrix.
    for (uint32_t s = 0; s < setup.stageCount; ++s) {
        const DWORD* ts = state.stageStates[s];
        DWORD tci = ts[D3DTSS_TEXCOORDINDEX];
        // Written at fixed places only: a store at a varying place followed
        // by wider reads of the array stalls the processor.
        float in[4] = {0, 0, 0, 0};
        int given = 0;
        if (tci & 0xFFFF0000u) needEye();
        switch (tci & 0xFFFF0000u) {
        case D3DTSS_TCI_CAMERASPACENORMAL:
            in[0] = eyeNormal[0], in[1] = eyeNormal[1], in[2] = eyeNormal[2], given = 3;
            break;
        case D3DTSS_TCI_CAMERASPACEPOSITION: in[0] = eye[0], in[1] = eye[1], in[2] = eye[2], given = 3; break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: {
            // Viewer at infinity along -z of camera space: incident (0, 0, 1).
            float incident[3] = {0, 0, 1};
            if (rs[D3DRS_LOCALVIEWER] && !pretransformed) {
                std::memcpy(incident, eye, 12);
                Normalise3(incident);
            }
            float d = Dot3(eyeNormal, incident);
            for (int k = 0; k < 3; ++k) in[k] = incident[k] - 2.0f * d * eyeNormal[k];
            given = 3;
            break;
        }
        default: {
            uint32_t set = tci & 0xFFFF;
            if (set < l.texCount) {
                given = l.texSize[set];
                const uint8_t* at = v + l.texOffset[set];
                in[0] = LoadFloat(at);
                if (given > 1) in[1] = LoadFloat(at + 4);
                if (given > 2) in[2] = LoadFloat(at + 8);
                if (given > 3) in[3] = LoadFloat(at + 12);
            }
            break;
        }
        }
        in[0] = given == 0 ? 1.0f : in[0];
        in[1] = given == 1 ? 1.0f : in[1];
        in[2] = given == 2 ? 1.0f : in[2];
        in[3] = given == 3 ? 1.0f : in[3];
        float* tex = s == 0 ? first : out->attr + kAttrTex + 3 * s;
        DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        DWORD count = flags & 0xFF;
        if (count != D3DTTFF_DISABLE && !pretransformed) {
            float r[4];
            Transform4(in, state.texture[s].m, r);
            if ((flags & D3DTTFF_PROJECTED) && count >= 2 && r[count - 1] != 0.0f)
                for (DWORD k = 0; k + 1 < count; ++k) r[k] /= r[count - 1];
            tex[0] = r[0], tex[1] = r[1], tex[2] = r[2];
        } else {
            tex[0] = in[0], tex[1] = in[1], tex[2] = given >= 3 ? in[2] : 0.0f;
        }
    }
    if (setup.stageCount > 0) Store4(out->attr + kAttrFog, fog, first[0], first[1], first[2]);
}
