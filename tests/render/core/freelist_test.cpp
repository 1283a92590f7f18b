#include "render/core/freelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/render/core/test_memory.h"

namespace {

class FreeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetTestMemory();
        GrFreeListSetFlags(1);
        ASSERT_EQ(GrFreeListModuleOpen(&testMemoryFunctions), 1);
    }
    void TearDown() override
    {
        // Closing the module destroys every list left alive; nothing may leak.
        EXPECT_EQ(GrFreeListModuleClose(), 1);
        EXPECT_EQ(testMemory.live, 0);
        GrFreeListSetFlags(1);
    }
};

std::vector<GrLink*> Blocks(const GrFreeList* list)
{
    std::vector<GrLink*> blocks;
    for (GrLink* b = list->blocks.next; b != &list->blocks; b = b->next) {
        blocks.push_back(b);
    }
    return blocks;
}

void Validate([[maybe_unused]] const GrFreeList* list)
{
#ifdef VOST_VALIDATE
    GrFreeListValidate(list);
#endif
}

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST_F(FreeListTest, GeometryFollowsSizeCountAndAlignment)
{
    // Alignment never drops below a pointer's, so entries may hold pointers.
    const std::size_t word = alignof(void*);
    struct Case {
        std::size_t size, perBlock, align;
        std::size_t entrySize, bitmapBytes, alignment;
    } cases[] = {
        {10, 10, 0, 16, 2, word}, // default alignment, raised to the word
        {1, 8, 16, 16, 1, 16},    {24, 17, 8, 24, 3, 8},   {33, 64, 32, 64, 8, 32},
        {36, 16, 4, 40, 2, word}, {64, 15, 16, 64, 2, 16},
    };
    for (const Case& c : cases) {
        GrFreeList* list = GrFreeListCreate(c.size, c.perBlock, c.align);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->entrySize, c.entrySize) << "size " << c.size << " align " << c.align;
        EXPECT_EQ(list->bitmapBytes, c.bitmapBytes) << "per block " << c.perBlock;
        EXPECT_EQ(list->alignment, c.alignment) << "align " << c.align;
        EXPECT_EQ(list->entriesPerBlock, c.perBlock);
        EXPECT_EQ(list->flags, std::uint32_t(grFREELISTFLAG_FREEBLOCKS));
        EXPECT_EQ(Blocks(list).size(), 1u);
        GrFreeListDestroy(list);
    }
}

TEST_F(FreeListTest, EntriesAreAlignedAndDisjointAcrossBlocks)
{
    for (std::size_t align : {16u, 32u, 64u}) {
        GrFreeList* list = GrFreeListCreate(20, 3, align);
        std::vector<std::uint8_t*> entries;
        for (int i = 0; i < 10; ++i) {
            auto* e = static_cast<std::uint8_t*>(GrFreeListAlloc(list));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(Address(e) % align, 0u) << "alignment " << align;
            std::memset(e, i, list->entrySize); // the whole entry is ours (ASan checks)
            entries.push_back(e);
        }
        for (int i = 0; i < 10; ++i) {
            for (std::size_t k = 0; k < list->entrySize; ++k) {
                ASSERT_EQ(entries[i][k], i) << "entry " << i << " overwritten by another";
            }
        }
        EXPECT_EQ(Blocks(list).size(), 4u); // ceil(10 / 3)
        Validate(list);
        GrFreeListDestroy(list);
    }
}

