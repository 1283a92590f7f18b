#pragma once
// Convex hull front end: from a cloud of model points to a triangle geometry
// of their convex hull, through the qhull library.

#include "physics/base/math.h"
#include "physics/base/memory.h"

#include <cstdint>
#include <vector>

class phGeometry;

// Tolerances of a hull build (lengths in model units).
struct phConvexHullTolerances {
    float weldDistance; // points closer than this count once
    float shortEdge;    // hull edges shorter than this are cleaned up ...
    float lineDistance; // ... of the vertices within this of their line
    float flatCosine;   // a vertex whose face normals all lie within this cosine of their mean is dropped
};

// The hull of `count` points (16-byte vertices; the fourth float is not read)
// as a new geometry (memory class 18; release with delete), or null when the
// points span no volume (flat within `flatness`, on a line, fewer than four),
// hold a coordinate that is not finite or lies beyond 1e6 from the origin, or
// when qhull or the refinement fails.
phGeometry* computeConvexHullTriangles(const phVector4* points, uint32_t count,
                                       const phConvexHullTolerances& tolerances, float flatness);

// The steps of a hull build, exposed for their own tests.
namespace phConvexHullSteps {

using PointList = std::vector<phVector4, phStlAllocator<phVector4, MEMCLASS_CONTAINER>>;
using IndexList = std::vector<uint32_t, phStlAllocator<uint32_t, MEMCLASS_GEOMETRY>>;
using FlagList = std::vector<uint8_t, phStlAllocator<uint8_t, MEMCLASS_GEOMETRY>>;

// True when the points span no volume within tolerance t.
bool isFlat(const PointList& points, float t);
// Drops every point within `distance` of one taken before it. When more than
// three remain they replace the list and the result is true; otherwise the
// list is left as it was and the result is false.
bool weld(PointList& points, float distance);
// One qhull run in three dimensions with triangulated output; fills
// `triangles` with three point indices per facet, wound so each facet's
// normal points out of the hull. False (and no triangles) when qhull fails.
bool runQhull(const phVector4* points, uint32_t count, IndexList& triangles);
// The hull of the list as a geometry holding only the points qhull used (in
// list order), or null.
phGeometry* toGeometry(const PointList& points);
// Drops hull vertices that lie in flat regions: every triangle normal around
// the vertex within `cosine` of their mean. `kept` holds one flag per hull
// vertex; `points` becomes the kept vertices. False when fewer than four
// remain (then `points` becomes every hull vertex).
bool refineByAngle(const phGeometry& hull, float cosine, FlagList& kept, PointList& points);
// Along every hull edge shorter than `shortEdge`, of the kept vertices within
// `lineDistance` of the edge's line only the two outermost stay. `points`
// becomes the kept vertices; false when fewer than four remain.
bool refineByDistance(const phGeometry& hull, float shortEdge, float lineDistance, FlagList& kept, PointList& points);

} // namespace phConvexHullSteps
