#pragma once
// Closed-form pair tests: a convex piece or implicit shape against a plane, a
// sphere against a triangle (with the neighbour test that keeps a mesh's
// inner edges and vertices from producing contacts), and two triangles.
// Each returns a signed distance; overlap and touching give -1.0.

#include "physics/base/math.h"
#include "physics/primitive/closestpoints.h"
#include "physics/primitive/triangle.h"

#include <cstdint>
#include <span>

// A plane placed in the world: the plane in its own frame and that frame.
struct phPlacedPlane {
    phPlane plane;
    const phTransform* world = nullptr;
};

// Distance of the piece's deepest point along the plane normal from the
// plane. Negative: -1.0, nothing filled. Otherwise fills the normal (plane
// normal in the world), the distance, the position midway, the support vertex
// (localA, as the query returned it) and its foot on the plane (localB, the
// plane's frame). There is no upper bound here.
float planeDistanceBruteForce(phConvexSupportCache& mesh, const phPlacedPlane& plane, phContactPoint& out);
float planeDistanceConvex(phConvexSupportCache& convex, const phPlacedPlane& plane, phContactPoint& out);
float planeDistanceImplicit(const phImplicitSupportSource& shape, const phPlacedPlane& plane, phContactPoint& out);

// Two spheres: the gap between their surfaces along the line of centres
// (coincident centres give -(radiusA + radiusB)), and in `normal` the unit
// direction from B's centre to A's (zero for coincident centres). Nothing is
// filled: the caller decides whether the pair makes a contact.
float sphereSphereDistance(const phVector4& centreA, float radiusA, const phVector4& centreB, float radiusB,
                           phVector4& normal);
// Fills an accepted sphere-sphere contact: the normal, the distance and the
// middle of the gap on the line of centres; the witnesses stay as they were.
void fillSphereSphereContact(phContactPoint& out, const phVector4& centreB, float radiusB, float distance,
                             const phVector4& normal);

// Sphere against one world-space triangle. Below 1e-5: -1.0. Above the
// tolerance: the distance with nothing filled. Otherwise the point holds the
// normal from the triangle to the centre, the position midway, the sphere's
// surface point (localA) and the triangle's closest point (localB), both in
// world space. `feature` receives the triangle feature of the closest point.
float sphereTriangleDistance(const phVector4 triangle[3], const phVector4& centre, float radius, phContactPoint& out,
                             uint8_t& feature, float tolerance);

// Signed sphere tests for pairs that may interpenetrate. Each fills the point
// whenever the gap is below the tolerance, overlap included: the normal (from
// the plane or triangle towards the centre), the gap (negative by the
// depth), the position midway and the two surface points (localA on the
// sphere, localB on the other side) in world space. A centre lying on the
// triangle takes the triangle's face normal. Returns the gap.
float spherePlaneContact(const phVector4& planeNormal, float planeOffset, const phVector4& centre, float radius,
                         float tolerance, phContactPoint& out);
float sphereTriangleContact(const phVector4 triangle[3], const phVector4& centre, float radius, float tolerance,
                            phContactPoint& out, uint8_t& feature);

// Whether a vertex or edge contact of `triangle` should stand, given the other
// triangles gathered from the same mesh: it is rejected when a neighbouring
// triangle sharing that vertex or edge rises above the contact plane (that
// neighbour produces the contact instead). Face contacts always stand.
// `point` is the one sphereTriangleDistance filled.
bool validateSphereTriangleContact(const phContactPoint& point, const uint16_t* triangle, const phVector4* vertices,
                                   uint8_t feature, std::span<const uint16_t* const> gathered,
                                   const phTransform& meshWorld);
// The same with the gathered set as indices into `triangles` (three indices
// per triangle) and the contact triangle given by its index.
bool validateSphereTriangleContactIndexed(const phContactPoint& point, int32_t triangle, const uint16_t* triangles,
                                          const phVector4* vertices, uint8_t feature, std::span<const int32_t> gathered,
                                          const phTransform& meshWorld);

// Two mesh triangles (indices into their meshes' vertices) placed by their
// meshes' world transforms. Writes the distance, the normal from B's closest
// point to A's and the midpoint into `point`; returns -1.0 below 1e-5, else
// the distance (and then marks the point valid).
float triangleTriangleDistance(phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                               const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                               const phTransform& worldB);
// Two mesh triangles that touch or cross (triangleTriangleDistance gave
// -1.0), their faces looking out of their meshes (counter-clockwise seen
// from the front). A leaves B out through the front of B's face, by the
// depth of A's deepest corner behind it, or off the back of its own face, by
// the depth of B's deepest corner behind that; the shorter way wins (out of
// B's front on a tie). Fills `point` with that way as the normal, the depth
// as a negative distance (0 when they only touch) and the midpoint of the
// triangles' nearest points as the position, marks it valid and returns
// the distance.
float triangleTrianglePenetration(phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                                  const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                                  const phTransform& worldB);
// True when a contact between two separate mesh triangles (its normal from
// B to A) meets both of them from behind: A lies behind B's face and B
// behind A's, as the bottom of a body sunk under a ground's top sees that
// top. Such a contact would pull A further in.
bool triangleContactFromBehind(const phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                               const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                               const phTransform& worldB);
