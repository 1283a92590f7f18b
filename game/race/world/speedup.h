// Speed-up pads: phantom level objects that lengthen a kart's boost. The
// definition names its own shared-values reader, "SpeedUp_ReadSharedData",
// which reads "startUseTime" and "useDuration" (seconds) next to the usual
// values. A pad entered while idle (animation 0) only starts animation 1;
// once animation 1 has run for startUseTime, each kart that enters gets 1.0
// more seconds of boost and the kart's "fall" sound (at most once every
// 2.0 s per pad). Animation 1 ends back in animation 0.
#pragma once

#include <cstdint>

#include "engine/objects/object.h"

inline constexpr float kSpeedUpBoost = 1.0f;      // boost seconds per entry
inline constexpr float kSpeedUpSoundPause = 2.0f; // seconds between "fall" sounds

// The pad's shared block: the usual values first, so readers of the usual
// layout stay within it.
struct SpeedUpShared {
    ObjectSharedValues values;
    float startUseTime;
    float useDuration;
};

struct SpeedUpRecord {
    float timer;      // seconds since animation 1 started
    uint32_t anim;    // 0 idle, 1 running (the set's index when it has one)
    float soundClock; // seconds since the "fall" sound last played here
};

// Registers "SpeedUp_ReadSharedData", "SpeedUp_Constructor", "_Destructor",
// "_Update" and "_Collision".
void SpeedUp_Register();

int32_t SpeedUp_ReadSharedData(void* config, void* valuesOut, uintptr_t path);
int32_t SpeedUp_Constructor(void* object, void* values, uintptr_t argument);
int32_t SpeedUp_Destructor(void* object, void* unused, uintptr_t zero);
int32_t SpeedUp_Update(void* object, void* unused, uintptr_t timeStep);
int32_t SpeedUp_Collision(void* object, void* other, uintptr_t side);

int32_t SpeedUp_IsSpeedUp(const Object* object);
SpeedUpRecord* SpeedUp_Get(const Object* object);
// Back to idle: animation 0, timers cleared.
void SpeedUp_Reset(Object* object);
// A kart's phantom overlap with the pad (`flag` 0: entering).
void SpeedUp_TouchedByKart(Object* object, Object* kart, uint32_t flag);
