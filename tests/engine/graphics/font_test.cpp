// Fonts and text printing on the software device: loading ".met" fonts
// from the data folder and the built-in font in their place, sharing and
// releasing, the scale rule, text widths, printing positions read back from
// the presented frame, and word wrap and boxed text as the lines handed to
// the toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/graphics/font.h"
#include "render/image/bmp.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2dfont.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/hostile/hostile_damage.h"
#include "tools/metfont/met_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBlack = 0xFF000000u;

struct Line {
    std::string text;
    float x, y; // layout: y down from the top
};
std::vector<Line> lines;

// Stands in for a toolkit font's drawing: keeps each string and where it
// went, turned back into layout units (the metric is 640 x 480 on a 640 x
// 480 screen, so only y flips).
Gt2dFont* RecordLine(Gt2dFont* font, const char* string, float, GrV2d* anchor, const Gt2dBrush*)
{
    lines.push_back({string, anchor->x, 480.0f - anchor->y});
    return font;
}

class FontTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        scratch_ = std::make_unique<datatest::ScratchFolder>();
        fs::create_directories("Data/Fonts");
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        lines.clear();
    }

    void TearDown() override
    {
        Font_Close();
        Gt2dClose();
        CameraTest::TearDown();
        scratch_.reset();
    }

    void Start(float refWidth = kWidth, float refHeight = kHeight)
    {
        StartWithCamera();
        datatest::InstallPlatformFileFunctions();
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(Gt2dOpen(camera_), 1);
        ASSERT_EQ(Gt2dDeviceSetMetric(0, 0, kWidth, kHeight), 1);
        Font_Open(refWidth, refHeight);
        ASSERT_NE(Font_GetPool(), nullptr);
    }

    // A font of square 16 x 16 cells ("A", space and hyphen unless told
    // otherwise), each filled with its solid colour, in Data/Fonts.
    void WriteFont(const char* name, const char* chars = "A -")
    {
        MetFontSpec spec;
        spec.name = name;
        spec.codes = MetFont_DecodeUtf8(chars);
        spec.cellWidth = 16;
        spec.cellHeight = 16;
        spec.style = MetGlyphStyle::Solid;
        spec.mask = false;
        ASSERT_EQ(MetFont_Write("Data/Fonts", spec), "");
    }

    Font* LoadRecorded(const char* name)
    {
        WriteFont(name);
        Font* font = Font_Load((std::string("Fonts\\") + name + ".met").c_str());
        EXPECT_NE(font, nullptr);
        if (font && font->toolkitFont) {
            font->toolkitFont->render = RecordLine;
        }
        return font;
    }

    std::unique_ptr<datatest::ScratchFolder> scratch_;
};

TEST_F(FontTest, AMissingFileGivesTheBuiltInFont)
{
    Start();
    Font* font = Font_Load("Fonts\\nowhere.met");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->flags, kFontBuiltin);
    EXPECT_NE(font->builtinFont, nullptr);
    EXPECT_FLOAT_EQ(Font_GetHeight(font), 10);
    EXPECT_FLOAT_EQ(Font_MeasureText(font, "abc"), 30);
    Font* other = Font_Load(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, font) << "built-in fonts are not shared";
    Font_Release(&font);
    Font_Release(&other);
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(List_GetCount(Font_GetPool()), 0u);
}

