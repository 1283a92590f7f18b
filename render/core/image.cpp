/*
 * Holds pictures in main memory and allocates, resizes, converts, masks, gamma-corrects,
 * resamples, reads and writes them. The functions share one module record inside the engine
 * instance, which GrImageModuleOpen must fill before GrImageCreate can work and which
 * GrImageModuleClose wipes, registered formats included. An image starts as a bare header from
 * GrImageCreate; GrImageAllocatePixels then gives it a block, and the grIMAGEALLOCATED flag
 * records that the image must free it. Reading picks a format by the name's extension and tries
 * the image path entry by entry. Failure comes back as null or 0, in many cases with an error
 * recorded.
 */
#include "render/core/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/stringfn.h"

namespace {

constexpr std::size_t kImagesPerBlock = 128;
constexpr std::size_t kFormatsPerBlock = 128;
constexpr std::size_t kPreallocated = 1;
// Starting size of both the path buffer and the scratch buffer; each later grows to the exact
// length a longer string needs.
constexpr std::int32_t kInitialBufferSize = 256;
// With the leading dot and the terminator this makes 20 characters, the size of the extension
// arrays in GrImageFormat, so the two constants must change together.
constexpr std::size_t kMaxExtensionChars = 18;

// Session lifetime (Init to Term): the image class's plugin registry.
GrPluginRegistry imageRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrImage)));

// Engine lifetime: where the module data sits, and whether it is open.
std::int32_t moduleOffset = -1;
// Raised by a successful open and lowered by close. While it is zero moduleOffset means nothing,
// so Module() tests it first.
int moduleOpen = 0;

// The record is found afresh from the engine instance on each call. Null means the module is not
// open, which callers must check before touching free lists, path or tables.
GrImageModule* Module()
{
    if (!moduleOpen) {
        return nullptr;
    }
    return reinterpret_cast<GrImageModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// Zero stands for "no palette", both for 32-bit images and for unsupported depths, so a caller
// that must tell these apart has to test for 32 itself.
std::int32_t PaletteEntries(std::int32_t depth) { return depth == 4 ? 16 : depth == 8 ? 256 : 0; }

bool Palettised(const GrImage* image) { return image->depth == 4 || image->depth == 8; }

// The mask keeps a stray byte in a 4-bit image inside its 16 entries: index 0x13 reads entry 3. At
// depth 8 a byte cannot exceed the 256 entries.
const GrRGBA& Lookup(const GrImage* image, std::uint8_t index)
{
    return image->palette[image->depth == 4 ? (index & 0x0F) : index];
}

// Steps by stride rather than width, since rows can end in padding bytes. The result is writable
// even though the image is const, because only the header is const here.
std::uint8_t* Row(const GrImage* image, std::int32_t y)
{
    return image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride);
}

// Bytes of pixels plus palette, or 0 when not positive or not below 2^31.
std::size_t BlockBytes(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t* strideOut)
{
    // The sum is zero just for depths other than 4, 8 and 32, so this one test refuses bad sizes
    // and bad depths together.
    if (width <= 0 || height <= 0 || PaletteEntries(depth) + (depth == 32) == 0) {
        return 0;
    }
    // Depths 4 and 8 both give one byte per pixel, depth 32 gives four. An 8-bit image 5 wide has
    // 5 row bytes, rounded up to a stride of 8.
    const std::uint64_t stride =
        ((static_cast<std::uint64_t>((depth + 7) / 8) * static_cast<std::uint64_t>(width)) + 3) & ~std::uint64_t{3};
    // Done in 64 bits so that even the largest 32-bit sides cannot wrap round to a small total.
    // For 5 x 3 at depth 8: 8 * 3 pixel bytes plus 256 palette entries of 4 bytes, 1048 in all.
    const std::uint64_t total = stride * static_cast<std::uint64_t>(height) +
                                static_cast<std::uint64_t>(PaletteEntries(depth)) * sizeof(GrRGBA);
    // The limit also guarantees that the stride fits its 32-bit field, as the height is at least
    // 1.
    if (total > 0x7FFFFFFFu) {
        return 0;
    }
    *strideOut = static_cast<std::int32_t>(stride);
    return static_cast<std::size_t>(total);
}

