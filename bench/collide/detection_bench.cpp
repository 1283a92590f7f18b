// Speed of collision detection: the sweep-and-prune broadphase over many
// moving spheres, and one whole detection pass (broadphase, narrow phase,
// manifolds) of a pile of spheres and boxes resting on a triangle-mesh
// terrain.

#include "physics/base/system.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"
#include "bench/ratio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Pile {
    phCollisionFacade* facade = nullptr;
    std::vector<phRigidBody*> bodies;
    std::vector<phGeometry*> geometries;

    Pile()
    {
        phBaseSystem::init();
        facade = phNew<phCollisionFacade>(MEMCLASS_COLLISION, 0.1f);
    }
    ~Pile()
    {
        for (phRigidBody* b : bodies) delete b;
        delete facade;
        for (phGeometry* g : geometries) delete g;
        phBaseSystem::quit();
    }
    phRigidBody* add(const phShapeDescription& d, const phVector4& at)
    {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        bodies.push_back(b);
        b->addShape(d);
        b->setPositionAndRotation(at, phIdentityQuaternion);
        facade->addBody(b);
        return b;
    }
    phGeometry* geometry(const std::vector<phVector4>& v, const std::vector<uint16_t>& t)
    {
        phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
        g->appendVertices(v.data(), static_cast<uint32_t>(v.size()));
        g->appendTriangles(t.data(), static_cast<uint32_t>(t.size() / 3));
        geometries.push_back(g);
        return g;
    }
};

float terrainHeight(float x, float z) { return 0.5f * std::sin(0.3f * x) * std::cos(0.2f * z); }

// Unit spheres at random in a space of 100 x 20 x 100 m (`spread` 0), where
// the number of touching pairs grows with the square of the body count, or
// in one whose floor grows with the count so that 1,000 bodies have the
// 100 x 100 m of the first (`spread` 1) and every body keeps the same few
// neighbours: the broadphase alone, every body awake. The counter gives the
// candidate pairs found.
void Broadphase(benchmark::State& state)
{
    Pile pile;
    const int64_t count = state.range(0);
    const float side = state.range(1) ? 100.0f * std::sqrt(static_cast<float>(count) / 1000.0f) : 100.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-0.5f, 0.5f);
    phShapeDescription d;
    d.kind = PH_SHAPE_SPHERE;
    d.radius = 1.0f;
    d.mass = 1.0f;
    for (int64_t i = 0; i < count; ++i) pile.add(d, {pos(rng) * side, pos(rng) * 20.0f, pos(rng) * side});
    for (auto _ : state) {
        pile.facade->getManager()->findCandidates();
        benchmark::DoNotOptimize(pile.facade->getManager()->getCandidates().size());
    }
    state.counters["pairs"] = static_cast<double>(pile.facade->getManager()->getCandidates().size());
}
BENCHMARK(Broadphase)->ArgsProduct({{1000, 2000, 4000, 8000}, {0, 1}})->ArgNames({"bodies", "spread"});

// 500 bodies, half spheres and half boxes, resting 0.05 above a terrain of
// 2 x 100 x 100 triangles with k-DOP trees.
void DetectionPassOnTerrain(benchmark::State& state)
{
    const uint8_t savedChoice = phBvmShape::s_useBvmForFixedMeshes;
    phBvmShape::s_useBvmForFixedMeshes = 0;
    {
        Pile pile;
        const int n = 100;
        const float cell = 1.0f;
        std::vector<phVector4> v;
        std::vector<uint16_t> t;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const float x = (static_cast<float>(i) - n / 2) * cell, z = (static_cast<float>(j) - n / 2) * cell;
                v.push_back({x, terrainHeight(x, z), z});
            }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const auto a = static_cast<uint16_t>(i * (n + 1) + j), b = static_cast<uint16_t>(a + 1),
                           c = static_cast<uint16_t>(a + n + 1), e = static_cast<uint16_t>(c + 1);
                t.insert(t.end(), {a, b, e, a, e, c});
            }
        phShapeDescription terrain;
        terrain.kind = PH_SHAPE_GEOMETRY;
        terrain.geometry = pile.geometry(v, t);
        pile.add(terrain, {});

        std::vector<phVector4> box;
        for (int k = 0; k < 8; ++k)
            box.push_back({(k & 1) ? 0.3f : -0.3f, (k & 2) ? 0.3f : -0.3f, (k & 4) ? 0.3f : -0.3f});
        const std::vector<uint16_t> boxTriangles = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                    2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
        phGeometry* boxGeometry = pile.geometry(box, boxTriangles);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-45.0f, 45.0f);
        for (int i = 0; i < 500; ++i) {
            const float x = pos(rng), z = pos(rng);
            phShapeDescription d;
            d.mass = 1.0f;
            if (i % 2) {
                d.kind = PH_SHAPE_SPHERE;
                d.radius = 0.3f;
            } else {
                d.kind = PH_SHAPE_GEOMETRY;
                d.geometry = boxGeometry;
                d.convexCount = 1;
            }
            // Lowest point about 0.05 above the surface under the centre: a
            // resting pile, so the pass finds contacts and keeps manifolds.
            pile.add(d, {x, terrainHeight(x, z) + 0.35f, z});
        }
        for (auto _ : state) {
            pile.facade->clearResults();
            pile.facade->detect(false);
            benchmark::DoNotOptimize(pile.facade->getContactList()->size());
        }
        state.counters["contacts"] = static_cast<double>(pile.facade->getContactList()->size());
    }
    phBvmShape::s_useBvmForFixedMeshes = savedChoice;
}
BENCHMARK(DetectionPassOnTerrain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchratio::run(
        argc, argv,
        {{"broadphase 2k / 1k, fixed space", "Broadphase/bodies:2000/spread:0", "Broadphase/bodies:1000/spread:0"},
         {"broadphase 4k / 1k, fixed space", "Broadphase/bodies:4000/spread:0", "Broadphase/bodies:1000/spread:0"},
         {"broadphase 8k / 1k, fixed space", "Broadphase/bodies:8000/spread:0", "Broadphase/bodies:1000/spread:0"},
         {"broadphase 2k / 1k, growing space", "Broadphase/bodies:2000/spread:1", "Broadphase/bodies:1000/spread:1"},
         {"broadphase 4k / 1k, growing space", "Broadphase/bodies:4000/spread:1", "Broadphase/bodies:1000/spread:1"},
         {"broadphase 8k / 1k, growing space", "Broadphase/bodies:8000/spread:1", "Broadphase/bodies:1000/spread:1"}});
}
