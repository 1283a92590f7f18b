// Recorded frames: a frame drawn with most of what the device offers
// (textures with mip levels, a palettised one, a render-target texture
// drawn into and then sampled, a copy between surfaces, buffers refilled
// and a texture changed during the frame, lit and fogged meshes, blended
// and alpha-tested 2D quads, quads through a pixel shader whose constants
// change between draws, lines and points) is recorded through the
// platform layer's capture, read back and replayed on other devices: the
// replay shows what was presented, bit for bit, on any number of threads,
// and once warm it draws without a single heap allocation.  Damaged files
// are refused with a reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/d3d8/capture.h"
#include "platform/headless/testing.h"
#include "platform/port/frame.h"
#include "tests/platform/d3d8/device_fixture.h"
#include "tests/platform/picture_difference.h"

// Heap allocations made while counting is on, by any thread.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct MeshVertex {
    float x, y, z, nx, ny, nz;
    DWORD colour;
    float u, v;
};
constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
struct ScreenVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

constexpr UINT kWidth = 48, kHeight = 40;

void Fill(IDirect3DTexture8* tex, uint32_t seed)
{
    for (DWORD level = 0; level < tex->GetLevelCount(); ++level) {
        D3DSURFACE_DESC d;
        tex->GetLevelDesc(level, &d);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(tex->LockRect(level, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x) {
                uint8_t* row = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
                const uint32_t n = (x * 7 + y * 13 + level * 31 + seed) & 255;
                if (d.Format == D3DFMT_P8)
                    row[x] = uint8_t(n);
                else
                    reinterpret_cast<uint32_t*>(row)[x] =
                        uint32_t(96 + (n & 127)) << 24 | n << 16 | ((n * 3) & 255) << 8 | ((255 - n) & 255);
            }
        tex->UnlockRect(level);
    }
}

void SetFloat(IDirect3DDevice8* dev, D3DRENDERSTATETYPE s, float f) { dev->SetRenderState(s, FloatBits(f)); }

// One frame of everything; leaves the device as the frame left it.
void DrawFrame(IDirect3DDevice8* dev)
{
    IDirect3DTexture8 *mipped = nullptr, *palettised = nullptr, *target = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &palettised), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    Fill(mipped, 1);
    Fill(palettised, 2);
    PALETTEENTRY palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 5), 255};
    dev->SetPaletteEntries(3, palette);
    dev->SetCurrentTexturePalette(3);

    IDirect3DSurface8 *back = nullptr, *depth = nullptr, *targetSurface = nullptr;
    dev->GetRenderTarget(&back);
    dev->GetDepthStencilSurface(&depth);
    target->GetSurfaceLevel(0, &targetSurface);

    // A mesh in buffers: a receding ground of 4 x 4 quads.
    std::vector<MeshVertex> mesh;
    std::vector<uint16_t> indices;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            mesh.push_back({-2.0f + float(i), -1.0f + 0.1f * float(i % 2), 1.5f + 1.5f * float(j), 0.2f, 1, 0,
                            0xFF000000u | DWORD(40 * i) << 16 | DWORD(50 * j) << 8 | 0x80, 0.7f * float(i),
                            0.9f * float(j)});
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const uint16_t a = uint16_t(j * 5 + i), b = uint16_t(a + 1), c = uint16_t(a + 5), d = uint16_t(c + 1);
            for (uint16_t k : {a, c, b, b, c, d}) indices.push_back(k);
        }
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(UINT(mesh.size() * sizeof(MeshVertex)), D3DUSAGE_WRITEONLY, kMeshFvf,
                                      D3DPOOL_MANAGED, &vb),
              D3D_OK);
    ASSERT_EQ(dev->CreateIndexBuffer(UINT(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                     &ib),
              D3D_OK);
    BYTE* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, mesh.data(), mesh.size() * sizeof(MeshVertex));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), indices.size() * 2);
    ib->Unlock();
    // A dynamic buffer of screen quads, refilled between draws.
    IDirect3DVertexBuffer8* quads = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(64 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                      D3DPOOL_DEFAULT, &quads),
              D3D_OK);

    // Into the render-target texture: a cleared square with a fan.
    dev->BeginScene();
    dev->SetRenderTarget(targetSurface, nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
    dev->SetVertexShader(kScreenFvf);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetTexture(0, palettised);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    const ScreenVertex fan[4] = {{2, 2, 0, 1, 0xFFFFFFFF, 0, 0},
                                 {14, 3, 0, 1, 0xFFFF8080, 1, 0},
                                 {13, 14, 0, 1, 0xFF80FF80, 1, 1},
                                 {3, 12, 0, 1, 0xFF8080FF, 0, 1}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(ScreenVertex));

    // The back buffer: the ground, lit and fogged, perspective.
    dev->SetRenderTarget(back, depth);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030, 1.0f, 0);
    D3DMATRIX proj{};
    proj.m[0][0] = 1.0f, proj.m[1][1] = 1.2f, proj.m[2][2] = 20.0f / 19.0f, proj.m[2][3] = 1.0f;
    proj.m[3][2] = -20.0f / 19.0f;
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    light.Direction = {0.3f, -1, 0.5f};
    dev->SetLight(2, &light);
    dev->LightEnable(2, 1);
    D3DMATERIAL8 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1};
    dev->SetMaterial(&material);
    dev->SetRenderState(D3DRS_LIGHTING, 1);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    dev->SetRenderState(D3DRS_ZENABLE, 1);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_FOGENABLE, 1);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFFC0C0D0);
    SetFloat(dev, D3DRS_FOGSTART, 2.0f);
    SetFloat(dev, D3DRS_FOGEND, 7.0f);
    dev->SetTexture(0, mipped);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    dev->SetVertexShader(kMeshFvf);
    dev->SetStreamSource(0, vb, sizeof(MeshVertex));
    dev->SetIndices(ib, 0);
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(mesh.size()), 0, 32);

    // The texture changes during the frame; the same ground again, half of
    // it, blended.
    Fill(mipped, 77);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, UINT(mesh.size()), 12, 16);

    // 2D: quads from the dynamic buffer, sampling the render target, alpha
    // tested; the buffer refilled between two draws.
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetRenderState(D3DRS_FOGENABLE, 0);
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x60);
    dev->SetVertexShader(kScreenFvf);
    dev->SetTexture(0, target);
    for (int fill = 0; fill < 2; ++fill) {
        const float x0 = 4.0f + 20.0f * float(fill), y0 = 22.0f - 6.0f * float(fill);
        const ScreenVertex q[6] = {{x0, y0, 0.5f, 1, 0xC0FFFFFF, 0, 0},       {x0 + 17, y0, 0.5f, 1, 0x40FFFFFF, 1, 0},
                                   {x0, y0 + 15, 0.5f, 1, 0xFFFFFFFF, 0, 1},  {x0 + 17, y0, 0.5f, 1, 0x40FFFFFF, 1, 0},
                                   {x0 + 17, y0 + 15, 0.5f, 1, 0x90FFFFFF, 1, 1}, {x0, y0 + 15, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
        quads->Lock(UINT(fill * sizeof q), sizeof q, &p, 0);
        std::memcpy(p, q, sizeof q);
        quads->Unlock();
        dev->SetStreamSource(0, quads, sizeof(ScreenVertex));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(fill * 6), 2);
    }

    // Two quads through a pixel shader (the mipped texture times c0 plus
    // the diffuse colour times c1), c0 changed between them; a shader made
    // and dropped on the way draws nothing and names nothing.
    // ps.1.1; tex t0; mul r0, t0, c0; mad r0, v0, c1, r0
    const DWORD shaderTokens[] = {0xFFFF0101, 66,         0xB00F0000, 5,          0x800F0000, 0xB0E40000,
                                  0xA0E40000, 4,          0x800F0000, 0x90E40000, 0xA0E40001, 0x80E40000,
                                  0x0000FFFF};
    const DWORD unusedTokens[] = {0xFFFF0101, 0x0000FFFF};
    DWORD shader = 0, unused = 0;
    ASSERT_EQ(dev->CreatePixelShader(unusedTokens, &unused), D3D_OK);
    ASSERT_EQ(dev->DeletePixelShader(unused), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(shaderTokens, &shader), D3D_OK);
    dev->SetPixelShader(shader);
    dev->SetTexture(0, mipped);
    const float tint[2][4] = {{1.0f, 0.5f, 0.25f, 1.0f}, {0.3f, 0.3f, 0.3f, 0.3f}};
    dev->SetPixelShaderConstant(0, tint, 2);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    for (int quad = 0; quad < 2; ++quad) {
        const float x0 = 26.0f + 10.0f * float(quad), y0 = 2.0f + 8.0f * float(quad);
        const ScreenVertex q[4] = {{x0, y0, 0.5f, 1, 0xFF2080C0, 0, 0},
                                   {x0 + 12, y0, 0.5f, 1, 0xFFC08020, 1, 0},
                                   {x0 + 12, y0 + 12, 0.5f, 1, 0xFF40FF40, 1, 1},
                                   {x0, y0 + 12, 0.5f, 1, 0xFFFF40FF, 0, 1}};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ScreenVertex));
        const float other[4] = {0.2f, 0.9f, 0.6f, 0.5f};
        dev->SetPixelShaderConstant(0, other, 1);
    }
    dev->SetPixelShader(0);
    dev->DeletePixelShader(shader);

    // Lines from user memory by index, points, and a copy of the target's
    // corner into the back buffer.
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    dev->SetTexture(0, nullptr);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    const ScreenVertex lineEnds[4] = {{1, 1, 0, 1, 0xFFFF0000, 0, 0},
                                      {46, 9, 0, 1, 0xFF00FF00, 0, 0},
                                      {5, 38, 0, 1, 0xFF0000FF, 0, 0},
                                      {40, 2, 0, 1, 0xFFFFFF00, 0, 0}};
    const uint16_t lineIndices[4] = {0, 1, 2, 3};
    dev->DrawIndexedPrimitiveUP(D3DPT_LINELIST, 0, 4, 2, lineIndices, D3DFMT_INDEX16, lineEnds,
                                sizeof(ScreenVertex));
    dev->DrawPrimitiveUP(D3DPT_POINTLIST, 4, lineEnds, sizeof(ScreenVertex));
    const RECT from{0, 0, 6, 5};
    const POINT to{41, 34};
    dev->CopyRects(targetSurface, &from, 1, back, &to);
    dev->EndScene();

    dev->SetTexture(0, nullptr);
    dev->SetStreamSource(0, nullptr, 0);
    dev->SetIndices(nullptr, 0);
    for (auto* r : {static_cast<ID3DUnknown8*>(back), static_cast<ID3DUnknown8*>(depth),
                    static_cast<ID3DUnknown8*>(targetSurface), static_cast<ID3DUnknown8*>(quads),
                    static_cast<ID3DUnknown8*>(vb), static_cast<ID3DUnknown8*>(ib),
                    static_cast<ID3DUnknown8*>(mipped), static_cast<ID3DUnknown8*>(palettised),
                    static_cast<ID3DUnknown8*>(target)})
        r->Release();
}

