// The raycast vehicle: a chassis rigid body carried by wheels that are rays,
// not bodies.  The vehicle is assembled from nine components (wheels,
// chassis, driver input, steering, engine, transmission, brake, suspension,
// aerodynamics), each built from its own parameter block, plus a list of
// extra components run inside the friction step.  A world action steps it
// once per physics substep:
//   updateBodies  - wheel rays through the world query, wheel placement, spin
//   components    - chassis, wheels, driver input, steering, engine,
//                   transmission, brake, suspension, aerodynamics, in order
//   applyFriction - aerodynamic and suspension impulses, axle contacts, extra
//                   components, the friction solver
//   wheel bodies  - optional per-wheel bodies follow the wheel transforms
//
// Every object of the kit lives in MEMCLASS_VEHICLE.  Physics units are
// metres, seconds, radians and kilograms throughout.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/time.h"
#include "physics/vehicle/friction.h"

class phRigidBody;
class phRayQuery;
class phRaycastVehicle;
class phVehicleBase;
class phVehicleRayBatch;
class phVehicleWheels;
class phVehicleSteering;
class phVehicleEngine;
class phVehicleTransmission;
class phVehicleBrake;
class phVehicleSuspension;
class phVehicleAerodynamics;

// Per-wheel, per-gear and per-axle arrays of the kit.
template <typename T>
using phVehicleArray = std::vector<T, phStlAllocator<T, MEMCLASS_VEHICLE>>;

// Root of every parameter block: a block is filled by its builder (usually
// from a configuration section), handed to a component's constructor, and
// stays the builder's.
class phVehicleParams : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }
};

// Root of the components.  `vehicle` is set when the vehicle is built; a
// component reads the others through it.
class phVehicleComponent : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }
    // One call per step in the components phase.
    virtual void update() {}

    phVehicleBase* vehicle = nullptr;
};

// Components run after the nine slots, inside the friction step, with the
// vehicle as argument (the angular-velocity damper is one).
class phVehicleExtraComponent : public phBaseObject {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }
    virtual void update(phVehicleBase* vehicle) = 0;
};

// What the wheels cast their rays through: the host's list of collidables.
// `castRayBatch` must call each ray's addHit once for every surface the ray
// meets (the ray is a phRayQuery; its hit's `friction` word carries the
// surface value the wheel friction is multiplied by).  The result says
// whether any ray hit.
class phVehicleWorldQuery {
public:
    virtual ~phVehicleWorldQuery() = default;
    // One ray through the query object; true when it hit anything.
    virtual bool castRay(phRayQuery& query) = 0;
    virtual bool castRayBatch(phVehicleRayBatch& batch) = 0;
};

// ---------------------------------------------------------------------------
// Chassis

// Chassis coordinate systems ("CoordinateSystem"): the body-frame axes the
// chassis forward and up axes lie along (right = forward x up).  The
// numbers are those of the configuration.
enum phVehicleCoordinateSystem : uint32_t {
    PH_VEHICLE_FORWARD_Y_UP_Z = 0,
    PH_VEHICLE_FORWARD_X_UP_Y = 1,
    PH_VEHICLE_FORWARD_Z_UP_X = 2,
    PH_VEHICLE_FORWARD_Y_UP_X = 3,
    PH_VEHICLE_FORWARD_NEG_Z_UP_X = 4,
    PH_VEHICLE_FORWARD_NEG_Y_UP_X = 5,
    PH_VEHICLE_FORWARD_Z_UP_Y = 6,
    PH_VEHICLE_FORWARD_NEG_X_UP_Y = 7,
    PH_VEHICLE_FORWARD_NEG_Z_UP_Y = 8,
    PH_VEHICLE_FORWARD_X_UP_Z = 9,
    PH_VEHICLE_FORWARD_NEG_Y_UP_Z = 10,
    PH_VEHICLE_FORWARD_NEG_X_UP_Z = 11,
    PH_VEHICLE_COORDINATE_SYSTEMS = 12, // the count
};

// The chassis axes in the body frame by coordinate system, and for each the
// index (0 = x, 1 = y, 2 = z) of the body-frame component the up, forward
// and right axes lie along.
struct phVehicleAxes {
    phVector4 forward, up, right;
    uint32_t permutation[3]; // up, forward, right
};
// False (out untouched) for a code that names no coordinate system.
bool phVehicleGetAxes(uint32_t code, phVehicleAxes& out);

