#include "physics/geometry/boundingsphere.h"

#include "physics/base/memory.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Welzl's incremental method without recursion: the outer walk takes each
// point, and each nested level fixes one more point that must lie on the
// boundary, rebuilding the sphere from that support set whenever a point is
// found outside. The points are walked in a shuffled order so that sorted
// input (grids, scanned meshes) does not drive it to its worst case.

namespace {

struct Sphere {
    phVector4 centre;
    float radiusSquared = -1.0f; // below zero: holds nothing

    bool contains(const phVector4& p) const { return radiusSquared >= phLengthSquared(p - centre); }
    // The same with a little slack, for choosing among candidate spheres
    // whose boundary points rounding may put a hair outside.
    bool nearlyContains(const phVector4& p) const
    {
        return radiusSquared * (1.0f + 1e-5f) + 1e-12f >= phLengthSquared(p - centre);
    }
};

constexpr float kHuge = FLT_MAX;

Sphere one(const phVector4& a) { return {a, 0.0f}; }

Sphere two(const phVector4& a, const phVector4& b)
{
    const phVector4 centre = (a + b) * 0.5f;
    return {centre, phLengthSquared(a - centre)};
}

Sphere three(const phVector4& a, const phVector4& b, const phVector4& c)
{
    // Circumcentre a + s (b - a) + t (c - a) from the 2 x 2 system of the edge
    // vectors (barycentric weights of the circumcentre).
    const phVector4 ab = b - a;
    const phVector4 ac = c - a;
    const float abab = phDot(ab, ab), acac = phDot(ac, ac), abac = phDot(ab, ac);
    const float det = 2.0f * (abab * acac - abac * abac);
    Sphere best{{kHuge, kHuge, kHuge}, kHuge};
    // det is twice |ab x ac|^2; compared relative to the edge lengths so a
    // small triangle is not mistaken for a line.
    if (det > 0.0001f * 2.0f * abab * acac && det > 0.0f) {
        const float s = (abab * acac - acac * abac) / det;
        const float t = (acac * abab - abab * abac) / det;
        const phVector4 centre = a + ab * s + ac * t;
        best = {centre, phLengthSquared(a - centre)};
    }
    // A sphere over two of the points that holds the third is smaller.
    const Sphere pairs[3] = {two(a, b), two(b, c), two(c, a)};
    const phVector4* third[3] = {&c, &a, &b};
    for (int i = 0; i < 3; ++i)
        if (pairs[i].nearlyContains(*third[i]) && pairs[i].radiusSquared < best.radiusSquared)
            best = pairs[i];
    if (best.radiusSquared == kHuge) {
        // Only rounding can leave no candidate: take the pair of the longest
        // edge, grown to reach the third point.
        int longest = 0;
        for (int i = 1; i < 3; ++i)
            if (pairs[i].radiusSquared > pairs[longest].radiusSquared)
                longest = i;
        best = pairs[longest];
        best.radiusSquared = std::max(best.radiusSquared, phLengthSquared(*third[longest] - best.centre));
    }
    return best;
}

Sphere four(const phVector4& a, const phVector4& b, const phVector4& c, const phVector4& d)
{
    // Circumcentre a + x with 2 (q - a) . x = |q - a|^2 for q = b, c, d:
    // x = M^-1 r with the edge vectors as the rows of M.
    phMatrix3 m;
    const phVector4 rows[3] = {b - a, c - a, d - a};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            m(r, col) = 2.0f * rows[r][col];
    Sphere best{{kHuge, kHuge, kHuge}, kHuge};
    const float det = m.determinant();
    const float scale = 8.0f * phLength(rows[0]) * phLength(rows[1]) * phLength(rows[2]);
    if (std::fabs(det) > 0.0001f * scale && scale > 0.0f) {
        phMatrix3 inverse;
        m.getInverse(inverse);
        const phVector4 rhs{phLengthSquared(rows[0]), phLengthSquared(rows[1]), phLengthSquared(rows[2])};
        const phVector4 centre = a + inverse.multiplyVector(rhs);
        best = {centre, phLengthSquared(a - centre)};
    }
    const Sphere triples[4] = {three(a, b, c), three(a, b, d), three(a, c, d), three(b, c, d)};
    const phVector4* fourth[4] = {&d, &c, &b, &a};
    for (int i = 0; i < 4; ++i)
        if (triples[i].nearlyContains(*fourth[i]) && triples[i].radiusSquared < best.radiusSquared)
            best = triples[i];
    if (best.radiusSquared == kHuge) {
        // Rounding only: the largest of the triple spheres, grown to reach
        // the fourth point.
        int largest = 0;
        for (int i = 1; i < 4; ++i)
            if (triples[i].radiusSquared > triples[largest].radiusSquared)
                largest = i;
        best = triples[largest];
        best.radiusSquared = std::max(best.radiusSquared, phLengthSquared(*fourth[largest] - best.centre));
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

    auto* p = static_cast<phVector4*>(phAllocate(static_cast<uint32_t>(count * sizeof(phVector4)), MEMCLASS_MASS));
    for (uint32_t i = 0; i < count; ++i)
        p[i] = points[i];
    // Fixed shuffle (a linear congruential sequence), so results repeat.
    uint32_t x = 367;
    for (uint32_t i = count - 1; i > 0; --i) {
        x = 1664525u * x + 1013904223u;
        std::swap(p[i], p[(x >> 8) % (i + 1)]);
    }

    Sphere s = one(p[0]);
    for (uint32_t i = 1; i < count; ++i) {
        if (s.contains(p[i]))
            continue;
        s = one(p[i]);
        for (uint32_t j = 0; j < i; ++j) {
            if (s.contains(p[j]))
                continue;
            s = two(p[i], p[j]);
            for (uint32_t k = 0; k < j; ++k) {
                if (s.contains(p[k]))
                    continue;
                s = three(p[i], p[j], p[k]);
                for (uint32_t l = 0; l < k; ++l) {
                    if (s.contains(p[l]))
                        continue;
                    s = four(p[i], p[j], p[k], p[l]);
                }
            }
        }
    }
    phDeallocate(p, static_cast<uint32_t>(count * sizeof(phVector4)), MEMCLASS_MASS);
    centreOut = s.centre;
    radiusOut = std::sqrt(s.radiusSquared);
}
