/*
 * Turns pivot gaps, velocity differences and orientation errors into impulses proportional to the
 * step length. Constructors enter the action in its bodies' link vectors, and a dying body answers
 * through onLinkEvent, which clears both body pointers. Each apply therefore tests its pointers
 * first, and does nothing when no body it acts on is active.
 */
#include "physics/dynamics/action.h"

#include <cmath>

#include "physics/base/monitor.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

// ---------------------------------------------------------------------------
// phAction

phAction::~phAction()
{
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    if (bodyA) bodyA->removeLinkEntry(this);
    if (bodyB) bodyB->removeLinkEntry(this);
}

int32_t phAction::getNumChildren() const { return (bodyA ? 1 : 0) + (bodyB ? 1 : 0); }

phBroadcasterBase* phAction::getChild(int32_t i) const
{
    if (i == 0) return bodyA ? bodyA : bodyB;
    return bodyB;
}

uint32_t phAction::onLinkEvent(phBroadcasterBase*, int32_t, int32_t event)
{
    // A body's other events leave the action as it is.
    if (event != PH_LINK_EVENT_DESTROYED) return 0;
    // Erase every entry naming this action from both bodies (the dying one is
    // being emptied anyway), then let the holders drop the action.
    for (phRigidBody* body : {bodyA, bodyB}) {
        if (!body) continue;
        // removeLinkEntry takes out one entry per call, so it is repeated until it finds none.
        while (body->removeLinkEntry(this)) {
        }
    }
    // Both pointers stay set through these two calls and are cleared afterwards; a later apply
    // then returns at its null test.
    unlinkChildren();
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    bodyA = bodyB = nullptr;
    return 0;
}

void phAction::linkBodies()
{
    for (phRigidBody* body : {bodyA, bodyB}) {
        if (!body) continue;
        bool linked = false;
        // The scan keeps one entry per body, even when linkBodies runs twice or both pointers name
        // the same body.
        for (const phLinkEntry& e : body->links()) linked = linked || e.object == this;
        if (!linked) phLinkToHolder(body, this, 0);
    }
}

float phAction::stepLength(const phSubspace* subspace, phWholeAndFraction target)
{
    // Nothing clamps the result, so the target must not lie before the current time: a negative
    // step would turn the springs' pull into a push.
    return target - subspace->currentTime;
}

// ---------------------------------------------------------------------------
// phDashpotAction

phDashpotAction::phDashpotAction(phRigidBody* a, const phVector4& pA, phRigidBody* b, const phVector4& pB, float s,
                                 float d)
    : phAction(a, b), pivotA(pA), pivotB(pB), strength(s), damping(d)
{
    linkBodies();
}

void phDashpotAction::apply(phSubspace* subspace, phWholeAndFraction target)
{
    // Cleared before the early return, so a skipped step reports no impulse instead of the
    // previous one.
    lastImpulse = phZeroVector;
    if (!bodyA || !bodyB || (!bodyA->isActive() && !bodyB->isActive())) return;
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Actions/Dashpots");
    // One active body is enough to wake the other; two sleeping ones were left alone above.
    if (!bodyA->isActive()) bodyA->setActive(true, true);
    if (!bodyB->isActive()) bodyB->setActive(true, true);

    // Impulse of a spring of stiffness 151 s⁻² x strength with a damper on
    // the centre-of-mass velocities, over the step.
    const float s = 151.0f * stepLength(subspace, target);
    const phVector4 pA = bodyA->transform.transformPosition(pivotA);
    const phVector4 pB = bodyB->transform.transformPosition(pivotB);
    // The gap points from B's pivot to A's, hence -j on A and +j on B. With a step of 1/60 s, s is
    // about 2.52, so a gap of 0.1 at strength 1 gives an impulse of about 0.25.
    const phVector4 j = (pA - pB) * (s * strength) + (bodyA->linearVelocity - bodyB->linearVelocity) * (s * damping);
    lastImpulse = j;
    if (bodyA->isMovable()) {
        bodyA->applyImpulse(-j, pA);
        bodyA->dampVelocities(0.001f);
    }
    if (bodyB->isMovable()) {
        bodyB->applyImpulse(j, pB);
        bodyB->dampVelocities(0.001f);
    }
}

