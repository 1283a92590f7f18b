// Internal pieces of the rasteriser shared by its source files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/raster/raster.h"

// Attribute layout of a processed vertex: diffuse RGBA, fog factor, three
// texture coordinates per active stage, then (with specular enabled) the
// specular RGB right after the last active stage.
constexpr int kAttrColour = 0;
constexpr int kAttrFog = 4;
constexpr int kAttrTex = 5;
constexpr int kAttrCount = kAttrTex + 3 * int(D3D_MAX_STAGES) + 3;

// A vertex after the vertex pipeline.  pos is in clip space (x, y, z, w)
// for transformed vertices; for pre-transformed ones it already holds the
// screen position (x, y in pixels, z, 1/w).
struct RsVtx {
    float pos[4];
    float attr[kAttrCount];
};

// Where each part of a vertex of one flexible vertex format lies (byte
// offsets, -1 absent).
struct RsFvfLayout {
    uint32_t position = 0; // bytes of the position block
    int normal = -1, diffuse = -1, specular = -1;
    int texOffset[8] = {};
    int texSize[8] = {}; // floats per set
    uint32_t texCount = 0;
    uint32_t stride = 0;
    bool pretransformed = false;
};

// Vertex pipeline: transforms, lights and generates coordinates for one
// vertex of the draw's format.  The setup is made once per draw, the
// format's layout decoded with it.
struct RsVertexSetup {
    RsFvfLayout layout;
    uint32_t stageCount; // stages before the first disabled one
    bool specular;       // SPECULARENABLE: specular RGB is produced at specularAttr
    int specularAttr;
    // The common plain vertex: no lighting, vertex fog or specular colour,
    // at most one stage, its coordinates the vertex's own two (plainTex:
    // their byte offset, -1 for a vertex without that set) untransformed.
    // RsVertex_Attributes makes it in a few loads and stores.
    bool plain;
    int plainTex;
    // Made only for the draws that use them: none for pre-transformed
    // vertices, normalToEye for vertex fog and generated texture
    // coordinates, the world-space ones with lighting on.
    float eyeInWorld[3]; // the camera position, world space
    float toViewer[3];   // unit vector towards a viewer at infinity, world space
    float worldView[4][4];
    float worldViewProj[4][4];
    float normalToWorld[3][3];
    float normalToEye[3][3];
    float world[4][4];
};

// False (and nothing drawn) for a format with an unknown position kind.
bool RsVertex_Setup(const RsState& state, DWORD fvf, RsVertexSetup* setup);
void RsVertex_Process(const RsState& state, const RsVertexSetup& setup, const uint8_t* vertex, RsVtx* out);
// The two halves of RsVertex_Process, for a draw that looks at where a
// vertex lies before lighting it: the position (clip space, or the screen
// position of a pre-transformed vertex) and everything else (out->pos is
// left alone).
void RsVertex_Position(const RsVertexSetup& setup, const uint8_t* vertex, float pos[4]);
#if defined(__SSE2__)
// RsVertex_Position's result in a register, for the draw to test and
// project without a round trip through memory.  The transform takes a
// column a lane: the same products summed in the same order as
// RsVertex_Process's scalar sums, each lane rounded as they are; the last
// product is the last row itself (times 1).
inline __m128 RsVertex_PositionOf(const RsVertexSetup& setup, const uint8_t* v)
{
    if (setup.layout.pretransformed) return _mm_loadu_ps(reinterpret_cast<const float*>(v));
    const float(&m)[4][4] = setup.worldViewProj;
    float x, y, z;
    std::memcpy(&x, v, 4), std::memcpy(&y, v + 4, 4), std::memcpy(&z, v + 8, 4);
    __m128 r =
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), _mm_loadu_ps(m[0])), _mm_mul_ps(_mm_set1_ps(y), _mm_loadu_ps(m[1])));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(z), _mm_loadu_ps(m[2])));
    return _mm_add_ps(r, _mm_loadu_ps(m[3]));
}
#endif
void RsVertex_Attributes(const RsState& state, const RsVertexSetup& setup, const uint8_t* vertex, RsVtx* out);

// Samples a texture (r, g, b, a in 0..1); an empty texture reads white.
void Rs_SampleColour(const RsTexture& texture, const DWORD* stageStates, float u, float v, float lod, float out[4]);
// Anisotropic sample: the average of taps samples at level of detail lod
// spread evenly over the segment (u, v) +- axis / 2 (tap i at offset
// ((i + 0.5) / taps - 0.5) x axis).
void Rs_SampleAlong(const RsTexture& texture, const DWORD* stageStates, float u, float v, float lod,
                    const float axis[2], int taps, float out[4]);
