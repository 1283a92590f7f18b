/*
 * Finds the separation of two convex shapes by moving a simplex of point differences, A minus B,
 * towards the origin. One template runs the loop; small side adapters supply a reference point, a
 * support query and a mapping to world space, and the public functions just choose the pair. The
 * simplex holds pointers to support vertices, not copies, so the vertex arrays, triangle, point or
 * implicit record must stay alive and in place while a simplex is carried into another query.
 * Convex pieces with adjacency also keep their last vertex in the cache, so one query's end is the
 * next one's start.
 */
#include "physics/primitive/closestpoints.h"

#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// ---- support queries --------------------------------------------------------

#ifdef __SSE2__
// Pieces of up to four times this many vertices take the four-lane scan.
constexpr uint32_t kSupportGroups = 16;
#endif

// The direction is taken into the piece's frame once, by the transposed rotation, instead of each
// vertex into the world. The vertex returned is therefore local, and callers place it with the
// piece's transform. The cached index is neither read nor written.
const phVector4* phConvexSupport::getSupportingVertexBruteForce(const phConvexSupportCache& cache,
                                                                const phVector4& worldDirection)
{
    const phConvexPiece& piece = *cache.collidable;
    if (piece.vertexCount == 0) return nullptr;
    const phVector4 d = piece.world->rotation.transposeMultiplyVector(worldDirection);
#ifdef __SSE2__
    // Under four vertices the overlapping last group would begin before the array; above the upper
    // limit the groups would outgrow projections.
    if (piece.vertexCount >= 4 && piece.vertexCount <= 4 * kSupportGroups) {
        // Four vertices at a time, each lane doing phDot's products and sums;
        // the last four overlap the ones before where the count is not a
        // multiple of four. The scan below keeps the greatest projection at
        // its highest index: so does taking the greatest lane value, then the
        // highest vertex holding it. A NaN projection leaves the answer to
        // that scan.
        const phVector4* v = piece.vertices;
        const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
        // Ten vertices give three groups, starting at 0, 4 and 6: vertices 6 and 7 are projected
        // twice, with the same result.
        const uint32_t groups = (piece.vertexCount + 3) / 4;
        const phVector4* const last = v + (piece.vertexCount - 4);
        __m128 projections[kSupportGroups];
        __m128 top = _mm_set1_ps(-FLT_MAX);
        __m128 unordered = _mm_setzero_ps();
        const auto project = [&](const phVector4* q, __m128& into) {
            __m128 vx = _mm_loadu_ps(&q[0].x), vy = _mm_loadu_ps(&q[1].x), vz = _mm_loadu_ps(&q[2].x),
                   vw = _mm_loadu_ps(&q[3].x);
            // After the transpose each register holds one coordinate of four vertices; vw only
            // takes part in the shuffle.
            _MM_TRANSPOSE4_PS(vx, vy, vz, vw);
            const __m128 p = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, dx), _mm_mul_ps(vy, dy)), _mm_mul_ps(vz, dz));
            into = p;
            // The mask has to be collected separately, because _mm_max_ps returns its second
            // operand when either is NaN, so a later group could wipe a NaN out of top.
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(p, p));
            top = _mm_max_ps(top, p);
        };
        for (uint32_t g = 0; g + 1 < groups; ++g) project(v + 4 * g, projections[g]);
        project(last, projections[groups - 1]);
        if (_mm_movemask_ps(unordered) == 0) {
            // Swapping halves and then neighbours spreads the greatest value to all four lanes,
            // ready for the lane-by-lane compare below.
            top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
            top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)));
            // The last group holding the top, without a branch on which.
            uint32_t group = 0;
            int hits = 0;
            for (uint32_t g = 0; g < groups; ++g) {
                const int found = _mm_movemask_ps(_mm_cmpeq_ps(projections[g], top));
                group = found ? g : group;
                hits = found ? found : hits;
            }
            // No lane matches when all projections are minus infinity, since top started at
            // -FLT_MAX; the scan then decides.
            if (hits) {
                const phVector4* q = group + 1 < groups ? v + 4 * group : last;
                // The highest set bit is the highest lane: hits of binary 101 has 29 leading
                // zeros, giving lane 2.
                return q + (31 - __builtin_clz(static_cast<unsigned>(hits)));
            }
        }
    }
#endif
    uint32_t best = piece.vertexCount - 1;
    float bestDot = phDot(piece.vertices[best], d);
    // The test comes before the decrement, so the unsigned index covers best - 1 down to 0 and a
    // single vertex skips the loop.
    for (uint32_t i = best; i-- > 0;) {
        const float dot = phDot(piece.vertices[i], d);
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    return &piece.vertices[best];
}

