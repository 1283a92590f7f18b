/*
 * Collision shapes of a rigid body: world placement, bounding boxes, ray casts, mass properties
 * and cloning. A shape stores a transform relative to its body and derives the world transform and
 * its inverse on demand, redoing them when the body's version counter has changed. computeAabb has
 * to run before casts that begin with the box test, and for meshes it also fetches the
 * acceleration structures castRay chooses among. Those come from phBvDataCache, which tells the
 * shape when they are gone. Hits go to the query, which may shorten its ray as they arrive.
 * Inertia is kept per unit mass and scaled when asked for.
 */
#include "physics/dynamics/shape.h"

#include "physics/base/monitor.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/dynamics/bvcache.h"
#include "physics/primitive/bvtree.h"
#include "physics/primitive/polytope.h"
#include "physics/primitive/ray.h"
#include "physics/primitive/triangle.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/geometry/boundingsphere.h"
#include "physics/geometry/geometry.h"
#include "physics/geometry/meshmass.h"
#include "physics/geometry/meshpointinside.h"

#include <algorithm>
#include <cmath>

// Ids count up from 0 in creation order. Clones go through the same constructor, so a copy gets an
// id of its own.
uint32_t phShape::s_nextId = 0;
// Read when computeAabb prepares a mesh on a fixed body. Clearing it later does not drop a bvm
// already acquired, and castRay still prefers that one.
uint8_t phBvmShape::s_useBvmForFixedMeshes = 1;

namespace {

// A cube rather than a tight box: around a bounding sphere it stays valid however the body turns,
// which followBody relies on.
void boxAround(phAabb& box, const phVector4& centre, float half)
{
    box.min = {centre.x - half, centre.y - half, centre.z - half};
    box.max = {centre.x + half, centre.y + half, centre.z + half};
}

// Moves each face out by margin. Callers pass half their tolerance, so the boxes of two shapes
// overlap once the gap between them is within the full tolerance.
void grow(phAabb& box, float margin)
{
    box.min = box.min - phVector4(margin, margin, margin);
    box.max = box.max + phVector4(margin, margin, margin);
}

phVector4 midpoint(const phAabb& box) { return (box.min + box.max) * 0.5f; }

// Strict per-axis overlap of a shape's box with the query's current ray box.
bool rayBoxOverlaps(const phAabb& box, const phRay& ray)
{
    // Boxes that merely touch still pass. This is a cheap rejection only: a diagonal ray can
    // overlap the box and miss the shape, so the exact test has to follow. As the box is that of
    // the current ray, a shortened ray rejects more shapes.
    for (int a = 0; a < 3; ++a)
        if (box.min[a] > ray.box.max[a] || box.max[a] < ray.box.min[a]) return false;
    return true;
}

} // namespace

// The default for collidables without a ray test of their own: no hit, and the query is left
// untouched.
bool phCollidable::castRay(phRayQuery&) { return false; }

// ---------------------------------------------------------------------------
// Common record

phShape::phShape(uint32_t kindFlag_, phRigidBody* body_, const phTransform& local, float mass_)
    : kindFlag(kindFlag_), body(body_), id(s_nextId++), localTransform(local), mass(mass_)
{
    // Stays empty until a derived constructor or computeAabb fills it; followBody leaves an empty
    // box alone.
    box.setEmpty();
    unitInertia.setZero();
    localTransform.getInverse(inverseLocalTransform);
    // Points at the body's live transform instead of copying it, so it has to be set again
    // whenever the body pointer changes, as setBody does.
    bodyTransform = body ? &body->transform : nullptr;
    worldTransform.setIdentity();
    inverseWorldTransform.setIdentity();
}

// Runs after the derived destructors, so an object hearing this event can no longer use the
// derived part of the shape, such as the polytope of a mesh.
phShape::~phShape() { phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED); }

// Moving a shape shifts the centre of mass and the inertia of its body, hence the recomputation at
// the end. translate moves the shape without that step.
void phShape::setLocalTransform(const phTransform& transform)
{
    localTransform = transform;
    localTransform.getInverse(inverseLocalTransform);
    bodyTransform = body ? &body->transform : nullptr;
    localChange = -1.0f;
    if (body) body->recomputeMassProperties();
}

// Neither the old nor the new body has its mass properties recomputed here; that is left to the
// caller.
void phShape::setBody(phRigidBody* newBody)
{
    body = newBody;
    bodyTransform = body ? &body->transform : nullptr;
    // A version the body's counter is not expected to hold. Without it, a new body whose counter
    // happened to equal the old one would leave the world transform of the previous body in place.
    bodyTransformVersion = 0xffffffffu;
    updateWorldTransform();
}

