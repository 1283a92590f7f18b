#include "engine/core/camera.h"

namespace {

// Process lifetime.
struct CameraModule {
    int32_t updating;
    CameraStandInHooks hooks;
};

CameraModule g_camera;

} // namespace

void Camera_MainBeginEnd(int32_t begin)
{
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
    if (g_camera.hooks.present != nullptr)
        g_camera.hooks.present(g_camera.hooks.data);
}

void Camera_SetStandInHooks(const CameraStandInHooks* hooks)
{
    g_camera.hooks = hooks != nullptr ? *hooks : CameraStandInHooks{};
}
