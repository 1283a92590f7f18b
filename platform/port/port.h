// The port between the platform's families and the machine underneath.
//
// Below it nothing but the Windows vocabulary (win32types.h); above it the
// families (the kernel and window services in win32/, the device in d3d8/,
// input, sound, movies), which use what this header offers, and the back ends
// that implement it.  A back end provides: a clock, the real (or virtual)
// counterpart of each top-level window, a pump that turns its own events into
// platform events, a wait for the next event, a sink for presented frames and
// a way to show a message box.  Two back ends exist: `headless` (virtual
// clock, virtual windows, scripted events; always built and tested; its test
// interface is platform/headless/testing.h) and `sdl` (an SDL2 window).  The
// back end is chosen at first use from VOST_BACKEND (headless|sdl); without
// it, sdl when a display is available, else headless.
//
// Three functions declared here belong to the window family (win32/window.cpp)
// and are the port's way into it: ApplyEvent, MainWindow and SetKeyListener.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port/frame.h"
#include "platform/port/win32types.h"

namespace plat {

// One input or window event, in the terms windows understand.  Back ends
// produce them; ApplyEvent (below) turns them into window state and messages.
struct Event {
    enum Kind : std::uint8_t {
        kActivate,    // the main window gains activation (WM_ACTIVATE + WM_ACTIVATEAPP)
        kDeactivate,  // ... loses it
        kMinimise,    // minimised: WS_MINIMIZE, WM_SIZE SIZE_MINIMIZED, deactivation
        kRestore,     // back from minimised: activation, WM_SIZE SIZE_RESTORED
        kResize,      // client size changes to width x height: WM_SIZE
        kClose,       // WM_CLOSE to the main window (the user closes it)
        kKey,         // key down / up (DirectInput code, virtual key), through the hook
        kMouseMove,   // cursor at (x, y) in client coordinates of the main window
        kMouseButton, // button 0 left / 1 right, down / up at (x, y)
        kScreenSaver, // the system asks to start the screen saver (WM_SYSCOMMAND SC_SCREENSAVE)
    };
    Kind kind = kActivate;
    int width = 0, height = 0; // kResize
    int x = 0, y = 0;          // mouse events: client coordinates
    int button = 0;            // kMouseButton: 0 left, 1 right
    bool down = false;         // kKey, kMouseButton
    int keyCode = 0;           // kKey: DirectInput key code (0 when unknown)
    int virtualKey = 0;        // kKey: virtual key (0 when windows never see it)
};

// Where a window is and what it looks like, handed to the back end.
struct WindowView {
    HWND window;
    const char* title;
    DWORD style;
    DWORD exStyle;
    RECT frame;  // screen coordinates
    RECT client; // screen coordinates
    bool visible;
    bool topLevel;
};

// How the main window is shown: in a window, or full screen in a display
// mode of width x height at refreshHz (0: the display's own rate).
struct DisplayMode {
    bool fullScreen = false;
    int width = 0;
    int height = 0;
    int refreshHz = 0;
};

// Settings of the whole layer.  Read from the environment at first use
// (VOST_BACKEND, VOST_SCRIPT = script file, VOST_RECORD = file to record
// into, VOST_SCREEN = "WxH", VOST_RUN_DIR, VOST_NO_SSE = 1, VOST_FREE_SPACE
// = bytes, XDG_DATA_HOME and HOME for the save home); tests pass them to
// plat::test::Reset.
struct LayerOptions {
    std::string backend;                 // "headless", "sdl"; empty: environment decides
    DWORD clockStartMs = 0;              // first timeGetTime value (headless)
    std::vector<DWORD> frameStepsMs{16}; // clock step per present, cycled (headless)
    int screenWidth = 1280;
    int screenHeight = 1024;
    std::string runDir;                       // lock files of named mutexes; empty: default
    DWORD platformId = VER_PLATFORM_WIN32_NT; // what GetVersionExA reports
    std::int64_t calendarTime = 1000000000;   // crt::time (headless), seconds since 1970
    bool forceSseOff = false;                 // CPUID reports no SSE / SSE2
    bool exitThrows = false;                  // exits throw plat::test::ProcessExit
    bool freeSpaceOverride = false;           // GetDiskFreeSpaceA reports freeSpaceBytes (VOST_FREE_SPACE)
    std::uint64_t freeSpaceBytes = 0;
    std::string script;             // scripted events (headless), see testing.h
    std::string captureDir;         // captured frames go here as PNG (VOST_CAPTURE_DIR)
    std::uint32_t captureEvery = 0; // also capture every n-th frame (VOST_CAPTURE_EVERY)
    bool captureDraws = false;      // captured frames also keep the device's calls (VOST_CAPTURE_DRAWS=1)
    std::string recordPath;         // every event applied is written here as a
                                    // script line (VOST_RECORD); empty: none
    std::string readOnlyFolder;     // (tests) writes below this folder fail as
                                    // on a read-only file system; empty: none
    std::string saveHome;           // the player's own folder: paths under
                                    // "SaveGame" resolve into it (see
                                    // crt::ResolvePath); empty: the working
                                    // folder. From the environment:
                                    // $XDG_DATA_HOME/vost, else
                                    // ~/.local/share/vost
};

namespace test {

// Thrown by ExitProcess / TerminateProcess (immediate) and crt::exit
// (normal) when LayerOptions::exitThrows is set.
struct ProcessExit {
    int code;
    bool immediate;
};

// Thrown by WaitMessage, when exits throw, when nothing can ever arrive;
// what() holds the diagnostic (frame, clock, last events applied).
class Deadlock : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace test

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;

