// Scripted events: parsing, delivery at the named frame or time, the main
// loop the program runs (frames only while active, waits while inactive,
// quit ends it with its code), and the deadlock diagnostic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "platform/port/port.h"
#include "platform/win32/win32.h"

namespace {

// The tests here feed text scripts to the headless layer and check when each line takes effect,
// counted in presented frames or in virtual milliseconds. A test starts from a reset layer, loads
// a script, and then either calls Present itself or lets Program run a message loop. Key lines
// come back through a listener that notes the frame count, while window and mouse lines come back
// as messages to Program's window procedure. The last tests go the other way and turn events into
// script text that is then loaded again. The key lists and Program's flags are shared static
// state, so they are cleared before use.
void Present()
{
    static const std::uint32_t pixel = 0xFF000000u;
    plat::PresentFrame(nullptr, &pixel, 1, 1, 4);
}

// A small program shaped like the real one: the window procedure keeps an
// active flag and mouse flags, destroy posts quit 0, and the loop takes one
// message per pass, runs a frame when idle and active, waits otherwise.
struct Program {
    // These are static because Windows calls Proc as a plain function with no Program object to
    // reach. All instances therefore share them.
    static inline int active = 1;
    static inline int leftButton = 0;
    static inline std::vector<std::string> log;

    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        switch (m) {
        case WM_DESTROY:
            // Lifts any cursor confinement before the program ends; the quit test checks
            // CursorClipped afterwards.
            ClipCursor(nullptr);
            PostQuitMessage(0);
            return 0;
        case WM_ACTIVATE:
            active = w != 0;
            // The frame count in the entry shows when the change arrived: "inactive@5" means five
            // frames had been presented.
            log.push_back((active ? "active@" : "inactive@") + std::to_string(plat::PresentedFrameCount()));
            return 0;
        case WM_SIZE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_MOUSEMOVE: return 0;
        case WM_LBUTTONDOWN: leftButton = 1; return 0;
        case WM_LBUTTONUP: leftButton = 0; return 0;
        case WM_SYSCOMMAND:
            // Answering 0 keeps the request from DefWindowProcA. Other system commands still need
            // the default handling.
            if (w == SC_SCREENSAVE) return 0;
            return DefWindowProcA(h, m, w, l);
        default: return DefWindowProcA(h, m, w, l);
        }
    }

    HWND Open()
    {
        // Must come before the window is made: creating and showing it already sends messages to
        // Proc, and clearing the log later would lose the "active@0" entry that a test expects.
        active = 1;
        leftButton = 0;
        log.clear();
        WNDCLASSA c{};
        c.style = CS_BYTEALIGNWINDOW;
        c.lpfnWndProc = Proc;
        c.lpszClassName = "QRNAppClass";
        RegisterClassA(&c);
        RECT r{0, 0, 640, 480};
        // Grows the 640 x 480 client area to the outer window size. Left and top can become
        // negative, so the size passed on is a difference of edges. The style has to match the one
        // given to CreateWindowExA.
        AdjustWindowRect(&r, 0x80C00000u, FALSE);
        HWND h = CreateWindowExA(0, "QRNAppClass", "GrVOST Application", 0x80C00000u, CW_USEDEFAULT, CW_USEDEFAULT,
                                 r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(h, SW_SHOWNORMAL);
        UpdateWindow(h);
        return h;
    }

    // Returns the exit code: the wParam of the last message taken.
    int Run(int maxFrames = 1000)
    {
        // Zeroed so that a run which reaches maxFrames without taking a message returns 0.
        MSG msg{};
        while (frames < maxFrames) {
            // Messages go before frames: a frame runs only on a pass that finds the queue empty.
            // The peek also runs the pump that delivers script lines.
            if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
                // PeekMessageA reports WM_QUIT like any other message, so the loop must test for
                // it. Leaving here keeps the quit message in msg, and its wParam is the exit code.
                if (msg.message == WM_QUIT) break;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            } else if (active) {
                ++frames;
                if (!active) ++framesWhileInactive;
                Present();
            } else {
                // An inactive program presents nothing, so this wait is what brings the next
                // script line due. With nothing scheduled, Run ends by a Deadlock exception
                // instead of returning.
                WaitMessage();
            }
        }
        return static_cast<int>(msg.wParam);
    }
    int frames = 0;
    int framesWhileInactive = 0;
};

