// The kart driven on hand-built ground, checked against physics: the
// suspension's static compression, acceleration and top speed from the
// engine torque and the drag, gear changes at the configured engine speed,
// braking distances inside the friction circle, the turning rate of the
// steering geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "vehicle_fixture.h"

using namespace vehicle_test;

namespace {

// Centre-of-mass height of the kart resting on y = 0: every wheel carries a
// quarter of the weight, m g / 4 = strength m x, so x = g / (4 strength).
float restingHeight(const KartConfig& c)
{
    const float compression = kG / (4.0f * c.strength);
    return -c.hardpointHeight + c.restLength + c.radius - compression;
}

} // namespace

TEST(KartOnPlane, SettlesAtTheCompressionTheSpringRatesGive)
{
    struct Case {
        float strength, mass;
    };
    for (const Case& k : {Case{50.0f, 200.0f}, Case{80.0f, 150.0f}}) {
        KartWorld w;
        w.addGroundPlane();
        KartConfig c;
        c.strength = k.strength;
        c.mass = k.mass;
        c.damping = 1.4f * std::sqrt(k.strength) / (kG / (4.0f * k.strength)); // about critical
        ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c) + 0.03f, 0.0f}));
        w.run(4.0);
        const float expected = restingHeight(c);
        EXPECT_NEAR(w.chassis->centreOfMass.y, expected, 0.002f) << "strength " << k.strength << " mass " << k.mass;
        float total = 0.0f;
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(w.vehicle->wheels->info[i].inContact);
            EXPECT_NEAR(w.vehicle->suspension->force[i], k.mass * kG / 4.0f, 0.02f * k.mass * kG / 4.0f)
                << "wheel " << i;
            total += w.vehicle->suspension->force[i];
        }
        EXPECT_NEAR(total, k.mass * kG, 0.01f * k.mass * kG);
        EXPECT_NEAR(w.chassis->centreOfMass.x, 0.0f, 1e-4f);
        EXPECT_NEAR(w.chassis->centreOfMass.z, 0.0f, 1e-4f);
        EXPECT_LT(phLength(w.chassis->angularVelocity), 1e-3f);
    }
}

TEST(KartOnPlane, FullThrottleAcceleratesWithTorqueTimesRatioOverRadiusUntilDragBalances)
{
    KartWorld w;
    w.addGroundPlane();
    KartConfig c;
    c.airDensity = 1.2f;
    c.frontalArea = 1.0f;
    c.dragCoefficient = 0.8f;
    ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}));
    w.run(1.0);
    w.input().pedalAxis = -1.0f;

    const float drive = c.torque * c.gears[0] * c.primaryRatio / c.radius; // N at the ground
    const float q = 0.5f * c.airDensity * c.frontalArea * c.dragCoefficient;
    // Time from 8 to 12 m/s: t = integral of m / (drive - q v^2) dv.
    double expectedTime = 0.0;
    for (int i = 0; i < 4000; ++i) {
        const double v = 8.0 + (i + 0.5) * 0.001;
        expectedTime += 0.001 * c.mass / (drive - q * v * v);
    }
    double t8 = -1.0, t12 = -1.0, t = 0.0;
    w.run(60.0, [&] {
        t += 0.02;
        if (t8 < 0.0 && w.forwardSpeed() >= 8.0f) t8 = t;
        if (t12 < 0.0 && w.forwardSpeed() >= 12.0f) t12 = t;
    });
    ASSERT_GT(t8, 0.0);
    ASSERT_GT(t12, 0.0);
    EXPECT_NEAR(t12 - t8, expectedTime, 0.03 * expectedTime);

    const float topSpeed = std::sqrt(drive / q);
    EXPECT_NEAR(w.forwardSpeed(), topSpeed, 0.01f * topSpeed);
    EXPECT_NEAR(w.chassis->linearVelocity.x, 0.0f, 0.01f);
    // The driven wheels roll with the ground: spin = v / r.
    EXPECT_NEAR(w.vehicle->wheels->info[2].spinVelocity, w.forwardSpeed() / c.radius, 0.02f * topSpeed / c.radius);
}

