// The four-pixel perspective rows: rows over which 1/w changes (perspective
// ground) for the tiled sampler without fog or alpha test, four pixels at a
// time in SSE2, each lane doing the per-pixel path's operations in the
// same order, so the pixels are the same bit for bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/row4.h"

namespace rs_draw {

#if defined(__SSE2__)
// ---- four-pixel perspective rows ---------------------------------------------------
//
PerspectiveRows* PerspectiveDrawOf(const Context& ctx, PerspectiveRows* rows)
{
    if (ctx.perspective < 0) return nullptr;
    const RsTexture* tex = ctx.single.texture && ctx.single.texture->levels ? ctx.single.texture : nullptr;
    PerspectiveRows& r = *rows;
    r.ctx = &ctx;
    r.textured = tex != nullptr;
    if (tex) {
        r.tiled.levels = tex->levels;
        r.tiled.mipmapped = tex->levelCount > 1 && ctx.single.ts[D3DTSS_MIPFILTER] == D3DTEXF_POINT;
        r.tiled.pow2 = TiledPow2(*tex);
        r.tiled.maxLevel = float(tex->levelCount - 1);
    }
    r.fr = FourRowOf(ctx, r.tiled);
    r.lodOn = ctx.needLod[0];
    r.clearAlpha = ctx.state.target.format == D3DFMT_X8R8G8B8;
    r.sizeU = tex ? double(tex->levels[0].width) : 0.0, r.sizeV = tex ? double(tex->levels[0].height) : 0.0;
    const bool depth = (ctx.perspective & 1) != 0;
    r.common = (!depth || ctx.zFunc == D3DCMP_LESSEQUAL) && (!ctx.alphaTest || ctx.alphaFunc == D3DCMP_GREATER) &&
               ctx.wide && r.clearAlpha && !r.lodOn;
    r.drawHeld = nullptr;
    return &r;
}

// The triangle's part of `r` from its corners (their attributes as the
// perspective rows' draws have them: one stage, no specular), `inv` = 1 /
// the edge functions' sum, and the edges' steps along x and y.  The planes'
// coefficients and steps are those RasterTriangle works out for the other
// paths, in the same operations.
void PerspectiveTriangle(PerspectiveRows* r, const ScreenVtx* const v[3], double inv, const double dx[3],
                         const double dy[3])
{
    for (int i = 0; i < 3; ++i) {
        const ScreenVtx& s = *v[i];
        const double rhw = s.rhw;
        double* c = r->rowCoef[i];
        c[0] = double(s.attr[kAttrColour + 2]) * rhw * inv;
        c[1] = double(s.attr[kAttrColour + 1]) * rhw * inv;
        c[2] = double(s.attr[kAttrColour]) * rhw * inv;
        c[3] = double(s.attr[kAttrColour + 3]) * rhw * inv;
        c[kPlaneU] = double(s.attr[kAttrTex]) * rhw * inv;
        c[kPlaneV] = double(s.attr[kAttrTex + 1]) * rhw * inv;
        c[kPlaneRhw] = rhw * inv;
        c[kPlaneFog] = double(s.attr[kAttrFog]) * rhw * inv;
        r->zCoef[i] = double(s.z) * inv;
    }
    const double(&c)[3][8] = r->rowCoef;
    double step[8];
    for (int j = 0; j < 8; ++j) step[j] = dx[0] * c[0][j] + dx[1] * c[1][j] + dx[2] * c[2][j];
    for (int j = 0; j < 8; ++j) r->rowStep[j] = float(step[j]);
    r->planeStep[0] = step[kPlaneU], r->planeStep[1] = step[kPlaneV], r->planeStep[2] = step[kPlaneRhw];
    r->planeStep[3] = dx[0] * r->zCoef[0] + dx[1] * r->zCoef[1] + dx[2] * r->zCoef[2];
    r->downU = dy[0] * c[0][kPlaneU] + dy[1] * c[1][kPlaneU] + dy[2] * c[2][kPlaneU];
    r->downV = dy[0] * c[0][kPlaneV] + dy[1] * c[1][kPlaneV] + dy[2] * c[2][kPlaneV];
    r->rhwY = dy[0] * c[0][kPlaneRhw] + dy[1] * c[1][kPlaneRhw] + dy[2] * c[2][kPlaneRhw];
}

// Channel k (b, g, r, a) of four B8G8R8A8 words as floats.
[[gnu::always_inline]] inline __m128 ChannelOf(__m128i words, int k)
{
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8 * k), _mm_set1_epi32(255)));
}

