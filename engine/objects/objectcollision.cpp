/*
 * Turns physics events into calls of the objects' Collision callbacks. The contact and phantom
 * listeners, run by the event registry, and the explicit detection run find the owners of the two
 * bodies, record the event in one shared g_event and call the two sides in turn. The query
 * functions read g_event, so their answers belong to the latest dispatch. The manager needs its
 * physics world before listeners are registered or detection is run.
 */
#include "engine/objects/objectcollision.h"

#include <algorithm>
#include <cmath>

#include "engine/objects/object.h"
#include "engine/objects/object_local.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhworld.h"
#include "physics/base/event.h"
#include "physics/collide/collisionevent.h"
#include "physics/collide/facade.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

namespace {

// Closes the event hold of the object library once the step that delivered
// the events is over; one per world, deleted with it.
class EventScopeCloser : public phSubspaceObject {
public:
    void postStep(phSubspace*, phWholeAndFraction) override { Object_CloseEventScope(); }
};

// The event being dispatched (process lifetime; one event at a time).
struct EventState {
    // One of kObjectEvent*; 0 until the first dispatch, and kept after a dispatch ends.
    uint32_t kind;
    // Written by phantom events alone, so a contact or pair dispatch leaves the last phantom's
    // word here.
    uint32_t phantomFlag;
    // Set for the length of a contact dispatch only.
    const phRigidBody* bodyA;
    const phRigidBody* bodyB;
    phVector4 point;
    phVector4 normal;
    EventScopeCloser* closer; // the last one registered
};
EventState g_event;

Object* OwnerOf(const phRigidBody* body) { return body ? static_cast<Object*>(body->userData) : nullptr; }

// Tests dying at the moment of each call: when the first side's callback destroys the other object
// under a hold, that object is only marked, so its pointer stays valid and its own call is
// skipped. A null `other` is passed on to the callback.
void Call(Object* object, Object* other, uintptr_t side)
{
    if (object && !object->dying && object->collision) object->collision(object, other, side);
}

GrV3d ToV3d(const phVector4& v) { return {v.x, v.y, v.z}; }

} // namespace

void ObjectCollision_RegisterListeners()
{
    VhWorld* world = Object_GetPhysicsWorld();
    if (!world || !world->sdk || !world->sdk->space) return;
    phPhantomSubspace* space = world->sdk->space;
    const auto& perFrame = space->perFrameObjects;
    // The stored closer is compared by address and not followed, since it may have been deleted
    // with an earlier world. Finding it in this space shows that the listeners are already in
    // place.
    if (g_event.closer && std::find(perFrame.begin(), perFrame.end(), g_event.closer) != perFrame.end()) return;
    phEventRegistry* registry = space->getEventRegistry();
    registry->addCallback(ObjectCollision_OnContact, PH_EVENT_COLLISION);
    space->setPhantomListener(registry);
    registry->addCallback(ObjectCollision_OnOverlap, PH_EVENT_PHANTOM);
    g_event.closer = phNew<EventScopeCloser>(MEMCLASS_WORLD);
    VhWorld_RegisterObject(world, g_event.closer);
    space->addPerFrameObject(g_event.closer);
}

int32_t ObjectCollision_OnContact(phEvent* event)
{
    auto* contact = dynamic_cast<phCollisionEvent*>(event);
    if (!contact) return 0;
    const phRigidBody* bodyA = contact->getCollidableBody(0);
    const phRigidBody* bodyB = contact->getCollidableBody(1);
    if (!bodyA || !bodyB) return 0;
    // Has to come before the callbacks, so that an Object_Destroy inside them marks the object
    // instead of freeing a record the second call still reads.
    Object_OpenEventScope();
    Object* a = OwnerOf(bodyA);
    Object* b = OwnerOf(bodyB);
    g_event.kind = kObjectEventContact;
    g_event.bodyA = bodyA;
    g_event.bodyB = bodyB;
    g_event.point = contact->position;
    g_event.normal = contact->normal;
    Call(a, b, 0);
    Call(b, a, 1);
    // Without bodies ObjectCollision_GetClosingSpeed gives 0, so a later caller does not reach
    // bodies that may be gone by then.
    g_event.bodyA = g_event.bodyB = nullptr;
    g_event.point = g_event.normal = phVector4{};
    return 0;
}

int32_t ObjectCollision_OnOverlap(phEvent* event)
{
    auto* overlap = dynamic_cast<phPhantomEvent*>(event);
    if (!overlap || !overlap->first || !overlap->second) return 0;
    const phRigidBody* bodyA = overlap->first->getBody();
    const phRigidBody* bodyB = overlap->second->getBody();
    if (!bodyA || !bodyB) return 0;
    Object_OpenEventScope();
    g_event.kind = kObjectEventPhantom;
    g_event.phantomFlag = overlap->ended;
    ObjectCollision_CallBoth(OwnerOf(bodyA), OwnerOf(bodyB));
    return 0;
}

void ObjectCollision_DispatchContacts(Object* object)
{
    VhWorld* world = Object_GetPhysicsWorld();
    if (!object || !object->body || !world) return;
    phCollisionFacade::LentQueryLists lent(world->sdk->facade);
    phPairList& pairs = (*lent).pairs;
    phPairList& overlaps = (*lent).overlaps;
    phContactList& contacts = (*lent).contacts;
    world->sdk->facade->collideBody(object->body->body, pairs, contacts, overlaps);
    if (pairs.empty()) return;
    g_event.kind = kObjectEventPair;
    // The pairs name collidables of bodies a callback may destroy: the
    // destruction waits until the walk is over.
    Object_HoldDestruction();
    for (const phCollidablePair& pair : pairs)
        ObjectCollision_CallBoth(static_cast<Object*>(VhBody_GetOwnerFromCollidable(pair.first)),
                                 static_cast<Object*>(VhBody_GetOwnerFromCollidable(pair.second)));
    Object_ReleaseDestruction();
}

int32_t ObjectCollision_HasContacts(VhBody* body)
{
    VhWorld* world = Object_GetPhysicsWorld();
    if (!body || !world) return 0;
    // Lists of its own, so a call from inside a Collision callback leaves the pairs
    // ObjectCollision_DispatchContacts is walking untouched.
    phPairList pairs, overlaps;
    phContactList contacts;
    world->sdk->facade->collideBody(body->body, pairs, contacts, overlaps);
    return pairs.empty() ? 0 : 1;
}

void ObjectCollision_CallBoth(Object* a, Object* b)
{
    Call(a, b, 0);
    Call(b, a, 0);
}

uint32_t ObjectCollision_GetEventKind() { return g_event.kind; }

uint32_t ObjectCollision_GetEventFlag() { return g_event.phantomFlag; }

void ObjectCollision_GetContactPoint(GrV3d* out)
{
    if (out) *out = ToV3d(g_event.point);
}

void ObjectCollision_GetContactNormal(GrV3d* out)
{
    if (out) *out = ToV3d(g_event.normal);
}

float ObjectCollision_GetClosingSpeed()
{
    if (!g_event.bodyA || !g_event.bodyB) return 0.0f;
    const phVector4 relative =
        g_event.bodyA->getPointVelocity(g_event.point) - g_event.bodyB->getPointVelocity(g_event.point);
    // With A moving at (0, -3, 0), B at rest and the normal (0, 1, 0) the dot product is -3 and
    // the result 3.
    return std::fabs(phDot(relative, g_event.normal));
}
