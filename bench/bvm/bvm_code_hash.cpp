// Compiles the benchmark terrain and prints the size and an FNV-1a 64 hash of
// the emitted code bytes, header included, then casts two sets of long rays
// at it (the benchmark's, and rays of every direction that often miss) and
// prints for each how many hit and a hash of every result (the cast's answer
// and the whole hit record, bit for bit).  Speed work on the compiler
// must leave the first line unchanged, speed work on the ray walk the others.
// Then the same for the code the bounding-volume cache builds (its own
// splitter and writer settings) for the terrain and for the flat
// 224 x 224-cell mesh of the rest scenes, whose many equal projections the
// sweeps meet in another way.
// Optional arguments: how many times to compile (for profiling the compiler
// on its own) and how many passes to make over the rays (for profiling the
// walk on its own).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bvm/terrain.h"
#include "physics/base/system.h"
#include "physics/dynamics/bvcache.h"
#include "physics/bvm/bvmmachine.h"

namespace {

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};

// The hash of the code the bounding-volume cache builds for `mesh`.
void printCacheHash(const char* name, phGeometry& mesh)
{
    phBvDataCache::getInstance()->buildBvm(mesh);
    const phBvDataEntry* e = phBvDataCache::getInstance()->findEntry(mesh);
    const phBvmCode* code = e ? static_cast<const phBvmCode*>(e->bvm) : nullptr;
    if (!code) {
        std::printf("%s: no code\n", name);
        return;
    }
    Fnv bytes;
    bytes.add(code->bytes(), code->size);
    std::printf("%s size %" PRIu32 " hash %016" PRIx64 "\n", name, code->size, bytes.h);
}

} // namespace

int main(int argc, char** argv)
{
    const long repeats = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    const long passes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
    for (long r = 1; r < repeats; ++r) phBvmFreeCode(bvmbench::compileTerrain());
    phBvmCode* code = bvmbench::compileTerrain();
    if (!code) {
        std::fprintf(stderr, "compile failed\n");
        return 1;
    }
    Fnv bytes;
    bytes.add(code->bytes(), code->size);
    std::printf("size %" PRIu32 " hash %016" PRIx64 "\n", code->size, bytes.h);

    // The benchmark's rays, then rays of every direction and length from
    // around the terrain, many of them missing it.
    bvmbench::Terrain& t = bvmbench::terrain();
    std::vector<phVector4> mixedStart, mixedEnd;
    std::mt19937 rng(7);
    const float side = bvmbench::kCells * bvmbench::kStep;
    std::uniform_real_distribution<float> across(-10.0f, side + 10.0f), height(-15.0f, 35.0f), reach(-60.0f, 60.0f);
    for (size_t i = 0; i < t.rayStart.size(); ++i) {
        const phVector4 s(across(rng), height(rng), across(rng));
        mixedStart.push_back(s);
        mixedEnd.push_back(s + phVector4(reach(rng), reach(rng) * 0.5f, reach(rng)));
    }
    const struct {
        const char* name;
        const std::vector<phVector4>& start;
        const std::vector<phVector4>& end;
    } sets[] = {{"rays", t.rayStart, t.rayEnd}, {"mixed rays", mixedStart, mixedEnd}};
    for (const auto& set : sets) {
        Fnv rays;
        size_t hits = 0;
        for (long pass = 0; pass < passes; ++pass)
            for (size_t i = 0; i < set.start.size(); ++i) {
                phBvmRayHit hit;
                const uint8_t any = phBvmLongRayCast().cast(&t.mesh, code, set.start[i], set.end[i], &hit) ? 1 : 0;
                if (pass > 0) continue;
                hits += any;
                rays.add(&any, 1);
                rays.add(&hit.key, sizeof hit.key);
                rays.add(&hit.fraction, sizeof hit.fraction);
                rays.add(hit.point, sizeof hit.point);
                rays.add(hit.normal, sizeof hit.normal);
            }
        std::printf("%s %zu hit %zu hash %016" PRIx64 "\n", set.name, set.start.size(), hits, rays.h);
    }
    phBvmFreeCode(code);

    phBaseSystem::init();
    {
        std::vector<phVector4> v;
        std::vector<uint16_t> tris;
        constexpr int cells = 224;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i)
                v.emplace_back(static_cast<float>(i - cells / 2), 0.0f, static_cast<float>(j - cells / 2));
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
                for (int k : {a, c, b, b, c, d}) tris.push_back(static_cast<uint16_t>(k));
            }
        phGeometry flat;
        flat.appendVertices(v.data(), static_cast<uint32_t>(v.size()));
        flat.appendTriangles(tris.data(), static_cast<uint32_t>(tris.size() / 3));
        printCacheHash("cache terrain", t.mesh);
        printCacheHash("cache flat mesh", flat);
    }
    phBaseSystem::quit();
    return 0;
}