class Script : public ::testing::Test {
protected:
    void SetUp() override { plat::test::Reset(plat::test::DefaultOptions()); }
    // A failed ASSERT_TRUE returns from Load only; the calling test records the failure and runs
    // on.
    void Load(const char* text)
    {
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript(text, &error)) << error;
    }
};

TEST_F(Script, BadLinesAreRefusedWithTheirNumber)
{
    struct Case {
        const char* text;
        const char* error; // start of the message
    };
    // Comment lines count towards the line number, as the second case shows. A time key needs its
    // "s": "t=2.5" is refused where "t=0.1s" is accepted elsewhere.
    const Case cases[] = {
        {"@x key down Return", "line 1: bad frame key"},
        {"# comment\nkey down Return", "line 2: a line starts with"},
        {"@1 key down NoSuchKey", "line 1: unknown key"},
        {"@1 key tap Return", "line 1: key needs"},
        {"+x key down Return", "line 1: bad relative frame key"},
        {"+-2 key down Return", "line 1: bad relative frame key"},
        {"@1 window resize 10", "line 1: resize needs"},
        {"@1 window explode", "line 1: unknown window action"},
        {"@1 mouse 1 2 middle down", "line 1: mouse button needs"},
        {"t=2.5 quit", "line 1: bad time key"},
        {"@3", "line 1: no action"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(plat::test::LoadScript(c.text, &error)) << c.text;
        // rfind with position 0 can match only at the start, so this is a prefix test and the rest
        // of each message is free to change.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
    std::string error;
    EXPECT_TRUE(plat::test::LoadScript("\n  # only comments\n@0 quit   # trailing\n", &error)) << error;
}

std::vector<std::pair<std::uint32_t, int>> g_keys; // frame, code (negative: up)
// The sign carries the direction: Return (28) pressed after three presents is stored as {3, 28},
// and its release one frame later as {4, -28}.
void KeyListener(int code, bool down, void*) { g_keys.emplace_back(plat::PresentedFrameCount(), down ? code : -code); }

TEST_F(Script, KeysArriveAtTheFrameTheyName)
{
    g_keys.clear();
    plat::SetKeyListener(KeyListener, nullptr);
    // With the default step of 16 ms, six presents make 96 ms and seven make 112 ms, so the 100 ms
    // line falls due at frame 7.
    Load("@3 key down K|Return\n"
         "@4 key up K|Return\n"
         "t=0.1s key down Space   # due once 100 ms have passed: after the 7th present\n");
    for (int i = 0; i < 10; ++i) {
        MSG m;
        PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); // the pump runs in peek as well
        Present();
    }
    const std::vector<std::pair<std::uint32_t, int>> expected = {{3, 28}, {4, -28}, {7, 57}};
    EXPECT_EQ(g_keys, expected);
    plat::SetKeyListener(nullptr, nullptr);
}

// "+n" counts from the last frame-keyed line; "key press" is a down and an
// up one frame later (16 ms later for a time key).
TEST_F(Script, RelativeFramesAndPressesArriveWhereTheyCount)
{
    g_keys.clear();
    plat::SetKeyListener(KeyListener, nullptr);
    // The release that "key press" adds does not move the base for "+n": Return goes down at 2 and
    // up at 3, yet "+3" counts from 2 and gives 5. For the time key, ten presents make 160 ms, and
    // the release at 176 ms falls on frame 11.
    Load("+2 key press Return    # frame 2\n"
         "+3 key down Space      # frame 5\n"
         "@6 key up Space\n"
         "+0 key press A         # frame 6 as well\n"
         "t=0.16s key press B    # after the 10th present; up 16 ms later\n");
    for (int i = 0; i < 14; ++i) {
        MSG m;
        PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
        Present();
    }
    // Lines due at the same frame keep their script order, so at frame 6 Space goes up before A
    // goes down.
    const std::vector<std::pair<std::uint32_t, int>> expected = {{2, 28}, {3, -28}, {5, 57}, {6, -57},
                                                                  {6, 30}, {7, -30}, {10, 48}, {11, -48}};
    EXPECT_EQ(g_keys, expected);
    plat::SetKeyListener(nullptr, nullptr);
}

TEST_F(Script, OtherVerbsGoToTheFamilyThatRegisteredThem)
{
    // Static so that the handler can reach it without a capture; a capturing lambda would not
    // convert to a function pointer.
    static std::vector<std::string> got;
    got.clear();
    plat::RegisterScriptVerb(
        "pad0",
        [](const std::vector<std::string>& words, void*) {
            for (const auto& w : words) got.push_back(w);
            // Returning false reports the line as refused. "axis x" has two words, so it is
            // refused although its words were already stored.
            return words.size() == 3;
        },
        nullptr);
    Load("@0 pad0 button 9 down\n@1 pad0 axis x\n@1 nosuchverb skip\n");
    Present();
    Present();
    EXPECT_EQ(got, (std::vector<std::string>{"button", "9", "down", "axis", "x"}));
    // Unknown or refused verbs do not make LoadScript fail; they are reported here once their
    // lines have come due.
    const auto& errors = plat::test::ScriptErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("line 2"), std::string::npos); // refused by the handler
    EXPECT_NE(errors[1].find("no handler for \"nosuchverb\""), std::string::npos);
}

