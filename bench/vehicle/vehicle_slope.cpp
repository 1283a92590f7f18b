// Our raycast kart beside Bullet's on the same sloped and banked ground.
// A measurement, not a timing: the figures show whether our kart turns,
// slides or leaves the ground where the peer does not.
//
// Straight runs: driven straight (wheels straight) at a held speed over
// triangle meshes of 0.5 m cells built from a height function, the same
// triangles for both (our BVM long ray cast, Bullet's BVH mesh shape): a
// flat plane, planes tilted sideways (rising to the kart's left), and the
// first turn of the demo oval, smooth (straight x = -45 along +z into a
// right turn of radius 45 m about the origin, banked up to 12 degrees over
// its first 30 degrees with the inner edge at height 0).  Printed per case:
// the heading change, the largest yaw rate, the mean drift across the
// slope, the share of wheel samples in contact and the largest roll and
// pitch rates, all after the first second.
//
// Following runs: steered along the centre line (pure pursuit, the same
// wheel angle for both) from the middle of the demo oval's first straight
// round its first turn into the second straight, on the road as the track
// generator writes it (sections every 10 degrees, each twisted quad split
// into two triangles); printed: whether the kart got through, the largest
// slip angle, the largest distance off the centre line and the contact
// share.
//
// Kart (both sides): 200 kg, inertia 200 kg m^2 about every axis, wheels of
// radius 0.25 m on 0.3 m of suspension at (+-0.55, -0.1, +-0.75) from the
// centre of mass, springs of 50 N/m per kg, friction 1, rear drive of up to
// 640 N at the ground held to the case's speed by a proportional pedal,
// front wheels turning up to 0.4 rad at any speed (the game's limits for
// computer karts).  Bullet's suspension damping is a rate per kg; ours
// multiplies its damping by the compression, so Bullet gets ours at the
// static compression (120 x 9.81 / 200).  Ours runs twice: "plain", the
// peer's model as near as the kit allows (roll, pitch and yaw torque
// factors 1, no air, no spin damper), and "demo", the demo kart's full
// configuration (torque factors 0.3 / 0.3 / 1, friction equaliser 0.5,
// 2 m/s^2 of extra gravity, drag and lift, spin damper 0.1 / 0.5 per
// second).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "physics/base/system.h"
#include "physics/bvm/bvmcompiler.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/geometry.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"
#include "bench/vehicle/bvm_ground.h"

#if VOST_BENCH_BULLET
#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#endif

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = kPi / 180.0f;
constexpr float kDt = 1.0f / 60.0f;
constexpr float kG = 9.81f;
constexpr float kMass = 200.0f, kRadius = 0.25f, kRest = 0.3f;
constexpr float kHalfTrack = 0.55f, kHalfBase = 0.75f, kDrop = 0.1f;
constexpr float kStrength = 50.0f, kDamping = 120.0f;
constexpr float kDriveForce = 40.0f * 4.0f / kRadius; // torque x gear / radius, N at the ground
constexpr float kMaxSteer = 0.4f;                     // rad, full angle up to 50 m/s, as the game gives computer karts

using Height = std::function<float(float, float)>;

// ---------------------------------------------------------------------------
// Ground

// Cells of 0.5 m over [x0, x1] x [z0, z1] at height(x, z).
std::unique_ptr<BvmGround> GridGround(const Height& height, float x0, float x1, float z0, float z1)
{
    const float cell = 0.5f;
    const int nx = int((x1 - x0) / cell), nz = int((z1 - z0) / cell);
    std::vector<phVector4> vertices;
    std::vector<int> triangles;
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            const float x = x0 + cell * float(i), z = z0 + cell * float(j);
            vertices.emplace_back(x, height(x, z), z);
        }
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            triangles.insert(triangles.end(), {a, c, b, b, c, d});
        }
    return std::make_unique<BvmGround>(std::move(vertices), triangles);
}

// ---------------------------------------------------------------------------
// Cases

struct Case {
    const char* name;
    Height height;
    float x0, x1, z0, z1; // the ground's extent
    float startX, startZ, endZ;
    float bank; // roll of the ground at the start (radians, left side up)
    float speed;
};

