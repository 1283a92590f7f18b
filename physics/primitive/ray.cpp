/*
 * Builds rays with their bounding boxes, moves rays and boxes by a transform, and tests a ray
 * against an axis-aligned box. Both ray constructors shown here finish with updateAabb, because
 * phRayBoxTest reads the stored box before the direction. Code that moves start or end must
 * refresh that box too.
 */
#include "physics/primitive/ray.h"

#include <algorithm>
#include <utility>

void phAabbTransformBy(phAabb& box, const phTransform& transform)
{
    phAabb result;
    result.setEmpty();
    for (int k = 0; k < 8; ++k) {
        const phVector4 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                               (k & 4) ? box.max.z : box.min.z};
        const phVector4 p = transform.transformPosition(corner);
        for (int axis = 0; axis < 3; ++axis) {
            result.min[axis] = std::min(result.min[axis], p[axis]);
            result.max[axis] = std::max(result.max[axis], p[axis]);
        }
    }
    if (box.isEmpty()) {
        // The corners of an empty box are huge and may overflow to infinities
        // of either sign; whatever they give, keep the box inverted.
        result.setEmpty();
    }
    box = result;
}

phRay::phRay(const phVector4& s, const phVector4& e, uint32_t m) : start(s), end(e), mode(m)
{
    const phVector4 delta = end - start;
    length = phLength(delta);
    // A zero length skips the division and leaves delta itself, which phRayBoxTest treats as
    // parallel to every axis.
    direction = length != 0.0f ? delta * (1.0f / length) : delta;
    updateAabb();
}

phRay::phRay(const phRay& ray, const phTransform& transform)
    : start(transform.transformPosition(ray.start)), end(transform.transformPosition(ray.end)), length(ray.length),
      direction(transform.transformDirection(ray.direction)), mode(MODE_AUTOMATIC)
{
    updateAabb();
}

void phRay::updateAabb()
{
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = end[axis] < start[axis] ? end[axis] : start[axis];
        box.max[axis] = end[axis] > start[axis] ? end[axis] : start[axis];
    }
}

bool phRayBoxTest(const phRay& ray, const phAabb& box)
{
    // The slabs below never compare t with the ray's length, so this overlap check is what rejects
    // boxes beyond the end point.
    for (int axis = 0; axis < 3; ++axis)
        if (ray.box.max[axis] < box.min[axis] || ray.box.min[axis] > box.max[axis]) return false;

    float tNear = -FLT_MAX;
    float tFar = FLT_MAX;
    for (int axis = 0; axis < 3; ++axis) {
        const float d = ray.direction[axis];
        // The inverse stays finite so that a start exactly on a face gives 0, not the NaN of 0
        // times infinity.
        const float inverse = std::fabs(d) >= 0.0001f ? 1.0f / d : FLT_MAX;
        float t0 = (box.min[axis] - ray.start[axis]) * inverse;
        float t1 = (box.max[axis] - ray.start[axis]) * inverse;
        // From start 6 with direction -1, a slab 2..4 gives 4 and 2, hence the swap into entry and
        // exit.
        if (t0 > t1) std::swap(t0, t1);
        if (t1 < 0.0f) return false;
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
        if (tFar < tNear) return false;
    }
    return tNear <= tFar;
}
