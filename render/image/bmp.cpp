#include "render/image/bmp.h"

#include <cstdio>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/filesys.h"
#include "render/core/stream.h"
#include "render/image/image_local.h"

// Windows bitmap file, all integers little-endian:
//
//   file header (14 bytes)
//     0  "BM"
//     2  u32 file size
//     6  u16, u16 reserved
//    10  u32 offset of the pixel data from the start of the file
//   info header, one of
//     core form (12 bytes): u32 size 12, i16 width, i16 height, u16 planes,
//       u16 bits per pixel
//     info form (40 bytes or longer): u32 size, i32 width, i32 height,
//       u16 planes, u16 bits per pixel, u32 compression (0 none, 1 RLE8,
//       2 RLE4), u32 image bytes, i32 x and y pixels per metre, u32 colours
//       used, u32 colours important; longer headers add fields we skip
//   palette, for 1, 4 and 8 bits per pixel only: N entries of blue, green,
//     red (3 bytes after a core header, 4 with a pad byte after an info
//     header); N = colours used when 1..2^bits, else 2^bits
//   pixel rows from the bottom row up (top row first when the height is
//     negative), each padded to a multiple of 4 bytes
//
// RLE8 lines are byte pairs (count, value): a count above 0 repeats value;
// count 0 is an escape: value 0 ends the line, 1 ends the bitmap, 2 is a
// position delta (not supported), 3..255 introduce that many literal bytes
// padded to an even count.

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kLongestHeader = 1024;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRLE8 = 1;

// Run-length data may describe an image far larger than the file (a few
// bytes end the bitmap and leave every line index 0), so the area an RLE8
// header may declare is bounded outright: 2048 x 2048 pixels, or any shape of
// that area, which no texture of the game comes near.
constexpr std::int64_t kRLEMaxPixels = std::int64_t{2048} * 2048;

void Fail(std::int32_t code)
{
    GrError error = {kGtBMPPluginID, code};
    GrErrorSet(&error);
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Bytes of one stored row, padded to 4.  15-bit pixels take two bytes.
std::uint32_t RowLength(std::int32_t bitCount, std::int32_t width)
{
    const std::uint64_t bits =
        static_cast<std::uint64_t>(bitCount == 15 ? 16 : bitCount) * static_cast<std::uint64_t>(width);
    return static_cast<std::uint32_t>(((bits + 7) / 8 + 3) & ~std::uint64_t{3});
}

struct Header {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored; negative: rows top-down
    std::int32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t dataOffset = 0;
};

// Reads the file and info headers; false on a short read or a corrupt header.
bool ReadHeader(GrStream* stream, Header* h, std::uint32_t* consumed)
{
    std::uint8_t file[kFileHeaderSize + 4];
    if (GrStreamRead(stream, file, sizeof file) != sizeof file || file[0] != 'B' || file[1] != 'M') {
        return false;
    }
    h->dataOffset = U32(file + 10);
    h->headerSize = U32(file + 14);
    if (h->headerSize != kCoreHeaderSize && (h->headerSize < kInfoHeaderSize || h->headerSize > kLongestHeader)) {
        Fail(grERRORINVALIDDEPTH);
        return false;
    }
    std::uint8_t info[kLongestHeader];
    const std::uint32_t rest = h->headerSize - 4;
    if (GrStreamRead(stream, info, rest) != rest) {
        return false;
    }
    *consumed = kFileHeaderSize + h->headerSize;
    if (h->headerSize == kCoreHeaderSize) {
        h->width = static_cast<std::int16_t>(U16(info));
        h->height = static_cast<std::int16_t>(U16(info + 2));
        h->bitCount = U16(info + 6);
        h->compression = kCompressionNone;
    } else {
        h->width = static_cast<std::int32_t>(U32(info));
        h->height = static_cast<std::int32_t>(U32(info + 4));
        h->bitCount = U16(info + 10);
        h->compression = U32(info + 12);
        h->coloursUsed = U32(info + 28);
    }
    return true;
}

bool Supported(const Header& h)
{
    switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
    case 15:
    case 16:
    case 24:
    case 32: break;
    default: return false;
    }
    if (h.bitCount == 24 || h.bitCount == 32) {
        return true; // the compression field is ignored for these
    }
    if (h.compression == kCompressionRLE8) {
        return h.bitCount == 8 && h.height > 0; // RLE data is always bottom-up
    }
    return h.compression == kCompressionNone;
}

