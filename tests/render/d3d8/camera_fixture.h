#pragma once
// A started driver on a 640 x 480 window with one camera that draws into the
// main window: its frame-buffer and Z rasters are of the window's size (the
// device's own back buffer and depth surface stand behind them), and its
// frame sits at the world origin looking down +z.

#include <cstdint>
#include <vector>

#include "render/core/camera.h"
#include "render/core/error.h"
#include "render/core/frame.h"
#include "render/core/immediate.h"
#include "tests/render/d3d8/driver_fixture.h"

class CameraTest : public DriverTest {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    void SetUp() override
    {
        DriverTest::SetUp();
        SizeWindow(kWidth, kHeight);
    }

    void TearDown() override
    {
        DestroyCamera();
        DriverTest::TearDown();
    }

    // Takes down the camera, its frame and its rasters, then stops and
    // closes the engine.
    void StopEngine()
    {
        DestroyCamera();
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
    }

    void DestroyCamera()
    {
        if (camera_) {
            camera_->frameBuffer = nullptr;
            camera_->zBuffer = nullptr;
            GrCameraDestroy(camera_);
            camera_ = nullptr;
        }
        if (frame_) {
            GrFrameDestroy(frame_);
            frame_ = nullptr;
        }
        for (GrRaster** raster : {&frameBuffer_, &zBuffer_}) {
            if (*raster) {
                GrRasterDestroy(*raster);
            }
            *raster = nullptr;
        }
    }

    // Gives the window a client area of width x height.
    void SizeWindow(int width, int height)
    {
        const DWORD style = static_cast<DWORD>(GetWindowLongA(window_, GWL_STYLE));
        RECT r = {0, 0, width, height};
        AdjustWindowRectEx(&r, style, FALSE, static_cast<DWORD>(GetWindowLongA(window_, GWL_EXSTYLE)));
        SetWindowPos(window_, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }

    // Starts the engine with a camera whose rasters are width x height (the
    // window's client area must hold them).
    void StartWithCamera(int width = kWidth, int height = kHeight)
    {
        OpenAndStart();
        device_ = grD3D8.device;
        camera_ = GrCameraCreate();
        ASSERT_NE(camera_, nullptr);
        frame_ = GrFrameCreate();
        ASSERT_NE(frame_, nullptr);
        GrCameraSetFrame(camera_, frame_);
        frameBuffer_ = GrRasterCreate(width, height, 0, grRASTERTYPECAMERA);
        zBuffer_ = GrRasterCreate(width, height, 0, grRASTERTYPEZBUFFER);
        ASSERT_NE(frameBuffer_, nullptr);
        ASSERT_NE(zBuffer_, nullptr);
        camera_->frameBuffer = frameBuffer_;
        camera_->zBuffer = zBuffer_;
        GrD3D8RenderStateCullMode(D3DCULL_NONE);
    }

    // A raster record without device storage, for tests that answer the
    // driver's device-side queries themselves.
    static void MakeRaster(GrRaster* raster, std::uint8_t type, int width, int height)
    {
        *raster = GrRaster{};
        raster->parent = raster;
        raster->width = width;
        raster->height = height;
        raster->depth = type == grRASTERTYPEZBUFFER ? 24 : 32;
        raster->cType = type;
        raster->cFlags = grRASTERDONTALLOCATE;
    }

    // Moves the camera's frame to `pos` keeping its orientation.
    void PlaceCamera(GrV3d pos)
    {
        GrMatrix* m = GrFrameGetMatrix(frame_);
        m->pos = pos;
        m->flags = grMATRIXORTHONORMAL;
        GrFrameUpdateObjects(frame_);
    }

    void Clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int32_t flags = grCAMERACLEARIMAGE | grCAMERACLEARZ)
    {
        const GrRGBA colour = {r, g, b, 255};
        ASSERT_EQ(GrCameraClear(camera_, &colour, flags), camera_);
    }

    GrRaster* Present(std::uint32_t flags = 0) { return GrRasterShowRaster(frameBuffer_, WindowWord(), flags); }

    // The last presented frame; empty before the first present.
    std::vector<std::uint32_t> LastFrame(UINT* width = nullptr, UINT* height = nullptr)
    {
        std::vector<std::uint32_t> pixels;
        UINT w = 0;
        UINT h = 0;
        D3D8_GetLastFrame(device_, &pixels, &w, &h);
        if (width) {
            *width = w;
        }
        if (height) {
            *height = h;
        }
        return pixels;
    }

    static std::uint32_t Pixel(const std::vector<std::uint32_t>& frame, int x, int y, int width = kWidth)
    {
        return frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] |
               0xFF000000u;
    }

    IDirect3DDevice8* device_ = nullptr; // the software device itself, never a recorder
    GrCamera* camera_ = nullptr;
    GrFrame* frame_ = nullptr;
    GrRaster* frameBuffer_ = nullptr;
    GrRaster* zBuffer_ = nullptr;
};

// A screen vertex with an opaque colour.
inline GrIm2DVertex ScreenVertex(float x, float y, std::uint32_t rgb, float z = 0.5f)
{
    return GrIm2DVertex{x, y, z, 1.0f, 0xFF000000u | rgb, 0.0f, 0.0f};
}

inline GrIm3DVertex WorldVertex(float x, float y, float z, std::uint32_t rgb)
{
    return GrIm3DVertex{{x, y, z}, {0, 0, -1}, 0xFF000000u | rgb, 0.0f, 0.0f};
}
