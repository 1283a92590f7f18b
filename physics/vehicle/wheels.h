// Wheels of the raycast vehicle and their suspension.  Every step one ray per
// wheel runs from the suspension hardpoint along the suspension axis, rest
// length plus radius long; the nearest hit places the wheel, and the
// suspension turns the compression into a force along the contact normal.
#pragma once

#include <cstdint>

#include "physics/base/math.h"
#include "physics/primitive/ray.h"
#include "physics/vehicle/vehicle.h"

class phRigidBody;

class phVehicleWheelsParams : public phVehicleParams {
public:
    // `count` wheels with the defaults below.
    explicit phVehicleWheelsParams(uint32_t count);

    uint32_t wheelCount;
    phVehicleArray<uint32_t> axle;           // "Wheel%dAttachedToAxle", 0
    phVehicleArray<float> radius;            // "Wheel%dRadius", 0.5 m
    phVehicleArray<float> width;             // "Wheel%dWidth", 0.3 m
    phVehicleArray<float> friction;          // "Wheel%dFriction", 1.0
    phVehicleArray<float> viscosityFriction; // "Wheel%dViscosityFriction", 0.1 per m/s of slip
    phVehicleArray<float> mass;              // "Wheel%dMass", 3.0 kg
    phVehicleArray<phRigidBody*> body;       // optional body that follows the wheel; not owned
};

// The per-wheel record the host reads to draw wheels and skid marks.
struct phVehicleWheelInfo {
    phTransform transform = phIdentityTransform; // translation: wheel centre (world)
    phVector4 contactPointVelocity;              // world
    float mass = 0.0f;
    uint8_t inContact = 0;
    phVector4 contactPoint;    // world; the ray's end without contact
    phVector4 contactNormal;   // world, towards the chassis
    float surfaceValue = 0.0f; // of the hit; 0 without contact
    float spinVelocity = 0.0f; // rad/s
    float spinAngle = 0.0f;    // rad
    float skidEnergy = 0.0f;   // of the wheel's axle; 0 without contact
    float sideForce = 0.0f;    // of the wheel's axle; 0 without contact
    float spinOffset = 0.0f;   // of the wheel's axle (m/s)
};

class phVehicleWheels : public phVehicleComponent {
public:
    explicit phVehicleWheels(const phVehicleWheelsParams& params);
    // Copies the per-wheel values of a block with the same wheel count and
    // axle map (the host swaps viscosity frictions for the handbrake).  A
    // block of another wheel count or axle map is refused (false, nothing
    // changed).
    bool setParams(const phVehicleWheelsParams& params);
    // Moves every wheel body to its wheel transform.
    void updateWheelBodies();

    uint32_t wheelCount;
    phVehicleArray<float> radius, width, friction, viscosityFriction;
    phVehicleArray<uint32_t> axle;
    uint32_t axleCount = 0; // 1 + the largest axle index below the wheel count, 0 without one
    phVehicleArray<uint32_t> axleWheelCount;
    phVehicleArray<phVehicleWheelInfo> info;
    phVehicleArray<phRigidBody*> body;

private:
    // Radius, width, frictions and masses of `params`.
    void copyValues(const phVehicleWheelsParams& params);
};

class phVehicleSuspensionParams : public phVehicleParams {
public:
    explicit phVehicleSuspensionParams(uint32_t count);

    uint32_t wheelCount;
    phVehicleArray<phVector4> hardpoint;      // chassis body frame, relative to the centre of mass
    phVehicleArray<phVector4> direction;      // unit, from the hardpoint towards the wheel
    phVehicleArray<float> restLength;         // m
    phVehicleArray<float> strength;           // "Wheel%dStrength", s^-2 (per kg of chassis)
    phVehicleArray<float> dampingCompression; // "Wheel%dDampingCompression"
    phVehicleArray<float> dampingRelaxation;  // "Wheel%dDampingRelaxation"
};

class phVehicleSuspension : public phVehicleComponent {
public:
    explicit phVehicleSuspension(const phVehicleSuspensionParams& params);
    // Spring and damper force of every wheel (never negative).
    void update() override;

    phVehicleArray<float> force; // N, along the contact normal
    uint32_t wheelCount;
    phVehicleArray<phVector4> hardpoint, direction;
    phVehicleArray<float> restLength, strength, dampingRelaxation, dampingCompression;
};

// One wheel's ray for one step: keeps the nearest hit.
class phVehicleWheelRay : public phRayQuery {
public:
    phVehicleWheelRay(const phVector4& start, const phVector4& end);
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }
    // The ray from `start` to `end` again, as new: no hit, every flag clear.
    void restart(const phVector4& start, const phVector4& end);
    // Keeps `hit` when it is not farther than the nearest so far (a later hit
    // at the same distance replaces the earlier one).  Never shortens the ray.
    bool addHit(const phRayHit& hit) override;

    float closest = FLT_MAX;
    uint8_t hasHit = 0;
    uint8_t noCast = 0;
    phRayHit closestHit;
};

// The rays of one step: all of them in wheel order, the ones still to cast
// and the box around those.
class phVehicleRayBatch : public phBaseObject {
public:
    phVehicleRayBatch() = default;
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }
    phVehicleRayBatch(const phVehicleRayBatch&) = delete;
    phVehicleRayBatch& operator=(const phVehicleRayBatch&) = delete;
    // Deletes every ray.
    ~phVehicleRayBatch() override;

    // Takes ownership of `ray`; it joins the rays to cast unless flagged not to.
    void add(phVehicleWheelRay* ray);
    // Every ray joins the rays to cast again unless flagged not to (the
    // rays restarted first); the lists keep their room.
    void restart();
    // The box around the rays still to cast; an empty list keeps the old box.
    void updateBox();

    std::vector<phVehicleWheelRay*, phStlAllocator<phVehicleWheelRay*, MEMCLASS_COLLISION>> all;
    std::vector<phVehicleWheelRay*, phStlAllocator<phVehicleWheelRay*, MEMCLASS_COLLISION>> toCast;
    phAabb box;
};
