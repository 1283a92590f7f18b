// The specialised spans' shared pieces: a triangle's row as a span function
// takes it, the tiled sampler (wrapping, linear, one level or the nearest)
// in lanes b, g, r, a, and four shaded pixels blended and packed.  The
// spans (span.cpp), the four-pixel and lane rows and the two-stage spans
// all sample and pack through these.
#pragma once

#include "platform/raster/draw.h"

namespace rs_draw {

// One row of a triangle handed to a span function: pixels x0..x1 of row y,
// the interpolated planes at x0 (value) and their steps along x and y.
struct SpanRow {
    int32_t y, x0, x1;
    const double* value;
    const double* ddx;
    const double* ddy;
    int kRhw, kZ;
};

#if defined(__SSE2__)
// The sampler of the specialised spans for the usual texture: wrapping in u
// and v, linear minify and magnify, one level or the nearest level.  The
// operations are those of rs_sample::SampleChain and SampleLevel for that
// case, in the same order.  Levels whose sides are powers of two wrap by
// masks; others by the remainder, which picks the same texels as the
// general sampler's Address.
struct TiledSampler {
    const RsTexLevel* levels = nullptr;
    bool mipmapped = false; // more than one level and the nearest-level mip filter
    bool pow2 = true;       // every level a power of two on both sides
    float maxLevel = 0.0f;
};

// Sides the tiled sampler takes when they are not powers of two: small
// enough that every texel coordinate of a clamped u or v (at most 65536
// times the side) and its remainder stay well inside 32 bits.
constexpr uint32_t kLargestWrappedSide = 16384;

inline bool IsPow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

inline bool TiledSamplerFits(const RsTexture& t, const DWORD* ts)
{
    if (t.cube || !t.levels || t.levelCount == 0 || ts[D3DTSS_ADDRESSU] != D3DTADDRESS_WRAP ||
        ts[D3DTSS_ADDRESSV] != D3DTADDRESS_WRAP || ts[D3DTSS_MINFILTER] != D3DTEXF_LINEAR ||
        ts[D3DTSS_MAGFILTER] != D3DTEXF_LINEAR ||
        (ts[D3DTSS_MIPFILTER] != D3DTEXF_NONE && ts[D3DTSS_MIPFILTER] != D3DTEXF_POINT))
        return false;
    for (uint32_t i = 0; i < t.levelCount; ++i) {
        uint32_t w = t.levels[i].width, h = t.levels[i].height;
        if (w == 0 || h == 0 || !t.levels[i].texels) return false;
        if ((!IsPow2(w) || !IsPow2(h)) && (w > kLargestWrappedSide || h > kLargestWrappedSide)) return false;
    }
    return true;
}

// Whether every level of a texture the tiled sampler takes wraps by masks.
inline bool TiledPow2(const RsTexture& t)
{
    for (uint32_t i = 0; i < t.levelCount; ++i)
        if (!IsPow2(t.levels[i].width) || !IsPow2(t.levels[i].height)) return false;
    return true;
}

// Texel index i wrapped into 0..n-1, as rs_sample::Address wraps it: by a
// mask for a power of two, else the remainder (no division for an index
// already inside, as most are).
[[gnu::always_inline]] inline int WrapIndex(int i, int n)
{
    if ((n & (n - 1)) == 0) return i & (n - 1);
    if (uint32_t(i) < uint32_t(n)) return i;
    const int m = i % n;
    return m < 0 ? m + n : m;
}

// The channels of 0xAARRGGBB as floats in lanes b, g, r, a (memory order).
[[gnu::always_inline]] inline __m128 ChannelsBgra(uint32_t argb)
{
    __m128i v = _mm_cvtsi32_si128(int(argb));
    v = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    v = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    return _mm_cvtepi32_ps(v);
}

// The level a tiled sample reads, from a finite level of detail.
[[gnu::always_inline]] inline const RsTexLevel* TiledLevel(const TiledSampler& s, float lod)
{
    const RsTexLevel* level = s.levels;
    if (lod > 0.0f && s.mipmapped) level += int(std::min(std::floor(lod + 0.5f), s.maxLevel));
    return level;
}

// What a tiled sample takes from its level and a finite v: the two texel
// rows and the weights (1 - fy, 1 - fy, fy, fy).
struct TiledRows {
    const uint32_t* row0;
    const uint32_t* row1;
    int width;
    __m128 wy;
};

[[gnu::always_inline]] inline TiledRows TiledRowsAt(const RsTexLevel* level, float v)
{
    v = std::clamp(v, -65536.0f, 65536.0f);
    const int w = int(level->width), h = int(level->height);
    float y = v * float(h);
    y -= 0.5f;
    const int y0 = rs_sample::FloorInt(y);
    const float fy = y - float(y0);
    const __m128 fyv = _mm_set1_ps(fy), gy = _mm_sub_ps(_mm_set1_ps(1.0f), fyv);
    return {level->texels + size_t(WrapIndex(y0, h)) * size_t(w),
            level->texels + size_t(WrapIndex(y0 + 1, h)) * size_t(w), w,
            _mm_shuffle_ps(gy, fyv, _MM_SHUFFLE(0, 0, 0, 0))};
}

// The bilinear blend of the four texels around a finite u on those rows,
// in lanes b, g, r, a.
[[gnu::always_inline]] inline __m128 TiledTexels(const TiledRows& r, float u)
{
    u = std::clamp(u, -65536.0f, 65536.0f);
    const int w = r.width;
    float x = u * float(w);
    x -= 0.5f;
    const int x0 = rs_sample::FloorInt(x);
    const float fx = x - float(x0);
    const int ix0 = WrapIndex(x0, w), ix1 = WrapIndex(x0 + 1, w);
    // Weights (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy in one product.
    const __m128 fxv = _mm_set1_ps(fx), gx = _mm_sub_ps(_mm_set1_ps(1.0f), fxv);
    const __m128 wt = _mm_mul_ps(_mm_unpacklo_ps(gx, fxv), r.wy);
    __m128 sum = _mm_mul_ps(ChannelsBgra(r.row0[ix0]), _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(0, 0, 0, 0)));
    sum = _mm_add_ps(sum, _mm_mul_ps(ChannelsBgra(r.row0[ix1]), _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(1, 1, 1, 1))));
    sum = _mm_add_ps(sum, _mm_mul_ps(ChannelsBgra(r.row1[ix0]), _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(2, 2, 2, 2))));
    sum = _mm_add_ps(sum, _mm_mul_ps(ChannelsBgra(r.row1[ix1]), _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(3, 3, 3, 3))));
    return _mm_mul_ps(sum, _mm_set1_ps(rs_sample::kByte));
}

