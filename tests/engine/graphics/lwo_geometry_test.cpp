// Geometry the model converter reads from LightWave objects: smoothed corner
// normals, edge neighbours, per-corner map values and planar projection.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/mem.h"
#include "engine/graphics/lwo.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

struct ObjectDeleter {
    void operator()(LwoObject* o) const { Lwo_ReleaseArrays(o); }
};
using ObjectPtr = std::unique_ptr<LwoObject, ObjectDeleter>;

class LwoGeometry : public ::testing::Test {
protected:
    void SetUp() override { datatest::InstallPlatformFileFunctions(); }

    ObjectPtr Load(const lwo::Object& object)
    {
        datatest::WriteBytes(scratch_.Root() / "DATA" / "shape.lwo", object.Build().Data());
        return ObjectPtr(Lwo_Load("shape", LWO_ALL_LAYERS));
    }

    datatest::ScratchFolder scratch_;
};

// A cube of side 2 about the origin whose six faces share its eight corners
// (point i at x, y, z = -1 or 1 by bits 0, 1, 2 of i), each face facing out.
lwo::Object Cube(float smoothingAngle)
{
    lwo::Object o;
    lwo::Surface s;
    s.name = "Cube";
    s.smoothingAngle = smoothingAngle;
    o.surfaces = {s};
    lwo::Layer layer;
    for (uint32_t i = 0; i < 8; ++i)
        layer.points.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
    for (uint32_t axis = 0; axis < 3; ++axis) {
        const uint32_t bit = 1u << axis, u = 1u << ((axis + 1) % 3), v = 1u << ((axis + 2) % 3);
        for (uint32_t side : {0u, bit}) {
            std::vector<uint32_t> ring = {side, side | u, side | u | v, side | v};
            // (b - a) x (c - b) of the ring is +axis; the low side turns round.
            if (side == 0) std::swap(ring[1], ring[3]);
            layer.polygons.push_back({ring, 0});
        }
    }
    o.layers.push_back(layer);
    return o;
}

// On a cube every corner meets three faces at right angles. Without
// smoothing (angle 0: the dot product of two faces must exceed cos 0 = 1)
// a corner keeps its own face's normal; with a smoothing angle above 90
// degrees it takes the three faces' normals, each weighted by its angle
// pi / 2: (n1 + n2 + n3) normalised, pointing away from the centre along
// the diagonal, (+-1, +-1, +-1) / sqrt 3.
TEST_F(LwoGeometry, CubeCornerNormalsFollowTheSmoothingAngle)
{
    struct Case {
        const char* name;
        float angle;
        bool smooth;
    };
    for (const Case& c : {Case{"hard edges", 0.0f, false}, Case{"smoothed over 100 degrees", 1.745f, true}}) {
        SCOPED_TRACE(c.name);
        ObjectPtr o = Load(Cube(c.angle));
        ASSERT_TRUE(o);
        ASSERT_EQ(o->polygonCount, 6u);
        ASSERT_EQ(Lwo_BuildGeometry(o.get()), 1u);
        for (uint32_t p = 0; p < o->polygonCount; ++p) {
            const GrV3d face = o->polygons[p].normal;
            EXPECT_NEAR(std::fabs(face.x) + std::fabs(face.y) + std::fabs(face.z), 1.0f, 1e-5f) << "axis-aligned face";
            for (uint32_t k = 0; k < o->polygons[p].vertexCount; ++k) {
                GrV3d n{}, at{};
                ASSERT_EQ(Lwo_GetCornerNormal(o.get(), p, k, &n), 1u);
                ASSERT_EQ(Lwo_GetCornerPosition(o.get(), p, k, &at), 1u);
                if (c.smooth) {
                    const float r = 1.0f / std::sqrt(3.0f);
                    EXPECT_NEAR(n.x, std::copysign(r, at.x), 1e-5f) << p << "/" << k;
                    EXPECT_NEAR(n.y, std::copysign(r, at.y), 1e-5f) << p << "/" << k;
                    EXPECT_NEAR(n.z, std::copysign(r, at.z), 1e-5f) << p << "/" << k;
                } else {
                    EXPECT_NEAR(n.x, face.x, 1e-6f);
                    EXPECT_NEAR(n.y, face.y, 1e-6f);
                    EXPECT_NEAR(n.z, face.z, 1e-6f);
                }
            }
        }
    }
}

