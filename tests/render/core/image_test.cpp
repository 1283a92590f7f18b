/*
 * Exercises image headers, pixel blocks, conversion, gamma, resampling and format lookup against a
 * started engine. Images are built through Make, changed by one library call, checked byte by
 * byte, then destroyed by the test that made them. The file lookup tests need no disk: SetUp swaps
 * in a fake exists function, the tests register a fake reader, and both log the names they are
 * given, so the logs reveal the search order. Those logs and the answers the fakes give live in
 * globals, which SetUp empties before each test. Failure cases read the error with TakeError
 * straight after the call.
 */
#include "render/core/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/core/core.h"
#include "tests/render/core/test_engine.h"

namespace {

// Files that "exist" for the fake exists function, and every name asked.
std::set<std::string> existingFiles;
// Kept in call order, duplicates included, because tests compare the whole vector with the
// expected sequence of names.
std::vector<std::string> existsAsked;
std::vector<std::string> readerAsked;
// Exact name the fake reader accepts. A test has to set it before reading, since any other name
// makes the reader return null.
std::string readerSucceedsOn;

// The name is logged before the answer is worked out, so names reported as missing show up in the
// log too.
int FakeExists(const char* name)
{
    existsAsked.push_back(name);
    return existingFiles.count(name) ? 1 : 0;
}

// A reader that makes a 1x1 32-bit image for one chosen name.
GrImage* FakeReader(const char* name)
{
    readerAsked.push_back(name);
    // This compares the text, not the pointer, and is case-sensitive, so "a.TST" does not satisfy
    // "a.tst".
    if (readerSucceedsOn != name) {
        return nullptr;
    }
    // The image passes to whoever called the read function, and the tests destroy it there.
    GrImage* image = GrImageCreate(1, 1, 32);
    GrImageAllocatePixels(image);
    return image;
}
// Two writers, so that a re-registration can be seen to swap one function pointer for the other.
// What they return plays no part in the tests.
GrImage* WriterA(GrImage* image, const char*) { return image; }
GrImage* WriterB(GrImage* image, const char*) { return image; }

class ImageTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Globals outlive a test, so names left by an earlier one would otherwise break the exact
        // comparisons of the logs.
        existingFiles.clear();
        existsAsked.clear();
        readerAsked.clear();
        readerSucceedsOn.clear();
        // Installed after the base SetUp, so nothing done there can overwrite it.
        GrFileSystemGetInterface()->exists = FakeExists;
    }

    // Returns an image with its pixel block allocated, which the caller must destroy. The checks
    // are EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    GrImage* Make(std::int32_t w, std::int32_t h, std::int32_t depth)
    {
        GrImage* image = GrImageCreate(w, h, depth);
        EXPECT_NE(image, nullptr);
        EXPECT_NE(GrImageAllocatePixels(image), nullptr);
        return image;
    }
    // Valid for 32-bit images alone. The row offset is in bytes and is added before the cast, the
    // column counts whole pixels after it: with a stride of 20, pixel (2, 1) starts at byte 20 + 8
    // = 28.
    static GrRGBA& Pixel(GrImage* image, int x, int y)
    {
        return reinterpret_cast<GrRGBA*>(image->cpPixels + y * image->stride)[x];
    }
};

