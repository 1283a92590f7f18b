// The application shell run headless: single-instance guard, command line,
// start-up failure boxes, the message loop and the window procedure.
#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"
#include "render/core/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "Important Information";
constexpr const char* kSecondCopyText =
    "Unable to run this game as another 'VOST' game is already running. Please exit the other game, and try "
    "again.";
constexpr const char* kNoDataText =
    "Unable to run this game as no game data was found. Ensure that the data exists, and that the working "
    "directory is correct.";

// What the scripted root state saw.
struct RootLog {
    std::vector<DWORD> updateClock; // multimedia clock at each update
    std::vector<float> timeSteps;
    int popAfter = 1000000; // the update returns null on this call (1-based)
    int quitOnUpdate = 0;   // posts a quit message with quitCode on this call
    int quitCode = 0;
    int exits = 0;
    int hooksSeen = -1;
    RECT client{};
};
RootLog g_root;

AppState* RootUpdate(AppState* state, float dt)
{
    g_root.updateClock.push_back(timeGetTime());
    g_root.timeSteps.push_back(dt);
    g_root.hooksSeen = plat::test::InstalledHookCount();
    const int n = static_cast<int>(g_root.updateClock.size());
    if (n == g_root.quitOnUpdate) PostQuitMessage(g_root.quitCode);
    return n >= g_root.popAfter ? nullptr : state;
}

void RootExit(AppState*) { ++g_root.exits; }

void CreateRootState()
{
    AppState* root = State_Create();
    State_SetUpdate(root, RootUpdate);
    State_SetExit(root, RootExit);
    GetClientRect(Win_GetWindow(), &g_root.client);
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        g_root = RootLog{};
        previous_ = fs::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("shell-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        Engine_SetGameStart(CreateRootState);
        // The shell's own tests keep to the desktop window: an adapter with
        // no full-screen modes leaves the device dialog nothing but the
        // windowed row, which keeps the screen size the command line gave.
        D3D8AdapterProfile windowOnly;
        D3D8_GetNamedProfile("full", &windowOnly);
        windowOnly.modes.clear();
        D3D8_SetAdapterProfile(windowOnly);
    }
    void TearDown() override
    {
        D3D8_ResetAdapterProfile();
        Engine_SetGameStart(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // A data folder the way an installed game has it, in any case mix.
    static void MakeData(const char* marker = "Data/[Cache]/cache.dir")
    {
        fs::create_directories(fs::path(marker).parent_path());
        std::ofstream(marker) << "";
    }

    static int Run(const char* commandLine)
    {
        return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    }

    fs::path previous_;
    fs::path folder_;
};

// ----------------------------------------------------------- start-up boxes

TEST_F(Shell, SecondCopyShowsTheBoxAndEndsBeforeAnyWindow)
{
    MakeData();
    plat::test::HoldMutexElsewhere("QRN Mutex");
    EXPECT_EQ(Run(""), 0);
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    const auto& box = plat::test::MessageBoxes()[0];
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, kSecondCopyText);
    EXPECT_EQ(box.style, 0x1040u);
    EXPECT_FALSE(plat::MainWindow());
    EXPECT_TRUE(g_root.updateClock.empty());
    EXPECT_TRUE(plat::test::ExitCodes().empty()); // a plain return, not an exit
}

TEST_F(Shell, MissingDataShowsTheNoGameDataBoxAfterTheWindowIsShown)
{
    try {
        Run("");
        FAIL() << "the program went on without game data";
    } catch (const plat::test::ProcessExit& exit) {
        EXPECT_EQ(exit.code, 0);
        EXPECT_FALSE(exit.immediate); // the runtime's normal exit
    }
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    const auto& box = plat::test::MessageBoxes()[0];
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, kNoDataText);
    EXPECT_EQ(box.style, 0x1040u);
    EXPECT_TRUE(IsWindowVisible(Win_GetWindow()));
    EXPECT_TRUE(g_root.updateClock.empty()); // no frame ran
    EXPECT_EQ(plat::test::ExitCodes(), std::vector<int>{0});
    // The renderer was stopped before the box, so nothing of it outlives
    // the exit and a later start in this process opens it afresh.
    EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);
    plat::test::Reset(plat::test::DefaultOptions());
    MakeData("data/[Cache]/cache.dir");
    g_root = RootLog{};
    g_root.popAfter = 1;
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(g_root.exits, 1);
}

