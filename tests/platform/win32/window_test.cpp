// Windows: frame metrics, styles and rectangles, minimising, activation
// messages, stale handles, the keyboard hook chain and key state, message
// boxes, cursor, screen caps and the erase-background fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

namespace {

// No window handle is stored, so when several windows share RecordingProc the tests tell their
// messages apart by order and content. lParam is kept because WM_SIZE carries the new size in it.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> g_seen;

LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_seen.push_back({m, w, l});
    return DefWindowProcA(h, m, w, l);
}

// Counts only the given message.
std::vector<Seen> Only(UINT message)
{
    // The result holds copies in arrival order: index 0 is the earliest such message since g_seen
    // was last cleared, and size() is how often it came.
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.message == message) out.push_back(s);
    return out;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The class is registered again for every test. When the tests share a process, this
        // relies on Reset dropping the earlier registration, because a second class of the same
        // name is refused with 0.
        plat::test::Reset(plat::test::DefaultOptions());
        g_seen.clear();
        WNDCLASSA c{};
        c.style = CS_BYTEALIGNWINDOW;
        c.lpfnWndProc = RecordingProc;
        c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        c.lpszClassName = "QRNAppClass";
        ASSERT_NE(RegisterClassA(&c), 0);
    }
    // A popup-with-caption window whose client area is width x height.
    HWND MakeMain(int width = 640, int height = 480)
    {
        // Only the differences of the adjusted rectangle are used, as the position is left to the
        // system. For 640 x 480 it becomes {-3, -22, 643, 483}, so the window is created 646 wide
        // and 505 high.
        RECT r{0, 0, width, height};
        AdjustWindowRect(&r, 0x80C00000u, FALSE);
        return CreateWindowExA(0, "QRNAppClass", "GrVOST Application", 0x80C00000u, CW_USEDEFAULT, CW_USEDEFAULT,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr),
                               nullptr);
    }
};

// The left, right and bottom sides move out by the edge alone, while the top also takes the
// caption and the menu. For a sizing frame with a menu the top is -(4 + 19 + 19) = -42 and the
// bottom is 480 + 4 = 484.
TEST(FrameMetrics, AdjustWindowRectAddsEdgesCaptionAndMenu)
{
    struct Case {
        DWORD style;
        BOOL menu;
        RECT expected; // from client {0, 0, 640, 480}
    };
    // Classic metrics: sizing frame 4, dialog frame 3, border 1, caption 19, menu 19.
    const Case cases[] = {
        {WS_POPUP, FALSE, {0, 0, 640, 480}},
        {0x80C00000u, FALSE, {-3, -22, 643, 483}}, // popup + caption
        {WS_POPUP | WS_BORDER, FALSE, {-1, -1, 641, 481}},
        {WS_OVERLAPPEDWINDOW, FALSE, {-4, -23, 644, 484}}, // sizing frame + caption
        {WS_OVERLAPPEDWINDOW, TRUE, {-4, -42, 644, 484}},
        {WS_POPUP | WS_DLGFRAME, FALSE, {-3, -3, 643, 483}},
    };
    for (const Case& c : cases) {
        // The call changes the rectangle in place, so each case starts from a fresh one.
        RECT r{0, 0, 640, 480};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, 0));
        EXPECT_EQ(r.left, c.expected.left) << std::hex << c.style;
        EXPECT_EQ(r.top, c.expected.top) << std::hex << c.style;
        EXPECT_EQ(r.right, c.expected.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom, c.expected.bottom) << std::hex << c.style;
    }
}

