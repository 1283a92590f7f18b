#pragma once
// The anisotropy plugin: every texture carries one byte, its maximum
// anisotropy (1 for a new texture), which the Direct3D 8 texture binding
// applies with the texture's filter.  Streamed as one 32-bit word in the
// texture's extension data, only when the texture has a raster and the
// value is not 1.

#include <cstdint>

#include "render/core/texture.h"

inline constexpr std::uint32_t gpANISOTPLUGINID = 0x127;

// Registers the engine plugin, the texture extension and its stream
// callbacks, and hands the extension's offset to the driver.  1, or 0 at
// the first failed registration.
int GpAnisotPluginAttach();
// The device's largest maximum anisotropy (low byte of its capability).
std::uint8_t GpAnisotGetMaxAnisotropy();
// Stores `value` on the texture; null for a null texture.
GrTexture* GpAnisotTextureSetMaxAnisotropy(GrTexture* texture, std::uint8_t value);
// The texture's value (1 without the plugin).
std::uint8_t GpAnisotTextureGetMaxAnisotropy(const GrTexture* texture);
