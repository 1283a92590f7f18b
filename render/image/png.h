#pragma once
// PNG files for GrImage through libpng, registered as the "png" image format.

#include "render/core/image.h"

// Owner id the PNG functions record their errors under.
inline constexpr std::int32_t kGtPNGPluginID = 0x10D;

// Reads any PNG.  Grey gives depth 8 with a grey-ramp palette (a grey image
// with a transparency key gives depth 32, the key colour transparent);
// palettes give depth 8, or depth 4 below 8 bits; every other form depth 32,
// 16-bit samples cut to 8.  A null name records 0x80000016; every failure
// returns null with nothing left allocated, and logs one line naming the file
// and the reason on stderr.  Input is treated as hostile: chunks other than
// the header, palette, transparency, image data and end are skipped unread,
// no chunk may ask for more than 64 KiB, and a header declaring more pixels
// than the rest of the file could decompress to is refused before the image
// is allocated.
GrImage* GtPNGImageRead(const char* fileName);

// Writes depth 4 and 8 as palette PNGs (bit depth 4 or 8, full palette and
// alpha chunk) and depth 32 as 8-bit RGBA.  A null image or name returns the
// image without writing; null on failure.
GrImage* GtPNGImageWrite(GrImage* image, const char* fileName);
