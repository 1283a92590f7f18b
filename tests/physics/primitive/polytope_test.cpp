#include "physics/primitive/polytope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Convex meshes as polytopes, and their contacts with triangles and with
// each other, for shapes whose faces and gaps are known by construction.

namespace {

struct Mesh {
    std::vector<phVector4> v;
    std::vector<uint16_t> t;
};

// A box of half extents h, two triangles a face, wound inwards (the
// polytope does not rely on the winding).
Mesh box(const phVector4& h)
{
    Mesh m;
    for (int k = 0; k < 8; ++k) m.v.push_back({(k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z});
    m.t = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return m;
}

Mesh tetrahedron()
{
    return {{{1.0f, 1.0f, 1.0f}, {1.0f, -1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, 1.0f}},
            {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2}};
}

Mesh square()
{
    return {{{-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 1.0f}}, {0, 1, 2, 0, 2, 3}};
}

// A prism of n sides round an axis, of circumradius r and half length h:
// along z with a corner straight down (its lowest edge a ridge along z),
// or along x with a corner straight up (its highest edge a ridge along x).
Mesh prism(int n, float r, float h, bool alongZ)
{
    Mesh m;
    const float pi = 3.14159265f;
    for (int end = 0; end < 2; ++end)
        for (int k = 0; k < n; ++k) {
            const float length = end ? h : -h;
            const float a = (alongZ ? -0.5f : 0.5f) * pi + 2.0f * pi * static_cast<float>(k) / static_cast<float>(n);
            m.v.push_back(alongZ ? phVector4{r * std::cos(a), r * std::sin(a), length}
                                 : phVector4{length, r * std::sin(a), r * std::cos(a)});
        }
    const auto at = [n](int end, int k) { return static_cast<uint16_t>(end * n + (k % n)); };
    for (int k = 0; k < n; ++k) {
        m.t.insert(m.t.end(), {at(0, k), at(0, k + 1), at(1, k + 1), at(0, k), at(1, k + 1), at(1, k)});
        if (k >= 2) m.t.insert(m.t.end(), {at(0, 0), at(0, k - 1), at(0, k), at(1, 0), at(1, k), at(1, k - 1)});
    }
    return m;
}

phPolytope build(const Mesh& m, bool& ok)
{
    phPolytope p;
    ok = p.build(m.v.data(), static_cast<uint32_t>(m.v.size()), m.t.data(), static_cast<uint32_t>(m.t.size() / 3));
    return p;
}

phTransform placed(const phVector4& at, const phQuaternion& q = phIdentityQuaternion)
{
    phTransform t;
    q.toPackedRotation(t.rotation);
    t.setTranslation(at);
    return t;
}

} // namespace

// Coplanar triangles merge into one face, every edge is listed once with
// the two faces meeting there, and the face normals point outwards.
TEST(Polytope, FacesAndEdgesOfClosedConvexMeshes)
{
    struct Case {
        const char* name;
        Mesh mesh;
        bool ok;
        uint32_t faces, edges, cornersPerFace;
    } const cases[] = {
        {"box", box({1.0f, 0.5f, 2.0f}), true, 6, 12, 4},
        {"tetrahedron", tetrahedron(), true, 4, 6, 3},
        {"flat square", square(), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const phPolytope p = build(c.mesh, ok);
        EXPECT_EQ(c.ok, ok) << c.name;
        EXPECT_EQ(c.faces, p.faceCount()) << c.name;
        EXPECT_EQ(c.edges, p.edges.size()) << c.name;
        for (uint32_t f = 0; f < p.faceCount(); ++f) {
            EXPECT_EQ(c.cornersPerFace, p.faceStart[f + 1] - p.faceStart[f]) << c.name;
            // Every vertex on or behind the face's plane.
            for (const phVector4& v : p.vertices) EXPECT_LE(phDot(p.planes[f], v) - p.planes[f].w, 1e-5f) << c.name;
        }
        for (const phPolytope::Edge& e : p.edges) EXPECT_NE(e.left, e.right) << c.name;
    }
}

// Two unit cubes, the first above the second: face on face they touch at the
// four corners of the overlap, at the gap (negative when they overlap);
// crossed edge on edge at one point; beyond the tolerance not at all.
TEST(Polytope, BoxOnBoxContactsAtTheGap)
{
    bool ok = false;
    const phPolytope cube = build(box({0.5f, 0.5f, 0.5f}), ok);
    ASSERT_TRUE(ok);
    const float s2 = std::sqrt(2.0f) * 0.5f;                              // half diagonal of a unit square
    const phQuaternion edgeDown(0.7853982f, phVector4{0.0f, 0.0f, 1.0f}); // an edge along z at the bottom
    const phQuaternion edgeUp(0.7853982f, phVector4{1.0f, 0.0f, 0.0f});   // an edge along x at the top
    struct Case {
        const char* name;
        phTransform upper, lower;
        uint32_t count;
        float distance;
    } const cases[] = {
        {"face on face, apart", placed({0.0f, 1.05f, 0.0f}), placed({}), 4, 0.05f},
        {"face on face, overlapping", placed({0.2f, 0.97f, 0.0f}), placed({}), 4, -0.03f},
        {"edge on edge, apart", placed({0.0f, 2.0f * s2 + 0.02f, 0.0f}, edgeDown), placed({}, edgeUp), 1, 0.02f},
        {"edge on edge, overlapping", placed({0.0f, 2.0f * s2 - 0.01f, 0.0f}, edgeDown), placed({}, edgeUp), 1, -0.01f},
        {"out of reach", placed({0.0f, 1.2f, 0.0f}), placed({}), 0, 0.0f},
    };
    for (const Case& c : cases) {
        phPolytopeContacts out;
        phPolytopePolytopeContacts(cube, c.upper, cube, c.lower, 0.1f, out);
        ASSERT_EQ(c.count, out.count) << c.name;
        for (uint32_t i = 0; i < out.count; ++i) {
            const phContactPoint& p = out.points[i];
            EXPECT_NEAR(c.distance, p.distance, 1e-4f) << c.name;
            EXPECT_NEAR(1.0f, p.normal.y, 1e-4f) << c.name << ": from the second towards the first";
            // Witnesses on either surface, the gap apart along the normal.
            EXPECT_NEAR(c.distance, phDot(p.localA - p.localB, p.normal), 1e-4f) << c.name;
        }
    }
}

// Prisms of many sides laid crosswise, ridge on ridge (the lower one's
// highest edge along x under the upper one's lowest along z): they meet at
// one point where the ridges cross, along y, at the gap, however many edges
// the search for the crossing pair runs through.
TEST(Polytope, ManySidedPrismsMeetRidgeOnRidge)
{
    const float r = 0.5f;
    for (const int sides : {5, 12, 24})
        for (const float gap : {0.03f, 0.0f, -0.01f}) {
            const std::string name = std::to_string(sides) + " sides, gap " + std::to_string(gap);
            bool ok = false;
            const phPolytope upper = build(prism(sides, r, 1.0f, true), ok);
            ASSERT_TRUE(ok) << name;
            const phPolytope lower = build(prism(sides, r, 1.2f, false), ok);
            ASSERT_TRUE(ok) << name;
            ASSERT_EQ(3u * sides, upper.edges.size()) << name;
            phPolytopeContacts out;
            phPolytopePolytopeContacts(upper, placed({0.0f, 2.0f * r + gap, 0.0f}), lower, placed({}), 0.1f, out);
            ASSERT_EQ(1u, out.count) << name;
            const phContactPoint& p = out.points[0];
            EXPECT_NEAR(gap, p.distance, 1e-5f) << name;
            EXPECT_NEAR(1.0f, p.normal.y, 1e-5f) << name << ": from the second towards the first";
            EXPECT_NEAR(0.0f, phLength(p.localA - phVector4{0.0f, r + gap, 0.0f}), 1e-5f) << name;
            EXPECT_NEAR(0.0f, phLength(p.localB - phVector4{0.0f, r, 0.0f}), 1e-5f) << name;
        }
}

// Two cubes moved from place to place between queries (as bodies move from
// step to step): each query's contacts are those of the places it is given,
// a polytope placed where it was before included.
TEST(Polytope, ContactsFollowEveryMove)
{
    bool ok = false;
    const phPolytope upper = build(box({0.5f, 0.5f, 0.5f}), ok);
    ASSERT_TRUE(ok);
    const phPolytope lower = build(box({0.5f, 0.5f, 0.5f}), ok);
    ASSERT_TRUE(ok);
    struct Move {
        const char* name;
        float upperY, lowerY;
        uint32_t count;
        float distance;
    } const moves[] = {
        {"apart", 1.05f, 0.0f, 4, 0.05f},
        {"upper lifted out of reach", 1.2f, 0.0f, 0, 0.0f},
        {"upper lowered into the other", 0.97f, 0.0f, 4, -0.03f},
        {"lower lowered under it", 0.97f, -0.05f, 4, 0.02f},
        {"both back where they began", 1.05f, 0.0f, 4, 0.05f},
    };
    for (const Move& m : moves) {
        phPolytopeContacts out;
        phPolytopePolytopeContacts(upper, placed({0.0f, m.upperY, 0.0f}), lower, placed({0.0f, m.lowerY, 0.0f}), 0.1f,
                                   out);
        ASSERT_EQ(m.count, out.count) << m.name;
        for (uint32_t i = 0; i < out.count; ++i) {
            EXPECT_NEAR(m.distance, out.points[i].distance, 1e-4f) << m.name;
            EXPECT_NEAR(m.upperY - 0.5f, out.points[i].localA.y, 1e-4f) << m.name << ": on the upper cube's bottom";
            EXPECT_NEAR(m.lowerY + 0.5f, out.points[i].localB.y, 1e-4f) << m.name << ": on the lower cube's top";
        }
    }
}

// A box over a large triangle meets it along the triangle's normal on the
// box's side, whichever way the triangle is wound, with the box's four
// bottom corners at the gap.
TEST(Polytope, BoxOverATriangleFromEitherWinding)
{
    bool ok = false;
    const phPolytope cube = build(box({0.5f, 0.5f, 0.5f}), ok);
    ASSERT_TRUE(ok);
    const phVector4 wound[3] = {{-10.0f, 0.0f, -10.0f}, {10.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 10.0f}};
    const phVector4 reversed[3] = {wound[0], wound[2], wound[1]};
    for (const phVector4* triangle : {wound, reversed})
        for (const float gap : {0.04f, 0.0f, -0.001f, -0.03f}) {
            phPolytopeContacts out;
            phPolytopeTriangleContacts(cube, placed({0.1f, 0.5f + gap, 0.2f}), triangle, 0.1f, out);
            ASSERT_EQ(4u, out.count) << gap;
            for (uint32_t i = 0; i < out.count; ++i) {
                EXPECT_NEAR(gap, out.points[i].distance, 1e-5f) << gap;
                EXPECT_NEAR(1.0f, out.points[i].normal.y, 1e-6f) << gap;
                EXPECT_NEAR(0.5f, std::fabs(out.points[i].position.x - 0.1f), 1e-5f) << gap;
            }
        }
}

// A cube standing on an edge along z over the top edge (along x) of a
// leaning triangle: the two edges cross, so the pair meets along y at one
// point on both edges, at the gap between them, whichever way the triangle
// is wound and wherever along the triangle's edge the cube stands; beyond
// the tolerance not at all.
TEST(Polytope, CubeEdgeAcrossATriangleEdge)
{
    bool ok = false;
    const phPolytope cube = build(box({0.5f, 0.5f, 0.5f}), ok);
    ASSERT_TRUE(ok);
    const float s2 = std::sqrt(2.0f) * 0.5f;
    const phQuaternion edgeDown(0.7853982f, phVector4{0.0f, 0.0f, 1.0f});
    const phVector4 wound[3] = {{-2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, -3.0f, -1.0f}};
    const phVector4 reversed[3] = {wound[0], wound[2], wound[1]};
    struct Case {
        const char* name;
        float x, gap;
        uint32_t count;
    } const cases[] = {
        {"apart", 0.0f, 0.05f, 1},
        {"touching", 0.3f, 0.0f, 1},
        {"overlapping", -0.6f, -0.02f, 1},
        {"out of reach", 0.0f, 0.15f, 0},
    };
    for (const phVector4* triangle : {wound, reversed})
        for (const Case& c : cases) {
            phPolytopeContacts out;
            phPolytopeTriangleContacts(cube, placed({c.x, s2 + c.gap, 0.0f}, edgeDown), triangle, 0.1f, out);
            ASSERT_EQ(c.count, out.count) << c.name;
            if (!c.count) continue;
            const phContactPoint& p = out.points[0];
            EXPECT_NEAR(c.gap, p.distance, 1e-5f) << c.name;
            EXPECT_NEAR(1.0f, p.normal.y, 1e-5f) << c.name << ": from the triangle towards the cube";
            // On the cube's bottom edge (x = c.x, z any) and on the
            // triangle's top edge (y = 0, z = 0), where they cross.
            EXPECT_NEAR(c.x, p.localA.x, 1e-5f) << c.name;
            EXPECT_NEAR(c.gap, p.localA.y, 1e-5f) << c.name;
            EXPECT_NEAR(0.0f, p.localA.z, 1e-5f) << c.name;
            EXPECT_NEAR(c.x, p.localB.x, 1e-5f) << c.name;
            EXPECT_NEAR(0.0f, p.localB.y, 1e-5f) << c.name;
            EXPECT_NEAR(0.0f, p.localB.z, 1e-5f) << c.name;
        }
}

// Reduced to four, the points kept are the deepest and those spanning the
// largest area: of a 3 x 3 grid, the deepest centre and three corners.
TEST(Polytope, ManyPointsAreReducedToTheDeepestAndTheWidestSpread)
{
    std::vector<phContactPoint> points;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            phContactPoint p;
            p.position = {static_cast<float>(i), 0.0f, static_cast<float>(j)};
            p.distance = (i == 1 && j == 1) ? -0.02f : 0.01f;
            points.push_back(p);
        }
    phPolytopeContacts out;
    phReduceContactPoints(points.data(), points.size(), out);
    ASSERT_EQ(4u, out.count);
    EXPECT_EQ(-0.02f, out.points[0].distance);
    for (uint32_t k = 1; k < 4; ++k) {
        const phVector4& p = out.points[k].position;
        EXPECT_TRUE((p.x == 0.0f || p.x == 2.0f) && (p.z == 0.0f || p.z == 2.0f)) << p.x << " " << p.z;
    }
}
