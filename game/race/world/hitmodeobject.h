// Hit-mode objects: level objects that karts knock into a hit mode, that
// may ride a route scene, replay animations and pass messages to one
// another by name hash, so that hitting one can set off others. The race
// creates the manager at its start (which registers the callbacks
// "PhysicsUtils_HitModeObject_Constructor", "_Destructor" and "_Update" and
// reads "Configs\HitModeObject.cfg") and frees it at its end; karts are
// watched objects, and a kart touching one calls
// PhysicsUtils_HitModeObject_HitByKart.
//
// Shared values of a definition:
//   StringVal0 a name (its hash is a query); StringVal1 the message address
//   (joined with the level frame's parent's name less its last three
//   characters when that parent's name starts with "_" and has at least four
//   characters, so one definition serves several groups); StringVal2-5 the
//   addresses messages go to; StringVal6 a route scene (looping) whose item
//   "Route" the object rides, from time FPVal6; StringVal7 a registered
//   callback called with (object, record, message) for each message
//   received; StringVal8-9 two message hashes (queries)
//   FPVal0 the speed a kart must exceed to hit; FPVal1-5 tuning (restored
//   whenever the object shows again); FPVal7 the radius within which a
//   watched kart overlaps a body-less object (1.0 when 0 or less), unless
//   Vector3dVal0 gives a box (half sizes, all three non-zero); FPVal8 the
//   re-arm delay of an object with a route
//   U32Val0-9 animation numbers n (1-based) whose hits are recorded;
//   S32Val0-9 player numbers n (1-based) that may hit (none: every player)
//   BoolVal0 starts disarmed; BoolVal1-13 and BoolVal22-25 the mode bits
//
// "Configs\HitModeObject.cfg", section "HitModeObject": objectUnclippedDist,
// objectClippedDist, visualClipDist (each squared when read) and
// objectVerticalClippedDist (not squared). The defaults (100, 400, 17,
// 2500) stand as they are: against squared distances 100 and 400 mean 10
// and 20 units, unlike the same numbers read from the file.
#pragma once

#include <cstdint>

#include "engine/objects/object.h"

// Mode bits.
enum : uint32_t {
    HitMode_SendsMessages = 0x1,     // a hit sends the object's messages
    HitMode_DeferMessages = 0x2,     // ... at the end of its next update, or of its animation
    HitMode_SwitchAnimation = 0x4,   // a hit switches to the next animation when the hit one ends
    HitMode_SecondHit = 0x8,         // a second hit plays the last animation
    HitMode_MessageClears = 0x40,    // messages set or clear 16384 instead of 16 or 8
    HitMode_EntersSecondHit = 0x200, // a kart's hit enters state 16
    HitMode_StepsAnimation = 0x400,  // a kart's hit steps to the next animation once
    HitMode_Clips = 0x800,           // shown and animated only near player 0's kart
    HitMode_ClearTarget0 = 0x1000,   // target k's message clears: 0x1000 << k
    HitMode_Extra = 0x10000,         // BoolVal13, level data
};

// State bits.
enum : uint32_t {
    HitState_PlayLast = 0x1,
    HitState_Armed = 0x2,
    HitState_SwitchAnimation = 0x4,
    HitState_Hit = 0x8,
    HitState_SecondHit = 0x10,
    HitState_HitByPlayer1 = 0x20, // 0x20 << (player - 1), players 1 to 4
    HitState_Shown = 0x200,
    HitState_AnimationStepped = 0x400,
    HitState_MessagesDeferred = 0x800,
    HitState_HitByMessage = 0x1000,
    HitState_AnimationEnded = 0x2000,
    HitState_Hidden = 0x4000,
    HitState_Clipped = 0x8000,
};

inline constexpr uint32_t kHitModeHiddenGroup = 0x80000000u;
inline constexpr float kHitModeUnclippedDefault = 100.0f;
inline constexpr float kHitModeClippedDefault = 400.0f;
inline constexpr float kHitModeVerticalDefault = 17.0f;
inline constexpr float kHitModeVisualDefault = 2500.0f;

