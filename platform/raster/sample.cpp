// Texture sampling: addressing, point and linear filters, mip selection and
// cube-face selection.
#include <algorithm>
#include <cmath>

#include "platform/raster/raster_local.h"

namespace {

struct Colour {
    float c[4];  // a, r, g, b in 0..255
};

Colour Unpack(uint32_t argb)
{
    return {{float(argb >> 24), float((argb >> 16) & 255), float((argb >> 8) & 255), float(argb & 255)}};
}

uint32_t Pack(const Colour& c)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k)
        out = out << 8 | uint32_t(std::clamp(c.c[k] + 0.5f, 0.0f, 255.0f));
    return out;
}

// Texel index along one axis; -1 means "outside: use the border colour".
int Address(int i, int n, DWORD mode)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        int period = 2 * n;
        int m = ((i % period) + period) % period;
        return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_CLAMP: return std::clamp(i, 0, n - 1);
    case D3DTADDRESS_BORDER: return (i < 0 || i >= n) ? -1 : i;
    default: return ((i % n) + n) % n;
    }
}

Colour Texel(const RsTexLevel& level, int x, int y, const DWORD* ts)
{
    int ix = Address(x, int(level.width), ts[D3DTSS_ADDRESSU]);
    int iy = Address(y, int(level.height), ts[D3DTSS_ADDRESSV]);
    if (ix < 0 || iy < 0)
        return Unpack(ts[D3DTSS_BORDERCOLOR]);
    return Unpack(level.texels[size_t(iy) * level.width + size_t(ix)]);
}

// Pixel centres sit on integer coordinates, texel centres at half texels:
// point sampling picks floor(u W), linear blends the four texels around
// u W - 0.5.
Colour SampleLevel(const RsTexLevel& level, float u, float v, DWORD filter, const DWORD* ts)
{
    float x = u * float(level.width), y = v * float(level.height);
    if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC)
        return Texel(level, int(std::floor(x)), int(std::floor(y)), ts);
    x -= 0.5f, y -= 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    float fx = x - fx0, fy = y - fy0;
    int x0 = int(fx0), y0 = int(fy0);
    Colour a = Texel(level, x0, y0, ts), b = Texel(level, x0 + 1, y0, ts);
    Colour c = Texel(level, x0, y0 + 1, ts), d = Texel(level, x0 + 1, y0 + 1, ts);
    Colour out;
    for (int k = 0; k < 4; ++k)
        out.c[k] = (a.c[k] * (1 - fx) + b.c[k] * fx) * (1 - fy) + (c.c[k] * (1 - fx) + d.c[k] * fx) * fy;
    return out;
}

uint32_t SampleChain(const RsTexLevel* levels, uint32_t levelCount, const DWORD* ts, float u, float v, float lod)
{
    if (!std::isfinite(u) || !std::isfinite(v))
        u = v = 0.0f;
    // Keep coordinates in a range where float texel maths stays exact.
    u = std::clamp(u, -65536.0f, 65536.0f);
    v = std::clamp(v, -65536.0f, 65536.0f);
    DWORD mip = ts[D3DTSS_MIPFILTER];
    if (!std::isfinite(lod))
        lod = 0.0f;
    if (lod <= 0.0f || levelCount <= 1 || mip == D3DTEXF_NONE) {
        DWORD filter = lod <= 0.0f ? ts[D3DTSS_MAGFILTER] : ts[D3DTSS_MINFILTER];
        return Pack(SampleLevel(levels[0], u, v, filter, ts));
    }
    float maxLevel = float(levelCount - 1);
    DWORD filter = ts[D3DTSS_MINFILTER];
    if (mip == D3DTEXF_POINT) {
        int level = int(std::min(std::floor(lod + 0.5f), maxLevel));
        return Pack(SampleLevel(levels[level], u, v, filter, ts));
    }
    float l = std::min(lod, maxLevel);
    int l0 = int(std::floor(l));
    int l1 = std::min(l0 + 1, int(levelCount - 1));
    float f = l - float(l0);
    Colour a = SampleLevel(levels[l0], u, v, filter, ts), b = SampleLevel(levels[l1], u, v, filter, ts);
    Colour out;
    for (int k = 0; k < 4; ++k)
        out.c[k] = a.c[k] * (1 - f) + b.c[k] * f;
    return Pack(out);
}

}  // namespace

uint32_t Rs_Sample(const RsTexture& texture, const DWORD* ts, float u, float v, float lod)
{
    if (texture.levelCount == 0 || !texture.levels)
        return 0xFFFFFFFFu;
    return SampleChain(texture.levels, texture.levelCount, ts, u, v, lod);
}

// Cube faces by the major axis of the direction; each face's (s, t) follow
// the usual orientation (looking out from the centre, t downwards).
uint32_t Rs_SampleCube(const RsTexture& texture, const DWORD* ts, float x, float y, float z)
{
    if (texture.levelCount == 0 || !texture.levels)
        return 0xFFFFFFFFu;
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
    if (ma <= 0.0f)
        return 0xFFFFFFFFu;
    float u = (sc / ma + 1.0f) * 0.5f, v = (tc / ma + 1.0f) * 0.5f;
    // Cube faces clamp at their edges whatever the stage's addressing.
    DWORD clamped[D3DTSS_COUNT];
    std::copy(ts, ts + D3DTSS_COUNT, clamped);
    clamped[D3DTSS_ADDRESSU] = clamped[D3DTSS_ADDRESSV] = D3DTADDRESS_CLAMP;
    return SampleChain(texture.levels + size_t(face) * texture.levelCount, texture.levelCount, clamped, u, v, 0.0f);
}
