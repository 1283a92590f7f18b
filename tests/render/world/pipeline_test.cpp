// The Direct3D 8 world pipelines on the software device: a lit model's
// frame read back at hand-computed colours, instance data reused and
// rebuilt, light slots switched per pass, the unlit black path with its
// states restored, compacted meshes refilled through their remap tables,
// copies of a vertex merged (and split again after a lock), instance
// data made ahead of the first draw, sectors drawn, the vertex buffer manager's ranges, and native geometry
// written and read back with its buffers rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/camera.h"
#include "render/core/frame.h"
#include "render/world/atomic.h"
#include "render/world/d3d8light.h"
#include "render/world/d3d8pipe.h"
#include "render/world/geometry.h"
#include "render/world/light.h"
#include "render/world/material.h"
#include "render/world/nativedata.h"
#include "render/world/vbmanager.h"
#include "render/world/world.h"
#include "render/world/world_local.h"
#include "render/world/worldobj.h"
#include "tests/render/world/pipeline_fixture.h"
#include "tests/render/core/stream_helpers.h"

namespace {

// The device lights each vertex: emissive (the pre-light colour) + material
// ambient (colour x gathered ambient) + the sum over lights of attenuation
// x N.L x material diffuse x light colour.  The point light sits 1 in front
// of the left quad's centre, so that all four of its corners get the same
// light: d^2 = 1.5, N.L = 1 / d, attenuation = 1 / (1 + 5 d^2 / R^2), R = 2;
// the right quad lies beyond its radius.
TEST_F(WorldPipeline, ALitModelShowsTheHandComputedColours)
{
    GpMaterial* red = Material({255, 0, 0, 255});
    GpMaterial* blue = Material({0, 0, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPRELIT |
                                 gpGEOMETRYMODULATEMATERIALCOLOR,
                             red, blue);
    GpAtomic* atomic = AtomicOf(g);
    Light(gpLIGHTDIRECTIONAL, {0.5f, 0.5f, 0.5f, 1}); // shines along +z, its frame's at vector
    Light(gpLIGHTAMBIENT, {0.1f, 0.2f, 0.3f, 1});
    Light(gpLIGHTPOINT, {1, 1, 1, 1}, {-1.5f, 0, 4}, 2);

    const std::vector<std::uint32_t> frame = Draw({atomic});
    // The pre-light colour is modulated by the material colour when the
    // vertices are written: ((255 + 1) x 16) >> 8 = 16, ((0 + 1) x 16) >> 8 = 0.
    const float emissive = 16.0f / 255.0f;
    const float d = std::sqrt(1.5f);
    const float point = (1.0f / (1.0f + 5.0f * 1.5f / 4.0f)) * (1.0f / d);
    ExpectColour(frame, kLeftQuadX, kQuadY, {Channel(emissive + 0.1f + 0.5f + point), 0, 0}, "red quad");
    ExpectColour(frame, kRightQuadX, kQuadY, {0, 0, Channel(emissive + 0.3f + 0.5f)}, "blue quad");
    ExpectColour(frame, 320, kQuadY, {0, 0, 0}, "between the quads");
}

// A lit, textured model: each texel is modulated by the lit vertex colour
// (ambient 0.25 + directional 0.5 x N.L = 1, white material: 0.75).  The
// texture is 4 x 4 texels in four single-coloured 2 x 2 blocks, so that the
// quadrant centres sample one colour whatever the filter.  u runs with world
// x (-2 -> -1, screen 448 -> 384), v with world y (-0.5 -> 0.5, screen 264 ->
// 216): the quadrant centres are at screen x 432 (u 0.25) and 400 (u 0.75),
// y 252 (v 0.25) and 228 (v 0.75).  The right quad's material has another
// texture, a single colour.
TEST_F(WorldPipeline, ALitTexturedModelShowsItsTexelsLit)
{
    const std::uint32_t blocks[2][2] = {{0xFFC86428u, 0xFF20A0F0u}, {0xFF40FF80u, 0xFFFFFFFFu}}; // [v][u]
    // Each quadrant of the 4 x 4 texels one colour.
    GrTexture* quadrants = MakeTexture([&](int x, int y) { return blocks[y / 2][x / 2]; });
    GrTexture* plain = MakeTexture([](int, int) { return 0xFF808080u; });
    GpMaterial* left = Material({255, 255, 255, 255});
    GpMaterial* right = Material({255, 255, 255, 255});
    GpMaterialSetTexture(left, quadrants);
    GpMaterialSetTexture(right, plain);
    GrTextureDestroy(quadrants); // the materials hold them now
    GrTextureDestroy(plain);
    GpGeometry* g =
        TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYTEXTURED, left, right);
    GpAtomic* atomic = AtomicOf(g);
    Light(gpLIGHTDIRECTIONAL, {0.5f, 0.5f, 0.5f, 1});
    Light(gpLIGHTAMBIENT, {0.25f, 0.25f, 0.25f, 1});

    const std::vector<std::uint32_t> frame = Draw({atomic});
    auto lit = [](std::uint32_t texel) {
        const Rgb t = RgbOf(texel);
        return Rgb{Channel(0.75f * t.r / 255.0f), Channel(0.75f * t.g / 255.0f), Channel(0.75f * t.b / 255.0f)};
    };
    const int xs[2] = {432, 400};
    const int ys[2] = {252, 228};
    for (int v = 0; v < 2; ++v) {
        for (int u = 0; u < 2; ++u) {
            ExpectColour(frame, xs[u], ys[v], lit(blocks[v][u]), "textured quadrant");
        }
    }
    ExpectColour(frame, kRightQuadX, kQuadY, lit(0xFF808080u), "the other texture");
}

// The second frame draws from the same instance data and buffers; a lock
// of the vertices refills the same range; locking the polygons makes a new
// mesh header, hence new instance data.
TEST_F(WorldPipeline, InstanceDataIsReusedUntilTheGeometryChanges)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, white, white, {200, 100, 50, 255});
    GpAtomic* atomic = AtomicOf(g);
    std::vector<std::uint32_t> frame = Draw({atomic});
    ExpectColour(frame, kLeftQuadX, kQuadY, {200, 100, 50}, "first frame");
    GrResEntry* entry = g->repEntry;
    ASSERT_NE(entry, nullptr) << "one morph target: the geometry holds the instance data";
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(GrD3D8InstanceDataOf(entry));
    IDirect3DVertexBuffer8* buffer = records[0].vertexBuffer;

    RecordingDevice* recorder = Record();
    Draw({atomic});
    EXPECT_EQ(g->repEntry, entry);
    EXPECT_EQ(records[0].vertexBuffer, buffer);
    EXPECT_TRUE(recorder->Calls("createvb").empty()) << "no new buffers";

    GpGeometryLock(g, gpGEOMETRYLOCKPRELIGHT);
    for (int v = 0; v < 8; ++v) {
        g->preLitLum[v] = GrRGBA{10, 220, 30, 255};
    }
    GpGeometryUnlock(g);
    frame = Draw({atomic});
    EXPECT_EQ(g->repEntry, entry);
    EXPECT_EQ(g->lockedSinceLastInst, 0);
    ExpectColour(frame, kLeftQuadX, kQuadY, {10, 220, 30}, "refilled colours");

    GpGeometryLock(g, gpGEOMETRYLOCKPOLYGONS);
    GpGeometryUnlock(g);
    frame = Draw({atomic});
    EXPECT_NE(GrD3D8InstanceDataOf(g->repEntry)->serialNumber, 0);
    EXPECT_EQ(GrD3D8InstanceDataOf(g->repEntry)->serialNumber, g->mesh->serialNum);
    ExpectColour(frame, kRightQuadX, kQuadY, {10, 220, 30}, "after a new mesh header");
}

