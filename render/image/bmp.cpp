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
//       2 RLE4, 3 bit fields, 6 bit fields with alpha), u32 image bytes,
//       i32 x and y pixels per metre, u32 colours used, u32 colours
//       important; then, in the longer forms other than OS/2's 64-byte one,
//       u32 red, green and blue masks (52 bytes and up) and an alpha mask
//       (56 bytes and up: the version 4 header of 108 bytes and the
//       version 5 one of 124 go on with colour-space fields we skip)
//   bit masks, after a 40-byte header only: u32 red, green, blue masks for
//     compression 3, and an alpha mask for compression 6
//   palette, for 1, 4 and 8 bits per pixel: N entries of blue, green, red
//     (3 bytes after a core header, 4 with a pad byte after any other);
//     N = colours used when 1..2^bits, else 2^bits
//   pixel rows from the bottom row up (top row first when the height is
//     negative, which run-length data never is), each padded to a multiple
//     of 4 bytes
//
// Run-length data (RLE8 at 8 bits, RLE4 at 4) is byte pairs (count, value)
// from the bottom line up: a count above 0 repeats value that many pixels
// (RLE4: its high and low nibbles by turns); count 0 is an escape: value 0
// ends the line, 1 ends the bitmap, 2 is a delta whose next two bytes move
// the position right and up, 3..255 introduce that many literal pixels
// (RLE4: two a byte, high nibble first) padded to an even count of bytes.
// Pixels the codes never reach are index 0.
//
// Bit-field pixels (16 or 32 bits) hold each channel in the bits its mask
// covers; a colour channel's bits go to the top of its 8 bits, as the 15-
// and 16-bit forms do, and an alpha channel's full value is opaque.

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64;
constexpr std::uint32_t kLongestHeader = 1024;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRLE8 = 1;
constexpr std::uint32_t kCompressionRLE4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;
constexpr std::uint32_t kCompressionJPEG = 4;
constexpr std::uint32_t kCompressionPNG = 5;
constexpr std::uint32_t kCompressionAlphaBitFields = 6;

// Run-length data may describe an image far larger than the file (a few
// bytes end the bitmap and leave every line index 0), so the area a
// run-length header may declare is bounded outright: 2048 x 2048 pixels, or
// any shape of that area, which no texture of the game comes near.
constexpr std::int64_t kRLEMaxPixels = std::int64_t{2048} * 2048;

// Why the file being read is refused: the error recorded with the owner id
// and the words the failure line gives.
struct Refusal {
    const char* why = nullptr;
};

void Record(std::int32_t code)
{
    GrError error = {kGtBMPPluginID, code};
    GrErrorSet(&error);
}

