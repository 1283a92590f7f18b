// Ray casts of the geometry shape: every method (BVM long and short casts,
// k-DOP tree, oriented-box tree, every triangle) finds the nearest crossing
// a double-precision test of every triangle finds; the cast is chosen by the
// ray's mode and length; bounding-volume data is built lazily.
#include "physics/base/system.h"
#include "physics/bvm/bvmcode.h"
#include "physics/dynamics/bvcache.h"
#include "physics/primitive/ray.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using V = phVector4;

class CollectQuery : public phRayQuery {
public:
    explicit CollectQuery(const phRay& ray) : phRayQuery(ray) {}
    bool addHit(const phRayHit& hit) override
    {
        hits.push_back(hit);
        return false;
    }
    const phRayHit* nearest() const
    {
        const phRayHit* best = nullptr;
        for (const phRayHit& h : hits)
            if (!best || h.distance < best->distance) best = &h;
        return best;
    }
    std::vector<phRayHit> hits;
};

struct Mesh {
    std::vector<V> vertices;
    std::vector<uint16_t> triangles;
    void add(V a, V b, V c)
    {
        const auto base = static_cast<uint16_t>(vertices.size());
        vertices.insert(vertices.end(), {a, b, c});
        triangles.insert(triangles.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
    }
    phGeometry* make() const
    {
        phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        g->appendTriangles(triangles.data(), static_cast<uint32_t>(triangles.size() / 3));
        return g;
    }
};

V randomPoint(std::mt19937& rng, float lo, float hi)
{
    std::uniform_real_distribution<float> u(lo, hi);
    return V(u(rng), u(rng), u(rng));
}

Mesh randomSoup(std::mt19937& rng, int n)
{
    Mesh m;
    for (int i = 0; i < n; ++i) {
        const V c = randomPoint(rng, -20, 20);
        m.add(c + randomPoint(rng, -4, 4), c + randomPoint(rng, -4, 4), c + randomPoint(rng, -4, 4));
    }
    return m;
}

Mesh terrain(int cells, float step, uint32_t seed)
{
    Mesh m;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bump(-1.0f, 1.0f);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            m.vertices.push_back(V(i * step - 20.0f, bump(rng) + 2.0f * std::sin(i * 0.3f), j * step - 20.0f));
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const auto a = static_cast<uint16_t>(j * (cells + 1) + i), b = static_cast<uint16_t>(a + 1);
            const auto c = static_cast<uint16_t>(a + cells + 1), d = static_cast<uint16_t>(c + 1);
            m.triangles.insert(m.triangles.end(), {a, c, b, b, c, d});
        }
    return m;
}

// Nearest crossing of segment s -> e with the shape's triangles, in world
// space and double precision, and whether the answer is clear-cut: no
// crossing lies near a triangle edge, near an end of the segment or nearly
// along its plane, and no second triangle is crossed at nearly the same
// distance (there the methods' tolerances may legitimately differ).
struct Truth {
    bool hit = false;
    bool clear = true;
    double distance = 0.0;
    int32_t triangle = -1;
    V normal;
};

