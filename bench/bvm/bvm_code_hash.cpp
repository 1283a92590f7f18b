// Compiles the benchmark terrain and prints the size and an FNV-1a 64 hash of
// the emitted code bytes, header included.  Speed work on the compiler must
// leave this line unchanged.  An optional argument repeats the compile that
// many times (for profiling the compiler on its own).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "bench/bvm/terrain.h"

int main(int argc, char** argv)
{
    const long repeats = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    for (long r = 1; r < repeats; ++r) phBvmFreeCode(bvmbench::compileTerrain());
    phBvmCode* code = bvmbench::compileTerrain();
    if (!code) {
        std::fprintf(stderr, "compile failed\n");
        return 1;
    }
    uint64_t h = 1469598103934665603ull;
    const uint8_t* p = code->bytes();
    for (uint32_t i = 0; i < code->size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    std::printf("size %" PRIu32 " hash %016" PRIx64 "\n", code->size, h);
    phBvmFreeCode(code);
    return 0;
}
