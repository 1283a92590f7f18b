#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/raster/raster_local.h"
#include "tests/platform/raster/raster_fixture.h"

namespace {

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

void ShowTexture(IDirect3DDevice8* dev, DWORD filter)
{
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
}

// A black and a white texel, u running 0..2 over 8 pixels: pixel x samples
// texel floor(x/2) before addressing.
TEST(Sampler, AddressModes)
{
    const uint32_t B = 0xFF000000, W = 0xFFFFFFFF, R = 0xFFFF0000;
    struct Case {
        DWORD mode;
        uint32_t expected[8];
    };
    const Case cases[] = {
        {D3DTADDRESS_WRAP, {B, B, W, W, B, B, W, W}},
        {D3DTADDRESS_MIRROR, {B, B, W, W, W, W, B, B}},
        {D3DTADDRESS_CLAMP, {B, B, W, W, W, W, W, W}},
        {D3DTADDRESS_BORDER, {B, B, W, W, R, R, R, R}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        IDirect3DTexture8* tex = MakeTexture(cv.dev, 2, 1, {B, W});
        cv.dev->SetTexture(0, tex);
        ShowTexture(cv.dev, D3DTEXF_POINT);
        cv.dev->SetTextureStageState(0, D3DTSS_ADDRESSU, c.mode);
        cv.dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, R);
        cv.Fill(0xFF123456);
        ASSERT_EQ(cv.Rect(0, 0, 8, 8, 0xFFFFFFFF, 0.5f, 2.0f, 1.0f), D3D_OK);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Hex(cv.Pixel(x, 3)), Hex(c.expected[x])) << "mode " << c.mode << " x " << x;
        tex->Release();
    }
}

// Linear filtering blends the texels around u W - 0.5: with two texels over
// 8 pixels, pixel x lies at texel coordinate x/4 - 0.5.
TEST(Sampler, LinearFilterBetweenTexelCentres)
{
    Canvas cv;
    IDirect3DTexture8* tex = MakeTexture(cv.dev, 2, 1, {0xFF000000, 0xFFFFFFFF});
    cv.dev->SetTexture(0, tex);
    ShowTexture(cv.dev, D3DTEXF_LINEAR);
    cv.dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    ASSERT_EQ(cv.Rect(0, 0, 8, 8, 0xFFFFFFFF), D3D_OK);
    const uint32_t expected[8] = {0, 0, 0, 64, 128, 191, 255, 255};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cv.Pixel(x, 2) & 255, expected[x]) << "x " << x;
    tex->Release();
}

// Anisotropic filtering over a texture of one-texel stripes (200 and 0)
// squeezed 4 texels per pixel along the stripes' normal and stretched 0.5
// texel per pixel along them: the footprint is 8 times longer than wide.
// Pixel centres land on texel centres of the bright stripes, so a linear
// sample reads 200 everywhere (aliasing).  n taps spread over the 4-texel
// footprint sit at offsets ((i + 0.5) / n - 0.5) x 4 texels: n = 2 lands
// on the dark neighbours (0); n = 4 and 8 average to 100.  The table runs
// it with the stripes across u and across v.
TEST(Sampler, AnisotropicTapsAlongTheFootprint)
{
    struct Case {
        DWORD filter;
        DWORD maxAnisotropy;
        uint32_t expected;
    };
    const Case cases[] = {
        {D3DTEXF_LINEAR, 8, 200},      {D3DTEXF_ANISOTROPIC, 1, 200}, {D3DTEXF_ANISOTROPIC, 2, 0},
        {D3DTEXF_ANISOTROPIC, 4, 100}, {D3DTEXF_ANISOTROPIC, 8, 100}, {D3DTEXF_ANISOTROPIC, 16, 100},
    };
    for (bool alongU : {true, false}) {
        // 32 x 4 texels of columns (or 4 x 32 of rows) alternating 200, 0.
        std::vector<uint32_t> texels(128);
        for (int i = 0; i < 128; ++i) {
            int stripe = alongU ? i % 32 : i / 4;
            texels[size_t(i)] = stripe % 2 == 0 ? 0xFFC8C8C8u : 0xFF000000u;
        }
        for (const Case& c : cases) {
            Canvas cv;
            IDirect3DTexture8* tex = MakeTexture(cv.dev, alongU ? 32 : 4, alongU ? 4 : 32, texels);
            cv.dev->SetTexture(0, tex);
            ShowTexture(cv.dev, c.filter);
            cv.dev->SetTextureStageState(0, D3DTSS_MAXANISOTROPY, c.maxAnisotropy);
            // Shifted by 1/8 pixel so that pixel x samples u = (x + 1/8) / 8:
            // texel coordinate 4x + 0.5, the centre of stripe 4x.
            if (alongU)
                ASSERT_EQ(cv.Rect(-0.125f, 0, 7.875f, 8, 0xFFFFFFFF), D3D_OK);
            else
                ASSERT_EQ(cv.Rect(0, -0.125f, 8, 7.875f, 0xFFFFFFFF), D3D_OK);
            for (int i = 0; i < 8; ++i) {
                uint32_t got = alongU ? cv.Pixel(i, 3) : cv.Pixel(3, i);
                EXPECT_NEAR(double(got & 255), double(c.expected), 1.0)
                    << (alongU ? "along u" : "along v") << " filter " << c.filter << " max " << c.maxAnisotropy
                    << " pixel " << i;
            }
            tex->Release();
        }
    }
}