// A damaged font file gives the built-in font, with one line naming the
// file and what is wrong, however often the name is loaded; the text stays
// readable where the reader would have kept glyphs of the wrong size or
// cells with no character.
TEST_F(FontTest, ADamagedFileGivesTheBuiltInFontAndSaysSo)
{
    Start();
    struct Case {
        const char* what;
        int kind;
        std::function<hostile::Bytes(const hostile::Bytes&)> damage;
        const char* reason;
    };
    auto cutInLastLine = [](const hostile::Bytes& b) {
        // The last glyph line "<code> <left> <top> <right> <bottom>" is cut
        // inside its top: its numbers still set the font's height.
        std::string text(b.begin(), b.end());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t line = text.rfind('\n') + 1;
        const size_t top = text.find(' ', text.find(' ', line) + 1) + 1;
        return hostile::Cut(b, top + 1);
    };
    auto cutCharacters = [](const hostile::Bytes& b) {
        // The character list loses all but its first character.
        std::string text(b.begin(), b.end());
        const size_t list = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
        return hostile::Cut(b, list + 1);
    };
    const std::vector<Case> cases = {
        {"emptied", 1, [](const hostile::Bytes&) { return hostile::Bytes{}; }, "it cannot be read"},
        {"zeroed", 1, [](const hostile::Bytes& b) { return hostile::Zeroed(b); }, "it cannot be read"},
        {"cut inside its last glyph line", 1, cutInLastLine, "its height is no glyph's (its last glyph line is cut)"},
        {"cut inside its character list", 2, cutCharacters, "a glyph has no character (its character list is cut)"},
    };
    for (const Case& c : cases) {
        const std::string stem = std::string("hurt") + std::to_string(&c - cases.data());
        MetFontSpec spec;
        spec.kind = c.kind;
        spec.name = stem;
        spec.codes = MetFont_DecodeUtf8("ABCDEFGH");
        spec.cellWidth = 16;
        spec.cellHeight = 16;
        spec.columns = 4;
        spec.mask = false;
        ASSERT_EQ(MetFont_Write("Data/Fonts", spec), "");
        const fs::path file = fs::path("Data/Fonts") / (stem + ".met");
        hostile::WriteFile(file, c.damage(hostile::ReadFile(file)));
        const std::string name = "Fonts\\" + stem + ".met";
        ::testing::internal::CaptureStderr();
        Font* font = Font_Load(name.c_str());
        Font* again = Font_Load(name.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Font_Load: " + name + " is refused (" + c.reason + "); the built-in font is used\n")
            << c.what;
        ASSERT_NE(font, nullptr) << c.what;
        EXPECT_EQ(font->flags, kFontBuiltin) << c.what;
        EXPECT_EQ(again, font) << c.what;
        Font_Release(&again);
        Font_Release(&font);
    }
    // A page picture that does not read is named by its own name, by the
    // picture's reader and by the font's line, not blamed on the metrics.
    for (int kind : {1, 2}) {
        MetFontSpec spec;
        spec.kind = kind;
        spec.name = "page" + std::to_string(kind);
        spec.codes = MetFont_DecodeUtf8("ABCDEFGH");
        spec.cellWidth = 16;
        spec.cellHeight = 16;
        spec.columns = 4;
        spec.mask = false;
        ASSERT_EQ(MetFont_Write("Data/Fonts", spec), "");
        const fs::path page = fs::path("Data/Fonts") / (spec.name + "_a.bmp");
        ASSERT_TRUE(fs::exists(page)) << page;
        hostile::WriteFile(page, hostile::Cut(hostile::ReadFile(page), fs::file_size(page) / 2));
        const std::string name = "Fonts\\" + spec.name + ".met";
        ::testing::internal::CaptureStderr();
        Font* font = Font_Load(name.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(spec.name + "_a.bmp: it is shorter than the pixel rows its header declares\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("Font_Load: " + name + " is refused (its page picture " + spec.name +
                           "_a.bmp cannot be read); the built-in font is used\n"),
                  std::string::npos)
            << err;
        ASSERT_NE(font, nullptr) << kind;
        EXPECT_EQ(font->flags, kFontBuiltin) << kind;
        Font_Release(&font);
    }
    // The same fonts whole are read as they are.
    for (int kind : {1, 2}) {
        MetFontSpec spec;
        spec.kind = kind;
        spec.name = "whole" + std::to_string(kind);
        spec.codes = MetFont_DecodeUtf8("ABCDEFGH");
        spec.cellWidth = 16;
        spec.cellHeight = 16;
        spec.columns = 4;
        spec.mask = false;
        ASSERT_EQ(MetFont_Write("Data/Fonts", spec), "");
        ::testing::internal::CaptureStderr();
        Font* font = Font_Load(("Fonts\\" + spec.name + ".met").c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << kind;
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->flags, kFontToolkit) << kind;
        Font_Release(&font);
    }
}

TEST_F(FontTest, LoadsAreSharedByNameAndFreedByTheLastRelease)
{
    Start();
    WriteFont("big");
    Font* first = Font_Load("Fonts\\big.met");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flags, kFontToolkit);
    EXPECT_STREQ(first->name, "Fonts\\big.met");
    ASSERT_NE(first->toolkitFont, nullptr);
    EXPECT_FLOAT_EQ(Font_GetHeight(first), 16) << "one page pixel a screen pixel";
    EXPECT_FLOAT_EQ(Font_MeasureText(first, "AA A"), 64);
    EXPECT_FLOAT_EQ(Font_GetTextWidth(first, "%s%d", "A", 7), 16) << "the 7 has no glyph";
    Font* second = Font_Load("FONTS\\BIG.MET");
    EXPECT_EQ(second, first);
    Font_Release(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(List_GetCount(Font_GetPool()), 1u);
    Font_Release(&first);
    EXPECT_EQ(List_GetCount(Font_GetPool()), 0u);
}

// A font's scale is in layout units on every screen: the height and the
// widths a caller lays its text out with do not change with the screen or
// the reference size (the screen stretches them, as it does positions).
TEST_F(FontTest, ScaleAndSizesAreInLayoutUnitsOnEveryScreen)
{
    struct Case {
        int screenWidth, screenHeight;
        float referenceWidth, referenceHeight;
    };
    const Case cases[] = {{800, 600, 1024, 1024}, {800, 600, 800, 600},   {640, 480, 1024, 1024},
                          {1280, 720, 1280, 720}, {1280, 1024, 640, 480}, {320, 240, 320, 240}};
    Start();
    WriteFont("sized");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + " x " + std::to_string(c.screenHeight) + ", reference " +
                     std::to_string(c.referenceWidth) + " x " + std::to_string(c.referenceHeight));
        Font_Open(c.referenceWidth, c.referenceHeight);
        App_GetRecord()->screenWidth = c.screenWidth;
        App_GetRecord()->screenHeight = c.screenHeight;
        Font* builtin = Font_Load(nullptr);
        Font* toolkit = Font_Load("Fonts\\sized.met");
        ASSERT_NE(builtin, nullptr);
        ASSERT_NE(toolkit, nullptr);
        ASSERT_EQ(toolkit->flags, kFontToolkit);
        for (const float s : {1.0f, 0.5f}) {
            Font_SetScale(builtin, s);
            Font_SetScale(toolkit, s);
            EXPECT_FLOAT_EQ(builtin->scale, s);
            EXPECT_FLOAT_EQ(Font_GetHeight(builtin), 10 * s);
            EXPECT_FLOAT_EQ(Font_MeasureText(builtin, "AA"), 20 * s);
            EXPECT_FLOAT_EQ(Font_GetHeight(toolkit), 16 * s) << "its cells' 16 page pixels";
            EXPECT_FLOAT_EQ(Font_MeasureText(toolkit, "AA"), 32 * s);
        }
    }
    App_GetRecord()->screenWidth = kWidth;
    App_GetRecord()->screenHeight = kHeight;
}

