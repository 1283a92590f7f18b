// Textures read from generated image files through the default read path
// on the software device: the format the device allows, masks, mip levels
// from files and generated ones, sharing, and texture chunks streamed out
// and back in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/core/texture.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tests/render/d3d8/raster_fixture.h"

namespace {

// Carries no alpha: SaveBmp writes 0xFF for each pixel, and a test that wants other alpha values
// reads the picture together with a mask file.
struct Rgb {
    std::uint8_t r, g, b;
};

// Gives each test an empty directory of its own, registers the BMP and PNG handlers and points the
// image path at that directory. Tests save pictures there and read them back by bare name, so the
// extension and directory are found by the code under test.
class TextureRead : public RasterDriverTest {
protected:
    void SetUp() override
    {
        RasterDriverTest::SetUp();
        // VOST_TEST_TMP picks the scratch area; when it is unset the files go under /tmp.
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together make the directory unique, for example
        // texture-read/TextureRead.MipLevelsComeFromTheirOwnFiles, so one test's "tiles" or "wall"
        // can't be picked up by another.
        root_ = std::filesystem::path(base ? base : "/tmp") / "texture-read" /
                (std::string(info->test_suite_name()) + "." + info->name());
        // Files left by an earlier run must go first, because some tests depend on a file being
        // absent, such as the missing mask in SecondReadSharesByReferenceCount.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        RegisterFormats();
    }

    // The assertions return from this helper only; after a failure here the caller still carries
    // on, with the test already marked as failed.
    void RegisterFormats()
    {
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        const std::string path = root_.string() + "/";
        ASSERT_EQ(GrImageSetPath(path.c_str()), 1);
    }

    // Changes the device profile in the middle of a test. The formats and the path are set again
    // after the restart, so use this rather than a bare Restart whenever files are read
    // afterwards. Files already saved in root_ stay where they are.
    void RestartWithFormats(const D3D8AdapterProfile& profile)
    {
        Restart(profile);
        RegisterFormats();
    }

    // A 24-bit BMP file of the given colours, row by row.
    void SaveBmp(const std::string& name, std::int32_t w, std::int32_t h, const std::vector<Rgb>& colours)
    {
        GrImage* image = GrImageCreate(w, h, 32);
        ASSERT_NE(GrImageAllocatePixels(image), nullptr);
        for (std::int32_t i = 0; i < w * h; ++i) {
            // Colours are indexed without a bounds check, so the caller must pass at least w * h
            // of them.
            const Rgb c = colours[static_cast<std::size_t>(i)];
            // Splits the running index into row and column and steps rows by the stride, which may
            // be wider than w * 4. With w = 4, i = 5 is row 1, column 1.
            std::uint8_t* p = image->cpPixels + (i / w) * image->stride + (i % w) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 0xFF;
        }
        // The writer is called directly with a full path, so saving depends neither on the
        // registry nor on the image path; only the read under test goes through them.
        ASSERT_NE(GtBMPImageWrite(image, (root_ / (name + ".bmp")).string().c_str()), nullptr);
        GrImageDestroy(image);
    }

    // An 8-bit palette PNG file.
    void SavePng8(const std::string& name, std::int32_t w, std::int32_t h, const std::vector<std::uint8_t>& indices,
                  const std::vector<GrRGBA>& palette)
    {
        GrImage* image = GrImageCreate(w, h, 8);
        ASSERT_NE(GrImageAllocatePixels(image), nullptr);
        // Fills all 256 entries, padding a short palette with opaque black, so that the file never
        // contains undefined colours.
        for (int i = 0; i < 256; ++i) {
            image->palette[i] =
                i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : GrRGBA{0, 0, 0, 0xFF};
        }
        // Copies row by row because the image's stride need not equal w, while the indices are
        // packed with no gaps. They must number at least w * h.
        for (std::int32_t y = 0; y < h; ++y) {
            std::memcpy(image->cpPixels + y * image->stride, &indices[static_cast<std::size_t>(y * w)],
                        static_cast<std::size_t>(w));
        }
        ASSERT_NE(GtPNGImageWrite(image, (root_ / (name + ".png")).string().c_str()), nullptr);
        GrImageDestroy(image);
    }

    // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing
    // trouble. The value is in host byte order, so on a little-endian machine texel bytes b, g, r,
    // a read as 0xAARRGGBB.
    static std::uint32_t Read32(const std::uint8_t* p)
    {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }

    std::filesystem::path root_;
};

// The colour image and the mask whose brightness becomes its alpha.
const std::vector<Rgb> kWall = {
    {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0x80, 0x40, 0x20},
    {0x12, 0x34, 0x56}, {0xFE, 0xDC, 0xBA}, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF},
};
// The largest channel of each entry is the alpha expected: 255, 128, 0, 64, 200, 255, 16, 255.
// Pure red, green and blue entries show that each channel counts, and 128 sits exactly on the
// threshold of the one-bit alpha format.
const std::vector<Rgb> kMask = {
    {255, 255, 255}, {128, 128, 128}, {0, 0, 0}, {64, 0, 0}, {0, 200, 0}, {0, 0, 255}, {16, 16, 16}, {255, 0, 0},
};

// Packs a colour as the device format stores it, dropping low bits rather than rounding. For
// (0x80, 0x40, 0x20) with alpha 64 it gives 0x40804020 in 8888, 0x4842 in 4444 and 0x4104 in 1555,
// where 64 is below 128 and the alpha bit stays clear.
std::uint32_t Expected(std::int32_t format, const Rgb& c, std::uint32_t a)
{
    switch (format) {
    case grRASTERFORMAT8888:
        return a << 24 | static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
    case grRASTERFORMAT4444: // one nibble each, top to bottom a, r, g, b
        return (a >> 4) << 12 | static_cast<std::uint32_t>(c.r >> 4) << 8 | static_cast<std::uint32_t>(c.g >> 4) << 4 |
               static_cast<std::uint32_t>(c.b >> 4);
    case grRASTERFORMAT1555: // alpha bit, then five bits each
        return (a >= 128 ? 1u : 0u) << 15 | static_cast<std::uint32_t>(c.r >> 3) << 10 |
               static_cast<std::uint32_t>(c.g >> 3) << 5 | static_cast<std::uint32_t>(c.b >> 3);
    default: return 0;
    }
}

TEST_F(TextureRead, MaskedBmpTakesTheBestAlphaFormatTheDeviceHas)
{
    D3D8AdapterProfile no8888 = TestProfile();
    std::erase(no8888.textureFormats, D3DFMT_A8R8G8B8);
    // Copied after 8888 was erased, so this profile lacks both 8888 and 4444 once the next line
    // has run.
    D3D8AdapterProfile only1555 = no8888;
    std::erase(only1555.textureFormats, D3DFMT_A4R4G4B4);
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::int32_t format;
        std::int32_t depth;
    };
    const Case cases[] = {
        {"8888 offered", TestProfile(), grRASTERFORMAT8888, 32},
        {"no 8888", no8888, grRASTERFORMAT4444, 16},
        {"neither 8888 nor 4444", only1555, grRASTERFORMAT1555, 16},
    };
    for (const Case& c : cases) {
        RestartWithFormats(c.profile);
        SaveBmp("wall", 4, 2, kWall);
        SaveBmp("wallmask", 4, 2, kMask);
        GrTexture* t = GrTextureRead("wall", "wallmask");
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_STREQ(t->name, "wall");
        EXPECT_STREQ(t->mask, "wallmask");
        // The state of a texture nobody has adjusted. DictionaryStreamsOutAndBackIn compares
        // against the same base: linear filtering turns the last digit into 2, clamping U turns
        // the 0x100 digit into 3.
        EXPECT_EQ(t->filterAddressing, 0x1101u);
        GrRaster* r = t->raster;
        ASSERT_NE(r, nullptr);
        // The raster keeps its format flags shifted down by eight bits, so the constant is shifted
        // the same way before comparing.
        EXPECT_EQ(r->cFormat, c.format >> 8) << c.what;
        EXPECT_EQ(r->depth, c.depth) << c.what;
        EXPECT_EQ(GrD3D8RasterGetExt(r)->alpha, 1);
        const std::uint8_t* p = GrRasterLock(r, 0, grRASTERLOCKREAD);
        ASSERT_NE(p, nullptr);
        for (std::int32_t i = 0; i < 8; ++i) {
            const Rgb m = kMask[static_cast<std::size_t>(i)];
            // Brightness is the largest channel, not a mean or a weighted sum: (0, 200, 0) gives
            // alpha 200.
            const std::uint32_t alpha = std::max({m.r, m.g, m.b});
            const std::uint32_t want = Expected(c.format, kWall[static_cast<std::size_t>(i)], alpha);
            const std::uint8_t* at = p + (i / 4) * r->stride + (i % 4) * (c.depth / 8);
            // A 16-bit texel is put together low byte first; reading 32 bits here would take in
            // the neighbouring texel and, at the last one, run past the row.
            const std::uint32_t got = c.depth == 32 ? Read32(at) : static_cast<std::uint32_t>(at[0] | at[1] << 8);
            EXPECT_EQ(got, want) << c.what << " pixel " << i;
        }
        GrRasterUnlock(r);
        GrTextureDestroy(t);
    }
}

