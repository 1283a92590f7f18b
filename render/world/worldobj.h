#pragma once
// World membership (engine module 0x509): objects carry a pointer to the
// world they are in.  A camera in a world keeps the list of the world's
// sectors inside its view frustum, rebuilt whenever its frame is
// synchronised, and makes its world the engine's current world while its
// update is open.
//
// What exists so far: the module's tie free lists and render frame counter,
// and the camera extension.  The atomic, clump and light extensions and the
// geometry and sector stream extensions come with their modules.

#include <cstdint>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/world.h"

// The world extension of a camera (plugin id 0x509).
struct GpCameraWorldExt {
    GpWorldSector** frustumSectors;     // sectors seen at the last sync
    std::int32_t space;                 // capacity of frustumSectors
    std::int32_t position;              // entries in use
    GpWorld* world;                     // null: in no world
    // The camera's own callbacks, called by this module's hooks.
    GrCameraUpdateFunction beginUpdate;
    GrCameraUpdateFunction endUpdate;
    GrObjectHasFrameSyncFunction sync;
};

// Registers the world-object engine module and the camera extension.  1 on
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

// The engine's render frame: 1 when the world-object module opens, one more
// at each camera begin update.
std::uint16_t GpWorldGetRenderFrame();
