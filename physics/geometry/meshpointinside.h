#pragma once
// Ray-triangle intersection and the test of a point against a closed mesh.

#include "physics/base/math.h"

class phGeometry;

// Moller-Trumbore test of the line start + t direction against triangle
// (c0, c1, c2). With `cull` set, triangles seen from behind (determinant
// below 0.0001) miss; otherwise determinants within 0.0001 of zero (the line
// along the triangle's plane) miss. On a hit writes t (in direction lengths,
// negative behind the start) and the barycentric u, v of the hit and returns
// true.
bool phRayTriangle(float& t, float& u, float& v, const phVector4& start, const phVector4& direction,
                   const phVector4& c0, const phVector4& c1, const phVector4& c2, bool cull);

// 1 when `point` lies inside the closed mesh, else 0. The line through the
// point along `direction` is tested against every triangle; the nearest hit
// ahead and the nearest behind decide, by whether the point lies behind each
// of those triangles (against its outward normal (c2 - c1) x (c0 - c1)).
// When they disagree, or only one side was hit, `lenient` decides: with it
// clear the answer is 0, with it set the one-sided answer or 1 on
// disagreement. Triangles naming vertices beyond the mesh are skipped.
int phMeshPointInside(const phGeometry& mesh, const phVector4& point, const phVector4& direction, int lenient);

// The form the shapes call.
inline int phGeometryContainsPoint(const phGeometry& mesh, const phVector4& point, const phVector4& direction,
                                   int lenient)
{
    return phMeshPointInside(mesh, point, direction, lenient);
}
