// Joystick devices over the virtual pads: axis ranges and dead zones, the
// foreground rule, and pad input recorded as script lines that replay it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/dinput/pads.h"
#include "platform/headless/testing.h"

namespace {

LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

class PadTest : public ::testing::Test {
protected:
    void Start(const plat::LayerOptions& options)
    {
        TearDown();
        joystick_ = nullptr;
        di_ = nullptr;
        plat::test::Reset(options);
        WNDCLASSA c{};
        c.lpfnWndProc = Plain;
        c.lpszClassName = "pads";
        RegisterClassA(&c);
        window_ =
            CreateWindowA("pads", "pads", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        void* out = nullptr;
        ASSERT_EQ(DirectInputCreateEx(nullptr, 0x0700, IID_IDirectInput7A, &out, nullptr), DI_OK);
        di_ = static_cast<IDirectInput7A*>(out);
    }
    void SetUp() override { Start(plat::test::DefaultOptions()); }
    void TearDown() override
    {
        if (joystick_) joystick_->Release();
        if (di_) di_->Release();
    }
    // The joystick of pad 0 with the engine's settings: X and Y over
    // -128..127 with a dead zone of 2500.
    void OpenJoystick(DWORD deadZone = 2500)
    {
        DIDEVICEINSTANCEA found{};
        di_->EnumDevices(
            DIDEVTYPE_JOYSTICK,
            [](const DIDEVICEINSTANCEA* i, void* out) -> BOOL {
                *static_cast<DIDEVICEINSTANCEA*>(out) = *i;
                return DIENUM_STOP;
            },
            &found, DIEDFL_ATTACHEDONLY);
        void* out = nullptr;
        ASSERT_EQ(di_->CreateDeviceEx(found.guidInstance, IID_IDirectInputDevice7A, &out, nullptr), DI_OK);
        joystick_ = static_cast<IDirectInputDevice7A*>(out);
        ASSERT_EQ(joystick_->SetDataFormat(&c_dfDIJoystick), DI_OK);
        ASSERT_EQ(joystick_->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
        for (DWORD axis : {DIJOFS_X, DIJOFS_Y}) {
            DIPROPRANGE r{{sizeof r, sizeof r.diph, axis, DIPH_BYOFFSET}, -128, 127};
            ASSERT_EQ(joystick_->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
            DIPROPDWORD d{{sizeof d, sizeof d.diph, axis, DIPH_BYOFFSET}, deadZone};
            ASSERT_EQ(joystick_->SetProperty(DIPROP_DEADZONE, &d.diph), DI_OK);
        }
        ASSERT_EQ(joystick_->Acquire(), DI_OK);
    }
    DIJOYSTATE Read()
    {
        DIJOYSTATE j{};
        EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DI_OK);
        return j;
    }

    HWND window_;
    IDirectInput7A* di_ = nullptr;
    IDirectInputDevice7A* joystick_ = nullptr;
};

TEST_F(PadTest, AxesMapIntoTheirRangesOutsideTheDeadZone)
{
    plat::input::PlugPad(0, "Stick", false);
    OpenJoystick();
    // Inside a quarter of the travel the centre; beyond it the remaining
    // three quarters stretched over each half: -128..0..127. Other axes keep
    // 0..65535 without a dead zone (centre 32767).
    const struct {
        float value;
        LONG x, z;
    } cases[] = {
        {0.0f, 0, 32767},    {0.25f, 0, 40959},  {-0.25f, 0, 24575}, {0.5f, 42, 49151},
        {-0.5f, -43, 16383}, {1.0f, 127, 65535}, {-1.0f, -128, 0},   {0.625f, 64, 53247},
    };
    for (const auto& c : cases) {
        plat::input::SetPadAxis(0, plat::input::kAxisX, c.value);
        plat::input::SetPadAxis(0, plat::input::kAxisZ, c.value);
        const DIJOYSTATE j = Read();
        EXPECT_EQ(j.lX, c.x) << c.value;
        EXPECT_EQ(j.lZ, c.z) << c.value;
    }
    EXPECT_EQ(Read().rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(joystick_->SendForceFeedbackCommand(DISFFC_RESET), DIERR_INVALIDPARAM); // no motor
}

TEST_F(PadTest, ForegroundDevicesAreLostWithTheApplicationsActivation)
{
    plat::input::PlugPad(0, "Stick", true);
    OpenJoystick();
    EXPECT_EQ(joystick_->SendForceFeedbackCommand(DISFFC_STOPALL), DI_OK); // accepted, ignored
    plat::Event off{};
    off.kind = plat::Event::kDeactivate;
    plat::test::Inject(off);
    DIJOYSTATE j{};
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DIERR_INPUTLOST);
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DIERR_NOTACQUIRED);
    EXPECT_EQ(joystick_->Acquire(), DIERR_OTHERAPPHASPRIO);
    plat::Event on{};
    on.kind = plat::Event::kActivate;
    plat::test::Inject(on);
    EXPECT_EQ(joystick_->Acquire(), DI_OK);
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DI_OK);
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j - 1, &j), DIERR_INVALIDPARAM);
}