// Expands the rows of a palettised `src` into 32-bit `dst` over the common area.
void ExpandThroughPalette(GrImage* dst, const GrImage* src)
{
    // The smaller of each side bounds the loop, so images of different sizes are handled from the
    // top left corner and the rest of `dst` is left as it was.
    const std::int32_t w = std::min(dst->width, src->width);
    const std::int32_t h = std::min(dst->height, src->height);
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* in = Row(src, y);
        auto* out = reinterpret_cast<GrRGBA*>(Row(dst, y));
        for (std::int32_t x = 0; x < w; ++x) {
            out[x] = Lookup(src, in[x]);
        }
    }
}

// Goes row by row because the two strides may differ. Both images must use `bytesPerPixel` bytes
// per pixel; destination pixels outside the common area are not written.
void CopyRows(GrImage* dst, const GrImage* src, std::int32_t bytesPerPixel)
{
    const std::int32_t w = std::min(dst->width, src->width);
    const std::int32_t h = std::min(dst->height, src->height);
    for (std::int32_t y = 0; y < h; ++y) {
        std::memcpy(Row(dst, y), Row(src, y), static_cast<std::size_t>(w) * static_cast<std::size_t>(bytesPerPixel));
    }
}

void CopyPalette(GrImage* dst, const GrImage* src)
{
    if (!dst->palette || !src->palette) {
        return;
    }
    // Between depths 4 and 8 the smaller table decides, so 16 entries are copied and the other 240
    // of an 8-bit destination keep their contents.
    const std::int32_t n = std::min(PaletteEntries(dst->depth), PaletteEntries(src->depth));
    std::memcpy(dst->palette, src->palette, static_cast<std::size_t>(n) * sizeof(GrRGBA));
}

// Makes `name` fit in the scratch buffer.
char* Scratch(GrImageModule* module, std::size_t length)
{
    if (length + 1 > static_cast<std::size_t>(module->scratchBufferSize)) {
        auto* grown = static_cast<char*>(GrRealloc(module->scratchBuffer, length + 1));
        // The module fields have not been touched yet, so it keeps its old buffer and size when
        // growing fails.
        if (!grown) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return nullptr;
        }
        module->scratchBuffer = grown;
        module->scratchBufferSize = static_cast<std::int32_t>(length + 1);
    }
    return module->scratchBuffer;
}

// Walks the image path for `name`: calls `visit(candidate)` for entry + name
// of each entry in turn (or for the name alone when it is absolute or the
// path is empty) until it returns true.  False when none did.
template <typename Visit>
bool WalkPath(GrImageModule* module, const char* name, Visit visit)
{
    const char* path = module->imagePath;
    // Here the name is visited exactly as given, without passing through the scratch buffer.
    if (GrOsIsAbsolutePath(name) || !path || !path[0]) {
        return visit(name);
    }
    const std::size_t nameLength = std::strlen(name);
    const char* entry = path;
    while (*entry) {
        const char* end = std::strchr(entry, ';');
        const std::size_t entryLength = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        // Empty entries are skipped rather than read as the current directory. With the path
        // "tex/;;maps/" and the name "a.png" the candidates are "tex/a.png" and "maps/a.png".
        if (entryLength > 0) {
            char* candidate = Scratch(module, entryLength + nameLength);
            if (!candidate) {
                return false;
            }
            std::memcpy(candidate, entry, entryLength);
            // Nothing is put between entry and name, so an entry has to bring its own trailing
            // separator. The extra byte copies the terminator.
            std::memcpy(candidate + entryLength, name, nameLength + 1);
            // `visit` may itself call Scratch and overwrite or move the candidate; the loop does
            // not read it again afterwards and rebuilds it for the next entry.
            if (visit(candidate)) {
                return true;
            }
        }
        if (!end) {
            break;
        }
        entry = end + 1;
    }
    return false;
}

// The extension of a file name: from the last "." after the last ":", "/"
// and "\", or null.
const char* Extension(const char* name)
{
    const char* p = name;
    // Each search starts where the previous one ended, which leaves `p` at the bare file name.
    // "tex.v2/wall" therefore has no extension, because its dot belongs to the directory.
    for (char separator : {':', '/', '\\'}) {
        if (const char* q = std::strrchr(p, separator)) {
            p = q + 1;
        }
    }
    return std::strrchr(p, '.');
}

// `extension` includes the dot. Only the all-lower and all-upper spellings match, so ".png" and
// ".PNG" are found but ".Png" is not.
GrImageFormat* FindFormat(GrImageModule* module, const char* extension)
{
    for (GrImageFormat* f = module->formats; f; f = f->next) {
        if (std::strcmp(f->lowerExtension, extension) == 0 || std::strcmp(f->upperExtension, extension) == 0) {
            return f;
        }
    }
    return nullptr;
}

