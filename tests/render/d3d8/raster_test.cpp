// Device-backed rasters on the software device: the format choice, creation
// of every type, locks of pixels, mip levels and palettes, sub-rasters,
// clears, copies into the context raster and the device reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/d3d8/raster_fixture.h"

namespace {

using RasterFormatChoice = RasterDriverTest;

// The cast to unsigned makes a negative error code print as its bits, for example 0x8000000D. The
// longest result is ten characters and the terminator, which fits the buffer.
std::string Hex(std::int32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(v));
    return buffer;
}

TEST_F(RasterFormatChoice, FollowsWhatTheDeviceOffers)
{
    // Profiles: "test" (32-bit desktop, every format, palettes with alpha),
    // "16-bit desktop", "small-device" (no P8), and one without the alpha
    // texture formats.
    D3D8AdapterProfile noAlpha = TestProfile();
    // The 1555 format stays in the list, so requests for 8888, for 4444 or for no format at all
    // end at 0x100 on this profile.
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}) {
        std::erase(noAlpha.textureFormats, f);
    }
    D3D8AdapterProfile noAlphaPalette = TestProfile();
    // Without this capability palettes are opaque, and a palette request that names no format gets
    // 0x2600 instead of 0x2500.
    noAlphaPalette.caps.TextureCaps &= ~D3DPTEXTURECAPS_ALPHAPALETTE;

    struct Case {
        const char* what;
        D3D8AdapterProfile profile;
        std::int32_t type;
        std::int32_t flags;
        std::int32_t expected;
        std::int32_t error; // 0: none
    };
    const D3D8AdapterProfile full = TestProfile();
    const D3D8AdapterProfile shallow = Named("16-bit desktop");
    const D3D8AdapterProfile small = Named("small-device");
    // The format sits in its own digit, apart from the palette and mip bits: 0x9000 names none and
    // comes back as 0x9500 with its mip bits kept. Camera textures follow the depth of the display
    // but keep their alpha, so on 16 bits 8888 becomes 0x300 and 888 becomes 0x200, while on 32
    // bits 1555 becomes 0x500 and 565 becomes 0x600. Where an error is expected, the flags come
    // back unchanged.
    const Case cases[] = {
        {"texture, no format", full, grRASTERTYPETEXTURE, 0, 0x500, 0},
        {"texture, no alpha formats", noAlpha, grRASTERTYPETEXTURE, 0, 0x100, 0},
        {"palette, alpha palettes", full, grRASTERTYPETEXTURE, 0x2000, 0x2500, 0},
        {"palette, opaque palettes", noAlphaPalette, grRASTERTYPETEXTURE, 0x2000, 0x2600, 0},
        {"palette without P8", small, grRASTERTYPETEXTURE, 0x2000, 0x500, 0},
        {"4-bit palette becomes 8-bit", full, grRASTERTYPETEXTURE, 0x4600, 0x2600, 0},
        {"palettised 888 without P8, deep display", small, grRASTERTYPETEXTURE, 0x2600, 0x600, 0},
        {"palettised 8888 without alpha palettes", noAlphaPalette, grRASTERTYPETEXTURE, 0x2500, 0x500, 0},
        {"8888 without alpha formats", noAlpha, grRASTERTYPETEXTURE, 0x500, 0x100, 0},
        {"4444 without 4444", noAlpha, grRASTERTYPETEXTURE, 0x300, 0x100, 0},
        {"888 kept", full, grRASTERTYPETEXTURE, 0x600, 0x600, 0},
        {"LUM8 kept", full, grRASTERTYPENORMAL, 0x400, 0x400, 0},
        {"mip flags stay", full, grRASTERTYPETEXTURE, 0x9000, 0x9500, 0},
        {"depth, 32-bit display", full, grRASTERTYPEZBUFFER, 0, 0x900, 0},
        {"depth, 16-bit display", shallow, grRASTERTYPEZBUFFER, 0, 0x700, 0},
        {"depth with a format", full, grRASTERTYPEZBUFFER, 0x500, 0x500, static_cast<std::int32_t>(0x8000000D)},
        {"camera, 32-bit display", full, grRASTERTYPECAMERA, 0, 0x600, 0},
        {"camera, 16-bit display", shallow, grRASTERTYPECAMERA, 0, 0x200, 0},
        {"camera texture, 32-bit display", full, grRASTERTYPECAMERATEXTURE, 0, 0x600, 0},
        {"camera texture, 16-bit display", shallow, grRASTERTYPECAMERATEXTURE, 0, 0x200, 0},
        {"camera texture 8888 on 16 bits", shallow, grRASTERTYPECAMERATEXTURE, 0x500, 0x300, 0},
        {"camera texture 888 on 16 bits", shallow, grRASTERTYPECAMERATEXTURE, 0x600, 0x200, 0},
        {"camera texture 1555 on 32 bits", full, grRASTERTYPECAMERATEXTURE, 0x100, 0x500, 0},
        {"camera texture 565 on 32 bits", full, grRASTERTYPECAMERATEXTURE, 0x200, 0x600, 0},
        {"type 3", full, 3, 0x500, 0x500, static_cast<std::int32_t>(0x8000000D)},
    };
    for (const Case& c : cases) {
        // Restart also takes the pending error, so the code read below can only come from the
        // format search.
        Restart(c.profile);
        const std::int32_t got = GrD3D8RasterFindFormat(c.type, c.flags);
        EXPECT_EQ(got, c.expected) << c.what << ": expected " << Hex(c.expected) << ", got " << Hex(got);
        EXPECT_EQ(TakeErrorCode(), c.error ? c.error : grERRORNONE) << c.what;
    }
}

