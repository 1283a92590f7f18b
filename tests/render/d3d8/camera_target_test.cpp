// Cameras that draw somewhere else than the main window's back buffer: a
// camera texture (a render-target texture drawn into directly, or a plain
// texture drawn in the back buffer and copied in at end update) and a camera
// on another window's swap chain.  The rasters' device side is given to the
// driver by a table the test keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "tests/render/d3d8/camera_fixture.h"

namespace {

// Keyed by the raster's address and filled with bare pointers. The rasters are locals of the
// tests, so an entry has to be gone before its raster, texture or surface is.
std::map<const GrRaster*, GrD3D8RasterTarget> targets;

// Answers 0 and leaves *target untouched for a raster that is not in the table. The fixture's own
// frame and z rasters are never entered, so they take this path.
int QueryTarget(const GrRaster* raster, GrD3D8RasterTarget* target)
{
    auto it = targets.find(raster);
    if (it == targets.end()) {
        return 0;
    }
    *target = it->second;
    return 1;
}

class CameraTargets : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        targets.clear();
    }

    // The test's table answers for the rasters from here on (the driver's
    // raster module installs its own at device start).
    void StartWithCameraAndTargets()
    {
        StartWithCamera();
        const GrD3D8RasterDeviceHooks hooks = {QueryTarget, nullptr, nullptr, nullptr};
        GrD3D8SetRasterDeviceHooks(&hooks);
    }

    void TearDown() override
    {
        // Undone in the reverse order of the set-up: the hooks first, then the table that
        // QueryTarget reads, then the base fixture.
        GrD3D8SetRasterDeviceHooks(nullptr);
        targets.clear();
        CameraTest::TearDown();
    }

    // Reads one pixel of a surface (0xFFRRGGBB).
    static std::uint32_t SurfacePixel(IDirect3DSurface8* surface, int x, int y)
    {
        D3DLOCKED_RECT locked{};
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void. A failed lock leaves pBits null and gives 0, which matches no expected
        // colour, since a pixel that was read has 0xFF on top.
        EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        if (!locked.pBits) {
            return 0;
        }
        std::uint32_t value = 0;
        // Rows are Pitch bytes apart, which may be more than width * 4, and a pixel is taken as 4
        // bytes, so only 32-bit surfaces can be read. With a pitch of 256, pixel (20, 20) is at 20
        // * 256 + 20 * 4 = 5200.
        std::memcpy(&value, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        surface->UnlockRect();
        // The top byte of an X8R8G8B8 pixel has no defined value, so it is set to 0xFF to make
        // comparisons exact.
        return value | 0xFF000000u;
    }
};

TEST_F(CameraTargets, ACameraTextureIsDrawnDirectlyOrCopiedInAtEndUpdate)
{
    struct Case {
        const char* name;
        DWORD usage;
        D3DPOOL pool;
        bool backBufferTouched; // drawn in the back buffer first
    };
    const Case cases[] = {
        {"render-target texture", D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false},
        {"texture that cannot be a render target", 0, D3DPOOL_MANAGED, true},
    };
    for (const Case& c : cases) {
        // The engine is started afresh for each case, so the second does not inherit back buffer
        // contents or camera state from the first.
        StartWithCameraAndTargets();
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(device_->CreateTexture(64, 64, 1, c.usage, D3DFMT_X8R8G8B8, c.pool, &texture), D3D_OK) << c.name;

        // The main window is cleared blue through the camera's usual rasters.
        Clear(0, 0, 0xFF);

        GrRaster cameraTexture{};
        MakeRaster(&cameraTexture, grRASTERTYPECAMERATEXTURE, 64, 64);
        // Only the texture is given here. The window test below fills the surface, window and swap
        // chain places instead.
        targets[&cameraTexture] = GrD3D8RasterTarget{texture, nullptr, 0, 0, HWND{}, nullptr};
        camera_->frameBuffer = &cameraTexture;
        camera_->zBuffer = nullptr;

        Clear(0xFF, 0, 0, grCAMERACLEARIMAGE | grCAMERACLEARZ);
        ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_) << c.name;
        // The flag is raised only between begin and end update, and only for the texture that
        // cannot be a target. It must be 0 again after the end.
        EXPECT_EQ(grD3D8Camera.renderTargetRefused, c.backBufferTouched ? 1u : 0u) << c.name;
        // The square spans 10 to 30 both ways, so (20, 20) lies inside it and (50, 50) is outside
        // but still within the 64x64 texture.
        GrIm2DVertex square[4] = {ScreenVertex(10, 10, 0x00FF00), ScreenVertex(30, 10, 0x00FF00),
                                  ScreenVertex(10, 30, 0x00FF00), ScreenVertex(30, 30, 0x00FF00)};
        EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, square, 4), 1) << c.name;
        ASSERT_EQ(GrCameraEndUpdate(camera_), camera_) << c.name;
        EXPECT_EQ(grD3D8Camera.renderTargetRefused, 0u) << c.name;

        IDirect3DSurface8* surface = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
        EXPECT_EQ(SurfacePixel(surface, 20, 20), 0xFF00FF00u) << c.name << ": square in the texture";
        EXPECT_EQ(SurfacePixel(surface, 50, 50), 0xFFFF0000u) << c.name << ": cleared texture";
        surface->Release();

        // The device draws into its own back buffer again.
        IDirect3DSurface8* target = nullptr;
        ASSERT_EQ(device_->GetRenderTarget(&target), D3D_OK);
        EXPECT_EQ(target, grD3D8.frameBufferSurface) << c.name;
        // A copied texture leaves its green square behind in the back buffer, while a direct one
        // leaves the blue of the first clear. (100, 100) is beyond 64x64 and stays blue in both
        // cases, so the red clear must not spread past the texture's area.
        EXPECT_EQ(SurfacePixel(target, 20, 20), c.backBufferTouched ? 0xFF00FF00u : 0xFF0000FFu) << c.name;
        EXPECT_EQ(SurfacePixel(target, 100, 100), 0xFF0000FFu) << c.name;
        target->Release();

        // The camera gets its usual rasters back before cameraTexture goes out of scope, and the
        // table is emptied before the texture it points to is released.
        camera_->frameBuffer = frameBuffer_;
        camera_->zBuffer = zBuffer_;
        targets.clear();
        texture->Release();
        StopEngine();
    }
}