// Calls through the engine's table of standard functions. An empty slot counts as failure and
// returns 0, and no error is recorded here.
int Std(GrStandardFunction slot, void* out, void* in, std::int32_t number)
{
    GrStandardFunc fn = grEngineInstance->stdFunc[slot];
    return fn ? fn(out, in, number) : 0;
}

// Fills both tables so that gamma correction is one lookup per channel. With gamma 2, level 64
// becomes 128 in gammaTable (square root of 0.251, times 255) and 16 in invGammaTable (its
// square). Gamma 1 maps each level to itself. The caller passes a positive gamma, since it is used
// as a divisor.
void BuildGamma(GrImageModule* module, float gamma)
{
    module->gammaValue = gamma;
    module->gammaTable[0] = 0;
    module->invGammaTable[0] = 0;
    for (int i = 1; i < 256; ++i) {
        const float x = static_cast<float>(i) * 0.003921569f;
        // Adding 0.5 before the cast, which drops the fraction, rounds to the nearest level.
        module->gammaTable[i] = static_cast<std::uint8_t>(255.0f * std::pow(x, 1.0f / gamma) + 0.5f);
        module->invGammaTable[i] = static_cast<std::uint8_t>(255.0f * std::pow(x, gamma) + 0.5f);
    }
}

} // namespace

// Width, height and depth are stored unchecked; unusable values are refused later by
// GrImageAllocatePixels.
GrImage* GrImageCreate(std::int32_t width, std::int32_t height, std::int32_t depth)
{
    GrImageModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    auto* image = static_cast<GrImage*>(GrFreeListAlloc(module->imageFreeList));
    if (!image) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *image = GrImage{0, width, height, depth, 0, nullptr, nullptr};
    // The struct's own fields are set before the plugin constructors run, so these see a valid
    // header. If construction fails, the cell goes back to the free list.
    if (!GrPluginRegistryInitObject(&imageRegistry, image)) {
        GrFreeListFree(module->imageFreeList, image);
        return nullptr;
    }
    return image;
}

// Owned pixels go first, so plugin destructors already see null pixel and palette pointers in an
// image that owned its block. The struct is handed back last because the destructors still need
// it.
int GrImageDestroy(GrImage* image)
{
    GrImageFreePixels(image);
    GrPluginRegistryDeInitObject(&imageRegistry, image);
    if (GrImageModule* module = Module()) {
        GrFreeListFree(module->imageFreeList, image);
    }
    return 1;
}

// The new block is obtained before the old one is released, so on failure the image keeps its
// pixels. On success the old contents are gone; GrImageResize is the call that keeps them.
GrImage* GrImageAllocatePixels(GrImage* image)
{
    std::int32_t stride = 0;
    const std::size_t bytes = BlockBytes(image->width, image->height, image->depth, &stride);
    auto* block = bytes ? static_cast<std::uint8_t*>(GrMalloc(bytes)) : nullptr;
    if (!block) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Must come before the new pointer is stored, or it would free the new block. Pixels the image
    // does not own are merely dropped.
    GrImageFreePixels(image);
    image->stride = stride;
    image->cpPixels = block;
    // The palette lies in the same block, right after the last row, so it has no separate
    // lifetime: freeing cpPixels releases both.
    image->palette = Palettised(image)
                         ? reinterpret_cast<GrRGBA*>(block + static_cast<std::size_t>(stride) * image->height)
                         : nullptr;
    image->flags |= grIMAGEALLOCATED;
    return image;
}

// Pixels the image does not own stay attached, pointers included. Calling it twice is harmless
// because the flag is cleared.
GrImage* GrImageFreePixels(GrImage* image)
{
    if (image->flags & grIMAGEALLOCATED) {
        GrFree(image->cpPixels);
        image->cpPixels = nullptr;
        image->palette = nullptr;
    }
    image->flags &= ~grIMAGEALLOCATED;
    return image;
}

