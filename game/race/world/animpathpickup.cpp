/*
 * Keeps a pickup's waiting or collected state on an animation path object in the index of its
 * current animation, with no record of its own. Collision awards the kart and moves the index from
 * 0 to 1, Update moves it back to 0 for kinds that return, and Init and Reset force it to 0. Kind
 * and amount are read from the path data on demand.
 */
#include "game/race/world/animpathpickup.h"

#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/objects/animpath.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "game/race/world/pickupobject.h"
#include "game/race/core/player.h"
#include "game/race/karts/truck.h"

namespace {

// The type check comes before the cast because userData holds AnimPathData only on animation path
// objects.
const AnimPathData* PathData(const Object* object)
{
    return AnimPath_IsAnimPath(object) ? static_cast<const AnimPathData*>(object->userData) : nullptr;
}

void Play(Object* object, uint32_t index)
{
    // Without an animation set nothing changes, and CurrentAnimation goes on reading 0.
    if (object->anim == nullptr) return;
    if (!Anim_SetCurrent(object->anim, index)) Anim_Update(object->anim, 0.0f);
}

uint32_t CurrentAnimation(const Object* object)
{
    return object->anim != nullptr ? Anim_GetCurrentIndex(object->anim) : 0;
}

bool IsCollectable(int32_t kind) { return kind >= 6 && kind <= 9; }

} // namespace

void AnimPathPickup_Register()
{
    Callback_Register("AnimPathCallbacks_Pickup_Init", AnimPathCallbacks_Pickup_Init);
    Callback_Register("AnimPathCallbacks_Pickup_Shutdown", AnimPathCallbacks_Pickup_Shutdown);
    Callback_Register("AnimPathCallbacks_Pickup_Collision", AnimPathCallbacks_Pickup_Collision);
    Callback_Register("AnimPathCallbacks_Pickup_Update", AnimPathCallbacks_Pickup_Update);
    Callback_Register("AnimPathCallbacks_Pickup_Reset", AnimPathCallbacks_Pickup_Reset);
}

int32_t AnimPathPickup_GetKind(const Object* object)
{
    const AnimPathData* d = PathData(object);
    // The cast drops the fraction, so 6.9 gives kind 6.
    return d != nullptr ? static_cast<int32_t>(d->fp3) : 0;
}

int32_t AnimPathPickup_GetAmount(const Object* object)
{
    const AnimPathData* d = PathData(object);
    return d != nullptr ? static_cast<int32_t>(d->fp4) : 0;
}

int32_t AnimPathCallbacks_Pickup_Init(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (PathData(object) == nullptr) return 0;
    Play(object, 0);
    PickupObject_CountCollectable(AnimPathPickup_GetKind(object));
    return 0;
}

int32_t AnimPathCallbacks_Pickup_Shutdown(void*, void*, uintptr_t) { return 0; }

int32_t AnimPathCallbacks_Pickup_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* kart = static_cast<Object*>(other);
    // Animation 1 blocks further awards, so a kart that stays in contact is paid once per
    // appearance.
    if (PathData(object) == nullptr || Truck_Get(kart) == nullptr || CurrentAnimation(object) != 0) return 0;
    Player_AwardPickup(kart, AnimPathPickup_GetKind(object), static_cast<float>(AnimPathPickup_GetAmount(object)));
    Play(object, 1);
    return 0;
}

int32_t AnimPathCallbacks_Pickup_Update(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const AnimPathData* d = PathData(object);
    if (d == nullptr || object->anim == nullptr || CurrentAnimation(object) != 1) return 0;
    if ((d->flags & kAnimPathAnimRunning) != 0) return 0;
    if (object->frame == nullptr || (object->frame->flags & kFrameFlagSubtreeHidden) == 0) return 0;
    // A kind 3 pickup passes this test and returns to animation 0, while kind 7 stays at 1 until a
    // reset.
    if (IsCollectable(AnimPathPickup_GetKind(object))) return 0;
    Play(object, 0);
    return 0;
}

// Brings back every kind, collectables included, and does not count them again as Init does.
int32_t AnimPathCallbacks_Pickup_Reset(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (PathData(object) == nullptr || object->body == nullptr) return 0;
    Play(object, 0);
    return 0;
}
