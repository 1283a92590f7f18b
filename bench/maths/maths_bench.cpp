// Table square roots against the processor's, matrix products with and
// without the identity short cut, and synchronising a deep frame chain.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/core/matrix.h"

namespace {

// A driver that accepts every request and draws nothing.
int AcceptAll(void*, void*, std::int32_t) { return 1; }

int Handler(std::int32_t request, void* out, void*, std::int32_t number);

GrDeviceBlock deviceBlock = {1.0f, Handler, 0.0f, 1.0f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}};

// Registering copies the device block out, and the standard functions request fills as many table
// slots as the caller's number says. Any other request leaves out untouched and still reports
// success.
int Handler(std::int32_t request, void* out, void*, std::int32_t number)
{
    if (request == grDEVICEREGISTER) {
        std::memcpy(out, &deviceBlock, sizeof deviceBlock);
    } else if (request == grDEVICESTANDARDFUNCTIONS) {
        auto* table = static_cast<GrStandardFunc*>(out);
        for (std::int32_t i = 0; i < number; ++i) table[i] = AcceptAll;
    }
    return 1;
}

GrDeviceBlock* GetDeviceBlock() { return &deviceBlock; }

// Keeps one engine started for the whole run.
struct Engine {
    // The engine is opened with this member's address, so it is kept in the object and lasts until
    // the destructor has closed the engine.
    int window = 0;
    Engine()
    {
        const GrEngineDriver driver = {GetDeviceBlock, nullptr};
        GrEngineSetDriver(&driver);
        GrEngineInit(nullptr, 0, 4096);
        GrEngineOpen(&window);
        GrEngineStart();
    }
    ~Engine()
    {
        GrEngineStop();
        GrEngineClose();
        GrEngineTerm();
    }
};

// The static is built on the first call and torn down at program exit. Benchmarks call this before
// their timed loop so that the engine's start isn't measured.
Engine& Started()
{
    static Engine engine;
    return engine;
}

std::vector<float> Inputs()
{
    std::vector<float> xs(1024);
    // Values run from 0.001 to about 7,468 in steps of 7.3; the small offset keeps zero out, whose
    // reciprocal root would be infinite.
    for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = 0.001f + static_cast<float>(i) * 7.3f;
    return xs;
}

void BM_TableSqrt(benchmark::State& state)
{
    Started();
    const std::vector<float> xs = Inputs();
    for (auto _ : state) {
        float sum = 0;
        // One item is a root and a reciprocal root together, the same pair BM_ProcessorSqrt
        // computes, so the two item rates compare directly. The sum gives the compiler a result it
        // has to keep.
        for (float x : xs) sum += GrSqrt(x) + GrInvSqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_TableSqrt);

void BM_ProcessorSqrt(benchmark::State& state)
{
    const std::vector<float> xs = Inputs();
    for (auto _ : state) {
        float sum = 0;
        for (float x : xs) sum += std::sqrt(x) + 1.0f / std::sqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_ProcessorSqrt);

// Argument 1: the left operand is flagged identity, so the product is a copy.
void BM_MatrixMultiply(benchmark::State& state)
{
    Started();
    GrMatrix a{}, b{}, out{};
    const GrV3d axis{1, 2, 3}, move{4, 5, 6};
    GrMatrixRotate(&b, &axis, 30, grCOMBINEREPLACE);
    GrMatrixTranslate(&b, &move, grCOMBINEPOSTCONCAT);
    if (state.range(0)) {
        // The values written beside the flags must be a true identity, since the short cut relies
        // on the flags and would give a wrong product for anything else.
        a = GrMatrix{{1, 0, 0}, grMATRIXINTERNALFLAGS, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
    } else {
        // A rotation of -45 degrees is no identity, so this case measures the full product.
        GrMatrixRotate(&a, &axis, -45, grCOMBINEREPLACE);
    }
    for (auto _ : state) {
        GrMatrixMultiply(&out, &a, &b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixMultiply)->Arg(0)->Arg(1);

// A chain of N frames moved at the root and synchronised.
void BM_FrameChainSync(benchmark::State& state)
{
    Started();
    std::vector<GrFrame*> frames;
    const GrV3d step{0, 1, 0}, axis{0, 0, 1};
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        GrFrame* f = GrFrameCreate();
        GrMatrixRotate(GrFrameGetMatrix(f), &axis, 10, grCOMBINEREPLACE);
        GrMatrixTranslate(GrFrameGetMatrix(f), &step, grCOMBINEPOSTCONCAT);
        // Each frame hangs under the one before, so the depth equals the argument: 16 frames make
        // a root and 15 links below it.
        if (!frames.empty()) GrFrameAddChild(frames.back(), f);
        frames.push_back(f);
    }
    for (auto _ : state) {
        // The root's move adds up, one unit more per iteration, so there is a new change to carry
        // down the chain each time.
        GrMatrixTranslate(GrFrameGetMatrix(frames[0]), &step, grCOMBINEPOSTCONCAT);
        GrFrameUpdateObjects(frames[0]);
        GrFrameSyncDirty();
        // The last frame is the deepest, so its matrix depends on every frame above it.
        benchmark::DoNotOptimize(frames.back()->ltm);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Destroying starts at the root and only once, after the loop; the vector holds plain pointers
    // and frees no frames itself.
    GrFrameDestroyHierarchy(frames[0]);
}
BENCHMARK(BM_FrameChainSync)->Arg(16)->Arg(256);

} // namespace

BENCHMARK_MAIN();
