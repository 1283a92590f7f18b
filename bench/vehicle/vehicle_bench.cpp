// One physics step of sixteen four-wheeled karts on a 100,352-triangle track:
// our raycast vehicle (wheel rays through the BVM long ray cast) beside
// Bullet's raycast vehicle (rays through its BVH triangle-mesh shape), same
// track, wheel count, one substep of 1/50 s, no chassis collisions on either
// side.  No throttle and no brake: the karts coast down the track's gentle
// slopes, both sides with the front wheels turned 0.06 rad (our steering
// input 0.4 through the driver input's response, 0.5 below the knee, times
// the 0.3 rad maximum), so that they circle rather than leave the track; the
// work per step, rays, suspension and tyre solve, is that of a kart in
// motion.  The ratio of the two times is the figure to watch.
//
// wheels_in_contact counts the wheels touching the track at the end (64 of
// 64 on both sides).  Our kart carries the angular-velocity damper (2 per
// second), as every kart the game builds does; the wheels' dampers act on
// each wheel's stroke, roll and pitch included, so the karts stay down
// without it too.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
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
#include "bench/ratio.h"
#include "bench/vehicle/bvm_ground.h"

#if VOST_BENCH_BULLET
#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#endif

namespace {

constexpr int kCells = 224; // 2 * 224 * 224 = 100352 triangles
constexpr float kStep = 2.0f;
constexpr int kKarts = 16;
constexpr float kDt = 0.02f;
// Kart: 200 kg, wheels of radius 0.25 on 0.3 m of suspension at (±0.6, -0.1,
// ±0.8) from the centre of mass, steered a little.
constexpr float kMass = 200.0f, kRadius = 0.25f, kRest = 0.3f;

float heightAt(float x, float z) { return 2.0f * std::sin(x * 0.02f) * std::cos(z * 0.015f); }

// The track: a grid of kCells x kCells squares over heightAt.
struct Track {
    BvmGround ground;

    Track() : ground(Vertices(), Triangles()) {}
    static std::vector<phVector4> Vertices()
    {
        phBaseSystem::init();
        std::vector<phVector4> vertices;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i)
                vertices.emplace_back(i * kStep, heightAt(i * kStep, j * kStep), j * kStep);
        return vertices;
    }
    static std::vector<int> Triangles()
    {
        std::vector<int> triangles;
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const int a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
                triangles.insert(triangles.end(), {a, c, b, b, c, d});
            }
        return triangles;
    }
    // Start of kart k, spread over the track.
    static phVector4 start(int k)
    {
        const float x = 60.0f + 80.0f * static_cast<float>(k % 4), z = 40.0f + 80.0f * static_cast<float>(k / 4);
        return {x, heightAt(x, z) + 0.6f, z};
    }
};

Track& track()
{
    static Track t;
    return t;
}

struct OurScene {
    phWorld* world;
    phSubspace* subspace;
    phWorldCollection* collection;
    BvmGroundQuery query{track().ground};
    std::vector<phRigidBody*> bodies;
    std::vector<phRaycastVehicle*> vehicles;
    std::vector<phVehicleAction*> actions;
    double clock = 0.0;

    OurScene()
    {
        track();
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
        subspace->setGravity(g);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        for (int k = 0; k < kKarts; ++k) addKart(Track::start(k));
    }
    ~OurScene()
    {
        for (phVehicleAction* a : actions) delete a;
        for (phRaycastVehicle* v : vehicles) delete v;
        for (phRigidBody* b : bodies) delete b;
        delete collection;
        delete subspace;
        delete world;
    }
    void addKart(const phVector4& at)
    {
        phRigidBody* body = phNew<phRigidBody>(MEMCLASS_BODY);
        body->setPositionAndRotation(at, phIdentityQuaternion);
        collection->addBody(body);
        bodies.push_back(body);

        phVehicleWheelsParams wheels(4);
        phVehicleSuspensionParams suspension(4);
        phVehicleSteeringParams steering(4);
        phVehicleBrakeParams brake(4);
        for (uint32_t i = 0; i < 4; ++i) {
            const bool front = i < 2, left = (i % 2) == 0;
            wheels.axle[i] = front ? 0 : 1;
            wheels.radius[i] = kRadius;
            suspension.hardpoint[i] = {left ? 0.6f : -0.6f, -0.1f, front ? 0.8f : -0.8f};
            suspension.direction[i] = {0.0f, -1.0f, 0.0f};
            suspension.restLength[i] = kRest;
            suspension.strength[i] = 50.0f;
            suspension.dampingCompression[i] = suspension.dampingRelaxation[i] = 120.0f;
            steering.doesSteer[i] = front;
            brake.maxBrakingTorque[i] = 100.0f;
        }
        steering.maxSteeringAngle = 0.3f;
        steering.maxSpeedFullSteering = 10.0f;
        phVehicleChassisParams chassis;
        chassis.coordinateSystem = PH_VEHICLE_FORWARD_Z_UP_Y;
        chassis.mass = kMass;
        phVehicleEngineParams engine;
        engine.torque = 40.0f;
        engine.maximumRpm = 8000.0f;
        phVehicleTransmissionParams transmission(4, 1);
        transmission.gearRatio[0] = 4.0f;
        transmission.primaryRatio = 1.0f;
        transmission.wheelTorqueRatio = {0.0f, 0.0f, 0.5f, 0.5f};
        transmission.upShiftRpm = 1e9f;
        phVehicleAerodynamicsParams air;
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
        d.worldQuery = &query;
        d.rollFactorTorque = d.pitchFactorTorque = d.yawFactorTorque = 1.0f;
        phVehicleAngularVelocityDamperParams spin;
        spin.normalSpinDamping = spin.collisionSpinDamping = 2.0f;
        phVehicleExtraComponent* damper = phNew<phVehicleAngularVelocityDamper>(MEMCLASS_VEHICLE, spin);
        d.extraComponentCount = 1;
        d.extraComponents = &damper;
        phRaycastVehicle* vehicle = phRaycastVehicle::create(d);
        vehicle->driverInput->steeringInput = 0.4f;
        vehicles.push_back(vehicle);
        phVehicleAction* action = phNew<phVehicleAction>(MEMCLASS_VEHICLE, vehicle);
        collection->addMember(action, 0);
        actions.push_back(action);
    }
    void step()
    {
        clock += kDt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }
};

