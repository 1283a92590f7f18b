// The specialised spans chosen per draw against the general pixel pipeline:
// the same scene drawn both ways must give the same pixels, bit for bit, for
// every state combination the specialisations cover and for neighbours that
// must fall back to the general path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/raster/raster_local.h"
#include "tests/platform/raster/raster_fixture.h"

namespace {

constexpr UINT kSize = 32;
// The target of the long bars (DrawBars).
constexpr UINT kBarsWidth = 56, kBarsHeight = 40;

struct SpanCase {
    const char* what;
    bool blend;               // SRCALPHA over INVSRCALPHA
    DWORD srcBlend, dstBlend; // used when blend is set
    DWORD zEnable, zFunc, zWrite;
    DWORD colourOp, colourArg1, colourArg2;
    DWORD alphaOp, alphaArg1, alphaArg2;
    int texture; // 0 none, 1 16x16 with mips, 2 12x10 one level, 3 12x10 with mips (12x10 to 1x1)
    DWORD minFilter, magFilter, mipFilter, address;
    bool alphaTarget; // draw into an A8R8G8B8 texture instead of the back buffer
    bool subViewport; // a viewport inside the target
    DWORD fog;        // 0 off, 1 linear vertex fog, 2 linear table fog, 3 exponential table fog
    DWORD alphaTest, shade;
};

// Texel (x, y) of level `level`: a pattern that differs between levels and
// neighbours, with alpha varying too.
uint32_t Texel(UINT level, UINT x, UINT y)
{
    uint32_t r = (x * 37 + level * 80) & 255, g = (y * 53 + 20) & 255, b = ((x ^ y) * 29 + level * 40) & 255;
    uint32_t a = 64 + ((x + 2 * y + level) * 23 & 191);
    return a << 24 | r << 16 | g << 8 | b;
}

IDirect3DTexture8* PatternTexture(IDirect3DDevice8* dev, UINT w, UINT h, UINT levels)
{
    IDirect3DTexture8* tex = nullptr;
    if (dev->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex) != D3D_OK) return nullptr;
    for (UINT level = 0; level < tex->GetLevelCount(); ++level) {
        D3DSURFACE_DESC d;
        tex->GetLevelDesc(level, &d);
        D3DLOCKED_RECT lr;
        tex->LockRect(level, &lr, nullptr, 0);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = Texel(level, x, y);
        tex->UnlockRect(level);
    }
    return tex;
}

// A receding lit ground of n x n quads (perspective, uv tiled so that the
// far rows minify), a second tilted sheet that cuts through it in depth,
// then pre-transformed quads of varying colour and alpha at a depth that
// crosses both.
void DrawWorld(IDirect3DDevice8* dev)
{
    // 3D: perspective camera at the origin looking along +z, one light.
    D3DMATRIX proj{};
    const float nearZ = 1, farZ = 20;
    proj.m[0][0] = 1.0f, proj.m[1][1] = 1.0f;
    proj.m[2][2] = farZ / (farZ - nearZ), proj.m[2][3] = 1, proj.m[3][2] = -nearZ * farZ / (farZ - nearZ);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    light.Direction = {0.3f, -1, 0.5f};
    dev->SetLight(0, &light);
    dev->LightEnable(0, 1);
    D3DMATERIAL8 mat{};
    mat.Diffuse = {1, 1, 1, 1};
    mat.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&mat);
    dev->SetRenderState(D3DRS_LIGHTING, 1);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF303030);
    dev->SetRenderState(D3DRS_COLORVERTEX, 1);
    dev->SetVertexShader(kLitFvf);

    constexpr int n = 6;
    std::vector<LitVertex> ground, sheet;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Two triangles of quad (i, j); colours vary per corner.
            auto corner = [&](int a, int b, float tilt) {
                float x = -3.0f + float(i + a), z = 1.5f + 2.0f * float(j + b);
                float y = -1.5f + tilt * (z - 6.0f) + 0.2f * std::sin(x);
                DWORD colour = DWORD(0x40 + 0x20 * ((i + a + j + b) & 3)) << 24 | DWORD(0xFF - 0x18 * (i + a)) << 16 |
                               DWORD(0x80 + 0x10 * (j + b)) << 8 | 0xC0;
                return LitVertex{x, y, z, 0, 1, 0, colour, 0.9f * float(i + a), 1.3f * float(j + b)};
            };
            for (float tilt : {0.0f, 0.35f}) {
                std::vector<LitVertex>& out = tilt == 0.0f ? ground : sheet;
                LitVertex q[4] = {corner(0, 0, tilt), corner(1, 0, tilt), corner(0, 1, tilt), corner(1, 1, tilt)};
                const int order[6] = {0, 2, 1, 1, 2, 3};
                for (int k : order) out.push_back(q[k]);
            }
        }
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(ground.size() / 3), ground.data(), sizeof(LitVertex));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(sheet.size() / 3), sheet.data(), sizeof(LitVertex));

    // 2D: quads with varying colour, alpha and depth, uv running past 1.
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetVertexShader(kTlFvf);
    const TlVertex quads[] = {
        {1.5f, 2.25f, 0.2f, 1, 0x80FF2040, -0.3f, 0.1f},  {30.0f, 4.0f, 0.9f, 1, 0x20FFFFFF, 2.2f, 0.0f},
        {3.0f, 29.5f, 0.95f, 1, 0xF0104080, 0.0f, 1.7f},  {30.0f, 4.0f, 0.9f, 1, 0x20FFFFFF, 2.2f, 0.0f},
        {28.75f, 30.5f, 0.5f, 1, 0xC0A0FF20, 2.5f, 2.0f}, {3.0f, 29.5f, 0.95f, 1, 0xF0104080, 0.0f, 1.7f},
        {10.0f, 10.0f, 0.0f, 1, 0x60000000, 0.0f, 0.0f},  {18.0f, 12.0f, 0.0f, 1, 0x60000000, 0.5f, 0.0f},
        {12.0f, 20.0f, 0.0f, 1, 0x60000000, 0.0f, 0.5f},
    };
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 3, quads, sizeof(TlVertex));
}