// ---------------------------------------------------------------------------
// phSuspensionDashpotAction

phSuspensionDashpotAction::phSuspensionDashpotAction(phRigidBody* a, const phVector4& pA, phRigidBody* b,
                                                     const phVector4& pB, const phVector4& ax)
    : phAction(a, b), pivotA(pA), pivotB(pB), axis(ax)
{
    // Reads both masses, so neither body may be null here.
    updateConstants();
    bodyA->addActivationRef(true);
    bodyB->addActivationRef(true);
    linkBodies();
}

void phSuspensionDashpotAction::updateConstants()
{
    // A zero axis stays zero, and apply then passes the whole force unscaled.
    if (phLength(axis) != 0.0f) axis = phNormalize(axis);
    // Inverse masses of 1 and 1 give 10000; the default strength 1 and damping 0.1 then give
    // constants of 10000 and 100. Call again after changing a mass, strength or damping.
    reducedMass = 20000.0f / (bodyA->invMass + bodyB->invMass);
    springConstant = reducedMass * strength;
    dampingConstant = damping * reducedMass * 0.1f;
}

void phSuspensionDashpotAction::apply(phSubspace* subspace, phWholeAndFraction target)
{
    if (!bodyA || !bodyB || (!bodyA->isActive() && !bodyB->isActive())) return;
    static phMonitor* s_timer;
    phTimerScope timing(s_timer, "Actions/Suspension Dashpots");
    // The step is divided among the passes, and each pass reads the velocities the previous one
    // left.
    const float h = stepLength(subspace, target) / static_cast<float>(iterations);
    for (int32_t k = 0; k < iterations; ++k) {
        const phVector4 pA = bodyA->transform.transformPosition(pivotA);
        const phVector4 pB = bodyB->transform.transformPosition(pivotB);
        const phVector4 f =
            (pA - pB) * (h * springConstant) + (bodyA->linearVelocity - bodyB->linearVelocity) * (h * dampingConstant);
        // Scale the part of F along the axis by axisFactor; the rest passes.
        const phVector4 a = bodyA->rotation.rotate(axis);
        // With axisFactor 0.1, a along x and f = (10, 4, 0), 9 is taken off x and j = (1, 4, 0).
        const phVector4 j = f - a * (phDot(f, a) * (1.0f - axisFactor));
        if (bodyA->isMovable()) bodyA->applyImpulse(-j, pA);
        if (bodyB->isMovable()) bodyB->applyImpulse(j, pB);
    }
}

// ---------------------------------------------------------------------------
// phOrientationSpringAction

phOrientationSpringAction::phOrientationSpringAction(phRigidBody* a, const phQuaternion& target, float s, float d)
    : phAction(a, nullptr), targetRotation(target), strength(s), damping(d)
{
    linkBodies();
}

void phOrientationSpringAction::apply(phSubspace* subspace, phWholeAndFraction target)
{
    if (!bodyA || !bodyA->isActive()) return;
    const float s = 200.0f * stepLength(subspace, target);
    phQuaternion e;
    bodyA->rotation.multiplyInverse(targetRotation, e);
    // Rotation vector of the error; below a milliradian only damping acts.
    phVector4 r = phZeroVector;
    // Rounding can push w slightly past 1, where acos has no result.
    const float w = std::fabs(e.w) < 1.0f ? e.w : (e.w < 0.0f ? -1.0f : 1.0f);
    // The absolute value picks the shorter way round: w = -0.966 gives about 30 degrees, not 330.
    // The sign flip below turns the axis to match.
    const float theta = 2.0f * std::acos(std::fabs(w));
    if (std::fabs(theta) > 0.001f) {
        // The root is the sine of half the angle, the length of (x, y, z), so this yields a unit
        // axis times theta. The threshold above keeps the divisor from zero.
        float inv = 1.0f / std::sqrt(1.0f - w * w);
        if (w < 0.0f) inv = -inv;
        r = phVector4{e.x, e.y, e.z} * (theta * inv);
    }
    const phVector4 l = r * (s * strength) + bodyA->angularVelocity * (s * damping);
    if (bodyA->isMovable()) bodyA->angularVelocity += bodyA->invInertiaWorld.multiplyVector(-l);
}
