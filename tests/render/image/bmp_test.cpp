#include "render/image/bmp.h"

#include <gtest/gtest.h>

#include "tests/render/image/format_fixture.h"
#include "tools/hostile/hostile_files.h"

namespace {

struct BmpLayout {
    std::uint32_t headerSize = 40; // 12 or 40 (or longer)
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::vector<GrRGBA> palette; // written as blue, green, red (+ pad after a 40-byte header)
    Bytes pixels;                // rows exactly as stored
};

// A bitmap file laid out as Windows writes it: file header, info header,
// palette, then the pixel rows at the offset the header gives.
Bytes MakeBmp(const BmpLayout& s)
{
    const std::uint32_t entrySize = s.headerSize == 12 ? 3 : 4;
    const auto offset = static_cast<std::uint32_t>(14 + s.headerSize + entrySize * s.palette.size());
    Bytes b = {'B', 'M'};
    Append32(b, offset + static_cast<std::uint32_t>(s.pixels.size()));
    Append32(b, 0);
    Append32(b, offset);
    Append32(b, s.headerSize);
    if (s.headerSize == 12) {
        Append16(b, static_cast<std::uint32_t>(s.width));
        Append16(b, static_cast<std::uint32_t>(s.height));
        Append16(b, 1);
        Append16(b, s.bitCount);
    } else {
        Append32(b, static_cast<std::uint32_t>(s.width));
        Append32(b, static_cast<std::uint32_t>(s.height));
        Append16(b, 1);
        Append16(b, s.bitCount);
        Append32(b, s.compression);
        Append32(b, static_cast<std::uint32_t>(s.pixels.size()));
        Append32(b, 2835);
        Append32(b, 2835);
        Append32(b, s.coloursUsed);
        Append32(b, 0);
        b.resize(14 + s.headerSize, 0);
    }
    for (const GrRGBA& c : s.palette) {
        AppendBytes(b, {c.blue, c.green, c.red});
        if (entrySize == 4) {
            b.push_back(0);
        }
    }
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

const GrRGBA kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255},
             kWhite = {255, 255, 255, 255}, kBlack = {0, 0, 0, 255};

class BmpTest : public FormatTest {};

// Each file's expected image, rows listed top row first.
struct ReadCase {
    const char* what;
    BmpLayout layout;
    std::int32_t depth;
    std::vector<std::vector<std::uint8_t>> indices; // palettised images
    std::vector<std::vector<GrRGBA>> colours;       // 32-bit images
    std::vector<GrRGBA> palette;                    // expected leading palette entries
};

TEST_F(BmpTest, ReadsEveryBitCountIntoTheRightDepthPixelsAndPalette)
{
    std::vector<ReadCase> cases;
    // 1-bit, 3x2: rows bottom-up, most significant bit first, each padded to 4 bytes.
    cases.push_back({"1-bit",
                     {40, 3, 2, 1, 0, 0, {kBlack, kWhite}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}},
                     4,
                     {{0, 1, 0}, {1, 0, 1}},
                     {},
                     {kBlack, kWhite}});
    // 1-bit with the 12-byte header: 3-byte palette entries.
    cases.push_back(
        {"1-bit core", {12, 2, 1, 1, 0, 0, {kRed, kBlue}, {0x40, 0, 0, 0}}, 4, {{0, 1}}, {}, {kRed, kBlue}});
    // 4-bit, 3x1, colours used 3: high nibble first.
    cases.push_back({"4-bit",
                     {40, 3, 1, 4, 0, 3, {kRed, kGreen, kBlue}, {0x21, 0x00, 0, 0}},
                     4,
                     {{2, 1, 0}},
                     {},
                     {kRed, kGreen, kBlue}});
    // 8-bit with colours used 0: the palette has all 256 entries.
    {
        std::vector<GrRGBA> pal(256, kBlack);
        pal[7] = kGreen;
        pal[255] = kWhite;
        cases.push_back({"8-bit", {40, 2, 1, 8, 0, 0, pal, {255, 7, 0, 0}}, 8, {{255, 7}}, {}, {pal[0]}});
    }
    // 24-bit, 2x2: blue, green, red per pixel, rows padded to 8 bytes.
    cases.push_back({"24-bit",
                     {40,
                      2,
                      2,
                      24,
                      0,
                      0,
                      {},
                      {0, 0, 255, 0, 255, 0, 0, 0,    // bottom row: red, green
                       255, 0, 0, 10, 20, 30, 0, 0}}, // top row: blue, (30,20,10)
                     32,
                     {},
                     {{kBlue, GrRGBA{30, 20, 10, 255}}, {kRed, kGreen}},
                     {}});
    // 32-bit: blue, green, red and an unused byte; alpha is opaque.
    cases.push_back({"32-bit",
                     {40, 2, 1, 32, 0, 0, {}, {0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0x00, 0x7F}},
                     32,
                     {},
                     {{GrRGBA{0x30, 0x20, 0x10, 255}, kBlue}},
                     {}});
    // 16-bit without masks: 5-5-5, x = 0 0x7C00 (red), x = 1 0x03E0 (green).
    cases.push_back({"16-bit",
                     {40, 2, 1, 16, 0, 0, {}, {0x00, 0x7C, 0xE0, 0x03}},
                     32,
                     {},
                     {{GrRGBA{0xF8, 0, 0, 255}, GrRGBA{0, 0xF8, 0, 255}}},
                     {}});
    // A 108-byte header is accepted at every depth; its palette entries take 4 bytes.
    cases.push_back(
        {"24-bit long header", {108, 1, 1, 24, 0, 0, {}, {1, 2, 3, 0}}, 32, {}, {{GrRGBA{3, 2, 1, 255}}}, {}});
    cases.push_back({"8-bit long header", {108, 2, 1, 8, 0, 2, {kRed, kBlue}, {1, 0, 0, 0}}, 8, {{1, 0}}, {},
                     {kRed, kBlue}});
    // Negative height: rows stored top-down.
    cases.push_back(
        {"top-down", {40, 1, -2, 24, 0, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0}}, 32, {}, {{kRed}, {kBlue}}, {}});

    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Put("case.bmp", MakeBmp(c.layout));
        GrImage* image = GtBMPImageRead(file.c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, c.depth);
        const auto& rows = c.depth == 32 ? c.colours.size() : c.indices.size();
        ASSERT_EQ(static_cast<std::size_t>(image->height), rows);
        for (std::size_t y = 0; y < rows; ++y) {
            if (c.depth == 32) {
                for (std::size_t x = 0; x < c.colours[y].size(); ++x) {
                    EXPECT_EQ(Pixel(image, int(x), int(y)), c.colours[y][x]) << "pixel " << x << "," << y;
                }
            } else {
                for (std::size_t x = 0; x < c.indices[y].size(); ++x) {
                    EXPECT_EQ(Index(image, int(x), int(y)), c.indices[y][x]) << "pixel " << x << "," << y;
                }
            }
        }
        for (std::size_t i = 0; i < c.palette.size(); ++i) {
            EXPECT_EQ(image->palette[i], c.palette[i]) << "palette " << i;
        }
        if (c.depth == 32) {
            EXPECT_EQ(image->palette, nullptr);
        }
        GrImageDestroy(image);
    }
}

