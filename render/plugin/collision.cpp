/*
 * Finds the triangles of an atomic's geometry that a line or sphere touches, and manages the
 * collision trees that narrow the search. The data hangs from a pointer slot in the geometry's or
 * world sector's extension; GpCollisionGeometryBuildData or the stream readers fill it and Destroy
 * frees it. A query is moved into the geometry's space and walks the tree to Leaf, which follows
 * triangleMap to TestTriangle; without a tree a plain loop is used. GpCollisionPluginAttach must
 * run first, since it sets the offsets that locate the slots.
 */
#include "render/plugin/collision.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/core/engine.h"
#include "render/core/error.h"
#include "render/core/frame.h"
#include "render/toolkit/intersection.h"

namespace {

// Negative until GpCollisionPluginAttach registers the extension; the geometry and sector
// functions test for that before they compute a slot address.
std::int32_t engineOffset = -1;
std::int32_t geometryOffset = -1;
std::int32_t sectorOffset = -1;
std::int32_t atomicOffset = -1;
std::int32_t openCount = 0;

void Fail(std::int32_t code)
{
    GrError e{static_cast<std::int32_t>(gpCOLLISIONPLUGINID), code};
    GrErrorSet(&e);
}

// Returns the slot by reference, so callers can both read and replace the pointer. The offset must
// come from a successful registration, as nothing is checked here.
GpCollisionData*& Slot(const void* object, std::int32_t offset)
{
    return *reinterpret_cast<GpCollisionData**>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(object)) +
                                                offset);
}

// Frees either layout. Data read from a stream holds its tree inside its own block, so freeing
// that tree separately would pass GrFree a pointer into the middle of an allocation. Data from
// GpCollisionGeometryBuildData has a separately allocated tree.
void FreeData(GpCollisionData* data)
{
    if (!data) {
        return;
    }
    if (!(data->flags & gpCOLLISIONDATATREEINBLOCK)) {
        GrFree(data->tree);
    }
    GrFree(data);
}

// ---- engine plugin and extensions ------------------------------------------------------------------

void* Open(void* instance, std::int32_t offset, std::int32_t)
{
    *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(instance) + offset) = 0;
    ++openCount;
    return instance;
}

void* Close(void* instance, std::int32_t, std::int32_t)
{
    --openCount;
    return instance;
}

// Constructor for the sector, atomic and geometry slots, and also the atomic's destructor, which
// has nothing to free because no code here stores data in that slot.
void* Clear(void* object, std::int32_t offset, std::int32_t)
{
    Slot(object, offset) = nullptr;
    return object;
}

void* Destroy(void* object, std::int32_t offset, std::int32_t)
{
    FreeData(Slot(object, offset));
    // Emptying the slot lets GpCollisionGeometryDestroyData run on a live geometry without a
    // second free when the geometry itself is destroyed.
    Slot(object, offset) = nullptr;
    return object;
}

// ---- stream ---------------------------------------------------------------------------------------------

std::uint64_t StreamSize(std::uint32_t numLeaves, std::uint32_t numTriangles)
{
    // Adds 8 bytes for the two counts, 16 for each of the numLeaves - 1 branches, 4 per leaf and 4
    // per triangle. With 2 leaves and 5 triangles that is 8 + 16 + 8 + 20 = 52. At least one leaf
    // is required, or the unsigned sum can wrap.
    return 20ull * numLeaves - 16 + 8 + 4ull * numTriangles;
}

std::int32_t GetSize(const void* object, std::int32_t offset, std::int32_t)
{
    const GpCollisionData* data = Slot(object, offset);
    return data ? static_cast<std::int32_t>(StreamSize(data->tree->numLeafNodes, data->numTriangles)) : 0;
}

bool PutWords(GrStream* stream, const std::uint32_t* words, std::size_t count)
{
    return count == 0 || GrStreamWrite(stream, words, static_cast<std::uint32_t>(4 * count)) != nullptr;
}

