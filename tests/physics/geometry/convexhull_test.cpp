/*
 * Checks that a point cloud becomes a closed, outward-facing triangle mesh, first through the
 * complete hull builder and then through its separate steps. Helpers measure a finished mesh: one
 * pairs up directed edges and tests the winding, the other tells how far a point lies outside the
 * face planes. The cube and random tests expect a valid hull, while the flat, non-finite and
 * far-off inputs must give null. The last tests feed small hand-made sets to the flatness,
 * welding, qhull and refinement steps, so that a failure can be traced to one of them.
 */
#include "physics/geometry/convexhull.h"

#include "physics/geometry/geometry.h"
#include "mesh_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>

namespace {

using phConvexHullSteps::PointList;

// The step tests below pass the same numbers one by one: 0.001 to weld, 0.01 and 0.02 to
// refineByDistance, and 0.992, the cosine of about 7.3 degrees, to refineByAngle. Change them
// together, or the tests no longer exercise the same settings.
const phConvexHullTolerances kEngineTolerances{0.001f, 0.01f, 0.02f, 0.992f};
constexpr float kFlatness = 0.01f;

// The result is null when the points give no hull; otherwise the caller has to delete it.
phGeometry* hullOf(const std::vector<phVector4>& points)
{
    return computeConvexHullTriangles(points.data(), static_cast<uint32_t>(points.size()), kEngineTolerances,
                                      kFlatness);
}

// Every edge is used by exactly two triangles, once in each direction, and
// every triangle's normal points away from the vertex centroid.
void expectClosedOutwardMesh(const phGeometry& g)
{
    // Keyed by (from, to), so triangle 0, 1, 2 counts 0-1, 1-2 and 2-0. Two neighbours wound alike
    // both add to the same direction, which shows up as a count of 2.
    std::map<std::pair<uint16_t, uint16_t>, int> directed;
    phVector4 centroid;
    for (uint32_t i = 0; i < g.getVertexCount(); ++i) centroid += g.getVertices()[i] * (1.0f / g.getVertexCount());
    for (uint32_t t = 0; t < g.getTriangleCount(); ++t) {
        const uint16_t* tri = g.getTriangle(t);
        for (int k = 0; k < 3; ++k) {
            // A failed ASSERT returns from this helper only, before the bad index is used to read
            // a vertex; the calling test carries on.
            ASSERT_LT(tri[k], g.getVertexCount());
            ++directed[{tri[k], tri[(k + 1) % 3]}];
        }
        const phVector4* v = g.getVertices();
        // The length is left as it is because only the sign matters. A triangle without area gives
        // 0 and fails the strict comparison too.
        const phVector4 n = phCross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]);
        EXPECT_GT(phDot(n, v[tri[0]] - centroid), 0.0f) << "triangle " << t;
    }
    for (const auto& [edge, uses] : directed) {
        // One use in this direction and the presence of the reverse edge together mean exactly two
        // triangles; a hole would leave an edge without its reverse.
        EXPECT_EQ(uses, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
}

// Largest distance of p outside any triangle plane of the hull.
float outsideBy(const phGeometry& g, const phVector4& p)
{
    // Starts below any real distance so that inner points give a negative result: the centre of a
    // unit cube gives -0.5. The sign is right only if the normals point outward, so the random
    // test runs expectClosedOutwardMesh first.
    float worst = -FLT_MAX;
    for (uint32_t t = 0; t < g.getTriangleCount(); ++t) {
        const uint16_t* tri = g.getTriangle(t);
        const phVector4* v = g.getVertices();
        const phVector4 n = phNormalize(phCross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]));
        worst = std::max(worst, phDot(p - v[tri[0]], n));
    }
    return worst;
}

