// 2D screen sprites on the software device: sharing by name and the
// reference rule, loaded sizes and rasters (also on a device with small
// textures), the fan each draw sends with its render states, the layout
// scaling and wrapping of positions, and pictures read back from presented
// frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/sprite.h"
#include "platform/d3d8/d3d8host.h"
#include "render/core/image.h"
#include "render/core/texture.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "tests/engine/core/im2d_recorder.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

using PixelFn = std::function<std::uint32_t(int x, int y)>; // 0xAARRGGBB

class SpriteTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::path(base ? base : "/tmp") / "engine-sprite" / info->name();
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }

    void TearDown() override
    {
        recorder_.Remove();
        Sprite_Close();
        CameraTest::TearDown();
    }

    // Starts the device with a camera, the image formats and the sprite
    // module for a work size.
    void Start(float workW = kWidth, float workH = kHeight)
    {
        StartWithCamera();
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        ASSERT_EQ(GrImageSetPath((root_.string() + "/").c_str()), 1);
        Sprite_Open(workW, workH);
        ASSERT_NE(Sprite_GetList(), nullptr);
        ASSERT_NE(Sprite_GetNameList(), nullptr);
    }

    // Writes a 32-bit picture with the project's own writer for the file's
    // extension.
    void WriteImage(const std::string& file, int w, int h, const PixelFn& pixel)
    {
        WriteTestImage(root_ / file, w, h, pixel);
    }

    void WriteFlat(const std::string& file, int w, int h, std::uint32_t colour = kWhite)
    {
        WriteImage(file, w, h, [colour](int, int) { return colour; });
    }

    // Runs `draw` inside a camera update over a black frame and returns the
    // presented frame.
    std::vector<std::uint32_t> DrawFrame(const std::function<void()>& draw)
    {
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        draw();
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        std::vector<std::uint32_t> frame = LastFrame();
        EXPECT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
        return frame;
    }

    std::filesystem::path root_;
    Im2DRecorder recorder_;
};

// ---- Sharing and destruction ---------------------------------------------------------

// Names match without regard to case or white space; the second load is the
// same sprite, the first destroy only drops its reference and the second
// frees it.
TEST_F(SpriteTest, LoadingANameTwiceSharesTheSpriteUntilTheLastDestroy)
{
    Start();
    WriteFlat("logo.bmp", 8, 8);
    Sprite* first = Sprite_LoadImage("logo");
    ASSERT_NE(first, nullptr);
    Sprite* second = Sprite_LoadImage("LO GO");
    EXPECT_EQ(second, first);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 1u);

    Sprite* kept = first;
    Sprite_Destroy(&first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 1u);
    EXPECT_NE(kept->raster, nullptr) << "still drawable through the other reference";

    Sprite_Destroy(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);

    // A handle to a sprite already gone only clears.
    Sprite_Destroy(&kept);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);

    // Loaded again after it went: a fresh sprite from the file.
    Sprite* again = Sprite_LoadImage("logo");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->raster, nullptr);
    Sprite_Destroy(&again);
}

TEST_F(SpriteTest, AddRefKeepsABlankSpriteThroughOneDestroy)
{
    Start();
    Sprite* blank = Sprite_Create();
    ASSERT_NE(blank, nullptr);
    Sprite_AddRef(blank);
    Sprite* other = blank;
    Sprite_Destroy(&blank);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 1u);
    Sprite_Destroy(&other);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);
    // A blank sprite has no name: no name finds it.
    Sprite* unnamed = Sprite_Create();
    EXPECT_EQ(NamedList_Find(Sprite_GetNameList(), "", nullptr), nullptr);
    Sprite_Destroy(&unnamed);
}

