// Block compression of generated pictures and the driver's native texture
// stream they are stored in, so that the data sets carry textures exactly as
// a device with DXT support holds them.
//
// Encoding is a plain end-point fit: for each 4 x 4 block the two pixels
// farthest apart (in r, g, b) become the colour end points, and every pixel
// takes the nearest of the block's colours as the decoder makes them; alpha
// is stored as 4-bit steps (DXT3) or between the block's lowest and highest
// alpha (DXT5). It is meant for the generator's smooth and noisy patterns,
// not for photographs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DxtKind : uint8_t {
    Dxt1 = 1, // opaque, or one-bit alpha (pixels below 128 transparent)
    Dxt3 = 3, // explicit 4-bit alpha
    Dxt5 = 5, // interpolated alpha
};

// The blocks of a width x height picture (rows top first, r, g, b, a a
// pixel), left to right and top to bottom; a side not a multiple of 4 is
// padded by repeating its last column or row. 8 bytes a block for DXT1, 16
// for the others. Empty for a side of 0.
std::vector<uint8_t> DxtGen_Encode(DxtKind kind, int32_t width, int32_t height, const uint8_t* rgba);

// True when a DXT1 texture of these pixels needs its one-bit alpha (some
// pixel's alpha below 128).
bool DxtGen_HasPunchThrough(int32_t width, int32_t height, const uint8_t* rgba);

// The whole native texture stream of the picture: the struct chunk
// (version 0x35000, build 0xFFFF) with the platform, filter and addressing
// (linear between linear mip levels, wrapping), the name and an empty mask
// name, the raster format (565 or 1555 for DXT1 as its alpha says, 4444
// for DXT3 and DXT5, with the mipmap flag when there is more than one
// level), the alpha flag, the size, depth 16, the level count, raster type
// texture and the compression; then each level's byte count and blocks.
// Levels halve each side down to 1 x 1 (each a box filter of the one
// above). `name` is cut to 31 characters. Sides of 1 to 65535 pixels; an
// empty result otherwise.
std::vector<uint8_t> DxtGen_NativeTexture(DxtKind kind, const std::string& name, int32_t width, int32_t height,
                                          const uint8_t* rgba);