Truth bruteForce(phBvmShape* shape, const V& s, const V& e)
{
    Truth truth;
    const double d[3] = {e.x - s.x, e.y - s.y, e.z - s.z};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const phGeometry* g = shape->geometry;
    std::vector<double> distances;
    for (uint32_t k = 0; k < g->getTriangleCount(); ++k) {
        const uint16_t* t = g->getTriangle(k);
        const V a = shape->getVertexWorld(t[0]), b = shape->getVertexWorld(t[1]), c = shape->getVertexWorld(t[2]);
        const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (nl < 1e-9) continue;
        const double ds = (n[0] * (s.x - a.x) + n[1] * (s.y - a.y) + n[2] * (s.z - a.z)) / nl;
        const double de = (n[0] * (e.x - a.x) + n[1] * (e.y - a.y) + n[2] * (e.z - a.z)) / nl;
        if (ds * de > 0.0 && std::fabs(ds) > 1e-3 && std::fabs(de) > 1e-3) continue;
        if (std::fabs(ds - de) < 0.05 * len) { // nearly along the plane
            if (ds * de <= 0.0 || std::fabs(ds) < 0.05 || std::fabs(de) < 0.05) truth.clear = false;
            continue;
        }
        const double f = ds / (ds - de);
        if (f < 0.002 || f > 0.998) {
            truth.clear = false;
            continue;
        }
        const double p[3] = {s.x + f * d[0], s.y + f * d[1], s.z + f * d[2]};
        // Barycentric coordinates of p, scaled to distances from the edges.
        const V corners[3] = {a, b, c};
        double minEdge = 1e30;
        for (int i = 0; i < 3; ++i) {
            const V& u = corners[i];
            const V& w = corners[(i + 1) % 3];
            const double g1[3] = {w.x - u.x, w.y - u.y, w.z - u.z}, pu[3] = {p[0] - u.x, p[1] - u.y, p[2] - u.z};
            const double cr[3] = {g1[1] * pu[2] - g1[2] * pu[1], g1[2] * pu[0] - g1[0] * pu[2],
                                  g1[0] * pu[1] - g1[1] * pu[0]};
            const double side = (cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2]) / nl;
            const double gl = std::sqrt(g1[0] * g1[0] + g1[1] * g1[1] + g1[2] * g1[2]);
            minEdge = std::min(minEdge, gl > 0 ? side / gl : -1.0);
        }
        if (std::fabs(minEdge) < 0.01) truth.clear = false;
        if (minEdge < 0) continue;
        distances.push_back(f * len);
        if (!truth.hit || f * len < truth.distance) {
            truth.hit = true;
            truth.distance = f * len;
            truth.triangle = static_cast<int32_t>(k);
            truth.normal = phNormalize(V(static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])));
        }
    }
    for (double x : distances)
        if (x != truth.distance && std::fabs(x - truth.distance) < 0.01) truth.clear = false;
    return truth;
}

struct BvmShapeRays : ::testing::Test {
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override
    {
        for (phRigidBody* b : bodies) delete b;
        for (phGeometry* g : geometries) delete g;
        phBaseSystem::quit();
    }
    // A body placed at `at`, turned by `turn`, carrying one shape over g;
    // mass 0 makes it fixed.
    phBvmShape* shapeOn(phGeometry* g, float mass, bool convex, const V& at, const phQuaternion& turn)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setPositionAndRotation(at, turn);
        phShapeDescription d;
        d.kind = PH_SHAPE_GEOMETRY;
        d.geometry = g;
        d.mass = mass;
        d.convexCount = convex ? 1 : 0;
        b->addShape(d);
        bodies.push_back(b);
        auto* s = static_cast<phBvmShape*>(b->shapes[0]);
        s->updateWorldTransform();
        return s;
    }
    phGeometry* keep(phGeometry* g)
    {
        geometries.push_back(g);
        return g;
    }
    std::vector<phRigidBody*> bodies;
    std::vector<phGeometry*> geometries;
};

