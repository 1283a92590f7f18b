/*
 * Hands a geometry back unchanged, and records a bad-argument error for a null one.
 */
#include "render/world/gtgeometry.h"

#include "render/core/error.h"

GpGeometry* GtGeometryOptimize(GpGeometry* geometry)
{
    if (!geometry) {
        GrError error{gtID_WORLDTOOLKIT, grERRORBADARGUMENT};
        GrErrorSet(&error);
        return nullptr;
    }
    return geometry;
}
