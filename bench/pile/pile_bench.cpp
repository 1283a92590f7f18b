// A pile of 500 bodies (spheres, boxes and convex hulls in turn, 1 kg each)
// dropped in ten by ten columns of five onto a terrain of 2 x 224 x 224
// triangles, stepped 1/50 s at a time for ten seconds: they fall, strike the
// terrain and each other, heap up and go to sleep. Our world (the engine's
// kind of subspace, friction-and-restitution impulses, BVM code on the
// terrain) runs beside Bullet's discrete dynamics world (BVH triangle mesh,
// sequential-impulse solver with its default ten iterations, one substep of
// the same length) on the same bodies, shapes, masses, materials and time
// step. Each benchmark iteration is one step, in order from the drop; the
// ratio of the two times per step is the figure to watch. The counters give
// what the scene ended as (bodies asleep, bodies below the terrain, bodies
// resting on the terrain with their lowest point within 1 cm of it), so
// that the two runs can be seen to have done the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "physics/base/system.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/geometry.h"
#include "bench/ratio.h"

#if VOST_BENCH_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr int kCells = 224; // 2 * 224 * 224 = 100352 triangles
constexpr float kCell = 1.0f;
constexpr int kColumns = 10, kLayers = 5; // 500 bodies
constexpr float kSpacing = 1.2f;
constexpr float kHalf = 0.4f; // sphere radius, box half extent, hull radius
constexpr float kMass = 1.0f;
constexpr float kFriction = 0.5f, kRestitution = 0.2f;
constexpr float kDt = 0.02f;
constexpr int kSteps = 500;

float heightAt(float x, float z) { return 0.5f * std::sin(0.1f * x) * std::cos(0.08f * z); }

enum Kind { SPHERE, BOX, HULL };
Kind kindOf(int i) { return static_cast<Kind>(i % 3); }

// Everything both worlds are built from.
struct Scene {
    std::vector<phVector4> terrainVertices;
    std::vector<uint16_t> terrainIndices;
    std::vector<phVector4> boxVertices, hullVertices;
    std::vector<uint16_t> boxIndices, hullIndices;
    std::vector<phVector4> starts;

    Scene()
    {
        const float origin = -0.5f * kCells * kCell;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const float x = origin + static_cast<float>(i) * kCell, z = origin + static_cast<float>(j) * kCell;
                terrainVertices.emplace_back(x, heightAt(x, z), z);
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const int a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
                for (int v : {a, c, b, b, c, d}) terrainIndices.push_back(static_cast<uint16_t>(v));
            }
        for (int k = 0; k < 8; ++k)
            boxVertices.emplace_back((k & 1) ? kHalf : -kHalf, (k & 2) ? kHalf : -kHalf, (k & 4) ? kHalf : -kHalf);
        // Two triangles per face, corners named by their sign bits.
        boxIndices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                      2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
        // An icosahedron of circumradius kHalf.
        const float p = 0.5f * (1.0f + std::sqrt(5.0f)), s = kHalf / std::sqrt(1.0f + p * p);
        for (float a : {-1.0f, 1.0f})
            for (float b : {-p, p}) {
                hullVertices.emplace_back(0.0f, a * s, b * s);
                hullVertices.emplace_back(a * s, b * s, 0.0f);
                hullVertices.emplace_back(b * s, 0.0f, a * s);
            }
        hullIndices = hullOf(hullVertices);

        std::mt19937 rng(5);
        std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
        for (int layer = 0; layer < kLayers; ++layer)
            for (int row = 0; row < kColumns; ++row)
                for (int col = 0; col < kColumns; ++col) {
                    const float x = (static_cast<float>(col) - 4.5f) * kSpacing + jitter(rng);
                    const float z = (static_cast<float>(row) - 4.5f) * kSpacing + jitter(rng);
                    starts.emplace_back(x, heightAt(x, z) + 1.0f + kSpacing * static_cast<float>(layer), z);
                }
    }

    // Outward triangles of the convex hull of points no four of which lie in
    // one plane: every triple with all other points on its inner side.
    static std::vector<uint16_t> hullOf(const std::vector<phVector4>& v)
    {
        std::vector<uint16_t> out;
        const size_t n = v.size();
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b)
                for (size_t c = b + 1; c < n; ++c) {
                    const phVector4 normal = phCross(v[b] - v[a], v[c] - v[a]);
                    int above = 0, below = 0;
                    for (size_t k = 0; k < n; ++k) {
                        const float d = phDot(normal, v[k] - v[a]);
                        above += d > 1e-6f;
                        below += d < -1e-6f;
                    }
                    if (above && below) continue;
                    if (above)
                        out.insert(out.end(), {uint16_t(a), uint16_t(c), uint16_t(b)});
                    else
                        out.insert(out.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
                }
        return out;
    }
};

const Scene& scene()
{
    static const Scene s;
    return s;
}

