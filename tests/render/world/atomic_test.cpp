// Atomics and the model format: a textured, pre-lit, two-target geometry on
// an atomic written as an atomic chunk and read back whole; every cut of
// that stream refused with nothing left allocated; world bounding spheres;
// the right to render; clumps and their members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/clump.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "render/world/worldobj.h"
#include "tests/render/world/world_fixture.h"

namespace {

class Atomic : public WorldTest {
protected:
    // Two quads side by side (vertices 0-5, triangles 0-3): the left quad
    // of material `red`, the right one of `blue`, both materials textured
    // with the same "bricks"; pre-lit colours, one UV set, normals and two
    // morph targets (the second one raised by 1 in z).
    GpGeometry* MakeModel()
    {
        bricks_ = NamedTexture("bricks");
        red_ = GpMaterialCreate();
        blue_ = GpMaterialCreate();
        red_->color = GrRGBA{255, 0, 0, 255};
        blue_->color = GrRGBA{0, 0, 255, 255};
        GpMaterialSetTexture(red_, bricks_);
        GpMaterialSetTexture(blue_, bricks_);
        GpGeometry* g = GpGeometryCreate(
            6, 4, gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPOSITIONS);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(GpGeometryAddMorphTargets(g, 1), 1);
        for (std::uint16_t v = 0; v < 6; ++v) {
            const float x = float(v / 2);
            const float y = float(v % 2);
            for (int m = 0; m < 2; ++m) {
                g->morphTarget[m].verts[v] = GrV3d{x, y, float(m)};
                g->morphTarget[m].normals[v] = GrV3d{0, 0, -1};
            }
            g->preLitLum[v] = GrRGBA{static_cast<std::uint8_t>(40 * v), 7, 9, 255};
            g->texCoords[0][v] = GrTexCoords{x / 2, y};
        }
        const std::uint16_t tris[4][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}};
        for (int t = 0; t < 4; ++t) {
            GpGeometryTriangleSetVertexIndices(g, t, tris[t][0], tris[t][1], tris[t][2]);
            GpGeometryTriangleSetMaterial(g, t, t < 2 ? red_ : blue_);
        }
        for (int m = 0; m < 2; ++m) {
            GpGeometryCalcVertexBoundingSphere(&g->morphTarget[m], &g->morphTarget[m].boundingSphere);
        }
        EXPECT_NE(GpGeometryUnlock(g), nullptr);
        return g;
    }

    void ReleaseModel()
    {
        GpMaterialDestroy(red_);
        GpMaterialDestroy(blue_);
        GrTextureDestroy(bricks_);
    }

    GrTexture* bricks_ = nullptr;
    GpMaterial* red_ = nullptr;
    GpMaterial* blue_ = nullptr;
};

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(b, b + n);
}

GpAtomic* ReadAtomic(GrStream* stream)
{
    std::uint32_t length = 0;
    if (!GpChunkFindVersioned(stream, gpCHUNKATOMIC, &length, nullptr)) {
        return nullptr;
    }
    return GpAtomicStreamRead(stream);
}