TEST(KartOnPlane, ShiftsUpAtTheConfiguredEngineSpeedAndCoastsThroughTheClutchDelay)
{
    KartWorld w;
    w.addGroundPlane();
    KartConfig c;
    c.torque = 15.0f;
    c.gears = {8.0f, 5.0f, 3.5f};
    c.upShiftRpm = 3000.0f;
    c.downShiftRpm = 1000.0f;
    c.clutchDelay = 0.2f;
    c.airDensity = 1.2f;
    c.frontalArea = 1.0f;
    c.dragCoefficient = 0.8f;
    ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}));
    w.run(1.0);
    w.input().pedalAxis = -1.0f;

    // Wheel rpm x ratio = up-shift rpm at v = rpm 2 pi r / (60 ratio).
    struct Shift {
        uint32_t toGear;
        float speed;
        double time;
    };
    std::vector<Shift> shifts;
    double t = 0.0;
    uint32_t gear = 0;
    w.run(30.0, [&] {
        t += 0.02;
        if (w.vehicle->transmission->currentGear != gear) {
            gear = w.vehicle->transmission->currentGear;
            shifts.push_back({gear, w.forwardSpeed(), t});
        }
    });
    ASSERT_EQ(shifts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const float expected = c.upShiftRpm * 2.0f * phPi * c.radius / (60.0f * c.gears[i]);
        EXPECT_EQ(shifts[i].toGear, i + 1);
        // Within the speed gained in one step.
        EXPECT_NEAR(shifts[i].speed, expected, 0.06f) << "shift to gear " << i + 1;
    }

    // Through the clutch delay after a shift there is no drive: only the drag
    // slows the kart, by about q v^2 / m per second.  (The impulse of the
    // step that shifted still lands in the step after it.)
    KartWorld again;
    again.addGroundPlane();
    ASSERT_TRUE(again.build(c, {0.0f, restingHeight(c), 0.0f}));
    again.run(1.0);
    again.input().pedalAxis = -1.0f;
    std::vector<float> after;
    again.run(shifts[0].time + 0.3, [&] {
        if (again.vehicle->transmission->currentGear == 1) after.push_back(again.forwardSpeed());
    });
    ASSERT_GE(after.size(), 10u);
    const float q = 0.5f * c.airDensity * c.frontalArea * c.dragCoefficient;
    const float coast = q * after[2] * after[2] / c.mass * 0.02f * 7.0f;
    EXPECT_NEAR(after[9] - after[2], -coast, 0.2f * coast);
}

TEST(KartOnPlane, BrakesToAStopWithinTheFrictionCircleAndStaysThere)
{
    struct Case {
        const char* name;
        float brakingTorque;
    };
    for (const Case& k : {Case{"gentle", 50.0f}, Case{"beyond grip", 2000.0f}}) {
        KartWorld w;
        w.addGroundPlane();
        KartConfig c;
        c.maxBrakingTorque = k.brakingTorque;
        ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}));
        w.run(1.0);
        const float v0 = 10.0f;
        w.chassis->linearVelocity = {0.0f, 0.0f, v0};
        w.frame(); // wheels pick up the rolling speed
        const float start = w.chassis->centreOfMass.z;
        w.input().pedalAxis = 1.0f;
        float stopAt = 0.0f;
        bool stopped = false;
        std::vector<float> late; // positions over the last two seconds
        double t = 0.0;
        w.run(8.0, [&] {
            t += 0.02;
            if (!stopped && w.forwardSpeed() <= 0.01f) {
                stopped = true;
                stopAt = w.chassis->centreOfMass.z;
            }
            if (t > 6.0) late.push_back(w.chassis->centreOfMass.z);
        });
        ASSERT_TRUE(stopped) << k.name;
        const float distance = stopAt - start;
        // Braking force 4 T / r, but never more than the grip m g (friction 1).
        const float deceleration = std::min(4.0f * k.brakingTorque / (c.radius * c.mass), c.friction * kG);
        const float expected = v0 * v0 / (2.0f * deceleration);
        EXPECT_GE(distance, 0.97f * expected) << k.name;
        if (k.brakingTorque < 100.0f)
            EXPECT_NEAR(distance, expected, 0.04f * expected) << k.name;
        else
            EXPECT_LE(distance, 1.3f * expected) << k.name;
        // Held by the brakes: the body rocks on its springs after the stop, its
        // centre swinging back through the static braking pitch h x m a h /
        // k_pitch (k_pitch = 4 strength m l^2) to at most twice it, but the kart
        // neither rolls on nor creeps back.
        const float h = restingHeight(c);
        const float pitchBack =
            h * c.mass * deceleration * h / (4.0f * c.strength * c.mass * c.halfWheelbase * c.halfWheelbase);
        EXPECT_NEAR(late.back(), stopAt, 2.0f * pitchBack + 0.005f) << k.name;
        EXPECT_NEAR(late.back(), late.front(), 0.005f) << k.name;
        EXPECT_LT(std::fabs(w.forwardSpeed()), 0.02f) << k.name;
    }
}

