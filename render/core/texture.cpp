/*
 * Manages reference-counted textures, the dictionaries that group them, the filling of their mip
 * levels and their form in a stream. A read by name asks the module's find callback first and its
 * read callback second; the default reader turns image files into a raster, wraps it in a texture,
 * and the new texture joins the current dictionary. Reading from a stream ends in the same path,
 * steered by the module's mipmapping flags. Free lists, callbacks, flags and the ring of
 * dictionaries live in module data inside the engine instance, so the module must be open before
 * textures or dictionaries can be created.
 */
#include "render/core/texture.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/palquant.h"

namespace {

constexpr std::size_t kTexturesPerBlock = 128;
constexpr std::size_t kDictionariesPerBlock = 5;
constexpr std::int32_t kFileNameBuffer = 256;    // file names: at most 255 characters
constexpr std::uint32_t kStreamNameBuffer = 128; // names in a texture chunk: at most 127 bytes
// Bits 0-7 hold the filter, bits 8-11 the addressing for U and bits 12-15 that for V, so 0x1100
// selects mode 1 in both directions.
constexpr std::uint32_t kDefaultFilterAddressing = 0x1100u | grFILTERNEAREST;
// Mask that matches either palettised format. A raster's cFormat holds these bits shifted down by
// 8, hence the shifts where the two meet.
constexpr std::int32_t kPal = grRASTERFORMATPAL8 | grRASTERFORMATPAL4;
constexpr std::uint32_t kChunkWideString = 19;

// Session lifetime (Init to Term): the plugin registries of both classes.
GrPluginRegistry textureRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrTexture)));
GrPluginRegistry dictRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrTexDictionary)));

// Engine lifetime: where the module data sits, and whether it is open.
std::int32_t moduleOffset = -1;
int moduleOpen = 0;

// Null means the module is closed, and callers turn that into an error, a default value or no
// action. The count is tested first because moduleOffset means nothing before the first open.
GrTextureModule* Module()
{
    if (!moduleOpen) {
        return nullptr;
    }
    return reinterpret_cast<GrTextureModule*>(reinterpret_cast<std::uint8_t*>(grEngineInstance) + moduleOffset);
}

// An empty driver slot gives 0, so callers see a missing function and a failing one alike.
int Std(GrStandardFunction slot, void* out, void* in, std::int32_t number)
{
    GrStandardFunc fn = grEngineInstance->stdFunc[slot];
    return fn ? fn(out, in, number) : 0;
}

// Steps back from the embedded link to the texture around it. It must not be given the list head,
// which sits in a dictionary and not in a texture.
GrTexture* FromDictLink(GrLink* link)
{
    return reinterpret_cast<GrTexture*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(GrTexture, lInDictionary));
}

GrTexDictionary* FromInstanceLink(GrLink* link)
{
    return reinterpret_cast<GrTexDictionary*>(reinterpret_cast<std::uint8_t*>(link) -
                                              offsetof(GrTexDictionary, lInInstance));
}

// A link that points at itself is both an empty list head and an unlinked node, so list code needs
// no null checks.
void LinkInit(GrLink* link) { link->next = link->prev = link; }

// Resetting the link afterwards makes a second removal harmless: it would only rewrite the node's
// own pointers.
void LinkRemove(GrLink* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    LinkInit(link);
}

// Inserts at the front, so walks meet the newest entry first. The old first node is updated before
// head->next is overwritten, since that is the only way to reach it.
void LinkAddAfter(GrLink* head, GrLink* link)
{
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
}

// Copies at most capacity - 1 characters; a longer text is cut and records
// 0x8000001E.
void CopyName(char* dst, const char* src, std::size_t capacity)
{
    if (!src) {
        dst[0] = '\0';
        return;
    }
    const std::size_t length = std::strlen(src);
    // Leaves room for the terminator: with capacity 256 a text of 255 characters is copied whole,
    // and one of 256 is cut to 255 and recorded.
    const std::size_t n = length < capacity ? length : capacity - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    if (length >= capacity) {
        GrErrorRecord(grERRORNAMETRUNCATED);
    }
}

// ASCII letters folded; whole names must match.
bool SameName(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return false;
        }
        if (ca == '\0') {
            return true;
        }
    }
}

// ---- images for the default read ----

// Base name completed with the extension of an existing image file along the
// image path; false when none exists.
bool CompleteName(char* out, const char* base)
{
    const char* ext = GrImageFindFileType(base);
    if (!ext) {
        return false;
    }
    const std::size_t b = std::strlen(base);
    const std::size_t e = std::strlen(ext);
    // The sum has to stay below 256 to leave room for the terminator: 251 + 4 = 255 fits, 252 + 4
    // is refused. The name is not cut, as a shortened one would mean another file.
    if (b + e >= static_cast<std::size_t>(kFileNameBuffer)) {
        GrErrorRecord(grERRORNAMETRUNCATED);
        return false;
    }
    std::memcpy(out, base, b);
    // The extra byte brings the extension's terminator along.
    std::memcpy(out + b, ext, e + 1);
    return true;
}

// An empty mask means none and goes on as an empty name. A mask that is named but not found fails
// the read instead of giving an unmasked picture.
GrImage* ReadImage(const char* name, const char* mask)
{
    char file[kFileNameBuffer];
    char maskFile[kFileNameBuffer] = "";
    if (!CompleteName(file, name)) {
        return nullptr;
    }
    if (mask[0] && !CompleteName(maskFile, mask)) {
        return nullptr;
    }
    return GrImageReadMaskedImage(file, maskFile);
}

// A new 32-bit copy of an image of any depth.
GrImage* To32(const GrImage* image) { return GrImageCreateResample(image, image->width, image->height); }

