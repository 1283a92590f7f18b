// A kart on hand-built ground: a plain subspace with gravity 9.81 m/s^2, one
// world collection holding the chassis body and the vehicle action, and a
// world query that casts the wheel rays through a list of collision shapes
// (the way the host's pick list does) or through an analytic ground profile.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "physics/base/system.h"
#include "physics/bvm/bvmcompiler.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/geometry/geometry.h"
#include "physics/primitive/ray.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

namespace vehicle_test {

constexpr float kG = 9.81f;

// Casts every ray still to cast through each shape whose box meets the
// batch's box.
class ShapeQuery : public phVehicleWorldQuery {
public:
    bool castRay(phRayQuery& query) override
    {
        bool hit = false;
        for (phShape* shape : shapes)
            if (shape->getAabb().overlaps(query.currentRay.box)) hit = shape->castRay(query) || hit;
        return hit;
    }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        ++batches;
        for (phShape* shape : shapes) {
            if (!shape->getAabb().overlaps(batch.box)) continue;
            for (phVehicleWheelRay* ray : batch.toCast) hit = shape->castRay(*ray) || hit;
        }
        return hit;
    }
    std::vector<phShape*> shapes;
    int batches = 0;
};

// Ground y = height(z) made of straight pieces between the given (z, y)
// points (flat beyond both ends), with upward normals; surface value 1.
class ProfileQuery : public phVehicleWorldQuery {
public:
    bool castRay(phRayQuery& query) override { return cast(query); }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (phVehicleWheelRay* ray : batch.toCast) hit = cast(*ray) || hit;
        return hit;
    }
    std::vector<std::pair<float, float>> points; // (z, y), z rising

private:
    bool cast(phRayQuery& q)
    {
        const phRay& ray = q.fullRay;
        bool hit = false;
        const float far = 1e4f;
        std::vector<std::pair<float, float>> p = points;
        p.insert(p.begin(), {-far, points.front().second});
        p.push_back({far, points.back().second});
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            const float z0 = p[i].first, y0 = p[i].second, z1 = p[i + 1].first, y1 = p[i + 1].second;
            // Plane through the piece: n . x = c with n = (0, dz, -dy) turned up.
            phVector4 n = phNormalize(phVector4{0.0f, z1 - z0, -(y1 - y0)});
            const float c = n.y * y0 + n.z * z0;
            const float d0 = phDot(n, ray.start) - c, d1 = phDot(n, ray.end) - c;
            if (d0 * d1 > 0.0f || d0 == d1) continue;
            const float t = ray.length * d0 / (d0 - d1);
            const phVector4 at = ray.getPointAt(t);
            if (at.z < z0 || at.z > z1) continue;
            phRayHit h;
            h.distance = t;
            h.normal = n;
            h.friction = 1.0f;
            q.addHit(h);
            hit = true;
        }
        return hit;
    }
};

// Ground y = height(x, z) everywhere, smooth: the ray meets it where the
// height above the ground changes sign (found by bisection), and the normal
// is the unit (-dh/dx, 1, -dh/dz) from central differences; surface value 1.
class HeightQuery : public phVehicleWorldQuery {
public:
    explicit HeightQuery(std::function<float(float, float)> height) : height_(std::move(height)) {}
    bool castRay(phRayQuery& query) override { return cast(query); }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (phVehicleWheelRay* ray : batch.toCast) hit = cast(*ray) || hit;
        return hit;
    }
    float height(float x, float z) const { return height_(x, z); }
    phVector4 normal(float x, float z) const
    {
        const float e = 0.01f;
        const float dx = (height_(x + e, z) - height_(x - e, z)) / (2.0f * e);
        const float dz = (height_(x, z + e) - height_(x, z - e)) / (2.0f * e);
        return phNormalize(phVector4{-dx, 1.0f, -dz});
    }

private:
    float above(const phVector4& p) const { return p.y - height_(p.x, p.z); }
    bool cast(phRayQuery& q)
    {
        const phRay& ray = q.fullRay;
        float a = 0.0f, b = ray.length;
        if (above(ray.start) < 0.0f || above(ray.end) > 0.0f) return false;
        for (int i = 0; i < 40; ++i) {
            const float m = 0.5f * (a + b);
            (above(ray.getPointAt(m)) > 0.0f ? a : b) = m;
        }
        const phVector4 at = ray.getPointAt(b);
        phRayHit h;
        h.distance = b;
        h.normal = normal(at.x, at.z);
        h.friction = 1.0f;
        q.addHit(h);
        return true;
    }
    std::function<float(float, float)> height_;
};

