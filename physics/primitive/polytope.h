#pragma once
// Convex polytopes for contact generation. A convex mesh is turned once into
// its faces (coplanar triangles merged into one polygon each), their planes
// and its edges; the contacts of a polytope with a plane, a triangle or
// another polytope then come from the separating-axis test and, when the
// deepest axis is a face normal, from clipping the most opposed face of the
// other side against that face. Pairs apart by less than the tolerance and
// interpenetrating pairs are handled alike: each point carries its signed
// gap along the normal, negative by the depth where the shapes overlap.

#include "physics/base/math.h"
#include "physics/base/memory.h"
#include "physics/base/object.h"
#include "physics/primitive/closestpoints.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The arc on the unit sphere that an edge of a convex solid makes between
// the normals of the faces meeting there (cross = to x from).
struct phPolytopeArc {
    phVector4 from, to, cross;
    uint32_t edge;
};
// The first `count` of `list` (which only grows, so that working out a
// solid's arcs again costs no construction). `lanes` holds the arcs by
// component when asked for: nine rows of `laneCount` floats (from x, y, z,
// to x, y, z, cross x, y, z), `laneCount` the count rounded up to four and
// the rows padded with zeros.  The edges' directions and lengths are kept
// with them (they are not negated with the arcs).  `bounds`, when asked
// for, has seven more such rows of what bounds the separations along the
// edges: the direction x, y, z of each arc's edge and its squared length,
// the offsets of the planes the arc runs between and the cosine of the
// angle between their normals.
struct phPolytopeArcs {
    phVector<phPolytopeArc> list;
    size_t count = 0;
    phVector<float> lanes;
    size_t laneCount = 0;
    // Per edge of the solid: its second vertex minus its first (w that
    // vector's length), and the length.
    phVector<phVector4> edgeDirections;
    phVector<float> edgeLengths;
    phVector<float> bounds;
};

struct phPolytope : phBaseObject {
    phMemoryClass memoryClass() const override { return MEMCLASS_COLLISION; }

    template <typename T>
    using Vector = std::vector<T, phStlAllocator<T, MEMCLASS_CONTAINER>>;
    struct Edge {
        uint16_t a, b;        // vertex indices
        uint16_t left, right; // the two faces meeting at the edge
    };

    // Faces, planes and edges of a closed convex triangle mesh (the winding
    // of its triangles does not matter). False, and an empty polytope, when
    // the mesh encloses no volume.
    bool build(const phVector4* vertices, uint32_t vertexCount, const uint16_t* triangles, uint32_t triangleCount);
    uint32_t faceCount() const { return static_cast<uint32_t>(planes.size()); }

    Vector<phVector4> vertices; // shape frame
    Vector<phVector4> planes;   // per face: unit outward normal, w the offset (n . x = w on the face)
    Vector<uint32_t> faceStart; // face f: corners[faceStart[f] .. faceStart[f + 1])
    Vector<uint16_t> corners;   // vertex indices, counter-clockwise about the face normal
    Vector<Edge> edges;         // each once
    phVector4 centre;           // mean of the vertices
    float radius = 0.0f;        // largest distance of a vertex from the centre

    // The vertices and face planes (w the offset) placed by `world`, and
    // the edges' arcs once asked for, kept until the polytope is placed
    // elsewhere: a body meets several others from one place.
    struct Placement {
        float world[12];
        bool known = false;
        Vector<phVector4> vertices, planes;
        mutable phPolytopeArcs arcs;
        mutable bool arcsKnown = false, boundsKnown = false;
    };
    const Placement& placed(const phTransform& world) const;

private:
    mutable Placement m_placement;
};

// Contact points of one pair, at most four (the deepest, then the ones that
// span the largest area). Each point: the normal from the second shape
// towards the first, the signed distance, the position midway between the
// surfaces, and the witness points on the first (localA) and the second
// (localB) shape in world space; featureA and featureB name the face of a
// polytope that served as reference, -1 otherwise.
struct phPolytopeContacts {
    static constexpr uint32_t kMaxPoints = 4;
    phContactPoint points[kMaxPoints];
    uint32_t count = 0;
};

// At most kMaxPoints of `count` points: all of them when they are few,
// otherwise the deepest, the one farthest from it, and the two that span the
// largest area with those.
void phReduceContactPoints(const phContactPoint* points, size_t count, phPolytopeContacts& out);
// A polytope (first) against the plane n . x = offset (second, world).
void phPolytopePlaneContacts(const phPolytope& polytope, const phTransform& world, const phVector4& normal,
                             float offset, float tolerance, phPolytopeContacts& out);
// World points (the vertices of any mesh, first) against a plane (second).
void phPointsPlaneContacts(const phVector4* points, uint32_t count, const phVector4& normal, float offset,
                           float tolerance, phPolytopeContacts& out);
// A polytope (first) against a world triangle (second), which counts as
// two-sided: its normal is taken on the side of the polytope's centre.
void phPolytopeTriangleContacts(const phPolytope& polytope, const phTransform& world, const phVector4 triangle[3],
                                float tolerance, phPolytopeContacts& out);
// A polytope placed in the world once, for the contacts of many triangles
// (as phPolytopeTriangleContacts, which places it for one).
class phPlacedPolytope {
public:
    void place(const phPolytope& polytope, const phTransform& world);
    void triangleContacts(const phVector4 triangle[3], float tolerance, phPolytopeContacts& out) const;

private:
    const phPolytope* m_polytope = nullptr;
    phTransform m_world; // the polytope's placement is looked up (and kept) by it
    phVector4 m_centre;
    float m_radius = 0.0f;
};
// Two polytopes, `a` first.
void phPolytopePolytopeContacts(const phPolytope& a, const phTransform& worldA, const phPolytope& b,
                                const phTransform& worldB, float tolerance, phPolytopeContacts& out);
// Signed distance of a world point from the nearest face plane (negative
// inside), with that face's world normal.
float phPolytopePointDistance(const phPolytope& polytope, const phTransform& world, const phVector4& point,
                              phVector4& normal);

// Sets up the calling thread's scratch of the contact routines (the
// runtime notes a thread's scratch on the heap the first time the thread
// touches it); see phPrepareThreadScratch.
void phPolytopePrepareThreadScratch();