void phShape::updateWorldTransform()
{
    if (!body) {
        // Without a body the shape frame is the world frame.
        worldTransform = localTransform;
        inverseWorldTransform = inverseLocalTransform;
        return;
    }
    // The cached pair is reused as long as the counter is unchanged, which makes repeated calls
    // cheap. It also means that whoever changes the body's transform must change transformVersion,
    // or the shape stays behind.
    if (body->transformVersion == bodyTransformVersion) return;
    bodyTransformVersion = body->transformVersion;
    body->transform.multiply(localTransform, worldTransform);
    phTransform inverseBody;
    body->transform.getInverse(inverseBody);
    // The inverse of body x local is inverse(local) x inverse(body), so the order of the factors
    // is swapped compared with the line for worldTransform.
    inverseLocalTransform.multiply(inverseBody, inverseWorldTransform);
}

// boxCentre is in the body frame, like the local transform, so both take the same offset. The
// world box itself is not moved until followBody or computeAabb runs.
void phShape::translate(const phVector4& offset)
{
    localTransform.setTranslation(localTransform.getTranslation() + offset);
    localTransform.getInverse(inverseLocalTransform);
    boxCentre += offset;
    bodyTransformVersion = 0xffffffffu;
}

// A cheap alternative to computeAabb after a move: the box keeps its size and only its centre is
// carried along. This holds under rotation for the cubes that spheres, and meshes and user shapes
// on movable bodies, build around a bounding sphere. Planes are skipped because their boxes reach
// to infinity.
void phShape::followBody()
{
    if (kindFlag == IMPLICIT || !body || box.isEmpty()) return;
    phVector4 half = (box.max - box.min) * 0.5f;
    phVector4 centre = body->transform.transformPosition(boxCentre);
    box.min = centre - half;
    box.max = centre + half;
}

void phShape::copyMassProperties(const phShape& from)
{
    massPropertiesValid = from.massPropertiesValid;
    // When the source has not computed its values yet, the copy is left to compute its own at its
    // first getMassContribution.
    if (!massPropertiesValid) return;
    unitInertia = from.unitInertia;
    centreOfMass = from.centreOfMass;
    volume = from.volume;
    mass = from.mass;
}

bool phShape::getMassContribution(phVector4& centre, phMatrix3& inertia, float& vol)
{
    if (!massPropertiesValid) {
        if (!getMassProperties()) return false;
        massPropertiesValid = 1;
    }
    centre = centreOfMass;
    for (int c = 0; c < 3; ++c) inertia.col[c] = unitInertia.col[c] * mass;
    vol = volume;
    return true;
}

// What the constructors do not take as arguments. Each clone method calls this last, after the
// copy has been built.
void phShape::copyCloneState(phShape& copy) const
{
    copy.cloneWord = cloneWord;
    copy.collisionGroup = collisionGroup;
    copy.phantom = phantom;
}

// Returns the answer of addHit, which castRayTriangles uses to decide whether its local copy of
// the ray must be rebuilt. A subPart of -1 means that no triangle is named.
bool phShape::reportHit(phRayQuery& query, const phShape* shape, float distance, const phVector4& normal,
                        float friction, int32_t subPart)
{
    phRayHit hit;
    hit.distance = distance;
    hit.normal = normal;
    hit.shape = shape;
    hit.friction = friction;
    hit.subPart = subPart;
    return query.addHit(hit);
}

// ---------------------------------------------------------------------------
// Sphere

phSphereShape::phSphereShape(phRigidBody* b, float r, const phTransform& local, float m)
    : phShape(CXIMPLICIT, b, local, m), radius(r)
{
    // A box around the origin until computeAabb places it; casts made before that are tested
    // against this box.
    boxAround(box, phZeroVector, radius);
}

bool phSphereShape::castRay(phRayQuery& query)
{
    const phRay& ray = query.currentRay;
    if (!rayBoxOverlaps(box, ray)) return false;
    updateWorldTransform();
    phVector4 start = inverseWorldTransform.transformPosition(ray.start);
    phVector4 dir = inverseWorldTransform.transformDirection(ray.direction);
    // c runs from the ray start to the centre, b is its length along the ray, and |c|^2 - b^2 is
    // the squared distance of the centre from the ray's line. With radius 1 and the centre 5
    // ahead, b = 5 and disc = 1 - (25 - 25) = 1, so the surface is met at 4 and 6.
    phVector4 c = phZeroVector - start;
    float b = phDot(c, dir);
    float disc = radius * radius - (phLengthSquared(c) - b * b);
    if (disc < 0.0f) return false;
    float s = std::sqrt(disc);
    const float t[2] = {b - s, b + s};
    phVector4 worldCentre = worldTransform.getTranslation();
    float friction = body ? body->friction : 0.0f;
    bool hit = false;
    for (float ti : t) {
        // Entry and exit are both reported when in range. A ray starting at the centre of a unit
        // sphere gives -1 and 1, and only the exit counts. ray refers to the query's current ray,
        // so if the first hit shortens it the second may drop out.
        if (ti < 0.0f || ti > ray.length) continue;
        phVector4 point = query.currentRay.start + query.currentRay.direction * ti;
        reportHit(query, this, ti, phNormalize(point - worldCentre), friction, -1);
        hit = true;
    }
    return hit;
}