// The pixels a printed text covers on a screen of another size are those
// it covers on a 640 x 480 one, stretched as the layout is: x W / 640
// across and x H / 480 up. "AA" of 16 x 16 cells, each solid 2 units
// inside its cell, printed at (100, 200) fills x 102..130 and the rows
// 189..201 (the cells stand on their baseline, 3 below it); centred on
// y 300 it fills x 306..334, and right-justified in the box of width 64
// from (400, 400) its cells end at x 464, filled up to 462; the built-in
// font's strokes are stretched alike; each on screens of
// several shapes, with the toolkit's device given the game's 640 x 480
// metric or the screen's own pixels. (A scale tied to the screen's width
// made a wide screen's letters taller than the places laid out for them,
// and stretched them once more across with the game's metric.)
TEST_F(FontTest, TextIsStretchedToTheScreenAsTheLayoutIs)
{
    struct Case {
        int width, height;
        bool gameMetric; // the 2D device spans 640 x 480, else the screen's pixels
    };
    const Case cases[] = {{640, 480, true},   {640, 480, false},  {1280, 720, true},
                          {1280, 720, false}, {1280, 1024, true}, {1280, 1024, false},
                          {800, 600, true},   {320, 240, false},  {480, 480, true}};
    struct Expected {
        const char* what;
        float left, right, top, bottom; // layout units
        int rowFrom, rowTo;             // the layout rows searched
    };
    const Expected texts[] = {{"printed", 102, 130, 189, 201, 150, 250},
                              {"centred", 306, 334, 289, 301, 250, 350},
                              {"boxed, right-justified", 434, 462, -1, -1, 350, 479}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.gameMetric ? ", the game's metric" : ", the screen's pixels as the metric"));
        SizeWindow(c.width, c.height);
        StartWithCamera(c.width, c.height);
        ASSERT_FALSE(HasFatalFailure());
        const GrV2d window = {1.0f, static_cast<float>(c.height) / static_cast<float>(c.width)};
        GrCameraSetViewWindow(camera_, &window);
        datatest::InstallPlatformFileFunctions();
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(Gt2dOpen(camera_), 1);
        const float metricW = c.gameMetric ? 640.0f : static_cast<float>(c.width);
        const float metricH = c.gameMetric ? 480.0f : static_cast<float>(c.height);
        ASSERT_EQ(Gt2dDeviceSetMetric(0, 0, metricW, metricH), 1);
        App_GetRecord()->screenWidth = c.width;
        App_GetRecord()->screenHeight = c.height;
        Font_Open(static_cast<float>(c.width), static_cast<float>(c.height));
        WriteFont("stretched");
        Font* font = Font_Load("Fonts\\stretched.met");
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(font->flags, kFontToolkit);
        Font_SetScale(font, 1.0f);

        Clear(0, 0, 0);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
        Font_Print(font, 100, 200, "AA");
        Font_PrintCentred(font, 300, "AA");
        Font_PrintInBox(font, 400, 400, 64, 40, 2, "AA");
        Font* builtin = Font_Load(nullptr);
        ASSERT_NE(builtin, nullptr);
        Font_SetScale(builtin, 1.0f);
        Font_Print(builtin, 100, 100, "-");
        Font_Release(&builtin);
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        ASSERT_NE(Present(), nullptr);
        UINT w = 0, h = 0;
        const std::vector<std::uint32_t> frame = LastFrame(&w, &h);
        ASSERT_EQ(static_cast<int>(w), c.width);
        ASSERT_EQ(static_cast<int>(h), c.height);

        const float sx = static_cast<float>(c.width) / 640.0f, sy = static_cast<float>(c.height) / 480.0f;
        // Filtering softens a stretched glyph's edges: a pixel is covered
        // when it holds at least half the glyph's colour.
        auto brightness = [](std::uint32_t p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF); };
        const std::uint32_t half = brightness(MetFont_SolidColour(0)) / 2;
        for (const Expected& e : texts) {
            // The covered pixels' bounds: columns left..right - 1 and rows
            // top..bottom - 1 cover the layout's left..right and top..bottom.
            int left = c.width, right = -1, top = c.height, bottom = -1;
            const int rowFrom = static_cast<int>(static_cast<float>(e.rowFrom) * sy);
            const int rowTo = std::min(c.height, static_cast<int>(static_cast<float>(e.rowTo) * sy));
            for (int y = rowFrom; y < rowTo; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (brightness(Pixel(frame, x, y, c.width)) >= half) {
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y + 1);
                    }
            ASSERT_GE(right, 0) << e.what << ": nothing drawn";
            EXPECT_NEAR(left, e.left * sx, 1.0) << e.what;
            EXPECT_NEAR(right, e.right * sx, 1.0) << e.what;
            if (e.top >= 0) {
                EXPECT_NEAR(top, e.top * sy, 1.0) << e.what;
                EXPECT_NEAR(bottom, e.bottom * sy, 1.0) << e.what;
            } else {
                EXPECT_NEAR(bottom - top, 12 * sy, 1.0) << e.what << ": as tall as the layout's 12 units";
            }
        }
        // The built-in font's '-' (see above) runs from x 100 + 32 x 10 /
        // 192 to 100 + 96 x 10 / 192 on y = 100 + 64 x 10 / 192, a line a
        // pixel wide.
        int left = c.width, right = -1, top = c.height;
        for (int y = static_cast<int>(90 * sy); y < static_cast<int>(120 * sy); ++y)
            for (int x = 0; x < c.width; ++x)
                if (Pixel(frame, x, y, c.width) == 0xFFFFFFFFu) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                }
        ASSERT_GE(right, 0) << "the built-in font's '-': nothing drawn";
        EXPECT_NEAR(left, (100 + 32 * 10 / 192.0) * sx, 1.5) << "the built-in font's '-'";
        EXPECT_NEAR(right, (100 + 96 * 10 / 192.0) * sx, 1.5) << "the built-in font's '-'";
        EXPECT_NEAR(top, (100 + 64 * 10 / 192.0) * sy, 1.5) << "the built-in font's '-'";
        Font_Release(&font);
        Font_Close();
        Gt2dClose();
        StopEngine();
    }
    App_GetRecord()->screenWidth = kWidth;
    App_GetRecord()->screenHeight = kHeight;
}