// The less and less-or-equal depth tests of four lanes at depth zf (as
// floats): depth = std::clamp(z, 0, 1) (0 below 0, 1 above 1, else z: a NaN
// stays and fails), stored in `depth`.  ahead: the lanes whose 1/w is above
// 0.  Returns the lanes drawn among the first `lanes`.
[[gnu::always_inline]] inline int LessDepthFour(DWORD zFunc, __m128 zf, int ahead, int lanes, const float* depthAt,
                                                float depth[4])
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 below = _mm_cmplt_ps(zf, _mm_setzero_ps()), above = _mm_cmplt_ps(one, zf);
    const __m128 clamped = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(_mm_or_ps(below, above), zf));
    _mm_store_ps(depth, clamped);
    __m128 d;
    if (lanes == 4) {
        d = _mm_loadu_ps(depthAt);
    } else {
        alignas(16) float stored[4] = {};
        std::memcpy(stored, depthAt, size_t(lanes) * 4);
        d = _mm_load_ps(stored);
    }
    const __m128 pass = zFunc == D3DCMP_LESS ? _mm_cmplt_ps(clamped, d) : _mm_cmple_ps(clamped, d);
    return _mm_movemask_ps(pass) & ahead & ((1 << lanes) - 1);
}

// The other depth tests (and none), lane by lane from the planes' 1/w and
// depth.
template <bool kDepth>
[[gnu::always_inline]] inline int DepthFourByLane(const Context& ctx, const float rhw[4], const float z[4], int lanes,
                                                  const float* depthAt, float depth[4])
{
    int drawn = 0;
    for (int i = 0; i < lanes; ++i) {
        if (!(rhw[i] > 0.0f)) continue;
        if constexpr (kDepth) {
            depth[i] = std::clamp(z[i], 0.0f, 1.0f);
            if (!Compare(ctx.zFunc, depth[i], depthAt[i])) continue;
        }
        drawn |= 1 << i;
    }
    return drawn;
}

// The nearest level straight from the exponent of rho = m 2^e, 0.5 <= m <
// 1, as LevelOfDetail and TiledLevel take it: level e / 2 (at most the
// last) for a finite rho above 1, else level 0.  False, with `index` left
// alone, when a lane's rho is not finite: such groups go the long way.
[[gnu::always_inline]] inline bool NearestLevelsFour(__m128 rhoF, __m128i lastLevel, int32_t index[4])
{
    const __m128i low = _mm_set1_epi32(255);
    const __m128i field = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(rhoF), 23), low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(field, low)) != 0) return false;
    const __m128i level = _mm_srai_epi32(_mm_sub_epi32(field, _mm_set1_epi32(126)), 1);
    const __m128i over = _mm_cmpgt_epi32(level, lastLevel);
    const __m128i capped = _mm_or_si128(_mm_andnot_si128(over, level), _mm_and_si128(over, lastLevel));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index),
                     _mm_and_si128(capped, _mm_castps_si128(_mm_cmpgt_ps(rhoF, _mm_set1_ps(1.0f)))));
    return true;
}

// Each lane's level from its rho the long way (LevelOfDetail, TiledLevel).
inline void LevelsFourByLane(const Context& ctx, const TiledSampler& tiled, const double rho[4], int32_t index[4])
{
    for (int i = 0; i < 4; ++i) {
        const float lod = LevelOfDetail(ctx.lodUse[0], float(rho[i]));
        index[i] = int32_t(TiledLevel(tiled, std::isfinite(lod) ? lod : 0.0f) - tiled.levels);
    }
}