float Tilted(float degrees, float x) { return x * std::tan(degrees * kDegrees); }

float OvalTurn(float x, float z)
{
    const float R = 45.0f, W = 14.0f, full = 12.0f * kDegrees, ramp = kPi / 6.0f;
    if (z <= 0.0f) return 0.0f;
    const float phi = std::atan2(z, -x);
    const float b = full * std::clamp(phi / ramp, 0.0f, 1.0f);
    const float inward = R - std::sqrt(x * x + z * z);
    return 0.5f * W * std::sin(b) - inward * std::tan(b);
}

std::vector<Case> Cases()
{
    std::vector<Case> out;
    out.push_back({"flat", [](float, float) { return 0.0f; }, -20, 20, -10, 130, 0, 0, 110, 0, 10});
    // Left is +x for a kart facing +z: y = x tan(a) rises to the left.
    for (float a : {10.0f, 15.0f, 20.0f})
        for (float v : {10.0f, 20.0f}) {
            static char names[6][40];
            static int n = 0;
            std::snprintf(names[n], sizeof names[n], "side slope %2.0f deg", double(a));
            out.push_back({names[n++], [a](float x, float) { return Tilted(a, x); }, -20, 20, -10, 170, 0, 0, 150,
                           a * kDegrees, v});
        }
    for (float v : {10.0f, 17.0f, 25.0f})
        out.push_back({"oval turn entry", OvalTurn, -75, -15, -30, 60, -45, -20, 40, 0, v});
    return out;
}

struct Result {
    float heading = 0;                                       // degrees, positive to the left (towards +x)
    float maxYawRate = 0, maxRollRate = 0, maxPitchRate = 0; // degrees per second
    float drift = 0;                                         // m/s towards -x (down the slope, out of the turn)
    float contact = 0;                                       // share of wheel samples in contact
};

// Accumulates one sample of the chassis state in world axes: forward and up
// axes, linear and angular velocity, wheels in contact.
struct Meter {
    float startHeading = 0;
    bool started = false;
    double drift = 0, contacts = 0;
    int samples = 0;
    Result r;

    void sample(const phVector4& forward, const phVector4& up, const phVector4& right, const phVector4& velocity,
                const phVector4& spin, int inContact)
    {
        const float heading = std::atan2(forward.x, forward.z) / kDegrees;
        if (!started) {
            startHeading = heading;
            started = true;
        }
        r.heading = heading - startHeading;
        r.maxYawRate = std::max(r.maxYawRate, std::fabs(phDot(spin, up)) / kDegrees);
        r.maxRollRate = std::max(r.maxRollRate, std::fabs(phDot(spin, forward)) / kDegrees);
        r.maxPitchRate = std::max(r.maxPitchRate, std::fabs(phDot(spin, right)) / kDegrees);
        drift += -velocity.x;
        contacts += inContact;
        ++samples;
        r.drift = float(drift / samples);
        r.contact = float(contacts / (4.0 * samples));
    }
};

constexpr float kSettle = 1.0f; // seconds before the meter starts

// ---------------------------------------------------------------------------
// Our kart

struct OurKart {
    bool demo;
    phWorld* world = nullptr;
    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    phRigidBody* body = nullptr;
    phRaycastVehicle* vehicle = nullptr;
    phVehicleAction* action = nullptr;
    double clock = 0.0;

