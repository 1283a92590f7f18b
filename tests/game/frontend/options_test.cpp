// The option screens and the others with their own handlers, on screens
// written by the tests: volume sliders stepped by held keys and restored on
// back, information pages locked by stars, the controller screen's single
// pad and layout, the quit screen and the podium.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/frontend/handlers.h"
#include "game/frontend/screentable.h"
#include "game/common/controller.h"
#include "game/common/gamedata.h"
#include "platform/headless/testing.h"
#include "tests/game/frontend/frontend_fixture.h"

namespace {

using namespace fetest;

class OptionScreens : public FrontEndTest {};

const char* const kScreens = R"(FrontEnd_Main
    Item0
        Pos = 320,200
        Link = FrontEnd_SoundOptions
    Item1
        Pos = 320,240
        Link = Information_Main
FrontEnd_SoundOptions
    Item0
        Pos = 320,200
    Item1
        Pos = 320,240
    Item2
        Pos = 320,280
    Item3
        Pos = 280,280
    Item4
        Pos = 360,280
Information_Main
    Item0
        Pos = 320,200
        UserData0 = Intro
        UserData1 = 30
        SecondaryPos2 = 100,100
        SecondarySize2 = 200,50
    Item1
        Pos = 320,240
FrontEnd_Podium
    FadeEntry = TRUE
    Item0
        Pos = 320,200
FrontEnd_ControllerOptions
    Item0
        Pos = 320,200
)";

// `frames` updates of 0.05 s with `key` held down throughout.
void Hold(uint16_t key, int32_t frames)
{
    InputDevice* keyboard = Input_GetDevice(INPUT_KEYBOARD, 0);
    for (int32_t i = 0; i < frames; ++i) {
        keyboard->previous[key] = i == 0 ? 0.0f : 1.0f;
        keyboard->current[key] = 1.0f;
        FrontEnd_Update(FrontEndTest::Self(), 0.05f);
    }
    keyboard->previous[key] = 1.0f;
    keyboard->current[key] = 0.0f;
    FrontEnd_Update(FrontEndTest::Self(), 0.05f);
    keyboard->previous[key] = 0.0f;
}

void OpenSoundOptions(float music, float effects)
{
    Game_GetContext()->musicVolume = music;
    Game_GetContext()->effectsVolume = effects;
    FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
    FrontEndTest::Step(0.05f);
    FrontEndTest::Step(0.05f, {kReturn});
    FrontEndTest::Step(0.05f);
    ASSERT_EQ(FrontEndTest::Rt().current, FrontEnd_SoundOptions);
}

TEST_F(OptionScreens, VolumesMoveBySixteenthsWhileHeld)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        // Held left on the effects line: one step at once, the next 0.1 s
        // later (frames of 0.05 s), each with the click.
        const struct {
            int32_t line;
            float start;
            uint16_t key;
            int32_t frames;
            float end;
            size_t clicks;
        } cases[] = {
            {1, 0.5f, kLeft, 1, 0.4375f, 1},  {1, 0.5f, kLeft, 2, 0.4375f, 1}, {1, 0.5f, kLeft, 3, 0.375f, 2},
            {1, 1.0f, kRight, 4, 1.0f, 0},    {1, 0.05f, kLeft, 1, 0.0f, 1},   {0, 0.8f, kLeft, 1, 0.6875f, 1},
            {0, 0.9375f, kRight, 3, 1.0f, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "line " << c.line << " from " << c.start);
            OpenSoundOptions(c.line == 0 ? c.start : 0.25f, c.line == 1 ? c.start : 0.25f);
            for (int32_t i = 0; i < c.line; ++i) Step(0.05f, {kDown});
            Sounds().clear();
            Hold(c.key, c.frames);
            const float volume = c.line == 0 ? Game_GetContext()->musicVolume : Game_GetContext()->effectsVolume;
            EXPECT_EQ(volume, c.end);
            EXPECT_EQ(Sounds(), std::vector<int32_t>(c.clicks, FrontEnd_Sound_Generic));
            // Back restores what was in force on entry.
            Step(0.05f, {kBackspace});
            Step(0.05f);
            ASSERT_EQ(Rt().current, FrontEnd_Main);
            EXPECT_EQ(Game_GetContext()->musicVolume, c.line == 0 ? c.start : 0.25f);
            EXPECT_EQ(Game_GetContext()->effectsVolume, c.line == 1 ? c.start : 0.25f);
        }
        // Select keeps the new volumes: the screen goes back on the next frame.
        OpenSoundOptions(0.5f, 0.5f);
        Step(0.05f, {kDown});
        Hold(kLeft, 1);
        Step(0.05f, {kReturn});
        EXPECT_EQ(Rt().current, FrontEnd_SoundOptions);
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Game_GetContext()->effectsVolume, 0.4375f);
        // The switch line: left sets it, right clears it.
        OpenSoundOptions(0.5f, 0.5f);
        Step(0.05f, {kDown});
        Step(0.05f, {kDown});
        Hold(kLeft, 1);
        EXPECT_EQ(FrontEnd_GetSoundSwitch(), 1);
        Hold(kRight, 1);
        EXPECT_EQ(FrontEnd_GetSoundSwitch(), 0);
    });
}

