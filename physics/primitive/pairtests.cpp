/*
 * Measures gaps between planes, spheres, triangles and convex pieces, fills contact points from
 * them, and filters sphere contacts on mesh edges and corners. Normals point from the second shape
 * towards the first, except where a triangle test finds no direction. Some tests answer overlap
 * with -1.0 while others return a signed distance whose negative value is the depth, so the
 * results can't be treated alike. The validators depend on the feature, normal and surface point
 * that a sphere-triangle test produced before them.
 */
#include "physics/primitive/pairtests.h"

#include "physics/geometry/triangledistance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Serves both as the gap below which shapes count as touching and as the slack in the neighbour
// tests.
constexpr float kTouching = 1e-5f;

// Shared tail of the three plane tests: s is the deepest point in the world,
// `support` the vertex the query returned.
float fillPlaneContact(const phPlacedPlane& placed, const phVector4& n, const phVector4& s, const phVector4& support,
                       phContactPoint& out)
{
    phTransform inverse;
    placed.world->getInverse(inverse);
    // The plane equation holds in the plane's own frame, so the world point is brought there
    // first. With normal +y, offset 2 and a point at local height 5, d is 3.
    const float d = phDot(placed.plane.normal, inverse.transformPosition(s)) - placed.plane.offset;
    // A distance of exactly zero still fills a contact; a negative one leaves out untouched.
    if (d < 0.0f) return -1.0f;
    out.normal = n;
    out.distance = d;
    out.position = s - n * (d * 0.5f);
    out.valid = 1;
    // Stored as the query gave it: a local vertex for a polytope, a world point for an implicit
    // shape. The plane's witness is put in the plane's frame.
    out.localA = support;
    out.localB = inverse.transformPosition(s - n * d);
    return d;
}

// A sphere's contact with the point `on` of another surface, `d` apart
// along `normal` (towards the centre).
void fillSphereContact(phContactPoint& out, const phVector4& centre, float radius, const phVector4& normal,
                       const phVector4& on, float d)
{
    // The normal must have unit length for this to lie on the sphere. Both witnesses stay in the
    // space of the inputs, which neighbourRejects relies on when it reads localB.
    const phVector4 p = centre - normal * radius;
    out.normal = normal;
    out.position = (p + on) * 0.5f;
    out.distance = d;
    out.localA = p;
    out.localB = on;
    out.valid = 1;
}

float planeDistance(phConvexSupportCache& piece, const phPlacedPlane& placed, phContactPoint& out, bool climb)
{
    const phVector4 n = placed.world->transformDirection(placed.plane.normal);
    // The point deepest towards the plane is the one furthest against its normal.
    const phVector4* support = climb ? phConvexSupport::getSupportingVertex(piece, -n)
                                     : phConvexSupport::getSupportingVertexBruteForce(piece, -n);
    if (!support) return FLT_MAX;
    const phVector4 s = piece.collidable->world->transformPosition(*support);
    return fillPlaneContact(placed, n, s, *support, out);
}

bool sameTriangle(const uint16_t* a, const uint16_t* b)
{
    // Equal indices in a different order count as a different triangle.
    return a == b || (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
}

// The neighbour test for one other triangle; true when it rejects the contact.
bool neighbourRejects(const phContactPoint& point, const uint16_t* triangle, uint8_t feature, const uint16_t* other,
                      const phVector4* vertices, const phTransform& meshWorld)
{
    // A contact on an edge or corner is dropped when a neighbour sharing it rises towards the
    // sphere along the normal, since the neighbour's surface is then nearer. Sharing is judged by
    // vertex index, so corners that merely coincide in position are not seen as shared.
    switch (phTriangleFeatureKindOf(feature)) {
    case PH_FEATURE_VERTEX: {
        const uint16_t v = triangle[phTriangleFeatureFirst(feature)];
        for (int corner = 0; corner < 3; ++corner) {
            if (other[corner] != v) continue;
            for (int k = 1; k <= 2; ++k) {
                // The modulo visits the other two corners: from corner 2 these are 0 and 1.
                const phVector4 edge = vertices[other[(corner + k) % 3]] - vertices[v];
                // A neighbour level with the contact projects to about zero and one falling away
                // projects below it, so neither rejects.
                if (phDot(meshWorld.transformDirection(edge), point.normal) > kTouching) return true;
            }
        }
        return false;
    }
    case PH_FEATURE_EDGE: {
        const uint16_t a = triangle[phTriangleFeatureFirst(feature)];
        const uint16_t b = triangle[phTriangleFeatureSecond(feature)];
        int third = -1;
        bool hasA = false, hasB = false;
        for (int corner = 0; corner < 3; ++corner) {
            if (other[corner] == a)
                hasA = true;
            else if (other[corner] == b)
                hasB = true;
            else
                third = corner;
        }
        // A neighbour must hold both ends of the edge; one with repeated indices may leave no
        // third corner and is ignored.
        if (!hasA || !hasB || third < 0) return false;
        // localB is a world point here, so the corner must be taken to world space before the
        // subtraction.
        const phVector4 p = meshWorld.transformPosition(vertices[other[third]]);
        return phDot(p - point.localB, point.normal) > kTouching;
    }
    default: return false;
    }
}

} // namespace

