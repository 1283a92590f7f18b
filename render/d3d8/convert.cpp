// Image and raster conversion.  Pixel layouts: 16-bit values little-endian
// with bit 15 highest; 32-bit values 0xAARRGGBB (bytes b, g, r, a in memory);
// image pixels are bytes r, g, b, a.
#include "render/d3d8/convert.h"

#include <cstring>
#include <initializer_list>

#include "render/core/error.h"
#include "render/core/palquant.h"
#include "render/d3d8/d3d8_local.h"
#include "render/d3d8/raster.h"

namespace {

// Tested against a raster's cFormat shifted left by 8, so either palette flag marks a raster whose
// palette has to be locked before it is filled.
constexpr std::int32_t kPal = grRASTERFORMATPAL8 | grRASTERFORMATPAL4;

// Drops the palette, mipmap and type bits, so formats that differ only in those compare equal.
std::int32_t Nibble(std::int32_t format) { return format & grRASTERFORMATPIXELFORMATMASK; }

// The weights 59, 11 and 30 add up to 100, so the grey stays within 0 to 255. It is then scaled by
// alpha, which darkens translucent colours: pure red gives 7650 / 100 = 76 when opaque, and 76 *
// 128 / 255 = 38 at alpha 128.
std::uint32_t Luminance(const GrRGBA& c)
{
    const std::uint32_t grey = (c.green * 59u + c.blue * 11u + c.red * 30u) / 100u;
    return grey * c.alpha / 255u;
}

// Packs a colour for a raster format nibble; false for a nibble without a
// pixel writer.
bool Pack(std::int32_t nibble, const GrRGBA& c, std::uint32_t* out)
{
    const std::uint32_t r = c.red, g = c.green, b = c.blue, a = c.alpha;
    switch (nibble) {
    // Alpha keeps only its top bit, so 128 and above count as opaque. Each colour is cut to five
    // bits: r 255, g 128, b 8, a 255 gives 0x8000 | 0x7C00 | 0x0200 | 1 = 0xFE01.
    case grRASTERFORMAT1555: *out = (a & 0x80) << 8 | (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; return true;
    case grRASTERFORMAT565: *out = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3; return true;
    case grRASTERFORMAT4444: *out = (a & 0xF0) << 8 | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4; return true;
    case grRASTERFORMATLUM8: *out = Luminance(c); return true;
    case grRASTERFORMAT8888: *out = a << 24 | r << 16 | g << 8 | b; return true;
    // The alpha of the colour is ignored and the top byte is filled with 0xFF.
    case grRASTERFORMAT888: *out = 0xFFu << 24 | r << 16 | g << 8 | b; return true;
    case grRASTERFORMAT555: *out = (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; return true;
    // *out stays as it was, so callers that ignore the result set it to 0 first and then write
    // zero pixels. Nibble 0 is refused here too; GrD3D8RGBToPixel replaces it before calling.
    default: return false;
    }
}

GrRGBA Bytes(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return GrRGBA{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                  static_cast<std::uint8_t>(a)};
}

// The reverse of Pack. Bits lost in packing come back as zero and are not filled from the high
// bits, so 565 white, 0xFFFF, becomes 248, 252, 248 with alpha 255. False leaves *out untouched.
bool Unpack(std::int32_t format, std::uint32_t p, GrRGBA* out)
{
    // Must come before the nibble switch, because a palette format carries a nibble as well. The
    // value is then a palette entry with red in the lowest byte, not an 0xAARRGGBB pixel.
    if (format & grRASTERFORMATPAL8) {
        *out = Bytes(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, p >> 24);
        return true;
    }
    switch (Nibble(format)) {
    // Each shift brings a five-bit field to bits 3 to 7 of its byte and the mask removes the
    // neighbouring fields. The single alpha bit becomes 255 or 0.
    case grRASTERFORMAT1555:
        *out = Bytes((p >> 7) & 0xF8, (p >> 2) & 0xF8, (p << 3) & 0xFF, (p & 0x8000) ? 0xFF : 0);
        return true;
    case grRASTERFORMAT555: *out = Bytes((p >> 7) & 0xF8, (p >> 2) & 0xF8, (p << 3) & 0xFF, 0xFF); return true;
    case grRASTERFORMAT565: *out = Bytes((p >> 8) & 0xF8, (p >> 3) & 0xFC, (p << 3) & 0xFF, 0xFF); return true;
    // Alpha 15 is widened to 255 instead of 240, so an opaque pixel stays opaque after a round
    // trip. Other values keep their four bits: 8 becomes 0x80.
    case grRASTERFORMAT4444:
        *out = Bytes((p >> 4) & 0xF0, p & 0xF0, (p << 4) & 0xFF, (p & 0xF000) == 0xF000 ? 0xFF : (p >> 8) & 0xF0);
        return true;
    case grRASTERFORMATLUM8: *out = Bytes(p & 0xFF, p & 0xFF, p & 0xFF, 0xFF); return true;
    // A format without a nibble is read as 8888, the same default GrD3D8RGBToPixel uses for
    // writing.
    case 0:
    case grRASTERFORMAT8888: *out = Bytes((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24); return true;
    case grRASTERFORMAT888: *out = Bytes((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, 0xFF); return true;
    default: return false;
    }
}

// Putting the value together from bytes keeps the little-endian layout and asks no alignment of p.
std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Bits above the sixteenth are dropped.
void Write16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The bytes are widened to unsigned before the shift; a plain int would overflow when the fourth
// byte has its top bit set.
std::uint32_t Read32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Write32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Follows the current mode, whose depth GrD3D8BeginScene updates when the desktop format changes,
// so the same image can be given another format later.
std::uint32_t DisplayDepth() { return grD3D8.currentMode.depth; }

bool Supported(D3DFORMAT f) { return GrD3D8TextureFormatIsSupported(f) != 0; }

// Palette entry of an image pixel; a 4-bit image's index is taken by its low
// four bits so no byte reads past its 16 entries.
const GrRGBA& PaletteEntry(const GrImage* image, std::uint8_t index)
{
    // An 8-bit image uses the whole byte, so its palette must hold 256 entries.
    return image->palette[image->depth == 4 ? (index & 0x0F) : index];
}

// Sets the alpha byte of the raster and, for a sub-raster, of its top raster.
void SetAlpha(GrRaster* raster, bool alpha)
{
    // The byte lives in the raster's extension record, apart from cFormat; code that changes the
    // format has to keep the two in step.
    GrD3D8RasterGetExt(raster)->alpha = alpha ? 1 : 0;
    GrRaster* top = GrD3D8RasterGetTop(raster);
    if (top != raster) {
        GrD3D8RasterGetExt(top)->alpha = alpha ? 1 : 0;
    }
}

// ---- raster from image: the 8-bit path ----

void CopyIndices(GrRaster* raster, const GrImage* image, std::int32_t w, std::int32_t h)
{
    // One block copy is right only when neither side has padding and the full width is copied.
    // With a width of 100 and a stride of 128 the rows go one by one, which also leaves the
    // raster's padding alone.
    if (image->stride == raster->stride && raster->stride == raster->width && w == raster->width) {
        std::memcpy(raster->cpPixels, image->cpPixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    } else {
        for (std::int32_t y = 0; y < h; ++y) {
            std::memcpy(raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride,
                        image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride, static_cast<std::size_t>(w));
        }
    }
    GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
    // The palette is written only while level 0 is locked; filling a smaller mip level copies
    // indices and leaves the palette as it is.
    if (ext->lockedMipLevel == 0 && raster->palette && image->palette) {
        // A 4-bit image fills the first 16 entries and leaves the rest of the raster's palette
        // unchanged.
        const std::int32_t entries = image->depth == 4 ? 16 : 256;
        auto* dst = reinterpret_cast<PALETTEENTRY*>(raster->palette);
        for (std::int32_t i = 0; i < entries; ++i) {
            // Alpha travels in the peFlags member, and GrD3D8ImageSetFromRaster takes it back from
            // there.
            dst[i] = PALETTEENTRY{image->palette[i].red, image->palette[i].green, image->palette[i].blue,
                                  image->palette[i].alpha};
        }
    }
}

// Luminance rasters get a grey computed per pixel, palettised images have their indices copied,
// and 32-bit images are quantised first. False means the quantising failed, and the raster's
// pixels are then unwritten.
bool EightBitPath(GrRaster* raster, const GrImage* image, std::int32_t w, std::int32_t h)
{
    // cFormat holds the format bits shifted down by 8; shifting back lines them up with the format
    // constants.
    const std::int32_t format = static_cast<std::int32_t>(raster->cFormat) << 8;
    if (Nibble(format) == grRASTERFORMATLUM8) {
        for (std::int32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
            std::uint8_t* dst = raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride;
            for (std::int32_t x = 0; x < w; ++x) {
                if (image->depth == 32) {
                    const GrRGBA c{src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]};
                    dst[x] = static_cast<std::uint8_t>(Luminance(c));
                } else {
                    dst[x] = static_cast<std::uint8_t>(Luminance(PaletteEntry(image, src[x])));
                }
            }
        }
        return true;
    }
    if (image->depth != 32) {
        CopyIndices(raster, image, w, h);
        return true;
    }
    // A 32-bit image is palettised first: the quantiser builds the palette
    // and maps the pixels into a temporary image of the raster's size.
    GrImage* indexed = GrImageCreate(w, h, raster->depth == 4 ? 4 : 8);
    // Creating the image and giving it pixels are separate steps, so the record must be destroyed
    // even when only the second one fails.
    if (!indexed || !GrImageAllocatePixels(indexed)) {
        if (indexed) {
            GrImageDestroy(indexed);
        }
        return false;
    }
    GrPalQuant pq{};
    if (!GrPalQuantInit(&pq)) {
        GrImageDestroy(indexed);
        return false;
    }
    // The outcome is kept and tested only after GrPalQuantTerm, so the quantiser is shut down on
    // both paths once its set-up has succeeded.
    const bool added = GrPalQuantAddImage(&pq, image, 1.0f) != 0;
    if (added) {
        // The number of colours follows the image depth: 1 << 4 = 16 or 1 << 8 = 256. The palette
        // has to be resolved before the pixels are matched to it.
        GrPalQuantResolvePalette(indexed->palette, 1 << indexed->depth, &pq);
        GrPalQuantMatchImage(indexed->cpPixels, indexed->stride, indexed->depth, 0, &pq, image);
    }
    GrPalQuantTerm(&pq);
    if (!added) {
        GrImageDestroy(indexed);
        return false;
    }
    GrD3D8RasterExt* ext = GrD3D8RasterGetExt(raster);
    // After quantising, no pixel may use a translucent colour any more. The raster and its top
    // raster then both change to 888 and lose their alpha mark, so that format and mark agree.
    if (ext->alpha && !GrD3D8RasterFormatHasAlpha(GrD3D8ImageGetFormat(indexed))) {
        GrRaster* top = GrD3D8RasterGetTop(raster);
        for (GrRaster* r : {raster, top}) {
            // The upper half of the byte, with the flags outside the nibble, is kept; only the
            // pixel format in the lower half is replaced.
            r->cFormat = static_cast<std::uint8_t>((r->cFormat & 0xF0) | (grRASTERFORMAT888 >> 8));
        }
        SetAlpha(raster, false);
    }
    // Indices and palette are both copied here, so the temporary image can go right afterwards.
    CopyIndices(raster, indexed, w, h);
    GrImageDestroy(indexed);
    return true;
}

void SixteenBitPath(GrRaster* raster, const GrImage* image, std::int32_t w, std::int32_t h)
{
    const std::int32_t nibble = Nibble(static_cast<std::int32_t>(raster->cFormat) << 8);
    // For a palettised image each palette colour is packed once and every pixel becomes a lookup;
    // a 32-bit image leaves the table unused and packs pixel by pixel.
    std::uint16_t table[256] = {};
    if (image->depth != 32) {
        const std::int32_t entries = image->depth == 4 ? 16 : 256;
        for (std::int32_t i = 0; i < entries; ++i) {
            std::uint32_t v = 0;
            Pack(nibble, image->palette[i], &v);
            table[i] = static_cast<std::uint16_t>(v);
        }
    } else if (nibble != grRASTERFORMAT4444 && nibble != grRASTERFORMAT1555 && nibble != grRASTERFORMAT565 &&
               nibble != grRASTERFORMAT555) {
        // With no writer for the nibble, the raster's pixels stay untouched.
        return;
    }
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
        std::uint8_t* dst = raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride;
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t v = 0;
            if (image->depth == 32) {
                Pack(nibble, GrRGBA{src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]}, &v);
            } else {
                // The mask keeps a 4-bit image's index inside the 16 entries that were filled, as
                // PaletteEntry does.
                v = table[image->depth == 4 ? (src[x] & 0x0F) : src[x]];
            }
            // dst counts bytes, hence two per pixel.
            Write16(dst + x * 2, v);
        }
    }
}

void ThirtyTwoBitPath(GrRaster* raster, const GrImage* image, std::int32_t w, std::int32_t h)
{
    const std::int32_t nibble = Nibble(static_cast<std::int32_t>(raster->cFormat) << 8);
    const bool opaque = nibble == grRASTERFORMAT888;
    // Any nibble other than 888 is packed as 8888, so Pack cannot refuse here.
    const std::int32_t packAs = opaque ? grRASTERFORMAT888 : grRASTERFORMAT8888;
    std::uint32_t table[256] = {};
    if (image->depth != 32) {
        const std::int32_t entries = image->depth == 4 ? 16 : 256;
        for (std::int32_t i = 0; i < entries; ++i) {
            Pack(packAs, image->palette[i], &table[i]);
        }
    }
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
        std::uint8_t* dst = raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride;
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t v = 0;
            if (image->depth == 32) {
                Pack(packAs, GrRGBA{src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]}, &v);
            } else {
                v = table[image->depth == 4 ? (src[x] & 0x0F) : src[x]];
            }
            Write32(dst + x * 4, v);
        }
    }
    // Has the last word on the alpha mark. GrD3D8RasterSetFromImage may have set it from the
    // image, but here the raster's own format decides: an opaque image in an 8888 raster ends up
    // marked as having alpha.
    SetAlpha(raster, !opaque);
}

} // namespace

