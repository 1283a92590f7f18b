// Interface variables: named texts owned by a page, an element or nobody
// (global), created from configuration through "ViCallback_RegisterVariable"
// and read by the application.
#pragma once

#include <cstdint>

#include "engine/interface/viglobals.h"

// Pooled in the variable list.
struct ViVariable {
    uint32_t tag;      // variableTag
    uint32_t nameHash; // String_Hash(name, no white-space skipping, upper case)
    void* owner;       // page or element; null for a global variable
    char value[kViNameLength];
    uint32_t sequence; // creation order
};

// A new variable with the value copied (cut to kViNameLength - 1
// characters); null, and nothing made, without the library or when the list
// is exhausted.
ViVariable* ViVariable_Create(const char* name, void* owner, const char* value);
// The first variable (in creation order) of that name whose owner is null or
// `owner`; null when none.
ViVariable* ViVariable_Find(const char* name, void* owner);
// The variable of that name and exactly that owner, with its value
// replaced; a new one when there is none.
ViVariable* ViVariable_Set(const char* name, void* owner, const char* value);
// The value text, or null for a null variable.
const char* ViVariable_GetValue(const ViVariable* variable);
// Destroys every variable owned by `owner` (a page or element going away).
void ViVariable_DestroyOwnedBy(const void* owner);
