// Primitive assembly, clipping, triangle/line/point rasterisation and the
// per-pixel pipeline.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The perspective rows have an AVX2 form, compiled for that target alone
// and chosen at run time where the processor has it.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VOST_RS_AVX2 1
#include <immintrin.h>
#else
#define VOST_RS_AVX2 0
#endif

#include "platform/raster/pixel.h"
#include "platform/raster/raster_local.h"
#include "platform/raster/shader.h"

namespace {

// Set by tests only (RsRaster_SetGeneralSpansOnly).
bool g_generalSpansOnly = false;

bool ProcessorHasAvx2()
{
#if VOST_RS_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The AVX-512 instruction sets the perspective rows' wide form takes
// (foundation, vector length, byte and word, double and quad word), with
// the fused multiply-add.
bool ProcessorHasAvx512()
{
#if VOST_RS_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// The AVX2 rows are used (RsRaster_SetAvx2 turns them off for tests), and
// their AVX-512 compilation (RsRaster_SetAvx512).
bool g_avx2 = ProcessorHasAvx2();
bool g_avx512 = ProcessorHasAvx2() && ProcessorHasAvx512();

} // namespace

bool RsRaster_SetAvx512(bool on)
{
    Rs_Finish();
    g_avx512 = on && ProcessorHasAvx2() && ProcessorHasAvx512();
    return g_avx512;
}

namespace {

constexpr double kSubPixel = kRsSubPixel;
constexpr int kSubPixelBits = 8;
constexpr float kMaxScreen = 1u << 20;

// A vertex in screen space: pixels, depth in [0, 1], 1/w and attributes.
struct ScreenVtx {
    float x, y, z, rhw;
    float attr[kAttrCount];
};

// The rows one of `count` threads draws: bands of eight rows dealt out in
// turn, band b to thread b mod count.  Rows are never negative (they lie in
// the target).
struct RowSet {
    static constexpr int kShift = 3;
    uint32_t index = 0, count = 1;

    bool Mine(int32_t y) const { return count == 1 || uint32_t(y >> kShift) % count == index; }
    // The first row at or after y this thread draws.
    int32_t First(int32_t y) const
    {
        if (count == 1) return y;
        const uint32_t band = uint32_t(y) >> kShift, owner = band % count;
        if (owner == index) return y;
        return int32_t((band + (index + count - owner) % count) << kShift);
    }
    // The row after y this thread draws.
    int32_t Next(int32_t y) const
    {
        ++y;
        if (count == 1 || (y & ((1 << kShift) - 1)) != 0) return y;
        return y + int32_t((count - 1) << kShift);
    }
};

// The single-stage plan: stage 0 with one of select/modulate on colour and
// alpha over diffuse, texture or texture factor (argument sources 0
// diffuse or current, 1 texture, 2 factor), then nothing.
struct SingleStage {
    bool on = false;
    const RsTexture* texture = nullptr; // null: texture reads white
    const DWORD* ts = nullptr;
    DWORD colourOp = 0, alphaOp = 0;
    int colourArg1 = 0, colourArg2 = 0, alphaArg1 = 0, alphaArg2 = 0;
};

// The plan of the two-stage spans (see TwoStageSpan), made once a draw:
// the level each stage samples and, for the texture stages, where each
// argument comes from.
struct TwoStagePlan {
    const RsTexLevel* level[2] = {}; // null: the stage reads white
    DWORD colourOp[2] = {}, alphaOp[2] = {};
    // An argument: source 0 diffuse, 1 current, 2 texture, 3 factor, 4
    // zero; complemented and alpha replicated as Argument does.
    struct Arg {
        uint8_t source = 4;
        bool complement = false, replicate = false;
    };
    Arg colourArg[2][3], alphaArg[2][3];
    float constants[kRsShaderConstants][4] = {}; // the pixel shader's, lanes b, g, r, a
};

// How much of the level of detail a stage's sampler uses.
enum class LodUse : uint8_t { kSign, kNearest, kFull };

struct Context {
    const RsState& state;
    const DWORD* rs;
    uint32_t stageCount;
    int attrCount;                              // attributes worth interpolating
    int32_t sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0; // scissor: viewport within the target, half-open
    const RsFormatInfo* targetInfo = nullptr;
    bool textured[D3D_MAX_STAGES] = {};
    bool needLod[D3D_MAX_STAGES] = {};  // the stage's sample depends on the level of detail
    int anisoTaps[D3D_MAX_STAGES] = {}; // most taps of an anisotropic sample, 0: not anisotropic
    LodUse lodUse[D3D_MAX_STAGES] = {};
    // Per-draw copies of the states the pixel pipeline reads.
    float factor[4] = {}, fogColour[4] = {};
    SingleStage single{};
    bool specular = false; // specular RGB at attribute specularAttr is added after the stages
    int specularAttr = 0;
    bool fogOn = false, tableFog = false, alphaTest = false, zOn = false, zWrite = false, stencilOn = false,
         blendOn = false, wide = false;
    DWORD alphaFunc = 0, zFunc = 0, srcBlend = 0, dstBlend = 0, writeMask = 0;
    float alphaRef = 0;
    int span = -1;        // the specialised span function drawing the rows (see PlanSpan), -1: the general pipeline
    int perspective = -1; // the four-pixel rows of triangles whose 1/w changes (see PlanSpan), -1: none
    // A pixel shader in place of the stages, its constants, and where the
    // specular colour it reads as v1 lies (-1: none).
    const RsShaderProgram* shader = nullptr;
    float constants[kRsShaderConstants][4] = {};
    int shaderSpecularAttr = -1;
    bool flatRows = false; // the four-pixel rows take triangles of constant 1/w too
    TwoStagePlan two{};    // spans 8-11 (see PlanTwoStage)
};

float FloatState(const DWORD* rs, D3DRENDERSTATETYPE s)
{
    float f;
    std::memcpy(&f, &rs[s], 4);
    return f;
}

bool Compare(DWORD func, float a, float b)
{
    switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}

void Unpack(uint32_t argb, float out[4])
{
    out[0] = float((argb >> 16) & 255) / 255.0f;
    out[1] = float((argb >> 8) & 255) / 255.0f;
    out[2] = float(argb & 255) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

uint32_t ToByte(float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

#if defined(__SSE2__)
// clamp(v, 0, 1) on each lane (min then max, as clamp does for numbers).
__m128 Saturate(__m128 v) { return _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_setzero_ps()); }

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

// PackBytes of lanes b, g, r, a already saturated (saturating again would
// change nothing).
uint32_t PackSaturatedBgra(__m128 c)
{
    __m128 scaled = _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    __m128i bytes = _mm_cvttps_epi32(scaled);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return uint32_t(_mm_cvtsi128_si32(bytes));
}
#endif

// ---- stage combiner ----------------------------------------------------------

struct StageInputs {
    const float* diffuse;
    const float* current;
    float texture[4];
    float factor[4];
};

void Argument(DWORD arg, const StageInputs& in, float out[4])
{
    static const float kZero[4] = {0, 0, 0, 0};
    const float* src;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: src = in.diffuse; break;
    case D3DTA_CURRENT: src = in.current; break;
    case D3DTA_TEXTURE: src = in.texture; break;
    case D3DTA_TFACTOR: src = in.factor; break;
    default: src = kZero; break;
    }
    std::memcpy(out, src, 16);
    if (arg & D3DTA_COMPLEMENT)
        for (int k = 0; k < 4; ++k) out[k] = 1.0f - out[k];
    if (arg & D3DTA_ALPHAREPLICATE) out[0] = out[1] = out[2] = out[3];
}

// One operation on channels [first, last) of the arguments.
void Operate(DWORD op, const float a0[4], const float a1[4], const float a2[4], const StageInputs& in, int first,
             int last, float out[4])
{
    for (int k = first; k < last; ++k) {
        float x = a1[k], y = a2[k], r;
        switch (op) {
        case D3DTOP_SELECTARG1: r = x; break;
        case D3DTOP_SELECTARG2: r = y; break;
        case D3DTOP_MODULATE: r = x * y; break;
        case D3DTOP_MODULATE2X: r = 2 * x * y; break;
        case D3DTOP_MODULATE4X: r = 4 * x * y; break;
        case D3DTOP_ADD: r = x + y; break;
        case D3DTOP_ADDSIGNED: r = x + y - 0.5f; break;
        case D3DTOP_ADDSIGNED2X: r = 2 * (x + y - 0.5f); break;
        case D3DTOP_SUBTRACT: r = x - y; break;
        case D3DTOP_ADDSMOOTH: r = x + y - x * y; break;
        case D3DTOP_BLENDDIFFUSEALPHA: r = x * in.diffuse[3] + y * (1 - in.diffuse[3]); break;
        case D3DTOP_BLENDTEXTUREALPHA: r = x * in.texture[3] + y * (1 - in.texture[3]); break;
        case D3DTOP_BLENDFACTORALPHA: r = x * in.factor[3] + y * (1 - in.factor[3]); break;
        case D3DTOP_BLENDCURRENTALPHA: r = x * in.current[3] + y * (1 - in.current[3]); break;
        case D3DTOP_MULTIPLYADD: r = a0[k] + x * y; break;
        case D3DTOP_LERP: r = a0[k] * x + (1 - a0[k]) * y; break;
        default: r = in.current[k]; break;
        }
        out[k] = std::clamp(r, 0.0f, 1.0f);
    }
}

// ---- per-pixel pipeline ---------------------------------------------------------

struct PixelIn {
    int32_t x, y;
    float z; // depth in [0, 1]
    float w; // 1 / interpolated 1/w
    const float* attr;
    float lod[D3D_MAX_STAGES];
    // Anisotropic stages: taps along the footprint's major axis (in
    // texture coordinates); 1 tap is a plain sample.
    int taps[D3D_MAX_STAGES];
    float axis[D3D_MAX_STAGES][2];
};

float TableFog(const DWORD* rs, float depth)
{
    float start = FloatState(rs, D3DRS_FOGSTART), end = FloatState(rs, D3DRS_FOGEND);
    float density = FloatState(rs, D3DRS_FOGDENSITY);
    float f = 1.0f;
    switch (rs[D3DRS_FOGTABLEMODE]) {
    case D3DFOG_LINEAR: f = end != start ? (end - depth) / (end - start) : (depth < end ? 1.0f : 0.0f); break;
    case D3DFOG_EXP: f = std::exp(-density * depth); break;
    case D3DFOG_EXP2: f = std::exp(-(density * depth) * (density * depth)); break;
    default: break;
    }
    return std::clamp(f, 0.0f, 1.0f);
}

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

// ---- triangles ----------------------------------------------------------------------

// ---- row planes ---------------------------------------------------------------------
//
// A triangle's planes (colour, fog and texture coordinates times 1/w, 1/w
// itself, depth) are set up in double precision and evaluated in double at
// the first pixel of each row.  Along the row every path takes a plane at
// pixel i (counted from that first pixel) as base + i x step in single
// precision, base and step the row's first value and the step along x
// rounded to float: a product and a sum, never fused, never stepped from
// pixel to pixel, so that one lane or eight give the same value.  w is
// 1 / (1/w) in single precision and an attribute its plane times w.
// Depth alone stays in double (base + i x step, then rounded to float) so
// that surfaces drawn on one another keep their order as finely as the
// depth buffer holds it.
[[gnu::always_inline]] inline float PlaneAt(float base, float step, float at)
{
    const float offset = at * step;
    return base + offset;
}

[[gnu::always_inline]] inline float DepthAt(double base, double step, int32_t at)
{
    const double offset = double(at) * step;
    return float(base + offset);
}

// Edge function of edge a->b at p, in squared sub-pixel units.
int64_t Edge(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Level of detail 0.5 log2(rho) (rho: squared texels per pixel), or only
// as much of it as the sampler will use: the sign (magnify or minify) or
// the nearest level.  Nearest level k covers 2^(2k-1) <= rho < 2^(2k+1),
// read from the binary exponent of rho.
float LevelOfDetail(LodUse use, float rho)
{
    if (!(rho > 0.0f)) return -1.0f;
    switch (use) {
    case LodUse::kSign: return rho > 1.0f ? 1.0f : -1.0f;
    case LodUse::kNearest: {
        if (!(rho > 1.0f)) return -1.0f;
        // rho = m 2^exponent, 0.5 <= m < 1: for a finite rho > 1 (a normal
        // number) the exponent is the biased exponent field less 126.
        int exponent;
        if (std::isfinite(rho)) {
            uint32_t bits;
            std::memcpy(&bits, &rho, 4);
            exponent = int((bits >> 23) & 255) - 126;
        } else {
            std::frexp(rho, &exponent);
        }
        int level = exponent / 2;
        return level > 0 ? float(level) : 0.25f;
    }
    default: return 0.5f * std::log2(rho);
    }
}

// Anisotropic footprint of one pixel: its longer side (length major
// texels, direction (du, dv) in texels) is covered by n = ceil(major /
// minor) taps, at most maxTaps, each sampled at the level of detail of the
// footprint's width along the axis, major / n.
void Footprint(int maxTaps, double du, double dv, double major, double minor, const RsTexLevel& top, PixelIn* p,
               uint32_t s)
{
    if (!(major > 0.0)) {
        p->lod[s] = -1.0f;
        return;
    }
    double ratio = minor > 0.0 ? major / minor : double(maxTaps);
    int n = int(std::min(double(maxTaps), std::ceil(ratio - 1e-6)));
    n = std::max(n, 1);
    p->taps[s] = n;
    p->lod[s] = float(std::log2(major / n));
    p->axis[s][0] = float(du / top.width);
    p->axis[s][1] = float(dv / top.height);
}

// ---- specialised spans ----------------------------------------------------------------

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

bool IsPow2(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool TiledSamplerFits(const RsTexture& t, const DWORD* ts)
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
bool TiledPow2(const RsTexture& t)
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
    return {level->texels + size_t(WrapIndex(y0, h)) * size_t(w), level->texels + size_t(WrapIndex(y0 + 1, h)) * size_t(w),
            w, _mm_shuffle_ps(gy, fyv, _MM_SHUFFLE(0, 0, 0, 0))};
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

// ---- four-pixel perspective rows ---------------------------------------------------
//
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

Operands OperandsOf(DWORD op, int arg1, int arg2)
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

FourRow FourRowOf(const Context& ctx, const TiledSampler& tiled)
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

// Channel k (b, g, r, a) of four B8G8R8A8 words as floats.
[[gnu::always_inline]] inline __m128 ChannelOf(__m128i words, int k)
{
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8 * k), _mm_set1_epi32(255)));
}

// floor of each lane as FloorInt takes it: the truncation, one lower where
// it lies above.
[[gnu::always_inline]] inline __m128i FloorLanes(__m128 x)
{
    const __m128i i = _mm_cvttps_epi32(x);
    return _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), x)));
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
                below[i] = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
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
                                              int drawn, int lanes, const float depth[4], uint8_t* dst,
                                              float* depthAt, bool clearAlpha)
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

#if VOST_RS_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
// The intrinsics' products and sums stay apart (never fused), as in the
// per-pixel path, whatever the target offers.
#pragma GCC optimize("fp-contract=off")

// ---- lane rows ------------------------------------------------------------------
//
// The AVX2 and AVX-512 forms of the four-pixel rows, a group of eight or
// sixteen pixels a step (LaneRow, lane_row.inc): the planes at the group's
// pixels one register a plane (see "row planes"), then every per-pixel
// operation of PerspectiveFour on all the lanes at once, one register a
// channel, with masked loads and stores at the row's end.  Each lane does
// the per-pixel path's operations in its order, so the pixels are the same
// bit for bit whatever the group's width.  A width's operations are its
// lane type's: Lanes8 (AVX2, eight lanes of 256 bits), Lanes8W (the same
// with AVX-512's masks) and Lanes16 (AVX-512, sixteen lanes of 512 bits).

// Eight floats from the lanes of two four-double registers (pixels 0-3, 4-7).
[[gnu::always_inline]] inline __m256 Narrow8(__m256d lo, __m256d hi)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

// The mask of the first `lanes` of eight.
[[gnu::always_inline]] inline __m256i LaneMask8(int lanes)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

[[gnu::always_inline]] inline __m256i BitsMask8(int bits)
{
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bit), bit);
}