// The limits come from the device's capabilities, so each case restarts the engine on a changed
// copy of the test profile and then passes a size through the rule in place.
TEST_F(RasterFormatChoice, SizeRuleClampsRoundsAndSquares)
{
    struct Case {
        const char* what;
        DWORD addCaps;
        DWORD maxSide;
        std::int32_t typeAndFormat;
        std::int32_t w, h;
        std::int32_t expectW, expectH;
    };
    // Sizes are rounded down, never up: 300 becomes 256 and 200 becomes 128. A square takes the
    // smaller side, 128. The conditional capability permits other sizes only without mip levels,
    // so the same 300 x 200 stays as it is in one case and is rounded in the next. Clamping works
    // per side: 5000 drops to 1024 while 700 stays.
    const Case cases[] = {
        {"no rules", 0, 4096, grRASTERTYPETEXTURE, 300, 200, 300, 200},
        {"power of two", D3DPTEXTURECAPS_POW2, 4096, grRASTERTYPETEXTURE, 300, 200, 256, 128},
        {"power of two and square", D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 4096, grRASTERTYPETEXTURE, 300,
         200, 128, 128},
        {"conditional, no mips", D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 4096, grRASTERTYPETEXTURE,
         300, 200, 300, 200},
        {"conditional, mipmapped", D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 4096,
         grRASTERTYPETEXTURE | grRASTERFORMATMIPMAP, 300, 200, 256, 128},
        {"clamped to the device", 0, 1024, grRASTERTYPETEXTURE, 5000, 700, 1024, 700},
    };
    for (const Case& c : cases) {
        D3D8AdapterProfile p = TestProfile();
        p.caps.TextureCaps |= c.addCaps;
        p.caps.MaxTextureWidth = p.caps.MaxTextureHeight = c.maxSide;
        Restart(p);
        std::int32_t w = c.w, h = c.h;
        GrD3D8TextureAdjustSize(&w, &h, c.typeAndFormat);
        EXPECT_EQ(w, c.expectW) << c.what;
        EXPECT_EQ(h, c.expectH) << c.what;
    }
}

using RasterCreate = RasterDriverTest;

