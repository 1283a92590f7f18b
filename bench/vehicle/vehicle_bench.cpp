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

struct Track {
    std::vector<phVector4> vertices;
    std::vector<uint16_t> indices;
    std::vector<int> indices32;
    phGeometry mesh;
    phBvmCode* code = nullptr;

    Track()
    {
        phBaseSystem::init();
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i)
                vertices.emplace_back(i * kStep, heightAt(i * kStep, j * kStep), j * kStep);
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const int a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
                for (int v : {a, c, b, b, c, d}) {
                    indices.push_back(static_cast<uint16_t>(v));
                    indices32.push_back(v);
                }
            }
        mesh.appendVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        mesh.appendTriangles(indices.data(), static_cast<uint32_t>(indices.size() / 3));
        const phGeometry* list[1] = {&mesh};
        phBvmMeshSource source(list, 1);
        code = phBvmCompiler::compile(phBvmCompilerParams(0), source);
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

class BvmQuery : public phVehicleWorldQuery {
public:
    bool castRay(phRayQuery& q) override { return cast(q); }
    bool castRayBatch(phVehicleRayBatch& batch) override
    {
        bool hit = false;
        for (phVehicleWheelRay* ray : batch.toCast) hit = cast(*ray) || hit;
        return hit;
    }

private:
    bool cast(phRayQuery& q)
    {
        phBvmRayHit found;
        Track& t = track();
        if (!phBvmLongRayCast().cast(&t.mesh, t.code, q.fullRay.start, q.fullRay.end, &found)) return false;
        phRayHit h;
        h.distance = found.fraction * q.fullRay.length;
        h.normal = {found.normal[0], found.normal[1], found.normal[2]};
        h.friction = 1.0f;
        q.addHit(h);
        return true;
    }
};

struct OurScene {
    phWorld* world;
    phSubspace* subspace;
    phWorldCollection* collection;
    BvmQuery query;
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
    btTriangleIndexVertexArray array;
    std::vector<btScalar> verts;
    btBvhTriangleMeshShape* groundShape = nullptr;
    btRigidBody* ground = nullptr;
    btBoxShape chassisShape{btVector3(0.6f, 0.2f, 0.9f)};
    btDefaultVehicleRaycaster raycaster{&world};
    btRaycastVehicle::btVehicleTuning tuning;
    std::vector<btRigidBody*> bodies;
    std::vector<btRaycastVehicle*> vehicles;

    BulletScene()
    {
        Track& t = track();
        world.setGravity(btVector3(0.0f, -9.81f, 0.0f));
        for (const phVector4& v : t.vertices) verts.insert(verts.end(), {v.x, v.y, v.z});
        btIndexedMesh m;
        m.m_numTriangles = static_cast<int>(t.indices32.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(t.indices32.data());
        m.m_triangleIndexStride = 3 * sizeof(int);
        m.m_numVertices = static_cast<int>(t.vertices.size());
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(verts.data());
        m.m_vertexStride = 3 * sizeof(btScalar);
        array.addIndexedMesh(m, PHY_INTEGER);
        groundShape = new btBvhTriangleMeshShape(&array, true, true);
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
