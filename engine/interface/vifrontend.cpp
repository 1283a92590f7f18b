/*
 * Builds an interface's pages and elements from a configuration file, then drives them tick by
 * tick. Loading creates each page, binds its callbacks, fills its elements and remembers the first
 * page that has elements as the start page. Once a page is active, a page change is only recorded
 * as pending; the active page fades out, and a later tick makes the switch and fades the new page
 * in. Load and tick publish the interface as the current one while they run and clear it
 * afterwards, so callbacks they trigger can find it.
 */
#include "engine/interface/vifrontend.h"

#include <cstdio>

#include "engine/core/config.h"
#include "engine/shell/engine.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/core/string.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vielement.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vimusic.h"
#include "engine/interface/vipage.h"

namespace {

constexpr const char* kPageCallbackKeys[] = {"CallbackInitialise", "CallbackEnter", "CallbackUpdate", "CallbackLeave",
                                             "CallbackShutdown"};
// A key's position is the callback index, so the order must match the kViElement* values:
// "CallbackPressIn" is slot 2, kViElementPressIn.
constexpr const char* kElementCallbackKeys[] = {"CallbackPageIn", "CallbackFocusIn",  "CallbackPressIn",
                                                "CallbackUpdate", "CallbackPressOut", "CallbackFocusOut",
                                                "CallbackPageOut"};

// Unlike KeyHash, white space counts here, so the two hashes of a text with a space in it differ.
// Page lookup and element names, groups and docks depend on this form.
uint32_t NameHash(const char* name) { return String_Hash(name, 0, 1); }

// Configuration keys compare by the hash the compiled file stores: white
// space skipped, upper case.
uint32_t KeyHash(const char* key) { return String_Hash(key, 1, 1); }

// Nodes are chained in file order with a depth, so a first child can only be the very next node,
// and only if it is deeper. A node of depth 2 followed by depth 3 has a child; followed by depth 2
// or 1 it has none.
ConfigNode* FirstChild(ConfigNode* node)
{
    return node && node->next && node->next->depth > node->depth ? node->next : nullptr;
}

// The first of several equal keys wins. A null node gives null, so lookups can be nested without
// checks.
ConfigNode* FindChild(ConfigNode* node, const char* key)
{
    const uint32_t hash = KeyHash(key);
    for (ConfigNode* c = FirstChild(node); c; c = Config_GetNextSibling(c))
        if (Config_GetNodeHash(c) == hash) return c;
    return nullptr;
}

const char* ChildValue(ConfigNode* node, const char* key) { return Config_GetNodeValue(FindChild(node, key)); }

// A missing key gives 0, which stands for no name.
uint32_t ValueHash(ConfigNode* node, const char* key)
{
    const char* value = ChildValue(node, key);
    return value ? NameHash(value) : 0;
}

// Every child of the "Callbacks" node whose key is one of `keys` binds the
// callback its value names at that key's index; others are ignored.
template <typename Bind>
void BindCallbacks(ConfigNode* owner, const char* const* keys, uint32_t count, Bind bind)
{
    for (ConfigNode* c = FirstChild(FindChild(owner, "Callbacks")); c; c = Config_GetNextSibling(c)) {
        for (uint32_t index = 0; index < count; ++index) {
            if (Config_GetNodeHash(c) != KeyHash(keys[index])) continue;
            char* argument;
            if (const ViCallbackRecord* record = ViCallback_FindBinding(Config_GetNodeValue(c), &argument))
                bind(index, record, argument);
            // Freed whether or not a record was found, so ViCallback_FindBinding has to set the
            // argument in both cases, and a binder that needs the text later must take its own
            // copy.
            Mem_Free(argument);
        }
    }
}

void LoadElement(ViPage* page, ConfigNode* node)
{
    ViElement* e = ViElement_Create(page, Config_GetNodeKey(node));
    if (!e) return;
    const char* typeName = ChildValue(node, "Type");
    const int32_t type = typeName ? ViElement_TypeFromName(typeName) : kViTypeUnknown;
    // The type goes in before the state, because state 0 resolves to the default state of the
    // type.
    ViElement_SetType(e, type);
    ViElement_SetState(e, kViStateDefault);
    // Only the first button loaded becomes the page's default element; later buttons find it
    // already set.
    if ((type == kViTypePushButton || type == kViTypeToggleButton) && !page->defaultElement) {
        ViPage_SetDefaultElement(page, e);
        ViPage_SetFocus(page, e);
    }
    ViElement_SetGroup(e, ValueHash(node, "Group"));
    ViElement_SetTemplate(e, ValueHash(node, "Template"));
    if (const char* dock = ChildValue(node, "Dock")) {
        // The value is split in a local copy, leaving the configuration's text untouched. All
        // three parts are needed: target, horizontal and vertical alignment, as in
        // "Title,Left,Top". With only two the element stays undocked.
        char copy[CONFIG_NAME_SIZE];
        std::snprintf(copy, sizeof copy, "%s", dock);
        char* parts[3];
        if (String_Tokenize(copy, parts, 3, ",", 0) == 3)
            ViElement_SetDock(e, NameHash(parts[0]), NameHash(parts[1]), NameHash(parts[2]));
    }
    if (const char* action = ChildValue(node, "Action")) ViElement_SetAction(e, NameHash(action));
    BindCallbacks(node, kElementCallbackKeys, 7, [e](uint32_t index, const ViCallbackRecord* record, char* argument) {
        ViElement_AddCallback(e, index, record, argument);
    });
    // DefaultData is loaded before the states because each state block inherits from it, and the
    // template is set earlier for the same reason.
    ViElement_LoadStateData(e, FindChild(node, "DefaultData"), type, kViStateDefault);
    ConfigNode* states = FindChild(node, "StateData");
    // States 1 to 6 each get a block even when the file has no node for them; a null node makes an
    // empty block that inheritance then fills.
    for (int32_t s = kViStateDisabled; s < kViBlockCount; ++s)
        ViElement_LoadStateData(e, states ? FindChild(states, ViElement_GetStateName(s)) : nullptr, type, s);
}

// One page of the file; the page when it had elements (it then ran its
// initialise callbacks), else null.
ViPage* LoadPage(ViInterface* iface, ConfigNode* node)
{
    const char* name = Config_GetNodeKey(node);
    // A page that already exists under this name is reused, so its new callbacks and elements are
    // added to it.
    ViPage* page = ViFrontEnd_FindPage(iface, NameHash(name));
    if (!page) page = ViPage_Create(iface, name);
    if (!page) return nullptr;
    BindCallbacks(node, kPageCallbackKeys, 5, [page](uint32_t index, const ViCallbackRecord* record, char* argument) {
        ViPage_AddCallback(page, index, record, argument);
    });
    ConfigNode* elements = FindChild(node, "Elements");
    // A page without elements still exists and keeps its bindings, but its initialise callbacks do
    // not run and it cannot become the start page through this load.
    if (!elements) return nullptr;
    for (ConfigNode* e = FirstChild(elements); e; e = Config_GetNextSibling(e)) LoadElement(page, e);
    // Done after the loop so that preparation and the initialise callbacks see all the page's
    // elements.
    ViPage_PrepareElements(page);
    ViPage_RunCallbacks(page, kViPageInitialise);
    return page;
}

int32_t DestroyPage(void* entry, void*)
{
    ViPage_Destroy(static_cast<ViPage*>(entry));
    return 0;
}

int32_t LatchController(void* entry, void*)
{
    auto* controller = static_cast<ViController*>(entry);
    if (!controller->pageFree) ViController_LatchActive(controller);
    return 0;
}

struct HashQuery {
    uint32_t hash;
};

// Returning 1 ends the list walk and makes List_ForEach hand back this entry; 0 moves on to the
// next.
int32_t PageHasHash(void* entry, void* query)
{
    return static_cast<ViPage*>(entry)->nameHash == static_cast<HashQuery*>(query)->hash ? 1 : 0;
}

} // namespace

