// The device-system handler: the Direct3D object, adapters and video modes,
// multisampling, present parameters and the depth-stencil choice, device
// creation, the processor settings after start, and the driver-side lists
// that live as long as the device.
#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"
#include "render/core/engine.h"
#include "render/core/immediate.h"
#include "render/d3d8/convert.h"
#include "render/d3d8/cpu.h"
#include "render/d3d8/d3d8_local.h"
#include "render/d3d8/nativetex.h"
#include "render/d3d8/raster.h"

// Session lifetime: wiped by the zero initialiser at load, filled by open
// and start, emptied by stop and close.
GrD3D8Driver grD3D8 = [] {
    // The braces zero every field first; the lines below set the fields for which zero is not the
    // wanted start. Stop and Close do not come back here, so these values hold only until
    // something overwrites them.
    GrD3D8Driver d{};
    d.deviceType = D3DDEVTYPE_HAL;
    // Level 1 means no multisampling: Start asks for a sample type only when the level is above 1.
    d.maxMultiSampleLevel = 1;
    d.multiSampleLevel = 1;
    // The largest value acts as no limit, because FillPresentParameters takes the smaller of this
    // and the mode's own rate.
    d.maxRefreshRate = 0xFFFFFFFFu;
    d.vertexShader = 0xFFFFFFFFu;
    d.pixelShader = 0xFFFFFFFFu;
    return d;
}();

namespace {

struct FormatInfo {
    D3DFORMAT format;
    std::uint32_t depth;
    std::int32_t rasterFormat;
};

// Besides giving depth and raster format, this table decides whether a desktop can be used
// windowed: BuildModeList offers entry 0 only for a format found here.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 32, 0x500}, {D3DFMT_X8R8G8B8, 32, 0x600}, {D3DFMT_R5G6B5, 16, 0x200},
    {D3DFMT_X1R5G5B5, 16, 0xA00}, {D3DFMT_A1R5G5B5, 16, 0x100},
};

const FormatInfo* FindFormat(D3DFORMAT format)
{
    // A linear search is enough for so short a table. An unlisted format gives null, which
    // GrD3D8FormatDepth and GrD3D8FormatRasterFormat turn into 0.
    for (const FormatInfo& f : kFormats) {
        if (f.format == format) {
            return &f;
        }
    }
    return nullptr;
}

// Depth-stencil candidates for a 32-bit back buffer, best first.
struct DepthCandidate {
    D3DFORMAT format;
    std::uint32_t hasStencil;
};
// ChooseDepthStencil walks this from the top and stops at the first accepted entry, so the order
// is the preference: formats with stencil come before those without.
constexpr DepthCandidate kDepth32[] = {
    {D3DFMT_D24S8, 1},
    {D3DFMT_D24X4S4, 1},
    {D3DFMT_D32, 0},
    {D3DFMT_D24X8, 0},
};

int StandardNotSupported(void*, void*, std::int32_t) { return 0; }

// The driver's standard functions by slot.  The camera, raster, image and
// native-texture modules of the driver add their entries here; until then
// their slots refuse.
struct StandardFunctionEntry {
    // A negative index marks an entry that GrD3D8SetStandardFunctions must not store.
    std::int32_t index;
    GrStandardFunc function;
};
constexpr StandardFunctionEntry kStandardFunctions[] = {
    {grSTDFUNCBEGINUPDATE, GrD3D8CameraBeginUpdate},
    {grSTDFUNCENDUPDATE, GrD3D8CameraEndUpdate},
    {grSTDFUNCRASTERSHOWRASTER, GrD3D8RasterShowRaster},
    {grSTDFUNCCAMERACLEAR, GrD3D8CameraClear},
    {grSTDFUNCRGBTOPIXEL, GrD3D8RGBToPixel},
    {grSTDFUNCPIXELTORGB, GrD3D8PixelToRGB},
    {grSTDFUNCRASTERCREATE, GrD3D8RasterCreate},
    {grSTDFUNCRASTERDESTROY, GrD3D8RasterDestroy},
    {grSTDFUNCIMAGEGETRASTER, GrD3D8ImageSetFromRaster},
    {grSTDFUNCRASTERSETIMAGE, GrD3D8RasterSetFromImage},
    {grSTDFUNCTEXTURESETRASTER, GrD3D8TextureSetRaster},
    {grSTDFUNCIMAGEFINDRASTERFORMAT, GrD3D8ImageFindRasterFormat},
    {grSTDFUNCSETRASTERCONTEXT, GrD3D8SetRasterContext},
    {grSTDFUNCRASTERSUBRASTER, GrD3D8RasterSubRaster},
    {grSTDFUNCRASTERCLEARRECT, GrD3D8RasterClearRect},
    {grSTDFUNCRASTERCLEAR, GrD3D8RasterClear},
    {grSTDFUNCRASTERLOCK, GrD3D8RasterLock},
    {grSTDFUNCRASTERUNLOCK, GrD3D8RasterUnlock},
    {grSTDFUNCRASTERRENDER, GrD3D8RasterRender},
    {grSTDFUNCRASTERRENDERSCALED, GrD3D8RasterRenderScaled},
    {grSTDFUNCRASTERRENDERFAST, GrD3D8RasterRenderFast},
    {grSTDFUNCPALETTELOCK, GrD3D8RasterLockPalette},
    {grSTDFUNCPALETTEUNLOCK, GrD3D8RasterUnlockPalette},
    {grSTDFUNCRASTERGETMIPLEVELS, GrD3D8RasterGetMipLevels},
    {grSTDFUNCNATIVETEXTUREGETSIZE, GrD3D8NativeTextureGetSize},
    {grSTDFUNCNATIVETEXTUREREAD, GrD3D8NativeTextureRead},
    {grSTDFUNCNATIVETEXTUREWRITE, GrD3D8NativeTextureWrite},
    {-1, nullptr}, // end of the table
};

