/*
 * Builds trees of k-DOPs and of oriented boxes over a geometry's triangles, reads such trees from
 * a stream, and walks them to find the leaves whose volumes meet a ray, a volume, another tree or
 * a BVM code. Both builds split an array of triangle pointers, not the geometry itself, so leaves
 * point into the geometry, which has to outlive the tree. Builds, reads and queries keep an
 * explicit stack and push the right child before the left, so the left subtree is finished first.
 * An oriented-box node holds its frame twice: in geometry space for ray and BVM queries, and
 * relative to its parent for the pair walks, which chain these frames on the way down. Queries
 * append to the caller's lists without clearing them, and what they report are candidates whose
 * volumes touch, not exact triangle contacts.
 */
#include "physics/primitive/bvtree.h"

#include "physics/bvm/bvmmachine.h"
#include "physics/primitive/ray.h"
#include "physics/base/stream.h"
#include "physics/geometry/geometry.h"
#include "physics/geometry/orientedbox.h"

#include <algorithm>
#include <cmath>

// The tree-pair, box-tree and BVM walks add to these two counters and do not reset them, so the
// work of one query is the difference before and after it. The ray and k-DOP queries that go
// through collectLeaves leave them alone.
uint32_t phBvTestCount = 0;
uint32_t phBvLeafHitCount = 0;