TEST_F(PadTest, RecordedPadInputReplaysTheSameReads)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    const char* tmp = std::getenv("VOST_TEST_TMP");
    options.recordPath = std::string(tmp ? tmp : "/tmp") + "/pads-record.txt";
    Start(options);
    const uint32_t pixel = 0;
    auto frame = [&] { plat::PresentFrame(window_, &pixel, 1, 1, 4); };

    plat::input::PlugPad(0, "Recorded Pad", false);
    OpenJoystick();
    std::vector<DIJOYSTATE> live;
    frame();
    plat::input::SetPadButton(0, 2, true);
    plat::input::SetPadAxis(0, plat::input::kAxisY, -0.75f);
    live.push_back(Read());
    frame();
    plat::input::SetPadButton(0, 2, false);
    plat::input::SetPadPov(0, 0, 27000);
    live.push_back(Read());
    frame();
    live.push_back(Read());
    joystick_->Release();
    joystick_ = nullptr;
    di_->Release();
    di_ = nullptr;

    std::ifstream in(options.recordPath);
    std::stringstream script;
    script << in.rdbuf();
    EXPECT_EQ(script.str(), "@0 pad 0 plug \"Recorded Pad\"\n"
                            "@1 pad 0 button 2 down\n"
                            "@1 pad 0 axis y -0.75\n"
                            "@2 pad 0 button 2 up\n"
                            "@2 pad 0 pov 0 27000\n");

    // Replayed from the recording, frame by frame: the same three reads.
    plat::LayerOptions replay = plat::test::DefaultOptions();
    replay.script = script.str();
    Start(replay);
    frame(); // applies the frame-0 line at the first pump
    OpenJoystick();
    for (int f = 0; f < 3; ++f) {
        if (f > 0) frame();
        const DIJOYSTATE j = Read();
        EXPECT_EQ(j.lY, live[f].lY) << f;
        EXPECT_EQ(j.rgbButtons[1], live[f].rgbButtons[1]) << f;
        EXPECT_EQ(j.rgdwPOV[0], live[f].rgdwPOV[0]) << f;
    }
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

// Mapping lines in the database's own form (made up for these tests but for
// the first, which is SDL's line for a common pad with its Start on raw
// button 9 and its A on raw button 1).
const std::vector<std::string> kDatabase = {
    "030000006d04000016c2000011010000,Logitech Dual Action,a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,dpup:h0.1,leftshoulder:b4,leftstick:b10,lefttrigger:b6,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b11,righttrigger:b7,rightx:a2,righty:a3,start:b9,x:b0,y:b3,platform:Linux,",
    "0300000000000000000000000000000a,Other Platform Pad,a:b0,platform:Windows,",
    "0300000000000000000000000000000b,Half Axis Pad,a:b0,lefttrigger:a2,righttrigger:-a5~,-leftx:b4,+leftx:b5,"
    "lefty:a1~,dpup:-a4,guide:b9,paddle1:b12,platform:Linux,",
    "0300000000000000000000000000000c,Broken Pad,a:bx,platform:Linux,",
};

