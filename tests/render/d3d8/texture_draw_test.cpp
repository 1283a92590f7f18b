// A texture read from a generated file, drawn through the device: as a
// textured Im2D quad and as a raster rendered into the camera's raster, both
// seen in the presented frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/core/texture.h"
#include "render/d3d8/raster.h"
#include "render/image/bmp.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

// Written as 0xAARRGGBB with full alpha, the form in which Pixel returns a presented pixel, so
// whole words can be compared.
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

class TextureDraw : public CameraTest {
protected:
    // Each test gets a directory named after itself, emptied first, so a picture left by an
    // earlier run cannot be read by mistake.
    void SetUp() override
    {
        CameraTest::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::path(base ? base : "/tmp") / "texture-draw" / info->name();
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }

    // A 4 x 4 picture of four 2 x 2 quadrants: red, green / blue, white.
    GrTexture* ReadQuadrants()
    {
        // The format must be registered and the search path set before GrTextureRead can find the
        // picture, since it is given the bare name without directory or extension.
        EXPECT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        const std::string path = root_.string() + "/";
        EXPECT_EQ(GrImageSetPath(path.c_str()), 1);
        GrImage* image = GrImageCreate(4, 4, 32);
        GrImageAllocatePixels(image);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const std::uint32_t c = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
                std::uint8_t* p = image->cpPixels + y * image->stride + x * 4;
                // Image bytes run red, green, blue, alpha, while the constants hold red in bits 16
                // to 23. For kRed the shifts give FF, 00, 00. Rows are reached through stride,
                // which may be wider than the 16 bytes of pixels.
                p[0] = static_cast<std::uint8_t>(c >> 16);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c);
                p[3] = 0xFF;
            }
        }
        EXPECT_NE(GtBMPImageWrite(image, (root_ / "quadrants.bmp").string().c_str()), nullptr);
        GrImageDestroy(image);
        // The caller owns the returned texture and destroys it; a failed read shows up in the
        // caller's null check.
        return GrTextureRead("quadrants", "");
    }

    std::filesystem::path root_;
};

TEST_F(TextureDraw, TexturedQuadShowsTheTexturePixels)
{
    StartWithCamera();
    GrTexture* texture = ReadQuadrants();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(frameBuffer_->cType, grRASTERTYPECAMERA);

    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    const GrD3D8TextureDesc desc = {texture->raster, texture->filterAddressing, 1};
    ASSERT_EQ(GrD3D8SetTextureDesc(&desc, 0), 1);
    // x 100..180, y 100..180 with the whole texture: 20 pixels a texel.
    GrIm2DVertex quad[4] = {
        {100, 100, 0.5f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
        {180, 100, 0.5f, 1.0f, 0xFFFFFFFFu, 1.0f, 0.0f},
        {100, 180, 0.5f, 1.0f, 0xFFFFFFFFu, 0.0f, 1.0f},
        {180, 180, 0.5f, 1.0f, 0xFFFFFFFFu, 1.0f, 1.0f},
    };
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1);
    // Unbinds the texture while it still exists, so that stage 0 does not refer to it once the
    // test destroys it.
    GrD3D8SetTextureDesc(nullptr, 0);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);

    const std::vector<std::uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), 640u * 480u);
    struct Check {
        int x, y;
        std::uint32_t expected;
    };
    // Pixel 115 lies at (115 - 100) / 20 = 0.75, in texel 0, and 165 at 3.25, in texel 3. Both
    // stay far enough from the middle of the picture that even linear filtering blends only texels
    // of one colour. 95 and 185 fall just outside the quad.
    for (const Check c : {Check{115, 115, kRed}, Check{165, 115, kGreen}, Check{115, 165, kBlue},
                          Check{165, 165, kWhite}, Check{95, 140, kBlack}, Check{185, 140, kBlack}}) {
        EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
    GrTextureDestroy(texture);
}

// The library's raster render into the camera's raster draws the texture
// unscaled at the given position, and scaled into a rectangle.
TEST_F(TextureDraw, RasterRenderedIntoTheCameraRaster)
{
    StartWithCamera();
    GrTexture* texture = ReadQuadrants();
    ASSERT_NE(texture, nullptr);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    // The pushed raster is the target of both renders below, and the pop has to match it before
    // the camera update ends.
    ASSERT_EQ(GrRasterPushContext(frameBuffer_), frameBuffer_);
    EXPECT_EQ(GrRasterRenderFast(texture->raster, 300, 200), texture->raster);
    // Position and size: the 4 x 4 picture fills 40 x 40 pixels, 10 to a texel. Pixel 405 is then
    // in texel 0 and 435 in texel 3, while 445 is past the last column, 439. The unscaled copy
    // covers only x 300..303 and y 200..203.
    const GrRect scaled{400, 200, 40, 40};
    EXPECT_EQ(GrRasterRenderScaled(texture->raster, &scaled), texture->raster);
    GrRasterPopContext();
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);

    const std::vector<std::uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), 640u * 480u);
    struct Check {
        int x, y;
        std::uint32_t expected;
    };
    for (const Check c :
         {Check{300, 200, kRed}, Check{303, 200, kGreen}, Check{300, 203, kBlue}, Check{303, 203, kWhite},
          Check{305, 200, kBlack}, Check{405, 205, kRed}, Check{435, 205, kGreen}, Check{405, 235, kBlue},
          Check{435, 235, kWhite}, Check{445, 220, kBlack}}) {
        EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.x << "," << c.y;
    }
    GrTextureDestroy(texture);
}

} // namespace