TEST_F(SpriteTest, NullAndUnknownSpritesAndBadNames)
{
    Start();
    EXPECT_EQ(Sprite_GetWidth(nullptr), 0);
    EXPECT_EQ(Sprite_GetHeight(nullptr), 0);
    std::int32_t w = -1, h = -1;
    Sprite_GetSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(Sprite_SetMode(nullptr, 2), nullptr);
    Sprite_Destroy(nullptr);
    Sprite* none = nullptr;
    Sprite_Destroy(&none);
    Sprite_SetColour(nullptr, 1, 2, 3, 4);
    Sprite_SetAlpha(nullptr, 4);

    WriteFlat("present.bmp", 4, 4);
    const std::string tooLong(300, 'x');
    for (const char* name :
         {static_cast<const char*>(nullptr), "", "missing", "missing.png", "present.tga", tooLong.c_str()}) {
        EXPECT_EQ(Sprite_LoadImage(name), nullptr) << (name ? name : "(null)");
    }
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u) << "failed loads leave nothing behind";

    // A corrupt file: the BMP's header cut short.
    std::filesystem::resize_file(root_ / "present.bmp", 20);
    EXPECT_EQ(Sprite_LoadImage("present"), nullptr);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);

    Sprite_Close();
    EXPECT_EQ(Sprite_GetList(), nullptr);
    EXPECT_EQ(Sprite_Create(), nullptr);
    EXPECT_EQ(Sprite_LoadImage("present"), nullptr);
}

// Sprites nobody destroyed lose their rasters at close.
TEST_F(SpriteTest, CloseReleasesSpritesStillAlive)
{
    Start();
    WriteFlat("left.png", 4, 4);
    ASSERT_NE(Sprite_LoadImage("left.png"), nullptr);
    ASSERT_NE(Sprite_Create(), nullptr);
    Sprite_Close();
    EXPECT_EQ(Sprite_GetList(), nullptr);
    EXPECT_EQ(Sprite_GetNameList(), nullptr);
    // Opening again starts empty.
    Sprite_Open(kWidth, kHeight);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);
}

#ifdef VOST_VALIDATE
// The checked build's walk over the module stops on a record out of its
// bounds and on a pooled sprite that no name entry holds.
TEST_F(SpriteTest, ValidateStopsOnABrokenModule)
{
    Start();
    Sprite* s = Sprite_Create();
    ASSERT_NE(s, nullptr);
    Sprite_Validate();
    s->partCount = kSpriteMaxParts + 1;
    EXPECT_DEATH(Sprite_Validate(), "part count");
    s->partCount = 1;
    void* stray = List_Alloc(Sprite_GetList());
    EXPECT_DEATH(Sprite_Validate(), "one name entry per sprite");
    List_Free(Sprite_GetList(), stray);
    Sprite_Validate();
}
#endif

// ---- Loading -----------------------------------------------------------------------------

TEST_F(SpriteTest, LoadedSpritesTakeTheImageSizeAndOnePart)
{
    struct Case {
        const char* file;
        const char* name;
        int w, h;
        std::uint32_t flags;
        int rasterDepth;
    };
    const Case cases[] = {
        {"wide.bmp", "wide", 24, 10, kSpriteFlagImage | kSpriteFlagBmpAlpha, 32},
        {"TALL.BMP", "TALL.BMP", 6, 20, kSpriteFlagImage | kSpriteFlagBmpAlpha, 32},
        {"icon.png", "icon.png", 12, 12, kSpriteFlagImage, 32},
    };
    Start();
    for (const Case& c : cases) {
        WriteFlat(c.file, c.w, c.h);
        Sprite* s = Sprite_LoadImage(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->flags, c.flags) << c.name;
        std::int32_t w = 0, h = 0;
        Sprite_GetSize(s, &w, &h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        EXPECT_EQ(Sprite_GetWidth(s), c.w);
        EXPECT_EQ(Sprite_GetHeight(s), c.h);
        ASSERT_NE(s->raster, nullptr);
        EXPECT_EQ(s->raster->cType, grRASTERTYPETEXTURE);
        EXPECT_EQ(s->raster->width, c.w) << c.name;
        EXPECT_EQ(s->raster->height, c.h) << c.name;
        EXPECT_EQ(s->raster->depth, c.rasterDepth) << c.name;
        EXPECT_EQ(s->image, nullptr) << "the image is freed once in the raster";
        ASSERT_EQ(s->partCount, 1);
        EXPECT_EQ(s->parts[0].w, static_cast<float>(c.w));
        EXPECT_EQ(s->parts[0].h, static_cast<float>(c.h));
        EXPECT_EQ(s->parts[0].x, 0.0f);
        EXPECT_EQ(s->parts[0].y, 0.0f);
        EXPECT_EQ(s->colour, kWhite);
        EXPECT_EQ(s->secondColour, kWhite);
        EXPECT_EQ(s->mode, kSpriteModeAlpha);
    }
    Sprite* blank = Sprite_Create();
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->flags, kSpriteFlagBlank);
    EXPECT_EQ(Sprite_GetWidth(blank), 1);
    EXPECT_EQ(Sprite_GetHeight(blank), 1);
    EXPECT_EQ(blank->raster, nullptr);
    EXPECT_EQ(blank->colour, kWhite);
}

