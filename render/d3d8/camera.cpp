// The driver's camera functions: begin and end of a camera's update (view
// and projection transforms, render target and viewport, the scene bracket),
// camera clears, presenting a raster, the reaction to a resized window or a
// lost device (release what lives in the default pool, reset, restore), and
// cameras that draw into another window through an additional swap chain.
#include <cstring>

#include "platform/win32/win32.h"
#include "render/core/camera.h"
#include "render/core/engine.h"
#include "render/core/frame.h"
#include "render/core/freelist.h"
#include "render/core/matrix.h"
#include "render/core/raster.h"
#include "render/d3d8/d3d8_local.h"

GrD3D8CameraState grD3D8Camera{};

namespace {

// Process lifetime: installed by the raster module.
GrD3D8RasterDeviceHooks rasterHooks{};

// The library's clear flags (image, Z, stencil) have the device's values.
constexpr DWORD kClearModes[8] = {0, 1, 2, 3, 4, 5, 6, 7};

IDirect3DDevice8* Device() { return grD3D8.device; }

bool Windowed() { return grD3D8.presentParameters.Windowed != 0; }

bool DeviceSide(const GrRaster* raster, GrD3D8RasterTarget* target)
{
    *target = GrD3D8RasterTarget{};
    return raster && rasterHooks.query && rasterHooks.query(raster, target);
}

bool HasSwapChain(const GrRaster* raster)
{
    GrD3D8RasterTarget t;
    return DeviceSide(raster, &t) && t.swapChain != nullptr;
}

bool ClientSize(HWND window, std::uint32_t* width, std::uint32_t* height)
{
    RECT r{};
    if (!GetClientRect(window, &r)) {
        return false;
    }
    *width = r.right > r.left ? static_cast<std::uint32_t>(r.right - r.left) : 0;
    *height = r.bottom > r.top ? static_cast<std::uint32_t>(r.bottom - r.top) : 0;
    return true;
}

void RestoreOwnTarget() { Device()->SetRenderTarget(grD3D8.frameBufferSurface, grD3D8.depthSurface); }

// The surface a camera texture draws into: the face or level 0 of its top
// raster's texture, with a reference the caller releases.
IDirect3DSurface8* CameraTextureSurface(const GrRaster* raster)
{
    GrD3D8RasterTarget own;
    GrD3D8RasterTarget top;
    if (!DeviceSide(raster, &own) || !DeviceSide(raster->parent, &top) || !top.texture) {
        return nullptr;
    }
    IDirect3DSurface8* surface = nullptr;
    HRESULT hr;
    if (own.cubeMap) {
        hr = static_cast<IDirect3DCubeTexture8*>(top.texture)
                 ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(own.face), 0, &surface);
    } else {
        hr = static_cast<IDirect3DTexture8*>(top.texture)->GetSurfaceLevel(0, &surface);
    }
    return D3D_SUCCEEDED(hr) ? surface : nullptr;
}

// Makes a camera texture the render target; false (drawing then goes to the
// device's own target) when its surface is not a render target or the switch
// fails.  *surface receives the texture's surface either way (or null).
bool TargetCameraTexture(const GrCamera* camera, IDirect3DSurface8** surface)
{
    *surface = CameraTextureSurface(camera->frameBuffer);
    if (!*surface) {
        return false;
    }
    D3DSURFACE_DESC desc{};
    (*surface)->GetDesc(&desc);
    if (!(desc.Usage & D3DUSAGE_RENDERTARGET)) {
        return false;
    }
    IDirect3DSurface8* depth = nullptr;
    GrD3D8RasterTarget z;
    if (camera->zBuffer && DeviceSide(camera->zBuffer->parent, &z)) {
        depth = z.surface;
    }
    return D3D_SUCCEEDED(Device()->SetRenderTarget(*surface, depth));
}

// Copies the raster's rectangle of the device's render target into the
// texture surface at the same place.
void CopyFromBackBuffer(const GrRaster* raster, IDirect3DSurface8* surface)
{
    const RECT rect = {raster->nOffsetX, raster->nOffsetY, raster->nOffsetX + raster->width,
                       raster->nOffsetY + raster->height};
    const POINT point = {raster->nOffsetX, raster->nOffsetY};
    Device()->CopyRects(grD3D8.frameBufferSurface, &rect, 1, surface, &point);
}

