// A running kart's steps take no memory: once the first steps have made
// what a vehicle keeps (its wheel rays, the lists of its ray batch), driving
// on, on a plane or across a triangle mesh, allocates nothing through the
// physics memory hooks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/physics/vehicle/vehicle_fixture.h"

namespace {

using namespace vehicle_test;

int g_stepAllocations = 0;

void* CountingAlloc(uint32_t size, uint32_t alignment)
{
    ++g_stepAllocations;
    const size_t rounded = (size_t(size ? size : 1) + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

void CountingFree(void* p) { std::free(p); }

// The hooks for the whole life of a test's world, the default ones after.
struct CountedMemory {
    CountedMemory() { phSetMemoryHooks(CountingAlloc, CountingFree); }
    ~CountedMemory() { phSetMemoryHooks(nullptr, nullptr); }
};

} // namespace

TEST(KartSteps, DrivingOnAllocatesNothingOnceUnderWay)
{
    struct Case {
        const char* ground;
        bool mesh;
    };
    for (const Case& k : {Case{"plane", false}, Case{"triangle mesh", true}}) {
        SCOPED_TRACE(k.ground);
        CountedMemory counted;
        KartWorld w;
        MeshQuery flat(20, 2.0f, [](float, float) { return 0.0f; });
        KartConfig c;
        if (k.mesh) {
            ASSERT_NE(flat.code, nullptr);
            ASSERT_TRUE(w.build(c, {9.0f, 0.5f, 5.0f}, &flat));
        } else {
            w.addGroundPlane();
            ASSERT_TRUE(w.build(c, {0.0f, 0.5f, 0.0f}));
        }
        w.input().pedalAxis = -1.0f;
        w.input().steeringInput = 0.3f;
        w.run(1.0);
        g_stepAllocations = 0;
        w.run(2.0);
        EXPECT_EQ(g_stepAllocations, 0);
        // It did drive: the wheels on the ground, the kart moving.
        for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(w.vehicle->wheels->info[i].inContact) << "wheel " << i;
        EXPECT_GT(w.forwardSpeed(), 1.0f);
    }
}
