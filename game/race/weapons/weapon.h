// Weapons: the fire functions a kart's weapon slot names ("MachineGun_Fire",
// "Mine_Fire", "Missile_Fire", each called with the firing kart's object),
// the mines and missiles they lay and launch as game objects, and
// "Configs\WeaponsData.cfg" with the weapon models and the turbo and shield
// tuning.
//
// "Configs\WeaponsData.cfg", section "WeaponsData":
//   Weapons   MineFile, MissileFile, HomingMissileFile   model names
//   Turbo     Level0Duration, Level1Duration, Level2Duration (seconds),
//             Level0Speed, Level1Speed, Level2Speed, DefaultSpeed
//   Shield    Level0Duration, Level1Duration, Level2Duration (seconds)
//   SoundFX
//       SOUNDS   the weapons' sound list
// Missing keys read 0.
//
// The weapons reach the kart, the effects and the race through services the
// race sets at start (each may be null: what it would do is skipped).
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct AnimController;
struct Frame;
struct LineBuffer;
struct Mesh;
struct Object;
struct ObjectList;
struct ProjectileLauncher;
struct Sprite3d;
struct VhBody;

inline constexpr const char* kWeaponsDataPath = "Configs\\WeaponsData.cfg";
inline constexpr uint32_t kWeaponCollisionGroup = 16;
inline constexpr float kWeaponSweepPush = 100.0f;
inline constexpr float kMineLifetime = 20.0f;
inline constexpr float kMissileLifetime = 3.0f;
inline constexpr float kWeaponGroundLift = 1.5f; // mines and missiles sit this far above the ground
inline constexpr float kMachineGunTracerLength = 25.0f;

// What a fire function takes from the firing kart's current weapon slot.
struct WeaponShot {
    GrV3d launchOffset; // in the kart's space
    float damage;
    float speed;               // missiles: metres a second along the kart's forward direction
    const char* sound;         // fire sound (in the weapons' sound list), or null
    AnimController* animation; // missiles: the slot's model animation, or null
    Object* target;            // machine gun: the kart's current target, or null
    GrV3d aimPoint;            // machine gun: where a target that is not a kart is hit
};

struct WeaponServices {
    // The firing kart's current weapon slot; 0 when it has none (nothing fires).
    int32_t (*getShot)(Object* kart, WeaponShot* shot);
    int32_t (*isKart)(const Object* object);
    int32_t (*canBeDamaged)(const Object* kart);
    void (*applyDamage)(Object* kart, float damage, const GrV3d* point);
    // Effects: the five sparks of a machine-gun hit, an explosion, particle
    // textures by name ("SparkEffect", "MineFizz", "MissileSmoke") and the
    // line buffer tracers go to.
    void (*sparkBurst)(Object* target, const GrV3d* point);
    void (*startExplosion)(const GrV3d* position, const GrV3d* up, const GrV3d* forward);
    Sprite3d* (*texture)(const char* name);
    LineBuffer* (*lineBuffer)();
    // The race's second object pool, where mines and missiles live.
    ObjectList* (*objectPool)();
};

struct WeaponModel {
    VhBody* body; // template body, cloned for each mine or missile
    Mesh* model;
};

// The one data block (zeroed before loading).
struct WeaponData {
    uint32_t loaded;
    float turboDuration[3];
    float turboSpeed[3];
    float turboDefaultSpeed;
    float shieldDuration[3];
    uint32_t soundGroup;
    WeaponModel mine, missile, homingMissile;
};

// Copies the services (null clears them).
void Weapon_SetServices(const WeaponServices* services);
// The services in force (every entry null when none were given).
const WeaponServices* Weapon_GetServices();

// Reads the weapon data: models (mine and homing missile with a sphere body
// of radius 1.3, missile of radius 1.0, each of mass 1, friction 1 and
// restitution 0, in the object manager's physics world) and tuning. A
// missing file leaves everything 0 and nothing loaded; 1 when read.
int32_t Weapon_LoadData();
// Frees the models and sounds of loaded data.
void Weapon_FreeData();
const WeaponData* Weapon_GetData();
// Level i (0-2); other levels read 0.
float Weapon_GetTurboDuration(int32_t level);
// The selected engine class (0, 1, 2) x 100 + the level's speed key.
float Weapon_GetTurboSpeed(int32_t level);
float Weapon_GetDefaultTurboSpeed();
float Weapon_GetShieldDuration(int32_t level);

// Registers the three fire functions by name.
void Weapon_RegisterCallbacks();
int32_t MachineGun_Fire(void* kart, void* unused, uintptr_t unused2);
int32_t Mine_Fire(void* kart, void* unused, uintptr_t unused2);
int32_t Missile_Fire(void* kart, void* unused, uintptr_t unused2);

// What the karts' and world objects' collision handling asks.
int32_t Weapon_IsMine(const Object* object);
int32_t Weapon_IsMissile(const Object* object);
float Weapon_GetMineDamage(const Object* object);    // 0 for anything else
float Weapon_GetMissileDamage(const Object* object); // 0 for anything else
// A number of its own for every missile fired (never 0), so that a target
// counts one missile's touches once; 0 for anything else.
uint32_t Weapon_GetMissileSerial(const Object* object);
// The kart that fired a missile; null for anything else.
Object* Weapon_GetMissileOwner(const Object* object);
// The kart that laid a mine; null for anything else.
Object* Weapon_GetMineOwner(const Object* object);

