// Main camera and sub-cameras.
//
// Every view is rendered through one main camera that owns the frame's
// colour and depth rasters, and through sub-cameras cut out of those rasters
// (player viewports, interface views), each with its own placement, field
// of view, clip planes, fog and render callbacks. With viewport effects the
// camera raster is a camera texture of the work size, copied scaled into a
// screen-sized display raster at present.
//
// Camera frames and scene roots are engine frames; a sub-camera's own
// rendering-library frame follows its camera frame's world matrix.
#pragma once

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/core/raster.h"
#include "render/world/world.h"

#include <cstdint>

struct Frame;
struct ObjectList;
struct SubCamera;

// Called before and after a sub-camera's scene is drawn, with the camera
// frame and the data given when the callback was set.
using CameraRenderCallback = void (*)(SubCamera* subCamera, Frame* cameraFrame, uintptr_t data);

// A view cut out of the main camera's rasters; lives in the camera pool.
struct SubCamera {
    GrFrame* frame; // places the camera
    GrCamera* camera;
    GrRaster* colourRaster; // sub-raster of the camera raster
    GrRaster* depthRaster;  // sub-raster of the depth raster
    uint16_t width, height; // viewport size in raster pixels
    float aspectRatio;      // height / width of the view; 0.75 at creation
    float fov;              // radians; its tangent sets the view window; 0.5 at creation
    CameraRenderCallback preRender;
    uintptr_t preRenderData;
    CameraRenderCallback postRender;
    uintptr_t postRenderData;
    GrRGBA clearColour; // 0, 96, 144, 255 at creation
    int32_t fogPending; // 1: the fog render states are set on the next render
    uint32_t fogType;   // rendering-library fog type
    uint32_t fogColour; // red and blue exchanged (device order)
    float fogDensity;
    float nearClip, farClip;
    uint32_t serial; // 1 for the first made since the module opened, then 2, ...
};

// Creates the pool, the rasters (work-sized camera and depth rasters; with
// viewport effects a camera texture and a screen-sized display raster), the
// main camera on a frame, opens the 2D toolkit on it and creates the world
// from (-200, -200, -200) to (200, 200, 200). Returns the world.
GpWorld* Camera_Open(float workWidth, float workHeight);
// Destroys every sub-camera, the main camera, its frame, the world and the
// rasters, then the pool. Nothing happens when the module is not open.
void Camera_Close();

// The screen (the main window's client area) became screenWidth x
// screenHeight and the work size workWidth x workHeight: the rasters follow
// (the display raster the screen, the camera and depth rasters the work
// size) and every sub-camera is cut again at the same share of the picture,
// its edges rounded so that viewports that met still meet. On any failure
// the module stays as it was and 0 is returned; 1 otherwise (also when
// nothing changed, or the module is not open).
int32_t Camera_Resize(int32_t screenWidth, int32_t screenHeight, float workWidth, float workHeight);

ObjectList* Camera_GetList();
GrCamera* Camera_GetMain();
GpWorld* Camera_GetWorld();

// Opens or closes a camera update (2D toolkit pointed at the camera, matrix
// flags of the camera frame refreshed, GrCameraBeginUpdate / EndUpdate).
void Camera_BeginUpdate(GrCamera* camera);
void Camera_EndUpdate(GrCamera* camera);
// Begins (1) or ends (0) the main camera's update. Without an open camera
// module only the update-open flag changes.
void Camera_MainBeginEnd(int32_t begin);
// 1 while a camera update is open.
int32_t Camera_IsUpdating();

// Presents the finished frame on the main window, waiting for vertical
// sync. With viewport effects the camera raster is first drawn scaled into
// the display raster. Without an open camera module a black frame of the
// screen size is presented (the platform paces its clock by presents).
void Camera_ShowRaster();

// A sub-camera for the screen-pixel rectangle (scaled to the work size and
// truncated) with the given clip planes; in the world, with fog type 1,
// white, distance 5 and density 0. Null when the pool has no room.
SubCamera* Camera_CreateSub(int32_t x, int32_t y, int32_t width, int32_t height, float nearClip, float farClip);
// The same with the rectangle in fractions of the screen.
SubCamera* Camera_CreateSubRel(float x, float y, float width, float height, float nearClip, float farClip);
// Destroys the sub-camera and clears the handle; a null handle is only cleared.
void Camera_DestroySub(SubCamera** subCamera);

// Re-cuts both sub-rasters at the rectangle (raster pixels) and updates
// the projection.
void Camera_SetViewport(SubCamera* subCamera, int32_t x, int32_t y, int32_t width, int32_t height);
// The same with fractions of the screen size, truncated.
void Camera_SetViewportRel(SubCamera* subCamera, float x, float y, float width, float height);
// Aspect ratio = height / width; updates the projection.
void Camera_SetAspectRatio(SubCamera* subCamera, float width, float height);
void Camera_SetFov(SubCamera* subCamera, float angle);
// Sets both clip planes and updates the projection; null is ignored.
void Camera_SetClipPlanes(SubCamera* subCamera, float nearClip, float farClip);
void Camera_SetPreRenderCallback(SubCamera* subCamera, CameraRenderCallback callback, uintptr_t data);
void Camera_SetPostRenderCallback(SubCamera* subCamera, CameraRenderCallback callback, uintptr_t data);
// Fog of the given type, colour 0x00RRGGBB, distance and density, set on
// the next render; null is ignored.
void Camera_SetFog(SubCamera* subCamera, uint32_t type, uint32_t colour, float distance, float density);
// Sends the fog render states when they are pending.
void Camera_ApplyFog(SubCamera* subCamera);
void Camera_SetRenderState(int32_t state, uintptr_t value);
// Clears the sub-camera's colour (clearColour 1) and/or depth (clearDepth 1)
// to its clear colour.
void Camera_Clear(SubCamera* subCamera, int32_t clearColour, int32_t clearDepth);
// The world-space line through `pixel` (sub-camera raster pixels) from the
// near to the far clip plane, with the camera placed at `cameraFrame`.
void Camera_CalcPixelRay(SubCamera* subCamera, Frame* cameraFrame, GrV3d* start, GrV3d* end, const GrV2d* pixel);
// View window from the field of view, aspect ratio, viewport and work size
// (x mirrored); marks the fog pending.
void Camera_UpdateProjection(SubCamera* subCamera);
// Renders the frame hierarchy under `sceneRoot` (Frame_Render; null draws
// none) seen from `cameraFrame` (null leaves the camera where it is) into
// the sub-camera, between its pre- and post-render callbacks. Nested
// renders close the main camera's update around their own and reopen it
// afterwards.
void Camera_RenderScene(SubCamera* subCamera, Frame* sceneRoot, Frame* cameraFrame, int32_t nested);
void Camera_RenderSceneNested(SubCamera* subCamera, Frame* sceneRoot, Frame* cameraFrame);

// Observer of begins, ends and presents for the state-stack tests (null
// fields are not called); null removes it.
struct CameraObserver {
    void (*beginEnd)(int32_t begin, void* data);
    void (*present)(void* data);
    void* data;
};
void Camera_SetObserver(const CameraObserver* observer);
