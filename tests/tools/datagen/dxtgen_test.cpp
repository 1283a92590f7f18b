// Block compression in the data tools: blocks encoded by the generator and
// decoded by the rendering driver's decoders give back the pictures (exactly
// where the block's colours can hold them), and the native textures the
// texture generator writes are read by the driver on a device with DXT (the
// blocks as they are) and on one without (decoded on the way in).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/core/image.h"
#include "render/core/texture.h"
#include "render/d3d8/nativetex.h"
#include "tests/render/core/stream_helpers.h"
#include "tests/render/d3d8/raster_fixture.h"
#include "tools/datagen/dxtgen.h"
#include "tests/tools/datagen/texgen_refusals.h"
#include "tools/datagen/texgen.h"

namespace {

namespace fs = std::filesystem;

using Pixels = std::vector<uint8_t>; // r, g, b, a a pixel, rows top first

// The driver's decoding of `blocks` for a width x height picture (whole
// blocks; the caller's sides are multiples of 4).
Pixels Decode(DxtKind kind, int32_t width, int32_t height, const std::vector<uint8_t>& blocks)
{
    Pixels out(static_cast<size_t>(width) * height * 4);
    switch (kind) {
    case DxtKind::Dxt1: GrD3D8DecompressDXT1(width, height, out.data(), blocks.data()); break;
    case DxtKind::Dxt3: GrD3D8DecompressDXT3(width, height, out.data(), blocks.data()); break;
    case DxtKind::Dxt5: GrD3D8DecompressDXT5(width, height, out.data(), blocks.data()); break;
    }
    return out;
}

// The largest difference of any channel of any pixel of the first
// `width` x `height` pixels, the decoded picture being `stride` wide.
int WorstError(const Pixels& want, const Pixels& got, int32_t width, int32_t height, int32_t stride)
{
    int worst = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(want[(size_t(y) * width + x) * 4 + c]) -
                                                 int(got[(size_t(y) * stride + x) * 4 + c])));
    return worst;
}

Pixels Fill(int32_t count, std::array<uint8_t, 4> (*at)(int32_t))
{
    Pixels p;
    for (int32_t i = 0; i < count; ++i) {
        const auto c = at(i);
        p.insert(p.end(), c.begin(), c.end());
    }
    return p;
}

