// Free-list allocation against the runtime heap, and resource-arena churn.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "render/core/core.h"

namespace {

// Allocate a batch of entries, then free every other one and refill, so the
// bitmap scan has to skip full bytes and find holes.
void FreeListChurn(benchmark::State& state)
{
    const auto batch = static_cast<std::size_t>(state.range(0));
    GrFreeListModuleOpen(nullptr);
    GrFreeList* list = GrFreeListCreate(48, 64, 16);
    std::vector<void*> entries(batch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            entries[i] = GrFreeListAlloc(list);
        }
        for (std::size_t i = 0; i < batch; i += 2) {
            GrFreeListFree(list, entries[i]);
        }
        for (std::size_t i = 0; i < batch; i += 2) {
            entries[i] = GrFreeListAlloc(list);
        }
        for (void* e : entries) {
            GrFreeListFree(list, e);
        }
        benchmark::DoNotOptimize(entries.data());
    }
    GrFreeListDestroy(list);
    GrFreeListModuleClose();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch * 3 / 2));
}
BENCHMARK(FreeListChurn)->Arg(64)->Arg(1024);

void MallocChurn(benchmark::State& state)
{
    const auto batch = static_cast<std::size_t>(state.range(0));
    std::vector<void*> entries(batch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            entries[i] = std::malloc(48);
        }
        for (std::size_t i = 0; i < batch; i += 2) {
            std::free(entries[i]);
        }
        for (std::size_t i = 0; i < batch; i += 2) {
            entries[i] = std::malloc(48);
        }
        for (void* e : entries) {
            std::free(e);
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch * 3 / 2));
}
BENCHMARK(MallocChurn)->Arg(64)->Arg(1024);

// A stand-in for the display driver: accepts every request.
GrDeviceBlock* BenchDeviceBlock();

int AcceptAll(std::int32_t request, void* out, void*, std::int32_t)
{
    if (request == grDEVICEREGISTER) {
        *static_cast<GrDeviceBlock*>(out) = *BenchDeviceBlock();
    }
    return 1;
}

GrDeviceBlock* BenchDeviceBlock()
{
    static GrDeviceBlock block{1.0f, AcceptAll, 0.0f, 1.0f, {}, {}, {}, {}, {}, {}, {}};
    return &block;
}

// Per-frame instancing into the 100 KB arena: each frame asks for a spread
// of sizes; older frames are evicted as the arena fills.
void ArenaFrames(benchmark::State& state)
{
    GrEngineDriver driver{BenchDeviceBlock, nullptr};
    GrEngineSetDriver(&driver);
    int window = 0;
    GrEngineInit(nullptr, 0, 102400);
    GrEngineOpen(&window);
    GrEngineStart();
    std::vector<GrResEntry*> slots(256, nullptr);
    std::uint32_t seed = 1;
    for (auto _ : state) {
        for (GrResEntry*& slot : slots) {
            seed = seed * 1664525u + 1013904223u;
            if (!slot) {
                GrResourcesAllocateResEntry(nullptr, &slot, static_cast<std::int32_t>(64 + (seed >> 22)), nullptr);
            }
        }
        GrResourcesNextFrame();
        for (std::size_t i = 0; i < slots.size(); i += 3) {
            if (slots[i]) {
                GrResourcesFreeResEntry(slots[i]);
            }
        }
    }
    GrEngineStop();
    GrEngineClose();
    GrEngineTerm();
    GrEngineSetDriver(nullptr);
}
BENCHMARK(ArenaFrames);

} // namespace
