// One headless race frame of sixteen karts on a generated track (a flat
// ground with a ring of 16 waypoints): fifteen computer drivers on the
// racing line and a human kart parked in the middle of the ring. The karts'
// own update (ground probe, route step, laps, the drivers, controls into
// the vehicle) and the physics step that moves them, each timed alone and
// together. Aim: the whole frame well under 2 ms on one core; the karts'
// share is the figure to watch.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/wad.h"
#include "engine/graphics/frame.h"
#include "engine/interface/vi.h"
#include "engine/objects/object.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "game/race/drivers/ai.h"
#include "game/race/boot/game.h"
#include "game/common/gamedata.h"
#include "game/common/gamemode.h"
#include "game/race/karts/truck.h"
#include "render/plugin/random.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

// Writes a small set of models to a scratch folder, starts the engine on them and builds a track,
// a route and a grid of karts, then times the frame's two halves. Everything lives in one Harness,
// made on first use and shared by the three benchmarks, so each of them carries on from the race
// state the one before left. A frame updates the karts first and steps the physics world after, so
// the controls set in a frame act in that same frame. Setup order matters: models and
// configuration must be written before the calls that name them.
constexpr int kKarts = 16;
constexpr float kFrame = 1.0f / 60.0f;
constexpr uint32_t kCapacities[4] = {64, 64, 8, kKarts};
constexpr float kRing = 60.0f;