// Every texture format: the raster's depth, a lock's pitch, and bytes written
// through one lock read back through the next.
TEST_F(RasterCreate, TexturesOfEveryFormatLockAndKeepTheirBytes)
{
    struct Case {
        std::int32_t flags;
        std::int32_t depth;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {0x100, 16, 1}, {0x200, 16, 0}, {0x300, 16, 1}, {0x400, 8, 0},  {0x500, 32, 1},
        {0x600, 32, 0}, {0xA00, 16, 0}, {0x2600, 8, 0}, {0x2500, 8, 1},
    };
    for (const Case& c : cases) {
        GrRaster* r = GrRasterCreate(6, 3, 0, grRASTERTYPETEXTURE | c.flags);
        ASSERT_NE(r, nullptr) << Hex(c.flags);
        EXPECT_EQ(r->depth, c.depth) << Hex(c.flags);
        // The raster keeps its format as the high byte of the flags, palette bit included: 0x2600
        // is stored as 0x26.
        EXPECT_EQ(r->cFormat, c.flags >> 8) << Hex(c.flags);
        EXPECT_EQ(Ext(r)->alpha, c.alpha) << Hex(c.flags);
        ASSERT_NE(Ext(r)->texture, nullptr);
        EXPECT_EQ(Ext(r)->palette != nullptr, (c.flags & 0x2000) != 0) << Hex(c.flags);

        std::uint8_t* pixels = GrRasterLock(r, 0, grRASTERLOCKWRITE);
        ASSERT_NE(pixels, nullptr) << Hex(c.flags);
        // A row holds 6, 12 or 24 bytes for depths of 8, 16 and 32 bits. The stride may be larger,
        // so rows are stepped by the stride and only these bytes are written and compared.
        const std::int32_t rowBytes = 6 * c.depth / 8;
        EXPECT_GE(r->stride, rowBytes);
        EXPECT_EQ(r->privateFlags & (grRASTERPIXELLOCKEDREAD | grRASTERPIXELLOCKEDWRITE), grRASTERPIXELLOCKEDWRITE);
        for (std::int32_t y = 0; y < 3; ++y) {
            for (std::int32_t x = 0; x < rowBytes; ++x) {
                // The rows start at 1, 38 and 75, so a lock that mixed up rows or used a wrong
                // stride would not read back the same. Larger sums wrap to a byte, and the
                // comparison below wraps them in the same way.
                pixels[y * r->stride + x] = static_cast<std::uint8_t>(y * 37 + x * 11 + 1);
            }
        }
        ASSERT_EQ(GrRasterUnlock(r), r);
        // Unlocking takes away both the pixel pointer and the stride. The old pointer must not be
        // used again, and the next lock may return another address and stride.
        EXPECT_EQ(r->cpPixels, nullptr);
        EXPECT_EQ(r->stride, 0);

        pixels = GrRasterLock(r, 0, grRASTERLOCKREAD);
        ASSERT_NE(pixels, nullptr);
        for (std::int32_t y = 0; y < 3; ++y) {
            for (std::int32_t x = 0; x < rowBytes; ++x) {
                ASSERT_EQ(pixels[y * r->stride + x], static_cast<std::uint8_t>(y * 37 + x * 11 + 1))
                    << Hex(c.flags) << " at " << x << "," << y;
            }
        }
        GrRasterUnlock(r);
        GrRasterDestroy(r);
    }
}

// Creation is stricter than the format search: the search turns 0x4600 into 0x2600, but a raster
// asked for with 0x4600 is refused. Each refusal returns null and leaves a code behind, which is
// taken before the next request.
TEST_F(RasterCreate, RefusedRequestsFailWithTheirCodes)
{
    struct Case {
        const char* what;
        std::int32_t flags;
        std::int32_t code;
    };
    const Case cases[] = {
        {"4-bit palette", grRASTERTYPETEXTURE | 0x4600, static_cast<std::int32_t>(0x8000000D)},
        {"palettised 565", grRASTERTYPETEXTURE | 0x2200, static_cast<std::int32_t>(0x8000000D)},
        {"depth format on a texture", grRASTERTYPETEXTURE | 0x700, static_cast<std::int32_t>(0x8000000D)},
        {"16-bit depth on a 32-bit display", grRASTERTYPEZBUFFER | 0x700, static_cast<std::int32_t>(0x8000000D)},
        {"camera in another format", grRASTERTYPECAMERA | 0x200, static_cast<std::int32_t>(0x8000000D)},
        {"type 6", 6, static_cast<std::int32_t>(0x8000000D)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrRasterCreate(8, 8, 0, c.flags), nullptr) << c.what;
        EXPECT_EQ(TakeErrorCode(), c.code) << c.what;
    }
    // This refusal stands apart from the table because it reports the driver's text error, whose
    // message has to be read separately.
    EXPECT_EQ(GrRasterCreate(8, 8, 0, grRASTERTYPECAMERATEXTURE | 0x2600), nullptr);
    EXPECT_EQ(TakeErrorCode(), grERRORD3D8TEXT);
    EXPECT_STREQ(GrD3D8RasterGetErrorText(), "grRASTERTYPECAMERATEXTURE can not be palletized.");
}

