// The LightWave object reader over files written by the project's LWO writer:
// whole objects read back, layers, vertex maps, surfaces, clips, the old
// layout, and corrupt files refused or their bad references dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/lwo.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/hostile/hostile_damage.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

using lwo::Bytes;

// Each test builds LWO bytes in memory, either from an lwo::Object through Build or from hand-made
// chunks put together with lwo::Form. Load writes them as a data file and reads them back through
// Lwo_Load, and the test then checks the arrays of the result or expects a null pointer. Point,
// polygon and index counts are mostly asserted before elements are looked at, since an ASSERT
// leaves the test before a missing element is touched. The tests share nothing but the scratch
// folder of their own fixture object, which gtest makes anew for each test.
class LwoTest : public ::testing::Test {
protected:
    // Runs before each test body, so the platform file functions are in place before the first
    // Lwo_Load.
    void SetUp() override { datatest::InstallPlatformFileFunctions(); }

    // Writes the bytes as the data file "DATA/<name>".
    void Put(const std::string& name, const Bytes& bytes)
    {
        datatest::WriteBytes(scratch_.Root() / "DATA" / name, bytes.Data());
    }
    // Each call writes the same object.lwo, so the loops over cases read the bytes they have just
    // put there. The caller owns the object returned, and wraps it in an ObjectPtr wherever a
    // non-null result is possible by design.
    LwoObject* Load(const Bytes& bytes, uint32_t layer = LWO_ALL_LAYERS)
    {
        Put("object.lwo", bytes);
        return Lwo_Load("object", layer);
    }

    datatest::ScratchFolder scratch_;
};

// A unique_ptr calls its deleter for a non-null pointer only, so a refused file, which loads as
// null, needs no special case here.
struct ObjectDeleter {
    void operator()(LwoObject* o) const { Lwo_ReleaseArrays(o); }
};
using ObjectPtr = std::unique_ptr<LwoObject, ObjectDeleter>;

lwo::Surface NamedSurface(const std::string& name)
{
    lwo::Surface s;
    s.name = name;
    return s;
}

// A unit square in the x/z plane at height y, points 0..3, one polygon.
lwo::Layer Square(uint16_t number, float y, uint32_t surface)
{
    lwo::Layer layer;
    layer.number = number;
    layer.points = {{0, y, 0}, {1, y, 0}, {1, y, 1}, {0, y, 1}};
    // Corner numbers count from the layer's own first point, and the surface is a 0-based index
    // into the object's surfaces. The reader has to add the offsets of the layers before it.
    layer.polygons = {{{0, 1, 2, 3}, surface}};
    return layer;
}

// Two layers: a square of surface "Road" at y 0, and a square of surface
// "Wall" at y 2 with a triangle; UVs per point on the second layer with one
// corner of the triangle overridden.
lwo::Object TwoLayers(bool wide)
{
    lwo::Object o;
    o.surfaces = {NamedSurface("Road"), NamedSurface("Wall")};
    o.layers.push_back(Square(0, 0.0f, 0));
    lwo::Layer second = Square(1, 2.0f, 1);
    // The triangle is tagged with surface 0 although it shares a layer with a polygon of surface
    // 1, so a reader giving one surface to a whole layer would fail.
    second.polygons.push_back({{0, 1, 3}, 0});
    lwo::VertexMap uv{"TXUV", "Paint", 2, {}};
    // lwo::kNone in the polygon place makes a value count for the point wherever it is used. The u
    // values are 0, 0.25, 0.5 and 0.75, so each value can be told from its neighbours.
    for (uint32_t p = 0; p < 4; ++p) uv.values.push_back({p, lwo::kNone, {0.25f * float(p), 0.5f}});
    // The u is the same as the point's own 0.75 and only v differs, 0.125 against 0.5.
    uv.values.push_back({3, 1, {0.75f, 0.125f}}); // corner of polygon 1 at point 3
    second.maps.push_back(uv);
    second.wideIndices = wide;
    o.layers.push_back(second);
    return o;
}

TEST_F(LwoTest, TwoLayerObjectReadsWholeWithOffsetsAppliedPerLayer)
{
    // The width of the indices is a matter of the file alone: both ways of writing have to give
    // the same arrays, down to the last corner.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "four-byte indices" : "two-byte indices");
        ObjectPtr o(Load(TwoLayers(wide).Build()));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->version, 2u);
        ASSERT_EQ(o->pointCount, 8u);
        // Point 5 is point 1 of the second layer, since the first layer holds points 0 to 3. Its y
        // of 2 shows that it came from the upper square.
        EXPECT_EQ(o->points[5].x, 1.0f);
        EXPECT_EQ(o->points[5].y, 2.0f);
        ASSERT_EQ(o->polygonCount, 3u);
        // Two squares and a triangle: 4 + 4 + 3 corners.
        ASSERT_EQ(o->indexCount, 11u);
        // Layer 2's polygons name points 4..7 of the whole array.
        const uint32_t expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 7};
        for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(o->indices[i], expected[i]) << "index " << i;
        EXPECT_EQ(o->polygons[1].firstIndex, 4u);
        // The corners of the polygons lie one after another, so the third polygon starts after two
        // squares, at 4 + 4.
        EXPECT_EQ(o->polygons[2].firstIndex, 8u);
        EXPECT_EQ(o->polygons[2].vertexCount, 3u);
        // Tags apply to the layer's own polygons.
        EXPECT_EQ(o->polygons[0].surface, 0u);
        EXPECT_EQ(o->polygons[1].surface, 1u);
        EXPECT_EQ(o->polygons[2].surface, 0u);

        ASSERT_EQ(o->uvMapCount, 1u);
        const LwoUVMap& uv = o->uvMaps[0];
        EXPECT_STREQ(uv.name, "Paint");
        // The four point values come first and the corner value last, in file order. Value 2 is
        // for the layer's point 2, which is 4 + 2 = 6 in the whole object. The corner value names
        // the layer's polygon 1, which becomes 2 because the first layer has one polygon.
        ASSERT_EQ(uv.count, 5u);
        EXPECT_EQ(uv.values[2].point, 6u);
        EXPECT_EQ(uv.values[2].polygon, LWO_NONE);
        EXPECT_FLOAT_EQ(uv.values[2].u, 0.5f);
        EXPECT_FLOAT_EQ(uv.values[2].v, 0.5f); // 1 - 0.5
        EXPECT_EQ(uv.values[4].point, 7u);     // corner value: point and polygon offset
        EXPECT_EQ(uv.values[4].polygon, 2u);
        EXPECT_FLOAT_EQ(uv.values[4].v, 0.875f); // 1 - 0.125
    }
}

