#include "render/core/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/render/core/test_engine.h"
#include "tests/render/core/test_memory.h"

namespace {

std::vector<std::string> destroyed; // owners of evicted or freed entries, in order

void Notify(GrResEntry* entry) { destroyed.push_back(static_cast<const char*>(entry->owner)); }

class ArenaTest : public EngineTest {
protected:
    ArenaTest() : EngineTest(4096) {}
    void SetUp() override
    {
        EngineTest::SetUp();
        destroyed.clear();
    }
    void TearDown() override
    {
        Validate();
        EngineTest::TearDown();
    }
    static void Validate()
    {
#ifdef VOST_VALIDATE
        GrResourcesValidate();
#endif
    }
    static GrArenaHeap* Heap() { return reinterpret_cast<GrArenaHeap*>(GrResourcesGetModule()->memory); }
    static GrArenaBlock* BlockOf(GrResEntry* e) { return reinterpret_cast<GrArenaBlock*>(e) - 1; }
    // Data bytes of the one free block of the empty arena: from the first
    // 32-byte boundary past the heap header to the last one inside the
    // memory, less one block header.
    static std::uint32_t Capacity()
    {
        GrResourcesModule* m = GrResourcesGetModule();
        auto start = reinterpret_cast<std::uintptr_t>(m->memory);
        std::uintptr_t first = (start + sizeof(GrArenaHeap) + 31) / 32 * 32;
        std::uintptr_t end = (start + static_cast<std::uintptr_t>(m->arenaSize)) / 32 * 32;
        return static_cast<std::uint32_t>(end - first - 32);
    }
    // The caller size whose entry needs exactly `need` heap bytes.
    static std::int32_t SizeFor(std::uint32_t need) { return static_cast<std::int32_t>(need - sizeof(GrResEntry)); }
};

TEST_F(ArenaTest, RequestsRoundUpWithTheirHeaderToWholeGranules)
{
    ASSERT_EQ(sizeof(GrResEntry), 48u); // header in front of every entry on this build
    struct Case {
        std::int32_t size;
        std::uint32_t block;
    } cases[] = {
        {0, 64}, {1, 64}, {16, 64}, {17, 96}, {100, 160}, {200, 256}, {208, 256}, {209, 288},
    };
    for (const Case& c : cases) {
        GrResEntry* slot = nullptr;
        GrResEntry* e = GrResourcesAllocateResEntry(const_cast<char*>("owner"), &slot, c.size, nullptr);
        ASSERT_NE(e, nullptr) << c.size;
        EXPECT_EQ(slot, e);
        EXPECT_EQ(BlockOf(e)->size, c.block) << "size " << c.size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e) % 32, 0u);
        EXPECT_EQ(GrResourcesGetModule()->bytesInUse, c.size);
        std::memset(e + 1, 0xEE, static_cast<std::size_t>(c.size));
        Validate();
        GrResourcesFreeResEntry(e);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(Heap()->first->size, Capacity()) << "freed blocks merge back into one";
    }
}

TEST_F(ArenaTest, BlockLargerByExactly64IsHandedOutWhole)
{
    std::uint32_t capacity = Capacity();
    GrResEntry* whole = GrResourcesAllocateResEntry(const_cast<char*>("w"), nullptr, SizeFor(capacity - 64), nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(BlockOf(whole)->size, capacity);
    EXPECT_EQ(BlockOf(whole)->next, nullptr);
    EXPECT_EQ(Heap()->firstFree, nullptr);
    GrResourcesFreeResEntry(whole);

    GrResEntry* split = GrResourcesAllocateResEntry(const_cast<char*>("s"), nullptr, SizeFor(capacity - 96), nullptr);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(BlockOf(split)->size, capacity - 96);
    ASSERT_NE(BlockOf(split)->next, nullptr);
    EXPECT_EQ(BlockOf(split)->next->size, 64u) << "96 - one block header";
    EXPECT_EQ(Heap()->firstFree, BlockOf(split)->next);
    Validate();
}

TEST_F(ArenaTest, BestFitTakesTheSmallestFreeBlockThatHolds)
{
    // Blocks a(128) b(256) c(128) d(64) e(rest); free b and d: a 64 request
    // goes into d, the smaller hole, not into b.
    const char* names[] = {"a", "b", "c", "d"};
    std::uint32_t needs[] = {128, 256, 128, 64};
    GrResEntry* e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = GrResourcesAllocateResEntry(const_cast<char*>(names[i]), nullptr, SizeFor(needs[i]), nullptr);
    }
    GrResEntry* rest = GrResourcesAllocateResEntry(const_cast<char*>("e"), nullptr, 0, nullptr);
    GrResourcesFreeResEntry(e[1]);
    GrResourcesFreeResEntry(e[3]);
    GrArenaBlock* holeD = BlockOf(e[3]);
    GrResEntry* fit = GrResourcesAllocateResEntry(const_cast<char*>("f"), nullptr, SizeFor(64), nullptr);
    EXPECT_EQ(BlockOf(fit), holeD);
    EXPECT_EQ(Heap()->firstFree, BlockOf(e[1])) << "the hole of b is still the first free block";
    Validate();
    (void)rest;
}