// A grDEVICEREGISTER request copies this block whole, so its output must have room for all of it,
// while GrD3D8GetDeviceBlock hands out the address of this very object.
GrDeviceBlock deviceBlock = {
    1.0f,
    GrD3D8DeviceSystem,
    0.0f,
    1.0f,
    GrD3D8RenderStateSet,
    GrD3D8RenderStateGet,
    GrD3D8Im2DRenderLine,
    GrD3D8Im2DRenderTriangle,
    GrD3D8Im2DRenderPrimitive,
    GrD3D8Im2DRenderIndexedPrimitive,
    {nullptr, nullptr, nullptr, nullptr},
};

// The window handle travels in the pointer-sized displayID, and only its low 32 bits are kept.
HWND WindowOf(const void* inOut)
{
    const auto* params = static_cast<const GrEngineOpenParams*>(inOut);
    return HWND{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(params->displayID))};
}

bool IsWindowed() { return (grD3D8.currentMode.flags & grD3D8MODEFULLSCREEN) == 0; }

// The answer depends on the adapter, the current mode's format and whether it is windowed. A
// change to any of these makes earlier answers stale, which is why UseMode and SetSubSystem probe
// again.
bool MultiSampleAccepted(std::uint32_t level)
{
    return D3D_SUCCEEDED(grD3D8.d3d->CheckDeviceMultiSampleType(
        grD3D8.adapter, grD3D8.deviceType, grD3D8.currentMode.mode.Format, IsWindowed() ? 1 : 0, level));
}

// The highest accepted level wins; gaps below it are allowed.
void ProbeMultiSampling()
{
    // Both levels are reset, so probing also discards a level chosen earlier; a caller has to
    // choose the multisampling level after the mode and adapter. If only 2 and 4 are accepted, the
    // maximum becomes 4 and the chosen level stays 1.
    grD3D8.maxMultiSampleLevel = 1;
    grD3D8.multiSampleLevel = 1;
    for (std::uint32_t level = 2; level <= kGrD3D8MaxMultiSample; ++level) {
        if (MultiSampleAccepted(level)) {
            grD3D8.maxMultiSampleLevel = level;
        }
    }
}

void ReadDesktopMode()
{
    grD3D8.d3d->GetAdapterDisplayMode(grD3D8.adapter, &grD3D8.currentMode.mode);
    grD3D8.currentMode.depth = GrD3D8FormatDepth(grD3D8.currentMode.mode.Format);
}

void FreeModeList()
{
    // Pointer and count are cleared together, so the next EnsureModeList builds a new list and no
    // index passes a range check against the old count.
    if (grD3D8.modeList) {
        GrFree(grD3D8.modeList);
    }
    grD3D8.modeList = nullptr;
    grD3D8.modeCount = 0;
}

