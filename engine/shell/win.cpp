#include "engine/shell/win.h"
#include "engine/shell/dinput.h"

#include "engine/shell/app.h"
#include "engine/shell/engine.h"
#include "engine/core/file.h"
#include "engine/shell/input.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"
#include "platform/port/paint.h"
#include "render/core/engine.h"
#include "render/d3d8/d3d8.h"

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <strings.h>

namespace {

constexpr int kCommandLineSize = 1024; // 1023 characters and the terminator
constexpr int kMaxWords = 10;

constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION; // 0x80C00000, no system menu
constexpr int32_t kDefaultWidth = 640;                // the window's client size without options
constexpr int32_t kDefaultHeight = 480;
// No display is a million pixels across: a side asked beyond this is cut to
// it before the window is made, so that the window's frame, its rows and
// its pixel counts stay far inside the integers they are reckoned in (the
// device cuts the window again to what it can draw into once it is known).
constexpr int32_t kLargestWindowSide = 1 << 20;
constexpr UINT kInfoBoxStyle = MB_SYSTEMMODAL | MB_ICONINFORMATION; // 0x1040

constexpr const char* kBoxCaption = "Important Information";
constexpr const char* kSecondCopyText =
    "Unable to run this game as another 'VOST' game is already running. Please exit the other game, and try "
    "again.";
constexpr const char* kModeRefusedText =
    "The screen mode %s could not be set on this computer, so the game uses %s instead.";
constexpr const char* kNoSmoothingText =
    "Enhanced edge smoothing could not be used in this screen mode, so the game runs without it.";
constexpr const char* kNoDataText =
    "Unable to run this game as no game data was found. Ensure that the data exists, and that the working "
    "directory is correct.";

// Process-wide shell state; set up once by the entry point.
struct Shell {
    MainWindowInfo mainWindow;
    MainWindowInfo* mainWindowPtr;
    int32_t active;
    int32_t leftButton;
    int32_t rightButton;
    char commandLine[kCommandLineSize];
    char* words[kMaxWords];
    int32_t wordCount;
    int32_t pal;
    int32_t language;
    HHOOK keyboardHook;
    UINT screenSaverValue;
    HWND blankWindow;
    GrMemoryFunctions rendererMemory;
};

Shell g_shell;

constexpr int kMaxAdapters = 16;
constexpr int32_t kModeExclusive = 1; // GrVideoMode flag: full screen

// The video-device choice; cleared by Win_InitVideoDefaults.
struct VideoChoice {
    GrSubSystemInfo adapters[kMaxAdapters];
    int32_t adapterCount;
    int32_t adapter;                       // chosen adapter; -1 forces the next adapter refresh
    int32_t mode;                          // chosen video mode
    int32_t modeChosen;                    // 1 once a row was picked in the list or the kept choice marked one
    int32_t defaultRow;                    // row of the last 800 x 600 x 32 full-screen mode, else 0
    int32_t showAllModes;                  // check box 1012
    int32_t keyboardOnly;                  // 1: the keyboard was chosen or there is no pad
    int32_t windowedWidth, windowedHeight; // the application's size in a window
    GrVideoMode scratch;
};

VideoChoice g_video;
WinVideoListLoader g_videoListLoader;

struct LanguageName {
    const char* name;
    int32_t index;
};
constexpr LanguageName kLanguages[] = {{"German", 2}, {"French", 3}, {"Spanish", 4}, {"Italian", 5}};

void* RendererAlloc(size_t size) { return Mem_AllocAligned(size, 16); }

} // namespace

void Win_ReadCommandLine(const char* commandLine)
{
    std::memset(g_shell.commandLine, 0, sizeof g_shell.commandLine);
    std::memset(g_shell.words, 0, sizeof g_shell.words);
    if (commandLine != nullptr) std::strncpy(g_shell.commandLine, commandLine, kCommandLineSize - 1);
    const int32_t found = String_TokenizeWhitespace(g_shell.commandLine, g_shell.words, kMaxWords, 1);
    g_shell.wordCount = found < kMaxWords ? found : kMaxWords;

    g_shell.pal = 0;
    String_GetBoolOptions(g_shell.wordCount, g_shell.words, 1, "PAL", &g_shell.pal, nullptr);

    g_shell.language = 0;
    char* language = nullptr;
    String_GetStringOption(g_shell.wordCount, g_shell.words, 1, "Language", &language, nullptr);
    if (language != nullptr)
        for (const LanguageName& l : kLanguages)
            if (strcasecmp(language, l.name) == 0) g_shell.language = l.index;
}

namespace {

// Runs frames while the window is active and no message waits; returns the
// exit code (the quit message's, else 0).
int RunMessageLoop()
{
    MSG msg{};
    while (App_GetRecord()->quit == 0) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else if (g_shell.active) {
            Engine_Frame();
        } else {
            WaitMessage();
        }
    }
    // Ended by the frame (empty state stack): a normal end.
    return 0;
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE, const char* commandLine, int showCommand)
{
    // Single instance: the mutex stays held until the process ends.
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxA(nullptr, kSecondCopyText, kBoxCaption, kInfoBoxStyle);
        return 0;
    }

    if (!App_Init() || !Win_InitVideoDefaults()) return 0;
    Win_ReadCommandLine(commandLine);

    if (!Win_RegisterClass(instance)) return 0;
    HWND window = Win_CreateWindow(instance);
    g_shell.mainWindow.window = window;
    g_shell.mainWindow.showCommand = showCommand;
    if (!window) return 0;
    g_shell.mainWindow.instance = instance;

    Engine_PreInit();
    if (!App_StartRenderer(window)) {
        Win_DestroyWindow();
        return 0;
    }
    if (g_shell.blankWindow) {
        DestroyWindow(g_shell.blankWindow);
        g_shell.blankWindow = nullptr;
    }
    Win_SetKeyboardHook(0);
    if (g_shell.mainWindow.fullScreen) {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP));
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    Engine_Init();

    if (!File_Exists("[Cache]\\cache.dir")) {
        // The modules and the renderer stop before the box: a full-screen
        // display would otherwise hide it behind the exclusive mode, and the
        // runtime's exit would leave the renderer running.
        Engine_Shutdown();
        App_StopRenderer();
        MessageBoxA(nullptr, kNoDataText, kBoxCaption, kInfoBoxStyle);
        crt::exit(0);
    }
    if (const char* refusal = App_GetDataRefusal()) {
        // The same order as above; the box names what is wrong with the data.
        Engine_Shutdown();
        App_StopRenderer();
        MessageBoxA(nullptr, refusal, kBoxCaption, kInfoBoxStyle);
        crt::exit(1);
    }

    const int exitCode = RunMessageLoop();

    Engine_Shutdown();
    App_StopRenderer();
    Win_DestroyWindow();
    return exitCode;
}