    // Milliseconds of the multimedia clock, wrapping at 2^32.
    virtual DWORD ClockMs() = 0;
    virtual void Sleep(DWORD ms) = 0;

    // Screen resolution in pixels.
    virtual void ScreenSize(int* width, int* height) = 0;

    // Window lifetime and changes (style, size, visibility, position).
    virtual void WindowChanged(const WindowView& view) = 0;
    virtual void WindowDestroyed(HWND window) = 0;

    // Turns pending back-end events into platform events (ApplyEvent).
    virtual void PumpEvents() = 0;
    // Waits until an event may have arrived and pumps it.  False when no event
    // can ever arrive (headless with nothing scheduled): the caller reports a
    // deadlock instead of blocking.
    virtual bool WaitForEvents() = 0;

    // A finished frame for the window (never null; possibly 0 x 0); called
    // before FramePresented.  vsync asks to show it at the next vertical
    // blank (wait for it) instead of at once.  The back end may keep the
    // frame: it is not changed once presented.
    virtual void Present(HWND window, const FramePtr& frame, bool vsync) = 0;
    // After each present: the headless clock steps and due script events run.
    virtual void FramePresented() = 0;
    // The window is to be shown full screen in a mode, or back in a window at
    // its own size.
    virtual void SetDisplayMode(HWND window, const DisplayMode& mode) = 0;

