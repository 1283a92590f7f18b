/*
 * Owns the rasters, the main camera and the world that the views are drawn with, and draws scenes
 * through sub-cameras cut out of the shared camera and depth rasters. Camera_Open builds the
 * module, and a non-null pool marks it as open; Camera_Close takes down the sub-cameras and then
 * the rest. A view is drawn by Camera_RenderScene, which places the sub-camera, opens its update,
 * draws and closes it, and Camera_ShowRaster then brings the finished raster to the window.
 * Changes to viewport, aspect, field of view or clip planes all end in Camera_UpdateProjection.
 * One flag in g_camera tells whether a camera update is open, so updates must not overlap: a scene
 * drawn inside the main camera's update closes that one first.
 */
#include "engine/shell/camera.h"

#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/core/list.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "engine/graphics/light.h"
#include "engine/graphics/mesh.h"
#include "engine/graphics/primbatch.h"
#include "engine/graphics/sprite3d.h"
#include "platform/port/port.h"
#include "render/core/immediate.h"
#include "render/core/texture.h"
#include "render/core/matrix.h"
#include "render/toolkit/gt2d.h"
#include "render/toolkit/pick.h"
#include "render/world/worldobj.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

constexpr GrRGBA kDefaultClearColour = {0, 96, 144, 255};
// Height over width, as Camera_SetAspectRatio computes it, so 0.75 is a 4:3 view.
constexpr float kDefaultAspectRatio = 0.75f;
// An angle in radians whose tangent Camera_UpdateProjection uses as the full height of the view
// window at distance 1.
constexpr float kDefaultFov = 0.5f;
constexpr float kWorldHalfExtent = 200.0f;

// Camera_Open to Camera_Close.
struct CameraModule {
    ObjectList* pool;
    float workWidth, workHeight;
    // A non-null pointer also tells Camera_Resize and Camera_ShowRaster that the module was opened
    // with viewport effects.
    GrRaster* displayRaster; // only with viewport effects
    GrRaster* cameraRaster;  // camera texture with viewport effects, else camera raster
    GrRaster* depthRaster;
    GpWorld* world;
    GrCamera* mainCamera;
    GrFrame* mainFrame;
    // Goes back to 0 with the rest of the module when it is released, so serials start at 1 again
    // after each Camera_Open.
    uint32_t subsMade; // sub-cameras made, for their serials
};

// Process lifetime.
struct CameraProcess {
    // These fields stand apart from CameraModule because ReleaseMain resets that one as a whole;
    // an observer set before a close is still there after the next open.
    int32_t updating; // 1 while a camera update is open
    CameraObserver observer;
    std::vector<uint32_t> blackFrame; // presented while no camera module is open
};

CameraModule g_module;
CameraProcess g_camera;

void* WindowWord() { return reinterpret_cast<void*>(static_cast<uintptr_t>(Win_GetWindow().value)); }

float ScreenWidth()
{
    const int32_t width = App_GetScreenWidth();
    return width > 0 ? static_cast<float>(width) : g_module.workWidth;
}

float ScreenHeight()
{
    const int32_t height = App_GetScreenHeight();
    return height > 0 ? static_cast<float>(height) : g_module.workHeight;
}

// The rectangle kept inside `raster`, so a viewport never reaches past the
// rasters it is cut from.
GrRect ClampToRaster(int32_t x, int32_t y, int32_t width, int32_t height, const GrRaster* raster)
{
    // The origin is settled first, because the size is then limited to what remains to its right
    // and below. In a raster 640 wide, x = 600 with width 100 gives 40, and x = 700 becomes 640
    // with width 0. A negative origin moves to 0 and the width stays as given.
    GrRect r{x < 0 ? 0 : x, y < 0 ? 0 : y, width, height};
    if (r.x > raster->width) r.x = raster->width;
    if (r.y > raster->height) r.y = raster->height;
    if (r.w < 0) r.w = 0;
    if (r.h < 0) r.h = 0;
    if (r.w > raster->width - r.x) r.w = raster->width - r.x;
    if (r.h > raster->height - r.y) r.h = raster->height - r.y;
    return r;
}

