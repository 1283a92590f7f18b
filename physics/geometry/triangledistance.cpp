/*
 * Finds nearest points between two segments, a point and a triangle, and two triangles, the later
 * queries building on the earlier ones. The triangle pair is first tested for an edge piercing the
 * other face, which ends the search at distance zero; failing that, vertex-to-face and
 * edge-to-edge candidates compete. Candidates are compared by squared length, and the root is
 * taken only for the result.
 */
#include "physics/geometry/triangledistance.h"

#include <algorithm>
#include <cmath>

namespace {

// Nearest point of segment a + s (b - a), s in [0, 1], to p; returns s.
float closestOnSegment(const phVector4& a, const phVector4& b, const phVector4& p)
{
    const phVector4 ab = b - a;
    const float lengthSquared = phLengthSquared(ab);
    // A segment without length has no direction to project on; its start is the answer and the
    // division is avoided.
    if (lengthSquared <= 0.0f) return 0.0f;
    return std::clamp(phDot(p - a, ab) / lengthSquared, 0.0f, 1.0f);
}

// Where segment p q crosses triangle t (both sides), if it does.
bool segmentCrossesTriangle(const phVector4& p, const phVector4& q, const phVector4 t[3], phVector4& at)
{
    // The normal stays unnormalised: only the signs of dp and dq and their ratio are used, and its
    // length cancels there.
    const phVector4 n = phCross(t[1] - t[0], t[2] - t[0]);
    if (phLengthSquared(n) <= 0.0f) return false;
    const float dp = phDot(n, p - t[0]);
    const float dq = phDot(n, q - t[0]);
    // An end lying on the plane passes, but a segment parallel to or in the plane does not. What
    // remains has a nonzero divisor and s within 0..1: dp = 3 and dq = -1 give s = 0.75.
    if ((dp > 0.0f && dq > 0.0f) || (dp < 0.0f && dq < 0.0f) || dp == dq) return false;
    const float s = dp / (dp - dq);
    const phVector4 x = p + (q - p) * s;
    // Inside when x lies on the inner side of all three edges.
    for (int i = 0; i < 3; ++i) {
        const phVector4& a = t[i];
        const phVector4& b = t[(i + 1) % 3];
        // A zero is accepted, so a crossing exactly on an edge or corner counts.
        if (phDot(phCross(b - a, x - a), n) < 0.0f) return false;
    }
    at = x;
    return true;
}

} // namespace