// Each pass enables the slots of the lights it set and disables those of
// the previous pass it did not set again.
TEST_F(WorldPipeline, LightSlotsFollowThePasses)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT, white, white);
    GpAtomic* atomic = AtomicOf(g);
    GpLight* sun = Light(gpLIGHTDIRECTIONAL, {0.5f, 0.5f, 0.5f, 1});
    GpLight* lamp = Light(gpLIGHTPOINT, {1, 1, 1, 1}, {-1.5f, 0, 4}, 2);
    Draw({atomic});
    const std::int32_t sunSlot = GpD3D8LightGetExt(sun)->slot;
    const std::int32_t lampSlot = GpD3D8LightGetExt(lamp)->slot;
    ASSERT_GE(sunSlot, 0);
    ASSERT_GE(lampSlot, 0);
    EXPECT_NE(sunSlot, lampSlot);
    ASSERT_GT(grD3D8.numLights, std::max(sunSlot, lampSlot));
    EXPECT_EQ(grD3D8.lights[sunSlot].enabled, 1u);
    EXPECT_EQ(grD3D8.lights[lampSlot].enabled, 1u);

    GpWorldRemoveLight(world_, lamp);
    const std::vector<std::uint32_t> frame = Draw({atomic});
    EXPECT_EQ(grD3D8.lights[sunSlot].enabled, 1u);
    EXPECT_EQ(grD3D8.lights[lampSlot].enabled, 0u) << "not set again: switched off";
    ExpectColour(frame, kLeftQuadX, kQuadY, {128, 128, 128}, "the sun alone");

    // Without any light the pass turns lighting off.
    GpWorldRemoveLight(world_, sun);
    Draw({atomic});
    std::uint32_t lighting = 1;
    GrD3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, 0u);
}

// Unlit, without pre-light colours or textures: opaque black through the
// texture factor, flat and undithered, and the states put back afterwards.
TEST_F(WorldPipeline, AnUnlitUncolouredObjectIsDrawnBlackAndTheStatesRestored)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS, white, white);
    GpAtomic* atomic = AtomicOf(g);
    GrD3D8SetRenderState(D3DRS_DITHERENABLE, 1);
    const std::vector<std::uint32_t> frame = Draw({atomic}, {200, 0, 0});
    ExpectColour(frame, kLeftQuadX, kQuadY, {0, 0, 0}, "black quad", 0);
    ExpectColour(frame, 320, 100, {200, 0, 0}, "background", 0);
    std::uint32_t value = 0;
    GrD3D8GetRenderState(D3DRS_DITHERENABLE, &value);
    EXPECT_EQ(value, 1u);
    GrD3D8GetRenderState(D3DRS_SHADEMODE, &value);
    EXPECT_EQ(value, static_cast<std::uint32_t>(D3DSHADE_GOURAUD));
}

// A model whose stored bounding sphere lies about its vertices is drawn
// without clipping; a vertex far outside the view (or not a number) must
// not upset the rasteriser: its triangles are left out, the others drawn.
TEST_F(WorldPipeline, VerticesBeyondTheBoundsDoNotUpsetTheRasteriser)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    for (float wild : {1e30f, -3e9f, std::nanf("")}) {
        SCOPED_TRACE(wild);
        GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, white, white, {0, 200, 0, 255});
        GpGeometryLock(g, gpGEOMETRYLOCKVERTICES);
        g->morphTarget[0].verts[7].x = wild; // a corner of the right quad
        g->morphTarget[0].boundingSphere = GrSphere{{0, 0, 5}, 0.1f};
        GpGeometryUnlock(g);
        g->morphTarget[0].boundingSphere = GrSphere{{0, 0, 5}, 0.1f};
        GpAtomic* atomic = AtomicOf(g);
        const std::vector<std::uint32_t> frame = Draw({atomic});
        ExpectColour(frame, kLeftQuadX, kQuadY, {0, 200, 0}, "the sound quad");
    }
}

