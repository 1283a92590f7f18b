/*
 * Lets missiles knock level props about and takes the props out of play some time later. The
 * constructor stores the start transform and settle time in a heap record, and the other callbacks
 * do nothing without that record. Collision only sets the velocity; Update notices that the body
 * is awake, runs the timer and changes the body's flags. GenericObject_Reset undoes all of this
 * from the stored transform.
 */
#include "game/race/world/genericobject.h"

#include "engine/core/maths.h"
#include "engine/core/mem.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "game/common/gamecontext.h"
#include "game/race/weapons/weapon.h"

namespace {

struct GenericRecord {
    GrV3d position, forward, up; // start transform
    float settleTime;
    float timer; // seconds since it was set moving (0: not yet)
};

GenericRecord* RecordOf(const Object* object)
{
    return GenericObject_IsGenericObject(object) ? static_cast<GenericRecord*>(object->userData) : nullptr;
}

} // namespace

void GenericObject_Register()
{
    Callback_Register("GenericObject_Constructor", GenericObject_Constructor);
    Callback_Register("GenericObject_Destructor", GenericObject_Destructor);
    Callback_Register("GenericObject_Update", GenericObject_Update);
    Callback_Register("GenericObject_Collision", GenericObject_Collision);
}

int32_t GenericObject_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // Placement comes first, so that the transform stored below is the prop's place in the level.
    Object_PlaceAtLevelFrame(object);
    // A prop without a movable body is still placed, but stays without a record.
    if (!object->body || VhBody_GetMass(object->body) <= 0.0f) return 0;
    auto* record = static_cast<GenericRecord*>(Mem_CallocAligned(sizeof(GenericRecord), 8));
    if (!record) return 0;
    Object_GetTransform(object, &record->position, &record->up, &record->forward);
    // With no shared values the zero-filled record keeps a settle time of 0, and the prop never
    // settles.
    if (const auto* values = static_cast<const ObjectSharedValues*>(shared)) record->settleTime = values->fp[0];
    Object_SetUserData(object, record);
    return 0;
}

int32_t GenericObject_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    if (GenericRecord* record = RecordOf(object)) {
        Mem_Free(record);
        Object_SetUserData(object, nullptr);
    }
    return 0;
}

int32_t GenericObject_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    GenericRecord* record = RecordOf(object);
    if (!record) return 0;
    const float dt = Object_UpdateTime(timeStep, Game_GetFrameTime());
    Object_AdvanceAnim(object, dt);
    // The awake flag is needed only to start the timer. Once above 0 it runs on even if the body
    // comes to rest.
    if (record->settleTime <= 0.0f || !(record->timer > 0.0f || VhBody_GetFlag2(object->body))) return 0;
    record->timer += dt;
    // With a settle time of 3 the body turns phantom past 3 s and fixed past 6 s. Both calls
    // repeat on every later update.
    if (record->timer > 2.0f * record->settleTime) VhBody_SetFixed(object->body, 1);
    if (record->timer > record->settleTime) VhBody_SetPhantom(object->body, 1);
    return 0;
}

int32_t GenericObject_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* missile = static_cast<Object*>(other);
    if (!RecordOf(object) || !Weapon_IsMissile(missile)) return 0;
    GrV3d forward, up, velocity;
    Object_GetTransform(missile, nullptr, &up, &forward);
    Maths_Vec3Scale(&velocity, &forward, kGenericObjectKnockSpeed);
    // Replaces the scaled y, so the missile's pitch never changes the lift. A forward of (0, 0.6,
    // 0.8) gives (0, 45, 48).
    velocity.y = kGenericObjectKnockLift;
    VhBody_SetLinearVelocity(object->body, &velocity);
    return 0;
}

// Requires the record as well as the constructor, so callers that get 1 may rely on userData, and
// a prop without a mass answers 0.
int32_t GenericObject_IsGenericObject(const Object* object)
{
    return object && object->constructor == GenericObject_Constructor && object->userData ? 1 : 0;
}

void GenericObject_Reset(Object* object)
{
    GenericRecord* record = RecordOf(object);
    if (!record) return;
    Object_SetTransform(object, &record->position, &record->up, &record->forward);
    VhBody_ZeroVelocity(object->body);
    VhBody_SetPhantom(object->body, 0);
    VhBody_SetFixed(object->body, 0);
    // Update would start the timer again for an awake body, so the prop is left inactive until
    // something moves it.
    VhBody_SetActive(object->body, 0);
    // A timer left above 0 would keep running in Update even with the body at rest.
    record->timer = 0.0f;
}