TEST_F(LwoTest, OneLayerIsReadAlone)
{
    const Bytes file = TwoLayers(false).Build();
    struct Case {
        uint32_t layer;
        uint32_t points, polygons;
        float y;
    };
    // Layer 0 is the lone square at y 0; layer 1 is the square and the triangle at y 2.
    for (const Case& c : {Case{0, 4, 1, 0.0f}, Case{1, 4, 2, 2.0f}}) {
        SCOPED_TRACE(c.layer);
        ObjectPtr o(Load(file, c.layer));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->pointCount, c.points);
        EXPECT_EQ(o->polygonCount, c.polygons);
        EXPECT_EQ(o->points[0].y, c.y);
        // Read alone, the second layer has to number its points 0 to 3. Offsets carried over from
        // the skipped layer would give 4 to 7, past the end of its four points.
        for (uint32_t i = 0; i < o->indexCount; ++i) EXPECT_LT(o->indices[i], o->pointCount);
        EXPECT_EQ(o->surfaceCount, 2u); // tags belong to no layer
    }
    // The second layer's corner value names its polygon 1, the object's 1.
    ObjectPtr second(Load(file, 1));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->uvMapCount, 1u);
    EXPECT_EQ(second->uvMaps[0].values[4].polygon, 1u);
    EXPECT_EQ(second->uvMaps[0].values[4].point, 3u);

    // A layer the file does not have: nothing was read of it.
    EXPECT_EQ(Load(file, 2), nullptr);
}

TEST_F(LwoTest, NameGetsItsExtensionOnce)
{
    Put("Kart.LWO", TwoLayers(false).Build());
    // The names differ from the file's in case and in whether they carry the extension. A second
    // extension put on "Kart.LWO" would name a file that is not there.
    for (const char* name : {"Kart", "Kart.LWO", "kart.lwo"}) {
        ObjectPtr o(Lwo_Load(name, LWO_ALL_LAYERS));
        EXPECT_NE(o, nullptr) << name;
    }
    EXPECT_EQ(Lwo_Load("Missing", LWO_ALL_LAYERS), nullptr);
    EXPECT_EQ(Lwo_Load(nullptr, LWO_ALL_LAYERS), nullptr);
}

TEST_F(LwoTest, OnlyFacePolygonsAreRead)
{
    lwo::Layer layer = Square(0, 0.0f, 0);
    // The form is put together chunk by chunk, because the polygon kind has to be changed in bytes
    // the writer has already made.
    std::vector<Bytes> chunks = {lwo::TagsChunk({NamedSurface("A")})};
    for (const Bytes& c : lwo::LayerChunks(layer)) {
        if (std::memcmp(c.Data().data(), "POLS", 4) == 0) {
            Bytes patch = c;
            std::vector<uint8_t> d = patch.Data();
            // The kind stands at byte 8, after the four-byte chunk id and the four-byte size. One
            // four-letter id replaces another, so the size stays right.
            std::memcpy(d.data() + 8, "PTCH", 4);
            chunks.push_back(Bytes().Raw(d));
        } else {
            chunks.push_back(c);
        }
    }
    ObjectPtr o(Load(lwo::Form("LWO2", chunks)));
    ASSERT_NE(o, nullptr);
    // Polygons of another kind are passed over and do not make the file a bad one: the points are
    // still there.
    EXPECT_EQ(o->pointCount, 4u);
    EXPECT_EQ(o->polygonCount, 0u);
    EXPECT_EQ(o->indexCount, 0u);
}

