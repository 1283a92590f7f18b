// The engine's input over the platform's DirectInput stand-in, driven by
// scripted key, mouse and pad events frame by frame.
#include "engine/shell/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell/app.h"
#include "engine/shell/dinput.h"
#include "engine/core/mem.h"
#include "engine/shell/win.h"
#include "platform/dinput/pads.h"
#include "platform/headless/testing.h"
#include "tests/engine/core/file_test_fixture.h"

namespace {

// Value of a held button whose slot has no extra scale: the raw reading 1 times 1/255. The face
// buttons are scaled by 255 on top of that and so read 1.
constexpr float kButton = 1.0f / 255.0f;

// Gives each test a clean platform, a real window in front and a known controller model, but
// leaves input closed. The tests open it themselves, because pads, the pad limit and the mapping
// database have to be in place before the devices are looked for.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and the test body is not run, so nothing below works
        // without the free lists.
        ASSERT_TRUE(renderer_.Started()); // the object lists live in its free lists
        plat::test::Reset(plat::test::DefaultOptions());
        App_Init();
        Win_InitVideoDefaults();
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        ASSERT_NE(Win_RegisterClass(instance), 0);
        window_ = Win_CreateWindow(instance);
        ASSERT_TRUE(window_);
        Win_GetMainWindowInfo()->window = window_;
        Win_GetMainWindowInfo()->instance = instance;
        ShowWindow(window_, SW_SHOW);
        // An application that is not in front reads no input, so a window that failed to come
        // forward would make the key tests fail for the wrong reason.
        ASSERT_EQ(GetForegroundWindow(), window_);
        // The model is global and outlives a test. Model 0 is the generic controller, whose button
        // layout the pad tests take for granted unless they choose another.
        Input_SetControllerModel(0);
    }
    // Puts back the global settings that tests change. Some set the pad limit to 0 or 2, and
    // without the reset to 8 a later test would find its pads or its keyboard gone.
    void TearDown() override
    {
        Input_Close();
        Input_SetMaxPads(8);
        Input_SetControllerModel(0);
    }

    // A line marked @n is applied by the n-th present, the one that ends frame n - 1, so frame n
    // (counted from 0) is the first whose update can see it.
    void Script(const std::string& text)
    {
        std::string error;
        // An ASSERT returns from this helper only. The test is marked as failed but carries on,
        // without its script.
        ASSERT_TRUE(plat::test::LoadScript(text, &error)) << error;
    }

    // One frame as the engine runs it: input update, then the present that
    // applies the script lines of the next frame.
    void Frame()
    {
        // The update has to come before the present. The other way round, each scripted event
        // would show one frame earlier than the tables in these tests expect.
        Input_Update(0.016f);
        // One black pixel with a row of 4 bytes is enough of a picture, as the present is needed
        // only for moving the script on.
        const uint32_t pixel = 0;
        plat::PresentFrame(window_, &pixel, 1, 1, 4);
    }

    // Null when no controller was left for the keyboard, so a test that needs it checks the result
    // first.
    InputDevice* Keyboard() { return Input_GetDevice(INPUT_KEYBOARD, 0); }
    // The index counts opened joysticks in enumeration order. It is not the platform's pad number:
    // a pad with force feedback appears under two indices.
    InputDevice* Pad(int i = 0) { return Input_GetDevice(INPUT_PAD, i); }

    // As a member it is built before SetUp and destroyed after TearDown, so the free lists still
    // exist when Input_Close gives the objects back.
    datatest::RendererRunning renderer_;
    HWND window_;
};

// What one slot reported on one frame. The frame number serves the failure messages only; rows are
// matched by their position.
struct SlotState {
    int frame;
    bool held, pressed, released;
};

void ExpectFrames(const std::vector<SlotState>& got, const std::vector<SlotState>& want, const char* what)
{
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].held, want[i].held) << what << " frame " << want[i].frame << " held";
        EXPECT_EQ(got[i].pressed, want[i].pressed) << what << " frame " << want[i].frame << " pressed";
        EXPECT_EQ(got[i].released, want[i].released) << what << " frame " << want[i].frame << " released";
    }
}

// ------------------------------------------------------------- names

