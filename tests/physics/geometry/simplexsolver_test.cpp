/*
 * Checks phSimplexSolver::solve, which takes one to four points, cuts the simplex down to the part
 * nearest the origin and writes one weight per kept point. Points and the two vertex pointer
 * arrays are reordered together, so Fixture tags each slot and originOf reads the tag back. The
 * weighted sum from nearest is compared with hand-worked answers and with a brute-force grid
 * search. A false return stands for a size out of range or a tetrahedron that encloses the origin.
 */
#include "physics/geometry/simplexsolver.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A simplex whose vertex pointers name the original slot of each point, so a
// test can check that points and vertices were moved together.
struct Fixture {
    // Untouched copy of the input, since solve reorders `points` in place.
    phVector4 original[4];
    phVector4 points[4];
    // Only the addresses of the tags matter, not their values. The simplex points into these
    // arrays, so a copied Fixture would still refer to the tags of its source.
    phVector4 tagsA[4];
    phVector4 tagsB[4];
    phSimplex simplex;
    float weights[4] = {};

    // Takes at most four points, the size of the arrays. An empty list leaves the size at 0, which
    // the tests writing `Fixture f{}` rely on before filling the slots themselves.
    Fixture(std::initializer_list<phVector4> pts)
    {
        uint32_t i = 0;
        for (const phVector4& p : pts) {
            original[i] = points[i] = p;
            simplex.verticesA[i] = &tagsA[i];
            simplex.verticesB[i] = &tagsB[i];
            ++i;
        }
        simplex.size = i;
    }
    // Original slot of the point now in `slot`, checked against both tags.
    int originOf(uint32_t slot) const
    {
        const auto a = static_cast<int>(simplex.verticesA[slot] - tagsA);
        const auto b = static_cast<int>(simplex.verticesB[slot] - tagsB);
        EXPECT_EQ(a, b);
        // Exact comparison is right here: points are only moved between slots, never recomputed.
        EXPECT_EQ(points[slot].x, original[a].x);
        EXPECT_EQ(points[slot].y, original[a].y);
        EXPECT_EQ(points[slot].z, original[a].z);
        return a;
    }
    phVector4 nearest() const
    {
        phVector4 v;
        for (uint32_t i = 0; i < simplex.size; ++i) v += points[i] * weights[i];
        return v;
    }
};