TEST_F(FontTest, ColourAndAlpha)
{
    Start();
    Font* font = Font_Load(nullptr);
    ASSERT_NE(font, nullptr);
    const std::uint8_t red[4] = {255, 0, 0, 200};
    Font_SetColour(font, red);
    EXPECT_EQ(font->colour[0], 255);
    EXPECT_EQ(font->colour[3], 200);
    struct Case {
        float a;
        int alpha;
    };
    for (const Case c : {Case{0.5f, 127}, Case{1.0f, 255}, Case{0.0f, 0}, Case{2.0f, 255}, Case{-1.0f, 0}}) {
        Font_SetAlpha(font, c.a);
        EXPECT_EQ(font->colour[3], c.alpha) << c.a;
    }
}

// A solid red 'A' printed at x = -100 lands 100 units left of the right
// edge; its cell stands on the baseline at y = 200 (3 pixels of it below).
TEST_F(FontTest, PrintAtANegativeXCountsFromTheRightEdge)
{
    Start();
    WriteFont("solid");
    Font* font = Font_Load("Fonts\\solid.met");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->flags, kFontToolkit);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    Font_Print(font, -100, 200, "A");
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    const std::vector<std::uint32_t> frame = LastFrame();
    const std::uint32_t red = 0xFF000000u | MetFont_SolidColour(0);
    EXPECT_EQ(Pixel(frame, 548, 192), red) << "inside the cell at 540..556";
    EXPECT_EQ(Pixel(frame, 108, 192), kBlack) << "where x = +100 would be";
    EXPECT_EQ(Pixel(frame, 548, 170), kBlack) << "above the cell";
    Font_Release(&font);
}

