#pragma once
// Brushes of the 2D toolkit: how text and stroked paths are coloured.  A
// brush has four corner colours and texture coordinates, named for a string
// or stroke running left to right (bottom-left, bottom-right, top-right,
// top-left); drawing interpolates them along the run.  It also carries the
// stroke's half-width.  Brushes are reference counted.

#include <cstdint>

#include "render/core/matrix.h"
#include "render/core/raster.h"
#include "render/core/texture.h"

// A colour with float channels 0..255, in the order red, green, blue, alpha.
struct Gt2dRGBAReal {
    float red, green, blue, alpha;
};

enum : std::uint32_t {
    gt2dBRUSHMANYCOLOURS = 0x1, // the corners do not all share one colour
    gt2dBRUSHVARYINGUV = 0x2,   // the texture coordinates change along the run
};

struct Gt2dBrush {
    Gt2dRGBAReal topLeft; // top edge: base colour and coordinates
    GrV2d topLeftUV;
    Gt2dRGBAReal topDelta; // top-right minus top-left
    GrV2d topUVDelta;
    Gt2dRGBAReal bottomLeft; // bottom edge
    GrV2d bottomLeftUV;
    Gt2dRGBAReal bottomDelta; // bottom-right minus bottom-left
    GrV2d bottomUVDelta;
    GrRGBA colour;       // the top-left colour as bytes, used when there is only one
    std::uint32_t flags; // gt2dBRUSH*
    GrTexture* texture;  // null; destroyed with the brush
    float halfWidth;     // half the stroke width in 2D units
    std::int32_t refCount;
};

// A white brush (all corners (255, 255, 255, 255), coordinates (0, 0)) with
// half-width 0.5 and one reference.  Null when the free list is exhausted
// or the toolkit is closed.
Gt2dBrush* Gt2dBrushCreate();
// Drops a reference: 1 when that freed the brush (and its texture), 0 when
// references remain or the brush is null.
std::int32_t Gt2dBrushDestroy(Gt2dBrush* brush);
// The four corner colours, each 4 bytes R, G, B, A.  Returns the brush.
Gt2dBrush* Gt2dBrushSetRGBA(Gt2dBrush* brush, const GrRGBA* bottomLeft, const GrRGBA* bottomRight,
                            const GrRGBA* topRight, const GrRGBA* topLeft);
// The four corner texture coordinates.  Returns the brush.
Gt2dBrush* Gt2dBrushSetUV(Gt2dBrush* brush, const GrV2d* bottomLeft, const GrV2d* bottomRight, const GrV2d* topRight,
                          const GrV2d* topLeft);

// The colour at parameter t (0 at the left end, 1 at the right) of the top
// or bottom edge, each channel rounded and masked to 8 bits, packed as
// 0xAARRGGBB.
std::uint32_t Gt2dBrushTopColour(const Gt2dBrush* brush, float t);
std::uint32_t Gt2dBrushBottomColour(const Gt2dBrush* brush, float t);
// The brush's single colour packed as 0xAARRGGBB.
std::uint32_t Gt2dBrushSingleColour(const Gt2dBrush* brush);
