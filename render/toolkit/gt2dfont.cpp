#include "render/toolkit/gt2dfont.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "render/core/engine.h"
#include "render/core/filesys.h"
#include "render/core/freelist.h"
#include "render/core/image.h"
#include "render/core/immediate.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2d_local.h"

namespace {

constexpr std::int32_t kQuadsPerBatch = 64;
constexpr std::int32_t kQuadIndices = kQuadsPerBatch * 6;
// A batch is drawn before a glyph is added once more indices than this are
// queued: at most 64 quads go in one call.
constexpr std::int32_t kBatchIndexLimit = kQuadIndices - 6;
constexpr std::int32_t kWideCodeGrowth = 32;
constexpr std::int32_t kWideCodeMax = 0xFFFF;
// Coordinates of outline glyphs are in font heights; a number beyond this
// is no glyph coordinate and the line holding it does not parse.
constexpr float kOutlineCoordinateMax = 1e6f;

// Font module state; Gt2dOpen to Gt2dClose.
struct FontModule {
    GrFreeList* fonts;
    char path[kGt2dFontPathLength + 1];
    Gt2dFont* (*reader)(const char* name);
    std::uint16_t quadIndices[kQuadIndices];
    // The code of each glyph index while a font is read (-1 none): the wide
    // map is built from it at the end of every read.
    std::int32_t* wideCodes;
    std::int32_t wideCodesSize;
    // The page picture the last read of a metrics file could not read
    // (empty: none failed).
    char failedPage[kGt2dFontPathLength + 1];
};

FontModule g_font;

// ---- Glyphs and codes ----------------------------------------------------------------

Gt2dGlyph* Glyphs(const Gt2dFont* font) { return reinterpret_cast<Gt2dGlyph*>(font->glyphs->listElements); }

std::int32_t GlyphsFilled(const Gt2dFont* font) { return font->glyphs->numElementsFilled; }

// A new zeroed glyph at the end of the list, or null when the font is full
// or out of memory.
Gt2dGlyph* AddGlyph(Gt2dFont* font)
{
    if (GlyphsFilled(font) >= kGt2dFontMaxGlyphs) {
        return nullptr;
    }
    auto* glyph = static_cast<Gt2dGlyph*>(GrSListGetNewEntry(font->glyphs));
    if (glyph) {
        *glyph = Gt2dGlyph{};
    }
    return glyph;
}

void ReserveGlyphs(Gt2dFont* font)
{
    const std::int32_t n = font->glyphCount ? font->glyphCount : 256;
    if (n > font->glyphs->numElementsAlloced && GrSListGetNewEntries(font->glyphs, n)) {
        font->glyphs->numElementsFilled -= n;
    }
}

bool SetWideCode(std::int32_t glyph, std::int32_t code)
{
    if (glyph >= g_font.wideCodesSize) {
        const std::int32_t size = (glyph / kWideCodeGrowth + 1) * kWideCodeGrowth;
        auto* grown = static_cast<std::int32_t*>(
            GrRealloc(g_font.wideCodes, sizeof(std::int32_t) * static_cast<std::size_t>(size)));
        if (!grown) {
            return false;
        }
        std::fill(grown + g_font.wideCodesSize, grown + size, -1);
        g_font.wideCodes = grown;
        g_font.wideCodesSize = size;
    }
    g_font.wideCodes[glyph] = code;
    return true;
}

// Codes below 128 go in the map; codes up to 0xFFFF in the wide table (a
// string character is at most 16 bits, so larger codes can never be drawn
// and are dropped, as are negative ones).
void RecordCode(Gt2dFont* font, std::int32_t glyph, std::int64_t code)
{
    if (code < 0 || code > kWideCodeMax) {
        return;
    }
    if (code < 128) {
        font->map[code] = static_cast<std::int16_t>(glyph);
    } else if (SetWideCode(glyph, static_cast<std::int32_t>(code))) {
        font->flags |= gt2dFONTWIDE;
    }
}

// The end of every read: glyph count, wide map and an emptied code table.
void FinishGlyphs(Gt2dFont* font)
{
    font->glyphCount = GlyphsFilled(font);
    const std::int32_t known = std::min(font->glyphCount, g_font.wideCodesSize);
    std::int32_t first = kWideCodeMax;
    std::int32_t last = 0;
    for (std::int32_t g = 0; g < known; ++g) {
        const std::int32_t code = g_font.wideCodes[g];
        if (code > 0) {
            first = std::min(first, code);
            last = std::max(last, code);
        }
    }
    if (last > 0) {
        const std::int32_t count = last - first + 1;
        auto* map = static_cast<std::int16_t*>(GrMalloc(sizeof(std::int16_t) * static_cast<std::size_t>(count)));
        if (map) {
            std::fill(map, map + count, static_cast<std::int16_t>(-1));
            for (std::int32_t g = 0; g < known; ++g) {
                if (g_font.wideCodes[g] > 0) {
                    map[g_font.wideCodes[g] - first] = static_cast<std::int16_t>(g);
                }
            }
            GrFree(font->wideMap);
            font->wideMap = map;
            font->wideFirst = first;
            font->wideCount = count;
        }
    }
    if (g_font.wideCodes) {
        std::fill(g_font.wideCodes, g_font.wideCodes + g_font.wideCodesSize, -1);
    }
}

// ---- Strings --------------------------------------------------------------------------

// The characters of a string as its caller wrote it: bytes (0 to 255) for
// `char`, 16-bit units for `char16_t`.  It ends at its first 0.
template <typename Char>
struct Text {
    const Char* chars;

