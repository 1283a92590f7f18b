// Speed of the collision kernel: support queries by scan and by climbing the
// vertex graph, closest points between two hulls, and hull construction.

#include "physics/primitive/closestpoints.h"
#include "physics/geometry/convexhull.h"
#include "physics/geometry/geometry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Normalizing three normally distributed numbers spreads the points evenly over the sphere, where
// a cube's coordinates would crowd towards its corners.
std::vector<phVector4> pointsOnSphere(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss;
    std::vector<phVector4> points;
    for (int i = 0; i < count; ++i) points.push_back(phNormalize(phVector4{gauss(rng), gauss(rng), gauss(rng)}));
    return points;
}

// A hull with its vertex adjacency (neighbours from the triangle edges).
struct Hull {
    phGeometry* geometry = nullptr;
    // `piece` holds a pointer to this transform and to the arrays below, so a Hull must not be
    // copied or moved, and setting `world` moves the piece at once.
    phTransform world;
    // Four numbers per vertex; the middle two are the begin and end of its run in `neighbours`.
    std::vector<uint32_t> adjacency;
    std::vector<uint16_t> neighbours;
    phConvexPiece piece;

    explicit Hull(int count, uint32_t seed)
    {
        const std::vector<phVector4> points = pointsOnSphere(count, seed);
        geometry = computeConvexHullTriangles(points.data(), static_cast<uint32_t>(points.size()),
                                              {0.001f, 0.01f, 0.02f, 0.992f}, 0.01f);
        world.setIdentity();
        // Leaves `piece` unfilled, which is why the benchmarks ask usable() before they touch it.
        if (!geometry) return;
        // Neighbouring triangles name the same edge twice; the sets keep one entry for each
        // neighbour.
        std::vector<std::set<uint16_t>> around(geometry->getVertexCount());
        for (uint32_t t = 0; t < geometry->getTriangleCount(); ++t) {
            const uint16_t* tri = geometry->getTriangle(t);
            for (int k = 0; k < 3; ++k) {
                around[tri[k]].insert(tri[(k + 1) % 3]);
                around[tri[k]].insert(tri[(k + 2) % 3]);
            }
        }
        for (const auto& list : around) {
            const auto begin = static_cast<uint32_t>(neighbours.size());
            neighbours.insert(neighbours.end(), list.begin(), list.end());
            // With five neighbours for the first vertex and six for the second, the entries are
            // {0, 0, 5, 0} and {0, 5, 11, 0}.
            adjacency.insert(adjacency.end(), {0u, begin, static_cast<uint32_t>(neighbours.size()), 0u});
        }
        piece.world = &world;
        piece.vertices = geometry->getVertices();
        piece.vertexCount = geometry->getVertexCount();
        // Taken only now that both vectors are complete, since growing them could move their
        // storage.
        piece.adjacency = adjacency.data();
        piece.neighbours = neighbours.data();
        piece.neighbourCount = static_cast<uint32_t>(neighbours.size());
    }
    ~Hull() { delete geometry; }
};

// Marking the run as failed does not leave the benchmark function, so the caller has to return on
// false.
bool usable(const Hull& hull, benchmark::State& state)
{
    if (hull.geometry) return true;
    state.SkipWithError("no hull for this point set");
    return false;
}

// Directions turning slowly, as between the frames of a simulation.
phVector4 direction(int step)
{
    // Step 0 gives (1, 0, 0). The vector is not normalized: its length runs from 1 to at most the
    // square root of 2.
    const float a = 0.01f * static_cast<float>(step);
    return {std::cos(a), std::sin(a * 0.7f), std::sin(a)};
}

void SupportByScan(benchmark::State& state)
{
    Hull hull(static_cast<int>(state.range(0)), 1);
    if (!usable(hull, state)) return;
    phConvexSupportCache cache{&hull.piece, 0};
    int step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(phConvexSupport::getSupportingVertexBruteForce(cache, direction(step++)));
    // The hull's own count, which need not equal the number of points asked for.
    state.counters["vertices"] = hull.piece.vertexCount;
}
BENCHMARK(SupportByScan)->Arg(64)->Arg(256)->Arg(512);

// Uses the same seed, sizes and directions as SupportByScan, so the two times compare the search
// methods on equal hulls. One cache serves the whole run.
void SupportByClimbing(benchmark::State& state)
{
    Hull hull(static_cast<int>(state.range(0)), 1);
    if (!usable(hull, state)) return;
    phConvexSupportCache cache{&hull.piece, 0};
    int step = 0;
    for (auto _ : state) benchmark::DoNotOptimize(phConvexSupport::getSupportingVertex(cache, direction(step++)));
    state.counters["vertices"] = hull.piece.vertexCount;
}
BENCHMARK(SupportByClimbing)->Arg(64)->Arg(256)->Arg(512);

void ClosestPointsBetweenHulls(benchmark::State& state)
{
    Hull a(static_cast<int>(state.range(0)), 2);
    Hull b(static_cast<int>(state.range(0)), 3);
    if (!usable(a, state) || !usable(b, state)) return;
    phConvexSupportCache ca{&a.piece, 0}, cb{&b.piece, 0};
    int step = 0;
    for (auto _ : state) {
        const phVector4 d = direction(step++);
        // Only `a` moves; its cache sees the new place through the piece's pointer to `world`. At
        // 2.5 or more from the centre of `b`, hulls of radius about 1 keep a gap between them.
        a.world.setTranslation(d * 2.5f);
        // Fresh for every query, so no result or simplex is carried over from the previous
        // position.
        phContactPoint out;
        phSimplex simplex;
        benchmark::DoNotOptimize(phClosestPointsConvexConvex(ca, cb, out, simplex));
    }
}
BENCHMARK(ClosestPointsBetweenHulls)->Arg(64)->Arg(512);

// The points fill a cube, so unlike points on a sphere many lie inside and have to be discarded.
// They are made once, outside the timed loop.
void BuildConvexHull(benchmark::State& state)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    std::vector<phVector4> points;
    for (int64_t i = 0; i < state.range(0); ++i) points.push_back({coord(rng), coord(rng), coord(rng)});
    for (auto _ : state) {
        phGeometry* hull = computeConvexHullTriangles(points.data(), static_cast<uint32_t>(points.size()),
                                                      {0.001f, 0.01f, 0.02f, 0.992f}, 0.01f);
        benchmark::DoNotOptimize(hull);
        // Each round frees its hull, so the time includes the release; deleting a null result does
        // nothing.
        delete hull;
    }
}
BENCHMARK(BuildConvexHull)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
