#include "physics/bvm/bvmmachine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "physics/base/stream.h"
#include "physics/geometry/geometry.h"

namespace {

constexpr int kMaxDepth = 1024;

// floor(v) as an integer, with values far outside the 24-bit space clamped
// so that hostile queries cannot overflow the integer tests.
int32_t toInt(float v)
{
    if (!(v > -1.0e9f)) return -1000000000; // also NaN
    if (v > 1.0e9f) return 1000000000;
    return static_cast<int32_t>(std::floor(v));
}

void reportUnknown(int opcode)
{
    phReportStreams::getInstance()->err.printf("unknown command %i\n", opcode);
    phReportStreams::getInstance()->err.flush();
}

void reportStopped(const char* why)
{
    phReportStreams::getInstance()->err.printf("bvm walk stopped: %s\n", why);
    phReportStreams::getInstance()->err.flush();
}

// Projection of integer or cell coordinates onto direction k, with the bias
// that keeps cell projections non-negative when `bias` is set.
template <typename T>
T project(int k, const T v[3], bool bias)
{
    const phBvmDirection& d = phBvmDirections[k];
    T p = d.sx * v[0] + d.sy * v[1] + d.sz * v[2];
    return bias ? p + d.bias : p;
}

// Margin of a ball of radius r (cells) along an unnormalised diagonal.
int32_t diagonalMargin(int k, int32_t r) { return phBvmDirections[k].factor == 2 ? r + (r >> 1) + 1 : 4 * r; }

enum Side { LEFT = 1, RIGHT = 2, BOTH = 3 };

// Frame of one subtree: grid origin (integer units, a multiple of the cell
// size), extra resolution bits, primitive base, property 0, and the query
// re-expressed at this level.
template <typename Level>
struct Frame {
    int32_t off[3] = {0, 0, 0};
    int32_t shift = 0;
    uint32_t base = 0;
    uint32_t prop = 0;
    Level lv;
    int cellBits() const { return 16 - shift; }
    // Moves the grid origin by (dx, dy, dz) cells of this level and adds
    // `bits` of resolution; false, with nothing changed, beyond 16 bits.
    bool rescale(int bits, uint32_t dx, uint32_t dy, uint32_t dz)
    {
        if (shift + bits > 16) return false;
        const int cb = cellBits();
        off[0] += static_cast<int32_t>(dx) << cb;
        off[1] += static_cast<int32_t>(dy) << cb;
        off[2] += static_cast<int32_t>(dz) << cb;
        shift += bits;
        return true;
    }
};

// The part of a walk every walker shares: reading inside the block, the
// instruction budget, the nesting limit, and the instructions that only change
// the frame (rescale, base, property).
struct Cursor {
    const uint8_t* block;
    uint32_t size;
    int64_t budget;
    bool stopped = false;

    // False (and the whole walk stopped) beyond the nesting limit.
    bool enter(int depth)
    {
        if (depth <= kMaxDepth) return true;
        reportStopped("subtrees nested too deep");
        stopped = true;
        return false;
    }

    // Counts one instruction; false (and the whole walk stopped) once there
    // have been more than the code has bytes.
    bool spend()
    {
        if (--budget >= 0) return true;
        reportStopped("more instructions than the code has bytes");
        stopped = true;
        return false;
    }

    // Decodes the instruction at pc; false ends the subtree (truncated code)
    // or the whole walk (stopped, budget spent).
    bool fetch(uint32_t pc, phBvmInstruction* in)
    {
        if (stopped || !spend()) return false;
        if (!phBvmDecode(block, size, pc, in)) {
            reportStopped("instruction runs past the end of the code");
            return false;
        }
        return true;
    }