// What an interface draws: pre-transformed, axis-aligned quads of one colour
// each with texture coordinates along the screen axes (so that only u
// changes along a row), 1 to 9 pixels wide and wider, one tall and thin,
// with fractional edges, coordinates below 0 and past 1 and a u far out of
// range, over a gradient for the blends to show.
void DrawHud(IDirect3DDevice8* dev)
{
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetVertexShader(kTlFvf);
    std::vector<TlVertex> quads;
    auto quad = [&quads](float x0, float y0, float x1, float y1, DWORD colour, float u0, float v0, float u1, float v1) {
        const TlVertex q[4] = {{x0, y0, 0.5f, 1, colour, u0, v0},
                               {x1, y0, 0.5f, 1, colour, u1, v0},
                               {x0, y1, 0.5f, 1, colour, u0, v1},
                               {x1, y1, 0.5f, 1, colour, u1, v1}};
        const int order[6] = {0, 1, 2, 1, 3, 2};
        for (int k : order) quads.push_back(q[k]);
    };
    // The gradient: one quad of varying colour, drawn first.
    const TlVertex ground[6] = {{0, 0, 0.9f, 1, 0xFF2040C0, 0, 0},   {32, 0, 0.9f, 1, 0x40C08020, 1, 0},
                                {0, 32, 0.9f, 1, 0x8020E060, 0, 1},  {32, 0, 0.9f, 1, 0x40C08020, 1, 0},
                                {32, 32, 0.9f, 1, 0xC0F0F0F0, 1, 1}, {0, 32, 0.9f, 1, 0x8020E060, 0, 1}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, ground, sizeof(TlVertex));
    for (int wide = 1; wide <= 9; ++wide) {
        const float x0 = 0.5f + 1.2f * float(wide - 1), y0 = 1.5f + 2.0f * float(wide);
        quad(x0, y0, x0 + float(wide), y0 + 1.75f, 0x80FFFFFF - DWORD(wide) * 0x0C0A0000u, -0.3f * float(wide), 0.1f,
             0.7f + 0.2f * float(wide), 0.35f);
    }
    quad(1.25f, 22.5f, 30.75f, 27.0f, 0xC0E0C0A0, -1.2f, 1.4f, 2.9f, 2.6f);
    quad(2.0f, 27.5f, 29.0f, 31.0f, 0x70FFFFFF, 70000.0f, 0.3f, 70003.0f, 0.6f);
    quad(14.0f, 1.0f, 31.5f, 5.75f, 0xFF808080, 0.25f, 0.25f, 0.25f, 0.5f);
    // Tall and about a pixel wide, as a glyph's stem: triangles of many
    // rows of one pixel or none.
    quad(29.6f, 0.5f, 31.4f, 31.5f, 0xB0F0A020, 0.1f, 0.0f, 0.9f, 3.0f);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(quads.size() / 3), quads.data(), sizeof(TlVertex));
}

// Bars one or two pixels high of 8 to 50 pixels, wider than the other
// layers' target, so that the rows run in one, two and three groups of
// sixteen pixels (the AVX-512 form) and of eight, with every length of tail
// from 0 to 15.  The texture runs along them magnified forwards and
// backwards (the taps of many pixels within a few neighbouring texels,
// read from a window of them), about one texel a pixel and minified, across
// the texture's edges (wrapping within the group) and with v from the first
// texel row to the last (the window held at the texture's start and end);
// every other bar with 1/w changing along it.  Below them a gradient at
// a middle depth, the bars' depth falling across it, so that with the
// depth test each bar's left half is hidden: groups drawn in part, whose
// hidden lanes read other texels.
void DrawBars(IDirect3DDevice8* dev)
{
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetVertexShader(kTlFvf);
    const float w = float(kBarsWidth), h = float(kBarsHeight);
    const TlVertex ground[6] = {{0, 0, 0.55f, 1, 0xFF2040C0, 0, 0}, {w, 0, 0.55f, 1, 0x40C08020, 1, 0},
                                {0, h, 0.55f, 1, 0x8020E060, 0, 1}, {w, 0, 0.55f, 1, 0x40C08020, 1, 0},
                                {w, h, 0.55f, 1, 0xC0F0F0F0, 1, 1}, {0, h, 0.55f, 1, 0x8020E060, 0, 1}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, ground, sizeof(TlVertex));
    const int lengths[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 31, 32, 33, 34, 41, 47, 50};
    constexpr int kBars = int(std::size(lengths));
    std::vector<TlVertex> quads;
    for (int i = 0; i < kBars; ++i) {
        const float length = float(lengths[i]);
        const float x0 = 0.25f * float(i % 3) + (length > 49.0f ? 0.0f : 0.5f), x1 = x0 + length;
        const float y0 = 1.5f + 2.0f * float(i), y1 = y0 + (i % 2 ? 1.0f : 2.0f);
        // u across the bar: texels a pixel 0.4 forwards, 0.55 backwards,
        // 0.95, 3; v from the top row of texels to the bottom one.
        const float u0 = 0.13f * float(i), v = (float(i) + 0.25f) / float(kBars);
        const float spans[] = {0.4f, -0.55f, 0.95f, 3.0f};
        const float u1 = u0 + spans[i % 4] * length / 16.0f;
        const float r1 = i % 2 ? 0.45f : 1.0f; // 1/w at the right end
        const DWORD colour = 0xA0FFFFFF - DWORD(i) * 0x0A060400u;
        const TlVertex q[4] = {{x0, y0, 0.8f, 1, colour, u0, v},
                               {x1, y0, 0.3f, r1, colour, u1, v},
                               {x0, y1, 0.8f, 1, colour, u0, v},
                               {x1, y1, 0.3f, r1, colour, u1, v}};
        const int order[6] = {0, 1, 2, 1, 3, 2};
        for (int k : order) quads.push_back(q[k]);
    }
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(quads.size() / 3), quads.data(), sizeof(TlVertex));
}

enum class Layer { kWorld, kHud, kBars };