TEST_F(BmpTest, EightBitPaletteOfColoursUsedZeroHasAllEntriesAndShortPalettesReadDefined)
{
    // Colours used 2 on an 8-bit file: index 200 lies past the file's palette
    // and must read a defined colour (opaque black), not stale memory.
    BmpLayout s{40, 2, 1, 8, 0, 2, {kRed, kGreen}, {1, 200, 0, 0}};
    GrImage* image = GrImageRead("short.bmp");
    EXPECT_EQ(image, nullptr) << "nothing written yet";
    Put("short.bmp", MakeBmp(s));
    image = GrImageRead("short.bmp");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->palette[1], kGreen);
    EXPECT_EQ(image->palette[Index(image, 1, 0)], kBlack);
    GrImageDestroy(image);
}

// RLE8 codes for a 4x3 image.
TEST_F(BmpTest, RunLengthLinesDecodeClipAndStop)
{
    struct Case {
        const char* what;
        Bytes codes;
        bool reads;
        std::vector<std::vector<std::uint8_t>> rows; // top row first
    } cases[] = {
        {"runs, literals, end of bitmap leaves the top line at 0",
         {3, 5, 1, 6, 0, 0,       // bottom line: 5 5 5 6
          0, 3, 7, 8, 9, 0, 0, 0, // middle line: literal 7 8 9 (padded), then end of line
          0, 1},                  // end of bitmap
         true,
         {{0, 0, 0, 0}, {7, 8, 9, 0}, {5, 5, 5, 6}}},
        {"a run past the line's end is cut at it",
         {200, 4, 0, 0, 2, 1, 0, 0, 0, 1},
         true,
         {{0, 0, 0, 0}, {1, 1, 0, 0}, {4, 4, 4, 4}}},
        {"a literal run past the line's end is cut, its bytes still consumed",
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 9, 0, 1},
         true,
         {{0, 0, 0, 0}, {9, 0, 0, 0}, {1, 2, 3, 4}}},
        {"a delta moves right and up, skipping index 0 pixels",
         {2, 4, 0, 2, 1, 1, 1, 6, 0, 0, 0, 1}, // bottom 4 4, then up a line and one right: 6
         true,
         {{0, 0, 0, 0}, {0, 0, 0, 6}, {4, 4, 0, 0}}},
        {"a delta past the right edge is refused", {0, 2, 5, 0, 0, 1}, false, {}},
        {"a delta past the top line is refused", {0, 2, 0, 4, 0, 1}, false, {}},
        {"codes that stop mid-line are refused", {2, 3, 1}, false, {}},
        {"a literal run cut short by the file end is refused", {0, 9, 1, 2}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GrRGBA> pal(256, kBlack);
        BmpLayout s{40, 4, 3, 8, 1, 0, pal, c.codes};
        const std::string file = Put("rle.bmp", MakeBmp(s));
        GrImage* image = GtBMPImageRead(file.c_str());
        ASSERT_EQ(image != nullptr, c.reads);
        if (!image) {
            continue;
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(Index(image, x, y), c.rows[y][x]) << x << "," << y;
            }
        }
        GrImageDestroy(image);
    }
}

