// Animation controllers: a named set of animations, each a LightWave scene
// with a frame hierarchy of its own, of which one (the current one) hangs
// under the controller's root frame. The game switches animations by name or
// index and advances time; the controller poses the current scene, blends
// its frames from the previous animation's pose over the animation's blend
// length, and fires the set's trigger events (sounds, particles, flares,
// rumble, or types of the game's own) at the times its trigger records give.
//
// Sets are read from animation-set files in the file cache (".atf"); a
// loaded set is a template, and Anim_Instantiate makes further controllers
// from it with frames and scene instances of their own. A template lives as
// long as it or any of its instances does.
//
// Animation-set file (32-bit little-endian words; a string is a u32 length
// and the text in the stream string layout, Stream_StringSize bytes):
//   u32 animation count
//   per animation: u32 scene load flags, u32 flags (kAnimFlag*), string scene
//     file name (in the set's folder), string animation name, u32 value,
//     f32 blend length (seconds, 0: none)
//   u32 trigger type count, per type a string: its name (a trigger definition
//     "&AnimCommonTriggerType_..." or a name the game's resolver knows)
//   trigger records up to the end of the file, five words each: u32
//     animation index, u32 trigger type index, u32 object index (the scene
//     item frame the trigger follows; 0xFFFFFFFF skips the record), f32 start
//     time, f32 end time (seconds)
#pragma once

#include <cstddef>
#include <cstdint>

struct AnimController;
struct AnimTriggerSet;
struct Frame;
struct LwsScene;

inline constexpr uint32_t kAnimNone = 0xFFFFFFFFu;

// Per-animation flags of the file.
enum : uint32_t {
    kAnimFlagNoBlend = 1, // switching to it does not blend
    kAnimFlagLights = 2,  // its scene's lights are used
};

// Trigger events.
enum : uint32_t {
    kAnimEventStart = 0,
    kAnimEventEnd = 1,
};

// End modes of Anim_Advance.
enum : uint32_t {
    kAnimEndStop = 0, // a step reaching the end stops there, looping or not
    kAnimEndLoop = 1, // a step reaching the end wraps
    kAnimEndIdle = 2, // nothing is evaluated
    kAnimEndKeep = 3, // the scene's own loop flag decides
};

// A trigger type's callback: `typeName` is the type's name from the set,
// `target` the frame the record follows, `time` how far past the event's
// time the update that found it lies, `duration` the record's length for a
// start event (0 for the others).
using AnimTriggerCallback = void (*)(AnimController* controller, const char* typeName, Frame* target, uint32_t event,
                                     float time, float duration);
struct AnimTriggerType {
    AnimTriggerCallback callback; // null: the type's records fire nothing
};
// Gives the type of a name the trigger module does not know, or null.
using AnimTypeResolver = const AnimTriggerType* (*)(const char* name);

struct AnimEntry {
    uint32_t nameOffset; // into the controller's name block
    Frame* frame;        // the animation's root frame; parentless while not current
    LwsScene* scene;
    uint32_t value;    // from the file, kept
    float blendTime;   // seconds into the running blend
    float blendLength; // seconds; 0: no blend
    uint32_t previous; // animation blended from, or kAnimNone
    uint32_t noBlend;  // kAnimFlagNoBlend given
    uint32_t lights;   // kAnimFlagLights given
    uint32_t blended;  // the scene's frames hold a blend's result
};

struct AnimTriggerTypeRef {
    uint32_t nameOffset;         // into the controller's type name block
    const AnimTriggerType* type; // or null (unresolved)
};

struct AnimTriggerRecord {
    Frame* target; // the scene item frame of the object index
    uint32_t objectIndex;
    uint32_t animation;
    uint32_t type;    // into the trigger types
    float start, end; // seconds
};

// Pooled record.
struct AnimController {
    Frame* root;
    char* names;     // NUL-separated animation names (the template's)
    char* typeNames; // NUL-separated trigger type names (the template's)
    uint32_t namesSize, typeNamesSize;
    AnimEntry* animations;
    uint32_t animationCount;
    uint32_t current;                 // kAnimNone: none
    uint32_t previous;                // the animation the last Anim_Update evaluated
    AnimTriggerTypeRef* triggerTypes; // the template's
    uint32_t triggerTypeCount;
    AnimTriggerSet* triggerSet;
    AnimTriggerRecord* triggers;
    uint32_t triggerCount;
    AnimController* source; // the template of an instance, null for a template
    uint32_t refCount;      // a template's: 1 + its instances
    void* userData;
    uint32_t started; // 0 until the first Anim_Update
    uint32_t missing; // animations of the file left out because their scene did not load
};