// The scene of a layer drawn with the case's states (into a 16-bit R5G6B5
// target when narrow); returns the target's pixels.
std::vector<uint32_t> DrawScene(const SpanCase& c, Layer layer, bool narrow = false)
{
    const UINT width = layer == Layer::kBars ? kBarsWidth : kSize, height = layer == Layer::kBars ? kBarsHeight : kSize;
    Canvas cv(width, height);
    IDirect3DDevice8* dev = cv.dev;
    IDirect3DTexture8* rtTex = nullptr;
    IDirect3DSurface8* rt = nullptr;
    IDirect3DSurface8* depth = nullptr;
    if (c.alphaTarget || narrow) {
        dev->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, narrow ? D3DFMT_R5G6B5 : D3DFMT_A8R8G8B8,
                           D3DPOOL_DEFAULT, &rtTex);
        rtTex->GetSurfaceLevel(0, &rt);
        dev->GetDepthStencilSurface(&depth);
        dev->SetRenderTarget(rt, depth);
    }
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x60304050, 1.0f, 0);
    if (c.subViewport) {
        D3DVIEWPORT8 vp = {3, 5, 24, 20, 0.0f, 1.0f};
        dev->SetViewport(&vp);
    }

    IDirect3DTexture8* tex = nullptr;
    if (c.texture == 1)
        tex = PatternTexture(dev, 16, 16, 0);
    else if (c.texture == 2)
        tex = PatternTexture(dev, 12, 10, 1);
    else if (c.texture == 3)
        tex = PatternTexture(dev, 12, 10, 0);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, c.colourOp);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.colourArg1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.colourArg2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, c.minFilter);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, c.magFilter);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, c.address);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSV, c.address);
    dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0x80FF00FF);
    dev->SetTextureStageState(0, D3DTSS_MAXANISOTROPY, 4);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xA0C08040);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    dev->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
    dev->SetRenderState(D3DRS_DESTBLEND, c.dstBlend);
    dev->SetRenderState(D3DRS_ZENABLE, c.zEnable);
    dev->SetRenderState(D3DRS_ZFUNC, c.zFunc);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite);
    dev->SetRenderState(D3DRS_FOGENABLE, c.fog != 0);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, c.fog == 2 ? D3DFOG_LINEAR : c.fog == 3 ? D3DFOG_EXP : D3DFOG_NONE);
    dev->SetRenderState(D3DRS_FOGDENSITY, FloatBits(0.15f));
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF20E020);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_FOGSTART, FloatBits(2.0f));
    dev->SetRenderState(D3DRS_FOGEND, FloatBits(12.0f));
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x90);
    dev->SetRenderState(D3DRS_SHADEMODE, c.shade);

    if (layer == Layer::kHud)
        DrawHud(dev);
    else if (layer == Layer::kBars)
        DrawBars(dev);
    else
        DrawWorld(dev);

    std::vector<uint32_t> pixels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) pixels.push_back(cv.Pixel(int(x), int(y)));
    dev->SetTexture(0, nullptr);
    if (tex) tex->Release();
    if (c.alphaTarget || narrow) {
        dev->SetRenderTarget(nullptr, nullptr);
        rt->Release();
        depth->Release();
        rtTex->Release();
    }
    return pixels;
}

