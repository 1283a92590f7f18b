// The model format and the mesh optimiser at the size of a large model:
// reading a 100,352-triangle atomic chunk (two materials, pre-lit colours,
// one UV set) from memory against copying its bytes, and stripping the same
// triangles with the greedy and the cost-driven methods.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "render/core/core.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "render/world/tristrip.h"
#include "render/world/world.h"
#include "render/world/world_local.h"

namespace {

// A side has kSide + 1 = 225 vertices, so the indices run from 0 to 50,624 and fit the 16-bit
// casts in MakeGrid; 255 is the largest kSide for which they still do.
constexpr int kSide = 224; // 224 x 224 quads: 100,352 triangles over 50,625 vertices

GrDeviceBlock* BenchDeviceBlock();

// Answers each request with 1 and writes to out for just two of them: a copy of the device block,
// and a table of null functions with number entries.
int AcceptAll(std::int32_t request, void* out, void*, std::int32_t number)
{
    if (request == grDEVICEREGISTER) {
        *static_cast<GrDeviceBlock*>(out) = *BenchDeviceBlock();
    }
    if (request == grDEVICESTANDARDFUNCTIONS) {
        for (std::int32_t i = 0; i < number; ++i) {
            static_cast<GrStandardFunc*>(out)[i] = nullptr;
        }
    }
    return 1;
}

GrDeviceBlock* BenchDeviceBlock()
{
    static GrDeviceBlock block{1.0f, AcceptAll, 0.0f, 1.0f, {}, {}, {}, {}, {}, {}, {}};
    return &block;
}

// The engine with the world library, up for the whole run.
struct Engine {
    // The driver is set before the engine is initialised, the world library is attached between
    // initialising and opening, and starting comes last. The address of an int member serves as
    // the window.
    Engine()
    {
        GrEngineDriver driver{BenchDeviceBlock, nullptr};
        GrEngineSetDriver(&driver);
        GrEngineInit(nullptr, 0, 102400);
        GpWorldPluginAttach();
        GrEngineOpen(&window);
        GrEngineStart();
    }
    int window = 0;
};

// The function-local static runs the constructor on the first call, and later calls do nothing, so
// a benchmark can ask for the engine whatever ran before it.
void EnsureEngine() { static Engine engine; }

// The grid model: the left half of the quads of one material, the right
// half of the other; triangles in a shuffled order.
GpGeometry* MakeGrid(GpMaterial* left, GpMaterial* right)
{
    const int side = kSide + 1;
    GpGeometry* g =
        GpGeometryCreate(side * side, 2 * kSide * kSide, gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED | gpGEOMETRYPOSITIONS);
    for (int v = 0; v < side * side; ++v) {
        g->morphTarget[0].verts[v] = GrV3d{float(v % side), float(v / side), 0};
        g->preLitLum[v] = GrRGBA{static_cast<std::uint8_t>(v), 128, 64, 255};
        g->texCoords[0][v] = GrTexCoords{float(v % side) / kSide, float(v / side) / kSide};
    }
    std::vector<std::array<std::uint16_t, 3>> tris;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // v is the quad's corner at column x, row y. At x = 0, y = 1 it is 225 and below is
            // 450, giving (225, 450, 226) and (226, 450, 451): two triangles of the same winding
            // that share the edge 226-450.
            const auto v = static_cast<std::uint16_t>(y * side + x);
            const auto below = static_cast<std::uint16_t>(v + side);
            tris.push_back({v, below, static_cast<std::uint16_t>(v + 1)});
            tris.push_back({static_cast<std::uint16_t>(v + 1), below, static_cast<std::uint16_t>(below + 1)});
        }
    }
    // The fixed seed gives the same order on each run with one standard library; std::shuffle may
    // order differently in another.
    std::shuffle(tris.begin(), tris.end(), std::mt19937(7));
    for (std::size_t t = 0; t < tris.size(); ++t) {
        const auto i = static_cast<std::int32_t>(t);
        GpGeometryTriangleSetVertexIndices(g, i, tris[t][0], tris[t][1], tris[t][2]);
        // The first index decides the material. In quad column 111 the first triangle starts in
        // vertex column 111 and goes left, the second in 112 and goes right, so the seam follows
        // that column's diagonals: 223 x 224 = 49,952 triangles left and 225 x 224 = 50,400 right.
        GpGeometryTriangleSetMaterial(g, i, tris[t][0] % side < kSide / 2 ? left : right);
    }
    GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    GpGeometryUnlock(g);
    return g;
}

