/*
 * Keeps a rigid body's motion state about its centre of mass, carries it through a step and forms
 * its mass properties from its shapes. The centre, rotation and local inertia are the source; the
 * packed transform and the world inverse inertia follow from them through updateDerivedState,
 * which has to run after a change to any of them. Shapes follow in a separate call, which
 * integrate and the state vector setters leave to the caller. Adding a shape with mass leads
 * through recomputeMassProperties to a moved centre and a new inertia, while a massless one turns
 * the body immovable. The state stored by saveState feeds both setTime and the freeze prediction.
 */
#include "physics/dynamics/rigidbody.h"

#include <cmath>

#include "physics/base/monitor.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/world.h"

// ---------------------------------------------------------------------------
// phEntity

phEntity::phEntity(const phEntity& other)
    : phBroadcasterBase(other), time(other.time), flags(other.flags), activationCount(other.activationCount),
      owner(other.owner), userData(other.userData)
{
}

void phEntity::setActive(bool active, bool notify)
{
    // Only activation is refused for a fixed body; deactivation still goes through, so the flag
    // can be cleared whatever the body's state.
    if (active && isFixed()) return;
    flags = active ? (flags | FLAG_ACTIVE) : (flags & ~FLAG_ACTIVE);
    if (owner && notify && owner->owner) owner->owner->setBodyActive(this, active);
}

// Writes the flags directly, so the owner is not told that the body went inactive.
void phEntity::makeFixed() { flags = (flags | FLAG_FIXED) & ~FLAG_ACTIVE; }

void phEntity::setFrozen(bool frozen)
{
    // The frozen flag changes before setActive notifies the owner, so whatever that call reaches
    // sees the new state. Unfreezing a fixed body clears this flag but does not activate it.
    flags = frozen ? (flags | FLAG_FROZEN) : (flags & ~FLAG_FROZEN);
    setActive(!frozen, true);
}

// ---------------------------------------------------------------------------
// phRigidBody

namespace {

// q += 0.5 h (0, w) q, normalised: one Euler step of the orientation.
phQuaternion advanceRotation(const phQuaternion& q, const phVector4& w, float h)
{
    // The spin stands on the left of the product because w is in world axes. From the identity
    // with w = 2 about z and h = 0.1, z becomes 0.1 and w stays 1, which after normalising is a
    // turn of 2 atan(0.1), about 0.1993 instead of 0.2. Without normalising, the length would grow
    // with every step.
    phQuaternion spin(0.0f, w.x, w.y, w.z), rate;
    spin.multiply(q, rate);
    phQuaternion out(q.w + 0.5f * h * rate.w, q.x + 0.5f * h * rate.x, q.y + 0.5f * h * rate.y,
                     q.z + 0.5f * h * rate.z);
    out.normalize();
    return out;
}

// R m R^T with R the rotation of q.
phMatrix3 rotatedTensor(const phMatrix3& m, const phQuaternion& q)
{
    phMatrix3 r, rt, tmp, out;
    q.toMatrix3(r);
    rt = r;
    rt.transpose();
    r.multiply(m, tmp);
    tmp.multiply(rt, out);
    return out;
}

// Tells a usable inverse from one that holds infinities or NaN, which would otherwise spread into
// the velocities.
bool allFinite(const phMatrix3& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(m(r, c))) return false;
    return true;
}

phMatrix3 scaled(const phMatrix3& m, float s)
{
    phMatrix3 out = m;
    for (int c = 0; c < 3; ++c) out.col[c] = m.col[c] * s;
    return out;
}

} // namespace

phRigidBody::phRigidBody() { updateDerivedState(); }

// The memberwise copy holds the same shape pointers as the original, and the destructor deletes
// what the list holds. The copy's list therefore has to be replaced, as clone does, before either
// body is destroyed.
phRigidBody::phRigidBody(const phRigidBody& other) = default;

phRigidBody::~phRigidBody()
{
    // Linked objects hear of the destruction first, while the shapes still exist.
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    for (phShape* shape : shapes) delete shape;
    shapes.clear();
}

