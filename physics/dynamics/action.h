// Actions: linked objects that act on one or two rigid bodies once per
// substep by changing their velocities directly (never their force or torque
// accumulators).  Dashpots pull two pivots together; the orientation spring
// holds a body's orientation.
#pragma once

#include <cstdint>

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/dynamics/time.h"

class phRigidBody;
class phSubspace;

class phAction : public phBroadcasterBase {
public:
    phAction(phRigidBody* a, phRigidBody* b) : bodyA(a), bodyB(b) {}
    // Announces its destruction and leaves its bodies' link vectors.
    ~phAction() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_ACTION; }

    // Non-null bodies; index 0 is bodyA, or bodyB when bodyA is null.
    int32_t getNumChildren() const override;
    phBroadcasterBase* getChild(int32_t i) const override;
    // When a body dies the action forgets both bodies and tells its own
    // holders (event 1) so that they stop applying it.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // Acts on the bodies for the step from the subspace's current time to
    // `target`.
    virtual void apply(phSubspace* subspace, phWholeAndFraction target) = 0;

    phWholeAndFraction actionTime{0, 0.0f};
    phRigidBody* bodyA;
    phRigidBody* bodyB;

protected:
    // Links the action into each non-null body (link id 0).
    void linkBodies();
    // Seconds from the subspace's current time to `target`.
    static float stepLength(const phSubspace* subspace, phWholeAndFraction target);
};

// Damped spring between a pivot on each body.
class phDashpotAction : public phAction {
public:
    // Pivots in each body's frame.
    phDashpotAction(phRigidBody* a, const phVector4& pivotA, phRigidBody* b, const phVector4& pivotB, float strength,
                    float damping);
    void apply(phSubspace* subspace, phWholeAndFraction target) override;

    phVector4 pivotA, pivotB;
    float strength, damping;
    phVector4 lastImpulse; // of the last apply
};

// Spring and damper between two bodies whose pull along `axis` (bodyA's
// frame) is scaled by axisFactor.  Keeps both bodies awake.
class phSuspensionDashpotAction : public phAction {
public:
    phSuspensionDashpotAction(phRigidBody* a, const phVector4& pivotA, phRigidBody* b, const phVector4& pivotB,
                              const phVector4& axis);
    int32_t getNumChildren() const override { return 2; }
    void apply(phSubspace* subspace, phWholeAndFraction target) override;
    // Normalises the axis and recomputes the constants from the masses,
    // strength and damping.
    void updateConstants();

    phVector4 pivotA, pivotB, axis;
    float strength = 1.0f, damping = 0.1f, axisFactor = 0.1f;
    float reducedMass = 0.0f, springConstant = 0.0f, dampingConstant = 0.0f;
    int32_t iterations = 1;
};

// Angular spring and damper holding bodyA at targetRotation.
class phOrientationSpringAction : public phAction {
public:
    phOrientationSpringAction(phRigidBody* a, const phQuaternion& targetRotation, float strength, float damping);
    void apply(phSubspace* subspace, phWholeAndFraction target) override;

    phQuaternion targetRotation;
    float strength, damping;
};