std::uint32_t FloatBits(float f)
{
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float BitsFloat(std::uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Flattens the data into 32-bit words and writes them in one call: counts, branches, leaves, map.
// Read takes them back in the same order, so a change to the layout must be made here, there and
// in StreamSize together.
GrStream* Write(GrStream* stream, std::int32_t, const void* object, std::int32_t offset, std::int32_t)
{
    const GpCollisionData* data = Slot(object, offset);
    if (!data) {
        return stream;
    }
    const GpCollTree* tree = data->tree;
    std::vector<std::uint32_t> words;
    words.reserve(static_cast<std::size_t>(StreamSize(tree->numLeafNodes, data->numTriangles) / 4));
    words.push_back(tree->numLeafNodes);
    words.push_back(data->numTriangles);
    for (std::uint32_t i = 0; i + 1 < tree->numLeafNodes; ++i) {
        const GpCollBranchNode& b = tree->branchNodes[i];
        words.push_back(std::uint32_t{b.type} << 16 | std::uint32_t{b.leftType} << 8 | b.rightType);
        words.push_back(std::uint32_t{b.leftNode} << 16 | b.rightNode);
        words.push_back(FloatBits(b.leftValue));
        words.push_back(FloatBits(b.rightValue));
    }
    for (std::uint32_t i = 0; i < tree->numLeafNodes; ++i) {
        // The count takes the high half and the first map position the low half: 3 polygons from
        // position 10 give 0x0003000A.
        words.push_back(std::uint32_t{tree->leafNodes[i].numPolygons} << 16 | tree->leafNodes[i].firstPolygon);
    }
    for (std::uint32_t i = 0; i < data->numTriangles; ++i) {
        words.push_back(data->triangleMap[i]);
    }
    return PutWords(stream, words.data(), words.size()) ? stream : nullptr;
}

bool ReadWords(GrStream* stream, std::uint32_t* words, std::size_t count)
{
    return count == 0 || GrStreamRead(stream, words, static_cast<std::uint32_t>(4 * count)) == 4 * count;
}

// Reads the data of an object with `objectTriangles` triangles.  The sizes
// are checked against the chunk before anything is allocated, and the tree
// and map against each other before the data is kept.
GrStream* Read(GrStream* stream, std::int32_t length, void* object, std::int32_t offset, std::uint32_t objectTriangles)
{
    std::uint32_t head[2];
    if (length < 8 || !ReadWords(stream, head, 2)) {
        Fail(grERRORREAD);
        return nullptr;
    }
    const std::uint32_t numLeaves = head[0];
    const std::uint32_t numTriangles = head[1];
    // The order matters: zero leaves are refused before StreamSize could wrap, and the triangle
    // limit is applied before 1 is added to the count. Allowing one leaf more than there are
    // triangles lets an object with no triangles keep a single leaf.
    if (numLeaves == 0 || numTriangles > kGpCollTreeMaxTriangles || numLeaves > numTriangles + 1 ||
        StreamSize(numLeaves, numTriangles) != static_cast<std::uint32_t>(length) || numTriangles != objectTriangles) {
        Fail(grERRORREAD);
        return nullptr;
    }
    const std::uint64_t treeBytes = GpCollTreeBlockSize(numLeaves);
    // One block holds the header, then the tree, then the map at 2 bytes an entry, so a single
    // GrFree releases it all.
    auto* data = static_cast<GpCollisionData*>(
        GrMalloc(static_cast<std::size_t>(sizeof(GpCollisionData) + treeBytes + 2ull * numTriangles)));
    if (!data) {
        Fail(grERROROUTOFMEMORY);
        return nullptr;
    }
    data->flags = gpCOLLISIONDATATREEINBLOCK;
    data->tree = reinterpret_cast<GpCollTree*>(data + 1);
    data->numTriangles = numTriangles;
    data->triangleMap = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(data->tree) + treeBytes);
    // The block is raw memory, so the tree has to be laid out before the loops below store through
    // its node arrays.
    GpCollTreeLayOut(data->tree, numLeaves);
    // The two counts are already consumed, hence the minus 2. For 2 leaves and 5 triangles, 52 / 4
    // - 2 leaves 11 words: 4 for the branch, 2 for the leaves and 5 for the map.
    std::vector<std::uint32_t> words(static_cast<std::size_t>(StreamSize(numLeaves, numTriangles) / 4 - 2));
    bool ok = ReadWords(stream, words.data(), words.size());
    if (ok) {
        const std::uint32_t* w = words.data();
        for (std::uint32_t i = 0; i + 1 < numLeaves; ++i, w += 4) {
            data->tree->branchNodes[i] = GpCollBranchNode{static_cast<std::uint16_t>(w[0] >> 16),
                                                          static_cast<std::uint8_t>(w[0] >> 8),
                                                          static_cast<std::uint8_t>(w[0]),
                                                          static_cast<std::uint16_t>(w[1] >> 16),
                                                          static_cast<std::uint16_t>(w[1]),
                                                          BitsFloat(w[2]),
                                                          BitsFloat(w[3])};
        }
        for (std::uint32_t i = 0; i < numLeaves; ++i, ++w) {
            data->tree->leafNodes[i] =
                GpCollLeafNode{static_cast<std::uint16_t>(*w >> 16), static_cast<std::uint16_t>(*w)};
        }
        for (std::uint32_t i = 0; i < numTriangles; ++i, ++w) {
            // The whole word is compared before it is cut to 16 bits; otherwise 65537 would be
            // stored as 1 and pass.
            ok = ok && *w < objectTriangles;
            data->triangleMap[i] = static_cast<std::uint16_t>(*w);
        }
        // Leaf indexes the map by a leaf's polygon range without a bounds check of its own, so a
        // tree that fails validation must not reach the slot.
        ok = ok && GpCollTreeValidate(data->tree, numTriangles);
        if (!ok) {
            Fail(grERRORREAD);
        }
    }
    if (!ok) {
        GrFree(data);
        return nullptr;
    }
    // The old data goes only once its replacement is complete, so a failed read leaves the slot as
    // it was.
    FreeData(Slot(object, offset));
    Slot(object, offset) = data;
    return stream;
}

// The geometry's triangles must be in place before its extension is read, because the stored count
// has to equal the one passed here, which is 0 while there is no triangle array.
GrStream* ReadGeometry(GrStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t)
{
    const auto* g = static_cast<const GpGeometry*>(object);
    return Read(stream, length, object, offset, g->triangles ? static_cast<std::uint32_t>(g->numTriangles) : 0);
}

GrStream* ReadSector(GrStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t)
{
    const auto* sector = static_cast<const GpWorldSector*>(object);
    return Read(stream, length, object, offset, sector->triangles ? sector->numTriangles : 0);
}

// ---- queries --------------------------------------------------------------------------------------------

struct Query {
    GpIntersection* intersection;
    GpIntersectionCallBackGeometryTriangle callback;
    void* data;
    const GpGeometry* geometry;
    // Null when the geometry has no collision data.
    const GpCollisionData* collision;
    // In the geometry's space.
    GrV3d start, delta;
    GrSphere sphere;
    // Selects which shape is valid: start and delta when true, sphere when false.
    bool line;
    bool stopped;
};

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return GrV3d{a.x - b.x, a.y - b.y, a.z - b.z}; }

GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return GrV3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Tests triangle `index`; false when the callback asked to stop.
bool TestTriangle(Query* q, std::uint32_t index)
{
    const GpGeometry* g = q->geometry;
    const GpTriangle& t = g->triangles[index];
    // Only the first morph target is tested. The vertices, point and normal given to the callback
    // are in the geometry's space, not the world's.
    const GrV3d* verts = g->morphTarget[0].verts;
    GpCollisionTriangle tri{};
    tri.index = static_cast<std::int32_t>(index);
    for (int c = 0; c < 3; ++c) {
        tri.vertices[c] = &verts[t.vertIndex[c]];
    }
    tri.point = *tri.vertices[0];
    float distance = 0;
    if (q->line) {
        if (!GpCollisionLineTriangle(&q->start, &q->delta, tri.vertices[0], tri.vertices[1], tri.vertices[2],
                                     &distance)) {
            return true;
        }
        // The line test yields no normal, so it is built from two edges, and only for a hit.
        // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
        const GrV3d n = Cross(Sub(*tri.vertices[1], *tri.vertices[0]), Sub(*tri.vertices[2], *tri.vertices[0]));
        GrV3dNormalize(&tri.normal, &n);
    } else {
        if (!GtIntersectionSphereTriangle(&q->sphere, tri.vertices[0], tri.vertices[1], tri.vertices[2], &tri.normal,
                                          &distance)) {
            return true;
        }
        // Reported as a share of the radius: 1.5 with a radius of 2 becomes 0.75. The query has
        // already turned away radii that are not above zero.
        distance /= q->sphere.radius;
    }
    if (!q->callback(q->intersection, &tri, distance, q->data)) {
        q->stopped = true;
        return false;
    }
    return true;
}