// A 4- or 8-bit image quantised from a 32-bit one.
GrImage* Quantise(const GrImage* image, std::int32_t depth)
{
    // The source stays the caller's and the result becomes the caller's. Each failure destroys the
    // half-made image before returning null.
    GrImage* indexed = GrImageCreate(image->width, image->height, depth);
    if (!indexed) {
        return nullptr;
    }
    if (!GrImageAllocatePixels(indexed)) {
        GrImageDestroy(indexed);
        return nullptr;
    }
    GrPalQuant pq{};
    if (!GrPalQuantInit(&pq)) {
        GrImageDestroy(indexed);
        return nullptr;
    }
    bool ok = GrPalQuantAddImage(&pq, image, 1.0f) != 0;
    if (ok) {
        // The colour count follows from the depth: 1 << 4 = 16 or 1 << 8 = 256.
        GrPalQuantResolvePalette(indexed->palette, 1 << depth, &pq);
        GrPalQuantMatchImage(indexed->cpPixels, indexed->stride, depth, 0, &pq, image);
    }
    // Released on both outcomes, before the result is judged, so the early return below leaks
    // nothing.
    GrPalQuantTerm(&pq);
    if (!ok) {
        GrImageDestroy(indexed);
        return nullptr;
    }
    return indexed;
}

// An 8-bit image of a 32-bit one whose indices point at the nearest entries
// of `palette` (256 entries r, g, b, alpha): lower mip levels share the top
// level's palette.
GrImage* MapToPalette(const GrImage* image, const GrRGBA* palette)
{
    GrImage* indexed = GrImageCreate(image->width, image->height, 8);
    if (!indexed) {
        return nullptr;
    }
    if (!GrImageAllocatePixels(indexed)) {
        GrImageDestroy(indexed);
        return nullptr;
    }
    // The image carries the same palette its indices refer to, so the two agree wherever it is
    // used.
    std::memcpy(indexed->palette, palette, 256 * sizeof(GrRGBA));
    for (std::int32_t y = 0; y < image->height; ++y) {
        // Rows are reached through the stride in bytes, which may be larger than the visible
        // width.
        const std::uint8_t* src = image->cpPixels + static_cast<std::ptrdiff_t>(y) * image->stride;
        std::uint8_t* dst = indexed->cpPixels + static_cast<std::ptrdiff_t>(y) * indexed->stride;
        for (std::int32_t x = 0; x < image->width; ++x) {
            std::int32_t best = 0;
            // -1 stands for no candidate yet, so entry 0 is taken first.
            std::int32_t bestDistance = -1;
            for (std::int32_t i = 0; i < 256; ++i) {
                const std::int32_t d[4] = {palette[i].red - src[x * 4], palette[i].green - src[x * 4 + 1],
                                           palette[i].blue - src[x * 4 + 2], palette[i].alpha - src[x * 4 + 3]};
                // Squared distance over all four channels. A pixel (10,0,0,255) is 100 away from
                // (0,0,0,255) and 4 away from (12,0,0,255), so the second entry wins. The largest
                // value, 4 * 255 * 255 = 260100, fits easily.
                const std::int32_t distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
                // The strict comparison keeps the lowest index when several entries are equally
                // near.
                if (bestDistance < 0 || distance < bestDistance) {
                    best = i;
                    bestDistance = distance;
                }
            }
            dst[x] = static_cast<std::uint8_t>(best);
        }
    }
    return indexed;
}

// The raster's palette as 256 RGBA entries; false when it has none.
bool RasterPalette(GrRaster* raster, GrRGBA* out)
{
    // Copies the palette out and unlocks at once, so the caller can lock a level without the
    // palette lock still being held.
    std::uint8_t* palette = GrRasterLockPalette(raster, grRASTERLOCKREAD);
    if (!palette) {
        return false;
    }
    std::memcpy(out, palette, 256 * sizeof(GrRGBA));
    GrRasterUnlockPalette(raster);
    return true;
}

// Writes one mip level from an image of any size.  A palettised raster's
// lower levels take indices into the palette the top level set.
bool WriteLevel(GrRaster* raster, std::uint8_t level, const GrImage* image)
{
    // Shifting cFormat up by 8 puts its bits where the format flags have them. Level 0 is left out
    // because it is the one that supplies the palette.
    const bool mapped = ((static_cast<std::int32_t>(raster->cFormat) << 8) & kPal) && level > 0;
    GrRGBA palette[256];
    // Read before the level is locked, so a raster without a palette fails with nothing to undo.
    if (mapped && !RasterPalette(raster, palette)) {
        return false;
    }
    if (!GrRasterLock(raster, level, grRASTERLOCKWRITE)) {
        return false;
    }
    GrImage* made[2] = {nullptr, nullptr};
    const GrImage* source = image;
    // Read after the lock, when width and height are those of the level. Resampling also runs when
    // the size already fits but the depth is not 32, because MapToPalette reads four bytes per
    // pixel.
    if (image->width != raster->width || image->height != raster->height || (mapped && image->depth != 32)) {
        made[0] = GrImageCreateResample(image, raster->width, raster->height);
        source = made[0];
    }
    if (source && mapped) {
        made[1] = MapToPalette(source, palette);
        source = made[1];
    }
    bool ok = source != nullptr;
    if (ok) {
        GrImage* writable = const_cast<GrImage*>(source);
        // Still true only when neither resampling nor mapping made a new image; otherwise the
        // image belongs to this function and can be changed in place.
        if (source == image) {
            // The caller's image stays as it was: gamma goes on a copy.
            made[0] = To32(image);
            writable = made[0];
        }
        ok = writable && GrImageGammaCorrect(writable) && GrRasterSetFromImage(raster, writable) != nullptr;
    }
    // Reached on success and failure alike from here on, so the lock taken above is always
    // released and the temporary images are destroyed.
    GrRasterUnlock(raster);
    for (GrImage* m : made) {
        if (m) {
            GrImageDestroy(m);
        }
    }
    return ok;
}