TEST_F(FreeListTest, EleventhEntryOfTenPerBlockOpensANewHeadBlock)
{
    GrFreeList* list = GrFreeListCreate(8, 10, 8);
    std::vector<std::uint8_t*> first;
    for (int i = 0; i < 10; ++i) {
        first.push_back(static_cast<std::uint8_t*>(GrFreeListAlloc(list)));
    }
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(first[i] - first[0], i * 8) << "entries of one block are consecutive, lowest first";
    }
    GrLink* oldBlock = list->blocks.next;
    void* eleventh = GrFreeListAlloc(list);
    std::vector<GrLink*> blocks = Blocks(list);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], oldBlock);
    EXPECT_NE(blocks[0], oldBlock);
    // The new block is entry 0 of the head block: the lowest entry address in it.
    auto* e = static_cast<std::uint8_t*>(eleventh);
    EXPECT_TRUE(e < first[0] || e > first[9]);
    void* twelfth = GrFreeListAlloc(list);
    EXPECT_EQ(static_cast<std::uint8_t*>(twelfth) - e, 8);
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, FreedSlotIsReusedFirstAndForeignAddressesAreRefused)
{
    GrFreeList* list = GrFreeListCreate(16, 16, 16);
    std::vector<void*> e;
    for (int i = 0; i < 12; ++i) {
        e.push_back(GrFreeListAlloc(list));
    }
    EXPECT_EQ(GrFreeListFree(list, e[9]), list);
    EXPECT_EQ(GrFreeListFree(list, e[3]), list);
    EXPECT_EQ(GrFreeListAlloc(list), e[3]);
    EXPECT_EQ(GrFreeListAlloc(list), e[9]);
    EXPECT_EQ(GrFreeListAlloc(list), static_cast<std::uint8_t*>(e[11]) + 16);

#ifdef NDEBUG
    // Misuse that checked builds assert on is ignored otherwise, and leaves
    // the list's counts right: a second free, an address inside an entry.
    EXPECT_EQ(GrFreeListFree(list, e[5]), list);
    EXPECT_EQ(GrFreeListFree(list, e[5]), nullptr);
    EXPECT_EQ(GrFreeListFree(list, static_cast<std::uint8_t*>(e[6]) + 8), nullptr);
    Validate(list);
    EXPECT_EQ(GrFreeListAlloc(list), e[5]);
#endif
    int onStack = 0;
    EXPECT_EQ(GrFreeListFree(list, &onStack), nullptr);
    // One past the last entry of the block is outside it as well.
    EXPECT_EQ(GrFreeListFree(list, static_cast<std::uint8_t*>(e[0]) + 16 * 16), nullptr);
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, EmptiedBlockIsFreedUnlessItIsTheOnlyOne)
{
    GrFreeList* list = GrFreeListCreate(8, 4, 8);
    std::vector<void*> e;
    for (int i = 0; i < 9; ++i) { // blocks of 4: three blocks, the third holding one entry
        e.push_back(GrFreeListAlloc(list));
    }
    ASSERT_EQ(Blocks(list).size(), 3u);
    long liveBefore = testMemory.live;
    for (int i = 0; i < 4; ++i) {
        GrFreeListFree(list, e[i]);
    }
    EXPECT_EQ(Blocks(list).size(), 2u);
    EXPECT_EQ(testMemory.live, liveBefore - 1);
    GrFreeListFree(list, e[8]);
    EXPECT_EQ(Blocks(list).size(), 1u);
    for (int i = 4; i < 8; ++i) {
        GrFreeListFree(list, e[i]);
    }
    EXPECT_EQ(Blocks(list).size(), 1u) << "the last block stays";
    Validate(list);
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, PurgeFreesEmptyBlocksKeepsOneAndMovesUsedBlocksToTheHead)
{
    // Four empty preallocated blocks: purge frees three.
    GrFreeList* list = GrFreeListCreateAndPreallocate(24, 8, 8, 4, nullptr);
    ASSERT_EQ(Blocks(list).size(), 4u);
    EXPECT_EQ(GrFreeListPurge(list), 3u * 8 * 24);
    EXPECT_EQ(Blocks(list).size(), 1u);
    EXPECT_EQ(GrFreeListPurge(list), 0u);
    EXPECT_EQ(Blocks(list).size(), 1u);

    // Three preallocated blocks; fill the head one and one entry of the next.
    GrFreeList* other = GrFreeListCreateAndPreallocate(16, 2, 16, 3, nullptr);
    std::vector<GrLink*> before = Blocks(other);
    void* a = GrFreeListAlloc(other);
    void* b = GrFreeListAlloc(other);
    void* c = GrFreeListAlloc(other);
    // Block 0 full, block 1 half used, block 2 empty.
    EXPECT_EQ(GrFreeListPurge(other), 2u * 16);
    std::vector<GrLink*> after = Blocks(other);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[1]) << "used blocks are moved to the head in visiting order";
    EXPECT_EQ(after[1], before[0]);
    Validate(other);
    GrFreeListFree(other, a);
    GrFreeListFree(other, b);
    GrFreeListFree(other, c);

    // Purging everything sums over lists.
    GrFreeList* third = GrFreeListCreateAndPreallocate(8, 8, 8, 3, nullptr);
    GrFreeList* fourth = GrFreeListCreateAndPreallocate(32, 2, 8, 2, nullptr);
    (void)third;
    (void)fourth;
    EXPECT_EQ(GrFreeListPurgeAllFreeLists(), 2u * 8 * 8 + 1u * 2 * 32);
}

