/*
 * Builds a hull in two qhull passes. computeConvexHullTriangles copies the points into a list,
 * rejects flat clouds, welds close points and makes a first hull. The two refine steps then thin
 * that hull's vertices, sharing one flag list indexed by hull vertex, and the survivors go through
 * qhull again, because the first hull's triangles no longer fit them. The point list is the
 * working state: weld and both refine steps rewrite it for the step that follows.
 */
#include "physics/geometry/convexhull.h"

#include "physics/geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace {

// Beyond a thousand kilometres no model is meant: qhull's fixed tolerances
// lose their meaning, and points of 1e38 beside ones of 1e-40 kept it
// merging facets for minutes.
constexpr float kMaxHullCoordinate = 1.0e6f;

} // namespace

namespace phConvexHullSteps {

// Builds a plane from three well-spread points of the list, then measures every point against it.
// Failing to find the second or third point already proves the cloud too small or too thin.
bool isFlat(const PointList& points, float t)
{
    const size_t n = points.size();
    // This also keeps points[0] below from reading an empty list.
    if (n < 4) return true;
    const float t2 = t * t;

    // Farthest point from the first, among those beyond t.
    const phVector4& p0 = points[0];
    const phVector4* p1 = nullptr;
    // Starting at t squared rather than zero leaves p1 null when the whole cloud sits within t of
    // the first point.
    float farthest = t2;
    for (const phVector4& p : points) {
        const float d = phLengthSquared(p - p0);
        if (d > farthest) {
            farthest = d;
            p1 = &p;
        }
    }
    if (!p1) return true;

    // First point clear of both and off their line.
    const phVector4* p2 = nullptr;
    for (const phVector4& p : points) {
        const phVector4 from0 = p - p0;
        const phVector4 from1 = p - *p1;
        if (phLengthSquared(from0) <= t2 || phLengthSquared(from1) <= t2) continue;
        // The cosine between the directions from p0 and from p1 is near -1 between the two and
        // near +1 beyond either, so fabs catches both cases of lying on the line. With p0 at x = 0
        // and p1 at x = 10, the point (5, 1) gives -24/26 = -0.92 and is taken, while (5, 0.3)
        // gives about -0.99 and is passed over.
        if (std::fabs(phDot(phNormalize(from0), phNormalize(from1))) < 0.99f) {
            p2 = &p;
            break;
        }
    }
    if (!p2) return true;

    const phVector4 n3 = phNormalize(phCross(*p1 - p0, *p2 - p0));
    // With a unit normal the dot product is the distance from the plane, so a single point beyond
    // t on either side is enough for a volume.
    for (const phVector4& p : points)
        if (std::fabs(phDot(p - p0, n3)) > t) return false;
    return true;
}

bool weld(PointList& points, float distance)
{
    // The comparison below is strict, so a distance of 0 drops nothing, not even exact duplicates.
    const float d2 = distance * distance;
    PointList taken;
    for (const phVector4& p : points) {
        bool near = false;
        for (const phVector4& q : taken)
            if (phLengthSquared(p - q) < d2) {
                near = true;
                break;
            }
        if (!near) taken.push_back(p);
    }
    // A hull needs four points, so a weld that leaves fewer is abandoned and the list keeps its
    // close points.
    if (taken.size() <= 3) return false;
    points = std::move(taken);
    return true;
}

bool runQhull(const phVector4* points, uint32_t count, IndexList& triangles)
{
    triangles.clear();
    if (count < 4) return false;

    // qhull reads packed triples, so the fourth float is left out here. The facets' vertices point
    // into this array, and qh_pointid turns those pointers back into indices, so it has to outlive
    // the facet loop.
    std::vector<coordT, phStlAllocator<coordT, MEMCLASS_GEOMETRY>> coords(3 * static_cast<size_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        coords[3 * i + 0] = points[i].x;
        coords[3 * i + 1] = points[i].y;
        coords[3 * i + 2] = points[i].z;
    }

    // qhull writes its traces and errors to a file; nothing here reads them.
    FILE* sink = std::fopen("/dev/null", "w");
    // Nothing of qhull's has been set up yet, so there is nothing to release on this return.
    if (!sink) return false;

    // All of qhull's state lives in this local context, which must be zeroed before the first call
    // that uses it.
    qhT context;
    qhT* qh = &context;
    qh_zero(qh, sink);
    // Qt splits facets with more than three vertices into triangles, which the loop below relies
    // on. The array is writable because qhull takes a non-const string.
    char options[] = "qhull Qt Pp W1e-7 E1e-7";
    const int exitCode = qh_new_qhull(qh, 3, static_cast<int>(count), coords.data(), False, options, nullptr, sink);
    bool ok = exitCode == 0;
    if (ok) {
        // The FORALLfacets and FOREACHvertex_ macros expand to code that uses local variables by
        // name, so qh, facet, vertex and vertexp cannot be renamed.
        facetT* facet;
        FORALLfacets
        {
            if (qh_setsize(qh, facet->vertices) != 3) continue;
            uint32_t ids[3];
            phVector4 corner[3];
            int k = 0;
            vertexT* vertex;
            vertexT** vertexp;
            FOREACHvertex_(facet->vertices)
            {
                // A negative id means qhull could not match the vertex to an input point; it
                // becomes 0 so that the lookup in points stays in range.
                const int id = qh_pointid(qh, vertex->point);
                ids[k] = static_cast<uint32_t>(id < 0 ? 0 : id);
                corner[k] = points[ids[k]];
                ++k;
            }
            // qhull keeps a facet's vertices sorted by id; wind them so the
            // triangle's normal agrees with the facet's outward normal.
            const phVector4 n = phCross(corner[1] - corner[0], corner[2] - corner[0]);
            const double outward = n.x * facet->normal[0] + n.y * facet->normal[1] + n.z * facet->normal[2];
            if (outward < 0) std::swap(ids[1], ids[2]);
            triangles.insert(triangles.end(), {ids[0], ids[1], ids[2]});
        }
        // A run that ends normally but yields no triangle counts as a failure too.
        ok = !triangles.empty();
    }
    // Reached after failed runs as well, since qhull may have allocated before it stopped. The
    // first call releases the long blocks and the second the pooled short ones; the sink is closed
    // last because qhull holds on to it.
    qh_freeqhull(qh, !qh_ALL);
    int currentLong = 0, totalLong = 0;
    qh_memfreeshort(qh, &currentLong, &totalLong);
    std::fclose(sink);
    if (!ok) triangles.clear();
    return ok;
}

// Runs qhull, then packs the points it used and renumbers the triangles to match, keeping their
// winding.
phGeometry* toGeometry(const PointList& points)
{
    // Triangles keep 16-bit indices.
    if (points.size() > 0xFFFF) return nullptr;
    IndexList triangles;
    if (!runQhull(points.data(), static_cast<uint32_t>(points.size()), triangles)) return nullptr;

    // Holds -1 for an unused point and 0 for a used one, until the loop below replaces the 0 with
    // the new position. If five points have only number 2 inside the hull, the entries become 0,
    // 1, -1, 2, 3 and triangle (0, 3, 4) turns into (0, 2, 3).
    std::vector<int32_t, phStlAllocator<int32_t, MEMCLASS_GEOMETRY>> newIndex(points.size(), -1);
    for (uint32_t id : triangles) newIndex[id] = 0;
    PointList used;
    for (size_t i = 0; i < points.size(); ++i)
        if (newIndex[i] == 0) {
            newIndex[i] = static_cast<int32_t>(used.size());
            used.push_back(points[i]);
        }
    std::vector<uint16_t, phStlAllocator<uint16_t, MEMCLASS_GEOMETRY>> indices;
    indices.reserve(triangles.size());
    for (uint32_t id : triangles) indices.push_back(static_cast<uint16_t>(newIndex[id]));

    phGeometry* geometry = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    geometry->appendVertices(used.data(), static_cast<uint32_t>(used.size()));
    geometry->appendTriangles(indices.data(), static_cast<uint32_t>(indices.size() / 3));
    return geometry;
}

namespace {

// Needs one flag per hull vertex; whatever the list held before is discarded.
void keptVertices(const phGeometry& hull, const FlagList& kept, PointList& points)
{
    points.clear();
    for (uint32_t i = 0; i < hull.getVertexCount(); ++i)
        if (kept[i]) points.push_back(hull.getVertices()[i]);
}

// Follows the triangle's winding, so it points outward for hulls made by toGeometry.
phVector4 triangleNormal(const phGeometry& hull, uint32_t t)
{
    const uint16_t* tri = hull.getTriangle(t);
    const phVector4* v = hull.getVertices();
    return phNormalize(phCross(v[tri[1]] - v[tri[0]], v[tri[2]] - v[tri[0]]));
}

} // namespace

// Works in two passes over the triangles, because a vertex's mean is known only once all its
// triangles have been added.
bool refineByAngle(const phGeometry& hull, float cosine, FlagList& kept, PointList& points)
{
    const uint32_t vertexCount = hull.getVertexCount();
    // Mean normal around each vertex, then whether every triangle around it
    // stays within the cosine of that mean.
    PointList mean(vertexCount);
    FlagList used(vertexCount, 0);
    for (uint32_t t = 0; t < hull.getTriangleCount(); ++t) {
        const phVector4 n = triangleNormal(hull, t);
        for (int k = 0; k < 3; ++k) {
            // Each triangle adds a unit normal, so large and small triangles weigh the same.
            mean[hull.getTriangle(t)[k]] += n;
            used[hull.getTriangle(t)[k]] = 1;
        }
    }
    for (phVector4& m : mean) m = phNormalize(m);
    kept.assign(vertexCount, 1);
    FlagList bent(vertexCount, 0);
    for (uint32_t t = 0; t < hull.getTriangleCount(); ++t) {
        const phVector4 n = triangleNormal(hull, t);
        for (int k = 0; k < 3; ++k) {
            const uint16_t v = hull.getTriangle(t)[k];
            // One triangle leaning too far is enough to keep the vertex. In the middle of a flat
            // face every dot product is about 1 and the vertex goes; at a cube corner they are far
            // lower and it stays.
            if (phDot(n, mean[v]) < cosine) bent[v] = 1;
        }
    }
    // A vertex that no triangle touches has no mean to judge by and stays.
    for (uint32_t v = 0; v < vertexCount; ++v)
        if (used[v] && !bent[v]) kept[v] = 0;
    keptVertices(hull, kept, points);
    if (points.size() >= 4) return true;
    // The flags are reset along with the points, so both again describe the full hull.
    std::fill(kept.begin(), kept.end(), 1);
    keptVertices(hull, kept, points);
    return false;
}

bool refineByDistance(const phGeometry& hull, float shortEdge, float lineDistance, FlagList& kept, PointList& points)
{
    const uint32_t vertexCount = hull.getVertexCount();
    // Flags already set by refineByAngle survive this call; only missing entries start as kept, so
    // an empty list means every vertex.
    kept.resize(vertexCount, 1);
    // Every edge once, in the direction it first appears: sort the directed
    // edges by their unordered key (ties by first appearance) and keep the
    // first of each key.
    struct Edge {
        // The smaller vertex index sits in the high half, so both directions match: 3 to 7 and 7
        // to 3 both give 3 * 65536 + 7 = 196615.
        uint32_t key;
        uint32_t order;
        uint16_t a, b;
    };
    std::vector<Edge, phStlAllocator<Edge, MEMCLASS_GEOMETRY>> all;
    for (uint32_t t = 0; t < hull.getTriangleCount(); ++t) {
        const uint16_t* tri = hull.getTriangle(t);
        for (int k = 0; k < 3; ++k) {
            const uint16_t a = tri[k], b = tri[(k + 1) % 3];
            const uint32_t key = (static_cast<uint32_t>(std::min(a, b)) << 16) | std::max(a, b);
            all.push_back({key, static_cast<uint32_t>(all.size()), a, b});
        }
    }
    std::sort(all.begin(), all.end(),
              [](const Edge& x, const Edge& y) { return x.key != y.key ? x.key < y.key : x.order < y.order; });
    std::vector<Edge, phStlAllocator<Edge, MEMCLASS_GEOMETRY>> edges;
    for (size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i].key != all[i - 1].key) edges.push_back(all[i]);
    // Back to order of first appearance: vertices dropped at one edge are ignored at later ones,
    // so the order of edges affects the result.
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.order < y.order; });

    const phVector4* v = hull.getVertices();
    const float shortSquared = shortEdge * shortEdge;
    IndexList near;
    for (const Edge& edge : edges) {
        const uint16_t ia = edge.a, ib = edge.b;
        const phVector4 ab = v[ib] - v[ia];
        const float lengthSquared = phLengthSquared(ab);
        // The negated comparison also skips a NaN length, and the zero test protects the division
        // below.
        if (!(lengthSquared < shortSquared) || lengthSquared == 0.0f) continue;
        const phVector4 d = ab * (1.0f / std::sqrt(lengthSquared));
        int32_t lowest = -1, highest = -1;
        float lowS = FLT_MAX, highS = -FLT_MAX;
        near.clear();
        for (uint32_t p = 0; p < vertexCount; ++p) {
            if (!kept[p]) continue;
            // Signed distance along the edge's direction from its first vertex. The line is not
            // cut off at the edge's ends, so vertices well beyond them can count as near.
            const float s = phDot(v[p] - v[ia], d);
            const phVector4 foot = v[ia] + d * s;
            if (phLength(v[p] - foot) >= lineDistance) continue;
            near.push_back(p);
            if (s < lowS) {
                lowS = s;
                lowest = static_cast<int32_t>(p);
            }
            if (s > highS) {
                highS = s;
                highest = static_cast<int32_t>(p);
            }
        }
        // If the near vertices lie at -2, 0, 0.1 and 3 along the line, those at 0 and 0.1 go, even
        // though they are the edge's own ends. A lone near vertex is both lowest and highest and
        // stays.
        for (uint32_t p : near)
            if (static_cast<int32_t>(p) != lowest && static_cast<int32_t>(p) != highest) kept[p] = 0;
    }
    keptVertices(hull, kept, points);
    return points.size() >= 4;
}

} // namespace phConvexHullSteps

