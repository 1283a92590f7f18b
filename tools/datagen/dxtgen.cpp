/*
 * Turns an RGBA picture into DXT blocks and wraps them in a native texture chunk.
 * DxtGen_NativeTexture encodes the picture, halves its pixels and repeats down to 1 x 1, then
 * writes one header followed by the levels. For each level DxtGen_Encode cuts 4 x 4 blocks with
 * Gather and passes them to the colour encoder, after one of the two alpha encoders for DXT3 and
 * DXT5. Nothing is kept between calls, and numbers of several bytes are written lowest byte first.
 */
#include "tools/datagen/dxtgen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/raster.h"
#include "render/core/texture.h"

namespace {

using Block = std::array<std::array<uint8_t, 4>, 16>; // 16 pixels, r, g, b, a

// The 4 x 4 block at (bx, by), edges repeated past the picture.
Block Gather(int32_t width, int32_t height, const uint8_t* rgba, int32_t bx, int32_t by)
{
    Block b{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // With a width of 5, block 1 asks for columns 4 to 7 and gets column 4 four times. Mip
            // levels smaller than 4 x 4 rely on this too.
            const int32_t sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
            std::memcpy(b[y * 4 + x].data(), rgba + (static_cast<size_t>(sy) * width + sx) * 4, 4);
        }
    return b;
}

// The low bits are dropped, not rounded: 255 packs to 31 and comes back from Expand as 248 (252
// for green).
uint16_t Pack565(const uint8_t* c) { return static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3); }

// The decoder's expansion of a 565 colour.
std::array<int, 3> Expand(uint16_t c) { return {(c >> 8) & 0xF8, (c >> 3) & 0xFC, (c << 3) & 0xFF}; }

int Distance(const std::array<int, 3>& a, const uint8_t* b)
{
    const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return dr * dr + dg * dg + db * db;
}

// Colour block: end points, then 2-bit indices a row, lowest bits first.
// `punchThrough` uses the three-colour mode with index 3 for pixels whose
// alpha is below 128; otherwise the four-colour mode (colour0 > colour1),
// which DXT3 and DXT5 always take.
void EncodeColours(const Block& b, bool punchThrough, uint8_t out[8])
{
    // The two opaque pixels farthest apart span the block.
    int first = -1, second = -1, widest = -1;
    // j starts at i, so a block of one colour or with one opaque pixel still sets both end points:
    // its distance of 0 beats the initial -1. A wholly transparent punch-through block leaves both
    // at -1 and gets black end points.
    for (int i = 0; i < 16; ++i) {
        if (punchThrough && b[i][3] < 128) continue;
        for (int j = i; j < 16; ++j) {
            if (punchThrough && b[j][3] < 128) continue;
            const int dr = b[i][0] - b[j][0], dg = b[i][1] - b[j][1], db = b[i][2] - b[j][2];
            const int d = dr * dr + dg * dg + db * db;
            if (d > widest) widest = d, first = i, second = j;
        }
    }
    uint16_t c0 = first >= 0 ? Pack565(b[first].data()) : 0;
    uint16_t c1 = second >= 0 ? Pack565(b[second].data()) : 0;
    // Four-colour mode wants c0 > c1, three-colour mode c0 <= c1.
    if (punchThrough ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    // A DXT1 decoder reads equal end points as three-colour mode, where index 3 is transparent, so
    // an opaque pixel must then stay at index 0.
    const bool equal = c0 == c1;
    const auto e0 = Expand(c0), e1 = Expand(c1);
    std::array<std::array<int, 3>, 4> palette{e0, e1, e0, e0};
    for (int k = 0; k < 3; ++k) {
        if (punchThrough) {
            palette[2][k] = (e0[k] + e1[k]) / 2;
        } else {
            // End points of 248 and 0 give 165 and 82 here; the division truncates.
            palette[2][k] = (2 * e0[k] + e1[k]) / 3;
            palette[3][k] = (e0[k] + 2 * e1[k]) / 3;
        }
    }
    out[0] = static_cast<uint8_t>(c0), out[1] = static_cast<uint8_t>(c0 >> 8);
    out[2] = static_cast<uint8_t>(c1), out[3] = static_cast<uint8_t>(c1 >> 8);
    for (int row = 0; row < 4; ++row) {
        uint8_t bits = 0;
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = b[row * 4 + x].data();
            int index = 0;
            if (punchThrough && p[3] < 128) {
                index = 3;
            } else if (!equal) {
                const int choices = punchThrough ? 3 : 4;
                for (int k = 1; k < choices; ++k)
                    if (Distance(palette[k], p) < Distance(palette[index], p)) index = k;
            }
            // Indices 0, 1, 2, 3 from left to right make 0 + 4 + 32 + 192 = 228.
            bits = static_cast<uint8_t>(bits | index << (2 * x));
        }
        out[4 + row] = bits;
    }
}

