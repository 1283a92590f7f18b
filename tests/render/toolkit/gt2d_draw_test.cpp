// Stroked paths on the software device, read back from the presented frame:
// the metric rectangle's corners on the view's corners for two window
// sizes, a band of twice the brush's half-width, a mitred right angle, the
// brush's colours along a stroke, a long path drawn in batches that
// overlap by one segment, and sub-paths drawn together.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/render/toolkit/draw_fixture.h"

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;

// A line from a to b stroked with the brush's half-width set to `half`.
void Stroke(Gt2dBrush* brush, float half, std::initializer_list<GrV2d> points)
{
    Gt2dPath* path = Gt2dPathCreate();
    ASSERT_NE(path, nullptr);
    bool first = true;
    for (const GrV2d& p : points) {
        if (first) {
            Gt2dPathMoveto(path, p.x, p.y);
        } else {
            Gt2dPathLineto(path, p.x, p.y);
        }
        first = false;
    }
    brush->halfWidth = half;
    EXPECT_EQ(Gt2dPathStroke(path, brush), path);
    Gt2dPathDestroy(path);
}

int Channel(std::uint32_t c, int shift) { return static_cast<int>(c >> shift & 0xFF); }

using Strokes = ToolkitDraw;

// With the metric 640 x 480, a square at the metric's lower-left corner
// lands on the view's bottom-left pixels and one at its upper-right corner
// on the top-right pixels, whatever the window's size.
struct WindowSize {
    int width, height;
};

class MetricCorners : public ToolkitDraw, public ::testing::WithParamInterface<WindowSize> {};

TEST_P(MetricCorners, LandOnTheViewCorners)
{
    const int w = GetParam().width, h = GetParam().height;
    StartToolkit(w, h);
    BeginFrame();
    Colour({255, 0, 0, 255});
    Stroke(brush_, 20, {{0, 20}, {40, 20}}); // covers 0..40 x 0..40
    Colour({0, 255, 0, 255});
    Stroke(brush_, 20, {{600, 460}, {640, 460}}); // covers 600..640 x 440..480
    EndFrame();
    EXPECT_EQ(Pixel(pixels_, 1, h - 2, w), kRed) << "bottom-left pixel";
    EXPECT_EQ(Pixel(pixels_, w - 2, 1, w), kGreen) << "top-right pixel";
    ExpectAt({
        {20, 20, kRed, "inside the lower-left square"},
        {620, 460, kGreen, "inside the upper-right square"},
        {50, 20, kBlack, "right of the lower-left square"},
        {20, 50, kBlack, "above the lower-left square"},
        {590, 460, kBlack, "left of the upper-right square"},
        {620, 430, kBlack, "below the upper-right square"},
    });
}

