#include "physics/dynamics/solveraction.h"

#include <algorithm>

#include "physics/dynamics/constraint.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/solver.h"

// ---------------------------------------------------------------------------
// phConstraintFreezeGuard

phConstraintFreezeGuard::phConstraintFreezeGuard() = default;

void phConstraintFreezeGuard::addBody(phRigidBody* body)
{
    bodies.push_back(body);
    slowAtLastTest.push_back(0);
}

void phConstraintFreezeGuard::removeBody(phRigidBody* body)
{
    auto it = std::find(bodies.begin(), bodies.end(), body);
    if (it == bodies.end()) return;
    slowAtLastTest.erase(slowAtLastTest.begin() + (it - bodies.begin()));
    bodies.erase(it);
}

bool phConstraintFreezeGuard::isSlow(const phRigidBody* body) const
{
    // Slow enough not to leave the tolerances within one short interval.
    return phLength(body->linearVelocity) * shortInterval < tolerances[0] &&
           phLength(body->angularVelocity) * shortInterval < 2.0f * tolerances[1];
}

void phConstraintFreezeGuard::postStep(phSubspace*, phWholeAndFraction now)
{
    if (tolerances[0] == 0.0f) {
        groupFrozen = 0;
        return;
    }
    const bool shortDue = now - shortStamp > shortInterval;
    const bool longDue = longInterval > 0.0f && now - longStamp > longInterval;
    if (shortDue) shortStamp = now;
    if (longDue) longStamp = now;
    // Between tests the last decision holds.
    if (!shortDue && !longDue) return;

    // Every body is tested, so that each one's snapshots follow it.  A body
    // is still when it stayed within the tolerances since the last test and
    // was slow at both tests: a swinging body at the turn of its swing can
    // come back to where it was one interval before, but not slowly at both
    // ends of it.
    const phFreezeThresholds thresholds{tolerances[0], tolerances[1], tolerances[2], tolerances[3]};
    bool still = !bodies.empty();
    for (size_t i = 0; i < bodies.size(); ++i) {
        phRigidBody* body = bodies[i];
        if (!body->isMovable() || !body->isActive()) continue;
        const bool slow = isSlow(body);
        const bool slowBefore = slowAtLastTest[i] != 0;
        slowAtLastTest[i] = slow ? 1 : 0;
        if (!body->checkFreeze(shortDue, longDue, &thresholds) || !slow || !slowBefore) still = false;
    }
    if (!still) {
        groupFrozen = 0;
        return;
    }
    // A group left unsolved must not move either: a hanging body would fall
    // out of its joint.  Its bodies sleep until something wakes one of them,
    // stopped as the freeze checker stops the bodies it puts to sleep: they
    // report no velocity and wake with no force left over.
    if (!groupFrozen)
        for (phRigidBody* body : bodies) {
            if (!body->isMovable()) continue;
            body->setActive(false, true);
            body->linearVelocity = body->angularVelocity = phZeroVector;
            body->force = body->torque = phZeroVector;
        }
    groupFrozen = 1;
}

bool phConstraintFreezeGuard::wakeIfDisturbed()
{
    if (!groupFrozen) return false;
    bool disturbed = false;
    for (const phRigidBody* body : bodies) disturbed = disturbed || (body->isMovable() && body->isActive());
    if (!disturbed) return false;
    groupFrozen = 0;
    for (phRigidBody* body : bodies)
        if (body->isMovable() && !body->isActive()) body->setActive(true, true);
    return true;
}

// ---------------------------------------------------------------------------
// phConstraintSolverAction

phConstraintSolverAction::phConstraintSolverAction()
    : phAction(nullptr, nullptr), solver(phNew<phConstraintSolver>(MEMCLASS_SOLVER_STORE, 0, 1.0f, 1.0f)),
      freezeGuard(phNew<phConstraintFreezeGuard>(MEMCLASS_ACTION))
{
    freezeGuard->setLongInterval(10.0f);
}

phConstraintSolverAction::~phConstraintSolverAction()
{
    phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
    while (!constraints.empty()) removeConstraint(constraints.back());
    delete freezeGuard;
    delete solver;
}

uint32_t phConstraintSolverAction::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event)
{
    if (event == PH_LINK_EVENT_DESTROYED) removeConstraint(static_cast<phConstraint*>(object));
    return 0;
}

void phConstraintSolverAction::addConstraint(phConstraint* constraint)
{
    constraints.push_back(constraint);
    constraint->buildSolverElement(solver);
    bool linked = false;
    for (const phLinkEntry& e : constraint->links()) linked = linked || e.object == this;
    if (!linked && !phIsOrContains(constraint, this)) phLinkToHolder(constraint, this, 0);
    for (phRigidBody* body : {constraint->bodyA, constraint->bodyB}) {
        if (!body || body->isFixed()) continue;
        auto it = bodyUseCounts.find(body);
        if (it == bodyUseCounts.end()) {
            bodyUseCounts.emplace(body, 1);
            freezeGuard->addBody(body);
            body->addActivationRef(true);
        } else {
            ++it->second;
        }
    }
}

void phConstraintSolverAction::removeConstraint(phConstraint* constraint)
{
    auto it = std::find(constraints.begin(), constraints.end(), constraint);
    if (it == constraints.end()) return;
    while (constraint->removeLinkEntry(this)) {
    }
    constraint->destroySolverElement();
    constraints.erase(it);
    releaseBodies(constraint);
}

void phConstraintSolverAction::releaseBodies(phConstraint* constraint)
{
    for (phRigidBody* body : {constraint->bodyA, constraint->bodyB}) {
        if (!body || body->isFixed()) continue;
        auto it = bodyUseCounts.find(body);
        if (it == bodyUseCounts.end()) continue;
        if (it->second > 1) {
            --it->second;
            continue;
        }
        freezeGuard->removeBody(body);
        body->addActivationRef(false);
        bodyUseCounts.erase(it);
    }
}

void phConstraintSolverAction::apply(phSubspace* subspace, phWholeAndFraction target)
{
    if (!registered) {
        subspace->addPerFrameObject(freezeGuard);
        registered = 1;
    }
    freezeGuard->wakeIfDisturbed();
    if (freezeGuard->groupFrozen) return;
    const float dt = stepLength(subspace, target);
    if (!(dt > 0.0f)) return;
    const float start = static_cast<float>(subspace->currentTime.seconds());
    const phSolverStepInfo step{0.0f, dt, 1.0f / dt, start, start + dt};
    solver->solve(step, 0);
}
