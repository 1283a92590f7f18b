/*
 * Reads and writes textures in the platform's own stored form, a struct chunk with a 72-byte
 * block, a 16-byte block, an optional palette and then size-prefixed mip levels, and decodes DXT
 * blocks in software. Reading validates the header into a Stored record, makes a raster for it,
 * then fills that raster either directly from the stream or through 32-bit or palettised images.
 * The second route is taken just when the conversion switch is on. Writing emits the same layout,
 * so the size function, the writer and the reader must agree byte for byte.
 */
#include "render/d3d8/nativetex.h"

#include <algorithm>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/image.h"
#include "render/core/raster.h"
#include "render/d3d8/convert.h"
#include "render/d3d8/d3d8_local.h"
#include "render/d3d8/raster.h"

namespace {

// This must stay the sum of the two block sizes below (72 + 16), because the size function and the
// length check in ReadStored both count with it.
constexpr std::uint32_t kFixedBytes = 88; // the two blocks before the palette
constexpr std::uint32_t kFirstBlock = 72;
constexpr std::uint32_t kSecondBlock = 16;
constexpr std::uint32_t kPiece = 1024; // levels are written in pieces of this size

// Shared switch, read when a stored texture does not match the raster made for it; with 0 such a
// texture fails to load, while matching ones load either way.
int conversion = 0;

// The FourCC of DXT<n>, n = 1..5 ("DXT1" is 0x31545844).
constexpr std::uint32_t FourCC(std::uint32_t n) { return 0x30545844u + (n << 24); }

// 0 for anything but DXT1..DXT5.
std::uint32_t CompressionOf(std::uint32_t fourCC)
{
    for (std::uint32_t n = 1; n <= 5; ++n) {
        if (fourCC == FourCC(n)) {
            return n;
        }
    }
    return 0;
}

// Palette entries take four bytes, so 128 bytes are 32 entries and 1024 bytes are 256. The PAL4
// bit is tested first and wins if both are set.
std::uint32_t PaletteBytes(std::int32_t format)
{
    return (format & grRASTERFORMATPAL4) ? 128u : (format & grRASTERFORMATPAL8) ? 1024u : 0u;
}

// Gives null for a raster without an extension and for a cube texture, so the level helpers below
// report zero levels and zero bytes for those.
IDirect3DTexture8* DeviceTexture(const GrRaster* raster)
{
    GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
    return ext && !ext->cube ? ext->texture : nullptr;
}

std::uint32_t LevelCount(const GrRaster* raster)
{
    IDirect3DTexture8* texture = DeviceTexture(raster);
    return texture ? static_cast<std::uint32_t>(texture->GetLevelCount()) : 0;
}

// Byte size of a level as the device describes it. The writer uses it as the stored size word and
// LoadDirect as the room it may fill; 0 stands for no texture or no such level.
std::uint32_t LevelSize(const GrRaster* raster, std::uint32_t level)
{
    IDirect3DTexture8* texture = DeviceTexture(raster);
    D3DSURFACE_DESC desc{};
    if (!texture || D3D_FAILED(texture->GetLevelDesc(level, &desc))) {
        return 0;
    }
    return desc.Size;
}

// Writes the low byte first whatever the host order, the counterpart of Get32.
bool Write32(GrStream* stream, std::uint32_t value)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return GrStreamWrite(stream, b, 4) != nullptr;
}

// Assembles the value byte by byte, so the pointer needs no alignment.
std::uint32_t Get32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Zero bytes succeed without touching the stream, which lets callers pass the palette size of a
// format that has no palette. A short read counts as failure.
bool ReadExact(GrStream* stream, void* buffer, std::uint32_t bytes)
{
    return bytes == 0 || GrStreamRead(stream, buffer, bytes) == bytes;
}

// ---- DXT blocks ------------------------------------------------------------------------------------

struct Texel {
    std::uint8_t r, g, b, a;
};