int Leaf(std::uint32_t numPolygons, std::uint32_t firstPolygon, void* data)
{
    auto* q = static_cast<Query*>(data);
    const auto count = static_cast<std::uint32_t>(q->geometry->numTriangles);
    for (std::uint32_t k = firstPolygon; k < firstPolygon + numPolygons; ++k) {
        const std::uint32_t index = q->collision->triangleMap[k];
        // Map entries at or past the geometry's present triangle count are skipped rather than
        // read out of range. A stop request from the callback is passed on to the tree walk as 0.
        if (index < count && !TestTriangle(q, index)) {
            return 0;
        }
    }
    return 1;
}

} // namespace

// Keeps u, v and t multiplied by det until the end, so a miss costs no division and leaves
// distance untouched. For triangle (0,0,0), (1,0,0), (0,1,0), start (0.25,0.25,1) and delta
// (0,0,-2), det is 2, u and v are 0.5 and t is 1, so distance is 0.5.
int GpCollisionLineTriangle(const GrV3d* start, const GrV3d* delta, const GrV3d* v0, const GrV3d* v1, const GrV3d* v2,
                            float* distance)
{
    const GrV3d e1 = Sub(*v1, *v0);
    const GrV3d e2 = Sub(*v2, *v0);
    const GrV3d p = Cross(*delta, e2);
    const float det = Dot(e1, p);
    // det is positive only when the line runs against the normal of v0, v1, v2, so triangles met
    // from behind are ignored along with parallel and degenerate ones.
    if (det <= 1e-8f) {
        return 0;
    }
    // slack is negative and widens the limits by 1e-5 of det, so that rounding does not lose a
    // line passing through an edge. The resulting distance can therefore lie slightly below 0 or
    // above 1.
    const float slack = -1e-5f * det;
    const float limit = det - slack;
    const GrV3d s = Sub(*start, *v0);
    const float u = Dot(s, p);
    if (u < slack || u > limit) {
        return 0;
    }
    const GrV3d q = Cross(s, e1);
    const float v = Dot(*delta, q);
    if (v < slack || u + v > limit) {
        return 0;
    }
    const float t = Dot(e2, q);
    if (t < slack || t > limit) {
        return 0;
    }
    *distance = t / det;
    return 1;
}

