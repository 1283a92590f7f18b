/*
 * Brings the interface library up and down around one global record that its modules share through
 * ViGlobals. Start-up publishes the zeroed record, fills it with lists, tags and name tables, and
 * registers the callbacks last, because registering needs the callback list. Shutdown first
 * destroys the objects that have destroyers of their own, then the lists that held them, and
 * withdraws the record before freeing it. With VOST_VALIDATE defined, a checking pass walks the
 * same lists and aborts at the first broken link.
 */
#include "engine/interface/vi.h"

#include <cstdio>
#include <cstdlib>

#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/graphics/sprite.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vimusic.h"
#include "engine/interface/vipage.h"
#include "engine/interface/viserialise.h"
#include "engine/interface/vivariable.h"

namespace {

// The order here is the index order of the global table. If the count grew without a new name, the
// spare entry would be null and FillTable would hand that null to "%s".
constexpr const char* kTypeNames[kViElementTypeCount] = {
    "ViElement_Type_None",       "ViElement_Type_DynamicText",  "ViElement_Type_Visual",
    "ViElement_Type_PushButton", "ViElement_Type_ToggleButton", "ViElement_Type_Action",
};
constexpr const char* kStateNames[kViElementStateCount] = {
    "",
    "ViElement_State_Disabled",
    "ViElement_State_Inactive",
    "ViElement_State_Unhighlighted",
    "ViElement_State_Highlighted",
    "ViElement_State_Pressed",
    "ViElement_State_Custom",
};
constexpr const char* kModeNames[kViSerialiseModeCount] = {
    "", "ViSerialise_Mode_Boot", "ViSerialise_Mode_Load", "ViSerialise_Mode_Save", "ViSerialise_Mode_InGame",
};

void FillTable(char (*table)[kViNameLength], const char* const* names, int32_t count)
{
    // A name longer than kViNameLength - 1 characters is cut but still terminated.
    for (int32_t i = 0; i < count; ++i) std::snprintf(table[i], kViNameLength, "%s", names[i]);
}

// Hashed without the upper-casing that callback and action names get, so the case of the tag text
// counts.
uint32_t Tag(const char* text) { return String_Hash(text, 0, 0); }

int32_t DestroyInterface(void* entry, void*)
{
    auto* iface = static_cast<ViInterface*>(entry);
    ViFrontEnd_Destroy(&iface);
    return 0;
}

// ViController_Destroy gives the entry back to the very list being walked, so the walk in
// Vi_Shutdown relies on List_ForEach allowing that. The returned 0 keeps the walk going.
int32_t DestroyController(void* entry, void*)
{
    auto* controller = static_cast<ViController*>(entry);
    ViController_Destroy(&controller);
    return 0;
}

} // namespace

void Vi_Init()
{
    if (ViGlobals_Get()) return;
    auto* vi = static_cast<ViGlobals*>(Mem_CallocAligned(sizeof(ViGlobals), 8));
    if (!vi) return;
    // Published before it is filled, since the registration calls below find the callback list
    // through ViGlobals.
    ViGlobals_Set(vi);
    vi->interfaces = List_Create(sizeof(ViInterface), 4);
    vi->callbacks = List_Create(sizeof(ViCallbackRecord), 4);
    vi->variables = List_Create(sizeof(ViVariable), 4);
    vi->controllers = List_Create(sizeof(ViController), 4);
    // The tags come before the save/load record, which carries its own.
    vi->interfaceTag = Tag("lpViInterface");
    vi->pageTag = Tag("lpViPage");
    vi->elementTag = Tag("lpViElement");
    vi->controllerTag = Tag("lpViController");
    vi->serialiseTag = Tag("lpViSerialise");
    vi->variableTag = Tag("lpViVariable");
    vi->serialise = ViSerialise_Create();
    FillTable(vi->elementTypeNames, kTypeNames, kViElementTypeCount);
    FillTable(vi->elementStateNames, kStateNames, kViElementStateCount);
    FillTable(vi->serialiseModeNames, kModeNames, kViSerialiseModeCount);
    vi->blankSprite = Sprite_Create();
    vi->initialised = 1;
    ViElement_InitAlignNames();
    ViCallback_RegisterBuiltins();
    // Registering a known name replaces its function, so a name shared with a built-in would end
    // up with the save/load function.
    ViSerialise_RegisterCallbacks();
}

