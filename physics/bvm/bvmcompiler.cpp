#include "physics/bvm/bvmcompiler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "physics/geometry/geometry.h"

#ifdef __linux__
#include <sched.h>
#endif

phBvmCompilerParams::phBvmCompilerParams(int type)
{
    splitter = {type == 0 ? 0.2f : type == 1 ? 0.05f : 0.1f, 1000, type == 1 ? 30 : 10, 5, 5};
    cost = {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f}};
    writer = {{0.5f, 0.2f, 1.0f}, {0.2f, 0.2f, 0.05f, 0.0f}, 4};
}

// ---------------------------------------------------------------------------
// Primitive sources

void phBvmPrimitiveSource::project(const phVector4& dir, const phBvmPrimitiveRecord* records, uint32_t n, float* min,
                                   float* max) const
{
    std::vector<phBvmPrimitiveRecord> copy(records, records + n);
    projectAndStore(dir, copy.data(), n, min, max);
}

void phBvmPrimitiveSource::projectMany(const phVector4* dirs, uint32_t count, const phBvmPrimitiveRecord* records,
                                       uint32_t n, float* const* out, float* lo, float* hi) const
{
    std::vector<phBvmPrimitiveRecord> copy(records, records + n);
    for (uint32_t d = 0; d < count; ++d) {
        projectAndStore(dirs[d], copy.data(), n, &lo[d], &hi[d]);
        for (uint32_t i = 0; i < n; ++i) {
            out[d][2 * i] = copy[i].min;
            out[d][2 * i + 1] = copy[i].max;
        }
    }
}

bool phBvmPrimitiveSource::splitPrimitive(const phBvmPrimitiveRecord&, const phVector4&, float,
                                          phBvmPrimitiveRecord*) const
{
    return false;
}

uint32_t phBvmMeshSource::getNumPrimitives() const
{
    uint32_t n = 0;
    for (uint32_t g = 0; g < m_count; ++g) n += m_geometries[g]->getTriangleCount();
    return n;
}

void phBvmMeshSource::fillPrimitives(phBvmPrimitiveRecord* records) const
{
    m_pieces.clear();
    for (uint32_t g = 0; g < m_count; ++g)
        for (uint32_t t = 0; t < m_geometries[g]->getTriangleCount(); ++t) *records++ = {t, g, 0.0f, 0.0f};
}

bool phBvmMeshSource::corners(const phBvmPrimitiveRecord& r, const phVector4** out, uint32_t* count,
                              phVector4 tri[3]) const
{
    if (r.source >= phBvmPieceSource) {
        const uint32_t i = r.source - phBvmPieceSource;
        if (i >= m_pieces.size() || m_pieces[i].vertices.empty()) return false;
        *out = m_pieces[i].vertices.data();
        *count = static_cast<uint32_t>(m_pieces[i].vertices.size());
        return true;
    }
    if (r.source >= m_count) return false;
    const phGeometry* g = m_geometries[r.source];
    if (r.key >= g->getTriangleCount()) return false;
    const uint16_t* t = g->getTriangle(r.key);
    for (int c = 0; c < 3; ++c) {
        if (t[c] >= g->getVertexCount()) return false;
        tri[c] = g->getVertices()[t[c]];
    }
    *out = tri;
    *count = 3;
    return true;
}

