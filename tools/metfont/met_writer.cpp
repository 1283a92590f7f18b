#include "tools/metfont/met_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/shell/strokefont.h"
#include "render/core/core.h"
#include "render/core/image.h"
#include "render/image/bmp.h"
#include "render/image/png.h"

namespace {

constexpr int kMargin = 2;            // the reader's inner part of a kind 2 cell; kind 1 draws there too
constexpr int kPad = 1;               // between the inner part and the glyph
constexpr float kStrokeCell = 128.0f; // stroke designs span 0..128 on both axes
constexpr float kAdvance = 1.5f;      // a stroke character's advance in heights (192 / 128)
constexpr float kHalfLine = 0.75f;    // half the thickness of a drawn stroke, in pixels

struct Segment {
    float x0, y0, x1, y1; // 0..1, y up
};

// The stroke design of a code as segments in unit coordinates.
std::vector<Segment> Design(std::uint32_t code)
{
    std::vector<Segment> out;
    // The stroke font is indexed by one byte, so a code such as 0x20AC is drawn as a question
    // mark. Only the drawing is replaced: the metrics text still carries the real code.
    if (code > 0xFF) {
        code = '?';
    }
    const StrokeSegment* list = nullptr;
    const int n = StrokeFont_GetGlyph(static_cast<std::uint8_t>(code), &list);
    for (int i = 0; i < n; ++i) {
        // Scales the design to the unit square, so 64 becomes 0.5. Callers stretch it to their own
        // box, which lets one design serve pages and outlines.
        out.push_back(
            {list[i].x0 / kStrokeCell, list[i].y0 / kStrokeCell, list[i].x1 / kStrokeCell, list[i].y1 / kStrokeCell});
    }
    return out;
}

// Appends one code point as one to four bytes, the lead byte's high bits telling the length. For
// example 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18 & 0x07));
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A page image being painted: 32-bit pixels 0xRRGGBB, opaque, and the
// coverage of Shaded glyphs (0..255) for their mask.
struct Page {
    int width, height;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> cover;

    // Both buffers are row-major, indexed y * width + x, and start at zero: a black page with no
    // coverage. Widening before the multiplication keeps the product out of int range limits.
    Page(int w, int h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0), cover(static_cast<std::size_t>(w) * h, 0)
    {
    }
    void Set(int x, int y, std::uint32_t c)
    {
        // Points outside the page are dropped silently.
        if (x >= 0 && y >= 0 && x < width && y < height) {
            pixels[static_cast<std::size_t>(y) * width + x] = c;
        }
    }
};

// Distance in pixels from (px, py) to the nearest segment, with the design stretched over a box
// whose lower left corner is (x0, y0). An empty design gives 1e9, which PaintShaded sees as no
// coverage, so the cell stays black.
float Distance(const std::vector<Segment>& design, float px, float py, float x0, float y0, float w, float h)
{
    float best = 1e9f;
    for (const Segment& s : design) {
        const float ax = x0 + s.x0 * w, ay = y0 - s.y0 * h;
        // Page rows grow downwards while designs have y up, hence the swapped operands in dy.
        const float dx = (s.x1 - s.x0) * w, dy = (s.y0 - s.y1) * h;
        const float l2 = dx * dx + dy * dy;
        // t is the nearest point's place along the segment. With a segment from (0, 0) to (10, 0)
        // and the pixel at (5, 3), t is 50 / 100 = 0.5 and the distance 3. Clamping makes stroke
        // ends round, and a zero-length segment counts as a dot instead of dividing by zero.
        const float t = l2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l2, 0.0f, 1.0f) : 0.0f;
        best = std::min(best, std::hypot(px - ax - t * dx, py - ay - t * dy));
    }
    return best;
}

// Blends each 8-bit channel separately, from a at t = 0 to b at t = 1; black and white at 0.5 give
// 0x808080. t must stay within 0..1, otherwise a channel could leave its eight bits and spill into
// the next.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, float t)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float ca = static_cast<float>(a >> shift & 0xFF), cb = static_cast<float>(b >> shift & 0xFF);
        out |= static_cast<std::uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

