/*
 * Advances a state vector by one step, either with a single given slope or with four slopes
 * blended. The Runge-Kutta step gets its later slopes from the derivative system, passing trial
 * states through the output buffer, so each evaluation must finish before that buffer is refilled.
 */
#include "physics/geometry/integrator.h"

#include <cmath>

namespace {

// A {whole, fraction} time advanced by a float; whole units move out of the
// fraction once its magnitude reaches one.
struct StageTime {
    int32_t whole;
    float fraction;

    void add(float value)
    {
        fraction += value;
        if (std::fabs(fraction) >= 1.0f) {
            // Truncation goes toward zero, so the fraction keeps its sign: 1.25 moves one unit and
            // leaves 0.25, while -1.25 moves -1 and leaves -0.25.
            const float units = std::trunc(fraction);
            whole += static_cast<int32_t>(units);
            fraction -= units;
        }
    }
};

} // namespace

int32_t phEulerIntegrator::step(int32_t, float, float h, const float* y, const float* dy, uint32_t, float* out,
                                int32_t n)
{
    if (n < 1) return 0;
    // Each element depends only on its own index, so out may be the same array as y.
    for (int32_t i = 0; i < n; ++i) out[i] = y[i] + h * dy[i];
    return n;
}

int32_t phRungeKutta4Integrator::step(int32_t timeWhole, float timeFraction, float h, const float* y, const float* k1,
                                      phDerivativeSystem& system, float* out, int32_t n)
{
    const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
    m_k2.resize(size);
    m_k3.resize(size);
    m_k4.resize(size);
    const float h2 = h * 0.5f;

    // The second and third stages share this midpoint time.
    StageTime mid{timeWhole, timeFraction};
    mid.add(h2);
    for (size_t i = 0; i < size; ++i) out[i] = y[i] + h2 * k1[i];
    system.evaluateDerivatives(mid.whole, mid.fraction, out, m_k2.data());

    for (size_t i = 0; i < size; ++i) out[i] = y[i] + h2 * m_k2[i];
    system.evaluateDerivatives(mid.whole, mid.fraction, out, m_k3.data());

    for (size_t i = 0; i < size; ++i) out[i] = y[i] + h * m_k3[i];
    // Starts again from the step's own time, not from the midpoint.
    StageTime end{timeWhole, timeFraction};
    end.add(h);
    system.evaluateDerivatives(end.whole, end.fraction, out, m_k4.data());

    // y + h/6 (k1 + 2 k2 + 2 k3 + k4), written as h/3 ((k1 + k4)/2 + k2 + k3).
    const float third = h * 0.33333334f;
    for (size_t i = 0; i < size; ++i) out[i] = y[i] + third * ((k1[i] + m_k4[i]) * 0.5f + m_k2[i] + m_k3[i]);
    return static_cast<int32_t>(size);
}