TEST_F(PadTest, PadsNamedAfterAKnownProductReportTheControllerLayout)
{
    plat::input::SetPadMappingDatabase(kDatabase);
    // Raw button (from 1) -> the button the device reports, on a pad known
    // by its name in any case: A is raw 2, Start raw 10, Back raw 9.
    plat::input::PlugPad(0, "logitech DUAL action", false);
    OpenJoystick(0);
    const struct {
        int raw;
        int reported;
    } buttons[] = {{2, 1}, {3, 2}, {1, 3},  {4, 4},  {5, 5},   {6, 6},
                   {7, 7}, {8, 8}, {10, 9}, {9, 10}, {11, 11}, {12, 12}};
    for (const auto& b : buttons) {
        plat::input::SetPadButton(0, b.raw, true);
        DIJOYSTATE j = Read();
        for (int n = 1; n <= 12; ++n)
            EXPECT_EQ(j.rgbButtons[n - 1] != 0, n == b.reported) << "raw " << b.raw << ", button " << n;
        plat::input::SetPadButton(0, b.raw, false);
        j = Read();
        EXPECT_EQ(j.rgbButtons[b.reported - 1], 0) << "raw " << b.raw << " released";
    }
    // The triggers are buttons on this pad: full travel on the sliders.
    plat::input::SetPadButton(0, 7, true);
    EXPECT_EQ(Read().rglSlider[0], 65535);
    plat::input::SetPadButton(0, 7, false);
    EXPECT_EQ(Read().rglSlider[0], 0);
    // Sticks: a0/a1 the left (X, Y), a2/a3 the right (Rz across, Z down and
    // up); the hat's directions are the direction pad, hat 0 again.
    plat::input::SetPadAxis(0, plat::input::kAxisZ, 1.0f);   // raw a2
    plat::input::SetPadAxis(0, plat::input::kAxisRx, -1.0f); // raw a3
    plat::input::SetPadAxis(0, plat::input::kAxisX, -1.0f);
    DIJOYSTATE j = Read();
    EXPECT_EQ(j.lRz, 65535);
    EXPECT_EQ(j.lZ, 0);
    EXPECT_EQ(j.lRx, 32767); // nothing feeds Rx
    EXPECT_EQ(j.lX, -128);
    plat::input::SetPadPov(0, 0, 13500); // down and right
    EXPECT_EQ(Read().rgdwPOV[0], 13500u);
    plat::input::SetPadPov(0, 0, 9000);
    EXPECT_EQ(Read().rgdwPOV[0], 9000u);

    // The device names the layout as its product, so that no table for the
    // product's raw buttons is laid over it; its instance keeps the name.
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(joystick_->GetDeviceInfo(&info), DI_OK);
    EXPECT_STREQ(info.tszProductName, "Game Controller");
    EXPECT_STREQ(info.tszInstanceName, "logitech DUAL action 1");
}

