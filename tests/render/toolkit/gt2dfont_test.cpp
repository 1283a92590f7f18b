// Fonts of the 2D toolkit on the software device: small fixtures of each
// kind of metrics file read into their glyph tables, bad files refused,
// strings drawn and read back from the presented frame, batching, text
// flowed into boxes, and the fonts the metfont writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/toolkit/gt2dfont.h"
#include "tests/render/toolkit/draw_fixture.h"
#include "tools/metfont/met_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kMagenta = 0xFF00FF;

class Fonts : public ToolkitDraw {
protected:
    void SetUp() override
    {
        ToolkitDraw::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        root_ = fs::path(base ? base : "/tmp") / "gt2dfont" / name;
        fs::remove_all(root_);
        fs::create_directories(root_);
    }

    void TearDown() override
    {
        for (Gt2dFont* f : fonts_) {
            Gt2dFontDestroy(f);
        }
        fonts_.clear();
        ToolkitDraw::TearDown();
    }

    // Starts the toolkit with the image formats registered and the font
    // search path on the test's folder.
    void Start(int width = kWidth, int height = kHeight)
    {
        StartToolkit(width, height);
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        const std::string path = root_.string() + "/";
        ASSERT_NE(Gt2dFontSetPath(path.c_str()), nullptr);
    }

    void WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // A 32-bit image file whose pixel (x, y) is colour(x, y) (0xRRGGBB).
    void WriteImage(const std::string& name, int w, int h, const std::function<std::uint32_t(int, int)>& colour) const
    {
        GrImage* image = GrImageCreate(w, h, 32);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(GrImageAllocatePixels(image), nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = colour(x, y);
                std::uint8_t* p = image->cpPixels + y * image->stride + 4 * x;
                p[0] = static_cast<std::uint8_t>(c >> 16);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c);
                p[3] = 0xFF;
            }
        }
        EXPECT_NE(GtBMPImageWrite(image, (root_ / name).string().c_str()), nullptr);
        GrImageDestroy(image);
    }

    Gt2dFont* Read(const char* name)
    {
        Gt2dFont* font = Gt2dFontRead(name);
        if (font) {
            fonts_.push_back(font);
        }
        return font;
    }

    Gt2dFont* Generate(MetFontSpec spec)
    {
        const std::string error = MetFont_Write(root_.string(), spec);
        EXPECT_EQ(error, "");
        return Read(spec.name.c_str());
    }

    static const Gt2dGlyph& Glyph(const Gt2dFont* font, int index)
    {
        return reinterpret_cast<const Gt2dGlyph*>(font->glyphs->listElements)[index];
    }

    fs::path root_;
    std::vector<Gt2dFont*> fonts_;
};

void ExpectGlyph(const Gt2dGlyph& g, float uLeft, float vTop, float uRight, float vBottom, float advance,
                 const std::string& what)
{
    EXPECT_FLOAT_EQ(g.uLeft, uLeft) << what;
    EXPECT_FLOAT_EQ(g.vTop, vTop) << what;
    EXPECT_FLOAT_EQ(g.uRight, uRight) << what;
    EXPECT_FLOAT_EQ(g.vBottom, vBottom) << what;
    EXPECT_FLOAT_EQ(g.advance, advance) << what;
}

// ---- Reading ----------------------------------------------------------------------------------

// A 16 x 8 page with two rectangles: 'A' on the left half, e-acute (233,
// a wide code) on a quarter; a line that is no glyph is skipped.
TEST_F(Fonts, Metrics1ReadsExplicitRectangles)
{
    Start();
    WriteImage("p.bmp", 16, 8, [](int x, int) { return x < 8 ? 0xFF0000u : 0x00FF00u; });
    WriteText("one.met", "METRICS1\np.bmp\n2\n65 0 0 8 8\nnot a glyph\n233 8 0 12 8\n");
    Gt2dFont* font = Read("one");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->outline, 0u);
    EXPECT_EQ(font->glyphCount, 2);
    EXPECT_FLOAT_EQ(font->height, 8);
    EXPECT_FLOAT_EQ(font->baseline, 0.25f);
    EXPECT_EQ(font->intergap, 0.0f);
    EXPECT_EQ(font->map['A'], 0);
    EXPECT_EQ(font->map['B'], -1);
    EXPECT_NE(font->flags & gt2dFONTWIDE, 0u);
    EXPECT_EQ(font->wideFirst, 233);
    ASSERT_EQ(font->wideCount, 1);
    EXPECT_EQ(font->wideMap[0], 1);
    ASSERT_NE(font->textures, nullptr);
    GrTexture* page = GrTexDictionaryFindNamedTexture(font->textures, "a");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->raster->width, 16);
    ASSERT_EQ(page->raster->height, 8);
    ExpectGlyph(Glyph(font, 0), 0, 0, 0.5f, 1, 1, "A");
    ExpectGlyph(Glyph(font, 1), 0.5f, 0, 0.75f, 1, 0.5f, "e-acute");
    EXPECT_EQ(Glyph(font, 0).raster, page->raster);
    EXPECT_EQ(Glyph(font, 1).page, 'a');
    EXPECT_EQ(Gt2dFontGetGlyph(font, 233), &Glyph(font, 1));
    EXPECT_EQ(Gt2dFontGetGlyph(font, 234), nullptr);
}

