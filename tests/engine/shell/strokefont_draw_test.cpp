// A stroke-font text drawn through the driver on the software device and
// read back from the presented frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/shell/app.h"
#include "engine/shell/strokefont.h"
#include "tests/render/d3d8/camera_fixture.h"

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kYellow = 0xFFFFFF00u;

class StrokeFontDraw : public CameraTest {
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        saved_ = *App_GetRecord();
        App_GetRecord()->screenWidth = kWidth;
        App_GetRecord()->screenHeight = kHeight;
        StrokeFont_Init();
    }

    void TearDown() override
    {
        *App_GetRecord() = saved_;
        CameraTest::TearDown();
    }

    // True when a pixel within `reach` of (x, y) has the colour.
    static bool Near(const std::vector<std::uint32_t>& frame, int x, int y, std::uint32_t colour, int reach = 1)
    {
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                if (Pixel(frame, x + dx, y + dy) == colour) {
                    return true;
                }
            }
        }
        return false;
    }

    AppRecord saved_{};
};

// An 'A' of size 192 x 192 at (100, 100) on a 640 x 480 screen: cell units
// are pixels and the cell's y is flipped, so its strokes run
// (100, 228)-(164, 100), (164, 100)-(228, 228) and (132, 164)-(196, 164).
TEST_F(StrokeFontDraw, TheLinesOfAnAAppearAtTheComputedPixels)
{
    StartWithCamera();
    StrokeFont* font = StrokeFont_Create(GrRGBA{255, 255, 0, 255}, GrV2d{192.0f, 192.0f});
    ASSERT_NE(font, nullptr);
    Clear(0, 0, 0);
    ASSERT_EQ(GrCameraBeginUpdate(camera_), camera_);
    StrokeFont_Draw(font, "A", GrV2d{100.0f, 100.0f});
    ASSERT_EQ(GrCameraEndUpdate(camera_), camera_);
    ASSERT_NE(Present(), nullptr);
    const std::vector<std::uint32_t> frame = LastFrame();
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight));

    struct Point {
        int x, y;
    };
    // A quarter and three quarters along each stroke.
    for (const Point p :
         {Point{116, 196}, Point{148, 132}, Point{180, 132}, Point{212, 196}, Point{148, 164}, Point{180, 164}}) {
        EXPECT_TRUE(Near(frame, p.x, p.y, kYellow)) << p.x << "," << p.y;
    }
    // Inside the letter's triangles, below the crossbar and outside it.
    for (const Point p : {Point{164, 140}, Point{164, 200}, Point{100, 100}, Point{228, 100}, Point{300, 300}}) {
        EXPECT_TRUE(Near(frame, p.x, p.y, kBlack, 2)) << p.x << "," << p.y;
        EXPECT_FALSE(Near(frame, p.x, p.y, kYellow, 2)) << p.x << "," << p.y;
    }
    StrokeFont_Destroy(font);
}

} // namespace
