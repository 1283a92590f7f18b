// Rendering into a texture and drawing with it: a second camera renders a
// pattern into a camera-texture raster made by the raster module, then the
// main camera draws that raster as the texture of a screen quad or of a
// world-space quad and the presented frame shows the pattern scaled by the
// quad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/core/texture.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;

constexpr int kTexSize = 64;

// A pixel of the presented 640 x 480 frame and the colour it must have.
struct Check {
    int x, y;
    std::uint32_t expected;
    const char* what;
};

class RenderToTexture : public CameraTest {
protected:
    void TearDown() override
    {
        if (texCamera_) {
            texCamera_->frameBuffer = nullptr;
            GrCameraDestroy(texCamera_);
        }
        if (texFrame_) {
            GrFrameDestroy(texFrame_);
        }
        if (texRaster_) {
            GrRasterDestroy(texRaster_);
        }
        CameraTest::TearDown();
    }

    // The camera that draws into the texture raster, without a Z raster.
    void MakeTextureCamera()
    {
        texRaster_ = GrRasterCreate(kTexSize, kTexSize, 0, grRASTERTYPECAMERATEXTURE);
        ASSERT_NE(texRaster_, nullptr);
        texCamera_ = GrCameraCreate();
        texFrame_ = GrFrameCreate();
        ASSERT_NE(texCamera_, nullptr);
        ASSERT_NE(texFrame_, nullptr);
        GrCameraSetFrame(texCamera_, texFrame_);
        texCamera_->frameBuffer = texRaster_;
        texCamera_->zBuffer = nullptr;
    }

    // Pass one: blue background, a red square over texels 8..23 both ways
    // and a green one over texels 40..55 across, 8..23 down.
    void DrawPattern()
    {
        const GrRGBA blue = {0, 0, 0xFF, 0xFF};
        ASSERT_EQ(GrCameraClear(texCamera_, &blue, grCAMERACLEARIMAGE), texCamera_);
        ASSERT_EQ(GrCameraBeginUpdate(texCamera_), texCamera_);
        for (const auto& [x0, colour] : {std::pair<float, std::uint32_t>{8.0f, 0xFF0000u}, {40.0f, 0x00FF00u}}) {
            GrIm2DVertex square[4] = {ScreenVertex(x0, 8, colour), ScreenVertex(x0 + 16, 8, colour),
                                      ScreenVertex(x0, 24, colour), ScreenVertex(x0 + 16, 24, colour)};
            EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, square, 4), 1);
        }
        ASSERT_EQ(GrCameraEndUpdate(texCamera_), texCamera_);
    }

    // Pass two: the texture point sampled over side x side pixels from
    // (100, 100), then presented; the frame comes back.
    std::vector<std::uint32_t> ShowTextureOnScreenQuad(float side = 128.0f)
    {
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        const GrD3D8TextureDesc desc = {texRaster_, 0x3300u | grFILTERNEAREST, 1};
        EXPECT_EQ(GrD3D8SetTextureDesc(&desc, 0), 1);
        const float far = 100.0f + side;
        GrIm2DVertex quad[4] = {
            {100, 100, 0.5f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
            {far, 100, 0.5f, 1.0f, 0xFFFFFFFFu, 1.0f, 0.0f},
            {100, far, 0.5f, 1.0f, 0xFFFFFFFFu, 0.0f, 1.0f},
            {far, far, 0.5f, 1.0f, 0xFFFFFFFFu, 1.0f, 1.0f},
        };
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1);
        GrD3D8SetTextureDesc(nullptr, 0);
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        return LastFrame();
    }

    // Checks pixels of a presented frame.
    template <std::size_t N>
    static void ExpectPixels(const std::vector<std::uint32_t>& frame, const Check (&checks)[N])
    {
        ASSERT_EQ(frame.size(), 640u * 480u);
        for (const Check& c : checks) {
            EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.what << " at (" << c.x << ", " << c.y << ")";
        }
    }

    GrRaster* texRaster_ = nullptr;
    GrCamera* texCamera_ = nullptr;
    GrFrame* texFrame_ = nullptr;
};