// A cell of no height has no proportions: its advance is 0, and a font
// whose last cell has no height gets height and baseline 0, not infinity.
TEST_F(Fonts, ZeroHeightCellsDivideByNothing)
{
    Start();
    WriteImage("p.bmp", 8, 8, [](int, int) { return 0xFFFFFFu; });
    WriteText("flat.met", "METRICS1\np.bmp\n3\n65 0 0 8 8\n66 0 4 8 4\n");
    Gt2dFont* font = Read("flat");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Glyph(font, 1).advance, 0.0f);
    EXPECT_EQ(font->height, 0.0f);
    EXPECT_EQ(font->baseline, 0.0f);
    EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(font, "AB", 8), 8);
}

TEST_F(Fonts, Metrics1WithoutAPageLineHasNoGlyphsOrTextures)
{
    Start();
    WriteText("empty.met", "METRICS1\n\n");
    Gt2dFont* font = Read("empty");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 0);
    EXPECT_EQ(font->textures, nullptr);
}

// Page 'a' (20 x 20): band 0 has markers at x 0, 8, 14 and 15 (two cells,
// then two adjacent markers end the row); band 1 (R = 10, from the marker
// at (0, 10)) has markers at 0, 6 and 7.  Its characters come from two
// lines.  Page 'b' holds one cell.
TEST_F(Fonts, Metrics2FindsCellsByTheirMarkers)
{
    Start();
    auto marked = [](std::initializer_list<std::pair<int, int>> markers) {
        std::vector<std::pair<int, int>> m(markers);
        return [m](int x, int y) {
            for (auto [mx, my] : m) {
                if (mx == x && my == y) {
                    return kMagenta;
                }
            }
            return 0x404040u;
        };
    };
    WriteImage("p.bmp", 20, 20, marked({{0, 0}, {8, 0}, {14, 0}, {15, 0}, {0, 10}, {6, 10}, {7, 10}}));
    WriteImage("q.bmp", 12, 12, marked({{0, 0}, {10, 0}, {0, 10}}));
    WriteText("two.met", "METRICS2\np.bmp\n2\nA\xC3\xA9\n\xE2\x82\xAC\nq.bmp\n4\nB\n");
    Gt2dFont* font = Read("two");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->glyphCount, 4);
    ExpectGlyph(Glyph(font, 0), 2 / 20.f, 2 / 20.f, 6 / 20.f, 8 / 20.f, 4 / 8.f, "cell 0..8 of band 0");
    ExpectGlyph(Glyph(font, 1), 10 / 20.f, 2 / 20.f, 12 / 20.f, 8 / 20.f, 2 / 8.f, "cell 8..14 of band 0");
    ExpectGlyph(Glyph(font, 2), 2 / 20.f, 12 / 20.f, 4 / 20.f, 18 / 20.f, 2 / 8.f, "cell 0..6 of band 1");
    ExpectGlyph(Glyph(font, 3), 2 / 12.f, 2 / 12.f, 8 / 12.f, 8 / 12.f, 6 / 8.f, "page b");
    EXPECT_EQ(Glyph(font, 0).page, 'a');
    EXPECT_EQ(Glyph(font, 3).page, 'b');
    EXPECT_NE(Glyph(font, 0).raster, Glyph(font, 3).raster);
    EXPECT_EQ(font->map['A'], 0);
    EXPECT_EQ(font->map['B'], 3);
    EXPECT_EQ(font->wideFirst, 0xE9);
    ASSERT_EQ(font->wideCount, 0x20AC - 0xE9 + 1);
    EXPECT_EQ(font->wideMap[0], 1);
    EXPECT_EQ(font->wideMap[0x20AC - 0xE9], 2);
    EXPECT_EQ(font->wideMap[1], -1);
    // The last page's cells: R - 2 = 8 high, baseline 4 / 8.
    EXPECT_FLOAT_EQ(font->height, 8);
    EXPECT_FLOAT_EQ(font->baseline, 0.5f);
    EXPECT_NE(GrTexDictionaryFindNamedTexture(font->textures, "a"), nullptr);
    EXPECT_NE(GrTexDictionaryFindNamedTexture(font->textures, "b"), nullptr);
}

