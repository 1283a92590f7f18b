#pragma once
// The world toolkit's geometry optimiser, run by the engine on the
// geometries it converts.

#include "render/world/geometry.h"

// Error id of the world toolkit.
inline constexpr std::int32_t gtID_WORLDTOOLKIT = 0x185;

// Returns the geometry as it is; a null geometry records error {0x185,
// 0x80000016} and returns null.
GpGeometry* GtGeometryOptimize(GpGeometry* geometry);
