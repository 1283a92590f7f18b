// The program on the "frontend" data set, through its entry point with
// scripted keys: it opens on the title, Return reaches the main menu (drawn
// as configured, and as the golden frame), Escape opens the quit screen and
// Escape there ends the program by itself.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/frontend/frontend.h"
#include "game/race/boot/game.h"
#include "platform/headless/testing.h"
#include "tests/game/game_fixture.h"

namespace {

struct Seen {
    uint32_t frame; // frames presented before the draw
    FrontEndDraw draw;
    std::string text;
};

class Program : public gametest::GameRun {
protected:
    void SetUp() override
    {
        GameRun::SetUp();
        Log().clear();
        static const FrontEndObserver observer = {
            [](const FrontEndDraw& d, void*) {
                Log().push_back({plat::test::FramesPresented(), d, d.text != nullptr ? d.text : ""});
            },
            nullptr,
            nullptr,
        };
        FrontEnd_SetObserver(&observer);
    }
    void TearDown() override
    {
        FrontEnd_SetObserver(nullptr);
        GameRun::TearDown();
    }
    static std::vector<Seen>& Log()
    {
        static std::vector<Seen> log;
        return log;
    }
    // The first frame that drew `text`, or -1.
    static int64_t FirstFrameWith(const std::string& text)
    {
        for (const Seen& s : Log())
            if (s.text == text) return s.frame;
        return -1;
    }
    static std::vector<Seen> Drawn(uint32_t frame, const std::string& text)
    {
        std::vector<Seen> out;
        for (const Seen& s : Log())
            if (s.frame == frame && s.text == text) out.push_back(s);
        return out;
    }
};

TEST_F(Program, FromTheTitleToTheMainMenuAndOut)
{
    UseSet("frontend");
    Engine_SetGameStart(Game_CreateProcess);
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@20 key down K|Return\n"
                                       "@21 key up K|Return\n"
                                       "@80 capture frame main\n"
                                       "@90 key down K|Escape\n"
                                       "@91 key up K|Escape\n"
                                       "@100 key down K|Escape\n"
                                       "@101 key up K|Escape\n"
                                       "@400 window close\n",
                                       &error))
        << error;
    EXPECT_EQ(Run("-quiet"), 0);

    // The title from the first frame.
    EXPECT_EQ(FirstFrameWith("VOST KART RACING"), 1);
    EXPECT_EQ(FirstFrameWith("PRESS ENTER"), 1);
    // Return in frame 20 asks for the main menu, which is drawn from the
    // next frame on.
    EXPECT_EQ(FirstFrameWith("MAIN MENU"), 21);
    // Its four items, TextCentre, each centred on x 320 and drawn half a
    // line below its position.
    const struct {
        const char* text;
        float y;
    } items[] = {{"PLAY", 200.0f}, {"OPTIONS", 240.0f}, {"INFORMATION", 280.0f}, {"QUIT", 320.0f}};
    for (const auto& item : items) {
        const std::vector<Seen> drawn = Drawn(80, item.text);
        ASSERT_EQ(drawn.size(), 1u) << item.text;
        EXPECT_NEAR(drawn[0].draw.x + drawn[0].draw.w * 0.5f, 320.0f, 0.01f) << item.text;
        EXPECT_NEAR(drawn[0].draw.y - drawn[0].draw.h * 0.5f, item.y, 0.01f) << item.text;
    }
    // The main menu as presented in frame 80.
    const std::vector<plat::test::FrameCapture>& captures = plat::test::Captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].frame, 80u);
    EXPECT_EQ(captures[0].hash, 0x6581295bd4f2a144ull) << std::hex << captures[0].hash;
    // Escape in frame 90 opens the quit screen at once; Escape in frame
    // 100 ends the game: the front end pops (that frame is still presented,
    // with what was drawn last) and on the next the root state ends the
    // program, which returns by itself long before the window would close.
    EXPECT_EQ(FirstFrameWith("PRESS ENTER TO QUIT"), 90);
    EXPECT_EQ(plat::test::FramesPresented(), 101u);
    EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
    // The last frame holds the quit screen's title centred at y 120: lit
    // pixels in its rows about the middle, none at the left edge.
    int width = 0, height = 0;
    const std::vector<uint32_t>& pixels = plat::test::LastFrame(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    int lit = 0, litLeft = 0;
    for (int y = 120; y < 140; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFFu;
            if (p == 0) continue;
            ++lit;
            if (x < 200) ++litLeft;
        }
    }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(litLeft, 0);
}

} // namespace