TEST_F(Shell, DataFolderIsFoundWhateverTheCaseOfItsNames)
{
    MakeData("DATA/[cache]/Cache.Dir");
    g_root.popAfter = 2;
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
    EXPECT_EQ(g_root.updateClock.size(), 2u);
    EXPECT_EQ(g_root.exits, 1);
}

TEST_F(Shell, DataFolderWithoutCacheFoldersGetsThemMade)
{
    MakeData("data/[Cache]/cache.dir");
    g_root.popAfter = 1;
    EXPECT_EQ(Run(""), 0);
    EXPECT_TRUE(plat::test::MessageBoxes().empty());
    EXPECT_TRUE(fs::exists("data/[Cache]/cache.dir"));
    EXPECT_TRUE(fs::is_directory("data/[Cache]/3f/ngc"));
}

// A "Data" folder with nothing in it holds no game: the start refuses it
// with the no-data box and leaves the folder as it found it (it used to
// make 320 cache folders and a marker there first, after which the folder
// passed for game data).
TEST_F(Shell, AnEmptyDataFolderIsRefusedAndLeftAsItWas)
{
    fs::create_directories("Data");
    try {
        Run("");
        FAIL() << "the program went on without game data";
    } catch (const plat::test::ProcessExit& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    ASSERT_EQ(plat::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(plat::test::MessageBoxes()[0].text, kNoDataText);
    EXPECT_TRUE(fs::is_empty("Data"));
    EXPECT_TRUE(g_root.updateClock.empty());
}

// ------------------------------------------------------------ command line

struct LineCase {
    std::string line;
    int32_t pal;
    int32_t language;
    int32_t width;
    int32_t height;
    std::vector<std::string> words; // what later option readers see ("" = consumed)
};

TEST_F(Shell, CommandLineOptions)
{
    const std::string longRun(1017, 'x');
    // The window takes "Width" and "Height" and leaves them in the list; the
    // video-mode choice then takes them (and "quiet", "fullscreen") out.
    const std::vector<LineCase> cases = {
        {"", 0, 0, 640, 480, {}},
        {"-PAL", 1, 0, 640, 480, {""}},
        {"-pal YES", 1, 0, 640, 480, {"", ""}},
        {"-PAL off", 0, 0, 640, 480, {"", ""}},
        {"-PAL -Width 800", 1, 0, 800, 480, {"", "", ""}},
        {"-Language german", 0, 2, 640, 480, {"", ""}},
        {"-LANGUAGE GERMAN", 0, 2, 640, 480, {"", ""}},
        {"-Language English", 0, 0, 640, 480, {"", ""}},
        {"-Language", 0, 0, 640, 480, {"-Language"}},
        {"-Language \"Italian\" -PAL", 1, 5, 640, 480, {"", "", ""}},
        {"-Language French", 0, 3, 640, 480, {"", ""}},
        {"-Language spanish", 0, 4, 640, 480, {"", ""}},
        {"-Width 800 -Height 600", 0, 0, 800, 600, {"", "", "", ""}},
        {"-WIDTH 1024", 0, 0, 1024, 480, {"", ""}},
        {"\"two words\" -quiet", 0, 0, 640, 480, {"two words", ""}},
        // Only ten words are kept: the eleventh option is never seen.
        {"1 2 3 4 5 6 7 8 9 10 -PAL", 0, 0, 640, 480, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"1 2 3 4 5 6 7 8 9 -PAL", 1, 0, 640, 480, {"1", "2", "3", "4", "5", "6", "7", "8", "9", ""}},
        // 1017 + 5 = 1022 characters fit; two more push the option's last
        // letter past the 1023 kept.
        {longRun + " -PAL", 1, 0, 640, 480, {longRun, ""}},
        {longRun + "xx -PAL", 0, 0, 640, 480, {longRun + "xx", "-PA"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("command line [" + c.line.substr(0, 60) + "]");
        plat::test::Reset(plat::test::DefaultOptions());
        MakeData();
        g_root = RootLog{};
        g_root.popAfter = 1;
        ASSERT_EQ(Run(c.line.c_str()), 0);
        EXPECT_EQ(App_IsPAL(), c.pal);
        EXPECT_EQ(App_GetLanguageIndex(), c.language);
        EXPECT_EQ(App_GetScreenWidth(), c.width);
        EXPECT_EQ(App_GetScreenHeight(), c.height);
        // The window's client area has the size asked for.
        EXPECT_EQ(g_root.client.right - g_root.client.left, c.width);
        EXPECT_EQ(g_root.client.bottom - g_root.client.top, c.height);
        int32_t count = -1;
        char** words = App_GetArgs(&count);
        ASSERT_EQ(count, static_cast<int32_t>(c.words.size()));
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(words[i] ? std::string(words[i]) : std::string(), c.words[static_cast<size_t>(i)])
                << "word " << i;
    }
}

TEST_F(Shell, HugeCommandLineIsCutNotOverrun)
{
    MakeData();
    g_root.popAfter = 1;
    std::string huge;
    for (int i = 0; i < 5000; ++i) huge += "-Width 99 ";
    EXPECT_EQ(Run(huge.c_str()), 0);
    int32_t count = 0;
    App_GetArgs(&count);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(App_GetScreenWidth(), 99);
}

// The program boots through the device dialog: the player's choice of a
// full-screen mode sizes the screen, and "E&xit" ends the program before any
// module opens.
TEST_F(Shell, DeviceDialogAnswerChoosesTheModeOrEndsTheProgram)
{
    // Full screen 640x480x32 and 1024x768x32 after the desktop's window:
    // the dialog lists them as rows 0 and 1, the window as row 2.
    D3D8AdapterProfile p;
    D3D8_GetNamedProfile("full", &p);
    p.desktop = {1280, 1024, 60, D3DFMT_X8R8G8B8};
    p.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
    struct Case {
        const char* answers;
        int width, height; // screen size after the start, 0: the program ended at the dialog
    } cases[] = {
        // "E&xit" first: what the dialog set up must not outlive the renderer
        // it gave up, or the starts after it in this process would fail.
        {"104 click 1002\n", 0, 0},
        {"104 select 1001 1\n104 click 1\n", 1024, 768},
        {"104 select 1001 0\n104 click 1\n", 640, 480},
        // A window row picked is the window's size: the desktop's.
        {"104 select 1001 2\n104 click 1\n", 1280, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        plat::test::Reset(plat::test::DefaultOptions());
        D3D8_SetAdapterProfile(p);
        MakeData();
        g_root = RootLog{};
        g_root.popAfter = 2;
        std::string error;
        ASSERT_TRUE(plat::test::QueueDialogAnswers(c.answers, &error)) << error;
        EXPECT_EQ(Run(""), 0);
        ASSERT_FALSE(plat::test::DialogsShown().empty());
        EXPECT_EQ(plat::test::DialogsShown().back().id, 104);
        if (c.width == 0) {
            EXPECT_TRUE(g_root.updateClock.empty()); // no module opened, no frame ran
            EXPECT_EQ(GrEngine()->engineStatus, grENGINESTATENONE);
            continue;
        }
        EXPECT_EQ(g_root.updateClock.size(), 2u);
        EXPECT_EQ(App_GetScreenWidth(), c.width);
        EXPECT_EQ(App_GetScreenHeight(), c.height);
    }
}

// ------------------------------------------------------------ message loop

TEST_F(Shell, InactiveWindowRunsNoFramesAndWaits)
{
    MakeData();
    std::string error;
    // Frames step the virtual clock by 16 ms. After the third present the
    // window loses activation; the loop then waits, and the next event
    // (activation at 5 s, with the mouse moving over the window) is what
    // wakes it.
    ASSERT_TRUE(plat::test::LoadScript("@3 window deactivate\nt=5s window activate\nt=5s mouse 10 10\n", &error))
        << error;
    g_root.popAfter = 6;
    EXPECT_EQ(Run(""), 0);
    ASSERT_EQ(g_root.updateClock.size(), 6u);
    EXPECT_EQ(g_root.updateClock[0], 0u);
    EXPECT_EQ(g_root.updateClock[1], 16u);
    EXPECT_EQ(g_root.updateClock[2], 32u);
    // Nothing ran between the deactivation (clock 48) and the activation.
    EXPECT_GE(g_root.updateClock[3], 5000u);
    EXPECT_EQ(g_root.updateClock[4], g_root.updateClock[3] + 16);
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

TEST_F(Shell, QuitMessageEndsTheLoopWithItsCodeWithoutUnwinding)
{
    MakeData();
    g_root.quitOnUpdate = 3;
    g_root.quitCode = 42;
    EXPECT_EQ(Run(""), 42);
    EXPECT_EQ(g_root.updateClock.size(), 3u);
    EXPECT_EQ(g_root.exits, 0); // the state stack was not unwound
    EXPECT_FALSE(IsWindow(Win_GetWindow()));
}

TEST_F(Shell, ClosingTheWindowDestroysItAndPostsQuit)
{
    MakeData();
    std::string error;
    ASSERT_TRUE(plat::test::LoadScript("@2 window close\n", &error)) << error;
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(g_root.updateClock.size(), 2u);
    // The keyboard lock was on while frames ran and is off after the destroy.
    EXPECT_EQ(g_root.hooksSeen, 1);
    EXPECT_EQ(plat::test::InstalledHookCount(), 0);
    EXPECT_FALSE(plat::test::CursorClipped());
    EXPECT_FALSE(IsWindow(Win_GetWindow()));
}

TEST_F(Shell, EmptyStateStackEndsTheLoopWithZero)
{
    MakeData();
    std::string error;
    // Activation messages carry wParam 1; the exit code is still 0.
    ASSERT_TRUE(plat::test::LoadScript("@1 window activate\n", &error)) << error;
    g_root.popAfter = 3;
    EXPECT_EQ(Run(""), 0);
    EXPECT_EQ(g_root.exits, 1);
    // The frame whose update popped the last state presented nothing.
    EXPECT_EQ(plat::test::FramesPresented(), 2u);
}

TEST_F(Shell, FrameTimeIsTheMeanOfTheLastSixteenFrames)
{
    MakeData();
    g_root.popAfter = 20;
    EXPECT_EQ(Run(""), 0);
    ASSERT_EQ(g_root.timeSteps.size(), 20u);
    // The root's first step is 0 (just pushed); frame k (1-based) then gets
    // the mean of k - 1 measured 16 ms frames and 17 - k zeros.
    EXPECT_EQ(g_root.timeSteps[0], 0.0f);
    for (size_t k = 2; k <= 16; ++k)
        EXPECT_FLOAT_EQ(g_root.timeSteps[k - 1], 0.016f * static_cast<float>(k - 1) / 16.0f) << "frame " << k;
    for (size_t k = 17; k <= 20; ++k) EXPECT_FLOAT_EQ(g_root.timeSteps[k - 1], 0.016f) << "frame " << k;
}

// A state whose one-shot takes three seconds (of the virtual clock).
std::vector<float> g_slowSteps;

void SlowLoad(AppState*) { Sleep(3000); }

AppState* SlowUpdate(AppState* state, float dt)
{
    g_slowSteps.push_back(dt);
    return g_slowSteps.size() >= 3 ? nullptr : state;
}

AppState* PushSlowOnTwentieth(AppState* state, float dt)
{
    AppState* next = RootUpdate(state, dt);
    if (next == state && g_root.updateClock.size() == 20) {
        AppState* slow = State_Create();
        State_SetLoadCallback(slow, SlowLoad);
        State_SetUpdate(slow, SlowUpdate);
        return slow;
    }
    return next;
}

TEST_F(Shell, LoadingTimeIsNotFrameTime)
{
    MakeData();
    g_slowSteps.clear();
    Engine_SetGameStart([] {
        AppState* root = State_Create();
        State_SetUpdate(root, PushSlowOnTwentieth);
    });
    g_root.popAfter = 21; // once the slow state is gone
    EXPECT_EQ(Run(""), 0);
    // Frames are 16 ms each; the three seconds inside the one-shot are not
    // measured, so the smoothed step stays 16 ms.
    ASSERT_EQ(g_slowSteps.size(), 3u);
    EXPECT_EQ(g_slowSteps[0], 0.0f); // just pushed
    EXPECT_FLOAT_EQ(g_slowSteps[1], 0.016f);
    EXPECT_FLOAT_EQ(g_slowSteps[2], 0.016f);
    EXPECT_EQ(g_root.updateClock.size(), 21u);
    EXPECT_GE(g_root.updateClock.back(), 3000u);
}

// -------------------------------------------------------- window procedure

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        App_Init();
        Win_InitVideoDefaults();
        ASSERT_NE(Win_RegisterClass(GetModuleHandleA(nullptr)), 0);
        window_ = Win_CreateWindow(GetModuleHandleA(nullptr));
        ASSERT_TRUE(window_);
    }
    HWND window_;
};

TEST_F(ShellWindow, MouseButtonsAndSwallowedMessages)
{
    const struct {
        UINT message;
        int32_t left;
        int32_t right;
    } steps[] = {
        {WM_LBUTTONDOWN, 1, 0},
        {WM_RBUTTONDOWN, 1, 1},
        {WM_LBUTTONUP, 0, 1},
        {WM_RBUTTONUP, 0, 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(SendMessageA(window_, s.message, 0, 0), 0);
        EXPECT_EQ(Win_IsMouseButtonDown(0), s.left) << std::hex << s.message;
        EXPECT_EQ(Win_IsMouseButtonDown(1), s.right) << std::hex << s.message;
    }
    // The screen saver's start request is refused; other system commands
    // get the default handling (close posts WM_CLOSE).
    EXPECT_EQ(SendMessageA(window_, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, window_, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
    SendMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(PeekMessageA(&msg, window_, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
}

TEST_F(ShellWindow, KeyboardLockSwallowsTheSystemKeysOnNtOnly)
{
    std::vector<int> heard;
    plat::SetKeyListener(
        [](int code, bool down, void* user) {
            if (down) static_cast<std::vector<int>*>(user)->push_back(code);
        },
        &heard);

    auto press = [](const char* name, bool down) {
        plat::Event e{};
        e.kind = plat::Event::kKey;
        e.down = down;
        ASSERT_TRUE(plat::KeyFromName(name, &e.keyCode, &e.virtualKey)) << name;
        plat::test::Inject(e);
    };
    auto codeOf = [](const char* name) {
        int code = 0, vk = 0;
        plat::KeyFromName(name, &code, &vk);
        return code;
    };
    // Each chord: keys pressed in order then released; which presses are heard.
    const struct {
        std::vector<const char*> chord;
        std::vector<const char*> heard;
    } cases[] = {
        {{"Escape"}, {"Escape"}},
        {{"Tab"}, {"Tab"}},
        {{"LControl", "Escape"}, {"LControl"}},
        {{"RControl", "Escape"}, {"RControl"}},
        {{"LMenu", "Tab"}, {"LMenu"}},
        {{"LMenu", "Escape"}, {"LMenu"}},
        {{"LWin"}, {}},
        {{"RWin"}, {}},
        {{"LControl", "Tab"}, {"LControl", "Tab"}},
        {{"LMenu", "F4"}, {"LMenu", "F4"}},
    };

    Win_SetKeyboardHook(0);
    EXPECT_EQ(plat::test::InstalledHookCount(), 1);
    for (const auto& c : cases) {
        heard.clear();
        for (const char* k : c.chord) press(k, true);
        for (auto it = c.chord.rbegin(); it != c.chord.rend(); ++it) press(*it, false);
        std::vector<int> expected;
        for (const char* k : c.heard) expected.push_back(codeOf(k));
        EXPECT_EQ(heard, expected) << "chord starting " << c.chord.front() << " of " << c.chord.size();
    }
    Win_SetKeyboardHook(1);
    EXPECT_EQ(plat::test::InstalledHookCount(), 0);
    heard.clear();
    press("LWin", true);
    press("LWin", false);
    EXPECT_EQ(heard, std::vector<int>{codeOf("LWin")});
    plat::SetKeyListener(nullptr, nullptr);

    // The 9x family uses the screen-saver-running setting instead.
    plat::test::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    Win_SetKeyboardHook(0);
    EXPECT_EQ(plat::test::ScreenSaverRunning(), 1u);
    EXPECT_EQ(plat::test::InstalledHookCount(), 0);
    Win_SetKeyboardHook(1);
    EXPECT_EQ(plat::test::ScreenSaverRunning(), 0u);
}

TEST_F(ShellWindow, CoveringWindowIsBlackTopmostAndFullScreen)
{
    ASSERT_EQ(Win_CreateBlankWindow(GetModuleHandleA(nullptr)), 1);
    // The class exists now, so a second covering window cannot be made.
    EXPECT_EQ(Win_CreateBlankWindow(GetModuleHandleA(nullptr)), 0);
    // Made visible, it was activated on top of the main window.
    const HWND blank = GetForegroundWindow();
    ASSERT_TRUE(blank);
    ASSERT_FALSE(blank == window_);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(blank, GWL_STYLE)), 0x90000000u);
    EXPECT_TRUE(GetWindowLongA(blank, GWL_EXSTYLE) & 8);
    RECT r{};
    GetWindowRect(blank, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 1280); // the layer's default screen
    EXPECT_EQ(r.bottom, 1024);
    const int fills = plat::test::FillCount();
    HDC dc = GetDC(blank);
    EXPECT_EQ(SendMessageA(blank, WM_ERASEBKGND, dc.value, 0), 0);
    ReleaseDC(blank, dc);
    EXPECT_EQ(plat::test::FillCount(), fills + 1);
    const RECT fill = plat::test::LastFillRect();
    EXPECT_EQ(fill.right - fill.left, 1280);
    EXPECT_EQ(fill.bottom - fill.top, 1024);

    // Pumping takes the covering window's messages and leaves the quit.
    PostMessageA(blank, WM_USER, 0, 0);
    PostQuitMessage(9);
    Win_PumpMessages();
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);
}

TEST_F(ShellWindow, ClockAndRendererMemory)
{
    plat::test::SetClock(123456);
    EXPECT_EQ(Win_GetTimeMs(), 123456u);
    EXPECT_EQ(App_GetTime(), 123456u);

    GrMemoryFunctions* mem = Win_GetRendererMemoryFunctions();
    ASSERT_NE(mem, nullptr);
    for (size_t size : {1u, 17u, 100u}) {
        void* a = mem->malloc(size);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        a = mem->realloc(a, size * 50);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        mem->free(a);
        auto* z = static_cast<unsigned char*>(mem->calloc(size, 3));
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
        for (size_t i = 0; i < size * 3; ++i) ASSERT_EQ(z[i], 0);
        mem->free(z);
    }
    EXPECT_STREQ(Win_GetDiscPath(), "");
}

} // namespace
