#include "physics/primitive/polytope.h"

#include "physics/geometry/triangledistance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Scratch kept between calls, from the library's allocator so that a host
// can serve it from its own stores (its blocks must outlive the base
// system, as the host's allocator does).
template <typename T>
using Vector = std::vector<T, phStlAllocator<T, MEMCLASS_CONTAINER>>;

// Two unit directions closer than this (in 1 - |cos|) are parallel.
constexpr float kParallel = 1e-5f;

// A convex solid placed in the world for one query: a placed polytope or a
// triangle.
struct Solid {
    const phVector4* vertices = nullptr;
    uint32_t vertexCount = 0;
    const phVector4* planes = nullptr; // unit outward normal, w the offset
    uint32_t faceCount = 0;
    const uint32_t* faceStart = nullptr;
    const uint16_t* corners = nullptr;
    const phPolytope::Edge* edges = nullptr;
    uint32_t edgeCount = 0;
    bool flat = false; // a triangle: one face, seen from either side
    phVector4 centre;
};

// A polytope's vertices and planes in the world.
template <typename VectorType>
void placePolytope(const phPolytope& p, const phTransform& world, VectorType& vertices, VectorType& planes)
{
    vertices.resize(p.vertices.size());
    planes.resize(p.planes.size());
#ifdef __SSE2__
    // The rotation's columns in lanes: each component of R v (+ t) is its
    // column products summed in multiplyVector's order, then the
    // translation added, as transformPosition does; w comes out 0.
    const float* m = world.rotation.m;
    const __m128 c0 = _mm_setr_ps(m[0], m[1], m[2], 0.0f), c1 = _mm_setr_ps(m[3], m[4], m[5], 0.0f),
                 c2 = _mm_setr_ps(m[6], m[7], m[8], 0.0f);
    const __m128 t = _mm_setr_ps(world.translation[0], world.translation[1], world.translation[2], 0.0f);
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    auto rotate = [&](const phVector4& v) {
        const __m128 a = _mm_load_ps(&v.x);
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 0, 0, 0))),
                                     _mm_mul_ps(c1, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1)))),
                          _mm_mul_ps(c2, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 2, 2))));
    };
    for (size_t i = 0; i < p.vertices.size(); ++i)
        _mm_store_ps(&vertices[i].x, _mm_and_ps(_mm_add_ps(rotate(p.vertices[i]), t), xyz));
    for (size_t f = 0; f < p.planes.size(); ++f) {
        phVector4 n;
        _mm_store_ps(&n.x, _mm_and_ps(rotate(p.planes[f]), xyz));
        n.w = phDot(n, vertices[p.corners[p.faceStart[f]]]);
        planes[f] = n;
    }
#else
    for (size_t i = 0; i < p.vertices.size(); ++i) vertices[i] = world.transformPosition(p.vertices[i]);
    for (size_t f = 0; f < p.planes.size(); ++f) {
        phVector4 n = world.transformDirection(p.planes[f]);
        n.w = phDot(n, vertices[p.corners[p.faceStart[f]]]);
        planes[f] = n;
    }
#endif
}

template <typename VectorType>
Solid solidOf(const phPolytope& p, const VectorType& vertices, const VectorType& planes, const phVector4& centre)
{
    Solid solid;
    solid.vertices = vertices.data();
    solid.vertexCount = static_cast<uint32_t>(vertices.size());
    solid.planes = planes.data();
    solid.faceCount = static_cast<uint32_t>(planes.size());
    solid.faceStart = p.faceStart.data();
    solid.corners = p.corners.data();
    solid.edges = p.edges.data();
    solid.edgeCount = static_cast<uint32_t>(p.edges.size());
    solid.centre = centre;
    return solid;
}

// A world triangle as a solid of one face, its normal turned towards `side`.
struct TriangleSolid {
    phVector4 vertices[3];
    phVector4 plane;
    uint32_t faceStart[2] = {0, 3};
    uint16_t corners[3] = {0, 1, 2};
    phPolytope::Edge edges[3] = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 0, 0, 0}};
    Solid solid;

    // False for a triangle without area.
    bool set(const phVector4 t[3], const phVector4& side)
    {
        phVector4 n = phCross(t[1] - t[0], t[2] - t[0]);
        const float length = phLength(n);
        if (!(length > 1e-12f)) return false;
        n *= 1.0f / length;
        for (int k = 0; k < 3; ++k) vertices[k] = t[k];
        const phVector4 centroid = (t[0] + t[1] + t[2]) * (1.0f / 3.0f);
        // Turned over: the normal negated (its sign bits flipped), and the
        // corners, and with them the edges, run the other way round, so that
        // each edge's outward side (its direction across the normal) still
        // points out of the triangle.  Worked out without a branch: which way
        // a triangle faces is no better than a coin toss.
        const uint16_t turned = phDot(n, side - centroid) < 0.0f;
        const uint32_t sign = static_cast<uint32_t>(turned) << 31;
        n = {std::bit_cast<float>(std::bit_cast<uint32_t>(n.x) ^ sign),
             std::bit_cast<float>(std::bit_cast<uint32_t>(n.y) ^ sign),
             std::bit_cast<float>(std::bit_cast<uint32_t>(n.z) ^ sign)};
        const uint16_t second = static_cast<uint16_t>(1 + turned), third = static_cast<uint16_t>(2 - turned);
        corners[1] = second;
        corners[2] = third;
        edges[0] = {0, second, 0, 0};
        edges[1] = {second, third, 0, 0};
        edges[2] = {third, 0, 0, 0};
        n.w = phDot(n, t[0]);
        plane = n;
        solid.vertices = vertices;
        solid.vertexCount = 3;
        solid.planes = &plane;
        solid.faceCount = 1;
        solid.faceStart = faceStart;
        solid.corners = corners;
        solid.edges = edges;
        solid.edgeCount = 3;
        solid.flat = true;
        solid.centre = centroid;
        return true;
    }
};

#ifndef __SSE2__
float minAlong(const Solid& s, const phVector4& axis)
{
    float lo = FLT_MAX;
    for (uint32_t i = 0; i < s.vertexCount; ++i) lo = std::min(lo, phDot(axis, s.vertices[i]));
    return lo;
}
#endif

#ifdef __SSE2__
// Of four lanes that each kept their largest value (the first of equals)
// and where it stood, the place of the largest, the earliest of equals, and
// that lane's value: what taking every value in order gives.  No lane holds
// a NaN.
inline uint32_t firstOfLargest(__m128 value, __m128i at, float& largest)
{
    __m128 most = _mm_max_ps(value, _mm_shuffle_ps(value, value, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i equal = _mm_castps_si128(_mm_cmpeq_ps(value, most));
    __m128i first = _mm_or_si128(_mm_and_si128(equal, at), _mm_andnot_si128(equal, _mm_set1_epi32(INT32_MAX)));
    __m128i other = _mm_shuffle_epi32(first, _MM_SHUFFLE(1, 0, 3, 2));
    __m128i lower = _mm_cmplt_epi32(other, first);
    first = _mm_or_si128(_mm_and_si128(lower, other), _mm_andnot_si128(lower, first));
    other = _mm_shuffle_epi32(first, _MM_SHUFFLE(2, 3, 0, 1));
    lower = _mm_cmplt_epi32(other, first);
    first = _mm_or_si128(_mm_and_si128(lower, other), _mm_andnot_si128(lower, first));
    // The lane that holds it (equal values, up to the sign of a zero: the
    // earliest one's).
    const int lane = __builtin_ctz(
        static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(equal, _mm_cmpeq_epi32(at, first))))));
    alignas(16) float values[4];
    _mm_store_ps(values, value);
    largest = values[lane];
    return static_cast<uint32_t>(_mm_cvtsi128_si32(first));
}

// The planes of faces g0 to g0 + 3 by component (x, y, z, w in px to pw,
// lane k for face g0 + k); lanes past face `last` repeat it.
inline void loadFacePlanes(const phVector4* planes, uint32_t g0, uint32_t last, __m128& px, __m128& py, __m128& pz,
                           __m128& pw)
{
    px = _mm_load_ps(&planes[g0].x);
    py = _mm_load_ps(&planes[std::min(g0 + 1, last)].x);
    pz = _mm_load_ps(&planes[std::min(g0 + 2, last)].x);
    pw = _mm_load_ps(&planes[std::min(g0 + 3, last)].x);
    _MM_TRANSPOSE4_PS(px, py, pz, pw);
}
#endif

