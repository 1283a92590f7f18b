// The fonts whose pages the ".met" fuzz target keeps beside its input, and
// whose metrics files seed it: "a" (kind 1, BMP), "b" (kind 2, two PNG
// pages with masks), "w" (kind 2, BMP) and "o" (kind 3).
#pragma once

#include "tools/metfont/met_writer.h"

namespace fuzz {

inline MetFontSpec MetSpec(const char* name, int kind, const char* extension, int pages)
{
    MetFontSpec spec;
    spec.kind = kind;
    spec.name = name;
    spec.codes = MetFont_DecodeUtf8("AB O\xC3\xA9z");
    spec.cellWidth = 8;
    spec.cellHeight = 10;
    spec.columns = 3;
    spec.pages = pages;
    spec.imageExtension = extension;
    return spec;
}

inline bool WriteMetFonts(const std::string& folder)
{
    for (const MetFontSpec& spec :
         {MetSpec("a", 1, "bmp", 1), MetSpec("b", 2, "png", 2), MetSpec("w", 2, "bmp", 1), MetSpec("o", 3, "bmp", 1)}) {
        if (!MetFont_Write(folder, spec).empty()) {
            return false;
        }
    }
    return true;
}

} // namespace fuzz
