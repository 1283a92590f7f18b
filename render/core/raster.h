#pragma once
// The raster record: the library's device-independent handle on pixel
// storage (textures, camera frame buffers, depth buffers, camera textures).
// The driver completes and owns the pixel storage behind it.

#include <cstdint>

enum : std::uint8_t {
    grRASTERTYPENORMAL = 0,
    grRASTERTYPEZBUFFER = 1,
    grRASTERTYPECAMERA = 2,
    grRASTERTYPETEXTURE = 4,
    grRASTERTYPECAMERATEXTURE = 5,
    grRASTERTYPEMASK = 0x7,
};

struct GrRaster {
    GrRaster* parent;              // itself for a full raster; the top raster for a sub-raster
    std::uint8_t* cpPixels;        // valid while locked
    std::uint8_t* palette;         // valid while the palette is locked
    std::int32_t width, height;    // in pixels
    std::int32_t depth;            // bits per pixel
    std::int32_t stride;           // bytes per row
    std::int16_t nOffsetX, nOffsetY;    // sub-raster position in its top raster
    std::uint8_t cType;            // grRASTERTYPE* in the low three bits
    std::uint8_t cFlags;           // create flags; 0x80 = no pixel storage of its own
    std::uint8_t privateFlags;
    std::uint8_t cFormat;          // bits 8-15 of the create flags; 0x80 marks mipmaps
    std::uint8_t* originalPixels;  // kept by the driver while a mip level is locked
    std::int32_t originalWidth;
    std::int32_t originalHeight;
    std::int32_t reserved;
};
