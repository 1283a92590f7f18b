// Projectiles: pre-built game objects, a fixed number per projectile kind,
// kept idle out of the world and brought into it when a weapon fires.
//
// The projectile list ("configs\projectiles\projectileDefs.cfg") names the
// projectile files and how many objects of each exist at once. A weapon reads
// its own file into a launcher: groups of fireable items, each naming a
// projectile file entry, with its firing delay, ammunition and fire mode.
// Every projectile file is at once an object definition (group "Object",
// section "Description", whose callbacks name the "Projectile_Type_"
// functions) and the projectile's flight data (section "projectileData").
// The definition of an entry is loaded once and shared by every launcher
// naming it; its objects live in the projectile world slot.
//
// Projectile list:
//   projectileTypes
//       <entry name>
//           projectileFilename = <definition file>
//           numInWorld = <objects>
//
// Weapon file, under the section "<prefix>::projectiles" (no section without
// a prefix):
//   projectileGroups
//       <group>
//           <item>
//               projectileName = <entry name>      (an item naming no entry is skipped)
//               AmmoResourceName = <ammunition>    (absent: unlimited)
//               FiringDelay = <seconds>            (1.0)
//               Purpose = <text>, Selectable = <bool>, FPVal0..3 = <float>
//               fireModeName = <mode>              (absent or unknown: mode 0)
//   projectileAmmoDefaults
//       <ammunition>
//           defaultAmmo = <count>
//
// Projectile file, section "projectileData": projectileType (THROW, STRAIGHT,
// HOMING, FRAME_FOLLOW), expireTimeLimit, ignoreFiringBodyTimeLimit,
// ignoreCollisionTimeLimit, fireFromVelTimeLimit (seconds, 0 = never), the
// flag booleans of kProjectileFlag*, and "projectileModes" with one child per
// fire mode holding that kind's keys (angles in degrees):
//   THROW         launchAngleChange (pitch about the side axis, yaw about
//                 +y), velocity, velocityDuration (seconds the launch
//                 velocity is held)
//   STRAIGHT      velocity, maxAutoAngleChange, minRandomRange,
//                 maxRandomRange, randomRangeMultiply (pitch, yaw pairs)
//   HOMING        velocity, velocityChangePerSecond, maxVelocityChange,
//                 changeDirSpeed, changeDirSpeedChangePerSecond,
//                 changeDirSpeedMaxChange (pitch, yaw pairs; radians a second)
//   FRAME_FOLLOW  none
//
// Rotations are right-handed (counter-clockwise looking down the axis); the
// side axis of a pose is up x forward, so a positive pitch turns forward
// downward and a positive yaw turns +z toward +x.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct AnimController;
struct AnimTriggerType;
struct Frame;
struct Object;
struct ObjectList;
struct VhBody;

inline constexpr uint32_t kProjectileFileNameSize = 260;
inline constexpr float kProjectileParkedCoordinate = -999999.0f;
inline constexpr uint32_t kProjectileIdleGroup = 0x80000000u;

// Kinds (the type index of a definition).
enum : uint32_t {
    kProjectileThrow = 0,
    kProjectileStraight = 1,
    kProjectileHoming = 2,
    kProjectileFrameFollow = 3,
    kProjectileUnknown = 5, // "projectileType" names no known kind: no flight behaviour
};

// Definition flags.
enum : uint32_t {
    kProjectileExplodeOnAllCollisions = 1,
    kProjectileRBOrientate = 2,              // the frame turns with the body in flight
    kProjectileNoFrameOrientate = 4,         // the frame keeps (0, 0, 1), (0, 1, 0)
    kProjectileNoFrameOrientateOnExpire = 8, // frozen when "expire" starts
    kProjectileNoFrameOrientateOnExplode = 16,
    kProjectileExplodeOnDetection = 32,
};

