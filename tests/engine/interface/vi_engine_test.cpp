// The interface library inside the running program: the engine started
// headless through the entry point over a generated data folder, a root
// state that loads a compiled interface and a compiled controller, ticks and
// draws it, and scripted keys that move the focus, press buttons and change
// pages. What the frames presented show is read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/engine.h"
#include "engine/shell/input.h"
#include "engine/shell/sound.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicontroller.h"
#include "engine/interface/vielement.h"
#include "engine/interface/viglobals.h"
#include "engine/interface/vimusic.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "engine/core/string.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/wavgen.h"

namespace fs = std::filesystem;

namespace {

// Colours of the test interface (0xRRGGBB).
constexpr uint32_t kBackground = 0x000040;
constexpr uint32_t kIdle = 0x606060;
constexpr uint32_t kLit = 0xFFFF00;
constexpr uint32_t kWhite = 0xFFFFFF;

// Two pages: Main with a title, Start (focused first), Near (30 degrees
// right of Start, 200 away) and Far (60 degrees, 200 away), all three in the
// look of a template; Second with Back and Other. Pressing Near opens
// Second; pressing Back returns.
const char* const kMenu = "ViFrontEnd\n"
                          "  Pages\n"
                          "    Main\n"
                          "      Elements\n"
                          "        Title\n"
                          "          Type = ViElement_Type_DynamicText\n"
                          "          DefaultData\n"
                          "            Offset = 320,40\n"
                          "            Size = 200,24\n"
                          "            TextHeight = 20\n"
                          "            Colour = 255:255:255\n"
                          "            TextCallback = ViCallback_StaticText,HELLO\n"
                          "        Start\n"
                          "          Template = ButtonLook\n"
                          "          Type = ViElement_Type_PushButton\n"
                          "          DefaultData\n"
                          "            Offset = 120,240\n"
                          "        Near\n"
                          "          Type = ViElement_Type_PushButton\n"
                          "          Template = ButtonLook\n"
                          "          DefaultData\n"
                          "            Offset = 293.2051,140\n"
                          "          StateData\n"
                          "            ViElement_State_Pressed\n"
                          "              CallbackStateIn = ViCallback_SetNewPage,Second\n"
                          "        Far\n"
                          "          Type = ViElement_Type_PushButton\n"
                          "          Template = ButtonLook\n"
                          "          DefaultData\n"
                          "            Offset = 220,413.2051\n"
                          "    Second\n"
                          "      Elements\n"
                          "        Background\n"
                          "          Type = ViElement_Type_Visual\n"
                          "          DefaultData\n"
                          "            Area = 1\n"
                          "            Size = 640,480\n"
                          "            Visual = 0:0:64:255\n"
                          "        Back\n"
                          "          Type = ViElement_Type_PushButton\n"
                          "          DefaultData\n"
                          "            Offset = 320,240\n"
                          "            Size = 80,40\n"
                          "            Visual = 255:255:255:255\n"
                          "            Colour = 96:96:96\n"
                          "          StateData\n"
                          "            ViElement_State_Highlighted\n"
                          "              Colour = 255:255:0\n"
                          "            ViElement_State_Pressed\n"
                          "              Colour = 255:0:0\n"
                          "              CallbackStateIn = ViCallback_PreviousPage\n"
                          "        Other\n"
                          "          Type = ViElement_Type_PushButton\n"
                          "          DefaultData\n"
                          "            Offset = 320,360\n"
                          "            Size = 80,40\n"
                          "            Visual = 255:255:255:255\n"
                          "            Colour = 96:96:96\n"
                          "          StateData\n"
                          "            ViElement_State_Highlighted\n"
                          "              Colour = 255:255:0\n";

// Main's background and the look every button of Main shares, loaded first
// as a file of their own: a page is reused by name, so the buttons find
// their template. A template gives its state blocks whole, depth included,
// so it comes after the background (default depths draw in load order).
const char* const kLooks = "ViFrontEnd\n"
                           "  Pages\n"
                           "    Main\n"
                           "      Elements\n"
                           "        Background\n"
                           "          Type = ViElement_Type_Visual\n"
                           "          DefaultData\n"
                           "            Area = 1\n"
                           "            Size = 640,480\n"
                           "            Visual = 0:0:64:255\n"
                           "        ButtonLook\n"
                           "          Type = ViElement_Type_None\n"
                           "          DefaultData\n"
                           "            Size = 60,40\n"
                           "            Visual = 255:255:255:255\n"
                           "            Colour = 96:96:96\n"
                           "          StateData\n"
                           "            ViElement_State_Highlighted\n"
                           "              Colour = 255:255:0\n"
                           "            ViElement_State_Pressed\n"
                           "              Colour = 255:0:0\n";

const char* const kControls = "ViController\n"
                              "  Actions\n"
                              "    FeUp = Keyboard,Up\n"
                              "    FeDown = Keyboard,Down\n"
                              "    FeLeft = Keyboard,Left\n"
                              "    FeRight = Keyboard,Right|Pad,Right\n"
                              "    FeAction = Keyboard,Return|Keyboard,Space|Pad,Cross\n"
                              "    Throttle = Pad,Up[0.5],1\n";

// What one run saw, frame by frame (the update of frame n sees the picture
// presented by frame n - 1).
struct Seen {
    std::string page;  // active page
    std::string focus; // focused element
    int32_t nearState = 0, backState = 0;
    std::vector<uint32_t> pixels; // the frame presented before this update
    int width = 0, height = 0;
};

struct RunLog {
    std::vector<Seen> frames;
    std::string menu = "Configs\\Menu.cfg";
    std::function<void(int frame)> each; // after every tick, when set
    int frameLimit = 200;
    ViInterface* iface = nullptr;
    ViController* controller = nullptr;
    bool loaded = false, controlsLoaded = false;
    std::string titleText;
    ViAction* throttle = nullptr;
    float throttleRamp = 0.0f;
    int32_t throttleMode = 0;
};
RunLog g_run;

std::string NameOf(const ViInterface* iface, const void* object)
{
    for (const char* name : {"Main", "Second"})
        if (object && object == ViFrontEnd_FindPage(iface, String_Hash(name, 0, 1))) return name;
    for (const char* page : {"Main", "Second"})
        for (const char* name : {"Start", "Near", "Far", "Back", "Other"})
            if (object && object == ViPage_FindElement(ViFrontEnd_FindPage(iface, String_Hash(page, 0, 1)),
                                                       String_Hash(name, 0, 1)))
                return name;
    return object ? "?" : "none";
}

ViElement* Find(const char* page, const char* name)
{
    return ViPage_FindElement(ViFrontEnd_FindPage(g_run.iface, String_Hash(page, 0, 1)), String_Hash(name, 0, 1));
}

AppState* Update(AppState* state, float dt)
{
    RunLog& r = g_run;
    if (!r.iface) {
        r.controller = ViController_Create();
        ViController_BindDevices(r.controller, 0);
        r.controlsLoaded = ViController_Load(r.controller, "Configs\\Controls.cfg") == 1;
        r.throttle = ViController_FindAction(r.controller, "Throttle");
        if (r.throttle) {
            r.throttleRamp = r.throttle->binding[1].rampTime;
            r.throttleMode = r.throttle->binding[1].mode;
        }
        r.iface = ViFrontEnd_Create();
        r.loaded = ViFrontEnd_Load(r.iface, "Configs\\Looks.cfg") == 1 && ViFrontEnd_Load(r.iface, r.menu.c_str()) == 1;
    }
    ViFrontEnd_Tick(r.iface, dt);
#ifdef VOST_VALIDATE
    Vi_Validate();
#endif
    Seen s;
    const ViPage* page = ViFrontEnd_GetActivePage(r.iface);
    s.page = NameOf(r.iface, page);
    s.focus = NameOf(r.iface, page ? page->focus : nullptr);
    s.nearState = ViElement_GetState(Find("Main", "Near"));
    s.backState = ViElement_GetState(Find("Second", "Back"));
    s.pixels = plat::test::LastFrame(&s.width, &s.height);
    r.frames.push_back(std::move(s));
    if (r.each) r.each(static_cast<int>(r.frames.size()) - 1);
    if (const ViStateData* b = ViElement_GetStateData(Find("Main", "Title")); b && b->text) r.titleText = b->text;
    return static_cast<int>(r.frames.size()) >= r.frameLimit ? nullptr : state;
}

void Render(AppState*) { ViFrontEnd_Render(g_run.iface); }

void Exit(AppState*) { Vi_Shutdown(); }

void CreateRoot()
{
    Vi_Init();
    AppState* root = State_Create();
    State_SetUpdate(root, Update);
    State_SetRender(root, Render);
    State_SetExit(root, Exit);
}

class ViEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        g_run = RunLog{};
        previous_ = fs::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("vi-engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Data" / "[Cache]");
        std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
        fs::current_path(folder_);
        for (const auto& [name, text] : {std::pair{"Configs\\Menu.cfg", kMenu}, std::pair{"Configs\\Looks.cfg", kLooks},
                                         std::pair{"Configs\\Controls.cfg", kControls}}) {
            std::string error;
            ASSERT_TRUE(Cfb_CompileTo(name, text, "Data", &error)) << error;
        }
        Engine_SetGameStart(CreateRoot);
    }

    void TearDown() override
    {
        Engine_SetGameStart(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static void WriteWav(const fs::path& path, double hertz)
    {
        WavGenSpec spec;
        spec.kind = "tone";
        spec.seconds = 0.5;
        spec.volume = 0.5;
        spec.freq[0] = hertz;
        const std::vector<uint8_t> bytes = WavGen_Build(WavGen_Render(spec), WAVGEN_RATE);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static void Play(const std::string& script)
    {
        std::string error;
        ASSERT_TRUE(plat::test::LoadScript(script, &error)) << error;
        ASSERT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, "-quiet", SW_SHOWNORMAL), 0);
    }

    // The colour (0xRRGGBB) shown at layout point (x, y) in the picture the
    // update of `frame` saw.
    static uint32_t Colour(int frame, float x, float y)
    {
        const Seen& s = g_run.frames.at(static_cast<size_t>(frame));
        const int px = static_cast<int>(x * static_cast<float>(s.width) / 640.0f);
        const int py = static_cast<int>(y * static_cast<float>(s.height) / 480.0f);
        if (s.pixels.empty() || px < 0 || py < 0 || px >= s.width || py >= s.height) return 0xDEADBEEF;
        return s.pixels[static_cast<size_t>(py) * static_cast<size_t>(s.width) + static_cast<size_t>(px)] & 0xFFFFFF;
    }

    // The first frame from `from` on whose update saw `pred` true; -1 when none.
    static int FirstFrame(int from, const std::function<bool(const Seen&)>& pred)
    {
        for (size_t i = static_cast<size_t>(from); i < g_run.frames.size(); ++i)
            if (pred(g_run.frames[i])) return static_cast<int>(i);
        return -1;
    }

    fs::path previous_;
    fs::path folder_;
};

