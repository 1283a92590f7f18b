#pragma once
// 14-sided discrete-orientation polytopes: the minimum and maximum projection
// of a shape onto seven fixed directions.

#include "physics/base/math.h"

#include <cstdint>

constexpr int phKdopDirectionCount = 7;

// The seven unit directions: the three axes, then the four cube diagonals
// (1,1,1), (1,-1,1), (1,1,-1), (1,-1,-1) over sqrt(3). A constant table, so it
// is ready before any static initialiser that might build a k-DOP.
constexpr float phKdopDiagonal = 0.57735026f; // 1 / sqrt(3)
inline constexpr phVector4 phKdopDirections[phKdopDirectionCount] = {
    {1.0f, 0.0f, 0.0f},
    {0.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, 1.0f},
    {phKdopDiagonal, phKdopDiagonal, phKdopDiagonal},
    {phKdopDiagonal, -phKdopDiagonal, phKdopDiagonal},
    {phKdopDiagonal, phKdopDiagonal, -phKdopDiagonal},
    {phKdopDiagonal, -phKdopDiagonal, -phKdopDiagonal},
};

struct phKdop {
    float min[phKdopDirectionCount];
    float max[phKdopDirectionCount];

    // Every minimum FLT_MAX, every maximum -FLT_MAX.
    void setEmpty();
    // Triangle given as three indices into an array of points.
    void setTriangle(const phVector4* vertices, const uint16_t triangle[3]);
    // Sphere of `radius` grown by `margin`.
    void setSphere(const phVector4& centre, float radius, float margin);
    // Box of half extents `halfExtents` (each grown by `margin`) placed by
    // `transform`.
    void setOrientedBox(const phVector4& halfExtents, const phTransform& transform, float margin);

    // Slab test of the segment start + t direction, 0 <= t <= length.
    bool intersectsSegment(const phVector4& start, const phVector4& direction, float length) const;
};
