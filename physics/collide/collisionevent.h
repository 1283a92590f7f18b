#pragma once
// The event records collision detection sends to a subspace's listeners: one
// collision event per contact, one penetration event per pair left
// interpenetrating, and one phantom event when an overlap with a phantom
// begins and one when it ends. The sender builds a record on its stack; a
// listener keeps nothing but copies.

#include "physics/base/event.h"
#include "physics/base/math.h"
#include "physics/dynamics/contacttracker.h"

class phShape;
class phContactRecord;

class phCollisionEvent : public phEvent, public phContactEventView {
public:
    // The record must outlive the delivery; collidables and geometry are
    // taken from it.
    explicit phCollisionEvent(phContactRecord* record);

    const void* getCollidable(int32_t i) const override;
    phRigidBody* getCollidableBody(int32_t i) const override;
    phVector4 getContactPosition() const override { return position; }
    phVector4 getContactNormal() const override { return normal; }

    phContactRecord* record;
    phShape* first;
    phShape* second;
    phVector4 position;
    phVector4 normal; // from the second collidable to the first
};

class phPenetrationEvent : public phEvent {
public:
    phPenetrationEvent(phShape* a, phShape* b) : phEvent(PH_EVENT_PENETRATION), first(a), second(b) {}
    phShape* first;
    phShape* second;
};

class phPhantomEvent : public phEvent {
public:
    phPhantomEvent(phShape* a, phShape* b, uint32_t hasEnded)
        : phEvent(PH_EVENT_PHANTOM), first(a), second(b), ended(hasEnded)
    {
    }
    phShape* first;
    phShape* second;
    uint32_t ended; // 0: the overlap began, 1: it ended
};