void phBvmMeshSource::projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                                      float* max) const
{
    float lo = 1.0e7f, hi = -1.0e7f;
    for (uint32_t i = 0; i < n; ++i) {
        phBvmPrimitiveRecord& r = records[i];
        const phVector4* v;
        uint32_t count;
        phVector4 tri[3];
        if (!corners(r, &v, &count, tri)) {
            // A triangle with a vertex index past the vertices: a point at the
            // origin, so that it still gets a place in the tree.
            r.min = r.max = 0.0f;
            continue;
        }
        float a = 1.0e30f, b = -1.0e30f;
        for (uint32_t c = 0; c < count; ++c) {
            const float p = phDot(dir, v[c]);
            a = std::min(a, p);
            b = std::max(b, p);
        }
        r.min = a;
        r.max = b;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    *min = lo;
    *max = hi;
}

void phBvmMeshSource::projectMany(const phVector4* dirs, uint32_t count, const phBvmPrimitiveRecord* records,
                                  uint32_t n, float* const* out, float* lo, float* hi) const
{
    for (uint32_t d = 0; d < count; ++d) {
        lo[d] = 1.0e7f;
        hi[d] = -1.0e7f;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const phBvmPrimitiveRecord& r = records[i];
        if (r.source < m_count) {
            // A triangle whose corners are all there: projected straight
            // from the mesh, as below.
            const phGeometry* g = m_geometries[r.source];
            if (r.key < g->getTriangleCount()) {
                const uint16_t* t = g->getTriangle(r.key);
                const uint32_t vertices = g->getVertexCount();
                if (t[0] < vertices && t[1] < vertices && t[2] < vertices) {
                    const phVector4* vs = g->getVertices();
                    const phVector4 c0 = vs[t[0]], c1 = vs[t[1]], c2 = vs[t[2]];
                    for (uint32_t d = 0; d < count; ++d) {
                        const float p0 = phDot(dirs[d], c0), p1 = phDot(dirs[d], c1), p2 = phDot(dirs[d], c2);
                        const float a = std::min(std::min(std::min(1.0e30f, p0), p1), p2);
                        const float b = std::max(std::max(std::max(-1.0e30f, p0), p1), p2);
                        out[d][2 * i] = a;
                        out[d][2 * i + 1] = b;
                        lo[d] = std::min(lo[d], a);
                        hi[d] = std::max(hi[d], b);
                    }
                    continue;
                }
            }
        }
        const phVector4* v;
        uint32_t corner;
        phVector4 tri[3];
        if (!corners(r, &v, &corner, tri)) {
            for (uint32_t d = 0; d < count; ++d) out[d][2 * i] = out[d][2 * i + 1] = 0.0f;
            continue;
        }
        for (uint32_t d = 0; d < count; ++d) {
            float a = 1.0e30f, b = -1.0e30f;
            for (uint32_t c = 0; c < corner; ++c) {
                const float p = phDot(dirs[d], v[c]);
                a = std::min(a, p);
                b = std::max(b, p);
            }
            out[d][2 * i] = a;
            out[d][2 * i + 1] = b;
            lo[d] = std::min(lo[d], a);
            hi[d] = std::max(hi[d], b);
        }
    }
}

// Walks the polygon's edges: a corner on the kept side (or on the plane)
// stays, and where an edge crosses the plane the crossing is added.
bool phBvmMeshSource::splitPrimitive(const phBvmPrimitiveRecord& record, const phVector4& normal, float distance,
                                     phBvmPrimitiveRecord* out) const
{
    const phVector4* v;
    uint32_t count;
    phVector4 tri[3];
    if (!corners(record, &v, &count, tri)) return false;
    Piece piece;
    piece.vertices.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        const phVector4& p = v[i];
        const phVector4& q = v[(i + 1) % count];
        const float dp = phDot(normal, p) - distance, dq = phDot(normal, q) - distance;
        if (dp >= 0.0f) piece.vertices.push_back(p);
        if (dp * dq < 0.0f) piece.vertices.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    if (piece.vertices.empty()) return false;
    uint32_t property0;
    getProperties(record, &property0);
    piece.subGeometry = property0;
    m_pieces.push_back(std::move(piece));
    *out = record;
    out->source = phBvmPieceSource + static_cast<uint32_t>(m_pieces.size() - 1);
    return true;
}

int phBvmMeshSource::getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const
{
    if (record.source < phBvmPieceSource) {
        *property0 = record.source;
    } else {
        const uint32_t i = record.source - phBvmPieceSource;
        *property0 = i < m_pieces.size() ? m_pieces[i].subGeometry : 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sharing out at a split.

void phBvmCompiler::shareOut(const phBvmPrimitiveRecord* records, const float* secondary, uint32_t n, float s1,
                             float s2, uint32_t leftTarget, uint32_t maxCuts, uint8_t* sides, uint32_t* sharedOrder)
{
    uint32_t leftCount = 0, shared = 0, cuts = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float lo = records[i].min, hi = records[i].max;
        if (lo < s1) {
            if (!(hi > s2)) {
                sides[i] = BVMSIDE_LEFT;
                ++leftCount;
            } else if (cuts < maxCuts) {
                sides[i] = BVMSIDE_CUT;
                ++cuts;
                ++leftCount;
            } else {
                // No piece left to cut with: the side it overhangs less.
                const bool left = hi - s2 <= s1 - lo;
                sides[i] = left ? BVMSIDE_LEFT : BVMSIDE_RIGHT;
                leftCount += left;
            }
        } else if (hi > s2) {
            sides[i] = BVMSIDE_RIGHT;
        } else {
            sharedOrder[shared++] = i;
        }
    }
    // Inside both children's ranges: the left side takes them in their order
    // along the secondary axis until it holds what the split was rated with,
    // the right side the rest, so that each side gets one end of that axis.
    std::sort(sharedOrder, sharedOrder + shared, [&](uint32_t x, uint32_t y) {
        return secondary[x] != secondary[y] ? secondary[x] < secondary[y] : x < y;
    });
    for (uint32_t j = 0; j < shared; ++j) {
        const uint32_t i = sharedOrder[j];
        if (leftCount < leftTarget) {
            sides[i] = BVMSIDE_LEFT;
            ++leftCount;
        } else {
            sides[i] = BVMSIDE_RIGHT;
        }
    }
}

// ---------------------------------------------------------------------------
// Compiler.  The tree is built top-down into node records taken from two
// fixed pools in the work buffer (inner and terminal nodes), and written
// back to front.  A node's frame (rescale, base, property, what its
// ancestors' bounds already say) is decided on the way down, and the build
// finishes the right subtree, then the left one, then the node: the order
// in which the code is written back to front.  So each node is written the
// moment it is finished, while its record is still at hand, and its slot
// goes back to its pool; the pools only ever hold the nodes on the path
// from the root to the one being built.

namespace {

constexpr int32_t kIntMax = 255 * 65536 - 1;
// Past this depth a node splits at the median without cutting, which bounds
// the recursion whatever the cost function makes of a hostile mesh.
constexpr int kMedianDepth = 160;
constexpr uint32_t kInnerNodes = 4096, kTerminalNodes = 4096;
constexpr uint32_t kInnerNodeBytes = 248, kTerminalNodeBytes = 188;
// Sweeps over up to this many primitives rate every position.
constexpr uint32_t kPositionTerms = 2048;
// Slots beyond the open list's own in its room: the list moves back to the
// start of the room once every this many values.
constexpr uint32_t kOpenRoom = 1024;
// The smallest subtree planned on a second thread.
constexpr uint32_t kHelperMin = 2048;
constexpr uint32_t kNone = phBvmNoNode;
constexpr uint32_t kTerminalRef = phBvmTerminalNode; // node reference tag: terminal pool

// The splitter's directions: unit vector, weight, and the opcode direction
// with the same signs (the table's order is not the opcode order).
struct SplitDirection {
    phVector4 unit;
    float weight;
    int opcode;
    int axes; // non-zero components
};

constexpr float kDirectionTable[13][4] = {
    {1, 0, 0, 0.0f},   {0, 1, 0, 0.0f},   {0, 0, 1, 0.0f},    {0, 1, 1, 0.2f},   {1, 0, 1, 0.2f},
    {1, 1, 0, 0.2f},   {0, 1, -1, 0.25f}, {1, 0, -1, 0.25f},  {1, -1, 0, 0.25f}, {1, 1, 1, 0.3f},
    {1, 1, -1, 0.32f}, {1, -1, 1, 0.32f}, {1, -1, -1, 0.34f},
};

// Opcode direction of a vector by the signs of its components (above 0.1
// positive, below -0.1 negative).
int opcodeDirection(const phVector4& d)
{
    const auto sign = [](float c) { return c > 0.1f ? 1 : c < -0.1f ? -1 : 0; };
    for (int k = 0; k < 13; ++k) {
        const phBvmDirection& o = phBvmDirections[k];
        if (o.sx == sign(d.x) && o.sy == sign(d.y) && o.sz == sign(d.z)) return k;
    }
    return 0;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One primitive (a triangle or a convex piece) while compiling: its record's
// source and property 0 (8 bytes: eight to a cache line).  Its key and its
// projections onto the axes are kept in arrays of their own by item id, which
// the sorts and sweeps gather from; its integer box is worked out from its
// projections where a node of one or two primitives needs it (the items are
// made at the root and read again only near the leaves, so the fewer bytes
// they take, the fewer lines go there and back).
struct Item {
    uint32_t source, prop;
};
static_assert(sizeof(Item) == 8, "items are 8 bytes");
struct Projection {
    float min, max;
};
static_assert(sizeof(Projection) == 2 * sizeof(float), "projections are read as pairs of floats");

// A swept primitive: projection, key, and the item it is.
struct Entry {
    float min, max;
    uint32_t key, id;
};

// What a node needs of its primitives before it splits: the smallest
// projected minimum and the largest projected maximum along each axis and the
// ranges of keys and property 0; which axis orders the range keeps (bit a:
// axisEntries[a] holds its primitives in order along axis a) and which axes
// its parent swept.
struct RangeStats {
    float low[3], top[3];
    uint32_t kmin, kmax, pmin, pmax;
    uint8_t orders, swept;
};

struct NodeFrame {
    int32_t off[3];
    int32_t shift;
    uint32_t base;
    uint32_t prop;
    int32_t known[3][2]; // integer interval [lo, hi) the ancestors' bounds and planes already say
};

// What inner and terminal nodes share: its frame and how it differs from
// the parent's, its integer extent.
struct NodeCommon {
    NodeFrame frame; // after the node's own rescale, base and property
    uint32_t parentBase;
    uint8_t setBase, setProp;
    uint8_t boundFlags; // bit a: a bound on axis a; bit 3 + a (terminals): in the 24-bit form
    int32_t lo[3], hi[3];
};

struct InnerNode : NodeCommon {
    uint32_t childPos[2];                  // where a written child's code starts (bytes from the end)
    int32_t cell0[3];                      // rescale offsets (cells of the parent's level)
    uint8_t dir, rescaleBits, left, right; // table direction, bits gained, plane bytes L and R
};

struct TerminalNode : NodeCommon {
    uint32_t key, prop;
    float extent[3]; // the primitive's extent along each axis (shape units)
};

static_assert(sizeof(InnerNode) <= kInnerNodeBytes && alignof(InnerNode) <= 4, "inner nodes fit their pool slots");
static_assert(sizeof(TerminalNode) <= kTerminalNodeBytes && alignof(TerminalNode) <= 4,
              "terminal nodes fit their pool slots");

// Fixed pool of node slots of `Stride` bytes; freed ones are stacked.
template <typename Node, uint32_t Stride>
struct NodePool {
    uint8_t* slots = nullptr;
    std::vector<uint32_t> freed; // the slot freed last on top
    uint32_t used = 0;

    uint32_t fresh = 0; // slots [fresh, count) were never handed out
    uint32_t count = 0;

    // Slots are handed out from the freed ones first, the one freed last
    // first, then in index order from the part never used, so the pool memory
    // is only touched as it is needed.  The stack of freed slots is kept
    // apart from them, so that taking one does not wait on reading it.
    void init(uint8_t* memory, uint32_t n)
    {
        slots = memory;
        count = n;
        fresh = 0;
        freed.clear();
        freed.reserve(n);
    }
    Node* at(uint32_t i) const { return reinterpret_cast<Node*>(slots + size_t{i} * Stride); }
    // kNone when the pool is empty.
    uint32_t take()
    {
        uint32_t i;
        if (!freed.empty()) {
            i = freed.back();
            freed.pop_back();
        } else if (fresh < count) {
            i = fresh++;
        } else {
            return kNone;
        }
        new (at(i)) Node;
        ++used;
        return i;
    }
    void give(uint32_t i)
    {
        freed.push_back(i);
        --used;
    }
};

// The candidate a node splits at: direction (table index), the number of
// primitives (in projected-minimum order) the split was rated with on the
// left, how many of those with the largest maxima are cut, and the right
// child's lower value s1 and the left child's upper value s2.
struct Choice {
    int dir = 0;
    uint32_t left = 0;
    uint32_t cuts = 0;
    float s1 = 0.0f, s2 = 0.0f;
    float cost = 1.0e7f;
};

// Scratch array of trivial records, left uninitialised: a compile writes
// every entry before reading it.
// It can also stand for another compile's array (alias), owning nothing.
template <typename T>
struct Scratch {
    std::unique_ptr<T[]> own;
    T* p = nullptr;
    void allocate(uint32_t n)
    {
        own.reset(new T[n]);
        p = own.get();
    }
    void alias(T* q)
    {
        own.reset();
        p = q;
    }
    T* data() const { return p; }
    T* begin() const { return p; }
    T& operator[](size_t i) const { return p[i]; }
};

// What a node's split depends on, worked out ahead of the build by a
// planner (see Builder::plan): the node's integer box, key and property
// ranges, its choice, and how the partition divided it.
struct Plan {
    int32_t lo[3], hi[3];
    uint32_t kmin, kmax, pmin, pmax;
    Choice choice;
    uint32_t nl, nr;
    float leftTop, rightBottom;
};

// What the rating of a sweep position takes from the node and the direction.
struct PositionTerms {
    float a, over, scale, inv, weight, fewKeys, uncut;
    float w[4];
};

// v where c holds, else +0 (as bits, so that the loops vectorize).
inline float onlyIf(bool c, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0u - static_cast<uint32_t>(c);
    std::memcpy(&v, &bits, sizeof bits);
    return v;
}

// For the positions [1, count) of a sweep that rates every one, with u and
// the left side's top by position: the base term, the full rating's P term
// and the rating of the candidate that cuts nothing, with phBvmSplitCost's
// operations in their order and each choice made by selecting between values
// worked out, so that the loop vectorises.  The keys span fewer than 16 values
// before position `few`.
template <bool Inside>
void ratePositions(const PositionTerms& t, int count, int few, const float* __restrict uAt,
                   const float* __restrict topAt, float* __restrict baseAt, float* __restrict upperAt,
                   float* __restrict ratingAt)
{
    const float a = t.a, over = t.over, scale = t.scale, inv = t.inv, weight = t.weight, fewKeys = t.fewKeys;
    const float uncut = t.uncut, w1 = t.w[1], w2 = t.w[2], w3 = t.w[3];
    const auto P = [w3](float x) {
        const float x2 = x * x, x4 = x2 * x2;
        return onlyIf(x > 0.0f, (1500.0f * x4 * x4 + 3.0f * x4 + 2.9f * x2) * w3);
    };
    for (int i = 1; i < count; ++i) {
        const float d = std::fabs(static_cast<float>(i) - static_cast<float>(count - i)) * inv;
        float balance;
        if constexpr (Inside) {
            const float e = (d - 0.75f) * 6.0f;
            balance = onlyIf(e >= 0.0f, e * e * e * e * w2);
        } else {
            const float d2 = d * d, d4 = d2 * d2;
            balance = d4 * d4 * w2;
        }
        const float u = uAt[i];
        const float base = P((u - a + over) * scale - 0.5f) + weight + onlyIf(i < few, fewKeys);
        const float upper = P((u - a - over) * scale - 0.5f);
        baseAt[i] = base;
        upperAt[i] = upper;
        ratingAt[i] = base + (upper + (topAt[i] - u) * scale * w1 + uncut + balance);
    }
}

struct PlanJob;
struct PlanQueue;

struct Builder {
    const phBvmCompilerParams& params;
    const phBvmPrimitiveSource& source;
    float offset[3];
    float scale;
    int32_t pad; // integer units every primitive is widened by on each side
    uint32_t piecesLeft;
    int totalBits; // bit length of the primitive count
    bool failed = false;
    SplitDirection dirs[13];
    phBvmCodeBuffer out;

    // Primitives: the items (pieces appended as they are cut) with their
    // projections, and the ranges of item ids the nodes work on.  A node works
    // on ids[b, e) with everything past e free: it puts its left child's ids
    // first and its right child's after them, builds the right child there
    // and then the left one.
    Scratch<Item> items;    // room for the primitives and the pieces
    Scratch<uint32_t> keys; // each item's key
    uint32_t itemCount = 0;
    // Projections onto the axes by item id.  Diagonals are swept far less
    // often: a node projects its items onto one when it needs it.
    Scratch<Projection> proj[3];
    Scratch<uint32_t> ids, scratchIds, sharedOrder;
    // Entries along each axis: a node's range [b, e) of axisEntries[a] holds
    // its primitives ordered along axis a, kept through the splits so that no
    // node sorts along an axis again (a split keeps either side's order).
    // A split divides each order in place, its right side's entries set
    // apart in `entries` meanwhile, and leaves the one it was placed by
    // (divided already) as it is.
    Scratch<Entry> axisEntries[3];
    Scratch<Entry> entries, scratchEntries; // along a diagonal; gathering room
    Scratch<uint8_t> sideOf;                // by item id, while a node partitions
    // The splitter's settings as the sweeps use them.
    bool prune = false; // no cost weight is negative
    uint32_t maxActive = 1, window = 0;
    bool oneProperty = false; // every primitive has property 0 = property
    uint32_t property = 0;
    const RangeStats* nodeStats = nullptr; // of the node choosing its split
    uint8_t nodeOrders = 0;                // the axis orders it has
    uint8_t nodeSwept = 0;                 // the axes it swept
    const Plan* replay = nullptr;          // the plans build() takes in turn, if any
    // Planning on a second thread.
    std::unique_ptr<PlanQueue> queue;
    uint32_t helpLeft = 0;     // primitives still to hand over
    uint32_t helpMin = 0;      // the smallest subtree worth handing over
    uint32_t itemsAtStart = 0; // items before any piece
    uint32_t plainItems = 0;   // items [0, plainItems) have key = id and source 0
    uint32_t keyOf(uint32_t id) const { return id < plainItems ? id : keys[id]; }
    // A planner's own: its plans and share records.
    std::vector<Plan> plans;
    Scratch<phBvmPrimitiveRecord> shareStore;
    phBvmPrimitiveRecord* shareRecords = nullptr; // the work buffer's records, free once the items are made
    Scratch<float> shareSecondary;
    Scratch<uint8_t> sides;
    std::vector<float> openMax; // room for the sweep's open list (see sweep)
    // A sweep's terms by position (five runs of kPositionTerms).
    std::vector<float> positionTerms = std::vector<float>(5 * kPositionTerms);
    int lastSorted = -1; // diagonal entries were last ordered along
    // A node of two primitives: the direction of its best candidate so far and
    // the pair projected onto it.
    int pairChosen = -1;
    Entry pairProjected[2];
    // The source when it is exactly the mesh source (whose polygons a node of
    // two primitives projects itself), else null; the polygons of the items
    // `id` (a pair's, in the order of its ids).
    const phBvmMeshSource* mesh = nullptr;
    struct {
        uint32_t id[2] = {kNone, kNone};
        bool valid[2];
        const phVector4* corners[2];
        uint32_t count[2];
        phVector4 tri[2][3];
    } pairCorners;
    // The axis whose order the partition placed the split by (its left side
    // first), with the sides' largest maxima along it; -1 if none.
    int placedAlong = -1;
    float placedTop[2] = {};

    // Slots as large as the nodes, inside the room the work buffer keeps
    // for each pool: the fewer cache lines a node spans, the fewer misses.
    NodePool<InnerNode, sizeof(InnerNode)> inner;
    NodePool<TerminalNode, sizeof(TerminalNode)> terminals;
    uint32_t root = kNone;

    Builder(const phBvmCompilerParams& p, const phBvmPrimitiveSource& s, uint32_t capacity)
        : params(p), source(s), out(capacity)
    {
        for (int k = 0; k < 13; ++k) {
            const float* t = kDirectionTable[k];
            dirs[k].unit = phNormalize(phVector4(t[0], t[1], t[2]));
            dirs[k].weight = t[3];
            dirs[k].opcode = opcodeDirection(dirs[k].unit);
            dirs[k].axes = (t[0] != 0) + (t[1] != 0) + (t[2] != 0);
        }
    }

    NodeCommon* common(uint32_t ref) const
    {
        return ref & kTerminalRef ? static_cast<NodeCommon*>(terminals.at(ref & ~kTerminalRef))
                                  : static_cast<NodeCommon*>(inner.at(ref));
    }

    // Integer coordinate of a value along axis a, moved by `widen` units.
    // A value that is not a number (a corner that is not one) goes to 0.
    int32_t toInteger(int a, float v, int32_t widen) const
    {
        const double d = (double{v} - offset[a]) * scale;
        if (!(d > -1.0e15 && d < 1.0e15)) {
            const double x = std::floor(d) + widen;
            if (!(x >= 0.0)) return 0;
            return static_cast<int32_t>(std::min(x, double{kIntMax}));
        }
        // Within 2^53 the floor is the truncation, one less below zero where
        // it cut anything off.
        int64_t x = static_cast<int64_t>(d);
        x -= static_cast<double>(x) > d;
        x += widen;
        return x < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(x, kIntMax));
    }

    // Integer box of an item from its axis projections, widened by the pad.
    void integerBox(uint32_t id, int32_t lo[3], int32_t hi[3]) const
    {
        for (int a = 0; a < 3; ++a) {
            const Projection& p = proj[a][id];
            lo[a] = toInteger(a, p.min, -pad);
            hi[a] = toInteger(a, p.max, pad);
        }
    }

    // Appends the item of a record just cut; its id.
    uint32_t addPiece(const phBvmPrimitiveRecord& r)
    {
        const uint32_t id = itemCount++;
        items[id] = {r.source, 0};
        keys[id] = r.key;
        source.getProperties(r, &items[id].prop);
        for (int k = 0; k < 3; ++k) proj[k][id] = projectOne(k, r);
        return id;
    }

    Projection projectOne(int k, const phBvmPrimitiveRecord& r) const
    {
        phBvmPrimitiveRecord copy = r;
        float lo, hi;
        source.projectAndStore(dirs[k].unit, &copy, 1, &lo, &hi);
        return {copy.min, copy.max};
    }

    // shareRecords[0, n) := the records of ids[b, e) with their projections
    // onto direction k.
    void recordsAlong(int k, uint32_t b, uint32_t e)
    {
        const uint32_t n = e - b;
        if (k < 3) {
            const Projection* p = proj[k].data();
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t id = ids[b + i];
                shareRecords[i] = {keys[id], items[id].source, p[id].min, p[id].max};
            }
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t id = ids[b + i];
            shareRecords[i] = {keys[id], items[id].source, 0.0f, 0.0f};
        }
        float lo, hi;
        source.projectAndStore(dirs[k].unit, shareRecords, n, &lo, &hi);
    }

    // The range's entries along direction k into dst[0, n), ordered by
    // projected minimum, ties in the order of the range.
    // A diagonal is sorted into `entries` and gathered in scratchEntries; an
    // axis (whose sorted entries go to its own order) in `entries`, so that
    // scratchEntries is only touched where big nodes sweep diagonals.
    void sortAlong(int k, uint32_t b, uint32_t e, Entry* dst)
    {
        const uint32_t n = e - b;
        Entry* scratch = k < 3 ? entries.data() : scratchEntries.data();
        if (k >= 3) recordsAlong(k, b, e);
        // Whether the range is in order already (a mesh made row by row often
        // is, along one axis; a flat one is along its normal): then the sort
        // leaves it as it is, and it is gathered straight into dst.  The look
        // stops at the first pair out of order.
        const Projection* p = k < 3 ? proj[k].data() : nullptr;
        const auto minOf = [&](uint32_t i) { return k < 3 ? p[ids[b + i]].min : shareRecords[i].min; };
        uint32_t previous = 0;
        bool ordered = true;
        for (uint32_t i = 0; i < n && ordered; ++i) {
            const uint32_t order = sortOrder(minOf(i));
            ordered = order >= previous;
            previous = order;
        }
        Entry* gathered = n < 64 || ordered ? dst : scratch;
        if (k < 3) {
            for (uint32_t i = b; i < e; ++i) {
                const uint32_t id = ids[i];
                gathered[i - b] = {p[id].min, p[id].max, keyOf(id), id};
            }
        } else {
            for (uint32_t i = 0; i < n; ++i)
                gathered[i] = {shareRecords[i].min, shareRecords[i].max, shareRecords[i].key, ids[b + i]};
        }
        if (ordered) {
            // In place already.
        } else if (n < 64) {
            // Insertion sort: stable, and no temporary buffer for a few entries.
            for (uint32_t i = 1; i < n; ++i) {
                const Entry x = dst[i];
                const uint32_t key = sortOrder(x.min);
                uint32_t j = i;
                for (; j > 0 && key < sortOrder(dst[j - 1].min); --j) dst[j] = dst[j - 1];
                dst[j] = x;
            }
        } else {
            radixSort(scratch, dst, n);
        }
    }

    // The entries of a node's range (of more than two primitives) along
    // direction k: the kept axis order, or a diagonal's sorted into `entries`.
    const Entry* along(int k, uint32_t b, uint32_t e)
    {
        if (k < 3) return axisEntries[k].data() + b;
        if (lastSorted != k) sortAlong(k, b, e, entries.data());
        lastSorted = k;
        return entries.data();
    }

    // After a split into ids[b, m) and ids[m, end): the children's ranges of
    // the axis orders in `keep` (orders the node has), in place.  Each side
    // keeps its order from the node's when the split moved primitives whole
    // and kept their order in the range; after cuts or a fallback to halves
    // the children sort again.
    // Also leaves the children's RangeStats (left, right) in sub; false when
    // the children are too small to keep orders (they find their stats alone).
    bool splitAxisOrders(uint32_t b, uint32_t e, uint32_t m, uint32_t end, bool resort, uint8_t keep, RangeStats sub[2])
    {
        if (m - b <= 2 && end - m <= 2) return false; // nodes that small keep no orders
        if (resort) {
            for (int a = 0; a < 3; ++a) {
                if (!(keep & (1 << a))) continue;
                sortAlong(a, b, m, axisEntries[a].data() + b);
                sortAlong(a, m, end, axisEntries[a].data() + m);
            }
            statsOf(b, m, keep, 0, &sub[0]);
            statsOf(m, end, keep, 0, &sub[1]);
            return true;
        }
        // Each kept order is divided in one pass, which finds the sides'
        // largest maxima along it on the way (and the sides' keys along the
        // first one divided), while the entries are at hand.
        uint8_t divided = 0;
        bool keysKnown = false;
        for (int a = 0; a < 3; ++a) {
            if (!(keep & (1 << a))) continue;
            Entry* order = axisEntries[a].data();
            if (a == placedAlong) {
                divided |= static_cast<uint8_t>(1 << a);
                for (int side = 0; side < 2; ++side) {
                    sub[side].top[a] = placedTop[side];
                    sub[side].low[a] = order[side ? m : b].min;
                }
                continue;
            }
            float top[2];
            if (keysKnown || e != end) {
                divideOrder<false>(order, b, e, top, nullptr, nullptr);
            } else {
                uint32_t kmin[2], kmax[2];
                divideOrder<true>(order, b, e, top, kmin, kmax);
                for (int side = 0; side < 2; ++side) {
                    sub[side].kmin = kmin[side];
                    sub[side].kmax = kmax[side];
                }
                keysKnown = true;
            }
            if (e != end) continue;
            divided |= static_cast<uint8_t>(1 << a);
            for (int side = 0; side < 2; ++side) {
                sub[side].top[a] = top[side];
                sub[side].low[a] = order[side ? m : b].min;
            }
        }
        // (A child of two primitives or fewer keeps no orders: it finds what
        // it needs alone.)
        if (m - b > 2) statsOf(b, m, keep, divided, &sub[0], keysKnown);
        if (end - m > 2) statsOf(m, end, keep, divided, &sub[1], keysKnown);
        return true;
    }

    // Divides the order order[b, e) in place into the entries whose items
    // sideOf puts left, then the rest, each keeping their order; top[side]
    // gets each side's largest maximum and, with Keys, kmin and kmax each
    // side's key range.  The left ones move down in the range (an entry is
    // only ever written at or before its own place, once read), the right
    // ones to `entries` and then after them.
    template <bool Keys>
    void divideOrder(Entry* order, uint32_t b, uint32_t e, float top[2], uint32_t kmin[2], uint32_t kmax[2]) const
    {
        const uint8_t* side = sideOf.data();
        const Entry* from = order;
        Entry* l = order + b;
        Entry* const rights = entries.data();
        Entry* r = rights;
        float topL = -1.0e30f, topR = -1.0e30f;
        uint32_t kminL = 0xFFFFFFFFu, kmaxL = 0, kminR = 0xFFFFFFFFu, kmaxR = 0;
        for (uint32_t i = b; i < e; ++i) {
            // The entry moves as one 16-byte block.
            uint8_t x[sizeof(Entry)];
            std::memcpy(x, &from[i], sizeof x);
            const float mx = from[i].max;
            const bool left = side[from[i].id] == phBvmCompiler::BVMSIDE_LEFT;
            std::memcpy(left ? l : r, x, sizeof x);
            l += left;
            r += !left;
            // (A projection is never NaN, so -1e30 in the other side's lane
            // never wins.)
            topL = std::max(topL, left ? mx : -1.0e30f);
            topR = std::max(topR, left ? -1.0e30f : mx);
            if constexpr (Keys) {
                const uint32_t key = from[i].key;
                kminL = std::min(kminL, left ? key : 0xFFFFFFFFu);
                kmaxL = std::max(kmaxL, left ? key : 0u);
                kminR = std::min(kminR, left ? 0xFFFFFFFFu : key);
                kmaxR = std::max(kmaxR, left ? 0u : key);
            }
        }
        std::memcpy(l, rights, size_t(r - rights) * sizeof(Entry));
        top[0] = topL;
        top[1] = topR;
        if constexpr (Keys) {
            kmin[0] = kminL;
            kmax[0] = kmaxL;
            kmin[1] = kminR;
            kmax[1] = kmaxR;
        }
    }

    // The stats of a range keeping the axis orders in `orders` (the other
    // axes are read from the projections) into *out, whose extent along the
    // axes in `known` is set already (and its key range too with keysKnown).
    void statsOf(uint32_t b, uint32_t e, uint8_t orders, uint8_t known, RangeStats* out, bool keysKnown = false) const
    {
        RangeStats& st = *out;
        st.orders = orders;
        st.swept = 7;
        // The keys are read from a kept order, along with its maxima where
        // those are still to be found.
        const uint8_t toFind = static_cast<uint8_t>(orders & ~known);
        const int keyed = toFind & 1   ? 0
                          : toFind & 2 ? 1
                          : toFind & 4 ? 2
                          : orders & 1 ? 0
                          : orders & 2 ? 1
                          : orders & 4 ? 2
                                       : -1;
        bool keysFound = keysKnown;
        uint32_t kmin = keysKnown ? out->kmin : 0xFFFFFFFFu, kmax = keysKnown ? out->kmax : 0;
        for (int a = 0; a < 3; ++a) {
            if (known & (1 << a)) continue;
            if (orders & (1 << a)) {
                // Four running maxima, so that each waits on its own (a
                // projection is never NaN, so the order does not change the
                // largest).
                const Entry* list = axisEntries[a].data();
                float top[4] = {-1.0e30f, -1.0e30f, -1.0e30f, -1.0e30f};
                uint32_t i = b;
                if (a == keyed) {
                    for (; i + 4 <= e; i += 4)
                        for (int j = 0; j < 4; ++j) {
                            top[j] = std::max(top[j], list[i + j].max);
                            kmin = std::min(kmin, list[i + j].key);
                            kmax = std::max(kmax, list[i + j].key);
                        }
                    for (; i < e; ++i) {
                        top[0] = std::max(top[0], list[i].max);
                        kmin = std::min(kmin, list[i].key);
                        kmax = std::max(kmax, list[i].key);
                    }
                    keysFound = true;
                } else {
                    for (; i + 4 <= e; i += 4)
                        for (int j = 0; j < 4; ++j) top[j] = std::max(top[j], list[i + j].max);
                    for (; i < e; ++i) top[0] = std::max(top[0], list[i].max);
                }
                st.top[a] = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
                st.low[a] = list[b].min;
            } else {
                // Gathered by id, into four running extremes as above.
                const Projection* p = proj[a].data();
                float low[4] = {1.0e30f, 1.0e30f, 1.0e30f, 1.0e30f};
                float top[4] = {-1.0e30f, -1.0e30f, -1.0e30f, -1.0e30f};
                uint32_t i = b;
                for (; i + 4 <= e; i += 4)
                    for (int j = 0; j < 4; ++j) {
                        const Projection q = p[ids[i + j]];
                        low[j] = std::min(low[j], q.min);
                        top[j] = std::max(top[j], q.max);
                    }
                for (; i < e; ++i) {
                    const Projection q = p[ids[i]];
                    low[0] = std::min(low[0], q.min);
                    top[0] = std::max(top[0], q.max);
                }
                st.low[a] = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
                st.top[a] = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
            }
        }
        if (!keysFound && keyed >= 0) {
            const Entry* list = axisEntries[keyed].data();
            for (uint32_t i = b; i < e; ++i) {
                kmin = std::min(kmin, list[i].key);
                kmax = std::max(kmax, list[i].key);
            }
        } else if (!keysFound) {
            for (uint32_t i = b; i < e; ++i) {
                kmin = std::min(kmin, keyOf(ids[i]));
                kmax = std::max(kmax, keyOf(ids[i]));
            }
        }
        st.kmin = kmin;
        st.kmax = kmax;
        if (oneProperty) {
            st.pmin = st.pmax = property;
        } else {
            uint32_t pmin = 0xFFFFFFFFu, pmax = 0;
            for (uint32_t i = b; i < e; ++i) {
                const uint32_t p = items[ids[i]].prop;
                pmin = std::min(pmin, p);
                pmax = std::max(pmax, p);
            }
            st.pmin = pmin;
            st.pmax = pmax;
        }
    }

    // The node being split keeps its order along axis k (sorting it now if
    // the range dropped it).
    void ensureOrder(int k, uint32_t b, uint32_t e)
    {
        if (nodeOrders & (1 << k)) return;
        sortAlong(k, b, e, axisEntries[k].data() + b);
        nodeOrders |= static_cast<uint8_t>(1 << k);
    }

    // Stable sort of src[0, n) by minimum into dst (src is scratch): least
    // significant digit first counting passes over the float's bits turned
    // into an unsigned order.  Large ranges use 11, 11 and 10 bit digits,
    // smaller ones four 8-bit digits so the counting tables stay small to
    // clear and sum; either way the order is the same.  A pass in which every
    // entry has the same digit is skipped.
    static uint32_t sortOrder(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u ^ ((u >> 31) ? 0xFFFFFFFFu : 0x80000000u);
    }
    // The float whose sortOrder is u.
    static float fromSortOrder(uint32_t u)
    {
        u ^= (u >> 31) ? 0x80000000u : 0xFFFFFFFFu;
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }

    template <int Passes, int Bits>
    static void radixPasses(Entry* src, Entry* dst, uint32_t n)
    {
        constexpr uint32_t kBuckets = 1u << Bits;
        constexpr int kLastBits = 32 - Bits * (Passes - 1);
        uint32_t count[Passes][kBuckets];
        std::memset(count, 0, sizeof count);
        const auto digit = [](uint32_t u, int pass) {
            return pass == Passes - 1 ? (u >> (Bits * pass)) & ((1u << kLastBits) - 1)
                                      : (u >> (Bits * pass)) & (kBuckets - 1);
        };
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t u = sortOrder(src[i].min);
            for (int pass = 0; pass < Passes; ++pass) ++count[pass][digit(u, pass)];
        }
        Entry* from = src;
        Entry* to = dst;
        for (int pass = 0; pass < Passes; ++pass) {
            uint32_t* c = count[pass];
            if (c[digit(sortOrder(from[0].min), pass)] == n) continue;
            const uint32_t buckets = pass == Passes - 1 ? (1u << kLastBits) : kBuckets;
            uint32_t sum = 0;
            for (uint32_t d = 0; d < buckets; ++d) {
                const uint32_t t = c[d];
                c[d] = sum;
                sum += t;
            }
            for (uint32_t i = 0; i < n; ++i) to[c[digit(sortOrder(from[i].min), pass)]++] = from[i];
            std::swap(from, to);
        }
        if (from != dst) std::copy(from, from + n, dst);
    }

    static void radixSort(Entry* src, Entry* dst, uint32_t n)
    {
        if (n >= 16384)
            radixPasses<3, 11>(src, dst, n);
        else
            radixPasses<4, 8>(src, dst, n);
    }

    // A node of two primitives keeps no axis orders: its two entries along
    // direction k, in order.
    // The polygons of the pair ids[b, b + 2) from the mesh.
    void loadPair(uint32_t b)
    {
        for (int j = 0; j < 2; ++j) {
            const uint32_t id = ids[b + j];
            // (An item below plainItems is triangle `id` of sub-geometry 0:
            // its polygon is looked up without reading its key and item.)
            const phBvmPrimitiveRecord r = id < plainItems
                                               ? phBvmPrimitiveRecord{id, 0, 0.0f, 0.0f}
                                               : phBvmPrimitiveRecord{keys[id], items[id].source, 0.0f, 0.0f};
            pairCorners.valid[j] = mesh->polygon(r, &pairCorners.corners[j], &pairCorners.count[j], pairCorners.tri[j]);
            pairCorners.id[j] = id;
        }
    }

    void pairAlong(int k, uint32_t b, Entry out[2])
    {
        const uint32_t id0 = ids[b], id1 = ids[b + 1];
        if (k < 3) {
            const Projection* p = proj[k].data();
            out[0] = {p[id0].min, p[id0].max, keyOf(id0), id0};
            out[1] = {p[id1].min, p[id1].max, keyOf(id1), id1};
        } else if (mesh) {
            // The mesh's polygons are looked up once a node and projected
            // as phBvmMeshSource::projectAndStore projects them.
            if (pairCorners.id[0] != id0 || pairCorners.id[1] != id1) loadPair(b);
            for (int j = 0; j < 2; ++j) {
                const uint32_t id = ids[b + j];
                float lo = 0.0f, hi = 0.0f;
                if (pairCorners.valid[j]) {
                    lo = 1.0e30f;
                    hi = -1.0e30f;
                    for (uint32_t c = 0; c < pairCorners.count[j]; ++c) {
                        const float p = phDot(dirs[k].unit, pairCorners.corners[j][c]);
                        lo = std::min(lo, p);
                        hi = std::max(hi, p);
                    }
                }
                out[j] = {lo, hi, keyOf(id), id};
            }
        } else {
            phBvmPrimitiveRecord r[2] = {{keys[id0], items[id0].source, 0.0f, 0.0f},
                                         {keys[id1], items[id1].source, 0.0f, 0.0f}};
            float lo, hi;
            source.projectAndStore(dirs[k].unit, r, 2, &lo, &hi);
            out[0] = {r[0].min, r[0].max, r[0].key, id0};
            out[1] = {r[1].min, r[1].max, r[1].key, id1};
        }
        if (sortOrder(out[1].min) < sortOrder(out[0].min)) std::swap(out[0], out[1]);
    }

    // Rates the split positions along direction k with the cost function
    // (phBvmSplitCost) and keeps the cheapest in *best.  At swept entry i the
    // first i entries in projected-minimum order go left and the right side
    // starts at u, entry i's minimum; the candidates there cut 0, 1, ... of
    // the open entries (those gone left that reach past u, largest maxima
    // first), the left side's top w being the largest maximum not cut.  They
    // are tried within the splitter's search window.
    void sweep(int k, uint32_t b, uint32_t e, int depth, Choice* best)
    {
        if (e - b == 2) {
            sweepPair(k, b, depth, best);
            return;
        }
        const Entry* entries = along(k, b, e);
        const float* w = params.cost.w;
        const phBvmSplitCost rate(w);
        const uint32_t n = e - b;
        phBvmSplitCost::Candidate cand{};
        cand.inside = depth < totalBits;
        cand.a = entries[0].min;
        if (k < 3 && nodeStats) {
            cand.b = nodeStats->top[k];
        } else {
            cand.b = entries[0].max;
            for (uint32_t i = 0; i < n; ++i) cand.b = std::max(cand.b, entries[i].max);
        }
        cand.count = static_cast<float>(n);
        cand.weight = dirs[k].weight;
        // What the rating takes from the node alone (the same values
        // phBvmSplitCost works out per candidate).
        const float a = cand.a;
        const float scale = rate.scaleOf(cand), inv = 1.0f / cand.count, over = rate.overhang(cand);
        const float fewKeys = -0.03f * w[4];
        const bool inside = cand.inside;
        // The full rating is never below -|w2| (w is at least a, u at most b)
        // when no weight is negative: a base term that far above the best
        // cannot win.
        const float fullFloor = -w[1];
        // Large nodes rate every stride-th position (and the middle one).
        const uint32_t stride = n > kPositionTerms ? n / 1024 : 1;
        uint32_t untilRated = stride;
        // The open list: the largest maxima sent left so far, the c-th
        // largest at open(c - 1) for c up to opened = min(positions swept,
        // maxActive).  Its first one is the largest of all, so the left side's
        // top is read from it.  The values lie in ascending order in a window
        // of `slots` slots that moves up openMax by one slot as a value
        // joins (dropping the smallest): the sweep's maxima mostly grow, and a
        // new largest lands at the top without moving the others.  The slots
        // not filled yet hold -inf: a maximum is turned away by one comparison
        // and put in place by a walk that the value just dropped stops, the
        // list holding the values one that grows would hold.
        // At most n - 1 values join: a window of n slots never drops one
        // where one of maxActive would not.
        const uint32_t slots = std::min(maxActive, n);
        float* const room = openMax.data();
        float* const roomEnd = room + openMax.size();
        float* lowest = room + 1;
        float* highest = lowest + slots - 1;
        std::fill(lowest, highest + 1, -std::numeric_limits<float>::infinity());
        const auto open = [&highest](uint32_t c) { return highest[-static_cast<ptrdiff_t>(c)]; };
        // The keys swept so far, followed while they span fewer than 16 values
        // (a span only grows).
        uint32_t keyLo = 0xFFFFFFFFu, keyHi = 0;
        bool fewKeysSoFar = true;
        // The open list's insertion of one more maximum.
        const auto join = [&lowest, &highest, room, roomEnd, slots](float max) {
            if (!(max > *lowest)) return;
            if (highest + 1 == roomEnd) {
                // The window back to the start of the room.
                std::copy(lowest, highest + 1, room + 1);
                lowest = room + 1;
                highest = lowest + slots - 1;
            }
            ++lowest;
            ++highest;
            // Below the ones at least as large (as a list largest first has it
            // after them).  A value equal to it is the same value, except for
            // a zero of the other sign: only a zero walks past its equals (a
            // flat mesh's sweeps meet long runs of equal maxima).
            float* at = highest;
            while (at[-1] > max) {
                at[0] = at[-1];
                --at;
            }
            if (max == 0.0f)
                while (at[-1] >= max) {
                    at[0] = at[-1];
                    --at;
                }
            *at = max;
        };
        if (stride == 1) {
            // Every position is rated: what depends on the position alone (the
            // base term, the full rating's P term and the rating of the
            // candidate that cuts nothing) is worked out for all of them first,
            // in a loop free of the sweep's branches, with the operations of
            // phBvmSplitCost in their order.
            float* baseAt = positionTerms.data();
            float* upperAt = baseAt + kPositionTerms;
            float* ratingAt = upperAt + kPositionTerms;
            float* topAt = ratingAt + kPositionTerms;
            float* uAt = topAt + kPositionTerms;
            // The keys swept span fewer than 16 values before position manyKeys;
            // the left side's top is the largest maximum swept.
            uint32_t manyKeys = n;
            for (uint32_t j = 0; j + 1 < n; ++j) {
                keyLo = std::min(keyLo, entries[j].key);
                keyHi = std::max(keyHi, entries[j].key);
                if (keyHi - keyLo >= 16) {
                    manyKeys = j + 1;
                    break;
                }
            }
            float largest = -1.0e30f;
            for (uint32_t i = 1; i < n; ++i) {
                largest = std::max(largest, entries[i - 1].max);
                topAt[i] = largest;
                uAt[i] = entries[i].min;
            }
            PositionTerms t;
            t.a = a;
            t.over = over;
            t.scale = scale;
            t.inv = inv;
            t.weight = cand.weight;
            t.fewKeys = fewKeys;
            t.uncut = rate.cutTerm(0.0f, inv);
            for (int j = 0; j < 4; ++j) t.w[j] = w[j];
            if (inside)
                ratePositions<true>(t, static_cast<int>(n), static_cast<int>(manyKeys), uAt, topAt, baseAt, upperAt,
                                    ratingAt);
            else
                ratePositions<false>(t, static_cast<int>(n), static_cast<int>(manyKeys), uAt, topAt, baseAt, upperAt,
                                     ratingAt);
            const float oneCut = rate.cutTerm(1.0f, inv);
            const uint32_t halfPieces = piecesLeft / 2;
            // The best so far as a local: the stores of the loop cannot change it.
            Choice choice = *best;
            for (uint32_t i = 1; i < n; ++i) {
                join(entries[i - 1].max);
                const float base = baseAt[i], upperP = upperAt[i];
                // As below: once pruned, every later position would be too.
                if (prune && base + (upperP + fullFloor) >= choice.cost) break;
                float rating = ratingAt[i];
                const float u = entries[i].min;
                const uint32_t cutLimit = std::min(i - 1, halfPieces);
                const uint32_t opened = std::min(i, maxActive);
                uint32_t c = 0;
                if (cutLimit > 0 && open(0) > u &&
                    (!prune || base + (upperP + rate.extentTerm(open(opened - 1), u, scale) + oneCut + 0.0f) <
                                   std::min(rating, choice.cost))) {
                    const float m1 = static_cast<float>(i);
                    for (uint32_t cuts = 1; cuts <= cutLimit && cuts <= c + window; ++cuts) {
                        if (!(cuts <= opened && open(cuts - 1) > u)) break;
                        const float r = base + (upperP + rate.extentTerm(open(std::min(cuts, opened - 1)), u, scale) +
                                                rate.cutTerm(static_cast<float>(cuts), inv) +
                                                rate.balanceTerm(inside, m1, static_cast<float>(n - i + cuts), inv));
                        if (r < rating) {
                            c = cuts;
                            rating = r;
                        }
                    }
                }
                if (rating < choice.cost) {
                    choice.cost = rating;
                    choice.dir = k;
                    choice.left = i;
                    choice.cuts = c;
                    choice.s1 = u;
                    choice.s2 = std::max(u, c == 0 ? topAt[i] : open(std::min(c, opened - 1)));
                }
            }
            *best = choice;
            return;
        }
        for (uint32_t i = 1; i < n; ++i) {
            // Entry i - 1 joins the left side.
            const Entry& prev = entries[i - 1];
            if (fewKeysSoFar) {
                keyLo = std::min(keyLo, prev.key);
                keyHi = std::max(keyHi, prev.key);
                fewKeysSoFar = keyHi - keyLo < 16;
            }
            join(prev.max);
            if (--untilRated != 0 && i != n / 2) continue;
            if (untilRated == 0) untilRated = stride;
            const float u = entries[i].min;
            const float base = rate.P((u - a + over) * scale - 0.5f) + cand.weight + (fewKeysSoFar ? fewKeys : 0.0f);
            // Neither the base term nor the full rating's P term ever falls as
            // the sweep goes on (u and the key span only grow), the rest of the
            // full rating is never below fullFloor, and the best only gets
            // cheaper: once pruned, every later position would be too.  (The
            // floor is summed as the ratings are.)
            const float upperP = rate.P((u - a - over) * scale - 0.5f);
            if (prune && base + (upperP + fullFloor) >= best->cost) break;
            const float m1 = static_cast<float>(i);
            const uint32_t opened = std::min(i, maxActive);
            const float top = std::max(-1.0e30f, open(0));
            const auto topAfter = [&](uint32_t c) { return c == 0 ? top : open(std::min(c, opened - 1)); };
            // Candidates cut 0, 1, ... of the open entries (those sent left that
            // reach past u), no more than i - 1 and than the pieces allow, tried
            // within the search window (phBvmSplitCost::searchWindow).
            const uint32_t cutLimit = std::min(i - 1, piecesLeft / 2);
            const auto rateCuts = [&](uint32_t cuts) {
                return base + (upperP + rate.extentTerm(topAfter(cuts), u, scale) +
                               rate.cutTerm(static_cast<float>(cuts), inv) +
                               rate.balanceTerm(inside, m1, static_cast<float>(n - i + cuts), inv));
            };
            float rating = rateCuts(0);
            uint32_t c = 0;
            // With no negative weight, no cut candidate rates below this floor
            // (the lowest top the open list can leave, one cut, no imbalance);
            // when it cannot beat the uncut one or the best, none is tried.
            const bool tryCuts = cutLimit > 0 && open(0) > u &&
                                 (!prune || base + (upperP + rate.extentTerm(open(opened - 1), u, scale) +
                                                    rate.cutTerm(1.0f, inv) + 0.0f) <
                                                std::min(rating, best->cost));
            for (uint32_t cuts = 1; tryCuts && cuts <= cutLimit && cuts <= c + window; ++cuts) {
                if (!(cuts <= opened && open(cuts - 1) > u)) break;
                const float r = rateCuts(cuts);
                if (r < rating) {
                    c = cuts;
                    rating = r;
                }
            }
            if (rating < best->cost) {
                best->cost = rating;
                best->dir = k;
                best->left = i;
                best->cuts = c;
                best->s1 = u;
                best->s2 = std::max(u, topAfter(c));
            }
        }
    }

    // The sweep over two primitives: its one position (the second entry's
    // minimum, the first on the left, nothing to cut), rated as sweep() would.
    void sweepPair(int k, uint32_t b, int depth, Choice* best)
    {
        Entry pr[2];
        pairAlong(k, b, pr);
        const float* w = params.cost.w;
        const phBvmSplitCost rate(w);
        phBvmSplitCost::Candidate cand{};
        cand.inside = depth < totalBits;
        cand.a = pr[0].min;
        cand.b = std::max(pr[0].max, pr[1].max);
        cand.count = 2.0f;
        cand.weight = dirs[k].weight;
        const float scale = rate.scaleOf(cand), inv = 1.0f / cand.count, over = rate.overhang(cand);
        const float top = std::max(-1.0e30f, pr[0].max);
        const float u = pr[1].min;
        // One key swept so far: fewer than 16.
        const float base = rate.P((u - cand.a + over) * scale - 0.5f) + cand.weight + -0.03f * w[4];
        if (prune && base + -w[1] >= best->cost) return;
        const float upperP = rate.P((u - cand.a - over) * scale - 0.5f);
        const float rating = base + (upperP + rate.extentTerm(top, u, scale) + rate.cutTerm(0.0f, inv) +
                                     rate.balanceTerm(cand.inside, 1.0f, 1.0f, inv));
        if (rating < best->cost) {
            best->cost = rating;
            best->dir = k;
            best->left = 1;
            best->cuts = 0;
            best->s1 = u;
            best->s2 = std::max(u, top);
            pairChosen = k;
            pairProjected[0] = pr[0];
            pairProjected[1] = pr[1];
        }
    }

    Choice choose(uint32_t b, uint32_t e, int depth, int parentAxis, const int32_t lo[3], const int32_t hi[3])
    {
        Choice best;
        lastSorted = -1;
        pairChosen = -1;
        float ext[3];
        for (int a = 0; a < 3; ++a) ext[a] = static_cast<float>(hi[a] - lo[a]) * (a == parentAxis ? 0.66f : 1.0f);
        // The widest axis first, then the other two by decreasing extent (on
        // equal extents the one cyclically following the first); the root tries
        // x, y and z in that order, none of them bounded.
        int order[3] = {0, 1, 2};
        if (depth > 0) {
            for (int a = 1; a < 3; ++a)
                if (ext[a] > ext[order[0]]) order[0] = a;
            order[1] = (order[0] + 1) % 3;
            order[2] = (order[0] + 2) % 3;
            if (ext[order[2]] > ext[order[1]]) std::swap(order[1], order[2]);
        }
        if (depth > kMedianDepth) {
            best.dir = order[0];
            return best;
        }
        const float emax = ext[order[0]];
        for (int j = 0; j < 3; ++j) {
            const int axis = order[j];
            float bound = 0.0f;
            if (depth > 0 && j > 0 && emax > 0.0f) {
                const float r = (emax - ext[axis]) / emax;
                bound = r * r * r * 16.0f * 0.05f;
            }
            if (best.cost < bound + dirs[axis].weight) continue;
            if (e - b > 2) ensureOrder(axis, b, e);
            nodeSwept |= static_cast<uint8_t>(1 << axis);
            sweep(axis, b, e, depth, &best);
        }
        for (int k = 3; k < 13; ++k) {
            if (best.cost < dirs[k].weight) break;
            sweep(k, b, e, depth, &best);
        }
        return best;
    }

    // phBvmCompiler::shareOut for a split along an axis that cuts nothing,
    // in one pass over the range's projections: shareRecords[0, n) get the
    // projections along the axis, sides the sides, *leftCount the records
    // gone left.
    void shareOutUncut(uint32_t b, uint32_t n, const Projection* p, const Projection* p2, float s1, float s2,
                       uint32_t leftTarget, uint32_t* leftCount)
    {
        constexpr uint8_t kShared = 3;
        uint32_t left = 0, shared = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t id = ids[b + i];
            const Projection q = p[id];
            shareRecords[i].min = q.min;
            shareRecords[i].max = q.max;
            uint8_t side;
            if (q.min < s1) {
                // Reaching past s2 with no piece to cut: the side it overhangs less.
                side = !(q.max > s2) || q.max - s2 <= s1 - q.min ? phBvmCompiler::BVMSIDE_LEFT
                                                                 : phBvmCompiler::BVMSIDE_RIGHT;
            } else if (q.max > s2) {
                side = phBvmCompiler::BVMSIDE_RIGHT;
            } else {
                side = kShared;
                shareSecondary[i] = p2[id].min;
                sharedOrder[shared++] = i;
            }
            left += side == phBvmCompiler::BVMSIDE_LEFT;
            sides[i] = side;
        }
        if (shared) {
            const float* secondary = shareSecondary.data();
            std::sort(sharedOrder.begin(), sharedOrder.begin() + shared, [&](uint32_t x, uint32_t y) {
                return secondary[x] != secondary[y] ? secondary[x] < secondary[y] : x < y;
            });
            for (uint32_t j = 0; j < shared; ++j) {
                const bool toLeft = left < leftTarget;
                sides[sharedOrder[j]] = toLeft ? phBvmCompiler::BVMSIDE_LEFT : phBvmCompiler::BVMSIDE_RIGHT;
                left += toLeft;
            }
        }
        *leftCount = left;
    }

    // An axis split along k that cuts nothing, when no record lies between
    // the split values (the usual case): each record's side as shareOutUncut
    // gives it, the left ids then the right ones in ids[b, ...) each in their
    // order, sideOf set, the left side's largest and the right side's
    // smallest projection.  With a record between the split values (those
    // are shared out in an order of their own) or one reaching past both it
    // answers false, ids as they were.  `leftAt`: the position of the split
    // in the node's order along k.  Along a diagonal only for a node of two
    // primitives, from the pair as projected for its sweep.
    bool placeUncut(uint32_t b, uint32_t n, int k, uint32_t leftAt, float s1, float s2, uint32_t* leftCount,
                    float* leftTop, float* rightBottom)
    {
        // The arrays as locals: a store through a byte pointer could change
        // any member, which would otherwise be read again after each one.
        uint32_t* range = ids.data() + b;
        uint32_t* rights = scratchIds.data();
        uint8_t* side = sideOf.data();
        float top = -1.0e30f, bottom = 1.0e30f;
        if (n > 2) {
            // The sides from the node's order along k, which it swept: the
            // records below s1 come first in it, all before the split position.
            const Entry* sorted = axisEntries[k].data() + b;
            uint32_t below = std::min(leftAt, n);
            while (below > 0 && !(sorted[below - 1].min < s1)) --below;
            for (uint32_t j = 0; j < below; ++j) {
                if (sorted[j].max > s2) return false;
                side[sorted[j].id] = phBvmCompiler::BVMSIDE_LEFT;
                top = std::max(top, sorted[j].max);
            }
            float rightTop = -1.0e30f;
            for (uint32_t j = below; j < n; ++j) {
                if (!(sorted[j].max > s2)) return false;
                side[sorted[j].id] = phBvmCompiler::BVMSIDE_RIGHT;
                bottom = std::min(bottom, sorted[j].min);
                rightTop = std::max(rightTop, sorted[j].max);
            }
            // The order along k is divided already: its sides' tops.
            placedAlong = k;
            placedTop[0] = top;
            placedTop[1] = rightTop;
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t id = range[i];
                const Projection q = k < 3 ? proj[k][id]
                                           : Projection{pairProjected[pairProjected[0].id == id ? 0 : 1].min,
                                                        pairProjected[pairProjected[0].id == id ? 0 : 1].max};
                const bool below = q.min < s1;
                const bool above = q.max > s2;
                if (below == above) return false;
                side[id] = below ? phBvmCompiler::BVMSIDE_LEFT : phBvmCompiler::BVMSIDE_RIGHT;
                if (below)
                    top = std::max(top, q.max);
                else
                    bottom = std::min(bottom, q.min);
            }
        }
        // The ids in their order, each written to both sides and kept by the
        // one of its side: the left ones in place (an id is only ever written
        // at or before its own slot, once read), the right ones apart and
        // then after them.
        uint32_t l = 0, r = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t id = range[i];
            const uint32_t left = side[id] == phBvmCompiler::BVMSIDE_LEFT;
            range[l] = id;
            rights[r] = id;
            l += left;
            r += left ^ 1u;
        }
        // (A few ids are copied one by one rather than through a call.)
        if (n <= 16)
            for (uint32_t i = 0; i < r; ++i) range[l + i] = rights[i];
        else
            std::copy(rights, rights + r, range + l);
        *leftCount = l;
        *leftTop = top;
        *rightBottom = bottom;
        return true;
    }

    // Divides ids[b, e) at the choice: the left child's ids end up in
    // [b, b + *nl), the right child's after them, *nl + *nr in all (a cut
    // primitive is on both sides, as two pieces).  Falls back to the halves
    // of the order along the direction when a side would be empty.  *lmax and
    // *rmin: the largest projection onto the direction on the left and the
    // smallest on the right.  *resort: whether the children have to sort
    // their axis orders again (the range's order changed, or pieces were cut);
    // otherwise sideOf holds the side of every primitive of the range.
    void partition(uint32_t b, uint32_t e, const Choice& c, const int32_t lo[3], const int32_t hi[3], uint32_t* nl,
                   uint32_t* nr, float* lmax, float* rmin, bool* resort)
    {
        *resort = false;
        const uint32_t n = e - b;
        const int k = c.dir;
        uint32_t leftCount = 0, rightCount = 0;
        bool uncut = false;  // no record is cut
        bool placed = false; // placeUncut has divided the range
        float placedTop = 0.0f, placedBottom = 0.0f;
        if (c.left > 0 && c.left < n) {
            // The secondary axis: the node's widest other than the split's own.
            int second = -1;
            for (int a = 0; a < 3; ++a)
                if (a != k && (second < 0 || hi[a] - lo[a] > hi[second] - lo[second])) second = a;
            const Projection* p2 = proj[second].data();
            const uint32_t maxCuts = std::min(c.cuts, piecesLeft / 2);
            uncut = maxCuts == 0;
            // (A node of two primitives has its pair projected onto the chosen
            // diagonal.)
            if (maxCuts == 0 && (k < 3 || (n == 2 && k == pairChosen)))
                placed = placeUncut(b, n, k, c.left, c.s1, c.s2, &leftCount, &placedTop, &placedBottom);
            if (placed) {
                rightCount = n - leftCount;
            } else if (k < 3 && maxCuts == 0) {
                shareOutUncut(b, n, proj[k].data(), p2, c.s1, c.s2, c.left, &leftCount);
                rightCount = n - leftCount;
            } else {
                if (k < 3) {
                    // Only the projections: key and source are looked up for the
                    // few records that get cut.
                    const Projection* p = proj[k].data();
                    for (uint32_t i = 0; i < n; ++i) {
                        const Projection& q = p[ids[b + i]];
                        shareRecords[i].min = q.min;
                        shareRecords[i].max = q.max;
                    }
                } else if (n == 2 && k == pairChosen) {
                    // The pair as its sweep along the direction chosen projected it.
                    for (uint32_t i = 0; i < 2; ++i) {
                        const Entry& q = pairProjected[pairProjected[0].id == ids[b + i] ? 0 : 1];
                        shareRecords[i].min = q.min;
                        shareRecords[i].max = q.max;
                    }
                } else if (k != lastSorted || n <= 2) {
                    // (The sweep along the direction sorted last left its
                    // records projected in shareRecords.)
                    recordsAlong(k, b, e);
                }
                // The secondary order is read for the records between the split
                // values only.
                for (uint32_t i = 0; i < n; ++i)
                    if (!(shareRecords[i].min < c.s1) && !(shareRecords[i].max > c.s2))
                        shareSecondary[i] = p2[ids[b + i]].min;
                phBvmCompiler::shareOut(shareRecords, shareSecondary.data(), n, c.s1, c.s2, c.left, maxCuts,
                                        sides.data(), sharedOrder.data());
                for (uint32_t i = 0; i < n; ++i) {
                    leftCount += sides[i] != phBvmCompiler::BVMSIDE_RIGHT;
                    rightCount += sides[i] != phBvmCompiler::BVMSIDE_LEFT;
                }
            }
        }
        if (leftCount == 0 || rightCount == 0) {
            // Nothing usable rated (or past the median depth): halves.
            Entry pair[2];
            const Entry* entries;
            if (n == 2) {
                pairAlong(k, b, pair);
                entries = pair;
            } else {
                if (k < 3) ensureOrder(k, b, e);
                entries = along(k, b, e);
            }
            *resort = true;
            *lmax = -1.0e30f;
            *rmin = 1.0e30f;
            for (uint32_t i = 0; i < n; ++i) {
                ids[b + i] = entries[i].id;
                if (i < n / 2)
                    *lmax = std::max(*lmax, entries[i].max);
                else
                    *rmin = std::min(*rmin, entries[i].min);
            }
            *nl = n / 2;
            *nr = n - n / 2;
            return;
        }
        if (placed) {
            *nl = leftCount;
            *nr = rightCount;
            *lmax = placedTop;
            *rmin = placedBottom;
            return;
        }
        float leftTop = -1.0e30f, rightBottom = 1.0e30f;
        // Left ids in place, right ids (and the pieces above the plane) into
        // scratch, then after the left ones.
        const float plane = (c.s1 + c.s2) * 0.5f;
        const phVector4 dir = dirs[k].unit;
        uint32_t l = b, r = 0;
        if (uncut) {
            // Every record goes whole to one side: the same steps with the
            // side selecting where they land, not which are taken.
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t id = ids[b + i];
                const uint8_t side = sides[i];
                const bool left = side == phBvmCompiler::BVMSIDE_LEFT;
                ids[l] = id;
                scratchIds[r] = id;
                l += left;
                r += !left;
                sideOf[id] = side;
                const float top = std::max(leftTop, shareRecords[i].max);
                const float bottom = std::min(rightBottom, shareRecords[i].min);
                leftTop = left ? top : leftTop;
                rightBottom = left ? rightBottom : bottom;
            }
        }
        // Otherwise one record at a time, cutting where a side says so.
        const uint32_t oneByOne = uncut ? 0 : n;
        for (uint32_t i = 0; i < oneByOne; ++i) {
            const uint32_t id = ids[b + i];
            phBvmPrimitiveRecord& rec = shareRecords[i];
            switch (sides[i]) {
            case phBvmCompiler::BVMSIDE_LEFT:
                ids[l++] = id;
                sideOf[id] = phBvmCompiler::BVMSIDE_LEFT;
                leftTop = std::max(leftTop, rec.max);
                break;
            case phBvmCompiler::BVMSIDE_RIGHT:
                scratchIds[r++] = id;
                sideOf[id] = phBvmCompiler::BVMSIDE_RIGHT;
                rightBottom = std::min(rightBottom, rec.min);
                break;
            default: {
                rec.key = keys[id];
                rec.source = items[id].source;
                phBvmPrimitiveRecord above, below;
                const bool up = piecesLeft > 0 && source.splitPrimitive(rec, dir, plane, &above);
                piecesLeft -= up;
                const bool down = piecesLeft > 0 && source.splitPrimitive(rec, dir * -1.0f, -plane, &below);
                piecesLeft -= down;
                if (up && down) {
                    *resort = true;
                    ids[l++] = addPiece(below);
                    scratchIds[r++] = addPiece(above);
                    leftTop = std::max(leftTop, projectOne(k, below).max);
                    rightBottom = std::min(rightBottom, projectOne(k, above).min);
                } else if (up) {
                    scratchIds[r++] = id; // nothing below the plane after all
                    sideOf[id] = phBvmCompiler::BVMSIDE_RIGHT;
                    rightBottom = std::min(rightBottom, rec.min);
                } else {
                    ids[l++] = id;
                    sideOf[id] = phBvmCompiler::BVMSIDE_LEFT;
                    leftTop = std::max(leftTop, rec.max);
                }
            }
            }
        }
        std::copy(scratchIds.begin(), scratchIds.begin() + r, ids.begin() + l);
        *nl = l - b;
        *nr = r;
        *lmax = leftTop;
        *rmin = rightBottom;
    }

    // Bounds for the axes where the node is narrower than what its ancestors
    // already say, when that saves a good share of the range: a bound costs a
    // decode step on every walk through the node.
    static bool boundWorth(const NodeFrame& f, int a, int64_t cl, int64_t ch)
    {
        const int cb = 16 - f.shift;
        const int64_t kl = std::max<int64_t>(0, (int64_t{f.known[a][0]} - f.off[a]) >> cb);
        const int64_t kh = std::min<int64_t>(255, ((int64_t{f.known[a][1]} - f.off[a] + (int64_t{1} << cb) - 1) >> cb));
        const int64_t gain = (kh - kl) - (ch - cl);
        if (gain <= 0) return false;
        return gain >= std::max<int64_t>(2, (kh - kl) / 4);
    }

    // The bounds of an inner node on the axes in `axes` (bit a: axis a, as
    // boundWorth found when the node was built).
    void bounds(const NodeFrame& f, const int32_t lo[3], const int32_t hi[3], uint8_t axes)
    {
        const int cb = 16 - f.shift;
        for (int a = 2; a >= 0; --a) {
            if (!(axes & (1 << a))) continue;
            const int64_t cl = (int64_t{lo[a]} - f.off[a]) >> cb, ch = ((int64_t{hi[a]} - f.off[a]) >> cb) + 1;
            out.bound(static_cast<uint32_t>(a), static_cast<uint32_t>(cl), static_cast<uint32_t>(ch));
        }
    }

    // A terminal's bound flags: a bound on every axis, 8-bit unless the
    // primitive is thinner along the axis than the writer vector's component
    // p there, p is below m (starting at the writer's third value; an axis
    // that does not pass sets m to its p) and the widening by p is far below
    // a cell of the level (trunc(scale p) x 128 < 2^cell bits): then the
    // absolute 24-bit form, whose units are finer than the level's cells.
    uint8_t terminalBoundFlags(const TerminalNode& t) const
    {
        const int cb = 16 - t.frame.shift;
        float m = params.writer.f[2];
        uint8_t flags = 7;
        for (int a = 0; a < 3; ++a) {
            const float p = params.writer.vector[a];
            if (t.extent[a] < p && p < m) {
                if (static_cast<int64_t>(std::trunc(double{scale} * p)) * 128 < (int64_t{1} << cb))
                    flags |= static_cast<uint8_t>(8 << a);
            } else {
                m = p;
            }
        }
        return flags;
    }

    // A terminal's flagged bounds, its integer extent widened on both sides
    // by trunc(scale m') units, m' the larger of the level's cell size in
    // shape units and the writer's third value, but at most the writer
    // vector's component for an axis the primitive is thinner along than
    // that component.
    void terminalBounds(const TerminalNode& t)
    {
        const NodeFrame& f = t.frame;
        const int cb = 16 - f.shift;
        const double cellSize = static_cast<double>(int64_t{1} << cb) / scale;
        for (int a = 2; a >= 0; --a) {
            if (!(t.boundFlags & (1 << a))) continue;
            double m = std::max(cellSize, double{params.writer.f[2]});
            const double p = params.writer.vector[a];
            if (t.extent[a] < p) m = std::min(m, p);
            const int64_t widen = static_cast<int64_t>(std::trunc(double{scale} * m));
            const int64_t lo = std::max<int64_t>(0, t.lo[a] - widen);
            const int64_t hi = std::min<int64_t>(kIntMax, t.hi[a] + widen);
            if (t.boundFlags & (8 << a)) {
                out.bound24(static_cast<uint32_t>(a), static_cast<uint32_t>(lo), static_cast<uint32_t>(hi + 1));
            } else {
                const int64_t cl = std::max<int64_t>(0, (lo - f.off[a]) >> cb);
                const int64_t ch = std::min<int64_t>(255, ((hi - f.off[a]) >> cb) + 1);
                out.bound(static_cast<uint32_t>(a), static_cast<uint32_t>(cl), static_cast<uint32_t>(ch));
            }
        }
    }

    // Per diagonal: its length before normalising and the projection of the
    // code offset onto its signs, worked out once the offset is known.
    double diagonalNorm[13], diagonalOrigin[13];
    bool diagonalsReady = false;
    void prepareDiagonals()
    {
        for (int k = 3; k < 13; ++k) {
            const phBvmDirection& d = phBvmDirections[dirs[k].opcode];
            const int8_t sign[3] = {d.sx, d.sy, d.sz};
            diagonalNorm[k] = std::sqrt(static_cast<double>(dirs[k].axes));
            double origin = 0.0;
            for (int a = 0; a < 3; ++a) origin += sign[a] * double{offset[a]};
            diagonalOrigin[k] = origin;
        }
        diagonalsReady = true;
    }

    // Plane bytes of a diagonal split in the frame f: L bounds the left
    // child's biased cell projections above (times the factor), R the right
    // child's below.
    void diagonalPlanes(const NodeFrame& f, int k, float leftTop, float rightBottom, uint32_t* L, uint32_t* R)
    {
        if (!diagonalsReady) prepareDiagonals();
        const phBvmDirection& d = phBvmDirections[dirs[k].opcode];
        const int8_t sign[3] = {d.sx, d.sy, d.sz};
        const double norm = diagonalNorm[k], origin = diagonalOrigin[k];
        const int neg = (sign[0] < 0) + (sign[1] < 0) + (sign[2] < 0);
        const int pos = (sign[0] > 0) + (sign[1] > 0) + (sign[2] > 0);
        // The projection of the frame's grid origin.
        const int64_t grid = sign[0] * int64_t{f.off[0]} + sign[1] * int64_t{f.off[1]} + sign[2] * int64_t{f.off[2]};
        const int64_t slack = int64_t{pad} * dirs[k].axes + dirs[k].axes;
        const double lmax = leftTop, rmin = rightBottom;
        // Not a number (from a corner that is not one): the grid's origin.
        const auto toInt = [&](double p) {
            const double v = (p * norm - origin) * scale;
            return v == v ? std::clamp(v, -1.0e12, 1.0e12) : 0.0;
        };
        const int64_t hiX = static_cast<int64_t>(std::ceil(toInt(lmax))) + slack - grid;
        const int64_t loX = static_cast<int64_t>(std::floor(toInt(rmin))) - slack - grid;
        const int64_t cell = int64_t{1} << (16 - f.shift);
        const int64_t hiCell = floorDiv(hiX, cell) + neg + d.bias;
        const int64_t loCell = floorDiv(loX, cell) - pos + d.bias;
        *L = static_cast<uint32_t>(std::clamp<int64_t>(floorDiv(hiCell + d.factor - 1, d.factor), 0, 255));
        *R = static_cast<uint32_t>(std::clamp<int64_t>(floorDiv(loCell, d.factor), 0, 255));
    }

    // --- node pools ------------------------------------------------------------

    // A node from a pool.  kNone (and the compile failed) only when the
    // unfinished nodes alone fill the pool, which the depth limit rules out.
    uint32_t takeInner()
    {
        const uint32_t i = inner.take();
        if (i == kNone) failed = true;
        return i;
    }
    uint32_t takeTerminal()
    {
        const uint32_t i = terminals.take();
        if (i == kNone) failed = true;
        return i == kNone ? kNone : i | kTerminalRef;
    }
    void give(uint32_t ref)
    {
        if (ref & kTerminalRef)
            terminals.give(ref & ~kTerminalRef);
        else
            inner.give(ref);
    }

    // Writes a node whose children are written, gives its slot back and
    // tells its parent where its code starts.
    void finish(uint32_t ref, uint32_t parent, int side)
    {
        if (failed) return;
        const uint32_t pos = write(ref);
        if (parent != kNone) {
            InnerNode* p = inner.at(parent);
            p->childPos[side] = pos;
        }
    }

    // --- building ----------------------------------------------------------------

    // Builds the subtree over ids[b, e) hanging from `parent` on `side` (0
    // left, 1 right; the root has no parent).
    // --- planning on a second thread ----------------------------------------------
    // Large left subtrees are handed to a helper thread as they are met, to
    // be planned while this thread builds the right ones (see PlanJob); they
    // are then built from the plans.  Only for the mesh source (whose
    // projections are safe to take from two threads) and until the first
    // piece is cut (a piece changes the budget the plans assume, and cutting
    // is not safe beside a planner).
    PlanJob* submitJob(uint32_t b, uint32_t m, int depth, int axis, const RangeStats& stats);
    bool awaitJob(PlanJob& job);
    static const std::vector<Plan>& plansOf(const PlanJob& job);
    static void releaseJob(PlanJob& job); // its memory, once built
    void stopHelper();
    ~Builder() { stopHelper(); }

    // A range's integer box and key and property ranges into *p; `stats`:
    // the range's RangeStats when it keeps axis orders, else null.
    void summarize(uint32_t b, uint32_t e, const RangeStats* stats, Plan* p) const
    {
        if (stats && e - b > 2) {
            // The integer box from the extreme projections (the integer
            // coordinate grows with the value).
            for (int a = 0; a < 3; ++a) {
                p->lo[a] = toInteger(a, stats->low[a], -pad);
                p->hi[a] = toInteger(a, stats->top[a], pad);
            }
            p->kmin = stats->kmin;
            p->kmax = stats->kmax;
            p->pmin = stats->pmin;
            p->pmax = stats->pmax;
            return;
        }
        // The integer box from the extreme projections, as above: the box of
        // the extremes is the extremes of the items' boxes.
        uint32_t kmin = 0xFFFFFFFFu, kmax = 0, pmin = 0xFFFFFFFFu, pmax = 0;
        float low[3] = {1.0e30f, 1.0e30f, 1.0e30f}, top[3] = {-1.0e30f, -1.0e30f, -1.0e30f};
        for (uint32_t i = b; i < e; ++i) {
            const uint32_t id = ids[i];
            const uint32_t key = keyOf(id);
            kmin = std::min(kmin, key);
            kmax = std::max(kmax, key);
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], proj[a][id].min);
                top[a] = std::max(top[a], proj[a][id].max);
            }
        }
        // The items are only read where the primitives' properties differ.
        if (oneProperty) {
            pmin = pmax = property;
        } else {
            for (uint32_t i = b; i < e; ++i) {
                const uint32_t prop = items[ids[i]].prop;
                pmin = std::min(pmin, prop);
                pmax = std::max(pmax, prop);
            }
        }
        for (int a = 0; a < 3; ++a) {
            p->lo[a] = toInteger(a, low[a], -pad);
            p->hi[a] = toInteger(a, top[a], pad);
        }
        p->kmin = kmin;
        p->kmax = kmax;
        p->pmin = pmin;
        p->pmax = pmax;
    }

    // Chooses the split of a range summarized in *p and divides it: the
    // choice and the partition's outcome into *p, the children's axis orders
    // and, when *kept, their RangeStats into sub.  A planner (cutAllowed
    // false) gives up, answering false, where the split would cut pieces.
    bool split(uint32_t b, uint32_t e, int depth, int parentAxis, const RangeStats* stats, Plan* p, RangeStats sub[2],
               bool* kept, bool cutAllowed)
    {
        nodeStats = e - b > 2 ? stats : nullptr;
        nodeOrders = nodeStats ? stats->orders : 0;
        nodeSwept = 0;
        p->choice = choose(b, e, depth, parentAxis, p->lo, p->hi);
        if (!cutAllowed && std::min(p->choice.cuts, piecesLeft / 2) > 0) return false;
        bool resort;
        placedAlong = -1;
        partition(b, e, p->choice, p->lo, p->hi, &p->nl, &p->nr, &p->leftTop, &p->rightBottom, &resort);
        const uint32_t m = b + p->nl, end = m + p->nr;
        // The children keep the orders along the axes swept here or by the
        // node above; an order dropped is sorted again where a node
        // sweeps that axis (the same order: ties stay in the order of ids).
        const uint8_t swept = nodeSwept;
        const uint8_t recent = nodeStats ? stats->swept : static_cast<uint8_t>(7);
        const uint8_t keep = static_cast<uint8_t>(nodeOrders & (swept | recent));
        *kept = splitAxisOrders(b, e, m, end, resort, keep, sub);
        if (*kept) sub[0].swept = sub[1].swept = swept;
        return true;
    }

    // Plans the subtree over ids[b, e) as build() would build it, appending
    // one Plan per inner node in build order (node, right subtree, left
    // subtree).  False when a split would cut pieces (the plan then stops).
    bool plan(uint32_t b, uint32_t e, int depth, int parentAxis, const RangeStats* stats, std::vector<Plan>* plans)
    {
        if (e - b < 2) return true;
        Plan p;
        summarize(b, e, stats, &p);
        RangeStats sub[2];
        bool kept;
        if (!split(b, e, depth, parentAxis, stats, &p, sub, &kept, false)) return false;
        plans->push_back(p);
        const uint32_t m = b + p.nl, end = m + p.nr;
        const int axis = p.choice.dir < 3 ? p.choice.dir : -1;
        return plan(m, end, depth + 1, axis, kept ? &sub[1] : nullptr, plans) &&
               plan(b, m, depth + 1, axis, kept ? &sub[0] : nullptr, plans);
    }

    // `stats`: the range's RangeStats when it keeps axis orders, else null.
    // While `replay` is set, inner nodes take their plans from it in turn
    // instead of choosing and partitioning (ids then already hold the
    // planned order).
    void build(uint32_t b, uint32_t e, const NodeFrame& parentFrame, int depth, int parentAxis, uint32_t parent,
               int side, const RangeStats* stats)
    {
        if (failed) return;
        const uint32_t n = e - b;
        NodeFrame f = parentFrame;
        Plan own;
        const Plan* pl = &own;
        if (replay && n > 1) {
            pl = replay++;
        } else if (n == 1) {
            // What summarize finds for one item.
            own.kmin = own.kmax = keyOf(ids[b]);
            own.pmin = own.pmax = oneProperty ? property : items[ids[b]].prop;
            integerBox(ids[b], own.lo, own.hi);
        } else {
            // A pair's polygons are fetched from the mesh while it is
            // summarised (its diagonal sweeps project them).
            if (n == 2 && mesh) loadPair(b);
            summarize(b, e, stats, &own);
        }
        const uint32_t kmin = pl->kmin, kmax = pl->kmax, pmin = pl->pmin, pmax = pl->pmax;
        int32_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = pl->lo[a];
            hi[a] = pl->hi[a];
        }
        // A subtree keeps its parent's primitive base unless its ids from that
        // base reach 32 or more and a base at its smallest key gives them a
        // shorter terminal form (or it holds keys below the base).
        bool setBase = true;
        if (kmin >= f.base)
            setBase = kmax - f.base >= 32 && phBvmTerminalLength(kmax - kmin) < phBvmTerminalLength(kmax - f.base);
        const uint32_t oldBase = f.base;
        if (setBase) f.base = kmin;
        const bool setProp = pmin == pmax && pmin != f.prop && pmin < 256;
        if (setProp) f.prop = pmin;

        const uint32_t ref = n == 1 ? takeTerminal() : takeInner();
        if (ref == kNone) return;
        if (parent == kNone) root = ref;
        NodeCommon* c = common(ref);
        c->parentBase = oldBase;
        c->setBase = setBase;
        c->setProp = setProp;

        if (n == 1) {
            TerminalNode* t = terminals.at(ref & ~kTerminalRef);
            t->frame = f;
            t->key = keyOf(ids[b]);
            t->prop = pmin;
            for (int a = 0; a < 3; ++a) {
                t->lo[a] = lo[a];
                t->hi[a] = hi[a];
                t->extent[a] = proj[a][ids[b]].max - proj[a][ids[b]].min;
            }
            finish(ref, parent, side);
            return;
        }

        // Rescale.  The node's size in bits: with s its largest side (integer
        // units) and b the bit length of s, the bit length of s + 2^(b - 4).  It
        // can gain the level's cell bits - that size + 8 bits, at most 4, and
        // rescales when that is more than 2: to the most bits, from that limit
        // down, for which it spans fewer than 255 cells on every axis from its
        // minimum taken down to the level's cell grid.
        int32_t rescaleBits = 0, cell0[3] = {0, 0, 0};
        {
            const int cb = 16 - f.shift;
            int32_t side = 0;
            for (int a = 0; a < 3; ++a) side = std::max(side, hi[a] - lo[a]);
            const auto bitLength = [](uint32_t v) { return static_cast<int>(std::bit_width(v)); };
            const int b = bitLength(static_cast<uint32_t>(side));
            const int sizeBits = std::min(24, bitLength(static_cast<uint32_t>(side) + (b >= 4 ? 1u << (b - 4) : 0u)));
            const int limit = std::min({4, cb - sizeBits + 8, cb});
            for (int a = 0; a < 3; ++a) cell0[a] = (lo[a] - f.off[a]) >> cb;
            for (int bits = limit > 2 ? limit : 0; bits >= 1 && rescaleBits == 0; --bits) {
                bool fits = true;
                for (int a = 0; a < 3; ++a) {
                    const int64_t o = int64_t{f.off[a]} + (int64_t{cell0[a]} << cb);
                    if (((hi[a] - o) >> (cb - bits)) > 254) fits = false;
                }
                if (fits) rescaleBits = bits;
            }
            if (rescaleBits) {
                for (int a = 0; a < 3; ++a) f.off[a] += cell0[a] << cb;
                f.shift += rescaleBits;
            }
        }
        const int cb = 16 - f.shift;

        // The bounds written ahead of the split narrow what the children know.
        NodeFrame child = f;
        uint8_t boundAxes = 0;
        for (int a = 0; a < 3; ++a) {
            const int64_t cl = (int64_t{lo[a]} - f.off[a]) >> cb, ch = ((int64_t{hi[a]} - f.off[a]) >> cb) + 1;
            if (boundWorth(f, a, cl, ch)) {
                boundAxes |= static_cast<uint8_t>(1 << a);
                child.known[a][0] = static_cast<int32_t>(f.off[a] + (cl << cb));
                child.known[a][1] = static_cast<int32_t>(f.off[a] + (ch << cb));
            }
        }

        // Split.
        RangeStats sub[2];
        bool kept = false;
        if (pl == &own) split(b, e, depth, parentAxis, stats, &own, sub, &kept, true);
        const Choice& choice = pl->choice;
        const uint32_t m = b + pl->nl, end = m + pl->nr;
        const float leftTop = pl->leftTop, rightBottom = pl->rightBottom;
        const int axis = choice.dir < 3 ? choice.dir : -1;
        uint32_t L, R;
        NodeFrame leftFrame = child, rightFrame = child;
        if (axis >= 0) {
            // The children's integer extents along the axis, as their items'
            // boxes have them.
            const int32_t lhi = toInteger(axis, leftTop, pad), rlo = toInteger(axis, rightBottom, -pad);
            L = static_cast<uint32_t>(((lhi - f.off[axis]) >> cb) + 1);
            R = static_cast<uint32_t>((rlo - f.off[axis]) >> cb);
            leftFrame.known[axis][1] = static_cast<int32_t>(
                std::min<int64_t>(child.known[axis][1], int64_t{f.off[axis]} + (int64_t{L} << cb)));
            rightFrame.known[axis][0] = static_cast<int32_t>(
                std::max<int64_t>(child.known[axis][0], int64_t{f.off[axis]} + (int64_t{R} << cb)));
        } else {
            diagonalPlanes(f, choice.dir, leftTop, rightBottom, &L, &R);
        }

        InnerNode* node = inner.at(ref);
        node->frame = f;
        for (int a = 0; a < 3; ++a) {
            node->lo[a] = lo[a];
            node->hi[a] = hi[a];
            node->cell0[a] = cell0[a];
        }
        node->dir = static_cast<uint8_t>(choice.dir);
        node->rescaleBits = static_cast<uint8_t>(rescaleBits);
        node->boundFlags = boundAxes;
        node->left = static_cast<uint8_t>(L);
        node->right = static_cast<uint8_t>(R);

        // A large left subtree is planned on the helper thread while the right
        // one is built, then built from its plans.
        PlanJob* job =
            kept && m - b >= helpMin && m - b <= helpLeft ? submitJob(b, m, depth + 1, axis, sub[0]) : nullptr;
        build(m, end, rightFrame, depth + 1, axis, ref, 1, kept ? &sub[1] : nullptr);
        if (job && awaitJob(*job)) {
            const std::vector<Plan>& planned = plansOf(*job);
            replay = planned.data();
            build(b, m, leftFrame, depth + 1, axis, ref, 0, nullptr);
            assert(failed || replay == planned.data() + planned.size());
            replay = nullptr;
        } else {
            build(b, m, leftFrame, depth + 1, axis, ref, 0, kept ? &sub[0] : nullptr);
        }
        if (job) releaseJob(*job);
        finish(ref, parent, side);
    }

    // --- writing -----------------------------------------------------------------

    // Writes the node `ref`, whose children are written (the code being
    // written back to front), returns its slot to its pool and answers where
    // its code starts.
    uint32_t write(uint32_t ref)
    {
        if (ref & kTerminalRef) {
            TerminalNode* tp = terminals.at(ref & ~kTerminalRef);
            tp->boundFlags = terminalBoundFlags(*tp);
            const TerminalNode& t = *tp;
            out.terminal(t.key - t.frame.base);
            if (t.prop != t.frame.prop && t.prop < 256) out.property(0, t.prop);
            terminalBounds(t);
            emitHead(t.frame, t.setBase, t.parentBase, t.setProp, 0, nullptr);
            give(ref);
            return out.size();
        }
        const InnerNode& nd = *inner.at(ref);
        emitSplit(nd);
        bounds(nd.frame, nd.lo, nd.hi, nd.boundFlags);
        emitHead(nd.frame, nd.setBase, nd.parentBase, nd.setProp, nd.rescaleBits, nd.cell0);
        give(ref);
        return out.size();
    }

    // The split instruction with its children's code starting at posL and
    // posR (bytes from the end, both already written).  Stream order:
    // [split][jump to left][jump to right] ... where a jump is needed.
    void emitSplit(const InnerNode& nd)
    {
        const uint32_t posL = nd.childPos[0], posR = nd.childPos[1];
        const uint32_t S = out.size();
        const int axis = nd.dir < 3 ? nd.dir : -1;
        const uint32_t op = axis >= 0 ? static_cast<uint32_t>(axis) : static_cast<uint32_t>(dirs[nd.dir].opcode);
        const uint32_t L = nd.left, R = nd.right;
        const uint32_t dl = S - posL, dr = S - posR;
        if (dl >= 0xFFFFF0u || dr >= 0xFFFFF0u) {
            failed = true; // past what a walkable jump reaches
            return;
        }
        if (axis >= 0 && (dl > 0 || dr >= 249) && dl < 65536 && dr < 65536) {
            out.longSplit(op, L, R, dl, dr);
            return;
        }
        uint32_t rightAt = posR;
        if (dr > 251) {
            out.jump(dr);
            rightAt = out.size();
        }
        if (out.size() != posL) out.jump(out.size() - posL);
        const uint32_t d = out.size() - rightAt;
        if (axis >= 0 && L == R + 1)
            out.singlePlane(op, R, d);
        else
            out.split(op, L, R, d);
    }

    // Stream order of a node's head: rescale, base, property.  Written back
    // to front: property, base, rescale.
    void emitHead(const NodeFrame& f, bool setBase, uint32_t oldBase, bool setProp, int32_t bits, const int32_t* cell0)
    {
        if (setProp) out.property(0, f.prop);
        if (setBase) out.base(f.base - oldBase, f.base);
        if (bits)
            out.rescale(static_cast<uint32_t>(bits), static_cast<uint32_t>(cell0[0]), static_cast<uint32_t>(cell0[1]),
                        static_cast<uint32_t>(cell0[2]));
    }
};