TEST(SimplexSolver, SizesOutsideOneToFourAreRefused)
{
    for (uint32_t size : {0u, 5u, 9u}) {
        Fixture f{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
        // Overrides the size set by the constructor. The arrays hold four entries, so 5 and 9 must
        // be refused before any slot is read.
        f.simplex.size = size;
        EXPECT_FALSE(phSimplexSolver::solve(f.points, f.simplex, f.weights)) << size;
        EXPECT_EQ(f.simplex.size, size);
    }
}

TEST(SimplexSolver, HandWorkedReductions)
{
    struct Case {
        const char* name;
        std::vector<phVector4> points;
        std::vector<int> kept; // original slots, in their new order
        phVector4 nearest;
    };
    // In the foot case the weights are 0.75 and 0.25: x = -0.75 + 0.75 = 0, leaving (0, 2, 0). In
    // the tetrahedron edge case slots 1 and 3 move to the front with weight 0.5 each, giving (0,
    // 1, 1).
    const Case cases[] = {
        {"single point", {{1, 2, 3}}, {0}, {1, 2, 3}},
        {"segment beyond its first end", {{1, 0, 0}, {3, 0, 0}}, {0}, {1, 0, 0}},
        {"segment beyond its second end", {{3, 1, 0}, {1, 1, 0}}, {1}, {1, 1, 0}},
        {"segment across the origin's foot", {{-1, 2, 0}, {3, 2, 0}}, {0, 1}, {0, 2, 0}},
        {"triangle face", {{-1, -1, 2}, {2, -1, 2}, {-1, 2, 2}}, {0, 1, 2}, {0, 0, 2}},
        {"triangle edge", {{-1, 1, 0}, {1, 1, 0}, {0, 3, 0}}, {0, 1}, {0, 1, 0}},
        {"triangle vertex", {{5, 5, 0}, {1, 1, 0}, {5, 1, 0}}, {1}, {1, 1, 0}},
        {"tetrahedron face", {{-1, -1, 1}, {3, -1, 1}, {-1, 3, 1}, {0, 0, 5}}, {0, 1, 2}, {0, 0, 1}},
        {"tetrahedron edge", {{7, 7, 7}, {-1, 1, 1}, {8, 9, 7}, {1, 1, 1}}, {1, 3}, {0, 1, 1}},
        {"tetrahedron vertex", {{4, 4, 4}, {5, 4, 4}, {1, 1, 1}, {4, 5, 4}}, {2}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        Fixture f{};
        for (size_t i = 0; i < c.points.size(); ++i) {
            f.original[i] = f.points[i] = c.points[i];
            f.simplex.verticesA[i] = &f.tagsA[i];
            f.simplex.verticesB[i] = &f.tagsB[i];
        }
        f.simplex.size = static_cast<uint32_t>(c.points.size());
        ASSERT_TRUE(phSimplexSolver::solve(f.points, f.simplex, f.weights)) << c.name;
        ASSERT_EQ(f.simplex.size, c.kept.size()) << c.name;
        float sum = 0.0f;
        for (uint32_t i = 0; i < f.simplex.size; ++i) {
            EXPECT_EQ(f.originOf(i), c.kept[i]) << c.name << " slot " << i;
            // Strictly positive: a point that adds nothing to the nearest point must have been
            // dropped from the simplex.
            EXPECT_GT(f.weights[i], 0.0f) << c.name;
            sum += f.weights[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f) << c.name;
        const phVector4 v = f.nearest();
        EXPECT_NEAR(v.x, c.nearest.x, 1e-5f) << c.name;
        EXPECT_NEAR(v.y, c.nearest.y, 1e-5f) << c.name;
        EXPECT_NEAR(v.z, c.nearest.z, 1e-5f) << c.name;
        // Every original slot is still referenced by some vertex pointer.
        std::vector<bool> seen(c.points.size());
        // Runs over the input count rather than the reduced size, so dropped vertices must still
        // sit behind the kept ones.
        for (size_t i = 0; i < c.points.size(); ++i) seen[static_cast<size_t>(f.simplex.verticesA[i] - f.tagsA)] = true;
        for (bool s : seen) EXPECT_TRUE(s) << c.name;
    }
}

TEST(SimplexSolver, TetrahedronAroundTheOriginIsOverlap)
{
    // The four corners sum to zero, so the origin is the centroid and lies well inside.
    Fixture f{{1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}};
    EXPECT_FALSE(phSimplexSolver::solve(f.points, f.simplex, f.weights));
    // The same shape moved away from the origin is reduced instead.
    Fixture g{{5, 1, 1}, {3, -1, 1}, {3, 1, -1}, {5, -1, -1}};
    EXPECT_TRUE(phSimplexSolver::solve(g.points, g.simplex, g.weights));
    EXPECT_LT(g.simplex.size, 4u);
}

// Squared distance from the origin to the hull of the points, by sampling
// barycentric weights on a grid of `steps` subdivisions.
float sampledDistanceSquared(const std::vector<phVector4>& y, int steps)
{
    float best = FLT_MAX;
    const int n = static_cast<int>(y.size());
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= (n > 1 ? steps - i : 0); ++j)
            for (int k = 0; k <= (n > 2 ? steps - i - j : 0); ++k) {
                const int l = steps - i - j - k;
                // These three filters keep the used weights summing to 1 when fewer than four
                // points are given. With two points and 60 steps, i = 15 passes only with j = 45,
                // that is 0.25 and 0.75.
                if (n == 1 && i != steps) continue;
                if (n == 2 && i + j != steps) continue;
                if (n == 3 && l != 0) continue;
                const float w[4] = {float(i) / steps, float(j) / steps, float(k) / steps, float(l) / steps};
                phVector4 p;
                for (int m = 0; m < n; ++m) p += y[static_cast<size_t>(m)] * w[m];
                best = std::min(best, phLengthSquared(p));
            }
    return best;
}

TEST(SimplexSolver, RandomSimplicesGiveTheNearestHullPoint)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    int enclosed = 0;
    for (int round = 0; round < 600; ++round) {
        // Cycles through segments, triangles and tetrahedra.
        const uint32_t n = 2 + static_cast<uint32_t>(round % 3);
        std::vector<phVector4> y;
        for (uint32_t i = 0; i < n; ++i) y.push_back({coord(rng), coord(rng), coord(rng)});
        Fixture f{};
        for (uint32_t i = 0; i < n; ++i) {
            f.original[i] = f.points[i] = y[i];
            f.simplex.verticesA[i] = &f.tagsA[i];
            f.simplex.verticesB[i] = &f.tagsB[i];
        }
        f.simplex.size = n;
        const int steps = 60;
        const float sampled = std::sqrt(sampledDistanceSquared(y, steps));
        const bool solved = phSimplexSolver::solve(f.points, f.simplex, f.weights);
        if (!solved) {
            // Only a tetrahedron around the origin may be refused.
            ASSERT_EQ(n, 4u) << round;
            ASSERT_LT(sampled, 0.3f) << round;
            ++enclosed;
            continue;
        }
        const float got = phLength(f.nearest());
        // The sampled minimum is never below the true one, and not above it by
        // more than the grid spacing times the longest edge.
        ASSERT_LE(got, sampled + 1e-4f) << round;
        // Coordinates lie within -3 and 3, so no edge is longer than the cube diagonal 6 *
        // sqrt(3), about 10.39. Twice that over 60 steps allows a gap of about 0.35.
        ASSERT_GE(got, sampled - 6.0f * std::sqrt(3.0f) * 2 / steps) << round;
        // Called for the expectations inside it; the returned slot is not needed.
        for (uint32_t i = 0; i < f.simplex.size; ++i) f.originOf(i);
    }
    EXPECT_GT(enclosed, 5);
}

} // namespace
