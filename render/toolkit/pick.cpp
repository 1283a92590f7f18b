/*
 * Turns a pixel into fractions of the raster's width and height, then blends the near and the far
 * frustum corners by the same two fractions to get both ends of the line.
 */
#include "render/toolkit/pick.h"

#include "render/core/error.h"
#include "render/core/raster.h"

namespace {

GrV3d lerp(const GrV3d& a, const GrV3d& b, float s)
{
    return {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

// Corner 0 is the raster's top left, 0 to 1 runs along x and 0 to 3 along y.
GrV3d acrossQuad(const GrV3d* corners, float u, float v)
{
    return lerp(lerp(corners[0], corners[1], u), lerp(corners[3], corners[2], u), v);
}

} // namespace

GrCamera* GtPickCameraPixelRay(GrCamera* camera, GrLine* line, const GrV2d* pixel)
{
    const GrRaster* raster = camera->frameBuffer;
    if (!raster || raster->width <= 0 || raster->height <= 0) {
        GrErrorRecord(grERRORBADARGUMENT);
        return nullptr;
    }
    // On a 640 by 480 raster, pixel (320, 120) gives u = 0.5 and v = 0.25.
    const float u = pixel->x / static_cast<float>(raster->width);
    const float v = pixel->y / static_cast<float>(raster->height);
    line->start = acrossQuad(camera->frustumCorners, u, v);
    line->end = acrossQuad(camera->frustumCorners + 4, u, v);
    return camera;
}