TEST_F(Fonts, Metrics2ReadsAtMostFourPages)
{
    Start();
    // One cell: markers at (0, 0) and (10, 0), and at (0, 10) for the height.
    WriteImage("c.bmp", 12, 11,
               [](int x, int y) { return (x == 0 && (y == 0 || y == 10)) || (x == 10 && y == 0) ? kMagenta : 0u; });
    WriteText("five.met", "METRICS2\nc.bmp\n0\nA\nc.bmp\n0\nB\nc.bmp\n0\nC\nc.bmp\n0\nD\nc.bmp\n0\nE\n");
    Gt2dFont* font = Read("five");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 4);
    EXPECT_EQ(font->map['D'], 3);
    EXPECT_EQ(font->map['E'], -1);
    EXPECT_EQ(Glyph(font, 3).page, 'd');
}

// On a device that takes only power-of-two square textures, a masked page
// of 20 x 20 is fitted to a 32 x 32 raster (pixels keeping their places)
// and its glyphs' coordinates are scaled by 20 / 32; an unmasked page gets
// the size the driver chose (16 x 16) with coordinates on the image.
TEST_F(Fonts, Metrics2MaskedPagesAreRefittedAndTheirCoordinatesFollow)
{
    D3D8AdapterProfile profile = TestProfile();
    profile.caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY;
    profile.caps.TextureCaps &= ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    D3D8_SetAdapterProfile(profile);
    Start();
    auto page = [](int x, int y) { return (x == 0 || x == 10) && (y == 0 || y == 10) ? kMagenta : 0xFFFFFFu; };
    WriteImage("p.bmp", 20, 20, page);
    WriteImage("mp.bmp", 20, 20, [](int, int) { return 0xFFFFFFu; });
    WriteText("masked.met", "METRICS2\np.bmp mp.bmp\n0\nA\n");
    WriteText("plain.met", "METRICS2\np.bmp\n0\nA\n");
    Gt2dFont* masked = Read("masked");
    Gt2dFont* plain = Read("plain");
    ASSERT_NE(masked, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Glyph(masked, 0).raster->width, 32);
    EXPECT_EQ(Glyph(masked, 0).raster->height, 32);
    ExpectGlyph(Glyph(masked, 0), 2 / 32.f, 2 / 32.f, 8 / 32.f, 8 / 32.f, 6 / 8.f, "masked");
    EXPECT_EQ(Glyph(plain, 0).raster->width, 16);
    ExpectGlyph(Glyph(plain, 0), 2 / 20.f, 2 / 20.f, 8 / 20.f, 8 / 20.f, 6 / 8.f, "plain");
}

// Outlines: the advance is the first number of the glyph's last moveto,
// lineto or curveto (the trailing lone move, which is dropped); curves are
// flattened as they are read; lines that are no command are passed over.
TEST_F(Fonts, Metrics3ReadsOutlineGlyphs)
{
    Start();
    WriteText("three.met", "METRICS3\n"
                           "a test font\n"
                           "'A\n"
                           "begin\n"
                           "moveto 0 0\nlineto 0.5 1\nlineto 1 0\n"
                           "moveto 0.25 0.5\nlineto 0.75 0.5\n"
                           "something else\n"
                           "moveto 1.2 0\n"
                           "end\n"
                           "'\xC3\xA9\n"
                           "begin\n"
                           "moveto 0 0\ncurveto 0.1 1 0.9 1 1 0\nclosepath\n"
                           "end\n");
    Gt2dFont* font = Read("three");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->outline, 1u);
    EXPECT_EQ(font->height, 1.0f);
    EXPECT_EQ(font->render, &Gt2dFontRenderOutline);
    EXPECT_EQ(font->textures, nullptr);
    ASSERT_EQ(font->glyphCount, 2);
    EXPECT_EQ(font->map['A'], 0);
    ASSERT_EQ(font->wideCount, 1);
    EXPECT_EQ(font->wideFirst, 0xE9);

    const Gt2dGlyph& a = Glyph(font, 0);
    EXPECT_EQ(a.raster, nullptr);
    EXPECT_FLOAT_EQ(a.advance, 1.2f);
    ASSERT_NE(a.path, nullptr);
    EXPECT_EQ(a.path->count, 3) << "compact";
    ASSERT_NE(a.path->next, nullptr);
    EXPECT_EQ(a.path->next->count, 2);
    EXPECT_EQ(a.path->next->next, nullptr) << "the lone move is gone";

    const Gt2dGlyph& e = Glyph(font, 1);
    EXPECT_FLOAT_EQ(e.advance, 0.1f);
    ASSERT_NE(e.path, nullptr);
    EXPECT_EQ(e.path->flat, 1u);
    EXPECT_EQ(e.path->closed, 1u);
    // Flattened within half a pixel of a unit of 2D space (the font's
    // height is 1): one halving, through the curve's middle point
    // B(1/2) = (0.1 x 3/8 + 0.9 x 3/8 + 1/8, 1 x 3/8 + 1 x 3/8) = (0.5, 0.75),
    // then back to the start to close it.
    ASSERT_EQ(e.path->count, 4);
    for (std::int32_t i = 1; i < e.path->count; ++i) {
        EXPECT_EQ(e.path->block[i].type, gt2dPATHLINE);
    }
    EXPECT_FLOAT_EQ(e.path->block[1].x, 0.5f);
    EXPECT_FLOAT_EQ(e.path->block[1].y, 0.75f);
    EXPECT_FLOAT_EQ(e.path->block[2].x, 1.0f);
    EXPECT_FLOAT_EQ(e.path->block[3].x, 0.0f);
}

