// The headless back end: no display, a virtual millisecond clock that moves
// only when the program presents a frame, sleeps or waits for the next
// scripted event, and scripted events instead of a user.
#include <cstdio>

#include "platform/headless/headless_local.h"

namespace plat::detail {
namespace {

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(LayerState& state) : s_(state)
    {
        // A program run (not a test) without a script has nobody to close its
        // window: say how the run ends.
        if (!s_.options.exitThrows && s_.script.empty())
            std::fprintf(stderr,
                         "headless: no script (VOST_SCRIPT), so only the program ends this run; stop it with "
                         "Ctrl+C, or give a script ending in a line such as \"@600 quit\" (docs/headless.md)\n");
    }

    const char* Name() const override { return "headless"; }

    DWORD ClockMs() override { return s_.virtualClock; }

    void Sleep(DWORD ms) override { Advance(ms); }

    void ScreenSize(int* width, int* height) override
    {
        *width = s_.options.screenWidth;
        *height = s_.options.screenHeight;
    }

    void WindowChanged(const WindowView&) override {}
    void WindowDestroyed(HWND) override {}

    void PumpEvents() override { ApplyDueScriptLines(); }

    // Nothing else can happen while the program waits, so the next scripted
    // line is applied now (the clock jumps to a time key).
    bool WaitForEvents() override { return ApplyNextScriptLine(); }

    void Present(HWND, const FramePtr& frame, bool vsync) override
    {
        HeadlessLog& log = Log();
        log.lastFrame = frame;
        log.lastVsync = vsync;
        CaptureFrame(s_, log, *frame);
    }

    void FramePresented() override
    {
        const auto& steps = s_.options.frameStepsMs;
        const DWORD step = steps.empty() ? 16 : steps[s_.stepIndex % steps.size()];
        ++s_.stepIndex;
        Advance(step);
        ApplyDueScriptLines();
    }

    void SetDisplayMode(HWND window, const DisplayMode& mode) override { Log().displayModes.push_back({window, mode}); }

    // Nobody is there to answer: the default button is the answer.
    int ShowMessageBox(const char* caption, const char* text, UINT style, int defaultButton) override
    {
        Log().messageBoxes.push_back({caption, text, style, defaultButton});
        return defaultButton;
    }
    void OpenUrl(const char* url) override { Log().shellOpens.emplace_back(url); }
    void CursorChanged(bool, bool) override {}

    void ShowDialog(HWND, const char*, const FramePtr&, int, int) override {}
    void HideDialog(HWND) override {}

    // The script stands in for the user: while its next line is one for the
    // dialog, the dialog is what the screen shows, frame after frame, until
    // that line is due.  A capture asked for takes the dialog's picture.
    bool WaitForDialogInput(HWND dialog, const FramePtr& picture) override
    {
        if (!NextScriptLineIsForDialog() && s_.pendingCaptures.empty()) return false;
        plat::PresentFrame(dialog, picture);
        return true;
    }

    void DialogEnded(int dialogId, const std::string& title, std::intptr_t result,
                     const std::vector<std::string>& answers) override
    {
        Log().dialogs.push_back({dialogId, title, result, answers});
    }

    void ProcessEnding() override { CaptureLastFrame(s_, Log()); }

private:
    void Advance(DWORD ms)
    {
        s_.virtualClock += ms; // wraps at 2^32 as the real clock does
        s_.virtualElapsed += ms;
    }

    LayerState& s_;
};

} // namespace

std::unique_ptr<Backend> CreateHeadlessBackend(LayerState& state) { return std::make_unique<HeadlessBackend>(state); }

} // namespace plat::detail