// Writes a full 32 bits whatever the format, so pixel needs room for four bytes even for a 16-bit
// one. On failure nothing is written.
int GrD3D8RGBToPixel(void* pixel, void* colour, std::int32_t format)
{
    std::uint32_t v = 0;
    const std::int32_t nibble = Nibble(format);
    if (!Pack(nibble == 0 ? grRASTERFORMAT8888 : nibble, *static_cast<const GrRGBA*>(colour), &v)) {
        GrErrorRecord(grERRORD3D8BADFORMAT);
        return 0;
    }
    *static_cast<std::uint32_t*>(pixel) = v;
    return 1;
}

// Reads a full 32 bits whatever the format. The whole format goes to Unpack, not just the nibble,
// because the palette flag changes how the value is read.
int GrD3D8PixelToRGB(void* colour, void* pixel, std::int32_t format)
{
    GrRGBA c{};
    if (!Unpack(format, *static_cast<const std::uint32_t*>(pixel), &c)) {
        GrErrorRecord(grERRORD3D8BADFORMAT);
        return 0;
    }
    *static_cast<GrRGBA*>(colour) = c;
    return 1;
}

// Picks a format from the alpha values the image really uses, the display depth and what the
// device supports. A 32-bit image must have its pixels, since they are scanned. A depth other than
// 4, 8 or 32 gives 0.
std::int32_t GrD3D8ImageGetFormat(const GrImage* image)
{
    const bool deep = DisplayDepth() > 16;
    if (image->depth == 32) {
        // Alpha 16 to 254 needs graded alpha (full), while 0 to 15 counts as a cut-out (masked).
        // An image with only 0 and 255 is masked; a single pixel of 128 makes it full.
        bool full = false;
        bool masked = false;
        // One graded pixel settles the answer, so the scan stops there; a masked pixel does not,
        // as a graded one may still follow.
        for (std::int32_t y = 0; y < image->height && !full; ++y) {
            const std::uint8_t* row = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
            for (std::int32_t x = 0; x < image->width; ++x) {
                const std::uint8_t a = row[x * 4 + 3];
                if (a >= 16 && a <= 254) {
                    full = true;
                    break;
                }
                if (a < 255) {
                    masked = true;
                }
            }
        }
        // Graded alpha takes 8888 on a deep display, then 4444, and 1555 with its single bit only
        // as the last resort.
        if (full) {
            if (deep && Supported(D3DFMT_A8R8G8B8)) {
                return grRASTERFORMAT8888;
            }
            return Supported(D3DFMT_A4R4G4B4) ? grRASTERFORMAT4444 : grRASTERFORMAT1555;
        }
        // A cut-out needs just one alpha bit, so 1555 is enough on a 16-bit display and is the
        // fallback on a deeper one.
        if (masked) {
            if (!deep) {
                return grRASTERFORMAT1555;
            }
            return Supported(D3DFMT_A8R8G8B8) ? grRASTERFORMAT8888 : grRASTERFORMAT1555;
        }
        if (!deep) {
            return grRASTERFORMAT565;
        }
        return Supported(D3DFMT_X8R8G8B8) ? grRASTERFORMAT888 : grRASTERFORMAT565;
    }
    if (image->depth != 4 && image->depth != 8) {
        return 0;
    }
    const std::int32_t pal = image->depth == 4 ? grRASTERFORMATPAL4 : grRASTERFORMATPAL8;
    const std::int32_t entries = image->depth == 4 ? 16 : 256;
    // A fully opaque palette answers the question without a look at the pixels.
    bool allOpaque = true;
    for (std::int32_t i = 0; i < entries && allOpaque; ++i) {
        allOpaque = image->palette[i].alpha == 0xFF;
    }
    if (allOpaque) {
        return pal | grRASTERFORMAT888;
    }
    // A translucent entry matters only if some pixel uses it: a palette whose one transparent
    // colour is never referenced still gives 888.
    for (std::int32_t y = 0; y < image->height; ++y) {
        const std::uint8_t* row = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
        for (std::int32_t x = 0; x < image->width; ++x) {
            if (PaletteEntry(image, row[x]).alpha != 0xFF) {
                return pal | grRASTERFORMAT8888;
            }
        }
    }
    return pal | grRASTERFORMAT888;
}

