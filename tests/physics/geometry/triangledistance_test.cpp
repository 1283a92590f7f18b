/*
 * Checks the closest point on a triangle to a given point, and the closest points between two
 * triangles. Hand-placed cases fix the distance and, for the point query, the position and feature
 * code. Random cases are compared with sampleTriangle, whose grid minimum can only lie at or above
 * the true distance. The gap is bounded by longestEdge over the number of steps, so each random
 * result is held between two limits.
 */
#include "physics/geometry/triangledistance.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(ClosestPointOnTriangle, RegionsAndFeatureCodes)
{
    // Right triangle in z = 0 with legs of 4; its long side lies on x + y = 4. The point (3, 3, 1)
    // therefore lands on (2, 2, 0) of edge 1-2.
    const phVector4 tri[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    struct Case {
        const char* name;
        phVector4 p;
        phVector4 closest;
        uint8_t feature;
    };
    const Case cases[] = {
        {"above the face", {1, 1, 3}, {1, 1, 0}, phTriangleFeature(PH_FEATURE_FACE)},
        {"below the face", {1, 2, -2}, {1, 2, 0}, phTriangleFeature(PH_FEATURE_FACE)},
        {"beyond vertex 0", {-1, -1, 1}, {0, 0, 0}, phTriangleFeature(PH_FEATURE_VERTEX, 0)},
        {"beyond vertex 1", {6, -1, 0}, {4, 0, 0}, phTriangleFeature(PH_FEATURE_VERTEX, 1)},
        {"beyond vertex 2", {0, 7, 0}, {0, 4, 0}, phTriangleFeature(PH_FEATURE_VERTEX, 2)},
        {"outside edge 0-1", {2, -3, 0}, {2, 0, 0}, phTriangleFeature(PH_FEATURE_EDGE, 0, 1)},
        {"outside edge 1-2", {3, 3, 1}, {2, 2, 0}, phTriangleFeature(PH_FEATURE_EDGE, 1, 2)},
        {"outside edge 2-0", {-2, 1, -1}, {0, 1, 0}, phTriangleFeature(PH_FEATURE_EDGE, 2, 0)},
    };
    for (const Case& c : cases) {
        phVector4 q;
        // Starts at 0xff so that an output left unwritten cannot pass for a feature code of 0.
        uint8_t feature = 0xff;
        const float d = phClosestPointOnTriangle(tri, c.p, q, &feature);
        EXPECT_NEAR(q.x, c.closest.x, 1e-6f) << c.name;
        EXPECT_NEAR(q.y, c.closest.y, 1e-6f) << c.name;
        EXPECT_NEAR(q.z, c.closest.z, 1e-6f) << c.name;
        EXPECT_NEAR(d, phLength(c.p - c.closest), 1e-6f) << c.name;
        EXPECT_EQ(feature, c.feature) << c.name;
    }
}

TEST(ClosestPointOnTriangle, DegenerateTriangleActsAsItsSegment)
{
    // Zero area, with vertex 1 in the middle of the segment from x = 0 to x = 4. The point (3, 2,
    // 0) drops onto x = 3, while (6, 0, 0) is held at the end x = 4; both are 2 away.
    const phVector4 line[3] = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
    phVector4 q;
    EXPECT_NEAR(phClosestPointOnTriangle(line, {3, 2, 0}, q), 2.0f, 1e-6f);
    EXPECT_NEAR(q.x, 3.0f, 1e-6f);
    EXPECT_NEAR(phClosestPointOnTriangle(line, {6, 0, 0}, q), 2.0f, 1e-6f);
    // With three equal vertices the triangle is one point, and the distance is the plain 4 - 1 =
    // 3.
    const phVector4 point[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_NEAR(phClosestPointOnTriangle(point, {1, 1, 4}, q), 3.0f, 1e-6f);
}

// Points of a triangle on a barycentric grid.
std::vector<phVector4> sampleTriangle(const phVector4 t[3], int steps)
{
    // Gives (steps + 1) * (steps + 2) / 2 points, for example 861 for 40 steps. The bound on j
    // keeps u + v at or below 1, and the three vertices are among the samples.
    std::vector<phVector4> samples;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps - i; ++j) {
            const float u = float(i) / steps, v = float(j) / steps;
            samples.push_back(t[0] * (1 - u - v) + t[1] * u + t[2] * v);
        }
    return samples;
}

float longestEdge(const phVector4 t[3])
{
    // The grid cuts the triangle into cells shaped like itself and `steps` times smaller. A point
    // of the triangle is thus at most this length over `steps` away from a sample.
    return std::max({phLength(t[1] - t[0]), phLength(t[2] - t[1]), phLength(t[0] - t[2])});
}

TEST(ClosestPointOnTriangle, RandomCasesMatchFineBarycentricSampling)
{
    std::mt19937 rng(314);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    const int steps = 200;
    for (int round = 0; round < 200; ++round) {
        const phVector4 tri[3] = {{coord(rng), coord(rng), coord(rng)},
                                  {coord(rng), coord(rng), coord(rng)},
                                  {coord(rng), coord(rng), coord(rng)}};
        // Drawn from twice the range of the vertices, so that points well outside the triangle
        // occur as well as near ones.
        const phVector4 p{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
        float sampled = FLT_MAX;
        for (const phVector4& s : sampleTriangle(tri, steps)) sampled = std::min(sampled, phLength(p - s));
        phVector4 q;
        const float d = phClosestPointOnTriangle(tri, p, q);
        ASSERT_LE(d, sampled + 1e-5f) << round;
        ASSERT_GE(d, sampled - longestEdge(tri) / steps) << round;
        // The distance alone could be right with a wrong point, so q is checked against it.
        ASSERT_NEAR(phLength(p - q), d, 1e-5f) << round;
    }
}

TEST(ClosestPointsTriangleTriangle, HandPlacedPairs)
{
    const phVector4 base[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    struct Case {
        const char* name;
        phVector4 other[3];
        float distance;
    };
    // For the crossed edges, the upright edge at (1.5, 1.5) is nearest to (1, 1, 0) on the long
    // side of the base, and sqrt(0.25 + 0.25) = sqrt(0.5).
    const Case cases[] = {
        {"parallel, one above", {{0, 0, 3}, {2, 0, 3}, {0, 2, 3}}, 3.0f},
        {"vertex over the face", {{0.5f, 0.5f, 1}, {0, 0, 5}, {1, 1, 5}}, 1.0f},
        {"crossed edges", {{1.5f, 1.5f, -1}, {1.5f, 1.5f, 1}, {5, 5, 0}}, std::sqrt(0.5f)},
        {"piercing the face", {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {-3, -3, 0.5f}}, 0.0f},
        {"sharing a vertex", {{2, 0, 0}, {3, 0, 1}, {3, 1, 0}}, 0.0f},
    };
    for (const Case& c : cases) {
        phVector4 pa, pb;
        const float d = phClosestPointsTriangleTriangle(base, c.other, pa, pb);
        EXPECT_NEAR(d, c.distance, 1e-5f) << c.name;
        // Parallel triangles have many closest pairs, so the points are judged by their separation
        // and not by position.
        EXPECT_NEAR(phLength(pa - pb), d, 1e-5f) << c.name;
        // Swapping the triangles swaps the points.
        phVector4 qa, qb;
        EXPECT_NEAR(phClosestPointsTriangleTriangle(c.other, base, qa, qb), c.distance, 1e-5f) << c.name;
    }
}

TEST(ClosestPointsTriangleTriangle, RandomPairsMatchSampling)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    const int steps = 40;
    for (int round = 0; round < 100; ++round) {
        // Moves the second triangle by up to 2 along each axis, which mixes near and distant
        // pairs.
        const phVector4 shift{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
        const phVector4 a[3] = {{coord(rng), coord(rng), coord(rng)},
                                {coord(rng), coord(rng), coord(rng)},
                                {coord(rng), coord(rng), coord(rng)}};
        const phVector4 b[3] = {phVector4{coord(rng), coord(rng), coord(rng)} + shift,
                                phVector4{coord(rng), coord(rng), coord(rng)} + shift,
                                phVector4{coord(rng), coord(rng), coord(rng)} + shift};
        const std::vector<phVector4> sa = sampleTriangle(a, steps), sb = sampleTriangle(b, steps);
        float sampled = FLT_MAX;
        // 861 * 861 sample pairs per round, about 741,000. Squared lengths are compared here and
        // the root is taken once afterwards.
        for (const phVector4& p : sa)
            for (const phVector4& q : sb) sampled = std::min(sampled, phLengthSquared(p - q));
        sampled = std::sqrt(sampled);
        phVector4 pa, pb;
        const float d = phClosestPointsTriangleTriangle(a, b, pa, pb);
        ASSERT_LE(d, sampled + 1e-5f) << round;
        // Both closest points may fall between samples, so the spacings of the two grids add up.
        ASSERT_GE(d, sampled - (longestEdge(a) + longestEdge(b)) / steps) << round;
        ASSERT_NEAR(phLength(pa - pb), d, 1e-5f) << round;
        phVector4 onA, onB;
        // Two points at the right separation could lie anywhere; this ties each of them to its own
        // triangle.
        ASSERT_NEAR(phClosestPointOnTriangle(a, pa, onA), 0.0f, 1e-5f) << round;
        ASSERT_NEAR(phClosestPointOnTriangle(b, pb, onB), 0.0f, 1e-5f) << round;
    }
}

} // namespace
