/*
 * Runs the pages of an interface from creation to teardown, with their fades, focus, input and
 * drawing. ViPage_Update drives a page each frame: during a fade it advances the fade clock and
 * takes no input, otherwise it hands over to ViPage_ProcessInput, and the elements are updated in
 * both cases. Input goes controller by controller through ViPage_Navigate to ViPage_SetFocus,
 * which changes the focus and the highlight states together. ViPage_PrepareElements has to run
 * after the elements are loaded, since it builds the groups from the finished element chain.
 * Rendering only reads the page and sorts a separate array, so the chain keeps its load order.
 */
#include "engine/interface/vipage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/shell/camera.h"
#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vivariable.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Starting value that a candidate has to beat. Direction scores lie between 77 and 200, so the
// first one in reach beats it; in a pointer search it is compared with depths, so a button needs a
// depth above -1000 to be chosen.
constexpr int32_t kNoScore = -1000;
// A sub-page draws its parent first; a chain longer than this is a loop of
// parent links and is cut there.
constexpr int32_t kMaxParentChain = 64;

int32_t FreeCallbackArgument(void* entry, void*)
{
    Mem_Free(static_cast<ViPageCallback*>(entry)->argument);
    return 0;
}

// Clears the links of one page that lead to the page being destroyed. It returns 0 so that the
// walk goes on to the remaining pages.
int32_t ForgetPage(void* entry, void* gone)
{
    auto* page = static_cast<ViPage*>(entry);
    if (page->back == gone) page->back = nullptr;
    if (page->parent == gone) page->parent = nullptr;
    return 0;
}

// Only these two types can be reached by direction or pointer; action elements are handled in
// ViPage_UpdateActions.
bool IsButton(const ViElement* e) { return e->type == kViTypePushButton || e->type == kViTypeToggleButton; }

float Analog(const ViController* c, const char* name)
{
    return ViController_GetAnalog(ViController_FindAction(c, name));
}

// A direction action counts on the frame its button goes down, by its value.
float Step(const ViController* c, const char* name)
{
    ViAction* a = ViController_FindAction(c, name);
    const float v = ViController_GetAnalog(a);
    // Without the test for a fresh press, a held direction would move the focus again on every
    // frame.
    return v != 0.0f && ViController_GetButtonState(a) == kViButtonPressed ? v : 0.0f;
}

// Distance and angle rate out of 100 each; the nearest candidate straight
// ahead scores highest.
int32_t DirectionScore(float dist, float angle)
{
    // Distance stops counting at 500 units (500 x 0.002 = 1). A button 250 units away and straight
    // ahead scores 50 + 100 = 150.
    return (100 - static_cast<int32_t>(100.0f * std::min(dist * 0.002f, 1.0f))) +
           (100 - static_cast<int32_t>(100.0f * std::min(angle / 360.0f, 1.0f)));
}

void Centre(const ViRect& r, float* x, float* y)
{
    *x = r.x + r.w * 0.5f;
    *y = r.y + r.h * 0.5f;
}

void RenderElements(ViPage* page)
{
    // Negative depths first, nearest zero first (so default depths keep
    // load order), then the others ascending; equal depths keep load order.
    // Drawn every frame: a page's elements are sorted in place on the stack
    // when they are few (they are), each with its load place to keep ties
    // in load order.
    struct Keyed {
        int32_t group;
        int64_t depth;
        uint32_t place;
        ViElement* element;
        bool operator<(const Keyed& o) const
        {
            return group != o.group ? group < o.group : depth != o.depth ? depth < o.depth : place < o.place;
        }
    };
    constexpr uint32_t kOnStack = 64;
    Keyed local[kOnStack];
    std::vector<Keyed> many;
    uint32_t count = 0;
    for (ViElement* e = page->firstElement; e; e = e->next) ++count;
    Keyed* order = local;
    // The vector lives until the function returns, so the pointer into it stays valid for the sort
    // and the drawing.
    if (count > kOnStack) {
        many.resize(count);
        order = many.data();
    }
    uint32_t n = 0;
    for (ViElement* e = page->firstElement; e && n < count; e = e->next, ++n) {
        // Held in 64 bits so that negating the lowest 32-bit depth cannot overflow.
        const int64_t z = ViElement_GetZ(e);
        // Depths 5, -3, 0, -1 become the keys (1,5), (0,3), (1,0), (0,1) and are drawn as -1, -3,
        // 0, 5.
        order[n] = z < 0 ? Keyed{0, -z, n, e} : Keyed{1, z, n, e};
    }
    std::sort(order, order + n);
    for (uint32_t i = 0; i < n; ++i) ViElement_Render(order[i].element);
}

} // namespace