// The world inverse inertia is R I^-1 R^T, with R read back from the packed rotation just written,
// so that it agrees with the transform. The version rises on each call, even when nothing moved.
void phRigidBody::updateDerivedState()
{
    rotation.toPackedRotation(transform.rotation);
    transform.setTranslation(centreOfMass);
    phMatrix3 r, rt, tmp;
    r.setFromPackedRotation(transform.rotation);
    rt = r;
    rt.transpose();
    r.multiply(invInertiaLocal, tmp);
    tmp.multiply(rt, invInertiaWorld);
    ++transformVersion;
}

void phRigidBody::setActive(bool active, bool notify)
{
    if (active && notify) {
        // The squared distance from such a snapshot overflows to infinity, so the next freeze test
        // against it fails and takes a fresh one. A woken body thus has to prove itself still
        // again from where it is now.
        freezeSnapshotAPosition = {FLT_MAX, FLT_MAX, FLT_MAX};
        freezeSnapshotBPosition = {FLT_MAX, FLT_MAX, FLT_MAX};
    }
    phEntity::setActive(active, notify);
}

void phRigidBody::setFrozen(bool frozen)
{
    // Motion is cleared on unfreezing as well as on freezing, so a released body starts from rest.
    linearVelocity = angularVelocity = force = torque = phZeroVector;
    phEntity::setFrozen(frozen);
}

// Appends without clearing `out`; the body goes on owning the shapes.
void phRigidBody::collectShapes(std::vector<phShape*>& out) const
{
    out.insert(out.end(), shapes.begin(), shapes.end());
}

void phRigidBody::setTime(float t)
{
    if (!isMovable() || t == time) return;
    if (t == 0.0f) {
        centreOfMass = savedCentreOfMass;
        rotation = savedRotation;
    } else {
        float s = t * lastStepLength;
        centreOfMass = savedCentreOfMass + savedLinearVelocity * s;
        rotation = advanceRotation(savedRotation, savedAngularVelocity, s);
    }
    updateDerivedState();
    updateShapeTransforms();
    time = t;
}

phRigidBody* phRigidBody::clone() const
{
    phRigidBody* copy = phNew<phRigidBody>(MEMCLASS_BODY, *this);
    // The copy constructor has taken over the flags, owner pointer and saved state; only the
    // current motion and the gathered forces are dropped.
    copy->linearVelocity = copy->angularVelocity = copy->force = copy->torque = phZeroVector;
    // A shape belongs to one body: the copy gets clones, never the originals.
    copy->shapes.clear();
    for (const phShape* shape : shapes) copy->shapes.push_back(shape->clone(copy));
    return copy;
}

phVector4 phRigidBody::getPointVelocity(const phVector4& point) const
{
    return linearVelocity + phCross(angularVelocity, point - centreOfMass);
}

phVector4 phRigidBody::getStepVelocity() const
{
    // A step saves the velocity it starts its move with, after the
    // resolution has met the contacts, and moves by it.
    return isActive() && isMovable() ? savedLinearVelocity : phZeroVector;
}

// Gives K = I/m - [r] Iw^-1 [r], which turns an impulse at the point into the velocity change
// there. With inverse mass 0.5, inverse inertia 2 on each axis and r = (1, 0, 0), K is diagonal
// with 0.5, 2.5 and 2.5: a push along r causes no turn, a push across it does.
phMatrix3 phRigidBody::getInvMassMatrixAtPoint(const phVector4& point) const
{
    phMatrix3 cross, tmp, k;
    cross.setCrossProductMatrix(point - centreOfMass);
    cross.multiply(invInertiaWorld, tmp);
    tmp.multiply(cross, k);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k(r, c) = (r == c ? invMass : 0.0f) - k(r, c);
    return k;
}

// f is the fraction removed per call, not per second: 0.25 keeps three quarters of the velocity
// and 1 stops the body.
void phRigidBody::dampVelocities(float f)
{
    linearVelocity *= 1.0f - f;
    angularVelocity *= 1.0f - f;
}