    std::int32_t At(std::size_t i) const { return static_cast<std::make_unsigned_t<Char>>(chars[i]); }
    std::size_t Length() const
    {
        std::size_t n = 0;
        while (chars[n] != 0) {
            ++n;
        }
        return n;
    }
};

const Gt2dGlyph* GlyphOf(const Gt2dFont* font, std::int32_t c)
{
    std::int32_t index = -1;
    if (c >= 0 && c < 128) {
        index = font->map[c];
    } else if (c >= 128 && font->wideMap && c - font->wideFirst >= 0 && c - font->wideFirst < font->wideCount) {
        index = font->wideMap[c - font->wideFirst];
    }
    if (index < 0 || index >= GlyphsFilled(font)) {
        return nullptr;
    }
    return &Glyphs(font)[index];
}

// The glyph a character is drawn with: its own, or for a code of 128 or
// more that the font lacks (text written for a larger character set than
// the font's) the '?' standing in for it.  Lower codes the font lacks stay
// without a glyph: a font may leave out what it never shows (a newline, a
// control code, the letters of a digits-only font).
const Gt2dGlyph* DrawnGlyph(const Gt2dFont* font, std::int32_t c)
{
    const Gt2dGlyph* g = GlyphOf(font, c);
    return g || c < 128 ? g : GlyphOf(font, '?');
}

template <typename Char>
float UnitWidth(const Gt2dFont* font, const Char* string)
{
    const Text<Char> text{string};
    float width = 0.0f;
    for (std::size_t i = 0; text.At(i) != 0; ++i) {
        if (const Gt2dGlyph* g = DrawnGlyph(font, text.At(i))) {
            width += g->advance + font->intergap;
        }
    }
    return width;
}

// ---- Reading metrics files ------------------------------------------------------------

// Lines of a metrics file through the engine's file functions.  A carriage
// return before the newline is dropped, so files written with either line
// ending read alike.
struct MetFile {
    GrFileFunctions* io;
    void* file;
    char line[kGt2dFontLineLength + 1];
    std::size_t length;

    bool Next()
    {
        if (!io->readLine(line, sizeof line, file)) {
            line[0] = '\0';
            length = 0;
            return false;
        }
        length = std::strlen(line);
        if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
            line[length - 2] = '\n';
            line[--length] = '\0';
        }
        return true;
    }
    // The line without its newline equals `word`.
    bool Is(const char* word) const
    {
        const std::size_t n = std::strlen(word);
        return std::strncmp(line, word, n) == 0 && (line[n] == '\0' || (line[n] == '\n' && line[n + 1] == '\0'));
    }
    // The line was cut at the length limit.
    bool Overlong() const { return length == kGt2dFontLineLength && line[length - 1] != '\n'; }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Integers as "%i" reads them (decimal, 0x hexadecimal or 0 octal, after
// white space), kept to the int range.  Up to `n` are stored one after
// another until one does not read; returns how many were.
std::int32_t ScanInts(const char* s, std::int32_t* out, std::int32_t n)
{
    std::int32_t got = 0;
    while (got < n) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(s, &end, 0);
        if (end == s) {
            break;
        }
        out[got++] = static_cast<std::int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
        s = end;
    }
    return got;
}

// Numbers as "%f" reads them, refusing those that are not finite or lie
// beyond any glyph coordinate.  As ScanInts.
std::int32_t ScanFloats(const char* s, float* out, std::int32_t n)
{
    std::int32_t got = 0;
    while (got < n) {
        char* end = nullptr;
        const float v = std::strtof(s, &end);
        if (end == s || !(std::fabs(v) <= kOutlineCoordinateMax)) {
            break;
        }
        out[got++] = v;
        s = end;
    }
    return got;
}

// The page line: an image name and an optional mask name.  Returns the
// fields read (0, 1 or 2; more are ignored), or -1 when a name is too long
// for its buffer.
std::int32_t ScanNames(const char* s, char* page, char* mask)
{
    char* out[2] = {page, mask};
    const std::size_t limit[2] = {kGt2dFontPageNameLength, kGt2dFontMaskNameLength};
    std::int32_t got = 0;
    while (got < 2) {
        while (IsSpace(*s)) {
            ++s;
        }
        const char* start = s;
        while (*s && !IsSpace(*s)) {
            ++s;
        }
        const std::size_t n = static_cast<std::size_t>(s - start);
        if (n == 0) {
            break;
        }
        if (n > limit[got]) {
            return -1;
        }
        std::memcpy(out[got], start, n);
        out[got][n] = '\0';
        ++got;
    }
    return got;
}

// One UTF-8 character of 1 to 6 bytes at *p, which moves past it.  A byte
// that starts no sequence stands for itself; a sequence cut short ends at
// the last continuation byte.
std::int64_t NextUtf8(const char*& p)
{
    const auto lead = static_cast<std::uint8_t>(*p++);
    std::int32_t more = 0;
    std::int64_t code = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
        more = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        more = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        more = 3, code = lead & 0x07;
    } else if (lead >= 0xF8 && lead < 0xFC) {
        more = 4, code = lead & 0x03;
    } else if (lead >= 0xFC && lead < 0xFE) {
        more = 5, code = lead & 0x01;
    }
    for (; more > 0 && (static_cast<std::uint8_t>(*p) & 0xC0) == 0x80; --more) {
        code = code << 6 | (static_cast<std::uint8_t>(*p++) & 0x3F);
    }
    return code;
}

