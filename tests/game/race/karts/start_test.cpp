// The start of a race on the built demo sets, headless at 1/60 s a frame:
// the count of 3, 2, 1 and go, each a second, ends as the karts are let go;
// until then no kart moves and no clock runs, even with the person's
// throttle held; the people start in the middle of the field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/shell/input.h"
#include "engine/interface/vi.h"
#include "game/common/setups.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr int kKeyUp = 200;

class Start : public gametest::GameRun {
protected:
    void TearDown() override
    {
        gametest::Key(kKeyUp, false);
        GameMode_SetCurrent(GameMode_TimeTrial);
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
};

// The set's race as a single race of `karts` karts, the first the person's,
// every other a computer driver in the person's kart.
AppState* StartRace(int32_t karts)
{
    Game_Boot();
    Vi_Init();
    Game_Start(nullptr);
    GameMode_SetCurrent(GameMode_SingleRace);
    if (karts > Game_GetVehicleCount()) {
        Game_LoadGameData();
        for (int32_t i = 1; i < karts; ++i) {
            FrontEnd_SetPlayerVehicle(FrontEnd_GetPlayerVehicle(0), i);
            FrontEnd_SetPlayerAi(1, i);
        }
    }
    Game_SetVehicleCount(karts);
    AppState* state = Game_SelectState(nullptr, 0.0f);
    if (state != nullptr) Race_Init(state);
    return state;
}

void EndRace(AppState* state)
{
    Race_Shutdown(state);
    Game_Shutdown(nullptr);
    Vi_Shutdown();
}

// The count, frame by frame from the race's first, with the person holding
// the throttle all along: nothing for the first seconds of the countdown,
// then 3, 2, 1 and go for 60 frames each; go comes in the frame the race
// runs. Until then both karts stand on their grid places and the person's
// lap and race times are 0; from then on the lap time counts the frames
// since go and the person's kart drives off.
TEST_F(Start, TheCountEndsAsTheKartsGoAndTheClockWaitsForIt)
{
    UseSet("demo");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartRace(2);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(Player_GetCount(), 2);
        gametest::Key(kKeyUp, true);
        struct Run {
            int32_t step, frames;
        };
        std::vector<Run> runs;
        int goFrame = -1, frame = 0;
        for (; frame < 1200 && (goFrame < 0 || frame < goFrame + 90); ++frame) {
            Input_Update(kStep);
            Race_Update(state, kStep);
            const int32_t raceState = Race_GetState();
            const int32_t step = raceState == RaceState_PreRace ? -1 : Hud_CountdownStep(Race_GetTimeToGo());
            if (runs.empty() || runs.back().step != step)
                runs.push_back({step, 1});
            else
                ++runs.back().frames;
            const TruckRecord* person = Truck_Get(Player_Get(0)->kart);
            if (raceState != RaceState_Running) {
                ASSERT_EQ(person->currentLapTime, 0.0f) << "frame " << frame;
                ASSERT_EQ(person->raceTime, 0.0f) << "frame " << frame;
                for (int32_t i = 0; i < 2; ++i) {
                    const Player* p = Player_Get(i);
                    const TruckRecord* t = Truck_Get(p->kart);
                    ASSERT_LT(std::hypot(t->position.x - p->startPosition.x, t->position.z - p->startPosition.z), 0.05f)
                        << "kart " << i << " moved before go, frame " << frame;
                }
            } else if (goFrame < 0) {
                goFrame = frame;
                EXPECT_EQ(step, 0) << "go shows as the karts are let go";
            }
        }
        ASSERT_GE(goFrame, 0);
        std::string seen;
        for (const Run& r : runs) seen += " " + std::to_string(r.step) + "x" + std::to_string(r.frames);
        ASSERT_EQ(runs.size(), 6u) << seen;
        const int32_t order[6] = {-1, 3, 2, 1, 0, -1};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(runs[i].step, order[i]) << seen;
        for (size_t i = 1; i <= 4; ++i) EXPECT_NEAR(runs[i].frames, 60, 1) << seen;
        const Player* p = Player_Get(0);
        const TruckRecord* person = Truck_Get(p->kart);
        const float since = static_cast<float>(frame - goFrame) * kStep;
        EXPECT_NEAR(person->currentLapTime, since, 1e-3f);
        EXPECT_NEAR(person->raceTime, since, 1e-3f);
        EXPECT_GT(std::hypot(person->position.x - p->startPosition.x, person->position.z - p->startPosition.z), 1.0f)
            << "the held throttle drives off at go";
        EndRace(state);
    });
}

