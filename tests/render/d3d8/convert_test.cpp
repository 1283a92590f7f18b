// Image and raster conversion on the software device: single-pixel packing,
// the format an image calls for, and images written into rasters of each
// format and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "render/core/image.h"
#include "render/d3d8/convert.h"
#include "tests/render/d3d8/raster_fixture.h"

namespace {

std::string Hex(std::uint32_t v)
{
    // The longest result is "0x" with eight digits and the terminator, 11 characters, so 16 are
    // enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

using PixelPacking = RasterDriverTest;

TEST_F(PixelPacking, ColoursPackByTheFormatTable)
{
    struct Case {
        const char* what;
        GrRGBA colour;
        std::int32_t format;
        std::uint32_t expected;
    };
    // r = 0xFF, g = 0x80, b = 0x00, a = 0xFF, and a half-transparent colour.
    const GrRGBA orange{0xFF, 0x80, 0x00, 0xFF};
    const GrRGBA glass{0x12, 0x34, 0x56, 0x78};
    // Each channel keeps its upper bits and is shifted into place. Orange in 565 is 31 << 11 | 32
    // << 5 | 0 = 0xF800 | 0x0400 = 0xFC00. In 1555 the alpha bit gives 0x8000, red 31 << 10 =
    // 0x7C00 and green 16 << 5 = 0x0200, together 0xFE00.
    const Case cases[] = {
        {"565", orange, grRASTERFORMAT565, 0xFC00},
        {"1555", orange, grRASTERFORMAT1555, 0xFE00},
        {"LUM8: (128*59 + 255*30) / 100", orange, grRASTERFORMATLUM8, 152},
        {"4444", orange, grRASTERFORMAT4444, 0xFF80},
        {"8888", orange, grRASTERFORMAT8888, 0xFFFF8000},
        {"888", orange, grRASTERFORMAT888, 0xFFFF8000},
        {"555", orange, grRASTERFORMAT555, 0x7E00},
        {"no format packs as 8888", glass, 0, 0x78123456},
        {"1555 alpha below half: 0x10 << 7 | 0x30 << 2 | 0x56 >> 3", glass, grRASTERFORMAT1555, 0x08CA},
        {"4444 of glass", glass, grRASTERFORMAT4444, 0x7135},
        {"LUM8 scaled by alpha: ((52*59 + 86*11 + 18*30) / 100) * 120 / 255", glass, grRASTERFORMATLUM8, 21},
        {"888 forces alpha", glass, grRASTERFORMAT888, 0xFF123456},
    };
    for (const Case& c : cases) {
        std::uint32_t got = 0;
        GrRGBA colour = c.colour;
        ASSERT_EQ(GrD3D8RGBToPixel(&got, &colour, c.format), 1) << c.what;
        EXPECT_EQ(got, c.expected) << c.what << ": expected " << Hex(c.expected) << ", got " << Hex(got);
    }
    std::uint32_t out = 0;
    GrRGBA colour = orange;
    // A format outside the table is refused with 0 and an error. The code has its top bit set,
    // hence the cast to the signed type that errors are kept in.
    EXPECT_EQ(GrD3D8RGBToPixel(&out, &colour, grRASTERFORMAT16), 0);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x8000000D));
}

