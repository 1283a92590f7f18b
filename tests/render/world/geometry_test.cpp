// Geometry: creation rules, morph targets, locks and meshes, bounding
// spheres, splitting vertices by material, and geometry chunks (old and
// current versions, corrupt ones refused with nothing left allocated).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "render/world/geometry.h"
#include "render/world/gtgeometry.h"
#include "render/world/material.h"
#include "tests/render/world/world_fixture.h"

namespace {

// Checks geometry calls and the chunk format on geometries small enough for every expected index,
// reference count and byte offset to be worked out by hand. A typical test creates a geometry,
// fills its arrays and triangles, unlocks it where a mesh is wanted, and destroys it together with
// the test's own material references. Streams made by GpGeometryStreamWrite start with a geometry
// header, so their readers call GpChunkFindVersioned before GpGeometryStreamRead. GeometryBody
// starts one level lower, at the struct chunk, and goes straight to GpGeometryStreamRead; the
// corrupt cases mostly reuse it with one word changed.
class Geometry : public WorldTest {};

TEST_F(Geometry, TheFormatDecidesTheTextureCoordinateSets)
{
    // `sets` below 0 means creation must fail; otherwise `sets` and `flags` are what the new
    // geometry must report, which can differ from the `format` passed in.
    struct Case {
        const char* name;
        std::uint32_t format;
        std::int32_t sets;
        std::uint32_t flags;
    };
    // The resulting flags carry no set count: one set shows as bit 2 and several as bit 7, never
    // both. Asking for 5 sets plus bit 2 therefore gives 5 sets and bit 7 alone.
    const Case cases[] = {
        {"none", gpGEOMETRYPRELIT, 0, gpGEOMETRYPRELIT},
        {"bit 2: one set", gpGEOMETRYTEXTURED, 1, gpGEOMETRYTEXTURED},
        {"bit 7 without a count: two, bit 2 dropped", gpGEOMETRYTEXTURED2 | gpGEOMETRYTEXTURED, 2, gpGEOMETRYTEXTURED2},
        {"explicit count 1 sets bit 2", GpGeometryTexCoordSetsFormat(1), 1, gpGEOMETRYTEXTURED},
        {"explicit count 5", GpGeometryTexCoordSetsFormat(5) | gpGEOMETRYTEXTURED, 5, gpGEOMETRYTEXTURED2},
        {"bits 25-27 kept, bits 8-15 dropped", 0x0E000000u | 0x700u, 0, 0x0E000000u},
        {"more than eight sets refused", GpGeometryTexCoordSetsFormat(0xF0), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpGeometry* g = GpGeometryCreate(3, 1, c.format);
        if (c.sets < 0) {
            EXPECT_EQ(g, nullptr);
            EXPECT_EQ(TakeError().errorCode, grERRORBADARGUMENT);
            continue;
        }
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->numTexCoordSets, c.sets);
        EXPECT_EQ(g->flags, c.flags);
        // Walks all the slots, not just the used ones, so that a slot past the count must be null
        // as well.
        for (int s = 0; s < kGpMaxTextureCoordinateSets; ++s) {
            EXPECT_EQ(g->texCoords[s] != nullptr, s < c.sets) << "set " << s;
        }
        EXPECT_EQ(g->preLitLum != nullptr, (c.flags & gpGEOMETRYPRELIT) != 0);
        // A new triangle must hold the no-material mark, since index 0 would already name the
        // first entry of the material list.
        EXPECT_EQ(g->triangles[0].matIndex, kGpNoMaterial);
        GpGeometryDestroy(g);
    }
}

TEST_F(Geometry, TheOptimiserHandsTheGeometryBack)
{
    GpGeometry* g = GpGeometryCreate(3, 1, 0);
    // The result is the same pointer and not a copy, so there is still just one geometry to
    // destroy.
    EXPECT_EQ(GtGeometryOptimize(g), g);
    EXPECT_EQ(GtGeometryOptimize(nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORBADARGUMENT); // a general code: stored without the plugin id
    GpGeometryDestroy(g);
}

TEST_F(Geometry, CountsOutOfRangeAreRefused)
{
    // 0x10000 is one more than the largest vertex count accepted; 0xFFFF below is the limit itself
    // and must succeed. Triangles keep their vertex indices in 16 bits.
    EXPECT_EQ(GpGeometryCreate(0x10000, 1, 0), nullptr);
    const GrError e = TakeError();
    EXPECT_EQ(e.pluginID, 2);
    EXPECT_EQ(e.errorCode, 6);
    EXPECT_EQ(GpGeometryCreate(-1, 1, 0), nullptr);
    EXPECT_EQ(GpGeometryCreate(1, -1, 0), nullptr);
    GpGeometry* g = GpGeometryCreate(0xFFFF, 0, 0);
    ASSERT_NE(g, nullptr);
    GpGeometryDestroy(g);
    TakeError();
}

// New targets start zeroed; the existing ones keep their data when the
// block grows.
TEST_F(Geometry, MorphTargetsKeepTheirDataWhenMoreAreAdded)
{
    GpGeometry* g = GpGeometryCreate(2, 0, gpGEOMETRYNORMALS);
    ASSERT_NE(g, nullptr);
    g->morphTarget[0].verts[1] = GrV3d{1, 2, 3};
    g->morphTarget[0].normals[0] = GrV3d{0, 0, 1};
    // The return value is the index of the first new target, not the new total: one target exists,
    // two are added, so the call gives 1 and the count becomes 3.
    EXPECT_EQ(GpGeometryAddMorphTargets(g, 2), 1);
    ASSERT_EQ(g->numMorphTargets, 3);
    // Read through g->morphTarget again because growing may move the block; a target pointer kept
    // from before the call could dangle.
    EXPECT_EQ(g->morphTarget[0].verts[1].z, 3.0f);
    EXPECT_EQ(g->morphTarget[0].normals[0].z, 1.0f);
    for (int m = 1; m < 3; ++m) {
        EXPECT_EQ(g->morphTarget[m].parentGeom, g);
        EXPECT_EQ(g->morphTarget[m].verts[1].y, 0.0f);
        // Each target needs arrays of its own; if they were shared, writing one pose would change
        // another.
        EXPECT_NE(g->morphTarget[m].verts, g->morphTarget[0].verts);
        EXPECT_NE(g->morphTarget[m].normals, nullptr);
    }
    GpGeometryDestroy(g);
}

// Centre: the middle of the box; radius: the largest distance, x 1.001.
TEST_F(Geometry, TheBoundingSphereIsTheBoxCentreAndTheFarthestVertex)
{
    GpGeometry* g = GpGeometryCreate(3, 0, 0);
    g->morphTarget[0].verts[0] = GrV3d{0, 0, 0};
    g->morphTarget[0].verts[1] = GrV3d{2, 0, 0};
    g->morphTarget[0].verts[2] = GrV3d{0, 4, 0};
    GrSphere s;
    // The box runs from (0,0,0) to (2,4,0), so its centre is (1,2,0). Each of the three vertices
    // lies sqrt(1 + 4), about 2.236, from it, and the factor 1.001 makes the radius about 2.238.
    GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &s);
    EXPECT_FLOAT_EQ(s.center.x, 1.0f);
    EXPECT_FLOAT_EQ(s.center.y, 2.0f);
    EXPECT_FLOAT_EQ(s.center.z, 0.0f);
    EXPECT_FLOAT_EQ(s.radius, std::sqrt(5.0f) * 1.001f);
    GpGeometryDestroy(g);
}

TEST_F(Geometry, LockingThePolygonsDropsTheMeshAndUnlockBuildsIt)
{
    GpMaterial* m = GpMaterialCreate();
    GpGeometry* g = GpGeometryCreate(3, 1, 0);
    GpGeometryTriangleSetVertexIndices(g, 0, 0, 1, 2);
    ASSERT_NE(GpGeometryTriangleSetMaterial(g, 0, m), nullptr);
    EXPECT_EQ(g->matList.numMaterials, 1);
    // One reference is the test's own, the other belongs to the geometry's material list.
    EXPECT_EQ(m->refCount, 2);
    ASSERT_NE(GpGeometryUnlock(g), nullptr);
    ASSERT_NE(g->mesh, nullptr);
    EXPECT_EQ(g->mesh->numMeshes, 1);
    // A vertex lock leaves the mesh in place, because the mesh depends on indices and materials
    // and not on positions. Only the polygon lock that follows drops it.
    GpGeometryLock(g, gpGEOMETRYLOCKVERTICES);
    EXPECT_NE(g->mesh, nullptr);
    GpGeometryLock(g, gpGEOMETRYLOCKPOLYGONS);
    EXPECT_EQ(g->mesh, nullptr);
    // The lock bits add up over both calls; the second lock does not replace the first.
    EXPECT_EQ(g->lockedSinceLastInst, gpGEOMETRYLOCKVERTICES | gpGEOMETRYLOCKPOLYGONS);
    ASSERT_NE(GpGeometryUnlock(g), nullptr);
    EXPECT_NE(g->mesh, nullptr);

    GpGeometryTriangleSetMaterial(g, 0, nullptr);
    EXPECT_EQ(g->triangles[0].matIndex, kGpNoMaterial);
    std::uint16_t v1 = 0;
    std::uint16_t v3 = 0;
    // An index the caller doesn't want may be passed as null, as the second one is here.
    GpGeometryTriangleGetVertexIndices(g, 0, &v1, nullptr, &v3);
    EXPECT_EQ(v1, 0);
    EXPECT_EQ(v3, 2);
    GpGeometryDestroy(g);
    EXPECT_EQ(m->refCount, 1);
    GpMaterialDestroy(m);
}

// Vertex 1 and 2 are shared by triangles of materials 0 and 1: they are
// split, one vertex per (material, vertex) pair, numbered by material then
// old vertex.
TEST_F(Geometry, SplittingGivesEachMaterialItsOwnVertices)
{
    GpMaterial* a = GpMaterialCreate();
    GpMaterial* b = GpMaterialCreate();
    // Each array gets values computed from the vertex number, so after the split any new vertex
    // shows which old one it was copied from, and a mix-up in a single array is noticed.
    GpGeometry* g = GpGeometryCreate(4, 2, gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED | gpGEOMETRYNORMALS);
    for (std::uint16_t v = 0; v < 4; ++v) {
        g->morphTarget[0].verts[v] = GrV3d{float(v), 10.0f * v, 0};
        g->morphTarget[0].normals[v] = GrV3d{0, 0, float(v)};
        g->preLitLum[v] = GrRGBA{static_cast<std::uint8_t>(v), 0, 0, 255};
        g->texCoords[0][v] = GrTexCoords{0.5f * v, 0};
    }
    GpGeometryTriangleSetVertexIndices(g, 0, 0, 1, 2);
    GpGeometryTriangleSetVertexIndices(g, 1, 2, 1, 3);
    GpGeometryTriangleSetMaterial(g, 0, a);
    GpGeometryTriangleSetMaterial(g, 1, b);
    GpGeometryUnlock(g);

    // Static because the callback is a lambda without captures and can reach no local variable;
    // cleared so that a repeated run starts empty.
    static std::vector<std::int32_t> table;
    table.clear();
    GpGeometry* h = GpGeometrySplitVerticesByMaterial(g, [](GpGeometry*, GpGeometry*, const std::int32_t* newToOld,
                                                            std::int32_t n) { table.assign(newToOld, newToOld + n); });
    ASSERT_NE(h, nullptr);
    // Material 0: old 0, 1, 2 -> new 0, 1, 2; material 1: old 1, 2, 3 -> new 3, 4, 5.
    EXPECT_EQ(table, (std::vector<std::int32_t>{0, 1, 2, 1, 2, 3}));
    ASSERT_EQ(h->numVertices, 6);
    EXPECT_EQ(h->triangles[0].vertIndex[0], 0);
    EXPECT_EQ(h->triangles[0].vertIndex[2], 2);
    // Triangle 1 was 2, 1, 3. Under material 1 these become 4, 3, 5, so the corner order, and with
    // it the winding, is kept.
    EXPECT_EQ(h->triangles[1].vertIndex[0], 4);
    EXPECT_EQ(h->triangles[1].vertIndex[1], 3);
    EXPECT_EQ(h->triangles[1].vertIndex[2], 5);
    EXPECT_EQ(h->triangles[1].matIndex, 1);
    for (int v = 0; v < 6; ++v) {
        const int old = table[static_cast<std::size_t>(v)];
        EXPECT_EQ(h->morphTarget[0].verts[v].y, 10.0f * old);
        EXPECT_EQ(h->morphTarget[0].normals[v].z, float(old));
        EXPECT_EQ(h->preLitLum[v].red, old);
        EXPECT_EQ(h->texCoords[0][v].u, 0.5f * old);
    }
    EXPECT_EQ(h->matList.numMaterials, 2);
    // Three holders: the test, the source's material list and the new geometry's list. The split
    // takes its own references, so either geometry can be destroyed first.
    EXPECT_EQ(a->refCount, 3);
    // The new geometry arrives with its mesh built; the test never unlocks it.
    ASSERT_NE(h->mesh, nullptr);
    EXPECT_EQ(h->mesh->numMeshes, 2);
    // The old y values run from 0 to 30, so the middle of the box is at 15.
    EXPECT_FLOAT_EQ(h->morphTarget[0].boundingSphere.center.y, 15.0f);
    EXPECT_EQ(g->numVertices, 4) << "the source is left as it was";
    GpGeometryDestroy(h);
    GpGeometryDestroy(g);
    GpMaterialDestroy(a);
    GpMaterialDestroy(b);
}

// Without vertices nothing but the head and the morph records is written,
// even with triangles.
TEST_F(Geometry, AGeometryWithoutVerticesWritesNoArrays)
{
    GpGeometry* g = GpGeometryCreate(0, 5, gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED);
    ASSERT_NE(g, nullptr);
    GpGeometryUnlock(g);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpGeometryStreamWrite(g, s) != nullptr; });
    EXPECT_EQ(WordAt(bytes, 12), grCHUNKSTRUCT);
    // 16 bytes of head (flags and the triangle, vertex and morph-target counts) plus 24 for one
    // morph record: a 16-byte sphere and two words telling whether positions and normals follow.
    // The five triangles add nothing.
    EXPECT_EQ(WordAt(bytes, 16), 16u + 24u);
    // GpGeometryStreamGetSize leaves out the geometry chunk's own 12-byte header.
    EXPECT_EQ(bytes.size(), 12u + static_cast<std::size_t>(GpGeometryStreamGetSize(g)));
    GpGeometry* read = ReadFromMemory(bytes, [](GrStream* s) {
        EXPECT_TRUE(GpChunkFindVersioned(s, grCHUNKGEOMETRY, nullptr, nullptr));
        return GpGeometryStreamRead(s);
    });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->numTriangles, 5);
    EXPECT_EQ(read->numVertices, 0);
    EXPECT_EQ(read->triangles, nullptr) << "nothing in the stream to fill them with";
    GpGeometryDestroy(read);
    GpGeometryDestroy(g);
}

