// Message loop semantics: peek/post order, quit after everything else,
// destroy posting quit through a window procedure, close destroying.
#include <gtest/gtest.h>

#include <vector>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"

namespace {

// One record for each message that reaches the window procedure. lParam is not kept, so a check on
// it would need a new field here and in the recorder.
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
};
std::vector<Seen> g_seen;

// The message is stored before it is acted on, so WM_DESTROY is already in g_seen when it posts
// quit code 7. WM_CLOSE has no case here: it goes to DefWindowProcA, whose default handling
// destroys the window.
LRESULT CALLBACK_Recorder(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_seen.push_back({h, m, w});
    if (m == WM_DESTROY) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

class MessageLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        g_seen.clear();
        WNDCLASSA c{};
        c.lpfnWndProc = CALLBACK_Recorder;
        c.lpszClassName = "TestClass";
        ASSERT_NE(RegisterClassA(&c), 0);
        window = CreateWindowExA(0, "TestClass", "Test", WS_POPUP | WS_CAPTION, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        // Creating the window already sends messages to the procedure. They are dropped so that
        // the tests count from an empty list.
        g_seen.clear();
    }
    HWND window;
};

TEST_F(MessageLoop, PostedMessagesComeInOrderAndQuitComesLast)
{
    // Quit is posted first and still has to arrive last, after both posted messages have been
    // taken.
    PostQuitMessage(3);
    PostMessageA(window, WM_USER + 1, 10, 0);
    PostMessageA(window, WM_USER + 2, 20, 0);
    MSG m{};
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u); // not removed: seen again
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD));
    EXPECT_EQ(m.message, WM_USER + 1u);
    DispatchMessageA(&m);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(m.wParam), 3);
    // WM_QUIT is handed out once; after it the queue is empty again.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // The second message was removed but not dispatched, so the procedure saw just the one with
    // wParam 10.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].wParam, 10u);
}

TEST_F(MessageLoop, CloseDestroysAndDestroyPostsQuitWithItsCode)
{
    PostMessageA(window, WM_CLOSE, 0, 0);
    MSG m{};
    int dispatched = 0;
    // The loop also ends on an empty queue. m would then still hold the last dispatched message,
    // which the WM_QUIT check below would catch.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
        ++dispatched;
    }
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(m.wParam), 7);
    EXPECT_FALSE(IsWindow(window));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].message, WM_CLOSE);
    EXPECT_EQ(g_seen[1].message, WM_DESTROY);
    // The stale handle is refused from now on.
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    RECT r{};
    EXPECT_FALSE(GetClientRect(window, &r));
}

} // namespace
