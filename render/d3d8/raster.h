#pragma once
// The Direct3D 8 side of GrRaster: device objects for every raster type
// (managed textures, render-target textures, depth surfaces, the back
// buffer), the device format chosen for a raster format, CPU locks of pixels
// and palettes, sub-rasters, mip-level counts, copies and draws into the
// current context raster, rectangle clears, and the list of video-memory
// rasters released before a device reset and re-created after it.

#include <cstdint>

#include "platform/d3d8/d3d8.h"
#include "render/core/raster.h"

// Error codes of the driver's raster and conversion functions.
enum : std::int32_t {
    grERRORD3D8TEXT = 2, // with the text of GrD3D8RasterGetErrorText
    grERRORD3D8UNSUPPORTEDDEPTH = static_cast<std::int32_t>(0x8000000Cu),
    grERRORD3D8BADFORMAT = static_cast<std::int32_t>(0x8000000Du), // bad type or format
    grERRORD3D8LOCKREFUSED = static_cast<std::int32_t>(0x8000000Eu),
    grERRORD3D8NOTLOCKED = static_cast<std::int32_t>(0x80000011u),
};

// One device palette: 256 entries (peFlags carries alpha) and the number the
// device knows it by.
struct GrD3D8Palette {
    PALETTEENTRY entries[256];
    std::uint32_t number;
};

// Per-raster extension (raster plugin 0x40C).
struct GrD3D8RasterExt {
    union {
        IDirect3DTexture8* texture;         // normal, texture and camera-texture rasters
        IDirect3DCubeTexture8* cubeTexture; // when `cube` is set
        IDirect3DSurface8* surface;         // depth rasters; a camera's own back buffer
    };
    GrD3D8Palette* palette;
    std::uint8_t alpha; // 1 when the format has alpha
    std::uint8_t cube;
    std::uint8_t face;                // active cube face
    IDirect3DSurface8* lockedSurface; // level surface, or a camera's image surface
    D3DLOCKED_RECT lockedRect;
    std::uint32_t lockedMipLevel; // 0xFF when none
    std::uint32_t compressed;     // DXT FourCC of a compressed raster, else 0
    std::uint32_t window;         // a camera presenting to a window of its own
    IDirect3DSwapChain8* swapChain;
};

inline constexpr std::int32_t grD3D8RASTEREXTPLUGINID = 0x40C;
inline constexpr std::uint32_t kGrD3D8NoMipLevel = 0xFF;

// Registers the extension with the raster class; 1 on success.  Runs at
// engine init (the driver's plugin attach).
int GrD3D8RasterPluginAttach();
// The extension of a raster (null before the attach).
GrD3D8RasterExt* GrD3D8RasterGetExt(const GrRaster* raster);
// Follows parent links to the raster that owns the device storage.
GrRaster* GrD3D8RasterGetTop(GrRaster* raster);

// Device start and stop: the video-memory list, the palette numbers and the
// texture binding the render-state cache asks for.
int GrD3D8RasterOpen();
void GrD3D8RasterClose();

// Alpha byte of the texture's raster (0 without raster); cube byte.
int GrD3D8TextureHasAlpha(const void* texture);
int GrD3D8RasterIsCubeMap(const GrRaster* raster);
int GrD3D8RasterIsCompressed(const GrRaster* raster);

// Standard functions (out, in, integer): 1 on success, 0 with an error.
int GrD3D8RasterCreate(void* out, void* raster, std::int32_t flags);
int GrD3D8RasterDestroy(void* out, void* raster, std::int32_t unused);
int GrD3D8TextureSetRaster(void* texture, void* raster, std::int32_t unused);
int GrD3D8SetRasterContext(void* out, void* raster, std::int32_t unused);
int GrD3D8RasterSubRaster(void* raster, void* parent, std::int32_t unused);
int GrD3D8RasterClearRect(void* out, void* rect, std::int32_t pixelValue);
int GrD3D8RasterClear(void* out, void* in, std::int32_t pixelValue);
int GrD3D8RasterLock(void* pixels, void* raster, std::int32_t levelAndMode);
int GrD3D8RasterUnlock(void* out, void* raster, std::int32_t unused);
int GrD3D8RasterRender(void* raster, void* position, std::int32_t unused);
int GrD3D8RasterRenderScaled(void* raster, void* rect, std::int32_t unused);
int GrD3D8RasterRenderFast(void* raster, void* position, std::int32_t unused);
int GrD3D8RasterLockPalette(void* palette, void* raster, std::int32_t mode);
int GrD3D8RasterUnlockPalette(void* out, void* raster, std::int32_t unused);
int GrD3D8RasterGetMipLevels(void* count, void* raster, std::int32_t unused);

// The create flags (type | format) the device can give a raster of `type`
// asked for with `flags`; an impossible request records 0x8000000D.
std::int32_t GrD3D8RasterFindFormat(std::int32_t type, std::int32_t flags);
// Sets type, create flags, format and depth as a create would, making nothing.
int GrD3D8RasterSetFormat(GrRaster* raster, std::int32_t flags);
// Clamps a texture size to the device's limits and its power-of-two and
// square rules.
void GrD3D8TextureAdjustSize(std::int32_t* width, std::int32_t* height, std::int32_t typeAndFormat);

// The Direct3D format of a raster format (0: none), its depth in bits and
// whether it has alpha; and back: the raster format of a Direct3D format
// (0 with 0x8000000D when the format is not in the table).
D3DFORMAT GrD3D8RasterFormatToD3D(std::int32_t format);
std::int32_t GrD3D8RasterFormatDepth(std::int32_t format);
int GrD3D8RasterFormatHasAlpha(std::int32_t format);
std::int32_t GrD3D8D3DFormatToRasterFormat(D3DFORMAT format);

// Device reset: release what lives in the default pool, then re-create it.
// Restore returns 0 when any raster could not be restored.
int GrD3D8RasterReleaseVideoMemory();
int GrD3D8RasterRestoreVideoMemory();

// The text that goes with the last error of code 2 the driver recorded
// (empty when none).  Texts are kept exactly as the driver words them.
const char* GrD3D8RasterGetErrorText();
void GrD3D8RasterRecordErrorText(const char* text);

// The current context raster (set through standard function 11).
GrRaster* GrD3D8RasterGetContext();
