/*
 * Builds contact records and marks them unfilled again, keeping their shapes and geometry.
 */
#include "physics/primitive/contact.h"

phContactRecord::phContactRecord(phShape* a, phShape* b, const phContactPoint& p) : first(a), second(b), point(p) {}

void phContactRecord::reset()
{
    point.valid = 0;
    point.featureA = -1;
    point.featureB = -1;
}
