// Two texture stages (or a pixel shader over two stages) on lanes b, g,
// r, a, with the decisions taken once a draw: the karts' environment maps.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/twostage.h"

namespace rs_draw {

// ---- two texture stages ----------------------------------------------------------------
#if defined(__SSE2__)

// Argument on lanes: the source, complemented, alpha replicated.
[[gnu::always_inline]] inline __m128 ArgumentLanes(const TwoStagePlan::Arg& arg, const __m128 sources[5])
{
    __m128 v = sources[arg.source];
    if (arg.complement) v = _mm_sub_ps(_mm_set1_ps(1.0f), v);
    if (arg.replicate) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    return v;
}

// Operate on lanes, clamped to 0..1 as std::clamp clamps (a lane that is
// not a number stays one).  sources: diffuse, current, texture, factor.
[[gnu::always_inline]] inline __m128 OperateLanes(DWORD op, __m128 a0, __m128 x, __m128 y, const __m128 sources[5])
{
    const __m128 one = _mm_set1_ps(1.0f);
    auto alpha = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); };
    auto blend = [&](__m128 a) { return _mm_add_ps(_mm_mul_ps(x, a), _mm_mul_ps(y, _mm_sub_ps(one, a))); };
    __m128 r;
    switch (op) {
    case D3DTOP_SELECTARG1: r = x; break;
    case D3DTOP_SELECTARG2: r = y; break;
    case D3DTOP_MODULATE: r = _mm_mul_ps(x, y); break;
    case D3DTOP_MODULATE2X: r = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), y); break;
    case D3DTOP_MODULATE4X: r = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(4.0f), x), y); break;
    case D3DTOP_ADD: r = _mm_add_ps(x, y); break;
    case D3DTOP_ADDSIGNED: r = _mm_sub_ps(_mm_add_ps(x, y), _mm_set1_ps(0.5f)); break;
    case D3DTOP_ADDSIGNED2X: r = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(_mm_add_ps(x, y), _mm_set1_ps(0.5f))); break;
    case D3DTOP_SUBTRACT: r = _mm_sub_ps(x, y); break;
    case D3DTOP_ADDSMOOTH: r = _mm_sub_ps(_mm_add_ps(x, y), _mm_mul_ps(x, y)); break;
    case D3DTOP_BLENDDIFFUSEALPHA: r = blend(alpha(sources[0])); break;
    case D3DTOP_BLENDTEXTUREALPHA: r = blend(alpha(sources[2])); break;
    case D3DTOP_BLENDFACTORALPHA: r = blend(alpha(sources[3])); break;
    case D3DTOP_BLENDCURRENTALPHA: r = blend(alpha(sources[1])); break;
    case D3DTOP_MULTIPLYADD: r = _mm_add_ps(a0, _mm_mul_ps(x, y)); break;
    case D3DTOP_LERP: r = _mm_add_ps(_mm_mul_ps(a0, x), _mm_mul_ps(_mm_sub_ps(one, a0), y)); break;
    default: r = sources[1]; break;
    }
    return _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(one, r));
}

// A sample of a level the tiled sampler takes, at level of detail 0 (the
// magnifying filter, linear): SampleChain's operations for that case.
[[gnu::always_inline]] inline __m128 TopLevelSample(const RsTexLevel* level, float u, float v)
{
    if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0.0f;
    return TiledTexels(TiledRowsAt(level, v), u);
}

// Whether TopLevelSample takes a texture sampled at level of detail 0:
// wrapping in u and v, linear magnification, a top level the tiled sampler
// takes (the other levels and the mip filter are not read there).
bool TopLevelFits(const RsTexture& t, const DWORD* ts)
{
    if (t.cube || !t.levels || t.levelCount == 0 || ts[D3DTSS_ADDRESSU] != D3DTADDRESS_WRAP ||
        ts[D3DTSS_ADDRESSV] != D3DTADDRESS_WRAP || ts[D3DTSS_MAGFILTER] != D3DTEXF_LINEAR)
        return false;
    const uint32_t w = t.levels[0].width, h = t.levels[0].height;
    return w != 0 && h != 0 && t.levels[0].texels &&
           ((IsPow2(w) && IsPow2(h)) || (w <= kLargestWrappedSide && h <= kLargestWrappedSide));
}

