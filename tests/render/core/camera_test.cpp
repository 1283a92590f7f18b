// Cameras: depth mapping, view matrix, frustum corners and planes.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/core/camera.h"
#include "render/core/engine.h"
#include "tests/render/core/math_fixture.h"

namespace {

// Absolute tolerance for corners, box and view matrix, which need just a few products and
// quotients; plane checks use the wider kTable.
constexpr float kEps = 1e-5f;
constexpr float kTable = 3e-4f; // normals made unit with the table root

void ExpectV3(const GrV3d& got, const GrV3d& want, float eps, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// What the driver's camera functions were asked.
struct DriverLog {
    // Kept in call order, so one comparison with an expected vector checks which functions ran, in
    // what order and for which camera.
    std::vector<std::pair<int, void*>> calls; // (standard function, camera)
    // Returned by BeginUpdate. A test sets it to 0 to play a driver that refuses the bracket;
    // SetUp brings back 1 by assigning a fresh DriverLog.
    int beginResult = 1;
    // Holds the address passed to Clear, not a copy of the colour, so a test can check that the
    // caller's own pointer reaches the driver. It must not be read once that colour is out of
    // scope.
    const GrRGBA* clearColour = nullptr;
    // Starts at -1 so that a clear that did not arrive differs from one with flags 0.
    std::int32_t clearFlags = -1;
} gDriver;

// Logs before returning the result, so a refused begin is in the log as well.
int BeginUpdate(void*, void* in, std::int32_t)
{
    gDriver.calls.push_back({grSTDFUNCBEGINUPDATE, in});
    return gDriver.beginResult;
}
int EndUpdate(void*, void* in, std::int32_t)
{
    gDriver.calls.push_back({grSTDFUNCENDUPDATE, in});
    return 1;
}
// The camera arrives in out and the colour in in, whereas the two bracket functions get the camera
// in in. Logging out keeps the second half of each pair a camera.
int Clear(void* out, void* in, std::int32_t flags)
{
    gDriver.calls.push_back({grSTDFUNCCAMERACLEAR, out});
    gDriver.clearColour = static_cast<const GrRGBA*>(in);
    gDriver.clearFlags = flags;
    return 1;
}

// Projects a world point through the view matrix to raster coordinates
// (0..1 across the raster) the way the device does: divide by depth.
GrV3d ToScreen(const GrCamera* camera, const GrV3d& w)
{
    // The point is multiplied as a row vector: x, y and z weight right, up and at, and pos is
    // added. With the view matrix of the perspective test, (1, 2, 7) gives x = -1 + 3.5 - 0.5 = 2,
    // y = -4 + 3.5 + 2.5 = 2 and z = 7 - 3 = 4; dividing by 4 gives (0.5, 0.5, 4).
    const GrMatrix& v = camera->viewMatrix;
    const GrV3d p{w.x * v.right.x + w.y * v.up.x + w.z * v.at.x + v.pos.x,
                  w.x * v.right.y + w.y * v.up.y + w.z * v.at.y + v.pos.y,
                  w.x * v.right.z + w.y * v.up.z + w.z * v.at.z + v.pos.z};
    // A parallel view matrix yields 0..1 directly, so x and y must not be divided.
    if (camera->projectionType == grPARALLEL) {
        return p;
    }
    // Depth stays undivided so that tests can compare it with the clip distances. A point at the
    // eye's own depth would make p.z 0 and must not be passed.
    return {p.x / p.z, p.y / p.z, p.z};
}

// Runs each test with the engine's begin, end and clear entries pointing to the recorders above.
// Most tests build a camera with MakeCamera, recompute it with Update and release it with Finish.
class CameraTest : public MathFixture {
protected:
    // The base set-up goes first, so that it cannot overwrite the three entries written here. The
    // log is global and would otherwise carry calls and a refusing beginResult over from the
    // previous test.
    void SetUp() override
    {
        MathFixture::SetUp();
        gDriver = DriverLog{};
        grEngineInstance->stdFunc[grSTDFUNCBEGINUPDATE] = BeginUpdate;
        grEngineInstance->stdFunc[grSTDFUNCENDUPDATE] = EndUpdate;
        grEngineInstance->stdFunc[grSTDFUNCCAMERACLEAR] = Clear;
    }

    // A camera at (1, 2, 3) looking along +z, reached through a three-frame
    // chain of moves (1,0,0), (0,2,0), (0,0,3); view window (0.5, 0.25),
    // clip distances 1 and 10.
    GrCamera* MakeCamera(std::int32_t projection)
    {
        // Kept in the fixture because Finish destroys the hierarchy from its root. A second
        // MakeCamera before Finish would lose the first hierarchy.
        root = GrFrameCreate();
        GrFrame* mid = GrFrameCreate();
        GrFrame* leaf = GrFrameCreate();
        const GrV3d a{1, 0, 0}, b{0, 2, 0}, c{0, 0, 3};
        GrMatrixTranslate(GrFrameGetMatrix(root), &a, grCOMBINEREPLACE);
        GrMatrixTranslate(GrFrameGetMatrix(mid), &b, grCOMBINEREPLACE);
        GrMatrixTranslate(GrFrameGetMatrix(leaf), &c, grCOMBINEREPLACE);
        GrFrameAddChild(root, mid);
        GrFrameAddChild(mid, leaf);
        // The matrices were written straight through GrFrameGetMatrix, so the hierarchy is told of
        // the change once the frames are linked.
        GrFrameUpdateObjects(root);
        GrCamera* camera = GrCameraCreate();
        GrCameraSetFrame(camera, leaf);
        const GrV2d window{0.5f, 0.25f};
        GrCameraSetViewWindow(camera, &window);
        GrCameraSetNearClipPlane(camera, 1);
        GrCameraSetFarClipPlane(camera, 10);
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns
        // void.
        EXPECT_EQ(GrCameraSetProjection(camera, projection), camera);
        return camera;
    }

    // An empty begin/end pair is enough to bring the corners, planes, bounding box and view matrix
    // in line with the frame and the camera settings. A failed ASSERT leaves this helper alone;
    // the calling test goes on.
    void Update(GrCamera* camera)
    {
        ASSERT_EQ(GrCameraBeginUpdate(camera), camera);
        ASSERT_EQ(GrCameraEndUpdate(camera), camera);
    }

    // The camera goes first because it is still attached to the leaf frame. Destroying from root
    // covers the two frames below it.
    void Finish(GrCamera* camera)
    {
        GrCameraDestroy(camera);
        GrFrameDestroyHierarchy(root);
    }

    GrFrame* root = nullptr;
};

TEST_F(CameraTest, NewCameraDefaultsAndDepthMapping)
{
    GrCamera* camera = GrCameraCreate();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->object.object.type, grCAMERATYPE);
    EXPECT_EQ(camera->projectionType, grPERSPECTIVE);
    EXPECT_EQ(camera->viewWindow.x, 1);
    EXPECT_EQ(camera->recipViewWindow.y, 1);
    EXPECT_EQ(camera->viewOffset.x, 0);
    EXPECT_EQ(camera->nearPlane, 0.05f);
    EXPECT_EQ(camera->farPlane, 10);
    EXPECT_EQ(camera->fogPlane, 5);
    EXPECT_EQ(camera->viewMatrix.flags, 0u);
    EXPECT_EQ(GrCameraGetFrame(camera), nullptr);

    // Device Z 0..1 kept 0.0001 inside; perspective maps 1/z: 1/near 20, 1/far 0.1.
    struct Case {
        std::int32_t projection;
        float zNear, zFar; // device screen Z range
        // The parallel row holds the default clip distances 0.05 and 10 themselves, as no
        // reciprocal is taken there.
        float dNear, dFar; // depth values of the clip planes
    } cases[] = {
        {grPERSPECTIVE, 0, 1, 20, 0.1f},
        {grPARALLEL, 0, 1, 0.05f, 10},
        {grPERSPECTIVE, 0.25f, 0.75f, 20, 0.1f},
    };
    for (const Case& k : cases) {
        // The range is set before GrCameraSetProjection because that call recomputes zScale and
        // zShift from it.
        grEngineInstance->device.zBufferNear = k.zNear;
        grEngineInstance->device.zBufferFar = k.zFar;
        GrCameraSetProjection(camera, k.projection);
        const float e = (k.zFar - k.zNear) * 0.0001f;
        // The first row gives 0.9998 / (0.1 - 20) = -0.05024, negative because 1/z falls with
        // distance, and a shift of (1 + 20.1 * 0.05024) / 2 = 1.00492. Depth value 20 then maps to
        // 0.0001 and 0.1 to 0.9999.
        const float scale = (k.zFar - k.zNear - 2 * e) / (k.dFar - k.dNear);
        const float shift = (k.zFar + k.zNear - (k.dNear + k.dFar) * scale) * 0.5f;
        EXPECT_NEAR(camera->zScale, scale, 1e-6f) << k.projection << " " << k.zNear;
        EXPECT_NEAR(camera->zShift, shift, 1e-5f) << k.projection << " " << k.zNear;
        // The clip planes land just inside the device range.
        EXPECT_NEAR(k.dNear * camera->zScale + camera->zShift, k.zNear + e, 1e-5f);
        EXPECT_NEAR(k.dFar * camera->zScale + camera->zShift, k.zFar - e, 1e-5f);
    }
    GrCameraDestroy(camera);
}

TEST_F(CameraTest, PerspectiveFrustumOnAFrameHierarchy)
{
    GrCamera* camera = MakeCamera(grPERSPECTIVE);
    Update(camera);

    // Unit-distance corners c0 = at + 0.5 right + 0.25 up, then round the window.
    const GrV3d P{1, 2, 3};
    const GrV3d c[4] = {{0.5f, 0.25f, 1}, {-0.5f, 0.25f, 1}, {-0.5f, -0.25f, 1}, {0.5f, -0.25f, 1}};
    for (int i = 0; i < 4; ++i) {
        ExpectV3(camera->frustumCorners[i], {P.x + c[i].x, P.y + c[i].y, P.z + c[i].z}, kEps,
                 "near " + std::to_string(i));
        // Far corners lie on the same rays from the eye, ten times as far out: corner 4 is (1 + 5,
        // 2 + 2.5, 3 + 10). The near ones equal the unit-distance corners because the near clip
        // distance is 1.
        ExpectV3(camera->frustumCorners[i + 4], {P.x + 10 * c[i].x, P.y + 10 * c[i].y, P.z + 10 * c[i].z}, kEps,
                 "far " + std::to_string(i));
    }

    // Outward planes; the four sides pass through the eye at P.
    const float r5 = std::sqrt(5.0f), r17 = std::sqrt(17.0f);
    // The order is far, near, then the sides facing -x, +y, +x and -y. The distance is the
    // normal's dot product with a point on the plane; for plane 3 the eye (1, 2, 3) gives (4 * 2 -
    // 3) / r17 = 5 / r17.
    const struct {
        GrV3d normal;
        float distance;
        // 1 where the normal's component is zero or positive, 0 where it is negative. Plane 2 has
        // negative x and z and a zero y, hence 0, 1, 0.
        std::uint8_t sx, sy, sz;
    } planes[6] = {
        {{0, 0, 1}, 13, 1, 1, 1},
        {{0, 0, -1}, -4, 1, 1, 0},
        {{-2 / r5, 0, -1 / r5}, -r5, 0, 1, 0},      // x = 1 - (z - 3) / 2
        {{0, 4 / r17, -1 / r17}, 5 / r17, 1, 1, 0}, // y = 2 + (z - 3) / 4
        {{2 / r5, 0, -1 / r5}, -1 / r5, 1, 1, 0},
        {{0, -4 / r17, -1 / r17}, -11 / r17, 1, 0, 0},
    };
    for (int i = 0; i < 6; ++i) {
        const GrFrustumPlane& got = camera->frustumPlanes[i];
        ExpectV3(got.plane.normal, planes[i].normal, kTable, "plane " + std::to_string(i));
        // An error in the normal is multiplied by the point's coordinates, here up to 13, so the
        // distance gets a wider tolerance.
        EXPECT_NEAR(got.plane.distance, planes[i].distance, 10 * kTable) << "plane " << i;
        EXPECT_EQ(got.closestX, planes[i].sx) << "plane " << i;
        EXPECT_EQ(got.closestY, planes[i].sy) << "plane " << i;
        EXPECT_EQ(got.closestZ, planes[i].sz) << "plane " << i;
    }
    // At depth 10 the window reaches 5 to each side and 2.5 up and down, so the far corners set x
    // and y; the near plane sets the lowest z, 4.
    ExpectV3(camera->frustumBoundBox.sup, {6, 4.5f, 13}, kEps, "box sup");
    ExpectV3(camera->frustumBoundBox.inf, {-4, -0.5f, 4}, kEps, "box inf");

    // The view matrix puts corner 0 at the raster's top left, corner 2 at its
    // bottom right, the view axis at the centre, depth along at.
    ExpectV3(camera->viewMatrix.right, {-1, 0, 0}, kEps, "view right");
    // World height is scaled by -1 / (2 * 0.25) = -2: the window spans twice its half height, and
    // raster y grows downwards.
    ExpectV3(camera->viewMatrix.up, {0, -2, 0}, kEps, "view up");
    ExpectV3(camera->viewMatrix.at, {0.5f, 0.5f, 1}, kEps, "view at");
    ExpectV3(camera->viewMatrix.pos, {-0.5f, 2.5f, -3}, kEps, "view pos");
    ExpectV3(ToScreen(camera, camera->frustumCorners[4]), {0, 0, 10}, kEps, "far corner 0");
    ExpectV3(ToScreen(camera, camera->frustumCorners[2]), {1, 1, 1}, kEps, "near corner 2");
    ExpectV3(ToScreen(camera, {1, 2, 7}), {0.5f, 0.5f, 4}, kEps, "axis");
    Finish(camera);
}

TEST_F(CameraTest, ParallelFrustum)
{
    GrCamera* camera = MakeCamera(grPARALLEL);
    Update(camera);
    const float sx[4] = {0.5f, -0.5f, -0.5f, 0.5f}, sy[4] = {0.25f, 0.25f, -0.25f, -0.25f};
    for (int i = 0; i < 8; ++i) {
        // The cross-section does not widen with depth, so corners i and i + 4 differ in z alone.
        const float z = i < 4 ? 4 : 13;
        ExpectV3(camera->frustumCorners[i], {1 + sx[i % 4], 2 + sy[i % 4], z}, kEps, "corner " + std::to_string(i));
    }
    const struct {
        GrV3d normal;
        float distance;
    } planes[6] = {
        {{0, 0, 1}, 13},    {{0, 0, -1}, -4},  {{-1, 0, 0}, -0.5f},
        {{0, 1, 0}, 2.25f}, {{1, 0, 0}, 1.5f}, {{0, -1, 0}, -1.75f},
    };
    for (int i = 0; i < 6; ++i) {
        ExpectV3(camera->frustumPlanes[i].plane.normal, planes[i].normal, kTable, "plane " + std::to_string(i));
        EXPECT_NEAR(camera->frustumPlanes[i].plane.distance, planes[i].distance, 10 * kTable) << "plane " << i;
    }
    ExpectV3(camera->viewMatrix.right, {-1, 0, 0}, kEps, "view right");
    // Raster x is 1.5 - x, which takes corner 0 at x = 1.5 to 0 and corner 2 at x = 0.5 to 1.
    // Depth has no share in it, unlike in the perspective matrix.
    ExpectV3(camera->viewMatrix.pos, {1.5f, 4.5f, -3}, kEps, "view pos");
    ExpectV3(ToScreen(camera, camera->frustumCorners[4]), {0, 0, 10}, kEps, "far corner 0");
    ExpectV3(ToScreen(camera, camera->frustumCorners[2]), {1, 1, 1}, kEps, "near corner 2");
    Finish(camera);
}

TEST_F(CameraTest, ViewOffsetShiftsTheEyeNotTheUnitWindow)
{
    GrCamera* camera = MakeCamera(grPERSPECTIVE);
    // At distance 1 the offset cancels out, since O + 1 * (c0 - O) = c0. A near plane at 0.5 makes
    // the shifted eye visible in the near corners too.
    GrCameraSetNearClipPlane(camera, 0.5f);
    // Written straight to the field, so it has to be in place before Update computes from it.
    camera->viewOffset = {0.1f, 0.2f};
    Update(camera);
    // O = 0.2 up - 0.1 right = (-0.1, 0.2, 0); corner = P + O + d (c0 - O).
    ExpectV3(camera->frustumCorners[0], {1.2f, 2.225f, 3.5f}, kEps, "near corner 0");
    ExpectV3(camera->frustumCorners[4], {6.9f, 2.7f, 13}, kEps, "far corner 0");
    ExpectV3(ToScreen(camera, camera->frustumCorners[4]), {0, 0, 10}, kEps, "far corner 0 on screen");
    ExpectV3(ToScreen(camera, camera->frustumCorners[6]), {1, 1, 10}, kEps, "far corner 2 on screen");
    Finish(camera);
}

TEST_F(CameraTest, SettersMarkTheFrameAndBadProjectionIsRefused)
{
    GrCamera* camera = MakeCamera(grPERSPECTIVE);
    Update(camera);
    // Baseline: the update has cleared the dirty state, so a nonzero value further down must come
    // from the setter.
    ASSERT_EQ(GrFrameDirty(GrCameraGetFrame(camera)), 0u);

    GrCameraSetFarClipPlane(camera, 20);
    EXPECT_NE(GrFrameDirty(GrCameraGetFrame(camera)), 0u);
    Update(camera);
    ExpectV3(camera->frustumCorners[4], {1 + 10, 2 + 5, 3 + 20}, kEps, "far corner after the change");

    const float zScale = camera->zScale, zShift = camera->zShift;
    // Drops an error left from earlier, so that the next TakeError reports the refused projection.
    TakeError();
    EXPECT_EQ(GrCameraSetProjection(camera, 3), nullptr);
    EXPECT_EQ(camera->projectionType, grPERSPECTIVE);
    EXPECT_EQ(camera->zScale, zScale);
    EXPECT_EQ(camera->zShift, zShift);
    EXPECT_EQ(static_cast<std::uint32_t>(TakeError().errorCode), 0x80000003u);
    // A zero height has no reciprocal for recipViewWindow. The refusal must leave the old window
    // untouched.
    const GrV2d flat{1, 0};
    EXPECT_EQ(GrCameraSetViewWindow(camera, &flat), nullptr);
    EXPECT_EQ(camera->viewWindow.y, 0.25f);
    Finish(camera);
}

TEST_F(CameraTest, UpdateBracketAndClearGoThroughTheDriver)
{
    GrCamera* camera = MakeCamera(grPERSPECTIVE);
    EXPECT_EQ(GrCameraBeginUpdate(camera), camera);
    EXPECT_EQ(grEngineInstance->curCamera, camera);
    const GrRGBA colour{1, 2, 3, 4};
    EXPECT_EQ(GrCameraClear(camera, &colour, grCAMERACLEARIMAGE | grCAMERACLEARZ), camera);
    EXPECT_EQ(gDriver.clearColour, &colour);
    EXPECT_EQ(gDriver.clearFlags, 3);
    EXPECT_EQ(GrCameraEndUpdate(camera), camera);
    EXPECT_EQ(grEngineInstance->curCamera, nullptr);
    const std::vector<std::pair<int, void*>> want = {
        {grSTDFUNCBEGINUPDATE, camera}, {grSTDFUNCCAMERACLEAR, camera}, {grSTDFUNCENDUPDATE, camera}};
    EXPECT_EQ(gDriver.calls, want);

    // A refused begin leaves the camera current and fails.
    gDriver.beginResult = 0;
    // The core makes the camera current even though the driver refuses, so callers cannot take a
    // null result to mean that curCamera is unchanged.
    EXPECT_EQ(GrCameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(grEngineInstance->curCamera, camera);
    // No end call comes first, so the camera is destroyed while current; curCamera would otherwise
    // keep pointing to a dead camera.
    Finish(camera);
    EXPECT_EQ(grEngineInstance->curCamera, nullptr) << "destroying the current camera clears it";
}

// Every frustum plane keeps the inside of the frustum behind it, also for a
// window mirrored on one axis (the corners' winding reverses) or on both.
// The camera sits at (1, 2, 3) looking along +z with clip distances 1 and
// 10: points on the view axis at depths 2 and 9 are inside, points beyond
// the far plane, before the near plane or off to either side are outside.
TEST_F(CameraTest, FrustumPlanesFaceOutForMirroredWindows)
{
    struct Case {
        const char* name;
        std::int32_t projection;
        GrV2d window;
    };
    const Case cases[] = {
        {"perspective", grPERSPECTIVE, {0.5f, 0.25f}},
        {"perspective mirrored across", grPERSPECTIVE, {-0.5f, 0.25f}},
        {"perspective mirrored up", grPERSPECTIVE, {0.5f, -0.25f}},
        {"perspective mirrored on both", grPERSPECTIVE, {-0.5f, -0.25f}},
        {"parallel mirrored across", grPARALLEL, {-0.5f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrCamera* camera = MakeCamera(c.projection);
        // Replaces the window chosen by MakeCamera. Negative extents are accepted, in contrast to
        // the zero extent refused in the setter test.
        ASSERT_EQ(GrCameraSetViewWindow(camera, &c.window), camera);
        Update(camera);
        // Returns the largest signed distance to the six planes, so a negative result means inside
        // all of them. For the unmirrored perspective window, (1, 2, 5) is -8 from the far plane,
        // -1 from the near plane, -0.89 from the x sides and -0.49 from the y sides, which gives
        // -0.49.
        auto side = [camera](const GrV3d& p) {
            float worst = -1e30f;
            for (const GrFrustumPlane& plane : camera->frustumPlanes) {
                const GrV3d& n = plane.plane.normal;
                const float d = n.x * p.x + n.y * p.y + n.z * p.z - plane.plane.distance;
                worst = d > worst ? d : worst;
            }
            return worst; // > 0: outside some plane
        };
        // These two checks catch a normal that was not turned round with the winding: an axis
        // point would then lie in front of that plane.
        EXPECT_LT(side({1, 2, 3 + 2}), 0.0f) << "on the axis at depth 2";
        EXPECT_LT(side({1, 2, 3 + 9}), 0.0f) << "on the axis at depth 9";
        EXPECT_GT(side({1, 2, 3 + 11}), 0.0f) << "beyond the far plane";
        EXPECT_GT(side({1, 2, 3 + 0.5f}), 0.0f) << "before the near plane";
        // At depth 5 the perspective window reaches 2.5 across and 1.25 up, so an offset of 20 is
        // well outside in each case.
        EXPECT_GT(side({1 + 20, 2, 3 + 5}), 0.0f) << "far off to +x";
        EXPECT_GT(side({1 - 20, 2, 3 + 5}), 0.0f) << "far off to -x";
        EXPECT_GT(side({1, 2 + 20, 3 + 5}), 0.0f) << "far off to +y";
        Finish(camera);
    }
}

} // namespace
