// The drive train of the raycast vehicle: the engine gives a torque from its
// rpm and the accelerator, the transmission multiplies it by the gear and
// primary ratios, splits it over the wheels and shifts automatically, and the
// brake gives per-wheel braking torques and lock flags.  They run in the
// components phase in that order; the engine reads the transmission's rpm of
// the previous step.
#pragma once

#include <cstdint>

#include "physics/dynamics/time.h"
#include "physics/vehicle/vehicle.h"

class phVehicleEngineParams : public phVehicleParams {
public:
    float minimumRpm = 1000.0f;              // "MinimumRPM"
    float optimumRpm = 4000.0f;              // "OptimumRPM": full torque here
    float maximumRpm = 6000.0f;              // "MaximumRPM": no drive from here up
    float torque = 800.0f;                   // "Torque", N m
    float torqueFactorMinimumRpm = 1.0f;     // "TorqueMinimumRPM"
    float torqueFactorMaximumRpm = 1.0f;     // "TorqueMaximumRPM"
    float resistanceFactorMinimumRpm = 0.0f; // "ResistanceFactorMinimumRPM"
    float resistanceFactorOptimumRpm = 0.0f; // "ResistanceFactorOptimumRPM"
    float resistanceFactorMaximumRpm = 0.0f; // "ResistanceFactorMaximumRPM"
    float clutchSlipRpm = 2000.0f;           // "ClutchSlipRPM"
};

class phVehicleEngine : public phVehicleComponent {
public:
    explicit phVehicleEngine(const phVehicleEngineParams& params);
    void update() override;
    // The engine torque at `rpm` with accelerator `a`, the transmission
    // turning at `transmissionRpm`.
    float torqueAt(float rpm, float a, float transmissionRpm) const;

    float torque = 0.0f; // output, N m
    float rpm = 0.0f;    // output
    float clutchSlipRpm, minimumRpm, optimumRpm, maximumRpm, maximumTorque;
    float torqueFactorMinimumRpm, torqueFactorMaximumRpm;
    float resistanceFactorMinimumRpm, resistanceFactorOptimumRpm, resistanceFactorMaximumRpm;
};

class phVehicleTransmissionParams : public phVehicleParams {
public:
    // Defaults: every gear ratio 1, torque shared equally over the wheels,
    // change-up speed 0 and change-down speed 10000 mph in every gear.
    phVehicleTransmissionParams(uint32_t wheelCount, uint32_t gearCount);

    uint32_t wheelCount;
    uint32_t gearCount;
    float downShiftRpm = 0.0f;              // "DownShiftRPM"
    float upShiftRpm = 0.0f;                // "UpShiftRPM"
    float primaryRatio = 0.0f;              // "PrimaryTransmissionRatio"
    float clutchDelayTime = 0.0f;           // "ClutchDelayTime", s without drive after a shift
    float reverseRatio = 0.0f;              // "ReverseGearRatio"
    uint32_t manualGearbox = 0;             // "ManualGearbox"
    phVehicleArray<float> gearRatio;        // "Gear%dRatio", from gear 0
    phVehicleArray<float> wheelTorqueRatio; // "Wheel%dTorqueRatio"
    phVehicleArray<float> changeUpSpeed;    // "ChangupSpeed%d", mph, key 1 for gear 0
    phVehicleArray<float> changeDownSpeed;  // "ChangdownSpeed%d", mph
};

class phVehicleTransmission : public phVehicleComponent {
public:
    explicit phVehicleTransmission(const phVehicleTransmissionParams& params);
    void update() override;
    // Gear ratio times primary ratio (negative in reverse).
    float totalRatio() const;

    uint32_t currentGear = 0;
    uint8_t inReverse = 0;
    float rpm = 0.0f;
    float totalWheelTorque = 0.0f; // N m
    phVehicleArray<float> wheelTorque;
    uint32_t wheelCount;
    phVehicleArray<float> wheelTorqueRatio;
    phVehicleArray<float> gearRatio;
    float primaryRatio, reverseRatio, downShiftRpm, upShiftRpm, clutchDelayTime;
    uint8_t shifting = 0;
    phWholeAndFraction shiftStart{0, 0.0f};
    uint8_t manualGearbox;
    uint8_t manualReverse = 0; // the host's reverse with a manual gearbox
    uint32_t gearCount;
    phVehicleArray<float> changeUpSpeed, changeDownSpeed;
};

class phVehicleBrakeParams : public phVehicleParams {
public:
    explicit phVehicleBrakeParams(uint32_t count);

    uint32_t wheelCount;
    phVehicleArray<float> maxBrakingTorque;       // "Wheel%dMaxBrakingTorque", N m, 0
    phVehicleArray<float> minPedalInput;          // "Wheel%dMinPedalInput", 1.1 (never locks)
    phVehicleArray<float> minimumTime;            // "Wheel%dMinimumTime", s, 0
    phVehicleArray<uint8_t> connectedToHandbrake; // "Wheel%dIsConnectedToHandbrake", 0xCC
};

class phVehicleBrake : public phVehicleComponent {
public:
    explicit phVehicleBrake(const phVehicleBrakeParams& params);
    void update() override;

    phVehicleArray<float> brakingTorque; // output, N m, opposing the spin
    phVehicleArray<uint8_t> locked;      // output
    uint32_t wheelCount;
    phVehicleArray<float> maxBrakingTorque, minPedalInput, minimumTime;
    phVehicleArray<uint8_t> connectedToHandbrake;
    phVehicleArray<phWholeAndFraction> pedalTime; // zero: pedal not held beyond the minimum
};