// Stage s's level of detail at a pixel `at` pixels along the row, from the
// analytic screen derivatives of its perspective-correct coordinates (rhw
// and w the pixel's): RasterTriangle's per-pixel operations, in the same
// order, so that the same level is read.
float StageLod(const Context& ctx, const SpanRow& row, int s, float rhw, float w, float at)
{
    const RsTexLevel& top = ctx.state.textures[s]->levels[0];
    const int ku = kAttrTex + 3 * s, kv = ku + 1, kRhw = row.kRhw;
    const double* ddx = row.ddx;
    const double* ddy = row.ddy;
    const double r = rhw, u = PlaneAt(float(row.value[ku]), float(ddx[ku]), at),
                 v = PlaneAt(float(row.value[kv]), float(ddx[kv]), at);
    const double w2 = double(w) * double(w);
    const double dudx = (ddx[ku] * r - u * ddx[kRhw]) * w2 * top.width;
    const double dvdx = (ddx[kv] * r - v * ddx[kRhw]) * w2 * top.height;
    const double dudy = (ddy[ku] * r - u * ddy[kRhw]) * w2 * top.width;
    const double dvdy = (ddy[kv] * r - v * ddy[kRhw]) * w2 * top.height;
    const double lx = dudx * dudx + dvdx * dvdx, ly = dudy * dudy + dvdy * dvdy;
    return LevelOfDetail(ctx.lodUse[s], float(std::max(lx, ly)));
}