// Image reads look along the font search path; the caller's image path is
// put back afterwards.
GrImage* ReadImage(const char* name)
{
    const char* current = GrImageGetPath();
    const std::size_t n = current ? std::strlen(current) : 0;
    char* saved = static_cast<char*>(GrMalloc(n + 1));
    if (!saved) {
        return nullptr;
    }
    std::memcpy(saved, current ? current : "", n + 1);
    GrImage* image = GrImageSetPath(g_font.path) ? GrImageRead(name) : nullptr;
    GrImageSetPath(saved);
    GrFree(saved);
    return image;
}

// Takes its alpha from the mask image `maskName` when that reads; a missing
// mask is no error.
void ApplyMask(GrImage* image, const char* maskName)
{
    if (GrImage* mask = ReadImage(maskName)) {
        if (GrImageMakeMask(mask)) {
            GrImageApplyMask(image, mask);
        }
        GrImageDestroy(mask);
    }
}

struct PageFormat {
    std::int32_t width, height, depth, flags;
};

bool FindFormat(GrImage* image, PageFormat* f)
{
    return GrImageFindRasterFormat(image, grRASTERTYPETEXTURE, &f->width, &f->height, &f->depth, &f->flags) != nullptr;
}

// Makes the image fit a texture exactly: when the driver wants it smaller,
// it grows to the power-of-two square over its longer side (pixels keeping
// their places) and that square must then be taken as it is; when the
// driver wants it larger, it grows to that size.
bool FitImage(GrImage* image, PageFormat* f)
{
    if (!FindFormat(image, f)) {
        return false;
    }
    if (f->width == image->width && f->height == image->height) {
        return true;
    }
    if (f->width < image->width || f->height < image->height) {
        const std::int32_t longer = std::max(image->width, image->height);
        std::int32_t side = 1;
        while (side < longer && side <= kGrImageMaxSide) {
            side *= 2;
        }
        if (side < longer || !GrImageResize(image, side, side) || !FindFormat(image, f)) {
            return false;
        }
        return f->width == side && f->height == side;
    }
    return GrImageResize(image, f->width, f->height) != nullptr;
}

GrRaster* CreatePage(const PageFormat& f)
{
    return GrRasterCreate(f.width, f.height, f.depth, f.flags | grRASTERFORMATMIPMAP | grRASTERFORMATAUTOMIPMAP);
}

// Sets the raster from the image and files it in the font's dictionary as
// texture `name`.  The raster belongs to the dictionary afterwards, or is
// destroyed on failure.
bool AddPage(Gt2dFont* font, GrRaster* raster, GrImage* image, const char* name)
{
    GrTexture* texture = GrRasterSetFromImage(raster, image) ? GrTextureCreate(raster) : nullptr;
    if (!texture) {
        GrRasterDestroy(raster);
        return false;
    }
    GrTextureSetName(texture, name);
    GrTexDictionaryAddTexture(font->textures, texture);
    return true;
}

