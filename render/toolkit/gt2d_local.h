#pragma once
// What the 2D toolkit's modules share among themselves: the opens and
// closes that Gt2dOpen and Gt2dClose run, and the shared vertex buffer.

#include <cstdint>

#include "render/core/immediate.h"

// Vertices in the shared buffer that strokes and glyph quads are written to.
inline constexpr std::int32_t kGt2dVertexBufferSize = 256;

// Each open returns true when its module is ready; a failed open leaves
// nothing behind.  Closes may run after a failed open.
bool Gt2dBrushModuleOpen();
void Gt2dBrushModuleClose();
bool Gt2dPathModuleOpen();
void Gt2dPathModuleClose();
bool Gt2dFontModuleOpen();
void Gt2dFontModuleClose();

// The shared buffer of kGt2dVertexBufferSize vertices (owned by the brush
// module); null while the toolkit is closed.
GrIm3DVertex* Gt2dGetVertexBuffer();