    // Applies a frame instruction or a jump and moves pc past it.  Returns
    // FRAME_NONE for any other instruction, FRAME_RESCALED after a rescale
    // (the query must be re-expressed), FRAME_BAD for a rescale beyond 16 bits.
    enum FrameStep { FRAME_NONE, FRAME_DONE, FRAME_RESCALED, FRAME_BAD };
    template <typename Level>
    static FrameStep frameStep(const phBvmInstruction& in, Frame<Level>& f, uint32_t* pc)
    {
        const uint32_t next = *pc + in.length;
        switch (in.kind) {
        case BVMOP_RESCALE: {
            if (!f.rescale(in.dir, in.a, in.b, in.c)) {
                reportUnknown(in.opcode);
                return FRAME_BAD;
            }
            *pc = next;
            return FRAME_RESCALED;
        }
        case BVMOP_JUMP: *pc = next + in.dr; return FRAME_DONE;
        case BVMOP_BASE_ADD:
            f.base += in.a;
            *pc = next;
            return FRAME_DONE;
        case BVMOP_BASE_SET:
            f.base = in.a;
            *pc = next;
            return FRAME_DONE;
        case BVMOP_PROPERTY:
            if (in.dir == 0) f.prop = in.a;
            *pc = next;
            return FRAME_DONE;
        default: return FRAME_NONE;
        }
    }
};

// The decoding loop of the integer walkers.  Q supplies the query at each
// level (rescale), the split and bound tests, and what a terminal does;
// Q::stop is checked at every instruction.  Each instruction is decoded in
// place from its opcode (the shared decoder's forms, byte for byte); one cut
// off by the end of the block ends the walk as the decoder would.
template <typename Q>
struct Walker {
    Q& q;
    Cursor cur;

    static uint32_t u16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
    static uint32_t u24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

    void walk(uint32_t pc, const Frame<typename Q::Level>& parent, int depth)
    {
        if (!cur.enter(depth)) return;
        Frame<typename Q::Level> f = parent;
        const uint8_t* const block = cur.block;
        const uint32_t size = cur.size;
        while (!q.stop && !cur.stopped) {
            if (!cur.spend()) return;
            if (pc >= size || phBvmOps.op[block[pc]].length > size - pc) {
                reportStopped("instruction runs past the end of the code");
                return;
            }
            const uint8_t op = block[pc];
            const uint8_t* const p = block + pc + 1;
            int side;
            uint32_t left, right;
            switch (op) {
            case 0x00:
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04: { // rescale
                if (!f.rescale(op, p[0], p[1], p[2])) {
                    reportUnknown(op);
                    return;
                }
                pc += 4;
                q.level(f);
                continue;
            }
            case 0x05: pc += 2 + p[0]; continue; // jumps
            case 0x06: pc += 3 + u16(p); continue;
            case 0x07: pc += 4 + u24(p); continue;
            case 0x09: // primitive base
                f.base += p[0];
                pc += 2;
                continue;
            case 0x0A:
                f.base += u16(p);
                pc += 3;
                continue;
            case 0x0B:
                f.base = uint32_t{p[0]} << 24 | u24(p + 1);
                pc += 5;
                continue;
            case 0x10:
            case 0x11:
            case 0x12: // axis split
            case 0x13:
            case 0x14:
            case 0x15:
            case 0x16:
            case 0x17:
            case 0x18:
            case 0x19:
            case 0x1A:
            case 0x1B:
            case 0x1C: // diagonal split
                side = op < 0x13 ? q.axis(f, op - 0x10, p[0], p[1]) : q.diagonal(f, op - 0x10, p[0], p[1]);
                left = pc + 4;
                right = left + p[2];
                break;
            case 0x20:
            case 0x21:
            case 0x22: // single-plane split
                side = q.single(f, op - 0x20, p[0]);
                left = pc + 3;
                right = left + p[1];
                break;
            case 0x23:
            case 0x24:
            case 0x25: // long split
                side = q.axis(f, op - 0x23, p[0], p[1]);
                left = pc + 7 + u16(p + 2);
                right = pc + 7 + u16(p + 4);
                break;
            case 0x26:
            case 0x27:
            case 0x28: // bound
                if (q.outside(f, op - 0x26, p[0], p[1])) return;
                pc += 3;
                continue;
            case 0x29:
            case 0x2A:
            case 0x2B: // bound in absolute units
                if (q.outside24(f, op - 0x29, static_cast<int32_t>(u24(p)), static_cast<int32_t>(u24(p + 3)))) return;
                pc += 7;
                continue;
            case 0x50: q.terminal(f.base + p[0], f.prop); return; // terminals
            case 0x51: q.terminal(f.base + u16(p), f.prop); return;
            case 0x52: q.terminal(f.base + u24(p), f.prop); return;
            default:
                if (op >= 0x30 && op <= 0x4F) {
                    q.terminal(f.base + (op - 0x30), f.prop);
                    return;
                }
                if (op >= 0x60 && op <= 0x6F) { // property
                    if (op == 0x60) f.prop = p[0];
                    pc += 2;
                    continue;
                }
                reportUnknown(op);
                return;
            }
            if (side == LEFT) {
                pc = left;
            } else if (side == RIGHT) {
                pc = right;
            } else {
                walk(left, f, depth + 1);
                pc = right;
            }
        }
    }
};

template <typename Q>
void run(Q& q, const phBvmCode* code)
{
    if (!code || code->size <= phBvmHeaderSize) return;
    Frame<typename Q::Level> root;
    q.level(root);
    Walker<Q> w{q, Cursor{code->bytes(), code->size, static_cast<int64_t>(code->size)}};
    w.walk(phBvmHeaderSize, root, 0);
}

// Integer point of shape space.
void toInteger(const phBvmCode* code, const float p[3], float grow, int32_t out[3])
{
    for (int a = 0; a < 3; ++a) out[a] = toInt((p[a] + grow - code->offset[a]) * code->scale);
}

// ---------------------------------------------------------------------------
// Box: integer min, max, centre and radius; at a level the cells they fall
// in (max as highest cell + 1, radius + 1).

struct BoxQuery {
    struct Level {
        int32_t qmin[3], qmax[3], c[3], r;
    };
    int32_t min[3], max[3], centre[3], radius;
    phArray<phBvmCollectedKey>* result = nullptr;
    bool stop = false;
    bool found = false;