TEST_F(PadTest, MappingLinesAreReadAsTheGameControllerLayerReadsThem)
{
    plat::input::SetPadMappingDatabase(kDatabase);
    using plat::input::FindPadMapping;
    EXPECT_NE(FindPadMapping("Logitech Dual Action"), nullptr);
    EXPECT_EQ(FindPadMapping("Other Platform Pad"), nullptr); // not for this system
    EXPECT_EQ(FindPadMapping("Broken Pad"), nullptr);         // a source that is no source
    EXPECT_EQ(FindPadMapping("Logitech"), nullptr);           // whole names only
    plat::input::PadMapping m;
    for (const char* bad : {"", "guid,,a:b0", "guid,Name", "guid,Name,a:b32", "guid,Name,a:h0", "guid,Name,a:h4.1",
                            "guid,Name,leftx:a8", "guid,Name,a:+b1", "guid,Name,a:c1"})
        EXPECT_FALSE(plat::input::ParsePadMapping(bad, &m)) << bad;

    // Half axes, inverted axes and buttons feeding halves of a stick.
    const auto half = FindPadMapping("half axis pad");
    ASSERT_NE(half, nullptr);
    const struct {
        const char* what;
        float a1, a2, a4, a5;
        bool b4, b5;
        float leftX, leftY, leftTrigger, rightTrigger;
        bool dpadUp;
    } cases[] = {
        // At rest a whole-axis trigger reads half way; -a5~ takes a5's
        // negative half backwards (full at 0); -a4 presses from -0.5 down.
        {"rest", 0, 0, 0, 0, false, false, 0, 0, 0.5f, 1.0f, false},
        {"trigger released", 0, -1, 0, -1, false, false, 0, 0, 0.0f, 0.0f, false},
        {"trigger full", 0, 1, 0.5f, 1, false, false, 0, 0, 1.0f, 0.0f, false},
        {"stick left by button", 0.25f, -1, 0.5f, 0, true, false, -1, -0.25f, 0.0f, 1.0f, false},
        {"stick right by button", -1, -1, -0.6f, 0, false, true, 1, 1, 0.0f, 1.0f, true},
    };
    for (const auto& c : cases) {
        plat::input::RawPadState raw;
        raw.axes[1] = c.a1;
        raw.axes[2] = c.a2;
        raw.axes[4] = c.a4;
        raw.axes[5] = c.a5;
        raw.buttons[4] = c.b4;
        raw.buttons[5] = c.b5;
        const plat::input::ControllerState got = plat::input::ApplyPadMapping(*half, raw);
        EXPECT_FLOAT_EQ(got.axes[plat::input::kLeftX], c.leftX) << c.what;
        EXPECT_FLOAT_EQ(got.axes[plat::input::kLeftY], c.leftY) << c.what;
        EXPECT_FLOAT_EQ(got.axes[plat::input::kLeftTrigger], c.leftTrigger) << c.what;
        EXPECT_FLOAT_EQ(got.axes[plat::input::kRightTrigger], c.rightTrigger) << c.what;
        EXPECT_EQ(got.buttons[plat::input::kButtonDpadUp], c.dpadUp) << c.what;
    }
}

TEST_F(PadTest, UnknownAndAlreadyMappedPadsReportTheirControlsAsTheyCome)
{
    plat::input::SetPadMappingDatabase(kDatabase);
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped);
        Start(plat::test::DefaultOptions());
        // Raw button 10 stays button 10 on a pad the database does not know,
        // and on one plugged already mapped (as SDL's controllers are).
        plat::input::PlugPad(0, mapped ? "Logitech Dual Action" : "Some Other Pad", false, mapped);
        OpenJoystick();
        plat::input::SetPadButton(0, 10, true);
        const DIJOYSTATE j = Read();
        EXPECT_NE(j.rgbButtons[9], 0);
        EXPECT_EQ(j.rgbButtons[8], 0);
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof info;
        ASSERT_EQ(joystick_->GetDeviceInfo(&info), DI_OK);
        EXPECT_STREQ(info.tszProductName, mapped ? "Game Controller" : "Some Other Pad");
        joystick_->Release();
        joystick_ = nullptr;
    }
}

} // namespace

namespace {

// Pads a script plugs at frame 0 are attached before the program first lists
// its devices (no message has been pumped yet); one plugged later is not
// there until its frame comes.
TEST_F(PadTest, PadsPluggedAtFrameZeroAreListedBeforeAnyPump)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.script = "@0 pad 0 plug \"First\"\n@0 pad 2 plug\n@5 pad 1 plug\n";
    Start(options);
    std::vector<std::string> names;
    di_->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](const DIDEVICEINSTANCEA* i, void* out) -> BOOL {
            static_cast<std::vector<std::string>*>(out)->push_back(i->tszProductName);
            return DIENUM_CONTINUE;
        },
        &names, DIEDFL_ATTACHEDONLY);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "First");
    EXPECT_TRUE(plat::input::PadPlugged(2));
    EXPECT_FALSE(plat::input::PadPlugged(1));
}

} // namespace