// A recorded frame: the frame DrawFrame presents, recorded through the
// layer's capture; the picture presented and the file's bytes.
struct Recorded {
    std::vector<uint32_t> presented;
    std::string file;
    std::vector<uint8_t> bytes;
};

Recorded Record(void (*frame)(IDirect3DDevice8*) = DrawFrame)
{
    Recorded out;
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.captureDir = o.runDir + "-draws";
    o.captureDraws = true;
    std::filesystem::remove_all(o.captureDir);
    plat::test::Reset(o);
    std::string error;
    EXPECT_TRUE(plat::test::LoadScript("@1 capture frame unit\n", &error)) << error;
    D3D8_SetPresentSink(D3D8PresentSink{}); // frames go to the layer, which captures them
    TinyDevice t(kWidth, kHeight);
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    t.dev->Present(nullptr, nullptr, HWND{}, nullptr); // frame 0: not recorded
    frame(t.dev);
    t.dev->Present(nullptr, nullptr, HWND{}, nullptr);
    int w = 0, h = 0;
    out.presented = plat::test::LastFrame(&w, &h);
    out.file = o.captureDir + "/unit.draws";
    std::ifstream in(out.file, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
}

// A device of its own replaying a capture with `threads` threads.
struct Replay {
    TinyDevice t{16, 16, false};
    D3D8CapturePlayer player;
    std::string failure;

    Replay(const D3D8Capture& capture, unsigned threads)
    {
        D3D8_SetRasterThreads(t.dev, threads);
        if (!player.Prepare(t.dev, capture, &failure)) return;
        if (player.Play() != 0) failure = player.Refusal();
    }
};

TEST(RecordedFrames, ReplayShowsWhatWasPresentedOnAnyThreadCount)
{
    const Recorded r = Record();
    ASSERT_FALSE(r.bytes.empty()) << "no recording at " << r.file;
    ASSERT_EQ(r.presented.size(), size_t(kWidth) * kHeight);
    D3D8Capture c;
    std::string why;
    ASSERT_TRUE(D3D8_ReadCapture(r.file, &c, &why)) << why;
    EXPECT_EQ(c.presentedHash, plat::FrameHash(r.presented.data(), int(kWidth), int(kHeight), int(kWidth * 4)));
    // What the recording holds: the texture changed during the frame comes
    // twice, the refilled buffer's second fill as bytes of its own, the
    // shader the quads drew with once (the one dropped unused not at all),
    // named by the two quads' states with their constants.
    ASSERT_EQ(c.shaders.size(), 1u);
    EXPECT_EQ(c.shaders[0].tokens.size(), 13u);
    int shaded = 0;
    float firstTint = 0, secondTint = 0;
    int contents = 0, bytes = 0, draws = 0, copies = 0;
    for (const D3D8Capture::Call& call : c.calls) {
        contents += call.kind == D3D8Capture::Call::kContents;
        bytes += call.kind == D3D8Capture::Call::kBufferData;
        draws += call.kind == D3D8Capture::Call::kDraw;
        copies += call.kind == D3D8Capture::Call::kCopy;
        if (call.kind == D3D8Capture::Call::kDraw && c.states[call.state].pixelShader == 1) {
            (shaded == 0 ? firstTint : secondTint) = c.states[call.state].shaderConstants[0][1];
            ++shaded;
        }
    }
    EXPECT_EQ(shaded, 2);
    EXPECT_EQ(firstTint, 0.5f);
    EXPECT_EQ(secondTint, 0.9f);
    EXPECT_EQ(draws, 9);
    EXPECT_EQ(copies, 1);
    EXPECT_GE(bytes, 4); // mesh, indices, two quad fills
    EXPECT_GE(contents, 5 + 5 + 1 + 1 + 2); // both fills of the mip chain, the palettised level, targets

    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        Replay replay(c, threads);
        ASSERT_EQ(replay.failure, "") << threads << " threads";
        EXPECT_EQ(PictureDifference(replay.player.Picture(), r.presented, kWidth), "") << threads << " threads";
        // Played again from the start, the same picture.
        replay.player.Play();
        EXPECT_EQ(PictureDifference(replay.player.Picture(), r.presented, kWidth), "")
            << threads << " threads, second play";
    }
}