    void level(Frame<Level>& f) const
    {
        const int k = f.cellBits();
        for (int a = 0; a < 3; ++a) {
            f.lv.qmax[a] = ((max[a] - f.off[a]) >> k) + 1;
            f.lv.qmin[a] = (min[a] - f.off[a]) >> k;
            f.lv.c[a] = (centre[a] - f.off[a]) >> k;
        }
        f.lv.r = (radius >> k) + 1;
    }
    int axis(const Frame<Level>& f, int a, int32_t L, int32_t R) const
    {
        if (f.lv.qmax[a] <= R) return LEFT;
        if (f.lv.qmin[a] >= L) return RIGHT;
        return BOTH;
    }
    int single(const Frame<Level>& f, int a, int32_t P) const
    {
        if (f.lv.qmax[a] <= P) return LEFT;
        if (f.lv.qmin[a] > P) return RIGHT;
        return BOTH;
    }
    int diagonal(const Frame<Level>& f, int k, int32_t L, int32_t R) const
    {
        const int32_t P = project(k, f.lv.c, true), D = diagonalMargin(k, f.lv.r);
        const int32_t n = phBvmDirections[k].factor;
        if (P + D <= n * R) return LEFT;
        if (P >= n * L + D) return RIGHT;
        return BOTH;
    }
    bool outside(const Frame<Level>& f, int a, int32_t lo, int32_t hi) const
    {
        return f.lv.qmax[a] < lo || f.lv.qmin[a] >= hi;
    }
    bool outside24(const Frame<Level>&, int a, int32_t lo, int32_t hi) const { return max[a] < lo || min[a] > hi; }
    void terminal(uint32_t key, uint32_t prop)
    {
        if (result)
            result->pushBack({key, prop});
        else
            stop = found = true;
    }

