// The constraint solver: solver elements built by constraints register with
// it, and once per step its loop sets every element up in one contiguous
// scratch area, then runs four relaxation passes of impulses over them.
// Also the row services shared by the elements: Jacobian rows between two
// bodies, their effective-mass matrix, relative velocities and impulses.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/base/object.h"

class phRigidBody;
class phConstraintSolverElement;

// The step an element is solved for.
struct phSolverStepInfo {
    float zero;
    float dt;
    float invDt;
    float start;
    float end;
};

// Range and motor of one degree of freedom (metres or radians).
struct phConstraintLimit {
    uint8_t limitEnabled = 0; // range test on
    uint8_t limitFlag = 0;    // motor on
    float limitMin = 0.0f;
    float limitMax = 0.0f;
    float limitScale = 1.0f;    // stiffness of the range impulse
    float motorMaxForce = 0.0f; // largest motor force
    float motorSpeed = 0.0f;    // rate at which the motor target moves
};

class phConstraintSolver : public phBaseObject {
public:
    template <typename T>
    using Vector = std::vector<T, phStlAllocator<T, MEMCLASS_ARRAY>>;

    phConstraintSolver(int32_t word, float a, float b);
    // Deletes the remaining elements, last first; each unregisters itself.
    ~phConstraintSolver() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_SOLVER_STORE; }

    // Appends the element, lists its bodies (B, then A) once each and adds its
    // scratch size to the total.
    void registerElement(phConstraintSolverElement* element, uint32_t scratchSize);
    // Removes the element (later ones move down) and recomputes the total
    // scratch size from the remaining elements.  Bodies stay listed.
    void unregisterElement(phConstraintSolverElement* element);

    // The solve loop: set-up of every element in order, then the passes.
    void solve(const phSolverStepInfo& step, int32_t flags);

    // Relaxation factors of the passes; the loop uses the first four and stops
    // at an a of 0.
    static constexpr float kPassA[6] = {1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 0.8f};
    static constexpr float kPassB[6] = {1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 0.8f};

    int32_t word;
    float paramA, paramB;
    uint32_t totalScratchSize = 0;
    Vector<phConstraintSolverElement*> elements;
    Vector<phRigidBody*> bodies; // never dereferenced by the solver
};

class phConstraintSolverElement : public phBaseObject {
public:
    // Registers with `solver` (when given) with `scratchSize`.
    phConstraintSolverElement(phConstraintSolver* solver, phRigidBody* a, phRigidBody* b, uint32_t scratchSize);
    // Unregisters from the solver.
    ~phConstraintSolverElement() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_DEFAULT; }

    virtual uint32_t getScratchSize() const = 0;
    // Builds the rows in `scratch`, applies a first impulse and returns the
    // scratch bytes used.
    virtual uint32_t setup(const phSolverStepInfo& step, void* scratch, float a, float b) = 0;
    // One relaxation pass through the rows kept in `scratch`.
    virtual void solve(const phSolverStepInfo& step, void* scratch, float a, float b) = 0;
    // Set-up and the four passes on a scratch area of its own.
    void solveAlone(const phSolverStepInfo& step);

    int32_t word = 0;
    phRigidBody* bodyA;
    phRigidBody* bodyB;
    phConstraintSolver* solver;
};

// ---------------------------------------------------------------------------
// Row services.

// Up to N rows between body A (sign +1) and body B (sign -1).  A null or
// fixed body contributes no velocity or mass and receives no impulse.
template <int N>
struct phSolverRowBlock {
    phVector4 linear[2][N];
    phVector4 angular[2][N];
    float velocity[N];
    float k[N * N]; // effective mass, or its inverse after invert()

    // Linear row along unit n with arms rA and rB.
    void setLinear(int row, const phVector4& n, const phVector4& rA, const phVector4& rB);
    // Linear row with independent directions for the two bodies.
    void setLinear2(int row, const phVector4& nA, const phVector4& rA, const phVector4& nB, const phVector4& rB);
    // Angular row along unit n.
    void setAngular(int row, const phVector4& n);
    // K = J M⁻¹ Jᵀ from both bodies.
    void computeMass(const phRigidBody* a, const phRigidBody* b);
    // Relative velocity of each row.
    void computeVelocity(const phRigidBody* a, const phRigidBody* b);
    // Replaces K by its inverse; rows without effective mass get no impulse.
    void invert();
    // out = K x in.
    void multiply(const float* in, float* out) const;
    // Applies impulse lambda (one per row) to both bodies.
    void applyImpulse(phRigidBody* a, phRigidBody* b, const float* lambda) const;
    // One solver pass: impulses K (errorGain e - dampingGain v) from the
    // rows' errors e and their present velocities v.
    void solveRows(phRigidBody* a, phRigidBody* b, const float* error, float errorGain, float dampingGain)
    {
        computeVelocity(a, b);
        float rhs[N], lambda[N];
        for (int i = 0; i < N; ++i) rhs[i] = errorGain * error[i] - dampingGain * velocity[i];
        multiply(rhs, lambda);
        applyImpulse(a, b, lambda);
    }
};

// True when the body takes part in the solve (non-null, not fixed).
bool phSolverBodyMoves(const phRigidBody* body);

// Inverts a symmetric positive semi-definite n x n matrix in place (row
// major).  Directions without mass (a zero pivot) get a zero row and column,
// so a degenerate set of rows never yields infinities.
void phInvertSymmetric(float* m, int n);
