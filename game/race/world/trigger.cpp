/*
 * Turns karts entering a phantom volume into a short-lived state that other objects poll. The
 * collision callback passes overlaps to Trigger_TouchedByKart, which fires or releases the
 * trigger, while the update callback ends those two states after a counted delay. Each change of
 * state goes through one helper that also restarts the count, and the delay depends on that.
 */
#include "game/race/world/trigger.h"

#include <cstdint>
#include <cstdlib>

#include "engine/core/mem.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "game/race/karts/truck.h"

namespace {

void Enter(TriggerRecord* r, uint32_t state)
{
    r->state = state;
    r->counter = 0;
}

// Has side effects, so call it once per entry that passed the other tests. A limit of 3 allows
// three firings and then refuses; -4 fires when the draw leaves remainder 0, about one entry in
// four, and counts nothing.
bool Fires(TriggerRecord* r)
{
    if (r->limit == 0) return true;
    if (r->limit < 0) return std::rand() % -r->limit == 0;
    if (r->timesFired >= r->limit) return false;
    ++r->timesFired;
    return true;
}

} // namespace

void Trigger_Register()
{
    Callback_Register("Trigger_Constructor", Trigger_Constructor);
    Callback_Register("Trigger_Destructor", Trigger_Destructor);
    Callback_Register("Trigger_Update", Trigger_Update);
    Callback_Register("Trigger_Collision", Trigger_Collision);
}

int32_t Trigger_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    if (object == nullptr) return 0;
    auto* r = static_cast<TriggerRecord*>(Mem_CallocAligned(sizeof(TriggerRecord), 16));
    if (r == nullptr) return 0;
    Object_SetUserData(object, r);
    if (values != nullptr) {
        // INT32_MIN has no positive counterpart to draw a remainder by.
        r->limit = values->s32[0] == INT32_MIN ? INT32_MIN + 1 : values->s32[0];
        r->minimumSpeed = values->fp[0];
    }
    Object_PlaceAtLevelFrame(object);
    if (object->body != nullptr) {
        VhBody_SetPhantom(object->body, 1);
        VhPick_RemoveBody(object->body);
        Object_SetFlags(object, kObjectFlagPhantom | kObjectFlagNotPickable, 1);
    }
    return 0;
}

int32_t Trigger_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    Mem_Free(Object_GetUserData(object));
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t Trigger_Update(void* subject, void*, uintptr_t)
{
    TriggerRecord* r = Trigger_Get(static_cast<Object*>(subject));
    if (r == nullptr) return 0;
    // A trigger fired before update N has counter 0 there and is only counted up to 1; update N+1
    // moves it to held. Objects updated before or after it thus get a turn while it is fired.
    if (r->counter >= 1) {
        if (r->state == TriggerState_Fired)
            Enter(r, TriggerState_Held);
        else if (r->state == TriggerState_Released)
            Enter(r, TriggerState_Armed);
    }
    ++r->counter;
    return 0;
}

int32_t Trigger_Collision(void* subject, void* other, uintptr_t)
{
    if (ObjectCollision_GetEventKind() != 2) return 0;
    Trigger_TouchedByKart(static_cast<Object*>(subject), static_cast<Object*>(other), ObjectCollision_GetEventFlag());
    return 0;
}

void Trigger_TouchedByKart(Object* object, Object* kart, uint32_t flag)
{
    TriggerRecord* r = Trigger_Get(object);
    const TruckRecord* t = Truck_Get(kart);
    if (r == nullptr || t == nullptr) return;
    // Leaving releases the trigger from whatever state it is in, including armed after an entry
    // that was too slow. It then takes two updates to arm again, and entries in between are
    // ignored.
    if (flag == 1) {
        Enter(r, TriggerState_Released);
        return;
    }
    // The speed must be strictly greater: with a minimum of 60, a kart at exactly 60 does not
    // fire. Testing this before Fires keeps a refused entry from using up a limited firing.
    if (flag != 0 || r->state != TriggerState_Armed || !(t->speed > r->minimumSpeed)) return;
    if (Fires(r)) Enter(r, TriggerState_Fired);
}

int32_t Trigger_IsTrigger(const Object* object)
{
    return object != nullptr && object->constructor == &Trigger_Constructor ? 1 : 0;
}

TriggerRecord* Trigger_Get(const Object* object)
{
    return Trigger_IsTrigger(object) ? static_cast<TriggerRecord*>(object->userData) : nullptr;
}

uint32_t Trigger_GetState(const Object* object)
{
    // The 0 given for other objects equals the armed state, so a caller that must tell them apart
    // has to check the object itself.
    const TriggerRecord* r = Trigger_Get(object);
    return r != nullptr ? r->state : 0;
}

void Trigger_Reset(Object* object)
{
    TriggerRecord* r = Trigger_Get(object);
    if (r == nullptr) return;
    Enter(r, TriggerState_Armed);
    // Entering a state leaves this count alone, so it is cleared here to make the full limit
    // available again.
    r->timesFired = 0;
}
