#include "physics/collide/agents.h"

#include "physics/bvm/bvmmachine.h"
#include "physics/primitive/bvtree.h"
#include "physics/collide/manager.h"
#include "physics/collide/manifold.h"
#include "physics/primitive/pairtests.h"
#include "physics/primitive/polytope.h"
#include "physics/primitive/ray.h"
#include "physics/dynamics/shape.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/geometry/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

using IndexList = phCollisionManager::Vector<int32_t>;

bool isPhantom(const phShape* s) { return (s->phantom & 0xff) != 0; }
bool eitherPhantom(const phShape* a, const phShape* b) { return isPhantom(a) || isPhantom(b); }

// A sphere as the closest-point iteration and the plane test see it.
class SphereSource : public phImplicitSupportSource {
public:
    explicit SphereSource(phSphereShape* s) : m_centre(s->getWorldTransform().getTranslation()), m_radius(s->radius) {}
    phVector4 getSupportPoint(const phVector4& direction) const override
    {
        const float length = phLength(direction);
        return length > 0.0f ? m_centre + direction * (m_radius / length) : m_centre;
    }
    phVector4 getReferencePoint() const override { return m_centre; }

private:
    phVector4 m_centre;
    float m_radius;
};

phVector4 sphereCentre(const phShape* s) { return s->getWorldTransform().getTranslation(); }

// The mesh of a geometry shape as a convex piece placed by its world
// transform (brute-force support: no adjacency).
phConvexPiece pieceOf(phBvmShape* s)
{
    s->updateWorldTransform();
    phConvexPiece piece;
    piece.world = &s->getWorldTransform();
    if (s->geometry) {
        piece.vertices = s->geometry->getVertices();
        piece.vertexCount = s->geometry->getVertexCount();
    }
    return piece;
}

// A support cache that starts its climb at the first vertex of the first
// triangle.
phConvexSupportCache supportOf(const phConvexPiece& piece, const phBvmShape* s)
{
    phConvexSupportCache cache;
    cache.collidable = &piece;
    if (s->geometry && s->geometry->getTriangleCount() > 0) cache.index = s->geometry->getTriangles()[0];
    return cache;
}

// Appends the record of an accepted point unless the overlap hook vetoes
// it; the point's materials are filled from (materialA, materialB).
bool appendContact(phCollisionManager& m, phShape* a, phShape* b, phContactPoint& point, phContactList& contacts,
                   phShape* materialA, phShape* materialB)
{
    if (!m.getMaterial(materialA, materialB, point)) return false;
    contacts.push_back(phContactRecord(a, b, point));
    return true;
}

void worldTriangle(const phBvmShape* mesh, uint32_t index, phVector4 out[3])
{
    const uint16_t* t = mesh->geometry->getTriangle(index);
    const phVector4* v = mesh->geometry->getVertices();
    for (int k = 0; k < 3; ++k) out[k] = mesh->getWorldTransform().transformPosition(v[t[k]]);
}

int32_t triangleIndex(const phBvmShape* mesh, const uint16_t* triangle)
{
    return static_cast<int32_t>((triangle - mesh->geometry->getTriangles()) / 3);
}

// A triangle list of the manager's for the length of one pair's test (a
// list of its own when the manager has none left to lend), empty at first.
struct LentIndices {
    explicit LentIndices(phCollisionManager& manager) : m(manager), list(manager.borrowIndices())
    {
        if (!list) list = &own;
        list->clear();
    }
    ~LentIndices()
    {
        if (list != &own) m.returnIndices();
    }
    LentIndices(const LentIndices&) = delete;
    LentIndices& operator=(const LentIndices&) = delete;

    phCollisionManager& m;
    IndexList* list;
    IndexList own;
};

void allTriangles(const phBvmShape* mesh, IndexList& out)
{
    out.resize(mesh->geometry->getTriangleCount());
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>(i);
}

void appendLeaves(const phBvmShape* mesh, const phTriangleList& leaves, IndexList& out)
{
    for (const uint16_t* t : leaves) out.push_back(triangleIndex(mesh, t));
}

void appendKeys(const phArray<phBvmCollectedKey>& keys, const phBvmShape* mesh, IndexList& out)
{
    const uint32_t count = mesh->geometry->getTriangleCount();
    for (const phBvmCollectedKey& k : keys)
        if (k.key < count) out.push_back(static_cast<int32_t>(k.key));
}

// Keys a BVM query collects in place before it takes memory of its own.
constexpr int32_t kKeyRoom = 64;

phBvmBoxTransform bvmBox(const phTransform& t)
{
    phBvmBoxTransform box;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) box.column[c][r] = t.rotation(r, c);
    for (int i = 0; i < 3; ++i) box.translation[i] = t.translation[i];
    return box;
}

// A convex mesh's oriented box in the world: its fitted box, or failing
// that an axis-aligned box of its world box's half extents.
phObb orientedBoxOf(phBvmShape* s)
{
    phObb box;
    if (s->obb) {
        s->getWorldTransform().multiply(s->obb->frame, box.frame);
        box.halfExtents = s->obb->halfExtents;
    } else {
        const phAabb& world = s->getAabb();
        box.frame.setIdentity();
        box.frame.setTranslation((world.min + world.max) * 0.5f);
        box.halfExtents = (world.max - world.min) * 0.5f;
    }
    return box;
}

// Triangles of `mesh` that may lie within the tolerance of the convex
// mesh, by the mesh's bounding-volume structure; every triangle when it has
// none.
void gatherForConvex(phCollisionManager& m, phBvmShape* convex, phBvmShape* mesh, IndexList& out)
{
    out.clear();
    const float tol = m.getTolerance();
    const phObb box = orientedBoxOf(convex);
    phTransform inBoxFrame; // the box placed in the mesh's frame
    mesh->getInverseWorldTransform().multiply(box.frame, inBoxFrame);
    if (mesh->bvm) {
        phBvmCollectedKey room[kKeyRoom];
        phArray<phBvmCollectedKey> keys(room, kKeyRoom);
        const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
        phBvmBoxQuery().collectKeys(static_cast<const phBvmCode*>(mesh->bvm), bvmBox(inBoxFrame), half, &tol, &keys);
        appendKeys(keys, mesh, out);
    } else if (mesh->kdop) {
        phKdop kdop;
        kdop.setOrientedBox(box.halfExtents, inBoxFrame, tol);
        phTriangleList leaves;
        phBvNodeTree::queryKdop(mesh->kdop->root, kdop, leaves);
        appendLeaves(mesh, leaves, out);
    } else if (mesh->obbTree) {
        phTriangleList leaves;
        collideObbWithTree(box, mesh->obbTree->root, mesh->getWorldTransform(), tol, leaves);
        appendLeaves(mesh, leaves, out);
    } else {
        allTriangles(mesh, out);
    }
}