TEST(KartOnPlane, FullSteeringAtLowSpeedTurnsAtTheSteeringGeometrysRate)
{
    KartWorld w;
    w.addGroundPlane();
    KartConfig c;
    ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}));
    w.run(1.0);
    w.chassis->linearVelocity = {0.0f, 0.0f, 3.0f};
    w.input().steeringInput = 1.0f;
    w.run(1.0);
    // Both axles roll without side slip: yaw rate = v tan(angle) / wheelbase,
    // v the forward speed of the rear axle.  Positive steering turns towards
    // the right axis (-x), a negative turn about +y.
    EXPECT_NEAR(w.vehicle->steering->steeringAngle, c.maxSteeringAngle, 1e-6f);
    phQuaternion r = w.chassis->rotation;
    const phVector4 forward = r.rotate({0.0f, 0.0f, 1.0f});
    const float v = phDot(forward, w.chassis->linearVelocity);
    const float expected = -v * std::tan(c.maxSteeringAngle) / (2.0f * c.halfWheelbase);
    EXPECT_NEAR(w.chassis->angularVelocity.y, expected, 0.05f * std::fabs(expected));
    EXPECT_GT(v, 2.5f);
}

TEST(KartOnPlane, WheelsOffTheGroundGiveNoForce)
{
    KartWorld w;
    w.addGroundPlane();
    KartConfig c;
    ASSERT_TRUE(w.build(c, {0.0f, 5.0f, 0.0f}));
    // A body of the same mass falling beside it shows what gravity alone does.
    phRigidBody* free = phNew<phRigidBody>(MEMCLASS_BODY);
    free->setMass(c.mass);
    free->setInertia(phIdentityMatrix3);
    free->setPositionAndRotation({10.0f, 5.0f, 0.0f}, phIdentityQuaternion);
    w.collection->addBody(free);
    w.input().pedalAxis = -1.0f;
    w.input().steeringInput = 1.0f;
    for (int i = 0; i < 5; ++i) w.frame();
    EXPECT_LT(free->linearVelocity.y, -0.5f);
    EXPECT_NEAR(w.chassis->linearVelocity.y, free->linearVelocity.y, 1e-5f);
    EXPECT_NEAR(w.chassis->centreOfMass.y, free->centreOfMass.y, 1e-5f);
    EXPECT_EQ(w.chassis->linearVelocity.x, 0.0f);
    EXPECT_EQ(w.chassis->linearVelocity.z, 0.0f);
    EXPECT_EQ(phLength(w.chassis->angularVelocity), 0.0f);
    for (uint32_t i = 0; i < 4; ++i) {
        const phVehicleWheelInfo& wheel = w.vehicle->wheels->info[i];
        EXPECT_FALSE(wheel.inContact) << i;
        EXPECT_EQ(w.vehicle->suspension->force[i], 0.0f) << i;
        EXPECT_EQ(wheel.surfaceValue, 0.0f) << i;
        EXPECT_EQ(wheel.skidEnergy, 0.0f) << i;
        // Hanging at rest length, normal against the suspension axis.
        const phVector4 hard = w.chassis->transform.transformPosition(w.vehicle->suspension->hardpoint[i]);
        EXPECT_NEAR(wheel.transform.getTranslation().y, hard.y - c.restLength, 1e-5f) << i;
        EXPECT_NEAR(wheel.contactNormal.y, 1.0f, 1e-6f) << i;
        EXPECT_NEAR(wheel.contactPoint.y, hard.y - c.restLength - c.radius, 1e-5f) << i;
    }
    delete free;
}

