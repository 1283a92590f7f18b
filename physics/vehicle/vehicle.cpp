/*
 * Checks, assembles and steps a raycast vehicle. phRaycastVehicle::create runs check before the
 * constructor takes over the components, links itself to the chassis body and sets that body's
 * mass and inertia. phVehicleAction::apply then calls step, which stores the time and step length
 * on the vehicle and runs updateBodies, updateComponents, applyFriction and the wheel bodies in
 * that order, later stages reading what earlier ones left on the components. Vehicle and action
 * listen for the death of the object they point at and clear the pointer, after which stepping
 * does nothing.
 */
#include "physics/vehicle/vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "physics/base/monitor.h"
#include "physics/base/system.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/wheels.h"

// ---------------------------------------------------------------------------
// Chassis axes

namespace {

// In phVehicleCoordinateSystem order.
constexpr phVehicleAxes kAxes[PH_VEHICLE_COORDINATE_SYSTEMS] = {
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {2, 1, 0}},   {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 2}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 2, 1}},   {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 2}},
    {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0, 2, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 2}},
    {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {1, 2, 0}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 2}},
    {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {1, 2, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {2, 0, 1}},
    {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, {2, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {2, 0, 1}},
};

// NaN already fails the comparison; isfinite is there to turn away infinity as well.
bool finitePositive(float v) { return std::isfinite(v) && v > 0.0f; }
bool finiteNonNegative(float v) { return std::isfinite(v) && v >= 0.0f; }

} // namespace

bool phVehicleGetAxes(uint32_t code, phVehicleAxes& out)
{
    if (code >= PH_VEHICLE_COORDINATE_SYSTEMS) return false;
    // The code is the row index. Row 0, for example, has forward y, up z and right x, so its
    // permutation (up, forward, right) is 2, 1, 0.
    out = kAxes[code];
    return true;
}

phVehicleChassis::phVehicleChassis(const phVehicleChassisParams& params)
    : coordinateSystem(params.coordinateSystem), configuredMass(params.mass), mass(params.mass)
{
    // An unknown code keeps the axes of code 0 so that the vector maths stays
    // defined; phRaycastVehicle::check refuses such a chassis.
    if (!phVehicleGetAxes(coordinateSystem, axes)) axes = kAxes[PH_VEHICLE_FORWARD_Y_UP_Z];
}

void phVehicleChassis::refresh(const phRigidBody& body)
{
    transform = body.transform;
    position = body.centreOfMass;
    // The velocities the body moved with through this substep, saved before
    // the substep's forces were integrated.  The velocities after integration
    // hold one substep of gravity even at rest, which the suspension damper
    // would carry as a standing load and lift the chassis off its static
    // compression.
    linearVelocity = body.savedLinearVelocity;
    angularVelocity = body.savedAngularVelocity;
    // Taken from the body, so it follows later mass changes there, while configuredMass keeps the
    // built value.
    mass = body.mass;
}

// ---------------------------------------------------------------------------
// Driver input

phVehicleDriverInput::phVehicleDriverInput(const phVehicleDriverInputParams& params)
    : kneePoint(params.kneePoint), slope(params.slope), deadZone(params.deadZone),
      automaticReverse(params.automaticReverse)
{
    // The upper line runs from (a, o) to (1, 1).  A knee at (or beyond) full
    // input has no upper part: k = 0 keeps the response at o there instead of
    // dividing by zero.
    upperOffset = (kneePoint - deadZone) * slope;
    // Equals 1 - kneePoint, the width of the upper part. With the default knee 0.7, slope 0.5 and
    // dead zone 0, upperOffset is 0.35 and upperSlope is 0.65 / 0.3, about 2.17.
    const float run = 1.0f - deadZone - (kneePoint - deadZone);
    upperSlope = run > 0.0f ? (1.0f - upperOffset) / run : 0.0f;
}

float phVehicleDriverInput::shapeSteering(float x) const
{
    const float m = std::fabs(x);
    const float sign = x > 0.0f ? 1.0f : -1.0f;
    if (m < deadZone) return 0.0f;
    if (m < kneePoint) return sign * (m - deadZone) * slope;
    return sign * ((m - kneePoint) * upperSlope + upperOffset);
}

