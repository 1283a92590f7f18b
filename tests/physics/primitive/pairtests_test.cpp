#include "physics/primitive/pairtests.h"

#include "physics/geometry/triangledistance.h"
#include "shapes_fixture.h"

#include <gtest/gtest.h>

namespace {

phTransform placed(float angleAboutZ, const phVector4& translation)
{
    phTransform t;
    t.setIdentity();
    const float c = std::cos(angleAboutZ), s = std::sin(angleAboutZ);
    t.rotation(0, 0) = c;
    t.rotation(0, 1) = -s;
    t.rotation(1, 0) = s;
    t.rotation(1, 1) = c;
    t.setTranslation(translation);
    return t;
}

TEST(PlaneDistance, BoxAboveAndOnTheGround)
{
    // Ground plane y = 0 (normal +y, offset 0) in its own frame, raised to y = 1.
    const phTransform groundFrame = placed(0.0f, {0, 1, 0});
    const phPlacedPlane ground{{{0, 1, 0}, 0.0f}, &groundFrame};
    struct Case {
        const char* name;
        phVector4 centre;
        float distance;
    };
    const Case cases[] = {
        {"lifted by 0.75", {3, 2.25f, -1}, 0.75f},
        {"lowest corners exactly on the plane", {0, 1.5f, 0}, 0.0f},
        {"sunk in", {0, 1.25f, 0}, -1.0f},
    };
    for (const Case& c : cases) {
        for (int form = 0; form < 2; ++form) {
            OwnedPiece box = makeBox({0.5f, 0.5f, 0.5f}, c.centre, form == 1);
            phConvexSupportCache cache = box.cache();
            phContactPoint out;
            const float d =
                form == 0 ? planeDistanceBruteForce(cache, ground, out) : planeDistanceConvex(cache, ground, out);
            EXPECT_NEAR(d, c.distance, 1e-6f) << c.name << " form " << form;
            if (c.distance < 0) {
                EXPECT_EQ(out.valid, 0u) << c.name;
                continue;
            }
            EXPECT_EQ(out.valid, 1u) << c.name;
            EXPECT_NEAR(out.normal.y, 1.0f, 1e-6f) << c.name;
            EXPECT_NEAR(out.localA.y, -0.5f, 1e-6f) << c.name;
            EXPECT_NEAR(out.position.y, 1.0f + c.distance / 2, 1e-6f) << c.name;
            // The foot point lies on the plane, in the plane's frame.
            EXPECT_NEAR(out.localB.y, 0.0f, 1e-6f) << c.name;
        }
    }
}

TEST(PlaneDistance, TurnedPlaneAndSphere)
{
    // The plane x = 2 given as normal +y in a frame turned -90 degrees about z
    // (local +y becomes world +x) and moved to x = 2.
    const phTransform frame = placed(-phPi / 2, {2, 0, 0});
    const phPlacedPlane wall{{{0, 1, 0}, 0.0f}, &frame};
    SphereSource sphere;
    sphere.centre = {5, 1, 0};
    sphere.radius = 1.0f;
    phContactPoint out;
    EXPECT_NEAR(planeDistanceImplicit(sphere, wall, out), 2.0f, 1e-5f);
    EXPECT_NEAR(out.normal.x, 1.0f, 1e-5f);
    EXPECT_NEAR(out.localA.x, 4.0f, 1e-5f); // the sphere's lowest point, in the world
    EXPECT_NEAR(out.position.x, 3.0f, 1e-5f);

    sphere.centre = {2.5f, 0, 0};
    phContactPoint none;
    EXPECT_EQ(planeDistanceImplicit(sphere, wall, none), -1.0f);
    EXPECT_EQ(none.valid, 0u);
}

TEST(SphereSphere, GapAlongTheLineOfCentres)
{
    struct Case {
        const char* name;
        phVector4 a;
        float ra;
        phVector4 b;
        float rb;
        float distance;
        phVector4 normal;
    };
    const Case cases[] = {
        {"apart along x", {5, 1, 0}, 1.0f, {1, 1, 0}, 2.0f, 1.0f, {1, 0, 0}},
        {"apart along a diagonal", {3, 4, 0}, 0.5f, {0, 0, 0}, 1.5f, 3.0f, {0.6f, 0.8f, 0}},
        {"overlapping", {0, 0, 1}, 1.0f, {0, 0, 0}, 1.0f, -1.0f, {0, 0, 1}},
        {"coincident centres", {2, 2, 2}, 0.75f, {2, 2, 2}, 0.5f, -1.25f, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        phVector4 n;
        const float d = sphereSphereDistance(c.a, c.ra, c.b, c.rb, n);
        EXPECT_NEAR(d, c.distance, 1e-6f) << c.name;
        EXPECT_NEAR(n.x, c.normal.x, 1e-6f) << c.name;
        EXPECT_NEAR(n.y, c.normal.y, 1e-6f) << c.name;
        EXPECT_NEAR(n.z, c.normal.z, 1e-6f) << c.name;
    }
    phVector4 n;
    const float d = sphereSphereDistance({5, 1, 0}, 1.0f, {1, 1, 0}, 2.0f, n);
    phContactPoint out;
    out.localA = {9, 9, 9};
    fillSphereSphereContact(out, {1, 1, 0}, 2.0f, d, n);
    EXPECT_EQ(out.valid, 1u);
    EXPECT_NEAR(out.position.x, 3.5f, 1e-6f); // middle of the gap [3, 4]
    EXPECT_EQ(out.localA.x, 9.0f);
}

TEST(SphereTriangle, DistanceBands)
{
    const phVector4 tri[3] = {{-1, 0, -1}, {2, 0, -1}, {-1, 0, 2}};
    struct Case {
        const char* name;
        float gap; // sphere surface above the face
        float result;
        bool filled;
    };
    const Case cases[] = {
        {"just touching counts as overlap", 0.000005f, -1.0f, false},
        {"penetrating", -0.2f, -1.0f, false},
        {"thin gap gives a contact", 0.0001f, 0.0001f, true},
        {"inside the tolerance", 0.05f, 0.05f, true},
        {"beyond the tolerance", 0.5f, 0.5f, false},
    };
    for (const Case& c : cases) {
        phContactPoint out;
        uint8_t feature = 0xff;
        const float radius = 0.5f;
        const float d = sphereTriangleDistance(tri, {0, radius + c.gap, 0}, radius, out, feature, 0.1f);
        EXPECT_NEAR(d, c.result, 2e-6f) << c.name;
        EXPECT_EQ(out.valid, c.filled ? 1u : 0u) << c.name;
        if (c.filled) {
            EXPECT_EQ(feature, phTriangleFeature(PH_FEATURE_FACE)) << c.name;
            EXPECT_NEAR(out.normal.y, 1.0f, 1e-6f) << c.name;
            EXPECT_NEAR(out.localA.y, c.gap, 1e-6f) << c.name;
            EXPECT_NEAR(out.localB.y, 0.0f, 1e-6f) << c.name;
            EXPECT_NEAR(out.position.y, c.gap / 2, 1e-6f) << c.name;
        }
    }
}

// Two triangles sharing the edge (0,0,0)-(0,0,1) along z; the second triangle's
// free corner is at (1, h, 0). h < 0 bends it down into a ridge, h > 0 up into
// a valley. The first triangle leans to -x and slightly down.
struct Hinge {
    phVector4 vertices[4];
    uint16_t triangles[6] = {0, 1, 2, 1, 0, 3};

    explicit Hinge(float h)
    {
        vertices[0] = {0, 0, 0};
        vertices[1] = {0, 0, 1};
        vertices[2] = {-1, -0.2f, 0.5f};
        vertices[3] = {1, h, 0.5f};
    }
};

TEST(SphereTriangle, EdgeContactsOnValleysAreRejected)
{
    struct Case {
        const char* name;
        float h;
        bool accepted;
    };
    const Case cases[] = {{"ridge", -0.5f, true}, {"valley", 0.5f, false}};
    phTransform identity;
    identity.setIdentity();
    for (const Case& c : cases) {
        const Hinge mesh(c.h);
        // A sphere above the shared edge, a little to +x: the first triangle's
        // nearest feature is that edge.
        const phVector4 tri[3] = {mesh.vertices[0], mesh.vertices[1], mesh.vertices[2]};
        phContactPoint out;
        uint8_t feature = 0;
        const phVector4 centre{0.05f, 0.3f, 0.5f};
        ASSERT_GT(sphereTriangleDistance(tri, centre, 0.25f, out, feature, 0.1f), 0.0f) << c.name;
        ASSERT_EQ(phTriangleFeatureKindOf(feature), PH_FEATURE_EDGE) << c.name;

        const uint16_t* gathered[2] = {&mesh.triangles[0], &mesh.triangles[3]};
        EXPECT_EQ(validateSphereTriangleContact(out, &mesh.triangles[0], mesh.vertices, feature, gathered, identity),
                  c.accepted)
            << c.name;
        const int32_t indices[2] = {0, 1};
        EXPECT_EQ(
            validateSphereTriangleContactIndexed(out, 0, mesh.triangles, mesh.vertices, feature, indices, identity),
            c.accepted)
            << c.name;
        // Alone, the triangle keeps its contact.
        EXPECT_TRUE(validateSphereTriangleContact(out, &mesh.triangles[0], mesh.vertices, feature,
                                                  std::span<const uint16_t* const>(gathered, 1), identity))
            << c.name;
    }
}

TEST(SphereTriangle, VertexContactsAgainstRaisedNeighbours)
{
    // A fan around vertex 0 at the origin; the sphere sits above vertex 0,
    // offset so triangle 0 reports the vertex.
    phVector4 vertices[4] = {{0, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {-1, 0, 1}};
    const uint16_t triangles[6] = {0, 1, 2, 0, 3, 1};
    phTransform identity;
    identity.setIdentity();
    const phVector4 tri[3] = {vertices[0], vertices[1], vertices[2]};
    phContactPoint out;
    uint8_t feature = 0;
    ASSERT_GT(sphereTriangleDistance(tri, {0.3f, 0.5f, 0.3f}, 0.2f, out, feature, 0.5f), 0.0f);
    ASSERT_EQ(feature, phTriangleFeature(PH_FEATURE_VERTEX, 0));
    const int32_t set[2] = {0, 1};
    // Flat neighbour away from the sphere: its edges from vertex 0 do not
    // climb along the contact normal.
    EXPECT_TRUE(validateSphereTriangleContactIndexed(out, 0, triangles, vertices, feature, set, identity));
    // Raise the neighbour's far corner: its edge from vertex 0 now climbs along
    // the normal, so the neighbour owns the contact.
    vertices[3].y = 2.0f;
    EXPECT_FALSE(validateSphereTriangleContactIndexed(out, 0, triangles, vertices, feature, set, identity));
    // Face contacts are never rejected.
    EXPECT_TRUE(validateSphereTriangleContactIndexed(out, 0, triangles, vertices, phTriangleFeature(PH_FEATURE_FACE),
                                                     set, identity));
}

TEST(TriangleTriangleDistance, PlacedTriangles)
{
    const phVector4 vertices[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const uint16_t tri[3] = {0, 1, 2};
    const phTransform a = placed(0.0f, {0, 2, 0});
    const phTransform b = placed(phPi / 2, {0, 0, 0});
    // B turned about z lies in the plane x = 0 ... its points (0, y, z) with
    // y in [0,1]; A lies in y = 2. Nearest: A's (0,2,0) to B's (0,1,0).
    phContactPoint point;
    EXPECT_NEAR(triangleTriangleDistance(point, vertices, tri, vertices, tri, a, b), 1.0f, 1e-5f);
    EXPECT_EQ(point.valid, 1u);
    EXPECT_NEAR(point.normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(point.position.y, 1.5f, 1e-5f);

    const phTransform c = placed(phPi / 2, {0, 1.5f, 0.2f});
    phContactPoint crossing;
    EXPECT_EQ(triangleTriangleDistance(crossing, vertices, tri, vertices, tri, a, c), -1.0f);
    EXPECT_EQ(crossing.valid, 0u);
    EXPECT_NEAR(crossing.distance, 0.0f, 1e-6f);
}

// Triangles of a body that touch or cross the triangles of a ground get a
// push out the shorter way, turned from the ground (B) towards the body (A),
// with the depth as a negative distance: out of the ground's top, never
// sideways along it nor down under it.
TEST(TriangleTrianglePenetration, PushesTheBodyOutOfTheGround)
{
    // The ground: one large triangle in the plane y = 0 facing up.
    const phVector4 ground[3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}};
    const uint16_t tri[3] = {0, 1, 2};
    const phTransform identity = placed(0.0f, {0, 0, 0});
    struct Case {
        const char* what;
        phVector4 body[3];
        float distance;
        phVector4 normal;
    };
    const Case cases[] = {
        // A body's bottom face (facing down) lying on the ground: out
        // through the ground's front, whichever way the pair is named.
        {"flat, touching", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 0.0f, {0, 1, 0}},
        // A side face standing mostly above the ground, its lower edge 0.03
        // below: out upwards by 0.03, not sideways.
        {"side, pierced", {{0, -0.03f, 0}, {0, 0.09f, 0}, {0, -0.03f, 1}}, -0.03f, {0, 1, 0}},
        // A tilted face: its lowest corner 0.05 under the ground.
        {"tilted, corner under", {{0, -0.05f, 0}, {1, 0.2f, 0}, {0, 0.3f, 1}}, -0.05f, {0, 1, 0}},
        // Mostly under the ground's top: still out through the top, by the
        // depth of its lowest edge.
        {"side, mostly under", {{0, -0.09f, 0}, {0, 0.01f, 0}, {0, -0.09f, 1}}, -0.09f, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phContactPoint point;
        ASSERT_EQ(triangleTriangleDistance(point, c.body, tri, ground, tri, identity, identity), -1.0f);
        EXPECT_NEAR(triangleTrianglePenetration(point, c.body, tri, ground, tri, identity, identity), c.distance,
                    1e-5f);
        EXPECT_NEAR(point.distance, c.distance, 1e-5f);
        EXPECT_EQ(point.valid, 1u);
        EXPECT_NEAR(point.normal.x, c.normal.x, 1e-5f);
        EXPECT_NEAR(point.normal.y, c.normal.y, 1e-5f);
        EXPECT_NEAR(point.normal.z, c.normal.z, 1e-5f);
        // The position lies where the two triangles meet.
        EXPECT_NEAR(point.position.y, 0.0f, 1e-4f);
        // The same pair named the other way round pushes the other way.
        phContactPoint swapped;
        EXPECT_NEAR(triangleTrianglePenetration(swapped, ground, tri, c.body, tri, identity, identity), c.distance,
                    1e-5f);
        EXPECT_NEAR(swapped.normal.y, -c.normal.y, 1e-5f);
    }
}

// A separate pair of triangles is met from behind when the body's triangle
// lies behind the ground's face and the ground's behind the body's: the
// bottom of a body sunk under a ground's top. A face seen from its front by
// either triangle keeps the contact.
TEST(TriangleTrianglePenetration, ContactsMetFromBehindBothFaces)
{
    const phVector4 ground[3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}}; // faces up
    const uint16_t tri[3] = {0, 1, 2};
    const phTransform identity = placed(0.0f, {0, 0, 0});
    struct Case {
        const char* what;
        float y;
        bool facesDown;
        bool fromBehind;
    };
    const Case cases[] = {
        {"body's bottom above the top", 0.05f, true, false},
        {"body's bottom under the top", -0.05f, true, true},
        {"body's top under the top", -0.05f, false, false},
        {"body's top above the top", 0.05f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const phVector4 down[3] = {{0, c.y, 0}, {1, c.y, 0}, {0, c.y, 1}};
        const phVector4 up[3] = {{0, c.y, 0}, {0, c.y, 1}, {1, c.y, 0}};
        const phVector4* body = c.facesDown ? down : up;
        phContactPoint point;
        ASSERT_NEAR(triangleTriangleDistance(point, body, tri, ground, tri, identity, identity), 0.05f, 1e-5f);
        EXPECT_EQ(triangleContactFromBehind(point, body, tri, ground, tri, identity, identity), c.fromBehind);
    }
}

} // namespace