// Looks at all vertices, so it needs no adjacency and also suits a mesh that isn't convex, where a
// climb could stop early.
float planeDistanceBruteForce(phConvexSupportCache& mesh, const phPlacedPlane& plane, phContactPoint& out)
{
    return planeDistance(mesh, plane, out, false);
}

// Climbs when the piece has adjacency, and then moves the cached index for the next query.
float planeDistanceConvex(phConvexSupportCache& convex, const phPlacedPlane& plane, phContactPoint& out)
{
    return planeDistance(convex, plane, out, true);
}

float planeDistanceImplicit(const phImplicitSupportSource& shape, const phPlacedPlane& placed, phContactPoint& out)
{
    const phVector4 n = placed.world->transformDirection(placed.plane.normal);
    const phVector4 s = shape.getSupportPoint(-n);
    // The support point is already in world space, so it serves as both the deepest point and A's
    // witness.
    return fillPlaneContact(placed, n, s, s, out);
}

// Returns a signed gap: radii 1 and 2 with centres 5 apart give 2, and overlap gives a negative
// value. Coinciding centres have no direction, so callers must expect a normal that isn't unit
// length.
float sphereSphereDistance(const phVector4& centreA, float radiusA, const phVector4& centreB, float radiusB,
                           phVector4& normal)
{
    const phVector4 v = centreA - centreB;
    const float length = phLength(v);
    normal = length != 0.0f ? v * (1.0f / length) : phVector4{};
    return length - (radiusA + radiusB);
}

void fillSphereSphereContact(phContactPoint& out, const phVector4& centreB, float radiusB, float distance,
                             const phVector4& normal)
{
    out.normal = normal;
    out.distance = distance;
    // Walks from B's centre past its surface by half the gap: radius 2 and distance 2 give 3 from
    // the centre. A negative distance lands in the middle of the overlap. The witnesses are left
    // as they were.
    out.position = centreB + normal * (radiusB + distance * 0.5f);
    out.valid = 1;
}

// The feature is written whatever the result, but out is filled only for a gap from the touching
// limit up to and including tolerance. Beyond tolerance the plain distance is returned, so a
// positive result alone doesn't mean a filled contact.
float sphereTriangleDistance(const phVector4 triangle[3], const phVector4& centre, float radius, phContactPoint& out,
                             uint8_t& feature, float tolerance)
{
    phVector4 c;
    const float centreDistance = phClosestPointOnTriangle(triangle, centre, c, &feature);
    const float d = centreDistance - radius;
    if (d < kTouching) return -1.0f;
    if (d > tolerance) return d;
    // d >= 1e-5 and radius >= 0 keep the centre off the triangle here.
    fillSphereContact(out, centre, radius, (centre - c) * (1.0f / centreDistance), c, d);
    return d;
}

// Normal, offset and centre must share one space. Overlap is kept as a negative distance: offset
// 0, centre height 1 and radius 1.5 give d = -0.5, the sphere's witness at height -0.5, the
// plane's at 0 and position at -0.25. At or above tolerance out stays untouched.
float spherePlaneContact(const phVector4& n, float offset, const phVector4& centre, float radius, float tolerance,
                         phContactPoint& out)
{
    const float d = phDot(n, centre) - offset - radius;
    if (d >= tolerance) return d;
    const phVector4 onSphere = centre - n * radius;
    out.normal = n;
    out.distance = d;
    out.localA = onSphere;
    out.localB = onSphere - n * d;
    out.position = onSphere - n * (d * 0.5f);
    out.valid = 1;
    return d;
}

// Unlike sphereTriangleDistance this also fills contacts for overlap, so it needs a usable normal
// even when the centre lies on the triangle.
float sphereTriangleContact(const phVector4 triangle[3], const phVector4& centre, float radius, float tolerance,
                            phContactPoint& out, uint8_t& feature)
{
    phVector4 c;
    const float centreDistance = phClosestPointOnTriangle(triangle, centre, c, &feature);
    const float d = centreDistance - radius;
    if (d >= tolerance) return d;
    phVector4 normal;
    // Dividing by a smaller distance would turn rounding noise into a direction.
    if (centreDistance > kTouching) {
        normal = (centre - c) * (1.0f / centreDistance);
    } else {
        // The centre on the triangle: its face normal, either way round.
        normal = phNormalize(phCross(triangle[1] - triangle[0], triangle[2] - triangle[0]));
        // A triangle without area yields no face normal; a fixed unit axis keeps the witness a
        // full radius from the centre.
        if (phLengthSquared(normal) == 0.0f) normal = {0.0f, 1.0f, 0.0f};
    }
    fillSphereContact(out, centre, radius, normal, c, d);
    return d;
}

