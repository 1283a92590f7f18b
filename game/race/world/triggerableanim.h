// Triggered animations: level objects whose scene (or animation set) plays
// once each time their trigger fires. StringVal0 names the Trigger object
// to follow (its definition's Name, without regard to case); empty: the
// first trigger of the object's pool. States: 0 waiting for the trigger to
// fire, 1 playing, 2 done (rewound to time 0 and waiting again once the
// trigger is armed).
#pragma once

#include <cstdint>

struct Object;

enum TriggerableAnimState : uint32_t {
    TriggerableAnimState_Waiting = 0,
    TriggerableAnimState_Playing = 1,
    TriggerableAnimState_Done = 2,
};

struct TriggerableAnimRecord {
    uint32_t state;
    Object* trigger;      // the trigger found at the last update, or null
    uint32_t triggerName; // String_Hash(StringVal0, 0, 1); 0: any trigger
};

// Registers "TriggerableAnim_Constructor", "_Destructor", "_Update" and the
// empty "_Collision".
void TriggerableAnim_Register();

int32_t TriggerableAnim_Constructor(void* object, void* values, uintptr_t argument);
int32_t TriggerableAnim_Destructor(void* object, void* unused, uintptr_t zero);
int32_t TriggerableAnim_Update(void* object, void* unused, uintptr_t timeStep);
int32_t TriggerableAnim_Collision(void* object, void* other, uintptr_t side);

int32_t TriggerableAnim_IsTriggerableAnim(const Object* object);
TriggerableAnimRecord* TriggerableAnim_Get(const Object* object);
// Rewound and waiting (the race restart).
void TriggerableAnim_Reset(Object* object);