TEST_F(Atomic, AModelWrittenAsAnAtomicChunkReadsBackWhole)
{
    GpGeometry* g = MakeModel();
    GrFrame* frame = GrFrameCreate();
    GpAtomic* atomic = GpAtomicCreate();
    ASSERT_NE(atomic, nullptr);
    GpAtomicSetFrame(atomic, frame);
    GpAtomicSetGeometry(atomic, g, 0);
    atomic->object.object.flags = gpATOMICRENDER;

    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpAtomicStreamWrite(atomic, s) != nullptr; });
    ASSERT_EQ(bytes.size(), 12u + static_cast<std::size_t>(GpAtomicStreamGetSize(atomic)));
    EXPECT_EQ(WordAt(bytes, 0), gpCHUNKATOMIC);
    EXPECT_EQ(WordAt(bytes, 12), grCHUNKSTRUCT);
    EXPECT_EQ(WordAt(bytes, 16), 16u);
    EXPECT_EQ(WordAt(bytes, 32), gpATOMICRENDER);
    // Each material is streamed once, each with its texture chunk; one
    // binary mesh rides in the geometry's extension.
    EXPECT_EQ(FindChunks(bytes, grCHUNKMATERIAL).size(), 2u);
    EXPECT_EQ(FindChunks(bytes, grCHUNKTEXTURE).size(), 2u);
    EXPECT_EQ(FindChunks(bytes, 0x50E).size(), 1u);

    GpAtomic* read = ReadFromMemory(bytes, ReadAtomic);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->object.object.flags, gpATOMICRENDER);
    EXPECT_EQ(read->object.frame, nullptr) << "frames are not part of the chunk";
    GpGeometry* h = read->geometry;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->refCount, 1) << "the atomic holds the only reference";
    EXPECT_EQ(h->flags, g->flags);
    EXPECT_EQ(h->numVertices, 6);
    EXPECT_EQ(h->numTriangles, 4);
    EXPECT_EQ(h->numMorphTargets, 2);
    EXPECT_EQ(h->numTexCoordSets, 1);
    EXPECT_EQ(Bytes(h->preLitLum, 6 * 4), Bytes(g->preLitLum, 6 * 4));
    EXPECT_EQ(Bytes(h->texCoords[0], 6 * 8), Bytes(g->texCoords[0], 6 * 8));
    EXPECT_EQ(Bytes(h->triangles, 4 * 8), Bytes(g->triangles, 4 * 8));
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(Bytes(h->morphTarget[m].verts, 6 * 12), Bytes(g->morphTarget[m].verts, 6 * 12));
        EXPECT_EQ(Bytes(h->morphTarget[m].normals, 6 * 12), Bytes(g->morphTarget[m].normals, 6 * 12));
        EXPECT_EQ(Bytes(&h->morphTarget[m].boundingSphere, 16), Bytes(&g->morphTarget[m].boundingSphere, 16));
    }
    EXPECT_EQ(Bytes(&read->boundingSphere, 16), Bytes(&g->morphTarget[0].boundingSphere, 16));

    // The two materials come back distinct, sharing the one texture.
    ASSERT_EQ(h->matList.numMaterials, 2);
    GpMaterial* r0 = h->matList.materials[0];
    GpMaterial* r1 = h->matList.materials[1];
    EXPECT_NE(r0, r1);
    EXPECT_EQ(r0->color.red, 255);
    EXPECT_EQ(r1->color.blue, 255);
    EXPECT_EQ(r0->texture, bricks_);
    EXPECT_EQ(r1->texture, bricks_);

    // The mesh header came from the stream: one mesh per material, the
    // same indices as the one written.
    ASSERT_NE(h->mesh, nullptr);
    ASSERT_EQ(h->mesh->numMeshes, 2);
    EXPECT_EQ(h->mesh->flags, g->mesh->flags);
    EXPECT_EQ(h->mesh->totalIndicesInMesh, g->mesh->totalIndicesInMesh);
    for (int m = 0; m < 2; ++m) {
        const GpMesh& got = GpMeshHeaderGetMeshes(h->mesh)[m];
        const GpMesh& want = GpMeshHeaderGetMeshes(g->mesh)[m];
        EXPECT_EQ(got.material, h->matList.materials[GpMaterialListFindMaterialIndex(&g->matList, want.material)]);
        EXPECT_EQ(std::vector<std::uint16_t>(got.indices, got.indices + got.numIndices),
                  std::vector<std::uint16_t>(want.indices, want.indices + want.numIndices));
    }

    // Destroying the atomic destroys the geometry and releases its
    // materials; the fixture checks nothing leaks.
    GpAtomicDestroy(read);
    GpAtomicDestroy(atomic);
    GpGeometryDestroy(g);
    GrFrameDestroy(frame);
    ReleaseModel();
}

