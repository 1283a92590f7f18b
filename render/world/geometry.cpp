/*
 * Builds, edits, regroups, reads and writes reference-counted geometry. One allocation holds the
 * record with its plugin data, then the prelit colours, the texture coordinates and the triangles;
 * a second holds the morph target records with their vertex data; the mesh header is separate and
 * derived from the triangles. The public constructor, the split by material and the stream reader
 * all start from CreateGeometry. Triangle edits belong between a lock on the polygons, which drops
 * the mesh header, and an unlock, which builds a missing one. A single plugin registry serves all
 * geometry and decides how far behind the record the arrays begin.
 */
#include "render/world/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/chunk.h"
#include "render/core/engine.h"
#include "render/world/world_local.h"

namespace {

// The geometry module keeps only its offset and an open count.
struct GeometryModule {
    std::int32_t reserved;
};

// Four 32-bit words: format, triangle count, vertex count and morph target count, in that order.
constexpr std::uint32_t kHeadSize = 16;
constexpr std::uint32_t kOldSurfaceSize = 12;
constexpr std::uint32_t kMorphRecordSize = 24;
// Chunks below this version carry the geometry's surface properties.
constexpr std::uint32_t kSurfacePropsDroppedVersion = 0x34001;

// Session lifetime: the class registry.  Engine lifetime: the open count.
GrPluginRegistry geometryRegistry = GrPluginRegistryMake(static_cast<std::int32_t>(sizeof(GpGeometry)));
int gOpenCount = 0;

// The set count a format asks for: bits 16-23, else two with bit 7, else
// one with bit 2.
std::uint32_t SetCountOfFormat(std::uint32_t format)
{
    // An explicit count wins over the two flag bits: 0x00030084 gives 3, 0x84 gives 2, 0x04 gives
    // 1 and 0 gives none.
    const std::uint32_t explicitCount = (format >> 16) & 0xFF;
    if (explicitCount == 0 && (format & gpGEOMETRYTEXTURED2)) {
        return 2;
    }
    if (explicitCount != 0) {
        return explicitCount;
    }
    return (format & gpGEOMETRYTEXTURED) ? 1 : 0;
}

// Native geometry gets no colour, coordinate or triangle arrays and its morph targets hold null
// pointers, so code that walks arrays asks this first.
bool Native(const GpGeometry* g) { return (g->flags & gpGEOMETRYNATIVE) != 0; }

// Bytes of vertex data a morph target takes in the morph block.
std::size_t TargetDataSize(const GpGeometry* g)
{
    if (Native(g)) {
        return 0;
    }
    // A position or a normal is three floats, 12 bytes: 100 vertices take 1200 bytes, or 2400 with
    // normals.
    const std::size_t positions = 12 * static_cast<std::size_t>(g->numVertices);
    return (g->flags & gpGEOMETRYNORMALS) ? 2 * positions : positions;
}

// Points every target's positions and normals into the vertex data behind
// the records: positions of target i, then its normals, target after target.
void PointTargets(GpGeometry* g)
{
    // The data start depends on the number of records, so numMorphTargets must be up to date
    // before this runs, and it must run again whenever the block moves or grows. With 10 vertices
    // and normals, target 0 has its positions at byte 0 and its normals at 120, and target 1
    // follows at 240 and 360.
    auto* data = reinterpret_cast<std::uint8_t*>(g->morphTarget + g->numMorphTargets);
    const std::size_t positions = 12 * static_cast<std::size_t>(g->numVertices);
    for (std::int32_t i = 0; i < g->numMorphTargets; ++i) {
        GpMorphTarget& t = g->morphTarget[i];
        if (Native(g)) {
            t.verts = nullptr;
            t.normals = nullptr;
            continue;
        }
        t.verts = reinterpret_cast<GrV3d*>(data);
        data += positions;
        t.normals = nullptr;
        if (g->flags & gpGEOMETRYNORMALS) {
            t.normals = reinterpret_cast<GrV3d*>(data);
            data += positions;
        }
    }
}

// Callback for the mesh builder, which sees the triangle array only as an untyped pointer and asks
// for one triangle by index.
GpMeshBuildInput FetchTriangle(const void* triangles, std::uint32_t index)
{
    const GpTriangle& t = static_cast<const GpTriangle*>(triangles)[index];
    return GpMeshBuildInput{{t.vertIndex[0], t.vertIndex[1], t.vertIndex[2]}, t.matIndex};
}

// The geometry's mesh header from its own triangles.
bool BuildMesh(GpGeometry* g)
{
    // The triangle count can be above zero while there is no array, as with native geometry or one
    // read without vertices. Such a geometry is built from zero triangles.
    const std::uint32_t count = g->triangles ? static_cast<std::uint32_t>(g->numTriangles) : 0;
    // The old pointer is overwritten, not released, so callers come here only when mesh is null.
    g->mesh =
        GpMeshBuildFromTriangles(g->triangles, count, FetchTriangle, &g->matList, (g->flags & gpGEOMETRYTRISTRIP) != 0);
    return g->mesh != nullptr;
}

// Frees everything of a geometry whose plugin data is constructed.
void FreeGeometry(GpGeometry* g)
{
    // The instanced data goes first, while the geometry is still whole.
    if (g->repEntry) {
        GrResourcesFreeResEntry(g->repEntry);
    }
    g->lockedSinceLastInst |= gpGEOMETRYLOCKALL;
    if (g->mesh) {
        GpMeshHeaderDestroy(g->mesh);
        g->mesh = nullptr;
    }
    // Plugin destructors run while the morph targets and the material list still exist, so those
    // two are released after this call.
    GrPluginRegistryDeInitObject(&geometryRegistry, g);
    if (g->morphTarget) {
        GrFree(g->morphTarget);
    }
    GpMaterialListDeinitialize(&g->matList);
    // Colours, texture coordinates and triangles lie in the same allocation as the record and go
    // with it.
    GrFree(g);
}

} // namespace

