// Line buffers: the lists and their limits, and lines drawn on the software
// device around a scene quad, read back from the presented frame.
#include "engine/graphics/linebuffer.h"

#include "tests/render/d3d8/camera_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kRed = 0xFFFF0000u;
constexpr std::uint32_t kGreen = 0xFF00FF00u;
constexpr std::uint32_t kBlue = 0xFF0000FFu;
constexpr std::uint32_t kCyan = 0xFF00FFFFu;
constexpr std::uint32_t kMagenta = 0xFFFF00FFu;

const float red[4] = {255, 0, 0, 255};
const float green[4] = {0, 255, 0, 255};

TEST(LineBufferLists, FullListsIgnoreLinesUntilCleared)
{
    LineBuffer* buffer = LineBuffer_Create(2, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->visible, 1);
    EXPECT_EQ(buffer->additive, 0);
    const GrV3d a = {1, 2, 3}, b = {4, 5, 6};
    for (int i = 0; i < 3; ++i) LineBuffer_AddLine(buffer, &a, &b, red, green, kLineBufferDepthTested);
    EXPECT_EQ(buffer->depthCount, 4u) << "two lines, the third ignored";
    LineBuffer_AddLine(buffer, &b, &a, nullptr, nullptr, 0);
    LineBuffer_AddLine(buffer, &b, &a, red, red, 2); // bit 0 clear: overlay
    EXPECT_EQ(buffer->overlayCount, 2u);

    const GrIm3DVertex* v = buffer->depthVertices;
    EXPECT_EQ(v[0].objVertex.z, 3.0f);
    EXPECT_EQ(v[1].objVertex.x, 4.0f);
    EXPECT_EQ(v[0].color, kRed);
    EXPECT_EQ(v[1].color, kGreen);
    EXPECT_EQ(buffer->overlayVertices[0].color, 0xFFFFFFFFu) << "no colour: white";

    LineBuffer_Clear(buffer);
    EXPECT_EQ(buffer->depthCount, 0u);
    EXPECT_EQ(buffer->overlayCount, 0u);
    LineBuffer_AddLine(buffer, &a, &b, red, red, kLineBufferDepthTested);
    EXPECT_EQ(buffer->depthCount, 2u);
    LineBuffer_Destroy(buffer);
}

