// The SDL2 back end: one real window standing for the program's main window,
// SDL events turned into window events, frames streamed into a texture, the
// real clock.
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/port/port_local.h"
#include "platform/sdl/sdl_local.h"
#include "platform/win32/win32.h"

namespace plat::detail {
namespace {

int KeyCodeOf(SDL_Scancode scancode, int* virtualKey) {
  // Names as the input layer's key table spells them, from SDL's key names.
  static const struct {
    SDL_Scancode scancode;
    const char* name;
  } kMap[] = {
      {SDL_SCANCODE_ESCAPE, "Escape"}, {SDL_SCANCODE_RETURN, "Return"},
      {SDL_SCANCODE_SPACE, "Space"}, {SDL_SCANCODE_TAB, "Tab"},
      {SDL_SCANCODE_BACKSPACE, "Back"}, {SDL_SCANCODE_LCTRL, "LControl"},
      {SDL_SCANCODE_RCTRL, "RControl"}, {SDL_SCANCODE_LSHIFT, "LShift"},
      {SDL_SCANCODE_RSHIFT, "RShift"}, {SDL_SCANCODE_LALT, "LMenu"},
      {SDL_SCANCODE_RALT, "RMenu"}, {SDL_SCANCODE_LGUI, "LWin"}, {SDL_SCANCODE_RGUI, "RWin"},
      {SDL_SCANCODE_UP, "Up"}, {SDL_SCANCODE_DOWN, "Down"}, {SDL_SCANCODE_LEFT, "Left"},
      {SDL_SCANCODE_RIGHT, "Right"}, {SDL_SCANCODE_HOME, "Home"}, {SDL_SCANCODE_END, "End"},
      {SDL_SCANCODE_PAGEUP, "Prior"}, {SDL_SCANCODE_PAGEDOWN, "Next"},
      {SDL_SCANCODE_INSERT, "Insert"}, {SDL_SCANCODE_DELETE, "Delete"},
      {SDL_SCANCODE_MINUS, "Minus"}, {SDL_SCANCODE_EQUALS, "Equals"},
      {SDL_SCANCODE_LEFTBRACKET, "LBracket"}, {SDL_SCANCODE_RIGHTBRACKET, "RBracket"},
      {SDL_SCANCODE_SEMICOLON, "Semicolon"}, {SDL_SCANCODE_APOSTROPHE, "Apostrophe"},
      {SDL_SCANCODE_GRAVE, "Grave"}, {SDL_SCANCODE_BACKSLASH, "Backslash"},
      {SDL_SCANCODE_COMMA, "Comma"}, {SDL_SCANCODE_PERIOD, "Period"},
      {SDL_SCANCODE_SLASH, "Slash"}, {SDL_SCANCODE_CAPSLOCK, "Capital"},
      {SDL_SCANCODE_PAUSE, "Pause"}, {SDL_SCANCODE_KP_ENTER, "NumPadEnter"},
      {SDL_SCANCODE_KP_PLUS, "Add"}, {SDL_SCANCODE_KP_MINUS, "Subtract"},
      {SDL_SCANCODE_KP_MULTIPLY, "Multiply"}, {SDL_SCANCODE_KP_DIVIDE, "Divide"},
      {SDL_SCANCODE_KP_PERIOD, "Decimal"}, {SDL_SCANCODE_KP_0, "Numpad0"},
      {SDL_SCANCODE_KP_1, "Numpad1"}, {SDL_SCANCODE_KP_2, "Numpad2"},
      {SDL_SCANCODE_KP_3, "Numpad3"}, {SDL_SCANCODE_KP_4, "Numpad4"},
      {SDL_SCANCODE_KP_5, "Numpad5"}, {SDL_SCANCODE_KP_6, "Numpad6"},
      {SDL_SCANCODE_KP_7, "Numpad7"}, {SDL_SCANCODE_KP_8, "Numpad8"},
      {SDL_SCANCODE_KP_9, "Numpad9"},
  };
  char name[8] = {};
  const char* use = nullptr;
  for (const auto& m : kMap)
    if (m.scancode == scancode) use = m.name;
  if (!use) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
      name[0] = static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
      use = name;
    } else if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
      name[0] = scancode == SDL_SCANCODE_0 ? '0' : static_cast<char>('1' + (scancode - SDL_SCANCODE_1));
      use = name;
    } else if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
      std::snprintf(name, sizeof name, "F%d", 1 + (scancode - SDL_SCANCODE_F1));
      use = name;
    }
  }
  int code = 0;
  *virtualKey = 0;
  if (use) KeyFromName(use, &code, virtualKey);
  return code;
}