TEST_F(InputTest, ActionNamesFindTheirSlots)
{
    Input_InitActionNames();
    const struct {
        // Passed as a plain number so that 3, which is no device type, can be tried too; it finds
        // no slot and gives -1.
        uint32_t type;
        const char* name;
        int32_t slot;
    } cases[] = {
        {INPUT_KEYBOARD, "F1", 59}, // K|F1 is also inside K|F10; 59 comes first
        {INPUT_KEYBOARD, "F10", 68},
        {INPUT_KEYBOARD, "Return", 28},
        {INPUT_KEYBOARD, "1", 2},
        {INPUT_KEYBOARD, "MediaSelect", 237},
        {INPUT_KEYBOARD, "Nope", -1},
        {INPUT_MOUSE, "LeftButton", 2},
        {INPUT_MOUSE, "Y", 1},
        {INPUT_PAD, "Cross", 18},
        {INPUT_PAD, "A", 18},
        {INPUT_PAD, "3", 18},
        {INPUT_PAD, "X", 4}, // "P|X" first appears in "P|XAxis"
        {INPUT_PAD, "Back", 25},
        {INPUT_PAD, "RThumb", 29},
        {3, "F1", -1},
    };
    // The search goes up through the slots and stops at the first text that contains the prefixed
    // name anywhere. A short name can therefore land on a longer one in a lower slot, as "X" does
    // on slot 4.
    for (const auto& c : cases) EXPECT_EQ(Input_FindSlotByName(c.type, c.name), c.slot) << c.type << " " << c.name;
    // One pad slot carries several names divided by commas, each with its own "P|". That is why
    // "Cross", "A" and "3" all gave slot 18 above.
    EXPECT_STREQ(Input_GetActionTable()->pad[18], "P|Cross,P|A,P|3");
    EXPECT_STREQ(Input_GetActionTable()->pad[16], "P|Triangle,P|Y,P|1");
    // Keyboard slots are numbered by the DirectInput key codes: 1 is Escape, 28 Return, 30 A, 42
    // left Shift and 57 Space. The later tests use these numbers directly.
    EXPECT_STREQ(Input_GetActionTable()->keyboard[1], "K|Escape");
    EXPECT_STREQ(Input_GetActionTable()->mouse[3], "M|RightButton");

    const struct {
        const char* name;
        int32_t type;
    } types[] = {{"Keyboard", 0}, {"MOUSE", 1}, {"pad", 2}, {"Joystick", -1}, {"", -1}};
    // Upper and lower case are treated alike, while an unknown or empty name gives -1.
    for (const auto& t : types) EXPECT_EQ(Input_GetDeviceTypeFromName(t.name), t.type) << t.name;
    // A null device is accepted, so the result of a failed Input_GetDevice can be passed straight
    // in.
    EXPECT_EQ(Input_GetDeviceType(nullptr), INPUT_NONE);
}

// ------------------------------------------------------------- keyboard

