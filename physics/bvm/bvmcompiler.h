#pragma once
// BVM compiler: turns the primitives of a mesh into a BVM code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "physics/base/math.h"
#include "physics/bvm/bvmcode.h"

class phGeometry;

// One primitive while compiling (16 bytes): its key, where it comes from
// (the sub-geometry index below 0x10000, or 0x10000 + the index of a convex
// piece cut from a primitive), and its projection onto the direction last
// projected.
struct phBvmPrimitiveRecord {
    uint32_t key;
    uint32_t source;
    float min;
    float max;
};
static_assert(sizeof(phBvmPrimitiveRecord) == 16, "primitive records are 16 bytes");

constexpr uint32_t phBvmPieceSource = 0x10000;

class phBvmPrimitiveSource {
public:
    virtual ~phBvmPrimitiveSource() = default;
    virtual uint32_t getNumPrimitives() const = 0;
    // Writes one record per primitive (key and source).
    virtual void fillPrimitives(phBvmPrimitiveRecord* records) const = 0;
    // Projects each record's primitive onto `dir` and stores min and max in
    // it; returns the overall range through *min and *max (1e7 and -1e7 when
    // `n` is 0).
    virtual void projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                                 float* max) const = 0;
    // Projects each record's primitive onto `count` directions at once:
    // out[d][2 i] and out[d][2 i + 1] get its minimum and maximum along
    // dirs[d], lo[d] and hi[d] the overall range, as projectAndStore along
    // each direction would; the records are left as they are.
    virtual void projectMany(const phVector4* dirs, uint32_t count, const phBvmPrimitiveRecord* records, uint32_t n,
                             float* const* out, float* lo, float* hi) const;
    // The overall range only; the records are left as they are.
    virtual void project(const phVector4& dir, const phBvmPrimitiveRecord* records, uint32_t n, float* min,
                         float* max) const;
    // Clips the record's primitive to the part where dot(normal, p) >= distance
    // and keeps that convex piece; *out is the record with the piece as its
    // source (key unchanged).  False, *out untouched, when the source cannot
    // cut or nothing of the primitive lies on that side.
    virtual bool splitPrimitive(const phBvmPrimitiveRecord& record, const phVector4& normal, float distance,
                                phBvmPrimitiveRecord* out) const;
    // Property 0 of a primitive (its sub-geometry index); returns 1.
    virtual int getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const = 0;
};

// Primitive source over the triangles of up to 256 sub-geometries; a key is
// the triangle index within its sub-geometry, property 0 the sub-geometry
// index.  The geometries are borrowed; the convex pieces cut while compiling
// live as long as the source (filling the records again drops them).
class phBvmMeshSource : public phBvmPrimitiveSource {
public:
    phBvmMeshSource(const phGeometry* const* geometries, uint32_t count) : m_geometries(geometries), m_count(count) {}
    uint32_t getNumPrimitives() const override;
    void fillPrimitives(phBvmPrimitiveRecord* records) const override;
    void projectAndStore(const phVector4& dir, phBvmPrimitiveRecord* records, uint32_t n, float* min,
                         float* max) const override;
    void projectMany(const phVector4* dirs, uint32_t count, const phBvmPrimitiveRecord* records, uint32_t n,
                     float* const* out, float* lo, float* hi) const override;
    bool splitPrimitive(const phBvmPrimitiveRecord& record, const phVector4& normal, float distance,
                        phBvmPrimitiveRecord* out) const override;
    int getProperties(const phBvmPrimitiveRecord& record, uint32_t* property0) const override;
    uint32_t getPieceCount() const { return static_cast<uint32_t>(m_pieces.size()); }
    // The corners of a record's polygon (a triangle or a piece), the ones
    // projectAndStore projects: *count of them at *out (for a triangle,
    // copied into tri); false when the record names nothing valid.
    bool polygon(const phBvmPrimitiveRecord& record, const phVector4** out, uint32_t* count, phVector4 tri[3]) const
    {
        return corners(record, out, count, tri);
    }

private:
    struct Piece {
        std::vector<phVector4> vertices;
        uint32_t subGeometry;
    };
    // The corners of a record's polygon (triangle or piece); false when the
    // record names nothing valid.
    bool corners(const phBvmPrimitiveRecord& record, const phVector4** out, uint32_t* count, phVector4 tri[3]) const;

    const phGeometry* const* m_geometries;
    uint32_t m_count;
    mutable std::vector<Piece> m_pieces;
};