// ---- Creation and destruction ---------------------------------------------------

namespace {

// How a geometry's arrays start: zeroed (every triangle without material),
// left as allocated for a reader that overwrites them all, or, for a
// geometry read without vertices, no triangle array at all.
enum class Arrays { Filled, Overwritten, NoTriangles };

GpGeometry* CreateGeometry(std::int32_t numVerts, std::int32_t numTriangles, std::uint32_t format, Arrays arrays)
{
    const bool fillArrays = arrays != Arrays::Overwritten;
    if (numVerts < 0 || numTriangles < 0) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return nullptr;
    }
    // The split by material depends on this check too, since it can ask for more vertices than its
    // source has.
    if (numVerts > kGpMaxGeometryVertices) {
        GpWorldRecordError(gpERRORTOOMANYVERTICES);
        return nullptr;
    }
    const std::uint32_t sets = SetCountOfFormat(format);
    if (sets > static_cast<std::uint32_t>(kGpMaxTextureCoordinateSets)) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return nullptr;
    }
    // The two texture bits are masked out and rebuilt from the set count, so they cannot disagree
    // with it: a format with bit 7 and an explicit count of 1 ends up with only the single-set
    // flag. The count in bits 16-23 is not kept in the flags; numTexCoordSets holds it.
    const std::uint32_t flags = (format & 0x7Bu) | (sets == 1 ? gpGEOMETRYTEXTURED : 0u) |
                                (sets > 1 ? gpGEOMETRYTEXTURED2 : 0u) | (format & 0x0F000000u);
    const bool native = (flags & gpGEOMETRYNATIVE) != 0;
    const auto v = static_cast<std::size_t>(numVerts);
    const auto t = static_cast<std::size_t>(numTriangles);
    // A colour takes 4 bytes, a coordinate pair 8 and a triangle 8. For 100 vertices, 50
    // triangles, prelit and one set, that is 400 + 800 + 400 = 1600 bytes behind the record.
    const std::size_t prelit = (!native && (flags & gpGEOMETRYPRELIT) && v > 0) ? 4 * v : 0;
    const std::size_t coords = (!native && v > 0) ? 8 * v * sets : 0;
    const std::size_t triangles = (!native && t > 0 && arrays != Arrays::NoTriangles) ? 8 * t : 0;
    // This size includes the plugin data registered so far, so the arrays start behind that data
    // and not at sizeof(GpGeometry).
    const auto recordSize = static_cast<std::size_t>(geometryRegistry.sizeOfStruct);
    const std::size_t size = recordSize + prelit + coords + triangles;

    auto* g = static_cast<GpGeometry*>(GrMalloc(size));
    if (!g) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    // The record is cleared in every case, because GpGeometryAddMorphTargets below reads the old
    // target count and block pointer and needs them to be zero and null.
    std::memset(g, 0, fillArrays ? size : recordSize);
    g->object.type = gpGEOMETRY;
    g->flags = flags;
    g->refCount = 1;
    g->numTriangles = numTriangles;
    g->numVertices = numVerts;
    g->numTexCoordSets = static_cast<std::int32_t>(sets);
    GpMaterialListInitialize(&g->matList);

    // The block is handed out in the order its size was summed. An array that is left out keeps
    // the null pointer from the clearing above.
    std::uint8_t* block = reinterpret_cast<std::uint8_t*>(g) + recordSize;
    if (prelit) {
        g->preLitLum = reinterpret_cast<GrRGBA*>(block);
        block += prelit;
    }
    if (coords) {
        for (std::uint32_t s = 0; s < sets; ++s) {
            g->texCoords[s] = reinterpret_cast<GrTexCoords*>(block);
            block += 8 * v;
        }
    }
    if (triangles) {
        g->triangles = reinterpret_cast<GpTriangle*>(block);
        // A zeroed index would mean the first material, so each triangle is marked explicitly.
        // When a reader is going to overwrite the array, the loop ends at once.
        for (std::size_t i = 0; fillArrays && i < t; ++i) {
            g->triangles[i].matIndex = kGpNoMaterial;
        }
    }
    // A geometry starts with one morph target. The flags and the vertex count must be set by now,
    // as they decide how much data a target takes.
    if (GpGeometryAddMorphTargets(g, 1) < 0) {
        GrFree(g);
        return nullptr;
    }
    if (!GrPluginRegistryInitObject(&geometryRegistry, g)) {
        // FreeGeometry would run plugin destructors on data that was not fully constructed, so the
        // two blocks are released by hand.
        GrFree(g->morphTarget);
        GrFree(g);
        return nullptr;
    }
    return g;
}

} // namespace