// An empty raster is a valid request and not an error. It is marked as not allocated, and its
// device object stays null, which later code has to expect. For the depth raster a width of 0 is
// enough, although its height is 4.
TEST_F(RasterCreate, ZeroSizeTextureHasNoDeviceObject)
{
    GrRaster* r = GrRasterCreate(0, 0, 0, grRASTERTYPETEXTURE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cFlags, grRASTERDONTALLOCATE);
    EXPECT_EQ(r->stride, 0);
    EXPECT_EQ(r->depth, 16);
    EXPECT_EQ(Ext(r)->texture, nullptr);
    GrRasterDestroy(r);

    GrRaster* z = GrRasterCreate(0, 4, 0, grRASTERTYPEZBUFFER);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->cFlags, grRASTERDONTALLOCATE);
    EXPECT_EQ(Ext(z)->surface, nullptr);
    GrRasterDestroy(z);
}

TEST_F(RasterCreate, CameraRasterFitsTheClientArea)
{
    const RECT client = Client(window_);
    ASSERT_GT(client.right, 0);
    // A camera raster has no pixels of its own to point to, so it carries the do-not-allocate flag
    // even though creation succeeded. Its depth and format are those of the 32-bit display, with
    // 0x06 as the high byte of 0x600.
    GrRaster* fits = GrRasterCreate(client.right, client.bottom, 0, grRASTERTYPECAMERA);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->cpPixels, nullptr);
    EXPECT_EQ(fits->cFlags, grRASTERDONTALLOCATE);
    EXPECT_EQ(fits->depth, 32);
    EXPECT_EQ(fits->cFormat, 0x06);
    GrRasterDestroy(fits);

    // One pixel more than the client width is enough for a refusal; a raster of exactly the client
    // size is still accepted.
    EXPECT_EQ(GrRasterCreate(client.right + 1, client.bottom, 0, grRASTERTYPECAMERA), nullptr);
    EXPECT_EQ(TakeErrorCode(), grERRORD3D8TEXT);
    EXPECT_STREQ(GrD3D8RasterGetErrorText(), "Camera raster is too big.");
}

TEST_F(RasterCreate, DepthRasterOfClientSizeSharesTheDeviceSurface)
{
    const RECT client = Client(window_);
    IDirect3DSurface8* deviceDepth = grD3D8.depthSurface;
    ASSERT_NE(deviceDepth, nullptr);
    // AddRef returns the new count, so an AddRef followed by a Release reads the count without
    // changing it. Both readings include the probe's own reference and can be compared directly.
    const ULONG before = deviceDepth->AddRef();
    deviceDepth->Release();

    GrRaster* shared = GrRasterCreate(client.right, client.bottom, 0, grRASTERTYPEZBUFFER);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(Ext(shared)->surface, deviceDepth);
    EXPECT_EQ(shared->depth, 32);
    // Destroying the raster must give back exactly the reference it took. One too few would leak
    // the device's depth surface, one too many would free it while the device still uses it.
    GrRasterDestroy(shared);
    const ULONG after = deviceDepth->AddRef();
    deviceDepth->Release();
    EXPECT_EQ(after, before);

    // A size other than the client area cannot share the device's surface, so this raster gets one
    // of its own.
    GrRaster* own = GrRasterCreate(16, 16, 0, grRASTERTYPEZBUFFER);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(Ext(own)->surface, nullptr);
    EXPECT_NE(Ext(own)->surface, deviceDepth);
    D3DSURFACE_DESC desc{};
    Ext(own)->surface->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_D24S8); // first of the 32-bit depth formats the test device takes
    EXPECT_EQ(desc.Width, 16u);
    GrRasterDestroy(own);
}

// The engine has just started, so the numbers begin at 0. Freed numbers form a stack: 0 is given
// back first and 2 after it, so the next rasters get 2 and then 0. Number 1 is still held by the
// raster that was not destroyed, and the third request therefore takes the new number 3.
TEST_F(RasterCreate, PaletteNumbersAreReusedLastInFirstOut)
{
    GrRaster* r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2600);
        ASSERT_NE(r[i], nullptr);
        EXPECT_EQ(Ext(r[i])->palette->number, static_cast<std::uint32_t>(i));
    }
    GrRasterDestroy(r[0]);
    GrRasterDestroy(r[2]);
    GrRaster* a = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2600);
    GrRaster* b = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2600);
    GrRaster* c = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2600);
    EXPECT_EQ(Ext(a)->palette->number, 2u);
    EXPECT_EQ(Ext(b)->palette->number, 0u);
    EXPECT_EQ(Ext(c)->palette->number, 3u);
    for (GrRaster* x : {r[1], a, b, c}) {
        GrRasterDestroy(x);
    }
}