// State flags of a projectile object.
enum : uint32_t {
    kProjectileInFlight = 1,
    kProjectileFiringBodyOff = 2, // collisions with the firing body disabled
    kProjectileCollisionsOff = 4, // during "fired" and after expiry
    kProjectileFrozen = 8,        // frame orientation frozen
    kProjectileExploded = 16,
    // A reset asked for inside the physics step's collision events (taking
    // the body out of the world there would pull contacts from under the
    // event walk): collisions are off and the next Projectile_UpdateAll
    // finishes it.
    kProjectileResetPending = 32,
};

// Item flags.
enum : uint32_t {
    kProjectileItemSelectable = 1,
    kProjectileItemSelectableNow = 2, // copied from Selectable by Projectile_ResetLauncher
};

// Target modes of a launcher (what the weapon aims at).
enum : uint32_t {
    kProjectileTargetNone = 0,
    kProjectileTargetFrame = 1, // the target frame; the point is an offset in its space (zero: its origin)
    kProjectileTargetPoint = 2, // the point itself, in world space
};

struct ProjectileThrowData {
    float launchAngleChange[2]; // radians
    float velocity;
    float velocityDuration;
    GrV3d launchVelocity; // set at launch
    float remaining;      // seconds the launch velocity is still held
};

struct ProjectileStraightData {
    float velocity;
    float maxAutoAngleChange[2]; // radians, pitch and yaw
    float minRandomRange[2];
    float maxRandomRange[2];
    float randomRangeMultiply[2];
    GrV3d flightVelocity; // set at launch
};

struct ProjectileHomingData {
    float velocity;
    float velocityChangePerSecond;
    float maxVelocityChange;
    float changeDirSpeed[2]; // radians a second, pitch and yaw
    float changeDirSpeedChangePerSecond[2];
    float changeDirSpeedMaxChange[2];
    float speed;        // current
    float turnSpeed[2]; // current
};

struct ProjectileFrameFollowData {
    Frame* frame;
    AnimController* controller;
    uint32_t animation;
};

// One fire mode's data block (read per mode; copied into the projectile at
// each fire).
union ProjectileModeData {
    ProjectileThrowData throwing;
    ProjectileStraightData straight;
    ProjectileHomingData homing;
    ProjectileFrameFollowData follow;
};

struct ProjectileDef;

struct ProjectileFileEntry {
    uint32_t nameHash;                      // of the entry's name (white space skipped, upper case)
    char fileName[kProjectileFileNameSize]; // its "projectileFilename"
    uint32_t numInWorld;
    ProjectileDef* def; // loaded definition, or null
};

// A loaded projectile file, shared by reference count.
struct ProjectileDef {
    ProjectileFileEntry* entry;
    Object** objects; // entry->numInWorld objects (fewer when some could not be made)
    uint32_t objectCount;
    uint32_t refCount;
    uint32_t type; // kProjectile kind
    float expireTimeLimit;
    float ignoreFiringBodyTimeLimit;
    float fireFromVelTimeLimit;
    float ignoreCollisionTimeLimit;
    uint32_t flags; // kProjectileFlag*
    uint32_t modeCount;
    ProjectileModeData* modes; // modeCount blocks (at least one, zeroed, when the file has none)
    uint32_t* modeHashes;
};

struct ProjectileItem {
    uint32_t keyHash;
    uint32_t flags; // kProjectileItem*
    ProjectileDef* def;
    uint32_t fireMode;
    float firingDelay;  // seconds between shots
    float lastFireTime; // projectile clock; -firingDelay before the first shot
    int32_t ammoSlot;   // into the launcher's ammunition table, -1 unlimited
    uint32_t purposeHash;
    float fpVal[4];
};

struct ProjectileGroup {
    uint32_t nameHash;
    uint32_t itemCount;
    ProjectileItem* items;
    uint32_t currentItem;
};

struct ProjectileAmmo {
    uint32_t nameHash;
    int32_t count;
    int32_t nextCount; // what Projectile_ResetLauncher restores
};

struct ProjectileTarget {
    uint32_t mode; // kProjectileTarget*
    Frame* target;
    GrV3d point;
};

