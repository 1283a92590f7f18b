// The vehicle friction step: the wheels of each axle gathered into one axle
// contact, then forward and side tyre impulses per axle solved inside the
// friction circle and applied to the chassis body, with the forward impulse
// the tyres cannot carry fed back into the wheel spin.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/base/memory.h"
#include "physics/dynamics/solver.h"

class phRigidBody;

// One axle's wheels as one contact, rebuilt every step.
struct phVehicleAxleContact {
    phVector4 contactPoint;     // load-weighted average of the wheels' contact points
    phVector4 sideDirection;    // unit (or zero)
    phVector4 forwardDirection; // unit (or zero)
    float friction = 0.0f;      // load-weighted wheel friction x surface value
    float viscosityFriction = 0.0f;
    float suspensionForce = 0.0f; // N
    float driveForce = 0.0f;      // N: (braking + transmission torque) / radius, summed
    float brakeForce = 0.0f;      // N: the braking part of driveForce
    float mass = 0.0f;            // wheel masses, summed
    uint8_t locked = 0;           // any wheel of the axle locked
    uint32_t wheelCount = 0;
};

// Solves the first two axles of a vehicle.  Per-axle outputs persist between
// steps: the forward impulse is applied at the start of the next step.
class phVehicleFrictionSolver {
public:
    template <typename T>
    using Array = std::vector<T, phStlAllocator<T, MEMCLASS_ACTION>>;

    explicit phVehicleFrictionSolver(uint32_t axleCount);

    // Decays the spin offsets, then solves `step.dt` seconds.
    void step(const phSolverStepInfo& step);

    // Inputs copied in by the vehicle every step.
    float steeringAngle = 0.0f;
    float steeringValue = 0.0f;
    Array<phVehicleAxleContact> axles;
    phRigidBody* chassisBody = nullptr;
    phRigidBody* secondBody = nullptr;   // the ground: always null
    uint32_t permutation[3] = {1, 2, 0}; // body-frame index of up, forward, right
    float pitchFactorTorque = 0.0f;
    float rollFactorTorque = 0.0f;
    float yawFactorTorque = 0.0f;
    float frictionEqualiser = 0.0f;
    float extraAngularImpulseFactor = 0.0f;
    float extraTorqueFactor = 0.0f;
    phVector4 bodyUp{0.0f, 1.0f, 0.0f}; // chassis axes in the body frame
    phVector4 bodyForward{0.0f, 0.0f, 1.0f};

    // Per-axle outputs.
    Array<float> spinOffset;     // m/s added to the rolling speed of the wheels
    Array<float> skidEnergy;     // 0 while the axle grips
    Array<float> sideForce;      // N
    Array<float> forwardImpulse; // N s, applied at the start of the next step
    float extraImpulseMemory = 0.0f;
    float wheelbase = 1e6f; // forward distance between the two axles' contact points

private:
    void solve(const phSolverStepInfo& step);
};
