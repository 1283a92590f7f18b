#pragma once
// The collision plugin's triangle tree: an axis-aligned split tree over a
// triangle mesh whose branches keep two overlapping bounds (everything in
// the left child lies at or below `leftValue` on the split axis, everything
// in the right child at or above `rightValue`), built by trying split values
// around the median of the vertices on each axis and keeping the cheapest;
// and its line and box walks.

#include <cstdint>

#include "render/core/matrix.h"

inline constexpr std::uint8_t gpCOLLNODELEAF = 1;
inline constexpr std::uint8_t gpCOLLNODEBRANCH = 2;
inline constexpr std::int32_t kGpCollTreeMaxDepth = 32;
inline constexpr std::uint32_t kGpCollTreeMaxTriangles = 0xFFFF; // leaf fields and the map are 16-bit

struct GpCollBranchNode {
    std::uint16_t type;    // split axis as a coordinate's byte offset: 0 x, 4 y, 8 z
    std::uint8_t leftType; // gpCOLLNODELEAF or gpCOLLNODEBRANCH
    std::uint8_t rightType;
    std::uint16_t leftNode; // index into the branch or leaf array by type
    std::uint16_t rightNode;
    float leftValue;
    float rightValue;
};
static_assert(sizeof(GpCollBranchNode) == 16);

struct GpCollLeafNode {
    std::uint16_t numPolygons;
    std::uint16_t firstPolygon; // first sorted position
};

// One block: this header, numLeafNodes - 1 branches (root first, depth-first
// pre-order), then numLeafNodes leaves (left to right).
struct GpCollTree {
    std::uint32_t numLeafNodes;
    GpCollBranchNode* branchNodes; // null with a single leaf
    GpCollLeafNode* leafNodes;
    std::uint32_t pad;
};

// Bytes of the block of a tree of `numLeafNodes` leaves.
std::uint64_t GpCollTreeBlockSize(std::uint32_t numLeafNodes);
// Sets the node pointers of a tree laid out in one block.
void GpCollTreeLayOut(GpCollTree* tree, std::uint32_t numLeafNodes);

// Builds the tree of `numTriangles` triangles (three vertex indices each,
// every index below `numVertices`) and writes the triangle map (sorted
// position -> triangle index; `map` has room for numTriangles entries).
// Null when the memory runs out or there are more triangles than the
// 16-bit fields hold.  Free with GrFree.
GpCollTree* GpCollTreeBuild(std::uint32_t numVertices, const GrV3d* vertices, std::uint32_t numTriangles,
                            const std::uint16_t (*triangles)[3], std::uint16_t* map);
// Checks a tree's links (every index in range, each leaf reached once,
// leaves covering positions 0..numTriangles - 1 in order).  1 when sound.
int GpCollTreeValidate(const GpCollTree* tree, std::uint32_t numTriangles);

// Leaf callback: (number of polygons, first sorted position, data) ->
// nonzero to go on, 0 to stop the walk.
using GpCollTreeLeafCallBack = int (*)(std::uint32_t numPolygons, std::uint32_t firstPolygon, void* data);

// Visits every leaf whose space the segment may cross.  0 when a callback
// stopped the walk, else 1.
int GpCollTreeForAllLineLeafNodeIntersections(const GpCollTree* tree, const GrLine* line,
                                              GpCollTreeLeafCallBack callback, void* data);
// Visits every leaf whose space the box may touch.
int GpCollTreeForAllBoxLeafNodeIntersections(const GpCollTree* tree, const GrBBox* box, GpCollTreeLeafCallBack callback,
                                             void* data);