TEST(Spans, SpecialisedAndGeneralPathsGiveTheSamePixels)
{
    const DWORD TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR;
    const DWORD SA = D3DBLEND_SRCALPHA, ISA = D3DBLEND_INVSRCALPHA, MOD = D3DTOP_MODULATE, S1 = D3DTOP_SELECTARG1,
                S2 = D3DTOP_SELECTARG2;
    const DWORD LIN = D3DTEXF_LINEAR, PT = D3DTEXF_POINT, NO = D3DTEXF_NONE, WRAP = D3DTADDRESS_WRAP;
    const DWORD LE = D3DCMP_LESSEQUAL, FLAT = D3DSHADE_FLAT, GOUR = D3DSHADE_GOURAUD;
    const SpanCase cases[] = {
        // The specialised combinations.
        {"opaque, no depth",
         false,
         SA,
         ISA,
         0,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"opaque, depth less-equal with write",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"opaque, depth less without write",
         false,
         SA,
         ISA,
         1,
         D3DCMP_LESS,
         0,
         MOD,
         TEX,
         CUR,
         MOD,
         TEX,
         CUR,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"opaque, depth always with write",
         false,
         SA,
         ISA,
         1,
         D3DCMP_ALWAYS,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"blended, no depth",
         true,
         SA,
         ISA,
         0,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"blended, depth less-equal with write",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         MOD,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"blended into an alpha target",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         MOD,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         true,
         false,
         0,
         0,
         GOUR},
        {"opaque into an alpha target",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S2,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         true,
         false,
         0,
         0,
         GOUR},
        {"linear mip filter",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         LIN,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"no mip filter, point minify",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         PT,
         LIN,
         NO,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"point filters", true,  SA, ISA, 1,   LE, 1, MOD, TEX, DIF, MOD, TEX, DIF, 1, PT, PT, PT, WRAP,
         false,           false, 0,  0,   GOUR},
        {"mirror addressing", false, SA,    ISA, 1, LE,  1, MOD, TEX, DIF, S1, TEX, DIF, 1, LIN, LIN, PT,
         D3DTADDRESS_MIRROR,  false, false, 0,   0, GOUR},
        {"clamp addressing", true,  SA,    ISA, 1, LE,  1, MOD, TEX, DIF, S1, TEX, DIF, 1, LIN, LIN, PT,
         D3DTADDRESS_CLAMP,  false, false, 0,   0, GOUR},
        {"border addressing", true,  SA,    ISA, 0, LE,  1, MOD, TEX, DIF, S1, TEX, DIF, 1, LIN, LIN, PT,
         D3DTADDRESS_BORDER,  false, false, 0,   0, GOUR},
        {"non-power-of-two texture wrapping",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         2,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"untextured vertex colour",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         S2,
         TEX,
         DIF,
         S2,
         TEX,
         DIF,
         0,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"texture factor",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         TF,
         MOD,
         TF,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"alpha stage disabled",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         D3DTOP_DISABLE,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        {"flat shading", false, SA,    ISA, 1, LE,  1, MOD, TEX, DIF, S1, TEX, DIF, 1, LIN, LIN, PT,
         WRAP,           false, false, 0,   0, FLAT},
        {"viewport inside the target",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         MOD,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         true,
         0,
         0,
         GOUR},
        {"vertex fog", false, SA,  ISA, 1,  LE,   1,     MOD,   TEX, DIF, S1,  TEX,
         DIF,          1,     LIN, LIN, PT, WRAP, false, false, 1,   0,   GOUR},
        {"vertex fog, blended",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         MOD,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         1,
         0,
         GOUR},
        {"linear table fog",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         2,
         0,
         GOUR},
        {"exponential table fog, blended, untextured",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         S2,
         TEX,
         DIF,
         S2,
         TEX,
         DIF,
         0,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         3,
         0,
         GOUR},
        {"alpha test, blended",
         true,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         1,
         GOUR},
        {"alpha test, opaque, fogged",
         false,
         SA,
         ISA,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         MOD,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         1,
         1,
         GOUR},
        // clang-format off
        // One and one, as sparks and glows draw: with depth, alpha test and
        // fog, into an alpha target, without depth.
        {"additive blend, alpha test, fogged", true, D3DBLEND_ONE, D3DBLEND_ONE, 1, LE, 0, MOD, TEX, DIF, MOD, TEX,
         DIF, 1, LIN, LIN, PT, WRAP, false, false, 1, 1, GOUR},
        {"additive blend into an alpha target, no depth", true, D3DBLEND_ONE, D3DBLEND_ONE, 0, LE, 0, MOD, TEX, DIF,
         MOD, TEX, DIF, 1, LIN, LIN, NO, WRAP, true, false, 0, 0, GOUR},
        {"additive blend",
         true,
         D3DBLEND_ONE,
         D3DBLEND_ONE,
         1,
         LE,
         1,
         MOD,
         TEX,
         DIF,
         S1,
         TEX,
         DIF,
         1,
         LIN,
         LIN,
         PT,
         WRAP,
         false,
         false,
         0,
         0,
         GOUR},
        // Sides that are not powers of two wrap by the remainder (u and v
        // below 0 and far past 1 in the interface quads), each lane on its
        // own level where the ground minifies; untextured draws read white.
        {"non-power-of-two mipmapped texture, blended, alpha test", true, SA, ISA, 1, LE, 1, MOD, TEX, DIF, MOD, TEX,
         DIF, 3, LIN, LIN, PT, WRAP, false, false, 0, 1, GOUR},
        {"non-power-of-two mipmapped texture, vertex fog", false, SA, ISA, 1, LE, 1, MOD, TEX, DIF, S1, TEX, DIF, 3,
         LIN, LIN, PT, WRAP, false, false, 1, 0, GOUR},
        {"non-power-of-two texture, blended, no depth, alpha test", true, SA, ISA, 0, LE, 0, MOD, TEX, DIF, MOD, TEX,
         DIF, 2, LIN, LIN, NO, WRAP, false, false, 0, 1, GOUR},
        {"untextured, blended, no depth, alpha test", true, SA, ISA, 0, LE, 0, S2, TEX, DIF, S2, TEX, DIF, 0, LIN, LIN,
         PT, WRAP, false, false, 0, 1, GOUR},
        {"untextured, modulated, opaque, no depth", false, SA, ISA, 0, LE, 0, MOD, TEX, DIF, MOD, TEX, DIF, 0, LIN, LIN,
         PT, WRAP, false, false, 0, 0, GOUR},
        {"untextured, additive, fogged", true, D3DBLEND_ONE, D3DBLEND_ONE, 1, LE, 0, MOD, TEX, DIF, MOD, TEX, DIF, 0,
         LIN, LIN, PT, WRAP, false, false, 1, 0, GOUR},
        // Zero and inverse source colour, as shadows darken what is below.
        {"zero and inverse source colour, alpha test, no depth", true, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, 0, LE, 0,
         MOD, TEX, DIF, MOD, TEX, DIF, 1, LIN, LIN, PT, WRAP, false, false, 0, 1, GOUR},
        {"zero and inverse source colour into an alpha target, fogged", true, D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, 1,
         LE, 0, MOD, TEX, DIF, S1, TEX, DIF, 3, LIN, LIN, PT, WRAP, true, false, 1, 0, GOUR},
        // Neighbours that stay on the general path.
        {"modulate 2x", false, SA,    ISA, 1, LE,  1, D3DTOP_MODULATE2X, TEX, DIF, S1, TEX, DIF, 1, LIN, LIN, PT,
         WRAP,          false, false, 0,   0, GOUR},
        {"anisotropic",       false, SA, ISA,  1,     LE,    1, MOD, TEX, DIF, S1, TEX, DIF, 1,
         D3DTEXF_ANISOTROPIC, LIN,   PT, WRAP, false, false, 0, 0,   GOUR},
        // clang-format on
    };
    // The specialised spans in each vector form the processor offers: SSE2
    // always, AVX2 and the AVX-512 compilation of its rows where it has them.
    enum Form { kSse2, kAvx2, kAvx512 };
    static const char* const kFormNames[] = {", SSE2", ", AVX2", ", AVX-512"};
    std::vector<Form> forms = {kSse2};
    if (RsRaster_SetAvx2(true)) forms.push_back(kAvx2);
    if (RsRaster_SetAvx512(true)) forms.push_back(kAvx512);
    // Each case into the 32-bit target it names and into a 16-bit one.
    for (const SpanCase& c : cases)
        for (Layer layer : {Layer::kWorld, Layer::kHud, Layer::kBars})
            for (bool narrow : {false, true}) {
                static const char* const kLayerNames[] = {", world", ", interface quads", ", long bars"};
                SCOPED_TRACE(std::string(c.what) + kLayerNames[int(layer)] + (narrow ? ", R5G6B5 target" : ""));
                RsRaster_SetGeneralSpansOnly(true);
                std::vector<uint32_t> general = DrawScene(c, layer, narrow);
                RsRaster_SetGeneralSpansOnly(false);
                // The scene must have drawn something for the comparison to mean anything.
                EXPECT_NE(general, std::vector<uint32_t>(general.size(), general[0])) << c.what;
                for (Form form : forms) {
                    RsRaster_SetAvx2(form != kSse2);
                    RsRaster_SetAvx512(form == kAvx512);
                    std::vector<uint32_t> chosen = DrawScene(c, layer, narrow);
                    ASSERT_EQ(general.size(), chosen.size());
                    for (size_t i = 0; i < general.size(); ++i)
                        if (general[i] != chosen[i]) {
                            const size_t width = layer == Layer::kBars ? kBarsWidth : kSize;
                            ADD_FAILURE() << c.what << kFormNames[form] << ": pixel (" << i % width << ", " << i / width
                                          << ") general " << std::hex << general[i] << ", specialised " << chosen[i];
                            break;
                        }
                }
                RsRaster_SetAvx2(true);
                RsRaster_SetAvx512(true);
            }
}

// Pixel shader tokens: destination and source parameters of register
// `type` (0 temporary, 1 colour, 2 constant, 3 texture).
DWORD PsDst(DWORD type, DWORD n, DWORD mask = 0xF, DWORD modifiers = 0)
{
    return 0x80000000u | type << 28 | mask << 16 | modifiers | n;
}
DWORD PsSrc(DWORD type, DWORD n, DWORD swizzle = 0xE4, DWORD modifier = 0)
{
    return 0x80000000u | type << 28 | swizzle << 16 | modifier << 24 | n;
}

// Stage s's coordinates times `scale` (the stage's texture transform).
void ScaleStageCoordinates(IDirect3DDevice8* dev, DWORD s, float scale)
{
    D3DMATRIX m{};
    m.m[0][0] = scale, m.m[1][1] = scale, m.m[3][3] = 1.0f;
    dev->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + s), &m);
    dev->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

