// The draw queue: draws and clears on several threads are drawn by the
// workers while the caller goes on, so whatever the caller does between two
// draws (changing a texture, reading or writing the target, switching
// targets, clearing, reading a texture that queued draws drew into, letting
// go of what a queued draw reads) must find the first draw done and be seen
// by the second, as when every call is drawn at once on one thread.  Each
// case draws a scene with such a step between overlapping draws on one
// thread and on several: the pictures (and what the step read) must be the
// same bit for bit, and the step's effect must show where the case says.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/raster/raster_fixture.h"
#include "tests/platform/picture_difference.h"

namespace {

// The cases below write 64 as a literal in their rectangles, viewport and vertices, so a new size
// here means revising them and their expected pixels too.
constexpr UINT kSize = 64; // eight bands of eight rows: every lane has rows

// A 64 x 64 canvas drawing with `threads` threads, which keeps what a step
// read in `seen`.
struct Scene : Canvas {
    // Compared word for word with the one-thread run, so a step must push the same number of
    // values in the same order whatever the thread count.
    std::vector<uint32_t> seen;

    // The Canvas constructor has already cleared the target and begun the scene when the thread
    // count is set, so it applies to what the case draws.
    explicit Scene(unsigned threads) : Canvas(kSize, kSize) { D3D8_SetRasterThreads(dev, threads); }

    // The back buffer as 0xAARRGGBB words (a read: the queue is finished).
    std::vector<uint32_t> Picture()
    {
        IDirect3DSurface8* back = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        std::vector<uint32_t> out;
        D3DLOCKED_RECT lr;
        // A failed lock leaves the result empty, which the test's size check on the one-thread
        // picture reports. Pitch counts bytes, so the row address is worked out on a byte pointer
        // before the cast to words.
        if (back->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (UINT y = 0; y < kSize; ++y)
                for (UINT x = 0; x < kSize; ++x)
                    out.push_back(
                        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x]);
            back->UnlockRect();
        }
        back->Release();
        return out;
    }

    // Only the colour comes from the texture: the alpha stage still passes the vertex alpha, as
    // Canvas set it. Callers can therefore hand Rect a colour of 0 while blending is off.
    void Textured(IDirect3DBaseTexture8* texture)
    {
        dev->SetTexture(0, texture);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    }
    // Going back needs only the operation changed, because COLORARG2 is still the vertex colour
    // from Canvas. Clearing the stage also drops the device's reference to the texture.
    void Untextured()
    {
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    }
    // With blending on, a pixel becomes source * a + target * (1 - a), so the result depends on
    // what was there before and a draw out of order changes the picture.
    void Blend(bool on)
    {
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, on);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
};

std::vector<uint32_t> Solid(UINT n, uint32_t argb) { return std::vector<uint32_t>(size_t(n) * n, argb); }

// Writes level 0 only and takes texels to be 32 bits wide. The ASSERT returns from this helper
// alone, so a caller carries on after a failed lock.
void FillTexture(IDirect3DTexture8* tex, uint32_t argb)
{
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = argb;
    tex->UnlockRect(0);
}

// A step's scene; the expected colour of one pixel of the picture shows the
// step took effect.
struct Case {
    const char* what;
    // Runs once for each thread count on a fresh Scene, so it must not keep state between runs. An
    // ASSERT inside it ends the step, not the test.
    std::function<void(Scene&)> draw;
    // Choose a pixel whose colour would differ if the step came too early or too late. A negative
    // x skips the check.
    int x, y;
    uint32_t colour;
};