// Entry 0 is the windowed desktop mode when the desktop can be drawn into;
// full-screen modes follow, one per size and format, at the best refresh
// rate offered for it.
bool BuildModeList()
{
    // One place more than the adapter reports, for the windowed entry. This also keeps the size
    // above zero when the adapter reports no modes, so the write to list[0] below has room.
    const std::size_t capacity = grD3D8.adapterModeCount + 1;
    auto* list =
        static_cast<GrD3D8VideoModeEntry*>(GrRealloc(grD3D8.modeList, capacity * sizeof(GrD3D8VideoModeEntry)));
    // On failure the former list is given up as well, so no caller can go on using modes that may
    // belong to another adapter.
    if (!list) {
        FreeModeList();
        return false;
    }
    grD3D8.modeList = list;

    D3DDISPLAYMODE desktop{};
    grD3D8.d3d->GetAdapterDisplayMode(grD3D8.adapter, &desktop);
    // Written even when the desktop turns out not to be windowable. In that case count starts at 0
    // and the first full-screen mode overwrites this entry.
    list[0] = {desktop.Width, desktop.Height, desktop.RefreshRate, desktop.Format, 0};
    const bool windowable = FindFormat(desktop.Format) && (grD3D8.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) != 0;
    // Full-screen entries start after the windowed one, or at 0 without it;
    // the duplicate search covers all of them, the first included.
    const std::int32_t firstFullScreen = windowable ? 1 : 0;
    std::int32_t count = firstFullScreen;

    for (std::uint32_t i = 0; i < grD3D8.adapterModeCount; ++i) {
        D3DDISPLAYMODE mode{};
        grD3D8.d3d->EnumAdapterModes(grD3D8.adapter, i, &mode);
        GrD3D8VideoModeEntry* same = nullptr;
        // Modes that differ only in refresh rate share one entry, placed where the first of them
        // appeared. For example, 640 x 480 at 60, 75 and 72 in one format becomes a single entry:
        // 60 is stored, 75 replaces it and 72 is ignored.
        for (std::int32_t j = firstFullScreen; j < count; ++j) {
            GrD3D8VideoModeEntry& e = list[j];
            if (e.width == mode.Width && e.height == mode.Height && e.format == mode.Format) {
                same = &e;
                break;
            }
        }
        if (same) {
            if (mode.RefreshRate > same->refreshRate) {
                same->refreshRate = mode.RefreshRate;
            }
            continue;
        }
        list[count++] = {mode.Width, mode.Height, mode.RefreshRate, mode.Format, grD3D8MODEFULLSCREEN};
    }
    grD3D8.modeCount = count;

    // Gives back the unused tail. With 40 adapter modes, 25 of them distinct, and a windowable
    // desktop, capacity is 41 and count is 26. An empty list is not resized, and if the resize
    // fails the larger block simply stays in use.
    if (static_cast<std::size_t>(count) < capacity && count > 0) {
        auto* shrunk = static_cast<GrD3D8VideoModeEntry*>(
            GrRealloc(grD3D8.modeList, static_cast<std::size_t>(count) * sizeof(GrD3D8VideoModeEntry)));
        if (shrunk) {
            grD3D8.modeList = shrunk;
        }
    }
    return true;
}

// The list is built on first need and kept until Stop, Close or a change of adapter, so the
// enumeration is not repeated for each query.
bool EnsureModeList() { return grD3D8.modeList || BuildModeList(); }

int Open(const void* inOut)
{
    grD3D8.window = WindowOf(inOut);
    grD3D8.d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!grD3D8.d3d) {
        return 0;
    }
    grD3D8.deviceType = D3DDEVTYPE_HAL;
    const std::uint32_t adapters = grD3D8.d3d->GetAdapterCount();
    bool found = false;
    // The first adapter that reports caps for a hardware device is taken, and its caps stay in the
    // driver record for the steps that follow.
    for (std::uint32_t a = 0; a < adapters && !found; ++a) {
        if (D3D_SUCCEEDED(grD3D8.d3d->GetDeviceCaps(a, grD3D8.deviceType, &grD3D8.caps))) {
            grD3D8.adapter = a;
            found = true;
        }
    }
    // The object is released and the pointer cleared, so that later requests are turned away by
    // NeedsDirect3D instead of reaching a released object.
    if (!found) {
        grD3D8.d3d->Release();
        grD3D8.d3d = nullptr;
        return 0;
    }
    grD3D8.adapterModeCount = grD3D8.d3d->GetAdapterModeCount(grD3D8.adapter);
    ReadDesktopMode();
    // Must come before ProbeMultiSampling, which reads the flag through IsWindowed; a full-screen
    // flag left from an earlier session would make it ask about the wrong case.
    grD3D8.currentMode.flags = 0;
    grD3D8.currentModeIndex = 0;
    ProbeMultiSampling();
    // The results are kept in the record because AfterStart and Stop both rely on cpuHasSSE to
    // decide whether the SSE control register may be touched.
    grD3D8.cpuHasMMX = static_cast<std::uint32_t>(GrCPUHaveMMX());
    grD3D8.cpuHasSSE = static_cast<std::uint32_t>(GrCPUHaveSSE());
    grD3D8.cpuHasSSE2 = static_cast<std::uint32_t>(GrCPUHaveSSE2());
    grD3D8.cpuHas3DNow = static_cast<std::uint32_t>(GrCPUHave3DNow());
    return 1;
}

// Lets go only of the mode list and the Direct3D object; the device and what was made from it
// belong to Stop, which has to run first.
int Close()
{
    FreeModeList();
    if (grD3D8.d3d) {
        grD3D8.d3d->Release();
        grD3D8.d3d = nullptr;
    }
    return 1;
}

