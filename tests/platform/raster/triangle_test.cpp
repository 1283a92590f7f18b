#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "platform/raster/raster_local.h"
#include "tests/platform/raster/raster_fixture.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

std::string Describe(const PixelSet& s)
{
    std::string out;
    for (auto [x, y] : s) out += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    return out;
}

// Pixel centres sit on integer coordinates; a centre exactly on an edge is
// drawn only for top and left edges.
TEST(FillRule, SingleTriangles)
{
    struct Case {
        const char* what;
        float v[3][2];
        PixelSet expected;
    };
    const Case cases[] = {
        {"half square, hypotenuse through the centre (1,1) on its right side",
         {{0.5f, 0.5f}, {1.5f, 0.5f}, {0.5f, 1.5f}},
         {}},
        {"other half: the same centre lies on its left edge", {{1.5f, 0.5f}, {1.5f, 1.5f}, {0.5f, 1.5f}}, {{1, 1}}},
        {"centres on a top edge and a left edge are in",
         {{0, 1}, {4, 1}, {0, 5}},
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {0, 4}}},
        {"centres on a bottom edge and a right edge are out",
         {{0, 0}, {4, 4}, {0, 4}},
         {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}},
        {"winding does not change coverage",
         {{0, 0}, {0, 4}, {4, 4}},
         {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.Triangle({c.v[0][0], c.v[0][1], 0.5f, 1, 0xFFFFFFFF, 0, 0},
                    {c.v[1][0], c.v[1][1], 0.5f, 1, 0xFFFFFFFF, 0, 0},
                    {c.v[2][0], c.v[2][1], 0.5f, 1, 0xFFFFFFFF, 0, 0});
        PixelSet got = cv.Covered();
        EXPECT_EQ(got, c.expected) << c.what << ": got " << Describe(got);
    }
}

TEST(FillRule, PixelAlignedRectangleCoversExactlyItsPixels)
{
    Canvas cv;
    cv.Rect(0, 0, 2, 2, 0xFFFFFFFF);
    PixelSet expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    EXPECT_EQ(cv.Covered(), expected);
}

// Four triangles meeting at the centre with edges through pixel centres:
// additive blending shows every pixel drawn exactly once.
TEST(FillRule, SharedEdgesDrawEachPixelOnce)
{
    Canvas cv;
    cv.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    cv.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    cv.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const DWORD c = 0xFF404040;
    TlVertex fan[6] = {{4, 4, 0.5f, 1, c, 0, 0}, {0, 0, 0.5f, 1, c, 0, 0}, {8, 0, 0.5f, 1, c, 0, 0},
                       {8, 8, 0.5f, 1, c, 0, 0}, {0, 8, 0.5f, 1, c, 0, 0}, {0, 0, 0.5f, 1, c, 0, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(TlVertex)), D3D_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cv.Pixel(x, y), 0xFF404040u) << x << "," << y;
}

// Random triangles, small, long and thin, and with corners far off the
// target, cover exactly the pixels whose centres pass all three edge
// functions on the 1/256 sub-pixel grid (centres on top and left edges
// in), each centre tested on its own here rather than found a row at a
// time from the edges.  Drawn on one thread and on two, whose bands of
// rows take up a triangle afresh part way down.
TEST(FillRule, RandomTrianglesCoverThePixelCentresInside)
{
    struct Case {
        const char* what;
        float from, to; // the corners' range in pixels, x and y
        float grid;     // the corners rounded to multiples of this (0: not), so that edges meet pixel centres
    };
    const Case cases[] = {
        {"corners on the target", -2.0f, 40.0f, 0.0f},
        {"corners up to a few hundred pixels off", -300.0f, 340.0f, 0.0f},
        {"corners thousands of pixels off", -6000.0f, 6000.0f, 0.0f},
        {"corners on pixel centres", -2.0f, 40.0f, 1.0f},
        {"corners on half pixels, some way off", -60.0f, 100.0f, 0.5f},
    };
    constexpr int kWidth = 40, kHeight = 24;
    const auto fix = [](float v) { return int64_t(std::llround(double(v) * 256.0)); };
    const auto edge = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const auto topOrLeft = [](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
        return by < ay || (by == ay && bx > ax);
    };
    for (const unsigned threads : {1u, 2u}) {
        std::mt19937 random(151226);
        Canvas cv(kWidth, kHeight);
        D3D8_SetRasterThreads(cv.dev, threads);
        for (const Case& c : cases) {
            std::uniform_real_distribution<float> at(c.from, c.to);
            int shown = 0;
            for (int n = 0; n < 600; ++n) {
                TlVertex v[3];
                for (TlVertex& corner : v) corner = {at(random), at(random), 0.5f, 1, 0xFFFFFFFF, 0, 0};
                if (n % 3 == 0) {
                    // Long and thin: the third corner near the line of the first two.
                    const float t = std::uniform_real_distribution<float>(0.1f, 0.9f)(random);
                    v[2].x =
                        v[0].x + t * (v[1].x - v[0].x) + std::uniform_real_distribution<float>(-1.5f, 1.5f)(random);
                    v[2].y = v[0].y + t * (v[1].y - v[0].y);
                }
                if (c.grid > 0)
                    for (TlVertex& corner : v)
                        corner.x = std::round(corner.x / c.grid) * c.grid,
                        corner.y = std::round(corner.y / c.grid) * c.grid;
                int64_t x[3], y[3];
                for (int i = 0; i < 3; ++i) x[i] = fix(v[i].x), y[i] = fix(v[i].y);
                int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
                if (area < 0) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
                PixelSet expected;
                for (int py = 0; py < kHeight && area != 0; ++py) {
                    for (int px = 0; px < kWidth; ++px) {
                        bool inside = true;
                        for (int i = 0; i < 3; ++i) {
                            const int a = (i + 1) % 3, b = (i + 2) % 3;
                            const int64_t e = edge(x[a], y[a], x[b], y[b], int64_t(px) * 256, int64_t(py) * 256);
                            inside = inside && e >= (topOrLeft(x[a], y[a], x[b], y[b]) ? 0 : 1);
                        }
                        if (inside) expected.insert({px, py});
                    }
                }
                cv.Fill(0xFF000000);
                ASSERT_EQ(cv.Triangle(v[0], v[1], v[2]), D3D_OK);
                const PixelSet got = cv.Covered();
                shown += !expected.empty();
                if (got != expected) {
                    ADD_FAILURE() << c.what << " on " << threads << " threads, triangle " << n << " (" << v[0].x << ", "
                                  << v[0].y << ") (" << v[1].x << ", " << v[1].y << ") (" << v[2].x << ", " << v[2].y
                                  << "): got " << Describe(got) << ", expected " << Describe(expected);
                    break;
                }
            }
            EXPECT_GT(shown, 30) << c.what << ": too few triangles cover a pixel centre for the test to mean anything";
        }
    }
}

// The corners' snap to the sub-pixel grid rounds as std::llround does:
// halves away from zero, the float just below a half down, and the large
// values (where a half no longer fits beside the number) unchanged.
TEST(FillRule, SnapToTheSubPixelGridRoundsAsTheLibrary)
{
    const auto below = [](float v) { return std::nextafter(v, 0.0f); };
    const float half = 0.5f / 256.0f; // half a sub-pixel
    std::vector<float> cases = {0.0f,
                                -0.0f,
                                half,
                                -half,
                                3 * half,
                                -3 * half,
                                5 * half,
                                -5 * half,
                                below(half),
                                -below(half),
                                below(3 * half),
                                std::nextafter(3 * half, 1.0f),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                639.5f + half,
                                -0.75f - half,
                                below(16777216.0f),
                                16777216.0f,
                                -16777216.0f,
                                8388607.5f,
                                -8388607.5f,
                                1048576.0f + 2 * half,
                                std::ldexp(1.0f, 44) + std::ldexp(1.0f, 21), // 2^52 and up: even integers
                                -std::ldexp(1.0f, 45) - std::ldexp(1.0f, 22),
                                std::ldexp(1.0f, 54),
                                below(std::ldexp(1.0f, 55))};
    // Halves at every scale the screen uses.
    for (int e = -8; e < 24; ++e)
        cases.push_back(std::ldexp(1.0f, e) + half), cases.push_back(-std::ldexp(1.0f, e) - half);
    // And floats of every kind, from their bits.
    std::mt19937 random(151227);
    for (int n = 0; n < 200000; ++n) {
        const uint32_t bits = random();
        float v;
        std::memcpy(&v, &bits, 4);
        // Where std::llround's result does not fit, it is the platform's.
#if !defined(__x86_64__)
        if (!(std::fabs(double(v) * 256.0) < 9.2e18)) continue;
#endif
        cases.push_back(v);
    }
#if defined(__x86_64__)
    for (float v : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                    -std::numeric_limits<float>::max(), std::ldexp(1.0f, 55), -std::ldexp(1.0f, 55)})
        cases.push_back(v);
#endif
    int wrong = 0;
    for (float v : cases) {
        const int64_t expected = std::llround(double(v) * 256.0), got = RsSnapToSubPixel(v);
        if (got != expected && ++wrong <= 10)
            ADD_FAILURE() << std::hexfloat << v << ": " << got << ", std::llround " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// Winding is judged on screen (y down): (1,1), (6,1), (1,6) runs clockwise.
TEST(Culling, ModesOnScreenWinding)
{
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    };
    const Case cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        cv.Triangle({1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {6, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                    {1, 6, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        EXPECT_EQ(!cv.Covered().empty(), c.clockwiseDrawn) << "cull " << c.cull;
        cv.Fill(0xFF000000);
        cv.Triangle({1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {1, 6, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                    {6, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        EXPECT_EQ(!cv.Covered().empty(), c.counterDrawn) << "cull " << c.cull;
    }
}

// Slivers along lines through pixel centres, their corners a fraction of a
// sub-pixel (1/256) off: the winding of such a triangle on the sub-pixel
// grid can differ from its winding in the vertices given.  Whatever the
// rounding, a triangle that shows with culling off shows, with the same
// pixels, under exactly one of the two cull modes.
TEST(Culling, SliversShowUnderExactlyOneWinding)
{
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> centre(1, 6);
    std::uniform_real_distribution<float> along(0.2f, 0.8f), off(-3.0f / 256, 3.0f / 256),
        jitter(-1.0f / 256, 1.0f / 256);
    Canvas cv;
    auto covered = [&](DWORD cull, const TlVertex(&v)[3]) {
        cv.Fill(0xFF000000);
        cv.dev->SetRenderState(D3DRS_CULLMODE, cull);
        EXPECT_EQ(cv.Triangle(v[0], v[1], v[2]), D3D_OK);
        return cv.Covered();
    };
    int shown = 0;
    for (int n = 0; n < 4000; ++n) {
        const float px = float(centre(random)), py = float(centre(random));
        float qx = float(centre(random)), qy = float(centre(random));
        if (qx == px && qy == py) qx = px == 6 ? 1 : 6;
        const float dx = qx - px, dy = qy - py, length = std::sqrt(dx * dx + dy * dy);
        const float t = along(random), s = off(random);
        const float rx = px + t * dx - s * dy / length, ry = py + t * dy + s * dx / length;
        const TlVertex v[3] = {{px + jitter(random), py + jitter(random), 0.5f, 1, 0xFFFFFFFF, 0, 0},
                               {qx + jitter(random), qy + jitter(random), 0.5f, 1, 0xFFFFFFFF, 0, 0},
                               {rx + jitter(random), ry + jitter(random), 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        const PixelSet none = covered(D3DCULL_NONE, v), cw = covered(D3DCULL_CW, v), ccw = covered(D3DCULL_CCW, v);
        if (none.empty()) continue;
        ++shown;
        const bool once = (cw.empty() && ccw == none) || (ccw.empty() && cw == none);
        if (!once) {
            ADD_FAILURE() << "sliver " << n << " (" << v[0].x << ", " << v[0].y << ") (" << v[1].x << ", " << v[1].y
                          << ") (" << v[2].x << ", " << v[2].y << "): none " << Describe(none) << ", cw "
                          << Describe(cw) << ", ccw " << Describe(ccw);
            break;
        }
    }
    EXPECT_GT(shown, 100) << "too few slivers cover a pixel centre for the test to mean anything";
}

// A projection with a negative x scale mirrors the image, so the same object
// triangle turns counter-clockwise on screen and the cull mode must follow.
TEST(Culling, MirroredProjectionFlipsScreenWinding)
{
    struct Case {
        float xScale;
        DWORD cull;
        bool drawn;
    };
    const Case cases[] = {
        {1, D3DCULL_CCW, true}, {-1, D3DCULL_CCW, false}, {1, D3DCULL_CW, false}, {-1, D3DCULL_CW, true}};
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        cv.dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        D3DMATRIX proj{};
        proj.m[0][0] = c.xScale, proj.m[1][1] = 1, proj.m[2][2] = 1, proj.m[3][3] = 1;
        cv.dev->SetTransform(D3DTS_PROJECTION, &proj);
        // Object space, y up: (-0.5, 0.5), (0.5, 0.5), (-0.5, -0.5) appears at
        // (2,2), (6,2), (2,6) on screen without the mirror: clockwise.
        LitVertex v[3] = {{-0.5f, 0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                          {0.5f, 0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                          {-0.5f, -0.5f, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
        EXPECT_EQ(!cv.Covered().empty(), c.drawn) << "x scale " << c.xScale << " cull " << c.cull;
    }
}

// u is interpolated as u/w and 1/w, not linearly on screen.
TEST(Interpolation, PerspectiveCorrectTextureCoordinates)
{
    Canvas cv;
    std::vector<uint32_t> texels;
    for (uint32_t i = 0; i < 8; ++i) texels.push_back(0xFF000000u | (i * 32) << 16);
    IDirect3DTexture8* tex = MakeTexture(cv.dev, 8, 1, texels);
    cv.dev->SetTexture(0, tex);
    cv.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cv.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    cv.dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    cv.dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    const float r0 = 1.0f, r1 = 0.25f; // 1/w at the left and right edges
    TlVertex v[4] = {{0, 0, 0.5f, r0, 0xFFFFFFFF, 0, 0},
                     {8, 0, 0.5f, r1, 0xFFFFFFFF, 1, 0},
                     {0, 2, 0.5f, r0, 0xFFFFFFFF, 0, 0},
                     {8, 2, 0.5f, r1, 0xFFFFFFFF, 1, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    for (int x = 0; x < 8; ++x) {
        double s = x / 8.0;
        double u = s * r1 / ((1 - s) * r0 + s * r1);
        uint32_t texel = std::min(7u, uint32_t(std::floor(u * 8)));
        EXPECT_EQ((cv.Pixel(x, 1) >> 16) & 255, texel * 32) << "x " << x << " u " << u;
    }
    tex->Release();
}

TEST(Interpolation, GouraudAndFlatShading)
{
    Canvas cv;
    TlVertex v[4] = {{0, 0, 0.5f, 1, 0xFF000000, 0, 0},
                     {8, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                     {0, 2, 0.5f, 1, 0xFF000000, 0, 0},
                     {8, 2, 0.5f, 1, 0xFFFF0000, 0, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ((cv.Pixel(x, 0) >> 16) & 255, uint32_t(std::floor(255.0 * x / 8 + 0.5))) << "x " << x;

    // Flat shading takes the first vertex of each triangle.
    cv.Fill(0xFF000000);
    cv.dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    cv.Triangle({0, 0, 0.5f, 1, 0xFF00FF00, 0, 0}, {8, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                {0, 8, 0.5f, 1, 0xFF0000FF, 0, 0});
    EXPECT_EQ(cv.Pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(cv.Pixel(6, 1), 0xFF00FF00u);
    EXPECT_EQ(cv.Pixel(1, 6), 0xFF00FF00u);
}

TEST(Lines, OnePixelLinesLeaveTheLastPixel)
{
    struct Case {
        float x0, y0, x1, y1;
        PixelSet expected;
    };
    const Case cases[] = {
        {1, 2, 5, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {6, 1, 6, 4, {{6, 1}, {6, 2}, {6, 3}}},
        {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {5, 6, 1, 6, {{5, 6}, {4, 6}, {3, 6}, {2, 6}}},
        {0, 7, 8, 3, {{0, 7}, {1, 7}, {2, 6}, {3, 6}, {4, 5}, {5, 5}, {6, 4}, {7, 4}}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        TlVertex v[2] = {{c.x0, c.y0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {c.x1, c.y1, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TlVertex)), D3D_OK);
        PixelSet got = cv.Covered();
        EXPECT_EQ(got, c.expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1 << ": " << Describe(got);
    }
}

TEST(Lines, ColourIsInterpolatedAlongTheLine)
{
    Canvas cv;
    TlVertex v[2] = {{0, 0, 0.5f, 1, 0xFF000000, 0, 0}, {8, 0, 0.5f, 1, 0xFF0000FF, 0, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 1, v, sizeof(TlVertex)), D3D_OK);
    EXPECT_EQ(cv.Pixel(4, 0) & 255, 128u); // 255 x 4/8 = 127.5, rounded
    EXPECT_EQ(cv.Pixel(0, 0) & 255, 0u);
}

TEST(Draws, IndexedWithBaseVertexAndStartIndex)
{
    Canvas cv;
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(cv.dev->CreateVertexBuffer(8 * sizeof(TlVertex), D3DUSAGE_WRITEONLY, kTlFvf, D3DPOOL_MANAGED, &vb),
              D3D_OK);
    TlVertex* verts = nullptr;
    vb->Lock(0, 0, reinterpret_cast<BYTE**>(&verts), 0);
    for (int i = 0; i < 4; ++i) verts[i] = {100, 100, 0.5f, 1, 0xFFFF0000, 0, 0}; // never drawn
    verts[4] = {0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    verts[5] = {4, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    verts[6] = {0, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    verts[7] = {4, 4, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    vb->Unlock();
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(cv.dev->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    uint16_t* idx = nullptr;
    ib->Lock(0, 0, reinterpret_cast<BYTE**>(&idx), 0);
    const uint16_t list[6] = {0, 1, 2, 1, 3, 2};
    std::copy(list, list + 6, idx);
    ib->Unlock();
    cv.dev->SetStreamSource(0, vb, sizeof(TlVertex));
    cv.dev->SetIndices(ib, 4);

    // The second triangle only: (4,0), (4,4), (0,4).
    ASSERT_EQ(cv.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 1), D3D_OK);
    EXPECT_EQ(cv.Pixel(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(cv.Pixel(1, 0), 0xFF000000u);
    ASSERT_EQ(cv.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(cv.Covered().size(), 16u);
    // Indices past the end of the buffer are refused, not read.
    EXPECT_EQ(cv.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 2), D3DERR_INVALIDCALL);
    // Vertices past the end of the stream end the draw.
    cv.Fill(0xFF000000);
    cv.dev->SetIndices(ib, 6);
    ASSERT_EQ(cv.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_TRUE(cv.Covered().empty());
    // A point list of zero primitives draws nothing and succeeds.
    EXPECT_EQ(cv.dev->DrawPrimitive(D3DPT_POINTLIST, 0, 0), D3D_OK);
    // Too many vertices for the stream is refused.
    EXPECT_EQ(cv.dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 3), D3DERR_INVALIDCALL);
    cv.dev->SetStreamSource(0, nullptr, 0);
    cv.dev->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}

// The immediate-mode fallback: user-memory vertices of 36 bytes with 16-bit
// indices; afterwards no stream or index buffer stays bound.
TEST(Draws, IndexedFromUserMemory)
{
    Canvas cv;
    cv.dev->SetVertexShader(kLitFvf);
    const LitVertex verts[5] = {{9, 9, 9, 0, 0, -1, 0xFFFF0000, 0, 0}, // not referenced
                                {-1, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                                {0, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                                {-1, 0, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                                {0, 0, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0}};
    const uint16_t idx[6] = {1, 2, 3, 2, 4, 3};
    ASSERT_EQ(
        cv.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 4, 2, idx, D3DFMT_INDEX16, verts, sizeof(LitVertex)),
        D3D_OK);
    // Clip-space quad (-1..0, 0..1) is the top-left 4x4 pixels.
    PixelSet got = cv.Covered();
    EXPECT_EQ(got.size(), 16u) << Describe(got);
    EXPECT_EQ(cv.Pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(cv.Pixel(4, 4), 0xFF000000u);
    IDirect3DVertexBuffer8* vb = reinterpret_cast<IDirect3DVertexBuffer8*>(1);
    UINT stride = 7;
    cv.dev->GetStreamSource(0, &vb, &stride);
    EXPECT_EQ(vb, nullptr);
    EXPECT_EQ(stride, 0u);
}

// ---- transformed vertices: viewport and clipping ----------------------------------

struct ParallelCanvas : Canvas {
    ParallelCanvas()
    {
        dev->SetVertexShader(kLitFvf);
        // Identity world, view and projection: clip space = object space, w 1.
    }
    HRESULT Quad(float x0, float y0, float x1, float y1, float z0, float z1, DWORD colour = 0xFFFFFFFF)
    {
        // z runs from z0 on the left to z1 on the right.
        LitVertex v[4] = {{x0, y1, z0, 0, 0, -1, colour, 0, 0},
                          {x1, y1, z1, 0, 0, -1, colour, 1, 0},
                          {x0, y0, z0, 0, 0, -1, colour, 0, 1},
                          {x1, y0, z1, 0, 0, -1, colour, 1, 1}};
        return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
    }
};

// A draw lights a vertex only once a triangle that can show uses it.  A
// triangle dropped first (wholly beyond one edge of the view, or turned
// away) shares vertices with one drawn after it: the second must come out
// as it does drawn alone, lit from its own vertices.  Clip space is object
// space here (identity transforms); the colours reach the pixels through
// the lighting (vertex colour as the diffuse source, a light head-on).
TEST(Draws, DroppedTrianglesLeaveTheirVerticesToBeLitForLaterOnes)
{
    const LitVertex verts[5] = {{2.0f, 1.0f, 0.5f, 0, 0, -1, 0xFFFF0000, 0, 0},
                                {3.0f, 1.0f, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                                {2.0f, -1.0f, 0.5f, 0, 0, -1, 0xFF0000FF, 0, 0},
                                {-1.0f, -1.0f, 0.5f, 0, 0, -1, 0xFFFFFF00, 0, 0},
                                {-1.0f, 1.0f, 0.5f, 0, 0, -1, 0xFF00FFFF, 0, 0}};
    struct Case {
        const char* what;
        uint16_t dropped[3], shown[3];
        DWORD cull, shade;
    };
    const Case cases[] = {
        {"wholly beyond the right edge, the shown one clipped there",
         {0, 1, 2},
         {2, 3, 0},
         D3DCULL_NONE,
         D3DSHADE_GOURAUD},
        {"turned away", {2, 3, 4}, {4, 3, 2}, D3DCULL_CW, D3DSHADE_GOURAUD},
        {"turned away, flat shading", {2, 3, 4}, {4, 3, 2}, D3DCULL_CW, D3DSHADE_FLAT},
    };
    for (const Case& c : cases) {
        auto draw = [&](bool withDropped) {
            Canvas cv;
            cv.dev->SetVertexShader(kLitFvf);
            cv.dev->SetRenderState(D3DRS_CULLMODE, c.cull);
            cv.dev->SetRenderState(D3DRS_SHADEMODE, c.shade);
            cv.dev->SetRenderState(D3DRS_LIGHTING, 1);
            cv.dev->SetRenderState(D3DRS_COLORVERTEX, 1);
            cv.dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
            D3DMATERIAL8 mat{};
            mat.Diffuse = {1, 1, 1, 1};
            cv.dev->SetMaterial(&mat);
            D3DLIGHT8 light{};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = {0.75f, 0.75f, 0.75f, 1};
            light.Direction = {0, 0, 1};
            cv.dev->SetLight(0, &light);
            cv.dev->LightEnable(0, 1);
            uint16_t indices[6];
            std::copy(c.dropped, c.dropped + 3, indices);
            std::copy(c.shown, c.shown + 3, indices + 3);
            const uint16_t* from = withDropped ? indices : indices + 3;
            EXPECT_EQ(cv.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 5, withDropped ? 2 : 1, from,
                                                     D3DFMT_INDEX16, verts, sizeof(LitVertex)),
                      D3D_OK);
            std::vector<uint32_t> pixels;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) pixels.push_back(cv.Pixel(x, y));
            return pixels;
        };
        const std::vector<uint32_t> alone = draw(false), after = draw(true);
        EXPECT_NE(alone, std::vector<uint32_t>(alone.size(), 0xFF000000u)) << c.what << ": nothing drawn";
        EXPECT_EQ(after, alone) << c.what;
    }
}

// Flat shading gives a triangle its first corner's colour on each path a
// draw takes: inside the view, clipped at its edge (the clipper makes new
// corners from the three) and with two corners in one slot of the draw's
// vertex cache (indices 256 apart: processed apart).
TEST(Draws, FlatShadingTakesTheFirstCornerOnEveryPath)
{
    std::vector<LitVertex> verts(300, LitVertex{0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0});
    verts[0] = {-0.9f, -0.9f, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0};
    verts[1] = {0.9f, -0.9f, 0.5f, 0, 0, -1, 0xFFFF0000, 0, 0};
    verts[2] = {-0.9f, 0.9f, 0.5f, 0, 0, -1, 0xFF0000FF, 0, 0};
    verts[3] = {3.0f, -0.9f, 0.5f, 0, 0, -1, 0xFFFF0000, 0, 0}; // beyond the right edge
    verts[256] = {0.9f, -0.9f, 0.5f, 0, 0, -1, 0xFFFF00FF, 0, 0};
    struct Case {
        const char* what;
        uint16_t indices[3];
    };
    const Case cases[] = {
        {"inside the view", {0, 1, 2}},
        {"clipped at the right edge", {0, 3, 2}},
        {"two corners in one cache slot", {0, 256, 2}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.dev->SetVertexShader(kLitFvf);
        cv.dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        ASSERT_EQ(cv.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(verts.size()), 1, c.indices,
                                                 D3DFMT_INDEX16, verts.data(), sizeof(LitVertex)),
                  D3D_OK)
            << c.what;
        const auto covered = cv.Covered();
        EXPECT_GE(covered.size(), 20u) << c.what;
        for (const auto& [x, y] : covered) EXPECT_EQ(cv.Pixel(x, y), 0xFF00FF00u) << c.what << " at " << x << ", " << y;
    }
}

TEST(Clipping, ViewportMapsClipSpace)
{
    ParallelCanvas cv;
    D3DVIEWPORT8 vp{4, 4, 4, 4, 0.0f, 1.0f};
    cv.dev->SetViewport(&vp);
    ASSERT_EQ(cv.Quad(-1, -1, 1, 1, 0.5f, 0.5f), D3D_OK);
    PixelSet got = cv.Covered();
    EXPECT_EQ(got.size(), 16u) << Describe(got);
    EXPECT_EQ(*got.begin(), std::make_pair(4, 4));
    // Vertices far outside are clipped to the viewport, not wrapped.
    cv.Fill(0xFF000000);
    ASSERT_EQ(cv.Quad(-100, -100, 100, 100, 0.5f, 0.5f), D3D_OK);
    EXPECT_EQ(cv.Covered().size(), 16u);
    // Pre-transformed vertices are held to the viewport too.
    cv.Fill(0xFF000000);
    cv.dev->SetVertexShader(kTlFvf);
    cv.Rect(0, 0, 8, 8, 0xFFFFFFFF);
    EXPECT_EQ(cv.Covered().size(), 16u);
}

TEST(Clipping, NearAndFarPlanesCutTheQuad)
{
    // z = x/2 + 0.1 across the screen: z < 0 left of x = -0.2 (screen 3.2).
    ParallelCanvas cv;
    ASSERT_EQ(cv.Quad(-1, -1, 1, 1, -0.4f, 0.6f), D3D_OK);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cv.Pixel(x, 3) != 0xFF000000u, x >= 4) << "near, x " << x;
    // z = x/2 + 0.9: z > 1 right of x = 0.2 (screen 4.8).
    cv.Fill(0xFF000000);
    ASSERT_EQ(cv.Quad(-1, -1, 1, 1, 0.4f, 1.4f), D3D_OK);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(cv.Pixel(x, 3) != 0xFF000000u, x <= 4) << "far, x " << x;
}

TEST(Clipping, PerspectiveTriangleBehindTheEyeIsCut)
{
    Canvas cv;
    cv.dev->SetVertexShader(kLitFvf);
    // Perspective: w = z, near 1, far 11 (z' = (z - 1) * 1.1).
    D3DMATRIX proj{};
    proj.m[0][0] = 1, proj.m[1][1] = 1, proj.m[2][2] = 1.1f, proj.m[2][3] = 1, proj.m[3][2] = -1.1f;
    cv.dev->SetTransform(D3DTS_PROJECTION, &proj);
    // A floor quad running from behind the eye (z -5) to z 9 at y = -1.
    LitVertex v[4] = {{-20, -1, 9, 0, 1, 0, 0xFFFFFFFF, 0, 0},
                      {20, -1, 9, 0, 1, 0, 0xFFFFFFFF, 0, 0},
                      {-20, -1, -5, 0, 1, 0, 0xFFFFFFFF, 0, 0},
                      {20, -1, -5, 0, 1, 0, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(cv.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    // Screen y of the floor at depth z: 4 + 4/z; at z = 9 that is 4.44, at
    // the near plane 8: rows 5..7 are floor, rows 0..4 stay empty.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(cv.Pixel(4, y) != 0xFF000000u, y >= 5) << "row " << y;
}

} // namespace
