// Clipping and projection: the clip-space planes, the planes a vertex lies
// outside of, Sutherland-Hodgman clipping of a polygon, and a vertex's
// screen position through the viewport.
#pragma once

#include "platform/raster/draw.h"

namespace rs_draw {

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

inline float PlaneDistance(int plane, const RsVtx& v)
{
    const float* p = kPlanes[plane];
    float d = p[0] * v.pos[0] + p[1] * v.pos[1] + p[2] * v.pos[2] + p[3] * v.pos[3];
    return plane == 6 ? d - 1e-6f : d;
}

inline RsVtx Lerp(const RsVtx& a, const RsVtx& b, float t, int attrCount)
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
void ClipPolygon(Polygon& poly, int attrCount);

// The planes of kPlanes a vertex lies outside of, as bits.  With every
// coordinate finite, the terms PlaneDistance multiplies by 0 add nothing (a
// product with 0 is a zero, adding a zero leaves any other number as it is,
// and a zero's sign does not change "< 0"), so each distance is a single sum
// or difference of the same numbers, rounded the same way.
// The planes v lies beyond, each from its own distance: the way for
// positions that are not all finite.
inline uint32_t OutsidePlanesByDistance(const RsVtx& v)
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
        const __m128 a =
            _mm_add_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 0, 3, 2)),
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
inline uint32_t OutsidePlanes(const RsVtx& v)
{
    const float x = v.pos[0], y = v.pos[1], z = v.pos[2], w = v.pos[3];
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w))
        return uint32_t(z < 0) | uint32_t(w - z < 0) << 1 | uint32_t(x + w < 0) << 2 | uint32_t(w - x < 0) << 3 |
               uint32_t(y + w < 0) << 4 | uint32_t(w - y < 0) << 5 | uint32_t(w - 1e-6f < 0) << 6;
    return OutsidePlanesByDistance(v);
}
#endif

inline bool Inside(const RsVtx& v)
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
inline void Project(const Context& ctx, const RsVtx& v, bool pretransformed, ScreenVtx* s)
{
    float at[4];
    ProjectPosition(ctx, v.pos, pretransformed, at);
    s->x = at[0], s->y = at[1], s->z = at[2], s->rhw = at[3];
    std::memcpy(s->attr, v.attr, sizeof(float) * size_t(ctx.attrCount));
}

inline ScreenVtx Project(const Context& ctx, const RsVtx& v, bool pretransformed)
{
    ScreenVtx s;
    Project(ctx, v, pretransformed, &s);
    return s;
}

} // namespace rs_draw
