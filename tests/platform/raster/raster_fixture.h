// Helpers for drawing into a tiny device target in rasteriser tests.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "tests/platform/d3d8/device_fixture.h"

// Pre-transformed vertex: pixel position, depth, 1/w, colour, one set of
// coordinates (FVF 0x144, 28 bytes).
struct TlVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};
constexpr DWORD kTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(sizeof(TlVertex) == 28);

// Untransformed vertex with a normal and colour (FVF 0x152, 36 bytes).
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    DWORD colour;
    float u, v;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(sizeof(LitVertex) == 36);

// A device set up for plain 2D drawing: no lighting, no culling, no depth,
// stage 0 passing the vertex colour.
struct Canvas : TinyDevice {
    explicit Canvas(UINT w = 8, UINT h = 8) : TinyDevice(w, h)
    {
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        dev->SetVertexShader(kTlFvf);
        Fill(0xFF000000);
        dev->BeginScene();
    }
    ~Canvas() { dev->EndScene(); }

    void Fill(D3DCOLOR c) { dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c, 1.0f, 0); }

    HRESULT Triangle(TlVertex a, TlVertex b, TlVertex c)
    {
        TlVertex v[3] = {a, b, c};
        return dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TlVertex));
    }

    // An axis-aligned rectangle from (x0, y0) to (x1, y1) in pixels, two
    // triangles, coordinates 0..1 across.
    HRESULT Rect(float x0, float y0, float x1, float y1, DWORD colour, float z = 0.5f, float u1 = 1.0f, float v1 = 1.0f)
    {
        TlVertex v[4] = {{x0, y0, z, 1, colour, 0, 0},
                         {x1, y0, z, 1, colour, u1, 0},
                         {x0, y1, z, 1, colour, 0, v1},
                         {x1, y1, z, 1, colour, u1, v1}};
        return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex));
    }

    // Pixels whose value differs from background, as (x, y) pairs.
    std::set<std::pair<int, int>> Covered(uint32_t background = 0xFF000000)
    {
        std::set<std::pair<int, int>> out;
        D3DSURFACE_DESC d;
        IDirect3DSurface8* rt = nullptr;
        dev->GetRenderTarget(&rt);
        rt->GetDesc(&d);
        rt->Release();
        for (int y = 0; y < int(d.Height); ++y)
            for (int x = 0; x < int(d.Width); ++x)
                if (Pixel(x, y) != background) out.insert({x, y});
        return out;
    }
};

// A canvas drawing into an A8R8G8B8 render-target texture, so alpha is kept.
struct AlphaCanvas : Canvas {
    IDirect3DTexture8* rtTex = nullptr;
    IDirect3DSurface8* rt = nullptr;
    IDirect3DSurface8* depth = nullptr;
    AlphaCanvas()
    {
        dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTex);
        rtTex->GetSurfaceLevel(0, &rt);
        dev->GetDepthStencilSurface(&depth);
        dev->SetRenderTarget(rt, depth);
    }
    ~AlphaCanvas()
    {
        rt->Release();
        depth->Release();
        rtTex->Release();
    }
};

// A managed texture filled from 0xAARRGGBB words (A8R8G8B8, one level).
inline IDirect3DTexture8* MakeTexture(IDirect3DDevice8* dev, UINT w, UINT h, const std::vector<uint32_t>& texels,
                                      UINT levels = 1)
{
    IDirect3DTexture8* tex = nullptr;
    if (dev->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex) != D3D_OK) return nullptr;
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texels[y * w + x];
    tex->UnlockRect(0);
    return tex;
}
