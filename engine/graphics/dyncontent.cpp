/*
 * Keeps a fixed table of callbacks and two session pools, and copies a language text out as the
 * card name; the content hooks have empty bodies or return 0. Callbacks and pools are held apart,
 * so opening or closing the pools leaves registered callbacks in place.
 */
#include "engine/graphics/dyncontent.h"

#include "engine/core/list.h"
#include "engine/core/namedlist.h"
#include "engine/shell/text.h"

#include <algorithm>
#include <cstring>

namespace {

// The content service this system has: it never starts.
int32_t StartService() { return 0; }

// Process lifetime: the active flag and the callback table.
struct DynamicContentModule {
    int32_t active;
    DynamicContentCallback callbacks[kDynamicContentCallbackSlots];
    // Both the number taken and the next free index; it only grows, so no slot is reused.
    uint32_t callbackCount;
};

// Engine session: DynamicContent_OpenPools .. DynamicContent_ClosePools.
struct DynamicContentPools {
    ObjectList* records;
    NamedList* names;
};

DynamicContentModule g_content;
DynamicContentPools g_pools;

} // namespace

int32_t DynamicContent_Init()
{
    g_content.active = StartService() ? 1 : 0;
    return g_content.active;
}

void DynamicContent_Shutdown() { g_content.active = 0; }

int32_t DynamicContent_Open() { return DynamicContent_Init(); }

void DynamicContent_Close() { DynamicContent_Shutdown(); }

void DynamicContent_Update(float) {}

int32_t DynamicContent_CheckMesh(Mesh*, const char*) { return 0; }

int32_t DynamicContent_CopyToInstance(Mesh*, Mesh*) { return 0; }

void DynamicContent_DrawHook(Mesh*, Frame*, Frame*, SubCamera*) {}

DynamicContentCallback* DynamicContent_RegisterCallback(DynamicContentCallback function)
{
    if (g_content.callbackCount >= kDynamicContentCallbackSlots) return nullptr;
    DynamicContentCallback* slot = &g_content.callbacks[g_content.callbackCount++];
    *slot = function;
    // Points into the static table, so the address stays valid after later registrations.
    return slot;
}

void DynamicContent_OpenPools()
{
    // Pools from an earlier open go before their handles are overwritten.
    DynamicContent_ClosePools();
    g_pools.records = List_Create(sizeof(void*), alignof(void*));
    g_pools.names = NamedList_Create();
}

void DynamicContent_ClosePools()
{
    NamedList_Destroy(&g_pools.names);
    List_Destroy(&g_pools.records);
}

int32_t DynamicContent_GetCardName(void*, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) return 0;
    char text[TEXT_MAX_LENGTH + 1];
    Text_Get("LS_CardNamePC", 0, text);
    // Keeps one byte for the terminator: with size 8, a 12-character text is cut to 7 and ends at
    // index 7.
    const size_t length = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 1;
}
