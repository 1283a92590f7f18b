/*
 * Exercises the aligned heap functions by looking at the memory they return as well as their
 * results. Each block carries the address of its raw heap block in the word just before it, and
 * the tests use this with malloc_usable_size to check offsets and sizes. Sizes here are usable
 * sizes, often larger than requested, so fills and comparisons run to the reported size.
 * Reallocation may move a block, so after such a call the tests go on with the returned pointer
 * only.
 */
#include "engine/core/mem.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>

namespace {

// Valid only for a non-null block from the aligned allocator, since it reads the pointer-sized
// word in front of it. Copying the bytes avoids reading them through a pointer of another type.
void* WordBefore(const void* block)
{
    void* raw;
    std::memcpy(&raw, static_cast<const char*>(block) - sizeof(void*), sizeof raw);
    return raw;
}

TEST(MemAligned, HonoursEveryAlignmentAndKeepsTheRawAddressInFront)
{
    // Values such as 12, 24 and 100 are not powers of two, so rounding with a bit mask would fail
    // here; addresses must be true multiples. Size 0 is included because it must still give a
    // block that can be freed.
    const uint32_t alignments[] = {0, 1, 4, 8, 12, 16, 24, 32, 64, 100, 4096};
    const size_t sizes[] = {0, 1, 7, 16, 1000};
    for (uint32_t alignment : alignments) {
        // Alignments below 8 are raised to 8.
        const uintptr_t a = alignment > 8 ? alignment : 8;
        for (size_t size : sizes) {
            auto* block = static_cast<unsigned char*>(Mem_AllocAligned(size, alignment));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % a, 0u) << "alignment " << alignment;
            // The raw heap block starts at least one word and less than a + 8
            // bytes before the block and is large enough to hold it.
            auto* raw = static_cast<unsigned char*>(WordBefore(block));
            // The offset covers the stored word plus the padding up to the next aligned address.
            // For alignment 16 it is at least 8 and below 24.
            const size_t offset = static_cast<size_t>(block - raw);
            EXPECT_GE(offset, sizeof(void*));
            EXPECT_LT(offset, a + sizeof(void*));
            EXPECT_GE(malloc_usable_size(raw), offset + size);
            // The reported size is what the heap block has left after the offset, so it can exceed
            // the request.
            EXPECT_EQ(Mem_GetSize(block), malloc_usable_size(raw) - offset);
            EXPECT_GE(Mem_GetSize(block), size);
            std::memset(block, 0x5A, size); // the sanitizer checks the bounds
            Mem_Free(block);
        }
    }
}

TEST(MemAligned, NullAndImpossibleRequests)
{
    Mem_Free(nullptr);
    EXPECT_EQ(Mem_GetSize(nullptr), 0u);
    // The header word and the padding are added to the size. Near SIZE_MAX that sum wraps to a
    // small number, so the request must be refused instead of returning a block far too short.
    EXPECT_EQ(Mem_AllocAligned(SIZE_MAX, 16), nullptr);
    EXPECT_EQ(Mem_AllocAligned(SIZE_MAX - 8, 16), nullptr);
    EXPECT_EQ(Mem_CallocCallback(SIZE_MAX / 2, 3), nullptr); // count * size overflows
    EXPECT_EQ(Mem_Duplicate(nullptr), nullptr);
    EXPECT_EQ(Mem_StrDup(nullptr), nullptr);
}

