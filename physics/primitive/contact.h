#pragma once
// One contact point between two collidables as the narrow phase found it.

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/primitive/closestpoints.h"

#include <cstdint>
#include <vector>

class phShape;

// A value: copied into contact lists and island buffers, owns nothing.
// Final, so that emptying a list destroys its records without reading each
// one's virtual table.
class phContactRecord final : public phBaseObject {
public:
    phContactRecord() = default;
    phContactRecord(phShape* first, phShape* second, const phContactPoint& point);
    phContactRecord(const phContactRecord& other) = default;
    phContactRecord& operator=(const phContactRecord& other) = default;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    // Back to an unfilled point: not valid, no features.
    void reset();

    phShape* first = nullptr; // greater kind flag, then greater id
    phShape* second = nullptr;
    phContactPoint point;
    uint32_t index = 0; // position in the island last resolved
};

// Two collidables that detection found together. Wherever the collision
// manager stores a pair it stores it ordered: the first has the greater kind
// flag, then the greater id.
struct phCollidablePair {
    phShape* first = nullptr;
    phShape* second = nullptr;

    // The same two collidables, in either order.
    bool sameAs(const phCollidablePair& o) const
    {
        return (first == o.first && second == o.second) || (first == o.second && second == o.first);
    }
};

using phPairList = std::vector<phCollidablePair, phStlAllocator<phCollidablePair, MEMCLASS_CONTAINER>>;
using phContactList = std::vector<phContactRecord, phStlAllocator<phContactRecord, MEMCLASS_COLLISION>>;
