/*
 * Maps names from configuration to functions and runs them. Registration stores a name's hash and
 * its function in the library's callback list; a binding text is split at its first comma, looked
 * up by that hash and later invoked with its argument, its owner and the current interface's user
 * value. Text callbacks run through a separate entry that notes their buffer in a file-wide
 * pointer, which is how a callback tells a full-size buffer from a binding's own argument.
 */
#include "engine/interface/vicallback.h"

#include <cstdio>
#include <cstring>

#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/core/string.h"
#include "engine/shell/text.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vimusic.h"
#include "engine/interface/vipage.h"
#include "engine/interface/vivariable.h"

namespace {

// The buffer of the text callback running now (ViCallback_InvokeText).
char* g_textBuffer;

// Page, element and callback names given to the built-ins share this one hash, which upper-cases,
// so case does not matter in a binding.
uint32_t NameHash(const char* name) { return String_Hash(name, 0, 1); }

// Returning 1 ends List_ForEach, which then returns this entry; 0 moves on to the next.
int32_t HasHash(void* entry, void* hash)
{
    return static_cast<ViCallbackRecord*>(entry)->nameHash == *static_cast<uint32_t*>(hash) ? 1 : 0;
}

uintptr_t CurrentUserValue()
{
    const ViInterface* current = ViGlobals_GetCurrentInterface();
    return current ? current->userValue : 0;
}

// ---- Built-ins -------------------------------------------------------------

ViPage* ActivePage() { return ViFrontEnd_GetActivePage(ViGlobals_GetMainInterface()); }

// The main interface switches to the page named by the argument, when it
// has one of that name.
void GotoPage(const char* name, int32_t history, int32_t subPage)
{
    ViInterface* iface = ViGlobals_GetMainInterface();
    if (!name || !iface) return;
    if (ViPage* page = ViFrontEnd_FindPage(iface, NameHash(name)))
        ViFrontEnd_SetActivePage(iface, page, history, subPage);
}

uint32_t SetNewPage(char* argument, void*, uintptr_t)
{
    GotoPage(argument, 1, 0);
    return 0;
}

uint32_t SetNewSubPage(char* argument, void*, uintptr_t)
{
    GotoPage(argument, 1, 1);
    return 0;
}

uint32_t SetPageNoHistory(char* argument, void*, uintptr_t)
{
    GotoPage(argument, 0, 0);
    return 0;
}

uint32_t PreviousPage(char*, void*, uintptr_t)
{
    ViPage* page = ActivePage();
    if (page && page->back) {
        ViFrontEnd_SetActivePage(ViGlobals_GetMainInterface(), page->back, 0, 0);
        // The link is cleared on the page just left, through the pointer read before the switch.
        // Calling ActivePage again here could clear the link of the page returned to instead.
        page->back = nullptr;
    }
    return 0;
}

// An element's sound is panned by the horizontal position of its anchor:
// -1.75 at the left edge of the layout, 0 at its centre, 1.75 at the right.
uint32_t PlaySound(char* argument, void* object, uintptr_t)
{
    const ViInterface* iface = ViGlobals_GetMainInterface();
    if (!argument || !iface) return 0;
    // A binding owned by something other than an element, such as a page, plays in the centre.
    float pan = 0.0f;
    if (ViElement_IsElement(object)) {
        const auto* element = static_cast<const ViElement*>(object);
        float anchor[2];
        ViElement_GetAnchor(element, element->state, anchor);
        // 0.003125 is 1/320, half the layout's width of 640. An anchor at 480 gives 160 * 0.003125
        // = 0.5, and a pan of 0.875.
        pan = (anchor[0] - 320.0f) * 0.003125f * 1.75f;
    }
    SoundList_Play(argument, iface->sounds, 0, 1.0f, 0, pan, nullptr);
    return 0;
}

uint32_t PlayMusic(char* argument, void*, uintptr_t)
{
    // While a music stream exists the request is ignored, even for another name, so a binding that
    // runs again does not restart the music.
    if (!ViGlobals_GetMusicStream() && argument) {
        ViMusic_Load(argument);
        ViMusic_Play();
    }
    return 0;
}

uint32_t PauseMusic(char*, void*, uintptr_t)
{
    ViMusic_Pause(1);
    return 0;
}

uint32_t UnPauseMusic(char*, void*, uintptr_t)
{
    ViMusic_Pause(0);
    return 0;
}

uint32_t StopMusic(char*, void*, uintptr_t)
{
    ViMusic_Stop();
    return 0;
}

uint32_t SetDefaultElement(char* argument, void*, uintptr_t)
{
    ViPage* page = ActivePage();
    if (argument && page)
        if (ViElement* element = ViPage_FindElement(page, NameHash(argument))) ViPage_SetDefaultElement(page, element);
    return 0;
}

uint32_t SetActiveElement(char* argument, void*, uintptr_t)
{
    ViPage* page = ActivePage();
    if (argument && page)
        if (ViElement* element = ViPage_FindElement(page, NameHash(argument))) ViPage_SetFocus(page, element);
    return 0;
}

uint32_t QuitRequest(char*, void*, uintptr_t)
{
    ViGlobals_RequestQuit();
    return 0;
}

uint32_t SetState(char* argument, void* object, uintptr_t)
{
    const int32_t state = ViElement_StateFromName(argument);
    // The check has to come before the cast, because the owner of a binding may be a page. A
    // negative state, the answer for a name that is no state, changes nothing.
    if (state >= 0 && ViElement_IsElement(object)) ViElement_SetState(static_cast<ViElement*>(object), state);
    return 0;
}

uint32_t SetStateInPosition(char* argument, void* object, uintptr_t)
{
    const int32_t state = ViElement_StateFromName(argument);
    if (state < 0 || !ViElement_IsElement(object)) return 0;
    auto* element = static_cast<ViElement*>(object);
    // Unlike SetState, this leaves an element alone while its settled flag is 0 or while it is
    // disabled.
    if (element->settled && element->state != kViStateDisabled) ViElement_SetState(element, state);
    return 0;
}

// The buffer already holds the bound text.
uint32_t StaticText(char*, void*, uintptr_t) { return 1; }

// The language text of the id in the buffer. Bound anywhere but a text
// callback, the argument is the binding's own short copy and is left alone.
uint32_t LocalText(char* argument, void*, uintptr_t)
{
    if (!ViCallback_IsTextBuffer(argument)) return 0;
    char text[TEXT_MAX_LENGTH + 1];
    // The id is read from the same buffer that receives the result, so the text is fetched into a
    // local array first.
    Text_GetByHash(Text_HashId(argument), 0, text);
    // The bound is the size of a full text buffer, which is why the check at the top must come
    // first: an argument copied by ViCallback_FindBinding is only as long as its own text.
    std::snprintf(argument, kViTextBufferSize, "%s", text);
    return 1;
}

// "name|value": sets the variable of that name owned by the object. A text
// callback runs every frame, so the variable is replaced, not made again.
uint32_t RegisterVariable(char* argument, void* object, uintptr_t)
{
    if (!argument) return 1;
    char copy[kViTextBufferSize];
    // Split in a copy, so the bound text stays whole for the next run.
    std::snprintf(copy, sizeof copy, "%s", argument);
    char* parts[2];
    // "score|10" sets score to 10 for this object; a text without "|" sets nothing, and the result
    // is 1 either way.
    if (String_Tokenize(copy, parts, 2, "|", 1) == 2) ViVariable_Set(parts[0], object, parts[1]);
    return 1;
}

struct Builtin {
    const char* name;
    ViCallbackFn function;
};

// Configuration refers to these exact words, apart from case. Renaming one makes
// ViCallback_FindBinding return null for the bindings that use the old name.
constexpr Builtin kBuiltins[] = {
    {"ViCallback_SetNewPage", SetNewPage},
    {"ViCallback_SetNewSubPage", SetNewSubPage},
    {"ViCallback_SetPageNoHistory", SetPageNoHistory},
    {"ViCallback_PreviousPage", PreviousPage},
    {"ViCallback_PlaySound", PlaySound},
    {"ViCallback_PlayMusic", PlayMusic},
    {"ViCallback_PauseMusic", PauseMusic},
    {"ViCallback_UnPauseMusic", UnPauseMusic},
    {"ViCallback_StopMusic", StopMusic},
    {"ViCallback_SetDefaultElement", SetDefaultElement},
    {"ViCallback_SetActiveElement", SetActiveElement},
    {"ViCallback_QuitRequest", QuitRequest},
    {"ViCallback_SetState", SetState},
    {"ViCallback_SetStateInPosition", SetStateInPosition},
    {"ViCallback_StaticText", StaticText},
    {"ViCallback_LocalText", LocalText},
    {"ViCallback_RegisterVariable", RegisterVariable},
};

} // namespace