HRESULT ResetDevice() { return Device()->Reset(&grD3D8.presentParameters); }

// Release, reset, fetch the surfaces, restore.  The reset's result.
HRESULT ResetAndRestore()
{
    GrD3D8DeviceResetRelease();
    const HRESULT hr = ResetDevice();
    if (D3D_SUCCEEDED(hr)) {
        GrD3D8FetchSurfaces();
        GrD3D8DeviceResetRestore();
    }
    return hr;
}

// A reset leaves the back buffer's contents undefined, so a reset made just
// before a present (a change of vertical sync) would show an empty frame:
// the finished picture waits in a system-memory copy across the reset.
HRESULT ResetKeepingFrame()
{
    IDirect3DSurface8* back = nullptr;
    IDirect3DSurface8* copy = nullptr;
    if (D3D_SUCCEEDED(Device()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        if (D3D_SUCCEEDED(Device()->CreateImageSurface(desc.Width, desc.Height, desc.Format, &copy)) &&
            D3D_FAILED(Device()->CopyRects(back, nullptr, 0, copy, nullptr))) {
            copy->Release();
            copy = nullptr;
        }
        back->Release();
    }
    const HRESULT hr = ResetAndRestore();
    if (copy) {
        if (D3D_SUCCEEDED(hr) && D3D_SUCCEEDED(Device()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
            Device()->CopyRects(copy, nullptr, 0, back, nullptr);
            back->Release();
        }
        copy->Release();
    }
    return hr;
}

// The main window's client area became width x height: the back buffer
// follows it (a window larger than the device can draw into is first made
// the largest size it can), or, when that cannot be done, the window goes
// back to the size of the current mode.  False when the update must fail.
bool ResizeMainWindow(std::uint32_t width, std::uint32_t height)
{
    if (Windowed()) {
        GrD3D8FitWindowToCaps(grD3D8.window, &width, &height);
    }
    GrD3D8DeviceResetRelease();
    D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
    if (D3D_SUCCEEDED(Device()->TestCooperativeLevel()) && Windowed()) {
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        if (D3D_SUCCEEDED(ResetDevice())) {
            GrD3D8FetchSurfaces();
            if (GrD3D8DeviceResetRestore()) {
                grD3D8.currentMode.mode.Width = width;
                grD3D8.currentMode.mode.Height = height;
                return true;
            }
        }
    }
    GrD3D8DeviceResetRelease();
    if (!Windowed()) {
        return false;
    }
    const std::uint32_t oldWidth = grD3D8.currentMode.mode.Width;
    const std::uint32_t oldHeight = grD3D8.currentMode.mode.Height;
    pp.BackBufferWidth = oldWidth;
    pp.BackBufferHeight = oldHeight;
    if (D3D_FAILED(ResetDevice())) {
        return false;
    }
    const HWND window = grD3D8.window;
    LONG style = GetWindowLongA(window, GWL_STYLE);
    if (static_cast<DWORD>(style) & WS_MAXIMIZE) {
        style = static_cast<LONG>(static_cast<DWORD>(style) & ~WS_MAXIMIZE);
        SetWindowLongA(window, GWL_STYLE, style);
    }
    RECT r = {0, 0, static_cast<LONG>(oldWidth), static_cast<LONG>(oldHeight)};
    AdjustWindowRectEx(&r, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    GrD3D8FetchSurfaces();
    GrD3D8DeviceResetRestore();
    return true;
}

// Client-size checks of the main window before drawing: a zero-sized or
// minimised window refuses; a changed size resizes the back buffer.
bool MainWindowReady()
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!ClientSize(grD3D8.window, &width, &height) || width == 0 || height == 0 || IsIconic(grD3D8.window)) {
        return false;
    }
    if (width != grD3D8.currentMode.mode.Width || height != grD3D8.currentMode.mode.Height) {
        return ResizeMainWindow(width, height);
    }
    return true;
}

// Client-size checks of another window: a zero size refuses; a changed size
// attaches the camera again (new chain and rasters), else the Z raster
// follows the client size.
bool OtherWindowReady(GrCamera* camera, const GrD3D8RasterTarget& target)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!ClientSize(target.window, &width, &height) || width == 0 || height == 0) {
        return false;
    }
    const GrRaster* raster = camera->frameBuffer;
    if (static_cast<std::uint32_t>(raster->width) != width || static_cast<std::uint32_t>(raster->height) != height) {
        return GrD3D8CameraAttachWindow(camera, target.window) != 0;
    }
    if (camera->zBuffer && (static_cast<std::uint32_t>(camera->zBuffer->width) != width ||
                            static_cast<std::uint32_t>(camera->zBuffer->height) != height)) {
        GrRasterDestroy(camera->zBuffer);
        camera->zBuffer =
            GrRasterCreate(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, grRASTERTYPEZBUFFER);
    }
    return true;
}

