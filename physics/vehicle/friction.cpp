#include "physics/vehicle/friction.h"

#include <algorithm>
#include <cmath>

#include "physics/dynamics/rigidbody.h"
#include "physics/vehicle/drivetrain.h"
#include "physics/vehicle/steering.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

namespace {

// One Jacobian row on the chassis alone (the ground does not move).
struct Row {
    phVector4 linear;
    phVector4 angular;
};

float rowVelocity(const phRigidBody& body, const Row& row)
{
    return phDot(row.linear, body.linearVelocity) + phDot(row.angular, body.angularVelocity);
}

// Velocity change along `a` per unit impulse along `b`.
float rowCoupling(const phRigidBody& body, const Row& a, const Row& b)
{
    return body.invMass * phDot(a.linear, b.linear) + phDot(a.angular, body.invInertiaWorld.multiplyVector(b.angular));
}

void applyRowImpulse(phRigidBody& body, const Row& row, float impulse)
{
    body.linearVelocity += row.linear * (impulse * body.invMass);
    body.angularVelocity += body.invInertiaWorld.multiplyVector(row.angular * impulse);
}

// Half-angle quaternion of a rotation by `angle` about the unit `axis`.
phQuaternion rotationAbout(const phVector4& axis, float angle)
{
    const float c = std::cos(0.5f * angle), s = std::sin(0.5f * angle);
    return {c, axis.x * s, axis.y * s, axis.z * s};
}

} // namespace

// ---------------------------------------------------------------------------
// applyFriction