namespace {

template <typename T>
using WorkStack = std::vector<T, phStlAllocator<T, MEMCLASS_BV_DATA>>;

phVector4 centroid(const phVector4* v, const uint16_t* t) { return (v[t[0]] + v[t[1]] + v[t[2]]) * 0.33333334f; }

// Splits tris[b, e) (at least two) in place into two non-empty ranges:
// centroids below the mean along the axis of largest variance (z on a tie
// with the largest) go to the first range, the rest to the second, both in
// their old order. When every centroid falls on one side the last half of
// that side is moved over, so coincident triangles still halve the range at
// every level instead of peeling off one triangle at a time. Writes the
// child ranges.
void splitRange(const phVector4* v, const uint16_t** tris, size_t b, size_t e, WorkStack<const uint16_t*>& scratch,
                size_t range[2][2])
{
    // With centroids at x = 1, 2, 3 and 10 and no spread in y or z, the mean is 4, so the first
    // three go left and the last goes right.
    const size_t n = e - b;
    phVector4 mean = phZeroVector;
    for (size_t i = b; i < e; ++i) mean += centroid(v, tris[i]);
    mean *= 1.0f / static_cast<float>(n);
    phVector4 var = phZeroVector;
    for (size_t i = b; i < e; ++i) {
        phVector4 d = centroid(v, tris[i]) - mean;
        // Sums of squares are enough here: dividing all three by n would not change which axis is
        // largest.
        var += phVector4(d.x * d.x, d.y * d.y, d.z * d.z);
    }
    int axis = 2;
    if (var.x > var.y && var.x > var.z)
        axis = 0;
    else if (var.y > var.x && var.y > var.z)
        axis = 1;
    const float split = mean[axis];

    scratch.clear();
    size_t m = b;
    for (size_t i = b; i < e; ++i) {
        // m never runs ahead of i, so this write cannot overwrite a pointer that has not been
        // visited yet. The others wait in scratch until the final value of m is known.
        if (centroid(v, tris[i])[axis] < split)
            tris[m++] = tris[i];
        else
            scratch.push_back(tris[i]);
    }
    for (size_t i = 0; i < scratch.size(); ++i) tris[m + i] = scratch[i];

    // As n is at least 2, k is at least 1 and at most n - 1, so both halves below are non-empty
    // and each split makes progress.
    const size_t k = n / 2;
    // Five coincident triangles give k = 2: the last two become the left range and the first three
    // the right one. The left range then lies after the right one in the array, which is harmless
    // because the ranges stay disjoint.
    if (m == b) { // nothing below: the last half of the rest forms the left side
        range[0][0] = e - k;
        range[0][1] = e;
        range[1][0] = b;
        range[1][1] = e - k;
    } else if (m == e) { // nothing above: the last half moves right
        range[0][0] = b;
        range[0][1] = e - k;
        range[1][0] = e - k;
        range[1][1] = e;
    } else {
        range[0][0] = b;
        range[0][1] = m;
        range[1][0] = m;
        range[1][1] = e;
    }
}

phMatrix3 toMatrix(const phPackedRotation& r)
{
    phMatrix3 m;
    m.setFromPackedRotation(r);
    return m;
}

// Projects the triangles' vertices on the fitted axes and takes the interval covered on each. Its
// middle gives the centre and half its length the half extent: projections from -1 to 3 give 1 and
// 2. Only vertices named by a triangle count, so unused vertices in the array do not enlarge the
// box.
void fitBox(phObb& box, const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles, uint32_t count)
{
    phMatrix3 axes;
    phOrientedBox::fitAxes(vertices, vertexCount, count, axes, triangles, false);
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (uint32_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
            uint16_t idx = triangles[3 * t + k];
            // An index beyond the vertex array is left out of the extents instead of being read.
            if (idx >= vertexCount) continue;
            for (int a = 0; a < 3; ++a) {
                float p = phDot(vertices[idx], axes.col[a]);
                lo[a] = std::fmin(lo[a], p);
                hi[a] = std::fmax(hi[a], p);
            }
        }
    // The three axes are updated together, so checking the first is enough. With no usable vertex
    // the box becomes a point at the origin; without this step the extents would come from the
    // FLT_MAX start values.
    if (lo[0] > hi[0]) { // nothing to enclose
        for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0.0f;
    }
    box.frame.rotation.setFromMatrix3(axes);
    phVector4 mid((lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f);
    // mid is in coordinates along the fitted axes, so it has to be turned back by the axes before
    // it can serve as a centre in the vertices' space.
    box.frame.setTranslation(axes.multiplyVector(mid));
    box.halfExtents = {(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f};
}

// Flattens a pointer list into consecutive index triples, the layout that fitBox takes.
void copyTriangles(const uint16_t* const* list, uint32_t count, WorkStack<uint16_t>& out)
{
    out.resize(3 * static_cast<size_t>(count));
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) out[3 * i + k] = list[i][k];
}

phTransform inverseOf(const phTransform& t)
{
    phTransform out;
    t.getInverse(out);
    return out;
}

// Returns a x b, which applies b first and then a. With a the inverse of one frame and b another
// frame, the result places the second frame in the first.
phTransform compose(const phTransform& a, const phTransform& b)
{
    phTransform out;
    a.multiply(b, out);
    return out;
}

// Hands every node of the tree to release, children before they are lost:
// release may free the node it is given.
template <typename Node, typename Release>
void releaseTree(Node* root, Release release)
{
    WorkStack<Node*> work;
    if (root) work.push_back(root);
    while (!work.empty()) {
        Node* node = work.back();
        work.pop_back();
        if (node->left) work.push_back(node->left);
        if (node->right) work.push_back(node->right);
        release(node);
    }
}

// Appends the triangle of every leaf below `node` that passes `test` with
// all its ancestors, left subtrees first. True when any leaf was found.
template <typename Node, typename Test>
bool collectLeaves(const Node* node, phTriangleList& out, Test test)
{
    // Reports leaves found by this call, whatever the list held before. A failed test drops the
    // whole subtree, so a parent's volume has to enclose those of its children or leaves would be
    // missed.
    bool found = false;
    WorkStack<const Node*> work;
    if (node) work.push_back(node);
    while (!work.empty()) {
        const Node* n = work.back();
        work.pop_back();
        if (!test(n)) continue;
        if (!n->left && !n->right) {
            out.push_back(n->triangle);
            found = true;
            continue;
        }
        if (n->right) work.push_back(n->right);
        if (n->left) work.push_back(n->left);
    }
    return found;
}

} // namespace

// ---------------------------------------------------------------------------
// Oriented boxes

phObb::phObb(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles, uint32_t count)
{
    fitBox(*this, vertices, vertexCount, triangles, count);
}

phObb::phObb(const phVector4* vertices, uint32_t vertexCount, const uint16_t* const* triangles, uint32_t count)
{
    WorkStack<uint16_t> flat;
    copyTriangles(triangles, count, flat);
    fitBox(*this, vertices, vertexCount, flat.data(), count);
}

namespace {

// The twelve axes past A's own: B's three, then the nine cross products.
// `a` and `b` are the grown half extents and absR the entries of |R| each
// raised by 1e-6 against near-parallel edges.
template <typename Rotation>
bool separatedPastA(const Rotation& R, const phVector4& t, const float a[3], const float b[3], const float absR[3][3])
{
    // B's axes.
    for (int j = 0; j < 3; ++j) {
        // ra is A's reach along B's axis j, the sum of A's half extents weighted by how far each
        // of its axes leans that way. B's reach on its own axis is simply b[j].
        float ra = a[0] * absR[0][j] + a[1] * absR[1][j] + a[2] * absR[2][j];
        float d = t[0] * R(0, j) + t[1] * R(1, j) + t[2] * R(2, j);
        if (std::fabs(d) > ra + b[j]) return true;
    }
    // A_i x B_j.
    for (int i = 0; i < 3; ++i) {
        // i1 and i2 are the two axes other than i in cyclic order. For i = 0 the tested axis is
        // (0, -R(2, j), R(1, j)) in A's frame, which has no part along A's axis 0; so a[0] drops
        // out and a[1] pairs with row 2, a[2] with row 1.
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
            float rb = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
            float d = t[i2] * R(i1, j) - t[i1] * R(i2, j);
            // For nearly parallel edges the cross product shrinks towards zero and both sides with
            // it. The 1e-6 added to absR keeps the right side above rounding noise, which could
            // otherwise report a false separation.
            if (std::fabs(d) > ra + rb) return true;
        }
    }
    return false;
}

} // namespace