// The face of `x` along whose normal `y` stands farthest out (the largest
// separation; negative while they overlap).
float faceSeparation(const Solid& x, const Solid& y, uint32_t& face)
{
    float best = -FLT_MAX;
    face = 0;
#ifdef __SSE2__
    if (x.faceCount == 1 && y.vertexCount >= 4) {
        // One face (a triangle's): four of y's vertices at a time, each lane
        // doing minAlong's products and sums, the last four overlapping the
        // ones before where the count is not a multiple of four.  The least
        // is the same whatever the order (up to the sign of a zero, which
        // no comparison sees).
        const phVector4& n = x.planes[0];
        const __m128 nx = _mm_set1_ps(n.x), ny = _mm_set1_ps(n.y), nz = _mm_set1_ps(n.z);
        __m128 lo = _mm_set1_ps(FLT_MAX);
        for (uint32_t i0 = 0; i0 < y.vertexCount; i0 += 4) {
            const uint32_t i = std::min(i0, y.vertexCount - 4);
            __m128 vx = _mm_load_ps(&y.vertices[i].x), vy = _mm_load_ps(&y.vertices[i + 1].x),
                   vz = _mm_load_ps(&y.vertices[i + 2].x), vw = _mm_load_ps(&y.vertices[i + 3].x);
            _MM_TRANSPOSE4_PS(vx, vy, vz, vw);
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, vx), _mm_mul_ps(ny, vy)), _mm_mul_ps(nz, vz));
            lo = _mm_min_ps(d, lo);
        }
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
        lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
        const float sep = _mm_cvtss_f32(lo) - n.w;
        return sep > best ? sep : best;
    }
    // Four faces at a time, each lane doing minAlong's products, sums and
    // minimum in its order, and keeping its own largest separation (the
    // first of equals) and face; the largest of the lanes, the lowest face
    // of equals, is the one the faces taken in order give.  Lanes past the
    // last face repeat it.
    const uint32_t last = x.faceCount - 1;
    __m128 most = _mm_set1_ps(-FLT_MAX);
    __m128i mostFace = _mm_setzero_si128();
    __m128i at = _mm_setr_epi32(0, 1, 2, 3);
    for (uint32_t f0 = 0; f0 < x.faceCount; f0 += 4) {
        __m128 px, py, pz, pw;
        loadFacePlanes(x.planes, f0, last, px, py, pz, pw);
        __m128 lo = _mm_set1_ps(FLT_MAX);
        auto lower = [&](const phVector4& v) {
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, _mm_set1_ps(v.x)), _mm_mul_ps(py, _mm_set1_ps(v.y))),
                                        _mm_mul_ps(pz, _mm_set1_ps(v.z)));
            lo = _mm_min_ps(d, lo); // std::min(lo, d)
        };
        if (y.vertexCount >= 4) {
            // Four vertices a pass, the last four overlapping the ones
            // before where the count is not a multiple of four (the least
            // is the same whatever the order, up to the sign of a zero).
            for (uint32_t i0 = 0; i0 < y.vertexCount; i0 += 4) {
                const phVector4* v = y.vertices + std::min(i0, y.vertexCount - 4);
                lower(v[0]);
                lower(v[1]);
                lower(v[2]);
                lower(v[3]);
            }
        } else if (y.vertexCount == 3) {
            lower(y.vertices[0]);
            lower(y.vertices[1]);
            lower(y.vertices[2]);
        } else {
            for (uint32_t i = 0; i < y.vertexCount; ++i) lower(y.vertices[i]);
        }
        const __m128 sep = _mm_sub_ps(lo, pw);
        const __m128 taken = _mm_cmpgt_ps(sep, most);
        most = _mm_or_ps(_mm_and_ps(taken, sep), _mm_andnot_ps(taken, most));
        mostFace = _mm_or_si128(_mm_and_si128(_mm_castps_si128(taken), at),
                                _mm_andnot_si128(_mm_castps_si128(taken), mostFace));
        at = _mm_add_epi32(at, _mm_set1_epi32(4));
    }
    // No lane taken: face 0 at -FLT_MAX, as the faces in order give.
    face = std::min(firstOfLargest(most, mostFace, best), last);
#else
    for (uint32_t f = 0; f < x.faceCount; ++f) {
        const float s = minAlong(y, x.planes[f]) - x.planes[f].w;
        if (s > best) {
            best = s;
            face = f;
        }
    }
#endif
    return best;
}

// The arcs on the unit sphere that the edges of a solid make between the
// normals of the faces meeting there: one arc an edge for a solid, two for
// a flat triangle (from its normal to the edge's outward direction in the
// plane, and on to the back). Negated for the second solid of a pair.
using Arc = phPolytopeArc;
using Arcs = phPolytopeArcs;

void edgeArcs(const Solid& s, bool negate, Arcs& arcs)
{
    if (arcs.list.size() < 2 * static_cast<size_t>(s.edgeCount)) arcs.list.resize(2 * static_cast<size_t>(s.edgeCount));
    Arc* out = arcs.list.data();
    size_t count = 0;
    const float sign = negate ? -1.0f : 1.0f;
    auto add = [&](const phVector4& from, const phVector4& to, uint32_t edge) {
        const phVector4 f = from * sign, t = to * sign;
        out[count++] = {f, t, phCross(t, f), edge};
    };
    if (arcs.edgeDirections.size() < s.edgeCount) {
        arcs.edgeDirections.resize(s.edgeCount);
        arcs.edgeLengths.resize(s.edgeCount);
    }
    for (uint32_t i = 0; i < s.edgeCount; ++i) {
        const phPolytope::Edge& e = s.edges[i];
        arcs.edgeDirections[i] = s.vertices[e.b] - s.vertices[e.a];
        arcs.edgeLengths[i] = phLength(arcs.edgeDirections[i]);
        arcs.edgeDirections[i].w = arcs.edgeLengths[i];
        if (!s.flat) {
            if (e.left != e.right) add(s.planes[e.left], s.planes[e.right], i);
            continue;
        }
        // From the normal to the edge's outward direction, and on to the
        // back.  Both halves share one cross product: negating both ends of
        // an arc, or swapping them with one negated, leaves each product of
        // `to x from` as it was, bit for bit.
        const phVector4& n = s.planes[0];
        const phVector4 outward = phNormalize(phCross(arcs.edgeDirections[i], n));
        const phVector4 cross = phCross(outward, n);
        const phVector4 front = negate ? -n : phVector4{n.x, n.y, n.z}, side = negate ? -outward : outward;
        out[count++] = {front, side, cross, i};
        out[count++] = {side, -front, cross, i};
    }
    arcs.count = count;
}

#ifdef __SSE2__
// A triangle's arcs negated (edgeArcs(s, true, arcs) for a flat solid of
// three edges), the edges in three lanes, each doing the scalar operations
// in their order.
void flatTriangleArcs(const Solid& s, Arcs& arcs)
{
    if (arcs.list.size() < 6) arcs.list.resize(6);
    if (arcs.edgeDirections.size() < 3) {
        arcs.edgeDirections.resize(3);
        arcs.edgeLengths.resize(3);
    }
    const phVector4* v = s.vertices;
    const phPolytope::Edge* e = s.edges;
    __m128 ax = _mm_load_ps(&v[e[0].a].x), ay = _mm_load_ps(&v[e[1].a].x), az = _mm_load_ps(&v[e[2].a].x),
           aw = _mm_setzero_ps();
    __m128 bx = _mm_load_ps(&v[e[0].b].x), by = _mm_load_ps(&v[e[1].b].x), bz = _mm_load_ps(&v[e[2].b].x),
           bw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(ax, ay, az, aw);
    _MM_TRANSPOSE4_PS(bx, by, bz, bw);
    const phVector4& n = s.planes[0];
    const __m128 nx = _mm_set1_ps(n.x), ny = _mm_set1_ps(n.y), nz = _mm_set1_ps(n.z);
    auto dot = [](__m128 x, __m128 y, __m128 z) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    };
    // The edges' directions and lengths.
    __m128 dx = _mm_sub_ps(bx, ax), dy = _mm_sub_ps(by, ay), dz = _mm_sub_ps(bz, az);
    __m128 length = _mm_sqrt_ps(dot(dx, dy, dz));
    // outward = phNormalize(phCross(d, n)), cross = phCross(outward, n).
    __m128 ox = _mm_sub_ps(_mm_mul_ps(dy, nz), _mm_mul_ps(dz, ny));
    __m128 oy = _mm_sub_ps(_mm_mul_ps(dz, nx), _mm_mul_ps(dx, nz));
    __m128 oz = _mm_sub_ps(_mm_mul_ps(dx, ny), _mm_mul_ps(dy, nx));
    const __m128 outwardLength = _mm_sqrt_ps(dot(ox, oy, oz));
    const __m128 scaled = _mm_cmpgt_ps(outwardLength, _mm_setzero_ps());
    const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), outwardLength);
    auto normalised = [&](__m128 c) {
        return _mm_or_ps(_mm_and_ps(scaled, _mm_mul_ps(c, scale)), _mm_andnot_ps(scaled, c));
    };
    ox = normalised(ox);
    oy = normalised(oy);
    oz = normalised(oz);
    __m128 cx = _mm_sub_ps(_mm_mul_ps(oy, nz), _mm_mul_ps(oz, ny));
    __m128 cy = _mm_sub_ps(_mm_mul_ps(oz, nx), _mm_mul_ps(ox, nz));
    __m128 cz = _mm_sub_ps(_mm_mul_ps(ox, ny), _mm_mul_ps(oy, nx));
    // Back to one vector an edge; the sides negated (exact).
    const __m128 negative = _mm_set1_ps(-0.0f);
    ox = _mm_xor_ps(ox, negative);
    oy = _mm_xor_ps(oy, negative);
    oz = _mm_xor_ps(oz, negative);
    __m128 ow = _mm_setzero_ps(), cw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(dx, dy, dz, length);
    _MM_TRANSPOSE4_PS(ox, oy, oz, ow);
    _MM_TRANSPOSE4_PS(cx, cy, cz, cw);
    const __m128 directions[3] = {dx, dy, dz}, sides[3] = {ox, oy, oz}, crosses[3] = {cx, cy, cz};
    const phVector4 front = -n, back{n.x, n.y, n.z};
    Arc* out = arcs.list.data();
    for (uint32_t i = 0; i < 3; ++i) {
        _mm_store_ps(&arcs.edgeDirections[i].x, directions[i]);
        arcs.edgeLengths[i] = arcs.edgeDirections[i].w;
        phVector4 side, cross;
        _mm_store_ps(&side.x, sides[i]);
        _mm_store_ps(&cross.x, crosses[i]);
        out[2 * i] = {front, side, cross, i};
        out[2 * i + 1] = {side, back, cross, i};
    }
    arcs.count = 6;
}
#endif

