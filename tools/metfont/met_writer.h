// Writes small ".met" fonts of the three kinds with their page images, for
// the game's sample data and for tests.  Output depends only on the
// description: the same description writes the same bytes.
//
// Glyph designs come from the engine's built-in stroke font (upper-case
// letters, digits and punctuation; lower-case letters share the upper-case
// designs), drawn into the page cells as white lines on black, or as
// outline commands.  The 'O' of an outline font is an ellipse of curves.
//
// Page layouts:
//   kind 1 ("METRICS1"): one page "<name>_a.<ext>", cells of cellWidth x
//     cellHeight in rows of `columns`; a glyph line gives each cell's whole
//     rectangle; the glyph is drawn 2 pixels inside it, its bottom 3 pixels
//     above the cell's bottom, the baseline.
//   kind 2 ("METRICS2"): 1 to 4 pages "<name>_a.<ext>", "<name>_b.<ext>"
//     ..., the codes shared out evenly; cells of cellWidth x cellHeight
//     pixels marked in the marker colour (magenta) at their left edge on
//     each band's top row, each row of cells ended by two adjacent markers
//     (unless the row fills the image), and a marker at the left edge of the
//     row below the last band so that the first band's height can be found;
//     the glyph is drawn 2 pixels inside each cell (the part the reader
//     uses) with its bottom 1 pixel above the inner part's bottom, the
//     baseline.  A page's characters follow its baseline line as one line
//     of UTF-8.
//   kind 3 ("METRICS3"): outline commands in font heights; every glyph ends
//     with a move to (1.5, 0), which makes its advance 1.5 heights.
// With `mask`, each page gets a mask image "m<page name>" (the glyphs'
// brightness), which kind 1 finds by that name and kind 2 names on its page
// line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class MetGlyphStyle {
    Strokes, // the stroke design in white on black
    Solid,   // the glyph's inner part filled with MetFont_SolidColour(index)
    Shaded,  // thick strokes shaded from `top` to `bottom` with a `rim` round
             // them and an optional gleam; the mask holds their coverage
};

// How a Shaded glyph is painted (pixels and 0xRRGGBB colours).
struct MetShading {
    float weight = 1.5f;          // half the thickness of a stroke
    float rimWidth = 1.0f;        // the rim's width outside the stroke
    std::uint32_t top = 0xFFFFFF; // the stroke's colour at the glyph's top
    std::uint32_t bottom = 0xFFFFFF;
    std::uint32_t rim = 0x000000;
    float gleam = -1.0f; // where a bright diagonal band crosses the glyph,
                         // 0 (left) to 1 (right); below 0 none
};

struct MetFontSpec {
    int kind = 1;                     // 1, 2 or 3
    std::string name = "font";        // file stem of "<name>.met"
    std::vector<std::uint32_t> codes; // the glyphs' characters in order (Unicode)
    int cellWidth = 16;               // page pixels (kinds 1 and 2)
    int cellHeight = 24;
    int columns = 16;                   // cells in a row
    int pages = 1;                      // kind 2: 1 to 4
    std::string imageExtension = "bmp"; // "bmp" or "png"
    bool mask = true;
    MetGlyphStyle style = MetGlyphStyle::Strokes;
    MetShading shading; // for the Shaded style
};

// The printable ASCII characters 32..126.
std::vector<std::uint32_t> MetFont_AsciiCodes();
// Unicode code points of UTF-8 text (bytes that start no sequence stand for
// themselves).
std::vector<std::uint32_t> MetFont_DecodeUtf8(const std::string& text);

// Writes the font into `folder` (which must exist).  Needs a started
// rendering engine with the image free lists (the images are written with
// the library's BMP and PNG writers).  Returns an empty string, or what
// went wrong.
std::string MetFont_Write(const std::string& folder, const MetFontSpec& spec);
// The names of the files MetFont_Write makes for `spec`: the ".met" file,
// then each page image and its mask.
std::vector<std::string> MetFont_Files(const MetFontSpec& spec);

// The colour 0xRRGGBB of glyph `index` in the Solid style: distinct,
// saturated and never the marker colour.
std::uint32_t MetFont_SolidColour(int index);
// The marker colour of kind 2 pages (0xRRGGBB).
inline constexpr std::uint32_t kMetFontMarker = 0xFF00FF;

// Starts a rendering engine good enough for writing images (no display):
// for the command-line tool.  Returns whether it runs.
bool MetFont_StartImageEngine();
void MetFont_StopImageEngine();
