// A four-player split-screen race frame at 640 x 480 on the software
// device, headless, one core: the viewports, the head-up display (layout
// records of four players, lap and time lines, position icons, separator)
// and heavy weather (four states, full emission), each timed on its own and
// together with the clear and present; and the one-player frame with the
// bloom pass. Frames per second in the counters.
// The race runs on a scratch data folder with compiled layout and weather
// files and no level scene.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/shell/camera.h"
#include "engine/shell/engine.h"
#include "engine/shell/engine.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "engine/graphics/frame.h"
#include "game/common/setups.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/hud/hud.h"
#include "game/race/core/player.h"
#include "game/race/core/race.h"
#include "game/race/hud/weather.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"
#include "render/core/camera.h"
#include "tools/cfbc/cfb_writer.h"

namespace {

// Runs the benchmarks from inside the real game shell: main prepares a data folder and hands
// WinMain a start state whose update runs them all. Each benchmark asks for a race with a given
// number of people, which is kept in g_race and reused until a different number is wanted. The
// timed loop then clears, draws one part inside a camera update and presents. The data must be
// written before the shell starts, and the race must be shut down while the shell is still up.
constexpr int kHumans = 4;

// A failed compile is reported on stderr and the run goes on without that file.
void Compile(const std::string& name, const std::string& text)
{
    std::string error;
    if (!Cfb_CompileTo(name, text, "Data", &error)) std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
}

void WriteData()
{
    // The folders have to come first, because an ofstream does not create them.
    std::filesystem::create_directories("Data/[Cache]");
    std::ofstream("Data/[Cache]/cache.dir") << "";
    Compile("Configs\\Levels\\Bench.cfg", "TrackConfig\n    numLaps = 3\n");
    std::string layout;
    // Player 1's record is plain HudData and alone carries the separator; the others are HudData2
    // to HudData4 with the same positions.
    for (int i = 1; i <= kHumans; ++i) {
        layout += i == 1 ? "HudData\n    Separator\n        Colour = 40,40,40\n        Alpha = 1\n        Width = 4\n"
                         : "HudData" + std::to_string(i) + "\n";
        layout +=
            "    Position\n        PositionPos = 260,40,1\n    Star\n        StarPos = 40,40,1\n"
            "        StarNumPos = 40,40,1\n    Lap\n        LapTitlePos = 20,180,1\n        Lap1Pos = 20,190,0.8\n"
            "        Lap2Pos = 20,200,0.8\n        Lap3Pos = 20,210,0.8\n        Lap1IconPos = 80,180,1\n"
            "    Messages\n        WrongWayPos = 160,120,1\n";
    }
    Compile("Configs\\FrontEnd\\HudData4.cfg", layout);
    Compile("Configs\\FrontEnd\\HudData.cfg", layout);
    Compile("Configs\\Weather.cfg", "WeatherType_Rain_Heavy\n    BirthFactor = 1\n    GeneratorSize = 10\n"
                                    "    GeneratorHeight = 5\n    ParticleLife = 1\n    TrailCount = 3\n"
                                    "    ConstantForce = 0,-20,0\n    OverlayColour = 40:60:80:96\n");
}

struct Race {
    WeatherState* weather[kHumans];
    int humans; // of the race running; 0 for none
};
// Zeroed at start-up, so humans is 0 and the first StopRace does nothing.
Race g_race;

void StopRace();

// A race of `humans` people among eight karts, with viewport effects and
// bloom for one person when `bloom`.
void StartRace(int humans, bool bloom)
{
    Engine_SetRenderFlags(1 | 16, bloom ? 1 : 0);
    Game_ClearData();
    FrontEnd_ClearPlayerSetups();
    FrontEnd_ResetPlayerSetups();
    FrontEnd_SetLevelFile("Configs\\Levels\\Bench.cfg", 0);
    FrontEnd_SetLevelFile("NONE", 1);
    // Setups from `humans` upwards go to the computer: 4 to 7 with four people, 1 to 7 with one.
    for (int i = 0; i < 8; ++i) FrontEnd_SetPlayerAi(i >= humans, i);
    GameMode_SetCurrent(GameMode_SingleRace);
    Game_SetMaxVehicles(PLAYER_MAX);
    Game_SetVehicleCount(8);
    Game_SetLocalPlayerCount(humans);
    Race_Init(nullptr);
    // Puts the race straight into its running state, which is possible only after Race_Init has
    // set up the race data.
    Race_GetData()->state = RaceState_Running;
    g_race.humans = humans;
    for (int i = 0; i < humans; ++i) {
        // The weather is built on the player's camera target, so the players must exist by now.
        // There is one state for each person and none for the computer's karts.
        g_race.weather[i] = Weather_Load(Player_Get(i)->cameraTarget);
        Weather_Update(g_race.weather[i], nullptr, 0.0f);
        Weather_SetType(g_race.weather[i], 3, 0.0f);
    }
}

// Frees the weather before the race whose camera targets it was loaded from. Clearing humans at
// the end makes a second call harmless, as when main's state calls this after the benchmarks.
void StopRace()
{
    if (g_race.humans == 0) return;
    for (WeatherState*& w : g_race.weather) {
        Weather_Free(w);
        w = nullptr;
    }
    Race_Shutdown(nullptr);
    g_race.humans = 0;
}

// Only the number of people tells one race from another, so each number must go with a single
// bloom setting: here four without and one with.
void EnsureRace(int humans, bool bloom)
{
    if (g_race.humans == humans) return;
    StopRace();
    StartRace(humans, bloom);
}

void Clear()
{
    const GrRGBA black{0, 0, 0, 255};
    GrCameraClear(Camera_GetMain(), &black, grCAMERACLEARIMAGE | grCAMERACLEARZ);
}

void Viewports() { Player_RenderViewports(Race_GetData()->levelRoot); }

void Hud() { Hud_Draw(); }

void Weather()
{
    const float ground[3] = {0.0f, -100.0f, 0.0f};
    for (int i = 0; i < g_race.humans; ++i) {
        // A fixed step, so the weather moves on by the same amount per frame however long the
        // frame takes to draw.
        Weather_Update(g_race.weather[i], ground, 1.0f / 60.0f);
        Weather_Render(g_race.weather[i], Player_Get(i)->subCamera);
    }
}

// One part inside a camera update, presented, per iteration.
template <void (*Part)(), int Humans = kHumans, bool Bloom = false>
void Frame(benchmark::State& state)
{
    // Starting a race is slow and stays outside the timed loop. Clear and present are inside it,
    // so the three parts' times added together hold two more of each than WholeFrame does.
    EnsureRace(Humans, Bloom);
    for (auto _ : state) {
        Clear();
        Camera_BeginUpdate(Camera_GetMain());
        Part();
        Camera_EndUpdate(Camera_GetMain());
        Camera_ShowRaster();
    }
    // A rate counter is divided by the measured time: 300 iterations in 2 s show as 150.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The head-up display and the weather are drawn after the viewports, so they land on top of the
// scene.
void WholeFrame()
{
    Viewports();
    Hud();
    Weather();
}

BENCHMARK(Frame<Viewports>)->Name("FourPlayer/Viewports")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame<Hud>)->Name("FourPlayer/Hud")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame<Weather>)->Name("FourPlayer/Weather")->Unit(benchmark::kMillisecond);
BENCHMARK(Frame<WholeFrame>)->Name("FourPlayer/WholeFrame")->Unit(benchmark::kMillisecond);
// The one person makes EnsureRace stop the four-player race and start another with bloom.
BENCHMARK(Frame<WholeFrame, 1, true>)->Name("OnePlayer/BloomFrame")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark flags out of the command line here, since WinMain gets a fixed one of
    // its own.
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("race-hud-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    WriteData();
    plat::test::Reset(plat::test::DefaultOptions());
    Engine_SetGameStart([] {
        AppState* root = State_Create();
        // The whole benchmark run happens within a single update call, when the engine, its main
        // camera and the device are up.
        State_SetUpdate(root, [](AppState*, float) -> AppState* {
            benchmark::RunSpecifiedBenchmarks();
            StopRace();
            return nullptr;
        });
    });
    const int result = WinMain(GetModuleHandleA(nullptr), nullptr, "-quiet", SW_SHOWNORMAL);
    // Leaves the folder before deleting it.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    benchmark::Shutdown();
    return result;
}