// The result has one reference, one morph target, zeroed arrays and no mesh header; the header
// comes with the first unlock.
GpGeometry* GpGeometryCreate(std::int32_t numVerts, std::int32_t numTriangles, std::uint32_t format)
{
    return CreateGeometry(numVerts, numTriangles, format, Arrays::Filled);
}

// Only the last reference frees the geometry; before that the count just drops. The result is 1
// either way.
int GpGeometryDestroy(GpGeometry* geometry)
{
    if (geometry->refCount > 1) {
        --geometry->refCount;
        return 1;
    }
    FreeGeometry(geometry);
    return 1;
}

GpGeometry* GpGeometryAddRef(GpGeometry* geometry)
{
    ++geometry->refCount;
    return geometry;
}

// Returns the index of the first new target, or -1 on failure, which leaves the existing targets
// as they were. The block may move, so pointers to targets or to their vertices taken before the
// call must be fetched again.
std::int32_t GpGeometryAddMorphTargets(GpGeometry* g, std::int32_t count)
{
    if (count < 0) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return -1;
    }
    const std::int32_t old = g->numMorphTargets;
    const std::size_t perTarget = TargetDataSize(g);
    const auto oldTargets = static_cast<std::size_t>(old);
    const std::size_t newTargets = oldTargets + static_cast<std::size_t>(count);
    const std::size_t size = (sizeof(GpMorphTarget) + perTarget) * newTargets;
    // A request for zero bytes may give null, which would look like a failure, so at least one
    // byte is asked for.
    auto* block = static_cast<std::uint8_t*>(GrRealloc(g->morphTarget, size ? size : 1));
    if (!block) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return -1;
    }
    // The vertex data moves up past the new records; the new targets'
    // data follows the old targets' and starts zeroed.
    std::memmove(block + sizeof(GpMorphTarget) * newTargets, block + sizeof(GpMorphTarget) * oldTargets,
                 perTarget * oldTargets);
    // With records of R bytes and 120 bytes of data per target, going from 1 to 3 targets moves
    // the old data from R to 3R and clears 240 bytes from 3R + 120.
    std::memset(block + sizeof(GpMorphTarget) * newTargets + perTarget * oldTargets, 0,
                perTarget * static_cast<std::size_t>(count));
    g->morphTarget = reinterpret_cast<GpMorphTarget*>(block);
    for (std::size_t i = oldTargets; i < newTargets; ++i) {
        // The parent pointer lets a target find its vertex count by itself. The two data pointers
        // stay null until PointTargets fills them.
        g->morphTarget[i] = GpMorphTarget{g, GrSphere{}, nullptr, nullptr};
    }
    g->numMorphTargets = static_cast<std::int32_t>(newTargets);
    // The old targets need new pointers as well, since their data has moved; the new count had to
    // be stored first.
    PointTargets(g);
    return old;
}

// ---- Locks and triangles --------------------------------------------------------------

GpGeometry* GpGeometryLock(GpGeometry* geometry, std::uint16_t lockFlags)
{
    // Flags add up over several locks, so a later narrow lock does not hide an earlier wide one.
    geometry->lockedSinceLastInst |= lockFlags;
    // The header is derived from the triangles, so a lock that leaves the polygons alone can keep
    // it.
    if ((lockFlags & gpGEOMETRYLOCKPOLYGONS) && geometry->mesh) {
        GpMeshHeaderDestroy(geometry->mesh);
        geometry->mesh = nullptr;
    }
    return geometry;
}

// Builds the mesh header only if a lock dropped it or it was never made. On failure the result is
// null and mesh stays null, so another unlock tries again.
GpGeometry* GpGeometryUnlock(GpGeometry* geometry)
{
    if (!geometry->mesh && !BuildMesh(geometry)) {
        return nullptr;
    }
    return geometry;
}

// Changes the triangle array alone. The mesh header follows only if the polygons were locked
// before and are unlocked after. The triangle must be in range and the geometry must have a
// triangle array.
void GpGeometryTriangleSetVertexIndices(GpGeometry* geometry, std::int32_t triangle, std::uint16_t vert1,
                                        std::uint16_t vert2, std::uint16_t vert3)
{
    GpTriangle& t = geometry->triangles[triangle];
    t.vertIndex[0] = vert1;
    t.vertIndex[1] = vert2;
    t.vertIndex[2] = vert3;
}

void GpGeometryTriangleGetVertexIndices(const GpGeometry* geometry, std::int32_t triangle, std::uint16_t* vert1,
                                        std::uint16_t* vert2, std::uint16_t* vert3)
{
    const GpTriangle& t = geometry->triangles[triangle];
    // Each output is optional; null skips it.
    if (vert1) {
        *vert1 = t.vertIndex[0];
    }
    if (vert2) {
        *vert2 = t.vertIndex[1];
    }
    if (vert3) {
        *vert3 = t.vertIndex[2];
    }
}

// A null material takes the material off the triangle. Otherwise the material's place in the list
// is reused, or it is appended when it is not there yet. If appending fails, the result is null
// and the triangle keeps its old index.
GpGeometry* GpGeometryTriangleSetMaterial(GpGeometry* geometry, std::int32_t triangle, GpMaterial* material)
{
    std::int32_t index = -1;
    if (material) {
        index = GpMaterialListFindMaterialIndex(&geometry->matList, material);
        if (index < 0) {
            index = GpMaterialListAppendMaterial(&geometry->matList, material);
            if (index < 0) {
                return nullptr;
            }
        }
    }
    // An index of -1 narrows to 0xFFFF, which stands for no material.
    geometry->triangles[triangle].matIndex = static_cast<std::uint16_t>(index);
    return geometry;
}

