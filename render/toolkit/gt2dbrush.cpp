/*
 * Keeps the pool of brushes and the vertex scratch buffer that strokes and glyph quads share, and
 * turns a brush's corner values into packed colours. The setters store each edge as its left value
 * plus a right-minus-left delta, so a colour at any t costs one multiply and add per channel. They
 * also set the flags that tell drawing code whether one colour will do. The module must be open
 * before a brush can be created.
 */
#include "render/toolkit/gt2dbrush.h"

#include <cmath>
#include <cstring>

#include "render/core/engine.h"
#include "render/core/freelist.h"
#include "render/toolkit/gt2d_local.h"

namespace {

// Brush module state; Gt2dOpen to Gt2dClose.
struct BrushModule {
    GrFreeList* brushes;
    GrIm3DVertex* vertices; // the toolkit's shared vertex buffer
};

BrushModule g_brush;

Gt2dRGBAReal Real(const GrRGBA& c)
{
    return {static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
            static_cast<float>(c.alpha)};
}

// Differences can be negative, which is why colours are held as floats and not bytes: 0 minus 255
// must stay -255.
Gt2dRGBAReal Minus(const Gt2dRGBAReal& a, const Gt2dRGBAReal& b)
{
    return {a.red - b.red, a.green - b.green, a.blue - b.blue, a.alpha - b.alpha};
}

bool IsZero(const Gt2dRGBAReal& c) { return c.red == 0.0f && c.green == 0.0f && c.blue == 0.0f && c.alpha == 0.0f; }

// A channel rounded to the nearest integer and kept to its low 8 bits.  The
// conversion goes through a wide integer so that no float in or out of
// range is undefined; a NaN channel gives 0.
std::uint32_t Channel(float value)
{
    // The negated comparison also catches NaN, for which every comparison is false. The bound
    // keeps lround's result within a 32-bit long.
    if (!(std::fabs(value) < 1e9f)) {
        return 0;
    }
    // Masking wraps instead of clamping: 256 becomes 0 and -1 becomes 255.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::lround(value))) & 0xFFu;
}

// With base red 0, delta 255 and t 0.5, red is 127.5, which rounds to 128 and lands as 0x80 in
// bits 16 to 23.
std::uint32_t Pack(const Gt2dRGBAReal& base, const Gt2dRGBAReal& delta, float t)
{
    return Channel(base.alpha + t * delta.alpha) << 24 | Channel(base.red + t * delta.red) << 16 |
           Channel(base.green + t * delta.green) << 8 | Channel(base.blue + t * delta.blue);
}

} // namespace

bool Gt2dBrushModuleOpen()
{
    g_brush.vertices = static_cast<GrIm3DVertex*>(GrMalloc(sizeof(GrIm3DVertex) * kGt2dVertexBufferSize));
    g_brush.brushes = GrFreeListCreateAndPreallocate(sizeof(Gt2dBrush), 8, 16, 1, nullptr);
    // Both allocations are tried before either is checked; the close then frees whichever
    // succeeded.
    if (!g_brush.vertices || !g_brush.brushes) {
        Gt2dBrushModuleClose();
        return false;
    }
    std::memset(g_brush.vertices, 0, sizeof(GrIm3DVertex) * kGt2dVertexBufferSize);
    return true;
}

void Gt2dBrushModuleClose()
{
    if (g_brush.brushes) {
        GrFreeListDestroy(g_brush.brushes);
    }
    if (g_brush.vertices) {
        GrFree(g_brush.vertices);
    }
    // Nulling both pointers lets a second close do nothing and makes Gt2dBrushCreate return null.
    g_brush = BrushModule{};
}

GrIm3DVertex* Gt2dGetVertexBuffer() { return g_brush.vertices; }

