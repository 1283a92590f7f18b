// The vehicle components one at a time on hand-set inputs, with expected
// values worked out by hand from the formulas of each component, and the
// refusal of bad parameter blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "vehicle_fixture.h"

using namespace vehicle_test;

namespace {

// A built kart resting on y = 0 whose components the tests drive by hand.
class Components : public ::testing::Test {
protected:
    // Runs before each TEST_F. The tests call component updates directly, mostly without a frame,
    // so time, dt and invDt are set here by hand; invDt must stay the reciprocal of dt, 1 / 0.02 =
    // 50.
    void SetUp() override
    {
        world.addGroundPlane();
        ASSERT_TRUE(world.build(config, {0.0f, 0.6f, 0.0f}));
        v = world.vehicle;
        v->time = {1, 0.0f};
        v->dt = 0.02f;
        v->invDt = 50.0f;
    }
    KartWorld world;
    KartConfig config;
    phRaycastVehicle* v = nullptr;
};

// Holds the last warning only, since captureWarning overwrites it. It sits at namespace scope
// because the hook is a plain function that cannot capture a local.
std::string warned;
void captureWarning(const char*, const char* message, const char*, int32_t) { warned = message; }

} // namespace

TEST(ChassisAxes, EveryCodeIsARightHandedFrameWithItsPermutation)
{
    // Each name says where the forward and up axes lie.
    struct Named {
        phVehicleCoordinateSystem code;
        phVector4 forward, up;
    };
    const Named named[] = {
        {PH_VEHICLE_FORWARD_Y_UP_Z, {0, 1, 0}, {0, 0, 1}},      {PH_VEHICLE_FORWARD_X_UP_Y, {1, 0, 0}, {0, 1, 0}},
        {PH_VEHICLE_FORWARD_Z_UP_X, {0, 0, 1}, {1, 0, 0}},      {PH_VEHICLE_FORWARD_Y_UP_X, {0, 1, 0}, {1, 0, 0}},
        {PH_VEHICLE_FORWARD_NEG_Z_UP_X, {0, 0, -1}, {1, 0, 0}}, {PH_VEHICLE_FORWARD_NEG_Y_UP_X, {0, -1, 0}, {1, 0, 0}},
        {PH_VEHICLE_FORWARD_Z_UP_Y, {0, 0, 1}, {0, 1, 0}},      {PH_VEHICLE_FORWARD_NEG_X_UP_Y, {-1, 0, 0}, {0, 1, 0}},
        {PH_VEHICLE_FORWARD_NEG_Z_UP_Y, {0, 0, -1}, {0, 1, 0}}, {PH_VEHICLE_FORWARD_X_UP_Z, {1, 0, 0}, {0, 0, 1}},
        {PH_VEHICLE_FORWARD_NEG_Y_UP_Z, {0, -1, 0}, {0, 0, 1}}, {PH_VEHICLE_FORWARD_NEG_X_UP_Z, {-1, 0, 0}, {0, 0, 1}},
    };
    for (const Named& k : named) {
        phVehicleAxes a;
        ASSERT_TRUE(phVehicleGetAxes(k.code, a));
        EXPECT_EQ(phLength(a.forward - k.forward), 0.0f) << "code " << k.code;
        EXPECT_EQ(phLength(a.up - k.up), 0.0f) << "code " << k.code;
    }
    // Codes are walked by number here, so the rule right = forward x up is checked even for a code
    // that the table above does not name. For forward +z and up +y it gives right = -x.
    for (uint32_t code = 0; code < PH_VEHICLE_COORDINATE_SYSTEMS; ++code) {
        phVehicleAxes a;
        ASSERT_TRUE(phVehicleGetAxes(code, a));
        const phVector4 r = phCross(a.forward, a.up);
        EXPECT_EQ(phLength(r - a.right), 0.0f) << "code " << code;
        // permutation follows the order up, forward, right; each entry is the index of the
        // component where that axis has its +1 or -1. Forward +z with up +y needs {1, 2, 0}.
        const phVector4* axes[3] = {&a.up, &a.forward, &a.right};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::fabs((*axes[k])[static_cast<int>(a.permutation[k])]), 1.0f)
                << "code " << code << " axis " << k;
    }
    phVehicleAxes ten;
    ASSERT_TRUE(phVehicleGetAxes(10, ten));
    EXPECT_EQ(ten.forward.y, -1.0f);
    EXPECT_EQ(ten.up.z, 1.0f);
    EXPECT_EQ(ten.right.x, -1.0f);
    phVehicleAxes unknown;
    // The number of codes is itself the first value past the end, so it must be refused.
    EXPECT_FALSE(phVehicleGetAxes(PH_VEHICLE_COORDINATE_SYSTEMS, unknown));
}

