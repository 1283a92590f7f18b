// A draw's set-up: the state made into the pixel pipeline's context once a
// draw, the vertices processed (cached by index), clipped and projected into
// screen primitives, and those drawn on the calling thread, on the worker
// threads or handed to the draw queue.  The stages that draw them have files
// of their own (triangle, line, span, row4, lane rows, twostage, pipeline,
// combine, clip, queue).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "platform/raster/clip.h"
#include "platform/raster/pixel.h"
#include "platform/raster/row4.h"

namespace rs_draw {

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

} // namespace rs_draw

using namespace rs_draw;

bool RsRaster_SetAvx512(bool on)
{
    Rs_Finish();
    g_avx512 = on && ProcessorHasAvx2() && ProcessorHasAvx512();
    return g_avx512;
}

namespace rs_draw {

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
    // Room for the screen vertices of one draw, made with the thread's first
    // draw (1.2 MB): the largest draws of a race come to about 2,100 (a
    // track's near pieces, clipped), and a store that grew to each new most
    // would do it in the middle of a race, the first time such a piece
    // comes into view.  Larger draws still grow it.
    static constexpr size_t kPrimitiveVertices = 8192;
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

} // namespace rs_draw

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
    if (!scratch.cache) {
        scratch.cache = std::make_unique<VertexCache>();
        scratch.primitives.store.resize(Scratch::kPrimitiveVertices);
    }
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
