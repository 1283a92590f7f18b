// Pages of a loaded interface, ticked on the interface clock: focus moves by
// direction and by pointer, fades and the default focus, page changes with
// their history, sub-pages and callbacks, and keys held across a change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "tests/engine/interface/vi_fixture.h"

namespace {

using vitest::FakeDevice;

constexpr uint16_t kReturn = 28;
constexpr uint16_t kRight = 205;

// A 20 x 20 button centred on (x, y); `extra` holds more element keys,
// `data` more DefaultData keys.
std::string Button(const std::string& name, float x, float y, const std::string& extra = "",
                   const std::string& data = "")
{
    return "        " + name + "\n          Type = ViElement_Type_PushButton\n" + extra +
           "          DefaultData\n            Size = 20,20\n            Offset = " + std::to_string(x) + "," +
           std::to_string(y) + "\n" + data;
}

class ViPageTest : public vitest::ViTest {
protected:
    ViPage* LoadMain(const std::string& elements, const std::string& morePages = "")
    {
        iface_ = Load("ViFrontEnd\n  Pages\n    Main\n      Elements\n" + elements + morePages);
        return Page(iface_, "Main");
    }

    // A controller on hand-built devices with the front-end actions.
    void MakeController()
    {
        controller_ = ViController_Create();
        ASSERT_NE(controller_, nullptr);
        controller_->keyboard = &keyboard_.device;
        controller_->mouse = &mouse_.device;
        ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
        ViController_AddAction(controller_, "FeRight", 1, &keyboard_.device, kRight, 0, 0.0f);
        ViController_AddAction(controller_, "FeMouseX", 1, &mouse_.device, 0, 0, 0.0f);
        ViController_AddAction(controller_, "FeMouseY", 1, &mouse_.device, 1, 0, 0.0f);
    }

    void Frame(float dt = 0.0625f)
    {
        keyboard_.Next();
        mouse_.Next();
        Tick(iface_, dt);
    }

    void Frames(int n, float dt = 0.0625f)
    {
        for (int i = 0; i < n; ++i) Frame(dt);
    }

    static std::string FocusName(const ViPage* page)
    {
        for (const char* name : {"Start", "A", "B", "C", "Go", "Stay", "Low", "High", "Other"})
            if (page->focus && page->focus->nameHash == vitest::Hash(name)) return name;
        return page->focus ? "?" : "none";
    }

