/*
 * Converts between stored pixel formats and 32-bit words laid out 0xAARRGGBB. The format table
 * answers size questions and tells whether a format is per-pixel, block-compressed or depth. Whole
 * images go through RsImage_Decode, which looks the format up once and then expands either 4x4
 * blocks or single pixels into tightly packed rows. Block decoding writes colour first and then
 * lays alpha over it. No function takes a buffer size, so the caller must provide enough bytes for
 * the format and dimensions passed.
 */
#include "platform/raster/pixel.h"

#include <cstring>

namespace {

// In each row exactly one of bytesPerPixel and blockBytes is non-zero; the pitch, row and decode
// code relies on that to choose its path.
constexpr RsFormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, 0, false, false, true}, {D3DFMT_X8R8G8B8, 4, 0, false, false, false},
    {D3DFMT_R5G6B5, 2, 0, false, false, false},  {D3DFMT_X1R5G5B5, 2, 0, false, false, false},
    {D3DFMT_A1R5G5B5, 2, 0, false, false, true}, {D3DFMT_A4R4G4B4, 2, 0, false, false, true},
    {D3DFMT_P8, 1, 0, false, false, true},       {D3DFMT_L8, 1, 0, false, false, false},
    {D3DFMT_DXT1, 0, 8, false, false, true},     {D3DFMT_DXT2, 0, 16, false, false, true},
    {D3DFMT_DXT3, 0, 16, false, false, true},    {D3DFMT_DXT4, 0, 16, false, false, true},
    {D3DFMT_DXT5, 0, 16, false, false, true},    {D3DFMT_D32, 4, 0, true, false, false},
    {D3DFMT_D15S1, 2, 0, true, true, false},     {D3DFMT_D24S8, 4, 0, true, true, false},
    {D3DFMT_D24X8, 4, 0, true, false, false},    {D3DFMT_D24X4S4, 4, 0, true, true, false},
    {D3DFMT_D16, 2, 0, true, false, false},      {D3DFMT_D16_LOCKABLE, 2, 0, true, false, false},
};

// v must fit in the given number of bits, since a stray higher bit would be smeared into the
// result. With 5 bits, 16 becomes 128, then 128 | 128 >> 5 = 132.
uint32_t Widen(uint32_t v, int bits)
{
    // Bit replication: the top bits repeat below, so all-ones stays all-ones.
    uint32_t out = v << (8 - bits);
    for (int shift = bits; shift < 8; shift += bits) out |= out >> shift;
    return out & 0xFF;
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Assembled byte by byte, low byte first, so neither alignment nor host byte order matters.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// DXT colour end points are R5G6B5; the derived colours are the 2/3, 1/3
// mixes (four-colour mode) or the midpoint and transparent black
// (three-colour mode, DXT1 only, chosen when c0 <= c1).
void DecodeColourBlock(const uint8_t* block, bool allowThreeColour, uint32_t out[16])
{
    uint16_t c0 = Load16(block), c1 = Load16(block + 2);
    uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
    r[0] = Widen(c0 >> 11, 5), g[0] = Widen((c0 >> 5) & 63, 6), b[0] = Widen(c0 & 31, 5);
    r[1] = Widen(c1 >> 11, 5), g[1] = Widen((c1 >> 5) & 63, 6), b[1] = Widen(c1 & 31, 5);
    // The raw 16-bit end points are compared, before widening, because their order carries the
    // mode. Equal end points select three colours if that is allowed.
    if (c0 > c1 || !allowThreeColour) {
        // Integer division truncates: end points 255 and 0 give 170 and 85.
        r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3, b[2] = (2 * b[0] + b[1]) / 3;
        r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3, b[3] = (b[0] + 2 * b[1]) / 3;
    } else {
        r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
        r[3] = g[3] = b[3] = 0, a[3] = 0;
    }
    // Two bits per pixel, the first pixel lowest, row by row: a first byte of 0xE4 gives the top
    // row palette entries 0, 1, 2, 3.
    uint32_t bits = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 | uint32_t(block[7]) << 24;
    for (int i = 0; i < 16; ++i) {
        uint32_t s = (bits >> (2 * i)) & 3;
        out[i] = Argb(a[s], r[s], g[s], b[s]);
    }
}

// DXT4/5 alpha: two 8-bit end points, then 16 three-bit codes.  a0 > a1
// gives six interpolated steps; otherwise four steps plus 0 and 255.
void DecodeInterpolatedAlpha(const uint8_t* block, uint32_t out[16])
{
    uint32_t a[8];
    a[0] = block[0], a[1] = block[1];
    // End points 255 and 0 give 218 down to 36 in entries 2 to 7. Reversed, 0 and 255 give 51,
    // 102, 153, 204, then the fixed 0 and 255.
    if (a[0] > a[1]) {
        for (int i = 1; i <= 6; ++i) a[1 + i] = ((7 - i) * a[0] + i * a[1]) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) a[1 + i] = ((5 - i) * a[0] + i * a[1]) / 5;
        a[6] = 0, a[7] = 255;
    }
    // The codes are gathered into one 48-bit value because some straddle bytes: the third takes
    // bits 6 to 8.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    // Only the top byte is replaced, so the colour must already be in out.
    for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0x00FFFFFF) | a[(bits >> (3 * i)) & 7] << 24;
}

} // namespace

