// Constraints: geometric conditions between two rigid bodies (or a body and
// the fixed world body) that the constraint solver enforces every step.  A
// constraint keeps its parameters in the bodies' own frames, links itself to
// its bodies and builds, or refreshes, its solver element.
#pragma once

#include <cstdint>

#include "physics/base/math.h"
#include "physics/base/object.h"
#include "physics/dynamics/solver.h"

class phRigidBody;

class phConstraint : public phBroadcasterBase {
public:
    // Links itself into each non-null body (link id 0).
    phConstraint(phRigidBody* a, phRigidBody* b, int32_t typeCode);
    // Tells its holders (event 1), leaves its bodies' link vectors and deletes
    // its element when one is still present.
    ~phConstraint() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_ACTION; }

    int32_t getNumChildren() const override;
    phBroadcasterBase* getChild(int32_t i) const override;
    // A body died: leave both bodies, tell the holders (event 1) and forget
    // both bodies.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // Builds the element into `solver`, or hands the current parameters to the
    // existing element.  Returns the element (null when there is none and no
    // solver is given).
    virtual phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) = 0;
    void destroySolverElement();
    // Refreshes the element's parameters after a field changed; nothing
    // before the element exists.
    void rebuild();

    // The shared fixed body standing for the world, made on first use and
    // released with the base system's singletons.
    static phRigidBody* getWorldBody();
    // bodyA and bodyB, the world body in place of a missing one.
    void getBodies(phRigidBody*& a, phRigidBody*& b) const;

    phConstraintSolverElement* solverElement = nullptr;
    int32_t typeCode;
    phRigidBody* bodyA;
    phRigidBody* bodyB;
    float strength = 1.0f;
    float damping = 1.0f;

protected:
    template <typename Element, typename Params>
    phConstraintSolverElement* buildOrUpdate(phConstraintSolver* solver, const Params& params);
};

struct phPivotParams {
    float strength, damping;
    phVector4 pivotA, pivotB;
};

// Ball joint: a point fixed in both bodies.
class phPivotConstraint : public phConstraint {
public:
    phPivotConstraint(phRigidBody* a, phRigidBody* b) : phConstraint(a, b, 1) {}
    phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) override;
    // Places the pivot at a world point.
    void setPivot(const phVector4& worldPoint);

    phVector4 pivotA, pivotB;
};

struct phWeightedPivotParams {
    float length, strength, damping;
    phVector4 pivotA, pivotB;
};

// Keeps two pivots at a distance.
class phWeightedPivotConstraint : public phConstraint {
public:
    phWeightedPivotConstraint(phRigidBody* a, phRigidBody* b) : phConstraint(a, b, 3) {}
    phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) override;

    float length = 1.0f;
    phVector4 pivotA, pivotB;
};

struct phHingeParams {
    float strength, damping;
    phConstraintLimit limit;
    phVector4 pivotA, axisA, pivotB, axisB, perpA, perpB;
};

// A common pivot and axis; the bodies turn only about that axis, within an
// optional range and with an optional motor.
class phHingeConstraint : public phConstraint {
public:
    phHingeConstraint(phRigidBody* a, phRigidBody* b) : phConstraint(a, b, 2) {}
    phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) override;
    void setPivotAndAxis(const phVector4& worldPoint, const phVector4& worldAxis);

    phVector4 pivotA, pivotB;
    phVector4 axisA{1.0f, 0.0f, 0.0f}, axisB{1.0f, 0.0f, 0.0f};
    phVector4 perpA, perpB;
    phConstraintLimit limit;
};

struct phTwoAxisParams {
    float strength, damping;
    phConstraintLimit limit1, limit2;
    phVector4 pivotA, pivotB, axisA1, axisB1, axisA2, axisB2;
};