// The texels of the four taps lane by lane, each lane on its own level:
// q[0..3] are the taps (c0, r0), (c1, r0), (c0, r1), (c1, r1).
[[gnu::always_inline]] inline void FetchFourByLane(const RsTexLevel* const level[4], const FourTaps& t, __m128i q[4])
{
    alignas(16) int32_t c0[4], c1[4], r0[4], r1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c0), t.c0);
    _mm_store_si128(reinterpret_cast<__m128i*>(c1), t.c1);
    _mm_store_si128(reinterpret_cast<__m128i*>(r0), t.r0);
    _mm_store_si128(reinterpret_cast<__m128i*>(r1), t.r1);
    alignas(16) uint32_t t00[4], t01[4], t10[4], t11[4];
    for (int i = 0; i < 4; ++i) {
        const size_t pitch = level[i]->width;
        const uint32_t* row0 = level[i]->texels + size_t(r0[i]) * pitch;
        const uint32_t* row1 = level[i]->texels + size_t(r1[i]) * pitch;
        t00[i] = row0[c0[i]], t01[i] = row0[c1[i]], t10[i] = row1[c0[i]], t11[i] = row1[c1[i]];
    }
    q[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(t00));
    q[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(t01));
    q[2] = _mm_load_si128(reinterpret_cast<const __m128i*>(t10));
    q[3] = _mm_load_si128(reinterpret_cast<const __m128i*>(t11));
}

// Writes the packed words of the lanes in `drawn`, with their depth when
// kDepth and depth writes are on.
template <bool kDepth>
[[gnu::always_inline]] inline void WriteFour(const Context& ctx, __m128i packed, int drawn, const float depth[4],
                                             uint8_t* dst, float* depthAt)
{
    if (drawn == 0xF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
    } else {
        alignas(16) uint32_t argb[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(argb), packed);
        for (int i = 0; i < 4; ++i)
            if (drawn & (1 << i)) std::memcpy(dst + 4 * i, &argb[i], 4);
    }
    if constexpr (kDepth) {
        if (ctx.zWrite) {
            if (drawn == 0xF) {
                _mm_storeu_ps(depthAt, _mm_load_ps(depth));
            } else {
                for (int i = 0; i < 4; ++i)
                    if (drawn & (1 << i)) depthAt[i] = depth[i];
            }
        }
    }
}

// The B8G8R8A8 words below four pixels (the first `lanes` read) when
// blending; on an R5G6B5 target each widened as RsPixel_Read widens it
// (bit replication, alpha 255).
template <bool kBlend>
[[gnu::always_inline]] inline __m128i BelowFour(const uint8_t* dst, int lanes, bool narrow)
{
    alignas(16) uint32_t below[4] = {};
    if constexpr (kBlend) {
        if (!narrow) {
            std::memcpy(below, dst, size_t(lanes) * 4);
        } else {
            for (int i = 0; i < lanes; ++i) {
                const uint32_t p = uint32_t(dst[2 * i]) | uint32_t(dst[2 * i + 1]) << 8;
                const uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
                below[i] =
                    0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
            }
        }
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(below));
}

// Writes packed B8G8R8A8 words of the lanes in `drawn` to an R5G6B5 row as
// RsPixel_Write does (each channel cut to its stored bits), with depth.
template <bool kDepth>
[[gnu::always_inline]] inline void WriteFourNarrow(const Context& ctx, __m128i packed, int drawn, const float depth[4],
                                                   uint8_t* dst, float* depthAt)
{
    const __m128i r = _mm_and_si128(_mm_srli_epi32(packed, 8), _mm_set1_epi32(0xF800));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(packed, 5), _mm_set1_epi32(0x07E0));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(packed, 3), _mm_set1_epi32(0x001F));
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_or_si128(_mm_or_si128(r, g), b));
    for (int i = 0; i < 4; ++i)
        if (drawn & (1 << i)) dst[2 * i] = uint8_t(words[i]), dst[2 * i + 1] = uint8_t(words[i] >> 8);
    if constexpr (kDepth) {
        if (ctx.zWrite)
            for (int i = 0; i < 4; ++i)
                if (drawn & (1 << i)) depthAt[i] = depth[i];
    }
}

