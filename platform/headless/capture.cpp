// Frames kept by the headless back end: the last one for tests, a hash of
// each captured one, and PNG files of them when a capture folder is set.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/win32/win32_local.h"

namespace plat::detail {

// FNV-1a, 64-bit, over the visible pixels row by row, each pixel's four
// bytes lowest first, so the hash does not depend on the pitch or the host.
std::uint64_t HashFrame(const std::uint32_t* pixels, int width, int height, int pitchBytes) {
  std::uint64_t h = 14695981039346656037ull;
  if (!pixels || width <= 0 || height <= 0) return h;
  const auto* base = reinterpret_cast<const unsigned char*>(pixels);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * pitchBytes);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      for (int b = 0; b < 4; ++b) {
        h ^= (p >> (8 * b)) & 0xFFu;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

// 8-bit RGB PNG; the frame's alpha byte is not part of the picture.
bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  volatile bool ok = false;  // read after a libpng error jumps back
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        row[3 * x + 0] = static_cast<unsigned char>(src[x] >> 16);
        row[3 * x + 1] = static_cast<unsigned char>(src[x] >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(src[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

void KeepFrame(LayerState& s, const FrameView& frame) {
  if (!frame.pixels || frame.width <= 0 || frame.height <= 0 ||
      frame.pitchBytes < frame.width * 4) {
    s.lastFrame.clear();
    s.lastFrameWidth = s.lastFrameHeight = 0;
    return;
  }
  const auto w = static_cast<std::size_t>(frame.width);
  s.lastFrame.resize(w * static_cast<std::size_t>(frame.height));
  const auto* base = reinterpret_cast<const unsigned char*>(frame.pixels);
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(&s.lastFrame[w * static_cast<std::size_t>(y)],
                base + static_cast<std::ptrdiff_t>(y) * frame.pitchBytes, w * 4);
  s.lastFrameWidth = frame.width;
  s.lastFrameHeight = frame.height;

  std::vector<std::string> names;
  names.swap(s.pendingCaptures);
  if (s.options.captureEvery && s.framesPresented % s.options.captureEvery == 0)
    names.push_back("frame" + std::to_string(s.framesPresented));
  if (names.empty()) return;
  const std::uint64_t hash = HashFrame(s.lastFrame.data(), frame.width, frame.height, frame.width * 4);
  for (const std::string& name : names) {
    test::FrameCapture c{name, s.framesPresented, hash, {}};
    if (!s.options.captureDir.empty()) {
      const std::string file = s.options.captureDir + "/" + name + ".png";
      if (WritePng(file, s.lastFrame.data(), frame.width, frame.height)) c.file = file;
      else std::fprintf(stderr, "capture: cannot write \"%s\"\n", file.c_str());
    }
    std::fprintf(stderr, "[capture] %s frame %u hash %016llx\n", name.c_str(), c.frame,
                 static_cast<unsigned long long>(hash));
    s.captures.push_back(std::move(c));
  }
}

}  // namespace plat::detail
