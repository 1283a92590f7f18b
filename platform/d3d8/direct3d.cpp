// The Direct3D object: one software adapter described by the current
// adapter profile, its modes, format checks and device creation.  Also the
// host hooks (profiles, window queries, present sink).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/d3d8/d3d8_local.h"
#include "platform/raster/pixel.h"
#include "platform/port/port.h"

namespace {

// Keeps one process-wide record of the adapter profile, the window hooks and the present sink,
// built on first use. Setters replace a whole part of it. The mode, format and caps queries, and
// the checks before a device is made, read the profile afresh on each call, so install a profile
// before a program starts asking: a change halfway can leave it with answers that disagree.
// Support is decided by membership in the profile's format lists, where order does not matter.
// Window queries and presents try the installed hook first and then the platform.
bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format)
{
    return std::find(list.begin(), list.end(), format) != list.end();
}

// The default profile sends every caller down its fully featured path:
// hardware transform and lighting, three blend stages, every stored texture
// format, vertex fog, no pixel shaders.
D3D8AdapterProfile FullProfile()
{
    // Each call builds a new profile and reads the environment again, so a change to
    // VOST_NO_PIXEL_SHADERS shows up at the next reset or named profile, not in the profile
    // already installed.
    D3D8AdapterProfile p;
    p.name = "full";
    p.description = "Software rasteriser";
    p.desktop = {1280, 1024, 60, D3DFMT_X8R8G8B8};
    // The 16-bit modes come first: callers that take the last mode of a size
    // from the list (a full-screen request by size) then get the 32-bit one,
    // which draws like the 32-bit desktop and stays on the rasteriser's fast
    // paths.
    const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 1024}};
    // Format is the outer loop, so the ten modes fall into two runs: 640 x 480 is index 0 in
    // 16-bit and index 5 in 32-bit. Swapping the loops would interleave the depths.
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
        for (const auto& s : sizes) p.modes.push_back({s[0], s[1], 60, format});

    D3DCAPS8& c = p.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    // Table fog is left out here; the "table-fog" profile adds it on top of vertex fog.
    c.RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_ZTEST;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x7FF;
    // Some texture caps are restrictions rather than abilities. POW2 and SQUAREONLY are absent,
    // which tells callers that sizes such as 640 x 480 are accepted; "small-device" sets both.
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_ALPHAPALETTE |
                    D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    // Cube faces are sampled without the anisotropic footprint.
    c.CubeTextureFilterCaps =
        c.TextureFilterCaps & ~(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
    c.TextureAddressCaps = 0x1F;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = kMaxAnisotropyTaps;
    c.StencilCaps = 0xFF;
    c.FVFCaps = 8;
    c.TextureOpCaps = D3DTEXOPCAPS_BIT(D3DTOP_DISABLE) | D3DTEXOPCAPS_BIT(D3DTOP_SELECTARG1) |
                      D3DTEXOPCAPS_BIT(D3DTOP_SELECTARG2) | D3DTEXOPCAPS_BIT(D3DTOP_MODULATE) |
                      D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X) | D3DTEXOPCAPS_BIT(D3DTOP_ADD) |
                      D3DTEXOPCAPS_BIT(D3DTOP_BLENDTEXTUREALPHA) | D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD);
    c.MaxTextureBlendStages = 3;
    c.MaxSimultaneousTextures = 3;
    c.MaxActiveLights = 8;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = 1;
    c.MaxStreamStride = 255;
    // Pixel shaders 1.0 and 1.1 (platform/raster/shader.h); VOST_NO_PIXEL_SHADERS=1
    // reports none, so that programs take their paths without them.
    const char* noShaders = std::getenv("VOST_NO_PIXEL_SHADERS");
    // Only the exact value "1" turns shaders off; "0" or "yes" leaves version 1.1 reported.
    c.PixelShaderVersion = noShaders && std::strcmp(noShaders, "1") == 0 ? 0 : D3DPS_VERSION(1, 1);
    c.MaxPixelShaderValue = 1.0f;

    p.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D16_LOCKABLE};
    // The first six formats are also render targets. P8, L8 and the DXT formats can only be
    // sampled, so a check with render target usage refuses them.
    p.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                        D3DFMT_A4R4G4B4, D3DFMT_P8,       D3DFMT_L8,     D3DFMT_DXT1,     D3DFMT_DXT2,
                        D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
    p.renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                             D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
    // Four samples a pixel (a 2 x 2 grid on the back buffer): edge smoothing.
    p.multiSampleMask = 1u << 4;
    // In bytes: 256 x 1,048,576 = 268,435,456. CheckSurfaceSize holds each surface against this
    // figure on its own, not against a running total. A 4096 x 4096 surface at 5 bytes a pixel
    // takes 80 MiB and passes.
    p.textureMemory = 256u << 20;
    return p;
}

