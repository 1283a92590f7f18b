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
struct LineBuffer;
struct Mesh;
struct Object;
struct ObjectList;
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

// Moves the object from where its body is toward `target` in five steps,
// each tested in place (pushing movable bodies it touches with 100): a
// phantom overlap dispatches the object's contacts, places it 0.1 further on
// and stops; a contact stops it there; free space goes on.
void Weapon_Sweep(Object* object, const GrV3d* target);

// After the engine closed without the race's exit: forgets the data block
// (its models, bodies and sounds went with the engine's pools).
void Weapon_ForgetStale();