// A callback result that tests false ends the walk early; the geometry is returned all the same.
GpGeometry* GpGeometryForAllMaterials(GpGeometry* geometry, GpMaterialCallBack callback, void* data)
{
    for (std::int32_t i = 0; i < geometry->matList.numMaterials; ++i) {
        if (!callback(geometry->matList.materials[i], data)) {
            break;
        }
    }
    return geometry;
}

// Takes the centre of the bounding box and the distance to the farthest vertex, which is quick but
// not always the smallest sphere. Vertices (0,0,0) and (2,0,0) give centre (1,0,0) and radius
// 1.001. Without vertices the sphere is all zero. The target's own sphere changes only if the
// caller passes it as the output.
const GpMorphTarget* GpGeometryCalcVertexBoundingSphere(const GpMorphTarget* morphTarget, GrSphere* sphere)
{
    const GpGeometry* g = morphTarget->parentGeom;
    *sphere = GrSphere{};
    if (!morphTarget->verts || g->numVertices <= 0) {
        return morphTarget;
    }
    GrBBox box;
    GrBBoxCalculate(&box, morphTarget->verts, g->numVertices);
    const GrV3d centre = {(box.sup.x + box.inf.x) * 0.5f, (box.sup.y + box.inf.y) * 0.5f,
                          (box.sup.z + box.inf.z) * 0.5f};
    float largest = 0.0f;
    for (std::int32_t i = 0; i < g->numVertices; ++i) {
        const GrV3d& p = morphTarget->verts[i];
        const float dx = p.x - centre.x;
        const float dy = p.y - centre.y;
        const float dz = p.z - centre.z;
        // Squared distances are compared, so a single square root at the end is enough.
        largest = std::max(largest, dx * dx + dy * dy + dz * dz);
    }
    sphere->center = centre;
    // The factor makes the sphere a thousandth larger than measured, which leaves room for
    // rounding.
    sphere->radius = (largest > 0.0f ? std::sqrt(largest) : 0.0f) * 1.001f;
    return morphTarget;
}

// ---- Splitting vertices by material ---------------------------------------------------------

namespace {

// One corner of one triangle. The sort scatters corners, and where leads each back to its slot.
struct Corner {
    std::uint32_t where; // corner << 30 | triangle
    // Signed, so that no material (0xFFFF) becomes -1 and sorts ahead of material 0.
    std::int16_t material;
    std::uint16_t vertex;
};

// Corners with the same material and vertex compare as equal whatever triangle they come from. The
// split relies on this to tell where a new vertex begins.
bool CornerLess(const Corner& a, const Corner& b)
{
    return a.material != b.material ? a.material < b.material : a.vertex < b.vertex;
}

} // namespace

