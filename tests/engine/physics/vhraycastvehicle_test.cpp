// Raycast vehicles built from a generated vehicle configuration: the demo
// kart settling, driving, reversing, held and parked on a generated road,
// checked against its springs, torque and brakes; the configuration's
// units, defaults and per-wheel keys as the kit receives them; refused
// files; attachment points, visuals and cameras from the scene services;
// the damage zones.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/wad.h"
#include "engine/physics/vhraycastvehicle.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/engine/physics/kart_world_fixture.h"
#include "tests/engine/physics/physics_fixture.h"

namespace {

using karttest::DemoKart;
using karttest::FakeSceneServices;
using karttest::SceneSource;
using karttest::VehicleConfig;
using physicstest::PhysicsTest;

constexpr const char* kConfigName = "Configs\\Karts\\Demo.cfg";
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kMphPerMetrePerSecond = 2.2369974f;

class VehicleTest : public karttest::KartWorldTest {
protected:
    void SetUp() override
    {
        KartWorldTest::SetUp();
        parent = Frame_Create(nullptr);
    }

    // The road, fixed, in the world and the pick list; its friction (1) is
    // the surface value the tyres' grip is multiplied by.
    void Road()
    {
        PutObject("Road", karttest::StraightRoad());
        VhBody* road = VhBody_CreateMeshUnscaled("Road", world, 0.0f, kVhMeshModeTriangles);
        ASSERT_NE(road, nullptr);
        VhBody_SetFriction(road, 1.0f);
        VhWorld_AddBody(world, road, nullptr, nullptr, nullptr);
        VhPick_AddBody(road);
    }
    VhRaycastVehicle* Build(const VehicleConfig& config, uint32_t forceAutomatic = 0)
    {
        std::string error;
        if (!config.Compile(kConfigName, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return VhRaycastVehicle_Create(world, kConfigName, parent, 0, forceAutomatic);
    }
    // Puts the kart's centre of mass `lift` above its resting height at z,
    // facing +z, and lets it settle for two seconds.
    void PlaceAndSettle(VhRaycastVehicle* kart, float z = 0.0f, float lift = 0.03f)
    {
        const GrV3d origin{0.0f, DemoKart::RestingHeight() + lift - DemoKart::kComOffset.y, z};
        const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
        VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart), &origin, &up, &forward);
        Drive(kart, 2.0f, 0.0f);
    }
    // `seconds` of frames with the driver's input.
    void Drive(VhRaycastVehicle* kart, float seconds, float accelerator, int32_t hold = 0, float steering = 0.0f)
    {
        for (int i = 0; i < int(std::lround(seconds / kFrame)); ++i) {
            VhRaycastVehicle_ApplyDriverInput(kart, steering, accelerator, hold, 0);
            VhWorld_Step(world, kFrame);
        }
    }
    static GrV3d Velocity(VhRaycastVehicle* kart)
    {
        GrV3d v;
        VhBody_GetLinearVelocity(VhRaycastVehicle_GetChassisBody(kart), &v);
        return v;
    }
    static phRigidBody& Chassis(VhRaycastVehicle* kart) { return *VhRaycastVehicle_GetChassisBody(kart)->body; }
    static phRaycastVehicle& Kit(VhRaycastVehicle* kart) { return *kart->sdk->vehicle; }

    Frame* parent = nullptr; // the scene root the vehicles hang under
};

// ---- On the road ---------------------------------------------------------------------------

TEST_F(VehicleTest, DemoKartSettlesOnFourWheelsAndDrivesForwardAtTheReportedSpeed)
{
    Road();
    VhRaycastVehicle* kart = Build(DemoKart::Config());
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);

    // At rest on its springs, every wheel on the road under its hardpoint.
    EXPECT_NEAR(Chassis(kart).centreOfMass.y, DemoKart::RestingHeight(), 0.005f);
    EXPECT_LT(VhBody_GetSpeed(VhRaycastVehicle_GetChassisBody(kart)), 0.01f);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(VhRaycastVehicle_IsWheelInContact(kart, i), 1) << "wheel " << i;
        GrV3d point{}, normal{}, wheel{};
        VhRaycastVehicle_GetWheelContactPoint(kart, i, &point);
        VhRaycastVehicle_GetWheelContactNormal(kart, i, &normal);
        EXPECT_NEAR(point.y, 0.0f, 1e-3f) << "wheel " << i;
        EXPECT_NEAR(normal.y, 1.0f, 1e-4f) << "wheel " << i;
        const float side = i % 2 == 0 ? DemoKart::kHalfTrack : -DemoKart::kHalfTrack;
        EXPECT_NEAR(point.x, side, 0.01f) << "wheel " << i;
        // The wheel's frame follows its body to the wheel centre, a radius
        // above the road.
        Frame_GetWorldPosition(VhRaycastVehicle_GetWheelFrame(kart, i), &wheel);
        EXPECT_NEAR(wheel.y, DemoKart::kRadius, 0.01f) << "wheel " << i;
        EXPECT_NEAR(wheel.x, side, 0.01f) << "wheel " << i;
    }
    // The vehicle frame sits at the chassis body's origin.
    GrV3d frame, origin;
    Frame_GetWorldPosition(VhRaycastVehicle_GetFrame(kart), &frame);
    VhBody_GetPosition(VhRaycastVehicle_GetChassisBody(kart), &origin);
    EXPECT_NEAR(frame.y, origin.y, 1e-5f);
    EXPECT_NEAR(frame.z, origin.z, 1e-5f);
    EXPECT_EQ(Frame_GetParent(VhRaycastVehicle_GetChassisFrame(kart)), VhRaycastVehicle_GetFrame(kart));

    // Negative accelerator drives forward at the torque's acceleration.
    const float z0 = Chassis(kart).centreOfMass.z;
    Drive(kart, 1.0f, -1.0f);
    const float v1 = Velocity(kart).z;
    Drive(kart, 1.0f, -1.0f);
    const float v2 = Velocity(kart).z;
    EXPECT_NEAR(v2 - v1, DemoKart::Acceleration(), 0.05f * DemoKart::Acceleration());
    EXPECT_GT(Chassis(kart).centreOfMass.z - z0, 0.5f * DemoKart::Acceleration() * 4.0f * 0.9f);
    EXPECT_NEAR(Chassis(kart).centreOfMass.x, 0.0f, 0.01f);
    // The reported speed is the kit's chassis speed in miles per hour.
    const GrV3d v = Velocity(kart);
    EXPECT_NEAR(VhRaycastVehicle_GetSpeedMph(kart),
                std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * kMphPerMetrePerSecond,
                0.02f * v2 * kMphPerMetrePerSecond);
    EXPECT_EQ(VhRaycastVehicle_GetGearNumber(kart), 1);
    EXPECT_EQ(VhRaycastVehicle_GetTransmissionFlag(kart), 0);
    EXPECT_GT(VhRaycastVehicle_GetEngineValue(kart), 0.0f);
}

