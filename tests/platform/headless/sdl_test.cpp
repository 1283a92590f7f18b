// The SDL back end under SDL's dummy video driver: a real (off-screen) window
// for the main window, frames copied into its surface, SDL events arriving as
// window messages and key events, and the message boxes it draws.
#include <SDL.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/sdl/sdl_local.h"
#include "platform/win32/win32.h"

namespace {

std::vector<UINT> g_messages;
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_messages.push_back(m);
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(h, m, w, l);
}

std::vector<int> g_keys;
void Keys(int code, bool down, void*) { g_keys.push_back(down ? code : -code); }

// The SDL back end under the dummy video driver (skipped when SDL video
// cannot start), put back to the headless default afterwards.
class SdlBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL turns SIGINT and SIGTERM into a quit only where they are at
        // their default: a test started in the background from a shell
        // inherits SIGINT ignored, and a box waiting for it would wait for
        // ever.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        plat::LayerOptions o = plat::test::DefaultOptions();
        o.backend = "sdl";
        plat::test::Reset(o);
        if (std::strcmp(plat::CurrentBackend().Name(), "sdl") != 0) GTEST_SKIP() << "SDL video could not start";
    }
    void TearDown() override { plat::test::Reset(plat::test::DefaultOptions()); }

    // The program's main window as the shell makes it (a 640 x 480 client
    // area), shown; null when it could not be made.
    static HWND OpenMainWindow(WNDPROC proc)
    {
        WNDCLASSA c{};
        c.lpfnWndProc = proc;
        c.lpszClassName = "QRNAppClass";
        if (RegisterClassA(&c) == 0) return HWND{};
        const HWND main = CreateWindowExA(0, "QRNAppClass", "GrVOST Application", 0x80C00000u, CW_USEDEFAULT,
                                          CW_USEDEFAULT, 646, 505, nullptr, nullptr, nullptr, nullptr);
        if (main) ShowWindow(main, SW_SHOWNORMAL);
        return main;
    }

    // The SDL window standing for the main window (the only one there is).
    static SDL_Window* RealWindow()
    {
        SDL_Window* window = nullptr;
        for (Uint32 id = 1; id < 64 && !window; ++id) window = SDL_GetWindowFromID(id);
        return window;
    }
};

TEST_F(SdlBackend, EventsBecomeMessagesAndFramesArePresented)
{
    const HWND main = OpenMainWindow(Proc);
    ASSERT_TRUE(main);

    // A 4 x 2 frame with a padded pitch goes through without complaint.
    std::vector<std::uint32_t> pixels(6 * 2, 0xFF336699u);
    plat::PresentFrame(main, pixels.data(), 4, 2, 6 * 4);
    EXPECT_EQ(plat::PresentedFrameCount(), 1u);

    g_keys.clear();
    plat::SetKeyListener(Keys, nullptr);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.keysym.scancode = SDL_SCANCODE_F10;
    SDL_PushEvent(&e);
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);

    g_messages.clear();
    MSG m{};
    std::vector<UINT> taken;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        taken.push_back(m.message);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(g_keys, (std::vector<int>{1, -68})); // Escape down, F10 up
    // Escape reached the window as a key message, and closing destroyed it.
    EXPECT_EQ(taken, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_CLOSE, WM_QUIT}));
    EXPECT_FALSE(IsWindow(main));
    plat::SetKeyListener(nullptr, nullptr);

    const DWORD t0 = timeGetTime();
    Sleep(20);
    EXPECT_GE(timeGetTime() - t0, 20u); // the real clock
}

// Full screen covers the display with the frame scaled into it; going back
// to windowed restores the window's own size.  Presents asking for vertical
// sync go through either way.
TEST_F(SdlBackend, FullScreenAndBackRestoresTheWindow)
{
    const HWND main = OpenMainWindow(DefWindowProcA);
    ASSERT_TRUE(main);
    SDL_Window* window = RealWindow();
    ASSERT_TRUE(window);
    int w0 = 0, h0 = 0;
    SDL_GetWindowSize(window, &w0, &h0);
    RECT client{};
    GetClientRect(main, &client);
    EXPECT_EQ(w0, client.right);
    EXPECT_EQ(h0, client.bottom);

    const struct {
        bool fullScreen;
        bool vsync;
    } steps[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    std::vector<std::uint32_t> pixels(640 * 480, 0xFF102030u);
    for (const auto& step : steps) {
        plat::DisplayMode mode;
        mode.fullScreen = step.fullScreen;
        mode.width = step.fullScreen ? 640 : 0;
        mode.height = step.fullScreen ? 480 : 0;
        mode.refreshHz = step.fullScreen ? 60 : 0;
        plat::SetDisplayMode(main, mode);
        const Uint32 flags = SDL_GetWindowFlags(window);
        EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, step.fullScreen);
        plat::PresentFrame(main, pixels.data(), 640, 480, 640 * 4, step.vsync);
        if (!step.fullScreen) {
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            EXPECT_EQ(w, w0);
            EXPECT_EQ(h, h0);
        }
        // The switch itself never reaches the program as a resize.
        RECT now{};
        GetClientRect(main, &now);
        EXPECT_EQ(now.right, client.right);
        EXPECT_EQ(now.bottom, client.bottom);
    }
    EXPECT_EQ(plat::PresentedFrameCount(), 4u);
    DestroyWindow(main);
}

