/*
 * Checks a palette quantiser against palettes and indices worked out by hand. Pixels are added to
 * a quantiser, a palette is resolved from what it gathered, and an image is then matched to get
 * one palette index per pixel. Matching follows resolving, because its indices are read against
 * the palette just resolved. The fixture holds one quantiser and keeps the images its tests make,
 * so that both are released while the engine is still up. Colours are compared exactly, which also
 * pins down how cell means are rounded.
 */
#include "render/core/palquant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/core.h"
#include "tests/render/core/test_engine.h"

namespace {

bool Same(const GrRGBA& a, const GrRGBA& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

class PalQuantTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(GrPalQuantInit(&pq_), 1);
    }
    void TearDown() override
    {
        // The quantiser and the images go before the base class ends the engine they were made
        // under.
        GrPalQuantTerm(&pq_);
        for (GrImage* i : images_) {
            GrImageDestroy(i);
        }
        EngineTest::TearDown();
    }
    // A one-row 32-bit image of the given colours.
    GrImage* Row(const std::vector<GrRGBA>& colours)
    {
        // The row stays owned by the fixture through images_, so a test must not destroy it. With
        // a height of 1 the pixels can be written by index without using the stride.
        GrImage* image = GrImageCreate(static_cast<std::int32_t>(colours.size()), 1, 32);
        EXPECT_NE(GrImageAllocatePixels(image), nullptr);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            reinterpret_cast<GrRGBA*>(image->cpPixels)[i] = colours[i];
        }
        images_.push_back(image);
        return image;
    }
    std::vector<std::uint8_t> Match(const GrImage* image)
    {
        // The 0xEE filler is 238, beyond the palettes resolved here, so an index that was never
        // written stands out.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(image->width), 0xEE);
        // At 8 bits a pixel takes one byte, so the image width serves as the row stride.
        GrPalQuantMatchImage(out.data(), image->width, 8, 0, &pq_, image);
        return out;
    }

    GrPalQuant pq_{};
    std::vector<GrImage*> images_;
};

TEST_F(PalQuantTest, TenDistinctColoursComeBackExactlyAndMapToThemselves)
{
    std::vector<GrRGBA> colours;
    for (int i = 0; i < 10; ++i) {
        // Each differs from the others in the top five bits of some channel.
        colours.push_back(GrRGBA{static_cast<std::uint8_t>(i * 24), static_cast<std::uint8_t>(255 - i * 16),
                                 static_cast<std::uint8_t>((i % 3) * 100), static_cast<std::uint8_t>(i < 5 ? 255 : 0)});
    }
    // Each colour twice, so the cell means are the colours themselves.
    std::vector<GrRGBA> pixels = colours;
    pixels.insert(pixels.end(), colours.begin(), colours.end());
    GrImage* image = Row(pixels);
    ASSERT_EQ(GrPalQuantAddImage(&pq_, image, 1.0f), 1);
    GrRGBA palette[256];
    // The 0xCC filler proves that entries 10 to 255 are zeroed by the resolve rather than left
    // over.
    std::memset(palette, 0xCC, sizeof palette);
    ASSERT_EQ(GrPalQuantResolvePalette(palette, 256, &pq_), 10);
    for (int i = 10; i < 256; ++i) {
        ASSERT_TRUE(Same(palette[i], GrRGBA{0, 0, 0, 0})) << "entry " << i << " must be zeroed";
    }
    const std::vector<std::uint8_t> indices = Match(image);
    // The order of the entries is not fixed, so the test only asks that each of the ten is hit.
    std::vector<bool> used(10, false);
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        ASSERT_LT(indices[x], 10);
        EXPECT_TRUE(Same(palette[indices[x]], pixels[x])) << "pixel " << x;
        used[indices[x]] = true;
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(used[i]) << "entry " << i << " unused";
    }
}