// The arcs by component (phPolytopeArcs::lanes).
void arcLanes(Arcs& arcs)
{
    const size_t lanes = (arcs.count + 3) & ~size_t{3};
    arcs.laneCount = lanes;
    arcs.lanes.assign(9 * lanes, 0.0f);
    for (size_t k = 0; k < arcs.count; ++k) {
        const Arc& arc = arcs.list[k];
        for (int c = 0; c < 3; ++c) {
            arcs.lanes[static_cast<size_t>(c) * lanes + k] = arc.from[c];
            arcs.lanes[static_cast<size_t>(3 + c) * lanes + k] = arc.to[c];
            arcs.lanes[static_cast<size_t>(6 + c) * lanes + k] = arc.cross[c];
        }
    }
}

// Rows of phPolytopeArcs::bounds.
enum BoundRow { kEdgeX = 0, kEdgeLengthSquared = 3, kFromW = 4, kToW = 5, kCosine = 6, kBoundRows = 7 };

// What bounds the separations along a solid's edges (phPolytopeArcs::bounds).
void boundLanes(const Solid& s, Arcs& arcs)
{
    const size_t lanes = arcs.laneCount;
    arcs.bounds.assign(kBoundRows * lanes, 0.0f);
    float* rows = arcs.bounds.data();
    for (size_t k = 0; k < arcs.count; ++k) {
        const Arc& arc = arcs.list[k];
        const phVector4& edge = arcs.edgeDirections[arc.edge];
        for (size_t c = 0; c < 3; ++c) rows[(kEdgeX + c) * lanes + k] = edge[static_cast<int>(c)];
        rows[kEdgeLengthSquared * lanes + k] = edge.w * edge.w;
        const phPolytope::Edge& e = s.edges[arc.edge];
        rows[kFromW * lanes + k] = s.planes[e.left].w;
        rows[kToW * lanes + k] = s.planes[e.right].w;
        rows[kCosine * lanes + k] = phDot(arc.from, arc.to);
    }
}

// The arcs of a placed polytope (`solid` made of `placed`), worked out for
// the first pair that needs them.
#ifdef __SSE2__
// edgeArcs(s, false, arcs) and arcLanes(arcs) for a solid whose every edge
// has two faces (one arc an edge, in the edges' order), four edges at a
// time, each lane doing the scalar operations in their order.
void solidArcs(const Solid& s, Arcs& arcs)
{
    const size_t edges = s.edgeCount, lanes = (edges + 3) & ~size_t{3};
    if (arcs.list.size() < 2 * edges) arcs.list.resize(2 * edges);
    if (arcs.edgeDirections.size() < lanes) {
        arcs.edgeDirections.resize(lanes);
        arcs.edgeLengths.resize(lanes);
    }
    arcs.count = edges;
    arcs.laneCount = lanes;
    arcs.lanes.resize(9 * lanes);
    float* rows = arcs.lanes.data();
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    for (size_t i0 = 0; i0 < edges; i0 += 4) {
        // The last group repeats its last edge in the lanes past the end.
        const phPolytope::Edge* e[4];
        for (size_t k = 0; k < 4; ++k) e[k] = &s.edges[std::min(i0 + k, edges - 1)];
        // Directions (second vertex minus first) and lengths.
        __m128 ax = _mm_load_ps(&s.vertices[e[0]->a].x), ay = _mm_load_ps(&s.vertices[e[1]->a].x),
               az = _mm_load_ps(&s.vertices[e[2]->a].x), aw = _mm_load_ps(&s.vertices[e[3]->a].x);
        __m128 bx = _mm_load_ps(&s.vertices[e[0]->b].x), by = _mm_load_ps(&s.vertices[e[1]->b].x),
               bz = _mm_load_ps(&s.vertices[e[2]->b].x), bw = _mm_load_ps(&s.vertices[e[3]->b].x);
        _MM_TRANSPOSE4_PS(ax, ay, az, aw);
        _MM_TRANSPOSE4_PS(bx, by, bz, bw);
        __m128 dx = _mm_sub_ps(bx, ax), dy = _mm_sub_ps(by, ay), dz = _mm_sub_ps(bz, az);
        __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
        _mm_storeu_ps(&arcs.edgeLengths[i0], length);
        _MM_TRANSPOSE4_PS(dx, dy, dz, length);
        _mm_store_ps(&arcs.edgeDirections[i0].x, dx);
        _mm_store_ps(&arcs.edgeDirections[i0 + 1].x, dy);
        _mm_store_ps(&arcs.edgeDirections[i0 + 2].x, dz);
        _mm_store_ps(&arcs.edgeDirections[i0 + 3].x, length);
        // Arcs from the left face's normal to the right one's, cross = to x from.
        __m128 from[4], to[4];
        for (size_t k = 0; k < 4; ++k) {
            from[k] = _mm_and_ps(_mm_load_ps(&s.planes[e[k]->left].x), xyz);
            to[k] = _mm_and_ps(_mm_load_ps(&s.planes[e[k]->right].x), xyz);
        }
        __m128 fx = from[0], fy = from[1], fz = from[2], fw = from[3];
        __m128 tx = to[0], ty = to[1], tz = to[2], tw = to[3];
        _MM_TRANSPOSE4_PS(fx, fy, fz, fw);
        _MM_TRANSPOSE4_PS(tx, ty, tz, tw);
        __m128 cx = _mm_sub_ps(_mm_mul_ps(ty, fz), _mm_mul_ps(tz, fy));
        __m128 cy = _mm_sub_ps(_mm_mul_ps(tz, fx), _mm_mul_ps(tx, fz));
        __m128 cz = _mm_sub_ps(_mm_mul_ps(tx, fy), _mm_mul_ps(ty, fx));
        const __m128 row[9] = {fx, fy, fz, tx, ty, tz, cx, cy, cz};
        for (size_t r = 0; r < 9; ++r) _mm_store_ps(rows + r * lanes + i0, row[r]);
        __m128 cw = _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(cx, cy, cz, cw);
        const __m128 cross[4] = {cx, cy, cz, cw};
        for (size_t k = 0; k < 4 && i0 + k < edges; ++k) {
            Arc& arc = arcs.list[i0 + k];
            _mm_store_ps(&arc.from.x, from[k]);
            _mm_store_ps(&arc.to.x, to[k]);
            _mm_store_ps(&arc.cross.x, cross[k]);
            arc.edge = static_cast<uint32_t>(i0 + k);
        }
    }
    // Zero padding lanes, as arcLanes leaves them.
    for (size_t r = 0; r < 9; ++r)
        for (size_t k = edges; k < lanes; ++k) rows[r * lanes + k] = 0.0f;
}

// Whether every edge of the solid has two faces.
bool closedEdges(const Solid& s)
{
    for (uint32_t i = 0; i < s.edgeCount; ++i)
        if (s.edges[i].left == s.edges[i].right) return false;
    return s.edgeCount > 0;
}
#endif

const Arcs& arcsOf(const Solid& solid, const phPolytope::Placement& placed)
{
    if (!placed.arcsKnown) {
#ifdef __SSE2__
        if (closedEdges(solid)) {
            solidArcs(solid, placed.arcs);
            placed.arcsKnown = true;
            placed.boundsKnown = false;
            return placed.arcs;
        }
#endif
        edgeArcs(solid, false, placed.arcs);
        arcLanes(placed.arcs);
        placed.arcsKnown = true;
        placed.boundsKnown = false;
    }
    return placed.arcs;
}

// The same with their bounds (boundLanes).
const Arcs& boundedArcsOf(const Solid& solid, const phPolytope::Placement& placed)
{
    const Arcs& arcs = arcsOf(solid, placed);
    if (!placed.boundsKnown) {
        boundLanes(solid, placed.arcs);
        placed.boundsKnown = true;
    }
    return arcs;
}