// A presented frame lands in the window's surface: pixel for pixel at the
// window's size, and stretched over a window of another size.
TEST_F(SdlBackend, PresentedFramesReachTheWindowSurface)
{
    const HWND main = OpenMainWindow(DefWindowProcA);
    ASSERT_TRUE(main);
    SDL_Window* window = RealWindow();
    ASSERT_TRUE(window);
    auto pixelAt = [window](int x, int y) {
        SDL_Surface* s = SDL_GetWindowSurface(window);
        Uint8 r = 0, g = 0, b = 0;
        const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
        SDL_GetRGB(*reinterpret_cast<const Uint32*>(row + x * s->format->BytesPerPixel), s->format, &r, &g, &b);
        return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
    };
    // Left half one colour, right half another; the alpha byte is no part of it.
    std::vector<std::uint32_t> pixels(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) pixels[y * 640 + x] = x < 320 ? 0x00336699u : 0x80CC8844u;
    plat::PresentFrame(main, pixels.data(), 640, 480, 640 * 4, true);
    EXPECT_EQ(pixelAt(0, 0), 0x336699u);
    EXPECT_EQ(pixelAt(319, 479), 0x336699u);
    EXPECT_EQ(pixelAt(320, 0), 0xCC8844u);
    EXPECT_EQ(pixelAt(639, 479), 0xCC8844u);
    // A 64 x 48 frame covers the whole 640 x 480 window.
    std::vector<std::uint32_t> small(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) small[y * 64 + x] = x < 32 ? 0xFF0000u : 0x00FF00u;
    plat::PresentFrame(main, small.data(), 64, 48, 64 * 4);
    EXPECT_EQ(pixelAt(5, 5), 0xFF0000u);
    EXPECT_EQ(pixelAt(634, 474), 0x00FF00u);
    DestroyWindow(main);
}

// The message box the back end draws: laid out to fit the screen for every
// button set, answered by keys and clicks as a Windows message box is.
TEST(SdlMessageBox, LayoutFitsTheScreenForEveryButtonSet)
{
    const std::string noData = "Unable to run this game as no game data was found. Ensure that the data exists, "
                               "and that the working directory is correct.";
    std::string manyLines;
    for (int i = 0; i < 60; ++i) manyLines += "line " + std::to_string(i) + "\n";
    const struct {
        UINT buttons;
        std::vector<const char*> labels;
        std::vector<int> ids;
    } sets[] = {
        {MB_OK, {"OK"}, {IDOK}},
        {MB_OKCANCEL, {"OK", "Cancel"}, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, {"Abort", "Retry", "Ignore"}, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, {"Yes", "No", "Cancel"}, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {"Yes", "No"}, {IDYES, IDNO}},
        {MB_RETRYCANCEL, {"Retry", "Cancel"}, {IDRETRY, IDCANCEL}},
    };
    const struct {
        int w, h;
    } screens[] = {{640, 480}, {1280, 1024}, {320, 240}};
    for (const auto& set : sets) {
        for (const auto& screen : screens) {
            for (const std::string& text : {noData, std::string(200, 'W'), manyLines, std::string()}) {
                const std::string where = std::to_string(screen.w) + "x" + std::to_string(screen.h) + " style " +
                                          std::to_string(set.buttons) + " text " + text.substr(0, 12);
                const int defaultId = set.ids.back();
                const plat::detail::MessageBox box =
                    plat::detail::LayOutMessageBox("Important Information", text.c_str(),
                                                   set.buttons | MB_ICONINFORMATION, defaultId, screen.w, screen.h);
                // Whole on the screen, with a margin.
                EXPECT_LE(box.width, screen.w - 16) << where;
                EXPECT_LE(box.height, screen.h - 16) << where;
                // Each line, the caption and each button inside the box; n characters
                // of 5 font pixels with 1 between them take 6n - 1.
                auto inkWidth = [&box](const std::string& t) {
                    return (6 * static_cast<int>(t.size()) - 1) * box.scale;
                };
                for (const std::string& line : box.lines) EXPECT_LE(inkWidth(line), box.width - 2 * box.textX) << where;
                EXPECT_LE(inkWidth(box.caption), box.width - 2 * box.textX) << where;
                ASSERT_EQ(box.buttons.size(), set.ids.size()) << where;
                for (std::size_t i = 0; i < box.buttons.size(); ++i) {
                    const SDL_Rect& r = box.buttons[i].rect;
                    EXPECT_EQ(box.buttons[i].id, set.ids[i]) << where;
                    EXPECT_STREQ(box.buttons[i].label, set.labels[i]) << where;
                    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= box.width && r.y + r.h <= box.height) << where;
                    const int textBottom =
                        box.textY + (static_cast<int>(box.lines.size()) - 1) * box.lineHeight + 9 * box.scale;
                    EXPECT_GE(r.y, textBottom) << where;
                    if (i > 0) {
                        EXPECT_GT(r.x, box.buttons[i - 1].rect.x + box.buttons[i - 1].rect.w) << where;
                    }
                }
                EXPECT_EQ(box.buttons[static_cast<std::size_t>(box.focus)].id, defaultId) << where;
            }
        }
    }
    // At 640 x 480 the no-data text keeps every word, in order, and the font
    // is drawn at twice its size.
    const plat::detail::MessageBox box =
        plat::detail::LayOutMessageBox("Important Information", noData.c_str(), MB_OK, IDOK, 640, 480);
    EXPECT_EQ(box.scale, 2);
    std::string joined;
    for (const std::string& line : box.lines) joined += (joined.empty() ? "" : " ") + line;
    EXPECT_EQ(joined, noData);
    EXPECT_GE(box.lines.size(), 2u);
}

