// Feeds arbitrary bytes as the body cache file of an object whose LightWave
// file is gone, so that every input is read as a cache: a body that comes
// back has its shapes walked point by point, and a refused file must leave
// nothing behind but its message.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/cache.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhworld.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCapacities[4] = {4, 4, 4, 1};
// Bodies read back keep their shape data in the world until it goes, so
// the world is made afresh now and then.
constexpr int kInputsPerWorld = 256;

VhWorld* g_world = nullptr;
std::string g_cacheFile;
volatile float g_sink;

// Builds the body of a one-box object once so that its cache file exists,
// then removes the object: from then on the cache is all there is.
std::string CachePathOfInput()
{
    lwo::Object o;
    o.layers.resize(1);
    lwo::AddBox(o.layers[0], {0, 0, 0}, {1, 1, 1}, {});
    const std::vector<uint8_t> bytes = o.Build().Data();
    fuzz::PutFile("DATA/input.lwo", bytes.data(), bytes.size());
    VhBody* body = VhBody_CreateMeshUnscaled("input", g_world, 1.0f, kVhMeshModeTriangles);
    VhBody_Destroy(g_world, body);
    fs::remove(fuzz::ScratchFolder() / "DATA" / "input.lwo");
    for (const auto& e : fs::recursive_directory_iterator(fuzz::ScratchFolder() / "DATA"))
        if (e.path().extension() == ".rbs") return e.path().string();
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!fuzz::StartRenderer()) return 1;
    fuzz::InstallPlatformFileFunctions();
    fs::create_directories(fuzz::ScratchFolder() / "DATA" / "[Cache]");
    // The cache works only in a folder marked as game data.
    std::ofstream(fuzz::ScratchFolder() / "DATA" / "[Cache]" / "cache.dir") << "";
    Cache_CreateFolders(CACHE_HASH_BITS);
    VhWorld_InitSystem();
    g_world = VhWorld_Create(kCapacities);
    g_cacheFile = CachePathOfInput();
    if (g_cacheFile.empty()) {
        std::fprintf(stderr, "rbs_fuzz: no body cache was written\n");
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static int inputs = 0;
    if (++inputs % kInputsPerWorld == 0) {
        VhWorld_Destroy(g_world);
        g_world = VhWorld_Create(kCapacities);
    }
    if (std::FILE* f = std::fopen(g_cacheFile.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    VhBody* body = VhBody_CreateMeshUnscaled("input", g_world, 1.0f, kVhMeshModeTriangles);
    if (!body) return 0;
    float sum = 0.0f;
    for (const phShape* shape : body->body->getShapes()) {
        const auto* bvm = dynamic_cast<const phBvmShape*>(shape);
        if (!bvm || !bvm->geometry) continue;
        const phGeometry& g = *bvm->geometry;
        for (uint32_t t = 0; t < 3 * g.getTriangleCount(); ++t) sum += g.getVertices()[g.getTriangles()[t]].y;
    }
    g_sink = sum;
    VhBody_Destroy(g_world, body);
    return 0;
}