int GpCollisionPluginAttach()
{
    // The sector, atomic and geometry extensions each hold a pointer.
    constexpr auto kSlotSize = static_cast<std::int32_t>(sizeof(GpCollisionData*));
    engineOffset = GrEngineRegisterPlugin(4, gpCOLLISIONPLUGINID, Open, Close);
    if (engineOffset < 0) {
        return 0;
    }
    sectorOffset = GpWorldSectorRegisterPlugin(kSlotSize, gpCOLLISIONPLUGINID, Clear, Destroy, nullptr);
    // Sectors and geometries share Write and GetSize because their data has one format; their
    // readers differ only in where the triangle count comes from.
    if (sectorOffset < 0 || GpWorldSectorRegisterPluginStream(gpCOLLISIONPLUGINID, ReadSector, Write, GetSize) < 0) {
        return 0;
    }
    atomicOffset = GpAtomicRegisterPlugin(kSlotSize, gpCOLLISIONPLUGINID, Clear, Clear, nullptr);
    if (atomicOffset < 0) {
        return 0;
    }
    geometryOffset = GpGeometryRegisterPlugin(kSlotSize, gpCOLLISIONPLUGINID, Clear, Destroy, nullptr);
    if (geometryOffset < 0 || GpGeometryRegisterPluginStream(gpCOLLISIONPLUGINID, ReadGeometry, Write, GetSize) < 0) {
        return 0;
    }
    return 1;
}

// The result still belongs to the geometry and becomes invalid when its data is rebuilt, read
// again or destroyed.
GpCollisionData* GpCollisionGeometryGetData(const GpGeometry* geometry)
{
    return geometryOffset >= 0 ? Slot(geometry, geometryOffset) : nullptr;
}

GpCollisionData* GpCollisionWorldSectorGetData(const GpWorldSector* sector)
{
    return sectorOffset >= 0 ? Slot(sector, sectorOffset) : nullptr;
}

GpGeometry* GpCollisionGeometryDestroyData(GpGeometry* geometry)
{
    if (geometryOffset >= 0) {
        Destroy(geometry, geometryOffset, 0);
    }
    return geometry;
}

// Earlier data is freed before the new is built, so a failure after that point leaves the geometry
// with none, and queries then test its triangles one by one.
GpGeometry* GpCollisionGeometryBuildData(GpGeometry* geometry)
{
    if (geometryOffset < 0) {
        Fail(grERRORENGINESTATE);
        return nullptr;
    }
    GpCollisionGeometryDestroyData(geometry);
    const GrV3d* verts = geometry->morphTarget ? geometry->morphTarget[0].verts : nullptr;
    const std::uint32_t numTriangles = geometry->triangles ? static_cast<std::uint32_t>(geometry->numTriangles) : 0;
    if (numTriangles > kGpCollTreeMaxTriangles || (numTriangles > 0 && !verts)) {
        // The tree's leaves and map index triangles in 16 bits.
        Fail(grERRORINVALIDVALUE);
        return nullptr;
    }
    // This block holds only the header and the map. The tree built below is a separate allocation,
    // so flags stays 0 and FreeData releases both.
    auto* data = static_cast<GpCollisionData*>(GrMalloc(sizeof(GpCollisionData) + 2ull * numTriangles));
    if (!data) {
        Fail(grERROROUTOFMEMORY);
        return nullptr;
    }
    data->flags = 0;
    data->numTriangles = numTriangles;
    data->triangleMap = reinterpret_cast<std::uint16_t*>(data + 1);
    std::vector<std::uint16_t> corners(3ull * numTriangles);
    for (std::uint32_t t = 0; t < numTriangles; ++t) {
        // Packs the three 16-bit corner indices of each triangle into tight triples, the form in
        // which the tree builder takes them.
        std::memcpy(&corners[3ull * t], geometry->triangles[t].vertIndex, 6);
    }
    data->tree = GpCollTreeBuild(static_cast<std::uint32_t>(geometry->numVertices), verts, numTriangles,
                                 reinterpret_cast<const std::uint16_t(*)[3]>(corners.data()), data->triangleMap);
    if (!data->tree) {
        GrFree(data);
        Fail(grERROROUTOFMEMORY);
        return nullptr;
    }
    Slot(geometry, geometryOffset) = data;
    return geometry;
}

