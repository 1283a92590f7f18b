/*
 * Checks the plane and point-in-triangle helpers, first against values worked out by hand and then
 * against a second calculation in double precision. The plane tests read the normal through the
 * out parameter n, so each call must come before the checks on n. The point tests count the
 * boundary as inside, ignore height above the face, and expect a triangle without area to contain
 * nothing.
 */
#include "physics/primitive/triangle.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(PlaneFromTriangle, NormalFollowsWindingAndOffsetIsDistance)
{
    // Counter-clockwise seen from +z: normal +z; the plane z = 2.
    phVector4 n;
    EXPECT_FLOAT_EQ(phPlaneFromTriangle({0, 0, 2}, {1, 0, 2}, {0, 1, 2}, n), 2.0f);
    EXPECT_FLOAT_EQ(n.z, 1.0f);
    EXPECT_FLOAT_EQ(n.x, 0.0f);
    // Reversed winding turns the normal and the offset's sign.
    EXPECT_FLOAT_EQ(phPlaneFromTriangle({0, 0, 2}, {0, 1, 2}, {1, 0, 2}, n), -2.0f);
    EXPECT_FLOAT_EQ(n.z, -1.0f);

    // The plane x + y = 2 through (2,0,0), (0,2,0), (0,0,5).
    const phVector4 vertices[3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 5}};
    const uint16_t tri[3] = {0, 1, 2};
    // Overload that picks its corners by index. The edges (-2, 2, 0) and (-2, 0, 5) cross to (10,
    // 10, 4), of length about 14.70, so d is 20 / 14.70 = 1.361; the loop below asks only that all
    // three corners give this same d.
    const float d = phPlaneFromTriangle(vertices, tri, n);
    EXPECT_NEAR(phLength(n), 1.0f, 1e-6f);
    for (const phVector4& v : vertices) EXPECT_NEAR(phDot(n, v), d, 1e-5f);

    phPlane plane;
    plane.set(n, d);
    EXPECT_EQ(plane.offset, d);

    // Collinear corners leave the normal zero instead of dividing by zero.
    EXPECT_EQ(phPlaneFromTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, n), 0.0f);
    EXPECT_EQ(phLengthSquared(n), 0.0f);
}

TEST(PointInTriangle, EdgesVerticesAndOutside)
{
    const phVector4 a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    struct Case {
        const char* name;
        phVector4 p;
        bool inside;
    };
    const Case cases[] = {
        {"centroid", {4.0f / 3, 4.0f / 3, 0}, true},
        {"above the face (the test is a prism)", {1, 1, 7}, true},
        {"on edge ab", {2, 0, 0}, true},
        {"on edge bc", {2, 2, 0}, true},
        {"on edge ca", {0, 3, 0}, true},
        {"at a vertex", {4, 0, 0}, true},
        {"beyond bc", {2.5f, 2.5f, 0}, false},
        {"below ab", {1, -0.01f, 0}, false},
        {"left of ca", {-0.5f, 1, 0}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(phPointInTriangle(k.p, a, b, c), k.inside) << k.name;
        // Winding does not matter: the normal turns with it.
        EXPECT_EQ(phPointInTriangle(k.p, a, c, b), k.inside) << k.name << " reversed";
    }
    const phVector4 vertices[3] = {a, b, c};
    const uint16_t tri[3] = {0, 1, 2};
    EXPECT_TRUE(phPointInTriangle({1, 1, 0}, vertices, tri));
    EXPECT_FALSE(phPointInTriangle({5, 5, 0}, vertices, tri));
}

TEST(PointInTriangle, DegenerateTrianglesHoldNoPoint)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    // p2 is twice p1 and the values are small integers, so the edges cross to exactly zero in
    // float.
    const phVector4 p0{0, 0, 0}, p1{1, 2, 3}, p2{2, 4, 6};
    for (int i = 0; i < 200; ++i) {
        const phVector4 p{coord(rng), coord(rng), coord(rng)};
        EXPECT_FALSE(phPointInTriangle(p, p0, p1, p2)) << "collinear, point " << i;
        EXPECT_FALSE(phPointInTriangle(p, p1, p1, p1)) << "single point, point " << i;
        EXPECT_FALSE(phPointInTriangle(p, p0, p1, p1)) << "repeated corner, point " << i;
    }
    // p1 lies on the segment from p0 to p2, yet a triangle without area refuses even its own
    // corner.
    EXPECT_FALSE(phPointInTriangle(p1, p0, p1, p2));
}

TEST(PointInTriangle, RandomPointsMatchBarycentricCoordinates)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    int inside = 0;
    for (int i = 0; i < 5000; ++i) {
        const phVector4 a{coord(rng), coord(rng), 0}, b{coord(rng), coord(rng), 0}, c{coord(rng), coord(rng), 0};
        const phVector4 p{coord(rng), coord(rng), coord(rng)};
        // Barycentric coordinates of p's projection in double precision.
        const double det = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
        // det is twice the signed area; slivers are left out because u and v divide by it.
        if (std::abs(det) < 0.05) continue;
        const double u = ((double(p.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(p.y) - a.y)) / det;
        const double v = ((double(b.x) - a.x) * (double(p.y) - a.y) - (double(p.x) - a.x) * (double(b.y) - a.y)) / det;
        const double w = 1.0 - u - v;
        const double margin = std::min({u, v, w});
        // The smallest coordinate is positive just for points strictly inside: (0.2, 0.3, 0.5)
        // gives 0.2. Points this close to an edge are skipped, as float rounding could decide them
        // either way.
        if (std::abs(margin) < 1e-4) continue;
        ASSERT_EQ(phPointInTriangle(p, a, b, c), margin > 0) << "case " << i;
        inside += margin > 0;
    }
    // Without this count the loop could pass on outside points alone.
    EXPECT_GT(inside, 200);
}

} // namespace