bool phObbOverlapTolerance(const phMatrix3& R, const phVector4& t, const phVector4& halfA, const phVector4& halfB,
                           float tolerance)
{
    const float a[3] = {halfA.x + tolerance, halfA.y + tolerance, halfA.z + tolerance};
    const float b[3] = {halfB.x + tolerance, halfB.y + tolerance, halfB.z + tolerance};
    float absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) absR[i][j] = std::fabs(R(i, j)) + 1e-6f;

    // A's axes.
    for (int i = 0; i < 3; ++i) {
        // Row i of R holds the components of B's axes along A's axis i, so this sum is B's reach
        // on that axis.
        float rb = b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2];
        if (std::fabs(t[i]) > a[i] + rb) return true;
    }
    return separatedPastA(R, t, a, b, absR);
}

bool phObbSeparated(const phTransform& boxA, const phTransform& boxB, const phVector4& halfA, const phVector4& halfB,
                    float tolerance)
{
    const float a[3] = {halfA.x + tolerance, halfA.y + tolerance, halfA.z + tolerance};
    const float b[3] = {halfB.x + tolerance, halfB.y + tolerance, halfB.z + tolerance};
    const phPackedRotation& A = boxA.rotation;
    const phPackedRotation& B = boxB.rotation;
    const float* tA = boxA.translation;
    const float* tB = boxB.translation;
    // B placed in A's frame, inverse(boxA) x boxB, each entry summed as
    // phTransform::getInverse and phTransform::multiply sum it: row i of
    // the relative rotation is A's column i against B's columns, and the
    // translation Aᵀ tB plus the inverse's -(Aᵀ tA). Row i is all that the
    // test on A's axis i reads, so a pair split on one of A's axes stops
    // before the rest is formed.
    // B's rows, so that a row of the product is three scaled rows summed.
    const phVector4 b0(B(0, 0), B(0, 1), B(0, 2)), b1(B(1, 0), B(1, 1), B(1, 2)), b2(B(2, 0), B(2, 1), B(2, 2));
    phVector4 rows[3];
    phVector4 t;
    float absR[3][3];
    for (int i = 0; i < 3; ++i) {
        // Column i of A's rotation is row i of its inverse, since the inverse of a rotation is its
        // transpose.
        const float c0 = A(0, i), c1 = A(1, i), c2 = A(2, i);
        rows[i] = b0 * c0 + b1 * c1 + b2 * c2;
        for (int j = 0; j < 3; ++j) absR[i][j] = std::fabs(rows[i][j]) + 1e-6f;
        // Subtracting tA from tB before rotating would be shorter but would round differently from
        // the composed transforms, and the two tests could then disagree on boxes that barely
        // touch.
        const float back = -(c0 * tA[0] + c1 * tA[1] + c2 * tA[2]);
        t[i] = (c0 * tB[0] + c1 * tB[1] + c2 * tB[2]) + back;
        const float rb = b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2];
        if (std::fabs(t[i]) > a[i] + rb) return true;
    }
    // Gives the rows the same (row, column) access as a phMatrix3, so separatedPastA serves both
    // callers.
    const auto R = [&rows](int i, int j) { return rows[i][j]; };
    return separatedPastA(R, t, a, b, absR);
}

