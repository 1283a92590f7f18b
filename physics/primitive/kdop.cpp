/*
 * Computes the intervals that triangles, spheres and boxes cover on the fixed directions, and
 * clips segments against them. Triangles and boxes widen an inverted, empty interval point by
 * point, while a sphere's interval follows directly from its centre.
 */
#include "physics/primitive/kdop.h"

#include <cmath>
#include <utility>

namespace {

void include(phKdop& kdop, const phVector4& p)
{
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        const float d = phDot(phKdopDirections[i], p);
        if (d < kdop.min[i]) kdop.min[i] = d;
        // Not an else branch: the first point put into an empty interval must set both ends.
        if (d > kdop.max[i]) kdop.max[i] = d;
    }
}

} // namespace

void phKdop::setEmpty()
{
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        min[i] = FLT_MAX;
        max[i] = -FLT_MAX;
    }
}

void phKdop::setTriangle(const phVector4* vertices, const uint16_t triangle[3])
{
    setEmpty();
    for (int k = 0; k < 3; ++k) include(*this, vertices[triangle[k]]);
}

void phKdop::setSphere(const phVector4& centre, float radius, float margin)
{
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        const phVector4& d = phKdopDirections[i];
        const float c = phDot(d, centre);
        const float r = phDot(d, d) * (radius + margin);
        min[i] = c - r;
        max[i] = c + r;
        // A negative sum of radius and margin would invert the interval; the swap keeps min at or
        // below max.
        if (min[i] > max[i]) std::swap(min[i], max[i]);
    }
}

void phKdop::setOrientedBox(const phVector4& halfExtents, const phTransform& transform, float margin)
{
    const phVector4 h{halfExtents.x + margin, halfExtents.y + margin, halfExtents.z + margin};
    setEmpty();
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the signs: k = 5 gives +x, -y, +z.
        const phVector4 corner{(k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z};
        include(*this, transform.transformPosition(corner));
    }
}

// Keeps the latest entry and earliest exit over the slabs; the segment hits if they don't cross.
// For a slab from -1 to 1, a start at -3 and a direction of +1, entry is 2 and exit 4, so a length
// below 2 misses.
bool phKdop::intersectsSegment(const phVector4& start, const phVector4& direction, float length) const
{
    float enter = -FLT_MAX;
    float leave = FLT_MAX;
    for (int i = 0; i < phKdopDirectionCount; ++i) {
        const phVector4& axis = phKdopDirections[i];
        const float p = phDot(axis, start);
        const float q = phDot(axis, direction);
        // A direction (nearly) parallel to the slab gets the largest finite
        // reciprocal with q's sign, so a start outside the slab sends the
        // parameters far beyond the segment and one inside keeps them apart.
        const float r = std::fabs(q) < 0.0001f ? (q < 0.0f ? -FLT_MAX : FLT_MAX) : 1.0f / q;
        float t1 = (min[i] - p) * r;
        float t2 = (max[i] - p) * r;
        if (q < 0.0f) std::swap(t1, t2);
        if (t1 > length || t2 < 0.0f) return false;
        if (t1 > enter) enter = t1;
        if (t2 < leave) leave = t2;
    }
    return enter <= leave;
}
