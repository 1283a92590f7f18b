// Main camera.
//
// Stand-in until the camera module (main camera, sub-cameras, scene render)
// lands: it keeps only the update-open flag, and a present hands a black
// frame of the screen size to the platform (which paces its clock and
// scripted events by presents). Begins, ends and presents are also reported
// to an observer.
#pragma once

#include <cstdint>

// Begins (1) or ends (0) the main camera's update.
void Camera_MainBeginEnd(int32_t begin);

// 1 while a camera update is open.
int32_t Camera_IsUpdating();

// Presents the finished frame on the main window (nothing without one).
void Camera_ShowRaster();

// Observer of the stand-in (null fields are not called); null removes it.
struct CameraStandInHooks {
    void (*beginEnd)(int32_t begin, void* data);
    void (*present)(void* data);
    void* data;
};
void Camera_SetStandInHooks(const CameraStandInHooks* hooks);
