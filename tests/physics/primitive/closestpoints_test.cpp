/*
 * Checks the support lookups and closest-point queries on boxes, random hulls, triangles, spheres
 * and deliberately broken input. Most tests build a piece, take a support cache from it, and pass
 * the cache with a contact point and a simplex to a query, then examine the returned distance, the
 * normal, the witness points and the simplex. A distance of -1 with an invalid contact stands for
 * touching or overlapping shapes. For random shapes the expected distance comes from the slow
 * helpers in the middle, which work on world-space points and share no simplex logic with the
 * queries.
 */
#include "physics/primitive/closestpoints.h"

#include "physics/geometry/triangledistance.h"
#include "shapes_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares x, y and z one by one and ignores w. The checks are non-fatal, so one call can report
// several wrong components. Failures are located here rather than at the caller, so the text in
// what has to identify the quantity.
void expectVector(const phVector4& got, const phVector4& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Two tie rules apply. The scan over all vertices settles on the highest tied index, while the
// climb along neighbours moves only for a strictly greater projection and so stays on a tied
// vertex it already holds. The chosen vertex therefore depends on the cached index when adjacency
// is present.
TEST(ConvexSupport, TiesKeepTheHigherIndexOrTheCurrentVertex)
{
    // Direction +x: corners 1, 3, 5, 7 all project to +0.5.
    OwnedPiece brute = makeBox({0.5f, 0.5f, 0.5f}, {}, false);
    phConvexSupportCache cache = brute.cache();
    EXPECT_EQ(phConvexSupport::getSupportingVertex(cache, {1, 0, 0}) - brute.vertices.data(), 7);
    EXPECT_EQ(phConvexSupport::getSupportingVertexBruteForce(cache, {1, 0, 0}) - brute.vertices.data(), 7);

    OwnedPiece climb = makeBox({0.5f, 0.5f, 0.5f}, {}, true);
    phConvexSupportCache climbing = climb.cache();
    climbing.index = 3; // already on the +x face: no neighbour is strictly better
    EXPECT_EQ(phConvexSupport::getSupportingVertex(climbing, {1, 0, 0}) - climb.vertices.data(), 3);
    EXPECT_EQ(climbing.index, 3);
    // From corner 0 the climb reaches the one best corner and caches it.
    climbing.index = 0;
    // Bits 0, 1 and 2 of a corner's index give the signs of x, y and z, so the direction (1, 2, 3)
    // has corner 7, the all-positive one, as its single best.
    EXPECT_EQ(phConvexSupport::getSupportingVertex(climbing, {1, 2, 3}) - climb.vertices.data(), 7);
    EXPECT_EQ(climbing.index, 7);
    // The direction is taken into the piece's frame: turned 180 degrees about
    // z, local -x faces world +x.
    climb.world.rotation(0, 0) = -1;
    climb.world.rotation(1, 1) = -1;
    // The half turn maps the world direction (1, 0.1, 0.2) to (-1, -0.1, 0.2) in the piece's
    // frame. Only z is positive there, which selects corner 4. The cache was taken before the
    // rotation changed, so it has to see the piece's current placement.
    EXPECT_EQ(phConvexSupport::getSupportingVertex(climbing, {1, 0.1f, 0.2f}) - climb.vertices.data(), 4);
}

TEST(ConvexSupport, ScanFindsTheGreatestProjectionAtItsHighestIndex)
{
    // Vertices on a coarse grid, so most directions meet several tied
    // vertices; every count from one to thirteen (whole and partial groups of
    // four). The answer has no vertex projecting further and no higher index
    // projecting as far.
    const phVector4 directions[] = {{1, 0, 0},  {0, -1, 0}, {0, 0, 1},     {1, 1, 0},
                                    {-1, 1, 1}, {1, 2, 3},  {-3, 0.5f, 2}, {0, 0, 0}};
    // Coordinates are -1, 0 or 1 and the direction components are small multiples of a half, so
    // the projections are exact in float and ties can be compared with equality. From index 9 the
    // points repeat: vertex 9 equals vertex 0, which makes ties in every direction.
    for (uint32_t count = 1; count <= 13; ++count) {
        OwnedPiece piece;
        for (uint32_t i = 0; i < count; ++i)
            piece.vertices.emplace_back(float((i * 7) % 3) - 1, float((i * 5) % 3) - 1, float((i / 3) % 3) - 1);
        phConvexSupportCache cache = piece.cache();
        for (const phVector4& d : directions) {
            const phVector4* got = phConvexSupport::getSupportingVertexBruteForce(cache, d);
            ASSERT_NE(got, nullptr);
            const uint32_t r = static_cast<uint32_t>(got - piece.vertices.data());
            ASSERT_LT(r, count);
            const float at = phDot(piece.vertices[r], d);
            for (uint32_t i = 0; i < count; ++i) {
                const float other = phDot(piece.vertices[i], d);
                EXPECT_FALSE(other > at) << count << " vertices, vertex " << i << " beyond " << r;
                if (i > r) {
                    EXPECT_NE(other, at) << count << " vertices, tie at higher index " << i << " than " << r;
                }
            }
        }
        // A NaN projection: the scan keeps the last vertex when the direction
        // is NaN, and passes over a NaN vertex otherwise.
        const float nan = std::nanf("");
        EXPECT_EQ(phConvexSupport::getSupportingVertexBruteForce(cache, {nan, 0, 0}) - piece.vertices.data(),
                  count - 1);
        if (count >= 2) {
            // The NaN goes into the last vertex but one, so the highest index keeps a finite
            // projection to compare against. With count 2 this is vertex 0, and vertex 1 must win.
            piece.vertices[count - 2] = {nan, nan, nan};
            phConvexSupportCache holed = piece.cache();
            const phVector4 d = {0.25f, 0.5f, 1};
            const phVector4* got = phConvexSupport::getSupportingVertexBruteForce(holed, d);
            uint32_t want = count - 1;
            // Walks down from count - 2 to 0. The strict comparison leaves ties with the higher
            // index and is false for a NaN projection, so this reference follows the same rules
            // that the scan is held to.
            for (uint32_t i = count - 1; i-- > 0;)
                if (phDot(piece.vertices[i], d) > phDot(piece.vertices[want], d)) want = i;
            EXPECT_EQ(got - piece.vertices.data(), want) << count << " vertices with a NaN one";
        }
    }
}

// Damaged adjacency data and a stale cached index must neither lead to reads outside the arrays
// nor spoil the answer. The box has 8 vertices, so neighbour 400 and start index 1234 are both out
// of range, yet corner 7 is still expected for the direction (1, 1, 1).
TEST(ConvexSupport, BadAdjacencyStaysInBounds)
{
    OwnedPiece box = makeBox({1, 1, 1}, {}, true);
    box.neighbours[0] = 400;       // beyond the vertices
    box.adjacency[4 * 1 + 2] = 99; // list end beyond the neighbour array
    phConvexSupportCache cache = box.cache();
    cache.index = 1234; // stale index
    const phVector4* v = phConvexSupport::getSupportingVertex(cache, {1, 1, 1});
    EXPECT_EQ(v - box.vertices.data(), 7);

    // A piece without vertices has no support point. The lookup gives null, and the distance query
    // reports FLT_MAX with an invalid contact, which keeps this case apart from the -1 of an
    // overlap.
    OwnedPiece empty;
    phConvexSupportCache none = empty.cache();
    EXPECT_EQ(phConvexSupport::getSupportingVertex(none, {1, 0, 0}), nullptr);
    OwnedPiece other = makeBox({1, 1, 1}, {}, false);
    phConvexSupportCache b = other.cache();
    phContactPoint out;
    phSimplex simplex;
    EXPECT_EQ(phClosestPointsConvexConvex(none, b, out, simplex), FLT_MAX);
    EXPECT_EQ(out.valid, 0u);
}

// The search starts at corner 2 and replaces it only for a strictly greater projection. Along +x
// the corners project to 1, 1 and 0: corner 1 beats corner 2, then corner 0 merely ties and loses.
// Along z all three give 0, so corner 2 stays.
TEST(TriangleSupport, StrictlyGreaterFromCornerTwoDown)
{
    const phVector4 tri[3] = {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
    EXPECT_EQ(phTriangleSupport::getSupportingVertex(tri, {1, 0, 0}) - tri, 1);
    EXPECT_EQ(phTriangleSupport::getSupportingVertex(tri, {-1, 0, 0}) - tri, 2);
    EXPECT_EQ(phTriangleSupport::getSupportingVertex(tri, {0, 0, 1}) - tri, 2);
    EXPECT_EQ(phTriangleSupport::getSupportingVertex(tri, {1, -1, 0}) - tri, 0);
}

// A's near face lies at x = 2 - 0.5 = 1.5 and B's at 0.5, giving a gap of 1 with its middle at x =
// 1. The facing sides overlap over an area, so many point pairs are equally close. Only the x
// components of the witnesses and the position are therefore checked.
TEST(ClosestPointsConvexConvex, BoxesOneUnitApart)
{
    for (bool adjacency : {false, true}) {
        OwnedPiece a = makeBox({0.5f, 0.5f, 0.5f}, {2, 0, 0}, adjacency);
        OwnedPiece b = makeBox({0.5f, 0.5f, 0.5f}, {0, 0.25f, 0}, adjacency);
        phConvexSupportCache ca = a.cache(), cb = b.cache();
        phContactPoint out;
        phSimplex simplex;
        const float d = phClosestPointsConvexConvex(ca, cb, out, simplex);
        EXPECT_NEAR(d, 1.0f, 1e-5f);
        EXPECT_EQ(out.valid, 1u);
        EXPECT_NEAR(out.distance, 1.0f, 1e-5f);
        expectVector(out.normal, {1, 0, 0}, 1e-5f, "normal from B to A");
        EXPECT_NEAR(out.position.x, 1.0f, 1e-5f);
        EXPECT_NEAR(out.localA.x, -0.5f, 1e-5f);
        EXPECT_NEAR(out.localB.x, 0.5f, 1e-5f);
        // Separated shapes leave a simplex that is a point, an edge or a triangle. Which of them
        // remains depends on the path of the search, so only the range is fixed.
        EXPECT_GE(simplex.size, 1u);
        EXPECT_LE(simplex.size, 3u);
    }
}

// A contact needs a measurable gap to take its normal from. Touching faces, a gap of about one
// millionth and real penetration must therefore all end in the same result: exactly -1, with the
// contact marked invalid.
TEST(ClosestPointsConvexConvex, TouchingAndOverlappingGiveMinusOne)
{
    struct Case {
        const char* name;
        phVector4 centreA;
    };
    const Case cases[] = {
        {"faces touching", {1, 0, 0}},
        {"closer than the tolerance", {1.000001f, 0, 0}},
        {"overlapping", {0.7f, 0.2f, -0.1f}},
        {"same place", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        OwnedPiece a = makeBox({0.5f, 0.5f, 0.5f}, c.centreA, true);
        OwnedPiece b = makeBox({0.5f, 0.5f, 0.5f}, {0, 0, 0}, true);
        phConvexSupportCache ca = a.cache(), cb = b.cache();
        phContactPoint out;
        phSimplex simplex;
        EXPECT_EQ(phClosestPointsConvexConvex(ca, cb, out, simplex), -1.0f) << c.name;
        EXPECT_EQ(out.valid, 0u) << c.name;
    }
}

// The point acts as shape A, so the normal runs from the cube towards it. From x = 2 to the face
// at 0.5 the distance is 1.5 and the midpoint is 1.25. The witness on A is the point itself in
// world coordinates.
TEST(ClosestPointsPointConvex, PointBesideUnitCube)
{
    OwnedPiece cube = makeBox({0.5f, 0.5f, 0.5f}, {}, true);
    phConvexSupportCache cb = cube.cache();
    phContactPoint out;
    phSimplex simplex;
    EXPECT_NEAR(phClosestPointsPointConvex({2, 0, 0}, cb, out, simplex), 1.5f, 1e-5f);
    expectVector(out.normal, {1, 0, 0}, 1e-5f, "normal");
    expectVector(out.localA, {2, 0, 0}, 1e-5f, "witness on the point");
    EXPECT_NEAR(out.localB.x, 0.5f, 1e-5f);
    EXPECT_NEAR(out.position.x, 1.25f, 1e-5f);

    // A fresh simplex keeps this query from continuing with the one left by the point outside.
    phSimplex inside;
    EXPECT_EQ(phClosestPointsPointConvex({0.1f, 0.2f, 0.3f}, cb, out, inside), -1.0f);
}

// Distance between the hulls of two point sets, by brute force: the minimum
// over every triangle of three points of one against every triangle of the
// other (the hulls' surfaces are made of such triangles).
float bruteForceHullDistance(const std::vector<phVector4>& a, const std::vector<phVector4>& b)
{
    // Ordered indices visit each triple once: 7 points against 6 give 35 * 20 = 700 triangle
    // pairs. Triangles through a hull's interior do no harm, since they lie inside the hull and
    // cannot come nearer than its surface. With fewer than three points on either side the result
    // stays FLT_MAX.
    float best = FLT_MAX;
    const size_t na = a.size(), nb = b.size();
    for (size_t i = 0; i < na; ++i)
        for (size_t j = i + 1; j < na; ++j)
            for (size_t k = j + 1; k < na; ++k) {
                const phVector4 ta[3] = {a[i], a[j], a[k]};
                for (size_t l = 0; l < nb; ++l)
                    for (size_t m = l + 1; m < nb; ++m)
                        for (size_t n = m + 1; n < nb; ++n) {
                            const phVector4 tb[3] = {b[l], b[m], b[n]};
                            phVector4 pa, pb;
                            best = std::min(best, phClosestPointsTriangleTriangle(ta, tb, pa, pb));
                        }
            }
    return best;
}

// Whether p lies in the hull of `points`: inside some tetrahedron of four of
// them (barycentric coordinates in double precision).
bool insideHull(const phVector4& p, const std::vector<phVector4>& points)
{
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
                for (size_t l = k + 1; l < n; ++l) {
                    // Solves p - t0 = w0 (t1 - t0) + w1 (t2 - t0) + w2 (t3 - t0) by Cramer's rule.
                    // The columns of m are the three edges from the first corner. The tetrahedra
                    // over all choices of four points together cover the hull, so finding one that
                    // holds p is enough.
                    const phVector4* t[4] = {&points[i], &points[j], &points[k], &points[l]};
                    double m[3][3], r[3];
                    for (int c = 0; c < 3; ++c)
                        for (int row = 0; row < 3; ++row) m[row][c] = double((*t[c + 1])[row]) - (*t[0])[row];
                    for (int row = 0; row < 3; ++row) r[row] = double(p[row]) - (*t[0])[row];
                    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
                    // Four nearly coplanar points enclose no volume, and dividing by their
                    // determinant would give meaningless weights.
                    if (std::abs(det) < 1e-12) continue;
                    double w[3];
                    for (int c = 0; c < 3; ++c) {
                        // Replaces column c with the right-hand side; the ratio of this
                        // determinant to det is weight c.
                        double mc[3][3];
                        for (int row = 0; row < 3; ++row)
                            for (int cc = 0; cc < 3; ++cc) mc[row][cc] = cc == c ? r[row] : m[row][cc];
                        w[c] = (mc[0][0] * (mc[1][1] * mc[2][2] - mc[1][2] * mc[2][1]) -
                                mc[0][1] * (mc[1][0] * mc[2][2] - mc[1][2] * mc[2][0]) +
                                mc[0][2] * (mc[1][0] * mc[2][1] - mc[1][1] * mc[2][0])) /
                               det;
                    }
                    // The first corner's weight is 1 minus the other three, so a sum of at most 1
                    // keeps it non-negative as well. Points on the boundary count as inside.
                    if (w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && w[0] + w[1] + w[2] <= 1) return true;
                }
    return false;
}

// Hull distance, zero when either hull holds a point of the other.
float bruteForcePolytopeDistance(const std::vector<phVector4>& a, const std::vector<phVector4>& b)
{
    // When one hull lies wholly within the other, their triangles need not meet and the triangle
    // distance could be positive, so containment is tested first. Fewer than four points, as for a
    // lone triangle, hold no volume and skip the test.
    for (const phVector4& p : a)
        if (b.size() >= 4 && insideHull(p, b)) return 0.0f;
    for (const phVector4& p : b)
        if (a.size() >= 4 && insideHull(p, a)) return 0.0f;
    return bruteForceHullDistance(a, b);
}

OwnedPiece randomCloud(std::mt19937& rng, int count, float spread)
{
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    OwnedPiece piece;
    // The braces evaluate the three draws from left to right, so a given generator state always
    // yields the same vertices.
    for (int i = 0; i < count; ++i) piece.vertices.push_back({coord(rng), coord(rng), coord(rng)});
    piece.world = randomPlacement(rng, spread);
    piece.refresh();
    return piece;
}

// The brute-force helpers know nothing of placements, so the vertices are moved into the common
// world frame first.
std::vector<phVector4> worldPoints(const OwnedPiece& p)
{
    std::vector<phVector4> out;
    for (const phVector4& v : p.vertices) out.push_back(p.world.transformPosition(v));
    return out;
}

TEST(ClosestPointsConvexConvex, RandomHullsMatchBruteForceDistance)
{
    std::mt19937 rng(4242);
    int separated = 0, overlapping = 0;
    for (int round = 0; round < 150; ++round) {
        // Even rounds place the clouds closely and odd rounds more widely, so that both
        // overlapping and separated pairs turn up.
        const float spread = round % 2 ? 3.0f : 1.0f;
        OwnedPiece a = randomCloud(rng, 7, spread);
        OwnedPiece b = randomCloud(rng, 6, spread);
        const float expected = bruteForcePolytopeDistance(worldPoints(a), worldPoints(b));
        phConvexSupportCache ca = a.cache(), cb = b.cache();
        phContactPoint out;
        phSimplex simplex;
        const float d = phClosestPointsConvexConvex(ca, cb, out, simplex);
        // Three bands: clear gaps are compared by value, an exact zero must give -1, and anything
        // from just above zero up to 0.001 is left unjudged, because there rounding and the
        // touching tolerance may decide either way.
        if (expected > 1e-3f) {
            ASSERT_NEAR(d, expected, 1e-4f + 1e-4f * expected) << "round " << round;
            // The witnesses realise the distance, the position lies midway.
            const phVector4 wa = a.world.transformPosition(out.localA);
            const phVector4 wb = b.world.transformPosition(out.localB);
            ASSERT_NEAR(phLength(wa - wb), d, 1e-3f) << "round " << round;
            expectVector(out.normal, phNormalize(wa - wb), 1e-2f, "normal");
            expectVector(out.position, (wa + wb) * 0.5f, 1e-3f, "position");
            ++separated;
        } else if (expected == 0.0f) {
            ASSERT_EQ(d, -1.0f) << "round " << round;
            ++overlapping;
        }
    }
    EXPECT_GT(separated, 30);
    EXPECT_GT(overlapping, 10);
}

TEST(ClosestPointsConvexTriangle, RandomTrianglesMatchBruteForceDistance)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> coord(-2.5f, 2.5f);
    int separated = 0;
    for (int round = 0; round < 200; ++round) {
        OwnedPiece a = randomCloud(rng, 6, 1.0f);
        const phVector4 tri[3] = {{coord(rng), coord(rng), coord(rng)},
                                  {coord(rng), coord(rng), coord(rng)},
                                  {coord(rng), coord(rng), coord(rng)}};
        // The triangle is already in world coordinates, so only the cloud is transformed. Its
        // three points form a single triangle for the brute-force search.
        const float expected = bruteForcePolytopeDistance(worldPoints(a), {tri[0], tri[1], tri[2]});
        phConvexSupportCache ca = a.cache();
        phContactPoint out;
        phSimplex simplex;
        const float d = phClosestPointsConvexTriangle(ca, tri, out, simplex);
        if (expected > 1e-3f) {
            ASSERT_NEAR(d, expected, 1e-4f + 1e-4f * expected) << "round " << round;
            phVector4 onTriangle;
            // The witness on the triangle must lie on the triangle as it was passed in, so its
            // nearest point there has to coincide with it.
            ASSERT_NEAR(phClosestPointOnTriangle(tri, out.localB, onTriangle), 0.0f, 1e-4f) << "round " << round;
            ++separated;
        } else if (expected == 0.0f) {
            ASSERT_EQ(d, -1.0f) << "round " << round;
        }
    }
    EXPECT_GT(separated, 50);
}

TEST(ClosestPointsImplicitImplicit, SpheresGiveCentreDistanceLessRadii)
{
    struct Case {
        phVector4 ca;
        float ra;
        phVector4 cb;
        float rb;
    };
    const Case cases[] = {
        {{3, 0, 0}, 1.0f, {0, 0, 0}, 0.5f},
        {{1, 2, 3}, 0.25f, {-2, 0, 1}, 2.0f},
        {{0, 0, 10}, 4.0f, {0.5f, 0, 0}, 0.1f},
    };
    for (const Case& c : cases) {
        SphereSource a, b;
        a.centre = c.ca;
        a.radius = c.ra;
        b.centre = c.cb;
        b.radius = c.rb;
        // The support holds a pointer to the sphere, so the sphere has to outlive the query.
        phImplicitSupport ra{&a, {}}, rb{&b, {}};
        phContactPoint out;
        phSimplex simplex;
        // For the first case this is 3 - 1 - 0.5 = 1.5, and the tolerance below becomes 0.001 *
        // 2.5 = 0.0025. It is looser than for boxes because a sphere has no corners for the search
        // to land on exactly.
        const float expected = phLength(c.ca - c.cb) - c.ra - c.rb;
        const float d = phClosestPointsImplicitImplicit(ra, rb, out, simplex);
        EXPECT_NEAR(d, expected, 1e-3f * (1 + expected));
        expectVector(out.normal, phNormalize(c.ca - c.cb), 1e-2f, "normal");
        // The witnesses are world points on the two surfaces.
        EXPECT_NEAR(phLength(out.localA - c.ca), c.ra, 1e-3f);
        EXPECT_NEAR(phLength(out.localB - c.cb), c.rb, 1e-3f);
        // Every simplex vertex points at its own storage entry.
        for (uint32_t i = 0; i < simplex.size; ++i)
            for (uint32_t j = i + 1; j < simplex.size; ++j) {
                EXPECT_NE(simplex.verticesA[i], simplex.verticesA[j]);
                EXPECT_NE(simplex.verticesB[i], simplex.verticesB[j]);
            }
    }
    SphereSource a, b;
    a.centre = {1.0f, 0, 0};
    b.centre = {0, 0, 0};
    phImplicitSupport ra{&a, {}}, rb{&b, {}};
    phContactPoint out;
    phSimplex simplex;
    EXPECT_EQ(phClosestPointsImplicitImplicit(ra, rb, out, simplex), -1.0f);
}

TEST(ClosestPointsImplicitImplicit, EndlessProgressStopsAtTheIterationCap)
{
    // A shape whose every support point lies a little nearer the other than
    // the last one: the distance keeps shrinking, so only the cap ends it.
    struct Creeping : phImplicitSupportSource {
        // Mutable because getSupportPoint is const yet has to count its calls. The count also sets
        // the returned point: x is 2 on the first call, 1.5 on the second and 1.1 on the tenth.
        mutable int calls = 0;
        phVector4 getSupportPoint(const phVector4&) const override
        {
            ++calls;
            return {1.0f + 1.0f / static_cast<float>(calls), 0, 0};
        }
        phVector4 getReferencePoint() const override { return {2, 0, 0}; }
    } creeping;
    struct Origin : phImplicitSupportSource {
        phVector4 getSupportPoint(const phVector4&) const override { return {}; }
        phVector4 getReferencePoint() const override { return {}; }
    } origin;
    phImplicitSupport ra{&creeping, {}}, rb{&origin, {}};
    phContactPoint out;
    phSimplex simplex;
    const float d = phClosestPointsImplicitImplicit(ra, rb, out, simplex);
    // One call beyond the iteration cap is allowed. A distance below 1.1 proves that the search
    // went past the tenth support point, and it stays above 1 because 1 + 1/n never reaches 1.
    // Stopping at the cap still has to deliver a valid contact.
    EXPECT_LE(creeping.calls, phClosestPointsMaxIterations + 1);
    EXPECT_GT(d, 1.0f);
    EXPECT_LT(d, 1.1f);
    EXPECT_EQ(out.valid, 1u);
}

TEST(ClosestPoints, SimplexHandedInIsContinued)
{
    OwnedPiece a = makeBox({0.5f, 0.5f, 0.5f}, {3, 0, 0}, true);
    OwnedPiece b = makeBox({0.5f, 0.5f, 0.5f}, {0, 0, 0}, true);
    // These caches are reused after A moves, so they must follow the piece's placement and not
    // keep the old one. The gap is 3 - 1 = 2 at first and 2.5 - 1 = 1.5 after the move; the small
    // shift in y leaves the faces overlapping.
    phConvexSupportCache ca = a.cache(), cb = b.cache();
    phContactPoint out;
    phSimplex simplex;
    ASSERT_NEAR(phClosestPointsConvexConvex(ca, cb, out, simplex), 2.0f, 1e-5f);
    // Move A; the old simplex seeds the next query and the answer follows.
    a.world.setTranslation({2.5f, 0.1f, 0});
    phContactPoint again;
    EXPECT_NEAR(phClosestPointsConvexConvex(ca, cb, again, simplex), 1.5f, 1e-5f);
    // A simplex claiming more than four vertices reads as overlap.
    phSimplex bad;
    bad.size = 5;
    EXPECT_EQ(phClosestPointsConvexConvex(ca, cb, again, bad), -1.0f);
}

} // namespace
