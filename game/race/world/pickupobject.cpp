/*
 * Runs collectable level objects as a small state machine whose data sits in a PickupRecord in the
 * object's user data. The constructor fills that record from the definition's shared values;
 * collisions, the reset and the removal calls mostly just change the state, and the update acts on
 * it once a step. Idle pickups spin and hop or animate, a kart's touch awards them, and they then
 * wait hidden until their countdown returns them to idle. A pickup thrown out falls until it meets
 * ground, where its landing place becomes its new home position. The registration must have run
 * before definitions can find the callbacks by name.
 */
#include "game/race/world/pickupobject.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/graphics/anim.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/lws.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "game/common/gamedata.h"
#include "game/race/core/player.h"
#include "game/race/karts/truck.h"

namespace {

constexpr float kTwoPi = 6.28318531f;
// The label the constructor files the sound under and the touch plays it by, so both must use the
// same one.
constexpr const char* kCollectedSound = "collected";
constexpr uint32_t kCollectedFrequency = 24000;
constexpr uint32_t kDroppedGroup = 32;
constexpr float kLandingProbe = 10.0f;   // the line cast down from a landed pickup
constexpr float kLandingRaise = 1.0f;    // above the ground it found
constexpr float kLandingMissDrop = 3.0f; // lowered when the cast finds nothing

// One hook shared by all pickups; while it is null, a touch goes straight to the award.
PickupAmmoHook g_ammoHook = nullptr;

// Rotates v about the unit axis by `angle` radians.
GrV3d Turn(const GrV3d& v, const GrV3d& axis, float angle)
{
    // Rodrigues' rotation, which keeps lengths only while the axis is a unit vector. With axis
    // (0,1,0), v (0,0,1) and a quarter turn, the cross product is (1,0,0), the cosine and dot
    // terms vanish, and the result is (1,0,0).
    const float c = std::cos(angle), s = std::sin(angle);
    const float d = v.x * axis.x + v.y * axis.y + v.z * axis.z;
    const GrV3d cross{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x};
    return {v.x * c + cross.x * s + axis.x * d * (1.0f - c), v.y * c + cross.y * s + axis.y * d * (1.0f - c),
            v.z * c + cross.z * s + axis.z * d * (1.0f - c)};
}

void SetHidden(Object* object, bool hidden)
{
    if (object->frame != nullptr) Frame_SetFlags(object->frame, kFrameFlagSubtreeHidden, hidden ? 1 : 0);
}

// Squared distance from `at` to the nearest kart of a human player; the
// largest float when there is none.
float NearestHumanKartSq(const GrV3d& at)
{
    // Squared distances are compared throughout, which saves a root per kart. With no human kart
    // the starting maximum is returned, so the clipping test in UpdateIdle treats the pickup as
    // out of range.
    float best = std::numeric_limits<float>::max();
    for (int32_t i = 0; i < Player_GetCount(); ++i) {
        const Player* p = Player_Get(i);
        if (p == nullptr || (p->flags & PlayerFlag_Human) == 0 || p->kart == nullptr) continue;
        GrV3d k{};
        Object_GetTransform(p->kart, &k, nullptr, nullptr);
        const float dx = k.x - at.x, dy = k.y - at.y, dz = k.z - at.z;
        best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    return best;
}

// Animation `index` from the start: the set's animation, or the scene's
// time 0.
void PlayAnimation(Object* object, uint32_t index)
{
    // The index matters only to an animation set. A scene has a single timeline, so asking for
    // animation 1 replays the same scene from its start.
    if (object->anim != nullptr) {
        if (!Anim_SetCurrent(object->anim, index)) Anim_Update(object->anim, 0.0f);
    } else if (object->scene != nullptr) {
        Lws_SetTime(object->scene, 0.0f);
    }
}

// Animation 0 at a random time within its length.
void RestartIdleAnimation(Object* object)
{
    PlayAnimation(object, 0);
    float length = 0.0f;
    if (object->anim != nullptr)
        length = Anim_GetCurrentLength(object->anim);
    else if (object->scene != nullptr)
        length = Lws_GetLength(object->scene);
    // The draw gives 0 to 0.999 of the length, so the end itself is never picked: a draw of 250 on
    // a 4 second animation starts it at 1 second. A zero length is left at the start.
    if (length > 0.0f) Object_SetAnimTime(object, length * static_cast<float>(std::rand() % 1000) * 0.001f);
}

// Rebuilds the pose from the stored home transform plus the current hop and spin, so rounding
// errors do not pile up in the object's own transform. The hop follows the record's up axis, not
// the world's.
void PlaceAt(Object* object, const PickupRecord* r)
{
    GrV3d at = r->position;
    at.x += r->up.x * r->hopOffset;
    at.y += r->up.y * r->hopOffset;
    at.z += r->up.z * r->hopOffset;
    const GrV3d forward = r->spinAngle != 0.0f ? Turn(r->forward, r->up, r->spinAngle) : r->forward;
    Object_SetTransform(object, &at, &r->up, &forward);
}

// Shared by respawn, landing and the race reset. The spin and hop must be cleared before PlaceAt
// reads them, and a caller that moves the pickup must write the record's position first.
void BackToIdle(Object* object, PickupRecord* r)
{
    r->state = PickupState_Idle;
    r->spinAngle = r->hopOffset = r->hopSpeed = 0.0f;
    r->respawnCountdown = 0.0f;
    RestartIdleAnimation(object);
    SetHidden(object, false);
    PlaceAt(object, r);
}

void Hide(Object* object, PickupRecord* r)
{
    r->state = PickupState_Waiting;
    // The countdown is loaded here, but the update runs it only when the respawn time is above 0;
    // otherwise the pickup stays hidden until a reset.
    r->respawnCountdown = r->respawnTime;
    SetHidden(object, true);
}

void UpdateIdle(Object* object, PickupRecord* r, float dt)
{
    // Distance is measured from the home position, not the hopping one. Out of range, the spin,
    // hop and animation stand still and resume from the same values.
    if (NearestHumanKartSq(r->position) > Game_GetPickupClippingDistanceSq()) {
        SetHidden(object, true);
        return;
    }
    SetHidden(object, false);
    if (!r->spinner) {
        Object_AdvanceAnim(object, dt);
        return;
    }
    r->spinAngle += kPickupSpinRate * dt;
    // Takes off whole turns, however many a long step added: 6.30 becomes about 0.017.
    if (r->spinAngle >= kTwoPi) r->spinAngle -= kTwoPi * std::floor(r->spinAngle / kTwoPi);
    r->hopOffset += r->hopSpeed * dt;
    r->hopSpeed -= kPickupHopGravity * dt;
    // A pickup fresh from BackToIdle has offset and speed 0, so its first update lands here and
    // launches the first hop. From speed 10 it rises roughly 1.7 units and is back after about
    // 0.67 seconds.
    if (r->hopOffset <= 0.0f) {
        r->hopOffset = 0.0f;
        r->hopSpeed = kPickupHopSpeed;
    }
    PlaceAt(object, r);
}

// Ground is recognised by its constructor callback, looked up by name. If that name is not
// registered nothing counts as ground, and a dropped pickup never lands.
bool IsGround(const Object* object)
{
    const ObjectCallback ground = Callback_Find("Ground_Constructor");
    return object != nullptr && ground != nullptr && object->constructor == ground;
}

// A dropped pickup comes to rest where it touched the ground.
void Land(Object* object, PickupRecord* r)
{
    VhWorld* world = Object_GetPhysicsWorld();
    if (object->body != nullptr) {
        // The body stops moving before the new place is worked out, and turns phantom again as the
        // constructor had made it.
        VhBody_SetFixed(object->body, 1);
        VhBody_SetPhantom(object->body, 1);
        if (world != nullptr) VhWorld_DetachBodyCollidables(world, object->body);
        VhBody_SetCollisionGroup(object->body, kDroppedGroup);
    }
    object->collisionGroup = kDroppedGroup;
    GrV3d at{};
    Object_GetTransform(object, &at, nullptr, nullptr);
    const GrV3d below{at.x, at.y - kLandingProbe, at.z};
    GrV3d hit{}, normal{};
    // Ground found at height 2 puts the home position at 3. When the line finds nothing, a pickup
    // at height 5 settles at 2.
    if (world != nullptr && VhPick_CastLine(world, &at, &below, &hit, &normal) != nullptr) {
        r->position = {hit.x, hit.y + kLandingRaise, hit.z};
    } else {
        r->position = at;
        r->position.y -= kLandingMissDrop;
    }
    // Reads the position just written. The record's up and forward are unchanged, so whatever tilt
    // the fall gave the object is dropped.
    BackToIdle(object, r);
}

} // namespace

void PickupObject_CountCollectable(int32_t type)
{
    if (type == 6) Game_SetGatherTotal(Game_GetGatherTotal() + 1);
    // Kinds 7, 8 and 9 map to indices 0, 1 and 2.
    if (type >= 7 && type <= 9) Game_SetGatherTotalAt(type - 7, Game_GetGatherTotalAt(type - 7) + 1);
}

void PickupObject_Register()
{
    Callback_Register("PickupObject_Constructor", PickupObject_Constructor);
    Callback_Register("PickupObject_Destructor", PickupObject_Destructor);
    Callback_Register("PickupObject_Update", PickupObject_Update);
    Callback_Register("PickupObject_Collision", PickupObject_Collision);
}

int32_t PickupObject_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    auto* r = static_cast<PickupRecord*>(Mem_CallocAligned(sizeof(PickupRecord), 16));
    if (object == nullptr || r == nullptr) {
        Mem_Free(r);
        return 0;
    }
    // Fields not filled below rely on the allocation being zeroed; the destructor, for one, tests
    // the sound group against 0 even when no sound was named.
    Object_SetUserData(object, r);
    if (values != nullptr) {
        r->respawnTime = values->fp[0];
        r->type = values->s32[0];
        r->amount = values->u32[0];
    }
    // A definition without shared values also spins and hops.
    r->spinner = values == nullptr || !Object_GetSharedBool(values, 0);
    Object_PlaceAtLevelFrame(object);
    r->up = {0.0f, 1.0f, 0.0f};
    r->forward = {0.0f, 0.0f, 1.0f};
    Object_GetTransform(object, &r->position, &r->up, &r->forward);
    if (object->body != nullptr) {
        VhBody_SetPhantom(object->body, 1);
        VhPick_RemoveBody(object->body);
        Object_SetFlags(object, kObjectFlagPhantom | kObjectFlagNotPickable, 1);
    }
    if (values != nullptr && values->string[0][0] != 0)
        SoundList_Add(values->string[0], kCollectedSound, 0, &r->soundGroup);
    r->state = PickupState_Idle;
    PlayAnimation(object, 0);
    // Counted once per constructed object; respawns and resets do not add to the totals again.
    PickupObject_CountCollectable(r->type);
    return 0;
}

