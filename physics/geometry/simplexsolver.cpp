#include "physics/geometry/simplexsolver.h"

#include <cmath>

namespace {

constexpr float kEps = phSimplexSolver::kEpsilon;

// Johnson's determinants for every subset X of the points (bit i = point i):
// delta[X][i] is the cofactor of point i in X. For a single point it is 1;
// adding point j to X gives
//     delta[X+j][j] = sum over i in X of delta[X][i] * ((y_k - y_j) . y_i)
// with k any fixed member of X (the lowest here). Point i lies on the nearest
// point's side of the hull exactly when its cofactor is positive.
template <uint32_t N>
struct Determinants {
    // Rows of subsets beyond the point count and cofactors of points outside
    // a subset are never read, so they are left unset.
    float delta[1u << N][4];

    explicit Determinants(const phVector4* y)
    {
        float dots[N][N];
        for (uint32_t i = 0; i < N; ++i)
            for (uint32_t j = 0; j < N; ++j) dots[i][j] = phDot(y[i], y[j]);
        constexpr uint32_t full = (1u << N) - 1;
        for (uint32_t i = 0; i < N; ++i) delta[1u << i][i] = 1.0f;
            // Subsets in increasing order: every proper subset comes first.
            // The loops unroll whole, so that which points a subset holds is
            // known when compiling (no branch on it).
#pragma GCC unroll 16
        for (uint32_t set = 1; set <= full; ++set) {
            if ((set & (set - 1)) == 0) continue;
#pragma GCC unroll 4
            for (uint32_t j = 0; j < N; ++j) {
                if (!(set & (1u << j))) continue;
                const uint32_t rest = set & ~(1u << j);
                const uint32_t k = static_cast<uint32_t>(__builtin_ctz(rest));
                float sum = 0.0f;
#pragma GCC unroll 4
                for (uint32_t i = 0; i < N; ++i)
                    if (rest & (1u << i)) sum += delta[rest][i] * (dots[k][i] - dots[j][i]);
                delta[set][j] = sum;
            }
        }
    }
};

// Moves the points of `set` to the front (in slot order) together with their
// vertices and writes their weights; n is the simplex's size.
template <uint32_t n>
void keep(phVector4 points[4], phSimplex& simplex, float weights[4], uint32_t set, const float* cofactors)
{
    float total = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        if (set & (1u << i)) total += cofactors[i];

    phVector4 oldPoints[4];
    const phVector4* oldA[4];
    const phVector4* oldB[4];
    for (uint32_t i = 0; i < n; ++i) {
        oldPoints[i] = points[i];
        oldA[i] = simplex.verticesA[i];
        oldB[i] = simplex.verticesB[i];
    }
    uint32_t front = 0;
    uint32_t back = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (set & (1u << i)) {
            points[front] = oldPoints[i];
            simplex.verticesA[front] = oldA[i];
            simplex.verticesB[front] = oldB[i];
            weights[front] = cofactors[i] / total;
            ++front;
        }
    }
    // The dropped vertices follow, so no slot loses its pointer.
    back = front;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(set & (1u << i))) {
            points[back] = oldPoints[i];
            simplex.verticesA[back] = oldA[i];
            simplex.verticesB[back] = oldB[i];
            ++back;
        }
    }
    simplex.size = front;
}

template <uint32_t n>
float squaredDistance(const phVector4* y, uint32_t set, const float* cofactors)
{
    float total = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        if (set & (1u << i)) total += cofactors[i];
    phVector4 v;
    for (uint32_t i = 0; i < n; ++i)
        if (set & (1u << i)) v += y[i] * (cofactors[i] / total);
    return phLengthSquared(v);
}

// Whether the origin lies on the same side of all four faces of the
// tetrahedron y0..y3 (faces wound consistently).
bool enclosesOrigin(const phVector4* y)
{
    static constexpr int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    int positive = 0;
    for (const auto& f : faces) {
        const phVector4 n = phCross(y[f[1]] - y[f[0]], y[f[2]] - y[f[0]]);
        if (-phDot(n, y[f[0]]) > 0.0f) ++positive;
    }
    return positive == 0 || positive == 4;
}

