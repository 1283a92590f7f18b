#pragma once
// Integrators that advance a vector of floats (a rigid collection's state) by
// one time step.

#include "physics/base/memory.h"
#include "physics/base/object.h"

#include <cstdint>
#include <vector>

// What a Runge-Kutta step evaluates: the derivative of a state at a time. The
// time is a {whole seconds, fraction} pair; state and derivative hold n floats.
class phDerivativeSystem {
public:
    virtual ~phDerivativeSystem() = default;
    virtual void evaluateDerivatives(int32_t timeWhole, float timeFraction, const float* state, float* derivative) = 0;
};

// Explicit Euler: out = y + h dy.
class phEulerIntegrator : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_MASS; }

    // out[i] = y[i] + h dy[i] for i < n. The two time words and `unused` are
    // not read. Returns n, or 0 (writing nothing) when n < 1.
    virtual int32_t step(int32_t timeWhole, float timeFraction, float h, const float* y, const float* dy,
                         uint32_t unused, float* out, int32_t n);
};

// Classical fourth-order Runge-Kutta. Keeps its three stage vectors between
// steps so a collection of fixed size does not allocate once warmed up.
class phRungeKutta4Integrator : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_MASS; }

    // Advances y (n floats) by h. k1 is the derivative at (time, y), computed
    // by the caller; the other three stages come from `system`. `out` also
    // serves as the intermediate state handed to the system, so it must not
    // alias y or k1. Returns n, or 0 when n < 1 (the system is still
    // evaluated three times on empty vectors).
    virtual int32_t step(int32_t timeWhole, float timeFraction, float h, const float* y, const float* k1,
                         phDerivativeSystem& system, float* out, int32_t n);

private:
    using Stage = std::vector<float, phStlAllocator<float, MEMCLASS_MASS>>;
    Stage m_k2;
    Stage m_k3;
    Stage m_k4;
};