// "METRICS1": one page with explicit glyph rectangles.
//   page line      image name [mask name]   (no mask name: "m" + image name, if it exists)
//   baseline line  %d                        baseline in page pixels
//   glyph lines    %i %i %i %i %i            code, left, top, right, bottom in page pixels
// Lines that do not read as glyphs are skipped.  The font's height is the
// last glyph line's bottom minus top.
bool ReadMetrics1(MetFile& in, Gt2dFont* font)
{
    font->outline = 0;
    font->textures = GrTexDictionaryCreate();
    if (!font->textures) {
        return false;
    }
    ReserveGlyphs(font);

    char page[kGt2dFontPageNameLength + 1];
    char mask[kGt2dFontPageNameLength + 2];
    const std::int32_t names = in.Next() ? ScanNames(in.line, page, mask) : 0;
    if (names < 0) {
        return false;
    }
    if (names == 0) {
        // No page: a font without glyphs or textures.
        GrTexDictionaryDestroy(font->textures);
        font->textures = nullptr;
        FinishGlyphs(font);
        return true;
    }

    GrRaster* raster = nullptr;
    {
        GrImage* image = ReadImage(page);
        if (!image) {
            std::snprintf(g_font.failedPage, sizeof g_font.failedPage, "%s", page);
            return false;
        }
        if (names == 1) {
            if (std::strlen(page) + 1 <= static_cast<std::size_t>(kGt2dFontMaskNameLength)) {
                mask[0] = 'm';
                std::memcpy(mask + 1, page, std::strlen(page) + 1);
                ApplyMask(image, mask);
            }
        } else {
            ApplyMask(image, mask);
        }
        PageFormat f;
        const bool fitted = FitImage(image, &f);
        raster = fitted ? CreatePage(f) : nullptr;
        const bool added = raster && AddPage(font, raster, image, "a");
        GrImageDestroy(image);
        if (!added) {
            return false;
        }
    }

    std::int32_t baseline = 0;
    if (in.Next()) {
        ScanInts(in.line, &baseline, 1);
    }

    // code, left, top, right, bottom; a line read in part still sets the
    // fields it gave, and the height comes from the last top and bottom.
    std::int32_t v[5] = {};
    const float w = static_cast<float>(raster->width);
    const float h = static_cast<float>(raster->height);
    while (in.Next()) {
        if (ScanInts(in.line, v, 5) != 5) {
            continue;
        }
        const std::int32_t index = GlyphsFilled(font);
        Gt2dGlyph* g = AddGlyph(font);
        if (!g) {
            continue;
        }
        const float left = static_cast<float>(v[1]), top = static_cast<float>(v[2]);
        const float right = static_cast<float>(v[3]), bottom = static_cast<float>(v[4]);
        g->uLeft = left / w;
        g->vTop = top / h;
        g->uRight = right / w;
        g->vBottom = bottom / h;
        g->raster = raster;
        g->page = 'a';
        // A cell of no height has no proportions: it takes no room.
        g->advance = bottom != top ? (right - left) / (bottom - top) : 0.0f;
        RecordCode(font, index, v[0]);
    }
    FinishGlyphs(font);
    font->intergap = 0.0f;
    font->height = static_cast<float>(v[4]) - static_cast<float>(v[2]);
    font->baseline = font->height != 0.0f ? static_cast<float>(baseline) / font->height : 0.0f;
    return true;
}

// The pixels of a "METRICS2" page image, as compared for markers.
struct PagePixels {
    const GrImage* image;
    std::size_t bytes; // per pixel: 4 at depth 32, else one index per byte

    const std::uint8_t* At(std::int32_t x, std::int32_t y) const
    {
        return image->cpPixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->stride) +
               static_cast<std::size_t>(x) * bytes;
    }
    bool IsMarker(std::int32_t x, std::int32_t y) const { return std::memcmp(At(x, y), At(0, 0), bytes) == 0; }
};

// The characters that name the glyphs of a "METRICS2" page, taken one after
// another from the lines after its baseline line.
struct PageText {
    MetFile& in;
    const char* p = nullptr; // null: the next character starts a new line

    std::int64_t Next()
    {
        if (!p || *p == '\0' || *p == '\n') {
            p = in.Next() ? in.line : nullptr;
        }
        if (!p || *p == '\0') {
            return 0;
        }
        return NextUtf8(p);
    }
};

