// The records one draw hands from stage to stage (the pixel pipeline's
// context, screen vertices, the rows a thread draws, the primitives), the
// helpers several stages share, and each stage's entry points.  Internal
// to the rasteriser: raster.cpp sets a draw up and the stages' files draw it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The perspective rows have an AVX2 form, compiled for that target alone
// and chosen at run time where the processor has it.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VOST_RS_AVX2 1
#else
#define VOST_RS_AVX2 0
#endif

#include "platform/raster/pixel.h"
#include "platform/raster/raster_local.h"
#include "platform/raster/shader.h"

namespace rs_draw {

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
    const RsTexLevel* level[2] = {}; // null: the stage reads white (or lodTexture's)
    // A stage whose sampler takes the level of detail (mip levels, or a
    // minifying filter other than the magnifying one): its texture, sampled
    // pixel by pixel at the level the per-pixel path works out; null else.
    const RsTexture* lodTexture[2] = {};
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

inline float FloatState(const DWORD* rs, D3DRENDERSTATETYPE s)
{
    float f;
    std::memcpy(&f, &rs[s], 4);
    return f;
}

inline bool Compare(DWORD func, float a, float b)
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

inline void Unpack(uint32_t argb, float out[4])
{
    out[0] = float((argb >> 16) & 255) / 255.0f;
    out[1] = float((argb >> 8) & 255) / 255.0f;
    out[2] = float(argb & 255) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

inline uint32_t ToByte(float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

#if defined(__SSE2__)
// clamp(v, 0, 1) on each lane (min then max, as clamp does for numbers).
inline __m128 Saturate(__m128 v) { return _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_setzero_ps()); }

// PackBytes of lanes b, g, r, a already saturated (saturating again would
// change nothing).
inline uint32_t PackSaturatedBgra(__m128 c)
{
    __m128 scaled = _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    __m128i bytes = _mm_cvttps_epi32(scaled);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return uint32_t(_mm_cvtsi128_si32(bytes));
}
#endif

// Set by tests only (RsRaster_SetGeneralSpansOnly).
extern bool g_generalSpansOnly;
// The AVX2 rows are used (RsRaster_SetAvx2 turns them off for tests), and
// their AVX-512 compilation (RsRaster_SetAvx512).
extern bool g_avx2, g_avx512;

// ---- stage combiner (combine.cpp) ----

struct StageInputs {
    const float* diffuse;
    const float* current;
    float texture[4];
    float factor[4];
};

// Argument `arg` of a stage (register, complement, alpha replicate).
void Argument(DWORD arg, const StageInputs& in, float out[4]);
// One operation on channels [first, last) of the arguments.
void Operate(DWORD op, const float a0[4], const float a1[4], const float a2[4], const StageInputs& in, int first,
             int last, float out[4]);

// ---- per-pixel pipeline (pipeline.cpp) ----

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

inline float TableFog(const DWORD* rs, float depth)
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

// One pixel through the stages (or the pixel shader), fog, the tests,
// blending and the write.
void ShadePixel(const Context& ctx, const PixelIn& p);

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

// Level of detail 0.5 log2(rho) (rho: squared texels per pixel), or only
// as much of it as the sampler will use: the sign (magnify or minify) or
// the nearest level.  Nearest level k covers 2^(2k-1) <= rho < 2^(2k+1),
// read from the binary exponent of rho.
inline float LevelOfDetail(LodUse use, float rho)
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

// Positions a draw without clipping can hand over from far outside the
// viewport (or not numbers at all) would overflow the fixed-point and pixel
// arithmetic: primitives with such a vertex are not drawn.
inline bool Drawable(const ScreenVtx& v)
{
    constexpr float kFarthest = 16777216.0f;
    return std::fabs(v.x) < kFarthest && std::fabs(v.y) < kFarthest;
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
            x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x), y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
        const double w = std::min<double>(x1, ctx.sx1) - std::max<double>(x0, ctx.sx0);
        const double h = std::min<double>(y1, ctx.sy1) - std::max<double>(y0, ctx.sy0);
        if (w >= 0 && h >= 0) area += (w + 1) * (h + 1);
    }
};

// ---- triangles (triangle.cpp), lines and points (line.cpp) ----

struct PerspectiveRows;

// Chooses the span function of a draw (after PlanSingleStage).
void PlanSpan(Context* ctx);
// The two-stage spans' plan, for a draw no other span takes (twostage.cpp).
void PlanTwoStage(Context* ctx);

// A triangle of a draw; `perspective` is the draw's part of the
// perspective rows (PerspectiveDrawOf), null where the draw has none.
void RasterTriangle(const Context& ctx, const ScreenVtx* a, const ScreenVtx* b, const ScreenVtx* c, const RowSet& rows,
                    PerspectiveRows* perspective);
void RasterLine(const Context& ctx, const ScreenVtx& a, const ScreenVtx& b, const RowSet& rows);
void RasterPoint(const Context& ctx, const ScreenVtx& a, const RowSet& rows);

// ---- the draw queue (queue.cpp) ----

struct QueuedDraw;
// The queue's copy of the state a draw on several threads works on, null
// when draws are not queued.
QueuedDraw* Queue_Snapshot(const RsState& given);
const RsState& Queue_State(const QueuedDraw& draw);
// Queues the draw's primitives; false when the draw is to be drawn now.
bool Queue_Draw(QueuedDraw& draw, const Context& ctx, D3DPRIMITIVETYPE type, const Primitives& prims);

} // namespace rs_draw