// Levels of a 4x4 texture: red, green, blue.  A rectangle W pixels wide
// over the whole texture has level of detail log2(4 / W).  Anisotropic
// filtering (as a texture with a maximum anisotropy above 1 sets it: both
// filters anisotropic, linear between levels) takes a single tap on a
// square footprint and so must reach the same lower levels.
TEST(Sampler, MipLevelSelection)
{
    struct Case {
        DWORD filter;
        DWORD mipFilter;
        DWORD maxAnisotropy;
        float width;
        uint32_t expected;
    };
    const Case cases[] = {
        {D3DTEXF_POINT, D3DTEXF_POINT, 1, 8, 0xFFFF0000}, // magnified: level 0
        {D3DTEXF_POINT, D3DTEXF_POINT, 1, 4, 0xFFFF0000}, // lod 0
        {D3DTEXF_POINT, D3DTEXF_POINT, 1, 2, 0xFF00FF00}, // lod 1
        {D3DTEXF_POINT, D3DTEXF_POINT, 1, 1, 0xFF0000FF}, // lod 2
        {D3DTEXF_POINT, D3DTEXF_NONE, 1, 1, 0xFFFF0000},  // no mipmapping
        // lod log2(4/3) = 0.415: 0.585 red + 0.415 green = 149.2, 105.8
        {D3DTEXF_POINT, D3DTEXF_LINEAR, 1, 3, 0xFF956A00},
        {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 16, 8, 0xFFFF0000},
        {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 16, 2, 0xFF00FF00},
        {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 16, 1, 0xFF0000FF},
        {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 2, 1, 0xFF0000FF},
    };
    for (const Case& c : cases) {
        Canvas cv;
        IDirect3DTexture8* tex = nullptr;
        ASSERT_EQ(cv.dev->CreateTexture(4, 4, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
        const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
        for (UINT level = 0; level < 3; ++level) {
            D3DLOCKED_RECT lr;
            tex->LockRect(level, &lr, nullptr, 0);
            UINT size = 4 >> level;
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[level];
            tex->UnlockRect(level);
        }
        cv.dev->SetTexture(0, tex);
        ShowTexture(cv.dev, c.filter);
        cv.dev->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
        cv.dev->SetTextureStageState(0, D3DTSS_MAXANISOTROPY, c.maxAnisotropy);
        ASSERT_EQ(cv.Rect(0, 0, c.width, c.width, 0xFFFFFFFF), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(0, 0)), Hex(c.expected))
            << "filter " << c.filter << " mip " << c.mipFilter << " max anisotropy " << c.maxAnisotropy << " width "
            << c.width;
        tex->Release();
    }
}

// A floor receding from a camera without roll: 1/w is the same along each
// screen row but changes down the screen, so the level of detail changes
// along a row as well as down it.  Level k of the 256x256 texture is a flat
// red of 30 k, so a pixel shows the level it used (with a linear mip filter
// the blend of two levels, 30 x the fractional level).  At every floor pixel
// that level must match 0.5 log2(max(|d(u,v)/dx|^2, |d(u,v)/dy|^2)) in
// texels, worked out from the camera and the plane, to within 0.05 levels
// (with the nearest-level filter: the level nearest a value within 0.05 of
// it).  The floor is a few large triangles so that each row crosses a wide
// range of levels.
TEST(Sampler, MipLevelFollowsARecedingFloor)
{
    constexpr UINT kW = 64, kH = 48, kLevels = 9;
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kHeight = 1.0;         // eye above the floor y = 0
    constexpr double kHalf = 40.0;          // floor from -40 to 40 in x and z
    constexpr double kTexelsPerUnit = 32.0; // uv = (x, z) / 8 on 256 texels
    struct Case {
        const char* camera;
        double yawDegrees, pitchDegrees;
        DWORD mipFilter;
        bool generalOnly;
    };
    const Case cases[] = {
        {"unrolled, looking down the z axis", 0, 20, D3DTEXF_POINT, false},
        {"unrolled, looking down the z axis", 0, 20, D3DTEXF_LINEAR, false},
        {"unrolled, looking down the z axis", 0, 20, D3DTEXF_POINT, true},
        {"unrolled, looking down the z axis", 0, 20, D3DTEXF_LINEAR, true},
        {"yawed", 33, 15, D3DTEXF_POINT, false},
        {"yawed", 33, 15, D3DTEXF_LINEAR, false},
        {"yawed", 33, 15, D3DTEXF_POINT, true},
        {"yawed", 33, 15, D3DTEXF_LINEAR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + (c.mipFilter == D3DTEXF_POINT ? ", nearest level" : ", linear mip") +
                     (c.generalOnly ? ", general pipeline" : ", chosen spans"));
        RsRaster_SetGeneralSpansOnly(c.generalOnly);
        Canvas cv(kW, kH);
        cv.Fill(0xFF0000FF);
        IDirect3DTexture8* tex = nullptr;
        ASSERT_EQ(cv.dev->CreateTexture(256, 256, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
        ASSERT_EQ(tex->GetLevelCount(), kLevels);
        for (UINT level = 0; level < kLevels; ++level) {
            D3DLOCKED_RECT lr;
            tex->LockRect(level, &lr, nullptr, 0);
            UINT size = 256 >> level;
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                        0xFF000000u | (30u * level) << 16 | 0x4000u;
            tex->UnlockRect(level);
        }
        cv.dev->SetTexture(0, tex);
        ShowTexture(cv.dev, D3DTEXF_LINEAR);
        cv.dev->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
        cv.dev->SetVertexShader(kLitFvf);

        // Camera basis in world space: yaw about +y, then pitched down.
        const double yaw = c.yawDegrees * kPi / 180, pitch = c.pitchDegrees * kPi / 180;
        const double forward[3] = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
        const double right[3] = {std::cos(yaw), 0, -std::sin(yaw)};
        const double up[3] = {forward[1] * right[2] - forward[2] * right[1],
                              forward[2] * right[0] - forward[0] * right[2],
                              forward[0] * right[1] - forward[1] * right[0]};
        const double eye[3] = {0, kHeight, 0};
        D3DMATRIX view{};
        for (int i = 0; i < 3; ++i) {
            view.m[i][0] = float(right[i]), view.m[i][1] = float(up[i]), view.m[i][2] = float(forward[i]);
            view.m[3][0] -= float(eye[i] * right[i]);
            view.m[3][1] -= float(eye[i] * up[i]);
            view.m[3][2] -= float(eye[i] * forward[i]);
        }
        view.m[3][3] = 1;
        cv.dev->SetTransform(D3DTS_VIEW, &view);
        const double sx = 1.0, sy = double(kW) / kH; // 90 degrees across
        const float nearZ = 0.05f, farZ = 200;
        D3DMATRIX proj{};
        proj.m[0][0] = float(sx), proj.m[1][1] = float(sy);
        proj.m[2][2] = farZ / (farZ - nearZ), proj.m[2][3] = 1, proj.m[3][2] = -nearZ * farZ / (farZ - nearZ);
        cv.dev->SetTransform(D3DTS_PROJECTION, &proj);

        // The floor: 2 x 2 quads, two triangles each.
        std::vector<LitVertex> floor;
        auto corner = [&](int i, int j) {
            float x = float(-kHalf + kHalf * i), z = float(-kHalf + kHalf * j);
            return LitVertex{
                x, 0, z, 0, 1, 0, 0xFFFFFFFF, float(x * kTexelsPerUnit / 256), float(z * kTexelsPerUnit / 256)};
        };
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const LitVertex q[6] = {corner(i, j),     corner(i, j + 1), corner(i + 1, j),
                                        corner(i + 1, j), corner(i, j + 1), corner(i + 1, j + 1)};
                floor.insert(floor.end(), q, q + 6);
            }
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(floor.size() / 3), floor.data(), sizeof(LitVertex)),
                  D3D_OK);

        // Pixel (px, py) (centres on integers) looks along d = forward +
        // a px + b py + d0 and meets the floor at eye - h d / d_y.  With u =
        // texels per unit x P_x, du/dpx = -h T (a_x d_y - d_x a_y) / d_y^2,
        // and likewise for v (z) and for py (b).
        double a[3], b[3], d0[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = 2.0 / kW / sx * right[i];
            b[i] = -2.0 / kH / sy * up[i];
            d0[i] = forward[i] - right[i] / sx + up[i] / sy;
        }
        auto hit = [&](double px, double py, double out[2]) {
            double d[3];
            for (int i = 0; i < 3; ++i) d[i] = d0[i] + a[i] * px + b[i] * py;
            if (!(d[1] < 0)) return false;
            double t = -kHeight / d[1];
            out[0] = eye[0] + t * d[0], out[1] = eye[2] + t * d[2];
            return std::fabs(out[0]) < kHalf && std::fabs(out[1]) < kHalf;
        };
        int checked = 0, wrong = 0;
        double lowest = 1e9, highest = -1e9;
        for (int py = 0; py < int(kH); ++py)
            for (int px = 0; px < int(kW); ++px) {
                // Only pixels whose neighbours see the floor too: the floor's
                // outline is left to the fill-rule tests.
                double p[2];
                bool inside = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) inside = inside && hit(px + dx, py + dy, p);
                if (!inside) continue;
                double d[3];
                for (int i = 0; i < 3; ++i) d[i] = d0[i] + a[i] * px + b[i] * py;
                const double k = -kHeight * kTexelsPerUnit / (d[1] * d[1]);
                const double dudx = k * (a[0] * d[1] - d[0] * a[1]), dvdx = k * (a[2] * d[1] - d[2] * a[1]);
                const double dudy = k * (b[0] * d[1] - d[0] * b[1]), dvdy = k * (b[2] * d[1] - d[2] * b[1]);
                const double lod = 0.5 * std::log2(std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy));
                const double expected = std::clamp(lod, 0.0, double(kLevels - 1));
                const uint32_t pixel = cv.Pixel(px, py);
                const double red = double((pixel >> 16) & 255);
                const double used = red / 30.0;
                bool good;
                if ((pixel & 0xFF) != 0) {
                    good = false; // background: the floor was not drawn here
                } else if (c.mipFilter == D3DTEXF_POINT) {
                    const double level = std::round(used);
                    good = red == 30 * level && expected >= level - 0.55 && expected <= level + 0.55;
                } else {
                    good = std::fabs(used - expected) <= 0.05;
                }
                ++checked;
                lowest = std::min(lowest, expected), highest = std::max(highest, expected);
                if (!good && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << px << ", " << py << ") shows level " << used << " (" << Hex(pixel)
                                  << "), expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
        // The view covers a good share of the floor and of the levels.
        EXPECT_GT(checked, int(kW * kH / 3));
        EXPECT_LT(lowest, 1.0);
        EXPECT_GT(highest, 5.0);
        cv.dev->SetTexture(0, nullptr);
        tex->Release();
    }
    RsRaster_SetGeneralSpansOnly(false);
}

