// The main camera and its sub-cameras on the software device, headless, with
// a 640 x 480 screen: sub-rasters cut with and without viewport effects,
// clears read back from the presented frame, fog, nested scene renders, the
// pixel ray, and presents through the display raster.
#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/shell/camera.h"
#include "engine/core/list.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "render/core/immediate.h"
#include "render/toolkit/gt2d.h"
#include "render/world/worldobj.h"
#include "tests/render/d3d8/camera_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kClearBlue = 0xFF006090u; // 0, 96, 144

class MainCamera : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        ASSERT_EQ(GpWorldPluginAttach(), 1);
        OpenAndStart();
        device_ = grD3D8.device;
        Win_InitVideoDefaults();
        Win_GetMainWindowInfo()->window = window_;
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        ASSERT_NE(Frame_Open(), nullptr);
    }

    void TearDown() override
    {
        Frame_SetObjectRenderer(nullptr);
        Frame_Close();
        Camera_Close();
        Gt2dClose();
        Engine_SetRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS, 0);
        Win_GetMainWindowInfo()->window = HWND{};
        CameraTest::TearDown();
    }

    void Open(bool effects, float workW, float workH)
    {
        Engine_SetRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS, effects ? 1 : 0);
        ASSERT_NE(Camera_Open(workW, workH), nullptr);
    }

    // Clears the whole main camera to black, after a first present: the
    // first present waiting for vertical sync resets the device to switch
    // its presentation, which loses the back buffer's contents.
    static void ClearMain()
    {
        Camera_MainBeginEnd(1);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        const GrRGBA black = {0, 0, 0, 255};
        ASSERT_NE(GrCameraClear(Camera_GetMain(), &black, grCAMERACLEARIMAGE | grCAMERACLEARZ), nullptr);
    }

    struct PixelCheck {
        int x, y;
        uint32_t expected;
        const char* what;
    };
    static void ExpectPixels(const std::vector<uint32_t>& frame, std::initializer_list<PixelCheck> checks)
    {
        for (const PixelCheck& c : checks)
            EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.what << " at " << c.x << ", " << c.y;
    }
};

struct Cut {
    int x, y, w, h;
};

std::string Describe(const Cut& c)
{
    return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.w) + ", " +
           std::to_string(c.h) + ")";
}

void ExpectCut(const SubCamera* sub, const Cut& expected)
{
    for (const GrRaster* raster : {sub->colourRaster, sub->depthRaster}) {
        const Cut got = {raster->nOffsetX, raster->nOffsetY, raster->width, raster->height};
        EXPECT_EQ(Describe(got), Describe(expected)) << (raster == sub->colourRaster ? "colour" : "depth");
    }
    EXPECT_EQ(sub->width, expected.w);
    EXPECT_EQ(sub->height, expected.h);
    EXPECT_EQ(sub->camera->frameBuffer, sub->colourRaster);
    EXPECT_EQ(sub->camera->zBuffer, sub->depthRaster);
}

// A request in screen pixels is scaled to the work size: without effects
// the work size is the screen's; with effects and a 512 x 512 work size each
// x is scaled by 512 / 640 and each y by 512 / 480.
TEST_F(MainCamera, SubCamerasCutTheirRectangleOutOfTheRasters)
{
    struct Case {
        const char* name;
        bool effects;
        float workW, workH;
        Cut request;
        Cut expected;
    };
    const Case cases[] = {
        {"effects off, top-left quarter", false, 640, 480, {0, 0, 320, 240}, {0, 0, 320, 240}},
        {"effects off, bottom-right quarter", false, 640, 480, {320, 240, 320, 240}, {320, 240, 320, 240}},
        {"effects on, top-left quarter", true, 512, 512, {0, 0, 320, 240}, {0, 0, 256, 256}},
        {"effects on, bottom-right quarter", true, 512, 512, {320, 240, 320, 240}, {256, 256, 256, 256}},
        {"effects on, truncated", true, 512, 512, {1, 1, 100, 100}, {0, 1, 80, 106}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.effects, c.workW, c.workH);
        GrRaster* cameraRaster = Camera_GetMain()->frameBuffer;
        EXPECT_EQ(cameraRaster->cType, c.effects ? grRASTERTYPECAMERATEXTURE : grRASTERTYPECAMERA);
        EXPECT_EQ(cameraRaster->width, static_cast<int>(c.workW));

        SubCamera* sub = Camera_CreateSub(c.request.x, c.request.y, c.request.w, c.request.h, 0.1f, 100.0f);
        ASSERT_NE(sub, nullptr);
        ExpectCut(sub, c.expected);
        EXPECT_EQ(sub->colourRaster->parent, cameraRaster);
        EXPECT_EQ(sub->depthRaster->parent, Camera_GetMain()->zBuffer);

        const float fx = static_cast<float>(c.request.x) / kWidth, fy = static_cast<float>(c.request.y) / kHeight;
        const float fw = static_cast<float>(c.request.w) / kWidth, fh = static_cast<float>(c.request.h) / kHeight;
        SubCamera* rel = Camera_CreateSubRel(fx, fy, fw, fh, 0.1f, 100.0f);
        ASSERT_NE(rel, nullptr);
        ExpectCut(rel, c.expected);
        EXPECT_EQ(List_GetCount(Camera_GetList()), 2u);

        Camera_DestroySub(&sub);
        EXPECT_EQ(sub, nullptr);
        Camera_DestroySub(&sub); // a null handle is only cleared
        EXPECT_EQ(List_GetCount(Camera_GetList()), 1u);
        Camera_Close();
    }
}