// A mesh whose indices use only some vertices of its range is compacted at
// the first instancing; refilling it after a lock goes through the same
// remap table, so the right vertices land in the buffer.
TEST_F(WorldPipeline, CompactedMeshesAreRefilledThroughTheirRemapTable)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    // Vertices 0..5; the one triangle uses 5, 0, 3: range 0..5, three used.
    GpGeometry* g = GpGeometryCreate(6, 1, gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT);
    for (int v = 0; v < 6; ++v) {
        g->morphTarget[0].verts[v] = GrV3d{float(v), 0, 5};
        g->preLitLum[v] = GrRGBA{static_cast<std::uint8_t>(10 * v), 0, 0, 255};
    }
    GpGeometryTriangleSetVertexIndices(g, 0, 5, 0, 3);
    GpGeometryTriangleSetMaterial(g, 0, white);
    GpGeometryUnlock(g);
    geometries_.push_back(g);
    GpAtomic* atomic = AtomicOf(g);
    Draw({atomic});
    GrD3D8InstanceData& r = GrD3D8InstanceDataRecords(GrD3D8InstanceDataOf(g->repEntry))[0];
    ASSERT_EQ(r.remapped, 1);
    ASSERT_EQ(r.numVertices, 3u);
    ASSERT_NE(r.remap, nullptr);

    // Buffer vertex i holds old vertex remap[i]; the indices name them anew.
    auto readBack = [&r](std::vector<float>* xs, std::vector<std::uint32_t>* colours) {
        BYTE* data = nullptr;
        ASSERT_EQ(r.vertexBuffer->Lock(r.baseIndex * r.stride, r.stride * r.numVertices, &data, 0), D3D_OK);
        for (std::uint32_t i = 0; i < r.numVertices; ++i) {
            float x;
            std::uint32_t c;
            std::memcpy(&x, data + i * r.stride, 4);
            std::memcpy(&c, data + i * r.stride + 12, 4);
            xs->push_back(x);
            colours->push_back(c);
        }
        r.vertexBuffer->Unlock();
    };
    std::vector<float> xs;
    std::vector<std::uint32_t> colours;
    readBack(&xs, &colours);
    EXPECT_EQ(xs, (std::vector<float>{5, 0, 3})) << "in order of first use";

    GpGeometryLock(g, gpGEOMETRYLOCKVERTICES | gpGEOMETRYLOCKPRELIGHT);
    for (int v = 0; v < 6; ++v) {
        g->morphTarget[0].verts[v].x = 100.0f + v;
        g->preLitLum[v].green = static_cast<std::uint8_t>(v);
    }
    GpGeometryUnlock(g);
    Draw({atomic});
    xs.clear();
    colours.clear();
    readBack(&xs, &colours);
    EXPECT_EQ(xs, (std::vector<float>{105, 100, 103}));
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{0xFF320500u, 0xFF000000u, 0xFF1E0300u}));
}

