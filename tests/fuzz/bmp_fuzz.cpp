// Feeds arbitrary bytes as a ".bmp" file to the BMP reader; an image it reads
// is written with the BMP writer and read again, and must come back the same.
#include "render/image/bmp.h"

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string path = fuzz::PutFile("input.bmp", data, size);
    if (GrImage* image = GtBMPImageRead(path.c_str())) {
        fuzz::TouchImage(image);
        // The writer stores 24-bit colour, so what comes back is each
        // pixel's colour (through the palette), opaque.
        fuzz::RoundTrip(image, "again.bmp", GtBMPImageWrite, GtBMPImageRead,
                        [](const GrImage* a, const GrImage* b, std::int32_t x, std::int32_t y) {
                            GrRGBA want = fuzz::PixelColour(a, x, y), got = fuzz::PixelColour(b, x, y);
                            return b->depth == 32 && want.red == got.red && want.green == got.green &&
                                   want.blue == got.blue && got.alpha == 255;
                        });
        GrImageDestroy(image);
    }
    GrError e;
    GrErrorGet(&e); // leave no error pending for the next input
    return 0;
}