TEST_F(LwoTest, MapsAndTagsMatchNamesWithoutRegardToCase)
{
    lwo::Object o;
    // The two names differ in case alone. Luminosity is set on the second only, which tells the
    // two records apart after reading.
    o.surfaces = {NamedSurface("Paint"), NamedSurface("PAINT")};
    o.surfaces[1].luminosity = 0.5f;
    lwo::Layer layer = Square(0, 0.0f, 1);
    layer.maps.push_back({"TXUV", "Grid", 2, {{0, lwo::kNone, {0.0f, 0.0f}}}});
    layer.maps.push_back({"TXUV", "GRID", 2, {{1, lwo::kNone, {1.0f, 0.0f}}}});
    layer.maps.push_back({"WGHT", "grid", 1, {{2, lwo::kNone, {0.5f}}}});
    o.layers.push_back(layer);
    ObjectPtr r(Load(o.Build()));
    ASSERT_NE(r, nullptr);
    // One UV map with both values; the weight map is a kind of its own.
    ASSERT_EQ(r->uvMapCount, 1u);
    EXPECT_STREQ(r->uvMaps[0].name, "Grid");
    EXPECT_EQ(r->uvMaps[0].count, 2u);
    ASSERT_EQ(r->weightMapCount, 1u);
    EXPECT_FLOAT_EQ(r->weightMaps[0].values[0].weight, 0.5f);
    // The polygon tagged "PAINT" gets the first surface of that name ...
    EXPECT_EQ(r->polygons[0].surface, 0u);
    // ... while the SURF chunk "PAINT" still fills the second record.
    EXPECT_EQ(r->surfaces[0].luminosity, 0.0f);
    EXPECT_EQ(r->surfaces[1].luminosity, 0.5f);

    // 99 is no valid index here, so a lookup that reported success without writing its result
    // would show.
    uint32_t index = 99;
    EXPECT_EQ(Lwo_FindUVMap(r.get(), "gRiD", &index), 1u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Lwo_FindWeightMap(r.get(), "GRID", &index), 1u);
    // The names "Grid" and "grid" exist as a UV map and a weight map, but each lookup searches its
    // own kind and finds no colour map.
    EXPECT_EQ(Lwo_FindColourMap(r.get(), "Grid", &index), 0u);
    EXPECT_EQ(Lwo_FindMorphMap(r.get(), nullptr, &index), 0u);
    // Both surfaces match "paint" without regard to case; the first one is the answer, as it is
    // for polygon tags.
    EXPECT_EQ(Lwo_FindSurface(r.get(), "paint", &index), 1u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Lwo_FindSurface(r.get(), "Other", nullptr), 0u);
}

TEST_F(LwoTest, SurfaceFieldsTakeTheirValues)
{
    lwo::Object o;
    o.clips = {{"C:\\art\\env\\Sky.bmp", "", "", 0, 0, 0}, {"textures/Brick.png", "", "", 0, 0, 0}};
    lwo::Surface s = NamedSurface("Body");
    s.colour = {1.0f, 0.5f, 0.25f};
    s.luminosity = 0.25f;
    s.diffuse = 0.75f;
    s.specular = 0.125f;
    s.reflection = 0.375f;
    // The reader keeps the cosine of this angle, so 60 degrees comes back as 0.5.
    s.smoothingAngle = 1.0471976f; // 60 degrees
    s.doubleSided = true;
    // Clip numbers count from 1 in the writer's surfaces and blocks, and from 0 in the object read
    // back. Clip 1 is therefore Sky.bmp, and the block's clip 2 below is Brick.png, read as clip
    // 1.
    s.reflectionClip = 1;
    s.vertexColourMap = "Shade";
    lwo::TextureBlock block;
    block.channel = "COLR";
    block.clip = 2;
    block.axis = 1;
    block.centre = {1, 2, 3};
    block.size = {4, 5, 6};
    block.uvMap = "Wrap";
    s.blocks = {block};
    o.surfaces = {NamedSurface("Plain"), s};
    lwo::Layer layer = Square(0, 0.0f, 1);
    // "Other" stands before "Wrap" so that the block's map has index 1. With "Wrap" first, an
    // index left at 0 would pass for a right one.
    layer.maps.push_back({"TXUV", "Other", 2, {{0, lwo::kNone, {0, 0}}}});
    layer.maps.push_back({"TXUV", "Wrap", 2, {{0, lwo::kNone, {0, 0}}}});
    layer.maps.push_back({"RGB ", "Shade", 3, {{1, lwo::kNone, {1.0f, 0.0f, 0.5f}}}});
    o.layers.push_back(layer);

    ObjectPtr r(Load(o.Build()));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->surfaceCount, 2u);
    const LwoSurface& plain = r->surfaces[0];
    // A surface without a map says LWO_NONE and not 0, because 0 is the index of the first map.
    EXPECT_EQ(plain.uvMap, LWO_NONE);
    EXPECT_EQ(plain.colourMap, LWO_NONE);
    EXPECT_FLOAT_EQ(plain.smoothing, 0.99999f);
    EXPECT_EQ(plain.reflectionImage, nullptr);

    const LwoSurface& body = r->surfaces[1];
    // Packed as alpha, red, green, blue from the top byte down. Channels are cut and not rounded:
    // 0.5 x 255 = 127.5 gives 0x7F, and 0.25 x 255 = 63.75 gives 0x3F. The alpha is full.
    EXPECT_EQ(body.colour, 0xFFFF7F3Fu); // 255, trunc(127.5), trunc(63.75)
    EXPECT_FLOAT_EQ(body.luminosity, 0.25f);
    EXPECT_FLOAT_EQ(body.diffuse, 0.75f);
    EXPECT_FLOAT_EQ(body.specular, 0.125f);
    EXPECT_FLOAT_EQ(body.reflection, 0.375f);
    EXPECT_NEAR(body.smoothing, 0.5f, 1e-6f);
    EXPECT_EQ(body.flags & LWO_SURFACE_DOUBLE_SIDED, LWO_SURFACE_DOUBLE_SIDED);
    EXPECT_EQ(body.nameLength, 6u); // "Body", NUL and a pad byte
    EXPECT_EQ(body.uvMap, 1u);
    EXPECT_EQ(body.colourMap, 0u);
    ASSERT_EQ(body.blockCount, 1u);
    const LwoTextureBlock& b = body.blocks[0];
    // Four-letter ids are held as a number with the first letter in the top byte, whatever the
    // byte order of the machine.
    EXPECT_EQ(b.channel, uint32_t('C') << 24 | uint32_t('O') << 16 | uint32_t('L') << 8 | 'R');
    EXPECT_EQ(b.axis, LWO_AXIS_Y);
    EXPECT_EQ(b.clip, 1u);
    EXPECT_EQ(b.centre.z, 3.0f);
    EXPECT_EQ(b.size.y, 5.0f);

    // Clips keep the file-name part of a still's name.
    const char* image = nullptr;
    float value = 0;
    // The image comes from the reflection clip, and the value with it is the surface's reflection,
    // 0.375.
    ASSERT_EQ(Lwo_GetSurfaceImage(r.get(), 1, &image, &value), 1u);
    EXPECT_STREQ(image, "Sky.bmp");
    EXPECT_FLOAT_EQ(value, 0.375f);
    EXPECT_EQ(Lwo_GetSurfaceImage(r.get(), 0, &image, &value), 0u);
    char text[64];
    // The numbers are surface, block and frame. This clip's path uses a forward slash and the
    // other one's backslashes; the folder part is dropped for both.
    ASSERT_EQ(Lwo_GetClipImageName(r.get(), 1, 0, 0, text, sizeof text), 1u);
    EXPECT_STREQ(text, "Brick.png");
    uint32_t frames = 0;
    // A still counts as a sequence of one frame. The two refusals below ask for a second block the
    // surface lacks, and for a block of a surface that has none.
    ASSERT_EQ(Lwo_GetClipFrameCount(r.get(), 1, 0, &frames), 1u);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(Lwo_GetClipFrameCount(r.get(), 1, 1, &frames), 0u); // no such block
    EXPECT_EQ(Lwo_GetClipFrameCount(r.get(), 0, 0, &frames), 0u);

    // The colour map: RGB with alpha 1.
    ASSERT_EQ(r->colourMapCount, 1u);
    EXPECT_EQ(r->colourMaps[0].values[0].colour, 0xFFFF007Fu);
}