// A triangle mesh of `cells` x `cells` squares of `size` metres from the
// origin along +x and +z, height y = height(x, z), with its BVM code; rays go
// through the machine's long ray cast (nearest crossing, with the raw
// triangle normal), surface value 1.
class MeshQuery : public phVehicleWorldQuery {
public:
    MeshQuery(int cells, float size, const std::function<float(float, float)>& height)
    {
        std::vector<phVector4> vertices;
        std::vector<uint16_t> indices;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i) vertices.emplace_back(i * size, height(i * size, j * size), j * size);
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
                for (int v : {a, c, b, b, c, d}) indices.push_back(static_cast<uint16_t>(v));
            }
        mesh.appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        mesh.appendTriangles(indices.data(), static_cast<uint32_t>(indices.size() / 3));
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        code = phBvmCompiler::compile(phBvmCompilerParams(0), source);
    }
    ~MeshQuery() override
    {
        if (code) phBvmFreeCode(code);
    }
    MeshQuery(const MeshQuery&) = delete;
    MeshQuery& operator=(const MeshQuery&) = delete;

    bool castRay(phRayQuery& query) override { return cast(query); }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (phVehicleWheelRay* ray : batch.toCast) hit = cast(*ray) || hit;
        return hit;
    }

    phGeometry mesh;
    phBvmCode* code = nullptr;

private:
    bool cast(phRayQuery& q)
    {
        phBvmRayHit found;
        if (!code || !phBvmLongRayCast().cast(&mesh, code, q.fullRay.start, q.fullRay.end, &found)) return false;
        phRayHit h;
        h.distance = found.fraction * q.fullRay.length;
        h.normal = {found.normal[0], found.normal[1], found.normal[2]};
        h.friction = 1.0f;
        h.subPart = static_cast<int32_t>(found.key);
        q.addHit(h);
        return true;
    }
};

// Everything a test may change before the kart is built.  Wheels 0, 1 are
// the front axle (left, right), 2, 3 the rear; chassis code 6 (forward +z,
// up +y, right -x).
struct KartConfig {
    float mass = 200.0f;
    float radius = 0.25f;
    float restLength = 0.3f;
    float halfTrack = 0.6f;
    float halfWheelbase = 0.8f;
    float hardpointHeight = -0.1f; // below the centre of mass
    float strength = 50.0f;        // s^-2
    float damping = 120.0f;
    float friction = 1.0f;
    float viscosity = 0.0f;
    float wheelMass = 3.0f;
    // Drive
    float torque = 40.0f;
    float minimumRpm = 1000.0f, optimumRpm = 4000.0f, maximumRpm = 8000.0f;
    std::vector<float> gears = {4.0f};
    float primaryRatio = 1.0f;
    float upShiftRpm = 1e9f, downShiftRpm = 0.0f, clutchDelay = 0.0f;
    std::vector<float> torqueRatio = {0.0f, 0.0f, 0.5f, 0.5f};
    float maxBrakingTorque = 50.0f;
    uint8_t rearOnHandbrake = 1;
    // Steering
    float maxSteeringAngle = 0.3f;
    float fullSteeringSpeed = 10.0f;
    // Air
    float airDensity = 0.0f, frontalArea = 0.0f, dragCoefficient = 0.0f;
    float liftCoefficient = 0.0f;
    phVector4 extraGravity; // m/s^2, world axes
    // Chassis factors
    float rollFactor = 1.0f, pitchFactor = 1.0f, yawFactor = 1.0f;
    float frictionEqualiser = 0.0f;
    float extraTorqueFactor = 0.0f, extraAngularImpulseFactor = 0.0f;
    uint8_t automaticReverse = 0;
    // Engine losses and clutch
    float resistanceFactor = 0.0f; // at minimum, optimum and maximum rpm
    float clutchSlipRpm = 2000.0f;
};

// The demo kart ("Vehicles\Kart01.cfg" and its points scene) as kit
// parameters: 0.55 m half track, 0.75 m half wheelbase, hardpoints 0.1 m
// below the centre of mass, 20 degrees of steering up to 20 mph, a fifth of
// the torque at the front, 2 m/s^2 of extra downward gravity, roll and pitch
// torque factors of 0.3, the friction equaliser at 0.5.
inline KartConfig DemoKartConfig()
{
    KartConfig c;
    c.halfTrack = 0.55f;
    c.halfWheelbase = 0.75f;
    c.viscosity = 0.01f;
    c.torqueRatio = {0.1f, 0.1f, 0.4f, 0.4f};
    c.resistanceFactor = 0.02f;
    c.clutchSlipRpm = 500.0f;
    c.downShiftRpm = 500.0f;
    c.clutchDelay = 0.1f;
    c.maxSteeringAngle = 20.0f * 0.0027777778f * 6.2831855f;
    c.fullSteeringSpeed = 20.0f * 0.44702727f;
    c.airDensity = 1.2f;
    c.frontalArea = 1.0f;
    c.dragCoefficient = 0.3f;
    c.liftCoefficient = -0.1f;
    c.extraGravity = {0.001f, -2.0f, 0.001f};
    c.rollFactor = 0.3f;
    c.pitchFactor = 0.3f;
    c.yawFactor = 1.0f;
    c.frictionEqualiser = 0.5f;
    c.extraTorqueFactor = 0.1f;
    c.extraAngularImpulseFactor = 0.1f;
    c.automaticReverse = 1;
    return c;
}

