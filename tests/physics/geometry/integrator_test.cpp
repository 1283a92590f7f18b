/*
 * Checks one step of the Euler and the classical Runge-Kutta integrators against results known in
 * closed form. The caller supplies the derivative at the start of the step, and Runge-Kutta asks a
 * derivative system for the remaining three stages. The small systems defined here record those
 * calls, so the tests can check how often and at what times they happen as well as the final
 * state. Time is passed as whole seconds plus a fraction.
 */
#include "physics/geometry/integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// y' = y for every component.
struct Exponential : phDerivativeSystem {
    // Must be set to the vector size passed to step, since evaluateDerivatives is not told the
    // size and uses n to bound its writes. Left at 0, it writes nothing.
    size_t n = 0;
    int calls = 0;
    void evaluateDerivatives(int32_t, float, const float* state, float* derivative) override
    {
        ++calls;
        for (size_t i = 0; i < n; ++i) derivative[i] = state[i];
    }
};

// y' = 3 t^2, independent of y: Simpson's rule, which the classical
// Runge-Kutta step reduces to here, integrates it exactly, so any error in the
// stage times shows.
struct CubicInTime : phDerivativeSystem {
    // Stage times in the order in which they were requested, as whole seconds and fraction, one
    // entry per evaluation.
    std::vector<std::pair<int32_t, float>> times;
    void evaluateDerivatives(int32_t whole, float fraction, const float*, float* derivative) override
    {
        times.emplace_back(whole, fraction);
        const float t = static_cast<float>(whole) + fraction;
        derivative[0] = 3.0f * t * t;
    }
};