    OurKart(bool demoKart, phVehicleWorldQuery* query, const phVector4& at, const phQuaternion& rotation)
        : demo(demoKart)
    {
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -kG, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        body = phNew<phRigidBody>(MEMCLASS_BODY);
        body->setPositionAndRotation(at, rotation);
        collection->addBody(body);

        phVehicleWheelsParams wheels(4);
        phVehicleSuspensionParams suspension(4);
        phVehicleSteeringParams steering(4);
        phVehicleBrakeParams brake(4);
        for (uint32_t i = 0; i < 4; ++i) {
            const bool front = i < 2, left = (i % 2) == 0;
            wheels.axle[i] = front ? 0 : 1;
            wheels.radius[i] = kRadius;
            wheels.viscosityFriction[i] = demo ? 0.01f : 0.0f;
            suspension.hardpoint[i] = {left ? kHalfTrack : -kHalfTrack, -kDrop, front ? kHalfBase : -kHalfBase};
            suspension.direction[i] = {0.0f, -1.0f, 0.0f};
            suspension.restLength[i] = kRest;
            suspension.strength[i] = kStrength;
            suspension.dampingCompression[i] = suspension.dampingRelaxation[i] = kDamping;
            steering.doesSteer[i] = front;
            brake.maxBrakingTorque[i] = 50.0f;
        }
        steering.maxSteeringAngle = kMaxSteer;
        steering.maxSpeedFullSteering = 50.0f;
        phVehicleChassisParams chassis;
        chassis.coordinateSystem = PH_VEHICLE_FORWARD_Z_UP_Y;
        chassis.mass = kMass;
        phVehicleEngineParams engine;
        engine.torque = 40.0f;
        engine.maximumRpm = 8000.0f;
        phVehicleTransmissionParams transmission(4, 1);
        transmission.gearRatio[0] = 4.0f;
        transmission.primaryRatio = 1.0f;
        transmission.wheelTorqueRatio =
            demo ? phVehicleArray<float>{0.1f, 0.1f, 0.4f, 0.4f} : phVehicleArray<float>{0.0f, 0.0f, 0.5f, 0.5f};
        transmission.upShiftRpm = 1e9f;
        phVehicleAerodynamicsParams air;
        if (demo) {
            air.airDensity = 1.2f;
            air.frontalArea = 1.0f;
            air.dragCoefficient = 0.3f;
            air.liftCoefficient = -0.1f;
            air.extraGravity = {0.001f, -2.0f, 0.001f};
        }
        phVehicleDriverInputParams input;

        phRaycastVehicleParams d;
        d.chassis = phNew<phVehicleChassis>(MEMCLASS_VEHICLE, chassis);
        d.wheels = phNew<phVehicleWheels>(MEMCLASS_VEHICLE, wheels);
        d.driverInput = phNew<phVehicleDriverInput>(MEMCLASS_VEHICLE, input);
        d.steering = phNew<phVehicleSteering>(MEMCLASS_VEHICLE, steering);
        d.engine = phNew<phVehicleEngine>(MEMCLASS_VEHICLE, engine);
        d.transmission = phNew<phVehicleTransmission>(MEMCLASS_VEHICLE, transmission);
        d.brake = phNew<phVehicleBrake>(MEMCLASS_VEHICLE, brake);
        d.aerodynamics = phNew<phVehicleAerodynamics>(MEMCLASS_VEHICLE, air);
        d.suspension = phNew<phVehicleSuspension>(MEMCLASS_VEHICLE, suspension);
        d.chassisBody = body;
        d.worldQuery = query;
        if (demo) {
            d.rollFactorTorque = d.pitchFactorTorque = 0.3f;
            d.yawFactorTorque = 1.0f;
            d.frictionEqualiser = 0.5f;
            d.extraTorqueFactor = d.extraAngularImpulseFactor = 0.1f;
        } else {
            d.rollFactorTorque = d.pitchFactorTorque = d.yawFactorTorque = 1.0f;
        }
        phVehicleAngularVelocityDamperParams spin;
        spin.normalSpinDamping = demo ? 0.1f : 0.0f;
        spin.collisionSpinDamping = demo ? 0.5f : 0.0f;
        spin.collisionThreshold = 2.0f;
        phVehicleExtraComponent* damper = phNew<phVehicleAngularVelocityDamper>(MEMCLASS_VEHICLE, spin);
        d.extraComponentCount = 1;
        d.extraComponents = &damper;
        vehicle = phRaycastVehicle::create(d);
        action = phNew<phVehicleAction>(MEMCLASS_VEHICLE, vehicle);
        collection->addMember(action, 0);
    }
    ~OurKart()
    {
        delete action;
        delete vehicle;
        delete body;
        delete collection;
        delete subspace;
        delete world;
    }
    OurKart(const OurKart&) = delete;
    OurKart& operator=(const OurKart&) = delete;