void phSphereShape::computeAabb(float tolerance)
{
    updateWorldTransform();
    phVector4 centre = worldTransform.getTranslation();
    boxAround(box, centre, radius + tolerance * 0.5f);
    // Kept in the body frame, by undoing the body's translation and then its rotation, so that
    // followBody can place it again after a move.
    boxCentre =
        body ? phVector4(body->transform.rotation.transposeMultiplyVector(centre - body->transform.getTranslation()))
             : centre;
}

// The point is given in the body frame, not the world frame, here and in the other shapes. A point
// exactly on the surface counts as outside.
bool phSphereShape::containsPoint(const phVector4& point) const
{
    phVector4 p = inverseLocalTransform.transformPosition(point);
    return phLengthSquared(p) < radius * radius;
}

void phSphereShape::getBodyAabb(phAabb& out) const { boxAround(out, localTransform.getTranslation(), radius); }

phShape* phSphereShape::clone(phRigidBody* newBody) const
{
    phSphereShape* copy = phNew<phSphereShape>(MEMCLASS_BODY, newBody, radius, localTransform, mass);
    copy->copyMassProperties(*this);
    copyCloneState(*copy);
    return copy;
}

// Cannot fail. A radius of 0 gives volume 0, and the test on volume then yields zero inertia
// instead of 0/0.
bool phSphereShape::getMassProperties()
{
    const float r3 = radius * radius * radius;
    volume = 3.1415927f * r3 * 1.3333334f;
    centreOfMass = phZeroVector;
    unitInertia.setZero();
    // Solid ball: 2/5 r^2 per unit mass on every axis.
    float d = volume != 0.0f ? (radius * radius + radius * radius) * 3.1415927f * r3 * 0.26666668f / volume : 0.0f;
    for (int i = 0; i < 3; ++i) unitInertia(i, i) = d;
    return true;
}

void phSphereShape::getSupportPoint(phVector4& out, const phVector4& direction)
{
    updateWorldTransform();
    out = worldTransform.getTranslation() + phNormalize(direction) * radius;
}

// ---------------------------------------------------------------------------
// Plane

phPlaneShape::phPlaneShape(phRigidBody* b, const phVector4& n, float d)
    : phShape(IMPLICIT, b, phIdentityTransform, 0.0f), normal(n), distance(d)
{
    // Only the normal is scaled; distance is taken as measured along the unit normal, so n = (0,
    // 2, 0) with d = 3 is the plane y = 3. A zero normal is left as it is to avoid dividing by 0.
    float len = phLength(n);
    if (len != 0.0f) {
        normal = n * (1.0f / len);
        normal.w = n.w;
    }
    cloneWord = 0;
    computeAabb(0.1f);
}

bool phPlaneShape::castRay(phRayQuery& query)
{
    const phRay& ray = query.currentRay;
    updateWorldTransform();
    // Signed distances of the two ends from the plane. Ends on the same side miss; a crossing in
    // either direction counts. Starting 3 above and ending 1 below on a ray of length 4 gives t =
    // 4 x 3 / (3 + 1) = 3. The unbounded box would reject almost nothing, so no box test comes
    // first.
    float d0 = phDot(normal, inverseWorldTransform.transformPosition(ray.start)) - distance;
    float d1 = phDot(normal, inverseWorldTransform.transformPosition(ray.end)) - distance;
    if (d0 * d1 > 0.0f) return false;
    // d0 = d1 = 0 (a ray lying in the plane) gives 0/0; the hit is then at
    // the start.
    float t = d0 != d1 ? ray.length * d0 / (d0 - d1) : 0.0f;
    reportHit(query, this, t, normal, body ? body->friction : 0.0f, -1);
    return true;
}

void phPlaneShape::computeAabb(float tolerance)
{
    updateWorldTransform();
    phVector4 n = worldTransform.rotation.multiplyVector(normal);
    // The world origin seen from the shape frame gives the plane's signed distance from that
    // origin along n, and so the point of the plane nearest to it.
    phVector4 originLocal = inverseWorldTransform.transformPosition(phZeroVector);
    phVector4 point = n * (distance - phDot(normal, originLocal));
    box.min = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    box.max = {FLT_MAX, FLT_MAX, FLT_MAX};
    const float half = tolerance * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        // The box can be bounded only when the world normal lies exactly along an axis; the
        // slightest tilt leaves it infinite on all sides. The solid side is the one the normal
        // points away from: normal (0, 1, 0) with distance 2 and tolerance 0.1 gives max.y = 2.05
        // and leaves min.y unbounded.
        if (n[o1] != 0.0f || n[o2] != 0.0f) continue;
        if (n[axis] == 1.0f) box.max[axis] = point[axis] + half;
        if (n[axis] == -1.0f) box.min[axis] = point[axis] - half;
    }
}

bool phPlaneShape::containsPoint(const phVector4& point) const
{
    return phDot(normal, inverseLocalTransform.transformPosition(point)) < distance;
}