const Case kCases[] = {
    {"a texture locked and changed between two draws",
     [](Scene& s) {
         IDirect3DTexture8* tex = MakeTexture(s.dev, 4, 4, Solid(4, 0xFFFF0000));
         s.Textured(tex);
         // Pixel (8, 30) lies in this rectangle but not in the second, so it must stay red. It
         // would turn green if the queued draw sampled the texture after the refill.
         s.Rect(0, 0, 40, 64, 0);
         FillTexture(tex, 0xFF00FF00);
         s.Rect(24, 8, 64, 56, 0);
         s.Untextured();
         tex->Release();
     },
     8, 30, 0xFFFF0000},
    {"the target locked, read and written between two draws",
     [](Scene& s) {
         s.Rect(0, 0, 64, 64, 0xFFC02040);
         IDirect3DSurface8* back = nullptr;
         s.dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
         D3DLOCKED_RECT lr;
         ASSERT_EQ(back->LockRect(&lr, nullptr, 0), D3D_OK);
         for (int y = 20; y < 44; ++y) {
             auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
             // Reads the diagonal pixel (y, y) before the loop below overwrites columns 10 to 29,
             // so for rows 20 to 29 too it records what the first draw left.
             s.seen.push_back(row[y]);
             for (int x = 10; x < 30; ++x) row[x] = 0xFF0000FF;
         }
         back->UnlockRect();
         back->Release();
         s.Blend(true);
         // Half-transparent green over the blue just written: at (12, 22) green is 255 * 128/255 =
         // 128 (0x80) and blue is 255 * 127/255 = 127 (0x7F). A lost or late write would give
         // another mix.
         s.Rect(0, 16, 64, 48, 0x8000FF00);
         s.Blend(false);
     },
     12, 22, 0xFF00807F},
    {"the render target switched between draws and back",
     [](Scene& s) {
         IDirect3DTexture8* tex = nullptr;
         IDirect3DSurface8 *level = nullptr, *back = nullptr, *depth = nullptr;
         ASSERT_EQ(s.dev->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex),
                   D3D_OK);
         tex->GetSurfaceLevel(0, &level);
         // Both getters add a reference. The surfaces are kept so that the original target and
         // depth buffer can be set again, and are released at the end.
         s.dev->GetRenderTarget(&back);
         s.dev->GetDepthStencilSurface(&depth);
         s.Rect(0, 0, 64, 40, 0xFF808000);
         s.dev->SetRenderTarget(level, nullptr);
         // This covers (4, 30) of the small target. Were it drawn into the back buffer by mistake,
         // the checked pixel would be blue instead of 0xFF808000.
         s.Rect(0, 0, 32, 32, 0xFF0000FF);
         s.dev->SetRenderTarget(back, depth);
         s.Rect(16, 24, 64, 64, 0xFF00FFFF);
         s.seen.push_back(TinyDevice::PixelOf(level, 5, 5));
         level->Release(), back->Release(), depth->Release(), tex->Release();
     },
     4, 30, 0xFF808000},
    {"a clear between two draws",
     [](Scene& s) {
         s.dev->SetRenderState(D3DRS_ZENABLE, 1);
         s.Rect(0, 0, 64, 64, 0xFFFF8000, 0.2f);
         const D3DRECT r{8, 12, 56, 50};
         // Resets depth to 1 inside the rectangle, so the next draw at 0.5 passes there and fails
         // against 0.2 elsewhere. At (30, 30) a clear done too late would leave 0xFF102030, and
         // one done too early would leave the orange.
         s.dev->Clear(1, &r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
         s.Rect(0, 0, 64, 64, 0xFF00FF00, 0.5f); // behind the first but for the cleared part
         s.dev->SetRenderState(D3DRS_ZENABLE, 0);
     },
     30, 30, 0xFF00FF00},
    {"a draw reading the texture that queued draws drew into",
     [](Scene& s) {
         IDirect3DTexture8* tex = nullptr;
         IDirect3DSurface8 *level = nullptr, *back = nullptr, *depth = nullptr;
         ASSERT_EQ(s.dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex),
                   D3D_OK);
         tex->GetSurfaceLevel(0, &level);
         s.dev->GetRenderTarget(&back);
         s.dev->GetDepthStencilSurface(&depth);
         s.dev->SetRenderTarget(level, nullptr);
         s.Rect(0, 0, 16, 16, 0xFF204060);
         // Overlaps the lower half of the draw before it, so texel rows 8 to 15 hold this colour
         // only if the two ran in order.
         s.Rect(0, 8, 16, 16, 0xFFE0C0A0);
         s.dev->SetRenderTarget(back, depth);
         s.Textured(tex);
         // Stretches 16 texels over 64 pixels, four pixels to a texel: picture row 60 falls in
         // texel row 15, which the second draw coloured.
         s.Rect(0, 0, 64, 64, 0);
         s.Untextured();
         level->Release(), back->Release(), depth->Release(), tex->Release();
     },
     10, 60, 0xFFE0C0A0},
    {"a palette changed between two draws of a palettised texture",
     [](Scene& s) {
         IDirect3DTexture8* tex = nullptr;
         ASSERT_EQ(s.dev->CreateTexture(4, 4, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &tex), D3D_OK);
         D3DLOCKED_RECT lr;
         tex->LockRect(0, &lr, nullptr, 0);
         // Every texel gets index 7, so the palette entry changed below decides the colour of the
         // whole texture. Rows are stepped by Pitch, which may exceed the four bytes used.
         for (int y = 0; y < 4; ++y) std::memset(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, 7, 4);
         tex->UnlockRect(0);
         PALETTEENTRY palette[256] = {};
         palette[7] = {0x40, 0x80, 0xC0, 0xFF};
         s.dev->SetPaletteEntries(1, palette);
         s.dev->SetCurrentTexturePalette(1);
         s.Textured(tex);
         // Row 3 is covered by this draw only, so it must show the first palette, 0xFF4080C0.
         // Looking the palette up after the change would give 0xFFC01020.
         s.Rect(0, 0, 64, 36, 0);
         palette[7] = {0xC0, 0x10, 0x20, 0xFF};
         s.dev->SetPaletteEntries(1, palette);
         s.Rect(0, 28, 64, 64, 0);
         s.Untextured();
         tex->Release();
     },
     3, 3, 0xFF4080C0},
    {"a texture let go while the draw reading it is queued",
     [](Scene& s) {
         IDirect3DTexture8* tex = MakeTexture(s.dev, 8, 8, Solid(8, 0xFF336699));
         s.Textured(tex);
         s.Rect(0, 0, 48, 48, 0);
         // Must come before the Release: while the texture is bound the device holds it too, and
         // the Release would not be the last.
         s.Untextured();
         tex->Release(); // its last reference: the texture goes now
         s.Rect(40, 40, 64, 64, 0xFFFFFF00);
     },
     20, 20, 0xFF336699},
    {"a pixel shader deleted while the draw running it is queued",
     [](Scene& s) {
         // ps.1.1; mov r0, c0
         const DWORD tokens[] = {0xFFFF0101, 1, 0x800F0000, 0xA0E40000, 0x0000FFFF};
         DWORD shader = 0;
         ASSERT_EQ(s.dev->CreatePixelShader(tokens, &shader), D3D_OK);
         // 0.5 * 255 = 127.5 rounds to 0x80, which gives the expected 0xFF00FF80.
         const float tint[4] = {0.0f, 1.0f, 0.5f, 1.0f};
         s.dev->SetPixelShaderConstant(0, tint, 1);
         s.dev->SetPixelShader(shader);
         s.Rect(0, 0, 64, 30, 0);
         s.dev->SetPixelShader(0);
         s.dev->DeletePixelShader(shader);
         // Another shader in the slot the first one left: the first goes.
         const DWORD other[] = {0xFFFF0101, 1, 0x800F0000, 0xA0E40001, 0x0000FFFF}; // mov r0, c1
         ASSERT_EQ(s.dev->CreatePixelShader(other, &shader), D3D_OK);
         // This goes into c1 and leaves c0 alone, so red at (5, 5) would mean that the first draw
         // ran with the second shader.
         const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
         s.dev->SetPixelShaderConstant(1, red, 1);
         s.dev->SetPixelShader(shader);
         s.Rect(0, 20, 64, 64, 0);
         s.dev->SetPixelShader(0);
         s.dev->DeletePixelShader(shader);
     },
     5, 5, 0xFF00FF80},
    {"a vertex buffer refilled between two draws from it",
     [](Scene& s) {
         IDirect3DVertexBuffer8* vb = nullptr;
         ASSERT_EQ(s.dev->CreateVertexBuffer(4 * sizeof(TlVertex), D3DUSAGE_DYNAMIC, kTlFvf, D3DPOOL_DEFAULT, &vb),
                   D3D_OK);
         auto fill = [&](float x0, float x1, DWORD colour) {
             BYTE* p = nullptr;
             vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
             const TlVertex v[4] = {{x0, 0, 0.5f, 1, colour, 0, 0},
                                    {x1, 0, 0.5f, 1, colour, 0, 0},
                                    {x0, 64, 0.5f, 1, colour, 0, 0},
                                    {x1, 64, 0.5f, 1, colour, 0, 0}};
             std::memcpy(p, v, sizeof v);
             vb->Unlock();
         };
         // The vertex format is still the one Canvas set. Rect must not be called between here and
         // the draws, since DrawPrimitiveUP clears stream 0.
         s.dev->SetStreamSource(0, vb, sizeof(TlVertex));
         fill(0, 40, 0xFF8000FF);
         s.dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         // The second strip overlaps the first in columns 30 to 39. Column 10 belongs to the first
         // alone and would lose its colour if that draw read the refilled vertices.
         fill(30, 64, 0xFF00C000);
         s.dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         s.dev->SetStreamSource(0, nullptr, 0);
         vb->Release();
     },
     10, 10, 0xFF8000FF},
    {"states changed between draws",
     [](Scene& s) {
         s.Rect(0, 0, 64, 64, 0xFF202020);
         s.Blend(true);
         s.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FF0000);
         s.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
         s.dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
         s.dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         s.dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
         // White times the factor gives the factor's colour, and alpha comes from the factor as
         // well, so this blends red at about one half.
         s.Rect(4, 4, 60, 60, 0xFFFFFFFF);
         s.dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x8000FF00);
         const D3DVIEWPORT8 half{0, 32, 64, 32, 0.0f, 1.0f};
         s.dev->SetViewport(&half);
         // Covers the whole target but is cut to the lower half by the viewport. Pixel (2, 2) is
         // outside the previous rectangle and above the viewport, so it keeps 0xFF202020 only if
         // this draw uses the new viewport.
         s.Rect(0, 0, 64, 64, 0xFFFFFFFF);
         s.Blend(false);
     },
     2, 2, 0xFF202020},
    {"hundreds of overlapping blended draws",
     [](Scene& s) {
         s.Blend(true);
         for (int i = 0; i < 300; ++i) {
             const float x = float((i * 37) % 56), y = float((i * 23) % 58);
             // The product is unsigned and wraps by definition, so the colours are the same in
             // each run. For i = 0 the rectangle is black at (0, 0), and no other i below 300
             // starts there, so that pixel stays black.
             const DWORD colour = 0x60000000u | DWORD(i * 2654435761u & 0xFFFFFF);
             s.Rect(x, y, x + 9.5f, y + 7.25f, colour);
         }
         s.Blend(false);
     },
     0, 0, 0xFF000000},
    {"a draw too large for the queue between queued draws",
     [](Scene& s) {
         s.Blend(true);
         s.Rect(0, 0, 64, 64, 0x80FF0000);
         // Over 130,000 vertices: tiny triangles over the whole target.
         std::vector<TlVertex> v;
         // 46,000 triangles make 138,000 vertices. One pass over the 64 x 64 positions takes 4,096
         // triangles, so about eleven blended layers pile up and their order shows in the picture.
         for (int i = 0; i < 46000; ++i) {
             const float x = float(i % 64), y = float((i / 64) % 64);
             const DWORD colour = 0x40000000u | DWORD((i * 97) & 0xFFFFFF);
             v.push_back({x, y, 0.5f, 1, colour, 0, 0});
             v.push_back({x + 1.5f, y, 0.5f, 1, colour, 0, 0});
             v.push_back({x, y + 1.5f, 0.5f, 1, colour, 0, 0});
         }
         // The vertices live only until this step returns, while the picture is read later, so no
         // queued work may still depend on them by then.
         s.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(TlVertex));
         s.Rect(0, 0, 64, 64, 0x400000FF);
         s.Blend(false);
     },
     -1, -1, 0},
};