// Reads the palette into the image; entries the file does not give stay
// opaque black, so any index reads a defined colour.
bool ReadPalette(GrStream* stream, const Header& h, GrImage* image, std::uint32_t* consumed)
{
    const std::uint32_t full = 1u << h.bitCount;
    const std::uint32_t count =
        (h.headerSize == kCoreHeaderSize || h.coloursUsed < 1 || h.coloursUsed > full) ? full : h.coloursUsed;
    const std::uint32_t entrySize = h.headerSize == kCoreHeaderSize ? 3 : 4;
    const std::int32_t entries = image->depth == 4 ? 16 : 256;
    for (std::int32_t i = 0; i < entries; ++i) {
        image->palette[i] = GrRGBA{0, 0, 0, 255};
    }
    std::uint8_t raw[256 * 4];
    if (GrStreamRead(stream, raw, count * entrySize) != count * entrySize) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = raw + i * entrySize;
        image->palette[i] = GrRGBA{e[2], e[1], e[0], 255};
    }
    *consumed += count * entrySize;
    return true;
}

// Converts one stored row into image row `y`.
void ConvertRow(GrImage* image, std::int32_t y, const std::uint8_t* src, std::int32_t bitCount)
{
    std::uint8_t* out = image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
    auto* wide = reinterpret_cast<GrRGBA*>(out);
    const std::int32_t w = image->width;
    auto index = [&](std::int32_t x) -> std::uint8_t {
        switch (bitCount) {
        case 1: return (src[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        default: return src[x];
        }
    };
    if (bitCount <= 8) {
        for (std::int32_t x = 0; x < w; ++x) {
            if (image->depth == 32) {
                wide[x] = image->palette[index(x)];
            } else {
                out[x] = index(x);
            }
        }
        return;
    }
    for (std::int32_t x = 0; x < w; ++x) {
        switch (bitCount) {
        case 15:
        case 16: {
            // 16-bit rows without bit masks hold 5-5-5 pixels, as 15-bit ones do.
            const std::uint32_t v = U16(src + 2 * x);
            wide[x] = GrRGBA{static_cast<std::uint8_t>((v >> 7) & 0xF8), static_cast<std::uint8_t>((v >> 2) & 0xF8),
                             static_cast<std::uint8_t>((v << 3) & 0xF8), 255};
            break;
        }
        case 24: wide[x] = GrRGBA{src[3 * x + 2], src[3 * x + 1], src[3 * x], 255}; break;
        case 32:
            // Stored blue, green, red and an unused byte.
            wide[x] = GrRGBA{src[4 * x + 2], src[4 * x + 1], src[4 * x], 255};
            break;
        default: Fail(grERRORGAMMADEPTH); return;
        }
    }
}

bool ReadPlainRows(GrStream* stream, const Header& h, GrImage* image, std::uint8_t* row, std::uint32_t rowLength)
{
    const bool topDown = h.height < 0;
    for (std::int32_t i = 0; i < image->height; ++i) {
        if (GrStreamRead(stream, row, rowLength) != rowLength) {
            return false;
        }
        ConvertRow(image, topDown ? i : image->height - 1 - i, row, h.bitCount);
    }
    return true;
}

// Decodes RLE8 lines from the bottom up.  Runs and literal runs that pass the
// row's end are cut at it (their bytes are still consumed); lines after an
// end-of-bitmap code stay index 0.
bool ReadRLE8Rows(GrStream* stream, GrImage* image, std::uint8_t* row)
{
    const std::int32_t w = image->width;
    std::memset(image->cpPixels, 0, static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(image->height));
    bool endOfBitmap = false;
    for (std::int32_t y = image->height - 1; y >= 0 && !endOfBitmap; --y) {
        std::memset(row, 0, static_cast<std::size_t>(w));
        std::int32_t x = 0;
        for (;;) {
            std::uint8_t pair[2];
            if (GrStreamRead(stream, pair, 2) != 2) {
                return false;
            }
            if (pair[0] > 0) {
                for (std::int32_t n = 0; n < pair[0] && x < w; ++n) {
                    row[x++] = pair[1];
                }
                continue;
            }
            if (pair[1] == 0) {
                break;
            }
            if (pair[1] == 1) {
                endOfBitmap = true;
                break;
            }
            if (pair[1] == 2) {
                Fail(grERRORINVALIDDEPTH);
                return false;
            }
            std::uint8_t literal[256];
            const std::uint32_t stored = pair[1] + (pair[1] & 1u);
            if (GrStreamRead(stream, literal, stored) != stored) {
                return false;
            }
            for (std::int32_t n = 0; n < pair[1] && x < w; ++n) {
                row[x++] = literal[n];
            }
        }
        ConvertRow(image, y, row, 8);
    }
    return true;
}

} // namespace

GrImage* GtBMPImageRead(const char* fileName)
{
    GrStream* stream = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, fileName);
    if (!stream) {
        return nullptr;
    }
    GrImage* image = nullptr;
    std::uint8_t* row = nullptr;
    bool ok = false;
    do {
        Header h;
        std::uint32_t consumed = 0;
        if (!ReadHeader(stream, &h, &consumed)) {
            break;
        }
        if (!Supported(h)) {
            Fail(grERRORINVALIDDEPTH);
            break;
        }
        const std::int64_t height = h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height;
        if (h.width <= 0 || h.width > kGrImageMaxSide || height <= 0 || height > kGrImageMaxSide) {
            break;
        }
        if (h.bitCount <= 8 && h.headerSize != kCoreHeaderSize && h.headerSize != kInfoHeaderSize) {
            Fail(grERRORINVALIDDEPTH);
            break;
        }
        // Plain rows (whatever the compression field claims for 24- and
        // 32-bit files, which are always read as plain rows) cannot be
        // shorter than the rows: a header that claims more than the file
        // holds is refused before the image is allocated.  Run-length data
        // may legitimately be far shorter, so its area is bounded instead.
        const bool runLength = h.compression == kCompressionRLE8 && h.bitCount == 8;
        const std::uint32_t rowLength = RowLength(h.bitCount, h.width);
        if (runLength) {
            if (static_cast<std::int64_t>(h.width) * height > kRLEMaxPixels) {
                Fail(grERRORINVALIDDEPTH);
                break;
            }
        } else {
            const std::int64_t left = GtImageFileBytesLeft(stream);
            if (left >= 0 && left < static_cast<std::int64_t>(rowLength) * height) {
                Fail(grERRORREAD);
                break;
            }
        }
        const std::int32_t depth = h.bitCount <= 4 ? 4 : h.bitCount == 8 ? 8 : 32;
        image = GrImageCreate(h.width, static_cast<std::int32_t>(height), depth);
        if (!image || !GrImageAllocatePixels(image)) {
            break;
        }
        if (h.bitCount <= 8 && !ReadPalette(stream, h, image, &consumed)) {
            break;
        }
        if (h.dataOffset < consumed || (h.dataOffset > consumed && !GrStreamSkip(stream, h.dataOffset - consumed))) {
            break;
        }
        row = static_cast<std::uint8_t*>(GrMalloc(rowLength));
        if (!row) {
            Fail(grERROROUTOFMEMORY);
            break;
        }
        ok = runLength ? ReadRLE8Rows(stream, image, row) : ReadPlainRows(stream, h, image, row, rowLength);
    } while (false);

    GrFree(row);
    GrStreamClose(stream, nullptr);
    if (!ok && image) {
        GrImageDestroy(image);
        image = nullptr;
    }
    return image;
}