// Without vertices a triangle count is all the stream says of the
// triangles; whatever mesh comes with it (here a line list of two indices
// for a thousand triangles), the chunk reads back and writes the same bytes.
TEST_F(Geometry, AGeometryWithoutVerticesWritesBackWhatItRead)
{
    GpGeometry* g = GpGeometryCreate(0, 1000, gpGEOMETRYPOSITIONS);
    // The old header has to go before the pointer is overwritten, or nothing would be left to free
    // it by.
    GpMeshHeaderDestroy(g->mesh);
    // Header, one mesh record and two indices share a single block, so the size has to cover all
    // three.
    g->mesh = GpMeshHeaderAllocate(sizeof(GpMeshHeader) + sizeof(GpMesh) + 2 * sizeof(std::uint16_t));
    *g->mesh = GpMeshHeader{gpMESHHEADERLINELIST, 1, 1, 2, 0};
    // The indices start right behind the only mesh record; with more meshes they would start
    // behind the last one.
    auto* indices = reinterpret_cast<std::uint16_t*>(GpMeshHeaderGetMeshes(g->mesh) + 1);
    indices[0] = 7;
    indices[1] = 9;
    *GpMeshHeaderGetMeshes(g->mesh) = GpMesh{indices, 2, nullptr};
    auto write = [](const GpGeometry* geometry) {
        return WriteToMemory([&](GrStream* s) { return GpGeometryStreamWrite(geometry, s) != nullptr; });
    };
    const std::vector<std::uint8_t> bytes = write(g);
    GpGeometry* read = ReadFromMemory(bytes, [](GrStream* s) {
        EXPECT_TRUE(GpChunkFindVersioned(s, grCHUNKGEOMETRY, nullptr, nullptr));
        return GpGeometryStreamRead(s);
    });
    ASSERT_NE(read, nullptr);
    // Comparing the second writing with the first covers the triangle count, the mesh flags and
    // the indices at once, without listing fields.
    EXPECT_EQ(write(read), bytes);
    GpGeometryDestroy(read);
    GpGeometryDestroy(g);
}

