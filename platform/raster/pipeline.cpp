// The per-pixel pipeline: one pixel through the texture stages (the common
// single stage with its decisions taken once a draw, the general combiner
// or the pixel shader), then specular, fog, the alpha, stencil and depth
// tests, blending and the write.  Every faster path gives its pixels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/draw.h"
#include "platform/raster/pixel.h"

namespace rs_draw {

#if defined(__SSE2__)

// Unpack into lanes r, g, b, a (each byte / 255, as Unpack divides).
__m128 UnpackLanes(uint32_t argb)
{
    __m128i v = _mm_cvtsi32_si128(int(argb)); // bytes b, g, r, a
    v = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    v = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(255.0f));
}

// Select-argument-1, select-argument-2 or modulate on four lanes, saturated.
__m128 Combine(DWORD op, const float* x, const float* y)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return Saturate(_mm_loadu_ps(x));
    case D3DTOP_SELECTARG2: return Saturate(_mm_loadu_ps(y));
    default: return Saturate(_mm_mul_ps(_mm_loadu_ps(x), _mm_loadu_ps(y)));
    }
}

void BlendFactor(DWORD factor, const float src[4], const float dst[4], bool forSource, float out[4]);

// A blend factor on four lanes (the vector form of BlendFactor).
__m128 BlendFactorLanes(DWORD factor, __m128 src, __m128 dst, bool forSource)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 srcA = _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 dstA = _mm_shuffle_ps(dst, dst, _MM_SHUFFLE(3, 3, 3, 3));
    switch (factor) {
    case D3DBLEND_ZERO: return _mm_setzero_ps();
    case D3DBLEND_ONE: return one;
    case D3DBLEND_SRCCOLOR: return src;
    case D3DBLEND_INVSRCCOLOR: return _mm_sub_ps(one, src);
    case D3DBLEND_SRCALPHA: return srcA;
    case D3DBLEND_INVSRCALPHA: return _mm_sub_ps(one, srcA);
    case D3DBLEND_DESTALPHA: return dstA;
    case D3DBLEND_INVDESTALPHA: return _mm_sub_ps(one, dstA);
    case D3DBLEND_DESTCOLOR: return dst;
    case D3DBLEND_INVDESTCOLOR: return _mm_sub_ps(one, dst);
    case 12: return forSource ? srcA : _mm_sub_ps(one, srcA);
    case 13: return forSource ? _mm_sub_ps(one, srcA) : srcA;
    case D3DBLEND_SRCALPHASAT: break;
    default: return forSource ? one : _mm_setzero_ps();
    }
    // min(source alpha, 1 - destination alpha) on colour, 1 on alpha.
    float lanes[4], s4[4], d4[4];
    _mm_storeu_ps(s4, src);
    _mm_storeu_ps(d4, dst);
    BlendFactor(factor, s4, d4, forSource, lanes);
    return _mm_loadu_ps(lanes);
}

// ToByte on the lanes r, g, b, a, packed as 0xAARRGGBB.
uint32_t PackBytes(__m128 c)
{
    __m128 scaled = _mm_add_ps(_mm_mul_ps(Saturate(c), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    __m128i bytes = _mm_cvttps_epi32(scaled);
    bytes = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 0, 1, 2)); // b, g, r, a: little-endian ARGB
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return uint32_t(_mm_cvtsi128_si32(bytes));
}
#endif

uint8_t StencilOp(DWORD op, uint8_t value, uint8_t ref)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref;
    case D3DSTENCILOP_INCRSAT: return value == 255 ? 255 : value + 1;
    case D3DSTENCILOP_DECRSAT: return value == 0 ? 0 : value - 1;
    case D3DSTENCILOP_INVERT: return uint8_t(~value);
    case D3DSTENCILOP_INCR: return uint8_t(value + 1);
    case D3DSTENCILOP_DECR: return uint8_t(value - 1);
    default: return value;
    }
}

void Fill4(float out[4], float v) { out[0] = out[1] = out[2] = out[3] = v; }