// Makes a new geometry in which no vertex is shared between materials; the source is left
// unchanged and the caller owns the result. Triangles (0,1,2) with material 0 and (1,2,3) with
// material 1 give six vertices taken from 0,1,2,1,2,3, and the second triangle becomes (3,4,5).
// With one material for both there would be four. Vertices used by no triangle are dropped.
GpGeometry* GpGeometrySplitVerticesByMaterial(GpGeometry* g, GpGeometrySplitCallBack callback)
{
    if (Native(g) || (!g->triangles && g->numTriangles > 0)) {
        GpWorldRecordError(grERRORBADARGUMENT);
        return nullptr;
    }
    const auto numCorners = 3 * static_cast<std::size_t>(g->numTriangles);
    auto* corners = static_cast<Corner*>(GrMalloc(sizeof(Corner) * (numCorners ? numCorners : 1)));
    if (!corners) {
        GpWorldRecordError(grERROROUTOFMEMORY);
        return nullptr;
    }
    for (std::int32_t t = 0; t < g->numTriangles; ++t) {
        const GpTriangle& tri = g->triangles[t];
        for (std::uint32_t k = 0; k < 3; ++k) {
            corners[3 * static_cast<std::size_t>(t) + k] = Corner{
                k << 30 | static_cast<std::uint32_t>(t), static_cast<std::int16_t>(tri.matIndex), tri.vertIndex[k]};
        }
    }
    // Sorting brings equal corners together and puts the vertices of each material in one unbroken
    // range.
    std::sort(corners, corners + numCorners, CornerLess);
    // The first pass only counts the distinct pairs, because the new geometry needs its size
    // before it can be filled.
    std::int32_t numNew = 0;
    for (std::size_t i = 0; i < numCorners; ++i) {
        if (i == 0 || CornerLess(corners[i - 1], corners[i])) {
            ++numNew;
        }
    }

    // The flags tell only one set from several, so the exact count is put back into the format.
    GpGeometry* h =
        GpGeometryCreate(numNew, g->numTriangles,
                         g->flags | GpGeometryTexCoordSetsFormat(static_cast<std::uint32_t>(g->numTexCoordSets)));
    auto* newToOld = static_cast<std::int32_t*>(GrMalloc(sizeof(std::int32_t) * (numNew ? numNew : 1)));
    if (!h || !newToOld) {
        GrFree(corners);
        GrFree(newToOld);
        if (h) {
            GpGeometryDestroy(h);
        } else if (newToOld) {
            GpWorldRecordError(grERROROUTOFMEMORY);
        }
        return nullptr;
    }
    GpGeometryLock(h, gpGEOMETRYLOCKALL);
    std::int32_t next = -1;
    for (std::size_t i = 0; i < numCorners; ++i) {
        // The same test as in the counting pass, so next ends at numNew - 1 and newToOld is filled
        // exactly.
        if (i == 0 || CornerLess(corners[i - 1], corners[i])) {
            newToOld[++next] = corners[i].vertex;
        }
        // Undoes the packing: 0x80000005 is corner 2 of triangle 5.
        const std::uint32_t t = corners[i].where & 0x3FFFFFFFu;
        const std::uint32_t k = corners[i].where >> 30;
        h->triangles[t].vertIndex[k] = static_cast<std::uint16_t>(next);
        h->triangles[t].matIndex = static_cast<std::uint16_t>(corners[i].material);
    }
    GrFree(corners);

    // The new geometry already has one target, so only the rest are added.
    bool ok = g->numMorphTargets <= h->numMorphTargets ||
              GpGeometryAddMorphTargets(h, g->numMorphTargets - h->numMorphTargets) >= 0;
    // The copy pairs targets by index, so a source with fewer targets than the new geometry is
    // turned down.
    ok = ok && h->numMorphTargets == g->numMorphTargets;
    for (std::int32_t m = 0; ok && m < g->numMorphTargets; ++m) {
        const GpMorphTarget& from = g->morphTarget[m];
        GpMorphTarget& to = h->morphTarget[m];
        for (std::int32_t v = 0; v < numNew; ++v) {
            // One source vertex may be copied several times, once for each material that uses it.
            to.verts[v] = from.verts[newToOld[v]];
            if (from.normals && to.normals) {
                to.normals[v] = from.normals[newToOld[v]];
            }
        }
        // Computed afresh and not copied, as dropped vertices can make the sphere smaller.
        GpGeometryCalcVertexBoundingSphere(&to, &to.boundingSphere);
    }
    for (std::int32_t v = 0; ok && v < numNew; ++v) {
        if (g->preLitLum && h->preLitLum) {
            h->preLitLum[v] = g->preLitLum[newToOld[v]];
        }
        for (std::int32_t s = 0; s < g->numTexCoordSets; ++s) {
            if (g->texCoords[s] && h->texCoords[s]) {
                h->texCoords[s][v] = g->texCoords[s][newToOld[v]];
            }
        }
    }
    if (ok) {
        // The list made at creation is released before the copy takes its place.
        GpMaterialListDeinitialize(&h->matList);
        ok = GpMaterialListCopy(&h->matList, &g->matList) != nullptr;
    }
    if (ok) {
        // Plugin data travels as raw bytes.
        for (const GrPluginRegistryEntry* e = geometryRegistry.firstRegEntry; e; e = e->nextRegEntry) {
            // No plugin copy callback runs, so until one side is cleared any pointers in this data
            // are held by both geometries.
            std::memcpy(reinterpret_cast<std::uint8_t*>(h) + e->offset,
                        reinterpret_cast<const std::uint8_t*>(g) + e->offset, static_cast<std::size_t>(e->size));
        }
        // The callback sees the finished arrays, but the mesh header is not built yet. The
        // newToOld map is freed right afterwards and must not be kept.
        if (callback) {
            callback(g, h, newToOld, numNew);
        }
    }
    GrFree(newToOld);
    // The new geometry has no mesh header yet, so this unlock builds it.
    if (!ok || !GpGeometryUnlock(h)) {
        GpGeometryDestroy(h);
        return nullptr;
    }
    return h;
}

// Splits by material and passes the plugin data on to the result. The source is neither destroyed
// nor released, so the caller still holds both.
GpGeometry* GpGeometryPostProcess(GpGeometry* geometry, std::uint32_t)
{
    GpGeometry* grouped = GpGeometrySplitVerticesByMaterial(geometry, nullptr);
    if (!grouped) {
        return nullptr;
    }
    // The split copied the plugin data byte for byte: pointers in it now
    // belong to the new geometry alone.
    for (const GrPluginRegistryEntry* e = geometryRegistry.firstRegEntry; e; e = e->nextRegEntry) {
        std::memset(reinterpret_cast<std::uint8_t*>(geometry) + e->offset, 0, static_cast<std::size_t>(e->size));
    }
    // The cleared data is constructed again, so that the later destruction of the source runs the
    // plugin destructors on fresh state.
    GrPluginRegistryInitObject(&geometryRegistry, geometry);
    return grouped;
}

// ---- Streams ------------------------------------------------------------------------------------

