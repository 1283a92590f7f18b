#include <gtest/gtest.h>

#include <cmath>

#include "physics/base/system.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

// Free motion of bodies checked against mechanics: the angular momentum of
// a torque-free body, and free fall under the two integrators.

namespace {

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

class Integration : public ::testing::Test {
protected:
    void SetUp() override
    {
        phBaseSystem::init();
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
    }
    void TearDown() override
    {
        for (phRigidBody* b : bodies) delete b;
        delete collection;
        delete subspace;
        phBaseSystem::quit();
    }
    phRigidBody* addBody(float mass, const phMatrix3& inertia)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setMass(mass);
        b->setInertia(inertia);
        collection->addBody(b);
        bodies.push_back(b);
        return b;
    }
    // Gravity and members for the step from t, then integration to t + h:
    // the order in which a subspace's substeps follow one another.
    void advance(float h)
    {
        phWholeAndFraction now, next;
        now.set(clock);
        clock += h;
        next.set(clock);
        collection->applyActions(now);
        collection->integrate(next);
    }

    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    std::vector<phRigidBody*> bodies;
    double clock = 0.0; // the collection's time runs on across cases
};

// L = R I R^T w.
phVector4 angularMomentum(const phRigidBody* b) { return b->getInertiaWorld().multiplyVector(b->angularVelocity); }

// A torque-free body spinning about an axis that is not a principal axis
// wobbles, but its angular momentum in world space keeps its length and
// direction, and its kinetic energy 1/2 w . L stays put.
TEST_F(Integration, FreeSpinKeepsAngularMomentumInWorldSpace)
{
    struct Case {
        const char* name;
        int mode; // -1: the body's own step; 1: Runge-Kutta through the collection
        phVector4 inertia, spin;
        float dt;
        int steps;
        float momentumTolerance, energyTolerance; // relative
    };
    const Case cases[] = {
        {"near the largest axis", -1, {1, 2, 3}, {0.3f, 0.2f, 4.0f}, 0.01f, 1000, 1e-3f, 0.02f},
        {"near the smallest axis", -1, {1, 2, 3}, {4.0f, 0.3f, 0.2f}, 0.01f, 1000, 1e-3f, 0.02f},
        {"near the middle axis (tumbles)", -1, {1, 2, 3}, {0.05f, 3.0f, 0.05f}, 0.005f, 2000, 1e-3f, 0.02f},
        {"flat plate", -1, {1, 1, 2}, {1.0f, 0.0f, 2.0f}, 0.01f, 1000, 1e-3f, 0.02f},
        {"Runge-Kutta, largest axis", 1, {1, 2, 3}, {0.3f, 0.2f, 4.0f}, 0.01f, 1000, 1e-3f, 1e-3f},
        {"Runge-Kutta, middle axis", 1, {1, 2, 3}, {0.05f, 3.0f, 0.05f}, 0.005f, 2000, 1e-3f, 1e-3f},
    };
    subspace->gravity = phZeroVector;
    for (const Case& c : cases) {
        phRigidBody* b = addBody(2.0f, diag(c.inertia.x, c.inertia.y, c.inertia.z));
        b->setPositionAndRotation(phZeroVector, phQuaternion(0.4f, phNormalize({1.0f, 2.0f, 0.5f})));
        b->angularVelocity = c.spin;
        const phVector4 l0 = angularMomentum(b);
        const float e0 = 0.5f * phDot(b->angularVelocity, l0);
        collection->setIntegratorMode(c.mode == 1 ? 1 : 0);
        float worstLength = 0.0f, worstTurn = 0.0f, worstEnergy = 0.0f;
        phVector4 wStart = b->angularVelocity;
        float wMove = 0.0f;
        for (int i = 0; i < c.steps; ++i) {
            if (c.mode == 1)
                advance(c.dt);
            else
                b->integrate(c.dt);
            const phVector4 l = angularMomentum(b);
            worstLength = std::max(worstLength, std::fabs(phLength(l) - phLength(l0)) / phLength(l0));
            worstTurn = std::max(worstTurn, phLength(phCross(phNormalize(l), phNormalize(l0))));
            worstEnergy = std::max(worstEnergy, std::fabs(0.5f * phDot(b->angularVelocity, l) - e0) / e0);
            wMove = std::max(wMove, phLength(b->angularVelocity - wStart));
        }
        EXPECT_LT(worstLength, c.momentumTolerance) << c.name;
        EXPECT_LT(worstTurn, c.momentumTolerance) << c.name;
        EXPECT_LT(worstEnergy, c.energyTolerance) << c.name;
        // The angular velocity itself does move in world space (the wobble).
        EXPECT_GT(wMove, 0.1f) << c.name;
        collection->setIntegratorMode(0);
    }
}