// The demo kart with the demo set's chassis factors (roll and pitch 0.3,
// friction equaliser 0.5), its wheels straight, driven at a held 17 m/s off
// a straight into a right turn of radius 52 m whose road banks up to 12
// degrees over the first 30 degrees of arc, as the demo oval's turns do
// (the road 30 m wide, so that it stays under the kart running on
// straight).  Through the pick list and the road's triangles the kart rides
// up the twisting road on its four wheels and keeps its heading: the
// suspension damps the roll and pitch the twist starts.  Undamped, the kart
// rocked off its wheels and slewed outward.
TEST_F(VehicleTest, DemoKartDrivenStraightIntoABankedTurnKeepsItsHeading)
{
    constexpr float kPi = 3.14159265f, kRadiusOfTurn = 50.0f;
    lwo::Object road;
    road.surfaces.resize(1);
    road.surfaces[0].name = "Road";
    road.layers.resize(1);
    std::vector<lwo::RibbonPoint> line;
    for (float z = -60.0f; z < 0.0f; z += 10.0f) line.push_back({{-kRadiusOfTurn, 0.0f, z}, 0.0f});
    for (int step = 0; step <= 60; ++step) {
        const float phi = float(step) * kPi / 180.0f;
        const float bank = 12.0f * kPi / 180.0f * std::fmin(1.0f, phi / (kPi / 6.0f));
        line.push_back({{-kRadiusOfTurn * std::cos(phi), 0.0f, kRadiusOfTurn * std::sin(phi)}, bank});
    }
    lwo::AddRibbon(road.layers[0], line, 20.0f, false, {});
    PutObject("Road", road);
    VhBody* body = VhBody_CreateMeshUnscaled("Road", world, 0.0f, kVhMeshModeTriangles);
    ASSERT_NE(body, nullptr);
    VhBody_SetFriction(body, 1.0f);
    VhWorld_AddBody(world, body, nullptr, nullptr, nullptr);
    VhPick_AddBody(body);

    VehicleConfig config = DemoKart::Config();
    config.Set("RaycastVehicle", "RollFactorTorque", "0.3");
    config.Set("RaycastVehicle", "PitchFactorTorque", "0.3");
    config.Set("RaycastVehicle", "FrictionEqualiser", "0.5");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    const float speed = 17.0f;
    const GrV3d origin{-45.0f, DemoKart::RestingHeight() - DemoKart::kComOffset.y, -40.0f};
    const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f}, velocity{0.0f, 0.0f, speed};
    VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart), &origin, &up, &forward);
    VhBody_SetLinearVelocity(VhRaycastVehicle_GetChassisBody(kart), &velocity);

    float startHeading = 0.0f, heading = 0.0f, maxYawRate = 0.0f;
    int samples = 0, contacts = 0;
    for (int frame = 0; frame < 600 && Chassis(kart).centreOfMass.z < 35.0f; ++frame) {
        const phRigidBody& chassis = Chassis(kart);
        const phVector4 f = chassis.transform.rotation.multiplyVector(phVector4{0.0f, 0.0f, 1.0f});
        const float accelerator = std::fmax(-1.0f, std::fmin(1.0f, -(speed - phDot(f, chassis.linearVelocity)) * 0.5f));
        Drive(kart, kFrame, accelerator);
        if (Chassis(kart).centreOfMass.z < -25.0f) continue; // settled by then
        const phVector4 g = chassis.transform.rotation.multiplyVector(phVector4{0.0f, 0.0f, 1.0f});
        const phVector4 u = chassis.transform.rotation.multiplyVector(phVector4{0.0f, 1.0f, 0.0f});
        heading = std::atan2(g.x, g.z) * 180.0f / kPi;
        if (samples == 0) startHeading = heading;
        maxYawRate = std::fmax(maxYawRate, std::fabs(phDot(chassis.angularVelocity, u)) * 180.0f / kPi);
        for (uint32_t i = 0; i < 4; ++i) contacts += VhRaycastVehicle_IsWheelInContact(kart, i);
        ++samples;
    }
    EXPECT_GE(Chassis(kart).centreOfMass.z, 35.0f);
    std::printf("heading %+.2f deg, yaw rate up to %.2f deg/s, contact %.1f%%\n", double(heading - startHeading),
                double(maxYawRate), 100.0 * contacts / (4.0 * samples));
    ASSERT_GT(samples, 0);
    EXPECT_LT(std::fabs(heading - startHeading), 3.0f);
    EXPECT_LT(maxYawRate, 10.0f);
    EXPECT_GE(float(contacts) / float(4 * samples), 0.88f);
}

TEST_F(VehicleTest, PositiveAcceleratorFromRestReversesWithAutomaticReverse)
{
    Road();
    VhRaycastVehicle* kart = Build(DemoKart::Config());
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);
    const float z0 = Chassis(kart).centreOfMass.z;
    Drive(kart, 2.0f, 1.0f);
    EXPECT_LT(Velocity(kart).z, -1.0f);
    EXPECT_LT(Chassis(kart).centreOfMass.z, z0 - 1.0f);
    EXPECT_EQ(VhRaycastVehicle_GetTransmissionFlag(kart), 1);
}

TEST_F(VehicleTest, HoldBringsTheKartToRestWithTheBrakeFrictionsAndLetsItGoAgain)
{
    Road();
    VehicleConfig config = DemoKart::Config();
    // Wheel 1 has no brake value of its own: it keeps its viscosity friction.
    config.Set("Wheel", "Wheel1ViscosityFriction", "0.05");
    config.Remove("Wheel", "Wheel1BrakeViscosityFriction");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);
    Drive(kart, 2.0f, -1.0f);
    const float v0 = Velocity(kart).z;
    ASSERT_GT(v0, 5.0f);

    const float normal[4] = {0.0f, 0.05f, 0.0f, 0.0f}, brake[4] = {0.3f, 0.05f, 0.3f, 0.3f};
    EXPECT_EQ(VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 1), 0); // reverse is cleared while held
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Kit(kart).wheels->viscosityFriction[i], brake[i]) << i;

    // The locked rear wheels can at most slide the whole weight to a stop
    // (friction 1): the stop takes at least v0 / g; crawling below 0.25 m/s
    // it is stopped dead.
    float stoppedAt = -1.0f;
    for (int frame = 1; frame <= 600 && stoppedAt < 0.0f; ++frame) {
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
        if (VhBody_GetSpeed(VhRaycastVehicle_GetChassisBody(kart)) == 0.0f) stoppedAt = frame * kFrame;
        VhWorld_Step(world, kFrame);
    }
    ASSERT_GT(stoppedAt, 0.0f) << "never stopped";
    EXPECT_GT(stoppedAt, v0 / DemoKart::kGravity);
    // Held, it is stopped again every frame and rocks on its springs only.
    const phVector4 stop = Chassis(kart).centreOfMass;
    for (int frame = 0; frame < 60; ++frame) {
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
        EXPECT_EQ(VhBody_GetSpeed(VhRaycastVehicle_GetChassisBody(kart)), 0.0f);
        VhWorld_Step(world, kFrame);
    }
    EXPECT_NEAR(Chassis(kart).centreOfMass.z, stop.z, 0.01f);

    // Let go: the normal frictions return and it drives away again.
    VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, -1.0f, 0, 0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Kit(kart).wheels->viscosityFriction[i], normal[i]) << i;
    Drive(kart, 1.0f, -1.0f);
    EXPECT_GT(Velocity(kart).z, 0.8f * DemoKart::Acceleration());
}

