// Cost of the world's substep loop without collision: free bodies under
// gravity, every other pair joined by a dashpot and every body held by an
// orientation spring, stepped through the engine's kind of subspace.
#include <benchmark/benchmark.h>

#include <vector>

#include "physics/base/system.h"
#include "physics/dynamics/action.h"
#include "physics/dynamics/collection.h"
#include "physics/dynamics/freeze.h"
#include "physics/dynamics/rigidbody.h"
#include "physics/dynamics/world.h"

namespace {

void BM_StepFreeBodies(benchmark::State& state)
{
    const int bodyCount = static_cast<int>(state.range(0));
    const int substeps = static_cast<int>(state.range(1));
    // The library is started before the first phNew and quit only after the last delete, so every
    // object made here lives between the two calls.
    phBaseSystem::init();
    phWorld* world = phNew<phWorld>(MEMCLASS_WORLD, phLibraryVersion);
    phPhantomSubspace* subspace = phNew<phPhantomSubspace>(MEMCLASS_WORLD);
    world->addSubspace(subspace);
    const float g[4] = {0.0f, -9.81f, 0.0f, 0.0f};
    subspace->setGravity(g);
    subspace->freezeChecker->enabled = 0; // keep every body awake
    phWorldCollection* collection = phNew<phWorldCollection>(MEMCLASS_BODY);
    subspace->addCollection(collection, false);

    std::vector<phRigidBody*> bodies;
    std::vector<phAction*> actions;
    phMatrix3 inertia = phZeroMatrix3;
    inertia(0, 0) = 1.0f;
    inertia(1, 1) = 2.0f;
    inertia(2, 2) = 3.0f;
    for (int i = 0; i < bodyCount; ++i) {
        phRigidBody* b = phNew<phRigidBody>(MEMCLASS_BODY);
        b->setInertia(inertia);
        // Bodies stand on a grid of 32 to a row, 2 units apart: body 33 has remainder 1 and
        // quotient 1, so it starts at x = 2, z = 2.
        b->setPositionAndRotation({static_cast<float>(i % 32) * 2.0f, 10.0f, static_cast<float>(i / 32) * 2.0f},
                                  phIdentityQuaternion);
        b->angularVelocity = {0.1f, 0.2f * static_cast<float>(i % 5), 0.0f};
        collection->addBody(b);
        bodies.push_back(b);
        actions.push_back(phNew<phOrientationSpringAction>(MEMCLASS_ACTION, b, phIdentityQuaternion, 1.0f, 0.1f));
        // Odd bodies pair with the one before: 1 with 0, 3 with 2. The body is already in the
        // vector here, so i - 1 is its partner. With an odd count the last body gets no dashpot.
        if (i % 2 == 1)
            actions.push_back(
                phNew<phDashpotAction>(MEMCLASS_ACTION, bodies[i - 1], phZeroVector, b, phZeroVector, 1.0f, 0.1f));
    }
    for (phAction* a : actions) collection->addMember(a, 0);

    // Simulated time runs on across iterations because step is given the clock's total, not a
    // frame length. With 1,000 substeps each iteration adds 20 s; resetting the clock inside the
    // loop would hand the world the same time again.
    double clock = 0.0;
    for (auto _ : state) {
        // One frame of `substeps` substeps of 1/50 s.
        clock += substeps / 50.0;
        phWholeAndFraction t;
        t.set(clock);
        world->step(t, substeps);
    }
    state.counters["body_substeps"] =
        benchmark::Counter(static_cast<double>(bodyCount) * substeps, benchmark::Counter::kIsIterationInvariantRate);
    // The inverted rate is in seconds: an iteration of 10 ms over 1,000,000 body substeps gives
    // 1e-8, which the console prints with an n suffix as 10n.
    state.counters["ns_per_body_substep"] =
        benchmark::Counter(static_cast<double>(bodyCount) * substeps,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

    for (phRigidBody* b : bodies) delete b;
    for (phAction* a : actions) delete a;
    delete collection;
    delete subspace;
    delete world;
    phBaseSystem::quit();
}

// 1,000 bodies; frames of 1,000 substeps.
BENCHMARK(BM_StepFreeBodies)->Args({1000, 1000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
