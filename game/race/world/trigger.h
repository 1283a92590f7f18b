// Triggers: phantom level volumes that fire when a kart enters them faster
// than FPVal0 (the kart's speed in miles per hour). S32Val0 limits the
// firings: 0 fires on every entry, -n on an entry when rand() % n is 0 (so
// -1 on every entry), n on the first n entries only. States: 0 armed,
// 1 fired (for one whole frame, so every object sees it whatever their
// update order), 2 held while the kart stays inside, 3 released when it
// leaves (for one frame), then armed again.
#pragma once

#include <cstdint>

struct Object;

enum TriggerState : uint32_t {
    TriggerState_Armed = 0,
    TriggerState_Fired = 1,
    TriggerState_Held = 2,
    TriggerState_Released = 3,
};

struct TriggerRecord {
    uint32_t state;   // TriggerState
    uint32_t counter; // updates since the last change of state
    int32_t limit;    // S32Val0
    int32_t timesFired;
    float minimumSpeed; // FPVal0
};

// Registers "Trigger_Constructor", "_Destructor", "_Update", "_Collision".
void Trigger_Register();

int32_t Trigger_Constructor(void* object, void* values, uintptr_t argument);
int32_t Trigger_Destructor(void* object, void* unused, uintptr_t zero);
int32_t Trigger_Update(void* object, void* unused, uintptr_t timeStep);
int32_t Trigger_Collision(void* object, void* other, uintptr_t side);

int32_t Trigger_IsTrigger(const Object* object);
TriggerRecord* Trigger_Get(const Object* object);
// The state; 0 for an object that is not a trigger.
uint32_t Trigger_GetState(const Object* object);
// Armed, with no firings counted (the race restart).
void Trigger_Reset(Object* object);
// A kart's phantom overlap: `flag` 0 entering, 1 leaving.
void Trigger_TouchedByKart(Object* object, Object* kart, uint32_t flag);