bool phObbOverlap(const phTransform& frameA, const phTransform& frameB, phMatrix3& relativeRotation,
                  const phVector4& halfA, const phVector4& halfB)
{
    // The relative rotation is written before the test, so the caller gets it whether or not the
    // boxes are separated.
    phTransform rel = compose(inverseOf(frameA), frameB);
    relativeRotation = toMatrix(rel.rotation);
    return phObbOverlapTolerance(relativeRotation, rel.getTranslation(), halfA, halfB, 0.0f);
}

// ---------------------------------------------------------------------------
// k-DOP tree

phBvNodeTree::phBvNodeTree(const phGeometry& geometry)
{
    const uint32_t count = geometry.getTriangleCount();
    if (count == 0) return;
    const phVector4* v = geometry.getVertices();
    WorkStack<const uint16_t*> tris(count);
    for (uint32_t i = 0; i < count; ++i) tris[i] = geometry.getTriangle(i);
    WorkStack<const uint16_t*> scratch;

    // A pending range and the pointer field that will receive its node. The field is the root or
    // sits in a node allocated on its own, so its address stays valid while the stacks grow.
    struct Item {
        phKdopNode** slot;
        size_t b, e;
    };
    WorkStack<Item> work;
    WorkStack<phKdopNode*> order; // parents before their children
    work.push_back({&root, 0, count});
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        phKdopNode* node = static_cast<phKdopNode*>(phAllocate(sizeof(phKdopNode), MEMCLASS_BV_DATA));
        ::new (node) phKdopNode();
        node->kdop.setEmpty();
        *item.slot = node;
        order.push_back(node);
        // A single triangle ends the split. Over n triangles this gives n leaves and n - 1 inner
        // nodes, each inner node with both children: 4 triangles make 7 nodes.
        if (item.e - item.b == 1) {
            node->triangle = tris[item.b];
            node->kdop.setTriangle(v, node->triangle);
            continue;
        }
        size_t range[2][2];
        splitRange(v, tris.data(), item.b, item.e, scratch, range);
        work.push_back({&node->right, range[1][0], range[1][1]});
        work.push_back({&node->left, range[0][0], range[0][1]});
    }
    // Internal volumes: the union of the children's, children first.
    for (size_t i = order.size(); i-- > 0;) {
        phKdopNode* node = order[i];
        // Leaves already have their volume. Walking the order backwards ensures both children are
        // final before their parent reads them.
        if (!node->left) continue;
        for (int d = 0; d < phKdopDirectionCount; ++d) {
            node->kdop.min[d] = std::fmin(node->left->kdop.min[d], node->right->kdop.min[d]);
            node->kdop.max[d] = std::fmax(node->left->kdop.max[d], node->right->kdop.max[d]);
        }
    }
}

void phBvNodeTree::clear()
{
    // The size and memory class given here must match those used when the constructor and read()
    // allocate the node.
    releaseTree(root, [](phKdopNode* node) { phDeallocate(node, sizeof(phKdopNode), MEMCLASS_BV_DATA); });
    // Resetting the root makes a second call do nothing, which matters because both read() and the
    // destructor call this.
    root = nullptr;
}

bool phBvNodeTree::queryKdop(const phKdopNode* node, const phKdop& kdop, phTriangleList& out)
{
    // Two k-DOPs are disjoint as soon as their intervals miss each other in one direction.
    // Intervals that share just an end point count as overlapping. Both must be in the same space,
    // since nothing is transformed here.
    return collectLeaves(node, out, [&kdop](const phKdopNode* n) {
        for (int d = 0; d < phKdopDirectionCount; ++d)
            if (n->kdop.min[d] > kdop.max[d] || n->kdop.max[d] < kdop.min[d]) return false;
        return true;
    });
}

bool phBvNodeTree::castRay(const phKdopNode* node, const phRay& ray, phTriangleList& out)
{
    return collectLeaves(node, out, [&ray](const phKdopNode* n) {
        return n->kdop.intersectsSegment(ray.start, ray.direction, ray.length);
    });
}

// ---------------------------------------------------------------------------
// Oriented-box tree

