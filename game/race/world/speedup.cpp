/*
 * Runs pads that karts drive through to gain boost time. The shared-data reader builds one
 * enlarged value block per call, and the constructor gives the pad its own record with the current
 * animation and two clocks. Updates advance the clocks and return the pad to idle when animation 1
 * ends. Kart overlaps go from the collision callback to SpeedUp_TouchedByKart, which either starts
 * the pad or, once it has run long enough, lengthens the boost.
 */
#include "game/race/world/speedup.h"

#include <cstring>

#include "engine/core/config.h"
#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/graphics/anim.h"
#include "engine/objects/callback.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "game/race/karts/truck.h"

namespace {

// Far above the 2.0 second pause, so the first sound after construction or a reset is not held
// back.
constexpr float kNoSoundYet = 1.0e6f;

// The cast holds because the usual values are the first member of the larger block. A definition
// read by another function has no such block, and null then means there is no start time to wait
// for.
const SpeedUpShared* Shared(const Object* object)
{
    // Only the pad's own reader makes its definitions' blocks.
    return object->readSharedValues == &SpeedUp_ReadSharedData
               ? reinterpret_cast<const SpeedUpShared*>(object->sharedValues)
               : nullptr;
}

void Play(Object* object, SpeedUpRecord* r, uint32_t index)
{
    r->anim = index;
    if (object->anim != nullptr && !Anim_SetCurrent(object->anim, index)) Anim_Update(object->anim, 0.0f);
}

} // namespace

void SpeedUp_Register()
{
    Callback_Register("SpeedUp_ReadSharedData", SpeedUp_ReadSharedData);
    Callback_Register("SpeedUp_Constructor", SpeedUp_Constructor);
    Callback_Register("SpeedUp_Destructor", SpeedUp_Destructor);
    Callback_Register("SpeedUp_Update", SpeedUp_Update);
    Callback_Register("SpeedUp_Collision", SpeedUp_Collision);
}

// The return value is 0 on failure as well; the caller has to look at the output pointer, which
// stays null if the block can't be allocated. The usual reader allocates a block without room for
// the two extra times, so its values are copied into the larger one and its own block is freed.
int32_t SpeedUp_ReadSharedData(void* config, void* valuesOut, uintptr_t path)
{
    auto** out = static_cast<ObjectSharedValues**>(valuesOut);
    if (out == nullptr) return 0;
    *out = nullptr;
    auto* block = static_cast<SpeedUpShared*>(Mem_CallocAligned(sizeof(SpeedUpShared), 8));
    if (block == nullptr) return 0;
    auto* node = static_cast<ConfigNode*>(config);
    ObjectSharedValues* usual = nullptr;
    Object_ReadSharedValues(node, &usual, reinterpret_cast<const char*>(path));
    if (usual != nullptr) std::memcpy(&block->values, usual, sizeof(ObjectSharedValues));
    Mem_Free(usual);
    if (node != nullptr) {
        Config_GetFloat(node, "startUseTime", &block->startUseTime);
        Config_GetFloat(node, "useDuration", &block->useDuration);
    }
    *out = &block->values;
    return 0;
}

int32_t SpeedUp_Constructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (object == nullptr) return 0;
    auto* r = static_cast<SpeedUpRecord*>(Mem_CallocAligned(sizeof(SpeedUpRecord), 16));
    if (r == nullptr) return 0;
    Object_SetUserData(object, r);
    r->soundClock = kNoSoundYet;
    Object_PlaceAtLevelFrame(object);
    if (object->body != nullptr) {
        // As a phantom the pad reports overlaps without stopping karts, and leaving the pick list
        // keeps picks from hitting it.
        VhBody_SetPhantom(object->body, 1);
        VhPick_RemoveBody(object->body);
        Object_SetFlags(object, kObjectFlagPhantom | kObjectFlagNotPickable, 1);
    }
    Play(object, r, 0);
    return 0;
}

int32_t SpeedUp_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    Mem_Free(Object_GetUserData(object));
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t SpeedUp_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    SpeedUpRecord* r = SpeedUp_Get(object);
    if (r == nullptr) return 0;
    const float dt = Object_UpdateTime(timeStep);
    r->timer += dt;
    r->soundClock += dt;
    // The first test also keeps the idle animation from being advanced here.
    if (r->anim == 1 && Object_AdvanceAnim(object, dt)) Play(object, r, 0);
    return 0;
}

int32_t SpeedUp_Collision(void* subject, void* other, uintptr_t)
{
    if (ObjectCollision_GetEventKind() != 2) return 0;
    SpeedUp_TouchedByKart(static_cast<Object*>(subject), static_cast<Object*>(other), ObjectCollision_GetEventFlag());
    return 0;
}

// With a startUseTime of 0.5, the kart that wakes the pad gets no boost, one entering 0.3 seconds
// later gets none either, and one entering at 0.6 gets the full second.
void SpeedUp_TouchedByKart(Object* object, Object* kart, uint32_t flag)
{
    SpeedUpRecord* r = SpeedUp_Get(object);
    TruckRecord* t = Truck_Get(kart);
    if (r == nullptr || t == nullptr) return;
    if (r->anim == 0) {
        Play(object, r, 1);
        r->timer = 0.0f;
        return;
    }
    const SpeedUpShared* shared = Shared(object);
    if (shared != nullptr && r->timer < shared->startUseTime) return;
    if (flag != 0) return;
    // The clock belongs to the pad, not the kart: of two karts entering half a second apart, both
    // get the boost but the second is silent. A kart without a sound group leaves the clock
    // running.
    if (r->soundClock >= kSpeedUpSoundPause && t->soundGroup != 0) {
        SoundList_Play("fall", t->soundGroup, 0, 1.0f, 0, 0.0f, t->frame);
        r->soundClock = 0.0f;
    }
    // Added rather than set, so 0.5 left becomes 1.5.
    t->boostLength += kSpeedUpBoost;
}

int32_t SpeedUp_IsSpeedUp(const Object* object)
{
    return object != nullptr && object->constructor == &SpeedUp_Constructor ? 1 : 0;
}

// Can be null even for a pad, before its record is attached or after it is freed, so callers check
// the result.
SpeedUpRecord* SpeedUp_Get(const Object* object)
{
    return SpeedUp_IsSpeedUp(object) ? static_cast<SpeedUpRecord*>(object->userData) : nullptr;
}

void SpeedUp_Reset(Object* object)
{
    SpeedUpRecord* r = SpeedUp_Get(object);
    if (r == nullptr) return;
    Play(object, r, 0);
    r->timer = 0.0f;
    r->soundClock = kNoSoundYet;
}