// The five and six bit fields are shifted to the top of their bytes and the low bits stay zero, so
// 0xFFFF becomes 248, 252, 248 and not 255 throughout.
Texel Expand565(std::uint16_t c)
{
    return Texel{static_cast<std::uint8_t>((c >> 8) & 0xF8), static_cast<std::uint8_t>((c >> 3) & 0xFC),
                 static_cast<std::uint8_t>((c << 3) & 0xFF), 0xFF};
}

// The 16 colours of a colour block (8 bytes), in row order.  colour0 not
// above colour1 is the three-colour mode, whose index 3 is transparent black.
void DecodeColours(const std::uint8_t* block, Texel out[16])
{
    const std::uint16_t c0 = Get16(block);
    const std::uint16_t c1 = Get16(block + 2);
    Texel table[4] = {Expand565(c0), Expand565(c1), {}, {}};
    const Texel& a = table[0];
    const Texel& b = table[1];
    // The raw 16-bit values are compared, not the expanded colours. With red 248 and 0 at the
    // ends, the two blends come out as 165 and 82, since the division cuts the fraction.
    if (c0 > c1) {
        table[2] = Texel{static_cast<std::uint8_t>((2 * a.r + b.r) / 3), static_cast<std::uint8_t>((2 * a.g + b.g) / 3),
                         static_cast<std::uint8_t>((2 * a.b + b.b) / 3), 0xFF};
        table[3] = Texel{static_cast<std::uint8_t>((a.r + 2 * b.r) / 3), static_cast<std::uint8_t>((a.g + 2 * b.g) / 3),
                         static_cast<std::uint8_t>((a.b + 2 * b.b) / 3), 0xFF};
    } else {
        table[2] = Texel{static_cast<std::uint8_t>((a.r + b.r) / 2), static_cast<std::uint8_t>((a.g + b.g) / 2),
                         static_cast<std::uint8_t>((a.b + b.b) / 2), 0xFF};
        table[3] = Texel{0, 0, 0, 0};
    }
    // A byte holds one row, the leftmost texel in its lowest two bits: 0xE4 picks entries 0, 1, 2,
    // 3 from left to right.
    for (int row = 0; row < 4; ++row) {
        const std::uint8_t bits = block[4 + row];
        for (int col = 0; col < 4; ++col) {
            out[4 * row + col] = table[(bits >> (2 * col)) & 3];
        }
    }
}

// Explicit alpha: four rows of four nibbles, lowest first.
void DecodeExplicitAlpha(const std::uint8_t* block, std::uint8_t out[16])
{
    for (int row = 0; row < 4; ++row) {
        const std::uint16_t bits = Get16(block + 2 * row);
        for (int col = 0; col < 4; ++col) {
            const auto n = static_cast<std::uint8_t>((bits >> (4 * col)) & 0xF);
            // Repeating the nibble spreads 0..15 over the full 0..255, so 8 becomes 0x88 and 15
            // becomes 255.
            out[4 * row + col] = static_cast<std::uint8_t>(n | n << 4);
        }
    }
}

// Interpolated alpha: two end points and 16 three-bit indices in two
// 24-bit groups.
void DecodeInterpolatedAlpha(const std::uint8_t* block, std::uint8_t out[16])
{
    const int a0 = block[0];
    const int a1 = block[1];
    int table[8] = {a0, a1};
    // The order of the end points picks the mode: a0 above a1 gives six blends between them,
    // otherwise four blends plus fixed 0 and 255. For 255 and 0 the first blend is 6 * 255 / 7 =
    // 218.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) {
            table[1 + i] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        // With end points 0 and 255 this fills entries 2 to 5 with 51, 102, 153 and 204.
        for (int i = 1; i <= 4; ++i) {
            table[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        }
        table[6] = 0;
        table[7] = 255;
    }
    // Three bytes carry eight indices, or two rows of texels. Bytes 2 to 4 serve the upper two
    // rows and bytes 5 to 7 the lower two.
    for (int group = 0; group < 2; ++group) {
        const std::uint32_t bits = std::uint32_t{block[2 + 3 * group]} | std::uint32_t{block[3 + 3 * group]} << 8 |
                                   std::uint32_t{block[4 + 3 * group]} << 16;
        for (int i = 0; i < 8; ++i) {
            out[8 * group + i] = static_cast<std::uint8_t>(table[(bits >> (3 * i)) & 7]);
        }
    }
}

