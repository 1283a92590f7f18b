#include "physics/dynamics/rigidbody.h"

#include <gtest/gtest.h>

#include <cmath>

#include "physics/dynamics/time.h"

namespace {

void expectVec(const phVector4& expected, const phVector4& got, float tol = 1e-5f)
{
    EXPECT_NEAR(expected.x, got.x, tol);
    EXPECT_NEAR(expected.y, got.y, tol);
    EXPECT_NEAR(expected.z, got.z, tol);
}

phMatrix3 diag(float a, float b, float c)
{
    phMatrix3 m = phZeroMatrix3;
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

TEST(PhysicsTime, WholeAndFractionArithmetic)
{
    struct Case {
        phWholeAndFraction start;
        float add;
        int32_t whole;
        float fraction;
    };
    const Case cases[] = {
        {{3, 0.75f}, 0.5f, 4, 0.25f},   {{0, -0.0f}, -1.5f, -1, -0.5f},
        {{0, 0.5f}, 0.25f, 0, 0.75f},   {{2, 0.5f}, 2.75f, 5, 0.25f}, // carries whole seconds
        {{1, -0.25f}, -0.75f, 0, 0.0f},                               // reaching -1 exactly carries too
    };
    for (const Case& c : cases) {
        phWholeAndFraction t = c.start;
        t.add(c.add);
        EXPECT_EQ(c.whole, t.whole) << c.start.whole << "+" << c.start.fraction << " + " << c.add;
        EXPECT_NEAR(c.fraction, t.fraction, 1e-6f);
        EXPECT_NEAR(c.add, t - c.start, 1e-6f);
    }
    phWholeAndFraction zero;
    EXPECT_EQ(0, zero.whole);
    EXPECT_TRUE(std::signbit(zero.fraction));
    EXPECT_TRUE(phWholeAndFraction(1, 0.2f) < phWholeAndFraction(1, 0.3f));
    EXPECT_TRUE(phWholeAndFraction(0, 0.9f) < phWholeAndFraction(1, -0.5f));
    EXPECT_TRUE(phWholeAndFraction(2, 0.0f) >= phWholeAndFraction(1, 0.99f));
    phWholeAndFraction s;
    s.set(12345.25);
    EXPECT_EQ(12345, s.whole);
    EXPECT_EQ(0.25f, s.fraction);
}

// ---------------------------------------------------------------------------

TEST(PhysicsRigidBody, MassAndInertiaSetters)
{
    phRigidBody body;
    body.setInertia(diag(2, 4, 8));
    expectVec({0.5f, 0.25f, 0.125f},
              {body.invInertiaLocal(0, 0), body.invInertiaLocal(1, 1), body.invInertiaLocal(2, 2)});

    // Doubling the mass doubles the inertia and halves its inverse.
    body.setMass(2.0f);
    EXPECT_EQ(0.5f, body.invMass);
    EXPECT_NEAR(16.0f, body.inertiaLocal(2, 2), 1e-5f);
    EXPECT_NEAR(0.0625f, body.invInertiaLocal(2, 2), 1e-6f);

    // A zero inverse-inertia entry locks that axis: its inertia reads 0.
    body.setInverseInertia(diag(0.5f, 0.0f, 0.25f));
    EXPECT_NEAR(2.0f, body.inertiaLocal(0, 0), 1e-6f);
    EXPECT_EQ(0.0f, body.inertiaLocal(1, 1));
    EXPECT_NEAR(4.0f, body.inertiaLocal(2, 2), 1e-6f);

    // A singular inertia falls back to identity matrices.
    body.setInertia(diag(1, 0, 1));
    EXPECT_EQ(1.0f, body.inertiaLocal(1, 1));
    EXPECT_EQ(1.0f, body.invInertiaLocal(1, 1));

    // Mass 0 fixes the body for good.
    body.setMass(0.0f);
    EXPECT_TRUE(body.isFixed());
    EXPECT_FALSE(body.isActive());
    EXPECT_EQ(0.0f, body.invMass);
    EXPECT_EQ(0.0f, body.invInertiaLocal(0, 0));
    body.setMass(5.0f);
    body.setInertia(diag(1, 1, 1));
    EXPECT_EQ(0.0f, body.mass);
    EXPECT_EQ(0.0f, body.invInertiaLocal(0, 0));
    body.setActive(true, false);
    EXPECT_FALSE(body.isActive()); // a fixed body is never activated
}

TEST(PhysicsRigidBody, PointVelocityAndImpulseResponse)
{
    phRigidBody body;
    body.setInertia(diag(1, 1, 1));
    body.centreOfMass = {1, 0, 0};
    body.linearVelocity = {0, 0, 1};
    body.angularVelocity = {0, 0, 2};
    body.updateDerivedState();
    // v + w x r with r = (0, 1, 0): (0,0,1) + (0,0,2) x (0,1,0) = (-2, 0, 1).
    expectVec({-2, 0, 1}, body.getPointVelocity({1, 1, 0}));

    // Unit mass and inertia, r = (0, 1, 0): K = 2I - r rᵀ = diag(2, 1, 2).
    phMatrix3 k = body.getInvMassMatrixAtPoint({1, 1, 0});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r == c ? (r == 1 ? 1.0f : 2.0f) : 0.0f, k(r, c), 1e-6f);
    // K predicts the change of point velocity an impulse causes.
    phVector4 before = body.getPointVelocity({1, 1, 0});
    phVector4 j{0.3f, -0.2f, 0.7f};
    body.applyImpulse(j, {1, 1, 0});
    expectVec(before + k.multiplyVector(j), body.getPointVelocity({1, 1, 0}));

    body.dampVelocities(0.25f);
    expectVec(phVector4{0.3f, -0.2f, 1.7f} * 0.75f, body.linearVelocity);
}

TEST(PhysicsRigidBody, IntegrationAndRollBackFollowTheSavedMotion)
{
    phRigidBody body;
    body.setInertia(diag(1, 1, 1));
    body.linearVelocity = {1, 2, 0};
    body.angularVelocity = {0, 0, 0.5f};
    body.force = {0, -4, 0};
    body.saveState();
    body.integrate(0.5f);
    body.time = 1.0f;
    body.lastStepLength = 0.5f;
    // Explicit Euler with the old velocity; the force only changes velocity.
    expectVec({0.5f, 1.0f, 0}, body.centreOfMass);
    expectVec({1, 0, 0}, body.linearVelocity);
    expectVec(phZeroVector, body.force, 0.0f);
    // The orientation turned by about w dt = 0.25 rad about z.
    EXPECT_NEAR(0.25f, body.rotation.getAngle(), 0.01f);

    phVector4 end = body.centreOfMass;
    phQuaternion endRot = body.rotation;
    body.setTime(0.0f);
    expectVec(phZeroVector, body.centreOfMass, 0.0f);
    EXPECT_EQ(1.0f, body.rotation.w);
    body.setTime(0.5f);
    expectVec({0.25f, 0.5f, 0}, body.centreOfMass);
    body.setTime(1.0f);
    expectVec(end, body.centreOfMass, 0.0f);
    EXPECT_NEAR(endRot.z, body.rotation.z, 1e-6f);
    expectVec({1, 0, 0}, body.linearVelocity); // velocities untouched by setTime
    EXPECT_EQ(body.transform.translation[0], body.centreOfMass.x);

    // A fixed body does not move in time.
    phRigidBody fixed;
    fixed.makeFixed();
    fixed.savedCentreOfMass = {5, 5, 5};
    fixed.setTime(0.0f);
    expectVec(phZeroVector, fixed.centreOfMass, 0.0f);
}

TEST(PhysicsRigidBody, StateVectorRoundTripAndDerivative)
{
    phRigidBody body;
    body.setMass(2.0f);
    body.setInertia(diag(1, 2, 4));
    body.setPositionAndRotation({1, 2, 3}, phQuaternion(0.7f, phNormalize({1, 1, 0})));
    body.linearVelocity = {0.5f, 0, -1};
    body.angularVelocity = {0, 3, 0};
    float s[13];
    body.getStateVector(s);
    EXPECT_EQ(1.0f, s[0]);
    EXPECT_EQ(body.rotation.w, s[6]); // real part last
    EXPECT_EQ(1.0f, s[7]);            // momentum = m v
    EXPECT_EQ(-2.0f, s[9]);
    phRigidBody other;
    other.setMass(2.0f);
    other.setInertia(diag(1, 2, 4));
    other.setStateVector(s);
    expectVec(body.centreOfMass, other.centreOfMass, 0.0f);
    expectVec(body.linearVelocity, other.linearVelocity, 1e-6f);
    EXPECT_NEAR(body.rotation.z, other.rotation.z, 1e-6f);

    // Torque through the derivative: angular acceleration = Iw⁻¹ τ and back.
    body.torque = {1, 0.5f, -2};
    body.force = {0, -19.62f, 0};
    float d[13];
    body.getStateDerivative(d);
    expectVec(body.linearVelocity, {d[0], d[1], d[2]}, 0.0f);
    expectVec(body.force, {d[7], d[8], d[9]}, 0.0f);
    phRigidBody copy = body;
    copy.torque = copy.force = phZeroVector;
    copy.setStateDerivative(d);
    expectVec(body.torque, copy.torque, 1e-5f);
    expectVec(body.force, copy.force, 0.0f);
    // The quaternion rate is 0.5 (0, w) q.
    phQuaternion rate;
    phQuaternion(0, 0, 3, 0).multiply(body.rotation, rate);
    EXPECT_NEAR(0.5f * rate.w, d[6], 1e-6f);
    EXPECT_NEAR(0.5f * rate.x, d[3], 1e-6f);
}

TEST(PhysicsRigidBody, PoseOffsetsAndClone)
{
    phRigidBody body;
    body.setInertia(diag(1, 1, 1));
    phQuaternion quarter(phPi / 2, phVector4{0, 0, 1});
    body.setPositionAndRotation({10, 0, 0}, quarter);
    // The centre of mass sits 1 along the body's x axis: rotated to +y.
    body.shiftCentreOfMass({1, 0, 0});
    expectVec({10, 1, 0}, body.centreOfMass);
    phVector4 origin;
    phQuaternion rot;
    body.getPosition(origin, rot);
    expectVec({10, 0, 0}, origin);
    expectVec(body.centreOfMass, body.savedCentreOfMass, 0.0f);

    body.linearVelocity = {1, 1, 1};
    body.angularVelocity = {0, 2, 0};
    body.userData = &body;
    phRigidBody* c = body.clone();
    expectVec(body.centreOfMass, c->centreOfMass, 0.0f);
    expectVec(phZeroVector, c->linearVelocity, 0.0f);
    expectVec(phZeroVector, c->angularVelocity, 0.0f);
    EXPECT_EQ(&body, c->userData);
    EXPECT_TRUE(c->links().empty());
    EXPECT_EQ(sizeof(phRigidBody), c->allocationSize());
    delete c;

    phAabb box;
    body.getAabb(box);
    EXPECT_EQ(FLT_MAX, box.min.x);
    EXPECT_EQ(-FLT_MAX, box.max.x);
}

TEST(PhysicsRigidBody, FreezeTestAndActivationHolders)
{
    phRigidBody body;
    // First test only measures.
    EXPECT_FALSE(body.checkFreeze(true, true, nullptr));
    // Still: passes the short test.
    EXPECT_TRUE(body.checkFreeze(true, false, nullptr));
    // Moved 0.02 > 0.01: fails the short test and renews its snapshot, then
    // passes the long test (0.02 < 0.1).
    body.centreOfMass = {0.02f, 0, 0};
    EXPECT_TRUE(body.checkFreeze(true, true, nullptr));
    EXPECT_TRUE(body.checkFreeze(true, false, nullptr)); // the renewed snapshot
    // Moved 0.2 from the long snapshot: fails both.
    body.centreOfMass = {0.22f, 0, 0};
    EXPECT_FALSE(body.checkFreeze(true, true, nullptr));

    // Waking with notification invalidates the snapshots.
    body.setActive(true, true);
    EXPECT_FALSE(body.checkFreeze(true, true, nullptr));

    // A holder keeps the body awake: no default thresholds then.
    body.addActivationRef(true);
    body.checkFreeze(true, true, nullptr);
    EXPECT_FALSE(body.checkFreeze(true, true, nullptr));
    phFreezeThresholds loose{1, 1, 1, 1};
    EXPECT_TRUE(body.checkFreeze(true, false, &loose));
    body.addActivationRef(false);
    body.addActivationRef(false);
    EXPECT_EQ(0, body.activationCount); // never below 0

    // A holder wakes a sleeping body; a frozen one is left alone.
    body.setActive(false, false);
    body.addActivationRef(true);
    EXPECT_TRUE(body.isActive());
    body.linearVelocity = {1, 0, 0};
    body.setFrozen(true);
    EXPECT_FALSE(body.isActive());
    expectVec(phZeroVector, body.linearVelocity, 0.0f);
    int32_t count = body.activationCount;
    body.addActivationRef(true);
    EXPECT_EQ(count, body.activationCount);
    body.setFrozen(false);
    EXPECT_TRUE(body.isActive());
}

} // namespace