// Cuts both sub-rasters at the rectangle (raster pixels).
void CutRasters(SubCamera* sub, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The clamped size is the one stored, so width and height describe what the sub-rasters really
    // cover; Camera_UpdateProjection and RecutEach both rely on that. Both rasters are cut with
    // the same rectangle to keep colour and depth aligned.
    const GrRect rect = ClampToRaster(x, y, width, height, g_module.cameraRaster);
    sub->width = static_cast<uint16_t>(rect.w);
    sub->height = static_cast<uint16_t>(rect.h);
    GrRasterSubRaster(sub->colourRaster, g_module.cameraRaster, &rect);
    GrRasterSubRaster(sub->depthRaster, g_module.depthRaster, &rect);
}

// Puts the sub-camera's frame where the camera frame is in the world.
// Engine frames are still rendering-library frames, so the camera frame's
// world matrix is its LTM.
void PlaceAt(SubCamera* sub, Frame* cameraFrame)
{
    // Without a camera frame the sub-camera stays where it was last placed.
    if (cameraFrame == nullptr) return;
    // The world matrix is written as the frame's local one, which gives the right place as long as
    // the engine's root frame above it is at the identity. As this bypasses the frame functions,
    // the library has to be told of the change by the call below.
    Frame_GetGrMatrix(cameraFrame, GrFrameGetMatrix(sub->frame));
    GrFrameUpdateObjects(sub->frame);
}

// Integer states travel inside the pointer argument itself and are not read through it.
// Camera_ApplyFog passes the fog density by address instead, as it is a float.
void SetState(int32_t state, uintptr_t value) { GrRenderStateSet(state, reinterpret_cast<void*>(value)); }

// Undoes a sub-camera's rendering-library objects (any of them may be null).
void ReleaseSub(SubCamera* sub)
{
    // The camera leaves the world and the 2D device before anything of it is destroyed, so neither
    // keeps a pointer to a dead camera.
    if (sub->camera != nullptr) {
        GpWorldRemoveCamera(g_module.world, sub->camera);
        if (Gt2dDeviceGetCamera() == sub->camera) Gt2dDeviceSetCamera(nullptr);
    }
    for (GrRaster** raster : {&sub->colourRaster, &sub->depthRaster}) {
        if (*raster != nullptr) GrRasterDestroy(*raster);
        *raster = nullptr;
    }
    if (sub->camera != nullptr) {
        // The camera still points at the sub-rasters destroyed just above; both pointers are
        // cleared, and the frame detached, before the camera itself goes.
        sub->camera->frameBuffer = nullptr;
        sub->camera->zBuffer = nullptr;
        GrCameraSetFrame(sub->camera, nullptr);
        GrCameraDestroy(sub->camera);
        sub->camera = nullptr;
    }
    if (sub->frame != nullptr) {
        GrFrameDestroy(sub->frame);
        sub->frame = nullptr;
    }
}

// List callback that frees the very entry the walk stands on, so Camera_Close relies on
// List_ForEach allowing that. Returning 0 keeps the walk going to the next sub-camera.
int32_t DestroyEach(void* entry, void*)
{
    auto* sub = static_cast<SubCamera*>(entry);
    ReleaseSub(sub);
    List_Free(g_module.pool, sub);
    return 0;
}

// Also serves Camera_Open when only some of the objects could be made, which is why each one is
// tested for null. Sub-cameras have to be gone by now: they are members of the world and their
// rasters are views of the ones destroyed here.
void ReleaseMain()
{
    if (g_module.mainCamera != nullptr) {
        if (Gt2dDeviceGetCamera() == g_module.mainCamera) Gt2dDeviceSetCamera(nullptr);
        g_module.mainCamera->frameBuffer = nullptr;
        g_module.mainCamera->zBuffer = nullptr;
        GrCameraSetFrame(g_module.mainCamera, nullptr);
        GrCameraDestroy(g_module.mainCamera);
    }
    if (g_module.mainFrame != nullptr) GrFrameDestroy(g_module.mainFrame);
    if (g_module.world != nullptr) GpWorldDestroy(g_module.world);
    for (GrRaster* raster : {g_module.cameraRaster, g_module.depthRaster, g_module.displayRaster}) {
        if (raster != nullptr) GrRasterDestroy(raster);
    }
    if (g_module.pool != nullptr) List_Destroy(&g_module.pool);
    // Clears every pointer at once, and the null pool is what the other functions read as a closed
    // module.
    g_module = CameraModule{};
}

