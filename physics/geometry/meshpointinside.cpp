/*
 * Decides whether a point is inside a closed triangle mesh from the line through it. The line test
 * gives each triangle's signed parameter t, the sign sorts hits into ahead and back, and the
 * facing of the nearest hit on either side settles the answer. The scan runs through the whole
 * mesh, since a later triangle may be nearer.
 */
#include "physics/geometry/meshpointinside.h"

#include "physics/geometry/geometry.h"

#include <cmath>

bool phRayTriangle(float& tOut, float& uOut, float& vOut, const phVector4& start, const phVector4& direction,
                   const phVector4& c0, const phVector4& c1, const phVector4& c2, bool cull)
{
    const phVector4 e1 = c1 - c0;
    const phVector4 e2 = c2 - c0;
    const phVector4 p = phCross(direction, e2);
    const float det = phDot(e1, p);
    // Rejecting small determinants also keeps the division below finite. The value scales with the
    // edges and the direction: a unit direction square onto a right triangle with legs of 0.005
    // gives 0.000025, a miss.
    if (cull ? det < 0.0001f : std::fabs(det) < 0.0001f) return false;
    const float inverse = 1.0f / det;
    const phVector4 s = start - c0;
    const float u = phDot(s, p) * inverse;
    if (u < 0.0f || u > 1.0f) return false;
    const phVector4 q = phCross(s, e1);
    const float v = phDot(direction, q) * inverse;
    if (v < 0.0f || u + v > 1.0f) return false;
    tOut = phDot(e2, q) * inverse;
    uOut = u;
    vOut = v;
    return true;
}

namespace {

bool behind(const phVector4& point, const phVector4* vertices, const uint16_t* tri)
{
    const phVector4& c0 = vertices[tri[0]];
    const phVector4& c1 = vertices[tri[1]];
    const phVector4& c2 = vertices[tri[2]];
    const phVector4 n = phNormalize(phCross(c2 - c1, c0 - c1));
    return phDot(point - c0, n) <= 0.0f;
}

} // namespace

int phMeshPointInside(const phGeometry& mesh, const phVector4& point, const phVector4& direction, int lenient)
{
    const phVector4* vertices = mesh.getVertices();
    const uint32_t vertexCount = mesh.getVertexCount();
    const uint16_t* ahead = nullptr;
    const uint16_t* back = nullptr;
    float aheadT = FLT_MAX;
    float backT = -FLT_MAX;
    for (uint32_t i = 0; i < mesh.getTriangleCount(); ++i) {
        const uint16_t* tri = mesh.getTriangle(i);
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        float t, u, v;
        // Culling is off because a line through an inside point meets one wall from its back and
        // the other from its front, and both hits are needed.
        if (!phRayTriangle(t, u, v, point, direction, vertices[tri[0]], vertices[tri[1]], vertices[tri[2]], false))
            continue;
        // Hits at t = 3, -2, 5 and -0.5 leave 3 ahead and -0.5 back; t = 0 counts as back.
        if (t > 0.0f) {
            if (t < aheadT) {
                aheadT = t;
                ahead = tri;
            }
        } else if (t > backT || !back) {
            backT = t;
            back = tri;
        }
    }

    if (ahead && back) {
        const bool a = behind(point, vertices, ahead);
        const bool b = behind(point, vertices, back);
        if (a && b) return 1;
        if (!a && !b) return 0;
        return lenient;
    }
    if (ahead || back) {
        if (!lenient) return 0;
        return behind(point, vertices, ahead ? ahead : back) ? 1 : 0;
    }
    return 0;
}
