/*
 * Works out the steering angles and the air force for each step and damps the chassis spin.
 * Steering and aerodynamics only store results, which applyFriction() later uses to orient the
 * wheels and push the body, so they must be updated before it. The damper instead changes the
 * body's angular velocity directly.
 */
#include "physics/vehicle/steering.h"

#include <algorithm>
#include <cmath>

#include "physics/dynamics/rigidbody.h"

// ---------------------------------------------------------------------------
// Steering

phVehicleSteeringParams::phVehicleSteeringParams(uint32_t count) : wheelCount(count), doesSteer(count, uint8_t{0}) {}

phVehicleSteering::phVehicleSteering(const phVehicleSteeringParams& params)
    : wheelAngle(params.wheelCount, 0.0f), wheelCount(params.wheelCount)
{
    setParams(params);
}

bool phVehicleSteering::setParams(const phVehicleSteeringParams& params)
{
    // A different count is refused before anything is written, because wheelAngle keeps the size
    // the constructor gave it.
    if (params.wheelCount != wheelCount) return false;
    maxSteeringAngle = params.maxSteeringAngle;
    maxSpeedFullSteering = params.maxSpeedFullSteering;
    doesSteer.assign(params.doesSteer.begin(),
                     params.doesSteer.begin() + std::min<size_t>(params.doesSteer.size(), wheelCount));
    // Wheels without an entry do not steer.
    doesSteer.resize(wheelCount, 0);
    return true;
}

float phVehicleSteering::angleAt(float s, float v) const
{
    const float angle = s * maxSteeringAngle;
    // Above the full-angle speed the angle falls with (speed limit / v)^2.  A
    // limit of 0 means full steering at no speed at all: standing still keeps
    // the full angle (the ratio would be 0 / 0) and any forward speed gets 0.
    if (v >= maxSpeedFullSteering && v > 0.0f) {
        // With a limit of 10, a speed of 20 gives r = 0.5 and a quarter of the angle; at the limit
        // itself r is 1, so the angle does not jump.
        const float r = maxSpeedFullSteering / v;
        return angle * r * r;
    }
    return angle;
}

void phVehicleSteering::update()
{
    steeringAngle = angleAt(vehicle->driverInput->steeringValue, vehicle->chassis->forwardSpeed());
    for (uint32_t i = 0; i < wheelCount; ++i) wheelAngle[i] = doesSteer[i] ? steeringAngle : 0.0f;
}

// ---------------------------------------------------------------------------
// Aerodynamics

phVehicleAerodynamics::phVehicleAerodynamics(const phVehicleAerodynamicsParams& p)
    : airDensity(p.airDensity), frontalArea(p.frontalArea), dragCoefficient(p.dragCoefficient),
      liftCoefficient(p.liftCoefficient), extraGravity(p.extraGravity)
{
}

void phVehicleAerodynamics::update()
{
    const phVehicleChassis& chassis = *vehicle->chassis;
    const phVector4 f = chassis.worldForward();
    const float v = phDot(f, chassis.linearVelocity);
    const float q = 0.5f * airDensity * frontalArea;
    // fabs(v) * v keeps the sign of v, so drag opposes reversing too, while lift, with v * v,
    // points the same way in both directions.
    const float drag = -q * dragCoefficient * std::fabs(v) * v;
    const float lift = q * liftCoefficient * v * v;
    // extraGravity is an acceleration, hence the factor of mass.
    force = f * drag + chassis.worldUp() * lift + extraGravity * chassis.mass;
    torque = phZeroVector;
}

// ---------------------------------------------------------------------------
// Angular-velocity damper

phVehicleAngularVelocityDamper::phVehicleAngularVelocityDamper(const phVehicleAngularVelocityDamperParams& p)
    : normalSpinDamping(p.normalSpinDamping), collisionSpinDamping(p.collisionSpinDamping),
      collisionThreshold(p.collisionThreshold)
{
}

void phVehicleAngularVelocityDamper::update(phVehicleBase* vehicle)
{
    phRigidBody* body = vehicle->chassisBody;
    if (!body) return;
    const float w = phLength(body->angularVelocity);
    const float k = w <= collisionThreshold ? normalSpinDamping : collisionSpinDamping;
    // The exponential makes the damping independent of step length: two half steps with the same k
    // equal one whole step, and the spin shrinks without changing direction.
    body->angularVelocity *= std::exp(-k * vehicle->dt);
}