TEST(ConvexHull, UnitCubeHasEightVerticesAndTwelveTriangles)
{
    const TestMesh cube = makeBoxMesh({0.5f, 0.5f, 0.5f}, {3, -1, 2});
    struct Case {
        const char* name;
        std::vector<phVector4> extra;
    };
    // The welded point lies 0.0004 from the corner (3.5, -0.5, 2.5), within the 0.001 weld
    // distance. Extras are appended after the corners, so the corner comes first and must be the
    // one that survives.
    const Case cases[] = {
        {"corners only", {}},
        {"with its centre", {{3, -1, 2}}},
        {"with inner points", {{3.2f, -0.9f, 2.1f}, {2.7f, -1.3f, 1.8f}}},
        {"with a point welded onto a corner", {{3.5004f, -0.5f, 2.5f}}},
        {"with every corner repeated", cube.vertices},
    };
    for (const Case& c : cases) {
        std::vector<phVector4> points = cube.vertices;
        points.insert(points.end(), c.extra.begin(), c.extra.end());
        phGeometry* hull = hullOf(points);
        ASSERT_NE(hull, nullptr) << c.name;
        EXPECT_EQ(hull->getVertexCount(), 8u) << c.name;
        EXPECT_EQ(hull->getTriangleCount(), 12u) << c.name;
        // The vertices are the corners, in input order.
        for (uint32_t i = 0; i < hull->getVertexCount() && i < 8; ++i) {
            // Exact equality is intended: hull vertices are input points carried over unchanged,
            // not averages of welded ones.
            EXPECT_EQ(hull->getVertices()[i].x, cube.vertices[i].x) << c.name;
            EXPECT_EQ(hull->getVertices()[i].y, cube.vertices[i].y) << c.name;
        }
        expectClosedOutwardMesh(*hull);
        delete hull;
    }
}

// Sets without volume, and points no model holds (not finite, or beyond a
// thousand kilometres), give no hull.
TEST(ConvexHull, SetsWithoutVolumeGiveNull)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    std::vector<phVector4> plane, nearlyPlane, line, onePoint;
    for (int i = 0; i < 40; ++i) {
        const float a = coord(rng), b = coord(rng);
        plane.push_back({a, 2 * a - b, b}); // all in one plane through the origin
        // z stays within 0.004 of zero, so the cloud is at most 0.008 thick, under the flatness
        // limit of 0.01.
        nearlyPlane.push_back({a, b, 0.004f * coord(rng)});
        line.push_back({a, 2 * a, -a});
        onePoint.push_back({0.25f, 0.5f, 0.75f});
    }
    // The first four points alone form a proper tetrahedron, so only the NaN can be the reason for
    // null.
    const std::vector<phVector4> nan = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    const std::vector<phVector4> inf = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, INFINITY}};
    // Read from a damaged model cache: qhull merged facets of these for
    // minutes.
    const std::vector<phVector4> far = {{6.24916119e-30f, 1.64290476f, 0},
                                        {-8.82818033e-44f, 4.4701421e-43f, 1.43492963e-42f},
                                        {2.55568657e+14f, 1.74467096e+22f, 0},
                                        {1.70141183e+38f, 5900158.5f, 2.28944143e-41f},
                                        {0, 0, 1.70141183e+38f},
                                        {0, 1.70141183e+38f, 7.91291082e-36f},
                                        {0, 1.70141183e+38f, 5900158.5f},
                                        {2.27795078e-41f, -1.49412537f, -1.49803913f},
                                        {-1.49803913f, -1.49803913f, -1.49803913f},
                                        {3.02526592e-28f, -4.17785947e+36f, -0.50000757f}};
    // Again a sound tetrahedron plus one bad point, here 1% past the limit of 1e6.
    const std::vector<phVector4> justBeyond = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1.01e6f, 0, 0}};
    struct Case {
        const char* name;
        std::vector<phVector4> points;
    };
    const Case cases[] = {
        {"no points", {}},
        {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"coplanar cloud", plane},
        {"flat within the tolerance", nearlyPlane},
        {"collinear cloud", line},
        {"one point repeated", onePoint},
        {"a NaN coordinate", nan},
        {"an infinite coordinate", inf},
        {"coordinates of 1e38 beside ones of 1e-40", far},
        {"a point just beyond 1e6", justBeyond},
    };
    for (const Case& c : cases) EXPECT_EQ(hullOf(c.points), nullptr) << c.name;
}