// Every failure returns null, and what a failed read recorded does not
// reach the next font.
TEST_F(Fonts, BadFilesAreRefused)
{
    Start();
    WriteImage("p.bmp", 16, 16, [](int x, int y) { return x == 0 && y == 0 ? kMagenta : 0u; });
    WriteImage("flat.bmp", 16, 16, [](int x, int y) { return x == 0 && (y == 0 || y == 2) ? kMagenta : 0u; });
    WriteImage("cell.bmp", 12, 11,
               [](int x, int y) { return (x == 0 && (y == 0 || y == 10)) || (x == 10 && y == 0) ? kMagenta : 0u; });
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"unknown_kind", "METRICS4\n"},
        {"empty_file", ""},
        {"missing_page", "METRICS1\nnowhere.bmp\n0\n65 0 0 8 8\n"},
        {"missing_second_page", "METRICS2\ncell.bmp\n0\n\xC3\xA9\nnowhere.bmp\n0\nA\n"},
        {"no_second_marker_row", "METRICS2\np.bmp\n0\n\xC3\xA9\n"},
        {"cells_two_rows_high", "METRICS2\nflat.bmp\n0\nA\n"},
        {"page_name_too_long", "METRICS1\n" + std::string(124, 'x') + ".bmp\n0\n"},
        {"mask_name_too_long", "METRICS2\np.bmp " + std::string(80, 'm') + "\n0\nA\n"},
        {"name_line_too_long", "METRICS3\n" + std::string(3000, 'n') + "\n'A\nbegin\nmoveto 0 0\nend\n"},
    };
    for (const Case& c : cases) {
        WriteText(std::string(c.name) + ".met", c.text);
        EXPECT_EQ(Read(c.name), nullptr) << c.name;
    }
    EXPECT_EQ(Read("not_there"), nullptr);
    WriteImage("good.bmp", 8, 8, [](int, int) { return 0xFFFFFFu; });
    WriteText("good.met", "METRICS1\ngood.bmp\n0\n65 0 0 8 8\n");
    Gt2dFont* good = Read("good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->flags & gt2dFONTWIDE, 0u) << "no wide code left over from a failed read";
    EXPECT_EQ(good->wideMap, nullptr);
}

// The search path's elements are tried in order, each with its own
// separator (relative to the working folder, as the engine's are).
TEST_F(Fonts, TheSearchPathIsWalkedInOrder)
{
    Start();
    fs::create_directories(root_ / "first");
    fs::create_directories(root_ / "second");
    WriteImage("second/p.bmp", 8, 8, [](int, int) { return 0xFFFFFFu; });
    WriteText("second/f.met", "METRICS1\np.bmp\n0\n66 0 0 8 8\n");
    WriteText("f.met", "METRICS1\np.bmp\n0\n67 0 0 8 8\n");
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    Gt2dFontSetPath("nowhere/;first/;second/;");
    Gt2dFont* font = Read("f");
    fs::current_path(before);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->map['B'], 0) << "found in the second folder";
    EXPECT_EQ(font->map['C'], -1);
}

// ---- Drawing ----------------------------------------------------------------------------------

// Two solid cells of 16 x 24 pixels drawn 24 units high: one page pixel a
// screen pixel.  'A' covers 100..116 and 'B' 116..132 across, and the
// cells reach from 3 units below the anchor (the baseline) to 21 above;
// each glyph's colour fills its cell 2 pixels inside the edges.
TEST_F(Fonts, ABitmapStringShowsItsGlyphsAndMovesTheAnchor)
{
    Start();
    MetFontSpec spec;
    spec.name = "solid";
    spec.codes = MetFont_DecodeUtf8("AB");
    spec.style = MetGlyphStyle::Solid;
    spec.mask = false;
    Gt2dFont* font = Generate(spec);
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(Gt2dFontGetHeight(font), 24) << "24 page pixels, one unit a pixel";
    EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(font, "AB", 24), 32);
    GrV2d anchor = {100, 200};
    BeginFrame();
    EXPECT_EQ(Gt2dFontShow(font, "AB", 24, &anchor, brush_), font);
    EndFrame();
    EXPECT_FLOAT_EQ(anchor.x, 132);
    EXPECT_FLOAT_EQ(anchor.y, 200);
    const std::uint32_t a = 0xFF000000u | MetFont_SolidColour(0);
    const std::uint32_t b = 0xFF000000u | MetFont_SolidColour(1);
    ExpectAt({
        {108, 209, a, "middle of A"},
        {104, 202, a, "A near its lower left"},
        {112, 215, a, "A near its upper right"},
        {124, 209, b, "middle of B"},
        {128, 203, b, "B near its lower right"},
        {96, 209, kBlack, "before the string"},
        {140, 209, kBlack, "after the string"},
        {108, 225, kBlack, "above the cells"},
        {108, 193, kBlack, "below the cells"},
    });
}

