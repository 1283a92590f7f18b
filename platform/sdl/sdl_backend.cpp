// The SDL2 back end: one real window standing for the program's main window,
// SDL events turned into window events, frames copied straight into the
// window's surface (no renderer, so no GL driver and its threads for a frame
// drawn on the processor), presents paced to the display, message boxes drawn
// by the back end, the real clock.
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/port/port_local.h"
#include "platform/sdl/sdl_local.h"
#include "platform/win32/dialog.h"
#include "platform/win32/win32.h"

namespace plat::detail {
namespace {

int KeyCodeOf(SDL_Scancode scancode, int* virtualKey)
{
    // Names as the input layer's key table spells them, from SDL's key names.
    static const struct {
        SDL_Scancode scancode;
        const char* name;
    } kMap[] = {
        {SDL_SCANCODE_ESCAPE, "Escape"},
        {SDL_SCANCODE_RETURN, "Return"},
        {SDL_SCANCODE_SPACE, "Space"},
        {SDL_SCANCODE_TAB, "Tab"},
        {SDL_SCANCODE_BACKSPACE, "Back"},
        {SDL_SCANCODE_LCTRL, "LControl"},
        {SDL_SCANCODE_RCTRL, "RControl"},
        {SDL_SCANCODE_LSHIFT, "LShift"},
        {SDL_SCANCODE_RSHIFT, "RShift"},
        {SDL_SCANCODE_LALT, "LMenu"},
        {SDL_SCANCODE_RALT, "RMenu"},
        {SDL_SCANCODE_LGUI, "LWin"},
        {SDL_SCANCODE_RGUI, "RWin"},
        {SDL_SCANCODE_UP, "Up"},
        {SDL_SCANCODE_DOWN, "Down"},
        {SDL_SCANCODE_LEFT, "Left"},
        {SDL_SCANCODE_RIGHT, "Right"},
        {SDL_SCANCODE_HOME, "Home"},
        {SDL_SCANCODE_END, "End"},
        {SDL_SCANCODE_PAGEUP, "Prior"},
        {SDL_SCANCODE_PAGEDOWN, "Next"},
        {SDL_SCANCODE_INSERT, "Insert"},
        {SDL_SCANCODE_DELETE, "Delete"},
        {SDL_SCANCODE_MINUS, "Minus"},
        {SDL_SCANCODE_EQUALS, "Equals"},
        {SDL_SCANCODE_LEFTBRACKET, "LBracket"},
        {SDL_SCANCODE_RIGHTBRACKET, "RBracket"},
        {SDL_SCANCODE_SEMICOLON, "Semicolon"},
        {SDL_SCANCODE_APOSTROPHE, "Apostrophe"},
        {SDL_SCANCODE_GRAVE, "Grave"},
        {SDL_SCANCODE_BACKSLASH, "Backslash"},
        {SDL_SCANCODE_COMMA, "Comma"},
        {SDL_SCANCODE_PERIOD, "Period"},
        {SDL_SCANCODE_SLASH, "Slash"},
        {SDL_SCANCODE_CAPSLOCK, "Capital"},
        {SDL_SCANCODE_PAUSE, "Pause"},
        {SDL_SCANCODE_KP_ENTER, "NumPadEnter"},
        {SDL_SCANCODE_KP_PLUS, "Add"},
        {SDL_SCANCODE_KP_MINUS, "Subtract"},
        {SDL_SCANCODE_KP_MULTIPLY, "Multiply"},
        {SDL_SCANCODE_KP_DIVIDE, "Divide"},
        {SDL_SCANCODE_KP_PERIOD, "Decimal"},
        {SDL_SCANCODE_KP_0, "Numpad0"},
        {SDL_SCANCODE_KP_1, "Numpad1"},
        {SDL_SCANCODE_KP_2, "Numpad2"},
        {SDL_SCANCODE_KP_3, "Numpad3"},
        {SDL_SCANCODE_KP_4, "Numpad4"},
        {SDL_SCANCODE_KP_5, "Numpad5"},
        {SDL_SCANCODE_KP_6, "Numpad6"},
        {SDL_SCANCODE_KP_7, "Numpad7"},
        {SDL_SCANCODE_KP_8, "Numpad8"},
        {SDL_SCANCODE_KP_9, "Numpad9"},
    };
    char name[8] = {};
    const char* use = nullptr;
    for (const auto& m : kMap)
        if (m.scancode == scancode) use = m.name;
    if (!use) {
        if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
            name[0] = static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
            use = name;
        } else if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
            name[0] = scancode == SDL_SCANCODE_0 ? '0' : static_cast<char>('1' + (scancode - SDL_SCANCODE_1));
            use = name;
        } else if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
            std::snprintf(name, sizeof name, "F%d", 1 + (scancode - SDL_SCANCODE_F1));
            use = name;
        }
    }
    int code = 0;
    *virtualKey = 0;
    if (use) KeyFromName(use, &code, virtualKey);
    return code;
}

