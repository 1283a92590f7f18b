#pragma once
// Rays, ray-cast queries and hits, and the ray test against an axis-aligned box.

#include "physics/base/math.h"
#include "physics/base/object.h"

#include <cstdint>

class phShape;

// Replaces `box` by the axis-aligned box of its eight corners carried through
// `transform`. An empty box stays unusable (its minimum ends above its maximum).
void phAabbTransformBy(phAabb& box, const phTransform& transform);

// A segment from `start` to `end`. `direction` is unit length, or end - start
// when the segment has length 0; `box` bounds the two end points.
struct phRay : phBaseObject {
    enum Mode : uint32_t {
        MODE_AUTOMATIC = 0,
        MODE_LONG_BVM = 1,
        MODE_SHORT_BVM = 2, // any value other than 0 and 1 means a short cast
    };

    phVector4 start;
    phVector4 end;
    float length = 0.0f;
    phVector4 direction;
    phAabb box;
    uint32_t mode = MODE_AUTOMATIC;

    phRay() = default;
    phRay(const phVector4& start, const phVector4& end, uint32_t mode = MODE_AUTOMATIC);
    // `ray` carried through `transform`: end points as positions, direction by
    // the rotation, length kept, box recomputed, mode automatic.
    phRay(const phRay& ray, const phTransform& transform);

    // Box of start and end; on a tie the start's value is kept.
    void updateAabb();
    phVector4 getPointAt(float t) const { return start + direction * t; }
};

// One hit of a ray cast.
struct phRayHit : phBaseObject {
    float distance = 0.0f; // from the ray start, in length units
    phVector4 normal;      // world space
    const phShape* shape = nullptr;
    float friction = 0.0f;
    int32_t subPart = -1; // triangle index when known
};

// Every ray cast reports through a query. Both rays start as copies of the
// ray the query is built from; the query may shorten its current ray as hits
// arrive.
class phRayQuery : public phBaseObject {
public:
    explicit phRayQuery(const phRay& ray) : fullRay(ray), currentRay(ray) {}

    // Receives one hit. True means the current ray has changed and a shape that
    // keeps testing must re-read it.
    virtual bool addHit(const phRayHit& hit) = 0;

    phRay fullRay;
    phRay currentRay;
    uint8_t stopAtFirstHit = 0;
    uint8_t secondFlag = 0; // set by some queries, not read by the shapes
};

// Slab test of a ray (in the box's frame) against an axis-aligned box.
bool phRayBoxTest(const phRay& ray, const phAabb& box);