    phVector4 axis(const phVector4& local) const { return body->transform.rotation.multiplyVector(local); }
    float forwardSpeed() const { return phDot(body->linearVelocity, axis({0, 0, 1})); }
    // Holds `target` m/s and turns the front wheels `steer` radians towards +x
    // (the kit turns them towards -x, its right, for a positive angle).
    void drive(float target, float steer = 0.0f)
    {
        vehicle->driverInput->pedalAxis = std::clamp(-(target - forwardSpeed()) * 0.5f, -1.0f, 1.0f);
        // The driver input's response, turned round: 0.5 x up to 0.7, then
        // the line on to (1, 1).
        const float value = std::clamp(-steer / kMaxSteer, -1.0f, 1.0f), a = std::fabs(value);
        const float upper = (1.0f - 0.35f) / (1.0f - 0.7f);
        vehicle->driverInput->steeringInput = std::copysign(a <= 0.35f ? a / 0.5f : 0.7f + (a - 0.35f) / upper, value);
        clock += kDt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }
    phVector4 forward() const { return axis({0, 0, 1}); }
    phVector4 position() const { return body->centreOfMass; }
    phVector4 velocity() const { return body->linearVelocity; }
    int contacts() const
    {
        int n = 0;
        for (const phVehicleWheelInfo& w : vehicle->wheels->info) n += w.inContact;
        return n;
    }
    void sample(Meter& m) const
    {
        int contacts = 0;
        for (const phVehicleWheelInfo& w : vehicle->wheels->info) contacts += w.inContact;
        m.sample(axis({0, 0, 1}), axis({0, 1, 0}), axis({-1, 0, 0}), body->linearVelocity, body->angularVelocity,
                 contacts);
    }
    float z() const { return body->centreOfMass.z; }
};

float RestingHeight(float g) { return kDrop + kRest + kRadius - g / (4.0f * kStrength); }

Result RunOurs(const Case& c, BvmGround& ground, bool demo)
{
    BvmGroundQuery query(ground);
    const float g = demo ? kG + 2.0f : kG;
    const phVector4 up{-std::sin(c.bank), std::cos(c.bank), 0.0f};
    const phVector4 base{c.startX, c.height(c.startX, c.startZ), c.startZ};
    OurKart kart(demo, &query, base + up * RestingHeight(g), phQuaternion(c.bank, phVector4{0.0f, 0.0f, 1.0f}));
    kart.body->linearVelocity = {0.0f, 0.0f, c.speed};
    Meter meter;
    for (float t = 0.0f; kart.z() < c.endZ && t < 60.0f; t += kDt) {
        kart.drive(c.speed);
        if (t >= kSettle) kart.sample(meter);
    }
    return meter.r;
}

// ---------------------------------------------------------------------------
// Bullet's kart

#if VOST_BENCH_BULLET
class BulletKart {
public:
    BulletKart(BvmGround& ground, const phVector4& at, float bank) : mesh(ground)
    {
        world.setGravity(btVector3(0.0f, -kG, 0.0f));
        groundShape = std::make_unique<btBvhTriangleMeshShape>(&mesh.array, true, true);
        groundBody = std::make_unique<btRigidBody>(0.0f, nullptr, groundShape.get());
        world.addRigidBody(groundBody.get());

        body = std::make_unique<btRigidBody>(kMass, nullptr, &chassisShape, btVector3(kMass, kMass, kMass));
        btTransform start;
        start.setIdentity();
        start.setRotation(btQuaternion(btVector3(0.0f, 0.0f, 1.0f), bank));
        start.setOrigin(btVector3(at.x, at.y, at.z));
        body->setWorldTransform(start);
        body->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(body.get(), 64, 0); // collides with nothing: only the wheel rays touch the ground

        btRaycastVehicle::btVehicleTuning tuning;
        tuning.m_suspensionStiffness = kStrength;
        tuning.m_suspensionDamping = kDamping * kG / (4.0f * kStrength);
        tuning.m_suspensionCompression = tuning.m_suspensionDamping;
        tuning.m_frictionSlip = 1.0f;
        tuning.m_maxSuspensionForce = 1e6f;
        vehicle = std::make_unique<btRaycastVehicle>(tuning, body.get(), &raycaster);
        vehicle->setCoordinateSystem(0, 1, 2);
        for (int i = 0; i < 4; ++i) {
            const bool front = i < 2, left = (i % 2) == 0;
            btWheelInfo& w = vehicle->addWheel(
                btVector3(left ? kHalfTrack : -kHalfTrack, -kDrop, front ? kHalfBase : -kHalfBase),
                btVector3(0.0f, -1.0f, 0.0f), btVector3(-1.0f, 0.0f, 0.0f), kRest, kRadius, tuning, front);
            w.m_rollInfluence = 1.0f;
        }
        world.addVehicle(vehicle.get());
    }
    ~BulletKart()
    {
        world.removeVehicle(vehicle.get());
        world.removeRigidBody(body.get());
        world.removeRigidBody(groundBody.get());
    }
    BulletKart(const BulletKart&) = delete;
    BulletKart& operator=(const BulletKart&) = delete;

