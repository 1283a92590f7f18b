/*
 * Holds the surface properties of ground objects and answers queries about them. The constructor
 * reads the shared values once into a record, filling in defaults for grip and drag, and the
 * getters only look that record up. For null, another kind of object or ground without a record,
 * they return the values of plain road, so callers need no check of their own. The destructor
 * releases the sprite together with the record.
 */
#include "game/race/world/ground.h"

#include "engine/core/mem.h"
#include "engine/graphics/sprite3d.h"
#include "engine/objects/callback.h"
#include "engine/objects/object.h"
#include "engine/objects/objectdef.h"

namespace {

// Checks the constructor pointer before the cast, since other objects keep different data in
// userData. The result can still be null for ground whose allocation failed.
const GroundRecord* Record(const Object* object)
{
    if (object == nullptr || object->constructor != &Ground_Constructor) return nullptr;
    return static_cast<const GroundRecord*>(object->userData);
}

} // namespace

// Maps the definition's number to the mode Sprite3d_LoadSprite takes: 1 gives 2, 2 gives 0 and 3
// gives 1. Other numbers give 0, the same as 2.
int32_t Ground_SpriteMode(uint32_t value)
{
    switch (value) {
    case 1: return 2;
    case 2: return 0;
    case 3: return 1;
    default: return 0;
    }
}

int32_t Ground_Constructor(void* subject, void* shared, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    // Instances arrive with their template's record pointer; each gets its own.
    object->userData = nullptr;
    auto* g = static_cast<GroundRecord*>(Mem_CallocAligned(sizeof(GroundRecord), 8));
    // Without a record the ground is still placed in the level and answers queries as plain road.
    if (g == nullptr) {
        Object_PlaceAtLevelFrame(object);
        return 0;
    }
    object->userData = g;
    const auto* values = static_cast<const ObjectSharedValues*>(shared);
    float grip = 0.0f, drag = 0.0f;
    if (values != nullptr) {
        g->kind = values->u32[0];
        if (values->string[0][0] != 0)
            g->sprite = Sprite3d_LoadSprite(values->string[0], nullptr, Ground_SpriteMode(values->u32[2]));
        // Copies u32[3] to u32[5], which Ground_GetValue hands out as 0 to 2.
        for (int32_t i = 0; i < 3; ++i) g->values[i] = values->u32[3 + i];
        grip = values->fp[1];
        drag = values->fp[2];
    }
    const bool slow = g->kind == GroundKind_Slow;
    // Zero means not given, so the default depends on the kind. Slow ground with grip 0 and drag 0
    // gets 0.5 and 0.99, other kinds 1 and 1. A negative grip is kept, but a negative drag is
    // replaced.
    g->grip = grip != 0.0f ? grip : (slow ? 0.5f : 1.0f);
    g->drag = drag > 0.0f ? drag : (slow ? 0.99f : 1.0f);
    Object_PlaceAtLevelFrame(object);
    return 1;
}

int32_t Ground_Destructor(void* subject, void*, uintptr_t)
{
    auto* object = static_cast<Object*>(subject);
    auto* g = static_cast<GroundRecord*>(object->userData);
    if (g == nullptr) return 0;
    // The sprite pointer is in the record, so it is released before the record is freed.
    Sprite3d_Release(&g->sprite);
    Mem_Free(g);
    object->userData = nullptr;
    return 1;
}

int32_t Ground_Update(void* subject, void*, uintptr_t timeStep)
{
    Object_AdvanceAnim(static_cast<Object*>(subject), Object_UpdateTime(timeStep));
    return 0;
}

int32_t Ground_Collision(void*, void*, uintptr_t) { return 0; }

void Ground_Register()
{
    Callback_Register("Ground_Constructor", &Ground_Constructor);
    Callback_Register("Ground_Destructor", &Ground_Destructor);
    Callback_Register("Ground_Update", &Ground_Update);
    Callback_Register("Ground_Collision", &Ground_Collision);
}

int32_t Ground_IsGround(const Object* object) { return Record(object) != nullptr ? 1 : 0; }

uint32_t Ground_GetKind(const Object* object)
{
    const GroundRecord* g = Record(object);
    return g != nullptr ? g->kind : GroundKind_Road;
}

float Ground_GetGrip(const Object* object)
{
    const GroundRecord* g = Record(object);
    // 1 is also the default grip of ground that is not slow.
    return g != nullptr ? g->grip : 1.0f;
}

float Ground_GetDrag(const Object* object)
{
    const GroundRecord* g = Record(object);
    return g != nullptr ? g->drag : 1.0f;
}

// The record keeps ownership: the pointer is valid until the ground object is destroyed, and
// callers must not release it. Null when the definition names no sprite.
Sprite3d* Ground_GetSprite(const Object* object)
{
    const GroundRecord* g = Record(object);
    return g != nullptr ? g->sprite : nullptr;
}

uint32_t Ground_GetValue(const Object* object, int32_t i)
{
    const GroundRecord* g = Record(object);
    // An index outside 0 to 2 gives 0, which cannot be told from a stored 0.
    return g != nullptr && i >= 0 && i < 3 ? g->values[i] : 0;
}