// Three or four points; the count is fixed so the subset loops unroll.
template <uint32_t n>
bool solveSimplex(phVector4 points[4], phSimplex& simplex, float weights[4])
{
    constexpr uint32_t full = (1u << n) - 1;

    // Vertex regions first (they need no determinants).
    for (uint32_t i = 0; i < n; ++i) {
        bool alone = true;
        for (uint32_t j = 0; j < n && alone; ++j)
            if (j != i && phDot(points[i] - points[j], points[i]) > kEps) alone = false;
        if (alone) {
            float cofactors[4] = {};
            cofactors[i] = 1.0f;
            keep<n>(points, simplex, weights, 1u << i, cofactors);
            return true;
        }
    }

    const Determinants<n> det(points);
    // Edges, then faces (and for three points the whole triangle): a candidate
    // stands when its own cofactors are positive and adding any point it
    // leaves out gives that point a cofactor of at most the tolerance. The
    // nearest standing candidate wins.
    // The subset loop unrolls whole (which points a subset holds is known
    // when compiling); every test of a subset is taken, one branch on the
    // outcome.
    uint32_t best = 0;
    float bestDistance = 3.40282347e38f;
#pragma GCC unroll 16
    for (uint32_t set = 1; set <= full; ++set) {
        // Sets of at most four points: a table, not the library's bit count
        // (a call on processors built without a count instruction).
        constexpr int kPoints[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        const int count = kPoints[set & 15u];
        if (count < 2 || (n == 4 && count == 4)) continue;
        bool stands = true;
#pragma GCC unroll 4
        for (uint32_t i = 0; i < n; ++i) {
            if (set & (1u << i))
                stands &= det.delta[set][i] > 0.0f;
            else
                stands &= det.delta[set | (1u << i)][i] <= kEps;
        }
        if (!stands) continue;
        const float d = squaredDistance<n>(points, set, det.delta[set]);
        if (d < bestDistance) {
            bestDistance = d;
            best = set;
        }
    }

    if (n == 4 && enclosesOrigin(points)) return false;

    if (best == 0) {
        // Rounding left no candidate standing: take the nearest sub-simplex
        // whose own cofactors are all positive (a single vertex always is).
        for (uint32_t set = 1; set <= full; ++set) {
            if (n == 4 && set == full) continue;
            bool positive = true;
            for (uint32_t i = 0; i < n; ++i)
                if ((set & (1u << i)) && !(det.delta[set][i] > 0.0f)) positive = false;
            if (!positive) continue;
            const float d = squaredDistance<n>(points, set, det.delta[set]);
            if (best == 0 || d < bestDistance) {
                bestDistance = d;
                best = set;
            }
        }
    }

    keep<n>(points, simplex, weights, best, det.delta[best]);
    return true;
}

} // namespace

bool phSimplexSolver::solve(phVector4 points[4], phSimplex& simplex, float weights[4])
{
    const uint32_t n = simplex.size;
    if (n == 0 || n > 4) return false;

    if (n == 1) {
        weights[0] = 1.0f;
        return true;
    }

    if (n == 2) {
        const float d0 = phDot(points[0] - points[1], points[0]);
        if (d0 <= kEps) {
            weights[0] = 1.0f;
            simplex.size = 1;
            return true;
        }
        const float d1 = phDot(points[1] - points[0], points[1]);
        if (d1 <= kEps) {
            const float one[2] = {0.0f, 1.0f};
            keep<2>(points, simplex, weights, 2u, one);
            return true;
        }
        weights[0] = d1 / (d0 + d1);
        weights[1] = d0 / (d0 + d1);
        return true;
    }

    return n == 3 ? solveSimplex<3>(points, simplex, weights) : solveSimplex<4>(points, simplex, weights);
}
