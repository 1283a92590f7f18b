#include "physics/dynamics/freeze.h"

#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"

phFreezeChecker::phFreezeChecker(float shortFrequency, float longFrequency)
    : shortPeriod(1.0f / shortFrequency), longPeriod(1.0f / longFrequency)
{
}

phFreezeChecker::~phFreezeChecker() { phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED); }

void phFreezeChecker::postStep(phSubspace* subspace, phWholeAndFraction now)
{
    if (!enabled) return;
    const bool shortDue = (now - lastShortTest) > shortPeriod;
    const bool longDue = (now - lastLongTest) > longPeriod;

    // The pose tests compare snapshots a period apart, which a body in
    // flight passes when the two fall either side of the top of its arc.
    // So every frame also samples each body's speed: one found fast enough
    // to leave the short thresholds within a period, at any frame since the
    // last short test, is moving and does not freeze at this test.  A body
    // that freezes stops: asleep, it reports no velocity, and wakes with
    // no force left over from before.
    for (int32_t c = 0; c < subspace->getNumCollections(); ++c) {
        phRigidCollection* collection = subspace->getCollection(c);
        if (collection->kind != phRigidCollection::KIND_WORLD) continue;
        for (phRigidBody* body : collection->bodies) {
            if (!body->isActive()) continue;
            if (body->outrunsFreezeTest(shortPeriod)) body->freezeOutrun = 1;
            if (!shortDue && !longDue) continue;
            const bool outrun = body->freezeOutrun != 0;
            if (shortDue) body->freezeOutrun = 0;
            if (body->checkFreeze(shortDue, longDue, nullptr) && !outrun) {
                body->setActive(false, true);
                body->linearVelocity = body->angularVelocity = phZeroVector;
                body->force = body->torque = phZeroVector;
            }
        }
    }
    if (shortDue) lastShortTest = now;
    if (longDue) lastLongTest = now;
}
