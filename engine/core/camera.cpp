/*
 * Tracks whether a camera update is open and presents black frames, with the flag, observer and
 * pixel buffer shared in one record. Presenting does not consult the flag.
 */
#include "engine/core/camera.h"

#include "engine/core/app.h"
#include "engine/core/win.h"
#include "platform/win32/backend.h"

#include <vector>

namespace {

// Process lifetime.
struct CameraModule {
    int32_t updating;
    CameraStandInHooks hooks;
    std::vector<uint32_t> blackFrame; // screen-sized, 0xAARRGGBB
};

CameraModule g_camera;

} // namespace

void Camera_MainBeginEnd(int32_t begin)
{
    // Set before the observer runs, so a hook that calls Camera_IsUpdating sees the new state.
    g_camera.updating = begin ? 1 : 0;
    if (g_camera.hooks.beginEnd != nullptr)
        g_camera.hooks.beginEnd(begin, g_camera.hooks.data);
}

int32_t Camera_IsUpdating()
{
    return g_camera.updating;
}

void Camera_ShowRaster()
{
    const HWND window = Win_GetWindow();
    const int width = App_GetScreenWidth();
    const int height = App_GetScreenHeight();
    if (window && width > 0 && height > 0) {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Comparing only the pixel count is enough: 640x480 and 480x640 can share a buffer because
        // every pixel is the same.
        if (g_camera.blackFrame.size() != pixels)
            g_camera.blackFrame.assign(pixels, 0xFF000000u);
        plat::PresentFrame(window, g_camera.blackFrame.data(), width, height, width * 4);
    }
    // Reported even when there was no window or the size was zero.
    if (g_camera.hooks.present != nullptr)
        g_camera.hooks.present(g_camera.hooks.data);
}

void Camera_SetStandInHooks(const CameraStandInHooks* hooks)
{
    g_camera.hooks = hooks != nullptr ? *hooks : CameraStandInHooks{};
}