class SdlBackend final : public Backend {
public:
    explicit SdlBackend(LayerState& state) : s_(state), start_(std::chrono::steady_clock::now()) {}
    ~SdlBackend() override
    {
        if (window_) SDL_DestroyWindow(window_);
        SdlPadsQuit();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Init()
    {
        // Window surfaces in the video driver's own memory (shared with the X
        // server), not textures of a renderer: a frame drawn on the processor
        // gains nothing from a GL driver, which on a software GL costs more than
        // the whole game idling.  SDL_FRAMEBUFFER_ACCELERATION in the
        // environment still overrides it.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        displayless_ = SdlDriverIsDisplayless(SDL_GetCurrentVideoDriver());
        SdlPadsInit(); // no controllers without it; the window still works
        SDL_DisableScreenSaver();
        return true;
    }

    const char* Name() const override { return "sdl"; }

    DWORD ClockMs() override
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        return s_.options.clockStartMs + static_cast<DWORD>(ms.count());
    }

    void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    void ScreenSize(int* width, int* height) override
    {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            *width = mode.w;
            *height = mode.h;
        } else {
            *width = s_.options.screenWidth;
            *height = s_.options.screenHeight;
        }
    }

    // Only the main window gets a real window; covering and movie windows
    // stay virtual.
    void WindowChanged(const WindowView& view) override
    {
        if (view.window != MainWindow()) return;
        main_ = view.window;
        const int w = std::max<LONG>(1, view.client.right - view.client.left);
        const int h = std::max<LONG>(1, view.client.bottom - view.client.top);
        if (!window_ && view.visible) {
            window_ = SDL_CreateWindow(view.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                       (view.style & WS_CAPTION) == WS_CAPTION ? 0 : SDL_WINDOW_BORDERLESS);
            if (mode_.fullScreen) ApplyDisplayMode();
            return;
        }
        if (!window_) return;
        if (mode_.fullScreen) {
            // The window's own size and frame do not matter while it covers the
            // display; they come back when it returns to windowed.
            if (view.visible)
                SDL_ShowWindow(window_);
            else
                SDL_HideWindow(window_);
            return;
        }
        SDL_SetWindowBordered(window_, (view.style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(window_, &cw, &ch);
        if (cw != w || ch != h) {
            applying_ = true;
            SDL_SetWindowSize(window_, w, h);
            applying_ = false;
        }
        if (view.visible)
            SDL_ShowWindow(window_);
        else
            SDL_HideWindow(window_);
    }

    void WindowDestroyed(HWND window) override
    {
        if (window != main_ || !window_) return;
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        main_ = nullptr;
        fullScreen_ = false;
    }

    void PumpEvents() override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e)) Translate(e);
    }

    bool WaitForEvents() override
    {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 100)) Translate(e);
        return true;
    }

    // The frame goes into the window's surface: row by row when it has the
    // window's size and format (the usual case), else converted and scaled by
    // SDL, full screen keeping the frame's shape with black bars around.
    void Present(HWND, const FramePtr& framePtr, bool vsync) override
    {
        const Frame& frame = *framePtr;
        SDL_Surface* target = window_ ? SDL_GetWindowSurface(window_) : nullptr;
        if (!target || frame.width <= 0 || frame.height <= 0) return;
        // The frame's alpha byte is no part of the picture: read as XRGB when the
        // window's surface is XRGB, the copy needs no conversion.
        const Uint32 format =
            target->format->format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(frame.pixels.data()), frame.width, frame.height, 32, frame.width * 4, format);
        if (!source) return;
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        if (frame.width == target->w && frame.height == target->h) {
            SDL_BlitSurface(source, nullptr, target, nullptr);
        } else {
            SDL_Rect place{0, 0, target->w, target->h};
            if (fullScreen_) {
                const double scale = std::min(static_cast<double>(target->w) / frame.width,
                                              static_cast<double>(target->h) / frame.height);
                place.w = std::max(1, static_cast<int>(frame.width * scale));
                place.h = std::max(1, static_cast<int>(frame.height * scale));
                place.x = (target->w - place.w) / 2;
                place.y = (target->h - place.h) / 2;
                SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            }
            SDL_BlitScaled(source, nullptr, target, &place);
        }
        SDL_FreeSurface(source);
        if (vsync) PaceToDisplay();
        SDL_UpdateWindowSurface(window_);
    }

    // Full screen is the desktop-sized window with the frame scaled to it
    // (aspect kept, bars around), so no real mode switch happens and
    // switching back is instant.
    void SetDisplayMode(HWND window, const DisplayMode& mode) override
    {
        if (window && MainWindow() && window != MainWindow()) return;
        mode_ = mode;
        if (window_) ApplyDisplayMode();
    }

    void FramePresented() override { PumpEvents(); }

    // Drawn by the back end: SDL's own boxes under X11 land partly off screen
    // beside a window, stay deaf to the keyboard without a window manager and
    // never wrap their text.
    int ShowMessageBox(const char* caption, const char* text, UINT style, int defaultButton) override
    {
        // Nobody could see it (its text is on stderr): the default answers,
        // as in a headless run, instead of a box waiting for ever.
        if (displayless_) return defaultButton;
        SDL_Rect screen{0, 0, s_.options.screenWidth, s_.options.screenHeight};
        SDL_GetDisplayUsableBounds(window_ ? std::max(0, SDL_GetWindowDisplayIndex(window_)) : 0, &screen);
        MessageBox box = LayOutMessageBox(caption, text, style, defaultButton, screen.w, screen.h);
        const int chosen = RunMessageBox(box, window_);
        return chosen ? chosen : defaultButton;
    }

    void OpenUrl(const char* url) override
    {
#if SDL_VERSION_ATLEAST(2, 0, 14)
        if (std::getenv("VOST_OPEN_URLS")) SDL_OpenURL(url);
#else
        (void)url;
#endif
    }

    void CursorChanged(bool visible, bool clipped) override
    {
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
        if (window_) SDL_SetWindowGrab(window_, clipped ? SDL_TRUE : SDL_FALSE);
    }

    // A dialog in a window of its own, drawn by the platform, over the
    // others and centred on the display of the program's window; the keys
    // are its while it is shown (the window takes the input focus, as there
    // may be no window manager to give it).
    void ShowDialog(HWND dialog, const char* title, const FramePtr& picture, int clientX, int clientY) override
    {
        DialogWindow* d = FindDialog(dialog);
        if (!d) {
            const int display = window_ ? std::max(0, SDL_GetWindowDisplayIndex(window_)) : 0;
            SDL_Window* w = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                                             SDL_WINDOWPOS_CENTERED_DISPLAY(display), picture->width,
                                             picture->height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
            if (!w) return;
            dialogs_.push_back({dialog, w, clientX, clientY, picture});
            d = &dialogs_.back();
            if (dialogs_.size() == 1) {
                cursorBefore_ = SDL_ShowCursor(SDL_QUERY);
                SDL_ShowCursor(SDL_ENABLE);
            }
            SDL_RaiseWindow(w);
            SDL_SetWindowInputFocus(w);
        }
        d->picture = picture;
        d->clientX = clientX;
        d->clientY = clientY;
        ShowDialogPicture(*d);
    }

    void HideDialog(HWND dialog) override
    {
        for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
            if (it->dialog != dialog) continue;
            SDL_DestroyWindow(it->window);
            dialogs_.erase(it);
            if (!dialogs_.empty()) {
                SDL_SetWindowInputFocus(dialogs_.back().window);
                return;
            }
            SDL_ShowCursor(cursorBefore_);
            for (SDL_Event& e : deferred_) SDL_PushEvent(&e);
            deferred_.clear();
            quitting_ = false;
            return;
        }
    }

    // Without a display the dialog takes its default at once.  A quit that
    // came while dialogs are shown ends them one by one, the innermost
    // first, with the result 0 that their own way out (the device dialog's
    // "E&xit") gives: the program then goes on as after that.
    bool WaitForDialogInput(HWND dialog, const FramePtr&) override
    {
        if (displayless_) return false;
        if (!quitting_) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 100)) Translate(e);
            PumpEvents();
        }
        if (quitting_) EndDialog(dialog, 0);
        return true;
    }

    void DialogEnded(int, const std::string&, std::intptr_t, const std::vector<std::string>&) override {}
    void ProcessEnding() override {}