// Both j and p are in world space. A body whose inverse mass and inertia are zero, as setMass(0)
// leaves them, is not changed.
void phRigidBody::applyImpulse(const phVector4& j, const phVector4& p)
{
    linearVelocity += j * invMass;
    angularVelocity += invInertiaWorld.multiplyVector(phCross(p - centreOfMass, j));
}

void phRigidBody::setMass(float m)
{
    // Zero mass is final here: there is no ratio to scale the shapes by, so later calls leave such
    // a body as it is.
    if (mass == 0.0f) return;
    const float ratio = m / mass;
    // Shapes keep their proportions: masses 1 and 3 in a body of 4 become 0.5 and 1.5 when it is
    // set to 2.
    for (phShape* shape : shapes) shape->mass = m == 0.0f ? 0.0f : shape->mass * ratio;
    mass = m;
    if (m == 0.0f) {
        flags = (flags & ~FLAG_ACTIVE) | FLAG_FIXED;
        invMass = 0.0f;
        invInertiaLocal.setZero();
    } else {
        invMass = 1.0f / m;
        inertiaLocal = scaled(inertiaPerUnitMass, m);
        // A zero trace means there is no inertia to invert, so the inverse is left as it was.
        if (inertiaLocal(0, 0) + inertiaLocal(1, 1) + inertiaLocal(2, 2) != 0.0f)
            inertiaLocal.getInverse(invInertiaLocal);
    }
    updateDerivedState();
}

void phRigidBody::setInertia(const phMatrix3& inertia)
{
    if (mass == 0.0f) return;
    inertiaLocal = inertia;
    inertia.getInverse(invInertiaLocal);
    // A singular tensor has no finite inverse; both matrices then fall back to the identity
    // together, so that they remain inverses of each other.
    if (!allFinite(invInertiaLocal)) {
        inertiaLocal = phIdentityMatrix3;
        invInertiaLocal = phIdentityMatrix3;
    }
    inertiaPerUnitMass = scaled(inertiaLocal, 1.0f / mass);
    updateDerivedState();
}

void phRigidBody::setInverseInertia(const phMatrix3& invInertia)
{
    if (mass == 0.0f) return;
    invInertiaLocal = invInertia;
    // A zero on the diagonal stands for an axis that torque cannot turn, and the full matrix is
    // then not inverted. Each diagonal entry is inverted alone, with an infinite result stored as
    // 0: (0, 0.5, 0.25) gives (0, 2, 4). hasFullInertia reads that 0 as no usable inertia.
    if (invInertia(0, 0) != 0.0f && invInertia(1, 1) != 0.0f && invInertia(2, 2) != 0.0f) {
        invInertia.getInverse(inertiaLocal);
        if (!allFinite(inertiaLocal)) {
            inertiaLocal = phIdentityMatrix3;
            invInertiaLocal = phIdentityMatrix3;
        }
    } else {
        inertiaLocal.setZero();
        for (int i = 0; i < 3; ++i) {
            float v = 1.0f / invInertia(i, i);
            inertiaLocal(i, i) = std::isfinite(v) ? v : 0.0f;
        }
    }
    inertiaPerUnitMass = scaled(inertiaLocal, 1.0f / mass);
    updateDerivedState();
}

// Returns the body's origin, not its centre of mass, by taking off the rotated offset;
// setPositionAndRotation does the reverse.
void phRigidBody::getPosition(phVector4& position, phQuaternion& rot) const
{
    position = centreOfMass - rotation.rotate(centreOfMassOffset);
    rot = rotation;
}

void phRigidBody::setPositionAndRotation(const phVector4& position, const phQuaternion& rot)
{
    centreOfMass = position + rot.rotate(centreOfMassOffset);
    rotation = rot;
    // The saved state moves along, otherwise setTime would bring the body back to where it was
    // before.
    savedCentreOfMass = centreOfMass;
    savedRotation = rotation;
    updateDerivedState();
    updateShapeTransforms();
}

