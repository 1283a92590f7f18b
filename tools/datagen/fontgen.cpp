/*
 * Reads font spec lines into FontGenSpec records, then writes each one with MetFont_Write.
 * FontGen_Parse takes a line at a time: name, kind and cell first, then the key and value pairs,
 * which ApplyKey lays over the defaults. FontGen_WriteAll needs a rendering engine open while it
 * writes, so it uses a running one or starts and stops its own. Both stop at the first error.
 */
#include "tools/datagen/fontgen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "render/core/core.h"
#include "tools/datagen/gen.h"

namespace fs = std::filesystem;

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which UTF-8 bytes
// give where char is signed.
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool ParseColour(const std::string& word, std::uint32_t* out)
{
    // Checked before strtoul, which would also take a sign, leading blanks or "0x". Six digits
    // keep the value within 0xFFFFFF.
    if (word.size() != 6 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *out = static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
    return true;
}

bool ParseCell(const std::string& word, int* w, int* h)
{
    const size_t x = word.find('x');
    long a = 0, b = 0;
    // "16x24" splits into "16" and "24"; "16x24x8" fails because "24x8" is not a whole number. The
    // outputs are set only once both halves are good.
    if (x == std::string::npos || !Gen_ParseInt(word.substr(0, x), 8, 64, &a) ||
        !Gen_ParseInt(word.substr(x + 1), 8, 64, &b))
        return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// One "key value" pair into the font; false with the reason.
bool ApplyKey(const std::string& key, const std::string& value, MetFontSpec& font, std::string* why)
{
    long n = 0;
    double f = 0;
    MetShading& s = font.shading;
    // Each test joins the key with its range, so a known key with a bad value falls through to the
    // same error as an unknown key. The colour branches are empty because ParseColour has already
    // stored the value.
    if (key == "columns" && Gen_ParseInt(value, 1, 64, &n)) font.columns = static_cast<int>(n);
    else if (key == "pages" && Gen_ParseInt(value, 1, 4, &n)) font.pages = static_cast<int>(n);
    else if (key == "weight" && Gen_ParseFloat(value, 0.3, 8, &f)) s.weight = static_cast<float>(f);
    else if (key == "rim" && Gen_ParseFloat(value, 0, 8, &f)) s.rimWidth = static_cast<float>(f);
    else if (key == "gleam" && Gen_ParseFloat(value, 0, 1, &f)) s.gleam = static_cast<float>(f);
    else if (key == "top" && ParseColour(value, &s.top)) {
    } else if (key == "bottom" && ParseColour(value, &s.bottom)) {
    } else if (key == "rimcolour" && ParseColour(value, &s.rim)) {
    } else if (key == "extra") {
        // Characters past ASCII, each once: a string holds 16-bit
        // characters at most, so larger codes could never be drawn.
        for (std::uint32_t c : MetFont_DecodeUtf8(value)) {
            if (c < 128 || c > 0xFFFF || std::find(font.codes.begin(), font.codes.end(), c) != font.codes.end()) {
                *why = "bad 'extra " + value + "': each character once, a code from 128 to 65535 (UTF-8)";
                return false;
            }
            // Appended to the list the duplicate test searches, so a repeat is caught within one
            // value and across several 'extra' keys.
            font.codes.push_back(c);
        }
    } else {
        *why = "bad '" + key + " " + value + "'";
        return false;
    }
    return true;
}

} // namespace

bool FontGen_Parse(const std::string& text, const std::string& source, std::vector<FontGenSpec>& specs,
                   std::string* error)
{
    std::set<std::string> names;
    for (const GenSpecLine& l : Gen_SpecLines(text)) {
        const std::vector<std::string>& w = l.words;
        // Three fixed words plus whole pairs always make an odd count: 3, 5, 7 and so on.
        if (w.size() < 3 || w.size() % 2 == 0)
            return Gen_Fail(error, source, l.line, "expected <name> <kind> <cell WxH> [<key> <value>]...");
        FontGenSpec spec;
        spec.line = l.line;
        MetFontSpec& font = spec.font;
        font.name = w[0];
        // The dot is refused too, so "big.met" is an error and the name must be "big".
        if (font.name.find_first_of("/\\.") != std::string::npos)
            return Gen_Fail(error, source, l.line, "a font name is a file stem without folders");
        if (!names.insert(Lower(font.name)).second)
            return Gen_Fail(error, source, l.line, "font '" + font.name + "' named twice");
        long kind = 0;
        if (!Gen_ParseInt(w[1], 1, 3, &kind)) return Gen_Fail(error, source, l.line, "the kind is 1, 2 or 3");
        font.kind = static_cast<int>(kind);
        if (!ParseCell(w[2], &font.cellWidth, &font.cellHeight))
            return Gen_Fail(error, source, l.line, "the cell is WxH, each 8 to 64 pixels");
        // Must come before the keys are applied, since 'extra' adds its characters behind these.
        font.codes = MetFont_AsciiCodes();
        font.style = MetGlyphStyle::Shaded;
        for (size_t i = 3; i + 1 < w.size(); i += 2) {
            std::string why;
            if (!ApplyKey(w[i], w[i + 1], font, &why)) return Gen_Fail(error, source, l.line, why);
        }
        specs.push_back(spec);
    }
    return true;
}

bool FontGen_WriteAll(const std::vector<FontGenSpec>& specs, const std::string& folder, const std::string& source,
                      std::string* error)
{
    // Returns before the folder is made, so an empty list leaves the disk untouched.
    if (specs.empty()) return true;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Gen_Fail(error, source, 0, "cannot make " + folder);
    // The image writers need a running rendering engine; a private one is
    // started when none is open.
    const bool own = GrEngineGetOpenCount() == 0;
    if (own && !MetFont_StartImageEngine())
        return Gen_Fail(error, source, 0, "cannot start the rendering engine for the image writers");
    bool ok = true;
    for (const FontGenSpec& s : specs) {
        const std::string why = MetFont_Write(folder, s.font);
        if (!why.empty()) {
            ok = Gen_Fail(error, source, s.line, why);
            // Leaves the loop instead of returning, so that an engine started here is still
            // stopped below. Fonts written before the failure stay in the folder.
            break;
        }
    }
    // An engine that was already open belongs to the caller and is left running.
    if (own) MetFont_StopImageEngine();
    return ok;
}
