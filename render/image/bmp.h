#pragma once
// Windows bitmap files for GrImage, registered as the "bmp" image format.

#include "render/core/image.h"

// Owner id the BMP functions record their errors under.
inline constexpr std::int32_t kGtBMPPluginID = 0x19D;

// Reads 1-, 4-, 8-, 15-, 16-, 24- and 32-bit files, uncompressed or RLE8.
// 1- and 4-bit files give depth 4, 8-bit depth 8, the rest depth 32.  Null on
// any failure (unsupported variants record 0x80000009; truncated or corrupt
// files fail without an error of their own), with nothing left allocated.
// Input is treated as hostile: a file shorter than the plain rows its header
// declares records 0x8000001A, and an RLE8 file declaring more than
// 2048 x 2048 pixels (4,194,304, in any shape) records 0x80000009, both
// before the image is allocated.
GrImage* GtBMPImageRead(const char* fileName);

// Writes a 24-bit file with a 40-byte header.  Returns the image, or null
// when the file cannot be opened or written.
GrImage* GtBMPImageWrite(GrImage* image, const char* fileName);
