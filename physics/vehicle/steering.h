// Steering, aerodynamics and the angular-velocity damper of the raycast
// vehicle.  Steering turns the driver's steering value into per-wheel angles,
// reduced above a speed; aerodynamics gives drag, lift and extra gravity,
// applied by the friction step; the damper damps the chassis spin directly,
// harder when it spins fast (after a collision).
#pragma once

#include <cstdint>

#include "physics/base/math.h"
#include "physics/vehicle/vehicle.h"

class phVehicleSteeringParams : public phVehicleParams {
public:
    explicit phVehicleSteeringParams(uint32_t count);

    uint32_t wheelCount;
    float maxSteeringAngle = 0.0f;     // "MaxSteeringAngle", rad
    float maxSpeedFullSteering = 0.0f; // "MaxSpeedFullSteeringAngle", m/s
    phVehicleArray<uint8_t> doesSteer; // "Wheel%dDoesSteer"
};

class phVehicleSteering : public phVehicleComponent {
public:
    explicit phVehicleSteering(const phVehicleSteeringParams& params);
    // Replaces the angle, the speed and the steer flags; a block of another
    // wheel count is refused (false, nothing changed).
    bool setParams(const phVehicleSteeringParams& params);
    void update() override;
    // The main angle for steering value s at signed forward speed v: the full
    // angle up to the full-angle speed, falling with the square of the speed
    // above it; reversing always gets the full angle.
    float angleAt(float s, float v) const;

    float steeringAngle = 0.0f;
    phVehicleArray<float> wheelAngle;
    uint32_t wheelCount;
    float maxSteeringAngle;
    float maxSpeedFullSteering;
    phVehicleArray<uint8_t> doesSteer;
};

class phVehicleAerodynamicsParams : public phVehicleParams {
public:
    float airDensity = 0.0f;      // "AirDensity", kg/m^3
    float frontalArea = 0.0f;     // "FrontalArea", m^2
    float dragCoefficient = 0.0f; // "DragCoefficient"
    float liftCoefficient = 0.0f; // "LiftCoefficient"
    phVector4 extraGravity;       // "ExtraGravityX/Y/Z", m/s^2 in world axes
};

class phVehicleAerodynamics : public phVehicleComponent {
public:
    explicit phVehicleAerodynamics(const phVehicleAerodynamicsParams& params);
    void update() override;

    phVector4 force;  // output, N, world
    phVector4 torque; // output, always zero
    float airDensity, frontalArea, dragCoefficient, liftCoefficient;
    phVector4 extraGravity;
};

class phVehicleAngularVelocityDamperParams : public phVehicleParams {
public:
    float normalSpinDamping = 0.0f;    // "NormalSpinDamping", 1/s
    float collisionSpinDamping = 0.0f; // "CollisionSpinDamping", 1/s
    float collisionThreshold = 1.0f;   // "CollisionThreshold", rad/s
};

class phVehicleAngularVelocityDamper : public phVehicleExtraComponent {
public:
    explicit phVehicleAngularVelocityDamper(const phVehicleAngularVelocityDamperParams& params);
    // Scales the chassis body's spin by exp(-k dt).
    void update(phVehicleBase* vehicle) override;

    float normalSpinDamping, collisionSpinDamping, collisionThreshold;
};
