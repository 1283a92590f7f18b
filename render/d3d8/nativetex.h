#pragma once
// Native textures: a texture stored with its raster exactly as the device
// holds it (format, levels and, for DXT-compressed rasters, the compressed
// blocks), read back directly when the device takes the stored format, or
// converted into a format it takes (DXT blocks decoded on the CPU) when the
// conversion switch allows it.  The three stream functions are the driver's
// standard functions 25 (size), 26 (read) and 27 (write).
//
// Stream form: one struct chunk (version 0x35000, build 0xFFFF) holding
//   u32 platform (8), u32 filter and addressing word, 32-byte name,
//   32-byte mask name,                                       (72 bytes)
//   u32 raster format (format byte << 8), u32 alpha, u16 width, u16 height,
//   u8 depth, u8 level count, u8 raster type, u8 compression (0, or 1..5
//   for DXT1..DXT5),                                         (16 bytes)
//   the palette (128 bytes with PAL4, 1024 with PAL8: r, g, b, flags),
//   then per level a u32 byte count and the level's bytes as locked.

#include <cstdint>

#include "render/core/stream.h"
#include "render/core/texture.h"

inline constexpr std::uint32_t kGrD3D8NativePlatform = 8;

// Standard function 25: *(std::int32_t*)size = the texture's native stream
// size, chunk header included (84 for a texture without raster).  Returns 1.
int GrD3D8NativeTextureGetSize(void* size, void* texture, std::int32_t unused);
// Standard function 26: reads a native texture from `stream` into
// *(GrTexture**)texture.  1, or 0 with nothing made.
int GrD3D8NativeTextureRead(void* texture, void* stream, std::int32_t unused);
// Standard function 27: writes the texture to `stream`.  1, or 0 at the
// first failed write or lock.
int GrD3D8NativeTextureWrite(void* stream, void* texture, std::int32_t unused);

// Whether a stored texture whose format or size the device does not take
// as it is may be converted while reading (off unless switched on).
void GrD3D8NativeTextureSetConversion(int on);
int GrD3D8NativeTextureGetConversion();

// DXT block decoders: `width` x `height` pixels of 4 bytes (r, g, b, a),
// rows of `width` pixels, from whole 4 x 4 blocks (a side below 4 decodes
// nothing).  DXT2 data go through the DXT3 decoder and DXT4 through the
// DXT5 one (premultiplied colours are kept as they are).
void GrD3D8DecompressDXT1(std::int32_t width, std::int32_t height, void* destination, const void* blocks);
void GrD3D8DecompressDXT3(std::int32_t width, std::int32_t height, void* destination, const void* blocks);
void GrD3D8DecompressDXT5(std::int32_t width, std::int32_t height, void* destination, const void* blocks);