// A node reference as the compiler keeps it: an index into the inner node
// pool, or into the terminal node pool with this bit set.
constexpr uint32_t phBvmTerminalNode = 0x80000000u;
constexpr uint32_t phBvmNoNode = 0xFFFFFFFFu;

// Compiler parameters, three blocks each replaced whole.  The first word is
// not a parameter: a compile leaves there the reference of the tree's root
// (phBvmNoNode until a compile has built a tree).
struct phBvmCompilerParams {
    uint32_t root = phBvmNoNode;
    struct Splitter {
        float threshold;
        int32_t extraPrimitiveSlots;
        int32_t maxActive;
        int32_t window;
        int32_t fifth;
    };
    struct Cost {
        float w[6];
    };
    struct Writer {
        float f[3];
        float vector[4];
        int32_t interval;
    };
    // Type 0 or 1 defaults (see the constructor).
    explicit phBvmCompilerParams(int type = 0);
    void setSplitter(const Splitter& s) { splitter = s; }
    void setCost(const Cost& c) { cost = c; }
    void setWriter(const Writer& w) { writer = w; }

    Splitter splitter;
    Cost cost;
    Writer writer;
};

// The rating of a split candidate met in a sweep along one direction.
// With the node's projected range [a, b] along the direction, s = 1 / (b - a)
// (1 when b - a is below 0.001), k = 1 / the node's primitive count, u the
// lower value of the right side at the candidate, w the upper value of the
// left side, c the primitives cut, m1 and m2 the counts the two sides get,
// and o = min(b - a, w6) for a node near the root (inside), else 0:
//   base = P((u - a + o) s - 0.5) + direction weight
//          [- 0.03 w5 when the keys swept so far span fewer than 16 values]
//   full = P((u - a - o) s - 0.5) + (w - u) s w2 + 5 c k w1 + E
// where P(x) = (1500 x^8 + 3 x^4 + 2.9 x^2) w4 for x > 0 (else 0) and, with
// d = |m1 - m2| k, E = ((d - 0.75) 6)^4 w3 inside (0 while d < 0.75) and
// (d^2)^4 w3 elsewhere.  A candidate's cost is base + full.
struct phBvmSplitCost {
    struct Candidate {
        bool inside;           // the node is near the root
        float a, b;            // the node's projected range
        float count;           // the node's primitive count
        float u, w;            // right side's lower, left side's upper value
        float cuts;            // primitives cut
        float m1, m2;          // counts on the two sides
        uint32_t keyLo, keyHi; // keys swept so far
        float weight;          // the direction's weight
    };
    // The terms of a rating.
    struct Breakdown {
        float lowerP, upperP; // P of the base term and of the full rating
        float balance;        // E
        float cut;            // 5 c k w1
        float extent;         // (w - u) s w2
        float a, b;
    };

    explicit phBvmSplitCost(const float weights[6])
    {
        for (int i = 0; i < 6; ++i) w[i] = weights[i];
    }
    float P(float x) const
    {
        if (!(x > 0.0f)) return 0.0f;
        const float x2 = x * x, x4 = x2 * x2;
        return (1500.0f * x4 * x4 + 3.0f * x4 + 2.9f * x2) * w[3];
    }
    float scaleOf(const Candidate& c) const { return c.b - c.a < 0.001f ? 1.0f : 1.0f / (c.b - c.a); }
    float overhang(const Candidate& c) const { return c.inside ? std::min(c.b - c.a, w[5]) : 0.0f; }
    float base(const Candidate& c) const
    {
        return P((c.u - c.a + overhang(c)) * scaleOf(c) - 0.5f) + c.weight +
               (c.keyHi - c.keyLo < 16 ? -0.03f * w[4] : 0.0f);
    }
    // The terms of the full rating past its P term, with s and k given.
    float extentTerm(float w_, float u, float s) const { return (w_ - u) * s * w[1]; }
    float cutTerm(float cuts, float k) const { return 5.0f * cuts * k * w[0]; }
    float balanceTerm(bool inside, float m1, float m2, float k) const
    {
        const float d = std::fabs(m1 - m2) * k;
        if (inside) {
            const float t = (d - 0.75f) * 6.0f;
            return t >= 0.0f ? t * t * t * t * w[2] : 0.0f;
        }
        const float d2 = d * d, d4 = d2 * d2;
        return d4 * d4 * w[2];
    }
    Breakdown breakdown(const Candidate& c) const
    {
        const float s = scaleOf(c), k = 1.0f / c.count;
        Breakdown r;
        r.lowerP = P((c.u - c.a + overhang(c)) * s - 0.5f);
        r.upperP = P((c.u - c.a - overhang(c)) * s - 0.5f);
        r.extent = extentTerm(c.w, c.u, s);
        r.cut = cutTerm(c.cuts, k);
        r.balance = balanceTerm(c.inside, c.m1, c.m2, k);
        r.a = c.a;
        r.b = c.b;
        return r;
    }
    float full(const Candidate& c) const
    {
        const Breakdown r = breakdown(c);
        return r.upperP + r.extent + r.cut + r.balance;
    }
    float cost(const Candidate& c) const { return base(c) + full(c); }