Gt2dBrush* Gt2dBrushCreate()
{
    if (!g_brush.brushes) {
        return nullptr;
    }
    auto* brush = static_cast<Gt2dBrush*>(GrFreeListAlloc(g_brush.brushes));
    if (!brush) {
        return nullptr;
    }
    *brush = Gt2dBrush{};
    const GrRGBA white = {255, 255, 255, 255};
    const GrV2d origin = {0, 0};
    Gt2dBrushSetRGBA(brush, &white, &white, &white, &white);
    Gt2dBrushSetUV(brush, &origin, &origin, &origin, &origin);
    brush->halfWidth = 0.5f;
    brush->refCount = 1;
    return brush;
}

std::int32_t Gt2dBrushDestroy(Gt2dBrush* brush)
{
    if (!brush) {
        return 0;
    }
    // Only the call that takes the count to zero goes on to free anything.
    if (--brush->refCount > 0) {
        return 0;
    }
    if (brush->texture) {
        GrTextureDestroy(brush->texture);
        brush->texture = nullptr;
    }
    if (g_brush.brushes) {
        GrFreeListFree(g_brush.brushes, brush);
    }
    return 1;
}

Gt2dBrush* Gt2dBrushSetRGBA(Gt2dBrush* brush, const GrRGBA* bottomLeft, const GrRGBA* bottomRight,
                            const GrRGBA* topRight, const GrRGBA* topLeft)
{
    brush->topLeft = Real(*topLeft);
    brush->topDelta = Minus(Real(*topRight), brush->topLeft);
    brush->bottomLeft = Real(*bottomLeft);
    brush->bottomDelta = Minus(Real(*bottomRight), brush->bottomLeft);
    brush->colour = *topLeft;
    // The third test is needed because both edges can be constant yet differ, such as a red top
    // over a blue bottom.
    const bool one =
        IsZero(brush->topDelta) && IsZero(brush->bottomDelta) && IsZero(Minus(brush->bottomLeft, brush->topLeft));
    if (one) {
        brush->flags &= ~gt2dBRUSHMANYCOLOURS;
    } else {
        brush->flags |= gt2dBRUSHMANYCOLOURS;
    }
    return brush;
}

Gt2dBrush* Gt2dBrushSetUV(Gt2dBrush* brush, const GrV2d* bottomLeft, const GrV2d* bottomRight, const GrV2d* topRight,
                          const GrV2d* topLeft)
{
    brush->topLeftUV = *topLeft;
    brush->topUVDelta = {topRight->x - topLeft->x, topRight->y - topLeft->y};
    brush->bottomLeftUV = *bottomLeft;
    brush->bottomUVDelta = {bottomRight->x - bottomLeft->x, bottomRight->y - bottomLeft->y};
    // Unlike the colour test, this ignores a difference between the top and bottom edges: only
    // change from left to right counts.
    const bool still = brush->topUVDelta.x == 0.0f && brush->topUVDelta.y == 0.0f && brush->bottomUVDelta.x == 0.0f &&
                       brush->bottomUVDelta.y == 0.0f;
    if (still) {
        brush->flags &= ~gt2dBRUSHVARYINGUV;
    } else {
        brush->flags |= gt2dBRUSHVARYINGUV;
    }
    return brush;
}

std::uint32_t Gt2dBrushTopColour(const Gt2dBrush* brush, float t) { return Pack(brush->topLeft, brush->topDelta, t); }

std::uint32_t Gt2dBrushBottomColour(const Gt2dBrush* brush, float t)
{
    return Pack(brush->bottomLeft, brush->bottomDelta, t);
}

// Gives the top-left corner's colour even when the corners differ, so check gt2dBRUSHMANYCOLOURS
// first. Bytes (255, 128, 0, 255) pack to 0xFFFF8000.
std::uint32_t Gt2dBrushSingleColour(const Gt2dBrush* brush)
{
    const GrRGBA& c = brush->colour;
    return static_cast<std::uint32_t>(c.alpha) << 24 | static_cast<std::uint32_t>(c.red) << 16 |
           static_cast<std::uint32_t>(c.green) << 8 | c.blue;
}