TEST_F(InputTest, ScriptedKeysReachTheirSlotOnTheRightFrame)
{
    // This call also opens the devices, besides filling the name table; before it there is no
    // keyboard to fetch.
    Input_InitActionNames();
    ASSERT_NE(Keyboard(), nullptr);
    // Return goes down after frame 0 and up after frame 2; Space is tapped
    // (down and up) between frames 3 and 4, and must still show.
    // LShift is held, then let go and pressed again between frames 2 and 3:
    // the release shows on frame 3 and the new press on frame 4.
    Script("@1 key down K|Return\n"
           "@3 key up K|Return\n"
           "@4 key down Space\n"
           "@4 key up Space\n"
           "@1 key down LShift\n"
           "@3 key up LShift\n"
           "@3 key down LShift\n");
    std::vector<SlotState> ret, space, shift;
    // The last event falls on frame 4. Two more frames show the delayed release of Space and that
    // each key then stays settled.
    for (int f = 0; f < 7; ++f) {
        Frame();
        InputDevice* k = Keyboard();
        // The comparison with 0 is needed because the queries return integers, and a braced list
        // does not allow narrowing them to bool.
        ret.push_back({f, Input_IsHeld(k, 28) != 0, Input_IsPressed(k, 28) != 0, Input_IsReleased(k, 28) != 0});
        space.push_back({f, Input_IsHeld(k, 57) != 0, Input_IsPressed(k, 57) != 0, Input_IsReleased(k, 57) != 0});
        shift.push_back({f, Input_IsHeld(k, 42) != 0, Input_IsPressed(k, 42) != 0, Input_IsReleased(k, 42) != 0});
    }
    // Both changes are already in when frame 3 reads, and the key is down at that moment.
    // Reporting just the final state would lose the release, so one change per frame is shown and
    // the new press waits for frame 4.
    ExpectFrames(shift,
                 {{0, false, false, false},
                  {1, true, true, false},
                  {2, true, false, false},
                  {3, false, false, true},
                  {4, true, true, false},
                  {5, true, false, false},
                  {6, true, false, false}},
                 "LShift");
    ExpectFrames(ret,
                 {{0, false, false, false},
                  {1, true, true, false},
                  {2, true, false, false},
                  {3, false, false, true},
                  {4, false, false, false},
                  {5, false, false, false},
                  {6, false, false, false}},
                 "Return");
    // The same rule keeps a short tap alive: frame 4 shows the press, and the release that came
    // with it is held back to frame 5.
    ExpectFrames(space,
                 {{0, false, false, false},
                  {1, false, false, false},
                  {2, false, false, false},
                  {3, false, false, false},
                  {4, true, true, false},
                  {5, false, false, true},
                  {6, false, false, false}},
                 "Space");
    // An event that could not be carried out would leave the tables comparing against something
    // other than the script above.
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

TEST_F(InputTest, ALostKeyboardIsAcquiredAgainAndAnInactiveOneReadsNothing)
{
    Input_InitActionNames();
    // The key goes down once and is never let go. The releases on frames 2 and 4 and the presses
    // on frames 3 and 6 come from readings that stop and resume, so edges follow what was read and
    // not the key itself.
    Script("@1 key down K|A\n"
           "@2 input lose\n"
           "@4 window deactivate\n"
           "@6 window activate\n");
    std::vector<SlotState> a;
    for (int f = 0; f < 7; ++f) {
        Frame();
        InputDevice* k = Keyboard();
        a.push_back({f, Input_IsHeld(k, 30) != 0, Input_IsPressed(k, 30) != 0, Input_IsReleased(k, 30) != 0});
    }
    // Frame 2's read finds the device lost: nothing held that frame; frame 3
    // reads again. While the application is inactive nothing is read; back
    // in front, the key still held shows again.
    ExpectFrames(a,
                 {{0, false, false, false},
                  {1, true, true, false},
                  {2, false, false, true},
                  {3, true, true, false},
                  {4, false, false, true},
                  {5, false, false, false},
                  {6, true, true, false}},
                 "A");
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

// ------------------------------------------------------------- mouse

TEST_F(InputTest, MousePositionStaysInsideTheClientArea)
{
    Input_InitActionNames();
    InputDevice* mouse = Input_GetDevice(INPUT_MOUSE, 0);
    ASSERT_NE(mouse, nullptr);
    // The limits themselves are allowed: x = 640 stays 640, and (700, 600) becomes (640, 480), the
    // full size of the default client area rather than its last pixel.
    const struct {
        int x, y;
        float wantX, wantY;
    } cases[] = {{50, 60, 50, 60}, {-10, 5, 0, 5}, {700, 600, 640, 480}, {640, -1, 640, 0}};
    for (const auto& c : cases) {
        plat::Event e{};
        e.kind = plat::Event::kMouseMove;
        e.x = c.x;
        e.y = c.y;
        // An injected event takes effect at once, so an update alone is enough and no present is
        // needed in between.
        plat::test::Inject(e);
        Input_Update(0.016f);
        EXPECT_EQ(Input_GetValue(mouse, 0), c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(Input_GetValue(mouse, 1), c.wantY) << c.x << "," << c.y;
    }
    // SendMessage returns only after the window procedure has handled the message, so the very
    // next update already knows of the button.
    SendMessageA(window_, WM_LBUTTONDOWN, 0, 0);
    Input_Update(0.016f);
    EXPECT_TRUE(Input_IsPressed(mouse, 2));
    // Slot 3 is the right button; it must not react to the left one.
    EXPECT_FALSE(Input_IsHeld(mouse, 3));
}

// ------------------------------------------------------------- pads

TEST_F(InputTest, PadButtonsAndSticksGiveTheScaledSlotValues)
{
    // The pad is plugged in before input is opened so that the opening enumeration finds it. The
    // last argument says whether it has force feedback.
    ASSERT_TRUE(plat::input::PlugPad(0, "Plain Pad", false));
    Input_InitActionNames();
    ASSERT_NE(Pad(), nullptr);
    EXPECT_EQ(Pad(1), nullptr);
    Script("@1 pad 0 button 1 down\n" // Cross on the generic model
           "@1 pad 0 button 5 down\n" // L1
           "@2 pad 0 button 1 up\n"
           "@2 pad 0 button 5 up\n");
    struct Row {
        float cross, l1;
    };
    std::vector<Row> rows;
    for (int f = 0; f < 4; ++f) {
        Frame();
        rows.push_back({Input_GetValue(Pad(), 18), Input_GetValue(Pad(), 20)});
    }
    // Held: the face button reads 1 (1/255 scaled by 255), L1 1/255; the
    // frame after the release -1 and -1/255, then 0.
    const Row want[] = {{0, 0}, {1.0f, kButton}, {-1.0f, -kButton}, {0, 0}};
    for (int f = 0; f < 4; ++f) {
        EXPECT_FLOAT_EQ(rows[f].cross, want[f].cross) << "frame " << f;
        EXPECT_FLOAT_EQ(rows[f].l1, want[f].l1) << "frame " << f;
    }
    Frame();
    EXPECT_FALSE(Input_IsReleased(Pad(), 20)); // previous -1/255 is not above 0

    // Sticks: X and Y span -128..127 with a dead zone of a quarter of each
    // half; beyond it the rest of the travel is stretched over the half.
    const struct {
        float x, y;
        // The divisor follows the sign: 128 below zero, 127 above. X gives -128/128 = -1 and
        // 127/127 = 1. Y is negated first, so full up is 128/127, slightly more than 1, and full
        // down -127/128, slightly less than a whole -1. Code using slot 5 must not count on a
        // range of exactly -1 to 1.
        float xAxis, left, right, yAxis, up, down;
    } sticks[] = {
        {0.0f, 0.0f, 0, 0, 0, 0, 0, 0},
        {-1.0f, 0.0f, -1.0f, 1.0f, 0, 0, 0, 0},
        {1.0f, 0.0f, 1.0f, 0, 1.0f, 0, 0, 0},
        {0.2f, -0.24f, 0, 0, 0, 0, 0, 0},                            // inside the dead zone
        {0.625f, 0.0f, 64.0f / 127.0f, 0, 64.0f / 127.0f, 0, 0, 0},  // (0.625-0.25)/0.75 of 127 = 63.5 -> 64
        {0.0f, -1.0f, 0, 0, 0, 128.0f / 127.0f, 1.0f, 0},            // stick up: device Y -128
        {0.0f, 1.0f, 0, 0, 0, -127.0f / 128.0f, 0, 127.0f / 128.0f}, // device Y 127, negated
    };
    for (const auto& s : sticks) {
        // An axis keeps its position until it is set again, so every row sets both and inherits
        // nothing from the row before.
        plat::input::SetPadAxis(0, plat::input::kAxisX, s.x);
        plat::input::SetPadAxis(0, plat::input::kAxisY, s.y);
        Frame();
        const InputDevice* p = Pad();
        const std::string at = std::to_string(s.x) + "," + std::to_string(s.y);
        // Slots 4 and 5 hold the signed axes. Slots 0 to 3 hold left, right, up and down as
        // separate amounts that are never negative, with the opposite direction reading 0.
        EXPECT_FLOAT_EQ(Input_GetValue(p, 4), s.xAxis) << at;
        EXPECT_FLOAT_EQ(Input_GetValue(p, 0), s.left) << at;
        EXPECT_FLOAT_EQ(Input_GetValue(p, 1), s.right) << at;
        EXPECT_FLOAT_EQ(Input_GetValue(p, 5), s.yAxis) << at;
        EXPECT_FLOAT_EQ(Input_GetValue(p, 2), s.up) << at;
        EXPECT_FLOAT_EQ(Input_GetValue(p, 3), s.down) << at;
    }
}

// The right stick's axes (device range 0..65535) read 0 at rest, so that a
// push of one of its directions counts as a press, and -1..1 over their
// travel: Rz across (slot 14), Z down and up (slot 15).
TEST_F(InputTest, TheRightStickAtRestReadsNothing)
{
    ASSERT_TRUE(plat::input::PlugPad(0, "Plain Pad", false));
    Input_InitActionNames();
    ASSERT_NE(Pad(), nullptr);
    const struct {
        float rz, z;
        float across, upDown;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},   {1.0f, 0.0f, 1.0f, 0.0f},
        {-1.0f, 0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
        {0.0f, -1.0f, 0.0f, -1.0f}, {0.5f, 0.0f, 16383.0f / 32767.0f, 0.0f}, // 32767 + 16384 counts
    };
    for (const auto& c : cases) {
        // Each push starts from a frame at rest, because a press is a change from rest; going
        // straight from one push to the next could hide it.
        plat::input::SetPadAxis(0, plat::input::kAxisRz, 0.0f);
        plat::input::SetPadAxis(0, plat::input::kAxisZ, 0.0f);
        Frame();
        // Compared exactly. The range 0..65535 has no whole number in its middle, and even a
        // remainder of one count at rest would already stand as a push.
        EXPECT_EQ(Input_GetValue(Pad(), 14), 0.0f) << "at rest";
        EXPECT_EQ(Input_GetValue(Pad(), 15), 0.0f) << "at rest";
        plat::input::SetPadAxis(0, plat::input::kAxisRz, c.rz);
        plat::input::SetPadAxis(0, plat::input::kAxisZ, c.z);
        Frame();
        const std::string at = std::to_string(c.rz) + "," + std::to_string(c.z);
        // One count is 1/32767, about 0.00003, so the tolerance allows roughly three counts for
        // rounding around the uneven middle.
        EXPECT_NEAR(Input_GetValue(Pad(), 14), c.across, 1e-4f) << at;
        EXPECT_NEAR(Input_GetValue(Pad(), 15), c.upDown, 1e-4f) << at;
        // Only the positive direction counts as a press; a full push to -1 does not. The
        // comparison also requires the query to return exactly 0 or 1.
        EXPECT_EQ(Input_IsPressed(Pad(), 14), c.across > 0.0f) << at;
        EXPECT_EQ(Input_IsPressed(Pad(), 15), c.upDown > 0.0f) << at;
    }
}

TEST_F(InputTest, ControllerModelsRouteButtonsToTheirSlots)
{
    ASSERT_TRUE(plat::input::PlugPad(0, "Plain Pad", false));
    Input_InitActionNames();
    ASSERT_NE(Pad(), nullptr);
    // Pad slot, then the joystick button feeding it per model 0..4 (0: none).
    const struct {
        uint16_t slot;
        // Button numbers start at 1, which leaves 0 free to mean that the model has no button for
        // the slot.
        int button[5];
    } table[] = {
        {16, {4, 4, 1, 4, 2}},  {17, {2, 2, 2, 3, 4}},   {18, {1, 1, 3, 2, 3}},  {19, {3, 3, 4, 1, 1}},
        {20, {5, 11, 5, 5, 7}}, {21, {7, 8, 7, 0, 8}},   {22, {6, 12, 6, 6, 5}}, {23, {8, 10, 8, 0, 6}},
        {24, {9, 9, 12, 0, 9}}, {25, {0, 7, 11, 0, 10}}, {26, {0, 5, 0, 0, 0}},  {27, {0, 6, 0, 0, 0}},
    };
    for (int model = 0; model <= 4; ++model) {
        // The model is changed while input stays open and must apply from the next update, without
        // opening the devices again.
        Input_SetControllerModel(model);
        for (const auto& row : table) {
            const int button = row.button[model];
            if (button == 0) continue;
            plat::input::SetPadButton(0, button, true);
            Frame();
            EXPECT_TRUE(Input_IsHeld(Pad(), row.slot)) << "model " << model << " slot " << row.slot;
            // No other mapped slot lights up.
            for (const auto& other : table) {
                // Leaves out slots fed by the same button, though no model in this table has two
                // of those. Slots without a button are included: under model 0, button 5 must
                // light slot 20 and not slot 26, which it feeds under model 1.
                if (other.slot != row.slot && other.button[model] != button) {
                    EXPECT_FALSE(Input_IsHeld(Pad(), other.slot))
                        << "model " << model << " button " << button << " slot " << other.slot;
                }
            }
            plat::input::SetPadButton(0, button, false);
            // Two frames are needed after letting go: the first reads the negative release value,
            // the second 0. The next button then starts from rest.
            Frame();
            Frame();
        }
        // Unmapped slots read nothing whatever is pressed.
        for (int b = 1; b <= 16; ++b) plat::input::SetPadButton(0, b, true);
        Frame();
        for (const auto& row : table) {
            if (row.button[model] == 0) {
                EXPECT_FALSE(Input_IsHeld(Pad(), row.slot)) << "model " << model << " slot " << row.slot;
            }
        }
        for (int b = 1; b <= 16; ++b) plat::input::SetPadButton(0, b, false);
        Frame();
        Frame();
    }
    // Must hold the longest name and its terminator: "Boom PSX-USB Converter" takes 22 characters
    // plus one.
    char name[32];
    const char* names[] = {"Generic Controller",    "MadCatz Controller", "Boom PSX-USB Converter",
                           "Gravis Destroyer Tilt", "Saitek Controller",  "Generic Controller"};
    // Number 5 is past the last model and falls back to the generic name.
    for (int m = 0; m <= 5; ++m) EXPECT_STREQ(Input_GetControllerModelName(m, name), names[m]);
}

TEST_F(InputTest, ProductNamesPickTheControllerModel)
{
    // Not every model is picked from a name. "Saitek P880" stays at 0 although model 4 is the
    // Saitek one, so that model has to be set by the caller.
    const struct {
        const char* product;
        int32_t model;
    } cases[] = {
        {"Mad Catz Wheel", 1},
        {"MADCATZ pad", 1},
        {"Gravis Destroyer TiltPad", 3},
        {"4 Axis 16 Button Joystick", 2},
        {"4 axis 16 button joystick pro", 0},
        {"Saitek P880", 0},
        // Known to the mapping database: the pad comes in the game-controller
        // layout, and a model's table for the product's raw buttons laid
        // over it would move its shoulders and triggers.
        {"Mad Catz FightPad PRO (PS3)", 0},
    };
    // Set once, ahead of the loop, and relied on to outlast the Reset in each pass. Without it the
    // last row would match on "Mad Catz" and give model 1.
    plat::input::SetPadMappingDatabase(
        {"03000000380700005032000011010000,Mad Catz FightPad PRO (PS3),a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,"
         "dpright:h0.2,dpup:h0.1,guide:b12,leftshoulder:b4,leftstick:b10,lefttrigger:b6,leftx:a0,lefty:a1,"
         "rightshoulder:b5,rightstick:b11,righttrigger:b7,rightx:a2,righty:a3,start:b9,x:b0,y:b3,platform:Linux,"});
    for (const auto& c : cases) {
        // The model is picked while input opens, so each product needs a complete new start:
        // platform, window, pad, then input.
        plat::test::Reset(plat::test::DefaultOptions());
        Win_InitVideoDefaults();
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        Win_RegisterClass(instance);
        window_ = Win_CreateWindow(instance);
        Win_GetMainWindowInfo()->window = window_;
        ShowWindow(window_, SW_SHOW);
        // Starting from 0 keeps one row's model out of the next; a row that expects 0 then shows
        // that its name picked nothing.
        Input_SetControllerModel(0);
        plat::input::PlugPad(0, c.product, false);
        Input_InitActionNames();
        EXPECT_EQ(Input_GetControllerModel(), c.model) << c.product;
        // Closed before the next pass resets the platform under it. After the last row TearDown
        // closes once more, so Input_Close has to accept input that is already closed.
        Input_Close();
    }
}

TEST_F(InputTest, PadsTakeJoysticksInEnumerationOrder)
{
    // Pad 1 has force feedback: it is met by both enumerations and takes
    // two joystick slots, the first of them ahead of pad 0.
    plat::input::PlugPad(0, "First", false);
    plat::input::PlugPad(1, "Rumble", true);
    Input_InitActionNames();
    // Two pads are plugged in, but "Rumble" counts twice. The resulting order is Rumble, First,
    // Rumble, so its button shows at indices 0 and 2 and not at 1.
    ASSERT_EQ(Input_GetDeviceCount(INPUT_PAD), 3);
    plat::input::SetPadButton(1, 1, true);
    Frame();
    EXPECT_TRUE(Input_IsHeld(Pad(0), 18));
    EXPECT_FALSE(Input_IsHeld(Pad(1), 18));
    EXPECT_TRUE(Input_IsHeld(Pad(2), 18));
    // Three joysticks stay below the limit of 8, which leaves a controller for the keyboard.
    ASSERT_NE(Keyboard(), nullptr);

    // The limit also governs lookups: lowered to 0 while input is open, it hides the pads straight
    // away.
    Input_SetMaxPads(0);
    EXPECT_EQ(Input_GetDevice(INPUT_PAD, 0), nullptr);
}

TEST_F(InputTest, AsManyJoysticksAsControllersLeaveNoKeyboard)
{
    plat::input::PlugPad(0, "One", false);
    plat::input::PlugPad(1, "Two", false);
    // Has to precede the opening, where controllers are shared out. Joysticks are served ahead of
    // the keyboard, so two of them use up a limit of 2, while the mouse is still available.
    Input_SetMaxPads(2);
    Input_InitActionNames();
    EXPECT_EQ(Input_GetDeviceCount(INPUT_PAD), 2);
    EXPECT_EQ(Keyboard(), nullptr);
    EXPECT_NE(Input_GetDevice(INPUT_MOUSE, 0), nullptr);
}

TEST_F(InputTest, AnUnpluggedPadReadsNothingUntilItComesBack)
{
    plat::input::PlugPad(0, "Pad", false);
    Input_InitActionNames();
    plat::input::SetPadButton(0, 1, true);
    Frame();
    EXPECT_TRUE(Input_IsHeld(Pad(), 18));
    plat::input::UnplugPad(0);
    Frame();
    // Losing the pad clears its readings at once, so a button that was down at that moment does
    // not stay held.
    EXPECT_FALSE(Input_IsHeld(Pad(), 18));
    EXPECT_FALSE(DInput_IsReadable(0));
    // A further frame without the pad must change nothing: a failed attempt to get it back leaves
    // it unreadable.
    Frame();
    EXPECT_FALSE(DInput_IsReadable(0));
    // Back under its number: the first read acquires it again, the next reads.
    plat::input::PlugPad(0, "Pad", false);
    // Pressed ahead of the first read, so that the empty frame below shows that the acquiring read
    // delivers no data, not that nothing was pressed.
    plat::input::SetPadButton(0, 1, true);
    Frame();
    EXPECT_FALSE(Input_IsHeld(Pad(), 18));
    Frame();
    EXPECT_TRUE(Input_IsHeld(Pad(), 18));
    EXPECT_TRUE(DInput_IsReadable(0));
}

// ------------------------------------------------------------- control maps

TEST_F(InputTest, ControlMapEntriesFireAndReArm)
{
    Input_InitActionNames();
    const uint8_t kb = static_cast<uint8_t>(Keyboard()->keyboardController);
    InputControlMap* map = DInput_CreateControlMap(kb, 2);
    ASSERT_NE(map, nullptr);
    // The 2 entries asked for plus 12 that the map adds itself. Those are addressed from
    // DINPUT_BUILTIN_ID upwards, and the caller's own from 0.
    EXPECT_EQ(map->count, 14u);
    EXPECT_EQ(DInput_GetEntrySource(map, DINPUT_BUILTIN_ID + 0), 1u);   // Escape
    EXPECT_EQ(DInput_GetEntrySource(map, DINPUT_BUILTIN_ID + 7), 157u); // RControl, released
    // Entry 0 fires while Space is down, re-arming after 0.125 s; entry 1 fires
    // on its release and then waits for the key to be up.
    DInput_SetEntrySource(map, 0, 57);
    // The delay and the steps are powers of two, so the countdown is exact: 0.125 is loaded in the
    // second step, 0.0625 remains after the third and 0 after the fourth, which fires. With a step
    // such as 0.1, rounding could move the firing by one step.
    map->entries[0].delay = 0.125f;
    map->entries[0].timerMode = 1;
    // Both entries watch the same key, yet each keeps its own state and timer; one firing does not
    // disturb the other.
    DInput_SetEntrySource(map, 1, 57);
    map->entries[1].trigger = DINPUT_TRIGGER_RELEASED;
    map->entries[1].afterFire = 1;

    const struct {
        bool spaceDown;
        float dt;
        uint32_t state0, state1;
    } steps[] = {
        {true, 0.0625f, DINPUT_FIRED, DINPUT_ARMED},  // down: fires
        {true, 0.0625f, DINPUT_ARMED, DINPUT_ARMED},  // re-armed with timer 0.125
        {true, 0.0625f, DINPUT_ARMED, DINPUT_ARMED},  // timer 0.0625 left
        {true, 0.0625f, DINPUT_FIRED, DINPUT_ARMED},  // timer ran out: fires again
        {false, 0.0625f, DINPUT_ARMED, DINPUT_FIRED}, // released
        {false, 0.0625f, DINPUT_ARMED, DINPUT_WAITING}, {false, 0.0625f, DINPUT_ARMED, DINPUT_ARMED},
    };
    int n = 0;
    for (const auto& s : steps) {
        plat::Event e{};
        e.kind = plat::Event::kKey;
        e.down = s.spaceDown;
        plat::KeyFromName("Space", &e.keyCode, &e.virtualKey);
        // The event is injected on every step, even when the key has not moved. A repeated "down"
        // is not a new press, so entry 0 stays armed until its timer has run out.
        plat::test::Inject(e);
        // The map reads its controller by itself, which is why Input_Update is not called in this
        // loop.
        EXPECT_EQ(DInput_UpdatePadMap(map, s.dt), 1);
        EXPECT_EQ(DInput_GetEntryState(map, 0), s.state0) << "step " << n;
        EXPECT_EQ(DInput_GetEntryState(map, 1), s.state1) << "step " << n;
        ++n;
    }
    // Built-in entries cannot be turned off: the call is accepted but the state does not become
    // DINPUT_OFF.
    DInput_TurnOffEntry(map, DINPUT_BUILTIN_ID);
    EXPECT_NE(DInput_GetEntryState(map, DINPUT_BUILTIN_ID), DINPUT_OFF);
    // The caller owns the map and its entry array, two separate blocks. The array goes first,
    // since its pointer is stored in the map.
    Mem_Free(map->entries);
    Mem_Free(map);
}

} // namespace

namespace {

// ------------------------------------------------------------- controllers

TEST_F(InputTest, DeviceSlotsAreSharedOrExclusiveByKind)
{
    plat::input::PlugPad(0, "One", false);
    plat::input::PlugPad(1, "Two", false);
    // Twelve controllers are more than the nine granted below (6 keyboard, 1 mouse, 2 joysticks),
    // so each refusal comes from the limit of its kind and not from running out of controllers.
    ASSERT_EQ(DInput_Open(12), 1);
    // Up to six controllers share the keyboard; the mouse and each joystick
    // take one.
    const struct {
        uint32_t kind;
        bool granted;
    } steps[] = {
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, true},
        {DINPUT_KIND_KEYBOARD, false},
        {DINPUT_KIND_MOUSE, true},
        {DINPUT_KIND_MOUSE, false},
        {DINPUT_KIND_JOYSTICK, true},
        {DINPUT_KIND_JOYSTICK, true},
        {DINPUT_KIND_JOYSTICK, false},
        {4, false},
        {5, false},
    };
    std::vector<uint8_t> joysticks;
    int n = 0;
    for (const auto& s : steps) {
        const uint8_t c = DInput_AllocController(s.kind);
        EXPECT_EQ(c != DINPUT_NO_CONTROLLER, s.granted) << "step " << n << " kind " << s.kind;
        if (s.kind == DINPUT_KIND_JOYSTICK && c != DINPUT_NO_CONTROLLER) joysticks.push_back(c);
        ++n;
    }
    // Fatal on failure, because the next line indexes both elements.
    ASSERT_EQ(joysticks.size(), 2u);
    EXPECT_NE(DInput_GetController(joysticks[0])->slot, DInput_GetController(joysticks[1])->slot);
    // A freed joystick can be taken again.
    DInput_FreeController(joysticks[1]);
    // Both joysticks were taken by the table, so this can succeed only through the one just given
    // back.
    EXPECT_NE(DInput_AllocController(DINPUT_KIND_JOYSTICK), DINPUT_NO_CONTROLLER);
    DInput_Close();
}

TEST_F(InputTest, HatsAndButtonsFollowTheControllerValueRules)
{
    plat::input::PlugPad(0, "Hat", false);
    ASSERT_EQ(DInput_Open(2), 1);
    const uint8_t c = DInput_AllocController(DINPUT_KIND_JOYSTICK);
    ASSERT_NE(c, DINPUT_NO_CONTROLLER);
    const struct {
        // Hat directions are in hundredths of a degree, clockwise from up: 9000 is right and 18000
        // is down.
        uint32_t pov;
        bool button;
        int32_t hat, value, released;
    } reads[] = {
        {plat::input::kPovCentred, false, 0, 0, 0},
        {9000, true, 9000, 1, 0},
        {18000, false, 18000, -1, 1}, // the read after the release
        {plat::input::kPovCentred, false, 0, 0, 0},
    };
    int n = 0;
    for (const auto& r : reads) {
        plat::input::SetPadPov(0, 0, r.pov);
        plat::input::SetPadButton(0, 3, r.button);
        // Pad changes become visible only through this read, and each read moves the release logic
        // on by one step. No frame or present is involved at this level.
        ASSERT_EQ(DInput_ReadController(c), 1);
        EXPECT_EQ(DInput_GetValue(c, 41), r.hat) << "read " << n;
        // These are the raw values beneath the engine's slots: 1 while down, -1 for the single
        // read after letting go, then 0. The slots show the same pattern scaled.
        EXPECT_EQ(DInput_GetValue(c, 3), r.value) << "read " << n;
        EXPECT_EQ(DInput_WasReleased(c, 3), r.released) << "read " << n;
        // Down means exactly 1. The -1 of a release is not zero, so a plain test for non-zero
        // would take it for a held button.
        EXPECT_EQ(DInput_IsDown(c, 3), r.value == 1 ? 1 : 0) << "read " << n;
        ++n;
    }
    // A control number too large for a byte reads 0.
    EXPECT_EQ(DInput_GetValue(c, 256), 0);
    DInput_Close();
}

} // namespace
