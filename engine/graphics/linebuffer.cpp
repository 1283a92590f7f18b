/*
 * Collects line vertices in two fixed-size arrays and draws them in batches, one array with depth
 * testing and one without. LineBuffer_AddLine appends vertex pairs until the chosen array is full,
 * and LineBuffer_Render draws both arrays and resets their counts for reuse. Memory is taken once
 * in LineBuffer_Create and kept until LineBuffer_Destroy, so adding a line does not allocate.
 */
#include "engine/graphics/linebuffer.h"

#include "engine/core/colour.h"
#include "engine/core/mem.h"

#include <algorithm>

namespace {

// The library's Gouraud shade mode.
constexpr uintptr_t kShadeGouraud = 2;

// Lists longer than one immediate-mode batch go in several.
constexpr uint32_t kBatchVertices = kGrIm3DMaxVertices;

void SetState(int32_t state, uintptr_t value) { GrRenderStateSet(state, reinterpret_cast<void*>(value)); }

// Takes r, g, b, a but packs alpha first. For example {300, 127.9, -5, 255} becomes red 255, green
// 127, blue 0, alpha 255.
uint32_t Pack(const float* rgba)
{
    if (rgba == nullptr) return 0xFFFFFFFFu;
    // The clamp must come before the cast, because converting an out-of-range float to an integer
    // type is undefined.
    const auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    return Colour_Pack(byte(rgba[3]), byte(rgba[0]), byte(rgba[1]), byte(rgba[2]));
}

GrIm3DVertex* AllocVertices(uint32_t lines)
{
    // Null here means an empty list, not a failure; LineBuffer_Create tells the two apart by the
    // line count.
    if (lines == 0) return nullptr;
    return static_cast<GrIm3DVertex*>(Mem_AllocAligned(size_t{lines} * 2 * sizeof(GrIm3DVertex), 4));
}

void DrawList(GrIm3DVertex* vertices, uint32_t count)
{
    // Batches are cut by vertex count, so kBatchVertices has to be even or a line would be split
    // between two batches.
    for (uint32_t first = 0; first < count; first += kBatchVertices) {
        const uint32_t batch = std::min(kBatchVertices, count - first);
        // A failed transform opens nothing to render or end, so that batch is dropped and the next
        // one tried.
        if (GrIm3DTransform(vertices + first, batch, nullptr, 0) == nullptr) continue;
        GrIm3DRenderPrimitive(grPRIMTYPELINELIST);
        GrIm3DEnd();
    }
}

} // namespace

LineBuffer* LineBuffer_Create(uint32_t depthLines, uint32_t overlayLines)
{
    // Vertex counts are 32-bit: two a line.
    if (depthLines > UINT32_MAX / 2 || overlayLines > UINT32_MAX / 2) return nullptr;
    // Zeroed memory gives empty lists, additive off and null array pointers, which lets
    // LineBuffer_Destroy take a half-built buffer.
    auto* buffer = static_cast<LineBuffer*>(Mem_CallocAligned(sizeof(LineBuffer), alignof(LineBuffer)));
    if (buffer == nullptr) return nullptr;
    buffer->depthVertices = AllocVertices(depthLines);
    buffer->overlayVertices = AllocVertices(overlayLines);
    if ((depthLines != 0 && buffer->depthVertices == nullptr) ||
        (overlayLines != 0 && buffer->overlayVertices == nullptr)) {
        LineBuffer_Destroy(buffer);
        return nullptr;
    }
    // Capacities count vertices: 100 lines give 200.
    buffer->depthCapacity = depthLines * 2;
    buffer->overlayCapacity = overlayLines * 2;
    buffer->visible = 1;
    return buffer;
}

void LineBuffer_Destroy(LineBuffer* buffer)
{
    if (buffer == nullptr) return;
    Mem_Free(buffer->depthVertices);
    Mem_Free(buffer->overlayVertices);
    Mem_Free(buffer);
}

void LineBuffer_AddLine(LineBuffer* buffer, const GrV3d* a, const GrV3d* b, const float* colourA, const float* colourB,
                        uint32_t flags)
{
    if (buffer == nullptr || a == nullptr || b == nullptr) return;
    const bool depth = (flags & kLineBufferDepthTested) != 0;
    uint32_t& count = depth ? buffer->depthCount : buffer->overlayCount;
    const uint32_t capacity = depth ? buffer->depthCapacity : buffer->overlayCapacity;
    // The count never exceeds the capacity, so the unsigned subtraction cannot wrap. With capacity
    // 4, a count of 2 leaves room for one more line and a count of 4 leaves none.
    if (capacity - count < 2) return;
    GrIm3DVertex* v = (depth ? buffer->depthVertices : buffer->overlayVertices) + count;
    v[0] = {*a, {0, 0, 0}, Pack(colourA), 0, 0};
    v[1] = {*b, {0, 0, 0}, Pack(colourB), 0, 0};
    count += 2;
}

void LineBuffer_Render(LineBuffer* buffer)
{
    // An invisible buffer returns before the clear, so its lists can fill up and then refuse new
    // lines.
    if (buffer == nullptr || (buffer->depthCount == 0 && buffer->overlayCount == 0) || !buffer->visible) return;
    // These states are not restored afterwards; depth test and write are left off when lines have
    // been drawn.
    SetState(grRENDERSTATETEXTURERASTER, 0);
    SetState(grRENDERSTATESHADEMODE, kShadeGouraud);
    SetState(grRENDERSTATEVERTEXALPHAENABLE, 1);
    // With one / one the colours are added at full strength, whatever the vertex alpha.
    SetState(grRENDERSTATESRCBLEND, buffer->additive ? grBLENDONE : grBLENDSRCALPHA);
    SetState(grRENDERSTATEDESTBLEND, buffer->additive ? grBLENDONE : grBLENDINVSRCALPHA);
    SetState(grRENDERSTATEFOGENABLE, 0);
    // Depth-tested lines first: drawn after the overlay they would cover it
    // wherever they pass in front of the scene.
    SetState(grRENDERSTATEZTESTENABLE, 1);
    SetState(grRENDERSTATEZWRITEENABLE, 1);
    DrawList(buffer->depthVertices, buffer->depthCount);
    SetState(grRENDERSTATEZTESTENABLE, 0);
    SetState(grRENDERSTATEZWRITEENABLE, 0);
    DrawList(buffer->overlayVertices, buffer->overlayCount);
    LineBuffer_Clear(buffer);
}

void LineBuffer_SetVisible(LineBuffer* buffer, int32_t visible)
{
    if (buffer != nullptr) buffer->visible = visible;
}

void LineBuffer_SetAdditive(LineBuffer* buffer, int32_t additive)
{
    if (buffer != nullptr) buffer->additive = additive;
}

void LineBuffer_Clear(LineBuffer* buffer)
{
    // Resets the counts alone; the arrays and capacities stay for the next lines.
    if (buffer != nullptr) buffer->depthCount = buffer->overlayCount = 0;
}
