#pragma once
// Conversions between memory images (GrImage: 4- or 8-bit with an RGBA
// palette, or 32-bit pixels in the byte order r, g, b, a) and device rasters:
// the raster format that suits an image, raster from image (resampling,
// palettising, luminance, 16- and 32-bit packing), image from raster, and the
// packing and unpacking of single pixels.

#include <cstdint>

#include "render/core/image.h"
#include "render/core/raster.h"

// Standard functions (out, in, integer): 1 on success, 0 with an error.
// RGBToPixel: out 32-bit pixel value, in GrRGBA, integer the raster format.
int GrD3D8RGBToPixel(void* pixel, void* colour, std::int32_t format);
// PixelToRGB: out GrRGBA, in 32-bit pixel value, integer the raster format.
int GrD3D8PixelToRGB(void* colour, void* pixel, std::int32_t format);
// Fills a raster record's size, type, format and depth for the image.
int GrD3D8ImageFindRasterFormat(void* raster, void* image, std::int32_t typeAndFlags);
// Writes the image into the raster (its locked level, else level 0).
int GrD3D8RasterSetFromImage(void* raster, void* image, std::int32_t unused);
// Reads the raster (its locked level, else level 0) into the image.
int GrD3D8ImageSetFromRaster(void* image, void* raster, std::int32_t unused);

// The raster format suited to an image (format nibble and palette flags).
std::int32_t GrD3D8ImageGetFormat(const GrImage* image);