TEST_F(TextureRead, PalettedPngKeepsItsPaletteWhenTheDeviceTakesP8)
{
    const std::vector<GrRGBA> palette = {{10, 20, 30, 255}, {200, 100, 50, 255}, {1, 2, 3, 255}};
    const std::vector<std::uint8_t> indices = {0, 1, 2, 1, 2, 0, 0, 0};
    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::uint8_t format;
    };
    D3D8AdapterProfile noP8 = TestProfile();
    std::erase(noP8.textureFormats, D3DFMT_P8);
    // The two expected values differ only in 0x20, the bit that marks 8-bit palettised texels. It
    // also selects the branch below: indices and a palette to compare, or expanded 32-bit colours.
    const Case cases[] = {
        {"P8 offered", TestProfile(), 0x26},
        {"no P8", noP8, 0x06},
    };
    for (const Case& c : cases) {
        RestartWithFormats(c.profile);
        SavePng8("tiles", 4, 2, indices, palette);
        GrTexture* t = GrTextureRead("tiles", nullptr);
        ASSERT_NE(t, nullptr) << c.what;
        GrRaster* r = t->raster;
        EXPECT_EQ(r->cFormat, c.format) << c.what;
        const std::uint8_t* p = GrRasterLock(r, 0, grRASTERLOCKREAD);
        ASSERT_NE(p, nullptr);
        if (c.format == 0x26) {
            EXPECT_EQ(r->depth, 8);
            for (std::int32_t i = 0; i < 8; ++i) {
                EXPECT_EQ(p[(i / 4) * r->stride + i % 4], indices[static_cast<std::size_t>(i)]) << i;
            }
            GrRasterUnlock(r);
            const auto* entries = reinterpret_cast<const PALETTEENTRY*>(GrRasterLockPalette(r, grRASTERLOCKREAD));
            // Entry 1 is (200, 100, 50), so checking red and blue apart would expose swapped
            // channels.
            EXPECT_EQ(entries[1].peRed, 200);
            EXPECT_EQ(entries[1].peBlue, 50);
            GrRasterUnlockPalette(r);
        } else {
            for (std::int32_t i = 0; i < 8; ++i) {
                // Without P8 each index must have been replaced by its palette colour: index 1
                // becomes 0xFFC86432.
                const GrRGBA e = palette[indices[static_cast<std::size_t>(i)]];
                const std::uint32_t want = 0xFF000000u | static_cast<std::uint32_t>(e.red) << 16 |
                                           static_cast<std::uint32_t>(e.green) << 8 | e.blue;
                EXPECT_EQ(Read32(p + (i / 4) * r->stride + (i % 4) * 4), want) << i;
            }
            GrRasterUnlock(r);
        }
        GrTextureDestroy(t);
    }
}