    // Shows a message box; returns the id of the button chosen.  The caller has
    // logged it already.  Must not block in the headless back end.
    virtual int ShowMessageBox(const char* caption, const char* text, UINT style, int defaultButton) = 0;
    // A URL or file the program asked the shell to open (already logged).
    virtual void OpenUrl(const char* url) = 0;
    // Cursor visibility and clipping changes.
    virtual void CursorChanged(bool visible, bool clipped) = 0;
    // A modal dialog appeared or its picture changed: the whole window as it
    // looks (frame, caption strip and client area), the client area's top
    // left at (clientX, clientY) of the picture.  The SDL back end shows it in
    // a window of its own over the others; mouse positions it reports for the
    // dialog are in its client area.
    virtual void ShowDialog(HWND dialog, const char* title, const FramePtr& picture, int clientX, int clientY) = 0;
    // The dialog's window is gone.
    virtual void HideDialog(HWND dialog) = 0;
    // A modal dialog waits for its user: waits until input may have arrived
    // and pumps it (true), or says that nobody is there to give any (false;
    // the dialog then takes its default button).  `picture` is what the
    // dialog shows; the headless back end presents it as a frame while the
    // script's next line is one for the dialog (a key, mouse, pad, dialog
    // or capture line) and answers false otherwise.
    virtual bool WaitForDialogInput(HWND dialog, const FramePtr& picture) = 0;
    // A modal dialog ended with this result; answers are the steps applied
    // to it, as "<verb> <control> [row]" or "default".
    virtual void DialogEnded(int dialogId, const std::string& title, std::intptr_t result,
                             const std::vector<std::string>& answers) = 0;
    // The process is about to end (ExitProcess, crt::exit or the return from
    // main): the back end writes out what it still holds.
    virtual void ProcessEnding() = 0;
};

// The back end in use (created at first use).
Backend& CurrentBackend();

// Applies one event to the window state and posts the matching messages.
void ApplyEvent(const Event& event);

// The first top-level window still alive (the program's main window), or null.
HWND MainWindow();

// Hands a finished frame of a window to the back end, runs the "frame
// presented" step (headless: the clock advances, script events of the next
// frame are applied) and then the present hooks.  The device calls it once
// per present with a frame from NewFrame; vsync true waits for the vertical
// blank (the SDL back end paces to the display, the headless one records
// the request).
void PresentFrame(HWND window, FramePtr frame, bool vsync = false);
// The same for pixels in memory (pixel (x, y) is the word at
// pixels + y * pitchBytes / 4 + x, 0xAARRGGBB), copied into a frame first.
// Null pixels, a size below 1 x 1 or a pitch shorter than a row present an
// empty frame.
void PresentFrame(HWND window, const std::uint32_t* pixels, int width, int height, int pitchBytes, bool vsync = false);

// Runs after every present, in the order added, until the layer is reset
// (the sound family mixes up to the clock this way).
using PresentHook = void (*)(void* user);
void AddPresentHook(PresentHook hook, void* user);
// Switches a window to full screen in a display mode or back to windowed
// (the device calls it when created or reset).  The headless back end
// records the request for tests.
void SetDisplayMode(HWND window, const DisplayMode& mode);
// Number of frames presented since the layer started (or was reset).
std::uint32_t PresentedFrameCount();
// The names the next frame presented will be captured under (the script's
// pending "capture frame" lines, then "frame<n>" when VOST_CAPTURE_EVERY
// falls on it) when its device calls are to be kept too (VOST_CAPTURE_DRAWS
// with VOST_CAPTURE_DIR); *dir is then the capture folder.  Empty otherwise.
std::vector<std::string> DrawCapturesDue(std::string* dir);

// Key events reach the input family through this listener (one at a time;
// null removes it): DirectInput key code and new state.
using KeyListener = void (*)(int keyCode, bool down, void* user);
void SetKeyListener(KeyListener listener, void* user);

// A pad steering what is on the screen (a modal dialog): a direction of a
// pad's hat switch or first stick, or one of its buttons 1 (press), 2 (back)
// and 9 (start), as each starts.  The input family reports them; one
// listener at a time (null removes it).
enum class PadNav { kUp, kDown, kLeft, kRight, kPress, kBack, kStart };
using PadNavListener = void (*)(PadNav nav, void* user);
void SetPadNavListener(PadNavListener listener, void* user);
void NotifyPadNav(PadNav nav);
// True while a listener takes the pads (the input devices then see no
// button presses, as the keyboard's keys go to the dialog alone).
bool PadsSteerScreen();

// Scripted lines whose verb the window family does not know ("pad0",
// "devices", "dialog", "movie", "capture" ...) go to the family that
// registered the verb.  The handler gets the words after the verb and returns
// false when the line is malformed.
using ScriptVerbHandler = bool (*)(const std::vector<std::string>& words, void* user);
void RegisterScriptVerb(std::string_view verb, ScriptVerbHandler handler, void* user);

// DirectInput key code and virtual key of a key name as the input layer names
// keys ("Return", "LControl", "F1", optionally prefixed "K|"); false when the
// name is not a key.  Virtual key 0 for keys windows never see as messages.
bool KeyFromName(std::string_view name, int* keyCode, int* virtualKey);
// The input layer's name of a DirectInput key code; null when it has none.
const char* KeyName(int keyCode);

// The script line (without time key) that reproduces an event.
std::string EventToScript(const Event& event);

} // namespace plat
