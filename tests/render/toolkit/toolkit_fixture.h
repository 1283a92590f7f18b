#pragma once
// The 2D toolkit open over a started engine whose device camera has a
// 640 x 480 frame-buffer record (no device behind it) and a view window of
// (1, 0.75): after Gt2dDeviceSetMetric(0, 0, 640, 480) one 2D unit is one
// pixel and the squared half-pixel tolerance is 0.25.

#include <gtest/gtest.h>

#include "render/core/camera.h"
#include "render/toolkit/gt2d.h"
#include "tests/render/core/test_engine.h"

class ToolkitTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        camera_ = GrCameraCreate();
        ASSERT_NE(camera_, nullptr);
        SetRaster(640, 480);
        const GrV2d window = {1.0f, 0.75f};
        GrCameraSetViewWindow(camera_, &window);
        ASSERT_EQ(Gt2dOpen(camera_), 1);
    }

    void TearDown() override
    {
        Gt2dClose();
        GrCameraDestroy(camera_);
        EngineTest::TearDown();
    }

    void SetRaster(int width, int height)
    {
        raster_ = GrRaster{};
        raster_.parent = &raster_;
        raster_.width = width;
        raster_.height = height;
        camera_->frameBuffer = &raster_;
    }

    GrCamera* camera_ = nullptr;
    GrRaster raster_{};
};
