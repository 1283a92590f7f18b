// Elements loaded from configuration text: default states, groups, the
// pulse, the centre rule, transitions, inheritance from templates and from
// DefaultData, docking, run-time overrides and the callbacks that state
// changes run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/graphics/frame.h"
#include "tests/engine/interface/vi_fixture.h"

namespace {

class ViElementTest : public vitest::ViTest {
protected:
    // One page "Main" holding the elements of `elements` (text indented as
    // children of the Elements node).
    ViPage* LoadPage(const std::string& elements)
    {
        // The text continues under Elements, which is indented by six spaces, so each element name
        // in `elements` must stand at eight for the loader to see it as a child. The old pointer
        // is simply replaced here; destroying an earlier interface is up to the caller.
        iface_ = Load("ViFrontEnd\n  Pages\n    Main\n      Elements\n" + elements);
        ViPage* page = Page(iface_, "Main");
        // A fatal ASSERT_ only compiles in a function returning void, so a missing page is
        // recorded as a failure and the null pointer still goes back to the test.
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Ticks until the interface clock has run `seconds` more.
    void Run(float seconds, float dt = 0.05f)
    {
        // The small margin absorbs float error in the summed t, which could otherwise add one tick
        // too many. Run(0.1f) gives t = 0 and 0.05 and stops at 0.1, so two ticks. A time that is
        // not a multiple of dt is rounded up to a whole tick.
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt) Tick(iface_, dt);
    }

    // Set by LoadPage and ticked by Run, so Run needs a loaded page first.
    ViInterface* iface_ = nullptr;
};

// The name stands at eight spaces and its keys at ten. `body` is added as it is, so it must bring
// its own indentation and end each line with a line break, or the next node would run into its
// last line.
std::string Node(const std::string& name, const std::string& type, const std::string& body = "")
{
    return "        " + name + "\n          Type = " + type + "\n" + body;
}

// One element of each type shares a single page. The names E0, E1 and so on carry the row number,
// which is how the second loop finds the element that belongs to a row.
TEST_F(ViElementTest, EachTypeStartsInItsDefaultState)
{
    struct Case {
        const char* type;
        int32_t state;
    };
    const Case cases[] = {
        {"ViElement_Type_PushButton", kViStateHighlighted}, // the first button is focused at load
        {"ViElement_Type_ToggleButton", kViStateUnhighlighted},
        {"ViElement_Type_Action", kViStateUnhighlighted},
        {"ViElement_Type_Visual", kViStateInactive},
        {"ViElement_Type_DynamicText", kViStateInactive},
        {"ViElement_Type_None", kViStateInactive},
        {"NoSuchType", kViStateInactive},
    };
    std::string text;
    for (size_t i = 0; i < std::size(cases); ++i) text += Node("E" + std::to_string(i), cases[i].type);
    ViPage* page = LoadPage(text);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ViElement* e = ViPage_FindElement(page, vitest::Hash(("E" + std::to_string(i)).c_str()));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->state, cases[i].state) << cases[i].type;
    }
    // E6 is the row with the unknown type name: the loader still creates the element and marks its
    // type as unknown instead of dropping it.
    EXPECT_EQ(ViPage_FindElement(page, vitest::Hash("E6"))->type, kViTypeUnknown);
    // No default element is named in the text, so the page picks the push button E0 itself and
    // puts the focus on it. This is why that row expects Highlighted.
    EXPECT_EQ(page->defaultElement, ViPage_FindElement(page, vitest::Hash("E0")));
    EXPECT_EQ(page->focus, page->defaultElement);
}

