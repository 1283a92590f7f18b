// Animation triggers: the sounds, particle fountains, flares and controller
// rumble that belong to an animated object. A trigger is defined by a text
// whose prefix names its type, "&AnimCommonTriggerType_<Type>_", followed by
// what the type needs:
//
//   Sound:    &..._Sound_<file>[,<mode>[,<a-b>[,<a-b>[,<a-b>]]]]
//             <file> may hold "<N>": the files with 1..5 in its place, up to
//             the first missing one, are picked from at random. <mode> is
//             "True" or "Looping3D" (looping, following the frame in 3D),
//             "Looping3DLarge", "Looping2D" (looping, not positioned) or
//             "Large"; the pairs map the frame's speed to the looping
//             channel's 3D scale (first), to its frequency (second) through
//             the base and span of the third.
//   Particle: &..._Particle_<fountain configuration>
//   Flare:    &..._Flare_<texture>,<size>
//   Rumble:   &..._Rumble_<duration>[,<second value>,<strength 0..255 or
//             0..1>[,<option>]]
//
// Each definition creates or updates one trigger record in a trigger set;
// an animation controller keeps one set, made by its first definition. While
// an animation plays, the controller fires a trigger for a named frame of the
// animated object: the trigger then runs as an instance attached to that
// frame, following it, until the controller stops it. The controllers call
//   AnimTrigger_Add      for each trigger type name their file lists,
//   AnimTrigger_Fire     with stop 0 for a start event and 1 for an end event,
//   AnimTrigger_UpdateAll as they advance,
//   AnimTrigger_CopySet  when instantiated and AnimTrigger_DestroySet when
//                        destroyed,
// all with their set handle.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Frame;
struct ObjectList;
struct SoundBuffer;
struct Sprite3d;

enum : int32_t {
    kAnimTriggerSound = 0,
    kAnimTriggerParticle = 1,
    kAnimTriggerFlare = 2,
    kAnimTriggerRumble = 3,
    kAnimTriggerTypeCount = 4,
};

// Trigger flags (sound triggers).
enum : uint32_t {
    kAnimTriggerLooping = 0x2,
    kAnimTriggerScalePair = 0x4,     // the first pair drives the channel's 3D scale
    kAnimTriggerFrequencyPair = 0x8, // the second pair drives its frequency
    kAnimTrigger2D = 0x10,           // not positioned at the frame
    kAnimTriggerLarge = 0x20,        // heard three times as far
};

// Instance flags.
enum : uint32_t {
    kAnimInstanceStopped = 0x1,
    kAnimInstanceFirstUpdate = 0x2, // the next update takes the frame's place and speed as the last
};

inline constexpr int32_t kAnimTriggerMaxSounds = 5;

struct AnimTriggerRange {
    float low, high;
};

// A particle fountain's parameters, from its configuration section
// "ParticleFountain". Ranges are drawn from uniformly for every particle.
struct ParticleFountain {
    Sprite3d* image;              // one reference held
    int32_t alphaType;            // the image's load mode
    int32_t fade;                 // particles fade their alpha (and colour, for alpha types 0 and 1)
    float inertia;                // share of the frame's movement the particles keep
    float initialStep;            // share of the frame's movement they start ahead
    float density;                // below 1: chance to emit; from 1: particles an emission
    AnimTriggerRange initialSize; // width and height
    AnimTriggerRange lifespan;    // seconds
    AnimTriggerRange scaling;     // growth per second
    AnimTriggerRange rotation;    // degrees, and degrees per second
    GrV3d velocity[2];            // low, high; in the fountain's axes (+z along the frame's at)
    GrV3d gravity[2];
    uint8_t colour[2][4];        // low, high: r, g, b, a
    AnimTriggerRange speedRange; // speed measure to emission factor
    AnimTriggerRange accnForce;  // speed change to emission factor
};

struct AnimTrigger {
    uint32_t flags; // kAnimTrigger*
    uint32_t key;   // String_Hash (upper case) of the whole definition
    int32_t type;   // kAnimTrigger{Sound, Particle, Flare, Rumble}
    uint32_t state; // 0 when created or copied
    // Sound.
    SoundBuffer* sounds[kAnimTriggerMaxSounds]; // one reference each
    int32_t soundCount;
    AnimTriggerRange pairs[3];
    // Particle.
    ParticleFountain fountain;
    float emission; // emission factor 0..1, shared by the trigger's instances
    // Flare.
    Sprite3d* flareImage; // one reference held
    float flareSize;
    // Rumble.
    int32_t rumbleMode; // 0: duration only, 1: all values
    float duration;
    float secondValue;
    float strength; // 0..255
    int32_t option;
    ObjectList* instances; // made on the first start
};

