#pragma once
// Closest points between a point and a triangle, and between two triangles.

#include "physics/base/math.h"

#include <cstdint>

// Feature of a triangle nearest a point, as one byte: bits 0-1 the kind, bits
// 2-3 the corner slot (0..2) of the vertex or of the edge's first corner, bits
// 4-5 the slot of the edge's second corner. Edges are (0,1), (1,2), (2,0).
enum phTriangleFeatureKind : uint8_t {
    PH_FEATURE_VERTEX = 0,
    PH_FEATURE_EDGE = 1,
    PH_FEATURE_FACE = 2,
};
constexpr uint8_t phTriangleFeature(phTriangleFeatureKind kind, int first = 0, int second = 0)
{
    return static_cast<uint8_t>(kind | (first << 2) | (second << 4));
}
constexpr phTriangleFeatureKind phTriangleFeatureKindOf(uint8_t code)
{
    return static_cast<phTriangleFeatureKind>(code & 3);
}
constexpr int phTriangleFeatureFirst(uint8_t code) { return (code >> 2) & 3; }
constexpr int phTriangleFeatureSecond(uint8_t code) { return (code >> 4) & 3; }

// Nearest points of segments p1 q1 and p2 q2 (the line parameters clamped to
// the segments). Segments whose direction determinant is at most 1e-10 are
// taken as parallel.
void phClosestPointsSegmentSegment(const phVector4& p1, const phVector4& q1, const phVector4& p2, const phVector4& q2,
                                   phVector4& c1, phVector4& c2);

// Nearest point of triangle (three points) to `point`; writes it to `closest`
// and its feature to `feature` when given. Returns the distance. A triangle
// without area is treated as its three edges.
float phClosestPointOnTriangle(const phVector4 triangle[3], const phVector4& point, phVector4& closest,
                               uint8_t* feature = nullptr);

// Nearest pair of points of two triangles; returns their distance (0 when the
// triangles cross or touch).
float phClosestPointsTriangleTriangle(const phVector4 triangleA[3], const phVector4 triangleB[3], phVector4& closestA,
                                      phVector4& closestB);
