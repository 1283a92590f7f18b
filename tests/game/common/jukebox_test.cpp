// The jukebox over generated music tracks in a scratch working folder,
// inside a headless run: the scan stops at the first gap, texts give keys,
// artists and titles, choosing and stepping keep to playable tracks, and the
// display callback shows state 6 for the given seconds after a change.
#include "game/common/jukebox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/shell/state.h"
#include "game/race/boot/game.h"
#include "engine/core/string.h"
#include "engine/interface/vi.h"
#include "engine/interface/vicallback.h"
#include "engine/interface/vielement.h"
#include "engine/interface/vifrontend.h"
#include "engine/interface/vipage.h"
#include "tests/game/game_fixture.h"
#include "tools/cfbc/cfb_writer.h"
#include "tools/datagen/wavgen.h"

namespace {

class JukeboxTest : public gametest::GameRun {
protected:
    // Track n as a short tone, with an optional text of three lines.
    static void Track(int n, const char* text)
    {
        char name[64];
        std::snprintf(name, sizeof name, "Streams/Music/Track%.2d", n);
        std::filesystem::create_directories("Streams/Music");
        const std::vector<uint8_t> wav = WavGen_Build(std::vector<int16_t>(2205, 1000), WAVGEN_RATE);
        std::ofstream(std::string(name) + ".wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        if (text != nullptr) std::ofstream(std::string(name) + ".txt", std::ios::binary) << text;
    }
};

TEST_F(JukeboxTest, TheScanStopsAtTheFirstMissingNumber)
{
    UseSet(nullptr);
    Track(0, "Opening\r\nThe Artists\r\nFirst Song\r\n");
    Track(1, nullptr);
    Track(3, "Never\nfound\nhere\n");
    InGame([] {
        Vi_Init();
        Jukebox_Init();
        ASSERT_EQ(Jukebox_GetTrackCount(), 2);
        const JukeboxTrack* first = Jukebox_GetTrack(0);
        EXPECT_STREQ(first->name, "Music\\Track00");
        EXPECT_STREQ(first->artist, "The Artists"); // line ends dropped, nothing else
        EXPECT_STREQ(first->title, "First Song");
        EXPECT_EQ(Jukebox_FindTrack("opening"), first); // by its first line, any case
        const JukeboxTrack* second = Jukebox_GetTrack(1);
        EXPECT_EQ(Jukebox_FindTrack("Music\\Track01"), second); // no text: the stream name
        EXPECT_STREQ(second->artist, "");
        EXPECT_EQ(Jukebox_FindTrack("Music\\Track03"), nullptr);
        EXPECT_NE(ViCallback_Find("Jukebox_UpdateDisplay"), nullptr);
        EXPECT_NE(ViCallback_Find("Jukebox_GetArtistName"), nullptr);
        EXPECT_NE(ViCallback_Find("Jukebox_GetTrackName"), nullptr);
        Jukebox_Shutdown();
    });
}

TEST_F(JukeboxTest, ChoosingAndSteppingKeepToPlayableTracks)
{
    UseSet(nullptr);
    for (int n = 0; n < 4; ++n) Track(n, nullptr);
    InGame([] {
        Jukebox_Init();
        ASSERT_EQ(Jukebox_GetTrackCount(), 4);
        JukeboxTrack* t[4];
        for (int i = 0; i < 4; ++i) t[i] = Jukebox_GetTrack(i);
        // Nothing playable: a random choice gives up at once.
        for (JukeboxTrack* track : t) Jukebox_SetPlayable(track, 0);
        EXPECT_EQ(Jukebox_AnyPlayable(), 0);
        Jukebox_PlayTrack(-1);
        EXPECT_EQ(Jukebox_GetCurrentTrack(), nullptr);
        Jukebox_PlayTrack(2);
        EXPECT_EQ(Jukebox_GetCurrentTrack(), nullptr);
        // Only track 2 playable: every random draw lands on it.
        Jukebox_SetPlayable(t[2], 1);
        for (int i = 0; i < 10; ++i) {
            Jukebox_PlayTrack(-1);
            EXPECT_EQ(Jukebox_GetCurrentTrack(), t[2]);
        }
        // An index is taken whether playable or not.
        Jukebox_PlayTrack(0);
        EXPECT_EQ(Jukebox_GetCurrentTrack(), t[0]);
        Jukebox_Play();
        EXPECT_EQ(t[0]->started, 1);
        EXPECT_EQ(t[0]->paused, 0);
        // Next from 0 passes the unplayable 1 to 2; next from 2 finds only the
        // unplayable 3 and stays, resuming 2.
        Jukebox_NextTrack();
        EXPECT_EQ(Jukebox_GetCurrentTrack(), t[2]);
        EXPECT_EQ(t[2]->started, 1);
        Jukebox_NextTrack();
        EXPECT_EQ(Jukebox_GetCurrentTrack(), t[2]);
        EXPECT_EQ(t[2]->paused, 0);
        Jukebox_SetPlayable(t[0], 1);
        Jukebox_PreviousTrack();
        EXPECT_EQ(Jukebox_GetCurrentTrack(), t[0]);
        Jukebox_PreviousTrack(); // no previous entry: nothing
        EXPECT_EQ(Jukebox_GetCurrentTrack(), t[0]);
        Jukebox_Stop();
        EXPECT_EQ(t[0]->paused, 1);
        Jukebox_SetVolume(0.3f);
        EXPECT_EQ(Jukebox_GetVolume(), 0.3f);
        Jukebox_Shutdown();
    });
}

// Through the interface library: the registered callbacks on an element of
// a loaded page.
TEST_F(JukeboxTest, TheDisplayShowsAChangeForTheGivenSeconds)
{
    UseSet(nullptr);
    Track(0, "A\nArtist A\nTitle A\n");
    Track(1, "B\nArtist B\nTitle B\n");
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Jukebox.cfg",
                              "ViFrontEnd\n  Pages\n    Main\n      Elements\n        Display\n"
                              "          Type = ViElement_Type_Visual\n",
                              "Data", &error))
        << error;
    InGame([] {
        Vi_Init();
        Jukebox_Init();
        ViInterface* iface = ViFrontEnd_Create();
        ASSERT_EQ(ViFrontEnd_Load(iface, "Configs\\Jukebox.cfg"), 1);
        ViPage* page = ViFrontEnd_FindPage(iface, String_Hash("Main", 0, 1));
        ASSERT_NE(page, nullptr);
        ViElement* element = ViPage_FindElement(page, String_Hash("Display", 0, 1));
        ASSERT_NE(element, nullptr);
        const ViCallbackRecord* display = ViCallback_Find("Jukebox_UpdateDisplay");
        const ViCallbackRecord* title = ViCallback_Find("Jukebox_GetTrackName");
        const ViCallbackRecord* artist = ViCallback_Find("Jukebox_GetArtistName");
        ASSERT_TRUE(display != nullptr && title != nullptr && artist != nullptr);
        char two[] = "2", none[] = "0";
        char text[kViTextBufferSize];
        Jukebox_PlayTrack(0);
        EXPECT_EQ(ViCallback_Invoke(display, two, element), 1u);
        EXPECT_EQ(element->state, kViStateCustom);
        EXPECT_EQ(ViCallback_InvokeText(title, text, nullptr), 1u);
        EXPECT_STREQ(text, "Title A");
        EXPECT_EQ(ViCallback_InvokeText(artist, text, nullptr), 1u);
        EXPECT_STREQ(text, "Artist A");
        ViCallback_Invoke(display, two, element); // the same track, time left
        EXPECT_EQ(element->state, kViStateCustom);
        // With no time given the change shows once, then the idle state.
        Jukebox_PlayTrack(1);
        ViCallback_Invoke(display, none, element);
        EXPECT_EQ(element->state, kViStateCustom);
        ViCallback_Invoke(display, none, element);
        EXPECT_EQ(element->state, kViStateInactive);
        ViCallback_InvokeText(title, text, nullptr);
        EXPECT_STREQ(text, "Title B");
        ViFrontEnd_Destroy(&iface);
        Jukebox_Shutdown();
    });
}