TEST_F(Components, ChassisInertiaFollowsTheAxesAndFactors)
{
    // Code 6: x is the right axis (pitch), y up (yaw), z forward (roll).
    EXPECT_FLOAT_EQ(world.chassis->mass, config.mass);
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(world.chassis->inertiaLocal(j, j), config.mass) << j;

    // other is not built; it lends its shapeQuery so that a second vehicle can be created on a
    // separate body. The three inertia factors differ, so one axis taken for another would show
    // up.
    KartWorld other;
    KartParts parts(config);
    phRigidBody* body = phNew<phRigidBody>(MEMCLASS_BODY);
    parts.d.chassisBody = body;
    parts.d.worldQuery = &other.shapeQuery;
    parts.d.yawInertia = 2.0f;
    parts.d.rollInertia = 3.0f;
    parts.d.pitchInertia = 4.0f;
    phRaycastVehicle* vehicle = phRaycastVehicle::create(parts.d);
    ASSERT_NE(vehicle, nullptr);
    EXPECT_FLOAT_EQ(body->inertiaLocal(0, 0), 4.0f * config.mass);
    EXPECT_FLOAT_EQ(body->inertiaLocal(1, 1), 2.0f * config.mass);
    EXPECT_FLOAT_EQ(body->inertiaLocal(2, 2), 3.0f * config.mass);
    // The vehicle holds one activation of its chassis body and gives it back when deleted, so it
    // has to go before the body does.
    EXPECT_EQ(body->activationCount, 1);
    delete vehicle;
    EXPECT_EQ(body->activationCount, 0);
    delete body;
}

TEST_F(Components, DriverSteeringResponseAndReverseRequest)
{
    // The response is 0.5 x input up to a knee at 0.7, then a straight line from (0.7, 0.35) to
    // (1, 1). 0.85 is halfway along that line, so it gives 0.35 + 0.325 = 0.675. Negative input
    // mirrors the curve.
    struct Case {
        float input, expected;
    };
    phVehicleDriverInput& in = *v->driverInput;
    for (const Case& k : {Case{0.0f, 0.0f}, Case{0.3f, 0.15f}, Case{0.7f, 0.35f}, Case{0.85f, 0.675f}, Case{1.0f, 1.0f},
                          Case{-1.0f, -1.0f}, Case{-0.85f, -0.675f}}) {
        in.steeringInput = k.input;
        in.update();
        EXPECT_NEAR(in.steeringValue, k.expected, 1e-6f) << "input " << k.input;
    }

    // A knee at full input has no upper part: the response stays finite.
    phVehicleDriverInputParams flat;
    flat.kneePoint = 1.0f;
    phVehicleDriverInput edge(flat);
    for (float x : {1.0f, -1.0f, 0.5f}) {
        EXPECT_TRUE(std::isfinite(edge.shapeSteering(x))) << x;
        // Even x = 1 stays on the lower slope and gives 0.5, not 1. An upper slope would have to
        // divide by 1 - knee = 0.
        EXPECT_NEAR(edge.shapeSteering(x), 0.5f * x, 1e-6f) << x;
    }

    // Automatic reverse: standing still and braking harder than 0.1 asks for
    // reverse; in reverse the pedal axis is mirrored.
    struct Reverse {
        // Forwards, a positive axis brakes; the limit 0.1 itself is not enough, and at speed 2 the
        // pedal asks for no reverse. In reverse, axis -0.5 drops the request at speed 0.5 but not
        // at speed 2.
        float speed, axis;
        uint8_t inReverse, expected;
    };
    in.automaticReverse = 1;
    for (const Reverse& k : {Reverse{0.0f, 0.2f, 0, 1}, Reverse{0.0f, 0.1f, 0, 0}, Reverse{2.0f, 0.5f, 0, 0},
                             Reverse{2.0f, -0.5f, 1, 1}, Reverse{0.5f, -0.5f, 1, 0}, Reverse{0.5f, 0.5f, 1, 1}}) {
        v->chassis->linearVelocity = {0.0f, 0.0f, k.speed};
        v->transmission->inReverse = k.inReverse;
        in.pedalAxis = k.axis;
        in.update();
        EXPECT_EQ(in.reverseRequested, k.expected)
            << "speed " << k.speed << " axis " << k.axis << " reverse " << int(k.inReverse);
        // The mirroring goes by the gear engaged now, not by the request: in the first row reverse
        // is asked for, but axis 0.2 still counts as braking and the accelerator stays at 0.
        const float accelerating = k.inReverse ? std::max(0.0f, k.axis) : std::max(0.0f, -k.axis);
        EXPECT_EQ(in.acceleratorPedal, accelerating);
    }
}