// A mask gives the page its alpha: the black around the glyphs lets the
// background through, the white glyph strokes stay.
TEST_F(Fonts, AMaskedPageIsSeeThroughAroundItsGlyphs)
{
    Start();
    WriteImage("p.bmp", 16, 16, [](int x, int) { return x < 8 ? 0xFFFFFFu : 0x0000FFu; });
    WriteImage("mp.bmp", 16, 16, [](int x, int) { return x < 8 ? 0xFFFFFFu : 0u; });
    WriteText("masked.met", "METRICS1\np.bmp\n0\n65 0 0 16 16\n");
    Gt2dFont* font = Read("masked");
    ASSERT_NE(font, nullptr);
    const GrRGBA green = {0, 255, 0, 255};
    GrV2d anchor = {100, 100};
    BeginFrame();
    Colour(green);
    Gt2dPath* back = Gt2dPathCreate();
    Gt2dPathMoveto(back, 90, 108);
    Gt2dPathLineto(back, 130, 108);
    brush_->halfWidth = 12;
    Gt2dPathStroke(back, brush_);
    Gt2dPathDestroy(back);
    Colour({255, 255, 255, 255});
    Gt2dFontShow(font, "A", 16, &anchor, brush_);
    EndFrame();
    ExpectAt({
        {104, 108, 0xFFFFFFFFu, "the opaque half"},
        {112, 108, 0xFF00FF00u, "the see-through half shows the green behind"},
    });
}

// 65 glyphs of one page go in two calls (64 + 1 quads); glyphs on
// alternating pages start a new call at every change.
TEST_F(Fonts, GlyphsAreBatchedPerPageAtMostSixtyFourAtATime)
{
    Start();
    MetFontSpec one;
    one.name = "one";
    one.codes = MetFont_DecodeUtf8("AB");
    one.mask = false;
    MetFontSpec two = one;
    two.name = "two";
    two.kind = 2;
    two.pages = 2;
    Gt2dFont* onePage = Generate(one);
    Gt2dFont* twoPages = Generate(two);
    ASSERT_NE(onePage, nullptr);
    ASSERT_NE(twoPages, nullptr);
    ASSERT_NE(Glyph(twoPages, 0).raster, Glyph(twoPages, 1).raster);
    RecordingDevice* recorder = Record();
    BeginFrame();
    struct Case {
        Gt2dFont* font;
        std::string text;
        std::vector<std::uint32_t> triangles;
    };
    const Case cases[] = {
        {onePage, std::string(65, 'A'), {128, 2}},
        {onePage, std::string(64, 'A'), {128}},
        {twoPages, "ABAB", {2, 2, 2, 2}},
        {twoPages, "AABB", {4, 4}},
        {onePage, "\x01\x02", {}},
    };
    for (const Case& c : cases) {
        recorder->calls.clear();
        GrV2d anchor = {10, 10};
        Gt2dFontShow(c.font, c.text.c_str(), 5, &anchor, brush_);
        std::vector<std::uint32_t> got;
        for (const DeviceCall& d : Draws(recorder)) {
            EXPECT_EQ(d.a, static_cast<std::uint32_t>(D3DPT_TRIANGLELIST));
            got.push_back(d.b);
        }
        EXPECT_EQ(got, c.triangles) << c.text.size() << " characters \"" << c.text.substr(0, 8) << "\"";
    }
    EndFrame();
}

TEST_F(Fonts, CharactersWithoutGlyphsTakeNoRoom)
{
    Start();
    MetFontSpec spec;
    spec.name = "ab";
    spec.codes = MetFont_DecodeUtf8("AB");
    Gt2dFont* font = Generate(spec);
    ASSERT_NE(font, nullptr);
    GrV2d anchor = {50, 60};
    BeginFrame();
    Gt2dFontShow(font, "\x01xyz", 24, &anchor, brush_);
    EndFrame();
    EXPECT_EQ(anchor.x, 50.0f);
    EXPECT_EQ(Gt2dFontGetStringWidth(font, "", 24), 0.0f);
    EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(font, "A?B", 24), 32);
    Gt2dFontSetIntergapSpacing(font, 0.5f);
    EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(font, "AB", 24), 32 + 24);
}

