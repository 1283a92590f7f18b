// Triangles: the span plan of a draw, and each triangle's edges, culling,
// top-left rule and rows, each row handed to the perspective rows, a
// specialised span or the per-pixel pipeline with its level of detail.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/row4.h"
#include "platform/raster/twostage.h"

namespace rs_draw {

#if defined(__SSE2__)
// The row functions of the perspective rows, indexed by blend x 2 + depth
// (see PlanSpan).
using PerspectiveRowFunction = void (*)(const PerspectiveRows&, int32_t y, int32_t x0, int32_t x1, const double* edge);
constexpr PerspectiveRowFunction kPerspectiveRows[4] = {PerspectiveFour<false, false>, PerspectiveFour<false, true>,
                                                        PerspectiveFour<true, false>, PerspectiveFour<true, true>};
#if VOST_RS_AVX2
constexpr PerspectiveRowFunction kPerspectiveRowsAvx2[4] = {PerspectiveAvx2<false, false>, PerspectiveAvx2<false, true>,
                                                            PerspectiveAvx2<true, false>, PerspectiveAvx2<true, true>};
constexpr PerspectiveRowFunction kPerspectiveRowsAvx512[4] = {
    PerspectiveAvx512<false, false>, PerspectiveAvx512<false, true>, PerspectiveAvx512<true, false>,
    PerspectiveAvx512<true, true>};
#endif
#endif

// Edge function of edge a->b at p, in squared sub-pixel units.
int64_t Edge(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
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
            ctx->flatRows =
                untextured ||
                (!ctx->needLod[0] && (additive || multiply || depth || ctx->fogOn || ctx->alphaTest || !ctx->wide));
        }
    }
    if (!g_generalSpansOnly && !ctx->single.on) PlanTwoStage(ctx);
#endif
}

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

} // namespace rs_draw
