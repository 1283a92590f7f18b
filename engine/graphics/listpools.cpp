/*
 * Holds two record pools in one static pair; opening either destroys its previous pool before
 * creating a new one, so pointers from the getters do not outlive a reopen.
 */
#include "engine/graphics/listpools.h"

#include "engine/core/list.h"

namespace {

constexpr uint32_t kSmallReserved = 289;

// Engine session: the opens .. ListPools_Close.
struct ListPools {
    ObjectList* large;
    ObjectList* small;
};

// Static storage starts null, so the first open hands List_Destroy a null pool.
ListPools g_pools;

} // namespace

void ListPools_OpenLarge()
{
    List_Destroy(&g_pools.large);
    g_pools.large = List_Create(160, 4);
}

void ListPools_OpenSmall()
{
    List_Destroy(&g_pools.small);
    g_pools.small = List_Create(36, 4);
    List_Reserve(g_pools.small, kSmallReserved);
}

void ListPools_Close()
{
    List_Destroy(&g_pools.large);
    List_Destroy(&g_pools.small);
}

ObjectList* ListPools_GetLarge() { return g_pools.large; }

ObjectList* ListPools_GetSmall() { return g_pools.small; }
