/*
 * Keeps the pointer to the library's single global record and gives the other modules access to
 * it. The one-line readers and writers test the pointer before use, so code that runs around
 * start-up or shutdown needs no test of its own. ViGlobals_Set only swaps the pointer: it neither
 * frees the old record nor copies the new one, so whoever installs a record also has to dispose of
 * it. Two lookups go beyond plain access, one for a controller by position and one for a name in a
 * table.
 */
#include "engine/interface/viglobals.h"

#include <strings.h>

#include "engine/core/list.h"
#include "engine/core/mem.h"

namespace {

// Installed by Vi_Init, removed by Vi_Shutdown.
ViGlobals* g_vi;

} // namespace

ViGlobals* ViGlobals_Get() { return g_vi; }

void ViGlobals_Set(ViGlobals* globals) { g_vi = globals; }

uint32_t ViGlobals_GetInterfaceTag() { return g_vi ? g_vi->interfaceTag : 0; }
uint32_t ViGlobals_GetPageTag() { return g_vi ? g_vi->pageTag : 0; }
uint32_t ViGlobals_GetElementTag() { return g_vi ? g_vi->elementTag : 0; }
uint32_t ViGlobals_GetControllerTag() { return g_vi ? g_vi->controllerTag : 0; }
uint32_t ViGlobals_GetSerialiseTag() { return g_vi ? g_vi->serialiseTag : 0; }
uint32_t ViGlobals_GetVariableTag() { return g_vi ? g_vi->variableTag : 0; }
ObjectList* ViGlobals_GetInterfaceList() { return g_vi ? g_vi->interfaces : nullptr; }
ObjectList* ViGlobals_GetCallbackList() { return g_vi ? g_vi->callbacks : nullptr; }
ObjectList* ViGlobals_GetVariableList() { return g_vi ? g_vi->variables : nullptr; }
ObjectList* ViGlobals_GetControllerList() { return g_vi ? g_vi->controllers : nullptr; }
ViInterface* ViGlobals_GetMainInterface() { return g_vi ? g_vi->mainInterface : nullptr; }
ViInterface* ViGlobals_GetCurrentInterface() { return g_vi ? g_vi->currentInterface : nullptr; }
ViSerialise* ViGlobals_GetSerialise() { return g_vi ? g_vi->serialise : nullptr; }
StreamSound* ViGlobals_GetMusicStream() { return g_vi ? g_vi->musicStream : nullptr; }
uint32_t ViGlobals_IsQuitRequested() { return g_vi ? g_vi->quitRequested : 0; }
uint32_t ViGlobals_GetControllerCount() { return g_vi ? g_vi->controllerCount : 0; }
Sprite* ViGlobals_GetBlankSprite() { return g_vi ? g_vi->blankSprite : nullptr; }

void ViGlobals_SetMainInterface(ViInterface* iface)
{
    if (g_vi) g_vi->mainInterface = iface;
}

void ViGlobals_SetCurrentInterface(ViInterface* iface)
{
    if (g_vi) g_vi->currentInterface = iface;
}

void ViGlobals_SetMusicStream(StreamSound* stream)
{
    if (g_vi) g_vi->musicStream = stream;
}

void ViGlobals_RequestQuit()
{
    if (g_vi) g_vi->quitRequested = 1;
}

ViController* ViGlobals_GetController(uint32_t index)
{
    if (!g_vi) return nullptr;
    // The list's index-th entry in its walk order (the order List_ToArray
    // gives); looked up for every page's input each frame, so without
    // making an array of them all.
    struct Find {
        // Entries still to pass before the wanted one.
        uint32_t left;
    } find{index};
    // The callback compares the count before lowering it and answers 1 at the wanted entry. For
    // index 2 it sees 2, then 1, then 0, so the third entry is the result.
    return static_cast<ViController*>(List_ForEach(
        g_vi->controllers, [](void*, void* data) -> int32_t { return static_cast<Find*>(data)->left-- == 0; }, &find));
}

// When names repeat, the lowest index wins. An empty text equals an empty slot, so in a table
// whose slot 0 is left empty it gives 0 and not -1.
int32_t ViGlobals_FindName(const char (*table)[kViNameLength], int32_t count, const char* text)
{
    if (!table || !text) return -1;
    for (int32_t i = 0; i < count; ++i)
        if (strcasecmp(table[i], text) == 0) return i;
    return -1;
}
