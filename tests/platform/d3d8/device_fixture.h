// A small windowed device on a tiny back buffer, shared by the device and
// rasteriser tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8host.h"

// Owns one reference to the interface and one to the device. The present parameters stay a member
// so that a test can alter them and hand them to Reset. A failed creation is only recorded by
// EXPECT_EQ, so construction still ends and dev may then be null.
struct TinyDevice {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    D3DPRESENT_PARAMETERS pp{};

    explicit TinyDevice(UINT width = 8, UINT height = 8, bool depth = true, D3DFORMAT depthFormat = D3DFMT_D24S8)
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DDISPLAYMODE desktop;
        d3d->GetAdapterDisplayMode(0, &desktop);
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = desktop.Format;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = HWND{1};
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = depth;
        pp.AutoDepthStencilFormat = depthFormat;
        HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        EXPECT_EQ(hr, D3D_OK);
    }
    ~TinyDevice()
    {
        if (dev) dev->Release();
        if (d3d) d3d->Release();
    }
    TinyDevice(const TinyDevice&) = delete;
    TinyDevice& operator=(const TinyDevice&) = delete;

    // Reads one pixel of the current render target as 0xAARRGGBB (32-bit
    // targets) or the raw 16-bit value.
    uint32_t Pixel(int x, int y)
    {
        IDirect3DSurface8* rt = nullptr;
        // GetRenderTarget hands back a counted reference, which has to be released here or the
        // surface would count as held at the next Reset.
        dev->GetRenderTarget(&rt);
        uint32_t v = PixelOf(rt, x, y);
        rt->Release();
        return v;
    }

    static uint32_t PixelOf(IDirect3DSurface8* s, int x, int y)
    {
        D3DSURFACE_DESC desc;
        s->GetDesc(&desc);
        D3DLOCKED_RECT lr;
        // A failed lock is reported through this pixel value and not through an assertion, so it
        // shows up as a mismatch in the caller.
        if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0xDEADBEEF;
        uint32_t v = 0;
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch;
        if (desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8)
            std::memcpy(&v, row + 4 * x, 4);
        else
            v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
        s->UnlockRect();
        return v;
    }
};

inline DWORD FloatBits(float f)
{
    DWORD d;
    // Copies the bits without converting the number: 1.0f gives 0x3F800000, the form in which
    // render states take floats.
    std::memcpy(&d, &f, 4);
    return d;
}