// Also decides the block size in Decompress: 8 bytes without an alpha part, 16 with one.
enum class Alpha { none, explicitNibbles, interpolated };

// Walks the blocks row by row and writes four-byte r, g, b, a texels into rows of exactly width *
// 4 bytes, with no padding. Sides are counted in whole blocks, as in BlockBytes, so the source
// must hold at least that many bytes.
void Decompress(std::int32_t width, std::int32_t height, void* destination, const void* blocks, Alpha alpha)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto* in = static_cast<const std::uint8_t*>(blocks);
    const std::int32_t across = width / 4;
    const std::int32_t down = height / 4;
    const std::size_t blockBytes = alpha == Alpha::none ? 8 : 16;
    for (std::int32_t by = 0; by < down; ++by) {
        for (std::int32_t bx = 0; bx < across; ++bx, in += blockBytes) {
            Texel texels[16];
            // The colour part is the last 8 bytes of a block: offset 0 when there is no alpha
            // part, offset 8 behind one.
            DecodeColours(in + (blockBytes - 8), texels);
            if (alpha != Alpha::none) {
                std::uint8_t alphas[16];
                if (alpha == Alpha::explicitNibbles) {
                    DecodeExplicitAlpha(in, alphas);
                } else {
                    DecodeInterpolatedAlpha(in, alphas);
                }
                // Replaces the alpha DecodeColours set, so a separate alpha part takes precedence
                // over the transparent entry of the three-colour mode.
                for (int i = 0; i < 16; ++i) {
                    texels[i].a = alphas[i];
                }
            }
            for (int row = 0; row < 4; ++row) {
                // Start of this block's row in the image. In an image 16 wide, row 3 of block (2,
                // 1) starts at (4 + 3) * 16 * 4 + 2 * 16 = 480.
                std::uint8_t* line = out +
                                     (static_cast<std::size_t>(by) * 4 + row) * static_cast<std::size_t>(width) * 4 +
                                     static_cast<std::size_t>(bx) * 16;
                std::memcpy(line, &texels[4 * row], 16);
            }
        }
    }
}

// Bytes of whole blocks of a DXT level (blocks of 8 bytes for DXT1, 16 else).
std::uint64_t BlockBytes(std::uint32_t compression, std::int32_t width, std::int32_t height)
{
    // A 64 by 32 level of DXT1 has 16 * 8 blocks of 8 bytes, 1024 in all.
    return std::uint64_t(width / 4) * std::uint64_t(height / 4) * (compression == 1 ? 8u : 16u);
}

// ---- reading ------------------------------------------------------------------------------------------

struct Stored {
    std::uint32_t filterAddressing;
    // One byte more than is stored: ReadStored clears the record first, so a name that fills its
    // whole field still ends in a zero.
    char name[kGrTextureNameLength + 1];
    char mask[kGrTextureNameLength + 1];
    std::int32_t format;
    std::uint32_t alpha;
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth;
    std::uint32_t levels;
    std::int32_t type;
    std::uint32_t compression;
};

// The raster for a compressed texture the device takes as it is: its
// texture made with the stored FourCC.  Null when it cannot be made.
GrRaster* CompressedRaster(const Stored& s)
{
    // A null result is not final: the caller then makes an ordinary raster and decodes the blocks
    // into it.
    const D3DFORMAT fourCC = FourCC(s.compression);
    if (!grD3D8.device || !GrD3D8TextureFormatIsSupported(fourCC)) {
        return nullptr;
    }
    // The raster is made without pixels of its own, because the texture with the compressed format
    // is created here and attached to it.
    GrRaster* raster = GrRasterCreate(s.width, s.height, s.depth, s.type | s.format | grRASTERDONTALLOCATE);
    if (!raster) {
        return nullptr;
    }
    GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
    // Without the mipmap bit the texture gets a single level, whatever count is stored.
    const UINT levels = (s.format & grRASTERFORMATMIPMAP) ? s.levels : 1;
    IDirect3DTexture8* texture = nullptr;
    if (D3D_FAILED(grD3D8.device->CreateTexture(static_cast<UINT>(s.width), static_cast<UINT>(s.height), levels, 0,
                                                fourCC, D3DPOOL_MANAGED, &texture))) {
        GrRasterDestroy(raster);
        return nullptr;
    }
    // From here the raster holds the texture, so the flag that said nothing was allocated is
    // cleared next.
    ext->texture = texture;
    raster->cFlags = static_cast<std::uint8_t>(raster->cFlags & ~grRASTERDONTALLOCATE);
    ext->alpha = s.alpha ? 1 : 0;
    // Kept so that the writer can turn it back into the compression number through CompressionOf.
    ext->compressed = fourCC;
    return raster;
}