// Held (the handbrake on, as a person's kart on the grid or an exploding
// kart is) a metre above the road with no wheel down, the kart is not
// stopped in the air: it falls as anything does and is stopped once it
// stands on its wheels. (Stopped whenever slow, it hung where it was put,
// gravity never taking it past the stopping speed in a frame.)
TEST_F(VehicleTest, AHeldKartInTheAirFallsAndIsStoppedWhereItLands)
{
    Road();
    VhRaycastVehicle* kart = Build(DemoKart::Config());
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart, 0.0f, 1.0f);
    // Settled: it fell the metre onto its wheels.
    const float rest = Chassis(kart).centreOfMass.y;
    EXPECT_NEAR(rest, DemoKart::RestingHeight(), 0.01f);
    const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    const GrV3d high{0.0f, rest + 1.0f - DemoKart::kComOffset.y, 0.0f};
    VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart), &high, &up, &forward);
    VhBody_ZeroVelocity(VhRaycastVehicle_GetChassisBody(kart));
    VhWorld_Step(world, kFrame);
    float lowest = Chassis(kart).centreOfMass.y;
    for (int frame = 0; frame < 60; ++frame) {
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
        VhWorld_Step(world, kFrame);
        lowest = std::min(lowest, Chassis(kart).centreOfMass.y);
    }
    EXPECT_LT(lowest, rest + 0.1f) << "it hung in the air";
    for (int frame = 0; frame < 60; ++frame) {
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
        VhWorld_Step(world, kFrame);
    }
    VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
    EXPECT_EQ(VhBody_GetSpeed(VhRaycastVehicle_GetChassisBody(kart)), 0.0f) << "not stopped once down";
    // On its wheels, held where the landing left its springs.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(VhRaycastVehicle_IsWheelInContact(kart, i), 1) << "wheel " << i;
    EXPECT_NEAR(Chassis(kart).centreOfMass.y, rest, 0.1f);
}

TEST_F(VehicleTest, ParkedKartStaysStillAndDrivesAgainWhenFreed)
{
    Road();
    VhRaycastVehicle* kart = Build(DemoKart::Config());
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);
    VhRaycastVehicle_SetEnabled(world, kart, 1);
    const phVector4 parked = Chassis(kart).centreOfMass;
    Drive(kart, 2.0f, -1.0f);
    EXPECT_EQ(Chassis(kart).centreOfMass.x, parked.x);
    EXPECT_EQ(Chassis(kart).centreOfMass.y, parked.y);
    EXPECT_EQ(Chassis(kart).centreOfMass.z, parked.z);
    EXPECT_EQ(VhBody_IsFixed(VhRaycastVehicle_GetChassisBody(kart)), 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(VhBody_IsFixed(kart->sdk->wheels[i]), 1) << i;

    // Freed (twice: the second call must not put the kit in a second time,
    // which would double its drive), it accelerates as before.
    VhRaycastVehicle_SetEnabled(world, kart, 0);
    VhRaycastVehicle_SetEnabled(world, kart, 0);
    EXPECT_EQ(VhBody_IsFixed(VhRaycastVehicle_GetChassisBody(kart)), 0);
    Drive(kart, 1.0f, -1.0f);
    const float v1 = Velocity(kart).z;
    Drive(kart, 1.0f, -1.0f);
    EXPECT_NEAR(Velocity(kart).z - v1, DemoKart::Acceleration(), 0.05f * DemoKart::Acceleration());
}

TEST_F(VehicleTest, ExtraPushHelpsADrivenKartAwayBelowItsSpeed)
{
    Road();
    VehicleConfig config = DemoKart::Config();
    config.Set("Engine", "ExtraPushStrength", "20"); // N s: 0.1 m/s on 200 kg
    config.Set("Engine", "ExtraPushMaxSpeed", "5");  // mph
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);
    VhBody* chassis = VhRaycastVehicle_GetChassisBody(kart);

    struct Case {
        const char* what;
        float speed; // m/s along +z before the frame
        float accelerator;
        float lift; // the chassis raised (m) for the frame: wheels off the road
        float push; // expected change of speed (m/s)
    };
    const Case cases[] = {
        {"driving away", 0.0f, -1.0f, 0.0f, 20.0f / DemoKart::kMass},
        {"driving below the speed", 2.0f, -1.0f, 0.0f, 20.0f / DemoKart::kMass},
        {"driving above the speed (3 m/s = 6.7 mph)", 3.0f, -1.0f, 0.0f, 0.0f},
        {"braking or reversing", 0.0f, 1.0f, 0.0f, 0.0f},
        {"no pedal", 0.0f, 0.0f, 0.0f, 0.0f},
        {"no wheel down", 0.0f, -1.0f, 2.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PlaceAndSettle(kart);
        const GrV3d raised{0.0f, DemoKart::RestingHeight() + c.lift - DemoKart::kComOffset.y, 0.0f};
        const GrV3d up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
        if (c.lift > 0.0f) VhBody_SetPose(chassis, &raised, &up, &forward);
        const GrV3d v{0.0f, 0.0f, c.speed};
        VhBody_SetLinearVelocity(chassis, &v);
        VhWorld_Step(world, kFrame); // the kit sees the speed
        const float before = Velocity(kart).z;
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, c.accelerator, 0, 0);
        EXPECT_NEAR(Velocity(kart).z - before, c.push, 1e-4f) << c.what;
        VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 0, 0);
    }
}

// ---- The configuration as the kit receives it -------------------------------------------------

