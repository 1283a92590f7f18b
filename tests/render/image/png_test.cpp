/*
 * Checks the PNG reader and writer against images whose contents are known beforehand. Most
 * well-formed files go from a PngLayout through WritePng to disk and come back through
 * GrImageRead, and their depth, palette and pixels are compared with values worked out by hand;
 * the round trip starts from an image in memory instead. Damaged files are made by editing the
 * bytes of a good one or by joining chunks one at a time. Those tests also watch the testMemory
 * counters, to see that a refusal leaves nothing allocated and that a large chunk causes no large
 * allocation.
 */
#include "render/image/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tests/render/image/format_fixture.h"
#include "tools/hostile/hostile_files.h"

namespace {

// What a generated PNG holds: rows as libpng takes them (packed for bit
// depths below 8, big-endian 16-bit samples).
struct PngLayout {
    std::uint32_t width = 1, height = 1;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    // Needs one entry per image row, each at least as long as libpng's packed row: 5 pixels of 2
    // bits take 10 bits, so 2 bytes. The writer gets only a pointer and cannot check the length.
    std::vector<Bytes> rows;
    std::vector<png_color> plte;
    Bytes alphas; // tRNS alpha table (palette images)
    bool hasKey = false;
    png_color_16 key{}; // tRNS key (grey and RGB images)
};

// Writes the file with libpng's own writer (the test's fixture maker).
void WritePng(const std::string& file, const PngLayout& s)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    // A fatal failure here leaves only this function; the calling test goes on and then fails at
    // its own check of the image.
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so the jump target has to be set
    // before the calls below that can fail.
    if (setjmp(png_jmpbuf(png))) {
        FAIL() << "libpng could not write the fixture";
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.plte.empty()) {
        png_set_PLTE(png, info, s.plte.data(), int(s.plte.size()));
    }
    if (!s.alphas.empty()) {
        png_set_tRNS(png, info, s.alphas.data(), int(s.alphas.size()), nullptr);
    }
    if (s.hasKey) {
        png_set_tRNS(png, info, nullptr, 0, &s.key);
    }
    // Writes the chunks that precede the image data, so the palette and transparency must be set
    // by now.
    png_write_info(png, info);
    for (const Bytes& row : s.rows) {
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

Bytes ReadFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PngTest : public FormatTest {};

TEST_F(PngTest, TwoBitPaletteGivesOneIndexPerByteAtDepthFour)
{
    PngLayout s;
    s.width = 5;
    s.height = 1;
    s.bitDepth = 2;
    s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.plte = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    s.rows = {{0b00011011, 0b10000000}}; // 0 1 2 3 | 2
    WritePng(PathOf("pal2.png"), s);
    // The bare name is found through the search path, since PathOf put the file in sub-folder "b".
    GrImage* image = GrImageRead("pal2.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 4);
    const std::uint8_t expected[5] = {0, 1, 2, 3, 2};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(Index(image, x, 0), expected[x]) << x;
    }
    EXPECT_EQ(image->palette[2], (GrRGBA{70, 80, 90, 255}));
    EXPECT_EQ(image->palette[9], (GrRGBA{9, 9, 9, 255})) << "entries past the file's palette keep the grey ramp";
    GrImageDestroy(image);
}

TEST_F(PngTest, SixteenBitRgbIsCutToEightBitsWithOpaqueAlpha)
{
    PngLayout s;
    s.width = 2;
    s.bitDepth = 16;
    // Two pixels of three 2-byte samples, high byte first. Only the high byte is kept: 0x1234
    // becomes 0x12 and 0x807F becomes 0x80.
    s.rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x7F, 0x00, 0x00}};
    WritePng(PathOf("rgb16.png"), s);
    GrImage* image = GrImageRead("rgb16.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 32);
    EXPECT_EQ(Pixel(image, 0, 0), (GrRGBA{0x12, 0xAB, 0xFF, 255}));
    EXPECT_EQ(Pixel(image, 1, 0), (GrRGBA{0x00, 0x80, 0x00, 255}));
    GrImageDestroy(image);
}

TEST_F(PngTest, ShortTransparencyChunkLeavesTheRemainingEntriesOpaque)
{
    PngLayout s;
    s.width = 3;
    s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.plte = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    // Two alphas for four palette entries: the chunk says nothing of entries 2 and 3, which must
    // come out as 255.
    s.alphas = {0, 128};
    s.rows = {{0, 1, 3}};
    WritePng(PathOf("trns.png"), s);
    GrImage* image = GrImageRead("trns.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->palette[0].alpha, 0);
    EXPECT_EQ(image->palette[1].alpha, 128);
    EXPECT_EQ(image->palette[2].alpha, 255);
    EXPECT_EQ(image->palette[3], (GrRGBA{4, 4, 4, 255}));
    EXPECT_EQ(Index(image, 2, 0), 3);
    GrImageDestroy(image);
}

TEST_F(PngTest, GreyReadsAsARampPaletteAndAGreyKeyBecomesTransparency)
{
    PngLayout plain;
    plain.width = 3;
    plain.colourType = PNG_COLOR_TYPE_GRAY;
    plain.bitDepth = 4;
    // Three 4-bit samples fill a byte and a half, and the last half byte is padding. The factor 17
    // maps 15 to 255 and 8 to 136, so the full range of a byte is used.
    plain.rows = {{0x0F, 0x80}}; // 0, 15, 8 -> scaled by 17
    WritePng(PathOf("grey.png"), plain);
    GrImage* image = GrImageRead("grey.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(Index(image, 1, 0), 255);
    EXPECT_EQ(Index(image, 2, 0), 136);
    EXPECT_EQ(image->palette[136], (GrRGBA{136, 136, 136, 255}));
    GrImageDestroy(image);

    // The transparency chunk of a grey image is one key grey value.
    PngLayout keyed = plain;
    keyed.bitDepth = 8;
    keyed.rows = {{0, 90, 200}};
    keyed.hasKey = true;
    keyed.key.gray = 90;
    WritePng(PathOf("greykey.png"), keyed);
    image = GrImageRead("greykey.png");
    ASSERT_NE(image, nullptr);
    // The same kind of grey image without a key reads at depth 8; with one it becomes 32-bit, and
    // the matching pixel keeps its grey value while its alpha drops to 0.
    EXPECT_EQ(image->depth, 32);
    EXPECT_EQ(Pixel(image, 0, 0), (GrRGBA{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(image, 1, 0), (GrRGBA{90, 90, 90, 0}));
    EXPECT_EQ(Pixel(image, 2, 0), (GrRGBA{200, 200, 200, 255}));
    GrImageDestroy(image);
}

TEST_F(PngTest, WrittenImagesReadBackAndPaletteFilesCarryFullChunks)
{
    struct Case {
        std::int32_t depth;
    } cases[] = {{4}, {8}, {32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        GrImage* image = GrImageCreate(3, 2, c.depth);
        ASSERT_NE(GrImageAllocatePixels(image), nullptr);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                // Runs from 0 to 5 over the 3 x 2 image, so it is a valid index even at depth 4
                // and differs for every pixel.
                const auto v = static_cast<std::uint8_t>(x + 3 * y);
                if (c.depth == 32) {
                    reinterpret_cast<GrRGBA*>(image->cpPixels + y * image->stride)[x] =
                        GrRGBA{v, static_cast<std::uint8_t>(v * 10), 7, static_cast<std::uint8_t>(255 - v)};
                } else {
                    image->cpPixels[y * image->stride + x] = v;
                }
            }
        }
        if (image->palette) {
            for (int i = 0; i < (1 << c.depth); ++i) {
                // The alpha differs from entry to entry and wraps past 255 at depth 8 (entry 86
                // gets 258 - 256 = 2), so a palette written without its alphas would not compare
                // equal.
                image->palette[i] = GrRGBA{static_cast<std::uint8_t>(i), 1, 2, static_cast<std::uint8_t>(i * 3)};
            }
        }
        const std::string file = PathOf("out.png", "a");
        ASSERT_EQ(GrImageWrite(image, file.c_str()), image);
        GrImage* back = GtPNGImageRead(file.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->depth, c.depth);
        // Compares both rows over the full stride, including any bytes after the third pixel.
        EXPECT_EQ(std::memcmp(back->cpPixels, image->cpPixels, std::size_t(image->stride) * 2), 0);
        if (image->palette) {
            // The shift gives the size of 2^depth entries: 16 at depth 4, 256 at depth 8.
            EXPECT_EQ(std::memcmp(back->palette, image->palette, sizeof(GrRGBA) << c.depth), 0);
        }

        // The palette and alpha chunks hold all 2^depth entries.
        if (c.depth != 32) {
            FILE* in = std::fopen(file.c_str(), "rb");
            png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            png_init_io(png, in);
            // Reads up to the start of the image data, which is far enough because both the
            // palette and the alpha chunk must come before it.
            png_read_info(png, info);
            png_colorp plte = nullptr;
            int numPalette = 0, numTrans = 0;
            png_bytep alphas = nullptr;
            png_get_PLTE(png, info, &plte, &numPalette);
            png_get_tRNS(png, info, &alphas, &numTrans, nullptr);
            EXPECT_EQ(numPalette, 1 << c.depth);
            EXPECT_EQ(numTrans, 1 << c.depth);
            // In memory a depth 4 image takes a byte per pixel, but the file must still declare 4
            // bits.
            EXPECT_EQ(png_get_bit_depth(png, info), c.depth);
            png_destroy_read_struct(&png, &info, nullptr);
            std::fclose(in);
        }
        GrImageDestroy(back);
        GrImageDestroy(image);
    }
    // Null arguments write nothing and hand the image back.
    EXPECT_EQ(GtPNGImageWrite(nullptr, "x.png"), nullptr);
}

TEST_F(PngTest, TruncatedCorruptAndOversizedFilesFailCleanly)
{
    PngLayout s;
    s.width = 4;
    s.height = 3;
    s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.rows.assign(3, Bytes(16, 0x5A));
    const std::string file = PathOf("whole.png");
    WritePng(file, s);
    const Bytes whole = ReadFile(file);
    // Every cut before the image end chunk fails (the end chunk itself is
    // read too, so no cut passes).
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::string cut = Put("cut.png", Bytes(whole.begin(), whole.begin() + long(length)));
        GrImage* image = GtPNGImageRead(cut.c_str());
        EXPECT_EQ(image, nullptr) << "cut at " << length;
        if (image) {
            GrImageDestroy(image);
        }
    }

    // A header claiming 0x7FFFFFFF x 0x7FFFFFFF with a valid checksum.
    Bytes huge(whole.begin(), whole.begin() + 33); // signature and the header chunk
    for (int i = 0; i < 2; ++i) {
        // Width and height are big-endian 32-bit values at offsets 16 and 20, after the 8-byte
        // signature and the chunk's length and type.
        huge[16 + 4 * i] = 0x7F;
        huge[17 + 4 * i] = huge[18 + 4 * i] = huge[19 + 4 * i] = 0xFF;
    }
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // It is recomputed so that the file is refused for its size and not for a bad checksum.
    const uLong crc = crc32(0, huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    huge.insert(huge.end(), whole.begin() + 33, whole.end());
    const long before = testMemory.live;
    EXPECT_EQ(GtPNGImageRead(Put("huge.png", huge).c_str()), nullptr);
    EXPECT_EQ(testMemory.live, before);

    // A flipped byte inside the image data fails its checksum.
    Bytes flipped = whole;
    // The last 12 bytes are the end chunk and the 4 before them the data chunk's CRC, so this
    // offset falls in the last four bytes of the compressed data.
    flipped[whole.size() - 20] ^= 0xFF;
    EXPECT_EQ(GtPNGImageRead(Put("flip.png", flipped).c_str()), nullptr);

    // Takes away the error of the refusals above, so that the code checked next comes from the
    // null path.
    TakeError();
    EXPECT_EQ(GtPNGImageRead(nullptr), nullptr);
    const GrError e = TakeError();
    EXPECT_EQ(e.errorCode, grERRORBADARGUMENT);
}

// A 2 x 2 RGB image (red, green / blue, white) with `extra` chunks between
// its header and its image data.
Bytes TinyRgbWith(const std::vector<std::pair<const char*, Bytes>>& extra)
{
    Bytes b = hostile::PngHead(2, 2, 8, PNG_COLOR_TYPE_RGB);
    for (const auto& [type, data] : extra) {
        char name[5] = {};
        std::memcpy(name, type, 4);
        hostile::PngChunk(b, name, data);
    }
    // Each row starts with a filter byte, 0 for none, so a row is 1 + 2 * 3 = 7 bytes.
    const Bytes raw = {0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    Bytes deflated(compressBound(uLong(raw.size())));
    // Holds the buffer's capacity going in and the compressed size coming out, to which the buffer
    // is then cut.
    uLongf length = uLongf(deflated.size());
    compress(deflated.data(), &length, raw.data(), uLong(raw.size()));
    deflated.resize(length);
    hostile::PngChunk(b, "IDAT", deflated);
    hostile::PngChunk(b, "IEND", {});
    return b;
}

// Chunks the reader has no use for are skipped unread, so a file costs what
// its image needs; files that declare more than they can hold are refused at
// once, and each refusal is logged once with its reason.
TEST_F(PngTest, HostileFilesAreRefusedOrReadInBoundedMemory)
{
    Bytes badCrc = TinyRgbWith({{"tEXt", Bytes{'a', 0, 'b'}}});
    // Skips the 33 bytes of signature and header chunk, the text chunk's length and type (8) and
    // its 3 data bytes.
    badCrc[33 + 8 + 3] ^= 0xFF; // the text chunk's CRC
    struct Case {
        const char* what;
        Bytes file;
        bool reads;
        const char* logged; // part of the one line logged when refused
    } cases[] = {
        {"41 bytes: a 2 GB text chunk with no data", hostile::PngHugeAncillaryChunk(), false, "too large"},
        {"4 GiB of pixels over a few bytes of image data", hostile::PngHugeImageTinyData(), false,
         "larger than the file"},
        {"300 KB text chunk", TinyRgbWith({{"tEXt", Bytes(300 * 1024, 'x')}}), true, nullptr},
        {"300 KB compressed text and colour profile",
         TinyRgbWith({{"zTXt", Bytes(300 * 1024, 'z')}, {"iCCP", Bytes(300 * 1024, 'i')}}), true, nullptr},
        {"a private ancillary chunk", TinyRgbWith({{"vpAg", Bytes(9, 1)}}), true, nullptr},
        {"an ancillary chunk with a bad CRC", badCrc, true, nullptr},
        {"an unknown critical chunk", TinyRgbWith({{"QRNX", Bytes(4, 0)}}), false, "critical"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testMemory.largest = 0;
        const long before = testMemory.live;
        const std::string file = Put("hostile.png", c.file);
        ::testing::internal::CaptureStderr();
        GrImage* image = GtPNGImageRead(file.c_str());
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Well below the 300 KB chunks, so holding one of them whole in counted memory would break
        // the limit.
        EXPECT_LT(testMemory.largest, std::size_t{64} << 10);
        if (!c.reads) {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(testMemory.live, before);
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE(log.find(file), std::string::npos) << log;
            // Reached only for refused files, which is why the cases that read can leave this text
            // null.
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(log, "");
        EXPECT_EQ(Pixel(image, 0, 0), (GrRGBA{255, 0, 0, 255}));
        EXPECT_EQ(Pixel(image, 1, 0), (GrRGBA{0, 255, 0, 255}));
        EXPECT_EQ(Pixel(image, 0, 1), (GrRGBA{0, 0, 255, 255}));
        EXPECT_EQ(Pixel(image, 1, 1), (GrRGBA{255, 255, 255, 255}));
        GrImageDestroy(image);
    }
}

} // namespace
