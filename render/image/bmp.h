#pragma once
// Windows bitmap files for GrImage, registered as the "bmp" image format.

#include "render/core/image.h"

// Owner id the BMP functions record their errors under.
inline constexpr std::int32_t kGtBMPPluginID = 0x19D;

// Reads 1-, 4-, 8-, 15-, 16-, 24- and 32-bit files after any of the
// format's info headers (the 12-byte core one, the 40-byte one and its
// longer versions 4 and 5), uncompressed, RLE8, RLE4 (with their deltas) or
// with bit fields (16 and 32 bits, alpha from an alpha mask).  1- and 4-bit
// files give depth 4, 8-bit depth 8, the rest depth 32.  Null on any
// failure, with nothing left allocated and one line on stderr naming the
// file and why (a file that cannot be opened excepted): variants the format
// does not have or the reader does not take (JPEG or PNG inside, 2 bits a
// pixel, bit masks that are not one run of bits each) record 0x80000009;
// truncated or corrupt files fail without an error of their own.  Input is
// treated as hostile: a file shorter than the plain rows its header declares
// records 0x8000001A, and a run-length file declaring more than 2048 x 2048
// pixels (4,194,304, in any shape) records 0x80000009, both before the image
// is allocated.
GrImage* GtBMPImageRead(const char* fileName);

// Writes a 24-bit file with a 40-byte header.  Returns the image, or null
// when the file cannot be opened or written.
GrImage* GtBMPImageWrite(GrImage* image, const char* fileName);