// Draws whose pixels go through two texture stages or a pixel shader over
// two stages (the karts' environment maps) with the decisions taken once
// a draw (PlanTwoStage): each stage untextured, a texture the tiled
// sampler takes without a level of detail, or one sampled at the level of
// detail worked out pixel by pixel (no cube, no anisotropy), no specular, fog, stencil or
// blending, all channels written to a 32-bit target, any alpha test,
// depth off or tested against a buffer covering the viewport (kDepth).
// Colours travel in lanes b, g, r, a; each pixel takes the general
// pipeline's operations in the same order (the shader's in
// RsShader_RunLanes), so the results are the same bit for bit.  As in
// FastSpan, depth is tested before shading, which changes nothing without
// stencil.
template <bool kDepth, bool kShader>
void TwoStageSpan(const Context& ctx, const SpanRow& row)
{
    const RsState& st = ctx.state;
    const TwoStagePlan& plan = ctx.two;
    const int kRhw = row.kRhw;
    const double* v0 = row.value;
    const double* ddx = row.ddx;
    const bool clearAlpha = st.target.format == D3DFMT_X8R8G8B8;
    const __m128 colourBase = _mm_setr_ps(float(v0[kAttrColour + 2]), float(v0[kAttrColour + 1]),
                                          float(v0[kAttrColour]), float(v0[kAttrColour + 3]));
    const __m128 colourStep = _mm_setr_ps(float(ddx[kAttrColour + 2]), float(ddx[kAttrColour + 1]),
                                          float(ddx[kAttrColour]), float(ddx[kAttrColour + 3]));
    // (u, v) of stage 0, then of stage 1.
    const __m128 uvBase =
        _mm_setr_ps(float(v0[kAttrTex]), float(v0[kAttrTex + 1]), float(v0[kAttrTex + 3]), float(v0[kAttrTex + 4]));
    const __m128 uvStep =
        _mm_setr_ps(float(ddx[kAttrTex]), float(ddx[kAttrTex + 1]), float(ddx[kAttrTex + 3]), float(ddx[kAttrTex + 4]));
    const float rhwBase = float(v0[kRhw]), rhwStep = float(ddx[kRhw]);
    const __m128 white = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 factor = _mm_setr_ps(ctx.factor[2], ctx.factor[1], ctx.factor[0], ctx.factor[3]);
    __m128 constants[kRsShaderConstants];
    if constexpr (kShader)
        for (int c = 0; c < kRsShaderConstants; ++c) constants[c] = _mm_loadu_ps(plan.constants[c]);
    const bool flatRow = ddx[kRhw] == 0.0;
    bool wKnown = false;
    float w = 0.0f;
    // The levels of detail of the stages that take one: worked out at every
    // pixel, or at the row's first where 1/w is the same over the whole
    // triangle, before the depth test, as the per-pixel path does.
    const bool anyLod = plan.lodTexture[0] || plan.lodTexture[1];
    const bool flatTriangle = flatRow && row.ddy[kRhw] == 0.0;
    bool lodKnown = false;
    float lod[2] = {0.0f, 0.0f};
    uint8_t* dstRow = st.target.bits + size_t(row.y) * st.target.pitch;
    float* depthRow = kDepth ? st.depth.depth + size_t(row.y) * st.depth.width : nullptr;
    for (int32_t px = row.x0; px <= row.x1; ++px) {
        const float at = float(px - row.x0);
        const float rhw = PlaneAt(rhwBase, rhwStep, at);
        if (!(rhw > 0.0f)) continue;
        if (!wKnown) {
            w = 1.0f / rhw;
            wKnown = flatRow;
        }
        if (anyLod && !lodKnown) {
            lodKnown = flatTriangle;
            for (int s = 0; s < 2; ++s)
                if (plan.lodTexture[s]) lod[s] = StageLod(ctx, row, s, rhw, w, at);
        }
        float* depthAt = nullptr;
        float z = 0.0f;
        if constexpr (kDepth) {
            depthAt = depthRow + px;
            z = std::clamp(DepthAt(v0[row.kZ], ddx[row.kZ], px - row.x0), 0.0f, 1.0f);
            if (!Compare(ctx.zFunc, z, *depthAt)) continue;
        }
        const __m128 atv = _mm_set1_ps(at), wv = _mm_set1_ps(w);
        const __m128 diffuse = _mm_mul_ps(_mm_add_ps(colourBase, _mm_mul_ps(atv, colourStep)), wv);
        alignas(16) float uv[4];
        _mm_store_ps(uv, _mm_mul_ps(_mm_add_ps(uvBase, _mm_mul_ps(atv, uvStep)), wv));
        __m128 texture[2];
        for (int s = 0; s < 2; ++s) {
            if (plan.lodTexture[s]) {
                float rgba[4];
                Rs_SampleColour(*plan.lodTexture[s], st.stageStates[s], uv[2 * s], uv[2 * s + 1], lod[s], rgba);
                texture[s] = _mm_setr_ps(rgba[2], rgba[1], rgba[0], rgba[3]);
            } else {
                texture[s] = plan.level[s] ? TopLevelSample(plan.level[s], uv[2 * s], uv[2 * s + 1]) : white;
            }
        }
        __m128 c;
        if constexpr (kShader) {
            const __m128 textures[kRsShaderStages] = {texture[0], texture[1], zero, zero};
            const __m128 inputs[2] = {diffuse, zero};
            RsShader_RunLanes(*ctx.shader, textures, inputs, constants, &c);
        } else {
            c = diffuse;
            for (int s = 0; s < 2; ++s) {
                const __m128 sources[5] = {diffuse, c, texture[s], factor, zero};
                const TwoStagePlan::Arg* ca = plan.colourArg[s];
                const __m128 colour =
                    OperateLanes(plan.colourOp[s], ArgumentLanes(ca[0], sources), ArgumentLanes(ca[1], sources),
                                 ArgumentLanes(ca[2], sources), sources);
                __m128 alpha = c;
                if (plan.alphaOp[s] != D3DTOP_DISABLE) {
                    const TwoStagePlan::Arg* aa = plan.alphaArg[s];
                    alpha = OperateLanes(plan.alphaOp[s], ArgumentLanes(aa[0], sources), ArgumentLanes(aa[1], sources),
                                         ArgumentLanes(aa[2], sources), sources);
                }
                // Lanes 0-2 of the colour, lane 3 of the alpha.
                const __m128 hi = _mm_shuffle_ps(colour, alpha, _MM_SHUFFLE(3, 3, 2, 2));
                c = _mm_shuffle_ps(colour, hi, _MM_SHUFFLE(2, 0, 1, 0));
            }
        }
        if (ctx.alphaTest &&
            !Compare(ctx.alphaFunc, float(ToByte(_mm_cvtss_f32(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 3))))),
                     ctx.alphaRef))
            continue;
        if constexpr (kDepth) {
            if (ctx.zWrite) *depthAt = z;
        }
        uint32_t argb = PackSaturatedBgra(Saturate(c));
        if (clearAlpha) argb |= 0xFF000000u;
        std::memcpy(dstRow + size_t(px) * 4, &argb, 4);
    }
}

