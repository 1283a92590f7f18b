// Feeds arbitrary bytes as a ".png" file to the PNG reader.
#include "render/image/png.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string path = fuzz::PutFile("input.png", data, size);
    if (GrImage* image = GtPNGImageRead(path.c_str())) {
        // Every pixel row the image claims must be readable.
        volatile std::uint8_t sum = 0;
        for (std::int32_t y = 0; y < image->height; ++y)
            for (std::int32_t x = 0; x < image->stride; ++x)
                sum = std::uint8_t(sum + image->cpPixels[size_t(y) * size_t(image->stride) + size_t(x)]);
        GrImageDestroy(image);
    }
    return 0;
}
