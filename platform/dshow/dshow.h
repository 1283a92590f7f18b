// The DirectShow look-alike for full-screen movies: a filter graph object
// with its graph-builder, media-control, video-window and media-event
// interfaces.  Nothing is decoded: a file that opens "plays" for the movie
// length (0 unless a script or a test sets one; see below), during which the
// SDL back end shows black frames on the main window.  The graph then sends
// EC_COMPLETE.  RenderFile fails only when the file cannot be opened.
//
// While the graph runs, SetWindowForeground(OATRUE) gives the keyboard focus
// to the message-drain window (the video window stands in front of the
// program), so key messages reach the drain; releasing the video window
// gives the focus back.
//
// Script verbs:
//   movie length <seconds>     movies rendered from now on last this long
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

// What tests use to steer and watch the movie family.
namespace plat::movie {

// Length of movies rendered from now on.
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