// Gives the raster the image's size and a format fitting its type; no pixels are converted. The
// size may be adjusted for the device, in which case GrD3D8RasterSetFromImage later resamples the
// image to match.
int GrD3D8ImageFindRasterFormat(void* rasterWord, void* imageWord, std::int32_t typeAndFlags)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    const auto* image = static_cast<const GrImage*>(imageWord);
    raster->width = image->width;
    raster->height = image->height;
    raster->depth = 0;
    const std::int32_t type = typeAndFlags & grRASTERTYPEMASK;
    constexpr std::int32_t kMip = grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP;
    switch (type) {
    case grRASTERTYPENORMAL:
        GrD3D8TextureAdjustSize(&raster->width, &raster->height, typeAndFlags);
        // A normal raster keeps the caller's other flags but never the mipmap ones.
        return GrD3D8RasterSetFormat(raster, GrD3D8ImageGetFormat(image) | (typeAndFlags & ~kMip));
    // The format of these types does not depend on the image, which supplies only the size.
    case grRASTERTYPEZBUFFER:
    case grRASTERTYPECAMERA: return GrD3D8RasterSetFormat(raster, typeAndFlags);
    case grRASTERTYPETEXTURE:
    case grRASTERTYPECAMERATEXTURE:
        GrD3D8TextureAdjustSize(&raster->width, &raster->height, typeAndFlags);
        // The caller's flags are cut down to the mipmap ones, so the image alone decides the pixel
        // format, and the type has to be added back by itself.
        return GrD3D8RasterSetFormat(raster, type | GrD3D8ImageGetFormat(image) | (typeAndFlags & kMip));
    default: GrErrorRecord(grERRORD3D8BADFORMAT); return 0;
    }
}

