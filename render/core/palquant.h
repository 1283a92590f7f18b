#pragma once
// The palette quantiser: builds a palette of at most 16 or 256 colours for
// one or more images and maps their pixels to indices.  Colours are points in
// RGBA space; a 16-way tree keeps colour moments per cell (five levels: 32
// cells per channel), and the palette comes from splitting the box of largest
// variance where the two halves' score is highest.

#include <cstdint>

#include "render/core/freelist.h"
#include "render/core/image.h"

// Levels of the tree (cells per channel = 2^depth), 0..8.  Read when a
// quantiser is initialised and used until it is terminated.
extern std::uint8_t grPalQuantDepth;

struct GrPalQuantBox {
    std::uint8_t min[4]; // r, g, b, a in cell coordinates
    std::uint8_t max[4]; // exclusive
};

union GrPalQuantNode;

struct GrPalQuant {
    GrPalQuantBox* boxes; // 256
    float* variances;     // 256
    GrPalQuantNode* root;
    GrFreeList* nodeFreeList;
    std::uint8_t depth; // tree depth in force
};

// 1 on success; on failure nothing is left allocated.
int GrPalQuantInit(GrPalQuant* pq);
// Adds every pixel of a 32-bit image, or of a 4- or 8-bit image through its
// palette, with `weight`.  Other depths add nothing.  0 when out of memory.
int GrPalQuantAddImage(GrPalQuant* pq, const GrImage* image, float weight);
// Fills `palette` (maxColours entries) and stamps every cell with its index.
// Returns the colours used: the number of distinct cells when they fit,
// else maxColours.
std::int32_t GrPalQuantResolvePalette(GrRGBA* palette, std::int32_t maxColours, GrPalQuant* pq);
// Writes each pixel's palette index, one byte per pixel, or with dstDepth 4
// and `packed` two per byte (even pixel in the low nibble).  Colours never
// added map to index 0.
void GrPalQuantMatchImage(std::uint8_t* dstPixels, std::int32_t dstStride, std::int32_t dstDepth, int packed,
                          const GrPalQuant* pq, const GrImage* image);
void GrPalQuantTerm(GrPalQuant* pq);
