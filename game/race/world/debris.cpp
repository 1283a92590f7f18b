/*
 * Builds debris templates, throws instances of them and removes each piece once it has come to
 * rest or run out of time. The constructor gives every object its own record and keeps it out of
 * the world; Debris_Spawn then instantiates a template, places the piece, adds it to the world and
 * sets it flying. From there Debris_Update drives it to destruction and Debris_Collision plays its
 * sound. Records come from a shared stack of spares that registration fills, with the heap as
 * fallback.
 */
#include "game/race/world/debris.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/mem.h"
#include "engine/shell/soundlist.h"
#include "engine/graphics/frame.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectcollision.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhworld.h"

namespace {

constexpr GrV3d kDefaultSpread{8.0f, 15.0f, 8.0f};
// Stands in for single zero components; unlike the default above, its y is 1 and not 15.
constexpr GrV3d kZeroSpreadFallback{8.0f, 1.0f, 8.0f};

// A random factor in [-1, 1) in steps of 0.001.
float Spread() { return static_cast<float>(std::rand() % 2000) * 0.001f - 1.0f; }

// The pieces' records: spares made when the debris registers and kept when
// a piece goes, so that pieces thrown in the middle of a race take none
// from the heap (from the heap themselves, as long as the process: no
// engine restart takes them).
constexpr int kSpareRecords = 64;
// Used as a stack: entries 0 to g_spareRecordCount - 1 are free records, and those above are
// stale.
DebrisRecord* g_spareRecords[kSpareRecords];
int g_spareRecordCount = 0;

// Fills the stack only up to its limit, so a repeated call allocates just what is lacking. If an
// allocation fails there are fewer spares and NewRecord turns to the heap sooner.
void MakeSpareRecords()
{
    while (g_spareRecordCount < kSpareRecords) {
        auto* record = static_cast<DebrisRecord*>(Mem_AllocAligned(sizeof(DebrisRecord), 8));
        if (record == nullptr) return;
        g_spareRecords[g_spareRecordCount++] = record;
    }
}

// Zero-filled.
DebrisRecord* NewRecord()
{
    if (g_spareRecordCount == 0) return static_cast<DebrisRecord*>(Mem_CallocAligned(sizeof(DebrisRecord), 8));
    DebrisRecord* record = g_spareRecords[--g_spareRecordCount];
    // A spare still holds its last piece's values. Zeroing sets the state to DebrisState_Template
    // and the sound group to none, which the constructor relies on.
    std::memset(static_cast<void*>(record), 0, sizeof(DebrisRecord));
    return record;
}

// Takes records from either source, since spares and heap records have the same size and
// alignment. A heap record can therefore end up as a spare, and one is freed only when the stack
// is full.
void FreeRecord(DebrisRecord* record)
{
    if (g_spareRecordCount < kSpareRecords)
        g_spareRecords[g_spareRecordCount++] = record;
    else
        Mem_Free(record);
}

} // namespace

DebrisRecord* Debris_Get(const Object* object)
{
    // The constructor pointer serves as the type tag that makes the userData cast valid. A debris
    // object whose record could not be allocated also gives null.
    if (object == nullptr || object->constructor != &Debris_Constructor) return nullptr;
    return static_cast<DebrisRecord*>(object->userData);
}

int32_t Debris_IsDebris(const Object* object) { return Debris_Get(object) != nullptr ? 1 : 0; }

int32_t Debris_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // Instances arrive with their template's record pointer; each gets its own.
    object->userData = nullptr;
    // Out of the scene, the pick list and the world until thrown.
    Frame_SetParent(object->frame, nullptr);
    if (object->body != nullptr) {
        VhPick_RemoveBody(object->body);
        VhWorld_RemoveBody(Object_GetPhysicsWorld(), object->body);
    }
    DebrisRecord* d = NewRecord();
    // userData stays null here, which is how Debris_Spawn learns that the piece is unusable.
    if (d == nullptr) return 0;
    object->userData = d;
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    if (values == nullptr) {
        d->spread = kDefaultSpread;
        return 1;
    }
    const GrV3d& v = values->vector3d[0];
    // Each component is replaced separately: (0, 20, 0) becomes (8, 20, 8). An exact zero spread
    // on one axis cannot be asked for.
    d->spread = {v.x != 0.0f ? v.x : kZeroSpreadFallback.x, v.y != 0.0f ? v.y : kZeroSpreadFallback.y,
                 v.z != 0.0f ? v.z : kZeroSpreadFallback.z};
    if (values->string[0][0] != 0) SoundList_Add(values->string[0], "debris", 0, &d->soundGroup);
    return 1;
}

