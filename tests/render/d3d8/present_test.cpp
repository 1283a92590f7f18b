// Camera update, clear and presentation on the software device: the view and
// projection a begin update sends, clears read back from the presented frame,
// the stencil riding along with Z clears, vertical-sync resets, lost devices,
// resized and minimised windows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/render/d3d8/camera_fixture.h"

namespace {

using Presentation = CameraTest;

// Each row is put in brackets with six decimals per value, so for entries of the size used here a
// difference just past the 1e-5 that Near allows still shows in the failure text.
std::string Describe(const D3DMATRIX& m)
{
    std::string s;
    for (const auto& row : m.m) {
        s += "[";
        for (float v : row) {
            s += std::to_string(v) + " ";
        }
        s += "]";
    }
    return s;
}

// The tolerance is absolute and applies to each element. It absorbs the rounding of products such
// as 0.2 x 4, and a negative zero produced by mirroring still equals the plain 0 of an expected
// matrix.
bool Near(const D3DMATRIX& a, const D3DMATRIX& b)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (std::fabs(a.m[i][j] - b.m[i][j]) > 1e-5f) {
                return false;
            }
        }
    }
    return true;
}

// One camera serves every case, so each pass sets the projection, window, offset, clip planes and
// raster again before the begin update. A field left out would carry over from the case before.
// The results are read from the device between begin and end update.
TEST_F(Presentation, BeginUpdateSendsViewProjectionAndViewport)
{
    StartWithCamera();
    // The camera sits at (1, 2, -3) with the frame's axes; the view matrix is
    // the inverse (a translation by (-1, -2, 3)) with x mirrored.
    PlaceCamera({1, 2, -3});
    // Points are row vectors, with the translation in the last row. The camera's own position must
    // land on the origin: for x, 1 x -1 + 1 = 0, for y, 2 - 2 = 0, for z, -3 + 3 = 0. Mirroring
    // negates the whole first column, which is why the x translation is +1 and not -1.
    const D3DMATRIX view = {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, -2, 3, 1}}};
    struct Case {
        const char* name;
        std::int32_t projection;
        GrV2d window; // reciprocal (2, 4)
        GrV2d offset;
        float nearPlane, farPlane;
        GrRect raster; // frame buffer: offset and size
        D3DMATRIX expected;
    };
    // The offset is scaled by the reciprocal window: 0.1 x 2 = 0.2 and 0.2 x 4 = 0.8. It stands in
    // row three and negated in row four, so the shift cancels at z = 1. Depth runs from 0 to 1: in
    // the first case z = 1 gives 1.25 - 1.25 = 0, and z = 5 gives 6.25 - 1.25 = 5, which divided
    // by w = 5 is 1. The parallel case keeps w at 1 and reaches 5 x 0.25 - 0.25 = 1 without the
    // divide.
    const Case cases[] = {
        {"perspective",
         grPERSPECTIVE,
         {0.5f, 0.25f},
         {0.1f, 0.2f},
         1.0f,
         5.0f,
         {0, 0, 640, 480},
         // far / (far - near) = 1.25 and -1.25 x near
         {{{2, 0, 0, 0}, {0, 4, 0, 0}, {0.2f, 0.8f, 1.25f, 1}, {-0.2f, -0.8f, -1.25f, 0}}}},
        {"parallel",
         grPARALLEL,
         {0.5f, 0.25f},
         {0.1f, 0.2f},
         1.0f,
         5.0f,
         {0, 0, 640, 480},
         // 1 / (far - near) = 0.25 and -0.25 x near
         {{{2, 0, 0, 0}, {0, 4, 0, 0}, {0.2f, 0.8f, 0.25f, 0}, {-0.2f, -0.8f, -0.25f, 1}}}},
        {"perspective in a sub-raster",
         grPERSPECTIVE,
         {1, 1},
         {0, 0},
         0.5f,
         10.5f,
         {10, 20, 320, 240},
         // 10.5 / 10 = 1.05 and -1.05 x 0.5
         {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.05f, 1}, {0, 0, -0.525f, 0}}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(GrCameraSetProjection(camera_, c.projection), camera_);
        ASSERT_EQ(GrCameraSetViewWindow(camera_, &c.window), camera_);
        camera_->viewOffset = c.offset;
        GrCameraSetNearClipPlane(camera_, c.nearPlane);
        GrCameraSetFarClipPlane(camera_, c.farPlane);
        // The raster's offset and size are edited in place. The viewport checked below must follow
        // these fields at the begin update, so the last case expects X 10, Y 20 and 320 x 240
        // inside the larger back buffer.
        frameBuffer_->nOffsetX = static_cast<std::int16_t>(c.raster.x);
        frameBuffer_->nOffsetY = static_cast<std::int16_t>(c.raster.y);
        frameBuffer_->width = c.raster.w;
        frameBuffer_->height = c.raster.h;
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_) << c.name;

        D3DMATRIX gotView{};
        D3DMATRIX gotProjection{};
        device_->GetTransform(D3DTS_VIEW, &gotView);
        device_->GetTransform(D3DTS_PROJECTION, &gotProjection);
        EXPECT_TRUE(Near(gotView, view)) << c.name << ": view " << Describe(gotView);
        EXPECT_TRUE(Near(gotProjection, c.expected))
            << c.name << ": projection " << Describe(gotProjection) << " expected " << Describe(c.expected);
        D3DVIEWPORT8 viewport{};
        device_->GetViewport(&viewport);
        EXPECT_EQ(viewport.X, static_cast<DWORD>(c.raster.x)) << c.name;
        EXPECT_EQ(viewport.Y, static_cast<DWORD>(c.raster.y)) << c.name;
        EXPECT_EQ(viewport.Width, static_cast<DWORD>(c.raster.w)) << c.name;
        EXPECT_EQ(viewport.Height, static_cast<DWORD>(c.raster.h)) << c.name;
        // The clip planes go into the projection alone. The viewport's depth range stays 0 to 1
        // even for the planes 0.5 and 10.5.
        EXPECT_EQ(viewport.MinZ, 0.0f);
        EXPECT_EQ(viewport.MaxZ, 1.0f);
        EXPECT_EQ(GrEngine()->curCamera, camera_);
        // The scene is open inside the update and is seen closed only after the present. The
        // current camera, in contrast, is already gone after the end update, both in the engine
        // and in the driver's own record.
        EXPECT_EQ(grD3D8Camera.inScene, 1u);
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_EQ(GrEngine()->curCamera, nullptr);
        EXPECT_EQ(grD3D8Camera.currentCamera, nullptr);
        ASSERT_NE(Present(), nullptr);
        EXPECT_EQ(grD3D8Camera.inScene, 0u);
    }
}

