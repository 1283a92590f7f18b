// Controllers and their actions over hand-built input devices, frame by
// frame on the state stack's clock: half-axis modes, ramps, the pointer
// axes, button states, injected values and the latch after a page change.
#include <gtest/gtest.h>

#include <vector>

#include "engine/shell/app.h"
#include "engine/interface/vifrontend.h"
#include "tests/engine/interface/vi_fixture.h"

namespace {

using vitest::FakeDevice;

constexpr uint16_t kReturn = 28; // keyboard slot
constexpr uint16_t kXAxis = 4;   // pad slot

class ViControllerTest : public vitest::ViTest {
protected:
    void SetUp() override
    {
        ViTest::SetUp();
        controller_ = ViController_Create();
        ASSERT_NE(controller_, nullptr);
        controller_->keyboard = &keyboard_.device;
        controller_->mouse = &mouse_.device;
        controller_->pad = &pad_.device;
        App_GetRecord()->screenWidth = 640;
        App_GetRecord()->screenHeight = 480;
    }

    // The next frame on the clock: last frame's values move to `previous`.
    void Frame(float dt = 0.1f)
    {
        for (FakeDevice* d : {&keyboard_, &mouse_, &pad_}) d->Next();
        State_Update(dt);
    }

    ViController* controller_ = nullptr;
    FakeDevice keyboard_, mouse_, pad_;
};

TEST_F(ViControllerTest, HalfAxisModesKeepOneSideOfAStick)
{
    struct Case {
        int32_t mode;
        float stick;
        float want;
    };
    const Case cases[] = {
        {-1, -0.6f, 0.6f}, {-1, 0.6f, 0.0f}, {1, -0.6f, 0.0f}, {1, 0.6f, 0.6f}, {0, -0.6f, -0.6f}, {0, 0.6f, 0.6f},
    };
    for (const Case& c : cases) {
        ViAction* a = ViController_AddAction(controller_, "Steer", 1, &pad_.device, kXAxis, c.mode, 0.0f);
        ASSERT_NE(a, nullptr);
        pad_.Set(kXAxis, c.stick);
        Frame();
        EXPECT_FLOAT_EQ(ViController_GetAnalog(a), c.want) << "mode " << c.mode << " stick " << c.stick;
        pad_.Set(kXAxis, 0.0f);
        Frame();
        Frame();
        EXPECT_EQ(ViController_GetAnalog(a), 0.0f);
    }
}

// A half-second ramp: 0 on the frame the key goes down (the ramp starts
// there), then value = elapsed / 0.5 up to 1. The frame of the release keeps
// the value; a press while the value is still up does not restart the ramp,
// a press after it has fallen to 0 does.
TEST_F(ViControllerTest, ARampRisesOverItsTimeAndRestartsFromZero)
{
    ViAction* a = ViController_AddAction(controller_, "Throttle", 1, &keyboard_.device, kReturn, 0, 0.5f);
    ASSERT_NE(a, nullptr);
    struct Step {
        bool down;
        float want;
    };
    const std::vector<Step> steps = {
        {true, 0.0f},  {true, 0.2f},  {true, 0.4f},  {true, 0.6f}, {true, 0.8f},
        {true, 1.0f},  {true, 1.0f},  {false, 1.0f}, {true, 1.0f}, {true, 1.0f},
        {false, 1.0f}, {false, 0.0f}, {true, 0.0f},  {true, 0.2f}, {true, 0.4f},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        keyboard_.Set(kReturn, steps[i].down ? 1.0f : 0.0f);
        Frame();
        EXPECT_NEAR(ViController_GetAnalog(a), steps[i].want, 1e-4f) << "frame " << i;
    }
}

TEST_F(ViControllerTest, PointerAxesSpanTheScreenAndAreNeverLatched)
{
    ViAction* x = ViController_AddAction(controller_, "FeMouseX", 1, &mouse_.device, 0, 1, 0.0f);
    ViAction* y = ViController_AddAction(controller_, "FeMouseY", 1, &mouse_.device, 1, -1, 0.0f);
    ViAction* px = ViController_AddAction(controller_, "PixelsX", 1, &mouse_.device, 0, 0, 0.0f);
    ViAction* key = ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
    struct Case {
        float mx, my;
        float wantX, wantY, wantPixels;
    };
    const Case cases[] = {
        {480.0f, 120.0f, 0.5f, 0.5f, 480.0f}, // right of centre; above it (negative half kept by mode -1)
        {160.0f, 360.0f, 0.0f, 0.0f, 160.0f}, // left half cut by mode 1; lower half cut by mode -1
        {640.0f, 0.0f, 1.0f, 0.0f, 640.0f},   // y = 0 is no value at all
    };
    for (const Case& c : cases) {
        mouse_.Set(0, c.mx);
        mouse_.Set(1, c.my);
        Frame();
        EXPECT_FLOAT_EQ(ViController_GetAnalog(x), c.wantX) << c.mx;
        EXPECT_FLOAT_EQ(ViController_GetAnalog(y), c.wantY) << c.my;
        EXPECT_FLOAT_EQ(ViController_GetAnalog(px), c.wantPixels) << "mode 0 passes pixels through";
    }
    mouse_.Set(0, 480.0f);
    keyboard_.Set(kReturn, 1.0f);
    Frame();
    ASSERT_EQ(ViController_GetAnalog(x), 0.5f);
    ASSERT_EQ(ViController_GetAnalog(key), 1.0f);
    ViController_LatchActive(controller_);
    EXPECT_EQ(x->latched, 0u);
    EXPECT_EQ(px->latched, 0u);
    EXPECT_EQ(key->latched, 1u);
    EXPECT_EQ(controller_->resetPending, 1u);
}

// A key held through a page change reads 0 and up until it is released,
// and counts again from its next press.
TEST_F(ViControllerTest, ALatchedKeyCountsAgainOnlyAfterItsRelease)
{
    ViAction* a = ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
    ASSERT_NE(a, nullptr);
    keyboard_.Set(kReturn, 1.0f);
    Frame();
    ASSERT_EQ(ViController_GetAnalog(a), 1.0f);
    ASSERT_EQ(ViController_GetButtonState(a), kViButtonPressed);
    ViController_LatchActive(controller_);

    struct Step {
        bool down;
        float analog;
        int32_t button;
    };
    const Step steps[] = {
        {true, 0.0f, kViButtonUp},                                  // held: latched
        {true, 0.0f, kViButtonUp},      {false, 0.0f, kViButtonUp}, // released this frame: the value stands one more frame
        {false, 0.0f, kViButtonUp},                                 // free again; this read ends the wait
        {true, 1.0f, kViButtonPressed},                             // a new press counts
        {true, 1.0f, kViButtonHeld},    {false, 1.0f, kViButtonReleased}, {false, 0.0f, kViButtonUp},
    };
    int i = 0;
    for (const Step& s : steps) {
        keyboard_.Set(kReturn, s.down ? 1.0f : 0.0f);
        Frame();
        EXPECT_EQ(ViController_GetAnalog(a), s.analog) << "step " << i;
        EXPECT_EQ(ViController_GetButtonState(a), s.button) << "step " << i;
        ++i;
    }
    EXPECT_EQ(controller_->resetPending, 0u);
}

// A page change latches the held keys of the controllers that read pages;
// a controller set free of pages (a kart's) keeps reading its held key, so
// that a throttle held while a display page changes still drives.
TEST_F(ViControllerTest, APageChangeLeavesAControllerFreeOfPagesAlone)
{
    ViController* kart = ViController_Create();
    ASSERT_NE(kart, nullptr);
    kart->keyboard = &keyboard_.device;
    ViController_SetPageLatch(kart, 0);
    ViAction* menu = ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
    ViAction* throttle = ViController_AddAction(kart, "Accelerate", 1, &keyboard_.device, kReturn, 0, 0.0f);
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    One\n"
                              "      Elements\n"
                              "        A\n"
                              "          Type = ViElement_Type_Visual\n"
                              "    Two\n"
                              "      Elements\n"
                              "        B\n"
                              "          Type = ViElement_Type_Visual\n");
    ASSERT_NE(Page(iface, "Two"), nullptr);
    keyboard_.Set(kReturn, 1.0f);
    Frame();
    ASSERT_EQ(ViController_GetAnalog(menu), 1.0f);
    ASSERT_EQ(ViController_GetAnalog(throttle), 1.0f);
    ViFrontEnd_SwitchPage(iface, Page(iface, "Two"), 0, 0);
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_EQ(ViController_GetAnalog(menu), 0.0f) << "frame " << i << ": the menu's key waits for its release";
        EXPECT_EQ(ViController_GetAnalog(throttle), 1.0f) << "frame " << i;
        EXPECT_EQ(ViController_GetButtonState(throttle), kViButtonHeld) << "frame " << i;
    }
    // Latching the kart's controller on purpose still works.
    ViController_LatchActive(kart);
    Frame();
    EXPECT_EQ(ViController_GetAnalog(throttle), 0.0f);
    ViController_Destroy(&kart);
}