void PresentBlackFrame()
{
    const HWND window = Win_GetWindow();
    const int width = App_GetScreenWidth();
    const int height = App_GetScreenHeight();
    if (!window || width <= 0 || height <= 0) return;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The buffer is refilled only when the pixel count changes. Comparing the count is enough
    // because all pixels are alike: 800 x 600 and 600 x 800 can share one buffer, and the row
    // length is passed separately.
    if (g_camera.blackFrame.size() != pixels) g_camera.blackFrame.assign(pixels, 0xFF000000u);
    plat::PresentFrame(window, g_camera.blackFrame.data(), width, height, width * 4);
}

} // namespace

GpWorld* Camera_Open(float workWidth, float workHeight)
{
    // Opening an open module closes it first, which destroys its sub-cameras; pointers to them
    // held elsewhere are dead from then on.
    if (g_module.pool != nullptr) Camera_Close();
    g_module.pool = List_Create(sizeof(SubCamera), alignof(SubCamera));
    g_module.workWidth = workWidth;
    g_module.workHeight = workHeight;
    const auto workW = static_cast<int32_t>(workWidth);
    const auto workH = static_cast<int32_t>(workHeight);

    // With viewport effects the scene is drawn into a texture of the work size, and
    // Camera_ShowRaster stretches it over a display raster of the screen size. Otherwise one
    // raster is both drawn to and shown.
    if (Engine_TestRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS)) {
        g_module.displayRaster = GrRasterCreate(App_GetScreenWidth(), App_GetScreenHeight(), 0, grRASTERTYPECAMERA);
        g_module.cameraRaster = GrRasterCreate(workW, workH, 0, grRASTERTYPECAMERATEXTURE);
    } else {
        g_module.cameraRaster = GrRasterCreate(workW, workH, 0, grRASTERTYPECAMERA);
    }
    g_module.depthRaster = GrRasterCreate(workW, workH, 0, grRASTERTYPEZBUFFER);

    g_module.mainCamera = GrCameraCreate();
    g_module.mainFrame = GrFrameCreate();
    // All the objects are made first and tested together, so there is a single failure path. The
    // display raster counts only when viewport effects asked for one.
    const bool rastersMade =
        g_module.cameraRaster != nullptr && g_module.depthRaster != nullptr &&
        (!Engine_TestRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS) || g_module.displayRaster != nullptr);
    if (g_module.pool == nullptr || !rastersMade || g_module.mainCamera == nullptr || g_module.mainFrame == nullptr) {
        ReleaseMain();
        return nullptr;
    }
    g_module.mainCamera->frameBuffer = g_module.cameraRaster;
    g_module.mainCamera->zBuffer = g_module.depthRaster;
    // The main camera gets its rasters and frame before Gt2dOpen, which is handed the camera
    // below.
    GrCameraSetFrame(g_module.mainCamera, g_module.mainFrame);

    Gt2dOpen(g_module.mainCamera);

    // The upper corner comes first and the lower one second, giving a cube 400 units on a side
    // around the origin.
    const GrBBox box = {{kWorldHalfExtent, kWorldHalfExtent, kWorldHalfExtent},
                        {-kWorldHalfExtent, -kWorldHalfExtent, -kWorldHalfExtent}};
    g_module.world = GpWorldCreate(&box);
    g_camera.updating = 0;
    return g_module.world;
}

void Camera_Close()
{
    if (g_module.pool == nullptr) return;
    // Sub-cameras go first: their sub-rasters are views of the rasters
    // destroyed below and they are members of the world.
    List_ForEach(g_module.pool, DestroyEach, nullptr);
    ReleaseMain();
}