TEST_F(RenderToTexture, APatternRenderedIntoACameraTextureAppearsScaledOnAQuad)
{
    StartWithCamera();
    MakeTextureCamera();
    ASSERT_EQ(texRaster_->cType, grRASTERTYPECAMERATEXTURE);
    DrawPattern();
    EXPECT_EQ(grD3D8Camera.renderTargetRefused, 0u);

    // Pixel x of the screen quad samples u = (x - 100) / 128, texel
    // floor(64 u) = floor((x - 100) / 2): texels 8..23 cover pixels 116..147,
    // texels 40..55 pixels 180..211.
    const std::vector<std::uint32_t> frame = ShowTextureOnScreenQuad();
    const Check checks[] = {
        {132, 132, kRed, "middle of the red square"},
        {117, 117, kRed, "red square, inside its first corner"},
        {146, 146, kRed, "red square, inside its last corner"},
        {115, 132, kBlue, "texel 7, just left of the red square"},
        {116, 132, kRed, "texel 8, the red square's first column"},
        {147, 132, kRed, "texel 23, the red square's last column"},
        {148, 132, kBlue, "texel 24, just right of the red square"},
        {196, 132, kGreen, "middle of the green square"},
        {104, 104, kBlue, "texture background, top left"},
        {160, 132, kBlue, "texture background between the squares"},
        {132, 200, kBlue, "texture background below the squares"},
        {224, 224, kBlue, "texture background, bottom right"},
        {96, 132, kBlack, "left of the quad"},
        {232, 132, kBlack, "right of the quad"},
        {132, 300, kBlack, "below the quad"},
        {20, 20, kBlack, "the texture pass left the back buffer alone"},
    };
    ExpectPixels(frame, checks);
}

// A camera texture lives in video memory: a lost device takes it away and
// the reset gives it back, so drawing into it and with it works as before.
TEST_F(RenderToTexture, ACameraTextureIsDrawnIntoAndWithAgainAfterADeviceReset)
{
    StartWithCamera();
    MakeTextureCamera();
    DrawPattern();
    const std::vector<std::uint32_t> first = ShowTextureOnScreenQuad();
    ASSERT_EQ(first.size(), 640u * 480u);
    EXPECT_EQ(Pixel(first, 132, 132), kRed);

    D3D8_LoseDevice(device_, 0);
    EXPECT_EQ(Present(), nullptr) << "the present that finds the device lost";
    DrawPattern();
    const std::vector<std::uint32_t> frame = ShowTextureOnScreenQuad();
    ASSERT_EQ(frame.size(), 640u * 480u);
    EXPECT_EQ(Pixel(frame, 132, 132), kRed);
    EXPECT_EQ(Pixel(frame, 196, 132), kGreen);
    EXPECT_EQ(Pixel(frame, 160, 132), kBlue);
    EXPECT_EQ(Pixel(frame, 96, 132), kBlack);
}

