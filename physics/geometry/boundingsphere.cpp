#include "physics/geometry/boundingsphere.h"

#include "physics/base/memory.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Welzl's incremental method without recursion: the outer walk takes each
// point, and each nested level fixes one more point that must lie on the
// boundary, rebuilding the sphere from that support set (the sphere through
// all of it) whenever a point is found outside. The points are walked in a
// shuffled order so that sorted input (grids, scanned meshes) does not drive
// it to its worst case.

namespace {

struct Sphere {
    phVector4 centre;
    float radiusSquared = -1.0f; // below zero: holds nothing

    // Points on the surface count as inside; a few units of rounding are
    // allowed so that points on a common circle or sphere (ties) are not
    // mistaken for outside ones, which would rebuild from a support set that
    // has no sphere through it.
    bool contains(const phVector4& p) const { return radiusSquared * (1.0f + 1e-6f) >= phLengthSquared(p - centre); }
    // The same with a little slack, for choosing among candidate spheres
    // whose boundary points rounding may put a hair outside.
    bool nearlyContains(const phVector4& p) const
    {
        return radiusSquared * (1.0f + 1e-5f) + 1e-12f >= phLengthSquared(p - centre);
    }
};

Sphere one(const phVector4& a) { return {a, 0.0f}; }

Sphere two(const phVector4& a, const phVector4& b)
{
    const phVector4 centre = (a + b) * 0.5f;
    return {centre, phLengthSquared(a - centre)};
}

// Smallest sphere holding all of `p` (two to four points), by trying the
// sphere of every pair and the circle of every triple: used where the points
// are too close to a line or a plane for their circumscribed sphere.
Sphere smallestOfSubsets(const phVector4* p, int n);

// Circle through three points, in their plane: centre a + s (b - a) + t (c - a)
// from the 2 x 2 system of the edge vectors. Radius below zero when they are
// (nearly) on a line. det is twice |ab x ac|^2 and is compared relative to
// the edge lengths, so a small triangle is not taken for a line.
Sphere circumcircle(const phVector4& a, const phVector4& b, const phVector4& c)
{
    const phVector4 ab = b - a;
    const phVector4 ac = c - a;
    const float abab = phDot(ab, ab), acac = phDot(ac, ac), abac = phDot(ab, ac);
    const float det = 2.0f * (abab * acac - abac * abac);
    if (!(det > 0.0001f * 2.0f * abab * acac) || !(det > 0.0f)) return {};
    const float s = acac * (abab - abac) / det;
    const float t = abab * (acac - abac) / det;
    const phVector4 centre = a + ab * s + ac * t;
    return {centre, phLengthSquared(a - centre)};
}

Sphere three(const phVector4& a, const phVector4& b, const phVector4& c)
{
    const Sphere circle = circumcircle(a, b, c);
    if (circle.radiusSquared >= 0.0f) return circle;
    const phVector4 p[3] = {a, b, c};
    return smallestOfSubsets(p, 3);
}

Sphere four(const phVector4& a, const phVector4& b, const phVector4& c, const phVector4& d)
{
    // Circumcentre a + x with 2 (q - a) . x = |q - a|^2 for q = b, c, d: the
    // edge vectors as the rows of the system.
    phMatrix3 m;
    const phVector4 rows[3] = {b - a, c - a, d - a};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) m(r, col) = 2.0f * rows[r][col];
    const float det = m.determinant();
    const float scale = 8.0f * phLength(rows[0]) * phLength(rows[1]) * phLength(rows[2]);
    if (std::fabs(det) > 0.0001f * scale && scale > 0.0f) {
        phMatrix3 inverse;
        m.getInverse(inverse);
        const phVector4 rhs{phLengthSquared(rows[0]), phLengthSquared(rows[1]), phLengthSquared(rows[2])};
        const phVector4 centre = a + inverse.multiplyVector(rhs);
        return {centre, phLengthSquared(a - centre)};
    }
    const phVector4 p[4] = {a, b, c, d};
    return smallestOfSubsets(p, 4);
}

Sphere smallestOfSubsets(const phVector4* p, int n)
{
    Sphere best{{}, FLT_MAX};
    auto consider = [&](const Sphere& s) {
        if (s.radiusSquared < 0.0f || !(s.radiusSquared < best.radiusSquared)) return;
        for (int i = 0; i < n; ++i)
            if (!s.nearlyContains(p[i])) return;
        best = s;
    };
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            consider(two(p[i], p[j]));
            for (int k = j + 1; k < n; ++k) consider(circumcircle(p[i], p[j], p[k]));
        }
    if (best.radiusSquared == FLT_MAX) {
        // Rounding only: the widest pair, grown to reach every point.
        best = two(p[0], p[1]);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                const Sphere s = two(p[i], p[j]);
                if (s.radiusSquared > best.radiusSquared) best = s;
            }
        for (int i = 0; i < n; ++i)
            best.radiusSquared = std::max(best.radiusSquared, phLengthSquared(p[i] - best.centre));
    }
    return best;
}

} // namespace

void phBoundingSphere::fromPoints(const phVector4* points, uint32_t count, phVector4& centreOut, float& radiusOut)
{
    if (count == 0) {
        centreOut = {};
        radiusOut = 0.0f;
        return;
    }

    // Shapes' boxes are worked out from their points every step: a small
    // point set is shuffled on the stack, only a large one in memory of
    // its own.
    constexpr uint32_t kOnStack = 64;
    phVector4 local[kOnStack];
    auto* p =
        count <= kOnStack
            ? local
            : static_cast<phVector4*>(phAllocate(static_cast<uint32_t>(count * sizeof(phVector4)), MEMCLASS_MASS));
    for (uint32_t i = 0; i < count; ++i) p[i] = points[i];
    // Fixed shuffle (a linear congruential sequence), so results repeat.
    uint32_t x = 367;
    for (uint32_t i = count - 1; i > 0; --i) {
        x = 1664525u * x + 1013904223u;
        std::swap(p[i], p[(x >> 8) % (i + 1)]);
    }

    Sphere s = one(p[0]);
    for (uint32_t i = 1; i < count; ++i) {
        if (s.contains(p[i])) continue;
        s = one(p[i]);
        for (uint32_t j = 0; j < i; ++j) {
            if (s.contains(p[j])) continue;
            s = two(p[i], p[j]);
            for (uint32_t k = 0; k < j; ++k) {
                if (s.contains(p[k])) continue;
                s = three(p[i], p[j], p[k]);
                for (uint32_t l = 0; l < k; ++l) {
                    if (s.contains(p[l])) continue;
                    s = four(p[i], p[j], p[k], p[l]);
                }
            }
        }
    }
    // Rounding can leave a point a hair outside a sphere built at a deeper
    // level; grow to hold every point, so the result always bounds the set.
    for (uint32_t i = 0; i < count; ++i) s.radiusSquared = std::max(s.radiusSquared, phLengthSquared(p[i] - s.centre));
    if (p != local) phDeallocate(p, static_cast<uint32_t>(count * sizeof(phVector4)), MEMCLASS_MASS);
    centreOut = s.centre;
    radiusOut = std::sqrt(s.radiusSquared);
}
