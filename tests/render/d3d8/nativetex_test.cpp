// Native textures on the software device: the DXT block decoders against
// hand-worked blocks, textures written and read back level for level (with
// their palettes), compressed textures taken as they are by a device with
// DXT and decoded into 565, 1555 or 4444 by one without, and the stream's
// bad versions, platforms and over-long levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "render/core/texture.h"
#include "render/d3d8/convert.h"
#include "render/d3d8/nativetex.h"
#include "tests/render/core/stream_helpers.h"
#include "tests/render/d3d8/raster_fixture.h"

namespace {

struct Texel {
    std::uint8_t r, g, b, a;
    bool operator==(const Texel&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Texel& t)
{
    return o << "(" << int(t.r) << ", " << int(t.g) << ", " << int(t.b) << ", " << int(t.a) << ")";
}

// Colour blocks: end points red 0xF800 (expands to 248, 0, 0) and blue
// 0x001F (0, 0, 248); every row holds the indices 0, 1, 2, 3 (0xE4).
constexpr std::array<std::uint8_t, 8> kRedBlue = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
constexpr std::array<std::uint8_t, 8> kBlueRed = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
constexpr Texel kRed = {248, 0, 0, 255};
constexpr Texel kBlue = {0, 0, 248, 255};
// (2 x 248 + 0) / 3 = 165, 248 / 3 = 82.
constexpr Texel kTwoThirdsRed = {165, 0, 82, 255};
constexpr Texel kTwoThirdsBlue = {82, 0, 165, 255};

// 3-bit alpha indices 0..7 for pixels 0..7 of a 24-bit group.
constexpr std::uint32_t kRising = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7 << 21;

std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, 8>& a) { return {a.begin(), a.end()}; }

// An interpolated-alpha block: end points, then the rising indices in both groups.
std::vector<std::uint8_t> AlphaBlock(std::uint8_t a0, std::uint8_t a1)
{
    std::vector<std::uint8_t> b = {a0, a1};
    for (int group = 0; group < 2; ++group) {
        b.push_back(static_cast<std::uint8_t>(kRising));
        b.push_back(static_cast<std::uint8_t>(kRising >> 8));
        b.push_back(static_cast<std::uint8_t>(kRising >> 16));
    }
    return b;
}

using Decoder = void (*)(std::int32_t, std::int32_t, void*, const void*);

// Each block decodes to the texels worked out by hand from the block rules.
TEST(DxtBlocks, DecodeToTheHandWorkedColours)
{
    struct Case {
        const char* what;
        Decoder decode;
        std::vector<std::uint8_t> block;
        std::array<Texel, 16> expected;
    };
    auto rows = [](std::array<Texel, 4> row) {
        std::array<Texel, 16> all{};
        for (int i = 0; i < 16; ++i) {
            all[i] = row[i % 4];
        }
        return all;
    };
    auto withAlpha = [](std::array<Texel, 16> t, std::array<std::uint8_t, 16> alpha) {
        for (int i = 0; i < 16; ++i) {
            t[i].a = alpha[i];
        }
        return t;
    };
    const auto fourColours = rows({kRed, kBlue, kTwoThirdsRed, kTwoThirdsBlue});
    // Explicit alpha rows 0xFA50: nibbles 0, 5, 10, 15 -> 0x00, 0x55, 0xAA, 0xFF.
    const std::vector<std::uint8_t> explicitAlpha = {0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA};
    const Case cases[] = {
        {"DXT1 four colours", GrD3D8DecompressDXT1, Bytes(kRedBlue), fourColours},
        // colour0 below colour1: index 2 the average (124, 0, 124), index 3 transparent black.
        {"DXT1 three colours", GrD3D8DecompressDXT1, Bytes(kBlueRed),
         rows({kBlue, kRed, Texel{124, 0, 124, 255}, Texel{0, 0, 0, 0}})},
        {"DXT1 equal end points",
         GrD3D8DecompressDXT1,
         {0x00, 0xF8, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF},
         rows({Texel{0, 0, 0, 0}, Texel{0, 0, 0, 0}, Texel{0, 0, 0, 0}, Texel{0, 0, 0, 0}})},
        {"DXT3 explicit alpha", GrD3D8DecompressDXT3, Cat({explicitAlpha, Bytes(kRedBlue)}),
         withAlpha(fourColours,
                   {0x00, 0x55, 0xAA, 0xFF, 0x00, 0x55, 0xAA, 0xFF, 0x00, 0x55, 0xAA, 0xFF, 0x00, 0x55, 0xAA, 0xFF})},
        // 200 > 100: 200, 100, then (6 x 200 + 100) / 7 = 185, 171, 157, 142, 128, 114.
        {"DXT5 eight alphas", GrD3D8DecompressDXT5, Cat({AlphaBlock(200, 100), Bytes(kRedBlue)}),
         withAlpha(fourColours, {200, 100, 185, 171, 157, 142, 128, 114, 200, 100, 185, 171, 157, 142, 128, 114})},
        // 100 <= 200: 100, 200, then (4 x 100 + 200) / 5 = 120, 140, 160, 180, then 0 and 255.
        {"DXT5 six alphas", GrD3D8DecompressDXT5, Cat({AlphaBlock(100, 200), Bytes(kRedBlue)}),
         withAlpha(fourColours, {100, 200, 120, 140, 160, 180, 0, 255, 100, 200, 120, 140, 160, 180, 0, 255})},
        {"DXT5 equal end points", GrD3D8DecompressDXT5, Cat({AlphaBlock(90, 90), Bytes(kRedBlue)}),
         withAlpha(fourColours, {90, 90, 90, 90, 90, 90, 0, 255, 90, 90, 90, 90, 90, 90, 0, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<Texel, 16> out{};
        c.decode(4, 4, out.data(), c.block.data());
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(out[i], c.expected[i]) << "pixel " << i;
        }
    }
}

// Blocks go left to right in rows of width / 4; a side below 4 decodes nothing.
TEST(DxtBlocks, FillWholeBlocksInRowOrder)
{
    const std::vector<std::uint8_t> blocks = Cat({Bytes(kRedBlue), Bytes(kBlueRed)});
    std::vector<Texel> out(8 * 4);
    GrD3D8DecompressDXT1(8, 4, out.data(), blocks.data());
    EXPECT_EQ(out[0], kRed);
    EXPECT_EQ(out[4], kBlue) << "second block, first pixel";
    EXPECT_EQ(out[8 * 3 + 3], kTwoThirdsBlue) << "first block, last row";
    EXPECT_EQ(out[8 * 3 + 7], (Texel{0, 0, 0, 0})) << "second block, last row";

    const Texel untouched = {1, 2, 3, 4};
    std::vector<Texel> small(3 * 8, untouched);
    GrD3D8DecompressDXT1(3, 8, small.data(), blocks.data());
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [&](const Texel& t) { return t == untouched; }));
}

// ---- native streams ---------------------------------------------------------------------------------

// What a native texture stream holds, for building one by hand.
struct Native {
    std::uint32_t format = 0; // format byte << 8
    std::uint32_t alpha = 0;
    std::uint16_t width = 0, height = 0;
    std::uint8_t depth = 0;
    std::uint8_t type = grRASTERTYPETEXTURE;
    std::uint8_t compression = 0;
    std::vector<std::uint8_t> palette;
    std::vector<std::vector<std::uint8_t>> levels;
    std::uint32_t version = 0x35000;
    std::uint32_t platform = 8;
    std::uint32_t filter = 0x1102; // linear, wrap in u and v
};

Native Stored(std::uint32_t format, std::uint32_t alpha, std::uint16_t width, std::uint16_t height, std::uint8_t depth)
{
    Native n;
    n.format = format;
    n.alpha = alpha;
    n.width = width;
    n.height = height;
    n.depth = depth;
    return n;
}

std::vector<std::uint8_t> NativeBytes(const Native& n)
{
    std::vector<std::uint8_t> b;
    std::uint32_t payload = 88 + static_cast<std::uint32_t>(n.palette.size());
    for (const auto& level : n.levels) {
        payload += 4 + static_cast<std::uint32_t>(level.size());
    }
    AppendHeader(b, grCHUNKSTRUCT, payload, n.version);
    AppendWord(b, n.platform);
    AppendWord(b, n.filter);
    std::uint8_t names[64] = {};
    std::memcpy(names, "stone", 5);
    std::memcpy(names + 32, "stonemask", 9);
    b.insert(b.end(), names, names + 64);
    AppendWord(b, n.format);
    AppendWord(b, n.alpha);
    AppendWord(b, std::uint32_t{n.width} | std::uint32_t{n.height} << 16);
    b.push_back(n.depth);
    b.push_back(static_cast<std::uint8_t>(n.levels.size()));
    b.push_back(n.type);
    b.push_back(n.compression);
    b.insert(b.end(), n.palette.begin(), n.palette.end());
    for (const auto& level : n.levels) {
        AppendWord(b, static_cast<std::uint32_t>(level.size()));
        b.insert(b.end(), level.begin(), level.end());
    }
    return b;
}

class NativeTexture : public RasterDriverTest {
protected:
    void TearDown() override
    {
        GrD3D8NativeTextureSetConversion(0);
        RasterDriverTest::TearDown();
    }

