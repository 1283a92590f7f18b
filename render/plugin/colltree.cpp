/*
 * Builds, lays out, checks and walks a binary tree of axis-aligned splits over a triangle mesh.
 * The builder recursively partitions a permutation of triangle indices, so that every node covers
 * one contiguous run of sorted positions, and gathers its nodes in a list. That list is then
 * copied into a single memory block, and the permutation becomes the caller's triangle map. The
 * validator retraces the same left-to-right order on a finished block. The two walks descend from
 * the root with a fixed-size stack, which relies on the depth limit, and hand the runs of the
 * leaves they reach to a callback.
 */
#include "render/plugin/colltree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "render/core/engine.h"

namespace {

// Limit per axis and node. Each candidate tried costs a pass over the range's triangles, so this
// bounds the build time.
constexpr int kMaxCandidates = 50;
constexpr int kMinLeafTriangles = 4;

float Coord(const GrV3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

float& Coord(GrV3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// floor(log2(n)) for n >= 1.
int Lg(std::uint32_t n)
{
    int l = 0;
    while (n >>= 1) {
        ++l;
    }
    return l;
}

// The expected depth of a balanced tree over n triangles, as the cost
// weighs each side.
float SideWeight(std::uint32_t n)
{
    // This is the mean leaf depth of a tree as level as possible. For n = 6, lg is 2 and the
    // result is 4 - 8/6 = 2.67, the mean of two leaves at depth 2 and four at depth 3. n must not
    // be 0; TryAxis drops splits with an empty side before it calls this.
    const int lg = Lg(n);
    return static_cast<float>(lg + 2) - std::ldexp(1.0f, lg + 1) / static_cast<float>(n);
}

// A node as it is built, before the tree is laid out.
struct BuildNode {
    bool leaf;
    std::uint32_t first, count; // leaf: sorted positions
    int axis;
    float leftValue, rightValue;
    // Indices rather than pointers, because the list may reallocate while it grows; -1 in a leaf.
    int left, right; // indices into the build list
};

struct Split {
    // Stays -1 until a split with triangles on both sides turns up, which is how Build knows to
    // keep a leaf.
    int axis = -1;
    float value = 0;
    float leftValue = 0, rightValue = 0;
    float cost = 0;
};

// The scratch buffers are shared by the whole recursion and overwritten by each node that looks
// for a split, so a node must be done with them before it builds its children. The results are
// order_ and nodes_.
class Builder {
public:
    Builder(std::uint32_t numVertices, const GrV3d* vertices, const std::uint16_t (*triangles)[3],
            std::vector<std::uint32_t>& order)
        : vertices_(vertices), triangles_(triangles), order_(order), stamp_(numVertices, 0), side_(numVertices, 0)
    {
    }

    // The node over sorted positions [first, first + count) in `box`.
    int Build(std::uint32_t first, std::uint32_t count, const GrBBox& box, int depth)
    {
        // The node is entered as a leaf before anything else, so the root gets index 0, where
        // LayOut starts, and the early returns below leave a finished leaf behind.
        const int index = static_cast<int>(nodes_.size());
        nodes_.push_back(BuildNode{true, first, count, 0, 0, 0, -1, -1});
        // The cost never weighs a split against staying a leaf, so these two limits, or the lack
        // of a usable split, are what end the recursion. The walks size their stacks from the same
        // depth limit.
        if (depth >= kGpCollTreeMaxDepth || count < kMinLeafTriangles) {
            return index;
        }
        // One collection serves all three axes and the winner's Flag call, since the range does
        // not change in between.
        Collect(first, count);
        Split best;
        for (int axis = 0; axis < 3; ++axis) {
            TryAxis(first, count, box, axis, &best);
        }
        if (best.axis < 0) {
            return index;
        }
        // Left triangles first (the partition is run again for the winner).
        float leftValue = 0;
        float rightValue = 0;
        std::uint32_t numLeft = 0;
        std::uint32_t numRight = 0;
        // side_ still holds the flags of the last candidate tried, not of the best one, so it must
        // be set again before Partition reads it.
        Flag(best.axis, best.value);
        Partition(first, count, best.axis, best.value, &numLeft, &numRight, &leftValue, &rightValue, true);
        // Each child inherits this box cut on the split axis alone. The two boxes may overlap, as
        // leftValue is at or above the split value and rightValue at or below it.
        GrBBox leftBox = box;
        GrBBox rightBox = box;
        Coord(leftBox.sup, best.axis) = leftValue;
        Coord(rightBox.inf, best.axis) = rightValue;
        const int left = Build(first, numLeft, leftBox, depth + 1);
        const int right = Build(first + numLeft, numRight, rightBox, depth + 1);
        // Take this reference only after both children are built: their push_back calls may move
        // the list's storage.
        BuildNode& node = nodes_[static_cast<std::size_t>(index)];
        node.leaf = false;
        node.axis = best.axis;
        node.leftValue = leftValue;
        node.rightValue = rightValue;
        node.left = left;
        node.right = right;
        return index;
    }

    const std::vector<BuildNode>& Nodes() const { return nodes_; }

private:
    // The vertices the range refers to, each once.
    void Collect(std::uint32_t first, std::uint32_t count)
    {
        // Raising the generation makes all older stamps stale at once, so nothing has to be
        // cleared per node. Stamps start at 0 and the first generation is 1, so no vertex looks
        // seen at the start.
        ++generation_;
        used_.clear();
        for (std::uint32_t k = first; k < first + count; ++k) {
            for (std::uint16_t v : triangles_[order_[k]]) {
                if (stamp_[v] != generation_) {
                    stamp_[v] = generation_;
                    used_.push_back(v);
                }
            }
        }
    }

    // Replaces `best` when a split on this axis is cheaper. Collect must have run for the same
    // range, and side_ is left holding the flags of whichever candidate was tried last.
    void TryAxis(std::uint32_t first, std::uint32_t count, const GrBBox& box, int axis, Split* best)
    {
        const float boxMin = Coord(box.inf, axis);
        const float boxMax = Coord(box.sup, axis);
        float largest = 0;
        for (int a = 0; a < 3; ++a) {
            largest = std::max(largest, Coord(box.sup, a) - Coord(box.inf, a));
        }
        const float extent = boxMax - boxMin;
        // A box that is flat on this axis cannot be split here, and the test also keeps the
        // divisions below away from zero.
        if (!(extent > 0) || !(largest > 0)) {
            return;
        }
        const float ratio = extent / largest;
        // The cost is divided by this, so short axes are penalised: an axis 0.3 times the longest
        // gets 0.8 and costs 1.25 times as much, while from half the longest upwards there is no
        // penalty.
        const float weight = ratio <= 0.5f ? ratio + 0.5f : 1.0f;

        keys_.resize(used_.size());
        for (std::size_t i = 0; i < used_.size(); ++i) {
            keys_[i] = Coord(vertices_[used_[i]], axis);
        }
        std::sort(keys_.begin(), keys_.end());
        const std::size_t n = keys_.size();
        const std::size_t median = n / 2;
        const std::size_t q1 = n / 4;
        // With n = 8 the median is 4 and the quartiles 2 and 6, so the candidates are keys 4, 3,
        // 5, 2, 6 in that order. For any n of at least 1 this index stays below n.
        const std::size_t q3 = n / 4 + n / 2;
        const float spread = keys_[q3] - keys_[q1];
        // Candidates: the vertices between the quartiles, nearest the median
        // first; or the median alone when they hardly spread.
        candidates_.clear();
        float quantum = 0;
        if (spread >= largest * 0.0001f) {
            // Scales values so that one unit is a fiftieth of the spread between the quartiles; it
            // stays 0 for the single candidate, which turns the skipping below off.
            quantum = 50.0f / spread;
            candidates_.push_back(keys_[median]);
            for (std::size_t d = 1; candidates_.size() < static_cast<std::size_t>(kMaxCandidates); ++d) {
                // Written as a sum because the indices are unsigned and median - d could wrap.
                const bool below = median >= q1 + d;
                const bool above = median + d <= q3;
                if (!below && !above) {
                    break;
                }
                if (below) {
                    candidates_.push_back(keys_[median - d]);
                }
                if (above && candidates_.size() < static_cast<std::size_t>(kMaxCandidates)) {
                    candidates_.push_back(keys_[median + d]);
                }
            }
        } else {
            candidates_.push_back(keys_[median]);
        }
        bool tried = false;
        double lastRounded = 0;
        for (float v : candidates_) {
            // A candidate that rounds to the same step as the last one tried is skipped as nearly
            // the same plane. With a spread of 10 the scale is 5, so 2.01 and 2.05 both give 10
            // and the second is passed over.
            const double rounded = std::nearbyint(static_cast<double>(v) * quantum);
            if (tried && quantum > 0 && rounded == lastRounded) {
                continue;
            }
            tried = true;
            lastRounded = rounded;
            Flag(axis, v);
            std::uint32_t numLeft = 0;
            std::uint32_t numRight = 0;
            float leftValue = 0;
            float rightValue = 0;
            Partition(first, count, axis, v, &numLeft, &numRight, &leftValue, &rightValue, false);
            // A split that leaves one side empty would not shrink the range, and SideWeight cannot
            // take 0.
            if (numLeft == 0 || numRight == 0) {
                continue;
            }
            // Each side's expected depth is weighted by its share of the box's length. In a box
            // from 0 to 10 with four triangles a side, leftValue 6 and rightValue 4, that is (2 *
            // 6 + 2 * 6) / 10 = 2.4, so overlap between the sides raises the cost.
            const float cost =
                (SideWeight(numLeft) * (leftValue - boxMin) + SideWeight(numRight) * (boxMax - rightValue)) / extent /
                weight;
            // The strict comparison lets the earlier split win a tie: the lower axis, then the
            // candidate nearer the median.
            if (best->axis < 0 || cost < best->cost) {
                *best = Split{axis, v, leftValue, rightValue, cost};
            }
        }
    }

    // Side flags of the range's vertices against the plane at v.
    void Flag(int axis, float v)
    {
        for (std::uint32_t i : used_) {
            const float d = Coord(vertices_[i], axis) - v;
            // Bit 1 means at or below the plane, bit 2 at or above it; a vertex on the plane gets
            // both and so never makes a triangle straddle.
            side_[i] = static_cast<std::uint8_t>((d <= 0 ? 1 : 0) | (d >= 0 ? 2 : 0));
        }
    }

    // Counts (and, when `reorder`, moves left triangles first) the two
    // sides, widening each side's bound by what its straddling triangles
    // overhang.
    void Partition(std::uint32_t first, std::uint32_t count, int axis, float v, std::uint32_t* numLeft,
                   std::uint32_t* numRight, float* leftValue, float* rightValue, bool reorder)
    {
        // The bounds are the extreme coordinates themselves (not v plus an
        // overhang, which rounds) so that every vertex lies within them.
        float leftBound = v;
        float rightBound = v;
        std::uint32_t nl = 0;
        std::uint32_t nr = 0;
        if (reorder) {
            right_.clear();
        }
        for (std::uint32_t k = first; k < first + count; ++k) {
            const std::uint16_t* t = triangles_[order_[k]];
            // A bit survives only if all three corners have it. With the plane at 5, corners 3, 5,
            // 5 give 1 & 3 & 3 = 1, wholly left, and corners 3, 5, 6 give 0, straddling.
            const std::uint8_t all = side_[t[0]] & side_[t[1]] & side_[t[2]];
            bool goesLeft;
            if (all & 2) {
                goesLeft = false; // all right, or all on the plane
            } else if (all & 1) {
                goesLeft = true;
            } else {
                float right = 0;
                float left = 0;
                float highest = v;
                float lowest = v;
                for (int c = 0; c < 3; ++c) {
                    const float x = Coord(vertices_[t[c]], axis);
                    right = std::max(right, x - v);
                    left = std::max(left, v - x);
                    highest = std::max(highest, x);
                    lowest = std::min(lowest, x);
                }
                // A straddling triangle goes whole to the side it reaches further into, left on a
                // tie. With v = 5, one spanning 2 to 6 overhangs by 1 on the right and 3 on the
                // left, so it goes left and raises leftBound to 6.
                goesLeft = right <= left;
                if (goesLeft) {
                    leftBound = std::max(leftBound, highest);
                } else {
                    rightBound = std::min(rightBound, lowest);
                }
            }
            if (goesLeft) {
                if (reorder) {
                    // Writing in place is sound because first + nl never passes k, so no unread
                    // entry is overwritten. The right triangles wait in right_ until the left
                    // count is known.
                    order_[first + nl] = order_[k];
                }
                ++nl;
            } else {
                if (reorder) {
                    right_.push_back(order_[k]);
                }
                ++nr;
            }
        }
        if (reorder) {
            std::copy(right_.begin(), right_.end(), order_.begin() + first + nl);
        }
        *numLeft = nl;
        *numRight = nr;
        *leftValue = leftBound;
        *rightValue = rightBound;
    }

    const GrV3d* vertices_;
    const std::uint16_t (*triangles_)[3];
    // The caller's permutation, reordered in place; GpCollTreeBuild copies it into the map
    // afterwards.
    std::vector<std::uint32_t>& order_;
    std::vector<std::uint32_t> stamp_;
    std::vector<std::uint8_t> side_;
    std::uint32_t generation_ = 0;
    std::vector<std::uint16_t> used_;
    std::vector<float> keys_;
    std::vector<float> candidates_;
    std::vector<std::uint32_t> right_;
    std::vector<BuildNode> nodes_;
};

// Lays the build nodes out: branches in pre-order, leaves left to right.
void LayOut(const std::vector<BuildNode>& nodes, GpCollTree* tree)
{
    std::uint16_t branches = 0;
    std::uint16_t leaves = 0;
    // Each stack entry: the build node and where its index goes.
    struct Pending {
        int node;
        // These point into the parent branch in the finished block and are null for the root,
        // which no branch refers to.
        std::uint8_t* type;
        std::uint16_t* index;
    };
    std::vector<Pending> stack = {{0, nullptr, nullptr}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const BuildNode& n = nodes[static_cast<std::size_t>(p.node)];
        if (n.leaf) {
            // The narrowing loses nothing, as GpCollTreeBuild refuses more triangles than 16 bits
            // can count.
            tree->leafNodes[leaves] =
                GpCollLeafNode{static_cast<std::uint16_t>(n.count), static_cast<std::uint16_t>(n.first)};
            if (p.type) {
                *p.type = gpCOLLNODELEAF;
                *p.index = leaves;
            }
            ++leaves;
            continue;
        }
        GpCollBranchNode& b = tree->branchNodes[branches];
        if (p.type) {
            *p.type = gpCOLLNODEBRANCH;
            *p.index = branches;
        }
        ++branches;
        b.type = static_cast<std::uint16_t>(4 * n.axis);
        b.leftValue = n.leftValue;
        b.rightValue = n.rightValue;
        // Pre-order: the left subtree is numbered before the right one.
        stack.push_back({n.right, &b.rightType, &b.rightNode});
        // Pushed last so that it is popped first, which gives the order that GpCollTreeValidate
        // insists on.
        stack.push_back({n.left, &b.leftType, &b.leftNode});
    }
}

} // namespace

std::uint64_t GpCollTreeBlockSize(std::uint32_t numLeafNodes)
{
    // Every branch has two children, so there is one branch fewer than leaves; the test keeps a
    // count of 0 from wrapping.
    const std::uint64_t branches = numLeafNodes > 0 ? numLeafNodes - 1u : 0u;
    return sizeof(GpCollTree) + branches * sizeof(GpCollBranchNode) +
           std::uint64_t{numLeafNodes} * sizeof(GpCollLeafNode);
}

void GpCollTreeLayOut(GpCollTree* tree, std::uint32_t numLeafNodes)
{
    // Branches follow the header directly and leaves follow the branches. The node contents are
    // not touched, only the header, so the block must already have the size GpCollTreeBlockSize
    // gives for this count.
    auto* base = reinterpret_cast<std::uint8_t*>(tree + 1);
    tree->numLeafNodes = numLeafNodes;
    tree->branchNodes = numLeafNodes > 1 ? reinterpret_cast<GpCollBranchNode*>(base) : nullptr;
    tree->leafNodes =
        reinterpret_cast<GpCollLeafNode*>(base + (numLeafNodes > 0 ? numLeafNodes - 1 : 0) * sizeof(GpCollBranchNode));
    tree->pad = 0;
}

GpCollTree* GpCollTreeBuild(std::uint32_t numVertices, const GrV3d* vertices, std::uint32_t numTriangles,
                            const std::uint16_t (*triangles)[3], std::uint16_t* map)
{
    if (numTriangles > kGpCollTreeMaxTriangles) {
        return nullptr;
    }
    // Checked before building because the builder uses these indices unchecked on the vertices and
    // on its own per-vertex arrays.
    for (std::uint32_t t = 0; t < numTriangles; ++t) {
        for (std::uint16_t v : triangles[t]) {
            if (v >= numVertices) {
                return nullptr;
            }
        }
    }
    try {
        std::vector<std::uint32_t> order(numTriangles);
        for (std::uint32_t i = 0; i < numTriangles; ++i) {
            order[i] = i;
        }
        GrBBox box{{0, 0, 0}, {0, 0, 0}};
        bool first = true;
        for (std::uint32_t t = 0; t < numTriangles; ++t) {
            for (std::uint16_t v : triangles[t]) {
                const GrV3d& p = vertices[v];
                // The first vertex seeds both corners, so the origin the box starts from does not
                // stretch it.
                if (first) {
                    box.sup = box.inf = p;
                    first = false;
                }
                for (int a = 0; a < 3; ++a) {
                    Coord(box.sup, a) = std::max(Coord(box.sup, a), Coord(p, a));
                    Coord(box.inf, a) = std::min(Coord(box.inf, a), Coord(p, a));
                }
            }
        }
        Builder builder(numVertices, vertices, triangles, order);
        // With no triangles this still makes one empty leaf, so a built tree has at least one
        // leaf.
        builder.Build(0, numTriangles, box, 0);
        const std::vector<BuildNode>& nodes = builder.Nodes();
        const auto numLeaves = static_cast<std::uint32_t>(
            std::count_if(nodes.begin(), nodes.end(), [](const BuildNode& n) { return n.leaf; }));
        auto* tree = static_cast<GpCollTree*>(GrMalloc(static_cast<std::size_t>(GpCollTreeBlockSize(numLeaves))));
        if (!tree) {
            return nullptr;
        }
        GpCollTreeLayOut(tree, numLeaves);
        LayOut(nodes, tree);
        for (std::uint32_t k = 0; k < numTriangles; ++k) {
            map[k] = static_cast<std::uint16_t>(order[k]);
        }
        return tree;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int GpCollTreeValidate(const GpCollTree* tree, std::uint32_t numTriangles)
{
    const std::uint32_t numLeaves = tree->numLeafNodes;
    // Must come first, since the branch count below would wrap.
    if (numLeaves == 0) {
        return 0;
    }
    const std::uint32_t numBranches = numLeaves - 1;
    if ((numBranches == 0) != (tree->branchNodes == nullptr)) {
        return 0;
    }
    // Walk left to right: the leaves must come in order and tile the positions.
    std::vector<std::uint8_t> seenBranch(numBranches, 0);
    std::uint32_t nextLeaf = 0;
    std::uint32_t nextPosition = 0;
    struct Entry {
        std::uint8_t type;
        std::uint16_t index;
        int depth;
    };
    // A branch is the root whenever one exists, otherwise the single leaf is; the walks pick their
    // start the same way.
    std::vector<Entry> stack = {{static_cast<std::uint8_t>(numBranches ? gpCOLLNODEBRANCH : gpCOLLNODELEAF), 0, 0}};
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        // A deeper tree could outgrow the fixed stacks of the walks.
        if (e.depth > kGpCollTreeMaxDepth) {
            return 0;
        }
        if (e.type == gpCOLLNODELEAF) {
            if (e.index != nextLeaf || e.index >= numLeaves) {
                return 0;
            }
            const GpCollLeafNode& leaf = tree->leafNodes[e.index];
            // An empty leaf covers no positions, so its first position is not compared.
            if (leaf.firstPolygon != nextPosition && leaf.numPolygons != 0) {
                return 0;
            }
            nextPosition += leaf.numPolygons;
            ++nextLeaf;
            continue;
        }
        // Refusing a branch seen before rules out both shared subtrees and cycles, so the loop
        // ends.
        if (e.type != gpCOLLNODEBRANCH || e.index >= numBranches || seenBranch[e.index]) {
            return 0;
        }
        seenBranch[e.index] = 1;
        const GpCollBranchNode& b = tree->branchNodes[e.index];
        if (b.type != 0 && b.type != 4 && b.type != 8) {
            return 0;
        }
        stack.push_back({b.rightType, b.rightNode, e.depth + 1});
        stack.push_back({b.leftType, b.leftNode, e.depth + 1});
    }
    // The walk may end early on links that are fine in themselves, so the totals must match too:
    // no leaf, position or branch may be left over.
    return nextLeaf == numLeaves && nextPosition == numTriangles &&
                   std::all_of(seenBranch.begin(), seenBranch.end(), [](std::uint8_t s) { return s != 0; })
               ? 1
               : 0;
}

// ---- walks ------------------------------------------------------------------------------------------

int GpCollTreeForAllLineLeafNodeIntersections(const GpCollTree* tree, const GrLine* line,
                                              GpCollTreeLeafCallBack callback, void* data)
{
    const GrV3d delta = {line->end.x - line->start.x, line->end.y - line->start.y, line->end.z - line->start.z};
    struct Entry {
        std::uint8_t type;
        std::uint16_t index;
        float t0, t1; // the part of the segment still inside, as fractions of it
    };
    auto at = [&](float t, int axis) { return Coord(line->start, axis) + Coord(delta, axis) * t; };
    // Going down a level leaves at most one sibling waiting, so a tree within the depth limit
    // needs far fewer entries than this.
    Entry stack[2 * kGpCollTreeMaxDepth + 4];
    int top = 0;
    stack[top++] = {static_cast<std::uint8_t>(tree->numLeafNodes > 1 ? gpCOLLNODEBRANCH : gpCOLLNODELEAF), 0, 0.0f,
                    1.0f};
    while (top > 0) {
        Entry e = stack[--top];
        while (e.type == gpCOLLNODEBRANCH) {
            const GpCollBranchNode& b = tree->branchNodes[e.index];
            const int axis = b.type / 4;
            const float s = at(e.t0, axis);
            const float f = at(e.t1, axis);
            // Both ends of the remaining part are compared, and since a segment is straight
            // everything between them lies on the same side. This skips the other child without
            // any division.
            if (s < b.rightValue && f < b.rightValue) {
                e = {b.leftType, b.leftNode, e.t0, e.t1};
                continue;
            }
            // Strictly beyond the left bound: triangles of the left child
            // may lie on it.
            if (s > b.leftValue && f > b.leftValue) {
                e = {b.rightType, b.rightNode, e.t0, e.t1};
                continue;
            }
            const float d = Coord(delta, axis);
            // The left child takes the part at or below leftValue, the right
            // one the part at or above rightValue (with a little slack: a
            // leaf too many costs a few tests, one too few a missed hit).
            Entry left = {b.leftType, b.leftNode, e.t0, e.t1};
            Entry right = {b.rightType, b.rightNode, e.t0, e.t1};
            // A segment that gets here with no movement on the axis lies within the overlap of the
            // two bounds, so both children keep the whole range.
            if (d != 0) {
                const float tl = (b.leftValue - Coord(line->start, axis)) / d;
                const float tr = (b.rightValue - Coord(line->start, axis)) / d;
                constexpr float kSlack = 1e-4f;
                if (d > 0) {
                    // For a segment from 0 to 10 with leftValue 6 and rightValue 4, tl is 0.6 and
                    // tr 0.4: the left child keeps 0 to 0.6001 and the right one 0.3999 to 1.
                    // Running the other way, the left child is entered late instead, so its start
                    // is trimmed.
                    left.t1 = std::min(left.t1, tl + kSlack);
                    right.t0 = std::max(right.t0, tr - kSlack);
                } else {
                    left.t0 = std::max(left.t0, tl - kSlack);
                    right.t1 = std::min(right.t1, tr + kSlack);
                }
            }
            // The right child waits while the left one is followed, so leaves are reported in
            // array order and not by distance along the line.
            if (right.t0 <= right.t1 && top < static_cast<int>(std::size(stack))) {
                stack[top++] = right;
            }
            if (left.t0 > left.t1) {
                // Type 0 is neither leaf nor branch, so the leaf test below is passed over and the
                // next waiting entry is taken.
                e.type = 0;
                break;
            }
            e = left;
        }
        if (e.type == gpCOLLNODELEAF) {
            const GpCollLeafNode& leaf = tree->leafNodes[e.index];
            if (!callback(leaf.numPolygons, leaf.firstPolygon, data)) {
                return 0;
            }
        }
    }
    return 1;
}

int GpCollTreeForAllBoxLeafNodeIntersections(const GpCollTree* tree, const GrBBox* box, GpCollTreeLeafCallBack callback,
                                             void* data)
{
    struct Entry {
        std::uint8_t type;
        std::uint16_t index;
    };
    Entry stack[2 * kGpCollTreeMaxDepth + 4];
    int top = 0;
    stack[top++] = {static_cast<std::uint8_t>(tree->numLeafNodes > 1 ? gpCOLLNODEBRANCH : gpCOLLNODELEAF), 0};
    while (top > 0) {
        Entry e = stack[--top];
        while (e.type == gpCOLLNODEBRANCH) {
            const GpCollBranchNode& b = tree->branchNodes[e.index];
            const int axis = b.type / 4;
            // Touching a bound counts as overlap. With leftValue 6 and rightValue 4, a box from 5
            // to 7 enters both children and one from 6.5 to 7 only the right. Each branch tests
            // its own axis alone, so a reported leaf may still hold no triangle near the box.
            const bool left = Coord(box->inf, axis) <= b.leftValue;
            const bool right = Coord(box->sup, axis) >= b.rightValue;
            if (left) {
                if (right && top < static_cast<int>(std::size(stack))) {
                    stack[top++] = {b.rightType, b.rightNode};
                }
                e = {b.leftType, b.leftNode};
            } else if (right) {
                e = {b.rightType, b.rightNode};
            } else {
                // The box lies in a gap between the two bounds, so neither child can touch it;
                // type 0 ends the descent without a callback.
                e.type = 0;
            }
        }
        if (e.type == gpCOLLNODELEAF) {
            const GpCollLeafNode& leaf = tree->leafNodes[e.index];
            if (!callback(leaf.numPolygons, leaf.firstPolygon, data)) {
                return 0;
            }
        }
    }
    return 1;
}