int32_t PickupObject_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* r = static_cast<PickupRecord*>(Object_GetUserData(object));
    if (r == nullptr) return 0;
    if (r->soundGroup != 0) SoundList_FreeGroup(&r->soundGroup);
    Mem_Free(r);
    // Cleared so that PickupObject_Get no longer hands out the freed record.
    Object_SetUserData(object, nullptr);
    return 0;
}

int32_t PickupObject_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    PickupRecord* r = PickupObject_Get(object);
    if (r == nullptr) return 0;
    const float dt = Object_UpdateTime(timeStep);
    switch (r->state) {
    case PickupState_Idle: UpdateIdle(object, r, dt); break;
    case PickupState_Collected:
        // A pickup without an animation has nothing to play out.
        if ((object->anim == nullptr && object->scene == nullptr) || Object_AdvanceAnim(object, dt)) Hide(object, r);
        break;
    case PickupState_Waiting:
        if (r->respawnTime > 0.0f) {
            r->respawnCountdown -= dt;
            if (r->respawnCountdown <= 0.0f) BackToIdle(object, r);
        }
        break;
    case PickupState_Remove:
        // The record goes with the object: nothing may touch it after this.
        Object_Destroy(object);
        return 0;
    default: break; // dropping: the body falls on its own
    }
    return 0;
}

