// Generated ".met" fonts with their page images (tools/metfont/met_writer.h
// paints and writes them).
//
// Spec text, one font a line ('#' starts a comment):
//
//   <name> <kind> <cell WxH> [<key> <value>]...
//
// <name> is the file stem ("<name>.met", pages "<name>_a.bmp" ... with
// their masks "m<name>_a.bmp"), <kind> 1, 2 or 3 (METRICS1, METRICS2,
// METRICS3), the cell the glyph cells' size in page pixels (8 to 64). Its
// glyphs are the printable ASCII characters (and the "extra" ones), painted
// in the Shaded style.
// Keys:
//
//   columns N        cells in a row of a page (1 to 64, default 16)
//   pages N          pages of a kind 2 font (1 to 4, default 1)
//   weight W         half the thickness of a stroke in pixels (0.3 to 8)
//   rim W            width of the rim round the strokes in pixels (0 to 8)
//   top RRGGBB       the strokes' colour at the top of a glyph
//   bottom RRGGBB    and at its bottom
//   rimcolour RRGGBB
//   gleam T          a bright band leaning across each glyph at T (0 to 1)
//   extra TEXT       characters past ASCII (UTF-8, each a code from 128 to
//                    65535, once) given glyphs after the ASCII ones
#pragma once

#include <string>
#include <vector>

#include "tools/metfont/met_writer.h"

struct FontGenSpec {
    MetFontSpec font;
    int line = 0;
};

// Parses a spec text; false with "<source>:<line>: reason" on the first bad
// line. A name used twice (any case) is refused.
bool FontGen_Parse(const std::string& text, const std::string& source, std::vector<FontGenSpec>& specs,
                   std::string* error);

// Writes every font into `folder` (made when missing); false with a reason.
bool FontGen_WriteAll(const std::vector<FontGenSpec>& specs, const std::string& folder, const std::string& source,
                      std::string* error);