TEST(MemAligned, CallocZeroesEveryUsableByte)
{
    // The heap need not hand back the block just freed, so several rounds raise the chance of
    // meeting dirty memory. The 200 dirtied bytes match the 10 * 20 requested below.
    for (int round = 0; round < 4; ++round) {
        // Dirty the heap first so a recycled block would show old bytes.
        void* dirty = Mem_AllocAligned(200, 16);
        std::memset(dirty, 0xEE, Mem_GetSize(dirty));
        Mem_Free(dirty);
        auto* block = static_cast<unsigned char*>(Mem_CallocCallback(10, 20));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        // The loop runs to the usable size, so the bytes past the requested 200 must be zero too.
        for (size_t i = 0; i < Mem_GetSize(block); ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
        Mem_FreeCallback(block);
    }
}

TEST(MemRealloc, KeepsContentsAndAlignment)
{
    // Reallocating from null acts as an allocation, and a size of 0 still yields a block that has
    // to be freed.
    void* empty = Mem_ReallocAligned(nullptr, 32, 0);
    EXPECT_NE(empty, nullptr);
    Mem_Free(empty);
    void* fromNull = Mem_ReallocAligned(nullptr, 64, 50);
    ASSERT_NE(fromNull, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fromNull) % 64, 0u);
    Mem_Free(fromNull);

    // The values start at 1 so that no byte of the pattern is mistaken for cleared memory.
    auto* block = static_cast<unsigned char*>(Mem_AllocAligned(40, 16));
    for (int i = 0; i < 40; ++i) block[i] = static_cast<unsigned char>(i + 1);

    // Shrinking keeps the block where it is.
    EXPECT_EQ(Mem_ReallocAligned(block, 16, 10), block);

    // The old pointer must not be used after this call, because growing may release it.
    auto* grown = static_cast<unsigned char*>(Mem_ReallocAligned(block, 16, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(Mem_GetSize(grown), 5000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(grown[i], i + 1) << i;

    // A stricter alignment moves the contents to a block that has it.
    auto* moved = static_cast<unsigned char*>(Mem_ReallocAligned(grown, 4096, 5000));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 4096, 0u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(moved[i], i + 1) << i;

    // A request the heap cannot meet keeps the old block intact.
    EXPECT_EQ(Mem_ReallocAligned(moved, 16, SIZE_MAX - 4), moved);
    // After the failed call the old block is still owned by the caller and readable. The old
    // pointer came back instead of null, so a null check alone does not reveal that the block
    // failed to grow.
    EXPECT_EQ(moved[39], 40);
    EXPECT_EQ(Mem_ReallocCallback(moved, 8), moved); // aligned to 16 already and shrinking
    Mem_Free(moved);
}

TEST(MemRealloc, ResizeZeroedClearsExactlyTheNewTail)
{
    auto* block = static_cast<unsigned char*>(Mem_AllocAligned(24, 8));
    // The boundary between kept and cleared bytes is the old usable size, not the 24 requested. It
    // has to be read before the resize, which may release the block.
    const size_t oldSize = Mem_GetSize(block);
    std::memset(block, 0xAB, oldSize);
    auto* grown = static_cast<unsigned char*>(Mem_ResizeZeroed(block, 8, 3000));
    ASSERT_NE(grown, nullptr);
    const size_t newSize = Mem_GetSize(grown);
    ASSERT_GE(newSize, 3000u);
    for (size_t i = 0; i < oldSize; ++i) ASSERT_EQ(grown[i], 0xAB) << "old byte " << i;
    for (size_t i = oldSize; i < newSize; ++i) ASSERT_EQ(grown[i], 0) << "new byte " << i;

    // From null: the whole block is new tail.
    auto* fresh = static_cast<unsigned char*>(Mem_ResizeZeroed(nullptr, 16, 100));
    ASSERT_NE(fresh, nullptr);
    for (size_t i = 0; i < Mem_GetSize(fresh); ++i) ASSERT_EQ(fresh[i], 0) << i;
    Mem_Free(fresh);
    Mem_Free(grown);
}

TEST(MemCopies, DuplicateAndStrDup)
{
    auto* block = static_cast<unsigned char*>(Mem_AllocAligned(33, 16));
    // The copy covers the whole usable size, not just the 33 requested bytes, so all of it is
    // given known contents first.
    std::memset(block, 0x11, Mem_GetSize(block));
    auto* copy = static_cast<unsigned char*>(Mem_Duplicate(block));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, block);
    // The copy may be larger than its source, so the comparison below is limited to the source's
    // size.
    ASSERT_GE(Mem_GetSize(copy), Mem_GetSize(block));
    EXPECT_EQ(std::memcmp(copy, block, Mem_GetSize(block)), 0);
    Mem_Free(copy);
    Mem_Free(block);

    char* text = Mem_StrDup("Configs\\Logos.cfg");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Configs\\Logos.cfg");
    Mem_Free(text);
    // An empty text still needs a byte for its terminator, so the result is a real block and not
    // null.
    char* empty = Mem_StrDup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    Mem_Free(empty);
}

} // namespace
