#pragma once
// Finding text the platform drew in a picture: the text is drawn alone in
// the platform's font and looked for, pixel for pixel, in the picture.
// Rows of 0xAARRGGBB (alpha ignored).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port/paint.h"

// True when the picture holds `text` in the proportional font in colour
// `rgb`: somewhere every inked pixel of the text has that colour and no
// other pixel of the text's box has it.
inline bool PictureHoldsText(const std::vector<std::uint32_t>& picture, int width, int height, const std::string& text,
                             std::uint32_t rgb, plat::Pitch pitch = plat::Pitch::kProportional, int scale = 1)
{
    const int w = plat::TextWidth(text, scale, pitch), h = plat::kGlyphHeight * scale;
    if (w <= 0 || w > width || h > height) return false;
    std::vector<std::uint32_t> mask(static_cast<std::size_t>(w) * h, 0);
    plat::Canvas canvas(mask.data(), w, h, w);
    plat::PaintText(canvas, 0, 0, scale, text, 0xFFFFFF, pitch);
    std::vector<int> ink, bare; // offsets y * width + x of inked and bare pixels
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) (mask[static_cast<std::size_t>(y) * w + x] ? ink : bare).push_back(y * width + x);
    const std::uint32_t want = rgb & 0xFFFFFFu;
    for (int y = 0; y + h <= height; ++y)
        for (int x = 0; x + w <= width; ++x) {
            const std::uint32_t* at = picture.data() + static_cast<std::size_t>(y) * width + x;
            bool match = true;
            for (int o : ink)
                if ((at[o] & 0xFFFFFFu) != want) {
                    match = false;
                    break;
                }
            if (!match) continue;
            for (int o : bare)
                if ((at[o] & 0xFFFFFFu) == want) {
                    match = false;
                    break;
                }
            if (match) return true;
        }
    return false;
}
