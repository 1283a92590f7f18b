/*
 * Turns the pedals and the wheels' spin into per-wheel drive and braking torques, once per step.
 * Engine and transmission form a loop: the engine's torque goes through totalRatio() to the
 * wheels, and their spin comes back through the same ratio as the rpm for the engine's next
 * update. The brake stands apart from that loop and works from pedal, handbrake, spin and time.
 * The constructors bring the tables to their wheel or gear count, which the update loops rely on
 * when they index them.
 */
#include "physics/vehicle/drivetrain.h"

#include <algorithm>
#include <cmath>

#include "physics/vehicle/wheels.h"

namespace {

// Copies at most n elements and pads with fill: {3, 2} with n = 4 and fill 1 becomes {3, 2, 1, 1},
// while a longer table loses its tail.
template <typename T, typename A>
std::vector<T, A> sized(const std::vector<T, A>& v, uint32_t n, T fill)
{
    std::vector<T, A> out(v.begin(), v.begin() + std::min<size_t>(v.size(), n));
    out.resize(n, fill);
    return out;
}

// A time value of zero (or below) means "not set".
bool isUnset(const phWholeAndFraction& t) { return t.whole < 0 || (t.whole == 0 && t.fraction <= 0.0f); }

} // namespace

// ---------------------------------------------------------------------------
// Engine

phVehicleEngine::phVehicleEngine(const phVehicleEngineParams& p)
    : clutchSlipRpm(p.clutchSlipRpm), minimumRpm(p.minimumRpm), optimumRpm(p.optimumRpm), maximumRpm(p.maximumRpm),
      maximumTorque(p.torque), torqueFactorMinimumRpm(p.torqueFactorMinimumRpm),
      torqueFactorMaximumRpm(p.torqueFactorMaximumRpm), resistanceFactorMinimumRpm(p.resistanceFactorMinimumRpm),
      resistanceFactorOptimumRpm(p.resistanceFactorOptimumRpm), resistanceFactorMaximumRpm(p.resistanceFactorMaximumRpm)
{
}

float phVehicleEngine::torqueAt(float r, float a, float transmissionRpm) const
{
    // The drive F runs as a parabola through (minimum, factor at minimum),
    // (optimum, 1) and (maximum, factor at maximum), each side its own; the
    // resistance R is linear between the three resistance factors.
    const float d = r - optimumRpm;
    if (d < 0.0f) {
        // k is negative like d, so k * d runs from 0 at the optimum to 1 at the minimum.
        const float k = 1.0f / (minimumRpm - optimumRpm);
        const float resistance =
            ((resistanceFactorMinimumRpm - resistanceFactorOptimumRpm) * k * d + resistanceFactorOptimumRpm) *
            maximumTorque;
        // With 1000 and 4000 rpm, a minimum factor of 0.5 and 800 N m, 2500 rpm gives k * d = 0.5
        // and a drive of (-0.5 * 0.25 + 1) * 800 = 700.
        const float drive = ((torqueFactorMinimumRpm - 1.0f) * k * k * d * d + 1.0f) * maximumTorque;
        if (transmissionRpm >= minimumRpm) return a * drive - resistance;
        return a * drive - transmissionRpm / minimumRpm;
    }
    // Returning here also keeps the division below from being by zero when maximum and optimum are
    // equal.
    if (r >= maximumRpm) return -(resistanceFactorMaximumRpm * maximumTorque);
    const float k = 1.0f / (maximumRpm - optimumRpm);
    const float resistance =
        ((resistanceFactorMaximumRpm - resistanceFactorOptimumRpm) * k * d + resistanceFactorOptimumRpm) *
        maximumTorque;
    const float drive = ((torqueFactorMaximumRpm - 1.0f) * k * k * d * d + 1.0f) * maximumTorque;
    return a * drive - resistance;
}

void phVehicleEngine::update()
{
    const float r = vehicle->transmission->rpm;
    const float a = vehicle->driverInput->acceleratorPedal;
    // Below the minimum the clutch slips: the engine runs at the minimum plus
    // up to the slip rpm with the accelerator, fading in over the lower half.
    const float m = minimumRpm;
    const float slip = a * clutchSlipRpm;
    if (r >= m)
        rpm = r;
    else if (r >= 0.5f * m)
        rpm = m + slip * (r - 0.5f * m) / (m - 0.5f * m);
    else
        rpm = m + slip;
    torque = torqueAt(rpm, a, r);
}

// ---------------------------------------------------------------------------
// Transmission

phVehicleTransmissionParams::phVehicleTransmissionParams(uint32_t wheels, uint32_t gears)
    : wheelCount(wheels), gearCount(gears), gearRatio(gears, 1.0f),
      wheelTorqueRatio(wheels, wheels ? 1.0f / static_cast<float>(wheels) : 0.0f), changeUpSpeed(gears, 0.0f),
      changeDownSpeed(gears, 10000.0f)
{
}