int32_t PickupObject_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* with = static_cast<Object*>(other);
    PickupRecord* r = PickupObject_Get(object);
    if (r == nullptr) return 0;
    if (r->state == PickupState_Dropping) {
        // While falling, a pickup ignores karts and everything else that is not ground.
        if (IsGround(with)) Land(object, r);
        return 0;
    }
    PickupObject_TouchedByKart(object, with, ObjectCollision_GetEventKind(), ObjectCollision_GetEventFlag());
    return 0;
}

void PickupObject_TouchedByKart(Object* object, Object* kart, uint32_t kind, uint32_t flag)
{
    PickupRecord* r = PickupObject_Get(object);
    const TruckRecord* t = Truck_Get(kart);
    if (r == nullptr || t == nullptr || r->state != PickupState_Idle) return;
    // The hook is asked before the event kind is checked, so a matching weapon slot takes the
    // amount on any kind of touch.
    const bool ammunition = g_ammoHook != nullptr && g_ammoHook(kart, object, static_cast<int32_t>(r->amount)) != 0;
    if (!ammunition) {
        // An award needs a contact or the moment of entering an overlap; a kart that stays inside
        // the overlap does not trigger it.
        if (kind != 1 && !(kind == 2 && flag == 0)) return;
        const int32_t position = t->player != nullptr ? t->player->position : 0;
        const int32_t awarded = PickupObject_ChooseKind(r->type, t->heldKind, Game_GetVehicleCount(), position);
        Player_AwardPickup(kart, awarded, static_cast<float>(r->amount));
    }
    if (r->soundGroup != 0)
        SoundList_Play(kCollectedSound, r->soundGroup, 0, 1.0f, kCollectedFrequency, 0.0f, object->frame);
    // A spinner vanishes at once. Others play animation 1 first, and the update hides them when it
    // ends.
    if (r->spinner) {
        Hide(object, r);
    } else {
        r->state = PickupState_Collected;
        PlayAnimation(object, 1);
    }
}

