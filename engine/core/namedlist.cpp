/*
 * Shares objects by name through reference-counted entries in an ObjectList. Searches pass a
 * predicate and a small query struct to List_ForEach and take its result as the matching entry. An
 * entry starts with one reference, gains one from NamedList_AddRef or a successful NamedList_Find,
 * and leaves the list when NamedList_Release drops the last. The objects themselves are never
 * destroyed here.
 */
#include "engine/core/namedlist.h"

#include "engine/core/string.h"

namespace {

struct ObjectQuery {
    const void* object;
};

int32_t HoldsObject(void* entry, void* data)
{
    return static_cast<NamedListEntry*>(entry)->object == static_cast<ObjectQuery*>(data)->object ? 1 : 0;
}

struct NameQuery {
    uint32_t hash;
    const uint32_t* tag;
};

// Names are compared by hash alone. The tag comes as a pointer so that null can mean any tag while
// 0 remains a value that can be asked for.
int32_t HasName(void* entry, void* data)
{
    const auto* e = static_cast<NamedListEntry*>(entry);
    const auto* q = static_cast<NameQuery*>(data);
    return e->nameHash == q->hash && (q->tag == nullptr || e->tag == *q->tag) ? 1 : 0;
}

NamedListEntry* EntryOf(NamedList* list, const void* object)
{
    if (object == nullptr) return nullptr;
    ObjectQuery query{object};
    return static_cast<NamedListEntry*>(List_ForEach(list, HoldsObject, &query));
}

} // namespace

NamedList* NamedList_Create() { return List_Create(sizeof(NamedListEntry), alignof(NamedListEntry)); }

uint32_t NamedList_Destroy(NamedList** list) { return List_Destroy(list); }

void NamedList_Add(NamedList* list, const char* name, void* object, uint32_t tag)
{
    auto* entry = static_cast<NamedListEntry*>(List_Alloc(list));
    if (entry == nullptr) return;
    entry->object = object;
    entry->refCount = 1;
    // The two flags must stay the same as in NamedList_Find, or stored names could no longer be
    // found.
    entry->nameHash = name != nullptr ? String_Hash(name, 1, 1) : 0;
    entry->tag = tag;
}

void NamedList_AddRef(NamedList* list, void* object)
{
    if (NamedListEntry* entry = EntryOf(list, object)) ++entry->refCount;
}

int32_t NamedList_Release(NamedList* list, void* object)
{
    NamedListEntry* entry = EntryOf(list, object);
    if (entry == nullptr) return 0;
    if (entry->refCount > 1) {
        --entry->refCount;
        return 0;
    }
    // Reached with a count of 1, so the entry goes without the count ever being stored as 0.
    List_Free(list, entry);
    return 1;
}

void* NamedList_Find(NamedList* list, const char* name, const uint32_t* tag)
{
    const uint32_t hash = name != nullptr ? String_Hash(name, 1, 1) : 0;
    // Hash 0 is the mark of an unnamed entry; no name may find those.
    if (hash == 0) return nullptr;
    NameQuery query{hash, tag};
    auto* entry = static_cast<NamedListEntry*>(List_ForEach(list, HasName, &query));
    if (entry == nullptr) return nullptr;
    // The caller now owns this reference and owes one NamedList_Release for each successful find.
    ++entry->refCount;
    return entry->object;
}

int32_t NamedList_Replace(NamedList* list, void* oldObject, void* newObject)
{
    if (oldObject == newObject) return 0;
    NamedListEntry* entry = EntryOf(list, oldObject);
    if (entry == nullptr) return 0;
    // Count, hash and tag stay as they are, so the old name now leads to the new object.
    entry->object = newObject;
    return 1;
}
