/*
 * Creates cameras, stores their projection settings and derives what drawing and culling need.
 * Setters store a value and mark the attached frame; cameraSync, the camera's sync callback, later
 * rebuilds the view matrix, frustum corners, planes and bounding box from the frame's LTM. The
 * depth scale and shift need no frame, so they are recomputed at once. Cameras live in a free list
 * owned by the module data, so the module must be opened before the first create and closed after
 * the last destroy.
 */
#include "render/core/camera.h"

#include <cstring>

#include "render/core/engine.h"
#include "render/core/error.h"

namespace {

constexpr std::size_t kCamerasPerBlock = 4;

struct CameraModule {
    GrFreeList* freeList;
};

// Session lifetime (Init to Term): the camera class's registry.
GrPluginRegistry cameraRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GrCamera)));
// Set from engine start to stop.
CameraModule* gCameras = nullptr;

float dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
GrV3d add(const GrV3d& a, const GrV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
GrV3d sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d scale(const GrV3d& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
GrV3d cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Maps the clip distances onto the device's screen Z range, kept a hair
// inside both ends.  Perspective interpolates 1/z, parallel z itself.
void updateDepthMapping(GrCamera* camera)
{
    const float n = grEngineInstance->device.zBufferNear;
    const float f = grEngineInstance->device.zBufferFar;
    float dNear = camera->nearPlane, dFar = camera->farPlane;
    if (camera->projectionType == grPERSPECTIVE) {
        dNear = 1.0f / camera->nearPlane;
        dFar = 1.0f / camera->farPlane;
    }
    const float e = (f - n) * 0.0001f;
    const float lo = n + e;
    const float hi = f - e;
    // Solves zScale * d + zShift to give lo at the near plane and hi at the far plane. With a 0 to
    // 1 device range, near 0.05 and far 10 in perspective, d runs from 20 to 0.1, so the scale is
    // about -0.0502 and the shift about 1.0049. The planes must differ, or the divisor is zero.
    camera->zScale = (hi - lo) / (dFar - dNear);
    camera->zShift = (hi + lo - (dNear + dFar) * camera->zScale) * 0.5f;
}

// Requests the synchronisation that reruns cameraSync. A camera without a frame is skipped, as it
// has no LTM to build from.
void markFrame(GrCamera* camera)
{
    if (camera->object.frame) {
        GrFrameUpdateObjects(camera->object.frame);
    }
}

// Builds a world-to-view matrix in which x and y span 0 to 1 across the view window and z is depth
// along at. In perspective x and y come out multiplied by z: with half width 1 and no offset, a
// point 2 ahead and 2 along right gives x = 0.5 * 2 - 0.5 * 2 = 0, while one at -2 gives 2, which
// is 1 after dividing by z.
void buildViewMatrix(GrCamera* camera, const GrMatrix& ltm)
{
    const GrV3d& R = ltm.right;
    const GrV3d& U = ltm.up;
    const GrV3d& A = ltm.at;
    const GrV3d& P = ltm.pos;
    const float ox = camera->viewOffset.x, oy = camera->viewOffset.y;
    const float sx = -0.5f * camera->recipViewWindow.x;
    const float sy = -0.5f * camera->recipViewWindow.y;
    float kx, ky;
    if (camera->projectionType == grPARALLEL) {
        kx = -ox * sx;
        ky = oy * sy;
    } else {
        kx = 0.5f - ox * sx;
        ky = 0.5f + oy * sy;
    }
    const GrV3d X = add(scale(A, kx), scale(R, sx));
    const GrV3d Y = add(scale(A, ky), scale(U, sy));
    GrMatrix& view = camera->viewMatrix;
    view.right = {X.x, Y.x, A.x};
    view.up = {X.y, Y.y, A.y};
    view.at = {X.z, Y.z, A.z};
    // Subtracting kx and ky cancels the depth shear at distance 1, so a view offset leaves the
    // window there in place.
    view.pos = {0.5f - (dot(P, X) + kx), 0.5f - (dot(P, Y) + ky), -dot(P, A)};
    GrMatrixOptimize(&view, nullptr);
}

// Corners 0 to 3 are near and 4 to 7 far, each set in the order (+,+), (-,+), (-,-), (+,-) along
// right and up. buildPlanes relies on this order.
void buildCorners(GrCamera* camera, const GrMatrix& ltm)
{
    const float wx = camera->viewWindow.x, wy = camera->viewWindow.y;
    const float ox = camera->viewOffset.x, oy = camera->viewOffset.y;
    GrV3d* corners = camera->frustumCorners;
    if (camera->projectionType == grPARALLEL) {
        static constexpr float kSigns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 8; ++i) {
            const float z = i < 4 ? camera->nearPlane : camera->farPlane;
            // The offset vanishes at z = 1 and changes sign beyond it: with ox = 0.5 the centre is
            // at -0.5 for z = 0 and at 1 for z = 3.
            corners[i] = {(1 - z) * -ox + kSigns[i % 4][0] * wx, (1 - z) * oy + kSigns[i % 4][1] * wy, z};
        }
        GrV3dTransformPoints(corners, corners, 8, &ltm);
        return;
    }
    const GrV3d& R = ltm.right;
    const GrV3d& U = ltm.up;
    const GrV3d& P = ltm.pos;
    const GrV3d O = sub(scale(U, oy), scale(R, ox));
    GrV3d unitCorners[4];
    unitCorners[0] = add(add(ltm.at, scale(R, wx)), scale(U, wy));
    unitCorners[1] = sub(unitCorners[0], scale(R, 2 * wx));
    unitCorners[2] = sub(unitCorners[1], scale(U, 2 * wy));
    unitCorners[3] = add(unitCorners[2], scale(R, 2 * wx));
    // The view offset moves the eye from P to this apex. Spreads are measured from O as well, so
    // the edges still pass through the window corners at distance 1.
    const GrV3d apex = add(P, O);
    for (int i = 0; i < 4; ++i) {
        const GrV3d spread = sub(unitCorners[i], O);
        corners[i] = add(apex, scale(spread, camera->nearPlane));
        corners[i + 4] = add(apex, scale(spread, camera->farPlane));
    }
}

// The normal must not have zero length, as it is normalised here. Normals face out, so a point is
// outside when its dot product with the normal exceeds distance. The closest flags record each
// component's sign, with zero counted as positive.
void setPlane(GrFrustumPlane* plane, const GrV3d& normal, const GrV3d& through)
{
    const GrV3d n = scale(normal, GrInvSqrt(dot(normal, normal)));
    plane->plane.normal = n;
    plane->plane.distance = dot(n, through);
    plane->closestX = n.x >= 0.0f ? 1 : 0;
    plane->closestY = n.y >= 0.0f ? 1 : 0;
    plane->closestZ = n.z >= 0.0f ? 1 : 0;
    plane->pad = 0;
}

void buildPlanes(GrCamera* camera, const GrMatrix& ltm)
{
    const GrV3d* N = camera->frustumCorners;
    const GrV3d* F = camera->frustumCorners + 4;
    GrFrustumPlane* planes = camera->frustumPlanes;
    // A window mirrored on one axis reverses the winding of the corners;
    // the side normals are turned back so they still point out.
    const bool mirrored = (camera->viewWindow.x < 0.0f) != (camera->viewWindow.y < 0.0f);
    const float out = mirrored ? -1.0f : 1.0f;
    setPlane(&planes[grFRUSTUMFAR], ltm.at, F[0]);
    setPlane(&planes[grFRUSTUMNEAR], scale(ltm.at, -1.0f), N[0]);
    // Each side normal crosses a far-to-near edge with a far-plane edge, ordered to face out.
    // Corner 1 lies on planes 2 and 3, corner 3 on planes 4 and 5.
    setPlane(&planes[2], scale(cross(sub(N[1], F[1]), sub(F[2], F[1])), out), N[1]);
    setPlane(&planes[3], scale(cross(sub(F[0], F[1]), sub(N[1], F[1])), out), N[1]);
    if (camera->projectionType == grPARALLEL) {
        // Opposite sides are parallel here, so negating the finished normals is enough. They
        // already carry the mirror correction, and applying out again would undo it.
        setPlane(&planes[4], scale(planes[2].plane.normal, -1.0f), N[3]);
        setPlane(&planes[5], scale(planes[3].plane.normal, -1.0f), N[3]);
    } else {
        setPlane(&planes[4], scale(cross(sub(N[3], F[3]), sub(F[0], F[3])), out), N[3]);
        setPlane(&planes[5], scale(cross(sub(F[2], F[3]), sub(N[3], F[3])), out), N[3]);
    }
}

// Runs inside frame synchronisation, when the frame's LTM is already current.
GrObjectHasFrame* cameraSync(GrObjectHasFrame* object)
{
    // This cast requires object to be the first member of GrCamera.
    auto* camera = reinterpret_cast<GrCamera*>(object);
    const GrMatrix& ltm = object->frame->ltm;
    buildViewMatrix(camera, ltm);
    // Must come before the planes and the bounding box, which are both computed from the corners.
    buildCorners(camera, ltm);
    buildPlanes(camera, ltm);
    GrBBoxCalculate(&camera->frustumBoundBox, camera->frustumCorners, 8);
    return object;
}

GrCamera* defaultBeginUpdate(GrCamera* camera)
{
    grEngineInstance->curCamera = camera;
    // Synchronise before the device callback, so that it sees a view matrix matching the latest
    // settings and frame.
    GrFrameSyncDirty();
    if (!grEngineInstance->stdFunc[grSTDFUNCBEGINUPDATE](nullptr, camera, 0)) {
        return nullptr;
    }
    return camera;
}

GrCamera* defaultEndUpdate(GrCamera* camera)
{
    if (!grEngineInstance->stdFunc[grSTDFUNCENDUPDATE](nullptr, camera, 0)) {
        return nullptr;
    }
    grEngineInstance->curCamera = nullptr;
    return camera;
}

} // namespace