// Viewports are re-cut in raster pixels, kept inside the rasters; relative
// viewports are fractions of the rasters (the work size).
TEST_F(MainCamera, ViewportsStayInsideTheRasters)
{
    Open(true, 512, 512);
    SubCamera* sub = Camera_CreateSub(0, 0, 320, 240, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    struct Case {
        const char* name;
        Cut request;
        Cut expected;
    };
    const Case cases[] = {
        {"inside", {10, 20, 100, 50}, {10, 20, 100, 50}},
        {"reaching past the right and bottom", {400, 500, 200, 200}, {400, 500, 112, 12}},
        {"starting left of the raster", {-10, 0, 30, 30}, {0, 0, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera_SetViewport(sub, c.request.x, c.request.y, c.request.w, c.request.h);
        ExpectCut(sub, c.expected);
    }
    Camera_SetViewportRel(sub, 0.5f, 0.0f, 0.5f, 1.0f);
    ExpectCut(sub, {256, 0, 256, 512});
}

TEST_F(MainCamera, NewSubCameraHasItsDefaults)
{
    Open(false, 640, 480);
    SubCamera* sub = Camera_CreateSub(0, 0, 640, 480, 0.5f, 50.0f);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->aspectRatio, 0.75f);
    EXPECT_EQ(sub->fov, 0.5f);
    EXPECT_EQ(sub->clearColour.red, 0);
    EXPECT_EQ(sub->clearColour.green, 96);
    EXPECT_EQ(sub->clearColour.blue, 144);
    EXPECT_EQ(sub->clearColour.alpha, 255);
    EXPECT_EQ(sub->fogType, 1u);
    EXPECT_EQ(sub->fogColour, 0xFFFFFFu);
    EXPECT_EQ(sub->fogDensity, 0.0f);
    EXPECT_EQ(sub->camera->fogPlane, 5.0f);
    EXPECT_EQ(sub->fogPending, 1);
    EXPECT_EQ(sub->camera->nearPlane, 0.5f);
    EXPECT_EQ(sub->camera->farPlane, 50.0f);
    EXPECT_EQ(GpCameraGetWorld(sub->camera), Camera_GetWorld());
    // View window: 640/480 x tan(0.5) / 0.75 x 480/640 x -0.5 across and
    // tan(0.5) x 0.5 up (the horizontal half-width mirrored).
    const float t = std::tan(0.5f);
    EXPECT_NEAR(sub->camera->viewWindow.x, -t / 1.5f, 1e-6f);
    EXPECT_NEAR(sub->camera->viewWindow.y, t * 0.5f, 1e-6f);
}

// The same four quadrant sub-cameras cleared to four colours show on the
// window the same way with and without viewport effects: with effects the
// 512 x 512 camera texture is drawn scaled over the 640 x 480 display raster.
TEST_F(MainCamera, ClearedSubCamerasShowOnTheWindow)
{
    struct Quadrant {
        Cut rect;
        GrRGBA colour;
        uint32_t shown;
    };
    const Quadrant quadrants[] = {
        {{0, 0, 320, 240}, {0, 96, 144, 255}, kClearBlue},
        {{320, 0, 320, 240}, {255, 0, 0, 255}, 0xFFFF0000u},
        {{0, 240, 320, 240}, {0, 255, 0, 255}, 0xFF00FF00u},
        {{320, 240, 320, 240}, {255, 255, 255, 255}, 0xFFFFFFFFu},
    };
    struct Config {
        const char* name;
        bool effects;
        float workW, workH;
    };
    for (const Config& config : {Config{"effects off", false, 640, 480}, Config{"effects on", true, 512, 512}}) {
        SCOPED_TRACE(config.name);
        Open(config.effects, config.workW, config.workH);
        ClearMain();
        // As in a frame: drawing happens inside the main camera's update.
        Camera_MainBeginEnd(1);
        for (const Quadrant& q : quadrants) {
            SubCamera* sub = Camera_CreateSub(q.rect.x, q.rect.y, q.rect.w, q.rect.h, 0.1f, 100.0f);
            ASSERT_NE(sub, nullptr);
            sub->clearColour = q.colour;
            Camera_Clear(sub, 1, 1);
        }
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        UINT w = 0, h = 0;
        const std::vector<uint32_t> frame = LastFrame(&w, &h);
        ASSERT_EQ(w, static_cast<UINT>(kWidth));
        ASSERT_EQ(h, static_cast<UINT>(kHeight));
        for (const Quadrant& q : quadrants) {
            // Sample the middle and points 6 pixels inside each corner.
            const int x0 = q.rect.x + 6, x1 = q.rect.x + q.rect.w - 7;
            const int y0 = q.rect.y + 6, y1 = q.rect.y + q.rect.h - 7;
            const int xs[] = {x0, q.rect.x + q.rect.w / 2, x1};
            const int ys[] = {y0, q.rect.y + q.rect.h / 2, y1};
            for (int x : xs) {
                for (int y : ys) {
                    EXPECT_EQ(Pixel(frame, x, y), q.shown) << x << ", " << y;
                }
            }
        }
        Camera_Close();
    }
}

// The player resizes the window to 501 x 351 (odd, so the quadrants' edges
// fall on half pixels). Without effects the rasters take the new size and
// each quadrant is cut again at its share, the edges rounded so the four
// still tile the picture; with effects the square work size stays and the
// display raster follows the window. Either way the presented frame has the
// window's size and each quadrant's clear colour fills its quarter of it.
TEST_F(MainCamera, AResizedWindowKeepsEachSubCameraItsShareOfThePicture)
{
    constexpr int kNewW = 501, kNewH = 351;
    struct Quadrant {
        Cut rect;
        GrRGBA colour;
        uint32_t shown;
        Cut cutOff; // after the resize, effects off (work 501 x 351)
        Cut cutOn;  // effects on (work 512 x 512 as before)
    };
    const Quadrant quadrants[] = {
        {{0, 0, 320, 240}, {0, 96, 144, 255}, kClearBlue, {0, 0, 251, 176}, {0, 0, 256, 256}},
        {{320, 0, 320, 240}, {255, 0, 0, 255}, 0xFFFF0000u, {251, 0, 250, 176}, {256, 0, 256, 256}},
        {{0, 240, 320, 240}, {0, 255, 0, 255}, 0xFF00FF00u, {0, 176, 251, 175}, {0, 256, 256, 256}},
        {{320, 240, 320, 240}, {255, 255, 255, 255}, 0xFFFFFFFFu, {251, 176, 250, 175}, {256, 256, 256, 256}},
    };
    struct Config {
        const char* name;
        bool effects;
        float workW, workH; // at open
        float newW, newH;   // after the resize
    };
    const Config configs[] = {{"effects off", false, 640, 480, kNewW, kNewH}, {"effects on", true, 512, 512, 512, 512}};
    for (const Config& config : configs) {
        SCOPED_TRACE(config.name);
        SizeWindow(kWidth, kHeight);
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        Open(config.effects, config.workW, config.workH);
        std::vector<SubCamera*> subs;
        std::vector<float> viewX;
        for (const Quadrant& q : quadrants) {
            subs.push_back(Camera_CreateSub(q.rect.x, q.rect.y, q.rect.w, q.rect.h, 0.1f, 100.0f));
            ASSERT_NE(subs.back(), nullptr);
            subs.back()->clearColour = q.colour;
            viewX.push_back(subs.back()->camera->viewWindow.x);
        }

        SizeWindow(kNewW, kNewH);
        App_GetRecord()->screenWidth = kNewW;
        App_GetRecord()->screenHeight = kNewH;
        ASSERT_EQ(Camera_Resize(kNewW, kNewH, config.newW, config.newH), 1);
        EXPECT_EQ(Camera_GetMain()->frameBuffer->width, static_cast<int>(config.newW));
        EXPECT_EQ(Camera_GetMain()->frameBuffer->height, static_cast<int>(config.newH));
        EXPECT_EQ(Camera_GetMain()->zBuffer->width, static_cast<int>(config.newW));
        for (size_t i = 0; i < subs.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectCut(subs[i], config.effects ? quadrants[i].cutOn : quadrants[i].cutOff);
            EXPECT_EQ(subs[i]->colourRaster->parent, Camera_GetMain()->frameBuffer);
            EXPECT_EQ(subs[i]->depthRaster->parent, Camera_GetMain()->zBuffer);
            // The view keeps its shape: the picture is the same scene stretched.
            EXPECT_NEAR(subs[i]->camera->viewWindow.x, viewX[i], std::fabs(viewX[i]) * 0.01f);
        }

        ClearMain();
        Camera_MainBeginEnd(1);
        for (SubCamera* sub : subs) Camera_Clear(sub, 1, 1);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        UINT w = 0, h = 0;
        const std::vector<uint32_t> frame = LastFrame(&w, &h);
        ASSERT_EQ(w, static_cast<UINT>(kNewW));
        ASSERT_EQ(h, static_cast<UINT>(kNewH));
        for (const Quadrant& q : quadrants) {
            // The quadrant's quarter of the window, 6 pixels inside each corner.
            const int x0 = q.rect.x * kNewW / kWidth, x1 = (q.rect.x + q.rect.w) * kNewW / kWidth;
            const int y0 = q.rect.y * kNewH / kHeight, y1 = (q.rect.y + q.rect.h) * kNewH / kHeight;
            for (int x : {x0 + 6, x1 - 7})
                for (int y : {y0 + 6, y1 - 7}) EXPECT_EQ(Pixel(frame, x, y, kNewW), q.shown) << x << ", " << y;
        }
        Camera_Close();
    }
}

// A size the device cannot draw into leaves the module as it was: the same
// rasters, every sub-camera cut where it was.
TEST_F(MainCamera, AResizeTheDeviceRefusesChangesNothing)
{
    Open(false, 640, 480);
    SubCamera* sub = Camera_CreateSub(320, 0, 320, 240, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    GrRaster* colour = Camera_GetMain()->frameBuffer;
    GrRaster* depth = Camera_GetMain()->zBuffer;
    // Far larger than the window and than any surface the device makes.
    EXPECT_EQ(Camera_Resize(100000, 100000, 100000.0f, 100000.0f), 0);
    EXPECT_EQ(Camera_Resize(0, 480, 0.0f, 480.0f), 0) << "no size";
    EXPECT_EQ(Camera_GetMain()->frameBuffer, colour);
    EXPECT_EQ(Camera_GetMain()->zBuffer, depth);
    EXPECT_EQ(colour->width, 640);
    ExpectCut(sub, {320, 0, 320, 240});
    EXPECT_EQ(Camera_Resize(kWidth, kHeight, 640.0f, 480.0f), 1) << "the same size";
    EXPECT_EQ(Camera_GetMain()->frameBuffer, colour);
}

// Only the sub-camera's rectangle is cleared; the rest keeps the main clear.
TEST_F(MainCamera, ClearStaysInsideTheSubCamera)
{
    Open(true, 512, 512);
    ClearMain();
    SubCamera* sub = Camera_CreateSub(0, 0, 320, 240, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    Camera_MainBeginEnd(1);
    Camera_Clear(sub, 1, 0);
    Camera_MainBeginEnd(0);
    Camera_ShowRaster();
    const std::vector<uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_EQ(Pixel(frame, 100, 100), kClearBlue);
    EXPECT_EQ(Pixel(frame, 500, 100), 0xFF000000u);
    EXPECT_EQ(Pixel(frame, 100, 400), 0xFF000000u);
    EXPECT_EQ(Pixel(frame, 500, 400), 0xFF000000u);
}

// Fog colours are stored with red and blue exchanged and sent on the next
// render; any projection change (a new field of view) sends them again.
TEST_F(MainCamera, FogIsSentWhenPending)
{
    Open(false, 640, 480);
    SubCamera* sub = Camera_CreateSub(0, 0, 640, 480, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    Camera_SetFog(sub, 2, 0x112233u, 7.0f, 0.25f);
    EXPECT_EQ(sub->fogColour, 0x332211u);
    EXPECT_EQ(sub->camera->fogPlane, 7.0f);
    EXPECT_EQ(sub->fogPending, 1);
    Camera_SetFog(nullptr, 2, 0, 1.0f, 1.0f); // ignored

    Camera_RenderScene(sub, nullptr, nullptr, 0);
    EXPECT_EQ(sub->fogPending, 0);
    ASSERT_NE(GrCameraBeginUpdate(sub->camera), nullptr);
    uintptr_t colour = 0;
    ASSERT_NE(GrRenderStateGet(15, &colour), 0);
    EXPECT_EQ(colour, 0x332211u);
    GrCameraEndUpdate(sub->camera);

    Camera_SetFov(sub, 0.7f);
    EXPECT_EQ(sub->fogPending, 1);
    EXPECT_NEAR(sub->camera->viewWindow.y, std::tan(0.7f) * 0.5f, 1e-6f);
}

struct RenderLog {
    std::vector<std::string> steps;
    GrCamera* expectedCamera;
    GpWorld* expectedWorld;
};

void LogPre(SubCamera* sub, Frame*, uintptr_t data)
{
    auto* log = reinterpret_cast<RenderLog*>(data);
    const bool current = grEngineInstance->curCamera == sub->camera && sub->camera == log->expectedCamera;
    log->steps.push_back(std::string("pre") + (current ? " current" : " NOT CURRENT") +
                         (GpWorldGetCurrent() == log->expectedWorld ? " in world" : " NO WORLD"));
}

void LogPost(SubCamera*, Frame*, uintptr_t data)
{
    reinterpret_cast<RenderLog*>(data)->steps.push_back(std::string("post") +
                                                        (Camera_IsUpdating() ? " updating" : " NOT UPDATING"));
}

// A nested render closes the main camera's update around its own and leaves
// it open afterwards, as it found it.
TEST_F(MainCamera, NestedRenderLeavesTheMainUpdateOpen)
{
    Open(false, 640, 480);
    SubCamera* sub = Camera_CreateSub(0, 0, 320, 240, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    RenderLog log{{}, sub->camera, Camera_GetWorld()};
    Camera_SetPreRenderCallback(sub, LogPre, reinterpret_cast<uintptr_t>(&log));
    Camera_SetPostRenderCallback(sub, LogPost, reinterpret_cast<uintptr_t>(&log));

    Camera_MainBeginEnd(1);
    ASSERT_EQ(grEngineInstance->curCamera, Camera_GetMain());
    Camera_RenderSceneNested(sub, nullptr, nullptr);
    EXPECT_EQ(Camera_IsUpdating(), 1);
    EXPECT_EQ(grEngineInstance->curCamera, Camera_GetMain());
    EXPECT_EQ(Gt2dDeviceGetCamera(), Camera_GetMain());
    Camera_MainBeginEnd(0);
    EXPECT_EQ(Camera_IsUpdating(), 0);
    EXPECT_EQ(grEngineInstance->curCamera, nullptr);

    // Not nested: the render closes its own update and nothing else.
    Camera_RenderScene(sub, nullptr, nullptr, 0);
    EXPECT_EQ(Camera_IsUpdating(), 0);
    const std::vector<std::string> expected = {"pre current in world", "post updating", "pre current in world",
                                               "post updating"};
    EXPECT_EQ(log.steps, expected);
}

// The scene render places the sub-camera where the camera frame is in the
// world: at its parent's position plus its own.
TEST_F(MainCamera, RenderPlacesTheCameraAtTheCameraFrame)
{
    Open(false, 640, 480);
    SubCamera* sub = Camera_CreateSub(0, 0, 640, 480, 0.1f, 100.0f);
    ASSERT_NE(sub, nullptr);
    Frame* scene = Frame_Create(nullptr);
    Frame* rig = Frame_Create(scene);
    Frame* eye = Frame_Create(rig);
    ASSERT_NE(eye, nullptr);
    const GrV3d rigPos = {1, 0, 0}, eyePos = {0, 2, 3};
    Frame_SetPosition(rig, &rigPos);
    Frame_SetPosition(eye, &eyePos);
    Camera_RenderScene(sub, scene, eye, 0);
    const GrMatrix* ltm = GrFrameGetLTM(sub->frame);
    EXPECT_EQ(ltm->pos.x, 1.0f);
    EXPECT_EQ(ltm->pos.y, 2.0f);
    EXPECT_EQ(ltm->pos.z, 3.0f);
}

// The pixel ray runs from the near to the far plane: through the centre
// pixel along the view axis, through the top-left pixel to the view
// window's corner (x mirrored: -tan(fov) / 1.5 across, tan(fov) / 2 up at
// unit distance).  Inside an open update it follows a frame moved just
// before.
TEST_F(MainCamera, PixelRayRunsThroughThePixel)
{
    Open(false, 640, 480);
    const float nearClip = 0.5f, farClip = 50.0f;
    SubCamera* sub = Camera_CreateSub(0, 0, 640, 480, nearClip, farClip);
    ASSERT_NE(sub, nullptr);
    Frame* scene = Frame_Create(nullptr);
    Frame* eye = Frame_Create(scene);
    ASSERT_NE(eye, nullptr);
    const float t = std::tan(0.5f);
    const float wx = -t / 1.5f, wy = t * 0.5f;
    struct Case {
        const char* name;
        GrV3d eyePos;
        GrV2d pixel;
        bool insideUpdate;
        GrV3d dir; // at unit distance, from the eye
    };
    const Case cases[] = {
        {"centre", {0, 0, 0}, {320, 240}, false, {0, 0, 1}},
        {"top-left", {0, 0, 0}, {0, 0}, false, {wx, wy, 1}},
        {"bottom-right, moved eye", {1, 2, 3}, {640, 480}, false, {-wx, -wy, 1}},
        {"centre, moved eye, inside an update", {-4, 5, 6}, {320, 240}, true, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame_SetPosition(eye, &c.eyePos);
        if (c.insideUpdate) {
            Camera_MainBeginEnd(1);
        }
        GrV3d start{}, end{};
        Camera_CalcPixelRay(sub, eye, &start, &end, &c.pixel);
        if (c.insideUpdate) {
            EXPECT_EQ(Camera_IsUpdating(), 1) << "the open update stays open";
            Camera_MainBeginEnd(0);
        } else {
            EXPECT_EQ(Camera_IsUpdating(), 0);
        }
        const GrV3d expectStart = {c.eyePos.x + nearClip * c.dir.x, c.eyePos.y + nearClip * c.dir.y,
                                   c.eyePos.z + nearClip * c.dir.z};
        const GrV3d expectEnd = {c.eyePos.x + farClip * c.dir.x, c.eyePos.y + farClip * c.dir.y,
                                 c.eyePos.z + farClip * c.dir.z};
        EXPECT_NEAR(start.x, expectStart.x, 1e-3f);
        EXPECT_NEAR(start.y, expectStart.y, 1e-3f);
        EXPECT_NEAR(start.z, expectStart.z, 1e-3f);
        EXPECT_NEAR(end.x, expectEnd.x, 2e-2f);
        EXPECT_NEAR(end.y, expectEnd.y, 2e-2f);
        EXPECT_NEAR(end.z, expectEnd.z, 2e-2f);
    }
}

// Closing takes down every sub-camera with the main camera; presents after
// that (and before any open) fall back to a black frame instead of failing.
TEST_F(MainCamera, CloseTakesEverythingDownAndPresentsStillWork)
{
    Camera_ShowRaster();
    Open(true, 512, 512);
    ASSERT_NE(Camera_CreateSub(0, 0, 320, 240, 0.1f, 100.0f), nullptr);
    ASSERT_NE(Camera_CreateSub(320, 240, 320, 240, 0.1f, 100.0f), nullptr);
    Camera_Close();
    EXPECT_EQ(Camera_GetList(), nullptr);
    EXPECT_EQ(Camera_GetMain(), nullptr);
    EXPECT_EQ(Camera_GetWorld(), nullptr);
    EXPECT_EQ(Gt2dDeviceGetCamera(), nullptr);
    Camera_MainBeginEnd(1);
    EXPECT_EQ(Camera_IsUpdating(), 1);
    Camera_MainBeginEnd(0);
    Camera_ShowRaster();
    Camera_Close();
}

// ---- a scene drawn through a sub-camera ---------------------------------------------

// Draws a red quad over world x 0.5..1.5, y -0.5..0.5 at z 5 (culling off:
// this test is about where it lands, not about its winding).
void DrawQuadOnTheRight(SubCamera*, Frame*, uintptr_t)
{
    Camera_SetRenderState(20, 1);
    static GrIm3DVertex quad[4] = {
        {{0.5f, 0.5f, 5}, {0, 0, -1}, 0xFFFF0000u, 0, 0},
        {{1.5f, 0.5f, 5}, {0, 0, -1}, 0xFFFF0000u, 0, 0},
        {{1.5f, -0.5f, 5}, {0, 0, -1}, 0xFFFF0000u, 0, 0},
        {{0.5f, -0.5f, 5}, {0, 0, -1}, 0xFFFF0000u, 0, 0},
    };
    static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    if (GrIm3DTransform(quad, 4, nullptr, grIM3D_ALLOPAQUE) != nullptr) {
        GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, indices, 6);
        GrIm3DEnd();
    }
}

// A full-screen sub-camera at the origin looking down +z shows world +x on
// the screen's right (its view is mirrored back).  Its view window is
// wx = -tan(0.5) / 1.5 and wy = tan(0.5) / 2; a point at depth d lands at
// screen x = (1 + x / (|wx| d)) x 320 and y = (1 - y / (wy d)) x 240, so the
// quad covers x 408..584 and y 152..328 of the 640 x 480 screen, with or
// without viewport effects (the 512 x 512 work raster is stretched over the
// screen).
TEST_F(MainCamera, SceneCallbacksDrawThroughTheSubCamera)
{
    const float t = std::tan(0.5f);
    const float wx = t / 1.5f, wy = t * 0.5f;
    const auto sx = [&](float x) { return (1.0f + x / (wx * 5.0f)) * 320.0f; };
    const auto sy = [&](float y) { return (1.0f - y / (wy * 5.0f)) * 240.0f; };
    const int left = static_cast<int>(sx(0.5f)), right = static_cast<int>(sx(1.5f));
    const int top = static_cast<int>(sy(0.5f)), bottom = static_cast<int>(sy(-0.5f));
    struct Config {
        const char* name;
        bool effects;
        float workW, workH;
    };
    for (const Config& config : {Config{"effects off", false, 640, 480}, Config{"effects on", true, 512, 512}}) {
        SCOPED_TRACE(config.name);
        Open(config.effects, config.workW, config.workH);
        ClearMain();
        SubCamera* sub = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
        ASSERT_NE(sub, nullptr);
        sub->clearColour = {0, 0, 0, 255};
        Camera_SetPreRenderCallback(sub, DrawQuadOnTheRight, 0);
        Camera_MainBeginEnd(1);
        Camera_Clear(sub, 1, 1);
        Camera_RenderSceneNested(sub, nullptr, nullptr);
        Camera_MainBeginEnd(0);
        Camera_ShowRaster();
        const std::vector<uint32_t> frame = LastFrame();
        ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
        const int midX = (left + right) / 2, midY = (top + bottom) / 2;
        ExpectPixels(frame, {
                                {midX, midY, 0xFFFF0000u, "middle of the quad"},
                                {left + 4, top + 4, 0xFFFF0000u, "inside its top-left corner"},
                                {right - 4, bottom - 4, 0xFFFF0000u, "inside its bottom-right corner"},
                                {kWidth - midX, midY, 0xFF000000u, "its mirror image on the left"},
                                {left - 4, midY, 0xFF000000u, "left of it"},
                                {right + 4, midY, 0xFF000000u, "right of it"},
                                {midX, top - 4, 0xFF000000u, "above it"},
                                {midX, bottom + 4, 0xFF000000u, "below it"},
                            });
        Camera_Close();
    }
}

// ---- a scene of engine frames -----------------------------------------------------

struct SceneDraw {
    SubCamera* sub;
    Frame* eye;
    int calls;
};
SceneDraw g_sceneDraw;

// Draws a square of half-size 0.25 in the frame's own space, placed by the
// frame's world matrix, in the colour its object points at.
int32_t DrawFrameSquare(SubCamera* sub, Frame* cameraFrame, Mesh* object, Frame* frame)
{
    EXPECT_EQ(sub, g_sceneDraw.sub);
    EXPECT_EQ(cameraFrame, g_sceneDraw.eye);
    ++g_sceneDraw.calls;
    const uint32_t colour = *reinterpret_cast<const uint32_t*>(object);
    GrIm3DVertex square[4] = {
        {{-0.25f, 0.25f, 0}, {0, 0, -1}, colour, 0, 0},
        {{0.25f, 0.25f, 0}, {0, 0, -1}, colour, 0, 0},
        {{0.25f, -0.25f, 0}, {0, 0, -1}, colour, 0, 0},
        {{-0.25f, -0.25f, 0}, {0, 0, -1}, colour, 0, 0},
    };
    static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    GrMatrix world{};
    Frame_GetGrMatrix(frame, &world);
    Camera_SetRenderState(20, 1);
    if (GrIm3DTransform(square, 4, &world, grIM3D_ALLOPAQUE) != nullptr) {
        GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, indices, 6);
        GrIm3DEnd();
    }
    return 1;
}

// A scene of engine frames rendered through a sub-camera at the origin
// looking down +z: a group at (0, 0, 5) holds a red square at x +1 and a
// green one at x -1; a hidden group holds a blue one at y +1. With the
// projection of the test above, world (x, y, 5) lands at
// ((1 + x / (wx 5)) 320, (1 - y / (wy 5)) 240).
TEST_F(MainCamera, SceneFramesAreDrawnWhereTheirWorldMatricesPutThem)
{
    const float t = std::tan(0.5f);
    const float wx = t / 1.5f, wy = t * 0.5f;
    const auto sx = [&](float x) { return static_cast<int>((1.0f + x / (wx * 5.0f)) * 320.0f); };
    const auto sy = [&](float y) { return static_cast<int>((1.0f - y / (wy * 5.0f)) * 240.0f); };
    Open(false, 640, 480);
    ClearMain();
    SubCamera* sub = Camera_CreateSub(0, 0, kWidth, kHeight, 0.5f, 50.0f);
    ASSERT_NE(sub, nullptr);
    sub->clearColour = {0, 0, 0, 255};

    static uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    Frame* scene = Frame_Create(nullptr);
    Frame* eye = Frame_Create(scene);
    Frame* group = Frame_Create(scene);
    Frame* hidden = Frame_Create(scene);
    Frame* right = Frame_Create(group);
    Frame* left = Frame_Create(group);
    Frame* high = Frame_Create(hidden);
    const GrV3d groupPos = {0, 0, 5}, rightPos = {1, 0, 0}, leftPos = {-1, 0, 0}, highPos = {0, 1, 0};
    Frame_SetPosition(group, &groupPos);
    Frame_SetPosition(hidden, &groupPos);
    Frame_SetPosition(right, &rightPos);
    Frame_SetPosition(left, &leftPos);
    Frame_SetPosition(high, &highPos);
    Frame_SetObject(right, reinterpret_cast<Mesh*>(&red));
    Frame_SetObject(left, reinterpret_cast<Mesh*>(&green));
    Frame_SetObject(high, reinterpret_cast<Mesh*>(&blue));
    Frame_SetFlags(hidden, kFrameFlagSubtreeHidden, 1);
    g_sceneDraw = {sub, eye, 0};
    Frame_SetObjectRenderer(DrawFrameSquare);

    Camera_MainBeginEnd(1);
    Camera_Clear(sub, 1, 1);
    Camera_RenderSceneNested(sub, scene, eye);
    Camera_MainBeginEnd(0);
    Camera_ShowRaster();
    EXPECT_EQ(g_sceneDraw.calls, 2);
    const std::vector<uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    ExpectPixels(frame, {
                            {sx(1), sy(0), red, "centre of the red square"},
                            {sx(1.2f), sy(0.2f), red, "near a corner of the red square"},
                            {sx(-1), sy(0), green, "centre of the green square"},
                            {sx(0), sy(0), 0xFF000000u, "between the squares"},
                            {sx(1.35f), sy(0), 0xFF000000u, "right of the red square"},
                            {sx(0), sy(1), 0xFF000000u, "where the hidden blue square would be"},
                        });
}

} // namespace