using RasterLock = RasterDriverTest;

TEST_F(RasterLock, LevelsShrinkTheLockedSize)
{
    GrRaster* r = GrRasterCreate(256, 64, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888 | grRASTERFORMATMIPMAP);
    ASSERT_NE(r, nullptr);
    // The chain runs until the longer side reaches 1: 256, 128, 64 and so on down to 1 makes nine
    // levels.
    EXPECT_EQ(GrRasterGetNumLevels(r), 9);
    struct Case {
        std::uint8_t level;
        std::int32_t w, h;
    };
    // Each level halves both sides, but neither goes below 1. At level 6 the height of 64 has
    // reached 1; at level 8 the width has as well, and the height stays at 1.
    for (const Case c : {Case{0, 256, 64}, Case{2, 64, 16}, Case{6, 4, 1}, Case{8, 1, 1}}) {
        ASSERT_NE(GrRasterLock(r, c.level, grRASTERLOCKREAD), nullptr) << int(c.level);
        // While a level is locked, the raster itself reports that level's size, so code that walks
        // the pixels can use its width and height. The unlock must put back 256 x 64, or the next
        // lock would start from the wrong size.
        EXPECT_EQ(r->width, c.w) << int(c.level);
        EXPECT_EQ(r->height, c.h) << int(c.level);
        EXPECT_GE(r->stride, c.w * 4) << int(c.level);
        EXPECT_EQ(Ext(r)->lockedMipLevel, c.level);
        GrRasterUnlock(r);
        EXPECT_EQ(r->width, 256);
        EXPECT_EQ(r->height, 64);
    }
    GrRasterDestroy(r);
}

// A raster holds one pixel lock at a time, even if the second is only for reading. The refused
// lock must leave the first untouched: the same pointer and the write flag still set. An unlock
// without a lock fails with a code of its own, for pixels and palette alike.
TEST_F(RasterLock, SecondLockAndStrayUnlockAreRefused)
{
    GrRaster* r = GrRasterCreate(8, 8, 0, grRASTERTYPETEXTURE);
    std::uint8_t* first = GrRasterLock(r, 0, grRASTERLOCKWRITE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GrRasterLock(r, 0, grRASTERLOCKREAD), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x8000000E));
    EXPECT_EQ(r->cpPixels, first);
    EXPECT_EQ(r->privateFlags & grRASTERPIXELLOCKEDWRITE, grRASTERPIXELLOCKEDWRITE);
    EXPECT_EQ(GrRasterUnlock(r), r);
    EXPECT_EQ(GrRasterUnlock(r), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x80000011));
    EXPECT_EQ(GrRasterUnlockPalette(r), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x80000011));
    GrRasterDestroy(r);
}

// A raster without a device object (created with the do-not-allocate flag)
// has nothing to lock: the lock is refused instead of reaching through a
// null texture.
TEST_F(RasterLock, RasterWithoutDeviceObjectIsRefused)
{
    // The raster has a real size here, so it is the missing device object and not an empty area
    // that makes both locks fail. The code is the same as for a second lock.
    GrRaster* r = GrRasterCreate(8, 8, 0, grRASTERTYPETEXTURE | grRASTERDONTALLOCATE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Ext(r)->texture, nullptr);
    EXPECT_EQ(GrRasterLock(r, 0, grRASTERLOCKWRITE), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x8000000E));
    EXPECT_EQ(GrRasterLockPalette(r, grRASTERLOCKWRITE), nullptr);
    EXPECT_EQ(TakeErrorCode(), static_cast<std::int32_t>(0x8000000E));
    GrRasterDestroy(r);
}