class phVehicleChassisParams : public phVehicleParams {
public:
    uint32_t coordinateSystem = PH_VEHICLE_FORWARD_Y_UP_Z; // "CoordinateSystem", a phVehicleCoordinateSystem
    float mass = 1000.0f;                                  // "Mass", kg
};

// The chassis axes and a copy of the chassis body's state taken at the start
// of every step; "chassis velocity", "chassis transform" and "chassis mass"
// in the other components mean this copy.
class phVehicleChassis : public phVehicleComponent {
public:
    explicit phVehicleChassis(const phVehicleChassisParams& params);
    // Copies the body's transform, mass and the velocities it had at the start
    // of the substep.
    void refresh(const phRigidBody& body);
    // Chassis forward axis in world axes.
    phVector4 worldForward() const { return transform.transformDirection(axes.forward); }
    phVector4 worldUp() const { return transform.transformDirection(axes.up); }
    phVector4 worldRight() const { return transform.transformDirection(axes.right); }
    // Signed speed along the forward axis (m/s).
    float forwardSpeed() const { return phDot(worldForward(), linearVelocity); }

    uint32_t coordinateSystem;
    phVehicleAxes axes;
    float configuredMass;
    // Copy of the body refreshed every step.
    phTransform transform = phIdentityTransform;
    phVector4 position; // centre of mass
    phVector4 linearVelocity;
    phVector4 angularVelocity;
    float mass;
};

// ---------------------------------------------------------------------------
// Driver input

class phVehicleDriverInputParams : public phVehicleParams {
public:
    float kneePoint = 0.7f; // a: end of the linear part of the steering response
    float slope = 0.5f;     // b: its slope
    float deadZone = 0.0f;  // c: inputs below it steer 0
    uint8_t automaticReverse = 0;
};

// Turns the host's inputs into pedals, a shaped steering value and the
// handbrake and reverse requests.
class phVehicleDriverInput : public phVehicleComponent {
public:
    explicit phVehicleDriverInput(const phVehicleDriverInputParams& params);
    void update() override;
    // The shaped steering value for input x (-1..1).
    float shapeSteering(float x) const;

    // Outputs of update.
    float acceleratorPedal = 0.0f; // 0..1
    float brakePedal = 0.0f;       // 0..1
    float steeringValue = 0.0f;    // -1..1
    uint8_t handbrake = 0;
    uint8_t reverseRequested = 0;
    // Inputs written by the host every frame.
    float steeringInput = 0.0f; // -1..1
    float pedalAxis = 0.0f;     // negative accelerates, positive brakes
    uint8_t handbrakeInput = 0;
    uint8_t reverseInput = 0; // read only without automatic reverse
    // Steering response: linear with slope b from c to a, then a line through
    // (a, o) and (1, 1).
    float kneePoint, slope, upperSlope, upperOffset, deadZone;
    uint8_t automaticReverse;
};

// ---------------------------------------------------------------------------
// Description and vehicle

class phVehicleChassis;
class phVehicleDriverInput;

// Everything a vehicle is built from.  The components and the extra
// components pass to the vehicle on a successful phRaycastVehicle::create;
// the body and the world query stay the caller's and must outlive it.
struct phRaycastVehicleParams {
    phVehicleChassis* chassis = nullptr;
    phVehicleWheels* wheels = nullptr;
    phVehicleDriverInput* driverInput = nullptr;
    phVehicleSteering* steering = nullptr;
    phVehicleEngine* engine = nullptr;
    phVehicleTransmission* transmission = nullptr;
    phVehicleBrake* brake = nullptr;
    phVehicleAerodynamics* aerodynamics = nullptr;
    phVehicleSuspension* suspension = nullptr;
    uint32_t extraComponentCount = 0;
    phRigidBody* chassisBody = nullptr;
    phVehicleWorldQuery* worldQuery = nullptr;
    phVehicleExtraComponent** extraComponents = nullptr; // extraComponentCount entries
    float frictionEqualiser = 0.0f;
    float rollFactorTorque = 0.0f;
    float pitchFactorTorque = 0.0f;
    float yawFactorTorque = 0.0f;
    float extraTorqueFactor = 0.0f;
    float extraAngularImpulseFactor = 0.0f;
    float yawInertia = 1.0f; // inertia about each axis = mass x factor
    float rollInertia = 1.0f;
    float pitchInertia = 1.0f;
};