bool DepthFormatAccepted(D3DFORMAT desktop, D3DFORMAT target, D3DFORMAT candidate)
{
    // Two questions must both be answered yes: whether the format can be a depth surface at all
    // under this display format, and whether it can be paired with the render target's format. The
    // second is not asked when the first fails.
    return D3D_SUCCEEDED(grD3D8.d3d->CheckDeviceFormat(grD3D8.adapter, grD3D8.deviceType, desktop,
                                                       D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, candidate)) &&
           D3D_SUCCEEDED(
               grD3D8.d3d->CheckDepthStencilMatch(grD3D8.adapter, grD3D8.deviceType, desktop, target, candidate));
}

// The best depth-stencil format for the back buffer's depth; a 32-bit back
// buffer without an accepted 32-bit format falls back to the 16-bit choice,
// where D16 is taken without asking.
void ChooseDepthStencil(D3DPRESENT_PARAMETERS& pp, D3DFORMAT desktop)
{
    const D3DFORMAT target = grD3D8.currentMode.mode.Format;
    // This is the class of the choice and not the exact number of depth bits: D24S8 and D24X8 are
    // both recorded as 32. Formats of unknown depth count as 16.
    grD3D8.zBufferDepth = GrD3D8FormatDepth(pp.BackBufferFormat) == 32 ? 32 : 16;
    if (grD3D8.zBufferDepth == 32) {
        // A device that refuses both stencil formats but accepts D32 ends with hasStencil 0 and
        // zBufferDepth 32.
        for (const DepthCandidate& c : kDepth32) {
            if (DepthFormatAccepted(desktop, target, c.format)) {
                pp.AutoDepthStencilFormat = c.format;
                grD3D8.hasStencil = c.hasStencil;
                return;
            }
        }
        // Corrected before the 16-bit choice, so the recorded depth matches the format that is
        // really used.
        grD3D8.zBufferDepth = 16;
    }
    if (DepthFormatAccepted(desktop, target, D3DFMT_D15S1)) {
        pp.AutoDepthStencilFormat = D3DFMT_D15S1;
        grD3D8.hasStencil = 1;
    } else {
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        grD3D8.hasStencil = 0;
    }
}

void FillPresentParameters(const D3DDISPLAYMODE& desktop)
{
    D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
    const D3DDISPLAYMODE& mode = grD3D8.currentMode.mode;
    pp.BackBufferCount = 1;
    if (!IsWindowed()) {
        pp.Windowed = 0;
        pp.BackBufferFormat = mode.Format;
        // The mode's own rate is lowered to the configured limit: a mode of 85 Hz under a limit of
        // 60 starts at 60, while one of 50 stays at 50.
        pp.FullScreen_RefreshRateInHz =
            mode.RefreshRate < grD3D8.maxRefreshRate ? mode.RefreshRate : grD3D8.maxRefreshRate;
        pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        pp.BackBufferWidth = mode.Width;
        pp.BackBufferHeight = mode.Height;
        // Only a first choice: Start replaces the swap effect, here and in the windowed case, when
        // multisampling is on.
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    } else {
        // The two full-screen fields are left alone here. They must be zero for a windowed device,
        // and they are because Start clears the whole structure before calling this.
        pp.Windowed = 1;
        pp.BackBufferFormat = desktop.Format;
        RECT r{};
        GetWindowRect(grD3D8.window, &r);
        // Zero lets the device take the window's size; an empty window still
        // gets a back buffer of one pixel.
        pp.BackBufferWidth = (r.right - r.left) == 0 ? 1 : 0;
        pp.BackBufferHeight = (r.bottom - r.top) == 0 ? 1 : 0;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
    }
    pp.EnableAutoDepthStencil = 1;
    // Comes last because it reads the back buffer format set in the branches above.
    ChooseDepthStencil(pp, desktop.Format);
}

std::uint32_t BehaviourFlags(DWORD devCaps)
{
    // The pure-device flag is tested only inside this branch because Direct3D 8 accepts it only
    // together with hardware vertex processing.
    if (devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
        if (devCaps & D3DDEVCAPS_PUREDEVICE) {
            return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
        }
        return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    }
    return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

} // namespace