TEST_F(TextureRead, SecondReadSharesByReferenceCount)
{
    SaveBmp("crate", 2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    GrTexture* a = GrTextureRead("crate", "");
    ASSERT_NE(a, nullptr);
    // The different case is deliberate: the lookup ignores it, so this returns the texture already
    // loaded and adds a reference instead of making a second one.
    GrTexture* b = GrTextureRead("Crate", "");
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->refCount, 2);
    // Destroying drops one reference; the raster and the dictionary entry must outlive this call
    // because a still holds the other.
    GrTextureDestroy(b);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_NE(a->raster, nullptr);
    EXPECT_EQ(GrTexDictionaryFindNamedTexture(GrTexDictionaryGetCurrent(), "CRATE"), a);
    GrTextureDestroy(a);

    EXPECT_EQ(GrTextureRead("nothing-here", ""), nullptr);
    EXPECT_EQ(TakeErrorCode(), grERRORTEXTURENOTFOUND);
    // The colour file exists, yet a missing mask fails the whole read instead of giving an opaque
    // texture.
    EXPECT_EQ(GrTextureRead("crate", "no-such-mask"), nullptr);
    EXPECT_EQ(TakeErrorCode(), grERRORTEXTURENOTFOUND);
}

TEST_F(TextureRead, MipLevelsComeFromTheirOwnFiles)
{
    // Level files take the base name plus "m" and the level number, each half the side of the one
    // before. Every level has its own solid colour: levels averaged from the red top would also be
    // red, and the checks below would catch them.
    SaveBmp("grass", 4, 4, std::vector<Rgb>(16, Rgb{0xFF, 0, 0}));
    SaveBmp("grassm1", 2, 2, std::vector<Rgb>(4, Rgb{0, 0xFF, 0}));
    SaveBmp("grassm2", 1, 1, {Rgb{0, 0, 0xFF}});
    GrTextureSetMipmapping(1);
    GrTexture* t = GrTextureRead("grass", "");
    // Mipmapping is a global switch, put back before the assertion so that a failed read, which
    // leaves the test at once, doesn't leave it on.
    GrTextureSetMipmapping(0);
    ASSERT_NE(t, nullptr);
    GrRaster* r = t->raster;
    EXPECT_EQ(r->cFormat, (grRASTERFORMATMIPMAP | grRASTERFORMAT888) >> 8);
    ASSERT_EQ(GrRasterGetNumLevels(r), 3);
    struct Case {
        std::uint8_t level;
        std::int32_t side;
        std::uint32_t colour;
    };
    for (const Case c : {Case{0, 4, 0xFFFF0000u}, Case{1, 2, 0xFF00FF00u}, Case{2, 1, 0xFF0000FFu}}) {
        const std::uint8_t* p = GrRasterLock(r, c.level, grRASTERLOCKREAD);
        ASSERT_NE(p, nullptr);
        // While a level is locked the raster's width and stride describe that level, so both have
        // to be used between lock and unlock.
        EXPECT_EQ(r->width, c.side);
        for (std::int32_t y = 0; y < c.side; ++y) {
            for (std::int32_t x = 0; x < c.side; ++x) {
                EXPECT_EQ(Read32(p + y * r->stride + x * 4), c.colour) << int(c.level) << " at " << x << "," << y;
            }
        }
        GrRasterUnlock(r);
    }
    GrTextureDestroy(t);
}