// Exact match of all four channels, alpha included, with no rounding allowance.
bool Same(const GrRGBA& a, const GrRGBA& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST_F(ImageTest, PixelBlockHoldsRowsPaddedToFourBytesThenThePalette)
{
    struct Case {
        std::int32_t width, height, depth, stride;
        std::size_t paletteEntries;
    } cases[] = {
        {5, 2, 8, 8, 256}, // 5 bytes a row, padded to 8
        {5, 2, 4, 8, 16},  // one byte per 4-bit pixel
        {5, 2, 32, 20, 0},
        {1, 1, 8, 4, 256},
    };
    for (const Case& c : cases) {
        GrImage* image = Make(c.width, c.height, c.depth);
        EXPECT_EQ(image->stride, c.stride) << c.width << "x" << c.height << "x" << c.depth;
        EXPECT_EQ(image->flags & grIMAGEALLOCATED, grIMAGEALLOCATED);
        if (c.paletteEntries) {
            // The palette starts right after the last padded row, at byte 8 * 2 = 16 for the 5x2
            // images, so it shares the pixel block and moves whenever the height or stride
            // changes.
            EXPECT_EQ(reinterpret_cast<std::uint8_t*>(image->palette), image->cpPixels + c.stride * c.height);
            // The whole palette is part of the block: writing it all is in bounds.
            std::memset(image->palette, 0xAB, c.paletteEntries * sizeof(GrRGBA));
        } else {
            EXPECT_EQ(image->palette, nullptr);
        }
        GrImageDestroy(image);
    }
}

TEST_F(ImageTest, AbsurdSizesAreRefusedWithoutAllocating)
{
    struct Case {
        std::int32_t width, height, depth;
    } cases[] = {
        {0x10000, 0x10000, 32}, // 16 GiB: width x height x 4 overflows 32 bits
        {0x7FFFFFFF, 2, 8},     // the stride alone overflows
        {0, 10, 32},
        {10, -1, 32},
        {10, 10, 16}, // not an image depth
    };
    for (const Case& c : cases) {
        GrImage* image = GrImageCreate(c.width, c.height, c.depth);
        // Creating the header succeeds even for impossible sizes. The refusal comes when pixels
        // are asked for.
        ASSERT_NE(image, nullptr);
        // Counted after the header exists, so that its own allocation cannot blur the comparison.
        const long before = testMemory.allocations;
        EXPECT_EQ(GrImageAllocatePixels(image), nullptr) << c.width << "x" << c.height << "x" << c.depth;
        EXPECT_EQ(testMemory.allocations, before);
        // Every refusal reports the same error, including the zero width, the negative height and
        // the unsupported depth.
        EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
        EXPECT_EQ(image->cpPixels, nullptr);
        GrImageDestroy(image);
    }
}

TEST_F(ImageTest, ResizeKeepsTheOverlappingRowsAndThePalette)
{
    GrImage* image = Make(3, 2, 8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Each byte encodes its position: row 1, column 1 holds 11. A row copied from the
            // wrong offset would show up as a wrong value.
            image->cpPixels[y * image->stride + x] = static_cast<std::uint8_t>(10 * y + x);
        }
    }
    // The last entry is used because the palette has to move as a whole: going from 2 to 3 rows of
    // stride 4 shifts its start from byte 8 to byte 12.
    image->palette[255] = GrRGBA{1, 2, 3, 4};
    // One column narrower and one row taller, so a single call covers cropping and growing. The
    // contents of the new third row are not checked.
    ASSERT_EQ(GrImageResize(image, 2, 3), image);
    EXPECT_EQ(image->stride, 4);
    const std::uint8_t expected[2][2] = {{0, 1}, {10, 11}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(image->cpPixels[y * image->stride + x], expected[y][x]) << x << "," << y;
        }
    }
    EXPECT_TRUE(Same(image->palette[255], GrRGBA{1, 2, 3, 4}));
    GrImageDestroy(image);

    // With no pixel block, a resize just changes the dimensions and allocates nothing.
    GrImage* header = GrImageCreate(4, 4, 32);
    EXPECT_EQ(GrImageResize(header, 9, 7), header);
    EXPECT_EQ(header->width, 9);
    EXPECT_EQ(header->cpPixels, nullptr);
    GrImageDestroy(header);
}

