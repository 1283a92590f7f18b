#pragma once
// Picking: the world-space line behind a pixel of a camera's frame buffer.

#include "render/core/camera.h"
#include "render/core/matrix.h"

// Writes the line from the near clip plane to the far clip plane through
// `pixel` (frame-buffer pixels, (0, 0) at the top-left corner; pixels off the
// raster give points off the frustum).  Uses the frustum corners of the
// camera's last synchronisation.  Returns the camera, or null (0x80000016
// pending) when the camera has no frame buffer of positive size.
GrCamera* GtPickCameraPixelRay(GrCamera* camera, GrLine* line, const GrV2d* pixel);