// Makes the chain's back buffer (and the Z raster's surface) the target;
// true when a depth surface is bound.
bool SetSwapChainTarget(const GrCamera* camera)
{
    GrD3D8RasterTarget colour;
    GrD3D8RasterTarget depth;
    DeviceSide(camera->frameBuffer, &colour);
    const bool hasDepth = camera->zBuffer && DeviceSide(camera->zBuffer, &depth) && depth.surface;
    Device()->SetRenderTarget(colour.surface, hasDepth ? depth.surface : nullptr);
    return hasDepth;
}

void SetViewport(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    const D3DVIEWPORT8 viewport = {static_cast<DWORD>(x),
                                   static_cast<DWORD>(y),
                                   static_cast<DWORD>(width),
                                   static_cast<DWORD>(height),
                                   0.0f,
                                   1.0f};
    Device()->SetViewport(&viewport);
}

// The view matrix: the inverse of the camera frame's world matrix with x
// mirrored (the frame's right vector points to the left of the screen).
void SendViewTransform(const GrCamera* camera)
{
    GrMatrix inverse{};
    GrFrame* frame = GrCameraGetFrame(camera);
    if (frame) {
        GrMatrixInvert(&inverse, GrFrameGetLTM(frame));
    } else {
        inverse.right = {1, 0, 0};
        inverse.up = {0, 1, 0};
        inverse.at = {0, 0, 1};
        inverse.pos = {0, 0, 0};
    }
    const GrV3d* rows[4] = {&inverse.right, &inverse.up, &inverse.at, &inverse.pos};
    D3DMATRIX view{};
    for (int i = 0; i < 4; ++i) {
        view.m[i][0] = -rows[i]->x;
        view.m[i][1] = rows[i]->y;
        view.m[i][2] = rows[i]->z;
        view.m[i][3] = i == 3 ? 1.0f : 0.0f;
    }
    GrD3D8SetTransform(D3DTS_VIEW, &view);
}

void SendProjectionTransform(const GrCamera* camera)
{
    D3DMATRIX p{};
    p.m[0][0] = camera->recipViewWindow.x;
    p.m[1][1] = camera->recipViewWindow.y;
    p.m[2][0] = camera->viewOffset.x * camera->recipViewWindow.x;
    p.m[2][1] = camera->viewOffset.y * camera->recipViewWindow.y;
    p.m[3][0] = -p.m[2][0];
    p.m[3][1] = -p.m[2][1];
    const float range = camera->farPlane - camera->nearPlane;
    if (camera->projectionType == grPARALLEL) {
        p.m[2][2] = 1.0f / range;
        p.m[2][3] = 0.0f;
        p.m[3][3] = 1.0f;
    } else {
        p.m[2][2] = camera->farPlane / range;
        p.m[2][3] = 1.0f;
        p.m[3][3] = 0.0f;
    }
    p.m[3][2] = -p.m[2][2] * camera->nearPlane;
    GrD3D8SetTransform(D3DTS_PROJECTION, &p);
}

} // namespace

void GrD3D8SetRasterDeviceHooks(const GrD3D8RasterDeviceHooks* hooks)
{
    rasterHooks = hooks ? *hooks : GrD3D8RasterDeviceHooks{};
}

// ---- Device reset ------------------------------------------------------------------------