// Triangles of `mesh` near the sphere.
void gatherForSphere(phCollisionManager& m, phSphereShape* sphere, phBvmShape* mesh, IndexList& out)
{
    out.clear();
    const float tol = m.getTolerance();
    const phVector4 centre = sphereCentre(sphere);
    const phVector4 local = mesh->getInverseWorldTransform().transformPosition(centre);
    const phEntity* body = mesh->getBody();
    const bool fixed = body && body->isFixed();
    if (fixed && mesh->bvm) {
        phBvmCollectedKey room[kKeyRoom];
        phArray<phBvmCollectedKey> keys(room, kKeyRoom);
        const float query[4] = {local.x, local.y, local.z, sphere->radius + 2.0f * tol};
        phBvmSphereQuery().collectKeys(static_cast<const phBvmCode*>(mesh->bvm), query, &keys);
        appendKeys(keys, mesh, out);
    } else if (fixed && mesh->kdop) {
        phKdop kdop;
        kdop.setSphere(local, sphere->radius, tol);
        phTriangleList leaves;
        phBvNodeTree::queryKdop(mesh->kdop->root, kdop, leaves);
        appendLeaves(mesh, leaves, out);
    } else if (mesh->obbTree) {
        phObb box;
        box.frame.setIdentity();
        box.frame.setTranslation(centre);
        box.halfExtents = {sphere->radius, sphere->radius, sphere->radius};
        phTriangleList leaves;
        collideObbWithTree(box, mesh->obbTree->root, mesh->getWorldTransform(), tol, leaves);
        appendLeaves(mesh, leaves, out);
    } else {
        // Every triangle, visited in a random order from the manager's
        // generator.
        allTriangles(mesh, out);
        m.noteKeptState();
        std::shuffle(out.begin(), out.end(), m.getTriangleOrder());
    }
}

phContactManifold& manifoldOf(phCollisionManager& m, uint64_t key)
{
    m.noteKeptState();
    bool found = false;
    phContactManifold& manifold = m.getImplicitCache().findOrInsert(key, found);
    if (!found) manifold.reset(m.getTolerance());
    return manifold;
}

void appendManifold(const phContactManifold& manifold, phShape* a, phShape* b, phContactList& contacts)
{
    for (const phContactPoint& p : manifold.points) contacts.push_back(phContactRecord(a, b, p));
}

// The plane of a plane shape in the world: n . x = offset.
void worldPlane(phPlaneShape* s, phVector4& n, float& offset)
{
    s->updateWorldTransform();
    const phTransform& world = s->getWorldTransform();
    n = world.transformDirection(s->normal);
    offset = phDot(n, world.transformPosition(s->normal * s->distance));
}

// Appends the points found for a pair (world witnesses, `a` first): the
// pair is reported as an overlap instead when either side is a phantom and
// the deepest point lies inside.
void appendPoints(phCollisionManager& m, phShape* a, phShape* b, phShape* materialA, phShape* materialB,
                  phContactPoint* points, uint32_t count, phPairList& pairsOut, phPairList& overlapsOut,
                  phContactList& contactsOut)
{
    if (count == 0) return;
    if (eitherPhantom(a, b)) {
        float deepest = FLT_MAX;
        for (uint32_t i = 0; i < count; ++i) deepest = std::min(deepest, points[i].distance);
        if (deepest < 0.0f) m.reportOverlap(a, b, pairsOut, overlapsOut);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        phContactPoint& p = points[i];
        p.localA = a->getInverseWorldTransform().transformPosition(p.localA);
        p.localB = b->getInverseWorldTransform().transformPosition(p.localB);
        appendContact(m, a, b, p, contactsOut, materialA, materialB);
    }
}

} // namespace

// The height field's triangles near `shape`, in world space.
struct FieldTriangles {
    std::vector<uint16_t, phStlAllocator<uint16_t>> indices;
    std::vector<phVector4, phStlAllocator<phVector4>> vertices;
};

static bool gatherField(phShape* shape, phHeightFieldShape* field, FieldTriangles& out)
{
    if (!field->heightField) return false;
    field->updateWorldTransform();
    phAabb box = shape->getAabb();
    phAabbTransformBy(box, field->getInverseWorldTransform());
    field->heightField->getTriangles(box, out.indices, out.vertices);
    for (const uint16_t i : out.indices)
        if (i >= out.vertices.size()) return false; // a field that names vertices it did not give
    for (phVector4& v : out.vertices) v = field->getWorldTransform().transformPosition(v);
    return out.indices.size() >= 3;
}

// ---------------------------------------------------------------------------
// Spheres

void collideCxImplicitCxImplicit(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                 phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* sa = static_cast<phSphereShape*>(a);
    auto* sb = static_cast<phSphereShape*>(b);
    sa->updateWorldTransform();
    sb->updateWorldTransform();
    const phVector4 ca = sphereCentre(sa), cb = sphereCentre(sb);
    phContactPoint point;
    float d;
    if (!sa->useGenericTest() && !sb->useGenericTest()) {
        phVector4 normal;
        d = sphereSphereDistance(ca, sa->radius, cb, sb->radius, normal);
        if (d < m.getTolerance()) {
            // Overlapping spheres are pushed apart along the line of their
            // centres (upwards for coincident centres).
            if (phLengthSquared(normal) == 0.0f) normal = {0.0f, 1.0f, 0.0f};
            fillSphereSphereContact(point, cb, sb->radius, d, normal);
            point.localA = ca - normal * sa->radius;
            point.localB = cb + normal * sb->radius;
            point.valid = 1;
        }
    } else {
        SphereSource srcA(sa), srcB(sb);
        phImplicitSupport supA, supB;
        supA.shape = &srcA;
        supB.shape = &srcB;
        phClosestPointSimplex simplex;
        d = phClosestPointsImplicitImplicit(supA, supB, point, simplex);
    }
    if (d < 0.0f && (eitherPhantom(a, b) || !point.valid)) {
        m.reportOverlap(a, b, pairsOut, overlapsOut);
        return;
    }
    if (d >= m.getTolerance() || eitherPhantom(a, b)) return;
    // Witnesses are kept in each sphere's own frame.
    point.localA = sa->getInverseWorldTransform().transformPosition(point.localA);
    point.localB = sb->getInverseWorldTransform().transformPosition(point.localB);
    appendContact(m, a, b, point, contactsOut, a, b);
}