struct AnimTriggerInstance {
    uint32_t flags; // kAnimInstance*
    Frame* frame;
    uint32_t frameNameHash; // of the frame's name less its last character when longer than three
    AnimTrigger* trigger;
    GrV3d lastPosition; // world
    float lastSpeed;    // speed measure: distance a second x 0.1
    int32_t startPending;
    int32_t looping;
    SoundBuffer* sound;   // the chosen sound, one reference held
    Frame* soundFrame;    // null: not positioned
    SoundBuffer* channel; // the looping duplicate playing
    float factors[2];     // smoothed pair values
    int32_t rumbleMode;
    float duration, secondValue, strength;
    int32_t option;
    float rumble; // the frame's scale along its at axis, less 1
};

struct AnimTriggerSet;

// Opens the module (the type names, the set pool); an open module is closed
// first. AnimTrigger_Close destroys every set left and the pool.
void AnimTrigger_Init();
void AnimTrigger_Close();
ObjectList* AnimTrigger_GetSetPool();

// The type name of a type ("AnimCommonTriggerType_Sound", ...), or null.
const char* AnimTrigger_GetTypeName(int32_t type);
// 1 when `text` begins, without regard to case, with "&" + a type name + "_"
// (the first in type order): `type` gets it and `rest` (either may be null)
// the text after the prefix. 0 otherwise.
int32_t AnimTrigger_TypeFromKey(const char* text, int32_t* type, const char** rest);

// A new empty set, or null when the module is closed or out of room.
AnimTriggerSet* AnimTrigger_CreateSet();
ObjectList* AnimTrigger_GetRecords(AnimTriggerSet* set);
// The record defined by this text (by its key), or null.
AnimTrigger* AnimTrigger_Find(AnimTriggerSet* set, const char* text);

// Reads a definition into the record of its key in *set (made when *set is
// null), reusing and refilling a record of the same text. Returns the
// record, or null when the text has no type prefix, is longer than 1023
// characters, or the record is dropped: a fountain without an image, a flare
// of size 0 or without an image, a rumble of other than 1, 3 or 4 values.
AnimTrigger* AnimTrigger_Add(AnimTriggerSet** set, const char* text);
// Gives *destination (destroyed first when set) a copy of every record of
// `source` with fresh references: sounds shared, images cloned, emission
// and state 0, no instances. 1, or 0 when nothing was copied.
int32_t AnimTrigger_CopySet(AnimTriggerSet* source, AnimTriggerSet** destination);
// Releases every record's instances, sounds and images, the records and the
// set; clears the handle.
void AnimTrigger_DestroySet(AnimTriggerSet** set);

// Starts (stop 0) or stops (stop 1) the trigger defined by `key` on `frame`.
// Starting finds or makes the frame's instance: a sound trigger picks one of
// its sounds to start on the next update; a fountain restarts its movement
// measure; a rumble takes the trigger's values. Stopping stops a looping
// sound, releases the instance's sound and frees the instance.
void AnimTrigger_Fire(AnimTriggerSet* set, const char* key, Frame* frame, int32_t stop);
// Switches every instance on frames named `frameName` (as instances keep
// their frame's name) on or off; both restart the movement measure.
void AnimTrigger_SetActive(AnimTriggerSet* set, const char* frameName, int32_t on);
// Updates every instance of every trigger of the set.
void AnimTrigger_UpdateAll(AnimTriggerSet* set, float dt);
// One instance's update (nothing while stopped): measures the frame's speed
// and acts by type (sound, fountain, flare, rumble).
void AnimTrigger_UpdateInstance(AnimTriggerInstance* instance, float dt);
// Releases every instance's sound and channel and frees the instance list.
void AnimTrigger_ReleaseInstances(AnimTrigger* trigger);

// The live rumble instance of the set with the largest value (null when
// none): how strongly and how long the application's controllers shake.
const AnimTriggerInstance* AnimTrigger_GetRumble(AnimTriggerSet* set);