// Right moves the focus from Start to the button at the smaller angle;
// Return on it fades Main out, switches to Second, fades in and focuses its
// default button, and the Return still held presses nothing there until it
// is released; pressed again, Back returns to Main. The pictures show each
// focused button lit.
TEST_F(ViEngineTest, KeysMoveTheFocusAndChangePages)
{
    g_run.frameLimit = 240;
    Play("@40 key down K|Right\n"
         "@42 key up K|Right\n"
         "@60 key down K|Return\n"
         "@150 key up K|Return\n"
         "@170 key down K|Return\n"
         "@172 key up K|Return\n");
    const RunLog& r = g_run;
    ASSERT_TRUE(r.loaded);
    ASSERT_TRUE(r.controlsLoaded);
    ASSERT_EQ(r.frames.size(), 240u);
    EXPECT_EQ(r.titleText, "HELLO");
    EXPECT_FLOAT_EQ(r.throttleRamp, 0.5f) << "ramp time read from the binding text";
    EXPECT_EQ(r.throttleMode, 1);

    // Main fades in, then Start takes the focus and is drawn lit.
    const int focused = FirstFrame(0, [](const Seen& s) { return s.focus == "Start"; });
    ASSERT_GT(focused, 0);
    ASSERT_LT(focused, 38);
    EXPECT_EQ(r.frames[static_cast<size_t>(focused - 1)].focus, "none") << "no focus while fading in";
    EXPECT_EQ(Colour(38, 120, 240), kLit) << "Start lit";
    EXPECT_EQ(Colour(38, 293, 140), kIdle) << "Near not lit";
    EXPECT_EQ(Colour(38, 220, 413), kIdle) << "Far not lit";
    EXPECT_EQ(Colour(38, 20, 20), kBackground);
    // The title: white strokes somewhere in its box.
    int white = 0;
    for (int y = 28; y < 80; ++y)
        for (int x = 200; x < 440; ++x) white += Colour(38, static_cast<float>(x), static_cast<float>(y)) == kWhite;
    EXPECT_GT(white, 20) << "the title's text is drawn";

    // Right: Near (30 degrees) wins over Far (60 degrees).
    EXPECT_EQ(r.frames[39].focus, "Start");
    EXPECT_EQ(r.frames[41].focus, "Near");
    EXPECT_EQ(r.frames[58].focus, "Near");
    EXPECT_EQ(Colour(58, 293, 140), kLit);
    EXPECT_EQ(Colour(58, 120, 240), kIdle);

    // Return presses Near; Main fades out and Second comes in.
    const int pressed = FirstFrame(55, [](const Seen& s) { return s.nearState == kViStatePressed; });
    ASSERT_GE(pressed, 59);
    ASSERT_LE(pressed, 62);
    const int switched = FirstFrame(pressed, [](const Seen& s) { return s.page == "Second"; });
    ASSERT_GT(switched, pressed + 10) << "the fade-out takes a quarter second";
    const int backFocused = FirstFrame(switched, [](const Seen& s) { return s.focus == "Back"; });
    ASSERT_GT(backFocused, switched + 10) << "and so does the fade-in";
    ASSERT_LT(backFocused, 140);
    // Return is held until frame 150: Back stays lit, not pressed.
    for (int f = backFocused; f < 150; ++f)
        ASSERT_EQ(r.frames[static_cast<size_t>(f)].backState, kViStateHighlighted) << "frame " << f;
    EXPECT_EQ(Colour(145, 320, 240), kLit) << "Back lit";
    EXPECT_EQ(Colour(145, 320, 360), kIdle) << "Other not lit";

    // Pressed again, Back returns to Main through its history.
    const int back = FirstFrame(170, [](const Seen& s) { return s.backState == kViStatePressed; });
    ASSERT_GE(back, 170);
    ASSERT_LE(back, 173);
    const int home = FirstFrame(back, [](const Seen& s) { return s.page == "Main"; });
    ASSERT_GT(home, back);
    EXPECT_EQ(r.frames.back().page, "Main");
    EXPECT_EQ(r.frames.back().focus, "Start") << "the default button of Main again";
}