void phObbTree::build(const phGeometry& geometry, const phTriangleList& triangles)
{
    clear();
    if (triangles.empty()) return;
    const phVector4* v = geometry.getVertices();
    const uint32_t vertexCount = geometry.getVertexCount();
    // The pointers are copied because splitRange reorders them; the caller's list keeps its order.
    // A triangle listed twice gets two leaves.
    WorkStack<const uint16_t*> tris(triangles.begin(), triangles.end());
    WorkStack<const uint16_t*> scratch;

    // The parent is carried along because the child's relative frame is computed from the parent's
    // box, which is already fitted when the child is popped.
    struct Item {
        phObbTreeNode** slot;
        const phObbTreeNode* parent;
        size_t b, e;
    };
    WorkStack<Item> work;
    work.push_back({&root, nullptr, 0, tris.size()});
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        phObbTreeNode* node = static_cast<phObbTreeNode*>(phAllocate(sizeof(phObbTreeNode), MEMCLASS_COLLISION));
        ::new (node) phObbTreeNode();
        *item.slot = node;
        const uint32_t n = static_cast<uint32_t>(item.e - item.b);
        // The box is fitted anew from the triangles of this range rather than merged from the
        // children, so it is ready before the range is split.
        node->box = phObb(v, vertexCount, tris.data() + item.b, n);
        node->relative = item.parent ? compose(inverseOf(item.parent->box.frame), node->box.frame) : node->box.frame;
        if (n == 1) {
            node->triangle = tris[item.b];
            continue;
        }
        size_t range[2][2];
        splitRange(v, tris.data(), item.b, item.e, scratch, range);
        work.push_back({&node->right, node, range[1][0], range[1][1]});
        work.push_back({&node->left, node, range[0][0], range[0][1]});
    }
}

void phObbTree::clear()
{
    releaseTree(root, [](phObbTreeNode* node) {
        // The node was created by placement new in raw memory, so its destructor has to be called
        // by hand before the memory is given back.
        node->~phObbTreeNode();
        phDeallocate(node, sizeof(phObbTreeNode), MEMCLASS_COLLISION);
    });
    root = nullptr;
}

bool phObbTree::castRay(const phObbTreeNode* node, const phRay& ray, phTriangleList& out)
{
    return collectLeaves(node, out, [&ray](const phObbTreeNode* n) {
        // The ray is moved into the box's own frame, where the box is axis-aligned and centred at
        // the origin, so the plain box test applies. It uses the geometry-space frame and
        // therefore works from whichever node the walk starts.
        const phRay local(ray, inverseOf(n->box.frame));
        phAabb box;
        box.min = -n->box.halfExtents;
        box.max = n->box.halfExtents;
        return phRayBoxTest(local, box);
    });
}

// ---------------------------------------------------------------------------
// Tree-pair queries

namespace {

bool separated(const phTransform& rel, const phVector4& halfA, const phVector4& halfB, float tolerance)
{
    return phObbOverlapTolerance(toMatrix(rel.rotation), rel.getTranslation(), halfA, halfB, tolerance);
}

float boxVolume(const phVector4& half) { return 8.0f * half.x * half.y * half.z; }

bool isLeaf(const phObbTreeNode* n) { return !n->left; }

} // namespace

void collideObbTrees(const phObbTreeNode* nodeA, const phObbTreeNode* nodeB, const phTransform& transform,
                     float tolerance, phTriangleList& leavesA, phTriangleList& leavesB)
{
    if (!nodeA || !nodeB) return;
    // `rel` places B's node frame in A's node frame.
    struct Item {
        const phObbTreeNode* a;
        const phObbTreeNode* b;
        phTransform rel;
    };
    WorkStack<Item> work;
    // Leads from B's node frame to B's geometry, then to A's geometry, then into A's node frame.
    // This takes relative as a frame in geometry space, which is what it holds at a root; an inner
    // node's relative leads only to its parent.
    work.push_back({nodeA, nodeB, compose(compose(inverseOf(nodeA->relative), transform), nodeB->relative)});
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        ++phBvTestCount;
        if (separated(item.rel, item.a->box.halfExtents, item.b->box.halfExtents, tolerance)) continue;
        if (isLeaf(item.a) && isLeaf(item.b)) {
            ++phBvLeafHitCount;
            leavesA.push_back(item.a->triangle);
            leavesB.push_back(item.b->triangle);
            continue;
        }
        // Opens the node with the larger box, so the two sides shrink at a similar pace; equal
        // volumes open B. A leaf cannot be opened, and since two leaves were handled above, the
        // node chosen here is an inner one.
        const bool openB = !isLeaf(item.b) &&
                           (isLeaf(item.a) || boxVolume(item.a->box.halfExtents) <= boxVolume(item.b->box.halfExtents));
        // Second child pushed first, so the first child is visited first.
        if (openB) {
            // Opening B appends the child's frame on the right. Opening A, below, puts the inverse
            // of the child's frame on the left, as the pair is now seen from that child.
            work.push_back({item.a, item.b->right, compose(item.rel, item.b->right->relative)});
            work.push_back({item.a, item.b->left, compose(item.rel, item.b->left->relative)});
        } else {
            work.push_back({item.a->right, item.b, compose(inverseOf(item.a->right->relative), item.rel)});
            work.push_back({item.a->left, item.b, compose(inverseOf(item.a->left->relative), item.rel)});
        }
    }
}