// A model stored corner by corner (each quad's two triangles six vertices,
// two of them copies) is instanced with each copy merged into the vertex
// it copies, four a quad, and draws the very same picture as the model
// whose triangles share their corners: lit, pre-lit, textured with one or
// two sets.
TEST_F(WorldPipeline, CopiesOfAVertexAreMergedAndDrawTheSamePicture)
{
    GrTexture* quadrants = MakeTexture([](int x, int y) { return 0xFF000000u | (0x3F << (8 * ((x + y) % 3))); });
    GpMaterial* left = Material({255, 255, 255, 255});
    GpMaterial* right = Material({200, 100, 50, 255});
    GpMaterialSetTexture(left, quadrants);
    GrTextureDestroy(quadrants); // the material holds it now
    Light(gpLIGHTDIRECTIONAL, {0.5f, 0.5f, 0.5f, 1});
    Light(gpLIGHTAMBIENT, {0.1f, 0.2f, 0.3f, 1});
    Light(gpLIGHTPOINT, {1, 1, 1, 1}, {-1.2f, 0.3f, 4}, 3);
    const struct {
        const char* what;
        std::uint32_t flags;
    } kCases[] = {
        {"pre-lit", gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT},
        {"lit", gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPRELIT |
                    gpGEOMETRYMODULATEMATERIALCOLOR},
        {"textured", gpGEOMETRYPOSITIONS | gpGEOMETRYTEXTURED | gpGEOMETRYPRELIT},
        {"two sets", gpGEOMETRYPOSITIONS | gpGEOMETRYTEXTURED2 | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT |
                         gpGEOMETRYMODULATEMATERIALCOLOR | (2u << 16)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        GpGeometry* shared = TwoQuads(c.flags, left, right, {40, 90, 160, 255});
        GpGeometry* own = OwnCorners(shared);
        geometries_.push_back(own);
        ASSERT_EQ(own->numVertices, 12);
        const std::vector<std::uint32_t> want = Draw({AtomicOf(shared)});
        const std::vector<std::uint32_t> got = Draw({AtomicOf(own)});
        EXPECT_EQ(InstancedVertices(own), (std::vector<std::uint32_t>{4, 4})) << "each quad's four corners once";
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the picture of the model whose triangles share their corners";
        ExpectColour(got, 320, kQuadY, {0, 0, 0}, "between the quads", 0);
        const Rgb centre = RgbOf(got[kQuadY * 640 + kLeftQuadX]);
        EXPECT_NE(centre.r + centre.g + centre.b, 0) << "the left quad is drawn";
    }
}

// Vertices that differ in any byte a fill writes are kept apart, even where
// the values compare equal (0 and -0): the left quad's second triangle's
// first corner, a copy of the first triangle's third, is changed in one
// attribute; the right quad's copies still merge.
TEST_F(WorldPipeline, VerticesDifferingInAnyAttributeAreKeptApart)
{
    GpMaterial* left = Material({255, 255, 255, 255});
    GpMaterial* right = Material({255, 255, 255, 255});
    const struct {
        const char* what;
        void (*change)(GpGeometry* g, std::int32_t v);
        std::uint32_t leftVertices;
    } kCases[] = {
        {"unchanged", [](GpGeometry*, std::int32_t) {}, 4},
        {"position by one step",
         [](GpGeometry* g, std::int32_t v) {
             float& x = g->morphTarget[0].verts[v].x;
             x = std::nextafter(x, 0.0f);
         },
         5},
        {"normal 0 made -0", [](GpGeometry* g, std::int32_t v) { g->morphTarget[0].normals[v].x = -0.0f; }, 5},
        {"pre-lit alpha", [](GpGeometry* g, std::int32_t v) { g->preLitLum[v].alpha = 254; }, 5},
        {"first set's u", [](GpGeometry* g, std::int32_t v) { g->texCoords[0][v].u += 0.25f; }, 5},
        {"second set's v", [](GpGeometry* g, std::int32_t v) { g->texCoords[1][v].v = 0.5f; }, 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        GpGeometry* shared = TwoQuads(
            gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED2 | (2u << 16), left, right);
        GpGeometry* own = OwnCorners(shared);
        geometries_.push_back(own);
        // Triangle 1 (the left quad's second) names 2, 1, 3: its first
        // corner, vertex 3, copies vertex 2 (triangle 0's third).
        ASSERT_EQ(std::memcmp(&own->morphTarget[0].verts[3], &own->morphTarget[0].verts[2], sizeof(GrV3d)), 0);
        c.change(own, 3);
        Draw({AtomicOf(own)});
        EXPECT_EQ(InstancedVertices(own), (std::vector<std::uint32_t>{c.leftVertices, 4}));
    }
}

// A lock after the merge may make the copies differ: the refill takes the
// merge back, and the picture is the one of a model that had the change
// from the start.
TEST_F(WorldPipeline, ALockAfterTheMergeTakesItBack)
{
    GpMaterial* left = Material({255, 255, 255, 255});
    GpMaterial* right = Material({255, 255, 255, 255});
    GpGeometry* shared = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, left, right, {0, 200, 0, 255});
    GpGeometry* own = OwnCorners(shared);
    geometries_.push_back(own);
    GpAtomic* atomic = AtomicOf(own);
    const std::vector<std::uint32_t> before = Draw({atomic});
    ASSERT_EQ(InstancedVertices(own), (std::vector<std::uint32_t>{4, 4}));

    // Vertex 3, the copy of vertex 2, turns red; the left quad's second
    // triangle (its lower right half on the screen) shades towards it.
    auto redden = [](GpGeometry* g) { g->preLitLum[3] = GrRGBA{255, 0, 0, 255}; };
    GpGeometryLock(own, gpGEOMETRYLOCKPRELIGHT);
    redden(own);
    GpGeometryUnlock(own);
    const std::vector<std::uint32_t> after = Draw({atomic});
    EXPECT_EQ(InstancedVertices(own), (std::vector<std::uint32_t>{6, 6})) << "every corner its own again";

    GpGeometry* fresh = OwnCorners(shared);
    geometries_.push_back(fresh);
    redden(fresh);
    const std::vector<std::uint32_t> want = Draw({AtomicOf(fresh)});
    EXPECT_EQ(InstancedVertices(fresh), (std::vector<std::uint32_t>{5, 4}));
    ASSERT_EQ(after.size(), want.size());
    EXPECT_TRUE(after == want) << "the picture of the model changed before its first drawing";
    EXPECT_FALSE(after == before) << "the change shows";
    ExpectColour(after, kRightQuadX, kQuadY, {0, 200, 0}, "the right quad as it was", 0);

    // Refilled again (both records now without merging) it stays so.
    GpGeometryLock(own, gpGEOMETRYLOCKPRELIGHT);
    GpGeometryUnlock(own);
    EXPECT_TRUE(Draw({atomic}) == want);
    EXPECT_EQ(InstancedVertices(own), (std::vector<std::uint32_t>{6, 6}));
}

// What an atomic's instance data holds, read back from the device: each
// record's fields and the bytes of its index and (managed) vertex ranges.
struct InstanceSnapshot {
    struct Record {
        std::uint32_t minVert, stride, numVertices, numIndices, vertexShader, primType;
        const GpMaterial* material;
        std::uint8_t vertexAlpha, managed, remapped;
        bool indexed, buffered;
        std::vector<std::uint8_t> indices, vertices;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> records; // the serial number is the mesh header's, and so each geometry's own
    bool operator==(const InstanceSnapshot&) const = default;
};

InstanceSnapshot SnapshotOf(GrResEntry* entry)
{
    InstanceSnapshot s;
    if (!entry) {
        return s;
    }
    GrD3D8InstanceDataHeader* header = GrD3D8InstanceDataOf(entry);
    GrD3D8InstanceData* records = GrD3D8InstanceDataRecords(header);
    for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
        const GrD3D8InstanceData& r = records[m];
        InstanceSnapshot::Record got{};
        got.minVert = r.minVert, got.stride = r.stride, got.numVertices = r.numVertices;
        got.numIndices = r.numIndices, got.vertexShader = r.vertexShader, got.primType = r.primType;
        got.material = r.material;
        got.vertexAlpha = r.vertexAlpha, got.managed = r.managed, got.remapped = r.remapped;
        got.indexed = r.indexBuffer != nullptr, got.buffered = r.vertexBuffer != nullptr;
        BYTE* data = nullptr;
        if (r.indexBuffer && r.indexBuffer->Lock(0, 2 * r.numIndices, &data, 0) == D3D_OK) {
            got.indices.assign(data, data + 2 * r.numIndices);
            r.indexBuffer->Unlock();
        }
        const std::uint32_t bytes = r.stride * r.numVertices;
        if (r.managed && r.vertexBuffer && r.vertexBuffer->Lock(r.baseIndex * r.stride, bytes, &data, 0) == D3D_OK) {
            got.vertices.assign(data, data + bytes);
            r.vertexBuffer->Unlock();
        }
        s.records.push_back(std::move(got));
    }
    return s;
}

// Instancing ahead of the first draw makes the very data that draw would
// have made (the same records, indices and vertices, for a geometry shared
// by its corners, one stored corner by corner whose copies merge, a lit one
// whose material colour is folded into its vertices, and one with two
// morph targets whose data is the atomic's) and draws nothing; the draw
// then finds it and makes nothing, and its picture is the picture of a
// twin drawn without instancing ahead.
TEST_F(WorldPipeline, InstancingAheadMakesWhatTheFirstDrawWouldAndDrawsNothing)
{
    Light(gpLIGHTDIRECTIONAL, {0.5f, 0.5f, 0.5f, 1});
    GpMaterial* left = Material({255, 255, 255, 255});
    GpMaterial* right = Material({200, 100, 50, 128});
    enum Shape { kShared, kOwnCorners, kMorphing };
    const struct {
        const char* what;
        std::uint32_t flags;
        Shape shape;
    } kCases[] = {
        {"pre-lit", gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, kShared},
        {"corner by corner", gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT | gpGEOMETRYTEXTURED, kOwnCorners},
        {"lit, material colour folded in",
         gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPRELIT | gpGEOMETRYMODULATEMATERIALCOLOR,
         kOwnCorners},
        {"two morph targets", gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, kMorphing},
    };
    auto make = [&](const auto& c) {
        GpGeometry* g = TwoQuads(c.flags, left, right, {40, 90, 160, 255});
        if (c.shape == kOwnCorners) {
            g = OwnCorners(g);
            geometries_.push_back(g);
        } else if (c.shape == kMorphing) {
            EXPECT_EQ(GpGeometryAddMorphTargets(g, 1), 1);
            for (int v = 0; v < 8; ++v) {
                g->morphTarget[1].verts[v] = g->morphTarget[0].verts[v];
            }
            GpGeometryLock(g, gpGEOMETRYLOCKPOLYGONS);
            GpGeometryUnlock(g);
        }
        return AtomicOf(g);
    };
    auto slotOf = [](GpAtomic* a) { return a->geometry->numMorphTargets == 1 ? a->geometry->repEntry : a->repEntry; };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        GpAtomic* plain = make(c);
        GpAtomic* ahead = make(c);
        const std::vector<std::uint32_t> want = Draw({plain});
        const InstanceSnapshot made = SnapshotOf(slotOf(plain));
        ASSERT_FALSE(made.records.empty());

        RecordingDevice* recorder = Record();
        EXPECT_EQ(GpD3D8AtomicInstanceAhead(ahead), 1);
        EXPECT_EQ(GpD3D8InstancingAhead(), 0) << "the switch is off again";
        EXPECT_TRUE(recorder->Calls("draw").empty() && recorder->Calls("drawindexed").empty()) << "nothing drawn";
        EXPECT_TRUE(recorder->Calls("lightenable").empty() && recorder->Calls("transform").empty())
            << "nothing lit or placed";
        GrResEntry* entry = slotOf(ahead);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(SnapshotOf(entry) == made) << "the data of the first draw";
        EXPECT_EQ(GrD3D8InstanceDataOf(entry)->serialNumber, ahead->geometry->mesh->serialNum);

        recorder->calls.clear();
        const std::vector<std::uint32_t> got = Draw({ahead});
        EXPECT_EQ(slotOf(ahead), entry) << "the draw keeps the data made ahead";
        EXPECT_TRUE(recorder->Calls("createvb").empty()) << "no new vertex buffer";
        EXPECT_FALSE(recorder->Calls("drawindexed").empty()) << "drawn now";
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the picture of the twin drawn without instancing ahead";
    }
    GpAtomic* bare = GpAtomicCreate();
    EXPECT_EQ(GpD3D8AtomicInstanceAhead(bare), 1) << "without geometry nothing to instance";
    GpAtomicDestroy(bare);
}