TEST(KartOnRamp, DrivesOverARampWithEveryWheelRecordFinite)
{
    KartWorld w;
    ProfileQuery ramp;
    ramp.points = {{5.0f, 0.0f}, {10.0f, 1.0f}, {12.0f, 1.0f}, {14.0f, 0.0f}};
    KartConfig c;
    ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}, &ramp));
    w.input().pedalAxis = -1.0f;
    bool finite = true, rose = false;
    w.run(10.0, [&] {
        for (const phVehicleWheelInfo& wheel : w.vehicle->wheels->info) {
            const phVector4 p = wheel.transform.getTranslation();
            for (float v : {p.x, p.y, p.z, wheel.contactPoint.y, wheel.contactNormal.y, wheel.spinVelocity,
                            wheel.spinAngle, wheel.skidEnergy, wheel.sideForce, wheel.spinOffset})
                finite = finite && std::isfinite(v);
        }
        if (w.chassis->centreOfMass.z > 10.5f && w.chassis->centreOfMass.z < 11.5f)
            rose = rose || w.chassis->centreOfMass.y > 1.4f;
    });
    EXPECT_TRUE(finite);
    EXPECT_TRUE(rose);
    EXPECT_GT(w.chassis->centreOfMass.z, 20.0f);
}

TEST(KartOnPlane, SkidEnergyRisesInAHandbrakeTurn)
{
    KartWorld w;
    w.addGroundPlane();
    KartConfig c;
    c.viscosity = 0.1f;
    ASSERT_TRUE(w.build(c, {0.0f, restingHeight(c), 0.0f}));
    w.run(1.0);
    w.chassis->linearVelocity = {0.0f, 0.0f, 12.0f};
    w.frame();
    float gripping = 0.0f;
    w.run(0.2, [&] { gripping = std::max(gripping, w.vehicle->wheels->info[2].skidEnergy); });
    EXPECT_EQ(gripping, 0.0f);

    w.input().handbrakeInput = 1;
    w.input().steeringInput = 1.0f;
    float skid = 0.0f, frontSkid = 0.0f;
    bool locked = true;
    w.frame(); // the lock takes hold in the step after the handbrake
    w.run(0.6, [&] {
        skid = std::max(skid, w.vehicle->wheels->info[2].skidEnergy);
        frontSkid = std::max(frontSkid, w.vehicle->wheels->info[0].skidEnergy);
        locked = locked && w.vehicle->brake->locked[2] && w.vehicle->wheels->info[2].spinVelocity == 0.0f;
    });
    EXPECT_GT(skid, 0.0f);
    EXPECT_TRUE(locked);
    EXPECT_FALSE(w.vehicle->brake->locked[0]);
}

TEST(KartOnMesh, SettlesOnAFlatTriangleMeshAndDrivesAcrossIt)
{
    KartWorld w;
    MeshQuery flat(20, 2.0f, [](float, float) { return 0.0f; });
    ASSERT_NE(flat.code, nullptr);
    KartConfig c;
    ASSERT_TRUE(w.build(c, {9.0f, restingHeight(c) + 0.03f, 5.0f}, &flat));
    w.run(4.0);
    EXPECT_NEAR(w.chassis->centreOfMass.y, restingHeight(c), 0.002f);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(w.vehicle->wheels->info[i].inContact) << i;
        EXPECT_NEAR(w.vehicle->suspension->force[i], c.mass * kG / 4.0f, 0.02f * c.mass * kG / 4.0f) << i;
    }
    // Full throttle across the triangle edges: a = drive / m while no drag.
    w.input().pedalAxis = -1.0f;
    w.run(1.0);
    const float v1 = w.forwardSpeed();
    w.run(2.0);
    const float a = (w.forwardSpeed() - v1) / 2.0f;
    const float expected = c.torque * c.gears[0] * c.primaryRatio / (c.radius * c.mass);
    EXPECT_NEAR(a, expected, 0.03f * expected);
    EXPECT_NEAR(w.chassis->centreOfMass.x, 9.0f, 0.01f);
    EXPECT_NEAR(w.chassis->centreOfMass.y, restingHeight(c), 0.01f);
}