// Thick strokes with a rim: a pixel's coverage falls off over half a pixel
// at the rim's outer edge, and its colour goes from the rim to the stroke's
// shade over half a pixel at the stroke's edge.  The shade runs from top to
// bottom; the gleam is a band leaning right, brightening towards white.
void PaintShaded(Page& page, const MetFontSpec& spec, int index, int left, int top, int right, int bottom, int base)
{
    const MetShading& s = spec.shading;
    // The design box shrinks by the full reach of stroke and rim on each side, so the thick
    // outline still fits the rectangle. With the default shading and a 16 pixel cell the rectangle
    // is 12 wide, reach is 2.5 and w is 12 - 2 - 1 - 5 = 4. In small cells the lower limit of 1
    // keeps the box from vanishing or turning inside out.
    const float reach = s.weight + s.rimWidth;
    const float x0 = static_cast<float>(left + kPad) + reach;
    const float w = std::max(1.0f, static_cast<float>(right - left - 2 * kPad - 1) - 2 * reach);
    const float y0 = static_cast<float>(bottom - 1 - base) - reach;
    const float h = std::max(1.0f, y0 - static_cast<float>(top + kPad) - reach);
    const std::vector<Segment> design = Design(spec.codes[static_cast<std::size_t>(index)]);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const float px = static_cast<float>(x), py = static_cast<float>(y);
            const float d = Distance(design, px, py, x0, y0, w, h);
            // With a reach of 2.5, coverage is 1 up to a distance of 2, 0.5 at 2.5 and 0 from 3
            // on.
            const float cover = std::clamp(reach + 0.5f - d, 0.0f, 1.0f);
            if (cover <= 0.0f) {
                continue;
            }
            const float down = (py - static_cast<float>(top)) / static_cast<float>(bottom - top);
            std::uint32_t fill = Mix(s.top, s.bottom, down);
            if (s.gleam >= 0.0f) {
                const float across = (px - static_cast<float>(left)) / static_cast<float>(right - left);
                // off is the horizontal distance from the band's centre, as a fraction of the
                // width. A gleam of 0.5 centres the band at 0.3 in the top row, 0.5 at half height
                // and nearly 0.7 at the bottom. White is mixed in at 0.8 in the centre, fading to
                // nothing 0.15 away.
                const float off = std::fabs(across + 0.4f * (1.0f - down) - 0.2f - s.gleam);
                if (off < 0.15f) {
                    fill = Mix(fill, 0xFFFFFF, 0.8f * (1.0f - off / 0.15f));
                }
            }
            // The colour is not dimmed by the coverage: soft outer pixels get the full rim colour,
            // and their partial coverage shows only in the mask.
            page.Set(x, y, Mix(s.rim, fill, std::clamp(s.weight + 0.5f - d, 0.0f, 1.0f)));
            // This write has no bounds check, unlike Set, so the rectangle must lie inside the
            // page. Both page writers ensure it by sizing the page from its cells.
            page.cover[static_cast<std::size_t>(y) * page.width + x] =
                static_cast<std::uint8_t>(std::lround(cover * 255));
        }
    }
}

// Paints glyph `index` into the rectangle [left, right) x [top, bottom) of
// the page, leaving `base` pixels free under it.
void PaintGlyph(Page& page, const MetFontSpec& spec, int index, int left, int top, int right, int bottom, int base)
{
    if (spec.style == MetGlyphStyle::Shaded) {
        PaintShaded(page, spec, index, left, top, right, bottom, base);
        return;
    }
    // Solid fills the whole rectangle and ignores both `base` and the padding. The index counts
    // through the whole font, so colours continue from one page to the next instead of restarting.
    if (spec.style == MetGlyphStyle::Solid) {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                page.Set(x, y, MetFont_SolidColour(index));
            }
        }
        return;
    }
    // The box keeps kPad free at the left, right and top and `base` at the bottom; the extra 1 is
    // there because the last pixel is at right - 1. A 16 x 24 cell gives a 12 x 20 rectangle, so w
    // = 9 and h = 17. The smallest allowed cell, 8 x 8, still leaves w = h = 1.
    const float x0 = static_cast<float>(left + kPad);
    const float w = static_cast<float>(right - left - 2 * kPad - 1);
    const float y0 = static_cast<float>(bottom - 1 - base);
    const float h = static_cast<float>(bottom - 1 - base - top - kPad);
    const std::vector<Segment> design = Design(spec.codes[static_cast<std::size_t>(index)]);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const float px = static_cast<float>(x), py = static_cast<float>(y);
            for (const Segment& s : design) {
                const float ax = x0 + s.x0 * w, ay = y0 - s.y0 * h;
                const float dx = (s.x1 - s.x0) * w, dy = (s.y0 - s.y1) * h;
                const float l2 = dx * dx + dy * dy;
                float t = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0.0f;
                t = std::clamp(t, 0.0f, 1.0f);
                // A hard threshold without smoothing, so a glyph pixel is either black or white
                // and the page can serve as its own mask. One segment within reach settles the
                // pixel.
                if (std::hypot(px - ax - t * dx, py - ay - t * dy) <= kHalfLine) {
                    page.Set(x, y, 0xFFFFFF);
                    break;
                }
            }
        }
    }
}

