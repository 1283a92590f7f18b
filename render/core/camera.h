#pragma once
// Cameras: everything is drawn through one.  A camera hangs on a frame (its
// position and orientation) and owns the view window, view offset, clip
// distances and projection; from these it derives the view matrix, the depth
// mapping for the device and the view frustum (8 corners, 6 planes and their
// bounding box) that world code culls against.

#include <cstdint>

#include "render/core/frame.h"
#include "render/core/matrix.h"
#include "render/core/plugin.h"
#include "render/core/raster.h"

struct GrCamera;

enum GrCameraProjection : std::int32_t {
    grPERSPECTIVE = 1,
    grPARALLEL = 2,
};

// Clear flags of GrCameraClear.
enum : std::int32_t {
    grCAMERACLEARIMAGE = 0x1,
    grCAMERACLEARZ = 0x2,
    grCAMERACLEARSTENCIL = 0x4,
};

// A plane n . p = distance with unit normal n; points with n . p > distance
// are outside.
struct GrPlane {
    GrV3d normal;
    float distance;
};

// A frustum plane with selectors for box tests: closestX is 1 when the
// normal's x is non-negative (so the box's infimum x is nearest the inside).
struct GrFrustumPlane {
    GrPlane plane;
    std::uint8_t closestX, closestY, closestZ, pad;
};

// Frustum planes in order: far, near, then the sides through near corners
// 1-2, 0-1, 3-0 and 2-3.  Normals point out of the frustum.
enum : std::int32_t {
    grFRUSTUMFAR = 0,
    grFRUSTUMNEAR = 1,
};

using GrCameraUpdateFunction = GrCamera* (*)(GrCamera* camera);

struct GrCamera {
    GrObjectHasFrame object;     // type grCAMERATYPE
    std::int32_t projectionType; // GrCameraProjection
    GrCameraUpdateFunction beginUpdate;
    GrCameraUpdateFunction endUpdate;
    GrMatrix viewMatrix; // world to view, valid after a sync
    float reserved[2];
    GrV2d viewWindow; // half extents at unit distance
    GrV2d recipViewWindow;
    GrV2d viewOffset;
    float nearPlane, farPlane, fogPlane;
    float zScale, zShift; // device depth = zScale * d + zShift
    GrFrustumPlane frustumPlanes[6];
    GrBBox frustumBoundBox;
    // Near corners 0-3 then far corners 0-3.  Corner 0 lies on the frame's
    // +right +up side, which the view matrix maps to the raster's top-left
    // pixel; corner 0 to 1 runs along the raster's x axis, 0 to 3 along y.
    GrV3d frustumCorners[8];
    // Drawing surfaces, owned by the application and used by the driver.
    GrRaster* frameBuffer;
    GrRaster* zBuffer;
};

// A camera with projection perspective, view window (1, 1), offset (0, 0),
// near 0.05, far 10, fog 5, depth mapping computed, default callbacks, plugin
// data constructed, on no frame.  Null on allocation failure.
GrCamera* GrCameraCreate();
// Plugin destructors, release from its frame, free.  Returns 1.
int GrCameraDestroy(GrCamera* camera);

// Run the camera's begin and end callbacks.  The default begin makes the
// camera current, synchronises all dirty frames and asks the driver to begin
// (null on failure, the camera staying current); the default end asks the
// driver to end and then clears the current camera.
GrCamera* GrCameraBeginUpdate(GrCamera* camera);
GrCamera* GrCameraEndUpdate(GrCamera* camera);

// Setters store the value, refresh the depth mapping where it depends on it
// and mark the camera's frame so the view data is rebuilt before next use.
GrCamera* GrCameraSetNearClipPlane(GrCamera* camera, float distance);
GrCamera* GrCameraSetFarClipPlane(GrCamera* camera, float distance);
// The window's half extents must be non-zero (else null, 0x80000016 pending);
// a negative one mirrors the view on its axis.
GrCamera* GrCameraSetViewWindow(GrCamera* camera, const GrV2d* viewWindow);
// Only grPERSPECTIVE and grPARALLEL; anything else leaves the camera alone and
// returns null with 0x80000003 pending.
GrCamera* GrCameraSetProjection(GrCamera* camera, std::int32_t projection);

// Asks the driver to clear the camera's buffers (flags grCAMERACLEAR*).
// Returns the camera, or null when the driver fails.
GrCamera* GrCameraClear(GrCamera* camera, const GrRGBA* colour, std::int32_t clearFlags);

inline GrCamera* GrCameraSetFrame(GrCamera* camera, GrFrame* frame)
{
    GrObjectHasFrameSetFrame(&camera->object, frame);
    return camera;
}
inline GrFrame* GrCameraGetFrame(const GrCamera* camera) { return camera->object.frame; }

std::int32_t GrCameraRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB);
std::int32_t GrCameraGetPluginOffset(std::uint32_t pluginID);

// Engine-plugin callbacks of the camera module (0x405): the camera free list.
std::int32_t GrCameraModuleDataSize();
void* GrCameraModuleOpen(void* instance, std::int32_t offset, std::int32_t size);
void* GrCameraModuleClose(void* instance, std::int32_t offset, std::int32_t size);