// Null means the request was refused: an unknown intersection type or a null atomic inside it. A
// miss, a geometry with nothing to test and a callback that stops early all return the atomic.
GpAtomic* GpCollisionGeometryForAllIntersections(GpAtomic* atomic, GpIntersection* intersection,
                                                 GpIntersectionCallBackGeometryTriangle callback, void* data)
{
    Query q{};
    q.intersection = intersection;
    q.callback = callback;
    q.data = data;
    GrSphere worldSphere{};
    switch (intersection->type) {
    case gpINTERSECTLINE: q.line = true; break;
    case gpINTERSECTSPHERE: worldSphere = intersection->t.sphere; break;
    case gpINTERSECTATOMIC:
        if (!intersection->t.atomic) {
            Fail(grERRORBADARGUMENT);
            return nullptr;
        }
        // The other atomic is represented by its bounding sphere, so triangles can be reported
        // that its actual shape does not touch.
        worldSphere = *GpAtomicGetWorldBoundingSphere(intersection->t.atomic);
        break;
    default: Fail(grERRORINVALIDVALUE); return nullptr;
    }
    const GpGeometry* g = atomic->geometry;
    if (!g || !g->triangles || !g->morphTarget || !g->morphTarget[0].verts || g->numTriangles <= 0) {
        return atomic;
    }
    q.geometry = g;
    q.collision = GpCollisionGeometryGetData(g);

    // Into the geometry's space.
    GrMatrix inverse;
    // Moving the query once through the inverse matrix avoids transforming the vertices to world
    // space. Without a frame, the query is used as it stands.
    GrFrame* frame = GpAtomicGetFrame(atomic);
    if (frame) {
        GrMatrixInvert(&inverse, GrFrameGetLTM(frame));
    }
    auto point = [&](const GrV3d& p) {
        GrV3d out = p;
        if (frame) {
            GrV3dTransformPoints(&out, &p, 1, &inverse);
        }
        return out;
    };
    GrBBox box{};
    if (q.line) {
        q.start = point(intersection->t.line.start);
        // Both ends are transformed as points and then subtracted, which cancels the matrix's
        // translation out of the delta.
        q.delta = Sub(point(intersection->t.line.end), q.start);
    } else {
        q.sphere.center = point(worldSphere.center);
        // The scale comes from the inverse's right axis alone, which presumes equal scale on all
        // axes. An atomic scaled by 2 has an inverse axis of length 0.5, so a radius of 4 becomes
        // 2.
        q.sphere.radius = worldSphere.radius * (frame ? GrV3dLength(&inverse.right) : 1.0f);
        // The negated comparison also catches NaN, which a test for <= 0 would let through.
        if (!(q.sphere.radius > 0)) {
            return atomic;
        }
        const float r = q.sphere.radius;
        box.sup = GrV3d{q.sphere.center.x + r, q.sphere.center.y + r, q.sphere.center.z + r};
        box.inf = GrV3d{q.sphere.center.x - r, q.sphere.center.y - r, q.sphere.center.z - r};
    }

    if (q.collision) {
        if (q.line) {
            const GrLine local = {q.start, point(intersection->t.line.end)};
            GpCollTreeForAllLineLeafNodeIntersections(q.collision->tree, &local, Leaf, &q);
        } else {
            // The box around the sphere can reach leaves that the sphere itself misses;
            // TestTriangle makes the exact decision.
            GpCollTreeForAllBoxLeafNodeIntersections(q.collision->tree, &box, Leaf, &q);
        }
        return atomic;
    }
    // Without a tree the same test runs on the triangles in index order.
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(g->numTriangles); ++i) {
        if (!TestTriangle(&q, i)) {
            break;
        }
    }
    return atomic;
}