// "METRICS2": up to four pages whose glyph cells are marked in the images.
// Per page:
//   page line      image name [mask name]
//   baseline line  %d                        baseline in image pixels
//   text lines     the characters of the cells in order, UTF-8
// The first pixel of a page is the marker colour.  The first marker pixel
// down the left column gives the cell height R; every R rows a band of
// cells starts, whose top row has a marker pixel at the left edge of each
// cell; two adjacent markers end the band.  A cell's glyph lies 2 pixels
// inside its edges.
bool ReadMetrics2(MetFile& in, Gt2dFont* font)
{
    font->outline = 0;
    font->textures = GrTexDictionaryCreate();
    if (!font->textures) {
        return false;
    }
    ReserveGlyphs(font);
    std::int32_t baseline = 0;
    for (std::int32_t pageIndex = 0; pageIndex < kGt2dFontMaxPages; ++pageIndex) {
        char page[kGt2dFontPageNameLength + 1];
        char mask[kGt2dFontMaskNameLength + 1];
        const std::int32_t names = in.Next() ? ScanNames(in.line, page, mask) : 0;
        if (names < 0) {
            return false;
        }
        if (names == 0) {
            break;
        }
        GrImage* image = ReadImage(page);
        if (!image) {
            std::snprintf(g_font.failedPage, sizeof g_font.failedPage, "%s", page);
            return false;
        }
        GrRaster* raster = nullptr;
        auto fail = [&] {
            if (raster) {
                GrRasterDestroy(raster);
            }
            GrImageDestroy(image);
            return false;
        };
        PageFormat f;
        raster = FindFormat(image, &f) ? CreatePage(f) : nullptr;
        if (!raster) {
            return fail();
        }
        if (in.Next()) {
            ScanInts(in.line, &baseline, 1);
        }

        // Cell height.
        const PagePixels pixels = {image, image->depth == 32 ? 4u : 1u};
        const std::int32_t wi = image->width;
        const std::int32_t hi = image->height;
        if (hi < 2 || !image->cpPixels) {
            return fail();
        }
        std::int32_t rows = 0;
        for (std::int32_t y = 1; y < hi && rows == 0; ++y) {
            if (pixels.IsMarker(0, y)) {
                rows = y;
            }
        }
        // A cell must be more than its 2-pixel margins high.
        if (rows <= 2) {
            return fail();
        }

        // Cells.
        const std::int32_t firstGlyph = GlyphsFilled(font);
        const float cell = static_cast<float>(rows - 2);
        PageText text{in};
        for (std::int32_t y = 0; y < hi; y += rows) {
            std::int32_t p = 0;
            for (std::int32_t x = 1; x < wi; ++x) {
                if (!pixels.IsMarker(x, y)) {
                    continue;
                }
                if (x - p == 1) {
                    break;
                }
                const std::int32_t index = GlyphsFilled(font);
                const std::int64_t code = text.Next();
                if (Gt2dGlyph* g = AddGlyph(font)) {
                    g->uLeft = static_cast<float>(p + 2) / static_cast<float>(wi);
                    g->vTop = static_cast<float>(y + 2) / static_cast<float>(hi);
                    g->uRight = static_cast<float>(x - 2) / static_cast<float>(wi);
                    g->vBottom = static_cast<float>(y + rows - 2) / static_cast<float>(hi);
                    g->advance = static_cast<float>(x - p - 4) / cell;
                    g->raster = raster;
                    g->page = static_cast<std::uint8_t>('a' + pageIndex);
                    RecordCode(font, index, code);
                }
                p = x;
            }
        }

        // A masked page is fitted to a texture afresh; its glyphs move to
        // the new raster, their coordinates scaled from the image's size to
        // the raster's.
        if (names == 2) {
            GrRasterDestroy(raster);
            raster = nullptr;
            ApplyMask(image, mask);
            if (!FitImage(image, &f) || !(raster = CreatePage(f))) {
                return fail();
            }
            const float su = static_cast<float>(wi) / static_cast<float>(raster->width);
            const float sv = static_cast<float>(hi) / static_cast<float>(raster->height);
            for (std::int32_t i = firstGlyph; i < GlyphsFilled(font); ++i) {
                Gt2dGlyph& g = Glyphs(font)[i];
                g.raster = raster;
                g.uLeft *= su;
                g.uRight *= su;
                g.vTop *= sv;
                g.vBottom *= sv;
            }
        }
        const char name[2] = {static_cast<char>('a' + pageIndex), '\0'};
        const bool added = AddPage(font, raster, image, name);
        GrImageDestroy(image);
        if (!added) {
            return false;
        }
        font->intergap = 0.0f;
        font->height = cell;
        font->baseline = static_cast<float>(baseline) / cell;
    }
    FinishGlyphs(font);
    return true;
}

// "METRICS3": outline glyphs.
//   name line      any text (not kept)
//   then per glyph:
//     a line whose second byte starts the glyph's character (UTF-8)
//     "begin"
//     "moveto x y", "lineto x y", "curveto x1 y1 x2 y2 x3 y3", "closepath"
//     "end"
// Coordinates are in font heights.  The glyph's advance is the first number
// of its last moveto, lineto or curveto line.
bool ReadMetrics3(MetFile& in, Gt2dFont* font)
{
    font->outline = 1;
    font->height = 1.0f;
    font->baseline = 0.0f;
    font->intergap = 0.0f;
    font->render = Gt2dFontRenderOutline;
    font->renderWide = Gt2dFontRenderOutlineWide;
    ReserveGlyphs(font);
    if (!in.Next()) {
        FinishGlyphs(font);
        return true;
    }
    if (in.Overlong()) {
        return false;
    }
    if (in.line[0] == '\0' || in.line[0] == '\n') {
        FinishGlyphs(font);
        return true;
    }

    std::int64_t code = 0;
    Gt2dPath* path = nullptr;
    float advance = 0.0f;
    while (in.Next()) {
        if (code == 0) {
            if (in.line[0] != '\0') {
                const char* p = in.line + 1;
                code = NextUtf8(p);
            }
            continue;
        }
        if (in.Is("begin")) {
            Gt2dPathDestroy(path);
            path = Gt2dPathCreate();
            continue;
        }
        if (!path) {
            continue;
        }
        if (in.Is("end")) {
            path = Gt2dPathRemoveLoneMoves(path);
            Gt2dPathUnlock(path);
            const std::int32_t index = GlyphsFilled(font);
            if (Gt2dGlyph* g = AddGlyph(font)) {
                g->path = path;
                g->advance = advance;
                g->page = 'a';
                RecordCode(font, index, code);
            } else {
                Gt2dPathDestroy(path);
            }
            path = nullptr;
            code = 0;
            continue;
        }
        struct Command {
            const char* word;
            std::int32_t numbers;
        };
        static constexpr Command kCommands[] = {{"moveto", 2}, {"lineto", 2}, {"curveto", 6}};
        for (std::size_t c = 0; c < std::size(kCommands); ++c) {
            const std::size_t n = std::strlen(kCommands[c].word);
            if (std::strncmp(in.line, kCommands[c].word, n) != 0) {
                continue;
            }
            float v[6];
            const std::int32_t got = ScanFloats(in.line + n, v, kCommands[c].numbers);
            if (got > 0) {
                advance = v[0];
            }
            if (got == kCommands[c].numbers) {
                if (c == 0) {
                    Gt2dPathMoveto(path, v[0], v[1]);
                } else if (c == 1) {
                    Gt2dPathLineto(path, v[0], v[1]);
                } else {
                    Gt2dPathCurveto(path, v[0], v[1], v[2], v[3], v[4], v[5]);
                }
            }
            break;
        }
        if (in.Is("closepath")) {
            Gt2dPathClose(path);
        }
        Gt2dPathFlatten(path);
    }
    // A glyph the file never ended is not kept.
    Gt2dPathDestroy(path);
    FinishGlyphs(font);
    return true;
}