namespace {

// Must agree byte for byte with what GpGeometryStreamWrite puts into the struct chunk. For 4
// vertices, 2 triangles, one set, no colours and one target without normals: 16 + (4 + 2) * 8 + 24
// + 48 = 136.
std::uint32_t StructSize(const GpGeometry* g)
{
    if (Native(g)) {
        return kHeadSize + kMorphRecordSize * static_cast<std::uint32_t>(g->numMorphTargets);
    }
    const auto v = static_cast<std::uint32_t>(g->numVertices);
    const auto t = static_cast<std::uint32_t>(g->numTriangles);
    const auto sets = static_cast<std::uint32_t>(g->numTexCoordSets);
    std::uint32_t size = kHeadSize;
    // Without vertices the triangles are not stored either, only their count.
    if (v > 0) {
        size += ((g->flags & gpGEOMETRYPRELIT) ? 4 * v : 0) + (sets * v + t) * 8;
    }
    for (std::int32_t m = 0; m < g->numMorphTargets; ++m) {
        size += kMorphRecordSize;
        if (g->morphTarget[m].verts) {
            size += 12 * v;
        }
        if (g->morphTarget[m].normals) {
            size += 12 * v;
        }
    }
    return size;
}

// Goes to and from the stream as raw bytes. The two flags say whether positions and then normals
// follow the record.
struct MorphRecord {
    GrSphere sphere;
    std::int32_t hasVertices;
    std::int32_t hasNormals;
};
static_assert(sizeof(MorphRecord) == kMorphRecordSize);

// Reads `bytes` of the struct chunk, counting them off what it has left.
bool ReadPart(GrStream* stream, std::uint32_t* left, void* buffer, std::uint64_t bytes)
{
    // Tested before the subtraction, so the remaining count cannot wrap. The size comes in as 64
    // bits, and once it has passed it also fits in 32.
    if (bytes > *left) {
        GpWorldRecordError(grERRORREAD);
        return false;
    }
    *left -= static_cast<std::uint32_t>(bytes);
    return bytes == 0 || GpStreamReadExact(stream, buffer, static_cast<std::uint32_t>(bytes));
}

// The arrays of the struct chunk after its head, into a created geometry.
bool ReadArrays(GrStream* stream, std::uint32_t* left, GpGeometry* g, std::int32_t storedTargets,
                std::uint32_t* materialsNeeded)
{
    *materialsNeeded = 0;
    const auto v = static_cast<std::uint64_t>(g->numVertices);
    if (!Native(g) && v > 0) {
        // The arrays come in the order the writer puts them down: colours, coordinate sets,
        // triangles, then morph targets.
        if (g->preLitLum && !ReadPart(stream, left, g->preLitLum, 4 * v)) {
            return false;
        }
        for (std::int32_t s = 0; s < g->numTexCoordSets; ++s) {
            if (!ReadPart(stream, left, g->texCoords[s], 8 * v)) {
                return false;
            }
        }
        // A triangle takes as many bytes in the stream as in memory: they
        // are read in place and unpacked one by one.
        static_assert(sizeof(GpTriangle) == 8);
        if (g->numTriangles > 0 &&
            !ReadPart(stream, left, g->triangles, 8 * static_cast<std::uint64_t>(g->numTriangles))) {
            return false;
        }
        // In the stream's words the two 16-bit halves of each word stand in
        // the other order: (vertex 0, vertex 1) and (vertex 2, material)
        // come out of a 16-bit rotation of each word.  The same pass finds
        // the largest vertex and how many materials the triangles need.
        auto* words = reinterpret_cast<std::uint32_t*>(g->triangles);
        const std::size_t numWords = 2 * static_cast<std::size_t>(g->numTriangles);
        for (std::size_t i = 0; i < numWords; ++i) {
            // Vertices 1 and 2 are stored as 0x00010002. The rotation gives 0x00020001, whose low
            // half, first in little-endian memory, is vertex 1.
            words[i] = words[i] << 16 | words[i] >> 16;
        }
        std::uint16_t largest = 0;
        std::uint32_t needed = 0;
        for (std::size_t t = 0; t < static_cast<std::size_t>(g->numTriangles); ++t) {
            const GpTriangle& tri = g->triangles[t];
            largest = std::max(largest, std::max(tri.vertIndex[0], std::max(tri.vertIndex[1], tri.vertIndex[2])));
            const std::uint32_t m = tri.matIndex;
            // The highest index plus one: a triangle with material 4 needs a list of at least 5.
            needed = std::max(needed, (m + 1) & 0xFFFF); // no material (0xFFFF) needs none
        }
        *materialsNeeded = needed;
        if (g->numTriangles > 0 && largest >= v) {
            GpWorldRecordError(grERRORREAD);
            return false;
        }
    }
    // Runs over the stored count, not the geometry's own, which is at least one even when the
    // stream holds no targets.
    for (std::int32_t m = 0; m < storedTargets; ++m) {
        MorphRecord record;
        GpMorphTarget& target = g->morphTarget[m];
        if (!ReadPart(stream, left, &record, sizeof record)) {
            return false;
        }
        target.boundingSphere = record.sphere;
        // Data the geometry has no array for is refused, not skipped.
        if ((record.hasVertices && !target.verts) || (record.hasNormals && !target.normals)) {
            GpWorldRecordError(grERRORREAD);
            return false;
        }
        // An array the record does not announce keeps the zeros it was given when the target was
        // added.
        if ((record.hasVertices && !ReadPart(stream, left, target.verts, 12 * v)) ||
            (record.hasNormals && !ReadPart(stream, left, target.normals, 12 * v))) {
            return false;
        }
    }
    return true;
}

} // namespace