TEST_F(LwoTest, SequenceClipNamesItsFrames)
{
    lwo::Object o;
    // The sequence has a name prefix, an ending, three digits, and runs from number 5 to number 9.
    // That makes 9 - 5 + 1 = 5 frames.
    o.clips = {{"", "Maps\\Anim\\tex", ".bmp", 3, 5, 9}};
    lwo::Surface s = NamedSurface("Screen");
    lwo::TextureBlock block;
    block.clip = 1;
    s.blocks = {block};
    o.surfaces = {s};
    o.layers.push_back(Square(0, 0.0f, 0));
    ObjectPtr r(Load(o.Build()));
    ASSERT_NE(r, nullptr);
    uint32_t frames = 0;
    ASSERT_EQ(Lwo_GetClipFrameCount(r.get(), 0, 0, &frames), 1u);
    EXPECT_EQ(frames, 5u);
    struct Case {
        uint32_t frame;
        const char* name;
    };
    // Frames are asked for from 0 and the first number is added: frame 2 is 5 + 2 = 7, padded to
    // three digits as "007".
    for (const Case& c : {Case{0, "tex005.bmp"}, Case{2, "tex007.bmp"}, Case{4, "tex009.bmp"}}) {
        char text[32];
        ASSERT_EQ(Lwo_GetClipImageName(r.get(), 0, 0, c.frame, text, sizeof text), 1u);
        EXPECT_STREQ(text, c.name);
    }
    // No room for the name: refused, never cut silently.
    char tiny[6];
    // "tex005.bmp" needs 10 characters and the closing NUL, 11 bytes in all, and the buffer has 6.
    EXPECT_EQ(Lwo_GetClipImageName(r.get(), 0, 0, 0, tiny, sizeof tiny), 0u);
}