// A left subtree handed to the helper thread: it copies the subtree's ids
// and axis orders (this thread leaves them alone until it comes back for
// the plans), plans it with the piece budget of the moment it was handed
// over, and leaves the plans and the planned order of ids in `worker`.
struct PlanJob {
    uint32_t b, m;
    int depth, axis;
    RangeStats stats;
    uint32_t pieces;
    std::unique_ptr<Builder> worker;
    bool done = false;
    bool planned = false;
};

struct PlanQueue {
    std::mutex lock;
    std::condition_variable wake, finished;
    std::deque<PlanJob*> pending;
    std::vector<std::unique_ptr<PlanJob>> jobs;
    bool stop = false;
    std::thread thread;
};

// Cores this process may run on.
unsigned usableCores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

// On the helper thread.  The worker was made by the thread handing the job
// over (making one allocates through the physics memory hooks, which need
// not be safe to call from two threads); here only the C++ allocator is used.
void runJob(const Builder& from, PlanJob& job)
{
    Builder& h = *job.worker;
    for (int a = 0; a < 3; ++a) h.offset[a] = from.offset[a];
    h.scale = from.scale;
    h.pad = from.pad;
    h.piecesLeft = job.pieces;
    h.totalBits = from.totalBits;
    h.prune = from.prune;
    h.mesh = from.mesh;
    h.plainItems = from.plainItems;
    h.maxActive = from.maxActive;
    h.window = from.window;
    h.oneProperty = from.oneProperty;
    h.property = from.property;
    h.items.alias(from.items.data());
    h.keys.alias(from.keys.data());
    for (int a = 0; a < 3; ++a) h.proj[a].alias(from.proj[a].data());
    h.sideOf.alias(from.sideOf.data()); // the two threads' primitives are apart
    // Its own ids and axis orders at the same places (the room below b is
    // never touched), and scratch.
    const uint32_t b = job.b, m = job.m, n = m - b;
    h.ids.allocate(m);
    std::copy(from.ids.begin() + b, from.ids.begin() + m, h.ids.begin() + b);
    for (int a = 0; a < 3; ++a) {
        h.axisEntries[a].allocate(m);
        if (job.stats.orders & (1 << a))
            std::copy(from.axisEntries[a].begin() + b, from.axisEntries[a].begin() + m, h.axisEntries[a].begin() + b);
    }
    h.scratchIds.allocate(n);
    h.sharedOrder.allocate(n);
    h.entries.allocate(n);
    h.scratchEntries.allocate(n);
    h.shareSecondary.allocate(n);
    h.sides.allocate(n);
    h.shareStore.allocate(n);
    h.shareRecords = h.shareStore.data();
    // (No sweep here covers more than n primitives, so its open list never
    // holds more, however long the splitter allows.)
    h.openMax.resize(std::min(h.maxActive, n) + kOpenRoom);
    h.plans.reserve(n);
    job.planned = h.plan(b, m, job.depth, job.axis, &job.stats, &h.plans);
}