// Colours whose 565 forms are exact: red 248 and blue 248 expand back to
// themselves, and the thirds between them are what the decoder makes.
TEST(DxtEncode, BlocksDecodeBackToTheirPictures)
{
    struct Case {
        const char* what;
        DxtKind kind;
        int32_t width, height;
        Pixels picture;
        int worst; // the largest channel error allowed
    };
    const Case cases[] = {
        {"two exact colours", DxtKind::Dxt1, 4, 4,
         Fill(16,
              [](int32_t i) {
                  return i % 3 ? std::array<uint8_t, 4>{248, 0, 0, 255} : std::array<uint8_t, 4>{0, 0, 248, 255};
              }),
         0},
        {"the four colours of a red to blue block", DxtKind::Dxt1, 4, 4,
         Fill(16,
              [](int32_t i) {
                  const std::array<uint8_t, 4> steps[4] = {
                      {248, 0, 0, 255}, {165, 0, 82, 255}, {82, 0, 165, 255}, {0, 0, 248, 255}};
                  return steps[i % 4];
              }),
         0},
        {"one colour", DxtKind::Dxt1, 4, 4,
         Fill(16,
              [](int32_t) {
                  return std::array<uint8_t, 4>{80, 160, 40, 255};
              }),
         0},
        // Holes (alpha 0) take the three-colour mode's transparent black.
        {"holes in an opaque picture", DxtKind::Dxt1, 4, 4,
         Fill(16,
              [](int32_t i) {
                  return i % 5 ? std::array<uint8_t, 4>{248, 0, 0, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
              }),
         0},
        {"alpha in sixteen steps", DxtKind::Dxt3, 4, 4,
         Fill(16,
              [](int32_t i) {
                  return std::array<uint8_t, 4>{0, 0, 248, uint8_t(i * 17)};
              }),
         0},
        {"any alpha, to the nearest of sixteen steps", DxtKind::Dxt3, 4, 4,
         Fill(16,
              [](int32_t i) {
                  return std::array<uint8_t, 4>{0, 0, 248, uint8_t(i * 13 + 3)};
              }),
         8},
        // 200 down to 60 in sevenths: (7 - k) x 200 + k x 60, over 7.
        {"alpha in the block's eight steps", DxtKind::Dxt5, 4, 4,
         Fill(16,
              [](int32_t i) {
                  return std::array<uint8_t, 4>{248, 0, 0, uint8_t(((7 - i % 8) * 200 + (i % 8) * 60) / 7)};
              }),
         0},
        {"one alpha", DxtKind::Dxt5, 4, 4,
         Fill(16,
              [](int32_t) {
                  return std::array<uint8_t, 4>{248, 0, 0, 90};
              }),
         0},
        // A smooth ramp: within half a step of the block's four colours
        // (a step is a third of the block's span) plus the 565 rounding.
        {"a grey ramp", DxtKind::Dxt1, 16, 4,
         Fill(64,
              [](int32_t i) {
                  return std::array<uint8_t, 4>{uint8_t(i % 16 * 8), uint8_t(i % 16 * 8), uint8_t(i % 16 * 8), 255};
              }),
         12},
        {"an alpha ramp", DxtKind::Dxt5, 16, 4,
         Fill(64,
              [](int32_t i) {
                  return std::array<uint8_t, 4>{200, 200, 200, uint8_t(i % 16 * 17)};
              }),
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> blocks = DxtGen_Encode(c.kind, c.width, c.height, c.picture.data());
        ASSERT_EQ(blocks.size(), size_t(c.width / 4) * (c.height / 4) * (c.kind == DxtKind::Dxt1 ? 8u : 16u));
        const Pixels got = Decode(c.kind, c.width, c.height, blocks);
        EXPECT_LE(WorstError(c.picture, got, c.width, c.height, c.width), c.worst);
    }
}

// A side that is no multiple of 4 is padded with its last column and row:
// the picture's own pixels come back, in whole blocks.
TEST(DxtEncode, RaggedSidesArePaddedWithTheirEdges)
{
    // 6 x 5: red left of column 3, blue from it; the padding repeats blue.
    Pixels picture;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::array<uint8_t, 4> c =
                x < 3 ? std::array<uint8_t, 4>{248, 0, 0, 255} : std::array<uint8_t, 4>{0, 0, 248, 255};
            picture.insert(picture.end(), c.begin(), c.end());
        }
    const std::vector<uint8_t> blocks = DxtGen_Encode(DxtKind::Dxt1, 6, 5, picture.data());
    ASSERT_EQ(blocks.size(), 4u * 8u);
    const Pixels got = Decode(DxtKind::Dxt1, 8, 8, blocks);
    EXPECT_EQ(WorstError(picture, got, 6, 5, 8), 0);
    EXPECT_EQ(got[(7 * 8 + 7) * 4 + 2], 248) << "the padding repeats the last column and row";
    EXPECT_TRUE(DxtGen_Encode(DxtKind::Dxt1, 0, 4, picture.data()).empty());
}

// The native texture's fixed fields, as the driver's reader takes them.
TEST(DxtEncode, NativeTextureFieldsAndLevels)
{
    const Pixels opaque(size_t(8) * 4 * 4, 255);
    const std::vector<uint8_t> t = DxtGen_NativeTexture(DxtKind::Dxt1, "Road", 8, 4, opaque.data());
    // Levels 8 x 4, 4 x 2, 2 x 1, 1 x 1: two blocks, then one each.
    const size_t payload = 88 + (4 + 16) + 3 * (4 + 8);
    ASSERT_EQ(t.size(), 12 + payload);
    EXPECT_EQ(WordAt(t, 0), 1u) << "struct chunk";
    EXPECT_EQ(WordAt(t, 4), payload);
    EXPECT_EQ(WordAt(t, 12), 8u) << "platform";
    EXPECT_EQ(WordAt(t, 16), 0x1106u) << "linear between linear levels, wrapping";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[20])), "Road");
    EXPECT_EQ(t[52], 0) << "no mask name";
    EXPECT_EQ(WordAt(t, 84), uint32_t(grRASTERFORMAT565 | grRASTERFORMATMIPMAP));
    EXPECT_EQ(WordAt(t, 88), 0u) << "no alpha";
    EXPECT_EQ(t[92] | t[93] << 8, 8);
    EXPECT_EQ(t[94] | t[95] << 8, 4);
    EXPECT_EQ(t[96], 16) << "depth";
    EXPECT_EQ(t[97], 4) << "levels";
    EXPECT_EQ(t[98], grRASTERTYPETEXTURE);
    EXPECT_EQ(t[99], 1) << "DXT1";
    EXPECT_EQ(WordAt(t, 100), 16u) << "first level's bytes";

    const Pixels see(size_t(4) * 4 * 4, 128);
    const std::vector<uint8_t> five = DxtGen_NativeTexture(DxtKind::Dxt5, std::string(40, 'n'), 4, 4, see.data());
    EXPECT_EQ(WordAt(five, 84), uint32_t(grRASTERFORMAT4444 | grRASTERFORMATMIPMAP));
    EXPECT_EQ(WordAt(five, 88), 1u) << "alpha";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&five[20])).size(), 31u) << "name cut, terminated";
    EXPECT_TRUE(DxtGen_NativeTexture(DxtKind::Dxt1, "x", 0x10000, 1, see.data()).empty());
}

