// Feeds arbitrary bytes as a bone-weight cache file: reads it into records of
// one to five bones, walks every entry a sound read gives, writes it out again
// under another name and aborts unless that reads back entry for entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/core/cache.h"
#include "engine/core/file.h"
#include "engine/graphics/skinweights.h"
#include "render/core/filesys.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

volatile float g_sink;

bool Put(const char* object, const std::uint8_t* data, size_t size)
{
    char path[CACHE_PATH_SIZE];
    SkinWeights_GetCachePath(path, object);
    return Cache_WriteFile(path, data, uint32_t(size)) == 1;
}

bool SameEntries(const SkinWeights* a, const SkinWeights* b)
{
    const size_t count = size_t(a->vertexCount) * a->bonesPerVertex;
    return a->vertexCount == b->vertexCount &&
           (count == 0 || std::memcmp(a->entries, b->entries, count * sizeof(SkinWeightEntry)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    std::filesystem::create_directories(fuzz::ScratchFolder() / "DATA" / "[Cache]");
    // The cache works only in a folder marked as game data.
    std::ofstream(fuzz::ScratchFolder() / "DATA" / "[Cache]" / "cache.dir") << "";
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    File_Init();
    if (!Cache_CreateFolders(CACHE_HASH_BITS)) {
        std::fprintf(stderr, "bwl_fuzz: no cache folders\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (!Put("input", data, size)) return 0;
    for (uint32_t bones = 1; bones <= 5; ++bones) {
        SkinWeights* w = SkinWeights_New(bones);
        if (w && SkinWeights_Read(w, "input")) {
            float sum = 0;
            for (size_t i = 0; i < size_t(w->vertexCount) * bones; ++i)
                sum += w->entries[i].weight + float(w->slotOfBone[w->entries[i].boneId] + w->entries[i].slot);
            g_sink = sum;
            SkinWeights* again = SkinWeights_New(bones);
            if (!SkinWeights_Write(w, "copy") || !SkinWeights_Read(again, "copy") || !SameEntries(w, again)) {
                std::fprintf(stderr, "bwl_fuzz: a sound file did not survive a write and a read\n");
                std::abort();
            }
            SkinWeights_Free(&again);
        }
        SkinWeights_Free(&w);
    }
    return 0;
}