namespace {

// Old to new raster pixels, for cutting the sub-cameras again.
struct Rescale {
    float sx, sy;
};

// Cuts a sub-camera at the same share of the new rasters. Both edges are
// scaled and rounded, not the size, so neighbouring viewports still meet.
int32_t RecutEach(void* entry, void* data)
{
    // The old offsets and size are read from the sub-camera before CutRasters overwrites them.
    // When 640 pixels grow to 1000, a factor of 1.5625, views at 0..33 and 33..66 become 0..52 and
    // 52..103. Rounding the width of 33 by itself would give 52 twice and run the second view to
    // 104, over its neighbour.
    auto* sub = static_cast<SubCamera*>(entry);
    const Rescale& r = *static_cast<const Rescale*>(data);
    const float x0 = static_cast<float>(sub->colourRaster->nOffsetX);
    const float y0 = static_cast<float>(sub->colourRaster->nOffsetY);
    const auto left = static_cast<int32_t>(std::lround(x0 * r.sx));
    const auto top = static_cast<int32_t>(std::lround(y0 * r.sy));
    const auto right = static_cast<int32_t>(std::lround((x0 + sub->width) * r.sx));
    const auto bottom = static_cast<int32_t>(std::lround((y0 + sub->height) * r.sy));
    // Cuts from g_module.cameraRaster and g_module.depthRaster, so Camera_Resize must have stored
    // the new rasters there before the walk starts.
    CutRasters(sub, left, top, right - left, bottom - top);
    Camera_UpdateProjection(sub);
    return 0;
}

} // namespace

// Returns 1 when the module fits the new sizes, including when it is closed or nothing changed,
// and 0 when the sizes are refused or a raster cannot be made. After a 0 the old rasters are still
// in use.
int32_t Camera_Resize(int32_t screenWidth, int32_t screenHeight, float workWidth, float workHeight)
{
    if (g_module.pool == nullptr) return 1;
    const auto newW = static_cast<int32_t>(workWidth);
    const auto newH = static_cast<int32_t>(workHeight);
    if (screenWidth <= 0 || screenHeight <= 0 || newW <= 0 || newH <= 0) return 0;
    // Judged by the raster that exists and not by the render flags, so the new rasters are of the
    // same kinds as those made at Camera_Open.
    const bool effects = g_module.displayRaster != nullptr;
    const bool workChanged = newW != g_module.cameraRaster->width || newH != g_module.cameraRaster->height;
    const bool displayChanged =
        effects && (screenWidth != g_module.displayRaster->width || screenHeight != g_module.displayRaster->height);
    if (!workChanged && !displayChanged) return 1;

    // Everything new is made before anything old goes, so a size the device
    // refuses leaves the module drawing as before.
    GrRaster* display = displayChanged ? GrRasterCreate(screenWidth, screenHeight, 0, grRASTERTYPECAMERA) : nullptr;
    GrRaster* colour = nullptr;
    GrRaster* depth = nullptr;
    if (workChanged) {
        colour = GrRasterCreate(newW, newH, 0, effects ? grRASTERTYPECAMERATEXTURE : grRASTERTYPECAMERA);
        depth = GrRasterCreate(newW, newH, 0, grRASTERTYPEZBUFFER);
    }
    if ((displayChanged && display == nullptr) || (workChanged && (colour == nullptr || depth == nullptr))) {
        // Some of the new rasters may have been made before another failed; those are given back
        // here, and the module has not been touched yet.
        for (GrRaster* raster : {display, colour, depth})
            if (raster != nullptr) GrRasterDestroy(raster);
        return 0;
    }

    if (workChanged) {
        GrRaster* oldColour = g_module.cameraRaster;
        GrRaster* oldDepth = g_module.depthRaster;
        // The factors come from the old raster's whole pixels, the unit in which the sub-camera
        // offsets are stored, and not from the fractional work size.
        Rescale scale = {static_cast<float>(newW) / static_cast<float>(oldColour->width),
                         static_cast<float>(newH) / static_cast<float>(oldColour->height)};
        g_module.cameraRaster = colour;
        g_module.depthRaster = depth;
        // Stored before the walk, since RecutEach calls Camera_UpdateProjection, which reads the
        // work proportions.
        g_module.workWidth = workWidth;
        g_module.workHeight = workHeight;
        // The sub-cameras' sub-rasters are views of the old rasters: they
        // move onto the new ones before those go.
        List_ForEach(g_module.pool, RecutEach, &scale);
        // The main camera is moved to the new rasters before the old ones are destroyed, so it
        // does not point at freed rasters in between.
        g_module.mainCamera->frameBuffer = colour;
        g_module.mainCamera->zBuffer = depth;
        GrRasterDestroy(oldColour);
        GrRasterDestroy(oldDepth);
    }
    if (displayChanged) {
        // No camera draws into the display raster, so it can be swapped without repointing
        // anything.
        GrRasterDestroy(g_module.displayRaster);
        g_module.displayRaster = display;
    }
    return 1;
}