struct HitModeMessage {
    uint32_t target; // the address it is for
    uint32_t mask;   // state bits it sets or clears
    uint32_t set;    // 1 set, 0 clear
    Object* sender;
    // The serial numbers of the hit-mode objects alive when it was sent that
    // have not updated since; it leaves the queue when none is left, so
    // objects made or destroyed meanwhile neither see it twice nor keep it.
    uint32_t* recipients;
    uint32_t recipientCount;
};

struct HitModeRecord {
    GrV3d position, forward, up; // the start transform
    float tuning[5], savedTuning[5];
    uint32_t messageHash[2]; // StringVal8, StringVal9
    uint32_t nameHash;       // StringVal0
    uint32_t address;
    uint32_t playerMask;
    uint32_t targets[4]; // StringVal2-5
    uint32_t hitAnimMask;
    float hitThreshold;
    uint32_t mode;
    uint32_t state, previousState;
    uint32_t nextAnimation; // switched to when a switching hit's animation ends
    Object* deferredSender;
    int32_t hitPlayer; // 1-4: the player of the last kart hit
    Frame* frame;      // under the object root; carries the route scene
    LwsScene* route;
    Frame* routeFrame;
    float routeStart;
    float hitRadiusSq;
    float rearmDelay, rearmTimer;
    GrV3d* box; // half sizes, or null
    ObjectCallback callback;
    uint32_t savedGroup; // the body's collision group while shown
    uint32_t serial;     // this object among the manager's recipients
};

struct HitModeManager {
    uint32_t objectCount;
    HitModeMessage* messages;
    uint32_t messageCount;
    uint32_t updateCounter;
    float unclippedSq, clippedSq, vertical, visualSq;
    Object** watched;
    uint32_t watchedCount;
    uint32_t nextSerial;
};

// Race start: the manager, its registrations and the configuration.
void PhysicsUtils_HitModeObject_CreateManager();
// Race end: the message queue and the watched list go, then the manager.
void PhysicsUtils_HitModeObject_FreeManager();
HitModeManager* PhysicsUtils_HitModeObject_GetManager();
// Reads the configuration over the defaults (a missing file keeps them).
void PhysicsUtils_HitModeObject_ReadConfig();

int32_t PhysicsUtils_HitModeObject_Constructor(void* object, void* values, uintptr_t argument);
int32_t PhysicsUtils_HitModeObject_Destructor(void* object, void* unused, uintptr_t zero);
int32_t PhysicsUtils_HitModeObject_Update(void* object, void* unused, uintptr_t timeStep);

// Queries and commands; each does nothing (or gives 0) for another object.
int32_t PhysicsUtils_HitModeObject_IsHitModeObject(const Object* object);
HitModeRecord* PhysicsUtils_HitModeObject_Get(const Object* object);
void PhysicsUtils_HitModeObject_SetStateBits(Object* object, uint32_t bits, int32_t on);
uint32_t PhysicsUtils_HitModeObject_TestStateBits(const Object* object, uint32_t bits);
uint32_t PhysicsUtils_HitModeObject_GetNameHash(const Object* object);
uint32_t PhysicsUtils_HitModeObject_GetAddress(const Object* object);
float PhysicsUtils_HitModeObject_GetTuning(const Object* object, uint32_t i);         // i < 5
uint32_t PhysicsUtils_HitModeObject_GetMessageHash(const Object* object, uint32_t i); // i < 2
// A kart of `player` (1-4) with player mask `kartMask` touched the object
// at `speed`: 1 when the object took the hit.
int32_t PhysicsUtils_HitModeObject_HitByKart(Object* object, float speed, int32_t player, uint32_t kartMask);
// Watched objects (the karts) are tested against body-less objects; each is
// kept once.
void PhysicsUtils_HitModeObject_AddWatched(Object* object);
// Back to the start (the race restart): armed unless BoolVal0, animation 0,
// at the start transform or the route's start.
void PhysicsUtils_HitModeObject_Reset(Object* object);