// With two morph targets the instance data is the atomic's, in a dynamic
// buffer (the device transforms in hardware), and each frame whose
// interpolator is marked refills it with the blend (E - S) x t + S.
TEST_F(WorldPipeline, MorphTargetsAreBlendedIntoTheAtomicsBuffer)
{
    GpMaterial* white = Material({255, 255, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT, white, white, {0, 255, 0, 255});
    ASSERT_EQ(GpGeometryAddMorphTargets(g, 1), 1);
    for (int v = 0; v < 8; ++v) {
        g->morphTarget[1].verts[v] = g->morphTarget[0].verts[v];
        g->morphTarget[1].verts[v].y += 2; // target 1: both quads 2 higher
    }
    GpGeometryLock(g, gpGEOMETRYLOCKPOLYGONS);
    GpGeometryUnlock(g);
    GpAtomic* atomic = AtomicOf(g);
    std::vector<std::uint32_t> frame = Draw({atomic});
    EXPECT_EQ(g->repEntry, nullptr);
    ASSERT_NE(atomic->repEntry, nullptr) << "several targets: the atomic holds the instance data";
    EXPECT_EQ(GrD3D8InstanceDataRecords(GrD3D8InstanceDataOf(atomic->repEntry))[0].managed, 0);
    ExpectColour(frame, kLeftQuadX, kQuadY, {0, 255, 0}, "target 0");

    // Halfway: y + 1, so the quad's centre is 1 / 5 of the half height higher
    // on the screen (48 pixels): the old centre is now its lower edge.
    atomic->interpolator.startMorphTarget = 0;
    atomic->interpolator.endMorphTarget = 1;
    atomic->interpolator.position = 0.5f;
    atomic->interpolator.recipTime = 1.0f;
    atomic->interpolator.flags |= gpINTERPOLATORDIRTYINSTANCE;
    frame = Draw({atomic});
    ExpectColour(frame, kLeftQuadX, kQuadY - 48, {0, 255, 0}, "halfway");
    ExpectColour(frame, kLeftQuadX, kQuadY + 20, {0, 0, 0}, "below the moved quad");
}

// Sectors: the pre-lit colours of a sector's vertices, modulated by the
// material colour when the world asks; a sector with triangles but no
// vertices draws nothing and still succeeds.
TEST_F(WorldPipeline, SectorsAreDrawnWithTheirPrelitColours)
{
    GpMaterial* half = Material({127, 255, 255, 255});
    GpMaterialListAppendMaterial(&world_->matList, half);
    world_->flags = gpGEOMETRYPRELIT | gpGEOMETRYMODULATEMATERIALCOLOR;
    auto* sector = reinterpret_cast<GpWorldSector*>(world_->rootSector);
    GpMeshHeaderDestroy(sector->mesh);
    sector->mesh = nullptr;
    sector->numTriangles = 2;
    sector->triangles = static_cast<GpSectorTriangle*>(GrMalloc(2 * sizeof(GpSectorTriangle)));
    sector->triangles[0] = GpSectorTriangle{0, {0, 1, 2}};
    sector->triangles[1] = GpSectorTriangle{0, {2, 1, 3}};
    EXPECT_EQ(world_->renderCallBack(sector), sector) << "triangles without vertices";
    sector->numVertices = 4;
    sector->vertices = static_cast<GrV3d*>(GrMalloc(4 * sizeof(GrV3d)));
    sector->preLitLum = static_cast<GrRGBA*>(GrMalloc(4 * sizeof(GrRGBA)));
    for (int v = 0; v < 4; ++v) {
        sector->vertices[v] = GrV3d{(v & 1) ? -1.0f : -2.0f, (v & 2) ? 0.5f : -0.5f, 5};
        sector->preLitLum[v] = GrRGBA{200, 100, 50, 255};
    }
    ASSERT_TRUE(GpWorldBuildSectorMeshes(world_));
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    EXPECT_EQ(world_->renderCallBack(sector), sector);
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    // ((127 + 1) x 200) >> 8 = 100; the other channels x 256 / 256.
    ExpectColour(LastFrame(), kLeftQuadX, kQuadY, {100, 100, 50}, "modulated sector", 1);
    ASSERT_NE(sector->repEntry, nullptr);
}

// ---- light slots ---------------------------------------------------------------------------

TEST_F(WorldPipeline, LightsReachTheDeviceAsTheirTypesAsk)
{
    GpLight* dark = Light(gpLIGHTPOINT, {1, 1, 1, 1}, {0, 0, 0}, 0);
    EXPECT_EQ(GpD3D8LightSetLocal(dark), 0) << "radius 0 never reaches the device";

    GpLight* spot = Light(gpLIGHTSPOT, {1, 1, 1, 1}, {0, 0, 0}, 4);
    GpLightSetConeAngle(spot, 3.14159265f / 4);
    ASSERT_EQ(GpD3D8LightSetLocal(spot), 1);
    const D3DLIGHT8& sent = grD3D8.lights[GpD3D8LightGetExt(spot)->slot].light;
    EXPECT_EQ(sent.Type, D3DLIGHT_SPOT);
    EXPECT_NEAR(sent.Phi, 3.14159265f / 2, 1e-5f);
    EXPECT_EQ(sent.Theta, sent.Phi) << "below pi: inner and outer alike";
    EXPECT_FLOAT_EQ(sent.Attenuation2, 5.0f / 16.0f);
    GpLightSetConeAngle(spot, 3.14159265f / 2);
    GpD3D8LightSetLocal(spot);
    EXPECT_NEAR(grD3D8.lights[GpD3D8LightGetExt(spot)->slot].light.Theta,
                grD3D8.lights[GpD3D8LightGetExt(spot)->slot].light.Phi - 0.001f, 1e-6f);
    GpD3D8LightsEnable(1, 1);

    // A destroyed light's slot goes to the next light that needs one.
    const std::int32_t freed = GpD3D8LightGetExt(spot)->slot;
    GpWorldRemoveLight(world_, spot);
    GpLightDestroy(spot);
    lights_.erase(std::find(lights_.begin(), lights_.end(), spot));
    GpLight* next = Light(gpLIGHTDIRECTIONAL, {1, 1, 1, 1});
    GpD3D8LightSetDirectional(next);
    EXPECT_EQ(GpD3D8LightGetExt(next)->slot, freed);

    // More lights than the device allows: the extra slots are set, never enabled.
    const std::uint32_t max = GrD3D8GetCaps()->MaxActiveLights;
    std::vector<GpLight*> many;
    for (std::uint32_t i = 0; i < max + 2; ++i) {
        many.push_back(Light(gpLIGHTDIRECTIONAL, {0.1f, 0.1f, 0.1f, 1}));
        GpD3D8LightSetDirectional(many.back());
    }
    GpD3D8LightsEnable(1, 1);
    const std::int32_t* slots = nullptr;
    EXPECT_EQ(static_cast<std::uint32_t>(GpD3D8LightsGetEnabledSlots(&slots)), max);
    const std::int32_t last = GpD3D8LightGetExt(many.back())->slot;
    EXPECT_EQ(grD3D8.lights[last].enabled, 0u);
}

// Frames drawn one after another, each pass's device light slots read back
// from the device: a pass switches on exactly its own lights, whether the
// last pass had more lights, fewer or none (an unlit model turns lighting
// off and its lights with it).  The left quad shows the lights that lit it.
TEST_F(WorldPipeline, EachPassLeavesOnlyItsOwnLightsEnabled)
{
    GpMaterial* red = Material({255, 0, 0, 255});
    GpAtomic* lit = AtomicOf(TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYLIGHT | gpGEOMETRYPRELIT |
                                          gpGEOMETRYMODULATEMATERIALCOLOR,
                                      red, red));
    GpAtomic* unlit = AtomicOf(TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYNORMALS | gpGEOMETRYPRELIT, red, red));
    GpLight* first = Light(gpLIGHTDIRECTIONAL, {0.25f, 0.25f, 0.25f, 1}); // both shine along +z
    GpLight* second = Light(gpLIGHTDIRECTIONAL, {0.25f, 0.25f, 0.25f, 1});
    const float emissive = 16.0f / 255.0f;
    struct Step {
        const char* what;
        GpAtomic* atomic;
        std::vector<GpLight*> inWorld;
        std::vector<GpLight*> enabled;
        Rgb left;
    };
    const Step steps[] = {
        {"two lights", lit, {first, second}, {first, second}, {Channel(emissive + 0.5f), 0, 0}},
        {"one light fewer", lit, {first}, {first}, {Channel(emissive + 0.25f), 0, 0}},
        {"an unlit model", unlit, {first}, {}, {16, 16, 16}},
        {"lit again", lit, {first}, {first}, {Channel(emissive + 0.25f), 0, 0}},
        {"both lights back", lit, {first, second}, {first, second}, {Channel(emissive + 0.5f), 0, 0}},
        {"the unlit model after two lights", unlit, {first, second}, {}, {16, 16, 16}},
    };
    bool secondInWorld = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const bool wantSecond = std::find(step.inWorld.begin(), step.inWorld.end(), second) != step.inWorld.end();
        if (wantSecond != secondInWorld) {
            if (wantSecond) {
                GpWorldAddLight(world_, second);
            } else {
                GpWorldRemoveLight(world_, second);
            }
            secondInWorld = wantSecond;
        }
        const std::vector<std::uint32_t> frame = Draw({step.atomic});
        ExpectColour(frame, kLeftQuadX, kQuadY, step.left, step.what);
        IDirect3DDevice8* device = GrD3D8GetDevice();
        for (GpLight* light : {first, second}) {
            const std::int32_t slot = GpD3D8LightGetExt(light)->slot;
            ASSERT_GE(slot, 0);
            BOOL on = FALSE;
            ASSERT_EQ(device->GetLightEnable(static_cast<DWORD>(slot), &on), D3D_OK);
            const bool want = std::find(step.enabled.begin(), step.enabled.end(), light) != step.enabled.end();
            EXPECT_EQ(on != FALSE, want) << "slot " << slot;
        }
    }
}