// A page that shows the title and, under it, the artist calls the display
// for both elements each frame: the change still shows for the given game
// time (not half of it), and both elements show and go in the same frames.
TEST_F(JukeboxTest, TwoElementsOfOnePageShowAChangeTogetherForTheGivenSeconds)
{
    UseSet(nullptr);
    Track(0, "A\nArtist A\nTitle A\n");
    std::string error;
    ASSERT_TRUE(Cfb_CompileTo("Configs\\Jukebox.cfg",
                              "ViFrontEnd\n  Pages\n    Main\n      Elements\n"
                              "        Title\n          Type = ViElement_Type_Visual\n"
                              "        Artist\n          Type = ViElement_Type_Visual\n",
                              "Data", &error))
        << error;
    struct Frames {
        ViInterface* iface = nullptr;
        ViElement* title = nullptr;
        ViElement* artist = nullptr;
        int frames = 0, apart = 0, shownFrames = 0;
        float shownTime = 0.0f, longestStep = 0.0f;
        bool over = false;
    };
    static Frames run;
    run = Frames{};
    Engine_SetGameStart([] {
        AppState* root = State_Create();
        State_SetUpdate(root, [](AppState* self, float dt) -> AppState* {
            if (run.frames++ == 0) {
                Vi_Init();
                Jukebox_Init();
                run.iface = ViFrontEnd_Create();
                if (ViFrontEnd_Load(run.iface, "Configs\\Jukebox.cfg") != 1) return nullptr;
                ViPage* page = ViFrontEnd_FindPage(run.iface, String_Hash("Main", 0, 1));
                run.title = page ? ViPage_FindElement(page, String_Hash("Title", 0, 1)) : nullptr;
                run.artist = page ? ViPage_FindElement(page, String_Hash("Artist", 0, 1)) : nullptr;
                if (!run.title || !run.artist) return nullptr;
                Jukebox_PlayTrack(0);
            }
            char seconds[] = "0.5";
            Jukebox_UpdateDisplay(seconds, run.title);
            Jukebox_UpdateDisplay(seconds, run.artist);
            if (run.title->state != run.artist->state) ++run.apart;
            if (run.title->state == kViStateCustom) {
                ++run.shownFrames;
                if (run.shownFrames > 1) run.shownTime += dt;
                run.longestStep = std::max(run.longestStep, dt);
            }
            run.over = run.title->state != kViStateCustom && run.artist->state != kViStateCustom;
            if (!run.over && run.frames < 100000) return self;
            ViFrontEnd_Destroy(&run.iface);
            Jukebox_Shutdown();
            return nullptr;
        });
    });
    EXPECT_EQ(Run("-quiet"), 0);
    Engine_SetGameStart(nullptr);
    ASSERT_TRUE(run.title != nullptr && run.artist != nullptr) << "the page did not load";
    EXPECT_TRUE(run.over) << "the display never went after " << run.frames << " frames";
    EXPECT_EQ(run.apart, 0) << "frames where one element showed and the other did not";
    EXPECT_GT(run.shownFrames, 2);
    // Counted down once a frame: the frames shown after the change add up to
    // the half second, give or take the last step.
    EXPECT_NEAR(run.shownTime, 0.5f, run.longestStep + 1e-4f);
}

TEST_F(JukeboxTest, TheGameStartSwitchesBonusTracksOffAndSetsTheMusicVolume)
{
    UseSet("frontend");
    Track(0, "Music One\nA\nB\n");
    Track(1, "BONUS1\nA\nB\n");
    Track(2, "BONUS2\nA\nB\n");
    InGame([] {
        Game_Boot();
        Game_Start(nullptr);
        ASSERT_EQ(Jukebox_GetTrackCount(), 3);
        EXPECT_EQ(Jukebox_GetTrack(0)->playable, 1);
        EXPECT_EQ(Jukebox_FindTrack("bonus1")->playable, 0);
        EXPECT_EQ(Jukebox_FindTrack("BONUS2")->playable, 0);
        EXPECT_EQ(Jukebox_GetVolume(), 0.75f);
        Game_Shutdown(nullptr);
        EXPECT_EQ(Jukebox_GetTrackCount(), 0);
    });
}

} // namespace
