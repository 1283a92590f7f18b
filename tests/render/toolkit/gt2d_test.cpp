// The 2D toolkit's state over a started engine: the transformation stack's
// bounds, the metric mapping onto the view for several rasters and view
// windows (mirrored included), pixel steps and tolerance, the end-update
// hook, and which operations refresh the cached matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/toolkit/gt2d.h"
#include "tests/render/toolkit/toolkit_fixture.h"

namespace {

// Table square roots are good to about 1 part in 4000.
constexpr float kRel = 1e-3f;

void ExpectNear(GrV3d got, GrV3d expected, const std::string& what)
{
    const float scale = std::fmax(1.0f, std::fmax(std::fabs(expected.x), std::fabs(expected.y)));
    EXPECT_NEAR(got.x, expected.x, kRel * scale) << what;
    EXPECT_NEAR(got.y, expected.y, kRel * scale) << what;
    EXPECT_NEAR(got.z, expected.z, kRel * scale) << what;
}

GrV3d Map(const GrMatrix* m, float x, float y)
{
    const GrV3d in = {x, y, Gt2dGetLayerDepth()};
    GrV3d out;
    GrV3dTransformPoints(&out, &in, 1, m);
    return out;
}

int savedEndCalls = 0;
GrCamera* SavedEnd(GrCamera* camera)
{
    ++savedEndCalls;
    return camera;
}

using Toolkit2d = ToolkitTest;

TEST_F(Toolkit2d, StackHoldsThirtyTwoSlots)
{
    EXPECT_EQ(Gt2dTransformPop(), 0) << "pop at slot 0";
    EXPECT_EQ(Gt2dTransformGetTopIndex(), 0);
    for (int i = 1; i < kGt2dTransformStackDepth; ++i) {
        ASSERT_EQ(Gt2dTransformPush(), 1) << "push to slot " << i;
    }
    ASSERT_EQ(Gt2dTransformGetTopIndex(), 31);
    Gt2dTransformTranslate(5, 7);
    const GrMatrix before = *Gt2dTransformGetTop();
    EXPECT_EQ(Gt2dTransformPush(), 0) << "a push beyond slot 31";
    EXPECT_EQ(Gt2dTransformGetTopIndex(), 31);
    EXPECT_EQ(Gt2dTransformGetTop()->pos.x, before.pos.x);
    EXPECT_EQ(Gt2dTransformGetTop()->pos.y, before.pos.y);
    for (int i = 31; i > 0; --i) {
        ASSERT_EQ(Gt2dTransformPop(), 1);
    }
    EXPECT_EQ(Gt2dTransformPop(), 0);
    EXPECT_EQ(Gt2dTransformGetTop()->pos.x, 0.0f) << "slot 0 untouched by the translate in slot 31";
}

// A metric rectangle lands on the whole view: its lower-left corner on the
// view's bottom-left and its upper-right corner on the top-right, whatever
// the raster size.  At depth d the view's bottom-left corner in camera
// space is (wx d, -wy d, d) and its top-right (-wx d, wy d, d) (camera +x
// is the screen's left, or its right when the window's x is negative).
TEST_F(Toolkit2d, MetricMapsOntoTheWholeView)
{
    struct Case {
        const char* name;
        int rasterW, rasterH;
        GrV2d window;
        std::int32_t projection;
        float x, y, w, h;
    };
    const Case cases[] = {
        {"640 x 480", 640, 480, {1.0f, 0.75f}, grPERSPECTIVE, 0, 0, 640, 480},
        {"320 x 240", 320, 240, {1.0f, 0.75f}, grPERSPECTIVE, 0, 0, 640, 480},
        {"square view on 800 x 600", 800, 600, {0.5f, 0.5f}, grPERSPECTIVE, 0, 0, 640, 480},
        {"mirrored view", 320, 240, {-0.6f, 0.25f}, grPERSPECTIVE, 0, 0, 640, 480},
        {"parallel", 640, 480, {2.0f, 1.5f}, grPARALLEL, 0, 0, 640, 480},
        {"offset rectangle", 640, 480, {1.0f, 0.75f}, grPERSPECTIVE, 100, 50, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRaster(c.rasterW, c.rasterH);
        ASSERT_EQ(GrCameraSetViewWindow(camera_, &c.window), camera_);
        ASSERT_EQ(GrCameraSetProjection(camera_, c.projection), camera_);
        ASSERT_EQ(Gt2dDeviceSetCamera(camera_), 1);
        ASSERT_EQ(Gt2dDeviceSetMetric(c.x, c.y, c.w, c.h), 1);
        EXPECT_EQ(Gt2dTransformGetTopIndex(), 0);
        const GrMatrix* m = Gt2dDeviceGetTransform();
        ASSERT_NE(m, nullptr);
        const float d = 1.0f;
        const float wx = c.window.x, wy = c.window.y;
        ExpectNear(Map(m, c.x, c.y), {wx * d, -wy * d, d}, "bottom-left");
        ExpectNear(Map(m, c.x + c.w, c.y + c.h), {-wx * d, wy * d, d}, "top-right");
        ExpectNear(Map(m, c.x, c.y + c.h), {wx * d, wy * d, d}, "top-left");
        ExpectNear(Map(m, c.x + c.w * 0.5f, c.y + c.h * 0.5f), {0, 0, d}, "centre");
    }
}

// After a metric of 640 x 480: one pixel is 640 / raster width units across
// and 480 / raster height up; half a pixel, squared, is the tolerance.
TEST_F(Toolkit2d, PixelStepsAndToleranceFollowTheRaster)
{
    struct Case {
        int rasterW, rasterH;
    };
    for (const Case c : {Case{640, 480}, Case{320, 240}, Case{1280, 960}}) {
        SCOPED_TRACE(std::to_string(c.rasterW) + " x " + std::to_string(c.rasterH));
        SetRaster(c.rasterW, c.rasterH);
        const GrV2d window = {1.0f, 0.75f};
        GrCameraSetViewWindow(camera_, &window);
        Gt2dDeviceSetCamera(camera_);
        Gt2dDeviceSetMetric(0, 0, 640, 480);
        GrV2d xstep, ystep, origin;
        ASSERT_EQ(Gt2dDeviceGetStep(&xstep, &ystep, &origin), 1);
        const float across = 640.0f / static_cast<float>(c.rasterW);
        const float up = 480.0f / static_cast<float>(c.rasterH);
        EXPECT_NEAR(xstep.x, across, kRel * across);
        EXPECT_NEAR(xstep.y, 0.0f, kRel);
        EXPECT_NEAR(ystep.x, 0.0f, kRel);
        EXPECT_NEAR(ystep.y, up, kRel * up);
        EXPECT_NEAR(origin.x, 0.0f, kRel);
        EXPECT_NEAR(origin.y, 0.0f, kRel);
        const float half = 0.5f * across;
        EXPECT_NEAR(Gt2dDeviceGetPixelTolerance(), half * half, kRel * half * half);
    }
}

// Scale and translate act on the next transform (the cache is refreshed);
// a pop brings back the mapping of the slot beneath.
TEST_F(Toolkit2d, TransformsReachTheCachedMatrix)
{
    Gt2dDeviceSetMetric(0, 0, 640, 480);
    const GrV3d origin = Map(Gt2dDeviceGetTransform(), 0, 0);
    const GrV3d at100 = Map(Gt2dDeviceGetTransform(), 100, 50);

    ASSERT_EQ(Gt2dTransformPush(), 1);
    ExpectNear(Map(Gt2dDeviceGetTransform(), 100, 50), at100, "after a push alone");

    ASSERT_EQ(Gt2dTransformTranslate(100, 50), 1);
    ExpectNear(Map(Gt2dDeviceGetTransform(), 0, 0), at100, "translated");

    // Pre-concatenated: the scale acts first, then the translate.
    ASSERT_EQ(Gt2dTransformScale(2, 2), 1);
    const GrV3d at300 = {at100.x + 2 * (at100.x - origin.x), at100.y + 2 * (at100.y - origin.y), at100.z};
    ExpectNear(Map(Gt2dDeviceGetTransform(), 100, 50), at300, "scaled then translated");

    ASSERT_EQ(Gt2dTransformPop(), 1);
    ExpectNear(Map(Gt2dDeviceGetTransform(), 100, 50), at100, "after the pop");

    ASSERT_EQ(Gt2dTransformTranslate(100, 50), 1);
    ASSERT_EQ(Gt2dTransformSetIdentity(), 1);
    ExpectNear(Map(Gt2dDeviceGetTransform(), 100, 50), at100, "identity again");
}

// The 2D-to-world matrix follows the device camera's frame.
TEST_F(Toolkit2d, TransformIncludesTheCameraFrame)
{
    GrFrame* frame = GrFrameCreate();
    ASSERT_NE(frame, nullptr);
    GrCameraSetFrame(camera_, frame);
    Gt2dDeviceSetMetric(0, 0, 640, 480);
    const GrV3d centre = Map(Gt2dDeviceGetTransform(), 320, 240);
    GrFrameGetMatrix(frame)->pos = {10, 20, 30};
    GrMatrixUpdate(GrFrameGetMatrix(frame));
    GrFrameUpdateObjects(frame);
    ExpectNear(Map(Gt2dDeviceGetTransform(), 320, 240), {centre.x + 10, centre.y + 20, centre.z + 30}, "moved frame");
    GrCameraSetFrame(camera_, nullptr);
    GrFrameDestroy(frame);
}

TEST_F(Toolkit2d, EndUpdateHookIsInstalledOnce)
{
    GrCamera* other = GrCameraCreate();
    ASSERT_NE(other, nullptr);
    GrRaster raster = raster_;
    other->frameBuffer = &raster;
    other->endUpdate = SavedEnd;
    savedEndCalls = 0;

    ASSERT_EQ(Gt2dDeviceSetCamera(other), 1);
    ASSERT_EQ(Gt2dDeviceSetCamera(other), 1);
    EXPECT_EQ(other->endUpdate, &Gt2dCameraEndUpdateHook);
    EXPECT_EQ(Gt2dCameraEndUpdateHook(other), other);
    EXPECT_EQ(savedEndCalls, 1) << "the saved callback runs once, not through itself";

    // A camera without a frame buffer changes nothing; null clears.
    GrCamera* bare = GrCameraCreate();
    ASSERT_NE(bare, nullptr);
    const GrCameraUpdateFunction bareEnd = bare->endUpdate;
    EXPECT_EQ(Gt2dDeviceSetCamera(bare), 0);
    EXPECT_EQ(bare->endUpdate, bareEnd);
    EXPECT_EQ(Gt2dDeviceGetCamera(), other);
    EXPECT_EQ(Gt2dDeviceSetCamera(nullptr), 0);
    EXPECT_EQ(Gt2dDeviceGetCamera(), nullptr);

    other->frameBuffer = nullptr;
    GrCameraDestroy(bare);
    GrCameraDestroy(other);
}

// The hook stays only while the toolkit is open: closing it gives the
// device camera the callback it had before.
TEST_F(Toolkit2d, ClosingGivesTheCameraItsEndUpdateBack)
{
    GrCamera* other = GrCameraCreate();
    ASSERT_NE(other, nullptr);
    GrRaster raster = raster_;
    other->frameBuffer = &raster;
    other->endUpdate = SavedEnd;
    ASSERT_EQ(Gt2dDeviceSetCamera(other), 1);
    ASSERT_EQ(other->endUpdate, &Gt2dCameraEndUpdateHook);
    Gt2dClose();
    EXPECT_EQ(other->endUpdate, &SavedEnd);
    EXPECT_EQ(Gt2dDeviceGetCamera(), nullptr);
    ASSERT_EQ(Gt2dOpen(camera_), 1);
    other->frameBuffer = nullptr;
    GrCameraDestroy(other);
}

} // namespace
