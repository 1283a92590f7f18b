// Sizes the device is asked for: every surface, texture, buffer and back
// buffer is measured in 64 bits and held against the caps' largest side and
// the adapter's texture memory before any memory is taken, so a size whose
// bytes wrap in 32 bits (32768 x 32768 x 4 = 2^32) or that no machine holds
// is refused instead of crashing the next clear.
#include "platform/d3d8/d3d8_local.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/d3d8/device_fixture.h"

namespace {

using plat::d3d8::CheckSurfaceSize;
using plat::d3d8::SurfaceBytes;

class Sizes : public ::testing::Test {
protected:
    void TearDown() override { D3D8_ResetAdapterProfile(); }
};

TEST_F(Sizes, SurfaceBytesAreCountedInSixtyFourBits)
{
    struct Case {
        D3DFORMAT format;
        UINT width, height;
        uint64_t bytes;
    };
    const std::vector<Case> cases = {
        {D3DFMT_A8R8G8B8, 32768, 32768, uint64_t(1) << 32}, // 0 in 32 bits
        {D3DFMT_A8R8G8B8, 100000, 100000, 40000000000ull},
        {D3DFMT_R5G6B5, 65536, 65536, uint64_t(1) << 33},
        {D3DFMT_DXT1, 5, 5, 4 * 8},    // 2 x 2 blocks
        {D3DFMT_DXT5, 4, 4, 16},       // one block
        {D3DFMT_D24S8, 2, 2, 4 * 5},   // float depth and a stencil byte
        {D3DFMT_D16, 3, 1, 3 * 4},     // float depth, no stencil
        {D3DFMT_P8, 7, 3, 21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SurfaceBytes(c.format, c.width, c.height), c.bytes) << c.format << " " << c.width << "x" << c.height;
}

// One row per kind of creation: the caps' largest side (4096), the texture
// memory (256 MB) and sizes that wrap in 32 bits.
TEST_F(Sizes, EveryCreationChecksTheCapsAndTheMemory)
{
    TinyDevice t;
    ASSERT_NE(t.dev, nullptr);
    IDirect3DDevice8* d = t.dev;
    struct Case {
        std::string what;
        std::function<HRESULT(ID3DUnknown8**)> make;
        HRESULT expected;
    };
    auto target = [d](UINT w, UINT h) {
        return [d, w, h](ID3DUnknown8** out) {
            IDirect3DSurface8* s = nullptr;
            HRESULT hr = d->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, FALSE, &s);
            *out = s;
            return hr;
        };
    };
    auto depth = [d](UINT w, UINT h) {
        return [d, w, h](ID3DUnknown8** out) {
            IDirect3DSurface8* s = nullptr;
            HRESULT hr = d->CreateDepthStencilSurface(w, h, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &s);
            *out = s;
            return hr;
        };
    };
    auto image = [d](UINT w, UINT h) {
        return [d, w, h](ID3DUnknown8** out) {
            IDirect3DSurface8* s = nullptr;
            HRESULT hr = d->CreateImageSurface(w, h, D3DFMT_X8R8G8B8, &s);
            *out = s;
            return hr;
        };
    };
    auto texture = [d](UINT w, UINT h, UINT levels) {
        return [d, w, h, levels](ID3DUnknown8** out) {
            IDirect3DTexture8* s = nullptr;
            HRESULT hr = d->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s);
            *out = s;
            return hr;
        };
    };
    auto cube = [d](UINT edge) {
        return [d, edge](ID3DUnknown8** out) {
            IDirect3DCubeTexture8* s = nullptr;
            HRESULT hr = d->CreateCubeTexture(edge, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s);
            *out = s;
            return hr;
        };
    };
    auto vertices = [d](UINT bytes) {
        return [d, bytes](ID3DUnknown8** out) {
            IDirect3DVertexBuffer8* s = nullptr;
            HRESULT hr = d->CreateVertexBuffer(bytes, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &s);
            *out = s;
            return hr;
        };
    };
    auto indices = [d](UINT bytes) {
        return [d, bytes](ID3DUnknown8** out) {
            IDirect3DIndexBuffer8* s = nullptr;
            HRESULT hr = d->CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &s);
            *out = s;
            return hr;
        };
    };
    const std::vector<Case> cases = {
        {"target 4096 x 4096", target(4096, 4096), D3D_OK},
        {"target 4097 x 16", target(4097, 16), D3DERR_INVALIDCALL},
        {"target 32768 x 32768", target(32768, 32768), D3DERR_INVALIDCALL},
        {"target 0 x 16", target(0, 16), D3DERR_INVALIDCALL},
        {"depth 4096 x 4096", depth(4096, 4096), D3D_OK},
        {"depth 16 x 100000", depth(16, 100000), D3DERR_INVALIDCALL},
        {"image 32768 x 1", image(32768, 1), D3DERR_INVALIDCALL},
        {"texture 4096 x 4096, whole chain", texture(4096, 4096, 0), D3D_OK},
        {"texture 65536 x 65536", texture(65536, 65536, 1), D3DERR_INVALIDCALL},
        {"cube 2048, whole chain", cube(2048), D3D_OK},
        {"cube 4096, whole chain (510 MB)", cube(4096), D3DERR_OUTOFVIDEOMEMORY},
        {"vertex buffer of 4 GB", vertices(0xFFFFFFFFu), D3DERR_OUTOFVIDEOMEMORY},
        {"index buffer of 2 GB", indices(0x80000000u), D3DERR_OUTOFVIDEOMEMORY},
        {"vertex buffer of 1 MB", vertices(1u << 20), D3D_OK},
    };
    for (const Case& c : cases) {
        ID3DUnknown8* made = nullptr;
        EXPECT_EQ(c.make(&made), c.expected) << c.what;
        EXPECT_EQ(made != nullptr, c.expected == D3D_OK) << c.what;
        if (made) made->Release();
    }

    // A device with 16 MB of texture memory refuses what the default one took.
    D3D8AdapterProfile small = D3D8_GetAdapterProfile();
    small.textureMemory = 16u << 20;
    D3D8_SetAdapterProfile(small);
    for (const Case& c : {Case{"target 4096 x 4096", target(4096, 4096), D3DERR_OUTOFVIDEOMEMORY},
                          Case{"target 2048 x 2048", target(2048, 2048), D3D_OK}}) {
        ID3DUnknown8* made = nullptr;
        EXPECT_EQ(c.make(&made), c.expected) << "16 MB: " << c.what;
        if (made) made->Release();
    }
    EXPECT_EQ(CheckSurfaceSize(D3DFMT_A8R8G8B8, 4096, 4096), D3DERR_OUTOFVIDEOMEMORY);
}