GrImage* GrImageResize(GrImage* image, std::int32_t width, std::int32_t height)
{
    // Without owned pixels just the header changes, so a size can be set this way before
    // GrImageAllocatePixels.
    if (!(image->flags & grIMAGEALLOCATED)) {
        image->width = width;
        image->height = height;
        return image;
    }
    GrImage resized = *image;
    resized.width = width;
    resized.height = height;
    // The copy still points at the original block. Clearing the ownership flag stops
    // GrImageAllocatePixels from freeing that block before its rows have been copied.
    resized.flags = 0;
    if (!GrImageAllocatePixels(&resized)) {
        return nullptr;
    }
    // Going from 4 x 4 to 6 x 2 at depth 8 copies 4 bytes in each of 2 rows; the two new columns
    // are not filled here.
    CopyRows(&resized, image, (image->depth + 7) / 8);
    CopyPalette(&resized, image);
    // The old palette goes with this block, so it had to be copied first. The image's flags are
    // left alone: it owned the old block and now owns the new one.
    GrFree(image->cpPixels);
    image->width = width;
    image->height = height;
    image->stride = resized.stride;
    image->cpPixels = resized.cpPixels;
    image->palette = resized.palette;
    return image;
}

GrImage* GrImageMakeMask(GrImage* image)
{
    // A colour of 10, 200, 30 gets alpha 200, so brighter mask colours make the masked image more
    // opaque.
    auto brightest = [](GrRGBA& c) { c.alpha = std::max({c.red, c.green, c.blue}); };
    if (Palettised(image)) {
        if (!image->palette) {
            GrErrorRecord(grERRORBADARGUMENT);
            return nullptr;
        }
        // Changing the palette is enough, as the pixels are indices into it. This branch needs no
        // pixel block.
        for (std::int32_t i = 0; i < PaletteEntries(image->depth); ++i) {
            brightest(image->palette[i]);
        }
        return image;
    }
    if (image->depth != 32 || !image->cpPixels) {
        GrErrorRecord(grERRORINVALIDDEPTH);
        return nullptr;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        auto* row = reinterpret_cast<GrRGBA*>(Row(image, y));
        for (std::int32_t x = 0; x < image->width; ++x) {
            brightest(row[x]);
        }
    }
    return image;
}

// Works in place on `image`. Sizes, depths and pointers are checked before anything changes, so a
// null result leaves the image as it was.
GrImage* GrImageApplyMask(GrImage* image, const GrImage* mask)
{
    if (image->width != mask->width || image->height != mask->height) {
        GrErrorRecord(grERRORIMAGESIZEMISMATCH);
        return nullptr;
    }
    const bool maskPalettised = Palettised(mask);
    if ((!Palettised(image) && image->depth != 32) || (!maskPalettised && mask->depth != 32)) {
        GrErrorRecord(grERRORINVALIDDEPTH);
        return nullptr;
    }
    if (!image->cpPixels || !mask->cpPixels || (maskPalettised && !mask->palette) ||
        (Palettised(image) && !image->palette)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    if (Palettised(image)) {
        // An 8-bit or 4-bit image shares each palette entry among many pixels and cannot hold a
        // separate alpha per pixel, hence the widening. The cleared flags protect the original
        // block, as in GrImageResize.
        GrImage wide = *image;
        wide.depth = 32;
        wide.flags = 0;
        if (!GrImageAllocatePixels(&wide)) {
            return nullptr;
        }
        ExpandThroughPalette(&wide, image);
        // Only now can the old block go, since the expansion was still reading its indices and
        // palette.
        GrImageFreePixels(image);
        image->depth = 32;
        image->stride = wide.stride;
        image->cpPixels = wide.cpPixels;
        image->palette = nullptr;
        image->flags |= grIMAGEALLOCATED;
    }
    for (std::int32_t y = 0; y < image->height; ++y) {
        auto* out = reinterpret_cast<GrRGBA*>(Row(image, y));
        const std::uint8_t* in = Row(mask, y);
        for (std::int32_t x = 0; x < image->width; ++x) {
            // A palettised mask gives its alpha through the palette, a 32-bit one directly. Red,
            // green and blue of the image stay untouched.
            out[x].alpha = maskPalettised ? Lookup(mask, in[x]).alpha : reinterpret_cast<const GrRGBA*>(in)[x].alpha;
        }
    }
    return image;
}

// The sizes may differ; just the common area is copied. The flags of `dst` are not changed, and
// GrImageConvert adds the gamma bit on top of this.
GrImage* GrImageCopy(GrImage* dst, const GrImage* src)
{
    if (dst->depth != src->depth) {
        GrErrorRecord(grERRORINVALIDDEPTH);
        return nullptr;
    }
    CopyPalette(dst, src);
    CopyRows(dst, src, (src->depth + 7) / 8);
    return dst;
}

GrImage* GrImageConvertPixels(GrImage* dst, const GrImage* src)
{
    if (dst->depth == src->depth && (src->depth == 4 || src->depth == 8 || src->depth == 32)) {
        return dst;
    }
    // Moves indices without the palette. A caller who also wants the colours uses GrImageConvert.
    if (src->depth == 4 && dst->depth == 8) {
        CopyRows(dst, src, 1);
        return dst;
    }
    if (Palettised(src) && dst->depth == 32) {
        ExpandThroughPalette(dst, src);
        return dst;
    }
    GrErrorRecord(grERRORINVALIDDEPTH);
    return nullptr;
}

GrImage* GrImageConvert(GrImage* dst, const GrImage* src)
{
    GrImage* result = nullptr;
    if (dst->depth == src->depth) {
        result = GrImageCopy(dst, src);
    } else if (src->depth == 4 && dst->depth == 8) {
        // Clears the 256 entries first, since a 4-bit source supplies just the first 16 and the
        // rest would otherwise keep old colours.
        std::memset(dst->palette, 0, 256 * sizeof(GrRGBA));
        CopyPalette(dst, src);
        CopyRows(dst, src, 1);
        result = dst;
    } else {
        result = GrImageConvertPixels(dst, src);
    }
    if (result) {
        // The bit is replaced, not merged: an uncorrected source also clears it in `dst`. The
        // other flags, ownership among them, must stay those of `dst`.
        dst->flags = (dst->flags & ~grIMAGEGAMMACORRECTED) | (src->flags & grIMAGEGAMMACORRECTED);
    }
    return result;
}

int GrImageSetPath(const char* path)
{
    GrImageModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return 0;
    }
    const std::size_t length = std::strlen(path);
    // The buffer grows when needed and is never shrunk. If growing fails, the old path stays in
    // force.
    if (length + 1 > static_cast<std::size_t>(module->imagePathSize)) {
        auto* grown = static_cast<char*>(GrRealloc(module->imagePath, length + 1));
        if (!grown) {
            GrErrorRecord(grERROROUTOFMEMORY);
            return 0;
        }
        module->imagePath = grown;
        module->imagePathSize = static_cast<std::int32_t>(length + 1);
    }
    std::memcpy(module->imagePath, path, length + 1);
    return 1;
}

