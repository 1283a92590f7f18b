// Interface pages: the screens of an interface. A page holds its elements,
// its callbacks and the focus; it fades in and out over a quarter second,
// turns controller actions into focus moves and presses while it is shown,
// and draws its elements by depth (a sub-page draws its parent first).
#pragma once

#include <cstdint>

#include "engine/interface/vicallback.h"

struct ObjectList;
struct SubCamera;
struct ViController;
struct ViElement;
struct ViInterface;

// Page flags.
enum : uint32_t {
    kViPageSubPage = 0x4, // its parent is drawn below it
    kViPageFadingIn = 0x8,
    kViPageFadingOut = 0x10,
};

// Page callback indices.
enum : uint32_t {
    kViPageInitialise = 0,
    kViPageEnter = 1,
    kViPageUpdate = 2,
    kViPageLeave = 3,
    kViPageShutdown = 4,
};

inline constexpr float kViFadeTime = 0.25f; // seconds

struct ViPageCallback {
    uint32_t index; // kViPage*
    struct ViPage* page;
    const ViCallbackRecord* callback;
    char* argument;       // own heap copy, null when none
    ViPageCallback* next; // binding order
};

// Pooled in its interface's page list.
struct ViPage {
    uint32_t tag;          // pageTag
    uint32_t nameHash;     // String_Hash(name, no white-space skipping, upper case)
    uint32_t flags;        // kViPage*
    ViPage* parent;        // page below a sub-page
    ViPage* back;          // page to return to
    ObjectList* callbacks; // ViPageCallback
    ViPageCallback* firstCallback;
    ViPageCallback* lastCallback;
    ObjectList* elements;    // ViElement
    ViElement* firstElement; // load order
    ViElement* lastElement;
    ViElement* focus;
    ViElement* defaultElement; // focused when a fade-in ends
    uint32_t pointerMissed;    // the pointer moved and no button is under it
    SubCamera* camera;         // made and destroyed with the page; not used by the library
    float fadeTime;            // 0 .. kViFadeTime
    uint32_t fadeFinished;     // 1 once the fade has stood at its end for one update
    ViInterface* owner;        // the interface whose clock the page's elements run on
};

// A page of the interface with empty callback and element lists and its
// camera; null when no record can be had.
ViPage* ViPage_Create(ViInterface* iface, const char* name);
// Frees the callback records and their arguments, destroys every element,
// the lists and the camera, and returns the record to its interface.
void ViPage_Destroy(ViPage* page);
int32_t ViPage_IsPage(const void* object);

void ViPage_AddCallback(ViPage* page, uint32_t index, const ViCallbackRecord* callback, const char* argument);
// Invokes the page's bindings of that index in binding order; Enter then
// runs every element's PageIn bindings, Leave every element's PageOut
// bindings, in element order.
void ViPage_RunCallbacks(ViPage* page, uint32_t index);
// The first element of that name hash, in load order; null when none.
ViElement* ViPage_FindElement(const ViPage* page, uint32_t nameHash);
// The old focus (unless Disabled) goes Unhighlighted, the element becomes the
// focus unless it is Disabled, and the focus (unless Disabled) goes
// Highlighted. Null clears the focus.
void ViPage_SetFocus(ViPage* page, ViElement* element);
void ViPage_SetDefaultElement(ViPage* page, ViElement* element);
void ViPage_SetBack(ViPage* page, ViPage* back);
void ViPage_SetParent(ViPage* page, ViPage* parent);
void ViPage_SetFlag(ViPage* page, uint32_t bits, int32_t on);
// 1 when any of the bits is set.
int32_t ViPage_TestFlag(const ViPage* page, uint32_t bits);
// Starts a fade in (1) or out (0) from its beginning.
void ViPage_StartFade(ViPage* page, int32_t in);
int32_t ViPage_IsFadeFinished(const ViPage* page);
// Fading in: fadeTime x 4; fading out: 1 - fadeTime x 4; else 0.
float ViPage_GetFadeFactor(const ViPage* page);
// After loading: group lists for elements with a group, then every element
// laid out without transition for states 1, 3, 4 and 5.
void ViPage_PrepareElements(ViPage* page);
// Once a frame for the active page: input and element updates, or while
// fading the fade's step and element updates.
void ViPage_Update(ViPage* page);
// Turns every controller's actions into focus moves and presses.
void ViPage_ProcessInput(ViPage* page);
void ViPage_ProcessControllerInput(ViPage* page, ViController* controller, ViElement* focus);
// Action elements follow their action: Pressed while it is not 0.
void ViPage_UpdateActions(ViPage* page, ViController* controller);
// Chooses the button under `point` (x, y), or the best-placed button in
// `direction` (x, y) from the focus; focuses it. 1 when one was chosen.
int32_t ViPage_Navigate(ViPage* page, const float* point, const float* direction);
void ViPage_Render(ViPage* page);