// A palettised raster's levels share the raster's one palette: the
// quantiser builds it over every level's picture (the top, 32-bit, and each
// lower level resampled from it), and each level is written as indices
// into it, the top again too, since its old palette goes. The level
// pictures are made before anything is written, so a failure leaves the
// raster as it was. At most 16 levels (a 4096 side has 13).
bool WritePalettisedLevels(GrRaster* raster, const GrImage* top, std::int32_t levels, bool gammaCorrect)
{
    constexpr std::int32_t kMaxLevels = 16;
    // The palette is built from four-channel pictures, so a top of any other depth is refused
    // before anything is allocated.
    if (levels < 1 || levels > kMaxLevels || top->depth != 32) {
        return false;
    }
    const std::int32_t colours = ((static_cast<std::int32_t>(raster->cFormat) << 8) & grRASTERFORMATPAL4) ? 16 : 256;
    // Both arrays start out null, so the clean-up can walk all the slots whatever step failed.
    GrImage* pictures[kMaxLevels] = {};
    GrImage* indexed[kMaxLevels] = {};
    bool ok = true;
    for (std::int32_t level = 1; level < levels && ok; ++level) {
        // Locked for reading only to learn the size of this level; the lock is dropped before the
        // picture is made.
        ok = GrRasterLock(raster, static_cast<std::uint8_t>(level), grRASTERLOCKREAD) != nullptr;
        if (ok) {
            const std::int32_t w = raster->width, h = raster->height;
            GrRasterUnlock(raster);
            ok = (pictures[level] = GrImageCreateResample(top, w, h)) != nullptr;
        }
    }
    GrPalQuant pq{};
    // Remembered apart from ok, so that the quantiser is terminated exactly when its start
    // succeeded, even if a later step fails.
    const bool quantiser = ok && GrPalQuantInit(&pq) != 0;
    ok = quantiser && GrPalQuantAddImage(&pq, top, 1.0f) != 0;
    for (std::int32_t level = 1; level < levels && ok; ++level) {
        ok = GrPalQuantAddImage(&pq, pictures[level], 1.0f) != 0;
    }
    GrRGBA palette[256] = {};
    if (ok) {
        GrPalQuantResolvePalette(palette, colours, &pq);
    }
    for (std::int32_t level = 0; level < levels && ok; ++level) {
        const GrImage* picture = level == 0 ? top : pictures[level];
        // The index images are 8 bits deep even for a 16-colour raster; only the number of palette
        // entries resolved above differs.
        GrImage* image = GrImageCreate(picture->width, picture->height, 8);
        ok = image != nullptr && GrImageAllocatePixels(image) != nullptr;
        if (ok) {
            std::memcpy(image->palette, palette, sizeof palette);
            GrPalQuantMatchImage(image->cpPixels, image->stride, 8, 0, &pq, picture);
        }
        // Stored even when allocating the pixels failed, so the clean-up below destroys the image.
        indexed[level] = image;
    }
    if (quantiser) {
        GrPalQuantTerm(&pq);
    }
    // The palette goes in with the top level (gamma-corrected once, when
    // the picture had not been); the lower levels take indices only.
    if (ok && gammaCorrect) {
        ok = GrImageGammaCorrect(indexed[0]) != nullptr;
    }
    for (std::int32_t level = 0; level < levels && ok; ++level) {
        // Each level gets its own lock, and the unlock follows even when setting the image failed.
        ok = GrRasterLock(raster, static_cast<std::uint8_t>(level), grRASTERLOCKWRITE) != nullptr;
        if (ok) {
            ok = GrRasterSetFromImage(raster, indexed[level]) != nullptr;
            GrRasterUnlock(raster);
        }
    }
    for (std::int32_t level = 0; level < kMaxLevels; ++level) {
        if (pictures[level]) {
            GrImageDestroy(pictures[level]);
        }
        if (indexed[level]) {
            GrImageDestroy(indexed[level]);
        }
    }
    return ok;
}

// Copies whole buffers, so all four must hold kFileNameBuffer bytes. Callers use it to start each
// level from the plain names, since the name callback edits its buffers in place.
void CopyBases(char* name, char* mask, const char* baseName, const char* baseMask)
{
    std::memcpy(name, baseName, kFileNameBuffer);
    std::memcpy(mask, baseMask, kFileNameBuffer);
}

} // namespace

// ---- textures ---------------------------------------------------------------

GrTexture* GrTextureCreate(GrRaster* raster)
{
    GrTextureModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    auto* texture = static_cast<GrTexture*>(GrFreeListAlloc(module->textureFreeList));
    if (!texture) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *texture = GrTexture{};
    texture->raster = raster;
    LinkInit(&texture->lInDictionary);
    texture->filterAddressing = kDefaultFilterAddressing;
    // This one reference belongs to the caller, who gives it up through GrTextureDestroy.
    texture->refCount = 1;
    // Runs last, when the texture's own fields are valid for plugin constructors. If it fails, the
    // record goes back but the raster is left to the caller.
    if (!GrPluginRegistryInitObject(&textureRegistry, texture)) {
        GrFreeListFree(module->textureFreeList, texture);
        return nullptr;
    }
    return texture;
}

// Drops one reference and tears down only when none is left. The plugin destructors come first,
// while the raster and the dictionary are still attached.
int GrTextureDestroy(GrTexture* texture)
{
    if (--texture->refCount > 0) {
        return 1;
    }
    GrPluginRegistryDeInitObject(&textureRegistry, texture);
    // Unlinking here keeps the dictionary's ring from running through a freed record.
    if (texture->dict) {
        LinkRemove(&texture->lInDictionary);
        texture->dict = nullptr;
    }
    if (texture->raster) {
        // The texture owns its raster, so the raster ends with the last reference.
        GrRasterDestroy(texture->raster);
        texture->raster = nullptr;
    }
    if (GrTextureModule* module = Module()) {
        GrFreeListFree(module->textureFreeList, texture);
    }
    return 1;
}