int GrD3D8RasterSetFromImage(void* rasterWord, void* imageWord, std::int32_t)
{
    auto* raster = static_cast<GrRaster*>(rasterWord);
    GrImage* image = static_cast<GrImage*>(imageWord);
    if (!image->cpPixels || (image->depth != 32 && !image->palette)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    // Lock first: a locked level has its own size, which the image must fit,
    // and a refused lock leaves the raster as it was.
    bool lockedHere = false;
    // A write lock the caller already holds is used and left in place; lockedHere makes sure only
    // a lock taken here is undone.
    if (!(raster->privateFlags & grRASTERPIXELLOCKEDWRITE)) {
        std::uint8_t* pixels = nullptr;
        if (!GrD3D8RasterLock(&pixels, raster, 5)) {
            return 0;
        }
        lockedHere = true;
    }
    // A normal raster is judged by the image's content, the other types by the format they already
    // have.
    const std::int32_t considered = raster->cType == grRASTERTYPENORMAL
                                        ? GrD3D8ImageGetFormat(image)
                                        : static_cast<std::int32_t>(raster->cFormat) << 8;
    SetAlpha(raster, GrD3D8RasterFormatHasAlpha(considered) != 0);
    bool paletteHere = false;
    // A refused palette lock does not stop the conversion: CopyIndices skips the palette when the
    // raster has none.
    if ((raster->cFormat << 8) & kPal && !(raster->privateFlags & grRASTERPALETTELOCKEDWRITE)) {
        std::uint8_t* palette = nullptr;
        paletteHere = GrD3D8RasterLockPalette(&palette, raster, 5) != 0;
    }

    GrImage* resampled = nullptr;
    const GrImage* source = image;
    // Also covers a locked mip level: a 256 x 256 image going into a 64 x 64 level is scaled down
    // first. The caller's image is not changed.
    if (image->width != raster->width || image->height != raster->height) {
        resampled = GrImageCreateResample(image, raster->width, raster->height);
        source = resampled;
    }
    int result = 1;
    // A failed resample is only noted here, so that the locks below are still released.
    if (!source) {
        result = 0;
    } else {
        const std::int32_t w = raster->width;
        const std::int32_t h = raster->height;
        switch (raster->depth) {
        case 4:
        case 8: result = EightBitPath(raster, source, w, h) ? 1 : 0; break;
        case 16: SixteenBitPath(raster, source, w, h); break;
        // Rasters of depth 24 share the 32-bit path and are written with four bytes per pixel.
        case 24:
        case 32: ThirtyTwoBitPath(raster, source, w, h); break;
        default: GrErrorRecord(grERRORD3D8UNSUPPORTEDDEPTH); break;
        }
    }
    if (resampled) {
        GrImageDestroy(resampled);
    }
    // Locks are undone in the reverse order of taking them, the palette before the pixels.
    if (paletteHere) {
        GrD3D8RasterUnlockPalette(nullptr, raster, 0);
    }
    if (lockedHere) {
        GrD3D8RasterUnlock(nullptr, raster, 0);
    }
    return result;
}

// Fills the image from the raster at the image's own depth, 32 or 8. Depth pairs without a
// conversion record an error, leave the image untouched and return 1; 0 stands for a compressed
// raster, a missing buffer or a refused lock.
int GrD3D8ImageSetFromRaster(void* imageWord, void* rasterWord, std::int32_t)
{
    GrImage* image = static_cast<GrImage*>(imageWord);
    auto* raster = static_cast<GrRaster*>(rasterWord);
    if (GrD3D8RasterIsCompressed(GrD3D8RasterGetTop(raster))) {
        GrD3D8RasterRecordErrorText("Conversion from compressed rasters is not supported.");
        return 0;
    }
    if (image->depth != 32 && image->depth != 8) {
        GrD3D8RasterRecordErrorText("Conversion from rasters to 4bit images is not supported");
        return 1;
    }
    // An 8-bit image receives the raster's bytes unchanged, so only rasters of depth 4 or 8 can
    // supply it.
    if (image->depth == 8 && raster->depth != 8 && raster->depth != 4) {
        if (raster->depth == 16 || raster->depth == 24 || raster->depth == 32) {
            GrD3D8RasterRecordErrorText("Conversion from non palettised rasters to 8bit images is not supported");
        } else {
            GrErrorRecord(grERRORD3D8UNSUPPORTEDDEPTH);
        }
        return 1;
    }
    if (image->depth == 32 && raster->depth != 4 && raster->depth != 8 && raster->depth != 16 && raster->depth != 24 &&
        raster->depth != 32) {
        GrErrorRecord(grERRORD3D8UNSUPPORTEDDEPTH);
        return 1;
    }
    if (!image->cpPixels || (image->depth == 8 && !image->palette)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }

    bool lockedHere = false;
    if (!(raster->privateFlags & grRASTERPIXELLOCKEDREAD)) {
        std::uint8_t* pixels = nullptr;
        if (!GrD3D8RasterLock(&pixels, raster, grRASTERLOCKREAD)) {
            return 0;
        }
        lockedHere = true;
    }
    // The palette belongs to the top raster's record, so a sub-raster has to ask there.
    const GrD3D8RasterExt* topExt = GrD3D8RasterGetExt(GrD3D8RasterGetTop(raster));
    bool paletteHere = false;
    if (topExt->palette && !(raster->privateFlags & grRASTERPALETTELOCKED)) {
        std::uint8_t* palette = nullptr;
        paletteHere = GrD3D8RasterLockPalette(&palette, raster, grRASTERLOCKREAD) != 0;
    }
    // Without a palette the pointer is null, and the 8-bit pixels below are taken as opaque greys.
    const auto* palette = reinterpret_cast<const PALETTEENTRY*>(raster->palette);

    // Only the part both records cover is converted, so a smaller image is
    // never written past its end.
    const std::int32_t w = image->width < raster->width ? image->width : raster->width;
    // A 64 x 32 image and a 32 x 64 raster share 32 x 32 pixels; the rest of the image keeps its
    // content.
    const std::int32_t h = image->height < raster->height ? image->height : raster->height;
    const std::int32_t format = static_cast<std::int32_t>(raster->cFormat) << 8;
    const std::int32_t nibble = Nibble(format);
    if (image->depth == 32) {
        const bool sixteenKnown = nibble == grRASTERFORMAT4444 || nibble == grRASTERFORMAT1555 ||
                                  nibble == grRASTERFORMAT565 || nibble == grRASTERFORMAT555;
        for (std::int32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride;
            std::uint8_t* dst = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
            for (std::int32_t x = 0; x < w; ++x) {
                GrRGBA c{};
                switch (raster->depth) {
                case 4:
                case 8:
                    if (palette) {
                        const PALETTEENTRY& e = palette[src[x]];
                        c = GrRGBA{e.peRed, e.peGreen, e.peBlue, e.peFlags};
                    } else {
                        c = GrRGBA{src[x], src[x], src[x], 0xFF};
                    }
                    break;
                case 16:
                    // Pixels of a 16-bit format outside the four known ones are skipped, leaving
                    // the image's bytes as they were.
                    if (!sixteenKnown) {
                        continue;
                    }
                    Unpack(format, Read16(src + x * 2), &c);
                    break;
                default:
                    // Only 888 ignores the top byte and yields alpha 255; any other nibble is read
                    // as 8888 with its stored alpha.
                    Unpack(nibble == grRASTERFORMAT888 ? grRASTERFORMAT888 : grRASTERFORMAT8888, Read32(src + x * 4),
                           &c);
                    break;
                }
                // The four bytes of c are already in the image's order of r, g, b, a, so they are
                // copied as a block.
                std::memcpy(dst + x * 4, &c, 4);
            }
        }
    } else {
        // As in CopyIndices, a single copy needs both sides free of padding and the raster's full
        // width.
        if (image->stride == raster->stride && raster->width == raster->stride && w == raster->width) {
            std::memcpy(image->cpPixels, raster->cpPixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        } else {
            for (std::int32_t y = 0; y < h; ++y) {
                std::memcpy(image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride,
                            raster->cpPixels + static_cast<std::ptrdiff_t>(y) * raster->stride,
                            static_cast<std::size_t>(w));
            }
        }
        for (std::int32_t i = 0; i < 256; ++i) {
            if (palette) {
                image->palette[i] = GrRGBA{palette[i].peRed, palette[i].peGreen, palette[i].peBlue, palette[i].peFlags};
            } else {
                // The grey ramp maps index 77 to grey 77, so the copied luminance bytes serve as
                // indices without any change.
                const auto v = static_cast<std::uint8_t>(i);
                image->palette[i] = GrRGBA{v, v, v, 0xFF};
            }
        }
    }

    if (paletteHere) {
        GrD3D8RasterUnlockPalette(nullptr, raster, 0);
    }
    if (lockedHere) {
        GrD3D8RasterUnlock(nullptr, raster, 0);
    }
    return 1;
}