// A mask of a Shaded page is its coverage in grey; other masks are the page
// itself without its markers.
std::string WriteImage(const Page& page, const std::string& path, bool asMask, const MetFontSpec& spec)
{
    const bool coverMask = asMask && spec.style == MetGlyphStyle::Shaded;
    const std::string& extension = spec.imageExtension;
    GrImage* image = GrImageCreate(page.width, page.height, 32);
    // The image may exist without its pixels, so that case must still destroy it before reporting.
    if (!image || !GrImageAllocatePixels(image)) {
        if (image) {
            GrImageDestroy(image);
        }
        return "cannot make an image of " + std::to_string(page.width) + " x " + std::to_string(page.height);
    }
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            std::uint32_t c = page.pixels[static_cast<std::size_t>(y) * page.width + x];
            // A mask keeps only the glyphs: markers are left black in it.
            if (asMask && c == kMetFontMarker) {
                c = 0;
            }
            if (coverMask) {
                // Repeats the coverage byte in all three channels: 0x80 becomes 0x808080. This
                // comes after the marker test and replaces its result, so page colours never
                // affect a Shaded mask.
                c = page.cover[static_cast<std::size_t>(y) * page.width + x] * 0x010101u;
            }
            // Rows are found by the image's own stride, not by width * 4. The bytes go out as red,
            // green, blue and an opaque alpha.
            std::uint8_t* p = image->cpPixels + static_cast<std::size_t>(y) * image->stride + 4 * x;
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
            p[3] = 0xFF;
        }
    }
    // Anything other than "png" is written as BMP; MetFont_Write has already refused other
    // extensions.
    const bool written = extension == "png" ? GtPNGImageWrite(image, path.c_str()) != nullptr
                                            : GtBMPImageWrite(image, path.c_str()) != nullptr;
    GrImageDestroy(image);
    return written ? "" : "cannot write " + path;
}

std::string WriteText(const std::string& path, const std::string& text)
{
    // Binary mode keeps each '\n' a single byte on every platform, so the same description gives
    // the same bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out ? "" : "cannot write " + path;
}

// Page 0 of "font" is "font_a.bmp" and page 2 "font_c.bmp". MetFont_Files uses this too, so its
// list matches what is written.
std::string PageName(const MetFontSpec& spec, int page)
{
    return spec.name + "_" + static_cast<char>('a' + page) + "." + spec.imageExtension;
}

// Writes a page and, when asked, its mask.
std::string WritePage(const std::string& folder, const MetFontSpec& spec, const Page& page, int index)
{
    const std::string name = PageName(spec, index);
    std::string error = WriteImage(page, folder + "/" + name, false, spec);
    // The mask is attempted only once the page itself has been written.
    if (error.empty() && spec.mask) {
        error = WriteImage(page, folder + "/m" + name, true, spec);
    }
    return error;
}

// A fixed four decimals, so 0.5 is written as "0.5000".
std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

