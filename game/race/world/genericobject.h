// Knock-about props ("GenericObject_" callbacks): level objects with a
// body of positive mass that a missile sends flying and that settle out of
// the way afterwards. Shared values: FPVal0 = settle time in seconds (0:
// never); once the prop has been set moving its timer runs, and past the
// settle time its body turns phantom, past twice the settle time fixed.
// A prop whose body has no positive mass gets no record; its callbacks do
// nothing.
#pragma once

#include <cstdint>

struct Object;

inline constexpr float kGenericObjectKnockSpeed = 60.0f; // along the missile's forward direction
inline constexpr float kGenericObjectKnockLift = 45.0f;  // the vertical velocity it is given

// Registers the four callbacks by name.
void GenericObject_Register();
int32_t GenericObject_Constructor(void* object, void* shared, uintptr_t argument);
int32_t GenericObject_Destructor(void* object, void* unused, uintptr_t unused2);
int32_t GenericObject_Update(void* object, void* unused, uintptr_t timeStep);
int32_t GenericObject_Collision(void* object, void* other, uintptr_t side);

// 1 for an object built by GenericObject_Constructor.
int32_t GenericObject_IsGenericObject(const Object* object);
// Race restart: back at the start transform, still, neither phantom nor
// fixed nor awake, timer 0. Nothing for other objects.
void GenericObject_Reset(Object* object);