void phVehicleDriverInput::update()
{
    const phVehicleTransmission* transmission = vehicle->transmission;
    // The transmission updates after the driver input, so this is the gear state from before this
    // step's transmission update.
    const bool reversing = transmission && transmission->inReverse;

    float p = pedalAxis;
    // In automatic reverse the pedals swap roles: an axis of 0.6, which brakes when going forward,
    // becomes accelerator 0.6 and brake 0 while reversing.
    if (automaticReverse && reversing) p = -p;
    acceleratorPedal = std::max(0.0f, -p);
    brakePedal = std::max(0.0f, p);

    steeringValue = shapeSteering(steeringInput);
    handbrake = handbrakeInput;

    if (!automaticReverse) {
        reverseRequested = reverseInput;
        return;
    }
    // The speed is the length of the whole velocity, so sideways or vertical motion also counts
    // against being slow.
    const bool slow = phLength(vehicle->chassis->linearVelocity) < 1.388889f; // 5 km/h
    // Reads the raw axis, not the swapped p, so holding the same pedal that brought the car into
    // reverse keeps it there.
    const bool braking = pedalAxis > 0.1f;
    // Reverse is entered when slow with the brake pedal held, and left only when slow with that
    // pedal released. Rolling back at 3 m/s with no pedal therefore still requests reverse; at 1
    // m/s it does not.
    if (reversing)
        reverseRequested = !slow || braking;
    else
        reverseRequested = slow && braking;
}

// ---------------------------------------------------------------------------
// Vehicle base

phVehicleBase::~phVehicleBase()
{
    // Runs after the body of ~phRaycastVehicle, so the extra components are already gone. The
    // chassis body is not owned and is not deleted.
    delete wheels;
    delete chassis;
    delete driverInput;
    delete steering;
    delete engine;
    delete transmission;
    delete brake;
    delete suspension;
    delete aerodynamics;
}

void phVehicleBase::updateComponents()
{
    // The chassis runs before the wheels although the wheels come first in the
    // fields: every component reads what the earlier ones wrote this step.
    chassis->update();
    wheels->update();
    driverInput->update();
    steering->update();
    engine->update();
    transmission->update();
    brake->update();
    // Computes the spring force from the chassis copy and the wheel contacts, which updateBodies
    // must have refreshed earlier in the same step.
    suspension->update();
    aerodynamics->update();
}

// ---------------------------------------------------------------------------
// Raycast vehicle

const char* phRaycastVehicle::check(const phRaycastVehicleParams& d)
{
    // The null tests come first because the later checks dereference these pointers.
    if (!d.chassis || !d.wheels || !d.driverInput || !d.steering || !d.engine || !d.transmission || !d.brake ||
        !d.aerodynamics || !d.suspension)
        return "a component is missing";
    if (!d.chassisBody) return "there is no chassis body";
    if (!d.worldQuery) return "there is no world query";
    if (d.extraComponentCount > 0) {
        if (!d.extraComponents) return "the extra components are missing";
        for (uint32_t i = 0; i < d.extraComponentCount; ++i)
            if (!d.extraComponents[i]) return "an extra component is missing";
    }

    if (d.chassis->coordinateSystem >= PH_VEHICLE_COORDINATE_SYSTEMS)
        return "the chassis coordinate system is not 0..11";
    if (!finitePositive(d.chassis->configuredMass)) return "the chassis mass is not positive";

    const phVehicleWheels& wheels = *d.wheels;
    const uint32_t n = wheels.wheelCount;
    if (n == 0) return "the vehicle has no wheels";
    // The counts must agree before the loop below, which indexes the suspension arrays with the
    // wheels' count.
    if (d.suspension->wheelCount != n || d.steering->wheelCount != n || d.transmission->wheelCount != n ||
        d.brake->wheelCount != n)
        return "the components disagree on the wheel count";
    for (uint32_t i = 0; i < n; ++i) {
        // Keeps axleCount at or below the wheel count; the wheels' constructor leaves an index
        // outside this range out of its axle grouping.
        if (wheels.axle[i] >= n) return "a wheel axle index is not below the wheel count";
        // updateBodies divides by the radius to get the wheel spin.
        if (!finitePositive(wheels.radius[i])) return "a wheel radius is not positive";
        if (!finitePositive(wheels.info[i].mass)) return "a wheel mass is not positive";
        if (!finiteNonNegative(wheels.friction[i]) || !finiteNonNegative(wheels.viscosityFriction[i]))
            return "a wheel friction is negative";
        if (!finiteNonNegative(d.suspension->restLength[i])) return "a suspension rest length is negative";
        if (phLengthSquared(d.suspension->direction[i]) == 0.0f) return "a suspension direction is zero";
        if (!finiteNonNegative(d.suspension->strength[i])) return "a suspension strength is negative";
    }

    const phVehicleEngine& e = *d.engine;
    if (!finitePositive(e.maximumTorque)) return "the engine torque curve is empty (no torque)";
    // Written as a negated chain so that a NaN at any of the three points is refused too. A finite
    // maximum bounds the other two, so only it needs isfinite.
    if (!(e.minimumRpm > 0.0f && e.minimumRpm < e.optimumRpm && e.optimumRpm < e.maximumRpm) ||
        !std::isfinite(e.maximumRpm))
        return "the engine torque curve is empty (rpm points must rise from minimum to optimum to maximum)";

    if (d.transmission->gearCount == 0) return "the transmission has no gears";
    return nullptr;
}