int32_t Win_InitVideoDefaults()
{
    g_video = VideoChoice{};
    g_shell.active = 1;
    g_shell.mainWindowPtr = &g_shell.mainWindow;
    g_shell.mainWindow = MainWindowInfo{};
    AppRecord* app = App_GetRecord();
    app->screenWidth = kDefaultWidth;
    app->screenHeight = kDefaultHeight;
    return 1;
}

MainWindowInfo* Win_GetMainWindowInfo() { return g_shell.mainWindowPtr; }

ATOM Win_RegisterClass(HINSTANCE instance)
{
    WNDCLASSA c{};
    c.style = CS_BYTEALIGNWINDOW;
    c.lpfnWndProc = Win_WindowProc;
    c.hInstance = instance;
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    c.lpszClassName = "QRNAppClass";
    return RegisterClassA(&c);
}

HWND Win_CreateWindow(HINSTANCE instance)
{
    AppRecord* app = App_GetRecord();
    String_GetIntOption(g_shell.wordCount, g_shell.words, 0, "Width", &app->screenWidth, "Height", &app->screenHeight,
                        nullptr);
    // A window needs a client area: a side of 0 or less gives the default
    // window (a mode every device has); one too large for the device is cut
    // once the device is known.
    if (app->screenWidth <= 0 || app->screenHeight <= 0) {
        std::fprintf(stderr, "%s: -Width %d -Height %d is no window size; the window is %d x %d\n", __func__,
                     app->screenWidth, app->screenHeight, kDefaultWidth, kDefaultHeight);
        app->screenWidth = kDefaultWidth;
        app->screenHeight = kDefaultHeight;
    } else if (app->screenWidth > kLargestWindowSide || app->screenHeight > kLargestWindowSide) {
        const int32_t width = std::min(app->screenWidth, kLargestWindowSide);
        const int32_t height = std::min(app->screenHeight, kLargestWindowSide);
        std::fprintf(stderr, "%s: -Width %d -Height %d is larger than any window; the window is %d x %d\n", __func__,
                     app->screenWidth, app->screenHeight, width, height);
        app->screenWidth = width;
        app->screenHeight = height;
    }
    RECT rect{0, 0, app->screenWidth, app->screenHeight};
    AdjustWindowRect(&rect, kWindowStyle, FALSE);
    return CreateWindowA("QRNAppClass", app->name, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, rect.right - rect.left,
                         rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
}

LRESULT Win_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        ClipCursor(nullptr);
        PostQuitMessage(0);
        Win_SetKeyboardHook(1);
        return 0;
    // Keys are read through the input devices; swallowing the system keys
    // also keeps the system menu and Alt+F4 from acting.
    case WM_SIZE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_MOUSEMOVE:
    case WM_HOTKEY: return 0;
    case WM_ACTIVATE: g_shell.active = wParam != 0 ? 1 : 0; return 0;
    case WM_ACTIVATEAPP:
        DInput_SetAcquired(wParam != 0 ? 1 : 0);
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
        if (wParam == SC_SCREENSAVE) return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_LBUTTONDOWN: g_shell.leftButton = 1; return 0;
    case WM_LBUTTONUP: g_shell.leftButton = 0; return 0;
    case WM_RBUTTONDOWN: g_shell.rightButton = 1; return 0;
    case WM_RBUTTONUP: g_shell.rightButton = 0; return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

void Win_SetKeyboardHook(int32_t remove)
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, remove ? 0 : 1, &g_shell.screenSaverValue, 0);
    } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (!remove && !g_shell.keyboardHook) {
            g_shell.keyboardHook =
                SetWindowsHookExA(WH_KEYBOARD_LL, Win_KeyboardHookProc, g_shell.mainWindow.instance, 0);
        } else if (remove && g_shell.keyboardHook) {
            UnhookWindowsHookEx(g_shell.keyboardHook);
            g_shell.keyboardHook = nullptr;
        }
    }
}

LRESULT Win_KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && lParam != 0) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        const bool alt = (key->flags & LLKHF_ALTDOWN) != 0;
        const bool control = GetAsyncKeyState(VK_CONTROL) < 0;
        const DWORD vk = key->vkCode;
        if ((vk == VK_ESCAPE && control) || (vk == VK_TAB && alt) || (vk == VK_ESCAPE && alt) || vk == VK_LWIN ||
            vk == VK_RWIN)
            return 1;
    }
    return CallNextHookEx(g_shell.keyboardHook, code, wParam, lParam);
}

int32_t Win_CreateBlankWindow(HINSTANCE instance)
{
    WNDCLASSA c{};
    c.lpfnWndProc = Win_BlankWindowProc;
    c.hInstance = instance;
    c.lpszClassName = "Blank";
    if (!RegisterClassA(&c)) return 0;
    HDC screen = GetDC(nullptr);
    const int width = GetDeviceCaps(screen, HORZRES);
    const int height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    g_shell.blankWindow = CreateWindowExA(WS_EX_TOPMOST, "Blank", "Blank", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                          nullptr, nullptr, instance, nullptr);
    return g_shell.blankWindow ? 1 : 0;
}

