// The specialised spans: the common single-stage draws with every state
// decision taken once a draw (FastSpan), and the 2D rows of the interface
// and HUD four pixels at a time.  Each pixel takes the per-pixel
// pipeline's operations in the same order, so the pixels are the same bit
// for bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/span.h"
#include "platform/raster/twostage.h"

namespace rs_draw {

#if defined(__SSE2__)
// The 2D rows of the tiled sampler (pre-transformed quads of the interface
// and HUD: w, the colour, the level and v the same along the row, no depth,
// fog or alpha test), four pixels at a time with the channels of each pixel
// across four registers.  Every lane does the per-pixel loop's operations
// in the same order, so the pixels are the same bit for bit.  u is the
// texture plane at px and is stepped along; returns the first pixel not
// drawn (a group whose u is not finite is left to the per-pixel loop).
template <bool kBlend>
int32_t FourAtATime(const Context& ctx, const TiledRows& rows, __m128 diffuse, float w, float uBase, float uStep,
                    int32_t x0, int32_t px, int32_t x1, uint8_t* dstRow, bool clearAlpha)
{
    const SingleStage& f = ctx.single;
    alignas(16) float wy[4];
    _mm_store_ps(wy, rows.wy);
    const __m128 gy = _mm_set1_ps(wy[0]), fy = _mm_set1_ps(wy[2]);
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), size = _mm_set1_ps(float(rows.width));
    const __m128 limit = _mm_set1_ps(65536.0f), kb = _mm_set1_ps(rs_sample::kByte);
    const __m128i mask = _mm_set1_epi32(rows.width - 1), low = _mm_set1_epi32(255);
    const bool pow2 = IsPow2(uint32_t(rows.width));
    const __m128 wv = _mm_set1_ps(w), base = _mm_set1_ps(uBase), step = _mm_set1_ps(uStep);
    // Diffuse and factor, one register a channel (b, g, r, a).
    alignas(16) float dc[4], fc[4];
    _mm_store_ps(dc, diffuse);
    _mm_store_ps(fc, _mm_setr_ps(ctx.factor[2], ctx.factor[1], ctx.factor[0], ctx.factor[3]));
    auto channel = [](__m128i words, int k, __m128i low) {
        return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8 * k), low));
    };
    for (; px + 3 <= x1; px += 4) {
        // u at the four pixels (see "row planes") times w.
        const __m128 at = _mm_add_ps(_mm_set1_ps(float(px - x0)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
        const __m128 t = _mm_mul_ps(_mm_add_ps(base, _mm_mul_ps(at, step)), wv);
        // Finite: |t| below infinity (false for NaN too).
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
        if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY))) != 0xF) break;

        // TiledTexels lane by lane: x = clamp(u) w - 0.5, its floor and
        // fraction, the two texel columns and the four weights.
        __m128 x = _mm_mul_ps(_mm_max_ps(_mm_min_ps(t, limit), _mm_sub_ps(_mm_setzero_ps(), limit)), size);
        x = _mm_sub_ps(x, half);
        __m128i x0 = _mm_cvttps_epi32(x);
        x0 = _mm_add_epi32(x0, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(x0), x)));
        const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0)), gx = _mm_sub_ps(one, fx);
        alignas(16) int32_t c0[4], c1[4];
        if (pow2) {
            _mm_store_si128(reinterpret_cast<__m128i*>(c0), _mm_and_si128(x0, mask));
            _mm_store_si128(reinterpret_cast<__m128i*>(c1), _mm_and_si128(_mm_add_epi32(x0, _mm_set1_epi32(1)), mask));
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(c0), x0);
            for (int i = 0; i < 4; ++i) c1[i] = WrapIndex(c0[i] + 1, rows.width), c0[i] = WrapIndex(c0[i], rows.width);
        }
        const __m128 w00 = _mm_mul_ps(gx, gy), w01 = _mm_mul_ps(fx, gy), w10 = _mm_mul_ps(gx, fy),
                     w11 = _mm_mul_ps(fx, fy);
        const __m128i t00 =
            _mm_setr_epi32(int(rows.row0[c0[0]]), int(rows.row0[c0[1]]), int(rows.row0[c0[2]]), int(rows.row0[c0[3]]));
        const __m128i t01 =
            _mm_setr_epi32(int(rows.row0[c1[0]]), int(rows.row0[c1[1]]), int(rows.row0[c1[2]]), int(rows.row0[c1[3]]));
        const __m128i t10 =
            _mm_setr_epi32(int(rows.row1[c0[0]]), int(rows.row1[c0[1]]), int(rows.row1[c0[2]]), int(rows.row1[c0[3]]));
        const __m128i t11 =
            _mm_setr_epi32(int(rows.row1[c1[0]]), int(rows.row1[c1[1]]), int(rows.row1[c1[2]]), int(rows.row1[c1[3]]));

        // Per channel k (b, g, r, a): texture, then the stage's combine.
        __m128 out[4];
        for (int k = 0; k < 4; ++k) {
            __m128 sum = _mm_mul_ps(channel(t00, k, low), w00);
            sum = _mm_add_ps(sum, _mm_mul_ps(channel(t01, k, low), w01));
            sum = _mm_add_ps(sum, _mm_mul_ps(channel(t10, k, low), w10));
            sum = _mm_add_ps(sum, _mm_mul_ps(channel(t11, k, low), w11));
            const __m128 sources[3] = {_mm_set1_ps(dc[k]), _mm_mul_ps(sum, kb), _mm_set1_ps(fc[k])};
            if (k < 3)
                out[k] = CombineLanes(f.colourOp, sources[f.colourArg1], sources[f.colourArg2]);
            else
                out[k] = f.alphaOp == D3DTOP_DISABLE
                             ? sources[0]
                             : CombineLanes(f.alphaOp, sources[f.alphaArg1], sources[f.alphaArg2]);
        }

        uint8_t* dst = dstRow + size_t(px) * 4;
        __m128i below = _mm_setzero_si128();
        if constexpr (kBlend) below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), BlendAndPackFour<kBlend>(out, below, clearAlpha));
    }
    return px;
}