void phPlaneShape::getBodyAabb(phAabb& out) const
{
    out.min = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    out.max = {FLT_MAX, FLT_MAX, FLT_MAX};
    for (int axis = 0; axis < 3; ++axis) {
        const int o1 = (axis + 1) % 3, o2 = (axis + 2) % 3;
        if (normal[o1] != 0.0f || normal[o2] != 0.0f) continue;
        // The margin equals half of the 0.1 tolerance the constructor passes to computeAabb.
        if (normal[axis] == 1.0f) out.max[axis] = distance + 0.05f;
        if (normal[axis] == -1.0f) out.min[axis] = -(distance + 0.05f);
    }
}

phShape* phPlaneShape::clone(phRigidBody* newBody) const
{
    phPlaneShape* copy = phNew<phPlaneShape>(MEMCLASS_BODY, newBody, normal, distance);
    copyCloneState(*copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Heightfield

phHeightFieldShape::phHeightFieldShape(phRigidBody* b, phHeightField* field, const phTransform& local, uint8_t byte)
    : phShape(HEIGHTFIELD, b, phIdentityTransform, 0.0f), heightField(field), flagByte(byte)
{
    // The base is built with the identity and the real placement is set here, so a body, if given,
    // recomputes its mass properties as well.
    setLocalTransform(local);
}

namespace {

// The field's own ray test on a ray in the field's frame: a steep ray reads
// the height under its start, any other compares both ends with the surface.
bool heightFieldRay(phHeightField& field, const phRay& ray, float& distance, phVector4& normal)
{
    // Within about 8 degrees of the vertical the ray is treated as vertical, so the height
    // difference is used directly as the distance: starting at y = 10 over a height of 4 and going
    // down gives 6. A start already past the surface in the ray's direction gives a negative t and
    // misses.
    if (std::fabs(ray.direction.y) > 0.99f) {
        float h;
        field.getHeightAndNormal(ray.start.x, ray.start.z, h, normal);
        float t = ray.direction.y > 0.0f ? h - ray.start.y : ray.start.y - h;
        if (t < 0.0f || t > ray.length) return false;
        distance = t;
        return true;
    }
    float h0 = field.getHeight(ray.start.x, ray.start.z);
    float h1 = field.getHeight(ray.end.x, ray.end.z);
    // Only the ends are compared, so a ray that enters and leaves the ground between them counts
    // as a miss. Because the ends lie on different sides, the two gaps below cannot be equal and
    // the division is never by 0.
    if ((h0 < ray.start.y) == (h1 < ray.end.y)) return false;
    // The gap to the surface is taken as changing linearly along the ray, which is exact over flat
    // ground and an estimate elsewhere. 3 above at the start and 1 below at the end give f = 3 /
    // 4.
    float f = (ray.start.y - h0) / ((ray.start.y - h0) - (ray.end.y - h1));
    phVector4 p = ray.start + ray.direction * (f * ray.length);
    float h;
    field.getHeightAndNormal(p.x, p.z, h, normal);
    distance = f * ray.length;
    return true;
}

} // namespace

bool phHeightFieldShape::castRay(phRayQuery& query)
{
    const phRay& ray = query.currentRay;
    if (!rayBoxOverlaps(box, ray) || !heightField) return false;
    updateWorldTransform();
    // The distance found in the field's frame is reported unchanged as the world distance, which
    // requires transforms that keep lengths.
    phRay local(ray, inverseWorldTransform);
    float distanceHit = 0.0f;
    phVector4 n = phZeroVector;
    float friction = -1.0f;
    if (!heightFieldRay(*heightField, local, distanceHit, n)) return false;
    if (friction == -1.0f) friction = body ? body->friction : 0.0f;
    reportHit(query, this, distanceHit, worldTransform.rotation.multiplyVector(n), friction, -1);
    return true;
}

void phHeightFieldShape::computeAabb(float tolerance)
{
    updateWorldTransform();
    // The field spans from the origin of its own frame to extent, so its corner, not its middle,
    // sits at the local translation.
    box.min = phZeroVector;
    box.max = heightField ? heightField->extent : phZeroVector;
    phAabbTransformBy(box, worldTransform);
    grow(box, tolerance * 0.5f);
    boxCentre = body
                    ? body->transform.rotation.transposeMultiplyVector(midpoint(box) - body->transform.getTranslation())
                    : midpoint(box);
}

void phHeightFieldShape::getBodyAabb(phAabb& out) const
{
    out.min = localTransform.getTranslation();
    out.max = out.min + (heightField ? heightField->extent : phZeroVector);
}

phShape* phHeightFieldShape::clone(phRigidBody* newBody) const
{
    phHeightFieldShape* copy =
        phNew<phHeightFieldShape>(MEMCLASS_BODY, newBody, heightField, phIdentityTransform, uint8_t(0));
    copyCloneState(*copy);
    return copy;
}

// ---------------------------------------------------------------------------
// User-defined

phUserShape::phUserShape(phRigidBody* b, const phVector4& centre, const phMatrix3& inertia, float m, float vol,
                         const phTransform& local, phUserShapeHandler* h)
    : phShape(UserDefined, b, local, m), handler(h)
{
    centreOfMass = centre;
    unitInertia = inertia;
    volume = vol;
}

// The handler receives the query as it is, in world space and without a box test, whereas
// containsPoint passes it a point in the shape's frame.
bool phUserShape::castRay(phRayQuery& query) { return handler && handler->castRay(query); }

void phUserShape::computeAabb(float tolerance)
{
    if (!handler) return;
    updateWorldTransform();
    // A body that can turn gets a cube around the bounding sphere, which followBody can carry
    // along. A fixed one gets the tighter box of the handler. Past this branch the body is known
    // to exist, so the last line needs no test for null.
    if (!body || !body->isFixed()) {
        float r = 0.0f;
        phVector4 c = phZeroVector;
        handler->getBoundingSphere(r, c);
        boxCentre = localTransform.transformPosition(c);
        boxAround(box, worldTransform.transformPosition(c), r + tolerance * 0.5f);
        return;
    }
    handler->getAabb(box);
    phAabbTransformBy(box, worldTransform);
    grow(box, tolerance * 0.5f);
    boxCentre = body->transform.rotation.transposeMultiplyVector(midpoint(box) - body->transform.getTranslation());
}

bool phUserShape::containsPoint(const phVector4& point) const
{
    return handler && handler->containsPoint(inverseLocalTransform.transformPosition(point));
}

void phUserShape::getBodyAabb(phAabb& out) const
{
    out.setEmpty();
    if (!handler) return;
    handler->getAabb(out);
    phAabbTransformBy(out, localTransform);
}

// The copy uses the same handler object as the original, so the handler has to outlive both.
phShape* phUserShape::clone(phRigidBody* newBody) const
{
    phUserShape* copy =
        phNew<phUserShape>(MEMCLASS_BODY, newBody, centreOfMass, unitInertia, mass, volume, localTransform, handler);
    copyCloneState(*copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Geometry shape

phBvmShape::phBvmShape(phRigidBody* b, phGeometry* g, const phTransform& local, float m, uint32_t flag)
    : phShape(flag, b, local, m), geometry(g)
{
}

// Only the polytope is deleted, as the shape built it itself. The other structures are handles to
// data held by the cache.
phBvmShape::~phBvmShape()
{
    phBvDataCache::detachShape(this);
    delete polytope;
}

uint32_t phBvmShape::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event)
{
    // The cache tells its shapes when it frees the data of their geometry
    // (geometry destroyed) or when it dies itself: the handles are dropped
    // without a release, as the references are gone with the data.
    if (event == PH_LINK_EVENT_DESTROYED ||
        (event == PH_LINK_EVENT_BV_DATA_FREED && static_cast<phBvDataCache*>(object)->getFreedGeometry() == geometry)) {
        bvm = nullptr;
        kdop = nullptr;
        obbTree = nullptr;
        obb = nullptr;
        connectivity = nullptr;
    }
    // Freed geometry data leaves the link to the cache in place, so new structures can be acquired
    // later; only the death of the cache ends it. The polytope is kept in both cases, since it
    // does not come from the cache.
    if (event == PH_LINK_EVENT_DESTROYED) linkedToCache = false;
    return 0;
}

// The pattern of the four methods after it too: build the data in the cache, take a handle to it,
// then attach the shape so that onLinkEvent hears when the data is freed. Without the attachment
// the handle could dangle. A handle already held makes the call free, so computeAabb can make it
// each time.
void phBvmShape::ensureBvm()
{
    if (bvm || !geometry) return;
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildBvm(*geometry);
    bvm = cache->acquireBvm(*geometry);
    phBvDataCache::attachShape(this);
}

void phBvmShape::ensureKdop()
{
    if (kdop || !geometry) return;
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildKdop(*geometry);
    kdop = cache->acquireKdop(*geometry);
    phBvDataCache::attachShape(this);
}

void phBvmShape::ensureObbTree()
{
    if (obbTree || !geometry) return;
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildObbTree(*geometry);
    obbTree = cache->acquireObbTree(*geometry);
    phBvDataCache::attachShape(this);
}

void phBvmShape::ensureObb()
{
    if (obb || !geometry) return;
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildObb(*geometry);
    obb = cache->acquireObb(*geometry);
    phBvDataCache::attachShape(this);
}

void phBvmShape::ensureConnectivity()
{
    if (connectivity || !geometry) return;
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildConnectivity(*geometry);
    connectivity = cache->acquireConnectivity(*geometry);
    phBvDataCache::attachShape(this);
}

void phBvmShape::ensurePolytope()
{
    if (polytope || polytopeTried || !geometry) return;
    // Set before building so that a geometry that yields no polytope is tried once and not at
    // every call. Callers must therefore expect polytope to be null after this method.
    polytopeTried = true;
    phPolytope* p = phNew<phPolytope>(MEMCLASS_COLLISION);
    if (p->build(geometry->getVertices(), geometry->getVertexCount(), geometry->getTriangles(),
                 geometry->getTriangleCount()))
        polytope = p;
    else
        delete p;
}

// Needs a geometry and an index below its vertex count; neither is checked.
phVector4 phBvmShape::getVertexWorld(uint32_t i)
{
    updateWorldTransform();
    return worldTransform.transformPosition(geometry->getVertices()[i]);
}

phVector4 phBvmShape::getVertexBody(uint32_t i) const
{
    return localTransform.transformPosition(geometry->getVertices()[i]);
}

// ---------------------------------------------------------------------------
// Geometry shape ray casts

float phBvmShape::getShortCastLimit() const
{
    // The subspace keeps the long-ray threshold (1.5 unless changed).
    float threshold = 1.5f;
    if (body && body->owner && body->owner->owner) threshold = body->owner->owner->reserved;
    // With the default threshold the limit is 2 x 1.5 = 3, so in automatic mode a ray of length 3
    // still takes the short cast and a longer one the long cast.
    return 2.0f * threshold;
}

// Picks the fastest structure present and builds none itself: a bvm first, then for convex shapes
// the kdop tree (fixed body, at least 50 triangles) or a plain loop, and for other meshes the kdop
// tree, the OBB tree or the plain loop. Before computeAabb has prepared anything, all triangles
// are tested.
bool phBvmShape::castRay(phRayQuery& query)
{
    if (!geometry) return false;
    const float friction = body ? body->friction : 0.0f;
    updateWorldTransform();
    if (bvm) return castRayBvm(query, friction);
    const bool fixed = body && body->isFixed();
    if (kindFlag == CXGEOMETRIC) {
        const bool viaKdop = geometry->getTriangleCount() >= 50 && fixed && kdop;
        return castRayTriangles(query, friction, nullptr, viaKdop ? kdop : nullptr, !viaKdop);
    }
    if (fixed && kdop) return castRayTriangles(query, friction, nullptr, kdop, false);
    if (obbTree) return castRayTriangles(query, friction, obbTree, nullptr, false);
    return castRayTriangles(query, friction, nullptr, nullptr, false);
}

bool phBvmShape::castRayBvm(phRayQuery& query, float friction)
{
    const phBvmCode* code = static_cast<const phBvmCode*>(bvm);
    const phRay& ray = query.currentRay;
    const phVector4 start = inverseWorldTransform.transformPosition(ray.start);
    const phVector4 end = inverseWorldTransform.transformPosition(ray.end);
    const uint32_t mode = query.fullRay.mode;
    // The choice looks at the full ray, not the current one, so it does not flip from one shape to
    // the next as hits shorten the current ray.
    const bool longCast =
        mode == phRay::MODE_LONG_BVM || (mode == phRay::MODE_AUTOMATIC && query.fullRay.length > getShortCastLimit());

    if (longCast) {
        static phMonitor* s_timer;
        phTimerScope timing(s_timer, "/Timer/Functions/Bvm Long Raycast");
        phBvmRayHit hit;
        // The long cast yields a single hit, with its place given as a fraction of the segment
        // from start to end.
        if (!phBvmLongRayCast().cast(geometry, code, start, end, &hit)) return false;
        const phVector4 normal = phNormalize(phVector4(hit.normal[0], hit.normal[1], hit.normal[2]));
        reportHit(query, this, hit.fraction * ray.length, worldTransform.transformDirection(normal), friction,
                  static_cast<int32_t>(hit.key));
        return true;
    }

    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "/Timer/Functions/Bvm Short Raycast");
    phBvmCollectedKey inlineKeys[128];
    phArray<phBvmCollectedKey> candidates(inlineKeys, 128);
    const float s3[3] = {start.x, start.y, start.z}, e3[3] = {end.x, end.y, end.z};
    phBvmShortRayCast().collectKeys(code, s3, e3, 0.0f, &candidates);
    // A triangle the compiler cut into pieces comes once per piece reached;
    // it is tested (and reported) once.
    std::sort(candidates.data, candidates.data + candidates.size,
              [](const phBvmCollectedKey& x, const phBvmCollectedKey& y) { return x.key < y.key; });
    const phVector4* v = geometry->getVertices();
    const uint32_t vertexCount = geometry->getVertexCount();
    bool any = false;
    for (int32_t i = 0; i < candidates.size; ++i) {
        const uint32_t key = candidates.data[i].key;
        // Sorting has put equal keys side by side: 7, 3, 7 becomes 3, 7, 7, and the second 7 is
        // skipped.
        if (i > 0 && key == candidates.data[i - 1].key) continue;
        // Keys come from the compiled code and indices from the mesh, so both are checked before
        // they are used to read the arrays.
        if (key >= geometry->getTriangleCount()) continue;
        const uint16_t* tri = geometry->getTriangle(key);
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        const phVector4 a = v[tri[0]], b = v[tri[1]], c = v[tri[2]];
        // Not normalised: its length is twice the triangle's area. d0 and d1 carry the same
        // factor, which cancels in f. A triangle without area gives a zero n, so d0 = d1 = 0 and
        // the next test drops it.
        const phVector4 n = phCross(c - b, a - b);
        const float offset = phDot(n, a);
        const float d0 = phDot(n, start) - offset, d1 = phDot(n, end) - offset;
        if (std::fabs(d0 - d1) < 1e-6f) continue;
        // Accepts a crossing from either side, so back faces are hit too. The reported normal
        // follows the winding of the triangle and is not turned towards the ray.
        if (!((d0 <= 0.0f && d1 >= 0.0f) || (d0 >= 0.0f && d1 <= 0.0f))) continue;
        const float f = d0 / (d0 - d1);
        const phVector4 p = start * (1.0f - f) + end * f;
        // Each edge product below is n squared times the share of the triangle lying opposite, and
        // the three shares add up to 1. The tolerance thus lets a share fall to -0.0001 whatever
        // the triangle's size, so a ray along a shared edge does not slip between two triangles.
        const float tolerance = -0.0001f * phLengthSquared(n);
        const phVector4 corners[3] = {a, b, c};
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e)
            inside = phDot(phCross(corners[e] - p, corners[(e + 1) % 3] - p), n) >= tolerance;
        if (!inside) continue;
        // The distance is measured along the ray the segment was cut from:
        // the current ray, which a query may have shortened.
        reportHit(query, this, f * ray.length, worldTransform.transformDirection(phNormalize(n)), friction,
                  static_cast<int32_t>(key));
        any = true;
    }
    return any;
}

bool phBvmShape::castRayTriangles(phRayQuery& query, float friction, const phObbTree* viaObbTree,
                                  const phBvNodeTree* viaKdop, bool convexTest)
{
    phRay local(query.currentRay, inverseWorldTransform);
    const phVector4* v = geometry->getVertices();
    const uint32_t vertexCount = geometry->getVertexCount();
    const uint16_t* triangles = geometry->getTriangles();

    // The triangles to test: those whose volumes the ray enters, or all.
    phTriangleList listed;
    const bool viaTree = viaObbTree || viaKdop;
    if (viaObbTree) phObbTree::castRay(viaObbTree->root, local, listed);
    if (viaKdop) phBvNodeTree::castRay(viaKdop->root, local, listed);
    // An empty list means the ray entered no volume of the tree. Without a tree the list is empty
    // as well, but then all triangles are tested.
    if (viaTree && listed.empty()) return false;
    const uint32_t count = viaTree ? static_cast<uint32_t>(listed.size()) : geometry->getTriangleCount();

    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t* tri = viaTree ? listed[i] : geometry->getTriangle(i);
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        const phVector4 a = v[tri[0]], b = v[tri[1]], c = v[tri[2]];
        phVector4 n;
        const float offset = phPlaneFromTriangle(a, b, c, n);
        float d0 = phDot(n, local.start) - offset, d1 = phDot(n, local.end) - offset;
        if (convexTest) {
            // Snaps an end that lies almost on the face to exactly on it, so that rounding cannot
            // push it to the wrong side and lose the hit.
            if (std::fabs(d0) < 1e-6f) d0 = 0.0f;
            if (std::fabs(d1) < 1e-6f) d1 = 0.0f;
        }
        if (std::fabs(d0 - d1) < 1e-6f) continue;
        if (!((d0 <= 0.0f && d1 >= 0.0f) || (d0 >= 0.0f && d1 <= 0.0f))) continue;
        const float t = d0 / (d0 - d1) * local.length;
        const phVector4 p = local.getPointAt(t);
        if (convexTest) {
            // Edges count as inside, since only a negative product rejects the point. m follows
            // the winding a, b, c, so the test works for both windings.
            const phVector4 m = phCross(c - b, a - b);
            if (phDot(phCross(a - p, b - p), m) < 0.0f || phDot(phCross(b - p, c - p), m) < 0.0f ||
                phDot(phCross(c - p, a - p), m) < 0.0f)
                continue;
        } else if (!phPointInTriangle(p, a, b, c)) {
            continue;
        }
        // The tree lists pointers into the geometry's index array, three indices to a triangle, so
        // an offset of 12 is triangle 4. The plain loop reports -1.
        const int32_t subPart = viaTree ? static_cast<int32_t>((tri - triangles) / 3) : -1;
        // When the query accepts the hit it may have shortened its ray. Rebuilding the local ray
        // makes later triangles beyond that hit fail the side test, and keeps t in step with the
        // length it is scaled by.
        if (reportHit(query, this, t, worldTransform.transformDirection(n), friction, subPart))
            local = phRay(query.currentRay, inverseWorldTransform);
        any = true;
        // A convex shape whose ray has shrunk to length 0 was hit right at the start, and nothing
        // can be nearer.
        if (query.stopAtFirstHit || (convexTest && local.length == 0.0f)) return true;
    }
    return any;
}

