#pragma once
// World membership (engine module 0x509): cameras, atomics, clumps and
// lights carry a pointer to the world they are in.  Atomics and local
// lights are tied to the world sectors their bounds reach, placed again
// whenever their frame is synchronised.  A camera in a world keeps the list
// of the world's sectors inside its view frustum, rebuilt at each of its
// frame's synchronisations, and makes its world the engine's current world
// while its update is open.
//
// The module also registers the stream extensions geometries and sectors
// carry (binary meshes) and the right-to-render extension of atomics,
// worlds, sectors and materials: {uint32 pipeline plugin id, uint32 its
// data}, written only for an object whose pipeline has a plugin id.

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/clump.h"
#include "render/world/light.h"
#include "render/world/world.h"

inline constexpr std::uint32_t gpID_RIGHTTORENDER = 0x1F;
inline constexpr std::uint32_t gpID_BINMESH = 0x50E;
inline constexpr std::uint32_t gpID_NATIVEDATA = 0x510;

// The world extension of a camera (plugin id 0x509).
struct GpCameraWorldExt {
    GpWorldSector** frustumSectors; // sectors seen at the last sync
    std::int32_t space;             // capacity of frustumSectors
    std::int32_t position;          // entries in use
    GpWorld* world;                 // null: in no world
    // The camera's own callbacks, called by this module's hooks.
    GrCameraUpdateFunction beginUpdate;
    GrCameraUpdateFunction endUpdate;
    GrObjectHasFrameSyncFunction sync;
};

// Registers the world-object engine module and the extensions above.  1 on
// success, 0 when a registration fails.  Run by GpWorldPluginAttach.
int GpWorldObjectPluginAttach();

// Puts the camera in the world: marks the camera's frame for update when it
// has one (so its visible sectors are found at the next synchronisation),
// then stores the world.  Returns the camera.
GrCamera* GpWorldAddCamera(GpWorld* world, GrCamera* camera);
// Takes the camera out of its world and drops its visible-sector list.
// The world it was in, or null when it was in none.
GpWorld* GpWorldRemoveCamera(GpWorld* world, GrCamera* camera);
// The camera's world, or null (also while the extension is not attached).
GpWorld* GpCameraGetWorld(const GrCamera* camera);
// The camera's extension, or null while it is not attached.
GpCameraWorldExt* GpCameraGetWorldExt(const GrCamera* camera);

// Puts the atomic in the world; it is placed in the sectors at its frame's
// next synchronisation.  Returns the atomic.
GpAtomic* GpWorldAddAtomic(GpWorld* world, GpAtomic* atomic);
// Frees the atomic's instance data and ties and clears its world.
GpWorld* GpWorldRemoveAtomic(GpWorld* world, GpAtomic* atomic);
GpWorld* GpAtomicGetWorld(const GpAtomic* atomic);

// Puts the light in the world's local list (types 128 and above, placed at
// its frame's next synchronisation) or directional list.
GpLight* GpWorldAddLight(GpWorld* world, GpLight* light);
GpWorld* GpWorldRemoveLight(GpWorld* world, GpLight* light);

// Puts the clump and all its atomics, lights and cameras in the world.
GpClump* GpWorldAddClump(GpWorld* world, GpClump* clump);

// The engine's render frame: 1 when the world-object module opens, one more
// at each camera begin update.
std::uint16_t GpWorldGetRenderFrame();

// A tie of an atomic or a local light to one world sector it reaches: it
// sits in a ring of the sector and in the object's ring of ties.
struct GpTie {
    GrLink inSector;
    void* object;
    GrLink inObject;
    GpWorldSector* sector;
};

using GpWorldSectorCallBack = GpWorldSector* (*)(GpWorldSector* sector, void* data);
// Calls back for each sector the atomic (or light) is tied to, until the
// callback returns null.
GpAtomic* GpAtomicForAllWorldSectors(GpAtomic* atomic, GpWorldSectorCallBack callback, void* data);
GpLight* GpLightForAllWorldSectors(GpLight* light, GpWorldSectorCallBack callback, void* data);
// Calls back for each atomic (both rings, flag bit 0 set first) or light
// tied to the sector, until the callback returns null.
GpWorldSector* GpWorldSectorForAllAtomics(GpWorldSector* sector, GpAtomicCallBack callback, void* data);
GpWorldSector* GpWorldSectorForAllLights(GpWorldSector* sector, GpLightCallBack callback, void* data);