TEST_F(Components, EngineSpeedAndTorqueCurve)
{
    phVehicleEngineParams p; // defaults: 1000 / 4000 / 6000 rpm, 800 N m, slip 2000
    phVehicleEngine e(p);
    struct Torque {
        float rpm, transmissionRpm, expected;
    };
    for (const Torque& k :
         {Torque{4000.0f, 4000.0f, 800.0f}, Torque{1000.0f, 1000.0f, 800.0f}, Torque{6000.0f, 6000.0f, 0.0f},
          Torque{7000.0f, 7000.0f, 0.0f}, Torque{5000.0f, 5000.0f, 800.0f}})
        EXPECT_NEAR(e.torqueAt(k.rpm, 1.0f, k.transmissionRpm), k.expected, 1e-3f) << "rpm " << k.rpm;

    // Factor 0.5 at the minimum: the parabola gives 1 - 0.5 (1500/3000)^2 =
    // 0.875 halfway; resistance 0.1 at the minimum takes 80 N m there.
    p.torqueFactorMinimumRpm = 0.5f;
    p.resistanceFactorMinimumRpm = 0.1f;
    phVehicleEngine shaped(p);
    EXPECT_NEAR(shaped.torqueAt(1000.0f, 1.0f, 1000.0f), 400.0f - 80.0f, 1e-3f);
    EXPECT_NEAR(shaped.torqueAt(2500.0f, 1.0f, 2500.0f), 700.0f - 40.0f, 1e-3f);
    // The accelerator scales the drive only: with it released the same 40 N m of resistance
    // remains and the torque turns negative.
    EXPECT_NEAR(shaped.torqueAt(2500.0f, 0.0f, 2500.0f), -40.0f, 1e-3f);

    // Clutch slip below the minimum.
    struct Slip {
        // At 300 rpm the engine runs 2000 x accelerator above its minimum: 1000 + 2000 = 3000, or
        // 2000 at half pedal. At 700 rpm the slip is smaller and gives 1800, and at 1500 the
        // engine follows the transmission.
        float transmissionRpm, accelerator, expected;
    };
    // e lives on the stack, so the vehicle's own engine must be put back before this test returns.
    // The loop uses EXPECT alone, since a failed ASSERT would return at once and leave the vehicle
    // pointing at a dead object.
    phVehicleEngine* own = v->engine;
    v->engine = &e;
    for (const Slip& k : {Slip{300.0f, 1.0f, 3000.0f}, Slip{300.0f, 0.5f, 2000.0f}, Slip{700.0f, 1.0f, 1800.0f},
                          Slip{1500.0f, 1.0f, 1500.0f}}) {
        v->transmission->rpm = k.transmissionRpm;
        v->driverInput->acceleratorPedal = k.accelerator;
        e.vehicle = v;
        e.update();
        EXPECT_NEAR(e.rpm, k.expected, 1e-2f) << k.transmissionRpm << " " << k.accelerator;
    }
    v->engine = own;
}

TEST_F(Components, TransmissionRatiosRpmAndShifts)
{
    phVehicleTransmissionParams p(4, 3);
    p.gearRatio = {3.0f, 2.0f, 1.0f};
    p.primaryRatio = 2.0f;
    p.reverseRatio = 4.0f;
    p.upShiftRpm = 3000.0f;
    p.downShiftRpm = 1000.0f;
    p.clutchDelayTime = 0.5f;
    p.changeUpSpeed = {5.0f, 5.0f, 5.0f};
    // After the swap t holds the old transmission, which is deleted, while the new one stays in
    // the vehicle. update() needs the engine, wheels and chassis of v, so the link t->vehicle has
    // to be set by hand.
    phVehicleTransmission* t = phNew<phVehicleTransmission>(MEMCLASS_VEHICLE, p);
    std::swap(t, v->transmission);
    delete t;
    t = v->transmission;
    t->vehicle = v;

    v->engine->torque = 10.0f;
    for (phVehicleWheelInfo& wheel : v->wheels->info) wheel.spinVelocity = 2.0f * phPi; // one turn a second
    v->chassis->linearVelocity = {0.0f, 0.0f, 10.0f / 2.24f};                           // 10 mph
    v->driverInput->reverseRequested = 0;
    t->update();
    // 60 rpm at the wheels x gear 3 x primary 2 = 360, below the up-shift
    // rpm: gear 0 stays.
    EXPECT_NEAR(t->rpm, 360.0f, 1e-3f);
    // 10 mph is past the change-up speed of 5, so the rpm alone holds the shift back. 360 is also
    // under the down-shift rpm, but there is no gear below 0.
    EXPECT_EQ(t->currentGear, 0u);
    EXPECT_NEAR(t->totalWheelTorque, 60.0f, 1e-4f);
    for (float torque : t->wheelTorque) EXPECT_NEAR(torque, 15.0f, 1e-5f);

    // Fast wheels: up one gear, no drive until the clutch delay has passed.
    for (phVehicleWheelInfo& wheel : v->wheels->info) wheel.spinVelocity = 100.0f;
    // 100 rad/s is about 955 rpm, and times 3 x 2 that makes 5730, past the up-shift rpm of 3000.
    t->update();
    EXPECT_EQ(t->currentGear, 1u);
    EXPECT_EQ(t->shifting, 1);
    // The pair is whole seconds and a fraction: 1.4 s, which is 0.4 s after the first shift and
    // inside the 0.5 s delay. In gear 1 the rpm is still 955 x 2 x 2 = 3820, so a second shift
    // starts.
    v->time = {1, 0.4f};
    t->update();
    EXPECT_EQ(t->totalWheelTorque, 0.0f);
    EXPECT_EQ(t->currentGear, 2u); // a new shift may start while shifting
    v->time = {2, 0.0f};
    t->update();
    EXPECT_EQ(t->totalWheelTorque, 0.0f); // still inside the delay at the start of this step
    EXPECT_EQ(t->shifting, 0);            // 0.6 s after the last shift at 1.4 s

    // Drive is back; slow wheels (191 rpm < 1000) shift down, the change-down
    // speed being 10000 mph by default.
    v->time = {2, 0.5f};
    for (phVehicleWheelInfo& wheel : v->wheels->info) wheel.spinVelocity = 10.0f;
    t->update();
    // 20 is 10 x 1 x 2, the ratio of gear 2: this update works out the drive before it shifts down
    // to gear 1.
    EXPECT_NEAR(t->totalWheelTorque, 20.0f, 1e-4f);
    EXPECT_EQ(t->currentGear, 1u);

    // Reverse engages in gear 0 with the negated reverse ratio and never shifts.
    v->driverInput->reverseRequested = 1;
    for (phVehicleWheelInfo& wheel : v->wheels->info) wheel.spinVelocity = 100.0f;
    v->time = {5, 0.0f};
    t->update();
    EXPECT_EQ(t->currentGear, 0u);
    EXPECT_NEAR(t->totalRatio(), -8.0f, 1e-6f);
    // At 100 rad/s a ratio of 8 gives some 7640 rpm, far above the up-shift rpm, so a forward gear
    // would change here.
    v->time = {6, 0.0f};
    t->update();
    EXPECT_EQ(t->currentGear, 0u);
}

