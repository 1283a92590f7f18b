#include "physics/dynamics/solveraction.h"

#include <algorithm>

#include "physics/dynamics/constraint.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/solver.h"

// ---------------------------------------------------------------------------
// phConstraintFreezeGuard

phConstraintFreezeGuard::phConstraintFreezeGuard() = default;

void phConstraintFreezeGuard::addBody(phRigidBody* body) { bodies.push_back(body); }

void phConstraintFreezeGuard::removeBody(phRigidBody* body) {
  auto it = std::find(bodies.begin(), bodies.end(), body);
  if (it != bodies.end()) bodies.erase(it);
}

void phConstraintFreezeGuard::postStep(phSubspace*, phWholeAndFraction now) {
  // The group needs no solving only while none of its bodies can move.
  groupFrozen = 0;
  if (tolerances[0] == 0.0f) return;
  if (now - shortStamp >= shortInterval) shortStamp = now;
  if (longInterval > 0.0f && now - longStamp >= longInterval) longStamp = now;
  bool still = !bodies.empty();
  for (phRigidBody* body : bodies) still = still && !body->isMovable();
  groupFrozen = still ? 1 : 0;
}

// ---------------------------------------------------------------------------
// phConstraintSolverAction

phConstraintSolverAction::phConstraintSolverAction()
    : phAction(nullptr, nullptr),
      solver(phNew<phConstraintSolver>(MEMCLASS_SOLVER_STORE, 0, 1.0f, 1.0f)),
      freezeGuard(phNew<phConstraintFreezeGuard>(MEMCLASS_ACTION)) {
  freezeGuard->setLongInterval(10.0f);
}

phConstraintSolverAction::~phConstraintSolverAction() {
  phNotifyLinkedObjects(this, PH_LINK_EVENT_DESTROYED);
  while (!constraints.empty()) removeConstraint(constraints.back());
  delete freezeGuard;
  delete solver;
}

uint32_t phConstraintSolverAction::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event) {
  if (event == PH_LINK_EVENT_DESTROYED) removeConstraint(static_cast<phConstraint*>(object));
  return 0;
}

void phConstraintSolverAction::addConstraint(phConstraint* constraint) {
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

void phConstraintSolverAction::removeConstraint(phConstraint* constraint) {
  auto it = std::find(constraints.begin(), constraints.end(), constraint);
  if (it == constraints.end()) return;
  while (constraint->removeLinkEntry(this)) {
  }
  constraint->destroySolverElement();
  constraints.erase(it);
  releaseBodies(constraint);
}

void phConstraintSolverAction::releaseBodies(phConstraint* constraint) {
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

void phConstraintSolverAction::apply(phSubspace* subspace, phWholeAndFraction target) {
  if (!registered) {
    subspace->addPerFrameObject(freezeGuard);
    registered = 1;
  }
  if (freezeGuard->groupFrozen) return;
  const float dt = stepLength(subspace, target);
  if (!(dt > 0.0f)) return;
  const float start = static_cast<float>(subspace->currentTime.seconds());
  const phSolverStepInfo step{0.0f, dt, 1.0f / dt, start, start + dt};
  solver->solve(step, 0);
}
