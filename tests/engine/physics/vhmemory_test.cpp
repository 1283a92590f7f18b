// The physics pool under the library's hooks: which class serves a size,
// blocks coming back to their class, a reservation that carries a race
// without the heap, and the misuse it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/physics/vhmemory.h"

namespace {

// The class that serves blocks of `blockSize`, or -1.
int32_t ClassIndexOf(uint32_t blockSize)
{
    for (uint32_t i = 0; i < VhMemory_GetPoolClassCount(); ++i) {
        VhPoolClass c{};
        if (VhMemory_GetPoolClass(i, &c) && c.blockSize == blockSize) return static_cast<int32_t>(i);
    }
    return -1;
}

VhPoolClass ClassOfSize(uint32_t blockSize)
{
    VhPoolClass c{};
    const int32_t i = ClassIndexOf(blockSize);
    if (i >= 0) VhMemory_GetPoolClass(static_cast<uint32_t>(i), &c);
    return c;
}

TEST(PhysicsPool, EachSizeComesFromTheSmallestClassThatHoldsIt)
{
    // Classes of 16 to 64 bytes by 16, then four steps to each doubling.
    struct Case {
        uint32_t size, blockSize;
    };
    const Case cases[] = {
        {0, 16},    {1, 16},      {16, 16},     {17, 32},     {64, 64},       {65, 80},       {81, 96},
        {129, 160}, {1000, 1024}, {1025, 1280}, {5000, 5120}, {32767, 32768}, {32768, 32768},
    };
    for (const Case& c : cases) {
        VhMemory_ReservePool();
        const VhPoolClass before = ClassOfSize(c.blockSize);
        ASSERT_NE(0u, before.blockSize) << "no class of " << c.blockSize << " bytes";
        void* block = VhMemory_Alloc(c.size, 16);
        const VhPoolClass after = ClassOfSize(c.blockSize);
        EXPECT_EQ(before.free - 1, after.free) << "size " << c.size << ": expected a block of " << c.blockSize;
        EXPECT_EQ(before.blocks, after.blocks) << "size " << c.size;
        EXPECT_EQ(0u, VhMemory_GetPoolHeapAllocations()) << "size " << c.size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16) << "size " << c.size;
        std::memset(block, 0xA5, c.size); // the whole size is the caller's
        VhMemory_Free(block);
        EXPECT_EQ(before.free, ClassOfSize(c.blockSize).free) << "size " << c.size;
    }
}

TEST(PhysicsPool, AFreedBlockIsTheNextOneOfItsClass)
{
    VhMemory_ReservePool();
    void* first = VhMemory_Alloc(200, 16);
    VhMemory_Free(first);
    void* again = VhMemory_Alloc(210, 16); // the same class (193 to 224 bytes)
    EXPECT_EQ(first, again);
    void* other = VhMemory_Alloc(20, 16); // another class
    EXPECT_NE(first, other);
    VhMemory_Free(other);
    VhMemory_Free(again);
}

TEST(PhysicsPool, AReservationCarriesItsSpareBlocksWithoutTheHeap)
{
    VhMemory_ReservePool();
    const VhPoolClass reserved = ClassOfSize(384);
    ASSERT_GE(reserved.free, reserved.spare);
    ASSERT_GT(reserved.spare, 0u);

    // Every spare block out and back, twice, as a race's missiles come and go.
    std::vector<void*> held;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < reserved.free; ++i) held.push_back(VhMemory_Alloc(384, 16));
        EXPECT_EQ(0u, ClassOfSize(384).free);
        for (void* b : held) VhMemory_Free(b);
        held.clear();
    }
    EXPECT_EQ(0u, VhMemory_GetPoolHeapAllocations());
    EXPECT_EQ(0u, ClassOfSize(384).grownSince);

    // One beyond them takes the heap once, and the class says by how much
    // it grew; the next reservation starts the count afresh.
    for (uint32_t i = 0; i <= reserved.free; ++i) held.push_back(VhMemory_Alloc(384, 16));
    EXPECT_EQ(1u, VhMemory_GetPoolHeapAllocations());
    const VhPoolClass grown = ClassOfSize(384);
    EXPECT_GT(grown.grownSince, 0u);
    EXPECT_EQ(reserved.blocks + grown.grownSince, grown.blocks);
    for (void* b : held) VhMemory_Free(b);
    VhMemory_ReservePool();
    EXPECT_EQ(0u, VhMemory_GetPoolHeapAllocations());
    EXPECT_EQ(0u, ClassOfSize(384).grownSince);
    EXPECT_EQ(grown.blocks, ClassOfSize(384).blocks); // blocks once had are kept
}

TEST(PhysicsPool, BlocksBeyondTheClassesComeFromTheHeapAtTheirAlignment)
{
    struct Case {
        uint32_t size, alignment;
    };
    const Case cases[] = {{32769, 16}, {1u << 20, 16}, {100, 64}, {40000, 128}};
    for (const Case& c : cases) {
        VhMemory_ReservePool();
        void* block = VhMemory_Alloc(c.size, c.alignment);
        EXPECT_EQ(1u, VhMemory_GetPoolHeapAllocations()) << c.size << " bytes at " << c.alignment;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % c.alignment) << c.size << " bytes at " << c.alignment;
        std::memset(block, 0x5A, c.size);
        VhMemory_Free(block);
    }
    VhMemory_Free(nullptr); // ignored
}

TEST(PhysicsPool, AClassOutOfRangeIsRefused)
{
    VhPoolClass c{7, 7, 7, 7, 7};
    EXPECT_FALSE(VhMemory_GetPoolClass(VhMemory_GetPoolClassCount(), &c));
    EXPECT_EQ(7u, c.blockSize);
    EXPECT_FALSE(VhMemory_GetPoolClass(0, nullptr));
}

// Death tests in a fresh process of their own (the style put back after).
class PhysicsPoolDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, m_style); }

private:
    std::string m_style;
};

TEST_F(PhysicsPoolDeathTest, ABlockFreedTwiceStopsTheProgram)
{
    EXPECT_DEATH(
        {
            void* block = VhMemory_Alloc(48, 16);
            VhMemory_Free(block);
            VhMemory_Free(block);
        },
        "is no block in use of the physics pool");
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(PhysicsPoolDeathTest, AFreeBlockCannotBeReadUnderTheSanitizer)
{
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(VhMemory_Alloc(48, 16));
            VhMemory_Free(const_cast<char*>(block));
            (void)block[8];
        },
        "use-after-poison");
}
#endif

} // namespace