void phRaycastVehicle::applyFriction()
{
    phRigidBody& body = *chassisBody;
    const float h = dt;

    for (phVehicleAxleContact& axle : frictionSolver.axles) axle = phVehicleAxleContact{};

    // Air: the aerodynamic force and torque over the step.
    body.linearVelocity += aerodynamics->force * (h * body.invMass);
    body.angularVelocity += body.invInertiaWorld.multiplyVector(aerodynamics->torque * h);

    phQuaternion chassisRotation;
    chassisRotation.setFromPackedRotation(chassis->transform.rotation);
    const phVector4 bodyRight = chassis->axes.right;
    for (uint32_t i = 0; i < wheels->wheelCount; ++i) {
        phVehicleWheelInfo& wheel = wheels->info[i];
        const uint32_t a = wheels->axle[i];

        // Orient the wheel: chassis, then steering about the suspension axis,
        // then spin about the chassis right axis (rolling forward is a negative
        // turn about right, as right = forward x up).
        phQuaternion steer = rotationAbout(phNormalize(suspension->direction[i]), steering->wheelAngle[i]);
        phQuaternion spin = rotationAbout(bodyRight, -wheel.spinAngle);
        phQuaternion q;
        chassisRotation.multiply(steer, q);
        q.multiply(spin, q);
        q.toPackedRotation(wheel.transform.rotation);

        // Suspension impulse along the contact normal at the hardpoint.
        const float f = wheel.inContact ? suspension->force[i] : 0.0f;
        if (wheel.inContact) {
            const phVector4 j = wheel.contactNormal * (f * h);
            const phVector4 p = chassis->transform.transformPosition(suspension->hardpoint[i]);
            body.linearVelocity += j * body.invMass;
            body.angularVelocity += body.invInertiaWorld.multiplyVector(phCross(p - body.centreOfMass, j));
        }

        const phVector4& n = wheel.contactNormal;
        const phVector4 axleDirection = q.rotate(bodyRight);
        const phVector4 rolling = phNormalize(phCross(n, axleDirection));

        // Only an index the vehicle counted has an axle record.
        if (a >= frictionSolver.axles.size()) continue;
        phVehicleAxleContact& axle = frictionSolver.axles[a];
        const float w = f + 0.01f;
        axle.contactPoint += wheel.contactPoint * w;
        axle.sideDirection += phCross(rolling, n);
        axle.forwardDirection += rolling;
        axle.friction += w * wheels->friction[i] * wheel.surfaceValue;
        axle.viscosityFriction += w * wheels->viscosityFriction[i];
        axle.suspensionForce += f;
        const float radius = wheels->radius[i];
        axle.driveForce += (brake->brakingTorque[i] + transmission->wheelTorque[i]) / radius;
        axle.brakeForce += brake->brakingTorque[i] / radius;
        axle.mass += wheel.mass;
        axle.locked |= brake->locked[i];
        ++axle.wheelCount;
    }

    for (phVehicleAxleContact& axle : frictionSolver.axles) {
        axle.forwardDirection = phNormalize(axle.forwardDirection);
        axle.sideDirection = phNormalize(axle.sideDirection);
        // An axle index nobody uses leaves an empty record (k would be 1 / 0).
        if (axle.wheelCount == 0) continue;
        const float k = 1.0f / (static_cast<float>(axle.wheelCount) * 0.01f + axle.suspensionForce);
        axle.contactPoint *= k;
        axle.friction *= k;
        axle.viscosityFriction *= k;
    }

    frictionSolver.steeringAngle = steering->steeringAngle;
    frictionSolver.steeringValue = driverInput->steeringValue;
    frictionSolver.chassisBody = chassisBody;
    frictionSolver.secondBody = nullptr;

    for (phVehicleExtraComponent* extra : extraComponents) extra->update(this);

    if (frictionSolverEnabled) frictionSolver.step(phSolverStepInfo{0.0f, h, invDt, 0.0f, h});

    for (uint32_t i = 0; i < wheels->wheelCount; ++i) {
        phVehicleWheelInfo& wheel = wheels->info[i];
        const uint32_t a = wheels->axle[i];
        const bool solved = a < frictionSolver.spinOffset.size();
        wheel.skidEnergy = wheel.inContact && solved ? frictionSolver.skidEnergy[a] : 0.0f;
        wheel.sideForce = wheel.inContact && solved ? frictionSolver.sideForce[a] : 0.0f;
        wheel.spinOffset = solved ? frictionSolver.spinOffset[a] : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Friction solver

phVehicleFrictionSolver::phVehicleFrictionSolver(uint32_t axleCount)
    : axles(axleCount), spinOffset(std::min(axleCount, 2u), 0.0f), skidEnergy(std::min(axleCount, 2u), 0.0f),
      sideForce(std::min(axleCount, 2u), 0.0f), forwardImpulse(std::min(axleCount, 2u), 0.0f)
{
}

void phVehicleFrictionSolver::step(const phSolverStepInfo& info)
{
    if (!chassisBody || !(info.dt > 0.0f)) return;
    const float decay = std::max(0.2f, 1.0f - 2.0f * info.dt);
    for (float& w : spinOffset) w *= decay;
    solve(info);
}

void phVehicleFrictionSolver::solve(const phSolverStepInfo& info)
{
    phRigidBody& body = *chassisBody;
    const float dt = info.dt;
    const size_t n = spinOffset.size(); // the first two axles at most
    if (n == 0) return;

    phQuaternion rotation;
    rotation.setFromPackedRotation(body.transform.rotation);
    const phVector4 up = rotation.rotate(bodyUp);
    const phVector4 forward = rotation.rotate(bodyForward);

    Row forwardRow[2], sideRow[2];
    float forwardMass[2] = {}, sideCoupling[2][2] = {};
    phVector4 r[2];
    for (size_t a = 0; a < n; ++a) {
        r[a] = axles[a].contactPoint - body.centreOfMass;
        forwardRow[a] = {axles[a].forwardDirection, phCross(r[a] * pitchFactorTorque, axles[a].forwardDirection)};
        const float k = rowCoupling(body, forwardRow[a], forwardRow[a]);
        forwardMass[a] = k > 0.0f ? 1.0f / k : 0.0f;
    }

    // Forward impulses of the previous step.
    for (size_t a = 0; a < n; ++a)
        if (forwardImpulse[a] != 0.0f) applyRowImpulse(body, forwardRow[a], forwardImpulse[a]);

    // Extra yaw: an impulse about the up axis following the change of
    // steering angle x factor (spread over the wheelbase), plus a steady
    // torque with the steering value.  Nothing while all wheels are in the air.
    float totalLoad = 0.0f;
    for (size_t a = 0; a < n; ++a) totalLoad += axles[a].suspensionForce;
    if (totalLoad != 0.0f) {
        const float value = steeringAngle * extraAngularImpulseFactor;
        const float change = value - extraImpulseMemory;
        extraImpulseMemory = value;
        const float impulse = change / wheelbase + dt * extraTorqueFactor * steeringValue;
        if (impulse != 0.0f) body.angularVelocity += body.invInertiaWorld.multiplyVector(up * impulse);
    }

    float vf[2] = {}, vs[2] = {};
    for (size_t a = 0; a < n; ++a) vf[a] = rowVelocity(body, forwardRow[a]);

    // Axle loads, moved towards the static distribution by the equaliser.
    float load[2] = {axles[0].suspensionForce, n > 1 ? axles[1].suspensionForce : 0.0f};
    if (n > 1) {
        const float d0 = phDot(r[0], forward), d1 = phDot(r[1], forward);
        wheelbase = d0 - d1;
        // Axles at the same place along the chassis have no static distribution
        // to move to (it would divide by a zero wheelbase).
        if (std::fabs(wheelbase) > 1e-6f) {
            const float e = frictionEqualiser, total = load[0] + load[1];
            load[0] = (1.0f - e) * axles[0].suspensionForce + e * (-d1 * total / wheelbase);
            load[1] = (1.0f - e) * axles[1].suspensionForce + e * (d0 * total / wheelbase);
        } else {
            wheelbase = 1e6f;
        }
    }

    // Side rows: the lever arm's chassis-frame components scaled per axis
    // (up by roll, forward by yaw, right by pitch).
    for (size_t a = 0; a < n; ++a) {
        phVector4 local = body.transform.rotation.transposeMultiplyVector(r[a]);
        local[static_cast<int>(permutation[0])] *= rollFactorTorque;
        local[static_cast<int>(permutation[1])] *= yawFactorTorque;
        local[static_cast<int>(permutation[2])] *= pitchFactorTorque;
        const phVector4 arm = body.transform.rotation.multiplyVector(local);
        sideRow[a] = {axles[a].sideDirection, phCross(arm, axles[a].sideDirection)};
        vs[a] = rowVelocity(body, sideRow[a]);
    }
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b) sideCoupling[a][b] = rowCoupling(body, sideRow[a], sideRow[b]);

    // The brakes of all axles share the impulse that stops the chassis.
    float brakingAxles = 0.0f;
    for (size_t a = 0; a < n; ++a) brakingAxles += axles[a].brakeForce != 0.0f && !axles[a].locked ? 1.0f : 0.0f;
    const float brakeShare = brakingAxles > 0.0f ? 1.0f / brakingAxles : 1.0f;

    // Clipping one axle to its friction circle; true when it slides.
    float F[2] = {}, S[2] = {}, spinImpulse[2] = {};
    auto clip = [&](size_t a) {
        const phVehicleAxleContact& axle = axles[a];
        const float m = axle.mass;
        const float w = spinOffset[a];
        if (axle.locked) {
            const float q = body.mass / dt * 0.03f;
            F[a] = -q * vf[a];
            S[a] = -q * vs[a];
            spinImpulse[a] = 0.0f;
        } else {
            spinImpulse[a] = -m * w;
            // The brakes hold the axle like friction in the wheel bearings: up to
            // their torque they take out this axle's share of the forward speed,
            // never more, so a stopped kart neither rolls on nor backs away.  (The
            // torque's own sign follows the wheel spin, which is computed from the
            // chassis speed of the step's start and lags behind a stop.)
            const float most = dt * std::fabs(axle.brakeForce);
            const float brake = std::clamp(-vf[a] * forwardMass[a] * brakeShare, -most, most);
            F[a] = dt * (axle.driveForce - axle.brakeForce) + brake + m * w;
        }
        const float slip = std::sqrt(w * w + vs[a] * vs[a]);
        const float limit = (slip * axle.viscosityFriction + axle.friction) * dt * load[a];
        const float demand = std::sqrt(F[a] * F[a] + S[a] * S[a]);
        if (demand <= limit) {
            sideForce[a] = S[a] / dt;
            skidEnergy[a] = 0.0f;
            return false;
        }
        const float k = limit / demand;
        if (!axle.locked) spinImpulse[a] += (1.0f - k) * F[a];
        const float speed = std::sqrt(vf[a] * vf[a] + vs[a] * vs[a]);
        skidEnergy[a] = speed >= 0.01f ? slip / speed * limit : 0.0f;
        F[a] *= k;
        S[a] *= k;
        sideForce[a] = S[a] / dt;
        return true;
    };

    // Both side impulses together bring both side velocities to zero.
    bool slides[2] = {};
    if (n > 1) {
        const float det = sideCoupling[0][0] * sideCoupling[1][1] - sideCoupling[0][1] * sideCoupling[1][0];
        if (std::fabs(det) > 1e-12f * std::fabs(sideCoupling[0][0] * sideCoupling[1][1])) {
            S[0] = (-vs[0] * sideCoupling[1][1] + vs[1] * sideCoupling[0][1]) / det;
            S[1] = (-vs[1] * sideCoupling[0][0] + vs[0] * sideCoupling[1][0]) / det;
        } else {
            // Parallel rows: each axle on its own row.
            S[0] = sideCoupling[0][0] > 0.0f ? -vs[0] / sideCoupling[0][0] : 0.0f;
            S[1] = sideCoupling[1][1] > 0.0f ? -vs[1] / sideCoupling[1][1] : 0.0f;
        }
        slides[0] = clip(0);
        slides[1] = clip(1);
        if (slides[0] || slides[1]) {
            const size_t s = slides[1] ? 1 : 0, o = 1 - s;
            S[s] = sideCoupling[s][s] > 0.0f ? -vs[s] / sideCoupling[s][s] : 0.0f;
            clip(s);
            vs[o] += sideCoupling[o][s] * S[s];
            S[o] = sideCoupling[o][o] > 0.0f ? -vs[o] / sideCoupling[o][o] : 0.0f;
            clip(o);
        }
    } else {
        S[0] = sideCoupling[0][0] > 0.0f ? -vs[0] / sideCoupling[0][0] : 0.0f;
        clip(0);
    }

    for (size_t a = 0; a < n; ++a) {
        forwardImpulse[a] = F[a];
        if (axles[a].locked)
            spinOffset[a] = -vf[a];
        else if (axles[a].mass > 0.0f) {
            // The forward impulse the tyres cannot carry turns the wheels.  Of a
            // brake's excess that can stop a wheel (rim speed vf + w at 0, locked)
            // but never turn it against the motion or the way it turned before.
            const float before = vf[a] + spinOffset[a];
            spinOffset[a] += spinImpulse[a] / axles[a].mass;
            const float rim = vf[a] + spinOffset[a];
            if (axles[a].brakeForce != 0.0f && (before * rim < 0.0f || vf[a] * rim < 0.0f)) spinOffset[a] = -vf[a];
        }
        applyRowImpulse(body, sideRow[a], S[a]);
    }
}
