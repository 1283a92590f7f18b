// Shapes: analytic ray casts, boxes, point containment, contact records.
#include "physics/dynamics/shape.h"

#include "physics/base/system.h"
#include "physics/primitive/contact.h"
#include "physics/primitive/ray.h"
#include "physics/dynamics/rigidbody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Keeps every hit in the order reported. Returning false lets the cast go on: the sphere test
// expects entry and exit from one ray.
class CollectQuery : public phRayQuery {
public:
    explicit CollectQuery(const phRay& ray) : phRayQuery(ray) {}
    bool addHit(const phRayHit& hit) override
    {
        hits.push_back(hit);
        return false;
    }
    std::vector<phRayHit> hits;
};

// Bodies made through body() are deleted in TearDown, before quit, so a test that stops at a
// failed ASSERT still releases them.
struct Fixture : ::testing::Test {
    void SetUp() override { phBaseSystem::init(); }
    void TearDown() override
    {
        for (phRigidBody* b : bodies) delete b;
        phBaseSystem::quit();
    }
    phRigidBody* body(const phVector4& at)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setPositionAndRotation(at, phIdentityQuaternion);
        bodies.push_back(b);
        return b;
    }
    std::vector<phRigidBody*> bodies;
};

using ShapeRays = Fixture;

// The distance is a length from the start of the ray, not a fraction of it: a 10 m ray that enters
// the sphere after 4 m expects 4, not 0.4.
struct ExpectedHit {
    float distance;
    phVector4 normal;
};

