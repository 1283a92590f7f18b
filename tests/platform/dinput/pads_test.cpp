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

// Each test plugs its pads first and then calls OpenJoystick, since only attached devices are
// listed. SetUp has already run Start with the default options; a test that needs other options
// calls Start again, which replaces the layer, the window and the DirectInput object.
class PadTest : public ::testing::Test {
protected:
    void Start(const plat::LayerOptions& options)
    {
        // TearDown releases but does not clear the pointers, so both are set to null here;
        // otherwise a creation that fails below would leave the old pointers to be released a
        // second time.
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
        // An ASSERT leaves only the method it stands in, so a failure here returns to the test
        // with di_ still null.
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
                // The first device listed is taken. It is pad 0, because the tests that call this
                // plug no other pad.
                return DIENUM_STOP;
            },
            &found, DIEDFL_ATTACHEDONLY);
        void* out = nullptr;
        ASSERT_EQ(di_->CreateDeviceEx(found.guidInstance, IID_IDirectInputDevice7A, &out, nullptr), DI_OK);
        joystick_ = static_cast<IDirectInputDevice7A*>(out);
        ASSERT_EQ(joystick_->SetDataFormat(&c_dfDIJoystick), DI_OK);
        ASSERT_EQ(joystick_->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
        // Only X and Y are set up; Z keeps its defaults, which the axis test compares against.
        // DirectInput refuses these changes on an acquired device, so they come before Acquire.
        for (DWORD axis : {DIJOFS_X, DIJOFS_Y}) {
            // DIPH_BYOFFSET makes the axis an offset into the data format, so SetDataFormat has to
            // come first.
            DIPROPRANGE r{{sizeof r, sizeof r.diph, axis, DIPH_BYOFFSET}, -128, 127};
            ASSERT_EQ(joystick_->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
            // DirectInput counts the dead zone in ten-thousandths of the travel from the centre:
            // 2500 is a quarter.
            DIPROPDWORD d{{sizeof d, sizeof d.diph, axis, DIPH_BYOFFSET}, deadZone};
            ASSERT_EQ(joystick_->SetProperty(DIPROP_DEADZONE, &d.diph), DI_OK);
        }
        ASSERT_EQ(joystick_->Acquire(), DI_OK);
    }
    // A failed read is reported but still returns, with the state all zeros.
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
        // X at 0.5 is (0.5 - 0.25) / 0.75 = 1/3 of its half: 127 / 3 gives 42, and on the other
        // side -128 / 3 gives -43. At 0.625 it is half of 127, 63.5, rounded to 64. Z goes
        // straight from its centre: 32767 + 0.5 * 32768 = 49151.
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
    // A hat that is not pushed reads as all ones; 0 would mean pushed forward.
    EXPECT_EQ(Read().rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(joystick_->SendForceFeedbackCommand(DISFFC_RESET), DIERR_INVALIDPARAM); // no motor
}

TEST_F(PadTest, ForegroundDevicesAreLostWithTheApplicationsActivation)
{
    // The last argument gives the pad a motor, so the force feedback command refused in the test
    // above is accepted here.
    plat::input::PlugPad(0, "Stick", true);
    OpenJoystick();
    EXPECT_EQ(joystick_->SendForceFeedbackCommand(DISFFC_STOPALL), DI_OK); // accepted, ignored
    plat::Event off{};
    off.kind = plat::Event::kDeactivate;
    plat::test::Inject(off);
    DIJOYSTATE j{};
    // The loss is told once: the first read reports lost input, and from then on the device is
    // simply not acquired.
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DIERR_INPUTLOST);
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DIERR_NOTACQUIRED);
    // A foreground device cannot be taken back while the application is inactive; the activation
    // below has to come first.
    EXPECT_EQ(joystick_->Acquire(), DIERR_OTHERAPPHASPRIO);
    plat::Event on{};
    on.kind = plat::Event::kActivate;
    plat::test::Inject(on);
    EXPECT_EQ(joystick_->Acquire(), DI_OK);
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j, &j), DI_OK);
    // The size must match the data format exactly; one byte less is refused even though the device
    // is acquired.
    EXPECT_EQ(joystick_->GetDeviceState(sizeof j - 1, &j), DIERR_INVALIDPARAM);
}

TEST_F(PadTest, RecordedPadInputReplaysTheSameReads)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    const char* tmp = std::getenv("VOST_TEST_TMP");
    options.recordPath = std::string(tmp ? tmp : "/tmp") + "/pads-record.txt";
    // SetUp started the layer without a recording path, so it is started again with one before any
    // pad is touched.
    Start(options);
    const uint32_t pixel = 0;
    // Presenting a 1 x 1 picture moves the layer on by one frame. The recorder stamps each line
    // with the frames presented so far: the plug comes before any frame and gets @0, the first
    // button press follows one frame and gets @1.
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
    // Nothing changed in this frame, so the third read shows that the state holds without new
    // input.
    live.push_back(Read());
    // Cleared after release, because Start below calls TearDown, which would release them again.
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
    // The frame presented before the loop stands for the first live one, so only the later reads
    // present another.
    for (int f = 0; f < 3; ++f) {
        if (f > 0) frame();
        const DIJOYSTATE j = Read();
        EXPECT_EQ(j.lY, live[f].lY) << f;
        // Script buttons count from 1 and the state's array from 0, so button 2 is entry 1.
        EXPECT_EQ(j.rgbButtons[1], live[f].rgbButtons[1]) << f;
        EXPECT_EQ(j.rgdwPOV[0], live[f].rgdwPOV[0]) << f;
    }
    EXPECT_TRUE(plat::test::ScriptErrors().empty());
}

} // namespace

namespace {

// Pads a script plugs at frame 0 are attached before the program first lists
// its devices (no message has been pumped yet); one plugged later is not
// there until its frame comes.
TEST_F(PadTest, PadsPluggedAtFrameZeroAreListedBeforeAnyPump)
{
    plat::LayerOptions options = plat::test::DefaultOptions();
    // The pad numbers leave a gap on purpose: pads 0 and 2 must be listed while pad 1 waits for
    // frame 5.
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
    // Stops the test here on a wrong count, since names[0] is read next.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "First");
    EXPECT_TRUE(plat::input::PadPlugged(2));
    EXPECT_FALSE(plat::input::PadPlugged(1));
}

} // namespace