TEST_F(ViElementTest, AGroupChangesStateTogether)
{
    // Group names match without regard to case: "Tabs" and "TABS" must end up as one group of A, B
    // and D. C names no group and serves as the control.
    ViPage* page =
        LoadPage(Node("A", "ViElement_Type_Visual", "          Group = Tabs\n") +
                 Node("B", "ViElement_Type_Visual", "          Group = TABS\n") + Node("C", "ViElement_Type_Visual") +
                 Node("D", "ViElement_Type_Visual", "          Group = Tabs\n"));
    // The change is made on B, neither the first nor the last member, so it has to spread in both
    // directions through the list.
    ViElement_SetState(Element(page, "B"), kViStateCustom);
    for (const char* name : {"A", "B", "D"}) EXPECT_EQ(Element(page, name)->state, kViStateCustom) << name;
    EXPECT_EQ(Element(page, "C")->state, kViStateInactive);
    // Members hold the same list pointer, not lists of their own. That sharing is why destroying
    // the owner has to clear the pointer in those that remain.
    EXPECT_EQ(Element(page, "A")->groupList, Element(page, "D")->groupList);
    EXPECT_EQ(List_GetCount(Element(page, "A")->groupList), 3u);

    // A member that goes leaves the group; the owner takes the group along.
    ViElement_Destroy(Element(page, "B"));
    ViElement_SetState(Element(page, "D"), kViStateHighlighted);
    EXPECT_EQ(Element(page, "A")->state, kViStateHighlighted);
    EXPECT_EQ(List_GetCount(Element(page, "A")->groupList), 2u);
    // A, the first element loaded with the group name, owns the list. When it goes, D's pointer
    // must become null, since the SetState that follows would otherwise work on a list that is
    // gone; D then changes state alone.
    ViElement_Destroy(Element(page, "A"));
    ViElement* d = Element(page, "D");
    EXPECT_EQ(d->groupList, nullptr);
    ViElement_SetState(d, kViStatePressed);
    EXPECT_EQ(d->state, kViStatePressed);
}

// Size A 100,20 and B 120,24 with a pulse time of 0.5: the shown size is
// A + (B - A) x (0.5 + 0.5 sin((t + 1) / 0.5)), a period of pi seconds.
TEST_F(ViElementTest, ThePulseSwingsBetweenTheTwoValues)
{
    // The bar in Size separates the two ends of the pulse: 100,20 is value A and 120,24 is value
    // B.
    ViPage* page = LoadPage(Node("Glow", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Area = 1\n"
                                 "            Size = 100,20|120,24\n"
                                 "            PulseTime = 0.5\n"));
    ViElement* e = Element(page, "Glow");
    // Six steps of half a second cover 3 s of a period of about 3.14 s, so both the rising and the
    // falling part of the swing are sampled.
    for (int step = 0; step < 6; ++step) {
        Run(0.5f);
        // The expected value uses the interface's own clock, not a sum of the steps, so rounding
        // in the ticks cannot pull the two apart. For t = 0.5 the sine is sin(3) = 0.141, p is
        // 0.571, and the size comes to about 111.4 by 22.3.
        const float t = iface_->time;
        const float p = 0.5f + 0.5f * std::sin((t + 1.0f) / 0.5f);
        const ViStateData* b = ViElement_GetStateData(e);
        EXPECT_NEAR(b->current.w, 100.0f + 20.0f * p, 1e-3f) << "t " << t;
        EXPECT_NEAR(b->current.h, 20.0f + 4.0f * p, 1e-3f) << "t " << t;
    }
}

TEST_F(ViElementTest, AnAreaOfZeroCentresTheElementOnItsOffset)
{
    ViPage* page = LoadPage(Node("Centred", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Area = 0\n"
                                 "            Offset = 320,240\n"
                                 "            Size = 100,50\n") +
                            Node("Cornered", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Area = yes\n"
                                 "            Offset = 320,240\n"
                                 "            Size = 100,50\n"));
    // The rectangle is read without a tick after the load. With Area = 0 the offset is the middle,
    // so x = 320 - 100/2 = 270 and y = 240 - 50/2 = 215. With Area = yes, which counts like 1, the
    // offset is the top left corner.
    const ViRect c = ViElement_GetStateData(Element(page, "Centred"))->current;
    EXPECT_FLOAT_EQ(c.x, 270.0f);
    EXPECT_FLOAT_EQ(c.y, 215.0f);
    const ViRect k = ViElement_GetStateData(Element(page, "Cornered"))->current;
    EXPECT_FLOAT_EQ(k.x, 320.0f);
    EXPECT_FLOAT_EQ(k.y, 240.0f);
    float anchor[2];
    // The anchor gives back the offset point under either rule: the corner for this element and,
    // for the centred one, 270 + 50 = 320 again. Code that places things by the anchor therefore
    // need not know the Area value.
    ViElement_GetAnchor(Element(page, "Cornered"), kViStateInactive, anchor);
    EXPECT_FLOAT_EQ(anchor[0], 320.0f);
    ViElement_GetAnchor(Element(page, "Centred"), kViStateInactive, anchor);
    EXPECT_FLOAT_EQ(anchor[0], 320.0f) << "the anchor of a centred element is its centre";
    EXPECT_FLOAT_EQ(anchor[1], 240.0f);
}