std::string WriteKind1(const std::string& folder, const MetFontSpec& spec)
{
    const int n = static_cast<int>(spec.codes.size());
    // Rounds up, so a partly filled last row gets its space: 95 codes in 16 columns take 110 / 16
    // = 6 rows.
    const int rows = std::max(1, (n + spec.columns - 1) / spec.columns);
    Page page(spec.columns * spec.cellWidth, rows * spec.cellHeight);
    // The glyph rectangle ends kMargin above the cell's bottom and PaintGlyph leaves kPad more, so
    // the baseline of 3 is measured from the whole cell.
    const int base = kMargin + kPad;
    std::string met = "METRICS1\n" + PageName(spec, 0) + "\n" + std::to_string(base) + "\n";
    for (int i = 0; i < n; ++i) {
        // With 16 columns of 16 x 24 cells, glyph 17 lands at left 16, top 24.
        const int left = i % spec.columns * spec.cellWidth;
        const int top = i / spec.columns * spec.cellHeight;
        const int right = left + spec.cellWidth;
        const int bottom = top + spec.cellHeight;
        PaintGlyph(page, spec, i, left + kMargin, top + kMargin, right - kMargin, bottom - kMargin, kPad);
        met += std::to_string(spec.codes[static_cast<std::size_t>(i)]) + " " + std::to_string(left) + " " +
               std::to_string(top) + " " + std::to_string(right) + " " + std::to_string(bottom) + "\n";
    }
    std::string error = WritePage(folder, spec, page, 0);
    return error.empty() ? WriteText(folder + "/" + spec.name + ".met", met) : error;
}

std::string WriteKind2(const std::string& folder, const MetFontSpec& spec)
{
    // The limit also keeps the page letters within a to d.
    if (spec.pages < 1 || spec.pages > 4) {
        return "kind 2 takes 1 to 4 pages";
    }
    if (spec.cellWidth < 6 || spec.cellHeight < 6) {
        return "kind 2 cells must be at least 6 x 6 pixels";
    }
    const int n = static_cast<int>(spec.codes.size());
    // Rounds up so that no code is left over: 10 codes on 4 pages are split 3, 3, 3 and 1.
    const int perPage = std::max(1, (n + spec.pages - 1) / spec.pages);
    std::string met = "METRICS2\n";
    for (int p = 0; p < spec.pages; ++p) {
        // Clamping to n keeps the count from going negative. With 5 codes on 4 pages the counts
        // are 2, 2, 1 and 0; the empty page is still written, with markers but no glyphs.
        const int first = std::min(n, p * perPage);
        const int count = std::min(n, first + perPage) - first;
        const int rows = std::max(1, (count + spec.columns - 1) / spec.columns);
        // Room for the closing marker and the adjacent one that ends a row,
        // and for the row below the last band that marks the band height.
        Page page(spec.columns * spec.cellWidth + 2, rows * spec.cellHeight + 1);
        std::string text;
        for (int r = 0; r < rows; ++r) {
            const int y = r * spec.cellHeight;
            // The last row may be short, and its closing markers then follow its last glyph rather
            // than the page edge.
            const int inRow = std::min(spec.columns, count - r * spec.columns);
            for (int c = 0; c < inRow; ++c) {
                const int i = first + r * spec.columns + c;
                const int left = c * spec.cellWidth;
                // The glyph starts kMargin pixels further in, so painting it cannot overwrite the
                // markers on the cell's top row.
                page.Set(left, y, kMetFontMarker);
                PaintGlyph(page, spec, i, left + kMargin, y + kMargin, left + spec.cellWidth - kMargin,
                           y + spec.cellHeight - kMargin, kPad);
                AppendUtf8(text, spec.codes[static_cast<std::size_t>(i)]);
            }
            // After a full row these two fall in the page's two extra columns.
            page.Set(inRow * spec.cellWidth, y, kMetFontMarker);
            page.Set(inRow * spec.cellWidth + 1, y, kMetFontMarker);
        }
        page.Set(0, rows * spec.cellHeight, kMetFontMarker);
        const std::string name = PageName(spec, p);
        // The baseline is kPad alone because this kind measures from the inner part, not from the
        // cell as kind 1 does. The order of names, baseline and characters is part of the format.
        met += name + (spec.mask ? " m" + name : "") + "\n" + std::to_string(kPad) + "\n" + text + "\n";
        if (std::string error = WritePage(folder, spec, page, p); !error.empty()) {
            return error;
        }
    }
    return WriteText(folder + "/" + spec.name + ".met", met);
}