// Explicit alpha: a nibble a pixel, rounded, lowest nibble first.
void EncodeExplicitAlpha(const Block& b, uint8_t out[8])
{
    for (int i = 0; i < 8; ++i) {
        // Adding 127 rounds to the nearest of the 16 steps: alpha 128 gives 2047 / 255 = 8, alpha
        // 8 gives 0 and alpha 9 gives 1.
        const int lo = (b[2 * i][3] * 15 + 127) / 255, hi = (b[2 * i + 1][3] * 15 + 127) / 255;
        out[i] = static_cast<uint8_t>(lo | hi << 4);
    }
}

// Interpolated alpha: the block's highest and lowest alpha as alpha0 >
// alpha1 (eight steps), or one alpha when the block has only one; 3-bit
// indices in two 24-bit groups, lowest bits first.
void EncodeInterpolatedAlpha(const Block& b, uint8_t out[8])
{
    int a0 = 0, a1 = 255;
    for (const auto& p : b) a0 = std::max<int>(a0, p[3]), a1 = std::min<int>(a1, p[3]);
    std::array<int, 8> steps{a0, a1, a0, a0, a0, a0, a0, a0};
    // Alphas 255 and 0 put 218 at index 2 and 36 at index 7. With a0 equal to a1 the decoder takes
    // its other mode, where indices 6 and 7 mean 0 and 255, so every pixel is left at index 0.
    if (a0 > a1)
        for (int k = 1; k <= 6; ++k) steps[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    out[0] = static_cast<uint8_t>(a0);
    out[1] = static_cast<uint8_t>(a1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int index = 0;
        if (a0 > a1)
            for (int k = 1; k < 8; ++k)
                if (std::abs(steps[k] - b[i][3]) < std::abs(steps[index] - b[i][3])) index = k;
        // Pixel 8 starts at bit 24, so one 48-bit number written low byte first already has the
        // layout of the two groups.
        bits |= static_cast<uint64_t>(index) << (3 * i);
    }
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The next mip level: each side halved (at least 1), a box filter of the
// pixels it covers.
std::vector<uint8_t> Halve(int32_t width, int32_t height, const std::vector<uint8_t>& rgba)
{
    const int32_t w = std::max(width / 2, 1), h = std::max(height / 2, 1);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0, count = 0;
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        // The clamp takes effect only for a side of 1, where the same pixel counts
                        // twice and the average is unchanged. An odd side such as 5 halves to 2,
                        // and its last column is not read.
                        const int32_t sx = std::min(2 * x + dx, width - 1), sy = std::min(2 * y + dy, height - 1);
                        sum += rgba[(static_cast<size_t>(sy) * width + sx) * 4 + c];
                        ++count;
                    }
                out[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>((sum + count / 2) / count);
            }
    return out;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

bool DxtGen_HasPunchThrough(int32_t width, int32_t height, const uint8_t* rgba)
{
    // A negative side counts as 0; converted straight to size_t it would become a huge count.
    for (size_t i = 0; i < static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)); ++i)
        if (rgba[i * 4 + 3] < 128) return true;
    return false;
}