// The pivot slides along body B's second axis and turns about the first,
// each within its limit block.
class phTwoAxisConstraint : public phConstraint {
public:
    phTwoAxisConstraint(phRigidBody* a, phRigidBody* b) : phConstraint(a, b, 5) {}
    phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) override;

    phConstraintLimit limit1, limit2;
    phVector4 pivotA, pivotB;
    phVector4 axisA1{1.0f, 0.0f, 0.0f}, axisB1{1.0f, 0.0f, 0.0f};
    phVector4 axisA2{0.0f, 1.0f, 0.0f}, axisB2{0.0f, 1.0f, 0.0f};
};

struct phFrameParams {
    phTransform frameA, frameB;
    float damping, strength;
    float limits[3][2];
};

// Holds two frames together: their origins coincide and their relative
// rotation stays within a range about each axis.
class phFrameConstraint : public phConstraint {
public:
    phFrameConstraint(phRigidBody* a, phRigidBody* b) : phConstraint(a, b, 6) {}
    phConstraintSolverElement* buildSolverElement(phConstraintSolver* solver) override;

    phTransform frameA = phIdentityTransform;
    phTransform frameB = phIdentityTransform;
    float limits[3][2] = {};
};

// ---------------------------------------------------------------------------
// Solver elements of the five kinds.

class phPivotElement : public phConstraintSolverElement {
public:
    phPivotElement(phConstraintSolver* s, const phPivotParams& p, phRigidBody* a, phRigidBody* b);
    static constexpr uint32_t kScratchSize = 512; // bytes of solver scratch
    uint32_t getScratchSize() const override { return kScratchSize; }
    uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void solve(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void update(const phPivotParams& p) { params = p; }
    phPivotParams params;
};

class phWeightedPivotElement : public phConstraintSolverElement {
public:
    phWeightedPivotElement(phConstraintSolver* s, const phWeightedPivotParams& p, phRigidBody* a, phRigidBody* b);
    static constexpr uint32_t kScratchSize = 224; // bytes of solver scratch
    uint32_t getScratchSize() const override { return kScratchSize; }
    uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void solve(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void update(const phWeightedPivotParams& p) { params = p; }
    phWeightedPivotParams params;
};

class phHingeElement : public phConstraintSolverElement {
public:
    phHingeElement(phConstraintSolver* s, const phHingeParams& p, phRigidBody* a, phRigidBody* b);
    static constexpr uint32_t kScratchSize = 928; // bytes of solver scratch
    uint32_t getScratchSize() const override { return kScratchSize; }
    uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void solve(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    // Copies the parameters; keeps the motor target within π of the angle.
    void update(const phHingeParams& p);
    // Angle of B's perpendicular about A's axis, measured from A's.
    float currentAngle() const;
    phHingeParams params;
    float motorTarget = 0.0f;
};

class phTwoAxisElement : public phConstraintSolverElement {
public:
    phTwoAxisElement(phConstraintSolver* s, const phTwoAxisParams& p, phRigidBody* a, phRigidBody* b);
    static constexpr uint32_t kScratchSize = 672; // bytes of solver scratch
    uint32_t getScratchSize() const override { return kScratchSize; }
    uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void solve(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    // Copies the parameters and puts both motor targets at the current
    // position and angle.
    void update(const phTwoAxisParams& p);
    phTwoAxisParams params;
    phVector4 perpB1; // unit perpendicular of axisB1
    float motorTarget1 = 0.0f, motorTarget2 = 0.0f;

private:
    void measure(float& slide, float& angle) const;
};

class phFrameElement : public phConstraintSolverElement {
public:
    phFrameElement(phConstraintSolver* s, const phFrameParams& p, phRigidBody* a, phRigidBody* b);
    static constexpr uint32_t kScratchSize = 1168; // bytes of solver scratch
    uint32_t getScratchSize() const override { return kScratchSize; }
    uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void solve(const phSolverStepInfo& step, void* scratch, float a, float b) override;
    void update(const phFrameParams& p) { params = p; }
    phFrameParams params;
};

// Unit vector perpendicular to u (zero for a zero u).
phVector4 phUnitPerpendicular(const phVector4& u);