// A hand-made geometry chunk body: one triangle over three vertices, one
// morph target with positions, and a material list of `materials` plain
// materials whose chunks carry diffuse 0.25.
std::vector<std::uint8_t> GeometryBody(std::uint32_t version, std::uint32_t triangleWord0, std::uint32_t triangleWord1,
                                       int materials, std::int32_t numTriangles = 1)
{
    std::vector<std::uint8_t> body;
    // Versions below 0x34001 have three more floats between the head and the triangles, which
    // shifts everything after them by 12 bytes.
    const bool old = version < 0x34001;
    // Head 16, triangles 8 each, morph record 24, three positions of 12 bytes. One triangle gives
    // 84 bytes in the current layout and 96 in the old one.
    const std::uint32_t structSize = 16 + (old ? 12 : 0) + 8 * static_cast<std::uint32_t>(numTriangles) + 24 + 36;
    AppendHeader(body, grCHUNKSTRUCT, structSize, version);
    AppendWord(body, gpGEOMETRYPOSITIONS);
    AppendWord(body, static_cast<std::uint32_t>(numTriangles));
    AppendWord(body, 3);
    AppendWord(body, 1);
    if (old) {
        AppendWord(body, 0x3F000000u); // 0.5 0.5 0.5
        AppendWord(body, 0x3F000000u);
        AppendWord(body, 0x3F000000u);
    }
    for (std::int32_t t = 0; t < numTriangles; ++t) {
        // Each word packs two 16-bit values, high half first: vertices 0 and 1, then vertex 2 and
        // the material index. 0x00000001 with 0x00020000 is triangle 0, 1, 2 with material 0.
        AppendWord(body, triangleWord0);
        AppendWord(body, triangleWord1);
    }
    for (int i = 0; i < 4; ++i) {
        AppendWord(body, 0); // sphere
    }
    // Positions follow, normals do not; the two words must agree with the flags and with the data
    // after them.
    AppendWord(body, 1);
    AppendWord(body, 0);
    for (int i = 0; i < 9; ++i) {
        AppendWord(body, 0x3F800000u);
    }
    // Built apart from the body because the list's header, which comes first, needs the finished
    // size.
    std::vector<std::uint8_t> list;
    AppendHeader(list, grCHUNKSTRUCT, static_cast<std::uint32_t>(4 + 4 * materials));
    AppendWord(list, static_cast<std::uint32_t>(materials));
    for (int i = 0; i < materials; ++i) {
        // -1 marks an entry whose material has a chunk of its own after the struct; a value of 0
        // or more would point back to an earlier entry.
        AppendWord(list, 0xFFFFFFFFu);
    }
    for (int i = 0; i < materials; ++i) {
        std::vector<std::uint8_t> m;
        AppendHeader(m, grCHUNKSTRUCT, 28);
        // The last three words are ambient 1.0, specular 1.0 and diffuse 0.25. Diffuse differs
        // from both the 0.5 in an old struct and the default 1.0, so a test can tell where the
        // value came from.
        for (std::uint32_t w : {0u, 0xFFFFFFFFu, 0u, 0u, 0x3F800000u, 0x3F800000u, 0x3E800000u}) {
            AppendWord(m, w);
        }
        AppendHeader(m, grCHUNKEXTENSION, 0);
        AppendHeader(list, grCHUNKMATERIAL, static_cast<std::uint32_t>(m.size()));
        list.insert(list.end(), m.begin(), m.end());
    }
    AppendHeader(body, grCHUNKMATLIST, static_cast<std::uint32_t>(list.size()), version);
    body.insert(body.end(), list.begin(), list.end());
    // The empty extension brings no mesh, so the reader has to build one itself.
    AppendHeader(body, grCHUNKEXTENSION, 0);
    return body;
}