void phBvmShape::computeAabb(float tolerance)
{
    if (!geometry) return;
    phBvDataCache::getInstance()->lookupPre(*geometry);
    updateWorldTransform();
    const bool fixed = body && body->isFixed();
    if (!fixed) {
        phVector4 centre;
        float r = 0.0f;
        // The sphere is computed in the geometry's own frame, so its size does not depend on the
        // pose and the cube around it holds for any rotation.
        phComputeBoundingSphere(geometry->getVertices(), geometry->getVertexCount(), centre, r);
        boxCentre = localTransform.transformPosition(centre);
        boxAround(box, worldTransform.transformPosition(centre), r + tolerance * 0.5f);
    } else {
        box.setEmpty();
        // A fixed body does not turn, so a tight box over all the transformed vertices is worth
        // its cost.
        for (uint32_t i = 0; i < geometry->getVertexCount(); ++i) box.includePoint(getVertexWorld(i));
        grow(box, tolerance * 0.5f);
        boxCentre = body->transform.rotation.transposeMultiplyVector(midpoint(box) - body->transform.getTranslation());
    }
    // The structures follow from the shape's kind and from whether the body is fixed at this
    // moment. A body fixed later gets its bvm or kdop tree at the next call, while structures
    // acquired earlier are kept.
    if (kindFlag == CXGEOMETRIC) {
        ensureObb();
        ensureConnectivity();
    } else if (fixed) {
        if (s_useBvmForFixedMeshes)
            ensureBvm();
        else
            ensureKdop();
    } else {
        ensureObbTree();
    }
}