void RemoveFormats(std::vector<D3DFORMAT>& list, std::initializer_list<D3DFORMAT> drop)
{
    // std::remove only moves the kept formats forward; the erase cuts off the leftover tail. A
    // format that is not in the list changes nothing.
    for (D3DFORMAT f : drop) list.erase(std::remove(list.begin(), list.end(), f), list.end());
}

struct Host {
    D3D8AdapterProfile profile = FullProfile();
    D3D8WindowHooks windows;
    D3D8PresentSink sink;
};

Host& TheHost()
{
    static Host host;
    return host;
}

} // namespace

// Starts from a fresh full profile, not the installed one, so variants never add up. Nothing is
// installed here: the caller hands the result to D3D8_SetAdapterProfile. An unknown name, matched
// by exact case, returns false and leaves the output untouched.
bool D3D8_GetNamedProfile(const char* name, D3D8AdapterProfile* out)
{
    if (!name || !out) return false;
    D3D8AdapterProfile p = FullProfile();
    std::string n = name;
    if (n == "full") {
    } else if (n == "min-multitexture") {
        // Stages and simultaneous textures drop together, so that the caps do not promise a second
        // texture with no stage to use it.
        p.caps.MaxTextureBlendStages = p.caps.MaxSimultaneousTextures = 1;
        p.caps.TextureOpCaps &= ~(D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X) | D3DTEXOPCAPS_BIT(D3DTOP_MULTIPLYADD));
    } else if (n == "soft-tnl") {
        // With this bit gone, CreateDevice refuses hardware vertex processing, and callers must
        // ask for software processing.
        p.caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    } else if (n == "table-fog") {
        p.caps.RasterCaps |= D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG;
    } else if (n == "small-device") {
        p.caps.MaxTextureWidth = p.caps.MaxTextureHeight = 1024;
        p.caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY;
        // Seven of the thirteen formats stay: the six uncompressed colour formats and L8. The
        // render target and depth lists are unchanged.
        RemoveFormats(p.textureFormats, {D3DFMT_P8, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5});
    } else if (n == "16-bit desktop") {
        // Only the desktop changes; the 32-bit modes stay listed. A windowed check must now name
        // R5G6B5 as its display format, while X8R8G8B8 is still accepted full screen.
        p.desktop.Format = D3DFMT_R5G6B5;
    } else if (n == "multisample") {
        // Bit n stands for n samples, so this allows 2 and 4 but not 3.
        p.multiSampleMask = 1u << 2 | 1u << 4;
    } else if (n == "no-windowed") {
        // P8 is not in the render target list, so a windowed check that uses the desktop format
        // for the back buffer as well gets D3DERR_NOTAVAILABLE.
        p.desktop.Format = D3DFMT_P8;
    } else {
        return false;
    }
    p.name = n;
    *out = std::move(p);
    return true;
}

void D3D8_SetAdapterProfile(const D3D8AdapterProfile& profile) { TheHost().profile = profile; }
// The reference points into the shared record: a later set or reset changes what it shows. Copy
// the profile to keep a snapshot.
const D3D8AdapterProfile& D3D8_GetAdapterProfile() { return TheHost().profile; }
void D3D8_ResetAdapterProfile() { TheHost().profile = FullProfile(); }
void D3D8_SetWindowHooks(const D3D8WindowHooks& hooks) { TheHost().windows = hooks; }
void D3D8_SetPresentSink(const D3D8PresentSink& sink) { TheHost().sink = sink; }

namespace plat::d3d8 {

// Internal accessors for the device: the installed hooks, else the
// platform's windows and its present path.
bool HostClientSize(HWND window, UINT* width, UINT* height)
{
    const D3D8WindowHooks& hooks = TheHost().windows;
    // Hooks are tested one by one, so a host may install this one and leave the minimised query to
    // the platform.
    if (hooks.getClientSize) return hooks.getClientSize(window, width, height);
    RECT r{};
    // On failure width and height keep the caller's values, so the result must be tested before
    // they are used.
    if (!GetClientRect(window, &r)) return false;
    *width = UINT(r.right - r.left);
    *height = UINT(r.bottom - r.top);
    return true;
}

bool HostIsMinimised(HWND window)
{
    const D3D8WindowHooks& hooks = TheHost().windows;
    if (hooks.isMinimised) return hooks.isMinimised(window);
    return IsIconic(window) != 0;
}

void HostPresent(HWND window, FramePtr frame, bool vsync)
{
    const D3D8PresentSink& sink = TheHost().sink;
    // The sink borrows the pixels: this call's hold on the frame ends on return, so a sink that
    // needs them later must copy them. Rows are packed at four bytes a pixel, giving a pitch of
    // 2560 for a width of 640.
    if (sink.present)
        sink.present(sink.user, window, frame->pixels.data(), UINT(frame->width), UINT(frame->height),
                     UINT(frame->width) * 4, vsync);
    else
        PresentFrame(window, std::move(frame), vsync);
}

// Unlike the functions above, this one has no host hook and goes straight to the platform, even
// when a sink takes the frames.
void HostSetDisplayMode(HWND window, bool fullScreen, UINT width, UINT height, UINT refreshHz)
{
    plat::DisplayMode mode;
    mode.fullScreen = fullScreen;
    mode.width = int(width);
    mode.height = int(height);
    mode.refreshHz = int(refreshHz);
    plat::SetDisplayMode(window, mode);
}

} // namespace plat::d3d8