void collideCxImplicitImplicit(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                               phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* sphere = static_cast<phSphereShape*>(a);
    sphere->updateWorldTransform();
    phVector4 n;
    float offset = 0.0f;
    worldPlane(static_cast<phPlaneShape*>(b), n, offset);
    phContactPoint point;
    if (spherePlaneContact(n, offset, sphereCentre(sphere), sphere->radius, m.getTolerance(), point) >=
        m.getTolerance())
        return;
    appendPoints(m, a, b, a, b, &point, 1, pairsOut, overlapsOut, contactsOut);
}

void collideCxImplicitCxGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                  phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* sphere = static_cast<phSphereShape*>(a);
    auto* convex = static_cast<phBvmShape*>(b);
    sphere->updateWorldTransform();
    const phConvexPiece piece = pieceOf(convex);
    phConvexSupportCache cache = supportOf(piece, convex);
    const phVector4 centre = sphereCentre(sphere);
    phContactPoint point;
    phClosestPointSimplex simplex;
    const float centreGap = phClosestPointsPointConvex(centre, cache, point, simplex);
    if (centreGap == FLT_MAX) return;
    phVector4 normal = point.normal, onConvex;
    float d;
    if (centreGap > 1e-5f) {
        d = centreGap - sphere->radius;
        onConvex = convex->getWorldTransform().transformPosition(point.localB);
    } else {
        // The centre inside: out through the nearest face.
        convex->ensurePolytope();
        if (!convex->polytope) {
            m.reportOverlap(a, b, pairsOut, overlapsOut);
            return;
        }
        const float inside = phPolytopePointDistance(*convex->polytope, convex->getWorldTransform(), centre, normal);
        d = inside - sphere->radius;
        onConvex = centre - normal * inside;
    }
    if (d >= m.getTolerance()) return;
    const phVector4 onSphere = centre - normal * sphere->radius;
    point.normal = normal;
    point.distance = d;
    point.position = (onSphere + onConvex) * 0.5f;
    point.localA = onSphere;
    point.localB = onConvex;
    point.valid = 1;
    appendPoints(m, a, b, a, b, &point, 1, pairsOut, overlapsOut, contactsOut);
}

// Sphere against a set of triangles: the first penetration ends the agent;
// contacts on edges and vertices stand only where no neighbouring triangle
// of the set rises above them.
static void collideSphereTriangles(phCollisionManager& m, phSphereShape* sphere, phBvmShape* mesh,
                                   const IndexList& triangles, phPairList& pairsOut, phPairList& overlapsOut,
                                   phContactList& contactsOut)
{
    const float tol = m.getTolerance();
    const phVector4 centre = sphereCentre(sphere);
    for (int32_t index : triangles) {
        phVector4 tri[3];
        worldTriangle(mesh, static_cast<uint32_t>(index), tri);
        phContactPoint point;
        uint8_t feature = 0;
        const float d = sphereTriangleContact(tri, centre, sphere->radius, tol, point, feature);
        if (d >= tol) continue;
        if (eitherPhantom(sphere, mesh)) {
            if (d < 0.0f) {
                m.reportOverlap(sphere, mesh, pairsOut, overlapsOut);
                return;
            }
            continue;
        }
        point.featureB = index;
        if (!validateSphereTriangleContactIndexed(
                point, index, mesh->geometry->getTriangles(), mesh->geometry->getVertices(), feature,
                std::span<const int32_t>(triangles.data(), triangles.size()), mesh->getWorldTransform()))
            continue;
        point.localA = sphere->getInverseWorldTransform().transformPosition(point.localA);
        point.localB = mesh->getInverseWorldTransform().transformPosition(point.localB);
        appendContact(m, sphere, mesh, point, contactsOut, sphere, mesh);
    }
}

void collideCxImplicitGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* sphere = static_cast<phSphereShape*>(a);
    auto* mesh = static_cast<phBvmShape*>(b);
    if (sphere->useGenericTest() || !mesh->geometry) return;
    sphere->updateWorldTransform();
    mesh->updateWorldTransform();
    LentIndices lent(m);
    IndexList& triangles = *lent.list;
    gatherForSphere(m, sphere, mesh, triangles);
    collideSphereTriangles(m, sphere, mesh, triangles, pairsOut, overlapsOut, contactsOut);
}

void collideCxImplicitHeightfield(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                  phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* sphere = static_cast<phSphereShape*>(a);
    auto* field = static_cast<phHeightFieldShape*>(b);
    sphere->updateWorldTransform();
    FieldTriangles gathered;
    if (!gatherField(sphere, field, gathered)) return;
    const float tol = m.getTolerance();
    const phVector4 centre = sphereCentre(sphere);
    for (size_t k = 0; 3 * k + 2 < gathered.indices.size(); ++k) {
        phVector4 tri[3];
        for (int c = 0; c < 3; ++c) tri[c] = gathered.vertices[gathered.indices[3 * k + c]];
        phContactPoint point;
        uint8_t feature = 0;
        const float d = sphereTriangleContact(tri, centre, sphere->radius, tol, point, feature);
        if (d >= tol) continue;
        if (eitherPhantom(a, b)) {
            if (d < 0.0f) {
                m.reportOverlap(a, b, pairsOut, overlapsOut);
                return;
            }
            continue;
        }
        point.localA = sphere->getInverseWorldTransform().transformPosition(point.localA);
        point.localB = field->getInverseWorldTransform().transformPosition(point.localB);
        appendContact(m, a, b, point, contactsOut, a, b);
    }
}

// ---------------------------------------------------------------------------
// Convex meshes

static thread_local phPolytopeContacts t_cxGeometricPairFound;

void collideCxGeometricCxGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                   phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* ca = static_cast<phBvmShape*>(a);
    auto* cb = static_cast<phBvmShape*>(b);
    if (!ca->geometry || !cb->geometry) return;
    ca->ensurePolytope();
    cb->ensurePolytope();
    if (ca->polytope && cb->polytope) {
        ca->updateWorldTransform();
        cb->updateWorldTransform();
        // Filled afresh by every pair (its count first): kept between calls
        // rather than constructed for each.
        phPolytopeContacts& found = t_cxGeometricPairFound;
        phPolytopePolytopeContacts(*ca->polytope, ca->getWorldTransform(), *cb->polytope, cb->getWorldTransform(),
                                   m.getTolerance(), found);
        appendPoints(m, a, b, a, b, found.points, found.count, pairsOut, overlapsOut, contactsOut);
        return;
    }
    bool found = false;
    m.noteKeptState();
    phAgentCacheSlot& slot = m.getAgentCache().findOrInsert(phPairKey(a, b), found);
    if (!found) slot.points.clear();
    const phConvexPiece pa = pieceOf(ca), pb = pieceOf(cb);
    phConvexSupportCache cacheA = supportOf(pa, ca), cacheB = supportOf(pb, cb);
    slot.simplex.size = 0;
    phContactPoint point;
    const float d = phClosestPointsConvexConvex(cacheA, cacheB, point, slot.simplex);
    if (d == FLT_MAX) return;
    if (d < 0.0f) {
        m.reportOverlap(a, b, pairsOut, overlapsOut);
        return;
    }
    if (d >= m.getTolerance() || eitherPhantom(a, b)) return;
    if (!appendContact(m, a, b, point, contactsOut, a, b)) return;
    phUpdateConvexManifold(ca->getWorldTransform(), cb->getWorldTransform(), slot, contactsOut, m.getTolerance());
}

namespace {

// The triangles a convex mesh meets, in world space, and the feature index
// each reports: a mesh's listed triangles, or a height field's gathered ones.
struct MeshTriangleSource {
    const phBvmShape* mesh;
    const IndexList& indices;
    size_t count() const { return indices.size(); }
    void triangle(size_t k, phVector4 out[3]) const { worldTriangle(mesh, static_cast<uint32_t>(indices[k]), out); }
    int32_t feature(size_t k) const { return indices[k]; }
};

struct FieldTriangleSource {
    const FieldTriangles& gathered;
    size_t count() const { return gathered.indices.size() / 3; }
    void triangle(size_t k, phVector4 out[3]) const
    {
        for (int c = 0; c < 3; ++c) out[c] = gathered.vertices[gathered.indices[3 * k + c]];
    }
    int32_t feature(size_t) const { return -1; }
};

// Adds a triangle's point to the pair's points: where one lies at the same
// place already (a corner over two triangles' shared edge) the earliest
// such keeps the deeper of the two.  Every one is looked at, the earliest
// kept without a branch on which.
void mergeTrianglePoint(phContactPointArray& gathered, const phContactPoint& p)
{
    size_t same = gathered.size();
    for (size_t j = gathered.size(); j-- > 0;) same = phLengthSquared(gathered[j].localA - p.localA) < 1e-6f ? j : same;
    if (same == gathered.size())
        gathered.push_back(p);
    else if (p.distance < gathered[same].distance)
        gathered[same] = p;
}

// The distance from `p` to the segment from `a` to `b`.
float segmentDistance(const phVector4& p, const phVector4& a, const phVector4& b)
{
    const phVector4 ab = b - a;
    const float length2 = phDot(ab, ab);
    const float t = length2 > 0.0f ? std::clamp(phDot(p - a, ab) / length2, 0.0f, 1.0f) : 0.0f;
    return phLength(p - (a + ab * t));
}

// The triangle of the set, other than `self`, that has the corners `a` and
// `b` (at the same places), and its third corner; false when there is none.
template <typename TriangleSource>
bool neighbourAcross(const TriangleSource& triangles, size_t self, const phVector4& a, const phVector4& b,
                     phVector4 out[3], phVector4& far)
{
    constexpr float kSame = 1e-8f; // squared metres: the same point written twice
    for (size_t j = 0, count = triangles.count(); j < count; ++j) {
        if (j == self) continue;
        triangles.triangle(j, out);
        int shared = 0, other = -1;
        for (int c = 0; c < 3; ++c) {
            if (phLengthSquared(out[c] - a) < kSame || phLengthSquared(out[c] - b) < kSame)
                ++shared;
            else
                other = c;
        }
        if (shared == 2 && other >= 0) {
            far = out[other];
            return true;
        }
    }
    return false;
}

// A point a triangle gives on one of its edges (or corners) with a normal
// other than its face's, where the surface goes on flat past that edge in
// a neighbouring triangle of the set (a seam down a wall, a panel's
// diagonal): there is no edge there to catch on, and the point stands
// against the face, its depth the convex's witness below the face (a point
// that is then apart goes).  Edges where the surface folds (a wall's top, a
// kerb's foot) keep the points their test gave, as do edges the set does
// not go on past, and corners where a seam meets either.  `inside` is a point inside the convex; witnesses and
// position are world points.  False when the point goes.
template <typename TriangleSource>
bool smoothEdgeContact(const TriangleSource& triangles, size_t k, const phVector4 tri[3], const phVector4& inside,
                       float tolerance, phContactPoint& p)
{
    phVector4 face = phCross(tri[1] - tri[0], tri[2] - tri[0]);
    const float area = phLength(face);
    if (!(area > 1e-12f)) return true;
    face *= 1.0f / area;
    // The side the point's normal leans to; a normal along the face (a point
    // just past a seam, met square on) takes the side the convex is on.
    const float lean = phDot(face, p.normal);
    if (std::fabs(lean) >= 0.05f ? lean < 0.0f : phDot(face, inside - tri[0]) < 0.0f) face = -face;
    if (phDot(face, p.normal) > 0.9999f) return true;
    // On a seam, and on no other edge: at a corner where a seam meets a
    // fold or the mesh's border, the fold or border may be what was met.
    bool seam = false;
    for (int e = 0; e < 3; ++e) {
        const phVector4& a = tri[e];
        const phVector4& b = tri[(e + 1) % 3];
        const float length = phLength(b - a);
        if (!(length > 0.0f) || segmentDistance(p.localB, a, b) > 1e-3f + 1e-3f * length) continue;
        phVector4 next[3], far;
        if (!neighbourAcross(triangles, k, a, b, next, far) || std::fabs(phDot(face, far - a)) > 1e-4f * length)
            return true;
        seam = true;
    }
    if (!seam) return true;
    const float d = phDot(p.localA - tri[0], face);
    if (d >= tolerance) return false;
    p.normal = face;
    p.distance = d;
    p.localB = p.localA - face * d;
    p.position = (p.localA + p.localB) * 0.5f;
    return true;
}

} // namespace

