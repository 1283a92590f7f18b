// Frames kept by the headless back end: the packed copy of the last frame,
// the frame hash, and captures named by the script written as PNG files.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/backend.h"
#include "platform/win32/win32.h"

namespace {

TEST(FrameHash, CoversVisiblePixelsOnlyAndFollowsFnv1a) {
  // FNV-1a: h = 14695981039346656037; per byte h ^= byte, h *= 1099511628211.
  // One black pixel is four zero bytes, so the xor steps change nothing.
  std::uint64_t expected = 14695981039346656037ull;
  for (int i = 0; i < 4; ++i) expected *= 1099511628211ull;
  const std::uint32_t black = 0;
  EXPECT_EQ(plat::test::FrameHash(&black, 1, 1, 4), expected);
  // A pixel's lowest byte comes first: 0x000000AB hashes the byte 0xAB first.
  std::uint64_t withAb = (14695981039346656037ull ^ 0xABu) * 1099511628211ull;
  for (int i = 0; i < 3; ++i) withAb *= 1099511628211ull;
  const std::uint32_t ab = 0xAB;
  EXPECT_EQ(plat::test::FrameHash(&ab, 1, 1, 4), withAb);

  // The same 2 x 2 picture with and without row padding hashes the same.
  const std::uint32_t packed[4] = {1, 2, 3, 4};
  const std::uint32_t padded[6] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};
  EXPECT_EQ(plat::test::FrameHash(packed, 2, 2, 8), plat::test::FrameHash(padded, 2, 2, 12));
  const std::uint32_t changed[4] = {1, 2, 3, 5};
  EXPECT_NE(plat::test::FrameHash(packed, 2, 2, 8), plat::test::FrameHash(changed, 2, 2, 8));
  const std::uint32_t swapped[4] = {2, 1, 3, 4};
  EXPECT_NE(plat::test::FrameHash(packed, 2, 2, 8), plat::test::FrameHash(swapped, 2, 2, 8));
}

std::vector<unsigned char> ReadPngRgb(const std::string& file, int* width, int* height) {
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

TEST(Capture, NamedFrameIsHashedAndWrittenAsPng) {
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
  EXPECT_EQ(captures[0].frame, 2u);  // the frame presented after two others
  const std::uint32_t c2 = 2 * 0x102030u;
  const std::uint32_t frame2[6] = {c2, c2, c2 | 0xFF000000u, c2, c2, c2};
  EXPECT_EQ(captures[0].hash, plat::test::FrameHash(frame2, 3, 2, 12));

  int w = 0, h = 0;
  const std::vector<unsigned char> rgb = ReadPngRgb(captures[0].file, &w, &h);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  ASSERT_EQ(rgb.size(), 18u);
  for (int i = 0; i < 6; ++i) {  // 0x204060 in every pixel, alpha dropped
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

TEST(Capture, EveryNthFrameAndBadNames) {
  plat::LayerOptions o = plat::test::DefaultOptions();
  o.captureEvery = 3;
  plat::test::Reset(o);
  const std::uint32_t pixel = 0;
  for (int i = 0; i < 7; ++i) plat::PresentFrame(nullptr, &pixel, 1, 1, 4);
  std::vector<std::uint32_t> frames;
  for (const auto& c : plat::test::Captures()) {
    frames.push_back(c.frame);
    EXPECT_TRUE(c.file.empty());  // no capture folder, no file
  }
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{0, 3, 6}));
  std::string error;
  EXPECT_FALSE(plat::test::LoadScript("@1 capture frame ../escape\n", &error));
  EXPECT_FALSE(plat::test::LoadScript("@1 capture race\n", &error));
  EXPECT_TRUE(plat::test::LoadScript("@1 capture frame \"menu-1.b\"\n", &error)) << error;
}

}  // namespace