TEST_F(RasterLock, PaletteWritesReachTheDevice)
{
    GrRaster* r = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2500);
    ASSERT_NE(r, nullptr);
    auto* entries = reinterpret_cast<PALETTEENTRY*>(GrRasterLockPalette(r, grRASTERLOCKWRITE));
    ASSERT_NE(entries, nullptr);
    // A palette lock has flags of its own, separate from the pixel lock flags.
    EXPECT_EQ(r->privateFlags & (grRASTERPALETTELOCKED | grRASTERPALETTELOCKEDWRITE),
              grRASTERPALETTELOCKED | grRASTERPALETTELOCKEDWRITE);
    // The fourth member, peFlags, carries the entry's alpha. The format 0x2500 was chosen because
    // its palette has one.
    entries[7] = PALETTEENTRY{10, 20, 30, 40};
    ASSERT_EQ(GrRasterUnlockPalette(r), r);
    EXPECT_EQ(r->palette, nullptr);
    PALETTEENTRY device[256]{};
    // The entries are read back from the device under the palette's number, not from the raster's
    // copy, so the check proves that the change was sent by the time the unlock returned.
    ASSERT_EQ(grD3D8.device->GetPaletteEntries(Ext(r)->palette->number, device), D3D_OK);
    EXPECT_EQ(device[7].peRed, 10);
    EXPECT_EQ(device[7].peFlags, 40);
    GrRasterDestroy(r);
}

TEST_F(RasterLock, SubRasterLocksItsRectangleOfTheParent)
{
    GrRaster* parent = GrRasterCreate(8, 8, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    // The two sub-rasters are created empty and without a device object, since their pixels are
    // those of the parent.
    GrRaster* sub = GrRasterCreate(0, 0, 0, grRASTERTYPETEXTURE | grRASTERDONTALLOCATE);
    GrRaster* subSub = GrRasterCreate(0, 0, 0, grRASTERTYPETEXTURE | grRASTERDONTALLOCATE);
    ASSERT_NE(parent, nullptr);
    const GrRect outer{2, 3, 4, 4};
    const GrRect inner{1, 1, 2, 2};
    ASSERT_EQ(GrRasterSubRaster(sub, parent, &outer), sub);
    ASSERT_EQ(GrRasterSubRaster(subSub, sub, &inner), subSub);
    // A sub-raster of a sub-raster is tied directly to the topmost raster, and the offsets add up:
    // 2 + 1 = 3 across and 3 + 1 = 4 down. The depth comes from the parent too.
    EXPECT_EQ(subSub->parent, parent);
    EXPECT_EQ(subSub->nOffsetX, 3);
    EXPECT_EQ(subSub->nOffsetY, 4);
    EXPECT_EQ(subSub->depth, 32);

    std::uint8_t* pixels = GrRasterLock(subSub, 0, grRASTERLOCKWRITE);
    ASSERT_NE(pixels, nullptr);
    const std::uint32_t marker = 0xA1B2C3D4u;
    std::memcpy(pixels + subSub->stride + 4, &marker, 4); // (1, 1) of the sub-sub-raster
    // This lock is released before the parent is locked, because both reach the same texture.
    GrRasterUnlock(subSub);

    pixels = GrRasterLock(parent, 0, grRASTERLOCKREAD);
    std::uint32_t got = 0;
    std::memcpy(&got, pixels + 5 * parent->stride + 4 * 4, 4); // (3 + 1, 4 + 1) of the parent
    EXPECT_EQ(got, marker);
    GrRasterUnlock(parent);
    GrRasterDestroy(subSub);
    GrRasterDestroy(sub);
    GrRasterDestroy(parent);
}

using RasterContext = RasterDriverTest;

TEST_F(RasterContext, ClearFillsTheRectangleOfEachDepth)
{
    struct Case {
        std::int32_t flags;
        std::int32_t value;
        std::int32_t bytes;
    };
    // For the 16-bit raster only the low half of the value counts, so 0x7BCD1234 must fill with
    // 0x1234.
    for (const Case c : {Case{grRASTERFORMAT8888, 0x11223344, 4}, Case{grRASTERFORMAT565, 0x7BCD1234, 2}}) {
        GrRaster* r = GrRasterCreate(6, 5, 0, grRASTERTYPETEXTURE | c.flags);
        ASSERT_NE(r, nullptr);
        // The texture is zeroed first because every pixel outside the rectangle is expected to
        // read 0. Working row by row leaves the padding behind each row alone.
        std::uint8_t* pixels = GrRasterLock(r, 0, grRASTERLOCKWRITE);
        for (std::int32_t y = 0; y < 5; ++y) {
            std::memset(pixels + y * r->stride, 0, static_cast<std::size_t>(6 * c.bytes));
        }
        GrRasterUnlock(r);
        ASSERT_EQ(GrRasterPushContext(r), r);
        GrRect rect{1, 2, 3, 2};
        // No raster is passed, so the fill goes to the one pushed as the context. The rectangle
        // starts at (1, 2) and is 3 x 2, which covers x from 1 to 3 and y from 2 to 3.
        ASSERT_EQ(GrD3D8RasterClearRect(nullptr, &rect, c.value), 1);
        GrRasterPopContext();

        pixels = GrRasterLock(r, 0, grRASTERLOCKREAD);
        for (std::int32_t y = 0; y < 5; ++y) {
            for (std::int32_t x = 0; x < 6; ++x) {
                std::uint32_t got = 0;
                std::memcpy(&got, pixels + y * r->stride + x * c.bytes, static_cast<std::size_t>(c.bytes));
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                const std::uint32_t want =
                    inside ? static_cast<std::uint32_t>(c.value) & (c.bytes == 4 ? 0xFFFFFFFFu : 0xFFFFu) : 0;
                EXPECT_EQ(got, want) << c.bytes << " bytes at " << x << "," << y;
            }
        }
        GrRasterUnlock(r);
        GrRasterDestroy(r);
    }
}

TEST_F(RasterContext, ClearOfAPalettisedRasterPicksTheNearestEntry)
{
    GrRaster* r = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2500);
    auto* entries = reinterpret_cast<PALETTEENTRY*>(GrRasterLockPalette(r, grRASTERLOCKWRITE));
    // The other 254 entries are all zero, so only two colours compete and the rest are far off in
    // green and alpha.
    for (int i = 0; i < 256; ++i) {
        entries[i] = PALETTEENTRY{0, 0, 0, 0};
    }
    entries[3] = PALETTEENTRY{200, 10, 10, 255};
    entries[9] = PALETTEENTRY{10, 200, 10, 255};
    GrRasterUnlockPalette(r);
    ASSERT_EQ(GrRasterPushContext(r), r);
    // The value read as bytes r, g, b, a: (20, 190, 0, 250) lies nearest entry 9.
    ASSERT_EQ(GrRasterClear(static_cast<std::int32_t>(0xFA00BE14u)), 1);
    GrRasterPopContext();
    std::uint8_t* pixels = GrRasterLock(r, 0, grRASTERLOCKREAD);
    EXPECT_EQ(pixels[0], 9);
    EXPECT_EQ(pixels[3 * r->stride + 3], 9);
    GrRasterUnlock(r);
    GrRasterDestroy(r);
}