// ---- vertex buffer manager ----------------------------------------------------------------

struct Range {
    IDirect3DVertexBuffer8* buffer;
    std::uint32_t offset, size;
};

std::vector<Range> FreeRanges(std::uint32_t key)
{
    static std::vector<Range> ranges;
    ranges.clear();
    GrD3D8VertexBufferManagerForAllFreeRanges(
        key,
        [](IDirect3DVertexBuffer8* b, std::uint32_t o, std::uint32_t s, void*) {
            ranges.push_back({b, o, s});
        },
        nullptr);
    return ranges;
}

// Three adjacent ranges given back in any of the six orders leave one free
// range over the whole buffer.
TEST_F(WorldPipeline, RangesGivenBackInAnyOrderMergeIntoOne)
{
    constexpr std::uint32_t kFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE; // 16 bytes
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        IDirect3DVertexBuffer8* buffers[3];
        std::uint32_t bases[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(GrD3D8CreateVertexBuffer(kFormat, 160, &buffers[i], &bases[i]), 1);
        }
        EXPECT_EQ(buffers[0], buffers[1]);
        EXPECT_EQ(bases[1], bases[0] + 10);
        EXPECT_EQ(bases[2], bases[1] + 10);
        for (int i : order) {
            GrD3D8DestroyVertexBuffer(kFormat, 160, buffers[i], bases[i]);
        }
        const std::vector<Range> free = FreeRanges(kFormat);
        ASSERT_EQ(free.size(), 1u);
        EXPECT_EQ(free[0].offset, 0u);
        EXPECT_EQ(free[0].size, 131072u);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(GrD3D8VertexBufferManagerCountBuffers(kFormat), 1);
}