ViPage* ViPage_Create(ViInterface* iface, const char* name)
{
    if (!iface) return nullptr;
    auto* page = static_cast<ViPage*>(List_Alloc(iface->pages));
    if (!page) return nullptr;
    page->tag = ViGlobals_GetPageTag();
    page->nameHash = String_Hash(name, 0, 1);
    page->owner = iface;
    page->callbacks = List_Create(sizeof(ViPageCallback), 8);
    page->elements = List_Create(sizeof(ViElement), 8);
    // A page needs both lists; if either is missing, the other and the record are given back, so
    // no half-built page stays in the interface.
    if (!page->callbacks || !page->elements) {
        List_Destroy(&page->callbacks);
        List_Destroy(&page->elements);
        List_Free(iface->pages, page);
        return nullptr;
    }
    page->camera = Camera_CreateSubRel(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 900.0f);
    return page;
}

// Runs no page callbacks: a caller that wants the Shutdown bindings run has to do so first,
// because their records go here.
void ViPage_Destroy(ViPage* page)
{
    if (!page) return;
    // The argument copies are reached through the records, so they have to go before the list
    // does.
    List_ForEach(page->callbacks, FreeCallbackArgument, nullptr);
    List_Destroy(&page->callbacks);
    while (page->firstElement) ViElement_Destroy(page->firstElement);
    // The loop above takes the head of the chain each time and so relies on ViElement_Destroy
    // unlinking the element. The list that holds the elements can go only after that.
    List_Destroy(&page->elements);
    Camera_DestroySub(&page->camera);
    ViVariable_DestroyOwnedBy(page);
    // Nothing of the interface may still lead to the page.
    ViInterface* iface = page->owner;
    List_ForEach(iface->pages, ForgetPage, page);
    for (ViPage** link : {&iface->activePage, &iface->startPage, &iface->pendingPage})
        if (*link == page) *link = nullptr;
    // Comes last because the steps above still read the page and walk the list it belongs to.
    List_Free(iface->pages, page);
}

// Reads the first 32 bits of the object, so the pointer must lead to at least that much readable
// memory. The test for a tag of 0 keeps zero-filled memory from passing as a page while there is
// no global record.
int32_t ViPage_IsPage(const void* object)
{
    const uint32_t tag = ViGlobals_GetPageTag();
    return object && tag && *static_cast<const uint32_t*>(object) == tag ? 1 : 0;
}

// The argument is copied, but the callback record is kept by pointer and has to outlive the page.
// New bindings go to the tail, which gives the binding order that ViPage_RunCallbacks follows.
void ViPage_AddCallback(ViPage* page, uint32_t index, const ViCallbackRecord* callback, const char* argument)
{
    if (!page) return;
    auto* c = static_cast<ViPageCallback*>(List_Alloc(page->callbacks));
    if (!c) return;
    *c = ViPageCallback{index, page, callback, argument ? Mem_StrDup(argument) : nullptr, nullptr};
    (page->lastCallback ? page->lastCallback->next : page->firstCallback) = c;
    page->lastCallback = c;
}