// Covers what follows the geometry chunk's own header, since the writer puts this number into that
// header. The three headers counted here belong to the chunks inside: struct, material list and
// plugin data.
std::int32_t GpGeometryStreamGetSize(const GpGeometry* geometry)
{
    return static_cast<std::int32_t>(3 * kGrChunkHeaderSize + StructSize(geometry)) +
           GpMaterialListStreamGetSize(&geometry->matList) + GrPluginRegistryGetSize(&geometryRegistry, geometry);
}

const GpGeometry* GpGeometryStreamWrite(const GpGeometry* g, GrStream* stream)
{
    // The set count is packed back into the format word, as the flags alone would lose any count
    // above two.
    const std::uint32_t head[4] = {
        g->flags | GpGeometryTexCoordSetsFormat(static_cast<std::uint32_t>(g->numTexCoordSets)),
        static_cast<std::uint32_t>(g->numTriangles), static_cast<std::uint32_t>(g->numVertices),
        static_cast<std::uint32_t>(g->numMorphTargets)};
    if (!GrChunkWriteHeader(stream, grCHUNKGEOMETRY, static_cast<std::uint32_t>(GpGeometryStreamGetSize(g)),
                            kGrLibraryVersion, kGrLibraryBuild) ||
        !GrChunkWriteHeader(stream, grCHUNKSTRUCT, StructSize(g), kGrLibraryVersion, kGrLibraryBuild) ||
        !GrStreamWrite(stream, head, sizeof head)) {
        return nullptr;
    }
    // Arrays go down in as few writes as possible (floats are stored as
    // they lie in memory): a memory stream grows by each write's length.
    const auto v = static_cast<std::uint32_t>(g->numVertices);
    if (!Native(g) && v > 0) {
        if (g->preLitLum && !GrStreamWrite(stream, g->preLitLum, 4 * v)) {
            return nullptr;
        }
        for (std::int32_t s = 0; s < g->numTexCoordSets; ++s) {
            if (!GrStreamWrite(stream, g->texCoords[s], 8 * v)) {
                return nullptr;
            }
        }
        // Triangles are repacked through a 32 KB stack buffer. 10000 of them go out in three
        // writes of 4096, 4096 and 1808.
        constexpr std::int32_t kBatch = 4096;
        std::uint32_t words[2 * kBatch];
        for (std::int32_t first = 0; first < g->numTriangles; first += kBatch) {
            const std::int32_t n = std::min(kBatch, g->numTriangles - first);
            for (std::int32_t i = 0; i < n; ++i) {
                const GpTriangle& tri = g->triangles[first + i];
                // The earlier index goes into the high half; ReadArrays reverses this.
                words[2 * i] = std::uint32_t{tri.vertIndex[0]} << 16 | tri.vertIndex[1];
                words[2 * i + 1] = std::uint32_t{tri.vertIndex[2]} << 16 | tri.matIndex;
            }
            if (!GrStreamWrite(stream, words, static_cast<std::uint32_t>(8 * n))) {
                return nullptr;
            }
        }
    }
    for (std::int32_t m = 0; m < g->numMorphTargets; ++m) {
        const GpMorphTarget& target = g->morphTarget[m];
        // Native targets are stored as bare records with both flags zero, which matches the size
        // StructSize gives for them.
        const bool positions = !Native(g) && target.verts;
        const bool normals = !Native(g) && target.normals;
        const MorphRecord record = {target.boundingSphere, positions ? 1 : 0, normals ? 1 : 0};
        if (!GrStreamWrite(stream, &record, sizeof record) ||
            (positions && v > 0 && !GrStreamWrite(stream, target.verts, 12 * v)) ||
            (normals && v > 0 && !GrStreamWrite(stream, target.normals, 12 * v))) {
            return nullptr;
        }
    }
    // The reader looks for the material list first and the plugin data after it, so this order is
    // fixed.
    if (!GpMaterialListStreamWrite(&g->matList, stream) ||
        !GrPluginRegistryWriteDataChunks(&geometryRegistry, stream, g)) {
        return nullptr;
    }
    return g;
}

