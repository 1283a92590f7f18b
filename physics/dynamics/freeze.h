// Deactivation: once per frame the freeze checker runs the freeze test on
// every active body of the subspace's world collections when its short or
// long period has elapsed, and deactivates the bodies that stayed still and
// were slow at every frame since the last short test; a body it deactivates
// is stopped (no velocity, force or torque).
#pragma once

#include "physics/dynamics/world.h"

class phFreezeChecker : public phSubspaceObject {
public:
    // Test frequencies in tests per second (the periods are their inverses).
    phFreezeChecker(float shortFrequency, float longFrequency);
    ~phFreezeChecker() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_ACTION; }

    void postStep(phSubspace* subspace, phWholeAndFraction now) override;

    phWholeAndFraction startTime;
    float shortPeriod;
    float longPeriod;
    phWholeAndFraction lastShortTest;
    phWholeAndFraction lastLongTest;
    uint8_t enabled = 1;
};
