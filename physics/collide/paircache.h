#pragma once
// Per-pair caches: state narrow-phase agents keep for a collidable pair from
// one pass to the next. Slots are addressed by dense identifiers from a pool
// that always hands out the smallest free one; a map takes a pair key to its
// slot; a usage list records, per cached pair, the pass it was last used in.
// A cache holds at most `capacity` pairs: a new pair beyond that takes over
// the slot of the least recently used one.

#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/primitive/closestpoints.h"
#include "physics/primitive/contact.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class phShape;

// The pair as the manager stores it: the collidable with the greater kind
// flag first, on equal flags the one with the greater id (equal ids keep the
// given order).
phCollidablePair phOrderPair(phShape* a, phShape* b);

// Key of an ordered pair: first id x 2^32 + second id. Shape ids are unique
// for the life of the program, so the key names one pair on any build (two
// pointers would not fit one 64-bit word).
uint64_t phPairKey(const phShape* first, const phShape* second);
// Key of the pair (a, b) ordered first.
uint64_t phOrderedPairKey(phShape* a, phShape* b);

// Smallest-first pool of slot identifiers over a vector of slots.
template <typename Slot>
class phIdPool {
public:
    using SlotVector = std::vector<Slot, phStlAllocator<Slot, MEMCLASS_CONTAINER>>;

    explicit phIdPool(uint32_t count = 0) { grow(count); }

    // Adds `count` slots and their identifiers.
    void grow(uint32_t count)
    {
        const uint32_t first = static_cast<uint32_t>(m_slots.size());
        m_slots.resize(first + count);
        for (uint32_t i = 0; i < count; ++i) {
            m_free.push_back(static_cast<int32_t>(first + i));
            std::push_heap(m_free.begin(), m_free.end(), std::greater<int32_t>());
        }
    }
    // The smallest free identifier; an exhausted pool first doubles its slots.
    int32_t allocateId()
    {
        if (m_free.empty()) grow(std::max<uint32_t>(1, static_cast<uint32_t>(m_slots.size())));
        std::pop_heap(m_free.begin(), m_free.end(), std::greater<int32_t>());
        const int32_t id = m_free.back();
        m_free.pop_back();
        return id;
    }
    Slot& slot(int32_t id) { return m_slots[static_cast<size_t>(id)]; }
    const Slot& slot(int32_t id) const { return m_slots[static_cast<size_t>(id)]; }
    size_t slotCount() const { return m_slots.size(); }
    size_t freeCount() const { return m_free.size(); }

private:
    SlotVector m_slots;
    std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_CONTAINER>> m_free; // min-heap
};

// One cached pair: its key, its slot and the pass it was last used in.
struct phPairUsage {
    uint64_t key;
    int32_t slot;
};

// `Slot` has a u32 `lastUse`. The usage list names slots by identifier, not
// by address, so growing the slot vector never leaves it pointing at freed
// storage.
template <typename Slot>
class phPairCache : public phBaseObject {
public:
    // `initialSlots` slots, then grown to `capacity` with the usage list
    // reserved for that many pairs.
    phPairCache(uint32_t initialSlots, uint32_t capacity) : m_pool(initialSlots), m_capacity(capacity)
    {
        if (capacity > initialSlots) m_pool.grow(capacity - initialSlots);
        m_usage.reserve(capacity);
    }
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    // The slot of `key`, stamped with the current pass. `found` is false for
    // a new pair; the caller then initialises the slot, which may be one
    // taken over from the least recently used pair.
    Slot& findOrInsert(uint64_t key, bool& found)
    {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            found = true;
            Slot& s = m_pool.slot(it->second);
            s.lastUse = m_passStamp;
            return s;
        }
        found = false;
        int32_t id;
        if (m_usage.size() < m_capacity) {
            id = m_pool.allocateId();
            m_usage.push_back({key, id});
        } else {
            // Oldest first; equal stamps keep their order (a stable sort).
            // Between evictions only the pairs used since move, so an
            // insertion sort does little more than one pass over the list.
            for (size_t i = 1; i < m_usage.size(); ++i) {
                const phPairUsage moving = m_usage[i];
                const uint32_t stamp = m_pool.slot(moving.slot).lastUse;
                size_t j = i;
                for (; j > 0 && m_pool.slot(m_usage[j - 1].slot).lastUse > stamp; --j) m_usage[j] = m_usage[j - 1];
                m_usage[j] = moving;
            }
            phPairUsage& victim = m_usage.front();
            m_map.erase(victim.key);
            victim.key = key;
            id = victim.slot;
        }
        m_map[key] = id;
        Slot& s = m_pool.slot(id);
        s.lastUse = m_passStamp;
        return s;
    }
    // Null when the key holds no slot.
    Slot* find(uint64_t key)
    {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &m_pool.slot(it->second);
    }

    void advancePass() { ++m_passStamp; }
    uint32_t getPassStamp() const { return m_passStamp; }
    size_t getPairCount() const { return m_usage.size(); }
    uint32_t getCapacity() const { return m_capacity; }
    const phIdPool<Slot>& getPool() const { return m_pool; }

#if VOST_VALIDATE
    // Every usage entry and map entry agree, slots are distinct and in range,
    // and the pairs never exceed the capacity.
    bool validate() const
    {
        if (m_usage.size() > m_capacity || m_usage.size() != m_map.size()) return false;
        std::vector<bool> seen(m_pool.slotCount(), false);
        for (const phPairUsage& u : m_usage) {
            auto it = m_map.find(u.key);
            if (it == m_map.end() || it->second != u.slot) return false;
            if (u.slot < 0 || static_cast<size_t>(u.slot) >= seen.size() || seen[static_cast<size_t>(u.slot)])
                return false;
            seen[static_cast<size_t>(u.slot)] = true;
        }
        return true;
    }
#endif

private:
    using KeyMap = std::map<uint64_t, int32_t, std::less<uint64_t>,
                            phStlAllocator<std::pair<const uint64_t, int32_t>, MEMCLASS_CONTAINER>>;
    phIdPool<Slot> m_pool;
    std::vector<phPairUsage, phStlAllocator<phPairUsage, MEMCLASS_CONTAINER>> m_usage;
    KeyMap m_map;
    uint32_t m_capacity;
    uint32_t m_passStamp = 0;
};

using phContactPointArray = std::vector<phContactPoint, phStlAllocator<phContactPoint, MEMCLASS_CONTAINER>>;

// Slot of the convex-convex agent: the pair's last simplex and its stored
// points.
struct phAgentCacheSlot {
    phClosestPointSimplex simplex;
    phContactPointArray points;
    uint32_t lastUse = 0;
};