void ViPage_RunCallbacks(ViPage* page, uint32_t index)
{
    if (!page) return;
    // The next link is read after the call, so a callback must leave this page and its bindings in
    // place.
    for (ViPageCallback* c = page->firstCallback; c; c = c->next)
        if (c->index == index) ViCallback_Invoke(c->callback, c->argument, page);
    if (index != kViPageEnter && index != kViPageLeave) return;
    const uint32_t elementIndex = index == kViPageEnter ? kViElementPageIn : kViElementPageOut;
    for (ViElement* e = page->firstElement; e; e = e->next) ViElement_RunCallbacks(e, elementIndex);
}

ViElement* ViPage_FindElement(const ViPage* page, uint32_t nameHash)
{
    for (ViElement* e = page ? page->firstElement : nullptr; e; e = e->next)
        if (e->nameHash == nameHash) return e;
    return nullptr;
}

void ViPage_SetFocus(ViPage* page, ViElement* element)
{
    if (!page) return;
    if (page->focus && page->focus->state != kViStateDisabled) ViElement_SetState(page->focus, kViStateUnhighlighted);
    // When a Disabled element is asked for, the old focus stays and the next line highlights it
    // again.
    if (!element || element->state != kViStateDisabled) page->focus = element;
    if (page->focus && page->focus->state != kViStateDisabled) ViElement_SetState(page->focus, kViStateHighlighted);
}

void ViPage_SetDefaultElement(ViPage* page, ViElement* element)
{
    if (page) page->defaultElement = element;
}

void ViPage_SetBack(ViPage* page, ViPage* back)
{
    if (page) page->back = back;
}

void ViPage_SetParent(ViPage* page, ViPage* parent)
{
    if (page) page->parent = parent;
}

void ViPage_SetFlag(ViPage* page, uint32_t bits, int32_t on)
{
    if (page) page->flags = String_SetBits(page->flags, bits, on);
}

int32_t ViPage_TestFlag(const ViPage* page, uint32_t bits) { return page && (page->flags & bits) ? 1 : 0; }

void ViPage_StartFade(ViPage* page, int32_t in)
{
    if (!page) return;
    // A fade replaces the one running: a page leaving while it still fades
    // in fades out from there on.
    page->flags &= ~(kViPageFadingIn | kViPageFadingOut);
    page->flags |= in ? kViPageFadingIn : kViPageFadingOut;
    // Both fade directions count up from 0; ViPage_GetFadeFactor turns the value round for a fade
    // out.
    page->fadeTime = 0.0f;
    page->fadeFinished = 0;
}

int32_t ViPage_IsFadeFinished(const ViPage* page) { return page ? static_cast<int32_t>(page->fadeFinished) : 0; }

float ViPage_GetFadeFactor(const ViPage* page)
{
    if (!page) return 0.0f;
    if (page->flags & kViPageFadingIn) return page->fadeTime * 4.0f;
    if (page->flags & kViPageFadingOut) return 1.0f - page->fadeTime * 4.0f;
    return 0.0f;
}

void ViPage_PrepareElements(ViPage* page)
{
    if (!page) return;
    for (ViElement* e = page->firstElement; e; e = e->next) {
        // Elements that already have a list are passed over, so another call leaves existing
        // groups as they are.
        if (!e->groupHash || e->groupList) continue;
        e->groupList = List_Create(sizeof(ViElement*), 8);
        if (!e->groupList) continue;
        e->ownsGroup = 1;
        // With group hashes 7, 0, 7 the first element makes a list of itself and the third, and
        // the third gets the first as its groupOwner. When the outer loop reaches the third, it
        // already has its list.
        for (ViElement* m = e; m; m = m->next) {
            // The element that made the list is let through by the first test; its own groupList
            // is already set and would otherwise shut it out.
            if (m != e && (m->groupHash != e->groupHash || m->groupList)) continue;
            auto* slot = static_cast<ViElement**>(List_Alloc(e->groupList));
            if (!slot) break;
            *slot = m;
            m->groupList = e->groupList;
            if (m != e) m->groupOwner = e;
        }
    }
    for (ViElement* e = page->firstElement; e; e = e->next)
        for (int32_t state : {kViStateDisabled, kViStateUnhighlighted, kViStateHighlighted, kViStatePressed})
            ViElement_Layout(e, state, 0);
}