// A picture larger than the device's largest texture is held at half size
// per side (keeping its own size for layout) and still shows whole.
TEST_F(SpriteTest, ImageLargerThanTheDeviceAllowsDrawsFromAHalvedRaster)
{
    struct Case {
        const char* profile;
        int side;
        int rasterSide;
    };
    // Quadrants: red, green / blue, white.
    const PixelFn quadrants = [](int x, int y) -> std::uint32_t {
        const bool right = x >= 1024;
        const bool bottom = y >= 1024;
        return bottom ? (right ? kWhite : 0xFF0000FFu) : (right ? 0xFF00FF00u : 0xFFFF0000u);
    };
    for (const Case c : {Case{"small-device", 2048, 1024}, Case{"full", 2048, 2048}}) {
        SCOPED_TRACE(c.profile);
        D3D8AdapterProfile profile;
        ASSERT_TRUE(D3D8_GetNamedProfile(c.profile, &profile));
        D3D8_SetAdapterProfile(profile);
        Start();
        WriteImage("big.png", c.side, c.side, quadrants);
        Sprite* s = Sprite_LoadImage("big.png");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Sprite_GetWidth(s), c.side);
        EXPECT_EQ(Sprite_GetHeight(s), c.side);
        ASSERT_NE(s->raster, nullptr);
        EXPECT_EQ(s->raster->width, c.rasterSide);
        EXPECT_EQ(s->raster->height, c.rasterSide);

        const std::vector<std::uint32_t> frame = DrawFrame([s] { Sprite_DrawRect(s, nullptr); });
        EXPECT_EQ(Pixel(frame, 160, 120), 0xFFFF0000u);
        EXPECT_EQ(Pixel(frame, 480, 120), 0xFF00FF00u);
        EXPECT_EQ(Pixel(frame, 160, 360), 0xFF0000FFu);
        EXPECT_EQ(Pixel(frame, 480, 360), kWhite);
        Sprite_Destroy(&s);
        Sprite_Close();
        StopEngine();
        D3D8_ResetAdapterProfile();
    }
}

// ---- What a draw sends -----------------------------------------------------------------