// The lanes of the alpha channel (after the stage) that pass the alpha
// test: the alpha as its byte (ToByte: clamped, x 255 + 0.5, truncated)
// against the reference byte with the test's function.
[[gnu::always_inline]] inline int AlphaPassFour(const FourRow& fr, __m128 alpha)
{
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    // std::clamp(v, 0, 1): 0 below 0, 1 above 1, else v.
    const __m128 below = _mm_cmplt_ps(alpha, zero), above = _mm_cmplt_ps(one, alpha);
    const __m128 clamped = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(_mm_or_ps(below, above), alpha));
    const __m128 bytes =
        _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f))));
    const __m128 ref = fr.alphaRef;
    __m128 pass;
    switch (fr.alphaFunc) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: pass = _mm_cmplt_ps(bytes, ref); break;
    case D3DCMP_EQUAL: pass = _mm_cmpeq_ps(bytes, ref); break;
    case D3DCMP_LESSEQUAL: pass = _mm_cmple_ps(bytes, ref); break;
    case D3DCMP_GREATER: pass = _mm_cmpgt_ps(bytes, ref); break;
    case D3DCMP_NOTEQUAL: pass = _mm_cmpneq_ps(bytes, ref); break;
    case D3DCMP_GREATEREQUAL: pass = _mm_cmpge_ps(bytes, ref); break;
    default: return 0xF;
    }
    return _mm_movemask_ps(pass);
}

// After the stage, four pixels one register a channel (b, g, r, a): fog
// on the colour with each lane's factor, the alpha test, then blend, pack
// and write the lanes still drawn, in the per-pixel path's order.
template <bool kBlend, bool kDepth>
[[gnu::always_inline]] inline void FinishFour(const Context& ctx, const FourRow& fr, __m128 out[4], __m128 fogFactor,
                                              int drawn, int lanes, const float depth[4], uint8_t* dst, float* depthAt,
                                              bool clearAlpha)
{
    if (fr.fog) {
        const __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), fogFactor);
        for (int k = 0; k < 3; ++k)
            out[k] = _mm_add_ps(_mm_mul_ps(fogFactor, out[k]), _mm_mul_ps(rest, fr.fogColour[k]));
    }
    if (fr.alphaTest) {
        drawn &= AlphaPassFour(fr, out[3]);
        if (drawn == 0) return;
    }
    const __m128i packed =
        BlendAndPackFour<kBlend>(out, BelowFour<kBlend>(dst, lanes, fr.narrow), clearAlpha, fr.additive, fr.multiply);
    if (fr.narrow)
        WriteFourNarrow<kDepth>(ctx, packed, drawn, depth, dst, depthAt);
    else
        WriteFour<kDepth>(ctx, packed, drawn, depth, dst, depthAt);
}

// The four pixels from their taps' texels q and diffuse colours (one
// register a channel, b, g, r, a): per channel the bilinear blend (white
// without a texture, as the general path reads it), then the stage's
// combine (CombineLanes with the operands chosen per row), blend and pack;
// the lanes in `drawn` are written.
template <bool kBlend, bool kDepth>
[[gnu::always_inline]] inline void ShadeFour(const Context& ctx, const FourRow& fr, bool textured, const FourTaps& t,
                                             const __m128i q[4], const __m128 diffuse[4], __m128 fogFactor, int drawn,
                                             int lanes, const float depth[4], uint8_t* dst, float* depthAt,
                                             bool clearAlpha)
{
    const __m128 kb = _mm_set1_ps(rs_sample::kByte);
    __m128 out[4];
    for (int k = 0; k < 4; ++k) {
        __m128 texture = _mm_set1_ps(1.0f);
        if (textured) {
            __m128 sum = _mm_mul_ps(ChannelOf(q[0], k), t.w00);
            sum = _mm_add_ps(sum, _mm_mul_ps(ChannelOf(q[1], k), t.w01));
            sum = _mm_add_ps(sum, _mm_mul_ps(ChannelOf(q[2], k), t.w10));
            sum = _mm_add_ps(sum, _mm_mul_ps(ChannelOf(q[3], k), t.w11));
            texture = _mm_mul_ps(sum, kb);
        }
        const Operands& op = k < 3 ? fr.colour : fr.alpha;
        const auto pick = [&](int source) { return source == 0 ? diffuse[k] : source == 1 ? texture : fr.factors[k]; };
        const __m128 x = pick(op.x);
        out[k] = op.y >= 0 ? Saturate(_mm_mul_ps(x, pick(op.y))) : op.saturate ? Saturate(x) : x;
    }
    FinishFour<kBlend, kDepth>(ctx, fr, out, fogFactor, drawn, lanes, depth, dst, depthAt, clearAlpha);
}