#ifdef __SSE2__
// A vector's components, each in all four lanes.
struct Splat {
    __m128 x, y, z;
    explicit Splat(const phVector4& a) : x(_mm_set1_ps(a.x)), y(_mm_set1_ps(a.y)), z(_mm_set1_ps(a.z)) {}
};
// A four-bit lane mask spread to one bit at the bottom of each lane's byte.
constexpr uint32_t kLaneBytes[16] = {0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001,
                                     0x00010100, 0x00010101, 0x01000000, 0x01000001, 0x01000100, 0x01000101,
                                     0x01010000, 0x01010001, 0x01010100, 0x01010101};
// a . v in four lanes, with a's components splatted and v's by lane
// (phDot's products and sums in its order).
inline __m128 dotLanes(const Splat& a, __m128 x, __m128 y, __m128 z)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, x), _mm_mul_ps(a.y, y)), _mm_mul_ps(a.z, z));
}
#endif

// The separations along the cross products of crossing edge pairs, kept
// as the largest so far (the first of equals) with its axis and edges.
// Pairs come in the order of the search.  Without SSE the same pair twice in
// a row (the two halves of a triangle's edge) counts once; with SSE the
// search hands each pair once, the pairs are gathered and then worked out
// four at a time, each lane doing the scalar operations in their order, and
// each lane keeps its own largest (the first of equals) and where it stood,
// so that the largest of the lanes, the earliest of equals, is the one the
// pairs taken in order give.
class EdgeAxes {
public:
    EdgeAxes(const Solid& a, const Arcs& arcsA, const Solid& b, const Arcs& arcsB)
        : m_a(a), m_arcsA(arcsA), m_b(b), m_arcsB(arcsB)
    {
#ifdef __SSE2__
        // At most one pair for each two arcs, and a block's padding.
        const size_t most = arcsA.count * arcsB.count + 4;
        if (s_pairs.size() < most) s_pairs.resize(most);
        m_pairs = s_pairs.data();
#endif
    }

#ifdef __SSE2__
    void add(uint32_t edgeA, uint32_t edgeB) { m_pairs[m_count++] = {edgeA, edgeB}; }
#else
    void add(uint32_t edgeA, uint32_t edgeB)
    {
        if (edgeA == m_lastA && edgeB == m_lastB) return;
        m_lastA = edgeA;
        m_lastB = edgeB;
        take(edgeA, edgeB);
    }
#endif

    // The largest separation, its axis (from b towards a) and edges;
    // -FLT_MAX when no pair crossed.
    float finish(phVector4& axis, uint32_t& edgeA, uint32_t& edgeB)
    {
#ifdef __SSE2__
        if (m_count) takeAll();
#endif
        axis = m_axis;
        edgeA = m_edgeA;
        edgeB = m_edgeB;
        return m_best;
    }

private:
    // The pair's axis out of a through its edge, and b's edge beyond it;
    // none for (nearly) parallel edges.
#ifndef __SSE2__
    void take(uint32_t ea, uint32_t eb)
    {
        const phVector4& pa = m_a.vertices[m_a.edges[ea].a];
        const phVector4& pb = m_b.vertices[m_b.edges[eb].a];
        phVector4 c = phCross(m_arcsA.edgeDirections[ea], m_arcsB.edgeDirections[eb]);
        const float length = phLength(c);
        if (!(length > 1e-6f * m_arcsA.edgeLengths[ea] * m_arcsB.edgeLengths[eb])) return;
        c *= 1.0f / length;
        if (phDot(c, pa - m_a.centre) < 0.0f) c = -c;
        const float sep = phDot(c, pb - pa);
        if (sep > m_best) {
            m_best = sep;
            m_axis = -c;
            m_edgeA = ea;
            m_edgeB = eb;
        }
    }
#else
    struct Pair {
        uint32_t a, b;
    };
    // Four vectors by component.
    struct Columns {
        __m128 x, y, z, w;
    };
    static Columns columns(const phVector4& v0, const phVector4& v1, const phVector4& v2, const phVector4& v3)
    {
        __m128 r0 = _mm_load_ps(&v0.x), r1 = _mm_load_ps(&v1.x), r2 = _mm_load_ps(&v2.x), r3 = _mm_load_ps(&v3.x);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        return {r0, r1, r2, r3};
    }
    static __m128 dot(const Columns& u, const Columns& v)
    {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(u.x, v.x), _mm_mul_ps(u.y, v.y)), _mm_mul_ps(u.z, v.z));
    }
    static Columns minus(const Columns& u, const Columns& v)
    {
        return {_mm_sub_ps(u.x, v.x), _mm_sub_ps(u.y, v.y), _mm_sub_ps(u.z, v.z), u.w};
    }
    static __m128 select(__m128 mask, __m128 yes, __m128 no)
    {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    }

    // Four pairs from `p` on: their axes (c, out of a), separations and
    // the lanes whose edges are not (nearly) parallel.
    struct Block {
        Columns c;
        __m128 sep, apart;
    };
    Block block(const Pair* p) const
    {
        const phVector4* dirA = m_arcsA.edgeDirections.data();
        const phVector4* dirB = m_arcsB.edgeDirections.data();
        const Columns da = columns(dirA[p[0].a], dirA[p[1].a], dirA[p[2].a], dirA[p[3].a]);
        const Columns db = columns(dirB[p[0].b], dirB[p[1].b], dirB[p[2].b], dirB[p[3].b]);
        // phCross's products and differences.
        Columns c = {_mm_sub_ps(_mm_mul_ps(da.y, db.z), _mm_mul_ps(da.z, db.y)),
                     _mm_sub_ps(_mm_mul_ps(da.z, db.x), _mm_mul_ps(da.x, db.z)),
                     _mm_sub_ps(_mm_mul_ps(da.x, db.y), _mm_mul_ps(da.y, db.x)), _mm_setzero_ps()};
        const __m128 length = _mm_sqrt_ps(dot(c, c));
        // The edges' lengths ride in the directions' w.
        const __m128 apart = _mm_cmpgt_ps(length, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1e-6f), da.w), db.w));
        const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), length);
        c = {_mm_mul_ps(c.x, scale), _mm_mul_ps(c.y, scale), _mm_mul_ps(c.z, scale), c.w};
        const phPolytope::Edge* edgesA = m_a.edges;
        const phPolytope::Edge* edgesB = m_b.edges;
        const phVector4* va = m_a.vertices;
        const phVector4* vb = m_b.vertices;
        const Columns pa =
            columns(va[edgesA[p[0].a].a], va[edgesA[p[1].a].a], va[edgesA[p[2].a].a], va[edgesA[p[3].a].a]);
        const Columns pb =
            columns(vb[edgesB[p[0].b].a], vb[edgesB[p[1].b].a], vb[edgesB[p[2].b].a], vb[edgesB[p[3].b].a]);
        const Columns centre = {_mm_set1_ps(m_a.centre.x), _mm_set1_ps(m_a.centre.y), _mm_set1_ps(m_a.centre.z),
                                _mm_setzero_ps()};
        // Turned out of a (a negation is exact: a flipped sign bit).
        const __m128 flip = _mm_and_ps(_mm_cmplt_ps(dot(c, minus(pa, centre)), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
        c = {_mm_xor_ps(c.x, flip), _mm_xor_ps(c.y, flip), _mm_xor_ps(c.z, flip), c.w};
        return {c, dot(c, minus(pb, pa)), apart};
    }

    // Every gathered pair; the last block's unused lanes repeat the last
    // pair and are not taken.
    void takeAll()
    {
        const uint32_t n = m_count;
        for (uint32_t k = n; k < n + 3; ++k) m_pairs[k] = m_pairs[n - 1];
        __m128 best = _mm_set1_ps(-FLT_MAX);
        __m128i bestAt = _mm_setzero_si128();
        __m128i at = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i count = _mm_set1_epi32(static_cast<int>(n));
        for (uint32_t k0 = 0; k0 < n; k0 += 4) {
            const Block found = block(m_pairs + k0);
            const __m128 used = _mm_and_ps(found.apart, _mm_castsi128_ps(_mm_cmplt_epi32(at, count)));
            const __m128 taken = _mm_and_ps(used, _mm_cmpgt_ps(found.sep, best));
            best = select(taken, found.sep, best);
            bestAt = _mm_castps_si128(select(taken, _mm_castsi128_ps(at), _mm_castsi128_ps(bestAt)));
            at = _mm_add_epi32(at, _mm_set1_epi32(4));
        }
        // A lane's largest stays -FLT_MAX until the lane takes a pair.
        float most;
        const uint32_t first = firstOfLargest(best, bestAt, most);
        if (!(most > -FLT_MAX)) return;
        // The winner's block once more for its axis.
        const uint32_t k0 = first & ~3u, k = first & 3u;
        const Block found = block(m_pairs + k0);
        alignas(16) float cx[4], cy[4], cz[4];
        _mm_store_ps(cx, found.c.x);
        _mm_store_ps(cy, found.c.y);
        _mm_store_ps(cz, found.c.z);
        m_best = most;
        m_axis = {-cx[k], -cy[k], -cz[k]};
        m_edgeA = m_pairs[first].a;
        m_edgeB = m_pairs[first].b;
    }

    static thread_local Vector<Pair> s_pairs;
    Pair* m_pairs = nullptr;
    uint32_t m_count = 0;
#endif

    const Solid& m_a;
    const Arcs& m_arcsA;
    const Solid& m_b;
    const Arcs& m_arcsB;
#ifndef __SSE2__
    uint32_t m_lastA = UINT32_MAX, m_lastB = UINT32_MAX;
#endif
    float m_best = -FLT_MAX;
    phVector4 m_axis;
    uint32_t m_edgeA = 0, m_edgeB = 0;
};