// Height above the terrain of the lowest point of body `i` placed by
// `place` (its world position of a body-frame point).
template <typename Place>
float lowestAboveTerrain(int i, Place place)
{
    const Scene& s = scene();
    float lowest = FLT_MAX;
    auto at = [&](const phVector4& p) { lowest = std::min(lowest, p.y - heightAt(p.x, p.z)); };
    switch (kindOf(i)) {
    case SPHERE: {
        const phVector4 c = place(phVector4{});
        at(c - phVector4{0.0f, kHalf, 0.0f});
        break;
    }
    case BOX:
        for (const phVector4& v : s.boxVertices) at(place(v));
        break;
    case HULL:
        for (const phVector4& v : s.hullVertices) at(place(v));
        break;
    }
    return lowest;
}

// ---------------------------------------------------------------------------
// Our world

struct OurPile {
    phWorld* world = nullptr;
    phPhantomSubspace* subspace = nullptr;
    phWorldCollection* collection = nullptr;
    phCollisionFacade* facade = nullptr;
    std::vector<phGeometry*> geometries;
    std::vector<phRigidBody*> bodies;
    phRigidBody* terrain = nullptr;
    double clock = 0.0;

    static phGeometry* geometry(const std::vector<phVector4>& v, const std::vector<uint16_t>& t)
    {
        phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(v.data(), static_cast<uint32_t>(v.size()));
        g->appendTriangles(t.data(), static_cast<uint32_t>(t.size() / 3));
        return g;
    }
    phRigidBody* add(const phShapeDescription& d, const phVector4& at, bool simulated)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setPositionAndRotation(at, phIdentityQuaternion);
        b->addShape(d);
        b->setPositionAndRotation(at, phIdentityQuaternion);
        b->friction = kFriction;
        b->restitution = kRestitution;
        facade->addBody(b);
        if (simulated) collection->addBody(b);
        bodies.push_back(b);
        return b;
    }

    OurPile()
    {
        const Scene& s = scene();
        phBaseSystem::init();
        world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
        subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
        world->addSubspace(subspace);
        const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
        subspace->setGravity(g);
        subspace->setResolutionType(2);
        collection = phNew<phWorldCollection>(MEMCLASS_BODY);
        subspace->addCollection(collection, false);
        facade = phNew<phCollisionFacade>(MEMCLASS_COLLISION, 0.1f);
        subspace->setCollisionFacade(facade);

        phGeometry* ground = geometry(s.terrainVertices, s.terrainIndices);
        phGeometry* box = geometry(s.boxVertices, s.boxIndices);
        phGeometry* hull = geometry(s.hullVertices, s.hullIndices);
        geometries = {ground, box, hull};
        phShapeDescription terrainShape;
        terrainShape.geometry = ground;
        terrain = add(terrainShape, phZeroVector, false);
        for (size_t i = 0; i < s.starts.size(); ++i) {
            phShapeDescription d;
            d.mass = kMass;
            switch (kindOf(static_cast<int>(i))) {
            case SPHERE:
                d.kind = PH_SHAPE_SPHERE;
                d.radius = kHalf;
                break;
            case BOX:
                d.geometry = box;
                d.convexCount = 1;
                break;
            case HULL:
                d.geometry = hull;
                d.convexCount = 1;
                break;
            }
            add(d, s.starts[i], true);
        }
    }
    ~OurPile()
    {
        delete collection;
        delete subspace;
        delete world;
        for (phRigidBody* b : bodies) delete b;
        delete facade;
        for (phGeometry* g : geometries) delete g;
        phBaseSystem::quit();
    }
    void step()
    {
        clock += kDt;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, 1);
    }
    // FNV-1a 64 of every body's place, orientation and velocities: speed
    // work on the library must leave it unchanged.
    uint64_t stateHash() const
    {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](float f) {
            unsigned char bytes[sizeof f];
            std::memcpy(bytes, &f, sizeof f);
            for (unsigned char c : bytes) {
                h ^= c;
                h *= 1099511628211ull;
            }
        };
        for (const phRigidBody* b : bodies)
            for (const phVector4* v : {&b->centreOfMass, &b->linearVelocity, &b->angularVelocity}) {
                mix(v->x);
                mix(v->y);
                mix(v->z);
            }
        for (const phRigidBody* b : bodies) {
            mix(b->rotation.x);
            mix(b->rotation.y);
            mix(b->rotation.z);
            mix(b->rotation.w);
        }
        return h;
    }
    int asleep() const
    {
        int n = 0;
        for (phRigidBody* b : bodies)
            if (b != terrain && !b->isActive()) ++n;
        return n;
    }
    int below() const
    {
        int n = 0;
        for (phRigidBody* b : bodies) {
            const phVector4& c = b->centreOfMass;
            if (b != terrain && c.y < heightAt(c.x, c.z) - 0.1f) ++n;
        }
        return n;
    }
    int onTerrain() const
    {
        int n = 0;
        for (size_t i = 1; i < bodies.size(); ++i) {
            const phTransform& t = bodies[i]->transform;
            if (std::fabs(lowestAboveTerrain(static_cast<int>(i - 1),
                                             [&](const phVector4& p) { return t.transformPosition(p); })) <= 0.01f)
                ++n;
        }
        return n;
    }
};

