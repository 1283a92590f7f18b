// Bodies summing their mass, centre of mass and inertia from their shapes.
#include "physics/base/system.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct BodyShapes : ::testing::Test {
    void SetUp() override
    {
        phBaseSystem::init();
        body = phNew<phRigidBody>(MEMCLASS_BODY);
    }
    void TearDown() override
    {
        delete body;
        phBaseSystem::quit();
    }
    phShape* sphere(float x, float radius, float mass)
    {
        phShapeDescription d;
        d.kind = PH_SHAPE_SPHERE;
        d.radius = radius;
        d.mass = mass;
        d.transform.setTranslation({x, 0.0f, 0.0f});
        return body->addShape(d);
    }
    phRigidBody* body = nullptr;
};

TEST_F(BodyShapes, SpheresGiveMassCentreAndParallelAxisInertia)
{
    // Ball inertia 2/5 m r^2 each, plus m d^2 about y and z for the offset
    // along x from the common centre.
    struct Case {
        float x1, m1, x2, m2, radius;
        float mass, centre, ixx, iyy;
    } cases[] = {
        // 2/5 (0.25) = 0.1 each; d = 1 for both.
        {-1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 2.0f, 0.0f, 0.2f, 0.2f + 2.0f},
        // centre (0 + 12) / 4 = 3; d = -3 and 1: 9 + 3.
        {0.0f, 1.0f, 4.0f, 3.0f, 0.5f, 4.0f, 3.0f, 0.4f, 0.4f + 12.0f},
    };
    for (const Case& c : cases) {
        delete body;
        body = phNew<phRigidBody>(MEMCLASS_BODY);
        sphere(c.x1, c.radius, c.m1);
        sphere(c.x2, c.radius, c.m2);
        EXPECT_FALSE(body->isFixed());
        EXPECT_NEAR(body->mass, c.mass, 1e-5f);
        EXPECT_NEAR(body->invMass, 1.0f / c.mass, 1e-5f);
        EXPECT_NEAR(body->centreOfMassOffset.x, c.centre, 1e-5f);
        EXPECT_NEAR(body->centreOfMass.x, c.centre, 1e-5f);
        EXPECT_NEAR(body->inertiaLocal(0, 0), c.ixx, 1e-4f);
        EXPECT_NEAR(body->inertiaLocal(1, 1), c.iyy, 1e-4f);
        EXPECT_NEAR(body->inertiaLocal(2, 2), c.iyy, 1e-4f);
        EXPECT_NEAR(body->inertiaLocal(0, 1), 0.0f, 1e-5f);
        const float ball = 4.0f / 3.0f * 3.1415927f * c.radius * c.radius * c.radius;
        EXPECT_NEAR(body->volume, 2.0f * ball, 1e-4f);
        // The origin stayed where it was; the shapes moved relative to the
        // centre of mass.
        phVector4 origin;
        phQuaternion rot;
        body->getPosition(origin, rot);
        EXPECT_NEAR(origin.x, 0.0f, 1e-5f);
        EXPECT_NEAR(body->shapes[0]->getLocalTransform().translation[0], c.x1 - c.centre, 1e-5f);
    }
}

TEST_F(BodyShapes, ShapeMassesSummingToZeroLeaveTheBodyUsable)
{
    // A movable body whose shapes weigh nothing in total keeps its mass
    // properties instead of dividing by zero.
    body->recomputeMassProperties(); // no shapes at all
    EXPECT_FLOAT_EQ(body->mass, 1.0f);
    EXPECT_FLOAT_EQ(body->invMass, 1.0f);

    sphere(-1.0f, 0.5f, 2.0f);
    const float massBefore = body->mass;
    const phVector4 centreBefore = body->centreOfMass;
    sphere(1.0f, 0.5f, -2.0f); // cancels the first
    EXPECT_FALSE(body->isFixed());
    EXPECT_FLOAT_EQ(body->mass, massBefore);
    EXPECT_TRUE(std::isfinite(body->invMass));
    EXPECT_FLOAT_EQ(body->centreOfMass.x, centreBefore.x);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(body->invInertiaLocal(r, c)));
}

