// Skid marks: the vehicle kit's skid-mark framework keeps a ring of
// "NumberOfSkidPoints" points for every wheel and leaves them for the host
// to fill. A wheel that slides on the road with a skid energy of at least
// "MinimumSkidmarkEnergy" leaves a run of points behind it, a point every
// kVhSkidSpacing metres, each as dark as its energy reaches towards
// "MaximumSkidmarkEnergy"; the runs are drawn as bands of the wheel's
// width lying on the ground and fade out over kVhSkidLife seconds. The
// oldest points of a ring give way to the newest.
#pragma once

#include <cstdint>

#include "render/core/matrix.h"

struct Sprite3d;
struct VhRaycastVehicle;

// One point of a wheel's trail, stored in the nine words of the kit's skid
// point.
struct VhSkidPoint {
    GrV3d position; // on the ground, lifted a little along the normal
    GrV3d normal;
    float strength; // 0..1
    float age;      // seconds since it was written
    uint32_t flags; // kVhSkid*
};

enum : uint32_t {
    kVhSkidUsed = 1,  // written since the trail was last cleared
    kVhSkidStart = 2, // the first point of a run: no band leads to it
    kVhSkidOpen = 4,  // the newest point of a run still being laid
};

inline constexpr float kVhSkidSpacing = 0.3f; // metres between the points of a run
inline constexpr float kVhSkidLife = 8.0f;    // seconds a mark takes to fade away
inline constexpr float kVhSkidBreak = 2.0f;   // a wheel this far from its run's last point starts a new one
inline constexpr float kVhSkidLift = 0.03f;   // metres above the ground

// 0 below `minimum`, rising to 1 at `maximum` (1 from `minimum` on when the
// maximum is not above it).
float VhSkid_Strength(float energy, float minimum, float maximum);

// Ages every point by `dt`; then each wheel in contact whose skid energy
// reaches the minimum, where `onRoad` is non-zero, lays its run on (a
// point when it has moved kVhSkidSpacing from the run's last one, a new
// run when it had none open or jumped kVhSkidBreak away); any other wheel
// closes its run.
void VhSkid_Update(VhRaycastVehicle* vehicle, float dt, int32_t onRoad);

// Point `i` (0 the oldest) of wheel `wheel`'s ring: 1 and *out when the
// point has been written, 0 otherwise.
int32_t VhSkid_GetPoint(const VhRaycastVehicle* vehicle, uint32_t wheel, uint32_t i, VhSkidPoint* out);
// The ring's length ("NumberOfSkidPoints"; 0 without a framework or wheel).
uint32_t VhSkid_GetPointCount(const VhRaycastVehicle* vehicle, uint32_t wheel);

// Forgets every point (a vehicle placed somewhere else).
void VhSkid_Clear(VhRaycastVehicle* vehicle);

// Adds a band lying on the ground between each two points of a run that
// have not faded away to the primitive batcher: `texture` (its own dark
// colour) as opaque as the weaker point's strength, less as the older
// point ages; returns the number of bands added. The marks take at most
// three quarters of the batcher, leaving the rest to the effects drawn
// after them.
uint32_t VhSkid_Draw(const VhRaycastVehicle* vehicle, Sprite3d* texture);