class phVehicleBase : public phBroadcasterBase {
public:
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }
    // Deletes the nine components.
    ~phVehicleBase() override;
    // Wheel rays, wheel placement and spin (first stage of a step).
    virtual void updateBodies() = 0;
    // Impulses of the suspension, the air and the tyres (third stage).
    virtual void applyFriction() = 0;
    // The components phase: every slot's update in the fixed order.
    void updateComponents();

    phWholeAndFraction time{0, 0.0f}; // end of the current step
    float dt = 1.0f;                  // current step length (s)
    float invDt = 1.0f;
    phVehicleWheels* wheels = nullptr;
    phVehicleChassis* chassis = nullptr;
    phVehicleDriverInput* driverInput = nullptr;
    phVehicleSteering* steering = nullptr;
    phVehicleEngine* engine = nullptr;
    phVehicleTransmission* transmission = nullptr;
    phVehicleBrake* brake = nullptr;
    phVehicleSuspension* suspension = nullptr;
    phVehicleAerodynamics* aerodynamics = nullptr;
    phRigidBody* chassisBody = nullptr; // null once the body has died
};

class phRaycastVehicle : public phVehicleBase {
public:
    // Checks the description and its components and builds the vehicle; on a
    // bad description reports the reason through phWarningHook (title: this
    // function) and returns null, leaving everything with the caller.
    static phRaycastVehicle* create(const phRaycastVehicleParams& description);
    // The first problem of the description, or null when it can be built.
    static const char* check(const phRaycastVehicleParams& description);

    // Also deletes the extra components and lets the chassis body sleep again.
    ~phRaycastVehicle() override;
    void updateBodies() override;
    void applyFriction() override;
    // The chassis body dying leaves the vehicle without one: its steps do
    // nothing from then on.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    // One whole step ending at `end`, `stepLength` seconds long (> 0).
    void step(phWholeAndFraction end, float stepLength);

    phVehicleWorldQuery* worldQuery = nullptr;
    phVehicleFrictionSolver frictionSolver;
    phVehicleArray<phVehicleExtraComponent*> extraComponents;
    uint8_t frictionSolverEnabled = 1;

private:
    // The wheels' rays, kept from step to step (made by the first step).
    phVehicleRayBatch* rays = nullptr;
    explicit phRaycastVehicle(const phRaycastVehicleParams& description);
    template <typename T, typename... Args>
    friend T* phNew(phMemoryClass, Args&&...);
};

// Steps a vehicle as a member of a body collection.  Its body link is the
// chassis: when the chassis dies the action leaves the collection.
class phVehicleAction : public phAction {
public:
    explicit phVehicleAction(phRaycastVehicle* vehicle);
    ~phVehicleAction() override;
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }
    // Steps the vehicle from the subspace's time to `target`; a step of no
    // length does nothing.
    void apply(phSubspace* subspace, phWholeAndFraction target) override;
    // The vehicle dying ends the action as the chassis dying does.
    uint32_t onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event) override;

    phRaycastVehicle* vehicle;
};

// ---------------------------------------------------------------------------
// Skid-mark framework: per-wheel trails the host fills and reads.

struct phVehicleSkidPoint {
    uint32_t words[9] = {};
};

struct phVehicleSkidTrail {
    uint32_t nextWrite = 0;
    uint32_t pointCount = 0;
    phVehicleArray<phVehicleSkidPoint> points;
};

struct phVehicleFrameworkParams {
    phVehicleBase* vehicle = nullptr;
    uint32_t word = 0;
    uint32_t skidPointCount = 0;    // "NumberOfSkidPoints"
    float minimumSkidEnergy = 0.0f; // "MinimumSkidmarkEnergy"
    float maximumSkidEnergy = 0.0f; // "MaximumSkidmarkEnergy"
    const char* name = nullptr;     // at most 31 characters are kept
};

class phVehicleFramework : public phBaseObject {
public:
    explicit phVehicleFramework(const phVehicleFrameworkParams& params);
    phMemoryClass memoryClass() const override { return MEMCLASS_VEHICLE; }

    uint32_t word;
    phVehicleBase* vehicle;
    char name[32] = {};
    phWholeAndFraction time{0, 0.0f};
    phVehicleArray<phVehicleSkidTrail> skidTrails; // one per wheel
    float minimumSkidEnergy, maximumSkidEnergy;
};
