#pragma once
// One contact point between two collidables as the narrow phase found it.

#include "physics/base/math.h"
#include "physics/base/object.h"

#include <cstdint>

class phShape;

// The point part of a contact: where, along which normal and how far apart.
struct phContactPoint {
    phVector4 normal;    // unit, from the second collidable towards the first
    phVector4 position;  // world space
    phVector4 localA;    // witness point on the first collidable, its frame
    phVector4 localB;    // witness point on the second collidable, its frame
    uint32_t valid = 0;  // 1 once a test filled the point
    float distance = 0.0f;  // along the normal; negative while overlapping
    float frictionA = 0.0f, frictionB = 0.0f;
    float restitutionA = 0.0f, restitutionB = 0.0f;
    int32_t featureA = -1;  // touching feature (triangle index), -1 = none
    int32_t featureB = -1;
};

// A value: copied into contact lists and island buffers, owns nothing.
class phContactRecord : public phBaseObject {
public:
    phContactRecord() = default;
    phContactRecord(phShape* first, phShape* second, const phContactPoint& point);
    phContactRecord(const phContactRecord& other) = default;
    phContactRecord& operator=(const phContactRecord& other) = default;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    // Back to an unfilled point: not valid, no features.
    void reset();

    phShape* first = nullptr;   // greater kind flag, then greater id
    phShape* second = nullptr;
    phContactPoint point;
    uint32_t index = 0;  // position in the island last resolved
};