    phVector4 axis(int column) const
    {
        const btVector3 v = body->getWorldTransform().getBasis().getColumn(column);
        return {v.x(), v.y(), v.z()};
    }
    phVector4 forward() const { return axis(2); }
    phVector4 position() const
    {
        const btVector3 p = body->getCenterOfMassPosition();
        return {p.x(), p.y(), p.z()};
    }
    phVector4 velocity() const
    {
        const btVector3 v = body->getLinearVelocity();
        return {v.x(), v.y(), v.z()};
    }
    int contacts() const
    {
        int n = 0;
        for (int i = 0; i < 4; ++i) n += vehicle->getWheelInfo(i).m_raycastInfo.m_isInContact;
        return n;
    }
    // Holds `target` m/s with the rear wheels and turns the front wheels
    // `steer` radians towards +x.
    void drive(float target, float steer = 0.0f)
    {
        const float v = phDot(axis(2), velocity());
        const float force = std::clamp((target - v) * 0.5f, -1.0f, 1.0f) * kDriveForce;
        vehicle->applyEngineForce(0.5f * force, 2);
        vehicle->applyEngineForce(0.5f * force, 3);
        vehicle->setSteeringValue(steer, 0);
        vehicle->setSteeringValue(steer, 1);
        world.stepSimulation(kDt, 1, kDt);
    }
    void sample(Meter& m) const
    {
        const btVector3 w = body->getAngularVelocity();
        m.sample(axis(2), axis(1), -axis(0), velocity(), {w.x(), w.y(), w.z()}, contacts());
    }

    btBoxShape chassisShape{btVector3(0.6f, 0.25f, 1.0f)};
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btDefaultVehicleRaycaster raycaster{&world};
    BulletGroundMesh mesh;
    std::unique_ptr<btBvhTriangleMeshShape> groundShape;
    std::unique_ptr<btRigidBody> groundBody, body;
    std::unique_ptr<btRaycastVehicle> vehicle;
};

Result RunBullet(const Case& c, BvmGround& ground)
{
    const phVector4 up{-std::sin(c.bank), std::cos(c.bank), 0.0f};
    const phVector4 base{c.startX, c.height(c.startX, c.startZ), c.startZ};
    BulletKart kart(ground, base + up * RestingHeight(kG), c.bank);
    kart.body->setLinearVelocity(btVector3(0.0f, 0.0f, c.speed));
    Meter meter;
    for (float t = 0.0f; kart.position().z < c.endZ && t < 60.0f; t += kDt) {
        kart.drive(c.speed);
        if (t >= kSettle) kart.sample(meter);
    }
    return meter.r;
}
#endif

// ---------------------------------------------------------------------------
// Round the demo oval's first turn

// The demo oval (straights of 120 m, turns of radius 45 m, 14 m wide,
// banked 12 degrees, the bank rising over the first and falling over the
// last 30 degrees of each turn, the centre line lifted so that the inner
// edge stays at height 0) from its first straight round its first turn into
// its second straight: the centre line and its bank `s` metres from the
// start of the first straight.
struct OvalPlace {
    phVector4 position;
    float bank;
};
constexpr float kOvalStraight = 120.0f, kOvalRadius = 45.0f, kOvalWidth = 14.0f;
constexpr float kOvalTurn = kPi * kOvalRadius;

