// The game's start through the entry point, headless: its root state runs
// until the program is told to quit, and the intro-video list plays the
// lines meant for the PAL option's setting.
#include "game/race/boot/game.h"

#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/shell/input.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "platform/dshow/dshow.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "tools/datagen/filmgen.h"
#include "tools/cfbc/cfb_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class GameStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        previous_ = fs::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("game-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Data" / "[Cache]");
        std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
        fs::current_path(folder_);
    }
    void TearDown() override
    {
        Engine_SetGameStart(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static int Run(const char* commandLine)
    {
        return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(GameStart, TheRootStateRunsUntilTheWindowIsClosed)
{
    // The least the game starts on: game data, a front end and a vehicle
    // list naming a kart (without them it ends at once with a box naming
    // what is missing).
    std::string error;
    for (const char* name : {"Configs\\GameData.cfg", "Configs\\FrontEnd\\FrontEnd.cfg"})
        ASSERT_TRUE(Cfb_CompileTo(name, "Root\n    Key = 1\n", "Data", &error)) << name << ": " << error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Vehicles.cfg", "Class1\n    Vehicle0 = Vehicles\\Kart01.cfg\n", "Data", &error))
        << error;
    Engine_SetGameStart(Game_CreateProcess);
    ASSERT_TRUE(plat::test::LoadScript("@30 window close\n", &error)) << error;
    EXPECT_EQ(Run("-quiet"), 0);
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
    // The frames ran until the close.
    EXPECT_EQ(plat::test::FramesPresented(), 30u);
    EXPECT_EQ(App_GetRecord()->quit, 0);
    EXPECT_FALSE(IsWindow(Win_GetWindow()));
}

// What the video list played, from inside the first frame of a run.
struct VideoRun {
    int32_t result = -1;
    int32_t pads = -1;
    std::vector<std::string> played;
};
VideoRun g_video;

AppState* PlayListThenQuit(AppState*, float)
{
    Input_SetMaxPads(5);
    g_video.result = Game_LoadVideoList();
    g_video.pads = Input_GetMaxPads();
    g_video.played = plat::movie::RenderedFiles();
    return nullptr;
}

void CreateVideoRoot()
{
    AppState* root = State_Create();
    State_SetUpdate(root, PlayListThenQuit);
}

TEST_F(GameStart, VideoListPlaysTheLinesForThePalSetting)
{
    const std::vector<std::string> names = {"logo", "palonly", "ntsconly", "pal50", "ntsc60", "intro"};
    fs::create_directories("Streams/VIDEO");
    FilmGenSpec film;
    film.kind = "title";
    film.seconds = 0.2;
    film.width = film.height = 32;
    std::string error;
    for (const std::string& n : names) ASSERT_TRUE(FilmGen_Write(film, "Streams/VIDEO/" + n + ".mpg", &error)) << error;
    // Name, a flag word that does not matter, and the optional TV word;
    // CRLF line ends and blank lines as a hand-edited list has them.
    std::ofstream("Streams/VideoPC.dat", std::ios::binary) << "logo 1\r\n"
                                                              "palonly 0 PAL\r\n"
                                                              "\r\n"
                                                              "ntsconly 0 NTSC\r\n"
                                                              "pal50 1 PAL50\r\n"
                                                              "ntsc60 1 NTSC60 extra words\r\n"
                                                              "intro 0 ANY\r\n";
    auto path = [](const char* n) { return std::string("Streams\\VIDEO\\") + n + ".mpg"; };
    const struct {
        const char* line;
        std::vector<std::string> played;
    } cases[] = {
        {"-quiet", {path("logo"), path("ntsconly"), path("ntsc60"), path("intro")}},
        {"-quiet -PAL", {path("logo"), path("palonly"), path("pal50"), path("intro")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        plat::test::Reset(plat::test::DefaultOptions());
        g_video = VideoRun{};
        Engine_SetGameStart(CreateVideoRoot);
        ASSERT_EQ(Run(c.line), 0);
        EXPECT_EQ(g_video.result, 1);
        EXPECT_EQ(g_video.pads, 2);
        EXPECT_EQ(g_video.played, c.played);
    }
}

TEST_F(GameStart, VideoListThatDoesNotOpenPlaysNothing)
{
    Engine_SetGameStart(CreateVideoRoot);
    ASSERT_EQ(Run("-quiet"), 0);
    EXPECT_EQ(g_video.result, 0);
    EXPECT_EQ(g_video.pads, 2); // the pad count is set first
    EXPECT_TRUE(g_video.played.empty());
}

} // namespace