// The format a compressed texture is decoded into.
std::int32_t DecodedFormat(const Stored& s)
{
    // DXT1 alpha is on or off, so one bit is enough for it. The other kinds carry finer alpha and
    // get four bits if the device takes that format, else one.
    if (s.compression == 1) {
        return s.alpha ? grRASTERFORMAT1555 : grRASTERFORMAT565;
    }
    return GrD3D8TextureFormatIsSupported(D3DFMT_A4R4G4B4) ? grRASTERFORMAT4444 : grRASTERFORMAT1555;
}

// Reads each stored level straight into the raster's level.  A stored
// level longer than the raster's level fills it and the rest is skipped.
bool LoadDirect(GrStream* stream, GrRaster* raster, const Stored& s)
{
    if (const std::uint32_t paletteBytes = PaletteBytes(s.format)) {
        std::uint8_t* palette = GrRasterLockPalette(raster, grRASTERLOCKWRITE);
        if (!palette) {
            return false;
        }
        // The result is held until the palette is unlocked, so a short read does not leave it
        // locked.
        const bool read = ReadExact(stream, palette, paletteBytes);
        GrRasterUnlockPalette(raster);
        if (!read) {
            return false;
        }
    }
    for (std::uint32_t level = 0; level < s.levels; ++level) {
        std::uint8_t* pixels = GrRasterLock(raster, static_cast<std::uint8_t>(level), grRASTERLOCKWRITE);
        if (!pixels) {
            return false;
        }
        std::uint8_t word[4];
        bool ok = ReadExact(stream, word, 4);
        if (ok) {
            const std::uint32_t size = Get32(word);
            const std::uint32_t room = LevelSize(raster, level);
            // With 100 bytes stored and room for 64, 64 are read and 36 skipped, which leaves the
            // stream at the next level's size word. A room of 0 skips the whole level.
            const std::uint32_t fits = std::min(size, room);
            ok = ReadExact(stream, pixels, fits) && (size == fits || GrStreamSkip(stream, size - fits));
        }
        // Unlocks before looking at the result, so a failed read leaves no level locked.
        GrRasterUnlock(raster);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// One stored level's bytes into a 32-bit image of the level's size.
bool FillImage(const std::uint8_t* data, std::uint32_t size, const Stored& s, GrImage* image)
{
    const std::int32_t w = image->width;
    const std::int32_t h = image->height;
    if (s.compression) {
        // The decoders take no source length, so the byte count has to be checked before they run.
        if (BlockBytes(s.compression, w, h) > size) {
            return false;
        }
        // DXT2 shares its block layout with DXT3, and DXT4 with DXT5. The colours are taken as
        // stored, with no division by alpha.
        switch (s.compression) {
        case 1: GrD3D8DecompressDXT1(w, h, image->cpPixels, data); break;
        case 2:
        case 3: GrD3D8DecompressDXT3(w, h, image->cpPixels, data); break;
        default: GrD3D8DecompressDXT5(w, h, image->cpPixels, data); break;
        }
        return true;
    }
    const std::int32_t nibble = s.format & grRASTERFORMATPIXELFORMATMASK;
    const std::uint32_t bytesPerPixel = static_cast<std::uint32_t>(s.depth) / 8;
    // The row length is derived from the stored size, which allows for padded rows: 1024 bytes
    // over 16 rows give 64 a row, enough for 15 pixels of 4 bytes. The caller keeps the height at
    // 1 or more.
    const std::uint32_t pitch = size / static_cast<std::uint32_t>(h);
    // Depths under 8 bits give 0 bytes a pixel and are refused; more than 4 would overrun the
    // 32-bit pixel below.
    if (bytesPerPixel == 0 || bytesPerPixel > 4 || pitch < bytesPerPixel * static_cast<std::uint32_t>(w)) {
        return false;
    }
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = data + static_cast<std::size_t>(y) * pitch;
        auto* out = reinterpret_cast<GrRGBA*>(image->cpPixels + static_cast<std::size_t>(y) * image->stride);
        for (std::int32_t x = 0; x < w; ++x) {
            // Cleared for each pixel, because a copy of fewer than 4 bytes leaves the upper ones
            // untouched.
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * bytesPerPixel, bytesPerPixel);
            // These two formats are unpacked here, blue in the lowest byte: 0x80FF4020 gives red
            // 255, green 64, blue 32 and alpha 128, or alpha 255 for the format without alpha.
            if (nibble == grRASTERFORMAT888 || nibble == grRASTERFORMAT8888) {
                out[x] =
                    GrRGBA{static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                           static_cast<std::uint8_t>(pixel),
                           nibble == grRASTERFORMAT888 ? std::uint8_t{255} : static_cast<std::uint8_t>(pixel >> 24)};
            } else if (!GrD3D8PixelToRGB(&out[x], &pixel, s.format & grRASTERFORMATPIXELFORMATMASK)) {
                return false;
            }
        }
    }
    return true;
}