// Returns the module's own buffer, not a copy, so a later GrImageSetPath can overwrite or move
// what the pointer refers to.
const char* GrImageGetPath()
{
    GrImageModule* module = Module();
    return module ? module->imagePath : nullptr;
}

int GrImageRegisterImageFormat(const char* extension, GrImageReadFn reader, GrImageWriteFn writer)
{
    GrImageModule* module = Module();
    if (!module || !extension) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    char lower[kGrImageFormatExtensionSize] = ".";
    // Longer extensions are cut to 18 characters, which keeps the text and its terminator inside
    // the array.
    std::strncat(lower, extension, kMaxExtensionChars);
    GrStringToLower(lower);
    for (GrImageFormat* f = module->formats; f; f = f->next) {
        if (std::strcmp(f->lowerExtension, lower) == 0) {
            // Null arguments leave the existing function in place, so a reader and a writer can be
            // registered by separate calls.
            if (reader) {
                f->read = reader;
            }
            if (writer) {
                f->write = writer;
            }
            return 1;
        }
    }
    auto* format = static_cast<GrImageFormat*>(GrFreeListAlloc(module->formatFreeList));
    if (!format) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return 0;
    }
    std::memcpy(format->lowerExtension, lower, sizeof lower);
    std::memcpy(format->upperExtension, lower, sizeof lower);
    GrStringToUpper(format->upperExtension);
    format->read = reader;
    format->write = writer;
    // New formats go to the front of the list, so GrImageFindFileType tries them before older
    // ones.
    format->next = module->formats;
    module->formats = format;
    return 1;
}

GrImage* GrImageRead(const char* fileName)
{
    GrImageModule* module = Module();
    if (!module || !fileName) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    const char* extension = Extension(fileName);
    GrImageFormat* format = extension ? FindFormat(module, extension) : nullptr;
    // An unknown extension or a format without a reader gives null without recording an error
    // here.
    if (!format || !format->read) {
        return nullptr;
    }
    GrImage* image = nullptr;
    // Repeats the test WalkPath makes, so that a name used by itself goes straight to the reader,
    // while path candidates must exist first.
    const bool alone = GrOsIsAbsolutePath(fileName) || !module->imagePath[0];
    WalkPath(module, fileName, [&](const char* candidate) {
        if (!alone && !grEngineInstance->fileFuncs.exists(candidate)) {
            return false;
        }
        image = format->read(candidate);
        // A file that exists but cannot be read does not end the search; the next path entry is
        // tried.
        return image != nullptr;
    });
    return image;
}