PlanJob* Builder::submitJob(uint32_t b, uint32_t m, int depth, int axis, const RangeStats& stats)
{
    if (itemCount != itemsAtStart) return nullptr;
    if (!queue) {
        if (usableCores() < 2 || !dynamic_cast<const phBvmMeshSource*>(&source)) {
            helpLeft = 0;
            return nullptr;
        }
        auto q = std::make_unique<PlanQueue>();
        PlanQueue* qp = q.get();
        try {
            q->thread = std::thread([this, qp] {
                for (;;) {
                    PlanJob* job;
                    {
                        std::unique_lock<std::mutex> hold(qp->lock);
                        qp->wake.wait(hold, [qp] { return qp->stop || !qp->pending.empty(); });
                        if (qp->stop) return;
                        job = qp->pending.front();
                        qp->pending.pop_front();
                    }
                    try {
                        runJob(*this, *job);
                    } catch (const std::bad_alloc&) {
                        job->planned = false; // this thread builds it then
                    }
                    {
                        std::lock_guard<std::mutex> hold(qp->lock);
                        job->done = true;
                    }
                    qp->finished.notify_all();
                }
            });
        } catch (const std::system_error&) {
            helpLeft = 0;
            return nullptr;
        }
        queue = std::move(q);
    }
    helpLeft -= m - b;
    auto job = std::make_unique<PlanJob>();
    *job = PlanJob{b, m, depth, axis, stats, piecesLeft, std::make_unique<Builder>(params, source, 16), false, false};
    PlanJob* j = job.get();
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->jobs.push_back(std::move(job));
        queue->pending.push_back(j);
    }
    queue->wake.notify_one();
    return j;
}