// The element moves from (0, 0) to (100, 50) when it is highlighted; the
// fraction of the way after `elapsed` seconds follows the transition.
TEST_F(ViElementTest, TransitionsMoveFromTheOldStatesValues)
{
    // `elapsed` counts from the state change, and `settled` is expected to be 1 only once the
    // transition has run its whole time or is a Snap.
    struct Case {
        const char* transition; // empty: none given (Curve, 0.2 s)
        float elapsed;
        float fraction;
        uint32_t settled;
    };
    // A transition named without a time lasts 0.2 s, so Linear after 0.1 s is half way and after
    // 0.3 s is finished. "linear,1" after 0.25 s has done a quarter. Curve at half its time stands
    // at sin(0.75), about 0.68, which puts x near 68.2 instead of 50.
    const Case cases[] = {
        {"Linear", 0.1f, 0.5f, 0},      {"Linear", 0.3f, 1.0f, 1}, {"linear,1", 0.25f, 0.25f, 0},
        {"", 0.1f, std::sin(0.75f), 0}, {"", 0.25f, 1.0f, 1},      {"curve,0.5", 0.25f, std::sin(0.75f), 0},
        {"Snap", 0.05f, 1.0f, 1},       {"Fade", 0.05f, 1.0f, 1}, // not a transition name: Snap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("transition '") + c.transition + "' after " + std::to_string(c.elapsed));
        const std::string transition =
            *c.transition ? std::string("              Transition = ") + c.transition + "\n" : "";
        // First is there to take the focus, so that Mover starts Unhighlighted and has a change to
        // make. The Transition line sits in the Highlighted block, so it is the state being
        // entered that decides how the move runs.
        ViPage* page =
            LoadPage(Node("First", "ViElement_Type_PushButton") + Node("Mover", "ViElement_Type_PushButton",
                                                                       "          DefaultData\n"
                                                                       "            Area = 1\n"
                                                                       "            Size = 10,10\n"
                                                                       "            Offset = 0,0\n"
                                                                       "          StateData\n"
                                                                       "            ViElement_State_Highlighted\n"
                                                                       "              Offset = 100,50\n" +
                                                                           transition));
        ViElement* e = Element(page, "Mover");
        // Half a second lets anything started by the load come to rest, so the measured move
        // begins at exactly (0, 0).
        Run(0.5f);
        ASSERT_EQ(e->state, kViStateUnhighlighted);
        ViElement_SetState(e, kViStateHighlighted);
        Run(c.elapsed);
        const ViStateData* b = ViElement_GetStateData(e);
        EXPECT_NEAR(b->current.x, 100.0f * c.fraction, 0.05f);
        EXPECT_NEAR(b->current.y, 50.0f * c.fraction, 0.05f);
        EXPECT_EQ(e->settled, c.settled);
        ViFrontEnd_Destroy(&iface_);
    }
}

