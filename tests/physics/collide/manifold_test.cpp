#include "physics/collide/manifold.h"

#include "physics/base/system.h"

#include <gtest/gtest.h>

namespace {

phContactPoint pointAt(const phVector4& position, const phVector4& normal)
{
    phContactPoint p;
    p.position = position;
    p.normal = normal;
    p.localA = position;
    p.localB = position;
    p.valid = 1;
    return p;
}

class ContactManifold : public ::testing::Test {
protected:
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override { phBaseSystem::quit(); }
};

TEST_F(ContactManifold, KeepsPointOnlyForStableFeaturePairs)
{
    const phVector4 v[3];
    struct Case {
        uint32_t size;
        int a[3], b[3]; // vertex identities
        bool keep;
    } const cases[] = {
        {1, {0, 0, 0}, {0, 0, 0}, false}, {2, {0, 0, 0}, {0, 0, 0}, false}, // vertex against vertex
        {2, {0, 1, 0}, {0, 0, 0}, true},                                    // edge against vertex
        {2, {0, 1, 0}, {0, 1, 0}, true},                                    // edge against edge
        {3, {0, 0, 0}, {0, 1, 2}, true},                                    // vertex against face
        {3, {0, 1, 2}, {1, 1, 1}, true},                                    // face against vertex
        {3, {0, 1, 2}, {0, 0, 1}, false},                                   // a face with an edge
        {3, {0, 0, 1}, {0, 1, 1}, true},                                    // two edges
        {4, {0, 1, 2}, {0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        phClosestPointSimplex s;
        s.size = c.size;
        for (int i = 0; i < 3; ++i) {
            s.verticesA[i] = &v[c.a[i]];
            s.verticesB[i] = &v[c.b[i]];
        }
        EXPECT_EQ(c.keep, phKeepsPoint(s)) << "size " << c.size << " case a " << c.a[0] << c.a[1] << c.a[2];
    }
}

TEST_F(ContactManifold, AddPointMergesCloseSimilarPointsOnly)
{
    const float tol = 0.1f;
    struct Case {
        phVector4 position;
        phVector4 normal;
        size_t stored;
    } const cases[] = {
        {{0.05f, 0.0f, 0.0f}, {0.0f, 0.9f, std::sqrt(1.0f - 0.81f)}, 1}, // 0.05 apart, dot 0.9: merge
        {{0.05f, 0.0f, 0.0f}, {0.0f, 0.8f, 0.6f}, 2},                    // dot exactly 0.8: both stay
        {{0.1f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 2},                     // exactly the bound away: both
        {{0.0f, 0.0f, 0.09f}, {0.0f, 1.0f, 0.0f}, 1},
    };
    for (const Case& c : cases) {
        phContactManifold m;
        m.reset(tol);
        m.addPoint(pointAt({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
        m.addPoint(pointAt(c.position, c.normal));
        ASSERT_EQ(c.stored, m.points.size()) << c.position.x << " " << c.normal.y;
        if (c.stored == 1) {
            EXPECT_FLOAT_EQ(c.position.x, m.points[0].position.x) << "the new point overwrites";
        }
    }
}

TEST_F(ContactManifold, RefreshFollowsTheWitnessesAndDropsSeparatedPoints)
{
    phContactManifold m;
    m.reset(0.1f);
    // Witness pairs 0.05, 0.09999 and exactly 0.1 apart along the normal.
    const float gaps[] = {0.05f, 0.099f, 0.1f};
    for (float g : gaps) {
        phContactPoint p = pointAt({}, {0.0f, 1.0f, 0.0f});
        p.localA = {g * 10.0f, g, 0.0f};
        p.localB = {g * 10.0f, 0.0f, 0.0f};
        m.points.push_back(p);
    }
    phTransform a = phIdentityTransform, b = phIdentityTransform;
    b.setTranslation({0.0f, -0.01f, 0.0f}); // B moved 0.01 down: every gap grows by 0.01
    m.refresh(a, b);
    ASSERT_EQ(1u, m.points.size());
    EXPECT_NEAR(0.06f, m.points[0].distance, 1e-6f);
    EXPECT_NEAR(0.5f, m.points[0].position.x, 1e-6f);
    EXPECT_NEAR(0.02f, m.points[0].position.y, 1e-6f); // midway between y 0.05 and y -0.01
}

// A convex pair: stored points far from the new one are reported again; one
// near it keeps the new point out of the manifold and is not reported.
TEST_F(ContactManifold, ConvexUpdateReportsFarPointsAndStoresStableNewOnes)
{
    const float tol = 0.1f;
    const phVector4 v[3];
    phClosestPointSimplex edgeFace; // stable: edge against face
    edgeFace.size = 2;
    edgeFace.verticesA[0] = &v[0];
    edgeFace.verticesA[1] = &v[1];
    edgeFace.verticesB[0] = edgeFace.verticesB[1] = &v[2];
    phClosestPointSimplex vertexVertex;
    vertexVertex.size = 2;
    vertexVertex.verticesA[0] = vertexVertex.verticesA[1] = &v[0];
    vertexVertex.verticesB[0] = vertexVertex.verticesB[1] = &v[1];

    struct Case {
        float storedX; // a stored point at (x, gap 0.05)
        const phClosestPointSimplex* simplex;
        size_t reported; // records in the list afterwards
        size_t stored;
    } const cases[] = {
        {1.0f, &edgeFace, 2, 2},     // far: reported, the new one stored
        {0.39f, &edgeFace, 1, 1},    // within 4 x tolerance: not reported, new not stored
        {1.0f, &vertexVertex, 2, 1}, // unstable new point: reported, never stored
    };
    for (const Case& c : cases) {
        phAgentCacheSlot slot;
        slot.simplex = *c.simplex;
        phContactPoint stored = pointAt({c.storedX, 0.025f, 0.0f}, {0.0f, 1.0f, 0.0f});
        stored.localA = {c.storedX, 0.05f, 0.0f};
        stored.localB = {c.storedX, 0.0f, 0.0f};
        slot.points.push_back(stored);
        phContactList contacts;
        contacts.push_back(phContactRecord(nullptr, nullptr, pointAt({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f})));
        phUpdateConvexManifold(phIdentityTransform, phIdentityTransform, slot, contacts, tol);
        ASSERT_EQ(c.reported, contacts.size()) << c.storedX;
        EXPECT_EQ(c.stored, slot.points.size()) << c.storedX;
        if (c.reported == 2) {
            EXPECT_NEAR(0.05f, contacts[1].point.distance, 1e-6f);
            EXPECT_NEAR(c.storedX, contacts[1].point.position.x, 1e-6f);
        }
    }
}

// A plane manifold re-measures stored support vertices against the plane.
TEST_F(ContactManifold, PlaneUpdateMeasuresStoredVerticesAgainstThePlane)
{
    const float tol = 0.1f;
    phPlacedPlane plane;
    plane.plane.set({0.0f, 1.0f, 0.0f}, 0.0f);
    phTransform planeWorld = phIdentityTransform;
    plane.world = &planeWorld;
    phTransform support = phIdentityTransform;
    support.setTranslation({0.0f, 0.5f, 0.0f}); // the support side lifted by 0.5

    phContactManifold m;
    m.reset(tol);
    // Local vertices at heights -0.47 (world 0.03), -0.35 (0.15: too high) and
    // -0.48 near the new point.
    const phVector4 locals[] = {{2.0f, -0.47f, 0.0f}, {-2.0f, -0.35f, 0.0f}, {0.1f, -0.48f, 0.0f}};
    for (const phVector4& l : locals) {
        phContactPoint p = pointAt({}, {0.0f, 1.0f, 0.0f});
        p.localA = l;
        m.points.push_back(p);
    }
    phContactList contacts;
    contacts.push_back(phContactRecord(nullptr, nullptr, pointAt({0.0f, 0.01f, 0.0f}, {0.0f, 1.0f, 0.0f})));
    phUpdatePlaneManifold(support, plane, m, contacts, tol);
    ASSERT_EQ(2u, contacts.size());
    EXPECT_NEAR(0.03f, contacts[1].point.distance, 1e-6f);
    EXPECT_NEAR(2.0f, contacts[1].point.position.x, 1e-6f);
    EXPECT_NEAR(0.015f, contacts[1].point.position.y, 1e-6f); // midway to the plane
    EXPECT_EQ(2u, m.points.size()) << "the high point is dropped, the new one not stored";
}

} // namespace