// A floor of kept blocks: a pool filled and emptied again keeps that many
// blocks (the rest go back), through a purge too, and filling it again up
// to the floor takes nothing from the heap.
TEST_F(FreeListTest, KeptBlocksStayThroughFreesAndPurges)
{
    struct Case {
        std::size_t keep;       // blocks kept
        int entries;            // entries taken, four to a block, then all freed
        std::size_t afterFrees; // blocks left once every entry is free
        std::size_t afterPurge;
    };
    const Case cases[] = {
        {0, 9, 1, 1},                                            // no floor: the last block stays, as without one
        {1, 9, 1, 1},  {2, 9, 2, 2}, {3, 9, 3, 3}, {5, 9, 3, 3}, // a floor above what the list ever had keeps all of it
        {3, 20, 3, 3},
    };
    for (const Case& c : cases) {
        GrFreeList* list = GrFreeListCreate(8, 4, 8);
        GrFreeListSetKeptBlocks(list, c.keep);
        std::vector<void*> e;
        for (int i = 0; i < c.entries; ++i) {
            e.push_back(GrFreeListAlloc(list));
        }
        for (void* entry : e) {
            GrFreeListFree(list, entry);
        }
        EXPECT_EQ(Blocks(list).size(), c.afterFrees) << "keep " << c.keep << ", " << c.entries << " entries";
        GrFreeListPurge(list);
        EXPECT_EQ(Blocks(list).size(), c.afterPurge) << "keep " << c.keep << ", " << c.entries << " entries";
        Validate(list);
        const long allocations = testMemory.allocations;
        e.clear();
        for (std::size_t i = 0; i < 4 * c.afterPurge; ++i) {
            e.push_back(GrFreeListAlloc(list));
        }
        EXPECT_EQ(testMemory.allocations, allocations) << "keep " << c.keep << ": the kept blocks serve again";
        for (void* entry : e) {
            GrFreeListFree(list, entry);
        }
        GrFreeListDestroy(list);
    }
}

