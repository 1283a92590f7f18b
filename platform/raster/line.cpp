// Lines and points: one-pixel lines stepped along the major axis and
// single-pixel points, each pixel through the per-pixel pipeline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/draw.h"

namespace rs_draw {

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

} // namespace rs_draw