// Samples a cube texture along a direction.
void Rs_SampleCube(const RsTexture& texture, const DWORD* stageStates, float x, float y, float z, float out[4]);

// Tests: true sends every triangle through the general pixel pipeline
// instead of the specialised spans chosen per draw, so that the two can be
// compared pixel for pixel.
void RsRaster_SetGeneralSpansOnly(bool on);
// Tests: false keeps the specialised spans to their SSE2 form where the
// processor has AVX2 (on by default there).  Returns whether the AVX2 form
// is now in use.
bool RsRaster_SetAvx2(bool on);
// Tests: false keeps the perspective rows to their AVX2 form (groups of
// eight) where the processor has AVX-512 as well (on by default there:
// groups of sixteen and eight; used only while the AVX2 form is).  Returns
// whether the AVX-512 form is allowed.
bool RsRaster_SetAvx512(bool on);

void RsMatrix_Multiply(const float a[4][4], const float b[4][4], float out[4][4]);

// Sub-pixel precision of the triangles' edge functions: 8 fractional bits.
constexpr double kRsSubPixel = 256.0;

// A screen coordinate on the edge functions' sub-pixel grid, rounded half
// away from zero: std::llround(double(v) * kRsSubPixel), without the library
// call.  The product is exact and has at most 24 significant bits, so adding
// a half of the same sign is exact wherever it matters (below 2^52; the
// values above are even integers, which a half added rounds back to) and
// truncating gives the rounded value.  Where that does not fit 64 bits (and
// for infinities and not-a-number) the x86-64 conversion gives INT64_MIN,
// as std::llround does there.
inline int64_t RsSnapToSubPixel(float v)
{
    const double d = double(v) * kRsSubPixel;
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(d + std::copysign(0.5, d)));
#else
    return int64_t(std::llround(d));
#endif
}

// Worker threads (workers.cpp): runs task(arg, i, count) once for each i
// below count (at most kMaxRasterThreads), on the calling thread and worker
// threads made at first need (each i on whichever of them takes it first),
// and returns when every one has finished.  One run at a time.
using RsTask = void (*)(void* arg, uint32_t index, uint32_t count);
void RsWorkers_Run(uint32_t count, RsTask task, void* arg);

// A stream of items (workers.cpp) run in `lanes` lanes (at most
// kMaxRasterThreads) by `threads` threads: the caller and threads - 1
// workers.  Every item published is run once in every lane as
// task(arg, item, lane, lanes); a lane runs its items in order, on one
// thread at a time, so what a lane's items write is written in item order.
// What the caller wrote for an item before publishing it is seen by
// whoever runs it.  Open starts the workers on the stream and returns;
// Publish makes items 0 .. items - 1 available (the count only grows)
// and wakes up to `wake` sleeping workers for them (workers awake take them
// anyway; what nobody takes waits for the close); Close has the caller help
// until every lane has run every item published and returns when all is
// done.  One stream at a time, and no run while it is open; the caller's
// thread opens, publishes and closes.
using RsItemTask = void (*)(void* arg, uint32_t item, uint32_t lane, uint32_t lanes);
void RsWorkers_Open(uint32_t threads, uint32_t lanes, RsItemTask task, void* arg);
void RsWorkers_Publish(uint32_t items, uint32_t wake);
void RsWorkers_Close();

// ---- sampling, inline so that the pixel pipeline can take it in ----------------
namespace rs_sample {

inline constexpr float kByte = 1.0f / 255.0f;

inline void Unpack(uint32_t argb, float out[4])
{
    out[0] = float((argb >> 16) & 255) * kByte;
    out[1] = float((argb >> 8) & 255) * kByte;
    out[2] = float(argb & 255) * kByte;
    out[3] = float(argb >> 24) * kByte;
}

#if defined(__SSE2__)
// The channels of 0xAARRGGBB as floats in lanes r, g, b, a.
inline __m128 Channels(uint32_t argb)
{
    __m128i v = _mm_cvtsi32_si128(int(argb)); // bytes b, g, r, a
    v = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    v = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_cvtepi32_ps(v);
}
#endif

// Texel index along one axis; -1 means "outside: use the border colour".
inline int Address(int i, int n, DWORD mode)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        int period = 2 * n;
        int m = ((i % period) + period) % period;
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_CLAMP: return std::clamp(i, 0, n - 1);
    case D3DTADDRESS_BORDER: return (i < 0 || i >= n) ? -1 : i;
    default: {
        if ((n & (n - 1)) == 0) return i & (n - 1);
        int m = i % n;
        return m < 0 ? m + n : m;
    }
    }
}

// floor(x) as an integer, for the clamped texel coordinates the sampler
// uses (well inside the int range): the truncation, one lower for negative
// non-integers.  Same value as std::floor, without a library call.
inline int FloorInt(float x)
{
    int i = int(x);
    return float(i) > x ? i - 1 : i;
}

