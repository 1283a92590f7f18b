/*
 * Plays an object's animation in answer to a trigger's state, which it polls instead of being
 * notified. Each update finds the trigger again in the object's own pool, reads its state and
 * steps a small machine from waiting through playing to done and back. The trigger keeps its fired
 * state for a whole frame, which is what lets this polling catch it whichever of the two updates
 * first.
 */
#include "game/race/world/triggerableanim.h"

#include "engine/core/list.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "game/race/world/trigger.h"

namespace {

struct TriggerSearch {
    uint32_t name;
    Object* found;
};

// Returns 1 for a match and 0 to pass on to the next entry. Objects being destroyed are skipped.
// The hash arguments must stay the same as in the constructor, or names would no longer match.
int32_t MatchTrigger(void* entry, void* data)
{
    auto* object = static_cast<Object*>(entry);
    auto* search = static_cast<TriggerSearch*>(data);
    if (object->dying || !Trigger_IsTrigger(object)) return 0;
    if (search->name != 0 && String_Hash(object->name, 0, 1) != search->name) return 0;
    search->found = object;
    return 1;
}

// Looked up at every update: a trigger destroyed meanwhile is never
// followed through a stale pointer.
Object* FindTrigger(const Object* object, uint32_t name)
{
    TriggerSearch search{name, nullptr};
    // An object without a pool finds no trigger and keeps waiting.
    if (object->pool != nullptr) List_ForEach(object->pool, MatchTrigger, &search);
    return search.found;
}

bool HasAnimation(const Object* object) { return object->anim != nullptr || object->scene != nullptr; }

} // namespace

void TriggerableAnim_Register()
{
    Callback_Register("TriggerableAnim_Constructor", TriggerableAnim_Constructor);
    Callback_Register("TriggerableAnim_Destructor", TriggerableAnim_Destructor);
    Callback_Register("TriggerableAnim_Update", TriggerableAnim_Update);
    Callback_Register("TriggerableAnim_Collision", TriggerableAnim_Collision);
}

int32_t TriggerableAnim_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    if (object == nullptr) return 0;
    auto* r = static_cast<TriggerableAnimRecord*>(Mem_CallocAligned(sizeof(TriggerableAnimRecord), 16));
    if (r == nullptr) return 0;
    Object_SetUserData(object, r);
    // An empty name is not hashed, so the field keeps its zero from allocation, which MatchTrigger
    // takes as accepting the first trigger it meets.
    if (values != nullptr && values->string[0][0] != 0) r->triggerName = String_Hash(values->string[0], 0, 1);
    Object_PlaceAtLevelFrame(object);
    if (HasAnimation(object)) Object_SetAnimTime(object, 0.0f);
    return 0;
}

int32_t TriggerableAnim_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    Mem_Free(Object_GetUserData(object));
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t TriggerableAnim_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    TriggerableAnimRecord* r = TriggerableAnim_Get(object);
    if (r == nullptr) return 0;
    r->trigger = FindTrigger(object, r->triggerName);
    // A missing trigger reads as 0, the armed state. Nothing starts from that, but a finished
    // animation whose trigger is gone still rewinds.
    const uint32_t trigger = Trigger_GetState(r->trigger);
    switch (r->state) {
    case TriggerableAnimState_Waiting:
        if (r->trigger == nullptr || trigger != TriggerState_Fired) break;
        r->state = TriggerableAnimState_Playing;
        // Playback takes its first step in the same update that sees the firing, with no frame
        // lost. Firings during playback are ignored, since the trigger state is not looked at
        // there.
        [[fallthrough]];
    case TriggerableAnimState_Playing:
        // Nothing to play: done at once.
        if (!HasAnimation(object) || Object_AdvanceAnim(object, Object_UpdateTime(timeStep)))
            r->state = TriggerableAnimState_Done;
        break;
    case TriggerableAnimState_Done:
        // Waiting for armed keeps one firing from playing twice: an animation that ends while the
        // trigger is still fired stays done. It holds its last pose while the kart is inside and
        // rewinds after the trigger has been released and armed again.
        if (trigger != TriggerState_Armed) break;
        if (HasAnimation(object)) Object_SetAnimTime(object, 0.0f);
        r->state = TriggerableAnimState_Waiting;
        break;
    default: break;
    }
    return 0;
}

// Contacts have no effect here; the trigger's own collision callback deals with the karts.
int32_t TriggerableAnim_Collision(void*, void*, uintptr_t) { return 0; }

int32_t TriggerableAnim_IsTriggerableAnim(const Object* object)
{
    return object != nullptr && object->constructor == &TriggerableAnim_Constructor ? 1 : 0;
}

TriggerableAnimRecord* TriggerableAnim_Get(const Object* object)
{
    return TriggerableAnim_IsTriggerableAnim(object) ? static_cast<TriggerableAnimRecord*>(object->userData) : nullptr;
}

void TriggerableAnim_Reset(Object* object)
{
    TriggerableAnimRecord* r = TriggerableAnim_Get(object);
    if (r == nullptr) return;
    // The trigger is left alone and has its own reset.
    if (HasAnimation(object)) Object_SetAnimTime(object, 0.0f);
    r->state = TriggerableAnimState_Waiting;
}
