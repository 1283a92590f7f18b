// Measures, draws and flows arbitrary text with fonts that hold codes of 128
// and more (an e-acute, the euro sign, a CJK character) through the
// Direct3D 8 driver on the headless software device: the input's bytes as
// an 8-bit string and, taken in pairs, as a 16-bit one, each copied into a
// block of exactly its own length so that a read past its end is the
// sanitizer's to see.
//
// The first byte picks the font (bits 0-2: kinds 1, 2 and 3 with a '?' to
// stand in for codes they lack, kind 1 without one), the flow's format
// (bits 3-4) and the text height (bits 5-7); the rest is the text.  A
// bitmap font moves the anchor by the string's measured width: the two
// must agree, or the target aborts.  Seeds: a few texts by hand (fuzz_seeds
// puts them in corpus/fonttext).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/core/core.h"
#include "render/d3d8/d3d8.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2dfont.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/metfont/met_writer.h"

namespace {

GrCamera* g_camera = nullptr;
Gt2dBrush* g_brush = nullptr;
std::vector<Gt2dFont*> g_fonts;

// Fonts of every kind over printable ASCII and a few wider codes, one of
// them without the '?' that stands in for codes a font lacks.
bool WriteAndReadFonts(const std::string& folder)
{
    const std::string wider = "\xC3\xA9\xE2\x82\xAC\xE4\xB8\x80"; // e-acute, euro sign, a CJK character
    std::vector<std::uint32_t> withoutQuery = MetFont_DecodeUtf8("AB ." + wider);
    struct Font {
        const char* name;
        int kind;
        int pages;
        bool query;
    } fonts[] = {{"k1", 1, 1, true}, {"k2", 2, 2, true}, {"k3", 3, 1, true}, {"noquery", 1, 1, false}};
    for (const Font& f : fonts) {
        MetFontSpec spec;
        spec.kind = f.kind;
        spec.name = f.name;
        spec.codes = f.query ? MetFont_AsciiCodes() : withoutQuery;
        if (f.query) {
            for (std::uint32_t c : MetFont_DecodeUtf8(wider)) spec.codes.push_back(c);
        }
        spec.cellWidth = 8;
        spec.cellHeight = 10;
        spec.columns = 16;
        spec.pages = f.pages;
        if (!MetFont_Write(folder, spec).empty()) return false;
        Gt2dFont* font = Gt2dFontRead(f.name);
        if (!font || !(font->flags & gt2dFONTWIDE)) return false;
        g_fonts.push_back(font);
    }
    return true;
}

bool Start()
{
    if (!fuzz::StartSoftwareRenderer("FontTextFuzz")) return false;
    fuzz::InstallPlatformFileFunctions();
    GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite);
    GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite);
    g_camera = GrCameraCreate();
    GrFrame* frame = GrFrameCreate();
    if (!g_camera || !frame) return false;
    GrCameraSetFrame(g_camera, frame);
    g_camera->frameBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPECAMERA);
    g_camera->zBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPEZBUFFER);
    if (!g_camera->frameBuffer || !g_camera->zBuffer || !Gt2dOpen(g_camera)) return false;
    Gt2dDeviceSetMetric(0, 0, 64, 64);
    g_brush = Gt2dBrushCreate();
    const std::string folder = fuzz::ScratchFolder().string() + "/";
    Gt2dFontSetPath(folder.c_str());
    return g_brush && WriteAndReadFonts(fuzz::ScratchFolder().string());
}

// Measures, shows and flows one string; aborts when a bitmap font's drawn
// width is not its measured width.
template <typename Char>
void Exercise(Gt2dFont* font, const Char* text, float height, std::int32_t format)
{
    const float width = Gt2dFontGetStringWidth(font, text, height);
    if (!(width >= 0.0f) || !std::isfinite(width)) {
        std::fprintf(stderr, "fonttext_fuzz: a width of %g\n", static_cast<double>(width));
        std::abort();
    }
    GrV2d anchor = {1, 20};
    Gt2dFontShow(font, text, height, &anchor, g_brush);
    const float moved = anchor.x - 1.0f;
    const float expected = font->outline ? 0.0f : width;
    if (std::fabs(moved - expected) > 1e-3f * (1.0f + width)) {
        std::fprintf(stderr, "fonttext_fuzz: the anchor moved %g for a string %g wide\n", static_cast<double>(moved),
                     static_cast<double>(width));
        std::abort();
    }
    const Gt2dBBox box = {0, 0, 60, 60};
    Gt2dFontFlow(font, text, height, &box, format, g_brush);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!Start()) {
        std::fprintf(stderr, "fonttext_fuzz: the driver, camera, toolkit or fonts could not be set up\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Gt2dFont* font = g_fonts[data[0] & 3u];
    const auto format = static_cast<std::int32_t>((data[0] >> 3) & 3u);
    const float height = 2.0f + static_cast<float>(data[0] >> 5) * 3.0f;
    ++data, --size;
    // Exactly as long as they are: the terminator is the last element.
    auto* narrow = new char[size + 1];
    for (size_t i = 0; i < size; ++i) narrow[i] = static_cast<char>(data[i]);
    narrow[size] = '\0';
    auto* wide = new char16_t[size / 2 + 1];
    for (size_t i = 0; i < size / 2; ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | static_cast<unsigned>(data[2 * i + 1]) << 8);
    wide[size / 2] = u'\0';
    if (GrCameraBeginUpdate(g_camera)) {
        Exercise(font, narrow, height, format);
        Exercise(font, wide, height, format);
        GrCameraEndUpdate(g_camera);
    }
    delete[] narrow;
    delete[] wide;
    return 0;
}
