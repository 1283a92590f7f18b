// Feeds arbitrary bytes as a ".png" file to the PNG reader.
#include "render/image/png.h"

#include <zlib.h>

#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartRenderer();
    fuzz::InstallPlatformFileFunctions();
    return 0;
}

// PNG chunks end in a CRC of their type and data, and the reader refuses a
// chunk whose CRC does not match: almost every mutation would stop there.
// The CRCs are put right before the bytes go to the reader, so mutations
// reach the chunk decoding.  Layout after the 8-byte signature: per chunk a
// big-endian u32 data length, 4 type bytes, the data, a big-endian u32 CRC.
std::vector<std::uint8_t> WithChunkCrcs(const std::uint8_t* data, size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        size_t length = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 |
                        size_t(bytes[at + 3]);
        if (length > bytes.size() - at - 12)
            break;
        uLong crc = crc32(0L, bytes.data() + at + 4, uInt(length + 4));
        std::uint8_t* out = bytes.data() + at + 8 + length;
        out[0] = std::uint8_t(crc >> 24), out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8), out[3] = std::uint8_t(crc);
        at += 12 + length;
    }
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::vector<std::uint8_t> bytes = WithChunkCrcs(data, size);
    const std::string path = fuzz::PutFile("input.png", bytes.data(), bytes.size());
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