LRESULT Win_BlankWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        const HDC dc{static_cast<uint32_t>(wParam)};
        const RECT all{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        FillRect(dc, &all, ToBrush(GetStockObject(BLACK_BRUSH)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Win_PumpMessages()
{
    if (!g_shell.blankWindow) return;
    MSG msg{};
    while (PeekMessageA(&msg, g_shell.blankWindow, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

uint32_t Win_GetTimeMs()
{
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    timeBeginPeriod(caps.wPeriodMin);
    const uint32_t now = timeGetTime();
    timeEndPeriod(caps.wPeriodMin);
    return now;
}

char** Win_GetArgs(int32_t* count)
{
    if (count != nullptr) *count = g_shell.wordCount;
    return g_shell.words;
}

int32_t Win_IsPAL() { return g_shell.pal; }

int32_t Win_GetLanguageOption() { return g_shell.language; }

HWND Win_GetWindow() { return g_shell.mainWindow.window; }

BOOL Win_DestroyWindow() { return DestroyWindow(g_shell.mainWindow.window); }

void Win_Terminate() { ExitProcess(0); }

GrMemoryFunctions* Win_GetRendererMemoryFunctions()
{
    g_shell.rendererMemory.malloc = RendererAlloc;
    g_shell.rendererMemory.free = Mem_FreeCallback;
    g_shell.rendererMemory.realloc = Mem_ReallocCallback;
    g_shell.rendererMemory.calloc = Mem_CallocCallback;
    return &g_shell.rendererMemory;
}

void Win_GetTimeString(char* buffer)
{
    const crt::time_t now = crt::time(nullptr);
    crt::ctime(&now, buffer);
}

const char* Win_GetDiscPath() { return ""; }

int32_t Win_IsMouseButtonDown(int32_t button)
{
    return button == 0 ? g_shell.leftButton : button == 1 ? g_shell.rightButton : 0;
}

// ---------------------------------------------------------------------------
// Video-device choice
// ---------------------------------------------------------------------------
namespace {

constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION; // no system menu
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDropDown = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kCheckBox = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPush = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kGroupBox = kChild | BS_GROUPBOX;

constexpr const char* kButton = "Button";
constexpr const char* kCombo = "ComboBox";
constexpr const char* kStatic = "Static";

// The dialogs' layout, in dialog units (a 4 x 8 unit cell of the 8-point
// font): the drop-down lists' heights take in their open rows.
constexpr DialogItemTemplate kDeviceItems[] = {
    {kStatic, "#104", kChild | SS_BITMAP, IDC_STATIC, 7, 7, 100, 163},
    {kButton, "Choose your required output device: ", kGroupBox, IDC_STATIC, 114, 7, 289, 74},
    {kCombo, nullptr, kDropDown | WS_GROUP, WIN_IDC_ADAPTERS, 122, 19, 273, 60},
    {kStatic, "Select a screen resolution:", kChild | SS_LEFT, IDC_STATIC, 122, 36, 273, 8},
    {kCombo, nullptr, kDropDown, WIN_IDC_MODES, 122, 46, 273, 72},
    {kButton, "Display all available modes", kCheckBox, WIN_IDC_ALLMODES, 122, 64, 273, 10},
    {kButton, "Choose your required input device: ", kGroupBox, IDC_STATIC, 114, 84, 289, 52},
    {kButton, "Play using your keyboard", kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, WIN_IDC_KEYBOARD, 122,
     96, 148, 10},
    {kButton, "Play using game controller/joystick", kChild | BS_AUTORADIOBUTTON, WIN_IDC_PAD, 122, 112, 148, 10},
    {kCombo, nullptr, kDropDown | WS_GROUP, WIN_IDC_PADMODEL, 276, 108, 119, 60},
    {kStatic,
     "If you are unsure what these settings mean, just click on the 'Play the Game' button below. This will use "
     "the recommended default settings.",
     kChild | SS_LEFT, IDC_STATIC, 114, 140, 289, 16},
    {kButton, "Advanced Settings >>>", kPush, WIN_IDC_ADVANCED, 114, 158, 90, 14},
    {kButton, "&Play the Game", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, WIN_IDC_PLAY, 259, 158, 80, 14},
    {kButton, "E&xit", kPush, WIN_IDC_EXIT, 345, 158, 58, 14},
};

constexpr DialogItemTemplate kFlagsItems[] = {
    {kButton, "Options: ", kGroupBox, IDC_STATIC, 5, 5, 194, 62},
    {kStatic,
     "These settings may have unexpected results when used on certain PC configurations. If this occurs, close "
     "the game and launch it again with the default settings.",
     kChild | SS_LEFT, IDC_STATIC, 12, 16, 181, 32},
    {kButton, "Enable dynamic content delivery. (Recommended)", kCheckBox, WIN_IDC_DYNAMICCONTENT, 12, 50, 181, 10},
    {kButton, "Basic Settings: ", kGroupBox, IDC_STATIC, 5, 71, 194, 76},
    {kStatic,
     "These settings are recommended for use only on PCs running video cards with 32Mb RAM or more such as nVidia "
     "GForce2, or the ATI Radeon.",
     kChild | SS_LEFT, IDC_STATIC, 12, 82, 181, 24},
    {kButton, "Improved Texture Filtering. (Anisotropic filtering)", kCheckBox | BS_MULTILINE, WIN_IDC_ANISOTROPIC, 12,
     108, 181, 20},
    {kButton, "Enhanced Edge Smoothing. (Anti-aliasing)", kCheckBox, WIN_IDC_ANTIALIASING, 12, 131, 181, 10},
    {kButton, "Advanced Settings", kGroupBox, IDC_STATIC, 5, 151, 194, 76},
    {kStatic,
     "These settings are recommended for use only on PCs with a Pentium 4 processor or equivalent, and running "
     "video cards with at least 128Mb RAM, such as nVidia GForceFX, or the ATI Radeon 8500+.",
     kChild | SS_LEFT, IDC_STATIC, 12, 162, 181, 32},
    {kButton, "Advanced Lighting Techniques.", kCheckBox, WIN_IDC_LIGHTING, 12, 197, 181, 10},
    {kButton, "Realtime World Reflections.", kCheckBox, WIN_IDC_REFLECTIONS, 12, 210, 181, 10},
    {kButton, "&Okay", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, WIN_IDC_OKAY, 77, 238, 50, 14},
};

constexpr DialogTemplate kDeviceDialog = {
    WIN_DEVICE_DIALOG,
    "Device Selection",
    kDialogStyle,
    410,
    177,
    "MS Sans Serif",
    8,
    kDeviceItems,
    static_cast<int>(sizeof kDeviceItems / sizeof kDeviceItems[0]),
};
constexpr DialogTemplate kFlagsDialog = {
    WIN_FLAGS_DIALOG,
    "Advanced Settings",
    kDialogStyle,
    204,
    262,
    "MS Sans Serif",
    8,
    kFlagsItems,
    static_cast<int>(sizeof kFlagsItems / sizeof kFlagsItems[0]),
};

// Render flags of the "Advanced Settings" check boxes.
struct FlagBox {
    int control;
    uint32_t flag;
};
// The flags the "Advanced Settings" dialog sets, kept for the next start
// (with viewport effects while lighting or reflections need them).
constexpr uint32_t kSavedFlags = GRVOST_FLAGS_DYNAMICCONTENT | GRVOST_FLAGS_ANISOTROPIC | GRVOST_FLAGS_ANTIALIASING |
                                 GRVOST_FLAGS_HDRBLOOM | GRVOST_FLAGS_FULLREFLECT;
constexpr FlagBox kFlagBoxes[] = {
    {WIN_IDC_DYNAMICCONTENT, GRVOST_FLAGS_DYNAMICCONTENT}, {WIN_IDC_ANISOTROPIC, GRVOST_FLAGS_ANISOTROPIC},
    {WIN_IDC_ANTIALIASING, GRVOST_FLAGS_ANTIALIASING},     {WIN_IDC_LIGHTING, GRVOST_FLAGS_HDRBLOOM},
    {WIN_IDC_REFLECTIONS, GRVOST_FLAGS_FULLREFLECT},
};

LRESULT SendItem(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}

bool IsExclusive(const GrVideoMode& mode) { return (mode.flags & kModeExclusive) != 0; }

// The 4:3 32-bit modes from 640 x 480 to 1280 x 1024 the list offers
// unless every mode is asked for.
bool IsRecommended(const GrVideoMode& mode)
{
    const float ratio = static_cast<float>(mode.width) / static_cast<float>(mode.height);
    return ratio >= 1.3333234f && ratio <= 1.3333434f && mode.width >= 640 && mode.width <= 1280 &&
           mode.height >= 480 && mode.height <= 1024 && mode.depth == 32;
}

// Selects the default row and takes its mode (no row: no mode, -1).
void SelectDefaultMode(HWND dialog)
{
    SendItem(dialog, WIN_IDC_MODES, CB_SETCURSEL, static_cast<WPARAM>(g_video.defaultRow));
    g_video.mode =
        static_cast<int32_t>(SendItem(dialog, WIN_IDC_MODES, CB_GETITEMDATA, static_cast<WPARAM>(g_video.defaultRow)));
}

// A full-screen size no mode has: the largest exclusive mode that fits in
// it, else the smallest one, with one line saying which; 0 (the device's
// first mode) when the adapter has no exclusive mode.
int32_t NearestFullScreenMode(int32_t width, int32_t height)
{
    int32_t best = -1, smallest = -1;
    int64_t bestArea = -1, smallestArea = INT64_MAX;
    GrVideoMode m{};
    const int32_t modes = GrEngineGetNumVideoModes();
    for (int32_t i = 0; i < modes; ++i) {
        if (!GrEngineGetVideoModeInfo(&m, i) || !IsExclusive(m)) continue;
        const int64_t area = int64_t{m.width} * m.height;
        if (m.width <= width && m.height <= height && area >= bestArea) best = i, bestArea = area;
        if (area < smallestArea) smallest = i, smallestArea = area;
    }
    const int32_t chosen = best >= 0 ? best : smallest;
    if (chosen < 0) {
        std::fprintf(stderr, "%s: no full-screen mode of %d x %d, and the adapter has none; its first mode is used\n",
                     __func__, width, height);
        return 0;
    }
    GrEngineGetVideoModeInfo(&m, chosen);
    std::fprintf(stderr, "%s: no full-screen mode of %d x %d; %d x %d is used instead\n", __func__, width, height,
                 m.width, m.height);
    return chosen;
}

// The mode's row text as the mode list shows it.
void ModeText(int32_t index, char* text, size_t size)
{
    GrVideoMode m{};
    if (!GrEngineGetVideoModeInfo(&m, index))
        std::snprintf(text, size, "%d", index);
    else if (IsExclusive(m))
        std::snprintf(text, size, "%d x %d - %d bit %s", m.width, m.height, m.depth, "(Fullscreen)");
    else
        std::snprintf(text, size, "%d x %d - %s", m.width, m.height, "(Window)");
}

// A window row chosen in the dialog is the window's size: the main window's
// client area takes it (the options' size, or the default, was only the
// window's first).
void SizeWindowForMode(const GrVideoMode& mode)
{
    if (mode.width <= 0 || mode.height <= 0 || g_shell.mainWindow.window == HWND{}) return;
    const HWND window = g_shell.mainWindow.window;
    RECT rect{0, 0, mode.width, mode.height};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, HWND{}, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    AppRecord* app = App_GetRecord();
    if (GetClientRect(window, &client) && client.right > 0 && client.bottom > 0) {
        app->screenWidth = client.right;
        app->screenHeight = client.bottom;
    }
}

// Sets the video mode and takes its size into the application record: a
// full-screen mode's own, a windowed mode the window's.
bool UseVideoMode(int32_t index)
{
    if (!GrEngineSetVideoMode(index)) return false;
    g_video.mode = index;
    AppRecord* app = App_GetRecord();
    if (GrEngineGetVideoModeInfo(&g_video.scratch, index) && IsExclusive(g_video.scratch)) {
        app->screenWidth = g_video.scratch.width;
        app->screenHeight = g_video.scratch.height;
        g_shell.mainWindow.fullScreen = 1;
    } else {
        app->screenWidth = g_video.windowedWidth;
        app->screenHeight = g_video.windowedHeight;
        if (g_shell.mainWindow.fullScreen) ShowCursor(TRUE); // the cursor a full-screen choice hid
        g_shell.mainWindow.fullScreen = 0;
    }
    return true;
}

// The first mode other than `refused` that the device sets (and starts,
// when `start`), the desktop's windowed mode first; a box tells the player.
// 0 when none will do.
int32_t FallBack(int32_t refused, bool start)
{
    const int32_t modes = GrEngineGetNumVideoModes();
    for (int32_t i = 0; i < modes; ++i) {
        if (i == refused || !UseVideoMode(i) || (start && !GrEngineStart())) continue;
        char asked[64], used[64], text[256];
        ModeText(refused, asked, sizeof asked);
        ModeText(i, used, sizeof used);
        std::snprintf(text, sizeof text, kModeRefusedText, asked, used);
        MessageBoxA(nullptr, text, kBoxCaption, kInfoBoxStyle);
        return 1;
    }
    std::fprintf(stderr, "%s: the device takes none of its %d video modes\n", __func__, modes);
    return 0;
}

// ---- the choice made last time (Win_GetChoicePath)
//
// One "key value" line each: "Adapter <name>", "Mode <width> <height>
// <depth> <1 full screen | 0 window>", "AllModes <0|1>", "Input <-1 for the
// keyboard | controller model>", then one line for each flag "Advanced
// Settings" sets, '+' or '-' before its name (Engine_ReadRenderFlags applies
// them at the next start). The next start's dialog proposes what it finds
// there; anything missing or not offered any more keeps the usual proposal.

struct SavedChoice {
    char adapter[80];
    GrVideoMode mode;
    int32_t haveMode;
    int32_t allModes; // -1: not saved
    int32_t input;    // -2: not saved, -1 keyboard, else the controller model
};

SavedChoice ReadSavedChoice()
{
    SavedChoice saved{};
    saved.allModes = -1;
    saved.input = -2;
    char path[WIN_CHOICE_PATH_SIZE];
    crt::FILE* file = Win_GetChoicePath(path, sizeof path, 0) ? crt::fopen(path, "rt") : nullptr;
    if (file == nullptr) return saved;
    char line[256];
    while (crt::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        int32_t a = 0, b = 0, c = 0, d = 0;
        if (std::strncmp(line, "Adapter ", 8) == 0) {
            const size_t length = std::min(std::strlen(line + 8), sizeof saved.adapter - 1);
            std::memcpy(saved.adapter, line + 8, length);
            saved.adapter[length] = '\0';
        } else if (std::sscanf(line, "Mode %d %d %d %d", &a, &b, &c, &d) == 4) {
            saved.mode.width = a, saved.mode.height = b, saved.mode.depth = c,
            saved.mode.flags = d ? kModeExclusive : 0;
            saved.haveMode = 1;
        } else if (std::sscanf(line, "AllModes %d", &a) == 1) {
            saved.allModes = a ? 1 : 0;
        } else if (std::sscanf(line, "Input %d", &a) == 1 && a >= -1 && a < 5) {
            saved.input = a;
        }
    }
    crt::fclose(file);
    return saved;
}

// Writes the choice; a file that cannot be written is reported, the game
// goes on with the choice made.
void WriteChoice(HWND dialog)
{
    char path[WIN_CHOICE_PATH_SIZE] = "";
    crt::FILE* file = Win_GetChoicePath(path, sizeof path, 1) ? crt::fopen(path, "wt") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "%s: the choice cannot be kept in %s\n", __func__, path);
        return;
    }
    const LRESULT adapterRow = SendItem(dialog, WIN_IDC_ADAPTERS, CB_GETCURSEL);
    if (adapterRow != CB_ERR) {
        const auto index =
            static_cast<int32_t>(SendItem(dialog, WIN_IDC_ADAPTERS, CB_GETITEMDATA, static_cast<WPARAM>(adapterRow)));
        if (index >= 0 && index < g_video.adapterCount)
            crt::fprintf(file, "Adapter %s\n", g_video.adapters[index].name);
    }
    GrVideoMode m{};
    if (GrEngineGetVideoModeInfo(&m, g_video.mode))
        crt::fprintf(file, "Mode %d %d %d %d\n", m.width, m.height, m.depth, IsExclusive(m) ? 1 : 0);
    crt::fprintf(file, "AllModes %d\n", g_video.showAllModes);
    int32_t input = -1;
    if (!g_video.keyboardOnly) {
        const LRESULT row = SendItem(dialog, WIN_IDC_PADMODEL, CB_GETCURSEL);
        if (row != CB_ERR)
            input = static_cast<int32_t>(SendItem(dialog, WIN_IDC_PADMODEL, CB_GETITEMDATA, static_cast<WPARAM>(row)));
    }
    crt::fprintf(file, "Input %d\n", input);
    // Lighting and reflections need viewport effects, kept with them; the
    // dynamic content box is the player's only while it can be changed.
    uint32_t bits = kSavedFlags;
    if (Engine_TestRenderFlags(GRVOST_FLAGS_HDRBLOOM | GRVOST_FLAGS_FULLREFLECT)) bits |= GRVOST_FLAGS_VIEWPORTEFFECTS;
    if (!Engine_TestRenderFlags(GRVOST_FLAGS_CHANGEDYNAMICCONTENT)) bits &= ~GRVOST_FLAGS_DYNAMICCONTENT;
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((bits & bit) && Engine_GetRenderFlagName(bit) != nullptr)
            crt::fprintf(file, "%c%s\n", Engine_TestRenderFlags(bit) ? '+' : '-', Engine_GetRenderFlagName(bit));
    if (crt::fclose(file) != 0) std::fprintf(stderr, "%s: the choice could not be written to %s\n", __func__, path);
}

// The row of a list whose item data makes `pick` true, or -1.
template <typename Pick>
int32_t FindRow(HWND dialog, int list, Pick pick)
{
    const LRESULT rows = SendItem(dialog, list, CB_GETCOUNT);
    for (LRESULT row = 0; row < rows; ++row)
        if (pick(static_cast<int32_t>(SendItem(dialog, list, CB_GETITEMDATA, static_cast<WPARAM>(row)))))
            return static_cast<int32_t>(row);
    return -1;
}

// The saved adapter and mode, selected as the player would select them.
void ProposeSavedMode(HWND dialog, const SavedChoice& saved)
{
    if (saved.adapter[0]) {
        const int32_t row = FindRow(dialog, WIN_IDC_ADAPTERS, [&](int32_t index) {
            return index >= 0 && index < g_video.adapterCount &&
                   std::strcmp(g_video.adapters[index].name, saved.adapter) == 0;
        });
        if (row >= 0) {
            SendItem(dialog, WIN_IDC_ADAPTERS, CB_SETCURSEL, static_cast<WPARAM>(row));
            Win_AdapterChanged(dialog);
        }
    }
    if (!saved.haveMode) return;
    const int32_t row = FindRow(dialog, WIN_IDC_MODES, [&](int32_t index) {
        GrVideoMode m{};
        return GrEngineGetVideoModeInfo(&m, index) && m.width == saved.mode.width && m.height == saved.mode.height &&
               IsExclusive(m) == IsExclusive(saved.mode) && (!IsExclusive(m) || m.depth == saved.mode.depth);
    });
    if (row < 0) return;
    SendItem(dialog, WIN_IDC_MODES, CB_SETCURSEL, static_cast<WPARAM>(row));
    g_video.mode = static_cast<int32_t>(SendItem(dialog, WIN_IDC_MODES, CB_GETITEMDATA, static_cast<WPARAM>(row)));
    g_video.modeChosen = 1;
}

// ---- the logo at the left of the "Device Selection" dialog (bitmap 104)

constexpr int kLogoWidth = 150, kLogoHeight = 265; // the picture control's size, 100 x 163 units
constexpr int kHorizon = 150;

std::uint32_t Blend(std::uint32_t a, std::uint32_t b, int t, int range)
{
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        out |= static_cast<std::uint32_t>(ca + (cb - ca) * t / std::max(1, range)) << shift;
    }
    return out;
}

// Evening sky over hills, a road running from the horizon to the foot of
// the picture with a kart on it, and the game's name over a chequered band.
void PaintLogo(std::vector<std::uint32_t>& pixels)
{
    plat::Canvas c(pixels.data(), kLogoWidth, kLogoHeight, kLogoWidth);
    // Sky: night blue at the top through violet to orange at the horizon.
    for (int y = 0; y < kHorizon; ++y) {
        const std::uint32_t rgb = y < 90 ? Blend(0x101848, 0x6A3A8A, y, 90) : Blend(0x6A3A8A, 0xF29A48, y - 90, 60);
        plat::PaintFill(c, 0, y, kLogoWidth, 1, rgb);
    }
    // The sun sinking behind the hills, then the hills.
    for (int dy = -30; dy <= 0; ++dy) {
        const int half = static_cast<int>(std::sqrt(static_cast<double>(30 * 30 - dy * dy)));
        plat::PaintFill(c, 75 - half, kHorizon - 8 + dy, 2 * half + 1, 1, Blend(0xFFE27A, 0xFF9A3A, dy + 30, 30));
    }
    for (int x = 0; x < kLogoWidth; ++x) {
        const double h = 10.0 + 6.0 * std::sin(x * 0.07) + 4.0 * std::sin(x * 0.19 + 1.0);
        plat::PaintFill(c, x, kHorizon - static_cast<int>(h), 1, static_cast<int>(h), 0x2A2440);
    }
    // Grass below the horizon, the road narrowing toward it with red and
    // white kerbs and a dashed middle line, the bands shorter with distance.
    for (int y = kHorizon; y < kLogoHeight; ++y) {
        const int depth = y - kHorizon, range = kLogoHeight - kHorizon;
        plat::PaintFill(c, 0, y, kLogoWidth, 1, Blend(0x2E5A24, 0x3F8A2E, depth, range));
        const int half = 3 + depth * 68 / range;
        const int kerb = 1 + depth / 12;
        const bool band = static_cast<int>(std::sqrt(static_cast<double>(depth) * 40.0)) % 2 == 0;
        plat::PaintFill(c, 75 - half - kerb, y, kerb, 1, band ? 0xD02020 : 0xF0F0F0);
        plat::PaintFill(c, 75 + half, y, kerb, 1, band ? 0xD02020 : 0xF0F0F0);
        plat::PaintFill(c, 75 - half, y, 2 * half, 1, Blend(0x55525E, 0x3A3842, depth, range));
        if (band) plat::PaintFill(c, 75 - depth / 40, y, 1 + depth / 20, 1, 0xF4F0D0);
    }
    // The kart from behind: wheels, body, engine, the driver's helmet.
    plat::PaintFill(c, 50, 226, 12, 18, 0x161616);
    plat::PaintFill(c, 88, 226, 12, 18, 0x161616);
    plat::PaintFill(c, 58, 222, 34, 16, 0xC81E1E);
    plat::PaintFill(c, 56, 236, 38, 6, 0x8A1010);
    plat::PaintFill(c, 66, 238, 18, 6, 0x505058);
    plat::PaintFill(c, 68, 206, 14, 14, 0xF2C21A);
    plat::PaintFill(c, 70, 210, 10, 4, 0x202840);
    plat::PaintFill(c, 50, 243, 50, 3, 0x1E3A18);
    // The name: large letters with a shadow, the rest beneath, then the band.
    const char* name = "VOST";
    const int scale = 4;
    const int x = (kLogoWidth - plat::TextWidth(name, scale, plat::Pitch::kFixed)) / 2;
    plat::PaintText(c, x + 2, 20, scale, name, 0x1A1030, plat::Pitch::kFixed);
    plat::PaintText(c, x, 18, scale, name, 0xFFD23A, plat::Pitch::kFixed);
    const char* line = "KART RACING";
    plat::PaintText(c, (kLogoWidth - plat::TextWidth(line, 1, plat::Pitch::kFixed)) / 2, 54, 1, line, 0xFFFFFF,
                    plat::Pitch::kFixed);
    for (int col = 0; col < kLogoWidth / 6 + 1; ++col)
        for (int row = 0; row < 2; ++row)
            plat::PaintFill(c, col * 6, 70 + row * 6, 6, 6, (col + row) % 2 ? 0x101010 : 0xF4F4F4);
}

void RegisterLogo()
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kLogoWidth) * kLogoHeight);
    PaintLogo(pixels);
    RegisterBitmapResource(WIN_DEVICE_DIALOG, kLogoWidth, kLogoHeight, pixels.data());
}

} // namespace