TEST_F(WorldPipeline, LayoutsNeverShareBuffersAndLargeRequestsGetTheirSize)
{
    constexpr std::uint32_t kColour = D3DFVF_XYZ | D3DFVF_DIFFUSE; // 16 bytes
    constexpr std::uint32_t kTextured = D3DFVF_XYZRHW;             // 16 bytes too
    IDirect3DVertexBuffer8* a = nullptr;
    IDirect3DVertexBuffer8* b = nullptr;
    std::uint32_t base = 0;
    ASSERT_EQ(GrD3D8CreateVertexBuffer(kColour, 64, &a, &base), 1);
    ASSERT_EQ(GrD3D8CreateVertexBuffer(kTextured, 64, &b, &base), 1);
    EXPECT_NE(a, b);
    IDirect3DVertexBuffer8* big = nullptr;
    ASSERT_EQ(GrD3D8CreateVertexBuffer(kColour, 200000, &big, &base), 1);
    EXPECT_NE(big, a);
    D3DVERTEXBUFFER_DESC desc{};
    big->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 200000u);
    EXPECT_EQ(base, 0u);
    // A range that starts off the stride is aligned: 16-byte vertices after
    // a 10-byte request start at vertex 1 and never run past the buffer.
    IDirect3DVertexBuffer8* c = nullptr;
    std::uint32_t b1 = 0;
    std::uint32_t b2 = 0;
    ASSERT_EQ(GrD3D8CreateVertexBuffer(kTextured, 10, &c, &b1), 1);
    ASSERT_EQ(GrD3D8CreateVertexBuffer(kTextured, 16, &c, &b2), 1);
    EXPECT_EQ(b2 * 16, ((b1 * 16 + 10) + 15) / 16 * 16);
    EXPECT_EQ(GrD3D8VertexFormatStride(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2), 44u);
}