ObjectList* Camera_GetList() { return g_module.pool; }

GrCamera* Camera_GetMain() { return g_module.mainCamera; }

GpWorld* Camera_GetWorld() { return g_module.world; }

// The flag is a single value and not a depth: beginning a second camera inside this update would
// leave it cleared after the inner end. Begin and end therefore have to come in pairs, one camera
// at a time.
void Camera_BeginUpdate(GrCamera* camera)
{
    g_camera.updating = 1;
    Gt2dDeviceSetCamera(camera);
    if (GrFrame* frame = GrCameraGetFrame(camera)) GrMatrixOptimize(GrFrameGetMatrix(frame), nullptr);
    GrCameraBeginUpdate(camera);
}

void Camera_EndUpdate(GrCamera* camera)
{
    g_camera.updating = 0;
    GrCameraEndUpdate(camera);
}

void Camera_MainBeginEnd(int32_t begin)
{
    if (g_module.mainCamera != nullptr) {
        if (begin)
            Camera_BeginUpdate(g_module.mainCamera);
        else
            Camera_EndUpdate(g_module.mainCamera);
    } else {
        // Without a module the flag is still kept, so Camera_IsUpdating answers the same and the
        // observer below is told of every begin and end.
        g_camera.updating = begin ? 1 : 0;
    }
    if (g_camera.observer.beginEnd != nullptr) g_camera.observer.beginEnd(begin, g_camera.observer.data);
}

int32_t Camera_IsUpdating() { return g_camera.updating; }

void Camera_ShowRaster()
{
    if (g_module.mainCamera == nullptr) {
        PresentBlackFrame();
    } else if (g_module.displayRaster != nullptr) {
        GrRasterPushContext(g_module.displayRaster);
        GrRasterClear(0);
        const GrRect screen = {0, 0, g_module.displayRaster->width, g_module.displayRaster->height};
        GrRasterRenderScaled(g_module.cameraRaster, &screen);
        GrRasterPopContext();
        GrRasterShowRaster(g_module.displayRaster, WindowWord(), 1);
    } else {
        GrRasterShowRaster(g_module.cameraRaster, WindowWord(), 1);
    }
    // Called in all three cases, the black frame included, so an observer can count presented
    // frames while no module is open.
    if (g_camera.observer.present != nullptr) g_camera.observer.present(g_camera.observer.data);
}