// Texel indices i wrapped into 0..n-1 lane by lane (n not a power of two,
// at most kLargestWrappedSide): i - n floor(i / n), in double precision,
// where the quotient's rounding cannot cross an integer, so that each lane
// is the general sampler's remainder.  Lanes already inside need nothing.
inline __m256i Wrap8(__m256i i, __m256i n)
{
    const __m256i inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i), _mm256_cmpgt_epi32(n, i));
    if (_mm256_movemask_epi8(inside) == -1) return i;
    auto half = [](__m128i i4, __m128i n4) {
        const __m256d d = _mm256_cvtepi32_pd(i4), m = _mm256_cvtepi32_pd(n4);
        const __m256d q = _mm256_floor_pd(_mm256_div_pd(d, m));
        return _mm256_cvttpd_epi32(_mm256_sub_pd(d, _mm256_mul_pd(q, m)));
    };
    const __m128i lo = half(_mm256_castsi256_si128(i), _mm256_castsi256_si128(n));
    const __m128i hi = half(_mm256_extracti128_si256(i, 1), _mm256_extracti128_si256(n, 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The texels at `at` and at + 1 of eight lanes (each at + 1 on the same
// texel row) into `left` and `right`: four lanes' pairs to a 64-bit gather,
// half the loads of one gather a texel, the lanes taken in the order 0, 1,
// 4, 5 and 2, 3, 6, 7 so that the even and the odd words of the two
// gathers come out in order.
[[gnu::always_inline]] inline void PairsOnRow8(const int* texels, __m256i at, __m256i* left, __m256i* right)
{
    const __m256i order = _mm256_permute4x64_epi64(at, _MM_SHUFFLE(3, 1, 2, 0));
    const long long* base = reinterpret_cast<const long long*>(texels);
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(order), 4));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(order, 1), 4));
    *left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    *right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight lanes in AVX2: F eight floats, I eight 32-bit integers, a set of
// lanes as the low eight bits of an int.
struct Lanes8 {
    using F = __m256;
    using I = __m256i;
    static constexpr int kN = 8, kAll = 0xFF;

    [[gnu::always_inline]] static F Set1(float v) { return _mm256_set1_ps(v); }
    [[gnu::always_inline]] static F Zero() { return _mm256_setzero_ps(); }
    [[gnu::always_inline]] static F LaneAt() { return _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f); }
    [[gnu::always_inline]] static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    [[gnu::always_inline]] static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    [[gnu::always_inline]] static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    [[gnu::always_inline]] static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    // The second operand where either is not a number.
    [[gnu::always_inline]] static F Min(F a, F b) { return _mm256_min_ps(a, b); }
    [[gnu::always_inline]] static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    [[gnu::always_inline]] static F Floor(F a) { return _mm256_floor_ps(a); }
    [[gnu::always_inline]] static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    [[gnu::always_inline]] static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I Bits(F a) { return _mm256_castps_si256(a); }
    [[gnu::always_inline]] static I Set1I(int32_t v) { return _mm256_set1_epi32(v); }
    [[gnu::always_inline]] static I ZeroI() { return _mm256_setzero_si256(); }
    [[gnu::always_inline]] static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    [[gnu::always_inline]] static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
    [[gnu::always_inline]] static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
    [[gnu::always_inline]] static I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    [[gnu::always_inline]] static I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    template <int kBits>
    [[gnu::always_inline]] static I Srl(I a) { return _mm256_srli_epi32(a, kBits); }
    template <int kBits>
    [[gnu::always_inline]] static I Sll(I a) { return _mm256_slli_epi32(a, kBits); }
    template <int kBits>
    [[gnu::always_inline]] static I Sra(I a) { return _mm256_srai_epi32(a, kBits); }
    [[gnu::always_inline]] static I ShiftLeft(I a, int bits) { return _mm256_slli_epi32(a, bits); }
    [[gnu::always_inline]] static I LoadI(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, I a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }

    // The lanes where the comparison kPredicate of a and b holds.
    template <int kPredicate>
    [[gnu::always_inline]] static int Cmp(F a, F b)
    {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, b, kPredicate));
    }
    [[gnu::always_inline]] static bool AllEqual(I a, I b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1; }
    [[gnu::always_inline]] static bool AnyEqual(I a, I b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) != 0; }
    [[gnu::always_inline]] static bool AllLikeFirst(I a)
    {
        return AllEqual(a, _mm256_permutevar8x32_epi32(a, _mm256_setzero_si256()));
    }
    // v where a > b, else 0.
    [[gnu::always_inline]] static I ZeroUnlessAbove(I v, F a, F b)
    {
        return _mm256_and_si256(v, _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ)));
    }
    // u and v both 0 in the lanes where either is not finite.
    [[gnu::always_inline]] static void ZeroUnlessFinite(F* u, F* v)
    {
        const F infinity = _mm256_set1_ps(INFINITY), signBit = _mm256_set1_ps(-0.0f);
        const F finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, *u), infinity, _CMP_LT_OQ),
                                       _mm256_cmp_ps(_mm256_andnot_ps(signBit, *v), infinity, _CMP_LT_OQ));
        *u = _mm256_and_ps(finite, *u), *v = _mm256_and_ps(finite, *v);
    }
    [[gnu::always_inline]] static I Wrap(I i, I n) { return Wrap8(i, n); }
    // The wrapped index after each wrapped index c (0..n-1): c + 1, or 0 at n.
    [[gnu::always_inline]] static I NextWrapped(I c, I n)
    {
        const I next = _mm256_add_epi32(c, _mm256_set1_epi32(1));
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(next, n), next);
    }
    [[gnu::always_inline]] static I Gather(const int* texels, I at) { return _mm256_i32gather_epi32(texels, at, 4); }
    [[gnu::always_inline]] static void PairsOnRow(const int* texels, I at, I* left, I* right)
    {
        PairsOnRow8(texels, at, left, right);
    }
    // AVX2 has no window read (see Lanes8W).
    [[gnu::always_inline]] static bool TapsInWindow(const int*, int32_t, int, I, I, I*, I*) { return false; }
    // Channel k (b, g, r, a) of B8G8R8A8 words as floats: the byte moved to
    // the bottom of its word, the rest cleared.
    [[gnu::always_inline]] static F Channel(I words, int k)
    {
        if (k == 0) return _mm256_cvtepi32_ps(_mm256_and_si256(words, _mm256_set1_epi32(255)));
        if (k == 3) return _mm256_cvtepi32_ps(_mm256_srli_epi32(words, 24));
        const __m256i pick = k == 1 ? _mm256_set1_epi32(int(0x80808001u)) : _mm256_set1_epi32(int(0x80808002u));
        return _mm256_cvtepi32_ps(
            _mm256_shuffle_epi8(words, _mm256_add_epi32(pick, _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12))));
    }
    // A byte's value over 255 as the per-pixel path divides it.
    [[gnu::always_inline]] static F OverByte(F bytes) { return _mm256_div_ps(bytes, _mm256_set1_ps(255.0f)); }

    // The first `lanes` floats, 32-bit words or 16-bit words from p (the
    // others 0), and the `drawn` lanes stored to p.
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes) { return _mm256_maskload_ps(p, LaneMask8(lanes)); }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), LaneMask8(lanes));
    }
    [[gnu::always_inline]] static I LoadShorts(const uint8_t* p, int lanes)
    {
        alignas(16) uint16_t stored[8] = {};
        if (lanes == 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(stored), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        else
            std::memcpy(stored, p, size_t(lanes) * 2);
        return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(stored)));
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm256_storeu_ps(p, v);
        else
            _mm256_maskstore_ps(p, BitsMask8(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(p), BitsMask8(drawn), v);
    }
    // Words below 65536, of which the low 16 bits are stored.
    [[gnu::always_inline]] static void StoreShorts(uint8_t* p, int drawn, int lanes, I words)
    {
        if (lanes == 8) {
            // The eight 16-bit words in order (the pack works within each
            // half), over what is there in the lanes not drawn.
            const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m256i packed16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(words, words), _MM_SHUFFLE(3, 1, 2, 0));
            const __m256i drawMask = BitsMask8(drawn);
            const __m128i keep = _mm_packs_epi32(_mm256_castsi256_si128(drawMask), _mm256_extracti128_si256(drawMask, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_blendv_epi8(stored, _mm256_castsi256_si128(packed16), keep));
        } else {
            alignas(32) uint32_t each[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(each), words);
            for (int i = 0; i < 8; ++i)
                if (drawn & (1 << i)) p[2 * i] = uint8_t(each[i]), p[2 * i + 1] = uint8_t(each[i] >> 8);
        }
    }

    // The row's eight single-precision planes at its first pixel from its
    // edge values there, as RowBases works them out, four to a register.
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        const __m256d e0 = _mm256_set1_pd(edge[0]), e1 = _mm256_set1_pd(edge[1]), e2 = _mm256_set1_pd(edge[2]);
        for (int h = 0; h < 2; ++h) {
            __m256d sum = _mm256_mul_pd(e0, _mm256_load_pd(pr.rowCoef[0] + 4 * h));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(e1, _mm256_load_pd(pr.rowCoef[1] + 4 * h)));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(e2, _mm256_load_pd(pr.rowCoef[2] + 4 * h)));
            _mm_store_ps(bases + 4 * h, _mm256_cvtpd_ps(sum));
        }
    }
    // Depth at the pixels `at` (counted from the row's first) of a row
    // whose depth is `base` there, stepping by `step`, in double precision.
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        const __m256d b = _mm256_set1_pd(base), s = _mm256_set1_pd(step);
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(at)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(at, 1));
        return Narrow8(_mm256_add_pd(b, _mm256_mul_pd(lo, s)), _mm256_add_pd(b, _mm256_mul_pd(hi, s)));
    }
    // rho = max(lx, ly) of each lane, as the per-pixel path works it out
    // from the pixel's planes u, v, 1/w and its w, in double precision.
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        for (int h = 0; h < 2; ++h) {
            const auto part = [h](__m256 x) {
                return _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(x) : _mm256_extractf128_ps(x, 1));
            };
            _mm256_store_pd(rhos + 4 * h, Rhos4(pr, part(uF), part(vF), part(rhwF), part(wF)));
        }
    }
    // rho of four lanes from their planes as doubles.
    [[gnu::always_inline]] static __m256d Rhos4(const PerspectiveRows& pr, __m256d u, __m256d v, __m256d rhw, __m256d wh)
    {
        const __m256d su = _mm256_set1_pd(pr.planeStep[0]), sv = _mm256_set1_pd(pr.planeStep[1]),
                      du = _mm256_set1_pd(pr.downU), dv = _mm256_set1_pd(pr.downV), rx = _mm256_set1_pd(pr.planeStep[2]),
                      ry = _mm256_set1_pd(pr.rhwY), szU = _mm256_set1_pd(pr.sizeU), szV = _mm256_set1_pd(pr.sizeV);
        const __m256d w2 = _mm256_mul_pd(wh, wh);
        const __m256d dxu = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(su, rhw), _mm256_mul_pd(u, rx)), w2), szU);
        const __m256d dxv = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(sv, rhw), _mm256_mul_pd(v, rx)), w2), szV);
        const __m256d dyu = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(du, rhw), _mm256_mul_pd(u, ry)), w2), szU);
        const __m256d dyv = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(dv, rhw), _mm256_mul_pd(v, ry)), w2), szV);
        const __m256d lx = _mm256_add_pd(_mm256_mul_pd(dxu, dxu), _mm256_mul_pd(dxv, dxv));
        const __m256d ly = _mm256_add_pd(_mm256_mul_pd(dyu, dyu), _mm256_mul_pd(dyv, dyv));
        return _mm256_max_pd(ly, lx); // std::max(lx, ly)
    }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos)
    {
        return Narrow8(_mm256_load_pd(rhos), _mm256_load_pd(rhos + 4));
    }
};

namespace avx2 {
#include "platform/raster/lane_row.inc"
} // namespace avx2

// A row in groups of eight; a common draw's (see PerspectiveRows::common)
// and a row of one group each in their own form.
template <bool kBlend, bool kDepth>
void PerspectiveAvx2(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge)
{
    const bool one = x1 - px < 8;
    if (pr.common)
        one ? avx2::LaneRow<Lanes8, kBlend, kDepth, true, true>(pr, y, px, x1, edge)
            : avx2::LaneRow<Lanes8, kBlend, kDepth, true, false>(pr, y, px, x1, edge);
    else
        one ? avx2::LaneRow<Lanes8, kBlend, kDepth, false, true>(pr, y, px, x1, edge)
            : avx2::LaneRow<Lanes8, kBlend, kDepth, false, false>(pr, y, px, x1, edge);
}

#pragma GCC pop_options

// The same rows compiled for AVX-512: groups of eight lanes of 256 bits
// (Lanes8W) and of sixteen of 512 bits (Lanes16), the same operations in
// the same order.
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq")
#pragma GCC optimize("fp-contract=off")
// GCC 12's AVX-512 intrinsics start their unused operands from themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight lanes in AVX-512: Lanes8 with masked loads and stores, the texel
// window and the doubles in one register.
struct Lanes8W : Lanes8 {
    // A byte's value over 255 as the per-pixel path divides it: the
    // AVX-512 forms (which have the fused multiply-add) multiply by the
    // reciprocal and correct the quotient by its remainder, which gives the
    // rounded quotient for every byte, without the divider.
    [[gnu::always_inline]] static F OverByte(F bytes)
    {
        const F reciprocal = _mm256_set1_ps(1.0f / 255.0f);
        const F q = _mm256_mul_ps(bytes, reciprocal);
        return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), bytes), reciprocal, q);
    }
    [[gnu::always_inline]] static __mmask8 First(int lanes) { return __mmask8((1u << lanes) - 1); }
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes) { return _mm256_maskz_loadu_ps(First(lanes), p); }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm256_maskz_loadu_epi32(First(lanes), p);
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm256_storeu_ps(p, v);
        else
            _mm256_mask_storeu_ps(p, __mmask8(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        else
            _mm256_mask_storeu_epi32(p, __mmask8(drawn), v);
    }
    // The texels at `left` and `right` (indices into a level of `count`
    // texels) of eight lanes, where every drawn one lies within sixteen
    // texels from the first lane's left one less seven (as where a texture
    // is magnified and its rows run along the screen's): one load of those
    // sixteen, then each lane's two picked from them.  False, with nothing
    // read, otherwise.
    [[gnu::always_inline]] static bool TapsInWindow(const int* texels, int32_t count, int drawn, I left, I right,
                                                    I* leftTexels, I* rightTexels)
    {
        if (count < 16) return false;
        const int32_t base = std::clamp(_mm256_cvtsi256_si32(left) - 7, 0, count - 16);
        const __m256i from = _mm256_set1_epi32(base), last = _mm256_set1_epi32(15);
        const __m256i l = _mm256_sub_epi32(left, from), r = _mm256_sub_epi32(right, from);
        if ((_mm256_cmple_epu32_mask(l, last) & _mm256_cmple_epu32_mask(r, last) & drawn) != drawn) return false;
        const __m512i window = _mm512_loadu_si512(texels + base);
        *leftTexels = _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_castsi256_si512(l), window));
        *rightTexels = _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_castsi256_si512(r), window));
        return true;
    }
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        __m512d sum = _mm512_mul_pd(_mm512_set1_pd(edge[0]), _mm512_load_pd(pr.rowCoef[0]));
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(edge[1]), _mm512_load_pd(pr.rowCoef[1])));
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(edge[2]), _mm512_load_pd(pr.rowCoef[2])));
        _mm256_store_ps(bases, _mm512_cvtpd_ps(sum));
    }
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_set1_pd(base), _mm512_mul_pd(_mm512_cvtps_pd(at), _mm512_set1_pd(step))));
    }
    // rho of eight lanes (see Lanes8) from their planes as doubles.
    [[gnu::always_inline]] static __m512d Rhos8(const PerspectiveRows& pr, __m512d u, __m512d v, __m512d rhw, __m512d w)
    {
        const __m512d su = _mm512_set1_pd(pr.planeStep[0]), sv = _mm512_set1_pd(pr.planeStep[1]),
                      du = _mm512_set1_pd(pr.downU), dv = _mm512_set1_pd(pr.downV), rx = _mm512_set1_pd(pr.planeStep[2]),
                      ry = _mm512_set1_pd(pr.rhwY), szU = _mm512_set1_pd(pr.sizeU), szV = _mm512_set1_pd(pr.sizeV);
        const __m512d w2 = _mm512_mul_pd(w, w);
        const __m512d dxu = _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(su, rhw), _mm512_mul_pd(u, rx)), w2), szU);
        const __m512d dxv = _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(sv, rhw), _mm512_mul_pd(v, rx)), w2), szV);
        const __m512d dyu = _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(du, rhw), _mm512_mul_pd(u, ry)), w2), szU);
        const __m512d dyv = _mm512_mul_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(dv, rhw), _mm512_mul_pd(v, ry)), w2), szV);
        const __m512d lx = _mm512_add_pd(_mm512_mul_pd(dxu, dxu), _mm512_mul_pd(dxv, dxv));
        const __m512d ly = _mm512_add_pd(_mm512_mul_pd(dyu, dyu), _mm512_mul_pd(dyv, dyv));
        return _mm512_max_pd(ly, lx); // std::max(lx, ly)
    }
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        _mm512_store_pd(rhos, Rhos8(pr, _mm512_cvtps_pd(uF), _mm512_cvtps_pd(vF), _mm512_cvtps_pd(rhwF), _mm512_cvtps_pd(wF)));
    }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos) { return _mm512_cvtpd_ps(_mm512_load_pd(rhos)); }
};