TEST_F(Script, InactiveProgramWaitsAndQuitEndsTheLoop)
{
    Load("@5 window deactivate\n"
         "@8 window activate      # reached only by waiting: no frames run meanwhile\n"
         "@12 mouse 320 240 left down\n"
         "@20 quit\n");
    Program p;
    HWND main = p.Open();
    ASSERT_TRUE(main);
    const int code = p.Run();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p.frames, 20); // 5 before the deactivation, 15 after the activation
    EXPECT_EQ(p.framesWhileInactive, 0);
    EXPECT_FALSE(IsWindow(main)); // quit closed the window, destroy posted quit
    // The activation is logged at frame 5, although its line says "@8", because waiting reaches
    // the line without presenting frames.
    const std::vector<std::string> expected = {"active@0", "inactive@5", "active@5"};
    EXPECT_EQ(Program::log, expected);
    EXPECT_EQ(Program::leftButton, 1);
    EXPECT_FALSE(plat::test::CursorClipped());
}

TEST_F(Script, QuitFromOutsideCarriesItsCode)
{
    Program p;
    p.Open();
    struct Quitter {
        static bool Verb(const std::vector<std::string>& words, void*)
        {
            // Posts the quit without destroying the window, so the loop receives this code and not
            // the 0 that WM_DESTROY posts.
            PostQuitMessage(std::stoi(words.at(0)));
            return true;
        }
    };
    plat::RegisterScriptVerb("exitcode", Quitter::Verb, nullptr);
    std::string error;
    // Minimising makes the program inactive after three frames (48 ms), so only waiting can reach
    // the line at one second.
    ASSERT_TRUE(plat::test::LoadScript("@3 window minimise\nt=1s exitcode 42\n", &error));
    const int code = p.Run();
    EXPECT_EQ(code, 42);
    EXPECT_EQ(p.frames, 3);
    // Waiting for the timed line moved the clock to it: 1000 ms after the start.
    EXPECT_EQ(timeGetTime(), 1000u);
}

TEST_F(Script, WaitingWithNothingScheduledIsADeadlockWithADiagnostic)
{
    Program p;
    p.Open();
    Load("@2 window deactivate\n");
    try {
        p.Run();
        FAIL() << "the loop should not have returned";
    } catch (const plat::test::Deadlock& d) {
        // The diagnostic must say where the run stopped and name the last event delivered.
        const std::string text = d.what();
        EXPECT_NE(text.find("frame 2"), std::string::npos) << text;
        EXPECT_NE(text.find("window deactivate"), std::string::npos) << text;
    }
}

TEST_F(Script, ResizeAndMinimiseReachTheWindow)
{
    Program p;
    HWND main = p.Open();
    Load("@0 window resize 800 600\n@1 window minimise\n@2 window restore\n"
         "@3 window screensaver\n");
    RECT r{};
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE); // frame 0: the pump applies "@0"
    GetClientRect(main, &r);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 600);
    // Present delivers lines due at the new count by itself. The minimise reaches Proc directly,
    // so the flag has changed before any further peek.
    Present();
    EXPECT_TRUE(IsIconic(main));
    EXPECT_EQ(Program::active, 0);
    Present();
    EXPECT_FALSE(IsIconic(main));
    EXPECT_EQ(Program::active, 1);
    Present();
    // The screen saver request waits in the queue instead. The filter takes only WM_SYSCOMMAND,
    // whatever else is queued.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
    EXPECT_EQ(m.wParam, SC_SCREENSAVE);
    EXPECT_EQ(m.hwnd, main);
}

} // namespace

