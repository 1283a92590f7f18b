/*
 * Tests textures, surfaces and buffers on a small device supplied by the TinyDevice fixture. The
 * usual path is to create a resource, lock it, write or read raw bytes through the returned
 * pointer and pitch, unlock it and compare with values worked out by hand; the depth test also
 * draws, to show that locked writes reach the depth test. A surface accepts one lock at a time, so
 * a lock has to be closed before the next one. The adapter profile is global: where a test changes
 * it, it does so before building the device and resets it once that device is out of scope.
 */
#include <gtest/gtest.h>

#include "tests/platform/d3d8/device_fixture.h"

namespace {

TEST(Texture, FullChainHalvesDownToOne)
{
    TinyDevice t;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(300, 200, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    // Sides halve and round down (75 to 37, 25 to 12), and a side that has reached 1 stays there
    // while the other goes on, as from 2x1 to 1x1. Asking for 0 levels gives this whole chain,
    // nine levels for a longer side of 300.
    const UINT expected[][2] = {{300, 200}, {150, 100}, {75, 50}, {37, 25}, {18, 12}, {9, 6}, {4, 3}, {2, 1}, {1, 1}};
    ASSERT_EQ(tex->GetLevelCount(), 9u);
    for (UINT i = 0; i < 9; ++i) {
        D3DSURFACE_DESC d;
        ASSERT_EQ(tex->GetLevelDesc(i, &d), D3D_OK);
        EXPECT_EQ(d.Width, expected[i][0]) << "level " << i;
        EXPECT_EQ(d.Height, expected[i][1]) << "level " << i;
        EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    }
    D3DSURFACE_DESC d;
    // Valid levels are 0 to 8, so 9 is the first one out of range.
    EXPECT_EQ(tex->GetLevelDesc(9, &d), D3DERR_INVALIDCALL);
    tex->Release();

    // More levels than the chain holds is refused; one level is one level.
    EXPECT_EQ(t.dev->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3DERR_INVALIDCALL);
    // A 4x4 chain has three levels (4, 2, 1), which is why four were refused above.
    ASSERT_EQ(t.dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 1u);
    tex->Release();
}

// A DXT level's pitch is one row of 4x4 blocks and its size
// max(1, w/4) x max(1, h/4) blocks of 8 (DXT1) or 16 bytes, also below 4x4.
TEST(Texture, DxtLevelSizesAndPitches)
{
    TinyDevice t;
    // Pitch and size are in bytes, the level's width and height in pixels; the latter stay true
    // pixel sizes even where they are smaller than a block.
    struct Case {
        D3DFORMAT format;
        UINT width, height;
        UINT level;
        UINT pitch, size, levelWidth, levelHeight;
    };
    // Partly covered blocks count as whole ones. DXT3 at 12x20 has 3 blocks a row, so the pitch is
    // 3 x 16 = 48 and five block rows make 240 bytes. Its level 1 is 6x10, which rounds up to 2 by
    // 3 blocks: pitch 32, size 96. A 1x1 level still takes one full block, 8 bytes in DXT1.
    const Case cases[] = {
        {D3DFMT_DXT1, 16, 8, 0, 32, 64, 16, 8},    {D3DFMT_DXT1, 16, 8, 1, 16, 16, 8, 4},
        {D3DFMT_DXT1, 16, 8, 2, 8, 8, 4, 2},       {D3DFMT_DXT1, 16, 8, 3, 8, 8, 2, 1},
        {D3DFMT_DXT1, 16, 8, 4, 8, 8, 1, 1},       {D3DFMT_DXT5, 16, 8, 0, 64, 128, 16, 8},
        {D3DFMT_DXT5, 16, 8, 2, 16, 16, 4, 2},     {D3DFMT_DXT5, 16, 8, 4, 16, 16, 1, 1},
        {D3DFMT_DXT3, 12, 20, 0, 48, 240, 12, 20}, {D3DFMT_DXT3, 12, 20, 1, 32, 96, 6, 10},
    };
    for (const Case& c : cases) {
        IDirect3DTexture8* tex = nullptr;
        ASSERT_EQ(t.dev->CreateTexture(c.width, c.height, 0, 0, c.format, D3DPOOL_MANAGED, &tex), D3D_OK);
        D3DSURFACE_DESC d;
        ASSERT_EQ(tex->GetLevelDesc(c.level, &d), D3D_OK);
        EXPECT_EQ(d.Size, c.size) << c.width << "x" << c.height << " level " << c.level;
        EXPECT_EQ(d.Width, c.levelWidth);
        EXPECT_EQ(d.Height, c.levelHeight);
        D3DLOCKED_RECT lr;
        // The description carries the size but not the pitch, which is why the level is locked
        // here.
        ASSERT_EQ(tex->LockRect(c.level, &lr, nullptr, 0), D3D_OK);
        EXPECT_EQ(UINT(lr.Pitch), c.pitch) << c.width << "x" << c.height << " level " << c.level;
        tex->UnlockRect(c.level);
        tex->Release();
    }
}

TEST(Texture, SizeRulesFollowTheCaps)
{
    {
        TinyDevice t;
        IDirect3DTexture8* tex = nullptr;
        // The default profile accepts sides that are neither equal nor powers of two.
        EXPECT_EQ(t.dev->CreateTexture(300, 200, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &tex), D3D_OK);
        tex->Release();
        // One pixel more than the 4096 the default caps report as the largest width.
        EXPECT_EQ(t.dev->CreateTexture(4097, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3DERR_INVALIDCALL);
        // Render-target textures live in the default pool.
        EXPECT_EQ(t.dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex),
                  D3DERR_INVALIDCALL);
    }
    D3D8AdapterProfile p;
    ASSERT_TRUE(D3D8_GetNamedProfile("small-device", &p));
    // Set before the device is built and reset after the inner block has destroyed it, so the
    // device sees one profile throughout.
    D3D8_SetAdapterProfile(p);
    {
        TinyDevice t;
        IDirect3DTexture8* tex = nullptr;
        // The refusals close in on the accepted case: 300x200 is not a power of two, 256x128 is
        // but is not square, and 128x128 has a good size but a format this profile lacks. Changing
        // that format alone makes the last call succeed.
        EXPECT_EQ(t.dev->CreateTexture(300, 200, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3DERR_INVALIDCALL);
        EXPECT_EQ(t.dev->CreateTexture(256, 128, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3DERR_INVALIDCALL);
        EXPECT_EQ(t.dev->CreateTexture(128, 128, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &tex), D3DERR_INVALIDCALL);
        ASSERT_EQ(t.dev->CreateTexture(128, 128, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
        tex->Release();
    }
    D3D8_ResetAdapterProfile();
}

TEST(Surface, LockSemantics)
{
    TinyDevice t;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT whole, part, again;
    ASSERT_EQ(tex->LockRect(0, &whole, nullptr, 0), D3D_OK);
    // Eight pixels of two bytes give a pitch of 16, and eight such rows give the 128 bytes filled
    // below.
    EXPECT_EQ(whole.Pitch, 16);
    EXPECT_EQ(tex->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL); // already locked
    // Bytes written come back unchanged.
    for (int i = 0; i < 128; ++i) static_cast<uint8_t*>(whole.pBits)[i] = uint8_t(i * 7);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    EXPECT_EQ(tex->UnlockRect(0), D3DERR_INVALIDCALL); // not locked

    // A rectangle lock points at its top-left pixel with the surface pitch.
    RECT r{3, 2, 6, 5};
    ASSERT_EQ(tex->LockRect(0, &part, &r, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(part.Pitch, 16);
    // Row 2, column 3 lies 2 x 16 + 3 x 2 = 38 bytes in. The difference is taken between pointers
    // from two separate locks, so it holds only if the storage stays in place between them.
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), 2 * 16 + 3 * 2);
    // Byte 38 was written as 38 x 7 = 266, which wraps to 10 in eight bits.
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits)[0], uint8_t((2 * 16 + 6) * 7));
    tex->UnlockRect(0);

    // In order: a negative left edge, a right edge past the width of 8, an empty rectangle (left
    // equals right), and an inverted one (left 5, right 2).
    const RECT bad[] = {{-1, 0, 2, 2}, {0, 0, 9, 1}, {4, 4, 4, 5}, {5, 0, 2, 2}};
    for (const RECT& b : bad) EXPECT_EQ(tex->LockRect(0, &part, &b, 0), D3DERR_INVALIDCALL) << b.left << "," << b.top;
    tex->Release();

    // DXT rectangles must start on block edges.
    ASSERT_EQ(t.dev->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex), D3D_OK);
    // In the second rectangle only the left edge, 2, falls inside a block; its other edges are
    // multiples of 4.
    RECT aligned{4, 8, 12, 16}, unaligned{2, 0, 8, 4};
    // This lock serves only to learn the base address for the offset check below.
    ASSERT_EQ(tex->LockRect(0, &whole, nullptr, 0), D3D_OK);
    tex->UnlockRect(0);
    ASSERT_EQ(tex->LockRect(0, &part, &aligned, 0), D3D_OK);
    // A row of the 16-pixel surface is 4 blocks of 8 bytes, so 32. Pixel (4, 8) is block column 1
    // of block row 2, giving 2 x 32 + 8 = 72.
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), 2 * 32 + 1 * 8);
    tex->UnlockRect(0);
    EXPECT_EQ(tex->LockRect(0, &part, &unaligned, 0), D3DERR_INVALIDCALL);
    tex->Release();
}

// The lockable 16-bit depth format shows depth as fixed point 0..0xFFFF
// (value x 65535, rounded) and takes written values back at the unlock; the
// other depth formats refuse locks.
TEST(Surface, LockableDepthReadsAndWritesDepthValues)
{
    const D3DFORMAT refused[] = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D15S1};
    for (D3DFORMAT f : refused) {
        // The depth surface comes with the device, so trying another format takes another device.
        TinyDevice t(4, 2, true, f);
        IDirect3DSurface8* depth = nullptr;
        ASSERT_EQ(t.dev->GetDepthStencilSurface(&depth), D3D_OK) << f;
        D3DLOCKED_RECT lr;
        EXPECT_EQ(depth->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << f;
        depth->Release();
    }

    TinyDevice t(4, 2, true, D3DFMT_D16_LOCKABLE);
    ASSERT_TRUE(t.dev);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(t.dev->GetDepthStencilSurface(&depth), D3D_OK);
    // Reads one depth value; x and y count from the corner of r, or from the surface's corner when
    // r is null. It takes and drops its own lock, so it must not be called while the surface is
    // locked. The lock is read-only, so reading never writes values back.
    auto read = [&](const RECT* r, int x, int y) {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(depth->LockRect(&lr, r, D3DLOCK_READONLY), D3D_OK);
        uint16_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + 2 * x, 2);
        depth->UnlockRect();
        return v;
    };
    EXPECT_EQ(read(nullptr, 3, 1), 0xFFFF); // a new surface holds the far plane
    t.dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
    EXPECT_EQ(read(nullptr, 0, 0), 32768); // 0.5 x 65535 = 32767.5, rounded up

