/*
 * Plays a movie file through a DirectShow filter graph and blocks the caller until it ends.
 * Movie_PlayByName looks for the file and hands it to PlayCutscene, which makes a window, starts
 * COM, builds the graph, runs it and takes it down again. The steps share g_movie, so one movie
 * can play at a time, and the window and graph must exist before Movie_Run. Keys reach the window
 * procedure through the messages pumped inside that loop, and a skip key clears the flag that
 * keeps it going.
 */
#include "engine/shell/movie.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "engine/core/gamelog.h"
#include "engine/shell/streamsound.h"
#include "engine/shell/win.h"
#include "platform/dshow/dshow.h"

namespace {

constexpr const char* kClassName = "Vost2006 Movie Player";
constexpr const char* kErrorCaption = "PlayCutscene Error";

// The movie being played; lives for one PlayCutscene.
struct MoviePlayer {
    HWND window;
    IGraphBuilder* graph;
    IMediaControl* control;
    IVideoWindow* video;
    IMediaEventEx* events;
    // Keeps the loop in Movie_Run going; an end event or Movie_Stop clears it.
    int32_t playing;
};

MoviePlayer g_movie;
int32_t g_skipped; // set by a skip key, for the process

// A result as the 32-bit word the messages print (long is wider here).
unsigned long Code(HRESULT hr) { return static_cast<uint32_t>(hr); }

// Accepts null and leaves null behind, so Movie_Release can run on a half-built player or twice in
// a row.
template <class T>
void ReleaseInterface(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Takes messages for the movie window alone; those of other windows stay queued for
// Win_PumpMessages.
void PumpMovieWindow()
{
    MSG msg{};
    while (g_movie.window && PeekMessageA(&msg, g_movie.window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

void Movie_ShowError(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MessageBoxA(nullptr, text, kErrorCaption, MB_OK);
}

int32_t Movie_WasSkipped() { return g_skipped; }

// WM_DESTROY is answered without posting a quit message, so the end of the movie window does not
// end the program's message loop. A skip key records the skip before it stops the graph, because
// PlayCutscene reads g_skipped once Movie_Run is back.
LRESULT Movie_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) return 0;
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_SPACE)) {
        g_skipped = 1;
        Movie_Stop();
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Works before a graph exists, as the control may still be null. The loop in Movie_Run notices the
// cleared flag at its next test; the posted WM_CLOSE is handled when the window's messages are
// next pumped.
void Movie_Stop()
{
    if (g_movie.control != nullptr) g_movie.control->Stop();
    g_movie.playing = 0;
    PostMessageA(g_movie.window, WM_CLOSE, 0, 0);
}

HWND Movie_CreateWindow(HINSTANCE instance, const char* path)
{
    WNDCLASSA c{};
    c.lpfnWndProc = Movie_WindowProc;
    c.hInstance = instance;
    c.lpszClassName = kClassName;
    RegisterClassA(&c);
    char title[1024];
    std::snprintf(title, sizeof title, "%s: %s", kClassName, path);
    // The window has no size and no visible style: it is there to receive messages, while the
    // picture appears in the graph's own video window.
    g_movie.window = CreateWindowA(kClassName, title, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    return g_movie.window;
}

// Creates the graph and asks it for the three other interfaces, each of which holds a reference of
// its own. On failure it shows the message and releases everything itself, window included, so the
// caller must not do so again.
HRESULT Movie_CreateGraph(HINSTANCE instance)
{
    void* out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &out);
    if (FAILED(hr)) {
        Movie_ShowError(
            "FAILED(hr=0x%x) in CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC, IID_IGraphBuilder, "
            "(void **)&pGB)\n",
            static_cast<unsigned>(hr));
        Movie_Release(instance);
        return hr;
    }
    g_movie.graph = static_cast<IGraphBuilder*>(out);
    const struct {
        const IID* iid;
        void** slot;
        const char* message;
    } steps[] = {
        {&IID_IMediaControl, reinterpret_cast<void**>(&g_movie.control),
         "FAILED(hr=0x%x) in pGB->QueryInterface(IID_IMediaControl, (void **)&pMC)\n"},
        {&IID_IVideoWindow, reinterpret_cast<void**>(&g_movie.video),
         "FAILED(hr=0x%x) in pGB->QueryInterface(IID_IVideoWindow, (void **)&pVW)\n"},
        {&IID_IMediaEventEx, reinterpret_cast<void**>(&g_movie.events),
         "FAILED(hr=0x%x) in pGB->QueryInterface(IID_IMediaEventEx, (void **)&pME)\n"},
    };
    for (const auto& step : steps) {
        hr = g_movie.graph->QueryInterface(*step.iid, step.slot);
        if (FAILED(hr)) {
            Movie_ShowError(step.message, static_cast<unsigned>(hr));
            Movie_Release(instance);
            return hr;
        }
    }
    return S_OK;
}

// The window goes after the interfaces, since the video window sends its messages there, and
// before the class, since a class with a living window cannot be unregistered.
void Movie_Release(HINSTANCE instance)
{
    ReleaseInterface(g_movie.graph);
    ReleaseInterface(g_movie.control);
    ReleaseInterface(g_movie.video);
    ReleaseInterface(g_movie.events);
    if (g_movie.window) DestroyWindow(g_movie.window);
    g_movie.window = nullptr;
    UnregisterClassA(kClassName, instance);
}

HRESULT Movie_Run(const char* path, HINSTANCE)
{
    // Render the file.
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    // The size counts the terminator, as the source length is -1. A failed conversion gives 0, and
    // the single zero element then makes the path an empty string.
    std::vector<WCHAR> wide(static_cast<size_t>(wideSize > 0 ? wideSize : 1), 0);
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), wideSize);
    HRESULT hr = g_movie.graph->RenderFile(wide.data(), nullptr);
    if (FAILED(hr)) {
        Movie_ShowError("Failed(0x%08lx) in RenderFile(%s)!\r\n", Code(hr), path);
        return hr;
    }
    // Key presses on the video window are passed on to the movie window, which is how
    // Movie_WindowProc gets to see the skip keys.
    hr = g_movie.video->put_MessageDrain(g_movie.window);
    if (FAILED(hr)) {
        Movie_ShowError(
            "Failed(0x%08lx) to set message drain for %s.\r\n\r\nThis sample is designed to play videos, but "
            "the file selected has no video component.",
            Code(hr), path);
        return hr;
    }

    // Full screen, in front of everything.
    HDC dc = GetDC(nullptr);
    // Applied from top to bottom until one fails. The setters share one signature, so a member
    // pointer and a value describe each step; the screen size is read here, while the device
    // context is still held.
    const struct {
        HRESULT (IVideoWindow::*set)(LONG);
        LONG value;
        const char* message;
    } window[] = {
        {&IVideoWindow::put_WindowStyle, static_cast<LONG>(WS_POPUP),
         "FAILED(hr=0x%x) in pVW->put_WindowStyle(WS_POPUP)\n"},
        {&IVideoWindow::put_WindowStyleEx, static_cast<LONG>(WS_EX_TOPMOST),
         "FAILED(hr=0x%x) in pVW->put_WindowStyleEx(WS_EX_TOPMOST)\n"},
        {&IVideoWindow::put_Left, 0, "FAILED(hr=0x%x) in pVW->put_Left(0)\n"},
        {&IVideoWindow::put_Top, 0, "FAILED(hr=0x%x) in pVW->put_Top(0)\n"},
        {&IVideoWindow::put_Width, GetDeviceCaps(dc, HORZRES),
         "FAILED(hr=0x%x) in pVW->put_Width(GetDeviceCaps(dc, HORZRES))\n"},
        {&IVideoWindow::put_Height, GetDeviceCaps(dc, VERTRES),
         "FAILED(hr=0x%x) in pVW->put_Height(GetDeviceCaps(dc, VERTRES))\n"},
    };
    for (const auto& step : window) {
        hr = (g_movie.video->*step.set)(step.value);
        if (FAILED(hr)) {
            Movie_ShowError(step.message, static_cast<unsigned>(hr));
            ReleaseDC(nullptr, dc);
            return hr;
        }
    }
    ReleaseDC(nullptr, dc);

    hr = g_movie.control->Pause();
    if (FAILED(hr)) {
        Movie_ShowError("Failed(%08lx) in Pause()!\r\n", Code(hr));
        return hr;
    }
    hr = g_movie.control->Run();
    if (FAILED(hr)) {
        Movie_ShowError("Failed(%08lx) in Run()!\r\n", Code(hr));
        return hr;
    }
    g_movie.playing = 1;

    // Play until completion, an abort or a skip key.
    while (g_movie.playing) {
        LONG code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        // A timeout of 0 makes GetEvent return E_ABORT at once when no event waits. The sleeps of
        // 100 ms then pace the loop, so a skip key is noticed after about a tenth of a second.
        const HRESULT got = g_movie.events->GetEvent(&code, &p1, &p2, 0);
        if (got == E_ABORT) {
            Sleep(100);
        } else if (SUCCEEDED(got)) {
            // Event parameters may own memory, so each event fetched has to be freed, including
            // those the loop ignores.
            const HRESULT freed = g_movie.events->FreeEventParams(code, p1, p2);
            if (FAILED(freed)) Movie_ShowError("Failed(%08lx) to free event params (%s)!\r\n", Code(freed), path);
            // Completion ends the movie, and so does a graph that aborted
            // (by the user or on an error): it sends nothing after that.
            if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT)
                g_movie.playing = 0;
            else
                Sleep(100);
        } else {
            Sleep(100);
        }
        PumpMovieWindow();
        if (g_movie.video != nullptr) g_movie.video->SetWindowForeground(OATRUE);
        Win_PumpMessages();
    }
    return hr;
}