TEST_F(VehicleTest, UnitsAndDefaultsOfTheConfiguration)
{
    struct Case {
        const char* what;
        void (*change)(VehicleConfig&);
        float (*read)(const VhRaycastVehicle*);
        float expected;
    };
    const Case cases[] = {
        {"30deg in radians", [](VehicleConfig& c) { c.Set("Steering", "MaxSteeringAngle", "30deg"); },
         [](const VhRaycastVehicle* v) { return v->sdk->vehicle->steering->maxSteeringAngle; }, 0.5235988f},
        {"30deg reported", [](VehicleConfig& c) { c.Set("Steering", "MaxSteeringAngle", "30deg"); },
         VhRaycastVehicle_GetMaxSteeringAngle, 0.5235988f},
        {"0.5 as written", [](VehicleConfig& c) { c.Set("Steering", "MaxSteeringAngle", "0.5"); },
         [](const VhRaycastVehicle* v) { return v->sdk->vehicle->steering->maxSteeringAngle; }, 0.5f},
        {"10mph in m/s", [](VehicleConfig& c) { c.Set("Steering", "MaxSpeedFullSteeringAngle", "10mph"); },
         [](const VhRaycastVehicle* v) { return v->sdk->vehicle->steering->maxSpeedFullSteering; }, 4.4702727f},
        {"10mph reported", [](VehicleConfig& c) { c.Set("Steering", "MaxSpeedFullSteeringAngle", "10mph"); },
         VhRaycastVehicle_GetFullSteeringSpeed, 4.4702727f},
        {"DisplayMaxSpeed from AbsoluteMaxSpeed",
         [](VehicleConfig& c) {
             c.Set("Engine", "AbsoluteMaxSpeed", "120");
             c.Remove("Engine", "DisplayMaxSpeed");
         },
         [](const VhRaycastVehicle* v) { return v->displayMaxSpeed; }, 120.0f},
        {"AbsoluteMaxSpeed missing", [](VehicleConfig& c) { c.Remove("Engine", "AbsoluteMaxSpeed"); },
         VhRaycastVehicle_GetAbsoluteMaxSpeed, 150.0f},
        {"MaximumDisplayRPM from MaximumRPM", [](VehicleConfig& c) { c.Remove("Engine", "MaximumDisplayRPM"); },
         VhRaycastVehicle_GetMaximumDisplayRPM, 8000.0f},
        {"MaximumDisplayRPM given", [](VehicleConfig&) {}, VhRaycastVehicle_GetMaximumDisplayRPM, 9000.0f},
        {"brake viscosity from viscosity",
         [](VehicleConfig& c) {
             c.Set("Wheel", "Wheel1ViscosityFriction", "0.2");
             c.Remove("Wheel", "Wheel1BrakeViscosityFriction");
         },
         [](const VhRaycastVehicle* v) { return v->sdk->brakeViscosityFriction[1]; }, 0.2f},
        {"brake viscosity given", [](VehicleConfig&) {},
         [](const VhRaycastVehicle* v) { return v->sdk->brakeViscosityFriction[1]; }, 0.3f},
        {"CoordinateSystem missing", [](VehicleConfig& c) { c.Remove("Chassis", "CoordinateSystem"); },
         [](const VhRaycastVehicle* v) { return float(v->sdk->vehicle->chassis->coordinateSystem); }, 0.0f},
        {"gear count kept to the kit's room", [](VehicleConfig& c) { c.Set("Transmission", "NumberOfGears", "40"); },
         [](const VhRaycastVehicle* v) { return float(VhRaycastVehicle_GetGearCount(v)); }, float(kVhMaxGears)},
        {"AccelerateBrakeDecay missing", [](VehicleConfig&) {}, VhRaycastVehicle_GetAccelerateBrakeDecay, 150.0f},
        {"Steer speeds", [](VehicleConfig&) {}, VhRaycastVehicle_GetSteerRightSpeed, 3.5f},
        {"Damage defaults", [](VehicleConfig&) {}, VhRaycastVehicle_GetDamageNRVMultiplier, 0.25f},
        {"turbo rate", [](VehicleConfig&) {}, VhRaycastVehicle_GetTurboBarFillupRate, 0.25f},
        {"chassis mass is the kit's", [](VehicleConfig&) {},
         [](const VhRaycastVehicle* v) { return VhBody_GetMass(VhRaycastVehicle_GetChassisBody(v)); }, DemoKart::kMass},
        {"chassis friction", [](VehicleConfig&) {},
         [](const VhRaycastVehicle* v) { return VhBody_GetFriction(VhRaycastVehicle_GetChassisBody(v)); }, 0.4f},
    };
    for (const Case& c : cases) {
        VehicleConfig config = DemoKart::Config();
        c.change(config);
        VhRaycastVehicle* kart = Build(config);
        ASSERT_NE(kart, nullptr) << c.what;
        EXPECT_NEAR(c.read(kart), c.expected, 1e-6f * std::fabs(c.expected) + 1e-7f) << c.what;
        VhRaycastVehicle_Destroy(world, &kart);
    }
}

TEST_F(VehicleTest, ForcedAutomaticOverridesTheManualGearbox)
{
    VehicleConfig config = DemoKart::Config();
    config.Set("Transmission", "ManualGearbox", "TRUE");
    config.Set("Transmission", "AutoReverse", "FALSE");
    struct Case {
        uint32_t force;
        uint8_t manual, automaticReverse;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 0, 1}}) {
        VhRaycastVehicle* kart = Build(config, c.force);
        ASSERT_NE(kart, nullptr);
        EXPECT_EQ(Kit(kart).transmission->manualGearbox, c.manual) << "force " << c.force;
        EXPECT_EQ(Kit(kart).driverInput->automaticReverse, c.automaticReverse) << "force " << c.force;
        VhRaycastVehicle_Destroy(world, &kart);
    }
    // AutoReverse missing counts as on.
    config.Set("Transmission", "ManualGearbox", "FALSE");
    config.Remove("Transmission", "AutoReverse");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    EXPECT_EQ(Kit(kart).driverInput->automaticReverse, 1);
}