    void setup(const phBvmCode* code, const phBvmBoxTransform& box, const float h[3], const float* tolerance)
    {
        const float t = tolerance ? *tolerance : 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float e = std::fabs(box.column[0][a] * h[0]) + std::fabs(box.column[1][a] * h[1]) +
                            std::fabs(box.column[2][a] * h[2]) + t;
            min[a] = toInt((box.translation[a] - e - code->offset[a]) * code->scale);
            max[a] = toInt((box.translation[a] + e - code->offset[a]) * code->scale);
            centre[a] = (min[a] + max[a]) >> 1;
        }
        radius = toInt((std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) + t) * code->scale);
    }
};

// ---------------------------------------------------------------------------
// Sphere: integer centre and radius (floor(scale * radius) + 1).

struct SphereQuery {
    struct Level {
        int32_t c[3], r;
    };
    int32_t centre[3], radius;
    phArray<phBvmCollectedKey>* result;
    bool stop = false;

    void level(Frame<Level>& f) const
    {
        const int k = f.cellBits();
        for (int a = 0; a < 3; ++a) f.lv.c[a] = (centre[a] - f.off[a]) >> k;
        f.lv.r = (radius >> k) + 1;
    }
    int axis(const Frame<Level>& f, int a, int32_t L, int32_t R) const
    {
        if (f.lv.c[a] + f.lv.r < R) return LEFT;
        if (f.lv.c[a] > L + f.lv.r) return RIGHT;
        return BOTH;
    }
    int single(const Frame<Level>& f, int a, int32_t P) const
    {
        if (f.lv.c[a] + f.lv.r < P) return LEFT;
        if (f.lv.c[a] > P + 1 + f.lv.r) return RIGHT;
        return BOTH;
    }
    int diagonal(const Frame<Level>& f, int k, int32_t L, int32_t R) const
    {
        const int32_t P = project(k, f.lv.c, true), D = diagonalMargin(k, f.lv.r);
        const int32_t n = phBvmDirections[k].factor;
        if (P + D < n * R) return LEFT;
        if (P > n * L + D) return RIGHT;
        return BOTH;
    }
    bool outside(const Frame<Level>& f, int a, int32_t lo, int32_t hi) const
    {
        return f.lv.c[a] + f.lv.r < lo || f.lv.c[a] > hi + f.lv.r;
    }
    bool outside24(const Frame<Level>&, int a, int32_t lo, int32_t hi) const
    {
        return centre[a] + radius < lo || centre[a] > hi + radius;
    }
    void terminal(uint32_t key, uint32_t prop) { result->pushBack({key, prop}); }
};

// ---------------------------------------------------------------------------
// Short ray: both integer endpoints and a radius; a child is skipped only
// when both endpoints lie beyond its plane.

struct ShortRayQuery {
    struct Level {
        int32_t s[3], e[3], r;
    };
    int32_t start[3], end[3], radius;
    phArray<phBvmCollectedKey>* result;
    bool stop = false;

    void level(Frame<Level>& f) const
    {
        const int k = f.cellBits();
        for (int a = 0; a < 3; ++a) {
            f.lv.s[a] = (start[a] - f.off[a]) >> k;
            f.lv.e[a] = (end[a] - f.off[a]) >> k;
        }
        f.lv.r = (radius >> k) + 1;
    }
    int axis(const Frame<Level>& f, int a, int32_t L, int32_t R) const
    {
        const int32_t s = f.lv.s[a], e = f.lv.e[a], r = f.lv.r;
        if (s + r < R && e + r < R) return LEFT;
        if (s > L + r && e > L + r) return RIGHT;
        return BOTH;
    }
    int single(const Frame<Level>& f, int a, int32_t P) const
    {
        const int32_t s = f.lv.s[a], e = f.lv.e[a], r = f.lv.r;
        if (s + r < P && e + r < P) return LEFT;
        if (s > P + 1 + r && e > P + 1 + r) return RIGHT;
        return BOTH;
    }
    int diagonal(const Frame<Level>& f, int k, int32_t L, int32_t R) const
    {
        const int32_t ps = project(k, f.lv.s, true), pe = project(k, f.lv.e, true);
        const int32_t D = diagonalMargin(k, f.lv.r), n = phBvmDirections[k].factor;
        if (ps + D < n * R && pe + D < n * R) return LEFT;
        if (ps > n * L + D && pe > n * L + D) return RIGHT;
        return BOTH;
    }
    bool outside(const Frame<Level>& f, int a, int32_t lo, int32_t hi) const
    {
        const int32_t s = f.lv.s[a], e = f.lv.e[a], r = f.lv.r;
        return (s + r < lo && e + r < lo) || (s > hi + r && e > hi + r);
    }
    bool outside24(const Frame<Level>&, int a, int32_t lo, int32_t hi) const
    {
        return (start[a] + radius < lo && end[a] + radius < lo) || (start[a] > hi + radius && end[a] > hi + radius);
    }
    void terminal(uint32_t key, uint32_t prop) { result->pushBack({key, prop}); }
};

} // namespace