TEST_F(OptionScreens, InformationItemsNeedTheirStars)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        const struct {
            int32_t stars;
            int32_t disabled;
        } cases[] = {{29, 1}, {30, 0}, {31, 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.stars);
            Game_SetStarCount(c.stars);
            FrontEnd_SetScreen(Information_Main, 0, 0);
            Step(0.05f);
            ASSERT_EQ(Rt().current, Information_Main);
            EXPECT_EQ(Screen(Information_Main).items[0].disabled, c.disabled);
            EXPECT_EQ(Screen(Information_Main).items[1].disabled, 0);
            if (c.disabled) {
                Sounds().clear();
                Step(0.05f, {kReturn});
                EXPECT_EQ(Sounds(), std::vector<int32_t>{FrontEnd_Sound_Invalid});
            }
            // The focused item's requirement is printed under secondary
            // image 2's box: x - 20, y + h, w + 40 wide.
            Render();
            const std::vector<Drawn> note = TextsDrawn("30");
            ASSERT_EQ(note.size(), 1u);
            EXPECT_EQ(note[0].draw.x, 80.0f);
            EXPECT_EQ(note[0].draw.y, 150.0f);
            EXPECT_EQ(note[0].draw.w, 240.0f);
            FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
            Step(0.05f);
        }
    });
}

TEST_F(OptionScreens, TheControllerScreenListensToItsPadAndKeepsItsLayout)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        FrontEnd_SetScreen(FrontEnd_Main, 0, 0);
        Step(0.05f);
        Step(0.05f, {17}); // pad 1's up: pad 1 pressed last
        ASSERT_EQ(FrontEnd_GetLastPad(), 1);
        Controller_SetConfig(1, 2);
        FrontEnd_SetScreen(FrontEnd_ControllerOptions, 1, 0);
        Step(0.05f);
        // The screen's person is the default pad while it shows: the menus
        // read slot 0, which holds pad 1.
        EXPECT_EQ(FrontEnd_GetSinglePad(), 0);
        EXPECT_EQ(Controller_GetPadForSlot(0), 1);
        // Pad 0's back is not heard; pad 1's is.
        Step(0.05f, {kBackspace});
        EXPECT_EQ(Rt().current, FrontEnd_ControllerOptions);
        Controller_SetConfig(1, 0);
        Render();
        EXPECT_EQ(TextsDrawn("CONTROLLER 2").size(), 1u);
        Step(0.05f, {15}); // pad 1's back (Tab)
        Step(0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(FrontEnd_GetSinglePad(), FRONTEND_ANY_PAD);
        EXPECT_EQ(Controller_GetConfig(1), 2);
    });
}

