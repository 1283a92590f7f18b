// Feeds arbitrary bytes as a ".met" font to the 2D toolkit's reader, with
// page images of every kind beside it, and draws, measures and flows what
// it reads through the Direct3D 8 driver on the headless software device.
//
// The page images are written once by the metfont writer into the scratch
// folder (see met_pages.h), with "t.bmp", a tiny 2 x 2 image.  Seeds are
// the writer's ".met" files and a few by hand (fuzz_seeds puts them in
// corpus/met).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "render/core/core.h"
#include "render/d3d8/d3d8.h"
#include "render/image/bmp.h"
#include "render/image/png.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/gt2dfont.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/met_pages.h"

namespace {

GrCamera* g_camera = nullptr;
Gt2dBrush* g_brush = nullptr;

// The driver on a window (its client area larger than 64 x 64), a camera of that size with the toolkit
// open on it, and the page images.
bool Start()
{
    if (!fuzz::StartSoftwareRenderer("MetFuzz")) {
        std::fprintf(stderr, "met_fuzz: the engine did not start\n");
        return false;
    }
    fuzz::InstallPlatformFileFunctions();
    GrImageRegisterImageFormat("bmp", GtBMPImageRead, GtBMPImageWrite);
    GrImageRegisterImageFormat("png", GtPNGImageRead, GtPNGImageWrite);
    g_camera = GrCameraCreate();
    GrFrame* frame = GrFrameCreate();
    if (!g_camera || !frame) {
        return false;
    }
    GrCameraSetFrame(g_camera, frame);
    g_camera->frameBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPECAMERA);
    g_camera->zBuffer = GrRasterCreate(64, 64, 0, grRASTERTYPEZBUFFER);
    if (!g_camera->frameBuffer || !g_camera->zBuffer || !Gt2dOpen(g_camera)) {
        std::fprintf(stderr, "met_fuzz: no camera rasters or toolkit\n");
        return false;
    }
    Gt2dDeviceSetMetric(0, 0, 64, 64);
    g_brush = Gt2dBrushCreate();
    const std::string folder = fuzz::ScratchFolder().string() + "/";
    Gt2dFontSetPath(folder.c_str());
    if (!g_brush) {
        return false;
    }
    const bool written = fuzz::WriteMetFonts(fuzz::ScratchFolder().string());
    if (!written) {
        std::fprintf(stderr, "met_fuzz: the page images were not written\n");
    }
    return written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::Setup(argc, argv);
    if (!Start()) {
        std::fprintf(stderr, "met_fuzz: the driver, camera, toolkit or page images could not be set up\n");
        std::abort();
    }
    const auto& dir = fuzz::ScratchFolder();
    if (GrImage* image = GrImageCreate(2, 2, 32)) {
        if (GrImageAllocatePixels(image)) {
            std::memset(image->cpPixels, 0xFF, static_cast<std::size_t>(image->stride) * 2);
            GtBMPImageWrite(image, (dir / "t.bmp").string().c_str());
        }
        GrImageDestroy(image);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::PutFile("input.met", data, size);
    Gt2dFont* font = Gt2dFontRead("input");
    if (!font) {
        return 0;
    }
    // Every byte value once, and every 16-bit code the fonts above hold, in
    // blocks of exactly their own length: whatever codes the font read, no
    // string is read past its terminator.
    std::vector<char> text;
    for (int i = 1; i < 256; ++i) {
        text.push_back(static_cast<char>(i));
    }
    text.push_back('\0');
    const std::vector<char16_t> wide = {u'A', u'B', u' ', u'O', u'\u00E9', u'z', u'\u20AC', u'\0'};
    volatile float width = Gt2dFontGetStringWidth(font, text.data(), 10) + Gt2dFontGetStringWidth(font, wide.data(), 10);
    (void)width;
    volatile float height = Gt2dFontGetHeight(font);
    (void)height;
    if (GrCameraBeginUpdate(g_camera)) {
        GrV2d anchor = {1, 20};
        Gt2dFontShow(font, text.data(), 8, &anchor, g_brush);
        Gt2dFontShow(font, wide.data(), 8, &anchor, g_brush);
        const std::string flowed = "AB z\n\xC3\xA9 AB AB  z";
        const std::vector<char> line(flowed.c_str(), flowed.c_str() + flowed.size() + 1);
        const Gt2dBBox box = {0, 0, 60, 60};
        Gt2dFontFlow(font, line.data(), 8, &box, static_cast<std::int32_t>(size % 3), g_brush);
        Gt2dFontFlow(font, wide.data(), 8, &box, static_cast<std::int32_t>(size % 3), g_brush);
        GrCameraEndUpdate(g_camera);
    }
    Gt2dFontDestroy(font);
    return 0;
}