// A string is read as its caller wrote it, whatever codes the font holds:
// `char` strings byte by byte (a Latin-1 byte is its own code), `char16_t`
// strings in 16-bit characters.  A code of 128 or more the font lacks is
// drawn as its '?' (and takes that room), lower codes it lacks take none.
// A font holding any code of 128 or more used to read every string as
// 16-bit characters: "AA" became the one character 0x4141 and a string of
// odd length was read past its end.
TEST_F(Fonts, AWideFontReadsEachStringAsItsCallerWroteIt)
{
    Start();
    MetFontSpec spec;
    spec.name = "wide";
    spec.codes = MetFont_DecodeUtf8("A?\xC3\xA9\xE2\x82\xAC"); // 'A', '?', e-acute and the euro sign
    spec.cellWidth = 24;
    spec.cellHeight = 24;
    Gt2dFont* wide = Generate(spec);
    spec.name = "noquery";
    spec.codes = MetFont_DecodeUtf8("A\xC3\xA9");
    Gt2dFont* noQuery = Generate(spec);
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(noQuery, nullptr);
    ASSERT_NE(wide->flags & gt2dFONTWIDE, 0u);
    ASSERT_NE(noQuery->flags & gt2dFONTWIDE, 0u);
    struct Case {
        const char* what;
        Gt2dFont* font;
        std::string narrow;   // measured when `wide` is empty
        std::u16string text;  // measured as 16-bit characters
        float width;          // in cells
    };
    const Case cases[] = {
        {"plain ASCII", wide, "AA", u"", 2},
        {"plain ASCII, 16-bit", wide, "", u"AA", 2},
        {"a Latin-1 byte", wide, "A\xE9", u"", 2},
        {"UTF-8 bytes: two codes the font lacks", wide, "\xC3\xA9", u"", 2},
        {"a control code the font lacks", wide, "A\x01", u"", 1},
        {"the euro sign", wide, "", u"A\u20AC", 2},
        {"three euro signs", wide, "", u"\u20AC\u20AC\u20AC", 3},
        {"a code the font lacks, 16-bit", wide, "", u"A\u4E00", 2},
        {"a byte the font lacks, no '?' to stand in", noQuery, "A\x80", u"", 1},
        {"a code the font lacks, no '?' to stand in", noQuery, "", u"\u4E00\u00E9", 1},
    };
    for (const Case& c : cases) {
        // Copies of exactly their own length: a read past the end is the
        // sanitizer's to see.
        if (c.text.empty()) {
            std::vector<char> copy(c.narrow.begin(), c.narrow.end());
            copy.push_back('\0');
            EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(c.font, copy.data(), 24), 24 * c.width) << c.what;
        } else {
            std::vector<char16_t> copy(c.text.begin(), c.text.end());
            copy.push_back(u'\0');
            EXPECT_FLOAT_EQ(Gt2dFontGetStringWidth(c.font, copy.data(), 24), 24 * c.width) << c.what;
        }
    }
    EXPECT_EQ(Gt2dFontGetGlyph(wide, 0x4E00), nullptr) << "the glyph lookup itself stands in nothing";
}

// The same text drawn from an 8-bit string and from a 16-bit one gives the
// same picture: each character's own glyph in its place, the '?' where the
// font lacks a code.  Strings of every length are exactly as long as they
// are, so no draw or flow reads beyond one.
TEST_F(Fonts, EightAndSixteenBitStringsDrawAlike)
{
    Start();
    MetFontSpec spec;
    spec.name = "solidwide";
    spec.codes = MetFont_DecodeUtf8("AB?\xC3\xA9");
    spec.style = MetGlyphStyle::Solid;
    spec.mask = false;
    Gt2dFont* font = Generate(spec);
    ASSERT_NE(font, nullptr);
    const std::uint32_t a = 0xFF000000u | MetFont_SolidColour(0);
    const std::uint32_t b = 0xFF000000u | MetFont_SolidColour(1);
    const std::uint32_t query = 0xFF000000u | MetFont_SolidColour(2);
    const std::uint32_t eAcute = 0xFF000000u | MetFont_SolidColour(3);
    auto draw = [&](const auto* text) {
        GrV2d anchor = {100, 200};
        BeginFrame();
        Gt2dFontShow(font, text, 24, &anchor, brush_);
        EndFrame();
        return anchor.x;
    };
    const std::vector<char> narrow = {'A', '\xE9', 'B', '\xC3', '\0'};
    const std::vector<char16_t> wide = {u'A', u'\u00E9', u'B', u'\u4E00', u'\0'};
    EXPECT_FLOAT_EQ(draw(narrow.data()), 164);
    ExpectAt({
        {108, 209, a, "A"},
        {124, 209, eAcute, "the Latin-1 e-acute"},
        {140, 209, b, "B"},
        {156, 209, query, "a byte the font lacks, as its '?'"},
        {172, 209, kBlack, "nothing after the string"},
    });
    const std::vector<std::uint32_t> fromBytes = pixels_;
    EXPECT_FLOAT_EQ(draw(wide.data()), 164);
    EXPECT_TRUE(pixels_ == fromBytes) << "the 16-bit string draws the same picture";

    // Every length from 0 to 9 characters, shown and flowed in a box.
    spec.name = "loading";
    spec.codes = MetFont_DecodeUtf8("ADGILNO.?\xC3\xA9");
    Gt2dFont* loadingFont = Generate(spec);
    ASSERT_NE(loadingFont, nullptr);
    ASSERT_NE(loadingFont->flags & gt2dFONTWIDE, 0u);
    const std::string loading = "LOADING...";
    for (std::size_t n = 0; n < loading.size(); ++n) {
        std::vector<char> bytes(loading.begin(), loading.begin() + static_cast<std::ptrdiff_t>(n));
        bytes.push_back('\0');
        std::vector<char16_t> units(loading.begin(), loading.begin() + static_cast<std::ptrdiff_t>(n));
        units.push_back(u'\0');
        const Gt2dBBox box = {0, 0, 200, 100};
        BeginFrame();
        GrV2d at = {10, 10};
        Gt2dFontShow(loadingFont, bytes.data(), 16, &at, brush_);
        const float afterBytes = at.x;
        Gt2dFontShow(loadingFont, units.data(), 16, &at, brush_);
        EXPECT_FLOAT_EQ(at.x - afterBytes, afterBytes - 10) << n << " characters: both as wide";
        EXPECT_FLOAT_EQ(afterBytes - 10, Gt2dFontGetStringWidth(loadingFont, bytes.data(), 16)) << n;
        EXPECT_EQ(Gt2dFontFlow(loadingFont, bytes.data(), 16, &box, 1, brush_), loadingFont) << n;
        EXPECT_EQ(Gt2dFontFlow(loadingFont, units.data(), 16, &box, 1, brush_), loadingFont) << n;
        EndFrame();
    }
}

