// Debris: pieces a breaking kart throws. A debris definition file makes a
// template that stays out of the scene, the pick list and the physics
// world; each piece is an instance of it thrown from a point with a random
// spread. A piece flies until its body comes to rest (the body's awake flag
// clears) or 25 s have passed, then removes itself. Hard contacts play its
// "debris" sound.
//
// Shared values: Vector3dVal0 the spread (x, y, z; a 0 component becomes 8,
// 1 and 8; no shared values at all give 8, 15, 8), StringVal0 the sound.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Object;

enum : uint32_t {
    DebrisState_Template = 0, // not thrown
    DebrisState_Flying = 1,
    DebrisState_Remove = 2,
};

inline constexpr float DEBRIS_LIFETIME = 25.0f;       // seconds
inline constexpr float DEBRIS_SOUND_MIN_SPEED = 5.0f; // closing speed of a contact that sounds

struct DebrisRecord {
    uint32_t state;
    float timer;
    GrV3d spread;        // the throw's velocity range per axis
    uint32_t soundGroup; // holds the "debris" sound; 0 without one
};

// The object callbacks.
int32_t Debris_Constructor(void* object, void* shared, uintptr_t argument);
int32_t Debris_Destructor(void* object, void* unused, uintptr_t zero);
int32_t Debris_Update(void* object, void* unused, uintptr_t timeStep);
int32_t Debris_Collision(void* object, void* other, uintptr_t side);
// Registers the four callbacks by name.
void Debris_Register();

int32_t Debris_IsDebris(const Object* object);
// The record of a debris object (null for null or another object).
DebrisRecord* Debris_Get(const Object* object);

// Throws one piece of the template `debrisTemplate`: an instance in the
// template's pool under the object root frame, in the world with every
// flag, at `position` (facing `forward` with `up` when both are given),
// moving at (u x spread x, spread y, v x spread z) with u, v random in
// [-1, 1), spinning at `angularVelocity` (null: none). Null when the
// object is not a debris template or the instance cannot be made.
Object* Debris_Spawn(Object* debrisTemplate, const GrV3d* position, const GrV3d* forward, const GrV3d* up,
                     const GrV3d* angularVelocity);