TEST_F(TextureRead, AutomaticLevelsAreAveragedFromTheTop)
{
    // Each channel is non-zero in just one texel and divisible by four, so the expected means are
    // exact and don't depend on rounding.
    SaveBmp("sand", 2, 2, {{0, 0, 0}, {200, 0, 0}, {0, 100, 0}, {0, 0, 40}});
    GrTextureSetMipmapping(1);
    GrTextureSetAutoMipmapping(1);
    GrTexture* t = GrTextureRead("sand", "");
    GrTextureSetMipmapping(0);
    GrTextureSetAutoMipmapping(0);
    ASSERT_NE(t, nullptr);
    GrRaster* r = t->raster;
    EXPECT_EQ(r->cFormat, (grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP | grRASTERFORMAT888) >> 8);
    ASSERT_EQ(GrRasterGetNumLevels(r), 2);
    const std::uint8_t* p = GrRasterLock(r, 1, grRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Read32(p), 0xFF32190Au); // (200 / 4, 100 / 4, 40 / 4)
    GrRasterUnlock(r);

    // Writing the top level again regenerates the level below.
    std::uint8_t* top = GrRasterLock(r, 0, grRASTERLOCKWRITE);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 2; ++x) {
            // Reds run 0, 2 along the top row and 1, 3 along the bottom. Their mean is 1.5, so the
            // check below also pins down that averages are cut, not rounded up.
            const std::uint32_t v = 0xFF0000FFu | static_cast<std::uint32_t>(x * 2 + y) << 16;
            std::memcpy(top + y * r->stride + x * 4, &v, 4);
        }
    }
    // Releasing the write lock comes before the lower level is read again, since the regenerated
    // texels are expected only once the top is finished.
    GrRasterUnlock(r);
    p = GrRasterLock(r, 1, grRASTERLOCKREAD);
    EXPECT_EQ(Read32(p) & 0xFFFFFFu, 0x0100FFu); // red (0 + 1 + 2 + 3) / 4 = 1, blue 255
    GrRasterUnlock(r);
    GrTextureDestroy(t);
}

// A palettised picture's automatic levels share one palette that the
// quantiser builds over every level: a red and blue checker's level below
// is their mix, purple, a colour the top's palette never had, while the
// top keeps its red and blue. Drawn into the top's two colours (the nearest
// of them), the level below would be red or blue.
TEST_F(TextureRead, AutomaticLevelsOfAPalettisedPictureShareAQuantisedPalette)
{
    SavePng8("tiles", 2, 2, {0, 1, 1, 0}, {{240, 0, 0, 255}, {0, 0, 240, 255}});
    GrTextureSetMipmapping(1);
    GrTextureSetAutoMipmapping(1);
    GrTexture* t = GrTextureRead("tiles", nullptr);
    GrTextureSetMipmapping(0);
    GrTextureSetAutoMipmapping(0);
    ASSERT_NE(t, nullptr);
    GrRaster* r = t->raster;
    EXPECT_EQ(r->cFormat,
              (grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP | grRASTERFORMATPAL8 | grRASTERFORMAT888) >> 8);
    ASSERT_EQ(GrRasterGetNumLevels(r), 2);
    const auto* entries = reinterpret_cast<const PALETTEENTRY*>(GrRasterLockPalette(r, grRASTERLOCKREAD));
    ASSERT_NE(entries, nullptr);
    PALETTEENTRY palette[256];
    // The entries may be used only while the palette is locked, so they are copied out for the
    // lookups that follow.
    std::memcpy(palette, entries, sizeof palette);
    GrRasterUnlockPalette(r);
    auto colour = [&](std::uint8_t index) {
        const PALETTEENTRY& e = palette[index];
        return static_cast<std::uint32_t>(e.peRed) << 16 | static_cast<std::uint32_t>(e.peGreen) << 8 | e.peBlue;
    };
    struct Texel {
        std::uint8_t level;
        std::int32_t x, y;
        std::uint32_t rgb;
    };
    const Texel texels[] = {
        {0, 0, 0, 0xF00000u}, {0, 1, 0, 0x0000F0u}, {0, 0, 1, 0x0000F0u},
        {0, 1, 1, 0xF00000u}, {1, 0, 0, 0x780078u}, // (240 + 0) / 2 each of red and blue
    };
    for (const Texel& c : texels) {
        const std::uint8_t* p = GrRasterLock(r, c.level, grRASTERLOCKREAD);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(colour(p[c.y * r->stride + c.x]), c.rgb) << "level " << int(c.level) << " at " << c.x << "," << c.y;
        GrRasterUnlock(r);
    }
    // Three colours, each the mean of its own cell; the rest of the palette
    // is zeroed.
    int used = 0;
    // Counts entries with any colour in them and ignores the flags byte. Black would go uncounted,
    // but this picture has none: red, blue and the purple mix make three.
    for (const PALETTEENTRY& e : palette) used += (e.peRed | e.peGreen | e.peBlue) != 0 ? 1 : 0;
    EXPECT_EQ(used, 3);
    GrTextureDestroy(t);
}

