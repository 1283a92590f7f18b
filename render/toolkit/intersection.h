#pragma once
// Sphere against triangle test used by the collision queries.

#include <cstdint>

#include "render/core/matrix.h"

// 1 when the sphere touches triangle p0 p1 p2 (boundary contact counts), else
// 0.  On a hit `normal` holds the unit normal of (p1 - p0) x (p2 - p0) and
// `distance` the centre's signed height above the triangle's plane along it.
// A rejection may already have written `normal` (and `distance`); a
// rejection by the bounding test writes neither.  A zero-area triangle never
// hits.
int GtIntersectionSphereTriangle(const GrSphere* sphere, const GrV3d* p0, const GrV3d* p1, const GrV3d* p2,
                                 GrV3d* normal, float* distance);