bool GrD3D8FitWindowToCaps(HWND window, std::uint32_t* width, std::uint32_t* height)
{
    const std::uint32_t maxWidth = grD3D8.caps.MaxTextureWidth;
    const std::uint32_t maxHeight = grD3D8.caps.MaxTextureHeight;
    // A limit of zero means the caps have not been filled in, and then the window is left as it
    // is.
    if (maxWidth == 0 || maxHeight == 0 || (*width <= maxWidth && *height <= maxHeight)) {
        return false;
    }
    // Each side is cut on its own, so proportions may change: with a limit of 4096 x 4096, a
    // window of 5000 x 1000 becomes 4096 x 1000.
    const std::uint32_t fitWidth = *width < maxWidth ? *width : maxWidth;
    const std::uint32_t fitHeight = *height < maxHeight ? *height : maxHeight;
    std::fprintf(stderr, "%s: a window of %u x %u is larger than the device can draw into (%u x %u at most); it is made %u x %u\n",
                 __func__, *width, *height, maxWidth, maxHeight, fitWidth, fitHeight);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    // The limit applies to the client area but SetWindowPos takes the outer size, so the rectangle
    // is grown by the borders its styles call for. Its left and top can become negative, hence the
    // differences in the next call. FALSE says the window has no menu bar.
    RECT r = {0, 0, static_cast<LONG>(fitWidth), static_cast<LONG>(fitHeight)};
    AdjustWindowRectEx(&r, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    *width = fitWidth;
    *height = fitHeight;
    return true;
}

void GrD3D8FetchSurfaces()
{
    IDirect3DSurface8* surface = nullptr;
    grD3D8.frameBufferSurface = nullptr;
    grD3D8.depthSurface = nullptr;
    // GetRenderTarget adds a reference, which is dropped at once so that it cannot keep the
    // surface alive past the device. The stored pointer is therefore good only while the device
    // itself holds the surface, and Stop clears it.
    if (D3D_SUCCEEDED(grD3D8.device->GetRenderTarget(&surface))) {
        grD3D8.frameBufferSurface = surface;
        surface->Release();
    }
    surface = nullptr;
    // If there is no depth surface the call fails and depthSurface stays null.
    if (D3D_SUCCEEDED(grD3D8.device->GetDepthStencilSurface(&surface))) {
        grD3D8.depthSurface = surface;
        surface->Release();
    }
}

namespace {

void LightsAndMaterialReset()
{
    GrD3D8LightsEmpty();
    std::memset(&grD3D8.material, 0, sizeof grD3D8.material);
}

// Declared ahead because Start uses Stop to undo a start that fails halfway.
int Stop();

int Start()
{
    if (!grD3D8.d3d) {
        return 0;
    }
    D3DDISPLAYMODE desktop{};
    grD3D8.d3d->GetAdapterDisplayMode(grD3D8.adapter, &desktop);
    // Clearing removes what an earlier start left behind and supplies the zeros that
    // FillPresentParameters counts on in the windowed case.
    grD3D8.presentParameters = D3DPRESENT_PARAMETERS{};
    FillPresentParameters(desktop);

    D3DPRESENT_PARAMETERS& pp = grD3D8.presentParameters;
    pp.hDeviceWindow = grD3D8.window;
    // Direct3D 8 allows multisampling only with the discard swap effect, so this must follow
    // FillPresentParameters and override its choice.
    if (grD3D8.multiSampleLevel > 1) {
        pp.MultiSampleType = grD3D8.multiSampleLevel;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    } else {
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    }
    pp.Flags = 0;

    // Read again for the adapter now selected, before BehaviourFlags and GrD3D8FitWindowToCaps use
    // the result.
    grD3D8.d3d->GetDeviceCaps(grD3D8.adapter, grD3D8.deviceType, &grD3D8.caps);
    grD3D8.behaviourFlags = BehaviourFlags(grD3D8.caps.DevCaps);
    // Has to happen before CreateDevice: a windowed back buffer of size 0 takes the window's
    // client size, so an oversized window would ask for a back buffer beyond the limit. The width
    // and height written back are not needed here.
    if (pp.Windowed && grD3D8.window) {
        RECT client{};
        GetClientRect(grD3D8.window, &client);
        std::uint32_t width = client.right > 0 ? static_cast<std::uint32_t>(client.right) : 0;
        std::uint32_t height = client.bottom > 0 ? static_cast<std::uint32_t>(client.bottom) : 0;
        GrD3D8FitWindowToCaps(grD3D8.window, &width, &height);
    }
    IDirect3DDevice8* device = nullptr;
    if (D3D_FAILED(grD3D8.d3d->CreateDevice(grD3D8.adapter, grD3D8.deviceType, grD3D8.window, grD3D8.behaviourFlags,
                                            &pp, &device))) {
        grD3D8.started = 0;
        return 0;
    }
    grD3D8.device = device;

    // From here on the current mode holds the real client size, which can differ from the chosen
    // list entry. The entry in the mode list is not changed.
    if (grD3D8.window) {
        RECT client{};
        GetClientRect(grD3D8.window, &client);
        grD3D8.currentMode.mode.Width = static_cast<std::uint32_t>(client.right);
        grD3D8.currentMode.mode.Height = static_cast<std::uint32_t>(client.bottom);
    }
    GrD3D8FetchSurfaces();

    GrD3D8DrawCachesInvalidate();
    GrD3D8TransformCacheReset();
    LightsAndMaterialReset();

    GrD3D8RasterOpen();
    GrD3D8RenderStateOpen();
    GrD3D8DynamicVertexBufferListCreate();
    GrD3D8SharedVertexBuffersCreate();
    grD3D8Camera = GrD3D8CameraState{};
    // The device and several buffers already exist at this point, so a failure goes through Stop,
    // which releases them again, device included.
    if (!GrD3D8Im2DOpen()) {
        Stop();
        return 0;
    }
    // Set last, once everything has succeeded; from now until Stop, UseMode refuses to change the
    // mode.
    grD3D8.started = 1;
    return 1;
}

// Also called on a half-finished start, so each use of the device here is guarded by a null check.
int Stop()
{
    grD3D8.started = 0;
    // An open scene is ended first. The test has to come before the camera record is reset, since
    // that wipes inScene.
    if (grD3D8.device && grD3D8Camera.inScene) {
        grD3D8.device->EndScene();
    }
    grD3D8Camera = GrD3D8CameraState{};
    GrD3D8Im2DClose();
    GrD3D8Im3DIndexBufferDestroy();
    // The list is not lost for good: the next mode query builds it again as long as the Direct3D
    // object exists.
    FreeModeList();
    GrD3D8FPURestore();
    // Undoes the flush-to-zero bit set in AfterStart and leaves the other bits of the register as
    // they are.
    if (grD3D8.cpuHasSSE) {
        Cpu_SetMxcsr(Cpu_GetMxcsr() & ~CPU_MXCSR_FLUSH_TO_ZERO);
    }
    GrD3D8TransformCacheDestroy();
    GrD3D8LightsEmpty();
    if (grD3D8.device) {
        // The device holds references to whatever is bound to it. Unbinding textures, vertex
        // stream and indices first lets the releases below be the last ones.
        for (DWORD stage = 0; stage < D3D_MAX_STAGES; ++stage) {
            grD3D8.device->SetTexture(stage, nullptr);
        }
        grD3D8.device->SetStreamSource(0, nullptr, 0);
        grD3D8.device->SetIndices(nullptr, 0);
    }
    GrD3D8RasterClose();
    GrD3D8SharedVertexBuffersRelease();
    GrD3D8PixelShadersDestroy();
    GrD3D8DynamicVertexBuffersDestroy();
    GrD3D8DrawCachesInvalidate();
    // The device goes after the objects made from it have been given up, and its pointer is
    // cleared so that Focus and a second Stop see that it is gone.
    if (grD3D8.device) {
        grD3D8.device->Release();
        grD3D8.device = nullptr;
    }
    grD3D8.frameBufferSurface = nullptr;
    grD3D8.depthSurface = nullptr;
    return 1;
}

int UseMode(std::int32_t index)
{
    // The list must be ensured before the index is compared, because modeCount is 0 until it is
    // built. A running driver refuses, since present parameters are worked out only in Start.
    if (grD3D8.started || !EnsureModeList() || index < 0 || index >= grD3D8.modeCount) {
        return 0;
    }
    const GrD3D8VideoModeEntry& e = grD3D8.modeList[index];
    grD3D8.currentModeIndex = index;
    grD3D8.currentMode.mode = {e.width, e.height, e.refreshRate, e.format};
    grD3D8.currentMode.flags = e.flags;
    grD3D8.currentMode.depth = GrD3D8FormatDepth(e.format);
    grD3D8.multiSampleLevel = 1;
    // Format and windowed state may both have changed, so the accepted levels are found anew and
    // the chosen level falls back to 1.
    ProbeMultiSampling();
    return 1;
}

int ModeInfo(GrVideoMode* out, std::int32_t index)
{
    if (!EnsureModeList() || index < 0 || index >= grD3D8.modeCount) {
        return 0;
    }
    const GrD3D8VideoModeEntry& e = grD3D8.modeList[index];
    out->width = static_cast<std::int32_t>(e.width);
    out->height = static_cast<std::int32_t>(e.height);
    // Depth and raster format come from the same table row: an R5G6B5 mode reports depth 16 and
    // raster format 0x200.
    out->depth = static_cast<std::int32_t>(GrD3D8FormatDepth(e.format));
    out->flags = static_cast<std::int32_t>(e.flags);
    out->refRate = static_cast<std::int32_t>(e.refreshRate);
    out->format = GrD3D8FormatRasterFormat(e.format);
    return 1;
}

// The adapter's description, cut to fit the record's name.
int SubSystemInfo(GrSubSystemInfo* out, std::int32_t index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= grD3D8.d3d->GetAdapterCount()) {
        return 0;
    }
    D3DADAPTER_IDENTIFIER8 id{};
    // The flag skips the lookup of the driver's certification date, which can be slow and is not
    // used here.
    if (D3D_FAILED(grD3D8.d3d->GetAdapterIdentifier(static_cast<UINT>(index), D3DENUM_NO_WHQL_LEVEL, &id))) {
        return 0;
    }
    // Both the source and the copy are ended by hand, so a description that fills its array or is
    // longer than the name still gives a terminated string.
    id.Description[sizeof id.Description - 1] = '\0';
    GrEngine()->stringFuncs.vecStrncpy(out->name, id.Description, sizeof out->name - 1);
    out->name[sizeof out->name - 1] = '\0';
    return 1;
}

int SetSubSystem(std::int32_t index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= grD3D8.d3d->GetAdapterCount()) {
        return 0;
    }
    grD3D8.adapter = static_cast<std::uint32_t>(index);
    // Must be updated before BuildModeList, which takes both its capacity and its loop limit from
    // this count.
    grD3D8.adapterModeCount = grD3D8.d3d->GetAdapterModeCount(grD3D8.adapter);
    const std::uint32_t depth = grD3D8.currentMode.depth;
    grD3D8.d3d->GetAdapterDisplayMode(grD3D8.adapter, &grD3D8.currentMode.mode);
    grD3D8.currentMode.depth = depth;
    // Built outright and not through EnsureModeList, which would be content with the former
    // adapter's list.
    if (!BuildModeList()) {
        return 0;
    }
    ProbeMultiSampling();
    return 1;
}