template void TwoStageSpan<false, false>(const Context&, const SpanRow&);
template void TwoStageSpan<true, false>(const Context&, const SpanRow&);
template void TwoStageSpan<false, true>(const Context&, const SpanRow&);
template void TwoStageSpan<true, true>(const Context&, const SpanRow&);

// The two-stage spans' plan (see TwoStageSpan), for a draw no other span
// takes.
void PlanTwoStage(Context* ctx)
{
    const RsState& st = ctx->state;
    if (ctx->stageCount != 2 || !ctx->wide || (ctx->writeMask & 0xF) != 0xF || ctx->specular ||
        ctx->shaderSpecularAttr >= 0 || ctx->stencilOn || ctx->blendOn || ctx->fogOn)
        return;
    const bool depth = ctx->zOn && st.depth.depth;
    if (depth && (uint32_t(ctx->sx1) > st.depth.width || uint32_t(ctx->sy1) > st.depth.height)) return;
    TwoStagePlan& plan = ctx->two;
    for (uint32_t s = 0; s < 2; ++s) {
        plan.level[s] = nullptr, plan.lodTexture[s] = nullptr;
        if (!ctx->textured[s]) continue;
        const RsTexture& tex = *st.textures[s];
        if (tex.cube || ctx->anisoTaps[s] != 0) return;
        if (ctx->needLod[s]) {
            plan.lodTexture[s] = &tex;
            continue;
        }
        if (!TopLevelFits(tex, st.stageStates[s])) return;
        plan.level[s] = tex.levels;
    }
    if (ctx->shader) {
        // Sampled stages only, both among the two.
        for (int s = 0; s < kRsShaderStages; ++s) {
            const RsShaderStageUse use = ctx->shader->stages[s];
            if (use != RsShaderStageUse::kNone && (use != RsShaderStageUse::kSample || s >= 2)) return;
        }
        for (int c = 0; c < kRsShaderConstants; ++c) {
            const float* k = ctx->constants[c];
            const float lanes[4] = {k[2], k[1], k[0], k[3]};
            std::memcpy(plan.constants[c], lanes, sizeof lanes);
        }
    } else {
        auto arg = [](DWORD a) {
            TwoStagePlan::Arg out;
            switch (a & D3DTA_SELECTMASK) {
            case D3DTA_DIFFUSE: out.source = 0; break;
            case D3DTA_CURRENT: out.source = 1; break;
            case D3DTA_TEXTURE: out.source = 2; break;
            case D3DTA_TFACTOR: out.source = 3; break;
            default: out.source = 4; break;
            }
            out.complement = (a & D3DTA_COMPLEMENT) != 0;
            out.replicate = (a & D3DTA_ALPHAREPLICATE) != 0;
            return out;
        };
        for (int s = 0; s < 2; ++s) {
            const DWORD* ts = st.stageStates[s];
            plan.colourOp[s] = ts[D3DTSS_COLOROP], plan.alphaOp[s] = ts[D3DTSS_ALPHAOP];
            const DWORD colour[3] = {ts[D3DTSS_COLORARG0], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2]};
            const DWORD alpha[3] = {ts[D3DTSS_ALPHAARG0], ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2]};
            for (int k = 0; k < 3; ++k) plan.colourArg[s][k] = arg(colour[k]), plan.alphaArg[s][k] = arg(alpha[k]);
        }
    }
    ctx->span = 8 + (ctx->shader ? 2 : 0) + (depth ? 1 : 0);
}
#endif
#if !defined(__SSE2__)
void PlanTwoStage(Context*) {}
#endif

} // namespace rs_draw