// Components are bytes of 0..255: fractions are cut, values outside clamped.
TEST(LineBufferLists, ColoursArePackedAsARGB)
{
    LineBuffer* buffer = LineBuffer_Create(0, 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->depthVertices, nullptr);
    struct Case {
        float rgba[4];
        std::uint32_t packed;
    };
    const Case cases[] = {
        {{255.9f, 128.5f, 0.99f, 64.0f}, 0x40FF8000u},
        {{-3.0f, 300.0f, 17.0f, 1000.0f}, 0xFF00FF11u},
    };
    const GrV3d p = {0, 0, 0};
    for (const Case& c : cases) LineBuffer_AddLine(buffer, &p, &p, c.rgba, c.rgba, 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(buffer->overlayVertices[2 * i].color, cases[i].packed) << i;
    LineBuffer_AddLine(nullptr, &p, &p, nullptr, nullptr, 0); // ignored
    LineBuffer_Destroy(buffer);
    LineBuffer_Destroy(nullptr);
    EXPECT_EQ(LineBuffer_Create(0x80000000u, 1), nullptr) << "more vertices than a count can hold";
}

// The camera at (1, 0, -2) looking down +z with a view window of 1: world
// (x, y, z) lands at ((1 - (x - 1) / d) 320, (1 - y / d) 240), d = z + 2.
// Scene: a blue quad at z 2 over x 160..480, y 120..360. Lines:
//   back  (depth tested, red) at z 4, y 1: row 200, x 80..560, behind the quad;
//   front (depth tested, red) at z 0, y -0.5: row 300, x 80..560, before it;
//   overlay (green) at z 4, x 1: column 320, y 144..336, behind the quad.
class LineBufferDraw : public CameraTest {
protected:
    void Fill(LineBuffer* buffer)
    {
        const GrV3d backA = {5.5f, 1, 4}, backB = {-3.5f, 1, 4};
        const GrV3d frontA = {2.5f, -0.5f, 0}, frontB = {-0.5f, -0.5f, 0};
        const GrV3d overA = {1, 2.4f, 4}, overB = {1, -2.4f, 4};
        LineBuffer_AddLine(buffer, &overA, &overB, green, green, 0);
        LineBuffer_AddLine(buffer, &backA, &backB, red, red, kLineBufferDepthTested);
        LineBuffer_AddLine(buffer, &frontA, &frontB, red, red, kLineBufferDepthTested);
    }

    std::vector<std::uint32_t> Draw(LineBuffer* buffer)
    {
        Clear(0, 0, 0);
        EXPECT_EQ(GrCameraBeginUpdate(camera_), camera_);
        GrIm3DVertex quad[4] = {WorldVertex(3, 2, 2, 0x0000FF), WorldVertex(-1, 2, 2, 0x0000FF),
                                WorldVertex(-1, -2, 2, 0x0000FF), WorldVertex(3, -2, 2, 0x0000FF)};
        const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        EXPECT_NE(GrIm3DTransform(quad, 4, nullptr, grIM3D_ALLOPAQUE), nullptr);
        EXPECT_EQ(GrIm3DRenderIndexedPrimitive(grPRIMTYPETRILIST, indices, 6), 1);
        EXPECT_EQ(GrIm3DEnd(), 1);
        LineBuffer_Render(buffer);
        EXPECT_EQ(GrCameraEndUpdate(camera_), camera_);
        EXPECT_NE(Present(), nullptr);
        return LastFrame();
    }

    void Start()
    {
        StartWithCamera();
        PlaceCamera({1, 0, -2});
        GrCameraSetNearClipPlane(camera_, 0.5f);
        GrCameraSetFarClipPlane(camera_, 20.0f);
    }

    // The row (or column) near `from` where the colour shows on a line
    // across the frame at the other coordinate; -1 when none within 3.
    static int Find(const std::vector<std::uint32_t>& frame, bool row, int from, int at, std::uint32_t colour)
    {
        for (int i = from - 3; i <= from + 3; ++i)
            if ((row ? Pixel(frame, at, i) : Pixel(frame, i, at)) == colour) return i;
        return -1;
    }
};

TEST_F(LineBufferDraw, OverlayShowsOverDepthTestedLinesAndTheScene)
{
    Start();
    LineBuffer* buffer = LineBuffer_Create(4, 4);
    ASSERT_NE(buffer, nullptr);
    Fill(buffer);
    const std::vector<std::uint32_t> frame = Draw(buffer);
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_EQ(buffer->depthCount + buffer->overlayCount, 0u) << "both lists emptied";

    const int backRow = Find(frame, true, 200, 100, kRed);
    const int frontRow = Find(frame, true, 300, 100, kRed);
    const int overColumn = Find(frame, false, 320, 250, kGreen);
    ASSERT_NE(backRow, -1) << "the back line shows left of the quad";
    ASSERT_NE(frontRow, -1) << "the front line shows left of the quad";
    ASSERT_NE(overColumn, -1) << "the overlay shows over the quad it lies behind";
    struct Check {
        int x, y;
        std::uint32_t expected;
        const char* what;
    };
    const Check checks[] = {
        {250, backRow, kBlue, "the back line hidden by the quad"},
        {250, frontRow, kRed, "the front line over the quad"},
        {overColumn, frontRow, kGreen, "the overlay where it crosses the front line"},
        {overColumn, backRow, kGreen, "the overlay where it crosses the back line"},
        {overColumn, 100, kBlack, "above the overlay's end (row 144) and the quad (row 120)"},
        {600, frontRow, kBlack, "right of the front line's end (x 560)"},
    };
    for (const Check& c : checks)
        EXPECT_EQ(Pixel(frame, c.x, c.y), c.expected) << c.what << " at " << c.x << ", " << c.y;
    LineBuffer_Destroy(buffer);
}

// Additive lines add their colour: green over the blue quad is cyan, red
// over it magenta, red over the black background red.
TEST_F(LineBufferDraw, AdditiveLinesAddToTheScene)
{
    Start();
    LineBuffer* buffer = LineBuffer_Create(4, 4);
    ASSERT_NE(buffer, nullptr);
    LineBuffer_SetAdditive(buffer, 1);
    Fill(buffer);
    const std::vector<std::uint32_t> frame = Draw(buffer);
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_NE(Find(frame, false, 320, 250, kCyan), -1);
    const int frontRow = Find(frame, true, 300, 100, kRed);
    ASSERT_NE(frontRow, -1) << "over the black background";
    EXPECT_EQ(Pixel(frame, 250, frontRow), kMagenta);
    LineBuffer_Destroy(buffer);
}

// An invisible buffer draws nothing and keeps its lines for the next
// visible render.
TEST_F(LineBufferDraw, InvisibleBufferKeepsItsLines)
{
    Start();
    LineBuffer* buffer = LineBuffer_Create(4, 4);
    ASSERT_NE(buffer, nullptr);
    Fill(buffer);
    LineBuffer_SetVisible(buffer, 0);
    std::vector<std::uint32_t> frame = Draw(buffer);
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));
    EXPECT_EQ(Find(frame, true, 200, 100, kRed), -1);
    EXPECT_EQ(Find(frame, false, 320, 250, kGreen), -1);
    EXPECT_EQ(buffer->depthCount, 4u);
    EXPECT_EQ(buffer->overlayCount, 2u);

    LineBuffer_SetVisible(buffer, 1);
    frame = Draw(buffer);
    EXPECT_NE(Find(frame, true, 200, 100, kRed), -1);
    EXPECT_NE(Find(frame, false, 320, 250, kGreen), -1);
    LineBuffer_Destroy(buffer);
}

} // namespace