int Focus(std::int32_t gained)
{
    if (!grD3D8.device) {
        return 0;
    }
    // A windowed driver leaves its window alone and still reports success; only a full-screen
    // window is hidden on losing focus and restored on regaining it.
    if (!IsWindowed()) {
        ShowWindow(grD3D8.window, gained ? SW_RESTORE : SW_HIDE);
    }
    return 1;
}

int AfterStart()
{
    // The x87 control word and MXCSR belong to the calling thread, so this request and the later
    // Stop have to come from the same thread for the settings to be undone.
    GrD3D8FPUSetSinglePrecision();
    if (grD3D8.cpuHasSSE) {
        // With this bit set, SSE results too small for a normal float, such as 1e-40, become 0 and
        // avoid the slow handling of denormals.
        Cpu_SetMxcsr(Cpu_GetMxcsr() | CPU_MXCSR_FLUSH_TO_ZERO);
    }
    GrD3D8InstallMathsRoutines();
    return 1;
}

// Requests that need the Direct3D object fail without it.
bool NeedsDirect3D(std::int32_t request)
{
    // The remaining requests read only the driver's record, or, like Close and Stop, test the
    // pointers themselves.
    switch (request) {
    case grDEVICEGETNUMMODES:
    case grDEVICEGETMODEINFO:
    case grDEVICEUSEMODE:
    case grDEVICEGETNUMSUBSYSTEMS:
    case grDEVICEGETSUBSYSTEMINFO:
    case grDEVICESETSUBSYSTEM:
    case grDEVICESTART: return true;
    default: return false;
    }
}

} // namespace