// ---- native geometry ----------------------------------------------------------------------------

// A model instanced once, then marked native and written: its instance data
// travels in the native data chunk (whose announced size matches what is
// written), and reading it back rebuilds buffers with identical bytes; the
// read geometry has no vertex arrays and draws the same picture.
TEST_F(WorldPipeline, NativeGeometryRebuildsItsBuffersFromTheStream)
{
    GpMaterial* red = Material({255, 0, 0, 255});
    GpMaterial* blue = Material({0, 0, 255, 255});
    GpGeometry* g = TwoQuads(gpGEOMETRYPOSITIONS | gpGEOMETRYPRELIT | gpGEOMETRYMODULATEMATERIALCOLOR, red, blue,
                             {255, 255, 255, 255});
    GpAtomic* atomic = AtomicOf(g);
    const std::vector<std::uint32_t> before = Draw({atomic});
    ASSERT_NE(g->repEntry, nullptr);
    g->flags |= gpGEOMETRYNATIVE;

    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpAtomicStreamWrite(atomic, s) != nullptr; });
    ASSERT_EQ(bytes.size(), 12u + static_cast<std::size_t>(GpAtomicStreamGetSize(atomic)));
    const std::vector<std::size_t> native = FindChunks(bytes, gpID_NATIVEDATA);
    ASSERT_EQ(native.size(), 1u);
    EXPECT_EQ(WordAt(bytes, native[0] + 4), WordAt(bytes, native[0] + 16) + 12)
        << "the sub-chunk holds the struct header and its payload";

    GpAtomic* read = ReadFromMemory(bytes, [](GrStream* s) {
        EXPECT_TRUE(GpChunkFindVersioned(s, gpCHUNKATOMIC, nullptr, nullptr));
        return GpAtomicStreamRead(s);
    });
    ASSERT_NE(read, nullptr);
    GpGeometry* h = read->geometry;
    EXPECT_EQ(h->triangles, nullptr);
    EXPECT_EQ(h->morphTarget[0].verts, nullptr);
    ASSERT_NE(h->repEntry, nullptr);
    GrD3D8InstanceDataHeader* was = GrD3D8InstanceDataOf(g->repEntry);
    GrD3D8InstanceDataHeader* now = GrD3D8InstanceDataOf(h->repEntry);
    ASSERT_EQ(now->numMeshes, was->numMeshes);
    for (std::uint32_t m = 0; m < now->numMeshes; ++m) {
        SCOPED_TRACE(m);
        GrD3D8InstanceData& a = GrD3D8InstanceDataRecords(was)[m];
        GrD3D8InstanceData& b = GrD3D8InstanceDataRecords(now)[m];
        EXPECT_EQ(b.numVertices, a.numVertices);
        EXPECT_EQ(b.numIndices, a.numIndices);
        EXPECT_EQ(b.vertexShader, a.vertexShader);
        EXPECT_EQ(b.material, h->matList.materials[GpMaterialListFindMaterialIndex(&g->matList, a.material)]);
        EXPECT_NE(b.vertexBuffer, nullptr);
        auto bytesOf = [](GrD3D8InstanceData& r) {
            BYTE* data = nullptr;
            std::vector<std::uint8_t> out;
            if (r.vertexBuffer->Lock(r.baseIndex * r.stride, r.stride * r.numVertices, &data, 0) == D3D_OK) {
                out.assign(data, data + r.stride * r.numVertices);
                r.vertexBuffer->Unlock();
            }
            if (r.indexBuffer && r.indexBuffer->Lock(0, 2 * r.numIndices, &data, 0) == D3D_OK) {
                out.insert(out.end(), data, data + 2 * r.numIndices);
                r.indexBuffer->Unlock();
            }
            return out;
        };
        EXPECT_EQ(bytesOf(b), bytesOf(a));
    }

    g->flags &= ~gpGEOMETRYNATIVE;
    GpWorldRemoveAtomic(world_, atomic);
    GpAtomicSetFrame(read, GpAtomicGetFrame(atomic));
    GpWorldAddAtomic(world_, read);
    atomics_.push_back(read);
    const std::vector<std::uint32_t> after = Draw({read});
    EXPECT_EQ(after, before);
}

// Native data with another platform code is refused.
TEST_F(WorldPipeline, NativeDataOfAnotherPlatformIsRefused)
{
    GpGeometry* g = GpGeometryCreate(0, 0, gpGEOMETRYNATIVE);
    geometries_.push_back(g);
    std::vector<std::uint8_t> body;
    AppendHeader(body, grCHUNKSTRUCT, 12);
    AppendWord(body, 9);
    AppendWord(body, 4);
    AppendWord(body, 0);
    GrStream* result = ReadFromMemory(body, [&](GrStream* s) {
        return GpD3D8NativeDataStreamRead(s, static_cast<std::int32_t>(body.size()), g, 0, 0);
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(g->repEntry, nullptr);
    GrError e;
    GrErrorGet(&e);
}

} // namespace