// A version-0x33000 struct carries 12 bytes of surface properties; the
// materials keep the ones of their own chunks, and the module defaults are
// back to 1.0 afterwards.
TEST_F(Geometry, OldChunksCarrySurfacePropertiesAndCurrentOnesDoNot)
{
    for (std::uint32_t version : {0x33000u, 0x35000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << version);
        GpGeometry* g = ReadFromMemory(GeometryBody(version, 0x00000001u, 0x00020000u, 1), GpGeometryStreamRead);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->triangles[0].vertIndex[1], 1);
        EXPECT_EQ(g->triangles[0].vertIndex[2], 2);
        EXPECT_EQ(g->triangles[0].matIndex, 0);
        EXPECT_EQ(g->morphTarget[0].verts[2].z, 1.0f);
        ASSERT_EQ(g->matList.numMaterials, 1);
        EXPECT_EQ(g->matList.materials[0]->surfaceProps.diffuse, 0.25f);
        ASSERT_NE(g->mesh, nullptr) << "built when the stream brings none";
        GpGeometryDestroy(g);
        // A material created after the read shows the module defaults: had the 0.5 from the old
        // struct stayed in force, its ambient would not be 1.0.
        GpMaterial* fresh = GpMaterialCreate();
        EXPECT_EQ(fresh->surfaceProps.ambient, 1.0f);
        GpMaterialDestroy(fresh);
        TakeError();
    }
}