    static GrTexture* Read(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* after = nullptr)
    {
        return ReadFromMemory(bytes, [&](GrStream* s) {
            GrTexture* t = nullptr;
            const int result = GrD3D8NativeTextureRead(&t, s, 0);
            EXPECT_EQ(result, t != nullptr ? 1 : 0);
            if (after) {
                after->resize(4);
                after->resize(GrStreamRead(s, after->data(), 4));
            }
            return t;
        });
    }

    static std::vector<std::uint8_t> Write(GrTexture* t)
    {
        return WriteToMemory([&](GrStream* s) { return GrD3D8NativeTextureWrite(s, t, 0) == 1; });
    }

    static std::int32_t Size(GrTexture* t)
    {
        std::int32_t size = -1;
        EXPECT_EQ(GrD3D8NativeTextureGetSize(&size, t, 0), 1);
        return size;
    }

    // The bytes of one level as locked.
    static std::vector<std::uint8_t> Level(GrRaster* r, int level, std::size_t bytes)
    {
        const std::uint8_t* p = GrRasterLock(r, static_cast<std::uint8_t>(level), grRASTERLOCKREAD);
        EXPECT_NE(p, nullptr);
        std::vector<std::uint8_t> out;
        if (p) {
            out.assign(p, p + bytes);
        }
        GrRasterUnlock(r);
        return out;
    }

