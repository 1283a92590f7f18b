/*
 * Checks the bookkeeping behind cached collision pairs: handing out slot identifiers, keeping a
 * pair on its slot from pass to pass, evicting the least recently used pair when the cache is
 * full, and building a pair key that ignores argument order. The cache tests move time on by hand
 * with advancePass, since eviction depends on the pass in which a pair was last looked up. Pool
 * and caches live in an inner block so that they are destroyed before phBaseSystem::quit runs.
 */
#include "physics/collide/paircache.h"

#include "physics/base/system.h"
#include "physics/collide/manifold.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

namespace {

// The cache test stores the pair's key in value, so a reused slot shows which pair held it before.
// The tests never touch lastUse themselves.
struct Slot {
    int value = 0;
    uint32_t lastUse = 0;
};

TEST(IdPool, HandsOutTheSmallestFreeIdentifierAndDoublesWhenEmpty)
{
    phBaseSystem::init();
    {
        phIdPool<Slot> pool(2);
        EXPECT_EQ(0, pool.allocateId());
        EXPECT_EQ(1, pool.allocateId());
        EXPECT_EQ(0u, pool.freeCount());
        // Empty: the slots double and 2, then 3, come next.
        EXPECT_EQ(2, pool.allocateId());
        EXPECT_EQ(4u, pool.slotCount());
        EXPECT_EQ(3, pool.allocateId());
        // Identifiers 0 to 3 are all taken at this point, so the first one gained by growing
        // explicitly is 4.
        pool.grow(3);
        EXPECT_EQ(4, pool.allocateId());
    }
    phBaseSystem::quit();
}

TEST(PairCache, SamePairKeepsItsSlotAndTheOldestPairIsEvicted)
{
    phBaseSystem::init();
    {
        phPairCache<Slot> cache(2, 4);
        bool found = true;
        // Pairs 10..13 fill the cache in passes 0..3, each remembering its key.
        for (uint64_t key = 10; key < 14; ++key) {
            Slot& s = cache.findOrInsert(key, found);
            EXPECT_FALSE(found) << key;
            s.value = static_cast<int>(key);
            cache.advancePass();
        }
        // Seen again (twice in one pass): the same slot, found.
        Slot& again = cache.findOrInsert(10, found);
        EXPECT_TRUE(found);
        EXPECT_EQ(10, again.value);
        EXPECT_EQ(&again, &cache.findOrInsert(10, found));
        EXPECT_TRUE(found);
        cache.advancePass();

        // Last uses now: 11 -> 1, 12 -> 2, 13 -> 3, 10 -> 4. Each new pair takes
        // the slot of the least recently used one, in that order.
        struct Case {
            uint64_t newKey;
            int evicted;
        } const cases[] = {{20, 11}, {21, 12}, {22, 13}, {23, 10}, {24, 20}};
        for (const Case& c : cases) {
            Slot& s = cache.findOrInsert(c.newKey, found);
            EXPECT_FALSE(found);
            // A reused slot arrives with the old pair's value still in it, which is how the
            // evicted pair is recognised. The last row relies on the write below: pair 24 must
            // find the 20 stored by the first row.
            EXPECT_EQ(c.evicted, s.value) << "new pair " << c.newKey;
            // Checked with find, because findOrInsert would bring the missing pair back and evict
            // another.
            EXPECT_EQ(nullptr, cache.find(static_cast<uint64_t>(c.evicted)));
            s.value = static_cast<int>(c.newKey);
            EXPECT_EQ(4u, cache.getPairCount());
            cache.advancePass();
        }
#if VOST_VALIDATE
        EXPECT_TRUE(cache.validate());
#endif
    }
    phBaseSystem::quit();
}

// The manager's caches: 128 pairs; the 129th reuses the slot of the pair
// least recently used.
TEST(PairCache, ManagerCacheHolds128Pairs)
{
    phBaseSystem::init();
    {
        phPairCache<phContactManifold> cache(phCollisionManager::kCacheInitialSlots,
                                             phCollisionManager::kCacheCapacity);
        bool found;
        std::vector<phContactManifold*> slots;
        for (uint64_t k = 0; k < 128; ++k) {
            slots.push_back(&cache.findOrInsert(k, found));
            cache.advancePass();
        }
        // Pass 128 looks up each pair except 5, whose last use stays at pass 5, so pair 1000 must
        // take its slot.
        for (uint64_t k = 0; k < 128; ++k)
            if (k != 5) cache.findOrInsert(k, found);
        cache.advancePass();
        EXPECT_EQ(slots[5], &cache.findOrInsert(1000, found));
        EXPECT_FALSE(found);
        EXPECT_EQ(128u, cache.getPairCount());
    }
    phBaseSystem::quit();
}

TEST(PairKey, OrderIsKindFlagThenIdAndKeysAreUniquePerPair)
{
    CollisionScene scene;
    phRigidBody* b = scene.newBody({});
    phShape* sphere1 = scene.addSphere(b, 1.0f, 1.0f);
    phShape* sphere2 = scene.addSphere(b, 1.0f, 1.0f);
    phShape* box = scene.addBox(b, {1.0f, 1.0f, 1.0f}, 1.0f);
    struct Case {
        phShape* a;
        phShape* b;
        phShape* first;
    } const cases[] = {
        {sphere1, box, sphere1},
        {box, sphere1, sphere1}, // greater kind flag first
        {sphere1, sphere2, sphere2},
        {sphere2, sphere1, sphere2}, // then greater id
    };
    for (const Case& c : cases) {
        const phCollidablePair p = phOrderPair(c.a, c.b);
        EXPECT_EQ(c.first, p.first);
        EXPECT_EQ(phOrderedPairKey(c.a, c.b), phOrderedPairKey(c.b, c.a));
        // The first shape's identifier fills the upper 32 bits and the second's the lower:
        // identifiers 7 and 3 give (7 << 32) | 3.
        EXPECT_EQ((static_cast<uint64_t>(p.first->getId()) << 32) | p.second->getId(), phPairKey(p.first, p.second));
    }
    EXPECT_NE(phOrderedPairKey(sphere1, box), phOrderedPairKey(sphere2, box));
}

} // namespace
