/*
 * Runs the process from entry to exit: it claims the single-instance mutex, sets defaults, splits
 * the command line, creates the window, starts renderer and engine, then alternates between
 * messages and frames until told to quit. The steps share one static record, g_shell, which the
 * window procedure also writes: its activation flag decides whether the loop runs frames or
 * sleeps, and its mouse flags are polled through a getter. Order matters at start-up, because the
 * defaults clear the main-window record and the window's size is read from words that must already
 * be split.
 */
#include "engine/core/win.h"
#include "engine/core/dinput.h"

#include "engine/core/app.h"
#include "engine/core/engine.h"
#include "engine/core/file.h"
#include "engine/core/mem.h"
#include "engine/core/string.h"

#include <cstring>

namespace {

constexpr int kCommandLineSize = 1024; // 1023 characters and the terminator
constexpr int kMaxWords = 10;

constexpr DWORD kWindowStyle = WS_POPUP | WS_CAPTION; // 0x80C00000, no system menu
constexpr UINT kInfoBoxStyle = MB_SYSTEMMODAL | MB_ICONINFORMATION; // 0x1040

constexpr const char* kBoxCaption = "Important Information";
constexpr const char* kSecondCopyText =
    "Unable to run this game as another 'VOST' game is already running. Please exit the other game, and try "
    "again.";
constexpr const char* kNoDataText =
    "Unable to run this game as no game data was found. Ensure that the data exists, and that the working "
    "directory is correct.";

// Process-wide shell state; set up once by the entry point.
struct Shell {
    MainWindowInfo mainWindow;
    MainWindowInfo* mainWindowPtr;
    // Written on WM_ACTIVATE and read by RunMessageLoop, which runs frames only while it is
    // nonzero.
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
    // Set by Win_CreateBlankWindow and nulled once the renderer has started; Win_PumpMessages does
    // nothing while it is null.
    HWND blankWindow;
    GrMemoryFunctions rendererMemory;
};

Shell g_shell;

struct LanguageName {
    const char* name;
    int32_t index;
};
constexpr LanguageName kLanguages[] = {{"German", 2}, {"French", 3}, {"Spanish", 4}, {"Italian", 5}};

// Folds only ASCII letters, so the result does not depend on the locale. Both strings must be
// non-null and equally long: "frenc" against "French" fails where the terminator meets 'H'.
bool SameNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'a' && ca <= 'z')
            ca = static_cast<char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z')
            cb = static_cast<char>(cb - 'a' + 'A');
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

void* RendererAlloc(size_t size)
{
    return Mem_AllocAligned(size, 16);
}

// Copies the command line and splits it into at most ten words; then reads
// the options the shell itself owns (both consumed).
void ReadCommandLine(const char* commandLine)
{
    // The clearing also supplies the terminator: strncpy adds none when the source has 1023
    // characters or more, so the last byte must already be zero.
    std::memset(g_shell.commandLine, 0, sizeof g_shell.commandLine);
    std::memset(g_shell.words, 0, sizeof g_shell.words);
    if (commandLine != nullptr)
        std::strncpy(g_shell.commandLine, commandLine, kCommandLineSize - 1);
    const int32_t found = String_TokenizeWhitespace(g_shell.commandLine, g_shell.words, kMaxWords, 1);
    // Clamped so that later walks stay inside the array: a count of 12 is stored as 10.
    g_shell.wordCount = found < kMaxWords ? found : kMaxWords;

    g_shell.pal = 0;
    String_GetBoolOptions(g_shell.wordCount, g_shell.words, 1, "PAL", &g_shell.pal, nullptr);

    g_shell.language = 0;
    char* language = nullptr;
    String_GetStringOption(g_shell.wordCount, g_shell.words, 1, "Language", &language, nullptr);
    if (language != nullptr)
        for (const LanguageName& l : kLanguages)
            if (SameNoCase(language, l.name))
                g_shell.language = l.index;
}

