/*
 * Checks a triangle mesh container and the geometric queries used with it: smallest enclosing
 * sphere, principal axes, ray against triangle, and point inside a mesh. Cases worked out by hand
 * pin exact results and edge behaviour, while seeded random rounds compare the fast routines with
 * a slower, independent calculation. The sphere and axis routines take raw arrays, whereas the
 * inside test takes a geometry object, which the mesh fixture builds. Tests create geometries with
 * phNew, fill them by appending or borrowing, and delete them themselves. Because the seeds are
 * fixed, the round number printed on a failure identifies the same input on the next run.
 */
#include "physics/geometry/geometry.h"

#include "physics/geometry/boundingsphere.h"
#include "physics/geometry/meshpointinside.h"
#include "physics/geometry/orientedbox.h"
#include "mesh_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Both append calls return the index of the first element they added. For triangles that index
// counts whole triangles rather than 16-bit entries, so the second append returns 1, not 3.
TEST(Geometry, AppendReturnsFirstNewIndex)
{
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    EXPECT_EQ(g->memoryClass(), MEMCLASS_GEOMETRY);
    const phVector4 three[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const phVector4 two[2] = {{4, 0, 0}, {5, 0, 0}};
    EXPECT_EQ(g->appendVertices(three, 3), 0);
    EXPECT_EQ(g->appendVertices(two, 2), 3);
    ASSERT_EQ(g->getVertexCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(g->getVertices()[i].x, float(i + 1));

    const uint16_t first[3] = {0, 1, 2};
    // These indices refer to the whole vertex list. The container stores them as given and adds no
    // offset, which is why the expected list below repeats them unchanged after the first
    // triangle.
    const uint16_t more[6] = {2, 3, 4, 4, 0, 1};
    EXPECT_EQ(g->appendTriangles(first, 1), 0);
    EXPECT_EQ(g->appendTriangles(more, 2), 1);
    ASSERT_EQ(g->getTriangleCount(), 3u);
    const uint16_t expected[9] = {0, 1, 2, 2, 3, 4, 4, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g->getTriangles()[i], expected[i]);
    // The block's leading word repeats the count.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(g->getTriangles())[-1], 3u);
    delete g;
}

TEST(Geometry, BorrowedStorageIsNeitherGrownNorFreed)
{
    phVector4 vertices[2] = {{1, 1, 1}, {2, 2, 2}};
    uint16_t triangles[3] = {0, 1, 0};
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    const phVector4 owned[1] = {{9, 9, 9}};
    // An owned vertex goes in first so that borrowing has to replace existing storage. Afterwards
    // the count is 2, not 3, and the pointer is the caller's own array.
    g->appendVertices(owned, 1);
    g->borrowVertices(vertices, 2);
    g->borrowTriangles(triangles, 1);
    const phVector4 extra[1] = {{3, 3, 3}};
    // With borrowed storage an append returns -1 and leaves the count alone, so callers have to
    // check for -1 before using the result as a base index.
    EXPECT_EQ(g->appendVertices(extra, 1), -1);
    EXPECT_EQ(g->appendTriangles(triangles, 1), -1);
    EXPECT_EQ(g->getVertexCount(), 2u);
    EXPECT_EQ(g->getVertices(), vertices);
    EXPECT_EQ(g->getTriangleCount(), 1u);
    EXPECT_FALSE(g->ownsVertices());
    delete g; // must not free the arrays above
    EXPECT_EQ(vertices[1].x, 2.0f);
}

// A geometry sends a destroyed event to each holder linked to it. The holder is deleted second
// because it must still be alive when the geometry's destructor calls it.
TEST(Geometry, DestructionTellsHolders)
{
    struct Holder : phBroadcasterBase {
        int told = 0;
        uint32_t onLinkEvent(phBroadcasterBase*, int32_t, int32_t event) override
        {
            // The comparison adds 1 for a destroyed event and 0 for others, so the final count of
            // 1 also proves that the event was not sent twice.
            told += event == PH_LINK_EVENT_DESTROYED;
            return 0;
        }
    };
    Holder* holder = phNew<Holder>(MEMCLASS_WORLD);
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    g->addLinkEntry(holder, 1);
    delete g;
    EXPECT_EQ(holder->told, 1);
    delete holder;
}

// Smallest enclosing sphere by brute force: every sphere through two, three or
// four of the points (circumscribed, in double precision) that holds all
// points; the smallest wins.
double bruteForceRadius(const std::vector<phVector4>& p)
{
    struct D {
        double x, y, z;
    };
    auto d = [](const phVector4& v) { return D{v.x, v.y, v.z}; };
    auto sub = [](D a, D b) { return D{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](D a, D b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // A single point has no partner, so the pair loops would never run and best would keep its
    // huge starting value.
    if (p.size() == 1) return 0.0;
    double best = 1e300;
    // The radius tried for a centre is the distance to the farthest point, so every candidate
    // sphere encloses the whole set. The result can therefore never fall below the true minimum,
    // and it reaches it because the optimal centre is among the candidates.
    auto tryCentre = [&](D c) {
        double r = 0;
        for (const phVector4& q : p) r = std::max(r, std::sqrt(dot(sub(d(q), c), sub(d(q), c))));
        best = std::min(best, r);
    };
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            D a = d(p[i]), b = d(p[j]);
            // Two points that fix the sphere lie at opposite ends of a diameter, which puts the
            // centre halfway between them.
            tryCentre({(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
            for (size_t k = j + 1; k < n; ++k) {
                D c = d(p[k]);
                D ab = sub(b, a), ac = sub(c, a);
                double abab = dot(ab, ab), acac = dot(ac, ac), abac = dot(ab, ac);
                // This is twice the squared length of ab x ac, so it vanishes for collinear or
                // repeated points, which have no circumscribed circle. Such triples are skipped;
                // their pairs have already been or will be tried.
                double det = 2 * (abab * acac - abac * abac);
                if (std::abs(det) > 1e-12) {
                    // The circumcentre is a + s ab + t ac. For a = (0,0,0), b = (2,0,0), c =
                    // (0,2,0): abab = acac = 4, abac = 0 and det = 32, so s = t = 16/32 = 0.5 and
                    // the centre is (1,1,0).
                    double s = acac * (abab - abac) / det, t = abab * (acac - abac) / det;
                    tryCentre({a.x + ab.x * s + ac.x * t, a.y + ab.y * s + ac.y * t, a.z + ab.z * s + ac.z * t});
                }
                for (size_t l = k + 1; l < n; ++l) {
                    D e = d(p[l]);
                    D r0 = sub(b, a), r1 = sub(c, a), r2 = sub(e, a);
                    double m[3][3] = {{r0.x, r0.y, r0.z}, {r1.x, r1.y, r1.z}, {r2.x, r2.y, r2.z}};
                    // Being equally far from a and from each other point gives one linear equation
                    // per point for the centre x relative to a: r . x = |r|^2 / 2. The three rows
                    // of m and rhs hold those equations.
                    double rhs[3] = {dot(r0, r0) / 2, dot(r1, r1) / 2, dot(r2, r2) / 2};
                    double dm = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
                    // Four coplanar points give no unique sphere. Skipping them loses nothing,
                    // because the smallest sphere around a flat set is already fixed by two or
                    // three of its points.
                    if (std::abs(dm) < 1e-12) continue;
                    double x[3];
                    // Cramer's rule: each coordinate is the determinant of m with that column
                    // replaced by rhs, divided by dm.
                    for (int col = 0; col < 3; ++col) {
                        double mc[3][3];
                        for (int r = 0; r < 3; ++r)
                            for (int cc = 0; cc < 3; ++cc) mc[r][cc] = cc == col ? rhs[r] : m[r][cc];
                        x[col] = (mc[0][0] * (mc[1][1] * mc[2][2] - mc[1][2] * mc[2][1]) -
                                  mc[0][1] * (mc[1][0] * mc[2][2] - mc[1][2] * mc[2][0]) +
                                  mc[0][2] * (mc[1][0] * mc[2][1] - mc[1][1] * mc[2][0])) /
                                 dm;
                    }
                    tryCentre({a.x + x[0], a.y + x[1], a.z + x[2]});
                }
            }
        }
    return best;
}

TEST(BoundingSphere, SmallCasesByHand)
{
    phVector4 c;
    float r = -1;
    // An empty set is accepted with a null pointer and must give radius 0. The radius starts at -1
    // so that an unwritten output would show.
    phBoundingSphere::fromPoints(nullptr, 0, c, r);
    EXPECT_EQ(r, 0.0f);

    const phVector4 one[1] = {{1, 2, 3}};
    phBoundingSphere::fromPoints(one, 1, c, r);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(c.y, 2.0f);

    // The points are sqrt(16 + 4) apart, so the radius is half of sqrt(20), which is sqrt(5),
    // around the midpoint (2, 0, 1).
    const phVector4 two[2] = {{0, 0, 0}, {4, 0, 2}};
    phBoundingSphere::fromPoints(two, 2, c, r);
    EXPECT_NEAR(c.x, 2.0f, 1e-6f);
    EXPECT_NEAR(c.z, 1.0f, 1e-6f);
    EXPECT_NEAR(r, std::sqrt(5.0f), 1e-6f);

    // The outer points at x = 1 and x = -3 fix the sphere: centre -1, radius 2. The third lies
    // between them and must not shift it, and a circumcircle through all three does not exist.
    const phVector4 collinear[3] = {{1, 1, 1}, {-3, 1, 1}, {0, 1, 1}};
    phBoundingSphere::fromPoints(collinear, 3, c, r);
    EXPECT_NEAR(c.x, -1.0f, 1e-6f);
    EXPECT_NEAR(r, 2.0f, 1e-6f);

    // Equilateral triangle of side 2 sqrt(3): circumradius 2.
    const phVector4 triangle[3] = {{2, 0, 0}, {-1, std::sqrt(3.0f), 0}, {-1, -std::sqrt(3.0f), 0}};
    phBoundingSphere::fromPoints(triangle, 3, c, r);
    EXPECT_NEAR(r, 2.0f, 1e-5f);
    EXPECT_NEAR(phLength(c), 0.0f, 1e-5f);

    // Cube corners plus an inner point: the sphere through the corners.
    const TestMesh cube = makeBoxMesh({1, 1, 1}, {5, 0, 0});
    std::vector<phVector4> points = cube.vertices;
    // This point is less than 0.4 from the cube's centre, far inside the corner distance of
    // sqrt(3), so it must leave the result unchanged.
    points.push_back({5.2f, 0.1f, -0.3f});
    phBoundingSphere::fromPoints(points.data(), static_cast<uint32_t>(points.size()), c, r);
    EXPECT_NEAR(r, std::sqrt(3.0f), 1e-5f);
    EXPECT_NEAR(c.x, 5.0f, 1e-5f);
}

TEST(BoundingSphere, RandomSetsMatchBruteForce)
{
    std::mt19937 rng(55);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    for (int round = 0; round < 150; ++round) {
        std::vector<phVector4> points;
        // Set sizes cycle through 1 to 14, and every fifth round is flat at z = 0.5, where no four
        // points span a volume. The sizes stay small because the reference tries every quadruple,
        // 1001 of them for 14 points.
        const int n = 1 + round % 14;
        for (int i = 0; i < n; ++i) points.push_back({coord(rng), coord(rng), round % 5 == 0 ? 0.5f : coord(rng)});
        phVector4 c;
        float r;
        phBoundingSphere::fromPoints(points.data(), static_cast<uint32_t>(n), c, r);
        // Containment is checked apart from the radius, since a correct radius around a wrong
        // centre would pass the comparison below. The absolute part of the slack is needed for
        // single points, where r is 0.
        for (const phVector4& p : points) ASSERT_LE(phLength(p - c), r * (1 + 1e-5f) + 1e-5f) << "round " << round;
        ASSERT_NEAR(r, bruteForceRadius(points), 1e-4 * (1 + r)) << "round " << round;
    }
}

TEST(BoundingSphere, LatticeSetsWithRepeatsAndTiesMatchBruteForce)
{
    // Points on a small integer lattice: repeated points, points on a line,
    // four or more on one circle or sphere.
    std::mt19937 rng(8);
    // Only 125 positions exist, and 25 in the flat rounds, so with up to 12 points repeats and
    // ties are frequent.
    std::uniform_int_distribution<int> lattice(-2, 2);
    for (int round = 0; round < 400; ++round) {
        std::vector<phVector4> points;
        const int n = 2 + round % 11;
        for (int i = 0; i < n; ++i)
            points.push_back({float(lattice(rng)), float(lattice(rng)), round % 3 == 0 ? 1.0f : float(lattice(rng))});
        phVector4 c;
        float r;
        phBoundingSphere::fromPoints(points.data(), static_cast<uint32_t>(n), c, r);
        // The slack is purely relative here. If r comes out as 0, every point has to coincide with
        // the centre exactly.
        for (const phVector4& p : points) ASSERT_LE(phLength(p - c), r * (1 + 1e-6f)) << "round " << round;
        ASSERT_NEAR(r, bruteForceRadius(points), 1e-4 * (1 + r)) << "round " << round;
    }
}

TEST(OrientedBox, AxesOfAStretchedBoxFollowItsRotation)
{
    // A 8 x 2 x 0.5 box turned 30 degrees about z: the principal axes are the
    // turned x, y and z axes (up to sign and order by extent).
    const TestMesh box = makeBoxMesh({4, 1, 0.25f});
    const float angle = phPi / 6;
    std::vector<phVector4> turned;
    for (const phVector4& v : box.vertices)
        turned.push_back(
            {v.x * std::cos(angle) - v.y * std::sin(angle), v.x * std::sin(angle) + v.y * std::cos(angle), v.z});
    const phVector4 expected[3] = {
        {std::cos(angle), std::sin(angle), 0}, {-std::sin(angle), std::cos(angle), 0}, {0, 0, 1}};
    for (bool jitter : {false, true}) {
        phMatrix3 rotation;
        phOrientedBox::fitAxes(turned.data(), 8, box.triangleCount(), rotation, box.triangles.data(), jitter);
        // A determinant of +1 rules out a mirrored set of axes, which the comparison below would
        // miss because it ignores signs.
        EXPECT_NEAR(rotation.determinant(), 1.0f, 1e-4f);
        for (const phVector4& axis : expected) {
            float best = 0;
            // Taking the absolute value ignores an axis's sign, and taking the maximum over the
            // columns ignores their order. For unit axes, a result within 1e-4 of 1 means less
            // than about 0.8 degrees off; the 1e-2 allowed with jitter means about 8 degrees.
            for (int c = 0; c < 3; ++c) best = std::max(best, std::fabs(phDot(rotation.col[c], axis)));
            EXPECT_NEAR(best, 1.0f, jitter ? 1e-2f : 1e-4f) << "jitter " << jitter;
        }
    }
}

TEST(OrientedBox, CovarianceOfAUnitSquare)
{
    // Square [0,1]^2 at z = 0: mean (1/2, 1/2, 0); variance 1/12 along x and y.
    const phVector4 v[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The moments are taken over the surface, not over the corners, whose variance would be 1/4
    // instead of 1/12. The xy term also tests how triangles are combined: each has 1/36 of its
    // own, and the spread of the two centroids contributes -1/36, giving 0.
    const uint16_t t[6] = {0, 1, 2, 0, 2, 3};
    phMatrix3 cov;
    phVector4 mean;
    ASSERT_TRUE(phComputeTriangleCovariance(v, t, 2, cov, mean));
    EXPECT_NEAR(mean.x, 0.5f, 1e-6f);
    EXPECT_NEAR(mean.y, 0.5f, 1e-6f);
    EXPECT_NEAR(cov(0, 0), 1.0f / 12, 1e-6f);
    EXPECT_NEAR(cov(1, 1), 1.0f / 12, 1e-6f);
    EXPECT_NEAR(cov(0, 1), 0.0f, 1e-6f);
    EXPECT_NEAR(cov(2, 2), 0.0f, 1e-6f);
}

TEST(OrientedBox, NoAreaGivesIdentity)
{
    // All three vertices lie on one line, and the second triangle also repeats a corner, so
    // neither triangle has area to derive axes from.
    const phVector4 v[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const uint16_t t[6] = {0, 1, 2, 0, 0, 1};
    phMatrix3 rotation;
    // Zeroing the matrix first proves that the identity found below was written by fitAxes.
    rotation.setZero();
    phOrientedBox::fitAxes(v, 3, 2, rotation, t, false);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rotation(r, c), r == c ? 1.0f : 0.0f);
    // Out-of-range indices are skipped, not read.
    const uint16_t bad[3] = {0, 1, 900};
    phOrientedBox::fitAxes(v, 3, 1, rotation, bad, false);
    EXPECT_EQ(rotation(0, 0), 1.0f);
}

TEST(RayTriangle, HitsMissesAndCulling)
{
    // The corners run counter-clockwise seen from +z, so the normal points up. The legs have
    // length 2, so a hit at (0.5, 0.5) has u = v = 0.25, where u weights c1 and v weights c2.
    const phVector4 c0{0, 0, 0}, c1{2, 0, 0}, c2{0, 2, 0};
    struct Case {
        const char* name;
        phVector4 start, direction;
        bool cull;
        bool hit;
        // t is measured in multiples of the direction vector, which need not be a unit vector:
        // from z = -2 along (0, 0, 2) the plane is reached at t = 1. It may be negative, since a
        // triangle behind the start still counts as a hit, so callers wanting only what lies ahead
        // must test its sign.
        float t, u, v;
    };
    const Case cases[] = {
        {"straight down onto the face", {0.5f, 0.5f, 3}, {0, 0, -1}, false, true, 3, 0.25f, 0.25f},
        {"from below, no culling", {0.5f, 1, -2}, {0, 0, 2}, false, true, 1, 0.25f, 0.5f},
        // Culling keeps triangles that face the ray (normal against it).
        {"front face passes culling", {0.5f, 0.5f, 3}, {0, 0, -1}, true, true, 3, 0.25f, 0.25f},
        {"back face is culled", {0.5f, 1, -2}, {0, 0, 2}, true, false, 0, 0, 0},
        {"behind the start", {0.5f, 0.5f, -1}, {0, 0, -1}, false, true, -1, 0.25f, 0.25f},
        {"beside the hypotenuse", {1.5f, 1.5f, 1}, {0, 0, -1}, false, false, 0, 0, 0},
        {"along the plane", {-1, 0.5f, 0}, {1, 0, 0}, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The value 7 matches no expected result and marks the outputs as unwritten; a miss has to
        // leave t at 7.
        float t = 7, u = 7, v = 7;
        EXPECT_EQ(phRayTriangle(t, u, v, c.start, c.direction, c0, c1, c2, c.cull), c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-6f) << c.name;
            EXPECT_NEAR(u, c.u, 1e-6f) << c.name;
            EXPECT_NEAR(v, c.v, 1e-6f) << c.name;
        } else {
            EXPECT_EQ(t, 7.0f) << c.name;
        }
    }
}

TEST(RayTriangle, RandomRaysMatchThePlaneIntersection)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    int hits = 0;
    for (int i = 0; i < 5000; ++i) {
        const phVector4 c0{coord(rng), coord(rng), coord(rng)}, c1{coord(rng), coord(rng), coord(rng)},
            c2{coord(rng), coord(rng), coord(rng)};
        const phVector4 start{coord(rng) * 2, coord(rng) * 2, coord(rng) * 2};
        const phVector4 dir = phNormalize(phVector4{coord(rng), coord(rng), coord(rng)});
        // Analytic: where the line meets the plane, and the barycentric
        // coordinates of that point, in double precision.
        const phVector4 n = phCross(c1 - c0, c2 - c0);
        const double denom = phDot(n, dir);
        // Rays nearly parallel to the plane, and very small triangles, make the division below
        // unstable, so they are left out.
        if (std::abs(denom) < 0.05) continue;
        const double tPlane = phDot(n, c0 - start) / denom;
        const phVector4 x = start + dir * static_cast<float>(tPlane);
        const double nn = phLengthSquared(n);
        // Writing x as c0 + b1 (c1 - c0) + b2 (c2 - c0), the cross product with one edge removes
        // that edge's term and leaves the other weight times n. Dividing by |n|^2 isolates it.
        const double b1 = phDot(phCross(x - c0, c2 - c0), n) / nn;
        const double b2 = phDot(phCross(c1 - c0, x - c0), n) / nn;
        // The smallest of the three corner weights is positive inside the triangle and negative
        // outside. Values within 1e-3 of zero lie so close to an edge that rounding could decide
        // either way.
        const double margin = std::min({b1, b2, 1 - b1 - b2});
        if (std::abs(margin) < 1e-3) continue;
        float t, u, v;
        const bool hit = phRayTriangle(t, u, v, start, dir, c0, c1, c2, false);
        ASSERT_EQ(hit, margin > 0) << i;
        if (hit) {
            ASSERT_NEAR(t, tPlane, 1e-3 * (1 + std::abs(tPlane))) << i;
            ASSERT_NEAR(u, b1, 1e-3) << i;
            ASSERT_NEAR(v, b2, 1e-3) << i;
            ++hits;
        }
    }
    // Guards against a run in which nearly all rays miss, which would leave t, u and v barely
    // tested.
    EXPECT_GT(hits, 80);
}

TEST(MeshPointInside, ClosedSphereMeshAndOpenMesh)
{
    phGeometry* sphere = makeSphereMesh(2.0f, 2, {1, 0, 0}).toGeometry();
    struct Case {
        const char* name;
        phVector4 point;
        // Expected answers for a last argument of 0 and of 1. On this closed mesh they agree; they
        // differ only for the open box further down.
        int strict, lenient;
    };
    // From the centre, the line along x passes through the mesh vertices at x = 3 and x = -1,
    // where several triangles meet, and the point must still count as inside. The outside points
    // cover a mesh wholly ahead, wholly behind, and not on the line at all.
    const Case cases[] = {
        {"centre", {1, 0, 0}, 1, 1},
        {"off centre", {2.2f, 0.3f, -0.4f}, 1, 1},
        {"outside along the ray", {-4, 0.1f, 0.1f}, 0, 0},
        {"outside beyond the ray", {6, 0.1f, 0.1f}, 0, 0},
        {"outside, ray misses", {1, 5, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(phMeshPointInside(*sphere, c.point, {1, 0, 0}, 0), c.strict) << c.name;
        EXPECT_EQ(phMeshPointInside(*sphere, c.point, {1, 0, 0}, 1), c.lenient) << c.name;
    }
    delete sphere;

    // A box without its +x face: from inside, the ray along +x leaves through
    // the hole and only the -x face is hit behind.
    TestMesh open = makeBoxMesh({1, 1, 1});
    // Each face takes six indices, and the second face is the one whose corners all have the x bit
    // set, so entries 6 to 11 are the +x face.
    open.triangles.erase(open.triangles.begin() + 6, open.triangles.begin() + 12);
    phGeometry* g = open.toGeometry();
    EXPECT_EQ(phMeshPointInside(*g, {0.1f, 0.2f, 0.3f}, {1, 0, 0}, 0), 0);
    EXPECT_EQ(phMeshPointInside(*g, {0.1f, 0.2f, 0.3f}, {1, 0, 0}, 1), 1);
    delete g;
}

TEST(MeshPointInside, RandomPointsAgainstABox)
{
    phGeometry* box = makeBoxMesh({1, 2, 3}, {0.5f, 0, 0}).toGeometry();
    std::mt19937 rng(21);
    // The box fills 48 of the 512 units of volume sampled, so roughly 190 of the 2000 points fall
    // inside and both answers get tested.
    std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
    for (int i = 0; i < 2000; ++i) {
        const phVector4 p{coord(rng), coord(rng), coord(rng)};
        const float dx = std::fabs(p.x - 0.5f), dy = std::fabs(p.y), dz = std::fabs(p.z);
        // Points within 1e-3 of a face plane are skipped, because rounding could put them on
        // either side.
        if (std::fabs(dx - 1) < 1e-3f || std::fabs(dy - 2) < 1e-3f || std::fabs(dz - 3) < 1e-3f) continue;
        const int expected = dx < 1 && dy < 2 && dz < 3;
        // An oblique direction keeps the line off the triangles' shared edges.
        ASSERT_EQ(phMeshPointInside(*box, p, phNormalize({1, 0.3141f, 0.2718f}), 0), expected) << i;
    }
    delete box;
}

} // namespace