// With a constant slope, the Runge-Kutta weighted mean of four equal stages is that same slope, so
// both methods must give y + h dy. The first component is 1 + 0.25 * 4 = 2. The return value is
// the number of components.
TEST(Integrators, ConstantDerivativeGivesStraightLine)
{
    const float y[3] = {1.0f, -2.0f, 0.5f};
    const float dy[3] = {4.0f, 0.0f, -1.0f};
    const float h = 0.25f;
    const float expected[3] = {2.0f, -2.0f, 0.25f};

    phEulerIntegrator euler;
    float out[3] = {};
    EXPECT_EQ(euler.step(0, 0.0f, h, y, dy, 0, out, 3), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << "euler " << i;

    struct Constant : phDerivativeSystem {
        const float* dy;
        void evaluateDerivatives(int32_t, float, const float*, float* d) override
        {
            for (int i = 0; i < 3; ++i) d[i] = dy[i];
        }
    } constant;
    // Has to be set before the step, because the evaluation reads through this pointer.
    constant.dy = dy;
    phRungeKutta4Integrator rk;
    float rkOut[3] = {};
    EXPECT_EQ(rk.step(0, 0.0f, h, y, dy, constant, rkOut, 3), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(rkOut[i], expected[i]) << "runge-kutta " << i;
}

TEST(Integrators, LiveInTheMassMemoryClass)
{
    phEulerIntegrator* euler = phNew<phEulerIntegrator>(MEMCLASS_MASS);
    phRungeKutta4Integrator* rk = phNew<phRungeKutta4Integrator>(MEMCLASS_MASS);
    EXPECT_EQ(euler->memoryClass(), MEMCLASS_MASS);
    EXPECT_EQ(rk->memoryClass(), MEMCLASS_MASS);
    Exponential system;
    system.n = 2;
    const float y[2] = {1, 2};
    float out[2];
    EXPECT_EQ(rk->step(0, 0.0f, 0.1f, y, y, system, out, 2), 2);
    delete euler;
    delete rk;
}

TEST(Integrators, EmptyVectorsWriteNothing)
{
    float out[1] = {42.0f};
    const float one[1] = {1.0f};
    phEulerIntegrator euler;
    EXPECT_EQ(euler.step(0, 0.0f, 1.0f, one, one, 0, out, 0), 0);
    // A negative size is treated like an empty vector: it returns 0 and leaves the output at its
    // marker value of 42.
    EXPECT_EQ(euler.step(0, 0.0f, 1.0f, one, one, 0, out, -3), 0);
    EXPECT_EQ(out[0], 42.0f);

    Exponential system;
    phRungeKutta4Integrator rk;
    EXPECT_EQ(rk.step(0, 0.0f, 1.0f, one, one, system, out, 0), 0);
    // Even with no components the three later stages are evaluated, so a derivative system has to
    // cope with being called for an empty state. The first stage is not among them because the
    // caller passes it in.
    EXPECT_EQ(system.calls, 3);
    EXPECT_EQ(out[0], 42.0f);
}

TEST(Integrators, RungeKuttaOnExponentialIsFourthOrder)
{
    // One step on y' = y, y(0) = 1 gives the Taylor polynomial of e^h up to
    // h^4, so the error is h^5/120 + O(h^6): halving h divides it by ~32.
    auto stepFrom = [](float h) {
        Exponential system;
        system.n = 1;
        phRungeKutta4Integrator rk;
        const float y[1] = {1.0f};
        // For y' = y the starting derivative equals the starting value.
        const float k1[1] = {1.0f};
        float out[1] = {};
        rk.step(0, 0.0f, h, y, k1, system, out, 1);
        return out[0];
    };
    for (float h : {0.5f, 0.25f, 0.125f}) {
        const double hd = h;
        const double taylor = 1.0 + hd + hd * hd / 2 + hd * hd * hd / 6 + hd * hd * hd * hd / 24;
        EXPECT_NEAR(stepFrom(h), taylor, 2e-7) << "h = " << h;
    }
    const double errorLarge = std::exp(0.5) - stepFrom(0.5f);
    const double errorSmall = std::exp(0.25) - stepFrom(0.25f);
    // For h = 0.5 the leading term is 0.03125 / 120, about 2.6e-4. The 20 percent margin leaves
    // room for the higher-order terms, which add about 9 percent.
    EXPECT_NEAR(errorLarge, std::pow(0.5, 5) / 120.0, 0.2 * std::pow(0.5, 5) / 120.0);
    // The same higher-order terms lift the ratio slightly above 32, to about 33.4. A third-order
    // method would give about 16 and fail.
    EXPECT_GT(errorLarge / errorSmall, 29.0);
    EXPECT_LT(errorLarge / errorSmall, 38.0);
}

// The fraction handed to the system must stay below 1, with any excess carried into the whole
// seconds. Starting at 0.75 with h = 0.5, the middle stage is 1 + 0.0 and the last 1 + 0.25.
TEST(Integrators, RungeKuttaStageTimesCarryWholeSeconds)
{
    struct Case {
        int32_t whole;
        float fraction;
        float h;
        std::pair<int32_t, float> middle;
        std::pair<int32_t, float> end;
    };
    const Case cases[] = {
        {1, 0.25f, 0.5f, {1, 0.5f}, {1, 0.75f}},
        {0, 0.75f, 0.5f, {1, 0.0f}, {1, 0.25f}},
        {4, 0.5f, 1.5f, {5, 0.25f}, {6, 0.0f}},
    };
    for (const Case& c : cases) {
        CubicInTime system;
        phRungeKutta4Integrator rk;
        const float t0 = static_cast<float>(c.whole) + c.fraction;
        const float t1 = t0 + c.h;
        const float y[1] = {2.0f};
        const float k1[1] = {3.0f * t0 * t0};
        float out[1] = {};
        ASSERT_EQ(rk.step(c.whole, c.fraction, c.h, y, k1, system, out, 1), 1);
        ASSERT_EQ(system.times.size(), 3u);
        // Exact comparison works because all the times are multiples of 1/4, which floats
        // represent without rounding.
        EXPECT_EQ(system.times[0], c.middle) << "start " << t0;
        EXPECT_EQ(system.times[1], c.middle) << "start " << t0;
        EXPECT_EQ(system.times[2], c.end) << "start " << t0;
        // The exact solution adds t1^3 - t0^3. In the first case that is 1.75^3 - 1.25^3 =
        // 3.40625, so the result is 5.40625.
        EXPECT_NEAR(out[0], 2.0f + t1 * t1 * t1 - t0 * t0 * t0, 1e-4f) << "start " << t0;
    }
}

// One integrator steps a vector of five and then one of two. Stage values left from the larger
// step must not affect the smaller one.
TEST(Integrators, RungeKuttaReusesStagesAcrossSizes)
{
    Exponential system;
    phRungeKutta4Integrator rk;
    std::vector<float> y(5, 1.0f), out(5, 0.0f);
    system.n = 5;
    rk.step(0, 0.0f, 0.5f, y.data(), y.data(), system, out.data(), 5);
    system.n = 2;
    std::vector<float> small{2.0f, 3.0f}, smallOut(2);
    EXPECT_EQ(rk.step(0, 0.0f, 0.5f, small.data(), small.data(), system, smallOut.data(), 2), 2);
    // The Taylor polynomial of e^h at h = 0.5, which is 1.6484375, so the two components become
    // about 3.2969 and 4.9453.
    const float growth = 1.0f + 0.5f + 0.125f + 0.125f / 6.0f + 0.0625f / 24.0f;
    EXPECT_NEAR(smallOut[0], 2.0f * growth, 1e-5f);
    EXPECT_NEAR(smallOut[1], 3.0f * growth, 1e-5f);
}

} // namespace