TEST_F(Components, BrakeTorqueOpposesSpinAndLocking)
{
    phVehicleBrake& b = *v->brake;
    phVehicleDriverInput& in = *v->driverInput;
    struct Case {
        // The wheel locks when the two masks share a bit: 204 is binary 11001100, so it misses
        // handbrake 1 and meets handbrake 4.
        uint8_t connected, handbrake, locked;
    };
    for (const Case& k : {Case{204, 1, 0}, Case{1, 1, 1}, Case{1, 0, 0}, Case{204, 4, 1}}) {
        b.connectedToHandbrake[0] = k.connected;
        in.handbrake = k.handbrake;
        in.brakePedal = 0.0f;
        b.update();
        EXPECT_EQ(b.locked[0], k.locked) << int(k.connected) << " & " << int(k.handbrake);
    }
    in.handbrake = 0;
    in.brakePedal = 0.5f;
    v->wheels->info[0].spinVelocity = 3.0f;
    v->wheels->info[1].spinVelocity = -3.0f;
    b.update();
    EXPECT_FLOAT_EQ(b.brakingTorque[0], -0.5f * config.maxBrakingTorque);
    EXPECT_FLOAT_EQ(b.brakingTorque[1], 0.5f * config.maxBrakingTorque);

    // The default minimum pedal input 1.1 never locks; 0.5 held longer than
    // the minimum time locks.
    in.brakePedal = 1.0f;
    for (int i = 0; i < 5; ++i) {
        v->time = {1, 0.1f * static_cast<float>(i)};
        b.update();
        EXPECT_EQ(b.locked[0], 0);
    }
    b.minPedalInput[0] = 0.5f;
    b.minimumTime[0] = 0.15f;
    // The clock starts with the first update above the new minimum, at 2.1 s; the earlier full
    // pedal did not count, being under 1.1. At 2.25 s the pedal has been held for 0.15 s, equal to
    // the minimum time and not longer, so the lock comes at 2.3 s.
    const float times[] = {0.1f, 0.2f, 0.25f, 0.3f};
    const uint8_t expected[] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        v->time = {2, times[i]};
        b.update();
        EXPECT_EQ(b.locked[0], expected[i]) << "at " << times[i];
    }
    // Dropping below the minimum pedal releases the lock in the same update, with no delay.
    in.brakePedal = 0.4f;
    b.update();
    EXPECT_EQ(b.locked[0], 0);
}

TEST_F(Components, SteeringAngleFallsWithSpeed)
{
    phVehicleSteeringParams p(4);
    p.maxSteeringAngle = 0.5f;
    p.maxSpeedFullSteering = 10.0f;
    p.doesSteer = {1, 1, 0, 0};
    ASSERT_TRUE(v->steering->setParams(p));
    struct Case {
        float speed, expected;
    };
    // Past the full-steering speed the angle falls with the square of the speed: 0.5 x (10 / 20)^2
    // = 0.125 and 0.5 x (10 / 40)^2 = 0.03125. The speed is signed, so going backwards at 20 keeps
    // the full angle.
    v->driverInput->steeringValue = 1.0f;
    for (const Case& k :
         {Case{5.0f, 0.5f}, Case{10.0f, 0.5f}, Case{20.0f, 0.125f}, Case{40.0f, 0.03125f}, Case{-20.0f, 0.5f}}) {
        v->chassis->linearVelocity = {0.0f, 0.0f, k.speed};
        v->steering->update();
        EXPECT_NEAR(v->steering->steeringAngle, k.expected, 1e-6f) << "speed " << k.speed;
        EXPECT_EQ(v->steering->wheelAngle[0], v->steering->steeringAngle);
        EXPECT_EQ(v->steering->wheelAngle[3], 0.0f);
    }
    // A full-angle speed of 0: standing still keeps the full angle, moving
    // forward steers nothing; never 0 / 0.
    p.maxSpeedFullSteering = 0.0f;
    ASSERT_TRUE(v->steering->setParams(p));
    EXPECT_EQ(v->steering->angleAt(1.0f, 0.0f), 0.5f);
    EXPECT_EQ(v->steering->angleAt(1.0f, 3.0f), 0.0f);
    phVehicleSteeringParams wrong(3);
    EXPECT_FALSE(v->steering->setParams(wrong));
}