void ViPage_Update(ViPage* page)
{
    if (!page) return;
    if (!(page->flags & (kViPageFadingIn | kViPageFadingOut))) {
        ViPage_ProcessInput(page);
    } else {
        // The exact comparison works because std::min below yields the constant itself at the end.
        // With steps of 0.1 the time goes 0.1, 0.2, 0.25; the fourth update sets fadeFinished, the
        // fifth clears the flags and focuses the default element, and the sixth takes input again.
        if (page->fadeTime == kViFadeTime && page->fadeFinished) {
            page->flags &= ~(kViPageFadingIn | kViPageFadingOut);
            ViPage_SetFocus(page, page->defaultElement);
        }
        if (page->fadeTime == kViFadeTime) page->fadeFinished = 1;
        const float dt = page->owner ? page->owner->frameTime : 0.0f;
        page->fadeTime = std::min(page->fadeTime + dt, kViFadeTime);
    }
    for (ViElement* e = page->firstElement; e; e = e->next) ViElement_Update(e);
}

void ViPage_ProcessInput(ViPage* page)
{
    if (!page) return;
    page->pointerMissed = 0;
    const uint32_t count = ViGlobals_GetControllerCount();
    for (uint32_t i = 0; i < count; ++i) {
        ViController* c = ViGlobals_GetController(i);
        ViPage_ProcessControllerInput(page, c, page->focus);
        ViPage_UpdateActions(page, c);
    }
    // The pointer left every button: the focus goes, and with it its
    // highlight, so that no button stays lit without being the focus.
    if (page->pointerMissed) ViPage_SetFocus(page, nullptr);
}

void ViPage_ProcessControllerInput(ViPage* page, ViController* controller, ViElement* focus)
{
    if (!page || !controller) return;
    // Y grows downwards, so up is negative. Opposite directions pressed with equal values on the
    // same frame cancel out.
    float d[2] = {0.0f, 0.0f};
    d[1] -= Step(controller, "FeUp");
    d[1] += Step(controller, "FeDown");
    d[0] -= Step(controller, "FeLeft");
    d[0] += Step(controller, "FeRight");
    // A focus that is held down keeps the focus until it is released.
    if ((d[0] != 0.0f || d[1] != 0.0f) && !(focus && focus->state == kViStatePressed))
        ViPage_Navigate(page, nullptr, d);

    const float p[2] = {Analog(controller, "FeMouseX"), Analog(controller, "FeMouseY")};
    ViInterface* iface = page->owner;
    // Only a pointer that has moved may take the focus; a resting one would otherwise undo each
    // move made with the direction actions. A coordinate of 0 counts as no pointer.
    if (p[0] != 0.0f && p[1] != 0.0f && iface && (p[0] != iface->pointerX || p[1] != iface->pointerY)) {
        if (!ViPage_Navigate(page, p, nullptr)) page->pointerMissed = 1;
        ViFrontEnd_SetPointer(iface, p[0], p[1]);
    }

    // Read again from the page, because the navigation above may have changed the focus since the
    // parameter was passed.
    ViElement* f = page->focus;
    if (f && !page->pointerMissed && f->state != kViStateDisabled) {
        if (ViController_GetAnalog(ViController_FindActionByHash(controller, f->actionHash)) != 0.0f)
            ViElement_SetState(f, kViStatePressed);
        else if (f->state == kViStatePressed)
            ViElement_SetState(f, kViStateHighlighted);
    }
}