ViInterface* ViFrontEnd_Create()
{
    ViGlobals* vi = ViGlobals_Get();
    if (!vi) return nullptr;
    auto* iface = static_cast<ViInterface*>(List_Alloc(vi->interfaces));
    if (!iface) return nullptr;
    iface->tag = vi->interfaceTag;
    iface->pages = List_Create(sizeof(ViPage), 8);
    if (!iface->pages) {
        // Gives the record back to the pool so that no interface without a page list remains.
        List_Free(vi->interfaces, iface);
        return nullptr;
    }
    if (!vi->mainInterface) vi->mainInterface = iface;
    return iface;
}

void ViFrontEnd_Destroy(ViInterface** handle)
{
    ViGlobals* vi = ViGlobals_Get();
    if (!handle || !*handle || !vi) return;
    ViInterface* iface = *handle;
    ViMusic_Stop();
    if (iface->sounds) SoundList_FreeGroup(&iface->sounds);
    List_ForEach(iface->pages, DestroyPage, nullptr);
    List_Destroy(&iface->pages);
    // The global pointers are cleared before the record returns to the pool, or they would point
    // at a freed slot.
    if (vi->mainInterface == iface) vi->mainInterface = nullptr;
    if (vi->currentInterface == iface) vi->currentInterface = nullptr;
    List_Free(vi->interfaces, iface);
    *handle = nullptr;
}

void ViFrontEnd_SetUserValue(ViInterface* iface, uintptr_t value)
{
    if (iface) iface->userValue = value;
}

void ViFrontEnd_ShowLogos(ConfigNode* config)
{
    Config_SetSection(config, "ViFrontEnd");
    for (ConfigNode* n = Config_GetFirstChild(config, "LogoList"); n; n = Config_GetNextSibling(n))
        if (const char* path = Config_GetNodeValue(n); path && *path) Engine_ShowSplashImage(path, 3.0f, 1, 1);
}