void PileOurs(benchmark::State& state)
{
    OurPile pile;
    for (auto _ : state) pile.step();
    state.counters["asleep"] = pile.asleep();
    state.counters["below_terrain"] = pile.below();
    state.counters["on_terrain_1cm"] = pile.onTerrain();
}
BENCHMARK(PileOurs)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Bullet

#if VOST_BENCH_BULLET

struct BulletPile {
    std::vector<int> indices;
    std::vector<btScalar> vertices;
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btTriangleIndexVertexArray* mesh = nullptr;
    std::vector<btCollisionShape*> shapes;
    std::vector<btRigidBody*> bodies;
    std::vector<btDefaultMotionState*> states;

    btRigidBody* add(btCollisionShape* shape, const phVector4& at, float mass)
    {
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        auto* motion = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
        // Bullet multiplies the two friction values where we take the root of
        // their product: sqrt of our value on each side gives the same
        // coefficient for every pair. Restitution is a product in both.
        info.m_friction = std::sqrt(kFriction);
        info.m_restitution = kRestitution;
        auto* body = new btRigidBody(info);
        world.addRigidBody(body);
        bodies.push_back(body);
        states.push_back(motion);
        return body;
    }

    BulletPile()
    {
        const Scene& s = scene();
        world.setGravity(btVector3(0, -9.81f, 0));
        for (const phVector4& v : s.terrainVertices) vertices.insert(vertices.end(), {v.x, v.y, v.z});
        indices.assign(s.terrainIndices.begin(), s.terrainIndices.end());
        mesh = new btTriangleIndexVertexArray(static_cast<int>(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                              static_cast<int>(s.terrainVertices.size()), vertices.data(),
                                              3 * sizeof(btScalar));
        auto* ground = new btBvhTriangleMeshShape(mesh, true);
        auto* sphere = new btSphereShape(kHalf);
        auto* box = new btBoxShape(btVector3(kHalf, kHalf, kHalf));
        auto* hull = new btConvexHullShape();
        for (const phVector4& v : s.hullVertices) hull->addPoint(btVector3(v.x, v.y, v.z), false);
        hull->recalcLocalAabb();
        shapes = {ground, sphere, box, hull};
        add(ground, phZeroVector, 0.0f);
        for (size_t i = 0; i < s.starts.size(); ++i) {
            btCollisionShape* shape = kindOf(static_cast<int>(i)) == SPHERE ? static_cast<btCollisionShape*>(sphere)
                                      : kindOf(static_cast<int>(i)) == BOX  ? static_cast<btCollisionShape*>(box)
                                                                            : static_cast<btCollisionShape*>(hull);
            add(shape, s.starts[i], kMass);
        }
    }
    ~BulletPile()
    {
        for (btRigidBody* b : bodies) {
            world.removeRigidBody(b);
            delete b;
        }
        for (btDefaultMotionState* m : states) delete m;
        for (btCollisionShape* c : shapes) delete c;
        delete mesh;
    }
    void step() { world.stepSimulation(kDt, 1, kDt); }
    int asleep() const
    {
        int n = 0;
        for (size_t i = 1; i < bodies.size(); ++i)
            if (!bodies[i]->isActive()) ++n;
        return n;
    }
    int below() const
    {
        int n = 0;
        for (size_t i = 1; i < bodies.size(); ++i) {
            const btVector3& c = bodies[i]->getCenterOfMassPosition();
            if (c.y() < heightAt(c.x(), c.z()) - 0.1f) ++n;
        }
        return n;
    }
    int onTerrain() const
    {
        int n = 0;
        for (size_t i = 1; i < bodies.size(); ++i) {
            const btTransform& t = bodies[i]->getCenterOfMassTransform();
            if (std::fabs(lowestAboveTerrain(static_cast<int>(i - 1), [&](const phVector4& p) {
                    const btVector3 w = t * btVector3(p.x, p.y, p.z);
                    return phVector4{w.x(), w.y(), w.z()};
                })) <= 0.01f)
                ++n;
        }
        return n;
    }
};

void PileBullet(benchmark::State& state)
{
    BulletPile pile;
    for (auto _ : state) pile.step();
    state.counters["asleep"] = pile.asleep();
    state.counters["below_terrain"] = pile.below();
    state.counters["on_terrain_1cm"] = pile.onTerrain();
}
BENCHMARK(PileBullet)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

#endif

} // namespace

int main(int argc, char** argv)
{
    // --state-hash: our run alone, without the benchmark library, and the hash
    // of where it ended (for profiling, and for checking that speed work left
    // the results unchanged).
    if (argc > 1 && std::strcmp(argv[1], "--state-hash") == 0) {
        OurPile pile;
        for (int i = 0; i < kSteps; ++i) pile.step();
        std::printf("asleep %d below %d on_terrain_1cm %d hash %016" PRIx64 "\n", pile.asleep(), pile.below(),
                    pile.onTerrain(), pile.stateHash());
        return 0;
    }
    return benchratio::run(argc, argv, {{"pile step, ours / Bullet", "PileOurs", "PileBullet"}});
}
