// The perspective rows' records (what a draw and a triangle hand them, the
// short rows held back to share a group) and the pieces the SSE2 row and
// its lane forms share: a row's planes at its first pixel and the
// bilinear taps of four lanes.
#pragma once

#include "platform/raster/span.h"

namespace rs_draw {

#if defined(__SSE2__)
// Rows over which 1/w changes (perspective ground: w, the level of detail,
// the level and both texture coordinates change from pixel to pixel), for
// the tiled sampler without fog or alpha test, go four pixels at a time,
// each lane doing the per-pixel loop's operations in the same order (the
// planes stepped pixel by pixel as there; w, the level of detail, the
// nearest level, the less and less-or-equal depth tests, the bilinear blend
// and the combine four lanes at once; the other depth tests lane by lane),
// so the pixels are the same bit for bit.  The pieces below are shared by
// the SSE2 row and the AVX2 row, which differ in how they step the planes
// and fetch the texels.

// The stage's combine as operands (0 diffuse, 1 texture, 2 factor): x
// alone (saturated unless the alpha operation is off) or x times y.
struct Operands {
    int x, y;
    bool saturate;
};

inline Operands OperandsOf(DWORD op, int arg1, int arg2)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return Operands{arg1, -1, true};
    case D3DTOP_SELECTARG2: return Operands{arg2, -1, true};
    default: return Operands{arg1, arg2, true};
    }
}

// What the four-pixel rows take from the draw, once per triangle (see
// PerspectiveRowsOf).
struct FourRow {
    Operands colour, alpha;
    __m128 factors[4]; // texture factor, one register a channel (b, g, r, a)
    __m128i lastLevel;
    bool nearest;  // the nearest mip level, read from the exponent of rho
    bool lessTest; // depth less or less-or-equal: tested four lanes at once
    // After the stage: vertex fog towards fogColour (b, g, r), the alpha
    // test, and a 16-bit R5G6B5 target instead of a 32-bit one; blending
    // one and one (additive) or zero and inverse source colour (multiply)
    // instead of source alpha over inverse source alpha.
    bool fog, alphaTest, narrow, additive, multiply;
    __m128 fogColour[3];
    DWORD alphaFunc;
    __m128 alphaRef;
};

inline FourRow FourRowOf(const Context& ctx, const TiledSampler& tiled)
{
    const SingleStage& f = ctx.single;
    FourRow r;
    r.colour = OperandsOf(f.colourOp, f.colourArg1, f.colourArg2);
    r.alpha = f.alphaOp == D3DTOP_DISABLE ? Operands{0, -1, false} : OperandsOf(f.alphaOp, f.alphaArg1, f.alphaArg2);
    r.factors[0] = _mm_set1_ps(ctx.factor[2]), r.factors[1] = _mm_set1_ps(ctx.factor[1]);
    r.factors[2] = _mm_set1_ps(ctx.factor[0]), r.factors[3] = _mm_set1_ps(ctx.factor[3]);
    r.lastLevel = _mm_set1_epi32(int32_t(tiled.maxLevel));
    r.nearest = ctx.lodUse[0] == LodUse::kNearest && tiled.mipmapped;
    r.lessTest = ctx.zFunc == D3DCMP_LESSEQUAL || ctx.zFunc == D3DCMP_LESS;
    r.fog = ctx.fogOn;
    for (int k = 0; k < 3; ++k) r.fogColour[k] = _mm_set1_ps(ctx.fogColour[2 - k]);
    r.alphaTest = ctx.alphaTest;
    r.alphaFunc = ctx.alphaFunc;
    r.alphaRef = _mm_set1_ps(ctx.alphaRef);
    r.narrow = !ctx.wide;
    r.additive = ctx.blendOn && ctx.srcBlend == D3DBLEND_ONE && ctx.dstBlend == D3DBLEND_ONE;
    r.multiply = ctx.blendOn && ctx.srcBlend == D3DBLEND_ZERO && ctx.dstBlend == D3DBLEND_INVSRCCOLOR;
    return r;
}