TEST_F(VehicleTest, GearRatiosCountFromZeroAndTheirChangeSpeedsFromOne)
{
    VehicleConfig config = DemoKart::Config();
    config.Set("Transmission", "NumberOfGears", "3");
    config.SetPerWheel("Transmission", "Gear%dRatio", {"3", "2", "1"});
    config.Set("Transmission", "ChangupSpeed1", "20");
    config.Set("Transmission", "ChangdownSpeed1", "5");
    config.Set("Transmission", "ChangupSpeed2", "40");
    config.Set("Transmission", "ChangdownSpeed2", "15");
    config.Set("Transmission", "ChangupSpeed0", "999"); // no gear reads key 0
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    const phVehicleTransmission& t = *Kit(kart).transmission;
    ASSERT_EQ(t.gearCount, 3u);
    EXPECT_FLOAT_EQ(t.gearRatio[0], 3.0f);
    EXPECT_FLOAT_EQ(t.gearRatio[2], 1.0f);
    EXPECT_FLOAT_EQ(t.changeUpSpeed[0], 20.0f);
    EXPECT_FLOAT_EQ(t.changeDownSpeed[0], 5.0f);
    EXPECT_FLOAT_EQ(t.changeUpSpeed[1], 40.0f);
    EXPECT_FLOAT_EQ(t.changeDownSpeed[1], 15.0f);
    EXPECT_EQ(VhRaycastVehicle_GetGearCount(kart), 3);
}

// A manual box steps one gear at a time, from the top gear down through the
// first into reverse and back, and declutches at each change; an automatic
// box (or one forced automatic) does not take the steps.
TEST_F(VehicleTest, AManualBoxShiftsOneGearAtATimeDownIntoReverse)
{
    VehicleConfig config = DemoKart::Config();
    config.Set("Transmission", "ManualGearbox", "TRUE");
    config.Set("Transmission", "NumberOfGears", "3");
    config.SetPerWheel("Transmission", "Gear%dRatio", {"3", "2", "1"});
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    phVehicleTransmission& t = *Kit(kart).transmission;
    const struct {
        int32_t step;
        int32_t changed;
        uint32_t gear;
        uint8_t reverse;
    } steps[] = {
        {1, 1, 1, 0},  {1, 1, 2, 0},  {1, 0, 2, 0},  // up to the top, no further
        {-1, 1, 1, 0}, {-1, 1, 0, 0}, {-1, 1, 0, 1}, // down through the first into reverse
        {-1, 0, 0, 1}, {1, 1, 0, 0},  {0, 0, 0, 0},  // no lower; up again; no step
    };
    int i = 0;
    for (const auto& s : steps) {
        t.shifting = 0;
        EXPECT_EQ(VhRaycastVehicle_ShiftGear(kart, s.step), s.changed) << "step " << i;
        EXPECT_EQ(t.currentGear, s.gear) << "step " << i;
        EXPECT_EQ(t.manualReverse, s.reverse) << "step " << i;
        EXPECT_EQ(t.shifting, s.changed ? 1 : 0) << "step " << i << ": declutched for the change";
        ++i;
    }
    VhRaycastVehicle_Destroy(world, &kart);
    for (uint32_t force : {0u, 1u}) {
        config.Set("Transmission", "ManualGearbox", force ? "TRUE" : "FALSE");
        kart = Build(config, force);
        ASSERT_NE(kart, nullptr);
        EXPECT_EQ(VhRaycastVehicle_ShiftGear(kart, 1), 0) << "automatic, forced " << force;
        EXPECT_EQ(Kit(kart).transmission->currentGear, 0u);
        VhRaycastVehicle_Destroy(world, &kart);
    }
    EXPECT_EQ(VhRaycastVehicle_ShiftGear(nullptr, 1), 0);
}

// A change of gear on a manual box declutches for the clutch delay and no
// longer: the box takes no shifts of its own, so nothing in it ends the
// change; after the delay the engine drives the wheels through the new gear.
TEST_F(VehicleTest, AManualBoxDrivesAgainOnceTheClutchDelayIsOver)
{
    Road();
    VehicleConfig config = DemoKart::Config();
    config.Set("Transmission", "ManualGearbox", "TRUE");
    config.Set("Transmission", "NumberOfGears", "2");
    config.SetPerWheel("Transmission", "Gear%dRatio", {"4", "3"});
    config.Set("Transmission", "ClutchDelayTime", "0.2");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    PlaceAndSettle(kart);
    const phVehicleTransmission& t = *Kit(kart).transmission;
    Drive(kart, 0.2f, -1.0f);
    ASSERT_NE(t.totalWheelTorque, 0.0f) << "the first gear drives";
    ASSERT_EQ(VhRaycastVehicle_ShiftGear(kart, 1), 1);
    Drive(kart, 0.1f, -1.0f);
    EXPECT_EQ(t.shifting, 1) << "within the clutch delay";
    EXPECT_EQ(t.totalWheelTorque, 0.0f) << "declutched";
    Drive(kart, 0.3f, -1.0f);
    EXPECT_EQ(t.shifting, 0) << "the clutch delay is over";
    EXPECT_EQ(t.currentGear, 1u);
    EXPECT_NE(t.totalWheelTorque, 0.0f) << "the second gear drives";
    VhRaycastVehicle_Destroy(world, &kart);
}

TEST_F(VehicleTest, SuspensionPointsComeMirroredAndFromTheCentreOfMass)
{
    // Six wheels: 4 and 5 from AxleTop<n> and Wheel<n>; wheel 2 falls back
    // to Wheel2 when LRWheel is missing.
    SceneSource scene = DemoKart::PointScene();
    for (auto it = scene.items.begin(); it != scene.items.end(); ++it)
        if (it->name == "LRWheel") {
            scene.items.erase(it);
            break;
        }
    const GrV3d c = DemoKart::kComOffset;
    scene.items.push_back({"Wheel2", 0, {-0.6f + c.x, c.y - 0.5f, -0.8f + c.z}});
    scene.items.push_back({"AxleTop4", 0, {-0.6f, 0.0f, -1.5f}});
    scene.items.push_back({"Wheel4", 0, {-0.6f, -0.4f, -1.5f}});
    scene.items.push_back({"AxleTop5", 0, {0.7f, 0.1f, -1.6f}});
    scene.items.push_back({"Wheel5", 0, {0.7f, -0.3f, -1.9f}});
    scenes.scenes["Karts\\Demo.lws"] = scene;
    VehicleConfig config = DemoKart::Config();
    config.Set("General", "NumberOfWheels", "6");
    config.SetPerWheel("Wheel", "Wheel%dAttachedToAxle", {"0", "0", "1", "1", "1", "1"});
    config.SetPerWheel("Suspension", "Wheel%dStrength", {"50", "50", "50", "50", "50", "60"});
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    const phVehicleSuspension& s = *Kit(kart).suspension;
    ASSERT_EQ(s.wheelCount, 6u);
    struct Case {
        uint32_t wheel;
        phVector4 hardpoint, direction;
        float length;
    };
    const float h = -DemoKart::kHardpointDrop;
    const Case cases[] = {
        // The scene's left (-x) becomes +x; heights and lengths from the
        // centre of mass.
        {0, {0.6f, h, 0.8f}, {0.0f, -1.0f, 0.0f}, DemoKart::kRestLength},
        {1, {-0.6f, h, 0.8f}, {0.0f, -1.0f, 0.0f}, DemoKart::kRestLength},
        {2, {0.6f, h, -0.8f}, {0.0f, -1.0f, 0.0f}, 0.5f - DemoKart::kHardpointDrop},
        {4, {0.6f - c.x, -c.y, -1.5f - c.z}, {0.0f, -1.0f, 0.0f}, 0.4f},
        {5, {-0.7f - c.x, 0.1f - c.y, -1.6f - c.z}, {0.0f, -0.8f, -0.6f}, 0.5f},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(s.hardpoint[k.wheel].x, k.hardpoint.x, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.hardpoint[k.wheel].y, k.hardpoint.y, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.hardpoint[k.wheel].z, k.hardpoint.z, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.direction[k.wheel].x, k.direction.x, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.direction[k.wheel].y, k.direction.y, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.direction[k.wheel].z, k.direction.z, 1e-5f) << "wheel " << k.wheel;
        EXPECT_NEAR(s.restLength[k.wheel], k.length, 1e-5f) << "wheel " << k.wheel;
    }
    EXPECT_FLOAT_EQ(s.strength[5], 60.0f);
    EXPECT_EQ(VhRaycastVehicle_GetWheelCount(kart), 6u);
}