TEST_F(BvmShapeRays, EveryMethodFindsTheNearestCrossingOfEveryTriangleTest)
{
    struct Method {
        const char* name;
        float mass;
        bool convex;
        void (phBvmShape::*ensure)();
        uint32_t mode;
        bool reportsIndex;
    };
    const Method methods[] = {
        {"BVM long cast", 0.0f, false, &phBvmShape::ensureBvm, phRay::MODE_LONG_BVM, true},
        {"BVM short cast", 0.0f, false, &phBvmShape::ensureBvm, phRay::MODE_SHORT_BVM, true},
        {"k-DOP tree", 0.0f, false, &phBvmShape::ensureKdop, phRay::MODE_AUTOMATIC, true},
        {"oriented-box tree", 2.0f, false, &phBvmShape::ensureObbTree, phRay::MODE_AUTOMATIC, true},
        {"every triangle", 2.0f, false, nullptr, phRay::MODE_AUTOMATIC, false},
        {"every triangle, convex test", 2.0f, true, nullptr, phRay::MODE_AUTOMATIC, false},
    };
    std::mt19937 rng(77);
    struct MeshCase {
        const char* name;
        Mesh mesh;
    };
    const MeshCase meshes[] = {{"random soup", randomSoup(rng, 600)}, {"terrain", terrain(24, 1.7f, 3)}};
    const phQuaternion turn(0.7f, phNormalize(V(0.3f, 0.8f, -0.2f)));
    for (const MeshCase& mc : meshes) {
        phGeometry* g = keep(mc.mesh.make());
        std::vector<phBvmShape*> shapes;
        for (const Method& m : methods) {
            phBvmShape* s = shapeOn(g, m.mass, m.convex, V(5, -3, 2), turn);
            if (m.ensure) (s->*m.ensure)();
            shapes.push_back(s);
        }
        ASSERT_NE(shapes[0]->bvm, nullptr);
        ASSERT_NE(shapes[2]->kdop, nullptr);
        ASSERT_NE(shapes[3]->obbTree, nullptr);
        int clearHits = 0;
        for (int r = 0; r < 600; ++r) {
            // Most rays aim through a random point of a random triangle, from
            // near it (short rays) or from far away; the rest are random.
            std::uniform_int_distribution<uint32_t> pick(0, g->getTriangleCount() - 1);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const uint16_t* t = g->getTriangle(pick(rng));
            float u = unit(rng), w = unit(rng);
            if (u + w > 1.0f) u = 1.0f - u, w = 1.0f - w;
            const V a = shapes[0]->getVertexWorld(t[0]), b = shapes[0]->getVertexWorld(t[1]);
            const V c = shapes[0]->getVertexWorld(t[2]);
            const V target = a + (b - a) * u + (c - a) * w;
            const V dir = phNormalize(randomPoint(rng, -1, 1));
            const float reach = (r % 3 == 0) ? 1.0f + 2.0f * unit(rng) : 10.0f + 30.0f * unit(rng);
            V s = target + dir * reach, e = target - dir * (reach * unit(rng) * 2.0f);
            if (r % 5 == 4) s = randomPoint(rng, -25, 30), e = randomPoint(rng, -25, 30);
            // Every method sees the same body placement; the truth is taken
            // from one shape (they share geometry and placement).
            const Truth truth = bruteForce(shapes[0], s, e);
            if (!truth.clear) continue;
            if (truth.hit) ++clearHits;
            for (size_t i = 0; i < shapes.size(); ++i) {
                SCOPED_TRACE(std::string(mc.name) + ", " + methods[i].name + ", ray " + std::to_string(r));
                CollectQuery q(phRay(s, e, methods[i].mode));
                const bool any = shapes[i]->castRay(q);
                ASSERT_EQ(any, truth.hit);
                ASSERT_EQ(q.hits.empty(), !truth.hit);
                if (!truth.hit) continue;
                const phRayHit* h = q.nearest();
                EXPECT_NEAR(h->distance, truth.distance, 2e-3 * (1.0 + truth.distance));
                EXPECT_EQ(h->subPart, methods[i].reportsIndex ? truth.triangle : -1);
                EXPECT_GT(std::fabs(phDot(h->normal, truth.normal)), 0.999f);
                EXPECT_NEAR(phLength(h->normal), 1.0f, 1e-4f);
                EXPECT_EQ(h->shape, shapes[i]);
            }
        }
        EXPECT_GT(clearHits, 50) << mc.name; // the rays do exercise hits
    }
}

// Two parallel triangles 1 apart, crossed by a vertical ray: the short cast
// reports both crossings, the long one only the nearer.
Mesh twoFloors()
{
    Mesh m;
    for (float y : {0.0f, 1.0f}) m.add(V(-5, y, -5), V(-5, y, 5), V(5, y, -5));
    return m;
}

TEST_F(BvmShapeRays, RayModeAndLengthChooseTheCast)
{
    phGeometry* g = keep(twoFloors().make());
    phBvmShape* s = shapeOn(g, 0.0f, false, V(0, 0, 0), phIdentityQuaternion);
    s->computeAabb(0.1f); // fixed non-convex: BVM code
    ASSERT_NE(s->bvm, nullptr);
    ASSERT_FLOAT_EQ(s->getShortCastLimit(), 3.0f); // twice the default threshold 1.5
    struct Case {
        float length;
        uint32_t mode;
        size_t hits;
    };
    // The ray starts 1.5 above the upper floor: both floors lie within 3.
    const Case cases[] = {
        {3.0f, phRay::MODE_AUTOMATIC, 2},
        {3.01f, phRay::MODE_AUTOMATIC, 1},
        {3.0f, phRay::MODE_LONG_BVM, 1},
        {10.0f, phRay::MODE_SHORT_BVM, 2},
        {10.0f, 7u, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + " mode " + std::to_string(c.mode));
        const V start(-1, 2.5f, -1);
        CollectQuery q(phRay(start, start - V(0, c.length, 0), c.mode));
        EXPECT_TRUE(s->castRay(q));
        ASSERT_EQ(q.hits.size(), c.hits);
        EXPECT_NEAR(q.nearest()->distance, 1.5f, 1e-5f);
        EXPECT_EQ(q.nearest()->subPart, 1);
        EXPECT_NEAR(q.nearest()->normal.y * q.nearest()->normal.y, 1.0f, 1e-6f);
    }
}

