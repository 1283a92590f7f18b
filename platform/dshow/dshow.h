// The DirectShow look-alike for full-screen movies: a filter graph object
// with its graph-builder, media-control, video-window, media-event and
// media-position interfaces, playing films (MPEG-1 system streams of MPEG-1
// video and audio, see film.h) on the layer clock.
//
// RenderFile checks the whole film first and refuses a file that is
// missing (0x80070002), not an MPEG-1 system stream of those streams
// (VFW_E_UNSUPPORTED_STREAM) or broken: cut short or damaged
// (VFW_E_INVALID_FILE_FORMAT).  A film without pictures has no video
// window: every IVideoWindow call answers E_NOINTERFACE.
//
// While the graph runs, its picture of the moment is presented on the main
// window, stretched over the video window's rectangle (put_Width x
// put_Height; the film's own size until they are set), each time it
// changes: when the program asks for events, brings the video window
// forward, or sleeps (the family cuts sleeps at 10 ms steps for it).  Its
// sound goes into the sound family's mixer, which opens the output for it
// when no sound device is there.  EC_COMPLETE comes once the film's length
// has played; EC_ERRORABORT if decoding breaks down.
//
// SetWindowForeground(OATRUE) gives the keyboard focus to the
// message-drain window (the video window stands in front of the program),
// so key messages reach the drain; releasing the graph gives the focus
// back.
//
// Script verbs:
//   movie length <seconds>     films rendered from now on complete after
//                              this long instead of their own length (the
//                              last picture stays)
//   movie complete             the running movie completes now
//   movie abort                the running movie sends EC_USERABORT
//   movie error                the running movie sends EC_ERRORABORT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/com.h"

extern const CLSID CLSID_FilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IVideoWindow;
extern const IID IID_IMediaEventEx;
extern const IID IID_IMediaPosition;

using OAHWND = HWND;
using OAEVENT = LONG;
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;
using REFTIME = double;

inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;

inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

class IGraphBuilder : public IUnknown {
public:
    // Builds the graph that plays the file (UTF-16 path); the play list is
    // not used and must be null.
    virtual HRESULT RenderFile(const WCHAR* file, const WCHAR* playList) = 0;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
};

class IVideoWindow : public IUnknown {
public:
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT put_WindowStyleEx(LONG style) = 0;
    virtual HRESULT put_Left(LONG left) = 0;
    virtual HRESULT put_Top(LONG top) = 0;
    virtual HRESULT put_Width(LONG width) = 0;
    virtual HRESULT put_Height(LONG height) = 0;
    virtual HRESULT SetWindowForeground(LONG focus) = 0;
};

class IMediaEventEx : public IUnknown {
public:
    // The next event, waiting at most `timeoutMs` (0: none); E_ABORT when
    // there is none.
    virtual HRESULT GetEvent(LONG* code, std::intptr_t* param1, std::intptr_t* param2, LONG timeoutMs) = 0;
    virtual HRESULT FreeEventParams(LONG code, std::intptr_t param1, std::intptr_t param2) = 0;
};

class IMediaPosition : public IUnknown {
public:
    // Seconds the film lasts, and seconds played (0 after Stop).
    virtual HRESULT get_Duration(REFTIME* length) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* position) = 0;
};

// What tests use to steer and watch the movie family.
namespace plat::movie {

// Length of films rendered from now on (below 0: their own length).
void SetLength(double seconds);
// The next call of the named method ("RenderFile", "put_MessageDrain",
// "put_WindowStyle", "Run", "Pause", "CoCreateInstance", "QueryInterface"
// ...) fails with `result`, once.
void FailNext(const std::string& method, HRESULT result);
// Files rendered so far (as their UTF-8 path) and the graphs still alive.
const std::vector<std::string>& RenderedFiles();
int LiveGraphs();
// Balance of CoInitialize / CoUninitialize.
int ComInitCount();

} // namespace plat::movie
