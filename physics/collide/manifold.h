#pragma once
// Contact manifolds: the few contact points a pair kept from earlier passes,
// re-validated each pass from their local witness points, so that a box can
// rest on a mesh or a plane on more than the one point a closest-point query
// gives per pass.

#include "physics/base/math.h"
#include "physics/primitive/closestpoints.h"
#include "physics/primitive/contact.h"
#include "physics/collide/paircache.h"
#include "physics/primitive/pairtests.h"

#include <cstdint>

class phShape;

// Slot of the implicit pair cache: the manifold of one pair.
struct phContactManifold {
    phContactPointArray points;
    uint32_t useCount = 1;
    float distanceBound = 0.0f; // squared; set to the tolerance squared for a new pair
    uint32_t lastUse = 0;

    // A fresh manifold for a pair that just got the slot.
    void reset(float tolerance);
    // Re-places every stored point from its witnesses on A (`localA`, A's
    // frame) and B (`localB`, B's frame): a point whose witnesses are closer
    // than the distance bound (squared, strictly) gets their midpoint and the
    // gap along its normal; any other point is dropped.
    void refresh(const phTransform& worldA, const phTransform& worldB);
    // Overwrites the first stored point closer than the distance bound
    // (squared, strictly) whose normal makes a dot product above 0.8 with the
    // new one; appends the point when none does.
    void addPoint(const phContactPoint& point);
};

// Removes point i by moving the last point into its place.
void phEraseContactPoint(phContactPointArray& points, size_t i);

// Whether the final simplex of a convex query names a stable feature pair
// worth keeping: an edge against anything but a vertex-vertex pair, a
// triangle with all of one side's references equal, or one with neither
// side's three references all distinct.
bool phKeepsPoint(const phClosestPointSimplex& simplex);

// After a convex-convex contact was appended (the last record of
// `contacts`): reports the slot's other stored points that are still within
// the tolerance and at least 4 x tolerance from the new point, drops those
// that separated, and stores the new point when the simplex says it is
// stable and no stored point stands near it.
void phUpdateConvexManifold(const phTransform& worldA, const phTransform& worldB, phAgentCacheSlot& slot,
                            phContactList& contacts, float tolerance);

// After a plane contact was appended (the last record of `contacts`): the
// stored points are re-measured against the plane from their support
// vertices (`localA` in the frame `supportWorld` places); those within the
// tolerance and at least 4 x tolerance from the new point are reported, the
// others dropped; the new point is stored unless a stored one stands near it.
void phUpdatePlaneManifold(const phTransform& supportWorld, const phPlacedPlane& plane, phContactManifold& manifold,
                           phContactList& contacts, float tolerance);