void Vi_Shutdown()
{
    ViGlobals* vi = ViGlobals_Get();
    if (!vi) return;
    ViMusic_Stop();
    List_ForEach(vi->interfaces, DestroyInterface, nullptr);
    // A controller owns an action list, which has to be destroyed while the controller is still a
    // live entry of its pool.
    List_ForEach(vi->controllers, DestroyController, nullptr);
    List_Destroy(&vi->interfaces);
    List_Destroy(&vi->controllers);
    List_Destroy(&vi->variables);
    List_Destroy(&vi->callbacks);
    ViSerialise_Destroy(&vi->serialise);
    Sprite_Destroy(&vi->blankSprite);
    // Withdrawn before the memory goes, so ViGlobals_Get cannot hand out a freed record and a
    // later Vi_Init starts afresh.
    ViGlobals_Set(nullptr);
    Mem_Free(vi);
}

#ifdef VOST_VALIDATE
namespace {

void Check(bool ok, const char* rule)
{
    if (!ok) {
        std::fprintf(stderr, "Vi_Validate: %s\n", rule);
        std::abort();
    }
}

void ValidatePage(const ViGlobals* vi, const ViInterface* iface, const ViPage* page)
{
    Check(page->tag == vi->pageTag, "a page carries the page tag");
    Check(page->owner == iface, "a page belongs to the interface whose list holds it");
    uint32_t count = 0;
    // Starts true when the page has no focus, so that case passes; otherwise the walk has to meet
    // the focus on the way.
    bool focusFound = !page->focus;
    bool defaultFound = !page->defaultElement;
    const ViElement* last = nullptr;
    for (const ViElement* e = page->firstElement; e; e = e->next) {
        // Tested before anything else so that a chain looping back on itself ends: with 3 elements
        // in the list, the fourth step aborts.
        Check(++count <= List_GetCount(page->elements), "the element order holds no more than the element list");
        Check(e->tag == vi->elementTag, "an element carries the element tag");
        Check(e->page == page, "an element belongs to the page that orders it");
        Check(e->state >= 0 && e->state < kViBlockCount, "an element's state is 0..6");
        focusFound |= e == page->focus;
        defaultFound |= e == page->defaultElement;
        if (e->groupList) Check(e->groupOwner || e->ownsGroup, "a group member knows the group's owner");
        last = e;
    }
    Check(count == List_GetCount(page->elements), "every element of the list is in the page's order");
    // For an empty chain last is still null, so the page's last element must be null too.
    Check(last == page->lastElement, "the page's last element ends its order");
    Check(focusFound, "the focus is an element of its page");
    Check(defaultFound, "the default element is an element of its page");
}

int32_t ValidateInterface(void* entry, void* data)
{
    const auto* vi = static_cast<const ViGlobals*>(data);
    auto* iface = static_cast<ViInterface*>(entry);
    Check(iface->tag == vi->interfaceTag, "an interface carries the interface tag");
    uint32_t pages = 0;
    // The array is a separate allocation and is freed below; the pages it points to stay with the
    // interface.
    void** all = List_ToArray(iface->pages, &pages);
    bool activeFound = !iface->activePage;
    for (uint32_t i = 0; i < pages; ++i) {
        const auto* page = static_cast<const ViPage*>(all[i]);
        ValidatePage(vi, iface, page);
        activeFound |= page == iface->activePage;
    }
    Mem_Free(all);
    Check(activeFound, "the active page is a page of its interface");
    return 0;
}

int32_t ValidateController(void* entry, void* data)
{
    const auto* vi = static_cast<const ViGlobals*>(data);
    const auto* c = static_cast<const ViController*>(entry);
    Check(c->tag == vi->controllerTag, "a controller carries the controller tag");
    Check(c->actions != nullptr, "a controller has its action list");
    return 0;
}

} // namespace

void Vi_Validate()
{
    ViGlobals* vi = ViGlobals_Get();
    if (!vi) return;
    Check(vi->initialised == 1, "the library is initialised");
    List_ForEach(vi->interfaces, ValidateInterface, vi);
    List_ForEach(vi->controllers, ValidateController, vi);
    // The count is kept by hand in ViController_Create and ViController_Destroy, so this catches a
    // list change that went past them.
    Check(vi->controllerCount == List_GetCount(vi->controllers), "the controller count is the list's live count");
}
#endif