TEST_F(BmpTest, TruncatedCorruptAndUnsupportedFilesFailCleanly)
{
    BmpLayout good{40, 3, 2, 8, 0, 4, {kRed, kGreen, kBlue, kWhite}, {0, 1, 2, 0, 3, 2, 1, 0}};
    const Bytes whole = MakeBmp(good);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::string file = Put("cut.bmp", Bytes(whole.begin(), whole.begin() + long(length)));
        GrImage* image = GtBMPImageRead(file.c_str());
        EXPECT_EQ(image, nullptr) << "cut at " << length;
        if (image) {
            GrImageDestroy(image);
        }
    }

    struct Case {
        const char* what;
        BmpLayout layout;
        std::int32_t code; // error expected, 0 for none of our own
    } cases[] = {
        {"width times height past 32 bits", {40, 0x7FFF0000, 0x7FFF0000, 32, 0, 0, {}, {1, 2, 3, 4}}, 0},
        {"width larger than any texture", {40, 100000, 1, 24, 0, 0, {}, {1, 2, 3, 4}}, 0},
        {"negative width", {40, -4, 1, 24, 0, 0, {}, {1, 2, 3, 4}}, 0},
        {"zero height", {40, 4, 0, 24, 0, 0, {}, {}}, 0},
        {"RLE4 on 8-bit pixels", {40, 2, 1, 8, 2, 0, std::vector<GrRGBA>(16, kBlack), {0, 0}}, grERRORINVALIDDEPTH},
        {"bit fields on 8-bit pixels", {108, 2, 1, 8, 3, 0, {}, {0, 0, 0, 0}}, grERRORINVALIDDEPTH},
        {"2 bits per pixel", {40, 2, 1, 2, 0, 0, {}, {0, 0, 0, 0}}, grERRORINVALIDDEPTH},
        {"a PNG inside", {40, 2, 1, 24, 5, 0, {}, {0, 0, 0, 0}}, grERRORINVALIDDEPTH},
        {"compression 9", {40, 2, 1, 16, 9, 0, {}, {0, 0, 0, 0}}, grERRORINVALIDDEPTH},
        {"header size 20", {20, 2, 1, 24, 0, 0, {}, {0, 0, 0, 0}}, grERRORINVALIDDEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeError();
        const long before = testMemory.live;
        const std::string file = Put("bad.bmp", MakeBmp(c.layout));
        EXPECT_EQ(GtBMPImageRead(file.c_str()), nullptr);
        EXPECT_EQ(testMemory.live, before);
        if (c.code) {
            EXPECT_EQ(TakeError().errorCode, c.code);
        }
    }

    // A header claiming far more uncompressed pixels than the file holds is
    // refused before the image is allocated.
    {
        TakeError();
        testMemory.largest = 0;
        const std::string file = Put("huge.bmp", MakeBmp({40, 32768, 32768, 32, 0, 0, {}, {1, 2, 3, 4}}));
        EXPECT_EQ(GtBMPImageRead(file.c_str()), nullptr);
        EXPECT_EQ(TakeError().errorCode, grERRORREAD);
        EXPECT_LT(testMemory.largest, std::size_t{1} << 20);
    }

    // A pixel offset pointing back into the headers is corrupt.
    Bytes backwards = MakeBmp(good);
    backwards[10] = 20;
    EXPECT_EQ(GtBMPImageRead(Put("back.bmp", backwards).c_str()), nullptr);
    Bytes notBmp = MakeBmp(good);
    notBmp[1] = 'X';
    EXPECT_EQ(GtBMPImageRead(Put("x.bmp", notBmp).c_str()), nullptr);
    EXPECT_EQ(GtBMPImageRead(PathOf("missing.bmp").c_str()), nullptr);
}

