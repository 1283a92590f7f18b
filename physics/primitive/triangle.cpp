/*
 * Computes a triangle's plane and tests whether a point lies in the prism over it; the overloads
 * taking indices look up the vertices and forward to the others.
 */
#include "physics/primitive/triangle.h"

float phPlaneFromTriangle(const phVector4& a, const phVector4& b, const phVector4& c, phVector4& normalOut)
{
    normalOut = phNormalize(phCross(c - b, a - b));
    return phDot(normalOut, a);
}

float phPlaneFromTriangle(const phVector4* vertices, const uint16_t triangle[3], phVector4& normalOut)
{
    return phPlaneFromTriangle(vertices[triangle[0]], vertices[triangle[1]], vertices[triangle[2]], normalOut);
}

bool phPointInTriangle(const phVector4& p, const phVector4& a, const phVector4& b, const phVector4& c)
{
    const phVector4 m = phCross(c - b, a - b);
    // With a zero normal every signed volume below is zero, which would let
    // every point through a triangle that has no area.
    if (phLengthSquared(m) == 0.0f) return false;
    const phVector4 pa = a - p;
    const phVector4 pb = b - p;
    const phVector4 pc = c - p;
    // m turns with the winding, so either vertex order accepts the same points. For (0,0,0),
    // (1,0,0), (0,1,0), m is (0,0,1), and p = (2,0,0) gives 0 here but -1 on the next edge.
    if (phDot(phCross(pa, pb), m) < 0.0f) return false;
    if (phDot(phCross(pb, pc), m) < 0.0f) return false;
    return phDot(phCross(pc, pa), m) >= 0.0f;
}

bool phPointInTriangle(const phVector4& p, const phVector4* vertices, const uint16_t triangle[3])
{
    return phPointInTriangle(p, vertices[triangle[0]], vertices[triangle[1]], vertices[triangle[2]]);
}