// Commands of one outline glyph: its stroke segments joined into runs, or
// four curves round an ellipse for 'O'.
std::string Outline(std::uint32_t code)
{
    std::string out;
    auto point = [](float x, float y) { return Number(x) + " " + Number(y); };
    if (code == 'O' || code == 'o') {
        // Quarter arcs with the usual 0.5523 control-point factor.
        const float cx = 0.5f, cy = 0.5f, r = 0.5f, k = 0.5523f * r;
        // Starts at the right-hand point (1, 0.5) and goes counter-clockwise through the top, left
        // and bottom back to the start, each curve giving two control points and then its end.
        out += "moveto " + point(cx + r, cy) + "\n";
        out += "curveto " + point(cx + r, cy + k) + " " + point(cx + k, cy + r) + " " + point(cx, cy + r) + "\n";
        out += "curveto " + point(cx - k, cy + r) + " " + point(cx - r, cy + k) + " " + point(cx - r, cy) + "\n";
        out += "curveto " + point(cx - r, cy - k) + " " + point(cx - k, cy - r) + " " + point(cx, cy - r) + "\n";
        out += "curveto " + point(cx + k, cy - r) + " " + point(cx + r, cy - k) + " " + point(cx + r, cy) + "\n";
        out += "closepath\n";
    } else {
        bool started = false;
        float atX = 0, atY = 0;
        for (const Segment& s : Design(code)) {
            // A new run starts only where a segment does not begin at the previous end. Segments
            // (0,0)-(0,1) and (0,1)-(1,1) give one moveto and two linetos. Exact comparison works
            // because equal source coordinates go through the same division.
            if (!started || s.x0 != atX || s.y0 != atY) {
                out += "moveto " + point(s.x0, s.y0) + "\n";
            }
            out += "lineto " + point(s.x1, s.y1) + "\n";
            started = true;
            atX = s.x1;
            atY = s.y1;
        }
    }
    // Added in both cases, so even a design without segments gets its advance.
    out += "moveto " + point(kAdvance, 0) + "\n";
    return out;
}

std::string WriteKind3(const std::string& folder, const MetFontSpec& spec)
{
    std::string met = "METRICS3\n" + spec.name + "\n";
    for (std::uint32_t code : spec.codes) {
        // The quote is not closed: the character simply ends its line, one reason why
        // MetFont_Write refuses line breaks as codes.
        met += "'";
        AppendUtf8(met, code);
        met += "\nbegin\n" + Outline(code) + "end\n";
    }
    return WriteText(folder + "/" + spec.name + ".met", met);
}

} // namespace

std::vector<std::uint32_t> MetFont_AsciiCodes()
{
    std::vector<std::uint32_t> codes;
    for (std::uint32_t c = 32; c < 127; ++c) {
        codes.push_back(c);
    }
    return codes;
}

std::vector<std::uint32_t> MetFont_DecodeUtf8(const std::string& text)
{
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i++]);
        // The lead byte tells how many continuation bytes should follow; the mask below strips its
        // length bits. C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
        int more = lead >= 0xF0 && lead < 0xF8   ? 3
                   : lead >= 0xE0 && lead < 0xF0 ? 2
                   : lead >= 0xC0 && lead < 0xE0 ? 1
                                                 : 0;
        std::uint32_t c = more == 3 ? lead & 0x07u : more == 2 ? lead & 0x0Fu : more == 1 ? lead & 0x1Fu : lead;
        // Stops at the end of the text or at a byte that is no continuation. What has been
        // gathered is kept as a code, and the stopping byte begins the next one, so C3 41 yields 3
        // and 0x41.
        for (; more > 0 && i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80; --more) {
            c = c << 6 | (static_cast<std::uint8_t>(text[i++]) & 0x3Fu);
        }
        codes.push_back(c);
    }
    return codes;
}