// An outline glyph is stroked with the brush in glyph units scaled by the
// height; the anchor stays where it was.
TEST_F(Fonts, AnOutlineStringIsStrokedInPlace)
{
    Start();
    WriteText("stick.met", "METRICS3\nsticks\n'I\nbegin\nmoveto 0.5 0\nlineto 0.5 1\nmoveto 1 0\nend\n");
    Gt2dFont* font = Read("stick");
    ASSERT_NE(font, nullptr);
    Colour({255, 255, 0, 255});
    brush_->halfWidth = 0.05f; // 5 units at a height of 100
    GrV2d anchor = {100, 100};
    BeginFrame();
    EXPECT_EQ(Gt2dFontShow(font, "II", 100, &anchor, brush_), font);
    EndFrame();
    EXPECT_EQ(anchor.x, 100.0f);
    ExpectAt({
        {150, 150, 0xFFFFFF00u, "first stroke"},
        {250, 150, 0xFFFFFF00u, "second stroke, one advance (100) along"},
        {153, 105, 0xFFFFFF00u, "first stroke near its foot"},
        {158, 150, kBlack, "right of the first stroke"},
        {200, 150, kBlack, "between the strokes"},
        {150, 203, kBlack, "above the strokes"},
    });
}

// ---- Flow -------------------------------------------------------------------------------------

struct FlowLine {
    std::string text;
    float x, y;
};
std::vector<FlowLine> flowLines;

Gt2dFont* RecordLine(Gt2dFont* font, const char* string, float, GrV2d* anchor, const Gt2dBrush*)
{
    flowLines.push_back({string, anchor->x, anchor->y});
    return font;
}

// Every character one unit wide (square cells), text 10 high: a box 60
// wide holds 6 characters.  Lines break at the last space before the width
// is passed, and are placed by the width up to and including that space.
TEST_F(Fonts, FlowLaysLinesOutInTheBox)
{
    Start();
    MetFontSpec spec;
    spec.name = "square";
    spec.codes = MetFont_DecodeUtf8("A ");
    spec.cellWidth = 16;
    spec.cellHeight = 16;
    Gt2dFont* font = Generate(spec);
    ASSERT_NE(font, nullptr);
    font->render = RecordLine;
    struct Case {
        const char* what;
        const char* text;
        std::int32_t format;
        float boxHeight;
        bool fits;
        std::vector<FlowLine> lines;
    };
    const Case cases[] = {
        {"centred", "AA AA AAA", 1, 30, true, {{"AA AA", 100, 120}, {"AAA", 115, 110}}},
        {"right-aligned", "AA AA AAA", 2, 30, true, {{"AA AA", 100, 120}, {"AAA", 130, 110}}},
        {"left-aligned", "AA AA AAA", 0, 30, true, {{"AA AA", 100, 120}, {"AAA", 100, 110}}},
        {"spaces after a break are skipped", "AAA    AA", 0, 30, true, {{"AAA", 100, 120}, {"AA", 100, 110}}},
        {"newline", "A\nAA", 2, 30, true, {{"A\n", 150, 120}, {"AA", 140, 110}}},
        {"runs out below the box", "AA AA AAA", 1, 15, false, {{"AA AA", 100, 105}}},
        {"a word wider than the box", "AAAAAAAA", 0, 30, false, {}},
    };
    for (const Case& c : cases) {
        flowLines.clear();
        const std::string before = c.text;
        const Gt2dBBox box = {100, 100, 60, c.boxHeight};
        Gt2dFont* result = Gt2dFontFlow(font, before.c_str(), 10, &box, c.format, brush_);
        EXPECT_EQ(result, c.fits ? font : nullptr) << c.what;
        EXPECT_EQ(before, c.text) << c.what << ": the string is left as it was";
        std::vector<FlowLine> drawn;
        for (const FlowLine& l : flowLines) {
            if (!l.text.empty()) {
                drawn.push_back(l);
            }
        }
        ASSERT_EQ(drawn.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].text, c.lines[i].text) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(drawn[i].x, c.lines[i].x) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(drawn[i].y, c.lines[i].y) << c.what << ", line " << i;
        }
    }
}

