// What tests use to drive the platform layer and to read what the program
// showed.  Program code never includes this header.
//
// Scripts (LoadScript, LayerOptions::script) are written as docs/headless.md
// describes: one "<@frame | t=time> <verb> <words...>" event a line, the
// verbs of every family listed there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port/port.h"

// ProcessExit and Deadlock, what exits and waits throw under a test, are
// declared with the layer's options in port.h.
namespace plat::test {

// Wipes the whole layer: windows, classes, queues, hooks, handles, clock,
// logs, generator seed, mutexes held by this process, the key listener and
// the script verbs other families registered (register them again after a
// reset), and selects a new back end.  Tests normally pass options with backend "headless" and exitThrows.
void Reset(const LayerOptions& options);
// Options suited to a test: headless, exits throw, a run directory of its own
// under VOST_TEST_TMP (or /tmp) so parallel tests never share a mutex.
LayerOptions DefaultOptions();

// Scripted events (format above).  False with a message naming the line when
// a line cannot be parsed; nothing of the script is kept then.
bool LoadScript(std::string_view text, std::string* error);
// Lines whose verb had no handler or whose words were refused when applied.
const std::vector<std::string>& ScriptErrors();

// Applies an event at once, as a back end's pump would.
void Inject(const Event& event);

// Clock control (headless).
void SetClock(DWORD ms);
void SetFrameSteps(const std::vector<DWORD>& stepsMs);
void SetCalendarTime(std::int64_t seconds);
void SetFreeDiskSpace(std::uint64_t bytes); // GetDiskFreeSpaceA reports it
// Files and folders below `path` (a folder, relative to the working folder
// or absolute) cannot be created, written, renamed or removed, as on a
// read-only file system; reading them works.  Empty: nothing is refused.
void SetReadOnlyFolder(const std::string& path);
void SetPlatformId(DWORD platformId);
void SetForceSseOff(bool off);

// Takes the named mutex as another running copy of the program would, so
// that the program's CreateMutexA reports ERROR_ALREADY_EXISTS.
void HoldMutexElsewhere(const char* name);

// What the program showed.
struct MessageBoxRecord {
    std::string caption;
    std::string text;
    UINT style;
    int result;
};
const std::vector<MessageBoxRecord>& MessageBoxes();
const std::vector<std::string>& ShellOpens();
// Exit codes asked for (ExitProcess, TerminateProcess, crt::exit), in order.
const std::vector<int>& ExitCodes();

// Screen-saver-running value last set, the state of the keyboard hooks, the
// cursor, the last black fill.
UINT ScreenSaverRunning();
int InstalledHookCount();
int CursorShowCount();
bool CursorClipped();
int FillCount();
RECT LastFillRect();

// Frames handed to the headless back end.
std::uint32_t FramesPresented();
// The last frame presented, rows packed (width x height words 0xAARRGGBB).
const std::vector<std::uint32_t>& LastFrame(int* width, int* height);

// Whether the last frame presented asked to wait for the vertical blank.
bool LastPresentVsync();

// Display-mode requests (full screen / windowed) the program made, in order.
struct DisplayModeRecord {
    HWND window;
    DisplayMode mode;
};
const std::vector<DisplayModeRecord>& DisplayModeRequests();

struct FrameCapture {
    std::string name;    // the script's name, "frame<number>" for every n-th,
                         // "last" for the last frame when the process ends
    std::uint32_t frame; // number of the frame (presents before it)
    std::uint64_t hash;  // plat::FrameHash (platform/port/frame.h)
    std::string file;    // PNG written, empty without a capture folder
};
const std::vector<FrameCapture>& Captures();

// Answers for modal dialogs (platform/win32/dialog.h), one a line:
//   <dialog id> click <control id>          the user clicks the control: a push
//                                           button notifies, a check box toggles,
//                                           a radio button checks itself and
//                                           clears the others of its group
//   <dialog id> check|uncheck <control id>  a click when the state differs
//   <dialog id> select <control id> <row>   the user picks a row of a drop-down list
// The dialog shown takes the answers at the front of the queue that name it,
// in order; a click on a disabled control does nothing.  When the front names
// a dialog further out (or the queue is empty) the dialog shown presses its
// default push button; an answer for a dialog that is not shown is dropped
// and reported in ScriptErrors.  False with a message for a malformed line
// (nothing is queued then).
bool QueueDialogAnswers(std::string_view lines, std::string* error);

// Called while a dialog is shown, before each answer is applied and before
// the default button is pressed, so a test can read the controls.
using DialogObserver = void (*)(HWND dialog, int dialogId, void* user);
void SetDialogObserver(DialogObserver observer, void* user);

// The dialogs shown, in the order they ended.
struct DialogRecord {
    int id;
    std::string title;
    std::intptr_t result;
    std::vector<std::string> answers; // applied as "<verb> <control> [row]", "default"
};
const std::vector<DialogRecord>& DialogsShown();

} // namespace plat::test
