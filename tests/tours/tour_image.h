// The frames a tour's program captured, read back as RGB pixels for the
// checks that judge what a player saw.
#pragma once

#include <filesystem>
#include <vector>

namespace tourimage {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // three bytes a pixel, rows top down
    bool ok() const { return width > 0; }
};

// The PNG file at `path`; an empty image (ok() false) when it cannot be read.
Image ReadPng(const std::filesystem::path& path);

} // namespace tourimage
