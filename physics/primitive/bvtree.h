#pragma once
// Bounding-volume trees over a geometry's triangles: the tree of 14-sided
// k-DOPs and the oriented-box tree, the single oriented box fitted to a
// geometry, the separating-axis test of two boxes, and the queries that
// narrow a pair of trees down to the leaf pairs whose volumes touch.
//
// Builds and queries keep their own work stacks, so neither a degenerate
// mesh nor a deep tree can exhaust the call stack.

#include "physics/base/math.h"
#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/primitive/kdop.h"

#include <cstdint>
#include <vector>

class phGeometry;
class phIstream;
struct phBvmCode;
struct phRay;

// Triangles are handed around as pointers to their three vertex indices
// inside the geometry.
using phTriangleList = std::vector<const uint16_t*, phStlAllocator<const uint16_t*, MEMCLASS_BV_DATA>>;
// Triangle indices (the keys a BVM code reaches).
using phTriangleIndexList = std::vector<uint32_t, phStlAllocator<uint32_t, MEMCLASS_BV_DATA>>;

// An oriented box: rotation columns are the axes, translation the centre.
struct phObb : phBaseObject {
    phTransform frame = phIdentityTransform;
    phVector4 halfExtents;

    phObb() = default;
    phObb(const phObb& other) = default;
    // Fitted to `count` triangles: axes from the covariance of their surface
    // (world axes when no fit can be made), extents from the vertices'
    // projections on them.
    phObb(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles, uint32_t count);
    // The same over a list of triangle pointers.
    phObb(const phVector4* vertices, uint32_t vertexCount, const uint16_t* const* triangles, uint32_t count);
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }
    // Reads the box as stored with preloaded data (little-endian f32):
    //   3  half extents (finite, not negative)
    //   4  rotation as a unit quaternion, real part first (w, x, y, z)
    //   3  translation (the centre)
    // False, the box unchanged, when the stream ends early or a value is
    // not acceptable (a quaternion whose length is off 1 by more than 1e-3).
    bool read(phIstream& stream);
};

// Separating-axis test over the 15 axes of two boxes. `rotation` and
// `translation` place box B in box A's frame; both boxes are grown by
// `tolerance`. True when the boxes are separated.
bool phObbOverlapTolerance(const phMatrix3& rotation, const phVector4& translation, const phVector4& halfA,
                           const phVector4& halfB, float tolerance);
// The same test for two boxes given by their world frames, placing B in A's
// frame exactly as inverse(boxA) x boxB would; true when separated.
bool phObbSeparated(const phTransform& boxA, const phTransform& boxB, const phVector4& halfA, const phVector4& halfB,
                    float tolerance);
// Both boxes given by world frames; writes B's rotation relative to A.
// True when separated.
bool phObbOverlap(const phTransform& frameA, const phTransform& frameB, phMatrix3& relativeRotation,
                  const phVector4& halfA, const phVector4& halfB);

struct phKdopNode {
    phKdopNode* left = nullptr;
    phKdopNode* right = nullptr;
    const uint16_t* triangle = nullptr; // leaves only
    phKdop kdop;
};

// Holder of a k-DOP tree over every triangle of a geometry.
struct phBvNodeTree : phBaseObject {
    phKdopNode* root = nullptr;

    // Empty; read() fills it.
    phBvNodeTree() = default;
    explicit phBvNodeTree(const phGeometry& geometry);
    ~phBvNodeTree() override { clear(); }
    phMemoryClass memoryClass() const override { return MEMCLASS_BV_DATA; }
    // Frees every node.
    void clear();
    // Replaces the tree by one read from `stream`, depth first, left child
    // before right, each node as (little-endian):
    //   u32  bit 31: a left child follows; bit 30: a right child follows;
    //        bits 0-27: the triangle of a leaf (neither bit set)
    //   f32  7 minima, then 7 maxima of the node's k-DOP
    // A leaf's k-DOP is recomputed from its triangle.  False, the tree left
    // empty, when the stream ends early, a value is not finite, a leaf names
    // a triangle or vertex the geometry lacks, or there are more nodes than
    // a tree over the geometry's triangles can have.
    bool read(const phGeometry& geometry, phIstream& stream);
    // Appends the triangles of the leaves whose k-DOP overlaps `kdop`.
    static bool queryKdop(const phKdopNode* node, const phKdop& kdop, phTriangleList& out);
    // Appends the triangles of the leaves whose k-DOP the segment enters.
    static bool castRay(const phKdopNode* node, const phRay& ray, phTriangleList& out);
};

struct phObbTreeNode {
    phObbTreeNode* left = nullptr;
    phObbTreeNode* right = nullptr;
    phObb box;                          // frame in geometry space
    const uint16_t* triangle = nullptr; // leaves only
    phTransform relative;               // parent frame^-1 x own frame (own frame at the root)
};

// Holder of an oriented-box tree.
struct phObbTree : phBaseObject {
    phObbTreeNode* root = nullptr;

    phObbTree() = default;
    ~phObbTree() override { clear(); }
    phMemoryClass memoryClass() const override { return MEMCLASS_BV_DATA; }
    // Replaces the tree by one over `triangles` of `geometry`.
    void build(const phGeometry& geometry, const phTriangleList& triangles);
    void clear();
    // Replaces the tree by one read from `stream` in the k-DOP tree's order,
    // each node as its header word (as there) and its box (as phObb::read,
    // in geometry space); the frames relative to the parents are computed.
    // False, the tree left empty, on the same kinds of bad data.
    bool read(const phGeometry& geometry, phIstream& stream);
    // Appends the triangles of the leaves whose box the ray (geometry
    // space) enters.
    static bool castRay(const phObbTreeNode* node, const phRay& ray, phTriangleList& out);
};

// Work done by the tree-pair queries: volume tests made and leaves found.
extern uint32_t phBvTestCount;
extern uint32_t phBvLeafHitCount;

// `transform` places tree B's geometry in tree A's geometry space; every
// volume of B is grown by `tolerance`. For every pair of leaves whose
// volumes touch, appends A's triangle to leavesA and B's to leavesB.
void collideObbTrees(const phObbTreeNode* nodeA, const phObbTreeNode* nodeB, const phTransform& transform,
                     float tolerance, phTriangleList& leavesA, phTriangleList& leavesB);
void collideSlabTrees(const phKdopNode* nodeA, const phKdopNode* nodeB, const phTransform& transform, float tolerance,
                      phTriangleList& leavesA, phTriangleList& leavesB);
// `box` in the space where `transform` places the tree's geometry. Appends
// the triangle of every leaf whose box touches it.
void collideObbWithTree(const phObb& box, const phObbTreeNode* node, const phTransform& transform, float tolerance,
                        phTriangleList& leaves);
// An oriented-box tree against a mesh's BVM code. `transform` places the
// tree's geometry in the BVM's geometry space; every box is grown by
// `tolerance`. Walks the tree from `node`: an inner node is opened only when
// the code reaches some terminal inside its box; at a leaf, every key the
// code reaches inside the leaf's box below `keyLimit` (the BVM mesh's
// triangle count) is paired with the leaf's triangle, once however many
// terminals hold the key: the triangle goes to treeLeaves, the key to
// bvmTriangles (same positions).
void collectObbtBvmPairs(const phObbTreeNode* node, const phBvmCode* code, uint32_t keyLimit,
                         const phTransform& transform, float tolerance, phTriangleList& treeLeaves,
                         phTriangleIndexList& bvmTriangles);