TEST_F(Geometry, CorruptChunksAreRefusedWithNothingLeftBehind)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
    };
    std::vector<std::uint8_t> hugeTriangles = GeometryBody(0x35000, 0x00000001u, 0x00020000u, 1);
    // Offsets count from the struct's 12-byte header: flags at 12, triangles at 16, vertices at
    // 20, morph targets at 24. At 8 bytes a triangle this count also overflows a 32-bit size.
    PutWord(hugeTriangles, 16, 0x7FFFFFFF);
    std::vector<std::uint8_t> manyTargets = GeometryBody(0x35000, 0x00000001u, 0x00020000u, 1);
    PutWord(manyTargets, 24, 5000);
    std::vector<std::uint8_t> manySets = GeometryBody(0x35000, 0x00000001u, 0x00020000u, 1);
    PutWord(manySets, 12, gpGEOMETRYPOSITIONS | GpGeometryTexCoordSetsFormat(9));
    // Without vertices the struct holds no triangles: the count alone would
    // ask for 2 GB.
    std::vector<std::uint8_t> bareTriangles;
    // The length is exactly right for a head and one morph record without vertices, so comparing
    // sizes cannot expose the count. The body ends here, with no material list.
    AppendHeader(bareTriangles, grCHUNKSTRUCT, 16 + 24);
    for (std::uint32_t w : {std::uint32_t{gpGEOMETRYPOSITIONS}, 0x10000000u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u}) {
        AppendWord(bareTriangles, w);
    }
    std::vector<std::uint8_t> normalsWithout = GeometryBody(0x35000, 0x00000001u, 0x00020000u, 1);
    // Skips the struct header, the head, the one triangle, then the sphere and the has-positions
    // word (16 + 4). The sum, 56, holds only for the current layout; an old body would need 12
    // more.
    PutWord(normalsWithout, 12 + 16 + 8 + 20, 1); // has-normals on a geometry without normals
    const Case cases[] = {
        {"vertex index beyond the vertices", GeometryBody(0x35000, 0x00000003u, 0x00020000u, 1)},
        {"material index beyond the list", GeometryBody(0x35000, 0x00000001u, 0x00020001u, 1)},
        {"triangle count beyond the struct", hugeTriangles},
        {"morph-target count beyond the struct", manyTargets},
        {"more than eight coordinate sets", manySets},
        {"normals the geometry has no room for", normalsWithout},
        {"version too old", GeometryBody(0x30000, 0x00000001u, 0x00020000u, 1)},
        {"many triangles without vertices", bareTriangles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long live = testMemory.live;
        // Reset for each case, so the limit below applies to this read alone and not to the
        // largest block of an earlier one.
        testMemory.largest = 0;
        EXPECT_EQ(ReadFromMemory(c.body, GpGeometryStreamRead), nullptr);
        EXPECT_EQ(testMemory.live, live);
        EXPECT_LT(testMemory.largest, 1u << 20) << "nothing near the size the counts claim is allocated";
        TakeError();
    }
    // Without material the index 0xFFFF is allowed.
    GpGeometry* g = ReadFromMemory(GeometryBody(0x35000, 0x00000001u, 0x0002FFFFu, 0), GpGeometryStreamRead);
    ASSERT_NE(g, nullptr);
    GpGeometryDestroy(g);
}

} // namespace
