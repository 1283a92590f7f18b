// Callbacks by name: configuration files name behaviour by text
// ("ViCallback_SetNewPage,Options"), and this registry maps such names to
// functions. The library registers its built-in callbacks at start-up; the
// save/load flow and the application register their own the same way.
#pragma once

#include <cstdint>

// A callback gets the argument text bound in the configuration (for a text
// callback: a buffer of kViTextBufferSize characters holding the element's
// text), the element or page that owns the binding (null for none) and the
// user value of the library's current interface (0 when none is current).
// Only text callbacks use the result: 1 means the buffer holds new text.
using ViCallbackFn = uint32_t (*)(char* argument, void* object, uintptr_t userValue);

inline constexpr int kViTextBufferSize = 1024;

// Pooled in the callback list.
struct ViCallbackRecord {
    uint32_t nameHash; // String_Hash(name, no white-space skipping, upper case)
    ViCallbackFn function;
};

// Registers `function` under the hash of `name` and returns the hash. A name
// already registered keeps its one record, which takes the new function (so
// a module that registers its callbacks again at every start neither grows
// the list nor leaves an old function in force). 0 and nothing registered
// for a null or empty name, without the library, or when the list is
// exhausted.
uint32_t ViCallback_Register(const char* name, ViCallbackFn function);
// The record registered under the hash of `name`, or null.
ViCallbackRecord* ViCallback_Find(const char* name);
ViCallbackRecord* ViCallback_FindByHash(uint32_t hash);
// A binding text "name[,argument]" (only the first comma separates): the
// callback registered under the name, or null when there is none (the
// binding is dropped), and in *argument a heap copy of the argument (Mem_Free
// it), null when there is none or the callback is not registered.
const ViCallbackRecord* ViCallback_FindBinding(const char* value, char** argument);
// Calls the record's function with the argument, the object and the current
// interface's user value; its result, or 0 for a null record or function.
uint32_t ViCallback_Invoke(const ViCallbackRecord* record, char* argument, void* object);
// Invokes a text callback on `buffer` (kViTextBufferSize characters). Only
// while it runs do the built-in text callbacks that write ("ViCallback_LocalText")
// recognise their argument as a buffer of that size; bound anywhere else
// they leave the argument alone.
uint32_t ViCallback_InvokeText(const ViCallbackRecord* record, char* buffer, void* object);
// 1 when `argument` is the buffer of the text callback running now.
int32_t ViCallback_IsTextBuffer(const char* argument);

// Registers the seventeen built-in callbacks in their fixed order:
// "ViCallback_SetNewPage", "ViCallback_SetNewSubPage",
// "ViCallback_SetPageNoHistory", "ViCallback_PreviousPage",
// "ViCallback_PlaySound", "ViCallback_PlayMusic", "ViCallback_PauseMusic",
// "ViCallback_UnPauseMusic", "ViCallback_StopMusic",
// "ViCallback_SetDefaultElement", "ViCallback_SetActiveElement",
// "ViCallback_QuitRequest", "ViCallback_SetState",
// "ViCallback_SetStateInPosition", "ViCallback_StaticText",
// "ViCallback_LocalText", "ViCallback_RegisterVariable".
// The page and focus callbacks act on the main interface and its active
// page, whatever object the binding belongs to.
void ViCallback_RegisterBuiltins();
