#pragma once
// Orientation of a box fitted to a set of triangles: the principal directions
// of the covariance of the triangles' surface.

#include "physics/base/math.h"

#include <cstdint>

// Covariance of the surface of `triangleCount` triangles (three indices into
// `vertices` each), every triangle weighted by its area, and the area-weighted
// mean point. Triangles without area add nothing; with no area at all both
// outputs are zero and the result is false.
bool phComputeTriangleCovariance(const phVector4* vertices, const uint16_t* triangles, uint32_t triangleCount,
                                 phMatrix3& covariance, phVector4& mean);

struct phOrientedBox {
    // Writes to `rotation` a right-handed frame whose columns are the
    // principal directions of the triangles' covariance. With `jitter` set,
    // each triangle's edge from corner 1 to corner 0 is disturbed by up to
    // 0.01 per component before its area is taken, so that slivers still
    // count. When no fit can be made (no area, no convergence) the rotation is
    // the identity. `vertexCount` bounds the indices; triangles naming a
    // vertex beyond it are skipped.
    static void fitAxes(const phVector4* vertices, uint32_t vertexCount, uint32_t triangleCount, phMatrix3& rotation,
                        const uint16_t* triangles, bool jitter);
};