GrTexture* GrTextureSetRaster(GrTexture* texture, GrRaster* raster)
{
    // Null merely detaches: the old raster is not destroyed, and whoever detaches it has to keep
    // track of it.
    if (!raster) {
        texture->raster = nullptr;
        return texture;
    }
    // The driver does the attaching; null comes back when it refuses or has no such function.
    return Std(grSTDFUNCTEXTURESETRASTER, texture, raster, 0) ? texture : nullptr;
}

GrTexture* GrTextureSetName(GrTexture* texture, const char* name)
{
    CopyName(texture->name, name, kGrTextureNameLength);
    return texture;
}

GrTexture* GrTextureSetMaskName(GrTexture* texture, const char* maskName)
{
    CopyName(texture->mask, maskName, kGrTextureNameLength);
    return texture;
}

GrTexture* GrTextureSetFilterMode(GrTexture* texture, std::uint32_t filter)
{
    // Replaces the low byte only: 0x1101 with filter 6 becomes 0x1106, and the addressing is kept.
    texture->filterAddressing = (texture->filterAddressing & ~0xFFu) | (filter & 0xFF);
    return texture;
}

GrTexture* GrTextureSetAddressing(GrTexture* texture, std::uint32_t addressing)
{
    // Writes the same mode into both nibbles: 0x1106 with addressing 3 becomes 0x3306.
    texture->filterAddressing =
        (texture->filterAddressing & ~0xFF00u) | (addressing & 0xF) << 8 | (addressing & 0xF) << 12;
    return texture;
}

GrTexture* GrTextureSetAddressingU(GrTexture* texture, std::uint32_t addressing)
{
    // Touches the U nibble alone: 0x1106 with addressing 3 becomes 0x1306.
    texture->filterAddressing = (texture->filterAddressing & ~0x0F00u) | (addressing & 0xF) << 8;
    return texture;
}

GrTexture* GrTextureSetAddressingV(GrTexture* texture, std::uint32_t addressing)
{
    texture->filterAddressing = (texture->filterAddressing & ~0xF000u) | (addressing & 0xF) << 12;
    return texture;
}

GrTexture* GrTextureAddRef(GrTexture* texture)
{
    ++texture->refCount;
    return texture;
}

GrTexture* GrTextureRead(const char* name, const char* maskName)
{
    GrTextureModule* module = Module();
    if (!module || !name) {
        GrErrorRecord(module ? grERRORBADARGUMENT : grERRORENGINESTATE);
        return nullptr;
    }
    if (module->findCB) {
        if (GrTexture* found = module->findCB(name)) {
            // Gives the caller a reference of its own, so one GrTextureDestroy per successful read
            // balances the count.
            ++found->refCount;
            return found;
        }
    }
    // A missing read callback ends in the same error as a failed read. The mask reaches the
    // callback as an empty string, not as null.
    GrTexture* texture = module->readCB ? module->readCB(name, maskName ? maskName : "") : nullptr;
    if (!texture) {
        GrErrorRecord(grERRORTEXTURENOTFOUND);
        return nullptr;
    }
    if (module->currentDict) {
        // Only a newly read texture joins here; a found one stays where it is. Joining does not
        // raise the count, so the dictionary and the caller share the single reference.
        GrTexDictionaryAddTexture(module->currentDict, texture);
    }
    return texture;
}

GrTexture* GrTextureFindDefault(const char* name)
{
    GrTextureModule* module = Module();
    if (!module) {
        return nullptr;
    }
    // With a current dictionary the search is confined to it, and a name that exists only in
    // another one is not found. The whole ring is searched only when none is current.
    if (module->currentDict) {
        return GrTexDictionaryFindNamedTexture(module->currentDict, name);
    }
    for (GrLink* l = module->dictionaries.next; l != &module->dictionaries; l = l->next) {
        if (GrTexture* t = GrTexDictionaryFindNamedTexture(FromInstanceLink(l), name)) {
            return t;
        }
    }
    return nullptr;
}