// The interface's own sounds play panned by the element's place: the Far
// button, centred at x = 480, plays its sound at (480 - 320) / 320 x 1.75 =
// 0.875. The music callbacks keep one track: playing again leaves it,
// stopping forgets it.
TEST_F(ViEngineTest, SoundsArePannedByTheirElementAndMusicKeepsOneTrack)
{
    WriteWav(folder_ / "Data" / "Sounds" / "click.wav", 880.0);
    WriteWav(folder_ / "Streams" / "theme.wav", 440.0);
    WriteWav(folder_ / "Streams" / "other.wav", 330.0);
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Noisy.cfg",
                              "ViFrontEnd\n"
                              "  Sounds\n"
                              "    SoundList\n"
                              "      Click = Sounds\\click.wav\n"
                              "  Pages\n"
                              "    Main\n"
                              "      Callbacks\n"
                              "        CallbackEnter = ViCallback_PlayMusic,theme\n"
                              "      Elements\n"
                              "        Start\n"
                              "          Type = ViElement_Type_PushButton\n"
                              "          Template = ButtonLook\n"
                              "          DefaultData\n"
                              "            Offset = 160,240\n"
                              "        Far\n"
                              "          Type = ViElement_Type_PushButton\n"
                              "          Template = ButtonLook\n"
                              "          StateData\n"
                              "            ViElement_State_Highlighted\n"
                              "              CallbackStateIn = ViCallback_PlaySound,Click\n"
                              "          DefaultData\n"
                              "            Offset = 480,240\n",
                              "Data", &error))
        << error;
    struct Heard {
        StreamSound* firstTrack = nullptr;
        bool sameTrackAfterPlay = false, forgottenAfterStop = false, newTrack = false;
        int focusFrame = 0, playing = 0;
        LONG pan = 0, expectedPan = 0;
    };
    static Heard heard;
    heard = Heard{};
    g_run.menu = "Configs\\Noisy.cfg";
    g_run.frameLimit = 60;
    g_run.each = [](int frame) {
        if (frame == 5) {
            heard.firstTrack = ViGlobals_GetMusicStream();
            ViCallback_Invoke(ViCallback_Find("ViCallback_PlayMusic"), const_cast<char*>("other"), nullptr);
            heard.sameTrackAfterPlay = ViGlobals_GetMusicStream() == heard.firstTrack;
            ViCallback_Invoke(ViCallback_Find("ViCallback_StopMusic"), nullptr, nullptr);
            heard.forgottenAfterStop = ViGlobals_GetMusicStream() == nullptr;
            ViMusic_Load("other");
            ViMusic_Play();
            heard.newTrack = ViGlobals_GetMusicStream() != nullptr;
        }
        // The click plays as an instance of the loaded sound, which hands
        // over its pan; the first frame that sees the focus on Far hears it.
        if (!heard.focusFrame && g_run.frames.back().focus == "Far") {
            heard.focusFrame = frame;
            heard.expectedPan = Sound_PanToDirectSound(0.875f);
            for (SoundBuffer* s = Sound_GetPlayingList(); s; s = s->next) {
                DWORD status = 0;
                if (s->buffer && SUCCEEDED(s->buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING)) {
                    ++heard.playing;
                    s->buffer->GetPan(&heard.pan);
                }
            }
        }
    };
    Play("@40 key down K|Right\n@41 key up K|Right\n");
    ASSERT_TRUE(g_run.loaded);
    EXPECT_NE(heard.firstTrack, nullptr) << "entering the page started its music";
    EXPECT_TRUE(heard.sameTrackAfterPlay) << "a track already loaded is left playing";
    EXPECT_TRUE(heard.forgottenAfterStop);
    EXPECT_TRUE(heard.newTrack);
    EXPECT_EQ(heard.focusFrame, 40) << "Right moved the focus from Start to Far";
    EXPECT_EQ(heard.playing, 1) << "the click, and nothing else";
    EXPECT_EQ(heard.pan, heard.expectedPan);
    EXPECT_NE(heard.pan, 0);
}

} // namespace