// The common draws with every state decision taken once per draw: one
// stage of select/modulate (PlanSingleStage) that is untextured or samples
// a plain 2D texture without anisotropy, any fog and alpha test, no
// specular or stencil, all channels written to a 32-bit target, blending off or source
// alpha over inverse source alpha (kBlend), depth off or tested with any
// function against a buffer covering the viewport (kDepth), the texture
// read through TiledSample (kTiled) or the general sampler.  Each pixel
// takes the general pipeline's operations in the same order, so the results
// are the same bit for bit.  The one reordering: depth is tested before
// shading and the alpha test, which changes nothing as neither test has a
// side effect without stencil and depth is written only when both pass.
template <bool kBlend, bool kDepth, bool kTiled>
void FastSpan(const Context& ctx, const SpanRow& row)
{
    const RsState& st = ctx.state;
    const SingleStage& f = ctx.single;
    const RsTexture* tex = f.texture && f.texture->levels ? f.texture : nullptr;
    const bool lodOn = tex && ctx.needLod[0];
    const bool clearAlpha = st.target.format == D3DFMT_X8R8G8B8;
    TiledSampler tiled;
    if constexpr (kTiled) {
        tiled.levels = tex->levels;
        tiled.mipmapped = tex->levelCount > 1 && f.ts[D3DTSS_MIPFILTER] == D3DTEXF_POINT;
        tiled.pow2 = TiledPow2(*tex);
        tiled.maxLevel = float(tex->levelCount - 1);
    }
    const int kRhw = row.kRhw;
    const double* ddx = row.ddx;
    const double* ddy = row.ddy;

    // Colours travel in lanes b, g, r, a (the target's byte order), each
    // lane doing what the general path does to that channel.  The planes
    // (see "row planes") in lanes (b, g, r, a) and (u, v), 1/w and fog
    // alone, depth in double.
    const double* v0 = row.value;
    const __m128 colourBase = _mm_setr_ps(float(v0[kAttrColour + 2]), float(v0[kAttrColour + 1]),
                                          float(v0[kAttrColour]), float(v0[kAttrColour + 3]));
    const __m128 colourStep = _mm_setr_ps(float(ddx[kAttrColour + 2]), float(ddx[kAttrColour + 1]),
                                          float(ddx[kAttrColour]), float(ddx[kAttrColour + 3]));
    const __m128 uvBase = _mm_setr_ps(float(v0[kAttrTex]), float(v0[kAttrTex + 1]), 0.0f, 0.0f);
    const __m128 uvStep = _mm_setr_ps(float(ddx[kAttrTex]), float(ddx[kAttrTex + 1]), 0.0f, 0.0f);
    const float rhwBase = float(v0[kRhw]), rhwStep = float(ddx[kRhw]);
    const float fogBase = float(v0[kAttrFog]), fogStep = float(ddx[kAttrFog]);
    const __m128d uvDx = _mm_set_pd(ddx[kAttrTex + 1], ddx[kAttrTex]);
    const __m128 factor = _mm_setr_ps(ctx.factor[2], ctx.factor[1], ctx.factor[0], ctx.factor[3]);
    const __m128d uvDy = _mm_set_pd(ddy[kAttrTex + 1], ddy[kAttrTex]);
    const __m128d texSize =
        tex ? _mm_set_pd(double(tex->levels[0].height), double(tex->levels[0].width)) : _mm_setzero_pd();

    // Fog: 0 none, 1 the vertex factor (plane kAttrFog), 2 per pixel from w.
    const int fogMode = !ctx.fogOn ? 0 : ctx.tableFog ? 2 : 1;
    const __m128 fogColour = _mm_setr_ps(ctx.fogColour[2], ctx.fogColour[1], ctx.fogColour[0], ctx.fogColour[3]);

    // Where 1/w does not change along the row, neither does w: it is worked
    // out at the first pixel only.  The level of detail is the same along
    // the row only when 1/w is constant over the whole triangle: the screen
    // derivatives along y of u/w and v/w divided by 1/w change with u and v
    // unless 1/w is also flat down the screen (see the general path).
    const bool flatRow = ddx[kRhw] == 0.0;
    const bool flatTriangle = flatRow && ddy[kRhw] == 0.0;
    const bool fixedV = flatRow && ddx[kAttrTex + 1] == 0.0;
    const RsTexLevel* rowsLevel = nullptr; // the level `rows` was found on
    TiledRows rows{};
    bool wKnown = false, lodKnown = false;
    float w = 0.0f;
    float lod = 0.0f;
    uint8_t* dstRow = st.target.bits + size_t(row.y) * st.target.pitch;
    float* depthRow = kDepth ? st.depth.depth + size_t(row.y) * st.depth.width : nullptr;
    // Level of detail as the general path works it out (see there), at w
    // and the pixel's planes 1/w and (u, v): lanes (u, v) of
    // (dA rhw - A dR) w^2 size, for d along x and y.
    auto levelOfDetail = [&](float rhw, __m128 uvPlanes) {
        const __m128d uv = _mm_cvtps_pd(uvPlanes);
        const __m128d rhwv = _mm_set1_pd(double(rhw)), w2 = _mm_set1_pd(double(w) * double(w));
        const __m128d dx = _mm_mul_pd(
            _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(uvDx, rhwv), _mm_mul_pd(uv, _mm_set1_pd(ddx[kRhw]))), w2), texSize);
        const __m128d dy = _mm_mul_pd(
            _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(uvDy, rhwv), _mm_mul_pd(uv, _mm_set1_pd(ddy[kRhw]))), w2), texSize);
        const __m128d sx = _mm_mul_pd(dx, dx), sy = _mm_mul_pd(dy, dy);
        const double lx = _mm_cvtsd_f64(sx) + _mm_cvtsd_f64(_mm_unpackhi_pd(sx, sx));
        const double ly = _mm_cvtsd_f64(sy) + _mm_cvtsd_f64(_mm_unpackhi_pd(sy, sy));
        return LevelOfDetail(ctx.lodUse[0], float(std::max(lx, ly)));
    };

    int32_t px = row.x0;
    if constexpr (kTiled && !kDepth) {
        // A 2D row: everything but u is the same along it, so whole groups
        // of four pixels go at once; the pixels left go through the loop
        // below, which carries on with w, the level and the rows found here.
        const float rhw = rhwBase;
        const bool flatColour = ddx[kAttrColour] == 0.0 && ddx[kAttrColour + 1] == 0.0 && ddx[kAttrColour + 2] == 0.0 &&
                                ddx[kAttrColour + 3] == 0.0;
        if (flatTriangle && fixedV && flatColour && fogMode == 0 && !ctx.alphaTest && rhw > 0.0f &&
            row.x1 - row.x0 >= 3) {
            w = 1.0f / rhw;
            if (lodOn) lod = levelOfDetail(rhw, uvBase);
            wKnown = lodKnown = true;
            alignas(16) float t[4];
            _mm_store_ps(t, _mm_mul_ps(uvBase, _mm_set1_ps(w)));
            if (std::isfinite(t[1]) && std::isfinite(lod)) {
                rowsLevel = TiledLevel(tiled, lod);
                rows = TiledRowsAt(rowsLevel, t[1]);
                const __m128 diffuse = _mm_mul_ps(colourBase, _mm_set1_ps(w));
                px = FourAtATime<kBlend>(ctx, rows, diffuse, w, _mm_cvtss_f32(uvBase), _mm_cvtss_f32(uvStep), row.x0,
                                         px, row.x1, dstRow, clearAlpha);
            }
        }
    }
    for (; px <= row.x1; ++px) {
        const float at = float(px - row.x0);
        const float rhw = PlaneAt(rhwBase, rhwStep, at);
        if (!(rhw > 0.0f)) continue;
        if (!wKnown) {
            w = 1.0f / rhw;
            wKnown = flatRow;
        }
        const __m128 atv = _mm_set1_ps(at);
        const __m128 uv = _mm_add_ps(uvBase, _mm_mul_ps(atv, uvStep));
        if (!lodKnown) {
            if (lodOn) lod = levelOfDetail(rhw, uv);
            lodKnown = flatTriangle;
        }

        float* depthAt = nullptr;
        float z = 0.0f;
        if constexpr (kDepth) {
            depthAt = depthRow + px;
            z = std::clamp(DepthAt(v0[row.kZ], ddx[row.kZ], px - row.x0), 0.0f, 1.0f);
            if (!Compare(ctx.zFunc, z, *depthAt)) continue;
        }

        // Attributes x w, as the general path works them out.
        const __m128 wv = _mm_set1_ps(w);
        const __m128 diffuse = _mm_mul_ps(_mm_add_ps(colourBase, _mm_mul_ps(atv, colourStep)), wv);
        __m128 texture = _mm_set1_ps(1.0f);
        if constexpr (kTiled) {
            alignas(16) float t[4];
            _mm_store_ps(t, _mm_mul_ps(uv, wv));
            // Along a row of constant w and v (2D draws, ground seen square
            // on) only u and the level of detail change: the texel rows of
            // a level are found at its first sample on the row.
            if (fixedV && std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(lod)) {
                const RsTexLevel* level = TiledLevel(tiled, lod);
                if (level != rowsLevel) {
                    rows = TiledRowsAt(level, t[1]);
                    rowsLevel = level;
                }
                texture = TiledTexels(rows, t[0]);
            } else {
                texture = TiledSample(tiled, t[0], t[1], lod);
            }
        } else if (tex) {
            alignas(16) float t[4];
            _mm_store_ps(t, _mm_mul_ps(uv, wv));
            rs_sample::SampleChain(tex->levels, tex->levelCount, f.ts, t[0], t[1], lod, t);
            texture = _mm_load_ps(t);
            texture = _mm_shuffle_ps(texture, texture, _MM_SHUFFLE(3, 0, 1, 2));
        }
        const __m128 sources[3] = {diffuse, texture, factor};
        __m128 c = CombineLanes(f.colourOp, sources[f.colourArg1], sources[f.colourArg2]);
        __m128 a =
            f.alphaOp == D3DTOP_DISABLE ? diffuse : CombineLanes(f.alphaOp, sources[f.alphaArg1], sources[f.alphaArg2]);
        // Lane 3 replaced by the alpha result: (c2, c2, a3, a3), then
        // (c0, c1, c2, a3).
        __m128 hi = _mm_shuffle_ps(c, a, _MM_SHUFFLE(3, 3, 2, 2));
        c = _mm_shuffle_ps(c, hi, _MM_SHUFFLE(2, 0, 1, 0));

        // Fog blend on the colour lanes: f x colour + (1 - f) x fog colour.
        if (fogMode != 0) {
            const float fv = fogMode == 1 ? PlaneAt(fogBase, fogStep, at) * w : TableFog(ctx.rs, w);
            const __m128 fogged =
                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(fv), c), _mm_mul_ps(_mm_set1_ps(1 - fv), fogColour));
            hi = _mm_shuffle_ps(fogged, c, _MM_SHUFFLE(3, 3, 2, 2));
            c = _mm_shuffle_ps(fogged, hi, _MM_SHUFFLE(2, 0, 1, 0));
        }

        // Alpha test on the 8-bit alpha; a rejected pixel writes neither
        // depth nor colour, as in the general path.
        if (ctx.alphaTest &&
            !Compare(ctx.alphaFunc, float(ToByte(_mm_cvtss_f32(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))))),
                     ctx.alphaRef))
            continue;

        if constexpr (kDepth) {
            if (ctx.zWrite) *depthAt = z;
        }
        uint8_t* dst = dstRow + size_t(px) * 4;
        uint32_t argb;
        if constexpr (kBlend) {
            uint32_t dstArgb;
            std::memcpy(&dstArgb, dst, 4);
            if (clearAlpha) dstArgb |= 0xFF000000u;
            __m128 d = _mm_div_ps(ChannelsBgra(dstArgb), _mm_set1_ps(255.0f));
            __m128 srcA = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3));
            __m128 invA = _mm_sub_ps(_mm_set1_ps(1.0f), srcA);
            c = Saturate(_mm_add_ps(_mm_mul_ps(c, srcA), _mm_mul_ps(d, invA)));
            argb = PackSaturatedBgra(c);
        } else {
            argb = PackSaturatedBgra(Saturate(c));
        }
        if (clearAlpha) argb |= 0xFF000000u;
        std::memcpy(dst, &argb, 4);
    }
}

// Indexed by blend x 4 + depth x 2 + tiled, then 8 + shader x 2 + depth for
// the two-stage spans.
extern const SpanFunction kSpanFunctions[12] = {
    FastSpan<false, false, false>, FastSpan<false, false, true>, FastSpan<false, true, false>,
    FastSpan<false, true, true>,   FastSpan<true, false, false>, FastSpan<true, false, true>,
    FastSpan<true, true, false>,   FastSpan<true, true, true>,   TwoStageSpan<false, false>,
    TwoStageSpan<true, false>,     TwoStageSpan<false, true>,    TwoStageSpan<true, true>};
#endif

} // namespace rs_draw