// Sixteen lanes in AVX-512: F sixteen floats, I sixteen 32-bit integers, a
// set of lanes as the low sixteen bits of an int.
struct Lanes16 {
    using F = __m512;
    using I = __m512i;
    static constexpr int kN = 16, kAll = 0xFFFF;

    [[gnu::always_inline]] static F Set1(float v) { return _mm512_set1_ps(v); }
    [[gnu::always_inline]] static F Zero() { return _mm512_setzero_ps(); }
    [[gnu::always_inline]] static F LaneAt()
    {
        return _mm512_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
                              14.0f, 15.0f);
    }
    [[gnu::always_inline]] static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    [[gnu::always_inline]] static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    [[gnu::always_inline]] static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    [[gnu::always_inline]] static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    [[gnu::always_inline]] static F Min(F a, F b) { return _mm512_min_ps(a, b); }
    [[gnu::always_inline]] static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    [[gnu::always_inline]] static F Floor(F a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
    [[gnu::always_inline]] static I Truncate(F a) { return _mm512_cvttps_epi32(a); }
    [[gnu::always_inline]] static F ToFloat(I a) { return _mm512_cvtepi32_ps(a); }
    [[gnu::always_inline]] static I Bits(F a) { return _mm512_castps_si512(a); }
    [[gnu::always_inline]] static I Set1I(int32_t v) { return _mm512_set1_epi32(v); }
    [[gnu::always_inline]] static I ZeroI() { return _mm512_setzero_si512(); }
    [[gnu::always_inline]] static I AddI(I a, I b) { return _mm512_add_epi32(a, b); }
    [[gnu::always_inline]] static I SubI(I a, I b) { return _mm512_sub_epi32(a, b); }
    [[gnu::always_inline]] static I AndI(I a, I b) { return _mm512_and_si512(a, b); }
    [[gnu::always_inline]] static I OrI(I a, I b) { return _mm512_or_si512(a, b); }
    [[gnu::always_inline]] static I MinI(I a, I b) { return _mm512_min_epi32(a, b); }
    [[gnu::always_inline]] static I MulI(I a, I b) { return _mm512_mullo_epi32(a, b); }
    template <int kBits>
    [[gnu::always_inline]] static I Srl(I a) { return _mm512_srli_epi32(a, kBits); }
    template <int kBits>
    [[gnu::always_inline]] static I Sll(I a) { return _mm512_slli_epi32(a, kBits); }
    template <int kBits>
    [[gnu::always_inline]] static I Sra(I a) { return _mm512_srai_epi32(a, kBits); }
    [[gnu::always_inline]] static I ShiftLeft(I a, int bits) { return _mm512_slli_epi32(a, unsigned(bits)); }
    [[gnu::always_inline]] static I LoadI(const int32_t* p) { return _mm512_load_si512(p); }
    [[gnu::always_inline]] static void StoreI(int32_t* p, I a) { _mm512_store_si512(p, a); }

    template <int kPredicate>
    [[gnu::always_inline]] static int Cmp(F a, F b)
    {
        return int(_mm512_cmp_ps_mask(a, b, kPredicate));
    }
    [[gnu::always_inline]] static bool AllEqual(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b) == 0xFFFF; }
    [[gnu::always_inline]] static bool AnyEqual(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b) != 0; }
    [[gnu::always_inline]] static bool AllLikeFirst(I a)
    {
        return AllEqual(a, _mm512_broadcastd_epi32(_mm512_castsi512_si128(a)));
    }
    [[gnu::always_inline]] static I ZeroUnlessAbove(I v, F a, F b)
    {
        return _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ), v);
    }
    [[gnu::always_inline]] static void ZeroUnlessFinite(F* u, F* v)
    {
        const F infinity = _mm512_set1_ps(INFINITY), signBit = _mm512_set1_ps(-0.0f);
        const __mmask16 finite = _mm512_cmp_ps_mask(_mm512_andnot_ps(signBit, *u), infinity, _CMP_LT_OQ) &
                                 _mm512_cmp_ps_mask(_mm512_andnot_ps(signBit, *v), infinity, _CMP_LT_OQ);
        *u = _mm512_maskz_mov_ps(finite, *u), *v = _mm512_maskz_mov_ps(finite, *v);
    }
    // As Wrap8, eight lanes to a register of doubles.
    [[gnu::always_inline]] static I Wrap(I i, I n)
    {
        const __mmask16 inside = _mm512_cmpge_epi32_mask(i, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(i, n);
        if (inside == 0xFFFF) return i;
        const __m256i lo = WrapHalf(_mm512_castsi512_si256(i), _mm512_castsi512_si256(n));
        const __m256i hi = WrapHalf(_mm512_extracti64x4_epi64(i, 1), _mm512_extracti64x4_epi64(n, 1));
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    [[gnu::always_inline]] static __m256i WrapHalf(__m256i i, __m256i n)
    {
        const __m512d d = _mm512_cvtepi32_pd(i), m = _mm512_cvtepi32_pd(n);
        const __m512d q = _mm512_roundscale_pd(_mm512_div_pd(d, m), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        return _mm512_cvttpd_epi32(_mm512_sub_pd(d, _mm512_mul_pd(q, m)));
    }
    [[gnu::always_inline]] static I NextWrapped(I c, I n)
    {
        const I next = _mm512_add_epi32(c, _mm512_set1_epi32(1));
        return _mm512_maskz_mov_epi32(_mm512_cmpneq_epi32_mask(next, n), next);
    }
    [[gnu::always_inline]] static I Gather(const int* texels, I at) { return _mm512_i32gather_epi32(at, texels, 4); }
    // The texels at `at` and at + 1 (on the same texel row): eight lanes'
    // pairs to a 64-bit gather, then the even and the odd words of the two.
    [[gnu::always_inline]] static void PairsOnRow(const int* texels, I at, I* left, I* right)
    {
        const __m512i a = _mm512_i32gather_epi64(_mm512_castsi512_si256(at), texels, 4);
        const __m512i b = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(at, 1), texels, 4);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        *left = _mm512_permutex2var_epi32(a, even, b);
        *right = _mm512_permutex2var_epi32(a, _mm512_add_epi32(even, _mm512_set1_epi32(1)), b);
    }
    // As Lanes8W's, from a window of 32 texels from the first lane's left
    // one less fifteen, two registers picked from with two-source permutes.
    [[gnu::always_inline]] static bool TapsInWindow(const int* texels, int32_t count, int drawn, I left, I right,
                                                    I* leftTexels, I* rightTexels)
    {
        if (count < 32) return false;
        const int32_t base = std::clamp(_mm_cvtsi128_si32(_mm512_castsi512_si128(left)) - 15, 0, count - 32);
        const __m512i from = _mm512_set1_epi32(base), last = _mm512_set1_epi32(31);
        const __m512i l = _mm512_sub_epi32(left, from), r = _mm512_sub_epi32(right, from);
        if ((_mm512_cmple_epu32_mask(l, last) & _mm512_cmple_epu32_mask(r, last) & drawn) != drawn) return false;
        const __m512i low = _mm512_loadu_si512(texels + base), high = _mm512_loadu_si512(texels + base + 16);
        *leftTexels = _mm512_permutex2var_epi32(low, l, high);
        *rightTexels = _mm512_permutex2var_epi32(low, r, high);
        return true;
    }
    [[gnu::always_inline]] static F Channel(I words, int k)
    {
        if (k == 0) return _mm512_cvtepi32_ps(_mm512_and_si512(words, _mm512_set1_epi32(255)));
        if (k == 3) return _mm512_cvtepi32_ps(_mm512_srli_epi32(words, 24));
        const __m512i pick = k == 1 ? _mm512_set1_epi32(int(0x80808001u)) : _mm512_set1_epi32(int(0x80808002u));
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
        return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(words, _mm512_add_epi32(pick, order)));
    }
    [[gnu::always_inline]] static F OverByte(F bytes)
    {
        const F reciprocal = _mm512_set1_ps(1.0f / 255.0f);
        const F q = _mm512_mul_ps(bytes, reciprocal);
        return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), bytes), reciprocal, q);
    }
    [[gnu::always_inline]] static __mmask16 First(int lanes) { return __mmask16((1u << lanes) - 1); }
    [[gnu::always_inline]] static F LoadFloats(const float* p, int lanes) { return _mm512_maskz_loadu_ps(First(lanes), p); }
    [[gnu::always_inline]] static I LoadWords(const uint8_t* p, int lanes)
    {
        return _mm512_maskz_loadu_epi32(First(lanes), p);
    }
    [[gnu::always_inline]] static I LoadShorts(const uint8_t* p, int lanes)
    {
        return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(First(lanes), p));
    }
    [[gnu::always_inline]] static void StoreFloats(float* p, int drawn, F v)
    {
        if (drawn == kAll)
            _mm512_storeu_ps(p, v);
        else
            _mm512_mask_storeu_ps(p, __mmask16(drawn), v);
    }
    [[gnu::always_inline]] static void StoreWords(uint8_t* p, int drawn, I v)
    {
        if (drawn == kAll)
            _mm512_storeu_si512(p, v);
        else
            _mm512_mask_storeu_epi32(p, __mmask16(drawn), v);
    }
    [[gnu::always_inline]] static void StoreShorts(uint8_t* p, int drawn, int, I words)
    {
        _mm256_mask_storeu_epi16(p, __mmask16(drawn), _mm512_cvtepi32_epi16(words));
    }
    [[gnu::always_inline]] static void Bases(const PerspectiveRows& pr, const double* edge, float* bases)
    {
        Lanes8W::Bases(pr, edge, bases);
    }
    [[gnu::always_inline]] static F Depth(double base, double step, F at)
    {
        const __m512d b = _mm512_set1_pd(base), s = _mm512_set1_pd(step);
        const __m256 near = _mm512_cvtpd_ps(_mm512_add_pd(b, _mm512_mul_pd(Low(at), s)));
        const __m256 far = _mm512_cvtpd_ps(_mm512_add_pd(b, _mm512_mul_pd(High(at), s)));
        return _mm512_insertf32x8(_mm512_castps256_ps512(near), far, 1);
    }
    [[gnu::always_inline]] static void Rhos(const PerspectiveRows& pr, F uF, F vF, F rhwF, F wF, double* rhos)
    {
        _mm512_store_pd(rhos, Lanes8W::Rhos8(pr, Low(uF), Low(vF), Low(rhwF), Low(wF)));
        _mm512_store_pd(rhos + 8, Lanes8W::Rhos8(pr, High(uF), High(vF), High(rhwF), High(wF)));
    }
    // Lanes 0-7 and 8-15 as doubles.
    [[gnu::always_inline]] static __m512d Low(F x) { return _mm512_cvtps_pd(_mm512_castps512_ps256(x)); }
    [[gnu::always_inline]] static __m512d High(F x) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(x, 1)); }
    [[gnu::always_inline]] static F NarrowRhos(const double* rhos)
    {
        return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_load_pd(rhos))),
                                  _mm512_cvtpd_ps(_mm512_load_pd(rhos + 8)), 1);
    }

    [[gnu::always_inline]] static F Floats(I a) { return _mm512_castsi512_ps(a); }

    // Rows packed side by side (see HeldRows), each lane as Lanes8W's
    // would be in its own row's group: each lane's row, and its pixel's
    // place from the row's first.
    [[gnu::always_inline]] static void PackedLanes(const HeldRows& h, I* rows, F* at)
    {
        I r = _mm512_setzero_si512();
        F a = _mm512_setzero_ps();
        const F lane = LaneAt();
        for (int k = 0; k < h.count; ++k) {
            const __mmask16 mine = __mmask16(h.Mask(k));
            r = _mm512_mask_mov_epi32(r, mine, _mm512_set1_epi32(k));
            a = _mm512_mask_add_ps(a, mine, lane, _mm512_set1_ps(float(h.skip[k] - h.start[k])));
        }
        *rows = r, *at = a;
    }
    // The planes' values at each lane's row's first pixel: RowBases for
    // every row at once, row r in lane r, then picked lane by lane.
    [[gnu::always_inline]] static void PackedBases(const PerspectiveRows& pr, const HeldRows& h, I rows, F* bases)
    {
        const __m512d e0 = _mm512_load_pd(h.edge[0]), e1 = _mm512_load_pd(h.edge[1]), e2 = _mm512_load_pd(h.edge[2]);
        for (int k = 0; k < 8; ++k) {
            __m512d sum = _mm512_mul_pd(e0, _mm512_set1_pd(pr.rowCoef[0][k]));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(e1, _mm512_set1_pd(pr.rowCoef[1][k])));
            sum = _mm512_add_pd(sum, _mm512_mul_pd(e2, _mm512_set1_pd(pr.rowCoef[2][k])));
            bases[k] = _mm512_permutexvar_ps(rows, _mm512_castps256_ps512(_mm512_cvtpd_ps(sum)));
        }
    }
    // Depth at each lane's pixel: RowDepth for every row, then as Depth.
    [[gnu::always_inline]] static F PackedDepth(const PerspectiveRows& pr, const HeldRows& h, I rows, double step, F at)
    {
        const __m512d e0 = _mm512_load_pd(h.edge[0]), e1 = _mm512_load_pd(h.edge[1]), e2 = _mm512_load_pd(h.edge[2]);
        __m512d z = _mm512_mul_pd(e0, _mm512_set1_pd(pr.zCoef[0]));
        z = _mm512_add_pd(z, _mm512_mul_pd(e1, _mm512_set1_pd(pr.zCoef[1])));
        z = _mm512_add_pd(z, _mm512_mul_pd(e2, _mm512_set1_pd(pr.zCoef[2])));
        const __m512d low = _mm512_permutexvar_pd(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(rows)), z);
        const __m512d high = _mm512_permutexvar_pd(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(rows, 1)), z);
        const __m512d s = _mm512_set1_pd(step);
        const __m256 near = _mm512_cvtpd_ps(_mm512_add_pd(low, _mm512_mul_pd(Low(at), s)));
        const __m256 far = _mm512_cvtpd_ps(_mm512_add_pd(high, _mm512_mul_pd(High(at), s)));
        return _mm512_insertf32x8(_mm512_castps256_ps512(near), far, 1);
    }
    // Each row's pixels of `rowAt` (the target's or the depth buffer's
    // words) into its lanes, 0 in the others.
    [[gnu::always_inline]] static F LoadPacked(const HeldRows& h, void* const* rowAt)
    {
        F v = _mm512_setzero_ps();
        for (int r = 0; r < h.count; ++r) {
            const __m256 row = _mm256_maskz_loadu_ps(__mmask8((1u << h.n[r]) - 1), rowAt[r]);
            v = _mm512_mask_expand_ps(v, __mmask16(h.Mask(r)), _mm512_castps256_ps512(row));
        }
        return v;
    }
    // The drawn lanes of each row back to its pixels.
    [[gnu::always_inline]] static void StorePacked(const HeldRows& h, void* const* rowAt, int drawn, F v)
    {
        for (int r = 0; r < h.count; ++r) {
            const uint32_t lanes = h.Mask(r);
            const __mmask8 mine = __mmask8((unsigned(drawn) & lanes) >> h.start[r]);
            if (mine == 0) continue;
            _mm256_mask_storeu_ps(rowAt[r], mine, _mm512_castps512_ps256(_mm512_maskz_compress_ps(__mmask16(lanes), v)));
        }
    }
};