static thread_local phContactPointArray t_convexTrianglesGathered;
static thread_local phPlacedPolytope t_convexTrianglesPlaced;

// A convex mesh against triangles: each triangle from a fresh simplex;
// stable points go into the pair's manifold, the others are reported at
// once; then the whole manifold is reported.
template <typename TriangleSource>
static void collideConvexTriangles(phCollisionManager& m, phBvmShape* convex, phShape* other,
                                   const phTransform& otherWorld, const TriangleSource& triangles, phPairList& pairsOut,
                                   phPairList& overlapsOut, phContactList& contactsOut)
{
    const float tol = m.getTolerance();
    convex->ensurePolytope();
    if (convex->polytope) {
        // Every triangle's points; one point where two triangles give the
        // same (a corner over their shared edge), then the four that hold
        // the convex best.
        phContactPointArray& gathered = t_convexTrianglesGathered;
        phPlacedPolytope& placed = t_convexTrianglesPlaced;
        gathered.clear();
        placed.place(*convex->polytope, convex->getWorldTransform());
        phPolytopeContacts found; // filled afresh by each triangle, its count first
        const phVector4 inside = convex->getWorldTransform().transformPosition(convex->polytope->centre);
        for (size_t k = 0, count = triangles.count(); k < count; ++k) {
            phVector4 tri[3];
            triangles.triangle(k, tri);
            placed.triangleContacts(tri, tol, found);
            for (uint32_t i = 0; i < found.count; ++i) {
                phContactPoint& p = found.points[i];
                p.featureB = triangles.feature(k);
                if (smoothEdgeContact(triangles, k, tri, inside, tol, p)) mergeTrianglePoint(gathered, p);
            }
        }
        phPolytopeContacts kept;
        phReduceContactPoints(gathered.data(), gathered.size(), kept);
        if (kept.count == 0) return;
        if (eitherPhantom(convex, other)) {
            appendPoints(m, convex, other, convex, other, kept.points, kept.count, pairsOut, overlapsOut, contactsOut);
            return;
        }
        phTransform toOther;
        otherWorld.getInverse(toOther);
        for (uint32_t i = 0; i < kept.count; ++i) {
            phContactPoint& p = kept.points[i];
            p.localA = convex->getInverseWorldTransform().transformPosition(p.localA);
            p.localB = toOther.transformPosition(p.localB);
            appendContact(m, convex, other, p, contactsOut, convex, other);
        }
        return;
    }
    phContactManifold& manifold = manifoldOf(m, phPairKey(convex, other));
    manifold.refresh(convex->getWorldTransform(), otherWorld);
    phTransform toOther;
    otherWorld.getInverse(toOther);
    const phConvexPiece piece = pieceOf(convex);
    const bool phantom = eitherPhantom(convex, other);
    for (size_t k = 0, count = triangles.count(); k < count; ++k) {
        phVector4 tri[3];
        triangles.triangle(k, tri);
        phConvexSupportCache cache = supportOf(piece, convex);
        phClosestPointSimplex simplex;
        phContactPoint point;
        const float d = phClosestPointsConvexTriangle(cache, tri, point, simplex);
        if (d == FLT_MAX) continue;
        if (d < 0.0f) {
            m.reportOverlap(convex, other, pairsOut, overlapsOut);
            return;
        }
        if (d >= tol || phantom) continue;
        point.featureB = triangles.feature(k);
        point.localB = toOther.transformPosition(point.localB);
        if (!m.getMaterial(convex, other, point)) continue;
        if (phKeepsPoint(simplex))
            manifold.addPoint(point);
        else
            contactsOut.push_back(phContactRecord(convex, other, point));
    }
    if (!phantom) appendManifold(manifold, convex, other, contactsOut);
}

void collideCxGeometricGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                 phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* convex = static_cast<phBvmShape*>(a);
    auto* mesh = static_cast<phBvmShape*>(b);
    if (!convex->geometry || !mesh->geometry) return;
    convex->updateWorldTransform();
    mesh->updateWorldTransform();
    LentIndices lent(m);
    IndexList& indices = *lent.list;
    gatherForConvex(m, convex, mesh, indices);
    if (indices.empty()) return;
    collideConvexTriangles(m, convex, mesh, mesh->getWorldTransform(), MeshTriangleSource{mesh, indices}, pairsOut,
                           overlapsOut, contactsOut);
}

void collideCxGeometricHeightfield(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                   phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* convex = static_cast<phBvmShape*>(a);
    auto* field = static_cast<phHeightFieldShape*>(b);
    if (field->flagByte) {
        collideHeightfieldVertices(m, a, b, pairsOut, overlapsOut, contactsOut);
        return;
    }
    if (!convex->geometry) return;
    convex->updateWorldTransform();
    FieldTriangles gathered;
    if (!gatherField(convex, field, gathered)) return;
    collideConvexTriangles(m, convex, field, field->getWorldTransform(), FieldTriangleSource{gathered}, pairsOut,
                           overlapsOut, contactsOut);
}

// ---------------------------------------------------------------------------
// Planes

static thread_local std::vector<phVector4, phStlAllocator<phVector4>> t_bvmPlanePoints;