// The component set of a kart; `build` hands it to the vehicle, or leaves it
// to be deleted here when the vehicle refuses it.
struct KartParts {
    explicit KartParts(const KartConfig& c)
    {
        phVehicleWheelsParams wheelParams(4);
        phVehicleSuspensionParams suspensionParams(4);
        phVehicleSteeringParams steeringParams(4);
        phVehicleBrakeParams brakeParams(4);
        for (uint32_t i = 0; i < 4; ++i) {
            const bool front = i < 2, left = (i % 2) == 0;
            wheelParams.axle[i] = front ? 0 : 1;
            wheelParams.radius[i] = c.radius;
            wheelParams.friction[i] = c.friction;
            wheelParams.viscosityFriction[i] = c.viscosity;
            wheelParams.mass[i] = c.wheelMass;
            // Left is +x (right = -x).
            suspensionParams.hardpoint[i] = {left ? c.halfTrack : -c.halfTrack, c.hardpointHeight,
                                             front ? c.halfWheelbase : -c.halfWheelbase};
            suspensionParams.direction[i] = {0.0f, -1.0f, 0.0f};
            suspensionParams.restLength[i] = c.restLength;
            suspensionParams.strength[i] = c.strength;
            suspensionParams.dampingCompression[i] = c.damping;
            suspensionParams.dampingRelaxation[i] = c.damping;
            steeringParams.doesSteer[i] = front ? 1 : 0;
            brakeParams.maxBrakingTorque[i] = c.maxBrakingTorque;
            brakeParams.connectedToHandbrake[i] = front ? 0 : c.rearOnHandbrake;
        }
        steeringParams.maxSteeringAngle = c.maxSteeringAngle;
        steeringParams.maxSpeedFullSteering = c.fullSteeringSpeed;

        phVehicleChassisParams chassisParams;
        chassisParams.coordinateSystem = PH_VEHICLE_FORWARD_Z_UP_Y;
        chassisParams.mass = c.mass;

        phVehicleEngineParams engineParams;
        engineParams.torque = c.torque;
        engineParams.minimumRpm = c.minimumRpm;
        engineParams.optimumRpm = c.optimumRpm;
        engineParams.maximumRpm = c.maximumRpm;
        engineParams.resistanceFactorMinimumRpm = c.resistanceFactor;
        engineParams.resistanceFactorOptimumRpm = c.resistanceFactor;
        engineParams.resistanceFactorMaximumRpm = c.resistanceFactor;
        engineParams.clutchSlipRpm = c.clutchSlipRpm;

        phVehicleTransmissionParams transmissionParams(4, static_cast<uint32_t>(c.gears.size()));
        for (size_t g = 0; g < c.gears.size(); ++g) transmissionParams.gearRatio[g] = c.gears[g];
        for (uint32_t i = 0; i < 4; ++i) transmissionParams.wheelTorqueRatio[i] = c.torqueRatio[i];
        transmissionParams.primaryRatio = c.primaryRatio;
        transmissionParams.upShiftRpm = c.upShiftRpm;
        transmissionParams.downShiftRpm = c.downShiftRpm;
        transmissionParams.clutchDelayTime = c.clutchDelay;
        transmissionParams.reverseRatio = c.gears.empty() ? 1.0f : c.gears[0];

        phVehicleAerodynamicsParams airParams;
        airParams.airDensity = c.airDensity;
        airParams.frontalArea = c.frontalArea;
        airParams.dragCoefficient = c.dragCoefficient;
        airParams.liftCoefficient = c.liftCoefficient;
        airParams.extraGravity = c.extraGravity;

        phVehicleDriverInputParams inputParams;
        inputParams.automaticReverse = c.automaticReverse;

        d.chassis = phNew<phVehicleChassis>(MEMCLASS_VEHICLE, chassisParams);
        d.wheels = phNew<phVehicleWheels>(MEMCLASS_VEHICLE, wheelParams);
        d.driverInput = phNew<phVehicleDriverInput>(MEMCLASS_VEHICLE, inputParams);
        d.steering = phNew<phVehicleSteering>(MEMCLASS_VEHICLE, steeringParams);
        d.engine = phNew<phVehicleEngine>(MEMCLASS_VEHICLE, engineParams);
        d.transmission = phNew<phVehicleTransmission>(MEMCLASS_VEHICLE, transmissionParams);
        d.brake = phNew<phVehicleBrake>(MEMCLASS_VEHICLE, brakeParams);
        d.aerodynamics = phNew<phVehicleAerodynamics>(MEMCLASS_VEHICLE, airParams);
        d.suspension = phNew<phVehicleSuspension>(MEMCLASS_VEHICLE, suspensionParams);
        d.rollFactorTorque = c.rollFactor;
        d.pitchFactorTorque = c.pitchFactor;
        d.yawFactorTorque = c.yawFactor;
        d.frictionEqualiser = c.frictionEqualiser;
        d.extraTorqueFactor = c.extraTorqueFactor;
        d.extraAngularImpulseFactor = c.extraAngularImpulseFactor;
    }
    // Deletes whatever was not handed over.
    void release()
    {
        delete d.chassis;
        delete d.wheels;
        delete d.driverInput;
        delete d.steering;
        delete d.engine;
        delete d.transmission;
        delete d.brake;
        delete d.aerodynamics;
        delete d.suspension;
        for (uint32_t i = 0; i < d.extraComponentCount; ++i) delete d.extraComponents[i];
        d = phRaycastVehicleParams{};
    }
    phRaycastVehicleParams d;
};