TEST_F(OptionScreens, QuitAndPodium)
{
    UseSet("frontend");
    Config("Configs\\FrontEnd\\FrontEnd.cfg", kScreens);
    InFrontEnd([] {
        // The podium: shown once, select goes to the main menu without
        // keeping the podium (after the podium's fade, so that the press is
        // not taken again by the main menu).
        FrontEnd_SetShowPodium(1);
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        Wait(10, 0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Podium);
        EXPECT_EQ(FrontEnd_GetShowPodium(), 0);
        Step(0.05f, {kReturn});
        Wait(20, 0.05f);
        EXPECT_EQ(Rt().current, FrontEnd_Main);
        EXPECT_EQ(Rt().history[0], -1);
        // The set has no web address to show: select on the quit screen
        // ends the game and opens nothing.
        FrontEnd_SetScreen(FrontEnd_QuitGame, 0, 0);
        Step(0.05f);
        EXPECT_EQ(Step(0.05f, {kReturn}), nullptr);
        EXPECT_EQ(Game_GetRequestedState(), GameFlow_End);
        EXPECT_TRUE(plat::test::ShellOpens().empty());
    });
}

// The podium after a cup, on the whole game's screens and texts: on each
// step its place and its driver (the winner in the middle, second on the
// left, third on the right), and under the title where the people at the
// machine finished the cup, from the standings: "you" for one person, each
// by number for more.
TEST_F(OptionScreens, ThePodiumNamesItsDriversAndWhereThePeopleFinished)
{
    UseSet("game");
    InFrontEnd([] {
        FrontEnd_ResetPlayerSetups();
        const int32_t racers = 12;
        for (int32_t p = 0; p < racers; ++p) {
            FrontEnd_SetPlayerVehicle("Vehicles\\Kart01.cfg", p);
            FrontEnd_SetPlayerAi(p >= 2 ? 1 : 0, p);
            FrontEnd_SetPlayerCharacter(p, p % 8);
            FrontEnd_SetPlayerPoints(40 - 3 * p, p);
        }
        // Standings: players 9, 10 and 3 on the podium, the people (players
        // 0 and 1) seventh and twelfth.
        const int32_t standings[racers] = {9, 10, 3, 2, 4, 5, 0, 6, 7, 8, 11, 1};
        for (int32_t place = 0; place < racers; ++place) FrontEnd_SetStandingsPlayer(place, standings[place]);
        FrontEnd_SetPodiumFromStandings();
        FrontEnd_SetScreen(FrontEnd_Podium, 0, 0);
        Wait(10, 0.05f);
        ASSERT_EQ(Rt().current, FrontEnd_Podium);
        Render();
        // Drivers 9 % 8, 10 % 8 and 3: the second, third and fourth drivers.
        const struct {
            const char* place;
            const char* driver;
        } steps[] = {{"1ST", "MAGGIE"}, {"2ND", "TURBO TED"}, {"3RD", "LULU"}};
        float middles[3] = {};
        for (int32_t i = 0; i < 3; ++i) {
            const std::vector<Drawn> places = TextsDrawn(steps[i].place), names = TextsDrawn(steps[i].driver);
            ASSERT_EQ(places.size(), 1u) << steps[i].place;
            ASSERT_EQ(names.size(), 1u) << steps[i].driver;
            const Drawn &place = places[0], &name = names[0];
            middles[i] = place.draw.x + place.draw.w * 0.5f;
            EXPECT_NEAR(name.draw.x + name.draw.w * 0.5f, middles[i], 1.0f) << steps[i].driver << " under its place";
            EXPECT_GT(name.draw.y, place.draw.y) << steps[i].driver;
        }
        EXPECT_LT(middles[1], middles[0]) << "second on the left";
        EXPECT_GT(middles[2], middles[0]) << "third on the right";
        EXPECT_EQ(TextsDrawn("PLAYER 1: PLACE 7 OF 12 IN THE CUP, 40 POINTS").size(), 1u);
        EXPECT_EQ(TextsDrawn("PLAYER 2: PLACE 12 OF 12 IN THE CUP, 37 POINTS").size(), 1u);
        // One person at the machine.
        FrontEnd_SetPlayerAi(1, 1);
        Render();
        EXPECT_EQ(TextsDrawn("YOU FINISHED THE CUP IN PLACE 7 OF 12 WITH 40 POINTS").size(), 1u);
        EXPECT_TRUE(TextsDrawn("PLAYER 2: PLACE 12 OF 12 IN THE CUP, 37 POINTS").empty());
    });
}

} // namespace