void phBvmShape::getBodyAabb(phAabb& out) const
{
    out.setEmpty();
    if (!geometry) return;
    for (uint32_t i = 0; i < geometry->getVertexCount(); ++i) out.includePoint(getVertexBody(i));
}

bool phBvmShape::containsPoint(const phVector4& point) const
{
    if (!geometry) return false;
    return phGeometryContainsPoint(*geometry, inverseLocalTransform.transformPosition(point), {1.0f, 0.0f, 0.0f}, 0) !=
           0;
}

// The geometry is shared, but the copy acquires its own handles for what the original holds, and
// builds its own polytope because each shape deletes the one it has. Copying the mass properties
// saves going through the whole mesh again.
phShape* phBvmShape::clone(phRigidBody* newBody) const
{
    phBvmShape* copy = phNew<phBvmShape>(MEMCLASS_BODY, newBody, geometry, localTransform, mass, kindFlag);
    if (bvm) copy->ensureBvm();
    if (kdop) copy->ensureKdop();
    if (obbTree) copy->ensureObbTree();
    if (obb) copy->ensureObb();
    if (connectivity) copy->ensureConnectivity();
    if (polytope) copy->ensurePolytope();
    copy->copyMassProperties(*this);
    copyCloneState(*copy);
    return copy;
}