TEST_F(ArenaTest, EvictionTakesTheOldestFramesFirst)
{
    std::uint32_t need = 512;
    GrResEntry* slots[6] = {};
    auto allocate = [&](const char* owner, int slot, std::int32_t size) {
        return GrResourcesAllocateResEntry(const_cast<char*>(owner), &slots[slot], size, Notify);
    };
    ASSERT_NE(allocate("A", 0, SizeFor(need)), nullptr);
    ASSERT_NE(allocate("B", 1, SizeFor(need)), nullptr);
    GrResourcesNextFrame();
    ASSERT_NE(allocate("C", 2, SizeFor(need)), nullptr);
    // D takes exactly what is left: the arena is full.
    std::uint32_t left = Heap()->firstFree->size;
    ASSERT_NE(allocate("D", 3, SizeFor(left)), nullptr);
    ASSERT_EQ(Heap()->firstFree, nullptr);

    // E needs one of the 512-byte blocks: the oldest entry, A, goes first,
    // although the current frame holds newer ones.
    ASSERT_NE(allocate("E", 4, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"A"}));
    EXPECT_EQ(slots[0], nullptr) << "the evicted owner's slot is cleared";
    EXPECT_EQ(GrResourcesGetModule()->evictedBytes, 0) << "nothing taken from the current frame";
    ASSERT_NE(allocate("F", 5, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"A", "B"}));

    // The previous frames are used up: now the current frame's oldest (C) goes
    // and is counted as evicted from the current frame.
    ASSERT_NE(allocate("G", 0, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(GrResourcesGetModule()->evictedBytes, SizeFor(need));

    // After a frame change every entry so far is old, and the counter restarts.
    GrResourcesNextFrame();
    EXPECT_EQ(GrResourcesGetModule()->evictedBytes, 0);
    ASSERT_NE(allocate("H", 1, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed.back(), "D") << "D was allocated before E, F and G";
    Validate();

    GrResourcesEmptyArena();
    EXPECT_EQ(destroyed.size(), 8u); // A B C D, then E F G H emptied
    for (GrResEntry* slot : slots) {
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_EQ(GrResourcesGetModule()->bytesInUse, 0);
    EXPECT_EQ(Heap()->first->size, Capacity());
}

// An entry used again this frame joins the current frame: it is evicted
// after the older entries that were not used.
TEST_F(ArenaTest, AnEntryUsedAgainIsEvictedLast)
{
    std::uint32_t need = 512;
    GrResEntry* slots[5] = {};
    auto allocate = [&](const char* owner, int slot, std::int32_t size) {
        return GrResourcesAllocateResEntry(const_cast<char*>(owner), &slots[slot], size, Notify);
    };
    ASSERT_NE(allocate("A", 0, SizeFor(need)), nullptr);
    ASSERT_NE(allocate("B", 1, SizeFor(need)), nullptr);
    GrResourcesNextFrame();
    EXPECT_EQ(GrResourcesUseResEntry(slots[0]), slots[0]);
    const std::uint32_t left = Heap()->firstFree->size;
    ASSERT_NE(allocate("C", 2, SizeFor(left)), nullptr);
    ASSERT_NE(allocate("D", 3, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"B"})) << "A was used in this frame";
    ASSERT_NE(allocate("E", 4, SizeFor(need)), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"B", "A"}));
    Validate();
    // An entry outside the arena is left alone.
    GrResEntry outside{};
    EXPECT_EQ(GrResourcesUseResEntry(&outside), &outside);
    EXPECT_EQ(outside.link.next, nullptr);
    // The slots are this function's: their entries go before it returns.
    for (GrResEntry*& slot : slots) {
        if (slot) {
            GrResourcesFreeResEntry(slot);
        }
    }
}

TEST_F(ArenaTest, RequestLargerThanTheArenaFailsWithoutEvicting)
{
    GrResEntry* slot = nullptr;
    ASSERT_NE(GrResourcesAllocateResEntry(const_cast<char*>("kept"), nullptr, 100, Notify), nullptr);
    GrResEntry* previous = reinterpret_cast<GrResEntry*>(&slot); // a stale value the failure must clear
    slot = previous;
    EXPECT_EQ(GrResourcesAllocateResEntry(const_cast<char*>("big"), &slot, SizeFor(Capacity() + 32), Notify), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORRESOURCEARENA);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(destroyed.empty()) << "nothing evicted for a request that can never fit";
    EXPECT_EQ(GrResourcesAllocateResEntry(const_cast<char*>("neg"), nullptr, -1, Notify), nullptr);

    // The largest possible request evicts everything and then fits.
    EXPECT_NE(GrResourcesAllocateResEntry(const_cast<char*>("max"), nullptr, SizeFor(Capacity()), Notify), nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"kept"}));
}

