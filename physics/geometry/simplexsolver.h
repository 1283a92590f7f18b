#pragma once
// Johnson's distance sub-algorithm: reduces a simplex of up to four points of
// two shapes' difference to the sub-simplex nearest the origin.

#include "physics/base/math.h"

#include <cstdint>

// The vertices behind each simplex point: which support vertex of each shape
// produced it. The solver keeps them in step with the points when it reorders.
struct phSimplex {
    const phVector4* verticesA[4] = {};
    const phVector4* verticesB[4] = {};
    uint32_t size = 0; // 0..4 points in use
};

class phSimplexSolver {
public:
    // Tolerance that stands in for zero when a point is left out.
    static constexpr float kEpsilon = 1e-5f;

    // Reduces `points` (the first simplex.size entries) to the sub-simplex
    // whose affine hull holds the point nearest the origin. The kept points
    // and their vertices move to the front slots in their old order, the size
    // becomes the number kept, and weights[0..size) receive their barycentric
    // weights (summing to 1). Returns false, changing nothing, for a size of 0
    // or above 4, and false when four points enclose the origin.
    static bool solve(phVector4 points[4], phSimplex& simplex, float weights[4]);
};