void GrD3D8DeviceResetRelease()
{
    GrD3D8DrawCachesInvalidate();
    GrD3D8TransformCacheReset();
    std::memset(&grD3D8.material, 0, sizeof grD3D8.material);
    if (IDirect3DDevice8* device = Device()) {
        for (DWORD stage = 0; stage < 8; ++stage) {
            device->SetTexture(stage, nullptr);
        }
        device->SetStreamSource(0, nullptr, 0);
        device->SetIndices(nullptr, 0);
    }
    GrD3D8Im2DClose();
    GrD3D8Im3DIndexBufferDestroy();
    GrD3D8PixelShadersRelease();
    GrD3D8SharedVertexBuffersRelease();
    if (GrD3D8HasHardwareTnL()) {
        GrD3D8DynamicVertexBuffersRelease();
    }
    if (rasterHooks.releaseVideoMemory) {
        rasterHooks.releaseVideoMemory();
    }
    GrFreeListPurgeAllFreeLists();
}

int GrD3D8DeviceResetRestore()
{
    if (rasterHooks.restoreVideoMemory && !rasterHooks.restoreVideoMemory()) {
        return 0;
    }
    if (GrD3D8HasHardwareTnL() && !GrD3D8DynamicVertexBuffersRestore()) {
        return 0;
    }
    if (!GrD3D8PixelShadersRestore()) {
        return 0;
    }
    GrD3D8RenderStateReset();
    GrD3D8LightsRestore();
    if (!GrD3D8Im2DOpen()) {
        return 0;
    }
    if (!GrD3D8Im3DIndexBufferCreate()) {
        return 0;
    }
    return GrD3D8SharedVertexBuffersCreate();
}

// ---- Scene bracket, camera update ---------------------------------------------------------

int GrD3D8BeginScene()
{
    if (grD3D8Camera.inScene) {
        return 1;
    }
    IDirect3DDevice8* device = Device();
    if (!device) {
        return 0;
    }
    HRESULT hr = device->TestCooperativeLevel();
    if (hr == D3DERR_DEVICENOTRESET) {
        GrD3D8DeviceResetRelease();
        hr = ResetDevice();
        if (hr == D3DERR_INVALIDCALL && Windowed()) {
            // The desktop format may have changed under a windowed device.
            D3DDISPLAYMODE desktop{};
            grD3D8.d3d->GetAdapterDisplayMode(grD3D8.adapter, &desktop);
            grD3D8.currentMode.mode.Format = desktop.Format;
            grD3D8.presentParameters.BackBufferFormat = desktop.Format;
            grD3D8.currentMode.depth = GrD3D8FormatDepth(desktop.Format);
            hr = ResetDevice();
        }
        if (D3D_SUCCEEDED(hr)) {
            GrD3D8FetchSurfaces();
            GrD3D8DeviceResetRestore();
        }
    }
    if (D3D_FAILED(hr)) {
        return 0;
    }
    if (D3D_SUCCEEDED(device->BeginScene())) {
        grD3D8Camera.inScene = 1;
    }
    return static_cast<int>(grD3D8Camera.inScene);
}

int GrD3D8CameraBeginUpdate(void*, void* cameraIn, std::int32_t)
{
    auto* camera = static_cast<GrCamera*>(cameraIn);
    if (!camera || !Device()) {
        return 0;
    }
    GrD3D8FPUSetSinglePrecisionNoSave();
    grD3D8Camera.currentCamera = camera;
    SendViewTransform(camera);
    SendProjectionTransform(camera);

    GrRaster* raster = camera->frameBuffer;
    GrD3D8RasterTarget target;
    if (raster && DeviceSide(raster, &target) && target.swapChain) {
        if (!OtherWindowReady(camera, target)) {
            return 0;
        }
        raster = camera->frameBuffer;
        if (!raster) {
            return 0;
        }
        SetSwapChainTarget(camera);
    } else {
        if (!MainWindowReady()) {
            return 0;
        }
        if (raster && raster->cType == grRASTERTYPECAMERATEXTURE) {
            IDirect3DSurface8* surface = nullptr;
            grD3D8Camera.renderTargetRefused = TargetCameraTexture(camera, &surface) ? 0 : 1;
            if (surface) {
                surface->Release();
            }
        }
    }
    if (raster) {
        SetViewport(raster->nOffsetX, raster->nOffsetY, raster->width, raster->height);
    }
    return GrD3D8BeginScene();
}