    ViInterface* iface_ = nullptr;
    ViController* controller_ = nullptr;
    FakeDevice keyboard_, mouse_;
};

// From a focus at (200, 240), towards +x. Candidates stand at an angle
// (degrees off the direction) and a distance; the score is
// (100 - trunc(100 min(d / 500, 1))) + (100 - trunc(100 min(angle / 360, 1)))
// and only angles below 85 degrees count.
TEST_F(ViPageTest, ADirectionFocusesTheBestPlacedButton)
{
    struct Candidate {
        const char* name;
        float angle, distance;
        bool disabled;
    };
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        const char* want;
    };
    const Case cases[] = {
        {"the smaller angle at equal distance", {{"A", 60, 200, false}, {"B", -30, 200, false}}, "B"},
        {"90 degrees is never chosen", {{"A", 90, 100, false}}, "Start"},
        {"84 degrees is", {{"A", 84, 100, false}}, "A"},
        {"behind is never chosen", {{"A", 180, 100, false}}, "Start"},
        {"the nearer on the same line", {{"A", 0, 300, false}, {"B", 0, 100, false}}, "B"},
        {"near and aslant beats far and straight", {{"A", 5, 500, false}, {"B", 40, 100, false}}, "B"},
        {"a disabled button is passed over", {{"A", 10, 100, true}, {"B", 50, 100, false}}, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string elements = Button("Start", 200, 240);
        for (const Candidate& k : c.candidates) {
            const float a = k.angle * 3.14159265f / 180.0f;
            elements += Button(k.name, 200 + k.distance * std::cos(a), 240 + k.distance * std::sin(a));
        }
        ViPage* page = LoadMain(elements);
        ASSERT_EQ(FocusName(page), "Start");
        for (const Candidate& k : c.candidates)
            if (k.disabled) ViElement_SetState(Element(page, k.name), kViStateDisabled);
        const float right[2] = {1, 0};
        ViPage_Navigate(page, nullptr, right);
        EXPECT_EQ(FocusName(page), c.want);
        ViFrontEnd_Destroy(&iface_);
    }
}

TEST_F(ViPageTest, APointFocusesTheDeepestButtonStrictlyAroundIt)
{
    ViPage* page = LoadMain(Button("Start", 500, 400) + Button("Low", 100, 100, "", "            Z-Depth = 3\n") +
                            Button("High", 105, 105, "", "            Z-Depth = 5\n") + Button("Other", 300, 300));
    struct Case {
        float x, y;
        const char* want;
    };
    const Case cases[] = {
        {102, 102, "High"}, // inside both: the greater depth
        {92, 92, "Low"},    // inside Low only (90..110)
        {90, 100, "none"},  // on Low's edge: not inside
        {300, 300, "Other"},
    };
    for (const Case& c : cases) {
        ViPage_SetFocus(page, nullptr);
        const float p[2] = {c.x, c.y};
        const int32_t found = ViPage_Navigate(page, p, nullptr);
        EXPECT_EQ(FocusName(page), c.want) << c.x << "," << c.y;
        EXPECT_EQ(found, std::string(c.want) != "none" ? 1 : 0);
    }
}

// A quarter-second fade: at 1/16 s a tick the fade stands at its end after
// four ticks, is marked finished on the fifth, and the default button takes
// the focus on the sixth.
TEST_F(ViPageTest, AFadeInEndsWithTheDefaultFocus)
{
    ViPage* page = LoadMain(Button("Start", 100, 100) + Button("A", 200, 100));
    struct Step {
        float factor;
        uint32_t finished;
        const char* focus;
    };
    const Step steps[] = {
        {0.25f, 0, "none"}, {0.5f, 0, "none"},  {0.75f, 0, "none"}, {1.0f, 0, "none"},
        {1.0f, 1, "none"},  {0.0f, 1, "Start"}, {0.0f, 1, "Start"},
    };
    int tick = 1;
    for (const Step& s : steps) {
        Frame();
        EXPECT_EQ(iface_->activePage, page);
        EXPECT_FLOAT_EQ(ViPage_GetFadeFactor(page), s.factor) << "tick " << tick;
        EXPECT_EQ(page->fadeFinished, s.finished) << "tick " << tick;
        EXPECT_EQ(FocusName(page), s.focus) << "tick " << tick;
        ++tick;
    }
    EXPECT_EQ(Element(page, "Start")->state, kViStateHighlighted);
    EXPECT_EQ(Element(page, "A")->state, kViStateUnhighlighted);
}

// Asking twice for the page that is already pending keeps one change: the
// fade-out is not started again and the switch comes when it would have.
TEST_F(ViPageTest, ThePendingPageIsAskedForOnce)
{
    ViPage* main = LoadMain(Button("Start", 100, 100), "    Next\n      Elements\n" + Button("A", 100, 100));
    ViPage* next = Page(iface_, "Next");
    Frames(8);
    ViFrontEnd_SetActivePage(iface_, next, 1, 0);
    Frames(2);
    const float fade = main->fadeTime;
    ViFrontEnd_SetActivePage(iface_, next, 1, 0);
    EXPECT_EQ(main->fadeTime, fade);
    EXPECT_EQ(iface_->pendingPage, next);
    Frames(2); // fade at its end: 4 ticks
    EXPECT_EQ(iface_->activePage, main);
    Frame(); // finished
    EXPECT_EQ(iface_->activePage, main);
    Frame(); // switched
    EXPECT_EQ(iface_->activePage, next);
    EXPECT_EQ(iface_->pendingPage, nullptr);
    EXPECT_EQ(next->back, main) << "with history";
    EXPECT_TRUE(ViPage_TestFlag(next, kViPageFadingIn));
}

// Closing a sub-page onto its parent runs the sub-page's Leave and PageOut
// bindings but no Enter on the parent.
TEST_F(ViPageTest, ASubPageClosesOntoItsParentWithoutEnteringIt)
{
    ViPage* main = LoadMain(Button("Start", 100, 100, "          Callbacks\n            CallbackPageIn = LogD\n"),
                            "      Callbacks\n        CallbackEnter = LogC\n"
                            "    Sub\n"
                            "      Callbacks\n        CallbackLeave = LogA\n        CallbackEnter = LogE\n"
                            "      Elements\n" +
                                Button("A", 100, 100, "          Callbacks\n            CallbackPageOut = LogB\n"));
    ViPage* sub = Page(iface_, "Sub");
    Frames(1);
    EXPECT_EQ(vitest::g_calls.calls, "C() D() ") << "the start page is entered";
    Frames(7);
    vitest::g_calls.calls.clear();
    ViFrontEnd_SetActivePage(iface_, sub, 1, 1);
    Frames(6);
    ASSERT_EQ(iface_->activePage, sub);
    EXPECT_EQ(vitest::g_calls.calls, "E() ");
    EXPECT_TRUE(ViPage_TestFlag(sub, kViPageSubPage));
    EXPECT_EQ(sub->parent, main);
    EXPECT_EQ(sub->back, main);
    Frames(4);
    vitest::g_calls.calls.clear();
    ViCallback_Invoke(ViCallback_Find("ViCallback_PreviousPage"), nullptr, nullptr);
    EXPECT_EQ(sub->back, nullptr);
    Frames(6);
    ASSERT_EQ(iface_->activePage, main);
    EXPECT_EQ(vitest::g_calls.calls, "A() B() ");
    // No back page: nothing happens.
    Frames(4);
    ViCallback_Invoke(ViCallback_Find("ViCallback_PreviousPage"), nullptr, nullptr);
    EXPECT_EQ(iface_->pendingPage, nullptr);
}

// Holding the key that pressed a button on one page presses nothing on the
// next page until it is released.
TEST_F(ViPageTest, AKeyHeldAcrossAPageChangeWaitsForItsRelease)
{
    LoadMain(Button("Go", 100, 100,
                    "          StateData\n"
                    "            ViElement_State_Pressed\n"
                    "              CallbackStateIn = ViCallback_SetNewPage,Next\n"),
             "    Next\n      Elements\n" + Button("Stay", 100, 100,
                                                   "          StateData\n"
                                                   "            ViElement_State_Pressed\n"
                                                   "              CallbackStateIn = LogA\n"));
    MakeController();
    ViPage* next = Page(iface_, "Next");
    Frames(8);
    keyboard_.Set(kReturn, 1.0f);
    Frames(20); // pressed, fade out, switch, fade in, focus
    ASSERT_EQ(iface_->activePage, next);
    ViElement* stay = Element(next, "Stay");
    EXPECT_EQ(next->focus, stay);
    EXPECT_EQ(stay->state, kViStateHighlighted) << "the held key does not press";
    EXPECT_EQ(vitest::g_calls.calls, "");
    keyboard_.Set(kReturn, 0.0f);
    Frames(3);
    EXPECT_EQ(stay->state, kViStateHighlighted);
    keyboard_.Set(kReturn, 1.0f);
    Frame();
    EXPECT_EQ(stay->state, kViStatePressed) << "a new press counts";
    EXPECT_EQ(vitest::g_calls.calls, "A() ");
}

TEST_F(ViPageTest, AKeyStepsTheFocusOnlyOnTheFrameItGoesDown)
{
    ViPage* page = LoadMain(Button("Start", 100, 240) + Button("A", 200, 240) + Button("B", 300, 240));
    MakeController();
    Frames(8);
    ASSERT_EQ(FocusName(page), "Start");
    keyboard_.Set(kRight, 1.0f);
    Frames(5);
    EXPECT_EQ(FocusName(page), "A") << "held: one step";
    keyboard_.Set(kRight, 0.0f);
    Frame();
    keyboard_.Set(kRight, 1.0f);
    Frame();
    EXPECT_EQ(FocusName(page), "B");
    EXPECT_EQ(Element(page, "A")->state, kViStateUnhighlighted);
    EXPECT_EQ(Element(page, "B")->state, kViStateHighlighted);
}

// Moving the pointer over a button focuses it; moving it off every button
// drops the focus and its highlight.
TEST_F(ViPageTest, ThePointerFocusesAndLeaves)
{
    ViPage* page = LoadMain(Button("Start", 100, 100) + Button("A", 300, 100));
    MakeController();
    Frames(8);
    mouse_.Set(0, 302);
    mouse_.Set(1, 95);
    Frame();
    EXPECT_EQ(FocusName(page), "A");
    mouse_.Set(0, 500);
    Frame();
    EXPECT_EQ(FocusName(page), "none");
    EXPECT_EQ(Element(page, "A")->state, kViStateUnhighlighted);
    EXPECT_EQ(Element(page, "Start")->state, kViStateUnhighlighted);
}

TEST_F(ViPageTest, ActionElementsFollowTheirAction)
{
    ViPage* page = LoadMain(Button("Start", 100, 100) +
                            "        Fire\n          Type = ViElement_Type_Action\n          Action = FeRight\n");
    MakeController();
    Frames(8);
    ViElement* fire = Element(page, "Fire");
    ASSERT_EQ(fire->state, kViStateUnhighlighted);
    keyboard_.Set(kRight, 1.0f);
    Frame();
    EXPECT_EQ(fire->state, kViStatePressed);
    keyboard_.Set(kRight, 0.0f);
    Frames(2);
    EXPECT_EQ(fire->state, kViStateHighlighted);
}

TEST_F(ViPageTest, ADisabledElementNeverTakesTheFocus)
{
    ViPage* page = LoadMain(Button("Start", 100, 100) + Button("A", 200, 100));
    ViElement* a = Element(page, "A");
    ViElement_SetState(a, kViStateDisabled);
    ViPage_SetFocus(page, a);
    EXPECT_EQ(FocusName(page), "Start");
    EXPECT_EQ(a->state, kViStateDisabled);
    EXPECT_EQ(Element(page, "Start")->state, kViStateHighlighted);
    ViPage_SetFocus(page, nullptr);
    EXPECT_EQ(FocusName(page), "none");
    EXPECT_EQ(Element(page, "Start")->state, kViStateUnhighlighted);
}

} // namespace
