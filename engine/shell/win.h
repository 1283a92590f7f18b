// The program's entry point and its Windows shell: single-instance guard,
// command line, the one window and its procedure, the message loop that runs
// an engine frame whenever no message waits, the keyboard lock, the black
// covering window of full-screen mode, the millisecond clock, the memory
// functions handed to the rendering library, and the choice of adapter,
// video mode and input device made before the renderer starts.
#pragma once

#include "platform/win32/dialog.h"
#include "platform/win32/win32.h"
#include "render/core/freelist.h"

#include <cstddef>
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

// Clears the video-device choice below, sets the active flag, the
// main-window record pointer and the 640 x 480 default screen size.
// Returns 1.
int32_t Win_InitVideoDefaults();

// Copies the command line (cut to 1023 characters), splits it into at most
// ten words (double quotes honoured) and reads the options the shell owns,
// "PAL" and "Language", consuming them. The entry point's step; later option
// readers see the words left.
void Win_ReadCommandLine(const char* commandLine);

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

// ---- video-device choice: the "Device Selection" and "Advanced Settings"
// dialogs ----

// Resource ids of the two dialogs and the ids of their controls.
constexpr int WIN_DEVICE_DIALOG = 104;
constexpr int WIN_FLAGS_DIALOG = 105;
constexpr int WIN_IDC_ADAPTERS = 1000; // drop-down list of adapters
constexpr int WIN_IDC_MODES = 1001;    // drop-down list of video modes
constexpr int WIN_IDC_EXIT = 1002;     // "E&xit"
constexpr int WIN_IDC_KEYBOARD = 1008; // radio "Play using your keyboard"
constexpr int WIN_IDC_PAD = 1009;      // radio "Play using game controller/joystick"
constexpr int WIN_IDC_ALLMODES = 1012; // check box "Display all available modes"
constexpr int WIN_IDC_ADVANCED = 1017; // "Advanced Settings >>>"
constexpr int WIN_IDC_PADMODEL = 1030; // drop-down list of controller models
constexpr int WIN_IDC_PLAY = 1;        // "&Play the Game", the default button
constexpr int WIN_IDC_DYNAMICCONTENT = 1018;
constexpr int WIN_IDC_ANISOTROPIC = 1020;
constexpr int WIN_IDC_ANTIALIASING = 1021;
constexpr int WIN_IDC_LIGHTING = 1022;
constexpr int WIN_IDC_REFLECTIONS = 1024;
constexpr int WIN_IDC_OKAY = 1023; // "&Okay", the default button of 105

// The dialogs as records (what the program's dialog resources hold).
const DialogTemplate* Win_GetDialogTemplate(int resourceId);

// Chooses the adapter and the video mode, from the options "fullscreen",
// "quiet", "Width" and "Height" (consumed) or through the "Device
// Selection" dialog, and sets both in the rendering library (open, not yet
// started). A full-screen choice hides the cursor, covers the desktop with
// the "Blank" window and runs the video-list loader. With no video mode to
// set, the device keeps its current (desktop) mode and this is reported on
// stderr. A mode the device refuses gives way to another, as in
// Win_StartVideoMode. 1 when chosen and set; 0 without an adapter, on
// "E&xit", or when the adapter or no mode at all can be set.
int32_t Win_SelectVideoMode();

// Starts the rendering library in the chosen mode.  A mode the device will
// not start in gives way to one it does (first without edge smoothing, then
// the other modes, the desktop's windowed one first), which a message box
// names to the player; the application record and the full-screen flag
// follow the mode used.  1 when started; 0 when no mode will start.
int32_t Win_StartVideoMode();

// The file that keeps the player's choice for the next start (the adapter,
// the mode, the show-all-modes box, the input device, and the "Advanced
// Settings" flags as flag lines): "Device.txt" in the user's settings folder
// (CSIDL_APPDATA; on this system $XDG_DATA_HOME/vost), so that a read-only
// data folder keeps nothing from the player; "Streams\Device.txt" beside the
// data where the user has no such folder. With `create` the folder is made.
// 1 with the path in `path`, 0 when it does not fit in `size` bytes.
constexpr size_t WIN_CHOICE_PATH_SIZE = 4096;
int32_t Win_GetChoicePath(char* path, size_t size, int32_t create);
// Another of the player's files, `name`, in the same folder (beside the
// data in "Streams\<name>" where the user has none), found as
// Win_GetChoicePath finds "Device.txt".
int32_t Win_GetPlayerFilePath(const char* name, char* path, size_t size, int32_t create);

// Plays the intro videos once a full-screen mode is chosen (the game layer's
// video list); null: none. The result is not looked at.
using WinVideoListLoader = int32_t (*)();
void Win_SetVideoListLoader(WinVideoListLoader loader);

// Dialog procedures of 104 and 105: non-zero when the message was handled.
INT_PTR Win_DeviceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR Win_FlagsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Dialog 104's initialisation: adapters, modes, input device.
void Win_FillDeviceDialog(HWND dialog);
// Fills a mode list with the current adapter's modes: 4:3 32-bit
// full-screen modes from 640 x 480 to 1280 x 1024 (every full-screen mode
// while "Display all available modes" is checked), then every windowed
// mode; each row's item data is the mode index. Remembers the row of the
// last 800 x 600 x 32 full-screen mode as the default row (else row 0).
void Win_FormatVideoMode(HWND modeList);
// Takes the adapter selected in 1000 when it differs from the chosen one,
// and refills the mode list for it.
void Win_AdapterChanged(HWND dialog);
void Win_KeyboardChosen(HWND dialog);
void Win_PadChosen(HWND dialog);
