/*
 * Gives both argument orders of a shape pair one key: ids 3 and 7 of equal kind always pack as 7 x
 * 2^32 + 3.
 */
#include "physics/collide/paircache.h"

#include "physics/dynamics/shape.h"

phCollidablePair phOrderPair(phShape* a, phShape* b)
{
    const uint32_t ka = a->getKindFlag(), kb = b->getKindFlag();
    if (ka < kb || (ka == kb && a->getId() < b->getId())) return {b, a};
    return {a, b};
}

uint64_t phPairKey(const phShape* first, const phShape* second)
{
    return (static_cast<uint64_t>(first->getId()) << 32) | second->getId();
}

uint64_t phOrderedPairKey(phShape* a, phShape* b)
{
    const phCollidablePair p = phOrderPair(a, b);
    return phPairKey(p.first, p.second);
}
