// Speed of the engine's name services: hashing a data name, finding a shared
// resource by name (a walk over the named list), and pool churn.

#include "engine/core/list.h"
#include "engine/core/namedlist.h"
#include "engine/core/string.h"
#include "render/core/freelist.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void OpenFreeLists()
{
    static const bool opened = (GrFreeListModuleOpen(nullptr), true);
    (void)opened;
}

void HashDataName(benchmark::State& state)
{
    const std::string name =
        "Configs\\FrontEnd\\HudData" + std::string(static_cast<size_t>(state.range(0)), 'x') + ".cfg";
    for (auto _ : state) benchmark::DoNotOptimize(String_Hash(name.c_str(), 1, 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(name.size()));
}
BENCHMARK(HashDataName)->Arg(0)->Arg(64);

// Finds the last-added of n named resources, then releases the reference.
void NamedListFind(benchmark::State& state)
{
    OpenFreeLists();
    NamedList* list = NamedList_Create();
    const int n = static_cast<int>(state.range(0));
    std::vector<int> objects(static_cast<size_t>(n));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back("Textures\\Kart" + std::to_string(i) + ".png");
        NamedList_Add(list, names.back().c_str(), &objects[static_cast<size_t>(i)], 0);
    }
    const char* wanted = names.back().c_str();
    for (auto _ : state) {
        void* found = NamedList_Find(list, wanted, nullptr);
        benchmark::DoNotOptimize(found);
        NamedList_Release(list, found);
    }
    NamedList_Destroy(&list);
}
BENCHMARK(NamedListFind)->Arg(32)->Arg(256);

// Allocates and frees 100 entries of a 64-byte pool.
void ObjectListChurn(benchmark::State& state)
{
    OpenFreeLists();
    ObjectList* list = List_Create(64, 4);
    void* entries[100];
    for (auto _ : state) {
        for (void*& e : entries) e = List_Alloc(list);
        for (void* e : entries) List_Free(list, e);
    }
    List_Destroy(&list);
}
BENCHMARK(ObjectListChurn);

} // namespace

BENCHMARK_MAIN();