bool phBvmShape::getMassProperties()
{
    if (!geometry) return false;
    // Asked for with mass 1, because getMassContribution multiplies the inertia by the shape's
    // mass.
    phComputeGeometryInertia(*geometry, 1.0f, centreOfMass, unitInertia, volume);
    // A mesh whose centre comes out infinite or NaN would spoil the body's whole motion state. It
    // gets a centre at the origin and the same inertia about every axis instead: with mass 3, 3 x
    // 5.3333335 = 16. The volume stays as computed.
    if (!std::isfinite(centreOfMass.x) || !std::isfinite(centreOfMass.y) || !std::isfinite(centreOfMass.z)) {
        centreOfMass = phZeroVector;
        unitInertia = phIdentityMatrix3;
        for (int c = 0; c < 3; ++c) unitInertia.col[c] = unitInertia.col[c] * 5.3333335f;
    }
    return true;
}

void phUserShapeHandler::collide(phShape*, phShape*, float, bool& overlap,
                                 std::vector<phContactPoint, phStlAllocator<phContactPoint>>&)
{
    // A handler that does not override this never touches anything; the contact list is left as it
    // was.
    overlap = false;
}

// The default adds nothing to either list, so a caller sees a field without triangles.
void phHeightField::getTriangles(const phAabb&, std::vector<uint16_t, phStlAllocator<uint16_t>>&,
                                 std::vector<phVector4, phStlAllocator<phVector4>>&)
{
}

// Points are in the field's frame, and both output arrays need room for count entries. Returns
// true when at least one point lies below the surface; a point exactly on it does not count, and a
// count of 0 gives false.
bool phHeightField::queryVertices(const phVector4* points, uint32_t count, float, float* distances, phVector4* normals)
{
    bool below = false;
    for (uint32_t i = 0; i < count; ++i) {
        const phVector4& p = points[i];
        normals[i] = {0.0f, 1.0f, 0.0f};
        // Points outside the field get the largest distance and an upward normal, so they never
        // read as below. The border itself belongs to the field.
        if (p.x < 0.0f || p.z < 0.0f || p.x > extent.x || p.z > extent.z) {
            distances[i] = FLT_MAX;
            continue;
        }
        float height = 0.0f;
        getHeightAndNormal(p.x, p.z, height, normals[i]);
        // The vertical gap measured across the local tangent plane.
        distances[i] = (p.y - height) * normals[i].y;
        // On a 45 degree slope normals[i].y is about 0.707, so a point 1 above the ground has a
        // distance of about 0.707. With an upward normal the sign stays that of the vertical gap.
        below |= distances[i] < 0.0f;
    }
    return below;
}