GrImage* GrImageReadMaskedImage(const char* fileName, const char* maskName)
{
    GrImage* image = GrImageRead(fileName);
    if (!image || !maskName || !maskName[0]) {
        return image;
    }
    GrImage* mask = GrImageRead(maskName);
    // The order matters: GrImageMakeMask turns the mask's brightness into alpha, which
    // GrImageApplyMask then takes over. Altering the mask is fine because it is destroyed just
    // below.
    const bool applied = mask && GrImageMakeMask(mask) && GrImageApplyMask(image, mask);
    if (mask) {
        GrImageDestroy(mask);
    }
    if (!applied) {
        // A failed mask discards the image already read, so the caller never receives it unmasked.
        GrImageDestroy(image);
        return nullptr;
    }
    return image;
}

const char* GrImageFindFileType(const char* baseName)
{
    GrImageModule* module = Module();
    if (!module || !baseName) {
        return nullptr;
    }
    const char* found = nullptr;
    WalkPath(module, baseName, [&](const char* candidate) {
        // The candidate may sit in the scratch buffer, which each extended
        // name below reuses: keep a copy.
        const std::size_t length = std::strlen(candidate);
        auto* base = static_cast<char*>(GrMalloc(length + 1));
        if (!base) {
            GrErrorRecord(grERROROUTOFMEMORY);
            // Returning true just stops the walk; `found` is still null, so the caller gets null.
            return true;
        }
        std::memcpy(base, candidate, length + 1);
        // Path order comes before format order: all formats are tried for one entry before the
        // next entry is looked at, lower case before upper.
        for (GrImageFormat* f = module->formats; f && !found; f = f->next) {
            for (const char* extension : {f->lowerExtension, f->upperExtension}) {
                const std::size_t extLength = std::strlen(extension);
                char* name = Scratch(module, length + extLength);
                if (!name) {
                    break;
                }
                std::memcpy(name, base, length);
                std::memcpy(name + length, extension, extLength + 1);
                if (grEngineInstance->fileFuncs.exists(name)) {
                    // Points into the format record itself, so the caller must not free it, and it
                    // lasts only while the module stays open.
                    found = extension;
                    break;
                }
            }
        }
        GrFree(base);
        return found != nullptr;
    });
    return found;
}

// The name is passed on as given; unlike reading, writing does not search the image path.
GrImage* GrImageWrite(GrImage* image, const char* fileName)
{
    GrImageModule* module = Module();
    if (!module || !image || !fileName) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    const char* extension = Extension(fileName);
    GrImageFormat* format = extension ? FindFormat(module, extension) : nullptr;
    if (!format || !format->write) {
        return nullptr;
    }
    return format->write(image, fileName);
}

GrImage* GrImageGammaCorrect(GrImage* image)
{
    GrImageModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    const std::uint8_t* table = module->gammaTable;
    // Alpha is left out, because it is coverage rather than a colour level.
    auto correct = [table](GrRGBA& c) {
        c.red = table[c.red];
        c.green = table[c.green];
        c.blue = table[c.blue];
    };
    if (Palettised(image)) {
        if (!image->palette) {
            GrErrorRecord(grERRORBADARGUMENT);
            return nullptr;
        }
        for (std::int32_t i = 0; i < PaletteEntries(image->depth); ++i) {
            correct(image->palette[i]);
        }
    } else if (image->depth == 32) {
        if (!image->cpPixels) {
            GrErrorRecord(grERRORBADARGUMENT);
            return nullptr;
        }
        for (std::int32_t y = 0; y < image->height; ++y) {
            auto* row = reinterpret_cast<GrRGBA*>(Row(image, y));
            for (std::int32_t x = 0; x < image->width; ++x) {
                correct(row[x]);
            }
        }
    } else {
        GrErrorRecord(grERRORGAMMADEPTH);
        return nullptr;
    }
    // The flag is set but not tested above, so a second call sends the colours through the table
    // again.
    image->flags |= grIMAGEGAMMACORRECTED;
    return image;
}

int GrImageSetGamma(float gamma)
{
    GrImageModule* module = Module();
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!module || !(gamma > 0.0f)) {
        GrErrorRecord(grERRORBADARGUMENT);
        return 0;
    }
    // Only the tables change. Images corrected earlier keep the values they were given.
    BuildGamma(module, gamma);
    return 1;
}

float GrImageGetGamma()
{
    GrImageModule* module = Module();
    return module ? module->gammaValue : 1.0f;
}