// The second stage reads a 16 x 8 texture with its levels below (each
// level's texels of their own), under the given minifying and mip filters,
// its coordinates scaled up so that the ground's far rows reach its last
// levels.
void MipmappedReflection(IDirect3DDevice8* dev, DWORD minFilter, DWORD mipFilter)
{
    IDirect3DTexture8* mipmapped = PatternTexture(dev, 16, 8, 0);
    dev->SetTexture(1, mipmapped);
    mipmapped->Release(); // the device keeps it while bound
    dev->SetTextureStageState(1, D3DTSS_MINFILTER, minFilter);
    dev->SetTextureStageState(1, D3DTSS_MIPFILTER, mipFilter);
    D3DMATRIX turn{};
    turn.m[0][0] = 2.4f, turn.m[0][1] = -3.6f, turn.m[1][0] = 3.2f, turn.m[1][1] = 2.0f;
    turn.m[2][0] = 0.3f, turn.m[2][1] = 0.1f, turn.m[3][3] = 1.0f;
    dev->SetTransform(D3DTS_TEXTURE1, &turn);
}

// The draws of two texture stages, or of a pixel shader over two, that the
// two-stage spans take (and neighbours they must leave to the general
// path), drawn both ways: every pixel the same, bit for bit.
TEST(Spans, TwoStagesAndPixelShadersGiveTheGeneralPathsPixels)
{
    const DWORD TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR;
    const DWORD COMP = D3DTA_COMPLEMENT, REP = D3DTA_ALPHAREPLICATE;
    constexpr DWORD R = 0, V = 1, C = 2, T = 3;
    constexpr DWORD kSat = 1u << 20, kX2 = 1u << 24, kX4 = 2u << 24, kD2 = 15u << 24, kPair = 0x40000000u;
    constexpr DWORD kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kDp3 = 8, kDp4 = 9, kLrp = 18, kCnd = 80,
                    kDef = 81, kTexCoord = 64, kTex = 66, kEnd = 0xFFFF;
    // clang-format off
    // What the karts' environment maps run: the base texture times the
    // colour plus the reflection times the tint, weighted by its alpha.
    const std::vector<DWORD> kartShader = {
        0xFFFF0101,
        kTex, PsDst(T, 0), kTex, PsDst(T, 1),
        kMul, PsDst(R, 1), PsSrc(T, 1), PsSrc(C, 0),
        kMul, PsDst(R, 0), PsSrc(T, 0), PsSrc(V, 0),
        kMad, PsDst(R, 0, 0x7), PsSrc(R, 1), PsSrc(T, 1, 0xFF), PsSrc(R, 0),
        kEnd};
    // Every source modifier, the replicated swizzles, the result shifts and
    // saturation, a pair (its alpha half reading the blue its colour half
    // writes), lrp, dp3, cnd and a def'd constant.
    const std::vector<DWORD> mixShader = {
        0xFFFF0101,
        kDef, PsDst(C, 2), FloatBits(0.25f), FloatBits(-0.5f), FloatBits(0.75f), FloatBits(0.6f),
        kTex, PsDst(T, 0), kTex, PsDst(T, 1),
        kDp3, PsDst(R, 1, 0xF, kSat), PsSrc(T, 0, 0xE4, 4), PsSrc(T, 1, 0xE4, 4),
        kLrp, PsDst(R, 0), PsSrc(T, 1, 0xFF), PsSrc(T, 0), PsSrc(V, 0),
        kMad, PsDst(R, 0, 0x7, kX2), PsSrc(R, 1), PsSrc(C, 2), PsSrc(R, 0, 0xE4, 1),
        kAdd | kPair, PsDst(R, 0, 0x8, kD2), PsSrc(T, 0, 0xFF, 6), PsSrc(R, 0, 0xAA, 2),
        kCnd, PsDst(R, 0), PsSrc(R, 0, 0xFF), PsSrc(R, 0), PsSrc(C, 1, 0xE4, 5),
        kSub, PsDst(R, 1), PsSrc(C, 2, 0xAA), PsSrc(V, 0, 0xE4, 3),
        kAdd, PsDst(R, 0, 0xF, kSat), PsSrc(R, 0), PsSrc(R, 1),
        kEnd};
    // dp4, a texture register written and read again, a times-four result.
    const std::vector<DWORD> dotShader = {
        0xFFFF0101,
        kTex, PsDst(T, 0), kTex, PsDst(T, 1),
        kDp4, PsDst(R, 1), PsSrc(T, 0), PsSrc(C, 1),
        kMov, PsDst(T, 0, 0x7), PsSrc(T, 1, 0xE4, 1),
        kMul, PsDst(R, 0, 0xF, kX4), PsSrc(T, 0), PsSrc(R, 1),
        kAdd, PsDst(R, 0, 0x8), PsSrc(V, 0, 0xFF), PsSrc(C, 0),
        kEnd};
    // clang-format on
    // The kart shader reading its reflection's coordinates instead.
    std::vector<DWORD> coordinateShader = kartShader;
    coordinateShader[3] = kTexCoord;

    struct Case {
        const char* what;
        std::vector<DWORD> shader; // empty: the texture stages
        std::function<void(IDirect3DDevice8*)> set;
    };
    auto stage = [](IDirect3DDevice8* dev, DWORD s, DWORD op, DWORD a1, DWORD a2, DWORD aop, DWORD b1, DWORD b2) {
        dev->SetTextureStageState(s, D3DTSS_COLOROP, op);
        dev->SetTextureStageState(s, D3DTSS_COLORARG1, a1);
        dev->SetTextureStageState(s, D3DTSS_COLORARG2, a2);
        dev->SetTextureStageState(s, D3DTSS_ALPHAOP, aop);
        dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, b1);
        dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, b2);
    };
    // clang-format off
    const Case cases[] = {
        {"the karts' environment map: modulate, then the factor times the reflection added", {}, [](auto) {}},
        {"modulate 2x and 4x, add signed, complemented and alpha-replicated arguments", {},
         [&](IDirect3DDevice8* dev) {
             stage(dev, 0, D3DTOP_MODULATE2X, TEX | COMP, DIF, D3DTOP_MODULATE4X, TEX, DIF);
             stage(dev, 1, D3DTOP_ADDSIGNED, TEX | REP, CUR, D3DTOP_ADD, TEX | COMP, CUR);
         }},
        {"add smooth, subtract, add signed 2x", {},
         [&](IDirect3DDevice8* dev) {
             stage(dev, 0, D3DTOP_ADDSMOOTH, TEX, DIF, D3DTOP_SUBTRACT, DIF, TEX);
             stage(dev, 1, D3DTOP_SUBTRACT, CUR, TEX | REP, D3DTOP_ADDSIGNED2X, TEX, CUR);
         }},
        {"blends by the diffuse, texture, factor and current alpha", {},
         [&](IDirect3DDevice8* dev) {
             stage(dev, 0, D3DTOP_BLENDDIFFUSEALPHA, TEX, TF, D3DTOP_BLENDTEXTUREALPHA, DIF, TF);
             stage(dev, 1, D3DTOP_BLENDCURRENTALPHA, TEX, CUR, D3DTOP_BLENDFACTORALPHA, TEX, CUR);
         }},
        {"lerp, multiply-add, specular read as zero, dot product leaving the colour as it was", {},
         [&](IDirect3DDevice8* dev) {
             stage(dev, 0, D3DTOP_LERP, DIF, TF, D3DTOP_MULTIPLYADD, TEX, D3DTA_SPECULAR);
             dev->SetTextureStageState(0, D3DTSS_COLORARG0, TEX | COMP);
             dev->SetTextureStageState(0, D3DTSS_ALPHAARG0, DIF);
             stage(dev, 1, 24, TEX, CUR, D3DTOP_SELECTARG1, TEX, CUR);
         }},
        {"the second stage untextured, alpha test, no depth", {},
         [](IDirect3DDevice8* dev) {
             dev->SetTexture(1, nullptr);
             dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
             dev->SetRenderState(D3DRS_ZENABLE, 0);
         }},
        {"depth tested greater, not written", {},
         [](IDirect3DDevice8* dev) {
             dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.4f, 0);
             dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
             dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
         }},
        {"the karts' pixel shader", kartShader, [](auto) {}},
        {"a pixel shader of every modifier, a pair, lrp, dp3 and cnd, alpha test", mixShader,
         [](IDirect3DDevice8* dev) { dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1); }},
        {"a pixel shader of dp4 writing a texture register, the second stage untextured, no depth", dotShader,
         [](IDirect3DDevice8* dev) {
             dev->SetTexture(1, nullptr);
             dev->SetRenderState(D3DRS_ZENABLE, 0);
         }},
        // Stages read at the level of detail of each pixel: the far rows
        // of the ground, its coordinates scaled up, reach the lower levels.
        {"the first stage mipmapped, the nearest level", {},
         [](IDirect3DDevice8* dev) {
             dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
             ScaleStageCoordinates(dev, 0, 5.0f);
         }},
        {"the second stage mipmapped, levels blended, as the karts' reflections", {},
         [](IDirect3DDevice8* dev) { MipmappedReflection(dev, D3DTEXF_LINEAR, D3DTEXF_LINEAR); }},
        {"both stages mipmapped, the second minified by the nearest texel", {},
         [](IDirect3DDevice8* dev) {
             dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
             ScaleStageCoordinates(dev, 0, 3.0f);
             MipmappedReflection(dev, D3DTEXF_POINT, D3DTEXF_POINT);
         }},
        {"the second stage one level, minified by the nearest texel, magnified linearly", {},
         [](IDirect3DDevice8* dev) {
             dev->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_POINT);
             dev->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
         }},
        {"the karts' pixel shader over a mipmapped reflection", kartShader,
         [](IDirect3DDevice8* dev) { MipmappedReflection(dev, D3DTEXF_LINEAR, D3DTEXF_LINEAR); }},
        // Neighbours left to the general path.
        {"the second stage mipmapped and filtered anisotropically", {},
         [](IDirect3DDevice8* dev) {
             MipmappedReflection(dev, D3DTEXF_LINEAR, D3DTEXF_LINEAR);
             dev->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);
             dev->SetTextureStageState(1, D3DTSS_MAXANISOTROPY, 4);
         }},
        {"the second stage clamped", {},
         [](IDirect3DDevice8* dev) {
             dev->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
             dev->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
         }},
        {"blended", {}, [](IDirect3DDevice8* dev) { dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1); }},
        {"fogged", {}, [](IDirect3DDevice8* dev) { dev->SetRenderState(D3DRS_FOGENABLE, 1); }},
        {"a pixel shader reading coordinates", coordinateShader, [](auto) {}},
    };
    // clang-format on

    const auto draw = [](const Case& c, Layer layer, bool alphaTarget) {
        Canvas cv(kSize, kSize);
        IDirect3DDevice8* dev = cv.dev;
        IDirect3DTexture8* rtTex = nullptr;
        IDirect3DSurface8* rt = nullptr;
        IDirect3DSurface8* depth = nullptr;
        if (alphaTarget) {
            dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTex);
            rtTex->GetSurfaceLevel(0, &rt);
            dev->GetDepthStencilSurface(&depth);
            dev->SetRenderTarget(rt, depth);
        }
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x60304050, 1.0f, 0);
        // A 16 x 16 texture with mips below (read at the top level only,
        // without a mip filter) and a 12 x 10 one.
        IDirect3DTexture8* base = PatternTexture(dev, 16, 16, 0);
        IDirect3DTexture8* reflection = PatternTexture(dev, 12, 10, 1);
        dev->SetTexture(0, base);
        dev->SetTexture(1, reflection);
        for (DWORD s = 0; s < 2; ++s) {
            dev->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
            dev->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
            dev->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_NONE);
            dev->SetTextureStageState(s, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
            dev->SetTextureStageState(s, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        }
        // The reflection from the same coordinates turned and scaled.
        dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DMATRIX turn{};
        turn.m[0][0] = 0.6f, turn.m[0][1] = -0.9f, turn.m[1][0] = 0.8f, turn.m[1][1] = 0.5f;
        turn.m[2][0] = 0.3f, turn.m[2][1] = 0.1f, turn.m[3][3] = 1.0f;
        dev->SetTransform(D3DTS_TEXTURE1, &turn);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        dev->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
        dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xA0C08040);
        dev->SetRenderState(D3DRS_ZENABLE, 1);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        dev->SetRenderState(D3DRS_ALPHAREF, 0x50);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF20E020);
        dev->SetRenderState(D3DRS_FOGSTART, FloatBits(2.0f));
        dev->SetRenderState(D3DRS_FOGEND, FloatBits(12.0f));
        DWORD shader = 0;
        if (!c.shader.empty()) {
            EXPECT_EQ(dev->CreatePixelShader(c.shader.data(), &shader), D3D_OK) << c.what;
            const float constants[2][4] = {{0.6f, 0.3f, 0.9f, 0.5f}, {-0.4f, 0.8f, 0.2f, -0.7f}};
            dev->SetPixelShaderConstant(0, constants, 2);
            dev->SetPixelShader(shader);
        }
        c.set(dev);
        if (layer == Layer::kHud)
            DrawHud(dev);
        else
            DrawWorld(dev);
        std::vector<uint32_t> pixels;
        for (UINT y = 0; y < kSize; ++y)
            for (UINT x = 0; x < kSize; ++x) pixels.push_back(cv.Pixel(int(x), int(y)));
        if (shader) {
            dev->SetPixelShader(0);
            dev->DeletePixelShader(shader);
        }
        dev->SetTexture(0, nullptr);
        dev->SetTexture(1, nullptr);
        base->Release();
        reflection->Release();
        if (alphaTarget) {
            dev->SetRenderTarget(nullptr, nullptr);
            rt->Release();
            depth->Release();
            rtTex->Release();
        }
        return pixels;
    };
    for (const Case& c : cases)
        for (Layer layer : {Layer::kWorld, Layer::kHud})
            for (bool alphaTarget : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (layer == Layer::kHud ? ", interface quads" : ", world") +
                             (alphaTarget ? ", A8R8G8B8 target" : ""));
                RsRaster_SetGeneralSpansOnly(true);
                const std::vector<uint32_t> general = draw(c, layer, alphaTarget);
                RsRaster_SetGeneralSpansOnly(false);
                const std::vector<uint32_t> chosen = draw(c, layer, alphaTarget);
                // The scene must have drawn something for the comparison to mean anything.
                EXPECT_GT(std::set<uint32_t>(general.begin(), general.end()).size(), 20u);
                for (size_t i = 0; i < general.size(); ++i)
                    if (general[i] != chosen[i]) {
                        ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") general " << std::hex
                                      << general[i] << ", two-stage " << chosen[i];
                        break;
                    }
            }
}