// The texture generator's "dxt" word: the picture is written as its
// native texture in place of the image, and the driver reads it back.
class TexGenNative : public RasterDriverTest {
protected:
    void SetUp() override
    {
        RasterDriverTest::SetUp();
        folder_ = fs::temp_directory_path() / ("vost_dxtgen_" + std::to_string(getpid()));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        GrD3D8NativeTextureSetConversion(0);
        RasterDriverTest::TearDown();
    }

    // Writes the spec text's textures and returns the generator's specs.
    std::vector<TexGenSpec> Write(const std::string& text)
    {
        std::vector<TexGenSpec> specs;
        std::string error;
        EXPECT_TRUE(TexGen_Parse(text, "test.tex", specs, &error)) << error;
        EXPECT_TRUE(TexGen_WriteAll(specs, folder_.string(), "test.tex", &error)) << error;
        return specs;
    }

    std::vector<uint8_t> FileBytes(const std::string& name) const
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static GrTexture* Read(const std::vector<uint8_t>& bytes)
    {
        return ReadFromMemory(bytes, [](GrStream* s) {
            GrTexture* t = nullptr;
            return GrD3D8NativeTextureRead(&t, s, 0) ? t : nullptr;
        });
    }

    // Level 0 of the raster as 32-bit pixels: the blocks decoded for a
    // compressed raster, the driver's conversion otherwise.
    static Pixels Level0(GrRaster* raster, DxtKind kind)
    {
        Pixels out(size_t(raster->width) * raster->height * 4);
        if (GrD3D8RasterIsCompressed(raster)) {
            const uint8_t* blocks = GrRasterLock(raster, 0, grRASTERLOCKREAD);
            EXPECT_NE(blocks, nullptr);
            const size_t size = size_t(raster->width / 4) * (raster->height / 4) * (kind == DxtKind::Dxt1 ? 8 : 16);
            if (blocks) out = Decode(kind, raster->width, raster->height, {blocks, blocks + size});
            GrRasterUnlock(raster);
            return out;
        }
        GrImage* image = GrImageCreate(raster->width, raster->height, 32);
        EXPECT_TRUE(image && GrImageAllocatePixels(image));
        EXPECT_NE(GrImageSetFromRaster(image, raster), nullptr);
        for (int32_t y = 0; y < raster->height; ++y)
            std::copy_n(image->cpPixels + size_t(y) * image->stride, size_t(raster->width) * 4,
                        out.begin() + ptrdiff_t(size_t(y) * raster->width * 4));
        GrImageDestroy(image);
        return out;
    }