TEST_F(ShapeRays, SphereHitsMatchTheAnalyticIntersections)
{
    // Unit sphere centred at (0, 0, 5).
    phRigidBody* b = body({0.0f, 0.0f, 5.0f});
    phShapeDescription d;
    d.kind = PH_SHAPE_SPHERE;
    d.radius = 1.0f;
    d.mass = 1.0f;
    phShape* sphere = b->addShape(d);
    ASSERT_NE(sphere, nullptr);
    sphere->computeAabb(0.0f);

    const float s = 0.8f; // sqrt(1 - 0.6^2)
    // Hits are listed from the nearest to the farthest. The off-centre ray at x = 0.6 meets the
    // sphere 0.8 either side of z = 5, at 4.2 and 5.8. A crossing behind the start or past the end
    // is not reported, which leaves one hit for a ray that starts or ends inside. A tangent ray
    // still reports two hits, both at the one point it touches.
    struct Case {
        const char* what;
        phVector4 start, end;
        std::vector<ExpectedHit> hits;
    } cases[] = {
        {"through the centre", {0, 0, 0}, {0, 0, 10}, {{4.0f, {0, 0, -1}}, {6.0f, {0, 0, 1}}}},
        {"off centre", {0.6f, 0, 0}, {0.6f, 0, 10}, {{5.0f - s, {0.6f, 0, -s}}, {5.0f + s, {0.6f, 0, s}}}},
        {"starting inside: exit only", {0, 0, 5}, {0, 0, 10}, {{1.0f, {0, 0, 1}}}},
        {"tangent: two equal hits", {1, -5, 5}, {1, 5, 5}, {{5.0f, {1, 0, 0}}, {5.0f, {1, 0, 0}}}},
        {"ending before the sphere", {0, 0, 0}, {0, 0, 3.5f}, {}},
        {"passing beside", {2, 0, 0}, {2, 0, 10}, {}},
        {"ending inside: entry only", {0, 0, 0}, {0, 0, 5}, {{4.0f, {0, 0, -1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectQuery q(phRay(c.start, c.end));
        // The return value must agree with the hits: true exactly when at least one was added.
        EXPECT_EQ(sphere->castRay(q), !c.hits.empty());
        // An ASSERT, since the loop below indexes both lists by the expected count.
        ASSERT_EQ(q.hits.size(), c.hits.size());
        for (size_t i = 0; i < c.hits.size(); ++i) {
            EXPECT_NEAR(q.hits[i].distance, c.hits[i].distance, 1e-4f);
            EXPECT_NEAR(q.hits[i].normal.x, c.hits[i].normal.x, 1e-4f);
            EXPECT_NEAR(q.hits[i].normal.y, c.hits[i].normal.y, 1e-4f);
            EXPECT_NEAR(q.hits[i].normal.z, c.hits[i].normal.z, 1e-4f);
            EXPECT_EQ(q.hits[i].shape, sphere);
            // The hit carries the friction of the body that owns the shape.
            EXPECT_FLOAT_EQ(q.hits[i].friction, b->friction);
        }
    }
}

TEST_F(ShapeRays, PlaneHitsWhereTheSegmentCrosses)
{
    // Ground y = 0 (solid below).
    phRigidBody* b = body({0.0f, 0.0f, 0.0f});
    phShapeDescription d;
    d.kind = PH_SHAPE_PLANE;
    d.planeNormal = {0.0f, 3.0f, 0.0f}; // normalised by the shape
    d.planeDistance = 0.0f;
    phShape* plane = b->addShape(d);
    // A segment that ends on the plane counts as a hit, a parallel one does not. The slanted ray
    // is 2 * sqrt(2) long and crosses halfway, at sqrt(2).
    struct Case {
        const char* what;
        phVector4 start, end;
        bool hit;
        float distance;
    } cases[] = {
        {"straight down", {0, 2, 0}, {0, -2, 0}, true, 2.0f},
        {"ending exactly on the plane", {0, 3, 0}, {0, 0, 0}, true, 3.0f},
        {"slanted", {1, 1, 0}, {3, -1, 0}, true, std::sqrt(2.0f)},
        {"from below, upwards", {0, -1, 0}, {0, 3, 0}, true, 1.0f},
        {"above, parallel", {0, 1, 0}, {5, 1, 0}, false, 0.0f},
        {"above, not reaching", {0, 5, 0}, {0, 1, 0}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectQuery q(phRay(c.start, c.end));
        EXPECT_EQ(plane->castRay(q), c.hit);
        ASSERT_EQ(q.hits.size(), c.hit ? 1u : 0u);
        // A miss leaves hits empty, so there is no hits[0] to look at.
        if (!c.hit) continue;
        EXPECT_NEAR(q.hits[0].distance, c.distance, 1e-5f);
        // Holds for the ray from below too: the normal is the plane's own, scaled to length 1, and
        // is not turned towards the start of the ray.
        EXPECT_FLOAT_EQ(q.hits[0].normal.y, 1.0f);
    }
}

// Height = 1 + 0.5 x over the box [0, 10]^3 of its frame.
class SlopeField : public phHeightField {
public:
    // Over x from 0 to 10 the height runs from 1 to 6, so the whole surface lies inside the box.
    SlopeField() { extent = {10.0f, 10.0f, 10.0f}; }
    float getHeight(float x, float) override { return 1.0f + 0.5f * x; }
    void getHeightAndNormal(float x, float z, float& h, phVector4& n) override
    {
        h = getHeight(x, z);
        // The upward normal of a height h(x, z) is (-dh/dx, 1, -dh/dz) before scaling; here the
        // slope is 0.5 along x and zero along z.
        n = phNormalize({-0.5f, 1.0f, 0.0f});
    }
};

TEST_F(ShapeRays, HeightFieldHitsTheSurfaceAndMakesTheBodyFixed)
{
    SlopeField* field = phNew<SlopeField>(MEMCLASS_WORLD);
    phRigidBody* b = body({0.0f, 0.0f, 0.0f});
    phShapeDescription d;
    d.kind = PH_SHAPE_HEIGHTFIELD;
    d.heightField = field;
    phShape* shape = b->addShape(d);
    // Nothing here asks for a fixed body or a zero mass; adding the height field brings both
    // about.
    EXPECT_TRUE(b->isFixed());
    EXPECT_EQ(b->mass, 0.0f);
    shape->computeAabb(0.0f);

    {
        // Straight down at x = 2: surface at y = 2, 7 below the start.
        CollectQuery q(phRay({2, 9, 3}, {2, -1, 3}));
        ASSERT_TRUE(shape->castRay(q));
        ASSERT_EQ(q.hits.size(), 1u);
        EXPECT_NEAR(q.hits[0].distance, 7.0f, 1e-5f);
        EXPECT_NEAR(q.hits[0].normal.x, -0.5f / std::sqrt(1.25f), 1e-5f);
    }
    {
        // Level ray at y = 3 from x = 1 to x = 9: h0 = 1.5 and h1 = 5.5, so
        // f = 1.5 / (1.5 + 2.5) = 0.375 of the length 8.
        CollectQuery q(phRay({1, 3, 3}, {9, 3, 3}));
        ASSERT_TRUE(shape->castRay(q));
        EXPECT_NEAR(q.hits[0].distance, 3.0f, 1e-5f);
    }
    {
        // The ray comes closest at x = 9, where it is at y = 8 and the surface at 5.5.
        CollectQuery q(phRay({1, 9, 3}, {9, 8, 3})); // above the field all the way
        EXPECT_FALSE(shape->castRay(q));
    }
    delete field;
}

using ShapeBoxes = Fixture;

// The solid side is where normal . x <= distance, so a normal along an axis bounds the box on one
// side of that axis only, and a slanted one bounds nothing. Half of the 0.1 tolerance is added to
// the bound. For normal (0, -1, 0) and distance 2 the solid is y >= -2, which puts the minimum at
// -2.05; for (1, 0, 0) and -1 it is x <= -1, with the maximum at -0.95.
TEST_F(ShapeBoxes, PlaneBoxIsBoundedOnlyForAxisNormals)
{
    struct Case {
        phVector4 normal;
        float distance;
        phAabb expected;
    } cases[] = {
        {{0, 0.6f, 0.8f}, 1.0f, {{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}}},
        {{0, 1, 0}, 2.0f, {{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, 2.05f, FLT_MAX}}},
        {{0, -1, 0}, 2.0f, {{-FLT_MAX, -2.05f, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}}},
        {{1, 0, 0}, -1.0f, {{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {-0.95f, FLT_MAX, FLT_MAX}}},
        {{0, 0, -1}, 0.5f, {{-FLT_MAX, -FLT_MAX, -0.55f}, {FLT_MAX, FLT_MAX, FLT_MAX}}},
    };
    for (const Case& c : cases) {
        phRigidBody* b = body({0.0f, 0.0f, 0.0f});
        phShapeDescription d;
        d.kind = PH_SHAPE_PLANE;
        d.planeNormal = c.normal;
        d.planeDistance = c.distance;
        phShape* plane = b->addShape(d);
        EXPECT_TRUE(b->isFixed());
        plane->computeAabb(0.1f);
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(plane->getAabb().min[a], c.expected.min[a]) << "axis " << a;
            EXPECT_FLOAT_EQ(plane->getAabb().max[a], c.expected.max[a]) << "axis " << a;
        }
    }
}

TEST_F(ShapeBoxes, SphereBoxFollowsTheBodyAndPointsInsideAreStrict)
{
    phRigidBody* b = body({1.0f, 2.0f, 3.0f});
    phShapeDescription d;
    d.kind = PH_SHAPE_SPHERE;
    d.radius = 0.5f;
    d.mass = 2.0f;
    d.transform.setTranslation({0.0f, 0.0f, 0.0f});
    phShape* sphere = b->addShape(d);
    // Each side grows by half the tolerance: 0.5 + 0.2 / 2 = 0.6 from the centre.
    sphere->computeAabb(0.2f);
    EXPECT_NEAR(sphere->getAabb().min.x, 1.0f - 0.6f, 1e-6f);
    EXPECT_NEAR(sphere->getAabb().max.z, 3.0f + 0.6f, 1e-6f);

    // Moving the body moves the box with it, keeping its size.
    b->setPositionAndRotation({11.0f, 2.0f, 3.0f}, phIdentityQuaternion);
    // No computeAabb call comes between, so placing the body must itself update the box. The
    // margin is wider than above because floats near 11 are about 1e-6 apart.
    EXPECT_NEAR(sphere->getAabb().min.x, 11.0f - 0.6f, 1e-5f);
    EXPECT_NEAR(sphere->getAabb().max.x, 11.0f + 0.6f, 1e-5f);

    // The point is in the shape's own frame: the body now stands at (11, 2, 3), yet a point near
    // the origin is inside. A point exactly on the surface is outside.
    EXPECT_TRUE(sphere->containsPoint({0.49f, 0.0f, 0.0f}));
    EXPECT_FALSE(sphere->containsPoint({0.5f, 0.0f, 0.0f}));
    phAabb bodyBox;
    b->getAabb(bodyBox);
    // The body's box is in its own frame and has no tolerance added: the top is at 0.5, where the
    // world position would give 2.5.
    EXPECT_FLOAT_EQ(bodyBox.max.y, 0.5f);
}

TEST(ShapeIds, EveryShapeTakesTheNextIdClonesIncluded)
{
    phBaseSystem::init();
    phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
    phShapeDescription d;
    d.kind = PH_SHAPE_SPHERE;
    d.radius = 1.0f;
    d.mass = 1.0f;
    phShape* first = b->addShape(d);
    phShape* second = b->addShape(d);
    // Ids are compared with one another, so the test does not depend on where the count starts.
    EXPECT_EQ(second->getId(), first->getId() + 1);
    // Set on the body after its shapes were added; the checks on the copy show that both values
    // reach the shapes and survive cloning.
    b->setCollisionGroup(6u);
    b->setPhantom(1);
    phRigidBody* copy = b->clone();
    ASSERT_EQ(copy->shapes.size(), 2u);
    // The clone's shapes take new ids after the last one given out; they do not repeat the ids of
    // the shapes they copy.
    EXPECT_EQ(copy->shapes[0]->getId(), second->getId() + 1);
    EXPECT_EQ(copy->shapes[0]->getBody(), copy);
    EXPECT_EQ(copy->shapes[1]->collisionGroup, 6u);
    EXPECT_EQ(copy->shapes[1]->phantom, 1u);
    // The two shapes of mass 1 add up to the mass of the body, and the clone has the same sum.
    EXPECT_FLOAT_EQ(copy->mass, 2.0f);
    delete copy;
    delete b;
    phBaseSystem::quit();
}

// Follows a record from unfilled, through construction and a copy into a vector, to reset. An
// unfilled record has valid at 0, which marks it as holding no contact, and -1 for both features.
TEST(ContactRecord, StartsUnfilledAndCopiesEveryField)
{
    phContactRecord fresh;
    EXPECT_EQ(fresh.point.valid, 0u);
    EXPECT_EQ(fresh.point.featureA, -1);
    EXPECT_EQ(fresh.point.featureB, -1);
    EXPECT_EQ(fresh.first, nullptr);

    phContactPoint p;
    p.normal = {0, 1, 0};
    p.distance = -0.25f;
    p.valid = 1;
    p.featureA = 7;
    p.frictionB = 0.3f;
    phContactRecord r(nullptr, nullptr, p);
    // The index is set after construction, so finding it in the list shows that the copy takes the
    // record's own fields as well as the point.
    r.index = 12;
    std::vector<phContactRecord> list;
    list.push_back(r);
    EXPECT_EQ(list[0].index, 12u);
    EXPECT_EQ(list[0].point.featureA, 7);
    EXPECT_FLOAT_EQ(list[0].point.distance, -0.25f);
    EXPECT_FLOAT_EQ(list[0].point.frictionB, 0.3f);
    // The point held valid = 1 and featureA = 7 until here, so the checks below can pass only if
    // reset really clears them.
    list[0].reset();
    EXPECT_EQ(list[0].point.valid, 0u);
    EXPECT_EQ(list[0].point.featureA, -1);
}

} // namespace
