// Feeds arbitrary bytes as a ".bmp" file to the BMP reader.
#include "render/image/bmp.h"

#include <cstdlib>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    return 0;
}

// The reader accepts sides up to 32768 and allocates the image the header
// declares before decoding (an RLE file of a few bytes may describe a huge
// image of index 0).  Such allocations take seconds under the sanitizers, so
// inputs declaring more than 4M pixels are skipped to keep the fuzzer on
// the parsing code.
bool TooLarge(const std::uint8_t* data, size_t size)
{
    if (size < 26)
        return false;
    auto u32 = [&](size_t at) {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
               std::uint32_t(data[at + 3]) << 24;
    };
    std::int64_t w, h;
    if (u32(14) == 12) {
        w = std::int16_t(data[18] | data[19] << 8), h = std::int16_t(data[20] | data[21] << 8);
    } else {
        w = std::int32_t(u32(18)), h = std::int32_t(u32(22));
    }
    return std::llabs(w) * std::llabs(h) > (std::int64_t(1) << 22);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (TooLarge(data, size))
        return 0;
    const std::string path = fuzz::PutFile("input.bmp", data, size);
    if (GrImage* image = GtBMPImageRead(path.c_str())) {
        // Every pixel row the image claims must be readable.
        volatile std::uint8_t sum = 0;
        for (std::int32_t y = 0; y < image->height; ++y)
            for (std::int32_t x = 0; x < image->stride; ++x)
                sum = std::uint8_t(sum + image->cpPixels[size_t(y) * size_t(image->stride) + size_t(x)]);
        GrImageDestroy(image);
    }
    return 0;
}