// ---- The metfont writer ------------------------------------------------------------------------

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fonts of the three kinds over printable ASCII read back with every
// character mapped, draw, and come out byte for byte the same when written
// again.
TEST_F(Fonts, WrittenFontsOfEveryKindReadBack)
{
    Start();
    for (int kind = 1; kind <= 3; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        MetFontSpec spec;
        spec.kind = kind;
        spec.name = "ascii" + std::to_string(kind);
        spec.codes = MetFont_AsciiCodes();
        spec.pages = kind == 2 ? 3 : 1;
        spec.imageExtension = kind == 2 ? "png" : "bmp";
        Gt2dFont* font = Generate(spec);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->glyphCount, 95);
        for (int c = 32; c < 127; ++c) {
            EXPECT_EQ(font->map[c], c - 32) << "code " << c;
        }
        EXPECT_EQ(font->flags & gt2dFONTWIDE, 0u);
        if (kind == 3) {
            EXPECT_FLOAT_EQ(Glyph(font, 'A' - 32).advance, 1.5f);
        } else {
            EXPECT_FLOAT_EQ(Glyph(font, 0).advance, kind == 1 ? 16.f / 24.f : 12.f / 22.f);
        }
        GrV2d anchor = {20, 20};
        BeginFrame();
        Gt2dFontShow(font, "HELLO 0123", 20, &anchor, brush_);
        EndFrame();
        std::size_t lit = 0;
        for (std::uint32_t p : pixels_) {
            lit += (p & 0xFFFFFF) != 0;
        }
        EXPECT_GT(lit, 100u) << "the text shows";

        const fs::path again = root_ / "again";
        fs::create_directories(again);
        ASSERT_EQ(MetFont_Write(again.string(), spec), "");
        for (const auto& entry : fs::directory_iterator(again)) {
            EXPECT_EQ(Bytes(entry.path()), Bytes(root_ / entry.path().filename())) << entry.path().filename();
        }
        fs::remove_all(again);
    }
}

// A Shaded page: its dark rim stays opaque in the mask (a mask made from
// the page's brightness would drop it), every painted pixel is covered,
// the strokes shade from the top colour to the bottom one, and the font
// reads back with its glyphs.
TEST_F(Fonts, AShadedFontKeepsItsDarkRimOpaque)
{
    Start();
    MetFontSpec spec;
    spec.name = "shaded";
    spec.codes = MetFont_DecodeUtf8("HI");
    spec.cellWidth = 24;
    spec.cellHeight = 32;
    spec.style = MetGlyphStyle::Shaded;
    spec.shading.weight = 1.5f;
    spec.shading.rimWidth = 1.5f;
    spec.shading.top = 0xFFFFFF;
    spec.shading.bottom = 0x0000FF;
    spec.shading.rim = 0x000000;
    Gt2dFont* font = Generate(spec);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 2);
    GrImage* page = GtBMPImageRead((root_ / "shaded_a.bmp").string().c_str());
    GrImage* mask = GtBMPImageRead((root_ / "mshaded_a.bmp").string().c_str());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(page->width, mask->width);
    ASSERT_EQ(page->height, mask->height);
    const int bpp = page->depth / 8, maskBpp = mask->depth / 8;
    int rim = 0, bare = 0;
    long redTop = 0, redBottom = 0;
    for (int y = 0; y < page->height; ++y) {
        for (int x = 0; x < page->width; ++x) {
            const std::uint8_t* p = page->cpPixels + y * page->stride + x * bpp;
            const std::uint8_t cover = mask->cpPixels[y * mask->stride + x * maskBpp];
            const int brightest = std::max({p[0], p[1], p[2]});
            bare += brightest > 0 && cover == 0;
            rim += cover == 255 && brightest < 40;
            // Red falls from the top colour (white) to the bottom one (blue).
            if (cover == 255 && brightest >= 200) (y < page->height / 2 ? redTop : redBottom) += p[0] > 128 ? 1 : -1;
        }
    }
    EXPECT_EQ(bare, 0) << "painted pixels the mask hides";
    EXPECT_GT(rim, 40) << "dark rim pixels that stay opaque";
    EXPECT_GT(redTop, 0);
    EXPECT_LT(redBottom, 0);
    GrImageDestroy(page);
    GrImageDestroy(mask);
}

} // namespace
