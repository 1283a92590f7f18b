// The stage combiner: a texture stage's arguments (diffuse, current,
// texture, factor, complemented or alpha replicated) and its operation on
// them, clamped to 0..1: the general form any draw's stages can take.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/raster/draw.h"

namespace rs_draw {

// Argument turns one argument code into four floats, and Operate combines such arrays channel by
// channel into a clamped result. Index 3 is alpha throughout. The channel range lets a caller run
// one operation on colour and another on alpha into the same output, since channels outside the
// range are not written.
void Argument(DWORD arg, const StageInputs& in, float out[4])
{
    static const float kZero[4] = {0, 0, 0, 0};
    const float* src;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: src = in.diffuse; break;
    case D3DTA_CURRENT: src = in.current; break;
    case D3DTA_TEXTURE: src = in.texture; break;
    case D3DTA_TFACTOR: src = in.factor; break;
    // Any other source reads as zeros, which the complement flag turns into ones.
    default: src = kZero; break;
    }
    std::memcpy(out, src, 16);
    if (arg & D3DTA_COMPLEMENT)
        for (int k = 0; k < 4; ++k) out[k] = 1.0f - out[k];
    // With both flags set, an alpha of 0.25 has become 0.75 by now, and that fills the colour
    // channels.
    if (arg & D3DTA_ALPHAREPLICATE) out[0] = out[1] = out[2] = out[3];
}

// One operation on channels [first, last) of the arguments.
void Operate(DWORD op, const float a0[4], const float a1[4], const float a2[4], const StageInputs& in, int first,
             int last, float out[4])
{
    for (int k = first; k < last; ++k) {
        float x = a1[k], y = a2[k], r;
        switch (op) {
        case D3DTOP_SELECTARG1: r = x; break;
        case D3DTOP_SELECTARG2: r = y; break;
        case D3DTOP_MODULATE: r = x * y; break;
        case D3DTOP_MODULATE2X: r = 2 * x * y; break;
        case D3DTOP_MODULATE4X: r = 4 * x * y; break;
        case D3DTOP_ADD: r = x + y; break;
        case D3DTOP_ADDSIGNED: r = x + y - 0.5f; break;
        case D3DTOP_ADDSIGNED2X: r = 2 * (x + y - 0.5f); break;
        case D3DTOP_SUBTRACT: r = x - y; break;
        // Equal to 1 - (1 - x)(1 - y), so 0.5 and 0.5 give 0.75.
        case D3DTOP_ADDSMOOTH: r = x + y - x * y; break;
        case D3DTOP_BLENDDIFFUSEALPHA: r = x * in.diffuse[3] + y * (1 - in.diffuse[3]); break;
        case D3DTOP_BLENDTEXTUREALPHA: r = x * in.texture[3] + y * (1 - in.texture[3]); break;
        case D3DTOP_BLENDFACTORALPHA: r = x * in.factor[3] + y * (1 - in.factor[3]); break;
        case D3DTOP_BLENDCURRENTALPHA: r = x * in.current[3] + y * (1 - in.current[3]); break;
        case D3DTOP_MULTIPLYADD: r = a0[k] + x * y; break;
        case D3DTOP_LERP: r = a0[k] * x + (1 - a0[k]) * y; break;
        // An operation not listed keeps the current value and ignores the arguments.
        default: r = in.current[k]; break;
        }
        // Only the finished result is clamped: MODULATE4X of 0.5 and 0.75 reaches 1.5 and is
        // stored as 1.
        out[k] = std::clamp(r, 0.0f, 1.0f);
    }
}

} // namespace rs_draw