std::vector<uint8_t> DxtGen_Encode(DxtKind kind, int32_t width, int32_t height, const uint8_t* rgba)
{
    std::vector<uint8_t> out;
    if (width <= 0 || height <= 0) return out;
    // Decided once for the whole picture, so one transparent pixel puts every block of it into
    // three-colour mode.
    const bool punchThrough = kind == DxtKind::Dxt1 && DxtGen_HasPunchThrough(width, height, rgba);
    const int32_t across = (width + 3) / 4, down = (height + 3) / 4;
    const size_t blockBytes = kind == DxtKind::Dxt1 ? 8 : 16;
    out.resize(static_cast<size_t>(across) * down * blockBytes);
    uint8_t* at = out.data();
    for (int32_t by = 0; by < down; ++by)
        for (int32_t bx = 0; bx < across; ++bx, at += blockBytes) {
            const Block b = Gather(width, height, rgba, bx, by);
            if (kind == DxtKind::Dxt1) {
                EncodeColours(b, punchThrough, at);
                continue;
            }
            if (kind == DxtKind::Dxt3)
                EncodeExplicitAlpha(b, at);
            else
                EncodeInterpolatedAlpha(b, at);
            EncodeColours(b, false, at + 8);
        }
    return out;
}

std::vector<uint8_t> DxtGen_NativeTexture(DxtKind kind, const std::string& name, int32_t width, int32_t height,
                                          const uint8_t* rgba)
{
    std::vector<uint8_t> out;
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return out;
    // Every level down to 1 x 1, each encoded on its own.
    std::vector<std::vector<uint8_t>> levels;
    std::vector<uint8_t> pixels(rgba, rgba + static_cast<size_t>(width) * height * 4);
    // A picture of 8 x 2 yields 8 x 2, 4 x 1, 2 x 1 and 1 x 1. The limit on the sides keeps the
    // count to at most 16, which fits the single byte it is stored in.
    for (int32_t w = width, h = height;; w = std::max(w / 2, 1), h = std::max(h / 2, 1)) {
        levels.push_back(DxtGen_Encode(kind, w, h, pixels.data()));
        if (w == 1 && h == 1) break;
        // Halved from the unencoded pixels, so block compression losses do not add up from level
        // to level.
        pixels = Halve(w, h, pixels);
    }
    // The top level can speak for all of them: averages of alphas of at least 128 are at least 128
    // themselves, so no smaller level needs transparency when the top one has none.
    const bool alpha = kind != DxtKind::Dxt1 || DxtGen_HasPunchThrough(width, height, rgba);
    int32_t format = kind != DxtKind::Dxt1 ? grRASTERFORMAT4444 : alpha ? grRASTERFORMAT1555 : grRASTERFORMAT565;
    if (levels.size() > 1) format |= grRASTERFORMATMIPMAP;

    std::vector<uint8_t> payload;
    Put32(payload, 8); // the Direct3D 8 platform
    Put32(payload, 0x1100 | grFILTERLINEARMIPLINEAR);
    // Zero filling ends a name of 31 characters and supplies the empty mask name in the second
    // half.
    char names[2][32] = {};
    std::memcpy(names[0], name.data(), std::min<size_t>(name.size(), 31));
    payload.insert(payload.end(), &names[0][0], &names[0][0] + 64);
    Put32(payload, static_cast<uint32_t>(format));
    Put32(payload, alpha ? 1 : 0);
    payload.push_back(static_cast<uint8_t>(width)), payload.push_back(static_cast<uint8_t>(width >> 8));
    payload.push_back(static_cast<uint8_t>(height)), payload.push_back(static_cast<uint8_t>(height >> 8));
    payload.push_back(16);
    payload.push_back(static_cast<uint8_t>(levels.size()));
    payload.push_back(static_cast<uint8_t>(grRASTERTYPETEXTURE));
    payload.push_back(static_cast<uint8_t>(kind));
    for (const auto& level : levels) {
        Put32(payload, static_cast<uint32_t>(level.size()));
        payload.insert(payload.end(), level.begin(), level.end());
    }
    Put32(out, grCHUNKSTRUCT);
    // The size leaves out this 12-byte chunk header. A 4 x 4 DXT1 picture has 88 bytes of fields
    // and three levels of 4 + 8 bytes: 124 here, 136 in the whole stream.
    Put32(out, static_cast<uint32_t>(payload.size()));
    Put32(out, GrChunkPackStamp(kGrLibraryVersion, kGrLibraryBuild));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