inline uint32_t Fetch(const RsTexLevel& level, int ix, int iy, DWORD border)
{
    if (ix < 0 || iy < 0) return border;
    return level.texels[size_t(iy) * level.width + size_t(ix)];
}

// Pixel centres sit on integer coordinates, texel centres at half texels:
// point sampling picks floor(u W), linear blends the four texels around
// u W - 0.5.
inline void SampleLevel(const RsTexLevel& level, float u, float v, DWORD filter, const DWORD* ts, float out[4])
{
    int w = int(level.width), h = int(level.height);
    DWORD au = ts[D3DTSS_ADDRESSU], av = ts[D3DTSS_ADDRESSV], border = ts[D3DTSS_BORDERCOLOR];
    float x = u * float(w), y = v * float(h);
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC) {
        int ix = Address(FloorInt(x), w, au), iy = Address(FloorInt(y), h, av);
        Unpack(Fetch(level, ix, iy, border), out);
        return;
    }
    x -= 0.5f, y -= 0.5f;
    int x0 = FloorInt(x), y0 = FloorInt(y);
    float fx = x - float(x0), fy = y - float(y0);
    uint32_t t[4];
    if (au == D3DTADDRESS_WRAP && av == D3DTADDRESS_WRAP && (w & (w - 1)) == 0 && (h & (h - 1)) == 0) {
        // The common tiled case: wrapping by masks, never the border.
        const uint32_t* row0 = level.texels + size_t(y0 & (h - 1)) * size_t(w);
        const uint32_t* row1 = level.texels + size_t((y0 + 1) & (h - 1)) * size_t(w);
        int ix0 = x0 & (w - 1), ix1 = (x0 + 1) & (w - 1);
        t[0] = row0[ix0], t[1] = row0[ix1], t[2] = row1[ix0], t[3] = row1[ix1];
    } else {
        int ix0 = Address(x0, w, au), ix1 = Address(x0 + 1, w, au);
        int iy0 = Address(y0, h, av), iy1 = Address(y0 + 1, h, av);
        t[0] = Fetch(level, ix0, iy0, border), t[1] = Fetch(level, ix1, iy0, border);
        t[2] = Fetch(level, ix0, iy1, border), t[3] = Fetch(level, ix1, iy1, border);
    }
    float wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
#if defined(__SSE2__)
    // The four channels side by side, summed in the scalar path's order.
    __m128 sum = _mm_mul_ps(Channels(t[0]), _mm_set1_ps(wt[0]));
    for (int i = 1; i < 4; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(Channels(t[i]), _mm_set1_ps(wt[i])));
    _mm_storeu_ps(out, _mm_mul_ps(sum, _mm_set1_ps(kByte)));
    return;
#endif
    static constexpr int kShift[4] = {16, 8, 0, 24};
    for (int k = 0; k < 4; ++k) {
        float s = 0.0f;
        for (int i = 0; i < 4; ++i) s += float((t[i] >> kShift[k]) & 255) * wt[i];
        out[k] = s * kByte;
    }
}

inline void SampleChain(const RsTexLevel* levels, uint32_t levelCount, const DWORD* ts, float u, float v, float lod,
                        float out[4])
{
    if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0.0f;
    // Keep coordinates in a range where float texel maths stays exact.
    u = std::clamp(u, -65536.0f, 65536.0f);
    v = std::clamp(v, -65536.0f, 65536.0f);
    DWORD mip = ts[D3DTSS_MIPFILTER];
    if (!std::isfinite(lod)) lod = 0.0f;
    if (lod <= 0.0f || levelCount <= 1 || mip == D3DTEXF_NONE) {
        DWORD filter = lod <= 0.0f ? ts[D3DTSS_MAGFILTER] : ts[D3DTSS_MINFILTER];
        SampleLevel(levels[0], u, v, filter, ts, out);
        return;
    }
    float maxLevel = float(levelCount - 1);
    DWORD filter = ts[D3DTSS_MINFILTER];
    if (mip == D3DTEXF_POINT) {
        int level = int(std::min(std::floor(lod + 0.5f), maxLevel));
        SampleLevel(levels[level], u, v, filter, ts, out);
        return;
    }
    float l = std::min(lod, maxLevel);
    int l0 = int(std::floor(l));
    int l1 = std::min(l0 + 1, int(levelCount - 1));
    float f = l - float(l0);
    float a[4], b[4];
    SampleLevel(levels[l0], u, v, filter, ts, a);
    SampleLevel(levels[l1], u, v, filter, ts, b);
    for (int k = 0; k < 4; ++k) out[k] = a[k] * (1 - f) + b[k] * f;
}

} // namespace rs_sample