GrCamera* GrCameraCreate()
{
    auto* camera = static_cast<GrCamera*>(GrFreeListAlloc(gCameras->freeList));
    if (!camera) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Covers GrCamera itself; plugin data in the same allocation is left to the constructors.
    // Zeroing also means no frame and no view offset.
    std::memset(camera, 0, sizeof(GrCamera));
    camera->object.object.type = grCAMERATYPE;
    // The link points to itself, forming an empty ring until the camera is attached to a frame.
    camera->object.lFrame = {&camera->object.lFrame, &camera->object.lFrame};
    camera->object.sync = cameraSync;
    camera->projectionType = grPERSPECTIVE;
    camera->beginUpdate = defaultBeginUpdate;
    camera->endUpdate = defaultEndUpdate;
    camera->viewWindow = {1, 1};
    camera->recipViewWindow = {1, 1};
    camera->nearPlane = 0.05f;
    camera->farPlane = 10.0f;
    camera->fogPlane = 5.0f;
    updateDepthMapping(camera);
    // Runs last so that plugin constructors see a camera with its defaults in place. On failure
    // the memory returns to the free list.
    if (!GrPluginRegistryInitObject(&cameraRegistry, camera)) {
        GrFreeListFree(gCameras->freeList, camera);
        return nullptr;
    }
    return camera;
}

