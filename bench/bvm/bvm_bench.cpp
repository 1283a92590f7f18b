// Ray casts per second and compile time of the BVM code on a 100,352-triangle
// terrain, beside Bullet's BVH triangle-mesh shape on the same mesh and rays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "physics/bvm/bvmcompiler.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/geometry/geometry.h"
#include "bench/bvm/terrain.h"
#include "bench/ratio.h"

#if VOST_BENCH_BULLET
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#endif

namespace {

using bvmbench::compileTerrain;
using bvmbench::kCells;
using bvmbench::terrain;
using bvmbench::Terrain;

// The code is freed inside the loop, so the time covers compiling and freeing, and memory does not
// grow with the iterations.
void BM_BvmCompile(benchmark::State& state)
{
    for (auto _ : state) {
        phBvmCode* code = compileTerrain();
        benchmark::DoNotOptimize(code);
        // Read before the code is freed; each pass overwrites the counter.
        state.counters["code_bytes"] = static_cast<double>(code->size);
        phBvmFreeCode(code);
    }
}
BENCHMARK(BM_BvmCompile)->Unit(benchmark::kMillisecond);

// The compile happens before the loop, so the loop times the ray casts alone.
void BM_BvmLongRay(benchmark::State& state)
{
    Terrain& t = terrain();
    phBvmCode* code = compileTerrain();
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        phBvmRayHit hit;
        hits += phBvmLongRayCast().cast(&t.mesh, code, t.rayStart[i], t.rayEnd[i], &hit);
        // Wraps round the ray list, whose even entries are steep and odd ones slanted, so a long
        // run weighs both kinds about equally.
        i = (i + 1) % t.rayStart.size();
    }
    // One ray per iteration, so items per second reads as rays per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Comparing this share with the Bullet run's shows whether both sides found the same amount of
    // geometry.
    state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    phBvmFreeCode(code);
}
BENCHMARK(BM_BvmLongRay);

#if VOST_BENCH_BULLET
// Bullet's vertex array keeps pointers, not copies, so `verts` and the shared terrain's indices
// must outlive the shape. The destructor body deletes the shape before the members go. A copy of
// this struct would delete the shape twice.
struct BulletMesh {
    btTriangleIndexVertexArray array;
    btBvhTriangleMeshShape* shape;
    std::vector<btScalar> verts;
    BulletMesh()
    {
        Terrain& t = terrain();
        // Packs x, y and z tightly as btScalar, which the vertex stride of three scalars below
        // relies on.
        for (const phVector4& v : t.vertices) verts.insert(verts.end(), {v.x, v.y, v.z});
        btIndexedMesh m;
        m.m_numTriangles = static_cast<int>(t.indices32.size() / 3);
        m.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(t.indices32.data());
        // The stride is per triangle, not per index: three 4-byte ints make 12 bytes.
        m.m_triangleIndexStride = 3 * sizeof(int);
        m.m_numVertices = static_cast<int>(t.vertices.size());
        m.m_vertexBase = reinterpret_cast<const unsigned char*>(verts.data());
        m.m_vertexStride = 3 * sizeof(btScalar);
        array.addIndexedMesh(m, PHY_INTEGER);
        // The flags ask for quantized bounds and for the tree to be built right here, which is the
        // work BM_BulletBuild measures.
        shape = new btBvhTriangleMeshShape(&array, true, true);
    }
    ~BulletMesh() { delete shape; }
};

struct NearestCallback : btTriangleRaycastCallback {
    NearestCallback(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
    // -1 means no hit; 0 is a valid triangle, hence the >= 0 test in the ray loop.
    int triangle = -1;
    btScalar reportHit(const btVector3&, btScalar fraction, int, int triangleIndex) override
    {
        triangle = triangleIndex;
        return fraction; // keep searching only for nearer hits
    }
};

void BM_BulletBuild(benchmark::State& state)
{
    for (auto _ : state) {
        BulletMesh m;
        benchmark::DoNotOptimize(m.shape);
    }
}
BENCHMARK(BM_BulletBuild)->Unit(benchmark::kMillisecond);

void BM_BulletLongRay(benchmark::State& state)
{
    Terrain& t = terrain();
    BulletMesh m;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const btVector3 from(t.rayStart[i].x, t.rayStart[i].y, t.rayStart[i].z);
        const btVector3 to(t.rayEnd[i].x, t.rayEnd[i].y, t.rayEnd[i].z);
        // Made anew for each ray, because the nearest fraction and the triangle found belong to
        // one ray.
        NearestCallback cb(from, to);
        m.shape->performRaycast(&cb, from, to);
        hits += cb.triangle >= 0;
        i = (i + 1) % t.rayStart.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BulletLongRay);
#endif

} // namespace

int main(int argc, char** argv)
{
    // The names must match the benchmarks registered above; the Bullet ones exist only when
    // VOST_BENCH_BULLET is set.
    return benchratio::run(argc, argv,
                           {{"compile, ours / Bullet's BVH build", "BM_BvmCompile", "BM_BulletBuild"},
                            {"long ray cast, ours / Bullet", "BM_BvmLongRay", "BM_BulletLongRay"}});
}