TEST_F(Components, AerodynamicDragOpposesMotionAndLiftKeepsItsSign)
{
    phVehicleAerodynamicsParams p;
    p.airDensity = 1.2f;
    p.frontalArea = 2.0f;
    p.dragCoefficient = 0.5f;
    p.liftCoefficient = -0.25f;
    p.extraGravity = {0.0f, -2.0f, 0.0f};
    phVehicleAerodynamics air(p);
    air.vehicle = v;
    for (float speed : {10.0f, -10.0f}) {
        v->chassis->linearVelocity = {0.0f, 0.0f, speed};
        air.update();
        // 0.5 rho A cd v^2 = 60 N against the motion; lift 0.5 rho A cl v^2 =
        // -30 N whatever the direction; extra gravity m x (0, -2, 0).
        EXPECT_NEAR(air.force.z, speed > 0.0f ? -60.0f : 60.0f, 1e-3f);
        EXPECT_NEAR(air.force.y, -30.0f - 2.0f * config.mass, 1e-3f);
        EXPECT_EQ(phLength(air.torque), 0.0f);
    }
    phVehicleAerodynamics still{phVehicleAerodynamicsParams{}};
    still.vehicle = v;
    // The chassis still moves at -10 from the loop's last pass, so the zero force comes from the
    // default parameters and not from standing still.
    still.update();
    EXPECT_EQ(phLength(still.force), 0.0f);
}

TEST_F(Components, SpinDamperUsesTheCollisionRateAboveTheThreshold)
{
    struct Case {
        float spin, expectedFactor;
    };
    phVehicleAngularVelocityDamperParams p;
    p.normalSpinDamping = 1.0f;
    p.collisionSpinDamping = 10.0f;
    p.collisionThreshold = 1.0f;
    phVehicleAngularVelocityDamper damper(p);
    // Each update multiplies the spin by exp(-rate x dt): the exponent is 1 x 0.02 up to the
    // threshold and 10 x 0.02 above it. Spin 1.0 equals the threshold and still gets the normal
    // rate; 2.0 ends near 1.64.
    for (const Case& k : {Case{1.0f, std::exp(-0.02f)}, Case{0.5f, std::exp(-0.02f)}, Case{2.0f, std::exp(-0.2f)}}) {
        world.chassis->angularVelocity = {0.0f, k.spin, 0.0f};
        damper.update(v);
        EXPECT_NEAR(world.chassis->angularVelocity.y, k.spin * k.expectedFactor, 1e-6f) << k.spin;
    }
    phVehicleAngularVelocityDamper none{phVehicleAngularVelocityDamperParams{}};
    world.chassis->angularVelocity = {0.3f, 0.0f, 0.0f};
    none.update(v);
    EXPECT_EQ(world.chassis->angularVelocity.x, 0.3f);
}

TEST(WheelRays, KeepTheNearestHitAndTheLaterOfEqualOnes)
{
    // The inner braces end the ray's life before quit() shuts the base system down.
    phBaseSystem::init();
    {
        phVehicleWheelRay ray({0.0f, 1.0f, 0.0f}, {0.0f, -1.0f, 0.0f});
        struct Case {
            float distance, friction;
            bool kept;
        };
        // friction serves as a tag that tells which hit was kept. The last two rows tie at
        // distance 1.0 and could not be told apart by distance.
        for (const Case& k :
             {Case{1.5f, 1.0f, true}, Case{1.7f, 2.0f, false}, Case{1.0f, 3.0f, true}, Case{1.0f, 4.0f, true}}) {
            phRayHit hit;
            hit.distance = k.distance;
            hit.friction = k.friction;
            ray.addHit(hit);
            EXPECT_EQ(ray.closestHit.friction == k.friction, k.kept) << k.distance << " " << k.friction;
        }
        EXPECT_EQ(ray.closest, 1.0f);
        EXPECT_EQ(ray.hasHit, 1);
        EXPECT_NEAR(ray.fullRay.length, 2.0f, 1e-6f);
    }
    phBaseSystem::quit();
}

