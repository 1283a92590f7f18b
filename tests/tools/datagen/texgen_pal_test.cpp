// The texture generator's "pal8" word: the picture written as an 8-bit
// image over its own colours, read back by the image readers as the same
// picture, and by the texture reader as a palettised raster whose automatic
// mip levels hold the colours of the levels themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/core/image.h"
#include "render/core/raster.h"
#include "render/core/texture.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tests/render/d3d8/raster_fixture.h"
#include "tests/tools/datagen/texgen_refusals.h"
#include "tools/datagen/texgen.h"

namespace {

namespace fs = std::filesystem;

class TexGenPalettised : public RasterDriverTest {
protected:
    void SetUp() override
    {
        RasterDriverTest::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(base ? base : fs::temp_directory_path().string()) /
                  ("vost_texgen_pal8_" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        const std::string path = folder_.string() + "/";
        ASSERT_EQ(GrImageSetPath(path.c_str()), 1);
    }
    void TearDown() override
    {
        GrTextureSetMipmapping(0);
        GrTextureSetAutoMipmapping(0);
        GrImageSetPath("");
        std::error_code ec;
        fs::remove_all(folder_, ec);
        RasterDriverTest::TearDown();
    }

    std::vector<TexGenSpec> Write(const std::string& text)
    {
        std::vector<TexGenSpec> specs;
        std::string error;
        EXPECT_TRUE(TexGen_Parse(text, "test.tex", specs, &error)) << error;
        EXPECT_TRUE(TexGen_WriteAll(specs, folder_.string(), "test.tex", &error)) << error;
        return specs;
    }

    fs::path folder_;
};

// Each picture comes back from its file as an 8-bit image whose pixels,
// looked up in its palette, are the generator's own pixels, alpha too, and
// whose palette holds no colour twice.
TEST_F(TexGenPalettised, PicturesComeBackAsEightBitImagesOfTheirOwnColours)
{
    const std::vector<TexGenSpec> specs = Write("Chequer.png 16 8 checker 1 220,20,30 240,240,240 pal8\n"
                                                "Veil.png 16 4 vgradient 10,20,30,0 10,20,30,255 pal8\n"
                                                "Ramp.png 256 2 hgradient 0,0,0 255,255,255 pal8\n"
                                                "Flag.png 12 12 stripes 3 0,0,200 250,250,0,128 pal8\n");
    ASSERT_EQ(specs.size(), 4u);
    struct Case {
        const char* file;
        size_t colours; // distinct colours of the picture
    };
    const Case cases[] = {
        {"Chequer.png", 2},
        {"Veil.png", 4},
        {"Ramp.png", 256},
        {"Flag.png", 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        ASSERT_EQ(TexGen_FileName(specs[i]), c.file);
        const std::string path = (folder_ / c.file).string();
        GrImage* image = GtPNGImageRead(path.c_str());
        ASSERT_NE(image, nullptr);
        const std::unique_ptr<GrImage, int (*)(GrImage*)> owned(image, GrImageDestroy);
        ASSERT_EQ(image->depth, 8);
        ASSERT_NE(image->palette, nullptr);
        const std::vector<uint8_t> want = TexGen_Render(specs[i]);
        int wrong = 0;
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x) {
                const uint8_t index = image->cpPixels[size_t(y) * size_t(image->stride) + size_t(x)];
                const GrRGBA& got = image->palette[index];
                const uint8_t* w = &want[(size_t(y) * size_t(image->width) + size_t(x)) * 4];
                const bool same = got.red == w[0] && got.green == w[1] && got.blue == w[2] && got.alpha == w[3];
                if (!same && wrong++ == 0)
                    ADD_FAILURE() << "first wrong pixel at " << x << "," << y << ": index " << int(index);
            }
        }
        EXPECT_EQ(wrong, 0);
        // The colours the pixels use are distinct entries.
        std::vector<bool> used(256, false);
        for (int32_t y = 0; y < image->height; ++y)
            for (int32_t x = 0; x < image->width; ++x)
                used[image->cpPixels[size_t(y) * size_t(image->stride) + size_t(x)]] = true;
        size_t entries = 0;
        for (bool u : used) entries += u ? 1 : 0;
        EXPECT_EQ(entries, c.colours);
    }
}

// Read as a texture with automatic mip levels, the chequer of one-texel
// red and white squares becomes a palettised raster: its top level keeps
// the two colours, every level below is their even mix (230, 130, 135),
// a colour the picture's own palette never had.
TEST_F(TexGenPalettised, AChequerReadsAsAPalettisedTextureWhoseLowerLevelsAreTheMix)
{
    Write("Chequer.png 8 8 checker 1 220,20,30 240,240,240 pal8\n");
    GrTextureSetMipmapping(1);
    GrTextureSetAutoMipmapping(1);
    GrTexture* t = GrTextureRead("Chequer", nullptr);
    ASSERT_NE(t, nullptr);
    GrRaster* r = t->raster;
    EXPECT_EQ(r->cFormat,
              (grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP | grRASTERFORMATPAL8 | grRASTERFORMAT888) >> 8);
    ASSERT_EQ(GrRasterGetNumLevels(r), 4) << "8 x 8 down to 1 x 1";
    uint8_t palette[256][4];
    const uint8_t* entries = GrRasterLockPalette(r, grRASTERLOCKREAD);
    ASSERT_NE(entries, nullptr);
    std::memcpy(palette, entries, sizeof palette);
    GrRasterUnlockPalette(r);
    const auto rgb = [&](uint8_t index) {
        return uint32_t(palette[index][0]) << 16 | uint32_t(palette[index][1]) << 8 | palette[index][2];
    };
    struct Texel {
        int level, x, y;
        uint32_t rgb;
    };
    const Texel texels[] = {
        {0, 0, 0, 0xDC141Eu}, {0, 1, 0, 0xF0F0F0u}, {0, 7, 7, 0xDC141Eu}, {0, 6, 7, 0xF0F0F0u},
        {1, 0, 0, 0xE68287u}, {1, 3, 2, 0xE68287u}, {2, 1, 1, 0xE68287u}, {3, 0, 0, 0xE68287u},
    };
    for (const Texel& c : texels) {
        const uint8_t* p = GrRasterLock(r, static_cast<uint8_t>(c.level), grRASTERLOCKREAD);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rgb(p[c.y * r->stride + c.x]), c.rgb) << "level " << c.level << " at " << c.x << "," << c.y;
        GrRasterUnlock(r);
    }
    GrTextureDestroy(t);
}

// More colours than a palette holds, "pal8" anywhere but last, and "pal8"
// on a BMP (whose writer keeps 24 bits) are refused with their line; 256
// colours are not too many.
TEST(TexGenPal8, PicturesAPaletteCannotHoldAreRefusedWithTheirLine)
{
    const TexGenRefusal cases[] = {
        {"A.png 512 1 hgradient 0,0,0 255,128,7 pal8\n", "pal8 keeps at most 256 colours"},
        {"# a comment\nA.png 64 64 noise 3 0,0,0 255,128,7 pal8\n", "pal8 keeps at most 256 colours"},
        {"A.png 8 8 solid 1,2,3 pal8 dxt1\n", "takes 1 arguments"},
        {"A.png 8 8 solid 1,2,3 dxt1 pal8\n", "takes 1 arguments"},
        {"A.bmp 8 8 solid 1,2,3 pal8\n", "pal8 is for .png pictures"},
    };
    ExpectTexGenRefusals(cases);
    std::vector<TexGenSpec> specs;
    std::string error;
    EXPECT_TRUE(TexGen_Parse("A.png 256 1 hgradient 0,0,0 255,255,255 pal8\n", "ok.tex", specs, &error)) << error;
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_TRUE(specs[0].palettised);
}

} // namespace