TEST_F(LwoTest, ColourWeightAndMorphMapsKeepTheirValues)
{
    lwo::Object o;
    o.surfaces = {NamedSurface("A")};
    lwo::Layer layer = Square(0, 0.0f, 0);
    // The first value belongs to point 0 everywhere, the second to the corner of polygon 0 at
    // point 2. The second also has a red of 2 and a green of -1, outside the range a colour byte
    // can hold.
    layer.maps.push_back(
        {"RGBA", "Tint", 4, {{0, lwo::kNone, {0.0f, 1.0f, 0.0f, 0.5f}}, {2, 0, {2.0f, -1.0f, 1.0f, 1.0f}}}});
    // Point 3 is listed twice with different offsets, to fix which entry a query by point returns.
    layer.maps.push_back(
        {"MORF", "Smile", 3, {{3, lwo::kNone, {0.5f, -0.5f, 2.0f}}, {3, lwo::kNone, {9.0f, 9.0f, 9.0f}}}});
    layer.maps.push_back({"WGHT", "Bone", 1, {{1, 0, {0.25f}}}});
    layer.maps.push_back({"PICK", "Selection", 0, {{1, lwo::kNone, {}}}}); // a kind that is not kept
    o.layers.push_back(layer);
    ObjectPtr r(Load(o.Build()));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->colourMapCount, 1u);
    ASSERT_EQ(r->colourMaps[0].count, 2u);
    EXPECT_EQ(r->colourMaps[0].values[0].colour, 0x7F00FF00u); // alpha trunc(127.5)
    EXPECT_EQ(r->colourMaps[0].values[1].colour, 0xFFFF00FFu); // clamped to 0..1
    // A corner value keeps the polygon it is for, where a value for the whole point would have
    // LWO_NONE.
    EXPECT_EQ(r->colourMaps[0].values[1].polygon, 0u);
    ASSERT_EQ(r->morphMapCount, 1u);
    EXPECT_EQ(r->morphMaps[0].values[0].point, 3u);
    EXPECT_EQ(r->morphMaps[0].values[0].offset.z, 2.0f);
    // Queried per point: the first value of the point counts.
    EXPECT_EQ(Lwo_GetMorphMapCount(r.get()), 1u);
    GrV3d offset = {7, 7, 7};
    ASSERT_EQ(Lwo_GetMorphOffset(r.get(), 0, 3, &offset), 1u);
    EXPECT_EQ(offset.x, 0.5f);
    EXPECT_EQ(offset.y, -0.5f);
    EXPECT_EQ(offset.z, 2.0f);
    // Set again to a mark that is no offset of the map, so that the check of x after the failed
    // queries shows they wrote nothing.
    offset = {7, 7, 7};
    EXPECT_EQ(Lwo_GetMorphOffset(r.get(), 0, 2, &offset), 0u) << "a point the map leaves alone";
    EXPECT_EQ(Lwo_GetMorphOffset(r.get(), 1, 3, &offset), 0u) << "no second map";
    EXPECT_EQ(offset.x, 7.0f);
    EXPECT_EQ(Lwo_GetMorphMapCount(nullptr), 0u);
    ASSERT_EQ(r->weightMapCount, 1u);
    EXPECT_EQ(r->weightMaps[0].values[0].polygon, 0u);
    EXPECT_EQ(r->uvMapCount, 0u);
}

// Points are found by position within 1e-5 on each axis (the first in point
// order), their first use by polygon order, and morph offsets by point.
TEST_F(LwoTest, PointsCornersAndMorphOffsetsAreLookedUp)
{
    lwo::Object o;
    o.surfaces = {NamedSurface("A")};
    lwo::Layer layer;
    // The last point lies 1e-5 from the first along x, so there are positions within reach of
    // both.
    layer.points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {1e-5f, 0, 0}};
    layer.polygons = {{{1, 2, 3}, 0}, {{0, 1, 3}, 0}, {{4, 2, 1}, 0}};
    layer.maps.push_back({"MORF", "Smile", 3, {{3, lwo::kNone, {0.5f, -0.5f, 2.0f}}, {3, lwo::kNone, {9, 9, 9}}}});
    o.layers.push_back(layer);
    ObjectPtr r(Load(o.Build()));
    ASSERT_NE(r, nullptr);

    struct PointCase {
        GrV3d position;
        uint32_t found, index;
    };
    // The second position is within reach of points 0 and 4, and the lower number wins although
    // point 4 is nearer. At x = 2e-5 point 0 is out of reach and point 4 is exactly 1e-5 away,
    // which still counts. A y of 2e-5 is too far from both, and the index keeps its 99.
    for (const PointCase& c :
         {PointCase{{0, 0, 0}, 1, 0}, PointCase{{1e-5f, 1e-5f, -1e-5f}, 1, 0}, PointCase{{2e-5f, 0, 0}, 1, 4},
          PointCase{{0, 2e-5f, 0}, 0, 99}, PointCase{{1, 0, 1}, 1, 2}, PointCase{{0.5f, 0, 0.5f}, 0, 99}}) {
        uint32_t index = 99;
        EXPECT_EQ(Lwo_FindPointByPosition(r.get(), &c.position, &index), c.found)
            << c.position.x << "," << c.position.y << "," << c.position.z;
        EXPECT_EQ(index, c.index) << c.position.x << "," << c.position.y << "," << c.position.z;
    }

    struct CornerCase {
        uint32_t point, found, polygon, corner;
    };
    // Point 1 is used by all three polygons, and the first of them, polygon 0, is the answer.
    // Point 0 first appears in polygon 1, and point 4 only in polygon 2. Point 5 does not exist,
    // so both results keep their 99.
    for (const CornerCase& c : {CornerCase{0, 1, 1, 0}, CornerCase{1, 1, 0, 0}, CornerCase{3, 1, 0, 2},
                                CornerCase{4, 1, 2, 0}, CornerCase{5, 0, 99, 99}}) {
        uint32_t polygon = 99, corner = 99;
        EXPECT_EQ(Lwo_FindPointCorner(r.get(), c.point, &polygon, &corner), c.found) << "point " << c.point;
        EXPECT_EQ(polygon, c.polygon) << "point " << c.point;
        EXPECT_EQ(corner, c.corner) << "point " << c.point;
    }

    EXPECT_EQ(Lwo_GetMorphMapCount(r.get()), 1u);
    GrV3d offset = {7, 7, 7};
    ASSERT_EQ(Lwo_GetMorphOffset(r.get(), 0, 3, &offset), 1u);
    EXPECT_EQ(offset.x, 0.5f) << "the first entry of the point";
    EXPECT_EQ(offset.z, 2.0f);
    offset = {7, 7, 7};
    EXPECT_EQ(Lwo_GetMorphOffset(r.get(), 0, 2, &offset), 0u) << "a point without an entry";
    EXPECT_EQ(Lwo_GetMorphOffset(r.get(), 1, 3, &offset), 0u) << "no such map";
    EXPECT_EQ(offset.x, 7.0f) << "left unchanged";
}