// Four triangles fan from the rectangle's centre: the centre has the second
// colour and the middle of the texture, each corner the first colour and
// its texture corner; the render states follow the sprite's blend mode.
TEST_F(SpriteTest, EachDrawIsAFanOfFourTrianglesWithTheModesRenderStates)
{
    struct Case {
        std::int32_t mode;
        std::intptr_t src, dest;
    };
    const Case cases[] = {
        {kSpriteModeAlpha, grBLENDSRCALPHA, grBLENDINVSRCALPHA},
        {kSpriteModeDarken, grBLENDZERO, grBLENDINVSRCCOLOR},
        {kSpriteModeAdd, grBLENDONE, grBLENDONE},
        {kSpriteModeMultiply, grBLENDZERO, grBLENDSRCCOLOR},
        {7, grBLENDSRCALPHA, grBLENDINVSRCALPHA}, // unknown modes blend as mode 0
        {-1, grBLENDSRCALPHA, grBLENDINVSRCALPHA},
    };
    Start();
    WriteFlat("fan.bmp", 4, 4);
    Sprite* s = Sprite_LoadImage("fan");
    ASSERT_NE(s, nullptr);
    Sprite_SetColour(s, 255, 0, 0, 255);
    Sprite_SetSecondColour(s, 0, 0, 255, 128);
    recorder_.Install();
    const SpriteRect rect = {40, 20, 100, 60};
    for (const Case& c : cases) {
        EXPECT_EQ(Sprite_SetMode(s, c.mode), s);
        recorder_.Clear();
        Sprite_DrawRect(s, &rect);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATETEXTUREFILTER), grFILTERLINEAR);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATETEXTURERASTER), reinterpret_cast<std::intptr_t>(s->raster));
        EXPECT_EQ(recorder_.LastState(grRENDERSTATECULLMODE), grCULLMODECULLNONE);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATEVERTEXALPHAENABLE), 1);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATEFOGENABLE), 0);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATEZTESTENABLE), 0);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATEZWRITEENABLE), 0);
        EXPECT_EQ(recorder_.LastState(grRENDERSTATESRCBLEND), c.src) << c.mode;
        EXPECT_EQ(recorder_.LastState(grRENDERSTATEDESTBLEND), c.dest) << c.mode;
    }

    ASSERT_EQ(recorder_.primitives.size(), 1u);
    const Im2DRecorder::Primitive& p = recorder_.primitives[0];
    EXPECT_EQ(p.type, grPRIMTYPETRILIST);
    ASSERT_EQ(p.vertices.size(), 12u);
    struct Corner {
        float x, y, u, v;
    };
    // Clockwise from the top-left: x 40..140, y 20..80.
    const Corner corners[4] = {{40, 20, 0, 0}, {140, 20, 1, 0}, {140, 80, 1, 1}, {40, 80, 0, 1}};
    for (int t = 0; t < 4; ++t) {
        const GrIm2DVertex& centre = p.vertices[t * 3];
        EXPECT_EQ(centre.x, 90.0f);
        EXPECT_EQ(centre.y, 50.0f);
        EXPECT_EQ(centre.u, 0.5f);
        EXPECT_EQ(centre.v, 0.5f);
        EXPECT_EQ(centre.color, 0x800000FFu);
        for (int k = 1; k <= 2; ++k) {
            const GrIm2DVertex& v = p.vertices[t * 3 + k];
            const Corner& c = corners[(t + k - 1) % 4];
            EXPECT_EQ(v.x, c.x) << t << "/" << k;
            EXPECT_EQ(v.y, c.y) << t << "/" << k;
            EXPECT_EQ(v.u, c.u) << t << "/" << k;
            EXPECT_EQ(v.v, c.v) << t << "/" << k;
            EXPECT_EQ(v.color, 0xFFFF0000u);
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(p.vertices[t * 3 + k].z, Im2DRecorder::kNearZ);
            EXPECT_EQ(p.vertices[t * 3 + k].recipZ, 1.0f);
        }
    }

    // A blank sprite draws with no texture.
    Sprite* blank = Sprite_Create();
    recorder_.Clear();
    Sprite_DrawRect(blank, &rect);
    EXPECT_EQ(recorder_.LastState(grRENDERSTATETEXTURERASTER), 0);
    EXPECT_EQ(recorder_.primitives.size(), 1u);
    recorder_.Clear();
    Sprite_DrawRect(nullptr, &rect);
    Sprite_DrawAt(nullptr, 0, 0, 1);
    EXPECT_TRUE(recorder_.primitives.empty());
}

// Components are clamped to 0..255 and truncated; SetColour sets both
// colours, the second-colour calls only the centre's, SetAlpha both alphas.
TEST_F(SpriteTest, ColourCallsSetTheirColoursClamped)
{
    Start();
    Sprite* s = Sprite_Create();
    ASSERT_NE(s, nullptr);
    struct Step {
        std::function<void()> call;
        std::uint32_t colour, second;
    };
    const Step steps[] = {
        {[s] { Sprite_SetColour(s, 300.0f, -5.0f, 128.9f, 255.0f); }, 0xFFFF0080u, 0xFFFF0080u},
        {[s] { Sprite_SetSecondColour(s, 1.5f, 2.5f, 3.5f, 64.0f); }, 0xFFFF0080u, 0x40010203u},
        {[s] { Sprite_SetSecondAlpha(s, 1000.0f); }, 0xFFFF0080u, 0xFF010203u},
        {[s] { Sprite_SetAlpha(s, 16.7f); }, 0x10FF0080u, 0x10010203u},
        {[s] { Sprite_SetAlpha(s, -1.0f); }, 0x00FF0080u, 0x00010203u},
        {[s] { Sprite_SetColour(s, 10, 20, 30, 40); }, 0x280A141Eu, 0x280A141Eu},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].call();
        EXPECT_EQ(s->colour, steps[i].colour) << "step " << i;
        EXPECT_EQ(s->secondColour, steps[i].second) << "step " << i;
    }
}