namespace avx512 {
#include "platform/raster/lane_row.inc"
} // namespace avx512

// The rows a common draw's triangle holds (see PerspectiveAvx512): a row
// alone as any short row, two or more side by side in one group.
template <bool kBlend, bool kDepth>
void DrawHeldAvx512(const PerspectiveRows& pr)
{
    HeldRows& h = pr.held;
    if (h.count == 1 && h.skip[0] == 0) {
        const double edge[3] = {h.edge[0][0], h.edge[1][0], h.edge[2][0]};
        avx512::LaneRow<Lanes8W, kBlend, kDepth, true, true>(pr, h.y[0], h.px[0], h.px[0] + h.n[0] - 1, edge);
    } else {
        avx512::LaneRow<Lanes16, kBlend, kDepth, true, true, true>(pr, 0, 0, 0, nullptr, &h);
    }
    h.count = 0, h.lanes = 0;
    pr.drawHeld = nullptr;
}

// A row of more than eight pixels in groups of sixteen, a shorter one in a
// group of eight; a common draw's (see PerspectiveRows::common) in its own
// form, where a triangle's short rows, and the last one to eight pixels of
// rows longer than sixteen, share groups of sixteen: each is held until the
// group is full, or until the triangle's end (DrawHeldRow).
template <bool kBlend, bool kDepth>
void PerspectiveAvx512(const PerspectiveRows& pr, int32_t y, int32_t px, int32_t x1, const double* edge)
{
    const bool wide = x1 - px >= 8;
    if (pr.common) {
        const int32_t length = x1 - px + 1, tail = length > 16 ? length % 16 : 0;
        if (wide && (tail == 0 || tail > 8)) {
            avx512::LaneRow<Lanes16, kBlend, kDepth, true, false>(pr, y, px, x1, edge);
            return;
        }
        // The row's first groups now (their pixels as in the whole row's).
        const int32_t skip = wide ? length - tail : 0;
        if (skip > 0) avx512::LaneRow<Lanes16, kBlend, kDepth, true, false>(pr, y, px, px + skip - 1, edge);
        HeldRows& h = pr.held;
        const int n = length - skip;
        if (h.lanes + n > HeldRows::kLanes || h.count == HeldRows::kRows) DrawHeldAvx512<kBlend, kDepth>(pr);
        const int r = h.count++, first = h.lanes;
        const Context& ctx = *pr.ctx;
        h.y[r] = y, h.px[r] = px, h.skip[r] = skip, h.n[r] = n, h.start[r] = first;
        h.colour[r] = ctx.state.target.bits + size_t(y) * ctx.state.target.pitch + size_t(px + skip) * 4;
        h.depth[r] = kDepth ? ctx.state.depth.depth + size_t(y) * ctx.state.depth.width + (px + skip) : nullptr;
        h.edge[0][r] = edge[0], h.edge[1][r] = edge[1], h.edge[2][r] = edge[2];
        h.lanes += n;
        pr.drawHeld = DrawHeldAvx512<kBlend, kDepth>;
        return;
    }
    wide ? avx512::LaneRow<Lanes16, kBlend, kDepth, false, false>(pr, y, px, x1, edge)
         : avx512::LaneRow<Lanes8W, kBlend, kDepth, false, true>(pr, y, px, x1, edge);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

// The row functions of the perspective rows, indexed by blend x 2 + depth
// (see PlanSpan).
using PerspectiveRowFunction = void (*)(const PerspectiveRows&, int32_t y, int32_t x0, int32_t x1, const double* edge);
constexpr PerspectiveRowFunction kPerspectiveRows[4] = {PerspectiveFour<false, false>, PerspectiveFour<false, true>,
                                                        PerspectiveFour<true, false>, PerspectiveFour<true, true>};
#if VOST_RS_AVX2
constexpr PerspectiveRowFunction kPerspectiveRowsAvx2[4] = {PerspectiveAvx2<false, false>, PerspectiveAvx2<false, true>,
                                                            PerspectiveAvx2<true, false>, PerspectiveAvx2<true, true>};
constexpr PerspectiveRowFunction kPerspectiveRowsAvx512[4] = {PerspectiveAvx512<false, false>, PerspectiveAvx512<false, true>,
                                                              PerspectiveAvx512<true, false>, PerspectiveAvx512<true, true>};
#endif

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

// ---- two texture stages ----------------------------------------------------------------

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
    case D3DTOP_ADDSIGNED2X:
        r = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(_mm_add_ps(x, y), _mm_set1_ps(0.5f)));
        break;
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

// Draws whose pixels go through two texture stages or a pixel shader over
// two stages (the karts' environment maps) with the decisions taken once
// a draw (PlanTwoStage): each stage untextured or a texture the tiled
// sampler takes without a level of detail, no specular, fog, stencil or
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
    const __m128 uvBase = _mm_setr_ps(float(v0[kAttrTex]), float(v0[kAttrTex + 1]), float(v0[kAttrTex + 3]),
                                      float(v0[kAttrTex + 4]));
    const __m128 uvStep = _mm_setr_ps(float(ddx[kAttrTex]), float(ddx[kAttrTex + 1]), float(ddx[kAttrTex + 3]),
                                      float(ddx[kAttrTex + 4]));
    const float rhwBase = float(v0[kRhw]), rhwStep = float(ddx[kRhw]);
    const __m128 white = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 factor = _mm_setr_ps(ctx.factor[2], ctx.factor[1], ctx.factor[0], ctx.factor[3]);
    __m128 constants[kRsShaderConstants];
    if constexpr (kShader)
        for (int c = 0; c < kRsShaderConstants; ++c) constants[c] = _mm_loadu_ps(plan.constants[c]);
    const bool flatRow = ddx[kRhw] == 0.0;
    bool wKnown = false;
    float w = 0.0f;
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
        for (int s = 0; s < 2; ++s) texture[s] = plan.level[s] ? TopLevelSample(plan.level[s], uv[2 * s], uv[2 * s + 1]) : white;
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
                const __m128 colour = OperateLanes(plan.colourOp[s], ArgumentLanes(ca[0], sources),
                                                   ArgumentLanes(ca[1], sources), ArgumentLanes(ca[2], sources), sources);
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

using SpanFunction = void (*)(const Context&, const SpanRow&);
// Indexed by blend x 4 + depth x 2 + tiled, then 8 + shader x 2 + depth for
// the two-stage spans.
constexpr SpanFunction kSpanFunctions[12] = {
    FastSpan<false, false, false>, FastSpan<false, false, true>, FastSpan<false, true, false>,
    FastSpan<false, true, true>,   FastSpan<true, false, false>,  FastSpan<true, false, true>,
    FastSpan<true, true, false>,   FastSpan<true, true, true>,    TwoStageSpan<false, false>,
    TwoStageSpan<true, false>,     TwoStageSpan<false, true>,     TwoStageSpan<true, true>};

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
        plan.level[s] = nullptr;
        if (!ctx->textured[s]) continue;
        const RsTexture& tex = *st.textures[s];
        if (!TopLevelFits(tex, st.stageStates[s]) || ctx->needLod[s] || ctx->anisoTaps[s] != 0) return;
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

// Chooses the span function of a draw (after PlanSingleStage): the
// per-pixel spans for 32-bit targets, and the four-pixel rows for the tiled
// sampler or no texture on 32-bit and R5G6B5 targets with vertex fog or
// none.
void PlanSpan(Context* ctx)
{
    ctx->span = ctx->perspective = -1;
    ctx->flatRows = false;
#if defined(__SSE2__)
    const bool narrow = ctx->state.target.format == D3DFMT_R5G6B5;
    if (!g_generalSpansOnly && ctx->single.on && !ctx->specular && !ctx->stencilOn && (ctx->wide || narrow) &&
        (ctx->writeMask & 0xF) == 0xF && ctx->anisoTaps[0] == 0) {
        const RsState& st = ctx->state;
        bool blend = ctx->blendOn;
        // One and one (glows, sparks) and zero and inverse source colour
        // (shadows) only in the four-pixel rows.
        const bool additive = blend && ctx->srcBlend == D3DBLEND_ONE && ctx->dstBlend == D3DBLEND_ONE;
        const bool multiply = blend && ctx->srcBlend == D3DBLEND_ZERO && ctx->dstBlend == D3DBLEND_INVSRCCOLOR;
        if (blend && !additive && !multiply &&
            !(ctx->srcBlend == D3DBLEND_SRCALPHA && ctx->dstBlend == D3DBLEND_INVSRCALPHA))
            return;
        bool depth = ctx->zOn && st.depth.depth;
        if (depth && (uint32_t(ctx->sx1) > st.depth.width || uint32_t(ctx->sy1) > st.depth.height)) return;
        const RsTexture* tex = ctx->single.texture;
        const bool untextured = !tex || !tex->levels; // the texture reads white
        bool tiled = !untextured && TiledSamplerFits(*tex, ctx->single.ts);
        if (ctx->wide && !additive && !multiply) ctx->span = (blend ? 4 : 0) + (depth ? 2 : 0) + (tiled ? 1 : 0);
        if ((tiled || untextured) && !ctx->tableFog) {
            ctx->perspective = (blend ? 2 : 0) + (depth ? 1 : 0);
            // Triangles whose 1/w is the same everywhere too, where their
            // level of detail is not needed (the per-pixel path works it
            // out once for the whole triangle) and the per-pixel span has no
            // quicker way: 2D rows without depth, fog or alpha test go four
            // at a time there, untextured ones too.
            ctx->flatRows = untextured || (!ctx->needLod[0] &&
                                           (additive || multiply || depth || ctx->fogOn || ctx->alphaTest ||
                                            !ctx->wide));
        }
    }
    if (!g_generalSpansOnly && !ctx->single.on) PlanTwoStage(ctx);
#endif
}

// Positions a draw without clipping can hand over from far outside the
// viewport (or not numbers at all) would overflow the fixed-point and pixel
// arithmetic: primitives with such a vertex are not drawn.
bool Drawable(const ScreenVtx& v)
{
    constexpr float kFarthest = 16777216.0f;
    return std::fabs(v.x) < kFarthest && std::fabs(v.y) < kFarthest;
}

#if !defined(__SSE2__)
struct PerspectiveRows {};
PerspectiveRows* PerspectiveDrawOf(const Context&, PerspectiveRows*) { return nullptr; }
#endif