phGeometry* computeConvexHullTriangles(const phVector4* points, uint32_t count,
                                       const phConvexHullTolerances& tolerances, float flatness)
{
    using namespace phConvexHullSteps;

    PointList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const phVector4& p = points[i];
        // Written as a negated "within range" so that NaN, which fails every comparison, is
        // rejected as well.
        if (!(std::fabs(p.x) <= kMaxHullCoordinate && std::fabs(p.y) <= kMaxHullCoordinate &&
              std::fabs(p.z) <= kMaxHullCoordinate))
            return nullptr;
        list.push_back(p);
    }
    if (isFlat(list, flatness)) return nullptr;
    // The result can be ignored: when welding gives up, the list is unchanged and still usable.
    weld(list, tolerances.weldDistance);

    phGeometry* first = toGeometry(list);
    if (!first) return nullptr;

    FlagList kept;
    // refineByDistance runs only if the angle step kept at least four vertices, and it starts from
    // that step's flags. Both read the first hull, so overwriting the list is harmless.
    const bool refined = refineByAngle(*first, tolerances.flatCosine, kept, list) &&
                         refineByDistance(*first, tolerances.shortEdge, tolerances.lineDistance, kept, list);
    delete first;
    if (!refined) return nullptr;
    return toGeometry(list);
}