phRaycastVehicle* phRaycastVehicle::create(const phRaycastVehicleParams& d)
{
    if (const char* problem = check(d)) {
        phWarningHook(__func__, problem, __FILE__, __LINE__);
        return nullptr;
    }
    return phNew<phRaycastVehicle>(MEMCLASS_VEHICLE, d);
}

// Needs a description that passed check: the components are dereferenced without null tests. The
// friction solver is sized here from the axle count, which is why phVehicleWheels::setParams
// refuses to regroup axles later.
phRaycastVehicle::phRaycastVehicle(const phRaycastVehicleParams& d) : frictionSolver(d.wheels->axleCount)
{
    wheels = d.wheels;
    chassis = d.chassis;
    driverInput = d.driverInput;
    steering = d.steering;
    engine = d.engine;
    transmission = d.transmission;
    brake = d.brake;
    suspension = d.suspension;
    aerodynamics = d.aerodynamics;
    // The back pointer must be set before the first update, since components reach each other
    // through it. The casts give the braced list the single element type it needs.
    for (phVehicleComponent* c :
         {static_cast<phVehicleComponent*>(wheels), static_cast<phVehicleComponent*>(chassis),
          static_cast<phVehicleComponent*>(driverInput), static_cast<phVehicleComponent*>(steering),
          static_cast<phVehicleComponent*>(engine), static_cast<phVehicleComponent*>(transmission),
          static_cast<phVehicleComponent*>(brake), static_cast<phVehicleComponent*>(suspension),
          static_cast<phVehicleComponent*>(aerodynamics)})
        c->vehicle = this;

    chassisBody = d.chassisBody;
    // Copies the pointers only; the array that held them stays with the caller.
    extraComponents.assign(d.extraComponents, d.extraComponents + d.extraComponentCount);
    worldQuery = d.worldQuery;

    // Keep the chassis awake while the vehicle exists, and hear of its death.
    chassisBody->addActivationRef(true);
    // The destructor has to remove this entry again while the body is alive, or the body would
    // keep a link to a deleted vehicle.
    phLinkToHolder(chassisBody, this, 0);

    frictionSolverEnabled = 1;
    frictionSolver.pitchFactorTorque = d.pitchFactorTorque;
    frictionSolver.rollFactorTorque = d.rollFactorTorque;
    frictionSolver.yawFactorTorque = d.yawFactorTorque;
    frictionSolver.frictionEqualiser = d.frictionEqualiser;
    frictionSolver.extraAngularImpulseFactor = d.extraAngularImpulseFactor;
    frictionSolver.extraTorqueFactor = d.extraTorqueFactor;
    const phVehicleAxes& axes = chassis->axes;
    std::copy(axes.permutation, axes.permutation + 3, frictionSolver.permutation);
    frictionSolver.bodyUp = axes.up;
    frictionSolver.bodyForward = axes.forward;

    // Inertia about each body axis: the chassis mass times the factor of the
    // chassis axis lying along it.
    const float mass = chassis->configuredMass;
    chassisBody->setMass(mass);
    // For coordinate system 0 right is x, forward y and up z, so with mass 1000 and pitch, roll
    // and yaw factors 1.2, 0.5 and 1.5 the diagonal is 1200, 500, 1500. The absolute values keep
    // it positive for axes that point along a negative body axis.
    phMatrix3 inertia = phIdentityMatrix3;
    for (int j = 0; j < 3; ++j)
        inertia(j, j) = mass * (std::fabs(axes.right[j]) * d.pitchInertia + std::fabs(axes.forward[j]) * d.rollInertia +
                                std::fabs(axes.up[j]) * d.yawInertia);
    chassisBody->setInertia(inertia);
    // Fills the chassis copy now, so that it is valid before the first step.
    chassis->refresh(*chassisBody);
}