#ifdef __SSE2__
thread_local Vector<EdgeAxes::Pair> EdgeAxes::s_pairs;
#endif

static thread_local Arcs t_edgeSeparationTriangleArcs;

// The largest separation along the cross product of an edge of `a` and an
// edge of `b` whose arcs cross: such edges meet as a face of the Minkowski
// difference, and only they can separate the solids along their cross
// product. `axis` points from b towards a; `arcsA` are a's arcs, and
// `solidArcsB` b's as they are (not negated) when b is not a triangle.
// Both solids' arcs carry their lanes (arcLanes).
//
// Only a pair whose separation exceeds `beaten` can change what the pair's
// contacts are (at or below it a face axis wins whatever the edges give),
// so against a triangle the edges of `a` shown to separate by less than
// `beaten - margin` from each of its edges are left out.
//
// Why that shows it: when the arcs cross, the pair's axis c (unit, out of
// a) lies on p's arc, c = s n1 + t n2 with s, t >= 0 and s + t at most
// k = 1 / cos of half the angle between the face normals n1, n2, and the
// triangle's edge start pb is its lowest point along c.  So the separation
// c . (pb - pa) is at most c . (y - pa) = s h1(y) + t h2(y) for each corner
// y, h1 and h2 its heights over the two faces at the edge (pa lies on
// both): at most the least over the corners of max(h1, h2), times k when
// that is positive.  The axis worked out from the edges' directions is
// that crossing up to rounding unless the edges are nearly parallel (their
// cross product then loses its bits), so an edge nearly parallel to one of
// the triangle's is always searched; `margin` covers the rounding, and
// faces merged from triangles not quite in one plane.
float edgeSeparation(const Solid& a, const Arcs& arcsA, const Solid& b, const Arcs* solidArcsB,
                     [[maybe_unused]] float beaten, [[maybe_unused]] float margin, phVector4& axis, uint32_t& edgeA,
                     uint32_t& edgeB)
{
    Arcs& triangleArcs = t_edgeSeparationTriangleArcs;
#ifdef __SSE2__
    if (!solidArcsB) flatTriangleArcs(b, triangleArcs);
#else
    if (!solidArcsB) edgeArcs(b, true, triangleArcs);
#endif
    // b's arcs negated: their ends change sign, their cross products
    // (to x from) do not.
    const Arcs& arcsB = solidArcsB ? *solidArcsB : triangleArcs;
    const bool negateB = solidArcsB != nullptr;
    const Arc* qs = arcsB.list.data();
    const size_t countB = arcsB.count;
    EdgeAxes axes(a, arcsA, b, arcsB);
    // The pair (p, q) once q's arc is known to start and end on either side
    // of p's great circle and p's arc on either side of q's.
    auto pairCrossing = [&](const Arc& p, const Arc& q) { axes.add(p.edge, q.edge); };
#ifndef __SSE2__
    // The arcs cross when q's arc starts and ends on either side of p's
    // great circle (cba, dba the sides, cba * dba < 0) and p's arc on either
    // side of q's, towards each other.
    auto pair = [&](const Arc& p, const Arc& q, float cba) {
        const float adc = phDot(p.from, q.cross), bdc = phDot(p.to, q.cross);
        if (!(adc * bdc < 0.0f && cba * bdc > 0.0f)) return;
        pairCrossing(p, q);
    };
#endif
    const Arc* ps = arcsA.list.data();
    if (!negateB && b.flat && countB == 6) {
        // A triangle's arcs run -n, -out(e), n for each edge e: the sides
        // of p's great circle that they start and end on come from four
        // products (the one of n negated; only the signs of products of
        // sides are used).
#ifdef __SSE2__
        // Four of a's arcs at a time, one lane each; the pairs that pass are
        // taken in the scalar order (a's arc, then the triangle's edge, then
        // its half).
        const size_t lanes = arcsA.laneCount;
        const float* rows = arcsA.lanes.data();
        const __m128 zero = _mm_setzero_ps();
        const Splat backOf(qs[0].from);
        const Splat outOf[3] = {Splat(qs[0].to), Splat(qs[2].to), Splat(qs[4].to)};
        const Splat crossOf[3] = {Splat(qs[0].cross), Splat(qs[2].cross), Splat(qs[4].cross)};
        const Splat corners[3] = {Splat(b.vertices[0]), Splat(b.vertices[1]), Splat(b.vertices[2])};
        const Splat edges[3] = {Splat(arcsB.edgeDirections[0]), Splat(arcsB.edgeDirections[1]),
                                Splat(arcsB.edgeDirections[2])};
        __m128 parallelLimits[3];
        for (size_t e = 0; e < 3; ++e) {
            // (da . db)^2 >= (1 - 1e-4) |da|^2 |db|^2: about half a degree apart.
            const float length = arcsB.edgeDirections[e].w;
            parallelLimits[e] = _mm_set1_ps((1.0f - 1e-4f) * length * length);
        }
        const __m128 below = _mm_set1_ps(beaten - margin);
        const float* bounds = arcsA.bounds.data();
        for (size_t i0 = 0; i0 < arcsA.count; i0 += 4) {
            const __m128 fx = _mm_load_ps(rows + i0), fy = _mm_load_ps(rows + lanes + i0),
                         fz = _mm_load_ps(rows + 2 * lanes + i0);
            const __m128 tx = _mm_load_ps(rows + 3 * lanes + i0), ty = _mm_load_ps(rows + 4 * lanes + i0),
                         tz = _mm_load_ps(rows + 5 * lanes + i0);
            const __m128 cx = _mm_load_ps(rows + 6 * lanes + i0), cy = _mm_load_ps(rows + 7 * lanes + i0),
                         cz = _mm_load_ps(rows + 8 * lanes + i0);
            // The lanes whose edges fall short of `beaten` (padding lanes too).
            int shortLanes = 0;
            {
                const __m128 w1 = _mm_load_ps(bounds + kFromW * lanes + i0),
                             w2 = _mm_load_ps(bounds + kToW * lanes + i0);
                __m128 lowest = _mm_set1_ps(FLT_MAX);
                for (const Splat& y : corners)
                    lowest = _mm_min_ps(lowest, _mm_max_ps(_mm_sub_ps(dotLanes(y, fx, fy, fz), w1),
                                                           _mm_sub_ps(dotLanes(y, tx, ty, tz), w2)));
                __m128 reach = lowest;
                const __m128 above = _mm_cmpgt_ps(lowest, zero);
                if (_mm_movemask_ps(above)) {
                    // Times k = sqrt(2 / (1 + cos)) (none for normals nearly
                    // opposed, where k grows without bound).
                    const __m128 cosine = _mm_load_ps(bounds + kCosine * lanes + i0);
                    const __m128 spread =
                        _mm_sqrt_ps(_mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(_mm_set1_ps(1.0f), cosine)));
                    const __m128 bounded = _mm_cmpgt_ps(cosine, _mm_set1_ps(-0.99f));
                    reach = _mm_or_ps(_mm_and_ps(above, _mm_or_ps(_mm_and_ps(bounded, _mm_mul_ps(lowest, spread)),
                                                                  _mm_andnot_ps(bounded, _mm_set1_ps(FLT_MAX)))),
                                      _mm_andnot_ps(above, lowest));
                }
                shortLanes = _mm_movemask_ps(_mm_cmplt_ps(reach, below));
                if (shortLanes) {
                    const __m128 ex = _mm_load_ps(bounds + kEdgeX * lanes + i0),
                                 ey = _mm_load_ps(bounds + (kEdgeX + 1) * lanes + i0),
                                 ez = _mm_load_ps(bounds + (kEdgeX + 2) * lanes + i0),
                                 lengthSquared = _mm_load_ps(bounds + kEdgeLengthSquared * lanes + i0);
                    __m128 parallel = _mm_setzero_ps();
                    for (size_t e = 0; e < 3; ++e) {
                        const __m128 along = dotLanes(edges[e], ex, ey, ez);
                        parallel = _mm_or_ps(parallel, _mm_cmpge_ps(_mm_mul_ps(along, along),
                                                                    _mm_mul_ps(parallelLimits[e], lengthSquared)));
                    }
                    shortLanes &= ~_mm_movemask_ps(parallel);
                }
                if (arcsA.count - i0 < 4) shortLanes |= 0xf << (arcsA.count - i0);
                if ((shortLanes & 0xf) == 0xf) continue;
            }
            const __m128 back = dotLanes(backOf, cx, cy, cz);
            // The pairs that pass, one byte a lane and bit e of it for the
            // triangle's edge e (either half: a pair is taken once), so that
            // they come out lane by lane.  An edge's two halves share their
            // cross product, so the sides of a's arc ends are taken once for
            // both, and only where one of them has its ends on either side
            // of a's great circle in some lane.
            uint32_t passing = 0;
            for (size_t e = 0; e < 3; ++e) {
                // (q, cba): the two halves of edge e, (2e, back) and (2e + 1, out).
                const __m128 out = dotLanes(outOf[e], cx, cy, cz);
                const __m128 spanFront = _mm_cmplt_ps(_mm_mul_ps(back, out), zero);
                const __m128 spanBack = _mm_cmplt_ps(_mm_mul_ps(out, _mm_sub_ps(zero, back)), zero);
                if (!_mm_movemask_ps(_mm_or_ps(spanFront, spanBack))) continue;
                // p.from . q.cross and p.to . q.cross, phDot's order.
                const __m128 adc = dotLanes(crossOf[e], fx, fy, fz);
                const __m128 bdc = dotLanes(crossOf[e], tx, ty, tz);
                const __m128 across = _mm_cmplt_ps(_mm_mul_ps(adc, bdc), zero);
                const __m128 passFront =
                    _mm_and_ps(_mm_and_ps(spanFront, across), _mm_cmpgt_ps(_mm_mul_ps(back, bdc), zero));
                const __m128 passBack =
                    _mm_and_ps(_mm_and_ps(spanBack, across), _mm_cmpgt_ps(_mm_mul_ps(out, bdc), zero));
                passing |= kLaneBytes[_mm_movemask_ps(_mm_or_ps(passFront, passBack))] << e;
            }
            passing &= ~(kLaneBytes[shortLanes & 0xf] * 0xffu);
            for (; passing; passing &= passing - 1) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(passing));
                pairCrossing(ps[i0 + (bit >> 3)], qs[2 * (bit & 7)]);
            }
        }
