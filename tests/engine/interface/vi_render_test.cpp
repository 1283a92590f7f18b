// Interfaces drawn on the software device: the depth order of elements, a
// sub-page over its parent, text placed by its alignment in a ".met" font
// made by the metfont writer, the text size taken from the font, and fonts
// shared through templates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/namedlist.h"
#include "engine/shell/state.h"
#include "engine/core/wad.h"
#include "engine/graphics/font.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vi.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "engine/core/string.h"
#include "render/image/bmp.h"
#include "render/toolkit/gt2d.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tests/render/d3d8/camera_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/metfont/met_writer.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0x000000;

class ViRenderTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        scratch_ = std::make_unique<datatest::ScratchFolder>();
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        StartWithCamera();
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        State_Open();
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(Gt2dOpen(camera_), 1);
        ASSERT_EQ(Gt2dDeviceSetMetric(0, 0, kWidth, kHeight), 1);
        Font_Open(kWidth, kHeight);
        Sprite_Open(kWidth, kHeight);
        Vi_Init();
        // A font of solid 16 x 16 cells for "A".
        MetFontSpec spec;
        spec.name = "solid";
        spec.codes = MetFont_DecodeUtf8("A ");
        spec.cellWidth = 16;
        spec.cellHeight = 16;
        spec.style = MetGlyphStyle::Solid;
        spec.mask = false;
        std::filesystem::create_directories("DATA/Fonts");
        ASSERT_EQ(MetFont_Write("DATA/Fonts", spec), "");
    }

    void TearDown() override
    {
        Vi_Shutdown();
        Sprite_Close();
        Font_Close();
        Gt2dClose();
        State_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
        CameraTest::TearDown();
        scratch_.reset();
    }

    ViInterface* Load(const std::string& pages)
    {
        std::string error;
        EXPECT_TRUE(Cfb_CompileTo("Configs\\Draw.cfg", "ViFrontEnd\n  Pages\n" + pages, "DATA", &error)) << error;
        ViInterface* iface = ViFrontEnd_Create();
        EXPECT_EQ(ViFrontEnd_Load(iface, "Configs\\Draw.cfg"), 1);
        return iface;
    }

    // Ticks past the fade-in, draws the active page on black and returns
    // the picture.
    std::vector<uint32_t> Draw(ViInterface* iface)
    {
        for (int i = 0; i < 8; ++i) ViFrontEnd_Tick(iface, 0.0625f);
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        ViFrontEnd_Render(iface);
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        return LastFrame();
    }

    static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return Pixel(frame, x, y) & 0xFFFFFF; }

    std::unique_ptr<datatest::ScratchFolder> scratch_;
};

std::string Box(const std::string& name, int x, int y, int w, int h, const char* colour, const std::string& more = "")
{
    return "        " + name + "\n          Type = ViElement_Type_Visual\n          DefaultData\n" +
           "            Area = 1\n            Offset = " + std::to_string(x) + "," + std::to_string(y) +
           "\n            Size = " + std::to_string(w) + "," + std::to_string(h) + "\n            Visual = " + colour +
           "\n" + more;
}

// Three overlapping boxes: negative depths draw nearest zero first (so
// default depths keep load order), then depths from zero up.
TEST_F(ViRenderTest, ElementsDrawInDepthOrder)
{
    struct Case {
        const char* what;
        const char* depthA; // extra DefaultData lines
        const char* depthC;
        uint32_t allThree, aAndB;
    };
    const Case cases[] = {
        {"default depths: load order", "", "", kBlue, kGreen},
        {"A at -10 draws last of the negatives", "            Z-Depth = -10\n", "", kRed, kRed},
        {"C at 0 after every negative", "            Z-Depth = -10\n", "            Z-Depth = 0\n", kBlue, kRed},
        {"A at 5 after C at 0", "            Z-Depth = 5\n", "            Z-Depth = 0\n", kRed, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViInterface* iface =
            Load("    Main\n      Elements\n" + Box("A", 100, 100, 200, 200, "255:0:0:255", c.depthA) +
                 Box("B", 150, 150, 200, 200, "0:255:0:255") + Box("C", 200, 200, 200, 200, "0:0:255:255", c.depthC));
        const std::vector<uint32_t> frame = Draw(iface);
        EXPECT_EQ(At(frame, 250, 250), c.allThree);
        EXPECT_EQ(At(frame, 175, 175), c.aAndB);
        EXPECT_EQ(At(frame, 120, 120), kRed);
        EXPECT_EQ(At(frame, 50, 50), kBlack);
        ViFrontEnd_Destroy(&iface);
    }
}

// A sub-page draws its parent below itself; parent links that loop are
// drawn once each.
TEST_F(ViRenderTest, ASubPageDrawsItsParentBelow)
{
    ViInterface* iface = Load("    Main\n      Elements\n" + Box("Under", 0, 0, 320, 480, "255:0:0:255") +
                              "    Popup\n      Elements\n" + Box("Over", 200, 100, 240, 200, "0:0:255:255"));
    ViPage* main = ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1));
    ViPage* popup = ViFrontEnd_FindPage(iface, String_Hash("Popup", 0, 1));
    Draw(iface);
    ViFrontEnd_SetActivePage(iface, popup, 1, 1);
    std::vector<uint32_t> frame = Draw(iface);
    ASSERT_EQ(ViFrontEnd_GetActivePage(iface), popup);
    EXPECT_EQ(At(frame, 100, 300), kRed) << "the parent's element";
    EXPECT_EQ(At(frame, 300, 200), kBlue) << "the sub-page's element over it";
    EXPECT_EQ(At(frame, 500, 50), kBlack);
    // A loop of parent links: each page is drawn once and the draw ends.
    ViPage_SetFlag(main, kViPageSubPage, 1);
    ViPage_SetParent(main, popup);
    frame = Draw(iface);
    EXPECT_EQ(At(frame, 300, 200), kBlue);
    EXPECT_EQ(At(frame, 100, 300), kRed);
    ViFrontEnd_Destroy(&iface);
}