void ViPage_UpdateActions(ViPage* page, ViController* controller)
{
    if (!page || !controller) return;
    for (ViElement* e = page->firstElement; e; e = e->next) {
        // Action elements answer to their action whether or not they have the focus.
        if (e->type != kViTypeAction || e->state == kViStateDisabled) continue;
        if (ViController_GetAnalog(ViController_FindActionByHash(controller, e->actionHash)) != 0.0f)
            ViElement_SetState(e, kViStatePressed);
        else if (e->state == kViStatePressed)
            ViElement_SetState(e, kViStateHighlighted);
    }
}

int32_t ViPage_Navigate(ViPage* page, const float* point, const float* direction)
{
    if (!page || (!point && !direction)) return 0;
    ViElement* focus = page->focus;
    // With no focus, a direction search starts from the origin.
    float c0[2] = {0.0f, 0.0f};
    if (focus && !point) {
        ViRect r;
        ViElement_GetRect(focus, &r);
        Centre(r, &c0[0], &c0[1]);
    }
    const float dlen = direction ? std::hypot(direction[0], direction[1]) : 0.0f;
    ViElement* best = nullptr;
    int32_t bestScore = kNoScore;
    for (ViElement* e = page->firstElement; e; e = e->next) {
        // The focus stays a candidate for the pointer, so a pointer moving within the focused
        // button still counts as a hit. A direction has to lead to another button.
        if (!IsButton(e) || e->state == kViStateDisabled || (!point && e == focus)) continue;
        ViRect r;
        ViElement_GetRect(e, &r);
        if (point) {
            const bool inside = r.x < point[0] && point[0] < r.x + r.w && r.y < point[1] && point[1] < r.y + r.h;
            const int32_t z = ViElement_GetZ(e);
            // Where buttons overlap, the greatest depth wins; at equal depth the first loaded
            // stays.
            if (inside && z > bestScore) {
                best = e;
                bestScore = z;
            }
            continue;
        }
        float c[2];
        Centre(r, &c[0], &c[1]);
        const float v[2] = {c[0] - c0[0], c[1] - c0[1]};
        const float dist = std::hypot(v[0], v[1]);
        // Either length being 0 would make the division below meaningless; a button centred on the
        // starting point has no direction.
        if (dist == 0.0f || dlen == 0.0f) continue;
        // Rounding can push the quotient slightly past 1, where acos gives no number.
        const float cosine = std::clamp((v[0] * direction[0] + v[1] * direction[1]) / (dist * dlen), -1.0f, 1.0f);
        const float angle = std::acos(cosine) * 180.0f / kPi;
        // Buttons 85 degrees or more off the direction are out of reach; the negated form also
        // turns away an angle that is not a number.
        if (!(angle < 85.0f)) continue;
        // From a focus centred at (100, 100) going right, a button at (200, 200) is 141 units away
        // at 45 degrees and scores 72 + 88 = 160. It beats one at (350, 100), which scores 50 +
        // 100 = 150.
        const int32_t score = DirectionScore(dist, angle);
        if (score > bestScore) {
            best = e;
            bestScore = score;
        }
    }
    if (!best) return 0;
    // When the choice already has the focus its state is left alone, so a pressed button stays
    // pressed while the pointer moves over it.
    if (best != focus) {
        if (focus && focus->state == kViStatePressed) ViElement_SetState(focus, kViStateUnhighlighted);
        ViPage_SetFocus(page, best);
    }
    return 1;
}

void ViPage_Render(ViPage* page)
{
    // Parents first: collect the chain, cut where it would loop.
    ViPage* chain[kMaxParentChain];
    int32_t n = 0;
    // The parent link is followed only from pages flagged as sub-pages. The chain is gathered from
    // the page outwards and drawn backwards, so the page itself comes last, on top of its parents.
    for (ViPage* p = page; p && n < kMaxParentChain; p = (p->flags & kViPageSubPage) ? p->parent : nullptr) {
        if (std::find(chain, chain + n, p) != chain + n) break;
        chain[n++] = p;
    }
    while (n > 0) RenderElements(chain[--n]);
}
