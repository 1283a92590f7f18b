#pragma once
// GrRaster: the device-independent handle on pixel storage (textures, camera
// frame buffers, depth buffers, camera textures).  The core owns the record,
// its plugin data and the stack of rasters being drawn into; every pixel
// operation goes to the driver's standard functions.

#include <cstdint>

#include "render/core/freelist.h"
#include "render/core/plugin.h"

// Raster types: the low three bits of the create flags and of `cType`.
inline constexpr std::int32_t grRASTERTYPENORMAL = 0;
inline constexpr std::int32_t grRASTERTYPEZBUFFER = 1;
inline constexpr std::int32_t grRASTERTYPECAMERA = 2;
inline constexpr std::int32_t grRASTERTYPETEXTURE = 4;
inline constexpr std::int32_t grRASTERTYPECAMERATEXTURE = 5;
inline constexpr std::int32_t grRASTERTYPEMASK = 0x7;
inline constexpr std::int32_t grRASTERDONTALLOCATE = 0x80; // create flag: no pixel storage (required for sub-rasters)

// Pixel formats: bits 8-15 of the create flags.
inline constexpr std::int32_t grRASTERFORMATDEFAULT = 0x000;
inline constexpr std::int32_t grRASTERFORMAT1555 = 0x100;
inline constexpr std::int32_t grRASTERFORMAT565 = 0x200;
inline constexpr std::int32_t grRASTERFORMAT4444 = 0x300;
inline constexpr std::int32_t grRASTERFORMATLUM8 = 0x400;
inline constexpr std::int32_t grRASTERFORMAT8888 = 0x500;
inline constexpr std::int32_t grRASTERFORMAT888 = 0x600;
inline constexpr std::int32_t grRASTERFORMAT16 = 0x700;
inline constexpr std::int32_t grRASTERFORMAT24 = 0x800;
inline constexpr std::int32_t grRASTERFORMAT32 = 0x900;
inline constexpr std::int32_t grRASTERFORMAT555 = 0xA00;
inline constexpr std::int32_t grRASTERFORMATAUTOMIPMAP = 0x1000;
inline constexpr std::int32_t grRASTERFORMATPAL8 = 0x2000;
inline constexpr std::int32_t grRASTERFORMATPAL4 = 0x4000;
inline constexpr std::int32_t grRASTERFORMATMIPMAP = 0x8000;
inline constexpr std::int32_t grRASTERFORMATPIXELFORMATMASK = 0x0F00;

// Bits of `privateFlags`.
enum : std::uint8_t {
    grRASTERGAMMACORRECTED = 0x01,
    grRASTERPIXELLOCKEDREAD = 0x02,
    grRASTERPIXELLOCKEDWRITE = 0x04,
    grRASTERPALETTELOCKED = 0x08,
    grRASTERPALETTELOCKEDWRITE = 0x10,
};

// Lock modes (low byte of the lock argument).
enum : std::int32_t {
    grRASTERLOCKWRITE = 1,
    grRASTERLOCKREAD = 2,
};

struct GrRaster {
    GrRaster* parent;       // itself for a full raster, the top raster for a sub-raster
    std::uint8_t* cpPixels; // valid while locked
    std::uint8_t* palette;  // valid while the palette is locked
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth;    // bits per pixel
    std::int32_t stride;   // bytes per row
    std::int16_t nOffsetX; // sub-raster position in the top raster
    std::int16_t nOffsetY;
    std::uint8_t cType;           // GrRasterType
    std::uint8_t cFlags;          // create flags (grRASTERDONTALLOCATE)
    std::uint8_t privateFlags;    // gamma and lock bits
    std::uint8_t cFormat;         // create flags >> 8; 0x80 marks a mipmapped raster
    std::uint8_t* originalPixels; // kept by the driver while a mip level is locked
    std::int32_t originalWidth;
    std::int32_t originalHeight;
    std::int32_t reserved;
};

// A colour, a palette entry and the byte order of a 32-bit image pixel.
struct GrRGBA {
    std::uint8_t red, green, blue, alpha;
};

struct GrRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t w;
    std::int32_t h;
};

// Depth of the context stack, its base entry included: at most
// kGrRasterContextDepth - 1 rasters can be pushed.
inline constexpr std::int32_t kGrRasterContextDepth = 10;

// Module data of the raster module (engine plugin 0x407).  Engine lifetime.
struct GrRasterModule {
    GrRaster* contextStack[kGrRasterContextDepth];
    std::int32_t stackIndex; // 0: nothing pushed
    GrRaster baseRaster;     // stack entry 0: all zero but create flags 0x80
    GrFreeList* rasterFreeList;
};

// Creates a raster; the driver chooses type, format, stride and device
// storage from `flags` (type | format | grRASTERDONTALLOCATE).  Null on failure.
GrRaster* GrRasterCreate(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t flags);
// Returns 1.
int GrRasterDestroy(GrRaster* raster);

// Locks mip `level` for `lockMode` (grRASTERLOCK*); returns the pixels or null.
std::uint8_t* GrRasterLock(GrRaster* raster, std::uint8_t level, std::int32_t lockMode);
GrRaster* GrRasterUnlock(GrRaster* raster);
std::uint8_t* GrRasterLockPalette(GrRaster* raster, std::int32_t lockMode);
GrRaster* GrRasterUnlockPalette(GrRaster* raster);
// 1 for a raster without mip levels, else the driver's count; -1 on failure.
std::int32_t GrRasterGetNumLevels(GrRaster* raster);

// Makes `raster` (created with grRASTERDONTALLOCATE) a view of `rect` inside
// `parent`.  Null when the raster owns storage or the driver refuses.
GrRaster* GrRasterSubRaster(GrRaster* raster, GrRaster* parent, const GrRect* rect);

// Draw into the current context raster.
GrRaster* GrRasterRenderFast(GrRaster* raster, std::int32_t x, std::int32_t y);
GrRaster* GrRasterRenderScaled(GrRaster* raster, const GrRect* rect);
// Clears the current context raster to `pixelValue`; 0 with error 21 when
// nothing is pushed.
int GrRasterClear(std::int32_t pixelValue);
// Presents the raster on `deviceWindow`; starts a new resource-arena frame.
GrRaster* GrRasterShowRaster(GrRaster* raster, void* deviceWindow, std::uint32_t flags);

// The drawing-context stack.  Push refuses (null) a full stack or a driver
// refusal; Pop refuses (null) an empty stack and returns the popped raster.
GrRaster* GrRasterPushContext(GrRaster* raster);
GrRaster* GrRasterPopContext();
// The top of the stack, or the base raster when nothing is pushed.  Null
// while the engine is not started.
GrRaster* GrRasterGetCurrentContext();

std::int32_t GrRasterRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GrRasterGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the raster module.
std::int32_t GrRasterModuleDataSize();
void* GrRasterModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrRasterModuleClose(void* instance, std::int32_t offset, std::int32_t size);
