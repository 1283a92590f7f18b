/*
 * Checks a bounding volume made of seven slabs, each a minimum and maximum projection onto one
 * fixed unit direction. The tests fill it from a triangle, a sphere or an oriented box and compare
 * the bounds with values worked out by hand. The segment test is then run on a box and on random
 * triangles, where dense sampling along the segment gives an independent answer. Bounds are
 * addressed by direction index throughout, so the order fixed by the first test underlies the
 * others.
 */
#include "physics/primitive/kdop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Indices 0 to 2 are the axes and 3 to 6 the diagonals, each component being 1/sqrt(3), about
// 0.577. Opposite diagonals are not needed, as a slab bounds both ends. Unit length lets a radius
// or margin be added to a projection directly.
TEST(KdopDirections, AxesThenUnitDiagonals)
{
    const float s = 1.0f / std::sqrt(3.0f);
    const phVector4 expected[7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {s, s, s}, {s, -s, s}, {s, s, -s}, {s, -s, -s}};
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        EXPECT_NEAR(phLength(phKdopDirections[i]), 1.0f, 1e-6f) << i;
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(phKdopDirections[i][axis], expected[i][axis], 1e-7f) << i << "," << axis;
    }
}

TEST(Kdop, TriangleInPlaneXEqualsTwo)
{
    // Vertex 0 is not part of the triangle. Were the indices ignored, its 9s would show up in the
    // maxima.
    const phVector4 vertices[4] = {{9, 9, 9}, {2, 0, 0}, {2, 3, 1}, {2, -1, 4}};
    const uint16_t tri[3] = {1, 2, 3};
    phKdop k;
    k.setTriangle(vertices, tri);
    EXPECT_EQ(k.min[0], 2.0f);
    EXPECT_EQ(k.max[0], 2.0f);
    EXPECT_EQ(k.min[1], -1.0f);
    EXPECT_EQ(k.max[1], 3.0f);
    EXPECT_EQ(k.min[2], 0.0f);
    EXPECT_EQ(k.max[2], 4.0f);
    // Diagonal (1,1,1): sums 2, 6 and 5 over sqrt(3).
    EXPECT_NEAR(k.min[3], 2.0f / std::sqrt(3.0f), 1e-6f);
    EXPECT_NEAR(k.max[3], 6.0f / std::sqrt(3.0f), 1e-6f);
    // Diagonal (1,-1,-1): 2, -2 and -1 over sqrt(3).
    EXPECT_NEAR(k.min[6], -2.0f / std::sqrt(3.0f), 1e-6f);
    EXPECT_NEAR(k.max[6], 2.0f / std::sqrt(3.0f), 1e-6f);
}

TEST(Kdop, SphereGrowsByMarginOnEveryDirection)
{
    phKdop k;
    k.setSphere({0, 0, 0}, 1.0f, 0.1f);
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        EXPECT_NEAR(k.min[i], -1.1f, 1e-6f) << i;
        EXPECT_NEAR(k.max[i], 1.1f, 1e-6f) << i;
    }
    // Filling the same object again must replace the old bounds, not merge with them: the z
    // minimum becomes 3 - 0.5 = 2.5, although the first sphere reached down to -1.1.
    k.setSphere({1, 2, 3}, 0.5f, 0.0f);
    EXPECT_NEAR(k.min[2], 2.5f, 1e-6f);
    EXPECT_NEAR(k.max[2], 3.5f, 1e-6f);
    EXPECT_NEAR(k.max[3], 6.0f / std::sqrt(3.0f) + 0.5f, 1e-5f);
}

TEST(Kdop, OrientedBoxTurnedAboutZ)
{
    // Half extents (1, 2, 0.5) grown by 0.5 to (1.5, 2.5, 1), turned 90 degrees
    // about z (x -> y, y -> -x) and moved to (10, 0, 0).
    phTransform t;
    t.setIdentity();
    t.rotation(0, 0) = 0;
    t.rotation(1, 1) = 0;
    t.rotation(1, 0) = 1;
    t.rotation(0, 1) = -1;
    t.setTranslation({10, 0, 0});
    phKdop k;
    k.setOrientedBox({1, 2, 0.5f}, t, 0.5f);
    // The turn lays the box's long y side along world x, so x spans 10 - 2.5 to 10 + 2.5, while y
    // spans the former x extent of 1.5 either way.
    EXPECT_NEAR(k.min[0], 7.5f, 1e-5f);
    EXPECT_NEAR(k.max[0], 12.5f, 1e-5f);
    EXPECT_NEAR(k.min[1], -1.5f, 1e-5f);
    EXPECT_NEAR(k.max[1], 1.5f, 1e-5f);
    EXPECT_NEAR(k.min[2], -1.0f, 1e-5f);
    EXPECT_NEAR(k.max[2], 1.0f, 1e-5f);
    // (1,1,1): centre 10/sqrt3, reach (2.5 + 1.5 + 1)/sqrt3.
    EXPECT_NEAR(k.min[3], 5.0f / std::sqrt(3.0f), 1e-5f);
    EXPECT_NEAR(k.max[3], 15.0f / std::sqrt(3.0f), 1e-5f);
}

