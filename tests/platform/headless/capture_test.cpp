// Frames as the headless back end keeps them: the last frame presented, the
// frame hash, and captures (named by the script, every n-th, the last one at
// the end of the process) written as PNG files.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/port/frame.h"
#include "platform/port/port_local.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"
#include "tests/platform/d3d8/device_fixture.h"

namespace {

// 64-bit FNV-1a over a list of bytes, written from its definition.
std::uint64_t Fnv1a(std::initializer_list<unsigned> bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(FrameHash, CoversSizeAndRgbOfVisiblePixelsAndFollowsFnv1a)
{
    // Width and height as little-endian words, then red, green, blue.
    const std::uint32_t black = 0;
    EXPECT_EQ(plat::FrameHash(&black, 1, 1, 4), Fnv1a({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    const std::uint32_t colour = 0xFF123456u;
    EXPECT_EQ(plat::FrameHash(&colour, 1, 1, 4), Fnv1a({1, 0, 0, 0, 1, 0, 0, 0, 0x12, 0x34, 0x56}));
    const std::uint32_t wide[2] = {0x010203u, 0x040506u};
    EXPECT_EQ(plat::FrameHash(wide, 2, 1, 8), Fnv1a({2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    // An empty frame is its size alone.
    EXPECT_EQ(plat::FrameHash(nullptr, 0, 0, 0), Fnv1a({0, 0, 0, 0, 0, 0, 0, 0}));

    // What the PNG file does not hold does not count: alpha, row padding.
    const std::uint32_t packed[4] = {1, 2, 3, 4};
    const std::uint32_t padded[6] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};
    const std::uint32_t alpha[4] = {0xFF000001u, 0x80000002u, 3, 0x01000004u};
    EXPECT_EQ(plat::FrameHash(packed, 2, 2, 8), plat::FrameHash(padded, 2, 2, 12));
    EXPECT_EQ(plat::FrameHash(packed, 2, 2, 8), plat::FrameHash(alpha, 2, 2, 8));
    // Every visible colour byte, its place and the frame's shape do.
    const std::uint32_t changed[4] = {1, 2, 3, 5};
    EXPECT_NE(plat::FrameHash(packed, 2, 2, 8), plat::FrameHash(changed, 2, 2, 8));
    const std::uint32_t swapped[4] = {2, 1, 3, 4};
    EXPECT_NE(plat::FrameHash(packed, 2, 2, 8), plat::FrameHash(swapped, 2, 2, 8));
    EXPECT_NE(plat::FrameHash(packed, 4, 1, 16), plat::FrameHash(packed, 1, 4, 4));
}

std::vector<unsigned char> ReadPngRgb(const std::string& file, int* width, int* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

TEST(Capture, NamedFrameIsHashedAndWrittenAsPng)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.captureDir = o.runDir + "-captures";
    std::filesystem::create_directories(o.captureDir);
    plat::test::Reset(o);
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@2 capture frame race_start\n", &error)) << error;
    // Frame n is 3 x 2 pixels of colour 0x00RRGGBB = n * 0x102030, with one
    // padding word per row that must not show.
    for (std::uint32_t n = 0; n < 4; ++n) {
        const std::uint32_t c = n * 0x102030u;
        const std::uint32_t pixels[8] = {c, c, c | 0xFF000000u, 0x77777777u, c, c, c, 0x77777777u};
        plat::PresentFrame(nullptr, pixels, 3, 2, 16);
    }
    const auto& captures = plat::test::Captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].name, "race_start");
    EXPECT_EQ(captures[0].frame, 2u); // the frame presented after two others
    const std::uint32_t c2 = 2 * 0x102030u;
    const std::uint32_t frame2[6] = {c2, c2, c2 | 0xFF000000u, c2, c2, c2};
    EXPECT_EQ(captures[0].hash, plat::FrameHash(frame2, 3, 2, 12));

    int w = 0, h = 0;
    const std::vector<unsigned char> rgb = ReadPngRgb(captures[0].file, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    ASSERT_EQ(rgb.size(), 18u);
    for (int i = 0; i < 6; ++i) { // 0x204060 in every pixel, alpha dropped
        EXPECT_EQ(rgb[3 * i + 0], 0x20) << i;
        EXPECT_EQ(rgb[3 * i + 1], 0x40) << i;
        EXPECT_EQ(rgb[3 * i + 2], 0x60) << i;
    }

    // The last frame is kept packed.
    const std::vector<std::uint32_t>& last = plat::test::LastFrame(&w, &h);
    const std::uint32_t c3 = 3 * 0x102030u;
    EXPECT_EQ(last, (std::vector<std::uint32_t>{c3, c3, c3 | 0xFF000000u, c3, c3, c3}));
    std::filesystem::remove_all(o.captureDir);
}

TEST(Capture, EveryNthFrameAndBadNames)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.captureEvery = 3;
    plat::test::Reset(o);
    const std::uint32_t pixel = 0;
    for (int i = 0; i < 7; ++i) plat::PresentFrame(nullptr, &pixel, 1, 1, 4);
    std::vector<std::uint32_t> frames;
    for (const auto& c : plat::test::Captures()) {
        frames.push_back(c.frame);
        EXPECT_TRUE(c.file.empty()); // no capture folder, no file
    }
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{0, 3, 6}));
    std::string error;
    EXPECT_FALSE(plat::test::LoadScript("@1 capture frame ../escape\n", &error));
    EXPECT_FALSE(plat::test::LoadScript("@1 capture race\n", &error));
    EXPECT_TRUE(plat::test::LoadScript("@1 capture frame \"menu-1.b\"\n", &error)) << error;
}

// With a capture folder and nothing else asked for, the end of the process
// still leaves the last frame behind as last.png.
TEST(Capture, LastFrameWhenTheProcessEnds)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.captureDir = o.runDir + "-captures";
    std::filesystem::create_directories(o.captureDir);
    for (const bool withFolder : {false, true}) {
        plat::LayerOptions run = o;
        if (!withFolder) run.captureDir.clear();
        plat::test::Reset(run);
        for (std::uint32_t n = 1; n <= 3; ++n) {
            const std::uint32_t pixels[2] = {n * 0x010101u, 0xFFFFFFu};
            plat::PresentFrame(nullptr, pixels, 2, 1, 8);
        }
        plat::detail::ProcessEnding();
        const auto& captures = plat::test::Captures();
        if (!withFolder) {
            EXPECT_TRUE(captures.empty());
            continue;
        }
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0].name, "last");
        EXPECT_EQ(captures[0].frame, 2u);
        EXPECT_EQ(captures[0].file, o.captureDir + "/last.png");
        int w = 0, h = 0;
        const std::vector<unsigned char> rgb = ReadPngRgb(captures[0].file, &w, &h);
        EXPECT_EQ(rgb, (std::vector<unsigned char>{3, 3, 3, 0xFF, 0xFF, 0xFF}));
    }
    std::filesystem::remove_all(o.captureDir);
    plat::test::Reset(plat::test::DefaultOptions());
}

