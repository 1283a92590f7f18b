#pragma once
// Sorting of object pairs into connected groups (union-find over elements).

#include "physics/base/memory.h"

#include <cstdint>
#include <span>
#include <vector>

// Pairs of element indices are united into sets; each pair then belongs to the
// group of its set, and groups are handed out one at a time.
class phPairGrouping {
public:
    struct Pair {
        int32_t a;
        int32_t b;
    };
    using IndexList = std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>>;

    // Builds the groups of `pairs` over elements 0..elementCount-1. An element
    // index at or above elementCount widens the element range; a pair with a
    // negative index belongs to no group and is never handed out.
    void build(std::span<const Pair> pairs, int32_t elementCount);

    // Replaces `pairIndices` by the indices (into the pair list given to build,
    // ascending) of the next group's pairs. False once every pair has been
    // handed out.
    bool nextGroup(IndexList& pairIndices);

    // Root of an element's set after build (the element itself when alone).
    int32_t rootOf(int32_t element) const { return m_parent[element]; }

private:
    int32_t findRoot(int32_t element);
    int32_t unite(int32_t a, int32_t b);

    IndexList m_parent; // negative = root, holding minus its set size
    IndexList m_group;  // per pair: its set's root, -1 once handed out
    int32_t m_cursor = 0;
};