#else
        for (size_t i = 0; i < arcsA.count; ++i) {
            const Arc& p = ps[i];
            const float back = phDot(qs[0].from, p.cross);
            for (size_t e = 0; e < 3; ++e) {
                const float out = phDot(qs[2 * e].to, p.cross);
                if (back * out < 0.0f) pair(p, qs[2 * e], back);
                if (out * -back < 0.0f) pair(p, qs[2 * e + 1], out);
            }
        }
#endif
        return axes.finish(axis, edgeA, edgeB);
    }
#ifdef __SSE2__
    // b's arcs four at a time, by component.  Negating b's ends negates
    // the sides they lie on exactly (each product and sum of a dot product
    // changes sign alone), so the lanes are read as they are and the test
    // of the sides of p's ends against b's cross products turns round
    // instead.  Every lane takes all four products (whether q's ends lie on
    // either side of p's great circle is no better than a coin toss to
    // branch on); the pairs that pass, 64 of b's arcs at a time, are taken
    // in order.
    const size_t lanes = arcsB.laneCount;
    const float* rows = arcsB.lanes.data();
    const __m128 zero = _mm_setzero_ps();
    const __m128 turn = negateB ? _mm_set1_ps(-0.0f) : zero;
    for (size_t i = 0; i < arcsA.count; ++i) {
        const Arc& p = ps[i];
        const Splat pCross(p.cross), pFrom(p.from), pTo(p.to);
        for (size_t c0 = 0; c0 < lanes; c0 += 64) {
            const size_t end = std::min(lanes, c0 + 64);
            uint64_t crossing = 0;
            for (size_t k0 = c0; k0 < end; k0 += 4) {
                const __m128 cba = dotLanes(pCross, _mm_load_ps(rows + k0), _mm_load_ps(rows + lanes + k0),
                                            _mm_load_ps(rows + 2 * lanes + k0));
                const __m128 dba = dotLanes(pCross, _mm_load_ps(rows + 3 * lanes + k0),
                                            _mm_load_ps(rows + 4 * lanes + k0), _mm_load_ps(rows + 5 * lanes + k0));
                const __m128 spans = _mm_cmplt_ps(_mm_mul_ps(cba, dba), zero);
                const __m128 qx = _mm_load_ps(rows + 6 * lanes + k0), qy = _mm_load_ps(rows + 7 * lanes + k0),
                             qz = _mm_load_ps(rows + 8 * lanes + k0);
                const __m128 adc = dotLanes(pFrom, qx, qy, qz), bdc = dotLanes(pTo, qx, qy, qz);
                // cba * bdc > 0, or < 0 for b negated: the product's sign
                // flipped (exact) and tested for > 0.
                const __m128 towards = _mm_cmpgt_ps(_mm_xor_ps(_mm_mul_ps(cba, bdc), turn), zero);
                crossing |= static_cast<uint64_t>(_mm_movemask_ps(
                                _mm_and_ps(_mm_and_ps(spans, _mm_cmplt_ps(_mm_mul_ps(adc, bdc), zero)), towards)))
                            << (k0 - c0);
            }
            for (; crossing; crossing &= crossing - 1)
                pairCrossing(p, qs[c0 + static_cast<size_t>(__builtin_ctzll(crossing))]);
        }
    }
#else
    const float sign = negateB ? -1.0f : 1.0f;
    for (size_t i = 0; i < arcsA.count; ++i) {
        const Arc& p = ps[i];
        for (size_t k = 0; k < countB; ++k) {
            const float cba = phDot(qs[k].from * sign, p.cross), dba = phDot(qs[k].to * sign, p.cross);
            if (cba * dba < 0.0f) pair(p, qs[k], cba);
        }
    }
#endif
    return axes.finish(axis, edgeA, edgeB);
}

// Keeps the part of the polygon in[0 .. count) with n . p <= w, written to
// `out` (room for 2 * count points: each point gives at most two); returns
// the number of points kept.  Each point's height over the plane is taken
// once and used for both of its sides.
size_t clipPolygon(const phVector4* in, size_t count, const phVector4& n, float w, phVector4* out)
{
    // Both candidates are written and the count moves past the ones kept
    // (no branch on which side a point lies): each write lands at most at
    // 2 i + 1 while point i is looked at.
    size_t kept = 0;
    const float first = phDot(n, in[0]) - w;
    float dp = first;
    auto side = [&](const phVector4& p, const phVector4& q, float dq) {
        out[kept] = p;
        kept += dp <= 0.0f;
        out[kept] = p + (q - p) * (dp / (dp - dq));
        kept += ((dp < 0.0f) & (dq > 0.0f)) | ((dp > 0.0f) & (dq < 0.0f));
        dp = dq;
    };
    for (size_t i = 0; i + 1 < count; ++i) side(in[i], in[i + 1], phDot(n, in[i + 1]) - w);
    side(in[count - 1], in[0], first);
    return kept;
}

// Candidate points of one pair before they are cut down to four.
struct Candidates {
    Vector<phContactPoint> points;

    void add(const phVector4& normal, float distance, const phVector4& onFirst, const phVector4& onSecond,
             int32_t featureA, int32_t featureB)
    {
        phContactPoint p;
        p.normal = normal;
        p.distance = distance;
        p.position = (onFirst + onSecond) * 0.5f;
        p.localA = onFirst;
        p.localB = onSecond;
        p.featureA = featureA;
        p.featureB = featureB;
        p.valid = 1;
        points.push_back(p);
    }

    void reduce(phPolytopeContacts& out) const { phReduceContactPoints(points.data(), points.size(), out); }
};

// The face of `s` whose normal has the least dot product with `n` (the
// first of equals).
uint32_t mostOpposed(const Solid& s, const phVector4& n)
{
    uint32_t opposed = 0;
#ifdef __SSE2__
    if (s.faceCount > 1) {
        // Four faces at a time, each lane doing phDot's products and sums
        // and keeping its own least (the first of equals) and face; the
        // least of the lanes, the lowest face of equals, is the one the
        // faces taken in order give.  Lanes past the last face repeat it.
        const uint32_t last = s.faceCount - 1;
        const __m128 nx = _mm_set1_ps(n.x), ny = _mm_set1_ps(n.y), nz = _mm_set1_ps(n.z);
        __m128 least = _mm_set1_ps(FLT_MAX);
        __m128i leastFace = _mm_setzero_si128();
        __m128i at = _mm_setr_epi32(0, 1, 2, 3);
        for (uint32_t g0 = 0; g0 < s.faceCount; g0 += 4) {
            __m128 px, py, pz, pw;
            loadFacePlanes(s.planes, g0, last, px, py, pz, pw);
            const __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, nx), _mm_mul_ps(py, ny)), _mm_mul_ps(pz, nz));
            const __m128 taken = _mm_cmplt_ps(c, least);
            least = _mm_or_ps(_mm_and_ps(taken, c), _mm_andnot_ps(taken, least));
            leastFace = _mm_or_si128(_mm_and_si128(_mm_castps_si128(taken), at),
                                     _mm_andnot_si128(_mm_castps_si128(taken), leastFace));
            at = _mm_add_epi32(at, _mm_set1_epi32(4));
        }
        // The least is the largest negated (exact); no lane taken gives
        // face 0, as the faces in order do.
        float lowest;
        return std::min(firstOfLargest(_mm_xor_ps(least, _mm_set1_ps(-0.0f)), leastFace, lowest), last);
    }