// Returns a pointer into the static table, or null for a format not listed, which callers must
// check.
const RsFormatInfo* RsFormat_Info(D3DFORMAT format)
{
    for (const RsFormatInfo& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

bool RsFormat_IsBlock(D3DFORMAT format)
{
    const RsFormatInfo* info = RsFormat_Info(format);
    return info && info->blockBytes != 0;
}

uint32_t RsFormat_Pitch(D3DFORMAT format, uint32_t width)
{
    const RsFormatInfo* info = RsFormat_Info(format);
    if (!info) return 0;
    // Partial blocks count as whole ones: a DXT1 row 5 pixels wide is 2 blocks, 16 bytes.
    // Per-pixel rows get no padding.
    if (info->blockBytes) return (width + 3) / 4 * info->blockBytes;
    return width * info->bytesPerPixel;
}

uint32_t RsFormat_Rows(D3DFORMAT format, uint32_t height)
{
    // An unlisted format is treated as per-pixel here and returns height, although its pitch is 0.
    return RsFormat_IsBlock(format) ? (height + 3) / 4 : height;
}

uint32_t RsPixel_Read(D3DFORMAT format, const uint8_t* at)
{
    switch (format) {
    case D3DFMT_A8R8G8B8: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    case D3DFMT_X8R8G8B8: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v | 0xFF000000u;
    }
    case D3DFMT_R5G6B5: {
        uint32_t p = Load16(at);
        return Argb(255, Widen(p >> 11, 5), Widen((p >> 5) & 63, 6), Widen(p & 31, 5));
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        uint32_t p = Load16(at);
        uint32_t a = (format == D3DFMT_X1R5G5B5 || (p & 0x8000)) ? 255 : 0;
        return Argb(a, Widen((p >> 10) & 31, 5), Widen((p >> 5) & 31, 5), Widen(p & 31, 5));
    }
    case D3DFMT_A4R4G4B4: {
        uint32_t p = Load16(at);
        // Multiplying by 17 repeats the nibble, so 15 becomes 255.
        return Argb((p >> 12) * 17, ((p >> 8) & 15) * 17, ((p >> 4) & 15) * 17, (p & 15) * 17);
    }
    case D3DFMT_L8: return Argb(255, at[0], at[0], at[0]);
    // Palette, block and depth formats cannot be read one pixel at a time here and give 0.
    default: return 0;
    }
}

void RsPixel_Write(D3DFORMAT format, uint8_t* at, uint32_t argb)
{
    uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    uint32_t p;
    switch (format) {
    case D3DFMT_A8R8G8B8: std::memcpy(at, &argb, 4); return;
    case D3DFMT_X8R8G8B8:
        argb |= 0xFF000000u; // the unused byte is stored as ones
        std::memcpy(at, &argb, 4);
        return;
    // Low bits are dropped, not rounded. A channel widened by RsPixel_Read therefore returns to
    // its original bits: 132 & 0xF8 is 128, again 16 in five bits.
    case D3DFMT_R5G6B5: p = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3; break;
    case D3DFMT_X1R5G5B5: p = 0x8000 | (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; break;
    case D3DFMT_A1R5G5B5: p = (a & 0x80) << 8 | (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; break;
    case D3DFMT_A4R4G4B4: p = (a & 0xF0) << 8 | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4; break;
    // The weights sum to 1000, so white stays 255 and the result cannot overflow a byte.
    case D3DFMT_L8:
        // Rec. 601 luma weights, rounded.
        at[0] = uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
        return;
    default: return;
    }
    at[0] = uint8_t(p), at[1] = uint8_t(p >> 8);
}

void RsDxt_DecodeBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16])
{
    if (format == D3DFMT_DXT1) {
        DecodeColourBlock(block, true, out);
        return;
    }
    // DXT2-5: 8 bytes of alpha, then an always four-colour block.
    DecodeColourBlock(block + 8, false, out);
    // Colours are left as stored, so DXT2 decodes exactly like DXT3, and DXT4 like DXT5.
    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
        // Explicit alpha: 16 four-bit values, low nibble first.
        for (int i = 0; i < 16; ++i) {
            uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
            out[i] = (out[i] & 0x00FFFFFF) | (nibble * 17) << 24;
        }
    } else {
        DecodeInterpolatedAlpha(block, out);
    }
}

bool RsImage_Decode(D3DFORMAT format, const uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height,
                    const uint32_t* palette, uint32_t* out)
{
    const RsFormatInfo* info = RsFormat_Info(format);
    // On failure out is untouched.
    if (!info || info->depth) return false;
    if (info->blockBytes) {
        uint32_t block[16];
        for (uint32_t by = 0; by < (height + 3) / 4; ++by)
            for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
                RsDxt_DecodeBlock(format, bits + size_t(by) * pitch + size_t(bx) * info->blockBytes, block);
                // Edge blocks are clipped to the image: at width 5 the second block contributes
                // only its first column.
                for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
                    for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
                        out[size_t(by * 4 + y) * width + bx * 4 + x] = block[y * 4 + x];
            }
        return true;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + size_t(y) * pitch;
        uint32_t* dst = out + size_t(y) * width;
        if (format == D3DFMT_P8) {
            // palette must cover every index used; without one the index itself becomes an opaque
            // grey.
            for (uint32_t x = 0; x < width; ++x) dst[x] = palette ? palette[row[x]] : Argb(255, row[x], row[x], row[x]);
        } else {
            for (uint32_t x = 0; x < width; ++x) dst[x] = RsPixel_Read(format, row + size_t(x) * info->bytesPerPixel);
        }
    }
    return true;
}