TEST_F(ImageTest, MaskTakesAlphaFromTheBrightestChannelOfTheMaskImage)
{
    // 2x1 palettised image, mask 2x1 with a palette whose brightness differs.
    GrImage* image = Make(2, 1, 8);
    image->palette[0] = GrRGBA{10, 20, 30, 255};
    image->palette[1] = GrRGBA{40, 50, 60, 255};
    // The indices are crossed, pixel 0 using entry 1, so a conversion that ignored the palette
    // lookup would give the wrong colours.
    image->cpPixels[0] = 1;
    image->cpPixels[1] = 0;
    GrImage* mask = Make(2, 1, 4);
    // The largest channel is 90 here and 200 in the next entry. Alpha starts at 0, so the values
    // checked later must come from GrImageMakeMask.
    mask->palette[2] = GrRGBA{0, 90, 7, 0};
    mask->palette[3] = GrRGBA{200, 0, 0, 0};
    mask->cpPixels[0] = 2;
    mask->cpPixels[1] = 3;

    ASSERT_EQ(GrImageMakeMask(mask), mask);
    EXPECT_EQ(mask->palette[2].alpha, 90);
    EXPECT_EQ(mask->palette[3].alpha, 200);
    ASSERT_EQ(GrImageApplyMask(image, mask), image);
    EXPECT_EQ(image->depth, 32) << "a palettised image becomes 32-bit";
    // Colour comes from the image (index 1, entry 40, 50, 60) and alpha from the mask at the same
    // position (index 2, alpha 90).
    EXPECT_TRUE(Same(Pixel(image, 0, 0), GrRGBA{40, 50, 60, 90}));
    EXPECT_TRUE(Same(Pixel(image, 1, 0), GrRGBA{10, 20, 30, 200}));

    // Three pixels against a mask of two: sizes must match exactly, nothing is cropped or
    // stretched.
    GrImage* wrongSize = Make(3, 1, 32);
    EXPECT_EQ(GrImageApplyMask(wrongSize, mask), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORIMAGESIZEMISMATCH);
    for (GrImage* i : {image, mask, wrongSize}) {
        GrImageDestroy(i);
    }
}

TEST_F(ImageTest, ConvertPixelsByDepthPair)
{
    GrImage* four = Make(2, 1, 4);
    four->palette[5] = GrRGBA{1, 2, 3, 4};
    four->palette[6] = GrRGBA{5, 6, 7, 8};
    four->cpPixels[0] = 5;
    four->cpPixels[1] = 0x16; // past the 16 entries: read by its low four bits (6)

    GrImage* eight = Make(2, 1, 8);
    // The destination comes first. Going from 4 to 8 bits keeps the index itself, so 5 stays 5.
    ASSERT_EQ(GrImageConvertPixels(eight, four), eight);
    EXPECT_EQ(eight->cpPixels[0], 5);

    GrImage* wide = Make(2, 1, 32);
    ASSERT_EQ(GrImageConvertPixels(wide, four), wide);
    EXPECT_TRUE(Same(Pixel(wide, 0, 0), GrRGBA{1, 2, 3, 4}));
    EXPECT_TRUE(Same(Pixel(wide, 1, 0), GrRGBA{5, 6, 7, 8}));

    // 32 -> 8 has no conversion here.
    EXPECT_EQ(GrImageConvertPixels(eight, wide), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORINVALIDDEPTH);

    // Convert carries the gamma-corrected bit.
    four->flags |= grIMAGEGAMMACORRECTED;
    GrImage* wide2 = Make(2, 1, 32);
    ASSERT_EQ(GrImageConvert(wide2, four), wide2);
    EXPECT_TRUE(wide2->flags & grIMAGEGAMMACORRECTED);
    for (GrImage* i : {four, eight, wide, wide2}) {
        GrImageDestroy(i);
    }
}

