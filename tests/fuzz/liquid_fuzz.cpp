// Feeds arbitrary bytes as the compiled liquid configuration: reads the
// liquids it names, then samples every one (heights and normals, near and
// far, as the wave clock runs) and deforms a small mesh with it, triangles
// that index past the vertices included.
#include <string>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/wad.h"
#include "engine/graphics/liquid.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

constexpr const char* kConfig = "Configs\\Liquid.cfg";

struct Mesh {
    GrV3d positions[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    GrV3d normals[4] = {};
};

int32_t Lock(void* data, LiquidVertices* out)
{
    auto* mesh = static_cast<Mesh*>(data);
    *out = {mesh->positions, mesh->normals, 4};
    return 1;
}

void Unlock(void*) {}

int32_t Exercise(void* entry, void*)
{
    auto* liquid = static_cast<Liquid*>(entry);
    Liquid_SetCurrent(liquid);
    const float points[][2] = {{0, 0}, {1.5f, -2}, {100, 100}, {-1e6f, 3e7f}};
    for (int step = 0; step < 3; ++step) {
        for (const auto& p : points) {
            float height = 0.0f;
            GrV3d normal{};
            Liquid_Sample(p[0], p[1], &height, &normal);
            Liquid_Sample(p[0], p[1], &height, nullptr);
        }
        Liquid_AdvanceTime(0.5f);
    }
    static const LiquidGeometryAccess access = {Lock, Unlock};
    const LiquidTriangle triangles[3] = {{{0, 1, 2}, 0}, {{1, 3, 2}, 0}, {{3, 4, 65535}, 0}};
    Mesh mesh;
    Liquid_DeformMesh(liquid, &mesh, &access, triangles, 3, nullptr, 1.0f, 1.0f);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Configurations are read from their compiled form in the cache below DATA.
    fuzz::PutFile(("DATA/" + Cfb_CachePath(kConfig)).c_str(), data, size);
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    Wad_Init();
    Config_Open();
    Liquid_Init();
    Liquid_LoadConfig(kConfig);
    List_ForEach(Liquid_GetPool(), Exercise, nullptr);
    Liquid_SetCurrent(nullptr);
    Liquid_Close();
    Config_Shutdown();
    Wad_Shutdown();
    File_Shutdown();
    GrError e;
    GrErrorGet(&e);
    return 0;
}
