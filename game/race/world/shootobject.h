// Shootable targets ("ShootObject_" callbacks): fixed level objects that
// missiles and karts wear down, that play their scene to a damaged pose and
// then on to its end as they break, swapping their standing body for a
// broken one once.
//
// Shared values: FPVal0 health, FPVal1 the health at or below which the
// target shows damage, FPVal2 the scene time of the damaged pose (seconds),
// StringVal0 the collision model of the broken body (none when empty).
//
// States: 0 standing, 1 damaged (the scene runs to the damaged pose and
// holds), 2 breaking (the broken body swapped in, the scene runs to its
// end; a target without a scene breaks at once), 3 broken.
//
// Hits: a missile entering the target's phantom, or a kart entering it,
// takes all its health (the missile is hidden); a contact with a missile
// takes the missile's damage, with a kart closing faster than 20 takes 10.
#pragma once

#include <cstdint>

struct Object;

inline constexpr float kShootObjectKartSpeed = 20.0f;  // closing speed a kart must exceed to hurt it
inline constexpr float kShootObjectKartDamage = 10.0f; // what such a kart takes off

enum : uint32_t {
    ShootObject_Standing = 0,
    ShootObject_Damaged = 1,
    ShootObject_Breaking = 2,
    ShootObject_Broken = 3,
};

// Registers the four callbacks by name.
void ShootObject_Register();
int32_t ShootObject_Constructor(void* object, void* shared, uintptr_t argument);
int32_t ShootObject_Destructor(void* object, void* unused, uintptr_t unused2);
int32_t ShootObject_Update(void* object, void* unused, uintptr_t timeStep);
int32_t ShootObject_Collision(void* object, void* other, uintptr_t side);

int32_t ShootObject_IsShootObject(const Object* object);
// The state (ShootObject_*) and health; 0 for other objects.
uint32_t ShootObject_GetState(const Object* object);
float ShootObject_GetHealth(const Object* object);
// 1 once the broken body has taken the standing one's place.
int32_t ShootObject_IsSwapped(const Object* object);
// The live targets (they enter the list when built and leave it when
// destroyed; the list goes with the last of them).
int32_t ShootObject_GetCount();
Object* ShootObject_Get(int32_t i);
// Race restart: the standing body back at the start transform, the scene at
// time 0, state 0 with its full health.
void ShootObject_Reset(Object* object);
