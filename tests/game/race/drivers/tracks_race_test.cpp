// Computer drivers race the whole game's generated circuits, headless at
// 1/60 s a frame: on each of the tracks with hills, crests, jumps, tunnels
// and shortcuts, and on one driven the other way round, three computer
// karts finish three laps with the human kart parked in the infield, and
// none sits stuck long enough to be put back on the route more than once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/interface/vi.h"
#include "game/common/setups.h"
#include "game/race/drivers/ai.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/karts/truck.h"
#include "tests/game/game_fixture.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

class TrackRace : public gametest::GameRun {
protected:
    void TearDown() override
    {
        GameMode_SetCurrent(GameMode_TimeTrial);
        Game_ForceDemoArchiveForTests(0);
        GameRun::TearDown();
    }
};

struct KartLog {
    int32_t laps = 0;
    float worstStuck = 0.0f;
    bool finished = false;
};

// A single race on `level` with `karts` karts, every one but the first
// computer-driven; the first waits at `parked` (in the infield: every lap
// starts at the origin along +z and turns right, so +x is inside).
// Runs until every computer kart finished or `limit` seconds passed.
std::vector<KartLog> Race(const char* level, int32_t karts, float limit, const GrV3d& parked)
{
    Game_Boot();
    Vi_Init();
    Game_Start(nullptr);
    GameMode_SetCurrent(GameMode_SingleRace);
    FrontEnd_SetLevelFile(level, 0);
    for (int32_t i = 1; i < karts; ++i) {
        FrontEnd_SetPlayerVehicle(FrontEnd_GetPlayerVehicle(0), i);
        FrontEnd_SetPlayerAi(1, i);
        FrontEnd_SetAiSkillFromDifficulty(i, Game_GetDifficulty());
    }
    Game_SetVehicleCount(karts);
    AppState* state = Game_SelectState(nullptr, 0.0f);
    std::vector<KartLog> log;
    if (state == nullptr) return log;
    Race_Init(state);
    for (int i = 0; i < 1200 && Race_GetState() != RaceState_Running; ++i) Race_Update(state, kStep);
    EXPECT_EQ(Race_GetState(), RaceState_Running);
    EXPECT_EQ(Player_GetCount(), karts);
    const GrV3d forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    Truck_PlaceAtStart(Player_Get(0)->kart, &parked, &forward, &up);

    log.resize(static_cast<size_t>(Player_GetCount()));
    float clock = 0.0f;
    for (; clock < limit; clock += kStep) {
        Race_Update(state, kStep);
        bool all = true;
        for (int32_t i = 1; i < Player_GetCount(); ++i) {
            const TruckRecord* t = Truck_Get(Player_Get(i)->kart);
            KartLog& k = log[static_cast<size_t>(i)];
            k.worstStuck = std::max(k.worstStuck, t->aiDriver->stuckTime);
            if (t->lastCountedLap != k.laps) {
                k.laps = t->lastCountedLap;
                std::printf("kart %d lap %d: %.2f s\n", i, k.laps, static_cast<double>(t->lastLapTime));
            }
            k.finished = k.finished || t->kind == TruckKind_Finished;
            all = all && k.finished;
        }
        if (all) break;
    }
    std::printf("%s: race ran %.1f s\n", level, static_cast<double>(clock));
    Race_Shutdown(state);
    Game_Shutdown(nullptr);
    Vi_Shutdown();
    return log;
}

// The circuits the generator makes beyond ovals, each its own case so that
// they run side by side. Up to 3 s stuck once is the respawn itself (the
// karts creep off the grid and one may be put back once, after 3 s and the
// fade of 0.25 s).
class GeneratedCircuit : public TrackRace, public ::testing::WithParamInterface<const char*> {};

TEST_P(GeneratedCircuit, ComputerKartsFinishThreeLaps)
{
    UseSet("game");
    Game_ForceDemoArchiveForTests(1);
    std::vector<KartLog> log;
    InGame([&] { log = Race(GetParam(), 4, 300.0f, GrV3d{25.0f, 1.0f, 60.0f}); });
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].finished) << "kart " << i << " did " << log[i].laps << " laps";
        EXPECT_GE(log[i].laps, 3) << "kart " << i;
        EXPECT_LT(log[i].worstStuck, 3.3f) << "kart " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, GeneratedCircuit,
                         ::testing::Values("Levels\\Track5\\Track5.cfg", // crests, a tunnel round a banked bend
                                           "Levels\\Track6\\Track6.cfg", // a hairpin with a shortcut, a jump
                                           "Levels\\Track7\\Track7.cfg", // a banked tunnel, a jump, an 8 m climb
                                           "Levels\\Track8\\Track8.cfg", // a roofed bend, a shortcut, a jump
                                           "Levels\\Track6\\Track6_Reverse.cfg", // the jump and shortcut reversed
                                           // by night: the lit ground of its own, the lamps beside it
                                           "Levels\\Track2\\Track2_Night.cfg",
                                           "Levels\\Track2\\Track2_NightReverse.cfg"));

} // namespace
