// One frame of a race-like scene at 640x480 through the software device:
// a perspective ground mesh of 3200 textured, lit, depth-tested triangles,
// then a screen of alpha-blended 2D quads.  Reports frames and pixels per
// second on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/d3d8/d3d8.h"

namespace {

struct MeshVertex {
    float x, y, z, nx, ny, nz;
    DWORD colour;
    float u, v;
};
struct ScreenVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

constexpr UINT kWidth = 640, kHeight = 480;
constexpr int kGrid = 40;  // 40 x 40 quads = 3200 triangles

struct Scene {
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DTexture8* tex = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    std::vector<ScreenVertex> quads;

    Scene()
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth, pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = 1;
        pp.EnableAutoDepthStencil = 1;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.hDeviceWindow = HWND{1};
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, HWND{1}, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);

        dev->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex);
        for (DWORD level = 0; level < tex->GetLevelCount(); ++level) {
            D3DSURFACE_DESC d;
            tex->GetLevelDesc(level, &d);
            D3DLOCKED_RECT lr;
            tex->LockRect(level, &lr, nullptr, 0);
            for (UINT y = 0; y < d.Height; ++y)
                for (UINT x = 0; x < d.Width; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                        ((x ^ y) & 4) ? 0xC0E0E0E0 : 0xFF406080;
            tex->UnlockRect(level);
        }

        const int verts = (kGrid + 1) * (kGrid + 1);
        dev->CreateVertexBuffer(verts * sizeof(MeshVertex), D3DUSAGE_WRITEONLY,
                                D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DPOOL_MANAGED, &vb);
        MeshVertex* mv = nullptr;
        vb->Lock(0, 0, reinterpret_cast<BYTE**>(&mv), 0);
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i) {
                float x = -20.0f + i, z = 1.0f + j;
                mv[j * (kGrid + 1) + i] = {x, -2.0f + 0.3f * std::sin(x * 0.5f), z, 0, 1, 0, 0xFFFFFFFF,
                                           i * 0.25f, j * 0.25f};
            }
        vb->Unlock();
        dev->CreateIndexBuffer(kGrid * kGrid * 6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib);
        uint16_t* idx = nullptr;
        ib->Lock(0, 0, reinterpret_cast<BYTE**>(&idx), 0);
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                uint16_t a = uint16_t(j * (kGrid + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + kGrid + 1),
                         d = uint16_t(c + 1);
                const uint16_t quad[6] = {a, c, b, b, c, d};
                for (int k = 0; k < 6; ++k)
                    *idx++ = quad[k];
            }
        ib->Unlock();

        // A screen of 2D quads: 5 x 5 tiles of 128 x 96.
        for (int ty = 0; ty < 5; ++ty)
            for (int tx = 0; tx < 5; ++tx) {
                float x0 = tx * 128.0f, y0 = ty * 96.0f, x1 = x0 + 128, y1 = y0 + 96;
                ScreenVertex v[6] = {{x0, y0, 0, 1, 0x80FFFFFF, 0, 0}, {x1, y0, 0, 1, 0x80FFFFFF, 1, 0},
                                     {x0, y1, 0, 1, 0x80FFFFFF, 0, 1}, {x1, y0, 0, 1, 0x80FFFFFF, 1, 0},
                                     {x1, y1, 0, 1, 0x80FFFFFF, 1, 1}, {x0, y1, 0, 1, 0x80FFFFFF, 0, 1}};
                quads.insert(quads.end(), v, v + 6);
            }
    }
    ~Scene()
    {
        dev->SetTexture(0, nullptr);
        dev->SetStreamSource(0, nullptr, 0);
        dev->SetIndices(nullptr, 0);
        ib->Release();
        vb->Release();
        tex->Release();
        dev->Release();
        d3d->Release();
    }

    // FNV-1a of the back buffer's rows, to check that a change to the
    // rasteriser leaves the picture as it was.
    uint32_t FrameHash()
    {
        IDirect3DSurface8* back = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        D3DLOCKED_RECT lr;
        uint32_t h = 2166136261u;
        if (back && back->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (UINT y = 0; y < kHeight; ++y) {
                const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch;
                for (UINT i = 0; i < kWidth * 4; ++i)
                    h = (h ^ p[i]) * 16777619u;
            }
            back->UnlockRect();
        }
        if (back)
            back->Release();
        return h;
    }

    // ground: the lit 3D mesh; overlay: the blended 2D quads.
    void Frame(bool ground = true, bool overlay = true)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF8090A0, 1.0f, 0);
        dev->BeginScene();

        // 3D: perspective camera, one directional light, linear mip filtering.
        D3DMATRIX proj{};
        float nearZ = 1, farZ = 100;
        proj.m[0][0] = 1.0f, proj.m[1][1] = 4.0f / 3.0f;
        proj.m[2][2] = farZ / (farZ - nearZ), proj.m[2][3] = 1, proj.m[3][2] = -nearZ * farZ / (farZ - nearZ);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        D3DLIGHT8 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {0.3f, -1, 0.5f};
        dev->SetLight(0, &light);
        dev->LightEnable(0, 1);
        D3DMATERIAL8 mat{};
        mat.Diffuse = {1, 1, 1, 1};
        mat.Ambient = {1, 1, 1, 1};
        dev->SetMaterial(&mat);
        dev->SetRenderState(D3DRS_LIGHTING, 1);
        dev->SetRenderState(D3DRS_AMBIENT, 0xFF303030);
        dev->SetRenderState(D3DRS_ZENABLE, 1);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
        dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        dev->SetStreamSource(0, vb, sizeof(MeshVertex));
        dev->SetIndices(ib, 0);
        if (ground)
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, (kGrid + 1) * (kGrid + 1), 0, kGrid * kGrid * 2);

        // 2D: alpha-blended textured quads over the whole screen.
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        if (overlay)
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(quads.size() / 3), quads.data(), sizeof(ScreenVertex));

        dev->EndScene();
        dev->Present(nullptr, nullptr, HWND{}, nullptr);
    }
};

void BM_RaceViewFrame(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.Frame();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    char label[32];
    std::snprintf(label, sizeof label, "picture %08X", scene.FrameHash());
    state.SetLabel(label);
    // Pixels shaded: the ground covers about half the screen, the 2D layer all of it.
    state.counters["pixels/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight * 1.5,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaceViewFrame)->Unit(benchmark::kMillisecond);

// The two halves of the frame alone, to see where its time goes.
void BM_GroundOnly(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.Frame(true, false);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    char label[32];
    std::snprintf(label, sizeof label, "picture %08X", scene.FrameHash());
    state.SetLabel(label);
}
BENCHMARK(BM_GroundOnly)->Unit(benchmark::kMillisecond);

void BM_OverlayOnly(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
        scene.Frame(false, true);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    char label[32];
    std::snprintf(label, sizeof label, "picture %08X", scene.FrameHash());
    state.SetLabel(label);
}
BENCHMARK(BM_OverlayOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