TEST(WheelsParams, AxlesAreCountedFromTheLargestIndex)
{
    phBaseSystem::init();
    struct Case {
        std::vector<uint32_t> axles;
        uint32_t axleCount;
        std::vector<uint32_t> perAxle;
    };
    // An index at or past the wheel count (all ones would wrap 1 + index to 0)
    // names no axle: that wheel is counted on none.
    for (const Case& k : {Case{{0, 0, 1, 1}, 2, {2, 2}}, Case{{0, 0, 3, 3}, 4, {2, 0, 0, 2}}, Case{{}, 0, {}},
                          Case{{0, 0, 1, 0xFFFFFFFFu}, 2, {2, 1}}}) {
        const uint32_t n = static_cast<uint32_t>(k.axles.size());
        phVehicleWheelsParams p(n);
        p.axle.assign(k.axles.begin(), k.axles.end());
        phVehicleWheels wheels(p);
        // axleCount is one more than the largest valid index, so {0, 0, 3, 3} makes four axles, of
        // which 1 and 2 carry no wheel.
        EXPECT_EQ(wheels.axleCount, k.axleCount);
        EXPECT_EQ(std::vector<uint32_t>(wheels.axleWheelCount.begin(), wheels.axleWheelCount.end()), k.perAxle);
        phVehicleWheelsParams other(n + 1);
        EXPECT_FALSE(wheels.setParams(other));
        EXPECT_EQ(wheels.axleCount, k.axleCount);
        // A block that regroups the wheels is refused too: the friction solver
        // of a built vehicle holds one record per axle of the first grouping.
        if (n > 0) {
            // With n = 0 there is no wheel to move and n - 1 would wrap, hence the guard. Changing
            // both ends makes the grouping differ in each row that gets here: {0, 0, 1, 1} becomes
            // {2, 0, 1, 1}.
            phVehicleWheelsParams regrouped = p;
            regrouped.axle[n - 1] = 1;
            regrouped.axle[0] = 2;
            EXPECT_FALSE(wheels.setParams(regrouped));
            EXPECT_EQ(wheels.axleCount, k.axleCount);
            EXPECT_EQ(std::vector<uint32_t>(wheels.axle.begin(), wheels.axle.end()), k.axles);
        }
    }
    phBaseSystem::quit();
}