// The same pattern on a world-space Im3D quad with texture coordinates.  The
// main camera at (1, 0, -2) looks down +z with a view window of 1, so a
// point at depth d lands at x = (1 - (wx - 1) / d) x 320,
// y = (1 - wy / d) x 240.  The quad at z = 2 (depth 4) from world x 3 to -1
// and y 2 to -2 covers x 160..480 and y 120..360: 5 pixels a texel across,
// 3.75 down.  The red texels 8..23 cover x 200..280, y 150..210; the green
// texels 40..55 across cover x 360..440.
TEST_F(RenderToTexture, APatternRenderedIntoACameraTextureAppearsOnAnIm3DQuad)
{
    StartWithCamera();
    MakeTextureCamera();
    DrawPattern();

    PlaceCamera({1, 0, -2});
    GrCameraSetNearClipPlane(camera_, 0.5f);
    GrCameraSetFarClipPlane(camera_, 20.0f);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    const GrD3D8TextureDesc desc = {texRaster_, 0x3300u | grFILTERNEAREST, 1};
    ASSERT_EQ(GrD3D8SetTextureDesc(&desc, 0), 1);
    GrIm3DVertex quad[4] = {
        {{3, 2, 2}, {0, 0, -1}, 0xFFFFFFFFu, 0.0f, 0.0f},
        {{-1, 2, 2}, {0, 0, -1}, 0xFFFFFFFFu, 1.0f, 0.0f},
        {{-1, -2, 2}, {0, 0, -1}, 0xFFFFFFFFu, 1.0f, 1.0f},
        {{3, -2, 2}, {0, 0, -1}, 0xFFFFFFFFu, 0.0f, 1.0f},
    };
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_NE(GrIm3DTransform(quad, 4, nullptr, grIM3D_VERTEXUV | grIM3D_ALLOPAQUE), nullptr);
    EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, indices, 6), 1);
    EXPECT_EQ(GrIm3DEnd(), 1);
    GrD3D8SetTextureDesc(nullptr, 0);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);

    const std::vector<std::uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), 640u * 480u);
    const Check checks[] = {
        {240, 180, kRed, "middle of the red square"},
        {205, 155, kRed, "red square, inside its first corner"},
        {275, 205, kRed, "red square, inside its last corner"},
        {400, 180, kGreen, "middle of the green square"},
        {320, 180, kBlue, "texture background between the squares"},
        {240, 300, kBlue, "texture background below the squares"},
        {170, 130, kBlue, "texture background, top left"},
        {240, 140, kBlue, "above the red square"},
        {150, 240, kBlack, "left of the quad"},
        {490, 240, kBlack, "right of the quad"},
        {320, 110, kBlack, "above the quad"},
    };
    ExpectPixels(frame, checks);
}

// A camera on a 32 x 32 sub-raster at (16, 16) of the camera texture clears
// and draws only inside its rectangle.  The texture is then shown 1:1 at
// (100, 100).
TEST_F(RenderToTexture, ACameraOnASubRasterOfATextureClearsAndDrawsOnlyItsRectangle)
{
    StartWithCamera();
    MakeTextureCamera();
    const GrRGBA blue = {0, 0, 0xFF, 0xFF};
    ASSERT_EQ(GrCameraClear(texCamera_, &blue, grCAMERACLEARIMAGE), texCamera_);

    GrRaster* sub = GrRasterCreate(0, 0, 0, grRASTERTYPECAMERATEXTURE | grRASTERDONTALLOCATE);
    ASSERT_NE(sub, nullptr);
    const GrRect rect = {16, 16, 32, 32};
    ASSERT_EQ(GrRasterSubRaster(sub, texRaster_, &rect), sub);
    texCamera_->frameBuffer = sub;
    const GrRGBA red = {0xFF, 0, 0, 0xFF};
    ASSERT_EQ(GrCameraClear(texCamera_, &red, grCAMERACLEARIMAGE), texCamera_);
    ASSERT_EQ(GrCameraBeginUpdate(texCamera_), texCamera_);
    // Sub-raster coordinates: texels 16 + 4 .. 16 + 12 both ways.
    GrIm2DVertex square[4] = {ScreenVertex(4, 4, 0x00FF00), ScreenVertex(12, 4, 0x00FF00),
                              ScreenVertex(4, 12, 0x00FF00), ScreenVertex(12, 12, 0x00FF00)};
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, square, 4), 1);
    ASSERT_EQ(GrCameraEndUpdate(texCamera_), texCamera_);
    texCamera_->frameBuffer = texRaster_;
    GrRasterDestroy(sub);

    const std::vector<std::uint32_t> frame = ShowTextureOnScreenQuad(64.0f);
    const Check checks[] = {
        {108, 108, kBlue, "texel (8, 8): outside the sub-raster"},
        {156, 140, kBlue, "texel (56, 40): outside the sub-raster"},
        {140, 156, kBlue, "texel (40, 56): outside the sub-raster"},
        {118, 118, kRed, "texel (18, 18): the sub-raster's clear"},
        {145, 145, kRed, "texel (45, 45): the sub-raster's clear"},
        {124, 124, kGreen, "texel (24, 24): the square drawn in the sub-raster"},
    };
    ExpectPixels(frame, checks);
}

} // namespace
