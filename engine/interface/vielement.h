// Interface elements: the items of a page -- a piece of text, an image, a
// small 3D view, a button or an invisible action. An element has a type, one
// of six states and one data block per state saying where it is, how big,
// what colour, how it moves between states and what it shows. It animates
// from its old state's values to its new state's, pulses between two values
// of each property, docks to another element of its page and draws itself.
//
// Positions and sizes are in the 640 x 480 layout; times are the owning
// interface's clock (the sum of its tick steps).
#pragma once

#include <cstdint>

#include "engine/interface/vicallback.h"

struct ConfigNode;
struct Font;
struct Frame;
struct ObjectList;
struct Sprite;
struct SubCamera;
struct ViPage;

// Element types (index into the type-name table).
enum : int32_t {
    kViTypeUnknown = -1,
    kViTypeNone = 0,
    kViTypeDynamicText = 1,
    kViTypeVisual = 2,
    kViTypePushButton = 3,
    kViTypeToggleButton = 4,
    kViTypeAction = 5,
};

// Element states; 0 asks for the type's default state.
enum : int32_t {
    kViStateDefault = 0,
    kViStateDisabled = 1,
    kViStateInactive = 2,
    kViStateUnhighlighted = 3,
    kViStateHighlighted = 4,
    kViStatePressed = 5,
    kViStateCustom = 6,
};
inline constexpr int kViBlockCount = 7; // [0] DefaultData, [1..6] one per state

// Element callback indices.
enum : uint32_t {
    kViElementPageIn = 0,
    kViElementFocusIn = 1,
    kViElementPressIn = 2,
    kViElementUpdate = 3,
    kViElementPressOut = 4,
    kViElementFocusOut = 5,
    kViElementPageOut = 6,
};

// Data-block flags: which fields a block has.
enum : uint32_t {
    kViDataStateIn = 0x2,
    kViDataStateUpdate = 0x4,
    kViDataStateOut = 0x8,
    kViDataArea = 0x10,
    kViDataSize = 0x20,
    kViDataOffset = 0x40,
    kViDataColour = 0x80,
    kViDataTransition = 0x100,
    kViDataPulse = 0x200,
    kViDataPageFade = 0x400,
    kViDataDepth = 0x800,
    kViDataFont = 0x1000,
    kViDataTextHeight = 0x2000,
    kViDataSpacing = 0x4000,
    kViDataTextAlign = 0x10000,
    kViDataTextCallback = 0x40000,
    kViDataBlend = 0x80000,
    kViDataVisualFrame = 0x100000,
    kViDataSprite = 0x200000,
    kViDataAnim = 0x400000,
    kViDataScene = 0x800000,
};

// Transition types.
enum : int32_t { kViSnap = 0, kViLinear = 1, kViCurve = 2 };

struct ViRect {
    float x, y, w, h;
};

// One data block; zero-filled when made. The A and B values are the two ends
// of the pulse; `current` is what is shown, `from` where the running
// transition started.
struct ViStateData {
    uint32_t flags;       // kViData*
    uint32_t loadedFlags; // flags as parsed, before inheritance
    int32_t transitionType;
    float transitionTime;  // seconds
    float pulseTime;       // the pulse's sine runs on (t + 1) / pulseTime
    uint32_t pageFade;     // 1: alpha follows the page's fade
    ViStateData* override; // values set at run time (offset, size, colour A), null until first used
    const ViCallbackRecord* stateIn;
    const ViCallbackRecord* stateUpdate;
    const ViCallbackRecord* stateOut;
    char* stateInArg; // own heap copies, null when none
    char* stateUpdateArg;
    char* stateOutArg;
    uint32_t area; // 1: the position is the top-left corner; 0: the centre
    float sizeA[2], sizeB[2];
    float offsetA[2], offsetB[2];
    uint8_t colourA[4], colourB[4];
    int32_t zDepth;
    Font* font; // one reference owned by the block
    float textHeightA, textHeightB;
    float spacingA[2], spacingB[2];
    uint32_t textAlign; // alignment key
    const ViCallbackRecord* textCallback;
    char* textCallbackArg;
    Frame* visualFrame; // holds a 3D visual
    SubCamera* camera;  // for a 3D visual
    int32_t blend;      // 0 normal, 1 subtractive, 2 additive (sprite modes)
    Sprite* sprite;     // one reference owned by the block
    void* anim;         // 3D visuals, through ViVisualFunctions
    void* scene;
    char* text;         // current text (heap copy), null for none
    Frame* cameraFrame; // camera of the 3D visual, fetched at render
    float cameraFov;
    ViRect current, from;
    float textHeight, fromTextHeight;
    float spacing[2], fromSpacing[2];
    uint8_t colour[4], fromColour[4];
};

