/*
 * Packs byte or float components into one 32-bit colour, takes them apart and scales them. The
 * float packers meet in Colour_PackFloats, where ToByte clamps each component before the shifts,
 * so none can spill into its neighbour.
 */
#include "engine/core/colour.h"

namespace {

uint32_t ToByte(float v)
{
    if (!(v > 0.0f)) return 0; // negatives and NaN
    if (v > 1.0f) v = 1.0f;
    // Truncates rather than rounds: 0.5 gives 127.5, stored as 127.
    return static_cast<uint32_t>(v * 255.0f);
}

} // namespace

uint32_t Colour_Pack(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    // Widened first because a uint8_t promotes to signed int, which 255 << 24 would overflow.
    return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | uint32_t{b};
}

uint32_t Colour_PackOpaque(uint8_t r, uint8_t g, uint8_t b) { return Colour_Pack(255, r, g, b); }

uint32_t Colour_PackFloats(float a, float r, float g, float b)
{
    return ToByte(a) << 24 | ToByte(r) << 16 | ToByte(g) << 8 | ToByte(b);
}

uint32_t Colour_PackFloatsOpaque(float r, float g, float b) { return Colour_PackFloats(1.0f, r, g, b); }

uint32_t Colour_PackRGBAReal(const float* rgba) { return Colour_PackFloats(rgba[3], rgba[0], rgba[1], rgba[2]); }

uint8_t Colour_GetA(uint32_t colour) { return static_cast<uint8_t>(colour >> 24); }
uint8_t Colour_GetR(uint32_t colour) { return static_cast<uint8_t>(colour >> 16); }
uint8_t Colour_GetG(uint32_t colour) { return static_cast<uint8_t>(colour >> 8); }
uint8_t Colour_GetB(uint32_t colour) { return static_cast<uint8_t>(colour); }

// c / 255 x factor, repacked as x 255 and truncated, is worked out as
// c x factor directly so that a factor of 1 returns every byte unchanged.
uint32_t Colour_Scale(uint32_t colour, float factor)
{
    uint32_t out = 0;
    // Goes from alpha down to blue: 0xFF804020 at factor 0.5 becomes 0x7F402010, with 127.5
    // truncated to 127.
    for (int shift = 24; shift >= 0; shift -= 8) {
        float v = static_cast<float>((colour >> shift) & 0xFFu) * factor;
        if (!(v > 0.0f)) v = 0.0f;
        if (v > 255.0f) v = 255.0f;
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}