TEST_F(ViControllerTest, InjectedValuesStepTheButtonState)
{
    ViAction* a = ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
    struct Step {
        float value;
        int32_t button;
    };
    const Step steps[] = {{1.0f, kViButtonPressed}, {1.0f, kViButtonHeld}, {0.0f, kViButtonReleased},
                          {0.0f, kViButtonUp},      {-1.0f, kViButtonUp},  {0.5f, kViButtonPressed}};
    for (const Step& s : steps) {
        Frame();
        ViController_SetValue(a, s.value);
        EXPECT_EQ(ViController_GetButtonState(a), s.button) << s.value;
        EXPECT_EQ(ViController_GetAnalog(a), s.value) << "for the frame it was set in";
    }
    Frame();
    EXPECT_EQ(ViController_GetAnalog(a), 0.0f) << "the next frame samples the key again";
    EXPECT_EQ(a->injected, 0u);
}

TEST_F(ViControllerTest, ButtonStatesComeFromSlotsOneToThree)
{
    ViAction* code = ViController_AddAction(controller_, "Code", 0, &keyboard_.device, kReturn, 0, 0.0f);
    ViAction* bound = ViController_AddAction(controller_, "Bound", 2, &keyboard_.device, kReturn, 0, 0.0f);
    keyboard_.Set(kReturn, 1.0f);
    Frame();
    EXPECT_EQ(ViController_GetAnalog(code), 1.0f) << "slot 0 gives a value";
    EXPECT_EQ(ViController_GetButtonState(code), kViButtonUp) << "but no button state";
    EXPECT_EQ(ViController_GetButtonState(bound), kViButtonPressed);
    Frame();
    EXPECT_EQ(ViController_GetButtonState(bound), kViButtonHeld);
    keyboard_.Set(kReturn, 0.0f);
    Frame();
    EXPECT_EQ(ViController_GetButtonState(bound), kViButtonReleased);
    EXPECT_EQ(ViController_GetAnalog(nullptr), 0.0f);
    EXPECT_EQ(ViController_GetButtonState(nullptr), 0);
    EXPECT_EQ(ViController_AddAction(controller_, "Bad", 4, &keyboard_.device, 1, 0, 0.0f), nullptr);
    EXPECT_EQ(ViController_FindAction(controller_, "bound"), bound);
}

