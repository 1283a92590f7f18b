// The physics library's memory hooks: every physics block comes from the
// engine's aligned allocator. While tracking is on, each block handed out is
// also recorded in a tracking pool (16384 entries, made on first use), so
// that a test or a debugging session can see what the library holds.
#pragma once

#include <cstdint>

// Block of at least `size` bytes at `alignment` (the library always asks for
// 16). The library uses the result unchecked, so running out of memory stops
// the program with a message instead of returning null.
void* VhMemory_Alloc(uint32_t size, uint32_t alignment);
// Drops the block from the tracking pool while tracking is on, then frees it.
// Null is ignored.
void VhMemory_Free(void* block);
// 16-byte aligned block for the library's other allocation points (freed
// with Mem_Free).
void* VhMemory_AllocAligned16(uint32_t size);

// Installs VhMemory_Alloc and VhMemory_Free as the library's hooks. Must run
// before the library allocates anything.
void VhMemory_InstallHooks();

// Tracking on (1) or off (0); the pool is kept when it is switched off.
void VhMemory_SetTracking(int32_t on);
// Blocks recorded and not yet freed (0 before the first tracked block). A
// block allocated while the pool was full is not recorded.
uint32_t VhMemory_GetTrackedCount();