TEST_F(PixelPacking, PixelsUnpackByTheFormatTable)
{
    struct Case {
        const char* what;
        std::uint32_t pixel;
        std::int32_t format;
        GrRGBA expected;
    };
    // Short channels are widened by filling with zero bits, not by repeating the upper ones, so a
    // full 5-bit channel comes back as 0xF8 and nibble 1 as 0x10. Alpha is the exception: nibble
    // 0xF becomes 0xFF while 7 becomes 0x70. In 0x7E1F the fields are 0, 31, 16 and 31, giving
    // 0xF8, 0x80, 0xF8. The palettised row reads the bytes in memory order as r, g, b, a, so red
    // is the lowest byte there but the third byte of an 8888 pixel, and the 888 bit does not force
    // alpha.
    const Case cases[] = {
        {"4444 opaque nibble", 0xF123, grRASTERFORMAT4444, {0x10, 0x20, 0x30, 0xFF}},
        {"4444 alpha 7", 0x7123, grRASTERFORMAT4444, {0x10, 0x20, 0x30, 0x70}},
        {"1555 with alpha", 0xFE00, grRASTERFORMAT1555, {0xF8, 0x80, 0x00, 0xFF}},
        {"1555 without alpha", 0x7E1F, grRASTERFORMAT1555, {0xF8, 0x80, 0xF8, 0x00}},
        {"555 is opaque", 0x7E1F, grRASTERFORMAT555, {0xF8, 0x80, 0xF8, 0xFF}},
        {"565", 0xFC1F, grRASTERFORMAT565, {0xF8, 0x80, 0xF8, 0xFF}},
        {"LUM8", 0x5A, grRASTERFORMATLUM8, {0x5A, 0x5A, 0x5A, 0xFF}},
        {"8888", 0x80112233, grRASTERFORMAT8888, {0x11, 0x22, 0x33, 0x80}},
        {"888", 0x80112233, grRASTERFORMAT888, {0x11, 0x22, 0x33, 0xFF}},
        {"no format as 8888", 0x80112233, 0, {0x11, 0x22, 0x33, 0x80}},
        {"palettised: the bytes as they stand",
         0x44332211,
         grRASTERFORMATPAL8 | grRASTERFORMAT888,
         {0x11, 0x22, 0x33, 0x44}},
    };
    for (const Case& c : cases) {
        GrRGBA got{};
        std::uint32_t pixel = c.pixel;
        ASSERT_EQ(GrD3D8PixelToRGB(&got, &pixel, c.format), 1) << c.what;
        EXPECT_EQ(got.red, c.expected.red) << c.what;
        EXPECT_EQ(got.green, c.expected.green) << c.what;
        EXPECT_EQ(got.blue, c.expected.blue) << c.what;
        EXPECT_EQ(got.alpha, c.expected.alpha) << c.what;
    }
}

// ---- images ----

GrImage* Make32(std::int32_t w, std::int32_t h, const std::vector<GrRGBA>& pixels)
{
    // Builds a 32-bit image from w * h colours given row by row; the vector must hold at least
    // that many. The caller owns the image and destroys it.
    GrImage* image = GrImageCreate(w, h, 32);
    GrImageAllocatePixels(image);
    for (std::int32_t y = 0; y < h; ++y) {
        // Copied a row at a time because the image's stride may be larger than w * 4.
        std::memcpy(image->cpPixels + y * image->stride, &pixels[static_cast<std::size_t>(y * w)],
                    static_cast<std::size_t>(w) * 4);
    }
    return image;
}

// The 8-bit counterpart of Make32: one index per pixel, with a palette that may be shorter than
// 256 entries. The caller destroys the image.
GrImage* Make8(std::int32_t w, std::int32_t h, const std::vector<std::uint8_t>& indices,
               const std::vector<GrRGBA>& palette)
{
    GrImage* image = GrImageCreate(w, h, 8);
    GrImageAllocatePixels(image);
    for (int i = 0; i < 256; ++i) {
        // Entries beyond the given palette become opaque black, so only the colours a test lists
        // can bring alpha into the image.
        image->palette[i] =
            i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : GrRGBA{0, 0, 0, 0xFF};
    }
    for (std::int32_t y = 0; y < h; ++y) {
        std::memcpy(image->cpPixels + y * image->stride, &indices[static_cast<std::size_t>(y * w)],
                    static_cast<std::size_t>(w));
    }
    return image;
}