// Rectangles and positions are layout units scaled by the work size over
// 640 x 480; negative positions wrap from the layout's right and bottom
// edges when asked; every part is drawn at its offset.
TEST_F(SpriteTest, LayoutScalingWrappingAndParts)
{
    Start(1280.0f, 960.0f); // twice the layout
    WriteFlat("tile.bmp", 16, 8);
    Sprite* s = Sprite_LoadImage("tile");
    ASSERT_NE(s, nullptr);
    s->parts[1] = SpritePart{4.0f, 2.0f, 100.0f, 10.0f};
    recorder_.Install();

    struct Quad {
        float x, y, w, h;
    };
    struct Case {
        const char* what;
        std::function<void()> draw;
        std::vector<Quad> quads; // screen pixels
    };
    const SpriteRect rect = {10, 20, 30, 40};
    const Case cases[] = {
        {"rect", [&] { Sprite_DrawRect(s, &rect); }, {{20, 40, 60, 80}}},
        {"whole screen", [&] { Sprite_DrawRect(s, nullptr); }, {{0, 0, 1280, 960}}},
        {"at", [&] { Sprite_DrawAt(s, 5, 6, 0); }, {{10, 12, 32, 16}}},
        {"wrapped", [&] { Sprite_DrawAt(s, -40, -30, 1); }, {{1200, 900, 32, 16}}},
        {"negative, not wrapped", [&] { Sprite_DrawAt(s, -40, -30, 0); }, {{-80, -60, 32, 16}}},
        {"positive, wrap asked", [&] { Sprite_DrawAt(s, 40, 30, 1); }, {{80, 60, 32, 16}}},
        {"two parts",
         [&] {
             s->partCount = 2;
             Sprite_DrawAt(s, 5, 6, 0);
             s->partCount = 1;
         },
         {{10, 12, 32, 16}, {210, 32, 8, 4}}},
    };
    for (const Case& c : cases) {
        recorder_.Clear();
        c.draw();
        ASSERT_EQ(recorder_.primitives.size(), c.quads.size()) << c.what;
        for (size_t i = 0; i < c.quads.size(); ++i) {
            const std::vector<GrIm2DVertex>& v = recorder_.primitives[i].vertices;
            const Quad& q = c.quads[i];
            // Vertex 1 is the top-left corner, vertex 5 the bottom-right.
            EXPECT_EQ(v[1].x, q.x) << c.what;
            EXPECT_EQ(v[1].y, q.y) << c.what;
            EXPECT_EQ(v[5].x, q.x + q.w) << c.what;
            EXPECT_EQ(v[5].y, q.y + q.h) << c.what;
        }
    }
}

// ---- Pictures read back ----------------------------------------------------------------

// A 64 x 48 picture of 8 x 8 blocks stretched over the 640 x 480 screen:
// every block becomes 80 x 80 pixels, and its middle shows the block's
// colour exactly, for both file formats.
TEST_F(SpriteTest, ASpriteOverTheWholeScreenShowsTheImagesPixels)
{
    const PixelFn blocks = [](int x, int y) -> std::uint32_t {
        const std::uint32_t bx = static_cast<std::uint32_t>(x / 8);
        const std::uint32_t by = static_cast<std::uint32_t>(y / 8);
        return 0xFF000000u | (bx * 32u) << 16 | (by * 40u) << 8 | (255u - bx * 16u - by * 8u);
    };
    Start();
    for (const char* file : {"blocks.bmp", "blocks.png"}) {
        WriteImage(file, 64, 48, blocks);
        Sprite* s = Sprite_LoadImage(file);
        ASSERT_NE(s, nullptr) << file;
        const std::vector<std::uint32_t> frame = DrawFrame([s] { Sprite_DrawRect(s, nullptr); });
        for (int by = 0; by < 6; ++by) {
            for (int bx = 0; bx < 8; ++bx) {
                EXPECT_EQ(Pixel(frame, bx * 80 + 40, by * 80 + 40), blocks(bx * 8, by * 8))
                    << file << " block " << bx << "," << by;
            }
        }
        Sprite_Destroy(&s);
    }
}

// With a work size of 320 x 240 the 640 x 480 layout is halved: the layout
// rectangle (320, 240, 320, 240) covers pixels 160..319 x 120..239, and the
// whole screen is the work area.
TEST_F(SpriteTest, LayoutRectanglesScaleToTheWorkSize)
{
    Start(320.0f, 240.0f);
    Sprite* s = Sprite_Create();
    ASSERT_NE(s, nullptr);
    const SpriteRect rect = {320, 240, 320, 240};
    std::vector<std::uint32_t> frame = DrawFrame([&] { Sprite_DrawRect(s, &rect); });
    EXPECT_EQ(Pixel(frame, 162, 122), kWhite);
    EXPECT_EQ(Pixel(frame, 317, 237), kWhite);
    EXPECT_EQ(Pixel(frame, 150, 110), kBlack);
    EXPECT_EQ(Pixel(frame, 330, 250), kBlack);

    frame = DrawFrame([&] { Sprite_DrawRect(s, nullptr); });
    EXPECT_EQ(Pixel(frame, 2, 2), kWhite);
    EXPECT_EQ(Pixel(frame, 317, 237), kWhite);
    EXPECT_EQ(Pixel(frame, 330, 250), kBlack);
}