TEST_F(Presentation, AClearedCameraPresentsItsColourOnEveryPixel)
{
    StartWithCamera();
    Clear(0x20, 0x40, 0x60);
    ASSERT_NE(Present(), nullptr);
    UINT w = 0;
    UINT h = 0;
    const std::vector<std::uint32_t> frame = LastFrame(&w, &h);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    std::size_t wrong = 0;
    for (std::uint32_t p : frame) {
        // Setting the top byte on both sides leaves only red, green and blue to compare. Wrong
        // pixels are counted rather than checked one by one, so a failed clear gives one message
        // and not 307200.
        wrong += (p | 0xFF000000u) != 0xFF204060u;
    }
    EXPECT_EQ(wrong, 0u);

    // A clear without the image flag leaves the colour alone.
    Clear(0xFF, 0, 0, grCAMERACLEARZ);
    ASSERT_NE(Present(), nullptr);
    EXPECT_EQ(Pixel(LastFrame(), 320, 240), 0xFF204060u);
}

// Each case starts an engine of its own, because the depth format is settled at the start from the
// profile set just before it. StopEngine at the end of the pass lets the next profile take effect.
TEST_F(Presentation, AZClearAlsoClearsTheStencilWhenTheDepthFormatHasOne)
{
    struct Case {
        const char* name;
        D3DFORMAT depth;
        std::int32_t flags;
        DWORD expected;
    };
    // Direct3D fails a clear that names a stencil the depth buffer does not have, so with D32 the
    // stencil bit must be dropped. A request for the stencil alone then comes down to flags of 0,
    // and the test still expects that one call to reach the device.
    const Case cases[] = {
        {"image, with stencil", D3DFMT_D24S8, grCAMERACLEARIMAGE, D3DCLEAR_TARGET},
        {"Z, with stencil", D3DFMT_D24S8, grCAMERACLEARZ, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
        {"stencil, with stencil", D3DFMT_D24S8, grCAMERACLEARSTENCIL, D3DCLEAR_STENCIL},
        {"all, with stencil", D3DFMT_D24S8, 7, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
        {"Z, without stencil", D3DFMT_D32, grCAMERACLEARZ, D3DCLEAR_ZBUFFER},
        {"stencil, without stencil", D3DFMT_D32, grCAMERACLEARSTENCIL, 0},
        {"image and Z, without stencil", D3DFMT_D32, grCAMERACLEARIMAGE | grCAMERACLEARZ,
         D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER},
    };
    for (const Case& c : cases) {
        D3D8AdapterProfile p = TestProfile();
        // With a single depth format in the profile the driver has no other to fall back on, so
        // the case decides whether there is a stencil.
        p.depthFormats = {c.depth};
        D3D8_SetAdapterProfile(p);
        StartWithCamera();
        RecordingDevice* recorder = Record();
        Clear(1, 2, 3, c.flags);
        const std::vector<DeviceCall> clears = recorder->Calls("clear");
        ASSERT_EQ(clears.size(), 1u) << c.name;
        // For a recorded clear, a holds the flags, b the colour and c the stencil value. The
        // colour 1, 2, 3 arrives as 0xFF010203 when the image is cleared and as 0 otherwise.
        EXPECT_EQ(clears[0].a, c.expected) << c.name;
        EXPECT_EQ(clears[0].c, 0u) << c.name << ": stencil value";
        EXPECT_EQ(clears[0].b, (c.flags & grCAMERACLEARIMAGE) ? 0xFF010203u : 0u) << c.name << ": colour";
        StopEngine();
    }
}

TEST_F(Presentation, VerticalSyncChangesResetTheDeviceOncePerChange)
{
    struct Case {
        const char* name;
        bool fullScreen;
    };
    for (const Case& c : {Case{"windowed", false}, Case{"full screen", true}}) {
        Open();
        // The mode has to be chosen between opening and starting, which is why this test goes
        // through the steps itself instead of calling StartWithCamera.
        if (c.fullScreen) {
            ASSERT_EQ(GrEngineSetVideoMode(1), 1); // 640 x 480 full screen
        }
        ASSERT_EQ(GrEngineStart(), 1);
        device_ = grD3D8.device;
        RecordingDevice* recorder = Record();
        // The device starts without vertical sync, so the first 0 costs no reset. After that only
        // a value that differs from the one before it counts: 0 to 1 makes one, 1 to 0 two, 0 to 1
        // three, and the repeats add nothing.
        const std::uint32_t sequence[] = {0, 1, 1, 0, 0, 1};
        const std::size_t resetsAfter[] = {0, 1, 1, 2, 2, 3};
        GrRaster* raster = GrRasterCreate(640, 480, 0, grRASTERTYPECAMERA);
        ASSERT_NE(raster, nullptr);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NE(GrRasterShowRaster(raster, WindowWord(), sequence[i]), nullptr) << c.name << " present " << i;
            EXPECT_EQ(recorder->Calls("reset").size(), resetsAfter[i]) << c.name << " present " << i;
            const D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
            // Direct3D 8 takes a presentation interval only in full screen. In a window the same
            // wish has to be expressed through the swap effect, so each mode is checked in its own
            // field.
            if (c.fullScreen) {
                EXPECT_EQ(pp.FullScreen_PresentationInterval,
                          sequence[i] ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE)
                    << c.name << " present " << i;
            } else {
                EXPECT_EQ(pp.SwapEffect, sequence[i] ? D3DSWAPEFFECT_COPY_VSYNC : D3DSWAPEFFECT_COPY)
                    << c.name << " present " << i;
            }
        }
        // A reset does not replace the present that caused it: all six calls still reach the
        // device.
        EXPECT_EQ(recorder->Calls("present").size(), 6u) << c.name;
        GrRasterDestroy(raster);
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
    }
}

// The reset a vertical-sync change makes comes between the drawing and the
// present: the frame shown is still the one drawn, not an emptied buffer.
TEST_F(Presentation, AVerticalSyncResetKeepsTheFrameAboutToBeShown)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    struct Case {
        std::int32_t flags;
        std::uint8_t r, g, b;
        std::uint32_t shown;
    };
    // Vertical sync is turned on first because the device starts with it off; in the other order
    // the first present would change nothing and make no reset. The two colours differ, so a frame
    // left from the first pass cannot satisfy the second.
    const Case cases[] = {{1, 0x20, 0x80, 0x40, 0xFF208040u}, {0, 0x90, 0x10, 0x60, 0xFF901060u}};
    for (const Case& c : cases) {
        Clear(c.r, c.g, c.b);
        ASSERT_NE(Present(c.flags), nullptr);
        EXPECT_EQ(Pixel(LastFrame(), 320, 240), c.shown) << "vertical sync " << c.flags;
    }
    EXPECT_EQ(recorder->Calls("reset").size(), 2u) << "each present changed the swap effect";
}