// 16-byte element callback record.
struct ViElementCallback {
    uint32_t index; // kViElement*
    struct ViElement* element;
    const ViCallbackRecord* callback;
    char* argument;          // own heap copy, null when none
    ViElementCallback* next; // binding order
};

// Pooled in its page's element list.
struct ViElement {
    uint32_t tag;      // elementTag
    uint32_t nameHash; // String_Hash(name, no white-space skipping, upper case)
    int32_t type;      // kViType*
    int32_t state;
    int32_t prevState; // state at the end of the last update
    float stateTime;   // interface time of the last state change
    ViPage* page;
    uint32_t settled; // 1 when the last layout found every value at its target
    uint32_t templateHash;
    uint32_t dockTarget;
    uint32_t dockH, dockV; // alignment keys
    uint32_t groupHash;
    ObjectList* groupList; // ViElement* entries shared by the group, null for none
    ViElement* groupOwner; // the element that made the group list
    uint32_t actionHash;   // controller action that presses the element
    ObjectList* callbacks; // ViElementCallback
    ViElementCallback* firstCallback;
    ViElementCallback* lastCallback;
    ViStateData* blocks[kViBlockCount];
    uint32_t ownsGroup;
    ViElement* next;    // the page's element order (load order)
    uint32_t layingOut; // set while its layout runs (docking cycles stop there)
};

// Alignment keys: String_Hash (no white-space skipping, upper case) of the
// names below, made by ViElement_InitAlignNames.
struct ViAlignNames {
    uint32_t centre, left, leftIn, right, rightIn, top, topIn, bottom, bottomIn;
};
void ViElement_InitAlignNames();
const ViAlignNames* ViElement_GetAlignNames();

// 3D visuals of elements: animation sets (".anim") and LightWave scenes
// (".lws") belong to the scene code, which the engine does not have yet. An
// element reaches them only through this table; until one is installed such
// visuals fail to load and the element shows none (its frame stays).
struct ViVisualFunctions {
    // A visual loaded under `frame`, or null when it does not load.
    void* (*loadAnim)(const char* path, Frame* frame);
    void* (*loadScene)(const char* path, Frame* frame);
    // A new instance of a loaded visual under `frame`.
    void* (*instantiateAnim)(void* anim, Frame* frame);
    void* (*instantiateScene)(void* scene, Frame* frame);
    void (*advanceAnim)(void* anim, float seconds);
    float (*getSceneTime)(void* scene);
    void (*setSceneTime)(void* scene, float seconds);
    // The visual's current camera (an animation's, or a scene's camera 0):
    // its frame and field of view; 0 when it has none.
    int32_t (*getAnimCamera)(void* anim, Frame** frame, float* fov);
    int32_t (*getSceneCamera)(void* scene, Frame** frame, float* fov);
    void (*destroyAnim)(void* anim);
    void (*destroyScene)(void* scene);
};
// Installs the table (copied); null removes it.
void ViElement_SetVisualFunctions(const ViVisualFunctions* functions);