// Moves the object from where its body is toward `target` in five steps,
// each tested in place (pushing movable bodies it touches with 100): a
// phantom overlap dispatches the object's contacts, places it 0.1 further on
// and stops; a contact stops it there; free space goes on.
void Weapon_Sweep(Object* object, const GrV3d* target);

// ---- Kart weapons ------------------------------------------------------------------
//
// A kart carries the weapons its vehicle configuration lists, in the record
// block below (TruckRecord::weapons). The functions with the Truck_ prefix
// here are wholly weapon work and live in this module.
//
// Vehicle configuration, section "VhRaycastVehicle":
//   Weapons      Name0, Name1, ...   weapon names N, read until one is missing
//                (at most kWeaponSlotCount; more are left out with a message);
//                for each N:
//                NType               type name T (N itself when missing); the
//                                    fire function is the callback "T_Fire"
//                NRoundsPerSecond, NDamage, NMaxAmmo (0 = unlimited; a slot
//                starts stocked with it), NAmmoPickupID (the object name of
//                the pickup that restocks it), NSoundEffect, NOutlet (x,y,z
//                in the kart's frame), NHudImage, NDebounce, NSpeed (the
//                shield's seconds, a missile's speed), NAnim (an animation
//                set in "Anim\", the slot's figure)
//                ProjectileFile      the kart's projectile set: a weapon file
//                                    of the projectile list's projectiles
//                                    (loaded before the karts), which the
//                                    weapon figure's "ProjType" triggers
//                                    fire from
//   AnimWeapon   Name (the weapon figure: an animation set in "Anim\"),
//                attackBox%dAttackToUse, attackBox%dSize, attackBox%dOffset
//                (boxes read while AttackToUse is there; at most
//                kWeaponAttackBoxCount, more are left out with a message),
//                attackReactionTimeRange, attackHumanReactionTimeRange,
//                afterAttackTimeRange
//   Targeting    TargetOffset (x,y,z: where others aim at this kart)

inline constexpr int32_t kWeaponSlotCount = 8;
inline constexpr int32_t kWeaponAttackBoxCount = 8;
inline constexpr uint32_t kWeaponFireFrames = 16; // frames between two aim tests
inline constexpr float kWeaponAimRange = 1000.0f;
inline constexpr float kWeaponAimAlignment = 0.8f; // forward . direction above this
inline constexpr uint32_t kWeaponNameSize = 64;

struct WeaponSlot {
    int32_t (*fire)(void* kart, void* unused, uintptr_t unused2); // null: not registered
    float secondsPerShot;                                         // 1 / RoundsPerSecond (0 when not given)
    float damage;
    int32_t ammo;
    int32_t maxAmmo;       // 0 = unlimited
    uint32_t ammoPickupId; // String_Hash(AmmoPickupID, 0, 1), 0 for none
    char sound[kWeaponNameSize];
    GrV3d outlet;
    char hudImage[kWeaponNameSize];
    uint32_t debounce;
    float speed;
    Frame* figureFrame; // the figure's root, parentless until shown
    AnimController* figure;
};

struct WeaponAttackBox {
    GrV3d offset; // centre, in the kart's frame
    GrV3d size;   // full extents along the kart's axes
    int32_t attack;
};

// The kart record's weapon block (zeroed with the record).
struct TruckWeapons {
    WeaponSlot slots[kWeaponSlotCount];
    int32_t slotCount;
    int32_t current;        // slot index
    uint32_t fireCountdown; // frames to the next aim test
    // The last aim test: hit point and object (null: nothing hit).
    GrV3d aimPoint;
    Object* aimObject;
    // The weapon's target (melee and computer drivers) and the point on it.
    Object* target;
    GrV3d targetPoint;
    GrV3d targetOffset; // this kart's "TargetOffset"
    // Weapon figure with attack boxes.
    Frame* figureFrame;
    AnimController* figure;
    WeaponAttackBox boxes[kWeaponAttackBoxCount];
    int32_t boxCount;
    float reactionTimeRange, humanReactionTimeRange, afterAttackTimeRange;
    // Shield.
    uint32_t shieldActive;
    float shieldTime;
    int32_t shieldSlot;
    // Projectiles fired by the figure's "ProjType" triggers (null: none);
    // the kart owns it and frees it with its weapons, so the projectile
    // definitions must outlive the karts.
    ProjectileLauncher* launcher;
    uint32_t launcherId;
    // The trigger: seconds until the slot in hand may fire again, and the
    // shots fired since the race's start (the results' accuracy).
    float shotTimer;
    int32_t shotsFired;
    // The game's account prints a repeating weapon's burst once: set while
    // the trigger stays held after a reported shot, with the kart the
    // burst's last reported hit struck.
    int32_t burst;
    Object* burstHit;
};