// Here t is the frame at the centre of mass, not at the body's origin, so no offset is applied.
// The shapes are not updated.
void phRigidBody::setTransform(const phTransform& t)
{
    centreOfMass = t.getTranslation();
    rotation.setFromPackedRotation(t.rotation);
    savedCentreOfMass = centreOfMass;
    savedRotation = rotation;
    updateDerivedState();
    // Puts the caller's transform back over the one repacked from the quaternion, so no rounding
    // from the conversion remains in it.
    transform = t;
}

void phRigidBody::shiftCentreOfMass(const phVector4& delta)
{
    phVector4 origin;
    phQuaternion rot;
    // The origin has to be read before the offset changes. Shapes then move by -delta and the
    // centre by +delta, so in the world they stay put: with no rotation and delta (1, 0, 0), a
    // shape at 0 goes to -1 while the centre goes to 1.
    getPosition(origin, rot);
    for (phShape* shape : shapes) shape->translate(-delta);
    centreOfMassOffset += delta;
    setPositionAndRotation(origin, rot);
}

bool phRigidBody::hasFullInertia() const
{
    // The comparisons are negated so that a NaN entry also counts as missing inertia.
    for (int i = 0; i < 3; ++i)
        if (!(inertiaLocal(i, i) > 0.0f) || !(invInertiaLocal(i, i) > 0.0f)) return false;
    return true;
}

phMatrix3 phRigidBody::getInertiaWorld() const
{
    phMatrix3 r, rt, tmp, out;
    r.setFromPackedRotation(transform.rotation);
    rt = r;
    rt.transpose();
    r.multiply(inertiaLocal, tmp);
    tmp.multiply(rt, out);
    return out;
}

void phRigidBody::integrate(float dt)
{
    // The centre moves with the velocity from before this step's force, the same one saveState
    // stores when called just before. A body at rest under an acceleration of 10 with dt = 0.1
    // stays in place in this step and leaves it with speed 1.
    centreOfMass += linearVelocity * dt;
    linearVelocity += force * (dt * invMass);
    if (!hasFullInertia()) {
        // No inertia to form an angular momentum with: the angular velocity
        // changes by the torque alone.
        const phVector4 spinUp = invInertiaWorld.multiplyVector(torque) * dt;
        rotation = advanceRotation(rotation, angularVelocity, dt);
        angularVelocity += spinUp;
        updateDerivedState();
    } else {
        // The body keeps its world angular momentum L = R I R^T w through the
        // turn (torque adds torque x dt), so with a non-uniform inertia its
        // angular velocity changes as it turns: the gyroscopic effect.  The turn
        // uses the angular velocity at the middle of the step, which keeps the
        // kinetic energy of a free spin as well; for a uniform inertia that is
        // the old angular velocity.
        const phVector4 momentum = getInertiaWorld().multiplyVector(angularVelocity);
        const phQuaternion halfway = advanceRotation(rotation, angularVelocity, 0.5f * dt);
        // Momentum divided by the inertia at the halfway orientation gives the spin at mid-step,
        // which then turns the body from its original rotation, not from the halfway one.
        const phVector4 midSpin = rotatedTensor(invInertiaLocal, halfway).multiplyVector(momentum);
        rotation = advanceRotation(rotation, midSpin, dt);
        // The turn is final here: the world inertia of the new rotation
        // serves the new angular velocity and stays the body's.
        updateDerivedState();
        angularVelocity = invInertiaWorld.multiplyVector(momentum + torque * dt);
    }
    // Forces last for one step and have to be applied again for the next.
    force = torque = phZeroVector;
}

// Has to run before integrate for setTime to replay the step from its start.
void phRigidBody::saveState()
{
    savedCentreOfMass = centreOfMass;
    savedRotation = rotation;
    savedLinearVelocity = linearVelocity;
    savedAngularVelocity = angularVelocity;
}