int GrCameraDestroy(GrCamera* camera)
{
    // Plugin destructors run first, while the camera is still intact and attached to its frame.
    GrPluginRegistryDeInitObject(&cameraRegistry, camera);
    GrObjectHasFrameReleaseFrame(&camera->object);
    if (grEngineInstance->curCamera == camera) {
        grEngineInstance->curCamera = nullptr;
    }
    GrFreeListFree(gCameras->freeList, camera);
    return 1;
}

GrCamera* GrCameraBeginUpdate(GrCamera* camera) { return camera->beginUpdate(camera); }

GrCamera* GrCameraEndUpdate(GrCamera* camera) { return camera->endUpdate(camera); }

GrCamera* GrCameraSetNearClipPlane(GrCamera* camera, float distance)
{
    camera->nearPlane = distance;
    updateDepthMapping(camera);
    markFrame(camera);
    return camera;
}

GrCamera* GrCameraSetFarClipPlane(GrCamera* camera, float distance)
{
    camera->farPlane = distance;
    updateDepthMapping(camera);
    markFrame(camera);
    return camera;
}

GrCamera* GrCameraSetViewWindow(GrCamera* camera, const GrV2d* viewWindow)
{
    // A negative half extent is allowed: it mirrors the view on that axis.
    if (viewWindow->x == 0.0f || viewWindow->y == 0.0f) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    camera->viewWindow = *viewWindow;
    // Cached for buildViewMatrix; a half width of 0.5 stores 2. The check above rules out dividing
    // by zero and leaves the old window untouched on failure.
    camera->recipViewWindow = {1.0f / viewWindow->x, 1.0f / viewWindow->y};
    markFrame(camera);
    return camera;
}

GrCamera* GrCameraSetProjection(GrCamera* camera, std::int32_t projection)
{
    if (projection != grPERSPECTIVE && projection != grPARALLEL) {
        GrErrorRecord(grERRORINVALIDVALUE);
        return nullptr;
    }
    camera->projectionType = projection;
    updateDepthMapping(camera);
    markFrame(camera);
    return camera;
}

GrCamera* GrCameraClear(GrCamera* camera, const GrRGBA* colour, std::int32_t clearFlags)
{
    if (!grEngineInstance->stdFunc[grSTDFUNCCAMERACLEAR](camera, const_cast<GrRGBA*>(colour), clearFlags)) {
        return nullptr;
    }
    return camera;
}

// Register before GrCameraModuleOpen, which takes the size of each camera allocation from the
// registry.
std::int32_t GrCameraRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                    GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    return GrPluginRegistryAddPlugin(&cameraRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GrCameraGetPluginOffset(std::uint32_t pluginID)
{
    return GrPluginRegistryGetPluginOffset(&cameraRegistry, pluginID);
}

std::int32_t GrCameraModuleDataSize() { return sizeof(CameraModule); }

void* GrCameraModuleOpen(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<CameraModule*>(static_cast<std::uint8_t*>(instance) + offset);
    module->freeList =
        GrFreeListCreate(static_cast<std::size_t>(cameraRegistry.sizeOfStruct), kCamerasPerBlock, alignof(GrCamera));
    if (!module->freeList) {
        GrErrorRecord(grERROROUTOFMEMORY);
        return nullptr;
    }
    // Set only once the free list exists, so a failed open leaves gCameras as it was.
    gCameras = module;
    return instance;
}

void* GrCameraModuleClose(void* instance, std::int32_t offset, std::int32_t /*size*/)
{
    auto* module = reinterpret_cast<CameraModule*>(static_cast<std::uint8_t*>(instance) + offset);
    // The list may be null after a failed open or an earlier close, and is then skipped.
    if (module->freeList) {
        GrFreeListDestroy(module->freeList);
        module->freeList = nullptr;
    }
    if (gCameras == module) {
        gCameras = nullptr;
    }
    return instance;
}
