#pragma once
// Separation of two convex pieces: a Gilbert-Johnson-Keerthi distance
// iteration on their difference, with the support queries of convex
// polytopes, triangles, implicit shapes and single points.

#include "physics/base/math.h"
#include "physics/geometry/simplexsolver.h"

#include <cstdint>

// One contact between two pieces. The normal points from the second piece (B)
// to the first (A).
struct phContactPoint {
    phVector4 normal;
    phVector4 position; // world, midway between the surfaces
    phVector4 localA;   // witness on A, A's local frame
    phVector4 localB;   // witness on B, B's local frame
    uint32_t valid = 0; // 1 once a test has filled the point
    float distance = 0.0f;
    float frictionA = 0.0f;
    float frictionB = 0.0f;
    float restitutionA = 0.0f;
    float restitutionB = 0.0f;
    int32_t featureA = -1;
    int32_t featureB = -1;

    void reset()
    {
        valid = 0;
        featureA = -1;
        featureB = -1;
    }
};

// The simplex a query leaves behind (its vertex pointers name support vertices
// of A and B); callers set size to 0 before a fresh query.
using phClosestPointSimplex = phSimplex;

// A convex polytope as its support queries see it: local vertices placed in
// the world by `world`, and optionally the vertex adjacency to climb on.
struct phConvexPiece {
    const phTransform* world = nullptr;
    const phVector4* vertices = nullptr;
    uint32_t vertexCount = 0;
    // Four words per vertex; the second and third are the begin and end of
    // the vertex's neighbour list as offsets into `neighbours`. Null means no
    // adjacency (the brute-force scan is used).
    const uint32_t* adjacency = nullptr;
    const uint16_t* neighbours = nullptr;
    uint32_t neighbourCount = 0;
};

// A piece and the vertex its last support query ended on (the start of the
// next climb).
struct phConvexSupportCache {
    const phConvexPiece* collidable = nullptr;
    int32_t index = 0;
};

struct phConvexSupport {
    // Vertex of the piece furthest along the world direction, by hill
    // climbing from the cached index when the piece has adjacency (moving only
    // on a strictly greater projection, storing the end in the cache), else by
    // the brute-force scan. Null for a piece without vertices.
    static const phVector4* getSupportingVertex(phConvexSupportCache& cache, const phVector4& worldDirection);
    // Scan from the last vertex down to vertex 0, replacing only on a strictly
    // greater projection: ties keep the higher index.
    static const phVector4* getSupportingVertexBruteForce(const phConvexSupportCache& cache,
                                                          const phVector4& worldDirection);
};

struct phTriangleSupport {
    // Corner furthest along the direction: corner 2, then 1, then 0, replacing
    // only on a strictly greater projection.
    static const phVector4* getSupportingVertex(const phVector4 triangle[3], const phVector4& direction);
};

// What an implicit shape (a sphere) offers the iteration: its furthest world
// point along a world direction, and its world reference point.
class phImplicitSupportSource {
public:
    virtual ~phImplicitSupportSource() = default;
    virtual phVector4 getSupportPoint(const phVector4& worldDirection) const = 0;
    virtual phVector4 getReferencePoint() const = 0;
};

// Support record of an implicit shape: the support points it returned are
// copied into its own storage, one entry per live simplex vertex, so the
// simplex can point at them.
struct phImplicitSupport {
    const phImplicitSupportSource* shape = nullptr;
    phVector4 points[4];

    // Stores the shape's support point in an entry that no vertex of the
    // simplex (side A or B as `sideA` says) still refers to, and returns it.
    const phVector4* getSupportingVertex(const phVector4& worldDirection, const phSimplex& simplex, bool sideA);
};

// Each returns the distance between the two pieces and fills `out` (normal,
// position, witnesses, distance, valid); touching or overlapping pieces give
// -1.0 and leave `out` unfilled. The simplex is continued when handed in with
// vertices and keeps its final vertices on return. A piece without vertices
// gives FLT_MAX.
float phClosestPointsConvexConvex(phConvexSupportCache& a, phConvexSupportCache& b, phContactPoint& out,
                                  phClosestPointSimplex& simplex);
// B is one triangle of three world-space points (the simplex points at them).
float phClosestPointsConvexTriangle(phConvexSupportCache& a, const phVector4 triangle[3], phContactPoint& out,
                                    phClosestPointSimplex& simplex);
float phClosestPointsImplicitImplicit(phImplicitSupport& a, phImplicitSupport& b, phContactPoint& out,
                                      phClosestPointSimplex& simplex);
// A is a single world point (every A vertex is `point`).
float phClosestPointsPointConvex(const phVector4& point, phConvexSupportCache& b, phContactPoint& out,
                                 phClosestPointSimplex& simplex);

// Most iterations one query makes. Each iteration must shrink the distance, so
// exact arithmetic ends far sooner; the cap stops rounding from cycling.
constexpr int phClosestPointsMaxIterations = 64;