TEST_F(TextureRead, DictionaryStreamsOutAndBackIn)
{
    SaveBmp("road", 2, 1, {{9, 8, 7}, {6, 5, 4}});
    SaveBmp("sign", 1, 1, {{200, 0, 0}});
    SaveBmp("signmask", 1, 1, {{128, 128, 128}});
    GrTexDictionary* dict = GrTexDictionaryCreate();
    GrTexDictionarySetCurrent(dict);
    GrTexture* road = GrTextureRead("road", "");
    GrTexture* sign = GrTextureRead("sign", "signmask");
    ASSERT_NE(road, nullptr);
    ASSERT_NE(sign, nullptr);
    // Road's filter and sign's addressing are moved away from the defaults, so the values found
    // after reading back can only have come from the stream.
    GrTextureSetFilterMode(road, grFILTERLINEAR);
    GrTextureSetAddressingU(sign, grTEXTUREADDRESSCLAMP);

    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    // The lambda captures nothing; the stream reaches it through the void pointer. A failed write
    // makes it return null instead of the texture.
    GrTexDictionaryForAllTextures(
        dict,
        [](GrTexture* t, void* stream) -> GrTexture* {
            return GrTextureStreamWrite(t, static_cast<GrStream*>(stream)) ? t : nullptr;
        },
        out);
    GrMemory memory{};
    GrStreamClose(out, &memory);
    // Two chunks: 12 + pad4("road") 8 + pad4("") 4 + 52, and 12 + 8 + 12 + 52.
    EXPECT_EQ(memory.length, 76u + 84u);
    // The originals are destroyed before anything is read, so the textures found later can't be
    // these shared by name.
    GrTexDictionaryDestroy(dict);

    GrTexDictionary* fresh = GrTexDictionaryCreate();
    GrTexDictionarySetCurrent(fresh);
    GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    std::vector<GrTexture*> read;
    std::uint32_t length = 0;
    // Each pass reads one texture into the current dictionary, fresh. The chunks hold names and
    // settings but no pixels (2x1 and 1x1 pictures both take the same 52 bytes), so the image
    // files must still be in root_ to be loaded again.
    while (GrChunkFind(in, grCHUNKTEXTURE, &length, nullptr)) {
        GrTexture* t = GrTextureStreamRead(in);
        ASSERT_NE(t, nullptr);
        read.push_back(t);
    }
    TakeError(); // the end of the stream
    GrStreamClose(in, nullptr);
    // The stream reads from this buffer, so it is freed only after the stream is closed.
    GrFree(memory.start);
    ASSERT_EQ(read.size(), 2u);
    GrTexture* road2 = GrTexDictionaryFindNamedTexture(fresh, "road");
    GrTexture* sign2 = GrTexDictionaryFindNamedTexture(fresh, "sign");
    ASSERT_NE(road2, nullptr);
    ASSERT_NE(sign2, nullptr);
    EXPECT_EQ(road2->filterAddressing, 0x1102u);
    // Only the U digit became 3; V keeps its 1, and the filter digit is still the default.
    EXPECT_EQ(sign2->filterAddressing, 0x1301u);
    EXPECT_STREQ(sign2->mask, "signmask");
    const std::uint8_t* p = GrRasterLock(sign2->raster, 0, grRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Read32(p), 0x80C80000u); // alpha from the mask, red 200
    GrRasterUnlock(sign2->raster);
    // Takes the two textures with it, which is why the test never destroys them one by one.
    GrTexDictionaryDestroy(fresh);
}

} // namespace
