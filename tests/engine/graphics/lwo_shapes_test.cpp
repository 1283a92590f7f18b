// The shapes of the LWO writer, read back through the engine's object
// reader: closed solids of the right volume facing outward, road ribbons
// facing up with their banks and texture coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/lwo.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

struct ObjectDeleter {
    void operator()(LwoObject* o) const { Lwo_ReleaseArrays(o); }
};
using ObjectPtr = std::unique_ptr<LwoObject, ObjectDeleter>;

GrV3d Sub(const GrV3d& a, const GrV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
GrV3d Cross(const GrV3d& a, const GrV3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const GrV3d& a, const GrV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const GrV3d& Corner(const LwoObject& o, uint32_t polygon, uint32_t corner)
{
    return o.points[o.indices[o.polygons[polygon].firstIndex + corner]];
}

// (b - a) x (c - b) of the first three corners: the front as the model
// converter takes it.
GrV3d FaceNormal(const LwoObject& o, uint32_t p)
{
    const GrV3d &a = Corner(o, p, 0), &b = Corner(o, p, 1), &c = Corner(o, p, 2);
    return Cross(Sub(b, a), Sub(c, b));
}

// Volume enclosed by the polygons (divergence theorem over fan triangles):
// positive when every face is wound with its front outward.
double Volume(const LwoObject& o)
{
    double v = 0;
    for (uint32_t p = 0; p < o.polygonCount; ++p) {
        for (uint32_t k = 1; k + 1 < o.polygons[p].vertexCount; ++k) {
            // Fan triangle (0, k, k+1), whose front follows (b - a) x (c - b).
            const GrV3d &a = Corner(o, p, 0), &b = Corner(o, p, k), &c = Corner(o, p, k + 1);
            v += Dot(a, Cross(b, c)) / 6.0;
        }
    }
    return v;
}

class LwoShapesTest : public ::testing::Test {
protected:
    void SetUp() override { datatest::InstallPlatformFileFunctions(); }
    LwoObject* ReadBack(const lwo::Object& o)
    {
        datatest::WriteBytes(scratch_.Root() / "DATA" / "shape.lwo", o.Build().Data());
        return Lwo_Load("shape", LWO_ALL_LAYERS);
    }
    datatest::ScratchFolder scratch_;
};

lwo::Object OneLayer(void (*add)(lwo::Layer&))
{
    lwo::Object o;
    lwo::Surface s;
    s.name = "S";
    o.surfaces = {s};
    o.layers.resize(1);
    add(o.layers[0]);
    return o;
}

TEST_F(LwoShapesTest, SolidsAreClosedFacingOutwardWithTheirVolume)
{
    struct Case {
        const char* what;
        void (*add)(lwo::Layer&);
        uint32_t faces;
        double volume;
    };
    const Case cases[] = {
        {"box",
         [](lwo::Layer& l) {
             lwo::AddBox(l, {1, 2, 3}, {2, 3, 4}, {});
         },
         6, 2.0 * 3 * 4},
        {"ramp",
         [](lwo::Layer& l) {
             lwo::AddRamp(l, {5, 1, -2}, 4, 10, 2, 0.0f, {});
         },
         5, 4.0 * 10 * 2 / 2},
        {"turned ramp",
         [](lwo::Layer& l) {
             lwo::AddRamp(l, {0, 0, 0}, 4, 10, 2, 0.7f, {});
         },
         5, 4.0 * 10 * 2 / 2},
        {"wall",
         [](lwo::Layer& l) {
             lwo::AddWall(l, {0, 0, 0}, {3, 0, 4}, 2, 0.5f, {});
         },
         6, 5.0 * 2 * 0.5},
        // Sides sloping out 2 at the high end: each cross-section is a
        // trapezoid h u high, 2 half-width + s u wide at its foot, so the
        // volume is length x height x (half-width + s / 3).
        {"ramp with sloping sides",
         [](lwo::Layer& l) {
             lwo::AddRamp(l, {5, 1, -2}, 4, 10, 2, 0.3f, {}, 2.0f);
         },
         5, 10.0 * 2 * (2 + 2.0 / 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr o(ReadBack(OneLayer(c.add)));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->polygonCount, c.faces);
        EXPECT_NEAR(Volume(*o), c.volume, 1e-3 * c.volume);
        for (uint32_t p = 0; p < o->polygonCount; ++p) EXPECT_EQ(o->polygons[p].surface, 0u);
    }
}

// A fence round a loop is one strip: each face lies along the loop (its
// normal square to the direction of travel where it stands, so there is no
// end face for a kart sliding along a side to catch on), the sides face out
// of the fence's thickness and the top faces up.
TEST_F(LwoShapesTest, FenceRoundALoopHasNoFaceAcrossItsWay)
{
    constexpr int kSections = 24;
    constexpr float kRadius = 20.0f, kHeight = 1.5f, kThickness = 0.6f;
    ObjectPtr o(ReadBack(OneLayer([](lwo::Layer& l) {
        std::vector<lwo::Vec3> feet;
        for (int i = 0; i < kSections; ++i) {
            const float a = 2.0f * 3.14159265f * float(i) / kSections;
            feet.push_back({kRadius * std::cos(a), 0.1f * std::sin(3.0f * a), kRadius * std::sin(a)});
        }
        lwo::AddFence(l, feet, kHeight, kThickness, {});
    })));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->polygonCount, 3u * kSections); // two sides and the top per stretch
    int inward = 0, outward = 0, up = 0;
    for (uint32_t p = 0; p < o->polygonCount; ++p) {
        GrV3d centre{0, 0, 0};
        for (uint32_t k = 0; k < 4; ++k) {
            const GrV3d& c = Corner(*o, p, k);
            centre = {centre.x + c.x / 4, centre.y + c.y / 4, centre.z + c.z / 4};
        }
        GrV3d n = FaceNormal(*o, p);
        const float length = std::sqrt(Dot(n, n));
        ASSERT_GT(length, 0.0f);
        n = {n.x / length, n.y / length, n.z / length};
        // The loop runs round the y axis: its way at the face is (-z, 0, x).
        const float r = std::hypot(centre.x, centre.z);
        const GrV3d along{-centre.z / r, 0.0f, centre.x / r};
        EXPECT_LT(std::fabs(Dot(n, along)), 0.05f) << "polygon " << p;
        const float out = (n.x * centre.x + n.z * centre.z) / r;
        if (n.y > 0.99f)
            ++up;
        else if (out > 0.99f && r > kRadius)
            ++outward;
        else if (out < -0.99f && r < kRadius)
            ++inward;
    }
    EXPECT_EQ(up, kSections);
    EXPECT_EQ(inward, kSections);
    EXPECT_EQ(outward, kSections);
}

TEST_F(LwoShapesTest, RampRisesAlongItsHeading)
{
    // Heading 90 degrees turns +z toward +x: the high end lies at +x.
    ObjectPtr o(ReadBack(OneLayer([](lwo::Layer& l) { lwo::AddRamp(l, {0, 0, 0}, 2, 10, 3, 1.5707964f, {}); })));
    ASSERT_NE(o, nullptr);
    for (uint32_t i = 0; i < o->pointCount; ++i) {
        const GrV3d& p = o->points[i];
        if (p.y > 2.9f) {
            EXPECT_NEAR(p.x, 5.0f, 1e-4f);
        }
        EXPECT_LE(std::fabs(p.z), 1.0f + 1e-4f);
    }
}

TEST_F(LwoShapesTest, RibbonFacesUpWithItsBankAndTextureRunningAlong)
{
    // A closed square loop, 10 on a side, 4 wide; its second corner banked.
    const float bank = 0.5f;
    lwo::Object o = OneLayer([](lwo::Layer&) {});
    lwo::ShapeStyle style;
    style.uvMap = "Road";
    style.uvScale = 2.0f;
    lwo::AddRibbon(o.layers[0], {{{0, 0, 0}}, {{10, 0, 0}, bank}, {{10, 0, 10}}, {{0, 0, 10}}}, 4.0f, true, style);
    ObjectPtr r(ReadBack(o));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->polygonCount, 4u);
    EXPECT_EQ(r->pointCount, 10u); // the first section again at the end
    for (uint32_t p = 0; p < r->polygonCount; ++p) EXPECT_GT(FaceNormal(*r, p).y, 0.0f) << "polygon " << p;

    // The banked section (points 2 and 3): its edges still 4 apart, the
    // left one higher by 4 sin(bank).
    const GrV3d& left = r->points[2];
    const GrV3d& right = r->points[3];
    const GrV3d d = Sub(left, right);
    EXPECT_NEAR(std::sqrt(Dot(d, d)), 4.0f, 1e-4f);
    EXPECT_NEAR(left.y - right.y, 4.0f * std::sin(bank), 1e-4f);

    // v counts metres along the centre line over the scale (flipped on
    // reading); u runs across.
    ASSERT_EQ(r->uvMapCount, 1u);
    const LwoUVMap& uv = r->uvMaps[0];
    ASSERT_EQ(uv.count, 10u);
    const float expectedV[] = {0, 0, 5, 5, 10, 10, 15, 15, 20, 20};
    for (uint32_t i = 0; i < uv.count; ++i) {
        EXPECT_EQ(uv.values[i].point, i);
        EXPECT_NEAR(1.0f - uv.values[i].v, expectedV[i], 1e-4f) << "point " << i;
        EXPECT_NEAR(uv.values[i].u, (i & 1) ? 2.0f : 0.0f, 1e-6f);
    }
}

TEST_F(LwoShapesTest, BoxTextureCoordinatesSpanEachFaceInMetresPerRepeat)
{
    lwo::ShapeStyle style;
    style.uvMap = "Grid";
    style.uvScale = 0.5f;
    lwo::Object o = OneLayer([](lwo::Layer&) {});
    lwo::AddBox(o.layers[0], {0, 0, 0}, {1, 2, 3}, style);
    ObjectPtr r(ReadBack(o));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->uvMapCount, 1u);
    ASSERT_EQ(r->uvMaps[0].count, 24u);
    // Each face spans its two edge lengths: the texture repeats every 0.5.
    for (uint32_t f = 0; f < 6; ++f) {
        float du = 0, dv = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const LwoUVValue& a = r->uvMaps[0].values[4 * f + k];
            du = std::max(du, std::fabs(a.u));
            dv = std::max(dv, std::fabs(1.0f - a.v));
        }
        const GrV3d e1 = Sub(Corner(*r, f, 1), Corner(*r, f, 0));
        const GrV3d e2 = Sub(Corner(*r, f, 2), Corner(*r, f, 1));
        const float lengths[] = {std::sqrt(Dot(e1, e1)) / 0.5f, std::sqrt(Dot(e2, e2)) / 0.5f};
        EXPECT_NEAR(du + dv, lengths[0] + lengths[1], 1e-4f) << "face " << f;
    }
}

} // namespace