TEST_F(Presentation, ALostDeviceIsResetAndDrawsAgainWithItsStatesSentAgain)
{
    struct Case {
        const char* name;
        int lostCalls; // TestCooperativeLevel answers "lost" this often before "not reset"
        bool resetByPresent;
    };
    // The present asks the device for its state once. With 0 lost answers it hears "not reset" and
    // resets the device itself; with 1 it uses up the "lost" answer, and the reset falls to the
    // begin update that follows.
    const Case cases[] = {{"reset at once by the present", 0, true}, {"reset by the next begin update", 1, false}};
    for (const Case& c : cases) {
        StartWithCamera();
        RecordingDevice* recorder = Record();
        Clear(0, 0, 0xFF);
        ASSERT_NE(Present(), nullptr) << c.name;
        EXPECT_EQ(Pixel(LastFrame(), 10, 10), 0xFF0000FFu) << c.name;

        D3D8_LoseDevice(device_, c.lostCalls);
        // Emptying the record makes the counts below start at the loss. The failed present returns
        // null even where it has already reset the device, since the frame it should have shown is
        // gone.
        recorder->calls.clear();
        EXPECT_EQ(Present(), nullptr) << c.name << ": the present of a lost device fails";
        EXPECT_EQ(recorder->Calls("reset").size(), c.resetByPresent ? 1u : 0u) << c.name;

        Clear(0, 0xFF, 0);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_) << c.name;
        // The total is 1 in both cases: the begin update adds the reset when the present could not
        // make it, and must not make a second one when the present did.
        EXPECT_EQ(recorder->Calls("reset").size(), 1u) << c.name;
        // Everything cached was forgotten and sent again after the reset.
        std::size_t resetAt = 0;
        // The index of the last reset is found first, and only calls from there on count. A depth
        // state sent before the reset would prove nothing, as a reset puts the device's states
        // back to their defaults.
        for (std::size_t i = 0; i < recorder->calls.size(); ++i) {
            if (recorder->calls[i].what == "reset") {
                resetAt = i;
            }
        }
        bool zEnableSent = false;
        for (std::size_t i = resetAt; i < recorder->calls.size(); ++i) {
            zEnableSent |= recorder->calls[i].what == "rs" && recorder->calls[i].a == D3DRS_ZENABLE;
        }
        EXPECT_TRUE(zEnableSent) << c.name;
        EXPECT_NE(grD3D8Im2D.indexBuffer, nullptr) << c.name;
        EXPECT_NE(grD3D8Im3D.indexBuffer, nullptr) << c.name;

        // The strip covers 100 to 200 on both axes. The pixel read at (150, 150) lies on the
        // diagonal its two triangles share, and (10, 10) lies outside it and shows the clear
        // colour.
        GrIm2DVertex quad[4] = {ScreenVertex(100, 100, 0xFF0000), ScreenVertex(200, 100, 0xFF0000),
                                ScreenVertex(100, 200, 0xFF0000), ScreenVertex(200, 200, 0xFF0000)};
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, quad, 4), 1) << c.name;
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        if (c.resetByPresent) {
            // The clear before the begin update reached the reset device.
            ASSERT_NE(Present(), nullptr) << c.name;
            EXPECT_EQ(Pixel(LastFrame(), 10, 10), 0xFF00FF00u) << c.name;
        } else {
            ASSERT_NE(Present(), nullptr) << c.name;
        }
        EXPECT_EQ(Pixel(LastFrame(), 150, 150), 0xFFFF0000u) << c.name;

        StopEngine();
    }
}