    // The colour of pixel (x, y) of level 0, through the driver's unpacking.
    static Texel PixelOf(GrRaster* r, int x, int y)
    {
        const std::uint8_t* p = GrRasterLock(r, 0, grRASTERLOCKREAD);
        EXPECT_NE(p, nullptr);
        std::uint32_t pixel = 0;
        if (p) {
            std::memcpy(&pixel, p + y * r->stride + x * (r->depth / 8), static_cast<std::size_t>(r->depth / 8));
        }
        GrRasterUnlock(r);
        if (r->cFormat & (grRASTERFORMATPAL8 >> 8)) {
            // An index into the palette's (r, g, b, alpha) entries.
            const std::uint8_t* palette = GrRasterLockPalette(r, grRASTERLOCKREAD);
            EXPECT_NE(palette, nullptr);
            Texel t{};
            if (palette) {
                std::memcpy(&t, palette + 4 * (pixel & 0xFF), 4);
            }
            GrRasterUnlockPalette(r);
            return t;
        }
        GrRGBA c{};
        GrD3D8PixelToRGB(&c, &pixel, (std::int32_t{r->cFormat} << 8) & grRASTERFORMATPIXELFORMATMASK);
        return Texel{c.red, c.green, c.blue, c.alpha};
    }

    static D3D8AdapterProfile Without(std::initializer_list<D3DFORMAT> formats)
    {
        D3D8AdapterProfile p = TestProfile();
        for (D3DFORMAT f : formats) {
            std::erase(p.textureFormats, f);
        }
        return p;
    }
};

// A mip-mapped 8888 texture and a palettised one go out and come back with
// their names, filter word, format, palette and every level's bytes; the
// announced size is what is written.
TEST_F(NativeTexture, TexturesComeBackLevelForLevel)
{
    struct Case {
        const char* what;
        std::int32_t flags;
        std::uint32_t paletteBytes;
    };
    for (const Case c : {Case{"mip-mapped 8888", grRASTERFORMAT8888 | grRASTERFORMATMIPMAP, 0},
                         Case{"palettised 8888", grRASTERFORMAT8888 | grRASTERFORMATPAL8, 1024}}) {
        SCOPED_TRACE(c.what);
        GrRaster* r = GrRasterCreate(8, 8, 0, grRASTERTYPETEXTURE | c.flags);
        ASSERT_NE(r, nullptr);
        const std::int32_t levels = GrRasterGetNumLevels(r);
        std::vector<std::vector<std::uint8_t>> written;
        for (std::int32_t l = 0; l < levels; ++l) {
            std::uint8_t* p = GrRasterLock(r, static_cast<std::uint8_t>(l), grRASTERLOCKWRITE);
            ASSERT_NE(p, nullptr);
            const std::size_t bytes = static_cast<std::size_t>(r->stride) * static_cast<std::size_t>(r->height);
            for (std::size_t i = 0; i < bytes; ++i) {
                p[i] = static_cast<std::uint8_t>(i * 7 + l * 31 + 1);
            }
            written.emplace_back(p, p + bytes);
            GrRasterUnlock(r);
        }
        if (c.paletteBytes) {
            std::uint8_t* pal = GrRasterLockPalette(r, grRASTERLOCKWRITE);
            ASSERT_NE(pal, nullptr);
            for (std::uint32_t i = 0; i < c.paletteBytes; ++i) {
                pal[i] = static_cast<std::uint8_t>(255 - i);
            }
            GrRasterUnlockPalette(r);
        }
        GrTexture* t = GrTextureCreate(r);
        GrTextureSetName(t, "bricks");
        GrTextureSetMaskName(t, "bricksm");
        t->filterAddressing = 0x2204;

        const std::vector<std::uint8_t> bytes = Write(t);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(Size(t)));
        EXPECT_EQ(WordAt(bytes, 12), 8u) << "platform";
        EXPECT_EQ(WordAt(bytes, 16), 0x2204u);
        EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 20), "bricks");
        EXPECT_EQ(WordAt(bytes, 84), static_cast<std::uint32_t>(c.flags));
        EXPECT_EQ(bytes[12 + 85], levels);
        EXPECT_EQ(bytes[12 + 87], 0) << "not compressed";

        GrTexture* back = Read(bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->name, "bricks");
        EXPECT_STREQ(back->mask, "bricksm");
        EXPECT_EQ(back->filterAddressing & 0xFFFF, 0x2204u);
        GrRaster* b = back->raster;
        EXPECT_EQ(b->cFormat, r->cFormat);
        ASSERT_EQ(GrRasterGetNumLevels(b), levels);
        for (std::int32_t l = 0; l < levels; ++l) {
            EXPECT_EQ(Level(b, l, written[l].size()), written[l]) << "level " << l;
        }
        if (c.paletteBytes) {
            const std::uint8_t* pal = GrRasterLockPalette(b, grRASTERLOCKREAD);
            ASSERT_NE(pal, nullptr);
            EXPECT_EQ(pal[0], 255);
            EXPECT_EQ(pal[c.paletteBytes - 1], static_cast<std::uint8_t>(255 - (c.paletteBytes - 1)));
            GrRasterUnlockPalette(b);
        }
        EXPECT_EQ(Write(back), bytes) << "written again the same";
        GrTextureDestroy(back);
        GrTextureDestroy(t);
    }
}