int32_t Debris_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* d = static_cast<DebrisRecord*>(object->userData);
    if (d == nullptr) return 0;
    // The group handle lives in the record, so it is released before the record goes back.
    if (d->soundGroup != 0) SoundList_FreeGroup(&d->soundGroup);
    FreeRecord(d);
    object->userData = nullptr;
    return 1;
}

int32_t Debris_Update(void* subject, void*, uintptr_t timeStep)
{
    auto* object = static_cast<Object*>(subject);
    DebrisRecord* d = Debris_Get(object);
    if (d == nullptr) return 0;
    switch (d->state) {
    case DebrisState_Flying:
        d->timer += Object_UpdateTime(timeStep);
        // A piece at rest has its awake flag cleared by the physics.
        if (d->timer <= DEBRIS_LIFETIME && object->body != nullptr && VhBody_GetFlag2(object->body)) break;
        d->state = DebrisState_Remove;
        [[fallthrough]];
    // The destructor gives the record back, so neither d nor object may be used after this call. A
    // template, in state 0, takes the default branch and is never destroyed here.
    case DebrisState_Remove: Object_Destroy(object); break;
    default: break;
    }
    return 0;
}

int32_t Debris_Collision(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    const DebrisRecord* d = Debris_Get(object);
    // Templates and pieces without a sound leave before the contact is examined.
    if (d == nullptr || d->state != DebrisState_Flying || d->soundGroup == 0) return 0;
    if (ObjectCollision_GetEventKind() == kObjectEventContact &&
        ObjectCollision_GetClosingSpeed() >= DEBRIS_SOUND_MIN_SPEED)
        SoundList_Play("debris", d->soundGroup, 0, 1.0f, 24000, 0.0f, object->frame);
    return 0;
}

void Debris_Register()
{
    MakeSpareRecords();
    Callback_Register("Debris_Constructor", &Debris_Constructor);
    Callback_Register("Debris_Destructor", &Debris_Destructor);
    Callback_Register("Debris_Update", &Debris_Update);
    Callback_Register("Debris_Collision", &Debris_Collision);
}

Object* Debris_Spawn(Object* debrisTemplate, const GrV3d* position, const GrV3d* forward, const GrV3d* up,
                     const GrV3d* angularVelocity)
{
    if (Debris_Get(debrisTemplate) == nullptr || position == nullptr) return nullptr;
    Object* piece = Object_Instantiate(nullptr, debrisTemplate, 0, Object_GetRootFrame(), nullptr);
    DebrisRecord* d = Debris_Get(piece);
    // Covers a failed instantiation as well as an instance that got no record.
    if (d == nullptr) {
        Object_Destroy(piece);
        return nullptr;
    }
    // The constructor detached the frame, so it has to be attached again. Position, orientation
    // and world matrix are set before the piece enters the world.
    Frame_SetParent(piece->frame, Object_GetRootFrame());
    Frame_SetPosition(piece->frame, position);
    if (forward != nullptr && up != nullptr) Frame_SetOrientation(piece->frame, forward, up);
    Frame_UpdateWorldMatrix(piece->frame);
    Object_AddToWorld(piece, kObjectAddAll);
    // Takes up before forward, the reverse of Frame_SetOrientation above.
    Object_SetTransform(piece, position, up, forward);
    if (VhBody* body = piece->body) {
        // Only x and z are random. With the default spread x runs from -8 to 7.992, while y is
        // always the full 15 upward.
        const GrV3d velocity{Spread() * d->spread.x, d->spread.y, Spread() * d->spread.z};
        VhBody_SetLinearVelocity(body, &velocity);
        const GrV3d zero{0.0f, 0.0f, 0.0f};
        VhBody_SetAngularVelocity(body, angularVelocity != nullptr ? angularVelocity : &zero);
        // Debris_Update removes a flying piece whose body is not awake, so the body is activated
        // as it is thrown.
        VhBody_SetActive(body, 1);
    }
    // Until this is set the piece counts as a template, which Update and Collision ignore.
    d->state = DebrisState_Flying;
    d->timer = 0.0f;
    return piece;
}
