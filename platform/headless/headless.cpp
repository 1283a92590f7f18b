// The headless back end: no display, a virtual millisecond clock that moves
// only when the program presents a frame, sleeps or waits for the next
// scripted event, and scripted events instead of a user.
#include "platform/win32/backend.h"
#include "platform/win32/win32_local.h"

namespace plat::detail {
namespace {

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(LayerState& state) : s_(state) {}

  const char* Name() const override { return "headless"; }

  DWORD ClockMs() override { return s_.virtualClock; }

  void Sleep(DWORD ms) override { Advance(ms); }

  void ScreenSize(int* width, int* height) override {
    *width = s_.options.screenWidth;
    *height = s_.options.screenHeight;
  }

  void WindowChanged(const WindowView&) override {}
  void WindowDestroyed(HWND) override {}

  void PumpEvents() override { ApplyDueScriptLines(); }

  // Nothing else can happen while the program waits, so the next scripted
  // line is applied now (the clock jumps to a time key).
  bool WaitForEvents() override { return ApplyNextScriptLine(); }

  void Present(HWND, const FrameView& frame) override {
    KeepFrame(s_, frame);
    s_.lastFrameVsync = frame.vsync;
  }

  void FramePresented() override {
    const auto& steps = s_.options.frameStepsMs;
    const DWORD step = steps.empty() ? 16 : steps[s_.stepIndex % steps.size()];
    ++s_.stepIndex;
    Advance(step);
    ApplyDueScriptLines();
  }

  void SetDisplayMode(HWND window, const DisplayMode& mode) override {
    s_.displayModes.push_back({window, mode});
  }

  int ShowMessageBox(const char*, const char*, UINT, int defaultButton) override {
    return defaultButton;
  }
  void OpenUrl(const char*) override {}
  void CursorChanged(bool, bool) override {}

 private:
  void Advance(DWORD ms) {
    s_.virtualClock += ms;  // wraps at 2^32 as the real clock does
    s_.virtualElapsed += ms;
  }

  LayerState& s_;
};

}  // namespace

std::unique_ptr<Backend> CreateHeadlessBackend(LayerState& state) {
  return std::make_unique<HeadlessBackend>(state);
}

}  // namespace plat::detail