TEST_F(VehicleTest, RefusedConfigurationsLeaveNothingBehind)
{
    struct Case {
        const char* what;
        void (*change)(VehicleConfig&);
        const char* said;
    };
    const Case cases[] = {
        {"no wheels", [](VehicleConfig& c) { c.Set("General", "NumberOfWheels", "0"); }, "NumberOfWheels"},
        {"negative wheels", [](VehicleConfig& c) { c.Set("General", "NumberOfWheels", "-3"); }, "NumberOfWheels"},
        {"a million wheels", [](VehicleConfig& c) { c.Set("General", "NumberOfWheels", "1000000"); }, "NumberOfWheels"},
        {"no chassis", [](VehicleConfig& c) { c.Remove("General", "ChassisP"); }, "ChassisP"},
        {"chassis object missing", [](VehicleConfig& c) { c.Set("General", "ChassisP", "Nothing"); }, "ChassisP"},
        {"no suspension points", [](VehicleConfig& c) { c.Remove("General", "VehicleLws"); }, "suspension"},
        {"no gears", [](VehicleConfig& c) { c.Set("Transmission", "NumberOfGears", "0"); }, "gears"},
    };
    const uint32_t bodies = List_GetCount(world->bodies);
    const uint32_t frames = List_GetCount(Frame_GetPool());
    for (const Case& c : cases) {
        VehicleConfig config = DemoKart::Config();
        c.change(config);
        std::string error;
        ASSERT_TRUE(config.Compile(kConfigName, &error)) << error;
        ::testing::internal::CaptureStderr();
        VhRaycastVehicle* kart = VhRaycastVehicle_Create(world, kConfigName, nullptr, 0, 0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(kart, nullptr) << c.what;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        EXPECT_NE(said.find(kConfigName), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(List_GetCount(world->bodies), bodies) << c.what;
        EXPECT_EQ(List_GetCount(world->vehicles), 0u) << c.what;
        EXPECT_EQ(List_GetCount(Frame_GetPool()), frames) << c.what;
        EXPECT_EQ(scenes.liveScenes, 0) << c.what;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(VhRaycastVehicle_Create(world, "Configs\\Karts\\None.cfg", nullptr, 0, 0), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Configs\\Karts\\None.cfg"), std::string::npos) << said;
}

TEST_F(VehicleTest, ThreeWheelsAreHeldWithoutReachingForAFourth)
{
    Road();
    VehicleConfig config = DemoKart::Config();
    config.Set("General", "NumberOfWheels", "3");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, 0.0f, 1, 0);
    VhRaycastVehicle_ApplyDriverInput(kart, 0.0f, -1.0f, 0, 0);
    EXPECT_EQ(VhRaycastVehicle_IsWheelInContact(kart, 3), 0);
    EXPECT_EQ(VhRaycastVehicle_GetWheelFrame(kart, 3), nullptr);
}

// ---- What comes from the scene services -------------------------------------------------------

TEST_F(VehicleTest, NamesPointsVisualsAndCameras)
{
    SceneSource camera;
    camera.cameras = 1;
    camera.fieldOfView = 0.8f;
    scenes.scenes["Karts\\DemoCamera.lws"] = camera;
    scenes.anims = {"KartIdle"};
    VehicleConfig config = DemoKart::Config();
    config.Set("General", "Name", std::string(200, 'N'));
    config.Remove("General", "ShortName");
    config.Set("General", "CameraLws", "Karts\\DemoCamera.lws");
    config.Set("Camera", "Offset1", "1,2,3");
    config.Set("Camera", "LinearSpeed1", "4");
    config.Set("Camera", "DoPick1", "1");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);

    EXPECT_EQ(std::string(VhRaycastVehicle_GetName(kart)), std::string(127, 'N'));
    EXPECT_STREQ(VhRaycastVehicle_GetShortName(kart), VhRaycastVehicle_GetName(kart));

    ASSERT_EQ(VhRaycastVehicle_GetExhaustCount(kart), 2u);
    EXPECT_FLOAT_EQ(VhRaycastVehicle_GetExhaustPoint(kart, 1)->x, -0.2f);
    EXPECT_EQ(VhRaycastVehicle_GetExhaustPoint(kart, 2), nullptr);
    EXPECT_EQ(VhRaycastVehicle_GetEngineCount(kart), 0u);
    ASSERT_EQ(VhRaycastVehicle_GetPassengerCount(kart), 1u);
    GrV3d seat{}, forward{}, up{};
    VhRaycastVehicle_GetPassengerPoint(kart, 0, &seat, &forward, &up);
    EXPECT_FLOAT_EQ(seat.y, 0.5f);
    EXPECT_NEAR(forward.x, 1.0f, 1e-6f);
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);

    // Chase cameras: Offset0's default, the given second camera.
    EXPECT_FLOAT_EQ(kart->cameraOffset[0].z, -15.0f);
    EXPECT_FLOAT_EQ(kart->cameraLinearSpeed[0], 2.0f);
    EXPECT_EQ(kart->cameraDoPick[0], 1);
    EXPECT_FLOAT_EQ(kart->cameraOffset[1].y, 2.0f);
    EXPECT_FLOAT_EQ(kart->cameraLinearSpeed[1], 4.0f);
    EXPECT_FLOAT_EQ(kart->cameraOffset[2].z, 0.0f);

    // Visuals: the chassis model on the chassis frame, a tyre on each wheel
    // frame under the caller's parent.
    ASSERT_NE(kart->chassisModel, nullptr);
    EXPECT_EQ(FakeSceneServices::Of(kart->chassisModel)->frame, VhRaycastVehicle_GetChassisFrame(kart));
    EXPECT_EQ(Frame_GetParent(VhRaycastVehicle_GetFrame(kart)), parent);
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_NE(VhRaycastVehicle_GetWheelVisual(kart, i), nullptr);
        EXPECT_EQ(FakeSceneServices::Of(VhRaycastVehicle_GetWheelVisual(kart, i))->frame,
                  VhRaycastVehicle_GetWheelFrame(kart, i));
        EXPECT_EQ(Frame_GetParent(VhRaycastVehicle_GetWheelFrame(kart, i)), parent);
        EXPECT_EQ(kart->sdk->wheels[i]->frame, VhRaycastVehicle_GetWheelFrame(kart, i));
    }

    // Camera 0 of the CameraLws scene, loaded under the chassis frame.
    Frame* cameraFrame = nullptr;
    float fov = 0.0f;
    LwsScene* scene = VhRaycastVehicle_GetCameraLwsCamera(kart, &cameraFrame, &fov);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(FakeSceneServices::Of(scene)->parent, VhRaycastVehicle_GetChassisFrame(kart));
    EXPECT_NE(cameraFrame, nullptr);
    EXPECT_FLOAT_EQ(fov, 0.8f);

    // Only the scene, the model and the visuals of the vehicle stay; its
    // points scene is gone. Destroying it releases every one.
    EXPECT_EQ(scenes.liveScenes, 1);
    EXPECT_EQ(scenes.liveModels, 5);
    VhRaycastVehicle_Destroy(world, &kart);
    EXPECT_EQ(kart, nullptr);
    EXPECT_EQ(scenes.liveScenes, 0);
    EXPECT_EQ(scenes.liveModels, 0);
    EXPECT_EQ(List_GetCount(world->vehicles), 0u);
    EXPECT_EQ(List_GetCount(world->bodies), 0u);

    // A ChassisV that is not an object is the chassis animation.
    config.Set("General", "ChassisV", "KartIdle");
    config.Remove("General", "CameraLws");
    kart = Build(config);
    ASSERT_NE(kart, nullptr);
    ASSERT_NE(VhRaycastVehicle_GetChassisAnim(kart), nullptr);
    EXPECT_EQ(FakeSceneServices::Of(VhRaycastVehicle_GetChassisAnim(kart))->parent,
              VhRaycastVehicle_GetChassisFrame(kart));
    EXPECT_EQ(VhRaycastVehicle_GetCameraLwsCamera(kart, &cameraFrame, &fov), nullptr);
}

