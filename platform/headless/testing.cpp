// The test interface over the layer state.
#include "platform/headless/testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/headless/headless_local.h"
#include "platform/win32/win32_local.h"

using plat::detail::Log;
using plat::detail::State;
using plat::detail::Win32;

namespace plat::test {

// Lets tests steer the platform layer and read back what the program did. The setters write into
// the shared layer state, which the headless back end consults as the program runs; the readers
// return what has gathered in that state, the headless log and the Win32 state. Reset replaces the
// state, so scripts and settings belong after it. The record lists are returned as references to
// live containers, not as snapshots.
void Reset(const LayerOptions& options) { detail::ResetState(options); }

LayerOptions DefaultOptions()
{
    // The process id separates parallel test processes and the counter separates calls within one,
    // giving names such as /tmp/plat-run-4242-0 and then -1. An unset or empty VOST_TEST_TMP falls
    // back to /tmp.
    static std::atomic<int> counter{0};
    LayerOptions o;
    o.backend = "headless";
    o.exitThrows = true;
    const char* tmp = std::getenv("VOST_TEST_TMP");
    o.runDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/plat-run-" + std::to_string(getpid()) + "-" +
               std::to_string(counter++);
    return o;
}

bool LoadScript(std::string_view text, std::string* error)
{
    auto& s = State();
    // Parsed into a local first, so a malformed script leaves the one already loaded in place.
    std::vector<detail::ScriptLine> lines;
    if (!detail::ParseScript(text, &lines, error)) return false;
    s.script = std::move(lines);
    // One flag for each script line; the two vectors must keep the same length.
    s.scriptDone.assign(s.script.size(), false);
    detail::ApplyStartingLines("pad", "plug");
    return true;
}

const std::vector<std::string>& ScriptErrors() { return State().scriptErrors; }

void Inject(const Event& event) { ApplyEvent(event); }

void SetClock(DWORD ms) { State().virtualClock = ms; }
void SetFrameSteps(const std::vector<DWORD>& stepsMs)
{
    auto& s = State();
    s.options.frameStepsMs = stepsMs;
    // The back end picks steps by stepIndex modulo the list's size, so zero starts the new list at
    // its first entry: 10, 20 gives 10, 20, 10. An empty list means 16 ms a frame.
    s.stepIndex = 0;
}
void SetCalendarTime(std::int64_t seconds) { State().options.calendarTime = seconds; }
void SetFreeDiskSpace(std::uint64_t bytes)
{
    auto& s = State();
    // A separate flag lets a test report zero free bytes.
    s.options.freeSpaceOverride = true;
    s.options.freeSpaceBytes = bytes;
}
void SetReadOnlyFolder(const std::string& path) { State().options.readOnlyFolder = path; }
void SetPlatformId(DWORD platformId) { State().options.platformId = platformId; }
void SetForceSseOff(bool off) { State().options.forceSseOff = off; }

// Another process holding the mutex is an open lock file locked through a
// descriptor of its own; it stays held until the next reset.
// The handle made here is that holder; the program never learns it.
void HoldMutexElsewhere(const char* name)
{
    // CreateMutexA can change the last-error value; restoring it keeps this call invisible to the
    // program under test.
    const DWORD error = GetLastError();
    CreateMutexA(nullptr, TRUE, name);
    SetLastError(error);
}

const std::vector<MessageBoxRecord>& MessageBoxes() { return Log().messageBoxes; }
const std::vector<std::string>& ShellOpens() { return Log().shellOpens; }
const std::vector<int>& ExitCodes() { return Win32().exitCodes; }

UINT ScreenSaverRunning() { return Win32().screenSaverRunning; }
int InstalledHookCount() { return static_cast<int>(Win32().hooks.LiveCount()); }
int CursorShowCount() { return Win32().cursorCount; }
bool CursorClipped() { return Win32().cursorClipped; }
int FillCount() { return Win32().fillCount; }
RECT LastFillRect() { return Win32().lastFill; }
std::uint32_t FramesPresented() { return State().framesPresented; }

const std::vector<std::uint32_t>& LastFrame(int* width, int* height)
{
    // Static, so the reference returned before any frame was presented stays valid; the size is
    // then 0 by 0. Otherwise the pixels belong to the logged frame, so copy them to keep them past
    // the next present.
    static const std::vector<std::uint32_t> kNone;
    const FramePtr& last = Log().lastFrame;
    if (width) *width = last ? last->width : 0;
    if (height) *height = last ? last->height : 0;
    return last ? last->pixels : kNone;
}

bool LastPresentVsync() { return Log().lastVsync; }
const std::vector<DisplayModeRecord>& DisplayModeRequests() { return Log().displayModes; }

const std::vector<FrameCapture>& Captures() { return Log().captures; }

bool QueueDialogAnswers(std::string_view lines, std::string* error) { return detail::QueueDialogAnswers(lines, error); }
void SetDialogObserver(DialogObserver observer, void* user) { detail::SetDialogObserver(observer, user); }
const std::vector<DialogRecord>& DialogsShown() { return Log().dialogs; }

} // namespace plat::test