    // Tries candidates 0, 1, ... below `count` in turn (each further one
    // further back from the swept position), stopping once `window` of them
    // past the cheapest so far have not beaten it.  Returns the cheapest's
    // index and its rating in *rating.
    template <typename Rate>
    static uint32_t searchWindow(uint32_t count, uint32_t window, Rate rate, float* rating)
    {
        uint32_t best = 0;
        float bestRating = 0.0f;
        for (uint32_t c = 0; c < count; ++c) {
            if (c > best + window) break;
            const float r = rate(c);
            if (c == 0 || r < bestRating) {
                best = c;
                bestRating = r;
            }
        }
        *rating = bestRating;
        return best;
    }

    float w[6];
};

// Builds a tree of two-way splits top-down, choosing at every node among the
// three axes and ten diagonals the plane position a cost function rates best
// (balance, overlap of the children, distance from the middle, primitives
// cut), cutting primitives that straddle the plane into convex pieces while
// the extra primitive slots last, and writes the tree as byte code back to
// front.
class phBvmCompiler {
public:
    // Where a node's record goes at a split.
    enum Side : uint8_t { BVMSIDE_LEFT, BVMSIDE_RIGHT, BVMSIDE_CUT };

    // Divides a node's n records at the split values s1 <= s2, the right
    // child's lower and the left child's upper value along the split
    // direction; each record holds its projection onto that direction.  A
    // record below s1 that stays within s2 goes left, one from s1 on that
    // reaches past s2 goes right, one below s1 reaching past s2 is cut at
    // (s1 + s2) / 2 (the first maxCuts of them in record order; any further
    // one goes whole to the side it overhangs less).  Records from s1 on that
    // stay within s2 fit either side: they are shared out in the order of
    // secondary[i] (their projected minimum along the node's widest axis other
    // than the split direction, ties by index), the left side taking them
    // while it holds fewer than leftTarget records (a cut one counts), the
    // right side the rest.  `sharedOrder` is scratch room for n indices.
    static void shareOut(const phBvmPrimitiveRecord* records, const float* secondary, uint32_t n, float s1, float s2,
                         uint32_t leftTarget, uint32_t maxCuts, uint8_t* sides, uint32_t* sharedOrder);

    // The code over every primitive of `source`, owned by the caller (free it
    // with phBvmFreeCode); null when the source has no primitives or more than
    // 2^24 of them, or when the code would outgrow the 16 MB a jump reaches.
    // The tree's nodes come from two pools of 4096 inner and 4096 terminal
    // nodes in the work buffer; when one runs empty the finished subtrees are
    // written out and their nodes reused.  A source whose extent is zero on
    // every axis is compiled with a unit extent.  A primitive cut into pieces
    // is reached once per piece, always with its own key.
    // With a phBvmMeshSource and two or more cores to run on, large subtrees
    // are planned on a second thread while this one builds others; the code
    // is the same byte for byte as a compile on one thread gives.
    // Leaves the root's node reference in params.root.
    static phBvmCode* compile(phBvmCompilerParams& params, const phBvmPrimitiveSource& source);
    // The same on a copy of fixed parameters, for callers that have no use
    // for the root.
    static phBvmCode* compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source);
    // The same in a caller-provided work buffer of at least
    // getWorkBufferSize() bytes (16-byte aligned); with null or a smaller one
    // the compiler allocates its own and frees it before returning.
    static phBvmCode* compile(phBvmCompilerParams& params, const phBvmPrimitiveSource& source, void* workBuffer,
                              uint32_t workSize);
    static phBvmCode* compile(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source, void* workBuffer,
                              uint32_t workSize);
    // (primitives + extra primitive slots + 111616) x 16 bytes.
    static uint32_t getWorkBufferSize(const phBvmCompilerParams& params, const phBvmPrimitiveSource& source);
};