OvalPlace OvalAt(float s)
{
    const float R = kOvalRadius, S = kOvalStraight;
    if (s < S) return {{-R, 0.0f, -0.5f * S + s}, 0.0f};
    if (s >= S + kOvalTurn) return {{R, 0.0f, 0.5f * S - (s - S - kOvalTurn)}, 0.0f};
    const float phi = (s - S) / R;
    const float bank = 12.0f * kDegrees * std::min(1.0f, std::min(phi, kPi - phi) / (kPi / 6.0f));
    return {{-R * std::cos(phi), 0.5f * kOvalWidth * std::sin(bank), 0.5f * S + R * std::sin(phi)}, bank};
}

// Where along the centre line a point lies (the nearest place on the piece
// it is beside).
float OvalDistance(const phVector4& p)
{
    const float R = kOvalRadius, S = kOvalStraight;
    if (p.z >= 0.5f * S) return S + R * std::atan2(p.z - 0.5f * S, -p.x);
    return p.x < 0.0f ? p.z + 0.5f * S : S + kOvalTurn + (0.5f * S - p.z);
}

// The road as the track generator writes it: sections every 10 m on the
// straights and every 10 degrees in the turn, each section's edges half the
// width either side of the centre across the banked road; each quad between
// two sections split into two triangles along the diagonal from the first
// section's inner (right) edge to the next one's outer (left) edge, as the
// engine's loader splits the generated quads (probed on the demo track: the
// centre line of a quad that twists climbs over its first part and runs
// level over the rest).
std::unique_ptr<BvmGround> OvalGround()
{
    std::vector<float> sections;
    for (float s = 0.0f; s < kOvalStraight; s += 10.0f) sections.push_back(s);
    for (int k = 0; k < 18; ++k) sections.push_back(kOvalStraight + kOvalTurn * float(k) / 18.0f);
    for (float s = 0.0f; s <= 60.0f; s += 10.0f) sections.push_back(kOvalStraight + kOvalTurn + s);
    std::vector<phVector4> vertices;
    for (size_t i = 0; i < sections.size(); ++i) {
        const OvalPlace p = OvalAt(sections[i]);
        const phVector4 prev = OvalAt(sections[i > 0 ? i - 1 : i]).position;
        const phVector4 next = OvalAt(sections[i + 1 < sections.size() ? i + 1 : i]).position;
        const phVector4 tangent = phNormalize(next - prev);
        const phVector4 flatRight = phNormalize(phVector4{tangent.z, 0.0f, -tangent.x});
        const phVector4 up = phCross(tangent, flatRight);
        const phVector4 r = flatRight * std::cos(p.bank) - up * std::sin(p.bank);
        vertices.push_back(p.position - r * (0.5f * kOvalWidth)); // left, outer
        vertices.push_back(p.position + r * (0.5f * kOvalWidth)); // right, inner
    }
    std::vector<int> triangles;
    for (int k = 0; k + 1 < int(sections.size()); ++k) {
        const int l0 = 2 * k, r0 = l0 + 1, l1 = l0 + 2, r1 = l0 + 3;
        triangles.insert(triangles.end(), {l0, r0, l1, r0, r1, l1});
    }
    return std::make_unique<BvmGround>(std::move(vertices), triangles);
}

// Following the centre line: the front wheels turned towards the point 8 m
// further along it (pure pursuit over the 1.5 m wheelbase), at most the
// steering limit either way.
float SteerTowards(const phVector4& at, const phVector4& forward)
{
    const phVector4 target = OvalAt(OvalDistance(at) + 8.0f).position;
    const float dx = target.x - at.x, dz = target.z - at.z;
    const float alpha = std::atan2(forward.z * dx - forward.x * dz, forward.x * dx + forward.z * dz);
    const float look = std::sqrt(dx * dx + dz * dz);
    return std::clamp(std::atan(2.0f * 2.0f * kHalfBase * std::sin(alpha) / look), -kMaxSteer, kMaxSteer);
}

struct FollowResult {
    float maxSlip = 0;   // degrees between heading and course
    float maxOffset = 0; // metres off the centre line
    float contact = 0;   // share of wheel samples in contact
    bool through = false;
};

