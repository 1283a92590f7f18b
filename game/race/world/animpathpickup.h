// Pickups carried along animation paths: path-animated objects whose hooks
// (StringVal2, StringVal4-6 of their definitions) name these callbacks. The
// path object's FPVal3 is the pickup kind and FPVal4 the amount (both cut
// to integers). Animation 0 of the object's set shows the pickup waiting,
// animation 1 collected: a kart touching it while animation 0 plays is
// awarded the kind. A collected pickup comes back (animation 0 from the
// start) once the path object's own animation has ended and its frame is
// hidden, except kinds 6-9 (the level's collectables), which stay collected.
#pragma once

#include <cstdint>

struct Object;

// Registers "AnimPathCallbacks_Pickup_Init", "_Shutdown" (empty),
// "_Collision", "_Update" and "_Reset".
void AnimPathPickup_Register();

int32_t AnimPathCallbacks_Pickup_Init(void* object, void* values, uintptr_t argument);
int32_t AnimPathCallbacks_Pickup_Shutdown(void* object, void* unused, uintptr_t zero);
int32_t AnimPathCallbacks_Pickup_Collision(void* object, void* other, uintptr_t side);
int32_t AnimPathCallbacks_Pickup_Update(void* object, void* unused, uintptr_t timeStep);
int32_t AnimPathCallbacks_Pickup_Reset(void* object, void* unused, uintptr_t value);

// The kind and amount a path pickup awards (0 for other objects).
int32_t AnimPathPickup_GetKind(const Object* object);
int32_t AnimPathPickup_GetAmount(const Object* object);