TEST_F(BmpTest, WrittenFilesAre24BitAndReadBackThroughTheRegistry)
{
    // A 1-pixel-wide image: rows of 3 pixel bytes and one pad byte.
    GrImage* narrow = GrImageCreate(1, 2, 32);
    ASSERT_NE(GrImageAllocatePixels(narrow), nullptr);
    reinterpret_cast<GrRGBA*>(narrow->cpPixels)[0] = GrRGBA{1, 2, 3, 200};
    reinterpret_cast<GrRGBA*>(narrow->cpPixels + narrow->stride)[0] = GrRGBA{4, 5, 6, 7};
    const std::string file = PathOf("narrow.bmp", "a");
    ASSERT_EQ(GrImageWrite(narrow, file.c_str()), narrow);
    ASSERT_EQ(std::filesystem::file_size(file), 54u + 2 * 4);
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes expectedTail = {6, 5, 4, 0, 3, 2, 1, 0}; // bottom row first, blue green red + pad
    EXPECT_EQ(Bytes(bytes.begin() + 54, bytes.end()), expectedTail);
    EXPECT_EQ(bytes[28], 24);
    GrImageDestroy(narrow);

    // A palettised image goes out through its palette and comes back as 32-bit.
    GrImage* pal = GrImageCreate(3, 2, 4);
    ASSERT_NE(GrImageAllocatePixels(pal), nullptr);
    pal->palette[0] = GrRGBA{10, 20, 30, 255};
    pal->palette[15] = GrRGBA{200, 100, 50, 255};
    const std::uint8_t idx[2][3] = {{0, 15, 0}, {15, 15, 0}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            pal->cpPixels[y * pal->stride + x] = idx[y][x];
        }
    }
    ASSERT_EQ(GtBMPImageWrite(pal, PathOf("pal.bmp", "a").c_str()), pal);
    GrImage* back = GrImageRead("pal.bmp"); // found in the first path entry
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, 32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Pixel(back, x, y), pal->palette[idx[y][x]]) << x << "," << y;
        }
    }
    GrImageDestroy(back);
    GrImageDestroy(pal);
}