// An opaque white first colour and a transparent second colour over black:
// alpha runs from 255 at the corners (and along the edges between them) to
// 0 at the centre, so halfway from the centre to a corner it is about 128.
TEST_F(SpriteTest, ATransparentSecondColourFadesTowardsTheCentre)
{
    Start();
    Sprite* s = Sprite_Create();
    ASSERT_NE(s, nullptr);
    Sprite_SetSecondAlpha(s, 0.0f);
    const SpriteRect rect = {100, 100, 200, 200};
    const std::vector<std::uint32_t> frame = DrawFrame([&] { Sprite_DrawRect(s, &rect); });
    auto grey = [&](int x, int y) { return static_cast<int>(Pixel(frame, x, y) & 0xFF); };
    EXPECT_GE(grey(101, 101), 250) << "corner";
    EXPECT_GE(grey(200, 101), 250) << "middle of the top edge";
    EXPECT_LE(grey(200, 200), 5) << "centre";
    EXPECT_NEAR(grey(150, 150), 128, 4) << "halfway to the corner";
    EXPECT_NEAR(grey(250, 200), 128, 4) << "halfway to the right edge";
    EXPECT_EQ(Pixel(frame, 90, 90), kBlack) << "outside";
}

// ---- Camera sprites --------------------------------------------------------------------

// Draws a picture into the test camera's raster: the left part up to
// `split` in `left`, the rest in `right`, cut across at row 240 into the
// colours swapped below.
void DrawHalves(GrCamera* camera, float split, std::uint32_t left, std::uint32_t right)
{
    const GrRGBA black = {0, 0, 0, 255};
    ASSERT_EQ(GrCameraClear(camera, &black, grCAMERACLEARIMAGE | grCAMERACLEARZ), camera);
    ASSERT_EQ(GrCameraBeginUpdate(camera), camera);
    GrRenderStateSet(grRENDERSTATETEXTURERASTER, nullptr);
    const struct {
        float x0, y0, x1, y1;
        std::uint32_t colour;
    } parts[] = {{0, 0, split, 240, left},
                 {split, 0, 640, 240, right},
                 {0, 240, split, 480, right},
                 {split, 240, 640, 480, left}};
    for (const auto& p : parts) {
        GrIm2DVertex quad[4] = {ScreenVertex(p.x0, p.y0, p.colour), ScreenVertex(p.x1, p.y0, p.colour),
                                ScreenVertex(p.x0, p.y1, p.colour), ScreenVertex(p.x1, p.y1, p.colour)};
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1);
    }
    ASSERT_EQ(GrCameraEndUpdate(camera), camera);
}

// A camera sprite is a camera texture of the camera raster's size; a capture
// copies what the camera drew, which the sprite then shows wherever it is
// drawn (here at half size in the bottom-right quarter).
TEST_F(SpriteTest, ACameraSpriteShowsWhatTheCameraRendered)
{
    Start();
    DrawFrame([] {}); // the first present resets the device: it goes first
    Sprite* s = Sprite_CreateFromCamera(camera_, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, kSpriteFlagImage | kSpriteFlagBmpAlpha | kSpriteFlagCamera);
    EXPECT_EQ(Sprite_GetWidth(s), kWidth);
    EXPECT_EQ(Sprite_GetHeight(s), kHeight);
    ASSERT_NE(s->raster, nullptr);
    EXPECT_EQ(s->raster->cType, grRASTERTYPECAMERATEXTURE);
    EXPECT_EQ(s->filterCamera, nullptr) << "no blur at level 0";
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 1u);

    DrawHalves(camera_, 320, 0xFF0000u, 0x00FF00u);
    Sprite_CaptureCamera(s);
    const SpriteRect quarter = {320, 240, 320, 240};
    const std::vector<std::uint32_t> frame = DrawFrame([&] { Sprite_DrawRect(s, &quarter); });
    EXPECT_EQ(Pixel(frame, 400, 300), 0xFFFF0000u) << "the picture's top left, red";
    EXPECT_EQ(Pixel(frame, 560, 300), 0xFF00FF00u) << "its top right, green";
    EXPECT_EQ(Pixel(frame, 400, 420), 0xFF00FF00u) << "its bottom left, green";
    EXPECT_EQ(Pixel(frame, 560, 420), 0xFFFF0000u) << "its bottom right, red";
    EXPECT_EQ(Pixel(frame, 160, 120), kBlack) << "outside the sprite";

    Sprite* blank = Sprite_Create();
    Sprite_CaptureCamera(blank); // not a camera sprite: ignored
    Sprite_CaptureCamera(nullptr);
    Sprite_Destroy(&blank);
    Sprite_Destroy(&s);
    EXPECT_EQ(List_GetCount(Sprite_GetList()), 0u);
    EXPECT_EQ(Sprite_CreateFromCamera(nullptr, 0), nullptr);
}