GrImage* GrImageSetFromRaster(GrImage* image, GrRaster* raster)
{
    if (!Std(grSTDFUNCIMAGEGETRASTER, image, raster, 0)) {
        return nullptr;
    }
    // The raster's gamma state travels with the pixels. The bit is only added here, so one already
    // set on the image remains.
    if (raster->privateFlags & grRASTERGAMMACORRECTED) {
        image->flags |= grIMAGEGAMMACORRECTED;
    }
    return image;
}

GrRaster* GrRasterSetFromImage(GrRaster* raster, GrImage* image)
{
    if (!Std(grSTDFUNCRASTERSETIMAGE, raster, image, 0)) {
        return nullptr;
    }
    if (image->flags & grIMAGEGAMMACORRECTED) {
        raster->privateFlags |= grRASTERGAMMACORRECTED;
    }
    return raster;
}

GrImage* GrImageFindRasterFormat(GrImage* image, std::int32_t rasterType, std::int32_t* width, std::int32_t* height,
                                 std::int32_t* depth, std::int32_t* flags)
{
    // A zeroed raster on the stack merely receives the driver's answer. On failure the output
    // arguments are not written.
    GrRaster chosen{};
    if (!Std(grSTDFUNCIMAGEFINDRASTERFORMAT, &chosen, image, rasterType)) {
        return nullptr;
    }
    *width = chosen.width;
    *height = chosen.height;
    *depth = chosen.depth;
    // The type argument may carry the mip flags the caller wants; the format
    // byte already holds them, so only the type bits are added.
    *flags = (static_cast<std::int32_t>(chosen.cFormat) << 8) | (rasterType & grRASTERTYPEMASK);
    return image;
}

// Each destination pixel averages the source area its footprint covers.
// Footprint edges are 16.16 fixed-point source positions (the last pixel's
// far edge is pinned to the source edge so the whole source is covered);
// source pixels cut by an edge count with the covered fraction.
GrImage* GrImageResample(GrImage* dst, const GrImage* src)
{
    if (dst->depth != 32 || src->depth != 32) {
        GrErrorRecord(grERRORINVALIDDEPTH);
        return nullptr;
    }
    if (!dst->cpPixels || !src->cpPixels || dst->width <= 0 || dst->height <= 0) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    using Fixed = std::int64_t;
    // Sixteen fraction bits let footprints end inside a source pixel. From 3 pixels to 2 the step
    // is 98304, or 1.5 pixels: the first result takes pixel 0 whole and half of pixel 1.
    const Fixed stepX = (static_cast<Fixed>(src->width) << 16) / dst->width;
    const Fixed stepY = (static_cast<Fixed>(src->height) << 16) / dst->height;
    // The step is rounded down, so multiples of it can fall short: from 10 pixels to 3 the step is
    // 218453, and three steps reach 655359 instead of 655360. Pinning the last edge makes up the
    // difference.
    auto edges = [](std::int32_t i, std::int32_t n, Fixed step, std::int32_t srcSize, Fixed* lo, Fixed* hi) {
        *lo = i * step;
        *hi = (i == n - 1) ? (static_cast<Fixed>(srcSize) << 16) : (i + 1) * step;
    };
    for (std::int32_t dy = 0; dy < dst->height; ++dy) {
        Fixed y0 = 0, y1 = 0;
        edges(dy, dst->height, stepY, src->height, &y0, &y1);
        auto* out = reinterpret_cast<GrRGBA*>(Row(dst, dy));
        for (std::int32_t dx = 0; dx < dst->width; ++dx) {
            Fixed x0 = 0, x1 = 0;
            edges(dx, dst->width, stepX, src->width, &x0, &x1);
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            for (Fixed sy = y0 >> 16; sy < src->height && (sy << 16) < y1; ++sy) {
                // Height of the part of this source row inside the footprint, in 16.16 units. The
                // scale cancels when the sums are divided by `area`.
                const double wy = static_cast<double>(std::min(y1, (sy + 1) << 16) - std::max(y0, sy << 16));
                const auto* in = reinterpret_cast<const GrRGBA*>(Row(src, static_cast<std::int32_t>(sy)));
                for (Fixed sx = x0 >> 16; sx < src->width && (sx << 16) < x1; ++sx) {
                    const double w = wy * static_cast<double>(std::min(x1, (sx + 1) << 16) - std::max(x0, sx << 16));
                    const GrRGBA& c = in[sx];
                    sum[0] += w * c.red;
                    sum[1] += w * c.green;
                    sum[2] += w * c.blue;
                    sum[3] += w * c.alpha;
                    area += w;
                }
            }
            if (area > 0) {
                // The average is truncated, not rounded. Alpha is averaged like the colours and
                // does not weight them.
                out[dx] = GrRGBA{static_cast<std::uint8_t>(sum[0] / area), static_cast<std::uint8_t>(sum[1] / area),
                                 static_cast<std::uint8_t>(sum[2] / area), static_cast<std::uint8_t>(sum[3] / area)};
            } else {
                // Reached when the footprint is empty, for instance with an empty source, and
                // avoids a division by zero.
                out[dx] = GrRGBA{0, 0, 0, 0};
            }
        }
    }
    return dst;
}