// Reads four bytes per pixel, so it is for 32-bit images only, and x and y must lie inside the
// image.
GrRGBA At(const GrImage* image, std::int32_t x, std::int32_t y)
{
    GrRGBA c{};
    std::memcpy(&c, image->cpPixels + y * image->stride + x * 4, 4);
    return c;
}

using ImageFormat = RasterDriverTest;

TEST_F(ImageFormat, AlphaAndDisplayDepthChooseTheFormat)
{
    struct Case {
        const char* what;
        bool shallow;
        // One pixel carries the alpha under test and the other is opaque, so a single pixel has to
        // be enough to change the choice.
        std::uint8_t alphas[2];
        std::int32_t expected;
    };
    // Alpha falls into three classes: opaque, masked (near 0 or full) and graded. A 32-bit display
    // only separates opaque (888) from the rest (8888), while a 16-bit one needs all three: 565,
    // 1555 and 4444. The 15 row shows that small alphas count as zero; 128 is already graded.
    const Case cases[] = {
        {"opaque, 32-bit display", false, {255, 255}, grRASTERFORMAT888},
        {"opaque, 16-bit display", true, {255, 255}, grRASTERFORMAT565},
        {"masked, 32-bit display", false, {0, 255}, grRASTERFORMAT8888},
        {"masked, 16-bit display", true, {0, 255}, grRASTERFORMAT1555},
        {"alpha 15 still counts as masked", true, {15, 255}, grRASTERFORMAT1555},
        {"half alpha, 32-bit display", false, {128, 255}, grRASTERFORMAT8888},
        {"half alpha, 16-bit display", true, {128, 255}, grRASTERFORMAT4444},
    };
    for (const Case& c : cases) {
        // The answer depends on the display's depth, so the driver is restarted on the right
        // adapter profile before the image is made and asked about.
        Restart(c.shallow ? Named("16-bit desktop") : TestProfile());
        GrImage* image = Make32(2, 1, {{1, 2, 3, c.alphas[0]}, {4, 5, 6, c.alphas[1]}});
        EXPECT_EQ(GrD3D8ImageGetFormat(image), c.expected) << c.what;
        GrImageDestroy(image);
    }
}

TEST_F(ImageFormat, PalettedImagesAskForAlphaOnlyWhenAPixelUsesIt)
{
    // Entry 2 is the transparent one. Whether an index refers to it is all that differs between
    // the paired cases.
    const std::vector<GrRGBA> palette = {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 0}};
    struct Case {
        const char* what;
        std::int32_t depth;
        std::vector<std::uint8_t> indices;
        std::int32_t expected;
    };
    // In the expected values the top digit goes with the palette depth, 2 for 8-bit and 4 for
    // 4-bit. The next digit is 6 when the used colours are opaque and 5 when a pixel uses the
    // transparent entry.
    const Case cases[] = {
        {"8-bit, transparent entry unused", 8, {0, 1, 1, 0}, 0x2600},
        {"8-bit, transparent entry used", 8, {0, 1, 2, 0}, 0x2500},
        {"4-bit, transparent entry unused", 4, {1, 1, 0, 0}, 0x4600},
        {"4-bit, transparent entry used", 4, {2, 1, 0, 0}, 0x4500},
    };
    for (const Case& c : cases) {
        GrImage* image = GrImageCreate(2, 2, c.depth);
        GrImageAllocatePixels(image);
        const int entries = c.depth == 4 ? 16 : 256;
        for (int i = 0; i < entries; ++i) {
            // The filler entries are opaque too, so no entry but number 2 could make the driver
            // ask for alpha.
            image->palette[i] = i < 3 ? palette[static_cast<std::size_t>(i)] : GrRGBA{0, 0, 0, 255};
        }
        for (int y = 0; y < 2; ++y) {
            // A 4-bit image also keeps one index per byte, so a row of two pixels is two bytes at
            // either depth.
            std::memcpy(image->cpPixels + y * image->stride, &c.indices[static_cast<std::size_t>(y * 2)], 2);
        }
        EXPECT_EQ(GrD3D8ImageGetFormat(image), c.expected) << c.what;
        GrImageDestroy(image);
    }
}