// Every prefix of a good stream is refused, and nothing stays allocated.
TEST_F(Atomic, EveryCutOfTheStreamIsRefusedWithNothingLeftBehind)
{
    GpGeometry* g = MakeModel();
    GpAtomic* atomic = GpAtomicCreate();
    GpAtomicSetGeometry(atomic, g, 0);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpAtomicStreamWrite(atomic, s) != nullptr; });
    GpAtomicDestroy(atomic);
    GpGeometryDestroy(g);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const long live = testMemory.live;
        GpAtomic* read = ReadFromMemory(prefix, ReadAtomic);
        EXPECT_EQ(read, nullptr) << "cut at " << cut;
        if (read) {
            GpAtomicDestroy(read);
        }
        ASSERT_EQ(testMemory.live, live) << "cut at " << cut;
        TakeError();
    }
    ReleaseModel();
}

// A struct chunk longer than the record: the surplus is skipped and the
// geometry after it found; a right-to-render chunk of 4 bytes sets only the
// plugin id.
TEST_F(Atomic, LongStructsAndShortRightsAreReadSafely)
{
    GpGeometry* g = MakeModel();
    GpAtomic* atomic = GpAtomicCreate();
    GpAtomicSetGeometry(atomic, g, 0);
    std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpAtomicStreamWrite(atomic, s) != nullptr; });
    GpAtomicDestroy(atomic);
    GpGeometryDestroy(g);

    // Rebuild: struct of 24 bytes (8 of them surplus), then the rest, with
    // an extension holding rights {0x77} in 4 bytes.
    std::vector<std::uint8_t> body;
    AppendHeader(body, grCHUNKSTRUCT, 24);
    body.insert(body.end(), bytes.begin() + 24, bytes.begin() + 40);
    AppendWord(body, 0xAAAAAAAAu);
    AppendWord(body, 0xBBBBBBBBu);
    const std::size_t geometryAt = FindChunks(bytes, grCHUNKGEOMETRY)[0];
    const std::size_t geometryEnd = geometryAt + 12 + WordAt(bytes, geometryAt + 4);
    body.insert(body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(geometryAt),
                bytes.begin() + static_cast<std::ptrdiff_t>(geometryEnd));
    AppendHeader(body, grCHUNKEXTENSION, 16);
    AppendHeader(body, 0x1F, 4);
    AppendWord(body, 0x77);

    GpAtomic* read = ReadFromMemory(body, GpAtomicStreamRead);
    ASSERT_NE(read, nullptr);
    const GpRightToRender rights = GpRightToRenderGet();
    EXPECT_EQ(rights.pluginID, 0x77u);
    EXPECT_EQ(rights.pluginData, 0u);
    EXPECT_EQ(read->geometry->numVertices, 6);
    GpAtomicDestroy(read);
    ReleaseModel();
}

TEST_F(Atomic, SettingTheSameGeometryChangesNothing)
{
    GpGeometry* g = GpGeometryCreate(3, 1, 0);
    g->morphTarget[0].boundingSphere = GrSphere{{1, 2, 3}, 4};
    GpAtomic* atomic = GpAtomicCreate();
    GpAtomicSetGeometry(atomic, g, 1);
    EXPECT_EQ(atomic->boundingSphere.radius, 0.0f) << "flag bit 0 keeps the model sphere";
    EXPECT_EQ(g->refCount, 2);
    GpAtomicSetGeometry(atomic, g, 0);
    EXPECT_EQ(atomic->boundingSphere.radius, 0.0f);
    EXPECT_EQ(g->refCount, 2);
    GpAtomicSetGeometry(atomic, nullptr, 0);
    GpAtomicSetGeometry(atomic, g, 0);
    EXPECT_EQ(atomic->boundingSphere.radius, 4.0f);
    GpAtomicDestroy(atomic);
    EXPECT_EQ(g->refCount, 1);
    GpGeometryDestroy(g);
}