TEST_F(NativeTexture, ATextureWithoutRasterHasTheFixedSize)
{
    GrTexture* t = GrTextureCreate(nullptr);
    EXPECT_EQ(Size(t), 84);
    EXPECT_EQ(Write(t).size(), 84u);
    GrTextureDestroy(t);
}

TEST_F(NativeTexture, BadVersionsAndPlatformsAreRefused)
{
    Native n = Stored(grRASTERFORMAT8888, 1, 4, 4, 32);
    n.levels = {std::vector<std::uint8_t>(64, 0x7F)};
    struct Case {
        std::uint32_t version, platform;
        bool reads;
    };
    for (const Case c : {Case{0x31000, 8, true}, Case{0x35000, 8, true}, Case{0x30FFF, 8, false},
                         Case{0x35001, 8, false}, Case{0x35000, 9, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " platform " << c.platform);
        n.version = c.version;
        n.platform = c.platform;
        GrTexture* t = Read(NativeBytes(n));
        EXPECT_EQ(t != nullptr, c.reads);
        if (t) {
            GrTextureDestroy(t);
        }
    }
    std::vector<std::uint8_t> cut = NativeBytes(n);
    cut.resize(cut.size() - 1);
    EXPECT_EQ(Read(cut), nullptr) << "a short level";
    TakeError();
}

// A texture claiming more pixels than its chunk holds (or no level at all)
// is refused before a raster is made for it, with conversion on or off:
// a few bytes never cost a gigabyte raster.
TEST_F(NativeTexture, ATextureLargerThanItsChunkIsRefusedUnmade)
{
    struct Case {
        const char* what;
        std::uint32_t format;
        std::uint16_t width, height;
        std::uint8_t compression;
        std::size_t levelBytes;
        std::size_t levels;
    };
    const Case cases[] = {
        {"a huge plain texture with one short level", grRASTERFORMAT8888, 65535, 5120, 0, 64, 1},
        {"a huge DXT texture with one block", 0x500, 65532, 4096, 1, 8, 1},
        {"a texture without levels", grRASTERFORMAT8888, 4, 4, 0, 0, 0},
        {"a plain level one byte short", grRASTERFORMAT8888, 4, 4, 0, 63, 1},
    };
    for (const int conversion : {0, 1}) {
        GrD3D8NativeTextureSetConversion(conversion);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", conversion " << conversion);
            Native n = Stored(c.format, 1, c.width, c.height, 32);
            n.compression = c.compression;
            n.levels.assign(c.levels, std::vector<std::uint8_t>(c.levelBytes, 0x11));
            EXPECT_EQ(Read(NativeBytes(n)), nullptr);
            TakeError();
        }
    }
    GrD3D8NativeTextureSetConversion(0);
}