private:
    struct DialogWindow {
        HWND dialog;
        SDL_Window* window;
        int clientX, clientY; // the client area's top left in the picture
        FramePtr picture;
    };

    DialogWindow* FindDialog(HWND dialog)
    {
        for (DialogWindow& d : dialogs_)
            if (d.dialog == dialog) return &d;
        return nullptr;
    }

    DialogWindow* DialogOfWindow(Uint32 windowId)
    {
        for (DialogWindow& d : dialogs_)
            if (SDL_GetWindowID(d.window) == windowId) return &d;
        return nullptr;
    }

    static void ShowDialogPicture(const DialogWindow& d)
    {
        SDL_Surface* surface = SDL_GetWindowSurface(d.window);
        if (!surface || !d.picture) return;
        ShowPixels(surface, d.picture->pixels.data(), d.picture->width, d.picture->height);
        SDL_UpdateWindowSurface(d.window);
    }

    // While dialogs are shown the innermost takes the mouse (positions in its
    // client area); closing its window is its cancel command.  Mouse and
    // window events of other windows wait meanwhile; keys go through as
    // usual (the window family hands them to the dialog).
    bool TranslateForDialog(const SDL_Event& e)
    {
        if (dialogs_.empty()) return false;
        DialogWindow& top = dialogs_.back();
        Event ev;
        switch (e.type) {
        // SIGTERM, SIGINT (SDL turns both into a quit) or the session ending:
        // the dialogs are cancelled, and the quit reaches the program once
        // the last one is gone.
        case SDL_QUIT:
            quitting_ = true;
            deferred_.push_back(e);
            return true;
        case SDL_WINDOWEVENT:
            if (DialogWindow* d = DialogOfWindow(e.window.windowID)) {
                if (e.window.event == SDL_WINDOWEVENT_CLOSE && d == &top) PostMessageA(top.dialog, WM_CLOSE, 0, 0);
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED) ShowDialogPicture(*d);
            } else {
                deferred_.push_back(e);
            }
            return true;
        case SDL_MOUSEMOTION:
            if (e.motion.windowID != SDL_GetWindowID(top.window)) return true;
            ev.kind = Event::kMouseMove;
            ev.x = e.motion.x - top.clientX;
            ev.y = e.motion.y - top.clientY;
            ApplyEvent(ev);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID != SDL_GetWindowID(top.window) || e.button.button != SDL_BUTTON_LEFT) return true;
            ev.kind = Event::kMouseButton;
            ev.button = 0;
            ev.down = e.type == SDL_MOUSEBUTTONDOWN;
            ev.x = e.button.x - top.clientX;
            ev.y = e.button.y - top.clientY;
            ApplyEvent(ev);
            return true;
        default: return false;
        }
    }

    void Translate(const SDL_Event& e)
    {
        if (TranslateForDialog(e)) return;
        Event ev;
        switch (e.type) {
        case SDL_QUIT:
            ev.kind = Event::kClose;
            ApplyEvent(ev);
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: ev.kind = Event::kClose; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = Event::kActivate; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: ev.kind = Event::kDeactivate; break;
            case SDL_WINDOWEVENT_MINIMIZED: ev.kind = Event::kMinimise; break;
            case SDL_WINDOWEVENT_RESTORED: ev.kind = Event::kRestore; break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // Size changes of a full-screen switch are not the user
                // resizing, nor is a size the window already has.
                if (applying_ || fullScreen_ || SameClientSize(e.window.data1, e.window.data2)) return;
                ev.kind = Event::kResize;
                ev.width = e.window.data1;
                ev.height = e.window.data2;
                break;
            default: return;
            }
            ApplyEvent(ev);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.repeat) return;
            ev.kind = Event::kKey;
            ev.down = e.type == SDL_KEYDOWN;
            ev.keyCode = KeyCodeOf(e.key.keysym.scancode, &ev.virtualKey);
            if (ev.keyCode || ev.virtualKey) ApplyEvent(ev);
            break;
        case SDL_MOUSEMOTION:
            ev.kind = Event::kMouseMove;
            ev.x = e.motion.x;
            ev.y = e.motion.y;
            ApplyEvent(ev);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) return;
            ev.kind = Event::kMouseButton;
            ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : 1;
            ev.down = e.type == SDL_MOUSEBUTTONDOWN;
            ev.x = e.button.x;
            ev.y = e.button.y;
            ApplyEvent(ev);
            break;
        default: SdlPadEvent(e); break;
        }
    }

    static bool SameClientSize(int width, int height)
    {
        RECT r{};
        HWND main = MainWindow();
        return main && GetClientRect(main, &r) && r.right - r.left == width && r.bottom - r.top == height;
    }

    void ApplyDisplayMode()
    {
        applying_ = true;
        if (mode_.fullScreen) {
            if (!fullScreen_) SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            fullScreen_ = true;
        } else if (fullScreen_) {
            SDL_SetWindowFullscreen(window_, 0);
            if (windowedW_ > 0 && windowedH_ > 0) SDL_SetWindowSize(window_, windowedW_, windowedH_);
            fullScreen_ = false;
        }
        applying_ = false;
    }

    // A window surface has no vertical blank to wait for, so a present that
    // asks for one waits for the next period of the display's refresh rate.
    void PaceToDisplay()
    {
        int hz = mode_.fullScreen && mode_.refreshHz > 0 ? mode_.refreshHz : 0;
        SDL_DisplayMode display;
        if (hz == 0 && SDL_GetCurrentDisplayMode(0, &display) == 0) hz = display.refresh_rate;
        if (hz <= 0) hz = 60;
        const auto period = std::chrono::nanoseconds(1000000000LL / hz);
        const auto now = std::chrono::steady_clock::now();
        if (nextBlank_ < now - period) nextBlank_ = now; // long pause: start over
        if (nextBlank_ > now) std::this_thread::sleep_until(nextBlank_);
        nextBlank_ += period;
    }

    LayerState& s_;
    std::chrono::steady_clock::time_point start_;
    DisplayMode mode_;
    bool fullScreen_ = false;
    int windowedW_ = 0, windowedH_ = 0;
    std::chrono::steady_clock::time_point nextBlank_{};
    SDL_Window* window_ = nullptr;
    HWND main_;
    bool applying_ = false;
    bool displayless_ = false; // the video driver shows nothing (SdlDriverIsDisplayless)
    bool quitting_ = false;    // a quit came while dialogs are shown
    std::vector<DialogWindow> dialogs_; // innermost last
    std::vector<SDL_Event> deferred_;   // other windows' events while dialogs are shown
    int cursorBefore_ = SDL_ENABLE;
};

} // namespace

std::unique_ptr<Backend> CreateSdlBackend(LayerState& state)
{
    auto backend = std::make_unique<SdlBackend>(state);
    if (!backend->Init()) return nullptr;
    return backend;
}

// A display is there when an X11 or Wayland session is, and SDL was not told
// to use its dummy video driver.
bool SdlDisplayAvailable()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") == 0) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace plat::detail
