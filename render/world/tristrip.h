#pragma once
// The mesh optimiser: turns a build mesh (the triangles of a geometry or a
// world sector, each with its material and sort keys) into a mesh header
// with one mesh per material, either one triangle strip per material
// (degenerate triangles join the strips) or one triangle list per material.
// Opaque materials' meshes come first, then by raster, pipeline, texture and
// material index.
//
// Two strip methods exist: the greedy one (the default) starts each strip at
// a triangle with the fewest free neighbours and walks forward and backward
// from it; the cost-driven one tries every free triangle in its three
// orientations and keeps the strip with the fewest swaps per triangle.

#include <cstdint>

#include "render/world/mesh.h"

// Strip method: (build mesh, data) -> mesh header or null.
using GpTriStripMeshCallBack = GpMeshHeader* (*)(GpBuildMesh* buildMesh, void* data);

// The mesh header of a build mesh: stripped with the current strip method
// when flags bit 0 is set, else triangle lists.  On success the build mesh
// is destroyed; on failure (null) it is kept.  A build mesh without
// triangles gives the shared empty header.
GpMeshHeader* GpBuildMeshCreateMeshHeader(GpBuildMesh* buildMesh, std::uint32_t flags);

// Selects the strip method and its data; null selects the default greedy
// method.  Returns 1.
int GpMeshSetTriStripMethod(GpTriStripMeshCallBack method, void* data);
void GpMeshGetTriStripMethod(GpTriStripMeshCallBack* method, void** data);

// The greedy method without orientation trials, keeping the winding.
GpMeshHeader* GpBuildMeshGenerateDefaultTriStrip(GpBuildMesh* buildMesh, void* data);
// The cost-driven method, keeping the winding.
GpMeshHeader* GpBuildMeshGenerateCostTriStrip(GpBuildMesh* buildMesh, void* data);
// The two builders with their options.  With `keepWinding` every joined
// strip starts at an even position, so each triangle keeps its winding;
// `tryOrientations` builds each strip in all three orientations of its
// first triangle and keeps the longest.
GpMeshHeader* GpBuildMeshGenerateGreedyTriStrip(GpBuildMesh* buildMesh, int tryOrientations, int keepWinding);
GpMeshHeader* GpTriStripBuildCostMesh(GpBuildMesh* buildMesh, void* data, int keepWinding);
// Triangle lists, each reordered into vertex-disjoint runs.
GpMeshHeader* GpBuildMeshGenerateTriList(GpBuildMesh* buildMesh, void* data);

// Orders two build-mesh triangles (arguments point at GpBuildMeshTriangle
// pointers, as for qsort): 0 for the same material, else opaque before
// transparent, then by raster, pipeline, texture and material index.
int GpBuildMeshTriangleCompare(const void* a, const void* b);

// Reorders a triangle-list mesh in place into runs of triangles of which no
// two share a vertex, each run taking the earliest triangles that fit.  A
// mesh whose scratch memory cannot be had is left as it was.
void GpMeshReorderDisjointTriangles(GpMesh* mesh);
