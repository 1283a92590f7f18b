/*
 * Carries contact points from pass to pass by storing their witnesses in local frames and placing
 * them in the world again with the current transforms; points that have separated are dropped.
 * refresh and addPoint work on a manifold alone, while the two update functions start from a
 * contact already at the back of the contact list, append the stored points that still hold, and
 * only then decide whether to store the new one.
 */
#include "physics/collide/manifold.h"

void phEraseContactPoint(phContactPointArray& points, size_t i)
{
    // Order is not kept. Loops that erase run from the last index down, so the point moved into
    // place i has already been visited. The array must not be empty.
    points[i] = points.back();
    points.pop_back();
}

static void appendPoint(phContactPointArray& points, const phContactPoint& p)
{
    // Grow by the current size (at least one) rather than the library's own
    // factor, so that small manifolds stay small.
    if (points.size() == points.capacity()) points.reserve(points.size() + std::max<size_t>(points.size(), 1));
    // Capacity goes 0, 1, 2, 4, 8. The reserve above may move the array, so p must not refer to an
    // element of it.
    points.push_back(p);
}

void phContactManifold::reset(float tolerance)
{
    points.clear();
    useCount = 1;
    distanceBound = tolerance * tolerance;
}

void phContactManifold::refresh(const phTransform& worldA, const phTransform& worldB)
{
    for (size_t i = points.size(); i-- > 0;) {
        phContactPoint& p = points[i];
        const phVector4 pA = worldA.transformPosition(p.localA);
        const phVector4 pB = worldB.transformPosition(p.localB);
        const phVector4 gap = pA - pB;
        if (phLengthSquared(gap) < distanceBound) {
            p.position = (pA + pB) * 0.5f;
            // Signed, unlike the length tested above: negative when the gap runs against the
            // stored normal, which is not turned with the bodies.
            p.distance = phDot(gap, p.normal);
        } else {
            phEraseContactPoint(points, i);
        }
    }
}

void phContactManifold::addPoint(const phContactPoint& point)
{
    for (phContactPoint& p : points) {
        if (phLengthSquared(p.position - point.position) < distanceBound && phDot(p.normal, point.normal) > 0.8f) {
            p = point;
            return;
        }
    }
    appendPoint(points, point);
}

bool phKeepsPoint(const phClosestPointSimplex& s)
{
    const auto& a = s.verticesA;
    const auto& b = s.verticesB;
    switch (s.size) {
    // Dropped only when both sides repeat one vertex.
    case 2: return !(a[0] == a[1] && b[0] == b[1]);
    case 3: {
        const bool aSame = a[0] == a[1] && a[1] == a[2];
        const bool bSame = b[0] == b[1] && b[1] == b[2];
        if (aSame || bSame) return true;
        const bool aDistinct = a[0] != a[1] && a[1] != a[2] && a[0] != a[2];
        const bool bDistinct = b[0] != b[1] && b[1] != b[2] && b[0] != b[2];
        // References (1,1,2) against (4,5,5) are kept; (1,2,3) against (4,4,5) are not, since one
        // side is all distinct.
        return !(aDistinct || bDistinct);
    }
    default: return false;
    }
}

void phUpdateConvexManifold(const phTransform& worldA, const phTransform& worldB, phAgentCacheSlot& slot,
                            phContactList& contacts, float tolerance)
{
    // A copy, because the push_back below can reallocate the list.
    const phContactRecord fresh = contacts.back();
    const float tol2 = tolerance * tolerance;
    bool keep = phKeepsPoint(slot.simplex);
    for (size_t i = slot.points.size(); i-- > 0;) {
        const phContactPoint& stored = slot.points[i];
        const phVector4 pA = worldA.transformPosition(stored.localA);
        const phVector4 pB = worldB.transformPosition(stored.localB);
        const float gap2 = phLengthSquared(pA - pB);
        if (gap2 >= tol2) {
            phEraseContactPoint(slot.points, i);
            continue;
        }
        phContactRecord r = fresh;
        r.point.position = (pA + pB) * 0.5f;
        // A length, so never negative; the normal and the other fields come from the new contact.
        r.point.distance = std::sqrt(gap2);
        r.point.localA = stored.localA;
        r.point.localB = stored.localB;
        // Squared form of 4 x tolerance: with 0.1, points under 0.4 apart count as one.
        if (phLengthSquared(r.point.position - fresh.point.position) >= 16.0f * tol2)
            contacts.push_back(r);
        else
            keep = false; // a stored point already stands near the new one
    }
    if (keep) appendPoint(slot.points, fresh.point);
}

void phUpdatePlaneManifold(const phTransform& supportWorld, const phPlacedPlane& plane, phContactManifold& manifold,
                           phContactList& contacts, float tolerance)
{
    const phContactRecord fresh = contacts.back();
    const float tol2 = tolerance * tolerance;
    // The plane's normal in the world: the stored normals point from the
    // second collidable to the first, which for a plane named first is the
    // opposite way, so the midpoint is always found along the plane's own
    // normal.
    const phVector4 worldNormal = plane.world->transformDirection(plane.plane.normal);
    phTransform toPlane;
    plane.world->getInverse(toPlane);
    bool keep = true;
    for (size_t i = manifold.points.size(); i-- > 0;) {
        const phContactPoint& stored = manifold.points[i];
        const phVector4 p = supportWorld.transformPosition(stored.localA);
        const phVector4 q = toPlane.transformPosition(p);
        const float d = phDot(plane.plane.normal, q) - plane.plane.offset;
        // Only height above the plane counts: a vertex that slides sideways or sinks below (d
        // negative) stays.
        if (d >= tolerance) {
            phEraseContactPoint(manifold.points, i);
            continue;
        }
        phContactRecord r = fresh;
        // Halfway between the vertex and the plane: d = 0.02 moves it back by 0.01.
        r.point.position = p - worldNormal * (0.5f * d);
        r.point.distance = d;
        r.point.localA = stored.localA;
        r.point.localB = stored.localB;
        if (phLengthSquared(r.point.position - fresh.point.position) >= 16.0f * tol2)
            contacts.push_back(r);
        else
            keep = false;
    }
    // Stored after the loop, so the new point is never compared with itself.
    if (keep) appendPoint(manifold.points, fresh.point);
}