TEST_F(Presentation, BeginUpdateRefusesWhileTheDeviceIsStillLost)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    // Two lost answers are used up by the present and the first begin update. The second begin
    // update is the third to ask, hears "not reset" and makes the only reset.
    D3D8_LoseDevice(device_, 2);
    EXPECT_EQ(Present(), nullptr);                    // lost, asked once
    EXPECT_EQ(GrCameraBeginUpdate(camera_), nullptr); // lost, asked twice
    // No end update follows a refused begin update, so the test takes the current camera back
    // itself before it tries again.
    GrEngine()->curCamera = nullptr;
    EXPECT_EQ(grD3D8Camera.inScene, 0u);
    EXPECT_TRUE(recorder->Calls("reset").empty());
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_); // can be reset now
    EXPECT_EQ(recorder->Calls("reset").size(), 1u);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    EXPECT_NE(Present(), nullptr);
}

TEST_F(Presentation, AResetRefusedAfterALossRereadsTheDesktopFormat)
{
    StartWithCamera();
    RecordingDevice* recorder = Record();
    D3D8_LoseDevice(device_, 1);
    EXPECT_EQ(Present(), nullptr);
    // While the device was lost the desktop went to 16 bits.
    D3D8AdapterProfile p = TestProfile();
    p.desktop.Format = D3DFMT_R5G6B5;
    D3D8_SetAdapterProfile(p);
    // The single refusal hits the first reset of the begin update. The driver must then read the
    // desktop format again and make a second attempt, which gives the two resets counted below.
    // The one lost answer above kept the present from resetting before the desktop changed.
    D3D8_FailNextReset(device_);
    recorder->calls.clear();
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    EXPECT_EQ(recorder->Calls("reset").size(), 2u);
    // The new format has to arrive in the present parameters, in the current mode and in its
    // depth, or later choices made from them would disagree with the back buffer.
    EXPECT_EQ(grD3D8.presentParameters.BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(grD3D8.currentMode.mode.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(grD3D8.currentMode.depth, 16u);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    // Full red is the highest value of the 5-bit channel and reads back as exactly 0xFF; a value
    // in between could come back rounded from the 16-bit buffer.
    Clear(0xFF, 0, 0);
    ASSERT_NE(Present(), nullptr);
    EXPECT_EQ(Pixel(LastFrame(), 5, 5), 0xFFFF0000u);
}

TEST_F(Presentation, AResizedWindowGetsABackBufferOfItsNewSize)
{
    StartWithCamera();
    SizeWindow(800, 600);
    frameBuffer_->width = 800;
    frameBuffer_->height = 600;
    Clear(0x11, 0x22, 0x33);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    UINT w = 0;
    UINT h = 0;
    const std::vector<std::uint32_t> frame = LastFrame(&w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    ASSERT_EQ(frame.size(), 800u * 600u);
    // The corner (799, 599) lies outside the old 640 x 480 buffer, so its colour shows that the
    // clear filled a buffer of the new size. The last argument is the row width, which here is not
    // 640.
    EXPECT_EQ(Pixel(frame, 799, 599, 800), 0xFF112233u);
    EXPECT_EQ(grD3D8.currentMode.mode.Width, 800u);
    EXPECT_EQ(grD3D8.currentMode.mode.Height, 600u);
}

TEST_F(Presentation, AResizeTheDeviceCannotFollowPutsTheWindowBack)
{
    StartWithCamera();
    SizeWindow(800, 600);
    // The camera's raster is left at its old size in this test. Once the reset for 800 x 600 is
    // refused, the window has to return to 640 x 480 so that window, raster and back buffer agree
    // again.
    D3D8_FailNextReset(device_);
    Clear(0x11, 0x22, 0x33);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    RECT client{};
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right - client.left, 640);
    EXPECT_EQ(client.bottom - client.top, 480);
    UINT w = 0;
    UINT h = 0;
    LastFrame(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
}

TEST_F(Presentation, ACameraAttachedToAnotherWindowDrawsThroughAChainOfItsOwn)
{
    StartWithCamera();
    HWND other = CreateWindowExA(0, "DriverTest", "other", 0x80000000u, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(static_cast<bool>(other));
    RECT client{};
    GetClientRect(other, &client);
    // The square drawn below reaches to 30, and the background is read 3 pixels in from the far
    // corner. A side above 40 puts that pixel at 38 or beyond, clear of the square.
    ASSERT_GT(client.right, 40);
    ASSERT_GT(client.bottom, 40);

    EXPECT_EQ(GrD3D8CameraAttachWindow(camera_, window_), 0) << "not the main window";
    ASSERT_EQ(GrD3D8CameraAttachWindow(camera_, other), 1);
    // The camera's old rasters went; the new ones are the window's size.
    frameBuffer_ = camera_->frameBuffer;
    zBuffer_ = camera_->zBuffer;
    ASSERT_NE(frameBuffer_, nullptr);
    ASSERT_NE(zBuffer_, nullptr);
    EXPECT_EQ(frameBuffer_->width, client.right);
    EXPECT_EQ(frameBuffer_->height, client.bottom);
    EXPECT_EQ(zBuffer_->width, client.right);
    EXPECT_EQ(zBuffer_->height, client.bottom);

    Clear(0, 0xFF, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    GrIm2DVertex square[4] = {ScreenVertex(10, 10, 0xFF0000), ScreenVertex(30, 10, 0xFF0000),
                              ScreenVertex(10, 30, 0xFF0000), ScreenVertex(30, 30, 0xFF0000)};
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, square, 4), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    UINT w = 0;
    UINT h = 0;
    std::vector<std::uint32_t> frame = LastFrame(&w, &h);
    ASSERT_EQ(w, static_cast<UINT>(client.right));
    ASSERT_EQ(h, static_cast<UINT>(client.bottom));
    EXPECT_EQ(Pixel(frame, 20, 20, static_cast<int>(w)), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, static_cast<int>(w) - 3, static_cast<int>(h) - 3, static_cast<int>(w)), 0xFF00FF00u);

    // A resized window gets a chain and rasters of its new size at the next
    // begin update.
    SetWindowPos(other, HWND{}, 0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(other, &client);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    frameBuffer_ = camera_->frameBuffer;
    zBuffer_ = camera_->zBuffer;
    ASSERT_NE(frameBuffer_, nullptr);
    EXPECT_EQ(frameBuffer_->width, client.right);
    EXPECT_EQ(frameBuffer_->height, client.bottom);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    // The clear waits until the begin update has put the new rasters in place, so the frame read
    // back belongs to the chain of the new size.
    Clear(0, 0, 0xFF);
    ASSERT_NE(Present(), nullptr);
    frame = LastFrame(&w, &h);
    EXPECT_EQ(w, static_cast<UINT>(client.right));
    EXPECT_EQ(h, static_cast<UINT>(client.bottom));
    EXPECT_EQ(Pixel(frame, 5, 5, static_cast<int>(w)), 0xFF0000FFu);

    // The camera goes first because its chain presents into this window.
    DestroyCamera();
    DestroyWindow(other);
}

TEST_F(Presentation, NothingIsDrawnIntoAMinimisedOrEmptyWindow)
{
    StartWithCamera();
    struct Case {
        const char* name;
        void (*shrink)(HWND window);
    };
    // Lambdas without captures convert to plain function pointers, so each case can carry its own
    // way of shrinking the window.
    const Case cases[] = {
        {"minimised", [](HWND w) { ShowWindow(w, SW_MINIMIZE); }},
        {"zero height", [](HWND w) { SetWindowPos(w, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER); }},
    };
    for (const Case& c : cases) {
        c.shrink(window_);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), nullptr) << c.name;
        // As after any refused begin update, the current camera is taken back by hand.
        GrEngine()->curCamera = nullptr;
        const GrRGBA colour = {1, 2, 3, 255};
        EXPECT_EQ(GrCameraClear(camera_, &colour, grCAMERACLEARIMAGE), nullptr) << c.name;
        // Both steps run for both cases: the first undoes the minimising, the second the zero
        // size. The update and present that follow show that a refusal leaves nothing behind that
        // blocks later drawing.
        ShowWindow(window_, SW_RESTORE);
        SizeWindow(kWidth, kHeight);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_) << c.name << ": restored";
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
        ASSERT_NE(Present(), nullptr);
    }
}

} // namespace