void BlendFactor(DWORD factor, const float src[4], const float dst[4], bool forSource, float out[4])
{
    switch (factor) {
    case D3DBLEND_ZERO: Fill4(out, 0); break;
    case D3DBLEND_ONE: Fill4(out, 1); break;
    case D3DBLEND_SRCCOLOR:
        for (int k = 0; k < 4; ++k) out[k] = src[k];
        break;
    case D3DBLEND_INVSRCCOLOR:
        for (int k = 0; k < 4; ++k) out[k] = 1 - src[k];
        break;
    case D3DBLEND_SRCALPHA: Fill4(out, src[3]); break;
    case D3DBLEND_INVSRCALPHA: Fill4(out, 1 - src[3]); break;
    case D3DBLEND_DESTALPHA: Fill4(out, dst[3]); break;
    case D3DBLEND_INVDESTALPHA: Fill4(out, 1 - dst[3]); break;
    case D3DBLEND_DESTCOLOR:
        for (int k = 0; k < 4; ++k) out[k] = dst[k];
        break;
    case D3DBLEND_INVDESTCOLOR:
        for (int k = 0; k < 4; ++k) out[k] = 1 - dst[k];
        break;
    case D3DBLEND_SRCALPHASAT:
        Fill4(out, std::min(src[3], 1 - dst[3]));
        out[3] = 1.0f;
        break;
    case 12: // both source alpha: source factor a, destination 1 - a
        Fill4(out, forSource ? src[3] : 1 - src[3]);
        break;
    case 13: // both inverse source alpha
        Fill4(out, forSource ? 1 - src[3] : src[3]);
        break;
    default: Fill4(out, forSource ? 1.0f : 0.0f); break;
    }
}

inline void Finish(const Context& ctx, const PixelIn& p, float current[4]);

