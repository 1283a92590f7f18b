// The named-callback registry: object behaviour is bound by name. The game
// and the engine's own object types register functions under names such as
// "AnimPath_Update"; definition files name them. Names are identified by
// String_Hash(name, white space kept, upper case), so letter case does not
// matter; a name registered twice keeps its first function for lookups.
#pragma once

#include <cstdint>

#include "engine/objects/object.h"

struct CallbackEntry {
    uint32_t nameHash;
    ObjectCallback function;
};

// Creates the registry (once per level, before any registration); a second
// call keeps the registry there is.
void Callback_InitRegistry();
// Frees it with all entries.
void Callback_ShutdownRegistry();
// Appends an entry. Ignored without a registry, for a null function and for
// a null or empty name.
void Callback_Register(const char* name, ObjectCallback function);
// The function of the first entry registered under the name; null for an
// unregistered, null or empty name.
ObjectCallback Callback_Find(const char* name);