int GrD3D8CameraEndUpdate(void*, void* cameraIn, std::int32_t)
{
    auto* camera = static_cast<GrCamera*>(cameraIn);
    const GrRaster* raster = camera ? camera->frameBuffer : nullptr;
    if (raster && Device()) {
        const bool swapChain = HasSwapChain(raster);
        const bool cameraTexture = raster->cType == grRASTERTYPECAMERATEXTURE;
        if (!swapChain && cameraTexture && grD3D8Camera.renderTargetRefused) {
            if (IDirect3DSurface8* surface = CameraTextureSurface(raster)) {
                CopyFromBackBuffer(raster, surface);
                surface->Release();
            }
            grD3D8Camera.renderTargetRefused = 0;
        }
        if (cameraTexture || swapChain) {
            RestoreOwnTarget();
        }
    }
    grD3D8Camera.currentCamera = nullptr;
    return 1;
}

// ---- Clear -----------------------------------------------------------------------------------

int GrD3D8CameraClear(void* cameraIn, void* colourIn, std::int32_t flags)
{
    auto* camera = static_cast<GrCamera*>(cameraIn);
    if (!camera || !camera->frameBuffer || !Device() || flags < 0) {
        return 0;
    }
    const auto* rgba = static_cast<const GrRGBA*>(colourIn);
    D3DCOLOR colour = 0;
    if ((flags & grCAMERACLEARIMAGE) && rgba) {
        colour = static_cast<D3DCOLOR>(rgba->alpha) << 24 | static_cast<D3DCOLOR>(rgba->red) << 16 |
                 static_cast<D3DCOLOR>(rgba->green) << 8 | rgba->blue;
    }
    const DWORD mode = kClearModes[flags & 7];
    const DWORD stencil = grD3D8Camera.stencilClearValue;

    GrD3D8RasterTarget target;
    if (DeviceSide(camera->frameBuffer, &target) && target.swapChain) {
        if (!OtherWindowReady(camera, target) || !camera->frameBuffer) {
            return 0;
        }
        // Without a depth surface behind the chain only the colour can be
        // cleared; asking for Z as well would make the device refuse it all.
        const bool hasDepth = SetSwapChainTarget(camera);
        SetViewport(0, 0, camera->frameBuffer->width, camera->frameBuffer->height);
        Device()->Clear(0, nullptr, hasDepth ? mode : (mode & D3DCLEAR_TARGET), colour, 1.0f, stencil);
        RestoreOwnTarget();
        return 1;
    }

    if (!MainWindowReady()) {
        return 0;
    }
    const GrRaster* raster = camera->frameBuffer;
    if (raster->cType == grRASTERTYPECAMERATEXTURE) {
        IDirect3DSurface8* surface = nullptr;
        const bool switched = TargetCameraTexture(camera, &surface);
        // Changing the render target resets the viewport to the whole of the
        // new target: the raster's rectangle is set after the switch, or a
        // sub-raster's clear would cover the whole texture.
        SetViewport(raster->nOffsetX, raster->nOffsetY, raster->width, raster->height);
        const DWORD textureMode = camera->zBuffer ? mode : (mode & D3DCLEAR_TARGET);
        Device()->Clear(0, nullptr, textureMode, colour, 1.0f, stencil);
        if (!switched && surface) {
            CopyFromBackBuffer(raster, surface);
        }
        RestoreOwnTarget();
        if (surface) {
            surface->Release();
        }
        return 1;
    }

    SetViewport(raster->nOffsetX, raster->nOffsetY, raster->width, raster->height);
    // A Z clear also clears the stencil when the depth format has one.
    DWORD deviceMode = 0;
    if (flags & grCAMERACLEARIMAGE) {
        deviceMode |= D3DCLEAR_TARGET;
    }
    if (flags & grCAMERACLEARZ) {
        deviceMode |= D3DCLEAR_ZBUFFER;
    }
    if ((flags & (grCAMERACLEARZ | grCAMERACLEARSTENCIL)) && grD3D8.hasStencil) {
        deviceMode |= D3DCLEAR_STENCIL;
    }
    Device()->Clear(0, nullptr, deviceMode, colour, 1.0f, stencil);
    return 1;
}

// ---- Present ---------------------------------------------------------------------------------

