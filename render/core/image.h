#pragma once
// GrImage: the device-independent picture in main memory.  4-, 8- or 32-bit
// pixels, an RGBA palette for the palettised depths; image files read and
// written through a registry of formats keyed by extension and searched along
// an image path; gamma tables built at engine start; area resampling.

#include <cstdint>

#include "render/core/error.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"

// Error codes of the image functions (general codes, bit 31 set).
enum : std::int32_t {
    grERRORGAMMADEPTH = GrErrorGeneral(0x80000008u),   // depth the gamma or row conversion cannot handle
    grERRORINVALIDDEPTH = GrErrorGeneral(0x80000009u), // unsupported depth, conversion or file variant
    grERRORIMAGESIZEMISMATCH = GrErrorGeneral(0x8000000Au),
};

// Image flags.
enum : std::int32_t {
    grIMAGEALLOCATED = 0x1, // owns its pixel block (palette included)
    grIMAGEGAMMACORRECTED = 0x2,
};

struct GrImage {
    std::int32_t flags;
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth;  // 4, 8 or 32; a 4-bit image holds one index per byte
    std::int32_t stride; // bytes per row
    std::uint8_t* cpPixels;
    GrRGBA* palette; // 16 entries at depth 4, 256 at depth 8, null at depth 32
};

// Reader: file name -> new image or null.  Writer: returns the image, or
// null when it could not be written.
using GrImageReadFn = GrImage* (*)(const char* fileName);
using GrImageWriteFn = GrImage* (*)(GrImage* image, const char* fileName);

inline constexpr std::int32_t kGrImageFormatExtensionSize = 20; // "." + at most 18 characters + terminator

struct GrImageFormat {
    char lowerExtension[kGrImageFormatExtensionSize];
    char upperExtension[kGrImageFormatExtensionSize];
    GrImageReadFn read;
    GrImageWriteFn write;
    GrImageFormat* next;
};

// Module data of the image module (engine plugin 0x406).  Engine lifetime.
struct GrImageModule {
    GrFreeList* imageFreeList;
    char* imagePath;            // ";"-separated entries, each ending in its own separator
    std::int32_t imagePathSize; // bytes allocated
    std::uint8_t gammaTable[256];
    std::uint8_t invGammaTable[256];
    float gammaValue;
    char* scratchBuffer; // candidate file names
    std::int32_t scratchBufferSize;
    GrFreeList* formatFreeList;
    GrImageFormat* formats; // newest first
};

// Largest side a file reader accepts; larger sizes are refused as corrupt.
inline constexpr std::int32_t kGrImageMaxSide = 32768;

// Header only: flags 0, no pixels, plugins initialised.  Null on failure.
GrImage* GrImageCreate(std::int32_t width, std::int32_t height, std::int32_t depth);
// Frees owned pixels, runs the plugin destructors; returns 1.
int GrImageDestroy(GrImage* image);
// One block of stride x height bytes plus the palette (4 << depth bytes for
// depths 4 and 8) right after it; the stride is the row bytes rounded up to a
// multiple of 4.  Null with 0x80000013 when it cannot be allocated, or when
// the sizes are not positive or the block would pass 2^31 bytes.
GrImage* GrImageAllocatePixels(GrImage* image);
GrImage* GrImageFreePixels(GrImage* image);
// Changes the size; owned pixels move to a new block keeping the overlapping
// rows and the palette.  Null (image unchanged) on failure.
GrImage* GrImageResize(GrImage* image, std::int32_t width, std::int32_t height);
// Alpha of each palette entry (depths 4, 8) or pixel (32) becomes the largest
// of its red, green and blue.
GrImage* GrImageMakeMask(GrImage* image);
// Takes each pixel's alpha from the mask (same size); a palettised image
// becomes 32-bit first.
GrImage* GrImageApplyMask(GrImage* image, const GrImage* mask);
// Same depth: palette and rows copied.
GrImage* GrImageCopy(GrImage* dst, const GrImage* src);
// 4 -> 8 copies indices, 4 or 8 -> 32 expands through the palette, equal
// depths leave `dst` as it is; other pairs fail with 0x80000009.
GrImage* GrImageConvertPixels(GrImage* dst, const GrImage* src);
// The general conversion: equal depths copy, 4 -> 8 copies indices and
// palette, 4 or 8 -> 32 expands through the palette.  Carries the
// gamma-corrected bit.
GrImage* GrImageConvert(GrImage* dst, const GrImage* src);

// Conversions through the palette take an index past a 4-bit image's 16
// entries by its low four bits, so no pixel value reads outside the palette.

// Copies the path (";"-separated entries); 1, or 0 when out of memory.
int GrImageSetPath(const char* path);
const char* GrImageGetPath();
// Registers (or updates the non-null functions of) the format for `extension`
// (without the dot).  1 on success.
int GrImageRegisterImageFormat(const char* extension, GrImageReadFn reader, GrImageWriteFn writer);
GrImage* GrImageRead(const char* fileName);
// Reads the image and, when `maskName` is not empty, takes its alpha from the
// mask image's brightness.  Null when either cannot be read or applied.
GrImage* GrImageReadMaskedImage(const char* fileName, const char* maskName);
// The registered extension (with its dot, in the case that matched) that
// completes `baseName` to an existing file along the image path, or null.
const char* GrImageFindFileType(const char* baseName);
// Writes through the format registered for the name's extension.
GrImage* GrImageWrite(GrImage* image, const char* fileName);

GrImage* GrImageGammaCorrect(GrImage* image);
// Builds the gamma and inverse gamma tables for `gamma` (> 0).  Returns 1.
int GrImageSetGamma(float gamma);
float GrImageGetGamma();

GrImage* GrImageSetFromRaster(GrImage* image, GrRaster* raster);
GrRaster* GrRasterSetFromImage(GrRaster* raster, GrImage* image);
// The raster size, depth and create flags (format << 8 | type) the driver
// chooses for the image; null on failure.
GrImage* GrImageFindRasterFormat(GrImage* image, std::int32_t rasterType, std::int32_t* width, std::int32_t* height,
                                 std::int32_t* depth, std::int32_t* flags);

// Area-weighted resampling of one 32-bit image into another of any size.
GrImage* GrImageResample(GrImage* dst, const GrImage* src);
// A new 32-bit image of the given size resampled from `image` (any depth).
GrImage* GrImageCreateResample(const GrImage* image, std::int32_t width, std::int32_t height);

std::int32_t GrImageRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GrImageGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the image module.
std::int32_t GrImageModuleDataSize();
void* GrImageModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrImageModuleClose(void* instance, std::int32_t offset, std::int32_t size);
// The module data while the engine is started, else null.
GrImageModule* GrImageGetModule();