// A frame the device presents has one hash whichever path reads it: the
// capture the script asked for, the device's own last frame, the headless
// back end's last frame and the PNG file written, all equal to the hash
// formula over the picture.
TEST(Capture, DeviceFrameHasOneHashWhicheverPathReadsIt)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.captureDir = o.runDir + "-captures";
    std::filesystem::create_directories(o.captureDir);
    plat::test::Reset(o);
    std::string error;
    // Script lines are due once a present has run; the second present is the one captured.
    ASSERT_TRUE(plat::test::LoadScript("@1 capture frame second\n", &error)) << error;
    // Width 2, height 1, then red, green and blue of the two pixels.
    const std::uint64_t expected = Fnv1a({2, 0, 0, 0, 1, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0x10, 0x20, 0x30});
    {
        TinyDevice t(2, 1);
        const D3DRECT left{0, 0, 1, 1};
        t.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00102030, 1.0f, 0);
        t.dev->Clear(1, &left, D3DCLEAR_TARGET, 0x00A0B0C0, 1.0f, 0);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(t.dev->Present(nullptr, nullptr, HWND{}, nullptr), D3D_OK);

        std::vector<std::uint32_t> device;
        UINT dw = 0, dh = 0;
        ASSERT_TRUE(D3D8_GetLastFrame(t.dev, &device, &dw, &dh));
        EXPECT_EQ(plat::FrameHash(device.data(), int(dw), int(dh), int(dw) * 4), expected);
        int w = 0, h = 0;
        const std::vector<std::uint32_t>& shown = plat::test::LastFrame(&w, &h);
        EXPECT_EQ(plat::FrameHash(shown.data(), w, h, w * 4), expected);
        const auto& captures = plat::test::Captures();
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0].hash, expected);
        const std::vector<unsigned char> rgb = ReadPngRgb(captures[0].file, &w, &h);
        ASSERT_EQ(rgb.size(), 6u);
        std::uint32_t fromFile[2];
        for (int i = 0; i < 2; ++i)
            fromFile[i] = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
        EXPECT_EQ(plat::FrameHash(fromFile, w, h, w * 4), expected);
    }
    std::filesystem::remove_all(o.captureDir);
    plat::test::Reset(plat::test::DefaultOptions());
}

// The room a run's disks report, from the environment: a whole number of
// bytes only; anything else leaves the real room.
TEST(Environment, FreeSpaceIsTakenOnlyAsAWholeNumber)
{
    const char* before = std::getenv("VOST_FREE_SPACE");
    const std::string kept = before != nullptr ? before : "";
    const struct {
        const char* value;
        bool taken;
        std::uint64_t bytes;
    } cases[] = {
        {"0", true, 0},    {"4096", true, 4096}, {"18446744073709551615", true, 18446744073709551615ull},
        {"12x", false, 0}, {"-5", false, 0},     {"", false, 0},
        {" 7", false, 0},
    };
    for (const auto& c : cases) {
        setenv("VOST_FREE_SPACE", c.value, 1);
        const plat::LayerOptions o = plat::detail::OptionsFromEnvironment();
        EXPECT_EQ(o.freeSpaceOverride, c.taken) << "\"" << c.value << "\"";
        EXPECT_EQ(o.freeSpaceBytes, c.bytes) << "\"" << c.value << "\"";
    }
    unsetenv("VOST_FREE_SPACE");
    EXPECT_FALSE(plat::detail::OptionsFromEnvironment().freeSpaceOverride);
    if (before != nullptr) setenv("VOST_FREE_SPACE", kept.c_str(), 1);
}

} // namespace
