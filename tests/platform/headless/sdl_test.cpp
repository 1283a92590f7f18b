// The SDL back end under SDL's dummy video driver: a real (off-screen) window
// for the main window, frames accepted by the streaming texture, and SDL
// events arriving as window messages and key events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/backend.h"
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

TEST(SdlBackend, EventsBecomeMessagesAndFramesArePresented) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  plat::LayerOptions o = plat::test::DefaultOptions();
  o.backend = "sdl";
  plat::test::Reset(o);
  if (std::strcmp(plat::CurrentBackend().Name(), "sdl") != 0)
    GTEST_SKIP() << "SDL video could not start";

  WNDCLASSA c{};
  c.lpfnWndProc = Proc;
  c.lpszClassName = "QRNAppClass";
  ASSERT_NE(RegisterClassA(&c), 0);
  HWND main = CreateWindowExA(0, "QRNAppClass", "GrVOST Application", 0x80C00000u,
                              CW_USEDEFAULT, CW_USEDEFAULT, 646, 505, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_TRUE(main);
  ShowWindow(main, SW_SHOWNORMAL);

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
  plat::test::Reset(plat::test::DefaultOptions());
}

}  // namespace
