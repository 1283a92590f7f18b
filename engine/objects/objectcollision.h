// Collision events: the physics world's contact and phantom events, and
// pairs found by an explicit detection run, become calls of the objects'
// Collision callbacks (object, other object or null, side index). An object
// is found from a collidable through its body's owner.
//
// While a callback runs it may ask what kind of event it is, where the
// contact is, along which normal and how fast the bodies close. There is one
// event at a time: a callback must not start another detection run and
// still expect the first event's data.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

class phEvent;
struct Object;
struct VhBody;

// Event kinds.
enum : uint32_t {
    kObjectEventContact = 1, // a contact of the physics step
    kObjectEventPhantom = 2, // a phantom overlap beginning or ending
    kObjectEventPair = 3,    // a pair found by ObjectCollision_DispatchContacts
};

// Registers the contact listener (event type 2) and the phantom listener
// (event type 5) with the simulation space of the manager's physics world,
// and holds back the destruction of objects destroyed by callbacks until the
// world's step ends. Once per world; a second call for the same world does
// nothing.
void ObjectCollision_RegisterListeners();

// The listeners. Contact: unless both collidables belong to rigid bodies
// nothing happens; else Collision(A, B, 0) then Collision(B, A, 1), for
// whichever of the owners exist and have the callback. Phantom: both
// collidables must belong to rigid bodies; Collision(A, B, 0) then
// Collision(B, A, 0). Objects being destroyed are not called.
int32_t ObjectCollision_OnContact(phEvent* event);
int32_t ObjectCollision_OnOverlap(phEvent* event);

// Runs collision detection for the object's body now and reports each
// overlapping pair (kind 3) with ObjectCollision_CallBoth. Nothing is
// reported, and the kind stays, when there are no pairs.
void ObjectCollision_DispatchContacts(Object* object);
// 1 when detection for the body finds at least one overlapping pair; calls
// nothing.
int32_t ObjectCollision_HasContacts(VhBody* body);
// Collision(A, B, 0) then Collision(B, A, 0), each when that object exists,
// is not being destroyed and has the callback.
void ObjectCollision_CallBoth(Object* a, Object* b);

// The kind of the latest dispatch (0 before any).
uint32_t ObjectCollision_GetEventKind();
// The latest phantom event's state word: 0 when the overlap began, 1 when it
// ended.
uint32_t ObjectCollision_GetEventFlag();
// Point and normal (from B towards A) of the contact being dispatched;
// zeros outside a contact dispatch.
void ObjectCollision_GetContactPoint(GrV3d* out);
void ObjectCollision_GetContactNormal(GrV3d* out);
// |(velocity of A - velocity of B) . normal| at the contact point, so
// bodies parting count as much as bodies closing; 0 outside a contact
// dispatch.
float ObjectCollision_GetClosingSpeed();