// A triangle of a draw; `perspective` is the draw's part of the
// perspective rows (PerspectiveDrawOf), null where the draw has none.
void RasterTriangle(const Context& ctx, const ScreenVtx* a, const ScreenVtx* b, const ScreenVtx* c, const RowSet& rows,
                    PerspectiveRows* perspective)
{
    for (const ScreenVtx* v : {a, b, c}) {
        if (!Drawable(*v)) return;
    }
    int64_t x0 = RsSnapToSubPixel(a->x), y0 = RsSnapToSubPixel(a->y), x1 = RsSnapToSubPixel(b->x),
            y1 = RsSnapToSubPixel(b->y), x2 = RsSnapToSubPixel(c->x), y2 = RsSnapToSubPixel(c->y);
    int64_t area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (area == 0) return;
    // Screen y points down: a positive area is clockwise as seen.
    DWORD cull = ctx.rs[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) return;
    if (area < 0) {
        std::swap(b, c), std::swap(x1, x2), std::swap(y1, y2);
        area = -area;
    }
    // Top-left rule: a pixel centre exactly on an edge belongs to the
    // triangle when that edge is a top edge (horizontal, interior below) or
    // a left edge (interior to the right), i.e. the edge runs rightwards
    // along the top or upwards.  Such edges accept 0, others need >= 1.
    auto bias = [](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        return int64_t(!((by < ay) | ((by == ay) & (bx > ax))));
    };
    const int64_t bias0 = bias(x1, y1, x2, y2), bias1 = bias(x2, y2, x0, y0), bias2 = bias(x0, y0, x1, y1);

    // The pixel centres within the corners' bounds: ceil and floor of the
    // sub-pixel values / 256 (an arithmetic shift floors).
    static_assert(kSubPixel == double(1 << kSubPixelBits));
    const auto ceilPixel = [](int64_t v) { return int32_t(-((-v) >> kSubPixelBits)); };
    const auto floorPixel = [](int64_t v) { return int32_t(v >> kSubPixelBits); };
    // A horizontal edge lies along the top or the bottom of the triangle.
    // On a row through it the edge value is 0 at every pixel, which a top
    // edge takes and a bottom edge (running leftwards, along the lowest
    // corners) does not: that row is left out, the only one the bounds hold
    // that the edge drops.
    const bool flatBottom = ((y1 == y2) & (x2 < x1)) | ((y2 == y0) & (x0 < x2)) | ((y0 == y1) & (x1 < x0));
    int32_t minX = ceilPixel(std::min({x0, x1, x2})), maxX = floorPixel(std::max({x0, x1, x2}));
    int32_t minY = ceilPixel(std::min({y0, y1, y2})), maxY = floorPixel(std::max({y0, y1, y2}) - int64_t(flatBottom));
    minX = std::max(minX, ctx.sx0), minY = std::max(minY, ctx.sy0);
    maxX = std::min(maxX, ctx.sx1 - 1), maxY = std::min(maxY, ctx.sy1 - 1);
    if (minX > maxX || minY > maxY) return;
    const int32_t firstRow = rows.First(minY);
    if (firstRow > maxY) return; // none of this thread's rows

    // Edge functions step by whole pixels.
    const int64_t S = int64_t(kSubPixel);
    const int64_t e0dx = -(y2 - y1) * S, e0dy = (x2 - x1) * S;
    const int64_t e1dx = -(y0 - y2) * S, e1dy = (x0 - x2) * S;
    const int64_t e2dx = -(y1 - y0) * S, e2dy = (x1 - x0) * S;

    // The span of a row: the pixels k = 0 .. width from minX where every
    // edge value e + k dx reaches the edge's need (0 or 1, the top-left
    // rule).  With h = e - need at the row's first pixel and q = floor(h /
    // |dx|), an edge running down the screen's right side (dx < 0) keeps k
    // <= q, one on the left (dx > 0) k >= -q (that is ceil(-h / dx)); a
    // horizontal edge (dx == 0) keeps or drops whole rows, as settled by
    // the bounds above.  From one row to the next h grows by the edge's dy
    // = a |dx| + b (0 <= b < |dx|): q grows by a, the remainder h - q |dx|
    // by b, and q by one more where the remainder reaches |dx| -- the
    // quotients of the divisions, without a division.
    struct Tracker {
        int64_t q = int64_t(1) << 62, r = 0; // neutral: q never bounds a span
        int64_t a = 0, b = 0, d = 1;
        int64_t h0 = 0, dy = 0; // h at (minX, row 0) and its step from row to row

        static int64_t FloorDiv(int64_t n, int64_t d, int64_t* rem)
        {
            int64_t q = n / d, r = n % d;
            const int64_t below = r < 0 ? -1 : 0;
            *rem = r + (d & below);
            return q + below;
        }
        void Start(int32_t row)
        {
            if (d == 1 && dy == 0) return;
            q = FloorDiv(h0 + int64_t(row) * dy, d, &r);
        }
        void Step()
        {
            q += a, r += b;
            const bool carry = r >= d;
            r -= carry ? d : 0;
            q += carry;
        }
    };
    const int64_t sx = int64_t(minX) * S;
    const int64_t edgeDx[3] = {e0dx, e1dx, e2dx}, edgeDy[3] = {e0dy, e1dy, e2dy};
    // The edge values at (minX, row 0).
    const int64_t edgeAt0[3] = {Edge(x1, y1, x2, y2, sx, 0), Edge(x2, y2, x0, y0, sx, 0), Edge(x0, y0, x1, y1, sx, 0)};
    const int64_t need[3] = {bias0, bias1, bias2};
    const int64_t width = int64_t(maxX) - minX;
    // With the corners top, middle and bottom by y, the long edge (top to
    // bottom, opposite the middle corner) bounds every row on one side; on
    // the other the edge from the top to the middle corner bounds the rows
    // above the middle corner and the edge from there to the bottom those
    // below it.  Each of those two also holds where the other bounds the
    // row (a pixel of a row above the middle corner that the long edge and
    // the upper edge take has the top corner's weight, the lower edge's
    // value, above 0), so the two trackers of a row are the long edge's
    // and the short edge's of that part.  The row through the middle corner
    // (the first at or below it) takes both short edges.
    const int64_t ys[3] = {y0, y1, y2};
    const int top = ys[1] < ys[0] ? (ys[2] < ys[1] ? 2 : 1) : (ys[2] < ys[0] ? 2 : 0);
    const int bottom = ys[1] >= ys[0] ? (ys[2] >= ys[1] ? 2 : 1) : (ys[2] >= ys[0] ? 2 : 0);
    const int middle = 3 - top - bottom;
    const int32_t splitRow = ceilPixel(ys[middle]);
    // Edge i is the one opposite corner i: a tracker of each (neutral where
    // the edge is horizontal), set up where it stays.
    Tracker edges[3];
    for (int i = 0; i < 3; ++i) {
        const bool flat = edgeDx[i] == 0;
        edges[i].d = flat ? 1 : edgeDx[i] > 0 ? edgeDx[i] : -edgeDx[i];
        edges[i].h0 = edgeAt0[i] - need[i], edges[i].dy = flat ? 0 : edgeDy[i];
    }
    Tracker* const longEdge = &edges[middle];
    Tracker* const upper = &edges[bottom];
    Tracker* const lower = &edges[top];
    const int64_t longOnLeft = edgeDx[middle] > 0 ? -1 : 0; // all bits where it is
    Tracker* shortEdge = upper;

    // Every interpolated quantity is a plane over the screen: barycentric
    // weights e_i / area times per-vertex values.  Attributes are carried as
    // value x 1/w so that dividing by the interpolated 1/w makes them
    // perspective-correct.
    const double inv = 1.0 / double(area);
    const ScreenVtx* const v[3] = {a, b, c};
    const int n = ctx.attrCount;
    const int kRhw = n, kZ = n + 1, planes = n + 2;
    const double dx[3] = {double(e0dx), double(e1dx), double(e2dx)};
    const double dy[3] = {double(e0dy), double(e1dy), double(e2dy)};

#if defined(__SSE2__)
    // Triangles whose 1/w changes over the screen go to the four-pixel
    // perspective rows where the draw allows them; those work out only the
    // planes the rows read.
    PerspectiveRowFunction perspectiveRow = nullptr;
    if (perspective) {
        bool taken = ctx.flatRows;
        if (!taken) {
            const double rhw[3] = {double(a->rhw) * inv, double(b->rhw) * inv, double(c->rhw) * inv};
            taken = !(dx[0] * rhw[0] + dx[1] * rhw[1] + dx[2] * rhw[2] == 0.0 &&
                      dy[0] * rhw[0] + dy[1] * rhw[1] + dy[2] * rhw[2] == 0.0);
        }
        if (taken) {
            PerspectiveTriangle(perspective, v, inv, dx, dy);
#if VOST_RS_AVX2
            perspectiveRow = (!g_avx2    ? kPerspectiveRows
                              : g_avx512 ? kPerspectiveRowsAvx512
                                         : kPerspectiveRowsAvx2)[ctx.perspective];
#else
            perspectiveRow = kPerspectiveRows[ctx.perspective];
#endif
        }
    }
#endif

    double coef[3][kAttrCount + 2];
    double ddx[kAttrCount + 2], ddy[kAttrCount + 2];
#if defined(__SSE2__)
    if (!perspectiveRow)
#endif
    {
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < n; ++k) coef[i][k] = double(v[i]->attr[k]) * v[i]->rhw * inv;
            coef[i][kRhw] = double(v[i]->rhw) * inv;
            coef[i][kZ] = double(v[i]->z) * inv;
        }
        for (int k = 0; k < planes; ++k) {
            ddx[k] = dx[0] * coef[0][k] + dx[1] * coef[1][k] + dx[2] * coef[2][k];
            ddy[k] = dy[0] * coef[0][k] + dy[1] * coef[1][k] + dy[2] * coef[2][k];
        }
    }

    float attr[kAttrCount];
    double value[kAttrCount + 2];
    PixelIn pin;
    pin.attr = attr;
    // The edge values at the row's first pixel and the trackers, row by
    // row; a thread's rows come in bands, between which they start afresh.
    int64_t e[3];
    const auto start = [&](int32_t py) {
        for (int i = 0; i < 3; ++i) e[i] = edgeAt0[i] + int64_t(py) * edgeDy[i];
        longEdge->Start(py);
        shortEdge = py > splitRow ? lower : upper;
        shortEdge->Start(py);
    };
    const auto next = [&](int32_t py) {
        const int32_t to = rows.Next(py);
        if (to != py + 1) {
            start(to);
            return to;
        }
        for (int i = 0; i < 3; ++i) e[i] += edgeDy[i];
        longEdge->Step(), shortEdge->Step();
        return to;
    };
    start(firstRow);
    // The first row's divisions (start) come before these, so as not to
    // wait behind them for the divider: the steps of the trackers that step
    // (the long edge's where the triangle has a second row of the thread's,
    // the upper edge's where it does above the middle corner, the lower
    // edge's below), and the lower edge's start at the row through the
    // middle corner (it is not stepped before it).
    const int32_t second = rows.Next(firstRow);
    if (second <= maxY) longEdge->a = Tracker::FloorDiv(longEdge->dy, longEdge->d, &longEdge->b);
    if (second <= std::min(maxY, splitRow) && upper->d != 1)
        upper->a = Tracker::FloorDiv(upper->dy, upper->d, &upper->b);
    if (splitRow < maxY && lower->d != 1) lower->a = Tracker::FloorDiv(lower->dy, lower->d, &lower->b);
    if (firstRow <= splitRow && splitRow <= maxY) lower->Start(splitRow);
    for (int32_t py = firstRow; py <= maxY; py = next(py)) {
        int64_t shortQ = shortEdge->q;
        if (py == splitRow) {
            // The upper edge's bound as well, then the lower edge's alone.
            shortEdge = lower;
            shortQ = std::min(shortQ, lower->q);
        }
        const int64_t longQ = longEdge->q;
        const int64_t qLeft = (longQ & longOnLeft) | (shortQ & ~longOnLeft);
        const int64_t qRight = (shortQ & longOnLeft) | (longQ & ~longOnLeft);
        const int64_t lo = std::max(int64_t(0), -qLeft);
        const int64_t hi = std::min(width, qRight);
        if (lo > hi) continue;
        const double edge[3] = {double(e[0] + lo * e0dx), double(e[1] + lo * e1dx), double(e[2] + lo * e2dx)};
#if defined(__SSE2__)
        if (perspectiveRow) {
            perspectiveRow(*perspective, py, minX + int32_t(lo), minX + int32_t(hi), edge);
            continue;
        }
#endif
        for (int k = 0; k < planes; ++k) value[k] = edge[0] * coef[0][k] + edge[1] * coef[1][k] + edge[2] * coef[2][k];
#if defined(__SSE2__)
        if (ctx.span >= 0) {
            kSpanFunctions[ctx.span](ctx, {py, minX + int32_t(lo), minX + int32_t(hi), value, ddx, ddy, kRhw, kZ});
            continue;
        }
#endif
        // Where 1/w does not change along x, w is the same for the whole row:
        // it is worked out at its first pixel only.  The level of detail is
        // too only where 1/w is constant over the whole triangle (every
        // pre-transformed 2D draw): d(A/R)/dy = (dA_y R - A dR_y) / R^2
        // changes with A along the row unless dR_y is zero as well, as on
        // ground seen by a camera without roll.
        const bool flatRow = ddx[kRhw] == 0.0;
        const bool flatTriangle = flatRow && ddy[kRhw] == 0.0;
        bool wKnown = false, lodKnown = false;
        float w = 0.0f;
        // The planes in single precision from the row's first pixel (see
        // "row planes"), depth in double.
        float base[kAttrCount + 2], step[kAttrCount + 2];
        for (int k = 0; k < planes; ++k) base[k] = float(value[k]), step[k] = float(ddx[k]);
        const int32_t rowX = minX + int32_t(lo);
        for (int32_t px = rowX; px <= minX + int32_t(hi); ++px) {
            const float at = float(px - rowX);
            const float rhw = PlaneAt(base[kRhw], step[kRhw], at);
            if (!(rhw > 0.0f)) continue;
            if (!wKnown) {
                w = 1.0f / rhw;
                wKnown = flatRow;
            }
            if (n == kAttrTex + 3) {
                for (int k = 0; k < kAttrTex + 3; ++k) attr[k] = PlaneAt(base[k], step[k], at) * w;
            } else {
                for (int k = 0; k < n; ++k) attr[k] = PlaneAt(base[k], step[k], at) * w;
            }
            pin.x = px, pin.y = py;
            pin.z = DepthAt(value[kZ], ddx[kZ], px - rowX);
            pin.w = w;
            if (lodKnown) {
                ShadePixel(ctx, pin);
                continue;
            }
            lodKnown = flatTriangle;
            // Level of detail from the analytic screen derivatives of the
            // perspective-correct coordinates: d(A/R) = (dA R - A dR) / R^2,
            // in double from the pixel's planes.
            for (uint32_t s = 0; s < ctx.stageCount; ++s) {
                pin.taps[s] = 1;
                if (!ctx.needLod[s]) {
                    pin.lod[s] = 0.0f;
                    continue;
                }
                const RsTexLevel& top = ctx.state.textures[s]->levels[0];
                int ku = kAttrTex + 3 * int(s), kv = ku + 1;
                const double r = rhw, u = PlaneAt(base[ku], step[ku], at), v = PlaneAt(base[kv], step[kv], at);
                double w2 = double(w) * double(w);
                double dudx = (ddx[ku] * r - u * ddx[kRhw]) * w2 * top.width;
                double dvdx = (ddx[kv] * r - v * ddx[kRhw]) * w2 * top.height;
                double dudy = (ddy[ku] * r - u * ddy[kRhw]) * w2 * top.width;
                double dvdy = (ddy[kv] * r - v * ddy[kRhw]) * w2 * top.height;
                double lx = dudx * dudx + dvdx * dvdx, ly = dudy * dudy + dvdy * dvdy;
                if (ctx.anisoTaps[s] > 1) {
                    Footprint(ctx.anisoTaps[s], lx >= ly ? dudx : dudy, lx >= ly ? dvdx : dvdy,
                              std::sqrt(std::max(lx, ly)), std::sqrt(std::min(lx, ly)), top, &pin, s);
                    continue;
                }
                float rho = float(std::max(lx, ly));
                pin.lod[s] = LevelOfDetail(ctx.lodUse[s], rho);
            }
            ShadePixel(ctx, pin);
        }
    }
#if defined(__SSE2__)
    if (perspectiveRow) DrawHeldRow(*perspective);
#endif
}

// ---- lines and points ---------------------------------------------------------------

void ShadeAt(const Context& ctx, int32_t px, int32_t py, const ScreenVtx& a, const ScreenVtx& b, double t,
             const RowSet& rows)
{
    if (px < ctx.sx0 || py < ctx.sy0 || px >= ctx.sx1 || py >= ctx.sy1 || !rows.Mine(py)) return;
    double rhw = a.rhw + (b.rhw - a.rhw) * t;
    if (!(rhw > 0.0)) return;
    double pa = (1 - t) * a.rhw / rhw, pb = t * b.rhw / rhw;
    float attr[kAttrCount];
    for (int k = 0; k < ctx.attrCount; ++k) attr[k] = float(pa * a.attr[k] + pb * b.attr[k]);
    PixelIn pin;
    pin.x = px, pin.y = py;
    pin.z = float(a.z + (b.z - a.z) * t);
    pin.w = float(1.0 / rhw);
    pin.attr = attr;
    for (float& l : pin.lod) l = 0.0f;
    for (int& n : pin.taps) n = 1;
    ShadePixel(ctx, pin);
}

// One-pixel lines stepped along the major axis; a pixel is drawn for each
// pixel centre from the start up to, not including, the end (the last
// pixel is left to the next segment, as with strips).
void RasterLine(const Context& ctx, const ScreenVtx& a, const ScreenVtx& b, const RowSet& rows)
{
    if (!Drawable(a) || !Drawable(b)) return;
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    double major0 = xMajor ? a.x : a.y, major1 = xMajor ? b.x : b.y;
    double length = major1 - major0;
    if (length == 0.0) return;
    int32_t start = int32_t(std::floor(major0 + 0.5)), end = int32_t(std::floor(major1 + 0.5));
    int32_t step = end >= start ? 1 : -1;
    for (int32_t i = start; i != end; i += step) {
        double t = std::clamp((double(i) - major0) / length, 0.0, 1.0);
        double minor = xMajor ? a.y + dy * t : a.x + dx * t;
        int32_t m = int32_t(std::floor(minor + 0.5));
        if (xMajor)
            ShadeAt(ctx, i, m, a, b, t, rows);
        else
            ShadeAt(ctx, m, i, a, b, t, rows);
    }
}

void RasterPoint(const Context& ctx, const ScreenVtx& a, const RowSet& rows)
{
    if (!Drawable(a)) return;
    ShadeAt(ctx, int32_t(std::floor(a.x + 0.5f)), int32_t(std::floor(a.y + 0.5f)), a, a, 0.0, rows);
}

// ---- clipping and projection --------------------------------------------------------

// Clip-space planes as (coefficients on x, y, z, w): inside when >= 0.
constexpr float kPlanes[7][4] = {
    {0, 0, 1, 0},  // near: z >= 0
    {0, 0, -1, 1}, // far: z <= w
    {1, 0, 0, 1},  // left: x >= -w
    {-1, 0, 0, 1}, // right: x <= w
    {0, 1, 0, 1},  // bottom: y >= -w
    {0, -1, 0, 1}, // top: y <= w
    {0, 0, 0, 1},  // w > 0 (with a small margin below)
};

float PlaneDistance(int plane, const RsVtx& v)
{
    const float* p = kPlanes[plane];
    float d = p[0] * v.pos[0] + p[1] * v.pos[1] + p[2] * v.pos[2] + p[3] * v.pos[3];
    return plane == 6 ? d - 1e-6f : d;
}

RsVtx Lerp(const RsVtx& a, const RsVtx& b, float t, int attrCount)
{
    RsVtx r;
    for (int k = 0; k < 4; ++k) r.pos[k] = a.pos[k] + (b.pos[k] - a.pos[k]) * t;
    for (int k = 0; k < attrCount; ++k) r.attr[k] = a.attr[k] + (b.attr[k] - a.attr[k]) * t;
    return r;
}

// A polygon being clipped: a triangle gains at most one corner per plane.
struct Polygon {
    static constexpr int kMost = 3 + 7;
    RsVtx v[kMost];
    int n = 0;
};

// Sutherland-Hodgman against every plane; poly is replaced by the result.
void ClipPolygon(Polygon& poly, int attrCount)
{
    Polygon out;
    Polygon* from = &poly;
    Polygon* to = &out;
    for (int plane = 0; plane < 7 && from->n > 0; ++plane) {
        // A plane every corner lies inside of leaves the polygon as it is.
        float d[Polygon::kMost];
        bool allInside = true;
        for (int i = 0; i < from->n; ++i) {
            d[i] = PlaneDistance(plane, from->v[i]);
            allInside = allInside && d[i] >= 0;
        }
        if (allInside) continue;
        to->n = 0;
        for (int i = 0; i < from->n; ++i) {
            const int j = i + 1 == from->n ? 0 : i + 1;
            const RsVtx& cur = from->v[i];
            const RsVtx& next = from->v[j];
            const float dc = d[i], dn = d[j];
            if (dc >= 0) to->v[to->n++] = cur;
            if ((dc >= 0) != (dn >= 0)) to->v[to->n++] = Lerp(cur, next, dc / (dc - dn), attrCount);
        }
        std::swap(from, to);
    }
    if (from != &poly) {
        poly.n = from->n;
        std::copy(from->v, from->v + from->n, poly.v);
    }
}