TEST_F(ViElementTest, ItParsesTheDataBlockKeys)
{
    ViPage* page =
        LoadPage(Node("E", "ViElement_Type_PushButton",
                      "          DefaultData\n"
                      "            Colour = 255:0:0\n"
                      "            Transition = curve,0.5\n"
                      "            BlendMode = additive\n"
                      "            TextHeight = 12\n"
                      "            TextSpacing = 1,2|3,4\n"
                      "            Z-Depth = 7\n"
                      "            PageFade = no\n"
                      "            TextAlign = Left\n") +
                 Node("F", "ViElement_Type_Visual",
                      "          DefaultData\n"
                      "            Colour = 1:2:3:4|5:6:7\n"
                      "            Visual = 9:8:7:6\n"
                      "            BlendMode = Subtractive\n") +
                 Node("G", "ViElement_Type_Visual",
                      "          DefaultData\n"
                      "            Visual = 9:8:7:6\n") +
                 Node("H", "ViElement_Type_DynamicText", "          DefaultData\n            TextHeight = 9\n") +
                 Node("I", "ViElement_Type_DynamicText"));
    // A value without a bar fills both ends of the pulse, so A and B are equal and nothing swings.
    // A colour of three parts gets an alpha of 255.
    const ViStateData* e = Element(page, "E")->blocks[0];
    const uint8_t red[4] = {255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(e->colourA, red, 4), 0);
    EXPECT_EQ(std::memcmp(e->colourB, red, 4), 0);
    EXPECT_EQ(e->transitionType, kViCurve);
    EXPECT_FLOAT_EQ(e->transitionTime, 0.5f);
    EXPECT_EQ(e->blend, 2);
    EXPECT_FLOAT_EQ(e->textHeightA, 12.0f);
    EXPECT_FLOAT_EQ(e->textHeightB, 12.0f);
    EXPECT_FLOAT_EQ(e->spacingB[1], 4.0f);
    EXPECT_EQ(e->zDepth, 7);
    EXPECT_EQ(e->pageFade, 0u);
    EXPECT_EQ(e->textAlign, ViElement_GetAlignNames()->left);
    // One flag for each of the eight keys in E's text. The comparison is for equality, so a
    // default filled in by the loader must not show up as a loaded key.
    const uint32_t want = kViDataColour | kViDataTransition | kViDataBlend | kViDataTextHeight | kViDataSpacing |
                          kViDataDepth | kViDataPageFade | kViDataTextAlign;
    EXPECT_EQ(e->loadedFlags, want);

    const ViStateData* f = Element(page, "F")->blocks[0];
    // The second colour in F's text has no fourth part, so its alpha is filled in as 255 while the
    // first keeps its own 4.
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 255};
    EXPECT_EQ(std::memcmp(f->colourA, a, 4), 0) << "the visual's colour does not replace a given one";
    EXPECT_EQ(std::memcmp(f->colourB, b, 4), 0);
    EXPECT_EQ(f->blend, 1);
    ASSERT_NE(f->sprite, nullptr);
    // The sprite packs its colour as alpha, red, green, blue from the top byte down, whereas the
    // text gives red first: 9:8:7:6 becomes 06 09 08 07.
    EXPECT_EQ(f->sprite->colour, 0x06090807u) << "the blank sprite takes the visual's colour";
    // With no Colour key in G, the visual's colour takes its place in both ends and also sets the
    // colour flag, so the block counts as having a colour.
    const ViStateData* g = Element(page, "G")->blocks[0];
    const uint8_t visual[4] = {9, 8, 7, 6};
    EXPECT_EQ(std::memcmp(g->colourA, visual, 4), 0);
    EXPECT_EQ(std::memcmp(g->colourB, visual, 4), 0);
    EXPECT_TRUE(g->flags & kViDataColour);
    EXPECT_EQ(g->pageFade, 0u) << "a Visual does not fade with its page by default";
    EXPECT_EQ(Element(page, "H")->blocks[0]->pageFade, 1u) << "a text fades with its page by default";
    // Default depths count down in load order.
    EXPECT_EQ(Element(page, "F")->blocks[0]->zDepth, -2);
    // F is the second element and H the fourth, hence -2 and -4. The count also advances for E,
    // although E's own Z-Depth of 7 replaces its default.
    EXPECT_EQ(Element(page, "H")->blocks[0]->zDepth, -4);
    // E names no action in its text, so a push button falls back to FeAction.
    EXPECT_EQ(Element(page, "E")->actionHash, vitest::Hash("FeAction"));
    // Without a DefaultData node the element's default block is empty.
    EXPECT_EQ(Element(page, "I")->blocks[0]->flags, 0u);
}

