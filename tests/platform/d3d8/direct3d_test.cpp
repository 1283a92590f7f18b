/*
 * Tests the adapter queries and device creation of a Direct3D 8 implementation against known
 * adapter profiles. The answers to mode, caps, format and multisample queries follow a global
 * profile, so a test that installs another one does so before calling Direct3DCreate8 and the
 * default must be back before the next test runs. Window sizes reach CreateDevice through a second
 * piece of global state, the window hooks, which one test sets and clears around a single call.
 * Interfaces are reference counted, and the tests release what they create.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8host.h"

namespace {

// Ties a named profile to a scope: the destructor brings the default back even when an ASSERT
// returns early from the test. It resets to the default, not to the profile that was active
// before, so guards do not nest.
struct ProfileGuard {
    explicit ProfileGuard(const char* name)
    {
        D3D8AdapterProfile p;
        EXPECT_TRUE(D3D8_GetNamedProfile(name, &p)) << name;
        D3D8_SetAdapterProfile(p);
    }
    ~ProfileGuard() { D3D8_ResetAdapterProfile(); }
};

TEST(Direct3D, CreateChecksTheVersion)
{
    // A version number that does not match gives a null pointer, so there is nothing to release on
    // this path.
    EXPECT_EQ(Direct3DCreate8(219), nullptr);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER8 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Software rasteriser");
    EXPECT_LT(std::strlen(id.Description), 80u);
    // With one adapter, index 0 is the only valid one and 1 is the first out of range.
    EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
    // The count falls straight to zero, which shows that the queries above left no extra reference
    // behind.
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST(Direct3D, DefaultProfileModesAndCaps)
{
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desktop.Width, 1280u);
    EXPECT_EQ(desktop.Height, 1024u);

    // Five sizes in two formats, 32-bit last, so the last mode of a size is
    // the 32-bit one.
    ASSERT_EQ(d3d->GetAdapterModeCount(0), 10u);
    D3DDISPLAYMODE m;
    ASSERT_EQ(d3d->EnumAdapterModes(0, 1, &m), D3D_OK);
    EXPECT_EQ(m.Width, 800u);
    EXPECT_EQ(m.Height, 600u);
    EXPECT_EQ(m.Format, D3DFMT_R5G6B5);
    // Indices 0 to 4 are the 16-bit modes and 5 to 9 the 32-bit ones, so the 32-bit twin of mode 1
    // is 1 + 5 = 6.
    ASSERT_EQ(d3d->EnumAdapterModes(0, 6, &m), D3D_OK);
    EXPECT_EQ(m.Width, 800u);
    EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d->EnumAdapterModes(0, 10, &m), D3DERR_INVALIDCALL);

    D3DCAPS8 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0101u); // pixel shaders 1.1
    EXPECT_TRUE(caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_PUREDEVICE);
    // Masking three bits and comparing with one checks them together: vertex fog must be set,
    // table fog and dithering must be clear.
    EXPECT_EQ(caps.RasterCaps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_DITHER),
              D3DPRASTERCAPS_FOGVERTEX);
    EXPECT_EQ(caps.MaxTextureBlendStages, 3u);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_EQ(caps.MaxTextureWidth, 4096u);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_INVALIDCALL);
    d3d->Release();
}

TEST(Direct3D, FormatChecksFollowTheProfile)
{
    // One format query with its expected result; the device type and the X8R8G8B8 adapter format
    // are the same for the whole table.
    struct Case {
        const char* profile;
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // The answer depends on profile, usage and format together. P8 shows this: "full" takes it as
    // a plain texture but not as a render target, and "small-device" refuses it even as a plain
    // texture.
    const Case cases[] = {
        {"full", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {"full", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X4S4, D3DERR_NOTAVAILABLE},
        {"full", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3DERR_NOTAVAILABLE},
        {"full", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3D_OK},
        {"full", 0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3D_OK},
        {"full", 0, D3DRTYPE_TEXTURE, D3DFMT_DXT3, D3D_OK},
        {"full", 0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
        {"full", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {"full", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {"small-device", 0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {"small-device", 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {"small-device", 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the profile of one row is gone before the next row
        // installs its own.
        ProfileGuard guard(c.profile);
        IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << c.profile << " usage " << c.usage << " format " << c.format;
        d3d->Release();
    }
}

TEST(Direct3D, MultisampleLevelsWithGaps)
{
    ProfileGuard guard("multisample");
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    // Indexed by level - 2, so levels 2 and 4 are available while 3, 5 and 6 are not. Support for
    // a level therefore says nothing about the levels below it: 4 works, 3 does not.
    const HRESULT expected[] = {D3D_OK, D3DERR_NOTAVAILABLE, D3D_OK, D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE};
    for (UINT level = 2; level <= 6; ++level)
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, level), expected[level - 2])
            << level;
    d3d->Release();

    // Puts the default back while the guard is still alive; the guard resets once more at the end
    // of the test. A new object is created afterwards, so the check does not depend on when an
    // object reads the profile.
    D3D8_ResetAdapterProfile();
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, 2), D3DERR_NOTAVAILABLE);
    d3d->Release();
}

TEST(Direct3D, NamedProfilesChangeWhatTheyName)
{
    // Profiles are examined here as plain data in a local and none is installed, so this test
    // needs no guard.
    D3D8AdapterProfile p;
    EXPECT_FALSE(D3D8_GetNamedProfile("no-such-profile", &p));
    ASSERT_TRUE(D3D8_GetNamedProfile("soft-tnl", &p));
    EXPECT_FALSE(p.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    ASSERT_TRUE(D3D8_GetNamedProfile("min-multitexture", &p));
    EXPECT_EQ(p.caps.MaxTextureBlendStages, 1u);
    EXPECT_FALSE(p.caps.TextureOpCaps & D3DTEXOPCAPS_BIT(D3DTOP_MODULATE2X));
    ASSERT_TRUE(D3D8_GetNamedProfile("table-fog", &p));
    EXPECT_TRUE(p.caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE);
    EXPECT_TRUE(p.caps.RasterCaps & D3DPRASTERCAPS_WFOG);
    ASSERT_TRUE(D3D8_GetNamedProfile("16-bit desktop", &p));
    EXPECT_EQ(p.desktop.Format, D3DFMT_R5G6B5);
    ASSERT_TRUE(D3D8_GetNamedProfile("no-windowed", &p));
    // Both bounds belong to the excluded range: a desktop format numbered 21 to 25 fails the
    // check, 20 or 26 would pass.
    EXPECT_TRUE(p.desktop.Format < 21 || p.desktop.Format > 25);
    ASSERT_TRUE(D3D8_GetNamedProfile("small-device", &p));
    EXPECT_EQ(p.caps.MaxTextureWidth, 1024u);
    EXPECT_TRUE(p.caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_TRUE(p.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
}

TEST(Direct3D, CreateDeviceRefusesWhatTheAdapterCannotDo)
{
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    // Zero-initialised, so the back buffer size stays 0 until the full-screen part sets it. The
    // cases share this structure, and a field changed for one refusal is put back before the next
    // case.
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = 1;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.EnableAutoDepthStencil = 1;
    IDirect3DDevice8* dev = nullptr;

    pp.AutoDepthStencilFormat = D3DFMT_D32; // refused by the default profile
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3DERR_INVALIDCALL);
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.BackBufferFormat = D3DFMT_R5G6B5; // windowed back buffers take the desktop format
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3DERR_INVALIDCALL);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    // 0x50 is the 0x40 of the other calls with the pure-device bit 0x10 added.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x50, &pp, &dev), D3DERR_INVALIDCALL); // no pure device
    EXPECT_EQ(dev, nullptr);

    // Size 0 takes the window's client size; a window without a client area
    // (here: one the platform does not know) gives no back buffer.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3DERR_INVALIDCALL);
    // Window 1 reports a 640x480 client area and other handles report 0x0. The hooks are global,
    // so they are cleared right after the call that needs them; the back buffer checked below
    // keeps the size it was created with.
    D3D8WindowHooks hooks;
    hooks.getClientSize = [](HWND window, UINT* w, UINT* h) {
        *w = window == HWND{1} ? 640 : 0;
        *h = window == HWND{1} ? 480 : 0;
        return true;
    };
    D3D8_SetWindowHooks(hooks);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3D_OK);
    D3D8_SetWindowHooks(D3D8WindowHooks{});
    IDirect3DSurface8* bb = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    bb->Release();
    dev->Release();

    // Full screen needs a listed mode.
    pp.Windowed = 0;
    // The size now comes from the parameters, as the hooks are gone. 800x600 in X8R8G8B8 is in the
    // default mode list, while a width of 801 matches no entry.
    pp.BackBufferWidth = 800, pp.BackBufferHeight = 600;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3D_OK);
    dev->Release();
    pp.BackBufferWidth = 801;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, 0x40, &pp, &dev), D3DERR_INVALIDCALL);
    d3d->Release();
}

} // namespace