    // Write 0 (near) at (1, 0) and 0x4000 at (2, 1) through a rectangle lock.
    RECT part{1, 0, 3, 2};
    D3DLOCKED_RECT lr;
    ASSERT_EQ(depth->LockRect(&lr, &part, 0), D3D_OK);
    // The pitch is that of the whole surface, 4 pixels x 2 bytes, although the rectangle is two
    // pixels wide.
    EXPECT_EQ(lr.Pitch, 8);
    const uint16_t near0 = 0, quarter = 0x4000;
    std::memcpy(lr.pBits, &near0, 2);
    // The pointer starts at pixel (1, 0); one pitch moves down a row and two bytes move right a
    // pixel, which lands on (2, 1).
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + lr.Pitch + 2, &quarter, 2);
    EXPECT_EQ(depth->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL); // already locked
    ASSERT_EQ(depth->UnlockRect(), D3D_OK);
    // (0, 0) within the rectangle is (1, 0) on the surface.
    EXPECT_EQ(read(&part, 0, 0), 0);
    EXPECT_EQ(read(nullptr, 2, 1), 0x4000);
    // Writes through a read-only lock are not taken back.
    ASSERT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // 16 bytes are both rows of the surface, so a write-back would zero every pixel, including (3,
    // 0), which is checked next and still holds the cleared 0.5.
    std::memset(lr.pBits, 0, 16);
    depth->UnlockRect();
    EXPECT_EQ(read(nullptr, 3, 0), 32768);

    // The depth test sees the written values: a quad at z 0.3 with LESS
    // passes where the buffer holds 0.5, fails at 0 and at 0x4000/65535 =
    // 0.25; where it passes, 0.3 is written (19660.5 -> 19661).
    struct V {
        // The member order must match the vertex format set below, position with rhw and then
        // diffuse colour. Pixel centres lie on whole coordinates here, so corners at -0.5 and at
        // 3.5 and 1.5 cover exactly the 4x2 target.
        float x, y, z, rhw;
        DWORD colour;
    } quad[4] = {{-0.5f, -0.5f, 0.3f, 1, 0xFFFFFFFF},
                 {3.5f, -0.5f, 0.3f, 1, 0xFFFFFFFF},
                 {-0.5f, 1.5f, 0.3f, 1, 0xFFFFFFFF},
                 {3.5f, 1.5f, 0.3f, 1, 0xFFFFFFFF}};
    t.dev->SetRenderState(D3DRS_LIGHTING, 0);
    t.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    t.dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // Selecting the second argument, set to the diffuse colour, passes the vertex colour through
    // unchanged, so a drawn pixel is exactly white.
    t.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    t.dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The clear of the target alone leaves depth alone.
    EXPECT_EQ(read(nullptr, 1, 0), 0);
    t.dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    t.dev->BeginScene();
    ASSERT_EQ(t.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    t.dev->EndScene();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The two pixels written through the rectangle lock are nearer than the quad, so they
            // keep the black background and their own depth values; the other six take the quad's
            // colour and depth.
            bool held = (x == 1 && y == 0) || (x == 2 && y == 1);
            EXPECT_EQ(t.Pixel(x, y), held ? 0xFF000000u : 0xFFFFFFFFu) << x << "," << y;
            EXPECT_EQ(read(nullptr, x, y), held ? (x == 1 ? 0 : 0x4000) : 19661) << x << "," << y;
        }
    depth->Release();
}