// The old layout: SRFS names, two-byte corners with a 1-based surface
// number, colour bytes, the flag word and the texture fields.
TEST_F(LwoTest, OldLayoutIsRead)
{
    Bytes pnts;
    pnts.Vec(0, 0, 0).Vec(1, 0, 0).Vec(1, 0, 1);
    Bytes pols;
    // A polygon is its corner count, its corners and a signed surface number. Number 2 counts from
    // 1 and so means index 1.
    pols.U2(3).U2(0).U2(1).U2(2).I2(2);       // surface "Second"
    // A negative number gives the surface by its size, here 1 for index 0, and its sign says that
    // a count of detail polygons follows. A reader missing that count would take it for the next
    // polygon's corner count.
    pols.U2(3).U2(2).U2(1).U2(0).I2(-1);      // surface "First", with detail polygons ...
    pols.I2(1).U2(3).U2(0).U2(2).U2(1).I2(1); // ... one, read as an ordinary polygon
    Bytes surf;
    surf.S0("Second");
    // Colours are four bytes here, not floats, and go into the packed colour as they are: 200, 100
    // and 50 are 0xC8, 0x64 and 0x32. The fourth byte is 0, so the top byte is 0 too, unlike the
    // full alpha of the newer layout.
    surf.Raw(lwo::SubChunk("COLR", Bytes().U1(200).U1(100).U1(50).U1(0)));
    surf.Raw(lwo::SubChunk("FLAG", Bytes().U2(0x104)));
    surf.Raw(lwo::SubChunk("TFLG", Bytes().U2(LWO_AXIS_Z)));
    surf.Raw(lwo::SubChunk("TSIZ", Bytes().Vec(2, 2, 2)));
    surf.Raw(lwo::SubChunk("TCTR", Bytes().Vec(0, 1, 0)));
    surf.Raw(lwo::SubChunk("TIMG", Bytes().S0("D:\\maps\\Grass.bmp")));
    const Bytes file =
        lwo::Form("LWOB", {lwo::Chunk("SRFS", Bytes().S0("First").S0("Second")), lwo::Chunk("PNTS", pnts),
                           lwo::Chunk("POLS", pols), lwo::Chunk("SURF", surf)});
    ObjectPtr r(Load(file));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, 1u);
    ASSERT_EQ(r->pointCount, 3u);
    ASSERT_EQ(r->polygonCount, 3u);
    EXPECT_EQ(r->polygons[0].surface, 1u);
    EXPECT_EQ(r->polygons[1].surface, 0u);
    EXPECT_EQ(r->polygons[2].surface, 0u);
    // Index 3 is the first corner of the second polygon, whose corners run 2, 1, 0.
    EXPECT_EQ(r->indices[3], 2u);
    const LwoSurface& s = r->surfaces[1];
    EXPECT_EQ(s.colour, 0x00C86432u);
    EXPECT_EQ(s.flags, 0x104u);
    // This layout has no texture blocks; its separate texture fields are gathered into one colour
    // block, so callers can treat both layouts alike.
    ASSERT_EQ(s.blockCount, 1u);
    EXPECT_EQ(s.blocks[0].channel, uint32_t('C') << 24 | uint32_t('O') << 16 | uint32_t('L') << 8 | 'R');
    EXPECT_EQ(s.blocks[0].axis, LWO_AXIS_Z);
    EXPECT_EQ(s.blocks[0].size.x, 2.0f);
    EXPECT_EQ(s.blocks[0].centre.y, 1.0f);
    char text[32];
    ASSERT_EQ(Lwo_GetClipImageName(r.get(), 1, 0, 0, text, sizeof text), 1u);
    EXPECT_STREQ(text, "Grass.bmp");
}

// ---- Bad input --------------------------------------------------------------

// A square's layer with one chunk's payload replaced, or the chunk added
// after the others.
Bytes WithChunk(const char* id, const Bytes& payload)
{
    std::vector<Bytes> chunks = {lwo::TagsChunk({NamedSurface("A"), NamedSurface("B")})};
    bool replaced = false;
    for (const Bytes& c : lwo::LayerChunks(Square(0, 0.0f, 0))) {
        const bool match = std::memcmp(c.Data().data(), id, 4) == 0;
        chunks.push_back(match ? lwo::Chunk(id, payload) : c);
        replaced = replaced || match;
    }
    if (!replaced) chunks.push_back(lwo::Chunk(id, payload));
    return lwo::Form("LWO2", chunks);
}