int GrD3D8RasterShowRaster(void* rasterIn, void*, std::int32_t flags)
{
    IDirect3DDevice8* device = Device();
    if (!device) {
        return 0;
    }
    if (grD3D8Camera.inScene) {
        device->EndScene();
        grD3D8Camera.inScene = 0;
    }

    // Vertical sync is a property of the presentation: a change resets.
    D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
    const bool vsync = (flags & 1) != 0;
    bool changed = false;
    if (Windowed()) {
        if (vsync && pp.SwapEffect == D3DSWAPEFFECT_COPY) {
            pp.SwapEffect = D3DSWAPEFFECT_COPY_VSYNC;
            changed = true;
        } else if (!vsync && pp.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC) {
            pp.SwapEffect = D3DSWAPEFFECT_COPY;
            changed = true;
        }
    } else {
        if (vsync && pp.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE) {
            pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_ONE;
            changed = true;
        } else if (!vsync && pp.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE) {
            pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
            changed = true;
        }
    }
    if (changed) {
        ResetKeepingFrame();
    }

    GrD3D8RasterTarget target;
    HRESULT hr;
    const bool ownChain = DeviceSide(static_cast<const GrRaster*>(rasterIn), &target) && target.swapChain;
    if (ownChain) {
        hr = target.swapChain->Present(nullptr, nullptr, HWND{}, nullptr);
    } else {
        hr = device->Present(nullptr, nullptr, HWND{}, nullptr);
    }
    if (hr == D3DERR_DEVICELOST && device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
        ResetAndRestore();
        return 0;
    }
    // A main window resized since the last frame draws the next one at its
    // new size (cut to the largest the device can draw into), whether or not
    // a camera begins an update on it: the presented frames follow the
    // window even while nothing is drawn.
    if (D3D_SUCCEEDED(hr) && !ownChain && Windowed()) {
        MainWindowReady();
    }
    return D3D_SUCCEEDED(hr) ? 1 : 0;
}

// ---- Other windows -----------------------------------------------------------------------------

int GrD3D8CameraAttachWindow(GrCamera* camera, HWND window)
{
    if (!camera || !Device() || !Windowed() || window == grD3D8.window || !rasterHooks.setSwapChainTarget) {
        return 0;
    }
    if (camera->frameBuffer) {
        GrRasterDestroy(camera->frameBuffer);
        camera->frameBuffer = nullptr;
    }
    if (camera->zBuffer) {
        GrRasterDestroy(camera->zBuffer);
        camera->zBuffer = nullptr;
    }
    D3DPRESENT_PARAMETERS pp = grD3D8.presentParameters;
    pp.BackBufferWidth = 0;
    pp.BackBufferHeight = 0;
    pp.hDeviceWindow = window;
    pp.EnableAutoDepthStencil = 0;
    IDirect3DSwapChain8* chain = nullptr;
    if (D3D_FAILED(Device()->CreateAdditionalSwapChain(&pp, &chain))) {
        return 0;
    }
    IDirect3DSurface8* backBuffer = nullptr;
    D3DSURFACE_DESC desc{};
    if (D3D_FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) ||
        D3D_FAILED(backBuffer->GetDesc(&desc))) {
        if (backBuffer) {
            backBuffer->Release();
        }
        chain->Release();
        return 0;
    }
    const auto width = static_cast<std::int32_t>(desc.Width);
    const auto height = static_cast<std::int32_t>(desc.Height);
    GrRaster* raster = GrRasterCreate(width, height, 0, grRASTERTYPECAMERA | grRASTERDONTALLOCATE);
    if (!raster) {
        backBuffer->Release();
        chain->Release();
        return 0;
    }
    raster->width = width;
    raster->height = height;
    raster->depth = static_cast<std::int32_t>(GrD3D8FormatDepth(desc.Format));
    // The raster keeps the references to the back buffer and the chain.
    const GrD3D8RasterTarget target = {nullptr, backBuffer, 0, 0, window, chain};
    if (!rasterHooks.setSwapChainTarget(raster, &target)) {
        GrRasterDestroy(raster);
        backBuffer->Release();
        chain->Release();
        return 0;
    }
    camera->frameBuffer = raster;
    camera->zBuffer = GrRasterCreate(width, height, 0, grRASTERTYPEZBUFFER);
    chain->Release();
    return camera->zBuffer ? 1 : 0;
}