// Each step hands its result to the next and releases what it replaced, so a failure has only the
// current image or the raster to destroy.
GrTexture* GrTextureReadDefault(const char* name, const char* maskName)
{
    GrTextureModule* module = Module();
    if (!module) {
        return nullptr;
    }
    char baseName[kFileNameBuffer];
    char baseMask[kFileNameBuffer];
    CopyName(baseName, name, kFileNameBuffer);
    CopyName(baseMask, maskName ? maskName : "", kFileNameBuffer);
    char levelName[kFileNameBuffer];
    char levelMask[kFileNameBuffer];
    // The callback may change these copies; the base names stay untouched for the lower levels.
    CopyBases(levelName, levelMask, baseName, baseMask);
    std::int32_t flags = grRASTERTYPETEXTURE;
    if (module->mipmapping) {
        flags |= grRASTERFORMATMIPMAP;
        // The automatic flag counts only together with mipmapping; set alone it has no effect.
        if (module->autoMipmapping) {
            flags |= grRASTERFORMATAUTOMIPMAP;
        }
    }
    if (module->mipmapNameCB) {
        module->mipmapNameCB(levelName, levelMask, 0, flags);
    }

    // Level 0: read, size and format as the driver chooses, palettise.
    GrImage* image = ReadImage(levelName, levelMask);
    if (!image) {
        return nullptr;
    }
    std::int32_t width = 0, height = 0, depth = 0, rasterFlags = 0;
    if (!GrImageFindRasterFormat(image, flags, &width, &height, &depth, &rasterFlags)) {
        GrErrorRecord(grERRORINVALIDDEPTH);
        GrImageDestroy(image);
        return nullptr;
    }
    // The old image is destroyed even if resampling fails. The null result then passes the palette
    // step and is caught by the check after it.
    if (image->width != width || image->height != height) {
        GrImage* resampled = GrImageCreateResample(image, width, height);
        GrImageDestroy(image);
        image = resampled;
    }
    // Only 32-bit pictures are quantised; an image that is already indexed keeps its own palette.
    if (image && (rasterFlags & kPal) && image->depth == 32) {
        GrImage* indexed = Quantise(image, (rasterFlags & grRASTERFORMATPAL4) ? 4 : 8);
        GrImageDestroy(image);
        image = indexed;
    }
    if (!image) {
        return nullptr;
    }

    // The raster and its top level.  With automatic levels the driver's
    // unlock generates the rest.
    GrRaster* raster = GrRasterCreate(width, height, depth, rasterFlags);
    if (!raster) {
        GrImageDestroy(image);
        return nullptr;
    }
    // Done in place because the image belongs to this function. Colours must be final before they
    // go into the raster.
    GrImageGammaCorrect(image);
    const bool written = GrRasterSetFromImage(raster, image) != nullptr;
    GrImageDestroy(image);
    if (!written) {
        GrRasterDestroy(raster);
        return nullptr;
    }

    // Lower levels from their own files.
    if ((rasterFlags & grRASTERFORMATMIPMAP) && !(rasterFlags & grRASTERFORMATAUTOMIPMAP)) {
        const std::int32_t levels = GrRasterGetNumLevels(raster);
        for (std::int32_t level = 1; level < levels; ++level) {
            // Without this reset the suffixes would pile up: level 2 of "wall" would look for
            // "wallm1m2" instead of "wallm2".
            CopyBases(levelName, levelMask, baseName, baseMask);
            if (module->mipmapNameCB) {
                module->mipmapNameCB(levelName, levelMask, static_cast<std::uint8_t>(level), rasterFlags);
            }
            GrImage* levelImage = ReadImage(levelName, levelMask);
            // Each level needs its own file. One that is missing or can't be written fails the
            // whole read, so no texture with unfilled levels is returned.
            const bool ok = levelImage && WriteLevel(raster, static_cast<std::uint8_t>(level), levelImage);
            if (levelImage) {
                GrImageDestroy(levelImage);
            }
            if (!ok) {
                GrRasterDestroy(raster);
                return nullptr;
            }
        }
    }

    // From success on, the texture owns the raster; before that a failure has to destroy it here.
    GrTexture* texture = GrTextureCreate(raster);
    if (!texture) {
        GrRasterDestroy(raster);
        return nullptr;
    }
    texture->filterAddressing = kDefaultFilterAddressing;
    // Stores the name as it was asked for, without extension or level suffix, because later
    // searches compare against it.
    GrTextureSetName(texture, name);
    GrTextureSetMaskName(texture, maskName ? maskName : "");
    return texture;
}

void GrTextureSetReadCallBack(GrTextureCallBackRead callback)
{
    // With the module closed the callback is dropped without an error. The other callback setters
    // act the same way.
    if (GrTextureModule* module = Module()) {
        module->readCB = callback;
    }
}

GrTextureCallBackRead GrTextureGetReadCallBack()
{
    GrTextureModule* module = Module();
    return module ? module->readCB : nullptr;
}

void GrTextureSetFindCallBack(GrTextureCallBackFind callback)
{
    if (GrTextureModule* module = Module()) {
        module->findCB = callback;
    }
}

GrTextureCallBackFind GrTextureGetFindCallBack()
{
    GrTextureModule* module = Module();
    return module ? module->findCB : nullptr;
}

int GrTextureSetMipmapping(int enable)
{
    GrTextureModule* module = Module();
    if (!module) {
        return 0;
    }
    // Stored as 0 or 1 whatever non-zero value came in, so the getter gives back a plain flag.
    module->mipmapping = enable ? 1 : 0;
    return 1;
}

int GrTextureGetMipmapping()
{
    GrTextureModule* module = Module();
    return module ? module->mipmapping : 0;
}

int GrTextureSetAutoMipmapping(int enable)
{
    GrTextureModule* module = Module();
    if (!module) {
        return 0;
    }
    module->autoMipmapping = enable ? 1 : 0;
    return 1;
}

int GrTextureGetAutoMipmapping()
{
    GrTextureModule* module = Module();
    return module ? module->autoMipmapping : 0;
}

void GrTextureSetMipmapGenerationCallBack(GrTextureCallBackMipmapGeneration callback)
{
    if (GrTextureModule* module = Module()) {
        module->mipmapGenerationCB = callback;
    }
}

void GrTextureSetMipmapNameCallBack(GrTextureCallBackMipmapName callback)
{
    if (GrTextureModule* module = Module()) {
        module->mipmapNameCB = callback;
    }
}

int GrTextureGenerateMipLevels(GrRaster* raster, GrImage* image)
{
    GrTextureModule* module = Module();
    // Gives 0 for a closed module, an absent callback and a failed generation, without telling
    // them apart.
    return module && module->mipmapGenerationCB && module->mipmapGenerationCB(raster, image) ? 1 : 0;
}

// Levels 1 to 15 get "m" and the level's hexadecimal digit after the name
// (and after a mask name that is not empty).
int GrTextureMipmapNameDefault(char* name, char* maskName, std::uint8_t level, std::int32_t)
{
    if (level < 1 || level > 15) {
        return 1;
    }
    // Level 10 gives "ma", so "wall" becomes "wallma". The range check above keeps the index
    // inside the digit string.
    const char suffix[3] = {'m', "0123456789abcdef"[level], '\0'};
    for (char* buffer : {name, maskName}) {
        // An empty mask has to stay empty, since with a suffix it would name a mask file and be
        // looked for.
        if (!buffer || !buffer[0]) {
            continue;
        }
        const std::size_t n = std::strlen(buffer);
        // Needs two characters and the terminator: a name of 253 characters still fits, giving
        // 255. A longer one is left unchanged and recorded.
        if (n + 2 < static_cast<std::size_t>(kFileNameBuffer)) {
            std::memcpy(buffer + n, suffix, 3);
        } else {
            GrErrorRecord(grERRORNAMETRUNCATED);
        }
    }
    return 1;
}

