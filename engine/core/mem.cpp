/*
 * Places aligned blocks on the malloc heap and finds each one's raw heap address again from the
 * word in front of it. Mem_AllocAligned writes that word, and the zeroing, resizing, copying and
 * callback functions get their blocks through it. Mem_Free and Mem_GetSize read the word back, so
 * they accept only null or a pointer obtained here, and nothing may overwrite the word while the
 * block lives.
 */
#include "engine/core/mem.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kWord = sizeof(void*);

size_t EffectiveAlignment(uint32_t alignment) { return alignment > kWord ? alignment : kWord; }

// Raw heap address kept in the word before the block.
void* RawOf(const void* block)
{
    void* raw;
    // Copied bytewise because the word can be misaligned: with an alignment of 12 the block, and
    // so the word before it, need not lie on a pointer boundary.
    std::memcpy(&raw, static_cast<const char*>(block) - kWord, sizeof raw);
    return raw;
}

// Offset of the returned address inside its raw block.
size_t OffsetOf(const void* block)
{
    return static_cast<size_t>(static_cast<const char*>(block) - static_cast<const char*>(RawOf(block)));
}

} // namespace

void* Mem_AllocAligned(size_t size, uint32_t alignment)
{
    const size_t a = EffectiveAlignment(alignment);
    // The returned address lies between raw + kWord and raw + kWord + a - 1.
    if (size > SIZE_MAX - a - kWord) return nullptr;
    void* raw = std::malloc(size + a + kWord);
    if (raw == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + kWord;
    // Rounds up to the next multiple of a. With 8-byte words, raw = 4112 and a = 16, start is 4120
    // and aligned is 4135 / 16 * 16 = 4128, which leaves the raw address at 4120.
    const uintptr_t aligned = (start + a - 1) / a * a;
    char* block = static_cast<char*>(raw) + (aligned - reinterpret_cast<uintptr_t>(raw));
    std::memcpy(block - kWord, &raw, sizeof raw);
    return block;
}

void* Mem_CallocAligned(size_t size, uint32_t alignment)
{
    void* block = Mem_AllocAligned(size, alignment);
    // Clears the usable size, not just the requested one, because Mem_ResizeZeroed later clears
    // only what lies beyond the old usable size.
    if (block != nullptr) std::memset(block, 0, Mem_GetSize(block));
    return block;
}

void Mem_Free(void* block)
{
    if (block != nullptr) std::free(RawOf(block));
}

size_t Mem_GetSize(const void* block)
{
    if (block == nullptr) return 0;
    // The heap counts from the raw address, so the bytes in front of the block come off: 40 usable
    // bytes with an offset of 16 leave 24.
    return malloc_usable_size(RawOf(block)) - OffsetOf(block);
}

void* Mem_ReallocAligned(void* block, uint32_t alignment, size_t size)
{
    if (block == nullptr) return Mem_AllocAligned(size, alignment);
    const size_t a = EffectiveAlignment(alignment);
    // The heap offers no resize that is sure to stay in place, so "in place"
    // means the block is aligned and already has room.
    const size_t oldSize = Mem_GetSize(block);
    if (reinterpret_cast<uintptr_t>(block) % a == 0 && size <= oldSize) return block;
    void* fresh = Mem_AllocAligned(size, alignment);
    if (fresh == nullptr) return block;
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    Mem_Free(block);
    return fresh;
}

void* Mem_ResizeZeroed(void* block, uint32_t alignment, size_t size)
{
    // Must be read before the resize, which may free the block. For a null block it is 0, so the
    // whole new block gets cleared.
    const size_t oldSize = Mem_GetSize(block);
    void* resized = Mem_ReallocAligned(block, alignment, size);
    // Null arises only when block was null too; a failed resize of an existing block returns that
    // block, and the equal sizes then clear nothing.
    if (resized == nullptr) return nullptr;
    const size_t newSize = Mem_GetSize(resized);
    if (newSize > oldSize) std::memset(static_cast<char*>(resized) + oldSize, 0, newSize - oldSize);
    return resized;
}

void* Mem_Duplicate(const void* block)
{
    const size_t size = Mem_GetSize(block);
    if (size == 0) return nullptr;
    // EffectiveAlignment raises the 4 to a pointer-sized word; a larger alignment of the source is
    // not carried over to the copy.
    void* copy = Mem_AllocAligned(size, 4);
    if (copy != nullptr) std::memcpy(copy, block, size);
    return copy;
}

char* Mem_StrDup(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(Mem_AllocAligned(length, 4));
    if (copy != nullptr) std::memcpy(copy, text, length);
    return copy;
}

void* Mem_AllocCallback(size_t size, uint32_t alignment) { return Mem_AllocAligned(size, alignment); }

void Mem_FreeCallback(void* block) { Mem_Free(block); }

void* Mem_ReallocCallback(void* block, size_t size) { return Mem_ReallocAligned(block, 16, size); }

void* Mem_CallocCallback(size_t count, size_t size)
{
    // Dividing tests for overflow without performing the multiplication that would wrap; the test
    // for size 0 prevents a division by zero.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return Mem_CallocAligned(count * size, 16);
}