// A binding text names its input as the input module does, but the input
// of exactly that name is the one bound: the module looks names up as
// starts of its entries, where "L" is first found in "LBracket" and the
// pad's "X" in "XAxis". A name that only begins others' is still
// bound where it is first found, and the message says so.
TEST_F(ViControllerTest, ABindingTakesTheInputOfExactlyItsName)
{
    Input_InitActionNames(); // the action names stay filled after the close
    Input_Close();
    struct Case {
        const char* text;
        int16_t code;
        bool told; // a message says what the name was read as
    };
    const Case cases[] = {
        {"Keyboard,L", 38, false},
        {"Keyboard,LBracket", 26, false},
        {"Keyboard,F1", 59, false},
        {"Keyboard,F10", 68, false},
        {"Keyboard,Return", 28, false},
        {"Keyboard,RMenu", 184, false},
        {"Keyboard,Subtract", 74, false},
        {"Keyboard,NumPadEnter", 156, false},
        {"Pad,X", 19, false},
        {"Pad,Y", 16, false},
        {"Pad,XAxis", 4, false},
        {"Pad,Cross", 18, false},
        {"Pad,A", 18, false},
        {"Pad,1", 16, false},
        {"Keyboard,Numpad", 71, true},
        {"Keyboard,LBrack", 26, true},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        ViAction* a = ViController_AddBindingFromText(controller_, "Bound", 1, c.text);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(a->binding[1].code, c.code) << c.text;
        EXPECT_EQ(log.find("is read as") != std::string::npos, c.told) << c.text << ": " << log;
    }
    // The bound key drives the action: L, not the bracket key beside it.
    ViAction* right = ViController_AddBindingFromText(controller_, "Right", 1, "Keyboard,L");
    ASSERT_NE(right, nullptr);
    keyboard_.Set(26, 1.0f);
    Frame();
    EXPECT_EQ(ViController_GetAnalog(right), 0.0f) << "the bracket key";
    keyboard_.Set(26, 0.0f);
    keyboard_.Set(38, 1.0f);
    Frame();
    Frame();
    EXPECT_EQ(ViController_GetAnalog(right), 1.0f) << "the L key";
}

TEST_F(ViControllerTest, ControllersAreCountedInTheirListsOrder)
{
    ViController* second = ViController_Create();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ViGlobals_GetControllerCount(), 2u);
    EXPECT_EQ(ViGlobals_GetController(0), controller_);
    EXPECT_EQ(ViGlobals_GetController(1), second);
    EXPECT_EQ(ViGlobals_GetController(2), nullptr);
    ViController_Destroy(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ViGlobals_GetControllerCount(), 1u);
}

} // namespace
