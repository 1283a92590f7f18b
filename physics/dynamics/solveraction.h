// The constraint-solver action: a member of the world collection that holds
// the world's constraints, builds their solver elements into its solver and
// runs the solve loop once per substep.  Every body its constraints use is
// kept awake and listed once with the freeze guard.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "physics/dynamics/action.h"
#include "physics/dynamics/constraint.h"
#include "physics/dynamics/world.h"

class phConstraintSolver;

// Watches the constrained bodies once per frame and says when the whole
// group is at rest, so that solving can be skipped.  Every short interval
// (0.2 s), and every long one (10 s) when set, each movable body is put to
// the freeze test with the guard's four tolerances (position and turn for
// the short test, then for the long one) and must also have been slow at
// this test and the one before; when all pass, the group is frozen and its
// bodies are put to sleep, stopped (no velocity, force or torque).  A first tolerance of 0 turns the
// guard off.
class phConstraintFreezeGuard : public phSubspaceObject {
public:
    phConstraintFreezeGuard();
    phMemoryClass memoryClass() const override { return MEMCLASS_ACTION; }

    void setLongInterval(float seconds) { longInterval = seconds; }
    void addBody(phRigidBody* body);
    void removeBody(phRigidBody* body);
    // Decides groupFrozen for the coming frame when a test is due.
    void postStep(phSubspace* subspace, phWholeAndFraction now) override;
    // A frozen group one of whose bodies was woken (by a contact or a
    // holder) is unfrozen and all its bodies woken; returns true then.
    bool wakeIfDisturbed();

    float tolerances[4] = {0.01f, 0.005f, 0.1f, 0.2f};
    float shortInterval = 0.2f;
    float longInterval = 0.0f;
    phWholeAndFraction shortStamp, longStamp;
    uint8_t groupFrozen = 0;
    std::vector<phRigidBody*, phStlAllocator<phRigidBody*>> bodies;
    std::vector<uint8_t, phStlAllocator<uint8_t>> slowAtLastTest; // one per body

private:
    bool isSlow(const phRigidBody* body) const;
};

class phConstraintSolverAction : public phAction {
public:
    phConstraintSolverAction();
    // Tells its holders (event 1), gives the remaining constraints' bodies
    // back and frees the solver and the guard.
    ~phConstraintSolverAction() override;

    int32_t getNumChildren() const override { return getNumConstraints(); }
    phBroadcasterBase* getChild(int32_t i) const override { return getConstraint(i); }
    // Event 1: the constraint dies and is removed.  The action stays in its
    // collection even when no constraint is left, so constraints added later
    // are solved too.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    void apply(phSubspace* subspace, phWholeAndFraction target) override;
    void addConstraint(phConstraint* constraint);
    // Nothing when the constraint is not held.
    void removeConstraint(phConstraint* constraint);
    int32_t getNumConstraints() const { return static_cast<int32_t>(constraints.size()); }
    phConstraint* getConstraint(int32_t i) const { return constraints[static_cast<size_t>(i)]; }

    phConstraintSolver* solver;
    phConstraintFreezeGuard* freezeGuard;
    std::map<phRigidBody*, int32_t, std::less<phRigidBody*>, phStlAllocator<std::pair<phRigidBody* const, int32_t>>>
        bodyUseCounts;
    uint8_t registered = 0;
    std::vector<phConstraint*, phStlAllocator<phConstraint*>> constraints;

private:
    void releaseBodies(phConstraint* constraint);
};