TEST_F(ArenaTest, ResizingReplacesTheArenaAndRefusesTooSmallOnes)
{
    GrResEntry* slot = nullptr;
    GrResourcesAllocateResEntry(const_cast<char*>("x"), &slot, 10, Notify);
    ASSERT_EQ(GrResourcesSetArenaSize(8192), 1);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"x"}));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(GrResourcesGetModule()->arenaSize, 8192);
    EXPECT_EQ(GrEngine()->resArenaInitSize, 8192);
    EXPECT_GE(Capacity(), 8192u - 96);

    // 40 bytes cannot hold a heap header, a block header and one granule.
    EXPECT_EQ(GrResourcesSetArenaSize(40), 0);
    EXPECT_EQ(TakeError().errorCode, grERRORRESOURCEARENA);
    EXPECT_EQ(GrResourcesAllocateResEntry(const_cast<char*>("y"), nullptr, 1, nullptr), nullptr);

    // An arena of size 0 has no memory: every request fails with error 12.
    ASSERT_EQ(GrResourcesSetArenaSize(0), 1);
    TakeError();
    EXPECT_EQ(GrResourcesAllocateResEntry(const_cast<char*>("z"), nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORRESOURCEARENA);

    testMemory.failAfter = 0;
    EXPECT_EQ(GrResourcesSetArenaSize(4096), 0);
    testMemory.failAfter = -1;
    EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
    EXPECT_EQ(GrResourcesGetModule()->arenaSize, 0);
    ASSERT_EQ(GrResourcesSetArenaSize(4096), 1);
    EXPECT_NE(GrResourcesAllocateResEntry(const_cast<char*>("w"), nullptr, 1, nullptr), nullptr);
}

TEST(ArenaLifecycle, SizeIsKeptUntilStartAndATooSmallArenaFailsStart)
{
    ResetTestMemory();
    InstallRecordingDriver();
    int window = 0;
    ASSERT_EQ(GrEngineInit(&testMemoryFunctions, 0, 1024), 1);
    EXPECT_EQ(GrResourcesSetArenaSize(102400), 1);
    EXPECT_EQ(GrEngine()->resArenaInitSize, 102400);
    EXPECT_EQ(GrResourcesGetModule(), nullptr);
    ASSERT_EQ(GrEngineOpen(&window), 1);
    ASSERT_EQ(GrEngineStart(), 1);
    EXPECT_EQ(GrResourcesGetModule()->arenaSize, 102400);
    ASSERT_EQ(GrEngineStop(), 1);
    EXPECT_EQ(GrResourcesGetModule(), nullptr);

    ASSERT_EQ(GrResourcesSetArenaSize(40), 1);
    GrError e;
    GrErrorGet(&e);
    EXPECT_EQ(GrEngineStart(), 0);
    GrErrorGet(&e);
    EXPECT_EQ(e.errorCode, grERRORRESOURCEARENA);
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATEOPENED);
    ASSERT_EQ(GrEngineClose(), 1);
    ASSERT_EQ(GrEngineTerm(), 1);
    EXPECT_EQ(testMemory.live, 0);
    GrEngineSetDriver(nullptr);
}

// Arena memory not handed out is poisoned: the tail of an entry's last
// granule, a freed entry and the free space around them.
TEST_F(ArenaTest, UnusedArenaMemoryIsPoisonedUnderAddressSanitizer)
{
    if (!kAddressSanitizer) {
        GTEST_SKIP() << "built without AddressSanitizer";
    }
    GrResEntry* first = nullptr;
    GrResEntry* second = nullptr;
    ASSERT_NE(GrResourcesAllocateResEntry(const_cast<char*>("first"), &first, 8, nullptr), nullptr);
    ASSERT_NE(GrResourcesAllocateResEntry(const_cast<char*>("second"), &second, 40, nullptr), nullptr);
    auto* data = reinterpret_cast<volatile std::uint8_t*>(first + 1);
    data[0] = 1;
    data[7] = 2; // the 8 bytes asked for are the caller's
    EXPECT_DEATH(data[8] = 3, "use-after-poison") << "past the request, inside its granule";
    auto* other = reinterpret_cast<volatile std::uint8_t*>(second + 1);
    other[39] = 4;
    GrResourcesFreeResEntry(second);
    EXPECT_DEATH((void)other[0], "use-after-poison") << "a freed entry";
    EXPECT_DEATH((void)reinterpret_cast<volatile std::uint8_t*>(Heap()->firstFree + 1)[64], "use-after-poison")
        << "free space";
    GrResourcesFreeResEntry(first);
}

} // namespace