// The gathered triangles must index the same vertex array as the contact's own. A face contact
// needs no neighbour check, and a single rejecting neighbour is enough to drop the others.
bool validateSphereTriangleContact(const phContactPoint& point, const uint16_t* triangle, const phVector4* vertices,
                                   uint8_t feature, std::span<const uint16_t* const> gathered,
                                   const phTransform& meshWorld)
{
    if (phTriangleFeatureKindOf(feature) == PH_FEATURE_FACE) return true;
    for (const uint16_t* other : gathered)
        if (!sameTriangle(other, triangle) && neighbourRejects(point, triangle, feature, other, vertices, meshWorld))
            return false;
    return true;
}

bool validateSphereTriangleContactIndexed(const phContactPoint& point, int32_t triangle, const uint16_t* triangles,
                                          const phVector4* vertices, uint8_t feature, std::span<const int32_t> gathered,
                                          const phTransform& meshWorld)
{
    if (phTriangleFeatureKindOf(feature) == PH_FEATURE_FACE) return true;
    const uint16_t* self = triangles + 3 * static_cast<size_t>(triangle);
    for (const int32_t index : gathered) {
        // The triangle itself is recognised by its index alone, not by comparing corners as the
        // pointer version does.
        if (index == triangle) continue;
        const uint16_t* other = triangles + 3 * static_cast<size_t>(index);
        if (neighbourRejects(point, self, feature, other, vertices, meshWorld)) return false;
    }
    return true;
}

// Distance and position are written even when the result is -1.0; only valid tells a separated
// pair. The normal keeps its earlier value when the closest points coincide, and the witnesses
// aren't set.
float triangleTriangleDistance(phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                               const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                               const phTransform& worldB)
{
    phVector4 a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = worldA.transformPosition(verticesA[triangleA[i]]);
        b[i] = worldB.transformPosition(verticesB[triangleB[i]]);
    }
    phVector4 pa, pb;
    const float d = phClosestPointsTriangleTriangle(a, b, pa, pb);
    point.distance = d;
    const phVector4 between = pa - pb;
    const float length = phLength(between);
    if (length != 0.0f) point.normal = between * (1.0f / length);
    point.position = (pa + pb) * 0.5f;
    if (d < kTouching) return -1.0f;
    point.valid = 1;
    return d;
}

float triangleTrianglePenetration(phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                                  const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                                  const phTransform& worldB)
{
    phVector4 a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = worldA.transformPosition(verticesA[triangleA[i]]);
        b[i] = worldB.transformPosition(verticesB[triangleB[i]]);
    }
    // A leaves B either out through the front of B's face (by the depth of
    // A's deepest corner behind it) or backwards off the back of its own face
    // (by the depth of B's deepest corner behind A's face); the shorter way
    // wins, out through B's front on a tie.
    auto behind = [](const phVector4 face[3], const phVector4 other[3], phVector4& normal) {
        const phVector4 n = phCross(face[1] - face[0], face[2] - face[0]);
        // Written as a negated test so that a NaN is refused too. FLT_MAX marks a face too thin to
        // give a way out.
        if (!(phLengthSquared(n) > 1e-12f)) return FLT_MAX;
        normal = phNormalize(n);
        const float plane = phDot(face[0], normal);
        float depth = 0.0f;
        // Starting from zero keeps the depth from going negative: with the plane at 2 and corners
        // at 1.5, 2.2 and 3, the result is 0.5.
        for (int i = 0; i < 3; ++i) depth = std::max(depth, plane - phDot(other[i], normal));
        return depth;
    };
    phVector4 frontB, frontA;
    const float outOfB = behind(b, a, frontB);
    const float offA = behind(a, b, frontA);
    phVector4 pa, pb;
    // The closest points only place the contact; depth and normal come from the faces.
    phClosestPointsTriangleTriangle(a, b, pa, pb);
    point.position = (pa + pb) * 0.5f;
    point.distance = 0.0f;
    // If neither face is usable, both branches are skipped: the distance stays 0 and the normal
    // keeps its earlier value.
    if (outOfB <= offA && outOfB != FLT_MAX) {
        point.normal = frontB;
        point.distance = -outOfB;
    } else if (offA != FLT_MAX) {
        // Backing off its own face moves A against its front, hence the reversed normal.
        point.normal = frontA * -1.0f;
        point.distance = -offA;
    }
    point.valid = 1;
    return point.distance;
}

// True when the normal, which pushes A away from B, runs against B's front and along A's front, so
// each triangle meets the other with its back. Only the signs count, so the cross products aren't
// normalised; a perpendicular normal or a triangle without area gives zero and so false.
bool triangleContactFromBehind(const phContactPoint& point, const phVector4* verticesA, const uint16_t* triangleA,
                               const phVector4* verticesB, const uint16_t* triangleB, const phTransform& worldA,
                               const phTransform& worldB)
{
    auto front = [](const phVector4* vertices, const uint16_t* triangle, const phTransform& world) {
        const phVector4 p0 = vertices[triangle[0]], p1 = vertices[triangle[1]], p2 = vertices[triangle[2]];
        return world.transformDirection(phCross(p1 - p0, p2 - p0));
    };
    return phDot(point.normal, front(verticesB, triangleB, worldB)) < 0.0f &&
           phDot(point.normal, front(verticesA, triangleA, worldA)) > 0.0f;
}