// A query that has shortened its current ray (to the nearest hit so far)
// still gets distances from the ray's start, in length units.
TEST_F(BvmShapeRays, ShortCastDistancesFollowTheCurrentRay)
{
    phGeometry* g = keep(twoFloors().make());
    phBvmShape* s = shapeOn(g, 0.0f, false, V(0, 0, 0), phIdentityQuaternion);
    s->ensureBvm();
    const V start(-1, 4, -1);
    CollectQuery q(phRay(start, start - V(0, 8, 0), phRay::MODE_SHORT_BVM));
    q.currentRay = phRay(start, start - V(0, 3.5f, 0)); // down to y = 0.5
    EXPECT_TRUE(s->castRay(q));
    ASSERT_EQ(q.hits.size(), 1u);
    EXPECT_NEAR(q.hits[0].distance, 3.0f, 1e-5f);
}

// Convex geometries go through the k-DOP tree only from 50 triangles on; the
// tree reports the triangle index, the test of every triangle -1.
TEST_F(BvmShapeRays, ConvexMeshesUseTheTreeFromFiftyTriangles)
{
    for (int n : {49, 50}) {
        SCOPED_TRACE(n);
        Mesh m;
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(i);
            m.add(V(x, 0, -1), V(x, 0, 1), V(x + 1, 0, -1));
        }
        phGeometry* g = keep(m.make());
        phBvmShape* s = shapeOn(g, 0.0f, true, V(0, 0, 0), phIdentityQuaternion);
        s->ensureKdop();
        ASSERT_NE(s->kdop, nullptr);
        CollectQuery q(phRay(V(10.2f, 5, -0.5f), V(10.2f, -5, -0.5f)));
        EXPECT_TRUE(s->castRay(q));
        ASSERT_EQ(q.hits.size(), 1u);
        EXPECT_NEAR(q.hits[0].distance, 5.0f, 1e-5f);
        EXPECT_EQ(q.hits[0].subPart, n >= 50 ? 10 : -1);
    }
}

TEST_F(BvmShapeRays, FixedMeshesGetCodeAndMovingMeshesATreeAtTheirFirstBox)
{
    phGeometry* g = keep(terrain(6, 2.0f, 9).make());
    phBvDataCache* cache = phBvDataCache::getInstance();
    phBvmShape* fixedA = shapeOn(g, 0.0f, false, V(0, 0, 0), phIdentityQuaternion);
    phBvmShape* fixedB = shapeOn(g, 0.0f, false, V(0, 0, 0), phIdentityQuaternion);
    phBvmShape* moving = shapeOn(g, 3.0f, false, V(0, 0, 0), phIdentityQuaternion);
    EXPECT_EQ(fixedA->bvm, nullptr); // nothing before the first box
    fixedA->computeAabb(0.1f);
    fixedB->computeAabb(0.1f);
    moving->computeAabb(0.1f);
    ASSERT_NE(fixedA->bvm, nullptr);
    EXPECT_EQ(fixedA->bvm, fixedB->bvm); // one code block for the geometry
    EXPECT_EQ(fixedA->kdop, nullptr);
    EXPECT_EQ(moving->bvm, nullptr);
    EXPECT_NE(moving->obbTree, nullptr);
    EXPECT_EQ(cache->getMisses(phBvDataCache::BVM), 1u);
    EXPECT_EQ(cache->getHits(phBvDataCache::BVM), 1u);
    const auto* code = static_cast<const phBvmCode*>(fixedA->bvm);
    EXPECT_TRUE(phBvmValidateCode(code, code->size));
}

} // namespace