// The planes the perspective rows read, in their order: colour b, g, r,
// a, then these.
constexpr int kPlaneU = 4, kPlaneV = 5, kPlaneRhw = 6, kPlaneFog = 7;

// Short rows of a triangle, and the last pixels of longer ones, held back
// by the perspective rows to be drawn side by side in one group (see
// PerspectiveAvx512): row r's n[r] pixels from (px[r] + skip[r], y[r]), in
// lanes start[r] .. start[r] + n[r] - 1, with its edge values at px[r] (row
// r in column r).
struct HeldRows {
    static constexpr int kRows = 8, kLanes = 16;
    int count = 0, lanes = 0;
    int32_t y[kRows] = {}, px[kRows] = {}, skip[kRows] = {}, n[kRows] = {}, start[kRows] = {};
    void* colour[kRows] = {}; // the row's first pixel in the target
    void* depth[kRows] = {};  // and in the depth buffer (null without)
    alignas(64) double edge[3][kRows] = {};

    // The lanes of row r.
    uint32_t Mask(int r) const { return ((1u << n[r]) - 1) << start[r]; }
};

// What the perspective rows of one triangle take: the draw's sampler and
// combine (PerspectiveDrawOf, once a draw), and the triangle's planes laid
// out for loading (PerspectiveTriangle).  A row's planes at its first pixel
// come from the three edge values there (see RowBases).
struct PerspectiveRows {
    const Context* ctx;
    TiledSampler tiled; // no levels without a texture
    FourRow fr;
    bool textured; // false: the texture reads white
    bool lodOn, clearAlpha;
    // The game's common draws, whose lane rows take these decisions when
    // compiled: depth (where tested) less or equal, the alpha test (where
    // on) greater, a 32-bit target whose alpha reads as set, no level of
    // detail.
    bool common;
    double sizeU, sizeV; // the top level's size in texels
    // The triangle's part.
    alignas(32) double planeStep[4]; // along x: u, v, 1/w, depth
    double downU, downV, rhwY;       // along y: u, v, 1/w
    // Each vertex's coefficients of the planes the rows take in single
    // precision (colour b, g, r, a, u, v, 1/w, fog), and of depth; the
    // steps along x of those eight rounded to float.
    alignas(64) double rowCoef[3][8];
    double zCoef[3];
    alignas(32) float rowStep[8];
    // Short rows of the triangle held back to share a group, and what draws
    // them (DrawHeldRow).  Rows of one triangle never share a pixel, so the
    // order in which they are drawn changes nothing.
    mutable HeldRows held;
    mutable void (*drawHeld)(const PerspectiveRows&) = nullptr;
};

// Draws the rows the triangle's rows hold back, if any; before the draw's
// next triangle.
inline void DrawHeldRow(const PerspectiveRows& pr)
{
    if (!pr.drawHeld) return;
    const auto draw = pr.drawHeld;
    pr.drawHeld = nullptr;
    draw(pr);
}

// A row's planes at its first pixel from the edge values there, as
// RasterTriangle works them out for the other paths (e0 c0 + e1 c1 + e2 c2
// in double, in that order), the eight rounded to float; depth stays double.
[[gnu::always_inline]] inline double RowDepth(const PerspectiveRows& pr, const double* edge)
{
    return edge[0] * pr.zCoef[0] + edge[1] * pr.zCoef[1] + edge[2] * pr.zCoef[2];
}

[[gnu::always_inline]] inline void RowBases(const PerspectiveRows& pr, const double* edge, float* bases)
{
    for (int j = 0; j < 8; ++j)
        bases[j] = float(edge[0] * pr.rowCoef[0][j] + edge[1] * pr.rowCoef[1][j] + edge[2] * pr.rowCoef[2][j]);
}

// floor of each lane as FloorInt takes it: the truncation, one lower where
// it lies above.
[[gnu::always_inline]] inline __m128i FloorLanes(__m128 x)
{
    const __m128i i = _mm_cvttps_epi32(x);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), x)));
}