// A mesh (its convex hull, or every vertex) against a plane, in either order
// of the pair.
// A mesh against a plane, in either order of the pair: the convex hull's
// vertices (or every vertex of a mesh that is not convex) within the
// tolerance of the plane, overlapping ones included. Materials are taken as
// (mesh, plane) whichever comes first.
static void collideBvmPlane(phCollisionManager& m, phShape* a, phShape* b, bool meshFirst, bool hull,
                            phPairList& pairsOut, phPairList& overlapsOut, phContactList& contactsOut)
{
    auto* mesh = static_cast<phBvmShape*>(meshFirst ? a : b);
    phShape* planeShape = meshFirst ? b : a;
    if (!mesh->geometry) return;
    if (hull) mesh->ensurePolytope();
    phVector4 n;
    float offset = 0.0f;
    worldPlane(static_cast<phPlaneShape*>(planeShape), n, offset);
    mesh->updateWorldTransform();
    phPolytopeContacts found;
    if (hull && mesh->polytope) {
        phPolytopePlaneContacts(*mesh->polytope, mesh->getWorldTransform(), n, offset, m.getTolerance(), found);
    } else {
        std::vector<phVector4, phStlAllocator<phVector4>>& points = t_bvmPlanePoints;
        points.resize(mesh->geometry->getVertexCount());
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = mesh->getWorldTransform().transformPosition(mesh->geometry->getVertices()[i]);
        phPointsPlaneContacts(points.data(), static_cast<uint32_t>(points.size()), n, offset, m.getTolerance(), found);
    }
    // With the plane first the pair's normal points from the mesh to the
    // plane.
    if (!meshFirst)
        for (uint32_t i = 0; i < found.count; ++i) {
            phContactPoint& p = found.points[i];
            p.normal = -p.normal;
            std::swap(p.localA, p.localB);
        }
    appendPoints(m, a, b, mesh, planeShape, found.points, found.count, pairsOut, overlapsOut, contactsOut);
}

void collideCxGeometricImplicit(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                phPairList& overlapsOut, phContactList& contactsOut)
{
    collideBvmPlane(m, a, b, true, true, pairsOut, overlapsOut, contactsOut);
}

void collideImplicitGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                              phPairList& overlapsOut, phContactList& contactsOut)
{
    collideBvmPlane(m, a, b, false, false, pairsOut, overlapsOut, contactsOut);
}

void collideHeightfieldVertices(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut,
                                phPairList& overlapsOut, phContactList& contactsOut)
{
    // Either order: the mesh against the field's surface under each of its
    // vertices. Records name the mesh first, the normal pointing from the
    // field to it.
    const bool fieldFirst = a->getKindFlag() == HEIGHTFIELD;
    auto* field = static_cast<phHeightFieldShape*>(fieldFirst ? a : b);
    auto* mesh = static_cast<phBvmShape*>(fieldFirst ? b : a);
    if (!field->flagByte || !field->heightField || !mesh->geometry) return;
    mesh->updateWorldTransform();
    field->updateWorldTransform();
    phTransform meshInField;
    field->getInverseWorldTransform().multiply(mesh->getWorldTransform(), meshInField);
    const uint32_t count = mesh->geometry->getVertexCount();
    phCollisionManager::Vector<phVector4> points(count), normals(count);
    phCollisionManager::Vector<float> distances(count);
    for (uint32_t i = 0; i < count; ++i) points[i] = meshInField.transformPosition(mesh->geometry->getVertices()[i]);
    const float tol = m.getTolerance();
    if (field->heightField->queryVertices(points.data(), count, tol, distances.data(), normals.data())) {
        m.reportOverlap(mesh, field, pairsOut, overlapsOut);
        return;
    }
    if (eitherPhantom(mesh, field)) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (!(distances[i] < tol)) continue;
        phContactPoint point;
        point.normal = field->getWorldTransform().transformDirection(normals[i]);
        point.distance = distances[i];
        const phVector4 vertex = mesh->getWorldTransform().transformPosition(mesh->geometry->getVertices()[i]);
        point.position = vertex - point.normal * (0.5f * distances[i]);
        point.localA = mesh->geometry->getVertices()[i];
        point.localB = points[i] - normals[i] * distances[i];
        point.featureA = static_cast<int32_t>(i);
        point.valid = 1;
        appendContact(m, mesh, field, point, contactsOut, mesh, field);
    }
}

// ---------------------------------------------------------------------------
// Meshes against meshes

void collideGeometricGeometric(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut, phPairList&,
                               phContactList& contactsOut)
{
    auto* ma = static_cast<phBvmShape*>(a);
    auto* mb = static_cast<phBvmShape*>(b);
    if (!ma->geometry || !mb->geometry) return;
    ma->updateWorldTransform();
    mb->updateWorldTransform();
    const float tol = m.getTolerance();
    phTransform bInA;
    ma->getInverseWorldTransform().multiply(mb->getWorldTransform(), bInA);
    phTriangleList leavesA, leavesB;
    if (!(ma->obbTree && mb->obbTree) && (ma->kdop || mb->kdop)) {
        // A k-DOP tree meets another k-DOP tree: the other mesh builds one.
        ma->ensureKdop();
        mb->ensureKdop();
        if (!ma->kdop || !mb->kdop) return;
        collideSlabTrees(ma->kdop->root, mb->kdop->root, bInA, tol, leavesA, leavesB);
    } else if (!(ma->obbTree && mb->obbTree) && (ma->bvm || mb->bvm)) {
        // BVM code against the other mesh's oriented-box tree. The second
        // mesh's code is used when both could serve; a mesh that has no
        // tree to walk builds one.
        const bool codeOnB = mb->bvm && (ma->obbTree || !ma->bvm || !mb->obbTree);
        phBvmShape* coded = codeOnB ? mb : ma;
        phBvmShape* walked = codeOnB ? ma : mb;
        walked->ensureObbTree();
        if (!walked->obbTree) return;
        phTransform walkedInCoded;
        coded->getInverseWorldTransform().multiply(walked->getWorldTransform(), walkedInCoded);
        phTriangleList walkedLeaves;
        phTriangleIndexList codedTriangles;
        collectObbtBvmPairs(walked->obbTree->root, static_cast<const phBvmCode*>(coded->bvm),
                            coded->geometry->getTriangleCount(), walkedInCoded, tol, walkedLeaves, codedTriangles);
        phTriangleList& codedLeaves = codeOnB ? leavesB : leavesA;
        for (const uint32_t t : codedTriangles) codedLeaves.push_back(coded->geometry->getTriangle(t));
        (codeOnB ? leavesA : leavesB).swap(walkedLeaves);
    } else {
        // Oriented-box trees on both sides; a mesh without any
        // bounding-volume data builds one, so that no pair of meshes goes
        // untested.
        ma->ensureObbTree();
        mb->ensureObbTree();
        if (!ma->obbTree || !mb->obbTree) return;
        collideObbTrees(ma->obbTree->root, mb->obbTree->root, bInA, 0.5f * tol, leavesA, leavesB);
    }
    const bool phantom = eitherPhantom(a, b);
    const float mergeDistance2 = 0.001f * tol * tol;
    // Touching or crossing triangles make the pair penetrating, but the pair
    // still gets contacts for them, each pushing the shorter way out: a pair
    // already touching where its bodies' step began cannot be moved back to a
    // clear time, and without contacts nothing would stop it sinking further.
    bool penetrating = false;
    for (size_t i = 0; i < leavesA.size() && i < leavesB.size(); ++i) {
        phContactPoint point;
        point.featureA = triangleIndex(ma, leavesA[i]);
        point.featureB = triangleIndex(mb, leavesB[i]);
        const float d =
            triangleTriangleDistance(point, ma->geometry->getVertices(), leavesA[i], mb->geometry->getVertices(),
                                     leavesB[i], ma->getWorldTransform(), mb->getWorldTransform());
        if (d < 0.0f) {
            if (!penetrating) pairsOut.push_back({a, b});
            penetrating = true;
            triangleTrianglePenetration(point, ma->geometry->getVertices(), leavesA[i], mb->geometry->getVertices(),
                                        leavesB[i], ma->getWorldTransform(), mb->getWorldTransform());
        }
        if (point.distance >= tol || phantom) continue;
        if (d >= 0.0f &&
            triangleContactFromBehind(point, ma->geometry->getVertices(), leavesA[i], mb->geometry->getVertices(),
                                      leavesB[i], ma->getWorldTransform(), mb->getWorldTransform()))
            continue;
        const bool near = std::any_of(contactsOut.begin(), contactsOut.end(), [&](const phContactRecord& r) {
            return phLengthSquared(r.point.position - point.position) < mergeDistance2;
        });
        if (near) continue;
        appendContact(m, a, b, point, contactsOut, a, b);
    }
}

