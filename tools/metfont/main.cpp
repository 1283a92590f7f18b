// metfont: writes small ".met" fonts of the three kinds with their page
// images (see met_writer.h for the layouts).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/metfont/met_writer.h"

namespace {

void Usage(std::FILE* out, const char* program)
{
    std::fprintf(out,
                 "usage: %s [options] <folder>\n"
                 "Writes \".met\" fonts and their page images into <folder> (made if missing).\n"
                 "\n"
                 "  --kind 1|2|3|all   the kind of metrics file (default all: <name>1, <name>2, <name>3)\n"
                 "  --name NAME        file stem of the font (default \"font\")\n"
                 "  --chars TEXT       the characters, as UTF-8 (default printable ASCII 32..126)\n"
                 "  --cell WxH         glyph cell size in page pixels (default 16x24)\n"
                 "  --columns N        cells in a row of a page (default 16)\n"
                 "  --pages N          pages of a kind 2 font, 1 to 4 (default 1)\n"
                 "  --format bmp|png   page image format (default bmp)\n"
                 "  --style strokes|solid  white stroke glyphs, or cells filled with distinct colours\n"
                 "  --no-mask          write no mask images\n"
                 "  --help             this text\n"
                 "\n"
                 "The same options always write the same bytes.\n",
                 program);
}

// Both numbers must be above 0: "16x24" gives 16 and 24, while "16x0" and "16" are refused. The
// outputs may already be changed on failure, so the caller must not go on with them.
bool ParseCell(const char* text, int* w, int* h) { return std::sscanf(text, "%dx%d", w, h) == 2 && *w > 0 && *h > 0; }

} // namespace

int main(int argc, char** argv)
{
    MetFontSpec spec;
    // The default character set, replaced as a whole when --chars is given.
    spec.codes = MetFont_AsciiCodes();
    std::string kind = "all";
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options that take a value match only if another argument follows, which keeps the ++i
        // below inside argv.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, argv[0]);
            return 0;
        } else if (arg == "--kind" && hasValue) {
            // Stored unchecked; the test after the loop refuses anything but 1, 2, 3 or all.
            kind = argv[++i];
        } else if (arg == "--name" && hasValue) {
            spec.name = argv[++i];
        } else if (arg == "--chars" && hasValue) {
            spec.codes = MetFont_DecodeUtf8(argv[++i]);
        } else if (arg == "--cell" && hasValue) {
            if (!ParseCell(argv[++i], &spec.cellWidth, &spec.cellHeight)) {
                std::fprintf(stderr, "%s: --cell takes WxH\n", argv[0]);
                return 2;
            }
        } else if (arg == "--columns" && hasValue) {
            spec.columns = std::atoi(argv[++i]);
        } else if (arg == "--pages" && hasValue) {
            spec.pages = std::atoi(argv[++i]);
        } else if (arg == "--format" && hasValue) {
            spec.imageExtension = argv[++i];
        } else if (arg == "--style" && hasValue) {
            const std::string style = argv[++i];
            if (style != "strokes" && style != "solid") {
                std::fprintf(stderr, "%s: --style takes strokes or solid\n", argv[0]);
                return 2;
            }
            spec.style = style == "solid" ? MetGlyphStyle::Solid : MetGlyphStyle::Strokes;
        } else if (arg == "--no-mask") {
            spec.mask = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An option that needs a value also ends up here when it is the last argument. A lone
            // "-" does not, and counts as the folder.
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            Usage(stderr, argv[0]);
            return 2;
        } else if (folder.empty()) {
            // The first plain argument is the folder, and a second one is an error. Options may
            // stand before or after it.
            folder = arg;
        } else {
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    if (folder.empty() || (kind != "1" && kind != "2" && kind != "3" && kind != "all")) {
        Usage(stderr, argv[0]);
        return 2;
    }
    std::error_code ec;
    // With an error_code the call reports failure without throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(folder, ec);
    // Started only after the arguments have been checked, so the early returns above have nothing
    // to stop. Every path after a successful start runs down to the stop call at the end.
    if (!MetFont_StartImageEngine()) {
        std::fprintf(stderr, "%s: cannot start the image engine\n", argv[0]);
        return 1;
    }
    int status = 0;
    // Stops at the first kind that fails; files of the kinds written before it stay in place.
    for (int k = 1; k <= 3 && status == 0; ++k) {
        if (kind != "all" && kind != std::to_string(k)) {
            continue;
        }
        // A fresh copy for each kind keeps the suffixes from adding up: "font" gives font1, font2
        // and font3. With a single kind the name is used as given.
        MetFontSpec one = spec;
        one.kind = k;
        if (kind == "all") {
            one.name += std::to_string(k);
        }
        // An empty string means success; otherwise it is the message to print.
        const std::string error = MetFont_Write(folder, one);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            status = 1;
        } else {
            std::printf("%s/%s.met\n", folder.c_str(), one.name.c_str());
        }
    }
    MetFont_StopImageEngine();
    // The exit status is 0 on success, 1 when the engine or a write fails and 2 for bad arguments.
    return status;
}