int32_t PickupObject_ChooseKind(int32_t type, int32_t held, int32_t vehicles, int32_t position)
{
    if (type >= 0) return type;
    if (held > 0) return held;
    // The race position may reach the vehicle count (a kart past the last
    // counted place): a divisor of 0 or less would fault the division.
    const int32_t divisor = vehicles - position > 0 ? vehicles - position : 1;
    // With 6 vehicles and position 5 the divisor is 1, so the first draw is always 0 and the
    // result is 3 or 4. At position 0 the divisor is 6, and five draws in six choose among 3, 4
    // and 5.
    int32_t kind = std::rand() % divisor == 0 ? 3 + std::rand() % 2 : 3 + std::rand() % 3;
    if (kind == 0) kind = 1;
    return kind;
}

int32_t PickupObject_IsPickup(const Object* object)
{
    return object != nullptr && object->constructor == &PickupObject_Constructor ? 1 : 0;
}

PickupRecord* PickupObject_Get(const Object* object)
{
    // The constructor check comes first because other objects keep different data behind the same
    // pointer. Callers must still handle null.
    return PickupObject_IsPickup(object) ? static_cast<PickupRecord*>(object->userData) : nullptr;
}

uint32_t PickupObject_GetAmount(const Object* object)
{
    const PickupRecord* r = PickupObject_Get(object);
    return r != nullptr ? r->amount : 0;
}

void PickupObject_StartDropping(Object* object)
{
    PickupRecord* r = PickupObject_Get(object);
    if (r == nullptr) return;
    // Changes only the state and visibility; the record keeps the old home position until Land
    // replaces it.
    r->state = PickupState_Dropping;
    SetHidden(object, false);
}

void PickupObject_Remove(Object* object)
{
    // Only marks the pickup, so the object and its record stay valid until its next update
    // destroys them.
    if (PickupRecord* r = PickupObject_Get(object)) r->state = PickupState_Remove;
}

void PickupObject_Reset(Object* object)
{
    PickupRecord* r = PickupObject_Get(object);
    // A pickup already marked for removal stays marked, so a restart does not bring it back. One
    // that has landed returns to its landing place, not to where the level first put it.
    if (r == nullptr || r->state == PickupState_Remove) return;
    BackToIdle(object, r);
}

void PickupObject_SetAmmoHook(PickupAmmoHook hook) { g_ammoHook = hook; }