// A pixel format past the ones a raster can have (a damaged format field)
// is refused, or read as a format the device has, never looked up past the
// format table; with conversion on or off.
TEST_F(NativeTexture, PixelFormatsPastTheKnownOnesAreNeverLookedUpBeyondTheTable)
{
    for (const int conversion : {0, 1}) {
        GrD3D8NativeTextureSetConversion(conversion);
        for (const std::uint32_t format : {0xB00u, 0xC00u, 0xD00u, 0xE00u, 0xF00u, 0xD00u | grRASTERFORMATMIPMAP}) {
            SCOPED_TRACE(testing::Message() << std::hex << "format " << format << ", conversion " << conversion);
            Native n = Stored(format, 1, 4, 4, 32);
            n.levels = {std::vector<std::uint8_t>(64, 0x5A)};
            if (GrTexture* t = Read(NativeBytes(n))) GrTextureDestroy(t);
            TakeError();
        }
    }
    GrD3D8NativeTextureSetConversion(0);
}

// A stored level longer than the device's level fills the level; the rest
// is skipped, so what follows in the stream is read where it lies.
TEST_F(NativeTexture, AnOverlongLevelIsBoundedByTheLevelsSize)
{
    Native n = Stored(grRASTERFORMAT8888, 1, 4, 4, 32);
    std::vector<std::uint8_t> level(64 + 4096);
    for (std::size_t i = 0; i < level.size(); ++i) {
        level[i] = static_cast<std::uint8_t>(i < 64 ? i : 0xEE);
    }
    n.levels = {level};
    std::vector<std::uint8_t> bytes = NativeBytes(n);
    AppendWord(bytes, 0x600DF00Du);
    std::vector<std::uint8_t> after;
    GrTexture* t = Read(bytes, &after);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Level(t->raster, 0, 64), std::vector<std::uint8_t>(level.begin(), level.begin() + 64));
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(WordAt(after, 0), 0x600DF00Du);
    GrTextureDestroy(t);
}