HRESULT PlayCutscene(const char* path, HINSTANCE instance)
{
    if (!Movie_CreateWindow(instance, path)) return E_FAIL;
    HRESULT hr = CoInitialize(nullptr);
    // A failed CoInitialize must not be paired with CoUninitialize, hence the early return.
    if (FAILED(hr)) {
        Movie_Release(instance);
        return hr;
    }
    hr = Movie_CreateGraph(instance);
    if (SUCCEEDED(hr)) {
        hr = Movie_Run(path, instance);
        // Only a result of 0 is turned into 1, so an error code survives a skip.
        if (hr == 0 && g_skipped) hr = 1;
        Movie_Release(instance);
    }
    // Comes after the interfaces are released on both paths, because COM objects must not be used
    // once COM is shut down.
    CoUninitialize();
    return hr;
}

// Tries the places in table order and plays the first file found; a failure to play it does not
// lead on to the next place. A null name is treated as an empty one.
HRESULT Movie_PlayByName(const char* name)
{
    const char* shown = name != nullptr ? name : "";
    char video[MAX_PATH];
    std::snprintf(video, sizeof video, "VIDEO\\%s", shown);
    static const struct {
        int32_t disc, parent;
    } kPlaces[] = {{0, 0}, {0, 1}, {1, 0}};
    char path[MAX_PATH];
    for (const auto& place : kPlaces) {
        if (StreamSound_FindFile(path, video, "mpg", place.disc, place.parent)) {
            const MainWindowInfo* info = Win_GetMainWindowInfo();
            GameLog_Print("film start %s", shown);
            const HRESULT result = PlayCutscene(path, info != nullptr ? info->instance : HINSTANCE{});
            GameLog_Print("film end %s %s", shown, result == 0 ? "completed" : result == 1 ? "skipped" : "failed");
            return result;
        }
    }
    GameLog_Print("film missing %s", shown);
    return 0;
}