// Name tables: the index of the first slot equal to the text (any case), or
// -1; a null text gives -1. An empty text gives state 0.
int32_t ViElement_TypeFromName(const char* text);
int32_t ViElement_StateFromName(const char* text);
// The state's name slot ("" for 0 and for states out of range).
const char* ViElement_GetStateName(int32_t state);

// A new element of the page in state 0 with an empty callback list, last in
// the page's element order; null when the page's list is exhausted.
ViElement* ViElement_Create(ViPage* page, const char* name);
void ViElement_Destroy(ViElement* element);
int32_t ViElement_IsElement(const void* object);

void ViElement_SetType(ViElement* element, int32_t type);
int32_t ViElement_GetType(const ViElement* element);
void ViElement_SetGroup(ViElement* element, uint32_t groupHash);
void ViElement_SetTemplate(ViElement* element, uint32_t templateHash);
// h and v are kept only when not -1.
void ViElement_SetDock(ViElement* element, uint32_t target, uint32_t h, uint32_t v);
void ViElement_SetAction(ViElement* element, uint32_t actionHash);
uint32_t ViElement_GetAction(const ViElement* element);
ViPage* ViElement_GetPage(const ViElement* element);
// zDepth of the current block (0 without one).
int32_t ViElement_GetZ(const ViElement* element);

// Adds a binding (the argument is copied).
void ViElement_AddCallback(ViElement* element, uint32_t index, const ViCallbackRecord* callback, const char* argument);
// Invokes every binding of that index, in binding order, with its argument
// and the element.
void ViElement_RunCallbacks(ViElement* element, uint32_t index);

// Parses a data block from a configuration node (its children are the keys)
// for an element of `type`; `isDefault` for the DefaultData block. Null when
// no block can be had.
ViStateData* ViElement_ParseStateData(ViElement* element, ConfigNode* node, int32_t type, int32_t isDefault);
// Parses the block (an empty one without a node), stores it as blocks[state]
// (0..6), applies inheritance from the template and from DefaultData, lays
// it out at once and makes its camera when it has a 3D visual.
void ViElement_LoadStateData(ViElement* element, ConfigNode* node, int32_t type, int32_t state);
// The destination gets the source's fields of every flag bit set in both
// `mask` and the source's flags (visuals only when it has none of its own).
void ViElement_InheritStateData(ViStateData* destination, const ViStateData* source, uint32_t mask);

// Changes the state (0: the type's default); the element's whole group
// changes with it. Nothing when the state is already s or s is out of range.
void ViElement_SetState(ViElement* element, int32_t state);
int32_t ViElement_GetState(const ViElement* element);
// Lays out the state's block: targets from the pulse, text size, run-time
// override, page fade and docking, then the transition towards them (Snap
// when animate is 0).
void ViElement_Layout(ViElement* element, int32_t state, int32_t animate);
void ViElement_Update(ViElement* element);
void ViElement_Render(ViElement* element);

// The block of the current state, else blocks[0].
ViStateData* ViElement_GetStateData(const ViElement* element);
// Lays the element out (animate 1, its current state) and returns the shown
// rectangle.
void ViElement_GetRect(ViElement* element, ViRect* out);
// The shown position of that state's block; its centre when the block's
// area is 0. (0, 0) without the block.
void ViElement_GetAnchor(const ViElement* element, int32_t state, float out[2]);
// For a Visual element: the current block's animation when it has one, else
// its sprite when it has no scene, else its scene. Every output null else.
void ViElement_GetVisual(const ViElement* element, Sprite** sprite, void** scene, void** anim);
// Run-time values: when `value` is not null it becomes the A value of the
// current block's override block (made when needed) and counts from the next
// layout on. Each returns the current block's own A value (null without a
// block).
float* ViElement_SetOffset(ViElement* element, const float* xy);
float* ViElement_SetSize(ViElement* element, const float* wh);
uint8_t* ViElement_SetColour(ViElement* element, const uint8_t* rgba);