const DialogTemplate* Win_GetDialogTemplate(int resourceId)
{
    return resourceId == WIN_DEVICE_DIALOG ? &kDeviceDialog : resourceId == WIN_FLAGS_DIALOG ? &kFlagsDialog : nullptr;
}

int32_t Win_GetChoicePath(char* path, size_t size, int32_t create)
{
    return Win_GetPlayerFilePath("Device.txt", path, size, create);
}

int32_t Win_GetPlayerFilePath(const char* name, char* path, size_t size, int32_t create)
{
    if (name == nullptr || path == nullptr || size == 0) return 0;
    char folder[MAX_PATH];
    const int written = SHGetSpecialFolderPathA(HWND{}, folder, CSIDL_APPDATA, create ? TRUE : FALSE)
                            ? std::snprintf(path, size, "%s/%s", folder, name)
                            : std::snprintf(path, size, "Streams\\%s", name);
    return written > 0 && static_cast<size_t>(written) < size ? 1 : 0;
}

void Win_SetVideoListLoader(WinVideoListLoader loader) { g_videoListLoader = loader; }

int32_t Win_SelectVideoMode()
{
    const int32_t adapters = GrEngineGetNumSubSystems();
    if (adapters <= 0) return 0;
    g_video.adapterCount = adapters < kMaxAdapters ? adapters : kMaxAdapters;
    for (int32_t i = 0; i < g_video.adapterCount; ++i) {
        GrSubSystemInfo& info = g_video.adapters[i];
        if (!GrEngineGetSubSystemInfo(&info, i)) std::snprintf(info.name, sizeof info.name, "Adapter %d", i);
        // The list shows the name as text: it ends inside the record.
        info.name[sizeof info.name - 1] = '\0';
    }
    g_video.adapter = GrEngineGetCurrentSubSystem();

    int32_t fullScreen = 0, quiet = 0, width = 800, height = 600;
    String_GetBoolOptions(g_shell.wordCount, g_shell.words, 1, "quiet", &quiet, "fullscreen", &fullScreen, nullptr);
    String_GetIntOption(g_shell.wordCount, g_shell.words, 1, "Width", &width, "Height", &height, nullptr);
    // A size no window can have was replaced by the window's default when
    // the window was made (with its message): the same size is asked here.
    if (width <= 0 || height <= 0) {
        width = App_GetRecord()->screenWidth;
        height = App_GetRecord()->screenHeight;
    }

    g_video.mode = 0;
    if (fullScreen) {
        // The last exclusive mode of the asked size wins, whatever its depth.
        const int32_t modes = GrEngineGetNumVideoModes();
        bool found = false;
        for (int32_t i = 0; i < modes; ++i)
            if (GrEngineGetVideoModeInfo(&g_video.scratch, i) && IsExclusive(g_video.scratch) &&
                g_video.scratch.width == width && g_video.scratch.height == height) {
                g_video.mode = i;
                found = true;
            }
        if (!found) g_video.mode = NearestFullScreenMode(width, height);
    } else if (!quiet) {
        RegisterLogo();
        g_video.modeChosen = 0;
        const INT_PTR chosen = DialogBoxIndirectParamA(g_shell.mainWindow.instance, &kDeviceDialog,
                                                       g_shell.mainWindow.window, Win_DeviceDialogProc, 0);
        if (chosen == -1) std::fprintf(stderr, "%s: the device dialog could not be shown\n", __func__);
        if (chosen <= 0) return 0;
        if (GrEngineGetVideoModeInfo(&g_video.scratch, g_video.mode)) {
            if (IsExclusive(g_video.scratch))
                fullScreen = 1;
            else if (g_video.modeChosen)
                SizeWindowForMode(g_video.scratch); // the default row leaves the window as it was made
        }
    }

    if (fullScreen) {
        ShowCursor(FALSE);
        Win_CreateBlankWindow(g_shell.mainWindow.instance);
        if (g_videoListLoader != nullptr) g_videoListLoader();
    }

    if (!GrEngineSetSubSystem(g_video.adapter)) return 0;
    // An adapter without a mode to choose keeps the mode the device opened
    // with (its desktop, windowed) rather than failing the start silently.
    const int32_t modes = GrEngineGetNumVideoModes();
    if (g_video.mode < 0 || g_video.mode >= modes) {
        std::fprintf(stderr, "%s: adapter %d offers no video mode %d (%d modes); keeping the current mode\n", __func__,
                     g_video.adapter, g_video.mode, modes);
        return 1;
    }
    g_video.windowedWidth = App_GetRecord()->screenWidth;
    g_video.windowedHeight = App_GetRecord()->screenHeight;
    if (UseVideoMode(g_video.mode)) return 1;
    // A mode the device refuses gives way to one it takes, and the player
    // hears of it.
    return FallBack(g_video.mode, false);
}

