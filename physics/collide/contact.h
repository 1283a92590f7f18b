#pragma once
// One contact point between two collidables as the narrow phase found it.

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/collide/closestpoints.h"

#include <cstdint>

class phShape;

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