TEST(SdlMessageBox, KeysAndClicksChooseButtonsAsWindowsDoes)
{
    struct Step {
        bool click; // else a key
        SDL_Keycode key;
        bool shift;
        int button; // clicked: index of the button pressed and released
    };
    const struct {
        const char* name;
        UINT style;
        int defaultId;
        std::vector<Step> steps;
        int expected;
    } cases[] = {
        {"Return presses the default", MB_YESNO, IDYES, {{false, SDLK_RETURN, false, 0}}, IDYES},
        {"Return presses a second default", MB_YESNO | MB_DEFBUTTON2, IDNO, {{false, SDLK_KP_ENTER, false, 0}}, IDNO},
        {"Escape takes Cancel", MB_YESNOCANCEL, IDYES, {{false, SDLK_ESCAPE, false, 0}}, IDCANCEL},
        {"Escape takes No", MB_YESNO, IDYES, {{false, SDLK_ESCAPE, false, 0}}, IDNO},
        {"Escape closes OK", MB_OK, IDOK, {{false, SDLK_ESCAPE, false, 0}}, IDOK},
        {"Tab moves on", MB_OKCANCEL, IDOK, {{false, SDLK_TAB, false, 0}, {false, SDLK_SPACE, false, 0}}, IDCANCEL},
        {"Shift-Tab wraps back",
         MB_ABORTRETRYIGNORE,
         IDABORT,
         {{false, SDLK_TAB, true, 0}, {false, SDLK_RETURN, false, 0}},
         IDIGNORE},
        {"Left from the first wraps",
         MB_RETRYCANCEL,
         IDRETRY,
         {{false, SDLK_LEFT, false, 0}, {false, SDLK_RETURN, false, 0}},
         IDCANCEL},
        {"a click presses its button", MB_YESNOCANCEL, IDYES, {{true, 0, false, 1}}, IDNO},
        {"other keys do nothing", MB_OK, IDOK, {{false, SDLK_a, false, 0}, {false, SDLK_RETURN, false, 0}}, IDOK},
    };
    for (const auto& c : cases) {
        plat::detail::MessageBox box =
            plat::detail::LayOutMessageBox("Caption", "Text", c.style, c.defaultId, 640, 480);
        int result = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            int got = 0;
            if (step.click) {
                const SDL_Rect& r = box.buttons[static_cast<std::size_t>(step.button)].rect;
                EXPECT_EQ(plat::detail::MessageBoxMouse(box, r.x + r.w / 2, r.y + r.h / 2, true), 0) << c.name;
                got = plat::detail::MessageBoxMouse(box, r.x + r.w / 2, r.y + r.h / 2, false);
            } else {
                got = plat::detail::MessageBoxKey(box, step.key, step.shift);
            }
            if (i + 1 < c.steps.size()) {
                EXPECT_EQ(got, 0) << c.name << " step " << i;
            }
            result = got;
        }
        EXPECT_EQ(result, c.expected) << c.name;
    }
    // A press that leaves its button before the release chooses nothing.
    plat::detail::MessageBox box = plat::detail::LayOutMessageBox("Caption", "Text", MB_OKCANCEL, IDOK, 640, 480);
    const SDL_Rect& ok = box.buttons[0].rect;
    plat::detail::MessageBoxMouse(box, ok.x + 1, ok.y + 1, true);
    EXPECT_EQ(plat::detail::MessageBoxMouse(box, box.width - 1, 1, false), 0);
    EXPECT_EQ(plat::detail::MessageBoxMouse(box, ok.x + 1, ok.y + 1, false), 0);
}