Gt2dFont* ReadMet(const char* name)
{
    g_font.failedPage[0] = '\0';
    GrFileFunctions* io = GrFileSystemGetInterface();
    if (!io || !name) {
        return nullptr;
    }
    Gt2dFont* font = Gt2dFontCreate();
    if (!font) {
        return nullptr;
    }
    const std::size_t pathLength = std::strlen(g_font.path);
    const std::size_t nameLength = std::strlen(name);
    char* fileName = static_cast<char*>(GrMalloc(pathLength + nameLength + 5));
    if (!fileName) {
        Gt2dFontDestroy(font);
        return nullptr;
    }
    void* file = nullptr;
    for (const char* element = g_font.path; !file;) {
        const char* end = std::strchr(element, ';');
        const std::size_t n = end ? static_cast<std::size_t>(end - element) : std::strlen(element);
        std::memcpy(fileName, element, n);
        std::memcpy(fileName + n, name, nameLength);
        std::memcpy(fileName + n + nameLength, ".met", 5);
        file = io->open(fileName, "r");
        if (!end) {
            break;
        }
        element = end + 1;
    }
    GrFree(fileName);
    if (!file) {
        Gt2dFontDestroy(font);
        return nullptr;
    }

    // The file record holds a line buffer: it lives on the heap.
    auto* in = static_cast<MetFile*>(GrMalloc(sizeof(MetFile)));
    bool read = false;
    if (in) {
        in->io = io;
        in->file = file;
        if (in->Next()) {
            if (in->Is("METRICS1")) {
                read = ReadMetrics1(*in, font);
            } else if (in->Is("METRICS2")) {
                read = ReadMetrics2(*in, font);
            } else if (in->Is("METRICS3")) {
                read = ReadMetrics3(*in, font);
            }
        }
        GrFree(in);
    }
    io->close(file);
    if (!read) {
        // Codes recorded before the failure must not reach the next font.
        FinishGlyphs(font);
        Gt2dFontDestroy(font);
        return nullptr;
    }
    return font;
}

// ---- Drawing --------------------------------------------------------------------------

// Sets up the glyph space of a string: the anchor at the origin, one unit
// the text height, the cells moved down by the baseline.  False (nothing
// changed) when the transformation stack is full.
bool PushGlyphSpace(const Gt2dFont* font, float height, const GrV2d* anchor)
{
    if (!Gt2dTransformPush()) {
        return false;
    }
    Gt2dTransformTranslate(anchor->x, anchor->y);
    Gt2dTransformScale(height, height);
    Gt2dTransformTranslate(0.0f, -font->baseline);
    return true;
}

void DrawQuads(GrIm3DVertex* vertices, std::int32_t quads, const GrMatrix* matrix)
{
    if (quads == 0) {
        return;
    }
    if (GrIm3DTransform(vertices, static_cast<std::uint32_t>(quads * 4), matrix, grIM3D_VERTEXUV | grIM3D_NOCLIP)) {
        GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, g_font.quadIndices, static_cast<std::uint32_t>(quads * 6));
        GrIm3DEnd();
    }
}