// A single "A" of the solid font in a 200-wide box at x = 100: left at the
// box's edge, centred in it, or right-aligned at its far edge.
TEST_F(ViRenderTest, TextIsPlacedByItsAlignment)
{
    const uint32_t glyph = MetFont_SolidColour(0);
    struct Case {
        const char* align; // empty: no TextAlign (centred)
        int x;             // a column inside the glyph
        int outside;       // a column the other alignments use
    };
    const Case cases[] = {{"Left", 108, 200}, {"", 200, 108}, {"Centre", 200, 292}, {"Right", 292, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("align '") + c.align + "'");
        const std::string align = *c.align ? std::string("            TextAlign = ") + c.align + "\n" : "";
        ViInterface* iface = Load("    Main\n      Elements\n"
                                  "        Label\n"
                                  "          Type = ViElement_Type_DynamicText\n"
                                  "          DefaultData\n"
                                  "            Area = 1\n"
                                  "            Offset = 100,100\n"
                                  "            Size = 200,16\n"
                                  "            TextHeight = 16\n"
                                  "            TextFont = Fonts\\solid.met\n"
                                  "            TextCallback = ViCallback_StaticText,A\n" +
                                  align);
        const std::vector<uint32_t> frame = Draw(iface);
        EXPECT_EQ(At(frame, c.x, 110), glyph);
        EXPECT_EQ(At(frame, c.outside, 110), kBlack);
        ViFrontEnd_Destroy(&iface);
    }
}

// Without a size, a text element is as wide as its text in its font and as
// high as its text height.
TEST_F(ViRenderTest, ATextWithoutASizeTakesItsTextsSize)
{
    ViInterface* iface = Load("    Main\n      Elements\n"
                              "        Label\n"
                              "          Type = ViElement_Type_DynamicText\n"
                              "          DefaultData\n"
                              "            Area = 1\n"
                              "            Offset = 10,20\n"
                              "            TextHeight = 16\n"
                              "            TextFont = Fonts\\solid.met\n"
                              "            TextCallback = ViCallback_StaticText,AAA\n");
    Draw(iface);
    ViRect r;
    ViElement_GetRect(ViPage_FindElement(ViFrontEnd_GetActivePage(iface), String_Hash("Label", 0, 1)), &r);
    EXPECT_FLOAT_EQ(r.w, 48.0f);
    EXPECT_FLOAT_EQ(r.h, 16.0f);
    ViFrontEnd_Destroy(&iface);
}

// Every block that gets a font from a template or from DefaultData holds a
// reference of its own: the font lives while any holds it and goes with the
// last. (A block with a text callback of its own but no font takes the
// built-in font at once, so the template carries the callback too.)
TEST_F(ViRenderTest, InheritedFontsAreReferencedByEachBlock)
{
    ViInterface* iface = Load("    Main\n      Elements\n"
                              "        Look\n"
                              "          Type = ViElement_Type_None\n"
                              "          DefaultData\n"
                              "            TextFont = Fonts\\solid.met\n"
                              "            TextHeight = 16\n"
                              "            TextCallback = ViCallback_StaticText,A\n"
                              "        One\n"
                              "          Type = ViElement_Type_DynamicText\n"
                              "          Template = Look\n"
                              "          DefaultData\n"
                              "            Area = 1\n"
                              "            Offset = 100,100\n"
                              "            Size = 200,16\n"
                              "            TextAlign = Left\n");
    EXPECT_EQ(List_GetCount(Font_GetPool()), 1u) << "one font, shared";
    Draw(iface);
    ViPage* page = ViFrontEnd_GetActivePage(iface);
    ViElement* look = ViPage_FindElement(page, String_Hash("Look", 0, 1));
    ASSERT_NE(look, nullptr);
    // The template goes first: the element's blocks keep the font.
    ViElement_Destroy(look);
    EXPECT_EQ(List_GetCount(Font_GetPool()), 1u);
    EXPECT_EQ(At(Draw(iface), 108, 110), MetFont_SolidColour(0)) << "still drawn in it";
    ViFrontEnd_Destroy(&iface);
    EXPECT_EQ(List_GetCount(Font_GetPool()), 0u) << "the last reference destroyed it";
}

} // namespace