// A state block takes, per property, its own value, else the template's value
// for that state, else its own DefaultData's.
TEST_F(ViElementTest, StateBlocksInheritFromTheTemplateThenFromDefaultData)
{
    // Base gives a size and two red states; Copy gives a blue default and one green state. Each
    // colour thus shows which source won. The template is written in lower case and must still be
    // found.
    ViPage* page = LoadPage(Node("Base", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Size = 30,30\n"
                                 "          StateData\n"
                                 "            ViElement_State_Highlighted\n"
                                 "              Colour = 255:0:0\n"
                                 "            ViElement_State_Custom\n"
                                 "              Colour = 255:0:0\n") +
                            Node("Copy", "ViElement_Type_Visual",
                                 "          Template = base\n"
                                 "          DefaultData\n"
                                 "            Colour = 0:0:255\n"
                                 "          StateData\n"
                                 "            ViElement_State_Custom\n"
                                 "              Colour = 0:255:0\n"));
    ViElement* copy = Element(page, "Copy");
    struct Case {
        int32_t state;
        uint8_t r, g, b;
    };
    // Highlighted is red because the template's block for that state comes before Copy's own blue
    // default. Custom is green because Copy's own node comes first of all. Pressed and Disabled
    // have no node in either element and fall through to blue.
    const Case cases[] = {
        {kViStateDefault, 0, 0, 255}, {kViStateHighlighted, 255, 0, 0}, {kViStatePressed, 0, 0, 255},
        {kViStateCustom, 0, 255, 0},  {kViStateDisabled, 0, 0, 255},
    };
    for (const Case& c : cases) {
        const uint8_t* got = copy->blocks[c.state]->colourA;
        EXPECT_EQ(got[0], c.r) << "state " << c.state;
        EXPECT_EQ(got[1], c.g) << "state " << c.state;
        EXPECT_EQ(got[2], c.b) << "state " << c.state;
        EXPECT_FLOAT_EQ(copy->blocks[c.state]->sizeA[0], 30.0f) << "size from the template's DefaultData";
    }
    EXPECT_EQ(copy->blocks[kViStateHighlighted]->loadedFlags, Element(page, "Base")->blocks[4]->loadedFlags)
        << "without a node of its own the block counts the template's keys as loaded";
}

// Docking to a target at (100, 100) of 50 x 40, for an element of 20 x 10
// with the offset (5, 6) from the docked corner.
TEST_F(ViElementTest, DockingPlacesAnElementAgainstItsTarget)
{
    // x and y are the expected top left corner after docking, with the offset already added.
    struct Case {
        const char* dock;
        const char* area;
        float x, y;
    };
    // Plain sides put the element outside the target: Left gives 100 - 20 + 5 = 85 and Right gives
    // 150 + 5 = 155. The In forms keep it inside: RightIn gives 150 - 20 + 5 = 135. Centre gives
    // 100 + (50 - 20)/2 + 5 = 120, and Area = 0 does not shift it again. Undocked with Area = 0,
    // the element is centred on its offset: 5 - 10 = -5 and 6 - 5 = 1.
    const Case cases[] = {
        {"Target,Left,Top", "1", 85, 96},
        {"Target,LeftIn,TopIn", "1", 105, 106},
        {"Target,Right,Bottom", "1", 155, 146},
        {"Target,RightIn,BottomIn", "1", 135, 136},
        {"Target,Centre,Centre", "1", 120, 121},
        {"Target,Centre,Centre", "0", 120, 121},
        {"Target,Right", "1", 5, 6},           // two tokens: not docked, the offset alone
        {"Target,Right,Top,Extra", "1", 5, 6}, // four tokens: not docked
        {"Target,Right", "0", -5, 1},          // not docked and centred on the offset
        {"Nobody,LeftIn,TopIn", "1", 5, 6},    // no such target: the base is (0, 0)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dock) + " area " + c.area);
        ViPage* page = LoadPage(Node("Target", "ViElement_Type_Visual",
                                     "          DefaultData\n"
                                     "            Area = 1\n"
                                     "            Offset = 100,100\n"
                                     "            Size = 50,40\n") +
                                Node("Docked", "ViElement_Type_Visual",
                                     std::string("          Dock = ") + c.dock +
                                         "\n"
                                         "          DefaultData\n"
                                         "            Area = " +
                                         c.area +
                                         "\n"
                                         "            Offset = 5,6\n"
                                         "            Size = 20,10\n"));
        ViRect r;
        ViElement_GetRect(Element(page, "Docked"), &r);
        EXPECT_FLOAT_EQ(r.x, c.x);
        EXPECT_FLOAT_EQ(r.y, c.y);
        ViFrontEnd_Destroy(&iface_);
    }
}

