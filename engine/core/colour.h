// Packed 32-bit colours: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
#pragma once

#include <cstdint>

uint32_t Colour_Pack(uint8_t a, uint8_t r, uint8_t g, uint8_t b);
uint32_t Colour_PackOpaque(uint8_t r, uint8_t g, uint8_t b);
// Each component clamped to [0, 1], times 255, truncated.
uint32_t Colour_PackFloats(float a, float r, float g, float b);
uint32_t Colour_PackFloatsOpaque(float r, float g, float b);
// A float colour record laid out r, g, b, a.
uint32_t Colour_PackRGBAReal(const float* rgba);

uint8_t Colour_GetA(uint32_t colour);
uint8_t Colour_GetR(uint32_t colour);
uint8_t Colour_GetG(uint32_t colour);
uint8_t Colour_GetB(uint32_t colour);

// Every component, alpha included, times factor / 255 and repacked with
// clamping (so a factor of 1 keeps the colour, 0.5 halves each byte).
uint32_t Colour_Scale(uint32_t colour, float factor);