// Spare blocks change where blocks come from, never the order entries are
// handed out or walked in: two lists, one over the heap and one holding
// spares, driven by the same sequence of takes and frees (filling, emptying
// blocks and filling again, a purge in the middle), hand out the same slots
// of the same blocks in list order and walk the same entries in the same
// order at every step; once its spares are made the second never reaches
// the heap while the entries stay within them.
TEST_F(FreeListTest, SpareBlocksKeepTheHeapListsOrderWithoutTheHeap)
{
    struct Case {
        std::size_t perBlock;
        std::size_t spares; // blocks held (list and spares together)
        int most;           // live entries at most
        int steps;
        bool purge; // purge both lists half way
    };
    const Case cases[] = {
        {4, 3, 12, 400, false},     // exactly enough blocks
        {4, 6, 12, 400, true},      // more than needed, through a purge
        {32, 13, 400, 3000, false}, // the particle pool's shape
        {10, 2, 20, 300, true},     // blocks of ten, through a purge
        {7, 1, 7, 200, false},      // one block: never a spare to hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("perBlock " + std::to_string(c.perBlock) + ", spares " + std::to_string(c.spares));
        GrFreeList* heap = GrFreeListCreate(sizeof(int), c.perBlock, 0);
        GrFreeList* held = GrFreeListCreate(sizeof(int), c.perBlock, 0);
        ASSERT_EQ(GrFreeListHoldSpareBlocks(held, c.spares), 1);
        Validate(held);
        EXPECT_EQ(held->spareCount, c.spares - 1) << "the created block counts";
        // Where an entry lies: its block's place in list order (the block
        // is the one starting nearest below it) and its distance from the
        // block's start, which is the slot's for blocks of one layout.
        auto place = [](const GrFreeList* list, const void* entry) {
            const auto at = Address(entry);
            std::size_t order = 0, found = std::size_t(-1);
            std::uintptr_t start = 0;
            for (GrLink* b = list->blocks.next; b != &list->blocks; b = b->next, ++order) {
                if (Address(b) <= at && Address(b) > start) {
                    start = Address(b);
                    found = order;
                }
            }
            return std::make_pair(found, at - start);
        };
        auto walk = [](GrFreeList* list) {
            std::vector<int> ids;
            GrFreeListForAllUsed(
                list, [](void* e, void* out) { static_cast<std::vector<int>*>(out)->push_back(*static_cast<int*>(e)); },
                &ids);
            return ids;
        };
        std::vector<std::pair<int*, int*>> live; // (over the heap, held)
        long heapAllocations = 0, heldAllocations = 0;
        // Runs `op`, adding the heap allocations it made to `sum`.
        auto counted = [](long& sum, auto op) {
            const long before = testMemory.allocations;
            auto result = op();
            sum += testMemory.allocations - before;
            return result;
        };
        std::uint32_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        int id = 0;
        for (int step = 0; step < c.steps; ++step) {
            // Waves of fifty steps: mostly taking, then mostly freeing.
            const bool rising = (step / 50) % 2 == 0;
            const bool take =
                live.empty() || (static_cast<int>(live.size()) < c.most && next() % 4 < (rising ? 3u : 1u));
            if (take) {
                auto* a = static_cast<int*>(counted(heapAllocations, [&] { return GrFreeListAlloc(heap); }));
                auto* b = static_cast<int*>(counted(heldAllocations, [&] { return GrFreeListAlloc(held); }));
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                ASSERT_EQ(place(heap, a), place(held, b)) << "step " << step;
                *a = *b = id++;
                live.emplace_back(a, b);
            } else {
                const std::size_t i = next() % live.size();
                ASSERT_EQ(counted(heapAllocations, [&] { return GrFreeListFree(heap, live[i].first); }), heap);
                ASSERT_EQ(counted(heldAllocations, [&] { return GrFreeListFree(held, live[i].second); }), held);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (c.purge && step == c.steps / 2) {
                GrFreeListPurge(heap);
                GrFreeListPurge(held);
            }
            ASSERT_EQ(Blocks(heap).size(), Blocks(held).size()) << "step " << step;
            ASSERT_EQ(walk(heap), walk(held)) << "step " << step;
            ASSERT_LE(Blocks(held).size() + held->spareCount, c.spares) << "step " << step;
        }
        Validate(held);
        EXPECT_EQ(heldAllocations, 0) << "the held list took its blocks from its spares";
        if (c.spares > 1) {
            EXPECT_GT(heapAllocations, 0) << "blocks came and went over the heap";
        }
        GrFreeListDestroy(heap);
        GrFreeListDestroy(held);
    }
}

// The spares belong to the list alone: an entry address inside a spare
// block is refused like any foreign one, destroying the list gives them
// back (TearDown checks nothing is left), and when memory runs out part
// way the spares made are kept and counted.
TEST_F(FreeListTest, SpareBlocksAreOutsideTheListAndFreedWithIt)
{
    GrFreeList* list = GrFreeListCreate(16, 4, 8);
    ASSERT_EQ(GrFreeListHoldSpareBlocks(list, 3), 1);
    std::vector<void*> e;
    for (int i = 0; i < 12; ++i) {
        e.push_back(GrFreeListAlloc(list));
    }
    void* inSpare = e[11]; // the last block's, which goes back to the spares
    for (int i = 8; i < 12; ++i) {
        GrFreeListFree(list, e[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(Blocks(list).size(), 2u);
    EXPECT_EQ(list->spareCount, 1u);
    EXPECT_EQ(GrFreeListFree(list, inSpare), nullptr) << "an entry of a spare block lies in no block of the list";
    Validate(list);

    // An absurd hold is refused before it allocates anything.
    const long allocations = testMemory.allocations;
    EXPECT_EQ(GrFreeListHoldSpareBlocks(list, std::size_t(1) << 40), 0);
    EXPECT_EQ(GrFreeListHoldSpareBlocks(list, 65537), 0);
    EXPECT_EQ(testMemory.allocations, allocations);
    EXPECT_EQ(list->spareLimit, 3u);
    // Asking for fewer keeps the larger hold; memory running out part way.
    EXPECT_EQ(GrFreeListHoldSpareBlocks(list, 1), 1);
    EXPECT_EQ(list->spareLimit, 3u);
    testMemory.failAfter = 2;
    EXPECT_EQ(GrFreeListHoldSpareBlocks(list, 6), 0);
    testMemory.failAfter = -1;
    EXPECT_EQ(list->spareCount, 3u) << "two more spares made before memory ran out";
    Validate(list);
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, ForAllUsedVisitsUsedEntriesInOrderAndMayFreeThem)
{
    GrFreeList* list = GrFreeListCreate(sizeof(int), 10, 0);
    std::vector<int*> e;
    for (int i = 0; i < 25; ++i) {
        e.push_back(static_cast<int*>(GrFreeListAlloc(list)));
        *e.back() = i;
    }
    for (int i : {0, 7, 8, 12, 24}) {
        GrFreeListFree(list, e[i]);
    }
    struct Visit {
        GrFreeList* list;
        std::vector<int> seen;
    } visit{list, {}};
    auto record = [](void* entry, void* data) {
        auto* v = static_cast<Visit*>(data);
        v->seen.push_back(*static_cast<int*>(entry));
        GrFreeListFree(v->list, entry);
    };
    EXPECT_EQ(GrFreeListForAllUsed(list, record, &visit), list);
    // Blocks in list order: the newest (20..29) first, then 10..19, then 0..9.
    std::vector<int> expected = {20, 21, 22, 23, 10, 11, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 9};
    EXPECT_EQ(visit.seen, expected);
    EXPECT_EQ(Blocks(list).size(), 1u);
    visit.seen.clear();
    GrFreeListForAllUsed(list, record, &visit);
    EXPECT_TRUE(visit.seen.empty());

    // Blocks of several bitmap words: the used entries on either side of
    // each word's edge, in order.
    {
        GrFreeList* wide = GrFreeListCreate(sizeof(int), 130, 0);
        std::vector<int*> all;
        for (int i = 0; i < 130; ++i) {
            all.push_back(static_cast<int*>(GrFreeListAlloc(wide)));
            *all.back() = i;
        }
        const std::vector<int> kept = {0, 62, 63, 64, 65, 127, 128, 129};
        for (int i = 0; i < 130; ++i) {
            if (std::find(kept.begin(), kept.end(), i) == kept.end()) {
                GrFreeListFree(wide, all[i]);
            }
        }
        Visit wideVisit{wide, {}};
        GrFreeListForAllUsed(wide, record, &wideVisit);
        EXPECT_EQ(wideVisit.seen, kept);
        GrFreeListDestroy(wide);
    }

    // A walk of blocks up to 2048 entries allocates nothing: it works with
    // no memory to be had.  Blocks beyond that take their bitmap snapshot
    // from the heap; without memory for it nothing is visited.
    GrFreeListAlloc(list);
    testMemory.failAfter = 0;
    EXPECT_EQ(GrFreeListForAllUsed(list, record, &visit), list);
    EXPECT_EQ(visit.seen.size(), 1u);
    testMemory.failAfter = -1;
    {
        GrFreeList* huge = GrFreeListCreate(sizeof(int), 2049, 0);
        *static_cast<int*>(GrFreeListAlloc(huge)) = 7;
        Visit hugeVisit{huge, {}};
        testMemory.failAfter = 0;
        EXPECT_EQ(GrFreeListForAllUsed(huge, record, &hugeVisit), nullptr);
        EXPECT_TRUE(hugeVisit.seen.empty());
        testMemory.failAfter = -1;
        EXPECT_EQ(GrFreeListForAllUsed(huge, record, &hugeVisit), huge);
        EXPECT_EQ(hugeVisit.seen, std::vector<int>{7});
        GrFreeListDestroy(huge);
    }
}

TEST_F(FreeListTest, FailedPreallocationLeavesNothingAllocated)
{
    // Headers come from the header list; its first block stays once made.
    GrFreeListDestroy(GrFreeListCreate(8, 1, 8));
    for (long allowed = 0; allowed < 3; ++allowed) {
        long live = testMemory.live;
        testMemory.failAfter = allowed; // three blocks need three allocations
        EXPECT_EQ(GrFreeListCreateAndPreallocate(16, 4, 16, 3, nullptr), nullptr) << "allowed " << allowed;
        testMemory.failAfter = -1;
        EXPECT_EQ(testMemory.live, live) << "allowed " << allowed;
    }
    // A caller-owned header survives the failure and destruction untouched.
    static GrFreeList header;
    testMemory.failAfter = 1;
    EXPECT_EQ(GrFreeListCreateAndPreallocate(16, 4, 16, 2, &header), nullptr);
    testMemory.failAfter = -1;
    GrFreeList* list = GrFreeListCreateAndPreallocate(16, 4, 16, 2, &header);
    ASSERT_EQ(list, &header);
    EXPECT_EQ(header.flags, std::uint32_t(grFREELISTFLAG_STATIC | grFREELISTFLAG_FREEBLOCKS));
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, PreallocationSwitchOffCreatesListsWithoutBlocks)
{
    GrFreeListSetFlags(0);
    GrFreeList* list = GrFreeListCreateAndPreallocate(16, 4, 16, 3, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(Blocks(list).empty());
    void* e = GrFreeListAlloc(list);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Blocks(list).size(), 1u);
    GrFreeListFree(list, e);
    GrFreeListDestroy(list);
}

TEST_F(FreeListTest, ModuleCloseDestroysListsStillAlive)
{
    GrFreeList* a = GrFreeListCreate(8, 4, 8);
    GrFreeList* b = GrFreeListCreate(40, 16, 16);
    for (int i = 0; i < 30; ++i) {
        GrFreeListAlloc(a);
        GrFreeListAlloc(b);
    }
    static GrFreeList header; // must outlive the module close in TearDown
    GrFreeListCreateAndPreallocate(8, 4, 8, 1, &header);
    EXPECT_GT(testMemory.live, 0);
    // TearDown closes the module and checks that every block went back.
}

TEST(FreeListStandalone, WorksWithTheRuntimeMemoryFunctions)
{
    ASSERT_EQ(GrFreeListModuleOpen(nullptr), 1);
    EXPECT_EQ(GrFreeListModuleOpen(nullptr), 0) << "already open";
    GrFreeList* list = GrFreeListCreate(100, 7, 0);
    std::set<void*> seen;
    for (int i = 0; i < 50; ++i) {
        void* e = GrFreeListAlloc(list);
        ASSERT_NE(e, nullptr);
        std::memset(e, 0xAB, 100);
        EXPECT_TRUE(seen.insert(e).second);
    }
    for (void* e : seen) {
        EXPECT_EQ(GrFreeListFree(list, e), list);
    }
    EXPECT_EQ(GrFreeListPurge(list), 0u) << "emptied blocks were freed as they emptied";
    EXPECT_EQ(GrFreeListDestroy(list), 1);
    EXPECT_EQ(GrFreeListModuleClose(), 1);
}

// Entries a free list holds but has not handed out are poisoned: a use after
// free, or an overrun into the next entry, is reported as on the heap.
TEST_F(FreeListTest, UnusedEntriesArePoisonedUnderAddressSanitizer)
{
    if (!kAddressSanitizer) {
        GTEST_SKIP() << "built without AddressSanitizer";
    }
    GrFreeList* list = GrFreeListCreate(24, 8, 8);
    auto* a = static_cast<volatile std::uint8_t*>(GrFreeListAlloc(list));
    auto* b = static_cast<volatile std::uint8_t*>(GrFreeListAlloc(list));
    ASSERT_EQ(b - a, 24);
    a[0] = 1;
    a[23] = 2; // the whole entry is the caller's
    b[0] = 3;
    GrFreeListFree(list, const_cast<std::uint8_t*>(b));
    EXPECT_DEATH(b[0] = 4, "use-after-poison");
    EXPECT_DEATH((void)b[23], "use-after-poison");
    EXPECT_DEATH(a[24] = 5, "use-after-poison") << "an overrun into a free entry";
    EXPECT_DEATH((void)a[24 * 7], "use-after-poison") << "an entry never handed out";
    // Handed out again, the entry is the caller's again.
    ASSERT_EQ(GrFreeListAlloc(list), const_cast<std::uint8_t*>(b));
    b[0] = 6;
    b[23] = 7;
    // A header given back to the header list is poisoned as well.
    GrFreeListDestroy(list);
    EXPECT_DEATH(std::printf("%zu\n", *static_cast<volatile std::size_t*>(&list->entrySize)), "use-after-poison");
}

} // namespace