std::uint32_t GrD3D8FormatDepth(D3DFORMAT format)
{
    const FormatInfo* f = FindFormat(format);
    return f ? f->depth : 0;
}

std::int32_t GrD3D8FormatRasterFormat(D3DFORMAT format)
{
    const FormatInfo* f = FindFormat(format);
    return f ? f->rasterFormat : 0;
}

int GrD3D8DeviceSystem(std::int32_t request, void* out, void* inOut, std::int32_t number)
{
    if (NeedsDirect3D(request) && !grD3D8.d3d) {
        return 0;
    }
    switch (request) {
    // Without the open parameters there is no window to take, so the request fails before anything
    // is created.
    case grDEVICEOPEN: return inOut ? Open(inOut) : 0;
    case grDEVICECLOSE: return Close();
    case grDEVICESTART: return Start();
    case grDEVICESTOP: return Stop();
    case grDEVICEREGISTER: std::memcpy(out, &deviceBlock, sizeof deviceBlock); return 1;
    case grDEVICEGETNUMMODES:
        if (!EnsureModeList()) {
            return 0;
        }
        *static_cast<std::int32_t*>(out) = grD3D8.modeCount;
        return 1;
    case grDEVICEGETMODEINFO: return ModeInfo(static_cast<GrVideoMode*>(out), number);
    case grDEVICEUSEMODE: return UseMode(number);
    case grDEVICEFOCUS: return Focus(number);
    // The index last accepted by UseMode, or 0 after Open.
    case grDEVICEGETCURRENTMODE: *static_cast<std::int32_t*>(out) = grD3D8.currentModeIndex; return 1;
    case grDEVICESTANDARDFUNCTIONS: return GrD3D8SetStandardFunctions(static_cast<GrStandardFunc*>(out), inOut, number);
    case grDEVICEGETNUMSUBSYSTEMS:
        *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(grD3D8.d3d->GetAdapterCount());
        return 1;
    case grDEVICEGETSUBSYSTEMINFO: return SubSystemInfo(static_cast<GrSubSystemInfo*>(out), number);
    case grDEVICEGETCURRENTSUBSYSTEM:
        *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(grD3D8.adapter);
        return 1;
    case grDEVICESETSUBSYSTEM: return SetSubSystem(number);
    case grDEVICEFINALIZESTART: return AfterStart();
    // Reports the longer side only: a limit of 4096 x 2048 gives 4096, so a square texture of that
    // size is not promised.
    case grDEVICEGETMAXTEXTURESIZE: {
        const DWORD w = grD3D8.caps.MaxTextureWidth;
        const DWORD h = grD3D8.caps.MaxTextureHeight;
        *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(w > h ? w : h);
        return 1;
    }
    default: // 9, 12, 18 and anything unknown
        return 0;
    }
}