// A body whose inertia is the same about every axis keeps its angular
// velocity exactly, and torque changes it by Iw^-1 torque dt.
TEST_F(Integration, UniformBodySpinsOnAndTorqueSpinsItUp)
{
    phRigidBody* b = addBody(1.0f, diag(0.5f, 0.5f, 0.5f));
    b->angularVelocity = {1.0f, -2.0f, 0.5f};
    for (int i = 0; i < 100; ++i) b->integrate(0.01f);
    EXPECT_NEAR(b->angularVelocity.x, 1.0f, 1e-4f);
    EXPECT_NEAR(b->angularVelocity.y, -2.0f, 1e-4f);
    b->angularVelocity = phZeroVector;
    b->torque = {0.0f, 0.0f, 2.0f};
    b->integrate(0.1f);
    EXPECT_NEAR(b->angularVelocity.z, 2.0f * 0.1f / 0.5f, 1e-5f);
}

// Free fall from rest with gravity g, n substeps of h: explicit Euler
// reaches y0 + g h^2 n (n - 1) / 2, the Runge-Kutta integrator the exact
// y0 + g (n h)^2 / 2; both reach the speed g n h.
TEST_F(Integration, FreeFallFollowsEachIntegratorsClosedForm)
{
    struct Case {
        int mode;
        float h;
        int n;
    };
    const Case cases[] = {{0, 0.02f, 50}, {1, 0.02f, 50}, {0, 0.1f, 10}, {1, 0.1f, 10}, {1, 0.01f, 200}};
    const float g = -9.8f, y0 = 100.0f;
    for (const Case& c : cases) {
        collection->setIntegratorMode(c.mode);
        phRigidBody* b = addBody(3.0f, diag(1, 1, 1));
        b->setPositionAndRotation({0.0f, y0, 0.0f}, phIdentityQuaternion);
        b->linearVelocity = {1.0f, 0.0f, 0.0f};
        for (int i = 0; i < c.n; ++i) advance(c.h);
        const float n = static_cast<float>(c.n), time = n * c.h;
        const float expected = c.mode == 1 ? y0 + 0.5f * g * time * time : y0 + 0.5f * g * c.h * c.h * n * (n - 1.0f);
        EXPECT_NEAR(b->centreOfMass.y, expected, 2e-3f) << "mode " << c.mode << " h " << c.h;
        EXPECT_NEAR(b->centreOfMass.x, time, 1e-3f) << "mode " << c.mode;
        EXPECT_NEAR(b->linearVelocity.y, g * time, 1e-3f) << "mode " << c.mode;
        // Taken out of the collection for the next case.
        b->setActive(false, false);
    }
}

// Mode 1 goes through the equation system even under a phantom subspace;
// mode 0 there integrates each body directly.
TEST_F(Integration, PhantomCollectionsIntegrateDirectlyOnlyWithEuler)
{
    phPhantomSubspace* phantom = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
    phWorldCollection* c = phNew<phWorldCollection>(MEMCLASS_BODY);
    phantom->addCollection(c, false);
    EXPECT_EQ(c->directIntegration, 1);
    c->setIntegratorMode(1);
    EXPECT_EQ(c->directIntegration, 0);
    EXPECT_NE(c->rungeKutta, nullptr);
    c->setIntegratorMode(0);
    EXPECT_EQ(c->directIntegration, 1);
    EXPECT_EQ(c->rungeKutta, nullptr);
    delete c;
    delete phantom;
}

} // namespace