void phBvmBoxQuery::collectKeys(const phBvmCode* code, const phBvmBoxTransform& box, const float halfExtents[3],
                                const float* tolerance, phArray<phBvmCollectedKey>* result)
{
    if (!code) return;
    BoxQuery q;
    q.setup(code, box, halfExtents, tolerance);
    q.result = result;
    run(q, code);
}

bool phBvmBoxQuery::anyHit(const phBvmCode* code, const phBvmBoxTransform& box, const float halfExtents[3],
                           const float* tolerance)
{
    if (!code) return false;
    BoxQuery q;
    q.setup(code, box, halfExtents, tolerance);
    run(q, code);
    return q.found;
}

void phBvmSphereQuery::collectKeys(const phBvmCode* code, const float sphere[4], phArray<phBvmCollectedKey>* result)
{
    if (!code) return;
    SphereQuery q;
    toInteger(code, sphere, 0.0f, q.centre);
    q.radius = toInt(code->scale * sphere[3]) + 1;
    q.result = result;
    run(q, code);
}

void phBvmShortRayCast::collectKeys(const phBvmCode* code, const float start[3], const float end[3], float radius,
                                    phArray<phBvmCollectedKey>* result)
{
    if (!code) return;
    ShortRayQuery q;
    toInteger(code, start, 0.0f, q.start);
    toInteger(code, end, 0.0f, q.end);
    q.radius = toInt(code->scale * radius);
    q.result = result;
    run(q, code);
}

// ---------------------------------------------------------------------------
// Long ray cast.  The walk keeps the part of the segment still to be
// searched as an interval [t0, t1] of the cast's parameter: splits clip it
// at their planes, and a recorded hit shortens it, so subtrees behind the
// nearest hit so far are left out.  Planes are widened by one integer unit
// so that rounding never clips away a triangle that touches one.

namespace {

// The crossing of the segment with triangle `key`.  With `nearerOnly` a
// triangle crossed no nearer than the hit held is left untested (its edges
// are not looked at) and answers false: the walk uses it once it holds a
// hit, when such a triangle can change nothing.
inline bool testTriangle(const phGeometry* mesh, uint32_t key, const phVector4& start, const phVector4& end,
                         phBvmRayHit* hit, bool nearerOnly)
{
    if (key >= mesh->getTriangleCount()) return false;
    const uint16_t* tri = mesh->getTriangle(key);
    const uint32_t nv = mesh->getVertexCount();
    if (tri[0] >= nv || tri[1] >= nv || tri[2] >= nv) return false;
    const phVector4* v = mesh->getVertices();
    const phVector4 a = v[tri[0]], b = v[tri[1]], c = v[tri[2]];
    const phVector4 n = phCross(b - a, c - a);
    const float d = phDot(n, a);
    const float ds = phDot(n, start) - d, de = phDot(n, end) - d;
    if (!(ds * de < 0.0f)) return false;
    const float t = ds / (ds - de);
    if (nearerOnly && !(t < hit->fraction)) return false;
    const phVector4 p = (1.0f - t) * start + t * end;
    const float tol = 0.0001f * phLengthSquared(n);
    const phVector4 corners[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const phVector4 g = corners[(i + 1) % 3] - corners[i];
        if (phDot(p - corners[i], phCross(g, n)) > tol) return false;
    }
    if (t < hit->fraction) {
        hit->key = key;
        hit->fraction = t;
        hit->point[0] = p.x, hit->point[1] = p.y, hit->point[2] = p.z, hit->point[3] = 0.0f;
        hit->normal[0] = n.x, hit->normal[1] = n.y, hit->normal[2] = n.z, hit->normal[3] = 0.0f;
    }
    return true;
}

} // namespace