void Fail(Refusal* r, std::int32_t code, const char* why)
{
    if (code != 0) {
        Record(code);
    }
    if (r->why == nullptr) {
        r->why = why;
    }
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

// One channel of a bit-field pixel: where its bits are and how many.
struct Channel {
    std::uint32_t mask = 0;
    std::uint32_t shift = 0;
    std::uint32_t bits = 0;
};

struct Header {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored; negative: rows top-down
    std::int32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha (bit fields only)
    Channel channels[4];
};

bool BitFields(const Header& h)
{
    return h.compression == kCompressionBitFields || h.compression == kCompressionAlphaBitFields;
}

bool RunLength(const Header& h)
{
    return (h.compression == kCompressionRLE8 && h.bitCount == 8) ||
           (h.compression == kCompressionRLE4 && h.bitCount == 4);
}

// Reads the file and info headers (and the masks that follow a 40-byte
// header); false on a short read or a corrupt header.
bool ReadHeader(GrStream* stream, Header* h, std::uint32_t* consumed, Refusal* r)
{
    std::uint8_t file[kFileHeaderSize + 4];
    if (GrStreamRead(stream, file, sizeof file) != sizeof file) {
        Fail(r, 0, "it is shorter than a bitmap's headers");
        return false;
    }
    if (file[0] != 'B' || file[1] != 'M') {
        Fail(r, 0, "it does not start with \"BM\"");
        return false;
    }
    h->dataOffset = U32(file + 10);
    h->headerSize = U32(file + 14);
    if (h->headerSize != kCoreHeaderSize && (h->headerSize < kInfoHeaderSize || h->headerSize > kLongestHeader)) {
        Fail(r, grERRORINVALIDDEPTH, "its info header is of no size the format has");
        return false;
    }
    std::uint8_t info[kLongestHeader];
    const std::uint32_t rest = h->headerSize - 4;
    if (GrStreamRead(stream, info, rest) != rest) {
        Fail(r, 0, "it is cut inside its info header");
        return false;
    }
    *consumed = kFileHeaderSize + h->headerSize;
    if (h->headerSize == kCoreHeaderSize) {
        h->width = static_cast<std::int16_t>(U16(info));
        h->height = static_cast<std::int16_t>(U16(info + 2));
        h->bitCount = U16(info + 6);
        h->compression = kCompressionNone;
        return true;
    }
    h->width = static_cast<std::int32_t>(U32(info));
    h->height = static_cast<std::int32_t>(U32(info + 4));
    h->bitCount = U16(info + 10);
    h->compression = U32(info + 12);
    h->coloursUsed = U32(info + 28);
    if (!BitFields(*h)) {
        return true;
    }
    // The masks sit in the header from its 52-byte form on (its alpha mask
    // from the 56-byte one); a 40-byte header is followed by them.
    const std::uint32_t wanted = h->compression == kCompressionAlphaBitFields ? 4 : 3;
    if (h->headerSize == kInfoHeaderSize) {
        std::uint8_t masks[16];
        if (GrStreamRead(stream, masks, 4 * wanted) != 4 * wanted) {
            Fail(r, 0, "it is cut inside its bit masks");
            return false;
        }
        for (std::uint32_t i = 0; i < wanted; ++i) {
            h->masks[i] = U32(masks + 4 * i);
        }
        *consumed += 4 * wanted;
    } else if (h->headerSize == kOs2HeaderSize) {
        Fail(r, grERRORINVALIDDEPTH, "its OS/2 header's compression 3 is Huffman coding, which is not read");
        return false;
    } else {
        const std::uint32_t inHeader = h->headerSize >= 56 ? 4 : h->headerSize >= 52 ? 3 : 0;
        if (inHeader < 3) {
            Fail(r, grERRORINVALIDDEPTH, "its info header is too short to hold its bit masks");
            return false;
        }
        for (std::uint32_t i = 0; i < inHeader; ++i) {
            h->masks[i] = U32(info + 36 + 4 * i);
        }
    }
    return true;
}

// The channels of the bit masks: each mask one run of set bits, no two
// sharing a bit, and at least one colour; false (with the reason) when not.
bool ReadChannels(Header* h, Refusal* r)
{
    std::uint32_t seen = 0;
    const std::uint32_t width = h->bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t m = h->masks[i];
        if (m == 0) {
            continue;
        }
        Channel& c = h->channels[i];
        c.mask = m;
        while (((m >> c.shift) & 1u) == 0) {
            ++c.shift;
        }
        const std::uint32_t run = m >> c.shift;
        if ((run & (run + 1)) != 0) {
            Fail(r, grERRORINVALIDDEPTH, "a bit mask's bits are not one run");
            return false;
        }
        while (c.shift + c.bits < 32 && ((m >> (c.shift + c.bits)) & 1u) != 0) {
            ++c.bits;
        }
        if ((m & seen) != 0 || (m & ~width) != 0) {
            Fail(r, grERRORINVALIDDEPTH, "its bit masks overlap or reach past the pixel");
            return false;
        }
        seen |= m;
    }
    if (h->masks[0] == 0 && h->masks[1] == 0 && h->masks[2] == 0) {
        Fail(r, grERRORINVALIDDEPTH, "its bit masks give no colour");
        return false;
    }
    return true;
}

// Whether the reader takes the depth and compression together; false with
// the feature named in the reason.
bool Supported(Header* h, Refusal* r)
{
    switch (h->bitCount) {
    case 1:
    case 4:
    case 8:
    case 15:
    case 16:
    case 24:
    case 32: break;
    default: Fail(r, grERRORINVALIDDEPTH, "its pixels are of a size the format does not store"); return false;
    }
    if (h->compression == kCompressionJPEG || h->compression == kCompressionPNG) {
        Fail(r, grERRORINVALIDDEPTH, "it holds a JPEG or PNG picture, which is not read");
        return false;
    }
    if (BitFields(*h) && (h->bitCount == 16 || h->bitCount == 32)) {
        return ReadChannels(h, r);
    }
    if (h->bitCount == 24 || (h->bitCount == 32 && !BitFields(*h))) {
        return true; // the compression field is ignored for these
    }
    if (h->compression == kCompressionRLE8 || h->compression == kCompressionRLE4) {
        if (!RunLength(*h)) {
            Fail(r, grERRORINVALIDDEPTH,
                 h->compression == kCompressionRLE8 ? "RLE8 is used on pixels other than 8 bits"
                                                    : "RLE4 is used on pixels other than 4 bits");
            return false;
        }
        if (h->height < 0) {
            Fail(r, grERRORINVALIDDEPTH, "its run-length data is said to run top-down, which it cannot");
            return false;
        }
        return true;
    }
    if (h->compression != kCompressionNone) {
        Fail(r, grERRORINVALIDDEPTH,
             BitFields(*h) ? "bit fields are used on pixels other than 16 or 32 bits"
                           : "its compression is of no kind the format has");
        return false;
    }
    return true;
}

