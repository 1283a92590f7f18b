/*
 * Keeps named texts in one shared pooled list, matched by name hash and owner. Searches walk the
 * whole list through a callback that records the best match in a Query, and setting a value falls
 * back to creating the variable when the search finds none.
 */
#include "engine/interface/vivariable.h"

#include <cstdio>

#include "engine/core/list.h"
#include "engine/core/string.h"

namespace {

uint32_t g_sequence; // creation counter; Find takes the earliest match

struct Query {
    uint32_t hash;
    const void* owner;
    bool exactOwner;
    ViVariable* best;
};

int32_t Consider(void* entry, void* data)
{
    auto* v = static_cast<ViVariable*>(entry);
    auto* q = static_cast<Query*>(data);
    const bool ownerOk = q->exactOwner ? v->owner == q->owner : (!v->owner || v->owner == q->owner);
    // The lowest sequence wins, so the result does not depend on the order in which the list is
    // walked.
    if (v->nameHash == q->hash && ownerOk && (!q->best || v->sequence < q->best->sequence)) q->best = v;
    return 0;
}

ViVariable* Search(const char* name, const void* owner, bool exactOwner)
{
    Query q{String_Hash(name, 0, 1), owner, exactOwner, nullptr};
    // A name that hashes to 0 is not searched for, so entries with that hash are not found.
    if (q.hash != 0) List_ForEach(ViGlobals_GetVariableList(), Consider, &q);
    return q.best;
}

int32_t FreeOwned(void* entry, void* owner)
{
    if (static_cast<ViVariable*>(entry)->owner == owner) List_Free(ViGlobals_GetVariableList(), entry);
    return 0;
}

} // namespace

ViVariable* ViVariable_Create(const char* name, void* owner, const char* value)
{
    auto* v = static_cast<ViVariable*>(List_Alloc(ViGlobals_GetVariableList()));
    if (!v) return nullptr;
    v->tag = ViGlobals_GetVariableTag();
    v->nameHash = String_Hash(name, 0, 1);
    v->owner = owner;
    std::snprintf(v->value, sizeof v->value, "%s", value ? value : "");
    v->sequence = ++g_sequence;
    return v;
}

ViVariable* ViVariable_Find(const char* name, void* owner) { return Search(name, owner, false); }

ViVariable* ViVariable_Set(const char* name, void* owner, const char* value)
{
    ViVariable* v = Search(name, owner, true);
    if (!v) return ViVariable_Create(name, owner, value);
    std::snprintf(v->value, sizeof v->value, "%s", value ? value : "");
    return v;
}

const char* ViVariable_GetValue(const ViVariable* variable) { return variable ? variable->value : nullptr; }

void ViVariable_DestroyOwnedBy(const void* owner)
{
    // A null owner marks global variables, so passing null must not reach FreeOwned, which would
    // destroy them all.
    if (owner) List_ForEach(ViGlobals_GetVariableList(), FreeOwned, const_cast<void*>(owner));
}
