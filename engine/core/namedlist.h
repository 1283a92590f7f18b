// Named lists: reference-counted tables that share loaded resources by name.
// A name is identified by String_Hash with white space skipped and folded to
// upper case, so "Big Tree" and "BIGTREE" are the same resource.
#pragma once

#include "engine/core/list.h"

#include <cstdint>

struct NamedListEntry {
    void* object;
    uint32_t refCount;
    uint32_t nameHash; // 0 for an entry added without a name
    uint32_t tag;      // caller-defined, for example a resource kind
};

using NamedList = ObjectList;

NamedList* NamedList_Create();

// List_Destroy of the list (clears the caller's handle); references left.
uint32_t NamedList_Destroy(NamedList** list);

// New entry for `object` with one reference. A null name gives an entry
// that no name finds.
void NamedList_Add(NamedList* list, const char* name, void* object, uint32_t tag);

// One more reference to the entry of `object`; null or unknown objects are
// ignored.
void NamedList_AddRef(NamedList* list, void* object);

// Drops one reference. 1 when that was the last one: the entry is gone and
// the caller destroys the object. 0 otherwise, also for unknown objects.
int32_t NamedList_Release(NamedList* list, void* object);

// Object of the first entry with the name (and, when `tag` is given, that
// tag); it gains a reference. Null when there is none; a null or empty name
// finds nothing.
void* NamedList_Find(NamedList* list, const char* name, const uint32_t* tag);

// Puts `newObject` in the entry that held `oldObject`, keeping its
// references. 1 when such an entry existed; 0 when none did or both are the
// same object.
int32_t NamedList_Replace(NamedList* list, void* oldObject, void* newObject);