// Waits for a job the helper has begun (one it has not is taken back: this
// thread gets there first); true when its plans can be used (they are whole
// and no piece was cut since it was handed over), with ids[b, m) then in
// the planned order.
bool Builder::awaitJob(PlanJob& job)
{
    {
        std::unique_lock<std::mutex> hold(queue->lock);
        const auto waiting = std::find(queue->pending.begin(), queue->pending.end(), &job);
        if (waiting != queue->pending.end()) {
            queue->pending.erase(waiting);
            return false;
        }
        queue->finished.wait(hold, [&job] { return job.done; });
    }
    if (failed || !job.planned || job.pieces != piecesLeft) return false;
    std::copy(job.worker->ids.begin() + job.b, job.worker->ids.begin() + job.m, ids.begin() + job.b);
    return true;
}

const std::vector<Plan>& Builder::plansOf(const PlanJob& job) { return job.worker->plans; }

void Builder::releaseJob(PlanJob& job) { job.worker.reset(); }

void Builder::stopHelper()
{
    if (!queue) return;
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->stop = true;
    }
    queue->wake.notify_all();
    queue->thread.join();
    queue.reset();
}

} // namespace

uint32_t phBvmCompiler::getWorkBufferSize(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source)
{
    const uint64_t n =
        uint64_t{source.getNumPrimitives()} + static_cast<uint32_t>(std::max(0, params.splitter.extraPrimitiveSlots));
    return static_cast<uint32_t>(std::min<uint64_t>((n + 111616) * 16, 0xFFFFFFF0u));
}