// What a weapon file yields; the weapon owns it (Projectile_FreeLauncher).
struct ProjectileLauncher {
    uint32_t groupCount;
    ProjectileGroup* groups;
    uint32_t currentGroup;
    uint32_t ammoCount;
    ProjectileAmmo* ammo;
    ProjectileTarget target;
};

// The user data of every projectile object.
struct ProjectileObject {
    ProjectileDef* def;
    uint32_t state; // kProjectile state flags
    ProjectileModeData data;
    float fireTime;
    ProjectileTarget target;
    ProjectileItem* item;
    ProjectileLauncher* launcher;
    uint32_t launcherId; // 0 while idle
    VhBody* firingBody;
    GrV3d firingBodyLast; // its position at the last update
};

// Called when an in-flight projectile's collision counts, before
// explodeOnAllCollisions explodes it: (projectile, other object or null,
// side index).
using ProjectileHitCallback = void (*)(Object* projectile, Object* other, uint32_t side);

// ---- Module --------------------------------------------------------------------

// Once per level, after Callback_InitRegistry: registers the four
// "Projectile_Type_" callbacks and creates the manager (a second call keeps
// it). The object manager must exist.
void Projectile_Init();
// Projectile_FreeDefs, then the manager.
void Projectile_Shutdown();
// Reads the projectile list: one file entry per child of "projectileTypes".
// Takes a world slot for projectile objects when there is none. 0 when
// there is no manager, the file does not load, or a list was read already
// (free it first with Projectile_FreeDefs); a missing file is reported.
int32_t Projectile_LoadDefs(const char* path);
// Destroys the projectile world slot with every projectile object and frees
// the file table; launchers still held must not fire afterwards.
void Projectile_FreeDefs();
// The projectile world slot (null before Projectile_LoadDefs).
ObjectList* Projectile_GetPool();
uint32_t Projectile_GetFileCount();
ProjectileFileEntry* Projectile_GetFileEntry(uint32_t i);
// Seconds of projectile time (Projectile_UpdateAll adds each step).
float Projectile_GetClock();
// Null clears it.
void Projectile_SetHitCallback(ProjectileHitCallback callback);

// ---- Launchers -----------------------------------------------------------------

// Reads a weapon file into a new launcher (see above); definitions it names
// are loaded with their objects or shared. Null when there is no manager or
// projectile list, the file does not load, or memory runs out.
ProjectileLauncher* Projectile_LoadFile(const char* path, const char* prefix);
// Drops the launcher's definition references (the last one destroys the
// definition's objects), frees the launcher and clears *launcher.
void Projectile_FreeLauncher(ProjectileLauncher** launcher);
// Ammunition back to its next counts, selectable-now flags from Selectable,
// group 0 current with its first selectable item that has ammunition.
void Projectile_ResetLauncher(ProjectileLauncher* launcher);
// Moves the group's current item to the next one after it that is
// selectable now and (with needAmmo) unlimited or stocked; without wrap only
// items after the current one are candidates. 1 when it moved.
int32_t Projectile_SelectNextItem(ProjectileLauncher* launcher, ProjectileGroup* group, int32_t needAmmo, int32_t wrap);
ProjectileGroup* Projectile_GetCurrentGroup(ProjectileLauncher* launcher);
ProjectileItem* Projectile_GetCurrentItem(ProjectileGroup* group);
// By name hash (white space skipped, upper case); null when none.
ProjectileGroup* Projectile_FindGroup(ProjectileLauncher* launcher, uint32_t nameHash);
ProjectileItem* Projectile_FindItem(ProjectileGroup* group, uint32_t nameHash);
// The ammunition entry of an item, or null for unlimited items.
ProjectileAmmo* Projectile_GetItemAmmo(ProjectileLauncher* launcher, const ProjectileItem* item);
// A null point stores (0, 0, 0).
void Projectile_SetTarget(ProjectileLauncher* launcher, uint32_t mode, Frame* target, const GrV3d* point);
// The world point a target names: 0 for no target or a frame target
// without a frame.
int32_t Projectile_GetTargetPoint(const ProjectileTarget* target, GrV3d* out);