    fs::path folder_;
};

TEST_F(TexGenNative, GeneratedTexturesReadOnDevicesWithAndWithoutDxt)
{
    const std::vector<TexGenSpec> specs = Write("Road.png   32 32 noise 7 80,78,72 110,106,100 dxt1\n"
                                                "Sky.png    16 16 hgradient 30,40,70,60 150,160,200,255 dxt5\n"
                                                "Veil.png   16 16 vgradient 200,30,30,0 200,30,30,255 dxt3\n"
                                                "Plain.png  8 8 solid 1,2,3\n");
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_TRUE(fs::exists(folder_ / "Road.dds"));
    EXPECT_FALSE(fs::exists(folder_ / "Road.png")) << "the native texture takes the image's place";
    EXPECT_TRUE(fs::exists(folder_ / "Plain.png"));

    struct Case {
        const char* file;
        DxtKind kind;
        int worst;              // largest channel error through the blocks
        std::int32_t decodedAs; // the format a device without DXT holds it in
        int worstDecoded;       // the same through that format
    };
    // A noise of two close colours keeps within the colours' span; ramps
    // within a step of the block's colours; 4444 costs up to 15 more.
    const Case cases[] = {
        {"Road.dds", DxtKind::Dxt1, 12, grRASTERFORMAT565, 16},
        {"Sky.dds", DxtKind::Dxt5, 16, grRASTERFORMAT4444, 31},
        {"Veil.dds", DxtKind::Dxt3, 16, grRASTERFORMAT4444, 31},
    };
    for (const bool withDxt : {true, false}) {
        if (!withDxt) {
            Restart(Named("small-device"));
            GrD3D8NativeTextureSetConversion(1);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (withDxt ? " with DXT" : " without DXT"));
            const TexGenSpec& spec = *std::find_if(specs.begin(), specs.end(),
                                                   [&](const TexGenSpec& s) { return TexGen_FileName(s) == c.file; });
            GrTexture* t = Read(FileBytes(c.file));
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(GrD3D8RasterIsCompressed(t->raster), withDxt ? 1 : 0);
            EXPECT_EQ(GrRasterGetNumLevels(t->raster), spec.width == 32 ? 6 : 5);
            if (!withDxt) {
                EXPECT_EQ((std::int32_t{t->raster->cFormat} << 8) & grRASTERFORMATPIXELFORMATMASK, c.decodedAs);
            }
            EXPECT_EQ(t->filterAddressing & 0xFFFF, 0x1106u);
            EXPECT_EQ(std::string(t->name), fs::path(c.file).stem().string());
            const Pixels got = Level0(t->raster, c.kind);
            EXPECT_LE(WorstError(TexGen_Render(spec), got, spec.width, spec.height, spec.width),
                      withDxt ? c.worst : c.worstDecoded);
            GrTextureDestroy(t);
        }
    }
}

// Compression words the generator does not know, and DXT1 asked to keep
// alpha between 0 and 255, are refused with their line.
TEST(TexGenDxt, BadCompressionWordsAreRefusedWithTheirLine)
{
    const TexGenRefusal cases[] = {
        {"A.png 8 8 solid 1,2,3 dxt2\n", "unknown compression 'dxt2'"},
        {"# a comment\nA.png 8 8 solid 1,2,3,128 dxt1\n", "dxt1 keeps only alpha 0 or 255"},
        {"A.png 8 8 solid dxt1\n", "takes 1 arguments"},
    };
    ExpectTexGenRefusals(cases);
    std::vector<TexGenSpec> specs;
    std::string error;
    EXPECT_TRUE(TexGen_Parse("A.png 8 8 solid 1,2,3,0 dxt1\n", "ok.tex", specs, &error)) << error;
}

} // namespace