uint32_t ViCallback_Register(const char* name, ViCallbackFn function)
{
    ObjectList* list = ViGlobals_GetCallbackList();
    uint32_t hash = NameHash(name);
    // Hash 0 means no callback. ViCallback_FindByHash refuses it as well, so a record stored under
    // it could not be found again.
    if (!list || hash == 0) return 0;
    auto* record = static_cast<ViCallbackRecord*>(List_ForEach(list, HasHash, &hash));
    if (!record) record = static_cast<ViCallbackRecord*>(List_Alloc(list));
    if (!record) return 0;
    record->nameHash = hash;
    record->function = function;
    return hash;
}

ViCallbackRecord* ViCallback_FindByHash(uint32_t hash)
{
    if (hash == 0) return nullptr;
    return static_cast<ViCallbackRecord*>(List_ForEach(ViGlobals_GetCallbackList(), HasHash, &hash));
}

ViCallbackRecord* ViCallback_Find(const char* name) { return ViCallback_FindByHash(NameHash(name)); }

const ViCallbackRecord* ViCallback_FindBinding(const char* value, char** argument)
{
    *argument = nullptr;
    if (!value) return nullptr;
    char name[kViTextBufferSize];
    std::snprintf(name, sizeof name, "%s", value);
    char* comma = std::strchr(name, ',');
    // "ViCallback_SetNewPage,Options" becomes the name "ViCallback_SetNewPage" and the argument
    // "Options"; with "name,a,b" the argument is "a,b".
    if (comma) *comma = '\0';
    const ViCallbackRecord* record = ViCallback_Find(name);
    // Duplicated because the local array ends with this call, and only for a known name, so the
    // caller has nothing to free when null is returned.
    if (record && comma) *argument = Mem_StrDup(comma + 1);
    return record;
}

uint32_t ViCallback_Invoke(const ViCallbackRecord* record, char* argument, void* object)
{
    if (!record || !record->function) return 0;
    // The user value is looked up at the moment of the call, so one binding can get different
    // values as the current interface changes.
    return record->function(argument, object, CurrentUserValue());
}

uint32_t ViCallback_InvokeText(const ViCallbackRecord* record, char* buffer, void* object)
{
    // Text callbacks may run other callbacks; the outer buffer comes back
    // into force when this one returns.
    char* outer = g_textBuffer;
    g_textBuffer = buffer;
    const uint32_t result = ViCallback_Invoke(record, buffer, object);
    g_textBuffer = outer;
    return result;
}

// Compares addresses, not characters: another array holding the same text gives 0. The null test
// matters between text callbacks, when g_textBuffer is null too and a null argument would
// otherwise match.
int32_t ViCallback_IsTextBuffer(const char* argument) { return argument && argument == g_textBuffer ? 1 : 0; }

void ViCallback_RegisterBuiltins()
{
    // An application that wants its own function under a built-in name has to register it after
    // this, since the later registration wins.
    for (const Builtin& b : kBuiltins) ViCallback_Register(b.name, b.function);
}
