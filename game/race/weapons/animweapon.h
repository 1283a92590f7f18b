// Kart-mounted animated weapons (objects named "Weapon"): every frame of a
// kart's weapon figure whose name contains "Weapon" becomes a sphere that
// follows the frame while its animation plays and hits what it sweeps
// through. The frame's name, split at '_', gives the sphere's radius
// (word 2), the damage of a hit (word 3) and the impulse scale (word 4):
// "Weapon_0.5_10_2". The spheres live in the race's level object pool.
//
// A sphere waits in collision group 64 (which touches nothing) and becomes
// active in group 16 when its animation starts: that counts a swing for the
// kart (statistic 2, TruckRecord::thirdCounter). While active it is swept
// from where it was to its frame each update. What it touches: a movable
// body is pushed along the sphere's motion times the impulse scale; a kart
// with health left and no shield takes the damage, the first kart hit in a
// swing counts a hit (weaponHits, score + GameData WeaponHit) and the first
// knock-out (health left in (-1000, 0]) a fatal hit (fatalHits, score +
// WeaponFatalHit). Sparks fly at every such contact.
#pragma once

#include <cstdint>

struct AnimController;
struct Object;
struct ObjectList;

inline constexpr uint32_t kAnimWeaponIdleGroup = 64;
inline constexpr uint32_t kAnimWeaponActiveGroup = 16;

enum : uint32_t { AnimWeapon_Waiting = 0, AnimWeapon_Active = 1 };

// The spheres of every "Weapon" frame of every animation of `figure`, owned
// by `kart`, in `pool`; collisions with the kart's own body are off. The
// count made.
int32_t AnimWeapon_CreateForKart(Object* kart, AnimController* figure, ObjectList* pool);
// Destroys the kart's spheres in `pool`.
void AnimWeapon_DestroyForKart(const Object* kart, ObjectList* pool);
// Puts the kart's spheres in `pool` back to waiting; the count found.
int32_t AnimWeapon_ResetForKart(const Object* kart, ObjectList* pool);

int32_t AnimWeapon_Constructor(void* object, void* unused, uintptr_t source);
int32_t AnimWeapon_Destructor(void* object, void* unused, uintptr_t unused2);
int32_t AnimWeapon_Update(void* object, void* unused, uintptr_t timeStep);
int32_t AnimWeapon_Collision(void* object, void* other, uintptr_t side);

int32_t AnimWeapon_IsWeaponObject(const Object* object);
uint32_t AnimWeapon_GetState(const Object* object); // 0 for other objects
const Object* AnimWeapon_GetOwner(const Object* object);
// Race restart: waiting again.
void AnimWeapon_Reset(Object* object);