// The blur works at the size divided by 2^(level - 1), each side at least 1.
TEST_F(SpriteTest, TheBlurWorksAtTheLevelsReducedSize)
{
    Start();
    struct Case {
        int32_t level;
        int w, h;
    };
    const Case cases[] = {{1, 640, 480}, {2, 320, 240}, {4, 80, 60}, {10, 1, 1}, {40, 1, 1}};
    for (const Case& c : cases) {
        Sprite* s = Sprite_CreateFromCamera(camera_, c.level);
        ASSERT_NE(s, nullptr) << c.level;
        EXPECT_EQ(s->reducedWidth, c.w) << c.level;
        EXPECT_EQ(s->reducedHeight, c.h) << c.level;
        ASSERT_NE(s->filterCamera, nullptr);
        for (const GrRaster* r : s->filterRasters) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->width, c.w) << c.level;
            EXPECT_EQ(r->height, c.h) << c.level;
        }
        Sprite_Destroy(&s);
    }
    // One left alive goes with the module.
    ASSERT_NE(Sprite_CreateFromCamera(camera_, 2), nullptr);
}

// Each blur pass averages every pixel with its neighbour on one side
// (right, down, left, up, twice): across a vertical edge the four sideways
// passes spread it by the binomial weights 1 4 6 4 1 / 16, so the sprite's
// raster holds greys of 15/16, 11/16, 5/16 and 1/16 of white from the last
// white column on; far from the edge the picture is unchanged. Drawn over
// the screen, the sprite shows it.
TEST_F(SpriteTest, ABlurredCaptureSoftensEdgesByTheBinomialWeights)
{
    Start();
    DrawFrame([] {});
    Sprite* s = Sprite_CreateFromCamera(camera_, 1);
    ASSERT_NE(s, nullptr);
    DrawHalves(camera_, 320, 0xFFFFFFu, 0x000000u);
    Sprite_CaptureCamera(s);

    const std::uint8_t* pixels = GrRasterLock(s->raster, 0, grRASTERLOCKREAD);
    ASSERT_NE(pixels, nullptr);
    auto grey = [&](int x, int y) { return static_cast<int>(pixels[y * s->raster->stride + x * 4]); };
    const struct {
        int x;
        int weight; // sixteenths of white
    } row[] = {{100, 16}, {317, 16}, {318, 15}, {319, 11}, {320, 5}, {321, 1}, {322, 0}, {500, 0}};
    for (const auto& c : row) EXPECT_NEAR(grey(c.x, 120), c.weight * 255 / 16, 3) << "x " << c.x;
    EXPECT_NEAR(grey(100, 400), 0, 3) << "the swapped half below stays black away from its edges";
    EXPECT_NEAR(grey(500, 400), 255, 3);
    GrRasterUnlock(s->raster);

    const std::vector<std::uint32_t> frame = DrawFrame([&] { Sprite_DrawRect(s, nullptr); });
    EXPECT_EQ(Pixel(frame, 100, 120), kWhite);
    EXPECT_EQ(Pixel(frame, 500, 120), kBlack);
    const int middle = static_cast<int>(Pixel(frame, 320, 120) & 0xFF);
    EXPECT_GT(middle, 8) << "the edge is soft on the screen";
    EXPECT_LT(middle, 247);
    Sprite_Destroy(&s);
}

} // namespace