// Takes screen pixels and turns them into work raster pixels, unlike Camera_SetViewport, which
// expects raster pixels already. With a screen 1280 wide and a work width of 640, x = 640 becomes
// 320. Returns null when the module is closed or an object cannot be made.
SubCamera* Camera_CreateSub(int32_t x, int32_t y, int32_t width, int32_t height, float nearClip, float farClip)
{
    if (g_module.pool == nullptr) return nullptr;
    const float sx = g_module.workWidth / ScreenWidth();
    const float sy = g_module.workHeight / ScreenHeight();
    const auto rx = static_cast<int32_t>(static_cast<float>(x) * sx);
    const auto ry = static_cast<int32_t>(static_cast<float>(y) * sy);
    const auto rw = static_cast<int32_t>(static_cast<float>(width) * sx);
    const auto rh = static_cast<int32_t>(static_cast<float>(height) * sy);

    auto* sub = static_cast<SubCamera*>(List_Alloc(g_module.pool));
    if (sub == nullptr) return nullptr;
    sub->serial = ++g_module.subsMade;
    sub->aspectRatio = kDefaultAspectRatio;
    sub->fov = kDefaultFov;
    sub->clearColour = kDefaultClearColour;

    sub->camera = GrCameraCreate();
    sub->frame = GrFrameCreate();
    // Made without pixels of their own; CutRasters later turns them into views of the shared
    // camera and depth rasters.
    sub->colourRaster = GrRasterCreate(0, 0, 0, grRASTERDONTALLOCATE);
    sub->depthRaster = GrRasterCreate(0, 0, 0, grRASTERDONTALLOCATE);
    if (sub->camera == nullptr || sub->frame == nullptr || sub->colourRaster == nullptr ||
        sub->depthRaster == nullptr) {
        ReleaseSub(sub);
        List_Free(g_module.pool, sub);
        return nullptr;
    }
    // Sub-camera frames hang under the engine's root frame (a root of their
    // own when the camera module runs without the engine's start-up).
    if (GrFrame* root = Engine_GetRootFrame()) GrFrameAddChild(root, sub->frame);
    GrCameraSetFrame(sub->camera, sub->frame);
    // The cut comes before the clip planes, because Camera_SetClipPlanes already updates the
    // projection and that needs the sub-camera's width and height.
    CutRasters(sub, rx, ry, rw, rh);
    sub->camera->frameBuffer = sub->colourRaster;
    sub->camera->zBuffer = sub->depthRaster;
    Camera_SetClipPlanes(sub, nearClip, farClip);
    GpWorldAddCamera(g_module.world, sub->camera);
    Camera_UpdateProjection(sub);
    Camera_SetFog(sub, 1, 0xFFFFFFu, 5.0f, 0.0f);
    return sub;
}

// Goes through screen pixels, which Camera_CreateSub then scales to work pixels: 0.5 of a 1280
// screen is 640, and with a work width of 640 that ends as 320. Fractions of a pixel are cut off
// at both steps.
SubCamera* Camera_CreateSubRel(float x, float y, float width, float height, float nearClip, float farClip)
{
    const float w = ScreenWidth();
    const float h = ScreenHeight();
    return Camera_CreateSub(static_cast<int32_t>(x * w), static_cast<int32_t>(y * h), static_cast<int32_t>(width * w),
                            static_cast<int32_t>(height * h), nearClip, farClip);
}

void Camera_DestroySub(SubCamera** subCamera)
{
    if (subCamera == nullptr) return;
    // After Camera_Close the record is already freed, so with no pool only the caller's pointer is
    // cleared and the record is not touched.
    if (*subCamera != nullptr && g_module.pool != nullptr) {
        ReleaseSub(*subCamera);
        List_Free(g_module.pool, *subCamera);
    }
    *subCamera = nullptr;
}

void Camera_SetViewport(SubCamera* subCamera, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (subCamera == nullptr || g_module.pool == nullptr) return;
    // CutRasters clamps the rectangle, so the size stored in the sub-camera can be smaller than
    // the one asked for; the projection then follows the stored size.
    CutRasters(subCamera, x, y, width, height);
    Camera_UpdateProjection(subCamera);
}

void Camera_SetViewportRel(SubCamera* subCamera, float x, float y, float width, float height)
{
    // Fractions of the rasters the viewport is cut from: with viewport
    // effects the work size differs from the screen's, and a fraction of
    // the screen would reach past the rasters.
    const float w = g_module.workWidth;
    const float h = g_module.workHeight;
    Camera_SetViewport(subCamera, static_cast<int32_t>(x * w), static_cast<int32_t>(y * h),
                       static_cast<int32_t>(width * w), static_cast<int32_t>(height * h));
}

void Camera_SetAspectRatio(SubCamera* subCamera, float width, float height)
{
    // A width of 0 would divide by zero, so the old ratio stays. A pair of 4 and 3 gives 0.75. If
    // just one of the two is negative the ratio is negative, which undoes the mirroring in
    // Camera_UpdateProjection and makes Camera_RenderScene cull the other faces.
    if (subCamera == nullptr || width == 0.0f) return;
    subCamera->aspectRatio = height / width;
    Camera_UpdateProjection(subCamera);
}

void Camera_SetFov(SubCamera* subCamera, float angle)
{
    if (subCamera == nullptr) return;
    subCamera->fov = angle;
    Camera_UpdateProjection(subCamera);
}