TEST_F(ImageTest, GammaOneIsTheIdentityAndOtherValuesFollowThePowerLaw)
{
    GrImage* image = Make(256, 1, 32);
    for (int i = 0; i < 256; ++i) {
        // Alpha runs opposite to the colour channels, so a correction that touched alpha would be
        // noticed.
        Pixel(image, i, 0) = GrRGBA{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)};
    }
    // The gamma value has to be set before correcting, because it decides the table contents that
    // GrImageGammaCorrect applies.
    ASSERT_EQ(GrImageSetGamma(1.0f), 1);
    ASSERT_EQ(GrImageGammaCorrect(image), image);
    EXPECT_TRUE(image->flags & grIMAGEGAMMACORRECTED);
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(Same(Pixel(image, i, 0), GrRGBA{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                                    static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)}))
            << "entry " << i;
    }

    // Gamma 2: entry = trunc(255 * sqrt(i / 255) + 0.5), inverse = trunc(255 * (i / 255)^2 + 0.5).
    ASSERT_EQ(GrImageSetGamma(2.0f), 1);
    const GrImageModule* module = GrImageGetModule();
    struct Case {
        int i, gamma, inverse;
    } cases[] = {{0, 0, 0}, {1, 16, 0}, {64, 128, 16}, {128, 181, 64}, {200, 226, 157}, {255, 255, 255}};
    // For i = 64 the gamma entry is 255 * sqrt(64 / 255) + 0.5 = 128.25, cut to 128, and the
    // inverse is 64 * 64 / 255 + 0.5 = 16.56, cut to 16.
    for (const Case& c : cases) {
        EXPECT_EQ(module->gammaTable[c.i], c.gamma) << c.i;
        EXPECT_EQ(module->invGammaTable[c.i], c.inverse) << c.i;
    }
    // The image already carries the corrected flag from the first pass, and a second call still
    // applies the table. Pixel 64 still held 64, as gamma 1 changed nothing.
    GrImageGammaCorrect(image);
    EXPECT_TRUE(Same(Pixel(image, 64, 0), GrRGBA{128, 128, 128, 191})) << "alpha is left alone";

    GrImage* noPalette = GrImageCreate(2, 2, 8);
    EXPECT_EQ(GrImageGammaCorrect(noPalette), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORBADARGUMENT);
    GrImageDestroy(noPalette);
    GrImageDestroy(image);
}

TEST_F(ImageTest, ReadTriesEachPathEntryInOrderThenStops)
{
    ASSERT_EQ(GrImageRegisterImageFormat("tst", FakeReader, nullptr), 1);
    // Entries are separated by semicolons and joined to the name as they stand, so each one brings
    // its own trailing backslash.
    ASSERT_EQ(GrImageSetPath("first\\;second\\"), 1);
    existingFiles = {"first\\pic.tst", "second\\pic.tst"};
    readerSucceedsOn = "second\\pic.tst";
    // The first entry's file exists but does not read; the second one does.
    GrImage* image = GrImageRead("pic.tst");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(existsAsked, (std::vector<std::string>{"first\\pic.tst", "second\\pic.tst"}));
    EXPECT_EQ(readerAsked, (std::vector<std::string>{"first\\pic.tst", "second\\pic.tst"}));
    GrImageDestroy(image);

    // Missing files are not handed to the reader; an absolute name skips the path.
    existsAsked.clear();
    readerAsked.clear();
    existingFiles = {"second\\pic.tst"};
    readerSucceedsOn = "c:\\pic.tst";
    // This name is not among the existing files, yet the reader receives it, so a denial from the
    // exists function does not stop an absolute name.
    image = GrImageRead("c:\\pic.tst");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(readerAsked, (std::vector<std::string>{"c:\\pic.tst"}));
    GrImageDestroy(image);
}

TEST_F(ImageTest, ExtensionsMatchInAllLowerOrAllUpperCaseOnly)
{
    ASSERT_EQ(GrImageRegisterImageFormat("Tst", FakeReader, nullptr), 1);
    struct Case {
        const char* name;
        bool reaches;
    } cases[] = {
        {"a.tst", true}, {"a.TST", true}, {"a.Tst", false}, {"dir.tst\\a", false}, {"dir.x/a.tst", true}, {"a", false},
    };
    for (const Case& c : cases) {
        readerAsked.clear();
        // The reader would accept each name in the table, so a null image means the extension was
        // not matched. A dot inside a directory name does not count as an extension.
        readerSucceedsOn = c.name;
        GrImage* image = GrImageRead(c.name);
        EXPECT_EQ(image != nullptr, c.reaches) << c.name;
        if (image) {
            GrImageDestroy(image);
        }
    }
}