GrDeviceBlock* GrD3D8GetDeviceBlock() { return &deviceBlock; }

void GrD3D8InstallDriver()
{
    const GrEngineDriver driver = {GrD3D8GetDeviceBlock, GrD3D8RasterPluginAttach};
    GrEngineSetDriver(&driver);
    // Static, so the table behind the pointer stays valid after this function returns.
    static constexpr GrIm3DPipelineSupplier im3DPipelines = {GrIm3DPipelineOpenTransform, GrIm3DPipelineCloseTransform,
                                                             GrIm3DPipelineOpenRender, GrIm3DPipelineCloseRender};
    GrIm3DSetPipelineSupplier(&im3DPipelines);
}

const D3DCAPS8* GrD3D8GetCaps() { return &grD3D8.caps; }

// Null before a successful Start and after Stop. No reference is added, so a caller must not
// release it or keep it past Stop.
IDirect3DDevice8* GrD3D8GetDevice() { return grD3D8.device; }

int GrD3D8SetStandardFunctions(GrStandardFunc* table, void*, std::int32_t count)
{
    // Each slot first gets the refusing function, so a slot without an entry in the table returns
    // 0 when called instead of jumping through a null pointer.
    for (std::int32_t i = 0; i < count; ++i) {
        table[i] = StandardNotSupported;
    }
    if (count > 1) {
        for (const StandardFunctionEntry& e : kStandardFunctions) {
            // Drops the end marker with its index of -1 and any entry beyond the caller's table,
            // so a shorter table is filled only as far as it reaches.
            if (e.index >= 0 && e.index < count) {
                table[e.index] = e.function;
            }
        }
    }
    return 1;
}

std::uint32_t GrD3D8EngineGetMaxMultiSamplingLevels() { return grD3D8.maxMultiSampleLevel; }

void GrD3D8EngineSetMultiSamplingLevels(std::uint32_t level)
{
    // Levels 0 and 1 both mean none. Without the Direct3D object nothing can be asked, so the
    // level falls back to 1 as well.
    if (level < 2 || !grD3D8.d3d) {
        grD3D8.multiSampleLevel = 1;
        return;
    }
    // The maximum may have refused levels below it, so the search steps down to one that is
    // accepted. With 2 and 4 accepted, a request for 8 gives 4 and a request for 3 gives 2. The
    // result takes effect at the next Start.
    std::uint32_t chosen = level < grD3D8.maxMultiSampleLevel ? level : grD3D8.maxMultiSampleLevel;
    while (chosen >= 2 && !MultiSampleAccepted(chosen)) {
        --chosen;
    }
    grD3D8.multiSampleLevel = chosen >= 2 ? chosen : 1;
}

// ---- x87 control ---------------------------------------------------------------

namespace {

// Bits 8 and 9 of the x87 control word select the precision, and both clear means 24-bit single
// precision. The low six bits mask the six floating-point exceptions when set.
constexpr std::uint16_t kPrecisionBits = 0x300;
constexpr std::uint16_t kExceptionMasks = 0x3F;

std::uint16_t SinglePrecisionWord(std::uint16_t word)
{
    // Rounding and the other bits are kept: 0x027F, which is double precision with all exceptions
    // masked, becomes 0x007F.
    return static_cast<std::uint16_t>((word & ~kPrecisionBits) | kExceptionMasks);
}

} // namespace

// Each call replaces the saved word, so a second call before GrD3D8FPURestore would save the
// single-precision word and lose the original.
void GrD3D8FPUSetSinglePrecision()
{
    const std::uint16_t word = Cpu_StoreX87ControlWord();
    grD3D8.savedControlWord = word;
    grD3D8.controlWordSaved = true;
    Cpu_LoadX87ControlWord(SinglePrecisionWord(word));
}

// For setting the precision again while a saved word is pending: the word that GrD3D8FPURestore
// will load is not touched.
void GrD3D8FPUSetSinglePrecisionNoSave() { Cpu_LoadX87ControlWord(SinglePrecisionWord(Cpu_StoreX87ControlWord())); }

// Loading a word that was never stored would put arbitrary precision and
// exception masks into the unit; without a saved word the unit is left alone.
void GrD3D8FPURestore()
{
    if (!grD3D8.controlWordSaved) {
        return;
    }
    Cpu_LoadX87ControlWord(grD3D8.savedControlWord);
    // A saved word is used once, so a second restore without a new save changes nothing.
    grD3D8.controlWordSaved = false;
}
