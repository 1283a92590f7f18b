/*
 * Checks colours packed into one 32-bit word, alpha in the top byte, then red, green and blue.
 * Float channels are limited to 0..1 and truncated, not rounded, and scaling touches alpha as
 * well.
 */
#include "engine/core/colour.h"

#include <gtest/gtest.h>

namespace {

TEST(Colour, PacksClampsAndScales)
{
    EXPECT_EQ(Colour_PackOpaque(1, 2, 3), 0xFF010203u);
    EXPECT_EQ(Colour_Pack(0x80, 0x10, 0x20, 0x30), 0x80102030u);
    // 1.5 -> 1 -> 255; -0.2 -> 0; 0.5 x 255 = 127.5 -> 127; 1.0 -> 255.
    EXPECT_EQ(Colour_PackFloats(1.5f, -0.2f, 0.5f, 1.0f), 0xFF007FFFu);
    EXPECT_EQ(Colour_PackFloatsOpaque(0.0f, 1.0f, 0.0f), 0xFF00FF00u);
    // The array runs red, green, blue, alpha, so its last element, 0.5, becomes the top byte: 127
    // = 0x7F.
    const float rgba[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    EXPECT_EQ(Colour_PackRGBAReal(rgba), 0x7FFF0000u);
    EXPECT_EQ(Colour_GetA(0x11223344u), 0x11);
    EXPECT_EQ(Colour_GetR(0x11223344u), 0x22);
    EXPECT_EQ(Colour_GetG(0x11223344u), 0x33);
    EXPECT_EQ(Colour_GetB(0x11223344u), 0x44);
    EXPECT_EQ(Colour_Scale(0x80FF4001u, 1.0f), 0x80FF4001u);
    // 0x80 x 0.5 = 64, 0xFF x 0.5 = 127.5 -> 127, 0x40 -> 32, 1 x 0.5 -> 0.
    EXPECT_EQ(Colour_Scale(0x80FF4001u, 0.5f), 0x407F2000u);
    EXPECT_EQ(Colour_Scale(0x80FF4001u, 2.0f), 0xFFFF8002u); // clamped at 255
    // A negative factor stops at 0 in each channel instead of wrapping.
    EXPECT_EQ(Colour_Scale(0x80FF4001u, -1.0f), 0u);
}

} // namespace