// Sizes and positions at the ends of the integers: every sum is taken wide
// and cut, so nothing wraps (the sanitizers would say so) and a window's
// client area is never negative or smaller than what a wrap would leave.
// A window of 2^31 - 1 pixels across used to wrap to a negative frame.
TEST(FrameMetrics, AdjustWindowRectSaturatesAtTheIntegersEnds)
{
    // This style adds 3 to the left, right and bottom and 22 to the top, and each side is cut on
    // its own. In the third case INT32_MIN + 10 - 22 would fall below the range and stays at
    // INT32_MIN, while the right side still moves normally from 0 to 3.
    const struct {
        RECT in, expected;
    } cases[] = {
        {{0, 0, INT32_MAX, 480}, {-3, -22, INT32_MAX, 483}},
        {{0, 0, 640, INT32_MAX - 1}, {-3, -22, 643, INT32_MAX}},
        {{INT32_MIN, INT32_MIN + 10, 0, 0}, {INT32_MIN, INT32_MIN, 3, 3}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
    };
    for (const auto& c : cases) {
        RECT r = c.in;
        ASSERT_TRUE(AdjustWindowRect(&r, 0x80C00000u, FALSE));
        EXPECT_EQ(r.left, c.expected.left) << c.in.left << " " << c.in.top << " " << c.in.right << " " << c.in.bottom;
        EXPECT_EQ(r.top, c.expected.top) << c.in.left << " " << c.in.top << " " << c.in.right << " " << c.in.bottom;
        EXPECT_EQ(r.right, c.expected.right) << c.in.left << " " << c.in.top << " " << c.in.right << " " << c.in.bottom;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.in.left << " " << c.in.top << " " << c.in.right << " " << c.in.bottom;
    }
}

TEST_F(Windows, AbsurdSizesAndPositionsKeepTheFrameInRange)
{
    // 2^28, or 268435456. A frame may reach from -kLimit to kLimit, so a client area can be at
    // most 2 * kLimit wide or high, which still fits a LONG.
    constexpr LONG kLimit = 1 << 28; // the farthest a window's edge goes
    const struct {
        const char* what;
        int x, y, width, height;
    } cases[] = {
        {"widest", 0, 0, INT32_MAX, 480},
        {"tallest", 0, 0, 640, INT32_MAX},
        {"both", 0, 0, INT32_MAX, INT32_MAX},
        {"a few short of the end", 10, 10, INT32_MAX - 3, INT32_MAX - 7},
        {"placed at the end", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {"placed at the start", INT32_MIN, INT32_MIN, 640, 480},
        {"negative sizes", 5, 5, INT32_MIN, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND w = CreateWindowExA(0, "QRNAppClass", "w", 0x80C00000u, c.x, c.y, c.width, c.height, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(w);
        // Made, moved and sized again, then resized by the user.
        for (int step = 0; step < 3; ++step) {
            // Step 0 changes nothing and checks the window as CreateWindowExA made it. The later
            // steps send the same extreme numbers through the two other calls that set a size.
            if (step == 1) {
                ASSERT_TRUE(SetWindowPos(w, nullptr, c.x, c.y, c.width, c.height, SWP_NOZORDER));
            } else if (step == 2) {
                // x and y are swapped here, and so are width and height, so each case also tests
                // the other axis: "widest" becomes 480 wide and INT32_MAX high.
                ASSERT_TRUE(MoveWindow(w, c.y, c.x, c.height, c.width, FALSE));
            }
            RECT frame{}, client{};
            ASSERT_TRUE(GetWindowRect(w, &frame));
            ASSERT_TRUE(GetClientRect(w, &client));
            // A frame of no width passes, but an inverted one does not. A negative requested size
            // must therefore be raised to at least zero rather than put the right edge left of the
            // left one.
            EXPECT_TRUE(frame.left >= -kLimit && frame.right <= kLimit && frame.left <= frame.right) << step;
            EXPECT_TRUE(frame.top >= -kLimit && frame.bottom <= kLimit && frame.top <= frame.bottom) << step;
            // The client area is the frame less its borders and caption. For a frame smaller than
            // those the subtraction would go below zero, and the result must stop at 0.
            EXPECT_GE(client.right, 0) << step;
            EXPECT_GE(client.bottom, 0) << step;
            EXPECT_LE(client.right, 2 * kLimit) << step;
            EXPECT_LE(client.bottom, 2 * kLimit) << step;
        }
        DestroyWindow(w);
    }
}

TEST_F(Windows, ClientSizeStyleChangeAndMinimise)
{
    HWND main = MakeMain();
    ASSERT_TRUE(main);
    RECT client{}, frame{};
    ASSERT_TRUE(GetClientRect(main, &client));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    ASSERT_TRUE(GetWindowRect(main, &frame));
    // 640 + 3 + 3 = 646, and for the height below 480 + 22 + 3 = 505.
    EXPECT_EQ(frame.right - frame.left, 646);
    EXPECT_EQ(frame.bottom - frame.top, 505);
    // The style given at creation has no WS_VISIBLE bit, so the window stays hidden until
    // ShowWindow is called.
    EXPECT_FALSE(IsWindowVisible(main));

    // Full screen: plain popup, frame change without move or size; the whole
    // frame becomes client area.
    EXPECT_EQ(static_cast<DWORD>(SetWindowLongA(main, GWL_STYLE, static_cast<LONG>(WS_POPUP))), 0x80C00000u);
    // 0x27 joins SWP_NOSIZE, SWP_NOMOVE, SWP_NOZORDER and SWP_FRAMECHANGED. The four zeros are
    // therefore ignored, and the client area is worked out again from the new style.
    ASSERT_TRUE(SetWindowPos(main, nullptr, 0, 0, 0, 0, 0x27));
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 646);
    EXPECT_EQ(client.bottom, 505);
    RECT after{};
    GetWindowRect(main, &after);
    EXPECT_EQ(after.left, frame.left);
    EXPECT_EQ(after.top, frame.top);

    // Clearing WS_MAXIMIZE through the style word keeps the other bits.
    SetWindowLongA(main, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_MAXIMIZE));
    const DWORD style = static_cast<DWORD>(GetWindowLongA(main, GWL_STYLE));
    SetWindowLongA(main, GWL_STYLE, static_cast<LONG>(style & ~WS_MAXIMIZE));
    // The comparison is with the whole word, which works because the window has not been shown
    // yet; once visible, it would also carry WS_VISIBLE.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(main, GWL_STYLE)), WS_POPUP);

    ShowWindow(main, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(GetWindowLongA(main, GWL_STYLE) & static_cast<LONG>(WS_VISIBLE));
    // Counting starts here, so minimising gives the first WM_SIZE and restoring the second. An
    // extra one from either call would fail the size checks.
    g_seen.clear();
    ShowWindow(main, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(main));
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 0); // no client area while minimised
    EXPECT_EQ(client.bottom, 0);
    ASSERT_EQ(Only(WM_SIZE).size(), 1u);
    EXPECT_EQ(Only(WM_SIZE)[0].wParam, SIZE_MINIMIZED);
    ShowWindow(main, SW_RESTORE);
    EXPECT_FALSE(IsIconic(main));
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 646);
    ASSERT_EQ(Only(WM_SIZE).size(), 2u);
    // WM_SIZE packs the client height into the high word and the width into the low word. With the
    // plain popup style the client area is the whole 646 x 505 frame.
    EXPECT_EQ(Only(WM_SIZE)[1].lParam, (505 << 16) | 646);
}

TEST_F(Windows, ShowingActivatesAndEventsToggleActivation)
{
    HWND main = MakeMain();
    // Showing the window is enough to activate it and give it the focus; the test makes no
    // separate call for either.
    ShowWindow(main, SW_SHOWDEFAULT);
    UpdateWindow(main);
    ASSERT_EQ(Only(WM_ACTIVATEAPP).size(), 1u);
    EXPECT_EQ(Only(WM_ACTIVATEAPP)[0].wParam, 1u);
    ASSERT_EQ(Only(WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(Only(WM_ACTIVATE)[0].wParam, WA_ACTIVE);
    EXPECT_EQ(GetFocus(), main);

    g_seen.clear();
    plat::test::Inject({.kind = plat::Event::kDeactivate});
    plat::test::Inject({.kind = plat::Event::kDeactivate}); // already inactive: nothing more
    // The whole list is counted, not just the activation messages, so anything else sent to the
    // window here would fail the test. On the way out WM_ACTIVATE comes before WM_ACTIVATEAPP.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].message, WM_ACTIVATE);
    EXPECT_EQ(g_seen[0].wParam, WA_INACTIVE);
    EXPECT_EQ(g_seen[1].message, WM_ACTIVATEAPP);
    EXPECT_EQ(g_seen[1].wParam, 0u);

    g_seen.clear();
    plat::test::Inject({.kind = plat::Event::kActivate});
    // Coming back uses the opposite order: the application message first, then the window's own.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].message, WM_ACTIVATEAPP);
    EXPECT_EQ(g_seen[1].message, WM_ACTIVATE);
    EXPECT_EQ(g_seen[1].wParam, WA_ACTIVE);

    // A resize from outside arrives as WM_SIZE with the new client size.
    g_seen.clear();
    // The event's width and height are client sizes, not frame sizes: 800 x 600 comes back
    // unchanged from GetClientRect although this window has a caption and a frame.
    plat::test::Inject({.kind = plat::Event::kResize, .width = 800, .height = 600});
    ASSERT_EQ(Only(WM_SIZE).size(), 1u);
    EXPECT_EQ(Only(WM_SIZE)[0].lParam, (600 << 16) | 800);
    RECT client{};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
}

TEST_F(Windows, CoveringWindowTakesActivationUntilDestroyed)
{
    HWND main = MakeMain();
    ShowWindow(main, SW_SHOW);
    g_seen.clear();
    WNDCLASSA blank{};
    blank.lpfnWndProc = RecordingProc;
    blank.lpszClassName = "Blank";
    ASSERT_NE(RegisterClassA(&blank), 0);
    EXPECT_EQ(RegisterClassA(&blank), 0); // a second class of that name is refused
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // 0x90000000 is WS_POPUP with WS_VISIBLE, so the cover is shown and activated by its creation,
    // without a ShowWindow call. Having no frame, it fills the screen exactly.
    HWND cover =
        CreateWindowExA(WS_EX_TOPMOST, "Blank", "Blank", 0x90000000u, 0, 0, GetDeviceCaps(GetDC(nullptr), HORZRES),
                        GetDeviceCaps(GetDC(nullptr), VERTRES), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(cover);
    EXPECT_TRUE(IsWindowVisible(cover));
    EXPECT_EQ(GetForegroundWindow(), cover);
    // The main window heard it lost activation; the cover erased its background.
    ASSERT_FALSE(Only(WM_ACTIVATE).empty());
    // Both windows record into the same list. The first entry is the main window losing
    // activation, which comes before the cover gains it.
    EXPECT_EQ(Only(WM_ACTIVATE)[0].wParam, WA_INACTIVE);
    EXPECT_EQ(Only(WM_ERASEBKGND).size(), 1u);
    RECT frame{};
    GetWindowRect(cover, &frame);
    EXPECT_EQ(frame.right, 1280);
    EXPECT_EQ(frame.bottom, 1024);

    g_seen.clear();
    DestroyWindow(cover);
    // With the cover gone the main window is in front again. No WM_ACTIVATEAPP may appear below,
    // because activation moved between two windows of one application.
    EXPECT_EQ(GetForegroundWindow(), main);
    // Activation moves back to the main window within the application.
    ASSERT_EQ(Only(WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(Only(WM_ACTIVATE)[0].wParam, WA_ACTIVE);
    EXPECT_TRUE(Only(WM_ACTIVATEAPP).empty());
    // The class can be removed now that its one window is destroyed. The second call fails because
    // the name is no longer registered.
    EXPECT_TRUE(UnregisterClassA("Blank", nullptr));
    EXPECT_FALSE(UnregisterClassA("Blank", nullptr));
}

TEST_F(Windows, StaleHandlesAreRejectedAfterTheSlotIsReused)
{
    HWND first = MakeMain();
    // The raw number is kept so that it can be compared with the handle of the next window.
    const std::uint32_t firstValue = first.value;
    ASSERT_TRUE(DestroyWindow(first));
    EXPECT_FALSE(DestroyWindow(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    HWND second = MakeMain();
    ASSERT_TRUE(second);
    EXPECT_NE(second.value, firstValue);
    // The low 16 bits name the slot and the bits above them change when it is reused. That
    // difference is what lets a call refuse an old handle although its slot holds a live window
    // again.
    EXPECT_EQ(second.value & 0xFFFF, firstValue & 0xFFFF); // same slot, new generation
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(second));
    EXPECT_FALSE(ShowWindow(first, SW_SHOW));
    // 0 is the failure result. The live window in the same slot has a style that is not zero, so
    // reading it by mistake would show here.
    EXPECT_EQ(GetWindowLongA(first, GWL_STYLE), 0);
    EXPECT_FALSE(PostMessageA(first, WM_USER, 0, 0));
}

// --- keyboard lock -------------------------------------------------------------

HHOOK g_hook;
std::vector<DWORD> g_hookSaw;

// The program's rule: swallow Ctrl+Esc, Alt+Tab, Alt+Esc and the Windows keys.
LRESULT LockHook(int code, WPARAM w, LPARAM l)
{
    // Only HC_ACTION is treated as a key event here; with other codes lParam is not read and the
    // call goes straight down the chain.
    if (code == HC_ACTION) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
        g_hookSaw.push_back(k->vkCode);
        // The hook structure has a flag for Alt but none for Control, so Control is asked for
        // separately. A key that is held down sets the top bit of the result, which makes it
        // negative.
        const bool control = GetAsyncKeyState(VK_CONTROL) < 0;
        if ((k->vkCode == VK_ESCAPE && control) || (k->vkCode == VK_TAB && (k->flags & LLKHF_ALTDOWN)) ||
            (k->vkCode == VK_ESCAPE && (k->flags & LLKHF_ALTDOWN)) || k->vkCode == VK_LWIN || k->vkCode == VK_RWIN)
            return 1;
    }
    // Without this call older hooks would not hear the key. The return of 1 above skips it on
    // purpose, which keeps a swallowed key from both the older hooks and the input.
    return CallNextHookEx(g_hook, code, w, l);
}

std::vector<int> g_older;
// While LockHook is installed, this hook is reached through LockHook's CallNextHookEx, so each
// entry in g_older is a key that LockHook let through.
LRESULT OlderHook(int code, WPARAM w, LPARAM l)
{
    g_older.push_back(static_cast<int>(reinterpret_cast<const KBDLLHOOKSTRUCT*>(l)->vkCode));
    return CallNextHookEx(nullptr, code, w, l);
}

// Key code and direction of each key that got past the hooks, in order. KeyListener fills it and
// the lock test compares it with its own list.
std::vector<std::pair<int, bool>> g_keys;
void KeyListener(int code, bool down, void*) { g_keys.emplace_back(code, down); }

plat::Event Key(const char* name, bool down)
{
    plat::Event e{.kind = plat::Event::kKey, .down = down};
    // Looks up both codes for the event. An unknown name fails the test but does not stop it, and
    // the event is still returned.
    EXPECT_TRUE(plat::KeyFromName(name, &e.keyCode, &e.virtualKey)) << name;
    return e;
}

TEST_F(Windows, KeyboardLockSwallowsSystemKeysOnly)
{
    HWND main = MakeMain();
    ShowWindow(main, SW_SHOW);
    // These lists are globals that outlast a test, so they are emptied before anything is
    // injected.
    g_hookSaw.clear();
    g_older.clear();
    g_keys.clear();
    plat::SetKeyListener(KeyListener, nullptr);
    // The order of installation matters: the hook installed last is called first, so LockHook
    // decides before OlderHook hears anything.
    HHOOK older = SetWindowsHookExA(WH_KEYBOARD_LL, OlderHook, GetModuleHandleA(nullptr), 0);
    g_hook = SetWindowsHookExA(WH_KEYBOARD_LL, LockHook, GetModuleHandleA(nullptr), 0);
    ASSERT_TRUE(g_hook);
    EXPECT_EQ(plat::test::InstalledHookCount(), 2);

    struct Step {
        const char* key;
        bool down;
        bool reachesInput; // passed on by the hook
    };
    // The order of steps carries the state. Control is still held when Escape is released, so that
    // release is swallowed too, and Tab is swallowed while LMenu is down but passes once it is up.
    // Eight of the fourteen steps get through.
    const Step steps[] = {
        {"K|Escape", true, true}, {"K|Escape", false, true}, // plain Escape passes
        {"LControl", true, true}, {"Escape", true, false},   // Ctrl+Esc swallowed
        {"Escape", false, false}, {"LControl", false, true}, {"LMenu", true, true},
        {"Tab", true, false},                          // Alt+Tab swallowed
        {"Escape", true, false},                       // Alt+Esc swallowed
        {"LMenu", false, true},   {"Tab", true, true}, // Tab alone passes
        {"LWin", true, false},    {"RWin", true, false},     {"Return", true, true},
    };
    std::vector<std::pair<int, bool>> expected;
    for (const Step& s : steps) {
        // The expected list is built from the same event that is injected, so it holds the real
        // key codes without repeating them in the table.
        const plat::Event e = Key(s.key, s.down);
        plat::test::Inject(e);
        if (s.reachesInput) expected.emplace_back(e.keyCode, e.down);
    }
    EXPECT_EQ(g_keys, expected);
    // The older hook hears only what the newer one passed on.
    EXPECT_EQ(g_older.size(), expected.size());
    // Key messages reached the focused window for passed keys: Escape down/up,
    // Control down/up, Alt down (system key) and up, Tab, Return.
    MSG m{};
    // The filter takes the range from WM_KEYDOWN to WM_SYSKEYUP and leaves other messages in the
    // queue. WM_CHAR lies in that range too, but it comes from TranslateMessage, which this loop
    // does not call.
    std::vector<UINT> messages;
    while (PeekMessageA(&m, main, WM_KEYDOWN, WM_SYSKEYUP, PM_REMOVE)) messages.push_back(m.message);
    const std::vector<UINT> expectedMessages = {WM_KEYDOWN,    WM_KEYUP,    WM_KEYDOWN, WM_KEYUP,
                                                WM_SYSKEYDOWN, WM_SYSKEYUP, WM_KEYDOWN, WM_KEYDOWN};
    EXPECT_EQ(messages, expectedMessages);
    // Return was pressed and not released, so it still reads as held. Control was released and
    // reads 0.
    EXPECT_LT(GetAsyncKeyState(VK_RETURN), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);

    EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
    // The handle was given up by the call before, so removing it twice is reported as a failure.
    EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
    g_keys.clear();
    // The same key was swallowed while LockHook was installed. Now it passes through OlderHook,
    // which blocks nothing, and reaches the listener.
    plat::test::Inject(Key("LWin", true));
    EXPECT_EQ(g_keys.size(), 1u); // no lock any more
    UnhookWindowsHookEx(older);
    EXPECT_EQ(plat::test::InstalledHookCount(), 0);
    // Detaches the listener so that keys injected later do not land in g_keys.
    plat::SetKeyListener(nullptr, nullptr);
}

TEST(KeyNames, NamesMapToTheInputCodes)
{
    struct Case {
        const char* name;
        int code;
        int vk;
    };
    // The "K|" prefix is optional: "K|Return" and a bare name are both found. "Kana" has an input
    // code but no virtual key, which is reported as 0.
    const Case cases[] = {
        {"Escape", 1, VK_ESCAPE}, {"K|Return", 28, VK_RETURN}, {"space", 57, VK_SPACE}, {"F10", 68, 0x79},
        {"F11", 87, 0x7A},        {"LWin", 219, VK_LWIN},      {"Kana", 112, 0},        {"0", 11, '0'}};
    for (const Case& c : cases) {
        // Both start at -1, a value no case expects, so an output left unwritten is noticed, even
        // for "Kana", whose virtual key is 0.
        int code = -1, vk = -1;
        ASSERT_TRUE(plat::KeyFromName(c.name, &code, &vk)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(vk, c.vk) << c.name;
    }
    EXPECT_FALSE(plat::KeyFromName("NoSuchKey", nullptr, nullptr));
    // The prefix with no name after it is not a key.
    EXPECT_FALSE(plat::KeyFromName("K|", nullptr, nullptr));
}

// --- message boxes, cursor, screen, shell, screen saver -------------------------

TEST_F(Windows, MessageBoxesNeverBlockAndAnswerTheDefaultButton)
{
    struct Case {
        UINT style;
        int result;
    };
    // The answer is the default button of the set: the first one, unless MB_DEFBUTTON2 or
    // MB_DEFBUTTON3 picks another. The button bits of 0x1040 are 0, the same as MB_OK, so it
    // answers IDOK.
    const Case cases[] = {{0x1040, IDOK},
                          {MB_OK, IDOK},
                          {MB_OKCANCEL, IDOK},
                          {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                          {MB_YESNO, IDYES},
                          {MB_YESNO | MB_DEFBUTTON2, IDNO},
                          {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                          {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}};
    for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.style), c.result) << c.style;
    MessageBoxA(nullptr, "Unable to run.", "Important Information", 0x1040);
    const auto& boxes = plat::test::MessageBoxes();
    // Each call is recorded, the eight from the loop and the one after it, so nine are expected.
    ASSERT_EQ(boxes.size(), std::size(cases) + 1);
    EXPECT_EQ(boxes.back().caption, "Important Information");
    EXPECT_EQ(boxes.back().text, "Unable to run.");
    EXPECT_EQ(boxes.back().style, 0x1040u);
}

TEST_F(Windows, CursorPositionsInScreenAndClientCoordinates)
{
    HWND main = MakeMain();
    ShowWindow(main, SW_SHOW);
    RECT frame{};
    GetWindowRect(main, &frame);
    // The event's position is relative to the client area; GetCursorPos below reports the same
    // point in screen coordinates.
    plat::test::Inject({.kind = plat::Event::kMouseButton, .x = 10, .y = 20, .button = 0, .down = true});
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, frame.left + 3 + 10); // dialog frame 3
    EXPECT_EQ(p.y, frame.top + 22 + 20); // frame 3 + caption 19
    ScreenToClient(main, &p);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 20);
    MSG m{};
    ASSERT_TRUE(PeekMessageA(&m, main, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    // The mouse message carries the client position, with y in the high word and x in the low
    // word.
    EXPECT_EQ(m.lParam, (20 << 16) | 10);

    // ShowCursor returns the new value of a counter that starts at 0 here. Two hides need two
    // shows, so the single show below brings it from -2 to -1.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    RECT clip{0, 0, 5, 5};
    ClipCursor(&clip);
    EXPECT_TRUE(plat::test::CursorClipped());
    ClipCursor(nullptr);
    EXPECT_FALSE(plat::test::CursorClipped());
    // The clip rectangle was lifted above, so only the screen limits the cursor. On 1280 x 1024,
    // 5000 is cut to the last column, 1279, and -3 to 0.
    SetCursorPos(5000, -3);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 1279);
    EXPECT_EQ(p.y, 0);
}

TEST_F(Windows, ScreenCapsFollowTheLayerOption)
{
    EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), HORZRES), 1280);
    EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), VERTRES), 1024);
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.screenWidth = 800;
    o.screenHeight = 600;
    // A second Reset in the middle of the test puts the new screen size in force. The device
    // context is fetched after it, so it belongs to the new state.
    plat::test::Reset(o);
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    RECT all{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    // GetStockObject returns a general object handle; ToBrush turns it into the brush handle that
    // FillRect takes.
    EXPECT_EQ(FillRect(dc, &all, ToBrush(GetStockObject(BLACK_BRUSH))), 1);
    // One fill since the second Reset, covering the full width of the 800 pixel screen.
    EXPECT_EQ(plat::test::FillCount(), 1);
    EXPECT_EQ(plat::test::LastFillRect().right, 800);
    ReleaseDC(nullptr, dc);
}

TEST_F(Windows, ScreenSaverSettingAndShellOpenAreRecorded)
{
    // 7 is neither of the values expected back, so the check for 0 shows that the call really
    // wrote the old setting.
    UINT previous = 7;
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, &previous, 0));
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(plat::test::ScreenSaverRunning(), 1u);
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, &previous, 0));
    // The second call hands back the 1 that the first one stored.
    EXPECT_EQ(previous, 1u);

    const HINSTANCE r = ShellExecuteA(nullptr, "open", "http://example.invalid/", "", "", SW_SHOWNORMAL);
    // ShellExecuteA reports success through a value above 32; smaller values are error codes.
    EXPECT_GT(r.value, 32u);
    ASSERT_EQ(plat::test::ShellOpens().size(), 1u);
    EXPECT_EQ(plat::test::ShellOpens()[0], "http://example.invalid/");
}

} // namespace