// The planes of kPlanes a vertex lies outside of, as bits.  With every
// coordinate finite, the terms PlaneDistance multiplies by 0 add nothing (a
// product with 0 is a zero, adding a zero leaves any other number as it is,
// and a zero's sign does not change "< 0"), so each distance is a single sum
// or difference of the same numbers, rounded the same way.
// The planes v lies beyond, each from its own distance: the way for
// positions that are not all finite.
uint32_t OutsidePlanesByDistance(const RsVtx& v)
{
    uint32_t outside = 0;
    for (int plane = 0; plane < 7; ++plane)
        if (PlaneDistance(plane, v) < 0) outside |= 1u << plane;
    return outside;
}

#if defined(__SSE2__)
// v's position p (x, y, z, w) at hand, in a register.
[[gnu::always_inline]] inline uint32_t OutsidePlanes(const RsVtx& v, __m128 p)
{
    // The seven sums side by side: a difference is the sum with the
    // negated number, a negation and a product with 0 or -1 are exact, and
    // adding a zero to z leaves its sign test as it is.  p - p is 0 in every
    // lane exactly when all four are finite.
    const __m128 zero = _mm_setzero_ps();
    const __m128 none = _mm_sub_ps(p, p);
    if (_mm_movemask_ps(_mm_cmpunord_ps(none, none)) == 0) {
        // z, w - z, x + w, w - x
        const __m128 a = _mm_add_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 0, 3, 2)),
                                    _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 3, 2, 2)), _mm_setr_ps(0, -1, 1, -1)));
        // y + w, w - y, w - 1e-6, (w)
        const __m128 b =
            _mm_add_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 1)),
                       _mm_mul_ps(_mm_shuffle_ps(p, zero, _MM_SHUFFLE(0, 0, 1, 3)), _mm_setr_ps(1, -1, 0, 0)));
        const __m128 c = _mm_add_ps(b, _mm_setr_ps(0, 0, -1e-6f, 0));
        return uint32_t(_mm_movemask_ps(_mm_cmplt_ps(a, zero)) | (_mm_movemask_ps(_mm_cmplt_ps(c, zero)) & 7) << 4);
    }
    return OutsidePlanesByDistance(v);
}
#else
uint32_t OutsidePlanes(const RsVtx& v)
{
    const float x = v.pos[0], y = v.pos[1], z = v.pos[2], w = v.pos[3];
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w))
        return uint32_t(z < 0) | uint32_t(w - z < 0) << 1 | uint32_t(x + w < 0) << 2 | uint32_t(w - x < 0) << 3 |
               uint32_t(y + w < 0) << 4 | uint32_t(w - y < 0) << 5 | uint32_t(w - 1e-6f < 0) << 6;
    return OutsidePlanesByDistance(v);
}
#endif

bool Inside(const RsVtx& v)
{
    for (int plane = 0; plane < 7; ++plane)
        if (PlaneDistance(plane, v) < 0) return false;
    return true;
}

// The screen position of a vertex: x, y, z and 1/w, as ScreenVtx has them.
[[gnu::always_inline]] inline void ProjectPosition(const Context& ctx, const float pos[4], bool pretransformed,
                                                   float out[4])
{
    const D3DVIEWPORT8& vp = ctx.state.viewport;
#if defined(__SSE2__)
    // x and y side by side, each lane rounded as on its own: x is X + (x/w
    // + 1) W / 2 and y is Y + (1 - y/w) H / 2, 1 - y/w being 1 + -(y/w).
    __m128 xy;
    float z, rhwOut;
    if (pretransformed) {
        xy = _mm_setr_ps(pos[0], pos[1], 0.0f, 0.0f);
        z = pos[2];
        rhwOut = (pos[3] > 0.0f && std::isfinite(pos[3])) ? pos[3] : 1.0f;
    } else {
        const float rhw = 1.0f / pos[3];
        __m128 t = _mm_mul_ps(_mm_setr_ps(pos[0], pos[1], 0.0f, 0.0f), _mm_set1_ps(rhw));
        t = _mm_add_ps(_mm_xor_ps(t, _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f)), _mm_set1_ps(1.0f));
        t = _mm_mul_ps(_mm_mul_ps(t, _mm_setr_ps(float(vp.Width), float(vp.Height), 0.0f, 0.0f)), _mm_set1_ps(0.5f));
        xy = _mm_add_ps(_mm_setr_ps(float(vp.X), float(vp.Y), 0.0f, 0.0f), t);
        z = vp.MinZ + pos[2] * rhw * (vp.MaxZ - vp.MinZ);
        rhwOut = rhw;
    }
    if (ctx.state.sampleScale > 1) {
        // Pixel x covers [x - 0.5, x + 0.5); its n samples sit at x - 0.5 +
        // (k + 0.5) / n, sample centres falling on whole numbers.
        const float n = float(ctx.state.sampleScale), shift = (n - 1.0f) * 0.5f;
        xy = _mm_add_ps(_mm_mul_ps(xy, _mm_set1_ps(n)), _mm_set1_ps(shift));
    }
    // std::clamp: below -kMaxScreen, above kMaxScreen, else (not-a-number
    // too) as it is.
    xy = _mm_min_ps(_mm_set1_ps(kMaxScreen), _mm_max_ps(_mm_set1_ps(-kMaxScreen), xy));
    // In one write, as the draw copies it whole soon after.
    _mm_storeu_ps(out, _mm_movelh_ps(xy, _mm_setr_ps(z, rhwOut, 0.0f, 0.0f)));
#else
    float x, y, z, rhwOut;
    if (pretransformed) {
        x = pos[0], y = pos[1], z = pos[2];
        rhwOut = (pos[3] > 0.0f && std::isfinite(pos[3])) ? pos[3] : 1.0f;
    } else {
        float rhw = 1.0f / pos[3];
        x = float(vp.X) + (pos[0] * rhw + 1.0f) * float(vp.Width) * 0.5f;
        y = float(vp.Y) + (1.0f - pos[1] * rhw) * float(vp.Height) * 0.5f;
        z = vp.MinZ + pos[2] * rhw * (vp.MaxZ - vp.MinZ);
        rhwOut = rhw;
    }
    if (ctx.state.sampleScale > 1) {
        const float n = float(ctx.state.sampleScale), shift = (n - 1.0f) * 0.5f;
        x = x * n + shift;
        y = y * n + shift;
    }
    out[0] = std::clamp(x, -kMaxScreen, kMaxScreen);
    out[1] = std::clamp(y, -kMaxScreen, kMaxScreen);
    out[2] = z, out[3] = rhwOut;
#endif
}

// The screen vertex of v: its position and the draw's attributes (the
// attributes past those are left as they are).
void Project(const Context& ctx, const RsVtx& v, bool pretransformed, ScreenVtx* s)
{
    float at[4];
    ProjectPosition(ctx, v.pos, pretransformed, at);
    s->x = at[0], s->y = at[1], s->z = at[2], s->rhw = at[3];
    std::memcpy(s->attr, v.attr, sizeof(float) * size_t(ctx.attrCount));
}

ScreenVtx Project(const Context& ctx, const RsVtx& v, bool pretransformed)
{
    ScreenVtx s;
    Project(ctx, v, pretransformed, &s);
    return s;
}

// The screen primitives of one draw, in order, with the pixels they may
// cover (their bounds within the viewport), gathered before any is drawn so
// that the rows can be shared among threads.
struct Primitives {
    double area = 0.0;
    // Whether the area is counted: it chooses how many threads draw, so a
    // draw on one thread leaves it out.
    bool counted = true;

    // Three vertices a triangle, two a line, one a point.  The store only
    // grows; its first `count` are in use.
    std::vector<ScreenVtx> store;
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const ScreenVtx* data() const { return store.data(); }
    // Room for n more vertices, written by the caller.
    ScreenVtx* Append(size_t n)
    {
        if (count + n > store.size()) store.resize(std::max(2 * store.size(), count + n + 256));
        ScreenVtx* at = store.data() + count;
        count += n;
        return at;
    }
    void Push(const ScreenVtx& v) { *Append(1) = v; }

    void Reset()
    {
        count = 0;
        area = 0.0;
    }
    void Bounds(const Context& ctx, const ScreenVtx* v, int n)
    {
        if (!counted) return;
        float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
        for (int i = 1; i < n; ++i)
            x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x), y0 = std::min(y0, v[i].y),
            y1 = std::max(y1, v[i].y);
        const double w = std::min<double>(x1, ctx.sx1) - std::max<double>(x0, ctx.sx0);
        const double h = std::min<double>(y1, ctx.sy1) - std::max<double>(y0, ctx.sy0);
        if (w >= 0 && h >= 0) area += (w + 1) * (h + 1);
    }
};

// The vertices are read in place (a draw's cached ones) and only the draw's
// attributes copied.
void EmitTriangle(const Context& ctx, const RsVtx& a, const RsVtx& b, const RsVtx& c, bool pretransformed,
                  Primitives* out)
{
    // Flat shading takes the colour of the triangle's first vertex.
    const bool flat = ctx.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    if (pretransformed || (Inside(a) && Inside(b) && Inside(c))) {
        ScreenVtx* v = out->Append(3);
        Project(ctx, a, pretransformed, &v[0]);
        Project(ctx, b, pretransformed, &v[1]);
        Project(ctx, c, pretransformed, &v[2]);
        if (flat) {
            std::memcpy(v[1].attr + kAttrColour, v[0].attr + kAttrColour, 16);
            std::memcpy(v[2].attr + kAttrColour, v[0].attr + kAttrColour, 16);
        }
        out->Bounds(ctx, v, 3);
        return;
    }
    Polygon poly;
    const size_t bytes = offsetof(RsVtx, attr) + sizeof(float) * size_t(ctx.attrCount);
    std::memcpy(&poly.v[0], &a, bytes);
    std::memcpy(&poly.v[1], &b, bytes);
    std::memcpy(&poly.v[2], &c, bytes);
    poly.n = 3;
    if (flat) {
        std::memcpy(poly.v[1].attr + kAttrColour, a.attr + kAttrColour, 16);
        std::memcpy(poly.v[2].attr + kAttrColour, a.attr + kAttrColour, 16);
    }
    ClipPolygon(poly, ctx.attrCount);
    if (poly.n < 3) return;
    ScreenVtx s[Polygon::kMost];
    for (int i = 0; i < poly.n; ++i) Project(ctx, poly.v[i], false, &s[i]);
    const size_t screenBytes = offsetof(ScreenVtx, attr) + sizeof(float) * size_t(ctx.attrCount);
    for (int i = 1; i + 1 < poly.n; ++i) {
        ScreenVtx* v = out->Append(3);
        std::memcpy(&v[0], &s[0], screenBytes);
        std::memcpy(&v[1], &s[i], screenBytes);
        std::memcpy(&v[2], &s[i + 1], screenBytes);
        out->Bounds(ctx, v, 3);
    }
}

void EmitLine(const Context& ctx, RsVtx a, RsVtx b, bool pretransformed, Primitives* out)
{
    if (!pretransformed) {
        for (int plane = 0; plane < 7; ++plane) {
            float da = PlaneDistance(plane, a), db = PlaneDistance(plane, b);
            if (da < 0 && db < 0) return;
            if (da < 0)
                a = Lerp(a, b, da / (da - db), ctx.attrCount);
            else if (db < 0)
                b = Lerp(a, b, da / (da - db), ctx.attrCount);
        }
    }
    ScreenVtx* v = out->Append(2);
    v[0] = Project(ctx, a, pretransformed);
    v[1] = Project(ctx, b, pretransformed);
    out->Bounds(ctx, v, 2);
}

// Argument source of the single-stage plan, -1 when the argument needs the
// general combiner (modifiers, other registers).
int SingleSource(DWORD arg)
{
    switch (arg) {
    case D3DTA_DIFFUSE:
    case D3DTA_CURRENT: return 0; // current is diffuse on the first stage
    case D3DTA_TEXTURE: return 1;
    case D3DTA_TFACTOR: return 2;
    default: return -1;
    }
}

void PlanSingleStage(Context* ctx)
{
    SingleStage& f = ctx->single;
    f.on = false;
    if (ctx->shader || ctx->stageCount != 1 || (ctx->state.textures[0] && ctx->state.textures[0]->cube)) return;
    const DWORD* ts = ctx->state.stageStates[0];
    auto simple = [](DWORD op) { return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE; };
    DWORD colourOp = ts[D3DTSS_COLOROP], alphaOp = ts[D3DTSS_ALPHAOP];
    if (!simple(colourOp) || !(simple(alphaOp) || alphaOp == D3DTOP_DISABLE)) return;
    int c1 = SingleSource(ts[D3DTSS_COLORARG1]), c2 = SingleSource(ts[D3DTSS_COLORARG2]);
    int a1 = SingleSource(ts[D3DTSS_ALPHAARG1]), a2 = SingleSource(ts[D3DTSS_ALPHAARG2]);
    if (c1 < 0 || c2 < 0 || a1 < 0 || a2 < 0) return;
    f.texture = ctx->textured[0] ? ctx->state.textures[0] : nullptr;
    f.ts = ts;
    f.colourOp = colourOp, f.alphaOp = alphaOp;
    f.colourArg1 = c1, f.colourArg2 = c2, f.alphaArg1 = a1, f.alphaArg2 = a2;
    f.on = true;
}

uint32_t IndexAt(const void* indices, bool wide, uint32_t i)
{
    if (wide) {
        uint32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(indices) + 4 * size_t(i), 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(indices) + 2 * size_t(i), 2);
    return v;
}

// A draw's processed vertices, by index modulo the size; a slot holds the
// vertex of `index` only when `draw` is the current draw.  A slot's vertex
// has its position at least: its clip-space position, the planes it lies
// outside of, and its screen position where it is inside all (or is
// pre-transformed); `lit` tells that the rest of the vertex pipeline has
// run for it too.
struct VertexCache {
    static constexpr uint32_t kSize = 256;
    int64_t index[kSize];
    uint64_t draw[kSize];
    bool lit[kSize];
    uint8_t outside[kSize]; // bit p: outside plane p of kPlanes
    float screen[kSize][4]; // x, y, z and 1/w as ScreenVtx has them
    RsVtx vtx[kSize];
};

// Whether RasterTriangle's culling is sure to drop the triangle a, b, c
// (screen x and y): its area must lie so far on the culled side of 0 that
// rounding each corner to the sub-pixel grid cannot bring it back, moving
// each difference of corners by at most one sub-pixel.  Triangles nearer to
// edge-on are left to RasterTriangle.
bool SurelyCulled(DWORD cull, const float* a, const float* b, const float* c)
{
    if (cull != D3DCULL_CW && cull != D3DCULL_CCW) return false;
    constexpr double e = 1.0 / kSubPixel;
#if defined(__SSE2__)
    // x and y side by side, each lane rounded as the scalar form's.
    auto xy = [](const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    };
    const __m128d at = xy(a), d1 = _mm_sub_pd(xy(b), at), d2 = _mm_sub_pd(xy(c), at); // x1, y1 and x2, y2
    const __m128d cross = _mm_mul_pd(d1, _mm_shuffle_pd(d2, d2, 1));                  // x1 y2, y1 x2
    const double area = _mm_cvtsd_f64(_mm_sub_sd(cross, _mm_unpackhi_pd(cross, cross)));
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d f1 = _mm_andnot_pd(sign, d1), f2 = _mm_andnot_pd(sign, d2);
    __m128d sum = _mm_add_sd(f1, _mm_unpackhi_pd(f1, f1));
    sum = _mm_add_sd(_mm_add_sd(sum, f2), _mm_unpackhi_pd(f2, f2));
    const double margin = e * _mm_cvtsd_f64(sum) * 1.001 + 4.0 * e * e;
#else
    const double x1 = double(b[0]) - double(a[0]), y1 = double(b[1]) - double(a[1]);
    const double x2 = double(c[0]) - double(a[0]), y2 = double(c[1]) - double(a[1]);
    const double area = x1 * y2 - x2 * y1;
    const double margin = e * (std::fabs(x1) + std::fabs(y1) + std::fabs(x2) + std::fabs(y2)) * 1.001 + 4.0 * e * e;
#endif
    return cull == D3DCULL_CW ? area > margin : area < -margin;
}

// What a thread that draws keeps from draw to draw, so that a draw makes
// no allocations once the buffers have grown to the frame's needs.
struct Scratch {
    std::unique_ptr<VertexCache> cache;
    uint64_t draws = 0; // draws that used the cache; slots of earlier ones are stale
    Primitives primitives;
};

Scratch& ScratchOfThisThread()
{
    thread_local Scratch scratch;
    return scratch;
}