// The box the back end draws waits for the user: a key answers it, and what
// arrived meanwhile for the program is still there afterwards.
TEST_F(SdlBackend, TheBoxWaitsForAKeyAndKeepsOtherEvents)
{
    SDL_Event other{};
    other.type = SDL_USEREVENT;
    SDL_PushEvent(&other);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&key);
    plat::detail::MessageBox box =
        plat::detail::LayOutMessageBox("Question", "Save before leaving?", MB_YESNOCANCEL, IDYES, 640, 480);
    EXPECT_EQ(plat::detail::RunMessageBox(box, nullptr), IDCANCEL);
    key.key.keysym.sym = SDLK_TAB;
    SDL_PushEvent(&key);
    key.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&key);
    box = plat::detail::LayOutMessageBox("Question", "Retry?", MB_RETRYCANCEL, IDRETRY, 640, 480);
    EXPECT_EQ(plat::detail::RunMessageBox(box, nullptr), IDCANCEL);
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    SDL_FlushEvent(SDL_USEREVENT);
}

// Under a video driver that shows nothing to anybody (here SDL's dummy one;
// SDL falls back to its offscreen one when no display can be reached) a
// message box is answered by its default at once, its text on stderr, and
// leaves the input alone: it used to wait for ever for a key nobody could
// press.
TEST_F(SdlBackend, WithoutADisplayAMessageBoxTakesItsDefaultAtOnce)
{
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&key);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Save before leaving?", "Question", MB_YESNOCANCEL), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "Retry?", "Question", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[message box] Question: Save before leaving?"), std::string::npos) << err;
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1) << "the key is the program's";
    SDL_FlushEvent(SDL_KEYDOWN);
    EXPECT_TRUE(plat::detail::SdlDriverIsDisplayless("offscreen"));
    EXPECT_TRUE(plat::detail::SdlDriverIsDisplayless("dummy"));
    EXPECT_FALSE(plat::detail::SdlDriverIsDisplayless("x11"));
    EXPECT_FALSE(plat::detail::SdlDriverIsDisplayless("wayland"));
}

// SIGTERM and SIGINT (which SDL turns into a quit) end a box as Escape
// would, with its last button, and the quit stays queued, so the program
// then closes its window and ends.  The box used to put the quit aside and
// go on waiting: only SIGKILL ended the program.
TEST_F(SdlBackend, ASignalRefusesTheBoxAndTheQuitReachesTheProgram)
{
    const struct {
        int signal;
        UINT style;
        int defaultButton, refusal;
    } cases[] = {
        {SIGTERM, MB_YESNO, IDYES, IDNO},
        {SIGINT, MB_OKCANCEL, IDOK, IDCANCEL},
        {SIGTERM, MB_OK, IDOK, IDOK},
    };
    for (const auto& c : cases) {
        struct sigaction current {};
        ASSERT_EQ(sigaction(c.signal, nullptr, &current), 0);
        ASSERT_NE(current.sa_handler, SIG_DFL) << "the SDL back end turns signal " << c.signal << " into a quit";
        ASSERT_NE(current.sa_handler, SIG_IGN)
            << "signal " << c.signal << " is ignored: raised, it would reach nothing";
        ASSERT_EQ(raise(c.signal), 0);
        plat::detail::MessageBox box =
            plat::detail::LayOutMessageBox("Important Information", "text", c.style, c.defaultButton, 640, 480);
        EXPECT_EQ(plat::detail::RunMessageBox(box, nullptr), c.refusal) << c.signal;
        SDL_PumpEvents();
        EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1) << c.signal;
        SDL_FlushEvent(SDL_QUIT);
    }
}

} // namespace