template <typename Char>
Gt2dFont* RenderBitmap(Gt2dFont* font, const Char* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    GrIm3DVertex* buffer = Gt2dGetVertexBuffer();
    if (!buffer || !brush || !PushGlyphSpace(font, height, anchor)) {
        return font;
    }
    const GrMatrix* matrix = Gt2dDeviceGetTransform();
    const float unitWidth = UnitWidth(font, string);
    const bool shaded = (brush->flags & gt2dBRUSHMANYCOLOURS) != 0;
    const std::uint32_t single = Gt2dBrushSingleColour(brush);
    const float z = Gt2dGetLayerDepth();
    auto along = [&](float x) { return unitWidth != 0.0f ? x / unitWidth : 0.0f; };

    const Text<Char> text{string};
    float pen = 0.0f;
    std::int32_t quads = 0;
    const GrRaster* page = nullptr;
    bool pageSet = false;
    for (std::size_t i = 0; text.At(i) != 0; ++i) {
        const Gt2dGlyph* g = DrawnGlyph(font, text.At(i));
        if (!g) {
            continue;
        }
        const bool newPage = !pageSet || g->raster != page;
        if (newPage || quads * 6 > kBatchIndexLimit) {
            DrawQuads(buffer, quads, matrix);
            quads = 0;
        }
        if (newPage) {
            GrRenderStateSet(grRENDERSTATETEXTURERASTER, g->raster);
            page = g->raster;
            pageSet = true;
        }
        GrIm3DVertex* v = &buffer[quads * 4];
        const float right = pen + g->advance;
        v[0].objVertex = {pen, 0, z};
        v[1].objVertex = {pen, 1, z};
        v[2].objVertex = {right, 0, z};
        v[3].objVertex = {right, 1, z};
        v[0].u = g->uLeft, v[0].v = g->vBottom;
        v[1].u = g->uLeft, v[1].v = g->vTop;
        v[2].u = g->uRight, v[2].v = g->vBottom;
        v[3].u = g->uRight, v[3].v = g->vTop;
        if (shaded) {
            v[0].color = Gt2dBrushBottomColour(brush, along(pen));
            v[1].color = Gt2dBrushTopColour(brush, along(pen));
            v[2].color = Gt2dBrushBottomColour(brush, along(right));
            v[3].color = Gt2dBrushTopColour(brush, along(right));
        } else {
            v[0].color = v[1].color = v[2].color = v[3].color = single;
        }
        ++quads;
        pen += g->advance + font->intergap;
    }
    DrawQuads(buffer, quads, matrix);
    anchor->x += pen * height;
    Gt2dTransformPop();
    return font;
}

template <typename Char>
Gt2dFont* RenderOutline(Gt2dFont* font, const Char* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    if (!PushGlyphSpace(font, height, anchor)) {
        return font;
    }
    const Text<Char> text{string};
    for (std::size_t i = 0; text.At(i) != 0; ++i) {
        const Gt2dGlyph* g = DrawnGlyph(font, text.At(i));
        if (!g || g->raster) {
            continue;
        }
        Gt2dPathStroke(g->path, brush);
        Gt2dTransformTranslate(font->intergap + g->advance, 0.0f);
    }
    Gt2dTransformPop();
    return font;
}

template <typename Char>
Gt2dFont* Flow(Gt2dFont* font, const Char* string, float height, const Gt2dBBox* box, std::int32_t format,
               const Gt2dBrush* brush)
{
    if (!font || !string || !box || !(height > 0.0f) || !std::isfinite(height) || !std::isfinite(box->x) ||
        !std::isfinite(box->y) || !std::isfinite(box->w) || !std::isfinite(box->h)) {
        return nullptr;
    }
    const Text<Char> text{string};
    const std::size_t length = text.Length();
    // Each line is drawn from a copy of its characters, so the caller's
    // string is only read.
    auto* line = static_cast<Char*>(GrMalloc((length + 1) * sizeof(Char)));
    if (!line) {
        return nullptr;
    }
    const float justify = format == 1 ? height * 0.5f : format == 2 ? height : 0.0f;
    const float limit = box->w / height;
    GrV2d anchor = {box->x, box->y + box->h - height};
    auto draw = [&](std::size_t from, std::size_t to, float width) {
        std::copy(string + from, string + to, line);
        line[to - from] = 0;
        anchor.x = (limit - width) * justify + box->x;
        GrV2d at = anchor;
        if constexpr (std::is_same_v<Char, char>) {
            font->render(font, line, height, &at, brush);
        } else {
            font->renderWide(font, line, height, &at, brush);
        }
    };

    std::size_t lineStart = 0;
    std::size_t breakAt = 0;
    float width = 0.0f;
    float breakWidth = 0.0f;
    for (std::size_t i = 0; i < length;) {
        const std::int32_t c = text.At(i);
        if (const Gt2dGlyph* g = DrawnGlyph(font, c)) {
            width += g->advance + font->intergap;
        }
        const bool newline = c == '\n';
        if (c == ' ' && !(i > lineStart && text.At(i - 1) == ' ')) {
            breakAt = i;
            breakWidth = width;
        } else if (newline) {
            breakAt = i + 1;
            breakWidth = width;
        }
        if (!(width > limit) && !newline) {
            ++i;
            continue;
        }
        // A line that breaks where it starts would come back the same on
        // every line below: the text cannot fit the box.
        if (breakAt == lineStart) {
            GrFree(line);
            return nullptr;
        }
        draw(lineStart, breakAt, breakWidth);
        while (breakAt < length && text.At(breakAt) == ' ') {
            ++breakAt;
        }
        lineStart = i = breakAt;
        width = breakWidth = 0.0f;
        const float below = anchor.y - height;
        if (!(below < anchor.y) || below < box->y) {
            GrFree(line);
            return nullptr;
        }
        anchor.y = below;
    }
    draw(lineStart, length, width);
    GrFree(line);
    return font;
}

} // namespace

