// Line buffers: coloured 3D lines collected during a frame (debug drawing of
// paths, volumes and vectors) and drawn in immediate mode, either depth
// tested against the scene or as an overlay on top of everything.
#pragma once

#include <cstdint>

#include "render/core/immediate.h"

// Selects the depth-tested list in LineBuffer_AddLine (else the overlay).
inline constexpr uint32_t kLineBufferDepthTested = 1;

struct LineBuffer {
    uint32_t depthCapacity, depthCount;     // vertices, two a line
    uint32_t overlayCapacity, overlayCount; // vertices, two a line
    GrIm3DVertex* depthVertices;
    GrIm3DVertex* overlayVertices;
    int32_t visible;  // 1 at creation; an invisible buffer keeps its lines
    int32_t additive; // 0 at creation; 1 blends one / one
};

// Buffer for `depthLines` depth-tested and `overlayLines` overlay lines, or
// null (nothing kept) when the memory cannot be had.
LineBuffer* LineBuffer_Create(uint32_t depthLines, uint32_t overlayLines);
void LineBuffer_Destroy(LineBuffer* buffer);

// Adds the line a-b to the depth-tested list (flags & kLineBufferDepthTested)
// or the overlay list; a full list ignores it. Colours are r, g, b, a floats
// of 0..255 (clamped, then truncated), one for each end; null is white.
void LineBuffer_AddLine(LineBuffer* buffer, const GrV3d* a, const GrV3d* b, const float* colourA, const float* colourB,
                        uint32_t flags);

// Inside a camera update: draws the depth-tested lines (depth test and
// write on), then the overlay lines over them (depth test and write off),
// untextured, Gouraud shaded, with vertex alpha and no fog, blended source
// alpha / inverse source alpha (one / one when additive), and empties both
// lists. Nothing happens while the buffer is invisible.
void LineBuffer_Render(LineBuffer* buffer);
void LineBuffer_SetVisible(LineBuffer* buffer, int32_t visible);
void LineBuffer_SetAdditive(LineBuffer* buffer, int32_t additive);
// Empties both lists.
void LineBuffer_Clear(LineBuffer* buffer);