TEST(Surface, LevelSurfacesShareTheTexturesCount)
{
    TinyDevice t;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(t.dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(2, &level), D3D_OK);
    D3DSURFACE_DESC d;
    level->GetDesc(&d);
    EXPECT_EQ(d.Width, 2u);
    EXPECT_EQ(tex->Release(), 1u); // the level still holds the texture
    // Texture and level share one count: 1 after creation, 2 with the level, 1 after the texture's
    // release and 0 here. Both pointers are dead after this line, whichever of them was released
    // last.
    EXPECT_EQ(level->Release(), 0u);

    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(t.dev->CreateCubeTexture(8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    // An edge of 8 gives the levels 8, 4, 2 and 1.
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &level), D3D_OK);
    level->GetDesc(&d);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 4u);
    level->Release();
    // Faces are numbered 0 to 5, so 6 is the first invalid one. The count of 0 on the next line
    // shows that the refused call took no reference.
    EXPECT_EQ(cube->GetCubeMapSurface(6, 0, &level), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->Release(), 0u);
}

TEST(Buffer, LockRangesAndContents)
{
    TinyDevice t;
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(t.dev->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0x144, D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    // A size of 0 locks the buffer to its end, so all 64 bytes may be written.
    ASSERT_EQ(vb->Lock(0, 0, &a, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK), D3D_OK);
    for (int i = 0; i < 64; ++i) a[i] = uint8_t(i);
    vb->Unlock();
    // NOOVERWRITE keeps what was written before.
    ASSERT_EQ(vb->Lock(32, 16, &b, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK), D3D_OK);
    // The pointer already includes the offset of 32, so b[0] is byte 32 and b[15] byte 47 of the
    // first fill.
    EXPECT_EQ(b[0], 32);
    EXPECT_EQ(b[15], 47);
    vb->Unlock();
    // The range would end at 60 + 8 = 68, past the 64 bytes. The next call fails on its offset
    // alone, even with a size of 0.
    EXPECT_EQ(vb->Lock(60, 8, &b, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(65, 0, &b, 0), D3DERR_INVALIDCALL);
    // The refused locks left the buffer unlocked, so there is nothing to undo.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    D3DVERTEXBUFFER_DESC vd;
    vb->GetDesc(&vd);
    EXPECT_EQ(vd.Size, 64u);
    EXPECT_EQ(vd.FVF, 0x144u);
    EXPECT_EQ(vd.Pool, D3DPOOL_DEFAULT);
    vb->Release();

    IDirect3DIndexBuffer8* ib = nullptr;
    EXPECT_EQ(t.dev->CreateIndexBuffer(20000, D3DUSAGE_WRITEONLY, D3DFMT_P8, D3DPOOL_DEFAULT, &ib), D3DERR_INVALIDCALL);
    ASSERT_EQ(t.dev->CreateIndexBuffer(20000, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    D3DINDEXBUFFER_DESC id;
    ib->GetDesc(&id);
    EXPECT_EQ(id.Size, 20000u);
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    ib->Release();
}

TEST(Surface, CopyRectsBetweenEqualFormats)
{
    TinyDevice t;
    IDirect3DSurface8* src = nullptr;
    IDirect3DSurface8* dst = nullptr;
    IDirect3DSurface8* other = nullptr;
    ASSERT_EQ(t.dev->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &src), D3D_OK);
    ASSERT_EQ(t.dev->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &dst), D3D_OK);
    ASSERT_EQ(t.dev->CreateImageSurface(8, 8, D3DFMT_R5G6B5, &other), D3D_OK);
    D3DLOCKED_RECT lr;
    src->LockRect(&lr, nullptr, 0);
    // The value is row x 16 + column, so its two hex digits name the source pixel: 0x21 is row 2,
    // column 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = uint32_t(y * 16 + x);
    src->UnlockRect();

    RECT r{1, 2, 4, 3}; // three pixels of row 2
    POINT at{5, 6};
    ASSERT_EQ(t.dev->CopyRects(src, &r, 1, dst, &at), D3D_OK);
    // The three pixels land at x 5 to 7 of row 6. Both ends are checked, then the neighbours to
    // the left and below, which must still be 0.
    EXPECT_EQ(TinyDevice::PixelOf(dst, 5, 6), 0x21u);
    EXPECT_EQ(TinyDevice::PixelOf(dst, 7, 6), 0x23u);
    EXPECT_EQ(TinyDevice::PixelOf(dst, 4, 6), 0u);
    EXPECT_EQ(TinyDevice::PixelOf(dst, 5, 7), 0u);

    // No rectangle list and a count of 0 ask for the whole surface; sizes match here, so the
    // differing format is the reason for the refusal.
    EXPECT_EQ(t.dev->CopyRects(src, nullptr, 0, other, nullptr), D3DERR_INVALIDCALL);
    // A rectangle that lands outside the destination copies nothing at all.
    RECT two[] = {{0, 0, 1, 1}, {0, 0, 4, 4}};
    // The first rectangle fits on its own; the second, 4x4 placed at (6, 6), would reach 10 on a
    // surface of 8.
    POINT where[] = {{0, 0}, {6, 6}};
    ASSERT_EQ(t.dev->CopyRects(src, two, 2, dst, where), D3DERR_INVALIDCALL);
    EXPECT_EQ(TinyDevice::PixelOf(dst, 0, 0), 0u);
    src->Release();
    dst->Release();
    other->Release();
}

} // namespace