TEST(DrawQueue, WhatComesBetweenDrawsSeesAndIsSeenAsOnOneThread)
{
    for (const Case& c : kCases) {
        // The one-thread run is the reference. Its Scene sits in an inner block so that its device
        // is gone before the others are made, and only the copied results remain.
        std::vector<uint32_t> onePicture, oneSeen;
        {
            Scene one(1);
            c.draw(one);
            onePicture = one.Picture();
            oneSeen = one.seen;
        }
        // Also guards the indexing below, which would run past the end of an empty picture.
        ASSERT_EQ(onePicture.size(), size_t(kSize) * kSize) << c.what;
        if (c.x >= 0) {
            // The top byte is forced to 0xFF on the picture's side, so only red, green and blue
            // are checked and the expected colours must be written with 0xFF there.
            EXPECT_EQ(onePicture[size_t(c.y) * kSize + size_t(c.x)] | 0xFF000000u, c.colour)
                << c.what << ": pixel (" << c.x << ", " << c.y << ") on one thread";
        }
        for (unsigned threads : {2u, 3u, 8u}) {
            Scene many(threads);
            c.draw(many);
            // An empty string means no difference; otherwise the text says what differs. This also
            // checks the areas where draws overlap, which the single pixel does not.
            EXPECT_EQ(PictureDifference(many.Picture(), onePicture, kSize), "")
                << c.what << ", " << threads << " threads";
            EXPECT_EQ(many.seen, oneSeen) << c.what << ", " << threads << " threads: what the step read";
        }
    }
}

} // namespace