// Solves for the nearest points of the two infinite lines, clamps s, derives t from it, and where
// t has to be clamped too, solves s again for that end of the second segment.
void phClosestPointsSegmentSegment(const phVector4& p1, const phVector4& q1, const phVector4& p2, const phVector4& q2,
                                   phVector4& c1, phVector4& c2)
{
    const phVector4 d1 = q1 - p1;
    const phVector4 d2 = q2 - p2;
    const phVector4 r = p1 - p2;
    const float a = phLengthSquared(d1);
    const float e = phLengthSquared(d2);
    const float f = phDot(d2, r);
    float s = 0.0f;
    float t = 0.0f;
    if (a <= 0.0f && e <= 0.0f) {
        // Both are points.
    } else if (a <= 0.0f) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = phDot(d1, r);
        if (e <= 0.0f) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = phDot(d1, d2);
            const float denominator = a * e - b * b;
            // The denominator nears zero for parallel segments, where the lines have no single
            // nearest pair; s = 0 is taken and t follows from it.
            s = denominator > 1e-10f ? std::clamp((b * f - c * e) / denominator, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            if (t < 0.0f) {
                t = 0.0f;
                // With (0,0)-(4,0) against (1,1)-(2,2), s is first 0 and t is -1; clamping t to 0
                // moves s to 4 / 16 = 0.25, which pairs (1,0) with (1,1).
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    c1 = p1 + d1 * s;
    c2 = p2 + d2 * t;
}

float phClosestPointOnTriangle(const phVector4 tri[3], const phVector4& p, phVector4& closest, uint8_t* feature)
{
    const phVector4& a = tri[0];
    const phVector4& b = tri[1];
    const phVector4& c = tri[2];

    // Face region: the projection of p lies inside (or on) the triangle.
    const phVector4 n = phCross(b - a, c - a);
    const float nn = phLengthSquared(n);
    // A triangle without area skips the face case; the edge loop still handles it as segments.
    if (nn > 0.0f) {
        // This is measured in lengths of n, not in distance: n = (0,0,2) and a height of 3 give 6
        // / 4 = 1.5, and n times 1.5 restores the offset of 3.
        const float distanceToPlane = phDot(p - a, n) / nn;
        const phVector4 projected = p - n * distanceToPlane;
        const float u = phDot(phCross(c - b, projected - b), n);
        const float v = phDot(phCross(a - c, projected - c), n);
        const float w = phDot(phCross(b - a, projected - a), n);
        // The test is strict, so a projection on the border falls through to the edge loop, which
        // can name the edge or vertex as the feature.
        if (u > 0.0f && v > 0.0f && w > 0.0f) {
            closest = projected;
            if (feature) *feature = phTriangleFeature(PH_FEATURE_FACE);
            return phLength(p - closest);
        }
    }

    // Otherwise the nearest of the three edges; an end of an edge is a vertex.
    float best = FLT_MAX;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const float s = closestOnSegment(tri[i], tri[j], p);
        const phVector4 q = tri[i] + (tri[j] - tri[i]) * s;
        const float d = phLengthSquared(p - q);
        if (d < best) {
            best = d;
            closest = q;
            if (feature) {
                if (s <= 0.0f)
                    *feature = phTriangleFeature(PH_FEATURE_VERTEX, i);
                else if (s >= 1.0f)
                    *feature = phTriangleFeature(PH_FEATURE_VERTEX, j);
                else
                    *feature = phTriangleFeature(PH_FEATURE_EDGE, i, j);
            }
        }
    }
    return std::sqrt(best);
}

float phClosestPointsTriangleTriangle(const phVector4 ta[3], const phVector4 tb[3], phVector4& closestA,
                                      phVector4& closestB)
{
    // Crossing triangles: an edge of one pierces the other.
    for (int side = 0; side < 2; ++side) {
        const phVector4* edges = side == 0 ? ta : tb;
        const phVector4* face = side == 0 ? tb : ta;
        for (int i = 0; i < 3; ++i) {
            phVector4 at;
            // Triangles overlapping in one plane are not caught here, since dp equals dq; the
            // candidates below then meet at distance zero, up to rounding.
            if (segmentCrossesTriangle(edges[i], edges[(i + 1) % 3], face, at)) {
                closestA = at;
                closestB = at;
                return 0.0f;
            }
        }
    }

    // Otherwise the nearest pair is a vertex against the other face or a pair
    // of edges.
    float best = FLT_MAX;
    // The strict comparison keeps the first of equal candidates, so a vertex pair found earlier
    // wins over an edge pair.
    auto consider = [&](const phVector4& pa, const phVector4& pb) {
        const float d = phLengthSquared(pa - pb);
        if (d < best) {
            best = d;
            closestA = pa;
            closestB = pb;
        }
    };
    for (int i = 0; i < 3; ++i) {
        phVector4 q;
        phClosestPointOnTriangle(tb, ta[i], q);
        consider(ta[i], q);
        phClosestPointOnTriangle(ta, tb[i], q);
        // The arguments swap sides here so that the point on ta still lands in closestA.
        consider(q, tb[i]);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            phVector4 pa, pb;
            phClosestPointsSegmentSegment(ta[i], ta[(i + 1) % 3], tb[j], tb[(j + 1) % 3], pa, pb);
            consider(pa, pb);
        }
    // No candidate compared below the start value, as when every distance is NaN; both output
    // points are then left unwritten.
    if (best == FLT_MAX) return 0.0f;
    return std::sqrt(best);
}