// A damaged object is named on stderr once, however often it is read, so
// that what it stands for (a track's collision model, a kart) is not
// silently left out; asking for a layer the object does not have is an
// answer, not damage.
TEST_F(LwoTest, DamagedFilesAreNamedAndMissingLayersAreNot)
{
    const std::vector<uint8_t> good = TwoLayers(false).Build().Data();
    int number = 0;
    for (const hostile::Damage& d : hostile::CommonDamages()) {
        // Each damage gets a file name of its own. The message is given once per object, so under
        // a shared name only the first damage would be told.
        const std::string name = "Track_col" + std::to_string(number++);
        datatest::WriteBytes(scratch_.Root() / "DATA" / (name + ".lwo"), d.apply(good));
        ::testing::internal::CaptureStderr();
        for (int read = 0; read < 2; ++read) EXPECT_EQ(Lwo_Load(name.c_str(), LWO_ALL_LAYERS), nullptr) << d.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 matches at the start of the text only, so nothing may be printed
        // before the message.
        EXPECT_EQ(err.rfind("Lwo_ReadFile: " + name + ".lwo is damaged (", 0), 0u) << d.name << ": " << err;
        EXPECT_NE(err.find("); it is refused\n"), std::string::npos) << d.name << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << d.name << " told more than once: " << err;
    }
    datatest::WriteBytes(scratch_.Root() / "DATA" / "Track_col.lwo", good);
    ::testing::internal::CaptureStderr();
    // The same good bytes with a layer they lack: the result is null as for a damaged file, and
    // only the silence on stderr tells the two apart.
    EXPECT_EQ(Lwo_Load("Track_col", 7), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LwoTest, CorruptFilesAreRefused)
{
    const Bytes good = TwoLayers(false).Build();
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> d = good.Data();
        // The size stands big-endian in bytes 4 to 7, so byte 7 is its lowest.
        d[7] += 1; // the form claims one byte more than the file has
        cases.push_back({"form past the end", Bytes().Raw(d)});
    }
    {
        std::vector<uint8_t> d = good.Data();
        std::memcpy(d.data() + 8, "LWO3", 4);
        cases.push_back({"unknown form type", Bytes().Raw(d)});
    }
    {
        std::vector<uint8_t> d = good.Data();
        std::memcpy(d.data(), "LIST", 4);
        cases.push_back({"not a form", Bytes().Raw(d)});
    }
    {
        // A chunk whose size runs past the form.
        Bytes body;
        body.Id("LWO2").Raw(lwo::TagsChunk({NamedSurface("A")}));
        body.Id("PNTS").U4(1000).Vec(0, 0, 0);
        // The form's own size is right, so the refusal has to come from the inner chunk, which
        // claims 1000 bytes and has 12.
        cases.push_back({"chunk past the form", Bytes().Id("FORM").U4(uint32_t(body.Size())).Raw(body)});
    }
    // The square has points 0 to 3, which makes 4 the first number that is not a point. Unlike a
    // bad tag or map value, a bad corner refuses the whole file.
    cases.push_back({"corner names a missing point", WithChunk("POLS", Bytes().Id("FACE").U2(3).U2(0).U2(1).U2(4))});
    // The polygon promises four corners and the chunk ends after three.
    cases.push_back({"corners cut short", WithChunk("POLS", Bytes().Id("FACE").U2(4).U2(0).U2(1).U2(2))});
    {
        // A surface sub-chunk longer than its SURF chunk.
        Bytes surf;
        // The sub-chunk claims 400 bytes where three floats, 12 bytes, follow.
        surf.S0("A").S0("").Id("COLR").U2(400).Vec(1, 1, 1);
        std::vector<Bytes> chunks = {lwo::TagsChunk({NamedSurface("A")})};
        for (const Bytes& c : lwo::LayerChunks(Square(0, 0, 0))) chunks.push_back(c);
        chunks.push_back(lwo::Chunk("SURF", surf));
        cases.push_back({"sub-chunk past its chunk", lwo::Form("LWO2", chunks)});
    }
    {
        // A texture block whose header runs past the block.
        Bytes blok;
        // The header claims 50 bytes, but only a one-letter string with its NUL follows.
        blok.Id("IMAP").U2(50).S0("\x80");
        Bytes surf;
        surf.S0("A").S0("").Raw(lwo::SubChunk("BLOK", blok));
        cases.push_back({"block header past the block",
                         lwo::Form("LWO2", {lwo::TagsChunk({NamedSurface("A")}), lwo::Chunk("SURF", surf)})});
    }
    cases.push_back({"empty form", lwo::Form("LWO2", {})});
    cases.push_back({"empty file", Bytes()});
    for (const Case& c : cases) EXPECT_EQ(Load(c.file), nullptr) << c.what;

    // Every cut of a good file, its form size made to agree: refused or
    // read, never past its bytes.
    for (size_t n = 0; n < good.Size(); ++n) {
        std::vector<uint8_t> cut(good.Data().begin(), good.Data().begin() + std::ptrdiff_t(n));
        // The size field is complete from 8 bytes on. Were it left alone, each cut would be
        // refused for a form past its end, and the chunk readers would not be tried at all.
        if (n >= 8) {
            const uint32_t size = uint32_t(n - 8);
            // Written big-endian, highest byte first: a cut of 300 bytes has a form size of 292,
            // stored as 0, 0, 1, 0x24.
            for (int b = 0; b < 4; ++b) cut[4 + b] = uint8_t(size >> (24 - 8 * b));
        }
        ObjectPtr o(Load(Bytes().Raw(cut)));
        // A cut may fall between two chunks and leave a readable object, so null is not demanded.
        // What is read must still have each corner naming a point that exists.
        if (o) {
            for (uint32_t i = 0; i < o->indexCount; ++i) ASSERT_LT(o->indices[i], o->pointCount) << "cut " << n;
        }
    }
}