TEST_F(PalQuantTest, OneColourAndNearColoursShareOneEntry)
{
    for (std::int32_t maxColours : {16, 256}) {
        // A quantiser of its own per round: pq_ would carry the pixels of round 16 into round 256.
        GrPalQuant pq{};
        ASSERT_EQ(GrPalQuantInit(&pq), 1);
        GrImage* image = Row({GrRGBA{40, 80, 120, 255}, GrRGBA{40, 80, 120, 255}});
        GrPalQuantAddImage(&pq, image, 1.0f);
        GrRGBA palette[256];
        EXPECT_EQ(GrPalQuantResolvePalette(palette, maxColours, &pq), 1) << maxColours;
        EXPECT_TRUE(Same(palette[0], GrRGBA{40, 80, 120, 255}));
        GrPalQuantTerm(&pq);
    }

    // 8 and 15 agree in their top five bits (cell 1): one entry, their mean
    // 11.5 -> trunc(255.9999 * 11.5 / 255) = 11.
    GrImage* near = Row({GrRGBA{8, 8, 8, 255}, GrRGBA{15, 15, 15, 255}});
    GrPalQuantAddImage(&pq_, near, 1.0f);
    GrRGBA palette[16];
    ASSERT_EQ(GrPalQuantResolvePalette(palette, 16, &pq_), 1);
    EXPECT_TRUE(Same(palette[0], GrRGBA{11, 11, 11, 255}));
    EXPECT_EQ(Match(near), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(PalQuantTest, EmptyQuantiserResolvesToNoColours)
{
    GrRGBA palette[16];
    // The palette is left unset on purpose: with no colours found, the resolve still has to zero
    // its last entry.
    EXPECT_EQ(GrPalQuantResolvePalette(palette, 16, &pq_), 0);
    EXPECT_TRUE(Same(palette[15], GrRGBA{0, 0, 0, 0}));
}

TEST_F(PalQuantTest, TwoClustersSplitIntoTheirMeans)
{
    // Six cells in two clusters, two palette entries: the variance split
    // must separate dark from light.
    const std::vector<GrRGBA> dark = {{0, 0, 0, 255}, {8, 0, 0, 255}, {0, 8, 0, 255}};
    const std::vector<GrRGBA> light = {{255, 255, 255, 255}, {247, 255, 255, 255}, {255, 247, 255, 255}};
    std::vector<GrRGBA> all = dark;
    all.insert(all.end(), light.begin(), light.end());
    GrImage* image = Row(all);
    GrPalQuantAddImage(&pq_, image, 1.0f);
    GrRGBA palette[2];
    ASSERT_EQ(GrPalQuantResolvePalette(palette, 2, &pq_), 2);
    // Means: dark (8/3, 8/3, 0), light (757/3, 757/3, 255); each channel
    // trunc(255.9999 * mean / 255).
    EXPECT_TRUE(Same(palette[0], GrRGBA{2, 2, 0, 255}));
    EXPECT_TRUE(Same(palette[1], GrRGBA{253, 253, 255, 255}));
    EXPECT_EQ(Match(image), (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1}));

    // Packed 4-bit output: even pixel in the low nibble.
    std::vector<std::uint8_t> packed(3, 0);
    // Indices 0,0 then 0,1 then 1,1 fill three bytes; in the second the odd pixel's 1 lands in the
    // high nibble, giving 0x10.
    GrPalQuantMatchImage(packed.data(), 3, 4, 1, &pq_, image);
    EXPECT_EQ(packed, (std::vector<std::uint8_t>{0x00, 0x10, 0x11}));
}

TEST_F(PalQuantTest, PalettisedImagesAddThroughTheirPalette)
{
    GrImage* image = GrImageCreate(2, 1, 8);
    ASSERT_NE(GrImageAllocatePixels(image), nullptr);
    images_.push_back(image);
    image->palette[3] = GrRGBA{0, 0, 255, 255};
    image->palette[200] = GrRGBA{255, 0, 0, 128};
    image->cpPixels[0] = 200;
    image->cpPixels[1] = 3;
    GrPalQuantAddImage(&pq_, image, 1.0f);
    GrRGBA palette[16];
    ASSERT_EQ(GrPalQuantResolvePalette(palette, 16, &pq_), 2);
    const std::vector<std::uint8_t> indices = Match(image);
    // Looked up through the indices, since either colour may come first in the palette.
    EXPECT_TRUE(Same(palette[indices[0]], GrRGBA{255, 0, 0, 128}));
    EXPECT_TRUE(Same(palette[indices[1]], GrRGBA{0, 0, 255, 255}));
}

} // namespace