// Creates the controller pool (an open module is closed first); blending on.
void Anim_Open();
// Destroys every controller still alive, then the pool. Engine_Shutdown runs
// it after the ordered closes so that a later start in the same process
// finds no pool of the old renderer.
void Anim_Close();

// Anim_LoadFile on the cache path of "<folder><name>" with extension "atf".
AnimController* Anim_Load(const char* folder, const char* name, Frame* root, AnimTypeResolver resolver);
// Reads the set file `path` (a data name): each animation's scene loaded
// from "<folder><scene file>" under a parentless frame of its own (an
// animation whose scene does not load is left out, with its trigger
// records), the trigger types resolved (the trigger module's types first,
// then `resolver`), the trigger records taken; animation 0 is current.
// Null when the file does not open or is not sound: counts beyond what the
// file holds, a name longer than 1023 characters, a trigger record cut short
// or naming an animation or type the file does not have.
AnimController* Anim_LoadFile(const char* path, const char* folder, Frame* root, AnimTypeResolver resolver);
// The same from bytes in memory.
AnimController* Anim_LoadBytes(const uint8_t* bytes, size_t size, const char* folder, Frame* root,
                               AnimTypeResolver resolver);
// A new controller under `parent` from the controller's template (or from
// the controller when it is one): frames and scene instances of its own,
// the trigger records aimed at its own frames, a copy of the trigger set;
// unstarted, animation 0 current. Null when a part cannot be made.
AnimController* Anim_Instantiate(AnimController* controller, Frame* parent);
// Drops the caller's hold and clears *controller. The last hold releases the
// record: trigger set, trigger records, scenes and frames, and the
// template's hold (an instance) or the name blocks (a template). A template
// that instances still hold only takes its current frame off the root.
void Anim_Destroy(AnimController** controller);

// Switches to the animation of that name (without regard to case): its
// frame under the root; the outgoing one's frame off the root, its triggers'
// end events, its lights off; the incoming one's whole-length triggers'
// start events, its lights on; a blend from the outgoing one unless the
// incoming one has no blend length or kAnimFlagNoBlend. Playing the current
// one changes nothing. 0 for an unknown name, else 1.
int32_t Anim_Play(AnimController* controller, const char* name);
// Anim_Play of animation i's name; i >= count is ignored and gives the count.
int32_t Anim_PlayIndex(AnimController* controller, uint32_t i);
// 0 when i is current or out of range; else Anim_PlayIndex and Anim_Update
// at time 0, and 1.
int32_t Anim_SetCurrent(AnimController* controller, uint32_t i);
// Poses the current animation at `time` (seconds): trigger events whose
// start or end time the step passes (whole-length triggers excepted), the
// scene's time set, then the blend from the previous animation's pose.
void Anim_Update(AnimController* controller, float time);
// Anim_Update at the current time + dt (unless kAnimEndIdle), with the end
// mode deciding whether a step reaching the scene's end stops or wraps, then
// the trigger instances advanced by dt; the running blend moves on by dt in
// every mode. 0 when the step reached the end of the current scene, else 1.
int32_t Anim_Advance(AnimController* controller, float dt, uint32_t endMode);

uint32_t Anim_GetCurrentIndex(const AnimController* controller);
uint32_t Anim_GetCount(const AnimController* controller);
// Null when there is no current animation.
const char* Anim_GetCurrentName(const AnimController* controller);
LwsScene* Anim_GetCurrentScene(const AnimController* controller);
LwsScene* Anim_GetScene(const AnimController* controller, uint32_t i);
float Anim_GetCurrentTime(const AnimController* controller);
float Anim_GetCurrentLength(const AnimController* controller);
Frame* Anim_GetAnimFrame(const AnimController* controller, uint32_t i);
Frame* Anim_GetRootFrame(const AnimController* controller);
// The entry named `name` (without regard to case), or the current one for a
// null name; its index through `index` when given. Null when none.
AnimEntry* Anim_FindAnimation(AnimController* controller, const char* name, uint32_t* index);
// Lws_GetCamera on the named animation's scene.
Frame* Anim_GetCamera(AnimController* controller, const char* name, uint32_t camera, float* fieldOfView);
// Switches the lights of the named animation's scene (null: the current one).
void Anim_SetLights(AnimController* controller, const char* name, int32_t on);
void Anim_SetUserData(AnimController* controller, void* data);
void* Anim_GetUserData(const AnimController* controller);
void Anim_SetTriggerSet(AnimController* controller, AnimTriggerSet* set);

// Puts this module's animation-set operations (the set "<name>ANIM" loaded
// under a frame, destroyed, advanced) into the hooks of raycast vehicles,
// keeping the other entries. The engine calls it when it opens the module.
void Anim_InstallVehicleHooks();