IDirect3D8* Direct3DCreate8(UINT version)
{
    // A mismatched header version yields null, not an error code, so callers must test the
    // pointer.
    if (version != D3D_SDK_VERSION) return nullptr;
    return new plat::d3d8::Direct3D();
}

namespace plat::d3d8 {

ULONG Direct3D::Release()
{
    // The count is copied first because refs_ is gone once the object deletes itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id)
{
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    // Fields not filled below read as zero. The snprintf calls cut long text to fit and keep the
    // terminator.
    std::memset(id, 0, sizeof *id);
    const D3D8AdapterProfile& p = D3D8_GetAdapterProfile();
    std::snprintf(id->Driver, sizeof id->Driver, "%s", "vost-raster");
    std::snprintf(id->Description, sizeof id->Description, "%s", p.description.c_str());
    return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT adapter)
{
    // Another adapter number gives zero modes, so an enumeration loop simply ends.
    return adapter == 0 ? UINT(D3D8_GetAdapterProfile().modes.size()) : 0;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out)
{
    const D3D8AdapterProfile& p = D3D8_GetAdapterProfile();
    if (adapter != 0 || mode >= p.modes.size() || !out) return D3DERR_INVALIDCALL;
    *out = p.modes[mode];
    return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out)
{
    if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
    *out = D3D8_GetAdapterProfile().desktop;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed)
{
    const D3D8AdapterProfile& p = D3D8_GetAdapterProfile();
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // A window shares the desktop's format, so only that one passes. Full screen, the display
    // format is not compared with the mode list; just the back buffer format decides.
    if (windowed && displayFormat != p.desktop.Format) return D3DERR_NOTAVAILABLE;
    return Contains(p.renderTargetFormats, backBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resource,
                                    D3DFORMAT format)
{
    const D3D8AdapterProfile& p = D3D8_GetAdapterProfile();
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // Usage is tested before resource type, and depth before render target. A texture with render
    // target usage is therefore looked up in the render target list: P8 passes as a plain texture
    // but fails here.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return Contains(p.depthFormats, format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET) return Contains(p.renderTargetFormats, format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (resource == D3DRTYPE_TEXTURE || resource == D3DRTYPE_CUBETEXTURE || resource == D3DRTYPE_SURFACE)
        return Contains(p.textureFormats, format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL,
                                             D3DMULTISAMPLE_TYPE samples)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (samples == D3DMULTISAMPLE_NONE) return D3D_OK;
    // Keeps the shift below within the width of the mask.
    if (samples > 16) return D3DERR_INVALIDCALL;
    // With the full profile's mask of 16, 4 samples give 16 >> 4 = 1 and pass; 2 samples give 16
    // >> 2 = 4, whose low bit is clear, and are refused.
    return (D3D8_GetAdapterProfile().multiSampleMask >> samples) & 1 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Depth of any size goes with any target: the rasteriser keeps depth as float.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT targetFormat,
                                         D3DFORMAT depthFormat)
{
    const D3D8AdapterProfile& p = D3D8_GetAdapterProfile();
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (!Contains(p.depthFormats, depthFormat) || !Contains(p.renderTargetFormats, targetFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps) return D3DERR_INVALIDCALL;
    *caps = D3D8_GetAdapterProfile().caps;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !params || !out) return D3DERR_INVALIDCALL;
    const D3DCAPS8& caps = D3D8_GetAdapterProfile().caps;
    // Behaviour flags are held against the caps before a device exists, so a refusal here has
    // nothing to undo.
    if ((behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) && !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_INVALIDCALL;
    // No named profile sets the pure device bit, so this request succeeds only under a custom
    // profile that does.
    if ((behaviour & D3DCREATE_PUREDEVICE) && !(caps.DevCaps & D3DDEVCAPS_PUREDEVICE)) return D3DERR_INVALIDCALL;
    auto* device = new Device(window);
    HRESULT hr = device->Init(*params);
    // Init can fail after construction, so the device is given up through its own Release. The
    // output pointer is written only on success.
    if (D3D_FAILED(hr)) {
        device->Release();
        return hr;
    }
    *out = device;
    return D3D_OK;
}

} // namespace plat::d3d8