// Returns b, g, r, a in lanes 0..3: the specialised spans keep colours in
// the target's memory order, which saves a shuffle per texel; each lane
// still does the general sampler's operations (SampleChain, SampleLevel).
[[gnu::always_inline]] inline __m128 TiledSample(const TiledSampler& s, float u, float v, float lod)
{
    if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0.0f;
    if (!std::isfinite(lod)) lod = 0.0f;
    return TiledTexels(TiledRowsAt(TiledLevel(s, lod), v), u);
}

// Combine on values already in lanes.
[[gnu::always_inline]] inline __m128 CombineLanes(DWORD op, __m128 x, __m128 y)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return Saturate(x);
    case D3DTOP_SELECTARG2: return Saturate(y);
    default: return Saturate(_mm_mul_ps(x, y));
    }
}

// Four shaded pixels, one register a channel (b, g, r, a) in 0..1: blended
// onto the B8G8R8A8 words `below` with kBlend (source alpha over inverse
// source alpha, or with `additive` one and one: the sum, as the per-pixel
// path's products by 1 leave each term as it is; with `multiply` zero and
// inverse source colour, the darkening of shadows), else saturated; packed
// as B8G8R8A8 words (alpha 255 with `clearAlpha`). Each lane takes the
// per-pixel path's operations in order.
template <bool kBlend>
inline __m128i BlendAndPackFour(__m128 out[4], __m128i below, bool clearAlpha, bool additive = false,
                                bool multiply = false)
{
    const __m128 byteScale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128i low = _mm_set1_epi32(255), opaque = _mm_set1_epi32(int(0xFF000000u));
    if constexpr (kBlend) {
        if (clearAlpha) below = _mm_or_si128(below, opaque);
        if (additive) {
            for (int k = 0; k < 4; ++k) {
                const __m128 d = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(below, 8 * k), low));
                out[k] = Saturate(_mm_add_ps(out[k], _mm_div_ps(d, byteScale)));
            }
        } else if (multiply) {
            const __m128 one = _mm_set1_ps(1.0f);
            for (int k = 0; k < 4; ++k) {
                const __m128 d = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(below, 8 * k), low));
                out[k] = Saturate(_mm_add_ps(_mm_mul_ps(out[k], _mm_setzero_ps()),
                                             _mm_mul_ps(_mm_div_ps(d, byteScale), _mm_sub_ps(one, out[k]))));
            }
        } else {
            const __m128 srcA = out[3], invA = _mm_sub_ps(_mm_set1_ps(1.0f), srcA);
            for (int k = 0; k < 4; ++k) {
                const __m128 d = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(below, 8 * k), low));
                out[k] = Saturate(_mm_add_ps(_mm_mul_ps(out[k], srcA), _mm_mul_ps(_mm_div_ps(d, byteScale), invA)));
            }
        }
    } else {
        (void)below;
        for (int k = 0; k < 4; ++k) out[k] = Saturate(out[k]);
    }
    // PackSaturatedBgra lane by lane (the values are within 0..255 already).
    __m128i packed = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k)
        packed = _mm_or_si128(packed,
                              _mm_slli_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(out[k], byteScale), half)), 8 * k));
    if (clearAlpha) packed = _mm_or_si128(packed, opaque);
    return packed;
}

using SpanFunction = void (*)(const Context&, const SpanRow&);
// Indexed by blend x 4 + depth x 2 + tiled, then 8 + shader x 2 + depth for
// the two-stage spans (see PlanSpan); span.cpp.
extern const SpanFunction kSpanFunctions[12];
#endif

} // namespace rs_draw
