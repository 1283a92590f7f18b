/*
 * Runs targets that hits wear down and that end with a broken body in place of the standing one.
 * The collision callback lowers health and leaves the state alone; the update callback compares
 * health with its thresholds and moves the state on by at most one step per call. Both work on a
 * record hung on the object's user data, which the constructor allocates and the destructor frees.
 * A file-wide list of live targets serves callers that walk them. Reset restores the same record,
 * so a target can break again without being rebuilt.
 */
#include "game/race/world/shootobject.h"

#include <cstdio>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/graphics/frame.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/objects/objectdef.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"
#include "game/common/gamecontext.h"
#include "game/race/karts/truck.h"
#include "game/race/weapons/weapon.h"

namespace {

// Zeroed at allocation, which means standing, scene time 0 and not swapped. The object's body
// pointer names whichever of the two bodies is in use; the other waits here for the next swap or
// for the destructor.
struct ShootRecord {
    uint32_t state;
    float health;
    float damagedLevel;
    float damagedPoseTime;
    VhBody* brokenBody;   // out of the world until swapped in
    VhBody* standingBody; // the object's own body
    float sceneTime;
    GrV3d position, forward, up; // start transform
    uint32_t swapped;
    float fullHealth;
    uint32_t lastMissile; // serial of the missile that hit it last
};

// Live targets: from the first one built to the last one destroyed.
struct TargetList {
    Object** objects;
    int32_t count, capacity;
} g_targets;

// Capacity doubles from 16 to 32, 64 and so on. If growth fails the old list stays intact, and the
// target works as usual but is not listed.
void Enter(Object* object)
{
    if (g_targets.count == g_targets.capacity) {
        const int32_t capacity = g_targets.capacity ? g_targets.capacity * 2 : 16;
        auto* grown = static_cast<Object**>(
            Mem_ReallocAligned(g_targets.objects, 8, sizeof(Object*) * static_cast<size_t>(capacity)));
        if (!grown) return;
        g_targets.objects = grown;
        g_targets.capacity = capacity;
    }
    g_targets.objects[g_targets.count++] = object;
}

void Leave(Object* object)
{
    for (int32_t i = 0; i < g_targets.count; ++i)
        if (g_targets.objects[i] == object) {
            // The last entry fills the gap, so removing B from A, B, C, D leaves A, D, C. An index
            // kept from before a removal may therefore name another target.
            g_targets.objects[i] = g_targets.objects[--g_targets.count];
            break;
        }
    // Clearing the struct makes the next Enter allocate afresh instead of writing through the
    // freed pointer.
    if (g_targets.count == 0) {
        Mem_Free(g_targets.objects);
        g_targets = {};
    }
}

ShootRecord* RecordOf(const Object* object)
{
    return ShootObject_IsShootObject(object) ? static_cast<ShootRecord*>(object->userData) : nullptr;
}

bool HasScene(const Object* object) { return object->scene || object->anim; }

// One body in the world and the pick list in place of the other, at the
// given pose; the object follows the new one.
void SwapBody(Object* object, VhBody* out, VhBody* in, const GrV3d& at, const GrV3d& forward, const GrV3d& up)
{
    // The body taken out is not destroyed, so a later swap can bring it back. Callers must pass
    // two existing bodies and update the record's swapped flag themselves.
    VhWorld* world = Object_GetPhysicsWorld();
    VhPick_RemoveBody(out);
    VhWorld_RemoveBody(world, out);
    VhBody_SetOwner(in, object);
    VhWorld_AddBody(world, in, &at, &forward, &up);
    VhBody_SetFixed(in, 1);
    if (!(object->flags & kObjectFlagNotPickable)) VhPick_AddBody(in);
    object->body = in;
}

} // namespace

void ShootObject_Register()
{
    Callback_Register("ShootObject_Constructor", ShootObject_Constructor);
    Callback_Register("ShootObject_Destructor", ShootObject_Destructor);
    Callback_Register("ShootObject_Update", ShootObject_Update);
    Callback_Register("ShootObject_Collision", ShootObject_Collision);
}

int32_t ShootObject_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // Must come before the transform is read below, since that one is where Reset puts the target
    // back.
    Object_PlaceAtLevelFrame(object);
    auto* record = static_cast<ShootRecord*>(Mem_CallocAligned(sizeof(ShootRecord), 8));
    if (!record) return 0;
    Object_SetUserData(object, record);
    Enter(object);
    if (const auto* values = static_cast<const ObjectSharedValues*>(shared)) {
        record->fullHealth = record->health = values->fp[0];
        record->damagedLevel = values->fp[1];
        record->damagedPoseTime = values->fp[2];
        if (values->string[0][0]) {
            record->brokenBody =
                VhBody_CreateMeshUnscaled(values->string[0], Object_GetPhysicsWorld(), 0.0f, kVhMeshModeTriangles);
            if (!record->brokenBody)
                std::fprintf(stderr, "%s: %s: no broken body %s\n", __func__, object->name, values->string[0]);
            // Its tree now, with the level, not in the frame that breaks it.
            VhBody_PrepareCollision(record->brokenBody);
        }
    }
    record->standingBody = object->body;
    Object_GetTransform(object, &record->position, &record->up, &record->forward);
    if (object->body) {
        VhBody_SetFixed(object->body, 1);
        VhBody_SetActive(object->body, 1);
    }
    return 0;
}

