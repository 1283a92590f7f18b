// The program's entry point and its Windows shell: single-instance guard,
// command line, the one window and its procedure, the message loop that runs
// an engine frame whenever no message waits, the keyboard lock, the black
// covering window of full-screen mode, the millisecond clock and the memory
// functions handed to the rendering library.
#pragma once

#include "platform/win32/win32.h"
#include "render/core/freelist.h"

#include <cstdint>

// The main window; one per process, reached through Win_GetMainWindowInfo.
struct MainWindowInfo {
    HWND window;
    HINSTANCE instance;
    int32_t showCommand; // as given to the entry point
    int32_t fullScreen;  // 1 once the video-mode choice picked an exclusive mode
};

// The whole program. Returns the exit code: the code of the quit message
// that ended the loop, 0 when the loop ended because the state stack
// emptied, and 0 for every start-up failure.
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int showCommand);

// Sets the active flag, the main-window record pointer and the 640 x 480
// default screen size. Returns 1.
int32_t Win_InitVideoDefaults();

// The record set up by Win_InitVideoDefaults (null before).
MainWindowInfo* Win_GetMainWindowInfo();

// Registers "QRNAppClass"; 0 on failure.
ATOM Win_RegisterClass(HINSTANCE instance);

// Reads "Width" and "Height" (not consumed) into the application record and
// creates "GrVOST Application" with that client size; null on failure.
HWND Win_CreateWindow(HINSTANCE instance);

LRESULT Win_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Keyboard lock: 0 installs, 1 removes. NT family: a low-level keyboard hook
// that swallows Ctrl+Esc, Alt+Tab, Alt+Esc and the Windows keys; 9x family:
// the screen-saver-running setting.
void Win_SetKeyboardHook(int32_t remove);
LRESULT Win_KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);

// The topmost black "Blank" window covering the screen in full-screen mode.
// 1 when created.
int32_t Win_CreateBlankWindow(HINSTANCE instance);
LRESULT Win_BlankWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Dispatches every pending message of the covering window (nothing when
// there is none, so the thread's quit message is never taken here).
void Win_PumpMessages();

// Multimedia clock in milliseconds, read with the timer period raised.
uint32_t Win_GetTimeMs();

// Command-line words (consumed ones null); `count` (optional) receives their
// number, at most 10.
char** Win_GetArgs(int32_t* count);

int32_t Win_IsPAL();
// 0 none or not recognised, 2 German, 3 French, 4 Spanish, 5 Italian.
int32_t Win_GetLanguageOption();

HWND Win_GetWindow();
BOOL Win_DestroyWindow();

// Ends the process at once with exit code 0, without shutdown.
[[noreturn]] void Win_Terminate();

// Memory functions for the rendering library: every block 16-byte aligned.
GrMemoryFunctions* Win_GetRendererMemoryFunctions();

// Local date and time as "Www Mmm dd hh:mm:ss yyyy\n"; `buffer` holds at
// least 26 characters.
void Win_GetTimeString(char* buffer);

// Game-disc path prefix: empty in this system.
const char* Win_GetDiscPath();

// Mouse-button flags kept by the window procedure: 0 left, 1 right.
int32_t Win_IsMouseButtonDown(int32_t button);