// All k-DOPs of a tree are in its geometry space, so the one transform serves every pair and the
// stack needs no frames.
void collideSlabTrees(const phKdopNode* nodeA, const phKdopNode* nodeB, const phTransform& transform, float tolerance,
                      phTriangleList& leavesA, phTriangleList& leavesB)
{
    if (!nodeA || !nodeB) return;
    struct Item {
        const phKdopNode* a;
        const phKdopNode* b;
    };
    WorkStack<Item> work;
    work.push_back({nodeA, nodeB});
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        ++phBvTestCount;
        // B's axis box (its first three slabs) carried into A's frame.
        const phKdop& kb = item.b->kdop;
        // A first slab from 2 to 6 gives centre 4 and half extent 2.
        phVector4 centre((kb.min[0] + kb.max[0]) * 0.5f, (kb.min[1] + kb.max[1]) * 0.5f,
                         (kb.min[2] + kb.max[2]) * 0.5f);
        phVector4 half((kb.max[0] - kb.min[0]) * 0.5f, (kb.max[1] - kb.min[1]) * 0.5f, (kb.max[2] - kb.min[2]) * 0.5f);
        // Keeps the rotation and moves the origin to the image of the box centre, because
        // setOrientedBox takes half extents around the frame's origin.
        phTransform placed = transform;
        placed.setTranslation(transform.transformPosition(centre));
        phKdop moved;
        // Only B's axis box is carried over; its four other slabs are not used. The moved volume
        // can thus be looser than B's own k-DOP, which may let extra pairs through.
        moved.setOrientedBox(half, placed, tolerance);
        const phKdop& ka = item.a->kdop;
        bool apart = false;
        for (int d = 0; d < phKdopDirectionCount && !apart; ++d)
            apart = ka.min[d] > moved.max[d] || ka.max[d] < moved.min[d];
        if (apart) continue;
        const bool leafA = !item.a->left, leafB = !item.b->left;
        if (leafA && leafB) {
            ++phBvLeafHitCount;
            leavesA.push_back(item.a->triangle);
            leavesB.push_back(item.b->triangle);
            continue;
        }
        // Full edge lengths of A's axis box, comparable with boxVolume, whose factor 8 turns half
        // extents into full edges.
        const float volA = (ka.max[0] - ka.min[0]) * (ka.max[1] - ka.min[1]) * (ka.max[2] - ka.min[2]);
        const bool openB = leafA || (!leafB && volA <= boxVolume(half));
        if (openB) {
            work.push_back({item.a, item.b->right});
            work.push_back({item.a, item.b->left});
        } else {
            work.push_back({item.a->right, item.b});
            work.push_back({item.a->left, item.b});
        }
    }
}

void collideObbWithTree(const phObb& box, const phObbTreeNode* node, const phTransform& transform, float tolerance,
                        phTriangleList& leaves)
{
    if (!node) return;
    struct Item {
        const phObbTreeNode* n;
        phTransform rel; // the node's frame in the box's frame
    };
    WorkStack<Item> work;
    // Places the start node in the box's frame, reading its relative as a frame in geometry space,
    // which holds at the root. The box stays fixed during the walk, so only tree nodes are opened
    // and each step appends one child frame.
    work.push_back({node, compose(compose(inverseOf(box.frame), transform), node->relative)});
    while (!work.empty()) {
        Item item = work.back();
        work.pop_back();
        ++phBvTestCount;
        if (separated(item.rel, box.halfExtents, item.n->box.halfExtents, tolerance)) continue;
        if (isLeaf(item.n)) {
            ++phBvLeafHitCount;
            leaves.push_back(item.n->triangle);
            continue;
        }
        work.push_back({item.n->right, compose(item.rel, item.n->right->relative)});
        work.push_back({item.n->left, compose(item.rel, item.n->left->relative)});
    }
}

