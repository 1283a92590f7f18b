// Pixel formats of the software rasteriser: sizes, packing of one pixel and
// decoding of whole images (16/32-bit, luminance, palettised and the DXT
// block formats) into 0xAARRGGBB words for sampling.
#pragma once

#include <cstdint>

#include "platform/raster/d3d8types.h"

struct RsFormatInfo {
    D3DFORMAT format;
    uint8_t bytesPerPixel; // 0 for block formats
    uint8_t blockBytes;    // 8 or 16 for DXT, else 0
    bool depth;            // a depth/stencil format
    bool stencil;          // has stencil bits
    bool alpha;            // colour format with alpha
};

// Null for a format this rasteriser does not know.
const RsFormatInfo* RsFormat_Info(D3DFORMAT format);

bool RsFormat_IsBlock(D3DFORMAT format);

// Bytes in one row of a surface of this width: one row of 4x4 blocks for
// DXT (at least one block), width x bytes per pixel otherwise.
uint32_t RsFormat_Pitch(D3DFORMAT format, uint32_t width);

// Rows of pitch in a surface of this height (blocks rows for DXT).
uint32_t RsFormat_Rows(D3DFORMAT format, uint32_t height);

// One colour pixel of a 16/32-bit or L8 format from and to 0xAARRGGBB.
// Writing truncates each channel to the stored bits; reading widens by bit
// replication so that full-scale stored values read back as 255.  Formats
// without alpha read with alpha 255.
uint32_t RsPixel_Read(D3DFORMAT format, const uint8_t* at);
void RsPixel_Write(D3DFORMAT format, uint8_t* at, uint32_t argb);

// Decodes a width x height image stored with pitch into out (width x height
// words, tightly packed).  palette holds 256 entries 0xAARRGGBB for P8 (null
// reads index i as grey i).  Returns false for an unknown format.
bool RsImage_Decode(D3DFORMAT format, const uint8_t* bits, uint32_t pitch, uint32_t width, uint32_t height,
                    const uint32_t* palette, uint32_t* out);

// Decodes one 4x4 block of a DXT format into 16 words, row by row.
void RsDxt_DecodeBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16]);