// ---------------------------------------------------------------------------
// User-defined shapes

void collideUserDefined(phCollisionManager& m, phShape* a, phShape* b, phPairList& pairsOut, phPairList& overlapsOut,
                        phContactList& contactsOut)
{
    auto* user = static_cast<phUserShape*>(a);
    if (!user->handler) return;
    a->updateWorldTransform();
    b->updateWorldTransform();
    bool overlap = false;
    std::vector<phContactPoint, phStlAllocator<phContactPoint>> points;
    m.noteKeptState(); // the handler's own state is not known here
    user->handler->collide(a, b, m.getTolerance(), overlap, points);
    if (!overlap && points.empty()) return;
    // The pair is handled as (other, user shape) throughout.
    phContactManifold& manifold = manifoldOf(m, phPairKey(b, a));
    manifold.refresh(b->getWorldTransform(), a->getWorldTransform());
    if (overlap) {
        m.reportOverlap(b, a, pairsOut, overlapsOut);
        return;
    }
    if (eitherPhantom(a, b)) return;
    for (phContactPoint& p : points)
        if (m.getMaterial(b, a, p)) manifold.addPoint(p);
    appendManifold(manifold, b, a, contactsOut);
}

// ---------------------------------------------------------------------------
// Dispatch table

constexpr phAgentEntry phAgentTable[phAgentCount] = {
    {GEOMETRIC + GEOMETRIC, "GEOMETRIC_GEOMETRIC", collideGeometricGeometric},
    {IMPLICIT + GEOMETRIC, "IMPLICIT_GEOMETRIC", collideImplicitGeometric},
    {HEIGHTFIELD + GEOMETRIC, "HEIGHTFIELD_GEOMETRIC", collideHeightfieldVertices},
    {CXGEOMETRIC + GEOMETRIC, "CXGEOMETRIC_GEOMETRIC", collideCxGeometricGeometric},
    {CXGEOMETRIC + IMPLICIT, "CXGEOMETRIC_IMPLICIT", collideCxGeometricImplicit},
    {CXGEOMETRIC + HEIGHTFIELD, "CXGEOMETRIC_HEIGHTFIELD", collideCxGeometricHeightfield},
    {CXGEOMETRIC + CXGEOMETRIC, "CXGEOMETRIC_CXGEOMETRIC", collideCxGeometricCxGeometric},
    {CXIMPLICIT + GEOMETRIC, "CXIMPLICIT_GEOMETRIC", collideCxImplicitGeometric},
    {CXIMPLICIT + IMPLICIT, "CXIMPLICIT_IMPLICIT", collideCxImplicitImplicit},
    {CXIMPLICIT + HEIGHTFIELD, "PH_CONFIG_PRODUCT", collideCxImplicitHeightfield},
    {CXIMPLICIT + CXGEOMETRIC, "CXIMPLICIT_CXGEOMETRIC", collideCxImplicitCxGeometric},
    {CXIMPLICIT + CXIMPLICIT, "CXIMPLICIT_CXIMPLICIT", collideCxImplicitCxImplicit},
    {UserDefined + GEOMETRIC, "UserDefined", collideUserDefined},
    {UserDefined + IMPLICIT, "UserDefined", collideUserDefined},
    {UserDefined + HEIGHTFIELD, "UserDefined", collideUserDefined},
    {UserDefined + CXGEOMETRIC, "UserDefined", collideUserDefined},
    {UserDefined + CXIMPLICIT, "UserDefined", collideUserDefined},
    {UserDefined + UserDefined, "UserDefined", collideUserDefined},
};

namespace {

// The table's place of each sum, found without walking the table.
constexpr int agentPlace(uint32_t kindSum)
{
    switch (kindSum) {
    case GEOMETRIC + GEOMETRIC: return 0;
    case IMPLICIT + GEOMETRIC: return 1;
    case HEIGHTFIELD + GEOMETRIC: return 2;
    case CXGEOMETRIC + GEOMETRIC: return 3;
    case CXGEOMETRIC + IMPLICIT: return 4;
    case CXGEOMETRIC + HEIGHTFIELD: return 5;
    case CXGEOMETRIC + CXGEOMETRIC: return 6;
    case CXIMPLICIT + GEOMETRIC: return 7;
    case CXIMPLICIT + IMPLICIT: return 8;
    case CXIMPLICIT + HEIGHTFIELD: return 9;
    case CXIMPLICIT + CXGEOMETRIC: return 10;
    case CXIMPLICIT + CXIMPLICIT: return 11;
    case UserDefined + GEOMETRIC: return 12;
    case UserDefined + IMPLICIT: return 13;
    case UserDefined + HEIGHTFIELD: return 14;
    case UserDefined + CXGEOMETRIC: return 15;
    case UserDefined + CXIMPLICIT: return 16;
    case UserDefined + UserDefined: return 17;
    default: return -1;
    }
}

constexpr bool placesMatchTheTable()
{
    for (int i = 0; i < phAgentCount; ++i)
        if (agentPlace(phAgentTable[i].sum) != i) return false;
    return true;
}
static_assert(placesMatchTheTable(), "every sum of the agent table is found at its place");

} // namespace