namespace {

phBvmBoxTransform bvmBoxOf(const phTransform& t)
{
    phBvmBoxTransform box;
    // The target is indexed column first and the source row first. Mixing them up would transpose
    // the rotation, which turns it into its inverse.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) box.column[c][r] = t.rotation(r, c);
    for (int i = 0; i < 3; ++i) box.translation[i] = t.translation[i];
    return box;
}

} // namespace

void collectObbtBvmPairs(const phObbTreeNode* node, const phBvmCode* code, uint32_t keyLimit,
                         const phTransform& transform, float tolerance, phTriangleList& treeLeaves,
                         phTriangleIndexList& bvmTriangles)
{
    if (!node || !code) return;
    // Node boxes are stored in geometry space, so each one is placed in the
    // BVM's space directly rather than through the chain of parent frames.
    WorkStack<const phObbTreeNode*> work;
    work.push_back(node);
    // Hits of one leaf: inline room for a typical leaf, doubled beyond.
    phBvmCollectedKey inlineHits[128];
    // One array serves all leaves of the walk; it is cleared before each collection, so keys of an
    // earlier leaf cannot be paired with a later one.
    phArray<phBvmCollectedKey> hits(inlineHits, 128);
    phBvmBoxQuery query;
    while (!work.empty()) {
        const phObbTreeNode* n = work.back();
        work.pop_back();
        ++phBvTestCount;
        const phBvmBoxTransform box = bvmBoxOf(compose(transform, n->box.frame));
        const float half[3] = {n->box.halfExtents.x, n->box.halfExtents.y, n->box.halfExtents.z};
        if (isLeaf(n)) {
            hits.clear();
            query.collectKeys(code, box, half, &tolerance, &hits);
            // A triangle cut into pieces by the compiler sits in several
            // terminals: pair it with this leaf once.
            std::sort(hits.begin(), hits.end(),
                      [](const phBvmCollectedKey& x, const phBvmCollectedKey& y) { return x.key < y.key; });
            for (int32_t i = 0; i < hits.size; ++i) {
                const phBvmCollectedKey& k = hits[i];
                // Sorting puts equal keys next to each other, so comparing with the previous hit
                // finds repeats. Keys 7, 3, 7, 12 with a limit of 10 become 3, 7, 7, 12 and give
                // the pairs for 3 and 7.
                if (k.key >= keyLimit || (i > 0 && hits[i - 1].key == k.key)) continue;
                // Counts pairs here, so one tree leaf can add several, or none.
                ++phBvLeafHitCount;
                treeLeaves.push_back(n->triangle);
                bvmTriangles.push_back(k.key);
            }
            continue;
        }
        // An inner node only needs to know whether something lies in its box, so the keys are not
        // gathered until a leaf is reached.
        if (!query.anyHit(code, box, half, &tolerance)) continue;
        work.push_back(n->right);
        work.push_back(n->left);
    }
}

// ---------------------------------------------------------------------------
// Stream readers of preloaded data

namespace {

// Layout of a node's header word. 0xC0000000 announces two children; 0x00000005 is a leaf on
// triangle 5. On inner nodes the triangle bits are ignored.
constexpr uint32_t kHasLeft = 0x80000000u, kHasRight = 0x40000000u, kTriangleBits = 0x0FFFFFFFu;

// Stops at the first value that is missing or not finite, and may by then have written part of the
// output. Callers therefore read into locals and copy once everything is accepted.
bool readFloats(phIstream& in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        if (!in.readFloat32(&out[i]) || !std::isfinite(out[i])) return false;
    return true;
}

// The triangle a leaf names, when the geometry has it and its vertices.
const uint16_t* leafTriangle(const phGeometry& geometry, uint32_t header)
{
    const uint32_t index = header & kTriangleBits;
    if (index >= geometry.getTriangleCount()) return nullptr;
    const uint16_t* t = geometry.getTriangle(index);
    // The vertex indices are checked as well because the k-DOP of a leaf is computed from those
    // vertices.
    for (int k = 0; k < 3; ++k)
        if (t[k] >= geometry.getVertexCount()) return nullptr;
    return t;
}

// At most 2 n - 1 nodes over n triangles.
uint64_t nodeLimit(const phGeometry& geometry) { return 2 * uint64_t{geometry.getTriangleCount()}; }

} // namespace