TEST_F(ViElementTest, DockingCyclesEndTheLayout)
{
    // A, B and C dock to one another in a ring and Self docks to itself. A layout that followed
    // targets without a limit would never return, so reaching the checks is already part of the
    // result.
    ViPage* page = LoadPage(Node("A", "ViElement_Type_PushButton",
                                 "          Dock = B,Right,TopIn\n"
                                 "          DefaultData\n"
                                 "            Size = 10,10\n") +
                            Node("B", "ViElement_Type_PushButton",
                                 "          Dock = C,Right,TopIn\n"
                                 "          DefaultData\n"
                                 "            Size = 10,10\n") +
                            Node("C", "ViElement_Type_PushButton",
                                 "          Dock = A,Right,TopIn\n"
                                 "          DefaultData\n"
                                 "            Size = 10,10\n") +
                            Node("Self", "ViElement_Type_PushButton",
                                 "          Dock = Self,Right,TopIn\n"
                                 "          DefaultData\n"
                                 "            Size = 10,10\n"));
    // Ten ticks repeat the layout. The checks then ask only for finite numbers, because a ring has
    // no correct position to compare with.
    Run(0.5f);
    ViRect r;
    ViElement_GetRect(Element(page, "A"), &r);
    EXPECT_TRUE(std::isfinite(r.x));
    ViElement_GetRect(Element(page, "Self"), &r);
    EXPECT_TRUE(std::isfinite(r.x));
}

TEST_F(ViElementTest, RunTimeValuesOverrideTheBlock)
{
    // Snap rules out a default transition of 0.2 s still being under way when the values are read
    // after only 0.1 s.
    ViPage* page = LoadPage(Node("E", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Area = 1\n"
                                 "            Offset = 1,2\n"
                                 "            Size = 3,4\n"
                                 "            Colour = 10:20:30:40\n"
                                 "            Transition = Snap\n"));
    ViElement* e = Element(page, "E");
    const float xy[2] = {200, 100};
    const float wh[2] = {50, 60};
    const uint8_t rgba[4] = {1, 2, 3, 4};
    // The returned pointer leads to the value loaded from the text. It still reads 1 after the
    // call, so the override is kept apart from the block and does not destroy what was loaded.
    float* own = ViElement_SetOffset(e, xy);
    ASSERT_NE(own, nullptr);
    EXPECT_FLOAT_EQ(own[0], 1.0f) << "the block's own value is handed back";
    ViElement_SetSize(e, wh);
    ViElement_SetColour(e, rgba);
    EXPECT_FLOAT_EQ(ViElement_SetOffset(e, nullptr)[1], 2.0f) << "a null value only reads";
    Run(0.1f);
    // What is drawn comes from `current` and `colour`, and these must now carry the overrides
    // instead of the block's 1,2 and 3,4.
    const ViStateData* b = ViElement_GetStateData(e);
    EXPECT_FLOAT_EQ(b->current.x, 200.0f);
    EXPECT_FLOAT_EQ(b->current.h, 60.0f);
    EXPECT_EQ(std::memcmp(b->colour, rgba, 4), 0);
}