bool Gt2dFontModuleOpen()
{
    std::int32_t blockSize = 0;
    std::int32_t prealloc = 0;
    Gt2dFontGetFreeListCreateParams(&blockSize, &prealloc);
    g_font.fonts = GrFreeListCreateAndPreallocate(sizeof(Gt2dFont), static_cast<std::size_t>(std::max(blockSize, 1)), 4,
                                                  static_cast<std::size_t>(std::max(prealloc, 0)), nullptr);
    if (!g_font.fonts) {
        return false;
    }
    std::strcpy(g_font.path, "fonts\\");
    for (std::int32_t q = 0; q < kQuadsPerBatch; ++q) {
        const auto base = static_cast<std::uint16_t>(4 * q);
        const std::uint16_t quad[6] = {
            base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3),
            base, static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(base + 1)};
        std::memcpy(&g_font.quadIndices[6 * q], quad, sizeof quad);
    }
    g_font.reader = ReadMet;
    g_font.wideCodes = nullptr;
    g_font.wideCodesSize = 0;
    return true;
}

void Gt2dFontModuleClose()
{
    if (g_font.fonts) {
        GrFreeListDestroy(g_font.fonts);
    }
    if (g_font.wideCodes) {
        GrFree(g_font.wideCodes);
    }
    g_font = FontModule{};
}

Gt2dFont* Gt2dFontCreate()
{
    if (!g_font.fonts) {
        return nullptr;
    }
    auto* font = static_cast<Gt2dFont*>(GrFreeListAlloc(g_font.fonts));
    if (!font) {
        return nullptr;
    }
    *font = Gt2dFont{};
    font->glyphs = GrSListCreate(sizeof(Gt2dGlyph));
    if (!font->glyphs) {
        GrFreeListFree(g_font.fonts, font);
        return nullptr;
    }
    font->outline = 1;
    font->height = 1.0f;
    std::fill(std::begin(font->map), std::end(font->map), static_cast<std::int16_t>(-1));
    font->render = Gt2dFontRenderBitmap;
    font->renderWide = Gt2dFontRenderBitmapWide;
    return font;
}

Gt2dFont* Gt2dFontRead(const char* name) { return g_font.reader ? g_font.reader(name) : nullptr; }

const char* Gt2dFontGetFailedPage() { return g_font.failedPage[0] != '\0' ? g_font.failedPage : nullptr; }

std::int32_t Gt2dFontDestroy(Gt2dFont* font)
{
    if (!font) {
        return 0;
    }
    for (std::int32_t i = 0; i < GlyphsFilled(font); ++i) {
        Gt2dPathDestroy(Glyphs(font)[i].path);
    }
    GrSListDestroy(font->glyphs);
    if (font->wideMap) {
        GrFree(font->wideMap);
    }
    if (font->textures) {
        GrTexDictionaryDestroy(font->textures);
    }
    if (g_font.fonts) {
        GrFreeListFree(g_font.fonts, font);
    }
    return 1;
}

const char* Gt2dFontSetPath(const char* path)
{
    if (!path) {
        return nullptr;
    }
    const std::size_t n = std::min(std::strlen(path), static_cast<std::size_t>(kGt2dFontPathLength));
    std::memcpy(g_font.path, path, n);
    g_font.path[n] = '\0';
    return path;
}

const char* Gt2dFontGetPath() { return g_font.path; }

Gt2dFont* Gt2dFontSetIntergapSpacing(Gt2dFont* font, float gap)
{
    font->intergap = gap;
    return font;
}

float Gt2dFontGetHeight(const Gt2dFont* font)
{
    GrV2d xstep, ystep, origin;
    if (!Gt2dDeviceGetStep(&xstep, &ystep, &origin)) {
        return 0.0f;
    }
    return font->height * GrV2dLength(&ystep);
}

float Gt2dFontGetStringWidth(const Gt2dFont* font, const char* string, float height)
{
    return font && string ? UnitWidth(font, string) * height : 0.0f;
}

float Gt2dFontGetStringWidth(const Gt2dFont* font, const char16_t* string, float height)
{
    return font && string ? UnitWidth(font, string) * height : 0.0f;
}

Gt2dFont* Gt2dFontShow(Gt2dFont* font, const char* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    if (!font || !string || !anchor || !brush) {
        return font;
    }
    return font->render(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontShow(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    if (!font || !string || !anchor || !brush) {
        return font;
    }
    return font->renderWide(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontRenderBitmap(Gt2dFont* font, const char* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    return RenderBitmap(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontRenderBitmapWide(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor,
                                   const Gt2dBrush* brush)
{
    return RenderBitmap(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontRenderOutline(Gt2dFont* font, const char* string, float height, GrV2d* anchor, const Gt2dBrush* brush)
{
    return RenderOutline(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontRenderOutlineWide(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor,
                                    const Gt2dBrush* brush)
{
    return RenderOutline(font, string, height, anchor, brush);
}

Gt2dFont* Gt2dFontFlow(Gt2dFont* font, const char* string, float height, const Gt2dBBox* box, std::int32_t format,
                       const Gt2dBrush* brush)
{
    return Flow(font, string, height, box, format, brush);
}

Gt2dFont* Gt2dFontFlow(Gt2dFont* font, const char16_t* string, float height, const Gt2dBBox* box,
                       std::int32_t format, const Gt2dBrush* brush)
{
    return Flow(font, string, height, box, format, brush);
}

const Gt2dGlyph* Gt2dFontGetGlyph(const Gt2dFont* font, std::int32_t code) { return GlyphOf(font, code); }