phRaycastVehicle::~phRaycastVehicle()
{
    // Null if the vehicle was never stepped; the batch deletes the wheel rays it holds.
    delete rays;
    for (phVehicleExtraComponent* c : extraComponents) delete c;
    // Null when the body died first; onLinkEvent cleared it, and there is nothing left to release
    // or unlink.
    if (chassisBody) {
        chassisBody->addActivationRef(false);
        chassisBody->removeLinkEntry(this);
    }
}

uint32_t phRaycastVehicle::onLinkEvent(phBroadcasterBase* object, int32_t, int32_t event)
{
    if (event == PH_LINK_EVENT_DESTROYED && object == chassisBody) {
        chassisBody = nullptr;
        // The solver keeps its own pointer to the body, which must be cleared along with the
        // vehicle's.
        frictionSolver.chassisBody = nullptr;
    }
    return 0;
}

void phRaycastVehicle::step(phWholeAndFraction end, float stepLength)
{
    // The negated comparison also turns away a NaN length, and keeps invDt finite for ordinary
    // step lengths.
    if (!chassisBody || !(stepLength > 0.0f)) return;
    static phMonitor *s_vehicle, *s_bodies, *s_components, *s_friction, *s_wheels;
    phTimerScope timing(s_vehicle, "Actions/Vehicle");
    // Set before the stages run, because updateBodies already uses dt to advance the wheel angles.
    time = end;
    dt = stepLength;
    invDt = 1.0f / stepLength;
    {
        phTimerScope inner(s_bodies, "Actions/Vehicle/UpdateBodies");
        updateBodies();
    }
    {
        phTimerScope inner(s_components, "Actions/Vehicle/Components");
        updateComponents();
    }
    {
        phTimerScope inner(s_friction, "Actions/Vehicle/Friction");
        applyFriction();
    }
    {
        phTimerScope inner(s_wheels, "Actions/Vehicle/Wheels");
        // Comes last because the suspension update may still move a wheel back to its hardpoint
        // after updateBodies placed it.
        wheels->updateWheelBodies();
    }
}

// ---------------------------------------------------------------------------
// Action

phVehicleAction::phVehicleAction(phRaycastVehicle* v) : phAction(v->chassisBody, nullptr), vehicle(v)
{
    linkBodies();
    // Separate from the body links: this one reports the vehicle's death, so that apply and the
    // destructor do not touch a deleted vehicle.
    phLinkToHolder(vehicle, this, 1);
}

phVehicleAction::~phVehicleAction()
{
    if (vehicle) vehicle->removeLinkEntry(this);
}

void phVehicleAction::apply(phSubspace* subspace, phWholeAndFraction target)
{
    if (!vehicle) return;
    // A step of no length would give an infinite inverse step.
    const float dt = stepLength(subspace, target);
    if (!(dt > 0.0f)) return;
    vehicle->step(target, dt);
}

uint32_t phVehicleAction::onLinkEvent(phBroadcasterBase* object, int32_t linkId, int32_t event)
{
    // Clears the pointer first, then passes the event on, so that phAction still handles it along
    // with the events of the chassis body.
    if (event == PH_LINK_EVENT_DESTROYED && object == vehicle) vehicle = nullptr;
    return phAction::onLinkEvent(object, linkId, event);
}

// ---------------------------------------------------------------------------
// Framework

phVehicleFramework::phVehicleFramework(const phVehicleFrameworkParams& p)
    : word(p.word), vehicle(p.vehicle), minimumSkidEnergy(p.minimumSkidEnergy), maximumSkidEnergy(p.maximumSkidEnergy)
{
    // The array starts zeroed and at most 31 characters are copied, so the last byte stays 0 and a
    // longer name is cut but still terminated.
    if (p.name) std::strncpy(name, p.name, sizeof(name) - 1);
    // Without a vehicle or its wheels there are no trails. The count is read once here, so the
    // wheels must be in place beforehand.
    const uint32_t wheelCount = vehicle && vehicle->wheels ? vehicle->wheels->wheelCount : 0;
    skidTrails.resize(wheelCount);
    for (phVehicleSkidTrail& trail : skidTrails) {
        trail.pointCount = p.skidPointCount;
        trail.points.resize(p.skidPointCount);
    }
}