// One draw's primitives, drawn on one thread's rows.
struct DrawRows {
    const Context* ctx;
    D3DPRIMITIVETYPE type;
    const Primitives* prims;
};

void DrawRowsOfThread(void* arg, uint32_t index, uint32_t count)
{
    const DrawRows& job = *static_cast<const DrawRows*>(arg);
    const Context& ctx = *job.ctx;
    const RowSet rows{index, count};
    const ScreenVtx* v = job.prims->data();
    const size_t n = job.prims->size();
    switch (job.type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: {
        PerspectiveRows perspective;
        PerspectiveRows* const draw = PerspectiveDrawOf(ctx, &perspective);
        for (size_t i = 0; i + 2 < n; i += 3) RasterTriangle(ctx, &v[i], &v[i + 1], &v[i + 2], rows, draw);
        break;
    }
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        for (size_t i = 0; i + 1 < n; i += 2) RasterLine(ctx, v[i], v[i + 1], rows);
        break;
    default:
        for (size_t i = 0; i < n; ++i) RasterPoint(ctx, v[i], rows);
        break;
    }
}

} // namespace

void RsRaster_SetGeneralSpansOnly(bool on)
{
    Rs_Finish(); // queued draws keep the spans they were planned with
    g_generalSpansOnly = on;
}

bool RsRaster_SetAvx2(bool on)
{
    Rs_Finish();
    g_avx2 = on && ProcessorHasAvx2();
    return g_avx2;
}

// The draw queue (at the end of this file).
namespace {
struct QueuedDraw;
QueuedDraw* Queue_Snapshot(const RsState& given);
const RsState& Queue_State(const QueuedDraw& draw);
bool Queue_Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims);
} // namespace

void Rs_Draw(const RsState& given, D3DPRIMITIVETYPE type, const RsVertices& vertices, uint32_t first,
             uint32_t primitiveCount, const void* indices, bool indices32, int32_t baseVertex)
{
    // A draw on several threads works on the queue's copy of the state, as
    // its pixels are drawn after the call returns.
    QueuedDraw* queued = Queue_Snapshot(given);
    const RsState& state = queued ? Queue_State(*queued) : given;
    const RsFormatInfo* targetInfo = RsFormat_Info(state.target.format);
    if (!targetInfo || targetInfo->bytesPerPixel < 2 || !state.target.bits) return;
    RsVertexSetup setup;
    if (!RsVertex_Setup(state, vertices.fvf, &setup)) return;
    Context ctx{state, state.renderStates, setup.stageCount,
                kAttrTex + 3 * int(setup.stageCount) + (setup.specular ? 3 : 0)};
    ctx.specular = setup.specular;
    ctx.specularAttr = setup.specularAttr;
    if (state.pixelShader) {
        // The shader reads specular as v1; nothing adds it afterwards.
        ctx.shader = state.pixelShader;
        RsShader_Constants(*ctx.shader, state.shaderConstants, ctx.constants);
        ctx.shaderSpecularAttr = setup.specular ? setup.specularAttr : -1;
        ctx.specular = false;
    }
    ctx.targetInfo = targetInfo;
    const D3DVIEWPORT8& vp = state.viewport;
    const uint64_t n = std::max<uint32_t>(state.sampleScale, 1);
    ctx.sx0 = int32_t(std::min<uint64_t>(vp.X * n, state.target.width));
    ctx.sy0 = int32_t(std::min<uint64_t>(vp.Y * n, state.target.height));
    ctx.sx1 = int32_t(std::min<uint64_t>((uint64_t(vp.X) + vp.Width) * n, state.target.width));
    ctx.sy1 = int32_t(std::min<uint64_t>((uint64_t(vp.Y) + vp.Height) * n, state.target.height));
    for (uint32_t s = 0; s < setup.stageCount; ++s) {
        const DWORD* ts = state.stageStates[s];
        ctx.textured[s] = state.textures[s] && state.textures[s]->levelCount > 0;
        bool aniso = ts[D3DTSS_MINFILTER] == D3DTEXF_ANISOTROPIC && ts[D3DTSS_MAXANISOTROPY] >= 2;
        ctx.needLod[s] = ctx.textured[s] && !state.textures[s]->cube &&
                         ((state.textures[s]->levelCount > 1 && ts[D3DTSS_MIPFILTER] != D3DTEXF_NONE) ||
                          ts[D3DTSS_MINFILTER] != ts[D3DTSS_MAGFILTER] || aniso);
        ctx.anisoTaps[s] = aniso ? int(std::min<DWORD>(ts[D3DTSS_MAXANISOTROPY], kMaxAnisotropyTaps)) : 0;
        bool mips = ctx.textured[s] && state.textures[s]->levelCount > 1 && ts[D3DTSS_MIPFILTER] != D3DTEXF_NONE;
        ctx.lodUse[s] = !mips                                   ? LodUse::kSign
                        : ts[D3DTSS_MIPFILTER] == D3DTEXF_POINT ? LodUse::kNearest
                                                                : LodUse::kFull;
    }
    const DWORD* rs = state.renderStates;
    Unpack(rs[D3DRS_TEXTUREFACTOR], ctx.factor);
    Unpack(rs[D3DRS_FOGCOLOR], ctx.fogColour);
    ctx.fogOn = rs[D3DRS_FOGENABLE] != 0;
    ctx.tableFog = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE;
    ctx.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    ctx.alphaFunc = rs[D3DRS_ALPHAFUNC];
    ctx.alphaRef = float(rs[D3DRS_ALPHAREF] & 255);
    ctx.zOn = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    ctx.zWrite = rs[D3DRS_ZWRITEENABLE] != 0;
    ctx.zFunc = rs[D3DRS_ZFUNC];
    ctx.stencilOn = rs[D3DRS_STENCILENABLE] && state.depth.stencil;
    ctx.blendOn = rs[D3DRS_ALPHABLENDENABLE] != 0;
    ctx.srcBlend = rs[D3DRS_SRCBLEND];
    ctx.dstBlend = rs[D3DRS_DESTBLEND];
    // The "both" factors set the destination factor too.
    if (ctx.srcBlend == 12 || ctx.srcBlend == 13) ctx.dstBlend = ctx.srcBlend;
    ctx.writeMask = rs[D3DRS_COLORWRITEENABLE];
    ctx.wide = targetInfo->bytesPerPixel == 4;
    PlanSingleStage(&ctx);
    PlanSpan(&ctx);
    bool pretransformed = (vertices.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;

    // Processed vertices are kept in a small direct-mapped cache: a mesh
    // names each vertex in several neighbouring triangles, and the vertex
    // pipeline gives the same result every time.  Slots are marked with the
    // draw that filled them, so the cache is never cleared.  A vertex is
    // first placed (position, planes, screen position); lighting, fog and
    // texture coordinates are worked out only for the vertices of triangles
    // that can show, as the triangles wholly outside one plane of the view
    // or turned away are dropped before they need them.
    Scratch& scratch = ScratchOfThisThread();
    if (!scratch.cache) scratch.cache = std::make_unique<VertexCache>();
    VertexCache& cache = *scratch.cache;
    const uint64_t draw = ++scratch.draws;
    const size_t attrBytes = sizeof(float) * size_t(ctx.attrCount);

    // The vertex index at position n of the primitive stream, -1 when it
    // lies outside the readable vertices.
    auto indexAt = [&](uint32_t n) -> int64_t {
        const int64_t index = indices ? int64_t(baseVertex) + IndexAt(indices, indices32, n) : int64_t(first) + n;
        return index < 0 || index >= int64_t(vertices.count) ? -1 : index;
    };
    // The slot of a readable vertex, placed.
    auto place = [&](int64_t index) -> uint32_t {
        const uint32_t slot = uint32_t(index) & (VertexCache::kSize - 1);
        if (cache.index[slot] != index || cache.draw[slot] != draw) {
            RsVtx& v = cache.vtx[slot];
#if defined(__SSE2__)
            const __m128 at = RsVertex_PositionOf(setup, vertices.data + size_t(index) * vertices.stride);
            _mm_storeu_ps(v.pos, at);
            const uint32_t outside = pretransformed ? 0 : OutsidePlanes(v, at);
#else
            RsVertex_Position(setup, vertices.data + size_t(index) * vertices.stride, v.pos);
            const uint32_t outside = pretransformed ? 0 : OutsidePlanes(v);
#endif
            cache.outside[slot] = uint8_t(outside);
            if (outside == 0) ProjectPosition(ctx, v.pos, pretransformed, cache.screen[slot]);
            cache.lit[slot] = false;
            cache.index[slot] = index;
            cache.draw[slot] = draw;
        }
        return slot;
    };
    // The whole vertex of a slot.
    auto lit = [&](uint32_t slot) -> const RsVtx& {
        if (!cache.lit[slot]) {
            RsVertex_Attributes(state, setup, vertices.data + size_t(cache.index[slot]) * vertices.stride,
                                &cache.vtx[slot]);
            cache.lit[slot] = true;
        }
        return cache.vtx[slot];
    };
    // Vertex n of the primitive stream, processed; false when it lies
    // outside the readable vertices.
    auto fetch = [&](uint32_t n, RsVtx* out) {
        const int64_t index = indexAt(n);
        if (index < 0) return false;
        *out = lit(place(index));
        return true;
    };

    // Every primitive to the screen first (a vertex outside the readable
    // ones ends the draw there), then the rows.
    Primitives& prims = scratch.primitives;
    prims.Reset();
    prims.counted = state.threads > 1;
    RsVtx v[3];
    switch (type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: {
        const DWORD cull = ctx.rs[D3DRS_CULLMODE];
        const bool flat = ctx.rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
        for (uint32_t i = 0; i < primitiveCount; ++i) {
            uint32_t n0, n1, n2;
            if (type == D3DPT_TRIANGLELIST)
                n0 = 3 * i, n1 = 3 * i + 1, n2 = 3 * i + 2;
            else if (type == D3DPT_TRIANGLEFAN)
                n0 = 0, n1 = i + 1, n2 = i + 2;
            else if (i & 1) // strips alternate winding; the first vertex stays first
                n0 = i, n1 = i + 2, n2 = i + 1;
            else
                n0 = i, n1 = i + 1, n2 = i + 2;
            const int64_t i0 = indexAt(n0), i1 = indexAt(n1), i2 = indexAt(n2);
            if (i0 < 0 || i1 < 0 || i2 < 0) break;
            const uint32_t s0 = place(i0), s1 = place(i1), s2 = place(i2);
            if ((s0 == s1 && i0 != i1) || (s1 == s2 && i1 != i2) || (s0 == s2 && i0 != i2)) {
                // Corners sharing a slot: processed apart.
                for (int k = 0; k < 3; ++k) {
                    const int64_t index = k == 0 ? i0 : k == 1 ? i1 : i2;
                    RsVertex_Process(state, setup, vertices.data + size_t(index) * vertices.stride, &v[k]);
                }
                EmitTriangle(ctx, v[0], v[1], v[2], pretransformed, &prims);
                continue;
            }
            const uint32_t o0 = cache.outside[s0], o1 = cache.outside[s1], o2 = cache.outside[s2];
            if ((o0 | o1 | o2) == 0) {
                // Inside the view: straight to the screen.
                if (SurelyCulled(cull, cache.screen[s0], cache.screen[s1], cache.screen[s2])) continue;
                ScreenVtx* to = prims.Append(3);
                const uint32_t slots[3] = {s0, s1, s2};
                for (int k = 0; k < 3; ++k) {
                    static_assert(offsetof(ScreenVtx, rhw) == 12);
                    std::memcpy(&to[k], cache.screen[slots[k]], 16); // x, y, z and 1/w
                    // The usual single-stage attributes in a copy of known
                    // size (no library call); the others as many as there are.
                    if (attrBytes == sizeof(float) * (kAttrTex + 3))
                        std::memcpy(to[k].attr, lit(slots[k]).attr, sizeof(float) * (kAttrTex + 3));
                    else
                        std::memcpy(to[k].attr, lit(slots[k]).attr, attrBytes);
                }
                if (flat) {
                    // Flat shading takes the colour of the triangle's first vertex.
                    std::memcpy(to[1].attr + kAttrColour, to[0].attr + kAttrColour, 16);
                    std::memcpy(to[2].attr + kAttrColour, to[0].attr + kAttrColour, 16);
                }
                prims.Bounds(ctx, to, 3);
                continue;
            }
            // Wholly outside the first plane a corner is outside of: the
            // clipper would keep nothing.
            const uint32_t any = o0 | o1 | o2;
            if (any & (0u - any) & o0 & o1 & o2) continue;
            EmitTriangle(ctx, lit(s0), lit(s1), lit(s2), pretransformed, &prims);
        }
        break;
    }
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        for (uint32_t i = 0; i < primitiveCount; ++i) {
            uint32_t n0 = type == D3DPT_LINELIST ? 2 * i : i;
            if (!fetch(n0, &v[0]) || !fetch(n0 + 1, &v[1])) break;
            EmitLine(ctx, v[0], v[1], pretransformed, &prims);
        }
        break;
    case D3DPT_POINTLIST:
        for (uint32_t i = 0; i < primitiveCount; ++i) {
            if (!fetch(i, &v[0])) break;
            if (pretransformed || Inside(v[0])) {
                prims.Push(Project(ctx, v[0], pretransformed));
                prims.area += 1;
            }
        }
        break;
    default: return;
    }
    if (prims.empty()) return;
    if (queued && Queue_Draw(*queued, ctx, type, prims)) return;

    // Drawn at once (on one thread, or too large for the queue): a thread
    // for every so many pixels the primitives may cover, at most the state's
    // count, as waking threads for a few pixels costs more than drawing them.
    constexpr double kPixelsPerThread = 2048;
    const uint32_t threads =
        uint32_t(std::clamp<double>(1.0 + prims.area / kPixelsPerThread, 1.0, double(std::max(1u, state.threads))));
    DrawRows job{&ctx, type, &prims};
    RsWorkers_Run(threads, DrawRowsOfThread, &job);
}

// ---- the draw queue -----------------------------------------------------------------
//
// A draw on several threads does its vertex work and primitive set-up on the
// calling thread (Rs_Draw above, on the queue's copy of the state); its
// screen primitives are then copied into the queue, each with the lanes
// whose rows it may touch, and the draw is published as the next item of the
// workers' open stream (workers.cpp).  Lane l of n draws the rows of
// RowSet{l, n}, bands of eight rows dealt out in turn, so a thread runs draw
// after draw on its rows without waiting at each draw's end, and every pixel
// still sees the draws in the order they were made.  Clears are items too.
// The stream is closed (Rs_Finish) where the caller needs the pixels or
// changes what a queued draw reads, and when the queue is full.
//
// The queue's storage grows only while no stream is open, to what a stream
// needed up to a limit (a stream that would need more is closed and a new
// one begun), so a steady run of frames allocates nothing.  The copies of
// the state and texture views are taken before a draw's set-up, which reads
// them, and are kept until a stream closes with no draw being set up; the
// primitives, clears and items go at every close.

namespace {

// Lanes per drawing thread: with more lanes than threads, a thread the
// system holds up keeps back fewer rows, the others taking the rest.
constexpr uint32_t kLanesPerThread = 2;

// Pixels queued (as the primitives' bounds count them) worth waking a
// sleeping worker for.
constexpr double kPixelsPerWake = 2048;

// Most of each kind the queue holds (past these a stream is closed).
constexpr size_t kMostDraws = 4096;
constexpr size_t kMostLevels = 1 << 16;
constexpr size_t kMostVertices = 1 << 17; // 144 bytes each
constexpr size_t kMostClears = 1024;

uint32_t LanesFor(uint32_t threads) { return std::min<uint32_t>(kMaxRasterThreads, threads * kLanesPerThread); }

uint64_t AllLanes(uint32_t lanes) { return lanes >= 64 ? ~0ull : (1ull << lanes) - 1; }

// The lanes drawing rows y0 .. y1 (inclusive, not negative).
uint64_t LanesOfRows(int32_t y0, int32_t y1, uint32_t lanes)
{
    if (y0 > y1) return 0;
    const uint32_t b0 = uint32_t(y0) >> RowSet::kShift, b1 = uint32_t(y1) >> RowSet::kShift;
    if (b1 - b0 + 1 >= lanes) return AllLanes(lanes);
    uint64_t m = 0;
    for (uint32_t b = b0; b <= b1; ++b) m |= 1ull << (b % lanes);
    return m;
}

// The lanes a primitive whose vertices lie between rows lo and hi may
// touch: a row more on either side than its pixel centres can reach.
uint64_t LanesOfPrimitive(const Context& ctx, float lo, float hi, uint32_t lanes)
{
    if (!(lo >= -kMaxScreen && hi <= kMaxScreen)) return AllLanes(lanes);
    const int32_t y0 = std::max(ctx.sy0, int32_t(std::floor(lo)) - 1);
    const int32_t y1 = std::min(ctx.sy1 - 1, int32_t(std::ceil(hi)) + 1);
    return LanesOfRows(y0, y1, lanes);
}

// The render and stage states of queued draws (consecutive draws with the
// same states share one copy).
struct StateArrays {
    DWORD renderStates[D3DRS_COUNT];
    DWORD stageStates[D3D_MAX_STAGES][D3DTSS_COUNT];
};

// A draw in the queue: the caller's state with its arrays, textures and
// texture levels pointing at the queue's copies, the pixel pipeline's
// context made from it, and where its primitives lie.
struct QueuedDraw {
    RsState state;
    RsTexture textures[D3D_MAX_STAGES];
    std::optional<Context> ctx;
    D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
    uint32_t firstVertex = 0, vertexCount = 0, firstMask = 0;
    uint32_t levels = 0;    // texture levels copied
    bool ownArrays = false; // the state arrays copied for this draw, not shared with the one before
    uint64_t lanes = 0;     // lanes any of its primitives may touch
};

struct QueuedClear {
    RsClear clear;
    uint8_t packed[4] = {}; // the colour in the target's format
    uint64_t lanes = 0;
};

struct QueueItem {
    bool clear = false;
    uint32_t index = 0; // into the draws or the clears
};

// Elements that keep their place while a stream is open: the store only
// grows between streams, and `used` counts what is in use.
template <class T>
struct Store {
    std::vector<T> slots;
    size_t used = 0;

    bool Fits(size_t n) const { return used + n <= slots.size(); }
    // What a stream that ran out of room would have needed (`used` and n
    // more): the store grows to it, or to twice its size, at most to `most`.
    // Then emptied by the close, it takes the next stream's whole need.
    void Grow(size_t need, size_t most)
    {
        if (need > slots.size() && slots.size() < most)
            slots.resize(std::min(most, std::max(need, 2 * slots.size() + 16)));
    }
};

#if VOST_RS_AVX2
// n copies of a word from `to` on (an address a multiple of 4), in stores
// of a whole cache line: the first reaches the next line's start, the last
// takes what is left.
[[gnu::target("avx512f")]] void FillWords512(void* to, size_t n, uint32_t word)
{
    auto* const at = static_cast<uint32_t*>(to);
    const __m512i v = _mm512_set1_epi32(int32_t(word));
    const size_t head = std::min(n, ((64 - (reinterpret_cast<uintptr_t>(at) & 63)) & 63) / 4);
    if (head) _mm512_mask_storeu_epi32(at, __mmask16((1u << head) - 1), v);
    size_t i = head;
    for (; i + 16 <= n; i += 16) _mm512_store_si512(at + i, v);
    if (i < n) _mm512_mask_storeu_epi32(at + i, __mmask16((1u << (n - i)) - 1), v);
}
#endif

// n copies of a 4-byte value (the targets' rows and the depth buffer keep
// their pixels aligned): a clear is mostly its stores' time, so they are
// a cache line each where the processor has AVX-512.
template <class T>
void FillRow(T* to, size_t n, T value)
{
    static_assert(sizeof(T) == 4);
#if VOST_RS_AVX2
    if (g_avx512 && (reinterpret_cast<uintptr_t>(to) & 3) == 0) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        FillWords512(to, n, word);
        return;
    }
#endif
    std::fill_n(to, n, value);
}

void ClearRows(const QueuedClear& q, const RowSet& rows)
{
    const RsClear& c = q.clear;
    const RsFormatInfo* info = c.target.bits && (c.flags & D3DCLEAR_TARGET) ? RsFormat_Info(c.target.format) : nullptr;
    const uint32_t bpp = info ? info->bytesPerPixel : 0;
    const int32_t x0 = std::max(c.x0, 0);
    for (int32_t y = rows.First(std::max(c.y0, 0)); y < c.y1; y = rows.Next(y)) {
        if (info && uint32_t(y) < c.target.height) {
            uint8_t* row = c.target.bits + size_t(y) * c.target.pitch;
            const int32_t x1 = int32_t(std::min<int64_t>(c.x1, c.target.width));
            // Rows of the 16- and 32-bit targets are aligned to their pixels.
            if (bpp == 4 && x1 > x0) {
                uint32_t word;
                std::memcpy(&word, q.packed, 4);
                FillRow(reinterpret_cast<uint32_t*>(row) + x0, size_t(x1 - x0), word);
            } else if (bpp == 2 && x1 > x0) {
                uint16_t half;
                std::memcpy(&half, q.packed, 2);
                std::fill_n(reinterpret_cast<uint16_t*>(row) + x0, x1 - x0, half);
            } else {
                for (int32_t x = x0; x < x1; ++x) std::memcpy(row + size_t(x) * bpp, q.packed, bpp);
            }
        }
        // The depth buffer may be larger than the target, never smaller
        // where it is cleared.
        if (c.depth.depth && uint32_t(y) < c.depth.height) {
            const int32_t x1 = int32_t(std::min<int64_t>(c.x1, c.depth.width));
            if (x1 <= x0) continue;
            const size_t at = size_t(y) * c.depth.width + size_t(x0);
            if (c.flags & D3DCLEAR_ZBUFFER) FillRow(c.depth.depth + at, size_t(x1 - x0), c.z);
            if ((c.flags & D3DCLEAR_STENCIL) && c.depth.stencil) std::fill_n(c.depth.stencil + at, x1 - x0, c.stencil);
        }
    }
}

void NoWork(void*, uint32_t, uint32_t) {}

class DrawQueue {
public:
    DrawQueue()
    {
        // The workers first, so that they outlive the queue.
        RsWorkers_Run(1, NoWork, nullptr);
    }
    ~DrawQueue() { Finish(); }

    QueuedDraw* Snapshot(const RsState& given);
    bool Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims);
    void Clear(const RsClear& clear);
    void Finish()
    {
        setting_ = false;
        Close();
    }

private:
    void Close();
    void OpenFor(uint32_t threads);
    void Publish(double pixels);
    static void RunItem(void* arg, uint32_t item, uint32_t lane, uint32_t lanes);

    bool open_ = false;
    uint32_t threads_ = 0, lanes_ = 1; // of the open stream
    double unwoken_ = 0;               // pixels published since the last wake-up
    bool setting_ = false;             // a draw is between its snapshot and Draw
    Store<QueuedDraw> draws_;
    Store<StateArrays> arrays_;
    Store<RsTexLevel> levels_;
    Store<ScreenVtx> vertices_;
    Store<uint64_t> masks_; // the lanes of each queued primitive
    Store<QueuedClear> clears_;
    Store<QueueItem> items_;
};