// The grid's atomic chunk, written once.
const std::vector<std::uint8_t>& GridChunk()
{
    static std::vector<std::uint8_t> bytes;
    // Filled bytes mark the work as done, so both chunk benchmarks use one chunk.
    if (!bytes.empty()) {
        return bytes;
    }
    EnsureEngine();
    GpMaterial* left = GpMaterialCreate();
    GpMaterial* right = GpMaterialCreate();
    right->color = GrRGBA{255, 0, 0, 255};
    GpGeometry* g = MakeGrid(left, right);
    GpAtomic* atomic = GpAtomicCreate();
    GpAtomicSetGeometry(atomic, g, 0);
    // With no memory block given, the stream supplies its own; closing it hands back the start and
    // length through memory, and the block is then freed here.
    GrStream* stream = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    GpAtomicStreamWrite(atomic, stream);
    GrMemory memory{};
    GrStreamClose(stream, &memory);
    bytes.assign(memory.start, memory.start + memory.length);
    GrFree(memory.start);
    GpAtomicDestroy(atomic);
    GpGeometryDestroy(g);
    GpMaterialDestroy(left);
    GpMaterialDestroy(right);
    return bytes;
}

void ReadAtomicChunk(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = GridChunk();
    for (auto _ : state) {
        // The cast is needed because GrMemory holds a non-const pointer; the stream is opened for
        // reading.
        GrMemory memory{const_cast<std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())};
        GrStream* stream = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
        std::uint32_t length = 0;
        GpChunkFindVersioned(stream, gpCHUNKATOMIC, &length, nullptr);
        GpAtomic* atomic = GpAtomicStreamRead(stream);
        GrStreamClose(stream, nullptr);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!atomic) {
            state.SkipWithError("the chunk did not read back");
            break;
        }
        // Destruction is left out of the timing; opening, finding the chunk, reading and closing
        // are in it.
        state.PauseTiming();
        GpAtomicDestroy(atomic);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ReadAtomicChunk)->Unit(benchmark::kMillisecond);

// The reference: the same bytes copied once into a buffer of their size.
void CopyChunkBytes(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = GridChunk();
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        // Nothing else reads the copy, so the two calls after the memcpy keep the compiler from
        // dropping it.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(CopyChunkBytes)->Unit(benchmark::kMillisecond);

// Stripping the grid's triangles; the build mesh is refilled outside the timing.
template <GpMeshHeader* (*Method)(GpBuildMesh*, void*)>
void StripGrid(benchmark::State& state)
{
    EnsureEngine();
    GpMaterial* left = GpMaterialCreate();
    GpMaterial* right = GpMaterialCreate();
    GpGeometry* g = MakeGrid(left, right);
    for (auto _ : state) {
        state.PauseTiming();
        GpBuildMesh* build = GpBuildMeshCreate(static_cast<std::uint32_t>(g->numTriangles));
        for (std::int32_t t = 0; t < g->numTriangles; ++t) {
            const GpTriangle& tri = g->triangles[t];
            GpBuildMeshAddTriangle(build, g->matList.materials[tri.matIndex], tri.vertIndex[0], tri.vertIndex[1],
                                   tri.vertIndex[2], tri.matIndex, 0, 0, 0);
        }
        state.ResumeTiming();
        GpMeshHeader* header = Method(build, nullptr);
        state.PauseTiming();
        if (header) {
            // A measure of strip quality, where fewer is better: as separate triangles the grid
            // takes 3 x 100,352 = 301,056 indices. The value of the last pass is the one reported.
            state.counters["indices"] = header->totalIndicesInMesh;
        }
        GpMeshHeaderDestroy(header);
        GpBuildMeshDestroy(build);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * g->numTriangles);
    GpGeometryDestroy(g);
    GpMaterialDestroy(left);
    GpMaterialDestroy(right);
}
BENCHMARK(StripGrid<GpBuildMeshGenerateDefaultTriStrip>)->Name("StripGreedy")->Unit(benchmark::kMillisecond);
// One fixed iteration, so the library does not repeat this method to reach its minimum time.
BENCHMARK(StripGrid<GpBuildMeshGenerateCostTriStrip>)->Name("StripCost")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StripGrid<GpBuildMeshGenerateTriList>)->Name("TriangleLists")->Unit(benchmark::kMillisecond);

} // namespace