TEST(Sampler, PalettisedTextureFollowsTheCurrentPalette)
{
    AlphaCanvas cv;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(cv.dev->CreateTexture(2, 1, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    static_cast<uint8_t*>(lr.pBits)[0] = 5;
    static_cast<uint8_t*>(lr.pBits)[1] = 9;
    tex->UnlockRect(0);
    PALETTEENTRY pal[256] = {};
    pal[5] = {10, 20, 30, 40}; // the flags byte is the entry's alpha
    pal[9] = {200, 100, 50, 255};
    ASSERT_EQ(cv.dev->SetPaletteEntries(0, pal), D3D_OK);
    ASSERT_EQ(cv.dev->SetCurrentTexturePalette(0), D3D_OK);
    EXPECT_EQ(cv.dev->SetCurrentTexturePalette(3), D3DERR_INVALIDCALL); // never set
    cv.dev->SetTexture(0, tex);
    ShowTexture(cv.dev, D3DTEXF_POINT);
    cv.Rect(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(Hex(cv.Pixel(1, 1)), Hex(0x280A141E));
    EXPECT_EQ(Hex(cv.Pixel(6, 1)), Hex(0xFFC86432));

    // Changing the entries changes what the same texture shows.
    pal[5] = {1, 2, 3, 4};
    cv.dev->SetPaletteEntries(0, pal);
    cv.Rect(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(Hex(cv.Pixel(1, 1)), Hex(0x04010203));
    // So does choosing another palette.
    PALETTEENTRY other[256] = {};
    other[5] = {0, 255, 0, 255};
    cv.dev->SetPaletteEntries(1, other);
    cv.dev->SetCurrentTexturePalette(1);
    cv.Rect(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(Hex(cv.Pixel(1, 1)), Hex(0xFF00FF00));
    cv.dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST(Sampler, DxtBlocksThroughTheDevice)
{
    Canvas cv;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(cv.dev->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex), D3D_OK);
    auto write = [&](uint16_t c0, uint16_t c1) {
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        uint8_t* b = static_cast<uint8_t*>(lr.pBits);
        b[0] = uint8_t(c0), b[1] = uint8_t(c0 >> 8), b[2] = uint8_t(c1), b[3] = uint8_t(c1 >> 8);
        b[4] = 0 | 1 << 2 | 2 << 4 | 3 << 6; // first row: codes 0, 1, 2, 3
        b[5] = b[6] = b[7] = 0;
        tex->UnlockRect(0);
    };
    write(0xF800, 0x001F); // red over blue: four colours
    cv.dev->SetTexture(0, tex);
    ShowTexture(cv.dev, D3DTEXF_POINT);
    cv.Rect(0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(Hex(cv.Pixel(0, 0)), Hex(0xFFFF0000));
    EXPECT_EQ(Hex(cv.Pixel(1, 0)), Hex(0xFF0000FF));
    EXPECT_EQ(Hex(cv.Pixel(2, 0)), Hex(0xFFAA0055));
    EXPECT_EQ(Hex(cv.Pixel(3, 0)), Hex(0xFF5500AA));

    // Three-colour mode: code 3 is transparent black, which an alpha test
    // "greater than 0" drops.
    write(0x001F, 0xF800);
    cv.Fill(0xFF123456);
    cv.dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    cv.dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    cv.dev->SetRenderState(D3DRS_ALPHAREF, 0);
    cv.Rect(0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(Hex(cv.Pixel(2, 0)), Hex(0xFF7F007F));
    EXPECT_EQ(Hex(cv.Pixel(3, 0)), Hex(0xFF123456));
    cv.dev->SetTexture(0, nullptr);
    tex->Release();
}

// Camera-space normals through the environment matrix: u = nx/2 + 1/2,
// v = -ny/2 + 1/2, on a 2x2 texture red green / blue white.
TEST(TexGen, CameraSpaceNormalThroughTheEnvironmentMatrix)
{
    struct Case {
        float nx, ny;
        uint32_t expected;
    };
    const Case cases[] = {
        {-0.6f, 0.8f, 0xFFFF0000}, {0.6f, 0.8f, 0xFF00FF00}, {-0.6f, -0.8f, 0xFF0000FF}, {0.6f, -0.8f, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        IDirect3DTexture8* tex = MakeTexture(cv.dev, 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
        cv.dev->SetTexture(0, tex);
        ShowTexture(cv.dev, D3DTEXF_POINT);
        cv.dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
        cv.dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DMATRIX env{};
        env.m[0][0] = 0.5f, env.m[1][1] = -0.5f, env.m[2][2] = 1, env.m[3][0] = 0.5f, env.m[3][1] = 0.5f;
        cv.dev->SetTransform(D3DTS_TEXTURE0, &env);
        LitVertex v[3] = {{-1, 1, 0.5f, c.nx, c.ny, 0, 0xFFFFFFFF, 0, 0},
                          {3, 1, 0.5f, c.nx, c.ny, 0, 0xFFFFFFFF, 0, 0},
                          {-1, -3, 0.5f, c.nx, c.ny, 0, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(3, 3)), Hex(c.expected)) << c.nx << "," << c.ny;
        tex->Release();
    }
}

// Two-component coordinates enter the texture matrix as (u, v, 1, 0): a
// shift placed in the third row moves them, one in the fourth row does not.
TEST(TexGen, TwoDimensionalTextureTransform)
{
    struct Case {
        int row;
        uint32_t expected;
    };
    const Case cases[] = {{2, 0xFFFFFFFF}, {3, 0xFF000000}};
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        IDirect3DTexture8* tex = MakeTexture(cv.dev, 2, 1, {0xFF000000, 0xFFFFFFFF});
        cv.dev->SetTexture(0, tex);
        ShowTexture(cv.dev, D3DTEXF_POINT);
        cv.dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        D3DMATRIX m{};
        m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
        m.m[c.row][0] = 0.5f;
        cv.dev->SetTransform(D3DTS_TEXTURE0, &m);
        // u = 0.25 everywhere: black texel unless shifted by a half.
        LitVertex v[3] = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0.25f, 0},
                          {3, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0.25f, 0},
                          {-1, -3, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0.25f, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(2, 2)), Hex(c.expected)) << "row " << c.row;
        tex->Release();
    }
}

// A reflection off a surface facing the viewer at infinity goes back along
// -z; tilted normals pick other faces.
TEST(TexGen, ReflectionVectorSelectsCubeFaces)
{
    struct Case {
        float nx, ny, nz;
        int face;
    };
    const Case cases[] = {{0, 0, -1, D3DCUBEMAP_FACE_NEGATIVE_Z},
                          {-1, 0, -1, D3DCUBEMAP_FACE_NEGATIVE_X},
                          {0, 1, -1, D3DCUBEMAP_FACE_POSITIVE_Y}};
    const uint32_t faceColour[6] = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000, 0xFF600000};
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        cv.dev->SetRenderState(D3DRS_LOCALVIEWER, 0);
        IDirect3DCubeTexture8* cube = nullptr;
        ASSERT_EQ(cv.dev->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
        for (UINT f = 0; f < 6; ++f) {
            D3DLOCKED_RECT lr;
            cube->LockRect(f, 0, &lr, nullptr, 0);
            *static_cast<uint32_t*>(lr.pBits) = faceColour[f];
            cube->UnlockRect(f, 0);
        }
        cv.dev->SetTexture(0, cube);
        ShowTexture(cv.dev, D3DTEXF_POINT);
        cv.dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        cv.dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        LitVertex v[3] = {{-1, 1, 0.5f, c.nx, c.ny, c.nz, 0xFFFFFFFF, 0, 0},
                          {3, 1, 0.5f, c.nx, c.ny, c.nz, 0xFFFFFFFF, 0, 0},
                          {-1, -3, 0.5f, c.nx, c.ny, c.nz, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(Hex(cv.Pixel(2, 2)), Hex(faceColour[c.face])) << "face " << c.face;
        cv.dev->SetTexture(0, nullptr);
        cube->Release();
    }
}

} // namespace
