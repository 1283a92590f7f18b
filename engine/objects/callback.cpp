/*
 * Binds functions to names through one list of hash and function pairs, searched from its start on
 * each lookup. Callback_InitRegistry has to run before the first registration, because
 * Callback_Register drops what it cannot store without reporting it.
 */
#include "engine/objects/callback.h"

#include "engine/core/list.h"
#include "engine/core/string.h"

namespace {

// Level session: Callback_InitRegistry .. Callback_ShutdownRegistry.
// Entries are never freed one by one, so the pool's walk order is the
// registration order.
ObjectList* g_registry;

struct Lookup {
    uint32_t hash;
};

int32_t MatchEntry(void* entry, void* data)
{
    // Non-zero ends the walk, and List_ForEach then hands back the entry it stopped at.
    return static_cast<CallbackEntry*>(entry)->nameHash == static_cast<Lookup*>(data)->hash ? 1 : 0;
}

} // namespace

void Callback_InitRegistry()
{
    if (!g_registry) g_registry = List_Create(sizeof(CallbackEntry), 8);
}

void Callback_ShutdownRegistry() { List_Destroy(&g_registry); }

void Callback_Register(const char* name, ObjectCallback function)
{
    const uint32_t hash = String_Hash(name, 0, 1);
    // Hash 0 stands for "no name" here and in Callback_Find, so it is never stored.
    if (!function || hash == 0) return;
    auto* entry = static_cast<CallbackEntry*>(List_Alloc(g_registry));
    if (!entry) return;
    entry->nameHash = hash;
    entry->function = function;
}

ObjectCallback Callback_Find(const char* name)
{
    Lookup lookup{String_Hash(name, 0, 1)};
    if (lookup.hash == 0) return nullptr;
    auto* entry = static_cast<CallbackEntry*>(List_ForEach(g_registry, MatchEntry, &lookup));
    return entry ? entry->function : nullptr;
}