// The built-in '-' is the stroke (32, 64) to (96, 64) of a 128-high cell
// whose character advances 192: at 10 units a character it runs from x =
// 100 + 32 x 10 / 192 to 100 + 96 x 10 / 192 on y = 100 + 64 x 10 / 192,
// the cell's top-left corner at the printed point.
TEST_F(FontTest, TheBuiltInFontPrintsFromItsTopLeftCorner)
{
    Start();
    Font* font = Font_Load(nullptr);
    ASSERT_NE(font, nullptr);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    Font_Print(font, 100, 100, "-");
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    const std::vector<std::uint32_t> frame = LastFrame();
    EXPECT_EQ(Pixel(frame, 103, 103), 0xFFFFFFFFu) << "on the stroke";
    EXPECT_EQ(Pixel(frame, 103, 108), kBlack) << "below it";
    EXPECT_EQ(Pixel(frame, 108, 103), kBlack) << "past its end";
}

// An outline font (its glyphs in font heights) is measured and drawn at
// the height of the bitmap fonts the layout is made for, not one pixel: a
// printed "I" is a stroke about 16 units tall, from the printed point's
// line upwards (the glyph's baseline on it).
TEST_F(FontTest, AnOutlineFontIsDrawnAtALayoutHeight)
{
    Start();
    MetFontSpec spec;
    spec.name = "outline";
    spec.kind = 3;
    spec.codes = MetFont_DecodeUtf8("I -");
    ASSERT_EQ(MetFont_Write("Data/Fonts", spec), "");
    Font* font = Font_Load("Fonts\\outline.met");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->flags, kFontToolkit);
    EXPECT_FLOAT_EQ(Font_GetHeight(font), 16);
    EXPECT_FLOAT_EQ(Font_MeasureText(font, "II"), 2 * 16 * 1.5f) << "each glyph advances 1.5 heights";
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    Font_Print(font, 100, 200, "I");
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    const std::vector<std::uint32_t> frame = LastFrame();
    int top = 480, bottom = -1;
    for (int y = 150; y < 250; ++y)
        for (int x = 95; x < 130; ++x)
            if (Pixel(frame, x, y) != kBlack) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, 0) << "nothing was drawn";
    EXPECT_GE(bottom - top, 10) << "the stroke runs " << top << " to " << bottom;
    EXPECT_LE(bottom - top, 20) << "the stroke runs " << top << " to " << bottom;
    Font_Release(&font);
}