// Every byte a texel or the target below can hold, read by blended,
// depth-tested perspective rows: a 16 x 16 texture holds each value once in
// every channel (in a different order in each), copied texel for pixel into
// each quarter of the target; then a quad tilted away from the eye covers the
// whole target with the same texture magnified, blended onto the copy.  The
// rows turn bytes into fractions their own way in each vector form; every
// value must come out as the per-pixel path gives it.
TEST(Spans, EveryByteValueIsReadAsTheGeneralPathReadsIt)
{
    const auto Draw = [](DWORD srcBlend, DWORD dstBlend) {
        Canvas cv(kSize, kSize);
        IDirect3DDevice8* dev = cv.dev;
        IDirect3DTexture8* tex = nullptr;
        EXPECT_EQ(dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t a = i, r = 255 - i, g = (i * 7 + 3) & 255, b = (i * 13 + 100) & 255;
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + (i / 16) * lr.Pitch)[i % 16] =
                a << 24 | r << 16 | g << 8 | b;
        }
        tex->UnlockRect(0);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
        dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
        // The copy: texel (x mod 16, y mod 16) at pixel (x, y).
        cv.Rect(0, 0, float(kSize), float(kSize), 0xFFFFFFFF, 0.5f, 2.0f, 2.0f);

        D3DMATRIX proj{};
        proj.m[0][0] = 1.0f, proj.m[1][1] = 1.0f;
        proj.m[2][2] = 20.0f / 19.0f, proj.m[2][3] = 1, proj.m[3][2] = -20.0f / 19.0f;
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        dev->SetVertexShader(kLitFvf);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetRenderState(D3DRS_ZENABLE, 1);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        dev->SetRenderState(D3DRS_SRCBLEND, srcBlend);
        dev->SetRenderState(D3DRS_DESTBLEND, dstBlend);
        // Wider than the view at both ends: its near edge at depth 1.5, its far
        // one at 3 (a plane, so the two triangles meet without a seam).
        const LitVertex quad[6] = {
            {-2, -2, 1.5f, 0, 0, -1, 0xFFFFFFFF, 0.0f, 0.0f}, {4, -4, 3.0f, 0, 0, -1, 0xC0F0E0D0, 1.0f, 0.0f},
            {-2, 2, 1.5f, 0, 0, -1, 0x80FFC0FF, 0.0f, 1.0f},  {4, -4, 3.0f, 0, 0, -1, 0xC0F0E0D0, 1.0f, 0.0f},
            {4, 4, 3.0f, 0, 0, -1, 0xFF80FFFF, 1.0f, 1.0f},   {-2, 2, 1.5f, 0, 0, -1, 0x80FFC0FF, 0.0f, 1.0f},
        };
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(LitVertex));
        std::vector<uint32_t> pixels;
        for (UINT y = 0; y < kSize; ++y)
            for (UINT x = 0; x < kSize; ++x) pixels.push_back(cv.Pixel(int(x), int(y)));
        dev->SetTexture(0, nullptr);
        tex->Release();
        return pixels;
    };
    struct Blend {
        const char* what;
        DWORD src, dst;
    };
    const Blend blends[] = {
        {"source alpha over inverse source alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {"one and one", D3DBLEND_ONE, D3DBLEND_ONE},
        {"zero and inverse source colour", D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR},
    };
    enum Form { kSse2, kAvx2, kAvx512 };
    static const char* const kFormNames[] = {"SSE2", "AVX2", "AVX-512"};
    std::vector<Form> forms = {kSse2};
    if (RsRaster_SetAvx2(true)) forms.push_back(kAvx2);
    if (RsRaster_SetAvx512(true)) forms.push_back(kAvx512);
    for (const Blend& b : blends) {
        RsRaster_SetGeneralSpansOnly(true);
        const std::vector<uint32_t> general = Draw(b.src, b.dst);
        RsRaster_SetGeneralSpansOnly(false);
        // The picture must hold many values for the comparison to mean anything.
        std::set<uint32_t> values(general.begin(), general.end());
        EXPECT_GT(values.size(), kSize * kSize / 2) << b.what;
        for (Form form : forms) {
            RsRaster_SetAvx2(form != kSse2);
            RsRaster_SetAvx512(form == kAvx512);
            const std::vector<uint32_t> chosen = Draw(b.src, b.dst);
            for (size_t i = 0; i < general.size(); ++i)
                if (general[i] != chosen[i]) {
                    ADD_FAILURE() << b.what << ", " << kFormNames[form] << ": pixel (" << i % kSize << ", " << i / kSize
                                  << ") general " << std::hex << general[i] << ", specialised " << chosen[i];
                    break;
                }
        }
        RsRaster_SetAvx2(true);
        RsRaster_SetAvx512(true);
    }
}

