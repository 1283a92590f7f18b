// Windows and their messages: classes, windows with styles and rectangles,
// the thread's message queue, activation and focus, the default procedure,
// message boxes, cursor, keyboard hooks and key state, screen-saver setting,
// GDI-lite, the shell's "open", and the entry of back-end events.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/port/port.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_local.h"

using plat::detail::Hook;
using plat::detail::Win32;
using plat::detail::Window;
using plat::detail::WindowClass;

namespace {

// The one cursor handle given out: LoadCursorA returns it for the arrow and SetCursor reports it
// as the previous cursor.
constexpr HCURSOR kArrowCursor{0x00010001u};
// One shared value stands for every device context, so GetDC allocates nothing and ReleaseDC has
// only to compare.
constexpr HDC kScreenDc{0x00DC0001u};
constexpr std::uint32_t kStockBase = 0x00B00000u;
constexpr int kDefaultX = 32, kDefaultY = 32, kDefaultW = 640, kDefaultH = 480;

// The pointer leads into the handle table. Look the window up again after any call that can run a
// window procedure, since the procedure may create or destroy windows.
Window* Find(HWND h) { return Win32().windows.Get(h.value); }

// Packs two 16-bit halves, low word first: 640 and 480 give 0x01E00280. The masks keep a negative
// low value from spilling into the high half; -1 becomes 0xFFFF.
LPARAM MakeLParam(int lo, int hi)
{
    return static_cast<LPARAM>(static_cast<std::uint32_t>(lo & 0xFFFF) |
                               (static_cast<std::uint32_t>(hi & 0xFFFF) << 16));
}

// A window's edges stay within this distance of the screen's origin
// whatever a caller asks for (a size of 2^31 - 1, a position near the
// integer's end): a frame's width, the insets added to it and the
// difference of any two edges then fit a LONG with room to spare.
constexpr std::int64_t kEdgeLimit = std::int64_t{1} << 28;

// Takes 64 bits so that callers can add position and size before the cut; a sum done in int could
// overflow first.
LONG Edge(std::int64_t v) { return static_cast<LONG>(std::clamp(v, -kEdgeLimit, kEdgeLimit)); }

// A sum of window coordinates, cut to what a LONG holds.
LONG SaturatedSum(std::int64_t a, std::int64_t b)
{
    return static_cast<LONG>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

// The client area in screen coordinates. A 100 x 100 frame at the origin with just WS_CAPTION
// gives {3, 22, 97, 97}. A frame smaller than its insets gives right < left, so callers that need
// a size must clamp it. Menu bars are not counted.
RECT ClientOf(const Window& w)
{
    const RECT in = plat::detail::FrameInsets(w.style, false);
    return {w.frame.left + in.left, w.frame.top + in.top, w.frame.right - in.right, w.frame.bottom - in.bottom};
}

void NotifyBackend(HWND h)
{
    Window* w = Find(h);
    if (!w) return;
    // The view borrows the title's characters from the window record.
    plat::WindowView view{h, w->title.c_str(), w->style, w->exStyle, w->frame, ClientOf(*w), w->visible, !w->parent};
    plat::CurrentBackend().WindowChanged(view);
}

// Calls the procedure at once, past the queue. An unknown window answers 0, the same as a handler
// that returns 0. The handler may destroy the window, so callers must look it up again before
// touching its record.
LRESULT Send(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(h);
    if (!w || !w->procedure) return 0;
    WNDPROC procedure = w->procedure; // the record may move under the call
    return procedure(h, message, wParam, lParam);
}

// Time and cursor position are those of the moment of posting, not of reading. A null window makes
// a thread message, which only a peek with a null window finds.
void Post(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& s = Win32();
    MSG m{};
    m.hwnd = h;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = plat::CurrentBackend().ClockMs();
    m.pt = s.cursor;
    s.queue.push_back(m);
}

bool IsTopLevel(const Window& w) { return !w.parent; }

// Makes a top-level window the active one: the old one hears it lost
// activation, the application hears it became active when it was not.
void Activate(HWND h)
{
    auto& s = Win32();
    // Nothing is sent when the window is already active in an active application. If the
    // application was inactive, the same window still goes through and hears both messages.
    if (s.activeWindow == h && s.appActive) return;
    const HWND old = s.activeWindow;
    if (old && old != h && Find(old)) Send(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(h.value));
    const bool wasActive = s.appActive;
    // The state changes before the new window is told, so a handler that asks for the focus or
    // foreground window already sees itself.
    s.activeWindow = h;
    s.appActive = true;
    s.focusWindow = h;
    if (!wasActive) Send(h, WM_ACTIVATEAPP, TRUE, 0);
    Send(h, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(old.value));
}

// The application loses activation (another program is in front).
void DeactivateApp()
{
    auto& s = Win32();
    if (!s.appActive) return;
    const HWND old = s.activeWindow;
    // activeWindow is deliberately kept: GetForegroundWindow hides it while appActive is false,
    // and Activate uses appActive to decide whether WM_ACTIVATEAPP is due.
    s.appActive = false;
    s.focusWindow = nullptr;
    if (old && Find(old)) {
        Send(old, WM_ACTIVATE, WA_INACTIVE, 0);
        Send(old, WM_ACTIVATEAPP, FALSE, 0);
    }
}

void EraseBackground(HWND h) { Send(h, WM_ERASEBKGND, static_cast<WPARAM>(GetDC(h).value), 0); }

int DefaultButton(UINT style)
{
    static constexpr int kButtons[6][3] = {{IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
                                           {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                           {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
    // The low four bits choose the button set and bits 8-11 the default button, both cut to the
    // table. Style 0x104 picks row 4, column 1: IDNO. Rows with fewer than three buttons repeat
    // their last one, so a default beyond the set still names a real button.
    const UINT set = std::min<UINT>(style & 0x0F, 5);
    const UINT which = std::min<UINT>((style >> 8) & 0x0F, 2);
    return kButtons[set][which];
}

// The side-less virtual key Windows also reports for a left/right key.
int GenericKey(int vk)
{
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return 0;
    }
}

// The range test keeps keyDown from being read out of bounds; code 0 means no key.
bool KeyHeld(int vk) { return vk > 0 && vk < 256 && Win32().keyDown[vk] != 0; }

// Runs the low-level keyboard hooks, newest first; true when one swallowed
// the event.
bool RunKeyboardHooks(const KBDLLHOOKSTRUCT& event, WPARAM message)
{
    auto& s = Win32();
    HHOOK newest;
    std::uint64_t order = 0;
    s.hooks.ForEach([&](std::uint32_t h, Hook& hook) {
        if (hook.type == WH_KEYBOARD_LL && hook.order >= order) {
            order = hook.order;
            newest = HHOOK{h};
        }
    });
    // A default handle is null, so this is the case of no keyboard hook installed.
    if (!newest) return false;
    Hook* hook = s.hooks.Get(newest.value);
    // Copied out before the call, because the hook may remove itself or install another. It
    // reaches older hooks itself through CallNextHookEx; they are not called from here.
    HOOKPROC procedure = hook->procedure;
    return procedure(HC_ACTION, message, reinterpret_cast<LPARAM>(&event)) != 0;
}

void ApplyKey(const plat::Event& e)
{
    auto& s = Win32();
    const int vk = e.virtualKey;
    // The Alt key's own event counts as an Alt event too. The key state is updated further down,
    // so a press of Alt would not yet show as held here.
    const bool alt = KeyHeld(VK_MENU) || vk == VK_LMENU || vk == VK_RMENU;
    const UINT message = e.down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    // A key without a virtual code skips the hooks, the key state and the window message, but can
    // still reach the key listener by its keyCode.
    if (vk) {
        KBDLLHOOKSTRUCT event{};
        event.vkCode = static_cast<DWORD>(vk);
        event.scanCode = static_cast<DWORD>(e.keyCode);
        event.flags = (KeyHeld(VK_MENU) ? LLKHF_ALTDOWN : 0) | (e.down ? 0 : LLKHF_UP);
        event.time = plat::CurrentBackend().ClockMs();
        // A swallowed key never reaches the key state, the input devices or a window.
        if (RunKeyboardHooks(event, message)) return;
        s.keyDown[vk] = e.down ? 1 : 0;
        if (const int generic = GenericKey(vk)) {
            // Left and right codes are neighbours, left first. With both Shift keys down,
            // releasing the left finds the right still held, so VK_SHIFT stays down until both are
            // up.
            const int other = (vk == VK_LSHIFT || vk == VK_LCONTROL || vk == VK_LMENU) ? vk + 1 : vk - 1;
            s.keyDown[generic] = (e.down || s.keyDown[other]) ? 1 : 0;
        }
    }
    // A modal dialog takes the keys whichever window had the focus; the input
    // devices, which read the program's own window, do not see them (as
    // devices of the foreground level lose the keyboard to the dialog).  A
    // running movie's video window drains the keys otherwise.
    if (s.keyListener && e.keyCode && s.modalDialogs.empty()) s.keyListener(e.keyCode, e.down, s.keyListenerUser);
    const HWND drain = plat::detail::State().keyDrain;
    // The drain window may have been destroyed since it was set; then the keys go to the focus
    // window again.
    HWND to = drain && Find(drain) ? drain : s.focusWindow;
    if (!s.modalDialogs.empty()) {
        const HWND dialog = s.modalDialogs.back();
        const Window* w = Find(to);
        // Keys already meant for the dialog or one of its direct children keep their target;
        // anything else is turned to the innermost dialog.
        if (!w || (to != dialog && w->parent != dialog)) to = dialog;
    }
    if (vk && to && Find(to)) {
        // The Windows layout: repeat count 1 in the low word, key code in bits 16-23, and bits 30
        // and 31 set on release. Key code 0x1E gives 0x001E0001 when pressed and 0xC01E0001 when
        // released.
        const LPARAM lParam = static_cast<LPARAM>((static_cast<std::uint32_t>(e.keyCode & 0xFF) << 16) | 1u |
                                                  (e.down ? 0u : 0xC0000000u));
        // Windows get the side-less code, for example VK_SHIFT for VK_LSHIFT, while hooks above
        // see the sided one.
        Post(to, message, static_cast<WPARAM>(GenericKey(vk) ? GenericKey(vk) : vk), lParam);
    }
}

} // namespace

namespace plat::detail {

// Frame edges and caption of a window style, in the classic Windows metrics:
// a sizing frame 4 pixels, a dialog frame 3, a thin border 1; a caption
// (border + dialog frame) adds a 19-pixel title bar; a menu bar 19.
RECT FrameInsets(DWORD style, bool menu)
{
    // Tested from the widest edge down, since styles combine: WS_CAPTION with WS_THICKFRAME takes
    // 4, not 3, and without a menu yields {4, 23, 4, 4}.
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = 4;
    else if (style & WS_DLGFRAME)
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    // All bits of WS_CAPTION must be present. A plain test for non-zero would give a title bar to
    // a window with only a border or only a dialog frame.
    const int caption = (style & WS_CAPTION) == WS_CAPTION ? 19 : 0;
    return {edge, edge + caption + (menu ? 19 : 0), edge, edge};
}

} // namespace plat::detail

// ---------------------------------------------------------------------------
// Classes and windows
ATOM RegisterClassA(const WNDCLASSA* c)
{
    auto& s = Win32();
    if (!c || !c->lpszClassName || !*c->lpszClassName || !c->lpfnWndProc) {
        s.lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    bool duplicate = false;
    s.classes.ForEach([&](std::uint32_t, WindowClass& k) {
        // Class names are compared without regard to case here, in UnregisterClassA and in
        // CreateWindowExA; the three must agree or a class could be registered twice.
        if (strcasecmp(k.name.c_str(), c->lpszClassName) == 0) duplicate = true;
    });
    if (duplicate) {
        s.lastError = ERROR_CLASS_ALREADY_EXISTS;
        return 0;
    }
    WindowClass k;
    k.name = c->lpszClassName;
    k.style = c->style;
    k.procedure = c->lpfnWndProc;
    k.instance = c->hInstance;
    k.cursor = c->hCursor;
    const std::uint32_t h = s.classes.Add(std::move(k));
    // The atom is the slot number; it stays below 0xC000 as local atoms do.
    return static_cast<ATOM>(h & 0xFFFF);
}

BOOL UnregisterClassA(const char* name, HINSTANCE)
{
    auto& s = Win32();
    if (!name) return FALSE;
    std::uint32_t found = 0;
    s.classes.ForEach([&](std::uint32_t h, WindowClass& k) {
        if (strcasecmp(k.name.c_str(), name) == 0) found = h;
    });
    if (!found) {
        s.lastError = ERROR_CLASS_DOES_NOT_EXIST;
        return FALSE;
    }
    // Windows already created carry their own copy of the procedure and go on working.
    s.classes.Remove(found);
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE instance, void*)
{
    auto& s = Win32();
    const WindowClass* found = nullptr;
    s.classes.ForEach([&](std::uint32_t, WindowClass& k) {
        // Points into the class table, so what the window needs is copied out below before
        // WM_CREATE runs program code.
        if (className && strcasecmp(k.name.c_str(), className) == 0) found = &k;
    });
    if (!found || (parent && !Find(parent))) {
        s.lastError = found ? ERROR_INVALID_WINDOW_HANDLE : ERROR_CLASS_DOES_NOT_EXIST;
        return nullptr;
    }
    Window w;
    w.className = found->name;
    w.title = windowName ? windowName : "";
    w.procedure = found->procedure;
    // Visibility lives in the visible flag alone. GetWindowLongA adds WS_VISIBLE back when the
    // style is read.
    w.style = style & ~WS_VISIBLE;
    w.exStyle = exStyle;
    w.parent = parent;
    w.instance = instance;
    w.order = ++s.windowCounter;
    // Only x and width are tested for the default; each then replaces its partner, so y or height
    // passed along with it is ignored.
    if (x == CW_USEDEFAULT) x = kDefaultX, y = kDefaultY;
    if (width == CW_USEDEFAULT) width = kDefaultW, height = kDefaultH;
    // Sums are made in 64 bits and negative sizes count as 0. With x = 100 and width 2147483647
    // the right edge becomes 268435456, the edge limit.
    w.frame = {Edge(x), Edge(y), Edge(std::int64_t{x} + std::max(width, 0)), Edge(std::int64_t{y} + std::max(height, 0))};
    const HWND h{s.windows.Add(std::move(w))};
    if (!h) return nullptr;
    // The record is already in the table, so the handler can use its own handle. It runs while the
    // window is still hidden, and both parameters are 0: no creation record is passed.
    if (Send(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (!Find(h)) return nullptr; // destroyed while being created
    NotifyBackend(h);
    // Showing comes last, after the back end has been told of the window, and may activate it.
    if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    s.lastError = ERROR_SUCCESS;
    return h;
}

BOOL DestroyWindow(HWND h)
{
    auto& s = Win32();
    Window* w = Find(h);
    if (!w) {
        s.lastError = ERROR_INVALID_WINDOW_HANDLE;
        return FALSE;
    }
    if (w->destroying) return TRUE; // destroyed again from its own WM_DESTROY
    w->destroying = true;
    // Children go first, as on Windows.
    std::vector<HWND> children;
    // The handles are collected first, because destroying a child removes entries from the very
    // table being walked.
    s.windows.ForEach([&](std::uint32_t c, Window& child) {
        if (child.parent == h) children.push_back(HWND{c});
    });
    // Each child takes its own children down the same way. One already destroyed by a sibling's
    // handler just fails its lookup.
    for (HWND c : children) DestroyWindow(c);
    // Sent while the record still exists, so the handler can query its window. The pointer w must
    // not be used from here on.
    Send(h, WM_DESTROY, 0, 0);
    s.windows.Remove(h.value);
    // Runs after WM_DESTROY so that messages posted by that handler go as well.
    std::erase_if(s.queue, [&](const MSG& m) { return m.hwnd == h; });
    plat::CurrentBackend().WindowDestroyed(h);
    if (s.focusWindow == h) s.focusWindow = nullptr;
    if (s.activeWindow == h) {
        // Cleared before Activate runs, so that no deactivation message is addressed to the window
        // just removed.
        s.activeWindow = nullptr;
        // The next visible top-level window, newest first, takes over.
        HWND next;
        // Creation orders start at 1, so 0 lets any visible top-level window qualify; the highest
        // order wins.
        std::uint64_t order = 0;
        s.windows.ForEach([&](std::uint32_t c, Window& other) {
            if (IsTopLevel(other) && other.visible && other.order > order) order = other.order, next = HWND{c};
        });
        // Activation moves within the application (no WM_ACTIVATEAPP); with no
        // window left to take it, the application is no longer active.
        if (next && s.appActive)
            Activate(next);
        else
            s.appActive = false;
    }
    return TRUE;
}

BOOL IsWindow(HWND h) { return Find(h) != nullptr; }

// Updates the record first, then tells the back end, then sends messages. The result is the
// visibility before the call, not success, so FALSE is also the answer for an unknown window.
BOOL ShowWindow(HWND h, int command)
{
    Window* w = Find(h);
    if (!w) return FALSE;
    const BOOL wasVisible = w->visible;
    const bool wasMinimised = (w->style & WS_MINIMIZE) != 0;
    bool activate = false;
    switch (command) {
    case SW_HIDE: w->visible = false; break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    // The three minimising commands behave alike here: the window counts as visible and is not
    // activated.
    case SW_SHOWMINNOACTIVE:
        w->visible = true;
        w->style |= WS_MINIMIZE;
        break;
    case SW_SHOWMAXIMIZED:
        w->visible = true;
        w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
        activate = true;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        w->visible = true;
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        activate = true;
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA: w->visible = true; break;
    default: // SW_SHOW, SW_SHOWDEFAULT and the rest
        w->visible = true;
        activate = true;
        break;
    }
    // Everything needed later is copied from the record now, because the WM_SIZE handler may
    // destroy the window or move its record.
    const bool nowMinimised = (w->style & WS_MINIMIZE) != 0;
    const bool topLevel = IsTopLevel(*w);
    const RECT client = ClientOf(*w);
    NotifyBackend(h);
    // WM_SIZE goes out only when the minimised state flips. Maximising a normal window changes the
    // style bit but not the frame, so it sends none.
    if (wasMinimised != nowMinimised) {
        Send(h, WM_SIZE, nowMinimised ? SIZE_MINIMIZED : SIZE_RESTORED,
             nowMinimised ? 0 : MakeLParam(client.right - client.left, client.bottom - client.top));
    }
    if (!Find(h)) return wasVisible;
    // The background is erased only on the change from hidden to visible, not on a repeated show.
    if (command != SW_HIDE && !wasVisible) EraseBackground(h);
    // Child windows are shown without activation. The lookup is repeated because erasing may have
    // run a handler that destroyed the window.
    if (activate && topLevel && Find(h)) Activate(h);
    // Hiding the active window deactivates the whole application; unlike DestroyWindow, it passes
    // activation to no other window.
    if (command == SW_HIDE && Win32().activeWindow == h) DeactivateApp();
    return wasVisible;
}

// Only validates the handle; no paint message is sent.
BOOL UpdateWindow(HWND h)
{
    Window* w = Find(h);
    if (!w) return FALSE;
    return TRUE;
}

BOOL IsIconic(HWND h)
{
    Window* w = Find(h);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h)
{
    Window* w = Find(h);
    return w && w->visible ? TRUE : FALSE;
}

BOOL GetClientRect(HWND h, RECT* rect)
{
    Window* w = Find(h);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->style & WS_MINIMIZE) { // a minimised window has no client area
        *rect = {0, 0, 0, 0};
        return TRUE;
    }
    // Clamped to 0 for frames smaller than their own edges and caption.
    const RECT c = ClientOf(*w);
    *rect = {0, 0, std::max(0, c.right - c.left), std::max(0, c.bottom - c.top)};
    return TRUE;
}

BOOL GetWindowRect(HWND h, RECT* rect)
{
    Window* w = Find(h);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = w->frame;
    return TRUE;
}

// The reverse of the inset arithmetic in ClientOf. With just WS_CAPTION and no menu, {0, 0, 640,
// 480} becomes {-3, -22, 643, 483}. The sums saturate because the rectangle is the caller's and
// may hold any value.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD)
{
    if (!rect) return FALSE;
    const RECT in = plat::detail::FrameInsets(style, menu != 0);
    rect->left = SaturatedSum(rect->left, -std::int64_t{in.left});
    rect->top = SaturatedSum(rect->top, -std::int64_t{in.top});
    rect->right = SaturatedSum(rect->right, in.right);
    rect->bottom = SaturatedSum(rect->bottom, in.bottom);
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

LONG GetWindowLongA(HWND h, int index)
{
    Window* w = Find(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DWORD style = w->style | (w->visible ? WS_VISIBLE : 0);
    if (index == GWL_STYLE) return static_cast<LONG>(style);
    if (index == GWL_EXSTYLE) return static_cast<LONG>(w->exStyle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// A new style keeps the frame rectangle; the client area follows from the
// new frame metrics (Windows recomputes it when SWP_FRAMECHANGED follows).
LONG SetWindowLongA(HWND h, int index, LONG value)
{
    Window* w = Find(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG previous = 0;
    if (index == GWL_STYLE) {
        // Includes WS_VISIBLE, so a caller can change one bit of the returned style and write it
        // back without hiding the window.
        previous = static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0));
        w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
        // Visibility can change here without activation, erasing or WM_SIZE; only the back end
        // hears of it.
        w->visible = (static_cast<DWORD>(value) & WS_VISIBLE) != 0;
    } else if (index == GWL_EXSTYLE) {
        previous = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    NotifyBackend(h);
    return previous;
}

BOOL SetWindowPos(HWND h, HWND, int x, int y, int width, int height, UINT flags)
{
    Window* w = Find(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT old = w->frame;
    RECT f = old;
    if (!(flags & SWP_NOMOVE)) {
        // Right and bottom must be moved before left and top are overwritten, as they need the old
        // origin: left 10, right 110 and x = 50 give right 150.
        f.right = Edge(std::int64_t{f.right} + x - f.left), f.bottom = Edge(std::int64_t{f.bottom} + y - f.top);
        f.left = Edge(x), f.top = Edge(y);
    }
    if (!(flags & SWP_NOSIZE)) {
        // Measured from the origin as already moved above, so a move and a resize in one call
        // combine correctly.
        f.right = Edge(std::int64_t{f.left} + std::max(width, 0));
        f.bottom = Edge(std::int64_t{f.top} + std::max(height, 0));
    }
    w->frame = f;
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    if (flags & SWP_HIDEWINDOW) w->visible = false;
    // SWP_FRAMECHANGED counts as a resize even with an equal frame, since a new style can alter
    // the client area inside it.
    const bool resized = (f.right - f.left != old.right - old.left) || (f.bottom - f.top != old.bottom - old.top) ||
                         (flags & SWP_FRAMECHANGED);
    // Taken before the calls below, after which the record may have changed.
    const RECT client = ClientOf(*w);
    NotifyBackend(h);
    if (resized && !(w->style & WS_MINIMIZE))
        Send(h, WM_SIZE, SIZE_RESTORED, MakeLParam(client.right - client.left, client.bottom - client.top));
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(h, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Moves only the focus record; no message is sent. Null clears the focus. An unknown window leaves
// it as it was and returns null, which also means that nothing had the focus before.
HWND SetFocus(HWND h)
{
    auto& s = Win32();
    const HWND old = s.focusWindow;
    if (h && !Find(h)) return nullptr;
    s.focusWindow = h;
    return old;
}
HWND GetFocus() { return Win32().focusWindow; }

BOOL SetForegroundWindow(HWND h)
{
    Window* w = Find(h);
    if (!w) return FALSE;
    // For a child window the call succeeds but changes nothing.
    if (IsTopLevel(*w)) Activate(h);
    return TRUE;
}
HWND GetForegroundWindow()
{
    auto& s = Win32();
    return s.appActive ? s.activeWindow : HWND{};
}

// ---------------------------------------------------------------------------
// Message queue
namespace {

bool Matches(const MSG& m, HWND h, UINT lo, UINT hi)
{
    // A null window matches messages of every window and thread messages alike.
    if (h && m.hwnd != h) return false;
    // Two zeros mean no filter; otherwise both ends of the range are included.
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

} // namespace

BOOL PeekMessageA(MSG* msg, HWND h, UINT lo, UINT hi, UINT remove)
{
    auto& s = Win32();
    // Fresh back-end input is queued before the scan, so a polling loop needs no separate pump.
    plat::CurrentBackend().PumpEvents();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!Matches(*it, h, lo, hi)) continue;
        if (msg) *msg = *it;
        // Erasing invalidates the iterator, which is why the function returns straight after.
        // Without PM_REMOVE the same message is found again next time.
        if (remove & PM_REMOVE) s.queue.erase(it);
        return TRUE;
    }
    // The quit request is seen once nothing else is queued, by a filter-less
    // peek or one that lets WM_QUIT through.
    if (s.quitPosted && !h && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
        if (msg) {
            *msg = MSG{};
            msg->message = WM_QUIT;
            // Widened through a signed type, so a negative exit code keeps its sign in wParam.
            msg->wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(s.quitCode));
            msg->time = plat::CurrentBackend().ClockMs();
            msg->pt = s.cursor;
        }
        // A peek that does not remove leaves the quit request pending.
        if (remove & PM_REMOVE) s.quitPosted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(MSG* msg, HWND h, UINT lo, UINT hi)
{
    while (!PeekMessageA(msg, h, lo, hi, PM_REMOVE)) WaitMessage();
    return msg && msg->message == WM_QUIT ? FALSE : TRUE;
}

// Only reports whether the message is a key press; no character message is produced.
BOOL TranslateMessage(const MSG* msg) { return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN); }

LRESULT DispatchMessageA(const MSG* msg)
{
    // Thread messages have no window and therefore no procedure to run.
    if (!msg || !msg->hwnd) return 0;
    return Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null is accepted and posts a thread message; only a non-null unknown handle fails.
    if (h && !Find(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Post(h, message, wParam, lParam);
    return TRUE;
}

LRESULT SendMessageA(HWND h, UINT message, WPARAM wParam, LPARAM lParam) { return Send(h, message, wParam, lParam); }

void PostQuitMessage(int code)
{
    auto& s = Win32();
    // Kept as a flag rather than a queue entry, which lets PeekMessageA hold it back until queued
    // messages are gone. A second call replaces the exit code.
    s.quitPosted = true;
    s.quitCode = code;
}

BOOL WaitMessage()
{
    auto& s = Win32();
    plat::Backend& backend = plat::CurrentBackend();
    for (;;) {
        backend.PumpEvents();
        // Tested after each pump and before waiting, so input that has already arrived never
        // causes a wait. The message stays in the queue for the caller.
        if (!s.queue.empty() || s.quitPosted) return TRUE;
        // False means nothing can arrive any more. Waiting on would hang, so it ends with a
        // diagnostic: as an exception where exits throw, otherwise with exit code 3.
        if (!backend.WaitForEvents()) {
            const std::string diagnostic = plat::detail::DeadlockDiagnostic();
            std::fprintf(stderr, "%s\n", diagnostic.c_str());
            if (plat::detail::State().options.exitThrows) throw plat::test::Deadlock(diagnostic);
            // _Exit does not flush the C streams, so buffered output would be lost without this.
            std::fflush(nullptr);
            std::_Exit(3);
        }
    }
}

LRESULT DefWindowProcA(HWND h, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_SYSCOMMAND:
        // Windows reserves the low four bits of the command for itself, hence the mask. WM_CLOSE
        // is posted, not called, so the window is not destroyed inside its own WM_SYSCOMMAND.
        if ((wParam & 0xFFF0) == SC_CLOSE) Post(h, WM_CLOSE, 0, 0);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_CREATE: return 0;
    default: return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND h, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Calls the given procedure directly, without looking the window up as Send does.
    return procedure ? procedure(h, message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
int MessageBoxA(HWND, const char* text, const char* caption, UINT style)
{
    const char* t = text ? text : "";
    const char* c = caption ? caption : "Error";
    std::fprintf(stderr, "[message box] %s: %s (style 0x%X)\n", c, t, style);
    // The default button is worked out here and handed over, so a back end that cannot ask anyone
    // still has an answer.
    return plat::CurrentBackend().ShowMessageBox(c, t, style, DefaultButton(style));
}

// ---------------------------------------------------------------------------
// Cursor
HCURSOR LoadCursorA(HINSTANCE instance, const char* name)
{
    // The name is compared as a pointer, since IDC_ARROW is a resource number cast to a pointer
    // and not text that could be read.
    return !instance && name == IDC_ARROW ? kArrowCursor : HCURSOR{};
}
HCURSOR SetCursor(HCURSOR cursor)
{
    (void)cursor;
    return kArrowCursor;
}
int ShowCursor(BOOL show)
{
    auto& s = Win32();
    // A counter, not a switch: two hides from 0 give -2, and the cursor stays hidden until two
    // shows bring it back to 0.
    s.cursorCount += show ? 1 : -1;
    plat::CurrentBackend().CursorChanged(s.cursorCount >= 0, s.cursorClipped);
    return s.cursorCount;
}
BOOL ClipCursor(const RECT* rect)
{
    auto& s = Win32();
    s.cursorClipped = rect != nullptr;
    if (rect) {
        s.clip = *rect;
        // Right and bottom are exclusive, so a clip from 0 to 640 keeps x at 639 or less. The
        // inner max keeps the bounds in order for an empty rectangle, which std::clamp requires.
        s.cursor.x = std::clamp(s.cursor.x, rect->left, std::max(rect->left, rect->right - 1));
        s.cursor.y = std::clamp(s.cursor.y, rect->top, std::max(rect->top, rect->bottom - 1));
    }
    plat::CurrentBackend().CursorChanged(s.cursorCount >= 0, s.cursorClipped);
    return TRUE;
}
BOOL GetCursorPos(POINT* point)
{
    if (!point) return FALSE;
    *point = Win32().cursor;
    return TRUE;
}
BOOL SetCursorPos(int x, int y)
{
    auto& s = Win32();
    int w = 0, h = 0;
    plat::CurrentBackend().ScreenSize(&w, &h);
    // Kept on the screen; a reported size of 0 leaves the cursor at 0 instead of giving clamp an
    // upper bound of -1.
    s.cursor = {std::clamp(x, 0, std::max(0, w - 1)), std::clamp(y, 0, std::max(0, h - 1))};
    return TRUE;
}
BOOL ScreenToClient(HWND h, POINT* p)
{
    Window* w = Find(h);
    if (!w || !p) return FALSE;
    // With a frame at x = 100 and a 3-pixel edge, screen x 110 becomes client x 7. ClientToScreen
    // adds the same offsets back.
    const RECT c = ClientOf(*w);
    p->x -= c.left;
    p->y -= c.top;
    return TRUE;
}
BOOL ClientToScreen(HWND h, POINT* p)
{
    Window* w = Find(h);
    if (!w || !p) return FALSE;
    const RECT c = ClientOf(*w);
    p->x += c.left;
    p->y += c.top;
    return TRUE;
}
int GetSystemMetrics(int index)
{
    int w = 0, h = 0;
    plat::CurrentBackend().ScreenSize(&w, &h);
    if (index == SM_CXSCREEN) return w;
    if (index == SM_CYSCREEN) return h;
    return 0;
}

// ---------------------------------------------------------------------------
// Hooks and key state
HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE, DWORD)
{
    auto& s = Win32();
    if (type != WH_KEYBOARD_LL || !procedure) {
        s.lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // The rising counter records the order of installation, by which RunKeyboardHooks and
    // CallNextHookEx find their way from newest to oldest.
    return HHOOK{s.hooks.Add(Hook{type, procedure, ++s.hookCounter})};
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    if (!Win32().hooks.Remove(hook.value)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The next older hook of the same type after `hook`; 0 at the end of the chain.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam)
{
    auto& s = Win32();
    const Hook* current = s.hooks.Get(hook.value);
    if (!current) return 0;
    const int type = current->type;
    const std::uint64_t below = current->order;
    HOOKPROC next = nullptr;
    std::uint64_t best = 0;
    s.hooks.ForEach([&](std::uint32_t, Hook& h) {
        // Picks the highest order still below the current hook: from hook 3 of 1, 2 and 3 it takes
        // 2. The strict comparison keeps a hook from being handed its own event again.
        if (h.type == type && h.order < below && h.order > best) best = h.order, next = h.procedure;
    });
    return next ? next(code, wParam, lParam) : 0;
}

// 0x8000 is negative as a 16-bit value, so callers can test for less than 0. The low bit is never
// set.
std::int16_t GetAsyncKeyState(int vk) { return KeyHeld(vk) ? static_cast<std::int16_t>(0x8000) : 0; }
std::int16_t GetKeyState(int vk) { return GetAsyncKeyState(vk); }

BOOL SystemParametersInfoA(UINT action, UINT uiParam, void* pvParam, UINT)
{
    auto& s = Win32();
    switch (action) {
    case SPI_SETSCREENSAVERRUNNING:
        // The old value is written out before it is replaced; a caller may pass null when it does
        // not need it.
        if (pvParam) *static_cast<UINT*>(pvParam) = s.screenSaverRunning;
        s.screenSaverRunning = uiParam;
        return TRUE;
    case SPI_GETSCREENSAVEACTIVE:
        if (!pvParam) return FALSE;
        *static_cast<BOOL*>(pvParam) = s.screenSaveActive;
        return TRUE;
    case SPI_SETSCREENSAVEACTIVE: s.screenSaveActive = uiParam ? TRUE : FALSE; return TRUE;
    default: s.lastError = ERROR_INVALID_PARAMETER; return FALSE;
    }
}

// ---------------------------------------------------------------------------
// GDI-lite
HDC GetDC(HWND h)
{
    // Null asks for the screen and is valid; only a non-null unknown window fails.
    if (h && !Find(h)) return nullptr;
    return kScreenDc;
}
int ReleaseDC(HWND, HDC dc) { return dc == kScreenDc ? 1 : 0; }
int GetDeviceCaps(HDC, int index)
{
    int w = 0, h = 0;
    plat::CurrentBackend().ScreenSize(&w, &h);
    switch (index) {
    case HORZRES: return w;
    case VERTRES: return h;
    case BITSPIXEL: return 32;
    default: return 0;
    }
}
HGDIOBJ GetStockObject(int object)
{
    if (object < 0 || object > 16) return nullptr;
    // The number is stored plus one, so object 0 gives 0x00B00001.
    return HGDIOBJ{kStockBase | static_cast<std::uint32_t>(object + 1)};
}
int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    auto& s = Win32();
    if (!dc || !rect || !brush) return 0;
    ++s.fillCount;
    s.lastFill = *rect;
    return 1;
}

// ---------------------------------------------------------------------------
HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char*, const char*, int)
{
    // A missing verb counts as "open". Results up to 32 mean failure by the Windows convention,
    // and 33 below is the lowest success.
    if (!file || (verb && strcasecmp(verb, "open") != 0)) return HINSTANCE{2}; // not found
    std::fprintf(stderr, "[shell open] %s\n", file);
    plat::CurrentBackend().OpenUrl(file);
    return HINSTANCE{33};
}

// ---------------------------------------------------------------------------
namespace plat {

// The oldest surviving top-level window, found by the lowest creation order. The search starts
// from the largest value so that any window beats it; null when there is none.
HWND MainWindow()
{
    auto& s = Win32();
    HWND main;
    std::uint64_t order = ~std::uint64_t{0};
    s.windows.ForEach([&](std::uint32_t h, Window& w) {
        if (!w.parent && w.order < order) order = w.order, main = HWND{h};
    });
    return main;
}

// There is one listener at a time. A new one replaces it, and null turns it off, as ApplyKey tests
// for it.
void SetKeyListener(KeyListener listener, void* user)
{
    auto& s = Win32();
    s.keyListener = listener;
    s.keyListenerUser = user;
}

// Turns one back-end event into state changes and messages. The main window is looked up afresh
// for each event and may be null, so each case that uses it checks first.
void ApplyEvent(const Event& e)
{
    auto& s = Win32();
    const HWND main = MainWindow();
    plat::detail::RecordEvent(e);
    switch (e.kind) {
    case Event::kActivate:
        if (main) Activate(main);
        break;
    case Event::kDeactivate: DeactivateApp(); break;
    case Event::kMinimise:
        // An already minimised window is left alone. SW_MINIMIZE does not itself change
        // activation, so the application is deactivated separately, after the window has heard its
        // WM_SIZE.
        if (main && !IsIconic(main)) {
            ShowWindow(main, SW_MINIMIZE);
            DeactivateApp();
        }
        break;
    case Event::kRestore:
        if (main) ShowWindow(main, SW_RESTORE);
        break;
    case Event::kResize:
        if (Window* w = Find(main)) {
            // The event carries a client size. The client rectangle is resized and grown to a
            // frame, and only its size is used: 800 x 600 with WS_CAPTION and WS_THICKFRAME needs
            // 808 x 627.
            RECT frame = ClientOf(*w);
            frame.right = Edge(std::int64_t{frame.left} + std::max(0, e.width));
            frame.bottom = Edge(std::int64_t{frame.top} + std::max(0, e.height));
            AdjustWindowRect(&frame, w->style, FALSE);
            SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
    case Event::kClose:
        // Posted, so the program's own message loop decides when, and whether, to close.
        if (main) Post(main, WM_CLOSE, 0, 0);
        break;
    case Event::kScreenSaver:
        if (main) Post(main, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
        break;
    case Event::kKey: ApplyKey(e); break;
    case Event::kMouseMove:
    case Event::kMouseButton: {
        // The mouse works a modal dialog while one runs (positions in its
        // client area), else the main window.
        const HWND to = s.modalDialogs.empty() ? main : s.modalDialogs.back();
        if (!to) break;
        POINT p{e.x, e.y};
        ClientToScreen(to, &p);
        // The position must be stored before the posts below, since Post stamps each message with
        // it. The message itself carries client coordinates, the cursor screen ones.
        s.cursor = p;
        if (e.kind == Event::kMouseMove) {
            Post(to, WM_MOUSEMOVE, 0, MakeLParam(e.x, e.y));
        } else {
            // Button 0 is the left one; any other number is treated as the right.
            const UINT m =
                e.button == 0 ? (e.down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (e.down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
            s.keyDown[e.button == 0 ? VK_LBUTTON : VK_RBUTTON] = e.down ? 1 : 0;
            Post(to, m, 0, MakeLParam(e.x, e.y));
        }
        break;
    }
    }
}

} // namespace plat