TEST_F(RasterContext, CopyBetweenTexturesOfOneFormat)
{
    GrRaster* src = GrRasterCreate(2, 2, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    GrRaster* dst = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | grRASTERFORMAT8888);
    std::uint8_t* p = GrRasterLock(src, 0, grRASTERLOCKWRITE);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 2; ++x) {
            // The four pixels carry the values 1 to 4, so a copy that swapped rows and columns or
            // repeated a pixel would be noticed.
            const std::uint32_t v = 0xFF000000u | static_cast<std::uint32_t>(y * 2 + x + 1);
            std::memcpy(p + y * src->stride + x * 4, &v, 4);
        }
    }
    GrRasterUnlock(src);
    p = GrRasterLock(dst, 0, grRASTERLOCKWRITE);
    for (std::int32_t y = 0; y < 4; ++y) {
        std::memset(p + y * dst->stride, 0, 16);
    }
    GrRasterUnlock(dst);

    ASSERT_EQ(GrRasterPushContext(dst), dst);
    // The source goes to (1, 2) and covers x 1 to 2 and y 2 to 3, right down to the last row of
    // the target.
    EXPECT_EQ(GrRasterRenderFast(src, 1, 2), src);
    GrRaster* depth = GrRasterCreate(4, 4, 0, grRASTERTYPEZBUFFER);
    // A depth raster cannot be copied into a texture. The target is read only after this refusal,
    // so the comparison below also shows that the failed copy changed nothing.
    EXPECT_EQ(GrRasterRenderFast(depth, 0, 0), nullptr);
    EXPECT_EQ(TakeErrorCode(), grERRORD3D8TEXT);
    EXPECT_STREQ(GrD3D8RasterGetErrorText(), "SRC, DST Raster render combination not supported");
    GrRasterPopContext();

    p = GrRasterLock(dst, 0, grRASTERLOCKREAD);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            std::uint32_t got = 0;
            std::memcpy(&got, p + y * dst->stride + x * 4, 4);
            const bool inside = x >= 1 && x < 3 && y >= 2;
            // The target position is turned back into the source's count: at (2, 3) this is (3 -
            // 2) x 2 + (2 - 1) + 1 = 4, the last source pixel.
            const std::uint32_t want = inside ? 0xFF000000u | static_cast<std::uint32_t>((y - 2) * 2 + (x - 1) + 1) : 0;
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
    GrRasterUnlock(dst);
    for (GrRaster* r : {src, dst, depth}) {
        GrRasterDestroy(r);
    }
}