GrImage* GrImageCreateResample(const GrImage* image, std::int32_t width, std::int32_t height)
{
    GrImage* wide = nullptr;
    const GrImage* source = image;
    // GrImageResample takes only 32-bit images, so a palettised source goes through a temporary
    // copy. Averaging palette indices would give meaningless colours.
    if (image->depth != 32) {
        wide = GrImageCreate(image->width, image->height, 32);
        if (!wide || !GrImageAllocatePixels(wide) || !GrImageConvert(wide, image)) {
            if (wide) {
                GrImageDestroy(wide);
            }
            return nullptr;
        }
        source = wide;
    }
    GrImage* result = GrImageCreate(width, height, 32);
    if (result && (!GrImageAllocatePixels(result) || !GrImageResample(result, source))) {
        GrImageDestroy(result);
        result = nullptr;
    }
    if (result) {
        // Must happen before `wide` is destroyed, since `source` may point to it. GrImageConvert
        // has already carried the bit from the original to `wide`.
        result->flags |= source->flags & grIMAGEGAMMACORRECTED;
    }
    if (wide) {
        GrImageDestroy(wide);
    }
    return result;
}

std::int32_t GrImageRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                   GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&imageRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GrImageGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&imageRegistry, pluginID);
}

std::int32_t GrImageModuleDataSize() { return static_cast<std::int32_t>(sizeof(GrImageModule)); }

void* GrImageModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrImageModule*>(static_cast<std::uint8_t*>(instance) + offset);
    std::memset(data, 0, sizeof *data);
    // The cell size is read from the plugin registry at this moment, so plugin data has to be
    // registered before the module opens to be counted in it.
    data->imageFreeList = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(imageRegistry.sizeOfStruct),
                                                         kImagesPerBlock, alignof(GrImage), kPreallocated, nullptr);
    data->formatFreeList = GrFreeListCreateAndPreallocate(sizeof(GrImageFormat), kFormatsPerBlock,
                                                          alignof(GrImageFormat), kPreallocated, nullptr);
    data->imagePath = static_cast<char*>(GrMalloc(kInitialBufferSize));
    data->scratchBuffer = static_cast<char*>(GrMalloc(kInitialBufferSize));
    if (!data->imageFreeList || !data->formatFreeList || !data->imagePath || !data->scratchBuffer) {
        // Undo whatever was made.
        if (data->imageFreeList) {
            GrFreeListDestroy(data->imageFreeList);
        }
        if (data->formatFreeList) {
            GrFreeListDestroy(data->formatFreeList);
        }
        GrFree(data->imagePath);
        GrFree(data->scratchBuffer);
        // Leaves no dangling pointers in the record. moduleOpen has not been raised, so Module()
        // does not hand it out.
        std::memset(data, 0, sizeof *data);
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // An empty path makes WalkPath use names as they are, so files can be read before
    // GrImageSetPath is called.
    data->imagePath[0] = '\0';
    data->imagePathSize = kInitialBufferSize;
    data->scratchBufferSize = kInitialBufferSize;
    // Takes the record directly, because Module() does not return it until the lines below have
    // run.
    BuildGamma(data, 1.0f);
    moduleOffset = offset;
    ++moduleOpen;
    return instance;
}

// Destroying the free lists ends the storage of image headers and format records, so images should
// be destroyed before this. Formats must be registered again after the next open.
void* GrImageModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrImageModule*>(static_cast<std::uint8_t*>(instance) + offset);
    GrFreeListDestroy(data->imageFreeList);
    GrFreeListDestroy(data->formatFreeList);
    GrFree(data->imagePath);
    GrFree(data->scratchBuffer);
    std::memset(data, 0, sizeof *data);
    --moduleOpen;
    return instance;
}

GrImageModule* GrImageGetModule() { return Module(); }