// Reads the kart's weapons from the vehicle configuration `vehicleConfig`
// (a data name) into its record; a kart without the configuration or its
// sections carries none. Frees what the record held first.
void Weapon_LoadVehicleWeapons(Object* kart, const char* vehicleConfig);
// Frees the slots' figures, the launcher, the weapon figure and its
// "Weapon" objects.
void Weapon_FreeVehicleWeapons(Object* kart);
// Back to the race's start: shield off, figure at rest with its spheres
// waiting (made again when a new level emptied the level pool), slots
// restocked, current slot 0, aim and target cleared, the launcher reset.
void Weapon_ResetVehicleWeapons(Object* kart);
// The per-frame weapon step of a kart with weapons that has not exploded:
// a finished attack of the weapon figure returns to rest, the shield, then the fire countdown; at 0 it restarts at 16 and,
// when the current slot is the machine gun, the aim test runs (a line from
// the outlet to the aim target, or along the kart's forward axis without
// one; the first thing hit, or the target itself when nothing stands in
// between, is stored with the point; no hit clears it).
void Weapon_Fire(Object* kart, float dt);
// The nearest other kart within 1000 whose direction d from this one has
// forward . d > 0.8, taken only when nearer and better aligned than the
// choice so far; null when none.
Object* Weapon_FindAimTarget(Object* kart);
// Selects slot `slot` and calls its fire function when it is ready; one
// round of limited ammunition is used and the shot counted. 1 when it
// fired.
int32_t Weapon_FireSlot(Object* kart, int32_t slot);
// The kart's trigger for one frame of dt seconds (`held`: the fire action
// reads non-zero; `pressed`: it went down this frame): the slot in hand
// fires when ready, again each of its seconds per shot times `pace` (1 for
// a person) while the trigger is held; a slot that debounces, or fires less
// than once a second, fires once per press. Nothing fires from an exploded
// kart or while the race holds the karts for the countdown. 1 when a shot
// left.
int32_t Weapon_Trigger(Object* kart, int32_t held, int32_t pressed, float dt, float pace = 1.0f);
// Whether a computer driver's shot with the slot in hand can tell: the slot
// is ready, and a machine gun has a kart in its sights (the last aim test
// hit one).
int32_t Weapon_WorthFiring(const Object* kart);
// Puts the next slot after the one in hand that is ready (wrapping round)
// in hand; 1 when the slot in hand changed.
int32_t Weapon_SelectNext(Object* kart);
// What the current slot gives the fire functions (WeaponServices::getShot).
int32_t Weapon_GetKartShot(Object* kart, WeaponShot* shot);
// Starts melee attack `attack` (1-3) from the input: with the weapon figure
// shown on its rest animation, animation min(attack, count - 1) plays and
// Truck_MeleeAttack runs. 1 when it started.
int32_t Weapon_StartMelee(Object* kart, int32_t attack);

// The slot has a fire function and rounds left (or unlimited rounds).
int32_t Truck_SlotReady(const Object* kart, int32_t slot);
// Clears the weapon's target; for every attack box of `attack` the first
// other kart that has not exploded whose position lies inside the box
// (centre = the kart's position + offset in the kart's frame, oriented with
// the kart) becomes the target, aimed at its TargetOffset. 1 when one did.
int32_t Truck_MeleeAttack(Object* kart, int32_t attack);
// The first slot restocked by `pickup` (by its object name) gets `amount`
// more rounds, at most its maximum. 1, or 0 when no slot takes it.
int32_t Truck_AddAmmo(Object* kart, const Object* pickup, int32_t amount);
// The shield (the fire function "Shield_Fire"): active for the current
// slot's Speed seconds with the slot's figure on the kart playing
// animation 0.
int32_t Shield_Fire(void* kart, void* unused, uintptr_t unused2);
// While the shield is on: its figure advances and its time falls by dt;
// below 0 it ends and the figure leaves the kart.
void Truck_UpdateShield(Object* kart, float dt);
// 1 while the kart's shield is on (weapons do not hurt it).
int32_t Truck_IsProtected(const Object* kart);
// A kart weapons may hurt: not exploded and not shielded
// (WeaponServices::canBeDamaged).
int32_t Weapon_KartCanBeDamaged(const Object* kart);
// The trigger handler of the kart's weapon figure: a start event of a
// trigger named "ProjType[,group[,item]]" fires a projectile of the kart's
// launcher from the trigger's frame (the launcher's current group and item,
// the group named, its item named). End events do nothing here.
void Truck_WeaponAnimTrigger(AnimController* controller, const char* typeName, Frame* target, uint32_t event,
                             float time, float duration);
// What a start event does: `text` split at ',' into at most six words whose
// first is "ProjType" (any case) fires the kart's launcher from `frame`
// with the kart's launcher id and body. The projectile, or null (no
// launcher, another trigger, or the launcher refused).
Object* Weapon_FireFromTrigger(Object* kart, const char* text, Frame* frame);
// After the engine closed without the race's exit: forgets the data block
// (its models, bodies and sounds went with the engine's pools).
void Weapon_ForgetStale();