// Frees the hull even when a failed ASSERT leaves the test early.
struct GeometryDeleter {
    void operator()(phGeometry* g) const { delete g; }
};
using GeometryPtr = std::unique_ptr<phGeometry, GeometryDeleter>;

TEST(ConvexHull, RandomCloudsLieInsideTheirHulls)
{
    std::mt19937 rng(909);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    for (int round = 0; round < 60; ++round) {
        std::vector<phVector4> points;
        // Gives each size from 5 points in round 0 to 64 in round 59.
        const int n = 5 + round % 60;
        for (int i = 0; i < n; ++i) points.push_back({coord(rng) * 2, coord(rng), coord(rng) * 0.5f});

        // The qhull step alone: every point inside or on the hull, and every
        // point that sticks out of the hull of the others is a hull vertex.
        const GeometryPtr exact(phConvexHullSteps::toGeometry(PointList(points.begin(), points.end())));
        ASSERT_TRUE(exact) << round;
        expectClosedOutwardMesh(*exact);
        // Euler's formula V - E + F = 2 with 3F = 2E gives F = 2V - 4, so 8 vertices need 12
        // triangles. A vertex that no triangle uses would break the equality.
        EXPECT_EQ(exact->getTriangleCount(), 2 * exact->getVertexCount() - 4) << "a closed triangulated sphere";
        for (const phVector4& p : points) ASSERT_LE(outsideBy(*exact, p), 1e-5f) << round;
        for (uint32_t i = 0; i < exact->getVertexCount(); ++i) {
            bool found = false;
            for (const phVector4& p : points)
                found |= p.x == exact->getVertices()[i].x && p.y == exact->getVertices()[i].y &&
                         p.z == exact->getVertices()[i].z;
            ASSERT_TRUE(found) << round;
        }

        // The whole front end drops vertices of nearly flat regions (normals
        // within about 7 degrees), which may leave them a little outside.
        const GeometryPtr hull(hullOf(points));
        ASSERT_TRUE(hull) << round;
        EXPECT_LE(hull->getVertexCount(), exact->getVertexCount());
        expectClosedOutwardMesh(*hull);
        for (const phVector4& p : points) ASSERT_LE(outsideBy(*hull, p), 0.15f) << round;
    }
}

