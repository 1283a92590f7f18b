// Feeds arbitrary bytes as a ".png" file to the PNG reader; an image it reads
// is written with the PNG writer and read again, and must come back the same.
#include "render/image/png.h"

#include <zlib.h>

#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    return 0;
}

// PNG chunks end in a CRC of their type and data, and the reader refuses a
// critical chunk whose CRC does not match: almost every mutation would stop
// there.  So the CRCs are put right before the bytes go to the reader, except
// where the input stores a CRC of 0, which stays (and so the mismatch path is
// reached too).  Layout after the 8-byte signature: per chunk a big-endian
// u32 data length, 4 type bytes, the data, a big-endian u32 CRC.
std::vector<std::uint8_t> WithChunkCrcs(const std::uint8_t* data, size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        size_t length =
            size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | size_t(bytes[at + 3]);
        if (length > bytes.size() - at - 12) break;
        std::uint8_t* out = bytes.data() + at + 8 + length;
        if (out[0] | out[1] | out[2] | out[3]) {
            uLong crc = crc32(0L, bytes.data() + at + 4, uInt(length + 4));
            out[0] = std::uint8_t(crc >> 24), out[1] = std::uint8_t(crc >> 16);
            out[2] = std::uint8_t(crc >> 8), out[3] = std::uint8_t(crc);
        }
        at += 12 + length;
    }
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::vector<std::uint8_t> bytes = WithChunkCrcs(data, size);
    const std::string path = fuzz::PutFile("input.png", bytes.data(), bytes.size());
    if (GrImage* image = GtPNGImageRead(path.c_str())) {
        fuzz::TouchImage(image);
        // The writer keeps the depth, the indices and the whole palette
        // (alphas included), so everything comes back as it was.
        fuzz::RoundTrip(image, "again.png", GtPNGImageWrite, GtPNGImageRead,
                        [](const GrImage* a, const GrImage* b, std::int32_t x, std::int32_t y) {
                            if (a->depth != b->depth) return false;
                            if (a->depth != 32) {
                                const size_t at = size_t(y) * size_t(a->stride) + size_t(x);
                                const size_t bt = size_t(y) * size_t(b->stride) + size_t(x);
                                if (a->cpPixels[at] != b->cpPixels[bt]) return false;
                            }
                            const GrRGBA p = fuzz::PixelColour(a, x, y), q = fuzz::PixelColour(b, x, y);
                            return std::memcmp(&p, &q, sizeof p) == 0;
                        });
        GrImageDestroy(image);
    }
    GrError e;
    GrErrorGet(&e);
    return 0;
}
