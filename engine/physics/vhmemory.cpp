#include "engine/physics/vhmemory.h"

#include <cstdio>
#include <cstdlib>

#include "engine/core/mem.h"
#include "physics/base/memory.h"

namespace {

constexpr uint32_t kTrackingEntries = 16384;

// Process: from the first tracked block until exit.
struct Tracking {
    int32_t on;
    void** blocks; // kTrackingEntries slots, recorded blocks packed at the front
    uint32_t count;
};
Tracking g_tracking;

void Record(void* block)
{
    if (!g_tracking.blocks) {
        g_tracking.blocks = static_cast<void**>(Mem_CallocAligned(kTrackingEntries * sizeof(void*), 16));
        if (!g_tracking.blocks) return;
    }
    if (g_tracking.count < kTrackingEntries) g_tracking.blocks[g_tracking.count++] = block;
}

void Forget(void* block)
{
    for (uint32_t i = 0; i < g_tracking.count; ++i) {
        if (g_tracking.blocks[i] == block) {
            g_tracking.blocks[i] = g_tracking.blocks[--g_tracking.count];
            return;
        }
    }
}

} // namespace

void* VhMemory_Alloc(uint32_t size, uint32_t alignment)
{
    void* block = Mem_AllocAligned(size ? size : 1, alignment);
    if (!block) {
        std::fprintf(stderr, "%s: out of memory for %u bytes\n", __func__, size);
        std::abort();
    }
    if (g_tracking.on) Record(block);
    return block;
}

void VhMemory_Free(void* block)
{
    if (!block) return;
    if (g_tracking.on) Forget(block);
    Mem_Free(block);
}

void* VhMemory_AllocAligned16(uint32_t size) { return Mem_AllocAligned(size, 16); }

void VhMemory_InstallHooks() { phSetMemoryHooks(VhMemory_Alloc, VhMemory_Free); }

void VhMemory_SetTracking(int32_t on) { g_tracking.on = on ? 1 : 0; }

uint32_t VhMemory_GetTrackedCount() { return g_tracking.count; }