int32_t Win_StartVideoMode()
{
    if (GrEngineStart()) return 1;
    // Edge smoothing may be what the device cannot do in this mode.
    if (Engine_TestRenderFlags(GRVOST_FLAGS_ANTIALIASING) && GrD3D8EngineGetMaxMultiSamplingLevels() > 1) {
        GrD3D8EngineSetMultiSamplingLevels(1);
        if (GrEngineStart()) {
            MessageBoxA(nullptr, kNoSmoothingText, kBoxCaption, kInfoBoxStyle);
            return 1;
        }
    }
    return FallBack(g_video.mode, true);
}

void Win_FormatVideoMode(HWND modeList)
{
    // A refill starts from row 0: a default row left from another adapter's
    // list could name a row this list does not have.
    g_video.defaultRow = 0;
    char text[96];
    const int32_t modes = GrEngineGetNumVideoModes();
    GrVideoMode& m = g_video.scratch;
    for (int32_t i = 0; i < modes; ++i) {
        if (!GrEngineGetVideoModeInfo(&m, i) || !IsExclusive(m) || !(g_video.showAllModes || IsRecommended(m)))
            continue;
        std::snprintf(text, sizeof text, "%d x %d - %d bit %s", m.width, m.height, m.depth, "(Fullscreen)");
        const LRESULT row = SendMessageA(modeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendMessageA(modeList, CB_SETITEMDATA, static_cast<WPARAM>(row), i);
        if (m.width == 800 && m.height == 600 && m.depth == 32) g_video.defaultRow = static_cast<int32_t>(row);
    }
    for (int32_t i = 0; i < modes; ++i) {
        if (!GrEngineGetVideoModeInfo(&m, i) || IsExclusive(m)) continue;
        std::snprintf(text, sizeof text, "%d x %d - %s", m.width, m.height, "(Window)");
        const LRESULT row = SendMessageA(modeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendMessageA(modeList, CB_SETITEMDATA, static_cast<WPARAM>(row), i);
    }
}

void Win_FillDeviceDialog(HWND dialog)
{
    SetForegroundWindow(dialog);
    const SavedChoice saved = ReadSavedChoice();
    if (saved.allModes >= 0) CheckDlgButton(dialog, WIN_IDC_ALLMODES, saved.allModes ? BST_CHECKED : BST_UNCHECKED);
    g_video.showAllModes = IsDlgButtonChecked(dialog, WIN_IDC_ALLMODES) == BST_CHECKED ? 1 : 0;
    for (int32_t i = 0; i < g_video.adapterCount; ++i) {
        const LRESULT row =
            SendItem(dialog, WIN_IDC_ADAPTERS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_video.adapters[i].name));
        SendItem(dialog, WIN_IDC_ADAPTERS, CB_SETITEMDATA, static_cast<WPARAM>(row), i);
    }
    SendItem(dialog, WIN_IDC_ADAPTERS, CB_SETCURSEL, 0);
    Win_FormatVideoMode(GetDlgItem(dialog, WIN_IDC_MODES));
    SelectDefaultMode(dialog);
    ProposeSavedMode(dialog, saved);

    Input_InitActionNames();
    if (Input_GetDevice(INPUT_PAD, 0) != nullptr) {
        CheckDlgButton(dialog, WIN_IDC_PAD, BST_CHECKED);
        CheckDlgButton(dialog, WIN_IDC_KEYBOARD, BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, WIN_IDC_PAD), TRUE);
        EnableWindow(GetDlgItem(dialog, WIN_IDC_PADMODEL), TRUE);
        g_video.keyboardOnly = 0;
        char name[64];
        for (int32_t model = 0; model < 5; ++model) {
            const LRESULT row = SendItem(dialog, WIN_IDC_PADMODEL, CB_ADDSTRING, 0,
                                         reinterpret_cast<LPARAM>(Input_GetControllerModelName(model, name)));
            SendItem(dialog, WIN_IDC_PADMODEL, CB_SETITEMDATA, static_cast<WPARAM>(row), model);
        }
        SendItem(dialog, WIN_IDC_PADMODEL, CB_SETCURSEL, static_cast<WPARAM>(Input_GetControllerModel()));
        // The keyboard, or the controller model, chosen last time.
        if (saved.input == -1) {
            CheckDlgButton(dialog, WIN_IDC_PAD, BST_UNCHECKED);
            CheckDlgButton(dialog, WIN_IDC_KEYBOARD, BST_CHECKED);
            Win_KeyboardChosen(dialog);
        } else if (saved.input >= 0) {
            SendItem(dialog, WIN_IDC_PADMODEL, CB_SETCURSEL, static_cast<WPARAM>(saved.input));
        }
    } else {
        CheckDlgButton(dialog, WIN_IDC_KEYBOARD, BST_CHECKED);
        CheckDlgButton(dialog, WIN_IDC_PAD, BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, WIN_IDC_PAD), FALSE);
        EnableWindow(GetDlgItem(dialog, WIN_IDC_PADMODEL), FALSE);
        g_video.keyboardOnly = 1;
    }
    SetFocus(GetDlgItem(dialog, WIN_IDC_ADAPTERS));
}