// The back buffer of a reset follows the window: a size beyond the caps is
// refused before anything changes, and the device draws on at a size it can
// hold.  Before the check, 32768 x 32768 wrapped to a 0-byte back buffer
// whose first clear wrote far past it.
TEST_F(Sizes, ResetBeyondTheCapsIsRefusedAndTheDeviceDrawsOn)
{
    TinyDevice t(8, 8);
    ASSERT_NE(t.dev, nullptr);
    for (UINT side : {32768u, 65536u, 100000u, 4097u}) {
        D3DPRESENT_PARAMETERS pp = t.pp;
        pp.BackBufferWidth = pp.BackBufferHeight = side;
        EXPECT_NE(t.dev->Reset(&pp), D3D_OK) << side;
        IDirect3DSurface8* back = nullptr;
        ASSERT_EQ(t.dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        back->Release();
        EXPECT_EQ(desc.Width, 8u) << side;
        EXPECT_EQ(desc.Size, 8u * 8u * 4u) << side;
    }
    D3DPRESENT_PARAMETERS pp = t.pp;
    pp.BackBufferWidth = 4096;
    pp.BackBufferHeight = 16;
    ASSERT_EQ(t.dev->Reset(&pp), D3D_OK);
    ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0), D3D_OK);
    EXPECT_EQ(t.Pixel(4095, 15) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(t.Pixel(0, 0) & 0xFFFFFF, 0x204060u);
}

// The largest back buffer the caps allow is cleared and presented whole.
TEST_F(Sizes, TheLargestBackBufferClearsAndPresentsWhole)
{
    TinyDevice t(4096, 4096);
    ASSERT_NE(t.dev, nullptr);
    ASSERT_EQ(t.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0), D3D_OK);
    ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &pixels, &w, &h));
    ASSERT_EQ(w, 4096u);
    ASSERT_EQ(h, 4096u);
    EXPECT_EQ(pixels.front(), 0xFF102030u);
    EXPECT_EQ(pixels.back(), 0xFF102030u);
}

} // namespace