#endif
    float most = FLT_MAX;
    for (uint32_t g = 0; g < s.faceCount; ++g) {
        const float c = phDot(s.planes[g], n);
        if (c < most) {
            most = c;
            opposed = g;
        }
    }
    return opposed;
}

static thread_local Vector<phVector4> t_clipFacesPolygon;
static thread_local Vector<phVector4> t_clipFacesClipped;

// The points of `incident` facing the reference face `face` of `reference`
// (normal n outward of the reference), within the tolerance of its plane:
// the most opposed face of `incident` clipped against the sides of `face`.
void clipFaces(const Solid& reference, uint32_t face, const Solid& incident, bool referenceIsFirst, float tolerance,
               Candidates& out)
{
    const phVector4& n = reference.planes[face];
    const uint32_t opposed = mostOpposed(incident, n);
    Vector<phVector4>& polygon = t_clipFacesPolygon;
    Vector<phVector4>& clipped = t_clipFacesClipped;
    const uint32_t incidentFirst = incident.faceStart[opposed];
    size_t count = incident.faceStart[opposed + 1] - incidentFirst;
    if (polygon.size() < count) polygon.resize(count);
    for (size_t k = 0; k < count; ++k) polygon[k] = incident.vertices[incident.corners[incidentFirst + k]];
    const uint32_t first = reference.faceStart[face], end = reference.faceStart[face + 1];
    for (uint32_t k = first; k < end && count; ++k) {
        const phVector4& p = reference.vertices[reference.corners[k]];
        const phVector4& q = reference.vertices[reference.corners[k + 1 < end ? k + 1 : first]];
        phVector4 side = phNormalize(phCross(q - p, n));
        if (clipped.size() < 2 * count) clipped.resize(2 * count);
        count = clipPolygon(polygon.data(), count, side, phDot(side, p), clipped.data());
        polygon.swap(clipped);
    }
    const phVector4 normal = referenceIsFirst ? -n : n;
    for (size_t i = 0; i < count; ++i) {
        const phVector4& q = polygon[i];
        const float d = phDot(n, q) - n.w;
        if (!(d < tolerance)) continue;
        const phVector4 onReference = q - n * d;
        if (referenceIsFirst)
            out.add(normal, d, onReference, q, static_cast<int32_t>(face), -1);
        else
            out.add(normal, d, q, onReference, -1, static_cast<int32_t>(face));
    }
}

static thread_local Candidates t_solidContactsCandidates;

// Contacts of two solids, `a` first; `bIsTriangle` prefers the triangle's
// face as reference, so that a mesh's flat surface is met along its normal.
// `arcsOf` gives a's arcs and, for a solid b, b's (not negated), worked out
// only when the edges are tested.
template <typename ArcsOf>
void solidContacts(const Solid& a, const Solid& b, bool bIsTriangle, float tolerance, float margin,
                   phPolytopeContacts& out, ArcsOf arcsOf)
{
    out.count = 0;
    uint32_t faceA = 0, faceB = 0, edgeA = 0, edgeB = 0;
    // The cheaper side first: a triangle's one face, else the smaller solid.
    const float separationB = faceSeparation(b, a, faceB);
    if (separationB >= tolerance) return;
    const float separationA = faceSeparation(a, b, faceA);
    if (separationA >= tolerance) return;
    phVector4 axis;
    const std::pair<const Arcs*, const Arcs*> arcs = arcsOf();
    const float separationE =
        edgeSeparation(a, *arcs.first, b, arcs.second, std::max(separationA, separationB), margin, axis, edgeA, edgeB);
    if (separationE >= tolerance) return;

    // Faces are preferred over nearly as good edge axes, and the first
    // shape's face over the second's (the triangle's face first), so that
    // resting contact keeps one reference from pass to pass.
    const float best = std::max({separationA, separationB, separationE});
    const float slack = 0.001f + 0.02f * std::fabs(best);
    Candidates& candidates = t_solidContactsCandidates;
    candidates.points.clear();
    // A mesh's triangle is part of a surface that goes on past its edges:
    // a solid lying on the triangle's side of its plane, within the
    // tolerance, meets the surface along the triangle's normal. An axis of
    // its edges would stand for the edge of a lone triangle, which a solid
    // sliding over the mesh from the triangle next to it would strike (the
    // neighbour's face holds it already): only the part of the solid over
    // the triangle touches it, and beside it nothing. A solid that an axis
    // of the edges or a face of its own keeps apart from the triangle lies
    // beside it, not over it (a kart running along a wall past the end of
    // one of its panels, a box short of a wall's open end): that axis
    // stands, and the solid meets the triangle's edge there.
    const bool onSurface = bIsTriangle && separationB > -tolerance && separationA <= 0.0f && separationE <= 0.0f;
    if (bIsTriangle && (separationB >= best - slack || onSurface))
        clipFaces(b, faceB, a, false, tolerance, candidates);
    else if (separationA >= best - slack)
        clipFaces(a, faceA, b, true, tolerance, candidates);
    else if (separationB >= best - slack)
        clipFaces(b, faceB, a, false, tolerance, candidates);
    else {
        const phPolytope::Edge& ea = a.edges[edgeA];
        const phPolytope::Edge& eb = b.edges[edgeB];
        phVector4 ca, cb;
        phClosestPointsSegmentSegment(a.vertices[ea.a], a.vertices[ea.b], b.vertices[eb.a], b.vertices[eb.b], ca, cb);
        candidates.add(axis, separationE, ca, cb, -1, -1);
    }
    candidates.reduce(out);
}

} // namespace

// ---------------------------------------------------------------------------
// Building

bool phPolytope::build(const phVector4* v, uint32_t vertexCount, const uint16_t* triangles, uint32_t triangleCount)
{
    m_placement.known = false;
    vertices.clear();
    planes.clear();
    faceStart.clear();
    corners.clear();
    edges.clear();
    if (vertexCount < 4 || vertexCount > 0xffff || triangleCount < 4) return false;

    phVector4 mean;
    float size = 0.0f;
    for (uint32_t i = 0; i < vertexCount; ++i) mean += v[i];
    mean *= 1.0f / static_cast<float>(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) size = std::max(size, phLength(v[i] - mean));
    if (!(size > 0.0f) || !std::isfinite(size)) return false;
    const float flat = 1e-4f * size;

    // Triangles grouped by plane; each group's normal turned outward.
    Vector<phVector4> groupPlanes;
    Vector<Vector<uint16_t>> groupVertices;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = triangles + 3 * static_cast<size_t>(t);
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        phVector4 n = phCross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]);
        const float length = phLength(n);
        if (!(length > flat * flat)) continue;
        n *= 1.0f / length;
        const phVector4 centroid = (v[tri[0]] + v[tri[1]] + v[tri[2]]) * (1.0f / 3.0f);
        if (phDot(n, centroid - mean) < 0.0f) n = -n;
        const float w = phDot(n, v[tri[0]]);
        size_t g = 0;
        for (; g < groupPlanes.size(); ++g)
            if (phDot(groupPlanes[g], n) > 1.0f - kParallel && std::fabs(groupPlanes[g].w - w) < flat) break;
        if (g == groupPlanes.size()) {
            n.w = w;
            groupPlanes.push_back(n);
            groupVertices.emplace_back();
        }
        for (int k = 0; k < 3; ++k)
            if (std::find(groupVertices[g].begin(), groupVertices[g].end(), tri[k]) == groupVertices[g].end())
                groupVertices[g].push_back(tri[k]);
    }
    if (groupPlanes.size() < 4) return false;

    // Each face the convex outline of its vertices, counter-clockwise about
    // its normal (a monotone chain in the face's own 2D frame).
    faceStart.push_back(0);
    for (size_t g = 0; g < groupPlanes.size(); ++g) {
        const phVector4 n = groupPlanes[g];
        const phVector4 u =
            phNormalize(std::fabs(n.x) < 0.57f ? phCross(n, {1.0f, 0.0f, 0.0f}) : phCross(n, {0.0f, 1.0f, 0.0f}));
        const phVector4 w = phCross(n, u);
        Vector<uint16_t>& ids = groupVertices[g];
        std::sort(ids.begin(), ids.end(), [&](uint16_t i, uint16_t j) {
            const float ui = phDot(v[i], u), uj = phDot(v[j], u);
            return ui < uj || (ui == uj && phDot(v[i], w) < phDot(v[j], w));
        });
        auto turn = [&](uint16_t o, uint16_t p, uint16_t q) {
            const phVector4 a = v[p] - v[o], b = v[q] - v[o];
            return phDot(a, u) * phDot(b, w) - phDot(a, w) * phDot(b, u);
        };
        Vector<uint16_t> hull(2 * ids.size() + 1);
        size_t k = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            while (k >= 2 && turn(hull[k - 2], hull[k - 1], ids[i]) <= flat * flat) --k;
            hull[k++] = ids[i];
        }
        for (size_t i = ids.size() - 1, lower = k + 1; i-- > 0;) {
            while (k >= lower && turn(hull[k - 2], hull[k - 1], ids[i]) <= flat * flat) --k;
            hull[k++] = ids[i];
        }
        if (k > 0) --k; // the last point repeats the first
        if (k < 3) continue;
        planes.push_back(n);
        corners.insert(corners.end(), hull.begin(), hull.begin() + static_cast<std::ptrdiff_t>(k));
        faceStart.push_back(static_cast<uint32_t>(corners.size()));
    }
    if (planes.size() < 4) {
        planes.clear();
        faceStart.clear();
        corners.clear();
        return false;
    }

    // Edges once each, with the two faces that meet there.
    for (size_t f = 0; f + 1 < faceStart.size(); ++f)
        for (uint32_t k = faceStart[f]; k < faceStart[f + 1]; ++k) {
            const uint16_t a = corners[k], b = corners[k + 1 < faceStart[f + 1] ? k + 1 : faceStart[f]];
            auto known = std::find_if(edges.begin(), edges.end(),
                                      [&](const Edge& e) { return (e.a == a && e.b == b) || (e.a == b && e.b == a); });
            if (known != edges.end())
                known->right = static_cast<uint16_t>(f);
            else
                edges.push_back({a, b, static_cast<uint16_t>(f), static_cast<uint16_t>(f)});
        }

    vertices.assign(v, v + vertexCount);
    centre = mean;
    radius = size;
    return true;
}

