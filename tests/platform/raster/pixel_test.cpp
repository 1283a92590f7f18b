#include <gtest/gtest.h>

#include <cstdio>

#include "platform/raster/pixel.h"

namespace {

TEST(Pixel, PackAndUnpackEachFormat)
{
    struct Case {
        D3DFORMAT format;
        uint32_t argb;     // written
        uint32_t stored;   // raw stored value (low bytes)
        uint32_t readBack; // read as 0xAARRGGBB
    };
    const Case cases[] = {
        // 565 keeps the top 5/6/5 bits; reading replicates them downwards.
        {D3DFMT_R5G6B5, 0xFFFF8000, 0xFC00, 0xFFFF8200},
        {D3DFMT_R5G6B5, 0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF},
        {D3DFMT_A1R5G5B5, 0xFFFF8000, 0xFE00, 0xFFFF8400},
        {D3DFMT_A1R5G5B5, 0x7F0000FF, 0x001F, 0x000000FF}, // alpha below 0x80 drops the bit
        {D3DFMT_X1R5G5B5, 0x00000000, 0x8000, 0xFF000000},
        {D3DFMT_A4R4G4B4, 0x7F102030, 0x7123, 0x77112233},
        {D3DFMT_A8R8G8B8, 0x12345678, 0x12345678, 0x12345678},
        {D3DFMT_X8R8G8B8, 0x00345678, 0xFF345678, 0xFF345678},
        // Luminance 0.299 R + 0.587 G + 0.114 B: 255, 128, 0 -> 151.4 -> 151.
        {D3DFMT_L8, 0xFFFF8000, 151, 0xFF979797},
    };
    for (const Case& c : cases) {
        uint8_t bytes[4] = {};
        RsPixel_Write(c.format, bytes, c.argb);
        uint32_t stored = uint32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24);
        uint32_t size = RsFormat_Info(c.format)->bytesPerPixel;
        if (size < 4) stored &= (1u << (8 * size)) - 1;
        EXPECT_EQ(stored, c.stored) << "format " << c.format;
        EXPECT_EQ(RsPixel_Read(c.format, bytes), c.readBack) << "format " << c.format;
    }
}

TEST(Pixel, PitchAndRowsOfBlockFormats)
{
    EXPECT_EQ(RsFormat_Pitch(D3DFMT_DXT1, 1), 8u);
    EXPECT_EQ(RsFormat_Pitch(D3DFMT_DXT1, 5), 16u);
    EXPECT_EQ(RsFormat_Pitch(D3DFMT_DXT4, 2), 16u);
    EXPECT_EQ(RsFormat_Rows(D3DFMT_DXT1, 1), 1u);
    EXPECT_EQ(RsFormat_Rows(D3DFMT_DXT1, 9), 3u);
    EXPECT_EQ(RsFormat_Pitch(D3DFMT_P8, 7), 7u);
    EXPECT_EQ(RsFormat_Pitch(D3DFMT_A4R4G4B4, 7), 14u);
    EXPECT_EQ(RsFormat_Info(0x12345), nullptr);
}

// A DXT block: two 16-bit R5G6B5 end points, then sixteen 2-bit codes, low
// bits first, row by row.
void ColourBlock(uint8_t* b, uint16_t c0, uint16_t c1, uint32_t codes)
{
    b[0] = uint8_t(c0), b[1] = uint8_t(c0 >> 8), b[2] = uint8_t(c1), b[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(codes >> (8 * i));
}

TEST(Dxt, Dxt1FourAndThreeColourModes)
{
    uint8_t block[8];
    uint32_t out[16];
    // Codes 0, 1, 2, 3 in the first row.
    const uint32_t codes = 0 | 1 << 2 | 2 << 4 | 3 << 6;

    // Pure red over pure blue: c0 > c1, four colours at thirds.
    ColourBlock(block, 0xF800, 0x001F, codes);
    RsDxt_DecodeBlock(D3DFMT_DXT1, block, out);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF0000FFu);
    EXPECT_EQ(out[2], 0xFFAA0055u); // (2*255 + 0)/3 = 170, (0 + 255)/3 = 85
    EXPECT_EQ(out[3], 0xFF5500AAu);
    EXPECT_EQ(out[4], 0xFFFF0000u); // second row: code 0

    // Blue over red: c0 <= c1 selects three colours and transparent black.
    ColourBlock(block, 0x001F, 0xF800, codes);
    RsDxt_DecodeBlock(D3DFMT_DXT1, block, out);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[1], 0xFFFF0000u);
    EXPECT_EQ(out[2], 0xFF7F007Fu); // midpoint (255 + 0)/2 = 127
    EXPECT_EQ(out[3], 0x00000000u);

    // Equal end points are three-colour mode too.
    ColourBlock(block, 0x07E0, 0x07E0, codes);
    RsDxt_DecodeBlock(D3DFMT_DXT1, block, out);
    EXPECT_EQ(out[2], 0xFF00FF00u);
    EXPECT_EQ(out[3], 0x00000000u);
}

TEST(Dxt, Dxt3ExplicitAlphaAndAlwaysFourColours)
{
    uint8_t block[16] = {};
    // Alpha nibbles 0, 8, 15 for the first three pixels.
    block[0] = 0x80, block[1] = 0x0F;
    ColourBlock(block + 8, 0x001F, 0xF800, 0 | 1 << 2 | 2 << 4 | 3 << 6);
    uint32_t out[16];
    RsDxt_DecodeBlock(D3DFMT_DXT3, block, out);
    EXPECT_EQ(out[0], 0x000000FFu);
    EXPECT_EQ(out[1], 0x88FF0000u);
    // c0 <= c1 still gives the four-colour mix in DXT2-5.
    EXPECT_EQ(out[2], 0xFF5500AAu);
    EXPECT_EQ(out[3], 0x00AA0055u);
}

// DXT5 alpha: a0, a1 and sixteen 3-bit codes.
void AlphaBlock(uint8_t* b, uint8_t a0, uint8_t a1, const int codes[8])
{
    b[0] = a0, b[1] = a1;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(codes[i]) << (3 * i);
    for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(bits >> (8 * i));
}

TEST(Dxt, Dxt5SixAndFourStepAlpha)
{
    const int codes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t block[16] = {};
    ColourBlock(block + 8, 0xFFFF, 0x0000, 0);
    uint32_t out[16];

    // a0 > a1: six interpolated steps (7 - i) a0 / 7 + i a1 / 7.
    AlphaBlock(block, 255, 0, codes);
    RsDxt_DecodeBlock(D3DFMT_DXT5, block, out);
    const uint32_t six[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] >> 24, six[i]) << "code " << i;
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xFFFFFFu);

    // a0 <= a1: four steps, then 0 and 255.
    AlphaBlock(block, 0, 255, codes);
    RsDxt_DecodeBlock(D3DFMT_DXT5, block, out);
    const uint32_t four[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] >> 24, four[i]) << "code " << i;
}

TEST(Dxt, ImagesSmallerThanABlockDecodeTheirCorner)
{
    uint8_t block[8];
    ColourBlock(block, 0xF800, 0x001F, 0 | 1 << 2 | 1 << 8); // (0,0) red, (1,0) blue, (0,1) blue
    uint32_t out[4];
    ASSERT_TRUE(RsImage_Decode(D3DFMT_DXT1, block, 8, 2, 2, nullptr, out));
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF0000FFu);
    EXPECT_EQ(out[2], 0xFF0000FFu);
    EXPECT_EQ(out[3], 0xFFFF0000u);
}

} // namespace