// The count by the seconds left until the karts go.
TEST(StartCount, ThreeTwoOneThroughTheLastSecondsAndGoThroughTheFirst)
{
    struct Case {
        float timeToGo;
        int32_t step;
    } const cases[] = {
        {5.0f, -1}, {3.01f, -1}, {3.0f, 3},  {2.01f, 3},  {2.0f, 2},   {1.5f, 2},    {1.0f, 1},
        {0.01f, 1}, {0.0f, 0},   {-0.5f, 0}, {-0.99f, 0}, {-1.0f, -1}, {-30.0f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Hud_CountdownStep(c.timeToGo), c.step) << c.timeToGo << " s to go";
    EXPECT_EQ(Hud_CountdownStep(std::nanf("")), -1);
}

// Where each racer starts: in a single race or a cup against computer
// karts the people take the middle places side by side and the computer
// karts the others in their order; in the other modes (and with nobody or
// only people racing) each racer starts from the place of its number.
TEST(StartGrid, ThePeopleStartInTheMiddleOfTheField)
{
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<uint8_t> human;
        std::vector<int32_t> place;
    };
    const std::vector<uint8_t> oneOf16 = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> twoOf16 = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"one person of 16", GameMode_SingleRace, oneOf16, {7, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"two people of 16 in a cup", GameMode_Cup, twoOf16, {7, 8, 0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15}},
        {"one person of 4", GameMode_SingleRace, {1, 0, 0, 0}, {1, 0, 2, 3}},
        {"one person of 2", GameMode_SingleRace, {1, 0}, {0, 1}},
        {"three people of 8", GameMode_Cup, {1, 1, 1, 0, 0, 0, 0, 0}, {2, 3, 4, 0, 1, 5, 6, 7}},
        {"a person listed after the computers", GameMode_SingleRace, {0, 0, 0, 0, 1}, {0, 1, 3, 4, 2}},
        {"people only", GameMode_SingleRace, {1, 1}, {0, 1}},
        {"computers only", GameMode_Cup, {0, 0, 0}, {0, 1, 2}},
        {"time trial", GameMode_TimeTrial, {1}, {0}},
        {"battle", GameMode_BattleMode, {1, 0, 0, 0}, {0, 1, 2, 3}},
        {"qualifying", GameMode_Qualify, {1, 0, 0}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> place(c.human.size(), -1);
        Race_ArrangeGrid(c.mode, c.human.data(), static_cast<int32_t>(c.human.size()), place.data());
        EXPECT_EQ(place, c.place) << c.what;
    }
}

// The full grid of the demo's sixteen places: the person's kart stands on
// the eighth, seven karts ahead of it down the first straight (along +z)
// and eight behind, and shows eighth place before the start.
TEST_F(Start, OnTheFullGridThePersonStartsEighth)
{
    UseSet("demo16");
    Game_ForceDemoArchiveForTests(1);
    InGame([] {
        AppState* state = StartRace(16);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(Player_GetCount(), 16);
        for (int i = 0; i < 10; ++i) Race_Update(state, kStep);
        const Player* person = Player_Get(0);
        ASSERT_NE(person->camera, nullptr);
        EXPECT_EQ(person->gridPlace, 7);
        EXPECT_EQ(person->position, 7);
        int32_t ahead = 0;
        for (int32_t i = 1; i < 16; ++i) ahead += Player_Get(i)->startPosition.z > person->startPosition.z ? 1 : 0;
        EXPECT_EQ(ahead, 7);
        EndRace(state);
    });
}

} // namespace