const phPolytope::Placement& phPolytope::placed(const phTransform& world) const
{
    static_assert(sizeof world == sizeof m_placement.world, "a transform is twelve floats");
    if (!m_placement.known || std::memcmp(m_placement.world, &world, sizeof world) != 0) {
        placePolytope(*this, world, m_placement.vertices, m_placement.planes);
        std::memcpy(m_placement.world, &world, sizeof world);
        m_placement.known = true;
        m_placement.arcsKnown = false;
    }
    return m_placement;
}

// ---------------------------------------------------------------------------
// Contacts

namespace {

// More points than are kept (out of line, so that the usual few points are
// copied by a short function the pair's code can take in).
[[gnu::noinline]] void reduceMany(const phContactPoint* points, size_t n, phPolytopeContacts& out)
{
    // The deepest point, the one farthest from it, the one spanning the
    // largest triangle with those two, and the one adding most area to it.
    size_t pick[4] = {0, 0, 0, 0};
    for (size_t i = 1; i < n; ++i)
        if (points[i].distance < points[pick[0]].distance) pick[0] = i;
    auto at = [&](size_t i) { return points[i].position; };
    float best = -1.0f;
    for (size_t i = 0; i < n; ++i) {
        const float d = phLengthSquared(at(i) - at(pick[0]));
        if (d > best) {
            best = d;
            pick[1] = i;
        }
    }
    best = -1.0f;
    for (size_t i = 0; i < n; ++i) {
        const float area = phLengthSquared(phCross(at(pick[1]) - at(pick[0]), at(i) - at(pick[0])));
        if (area > best) {
            best = area;
            pick[2] = i;
        }
    }
    best = -1.0f;
    for (size_t i = 0; i < n; ++i) {
        float area = 0.0f;
        for (int e = 0; e < 3; ++e) {
            const phVector4& p = at(pick[e]);
            const phVector4& q = at(pick[(e + 1) % 3]);
            area += phLength(phCross(q - p, at(i) - p));
        }
        if (area > best) {
            best = area;
            pick[3] = i;
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        if (std::find(pick, pick + k, pick[k]) != pick + k) continue;
        out.points[out.count++] = points[pick[k]];
    }
}

} // namespace

void phReduceContactPoints(const phContactPoint* points, size_t n, phPolytopeContacts& out)
{
    out.count = 0;
    if (n <= phPolytopeContacts::kMaxPoints) {
        for (size_t i = 0; i < n; ++i) out.points[out.count++] = points[i];
        return;
    }
    reduceMany(points, n, out);
}

static thread_local Candidates t_pointsPlaneCandidates;

void phPointsPlaneContacts(const phVector4* points, uint32_t count, const phVector4& normal, float offset,
                           float tolerance, phPolytopeContacts& out)
{
    Candidates& candidates = t_pointsPlaneCandidates;
    candidates.points.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const float d = phDot(normal, points[i]) - offset;
        if (d < tolerance) candidates.add(normal, d, points[i], points[i] - normal * d, -1, -1);
    }
    candidates.reduce(out);
}

static thread_local Vector<phVector4> t_polytopePlanePoints;

void phPolytopePlaneContacts(const phPolytope& polytope, const phTransform& world, const phVector4& normal,
                             float offset, float tolerance, phPolytopeContacts& out)
{
    Vector<phVector4>& points = t_polytopePlanePoints;
    points.resize(polytope.vertices.size());
    for (size_t i = 0; i < points.size(); ++i) points[i] = world.transformPosition(polytope.vertices[i]);
    phPointsPlaneContacts(points.data(), static_cast<uint32_t>(points.size()), normal, offset, tolerance, out);
}

void phPlacedPolytope::place(const phPolytope& polytope, const phTransform& world)
{
    m_polytope = &polytope;
    m_world = world;
    m_centre = world.transformPosition(polytope.centre);
    m_radius = polytope.radius;
}

void phPlacedPolytope::triangleContacts(const phVector4 triangle[3], float tolerance, phPolytopeContacts& out) const
{
    out.count = 0;
    if (!m_polytope) return;
    TriangleSolid t;
    if (!t.set(triangle, m_centre)) return;
    // Out of reach of the triangle's plane, or of the triangle itself.
    if (phDot(t.plane, m_centre) - t.plane.w - m_radius >= tolerance) return;
    for (int k = 0; k < 3; ++k)
        if (std::min({triangle[0][k], triangle[1][k], triangle[2][k]}) - m_centre[k] >= m_radius + tolerance ||
            m_centre[k] - std::max({triangle[0][k], triangle[1][k], triangle[2][k]}) >= m_radius + tolerance)
            return;
    // The edge search's margin (edgeSeparation): far below a hundredth of the
    // sizes, a thousandth of the triangle's longest edge (at most its box's
    // diagonal), and a hundred units in the last place of the coordinates.
    float span = 0.0f, farthest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        span += std::max({triangle[0][k], triangle[1][k], triangle[2][k]}) -
                std::min({triangle[0][k], triangle[1][k], triangle[2][k]});
        farthest = std::max(farthest, std::fabs(m_centre[k]));
    }
    const float margin = 0.01f * (m_radius + span) + 1e-5f * (farthest + m_radius + span);
    const phPolytope::Placement& placed = m_polytope->placed(m_world);
    const Solid solid = solidOf(*m_polytope, placed.vertices, placed.planes, m_centre);
    solidContacts(solid, t.solid, true, tolerance, margin, out,
                  [&]() { return std::pair<const Arcs*, const Arcs*>(&boundedArcsOf(solid, placed), nullptr); });
}

static thread_local phPlacedPolytope t_polytopeTrianglePlaced;

void phPolytopeTriangleContacts(const phPolytope& polytope, const phTransform& world, const phVector4 triangle[3],
                                float tolerance, phPolytopeContacts& out)
{
    phPlacedPolytope& placed = t_polytopeTrianglePlaced;
    placed.place(polytope, world);
    placed.triangleContacts(triangle, tolerance, out);
}

static thread_local phPolytope::Placement t_polytopePolytopeApart;

void phPolytopePolytopeContacts(const phPolytope& a, const phTransform& worldA, const phPolytope& b,
                                const phTransform& worldB, float tolerance, phPolytopeContacts& out)
{
    out.count = 0;
    const phVector4 centreA = worldA.transformPosition(a.centre), centreB = worldB.transformPosition(b.centre);
    if (phLength(centreA - centreB) >= a.radius + b.radius + tolerance) return;
    // One polytope may stand for both sides: the second is then placed
    // apart, the first keeping the polytope's own placement.
    const phPolytope::Placement& placedA = a.placed(worldA);
    phPolytope::Placement& apart = t_polytopePolytopeApart;
    if (&a == &b) {
        placePolytope(b, worldB, apart.vertices, apart.planes);
        apart.arcsKnown = false;
    }
    const phPolytope::Placement& placedB = &a == &b ? apart : b.placed(worldB);
    const Solid solidA = solidOf(a, placedA.vertices, placedA.planes, centreA);
    const Solid solidB = solidOf(b, placedB.vertices, placedB.planes, centreB);
    solidContacts(solidA, solidB, false, tolerance, 0.0f, out, [&]() {
        return std::pair<const Arcs*, const Arcs*>(&arcsOf(solidA, placedA), &arcsOf(solidB, placedB));
    });
}

float phPolytopePointDistance(const phPolytope& polytope, const phTransform& world, const phVector4& point,
                              phVector4& normal)
{
    phTransform inverse;
    world.getInverse(inverse);
    const phVector4 local = inverse.transformPosition(point);
    float best = -FLT_MAX;
    for (const phVector4& plane : polytope.planes) {
        const float d = phDot(plane, local) - plane.w;
        if (d > best) {
            best = d;
            normal = plane;
        }
    }
    normal = world.transformDirection(normal);
    return best;
}

// Touching one of this file's thread scratch records sets them all up.
void phPolytopePrepareThreadScratch() { (void)&t_polytopePlanePoints; }