TEST(RecordedFrames, WarmReplayAllocatesNothing)
{
    const Recorded r = Record();
    D3D8Capture c;
    std::string why;
    ASSERT_TRUE(D3D8_ReadCapture(r.file, &c, &why)) << why;
    for (unsigned threads : {1u, 4u}) {
        Replay replay(c, threads);
        ASSERT_EQ(replay.failure, "");
        replay.player.Play(); // every buffer grown to the frame's needs
        g_allocations.store(0);
        g_counting.store(true);
        const uint32_t refused = replay.player.Play();
        g_counting.store(false);
        EXPECT_EQ(refused, 0u);
        EXPECT_EQ(g_allocations.load(), 0u) << threads << " threads";
        EXPECT_EQ(PictureDifference(replay.player.Picture(), r.presented, kWidth), "");
    }
}

// A frame whose depth starts as the frame before left it: a quarter of the
// view cleared to 0.25, then a white quad at 0.5 drawn where it is nearer.
// Each play puts the starting depth back, so the clear is needed again
// every time: the picture is the same on the second play.
void ClearQuarterThenProbe(IDirect3DDevice8* dev)
{
    struct V {
        float x, y, z, rhw;
        DWORD colour;
    };
    const float w = float(kWidth), h = float(kHeight);
    const V quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {w, 0, 0.5f, 1, 0xFFFFFFFF}, {0, h, 0.5f, 1, 0xFFFFFFFF},
                       {w, h, 0.5f, 1, 0xFFFFFFFF}};
    dev->BeginScene();
    D3DVIEWPORT8 quarter{kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, 0.0f, 1.0f};
    dev->SetViewport(&quarter);
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
    D3DVIEWPORT8 all{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    dev->SetViewport(&all);
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    dev->EndScene();
}