class SdlBackend final : public Backend {
 public:
  explicit SdlBackend(LayerState& state)
      : s_(state), start_(std::chrono::steady_clock::now()) {}
  ~SdlBackend() override {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SdlPadsQuit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool Init() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SdlPadsInit();  // no controllers without it; the window still works
    SDL_DisableScreenSaver();
    return true;
  }

  const char* Name() const override { return "sdl"; }

  DWORD ClockMs() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    return s_.options.clockStartMs + static_cast<DWORD>(ms.count());
  }

  void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void ScreenSize(int* width, int* height) override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      *width = mode.w;
      *height = mode.h;
    } else {
      *width = s_.options.screenWidth;
      *height = s_.options.screenHeight;
    }
  }

  // Only the main window gets a real window; covering and movie windows
  // stay virtual.
  void WindowChanged(const WindowView& view) override {
    if (view.window != MainWindow()) return;
    main_ = view.window;
    const int w = std::max<LONG>(1, view.client.right - view.client.left);
    const int h = std::max<LONG>(1, view.client.bottom - view.client.top);
    if (!window_ && view.visible) {
      window_ = SDL_CreateWindow(view.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 (view.style & WS_CAPTION) == WS_CAPTION ? 0 : SDL_WINDOW_BORDERLESS);
      if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
      vsync_ = false;
      if (mode_.fullScreen) ApplyDisplayMode();
      return;
    }
    if (!window_) return;
    if (mode_.fullScreen) {
      // The window's own size and frame do not matter while it covers the
      // display; they come back when it returns to windowed.
      if (view.visible) SDL_ShowWindow(window_);
      else SDL_HideWindow(window_);
      return;
    }
    SDL_SetWindowBordered(window_, (view.style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(window_, &cw, &ch);
    if (cw != w || ch != h) {
      applying_ = true;
      SDL_SetWindowSize(window_, w, h);
      applying_ = false;
    }
    if (view.visible) SDL_ShowWindow(window_);
    else SDL_HideWindow(window_);
  }

  void WindowDestroyed(HWND window) override {
    if (window != main_ || !window_) return;
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    main_ = nullptr;
    fullScreen_ = false;
    vsync_ = rendererVsync_ = false;
  }

  void PumpEvents() override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) Translate(e);
  }

  bool WaitForEvents() override {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100)) Translate(e);
    return true;
  }

  void Present(HWND, const FramePtr& framePtr, bool vsync) override {
    const Frame& frame = *framePtr;
    if (!renderer_ || frame.width <= 0 || frame.height <= 0) return;
    if (!texture_ || texW_ != frame.width || texH_ != frame.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                   SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
      texW_ = frame.width;
      texH_ = frame.height;
      if (!texture_) return;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SetVsync(vsync);
    if (vsync && !rendererVsync_) PaceToDisplay();
    SDL_RenderPresent(renderer_);
  }

  // Full screen is the desktop-sized window with the frame scaled to it
  // (aspect kept, bars around), so no real mode switch happens and
  // switching back is instant.
  void SetDisplayMode(HWND window, const DisplayMode& mode) override {
    if (window && MainWindow() && window != MainWindow()) return;
    mode_ = mode;
    if (window_) ApplyDisplayMode();
  }

  void FramePresented() override { PumpEvents(); }

  int ShowMessageBox(const char* caption, const char* text, UINT style,
                     int defaultButton) override {
    const UINT icon = style & 0xF0;
    const Uint32 flags = icon == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR
                         : icon == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                  : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, caption, text, window_);
    return defaultButton;
  }

  void OpenUrl(const char* url) override {
#if SDL_VERSION_ATLEAST(2, 0, 14)
    if (std::getenv("VOST_OPEN_URLS")) SDL_OpenURL(url);
#else
    (void)url;
#endif
  }

  void CursorChanged(bool visible, bool clipped) override {
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    if (window_) SDL_SetWindowGrab(window_, clipped ? SDL_TRUE : SDL_FALSE);
  }

  void DialogEnded(int, const std::string&, std::intptr_t, const std::vector<std::string>&) override {}
  void ProcessEnding() override {}

 private:
  void Translate(const SDL_Event& e) {
    Event ev;
    switch (e.type) {
      case SDL_QUIT:
        ev.kind = Event::kClose;
        ApplyEvent(ev);
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: ev.kind = Event::kClose; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = Event::kActivate; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: ev.kind = Event::kDeactivate; break;
          case SDL_WINDOWEVENT_MINIMIZED: ev.kind = Event::kMinimise; break;
          case SDL_WINDOWEVENT_RESTORED: ev.kind = Event::kRestore; break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // Size changes of a full-screen switch are not the user
            // resizing, nor is a size the window already has.
            if (applying_ || fullScreen_ || SameClientSize(e.window.data1, e.window.data2)) return;
            ev.kind = Event::kResize;
            ev.width = e.window.data1;
            ev.height = e.window.data2;
            break;
          default: return;
        }
        ApplyEvent(ev);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (e.key.repeat) return;
        ev.kind = Event::kKey;
        ev.down = e.type == SDL_KEYDOWN;
        ev.keyCode = KeyCodeOf(e.key.keysym.scancode, &ev.virtualKey);
        if (ev.keyCode || ev.virtualKey) ApplyEvent(ev);
        break;
      case SDL_MOUSEMOTION:
        ev.kind = Event::kMouseMove;
        ev.x = e.motion.x;
        ev.y = e.motion.y;
        ApplyEvent(ev);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) return;
        ev.kind = Event::kMouseButton;
        ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : 1;
        ev.down = e.type == SDL_MOUSEBUTTONDOWN;
        ev.x = e.button.x;
        ev.y = e.button.y;
        ApplyEvent(ev);
        break;
      default:
        SdlPadEvent(e);
        break;
    }
  }

  static bool SameClientSize(int width, int height) {
    RECT r{};
    HWND main = MainWindow();
    return main && GetClientRect(main, &r) && r.right - r.left == width &&
           r.bottom - r.top == height;
  }

  void ApplyDisplayMode() {
    applying_ = true;
    if (mode_.fullScreen) {
      if (!fullScreen_) SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      if (renderer_ && mode_.width > 0 && mode_.height > 0)
        SDL_RenderSetLogicalSize(renderer_, mode_.width, mode_.height);
      fullScreen_ = true;
    } else if (fullScreen_) {
      SDL_SetWindowFullscreen(window_, 0);
      if (renderer_) SDL_RenderSetLogicalSize(renderer_, 0, 0);
      if (windowedW_ > 0 && windowedH_ > 0) SDL_SetWindowSize(window_, windowedW_, windowedH_);
      fullScreen_ = false;
    }
    applying_ = false;
  }

  // The renderer's own vsync when the driver offers it; otherwise presents
  // are paced to the display's refresh rate.
  void SetVsync(bool on) {
    if (on == vsync_) return;
    vsync_ = on;
#if SDL_VERSION_ATLEAST(2, 0, 18)
    rendererVsync_ = SDL_RenderSetVSync(renderer_, on ? 1 : 0) == 0 && on;
#else
    rendererVsync_ = false;
#endif
  }

  void PaceToDisplay() {
    int hz = mode_.fullScreen && mode_.refreshHz > 0 ? mode_.refreshHz : 0;
    SDL_DisplayMode display;
    if (hz == 0 && SDL_GetCurrentDisplayMode(0, &display) == 0) hz = display.refresh_rate;
    if (hz <= 0) hz = 60;
    const auto period = std::chrono::nanoseconds(1000000000LL / hz);
    const auto now = std::chrono::steady_clock::now();
    if (nextBlank_ < now - period) nextBlank_ = now;  // long pause: start over
    if (nextBlank_ > now) std::this_thread::sleep_until(nextBlank_);
    nextBlank_ += period;
  }

  LayerState& s_;
  std::chrono::steady_clock::time_point start_;
  DisplayMode mode_;
  bool fullScreen_ = false;
  int windowedW_ = 0, windowedH_ = 0;
  bool vsync_ = false;          // what the program asked for last
  bool rendererVsync_ = false;  // the renderer waits for the blank itself
  std::chrono::steady_clock::time_point nextBlank_{};
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texW_ = 0, texH_ = 0;
  HWND main_;
  bool applying_ = false;
};

}  // namespace

std::unique_ptr<Backend> CreateSdlBackend(LayerState& state) {
  auto backend = std::make_unique<SdlBackend>(state);
  if (!backend->Init()) return nullptr;
  return backend;
}

// A display is there when an X11 or Wayland session is, and SDL was not told
// to use its dummy video driver.
bool SdlDisplayAvailable() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace plat::detail
