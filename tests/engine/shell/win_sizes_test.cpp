// Window and mode sizes a user may ask for that the device cannot give, run
// headless through the entry point on the software device: each falls back
// to a size the device has with one line on stderr, and the program runs its
// frames at that size instead of ending silently, aborting or crashing.
#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "platform/d3d8/d3d8host.h"
#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the root state saw.
struct RootLog {
    int updates = 0;
    int popAfter = 3;
    int resizeOn = 0; // the user resizes the window on this update
    int resizeWidth = 0, resizeHeight = 0;
    RECT lastClient{};
    int32_t screenWidth = 0, screenHeight = 0;
    int framesSeenWidth = 0, framesSeenHeight = 0;
};
RootLog g_root;

AppState* RootUpdate(AppState* state, float)
{
    ++g_root.updates;
    if (g_root.updates == g_root.resizeOn) {
        plat::Event e;
        e.kind = plat::Event::kResize;
        e.width = g_root.resizeWidth;
        e.height = g_root.resizeHeight;
        plat::test::Inject(e);
    }
    GetClientRect(Win_GetWindow(), &g_root.lastClient);
    g_root.screenWidth = App_GetScreenWidth();
    g_root.screenHeight = App_GetScreenHeight();
    plat::test::LastFrame(&g_root.framesSeenWidth, &g_root.framesSeenHeight);
    return g_root.updates >= g_root.popAfter ? nullptr : state;
}

void CreateRootState()
{
    AppState* root = State_Create();
    State_SetUpdate(root, RootUpdate);
}

class Sizes : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("sizes-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Data" / "[Cache]");
        std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
        fs::current_path(folder_);
        Engine_SetGameStart(CreateRootState);
    }
    void TearDown() override
    {
        D3D8_ResetAdapterProfile();
        Engine_SetGameStart(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // Runs the program on the software device's full profile (full-screen
    // modes 640 x 480 to 1280 x 1024, surfaces up to 4096 x 4096); returns
    // what it printed on stderr.
    static std::string Run(const std::string& commandLine)
    {
        plat::test::Reset(plat::test::DefaultOptions());
        D3D8_ResetAdapterProfile();
        ::testing::internal::CaptureStderr();
        const int code = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWNORMAL);
        EXPECT_EQ(code, 0) << commandLine;
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path previous_;
    fs::path folder_;
};

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct OptionCase {
    std::string line;
    int width, height;   // the size the program runs at
    std::string message; // the one line that says so ("" = none)
};

TEST_F(Sizes, OptionsOutOfRangeFallBackToASizeTheDeviceHas)
{
    const std::vector<OptionCase> cases = {
        {"-quiet -Width 0 -Height 0", 640, 480, "-Width 0 -Height 0 is no window size; the window is 640 x 480"},
        {"-quiet -Width 320 -Height -5", 640, 480, "-Width 320 -Height -5 is no window size; the window is 640 x 480"},
        {"-quiet -Width -2147483648 -Height 200", 640, 480, "is no window size"},
        {"-quiet -Width x -Height y", 640, 480, "is no window size"},
        {"-quiet -Width 100000 -Height 100000", 4096, 4096,
         "a window of 100000 x 100000 is larger than the device can draw into (4096 x 4096 at most); it is made "
         "4096 x 4096"},
        {"-quiet -Width 5000 -Height 200", 4096, 200, "it is made 4096 x 200"},
        {"-quiet -Width 4096 -Height 4096", 4096, 4096, ""},
        {"-fullscreen -Width 100000 -Height 100000", 1280, 1024,
         "no full-screen mode of 100000 x 100000; 1280 x 1024 is used instead"},
        {"-fullscreen -Width 1000 -Height 700", 800, 600,
         "no full-screen mode of 1000 x 700; 800 x 600 is used instead"},
        {"-fullscreen -Width 100 -Height 100", 640, 480, "no full-screen mode of 100 x 100; 640 x 480 is used instead"},
        {"-fullscreen -Width 0 -Height 0", 640, 480, "-Width 0 -Height 0 is no window size"},
        {"-fullscreen -Width 1024 -Height 768", 1024, 768, ""},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.line);
        g_root = RootLog{};
        const std::string err = Run(c.line);
        EXPECT_EQ(g_root.updates, g_root.popAfter) << "the frames did not run";
        EXPECT_EQ(g_root.screenWidth, c.width);
        EXPECT_EQ(g_root.screenHeight, c.height);
        EXPECT_EQ(g_root.framesSeenWidth, c.width);
        EXPECT_EQ(g_root.framesSeenHeight, c.height);
        if (c.message.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(Count(err, c.message), 1) << err;
            EXPECT_EQ(Count(err, "\n"), 1) << err; // one line, nothing more
        }
    }
}