namespace {

// The place of a sum by one look-up rather than the switch's chain of
// comparisons (which goes either way as the kinds of the pairs mix): the
// table's sums fall in distinct slots modulo 61, and each slot keeps its sum
// so that any other sum is told apart.
struct AgentSlot {
    uint32_t sum;
    int32_t place;
};
constexpr uint32_t kAgentSlots = 61;

constexpr std::array<AgentSlot, kAgentSlots> agentSlots()
{
    std::array<AgentSlot, kAgentSlots> slots{};
    for (AgentSlot& slot : slots) slot = {0, -1};
    for (int i = 0; i < phAgentCount; ++i) slots[phAgentTable[i].sum % kAgentSlots] = {phAgentTable[i].sum, i};
    return slots;
}
constexpr std::array<AgentSlot, kAgentSlots> kAgentBySlot = agentSlots();

constexpr int slotPlace(uint32_t kindSum)
{
    const AgentSlot& slot = kAgentBySlot[kindSum % kAgentSlots];
    return slot.sum == kindSum ? slot.place : -1;
}

constexpr bool slotsMatchTheSwitch()
{
    for (uint32_t sum = 0; sum <= 2 * static_cast<uint32_t>(UserDefined); ++sum)
        if (slotPlace(sum) != agentPlace(sum)) return false;
    return true;
}
static_assert(slotsMatchTheSwitch(), "every sum finds the place the switch gives it");

} // namespace

int phFindAgent(uint32_t kindSum) { return slotPlace(kindSum); }

// ---------------------------------------------------------------------------
// Probes

namespace {

static thread_local phContactPointArray t_probeTrianglesGathered;
static thread_local phPlacedPolytope t_probeTrianglesPlaced;

// A convex mesh with its polytope against triangles, as
// collideConvexTriangles would list the pair's points: every triangle's
// points, their seams smoothed, merged where two give the same corner, then
// at most four kept, the deepest among them. The deepest of all the points
// is always kept, so the pair is deep as soon as any point is; the first
// point listed is the first merged one while at most four remain, else the
// deepest.
template <typename TriangleSource>
bool probeConvexTriangles(phCollisionManager& m, phBvmShape* convex, const TriangleSource& triangles, float allowed,
                          phProbeOutcome& out)
{
    const float tol = m.getTolerance();
    phContactPointArray& gathered = t_probeTrianglesGathered;
    phPlacedPolytope& placed = t_probeTrianglesPlaced;
    gathered.clear();
    placed.place(*convex->polytope, convex->getWorldTransform());
    const phVector4 inside = convex->getWorldTransform().transformPosition(convex->polytope->centre);
    phPolytopeContacts found; // filled afresh by each triangle, its count first
    for (size_t k = 0, count = triangles.count(); k < count; ++k) {
        phVector4 tri[3];
        triangles.triangle(k, tri);
        placed.triangleContacts(tri, tol, found);
        for (uint32_t i = 0; i < found.count; ++i) {
            phContactPoint& p = found.points[i];
            // A point without a distance upsets the merging and the choice
            // of the deepest: left to the agent itself.
            if (std::isnan(p.distance)) return false;
            if (!smoothEdgeContact(triangles, k, tri, inside, tol, p)) continue;
            if (p.distance < -allowed) {
                out.deep = true;
                return true;
            }
            mergeTrianglePoint(gathered, p);
        }
    }
    if (gathered.empty()) return true;
    out.contact = true;
    out.first = gathered.front().distance;
    if (gathered.size() > phPolytopeContacts::kMaxPoints)
        for (const phContactPoint& p : gathered) out.first = std::min(out.first, p.distance);
    return true;
}

bool probeCxGeometricGeometric(phCollisionManager& m, phShape* a, phShape* b, float allowed, phProbeOutcome& out)
{
    auto* convex = static_cast<phBvmShape*>(a);
    auto* mesh = static_cast<phBvmShape*>(b);
    convex->updateWorldTransform();
    mesh->updateWorldTransform();
    LentIndices lent(m);
    IndexList& indices = *lent.list;
    gatherForConvex(m, convex, mesh, indices);
    if (indices.empty()) return true;
    return probeConvexTriangles(m, convex, MeshTriangleSource{mesh, indices}, allowed, out);
}

bool probeCxGeometricHeightfield(phCollisionManager& m, phShape* a, phShape* b, float allowed, phProbeOutcome& out)
{
    auto* convex = static_cast<phBvmShape*>(a);
    auto* field = static_cast<phHeightFieldShape*>(b);
    convex->updateWorldTransform();
    FieldTriangles gathered;
    if (!gatherField(convex, field, gathered)) return true;
    return probeConvexTriangles(m, convex, FieldTriangleSource{gathered}, allowed, out);
}

} // namespace

phProbeAgent phFindProbeAgent(const phCollisionManager& m, phShape* a, phShape* b)
{
    // A convex mesh whose polytope is built (the agent builds it on first
    // use; without one it keeps points between passes).
    if (m.hasOverlapHook() || eitherPhantom(a, b) || a->getKindFlag() != CXGEOMETRIC) return nullptr;
    const auto* convex = static_cast<const phBvmShape*>(a);
    if (!convex->geometry || !convex->polytope) return nullptr;
    if (b->getKindFlag() == GEOMETRIC) {
        if (!static_cast<phBvmShape*>(b)->geometry) return nullptr;
        return probeCxGeometricGeometric;
    }
    if (b->getKindFlag() == HEIGHTFIELD && !static_cast<phHeightFieldShape*>(b)->flagByte)
        return probeCxGeometricHeightfield;
    return nullptr;
}

// Touching one of this file's thread scratch records sets them all up.
void phAgentsPrepareThreadScratch() { (void)&t_bvmPlanePoints; }