int32_t ShootObject_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    ShootRecord* record = RecordOf(object);
    if (!record) return 0;
    // The object destroys the body it holds; the other one is ours.
    VhBody* spare = object->body == record->brokenBody ? record->standingBody : record->brokenBody;
    // Before a swap the spare is the broken body, after one the standing body. It is null when
    // there is no second body.
    if (spare && spare != object->body) VhBody_Destroy(Object_GetPhysicsWorld(), spare);
    Leave(object);
    Mem_Free(record);
    Object_SetUserData(object, nullptr);
    return 0;
}

// Even a killing hit passes through the damaged state. With health 0 and a damaged level of 30, a
// standing target turns damaged in the first update, breaking in the second, and swaps its body in
// the third.
int32_t ShootObject_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    ShootRecord* r = RecordOf(object);
    if (!r) return 0;
    const float dt = Object_UpdateTime(timeStep, Game_GetFrameTime());
    switch (r->state) {
    case ShootObject_Standing:
        if (r->health <= r->damagedLevel) r->state = ShootObject_Damaged;
        break;
    case ShootObject_Damaged:
        if (r->sceneTime < r->damagedPoseTime) {
            // Clamped so that the scene stops exactly on the pose: from 1.4 with a step of 0.2 and
            // a pose time of 1.5 it is set to 1.5, and later updates leave it there.
            r->sceneTime = r->sceneTime + dt < r->damagedPoseTime ? r->sceneTime + dt : r->damagedPoseTime;
            Object_SetAnimTime(object, r->sceneTime);
        }
        // Checked while the pose is still being reached too, so a target killed early does not
        // wait for it.
        if (r->health <= 0.0f) r->state = ShootObject_Breaking;
        break;
    case ShootObject_Breaking:
        // Comes before the scene test, so a target without a scene still gets its broken body
        // before it turns broken. The body appears at the current transform, not the stored start
        // one.
        if (!r->swapped && r->brokenBody && r->standingBody) {
            GrV3d at, up, forward;
            Object_GetTransform(object, &at, &up, &forward);
            SwapBody(object, r->standingBody, r->brokenBody, at, forward, up);
            r->swapped = 1;
        }
        if (!HasScene(object) || Object_AdvanceAnim(object, dt)) r->state = ShootObject_Broken;
        break;
    default: break;
    }
    return 0;
}

// Hits between two updates add up, and health may drop below 0, which the comparisons in the
// update allow for. Objects that are neither missile nor kart have no effect.
int32_t ShootObject_Collision(void* subject, void* other, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* hitter = static_cast<Object*>(other);
    ShootRecord* r = RecordOf(object);
    if (!r || !hitter) return 0;
    const bool missile = Weapon_IsMissile(hitter) != 0;
    const bool kart = Truck_Get(hitter) != nullptr;
    if (!missile && !kart) return 0;
    switch (ObjectCollision_GetEventKind()) {
    case kObjectEventPhantom:
        if (ObjectCollision_GetEventFlag() != 0) break;
        if (missile && hitter->frame) Frame_SetObjectHidden(hitter->frame, 1);
        r->health = 0.0f;
        break;
    // A kart closing at exactly 20 does nothing; at 21 it takes health from 25 to 15. There is no
    // serial check for karts, so each contact event above that speed counts.
    case kObjectEventContact:
        if (missile) {
            // One missile reports its touch more than once (the sweep's test
            // and the step's contact): its damage counts once.
            const uint32_t serial = Weapon_GetMissileSerial(hitter);
            if (serial != r->lastMissile) r->health -= Weapon_GetMissileDamage(hitter);
            r->lastMissile = serial;
        } else if (ObjectCollision_GetClosingSpeed() > kShootObjectKartSpeed)
            r->health -= kShootObjectKartDamage;
        break;
    default: break;
    }
    return 0;
}

int32_t ShootObject_IsShootObject(const Object* object)
{
    return object && object->constructor == ShootObject_Constructor && object->userData ? 1 : 0;
}

uint32_t ShootObject_GetState(const Object* object)
{
    const ShootRecord* r = RecordOf(object);
    return r ? r->state : 0;
}

float ShootObject_GetHealth(const Object* object)
{
    const ShootRecord* r = RecordOf(object);
    return r ? r->health : 0.0f;
}

int32_t ShootObject_IsSwapped(const Object* object)
{
    const ShootRecord* r = RecordOf(object);
    return r ? static_cast<int32_t>(r->swapped) : 0;
}

int32_t ShootObject_GetCount() { return g_targets.count; }

Object* ShootObject_Get(int32_t i) { return i >= 0 && i < g_targets.count ? g_targets.objects[i] : nullptr; }

void ShootObject_Reset(Object* object)
{
    ShootRecord* r = RecordOf(object);
    if (!r) return;
    // After a swap the standing body must first return to the world, and SwapBody places it at the
    // start transform. Otherwise it is still the object's body and moving the object is enough.
    if (r->swapped)
        SwapBody(object, r->brokenBody, r->standingBody, r->position, r->forward, r->up);
    else
        Object_SetTransform(object, &r->position, &r->up, &r->forward);
    r->swapped = 0;
    r->sceneTime = 0.0f;
    Object_SetAnimTime(object, 0.0f);
    r->state = ShootObject_Standing;
    // Without its health back a worn target would break again at once.
    r->health = r->fullHealth;
}