// Reads the palette into the image; entries the file does not give stay
// opaque black, so any index reads a defined colour.
bool ReadPalette(GrStream* stream, const Header& h, GrImage* image, std::uint32_t* consumed, Refusal* r)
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
        Fail(r, 0, "it is cut inside its palette");
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = raw + i * entrySize;
        image->palette[i] = GrRGBA{e[2], e[1], e[0], 255};
    }
    *consumed += count * entrySize;
    return true;
}

// A bit-field channel of `v` as 8 bits.
std::uint8_t Expand(const Channel& c, std::uint32_t v, bool alpha)
{
    const std::uint32_t value = (v & c.mask) >> c.shift;
    if (c.bits >= 8) {
        return static_cast<std::uint8_t>(value >> (c.bits - 8));
    }
    if (!alpha) {
        return static_cast<std::uint8_t>(value << (8 - c.bits));
    }
    // The bits repeated down the byte: the full value is 255.
    std::uint32_t out = 0;
    for (std::int32_t at = 8 - static_cast<std::int32_t>(c.bits); at > -static_cast<std::int32_t>(c.bits);
         at -= static_cast<std::int32_t>(c.bits)) {
        out |= at >= 0 ? value << at : value >> -at;
    }
    return static_cast<std::uint8_t>(out);
}

// Converts one stored row into image row `y`.
void ConvertRow(GrImage* image, std::int32_t y, const std::uint8_t* src, const Header& h)
{
    std::uint8_t* out = image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
    auto* wide = reinterpret_cast<GrRGBA*>(out);
    const std::int32_t w = image->width;
    const std::int32_t bitCount = h.bitCount;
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
    if (BitFields(h) && (bitCount == 16 || bitCount == 32)) {
        const Channel* c = h.channels;
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t v = bitCount == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
            wide[x] = GrRGBA{Expand(c[0], v, false), Expand(c[1], v, false), Expand(c[2], v, false),
                             c[3].mask != 0 ? Expand(c[3], v, true) : std::uint8_t{255}};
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
        default: return;
        }
    }
}

bool ReadPlainRows(GrStream* stream, const Header& h, GrImage* image, std::uint8_t* row, std::uint32_t rowLength,
                   Refusal* r)
{
    const bool topDown = h.height < 0;
    for (std::int32_t i = 0; i < image->height; ++i) {
        if (GrStreamRead(stream, row, rowLength) != rowLength) {
            Fail(r, 0, "it is cut inside its pixel rows");
            return false;
        }
        ConvertRow(image, topDown ? i : image->height - 1 - i, row, h);
    }
    return true;
}

// Decodes RLE8 or RLE4 codes into the image's indices from the bottom line
// up, until the end-of-bitmap code or the end of the top line.  Runs and
// literal runs that pass the line's end are cut at it (their bytes still
// consumed); a delta may not move past the right edge or the top; pixels no
// code reaches stay index 0.
bool ReadRunLength(GrStream* stream, const Header& h, GrImage* image, Refusal* r)
{
    const std::int32_t w = image->width;
    const bool rle4 = h.bitCount == 4;
    std::memset(image->cpPixels, 0, static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(image->height));
    std::int32_t x = 0, up = 0; // up: lines from the bottom
    while (up < image->height) {
        std::uint8_t* out =
            image->cpPixels + static_cast<std::size_t>(image->height - 1 - up) * static_cast<std::size_t>(image->stride);
        std::uint8_t pair[2];
        if (GrStreamRead(stream, pair, 2) != 2) {
            Fail(r, 0, "its run-length data is cut short");
            return false;
        }
        if (pair[0] > 0) {
            for (std::int32_t n = 0; n < pair[0] && x < w; ++n, ++x) {
                out[x] = rle4 ? ((n & 1) ? (pair[1] & 0x0F) : (pair[1] >> 4)) : pair[1];
            }
            continue;
        }
        if (pair[1] == 0) { // end of line
            x = 0;
            ++up;
            continue;
        }
        if (pair[1] == 1) { // end of bitmap
            break;
        }
        if (pair[1] == 2) { // delta: right, then up
            std::uint8_t move[2];
            if (GrStreamRead(stream, move, 2) != 2) {
                Fail(r, 0, "its run-length data is cut short");
                return false;
            }
            x += move[0];
            up += move[1];
            if (x > w || up > image->height) {
                Fail(r, 0, "a run-length delta moves past the image's edge");
                return false;
            }
            continue;
        }
        // A literal run: pair[1] pixels, packed as stored, padded to 2 bytes.
        const std::uint32_t count = pair[1];
        const std::uint32_t bytes = rle4 ? (count + 1) / 2 : count;
        const std::uint32_t stored = bytes + (bytes & 1u);
        std::uint8_t literal[256];
        if (GrStreamRead(stream, literal, stored) != stored) {
            Fail(r, 0, "its run-length data is cut short");
            return false;
        }
        for (std::uint32_t n = 0; n < count && x < w; ++n, ++x) {
            out[x] = rle4 ? ((n & 1) ? (literal[n / 2] & 0x0F) : (literal[n / 2] >> 4)) : literal[n];
        }
    }
    return true;
}

