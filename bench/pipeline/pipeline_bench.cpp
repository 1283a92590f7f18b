// The record sort against std::sort and std::stable_sort on the same
// records, and pipeline-heap churn (allocations of mixed sizes freed in an
// interleaved order).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/core/pipeline.h"

namespace {

struct Record {
    std::uint32_t key;
    std::uint32_t payload[2];
};

std::vector<Record> MakeRecords(std::size_t count, std::uint32_t maxKey)
{
    std::vector<Record> records(count);
    std::uint32_t seed = 2463534242u;
    for (std::size_t i = 0; i < count; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        records[i] = {seed % (maxKey + 1), {static_cast<std::uint32_t>(i), seed}};
    }
    return records;
}

// Each iteration copies the unsorted records and sorts the copy; the copy
// (a few nanoseconds) is timed with both sorts, which keeps the timer's own
// pause and resume (far slower than sorting 64 records) out of the figures.
template <class Sort>
void SortBench(benchmark::State& state, Sort sort)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<Record> source = MakeRecords(count, 0xFFFF);
    std::vector<Record> work(count);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), work.begin());
        sort(work);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void RecordsRadixSort(benchmark::State& state)
{
    SortBench(state, [](std::vector<Record>& work) {
        GrRecordsRadixSort(work.data(), static_cast<std::uint32_t>(work.size()), sizeof(Record), 0, 0, 0xFFFF);
    });
}
BENCHMARK(RecordsRadixSort)->Arg(64)->Arg(1024)->Arg(16384);

void RecordsStdSort(benchmark::State& state)
{
    SortBench(state, [](std::vector<Record>& work) {
        std::sort(work.begin(), work.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    });
}
BENCHMARK(RecordsStdSort)->Arg(64)->Arg(1024)->Arg(16384);

// The radix sort is stable, as std::stable_sort is.
void RecordsStdStableSort(benchmark::State& state)
{
    SortBench(state, [](std::vector<Record>& work) {
        std::stable_sort(work.begin(), work.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    });
}
BENCHMARK(RecordsStdStableSort)->Arg(64)->Arg(1024)->Arg(16384);

void PipelineHeapChurn(benchmark::State& state)
{
    const auto batch = static_cast<std::size_t>(state.range(0));
    GrPipelineHeap* heap = GrPipelineHeapCreate(64 * 1024);
    std::vector<void*> areas(batch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            areas[i] = GrPipelineHeapAlloc(heap, static_cast<std::uint32_t>(32 + (i * 97) % 480));
        }
        for (std::size_t i = 0; i < batch; i += 2) {
            GrPipelineHeapFree(heap, areas[i]);
        }
        for (std::size_t i = 1; i < batch; i += 2) {
            GrPipelineHeapFree(heap, areas[i]);
        }
        benchmark::DoNotOptimize(areas.data());
    }
    GrPipelineHeapDestroy(heap);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(PipelineHeapChurn)->Arg(16)->Arg(128);

} // namespace