// Stopping at a vertex with no better neighbour is right only because the piece is convex and the
// adjacency follows its edges; on other data the climb could end at a local peak. On ties the
// result depends on the starting vertex, unlike the scan.
const phVector4* phConvexSupport::getSupportingVertex(phConvexSupportCache& cache, const phVector4& worldDirection)
{
    const phConvexPiece& piece = *cache.collidable;
    if (!piece.adjacency || !piece.neighbours) return getSupportingVertexBruteForce(cache, worldDirection);
    if (piece.vertexCount == 0) return nullptr;

    const phVector4 d = piece.world->rotation.transposeMultiplyVector(worldDirection);
    // A negative index, or one too large for this piece, restarts the climb at vertex 0.
    uint32_t current = cache.index >= 0 && static_cast<uint32_t>(cache.index) < piece.vertexCount
                           ? static_cast<uint32_t>(cache.index)
                           : 0;
    float currentDot = phDot(piece.vertices[current], d);
    // Every move strictly raises the projection, so no vertex is visited
    // twice and the climb ends within vertexCount moves.
    for (bool moved = true; moved;) {
        moved = false;
        const uint32_t* record = piece.adjacency + 4 * static_cast<size_t>(current);
        // The clamp keeps a record's end inside the neighbour array; a begin at or past it leaves
        // the list empty.
        const uint32_t end = record[2] < piece.neighbourCount ? record[2] : piece.neighbourCount;
        uint32_t next = current;
        for (uint32_t k = record[1]; k < end; ++k) {
            const uint16_t n = piece.neighbours[k];
            if (n >= piece.vertexCount) continue;
            const float dot = phDot(piece.vertices[n], d);
            // Raising currentDot during the scan makes the step go to the best neighbour rather
            // than the first better one.
            if (dot > currentDot) {
                currentDot = dot;
                next = n;
                moved = true;
            }
        }
        current = next;
    }
    cache.index = static_cast<int32_t>(current);
    return &piece.vertices[current];
}