TEST_F(Components, SuspensionCompressionFromTheHitDistance)
{
    // Hardpoints at y = 0.6 - 0.1 = 0.5 over the plane y = 0: the hit is 0.5
    // down the ray; compression = rest + radius - hit = 0.05.
    world.frame();
    const phVehicleWheelInfo& wheel = v->wheels->info[0];
    ASSERT_TRUE(wheel.inContact);
    EXPECT_NEAR(wheel.contactPoint.y, 0.0f, 1e-5f);
    EXPECT_NEAR(wheel.contactNormal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(wheel.surfaceValue, 1.0f, 1e-6f);

    struct Case {
        float groundHeight, compression;
    };
    // Ground at the ray's end gives 0; above the wheel's radius, rest +
    // radius - hit with the wheel centre above the hardpoint clamped to it.
    for (const Case& k : {Case{-0.05f, 0.0f}, Case{0.0f, 0.05f}, Case{0.4f, 0.45f}}) {
        KartWorld w;
        w.addGroundPlane(k.groundHeight);
        ASSERT_TRUE(w.build(config, {0.0f, 0.6f, 0.0f}));
        w.vehicle->time = {0, 0.02f};
        w.vehicle->dt = 0.02f;
        // These two calls stand in for a frame, with time and dt set by hand. The chassis has not
        // moved yet, so damping adds nothing and the expected force is the spring term alone.
        // Ground at 0.4 puts the hit 0.1 down the ray, and 0.55 - 0.1 = 0.45.
        w.vehicle->updateBodies();
        w.vehicle->suspension->update();
        const float expected = k.compression / 1.0f * config.strength * config.mass;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(w.vehicle->suspension->force[i], expected, 1e-2f)
                << "ground " << k.groundHeight << " wheel " << i;
    }
}

TEST_F(Components, LockedWheelKeepsItsAngleAndSpinOffsetsDecay)
{
    v->wheels->info[0].spinAngle = 1.25f;
    // The flag is written by hand and the brake's own update is not called here. Wheel 1 stays
    // free and rolls at chassis speed over radius.
    v->brake->locked[0] = 1;
    // The vehicle reads the velocity the chassis had at the start of the
    // substep.
    world.chassis->linearVelocity = world.chassis->savedLinearVelocity = {0.0f, 0.0f, 4.0f};
    v->updateBodies();
    EXPECT_EQ(v->wheels->info[0].spinVelocity, 0.0f);
    EXPECT_EQ(v->wheels->info[0].spinAngle, 1.25f);
    EXPECT_NEAR(v->wheels->info[1].spinVelocity, 4.0f / config.radius, 1e-4f);

    struct Case {
        float dt, factor;
    };
    // The factors fit 1 - 2 dt with a floor of 0.2: 0.02 s leaves 0.96, 0.4 s just reaches the
    // floor, and 1 s stays on it. Without the floor, 1 s would give -1 and turn the offset's sign.
    for (const Case& k : {Case{0.02f, 0.96f}, Case{0.4f, 0.2f}, Case{1.0f, 0.2f}}) {
        phVehicleFrictionSolver solver(2);
        phRigidBody* body = phNew<phRigidBody>(MEMCLASS_BODY);
        solver.chassisBody = body;
        solver.spinOffset = {1.0f, -2.0f};
        solver.axles[0].mass = solver.axles[1].mass = 6.0f;
        // No load: no friction limit, so no impulse, only the decay remains.
        solver.step({0.0f, k.dt, 1.0f / k.dt, 0.0f, k.dt});
        EXPECT_NEAR(solver.spinOffset[0], k.factor, 1e-5f) << k.dt;
        EXPECT_NEAR(solver.spinOffset[1], -2.0f * k.factor, 1e-5f) << k.dt;
        EXPECT_EQ(phLength(body->linearVelocity), 0.0f);
        delete body;
    }
}

TEST_F(Components, AZeroLengthStepLeavesTheVehicleUntouched)
{
    const phVector4 before = world.chassis->centreOfMass;
    v->step({1, 0.0f}, 0.0f);
    phVehicleAction& action = *world.action;
    action.apply(world.subspace, world.subspace->currentTime);
    // The 0.02 from SetUp is still there, so a step of length 0 is turned away before it is
    // stored.
    EXPECT_EQ(v->dt, 0.02f);
    EXPECT_EQ(phLength(world.chassis->linearVelocity), 0.0f);
    EXPECT_EQ(phLength(world.chassis->centreOfMass - before), 0.0f);
}

TEST(VehicleLifetime, TheChassisDyingStopsTheVehicleAndItsAction)
{
    KartWorld w;
    w.addGroundPlane();
    ASSERT_TRUE(w.build(KartConfig{}, {0.0f, 0.6f, 0.0f}));
    w.frame();
    delete w.chassis;
    // The body is gone, so w must drop its pointer as well. The vehicle and the action clear
    // theirs when the body dies, which the next two lines check.
    w.chassis = nullptr;
    EXPECT_EQ(w.vehicle->chassisBody, nullptr);
    EXPECT_EQ(w.action->bodyA, nullptr);
    w.frame(); // nothing to step, nothing touched
}

TEST(VehicleParams, BadBlocksAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        const char* reason;
        // config edits the kart before its parts are made; parts edits the finished block, after
        // chassisBody and worldQuery are filled in. A null hook leaves that stage alone.
        void (*config)(KartConfig&);
        void (*parts)(phRaycastVehicleParams&);
    };
    const Case cases[] = {
        {"zero wheels", "no wheels", nullptr,
         [](phRaycastVehicleParams& d) {
             // The block holds the only pointer used to free the component, so the old one is
             // deleted before another takes its place.
             delete d.wheels;
             d.wheels = phNew<phVehicleWheels>(MEMCLASS_VEHICLE, phVehicleWheelsParams(0));
         }},
        {"negative radius", "radius", [](KartConfig& c) { c.radius = -0.25f; }, nullptr},
        {"zero wheel mass", "wheel mass", [](KartConfig& c) { c.wheelMass = 0.0f; }, nullptr},
        {"no torque", "torque curve is empty", [](KartConfig& c) { c.torque = 0.0f; }, nullptr},
        {"rpm points out of order", "torque curve is empty", [](KartConfig& c) { c.optimumRpm = c.minimumRpm; },
         nullptr},
        {"no gears", "no gears", [](KartConfig& c) { c.gears.clear(); }, nullptr},
        {"missing brake", "component is missing", nullptr,
         [](phRaycastVehicleParams& d) {
             delete d.brake;
             // Nulled so that the later parts.release() is not left with a dangling pointer.
             d.brake = nullptr;
         }},
        {"no world query", "world query", nullptr, [](phRaycastVehicleParams& d) { d.worldQuery = nullptr; }},
        {"unknown axes", "coordinate system", nullptr,
         [](phRaycastVehicleParams& d) { d.chassis->coordinateSystem = PH_VEHICLE_COORDINATE_SYSTEMS; }},
        {"axle index past the wheels", "axle index", nullptr,
         [](phRaycastVehicleParams& d) {
             phVehicleWheelsParams p(4);
             // The WheelsParams test shows phVehicleWheels taking such an index and counting the
             // wheel on no axle; create() is stricter and refuses the vehicle.
             p.axle = {0, 0, 1, 0xFFFFFFFFu};
             delete d.wheels;
             d.wheels = phNew<phVehicleWheels>(MEMCLASS_VEHICLE, p);
         }},
        {"wheel counts differ", "wheel count", nullptr,
         [](phRaycastVehicleParams& d) {
             delete d.steering;
             d.steering = phNew<phVehicleSteering>(MEMCLASS_VEHICLE, phVehicleSteeringParams(3));
         }},
    };
    // The hook is global, so it is put back at the end for other tests. The loop has no ASSERT
    // that could return before that.
    phReportHook saved = phWarningHook;
    phWarningHook = captureWarning;
    for (const Case& k : cases) {
        KartWorld w;
        KartConfig c;
        if (k.config) k.config(c);
        KartParts parts(c);
        phRigidBody* body = phNew<phRigidBody>(MEMCLASS_BODY);
        parts.d.chassisBody = body;
        parts.d.worldQuery = &w.shapeQuery;
        // Runs after worldQuery is set, or the row that clears it would have no effect.
        if (k.parts) k.parts(parts.d);
        // Cleared for each row, so that a reason left over from the row before cannot satisfy the
        // search.
        warned.clear();
        phRaycastVehicle* vehicle = phRaycastVehicle::create(parts.d);
        EXPECT_EQ(vehicle, nullptr) << k.name;
        EXPECT_NE(warned.find(k.reason), std::string::npos) << k.name << ": " << warned;
        // A refusal must come before the body is activated or given the kart's mass; 1.0 is the
        // mass it still has from its creation.
        EXPECT_EQ(body->activationCount, 0) << k.name;
        EXPECT_FLOAT_EQ(body->mass, 1.0f) << k.name; // untouched
        delete vehicle;
        // After a refusal the parts still belong to the caller, unlike the accepted vehicle in the
        // inertia test, which is deleted without this call. The delete above does nothing on the
        // expected null.
        parts.release();
        delete body;
    }
    phWarningHook = saved;
}