TEST_F(VehicleTest, PointsAndAnimationsPastTheRoomAreLeftOut)
{
    SceneSource scene = DemoKart::PointScene();
    for (int32_t i = 2; i < 20; ++i) scene.items.push_back({"Exhaust", i, {float(i), 0.0f, 0.0f}});
    scenes.scenes["Karts\\Demo.lws"] = scene;
    VehicleConfig config = DemoKart::Config();
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Anim" + std::to_string(i);
        scenes.anims.insert(name);
        config.Set("IncidentalAnimations", name, name);
    }
    ::testing::internal::CaptureStderr();
    VhRaycastVehicle* kart = Build(config);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(kart, nullptr);
    EXPECT_EQ(VhRaycastVehicle_GetExhaustCount(kart), kVhExhaustRoom);
    EXPECT_FLOAT_EQ(VhRaycastVehicle_GetExhaustPoint(kart, 15)->x, 15.0f);
    EXPECT_NE(said.find("Exhaust"), std::string::npos) << said;
    EXPECT_EQ(kart->incidentalCount, kVhIncidentalRoom);
    EXPECT_EQ(scenes.liveAnims, int32_t(kVhIncidentalRoom));
    EXPECT_NE(said.find("incidental"), std::string::npos) << said;
}

TEST_F(VehicleTest, IncidentalAnimationsAdvanceWhileActive)
{
    scenes.anims = {"Flag", "Spin", "Wave"};
    VehicleConfig config = DemoKart::Config();
    config.Set("IncidentalAnimations", "Anim0", "Flag");
    config.Set("IncidentalAnimations", "Active0", "0");
    config.Set("IncidentalAnimations", "Anim1", "Spin"); // no Active1: counts as active
    config.Set("IncidentalAnimations", "Anim2", "Wave");
    config.Set("IncidentalAnimations", "Active2", "1");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    ASSERT_EQ(kart->incidentalCount, 3u);
    EXPECT_EQ(kart->incidentalActive[0], 0);
    EXPECT_EQ(kart->incidentalActive[1], 2);
    EXPECT_EQ(kart->incidentalActive[2], 1);
    VhRaycastVehicle_UpdateIncidentalAnims(kart, 0.25f);
    VhRaycastVehicle_UpdateIncidentalAnims(kart, 0.25f);
    const float expected[3] = {0.0f, 0.5f, 0.5f};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto* anim = FakeSceneServices::Of(kart->incidental[i]);
        EXPECT_FLOAT_EQ(anim->advanced, expected[i]) << anim->name;
        EXPECT_EQ(FakeSceneServices::Of(kart->incidental[i])->parent, VhRaycastVehicle_GetChassisFrame(kart));
        if (expected[i] > 0.0f) {
            EXPECT_EQ(anim->endMode, 3) << anim->name;
        }
    }
}

// ---- Damage zones -----------------------------------------------------------------------------

class DamageTest : public VehicleTest {
protected:
    void SetUp() override
    {
        VehicleTest::SetUp();
        for (const char* zone : kZones) scenes.scenes[std::string("Damage\\") + zone + ".lws"] = SceneSource{};
    }
    VehicleConfig WithZones(std::initializer_list<uint32_t> zones)
    {
        VehicleConfig config = DemoKart::Config();
        for (uint32_t z : zones)
            config.Set("Damage", std::string("Damage") + kZones[z], std::string("Damage\\") + kZones[z] + ".lws");
        return config;
    }
    static constexpr const char* kZones[8] = {"Front",    "Rear",       "LeftFront", "Left",
                                              "LeftRear", "RightFront", "Right",     "RightRear"};
};