// The world sphere follows the frame: the centre transformed as a point,
// the radius scaled by the longest axis unless the matrix is orthonormal;
// the interpolator blends the morph targets' spheres.
TEST_F(Atomic, TheWorldSphereFollowsTheFrameAndTheInterpolator)
{
    GpGeometry* g = GpGeometryCreate(1, 0, 0);
    GpGeometryAddMorphTargets(g, 1);
    g->morphTarget[0].boundingSphere = GrSphere{{1, 0, 0}, 1};
    g->morphTarget[1].boundingSphere = GrSphere{{3, 0, 0}, 3};
    GrFrame* frame = GrFrameCreate();
    GpAtomic* atomic = GpAtomicCreate();
    GpAtomicSetGeometry(atomic, g, 0);
    GpAtomicSetFrame(atomic, frame);

    GrMatrix* m = GrFrameGetMatrix(frame);
    const GrV3d scale = {2, 3, 0.5f};
    const GrV3d move = {10, 20, 30};
    GrMatrixScale(m, &scale, grCOMBINEREPLACE);
    GrMatrixTranslate(m, &move, grCOMBINEPOSTCONCAT);
    GrFrameUpdateObjects(frame);
    const GrSphere* s = GpAtomicGetWorldBoundingSphere(atomic);
    EXPECT_FLOAT_EQ(s->center.x, 12.0f);
    EXPECT_FLOAT_EQ(s->center.y, 20.0f);
    EXPECT_FLOAT_EQ(s->radius, 3.0f);

    atomic->interpolator.startMorphTarget = 0;
    atomic->interpolator.endMorphTarget = 1;
    atomic->interpolator.position = 0.25f;
    atomic->interpolator.recipTime = 2.0f; // t = 0.5
    atomic->interpolator.flags |= gpINTERPOLATORDIRTYSPHERE;
    s = GpAtomicGetWorldBoundingSphere(atomic);
    EXPECT_FLOAT_EQ(atomic->boundingSphere.center.x, 2.0f);
    EXPECT_FLOAT_EQ(atomic->boundingSphere.radius, 2.0f);
    EXPECT_FLOAT_EQ(s->center.x, 14.0f);
    EXPECT_FLOAT_EQ(s->radius, 6.0f);

    atomic->interpolator.endMorphTarget = 5; // out of range: target 0
    atomic->interpolator.flags |= gpINTERPOLATORDIRTYSPHERE;
    GpAtomicGetWorldBoundingSphere(atomic);
    EXPECT_FLOAT_EQ(atomic->boundingSphere.radius, 1.0f);

    GpAtomicDestroy(atomic);
    GpGeometryDestroy(g);
    GrFrameDestroy(frame);
}

// A clump made beside the library: its members are visited in ring order
// and the visitor may unlink the current one; destroying the clump destroys
// its atomics, lights and cameras.
TEST_F(Atomic, ClumpsVisitAndDestroyTheirMembers)
{
    GpClump* clump = GpClumpCreate();
    ASSERT_NE(clump, nullptr);
    GpAtomic* atomics[3];
    for (GpAtomic*& a : atomics) {
        a = GpAtomicCreate();
        a->clump = clump;
        GpRingInsertFront(&clump->atomicList, &a->inClumpLink);
    }
    GpLight* light = GpLightCreate(gpLIGHTPOINT);
    GpClumpLink* link = GpLightGetClumpLink(light);
    ASSERT_NE(link, nullptr);
    link->clump = clump;
    GpRingInsertFront(&clump->lightList, &link->link);

    static std::vector<GpAtomic*> seen;
    seen.clear();
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* a, void*) {
            seen.push_back(a);
            GpRingRemove(&a->inClumpLink); // unlinking the current one is allowed
            GpRingInsertFront(&a->clump->atomicList, &a->inClumpLink);
            return seen.size() < 3 ? a : nullptr;
        },
        nullptr);
    EXPECT_EQ(seen, (std::vector<GpAtomic*>{atomics[2], atomics[1], atomics[0]}));

    static int lights = 0;
    lights = 0;
    GpClumpForAllLights(
        clump,
        [](GpLight* l, void*) {
            ++lights;
            return l;
        },
        nullptr);
    EXPECT_EQ(lights, 1);
    GpClumpDestroy(clump); // the fixture checks that the members are gone
}

} // namespace