TEST_F(BodyShapes, MasslessSphereOrPlaneFixesTheBodyForGood)
{
    phShape* s = sphere(0.0f, 1.0f, 0.0f);
    EXPECT_TRUE(body->isFixed());
    EXPECT_EQ(body->shapes.size(), 1u);
    EXPECT_EQ(body->shapes[0], s);
    sphere(2.0f, 1.0f, 5.0f); // a later heavy shape changes nothing
    EXPECT_EQ(body->mass, 0.0f);
    EXPECT_EQ(body->invMass, 0.0f);

    delete body;
    body = phNew<phRigidBody>(MEMCLASS_BODY);
    sphere(0.0f, 1.0f, 3.0f);
    phShapeDescription plane;
    plane.kind = PH_SHAPE_PLANE;
    plane.planeNormal = {0.0f, 1.0f, 0.0f};
    ASSERT_NE(body->addShape(plane), nullptr);
    EXPECT_TRUE(body->isFixed());
    EXPECT_EQ(body->shapes[0]->mass, 0.0f); // shares zeroed with the body

    phShapeDescription bad;
    bad.kind = PH_SHAPE_USER + 1;
    EXPECT_EQ(body->addShape(bad), nullptr);
    EXPECT_EQ(body->shapes.size(), 2u);
}

TEST_F(BodyShapes, NewMassRescalesTheShapesShares)
{
    sphere(-1.0f, 0.5f, 1.0f);
    sphere(1.0f, 0.5f, 3.0f);
    body->setMass(8.0f); // twice the sum
    EXPECT_FLOAT_EQ(body->shapes[0]->mass, 2.0f);
    EXPECT_FLOAT_EQ(body->shapes[1]->mass, 6.0f);
}

// A user shape: a unit cube handled outside the library.
class CubeHandler : public phUserShapeHandler {
public:
    bool castRay(phRayQuery&) override { return false; }
    void getAabb(phAabb& out) override
    {
        out.min = {-0.5f, -0.5f, -0.5f};
        out.max = {0.5f, 0.5f, 0.5f};
    }
    void getBoundingSphere(float& r, phVector4& c) override
    {
        r = 0.8660254f;
        c = phZeroVector;
    }
    bool containsPoint(const phVector4& p) override
    {
        return std::fabs(p.x) <= 0.5f && std::fabs(p.y) <= 0.5f && std::fabs(p.z) <= 0.5f;
    }
};

TEST_F(BodyShapes, UserShapeMassPropertiesComeFromItsDescription)
{
    CubeHandler* cube = phNew<CubeHandler>(MEMCLASS_WORLD);
    phShapeDescription d;
    d.kind = PH_SHAPE_USER;
    d.handler = cube;
    d.mass = 6.0f;
    d.volume = 1.0f;
    // Unit cube, per unit mass: (1 + 1) / 12 on each axis.
    d.unitInertia = phZeroMatrix3;
    for (int i = 0; i < 3; ++i) d.unitInertia(i, i) = 1.0f / 6.0f;
    d.transform.setTranslation({0.0f, 2.0f, 0.0f});
    phShape* shape = body->addShape(d);
    ASSERT_NE(shape, nullptr);
    EXPECT_FLOAT_EQ(body->mass, 6.0f);
    EXPECT_NEAR(body->inertiaLocal(1, 1), 1.0f, 1e-5f);
    EXPECT_NEAR(body->centreOfMassOffset.y, 2.0f, 1e-6f);
    EXPECT_TRUE(shape->containsPoint({0.4f, 0.0f, 0.0f}));
    EXPECT_FALSE(shape->containsPoint({0.6f, 0.0f, 0.0f}));
    shape->computeAabb(0.0f); // moving body: the handler's sphere
    EXPECT_NEAR(shape->getAabb().max.y, 2.0f + 0.8660254f, 1e-5f);
    delete body;
    body = phNew<phRigidBody>(MEMCLASS_BODY);
    delete cube;
}

} // namespace
