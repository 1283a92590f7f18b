// The engine's cameras on the software device, headless, 640 x 480, with the
// camera-facing sprite module (and so the primitive batcher) open, image
// files written by the project's own writers into a scratch folder, and one
// full-screen sub-camera with a black background through which scenes are
// rendered and read back.
//
// The sub-camera at the origin looking down +z shows world +x on the
// screen's right; its view window is wx = tan(0.5) / 1.5 across and
// wy = tan(0.5) / 2 up, so a point (x, y, d) lands at screen
// ((1 + x / (wx d)) 320, (1 - y / (wy d)) 240).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "render/core/image.h"
#include "render/core/texture.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/plugin/random.h"
#include "render/toolkit/gt2d.h"
#include "render/world/worldobj.h"
#include "tests/engine/graphics/image_file.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace effects {

inline constexpr std::uint32_t kBlack = 0xFF000000u;
inline constexpr std::uint32_t kRed = 0xFFFF0000u;
inline constexpr std::uint32_t kGreen = 0xFF00FF00u;
inline constexpr std::uint32_t kBlue = 0xFF0000FFu;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr GrRGBA kOpaqueWhite = {255, 255, 255, 255};

class EffectsTest : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        const char* base = std::getenv("VOST_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::path(base ? base : "/tmp") / "engine-effects" /
                (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);

        ASSERT_EQ(GpWorldPluginAttach(), 1);
        ASSERT_EQ(GpRandomPluginAttach(), 1);
        OpenAndStart();
        device_ = grD3D8.device;
        Win_InitVideoDefaults();
        Win_GetMainWindowInfo()->window = window_;
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        ASSERT_EQ(GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite), 1);
        ASSERT_EQ(GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite), 1);
        ASSERT_EQ(GrImageSetPath((root_.string() + "/").c_str()), 1);
        ASSERT_NE(Frame_Open(), nullptr);
        ASSERT_NE(Camera_Open(kWidth, kHeight), nullptr);
        Sprite3d_Init();
        ASSERT_NE(Sprite3d_GetPool(), nullptr);
        sub_ = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
        ASSERT_NE(sub_, nullptr);
        sub_->clearColour = {0, 0, 0, 255};
        // Exponential fog of density 0: quads that take fog keep their colour.
        Camera_SetFog(sub_, 2, 0xFFFFFFu, 5.0f, 0.0f);
        // The first present waiting for vertical sync resets the device,
        // which loses the back buffer: it goes before any picture.
        Camera_MainBeginEnd(1);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
    }

    void TearDown() override
    {
        Sprite3d_Shutdown();
        Frame_Close();
        Camera_Close();
        Gt2dClose();
        Win_GetMainWindowInfo()->window = HWND{};
        CameraTest::TearDown();
    }

    // Writes a w x h picture (0xAARRGGBB per pixel from `pixel`) into the
    // scratch folder.
    template <typename PixelFn>
    void WriteImage(const std::string& file, int w, int h, PixelFn pixel)
    {
        WriteTestImage(root_ / file, w, h, pixel);
    }

    void WriteFlat(const std::string& file, std::uint32_t colour)
    {
        WriteImage(file, 8, 8, [colour](int, int) { return colour; });
    }

    // A flat-coloured texture written to `name`.png and loaded (textures are
    // named without their extension) as a camera-facing sprite of `mode`.
    Sprite3d* FlatSprite(const std::string& name, std::uint32_t colour, std::int32_t mode = 4)
    {
        WriteFlat(name + ".png", colour);
        Sprite3d* sprite = Sprite3d_LoadSprite(name.c_str(), nullptr, mode);
        EXPECT_NE(sprite, nullptr) << name;
        return sprite;
    }

    // Renders the scene under `scene` (null: none) through `camera` (null:
    // the full-screen one) placed at `eye` (null: where it is), so that the
    // batches and the batcher are drawn, and returns the presented frame.
    // The eye must hang below a root: a root's world matrix is only set by
    // a render walk from it.
    std::vector<std::uint32_t> Render(SubCamera* camera = nullptr, Frame* scene = nullptr, Frame* eye = nullptr)
    {
        camera = camera != nullptr ? camera : sub_;
        Camera_MainBeginEnd(1);
        Camera_Clear(camera, 1, 1);
        Camera_RenderSceneNested(camera, scene, eye);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        std::vector<std::uint32_t> frame = LastFrame();
        EXPECT_EQ(frame.size(), static_cast<std::size_t>(kWidth * kHeight));
        if (frame.size() != static_cast<std::size_t>(kWidth * kHeight))
            frame.assign(static_cast<std::size_t>(kWidth * kHeight), 0u);
        return frame;
    }

    // Screen position of world (x, y, d) for the sub-camera at the origin.
    static int ScreenX(float x, float d) { return static_cast<int>((1.0f + x / (std::tan(0.5f) / 1.5f * d)) * 320.0f); }
    static int ScreenY(float y, float d) { return static_cast<int>((1.0f - y / (std::tan(0.5f) * 0.5f * d)) * 240.0f); }

    struct PixelCheck {
        int x, y;
        std::uint32_t expected;
        const char* what;
    };
    static void ExpectPixels(const std::vector<std::uint32_t>& frame, std::initializer_list<PixelCheck> checks)
    {
        for (const PixelCheck& c : checks) {
            if (c.x < 0 || c.y < 0 || c.x >= kWidth || c.y >= kHeight) {
                ADD_FAILURE() << c.what << " at " << c.x << ", " << c.y << " is off the screen";
                continue;
            }
            EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.what << " at " << c.x << ", " << c.y;
        }
    }

    std::filesystem::path root_;
    SubCamera* sub_ = nullptr;
};

} // namespace effects
