/*
 * Fills a collision event from one contact record and answers listeners' queries for either side.
 */
#include "physics/collide/collisionevent.h"

#include "physics/primitive/contact.h"
#include "physics/dynamics/shape.h"

phCollisionEvent::phCollisionEvent(phContactRecord* r)
    : phEvent(PH_EVENT_COLLISION), record(r), first(r->first), second(r->second), position(r->point.position),
      normal(r->point.normal)
{
}

// Every index but 0, even a negative one, means the second collidable.
const void* phCollisionEvent::getCollidable(int32_t i) const { return i == 0 ? first : second; }

phRigidBody* phCollisionEvent::getCollidableBody(int32_t i) const
{
    const phShape* s = i == 0 ? first : second;
    return s ? s->getBody() : nullptr;
}