// Two triangles sharing the edge 1-2 are each other's neighbour across it;
// every other edge has none.
TEST_F(LwoGeometry, EdgeNeighboursAreThePolygonsAcrossEachEdge)
{
    lwo::Object o;
    o.surfaces = {lwo::Surface{}};
    o.surfaces[0].name = "S";
    lwo::Layer layer;
    layer.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    layer.polygons = {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
    o.layers.push_back(layer);
    ObjectPtr object = Load(o);
    ASSERT_TRUE(object);
    uint32_t* n = Lwo_BuildEdgeNeighbours(object.get());
    ASSERT_NE(n, nullptr);
    // Corners of polygon 0: edges 0-1, 1-2, 2-0; of polygon 1: 2-1, 1-3, 3-2.
    const uint32_t want[6] = {LWO_NONE, 1, LWO_NONE, 0, LWO_NONE, LWO_NONE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(n[i], want[i]) << "corner entry " << i;
    Mem_Free(n);
}

// Planar projection through a "COLR" block: d = (position - centre) / size;
// axis X takes (d.z, d.y), Y (d.x, d.z), Z (d.x, d.y); u = s + 0.5,
// v = 1 - (t + 0.5). Corner (1, 5, -1), centre 0, size 2: d = (0.5, 2.5, -0.5).
TEST_F(LwoGeometry, PlanarProjectionByAxis)
{
    struct Case {
        uint16_t axis;
        float u, v;
        uint32_t found;
    };
    const Case cases[] = {
        {LWO_AXIS_X, 0.0f, -2.0f, 1}, // s = -0.5, t = 2.5
        {LWO_AXIS_Y, 1.0f, 1.0f, 1},  // s = 0.5, t = -0.5
        {LWO_AXIS_Z, 1.0f, -2.0f, 1}, // s = 0.5, t = 2.5
        {0, 7.0f, 7.0f, 0},           // no axis: nothing written
    };
    for (const Case& c : cases) {
        LwoTextureBlock block{};
        block.channel = 0x434F4C52u;
        block.axis = c.axis;
        block.size = GrV3d{2, 2, 2};
        LwoSurface surface{};
        surface.blocks = &block;
        surface.blockCount = 1;
        const GrV3d at = {1, 5, -1};
        float u = 7.0f, v = 7.0f;
        EXPECT_EQ(Lwo_GetProjectionUV(&surface, 0x434F4C52u, &at, &u, &v), c.found) << c.axis;
        EXPECT_FLOAT_EQ(u, c.u) << c.axis;
        EXPECT_FLOAT_EQ(v, c.v) << c.axis;
        EXPECT_EQ(Lwo_GetProjectionUV(&surface, 0x44494646u /* "DIFF" */, &at, &u, &v), 0u) << "other channel";
    }
}

// A value given for one polygon's corner wins over the point's per-point
// value for that polygon only; the colour is scaled by the diffuse value.
TEST_F(LwoGeometry, CornerValuesPreferThePolygonsOwn)
{
    lwo::Object o;
    lwo::Surface s;
    s.name = "S";
    s.diffuse = 0.5f;
    s.vertexColourMap = "Paint";
    lwo::TextureBlock block;
    block.uvMap = "UV";
    s.blocks = {block};
    o.surfaces = {s};
    lwo::Layer layer;
    layer.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    layer.polygons = {{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
    layer.maps.push_back({"TXUV", "UV", 2, {{1, lwo::kNone, {0.25f, 0.0f}}, {1, 1, {0.75f, 1.0f}}}});
    layer.maps.push_back({"RGB ", "Paint", 3, {{1, lwo::kNone, {1.0f, 0.5f, 0.0f}}, {1, 0, {0.0f, 1.0f, 1.0f}}}});
    o.layers.push_back(layer);
    ObjectPtr object = Load(o);
    ASSERT_TRUE(object);

    float u = -1, v = -1;
    ASSERT_EQ(Lwo_GetCornerUV(object.get(), 0, 1, &u, &v), 1u);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 1.0f) << "v flipped: 1 - 0";
    ASSERT_EQ(Lwo_GetCornerUV(object.get(), 1, 1, &u, &v), 1u);
    EXPECT_FLOAT_EQ(u, 0.75f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    EXPECT_EQ(Lwo_GetCornerUV(object.get(), 0, 0, &u, &v), 0u) << "point 0 has no value";

    uint32_t colour = 0;
    // Per-point (1, 0.5, 0) x 0.5 = (0.5, 0.25, 0): bytes 127, 63, 0; alpha 1 x 0.5.
    ASSERT_EQ(Lwo_GetCornerColour(object.get(), 1, 1, &colour), 1u);
    EXPECT_EQ(colour, 0x7F7F3F00u);
    // Polygon 0's own (0, 1, 1) x 0.5.
    ASSERT_EQ(Lwo_GetCornerColour(object.get(), 0, 1, &colour), 1u);
    EXPECT_EQ(colour, 0x7F007F7Fu);
}

} // namespace
