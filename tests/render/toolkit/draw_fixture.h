#pragma once
// The 2D toolkit drawing into a camera on the software device: a camera of
// the window's size at the world origin looking down +z, with the toolkit
// open on it and the 640 x 480 metric set, so that the 2D point (u, v)
// lands on the screen pixel (u x width / 640, height - v x height / 480).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2dbrush.h"
#include "render/toolkit/gt2dpath.h"
#include "tests/render/d3d8/camera_fixture.h"

class ToolkitDraw : public CameraTest {
protected:
    void TearDown() override
    {
        if (brush_) {
            Gt2dBrushDestroy(brush_);
            brush_ = nullptr;
        }
        Gt2dClose();
        CameraTest::TearDown();
    }

    // Starts the engine on a window of width x height with a camera drawing
    // into it, and opens the toolkit on that camera.
    void StartToolkit(int width = kWidth, int height = kHeight)
    {
        width_ = width;
        height_ = height;
        SizeWindow(width, height);
        StartWithCamera(width, height);
        if (HasFatalFailure()) {
            return;
        }
        const GrV2d window = {1.0f, static_cast<float>(height) / static_cast<float>(width)};
        GrCameraSetViewWindow(camera_, &window);
        ASSERT_EQ(Gt2dOpen(camera_), 1);
        ASSERT_EQ(Gt2dDeviceSetMetric(0, 0, 640, 480), 1);
        brush_ = Gt2dBrushCreate();
        ASSERT_NE(brush_, nullptr);
    }

    void BeginFrame()
    {
        Clear(0, 0, 0);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    }

    // Ends the update, presents and keeps the frame.
    void EndFrame()
    {
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        ASSERT_NE(Present(), nullptr);
        UINT w = 0, h = 0;
        pixels_ = LastFrame(&w, &h);
        ASSERT_EQ(static_cast<int>(w), width_);
        ASSERT_EQ(static_cast<int>(h), height_);
    }

    // The presented pixel under the 2D point (u, v), 0xFFRRGGBB.
    std::uint32_t At(float u, float v) const
    {
        const int x = static_cast<int>(u * static_cast<float>(width_) / 640.0f);
        const int y = static_cast<int>(static_cast<float>(height_) - v * static_cast<float>(height_) / 480.0f);
        return Pixel(pixels_, x, y, width_);
    }

    struct Check {
        float u, v;
        std::uint32_t expected;
        const char* what;
    };
    void ExpectAt(const std::vector<Check>& checks, const std::string& context = "") const
    {
        for (const Check& c : checks) {
            EXPECT_EQ(At(c.u, c.v), c.expected) << context << c.what << " at 2D (" << c.u << ", " << c.v << ")";
        }
    }

    // The draw calls among the recorded ones, in order: small batches are
    // drawn from the vertex ring without indices, large ones indexed.
    static std::vector<DeviceCall> Draws(const RecordingDevice* recorder)
    {
        std::vector<DeviceCall> out;
        for (const DeviceCall& c : recorder->calls) {
            if (c.what == "draw" || c.what == "drawindexed" || c.what == "drawup" || c.what == "drawindexedup") {
                out.push_back(c);
            }
        }
        return out;
    }

    void Colour(GrRGBA c) { Gt2dBrushSetRGBA(brush_, &c, &c, &c, &c); }

    int width_ = kWidth;
    int height_ = kHeight;
    Gt2dBrush* brush_ = nullptr;
    std::vector<std::uint32_t> pixels_;
};