// The focus and press bindings follow the state seen at the last update:
// 3 -> 4 runs index 5 ("CallbackFocusOut") and 4 -> 3 index 1
// ("CallbackFocusIn"); entering Pressed runs only "CallbackPressIn";
// leaving it for any state but Unhighlighted runs "CallbackPressOut".
TEST_F(ViElementTest, StateChangesRunTheBindingsOfTheirIndex)
{
    // Focused takes the focus so that E starts Unhighlighted. CallbackPressOut is given twice and
    // both entries must run, in the order of the text. The unknown key and the unregistered
    // callback name must neither stop the load nor log anything.
    ViPage* page =
        LoadPage(Node("Focused", "ViElement_Type_PushButton") + Node("E", "ViElement_Type_ToggleButton",
                                                                     "          Callbacks\n"
                                                                     "            CallbackFocusIn = LogA\n"
                                                                     "            CallbackFocusOut = LogB\n"
                                                                     "            CallbackPressIn = LogC\n"
                                                                     "            CallbackPressOut = LogD\n"
                                                                     "            CallbackPressOut = LogD,again\n"
                                                                     "            NotAKey = LogE\n"
                                                                     "            CallbackPageIn = NotRegistered\n"
                                                                     "          DefaultData\n"
                                                                     "            CallbackStateIn = LogF,in\n"
                                                                     "            CallbackStateOut = LogG,out\n"));
    ViElement* e = Element(page, "E");
    // The first update records Unhighlighted as the last seen state; without it the first step
    // would be compared with whatever was seen before.
    ViElement_Update(e);
    ASSERT_EQ(e->state, kViStateUnhighlighted);
    struct Step {
        int32_t to;
        const char* calls;
    };
    // Calls before the bar come from SetState itself, out before in; those after it wait for the
    // update. The DefaultData pair is inherited by each state used here, so it runs on each
    // change. Going from Highlighted to Pressed logs only C, and from Pressed to Unhighlighted
    // nothing after the bar.
    const Step steps[] = {
        {kViStateHighlighted, "G(out) F(in) | B() "}, {kViStateUnhighlighted, "G(out) F(in) | A() "},
        {kViStatePressed, "G(out) F(in) | C() "},     {kViStateHighlighted, "G(out) F(in) | D() D(again) "},
        {kViStatePressed, "G(out) F(in) | C() "},     {kViStateUnhighlighted, "G(out) F(in) | "},
    };
    for (const Step& s : steps) {
        vitest::g_calls.calls.clear();
        ViElement_SetState(e, s.to);
        // The bar is written between the two calls, so a binding that ran too early or too late
        // would land on the wrong side and fail the comparison.
        vitest::g_calls.calls += "| ";
        ViElement_Update(e);
        EXPECT_EQ(vitest::g_calls.calls, s.calls) << "to state " << s.to;
    }
}

// Callbacks that change states again stop instead of recursing for ever.
TEST_F(ViElementTest, StateCallbacksThatLoopComeToAnEnd)
{
    // Pressed sets itself again from its own callback, while Custom and Disabled set each other,
    // which covers a loop of one state and a loop of two.
    ViPage* page = LoadPage(Node("E", "ViElement_Type_PushButton",
                                 "          StateData\n"
                                 "            ViElement_State_Pressed\n"
                                 "              CallbackStateIn = ViCallback_SetState,ViElement_State_Pressed\n"
                                 "            ViElement_State_Custom\n"
                                 "              CallbackStateIn = ViCallback_SetState,ViElement_State_Disabled\n"
                                 "            ViElement_State_Disabled\n"
                                 "              CallbackStateIn = ViCallback_SetState,ViElement_State_Custom\n"));
    ViElement* e = Element(page, "E");
    ViElement_SetState(e, kViStatePressed);
    EXPECT_EQ(e->state, kViStatePressed);
    ViElement_SetState(e, kViStateCustom);
    // Where the exchange between Custom and Disabled is cut off is left open; only the return of
    // the call and one of the two states are required.
    EXPECT_TRUE(e->state == kViStateCustom || e->state == kViStateDisabled);
}

} // namespace

namespace {

// Stand-in scene code: scenes are numbered records with a clock.
struct FakeScenes {
    // Paths in the order they were asked for, including those that were then refused.
    std::vector<std::string> loaded;
    std::vector<float> time; // per scene number - 1
    int instances = 0, destroyed = 0;
    // Makes loadScene return null, to play a scene that cannot be loaded.
    bool refuse = false;
};
// Global because the functions in the visual table are lambdas without captures and have no other
// way to reach the record.
FakeScenes g_scenes;

// The handle is the new size of the clock list, so the first scene is 1 and none is null. It is a
// number dressed as a pointer and must never be dereferenced.
void* NewScene()
{
    g_scenes.time.push_back(0.0f);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(g_scenes.time.size()));
}

// Handles start at 1, hence the subtraction. A null handle wraps to a huge index and makes at()
// throw, so a clock call without a scene fails loudly.
float& SceneTime(void* scene) { return g_scenes.time.at(reinterpret_cast<uintptr_t>(scene) - 1); }

} // namespace