bool phBvmTestTriangle(const phGeometry* mesh, uint32_t key, const phVector4& start, const phVector4& end,
                       phBvmRayHit* hit)
{
    return testTriangle(mesh, key, start, end, hit, false);
}

namespace {

// Projection of a shape-space point onto direction K: the products and sums
// of project() in the same order, with the direction's signs known here.
template <int K>
float along(const float v[3])
{
    constexpr phBvmDirection d = phBvmDirections[K];
    return static_cast<float>(d.sx) * v[0] + static_cast<float>(d.sy) * v[1] + static_cast<float>(d.sz) * v[2];
}

struct LongRay {
    const phGeometry* mesh;
    Cursor cur;
    float invScale;
    float p0[13], dp[13]; // per direction: projection of the start, and of the end minus that
    phVector4 start, end;
    phBvmRayHit* hit;
    bool any = false;

    // s and e: the segment relative to the code offset, shape units.
    template <int... K>
    void setup(const float s[3], const float e[3], std::integer_sequence<int, K...>)
    {
        ((p0[K] = along<K>(s), dp[K] = along<K>(e) - p0[K]), ...);
    }

    // Parameter where the projection onto direction k reaches `plane`, or a
    // negative value when it never does inside the segment.
    float crossing(int k, float plane) const
    {
        if (dp[k] == 0.0f) return -1.0f;
        return (plane - p0[k]) / dp[k];
    }