TEST_F(DamageTest, HitsFallInTheSectorsAroundTheVehicleFrame)
{
    VhRaycastVehicle* kart = Build(WithZones({0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_NE(kart, nullptr);
    EXPECT_EQ(kart->hasDamageZones, 1u);
    // Facing +z with up +y, the side value (d x forward).y is -d.x: the
    // zones with a side value above 0.3 (Left) lie toward -x.
    struct Case {
        GrV3d hit;
        uint32_t zone;
    };
    const Case ahead[] = {
        {{0, 0, 5}, kVhZoneFront}, {{0, 0, -5}, kVhZoneRear},      {{-5, 0, 5}, kVhZoneLeftFront},
        {{-5, 0, 0}, kVhZoneLeft}, {{-5, 0, -5}, kVhZoneLeftRear}, {{5, 0, 5}, kVhZoneRightFront},
        {{5, 0, 0}, kVhZoneRight}, {{5, 0, -5}, kVhZoneRightRear}, {{0, 5, 0}, kVhZoneFront},
        {{0, 0, 0}, kVhZoneFront}, {{-1, 0, 5}, kVhZoneFront},     {{-1, 5, -1}, kVhZoneFront},
    };
    for (const Case& c : ahead)
        EXPECT_EQ(VhRaycastVehicle_GetHitZone(kart, &c.hit), c.zone) << c.hit.x << ", " << c.hit.y << ", " << c.hit.z;

    // Turned to face +x at x = 10: a hit further along +x is the front, one
    // toward +z (its left) is the left side.
    const GrV3d at{10.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f}, forward{1.0f, 0.0f, 0.0f};
    VhBody_SetPose(VhRaycastVehicle_GetChassisBody(kart), &at, &up, &forward);
    VhWorld_Step(world, 0.0f);
    const Case turned[] = {{{15, 0, 0}, kVhZoneFront}, {{5, 0, 0}, kVhZoneRear}, {{10, 0, 5}, kVhZoneLeft}};
    for (const Case& c : turned)
        EXPECT_EQ(VhRaycastVehicle_GetHitZone(kart, &c.hit), c.zone) << c.hit.x << ", " << c.hit.y << ", " << c.hit.z;
}

TEST_F(DamageTest, HealthKeysTheZoneScenesAndRepairsUpToFull)
{
    VehicleConfig config = WithZones({0, 1, 2, 4, 5, 6, 7}); // no scene for the left side
    config.Set("Damage", "DamageRearMultiplier", "2");
    VhRaycastVehicle* kart = Build(config);
    ASSERT_NE(kart, nullptr);
    const GrV3d front{0, 0, 5}, rear{0, 0, -5}, left{-5, 0, 0};
    auto key = [&](uint32_t zone) { return FakeSceneServices::Of(kart->zoneScene[zone])->key; };

    struct Step {
        const GrV3d* hit;
        float amount, dealt;
        uint32_t zone;
        float health;
        int32_t key;
    };
    const Step steps[] = {
        {&front, 5.0f, 5.0f, kVhZoneFront, 95.0f, 0},
        {&front, 5.0f, 5.0f, kVhZoneFront, 90.0f, 1},   // 90 is not above 90
        {&front, 50.0f, 50.0f, kVhZoneFront, 40.0f, 2}, // 40 is not above 40
        {&rear, 10.0f, 20.0f, kVhZoneRear, 80.0f, 1},   // multiplier 2
    };
    for (const Step& s : steps) {
        EXPECT_FLOAT_EQ(VhRaycastVehicle_ApplyZoneDamage(kart, s.hit, s.amount), s.dealt);
        EXPECT_FLOAT_EQ(kart->zoneHealth[s.zone], s.health);
        EXPECT_EQ(key(s.zone), s.key) << "health " << s.health;
    }
    // A zone without a scene takes no damage but reports it.
    EXPECT_FLOAT_EQ(VhRaycastVehicle_ApplyZoneDamage(kart, &left, 7.0f), 7.0f);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneLeft], 100.0f);
    EXPECT_FLOAT_EQ(VhRaycastVehicle_ApplyZoneDamage(kart, nullptr, 7.0f), 7.0f);

    VhRaycastVehicle_RepairDamage(kart, 55.0f);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneFront], 95.0f);
    EXPECT_EQ(key(kVhZoneFront), 0);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneRear], 100.0f); // capped

    // Damage state 1 caps at 90 and shows key 1 everywhere; a lower health
    // stays.
    VhRaycastVehicle_ApplyZoneDamage(kart, &rear, 35.0f); // 100 - 70 = 30
    VhRaycastVehicle_SetDamageState(kart, 1);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneFront], 90.0f);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneRear], 30.0f);
    for (uint32_t z : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(key(z), 1) << "zone " << z;
    VhRaycastVehicle_SetDamageState(kart, 3);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneFront], 90.0f);
    EXPECT_EQ(key(kVhZoneFront), 1);

    // Copies of the zone scenes for a wreck, none where there is no scene.
    Frame* wreck = Frame_Create(nullptr);
    LwsScene* copies[kVhDamageZones] = {};
    VhRaycastVehicle_GetZoneSceneCopies(kart, copies, wreck);
    for (uint32_t z = 0; z < kVhDamageZones; ++z) {
        EXPECT_EQ(copies[z] != nullptr, z != kVhZoneLeft) << "zone " << z;
        if (!copies[z]) continue;
        EXPECT_EQ(FakeSceneServices::Of(copies[z])->parent, wreck);
        EXPECT_NE(copies[z], kart->zoneScene[z]);
        FakeSceneServices::DestroyScene(&copies[z]);
    }
    Frame_Destroy(&wreck);
}

TEST_F(DamageTest, WithoutZoneScenesDamageIsOnlyReported)
{
    VhRaycastVehicle* kart = Build(WithZones({}));
    ASSERT_NE(kart, nullptr);
    EXPECT_EQ(kart->hasDamageZones, 0u);
    const GrV3d front{0, 0, 5};
    EXPECT_FLOAT_EQ(VhRaycastVehicle_ApplyZoneDamage(kart, &front, 12.0f), 12.0f);
    EXPECT_FLOAT_EQ(kart->zoneHealth[kVhZoneFront], 100.0f);
}

TEST_F(VehicleTest, WorldDestroyReleasesItsVehicles)
{
    scenes.anims = {"Spin"};
    VehicleConfig config = DemoKart::Config();
    config.Set("IncidentalAnimations", "Anim0", "Spin");
    ASSERT_NE(Build(config), nullptr);
    ASSERT_NE(Build(config), nullptr);
    EXPECT_EQ(scenes.liveAnims, 2);
    VhPick_Shutdown();
    VhWorld_Destroy(world);
    world = nullptr;
    EXPECT_EQ(scenes.liveAnims, 0);
    EXPECT_EQ(scenes.liveModels, 0);
}

} // namespace
