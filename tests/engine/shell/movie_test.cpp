// The movie player over the headless DirectShow stand-in: films are made by
// the film generator, play on the virtual clock (for the length the test
// sets, where it sets one), and skip keys and graph events come from the
// script.
#include "engine/shell/movie.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/shell/app.h"
#include "engine/shell/win.h"
#include "platform/dshow/dshow.h"
#include "platform/headless/testing.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/datagen/filmgen.h"

namespace {

// How late a loop pass may end for the pictures presented in it.
constexpr double kPictureSteps = 3 * 16;

// A short generated film at `path`.
void WriteFilm(const std::filesystem::path& path)
{
    FilmGenSpec spec;
    spec.kind = "attract";
    spec.seconds = 0.4;
    spec.width = 32;
    spec.height = 32;
    spec.lines = {"GO"};
    std::string error;
    ASSERT_TRUE(FilmGen_Write(spec, path.string(), &error)) << error;
}

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        App_Init();
        Win_InitVideoDefaults();
        instance_ = GetModuleHandleA(nullptr);
        ASSERT_NE(Win_RegisterClass(instance_), 0);
        window_ = Win_CreateWindow(instance_);
        Win_GetMainWindowInfo()->window = window_;
        Win_GetMainWindowInfo()->instance = instance_;
        ShowWindow(window_, SW_SHOW);
        WriteFilm(scratch_.Root() / "Streams" / "VIDEO" / "intro.mpg");
    }
    void Script(const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript(text, &error)) << error;
    }
    uint32_t Now() { return timeGetTime(); }

    datatest::ScratchFolder scratch_;
    HINSTANCE instance_;
    HWND window_;
};

TEST_F(MovieTest, AMoviePlaysForItsLength)
{
    plat::movie::SetLength(2.0);
    const uint32_t start = Now();
    EXPECT_EQ(Movie_PlayByName("intro"), 0);
    // The loop sleeps 100 ms while no event waits; completion comes at 2 s.
    // (Each picture shown moves the headless clock one frame step, 16 ms, so
    // a pass may end up to three steps late.)
    EXPECT_NEAR(Now() - start, 2000.0, kPictureSteps);
    ASSERT_EQ(plat::movie::RenderedFiles().size(), 1u);
    EXPECT_EQ(plat::movie::RenderedFiles()[0], "Streams\\VIDEO\\intro.mpg");
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
    EXPECT_EQ(plat::movie::LiveGraphs(), 0);
    EXPECT_EQ(plat::movie::ComInitCount(), 0);
    EXPECT_EQ(GetFocus(), window_); // the video window gave the keys back
}

