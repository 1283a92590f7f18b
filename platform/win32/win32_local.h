// Inside the kernel and window family: its records and state, and the
// helpers its files share.  Other families reach the family through win32.h;
// the headless back end's test interface reads this state.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/port/port_local.h"
#include "platform/win32/win32.h"

namespace plat::detail {

// Whether a write to this resolved path is refused because it lies below
// the folder a test made read-only (LayerOptions::readOnlyFolder).
bool WriteRefused(const std::string& resolvedPath);

// Kernel objects behind HANDLE.
struct KernelObject {
    enum Kind { kMutex, kFile, kSearch, kProcess } kind = kMutex;
    int fd = -1;                         // mutex lock file, open file
    std::string name;                    // mutex name
    std::vector<WIN32_FIND_DATAA> found; // search results not yet returned
    std::size_t next = 0;
};

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance;
    HCURSOR cursor;
};

struct Window {
    std::string className;
    std::string title;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT frame{}; // screen coordinates, restored position while minimised
    HWND parent;
    HINSTANCE instance;
    bool visible = false;
    bool destroying = false;
    std::uint64_t order = 0; // creation order, to find the main window
};

struct Hook {
    int type = 0;
    HOOKPROC procedure = nullptr;
    std::uint64_t order = 0;
};

// The family's state; wiped with the layer.
struct Win32State {
    Win32State() = default;
    Win32State(const Win32State&) = delete;
    Win32State& operator=(const Win32State&) = delete;
    ~Win32State(); // closes the descriptors of files and mutexes still open

    DWORD lastError = 0;

    // kernel
    HandleTable<KernelObject> kernel;
    std::uint32_t randState = 1;
    std::uint32_t timerPeriods[16] = {}; // begin counts of periods 1..16 (others: rare)
    std::vector<std::pair<UINT, int>> otherPeriods;
    std::vector<int> exitCodes; // asked for, in order

    // windows
    HandleTable<WindowClass> classes;
    HandleTable<Window> windows;
    std::uint64_t windowCounter = 0;
    std::deque<MSG> queue;
    bool quitPosted = false;
    int quitCode = 0;
    HWND activeWindow;
    HWND focusWindow;
    std::vector<HWND> modalDialogs; // dialogs running modally, innermost last: they take the user's input
    bool appActive = false;
    HandleTable<Hook> hooks;
    std::uint64_t hookCounter = 0;
    std::uint8_t keyDown[256] = {}; // by virtual key
    KeyListener keyListener = nullptr;
    void* keyListenerUser = nullptr;
    POINT cursor{0, 0};
    int cursorCount = 0;
    bool cursorClipped = false;
    RECT clip{};
    UINT screenSaverRunning = 0;
    BOOL screenSaveActive = TRUE;
    int fillCount = 0;
    RECT lastFill{};
};

inline Win32State& Win32() { return FamilyState<Win32State>(); }

// Immediate end of the process (or the test exception).
[[noreturn]] void EndProcess(int code, bool immediate);

// Frame metrics used by AdjustWindowRect and the client rectangle.
RECT FrameInsets(DWORD style, bool menu);

// Answers queued for modal dialogs, one a line (the "dialog" script verb and
// plat::test::QueueDialogAnswers); false with a message for a malformed line.
bool QueueDialogAnswers(std::string_view lines, std::string* error);
// Called while a dialog is shown, before each answer and the default button.
using DialogObserver = void (*)(HWND dialog, int dialogId, void* user);
void SetDialogObserver(DialogObserver observer, void* user);

} // namespace plat::detail