// Returns 1 when the file opened, even if none of its pages had elements.
int32_t ViFrontEnd_Load(ViInterface* iface, const char* path)
{
    if (!iface) return 0;
    ViGlobals_SetCurrentInterface(iface);
    ConfigNode* config = Config_Load(path);
    ViPage* first = nullptr;
    if (config) {
        ViFrontEnd_ShowLogos(config);
        Config_SetSection(config, "ViFrontEnd");
        SoundList_Load(config, "Sounds", &iface->sounds);
        for (ConfigNode* n = Config_GetFirstChild(config, "Pages"); n; n = Config_GetNextSibling(n)) {
            ViPage* page = LoadPage(iface, n);
            if (!first) first = page;
        }
        Config_Close(config);
    }
    // A start page that is already set, by an earlier load for instance, is kept.
    if (!iface->startPage) iface->startPage = first;
    ViGlobals_SetCurrentInterface(nullptr);
    return config ? 1 : 0;
}

void ViFrontEnd_Tick(ViInterface* iface, float dt)
{
    if (!iface) return;
    iface->time += dt;
    iface->frameTime = dt;
    ViGlobals_SetCurrentInterface(iface);
    // A pending switch is carried out first, so the new page is updated in this same tick.
    ViFrontEnd_Update(iface);
    if (!iface->activePage && iface->startPage) ViFrontEnd_SetActivePage(iface, iface->startPage, 0, 0);
    if (ViPage* page = iface->activePage) {
        ViPage_Update(page);
        // The active page is read again because the update may have changed it.
        ViPage_RunCallbacks(iface->activePage, kViPageUpdate);
    }
    ViGlobals_SetCurrentInterface(nullptr);
}

void ViFrontEnd_Render(ViInterface* iface)
{
    if (iface && iface->activePage) ViPage_Render(iface->activePage);
}

void ViFrontEnd_SetActivePage(ViInterface* iface, ViPage* page, int32_t history, int32_t subPage)
{
    if (!iface || !page) return;
    // With nothing to fade out the switch is immediate, and the history request is dropped since
    // there is no page to go back to.
    if (!iface->activePage) {
        ViFrontEnd_SwitchPage(iface, page, 0, subPage);
        ViPage_StartFade(page, 1);
        return;
    }
    // Repeating the pending request neither restarts the fade nor changes its history and sub-page
    // settings. A different page replaces the pending one.
    if (page == iface->pendingPage) return;
    iface->pendingPage = page;
    iface->pendingHistory = static_cast<uint32_t>(history);
    iface->pendingSubPage = static_cast<uint32_t>(subPage);
    ViPage_StartFade(iface->activePage, 0);
}

void ViFrontEnd_SwitchPage(ViInterface* iface, ViPage* page, int32_t history, int32_t subPage)
{
    if (!iface || !page || page == iface->activePage) return;
    // A key still held must not act on the new page.
    List_ForEach(ViGlobals_GetControllerList(), LatchController, nullptr);
    ViPage* old = iface->activePage;
    // On the first switch the old page is null, and it is passed on as such here and to the leave
    // callbacks.
    ViPage_SetFocus(old, nullptr);
    if (history) page->back = old;
    if (subPage) {
        page->flags |= kViPageSubPage;
        page->parent = old;
    }
    iface->activePage = page;
    page->focus = nullptr;
    // The new page is already active when the leave callbacks of the old one run, and they run
    // before any enter callbacks.
    ViPage_RunCallbacks(old, kViPageLeave);
    // A sub-page closing onto its parent does not enter the parent again.
    if (!old || old->parent != page) ViPage_RunCallbacks(page, kViPageEnter);
}

void ViFrontEnd_Update(ViInterface* iface)
{
    if (!iface || !iface->pendingPage || !iface->activePage || !iface->activePage->fadeFinished) return;
    ViPage* page = iface->pendingPage;
    const auto history = static_cast<int32_t>(iface->pendingHistory);
    const auto subPage = static_cast<int32_t>(iface->pendingSubPage);
    // Cleared before the switch, so a page request made by a leave or enter callback is not wiped
    // out.
    iface->pendingPage = nullptr;
    iface->pendingHistory = iface->pendingSubPage = 0;
    // If the pending page is the active one, this does nothing and the page just fades back in,
    // without leave or enter callbacks.
    ViFrontEnd_SwitchPage(iface, page, history, subPage);
    ViPage_StartFade(page, 1);
}

ViPage* ViFrontEnd_FindPage(const ViInterface* iface, uint32_t nameHash)
{
    if (!iface || nameHash == 0) return nullptr;
    HashQuery q{nameHash};
    return static_cast<ViPage*>(List_ForEach(iface->pages, PageHasHash, &q));
}

ViPage* ViFrontEnd_GetActivePage(const ViInterface* iface) { return iface ? iface->activePage : nullptr; }

void ViFrontEnd_SetPointer(ViInterface* iface, float x, float y)
{
    if (iface) {
        iface->pointerX = x;
        iface->pointerY = y;
    }
}

void ViFrontEnd_GetPointer(const ViInterface* iface, float* x, float* y)
{
    *x = iface ? iface->pointerX : 0.0f;
    *y = iface ? iface->pointerY : 0.0f;
}