    // The instructions a compiled tree is made of are decoded in place, each
    // knowing its own length; anything else (and an instruction cut off by
    // the end of the block) goes through the shared decoder, which reports it.
    void walk(uint32_t pc, const Frame<int>& parent, float t0, float t1, int depth)
    {
        if (!cur.enter(depth)) return;
        if (any && hit->fraction < t1) t1 = hit->fraction;
        if (t0 > t1) return;
        Frame<int> f = parent;
        const uint8_t* const block = cur.block;
        const uint32_t size = cur.size;
        for (;;) {
            // A split: direction k, the left child's upper and the right
            // child's lower plane (integer units from the grid origin, before
            // widening), and where the children start.
            int k;
            int64_t hi, lo;
            uint32_t left, right;
            if (pc >= size) goto generic;
            {
                const uint8_t op = block[pc];
                const uint8_t* const q = block + pc + 1;
                const uint32_t room = size - pc;
                const int cb = f.cellBits();
                switch (op) {
                case 0x00:
                case 0x01:
                case 0x02:
                case 0x03:
                case 0x04: // rescale
                    if (room < 4) goto generic;
                    if (!cur.spend()) return;
                    if (!f.rescale(op, q[0], q[1], q[2])) {
                        reportUnknown(op);
                        return;
                    }
                    pc += 4;
                    continue;
                case 0x05: // jumps
                    if (room < 2) goto generic;
                    if (!cur.spend()) return;
                    pc += 2 + q[0];
                    continue;
                case 0x06:
                    if (room < 3) goto generic;
                    if (!cur.spend()) return;
                    pc += 3 + (uint32_t{q[0]} << 8 | q[1]);
                    continue;
                case 0x07:
                    if (room < 4) goto generic;
                    if (!cur.spend()) return;
                    pc += 4 + (uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2]);
                    continue;
                case 0x09: // primitive base
                    if (room < 2) goto generic;
                    if (!cur.spend()) return;
                    f.base += q[0];
                    pc += 2;
                    continue;
                case 0x0A:
                    if (room < 3) goto generic;
                    if (!cur.spend()) return;
                    f.base += uint32_t{q[0]} << 8 | q[1];
                    pc += 3;
                    continue;
                case 0x0B:
                    if (room < 5) goto generic;
                    if (!cur.spend()) return;
                    f.base = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
                    pc += 5;
                    continue;
                case 0x10:
                case 0x11:
                case 0x12: // axis split
                    if (room < 4) goto generic;
                    if (!cur.spend()) return;
                    k = op - 0x10;
                    hi = int64_t{q[0]} << cb;
                    lo = int64_t{q[1]} << cb;
                    left = pc + 4;
                    right = left + q[2];
                    goto split;
                case 0x13:
                case 0x14:
                case 0x15:
                case 0x16:
                case 0x17:
                case 0x18:
                case 0x19:
                case 0x1A:
                case 0x1B:
                case 0x1C: { // diagonal split
                    if (room < 4) goto generic;
                    if (!cur.spend()) return;
                    k = op - 0x10;
                    const phBvmDirection& d = phBvmDirections[k];
                    hi = (int64_t{d.factor} * q[0] - d.bias) * (int64_t{1} << cb);
                    lo = (int64_t{d.factor} * q[1] - d.bias) * (int64_t{1} << cb);
                    left = pc + 4;
                    right = left + q[2];
                    goto split;
                }
                case 0x20:
                case 0x21:
                case 0x22: // single-plane split
                    if (room < 3) goto generic;
                    if (!cur.spend()) return;
                    k = op - 0x20;
                    lo = int64_t{q[0]} << cb;
                    hi = (int64_t{q[0]} + 1) << cb;
                    left = pc + 3;
                    right = left + q[1];
                    goto split;
                case 0x23:
                case 0x24:
                case 0x25: // long split
                    if (room < 7) goto generic;
                    if (!cur.spend()) return;
                    k = op - 0x23;
                    hi = int64_t{q[0]} << cb;
                    lo = int64_t{q[1]} << cb;
                    left = pc + 7 + (uint32_t{q[2]} << 8 | q[3]);
                    right = pc + 7 + (uint32_t{q[4]} << 8 | q[5]);
                    goto split;
                case 0x26:
                case 0x27:
                case 0x28: { // bound
                    if (room < 3) goto generic;
                    if (!cur.spend()) return;
                    const int a = op - 0x26;
                    const float blo = static_cast<float>(f.off[a] + (int64_t{q[0]} << cb) - 1) * invScale;
                    const float bhi = static_cast<float>(f.off[a] + (int64_t{q[1]} << cb) + 1) * invScale;
                    if (!clip(a, blo, bhi, &t0, &t1)) return;
                    pc += 3;
                    continue;
                }
                case 0x50: // terminals
                    if (room < 2) goto generic;
                    if (!cur.spend()) return;
                    terminal(f.base + q[0]);
                    return;
                case 0x51:
                    if (room < 3) goto generic;
                    if (!cur.spend()) return;
                    terminal(f.base + (uint32_t{q[0]} << 8 | q[1]));
                    return;
                case 0x52:
                    if (room < 4) goto generic;
                    if (!cur.spend()) return;
                    terminal(f.base + (uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2]));
                    return;
                default:
                    if (op >= 0x30 && op <= 0x4F) {
                        if (!cur.spend()) return;
                        terminal(f.base + (op - 0x30));
                        return;
                    }
                    goto generic;
                }
            }