void phRigidBody::getStateVector(float* out) const
{
    // The state holds linear momentum but angular velocity, and the quaternion with w last.
    // setStateVector reads the same layout, and getStateDerivative gives its rates in that order.
    const phVector4 p = linearVelocity * mass;
    const float v[kStateSize] = {centreOfMass.x,
                                 centreOfMass.y,
                                 centreOfMass.z,
                                 rotation.x,
                                 rotation.y,
                                 rotation.z,
                                 rotation.w,
                                 p.x,
                                 p.y,
                                 p.z,
                                 angularVelocity.x,
                                 angularVelocity.y,
                                 angularVelocity.z};
    for (int i = 0; i < kStateSize; ++i) out[i] = v[i];
}

void phRigidBody::setStateVector(const float* in)
{
    centreOfMass = {in[0], in[1], in[2]};
    rotation = phQuaternion(in[6], in[3], in[4], in[5]);
    // Adding rates to a quaternion changes its length, so it is brought back to unit length before
    // the rotation is derived from it.
    rotation.normalize();
    linearVelocity = phVector4{in[7], in[8], in[9]} * invMass;
    angularVelocity = {in[10], in[11], in[12]};
    updateDerivedState();
    force = torque = phZeroVector;
}

void phRigidBody::getStateDerivative(float* out) const
{
    phQuaternion spin(0.0f, angularVelocity.x, angularVelocity.y, angularVelocity.z), rate;
    spin.multiply(rotation, rate);
    // dw/dt = Iw^-1 (torque - w x Iw w): the gyroscopic term keeps the
    // angular momentum of a freely turning body.
    phVector4 alpha = invInertiaWorld.multiplyVector(torque);
    if (hasFullInertia())
        alpha = invInertiaWorld.multiplyVector(
            torque - phCross(angularVelocity, getInertiaWorld().multiplyVector(angularVelocity)));
    const float v[kStateSize] = {linearVelocity.x, linearVelocity.y, linearVelocity.z, 0.5f * rate.x, 0.5f * rate.y,
                                 0.5f * rate.z,    0.5f * rate.w,    force.x,          force.y,       force.z,
                                 alpha.x,          alpha.y,          alpha.z};
    for (int i = 0; i < kStateSize; ++i) out[i] = v[i];
}

// Undoes the last six entries of getStateDerivative and ignores the first seven, which follow from
// the velocities. The gyroscopic term is added back, so the body's angular velocity must already
// be the one the derivative was taken at.
void phRigidBody::setStateDerivative(const float* in)
{
    force = {in[7], in[8], in[9]};
    const phMatrix3 inertiaWorld = getInertiaWorld();
    torque = inertiaWorld.multiplyVector({in[10], in[11], in[12]});
    if (hasFullInertia()) torque += phCross(angularVelocity, inertiaWorld.multiplyVector(angularVelocity));
}

// A body without shapes gives an empty box, which checkFreeze tests for.
void phRigidBody::getAabb(phAabb& out) const
{
    out.setEmpty();
    for (const phShape* shape : shapes) {
        phAabb box;
        shape->getBodyAabb(box);
        out.includeAabb(box);
    }
}

void phRigidBody::updateShapeTransforms()
{
    for (phShape* shape : shapes) {
        shape->updateWorldTransform();
        shape->followBody();
    }
}