TEST_F(BmpTest, MaskedReadTakesAlphaFromTheMaskFile)
{
    BmpLayout colour{40, 2, 1, 24, 0, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0}}; // red, blue
    BmpLayout mask{40, 2, 1, 8, 0, 2, {GrRGBA{0, 64, 0, 255}, GrRGBA{0, 0, 250, 255}}, {1, 0, 0, 0}};
    Put("colour.bmp", MakeBmp(colour), "a");
    Put("mask.bmp", MakeBmp(mask), "b");
    GrImage* image = GrImageReadMaskedImage("colour.bmp", "mask.bmp");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixel(image, 0, 0), (GrRGBA{255, 0, 0, 250}));
    EXPECT_EQ(Pixel(image, 1, 0), (GrRGBA{0, 0, 255, 64}));
    GrImageDestroy(image);
    // A mask that cannot be read fails the whole read.
    EXPECT_EQ(GrImageReadMaskedImage("colour.bmp", "nomask.bmp"), nullptr);
}

// Files that declare far more than they hold are refused before the image is
// allocated, whatever their compression field says; run-length files, which
// may legitimately be tiny, are bounded by their declared area.
TEST_F(BmpTest, HostileHeadersAreRefusedBeforeTheImageIsAllocated)
{
    const Bytes endOfBitmap = {4, 1, 0, 1}; // a run of four 1s, then the end
    struct Case {
        const char* what;
        Bytes file;
        std::int32_t code; // error expected; 0: the file reads
    } cases[] = {
        {"1 KB RLE8 declaring 32768 x 32768", hostile::BmpHugeRunLength(), grERRORINVALIDDEPTH},
        {"24-bit rows whose compression field says RLE8", hostile::Bmp24BitClaimingRunLength(), grERRORREAD},
        {"32-bit rows whose compression field says RLE8", hostile::Bitmap(32768, 16384, 32, 1, 0, {0, 1, 0, 1}),
         grERRORREAD},
        {"24-bit rows whose compression field says RLE4", hostile::Bitmap(32768, 16384, 24, 2, 0, {0, 1}), grERRORREAD},
        {"RLE8 of 2048 x 2048, the largest area read", hostile::Bitmap(2048, 2048, 8, 1, 16, endOfBitmap), 0},
        {"RLE8 of 4096 x 1024, the same area in another shape", hostile::Bitmap(4096, 1024, 8, 1, 16, endOfBitmap), 0},
        {"RLE8 one line past the largest area", hostile::Bitmap(2048, 2049, 8, 1, 16, endOfBitmap),
         grERRORINVALIDDEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeError();
        testMemory.largest = 0;
        const long before = testMemory.live;
        GrImage* image = GtBMPImageRead(Put("hostile.bmp", c.file).c_str());
        if (c.code) {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(TakeError().errorCode, c.code);
            EXPECT_LT(testMemory.largest, std::size_t{1} << 20);
            EXPECT_EQ(testMemory.live, before);
            continue;
        }
        ASSERT_NE(image, nullptr);
        // The bottom line starts with the run; everything else is index 0.
        const std::int32_t bottom = image->height - 1;
        for (std::int32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(Index(image, x, bottom), x < 4 ? 1 : 0) << x;
        }
        EXPECT_EQ(Index(image, 0, 0), 0);
        EXPECT_LE(testMemory.largest, std::size_t{16} << 20);
        GrImageDestroy(image);
    }
}

} // namespace