// The common single-stage case with its decisions taken once per draw:
// the same arithmetic as the general combiner below, without its
// per-pixel dispatch.
[[gnu::always_inline]] inline void ShadeSingleStage(const Context& ctx, const PixelIn& p)
{
    const SingleStage& f = ctx.single;
    const float* diffuse = p.attr + kAttrColour;
    float texture[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (f.texture) {
        const float* tc = p.attr + kAttrTex;
        if (p.taps[0] > 1)
            Rs_SampleAlong(*f.texture, f.ts, tc[0], tc[1], p.lod[0], p.axis[0], p.taps[0], texture);
        else if (f.texture->levels)
            rs_sample::SampleChain(f.texture->levels, f.texture->levelCount, f.ts, tc[0], tc[1], p.lod[0], texture);
    }
    const float* sources[3] = {diffuse, texture, ctx.factor};
    float current[4];
#if defined(__SSE2__)
    // Colour on all four lanes, then the alpha lane replaced by the alpha
    // operation's result: per lane the same operations as below.
    __m128 c = Combine(f.colourOp, sources[f.colourArg1], sources[f.colourArg2]);
    __m128 a = f.alphaOp == D3DTOP_DISABLE ? _mm_loadu_ps(diffuse)
                                           : Combine(f.alphaOp, sources[f.alphaArg1], sources[f.alphaArg2]);
    _mm_storeu_ps(current, c);
    current[3] = _mm_cvtss_f32(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
#else
    const float* x = sources[f.colourArg1];
    const float* y = sources[f.colourArg2];
    switch (f.colourOp) {
    case D3DTOP_SELECTARG1:
        for (int k = 0; k < 3; ++k) current[k] = std::clamp(x[k], 0.0f, 1.0f);
        break;
    case D3DTOP_SELECTARG2:
        for (int k = 0; k < 3; ++k) current[k] = std::clamp(y[k], 0.0f, 1.0f);
        break;
    default: // modulate
        for (int k = 0; k < 3; ++k) current[k] = std::clamp(x[k] * y[k], 0.0f, 1.0f);
        break;
    }
    x = sources[f.alphaArg1];
    y = sources[f.alphaArg2];
    switch (f.alphaOp) {
    case D3DTOP_DISABLE: current[3] = diffuse[3]; break;
    case D3DTOP_SELECTARG1: current[3] = std::clamp(x[3], 0.0f, 1.0f); break;
    case D3DTOP_SELECTARG2: current[3] = std::clamp(y[3], 0.0f, 1.0f); break;
    default: current[3] = std::clamp(x[3] * y[3], 0.0f, 1.0f); break;
    }
#endif
    Finish(ctx, p, current);
}

// The pixel shader's stage: its inputs gathered (each stage it reads
// sampled as the texture stages sample), the program run, then the rest of
// the pixel pipeline.
void ShadeWithShader(const Context& ctx, const PixelIn& p)
{
    RsShaderPixel in{};
    std::memcpy(in.v[0], p.attr + kAttrColour, 16);
    if (ctx.shaderSpecularAttr >= 0) std::memcpy(in.v[1], p.attr + ctx.shaderSpecularAttr, 12);
    for (uint32_t s = 0; s < ctx.stageCount; ++s) {
        const float* tc = p.attr + kAttrTex + 3 * s;
        float* out = in.t[s];
        if (ctx.shader->stages[s] != RsShaderStageUse::kSample) {
            out[0] = tc[0], out[1] = tc[1], out[2] = tc[2], out[3] = 1.0f;
        } else if (!ctx.textured[s]) {
            out[0] = out[1] = out[2] = out[3] = 1.0f;
        } else {
            const RsTexture& tex = *ctx.state.textures[s];
            const DWORD* ts = ctx.state.stageStates[s];
            if (tex.cube)
                Rs_SampleCube(tex, ts, tc[0], tc[1], tc[2], out);
            else if (p.taps[s] > 1)
                Rs_SampleAlong(tex, ts, tc[0], tc[1], p.lod[s], p.axis[s], p.taps[s], out);
            else
                Rs_SampleColour(tex, ts, tc[0], tc[1], p.lod[s], out);
        }
    }
    float current[4];
    if (!RsShader_Run(*ctx.shader, in, ctx.constants, current)) return;
    Finish(ctx, p, current);
}

void ShadePixel(const Context& ctx, const PixelIn& p)
{
    if (ctx.shader) {
        ShadeWithShader(ctx, p);
        return;
    }
    if (ctx.single.on) {
        ShadeSingleStage(ctx, p);
        return;
    }
    const RsState& st = ctx.state;

    // Texture stages, in order until the first disabled one.
    float diffuse[4];
    std::memcpy(diffuse, p.attr + kAttrColour, 16);
    float current[4];
    std::memcpy(current, diffuse, 16);
    StageInputs in;
    in.diffuse = diffuse;
    std::memcpy(in.factor, ctx.factor, 16);
    for (uint32_t s = 0; s < ctx.stageCount; ++s) {
        const DWORD* ts = st.stageStates[s];
        in.current = current;
        if (ctx.textured[s]) {
            const RsTexture& tex = *st.textures[s];
            const float* tc = p.attr + kAttrTex + 3 * s;
            if (tex.cube)
                Rs_SampleCube(tex, ts, tc[0], tc[1], tc[2], in.texture);
            else if (p.taps[s] > 1)
                Rs_SampleAlong(tex, ts, tc[0], tc[1], p.lod[s], p.axis[s], p.taps[s], in.texture);
            else
                Rs_SampleColour(tex, ts, tc[0], tc[1], p.lod[s], in.texture);
        } else {
            in.texture[0] = in.texture[1] = in.texture[2] = in.texture[3] = 1.0f;
        }
        float c0[4], c1[4], c2[4], a0[4], a1[4], a2[4], result[4];
        DWORD colourOp = ts[D3DTSS_COLOROP];
        if (colourOp == D3DTOP_MULTIPLYADD || colourOp == D3DTOP_LERP) Argument(ts[D3DTSS_COLORARG0], in, c0);
        Argument(ts[D3DTSS_COLORARG1], in, c1);
        Argument(ts[D3DTSS_COLORARG2], in, c2);
        Operate(colourOp, c0, c1, c2, in, 0, 3, result);
        DWORD alphaOp = ts[D3DTSS_ALPHAOP];
        if (alphaOp == D3DTOP_DISABLE) {
            result[3] = current[3];
        } else {
            if (alphaOp == D3DTOP_MULTIPLYADD || alphaOp == D3DTOP_LERP) Argument(ts[D3DTSS_ALPHAARG0], in, a0);
            Argument(ts[D3DTSS_ALPHAARG1], in, a1);
            Argument(ts[D3DTSS_ALPHAARG2], in, a2);
            Operate(alphaOp, a0, a1, a2, in, 3, 4, result);
        }
        std::memcpy(current, result, 16);
    }

    Finish(ctx, p, current);
}

// After the stages: specular, fog, alpha test, stencil and depth, blending
// and the write.
[[gnu::always_inline]] inline void Finish(const Context& ctx, const PixelIn& p, float current[4])
{
    const RsState& st = ctx.state;
    const DWORD* rs = ctx.rs;

    // Specular is added to the colour after texturing, saturating.
    if (ctx.specular)
        for (int k = 0; k < 3; ++k) current[k] = std::min(1.0f, current[k] + p.attr[ctx.specularAttr + k]);

    // Fog blend, colour only: f x colour + (1 - f) x fog colour.
    if (ctx.fogOn) {
        float f = ctx.tableFog ? TableFog(rs, p.w) : p.attr[kAttrFog];
        for (int k = 0; k < 3; ++k) current[k] = f * current[k] + (1 - f) * ctx.fogColour[k];
    }

    // Alpha test on the 8-bit alpha against the reference byte.
    if (ctx.alphaTest && !Compare(ctx.alphaFunc, float(ToByte(current[3])), ctx.alphaRef)) return;

    // Stencil, then depth.
    if (st.depth.depth && (ctx.zOn || ctx.stencilOn) && uint32_t(p.x) < st.depth.width &&
        uint32_t(p.y) < st.depth.height) {
        size_t at = size_t(p.y) * st.depth.width + size_t(p.x);
        uint8_t ref = uint8_t(rs[D3DRS_STENCILREF]);
        uint8_t mask = uint8_t(rs[D3DRS_STENCILMASK]);
        uint8_t writeMask = uint8_t(rs[D3DRS_STENCILWRITEMASK]);
        auto updateStencil = [&](DWORD op) {
            uint8_t& s = st.depth.stencil[at];
            s = uint8_t((s & ~writeMask) | (StencilOp(op, s, ref) & writeMask));
        };
        if (ctx.stencilOn && !Compare(rs[D3DRS_STENCILFUNC], float(ref & mask), float(st.depth.stencil[at] & mask))) {
            updateStencil(rs[D3DRS_STENCILFAIL]);
            return;
        }
        float z = std::clamp(p.z, 0.0f, 1.0f);
        if (ctx.zOn && !Compare(ctx.zFunc, z, st.depth.depth[at])) {
            if (ctx.stencilOn) updateStencil(rs[D3DRS_STENCILZFAIL]);
            return;
        }
        if (ctx.stencilOn) updateStencil(rs[D3DRS_STENCILPASS]);
        if (ctx.zOn && ctx.zWrite) st.depth.depth[at] = z;
    }

    // Blend and write.
    uint8_t* dstBits = st.target.bits + size_t(p.y) * st.target.pitch + size_t(p.x) * ctx.targetInfo->bytesPerPixel;
    bool readDest = ctx.blendOn || (ctx.writeMask & 0xF) != 0xF;
    uint32_t dstArgb = 0;
    if (readDest && ctx.wide) {
        std::memcpy(&dstArgb, dstBits, 4);
        if (st.target.format == D3DFMT_X8R8G8B8) dstArgb |= 0xFF000000u;
    } else if (readDest) {
        dstArgb = RsPixel_Read(st.target.format, dstBits);
    }
    uint32_t argb;
#if defined(__SSE2__)
    // Four channels at once; each lane does the scalar path's operations in
    // the same order, so the results are the same bit for bit.
    __m128 c = _mm_loadu_ps(current);
    if (ctx.blendOn) {
        __m128 d = UnpackLanes(dstArgb);
        __m128 sf = BlendFactorLanes(ctx.srcBlend, c, d, true);
        __m128 df = BlendFactorLanes(ctx.dstBlend, c, d, false);
        c = Saturate(_mm_add_ps(_mm_mul_ps(c, sf), _mm_mul_ps(d, df)));
    }
    argb = PackBytes(c);
#else
    float out[4];
    if (ctx.blendOn) {
        float dst[4], sf[4], df[4];
        Unpack(dstArgb, dst);
        BlendFactor(ctx.srcBlend, current, dst, true, sf);
        BlendFactor(ctx.dstBlend, current, dst, false, df);
        for (int k = 0; k < 4; ++k) out[k] = std::clamp(current[k] * sf[k] + dst[k] * df[k], 0.0f, 1.0f);
    } else {
        std::memcpy(out, current, 16);
    }
    argb = ToByte(out[3]) << 24 | ToByte(out[0]) << 16 | ToByte(out[1]) << 8 | ToByte(out[2]);
#endif
    // Colour write mask: bit 0 red, 1 green, 2 blue, 3 alpha.
    DWORD mask = ctx.writeMask;
    if ((mask & 0xF) != 0xF) {
        uint32_t keep = (mask & 1 ? 0 : 0x00FF0000u) | (mask & 2 ? 0 : 0x0000FF00u) | (mask & 4 ? 0 : 0x000000FFu) |
                        (mask & 8 ? 0 : 0xFF000000u);
        argb = (argb & ~keep) | (dstArgb & keep);
    }
    if (ctx.wide) {
        if (st.target.format == D3DFMT_X8R8G8B8) argb |= 0xFF000000u;
        std::memcpy(dstBits, &argb, 4);
    } else {
        RsPixel_Write(st.target.format, dstBits, argb);
    }
}

} // namespace rs_draw