TEST_F(ImageTest, ReRegisteringKeepsFunctionsItDoesNotReplace)
{
    ASSERT_EQ(GrImageRegisterImageFormat("tst", FakeReader, WriterA), 1);
    // A null argument means keep the current function. The lookup ignores case, so "TST" reaches
    // the record made for "tst".
    ASSERT_EQ(GrImageRegisterImageFormat("TST", nullptr, nullptr), 1);
    ASSERT_EQ(GrImageRegisterImageFormat("tst", nullptr, WriterB), 1);
    const GrImageModule* module = GrImageGetModule();
    ASSERT_NE(module->formats, nullptr);
    EXPECT_EQ(module->formats->next, nullptr) << "one record for one extension";
    EXPECT_EQ(module->formats->read, FakeReader);
    EXPECT_EQ(module->formats->write, WriterB);
    EXPECT_STREQ(module->formats->lowerExtension, ".tst");
    EXPECT_STREQ(module->formats->upperExtension, ".TST");
}

TEST_F(ImageTest, FindFileTypeWalksThePathAndTheFormatsInOrder)
{
    ASSERT_EQ(GrImageRegisterImageFormat("aaa", FakeReader, nullptr), 1);
    ASSERT_EQ(GrImageRegisterImageFormat("bbb", FakeReader, nullptr), 1); // newest first
    ASSERT_EQ(GrImageSetPath("p\\;q\\"), 1);
    existingFiles = {"q\\tex.AAA"};
    // The result is the extension with its dot, in the case that matched. Each path entry is tried
    // with all formats, lower case before upper, so this hit is the eighth and last name asked.
    const char* found = GrImageFindFileType("tex");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, ".AAA");
    EXPECT_EQ(existsAsked, (std::vector<std::string>{"p\\tex.bbb", "p\\tex.BBB", "p\\tex.aaa", "p\\tex.AAA",
                                                     "q\\tex.bbb", "q\\tex.BBB", "q\\tex.aaa", "q\\tex.AAA"}));
    existingFiles.clear();
    EXPECT_EQ(GrImageFindFileType("tex"), nullptr);
}

TEST_F(ImageTest, ResampleAveragesTheCoveredArea)
{
    // 4x2 source down to 2x1: each output pixel is the mean of a 2x2 block.
    GrImage* src = Make(4, 2, 32);
    const std::uint8_t values[2][4] = {{0, 100, 10, 10}, {200, 100, 30, 50}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            Pixel(src, x, y) = GrRGBA{values[y][x], 0, 0, 255};
        }
    }
    GrImage* half = GrImageCreateResample(src, 2, 1);
    ASSERT_NE(half, nullptr);
    // Rows and columns both count: averaging the top row alone would give 50 instead of 100.
    EXPECT_EQ(Pixel(half, 0, 0).red, 100); // (0 + 100 + 200 + 100) / 4
    EXPECT_EQ(Pixel(half, 1, 0).red, 25);  // (10 + 10 + 30 + 50) / 4
    EXPECT_EQ(Pixel(half, 1, 0).alpha, 255);

    // 3 -> 2 across: footprints [0, 1.5) and [1.5, 3) cut the middle pixel in half.
    GrImage* row = Make(3, 1, 32);
    Pixel(row, 0, 0) = GrRGBA{30, 0, 0, 0};
    Pixel(row, 1, 0) = GrRGBA{90, 0, 0, 0};
    Pixel(row, 2, 0) = GrRGBA{150, 0, 0, 0};
    GrImage* two = GrImageCreateResample(row, 2, 1);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(Pixel(two, 0, 0).red, 50);  // (30 * 1 + 90 * 0.5) / 1.5
    EXPECT_EQ(Pixel(two, 1, 0).red, 130); // (90 * 0.5 + 150 * 1) / 1.5

    // Upsampling a palettised image repeats each source pixel.
    GrImage* pal = Make(1, 1, 8);
    pal->palette[3] = GrRGBA{7, 8, 9, 10};
    pal->cpPixels[0] = 3;
    GrImage* big = GrImageCreateResample(pal, 3, 2);
    ASSERT_NE(big, nullptr);
    // The result is read as 32-bit colour, so the palette index has been resolved. The corner
    // farthest from the origin is checked.
    EXPECT_TRUE(Same(Pixel(big, 2, 1), GrRGBA{7, 8, 9, 10}));
    for (GrImage* i : {src, half, row, two, pal, big}) {
        GrImageDestroy(i);
    }
}

} // namespace