DrawQueue& TheQueue()
{
    static DrawQueue queue;
    return queue;
}

void DrawQueue::Close()
{
    if (open_) {
        RsWorkers_Close();
        open_ = false;
    }
    items_.used = clears_.used = vertices_.used = masks_.used = 0;
    unwoken_ = 0;
    if (!setting_) draws_.used = arrays_.used = levels_.used = 0;
}

void DrawQueue::OpenFor(uint32_t threads)
{
    if (open_) return;
    threads_ = threads, lanes_ = LanesFor(threads);
    RsWorkers_Open(threads_, lanes_, RunItem, this);
    open_ = true;
}

// Publishes the items so far, waking a worker for every so many pixels
// since the last wake-up.
void DrawQueue::Publish(double pixels)
{
    unwoken_ += pixels;
    const uint32_t wake = uint32_t(std::min(unwoken_ / kPixelsPerWake, double(threads_)));
    unwoken_ -= wake * kPixelsPerWake;
    RsWorkers_Publish(uint32_t(items_.used), wake);
}

QueuedDraw* DrawQueue::Snapshot(const RsState& given)
{
    setting_ = false; // a draw set up before and never queued left nothing behind
    if (given.threads <= 1) {
        Close();
        return nullptr;
    }
    if (open_ && given.threads != threads_) Close();
    size_t levels = 0;
    for (const RsTexture* t : given.textures)
        if (t) levels += size_t(t->levelCount) * (t->cube ? 6 : 1);
    if (!draws_.Fits(1) || !arrays_.Fits(1) || !levels_.Fits(levels)) {
        const size_t draws = draws_.used + 1, arrays = arrays_.used + 1, allLevels = levels_.used + levels;
        Close();
        draws_.Grow(draws, kMostDraws), arrays_.Grow(arrays, kMostDraws), levels_.Grow(allLevels, kMostLevels);
        if (!draws_.Fits(1) || !arrays_.Fits(1) || !levels_.Fits(levels)) return nullptr;
    }
    QueuedDraw& d = draws_.slots[draws_.used];
    d.state = given;
    StateArrays& copy = arrays_.slots[arrays_.used];
    std::memcpy(copy.renderStates, given.renderStates, sizeof copy.renderStates);
    std::memcpy(copy.stageStates, given.stageStates, sizeof copy.stageStates);
    const StateArrays* arrays = &copy;
    d.ownArrays = true;
    if (arrays_.used > 0 && std::memcmp(&copy, &arrays_.slots[arrays_.used - 1], sizeof copy) == 0) {
        arrays = &arrays_.slots[arrays_.used - 1];
        d.ownArrays = false;
    }
    d.state.renderStates = arrays->renderStates;
    d.state.stageStates = arrays->stageStates;
    RsTexLevel* level = levels_.slots.data() + levels_.used;
    for (uint32_t s = 0; s < D3D_MAX_STAGES; ++s) {
        d.state.textures[s] = nullptr;
        if (const RsTexture* t = given.textures[s]) {
            const size_t n = size_t(t->levelCount) * (t->cube ? 6 : 1);
            std::copy_n(t->levels, n, level);
            d.textures[s] = {t->levelCount, t->cube, level};
            d.state.textures[s] = &d.textures[s];
            level += n;
        }
    }
    d.levels = uint32_t(levels);
    setting_ = true;
    return &d;
}

bool DrawQueue::Draw(QueuedDraw& d, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims)
{
    const size_t n = prims.size();
    const size_t per = type == D3DPT_POINTLIST ? 1 : type == D3DPT_LINELIST || type == D3DPT_LINESTRIP ? 2 : 3;
    const size_t primitives = n / per;
    if (!vertices_.Fits(n) || !masks_.Fits(primitives) || !items_.Fits(1)) {
        const size_t vertices = vertices_.used + n, masks = masks_.used + primitives, items = items_.used + 1;
        Close(); // the draw being set up keeps its copies
        vertices_.Grow(vertices, kMostVertices), masks_.Grow(masks, kMostVertices);
        items_.Grow(items, kMostDraws + kMostClears);
        if (!vertices_.Fits(n) || !masks_.Fits(primitives) || !items_.Fits(1)) {
            setting_ = false;
            return false;
        }
    }
    OpenFor(d.state.threads);
    // What the rows read of each vertex: position, depth, 1/w and the
    // attributes the draw interpolates.
    const size_t bytes = offsetof(ScreenVtx, attr) + sizeof(float) * size_t(ctx.attrCount);
    ScreenVtx* to = vertices_.slots.data() + vertices_.used;
    // The usual single-stage vertex in a copy of known size (no library call).
    constexpr size_t kSingleStage = offsetof(ScreenVtx, attr) + sizeof(float) * (kAttrTex + 3);
    if (bytes == kSingleStage)
        for (size_t i = 0; i < n; ++i) std::memcpy(&to[i], &prims.data()[i], kSingleStage);
    else
        for (size_t i = 0; i < n; ++i) std::memcpy(&to[i], &prims.data()[i], bytes);
    uint64_t* masks = masks_.slots.data() + masks_.used;
    uint64_t all = 0;
    for (size_t p = 0; p < primitives; ++p) {
        const ScreenVtx* v = &prims.data()[p * per];
        float lo = v[0].y, hi = v[0].y;
        for (size_t k = 1; k < per; ++k) lo = std::min(lo, v[k].y), hi = std::max(hi, v[k].y);
        masks[p] = LanesOfPrimitive(ctx, lo, hi, lanes_);
        all |= masks[p];
    }
    setting_ = false;
    if (all == 0) return true; // nothing on the target
    d.ctx.emplace(ctx);
    d.type = type;
    d.firstVertex = uint32_t(vertices_.used), d.vertexCount = uint32_t(n), d.firstMask = uint32_t(masks_.used);
    d.lanes = all;
    // Read by the set-up alone, and only during the call.
    d.state.lights = nullptr, d.state.lightCount = 0, d.state.shaderConstants = nullptr;
    vertices_.used += n, masks_.used += primitives, levels_.used += d.levels, arrays_.used += d.ownArrays;
    items_.slots[items_.used++] = {false, uint32_t(draws_.used++)};
    Publish(prims.area);
    return true;
}

void DrawQueue::Clear(const RsClear& clear)
{
    setting_ = false;
    QueuedClear q{clear};
    if (clear.target.bits && (clear.flags & D3DCLEAR_TARGET))
        RsPixel_Write(clear.target.format, q.packed, clear.colour);
    if (clear.threads <= 1) {
        Close();
        ClearRows(q, RowSet{});
        return;
    }
    if (open_ && clear.threads != threads_) Close();
    if (!clears_.Fits(1) || !items_.Fits(1)) {
        const size_t clears = clears_.used + 1, items = items_.used + 1;
        Close();
        clears_.Grow(clears, kMostClears), items_.Grow(items, kMostDraws + kMostClears);
    }
    OpenFor(clear.threads);
    q.lanes = LanesOfRows(std::max(clear.y0, 0), clear.y1 - 1, lanes_);
    if (q.lanes == 0) return;
    clears_.slots[clears_.used] = q;
    items_.slots[items_.used++] = {true, uint32_t(clears_.used++)};
    Publish(double(clear.x1 - clear.x0) * double(clear.y1 - clear.y0));
}

void DrawQueue::RunItem(void* arg, uint32_t item, uint32_t lane, uint32_t lanes)
{
    const DrawQueue& q = *static_cast<const DrawQueue*>(arg);
    const QueueItem& it = q.items_.slots[item];
    const uint64_t bit = 1ull << lane;
    const RowSet rows{lane, lanes};
    if (it.clear) {
        const QueuedClear& c = q.clears_.slots[it.index];
        if (c.lanes & bit) ClearRows(c, rows);
        return;
    }
    const QueuedDraw& d = q.draws_.slots[it.index];
    if (!(d.lanes & bit)) return;
    const Context& ctx = *d.ctx;
    const ScreenVtx* v = q.vertices_.slots.data() + d.firstVertex;
    const uint64_t* masks = q.masks_.slots.data() + d.firstMask;
    switch (d.type) {
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: {
        PerspectiveRows perspective;
        PerspectiveRows* const draw = PerspectiveDrawOf(ctx, &perspective);
        for (uint32_t p = 0; p < d.vertexCount / 3; ++p)
            if (masks[p] & bit) RasterTriangle(ctx, &v[3 * p], &v[3 * p + 1], &v[3 * p + 2], rows, draw);
        break;
    }
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP:
        for (uint32_t p = 0; p < d.vertexCount / 2; ++p)
            if (masks[p] & bit) RasterLine(ctx, v[2 * p], v[2 * p + 1], rows);
        break;
    default:
        for (uint32_t p = 0; p < d.vertexCount; ++p)
            if (masks[p] & bit) RasterPoint(ctx, v[p], rows);
        break;
    }
}

QueuedDraw* Queue_Snapshot(const RsState& given) { return TheQueue().Snapshot(given); }

const RsState& Queue_State(const QueuedDraw& draw) { return draw.state; }

bool Queue_Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims)
{
    return TheQueue().Draw(draw, ctx, type, prims);
}

} // namespace

void Rs_Clear(const RsClear& clear) { TheQueue().Clear(clear); }

void Rs_Finish() { TheQueue().Finish(); }
