#pragma once
// Image files crafted as an attacker would, kept as regression fixtures of
// the readers' bounds: each is tiny and declares something huge.  The tests,
// the fuzzers' seeds and the benchmark build them from here.

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline void PutBE32(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}
inline void PutLE16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(Bytes& b, std::uint32_t v)
{
    PutLE16(b, v);
    PutLE16(b, v >> 16);
}

// A PNG chunk: big-endian length, type, data, CRC of type and data.
inline void PngChunk(Bytes& b, const char (&type)[5], const Bytes& data)
{
    PutBE32(b, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, b.data() + from, static_cast<uInt>(b.size() - from));
    PutBE32(b, static_cast<std::uint32_t>(crc));
}

// The signature and a header chunk (no interlace).
inline Bytes PngHead(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBE32(header, width);
    PutBE32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
    PngChunk(b, "IHDR", header);
    return b;
}

// 41 bytes: a valid 1 x 1 RGBA header, then the header of an ancillary text
// chunk declaring 2 GB (the largest length the format allows) and no data.
inline Bytes PngHugeAncillaryChunk()
{
    Bytes b = PngHead(1, 1, 8, 6);
    PutBE32(b, 0x7FFFFFFFu);
    b.insert(b.end(), {'t', 'E', 'X', 't'});
    return b;
}

// A 32768 x 32768 RGBA header (4 GiB of pixels) over a few bytes of image
// data: deflate cannot decode that much from what the file holds.
inline Bytes PngHugeImageTinyData()
{
    Bytes b = PngHead(32768, 32768, 8, 6);
    const Bytes deflated = {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01};
    PngChunk(b, "IDAT", deflated);
    PngChunk(b, "IEND", {});
    return b;
}

// A bitmap: file header, 40-byte info header, `colours` palette entries and
// then `data` as the pixel bytes.
inline Bytes Bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                    std::uint32_t colours, const Bytes& data)
{
    const std::uint32_t offset = 14 + 40 + 4 * colours;
    Bytes b = {'B', 'M'};
    PutLE32(b, offset + static_cast<std::uint32_t>(data.size()));
    PutLE32(b, 0);
    PutLE32(b, offset);
    PutLE32(b, 40);
    PutLE32(b, static_cast<std::uint32_t>(width));
    PutLE32(b, static_cast<std::uint32_t>(height));
    PutLE16(b, 1);
    PutLE16(b, bits);
    PutLE32(b, compression);
    PutLE32(b, static_cast<std::uint32_t>(data.size()));
    PutLE32(b, 2835);
    PutLE32(b, 2835);
    PutLE32(b, colours);
    PutLE32(b, 0);
    for (std::uint32_t i = 0; i < colours; ++i) {
        PutLE32(b, 0x00102030u * i);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// About 1 KB: an RLE8 file declaring 32768 x 32768 (1 GiB of indices) whose
// few codes end the bitmap at once.
inline Bytes BmpHugeRunLength()
{
    Bytes codes(1024 - 14 - 40 - 4 * 16, 0);
    codes[0] = 4; // a run of four 1s
    codes[1] = 1;
    codes[2] = 0; // end of bitmap
    codes[3] = 1;
    return Bitmap(32768, 32768, 8, 1, 16, codes);
}

// A 24-bit header whose compression field says RLE8, declaring 32768 x 16384
// (2 GiB as an image) over a handful of bytes: 24-bit rows are always plain,
// so the file is far shorter than its rows.
inline Bytes Bmp24BitClaimingRunLength() { return Bitmap(32768, 16384, 24, 1, 0, {0, 1, 0, 1}); }

} // namespace hostile