// From the middle of the first straight to 40 m into the second.
template <typename Kart>
FollowResult Follow(Kart& kart, float speed)
{
    FollowResult r;
    double contacts = 0.0;
    int samples = 0;
    const float end = kOvalStraight + kOvalTurn + 40.0f;
    for (float t = 0.0f; t < 60.0f; t += kDt) {
        const phVector4 p = kart.position(), v = kart.velocity(), f = kart.forward();
        if (OvalDistance(p) >= end) {
            r.through = true;
            break;
        }
        kart.drive(speed, SteerTowards(p, f));
        if (t < kSettle) continue;
        const phVector4 centre = OvalAt(OvalDistance(p)).position;
        r.maxOffset = std::max(r.maxOffset, std::hypot(p.x - centre.x, p.z - centre.z));
        if (std::hypot(v.x, v.z) > 1.0f) {
            float slip = std::atan2(f.x, f.z) - std::atan2(v.x, v.z);
            slip = std::remainder(slip, 2.0f * kPi);
            r.maxSlip = std::max(r.maxSlip, std::fabs(slip) / kDegrees);
        }
        contacts += kart.contacts();
        ++samples;
    }
    r.contact = samples ? float(contacts / (4.0 * samples)) : 0.0f;
    return r;
}

FollowResult FollowOurs(BvmGround& ground, float speed, bool demo)
{
    BvmGroundQuery query(ground);
    const float g = demo ? kG + 2.0f : kG;
    OurKart kart(demo, &query, OvalAt(60.0f).position + phVector4{0.0f, RestingHeight(g), 0.0f}, phIdentityQuaternion);
    kart.body->linearVelocity = {0.0f, 0.0f, speed};
    return Follow(kart, speed);
}

#if VOST_BENCH_BULLET
FollowResult FollowBullet(BvmGround& ground, float speed)
{
    BulletKart kart(ground, OvalAt(60.0f).position + phVector4{0.0f, RestingHeight(kG), 0.0f}, 0.0f);
    kart.body->setLinearVelocity(btVector3(0.0f, 0.0f, speed));
    return Follow(kart, speed);
}
#endif

void Print(const char* who, const FollowResult& r)
{
    std::printf("    %-12s %s  slip up to %5.1f deg  off the centre line up to %5.2f m  contact %5.1f%%\n", who,
                r.through ? "through " : "left it ", double(r.maxSlip), double(r.maxOffset), 100.0 * double(r.contact));
}

void Print(const char* who, const Result& r)
{
    std::printf(
        "    %-12s heading %+7.2f deg  yaw rate %6.2f deg/s  drift %+6.3f m/s  contact %5.1f%%  roll rate %6.2f  "
        "pitch rate %6.2f deg/s\n",
        who, double(r.heading), double(r.maxYawRate), double(r.drift), 100.0 * double(r.contact), double(r.maxRollRate),
        double(r.maxPitchRate));
}

} // namespace

int main()
{
    phBaseSystem::init();
    for (const Case& c : Cases()) {
        const std::unique_ptr<BvmGround> ground = GridGround(c.height, c.x0, c.x1, c.z0, c.z1);
        std::printf("%s at %.0f m/s, wheels straight:\n", c.name, double(c.speed));
        Print("ours plain", RunOurs(c, *ground, false));
        Print("ours demo", RunOurs(c, *ground, true));
#if VOST_BENCH_BULLET
        Print("Bullet", RunBullet(c, *ground));
#else
        std::printf("    (Bullet not linked)\n");
#endif
    }
    const std::unique_ptr<BvmGround> oval = OvalGround();
    for (float v : {10.0f, 15.0f, 20.0f}) {
        std::printf("round the demo oval's first turn at %.0f m/s, steered along the centre line:\n", double(v));
        Print("ours plain", FollowOurs(*oval, v, false));
        Print("ours demo", FollowOurs(*oval, v, true));
#if VOST_BENCH_BULLET
        Print("Bullet", FollowBullet(*oval, v));
#endif
    }
    phBaseSystem::quit();
    return 0;
}
