// Ground patches: level objects that mark a stretch of the track as a
// surface of its own kind (grass, mud, a kill zone) with the grip and drag
// a kart feels on it, and optionally a camera-facing sprite the wheel
// effects may use. A kart asks these questions of the object its ground
// probe hit; any other object answers as plain road.
//
// Shared values: U32Val0 kind, StringVal0 sprite texture, U32Val2 its load
// mode (1, 2, 3 -> sprite modes 2, 0, 1; anything else 0), U32Val3-5 three
// values for the game, FPVal1 grip (0: 0.5 for kind 1, else 1.0), FPVal2
// drag (0 or below: 0.99 for kind 1, else 1.0).
#pragma once

#include <cstdint>

struct Object;
struct Sprite3d;

// Surface kinds the kart treats apart.
enum : uint32_t {
    GroundKind_Road = 0,
    GroundKind_Slow = 1, // rough ground: grip 0.5, drag 0.99 by default
    GroundKind_Void = 2, // counts as off the track: the kart respawns
};

struct GroundRecord {
    uint32_t kind;
    Sprite3d* sprite; // null without StringVal0 or when it does not load
    uint32_t values[3];
    float grip; // top-speed factor on the patch
    float drag; // velocity factor per ground step above top speed
};

// The object callbacks (Collision does nothing).
int32_t Ground_Constructor(void* object, void* shared, uintptr_t argument);
int32_t Ground_Destructor(void* object, void* unused, uintptr_t zero);
int32_t Ground_Update(void* object, void* unused, uintptr_t timeStep);
int32_t Ground_Collision(void* object, void* other, uintptr_t side);
// Registers the four callbacks by name.
void Ground_Register();

// The sprite load mode of U32Val2.
int32_t Ground_SpriteMode(uint32_t value);

// Queries; an object that is not a ground patch (or null) answers kind 0,
// grip 1.0, drag 1.0, no sprite and values 0.
int32_t Ground_IsGround(const Object* object);
uint32_t Ground_GetKind(const Object* object);
float Ground_GetGrip(const Object* object);
float Ground_GetDrag(const Object* object);
Sprite3d* Ground_GetSprite(const Object* object);
// U32Val3 + i for i = 0..2 (0 outside).
uint32_t Ground_GetValue(const Object* object, int32_t i);
