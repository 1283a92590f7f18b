#pragma once
// Smallest sphere enclosing a point set.

#include "physics/base/math.h"

#include <cstdint>

struct phBoundingSphere {
    // Smallest sphere holding every point (points on its surface count as
    // inside). No points: centre 0, radius 0.
    static void fromPoints(const phVector4* points, uint32_t count, phVector4& centre, float& radius);
};

inline void phComputeBoundingSphere(const phVector4* points, uint32_t count, phVector4& centre, float& radius)
{
    phBoundingSphere::fromPoints(points, count, centre, radius);
}