// Counts are checked against the struct chunk (and the bytes the stream has
// left) before the geometry is made; triangle vertex indices against the
// vertex count as they are read, material indices against the list once it
// is read.
GpGeometry* GpGeometryStreamRead(GrStream* stream)
{
    std::uint32_t length = 0;
    std::uint32_t version = 0;
    // The search begins inside the geometry chunk, whose own header the writer puts ahead of the
    // struct chunk.
    if (!GpChunkFindVersioned(stream, grCHUNKSTRUCT, &length, &version)) {
        return nullptr;
    }
    std::uint32_t left = length;
    std::int32_t head[4];
    GpSurfaceProperties surface = {1.0f, 1.0f, 1.0f};
    // Version 0x34000 still has the 12 bytes of surface properties after the head; 0x34001 does
    // not.
    const bool old = version < kSurfacePropsDroppedVersion;
    if (!ReadPart(stream, &left, head, kHeadSize) || (old && !ReadPart(stream, &left, &surface, kOldSurfaceSize))) {
        return nullptr;
    }
    const auto format = static_cast<std::uint32_t>(head[0]);
    const std::int32_t numTriangles = head[1];
    const std::int32_t numVertices = head[2];
    const std::int32_t numTargets = head[3];
    const std::uint64_t sets = SetCountOfFormat(format);
    if (numTriangles < 0 || numVertices < 0 || numTargets < 0 || sets > kGpMaxTextureCoordinateSets) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }
    const bool native = (format & gpGEOMETRYNATIVE) != 0;
    const auto v = static_cast<std::uint64_t>(numVertices);
    // The least the rest of the chunk must hold. With 4 vertices, 2 triangles, one set, no colours
    // and one target it is 24 + 48 + 48 = 120. Normals are not counted, as only the records tell
    // whether they are there.
    std::uint64_t fixed = kMorphRecordSize * static_cast<std::uint64_t>(numTargets);
    if (!native && v > 0) {
        // Every target of a geometry with vertices carries its positions
        // (what the writer puts down); counting them bounds what the morph
        // targets allocate by what the chunk holds.
        fixed += ((format & gpGEOMETRYPRELIT) ? 4 * v : 0) + (sets * v + static_cast<std::uint64_t>(numTriangles)) * 8 +
                 12 * v * static_cast<std::uint64_t>(numTargets);
    }
    // The chunk's length is itself read from the stream, so the bytes really left are checked as
    // well.
    if (fixed > left || fixed > GpStreamBytesLeft(stream)) {
        GpWorldRecordError(grERRORREAD);
        return nullptr;
    }

    // With vertices every array is overwritten by the stream.  Without, the
    // stream holds no triangles and none are made: the count alone (which
    // nothing in the stream bounds) is kept.
    GpGeometry* g = CreateGeometry(numVertices, numTriangles, format,
                                   native             ? Arrays::Filled
                                   : numVertices == 0 ? Arrays::NoTriangles
                                                      : Arrays::Overwritten);
    if (!g) {
        return nullptr;
    }
    // Creation already made the first target. A stored count of zero therefore still leaves one,
    // with zeroed data.
    bool ok = numTargets <= 1 || GpGeometryAddMorphTargets(g, numTargets - 1) >= 0;
    std::uint32_t materialsNeeded = 0;
    // Whatever the struct chunk holds beyond the known arrays is skipped, so the next search
    // starts at its end.
    ok = ok && ReadArrays(stream, &left, g, numTargets, &materialsNeeded) && GpStreamSkipBytes(stream, left);
    if (ok) {
        ok = GpChunkFindVersioned(stream, grCHUNKMATLIST, nullptr, nullptr);
    }
    if (ok) {
        // Old chunks keep the surface properties on the geometry; the
        // materials read under them take them as their defaults.
        if (old) {
            // The default is shared state that outlives this call. It is therefore put back below
            // whether or not the list could be read.
            GpMaterialSetDefaultSurfaceProperties(&surface);
        }
        ok = GpMaterialListStreamRead(stream, &g->matList) != nullptr;
        if (old) {
            GpMaterialSetDefaultSurfaceProperties(nullptr);
        }
    }
    // This has to come before the mesh is built, because the builder gets the triangles together
    // with this list.
    if (ok && materialsNeeded > static_cast<std::uint32_t>(g->matList.numMaterials)) {
        GpWorldRecordError(grERRORREAD);
        ok = false;
    }
    ok = ok && GrPluginRegistryReadDataChunks(&geometryRegistry, stream, g) != nullptr;
    // A mesh header may already be in place by now, set while the plugin data was read; only a
    // missing one is built.
    ok = ok && (g->mesh || BuildMesh(g));
    if (!ok) {
        // Once CreateGeometry has succeeded the plugin data is constructed, so the full release is
        // right for a failure at any later step.
        FreeGeometry(g);
        return nullptr;
    }
    return g;
}

// ---- Registry and module ------------------------------------------------------------------------

std::int32_t GpGeometryRegisterPlugin(std::int32_t size, std::uint32_t pluginID, GrPluginObjectConstructor constructCB,
                                      GrPluginObjectDestructor destructCB, GrPluginObjectCopy copyCB)
{
    // Plugin data lies inside the geometry's own allocation, so a registration changes the record
    // size CreateGeometry uses.
    return GrPluginRegistryAddPlugin(&geometryRegistry, size, pluginID, constructCB, destructCB, copyCB);
}

std::int32_t GpGeometryRegisterPluginStream(std::uint32_t pluginID, GrPluginDataChunkReadCallBack readCB,
                                            GrPluginDataChunkWriteCallBack writeCB,
                                            GrPluginDataChunkGetSizeCallBack getSizeCB)
{
    // These callbacks come into play through the registry when a geometry is measured, written or
    // read.
    return GrPluginRegistryAddPluginStream(&geometryRegistry, pluginID, readCB, writeCB, getSizeCB);
}

std::int32_t GpGeometryGetPluginOffset(std::uint32_t pluginID)
{
    // The offset counts bytes from the start of the geometry; the split adds it to the record's
    // address in the same way.
    return GrPluginRegistryGetPluginOffset(&geometryRegistry, pluginID);
}

GrPluginRegistry* GpGeometryGetRegistry() { return &geometryRegistry; }

std::int32_t GpGeometryModuleDataSize() { return static_cast<std::int32_t>(sizeof(GeometryModule)); }

void* GpGeometryModuleOpen(void* instance, std::int32_t, std::int32_t)
{
    // The count lives in this module and not in the instance, which is passed through untouched.
    ++gOpenCount;
    return instance;
}

void* GpGeometryModuleClose(void* instance, std::int32_t, std::int32_t)
{
    --gOpenCount;
    return instance;
}
