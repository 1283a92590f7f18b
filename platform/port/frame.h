// Presented frames: the one block each present fills, shared by everyone who
// reads it, and the one hash and PNG writer every captured frame goes through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// width x height pixels 0xAARRGGBB, rows packed: pixel (x, y) is
// pixels[y * width + x].  A frame is filled once and then shared, not
// copied: the back end, the headless log and the device that drew it hold
// the same block, and the layer hands the block out again once none does.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
using FramePtr = std::shared_ptr<const Frame>;

// A frame of width x height (below 1: 0 x 0) to draw into; its pixels hold
// whatever an earlier frame left there.
std::shared_ptr<Frame> NewFrame(int width, int height);

// The frame hash: 64-bit FNV-1a (start 14695981039346656037, per byte
// h ^= byte, h *= 1099511628211) over the width and the height as 32-bit
// little-endian words, then the pixels row by row, each as its red, green and
// blue bytes in that order.  It covers exactly what the PNG file holds, so
// the alpha byte and any padding at the end of rows do not count, and the
// same picture hashes the same whichever path captured it.
// pixels + y * pitchBytes / 4 + x is pixel (x, y).
std::uint64_t FrameHash(const std::uint32_t* pixels, int width, int height, int pitchBytes);
std::uint64_t FrameHash(const Frame& frame);

// Writes the frame as an 8-bit RGB PNG file (alpha dropped); false when the
// file cannot be written or the frame is empty (nothing is left behind then).
bool WriteFramePng(const std::string& path, const std::uint32_t* pixels, int width, int height, int pitchBytes);
bool WriteFramePng(const std::string& path, const Frame& frame);

} // namespace plat