TEST_F(MovieTest, AFilmPlaysItsOwnLengthInPicturesOnTheMainWindow)
{
    const uint32_t start = Now();
    const uint32_t frames = plat::test::FramesPresented();
    EXPECT_EQ(Movie_PlayByName("intro"), 0);
    // 0.4 s of film, seen by the loop's next pass after it ends.
    EXPECT_GE(Now() - start, 400u);
    EXPECT_LE(Now() - start, 520u);
    // Its ten pictures, each stretched over the screen.
    EXPECT_GE(plat::test::FramesPresented() - frames, 8u);
    int w = 0, h = 0;
    plat::test::LastFrame(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
}

TEST_F(MovieTest, ABrokenFilmIsRefusedWithItsBoxAndThePlayerGoesOn)
{
    const auto path = scratch_.Root() / "Streams" / "VIDEO" / "intro.mpg";
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    const uint32_t start = Now();
    EXPECT_EQ(Movie_PlayByName("intro"), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(Now() - start, 0u);
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::MessageBoxes()[0].text, "Failed(0x8004022f) in RenderFile(Streams\\VIDEO\\intro.mpg)!\r\n");
    EXPECT_EQ(plat::movie::LiveGraphs(), 0);
    EXPECT_EQ(plat::movie::ComInitCount(), 0);
}

TEST_F(MovieTest, SkipKeysEndItAtOnceAndOtherKeysDoNot)
{
    const struct {
        const char* key;
        bool skips;
    } keys[] = {{"A", false}, {"Tab", false}, {"Escape", true}, {"Return", true}, {"Space", true}};
    for (const auto& k : keys) {
        SetUp();
        plat::movie::SetLength(5.0);
        Script(std::string("t=1.25s key down K|") + k.key + "\n");
        const uint32_t start = Now();
        const HRESULT result = Movie_PlayByName("intro");
        // A skip is seen on the first loop pass after the key: 1.3 s.
        EXPECT_NEAR(Now() - start, k.skips ? 1300.0 : 5000.0, kPictureSteps) << k.key;
        EXPECT_EQ(result, k.skips ? 1 : 0) << k.key;
        EXPECT_EQ(Movie_WasSkipped(), k.skips ? 1 : 0) << k.key;
        EXPECT_TRUE(plat::test::MessageBoxes().empty()) << k.key;
    }
}

TEST_F(MovieTest, AnAbortingGraphEndsTheLoop)
{
    for (const char* event : {"abort", "error"}) {
        SetUp();
        plat::movie::SetLength(60.0);
        Script(std::string("t=0.5s movie ") + event + "\n");
        const uint32_t start = Now();
        Movie_PlayByName("intro");
        EXPECT_NEAR(Now() - start, 500.0, kPictureSteps) << event;
        EXPECT_EQ(plat::movie::LiveGraphs(), 0) << event;
    }
}

TEST_F(MovieTest, AMissingFilePlaysAndShowsNothing)
{
    EXPECT_EQ(Movie_PlayByName("outro"), 0);
    EXPECT_TRUE(plat::movie::RenderedFiles().empty());
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
}

TEST_F(MovieTest, EachFailingStepShowsItsErrorBox)
{
    const struct {
        const char* method;
        HRESULT result;
        std::string text;
    } cases[] = {
        {"RenderFile", static_cast<HRESULT>(0x80070002u),
         "Failed(0x80070002) in RenderFile(Streams\\VIDEO\\intro.mpg)!\r\n"},
        {"put_MessageDrain", E_NOINTERFACE,
         "Failed(0x80004002) to set message drain for Streams\\VIDEO\\intro.mpg.\r\n\r\nThis sample is designed "
         "to play videos, but the file selected has no video component."},
        {"put_WindowStyle", E_FAIL, "FAILED(hr=0x80004005) in pVW->put_WindowStyle(WS_POPUP)\n"},
        {"put_Height", E_FAIL, "FAILED(hr=0x80004005) in pVW->put_Height(GetDeviceCaps(dc, VERTRES))\n"},
        {"Pause", E_FAIL, "Failed(80004005) in Pause()!\r\n"},
        {"Run", E_FAIL, "Failed(80004005) in Run()!\r\n"},
        {"CoCreateInstance", REGDB_E_CLASSNOTREG,
         "FAILED(hr=0x80040154) in CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC, IID_IGraphBuilder, "
         "(void **)&pGB)\n"},
        {"QueryInterface", E_NOINTERFACE,
         "FAILED(hr=0x80004002) in pGB->QueryInterface(IID_IMediaControl, (void **)&pMC)\n"},
    };
    for (const auto& c : cases) {
        SetUp();
        plat::movie::FailNext(c.method, c.result);
        EXPECT_EQ(Movie_PlayByName("intro"), c.result) << c.method;
        const auto& boxes = plat::test::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.method;
        EXPECT_EQ(boxes[0].caption, "PlayCutscene Error") << c.method;
        EXPECT_EQ(boxes[0].text, c.text) << c.method;
        EXPECT_EQ(plat::movie::LiveGraphs(), 0) << c.method;
        EXPECT_EQ(plat::movie::ComInitCount(), 0) << c.method;
    }
    // A path that does not open fails in RenderFile with the file error.
    SetUp();
    EXPECT_EQ(PlayCutscene("Streams\\VIDEO\\none.mpg", instance_), static_cast<HRESULT>(0x80070002u));
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::MessageBoxes()[0].text, "Failed(0x80070002) in RenderFile(Streams\\VIDEO\\none.mpg)!\r\n");
}

TEST_F(MovieTest, TheLocalCopyWinsOverTheOneUpstairs)
{
    WriteFilm(scratch_.Root() / "inner" / "Streams" / "VIDEO" / "intro.mpg");
    std::filesystem::current_path(scratch_.Root() / "inner");
    Movie_PlayByName("intro");
    ASSERT_EQ(plat::movie::RenderedFiles().size(), 1u);
    EXPECT_EQ(plat::movie::RenderedFiles()[0], "Streams\\VIDEO\\intro.mpg");
    std::filesystem::remove(scratch_.Root() / "inner" / "Streams" / "VIDEO" / "intro.mpg");
    Movie_PlayByName("intro");
    ASSERT_EQ(plat::movie::RenderedFiles().size(), 2u);
    EXPECT_EQ(plat::movie::RenderedFiles()[1], "..\\Streams\\VIDEO\\intro.mpg");
    std::filesystem::current_path(scratch_.Root());
}

} // namespace