GrRaster* GrTextureGenerateMipLevelsDefault(GrRaster* raster, GrImage* image)
{
    GrImage* top = nullptr;
    if (image) {
        top = To32(image);
    } else {
        // With no picture given, the raster's own content is read back at 32 bits and serves as
        // the source for the lower levels.
        top = GrImageCreate(raster->width, raster->height, 32);
        if (top && (!GrImageAllocatePixels(top) || !GrImageSetFromRaster(top, raster))) {
            GrImageDestroy(top);
            top = nullptr;
        }
    }
    if (!top) {
        return nullptr;
    }
    const std::uint8_t autoBit = grRASTERFORMATAUTOMIPMAP >> 8;
    const std::uint8_t savedFormat = raster->cFormat;
    // The bit is off while the levels are written by hand, so that the level count and the locks
    // below treat them as ordinary levels.
    raster->cFormat = static_cast<std::uint8_t>(raster->cFormat & ~autoBit);
    const std::int32_t levels = GrRasterGetNumLevels(raster);
    bool ok = levels >= 1;
    if (ok && ((static_cast<std::int32_t>(raster->cFormat) << 8) & kPal)) {
        // A picture read back from the raster is already gamma-corrected.
        ok = WritePalettisedLevels(raster, top, levels, image != nullptr);
    } else {
        for (std::int32_t level = 1; level < levels && ok; ++level) {
            // Each level is resampled straight from the top picture, not from the level above, so
            // losses don't add up. Level 0 is left as it is.
            ok = WriteLevel(raster, static_cast<std::uint8_t>(level), top);
        }
    }
    // Puts back the automatic bit alone, on success and failure, and keeps whatever the other
    // format bits are by now.
    raster->cFormat = static_cast<std::uint8_t>((raster->cFormat & ~autoBit) | (savedFormat & autoBit));
    GrImageDestroy(top);
    return ok ? raster : nullptr;
}

std::int32_t GrTextureRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                     GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    // GrTextureModuleOpen takes the free list's entry size from this registry, so a plugin that
    // needs room in the texture has to be registered before the module opens.
    return GrPluginRegistryAddPlugin(&textureRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GrTextureRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                           GrPluginDataChunkWriteCallBack writeCB,
                                           GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    return GrPluginRegistryAddPluginStream(&textureRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GrTextureGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&textureRegistry, pluginID);
}

// ---- dictionaries -----------------------------------------------------------

GrTexDictionary* GrTexDictionaryCreate()
{
    GrTextureModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    auto* dict = static_cast<GrTexDictionary*>(GrFreeListAlloc(module->dictFreeList));
    if (!dict) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    *dict = GrTexDictionary{};
    dict->type = kGrTexDictionaryType;
    LinkInit(&dict->texturesInDict);
    // Joins the ring before the plugin constructors run, which is why the failure path below has
    // to unlink it. The new dictionary does not become the current one.
    LinkAddAfter(&module->dictionaries, &dict->lInInstance);
    if (!GrPluginRegistryInitObject(&dictRegistry, dict)) {
        LinkRemove(&dict->lInInstance);
        GrFreeListFree(module->dictFreeList, dict);
        return nullptr;
    }
    return dict;
}

int GrTexDictionaryDestroy(GrTexDictionary* dict)
{
    GrTextureModule* module = Module();
    // Clears the module's pointers before the record is freed. For the default dictionary this
    // also keeps GrTextureModuleClose from destroying it a second time.
    if (module && module->currentDict == dict) {
        module->currentDict = nullptr;
    }
    if (module && module->defaultDict == dict) {
        module->defaultDict = nullptr;
    }
    // Each texture leaves the dictionary before its reference goes, so one
    // still held elsewhere is not left pointing at a freed dictionary.
    while (dict->texturesInDict.next != &dict->texturesInDict) {
        GrTexture* texture = FromDictLink(dict->texturesInDict.next);
        LinkRemove(&texture->lInDictionary);
        texture->dict = nullptr;
        // Drops just the dictionary's reference; a texture that others hold lives on without a
        // dictionary.
        GrTextureDestroy(texture);
    }
    GrPluginRegistryDeInitObject(&dictRegistry, dict);
    LinkRemove(&dict->lInInstance);
    if (module) {
        GrFreeListFree(module->dictFreeList, dict);
    }
    return 1;
}

GrTexture* GrTexDictionaryAddTexture(GrTexDictionary* dict, GrTexture* texture)
{
    // A texture is in at most one dictionary, so adding it moves it out of the old one. The
    // reference count does not change.
    if (texture->dict) {
        LinkRemove(&texture->lInDictionary);
    }
    texture->dict = dict;
    // Goes to the front, so of two textures with equal names the one added last is found.
    LinkAddAfter(&dict->texturesInDict, &texture->lInDictionary);
    return texture;
}

// Takes the texture out without dropping a reference: it stays alive, and the caller now answers
// for the one the dictionary held.
GrTexture* GrTexDictionaryRemoveTexture(GrTexture* texture)
{
    if (texture->dict) {
        LinkRemove(&texture->lInDictionary);
        texture->dict = nullptr;
    }
    return texture;
}

// The result carries no new reference; GrTextureRead adds one itself when the find callback
// succeeds.
GrTexture* GrTexDictionaryFindNamedTexture(GrTexDictionary* dict, const char* name)
{
    for (GrLink* l = dict->texturesInDict.next; l != &dict->texturesInDict; l = l->next) {
        GrTexture* texture = FromDictLink(l);
        if (SameName(texture->name, name)) {
            return texture;
        }
    }
    return nullptr;
}