void Win_AdapterChanged(HWND dialog)
{
    const LRESULT row = SendItem(dialog, WIN_IDC_ADAPTERS, CB_GETCURSEL);
    if (row == CB_ERR || row == g_video.adapter) return;
    g_video.adapter =
        static_cast<int32_t>(SendItem(dialog, WIN_IDC_ADAPTERS, CB_GETITEMDATA, static_cast<WPARAM>(row)));
    GrEngineSetSubSystem(g_video.adapter);
    SendItem(dialog, WIN_IDC_MODES, CB_RESETCONTENT);
    Win_FormatVideoMode(GetDlgItem(dialog, WIN_IDC_MODES));
    SelectDefaultMode(dialog);
}

void Win_KeyboardChosen(HWND dialog)
{
    EnableWindow(GetDlgItem(dialog, WIN_IDC_PADMODEL), FALSE);
    g_video.keyboardOnly = 1;
}

void Win_PadChosen(HWND dialog)
{
    EnableWindow(GetDlgItem(dialog, WIN_IDC_PADMODEL), TRUE);
    g_video.keyboardOnly = 0;
}

INT_PTR Win_DeviceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        Win_FillDeviceDialog(dialog);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    const WORD code = HIWORD(wParam);
    switch (LOWORD(wParam)) {
    case WIN_IDC_ADAPTERS: Win_AdapterChanged(dialog); return 1;
    case WIN_IDC_MODES:
        if (code == CBN_SELCHANGE) {
            const LRESULT row = SendItem(dialog, WIN_IDC_MODES, CB_GETCURSEL);
            g_video.mode =
                static_cast<int32_t>(SendItem(dialog, WIN_IDC_MODES, CB_GETITEMDATA, static_cast<WPARAM>(row)));
            g_video.modeChosen = 1;
        }
        return 1;
    case WIN_IDC_ALLMODES:
        g_video.showAllModes = IsDlgButtonChecked(dialog, WIN_IDC_ALLMODES) == BST_CHECKED ? 1 : 0;
        g_video.adapter = -1; // the refresh below refills the mode list
        Win_AdapterChanged(dialog);
        return 1;
    case WIN_IDC_KEYBOARD: Win_KeyboardChosen(dialog); return 1;
    case WIN_IDC_PAD: Win_PadChosen(dialog); return 1;
    case WIN_IDC_ADVANCED:
        if (code == BN_CLICKED)
            DialogBoxIndirectParamA(g_shell.mainWindow.instance, &kFlagsDialog, dialog, Win_FlagsDialogProc, 0);
        return 1;
    case WIN_IDC_PLAY:
        if (code == BN_CLICKED) {
            EndDialog(dialog, 1);
            // What was chosen is what the next start proposes.
            WriteChoice(dialog);
            if (g_video.keyboardOnly) {
                Input_SetMaxPads(0);
            } else {
                const LRESULT row = SendItem(dialog, WIN_IDC_PADMODEL, CB_GETCURSEL);
                if (row != CB_ERR)
                    Input_SetControllerModel(static_cast<int32_t>(
                        SendItem(dialog, WIN_IDC_PADMODEL, CB_GETITEMDATA, static_cast<WPARAM>(row))));
            }
        }
        return 1;
    case WIN_IDC_EXIT:
        if (code == BN_CLICKED) EndDialog(dialog, 0);
        return 1;
    default: return 0;
    }
}

INT_PTR Win_FlagsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        EnableWindow(GetDlgItem(dialog, WIN_IDC_DYNAMICCONTENT),
                     Engine_TestRenderFlags(GRVOST_FLAGS_CHANGEDYNAMICCONTENT));
        for (const FlagBox& box : kFlagBoxes)
            CheckDlgButton(dialog, box.control, Engine_TestRenderFlags(box.flag) ? BST_CHECKED : BST_UNCHECKED);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == WIN_IDC_OKAY && HIWORD(wParam) == BN_CLICKED) {
        // 1018 is read even while disabled: it then still shows the flag.
        for (const FlagBox& box : kFlagBoxes)
            Engine_SetRenderFlags(box.flag, IsDlgButtonChecked(dialog, box.control) == BST_CHECKED ? 1 : 0);
        // Lighting and reflections need viewport effects; never cleared here.
        if (Engine_TestRenderFlags(GRVOST_FLAGS_HDRBLOOM | GRVOST_FLAGS_FULLREFLECT))
            Engine_SetRenderFlags(GRVOST_FLAGS_VIEWPORTEFFECTS, 1);
        EndDialog(dialog, 1);
        return 1;
    }
    return 0;
}
