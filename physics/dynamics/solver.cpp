/*
 * Solves constraints between pairs of rigid bodies by repeated impulses. Elements join the solver
 * when constructed and leave it when destroyed; the solve loop gives each a slice of one scratch
 * buffer, sets it up there, then visits the elements again in the same order. The row block does
 * the arithmetic: fill the rows, then computeMass, invert and solveRows, in that order, because
 * solveRows multiplies by whatever k holds. Impulses go straight into the bodies' velocities, so a
 * later element sharing a body works on the result of the earlier ones.
 */
#include "physics/dynamics/solver.h"

#include <algorithm>
#include <cmath>

#include "physics/base/monitor.h"
#include "physics/dynamics/rigidbody.h"

// ---------------------------------------------------------------------------
// phConstraintSolver

phConstraintSolver::phConstraintSolver(int32_t w, float a, float b) : word(w), paramA(a), paramB(b)
{
    elements.reserve(2);
    bodies.reserve(2);
}

// The loop ends because each deleted element erases itself from the list through
// unregisterElement.
phConstraintSolver::~phConstraintSolver()
{
    while (!elements.empty()) delete elements.back();
}

void phConstraintSolver::registerElement(phConstraintSolverElement* element, uint32_t scratchSize)
{
    elements.push_back(element);
    for (phRigidBody* body : {element->bodyB, element->bodyA}) {
        if (!body) continue;
        if (std::find(bodies.rbegin(), bodies.rend(), body) == bodies.rend()) bodies.push_back(body);
    }
    totalScratchSize += scratchSize;
}

void phConstraintSolver::unregisterElement(phConstraintSolverElement* element)
{
    auto it = std::find(elements.begin(), elements.end(), element);
    if (it == elements.end()) return;
    // Erasing comes before the sum: the call arrives from the element's base destructor, when its
    // own getScratchSize can no longer be called.
    elements.erase(it);
    totalScratchSize = 0;
    for (phConstraintSolverElement* e : elements) totalScratchSize += e->getScratchSize();
}

void phConstraintSolver::solve(const phSolverStepInfo& step, int32_t)
{
    static phMonitor* s_timer;
    static phMonitor* s_buffers;
    static phMonitor* s_setup;
    static phMonitor* s_solve;
    phTimerScope timing(s_timer, "Actions/Constraint");
    const uint32_t count = static_cast<uint32_t>(elements.size());
    void** pointers = nullptr;
    uint8_t* area = nullptr;
    const uint32_t pointerBytes = count * static_cast<uint32_t>(sizeof(void*));
    const uint32_t areaBytes = totalScratchSize;
    {
        phTimerScope t(s_buffers, "Actions/Constraint/Buffers");
        // With no elements the pointer stays null and the loops below do not run.
        if (pointerBytes) pointers = static_cast<void**>(phAllocate(pointerBytes, MEMCLASS_ARRAY));
        if (areaBytes) area = static_cast<uint8_t*>(phAllocate(areaBytes, MEMCLASS_ARRAY));
    }
    {
        phTimerScope t(s_setup, "Actions/Constraint/Setup");
        uint8_t* position = area;
        for (uint32_t i = 0; i < count; ++i) {
            pointers[i] = position;
            // Each slice starts where the previous set-up says it ended: returns of 96 and 160 put
            // the second element at 96 and a third at 256. The returned sizes must therefore add
            // up to no more than totalScratchSize.
            position += elements[i]->setup(step, position, 1.0f, 1.0f);
        }
    }
    {
        phTimerScope t(s_solve, "Actions/Constraint/Solve");
        for (int k = 0; k < 4 && kPassA[k] != 0.0f; ++k)
            for (uint32_t i = 0; i < count; ++i) elements[i]->solve(step, pointers[i], kPassA[k], kPassB[k]);
    }
    if (area) phDeallocate(area, areaBytes, MEMCLASS_ARRAY);
    if (pointers) phDeallocate(pointers, pointerBytes, MEMCLASS_ARRAY);
}

// ---------------------------------------------------------------------------
// phConstraintSolverElement

phConstraintSolverElement::phConstraintSolverElement(phConstraintSolver* s, phRigidBody* a, phRigidBody* b,
                                                     uint32_t scratchSize)
    : bodyA(a), bodyB(b), solver(s)
{
    // The size comes in as an argument because the derived part, and with it getScratchSize, does
    // not exist yet.
    if (solver) solver->registerElement(this, scratchSize);
}

phConstraintSolverElement::~phConstraintSolverElement()
{
    if (solver) solver->unregisterElement(this);
}

void phConstraintSolverElement::solveAlone(const phSolverStepInfo& step)
{
    // An element solved this way must fit its rows into 1280 bytes; the size returned by setup is
    // not used.
    alignas(16) uint8_t scratch[1280];
    setup(step, scratch, 1.0f, 1.0f);
    for (int k = 0; k < 4 && phConstraintSolver::kPassA[k] != 0.0f; ++k)
        solve(step, scratch, phConstraintSolver::kPassA[k], phConstraintSolver::kPassB[k]);
}

// ---------------------------------------------------------------------------
// Row services

bool phSolverBodyMoves(const phRigidBody* body) { return body && !body->isFixed(); }

template <int N>
void phSolverRowBlock<N>::setLinear(int row, const phVector4& n, const phVector4& rA, const phVector4& rB)
{
    setLinear2(row, n, rA, n, rB);
}