// An 8 x 8 DXT texture of four blocks: the first and last with red and blue
// end points (four colours), alpha as the kind has it.
Native DxtTexture(std::uint8_t compression, std::uint32_t alpha)
{
    Native n = Stored(0x500, alpha, 8, 8, 32);
    n.compression = compression;
    std::vector<std::uint8_t> alphaBlock;
    if (compression == 3) {
        alphaBlock = {0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA};
    } else if (compression == 5) {
        alphaBlock = AlphaBlock(200, 100);
    }
    std::vector<std::uint8_t> level;
    for (int block = 0; block < 4; ++block) {
        level.insert(level.end(), alphaBlock.begin(), alphaBlock.end());
        const auto& colours = (block == 0 || block == 3) ? kRedBlue : kBlueRed;
        level.insert(level.end(), colours.begin(), colours.end());
    }
    n.levels = {level};
    return n;
}

// A stored raster type that is no texture (a depth buffer, a camera, the
// unused codes) is refused, plain or compressed: a camera's lock copies the
// camera surface, not the levels, and writing such a texture back read past
// the locked copy.
TEST_F(NativeTexture, RasterTypesThatAreNoTextureAreRefused)
{
    for (const int conversion : {0, 1}) {
        GrD3D8NativeTextureSetConversion(conversion);
        for (const std::uint8_t type : {1, 2, 3, 6, 7}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", conversion " << conversion);
            Native plain = Stored(grRASTERFORMAT8888, 1, 4, 4, 32);
            plain.levels = {std::vector<std::uint8_t>(64, 0x5A)};
            Native dxt = DxtTexture(1, 0);
            // A large compressed one whose chunk claims the room its level
            // does not bring.
            Native large = Stored(0, 0, 2048, 1032, 0);
            large.compression = 1;
            large.levels = {std::vector<std::uint8_t>(36, 0x11)};
            for (Native* n : {&plain, &dxt, &large}) {
                n->type = type;
                std::vector<std::uint8_t> bytes = NativeBytes(*n);
                if (n == &large) {
                    const std::uint32_t claimed = 0x06000000u;
                    std::memcpy(bytes.data() + 4, &claimed, 4);
                }
                GrTexture* t = Read(bytes);
                EXPECT_EQ(t, nullptr);
                if (t) {
                    Write(t);
                    GrTextureDestroy(t);
                }
                TakeError();
            }
        }
        for (const std::uint8_t type : {std::uint8_t{grRASTERTYPETEXTURE}, std::uint8_t{grRASTERTYPECAMERATEXTURE}}) {
            Native dxt = DxtTexture(1, 0);
            dxt.type = type;
            const std::vector<std::uint8_t> bytes = NativeBytes(dxt);
            GrTexture* t = Read(bytes);
            ASSERT_NE(t, nullptr) << "type " << int(type);
            EXPECT_EQ(Write(t), bytes);
            GrTextureDestroy(t);
        }
    }
    GrD3D8NativeTextureSetConversion(0);
}

// A texture stored with no width or no height is refused, plain or
// compressed, with or without mip levels, loaded directly or converted: a
// compressed mipmapped one of no size was converted into a raster with no
// levels, which wrote a texture no read takes back.
TEST_F(NativeTexture, TexturesWithoutPixelsAreRefused)
{
    for (const int conversion : {0, 1}) {
        GrD3D8NativeTextureSetConversion(conversion);
        for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 8}, std::pair{8, 0}}) {
            for (const std::uint8_t compression : {0, 1, 2, 3}) {
                for (const std::uint32_t mip : {0u, std::uint32_t(grRASTERFORMATMIPMAP)}) {
                    SCOPED_TRACE(testing::Message() << width << " x " << height << ", compression " << int(compression)
                                                    << ", mip " << mip << ", conversion " << conversion);
                    Native n = compression ? DxtTexture(compression, compression == 1 ? 0 : 1)
                                           : Stored(grRASTERFORMAT8888, 1, 8, 8, 32);
                    if (!compression) n.levels = {std::vector<std::uint8_t>(256, 0x5A)};
                    n.width = std::uint16_t(width);
                    n.height = std::uint16_t(height);
                    n.format |= mip;
                    GrTexture* t = Read(NativeBytes(n));
                    EXPECT_EQ(t, nullptr);
                    if (t) GrTextureDestroy(t);
                    TakeError();
                }
            }
        }
    }
    GrD3D8NativeTextureSetConversion(0);
}