phVehicleTransmission::phVehicleTransmission(const phVehicleTransmissionParams& p)
    : wheelTorque(p.wheelCount, 0.0f), wheelCount(p.wheelCount),
      wheelTorqueRatio(sized(p.wheelTorqueRatio, p.wheelCount, p.wheelCount ? 1.0f / p.wheelCount : 0.0f)),
      gearRatio(sized(p.gearRatio, p.gearCount, 1.0f)), primaryRatio(p.primaryRatio), reverseRatio(p.reverseRatio),
      downShiftRpm(p.downShiftRpm), upShiftRpm(p.upShiftRpm), clutchDelayTime(p.clutchDelayTime),
      manualGearbox(p.manualGearbox != 0), gearCount(p.gearCount),
      changeUpSpeed(sized(p.changeUpSpeed, p.gearCount, 0.0f)),
      changeDownSpeed(sized(p.changeDownSpeed, p.gearCount, 10000.0f))
{
}

float phVehicleTransmission::totalRatio() const
{
    // With positive ratios the minus sign drives the wheels backwards, and it makes the rpm in
    // update() positive while they spin backwards.
    if (inReverse) return -(reverseRatio * primaryRatio);
    // A gear index past the table (a host that set it by hand) drives through
    // the top gear.
    if (gearCount == 0) return 0.0f;
    // The zero check above keeps gearCount - 1 from wrapping around.
    return gearRatio[std::min(currentGear, gearCount - 1)] * primaryRatio;
}

void phVehicleTransmission::update()
{
    const phVehicleWheels& wheels = *vehicle->wheels;
    if (manualGearbox) {
        inReverse = manualReverse;
    } else {
        inReverse = vehicle->driverInput->reverseRequested;
        if (inReverse) currentGear = 0;
    }

    const float g = totalRatio();
    // The flag is read before the timer further down clears it, so drive returns one step after
    // the delay is found to have run out.
    totalWheelTorque = shifting ? 0.0f : vehicle->engine->torque * g;

    // Wheel speeds in rpm, weighted by torque share, so an undriven wheel (ratio 0) has no say.
    // Four wheels at 10 rad/s with 0.25 each give 95.5, and a total ratio of 12 makes that about
    // 1146 rpm.
    float spin = 0.0f;
    for (uint32_t i = 0; i < wheelCount; ++i)
        spin += wheels.info[i].spinVelocity * 60.0f / (2.0f * 3.1415927f) * wheelTorqueRatio[i];
    rpm = spin * g;

    for (uint32_t i = 0; i < wheelCount; ++i) wheelTorque[i] = wheelTorqueRatio[i] * totalWheelTorque;

    if (manualGearbox) return;
    const float mph = vehicle->chassis->forwardSpeed() * 2.24f;
    // Stands ahead of the reverse test so that a shift under way also ends in reverse.
    if (shifting && (vehicle->time - shiftStart) > clutchDelayTime) shifting = 0;
    if (inReverse) return;
    // Rpm and road speed must both agree to a shift. The gearCount test guards the table lookup,
    // as a host may have set currentGear past the end.
    if (rpm < downShiftRpm && currentGear > 0 && currentGear < gearCount && changeDownSpeed[currentGear] > mph) {
        --currentGear;
        shiftStart = vehicle->time;
        shifting = 1;
    }
    if (rpm > upShiftRpm && currentGear + 1 < gearCount && changeUpSpeed[currentGear] < mph) {
        ++currentGear;
        shiftStart = vehicle->time;
        shifting = 1;
    }
}

// ---------------------------------------------------------------------------
// Brake

phVehicleBrakeParams::phVehicleBrakeParams(uint32_t count)
    : wheelCount(count), maxBrakingTorque(count, 0.0f), minPedalInput(count, 1.1f), minimumTime(count, 0.0f),
      connectedToHandbrake(count, uint8_t{0xCC})
{
}

phVehicleBrake::phVehicleBrake(const phVehicleBrakeParams& p)
    : brakingTorque(p.wheelCount, 0.0f), locked(p.wheelCount, uint8_t{0}), wheelCount(p.wheelCount),
      maxBrakingTorque(sized(p.maxBrakingTorque, p.wheelCount, 0.0f)),
      minPedalInput(sized(p.minPedalInput, p.wheelCount, 1.1f)), minimumTime(sized(p.minimumTime, p.wheelCount, 0.0f)),
      connectedToHandbrake(sized(p.connectedToHandbrake, p.wheelCount, uint8_t{0xCC})),
      pedalTime(p.wheelCount, phWholeAndFraction{0, 0.0f})
{
}

void phVehicleBrake::update()
{
    const phVehicleDriverInput& input = *vehicle->driverInput;
    const phVehicleWheels& wheels = *vehicle->wheels;
    const float b = input.brakePedal;
    for (uint32_t i = 0; i < wheelCount; ++i) {
        // The flag and the handbrake byte meet bit by bit, so only the bits the
        // configuration set connect a wheel.
        locked[i] = (connectedToHandbrake[i] & input.handbrake) != 0;
        const float t = b * maxBrakingTorque[i];
        // The sign opposes the spin; a wheel at rest counts as turning forward.
        brakingTorque[i] = wheels.info[i].spinVelocity >= 0.0f ? -t : t;

        // pedalTime holds the moment the pedal passed its limit. With a minimumTime of 0.5 s and a
        // press at 2.0 s, the wheel locks on the first step after 2.5 s; easing off to the limit
        // clears the stamp, and the wait starts over.
        if (b <= minPedalInput[i])
            pedalTime[i] = phWholeAndFraction{0, 0.0f};
        else if (isUnset(pedalTime[i]))
            pedalTime[i] = vehicle->time;
        else if ((vehicle->time - pedalTime[i]) > minimumTime[i])
            locked[i] = 1;
    }
}