void BM_VostKarts(benchmark::State& state)
{
    OurScene scene;
    for (int i = 0; i < 50; ++i) scene.step();
    for (auto _ : state) scene.step();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKarts);
    float contacts = 0.0f;
    for (phRaycastVehicle* v : scene.vehicles)
        for (const phVehicleWheelInfo& w : v->wheels->info) contacts += w.inContact;
    state.counters["wheels_in_contact"] = contacts;
}
BENCHMARK(BM_VostKarts)->Unit(benchmark::kMicrosecond);

#if VOST_BENCH_BULLET
struct BulletScene {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    BulletGroundMesh mesh{track().ground};
    btBvhTriangleMeshShape* groundShape = nullptr;
    btRigidBody* ground = nullptr;
    btBoxShape chassisShape{btVector3(0.6f, 0.2f, 0.9f)};
    btDefaultVehicleRaycaster raycaster{&world};
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<btRigidBody*> bodies;
    std::vector<btRaycastVehicle*> vehicles;

    BulletScene()
    {
        world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
        groundShape = new btBvhTriangleMeshShape(&mesh.array, true, true);
        ground = new btRigidBody(0.0f, nullptr, groundShape);
        world.addRigidBody(ground);

        tuning.m_suspensionStiffness = 50.0f;
        tuning.m_suspensionDamping = 2.0f;
        tuning.m_suspensionCompression = 2.0f;
        tuning.m_frictionSlip = 1.0f;
        for (int k = 0; k < kKarts; ++k) {
            const phVector4 at = Track::start(k);
            btVector3 inertia;
            chassisShape.calculateLocalInertia(kMass, inertia);
            btTransform start;
            start.setIdentity();
            start.setOrigin(btVector3(at.x, at.y, at.z));
            btRigidBody* body = new btRigidBody(kMass, nullptr, &chassisShape, inertia);
            body->setWorldTransform(start);
            body->setActivationState(DISABLE_DEACTIVATION);
            // No chassis collisions, as on our side: a group nothing collides with.
            world.addRigidBody(body, 64, 0);
            btRaycastVehicle* vehicle = new btRaycastVehicle(tuning, body, &raycaster);
            vehicle->setCoordinateSystem(0, 1, 2);
            for (int i = 0; i < 4; ++i) {
                const bool front = i < 2, left = (i % 2) == 0;
                vehicle->addWheel(btVector3(left ? 0.6f : -0.6f, -0.1f, front ? 0.8f : -0.8f),
                                  btVector3(0.0f, -1.0f, 0.0f), btVector3(-1.0f, 0.0f, 0.0f), kRest, kRadius, tuning,
                                  front);
            }
            world.addVehicle(vehicle);
            vehicle->setSteeringValue(0.06f, 0);
            vehicle->setSteeringValue(0.06f, 1);
            bodies.push_back(body);
            vehicles.push_back(vehicle);
        }
    }
    ~BulletScene()
    {
        for (btRaycastVehicle* v : vehicles) {
            world.removeVehicle(v);
            delete v;
        }
        for (btRigidBody* b : bodies) {
            world.removeRigidBody(b);
            delete b;
        }
        world.removeRigidBody(ground);
        delete ground;
        delete groundShape;
    }
    void step() { world.stepSimulation(kDt, 1, kDt); }
};

void BM_BulletKarts(benchmark::State& state)
{
    BulletScene scene;
    for (int i = 0; i < 50; ++i) scene.step();
    for (auto _ : state) scene.step();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKarts);
    float contacts = 0.0f;
    for (btRaycastVehicle* v : scene.vehicles)
        for (int i = 0; i < v->getNumWheels(); ++i) contacts += v->getWheelInfo(i).m_raycastInfo.m_isInContact;
    state.counters["wheels_in_contact"] = contacts;
}
BENCHMARK(BM_BulletKarts)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    return benchratio::run(argc, argv, {{"16 karts, ours / Bullet", "BM_VostKarts", "BM_BulletKarts"}});
}