// The SSE2 row: pixels px to x1 of row y, the edge values at px in `edge`
// (see RowBases), two planes to a register.
template <bool kBlend, bool kDepth>
void PerspectiveFour(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge)
{
    const Context& ctx = *pr.ctx;
    const TiledSampler& tiled = pr.tiled;
    const FourRow& fr = pr.fr;
    const bool lodOn = pr.lodOn, clearAlpha = pr.clearAlpha;
    uint8_t* dstRow = ctx.state.target.bits + size_t(y) * ctx.state.target.pitch;
    float* depthRow = kDepth ? ctx.state.depth.depth + size_t(y) * ctx.state.depth.width : nullptr;
    // The planes (see "row planes"): base and step of colour b, g, r, a,
    // then u, v, 1/w and fog, in single precision; depth in double.
    float bases[8];
    RowBases(pr, edge, bases);
    const float* steps = pr.rowStep;
    const __m128d zBase = _mm_set1_pd(RowDepth(pr, edge)), zStep = _mm_set1_pd(pr.planeStep[3]);
    const int32_t x0 = px;
    const size_t pixelBytes = fr.narrow ? 2 : 4;
    // The level of detail's terms (see levelOfDetail in FastSpan), one
    // register per texture axis and two pixels per register.
    const __m128d stepU = _mm_set1_pd(pr.planeStep[0]), stepV = _mm_set1_pd(pr.planeStep[1]);
    const __m128d downU = _mm_set1_pd(pr.downU), downV = _mm_set1_pd(pr.downV);
    const __m128d rhwX = _mm_set1_pd(pr.planeStep[2]), rhwY = _mm_set1_pd(pr.rhwY);
    const __m128d sizeU = _mm_set1_pd(pr.sizeU), sizeV = _mm_set1_pd(pr.sizeV);
    const __m128 infinity = _mm_set1_ps(INFINITY), signBit = _mm_set1_ps(-0.0f);
    for (; px <= x1; px += 4) {
        // The pixels of the row in this group: the last group may have
        // fewer than four (its other lanes are worked out, never drawn).
        const int lanes = int(std::min<int32_t>(4, x1 - px + 1));
        // The planes at the four pixels.
        const __m128 at = _mm_add_ps(_mm_set1_ps(float(px - x0)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
        const auto plane = [&](int k) {
            return _mm_add_ps(_mm_set1_ps(bases[k]), _mm_mul_ps(at, _mm_set1_ps(steps[k])));
        };
        const __m128 rhwF = plane(kPlaneRhw);
        alignas(16) float rhw[4], z[4] = {};
        _mm_store_ps(rhw, rhwF);
        if constexpr (kDepth) {
            const __m128d lo = _mm_cvtps_pd(at), hi = _mm_cvtps_pd(_mm_movehl_ps(at, at));
            _mm_store_ps(z, _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(zBase, _mm_mul_pd(lo, zStep))),
                                          _mm_cvtpd_ps(_mm_add_pd(zBase, _mm_mul_pd(hi, zStep)))));
        }
        // Which pixels are drawn: 1/w above 0 and, with depth, the test passed.
        int drawn;
        alignas(16) float depth[4] = {};
        float* depthAt = kDepth ? depthRow + px : nullptr;
        if (kDepth && fr.lessTest) {
            const int ahead = _mm_movemask_ps(_mm_cmpgt_ps(rhwF, _mm_setzero_ps()));
            drawn = LessDepthFour(ctx.zFunc, _mm_load_ps(z), ahead, lanes, depthAt, depth);
        } else {
            drawn = DepthFourByLane<kDepth>(ctx, rhw, z, lanes, depthAt, depth);
        }
        if (drawn == 0) continue;

        const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), rhwF);
        // Each lane's level (an index into the levels).
        alignas(16) int32_t index[4] = {0, 0, 0, 0};
        if (lodOn) {
            alignas(16) double rho[4];
            const __m128 uF = plane(kPlaneU), vF = plane(kPlaneV);
            for (int h = 0; h < 4; h += 2) {
                const auto part = [h](__m128 x) { return _mm_cvtps_pd(h == 0 ? x : _mm_movehl_ps(x, x)); };
                const __m128d r = part(rhwF), wd = part(w), w2 = _mm_mul_pd(wd, wd);
                const __m128d uu = part(uF), vv = part(vF);
                const __m128d dxu =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(stepU, r), _mm_mul_pd(uu, rhwX)), w2), sizeU);
                const __m128d dxv =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(stepV, r), _mm_mul_pd(vv, rhwX)), w2), sizeV);
                const __m128d dyu =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(downU, r), _mm_mul_pd(uu, rhwY)), w2), sizeU);
                const __m128d dyv =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(downV, r), _mm_mul_pd(vv, rhwY)), w2), sizeV);
                const __m128d lx = _mm_add_pd(_mm_mul_pd(dxu, dxu), _mm_mul_pd(dxv, dxv));
                const __m128d ly = _mm_add_pd(_mm_mul_pd(dyu, dyu), _mm_mul_pd(dyv, dyv));
                // std::max(lx, ly): lx unless lx < ly.
                _mm_store_pd(rho + h, _mm_max_pd(ly, lx));
            }
            const __m128 rhoF = _mm_movelh_ps(_mm_cvtpd_ps(_mm_load_pd(rho)), _mm_cvtpd_ps(_mm_load_pd(rho + 2)));
            if (!(fr.nearest && NearestLevelsFour(rhoF, fr.lastLevel, index))) LevelsFourByLane(ctx, tiled, rho, index);
        }

        // Texture coordinates and diffuse colour x w.
        const auto times = [&](int k) { return _mm_mul_ps(plane(k), w); };
        __m128 tu = times(kPlaneU), tv = times(kPlaneV);
        const __m128 finite = _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, tu), infinity),
                                         _mm_cmplt_ps(_mm_andnot_ps(signBit, tv), infinity));
        tu = _mm_and_ps(finite, tu), tv = _mm_and_ps(finite, tv);
        const __m128 diffuse[4] = {times(0), times(1), times(2), times(3)};
        const __m128 fogFactor = fr.fog ? times(kPlaneFog) : _mm_setzero_ps();

        // Each lane's level, its taps and their texels.
        FourTaps taps{};
        __m128i q[4] = {};
        if (pr.textured) {
            const RsTexLevel* level[4];
            alignas(16) int32_t sizes[2][4]; // widths, heights
            for (int i = 0; i < 4; ++i) {
                level[i] = tiled.levels + index[i];
                sizes[0][i] = int32_t(level[i]->width), sizes[1][i] = int32_t(level[i]->height);
            }
            taps = TapsFour(_mm_load_si128(reinterpret_cast<const __m128i*>(sizes[0])),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(sizes[1])), tu, tv, tiled.pow2);
            FetchFourByLane(level, taps, q);
        }
        ShadeFour<kBlend, kDepth>(ctx, fr, pr.textured, taps, q, diffuse, fogFactor, drawn, lanes, depth,
                                  dstRow + size_t(px) * pixelBytes, depthAt, clearAlpha);
    }
}

template void PerspectiveFour<false, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveFour<false, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveFour<true, false>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
template void PerspectiveFour<true, true>(const PerspectiveRows&, int32_t, int32_t, int32_t, const double*);
#endif

} // namespace rs_draw