TEST_F(Components, FrameworkSizesOneSkidTrailPerWheelAndKeepsAShortName)
{
    struct Case {
        const char* name;
        const char* kept;
    };
    // The long name is cut to its first 31 characters and stays zero-terminated, and a null name
    // becomes an empty string.
    for (const Case& k : {Case{nullptr, ""}, Case{"kart", "kart"},
                          Case{"a name longer than thirty-one characters", "a name longer than thirty-one c"}}) {
        phVehicleFrameworkParams p;
        p.vehicle = v;
        p.skidPointCount = 7;
        p.minimumSkidEnergy = 0.5f;
        p.maximumSkidEnergy = 4.0f;
        p.name = k.name;
        phVehicleFramework* framework = phNew<phVehicleFramework>(MEMCLASS_VEHICLE, p);
        EXPECT_STREQ(framework->name, k.kept);
        ASSERT_EQ(framework->skidTrails.size(), 4u);
        for (const phVehicleSkidTrail& trail : framework->skidTrails) {
            EXPECT_EQ(trail.pointCount, 7u);
            EXPECT_EQ(trail.points.size(), 7u);
            EXPECT_EQ(trail.nextWrite, 0u);
        }
        EXPECT_EQ(framework->minimumSkidEnergy, 0.5f);
        delete framework;
    }
}

TEST_F(Components, WheelParamsSwappedAtRunTimeReachTheFrictionStep)
{
    // The host swaps viscosity frictions for the handbrake through setParams;
    // a block that moves a wheel onto another axle is refused and the kart
    // keeps its grouping (the friction solver has one record per axle).
    struct Case {
        const char* name;
        std::vector<uint32_t> axles;
        bool accepted;
        float frontViscosity, rearViscosity; // axle averages after one frame
    };
    // The last row keeps two axles of two wheels each and is still refused, so the grouping is
    // compared wheel by wheel and not by counts. The 0.0 in the refused rows shows that nothing of
    // the block was taken, not even its viscosities.
    for (const Case& k : {Case{"handbrake swap", {0, 0, 1, 1}, true, 0.1f, 2.0f},
                          Case{"a rear wheel on a third axle", {0, 0, 1, 2}, false, 0.0f, 0.0f},
                          Case{"front and rear exchanged", {1, 1, 0, 0}, false, 0.0f, 0.0f}}) {
        KartWorld w;
        w.addGroundPlane();
        ASSERT_TRUE(w.build(config, {0.0f, 0.6f, 0.0f}));
        phVehicleWheelsParams p(4);
        for (uint32_t i = 0; i < 4; ++i) {
            p.axle[i] = k.axles[i];
            p.radius[i] = config.radius;
            p.viscosityFriction[i] = i < 2 ? 0.1f : 2.0f;
        }
        EXPECT_EQ(w.vehicle->wheels->setParams(p), k.accepted) << k.name;
        // The solver's axle records are read after a full frame, which carries the wheels' values
        // into them.
        w.frame();
        // Load-weighted averages of equal loads: the wheels' own values.
        const phVehicleFrictionSolver& solver = w.vehicle->frictionSolver;
        ASSERT_EQ(solver.axles.size(), 2u) << k.name;
        EXPECT_NEAR(solver.axles[0].viscosityFriction, k.frontViscosity, 1e-4f) << k.name;
        EXPECT_NEAR(solver.axles[1].viscosityFriction, k.rearViscosity, 1e-4f) << k.name;
        EXPECT_NEAR(solver.axles[1].friction, 1.0f, 1e-4f) << k.name; // friction 1 x surface 1
        EXPECT_EQ(solver.axles[0].wheelCount, 2u) << k.name;
        EXPECT_EQ(solver.axles[1].wheelCount, 2u) << k.name;
    }
}
