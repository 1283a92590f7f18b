#pragma once
// The collision plugin: a triangle tree (see colltree.h) kept on geometries
// and world sectors, built from a geometry's first morph target and
// streamed with geometries and sectors, and the queries that find the
// triangles of an atomic's geometry a line, a sphere or another atomic's
// bounding sphere touches, one callback a triangle.
//
// Stream form (plugin chunk 0x11D, little-endian words): the leaf count and
// the triangle count; each branch as (type << 16 | leftType << 8 |
// rightType), (leftNode << 16 | rightNode), leftValue, rightValue; each
// leaf as (numPolygons << 16 | firstPolygon); the triangle map, a word an
// entry.

#include <cstdint>

#include "render/core/matrix.h"
#include "render/plugin/colltree.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "render/world/sector.h"

inline constexpr std::uint32_t gpCOLLISIONPLUGINID = 0x11D;

// Bit of `flags`: the tree lies in the same block as the header.
inline constexpr std::uint32_t gpCOLLISIONDATATREEINBLOCK = 0x1;

struct GpCollisionData {
    std::uint32_t flags;
    GpCollTree* tree;
    std::uint32_t numTriangles;
    std::uint16_t* triangleMap; // sorted position -> triangle index of the object
};

// A triangle handed to the query callbacks.
struct GpCollisionTriangle {
    GrV3d normal;       // normalise((V1 - V0) x (V2 - V0))
    GrV3d point;        // V0
    std::int32_t index; // the triangle's index in the geometry
    const GrV3d* vertices[3];
};

// Query primitives.
enum : std::int32_t {
    gpINTERSECTLINE = 1,
    gpINTERSECTSPHERE = 3,
    gpINTERSECTATOMIC = 5,
};

struct GpIntersection {
    std::int32_t type;
    union {
        GrLine line;
        GrSphere sphere;
        GpAtomic* atomic;
    } t;
};

// (intersection, triangle, distance, data) -> the intersection to go on,
// null to stop.  Lines: the distance is the fraction of the segment from
// its start; spheres: the centre's height above the triangle's plane in
// sphere radii.
using GpIntersectionCallBackGeometryTriangle = GpIntersection* (*)(GpIntersection* intersection,
                                                                   GpCollisionTriangle* triangle, float distance,
                                                                   void* data);

// Registers the engine plugin, the sector, atomic and geometry extensions
// and the stream callbacks.  1, or 0 at the first failure.
int GpCollisionPluginAttach();

// Builds (replacing any) the geometry's collision data.  Null, with the
// object left without data, when memory runs out or the geometry has more
// triangles than the tree can index (65,535).
GpGeometry* GpCollisionGeometryBuildData(GpGeometry* geometry);
GpCollisionData* GpCollisionGeometryGetData(const GpGeometry* geometry);
GpCollisionData* GpCollisionWorldSectorGetData(const GpWorldSector* sector);
// Frees the geometry's collision data, if any.
GpGeometry* GpCollisionGeometryDestroyData(GpGeometry* geometry);

// Calls `callback` for every triangle of the atomic's geometry the
// primitive touches (the primitive taken into the geometry's space by the
// inverse of the atomic frame's world matrix).  The atomic, or null with
// an error for an unknown primitive or an atomic primitive without atomic.
GpAtomic* GpCollisionGeometryForAllIntersections(GpAtomic* atomic, GpIntersection* intersection,
                                                 GpIntersectionCallBackGeometryTriangle callback, void* data);

// The line test: 1 when the segment from `start` along `delta` passes
// through the triangle's front (within a small slack), with `distance` the
// fraction of the segment at that point; 0 when it misses, meets the back
// or runs parallel.
int GpCollisionLineTriangle(const GrV3d* start, const GrV3d* delta, const GrV3d* v0, const GrV3d* v1, const GrV3d* v2,
                            float* distance);
