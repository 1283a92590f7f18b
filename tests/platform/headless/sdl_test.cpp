// The SDL back end under SDL's dummy video driver: a real (off-screen) window
// for the main window, frames accepted by the streaming texture, and SDL
// events arriving as window messages and key events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

namespace {

std::vector<UINT> g_messages;
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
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
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.backend = "sdl";
    plat::test::Reset(o);
    if (std::strcmp(plat::CurrentBackend().Name(), "sdl") != 0)
      GTEST_SKIP() << "SDL video could not start";
  }
  void TearDown() override { plat::test::Reset(plat::test::DefaultOptions()); }

  // The program's main window as the shell makes it (a 640 x 480 client
  // area), shown; null when it could not be made.
  static HWND OpenMainWindow(WNDPROC proc) {
    WNDCLASSA c{};
    c.lpfnWndProc = proc;
    c.lpszClassName = "QRNAppClass";
    if (RegisterClassA(&c) == 0) return HWND{};
    const HWND main = CreateWindowExA(0, "QRNAppClass", "GrVOST Application", 0x80C00000u, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 646, 505, nullptr, nullptr, nullptr, nullptr);
    if (main) ShowWindow(main, SW_SHOWNORMAL);
    return main;
  }
};

TEST_F(SdlBackend, EventsBecomeMessagesAndFramesArePresented) {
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
  EXPECT_EQ(g_keys, (std::vector<int>{1, -68}));  // Escape down, F10 up
  // Escape reached the window as a key message, and closing destroyed it.
  EXPECT_EQ(taken, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_CLOSE, WM_QUIT}));
  EXPECT_FALSE(IsWindow(main));
  plat::SetKeyListener(nullptr, nullptr);

  const DWORD t0 = timeGetTime();
  Sleep(20);
  EXPECT_GE(timeGetTime() - t0, 20u);  // the real clock
}

// Full screen covers the display with the frame scaled into it; going back
// to windowed restores the window's own size.  Presents asking for vertical
// sync go through either way.
TEST_F(SdlBackend, FullScreenAndBackRestoresTheWindow) {
  const HWND main = OpenMainWindow(DefWindowProcA);
  ASSERT_TRUE(main);
  SDL_Window* window = nullptr;
  for (Uint32 id = 1; id < 64 && !window; ++id) window = SDL_GetWindowFromID(id);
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
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP,
              step.fullScreen);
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

}  // namespace