// Runs frames while the window is active and no message waits; returns the
// exit code (the quit message's, else 0).
int RunMessageLoop()
{
    MSG msg{};
    while (App_GetRecord()->quit == 0) {
        // One message is taken per pass and a frame runs only when the queue is empty, so input
        // and activation changes are handled before the next frame.
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
            // PeekMessageA reports WM_QUIT like any other message, unlike GetMessage, whose return
            // value signals it, so it has to be tested for here.
            if (msg.message == WM_QUIT)
                return static_cast<int>(msg.wParam);
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else if (g_shell.active) {
            Engine_Frame();
        } else {
            // Sleeps until a new message arrives, so an inactive window does not spin the
            // processor.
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
    // CreateMutexA also succeeds when the name exists, so only the last error tells the two cases
    // apart. It must be read before another system call can overwrite it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxA(nullptr, kSecondCopyText, kBoxCaption, kInfoBoxStyle);
        return 0;
    }

    if (!App_Init() || !Win_InitVideoDefaults())
        return 0;
    ReadCommandLine(commandLine);

    if (!Win_RegisterClass(instance))
        return 0;
    HWND window = Win_CreateWindow(instance);
    g_shell.mainWindow.window = window;
    g_shell.mainWindow.showCommand = showCommand;
    if (!window)
        return 0;
    // Needed before Win_SetKeyboardHook, which passes this instance to SetWindowsHookExA.
    g_shell.mainWindow.instance = instance;

    Engine_PreInit();
    if (!App_StartRenderer(window)) {
        Win_DestroyWindow();
        return 0;
    }
    // The cover has to stay until the renderer is up. Nulling the handle afterwards turns
    // Win_PumpMessages into a no-op instead of leaving it with a dead window.
    if (g_shell.blankWindow) {
        DestroyWindow(g_shell.blankWindow);
        g_shell.blankWindow = nullptr;
    }
    Win_SetKeyboardHook(0);
    if (g_shell.mainWindow.fullScreen) {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP));
        // A style change does not reach the cached frame until SWP_FRAMECHANGED forces a
        // recalculation. The zero position and size are ignored because of the NOMOVE and NOSIZE
        // flags.
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    Engine_Init();

    if (!File_Exists("[Cache]\\cache.dir")) {
        MessageBoxA(nullptr, kNoDataText, kBoxCaption, kInfoBoxStyle);
        crt::exit(0);
    }

    const int exitCode = RunMessageLoop();

    // The window goes last because the renderer was started on it. If the loop ended through
    // WM_DESTROY, the window is already gone and the final call merely fails.
    Engine_Shutdown();
    App_StopRenderer();
    Win_DestroyWindow();
    return exitCode;
}

int32_t Win_InitVideoDefaults()
{
    // Starts as active so that frames can run even before the first WM_ACTIVATE arrives.
    g_shell.active = 1;
    g_shell.mainWindowPtr = &g_shell.mainWindow;
    // Wipes the window handle and instance too, so this must run before WinMain stores them.
    g_shell.mainWindow = MainWindowInfo{};
    AppRecord* app = App_GetRecord();
    app->screenWidth = 640;
    app->screenHeight = 480;
    return 1;
}

MainWindowInfo* Win_GetMainWindowInfo()
{
    return g_shell.mainWindowPtr;
}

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
    // The 0 leaves the words in place, where the shell's own options pass 1 and are consumed. The
    // null ends the list of name and target pairs.
    String_GetIntOption(g_shell.wordCount, g_shell.words, 0, "Width", &app->screenWidth, "Height",
                        &app->screenHeight, nullptr);
    RECT rect{0, 0, app->screenWidth, app->screenHeight};
    // Grows the rectangle outwards from the client area, so left and top turn negative and the
    // size must be taken as a difference. With a 3-pixel border and a 19-pixel caption, 640 x 480
    // becomes (-3, -22, 643, 483), a window of 646 x 505.
    AdjustWindowRect(&rect, kWindowStyle, FALSE);
    return CreateWindowA("QRNAppClass", app->name, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                         rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
}