// ---- Firing --------------------------------------------------------------------

// Takes the first idle object of the item's definition and readies it.
// Null while the item's delay has not passed since its last shot, when its
// ammunition is spent, or when all its objects are in flight; a refusal
// changes nothing.
Object* Projectile_Fire(ProjectileItem* item, uint32_t launcherId, ProjectileLauncher* launcher);
// Brings a fired projectile into the world at the pose (forward and up are
// unit vectors); with a firing body its collisions with that body are off
// for ignoreFiringBodyTimeLimit and its motion is added. A projectile that
// touches something at once explodes there. 1, or 0 when the projectile has
// no body or belongs to another launcher.
int32_t Projectile_Launch(Object* projectile, const GrV3d* position, const GrV3d* forward, const GrV3d* up,
                          uint32_t launcherId, VhBody* firingBody);
// Fires the launcher's item named by up to two name hashes (0: the current
// group, the group's current item) and launches it at the frame's world
// pose; what a "ProjType" trigger does. Null when nothing was fired.
Object* Projectile_FireFromFrame(ProjectileLauncher* launcher, uint32_t launcherId, uint32_t groupHash,
                                 uint32_t itemHash, Frame* frame, VhBody* firingBody);
// An animation trigger of a projectile: `text` is split at ',' into at most
// six words; "ProjType" (any case) with one to three words fires a further
// projectile from `frame` with the owner's launcher, launcher id and firing
// body (the owner's current item, the group named by word 2, its item named
// by word 3). 1 when a projectile was fired.
int32_t Projectile_HandleTrigger(Object* owner, const char* text, Frame* frame, AnimController* controller);
// The trigger type an animation set resolves for a "ProjType" trigger name,
// null for other names; its callback hands start events to
// Projectile_HandleTrigger with the controller's object as owner.
const AnimTriggerType* Projectile_ResolveTrigger(const char* name);
// What the next FRAME_FOLLOW launch follows (cleared after each launch).
void Projectile_SetTriggerSource(Frame* frame, AnimController* controller, uint32_t animation);

// ---- Flight --------------------------------------------------------------------

// clock += step, then every projectile object's update.
void Projectile_UpdateAll(float timeStep);
// Resets every projectile object with its own launcher id.
void Projectile_ResetAll();
// Resets the FRAME_FOLLOW projectiles of the launcher id; with a frame only
// the in-flight ones following it.
void Projectile_ResetFrameFollowers(uint32_t launcherId, Frame* frame);
// For an in-flight projectile whose collisions count: explodes it when
// explodeOnDetection is set and returns its item's purpose hash; else 0.
uint32_t Projectile_Detect(Object* object);
// Plays "hittarget" (or resets the projectile without one); nothing for
// another launcher's id or while "hittarget" or "expire" plays.
void Projectile_Explode(Object* object, uint32_t launcherId);
// Back to idle: out of the world, parked at -999999 in every axis with the
// idle collision group; nothing for another launcher's id.
void Projectile_ResetObject(Object* object, uint32_t launcherId);
// FPVal0..3 of the item the projectile was fired from (0 otherwise).
float Projectile_GetFPVal(const Object* object, uint32_t i);
uint32_t Projectile_GetLauncherId(const Object* object);
ProjectileObject* Projectile_GetData(const Object* object);

// The object callbacks a projectile definition names.
int32_t Projectile_Type_Constructor(void* object, void* shared, uintptr_t argument);
int32_t Projectile_Type_Destructor(void* object, void* unused, uintptr_t unused2);
int32_t Projectile_Type_Update(void* object, void* unused, uintptr_t timeStep);
int32_t Projectile_Type_Collision(void* object, void* other, uintptr_t side);

// After the engine closed without Projectile_Shutdown: frees the manager and
// its file table only (the projectile objects and their pool went with the
// engine's; definitions stay with the launchers that hold them).
void Projectile_ForgetStale();