// The bilinear taps of four lanes at texture coordinates (tu, tv) (finite)
// on levels of the given sizes, as TiledRowsAt and TiledTexels take them:
// the wrapped texel columns and rows and the four weights.
struct FourTaps {
    __m128i c0, c1, r0, r1;
    __m128 w00, w01, w10, w11;
};

[[gnu::always_inline]] inline FourTaps TapsFour(__m128i widths, __m128i heights, __m128 tu, __m128 tv, bool pow2)
{
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), limit = _mm_set1_ps(65536.0f);
    const __m128i oneI = _mm_set1_epi32(1);
    const __m128 y = _mm_sub_ps(
        _mm_mul_ps(_mm_max_ps(_mm_min_ps(tv, limit), _mm_sub_ps(_mm_setzero_ps(), limit)), _mm_cvtepi32_ps(heights)),
        half);
    const __m128 x = _mm_sub_ps(
        _mm_mul_ps(_mm_max_ps(_mm_min_ps(tu, limit), _mm_sub_ps(_mm_setzero_ps(), limit)), _mm_cvtepi32_ps(widths)),
        half);
    const __m128i y0 = FloorLanes(y), x0 = FloorLanes(x);
    const __m128 fy = _mm_sub_ps(y, _mm_cvtepi32_ps(y0)), gy = _mm_sub_ps(one, fy);
    const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0)), gx = _mm_sub_ps(one, fx);
    const __m128i maskX = _mm_sub_epi32(widths, oneI), maskY = _mm_sub_epi32(heights, oneI);
    FourTaps t;
    if (pow2) {
        t.c0 = _mm_and_si128(x0, maskX), t.c1 = _mm_and_si128(_mm_add_epi32(x0, oneI), maskX);
        t.r0 = _mm_and_si128(y0, maskY), t.r1 = _mm_and_si128(_mm_add_epi32(y0, oneI), maskY);
    } else {
        // Lane by lane by the remainder.
        alignas(16) int32_t x[4], y[4], w[4], h[4], c0[4], c1[4], r0[4], r1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(x), x0), _mm_store_si128(reinterpret_cast<__m128i*>(y), y0);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), widths), _mm_store_si128(reinterpret_cast<__m128i*>(h), heights);
        for (int i = 0; i < 4; ++i) {
            c0[i] = WrapIndex(x[i], w[i]), c1[i] = WrapIndex(x[i] + 1, w[i]);
            r0[i] = WrapIndex(y[i], h[i]), r1[i] = WrapIndex(y[i] + 1, h[i]);
        }
        t.c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(c0));
        t.c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(c1));
        t.r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(r0));
        t.r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(r1));
    }
    t.w00 = _mm_mul_ps(gx, gy), t.w01 = _mm_mul_ps(fx, gy), t.w10 = _mm_mul_ps(gx, fy), t.w11 = _mm_mul_ps(fx, fy);
    return t;
}

// The row functions of the perspective rows, indexed by blend x 2 + depth (see PlanSpan):
// the SSE2 row (row4.cpp) and its AVX2 and AVX-512 forms (lane_row_avx2.cpp,
// lane_row_avx512.cpp).
using PerspectiveRowFunction = void (*)(const PerspectiveRows&, int32_t y, int32_t x0, int32_t x1, const double* edge);
template <bool kBlend, bool kDepth>
void PerspectiveFour(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge);
#if VOST_RS_AVX2
template <bool kBlend, bool kDepth>
void PerspectiveAvx2(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge);
template <bool kBlend, bool kDepth>
void PerspectiveAvx512(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge);
#endif

// The draw's part of the perspective rows in `rows`, or null where the draw has none.
PerspectiveRows* PerspectiveDrawOf(const Context& ctx, PerspectiveRows* rows);
// The triangle's part of `r` (see row4.cpp).
void PerspectiveTriangle(PerspectiveRows* r, const ScreenVtx* const v[3], double inv, const double dx[3],
                         const double dy[3]);
#else
struct PerspectiveRows {};
inline PerspectiveRows* PerspectiveDrawOf(const Context&, PerspectiveRows*) { return nullptr; }
#endif

} // namespace rs_draw