class KartWorld {
public:
    KartWorld()
    {
        phBaseSystem::init();
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -kG, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        ground = phNew<phRigidBody>(MEMCLASS_BODY);
        ground->setMass(0.0f);
        ground->friction = 1.0f;
    }
    ~KartWorld()
    {
        delete action;
        delete vehicle;
        for (phShape* s : groundShapes) delete s;
        delete chassis;
        delete ground;
        delete collection;
        delete subspace;
        delete world;
        phBaseSystem::quit();
    }

    // The plane y = height through the shape query.
    void addGroundPlane(float height = 0.0f)
    {
        phPlaneShape* plane = phNew<phPlaneShape>(MEMCLASS_BODY, ground, phVector4{0.0f, 1.0f, 0.0f}, height);
        groundShapes.push_back(plane);
        shapeQuery.shapes.push_back(plane);
    }

    // Builds the kart with its centre of mass at `position`, facing +z, and
    // the action in the collection.  False when the vehicle refuses the parts.
    bool build(const KartConfig& c, const phVector4& position, phVehicleWorldQuery* query = nullptr,
               float damperNormal = 0.0f)
    {
        chassis = phNew<phRigidBody>(MEMCLASS_BODY);
        chassis->setPositionAndRotation(position, phIdentityQuaternion);
        collection->addBody(chassis);
        KartParts parts(c);
        damperParams.normalSpinDamping = damperNormal;
        extra[0] = phNew<phVehicleAngularVelocityDamper>(MEMCLASS_VEHICLE, damperParams);
        parts.d.extraComponentCount = 1;
        parts.d.extraComponents = extra;
        parts.d.chassisBody = chassis;
        parts.d.worldQuery = query ? query : &shapeQuery;
        vehicle = phRaycastVehicle::create(parts.d);
        if (!vehicle) {
            parts.release();
            return false;
        }
        action = phNew<phVehicleAction>(MEMCLASS_VEHICLE, vehicle);
        collection->addMember(action, 0);
        return true;
    }

    // One frame of `dt` seconds in `substeps` substeps.
    void frame(double dt = 0.02, int substeps = 1)
    {
        clock += dt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, substeps);
    }
    void run(double seconds, const std::function<void()>& each = {})
    {
        const int frames = static_cast<int>(std::lround(seconds / 0.02));
        for (int i = 0; i < frames; ++i) {
            frame();
            if (each) each();
        }
    }

    phVehicleDriverInput& input() { return *vehicle->driverInput; }
    float forwardSpeed() const { return chassis->linearVelocity.z; }

    phWorld* world = nullptr;
    phSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    phRigidBody* ground = nullptr;
    phRigidBody* chassis = nullptr;
    std::vector<phShape*> groundShapes;
    ShapeQuery shapeQuery;
    phVehicleAngularVelocityDamperParams damperParams;
    phVehicleExtraComponent* extra[1] = {};
    phRaycastVehicle* vehicle = nullptr;
    phVehicleAction* action = nullptr;
    double clock = 0.0;
};

} // namespace vehicle_test