// With DXT the blocks go to the device as they are and come out the same.
TEST_F(NativeTexture, ADeviceWithDxtTakesTheBlocksAsTheyAre)
{
    for (std::uint8_t kind : {1, 3, 5}) {
        SCOPED_TRACE(int(kind));
        const std::vector<std::uint8_t> bytes = NativeBytes(DxtTexture(kind, kind == 1 ? 0 : 1));
        GrTexture* t = Read(bytes);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(GrD3D8RasterIsCompressed(t->raster), 1);
        EXPECT_EQ(Ext(t->raster)->compressed, 0x30545844u + (std::uint32_t{kind} << 24));
        EXPECT_EQ(Ext(t->raster)->alpha, kind == 1 ? 0 : 1);
        EXPECT_EQ(Write(t), bytes);
        GrTextureDestroy(t);
    }
}

// Without DXT the blocks are decoded into 565 (DXT1 without alpha), 1555
// (DXT1 with alpha, or any kind when 4444 is missing) or 4444, when the
// conversion is allowed; the colours are the decoded ones in that format.
TEST_F(NativeTexture, ADeviceWithoutDxtGetsTheBlocksDecoded)
{
    const std::initializer_list<D3DFORMAT> kDxt = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    struct Case {
        const char* what;
        bool has4444;
        std::uint8_t kind;
        std::uint32_t alpha;
        std::int32_t format;
        // Pixels (2, 0) of block 0 and (0, 0) of block 1 in that format.
        Texel twoThirds, blue;
    };
    // 565 keeps 5, 6, 5 bits: 165 -> 160, 82 -> 80.  1555: 5 bits each.
    // 4444: 4 bits each, with the block's alpha.
    const Case cases[] = {
        {"DXT1 opaque", true, 1, 0, grRASTERFORMAT565, {160, 0, 80, 255}, {0, 0, 248, 255}},
        {"DXT1 with alpha", true, 1, 1, grRASTERFORMAT1555, {160, 0, 80, 255}, {0, 0, 248, 255}},
        {"DXT3", true, 3, 1, grRASTERFORMAT4444, {160, 0, 80, 0xA0}, {0, 0, 240, 0x00}},
        {"DXT5", true, 5, 1, grRASTERFORMAT4444, {160, 0, 80, 176}, {0, 0, 240, 200 & 0xF0}},
        {"DXT3 without 4444", false, 3, 1, grRASTERFORMAT1555, {160, 0, 80, 255}, {0, 0, 248, 0}},
    };
    GrD3D8NativeTextureSetConversion(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3D8AdapterProfile p = Without(kDxt);
        if (!c.has4444) {
            std::erase(p.textureFormats, D3DFMT_A4R4G4B4);
        }
        Restart(p);
        GrTexture* t = Read(NativeBytes(DxtTexture(c.kind, c.alpha)));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(GrD3D8RasterIsCompressed(t->raster), 0);
        EXPECT_EQ((std::int32_t{t->raster->cFormat} << 8) & grRASTERFORMATPIXELFORMATMASK, c.format);
        EXPECT_EQ(PixelOf(t->raster, 2, 0), c.twoThirds);
        EXPECT_EQ(PixelOf(t->raster, 4, 0), c.blue);
        EXPECT_STREQ(t->name, "stone");
        GrTextureDestroy(t);
    }
    GrD3D8NativeTextureSetConversion(0);
    EXPECT_EQ(Read(NativeBytes(DxtTexture(1, 0))), nullptr) << "without the conversion switch";
    TakeError();
}

// A 4-bit palette stores 32 entries (128 bytes); the device makes the
// raster 8-bit palettised, so the texture is converted through its palette.
TEST_F(NativeTexture, AFourBitPaletteIsReadThroughItsThirtyTwoEntries)
{
    Native n = Stored(grRASTERFORMAT8888 | grRASTERFORMATPAL4, 1, 4, 4, 8);
    n.palette.assign(128, 0);
    const std::uint8_t entry5[4] = {10, 200, 30, 255};
    std::memcpy(n.palette.data() + 5 * 4, entry5, 4);
    n.levels = {std::vector<std::uint8_t>(16, 5)};
    GrD3D8NativeTextureSetConversion(1);
    GrTexture* t = Read(NativeBytes(n));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(PixelOf(t->raster, 3, 3), (Texel{10, 200, 30, 255}));
    GrTextureDestroy(t);
}

} // namespace