GrImage* GtBMPImageWrite(GrImage* image, const char* fileName)
{
    if (!image || !image->cpPixels || (image->depth != 4 && image->depth != 8 && image->depth != 32) ||
        ((image->depth != 32) && !image->palette)) {
        Fail(grERRORBADARGUMENT);
        return nullptr;
    }
    GrStream* stream = GrStreamOpen(grSTREAMFILENAME, grSTREAMWRITE, fileName);
    if (!stream) {
        return nullptr;
    }
    const std::uint32_t rowLength = RowLength(24, image->width);
    std::uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
    Put32(header + 2, kFileHeaderSize + kInfoHeaderSize + rowLength * static_cast<std::uint32_t>(image->height));
    Put32(header + 10, kFileHeaderSize + kInfoHeaderSize);
    Put32(header + 14, kInfoHeaderSize);
    Put32(header + 18, static_cast<std::uint32_t>(image->width));
    Put32(header + 22, static_cast<std::uint32_t>(image->height));
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    bool ok = GrStreamWrite(stream, header, sizeof header) != nullptr;

    auto* row = static_cast<std::uint8_t*>(GrMalloc(rowLength));
    if (!row) {
        Fail(grERROROUTOFMEMORY);
        ok = false;
    }
    for (std::int32_t y = image->height - 1; ok && y >= 0; --y) {
        const std::uint8_t* in =
            image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
        std::memset(row, 0, rowLength);
        for (std::int32_t x = 0; x < image->width; ++x) {
            GrRGBA c = image->depth == 32 ? reinterpret_cast<const GrRGBA*>(in)[x]
                                          : image->palette[image->depth == 4 ? (in[x] & 0x0F) : in[x]];
            row[3 * x] = c.blue;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.red;
        }
        ok = GrStreamWrite(stream, row, rowLength) != nullptr;
    }
    GrFree(row);
    if (!GrStreamClose(stream, nullptr)) {
        ok = false;
    }
    return ok ? image : nullptr;
}