phShape* phRigidBody::addShape(const phShapeDescription& desc)
{
    // Shapes are kept relative to the centre of mass.
    phTransform local;
    phTransform toCentre = phIdentityTransform;
    // With an offset of (0, 1, 0), a shape described at (0, 3, 0) from the body's origin is kept
    // at (0, 2, 0) from the centre.
    toCentre.setTranslation(-centreOfMassOffset);
    toCentre.multiply(desc.transform, local);

    phShape* shape = nullptr;
    switch (desc.kind) {
    case PH_SHAPE_GEOMETRY:
        shape = phNew<phBvmShape>(MEMCLASS_BODY, this, desc.geometry, local, desc.mass,
                                  desc.convexCount > 0 ? uint32_t{CXGEOMETRIC} : uint32_t{GEOMETRIC});
        shapes.push_back(shape);
        if (desc.mass == 0.0f) {
            setMass(0.0f);
            return shape;
        }
        recomputeMassProperties();
        return shape;
    case PH_SHAPE_SPHERE:
        shape = phNew<phSphereShape>(MEMCLASS_BODY, this, desc.radius, local, desc.mass);
        shapes.push_back(shape);
        if (desc.mass == 0.0f) setMass(0.0f);
        recomputeMassProperties();
        return shape;
    case PH_SHAPE_HEIGHTFIELD:
        setMass(0.0f);
        shape = phNew<phHeightFieldShape>(MEMCLASS_BODY, this, desc.heightField, desc.transform, desc.heightFieldByte);
        shapes.push_back(shape);
        return shape;
    case PH_SHAPE_PLANE:
        shape = phNew<phPlaneShape>(MEMCLASS_BODY, this, desc.planeNormal, desc.planeDistance);
        shapes.push_back(shape);
        setMass(0.0f);
        return shape;
    case PH_SHAPE_USER:
        shape = phNew<phUserShape>(MEMCLASS_BODY, this, desc.centreOfMass, desc.unitInertia, desc.mass, desc.volume,
                                   local, desc.handler);
        shapes.push_back(shape);
        if (desc.mass != 0.0f)
            recomputeMassProperties();
        else
            setMass(0.0f);
        return shape;
    default: return nullptr;
    }
}

void phRigidBody::recomputeMassProperties()
{
    if (isFixed()) {
        setMass(0.0f);
        return;
    }
    struct Share {
        phVector4 centre;
        phMatrix3 inertia;
        float mass;
    };
    std::vector<Share, phStlAllocator<Share, MEMCLASS_MASS>> shares;
    shares.reserve(shapes.size());
    float totalMass = 0.0f, totalVolume = 0.0f;
    phVector4 weighted;
    // Collects all shares in the present frame before anything moves, since shiftCentreOfMass
    // changes the local transform of every shape.
    for (phShape* shape : shapes) {
        phVector4 c;
        phMatrix3 inertia;
        float v = 0.0f;
        if (!shape->getMassContribution(c, inertia, v)) continue;
        // Into the body frame: R I R^T, and the centre through the transform.
        const phTransform& local = shape->getLocalTransform();
        phMatrix3 r, rt, tmp, rotated;
        r.setFromPackedRotation(local.rotation);
        rt = r;
        rt.transpose();
        r.multiply(inertia, tmp);
        tmp.multiply(rt, rotated);
        Share share{local.transformPosition(c), rotated, shape->mass};
        shares.push_back(share);
        totalMass += share.mass;
        totalVolume += v;
        weighted += share.centre * share.mass;
    }
    // With no mass to spread there is no centre of mass to move to nor an
    // inertia to form (both would divide by zero): the body keeps its mass
    // properties.
    if (totalMass == 0.0f) return;
    // The mass has to be set before setInverseInertia below, which does nothing for a massless
    // body and divides by the mass.
    mass = totalMass;
    invMass = 1.0f / totalMass;
    volume = totalVolume;
    const phVector4 centre = weighted * (1.0f / totalMass);
    shiftCentreOfMass(centre);

    phMatrix3 total = phZeroMatrix3;
    for (const Share& s : shares) {
        // Both centres are still in the frame from before the shift, so their difference holds
        // although the shapes have moved. By the parallel axis rule, mass 1 at x = 0 and mass 3 at
        // x = 4 have their centre at 3 and add 1 x 9 + 3 x 1 = 12 about y and z, nothing about x.
        const phVector4 d = s.centre - centre;
        const float d2 = phLengthSquared(d);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                total(row, col) += s.inertia(row, col) + s.mass * ((row == col ? d2 : 0.0f) - d[row] * d[col]);
    }
    phMatrix3 inverse;
    total.getInverse(inverse);
    // Also derives the inertia and its value per unit mass, which setMass later scales.
    setInverseInertia(inverse);
}