GrTexDictionary* GrTexDictionaryForAllTextures(GrTexDictionary* dict, GrTexDictionaryCallBack callback, void* data)
{
    GrLink* l = dict->texturesInDict.next;
    while (l != &dict->texturesInDict) {
        GrLink* next = l->next; // the callback may take the texture out
        // A zero return ends the walk early. The callback may remove the texture it is given but
        // not the following one, whose link is already held in `next`.
        if (!callback(FromDictLink(l), data)) {
            break;
        }
        l = next;
    }
    return dict;
}

GrTexDictionary* GrTexDictionarySetCurrent(GrTexDictionary* dict)
{
    if (GrTextureModule* module = Module()) {
        // Null is allowed: newly read textures then join no dictionary, and the default search
        // covers all of them.
        module->currentDict = dict;
    }
    return dict;
}

GrTexDictionary* GrTexDictionaryGetCurrent()
{
    GrTextureModule* module = Module();
    return module ? module->currentDict : nullptr;
}

// ---- streams ----------------------------------------------------------------

namespace {

// A name in a string chunk: its bytes, the terminator and up to three more
// zero bytes, so the chunk is a whole number of words.
std::uint32_t Pad4(const char* s) { return static_cast<std::uint32_t>((std::strlen(s) + 4) & ~std::size_t{3}); }

bool WriteString(GrStream* stream, const char* s)
{
    // Rounds up with room for the terminator: "abc" takes 4 bytes, and "wall" takes 8 because its
    // terminator no longer fits in the first word.
    const std::uint32_t size = Pad4(s);
    // Zeroed so that the padding is written as zeros. The four extra bytes cover the rounding for
    // the longest name a texture can hold.
    char buffer[kGrTextureNameLength + 4] = {};
    std::memcpy(buffer, s, std::strlen(s));
    return GrChunkWriteHeader(stream, grCHUNKSTRING, size, kGrLibraryVersion, kGrLibraryBuild) &&
           GrStreamWrite(stream, buffer, size);
}

// Reads the next string chunk (plain bytes, type 2, or 16-bit characters,
// type 19), skipping chunks of other types before it.  The result is cut to
// 127 characters and always terminated.
bool ReadString(GrStream* stream, char* out)
{
    out[0] = '\0';
    for (;;) {
        std::uint32_t type = 0, length = 0;
        if (!GrChunkReadHeader(stream, &type, &length, nullptr, nullptr)) {
            return false;
        }
        if (type == grCHUNKSTRING) {
            const std::uint32_t keep = length < kStreamNameBuffer - 1 ? length : kStreamNameBuffer - 1;
            // Skipping the rest leaves the stream at the next chunk: of 200 bytes, 127 are kept
            // and 73 skipped.
            if (GrStreamRead(stream, out, keep) != keep || !GrStreamSkip(stream, length - keep)) {
                return false;
            }
            out[keep] = '\0';
            return true;
        }
        if (type == kChunkWideString) {
            // Counts bytes, two per character, so the limit is 254 bytes for 127 characters.
            const std::uint32_t keep = length < 2 * (kStreamNameBuffer - 1) ? length : 2 * (kStreamNameBuffer - 1);
            if (!GrStreamReadWideString(out, stream, keep) || !GrStreamSkip(stream, length - keep)) {
                return false;
            }
            // GrStreamReadWideString writes no terminator, so it is added here after keep / 2
            // characters.
            out[keep / 2] = '\0';
            return true;
        }
        if (!GrStreamSkip(stream, length)) {
            return false;
        }
    }
}

} // namespace

char* GrStreamReadWideString(char* buffer, GrStream* stream, std::uint32_t length)
{
    if (!buffer) {
        // Without a buffer the text is only skipped. The stream pointer then serves as a non-null
        // sign of success and is not text.
        return GrStreamSkip(stream, length) ? reinterpret_cast<char*>(stream) : nullptr;
    }
    std::uint8_t pair[2];
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
        if (GrStreamRead(stream, pair, 2) != 2) {
            return nullptr;
        }
        // Keeps the first, low byte of each pair: 41 00 becomes 'A'. Characters above 0xFF lose
        // their high byte.
        buffer[i / 2] = static_cast<char>(pair[0]);
    }
    // The loop handles whole pairs, so an odd last byte is consumed here to keep the stream in
    // step with the chunk's length.
    if ((length & 1) && !GrStreamSkip(stream, 1)) {
        return nullptr;
    }
    return buffer;
}

std::int32_t GrTextureStreamGetSize(const GrTexture* texture)
{
    // Has to match what GrTextureStreamWrite puts after the texture header, since it is written
    // there as the chunk's length; a change in layout must be made in both places.
    return static_cast<std::int32_t>(Pad4(texture->name) + Pad4(texture->mask) + 52) +
           GrPluginRegistryGetSize(&textureRegistry, texture);
}