// Converts every stored level into the raster's format, through images.
bool LoadConverted(GrStream* stream, GrRaster* raster, const Stored& s, bool decompress)
{
    // Room for the largest palette, 1024 bytes. A 128-byte one fills the first 32 entries and the
    // others stay zero.
    GrRGBA palette[256] = {};
    const std::uint32_t paletteBytes = PaletteBytes(s.format);
    if (!ReadExact(stream, palette, paletteBytes)) {
        return false;
    }
    // Compressed levels are decoded to 32 bits even when the format carries a palette bit; the
    // palette has still been read, to keep the stream in step.
    const bool palettised = paletteBytes != 0 && !decompress;
    const std::int32_t rasterLevels = GrRasterGetNumLevels(raster);
    for (std::uint32_t level = 0; level < s.levels; ++level) {
        std::uint8_t word[4];
        if (!ReadExact(stream, word, 4)) {
            return false;
        }
        const std::uint32_t size = Get32(word);
        // The raster may have fewer levels than are stored. The surplus is skipped rather than
        // left, so the stream still ends up behind the last level.
        if (static_cast<std::int32_t>(level) >= rasterLevels) {
            if (!GrStreamSkip(stream, size)) {
                return false;
            }
            continue;
        }
        // Sides halve at each level and stop at 1: a 64 by 16 texture has a level 5 of 2 by 1.
        const std::int32_t w = std::max(s.width >> level, 1);
        const std::int32_t h = std::max(s.height >> level, 1);
        // A level holds at most four bytes a pixel (plus row padding): more
        // is a corrupt count, refused before anything is allocated.
        const std::uint64_t most = (std::uint64_t(w) * 4 + 64) * std::uint64_t(h) + 64;
        if (size > most) {
            return false;
        }
        GrImage* image = GrImageCreate(w, h, palettised ? 8 : 32);
        if (!image || !GrImageAllocatePixels(image)) {
            if (image) {
                GrImageDestroy(image);
            }
            return false;
        }
        bool ok = true;
        if (palettised) {
            std::memcpy(image->palette, palette, sizeof palette);
            // Palettised levels are read straight into the 8-bit image, no further than its own
            // pixels; surplus bytes are skipped to reach the next size word.
            const std::uint32_t need = static_cast<std::uint32_t>(image->stride) * static_cast<std::uint32_t>(h);
            const std::uint32_t fits = std::min(size, need);
            ok = ReadExact(stream, image->cpPixels, fits) && (size == fits || GrStreamSkip(stream, size - fits));
        } else {
            // Asks for at least one byte, so a null pointer means a failed allocation and not an
            // empty level.
            auto* data = static_cast<std::uint8_t*>(GrMalloc(std::max<std::uint32_t>(size, 1)));
            ok = data && ReadExact(stream, data, size) && FillImage(data, size, s, image);
            GrFree(data);
        }
        if (ok) {
            // The level is chosen by this lock, since the call that copies the image names none;
            // it must therefore stay locked until the copy is done.
            ok = GrRasterLock(raster, static_cast<std::uint8_t>(level), grRASTERLOCKWRITE) != nullptr;
            if (ok) {
                ok = GrRasterSetFromImage(raster, image) != nullptr;
                GrRasterUnlock(raster);
            }
        }
        // The image is released on success and failure alike, before the result is looked at.
        GrImageDestroy(image);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Finds the struct chunk, reads both fixed blocks and checks them, leaving the stream at the
// palette or the first size word. The record is to be used only when this returns true.
bool ReadStored(GrStream* stream, Stored* s)
{
    std::uint32_t length = 0;
    std::uint32_t version = 0;
    if (!GrChunkFind(stream, grCHUNKSTRUCT, &length, &version) || version < 0x31000 || version > 0x35000 ||
        length < kFixedBytes) {
        return false;
    }
    std::uint8_t first[kFirstBlock];
    std::uint8_t second[kSecondBlock];
    // The platform word is checked before the second block is read, so a texture stored for
    // another platform is turned away early.
    if (!ReadExact(stream, first, kFirstBlock) || Get32(first) != kGrD3D8NativePlatform ||
        !ReadExact(stream, second, kSecondBlock)) {
        return false;
    }
    *s = Stored{};
    s->filterAddressing = Get32(first + 4);
    std::memcpy(s->name, first + 8, kGrTextureNameLength);
    std::memcpy(s->mask, first + 40, kGrTextureNameLength);
    // Keeps just the byte that a raster holds in cFormat, moved up by 8 bits as the format
    // constants expect.
    s->format = static_cast<std::int32_t>(Get32(second) & 0xFF00);
    s->alpha = Get32(second + 4);
    s->width = Get16(second + 8);
    s->height = Get16(second + 10);
    s->depth = second[12];
    s->levels = second[13];
    s->type = second[14] & grRASTERTYPEMASK;
    s->compression = second[15];
    // Only textures are stored with their levels: a camera or depth buffer
    // type would lock another surface than the levels loaded into it.
    const bool textureType = s->type == grRASTERTYPENORMAL || s->type == grRASTERTYPETEXTURE ||
                             s->type == grRASTERTYPECAMERATEXTURE;
    // A texture without pixels gets no device texture: it would load as a
    // raster with no levels and be written as one no reader takes back.
    if (s->compression > 5 || s->levels == 0 || !textureType || s->width == 0 || s->height == 0) {
        return false;
    }
    // The chunk holds the palette and at least the first level, its size
    // word and its pixels: a texture claiming more pixels than the chunk has
    // bytes is refused before any raster is made for it.
    const std::uint64_t firstLevel =
        s->compression ? BlockBytes(s->compression, s->width, s->height)
                       : std::uint64_t(s->width) * std::uint64_t(s->height) * std::uint64_t(std::max(s->depth, 1)) / 8;
    // A 64 by 64 DXT1 texture needs 88 + 0 + 4 + 2048 = 2140 bytes at least. The sum is made in 64
    // bits so that large sides cannot wrap it below the length.
    return std::uint64_t(kFixedBytes) + PaletteBytes(s->format) + 4 + firstLevel <= length;
}

} // namespace

// Any nonzero value is stored as 1. It affects later reads, not textures already loaded.
void GrD3D8NativeTextureSetConversion(int on) { conversion = on ? 1 : 0; }

int GrD3D8NativeTextureGetConversion() { return conversion; }

void GrD3D8DecompressDXT1(std::int32_t width, std::int32_t height, void* destination, const void* blocks)
{
    Decompress(width, height, destination, blocks, Alpha::none);
}

void GrD3D8DecompressDXT3(std::int32_t width, std::int32_t height, void* destination, const void* blocks)
{
    Decompress(width, height, destination, blocks, Alpha::explicitNibbles);
}

void GrD3D8DecompressDXT5(std::int32_t width, std::int32_t height, void* destination, const void* blocks)
{
    Decompress(width, height, destination, blocks, Alpha::interpolated);
}

// The result includes the chunk header, which the writer takes off again for the length field. A
// change to what the writer emits has to be made here too.
int GrD3D8NativeTextureGetSize(void* sizeOut, void* textureWord, std::int32_t)
{
    const auto* texture = static_cast<const GrTexture*>(textureWord);
    // A texture without a raster is written as the first block alone.
    std::uint32_t size = kGrChunkHeaderSize + kFirstBlock;
    if (GrRaster* raster = texture->raster) {
        // cFormat holds bits 8 to 15 of the format, so it is shifted back before the palette bits
        // are tested.
        size = kGrChunkHeaderSize + kFixedBytes + PaletteBytes(std::int32_t{raster->cFormat} << 8);
        const std::uint32_t levels = LevelCount(raster);
        for (std::uint32_t level = 0; level < levels; ++level) {
            // The extra 4 bytes are the size word in front of the level.
            size += LevelSize(raster, level) + 4;
        }
    }
    *static_cast<std::int32_t*>(sizeOut) = static_cast<std::int32_t>(size);
    return 1;
}

int GrD3D8NativeTextureWrite(void* streamWord, void* textureWord, std::int32_t)
{
    auto* stream = static_cast<GrStream*>(streamWord);
    auto* texture = static_cast<GrTexture*>(textureWord);
    std::int32_t size = 0;
    // The length has to be known first, because the chunk header goes out before the data.
    GrD3D8NativeTextureGetSize(&size, texture, 0);
    std::uint8_t first[kFirstBlock] = {};
    first[0] = static_cast<std::uint8_t>(kGrD3D8NativePlatform);
    // The low 16 bits are stored; the reader merges the same 16 into the texture it creates.
    const std::uint32_t word = texture->filterAddressing & 0xFFFF;
    std::memcpy(first + 4, &word, 4);
    std::memcpy(first + 8, texture->name, kGrTextureNameLength);
    std::memcpy(first + 40, texture->mask, kGrTextureNameLength);
    if (!GrChunkWriteHeader(stream, grCHUNKSTRUCT, static_cast<std::uint32_t>(size) - kGrChunkHeaderSize,
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, first, kFirstBlock)) {
        return 0;
    }
    GrRaster* raster = texture->raster;
    if (!raster) {
        return 1;
    }
    GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
    const std::int32_t format = std::int32_t{raster->cFormat} << 8;
    const std::uint32_t levels = LevelCount(raster);
    std::uint8_t second[kSecondBlock] = {};
    // Any alpha setting is written as exactly 0 or 1.
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(format), ext->alpha ? 1u : 0u};
    std::memcpy(second, words, 8);
    const std::uint16_t sides[2] = {static_cast<std::uint16_t>(raster->width),
                                    static_cast<std::uint16_t>(raster->height)};
    std::memcpy(second + 8, sides, 4);
    second[12] = static_cast<std::uint8_t>(raster->depth);
    second[13] = static_cast<std::uint8_t>(levels);
    second[14] = raster->cType;
    // Comes out as 0 for an uncompressed raster, which sends the reader down its uncompressed
    // path.
    second[15] = static_cast<std::uint8_t>(CompressionOf(ext->compressed));
    if (!GrStreamWrite(stream, second, kSecondBlock)) {
        return 0;
    }
    // The palette goes between the second block and the levels, where both loaders look for it.
    if (const std::uint32_t paletteBytes = PaletteBytes(format)) {
        std::uint8_t* palette = GrRasterLockPalette(raster, grRASTERLOCKREAD);
        if (!palette) {
            return 0;
        }
        const bool written = GrStreamWrite(stream, palette, paletteBytes) != nullptr;
        GrRasterUnlockPalette(raster);
        if (!written) {
            return 0;
        }
    }
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t bytes = LevelSize(raster, level);
        const std::uint8_t* pixels = GrRasterLock(raster, static_cast<std::uint8_t>(level), grRASTERLOCKREAD);
        if (!pixels) {
            return 0;
        }
        bool ok = Write32(stream, bytes);
        // A level of 2500 bytes goes out as 1024, 1024 and 452. The first failed write ends the
        // loop, and the level is still unlocked below.
        for (std::uint32_t done = 0; ok && done < bytes;) {
            const std::uint32_t n = std::min(bytes - done, kPiece);
            ok = GrStreamWrite(stream, pixels + done, n) != nullptr;
            done += n;
        }
        GrRasterUnlock(raster);
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

int GrD3D8NativeTextureRead(void* textureOut, void* streamWord, std::int32_t)
{
    auto* stream = static_cast<GrStream*>(streamWord);
    auto** out = static_cast<GrTexture**>(textureOut);
    *out = nullptr;
    Stored s;
    if (!ReadStored(stream, &s)) {
        return 0;
    }
    // The mip bits are taken out for the format lookup, then put back when the raster is created.
    const std::int32_t mipFlags = s.format & (grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP);
    GrRaster* raster = nullptr;
    bool decompress = false;
    if (s.compression == 0) {
        const std::int32_t found = GrD3D8RasterFindFormat(s.type, s.format & ~mipFlags);
        if (found == 0) {
            return 0;
        }
        // The type comes from the stored texture, so type bits in the lookup result are masked off
        // before the two are combined.
        raster = GrRasterCreate(s.width, s.height, s.depth, s.type | (found & ~grRASTERTYPEMASK) | mipFlags);
    } else {
        raster = CompressedRaster(s);
        if (!raster) {
            decompress = true;
            // The device did not take the blocks as they are, so the raster gets a plain 16-bit
            // format and the load depends on the conversion switch.
            raster = GrRasterCreate(s.width, s.height, 32, s.type | DecodedFormat(s) | mipFlags);
        }
    }
    if (!raster) {
        return 0;
    }
    // The automatic mip levels would be made from level 0 at each unlock;
    // the stored levels are loaded instead.
    const std::uint8_t autoMip = raster->cFormat & (grRASTERFORMATAUTOMIPMAP >> 8);
    raster->cFormat = static_cast<std::uint8_t>(raster->cFormat & ~autoMip);
    // A compressed raster made with the stored FourCC always loads directly.
    const bool direct =
        (s.compression != 0 && !decompress) ||
        (s.compression == 0 && (std::int32_t{raster->cFormat} << 8) == (s.format & ~grRASTERFORMATAUTOMIPMAP) &&
         raster->width == s.width && raster->height == s.height);
    bool ok = false;
    if (direct) {
        ok = LoadDirect(stream, raster, s);
    } else if (conversion) {
        // Without the switch ok stays false, and the raster is destroyed below.
        ok = LoadConverted(stream, raster, s, decompress);
    }
    // Put back only after the levels are loaded and unlocked, so those unlocks did not see the
    // bit, and before the texture is created from the raster.
    raster->cFormat = static_cast<std::uint8_t>(raster->cFormat | autoMip);
    GrTexture* texture = ok ? GrTextureCreate(raster) : nullptr;
    if (!texture) {
        // Reached both when loading failed and when no texture could be created; in either case no
        // texture holds the raster, so it is destroyed here.
        GrRasterDestroy(raster);
        return 0;
    }
    // The upper 16 bits keep what GrTextureCreate set; the lower 16 come from the stream.
    texture->filterAddressing = (texture->filterAddressing & ~0xFFFFu) | (s.filterAddressing & 0xFFFF);
    GrTextureSetName(texture, s.name);
    GrTextureSetMaskName(texture, s.mask);
    *out = texture;
    return 1;
}