void Camera_SetClipPlanes(SubCamera* subCamera, float nearClip, float farClip)
{
    if (subCamera == nullptr) return;
    subCamera->nearClip = nearClip;
    subCamera->farClip = farClip;
    GrCameraSetNearClipPlane(subCamera->camera, nearClip);
    GrCameraSetFarClipPlane(subCamera->camera, farClip);
    Camera_UpdateProjection(subCamera);
}

// The callback runs inside the sub-camera's update, after Mesh_BeginRender and before the frame
// tree is drawn, so it can draw behind the scene without opening an update itself.
void Camera_SetPreRenderCallback(SubCamera* subCamera, CameraRenderCallback callback, uintptr_t data)
{
    if (subCamera == nullptr) return;
    subCamera->preRender = callback;
    subCamera->preRenderData = data;
}

// Runs after the deferred meshes but before the 3D sprites and batched primitives, which therefore
// land on top of what it draws.
void Camera_SetPostRenderCallback(SubCamera* subCamera, CameraRenderCallback callback, uintptr_t data)
{
    if (subCamera == nullptr) return;
    subCamera->postRender = callback;
    subCamera->postRenderData = data;
}

void Camera_SetFog(SubCamera* subCamera, uint32_t type, uint32_t colour, float distance, float density)
{
    if (subCamera == nullptr) return;
    // The fog distance goes into the camera at once, while type, colour and density are render
    // states that wait for Camera_ApplyFog.
    subCamera->camera->fogPlane = distance;
    subCamera->fogType = type;
    // Swaps the lowest and the third byte, the red and blue channels, and leaves the other two in
    // place: 0x00FF8040 becomes 0x004080FF.
    subCamera->fogColour = (colour & 0xFF00FF00u) | (colour >> 16 & 0xFFu) | (colour & 0xFFu) << 16;
    subCamera->fogDensity = density;
    subCamera->fogPending = 1;
}

void Camera_ApplyFog(SubCamera* subCamera)
{
    // The states are sent only when something marked them as pending, and the mark is cleared once
    // they are out.
    if (subCamera == nullptr || !subCamera->fogPending) return;
    SetState(grRENDERSTATEFOGTYPE, subCamera->fogType);
    SetState(grRENDERSTATEFOGCOLOR, subCamera->fogColour);
    GrRenderStateSet(grRENDERSTATEFOGDENSITY, &subCamera->fogDensity);
    subCamera->fogPending = 0;
}

void Camera_SetRenderState(int32_t state, uintptr_t value) { SetState(state, value); }

void Camera_Clear(SubCamera* subCamera, int32_t clearColour, int32_t clearDepth)
{
    if (subCamera == nullptr) return;
    // Either part can be left alone: a zero argument drops its flag, so a second pass can clear
    // depth and keep the picture.
    const int32_t flags = (clearColour ? grCAMERACLEARIMAGE : 0) | (clearDepth ? grCAMERACLEARZ : 0);
    GrCameraClear(subCamera->camera, &subCamera->clearColour, flags);
}

// Moves the sub-camera to cameraFrame for the pick and leaves it there. When the pick fails, start
// and end keep the caller's values.
void Camera_CalcPixelRay(SubCamera* subCamera, Frame* cameraFrame, GrV3d* start, GrV3d* end, const GrV2d* pixel)
{
    if (subCamera == nullptr) return;
    PlaceAt(subCamera, cameraFrame);
    // Remembers whether the update is ours, so that only an update opened here is closed again
    // below and a caller's own stays open.
    const bool opened = !Camera_IsUpdating();
    if (opened) {
        Camera_BeginUpdate(subCamera->camera);
    } else {
        // Inside another camera's update the frames were synchronised at
        // its begin; the frustum must follow the placement made just now.
        GrFrameSyncDirty();
    }
    GrLine line{};
    if (GtPickCameraPixelRay(subCamera->camera, &line, pixel) != nullptr) {
        *start = line.start;
        *end = line.end;
    }
    if (opened) Camera_EndUpdate(subCamera->camera);
}

