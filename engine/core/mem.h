// Aligned allocator over the runtime heap.
//
// Every engine module, the rendering library (through its memory-function
// record) and the physics library allocate here. A block is taken from the
// heap with room for the alignment; the returned address is the first
// multiple of a = max(alignment, 8) that leaves at least one pointer-sized
// word in front of it, and that word holds the raw heap address. The
// alignment need not be a power of two (the rounding is by division).
#pragma once

#include <cstddef>
#include <cstdint>

// Block of at least `size` bytes aligned to `alignment` (0 means 8), or null
// when the heap is exhausted or the request cannot be represented.
void* Mem_AllocAligned(size_t size, uint32_t alignment);

// As Mem_AllocAligned, with every usable byte zeroed.
void* Mem_CallocAligned(size_t size, uint32_t alignment);

// Releases a block from this allocator; null is ignored.
void Mem_Free(void* block);

// Resizes a block, keeping min(old usable, size) bytes. A null block is a
// plain allocation. The same block comes back when it already has the
// alignment and room for `size`; otherwise the contents move to a new block.
// When the new block cannot be had, the old block is returned unchanged
// (callers compare Mem_GetSize with what they asked for).
void* Mem_ReallocAligned(void* block, uint32_t alignment, size_t size);

// Usable bytes of a block (at least what was asked for); 0 for null.
size_t Mem_GetSize(const void* block);

// Mem_ReallocAligned, then every byte beyond the old usable size up to the
// new usable size is zeroed.
void* Mem_ResizeZeroed(void* block, uint32_t alignment, size_t size);

// Copy of the block's usable bytes, or null for a null or empty block.
void* Mem_Duplicate(const void* block);

// Copy of a NUL-terminated text; null for a null text.
char* Mem_StrDup(const char* text);

// Hook shapes handed to the rendering and physics libraries.
void* Mem_AllocCallback(size_t size, uint32_t alignment); // Mem_AllocAligned
void Mem_FreeCallback(void* block);                       // Mem_Free
void* Mem_ReallocCallback(void* block, size_t size);      // alignment 16
void* Mem_CallocCallback(size_t count, size_t size);      // count * size, alignment 16; null on overflow