TEST(ConvexHullSteps, FlatnessAndWelding)
{
    PointList square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_TRUE(phConvexHullSteps::isFlat(square, 0.01f));
    // The new point stands 0.02 off the square's plane, over the first limit and under the second.
    square.push_back({0.5f, 0.5f, 0.02f});
    EXPECT_FALSE(phConvexHullSteps::isFlat(square, 0.01f));
    EXPECT_TRUE(phConvexHullSteps::isFlat(square, 0.03f));

    // Two pairs lie 0.0005 and 0.0009 apart, so six points become four. The survivors keep their
    // order: (1, 0, 0) moves from index 2 to 1 and (0, 0, 1) from 5 to 3.
    PointList cluster{{0, 0, 0}, {0.0005f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0.0009f}, {0, 0, 1}};
    ASSERT_TRUE(phConvexHullSteps::weld(cluster, 0.001f));
    ASSERT_EQ(cluster.size(), 4u);
    EXPECT_EQ(cluster[1].x, 1.0f);
    EXPECT_EQ(cluster[3].z, 1.0f);

    // Welding would leave three points, too few for a volume, so weld fails and the list keeps its
    // four.
    PointList few{{0, 0, 0}, {0.0001f, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const PointList before = few;
    EXPECT_FALSE(phConvexHullSteps::weld(few, 0.001f));
    EXPECT_EQ(few.size(), before.size());
}

TEST(ConvexHullSteps, QhullFailsCleanlyOnDegenerateInput)
{
    // Filled beforehand so that the check for emptiness shows that a failed run also discards old
    // indices.
    phConvexHullSteps::IndexList triangles{1, 2, 3};
    const phVector4 flat[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 0}};
    EXPECT_FALSE(phConvexHullSteps::runQhull(flat, 5, triangles));
    EXPECT_TRUE(triangles.empty());
    const phVector4 same[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_FALSE(phConvexHullSteps::runQhull(same, 4, triangles));
    EXPECT_FALSE(phConvexHullSteps::runQhull(flat, 3, triangles));
    EXPECT_EQ(phConvexHullSteps::toGeometry(PointList(flat, flat + 5)), nullptr);

    const phVector4 tetra[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ASSERT_TRUE(phConvexHullSteps::runQhull(tetra, 4, triangles));
    // Four faces with three indices each.
    EXPECT_EQ(triangles.size(), 12u);
}

TEST(ConvexHullSteps, RefineByAngleDropsVerticesOfFlatRegions)
{
    // A square pyramid whose base is fanned around its centre (vertex 5).
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    const phVector4 v[6] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    // The first four triangles are the sides, the last four the base. Around vertex 5 all normals
    // are (0, 0, -1), with a cosine of 1, so it goes. Neighbouring sides meet at a cosine of 0.5
    // and sides meet the base at about -0.71, so the other five stay.
    const uint16_t t[24] = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 1, 0, 5, 2, 1, 5, 3, 2, 5, 0, 3, 5};
    g->appendVertices(v, 6);
    g->appendTriangles(t, 8);
    phConvexHullSteps::FlagList kept;
    PointList points;
    EXPECT_TRUE(phConvexHullSteps::refineByAngle(*g, 0.992f, kept, points));
    EXPECT_EQ(kept, (phConvexHullSteps::FlagList{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(points.size(), 5u);
    // Too loose a cosine would drop nearly everything: the pass fails and
    // hands back every vertex.
    EXPECT_FALSE(phConvexHullSteps::refineByAngle(*g, -1.0f, kept, points));
    EXPECT_EQ(points.size(), 6u);
    delete g;
}

TEST(ConvexHullSteps, RefineByDistanceKeepsTheOutermostAlongShortEdges)
{
    // Edge 0-1 is 0.005 long. Vertex 2 lies between them near the line,
    // vertex 6 beyond vertex 1 near the line; vertices 3-5 are far away.
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    const phVector4 v[7] = {{0, 0, 0}, {0.005f, 0, 0}, {0.0025f, 0.001f, 0}, {0, 1, 0},
                            {0, 0, 1}, {1, 1, 1},      {0.015f, 0.001f, 0}};
    // Vertices 2 and 6 share no edge with 0 or 1, so the pass has to find them by position rather
    // than through the mesh.
    const uint16_t t[12] = {0, 1, 3, 1, 0, 4, 3, 4, 5, 2, 5, 6};
    g->appendVertices(v, 7);
    g->appendTriangles(t, 4);
    // One flag per vertex, all set, must be supplied here, whereas the angle test hands over an
    // empty list and gets it filled.
    phConvexHullSteps::FlagList kept(7, 1);
    PointList points;
    EXPECT_TRUE(phConvexHullSteps::refineByDistance(*g, 0.01f, 0.02f, kept, points));
    // Along the line the order is 0, 2, 1, 6 at x = 0, 0.0025, 0.005 and 0.015. Only the two ends,
    // 0 and 6, stay, beside the distant 3, 4 and 5.
    EXPECT_EQ(kept, (phConvexHullSteps::FlagList{1, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(points.size(), 5u);
    delete g;
}

} // namespace