void Camera_UpdateProjection(SubCamera* subCamera)
{
    if (subCamera == nullptr) return;
    // The view keeps its shape whatever the work size: the work raster is
    // stretched over the screen at present. The negative width mirrors the
    // view horizontally; the scene render culls front faces to match.
    if (subCamera->width != 0 && subCamera->height != 0 && subCamera->aspectRatio != 0.0f &&
        g_module.workWidth > 0.0f) {
        const float t = std::tan(subCamera->fov);
        // For a view over the whole 640 x 480 work raster with aspect 0.75 and fov 0.5, the height
        // is 0.5463 x 0.5 = 0.273 and the width 1.333 x 0.5463 / 0.75 x 0.75 x -0.5 = -0.364, a
        // 4:3 window. A 1280 x 480 work raster gives the same window, as the last ratio cancels
        // the stretching.
        const GrV2d window = {static_cast<float>(subCamera->width) / static_cast<float>(subCamera->height) * t /
                                  subCamera->aspectRatio * (g_module.workHeight / g_module.workWidth) * -0.5f,
                              t * 0.5f};
        GrCameraSetViewWindow(subCamera->camera, &window);
    }
    // Marked even when the window could not be computed, so the fog states are sent again at the
    // next render.
    subCamera->fogPending = 1;
}

void Camera_RenderScene(SubCamera* subCamera, Frame* sceneRoot, Frame* cameraFrame, int32_t nested)
{
    if (subCamera == nullptr) return;
    // A nested call comes while the main camera's update is open. It is closed here and opened
    // again at the end, because only one update can be open at a time.
    if (nested && g_module.mainCamera != nullptr) Camera_EndUpdate(g_module.mainCamera);
    Light_UpdateAll();
    // Placed before the update begins, since beginning it synchronises the frames and fixes the
    // frustum. A later move would need GrFrameSyncDirty, as in Camera_CalcPixelRay.
    PlaceAt(subCamera, cameraFrame);
    Camera_BeginUpdate(subCamera->camera);
    Mesh_SetCameraFrame(cameraFrame);
    Camera_ApplyFog(subCamera);
    // A positive aspect ratio gives the mirrored view, in which the winding of triangles is
    // reversed, so front faces are culled there. A negative one removes the mirroring and goes
    // back to culling back faces.
    const uintptr_t cull =
        subCamera->aspectRatio > 0.0f ? uintptr_t{grCULLMODECULLFRONT} : uintptr_t{grCULLMODECULLBACK};
    SetState(grRENDERSTATECULLMODE, cull);
    SetState(grRENDERSTATETEXTUREFILTER, uintptr_t{grFILTERLINEARMIPLINEAR});
    SetState(grRENDERSTATETEXTUREPERSPECTIVE, 1);
    Mesh_BeginRender();
    if (subCamera->preRender != nullptr) subCamera->preRender(subCamera, cameraFrame, subCamera->preRenderData);
    Frame_Render(subCamera, cameraFrame, sceneRoot);
    // Draws what the walk through the frame tree put off, so it has to follow Frame_Render and
    // still lie inside the same update.
    Mesh_RenderDeferred();
    if (subCamera->postRender != nullptr) subCamera->postRender(subCamera, cameraFrame, subCamera->postRenderData);
    // The 3D sprites wait for the render that flushes the batcher, so a
    // view drawn in several passes draws its effects once.
    if (PrimBatch_IsEnabled()) {
        Sprite3d_DrawBatches(subCamera);
        PrimBatch_Flush(subCamera);
    }
    if (cull != uintptr_t{grCULLMODECULLFRONT}) SetState(grRENDERSTATECULLMODE, uintptr_t{grCULLMODECULLBACK});
    Camera_EndUpdate(subCamera->camera);
    if (nested && g_module.mainCamera != nullptr) Camera_BeginUpdate(g_module.mainCamera);
}

void Camera_RenderSceneNested(SubCamera* subCamera, Frame* sceneRoot, Frame* cameraFrame)
{
    Camera_RenderScene(subCamera, sceneRoot, cameraFrame, 1);
}

void Camera_SetObserver(const CameraObserver* observer)
{
    // The structure is copied, so the caller's own may go afterwards, but whatever its data
    // pointer refers to has to live on. Null restores an empty observer, whose callbacks are
    // tested for null before each call.
    g_camera.observer = observer != nullptr ? *observer : CameraObserver{};
}
