#include "engine/graphics/listpools.h"

#include "engine/core/namedlist.h"

namespace {

constexpr uint32_t kSmallReserved = 289;

// Engine session: the opens .. ListPools_Close.
struct ListPools {
    ObjectList* named;
    NamedList* names;
    ObjectList* large;
    ObjectList* small;
};

ListPools g_pools;

} // namespace

void ListPools_OpenNamed()
{
    NamedList_Destroy(&g_pools.names);
    List_Destroy(&g_pools.named);
    g_pools.named = List_Create(4, 4);
    g_pools.names = NamedList_Create();
}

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
    NamedList_Destroy(&g_pools.names);
    List_Destroy(&g_pools.named);
    List_Destroy(&g_pools.large);
    List_Destroy(&g_pools.small);
}