using ImageRaster = RasterDriverTest;

// A 32-bit image through a raster of each format and back: every channel
// keeps the bits its format stores (the upper ones), and alpha what the
// format can hold.
TEST_F(ImageRaster, RoundTripKeepsTheBitsEachFormatStores)
{
    // Every alpha is 0xFF, which survives the single bit of 1555 and the nibble of 4444, so one
    // expected alpha serves all the formats.
    const std::vector<GrRGBA> pixels = {
        {0xFF, 0x80, 0x00, 0xFF}, {0x12, 0x34, 0x56, 0xFF}, {0xAB, 0xCD, 0xEF, 0xFF},
        {0x01, 0xFE, 0x7F, 0xFF}, {0x9A, 0x00, 0x3C, 0xFF}, {0x00, 0x00, 0x00, 0xFF},
    };
    struct Case {
        std::int32_t format;
        std::uint8_t keep[4]; // masks of the bits kept in r, g, b, a
        bool alphaForced;
    };
    const Case cases[] = {
        {grRASTERFORMAT8888, {0xFF, 0xFF, 0xFF, 0xFF}, false}, {grRASTERFORMAT888, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {grRASTERFORMAT565, {0xF8, 0xFC, 0xF8, 0xFF}, true},   {grRASTERFORMAT555, {0xF8, 0xF8, 0xF8, 0xFF}, true},
        {grRASTERFORMAT1555, {0xF8, 0xF8, 0xF8, 0xFF}, false}, {grRASTERFORMAT4444, {0xF0, 0xF0, 0xF0, 0xFF}, false},
    };
    for (const Case& c : cases) {
        GrImage* image = Make32(3, 2, pixels);
        // The raster has the image's size, so nothing is resampled and each pixel can be compared
        // on its own.
        GrRaster* raster = GrRasterCreate(3, 2, 0, grRASTERTYPETEXTURE | c.format);
        ASSERT_NE(raster, nullptr) << Hex(c.format);
        ASSERT_EQ(GrRasterSetFromImage(raster, image), raster) << Hex(c.format);
        EXPECT_EQ(raster->cpPixels, nullptr); // the conversion's own lock is given back

        GrImage* back = GrImageCreate(3, 2, 32);
        GrImageAllocatePixels(back);
        ASSERT_EQ(GrImageSetFromRaster(back, raster), back);
        for (std::int32_t i = 0; i < 6; ++i) {
            // The second colour, (0x12, 0x34, 0x56), should come back from 565 as (0x10, 0x34,
            // 0x50): red and blue lose three bits, green only two.
            const GrRGBA want{static_cast<std::uint8_t>(pixels[static_cast<std::size_t>(i)].red & c.keep[0]),
                              static_cast<std::uint8_t>(pixels[static_cast<std::size_t>(i)].green & c.keep[1]),
                              static_cast<std::uint8_t>(pixels[static_cast<std::size_t>(i)].blue & c.keep[2]), 0xFF};
            const GrRGBA got = At(back, i % 3, i / 3);
            EXPECT_EQ(got.red, want.red) << Hex(c.format) << " pixel " << i;
            EXPECT_EQ(got.green, want.green) << Hex(c.format) << " pixel " << i;
            EXPECT_EQ(got.blue, want.blue) << Hex(c.format) << " pixel " << i;
            EXPECT_EQ(got.alpha, want.alpha) << Hex(c.format) << " pixel " << i;
        }
        GrImageDestroy(back);
        GrImageDestroy(image);
        GrRasterDestroy(raster);
    }
}

TEST_F(ImageRaster, LockedBytesArePackedPixels)
{
    GrImage* image = Make32(2, 1, {{0xFF, 0x80, 0x00, 0x80}, {0x12, 0x34, 0x56, 0xFF}});
    GrRaster* raster = GrRasterCreate(2, 1, 0, grRASTERTYPETEXTURE | grRASTERFORMAT4444);
    ASSERT_EQ(GrRasterSetFromImage(raster, image), raster);
    const std::uint8_t* p = GrRasterLock(raster, 0, grRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    // 4444: a, r, g, b nibbles from the top.
    EXPECT_EQ(p[0] | p[1] << 8, 0x8F80);
    EXPECT_EQ(p[2] | p[3] << 8, 0xF135);
    GrRasterUnlock(raster);
    // The raster is marked as having alpha once an image with a partly transparent pixel has been
    // written into it.
    EXPECT_EQ(GrD3D8RasterGetExt(raster)->alpha, 1);
    GrRasterDestroy(raster);
    GrImageDestroy(image);
}

TEST_F(ImageRaster, PalettedImageGoesIntoAPalettisedRasterAndBack)
{
    const std::vector<GrRGBA> palette = {{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 255}};
    const std::vector<std::uint8_t> indices = {2, 1, 0, 0, 1, 2, 2, 2};
    GrImage* image = Make8(4, 2, indices, palette);
    GrRaster* raster = GrRasterCreate(4, 2, 0, grRASTERTYPETEXTURE | grRASTERFORMATPAL8 | grRASTERFORMAT8888);
    ASSERT_NE(raster, nullptr);
    ASSERT_EQ(GrRasterSetFromImage(raster, image), raster);
    PALETTEENTRY device[256]{};
    // The raster's palette is looked up on the device by its own number. A PALETTEENTRY has no
    // alpha member, so alpha travels in peFlags: entry 1 is expected to hold 128 there.
    grD3D8.device->GetPaletteEntries(GrD3D8RasterGetExt(raster)->palette->number, device);
    EXPECT_EQ(device[1].peGreen, 50);
    EXPECT_EQ(device[1].peFlags, 128);

    GrImage* back8 = GrImageCreate(4, 2, 8);
    GrImageAllocatePixels(back8);
    ASSERT_EQ(GrImageSetFromRaster(back8, raster), back8);
    for (std::int32_t i = 0; i < 8; ++i) {
        // Into an 8-bit image the indices come back unchanged, along with the palette, so nothing
        // is matched or quantised again on the way.
        EXPECT_EQ(back8->cpPixels[(i / 4) * back8->stride + i % 4], indices[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(back8->palette[2].blue, 90);
    EXPECT_EQ(back8->palette[1].alpha, 128);

    GrImage* back32 = GrImageCreate(4, 2, 32);
    GrImageAllocatePixels(back32);
    ASSERT_EQ(GrImageSetFromRaster(back32, raster), back32);
    // Into a 32-bit image the indices are looked up. The first pixel has index 2, so its red is
    // 70, and the second has index 1, so its alpha is 128.
    const GrRGBA first = At(back32, 0, 0);
    EXPECT_EQ(first.red, 70);
    EXPECT_EQ(At(back32, 1, 0).alpha, 128);
    for (GrImage* i : {image, back8, back32}) {
        GrImageDestroy(i);
    }
    GrRasterDestroy(raster);
}

TEST_F(ImageRaster, OpaqueImageTurnsAnAlphaPaletteRasterInto888)
{
    std::vector<GrRGBA> pixels;
    for (int i = 0; i < 16; ++i) {
        // Sixteen different opaque colours: red climbs from 0 to 240 while green falls from 255 to
        // 15.
        pixels.push_back(GrRGBA{static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16), 7, 255});
    }
    GrImage* image = Make32(4, 4, pixels);
    GrRaster* raster = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | grRASTERFORMATPAL8 | grRASTERFORMAT8888);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(GrD3D8RasterGetExt(raster)->alpha, 1);
    ASSERT_EQ(GrRasterSetFromImage(raster, image), raster);
    // cFormat keeps the format flags shifted down by 8. The pixel format in the low four bits must
    // change from 8888 to 888 while the palette bit stays, and the raster's alpha mark, 1 at
    // creation, must drop to 0.
    EXPECT_EQ(raster->cFormat & 0x0F, grRASTERFORMAT888 >> 8);
    EXPECT_EQ(raster->cFormat & (grRASTERFORMATPAL8 >> 8), grRASTERFORMATPAL8 >> 8);
    EXPECT_EQ(GrD3D8RasterGetExt(raster)->alpha, 0);

    // 16 colours fit the palette: each comes back within one tree cell
    // (8 levels a channel at the quantiser's five levels).
    GrImage* back = GrImageCreate(4, 4, 32);
    GrImageAllocatePixels(back);
    GrImageSetFromRaster(back, raster);
    for (int i = 0; i < 16; ++i) {
        const GrRGBA got = At(back, i % 4, i / 4);
        EXPECT_NEAR(got.red, pixels[static_cast<std::size_t>(i)].red, 8) << i;
        EXPECT_NEAR(got.green, pixels[static_cast<std::size_t>(i)].green, 8) << i;
    }
    GrImageDestroy(back);
    GrImageDestroy(image);
    GrRasterDestroy(raster);
}

TEST_F(ImageRaster, LuminanceRasterAndItsGreyRamp)
{
    // Both pixels have the same colour and differ only in alpha, so the second byte shows the
    // scaling alone: 152 * 51 / 255 = 30 in whole numbers.
    GrImage* image = Make32(2, 1, {{255, 128, 0, 255}, {255, 128, 0, 51}});
    GrRaster* raster = GrRasterCreate(2, 1, 0, grRASTERTYPETEXTURE | grRASTERFORMATLUM8);
    ASSERT_EQ(GrRasterSetFromImage(raster, image), raster);
    const std::uint8_t* p = GrRasterLock(raster, 0, grRASTERLOCKREAD);
    EXPECT_EQ(p[0], 152);            // (128*59 + 255*30) / 100
    EXPECT_EQ(p[1], 152 * 51 / 255); // scaled by alpha
    GrRasterUnlock(raster);

    GrImage* back = GrImageCreate(2, 1, 8);
    GrImageAllocatePixels(back);
    // An 8-bit image takes the luminance bytes as its indices and gets a palette in which entry i
    // is the opaque grey i, so index 152 shows as grey 152. Three entries are sampled, both ends
    // included.
    ASSERT_EQ(GrImageSetFromRaster(back, raster), back);
    EXPECT_EQ(back->cpPixels[0], 152);
    for (int i : {0, 77, 255}) {
        EXPECT_EQ(back->palette[i].red, i);
        EXPECT_EQ(back->palette[i].blue, i);
        EXPECT_EQ(back->palette[i].alpha, 255);
    }
    GrImageDestroy(back);
    GrImageDestroy(image);
    GrRasterDestroy(raster);
}

TEST_F(ImageRaster, ResampledWhenTheSizesDiffer)
{
    // A 2x2 image into a 1x1 raster: the average of the four pixels.
    GrImage* image = Make32(2, 2, {{0, 0, 0, 255}, {200, 0, 0, 255}, {0, 100, 0, 255}, {0, 0, 40, 255}});
    GrRaster* raster = GrRasterCreate(1, 1, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    ASSERT_EQ(GrRasterSetFromImage(raster, image), raster);
    const std::uint8_t* p = GrRasterLock(raster, 0, grRASTERLOCKREAD);
    EXPECT_EQ(p[2], 50); // red: 200 / 4
    EXPECT_EQ(p[1], 25); // green: 100 / 4
    EXPECT_EQ(p[0], 10); // blue: 40 / 4
    GrRasterUnlock(raster);
    GrRasterDestroy(raster);
    GrImageDestroy(image);
}

TEST_F(ImageRaster, RefusedConversionsLeaveTheImageAsItWas)
{
    // An 8888 raster without a palette, which can be converted neither to an 8-bit nor to a 4-bit
    // image.
    GrRaster* raster = GrRasterCreate(2, 2, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    struct Case {
        std::int32_t depth;
        const char* text;
    };
    const Case cases[] = {
        {8, "Conversion from non palettised rasters to 8bit images is not supported"},
        {4, "Conversion from rasters to 4bit images is not supported"},
    };
    for (const Case& c : cases) {
        GrImage* image = GrImageCreate(2, 2, c.depth);
        GrImageAllocatePixels(image);
        // A known byte is written over both rows first, so that a conversion that wrote before
        // refusing would be noticed.
        std::memset(image->cpPixels, 0x5A, static_cast<std::size_t>(image->stride * 2));
        // Takes whatever error is pending, so that the code read after the call belongs to this
        // conversion.
        TakeError();
        GrImageSetFromRaster(image, raster);
        EXPECT_EQ(TakeErrorCode(), grERRORD3D8TEXT);
        EXPECT_STREQ(GrD3D8RasterGetErrorText(), c.text);
        EXPECT_EQ(image->cpPixels[0], 0x5A);
        GrImageDestroy(image);
    }
    // The raster is an ordinary one that is only marked as compressed for this check. The mark is
    // taken off again before the raster is destroyed.
    GrD3D8RasterGetExt(raster)->compressed = D3DFMT_DXT1;
    GrImage* image = GrImageCreate(2, 2, 32);
    GrImageAllocatePixels(image);
    EXPECT_EQ(GrImageSetFromRaster(image, raster), nullptr);
    EXPECT_STREQ(GrD3D8RasterGetErrorText(), "Conversion from compressed rasters is not supported.");
    GrD3D8RasterGetExt(raster)->compressed = 0;
    GrImageDestroy(image);
    GrRasterDestroy(raster);
}

TEST_F(ImageRaster, RefusedLockLeavesTheRasterAsItWas)
{
    GrImage* image = Make32(2, 2, std::vector<GrRGBA>(4, GrRGBA{1, 2, 3, 100}));
    // With grRASTERDONTALLOCATE the raster has no storage behind it, so the conversion fails when
    // it tries to lock. The image's alpha of 100 would otherwise have changed the raster's format
    // and alpha mark, so the checks below show that these are settled only after the lock has
    // succeeded and that no lock flag is left behind.
    GrRaster* raster = GrRasterCreate(2, 2, 0, grRASTERTYPETEXTURE | grRASTERFORMAT888 | grRASTERDONTALLOCATE);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(GrRasterSetFromImage(raster, image), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x8000000E));
    EXPECT_EQ(GrD3D8RasterGetExt(raster)->alpha, 0);
    EXPECT_EQ(raster->privateFlags, 0);
    GrRasterDestroy(raster);
    GrImageDestroy(image);
}

TEST_F(ImageRaster, FindRasterFormatForTexturesKeepsOnlyTheMipFlags)
{
    // The size is not a power of two and must be reported as it stands. Alpha 128 calls for 8888,
    // which replaces the 565 in the request, while the mipmap flag is carried over.
    GrImage* image = Make32(300, 3, std::vector<GrRGBA>(900, GrRGBA{1, 2, 3, 128}));
    std::int32_t w = 0, h = 0, depth = 0, flags = 0;
    ASSERT_NE(GrImageFindRasterFormat(image, grRASTERTYPETEXTURE | grRASTERFORMATMIPMAP | grRASTERFORMAT565, &w, &h,
                                      &depth, &flags),
              nullptr);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(flags, grRASTERTYPETEXTURE | grRASTERFORMATMIPMAP | grRASTERFORMAT8888);
    GrImageDestroy(image);
}

} // namespace
