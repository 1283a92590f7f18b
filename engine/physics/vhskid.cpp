/*
 * Lays, ages and draws the marks that sliding wheels leave, using the point rings held in the
 * vehicle's kit framework, so nothing is stored here between calls. The update step ages the
 * points and then extends, breaks or closes a run for each wheel; drawing later walks the same
 * rings from oldest to newest and joins neighbours into quads. Both go through one lookup that
 * rejects rings too short or inconsistent to index. Points are copied out of the kit's raw words,
 * changed, and must be written back to take effect.
 */
#include "engine/physics/vhskid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/graphics/primbatch.h"
#include "engine/physics/vhraycastvehicle.h"
#include "physics/vehicle/vehicle.h"
#include "physics/vehicle/wheels.h"

// The copies below move a whole point to or from the kit's words, so the two sizes must stay equal
// when a field is added.
static_assert(sizeof(VhSkidPoint) == sizeof(phVehicleSkidPoint), "a skid point fills the kit's nine words");

namespace {

constexpr float kDarkest = 0.75f; // opacity of a fresh mark at full strength

phVehicleFramework* Framework(const VhRaycastVehicle* vehicle)
{
    return vehicle != nullptr && vehicle->sdk != nullptr ? vehicle->sdk->framework : nullptr;
}

// Null stands for an absent framework, a wheel out of range or an unusable ring, so callers need
// one test. Two points are the minimum because with one, the newest point and the next slot to
// write would be the same.
phVehicleSkidTrail* Trail(const VhRaycastVehicle* vehicle, uint32_t wheel)
{
    phVehicleFramework* f = Framework(vehicle);
    if (f == nullptr || wheel >= f->skidTrails.size()) return nullptr;
    phVehicleSkidTrail& trail = f->skidTrails[wheel];
    return trail.pointCount >= 2 && trail.points.size() == trail.pointCount ? &trail : nullptr;
}

VhSkidPoint Read(const phVehicleSkidPoint& p)
{
    VhSkidPoint out;
    std::memcpy(&out, p.words, sizeof out);
    return out;
}

void Write(phVehicleSkidPoint& p, const VhSkidPoint& value) { std::memcpy(p.words, &value, sizeof value); }

float Distance(const GrV3d& a, const GrV3d& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

// With limits 10 and 50, an energy of 30 gives (30 - 10) / 40 = 0.5. The negated comparison also
// sends a NaN energy to 0.
float VhSkid_Strength(float energy, float minimum, float maximum)
{
    if (!(energy >= minimum)) return 0.0f;
    if (!(maximum > minimum)) return 1.0f;
    return std::clamp((energy - minimum) / (maximum - minimum), 0.0f, 1.0f);
}

void VhSkid_Update(VhRaycastVehicle* vehicle, float dt, int32_t onRoad)
{
    phVehicleFramework* f = Framework(vehicle);
    if (f == nullptr) return;
    const uint32_t wheels = static_cast<uint32_t>(f->skidTrails.size());
    for (uint32_t w = 0; w < wheels; ++w) {
        phVehicleSkidTrail* trail = Trail(vehicle, w);
        if (trail == nullptr) continue;
        // Ageing comes before laying, so a point written in this call starts at age 0.
        for (phVehicleSkidPoint& stored : trail->points) {
            VhSkidPoint p = Read(stored);
            if (!(p.flags & kVhSkidUsed)) continue;
            p.age += dt;
            Write(stored, p);
        }
        const uint32_t n = trail->pointCount;
        trail->nextWrite %= n;
        // nextWrite is the slot to fill next, so the newest point sits just behind it. Adding n
        // first keeps the unsigned index from wrapping: with n = 4 and nextWrite = 0 this is slot
        // 3.
        phVehicleSkidPoint& newestStored = trail->points[(trail->nextWrite + n - 1) % n];
        VhSkidPoint newest = Read(newestStored);
        const bool open = (newest.flags & (kVhSkidUsed | kVhSkidOpen)) == (kVhSkidUsed | kVhSkidOpen);
        const float energy = VhRaycastVehicle_GetWheelSkid(vehicle, w);
        const float strength = VhSkid_Strength(energy, f->minimumSkidEnergy, f->maximumSkidEnergy);
        // An energy exactly at the minimum has strength 0 when the maximum is higher, so it lays
        // nothing.
        const bool sliding = onRoad && VhRaycastVehicle_IsWheelInContact(vehicle, w) && strength > 0.0f;
        if (!sliding) {
            if (open) {
                newest.flags &= ~kVhSkidOpen;
                Write(newestStored, newest);
            }
            continue;
        }
        VhSkidPoint p{};
        VhRaycastVehicle_GetWheelContactPoint(vehicle, w, &p.position);
        VhRaycastVehicle_GetWheelContactNormal(vehicle, w, &p.normal);
        const float length = std::sqrt(p.normal.x * p.normal.x + p.normal.y * p.normal.y + p.normal.z * p.normal.z);
        // A normal too short to divide by is replaced by world up, which also keeps the lift below
        // finite.
        p.normal = length > 1e-6f ? GrV3d{p.normal.x / length, p.normal.y / length, p.normal.z / length}
                                  : GrV3d{0.0f, 1.0f, 0.0f};
        p.position = {p.position.x + p.normal.x * kVhSkidLift, p.position.y + p.normal.y * kVhSkidLift,
                      p.position.z + p.normal.z * kVhSkidLift};
        p.strength = strength;
        p.flags = kVhSkidUsed | kVhSkidOpen;
        if (open) {
            const float moved = Distance(p.position, newest.position);
            // The run stays open and its last point stays put, so slow movement adds up: steps of
            // 0.2 m lay a point on the second frame, at 0.4 m.
            if (moved < kVhSkidSpacing) continue;
            if (moved >= kVhSkidBreak) p.flags |= kVhSkidStart;
            // Only the newest point of a run may be open, so the old one is closed before the new
            // one is stored.
            newest.flags &= ~kVhSkidOpen;
            Write(newestStored, newest);
        } else {
            p.flags |= kVhSkidStart;
        }
        Write(trail->points[trail->nextWrite], p);
        trail->nextWrite = (trail->nextWrite + 1) % n;
    }
}

uint32_t VhSkid_GetPointCount(const VhRaycastVehicle* vehicle, uint32_t wheel)
{
    const phVehicleSkidTrail* trail = Trail(vehicle, wheel);
    return trail != nullptr ? trail->pointCount : 0;
}

int32_t VhSkid_GetPoint(const VhRaycastVehicle* vehicle, uint32_t wheel, uint32_t i, VhSkidPoint* out)
{
    const phVehicleSkidTrail* trail = Trail(vehicle, wheel);
    if (trail == nullptr || i >= trail->pointCount) return 0;
    // The slot about to be overwritten holds the oldest point, so counting starts there. In a ring
    // not yet full, the low indices are unwritten and return 0.
    const VhSkidPoint p = Read(trail->points[(trail->nextWrite + i) % trail->pointCount]);
    if (!(p.flags & kVhSkidUsed)) return 0;
    if (out != nullptr) *out = p;
    return 1;
}

void VhSkid_Clear(VhRaycastVehicle* vehicle)
{
    phVehicleFramework* f = Framework(vehicle);
    if (f == nullptr) return;
    // Walks the rings directly, so those the lookup would reject are reset too.
    for (phVehicleSkidTrail& trail : f->skidTrails) {
        trail.nextWrite = 0;
        for (phVehicleSkidPoint& p : trail.points) p = phVehicleSkidPoint{};
    }
}

uint32_t VhSkid_Draw(const VhRaycastVehicle* vehicle, Sprite3d* texture)
{
    phVehicleFramework* f = Framework(vehicle);
    if (f == nullptr || texture == nullptr) return 0;
    const phVehicleWheels* wheels = f->vehicle != nullptr ? f->vehicle->wheels : nullptr;
    uint32_t added = 0;
    const uint32_t count = static_cast<uint32_t>(f->skidTrails.size());
    for (uint32_t w = 0; w < count; ++w) {
        const uint32_t n = VhSkid_GetPointCount(vehicle, w);
        const float width = wheels != nullptr && w < wheels->width.size() ? wheels->width[w] : 0.3f;
        VhSkidPoint before{};
        bool have = false;
        for (uint32_t i = 0; i < n; ++i) {
            VhSkidPoint p;
            if (!VhSkid_GetPoint(vehicle, w, i, &p)) {
                // An unwritten slot breaks the chain, so no band spans the gap.
                have = false;
                continue;
            }
            const bool joined = have && !(p.flags & kVhSkidStart);
            const VhSkidPoint a = before;
            // The point is remembered before the tests below, so a skipped band does not stop the
            // next one from joining here.
            before = p;
            have = true;
            if (!joined) continue;
            // Strengths 0.8 and 0.5 with ages 2 s and 1 s give a fade of 1 - 2/8 = 0.75 and an
            // opacity of 0.75 * 0.5 * 0.75, about 0.28. Past the mark's life the fade is negative
            // and the band is skipped.
            const float fade = 1.0f - std::max(a.age, p.age) / kVhSkidLife;
            const float opacity = kDarkest * std::min(a.strength, p.strength) * fade;
            if (opacity <= 0.0f) continue;
            const GrV3d along = {p.position.x - a.position.x, p.position.y - a.position.y,
                                 p.position.z - a.position.z};
            const float length = Distance(p.position, a.position);
            if (length < 1e-3f) continue;
            const GrV3d up = {along.x / length, along.y / length, along.z / length};
            const GrV3d centre = {(p.position.x + a.position.x) * 0.5f, (p.position.y + a.position.y) * 0.5f,
                                  (p.position.z + a.position.z) * 0.5f};
            // The sum of both ends' normals tilts the band midway between them; if they cancel
            // out, world up is used.
            GrV3d normal = {p.normal.x + a.normal.x, p.normal.y + a.normal.y, p.normal.z + a.normal.z};
            const float nl = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            normal = nl > 1e-6f ? GrV3d{normal.x / nl, normal.y / nl, normal.z / nl} : GrV3d{0.0f, 1.0f, 0.0f};
            // Leaves the whole function, so the remaining wheels get no bands this time. The
            // division comes first and rounds down: a capacity of 1000 stops at 750.
            if (PrimBatch_GetUsed() >= PrimBatch_GetCapacity() / 4 * 3) return added;
            const GrRGBA colour{255, 255, 255, static_cast<uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f)};
            if (PrimBatch_AddOrientedQuad(nullptr, texture, &centre, &normal, &up, colour, {width, length}, 0) !=
                nullptr)
                ++added;
        }
    }
    return added;
}
