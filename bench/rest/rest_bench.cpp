// The resting-contact scenes of tests/physics/dynamics (a 1 m box dropped
// 2 m or placed on a plane and on meshes of 2 and 100,352 triangles, a
// sphere of restitution 0.5 bouncing to rest, five boxes placed in a stack,
// a box on a 20-degree slope with friction 0.5 and 0.2, a drop at tolerance
// 0.01), each run once at 60 Hz by our world (the engine's phantom subspace,
// resolution types 2 and 3) and by Bullet's discrete dynamics world (one
// substep a frame, sleeping off, the same pair friction and restitution).
// The time is that of the whole run; the counters are what the run ended
// as, read from the recorded poses the same way for both:
//   rest     centre height above the surface over the last half second
//            (the top box for the stack; 0.5 ... 4.5 is touching)
//   lowest   lowest centre height of the first body over the run
//   jitter   peak-to-peak height over the last two seconds, mm (largest body)
//   drift    largest horizontal distance from the start (largest body), m
//   tilt     largest turn of a body's up axis, degrees
//   slid     distance slid down the slope at the end (slope scenes)
//   bounce1, bounce2   first and second apex over the one before, measured
//            from the contact point (the sphere; e^2 = 0.25 is ideal)
// The scenes with sleeping on (spheres bouncing, boxes dropped flat, corner
// first and tilted on the 100k-triangle mesh, a box held on a slope; Bullet
// with its default deactivation) add:
//   sunk     deepest a body's lowest point went below the surface, mm
//   deep     longest a body stayed more than 2 cm below it, s
//   asleep   when the last body last fell asleep, s
//   froze    highest centre above the surface at a falling asleep (0.5 is
//            resting on a face)
#include <benchmark/benchmark.h>

#include <string>

#include "tests/physics/dynamics/rest_scenes.h"

#if VOST_BENCH_BULLET
#include "tests/physics/dynamics/bullet_scenes.h"
#endif

using namespace rest_scenes;

namespace {

void report(benchmark::State& state, const Scene& s, const Record& r)
{
    const size_t top = r.bodies() - 1;
    float jit = 0.0f, drifted = 0.0f, tilted = 0.0f;
    for (size_t b = 0; b < r.bodies(); ++b) {
        jit = std::max(jit, jitter(r, b, 2.0f));
        drifted = std::max(drifted, drift(r, b));
        tilted = std::max(tilted, tilt(r, b));
    }
    state.counters["rest"] = restHeight(s, r, top);
    state.counters["lowest"] = lowest(s, r, 0);
    state.counters["jitter"] = 1000.0f * jit;
    state.counters["drift"] = drifted;
    state.counters["tilt"] = tilted;
    if (s.ground == Ground::SLOPE) state.counters["slid"] = slid(s, r, 0, s.seconds);
    if (s.bodies[0].restitution > 0.0f) {
        const std::vector<float> a = apexes(r, 0);
        if (a.size() > 1) state.counters["bounce1"] = a[1] / a[0];
        if (a.size() > 2) state.counters["bounce2"] = a[2] / a[1];
    }
}

void reportSleep(benchmark::State& state, const Scene& s, const Record& r)
{
    float deepest = 0.0f, deep = 0.0f, asleep = 0.0f, froze = 0.0f;
    for (size_t b = 0; b < r.bodies(); ++b) {
        const Sleep sl = sleepOf(s, r, b);
        deepest = std::max(deepest, sunk(s, r, b));
        deep = std::max(deep, sunkFor(s, r, b, 0.02f));
        asleep = std::max(asleep, sl.lastAsleepAt);
        froze = std::max(froze, sl.worstHeight);
    }
    state.counters["rest"] = restHeight(s, r, r.bodies() - 1);
    state.counters["sunk"] = 1000.0f * deepest;
    state.counters["deep"] = deep;
    state.counters["asleep"] = asleep;
    state.counters["froze"] = froze;
}

const std::vector<Scene>& sceneList(bool sleeping)
{
    static const std::vector<Scene> rest = scenes(), sleep = sleepScenes();
    return sleeping ? sleep : rest;
}

void Ours(benchmark::State& state, size_t scene, int type, bool sleeping)
{
    const Scene s = sceneList(sleeping)[scene];
    Record r;
    for (auto _ : state) r = runOurs(s, type);
    if (sleeping)
        reportSleep(state, s, r);
    else
        report(state, s, r);
}

#if VOST_BENCH_BULLET

void Bullet(benchmark::State& state, size_t scene, bool sleeping)
{
    const Scene s = sceneList(sleeping)[scene];
    Record r;
    for (auto _ : state) r = runBullet(s);
    if (sleeping)
        reportSleep(state, s, r);
    else
        report(state, s, r);
}

#endif

} // namespace

int main(int argc, char** argv)
{
    for (bool sleeping : {false, true}) {
        const std::vector<Scene>& all = sceneList(sleeping);
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string name = std::string(sleeping ? "sleeping/" : "") + all[i].name;
            for (int type : {2, 3})
                benchmark::RegisterBenchmark(("Ours/type" + std::to_string(type) + "/" + name).c_str(), Ours, i, type,
                                             sleeping)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
#if VOST_BENCH_BULLET
            benchmark::RegisterBenchmark(("Bullet/" + name).c_str(), Bullet, i, sleeping)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