phBvmCode* phBvmCompiler::compile(phBvmCompilerParams& params, const phBvmPrimitiveSource& source)
{
    return compile(params, source, nullptr, 0);
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source)
{
    phBvmCompilerParams copy = params;
    return compile(copy, source, nullptr, 0);
}

phBvmCode* phBvmCompiler::compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source,
                                  void* workBuffer, uint32_t workSize)
{
    phBvmCompilerParams copy = params;
    return compile(copy, source, workBuffer, workSize);
}

phBvmCode* phBvmCompiler::compile(phBvmCompilerParams& params, const phBvmPrimitiveSource& source, void* workBuffer,
                                  uint32_t workSize)
{
    params.root = kNone;
    const uint32_t n = source.getNumPrimitives();
    if (n == 0 || n >= (1u << 24)) return nullptr;
    const uint32_t extra = static_cast<uint32_t>(std::max(0, params.splitter.extraPrimitiveSlots));
    const uint32_t slots = n + extra;
    const uint32_t need = getWorkBufferSize(params, source);
    const bool ownBuffer = !workBuffer || workSize < need || reinterpret_cast<uintptr_t>(workBuffer) % 16 != 0;
    void* work = ownBuffer ? phAllocate(need, MEMCLASS_BVM) : workBuffer;
    // Work buffer: the primitive records, then the inner and the terminal
    // node pools.
    auto* records = static_cast<phBvmPrimitiveRecord*>(work);
    uint8_t* innerPool = static_cast<uint8_t*>(work) + size_t{slots} * sizeof(phBvmPrimitiveRecord);
    uint8_t* terminalPool = innerPool + size_t{kInnerNodes} * kInnerNodeBytes;
    source.fillPrimitives(records);

    // The builder's arrays, one per primitive slot each, share one block:
    // one allocation, given back at once (and touched only as far as used).
    std::unique_ptr<uint8_t[]> arena;
    // Room for about 20 code bytes a primitive before the buffer has to grow.
    Builder builder(params, source, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{20} * slots, 1u << 30)));
    builder.inner.init(innerPool, kInnerNodes);
    builder.terminals.init(terminalPool, kTerminalNodes);
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        const auto carve = [&](auto& array) {
            using T = std::remove_reference_t<decltype(array[0])>;
            if (arena) array.alias(reinterpret_cast<T*>(arena.get() + at));
            at += (size_t{slots} * sizeof(T) + 15) / 16 * 16;
        };
        for (int a = 0; a < 3; ++a) carve(builder.proj[a]);
        carve(builder.items);
        carve(builder.keys);
        carve(builder.ids);
        carve(builder.scratchIds);
        carve(builder.sharedOrder);
        carve(builder.entries);
        carve(builder.scratchEntries);
        carve(builder.shareSecondary);
        carve(builder.sides);
        carve(builder.sideOf);
        for (int a = 0; a < 3; ++a) carve(builder.axisEntries[a]);
        if (!arena) arena.reset(new uint8_t[at]);
    }

    // Every primitive's projection onto the axes, which give the root extent.
    float rootLo[3], rootHi[3];
    {
        const phVector4 axes[3] = {builder.dirs[0].unit, builder.dirs[1].unit, builder.dirs[2].unit};
        float* out[3];
        for (int k = 0; k < 3; ++k) out[k] = &builder.proj[k][0].min;
        source.projectMany(axes, 3, records, n, out, rootLo, rootHi);
    }
    float reach = 0.0f; // largest coordinate magnitude
    float side = 0.0f;
    for (int a = 0; a < 3; ++a) {
        reach = std::max({reach, std::fabs(rootLo[a]), std::fabs(rootHi[a])});
        side = std::max(side, rootHi[a] - rootLo[a]);
    }
    if (!(side > 0.0f) || !std::isfinite(side)) side = 1.0f;
    const float scale = 254.0f / side * 65536.0f;
    for (int a = 0; a < 3; ++a) builder.offset[a] = rootLo[a];
    builder.scale = scale;
    // Every primitive's integer box is widened by the rounding a walker makes
    // converting its query in single precision (a few units near 2^24) plus
    // that of float coordinates far from the origin, and of cut pieces.
    builder.pad = 4 + static_cast<int32_t>(std::min(1.0e6, std::ceil(double{reach} * scale * 4.8e-7)));
    builder.piecesLeft = extra;
    builder.totalBits = 0;
    for (uint32_t v = n; v; v >>= 1) ++builder.totalBits;

    // The root's stats are found on the way, as statsOf would find them from
    // the sorted axis orders: the lowest minimum is the one sorted first.
    RangeStats rootStats;
    uint32_t lowOrder[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    float top[3] = {-1.0e30f, -1.0e30f, -1.0e30f};
    uint32_t kmin = 0xFFFFFFFFu, kmax = 0, pmin = 0xFFFFFFFFu, pmax = 0;
    const Projection* const projected[3] = {builder.proj[0].data(), builder.proj[1].data(), builder.proj[2].data()};
    Item* const items = builder.items.data();
    uint32_t* const keys = builder.keys.data();
    bool plain = true; // every record is triangle i of sub-geometry 0
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t key = records[i].key;
        plain &= (key == i) & (records[i].source == 0);
        uint32_t prop = 0;
        source.getProperties(records[i], &prop);
        items[i] = {records[i].source, prop};
        keys[i] = key;
        for (int a = 0; a < 3; ++a) {
            const Projection q = projected[a][i];
            lowOrder[a] = std::min(lowOrder[a], Builder::sortOrder(q.min));
            top[a] = std::max(top[a], q.max);
        }
        kmin = std::min(kmin, key);
        kmax = std::max(kmax, key);
        pmin = std::min(pmin, prop);
        pmax = std::max(pmax, prop);
    }
    for (int a = 0; a < 3; ++a) {
        rootStats.low[a] = Builder::fromSortOrder(lowOrder[a]);
        rootStats.top[a] = top[a];
    }
    rootStats.kmin = kmin;
    rootStats.kmax = kmax;
    rootStats.pmin = pmin;
    rootStats.pmax = pmax;
    rootStats.orders = 7;
    rootStats.swept = 7;
    builder.itemCount = n;
    builder.itemsAtStart = n;
    builder.plainItems = plain ? n : 0;
    // Up to two thirds of the primitives go to the helper, in subtrees of at
    // least 1/64 of them: the helper's share of the work is then about this
    // thread's (it plans; this thread builds the rest and what it planned).
    builder.helpLeft = n / 3 * 2;
    builder.helpMin = std::max(kHelperMin, n / 64);
    for (uint32_t i = 0; i < n; ++i) builder.ids[i] = i;
    builder.shareRecords = records;
    for (int a = 0; a < 3; ++a) {
        builder.sortAlong(a, 0, n, builder.axisEntries[a].data());
    }

    NodeFrame rootFrame{};
    for (int a = 0; a < 3; ++a) {
        rootFrame.known[a][0] = 0;
        rootFrame.known[a][1] = 255 << 16;
    }
    builder.prune = std::all_of(params.cost.w, params.cost.w + 6, [](float x) { return x >= 0.0f; });
    builder.maxActive = static_cast<uint32_t>(std::max(1, params.splitter.maxActive));
    builder.window = static_cast<uint32_t>(std::max(0, params.splitter.window / 2));
    // (No sweep covers more than the slots, so its open list never holds
    // more, however long the splitter allows.)
    builder.openMax.resize(std::min(builder.maxActive, slots) + kOpenRoom);
    if (typeid(source) == typeid(phBvmMeshSource)) builder.mesh = static_cast<const phBvmMeshSource*>(&source);
    // Every primitive has the first one's property 0 when the smallest and
    // the largest are the same.
    builder.oneProperty = pmin == pmax;
    builder.property = items[0].prop;
    builder.build(0, n, rootFrame, 0, -1, kNone, 0, &rootStats);
    builder.stopHelper();
    if (ownBuffer) phDeallocate(work, need, MEMCLASS_BVM);
    if (builder.failed) return nullptr;
    params.root = builder.root;
    return builder.out.finish(rootLo, scale);
}