TEST_F(LwoTest, BadReferencesAreDroppedAndTheRestRead)
{
    struct Case {
        const char* what;
        Bytes file;
        // The checks are lambdas without captures, which turn into plain function pointers. An
        // ASSERT inside one leaves that lambda only, so the remaining cases still run.
        void (*check)(const LwoObject&);
    };
    const Case cases[] = {
        {"tag number past the tags", WithChunk("PTAG", Bytes().Id("SURF").U2(0).U2(2)),
         [](const LwoObject& o) { EXPECT_EQ(o.polygons[0].surface, 0u); }},
        {"tagged polygon past the polygons", WithChunk("PTAG", Bytes().Id("SURF").U2(1).U2(1).U2(0).U2(1)),
         [](const LwoObject& o) { EXPECT_EQ(o.polygons[0].surface, 1u); }},
        {"tags of another kind", WithChunk("PTAG", Bytes().Id("PART").U2(0).U2(1)),
         [](const LwoObject& o) { EXPECT_EQ(o.polygons[0].surface, 0u); }},
        {"map value of a missing point",
         WithChunk("VMAP", Bytes().Id("TXUV").U2(2).S0("UV").U2(4).F4(1).F4(1).U2(3).F4(0.5f).F4(0.5f)),
         [](const LwoObject& o) {
             ASSERT_EQ(o.uvMapCount, 1u);
             // The first value names point 4, one past the square's last point, and is dropped.
             // The value for point 3 after it is kept, so reading goes on past a bad entry.
             ASSERT_EQ(o.uvMaps[0].count, 1u);
             EXPECT_EQ(o.uvMaps[0].values[0].point, 3u);
         }},
        {"map with too few values per point", WithChunk("VMAP", Bytes().Id("TXUV").U2(1).S0("UV").U2(0).F4(1)),
         [](const LwoObject& o) { EXPECT_EQ(o.uvMapCount, 0u); }},
        {"map with more values per point than its kind",
         WithChunk("VMAP", Bytes().Id("WGHT").U2(2).S0("W").U2(1).F4(0.5f).F4(9).U2(2).F4(0.25f).F4(9)),
         [](const LwoObject& o) {
             ASSERT_EQ(o.weightMapCount, 1u);
             // Each entry has two floats where a weight needs one. The extra one has to be stepped
             // over, or its bytes would be taken for the next point's number.
             ASSERT_EQ(o.weightMaps[0].count, 2u);
             EXPECT_EQ(o.weightMaps[0].values[1].weight, 0.25f);
             EXPECT_EQ(o.weightMaps[0].values[1].point, 2u);
         }},
        {"map value cut short", WithChunk("VMAP", Bytes().Id("WGHT").U2(1).S0("W").U2(1).F4(0.5f).U2(2).U2(0)),
         [](const LwoObject& o) {
             ASSERT_EQ(o.weightMapCount, 1u);
             // The second entry ends two bytes into its float. It is dropped, and the whole entry
             // before it stays.
             EXPECT_EQ(o.weightMaps[0].count, 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr o(Load(c.file));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->polygonCount, 1u);
        c.check(*o);
    }

    // A corner value of a polygon the object does not have.
    Bytes vmad;
    // Each entry is a point, a polygon and two floats. The first names polygon 1, but the square
    // is the only polygon, number 0; the second, for point 1 of polygon 0, is good and is the one
    // left.
    vmad.Id("TXUV").U2(2).S0("UV").U2(0).U2(1).F4(0).F4(0).U2(1).U2(0).F4(0.5f).F4(0.5f);
    std::vector<Bytes> chunks = {lwo::TagsChunk({NamedSurface("A")})};
    for (const Bytes& c : lwo::LayerChunks(Square(0, 0, 0))) chunks.push_back(c);
    chunks.push_back(lwo::Chunk("VMAD", vmad));
    ObjectPtr o(Load(lwo::Form("LWO2", chunks)));
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->uvMapCount, 1u);
    ASSERT_EQ(o->uvMaps[0].count, 1u);
    EXPECT_EQ(o->uvMaps[0].values[0].point, 1u);
}

TEST_F(LwoTest, ClipReferencesBeyondTheClipsSetNothing)
{
    lwo::Object o;
    o.clips = {{"one.bmp", "", "", 0, 0, 0}};
    lwo::Surface s = NamedSurface("A");
    // The object has a single clip, so 2 is the first number past the end, for the reflection here
    // and for the block below.
    s.reflectionClip = 2;
    lwo::TextureBlock block;
    block.clip = 2;
    s.blocks = {block};
    lwo::Surface zero = NamedSurface("B");
    // Clip numbers start at 1, so 0 stands for no clip.
    zero.reflectionClip = 0;
    o.surfaces = {s, zero};
    o.layers.push_back(Square(0, 0.0f, 0));
    Bytes file = o.Build();
    ObjectPtr r(Load(file));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->surfaces[0].reflectionImage, nullptr);
    ASSERT_EQ(r->surfaces[0].blockCount, 1u);
    EXPECT_EQ(r->surfaces[0].blocks[0].clip, 0u); // left at its start value
    char text[16];
    // The block falls back on the first clip, as an unset block does.
    ASSERT_EQ(Lwo_GetClipImageName(r.get(), 0, 0, 0, text, sizeof text), 1u);
    EXPECT_STREQ(text, "one.bmp");
    // Surface 1 exists but has no image, and surface 7 does not exist. Both give 0, with null
    // passed for the results.
    EXPECT_EQ(Lwo_GetSurfaceImage(r.get(), 1, nullptr, nullptr), 0u);
    EXPECT_EQ(Lwo_GetSurfaceImage(r.get(), 7, nullptr, nullptr), 0u);
}

TEST_F(LwoTest, FreeClearsTheCallersPointer)
{
    // Held as a bare pointer because Lwo_Free takes its address and sets it to null; an ObjectPtr
    // would release the object a second time.
    LwoObject* o = Load(TwoLayers(false).Build());
    ASSERT_NE(o, nullptr);
    Lwo_Free(&o);
    EXPECT_EQ(o, nullptr);
    // Freeing again through the cleared pointer, and passing no pointer at all, must both do
    // nothing.
    Lwo_Free(&o);
    Lwo_Free(nullptr);
}

} // namespace