LRESULT Win_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        // The cursor clip is shared by the whole desktop, so it is lifted before the window
        // disappears.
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
    case WM_HOTKEY:
        return 0;
    case WM_ACTIVATE:
        g_shell.active = wParam != 0 ? 1 : 0;
        return 0;
    case WM_ACTIVATEAPP:
        // Input devices follow the activation of the whole application, while the frame loop
        // follows that of this window through WM_ACTIVATE.
        DInput_SetAcquired(wParam != 0 ? 1 : 0);
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
        // Returning without the default handling keeps the screen saver from starting.
        if (wParam == SC_SCREENSAVE)
            return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_LBUTTONDOWN:
        g_shell.leftButton = 1;
        return 0;
    case WM_LBUTTONUP:
        g_shell.leftButton = 0;
        return 0;
    case WM_RBUTTONDOWN:
        g_shell.rightButton = 1;
        return 0;
    case WM_RBUTTONUP:
        g_shell.rightButton = 0;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void Win_SetKeyboardHook(int32_t remove)
{
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version))
        return;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, remove ? 0 : 1, &g_shell.screenSaverValue, 0);
    } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        // The handle tests make repeated calls harmless: a second install keeps the first hook,
        // and a second removal does nothing.
        if (!remove && !g_shell.keyboardHook) {
            // Thread 0 makes the hook system-wide. Windows calls a low-level hook in the context
            // of the thread that installed it, so that thread must keep processing messages or
            // keystrokes are delayed.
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
        // The event carries a flag for Alt but none for Ctrl, so Ctrl is asked for separately; the
        // top bit, which makes the value negative, means the key is down.
        const bool control = GetAsyncKeyState(VK_CONTROL) < 0;
        const DWORD vk = key->vkCode;
        // A nonzero return swallows the key. Tab with Alt held stops here, while Tab alone goes on
        // to the next hook.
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
    // The class stays registered, so a second call in the same process fails here and returns 0.
    if (!RegisterClassA(&c))
        return 0;
    HDC screen = GetDC(nullptr);
    const int width = GetDeviceCaps(screen, HORZRES);
    const int height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);
    g_shell.blankWindow = CreateWindowExA(WS_EX_TOPMOST, "Blank", "Blank", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                          height, nullptr, nullptr, instance, nullptr);
    return g_shell.blankWindow ? 1 : 0;
}

LRESULT Win_BlankWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        const HDC dc{static_cast<uint32_t>(wParam)};
        const RECT all{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
        // The class has no background brush, so the black has to be painted by hand.
        FillRect(dc, &all, ToBrush(GetStockObject(BLACK_BRUSH)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Win_PumpMessages()
{
    if (!g_shell.blankWindow)
        return;
    MSG msg{};
    // Filtering by the cover's handle leaves messages for the main window in the queue.
    while (PeekMessageA(&msg, g_shell.blankWindow, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

uint32_t Win_GetTimeMs()
{
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    // Each raised period must be matched by timeEndPeriod with the same value. The clock wraps
    // after about 49.7 days, so compare times by unsigned subtraction: 0x10 minus 0xFFFFFFF0 still
    // gives 32 ms.
    timeBeginPeriod(caps.wPeriodMin);
    const uint32_t now = timeGetTime();
    timeEndPeriod(caps.wPeriodMin);
    return now;
}

char** Win_GetArgs(int32_t* count)
{
    if (count != nullptr)
        *count = g_shell.wordCount;
    // This is the shell's own array, not a copy, so a word consumed by one caller is gone for the
    // others.
    return g_shell.words;
}

int32_t Win_IsPAL()
{
    return g_shell.pal;
}

int32_t Win_GetLanguageOption()
{
    return g_shell.language;
}

HWND Win_GetWindow()
{
    return g_shell.mainWindow.window;
}

BOOL Win_DestroyWindow()
{
    // DestroyWindow sends WM_DESTROY before it returns, so the window procedure removes the
    // keyboard hook and posts the quit message during this call. It works only on the thread that
    // created the window.
    return DestroyWindow(g_shell.mainWindow.window);
}

void Win_Terminate()
{
    ExitProcess(0);
}

GrMemoryFunctions* Win_GetRendererMemoryFunctions()
{
    // The table lives in the static shell record, so the returned pointer stays valid and is the
    // same on each call.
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

const char* Win_GetDiscPath()
{
    return "";
}

int32_t Win_IsMouseButtonDown(int32_t button)
{
    // A button index other than 0 or 1 reads as not pressed.
    return button == 0 ? g_shell.leftButton : button == 1 ? g_shell.rightButton : 0;
}