using RasterReset = RasterDriverTest;

// Around a device reset the camera texture and a depth surface of its own
// are released (the device refuses the reset otherwise) and re-created in
// the same size and format; a palettised texture keeps its palette.
TEST_F(RasterReset, VideoMemoryRastersAreReleasedAndRestored)
{
    GrRaster* target = GrRasterCreate(32, 16, 0, grRASTERTYPECAMERATEXTURE);
    GrRaster* depth = GrRasterCreate(32, 16, 0, grRASTERTYPEZBUFFER);
    GrRaster* palettised = GrRasterCreate(4, 4, 0, grRASTERTYPETEXTURE | 0x2600);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(palettised, nullptr);
    auto* entries = reinterpret_cast<PALETTEENTRY*>(GrRasterLockPalette(palettised, grRASTERLOCKWRITE));
    entries[1] = PALETTEENTRY{1, 2, 3, 255};
    GrRasterUnlockPalette(palettised);
    // The address is kept because this texture must stay the very same object through the release,
    // not be replaced by an equal one.
    IDirect3DTexture8* paletteTexture = Ext(palettised)->texture;

    // The driver's recovery: everything in the default pool released (the
    // rasters through the hooks they installed), reset, restored.
    GrD3D8DeviceResetRelease();
    EXPECT_EQ(Ext(target)->texture, nullptr);
    EXPECT_EQ(Ext(depth)->surface, nullptr);
    EXPECT_EQ(Ext(palettised)->texture, paletteTexture);
    // Reset takes its parameters through a pointer it may write to, so it gets a copy and the
    // driver's own record stays as it was.
    D3DPRESENT_PARAMETERS pp = grD3D8.presentParameters;
    ASSERT_EQ(grD3D8.device->Reset(&pp), D3D_OK);
    // The device's own surfaces are fetched again before the rasters are restored, because a depth
    // raster of client size shares the device's depth surface and needs the new one.
    GrD3D8FetchSurfaces();
    ASSERT_EQ(GrD3D8DeviceResetRestore(), 1);

    ASSERT_NE(Ext(target)->texture, nullptr);
    D3DSURFACE_DESC desc{};
    Ext(target)->texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 16u);
    // A camera texture with no format named follows the 32-bit display without alpha, and it must
    // come back in that same format and again as a render target.
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, D3DUSAGE_RENDERTARGET);
    ASSERT_NE(Ext(depth)->surface, nullptr);
    PALETTEENTRY device[256]{};
    // The palette is read from the device, so this shows that the entry written before the reset
    // is there again afterwards.
    grD3D8.device->GetPaletteEntries(Ext(palettised)->palette->number, device);
    EXPECT_EQ(device[1].peBlue, 3);

    // The restored target is usable: written through a lock, read back.
    std::uint8_t* p = GrRasterLock(target, 0, grRASTERLOCKWRITE | grRASTERLOCKREAD);
    ASSERT_NE(p, nullptr);
    const std::uint32_t v = 0xFF123456u;
    std::memcpy(p + 3 * target->stride + 5 * 4, &v, 4);
    GrRasterUnlock(target);
    p = GrRasterLock(target, 0, grRASTERLOCKREAD);
    std::uint32_t got = 0;
    std::memcpy(&got, p + 3 * target->stride + 5 * 4, 4);
    // The format has no alpha channel, so the top byte is masked off and only the colour is
    // compared.
    EXPECT_EQ(got & 0xFFFFFFu, 0x123456u);
    GrRasterUnlock(target);

    for (GrRaster* r : {target, depth, palettised}) {
        GrRasterDestroy(r);
    }
}

} // namespace