// Scenes reach the element only through the visual table: loaded once for
// DefaultData, an instance under a frame of its own for every state block
// that inherits it, the shown one's clock advanced by the frame time and
// carried over to the next state's.
TEST_F(ViElementTest, SceneVisualsGoThroughTheVisualTable)
{
    // Scene visuals hang under frames, so the frame module is opened before the load and closed
    // only after the last interface is gone.
    Frame_Open();
    g_scenes = FakeScenes{};
    ViVisualFunctions f{};
    f.loadScene = [](const char* path, Frame* frame) -> void* {
        g_scenes.loaded.push_back(path);
        // A missing frame also gives null, so an element that passed none would end without a
        // scene and fail the checks below.
        return frame && !g_scenes.refuse ? NewScene() : nullptr;
    };
    f.instantiateScene = [](void*, Frame* frame) -> void* {
        ++g_scenes.instances;
        return frame ? NewScene() : nullptr;
    };
    f.getSceneTime = [](void* scene) { return SceneTime(scene); };
    f.setSceneTime = [](void* scene, float t) { SceneTime(scene) = t; };
    f.destroyScene = [](void*) { ++g_scenes.destroyed; };
    // Scenes are loaded while the page loads, so the table must be set first. `f` stays alive
    // until the table is taken out at the end of the test.
    ViElement_SetVisualFunctions(&f);

    ViPage* page = LoadPage(Node("Spin", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Visual = Scenes\\Spin.lws\n") +
                            Node("Twin", "ViElement_Type_Visual",
                                 "          DefaultData\n"
                                 "            Visual = Scenes\\Twin.lws\n"));
    ASSERT_EQ(g_scenes.loaded.size(), 2u);
    EXPECT_EQ(g_scenes.loaded[0], "Scenes\\Spin.lws");
    ViElement* spin = Element(page, "Spin");
    // Two elements with six state blocks each make twelve instances; the two scenes loaded for the
    // DefaultData blocks are not counted here.
    EXPECT_EQ(g_scenes.instances, 12) << "six state blocks of each element";
    for (int s = 0; s < kViBlockCount; ++s) {
        EXPECT_TRUE(spin->blocks[s]->flags & kViDataScene) << s;
        EXPECT_NE(spin->blocks[s]->visualFrame, nullptr) << s;
    }
    EXPECT_NE(spin->blocks[1]->visualFrame, spin->blocks[0]->visualFrame) << "a frame of its own";
    Sprite* sprite;
    void* scene;
    void* anim;
    ViElement_GetVisual(spin, &sprite, &scene, &anim);
    EXPECT_EQ(scene, spin->blocks[kViStateInactive]->scene);

    // Four ticks of 0.0625 s. Both numbers are exact in binary, so the scene clock can be compared
    // without a tolerance.
    Run(0.25f, 0.0625f);
    EXPECT_FLOAT_EQ(SceneTime(spin->blocks[kViStateInactive]->scene), 0.25f);
    ViElement_SetState(spin, kViStateCustom);
    // No tick has run since the change: SetState itself copies the old scene's 0.25 and adds the
    // last frame time, 0.0625, so the animation goes on without a jump.
    EXPECT_FLOAT_EQ(SceneTime(spin->blocks[kViStateCustom]->scene), 0.3125f) << "the old clock plus a frame";
    ViFrontEnd_Destroy(&iface_);
    // Two loaded scenes and twelve instances: each one handed out is destroyed once with the
    // interface.
    EXPECT_EQ(g_scenes.destroyed, 14);

    // A scene that does not load leaves its frame and no scene.
    g_scenes.refuse = true;
    page = LoadPage(Node("Broken", "ViElement_Type_Visual",
                         "          DefaultData\n"
                         "            Visual = Scenes\\Gone.lws\n"));
    // The frame made for the visual remains and keeps its flag, but the scene flag must stay
    // clear, since code that trusts it would use a null scene.
    const ViStateData* b = Element(page, "Broken")->blocks[0];
    EXPECT_FALSE(b->flags & kViDataScene);
    EXPECT_TRUE(b->flags & kViDataVisualFrame);
    EXPECT_EQ(b->scene, nullptr);
    // The interface goes first, while the table and the frames it relies on still exist; then the
    // table is taken out, and the frame module closes last.
    ViFrontEnd_Destroy(&iface_);
    ViElement_SetVisualFunctions(nullptr);
    Frame_Close();
}