// Texture chunk (type 6):
//   struct chunk (type 1), 4 bytes: bits 0-15 the filter/address word, bit
//     16 set when the raster has no automatic mip levels
//   string chunk (type 2): the name, zero-padded to a multiple of 4 bytes
//     with at least one terminator
//   string chunk (type 2): the mask name, padded the same way
//   extension chunk (type 3): the texture plugins' data
const GrTexture* GrTextureStreamWrite(const GrTexture* texture, GrStream* stream)
{
    std::uint32_t word = texture->filterAddressing & 0xFFFF;
    if (texture->raster && !(texture->raster->cFormat & (grRASTERFORMATAUTOMIPMAP >> 8))) {
        word |= 0x10000;
    }
    // Split by shifts, so the file is little-endian on any machine: 0x11106 is written as 06 11 01
    // 00.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    // The chain stops at the first failed write, and what was written before it stays in the
    // stream.
    if (!GrChunkWriteHeader(stream, grCHUNKTEXTURE, static_cast<std::uint32_t>(GrTextureStreamGetSize(texture)),
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteHeader(stream, grCHUNKSTRUCT, 4, kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, bytes, 4) || !WriteString(stream, texture->name) ||
        !WriteString(stream, texture->mask) || !GrPluginRegistryWriteDataChunks(&textureRegistry, stream, texture)) {
        return nullptr;
    }
    return texture;
}

// Reads the payload of a texture chunk whose header has been read.  The
// texture comes from the dictionaries or the image files by name; the
// stream's filter/address word applies to a newly read texture only.
GrTexture* GrTextureStreamRead(GrStream* stream)
{
    GrTextureModule* module = Module();
    if (!module) {
        GrErrorRecord(grERRORENGINESTATE);
        return nullptr;
    }
    std::uint32_t length = 0, version = 0;
    if (!GrChunkFind(stream, grCHUNKSTRUCT, &length, &version)) {
        return nullptr;
    }
    std::uint8_t bytes[4];
    // The length is tested first, because length - 4 would wrap for a shorter chunk. Extra bytes
    // in a longer one are skipped.
    if (length < 4 || GrStreamRead(stream, bytes, 4) != 4 || !GrStreamSkip(stream, length - 4)) {
        if (length < 4) {
            GrErrorRecord(grERRORREAD);
        }
        return nullptr;
    }
    std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    // A word with no V addressing takes over the U mode: 0x0106 becomes 0x1106.
    if ((word & 0xF000) == 0) {
        word |= (word & 0x0F00) << 4;
    }
    char name[kStreamNameBuffer];
    char mask[kStreamNameBuffer];
    if (!ReadString(stream, name) || !ReadString(stream, mask)) {
        return nullptr;
    }

    // GrTextureRead takes no mip settings, so they travel through the module's flags, which are
    // put back right after the call whether it succeeds or not.
    const std::int32_t savedMip = module->mipmapping;
    const std::int32_t savedAuto = module->autoMipmapping;
    const std::uint32_t filter = word & 0xFF;
    // Relies on the mipmapping filters having consecutive values in the enum.
    const bool mipped = filter >= grFILTERMIPNEAREST && filter <= grFILTERLINEARMIPLINEAR;
    module->mipmapping = mipped ? 1 : 0;
    module->autoMipmapping = mipped && !(word & 0x10000) ? 1 : 0;
    GrTexture* texture = GrTextureRead(name, mask);
    module->mipmapping = savedMip;
    module->autoMipmapping = savedAuto;
    if (!texture) {
        // The plugin data still follows in the stream and must be consumed, or the caller would go
        // on reading in the middle of this chunk.
        GrPluginRegistrySkipDataChunks(&textureRegistry, stream);
        return nullptr;
    }
    // A found texture had a reference before GrTextureRead added another, so a count of 1 tells a
    // newly read one.
    if (texture->refCount == 1) {
        texture->filterAddressing = word & 0xFFFF;
    }
    if (!GrPluginRegistryReadDataChunks(&textureRegistry, stream, texture)) {
        // For a found texture this gives up only the reference just taken; a new one is unlinked
        // from its dictionary and freed.
        GrTextureDestroy(texture);
        return nullptr;
    }
    return texture;
}

// ---- module -----------------------------------------------------------------

std::int32_t GrTextureModuleDataSize() { return static_cast<std::int32_t>(sizeof(GrTextureModule)); }

void* GrTextureModuleOpen(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrTextureModule*>(static_cast<std::uint8_t*>(instance) + offset);
    *data = GrTextureModule{};
    LinkInit(&data->dictionaries);
    data->textureFreeList = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(textureRegistry.sizeOfStruct),
                                                           kTexturesPerBlock, alignof(GrTexture), 1, nullptr);
    data->dictFreeList = GrFreeListCreateAndPreallocate(static_cast<std::size_t>(dictRegistry.sizeOfStruct),
                                                        kDictionariesPerBlock, alignof(GrTexDictionary), 1, nullptr);
    // Either list may have failed, so the one that was made is destroyed before the open is
    // refused.
    if (!data->textureFreeList || !data->dictFreeList) {
        if (data->textureFreeList) {
            GrFreeListDestroy(data->textureFreeList);
        }
        if (data->dictFreeList) {
            GrFreeListDestroy(data->dictFreeList);
        }
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    data->readCB = GrTextureReadDefault;
    data->findCB = GrTextureFindDefault;
    data->mipmapGenerationCB = GrTextureGenerateMipLevelsDefault;
    data->mipmapNameCB = GrTextureMipmapNameDefault;
    moduleOffset = offset;
    // The offset and the count must be set before the default dictionary is made, because
    // GrTexDictionaryCreate reaches its free list through Module(). A failure there takes the
    // count back.
    ++moduleOpen;
    data->defaultDict = GrTexDictionaryCreate();
    if (!data->defaultDict) {
        --moduleOpen;
        GrFreeListDestroy(data->textureFreeList);
        GrFreeListDestroy(data->dictFreeList);
        return nullptr;
    }
    // Makes the default dictionary current, so textures read before the caller picks another one
    // have a place to go.
    data->currentDict = data->defaultDict;
    return instance;
}

void* GrTextureModuleClose(void* instance, std::int32_t offset, std::int32_t)
{
    auto* data = reinterpret_cast<GrTextureModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // Destroyed while the module still counts as open, so its textures and its own record can
    // return to the free lists. It is null here if the caller has already destroyed it.
    if (data->defaultDict) {
        GrTexDictionaryDestroy(data->defaultDict);
    }
    if (data->scratch) {
        GrFree(data->scratch);
        data->scratch = nullptr;
    }
    // The lists go last because the records come from them; other dictionaries and textures have
    // to be destroyed before the module closes.
    GrFreeListDestroy(data->textureFreeList);
    GrFreeListDestroy(data->dictFreeList);
    data->textureFreeList = nullptr;
    data->dictFreeList = nullptr;
    --moduleOpen;
    return instance;
}
