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
    if (!shortDue && !longDue) return;

    for (int32_t c = 0; c < subspace->getNumCollections(); ++c) {
        phRigidCollection* collection = subspace->getCollection(c);
        if (collection->kind != phRigidCollection::KIND_WORLD) continue;
        for (phRigidBody* body : collection->bodies) {
            if (body->isActive() && body->checkFreeze(shortDue, longDue, nullptr)) body->setActive(false, true);
        }
    }
    if (shortDue) lastShortTest = now;
    if (longDue) lastLongTest = now;
}