void phRigidBody::setPhantom(uint8_t phantom)
{
    for (phShape* shape : shapes) shape->phantom = phantom;
}

void phRigidBody::setCollisionGroup(uint32_t group)
{
    for (phShape* shape : shapes) shape->collisionGroup = group;
}

void phRigidBody::addActivationRef(bool add)
{
    if (isFixed() || isFrozen()) return;
    if (add) {
        ++activationCount;
        if (!isActive()) setActive(true, true);
    } else if (activationCount > 0) {
        // Dropping the last reference does not deactivate the body; it only lets checkFreeze with
        // default thresholds consider it again.
        --activationCount;
    }
}

bool phRigidBody::checkFreeze(bool checkShort, bool checkLong, const phFreezeThresholds* thresholds)
{
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "/Timer/Functions/CheckFreeze");

    if (!thresholds) {
        // References keep a body awake only under the default thresholds; a caller passing its own
        // gets the test regardless.
        if (activationCount >= 1) return false;
        thresholds = &phDefaultFreezeThresholds;
    }

    if (freezeRadiusSq == -1.0f) {
        // First test: measure the body and take both snapshots.  A body without
        // shapes has no box; it is measured as a body of unit size, so that its
        // turning is judged by the thresholds as given.
        phAabb box;
        getAabb(box);
        // The squared half diagonal: a box of 2 x 4 x 4 gives 1 + 4 + 4 = 9.
        freezeRadiusSq = box.isEmpty() ? 1.0f : phLengthSquared((box.max - box.min) * 0.5f);
        freezeSnapshotAPosition = freezeSnapshotBPosition = centreOfMass;
        freezeSnapshotARotation = freezeSnapshotBRotation = rotation;
        return false;
    }

    // Compares with the snapshot, not with the previous check, and renews it only on failure, so
    // slow drift adds up. With a limit of 0.1 and 0.04 moved per check, two checks pass and the
    // third, at 0.12, fails.
    auto stillSince = [&](phVector4& position, phQuaternion& rot, float maxMove, float maxTurn) {
        phVector4 dp = position - centreOfMass;
        float dw = rot.w - rotation.w, dx = rot.x - rotation.x, dy = rot.y - rotation.y, dz = rot.z - rotation.z;
        float dq2 = dw * dw + dx * dx + dy * dy + dz * dz;
        if (maxMove * maxMove > phLengthSquared(dp) && maxTurn * maxTurn > dq2 * freezeRadiusSq) return true;
        position = centreOfMass;
        rot = rotation;
        return false;
    };

    // A passed short test ends the check, leaving the long snapshot untouched.
    if (checkShort && stillSince(freezeSnapshotAPosition, freezeSnapshotARotation, thresholds->shortPosition,
                                 thresholds->shortRotation))
        return true;
    if (!checkLong) return false;
    return stillSince(freezeSnapshotBPosition, freezeSnapshotBRotation, thresholds->longPosition,
                      thresholds->longRotation);
}

bool phRigidBody::outrunsFreezeTest(float period) const
{
    // The short test passes a move below its position threshold and a turn
    // whose quaternion changes by less than its rotation threshold over the
    // half diagonal; turning by w t changes the quaternion by about w t / 2.
    const phFreezeThresholds& t = phDefaultFreezeThresholds;
    const float move = phLength(savedLinearVelocity) * period;
    const float turn = 0.5f * phLength(savedAngularVelocity) * period;
    // Before the first freeze test the radius is still negative; it counts as 0 here, so only the
    // move decides.
    const float radiusSq = freezeRadiusSq > 0.0f ? freezeRadiusSq : 0.0f;
    // Negated so that a NaN velocity counts as outrunning the test. For a spin of 4, a period of
    // 0.1 and a squared radius of 9, the turn side is 0.2 x 0.2 x 9 = 0.36, held against the
    // squared threshold.
    return !(move < t.shortPosition) || !(turn * turn * radiusSq < t.shortRotation * t.shortRotation);
}
