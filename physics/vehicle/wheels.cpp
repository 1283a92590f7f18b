#include "physics/vehicle/wheels.h"

#include <algorithm>
#include <cmath>

#include "physics/dynamics/rigidbody.h"
#include "physics/vehicle/drivetrain.h"

// ---------------------------------------------------------------------------
// Parameter blocks

phVehicleWheelsParams::phVehicleWheelsParams(uint32_t count)
    : wheelCount(count), axle(count, 0u), radius(count, 0.5f), width(count, 0.3f), friction(count, 1.0f),
      viscosityFriction(count, 0.1f), mass(count, 3.0f), body(count, nullptr)
{
}

phVehicleSuspensionParams::phVehicleSuspensionParams(uint32_t count)
    : wheelCount(count), hardpoint(count), direction(count), restLength(count, 0.0f), strength(count, 0.0f),
      dampingCompression(count, 0.0f), dampingRelaxation(count, 0.0f)
{
}

// ---------------------------------------------------------------------------
// Wheels

namespace {

// `v` cut or padded with `fill` to `n` entries.
template <typename T, typename A>
std::vector<T, A> sized(const std::vector<T, A>& v, uint32_t n, T fill)
{
    std::vector<T, A> out(v.begin(), v.begin() + std::min<size_t>(v.size(), n));
    out.resize(n, fill);
    return out;
}

// `out` made `v` cut or padded with `fill` to `n` entries, in the room it
// has (parameters are set again while the vehicle runs).
template <typename T, typename A, typename B>
void assignSized(std::vector<T, A>& out, const std::vector<T, B>& v, uint32_t n, T fill)
{
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = i < v.size() ? v[i] : fill;
}

// Whether `v` cut or padded with `fill` to `n` entries equals `current`.
template <typename T, typename A, typename B>
bool sameSized(const std::vector<T, A>& current, const std::vector<T, B>& v, uint32_t n, T fill)
{
    if (current.size() != n) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (current[i] != (i < v.size() ? v[i] : fill)) return false;
    return true;
}

} // namespace

phVehicleWheels::phVehicleWheels(const phVehicleWheelsParams& params)
    : wheelCount(params.wheelCount), info(params.wheelCount)
{
    axle = sized(params.axle, wheelCount, 0u);
    copyValues(params);
    body = sized(params.body, wheelCount, static_cast<phRigidBody*>(nullptr));

    // Axles counted from the largest index that names one; an index at or
    // past the wheel count names none (the vehicle refuses such a block), so
    // neither 1 + index wraps nor a stray index sizes a huge array.
    axleCount = 0;
    for (uint32_t a : axle)
        if (a < wheelCount) axleCount = std::max(axleCount, a + 1);
    axleWheelCount.assign(axleCount, 0u);
    for (uint32_t a : axle)
        if (a < axleCount) ++axleWheelCount[a];
}

bool phVehicleWheels::setParams(const phVehicleWheelsParams& params)
{
    if (params.wheelCount != wheelCount) return false;
    // The friction solver of a built vehicle holds one record per axle of
    // this grouping: a block that regroups the wheels is refused.
    if (!sameSized(axle, params.axle, wheelCount, 0u)) return false;
    copyValues(params);
    return true;
}

void phVehicleWheels::copyValues(const phVehicleWheelsParams& params)
{
    assignSized(radius, params.radius, wheelCount, 0.5f);
    assignSized(width, params.width, wheelCount, 0.3f);
    assignSized(friction, params.friction, wheelCount, 1.0f);
    assignSized(viscosityFriction, params.viscosityFriction, wheelCount, 0.1f);
    for (uint32_t i = 0; i < wheelCount; ++i) info[i].mass = i < params.mass.size() ? params.mass[i] : 3.0f;
}

void phVehicleWheels::updateWheelBodies()
{
    for (uint32_t i = 0; i < wheelCount; ++i)
        if (body[i]) body[i]->setTransform(info[i].transform);
}

// ---------------------------------------------------------------------------
// Suspension

phVehicleSuspension::phVehicleSuspension(const phVehicleSuspensionParams& params)
    : force(params.wheelCount, 0.0f), wheelCount(params.wheelCount),
      hardpoint(sized(params.hardpoint, wheelCount, phVector4{})),
      direction(sized(params.direction, wheelCount, phVector4{})),
      restLength(sized(params.restLength, wheelCount, 0.0f)), strength(sized(params.strength, wheelCount, 0.0f)),
      dampingRelaxation(sized(params.dampingRelaxation, wheelCount, 0.0f)),
      dampingCompression(sized(params.dampingCompression, wheelCount, 0.0f))
{
}