// `built` keeps the bytes alive while `bytes` refers into them. The stream is a temporary, so the
// file is flushed and closed when the statement ends and can be read back at once.
void WriteObject(const char* path, const lwo::Object& object)
{
    const lwo::Bytes built = object.Build();
    const std::vector<uint8_t>& bytes = built.Data();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Harness {
    VhWorld* world = nullptr;
    ObjectList* pool = nullptr;
    Frame* root = nullptr;
    std::filesystem::path dir;
    std::unique_ptr<karttest::FakeSceneServices> scenes;
    std::vector<Object*> karts;

    Harness()
    {
        fuzz::StartRenderer(&GpRandomPluginAttach); // the karts draw random numbers
        fuzz::InstallPlatformFileFunctions();
        // The process id keeps runs at the same time out of each other's folders.
        dir = std::filesystem::temp_directory_path() / ("vost-kart-race-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "DATA");
        // The model paths below are relative, so the folder has to be current before the first one
        // is written.
        std::filesystem::current_path(dir);
        lwo::Object ground;
        ground.surfaces.resize(1);
        ground.surfaces[0].name = "Ground";
        ground.layers.resize(1);
        lwo::AddBox(ground.layers[0], {0.0f, -0.5f, 0.0f}, {300.0f, 1.0f, 300.0f}, {});
        WriteObject("DATA/Ground.lwo", ground);
        WriteObject("DATA/KartChassis.lwo", karttest::DemoKart::ChassisObject());
        WriteObject("DATA/KartWheel.lwo", karttest::DemoKart::WheelObject());

        Frame_Open();
        File_Init();
        Wad_Init();
        Config_Open();
        Vi_Init();
        VhWorld_InitSystem();
        world = VhWorld_Create(kCapacities);
        VhBody* track = VhBody_CreateMeshUnscaled("Ground", world, 0.0f, kVhMeshModeTriangles);
        if (world == nullptr || track == nullptr) std::abort();
        VhWorld_AddBody(world, track, nullptr, nullptr, nullptr);
        VhPick_Init();
        VhPick_AddBody(track);
        Object_SetPhysicsWorld(world);
        pool = Object_CreateWorldSlot();
        root = Frame_Create(nullptr);

        scenes = std::make_unique<karttest::FakeSceneServices>();
        scenes->scenes["Karts\\Demo.lws"] = karttest::DemoKart::PointScene();
        std::string error;
        if (!karttest::DemoKart::Config().Compile("Configs\\Karts\\Demo.cfg", &error)) {
            std::fprintf(stderr, "kart_race_bench: %s\n", error.c_str());
            std::abort();
        }
        Game_ClearData();
        Game_LoadGameData();
        GameMode_SetCurrent(GameMode_SingleRace);
        Game_SetLapCount(3);
        Game_SetFrameTime(kFrame);
        for (int k = 1; k <= 16; ++k) {
            const float a = 6.2831853f * float(k - 1) / 16.0f;
            const GrV3d pos{kRing * std::cos(a), 0.0f, kRing * std::sin(a)};
            // Points against the direction of travel. Waypoint 1 lies at (60, 0, 0) with back (0,
            // 0, -1), so the route leaves it towards +z; waypoint 5, a quarter turn on, lies at
            // (0, 0, 60) and is left towards -x.
            const GrV3d back{std::sin(a), 0.0f, -std::cos(a)}, up{0.0f, 1.0f, 0.0f};
            Ai_AddRoutePoint(&pos, &back, &up, float(k), 0, ("__Waypoint" + std::to_string(k)).c_str());
        }
        Ai_BuildRoute();
        for (int i = 0; i < kKarts; ++i) {
            // Kart 0 is the human's, parked (held by its start hold) in the
            // middle of the ring.
            Object* kart = Truck_CreateType(nullptr, "Configs\\Karts\\Demo.cfg", nullptr, pool, world, root,
                                            i == 0 ? 0u : TruckFlag_Computer, 0);
            if (kart == nullptr) std::abort();
            // Rows of four, 3 apart across and 6 apart along, behind waypoint 1 and facing +z as
            // the route does there. Kart 1 stands at (58.5, 0.6, -3) and kart 15 at (64.5, 0.6,
            // -21); the front row has three karts, since kart 0 is elsewhere.
            const GrV3d at = i == 0 ? GrV3d{0.0f, 0.6f, 0.0f}
                                    : GrV3d{kRing + 3.0f * float(i % 4) - 4.5f, 0.6f, -6.0f * float(i / 4) - 3.0f};
            const GrV3d forward{0.0f, 0.0f, 1.0f}, up{0.0f, 1.0f, 0.0f};
            Truck_PlaceAtStart(kart, &at, &forward, &up);
            karts.push_back(kart);
        }
        // Steps out of the scratch folder, which the destructor deletes. Relative paths no longer
        // lead into it from here on.
        std::filesystem::current_path(dir.parent_path());
        // One second of race, untimed, so that the first measured frame does not catch the karts
        // at the moment they were placed.
        for (int i = 0; i < 60; ++i) Step(true);
    }
    ~Harness() { std::filesystem::remove_all(dir); }

    // Every kart's ground step comes before the pool's update, which covers all the karts in one
    // call.
    void UpdateKarts()
    {
        for (Object* kart : karts) Truck_StepGround(kart, 1, kFrame);
        Object_UpdateAll(pool, kFrame);
    }
    void Step(bool physics)
    {
        UpdateKarts();
        if (physics) VhWorld_Step(world, kFrame);
    }
};

// Built by the first benchmark that runs, outside its timed loop, and destroyed at exit, which
// removes the scratch folder.
Harness& Shared()
{
    static Harness h;
    return h;
}

void RaceFrame(benchmark::State& state)
{
    Harness& h = Shared();
    for (auto _ : state) h.Step(true);
    // Taken from a computer driver, as kart 0 stays parked. It counts from the start of the race,
    // not of this run.
    state.counters["laps"] = float(Truck_GetLapsDone(h.karts[1]));
}
BENCHMARK(RaceFrame)->Unit(benchmark::kMicrosecond);

void KartsUpdate(benchmark::State& state)
{
    Harness& h = Shared();
    // The physics world stands still here, so the karts are updated over and over without being
    // moved by it.
    for (auto _ : state) h.UpdateKarts();
}
BENCHMARK(KartsUpdate)->Unit(benchmark::kMicrosecond);

void PhysicsStep(benchmark::State& state)
{
    Harness& h = Shared();
    // No kart update runs between steps, so the bodies move on without fresh controls from the
    // drivers.
    for (auto _ : state) VhWorld_Step(h.world, kFrame);
}
BENCHMARK(PhysicsStep)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
