// The engine's physics layer at work on a generated track: a 2000 m line cast
// straight down through the pick list (the shadow probe), and one frame of a
// world with 100 crates resting on the track, each with a frame that follows
// it. The step is timed whole, the library's step alone and the layer's frame
// copies alone; the copies' share of the step is the figure to watch (aim:
// under 5 %). Then 16 demo karts join the world and drive: a whole 1/60 s
// frame (driver input and the step; aim: under 1 ms) beside the engine's own
// share of it (driver input and the frame copies; aim: under 10 % of the
// kit's work, which vehicle_bench times alone).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/wad.h"
#include "engine/graphics/frame.h"
#include "engine/physics/vhbody.h"
#include "engine/physics/vhpick.h"
#include "engine/physics/vhraycastvehicle.h"
#include "engine/physics/vhworld.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"
#include "tests/engine/physics/kart_fixture.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/lwogen/lwo_writer.h"

namespace {

constexpr int kGridCells = 100; // 2 x 100 x 100 ground triangles, 2 m each
constexpr float kCell = 2.0f;
constexpr int kCrates = 100;
constexpr uint32_t kCapacities[4] = {256, 256, 8, 16};
constexpr int kKarts = 16;
constexpr float kKartFrame = 1.0f / 60.0f;

float Height(float x, float z) { return 1.5f * std::sin(x * 0.05f) * std::cos(z * 0.04f); }

// A rolling ground of grid cells with a banked road loop and walls on it.
lwo::Object Track()
{
    lwo::Object o;
    o.surfaces.resize(2);
    o.surfaces[0].name = "Ground";
    o.surfaces[1].name = "Road";
    o.layers.resize(1);
    lwo::Layer& l = o.layers[0];
    const float half = kGridCells * kCell * 0.5f;
    for (int j = 0; j <= kGridCells; ++j)
        for (int i = 0; i <= kGridCells; ++i) {
            const float x = i * kCell - half, z = j * kCell - half;
            l.points.push_back({x, Height(x, z), z});
        }
    for (int j = 0; j < kGridCells; ++j)
        for (int i = 0; i < kGridCells; ++i) {
            const uint32_t a = uint32_t(j * (kGridCells + 1) + i), b = a + 1, c = a + kGridCells + 1, d = c + 1;
            l.polygons.push_back({{a, c, d, b}, 0});
        }
    std::vector<lwo::RibbonPoint> loop;
    for (int k = 0; k < 64; ++k) {
        const float t = float(k) / 64.0f * 6.2831853f;
        const float x = 70.0f * std::cos(t), z = 45.0f * std::sin(t);
        loop.push_back({{x, Height(x, z) + 0.3f, z}, 0.15f * std::sin(2.0f * t)});
    }
    lwo::ShapeStyle road;
    road.surface = 1;
    lwo::AddRibbon(l, loop, 10.0f, true, road);
    for (int k = 0; k < 16; ++k) {
        const float x = -80.0f + 10.0f * k;
        lwo::AddWall(l, {x, Height(x, -90), -90}, {x + 8, Height(x + 8, -90), -90}, 1.5f, 0.5f, road);
    }
    return o;
}

void WriteObject(const char* path, const lwo::Object& object)
{
    const lwo::Bytes built = object.Build();
    const std::vector<uint8_t>& bytes = built.Data();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Harness {
    VhWorld* world = nullptr;
    VhBody* track = nullptr;
    std::vector<VhBody*> crates;
    std::vector<Frame*> frames;
    std::filesystem::path dir;
    std::unique_ptr<karttest::FakeSceneServices> scenes;
    Frame* root = nullptr;
    std::vector<VhRaycastVehicle*> karts;

    Harness()
    {
        fuzz::StartRenderer();
        fuzz::InstallPlatformFileFunctions();
        dir = std::filesystem::temp_directory_path() / ("vost-physics-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "DATA");
        std::filesystem::current_path(dir);
        WriteObject("DATA/Track.lwo", Track());
        lwo::Object crate;
        crate.surfaces.resize(1);
        crate.surfaces[0].name = "Crate";
        crate.layers.resize(1);
        lwo::AddBox(crate.layers[0], {0, 0, 0}, {1, 1, 1}, {});
        WriteObject("DATA/Crate.lwo", crate);

        Frame_Open();
        VhWorld_InitSystem();
        world = VhWorld_Create(kCapacities);
        track = VhBody_CreateMeshUnscaled("Track", world, 0.0f, kVhMeshModeTriangles);
        VhWorld_AddBody(world, track, nullptr, nullptr, nullptr);
        VhPick_Init();
        VhPick_AddBody(track);
        for (int i = 0; i < kCrates; ++i) {
            VhBody* c = VhBody_CreateMeshUnscaled("Crate", world, 10.0f, kVhMeshModeHull);
            const float x = -45.0f + 10.0f * float(i % 10), z = -45.0f + 10.0f * float(i / 10);
            const GrV3d p{x, Height(x, z) + 1.0f, z};
            VhWorld_AddBody(world, c, &p, nullptr, nullptr);
            Frame* f = Frame_Create(nullptr);
            c->frame = f;
            crates.push_back(c);
            frames.push_back(f);
        }
        // Let them settle.
        for (int i = 0; i < 250; ++i) VhWorld_Step(world, 0.02f);
        std::filesystem::current_path(dir.parent_path());
    }
    ~Harness() { std::filesystem::remove_all(dir); }

    // The demo kart from its generated configuration, sixteen times, on the
    // rolling ground outside the crates.
    void BuildKarts()
    {
        if (!karts.empty()) return;
        std::filesystem::current_path(dir);
        File_Init();
        Wad_Init();
        Config_Open();
        scenes = std::make_unique<karttest::FakeSceneServices>();
        scenes->scenes["Karts\\Demo.lws"] = karttest::DemoKart::PointScene();
        WriteObject("DATA/KartChassis.lwo", karttest::DemoKart::ChassisObject());
        WriteObject("DATA/KartWheel.lwo", karttest::DemoKart::WheelObject());
        std::string error;
        if (!karttest::DemoKart::Config().Compile("Configs\\Karts\\Demo.cfg", &error)) {
            std::fprintf(stderr, "engine_physics_bench: %s\n", error.c_str());
            std::abort();
        }
        root = Frame_Create(nullptr);
        for (int i = 0; i < kKarts; ++i) {
            VhRaycastVehicle* kart = VhRaycastVehicle_Create(world, "Configs\\Karts\\Demo.cfg", root, 0, 0);
            if (!kart) std::abort();
            karts.push_back(kart);
        }
        std::filesystem::current_path(dir.parent_path());
        PlaceKarts();
    }
    // Every kart back on its start, at rest, settled.
    void PlaceKarts()
    {
        for (int i = 0; i < kKarts; ++i) {
            const float x = -98.0f + 2.5f * float(i), z = -10.0f;
            const GrV3d at{x, Height(x, z) + 1.0f, z}, up{0.0f, 1.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
            VhBody* chassis = VhRaycastVehicle_GetChassisBody(karts[size_t(i)]);
            VhBody_SetPose(chassis, &at, &up, &forward);
            VhBody_ZeroVelocity(chassis);
        }
        for (int i = 0; i < 60; ++i) VhWorld_Step(world, kKartFrame);
    }
    // Driver input: a little throttle and a slow weave.
    void DriveKarts(uint32_t frame)
    {
        for (int i = 0; i < kKarts; ++i)
            VhRaycastVehicle_ApplyDriverInput(karts[size_t(i)], 0.5f * std::sin(0.02f * float(frame + 13 * i)), -0.4f,
                                              0, 0);
    }
};

Harness& Shared()
{
    static Harness h;
    return h;
}

void ShadowProbe(benchmark::State& state)
{
    Harness& h = Shared();
    uint32_t k = 0, hits = 0;
    for (auto _ : state) {
        const float x = -95.0f + float((k * 37) % 190), z = -95.0f + float((k * 53) % 190);
        ++k;
        const GrV3d start{x, 1000.0f, z}, end{x, -1000.0f, z};
        GrV3d point;
        if (VhPick_CastLine(h.world, &start, &end, &point, nullptr)) ++hits;
        benchmark::DoNotOptimize(point);
    }
    state.counters["hit_fraction"] = double(hits) / double(k ? k : 1);
}
BENCHMARK(ShadowProbe);

// Argument 1 keeps every crate awake (resting on the track but simulated),
// 0 lets them sleep as they do once settled.
struct Awake {
    Awake(Harness& h, bool on) : harness(h), awake(on)
    {
        if (awake)
            for (VhBody* c : harness.crates) VhBody_KeepAwake(c, 1);
    }
    ~Awake()
    {
        if (awake)
            for (VhBody* c : harness.crates) VhBody_KeepAwake(c, 0);
    }
    Harness& harness;
    bool awake;
};

// The whole frame: the library's step and the frame copies.
void StepRestingCrates(benchmark::State& state)
{
    Harness& h = Shared();
    Awake awake(h, state.range(0) != 0);
    for (auto _ : state) VhWorld_Step(h.world, 1.0f / 60.0f);
}
BENCHMARK(StepRestingCrates)->Arg(0)->Arg(1);

// The library's step alone, as VhWorld_Step calls it.
void LibraryStepAlone(benchmark::State& state)
{
    Harness& h = Shared();
    Awake awake(h, state.range(0) != 0);
    for (auto _ : state) {
        h.world->time += 1.0f / 60.0f;
        phWholeAndFraction clock;
        clock.set(h.world->time);
        h.world->sdk->world->step(clock, VhWorld_SubstepCount(1.0f / 60.0f));
    }
}
BENCHMARK(LibraryStepAlone)->Arg(0)->Arg(1);

// The layer's own work after the step: every synchronised body's frame copy
// (awake bodies move every step, so each is copied).
void FrameCopiesAlone(benchmark::State& state)
{
    Harness& h = Shared();
    const bool moving = state.range(0) != 0;
    for (auto _ : state) {
        if (moving) {
            state.PauseTiming();
            for (VhBody* c : h.crates) ++c->body->transformVersion;
            state.ResumeTiming();
        }
        List_ForEach(h.world->synchronised, VhWorld_SyncBodyFrame, h.world);
    }
    state.counters["bodies"] = double(List_GetCount(h.world->synchronised));
}
BENCHMARK(FrameCopiesAlone)->Arg(0)->Arg(1);

// Sixteen karts: driver input and the step of one 1/60 s frame. The karts
// go back to their starts every five seconds of driving (untimed), before
// they reach the crates or the edge of the ground.
void SixteenKartsFrame(benchmark::State& state)
{
    Harness& h = Shared();
    h.BuildKarts();
    uint32_t frame = 0;
    for (auto _ : state) {
        if (++frame % 300 == 0) {
            state.PauseTiming();
            h.PlaceKarts();
            state.ResumeTiming();
        }
        h.DriveKarts(frame);
        VhWorld_Step(h.world, kKartFrame);
    }
    state.counters["karts"] = kKarts;
}
BENCHMARK(SixteenKartsFrame);

// The engine's share of a kart frame: driver input and the frame copies of
// every synchronised body (chassis and wheels moved each step).
void SixteenKartsEngineShare(benchmark::State& state)
{
    Harness& h = Shared();
    h.BuildKarts();
    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (VhRaycastVehicle* kart : h.karts) {
            ++VhRaycastVehicle_GetChassisBody(kart)->body->transformVersion;
            for (uint32_t i = 0; i < VhRaycastVehicle_GetWheelCount(kart); ++i)
                ++kart->sdk->wheels[i]->body->transformVersion;
        }
        state.ResumeTiming();
        h.DriveKarts(++frame);
        List_ForEach(h.world->synchronised, VhWorld_SyncBodyFrame, h.world);
    }
}
BENCHMARK(SixteenKartsEngineShare);

} // namespace

BENCHMARK_MAIN();
