// Texture sampling: addressing, point and linear filters, mip selection and
// cube-face selection.  Results are colours in 0..1 as r, g, b, a.
#include <algorithm>
#include <cmath>

#include "platform/raster/raster_local.h"

using namespace rs_sample;

namespace {

uint32_t Pack(const float c[4])
{
    auto byte = [](float v) { return uint32_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

} // namespace

void Rs_SampleColour(const RsTexture& texture, const DWORD* ts, float u, float v, float lod, float out[4])
{
    if (texture.levelCount == 0 || !texture.levels) {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    SampleChain(texture.levels, texture.levelCount, ts, u, v, lod, out);
}

void Rs_SampleAlong(const RsTexture& texture, const DWORD* ts, float u, float v, float lod, const float axis[2],
                    int taps, float out[4])
{
    if (texture.levelCount == 0 || !texture.levels || taps < 1) {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    float sum[4] = {0, 0, 0, 0}, tap[4];
    for (int i = 0; i < taps; ++i) {
        float t = (float(i) + 0.5f) / float(taps) - 0.5f;
        SampleChain(texture.levels, texture.levelCount, ts, u + t * axis[0], v + t * axis[1], lod, tap);
        for (int k = 0; k < 4; ++k) sum[k] += tap[k];
    }
    for (int k = 0; k < 4; ++k) out[k] = sum[k] / float(taps);
}

uint32_t Rs_Sample(const RsTexture& texture, const DWORD* ts, float u, float v, float lod)
{
    float c[4];
    Rs_SampleColour(texture, ts, u, v, lod, c);
    return Pack(c);
}

// Cube faces by the major axis of the direction; each face's (s, t) follow
// the usual orientation (looking out from the centre, t downwards).
void Rs_SampleCube(const RsTexture& texture, const DWORD* ts, float x, float y, float z, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    if (texture.levelCount == 0 || !texture.levels) return;
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1, ma = ax;
        sc = x >= 0 ? -z : z, tc = -y;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3, ma = ay;
        sc = x, tc = y >= 0 ? z : -z;
    } else {
        face = z >= 0 ? 4 : 5, ma = az;
        sc = z >= 0 ? x : -x, tc = -y;
    }
    if (!(ma > 0.0f)) return;
    float u = (sc / ma + 1.0f) * 0.5f, v = (tc / ma + 1.0f) * 0.5f;
    // Cube faces clamp at their edges whatever the stage's addressing.
    DWORD clamped[D3DTSS_COUNT];
    std::copy(ts, ts + D3DTSS_COUNT, clamped);
    clamped[D3DTSS_ADDRESSU] = clamped[D3DTSS_ADDRESSV] = D3DTADDRESS_CLAMP;
    SampleChain(texture.levels + size_t(face) * texture.levelCount, texture.levelCount, clamped, u, v, 0.0f, out);
}