// The corners and the direction must share one space. The result points into the caller's array,
// so that array has to outlive the simplex holding it.
const phVector4* phTriangleSupport::getSupportingVertex(const phVector4 triangle[3], const phVector4& direction)
{
    int best = 2;
    float bestDot = phDot(triangle[2], direction);
    for (int i = 1; i >= 0; --i) {
        const float dot = phDot(triangle[i], direction);
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    return &triangle[best];
}

// A free entry exists as long as at most three simplex vertices are live. Overwriting a held entry
// would silently move a vertex the simplex still uses.
const phVector4* phImplicitSupport::getSupportingVertex(const phVector4& worldDirection, const phSimplex& simplex,
                                                        bool sideA)
{
    // The solver reorders the simplex, so the entry for slot k may still be
    // held by another slot; take the first entry nobody holds.
    const phVector4* const* held = sideA ? simplex.verticesA : simplex.verticesB;
    const uint32_t live = simplex.size < 4 ? simplex.size : 4;
    int free = 0;
    for (int e = 0; e < 4; ++e) {
        bool used = false;
        for (uint32_t s = 0; s < live; ++s) used |= held[s] == &points[e];
        if (!used) {
            free = e;
            break;
        }
    }
    points[free] = shape->getSupportPoint(worldDirection);
    return &points[free];
}

// ---- the iteration ---------------------------------------------------------

namespace {

// Holds the cache by reference, so the climb's end reaches the caller even though the sides are
// passed by value. Support vertices are local here and need toWorld.
struct ConvexSide {
    phConvexSupportCache& cache;
    phVector4 reference() const { return cache.collidable->world->getTranslation(); }
    const phVector4* support(const phVector4& d, const phSimplex&, bool)
    {
        return phConvexSupport::getSupportingVertex(cache, d);
    }
    phVector4 toWorld(const phVector4& local) const { return cache.collidable->world->transformPosition(local); }
};

// The corners are already in world space, so toWorld returns its argument and a witness on this
// side is a world point too.
struct TriangleSide {
    const phVector4* triangle;
    phVector4 reference() const { return (triangle[0] + triangle[1] + triangle[2]) * 0.33333334f; }
    const phVector4* support(const phVector4& d, const phSimplex&, bool)
    {
        return phTriangleSupport::getSupportingVertex(triangle, d);
    }
    phVector4 toWorld(const phVector4& p) const { return p; }
};

struct ImplicitSide {
    phImplicitSupport& record;
    phVector4 reference() const { return record.shape->getReferencePoint(); }
    const phVector4* support(const phVector4& d, const phSimplex& simplex, bool sideA)
    {
        return record.getSupportingVertex(d, simplex, sideA);
    }
    phVector4 toWorld(const phVector4& p) const { return p; }
};

// Each support query returns the same address, so this side adds no shape of its own and the
// simplex is B's vertices seen from the point.
struct PointSide {
    const phVector4& point;
    phVector4 reference() const { return point; }
    const phVector4* support(const phVector4&, const phSimplex&, bool) { return &point; }
    phVector4 toWorld(const phVector4& p) const { return p; }
};

// The simplex point nearest the origin, v, is the current gap vector from B to A. Each round
// solves for v, drops what the solver discards, and adds the vertex pair furthest against v, until
// the length stops shrinking.
template <class SideA, class SideB>
float closestPoints(SideA a, SideB b, phContactPoint& out, phSimplex& simplex)
{
    if (simplex.size > 4) return -1.0f;
    if (simplex.size == 0) {
        // A is first searched towards B and B towards A, which starts the simplex on the facing
        // sides.
        const phVector4 d = b.reference() - a.reference();
        const phVector4* va = a.support(d, simplex, true);
        const phVector4* vb = b.support(-d, simplex, false);
        if (!va || !vb) return FLT_MAX;
        simplex.verticesA[0] = va;
        simplex.verticesB[0] = vb;
        simplex.size = 1;
    }

    phVector4 w[4];
    // Only the vertex pointers carry over from an earlier query; the differences are rebuilt
    // because the pieces may have moved since.
    for (uint32_t i = 0; i < simplex.size; ++i)
        w[i] = a.toWorld(*simplex.verticesA[i]) - b.toWorld(*simplex.verticesB[i]);

    float previous = FLT_MAX;
    float weights[4];
    phVector4 v;
    for (int iteration = 0;; ++iteration) {
        for (float& l : weights) l = 0.0f;
        if (!phSimplexSolver::solve(w, simplex, weights)) return -1.0f;
        phVector4 candidate;
        for (uint32_t i = 0; i < simplex.size; ++i) candidate += w[i] * weights[i];
        const float current = phLengthSquared(candidate);
        v = candidate;
        // No progress (this also catches a NaN): the distance is the last
        // value that decreased; normal and witnesses come from this solve.
        if (!(current < previous)) break;
        // Lengths are compared squared, so a gap below 1e-5 counts as touching.
        if (current < 1e-5f * 1e-5f) return -1.0f;
        previous = current;
        // Leaving before another vertex goes in keeps weights and simplex describing the same
        // point, which the witness sums below rely on.
        if (iteration + 1 >= phClosestPointsMaxIterations) break;

        const phVector4* va = a.support(-v, simplex, true);
        const phVector4* vb = b.support(v, simplex, false);
        if (!va || !vb) return FLT_MAX;
        // The size grows only after both queries, so an implicit record sees just the surviving
        // vertices when it looks for a free entry.
        const uint32_t slot = simplex.size;
        simplex.verticesA[slot] = va;
        simplex.verticesB[slot] = vb;
        w[slot] = a.toWorld(*va) - b.toWorld(*vb);
        simplex.size = slot + 1;
    }

    phVector4 localA, localB;
    for (uint32_t i = 0; i < simplex.size; ++i) {
        // The weights found for the differences apply to each side separately, and to local
        // vertices as well, since a rigid transform preserves weighted averages whose weights sum
        // to one.
        localA += *simplex.verticesA[i] * weights[i];
        localB += *simplex.verticesB[i] * weights[i];
    }
    const float distance = std::sqrt(previous);
    const float length = phLength(v);
    out.normal = length != 0.0f ? v * (1.0f / length) : v;
    out.localA = localA;
    out.localB = localB;
    out.valid = 1;
    out.distance = distance;
    // Steps half the gap back from A's witness: for a point A at x = 3 and a face of B at x = 1,
    // distance is 2, the normal is +x and position lands at x = 2.
    out.position = a.toWorld(localA) - out.normal * (0.5f * distance);
    return distance;
}

} // namespace

float phClosestPointsConvexConvex(phConvexSupportCache& a, phConvexSupportCache& b, phContactPoint& out,
                                  phClosestPointSimplex& simplex)
{
    return closestPoints(ConvexSide{a}, ConvexSide{b}, out, simplex);
}

float phClosestPointsConvexTriangle(phConvexSupportCache& a, const phVector4 triangle[3], phContactPoint& out,
                                    phClosestPointSimplex& simplex)
{
    return closestPoints(ConvexSide{a}, TriangleSide{triangle}, out, simplex);
}

// The two records must be different objects: the search for a free entry looks at one side's
// pointers only, so a shared record could overwrite the other side's vertex.
float phClosestPointsImplicitImplicit(phImplicitSupport& a, phImplicitSupport& b, phContactPoint& out,
                                      phClosestPointSimplex& simplex)
{
    return closestPoints(ImplicitSide{a}, ImplicitSide{b}, out, simplex);
}

float phClosestPointsPointConvex(const phVector4& point, phConvexSupportCache& b, phContactPoint& out,
                                 phClosestPointSimplex& simplex)
{
    return closestPoints(PointSide{point}, ConvexSide{b}, out, simplex);
}