// Sizes at or near the end of the integers: the window is made at the
// largest size a window has, with a line naming it, and then cut to the
// device as any large window is.  A width of 2^31 - 1 used to wrap the
// window's frame (a negative width) and end the program on a failed
// allocation.
TEST_F(Sizes, AbsurdSizesAreCutWithALineNamingTheSizeTaken)
{
    const struct {
        std::string line;
        int width, height;                 // the size the program runs at
        std::vector<std::string> messages; // each said once, and nothing else
    } cases[] = {
        // clang-format off
        {"-quiet -Width 2147483647", 4096, 480,
         {"Win_CreateWindow: -Width 2147483647 -Height 480 is larger than any window; the window is 1048576 x 480",
          "a window of 1048576 x 480 is larger than the device can draw into (4096 x 4096 at most); it is made "
          "4096 x 480"}},
        {"-quiet -Height 2147483647", 640, 4096,
         {"-Width 640 -Height 2147483647 is larger than any window; the window is 640 x 1048576",
          "it is made 640 x 4096"}},
        {"-quiet -Width 2147483645 -Height 2147483640", 4096, 4096,
         {"the window is 1048576 x 1048576", "it is made 4096 x 4096"}},
        {"-quiet -Width 2147483647 -Height 1", 4096, 1, {"the window is 1048576 x 1", "it is made 4096 x 1"}},
        {"-quiet -Width 99999999999999 -Height 300", 4096, 300,
         {"-Width 2147483647 -Height 300 is larger than any window", "it is made 4096 x 300"}},
        {"-quiet -Width 1048577 -Height 200", 4096, 200,
         {"the window is 1048576 x 200", "it is made 4096 x 200"}},
        {"-fullscreen -Width 2147483647 -Height 2147483647", 1280, 1024,
         {"the window is 1048576 x 1048576",
          "no full-screen mode of 2147483647 x 2147483647; 1280 x 1024 is used instead"}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_root = RootLog{};
        const std::string err = Run(c.line);
        EXPECT_EQ(g_root.updates, g_root.popAfter) << "the frames did not run";
        EXPECT_EQ(g_root.screenWidth, c.width);
        EXPECT_EQ(g_root.screenHeight, c.height);
        EXPECT_EQ(g_root.framesSeenWidth, c.width);
        EXPECT_EQ(g_root.framesSeenHeight, c.height);
        for (const std::string& m : c.messages) EXPECT_EQ(Count(err, m), 1) << m << "\n" << err;
        EXPECT_EQ(Count(err, "\n"), static_cast<int>(c.messages.size())) << err;
    }
}

struct ResizeCase {
    int width, height; // asked by the user
    int gotW, gotH;    // the window's client area afterwards
    bool message;
};

// A window the user makes larger than the device can draw into becomes the
// largest it can; a 32768 x 32768 one used to give a back buffer of 0 bytes
// (its size wrapped in 32 bits) that the next clear wrote past.
TEST_F(Sizes, AWindowResizedBeyondTheDeviceTakesTheLargestUsableSize)
{
    const std::vector<ResizeCase> cases = {
        // clang-format off
        {32768, 32768, 4096, 4096, true},
        {2147483647, 2147483647, 4096, 4096, true},
        {2147483647, 200, 4096, 200, true},
        {300, 2147483646, 300, 4096, true},
        {100000, 100000, 4096, 4096, true},
        {5000, 300, 4096, 300, true},
        {640, 480, 640, 480, false},
        // clang-format on
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        g_root = RootLog{};
        g_root.resizeOn = 1;
        g_root.resizeWidth = c.width;
        g_root.resizeHeight = c.height;
        const std::string err = Run("-quiet -Width 320 -Height 240");
        EXPECT_EQ(g_root.updates, g_root.popAfter);
        EXPECT_EQ(g_root.lastClient.right, c.gotW);
        EXPECT_EQ(g_root.lastClient.bottom, c.gotH);
        EXPECT_EQ(g_root.framesSeenWidth, c.gotW);
        EXPECT_EQ(g_root.framesSeenHeight, c.gotH);
        EXPECT_EQ(Count(err, "is larger than the device can draw into"), c.message ? 1 : 0) << err;
    }
}

} // namespace