TEST(Kdop, SegmentsAgainstBoxKdop)
{
    phTransform identity;
    identity.setIdentity();
    phKdop k;
    k.setOrientedBox({1, 1, 1}, identity, 0.0f);
    struct Case {
        const char* name;
        phVector4 start, direction;
        float length;
        bool hit;
    };
    // The direction and the length are separate, so a segment must also miss when only its
    // extension would hit: from x = -5 a length of 3.5 stops at -1.5, short of the face at -1. A
    // zero direction is parallel to every slab, which leaves the start point alone to decide.
    const Case cases[] = {
        {"through the centre", {-5, 0, 0}, {1, 0, 0}, 10, true},
        {"ends before the box", {-5, 0, 0}, {1, 0, 0}, 3.5f, false},
        {"starts after the box", {5, 0, 0}, {1, 0, 0}, 3, false},
        {"parallel to x outside the y slab", {-5, 1.5f, 0}, {1, 0, 0}, 10, false},
        {"parallel to x inside every slab", {-5, 0.5f, 0.5f}, {1, 0, 0}, 10, true},
        {"cuts off the corner region (diagonal slab)", {1.5f, 0, 1.5f}, {0, 1, 0}, 5, false},
        {"backwards through the box", {5, 0.2f, 0}, {-1, 0, 0}, 10, true},
        {"zero length inside", {0, 0, 0}, {0, 0, 0}, 0, true},
        {"zero length outside", {0, 3, 0}, {0, 0, 0}, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(k.intersectsSegment(c.start, c.direction, c.length), c.hit) << c.name;
}

// Positive slack widens every slab and negative slack narrows it. The projection is computed in
// double precision to keep its rounding well below the slacks in use.
bool insideAllSlabs(const phKdop& k, const phVector4& p, double slack)
{
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        const double d = double(phKdopDirections[i].x) * p.x + double(phKdopDirections[i].y) * p.y +
                         double(phKdopDirections[i].z) * p.z;
        if (d < k.min[i] - slack || d > k.max[i] + slack) return false;
    }
    return true;
}

TEST(Kdop, RandomTrianglesAndSegmentsAgreeWithSampling)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    int hits = 0, misses = 0;
    for (int i = 0; i < 3000; ++i) {
        const phVector4 v[3] = {{coord(rng), coord(rng), coord(rng)},
                                {coord(rng), coord(rng), coord(rng)},
                                {coord(rng), coord(rng), coord(rng)}};
        const uint16_t tri[3] = {0, 1, 2};
        phKdop k;
        k.setTriangle(v, tri);
        // Every corner is inside, and each bound is reached by a corner.
        for (int d = 0; d < phKdopDirectionCount; ++d) {
            float lo = FLT_MAX, hi = -FLT_MAX;
            for (const phVector4& p : v) {
                lo = std::min(lo, phDot(phKdopDirections[d], p));
                hi = std::max(hi, phDot(phKdopDirections[d], p));
            }
            // Exact equality is intended: a bound is one of the corner projections, not merely
            // close to one.
            ASSERT_EQ(k.min[d], lo);
            ASSERT_EQ(k.max[d], hi);
        }

        const phVector4 start{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
        const phVector4 end{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
        const float length = phLength(end - start);
        const phVector4 dir = (end - start) * (1.0f / length);
        bool sampledInside = false, sampledFarOutside = true;
        // Endpoints lie within 4 of the origin on each axis, so a segment is at most about 13.9
        // long and samples are at most 0.0035 apart. A segment that touches the volume thus has a
        // sample within 0.01 of it, and finding none proves a miss. A sample at least 0.001 inside
        // proves a hit. Grazing segments between the two are not judged.
        for (int s = 0; s <= 4000; ++s) {
            const phVector4 p = start + dir * (length * float(s) / 4000);
            sampledInside |= insideAllSlabs(k, p, -1e-3);
            sampledFarOutside &= !insideAllSlabs(k, p, 1e-2);
        }
        if (sampledInside) {
            ASSERT_TRUE(k.intersectsSegment(start, dir, length)) << "case " << i;
            ++hits;
        } else if (sampledFarOutside) {
            ASSERT_FALSE(k.intersectsSegment(start, dir, length)) << "case " << i;
            ++misses;
        }
    }
    // Guards against a run in which nearly all segments fall into one class or go unjudged, which
    // would make the checks above pass without testing much.
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
}

} // namespace
