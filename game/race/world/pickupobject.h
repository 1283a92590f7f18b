// Pickups: level objects a kart collects by touching them. Each keeps its
// record in the object's user data and reads its definition's shared values:
//   FPVal0     respawn time in seconds (0 or less: once collected it stays
//              hidden for the rest of the race)
//   S32Val0    pickup kind handed to Player_AwardPickup; negative: the kart's
//              held power-up, else a random one chosen at collection; kinds
//              6-9 count towards the level's collectable totals
//   U32Val0    amount
//   StringVal0 the "collected" sound
//   BoolVal0   set: the pickup plays its own animation; clear: it spins and
//              hops
// States: 1 idle (shown within the pickup clipping distance of a human
// player's kart), 2 collected (animation 1 plays out), 3 waiting to respawn
// (hidden), 4 dropping (a pickup thrown out by a player falls until it
// touches a Ground object), 5 removed (the object destroys itself).
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Object;

enum PickupState : uint32_t {
    PickupState_Idle = 1,
    PickupState_Collected = 2,
    PickupState_Waiting = 3,
    PickupState_Dropping = 4,
    PickupState_Remove = 5,
};

inline constexpr float kPickupSpinRate = 2.0f;      // radians a second
inline constexpr float kPickupHopSpeed = 10.0f;     // upward speed at each hop's start
inline constexpr float kPickupHopGravity = 29.754f; // hop speed lost a second

struct PickupRecord {
    float respawnTime;
    float respawnCountdown;
    int32_t type;
    uint32_t amount;
    uint32_t state; // PickupState
    float spinAngle;
    float hopOffset;
    float hopSpeed;
    GrV3d position, forward, up; // the start transform
    uint32_t soundGroup;         // sound-list group of the "collected" sound; 0 none
    uint32_t spinner;
};

// Registers "PickupObject_Constructor", "_Destructor", "_Update" and
// "_Collision".
void PickupObject_Register();

int32_t PickupObject_Constructor(void* object, void* values, uintptr_t argument);
int32_t PickupObject_Destructor(void* object, void* unused, uintptr_t zero);
int32_t PickupObject_Update(void* object, void* unused, uintptr_t timeStep);
int32_t PickupObject_Collision(void* object, void* other, uintptr_t side);

// Whether the object's Constructor is the pickup's.
int32_t PickupObject_IsPickup(const Object* object);
// The record of a pickup, null for anything else.
PickupRecord* PickupObject_Get(const Object* object);
// The amount (U32Val0), 0 for anything else.
uint32_t PickupObject_GetAmount(const Object* object);
// A pickup thrown out by a player: it falls freely until it touches a Ground
// object, lands there and is collectable again.
void PickupObject_StartDropping(Object* object);
// The pickup removes itself at its next update.
void PickupObject_Remove(Object* object);
// Back to idle (the race restart): shown at its start transform, animation 0
// at a random time, spin and hop cleared.
void PickupObject_Reset(Object* object);

// A kart touches the pickup: `kind` is the collision event kind (1 contact,
// 2 phantom overlap, 3 other contact), `flag` the overlap's state word (0
// entering). Only an idle pickup reacts.
void PickupObject_TouchedByKart(Object* object, Object* kart, uint32_t kind, uint32_t flag);

// The kind a pickup of kind `type` awards: `type` itself when 0 or more;
// else `held` when the kart holds one (above 0), else 3 + rand() % 3, or
// 3 + rand() % 2 when rand() % (vehicles - position) is 0. A divisor of 0
// or less counts as 1 (every such draw is 0); a result of 0 becomes 1.
int32_t PickupObject_ChooseKind(int32_t type, int32_t held, int32_t vehicles, int32_t position);

// Kinds 6-9 add one to the level's collectable totals (6: the gather
// total; 7, 8, 9: the gather totals of kinds 0, 1, 2); others nothing.
void PickupObject_CountCollectable(int32_t type);

// Ammunition: a kart with a weapon slot keyed by the pickup's name adds the
// amount there instead of being awarded a kind. The hook (the kart's
// Truck_AddAmmo has its shape; the race installs it) answers 1 when a slot
// took the amount; it must key slots by the pickup's name, as clones of a
// definition may carry no name hash of their own. Null: no kart has
// ammunition slots.
using PickupAmmoHook = int32_t (*)(Object* kart, const Object* pickup, int32_t amount);
void PickupObject_SetAmmoHook(PickupAmmoHook hook);