INSTANTIATE_TEST_SUITE_P(TwoWindowSizes, MetricCorners, ::testing::Values(WindowSize{640, 480}, WindowSize{320, 240}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(Strokes, AStraightStrokeIsABandOfTwiceTheHalfWidth)
{
    StartToolkit();
    BeginFrame();
    Colour({0, 0, 255, 255});
    Stroke(brush_, 10, {{100, 240}, {500, 240}});
    EndFrame();
    ExpectAt({
        {300, 241, kBlue, "on the line"},
        {300, 248, kBlue, "near the top edge (250)"},
        {300, 232, kBlue, "near the bottom edge (230)"},
        {300, 253, kBlack, "above the band"},
        {300, 227, kBlack, "below the band"},
        {104, 240, kBlue, "just after the start"},
        {96, 240, kBlack, "before the start (no cap)"},
        {504, 240, kBlack, "after the end"},
    });
}

// Without the mitre the two legs' bands would leave the outer corner
// square (300..310 x 90..100) empty.
TEST_F(Strokes, ARightAngleKeepsItsWidthAroundTheCorner)
{
    StartToolkit();
    BeginFrame();
    Colour({255, 0, 0, 255});
    Stroke(brush_, 10, {{100, 100}, {300, 100}, {300, 300}});
    EndFrame();
    ExpectAt({
        {200, 100, kRed, "first leg"},
        {300, 200, kRed, "second leg"},
        {307, 93, kRed, "outer corner, filled by the mitre"},
        {296, 104, kRed, "inner corner"},
        {313, 95, kBlack, "beyond the second leg's outer edge"},
        {305, 87, kBlack, "below the first leg's outer edge"},
        {280, 120, kBlack, "inside the angle"},
    });
}

// Top-left red running to top-right blue, bottom edge green: along the
// band's top the colour moves from red to blue in proportion to the
// distance; its bottom stays green.
TEST_F(Strokes, BrushColoursRunAlongTheStroke)
{
    StartToolkit();
    const GrRGBA red = {255, 0, 0, 255};
    const GrRGBA blue = {0, 0, 255, 255};
    const GrRGBA green = {0, 255, 0, 255};
    Gt2dBrushSetRGBA(brush_, &green, &green, &blue, &red);
    BeginFrame();
    Stroke(brush_, 20, {{100, 240}, {300, 240}, {500, 240}});
    EndFrame();
    struct Sample {
        float u, v;
        int red, green, blue;
        const char* what;
    };
    // Near the top edge (v = 259, 1/40 of the band below it) and the bottom
    // edge (v = 221).
    const Sample samples[] = {
        {150, 259, 223, 6, 32, "top, one eighth along"},
        {300, 259, 124, 6, 124, "top, half way"},
        {450, 259, 32, 6, 223, "top, seven eighths along"},
        {300, 221, 3, 249, 3, "bottom, half way"},
    };
    for (const Sample& s : samples) {
        const std::uint32_t c = At(s.u, s.v);
        EXPECT_NEAR(Channel(c, 16), s.red, 12) << s.what;
        EXPECT_NEAR(Channel(c, 8), s.green, 12) << s.what;
        EXPECT_NEAR(Channel(c, 0), s.blue, 12) << s.what;
    }
}

// 200 points: 128 segments (256 vertices) fill the first batch; the second
// starts with the 128th segment's two vertices again and holds the other
// 72, 146 vertices.  The band has no gap at the seam.
TEST_F(Strokes, LongPathsDrawInBatchesThatOverlapByOneSegment)
{
    StartToolkit();
    RecordingDevice* recorder = Record();
    Gt2dPath* path = Gt2dPathCreate();
    ASSERT_NE(path, nullptr);
    Gt2dPathMoveto(path, 100, 240);
    for (int i = 1; i < 200; ++i) {
        Gt2dPathLineto(path, 100.0f + 2.0f * static_cast<float>(i), 240);
    }
    Colour({0, 255, 0, 255});
    brush_->halfWidth = 8;
    BeginFrame();
    recorder->calls.clear();
    Gt2dPathStroke(path, brush_);
    const std::vector<DeviceCall> draws = Draws(recorder);
    EndFrame();
    Gt2dPathDestroy(path);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].a, static_cast<std::uint32_t>(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[0].b, 254u) << "256 vertices";
    EXPECT_EQ(draws[1].b, 144u) << "146 vertices";
    ExpectAt({
        {100 + 2 * 127 + 1, 240, kGreen, "across the seam (points 127 to 128)"},
        {150, 240, kGreen, "first batch"},
        {450, 240, kGreen, "second batch"},
        {500, 240, kBlack, "past the end (498)"},
    });
}

// The sub-paths of one path go to the device together, as many as the
// buffer holds, each band's triangles wound as a strip's: with culling on,
// a band is kept or dropped whole (every second triangle turned the wrong
// way would leave holes), and the whole path draws the pixels its
// sub-paths draw one at a time.
TEST_F(Strokes, SubPathsDrawTogetherAsTheirStripsWould)
{
    StartToolkit();
    RecordingDevice* recorder = Record();
    // Three bands: two short ones, and a long zigzag that crosses the
    // buffer's end (150 segments).
    std::vector<std::vector<GrV2d>> bands = {{{60, 400}, {200, 400}, {260, 440}}, {{300, 420}, {580, 380}}, {}};
    for (int i = 0; i <= 150; ++i) {
        bands[2].push_back({40.0f + 3.6f * static_cast<float>(i), (i & 1) ? 120.0f : 180.0f});
    }
    auto makePath = [](const std::vector<std::vector<GrV2d>>& list) {
        Gt2dPath* path = Gt2dPathCreate();
        for (const std::vector<GrV2d>& band : list) {
            Gt2dPathMoveto(path, band[0].x, band[0].y);
            for (std::size_t i = 1; i < band.size(); ++i) {
                Gt2dPathLineto(path, band[i].x, band[i].y);
            }
        }
        return path;
    };
    Colour({0, 255, 0, 255});
    brush_->halfWidth = 6;
    struct Case {
        std::int32_t cull;
        const char* name;
    };
    for (const Case c : {Case{grCULLMODECULLNONE, "no culling"}, Case{grCULLMODECULLBACK, "back culled"},
                         Case{grCULLMODECULLFRONT, "front culled"}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> frames[2];
        std::size_t drawCount[2] = {};
        for (int apart = 0; apart < 2; ++apart) {
            BeginFrame();
            GrRenderStateSet(grRENDERSTATECULLMODE, reinterpret_cast<void*>(static_cast<std::intptr_t>(c.cull)));
            recorder->calls.clear();
            if (apart) {
                for (const std::vector<GrV2d>& band : bands) {
                    Gt2dPath* path = makePath({band});
                    Gt2dPathStroke(path, brush_);
                    Gt2dPathDestroy(path);
                }
            } else {
                Gt2dPath* path = makePath(bands);
                Gt2dPathStroke(path, brush_);
                Gt2dPathDestroy(path);
            }
            drawCount[apart] = Draws(recorder).size();
            EndFrame();
            frames[apart] = pixels_;
        }
        EXPECT_EQ(drawCount[0], 2u) << "the buffer fills once";
        EXPECT_EQ(drawCount[1], 4u) << "one band a draw, the long one in two";
        EXPECT_TRUE(frames[0] == frames[1]) << "the whole path draws what its sub-paths draw";
        // Each band all one colour along its middle line.
        for (const std::vector<GrV2d>& band : bands) {
            const std::uint32_t first =
                At(band[0].x + 0.5f * (band[1].x - band[0].x), band[0].y + 0.5f * (band[1].y - band[0].y));
            for (std::size_t i = 1; i + 1 < band.size(); ++i) {
                const GrV2d m = {0.5f * (band[i].x + band[i + 1].x), 0.5f * (band[i].y + band[i + 1].y)};
                ASSERT_EQ(At(m.x, m.y), first) << "segment " << i;
            }
            if (c.cull == grCULLMODECULLNONE) {
                EXPECT_EQ(first, kGreen);
            }
        }
    }
}

} // namespace
