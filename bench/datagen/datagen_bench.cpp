// The demo data set's two build steps, each timed on its own: generating the
// loose set from data/demo and data/demo_build (compiled configurations,
// textures, objects, scenes, the track), and the cache builder's run over it
// (the engine started headless, its converters, the archive). The cache
// builder runs as its own process, as the build runs it, so its time
// includes the engine's start and end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/datagen/dataset.h"

namespace fs = std::filesystem;

namespace {

fs::path Scratch(const char* what)
{
    const fs::path p = fs::temp_directory_path() / ("datagen_bench-" + std::to_string(getpid())) / what;
    fs::create_directories(p.parent_path());
    return p;
}

void DemoSet(benchmark::State& state)
{
    const fs::path out = Scratch("demo");
    std::string error;
    for (auto _ : state) {
        if (!DataSet_Build({(fs::path(VOST_SOURCE_DATA_DIR) / "demo").string(),
                            (fs::path(VOST_SOURCE_DATA_DIR) / "demo_build").string()},
                           out.string(), &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    fs::remove_all(out.parent_path());
}
BENCHMARK(DemoSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void CacheBuild(benchmark::State& state)
{
    const fs::path loose = Scratch("demo"), out = Scratch("demo_wad");
    std::string error;
    if (!DataSet_Build({(fs::path(VOST_SOURCE_DATA_DIR) / "demo").string(),
                        (fs::path(VOST_SOURCE_DATA_DIR) / "demo_build").string()},
                       loose.string(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string command = std::string("\"") + VOST_CACHEBUILD + "\" \"" + loose.string() + "\" \"" +
                                out.string() + "\" 'Configs\\Levels\\L01_Hell_01.cfg' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cachebuild failed");
            break;
        }
    }
    fs::remove_all(loose.parent_path());
}
BENCHMARK(CacheBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