TEST(RecordedFrames, ReplayedDepthIsClearedAgainOnEveryPlay)
{
    const Recorded r = Record(ClearQuarterThenProbe);
    D3D8Capture c;
    std::string why;
    ASSERT_TRUE(D3D8_ReadCapture(r.file, &c, &why)) << why;
    ASSERT_EQ(r.presented.size(), size_t(kWidth) * kHeight);
    EXPECT_EQ(r.presented[0] & 0xFFFFFF, 0xFFFFFFu) << "the depth outside the quarter starts far";
    EXPECT_EQ(r.presented[size_t(kWidth) * kHeight - 1] & 0xFFFFFF, 0u) << "the quarter's depth is near";
    for (unsigned threads : {1u, 4u}) {
        Replay replay(c, threads);
        ASSERT_EQ(replay.failure, "");
        for (int play = 0; play < 3; ++play) {
            if (play > 0) replay.player.Play();
            EXPECT_EQ(PictureDifference(replay.player.Picture(), r.presented, kWidth), "")
                << threads << " threads, play " << play;
        }
    }
}

// Damage of every kind is refused with a reason, never read past.
TEST(RecordedFrames, DamagedFilesAreRefused)
{
    const Recorded r = Record();
    ASSERT_GT(r.bytes.size(), 64u);
    const std::string path = r.file + ".damaged";
    auto refused = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        D3D8Capture c;
        c.presented = 12345;
        std::string why;
        const bool read = D3D8_ReadCapture(path, &c, &why);
        EXPECT_FALSE(read) << what;
        EXPECT_FALSE(why.empty()) << what;
        EXPECT_EQ(c.presented, 12345u) << what << ": the capture was changed";
    };
    auto word = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // The first record declares the render-target texture the frame
    // starts drawing into: tag 2, length, id, cube, format, usage, width,
    // height, levels, its surface's id.
    ASSERT_EQ(r.bytes[12], 2);
    const Case cases[] = {
        {"bad magic", 0, 0x12345678},
        {"unknown version", 8, 3},
        {"unknown tag", 12, 99},
        {"length past the end", 16, 0x7FFFFFF0},
        {"length not in words", 16, 23},
        {"texture id out of order", 20, 5},
        {"unknown texture format", 28, 999},
        {"texture of no width", 36, 0},
        {"huge texture", 40, 1u << 20},
        {"more levels than a texture can have", 44, 40},
        {"surface id out of order", 48, 7},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = r.bytes;
        word(b, c.at, c.value);
        refused(b, c.what);
    }
    refused({}, "empty");
    // The shader record (tag 13: length, id, then the tokens): a stream the
    // device would refuse is refused here too, as is one without its end
    // token.
    size_t shaderAt = 0;
    for (size_t at = 12; at + 8 <= r.bytes.size();) {
        const uint32_t tag = uint32_t(r.bytes[at]) | uint32_t(r.bytes[at + 1]) << 8;
        const uint32_t length = uint32_t(r.bytes[at + 4]) | uint32_t(r.bytes[at + 5]) << 8 |
                                uint32_t(r.bytes[at + 6]) << 16 | uint32_t(r.bytes[at + 7]) << 24;
        if (tag == 13) {
            shaderAt = at;
            break;
        }
        at += 8 + length;
    }
    ASSERT_NE(shaderAt, 0u) << "no shader record";
    const Case shaderCases[] = {
        {"shader id out of order", shaderAt + 8, 2},
        {"shader of another version", shaderAt + 12, 0xFFFF0200},
        {"shader with an unknown instruction", shaderAt + 16, 99},
        {"shader with a bad register", shaderAt + 20, 0xB00F0007},
        {"shader whose end token is missing", shaderAt + 8 + 4 * 13, 0},
    };
    for (const Case& c : shaderCases) {
        std::vector<uint8_t> b = r.bytes;
        word(b, c.at, c.value);
        refused(b, c.what);
    }
    // Cut short anywhere: before the present, the frame is not whole.
    for (size_t cut = 1; cut < r.bytes.size(); cut += 1 + cut / 3)
        refused(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + ptrdiff_t(cut)), "cut at " + std::to_string(cut));
    // Anything after the present.
    std::vector<uint8_t> extra = r.bytes;
    extra.resize(extra.size() + 12);
    word(extra, r.bytes.size(), 12), word(extra, r.bytes.size() + 4, 4), word(extra, r.bytes.size() + 8, 1);
    refused(extra, "records after the present");
    // A missing file.
    D3D8Capture c;
    std::string why;
    EXPECT_FALSE(D3D8_ReadCapture(r.file + ".missing", &c, &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos);

    // Flipped bytes anywhere: read or refused, never past the bytes.
    for (size_t at = 12; at < r.bytes.size(); at += 1 + at / 4) {
        std::vector<uint8_t> b = r.bytes;
        b[at] ^= 0x5A;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        D3D8Capture read;
        std::string ignored;
        D3D8_ReadCapture(path, &read, &ignored);
    }
}

} // namespace