// Whether the file holds the plain rows a header declares.
bool FitsTheFile(GrStream* stream, std::uint32_t rowLength, std::int64_t height)
{
    const std::int64_t left = GtImageFileBytesLeft(stream);
    return left < 0 || left >= static_cast<std::int64_t>(rowLength) * height;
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
    Refusal refusal;
    bool ok = false;
    do {
        Header h;
        std::uint32_t consumed = 0;
        if (!ReadHeader(stream, &h, &consumed, &refusal) || !Supported(&h, &refusal)) {
            break;
        }
        const std::int64_t height = h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height;
        if (h.width <= 0 || h.width > kGrImageMaxSide || height <= 0 || height > kGrImageMaxSide) {
            Fail(&refusal, 0, "its width or height is 0, negative or larger than any image");
            break;
        }
        // Plain rows (whatever the compression field claims for 24- and
        // 32-bit files, which are always read as plain rows) cannot be
        // shorter than the rows: a header that claims more than the file
        // holds is refused before the image is allocated.  Run-length data
        // may legitimately be far shorter, so its area is bounded instead.
        const bool runLength = RunLength(h);
        const std::uint32_t rowLength = RowLength(h.bitCount, h.width);
        if (runLength) {
            if (static_cast<std::int64_t>(h.width) * height > kRLEMaxPixels) {
                Fail(&refusal, grERRORINVALIDDEPTH, "its run-length picture is larger than 2048 x 2048 pixels");
                break;
            }
        } else if (!FitsTheFile(stream, rowLength, height)) {
            Fail(&refusal, grERRORREAD, "it is shorter than the pixel rows its header declares");
            break;
        }
        const std::int32_t depth = h.bitCount <= 4 ? 4 : h.bitCount == 8 ? 8 : 32;
        image = GrImageCreate(h.width, static_cast<std::int32_t>(height), depth);
        if (!image || !GrImageAllocatePixels(image)) {
            Fail(&refusal, 0, "there is no memory for its pixels");
            break;
        }
        if (h.bitCount <= 8 && !ReadPalette(stream, h, image, &consumed, &refusal)) {
            break;
        }
        if (h.dataOffset < consumed) {
            Fail(&refusal, 0, "its pixel data is said to start inside its headers or palette");
            break;
        }
        if (h.dataOffset > consumed && !GrStreamSkip(stream, h.dataOffset - consumed)) {
            Fail(&refusal, 0, "its pixel data is said to start past the end of the file");
            break;
        }
        if (runLength) {
            ok = ReadRunLength(stream, h, image, &refusal);
            break;
        }
        row = static_cast<std::uint8_t*>(GrMalloc(rowLength));
        if (!row) {
            Fail(&refusal, grERROROUTOFMEMORY, "there is no memory for a row");
            break;
        }
        ok = ReadPlainRows(stream, h, image, row, rowLength, &refusal);
    } while (false);

    GrFree(row);
    GrStreamClose(stream, nullptr);
    if (!ok) {
        std::fprintf(stderr, "%s: %s: %s\n", __func__, fileName, refusal.why ? refusal.why : "it cannot be read");
        if (image) {
            GrImageDestroy(image);
            image = nullptr;
        }
    }
    return image;
}

GrImage* GtBMPImageWrite(GrImage* image, const char* fileName)
{
    if (!image || !image->cpPixels || (image->depth != 4 && image->depth != 8 && image->depth != 32) ||
        ((image->depth != 32) && !image->palette)) {
        Record(grERRORBADARGUMENT);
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
        Record(grERROROUTOFMEMORY);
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