TEST_F(FontTest, PrintedPositions)
{
    Start();
    Font* font = LoadRecorded("rec");
    ASSERT_NE(font, nullptr);
    Font_Print(font, 10, -20, "A%d", 1);
    Font_PrintCentred(font, 100, "AAAA");
    Font_PrintRightAligned(font, 600, 200, "AA");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "A1");
    EXPECT_FLOAT_EQ(lines[0].x, 10);
    EXPECT_FLOAT_EQ(lines[0].y, 460) << "a negative y counts from the bottom";
    EXPECT_FLOAT_EQ(lines[1].x, 320 - 32);
    EXPECT_FLOAT_EQ(lines[2].x, 600 - 32);
    EXPECT_FLOAT_EQ(lines[2].y, 200);
}

// Characters 16 units wide and high: a box 64 wide holds 4.
TEST_F(FontTest, WordWrapBreaksAtSpacesAndHyphensAndForcedBreaks)
{
    Start();
    Font* font = LoadRecorded("wrap");
    ASSERT_NE(font, nullptr);
    struct Case {
        const char* what;
        const char* text;
        float w, h;
        int centred;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"spaces, and a word wider than the box",
         "AA AAAAAA AA",
         64,
         0,
         0,
         {{"AA", 100, 50}, {"AAAA", 100, 66}, {"AA", 100, 82}, {"AA", 100, 98}}},
        {"a hyphen stays on its line", "AAA-AAA", 64, 0, 0, {{"AAA-", 100, 50}, {"AAA", 100, 66}}},
        {"a forced break leaves one and a half lines", "AA\\nAA", 64, 0, 0, {{"AA", 100, 50}, {"AA", 100, 74}}},
        {"centred", "AA AAA", 64, 0, 1, {{"AA", 116, 50}, {"AAA", 108, 66}}},
        {"the height stops it", "A A A A", 16, 20, 0, {{"A", 100, 50}, {"A", 100, 66}}},
        {"a character wider than the box still moves on",
         "AAA",
         8,
         0,
         0,
         {{"A", 100, 50}, {"A", 100, 66}, {"A", 100, 82}}},
    };
    for (const Case& c : cases) {
        lines.clear();
        Font_PrintWrapped(font, 100, 50, c.w, c.h, c.centred, "%s", c.text);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(lines[i].x, c.lines[i].x) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(lines[i].y, c.lines[i].y) << c.what << ", line " << i;
        }
    }
}

// The toolkit flows the text into the box whose corner is the layout point
// flipped: its first line's baseline one height below the box's top.
TEST_F(FontTest, BoxedTextFlowsThroughTheToolkit)
{
    Start();
    Font* font = LoadRecorded("box");
    ASSERT_NE(font, nullptr);
    Font_PrintInBox(font, 100, 100, 64, 100, 0, "AA AA AA");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "AA");
    EXPECT_FLOAT_EQ(lines[0].x, 100);
    EXPECT_FLOAT_EQ(lines[0].y, 480 - (380 + 100 - 16));
    lines.clear();
    Font_PrintBoxed(font, 100, 100, 64, 100, 7, "AA AA AA");
    ASSERT_FALSE(lines.empty());
    EXPECT_FLOAT_EQ(lines[0].x, 100 + (4 - 3) * 16) << "right-aligned by the width up to the break";
    lines.clear();
    Font* builtin = Font_Load(nullptr);
    Font_PrintInBox(builtin, 100, 100, 64, 100, 0, "AA");
    EXPECT_TRUE(lines.empty()) << "the built-in font has no boxed text";
}

} // namespace
