// Path-animated objects: physical objects (vehicles in the scenery, moving
// obstacles) that follow a route animated in a LightWave scene or an
// animation set. Each update the body is driven by velocity towards the
// route's current point ("Route" item number 0 of the path scene); the
// route waits for an object lagging behind, and members of one group wait
// for each other. Objects far from every target (the karts) are switched
// off: bodies out of collision and simulation, animation stopped, and far
// enough away hidden. Objects hit hard by a target leave the route and
// tumble until the next reset. Look-ahead spheres stop an object before it
// runs into another one or a target.
//
// The type is bound by name ("AnimPath_Constructor", "AnimPath_Destructor",
// "AnimPath_Update", "AnimPath_Collision"); each object is configured by
// its definition's shared values:
//   StringVal0   path: a ".lws" scene (looping), else an animation set
//                (Anim_Load(StringVal0, "ANIM", ...))
//   StringVal1   group name (StringVal0 when empty); StringVal7 a name
//   StringVal2-6 hooks by registered name: constructor, destructor, update,
//                collision, reset (each called as the callback it extends)
//   FPVal0 follow distance, FPVal1 follow gain (0: distRelFollowVelocity),
//   FPVal5 speed limit (0: 1000), FPVal6 reference speed (at least 0.1),
//   FPVal7 start time (absolute values all); FPVal2-4 kept for the hooks
//   Vector3dVal0 damping weights, Vector3dVal1 turn scale ((0,0,0): (1,1,1))
//   BoolVal0..15 the flags below
//
// "Configs\AnimPath.cfg", group "AnimPath": physicalClipDist,
// animUpdateClipDist, physicalClipDistWhenHit, notShownClipDist (distances,
// kept squared; 1e6 when absent), interpenetrationCheckRadius (0),
// collisionChecksPerUpdate (1), distRelFollowVelocity (7.0), TargetLine,
// VisionPickLine.
#pragma once

#include <cstdint>

#include "engine/core/maths.h"

struct AnimController;
struct Frame;
struct LwsScene;
struct Object;

inline constexpr uint32_t kAnimPathTargets = 8;

// Object flags (AnimPathData::flags).
enum : uint32_t {
    kAnimPathRandomClip = 0x1,       // BoolVal0: at a clip's end, a random next clip
    kAnimPathNextClip = 0x2,         // BoolVal1: at a clip's end, the next clip in order
    kAnimPathFlat = 0x4,             // BoolVal3: height ignored in the distance to the route
    kAnimPathTurnBody = 0x8,         // BoolVal4
    kAnimPathTurnFrame = 0x10,       // BoolVal5
    kAnimPathScaleAnim = 0x20,       // BoolVal6 (and always with 0x40)
    kAnimPathForwardSpeed = 0x40,    // BoolVal7
    kAnimPathKept = 0x80,            // BoolVal8
    kAnimPathFacePoint = 0x100,      // BoolVal9
    kAnimPathFaceTravel = 0x200,     // BoolVal10
    kAnimPathClipping = 0x400,       // BoolVal11
    kAnimPathKnockByTarget = 0x800,  // BoolVal12
    kAnimPathKnockByPath = 0x1000,   // BoolVal13
    kAnimPathFollowing = 0x2000,     // state
    kAnimPathKnockedOff = 0x4000,    // state
    kAnimPathClipped = 0x8000,       // state: body inactive, group 0x80000000
    kAnimPathAnimClipped = 0x10000,  // state
    kAnimPathNear = 0x20000,         // state: within the interpenetration radius
    kAnimPathGroupMember = 0x40000,  // BoolVal15
    kAnimPathLookAhead = 0x80000,    // BoolVal14
    kAnimPathAnimRunning = 0x100000, // state
    kAnimPathBlocked = 0x200000,     // state
    kAnimPathHeldOff = 0x400000,     // state
    kAnimPathNotShown = 0x800000,    // state
};

// Cycle and pending flag values.
enum : uint32_t {
    kAnimPathCycleReset = 1,
    kAnimPathCycleChecksDone = 2,
};

// Group state values.
enum : uint32_t {
    kAnimPathGroupWait = 1,
    kAnimPathGroupLagging = 2,
};

inline constexpr uint32_t kAnimPathClippedGroup = 0x80000000u;

struct AnimPathGroup {
    uint32_t hash;
    uint32_t state;
    uint32_t nextState;
};

struct AnimPathData;

// Level lifetime: AnimPath_LoadConfig to AnimPath_FreeConfig.
struct AnimPathSettings {
    Object* targets[kAnimPathTargets];
    uint32_t objectCount;
    uint32_t updateCounter; // updates done in the current cycle
    uint32_t cycleFlags;
    uint32_t pendingFlags;
    uint32_t groupCount;
    AnimPathGroup* groups;
    uint32_t checkCursor;
    uint32_t lineFlags; // 1 TargetLine, 2 VisionPickLine
    float physicalClipDist, animUpdateClipDist, physicalClipDistWhenHit, notShownClipDist; // squared
    float interpenetrationCheckRadius;                                                     // squared
    int32_t collisionChecksPerUpdate;
    uint32_t checksDone;
    float cos15, cos5, constant25;
    float distRelFollowVelocity;
    AnimPathData* first; // newest first
};

// Hooks extend the object callbacks with the same arguments.
using AnimPathHook = int32_t (*)(void* subject, void* pointer, uintptr_t value);

// Per object, the object's user data.
struct AnimPathData {
    uint32_t groupHash;
    uint32_t nameHash;
    uint32_t groupIndex;
    Frame* pathFrame;
    LwsScene* pathScene;
    AnimController* pathAnim;
    float startTime;
    float followDistance;
    float referenceSpeed;
    GrV3d damping;
    GrV3d turnScale;
    float followGain;
    float speedLimit;
    Frame* routeFrame;
    uint32_t flags;
    GrV3d lastRoutePosition, travelDirection, travelUp;
    AnimPathData* previous;
    AnimPathData* next;
    Object* object;
    GrV3d bodySize, bodyCentre;
    float bodyLowest;
    AnimPathHook constructorHook, destructorHook, updateHook, collisionHook, resetHook;
    float fp2, fp3, fp4;
};

void AnimPath_Register();
// Creates the settings once (defaults) and reads the configuration over
// them; a missing file keeps the defaults.
void AnimPath_LoadConfig();
void AnimPath_FreeConfig();
AnimPathSettings* AnimPath_GetSettings();
// 1, or 0 without settings or for i >= 8.
int32_t AnimPath_SetTarget(uint32_t i, Object* object);
// ORs into the pending flags, which become the cycle flags when the next
// cycle starts (1: every object resets then).
void AnimPath_RequestFlags(uint32_t bits);
int32_t AnimPath_IsAnimPath(const Object* object);

int32_t AnimPath_Constructor(void* object, void* values, uintptr_t argument);
int32_t AnimPath_Destructor(void* object, void* unused, uintptr_t zero);
int32_t AnimPath_Update(void* object, void* unused, uintptr_t timeStep);
int32_t AnimPath_Collision(void* object, void* other, uintptr_t side);

// The angular velocity that turns the axes (forward f, up u) towards
// (F, U): yaw about y, pitch about the flat side axis, roll about the flat
// forward axis (before the turn scale).
GrV3d AnimPath_TurnRate(const GrV3d* f, const GrV3d* u, const GrV3d* F, const GrV3d* U);