std::string MetFont_Write(const std::string& folder, const MetFontSpec& spec)
{
    if (spec.name.empty() || spec.codes.empty()) {
        return "a font needs a name and at least one character";
    }
    if (spec.imageExtension != "bmp" && spec.imageExtension != "png") {
        return "page images are \"bmp\" or \"png\"";
    }
    // The writers divide by the column count and size pages from the cells, so zero must be
    // stopped here.
    if (spec.columns < 1 || spec.cellWidth < 1 || spec.cellHeight < 1) {
        return "cells and columns must be positive";
    }
    // Two margins, two pads and 2 pixels for the glyph: 4 + 2 + 2 = 8. This holds for every kind,
    // even the outlines, which use no cells.
    if (spec.cellWidth < 2 * kMargin + 2 * kPad + 2 || spec.cellHeight < 2 * kMargin + 2 * kPad + 2) {
        return "cells must be at least 8 x 8 pixels";
    }
    for (std::uint32_t c : spec.codes) {
        if (c == 0 || c == '\n' || c == '\r' || c > 0xFFFF) {
            return "characters must be 1..0xFFFF and no line breaks";
        }
    }
    // Must come before the writers, which read the designs; a description refused above never gets
    // this far.
    StrokeFont_Init();
    switch (spec.kind) {
    case 1: return WriteKind1(folder, spec);
    case 2: return WriteKind2(folder, spec);
    case 3: return WriteKind3(folder, spec);
    default: return "the kind is 1, 2 or 3";
    }
}

std::vector<std::string> MetFont_Files(const MetFontSpec& spec)
{
    std::vector<std::string> files = {spec.name + ".met"};
    // Only kinds 1 and 2 have page images; otherwise the list is the ".met" file alone.
    const int pages = spec.kind == 1 ? 1 : spec.kind == 2 ? spec.pages : 0;
    for (int p = 0; p < pages; ++p) {
        files.push_back(PageName(spec, p));
        if (spec.mask) {
            files.push_back("m" + PageName(spec, p));
        }
    }
    return files;
}

std::uint32_t MetFont_SolidColour(int index)
{
    // Six hues of full saturation at two brightness levels: neighbours
    // always differ, and none is magenta (the marker).
    static constexpr std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF8000,
                                                 0x800000, 0x008000, 0x000080, 0x808000, 0x008080, 0x804000};
    // Wraps round after the table's twelve colours, so glyph 12 has the colour of glyph 0.
    return kColours[static_cast<std::size_t>(index) % std::size(kColours)];
}

namespace {

// Has static lifetime because the driver hands out its address and the engine may use it after
// MetFont_StartImageEngine has returned.
GrDeviceBlock g_block{};
int g_window = 0;

// A display driver that accepts every lifecycle request and draws nothing:
// enough for images and their files.
int StandInSystem(std::int32_t request, void* out, void*, std::int32_t number)
{
    switch (request) {
    // Copies the whole block, including its `system` pointer, which must therefore be set before
    // the engine registers the device.
    case grDEVICEREGISTER: std::memcpy(out, &g_block, sizeof g_block); return 1;
    case grDEVICESTANDARDFUNCTIONS:
        // `number` is the count of table entries; each is cleared, so none is left uninitialised.
        for (std::int32_t i = 0; i < number; ++i) {
            static_cast<GrStandardFunc*>(out)[i] = nullptr;
        }
        return 1;
    case grDEVICEOPEN:
    case grDEVICECLOSE:
    case grDEVICESTART:
    case grDEVICESTOP:
    case grDEVICEFINALIZESTART:
    case grDEVICEINITIATESTOP: return 1;
    default: return 0;
    }
}

} // namespace

bool MetFont_StartImageEngine()
{
    // Order matters: the block gets its handler, then the driver is set, then the engine starts.
    // The driver is static so that the pointer given away stays valid.
    g_block.system = StandInSystem;
    static const GrEngineDriver driver = {[] { return &g_block; }, nullptr};
    GrEngineSetDriver(&driver);
    // Each step runs only if the one before it succeeded.
    return GrEngineInit(nullptr, 0, 4096) && GrEngineOpen(&g_window) && GrEngineStart();
}

void MetFont_StopImageEngine()
{
    // Undoes the start in reverse order and detaches the driver last, once the engine has shut
    // down.
    GrEngineStop();
    GrEngineClose();
    GrEngineTerm();
    GrEngineSetDriver(nullptr);
}