        split : {
            // Both planes widened by one integer unit so that rounding never
            // clips away a triangle that touches one; a cell projection
            // covers its continuous points only up to the number of axes in
            // the direction, so diagonal planes are widened by that many cells.
            int64_t origin, fuzz;
            if (k < 3) {
                origin = f.off[k];
                fuzz = 1;
            } else {
                const phBvmDirection& d = phBvmDirections[k];
                origin = int64_t{d.sx} * f.off[0] + int64_t{d.sy} * f.off[1] + int64_t{d.sz} * f.off[2];
                fuzz = (int64_t{d.factor} << f.cellBits()) + 1;
            }
            const float lp = static_cast<float>(origin + hi + fuzz) * invScale;
            const float gp = static_cast<float>(origin + lo - fuzz) * invScale;
            const float ps = p0[k] + t0 * dp[k], pe = p0[k] + t1 * dp[k];
            if (ps < gp && pe < gp) {
                pc = left;
                continue;
            }
            if (ps > lp && pe > lp) {
                pc = right;
                continue;
            }
            // Nearer child first, clipped at its far plane; then the other one
            // from where the segment enters it, up to the nearest hit so far.
            const bool up = ps < pe;
            const float nearPlane = up ? lp : gp, farPlane = up ? gp : lp;
            float tn = t1;
            if ((ps - nearPlane) * (pe - nearPlane) < 0.0f) tn = crossing(k, nearPlane);
            // The far child is walked next unless a hit ends it: start fetching
            // it while the near one is walked.
            const uint32_t far = up ? right : left;
            if (far < size) __builtin_prefetch(block + far);
            walk(up ? left : right, f, t0, tn, depth + 1);
            if (cur.stopped) return;
            if ((ps - farPlane) * (pe - farPlane) < 0.0f) t0 = crossing(k, farPlane);
            if (any && hit->fraction < t1) t1 = hit->fraction;
            if (t0 > t1) return;
            pc = far;
            continue;
        }

        generic : {
            phBvmInstruction in;
            if (!cur.fetch(pc, &in)) return;
            const Cursor::FrameStep step = Cursor::frameStep(in, f, &pc);
            if (step == Cursor::FRAME_BAD) return;
            if (step != Cursor::FRAME_NONE) continue;
            switch (in.kind) {
            case BVMOP_BOUND24: {
                const float blo = static_cast<float>(int64_t{in.a} - 1) * invScale;
                const float bhi = static_cast<float>(int64_t{in.b} + 1) * invScale;
                if (!clip(in.dir, blo, bhi, &t0, &t1)) return;
                pc += in.length;
                break;
            }
            default: reportUnknown(in.opcode); return;
            }
        }
        }
    }

    void terminal(uint32_t key)
    {
        if (testTriangle(mesh, key, start, end, hit, any)) any = true;
    }

    // Keeps only the part [*t0, *t1] of the segment inside the slab
    // lo <= coordinate a <= hi; false when nothing is left.
    bool clip(int a, float lo, float hi, float* t0, float* t1) const
    {
        const float ps = p0[a] + *t0 * dp[a], pe = p0[a] + *t1 * dp[a];
        if ((ps < lo && pe < lo) || (ps > hi && pe > hi)) return false;
        if (dp[a] != 0.0f) {
            const float ta = (lo - p0[a]) / dp[a], tb = (hi - p0[a]) / dp[a];
            *t0 = std::max(*t0, std::min(ta, tb));
            *t1 = std::min(*t1, std::max(ta, tb));
            if (*t0 > *t1) return false;
        }
        return true;
    }
};

} // namespace

bool phBvmLongRayCast::cast(const phGeometry* mesh, const phBvmCode* code, const phVector4& start, const phVector4& end,
                            phBvmRayHit* hit)
{
    hit->fraction = 3.40282347e38f;
    if (!code || !mesh || code->size <= phBvmHeaderSize) return false;
    LongRay r{mesh,
              Cursor{code->bytes(), code->size, static_cast<int64_t>(code->size)},
              1.0f / code->scale,
              {},
              {},
              start,
              end,
              hit};
    float s[3], e[3];
    for (int a = 0; a < 3; ++a) {
        s[a] = start[a] - code->offset[a];
        e[a] = end[a] - code->offset[a];
    }
    r.setup(s, e, std::make_integer_sequence<int, 13>{});
    Frame<int> root;
    r.walk(phBvmHeaderSize, root, 0.0f, 1.0f, 0);
    return r.any;
}