namespace {

TEST(Recording, EveryEventKindRoundTripsThroughItsScriptLine)
{
    plat::test::Reset(plat::test::DefaultOptions());
    int escape = 0, escapeVk = 0;
    ASSERT_TRUE(plat::KeyFromName("Escape", &escape, &escapeVk));
    const plat::Event events[] = {
        {.kind = plat::Event::kActivate},
        {.kind = plat::Event::kDeactivate},
        {.kind = plat::Event::kMinimise},
        {.kind = plat::Event::kRestore},
        {.kind = plat::Event::kResize, .width = 800, .height = 600},
        {.kind = plat::Event::kClose},
        {.kind = plat::Event::kScreenSaver},
        {.kind = plat::Event::kKey, .down = true, .keyCode = escape, .virtualKey = escapeVk},
        {.kind = plat::Event::kKey, .down = false, .keyCode = 219, .virtualKey = VK_LWIN},
        {.kind = plat::Event::kMouseMove, .x = 320, .y = 240},
        {.kind = plat::Event::kMouseButton, .x = 1, .y = 2, .button = 1, .down = false},
    };
    // This loop asks only that each line parses; the exact wording is checked below for three
    // events picked by index, so a new entry belongs at the end of the array.
    for (const plat::Event& e : events) {
        const std::string line = plat::EventToScript(e);
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript("@0 " + line, &error)) << line << ": " << error;
    }
    EXPECT_EQ(plat::EventToScript(events[7]), "key down K|Escape");
    EXPECT_EQ(plat::EventToScript(events[10]), "mouse 1 2 right up");
    EXPECT_EQ(plat::EventToScript(events[4]), "window resize 800 600");
    EXPECT_STREQ(plat::KeyName(68), "F10");
    EXPECT_EQ(plat::KeyName(255), nullptr);
}

std::vector<std::pair<std::uint32_t, int>> g_replayKeys;
void ReplayListener(int code, bool down, void*)
{
    g_replayKeys.emplace_back(plat::PresentedFrameCount(), down ? code : -code);
}

TEST(Recording, ARecordedRunReplaysAtTheSameFrames)
{
    plat::LayerOptions o = plat::test::DefaultOptions();
    o.recordPath = o.runDir + ".rec";
    plat::test::Reset(o);
    g_replayKeys.clear();
    plat::SetKeyListener(ReplayListener, nullptr);
    int code = 0, vk = 0;
    plat::KeyFromName("Return", &code, &vk);
    Present();
    Present();
    plat::test::Inject({.kind = plat::Event::kKey, .down = true, .keyCode = code, .virtualKey = vk});
    Present();
    plat::test::Inject({.kind = plat::Event::kKey, .down = false, .keyCode = code, .virtualKey = vk});
    plat::test::Inject({.kind = plat::Event::kDeactivate});
    // A copy, since the list is cleared before the replay fills it again.
    const auto live = g_replayKeys;

    // The recording, read back as the next run's script.
    plat::test::Reset(plat::test::DefaultOptions());
    std::FILE* f = std::fopen(o.recordPath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) text += buffer;
    std::fclose(f);
    std::remove(o.recordPath.c_str());
    // Each event is recorded under the number of frames presented before it, and two events in one
    // frame keep their order.
    EXPECT_EQ(text, "@2 key down K|Return\n@3 key up K|Return\n@3 window deactivate\n");

    std::string error;
    ASSERT_TRUE(plat::test::LoadScript(text, &error)) << error;
    g_replayKeys.clear();
    plat::SetKeyListener(ReplayListener, nullptr);
    for (int i = 0; i < 5; ++i) Present();
    EXPECT_EQ(g_replayKeys, live);
    // Checked against literal values too, because two empty lists would also compare equal.
    EXPECT_EQ(live, (std::vector<std::pair<std::uint32_t, int>>{{2, 28}, {3, -28}}));
    plat::SetKeyListener(nullptr, nullptr);
}

} // namespace