TEST_F(CameraTargets, ACameraOnAnotherWindowClearsDrawsAndPresentsThere)
{
    StartWithCameraAndTargets();
    HWND other = CreateWindowExA(0, "DriverTest", "other", 0x80000000u, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(static_cast<bool>(other));
    RECT client{};
    GetClientRect(other, &client);
    // The client size is read back instead of assuming the 200 x 100 asked for, and everything
    // below is measured against it.
    const int w = client.right;
    const int h = client.bottom;
    // Above 40, the corner probe at w - 5 is at least 36 and so stays clear of the square, which
    // ends at 30.
    ASSERT_GT(w, 40);
    ASSERT_GT(h, 40);

    D3DPRESENT_PARAMETERS pp = grD3D8.presentParameters;
    // With zero sizes Direct3D takes the back buffer size of a windowed chain from hDeviceWindow,
    // so it matches the client area measured above.
    pp.BackBufferWidth = 0;
    pp.BackBufferHeight = 0;
    pp.hDeviceWindow = other;
    pp.EnableAutoDepthStencil = 0;
    IDirect3DSwapChain8* chain = nullptr;
    ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
    IDirect3DSurface8* backBuffer = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);

    GrRaster windowRaster{};
    MakeRaster(&windowRaster, grRASTERTYPECAMERA, w, h);
    targets[&windowRaster] = GrD3D8RasterTarget{nullptr, backBuffer, 0, 0, other, chain};
    camera_->frameBuffer = &windowRaster;
    camera_->zBuffer = nullptr;

    Clear(0, 0xFF, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    D3DVIEWPORT8 viewport{};
    device_->GetViewport(&viewport);
    // The viewport has to follow the window's raster, not the main window's back buffer.
    EXPECT_EQ(viewport.Width, static_cast<DWORD>(w));
    EXPECT_EQ(viewport.Height, static_cast<DWORD>(h));
    GrIm2DVertex square[4] = {ScreenVertex(10, 10, 0xFF0000), ScreenVertex(30, 10, 0xFF0000),
                              ScreenVertex(10, 30, 0xFF0000), ScreenVertex(30, 30, 0xFF0000)};
    EXPECT_EQ(GrIm2DRenderPrimitive(grPRIMTYPETRISTRIP, square, 4), 1);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    IDirect3DSurface8* target = nullptr;
    ASSERT_EQ(device_->GetRenderTarget(&target), D3D_OK);
    EXPECT_EQ(target, grD3D8.frameBufferSurface) << "the device's own target is back after the update";
    target->Release();

    ASSERT_EQ(GrRasterShowRaster(&windowRaster, WindowWord(), 0), &windowRaster);
    UINT fw = 0;
    UINT fh = 0;
    const std::vector<std::uint32_t> frame = LastFrame(&fw, &fh);
    // The size ties the presented frame to the second window, and must hold before the pixels are
    // indexed with w as the row length.
    ASSERT_EQ(fw, static_cast<UINT>(w));
    ASSERT_EQ(fh, static_cast<UINT>(h));
    EXPECT_EQ(Pixel(frame, 20, 20, w), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, w - 5, h - 5, w), 0xFF00FF00u);

    // An empty window refuses the update.
    SetWindowPos(other, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(GrCameraBeginUpdate(camera_), nullptr);
    // The refused begin has no matching end update, so the test clears the current camera itself.
    GrEngine()->curCamera = nullptr;

    camera_->frameBuffer = frameBuffer_;
    targets.clear();
    backBuffer->Release();
    chain->Release();
    DestroyWindow(other);
}

} // namespace
