// The resting-contact scenes of tests/physics/dynamics (a 1 m box dropped
// 2 m or placed on a plane and on meshes of 2 and 100,352 triangles, a
// sphere of restitution 0.5 bouncing to rest, five boxes placed in a stack,
// a box on a 20-degree slope with friction 0.5 and 0.2, a drop at tolerance
// 0.01), each run once at 60 Hz by our world (the engine's phantom subspace,
// resolution types 2 and 3) and by Bullet's discrete dynamics world (one
// substep a frame, sleeping off, the same pair friction and restitution).
// The time is that of the whole run; the counters are what the run ended
// as, read from the recorded poses the same way for both:
//   rest     centre height above the surface over the last half second
//            (the top box for the stack; 0.5 ... 4.5 is touching)
//   lowest   lowest centre height of the first body over the run
//   jitter   peak-to-peak height over the last two seconds, mm (largest body)
//   drift    largest horizontal distance from the start (largest body), m
//   tilt     largest turn of a body's up axis, degrees
//   slid     distance slid down the slope at the end (slope scenes)
//   bounce1, bounce2   first and second apex over the one before, measured
//            from the contact point (the sphere; e^2 = 0.25 is ideal)
#include <benchmark/benchmark.h>

#include <string>

#include "tests/physics/dynamics/rest_scenes.h"

#if VOST_BENCH_BULLET
#include <btBulletDynamicsCommon.h>
#endif

using namespace rest_scenes;

namespace {

void report(benchmark::State& state, const Scene& s, const Record& r)
{
    const size_t top = r.bodies() - 1;
    float jit = 0.0f, drifted = 0.0f, tilted = 0.0f;
    for (size_t b = 0; b < r.bodies(); ++b) {
        jit = std::max(jit, jitter(r, b, 2.0f));
        drifted = std::max(drifted, drift(r, b));
        tilted = std::max(tilted, tilt(r, b));
    }
    state.counters["rest"] = restHeight(s, r, top);
    state.counters["lowest"] = lowest(s, r, 0);
    state.counters["jitter"] = 1000.0f * jit;
    state.counters["drift"] = drifted;
    state.counters["tilt"] = tilted;
    if (s.ground == Ground::SLOPE) state.counters["slid"] = slid(s, r, 0, s.seconds);
    if (s.bodies[0].restitution > 0.0f) {
        const std::vector<float> a = apexes(r, 0);
        if (a.size() > 1) state.counters["bounce1"] = a[1] / a[0];
        if (a.size() > 2) state.counters["bounce2"] = a[2] / a[1];
    }
}

void Ours(benchmark::State& state, size_t scene, int type)
{
    const Scene s = scenes()[scene];
    Record r;
    for (auto _ : state) r = runOurs(s, type);
    report(state, s, r);
}

#if VOST_BENCH_BULLET

struct BulletWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<int> indices;
    std::vector<btScalar> vertices;
    btTriangleIndexVertexArray* mesh = nullptr;
    std::vector<btCollisionShape*> shapes;
    std::vector<btRigidBody*> bodies; // the ground first
    std::vector<btDefaultMotionState*> states;

    btRigidBody* add(btCollisionShape* shape, const btTransform& at, float mass, float friction, float restitution)
    {
        shapes.push_back(shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        auto* motion = new btDefaultMotionState(at);
        btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
        info.m_friction = friction;
        info.m_restitution = restitution;
        auto* body = new btRigidBody(info);
        world.addRigidBody(body);
        bodies.push_back(body);
        states.push_back(motion);
        return body;
    }

    explicit BulletWorld(const Scene& s)
    {
        world.setGravity(btVector3(0, -kGravity, 0));
        // Bullet multiplies the two friction values where we take the root of
        // their product: the root of the pair value on each side gives the same
        // coefficient.  Restitution is a product in both.
        const float friction = std::sqrt(s.friction);
        btCollisionShape* ground = nullptr;
        switch (s.ground) {
        case Ground::PLANE: ground = new btStaticPlaneShape(btVector3(0, 1, 0), 0); break;
        case Ground::SLOPE: {
            const phVector4 n = slopeNormal(s);
            ground = new btStaticPlaneShape(btVector3(n.x, n.y, n.z), 0);
            break;
        }
        case Ground::TWO_TRIANGLES:
        case Ground::FLAT_MESH: {
            std::vector<phVector4> v;
            std::vector<uint16_t> t;
            groundMesh(s.ground, v, t);
            for (const phVector4& p : v) vertices.insert(vertices.end(), {p.x, p.y, p.z});
            indices.assign(t.begin(), t.end());
            mesh = new btTriangleIndexVertexArray(static_cast<int>(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                                  static_cast<int>(v.size()), vertices.data(), 3 * sizeof(btScalar));
            ground = new btBvhTriangleMeshShape(mesh, true);
            break;
        }
        }
        btTransform identity;
        identity.setIdentity();
        add(ground, identity, 0.0f, friction, 1.0f);

        const float slope = s.ground == Ground::SLOPE ? s.slopeDegrees * 3.14159265f / 180.0f : 0.0f;
        for (const Body& b : s.bodies) {
            btCollisionShape* shape = b.shape == Shape::SPHERE ? static_cast<btCollisionShape*>(new btSphereShape(0.5f))
                                                               : new btBoxShape(btVector3(0.5f, 0.5f, 0.5f));
            btTransform at(btQuaternion(btVector3(0, 0, 1), b.shape == Shape::SPHERE ? 0.0f : slope),
                           btVector3(b.centre.x, b.centre.y, b.centre.z));
            btRigidBody* body = add(shape, at, 1.0f, friction, b.restitution != 0.0f ? b.restitution : s.restitution);
            body->setLinearVelocity(btVector3(b.velocity.x, b.velocity.y, b.velocity.z));
            if (!s.sleeping) body->setActivationState(DISABLE_DEACTIVATION);
        }
    }
    ~BulletWorld()
    {
        for (btRigidBody* b : bodies) {
            world.removeRigidBody(b);
            delete b;
        }
        for (btDefaultMotionState* m : states) delete m;
        for (btCollisionShape* c : shapes) delete c;
        delete mesh;
    }
    std::vector<Record::Pose> poses() const
    {
        std::vector<Record::Pose> out;
        for (size_t i = 1; i < bodies.size(); ++i) {
            const btTransform& t = bodies[i]->getCenterOfMassTransform();
            const btVector3 up = t.getBasis().getColumn(1);
            out.push_back({{t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z()}, {up.x(), up.y(), up.z()}});
        }
        return out;
    }
};

Record runBullet(const Scene& s)
{
    BulletWorld w(s);
    Record r;
    r.start = w.poses();
    const int frames = static_cast<int>(std::lround(s.seconds / kFrame));
    for (int i = 0; i < frames; ++i) {
        w.world.stepSimulation(kFrame, 1, kFrame);
        r.frames.push_back(w.poses());
    }
    return r;
}

void Bullet(benchmark::State& state, size_t scene)
{
    const Scene s = scenes()[scene];
    Record r;
    for (auto _ : state) r = runBullet(s);
    report(state, s, r);
}

#endif

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Scene> all = scenes();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string name = all[i].name;
        for (int type : {2, 3})
            benchmark::RegisterBenchmark(("Ours/type" + std::to_string(type) + "/" + name).c_str(), Ours, i, type)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
#if VOST_BENCH_BULLET
        benchmark::RegisterBenchmark(("Bullet/" + name).c_str(), Bullet, i)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