template <int N>
void phSolverRowBlock<N>::setLinear2(int row, const phVector4& nA, const phVector4& rA, const phVector4& nB,
                                     const phVector4& rB)
{
    linear[0][row] = nA;
    angular[0][row] = phCross(rA, nA);
    // Body B's side is negated, so a row's velocity is that of A relative to B, and one lambda
    // pushes the two bodies in opposite directions.
    linear[1][row] = -nB;
    angular[1][row] = -phCross(rB, nB);
}

template <int N>
void phSolverRowBlock<N>::setAngular(int row, const phVector4& n)
{
    linear[0][row] = phZeroVector;
    linear[1][row] = phZeroVector;
    angular[0][row] = n;
    angular[1][row] = -n;
}

template <int N>
void phSolverRowBlock<N>::computeMass(const phRigidBody* a, const phRigidBody* b)
{
    for (float& x : k) x = 0.0f;
    const phRigidBody* bodies[2] = {a, b};
    for (int s = 0; s < 2; ++s) {
        const phRigidBody* body = bodies[s];
        if (!phSolverBodyMoves(body)) continue;
        for (int j = 0; j < N; ++j) {
            const phVector4 w = body->invInertiaWorld.multiplyVector(angular[s][j]);
            // Both bodies add to the same entry. With inverse masses 0.5 and 0.25, a unit normal
            // and no arms, k is 0.75.
            for (int i = 0; i < N; ++i)
                k[i * N + j] += body->invMass * phDot(linear[s][i], linear[s][j]) + phDot(angular[s][i], w);
        }
    }
}

template <int N>
void phSolverRowBlock<N>::computeVelocity(const phRigidBody* a, const phRigidBody* b)
{
    for (float& v : velocity) v = 0.0f;
    const phRigidBody* bodies[2] = {a, b};
    for (int s = 0; s < 2; ++s) {
        const phRigidBody* body = bodies[s];
        if (!phSolverBodyMoves(body)) continue;
        for (int i = 0; i < N; ++i)
            velocity[i] += phDot(linear[s][i], body->linearVelocity) + phDot(angular[s][i], body->angularVelocity);
    }
}

template <int N>
void phSolverRowBlock<N>::invert()
{
    phInvertSymmetric(k, N);
}

template <int N>
void phSolverRowBlock<N>::multiply(const float* in, float* out) const
{
    for (int i = 0; i < N; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < N; ++j) sum += k[i * N + j] * in[j];
        out[i] = sum;
    }
}

template <int N>
void phSolverRowBlock<N>::applyImpulse(phRigidBody* a, phRigidBody* b, const float* lambda) const
{
    phRigidBody* bodies[2] = {a, b};
    for (int s = 0; s < 2; ++s) {
        phRigidBody* body = bodies[s];
        if (!phSolverBodyMoves(body)) continue;
        phVector4 lin = phZeroVector, ang = phZeroVector;
        for (int i = 0; i < N; ++i) {
            lin += linear[s][i] * lambda[i];
            ang += angular[s][i] * lambda[i];
        }
        // Continuing that case, a row velocity of 3 with damping gain 1 and no error gives lambda
        // -4: A changes by -2 and B by +1 along the normal, which brings the relative velocity to
        // 0.
        body->linearVelocity += lin * body->invMass;
        body->angularVelocity += body->invInertiaWorld.multiplyVector(ang);
    }
}

// The member definitions live in this source file, so a block with another row count needs its own
// line here to link.
template struct phSolverRowBlock<1>;
template struct phSolverRowBlock<3>;
template struct phSolverRowBlock<4>;
template struct phSolverRowBlock<5>;

void phInvertSymmetric(float* m, int n)
{
    // Sweep operator: sweeping every pivot turns A into -A⁻¹.  A pivot of a
    // positive semi-definite matrix that has become (nearly) zero belongs to a
    // direction without mass or one already covered by earlier rows; its row
    // and column are cleared instead.
    float scale = 0.0f;
    for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(m[i * n + i]));
    // The threshold follows the largest diagonal entry, so the test does not depend on the units
    // of mass.
    const float eps = scale * 1e-6f;
    for (int p = 0; p < n; ++p) {
        const float d = m[p * n + p];
        // Written as a negated comparison so that a NaN pivot is cleared too. For two identical
        // rows, {1,1,1,1}, the second pivot becomes 0 and the result is {1,0,0,0}: the first row
        // carries the whole impulse.
        if (!(d > eps)) {
            for (int i = 0; i < n; ++i) m[p * n + i] = m[i * n + p] = 0.0f;
            continue;
        }
        const float inv = 1.0f / d;
        // The other entries need the pivot row and column still unscaled, so those are scaled in a
        // second loop.
        for (int i = 0; i < n; ++i) {
            if (i == p) continue;
            for (int j = 0; j < n; ++j) {
                if (j == p) continue;
                m[i * n + j] -= m[i * n + p] * m[p * n + j] * inv;
            }
        }
        for (int i = 0; i < n; ++i) {
            if (i == p) continue;
            m[i * n + p] *= inv;
            m[p * n + i] *= inv;
        }
        m[p * n + p] = -inv;
    }
    // The sweeps leave the negated inverse. {2,1,1,2} becomes {-0.5,0.5,0.5,1.5} after the first
    // pivot and {-2/3,1/3,1/3,-2/3} after the second; the sign change gives {2/3,-1/3,-1/3,2/3}.
    for (int i = 0; i < n * n; ++i) m[i] = -m[i];
}
