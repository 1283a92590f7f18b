// The crafted hostile image files (tiny files declaring gigabytes) read by
// the BMP and PNG readers: each read is timed, and the largest single
// allocation and the most bytes held at once through the engine's memory
// functions are reported as counters.  Both readers refuse all four.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/core/core.h"
#include "render/core/image.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tools/hostile/hostile_files.h"

namespace {

// Every block carries its size in front, so the bytes held can be counted.
struct Counting {
    // Counts hold the sizes callers asked for, without the 16 bytes in front. held falls again on
    // a free; peak and largest only rise until HostileRead resets them.
    std::size_t held = 0, peak = 0, largest = 0;
} counting;

void* CountedMalloc(std::size_t size)
{
    // Sixteen bytes rather than the size of one count keep the caller's memory on malloc's 16-byte
    // alignment; with 8-byte counts, block + 2 steps over exactly that.
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    // A failed request leaves before the counting, so largest shows the biggest block really
    // obtained, not the biggest one asked for.
    if (!block) {
        return nullptr;
    }
    block[0] = size;
    counting.held += size;
    counting.peak = counting.held > counting.peak ? counting.held : counting.peak;
    counting.largest = size > counting.largest ? size : counting.largest;
    return block + 2;
}
void CountedFree(void* memory)
{
    if (memory) {
        auto* block = static_cast<std::size_t*>(memory) - 2;
        counting.held -= block[0];
        std::free(block);
    }
}
void* CountedRealloc(void* memory, std::size_t size)
{
    // The new block is taken before the old one is released, so both count for a moment: growing
    // 100 bytes to 200 raises held to 300, and peak records it. If the new block can't be had, the
    // old one stays valid and null is returned.
    void* grown = CountedMalloc(size);
    if (grown && memory) {
        const std::size_t old = (static_cast<std::size_t*>(memory) - 2)[0];
        std::memcpy(grown, memory, old < size ? old : size);
        CountedFree(memory);
    }
    return grown;
}
void* CountedCalloc(std::size_t count, std::size_t size)
{
    // Testing count first avoids dividing by zero; the division then catches a product too large
    // for size_t, which would otherwise wrap to a small block.
    void* memory = count && size > SIZE_MAX / count ? nullptr : CountedMalloc(count * size);
    if (memory) {
        std::memset(memory, 0, count * size);
    }
    return memory;
}
const GrMemoryFunctions countedMemory = {CountedMalloc, CountedFree, CountedRealloc, CountedCalloc};

// Declared ahead because the device block holds this function's address while its body copies the
// device block.
int AcceptAll(std::int32_t request, void* out, void*, std::int32_t);
GrDeviceBlock deviceBlock{1.0f, AcceptAll, 0.0f, 1.0f, {}, {}, {}, {}, {}, {}, {}};
int AcceptAll(std::int32_t request, void* out, void*, std::int32_t)
{
    if (request == grDEVICEREGISTER) {
        *static_cast<GrDeviceBlock*>(out) = deviceBlock;
    }
    return 1;
}

void HostileRead(benchmark::State& state, const char* name, const hostile::Bytes& bytes, GrImageReadFn read)
{
    GrEngineDriver driver{[] { return &deviceBlock; }, nullptr};
    GrEngineSetDriver(&driver);
    int window = 0;
    GrEngineInit(&countedMemory, 0, 4096);
    GrEngineOpen(&window);
    GrEngineStart();
    // The process id and the case name keep parallel runs and the four cases from writing over
    // each other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vost-bench-" + std::to_string(::getpid()) + "-" + name)).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first read opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The reader logs why it refuses a file: not for every iteration here.
    std::fflush(stderr);
    // The duplicate keeps the real error stream so that it can be put back after the loop;
    // redirecting the descriptor also silences anything that writes to it without going through
    // stderr.
    const int savedError = ::dup(2);
    const int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(nothing, 2);
    // Peak restarts from what the engine already holds, so its startup isn't charged to the
    // reader: with 5,000 bytes held now and a later peak of 9,000, the counter reports 4,000.
    counting.peak = counting.held;
    counting.largest = 0;
    const std::size_t base = counting.held;
    std::int64_t refused = 0;
    for (auto _ : state) {
        GrImage* image = read(path.c_str());
        refused += image == nullptr;
        if (image) {
            GrImageDestroy(image);
        }
    }
    // Text still buffered must be flushed while descriptor 2 points at /dev/null, or it would come
    // out on the restored stream.
    std::fflush(stderr);
    ::dup2(savedError, 2);
    ::close(savedError);
    ::close(nothing);
    // 1.0 means every read was refused; anything lower means that a reader returned an image.
    state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
    state.counters["peak_bytes"] = static_cast<double>(counting.peak - base);
    state.counters["largest_alloc"] = static_cast<double>(counting.largest);
    std::filesystem::remove(path);
    GrEngineStop();
    GrEngineClose();
    GrEngineTerm();
    GrEngineSetDriver(nullptr);
}

void HostilePngChunk(benchmark::State& state)
{
    HostileRead(state, "chunk.png", hostile::PngHugeAncillaryChunk(), GtPNGImageRead);
}
void HostilePngImage(benchmark::State& state)
{
    HostileRead(state, "image.png", hostile::PngHugeImageTinyData(), GtPNGImageRead);
}
void HostileBmpRunLength(benchmark::State& state)
{
    HostileRead(state, "rle.bmp", hostile::BmpHugeRunLength(), GtBMPImageRead);
}
void HostileBmp24ClaimingRunLength(benchmark::State& state)
{
    HostileRead(state, "24.bmp", hostile::Bmp24BitClaimingRunLength(), GtBMPImageRead);
}
BENCHMARK(HostilePngChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostilePngImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileBmpRunLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileBmp24ClaimingRunLength)->Unit(benchmark::kMicrosecond);

} // namespace
