// Picture files for the graphics tests, written by the project's own BMP and
// PNG writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "render/core/image.h"
#include "render/image/bmp.h"
#include "render/image/png.h"

// Writes a w x h 32-bit picture, `pixel` giving 0xAARRGGBB at (x, y), as
// PNG when the path ends in ".png" (any case), else as BMP.
inline void WriteTestImage(const std::filesystem::path& path, int w, int h,
                           const std::function<std::uint32_t(int x, int y)>& pixel)
{
    GrImage* image = GrImageCreate(w, h, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(GrImageAllocatePixels(image), nullptr);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = pixel(x, y);
            std::uint8_t* p = image->cpPixels + y * image->stride + x * 4;
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
            p[3] = static_cast<std::uint8_t>(c >> 24);
        }
    }
    const std::string file = path.string();
    const bool png = file.ends_with(".png") || file.ends_with(".PNG");
    EXPECT_NE(png ? GtPNGImageWrite(image, file.c_str()) : GtBMPImageWrite(image, file.c_str()), nullptr);
    GrImageDestroy(image);
}
