#pragma once
// Triangle planes and the point-in-triangle test of the ray casts.

#include "physics/base/math.h"

#include <cstdint>

// Points p with dot(normal, p) = offset lie on the plane; normal is unit.
struct phPlane {
    phVector4 normal;
    float offset = 0.0f;

    void set(const phVector4& n, float d)
    {
        normal = n;
        offset = d;
    }
};

// Plane of triangle (a, b, c): normal = (c - b) x (a - b), normalised unless it
// is zero (a degenerate triangle keeps the zero normal). Writes the normal to
// `normalOut` and returns dot(normal, a).
float phPlaneFromTriangle(const phVector4& a, const phVector4& b, const phVector4& c, phVector4& normalOut);
// The same for a triangle given as three indices into `vertices`.
float phPlaneFromTriangle(const phVector4* vertices, const uint16_t triangle[3], phVector4& normalOut);

// True when p lies inside the infinite prism over triangle (a, b, c): the three
// signed volumes of p with each edge against the triangle's normal are not
// negative. Points on an edge are inside. A degenerate triangle (zero normal)
// contains no point.
bool phPointInTriangle(const phVector4& p, const phVector4& a, const phVector4& b, const phVector4& c);
bool phPointInTriangle(const phVector4& p, const phVector4* vertices, const uint16_t triangle[3]);
