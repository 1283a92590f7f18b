/*
 * Decodes a PNG file through libpng's simplified API into tightly packed 8-bit RGB.
 */
#include "tests/tours/tour_image.h"

#include <png.h>

namespace tourimage {

Image ReadPng(const std::filesystem::path& path)
{
    Image img;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.string().c_str())) return img;
    // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it.
    p.format = PNG_FORMAT_RGB;
    img.rgb.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr)) {
        png_image_free(&p);
        return {};
    }
    img.width = static_cast<int>(p.width);
    img.height = static_cast<int>(p.height);
    return img;
}

} // namespace tourimage
