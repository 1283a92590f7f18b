// The line behind a pixel of a camera's frame buffer.

#include <gtest/gtest.h>

#include <string>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/raster.h"
#include "render/toolkit/pick.h"
#include "tests/render/core/math_fixture.h"

namespace {

constexpr float kEps = 1e-5f;

// Stands in for the engine's begin and end update hooks, so the camera can go through an update
// with no device behind it.
int Accept(void*, void*, std::int32_t) { return 1; }

void ExpectV3(const GrV3d& got, const GrV3d& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, kEps) << what;
    EXPECT_NEAR(got.y, want.y, kEps) << what;
    EXPECT_NEAR(got.z, want.z, kEps) << what;
}

// Raster position (0..1 across) and depth of a world point seen by the camera.
GrV3d ToScreen(const GrCamera* camera, const GrV3d& w)
{
    // The point is a row vector, so each output sums one component across right, up and at, then
    // adds pos.
    const GrMatrix& v = camera->viewMatrix;
    const float x = w.x * v.right.x + w.y * v.up.x + w.z * v.at.x + v.pos.x;
    const float y = w.x * v.right.y + w.y * v.up.y + w.z * v.at.y + v.pos.y;
    const float z = w.x * v.right.z + w.y * v.up.z + w.z * v.at.z + v.pos.z;
    // Depth is returned undivided so callers can compare it with the clip distances. With this
    // fixture (1, 2, 13) has depth 10 and lands at (0.5, 0.5). A point at depth 0 has no position.
    return {x / z, y / z, z};
}

class PickTest : public MathFixture {
protected:
    // A perspective camera at (1, 2, 3) looking along +z, view window
    // (0.5, 0.25), clip distances 1 and 10, on a 640 x 480 frame buffer.
    void SetUp() override
    {
        MathFixture::SetUp();
        // Both hooks must be in place before the update pair at the end of SetUp.
        grEngineInstance->stdFunc[grSTDFUNCBEGINUPDATE] = Accept;
        grEngineInstance->stdFunc[grSTDFUNCENDUPDATE] = Accept;
        frame = GrFrameCreate();
        const GrV3d at{1, 2, 3};
        GrMatrixTranslate(GrFrameGetMatrix(frame), &at, grCOMBINEREPLACE);
        camera = GrCameraCreate();
        GrCameraSetFrame(camera, frame);
        const GrV2d window{0.5f, 0.25f};
        GrCameraSetViewWindow(camera, &window);
        GrCameraSetNearClipPlane(camera, 1);
        GrCameraSetFarClipPlane(camera, 10);
        raster.width = 640;
        raster.height = 480;
        // The camera keeps only a pointer, so the raster is a fixture member that outlives each
        // test body.
        camera->frameBuffer = &raster;
        // The update comes after the frame, window and clip planes are set, because the tests read
        // the view matrix and frustum corners that depend on them.
        GrCameraBeginUpdate(camera);
        GrCameraEndUpdate(camera);
    }

    void TearDown() override
    {
        GrCameraDestroy(camera);
        GrFrameDestroy(frame);
        MathFixture::TearDown();
    }

    GrFrame* frame = nullptr;
    GrCamera* camera = nullptr;
    GrRaster raster{};
};

TEST_F(PickTest, CentrePixelRunsDownTheViewAxis)
{
    GrLine line;
    // 320/640 and 240/480 are both 0.5, so x and y stay at the camera's 1 and 2, while z is 3 + 1
    // and 3 + 10.
    const GrV2d centre{320, 240};
    EXPECT_EQ(GtPickCameraPixelRay(camera, &line, &centre), camera);
    ExpectV3(line.start, {1, 2, 4}, "start on the near plane");
    ExpectV3(line.end, {1, 2, 13}, "end on the far plane");
}

TEST_F(PickTest, EveryPixelsLineProjectsBackOntoThatPixel)
{
    // The last two pixels lie outside the raster, at (-0.5, 0.5) and (2, -1): positions are
    // extrapolated, not clamped.
    const GrV2d pixels[] = {{0, 0}, {640, 480}, {160, 360}, {600, 12}, {-320, 240}, {1280, -480}};
    for (const GrV2d& p : pixels) {
        GrLine line;
        GtPickCameraPixelRay(camera, &line, &p);
        const std::string where = std::to_string(p.x) + "," + std::to_string(p.y);
        ExpectV3(ToScreen(camera, line.start), {p.x / 640, p.y / 480, 1}, "start " + where);
        ExpectV3(ToScreen(camera, line.end), {p.x / 640, p.y / 480, 10}, "end " + where);
    }
    GrLine corner;
    const GrV2d origin{0, 0};
    GtPickCameraPixelRay(camera, &corner, &origin);
    ExpectV3(corner.start, camera->frustumCorners[0], "top-left is corner 0");
    ExpectV3(corner.end, camera->frustumCorners[4], "and far corner 0");
}

TEST_F(PickTest, NoFrameBufferIsRefused)
{
    GrLine line{{7, 7, 7}, {7, 7, 7}};
    const GrV2d p{1, 1};
    camera->frameBuffer = nullptr;
    // Drops any earlier error so that the next TakeError reports this call.
    TakeError();
    EXPECT_EQ(GtPickCameraPixelRay(camera, &line, &p), nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(TakeError().errorCode), 0x80000016u);
    // The sentinel 7 survives, so a refused call leaves the start point alone.
    EXPECT_EQ(line.start.x, 7);
    // A frame buffer of zero width is refused too, even with its height still 480.
    raster.width = 0;
    camera->frameBuffer = &raster;
    EXPECT_EQ(GtPickCameraPixelRay(camera, &line, &p), nullptr);
}

} // namespace