// Rows as wide as the widest target the game draws keep their texture
// coordinates: across 1280 pixels of a quad whose 1/w falls to a fifth, u
// at every pixel must be the perspective-correct one worked out in double
// precision, in the per-pixel path and in every vector form of the rows.
// The texture alternates black and full red texel by texel, so that the
// filtered red moves 255 steps for a texel's shift: a hundredth of a texel
// off would show as two or three steps.
TEST(Spans, WideRowsKeepTheirTextureCoordinates)
{
    constexpr UINT kWide = 1280, kTexels = 8;
    constexpr float kRepeats = 48.0f; // u at the right edge
    const float r0 = 1.0f, r1 = 0.2f; // 1/w at the left and right edges
    enum Form { kGeneral, kSse2, kAvx2, kAvx512 };
    static const char* const kNames[] = {"per-pixel path", "SSE2 rows", "AVX2 rows", "AVX-512 rows"};
    std::vector<Form> forms = {kGeneral, kSse2};
    if (RsRaster_SetAvx2(true)) forms.push_back(kAvx2);
    if (RsRaster_SetAvx512(true)) forms.push_back(kAvx512);
    for (Form form : forms) {
        RsRaster_SetGeneralSpansOnly(form == kGeneral);
        RsRaster_SetAvx2(form == kAvx2 || form == kAvx512);
        RsRaster_SetAvx512(form == kAvx512);
        Canvas cv(kWide, 2);
        std::vector<uint32_t> texels;
        for (UINT i = 0; i < kTexels; ++i) texels.push_back(0xFF000000u | (i & 1 ? 0xFF0000u : 0u));
        IDirect3DTexture8* tex = MakeTexture(cv.dev, kTexels, 1, texels);
        ASSERT_NE(tex, nullptr);
        cv.dev->SetTexture(0, tex);
        cv.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        cv.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        cv.dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        cv.dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        cv.dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
        const float right = float(kWide);
        TlVertex v[4] = {{0, 0, 0.5f, r0, 0xFFFFFFFF, 0, 0.5f},
                         {right, 0, 0.5f, r1, 0xFFFFFFFF, kRepeats, 0.5f},
                         {0, 2, 0.5f, r0, 0xFFFFFFFF, 0, 0.5f},
                         {right, 2, 0.5f, r1, 0xFFFFFFFF, kRepeats, 0.5f}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
        int worst = 0, worstAt = -1;
        for (UINT x = 0; x < kWide; ++x) {
            const double s = double(x) / kWide;
            const double u = s * double(r1) * kRepeats / ((1 - s) * double(r0) + s * double(r1));
            const double texel = u * kTexels - 0.5, left = std::floor(texel), f = texel - left;
            const bool leftRed = (int64_t(left) % 2 + 2) % 2 == 1;
            const double red = 255.0 * (leftRed ? 1.0 - f : f);
            const int got = int((cv.Pixel(int(x), 1) >> 16) & 255);
            const int off = std::abs(got - int(std::lround(red)));
            if (off > worst) worst = off, worstAt = int(x);
        }
        EXPECT_LE(worst, 1) << kNames[form] << ": " << worst << " steps off at pixel " << worstAt;
        tex->Release();
    }
    RsRaster_SetGeneralSpansOnly(false);
    RsRaster_SetAvx2(true);
    RsRaster_SetAvx512(true);
}

// Indexed draws reuse processed vertices through a small cache keyed by
// index.  Indices that share a cache slot (k, k + 256, k + 512) and indices
// named again later must still give each triangle its own vertices: the
// indexed draw has to match the same triangles drawn from an expanded list.
TEST(VertexCache, IndexedDrawMatchesTheSameTrianglesUnindexed)
{
    std::vector<TlVertex> verts(600);
    for (int i = 0; i < 600; ++i) {
        int k = i % 256, corner = i / 256; // corner 0, 1, 2 of cell k
        float x = float(k % 6) * 5.0f + 0.5f, y = float(k / 6 % 6) * 5.0f + 0.5f;
        if (corner == 1) x += 4.5f;
        if (corner == 2) y += 4.5f;
        DWORD colour = 0xFF000000u | DWORD(i * 97 % 256) << 16 | DWORD(i * 53 % 256) << 8 | DWORD(i * 31 % 256);
        verts[size_t(i)] = {x, y, 0.5f, 1, colour, 0, 0};
    }
    std::vector<uint16_t> indices;
    for (uint16_t k = 0; k < 36; ++k) {
        const uint16_t tri[3] = {k, uint16_t(k + 256), uint16_t(k + 512)};
        indices.insert(indices.end(), tri, tri + 3);
        if (k > 0) { // a triangle naming the previous cell's corners again, in another order
            const uint16_t again[3] = {uint16_t(k - 1 + 512), uint16_t(k - 1), uint16_t(k - 1 + 256)};
            indices.insert(indices.end(), again, again + 3);
        }
    }
    std::vector<TlVertex> expanded;
    for (uint16_t i : indices) expanded.push_back(verts[i]);
    const UINT triangles = UINT(indices.size() / 3);

    auto draw = [&](bool indexed) {
        Canvas cv(kSize, kSize);
        if (indexed)
            cv.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(verts.size()), triangles, indices.data(),
                                           D3DFMT_INDEX16, verts.data(), sizeof(TlVertex));
        else
            cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, expanded.data(), sizeof(TlVertex));
        std::vector<uint32_t> pixels;
        for (UINT y = 0; y < kSize; ++y)
            for (UINT x = 0; x < kSize; ++x) pixels.push_back(cv.Pixel(int(x), int(y)));
        return pixels;
    };
    std::vector<uint32_t> fromList = draw(false), fromIndices = draw(true);
    EXPECT_NE(fromList, std::vector<uint32_t>(fromList.size(), fromList[0]));
    for (size_t i = 0; i < fromList.size(); ++i)
        if (fromList[i] != fromIndices[i]) {
            ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") list " << std::hex << fromList[i]
                          << ", indexed " << fromIndices[i];
            break;
        }
}

} // namespace