void phVehicleSuspension::update()
{
    const phVehicleChassis& chassis = *vehicle->chassis;
    phVehicleWheels& wheels = *vehicle->wheels;
    for (uint32_t i = 0; i < wheelCount; ++i) {
        phVehicleWheelInfo& wheel = wheels.info[i];
        const phVector4 p = chassis.transform.transformPosition(hardpoint[i]);
        const phVector4 d = chassis.transform.transformDirection(direction[i]);
        const float length = phDot(wheel.transform.getTranslation() - p, d);
        if (length < 0.0f) wheel.transform.setTranslation(p);
        const float compression = restLength[i] - length;

        // The spring acts along the contact normal: divide by the cosine between
        // it and the suspension axis, kept away from zero.
        float c = -phDot(d, wheel.contactNormal);
        if (std::fabs(c) < 0.01f) c = c >= 0.0f ? 0.01f : -0.01f;
        const float spring = compression / c * strength[i];

        // The damper works on the stroke: the ground's velocity at the wheel
        // against the chassis' own velocity at the hardpoint, spin included.
        // The spin's share needs the hardpoint's arm from the centre of mass;
        // an arm from the wheel centre lies along the suspension axis and
        // would leave roll and pitch undamped (a kart entering a banked turn
        // then rocks off its wheels and slews round).
        const phVector4 u = wheel.contactPointVelocity -
                            (chassis.linearVelocity + phCross(chassis.angularVelocity, p - chassis.position));
        const float s = compression * phDot(d, u);
        const float damping = s > 0.0f ? s * dampingCompression[i] : s * dampingRelaxation[i];

        const float f = (spring - damping) * chassis.mass;
        force[i] = f > 0.0f ? f : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Wheel rays

phVehicleWheelRay::phVehicleWheelRay(const phVector4& start, const phVector4& end) : phRayQuery(phRay(start, end)) {}

void phVehicleWheelRay::restart(const phVector4& start, const phVector4& end)
{
    fullRay = currentRay = phRay(start, end);
    stopAtFirstHit = secondFlag = 0;
    closest = FLT_MAX;
    hasHit = noCast = 0;
    closestHit = phRayHit{};
}

bool phVehicleWheelRay::addHit(const phRayHit& hit)
{
    if (hit.distance > closest) return false;
    closest = hit.distance;
    closestHit = hit;
    hasHit = 1;
    return false;
}

phVehicleRayBatch::~phVehicleRayBatch()
{
    for (phVehicleWheelRay* ray : all) delete ray;
}

void phVehicleRayBatch::add(phVehicleWheelRay* ray)
{
    all.push_back(ray);
    if (!ray->noCast) toCast.push_back(ray);
    updateBox();
}

void phVehicleRayBatch::restart()
{
    toCast.clear();
    for (phVehicleWheelRay* ray : all)
        if (!ray->noCast) toCast.push_back(ray);
    updateBox();
}

void phVehicleRayBatch::updateBox()
{
    if (toCast.empty()) return;
    box.setEmpty();
    for (const phVehicleWheelRay* ray : toCast) box.includeAabb(ray->fullRay.box);
}

// ---------------------------------------------------------------------------
// updateBodies: wheel rays, wheel placement and spin

void phRaycastVehicle::updateBodies()
{
    chassis->refresh(*chassisBody);
    const phTransform& frame = chassis->transform;

    // The rays and their lists are made with the first step and kept: each
    // step restarts them along the wheels' new placement.
    if (!rays) rays = phNew<phVehicleRayBatch>(MEMCLASS_COLLISION);
    phVehicleRayBatch& batch = *rays;
    {
        for (uint32_t i = 0; i < wheels->wheelCount; ++i) {
            const phVector4& h = suspension->hardpoint[i];
            const phVector4& dir = suspension->direction[i];
            const phVector4 start = frame.transformPosition(h);
            const phVector4 end = frame.transformPosition(h + dir * (suspension->restLength[i] + wheels->radius[i]));
            if (i < batch.all.size())
                batch.all[i]->restart(start, end);
            else
                batch.all.push_back(phNew<phVehicleWheelRay>(MEMCLASS_COLLISION, start, end));
        }
        batch.restart();
    }
    worldQuery->castRayBatch(batch);

    for (uint32_t i = 0; i < wheels->wheelCount; ++i) {
        phVehicleWheelInfo& wheel = wheels->info[i];
        const phVehicleWheelRay& ray = *batch.all[i];
        const phVector4& s = ray.fullRay.start;
        const phVector4& d = ray.fullRay.direction;
        const float radius = wheels->radius[i];
        wheel.inContact = ray.hasHit;
        if (ray.hasHit) {
            const float h = ray.closestHit.distance;
            wheel.transform.setTranslation(s + d * (h - radius));
            wheel.contactPoint = s + d * h;
            wheel.surfaceValue = ray.closestHit.friction;
            // Turned against the ray, and made unit length: a query may hand over
            // a raw triangle normal, which would scale the suspension impulse.
            const phVector4 m = phNormalize(ray.closestHit.normal);
            wheel.contactNormal = phDot(m, d) < 0.0f ? m : -m;

            // Where the hardpoint, moving with the chassis for one second, would
            // meet the ground plane along the ray, relative to the contact point.
            const phVector4 v = chassis->linearVelocity + phCross(chassis->angularVelocity, s - chassis->position);
            const phVector4& n = wheel.contactNormal;
            const float k = phDot(d, n);
            if (std::fabs(k) <= 0.1f) {
                wheel.contactPointVelocity = phZeroVector;
            } else {
                const phVector4 q = s + v;
                const float t = -(phDot(q, n) - phDot(wheel.contactPoint, n)) / k;
                wheel.contactPointVelocity = (q + d * t) - wheel.contactPoint;
            }
        } else {
            wheel.transform.setTranslation(s + d * (ray.fullRay.length - radius));
            wheel.contactPointVelocity = chassis->linearVelocity;
            wheel.contactPoint = ray.fullRay.end;
            wheel.contactNormal = -d;
            wheel.surfaceValue = 0.0f;
        }
    }

    const float v = chassis->forwardSpeed();
    for (uint32_t i = 0; i < wheels->wheelCount; ++i) {
        phVehicleWheelInfo& wheel = wheels->info[i];
        if (brake->locked[i]) {
            wheel.spinVelocity = 0.0f;
        } else {
            wheel.spinVelocity = (v + wheel.spinOffset) / wheels->radius[i];
            wheel.spinAngle += wheel.spinVelocity * dt;
        }
    }
}