bool phObb::read(phIstream& stream)
{
    float h[3], q[4], t[3];
    if (!readFloats(stream, h, 3) || !readFloats(stream, q, 4) || !readFloats(stream, t, 3)) return false;
    // All checks come before the first write to a member, which keeps the box unchanged on
    // failure.
    if (h[0] < 0.0f || h[1] < 0.0f || h[2] < 0.0f) return false;
    phQuaternion rotation(q[0], q[1], q[2], q[3]);
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Accepts small drift and removes it by normalizing: a length of 1.0005 passes and is scaled
    // to 1, while 1.01 is refused. A zero quaternion has length 0 and never reaches the division.
    if (std::fabs(length - 1.0f) > 1e-3f) return false;
    rotation.normalize();
    rotation.toPackedRotation(frame.rotation);
    frame.setTranslation({t[0], t[1], t[2]});
    halfExtents = {h[0], h[1], h[2]};
    return true;
}

bool phBvNodeTree::read(const phGeometry& geometry, phIstream& stream)
{
    // The old tree is gone even if the read then fails.
    clear();
    const phVector4* v = geometry.getVertices();
    WorkStack<phKdopNode**> work;
    work.push_back(&root);
    uint64_t nodes = 0;
    while (!work.empty()) {
        phKdopNode** slot = work.back();
        work.pop_back();
        int32_t header;
        phKdop kdop;
        // The node is counted before its data is read, so the limit also bounds how much memory a
        // stream can make this loop allocate.
        if (++nodes > nodeLimit(geometry) || !stream.readInt32(&header) ||
            !readFloats(stream, kdop.min, phKdopDirectionCount) ||
            !readFloats(stream, kdop.max, phKdopDirectionCount)) {
            // Accepted nodes are already linked under the root and their unfilled child pointers
            // are null, so clear() frees exactly what was built so far.
            clear();
            return false;
        }
        const uint32_t bits = static_cast<uint32_t>(header);
        const uint16_t* triangle = nullptr;
        // The triangle is looked up only when neither child bit is set. It stays null for inner
        // nodes, which is how the code below tells the two kinds apart.
        if (!(bits & (kHasLeft | kHasRight)) && !(triangle = leafTriangle(geometry, bits))) {
            clear();
            return false;
        }
        phKdopNode* node = static_cast<phKdopNode*>(phAllocate(sizeof(phKdopNode), MEMCLASS_BV_DATA));
        ::new (node) phKdopNode();
        node->kdop = kdop;
        *slot = node;
        if (triangle) {
            node->triangle = triangle;
            node->kdop.setTriangle(v, triangle);
        }
        // The last slot pushed is filled by the next node in the stream. Left must therefore come
        // last to match the stored order; swapping these lines would attach subtrees to the wrong
        // side.
        if (bits & kHasRight) work.push_back(&node->right);
        if (bits & kHasLeft) work.push_back(&node->left);
    }
    return true;
}

bool phObbTree::read(const phGeometry& geometry, phIstream& stream)
{
    clear();
    struct Item {
        phObbTreeNode** slot;
        const phObbTreeNode* parent;
    };
    WorkStack<Item> work;
    work.push_back({&root, nullptr});
    uint64_t nodes = 0;
    while (!work.empty()) {
        const Item item = work.back();
        work.pop_back();
        int32_t header;
        phObb box;
        // The box is read into a local and a node is allocated only once header, box and leaf
        // triangle are accepted, so a refused node leaves nothing to free.
        if (++nodes > nodeLimit(geometry) || !stream.readInt32(&header) || !box.read(stream)) {
            clear();
            return false;
        }
        const uint32_t bits = static_cast<uint32_t>(header);
        const uint16_t* triangle = nullptr;
        if (!(bits & (kHasLeft | kHasRight)) && !(triangle = leafTriangle(geometry, bits))) {
            clear();
            return false;
        }
        phObbTreeNode* node = static_cast<phObbTreeNode*>(phAllocate(sizeof(phObbTreeNode), MEMCLASS_COLLISION));
        ::new (node) phObbTreeNode();
        node->box = box;
        node->triangle = triangle;
        // The stream holds frames in geometry space, while the pair walks need them relative to
        // the parent. The parent's box is already in place because a node comes before its
        // children. Leaf boxes are kept as read, unlike the leaf k-DOPs above.
        node->relative = item.parent ? compose(inverseOf(item.parent->box.frame), box.frame) : box.frame;
        *item.slot = node;
        if (bits & kHasRight) work.push_back({&node->right, node});
        if (bits & kHasLeft) work.push_back({&node->left, node});
    }
    return true;
}
