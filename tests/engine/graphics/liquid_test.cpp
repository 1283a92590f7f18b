// Liquid surfaces: the built-in liquid, liquids read from a compiled
// configuration, wave heights worked out from the wave formula over time and
// distance, the wave clock, and the deformation of a mesh's vertices through
// the renderer's lock hooks.
#include "engine/graphics/liquid.h"

#include "engine/core/config.h"
#include "engine/core/file.h"
#include "engine/core/list.h"
#include "engine/core/maths.h"
#include "engine/core/wad.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/cfbc/cfb_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const char* const kLiquids = "Liquid\n"
                             "    Water\n"
                             "        Depth = 2\n"
                             "        NormalResolution = 0.5\n"
                             "        Wave0\n"
                             "            Centre = 1,2\n"
                             "            Speed = 1.5\n"
                             "            Amplitude = 0.5\n"
                             "            Frequency = 2\n"
                             "    Pond\n"
                             "        Depth = -1\n"
                             "        Wave3\n"
                             "            Centre = 0,0\n"
                             "            Speed = 0\n"
                             "            Amplitude = 2\n"
                             "            Frequency = 0.5\n"
                             "            Range = 10\n"
                             "    Still\n"
                             "Other\n"
                             "    Lava\n"
                             "        Depth = 9\n";

// One wave's share at distance d and time t, from the wave formula.
float Wave(float amplitude, float speed, float frequency, float range, float d, float t)
{
    if (range > 0 && d >= range) return 0.0f;
    float h = amplitude * 0.5f * (1.0f + std::sin((t * speed - d) * frequency));
    if (range > 0) h *= 1.0f - std::min(d / range, 1.0f);
    return h;
}

class LiquidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(renderer_.Started());
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
        Config_Open();
        std::string error;
        ASSERT_TRUE(Cfb_CompileTo("Configs\\Liquid.cfg", kLiquids, "DATA", &error)) << error;
        Liquid_Init();
        ASSERT_NE(Liquid_GetPool(), nullptr);
    }

    void TearDown() override
    {
        Liquid_Close();
        Config_Shutdown();
        Wad_Shutdown();
        File_Shutdown();
    }

    // Advances the wave clock in steps of 0.04 s to `seconds` (a multiple of
    // 0.04) and returns the clock.
    static float AdvanceTo(float seconds)
    {
        while (Liquid_GetTime() < seconds - 0.02f) Liquid_AdvanceTime(0.04f);
        return Liquid_GetTime();
    }

    static float HeightAt(float x, float z)
    {
        float h = 0.0f;
        Liquid_Sample(x, z, &h, nullptr);
        return h;
    }

    datatest::RendererRunning renderer_;
    datatest::ScratchFolder scratch_;
};

// Without a liquid the built-in one is current: the constant height of its
// depth (0) and an upright normal; so is a liquid without waves.
TEST_F(LiquidTest, ALiquidWithoutWavesIsFlatAndUpright)
{
    const Liquid* builtIn = Liquid_GetCurrent();
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->waveCount, 0u);
    EXPECT_EQ(builtIn->normalResolution, 0.25f);
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    Liquid* still = Liquid_FindByMaterial("still");
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->normalResolution, 0.25f) << "the default's";
    for (Liquid* liquid : {static_cast<Liquid*>(nullptr), still}) {
        Liquid_SetCurrent(liquid);
        for (const GrV2d p : {GrV2d{0, 0}, GrV2d{13, -7}, GrV2d{-200, 55}}) {
            float h = -5.0f;
            GrV3d n{};
            Liquid_Sample(p.x, p.y, &h, &n);
            EXPECT_EQ(h, 0.0f);
            EXPECT_NEAR(n.x, 0.0f, 1e-6f);
            EXPECT_NEAR(n.y, 1.0f, 1e-6f);
            EXPECT_NEAR(n.z, 0.0f, 1e-6f);
        }
    }
}

// Every child of "Liquid" is a liquid with its keys; wave sections keep
// their slot's contents whatever their number; names are matched without
// regard to case; children of other sections are not liquids.
TEST_F(LiquidTest, LiquidsAreReadFromTheConfiguration)
{
    EXPECT_EQ(Liquid_LoadConfig("Configs\\Missing.cfg"), 0u);
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    EXPECT_EQ(List_GetCount(Liquid_GetPool()), 3u);
    Liquid* water = Liquid_FindByMaterial("WATER");
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->depth, 2.0f);
    EXPECT_EQ(water->normalResolution, 0.5f);
    ASSERT_EQ(water->waveCount, 1u);
    EXPECT_EQ(water->waves[0].centreX, 1.0f);
    EXPECT_EQ(water->waves[0].centreZ, 2.0f);
    EXPECT_EQ(water->waves[0].speed, 1.5f);
    EXPECT_EQ(water->waves[0].amplitude, 0.5f);
    EXPECT_EQ(water->waves[0].frequency, 2.0f);
    EXPECT_EQ(water->waves[0].range, 0);
    Liquid* pond = Liquid_FindByMaterial("Pond");
    ASSERT_NE(pond, nullptr);
    ASSERT_EQ(pond->waveCount, 1u);
    EXPECT_EQ(pond->waves[0].range, 10);
    EXPECT_EQ(Liquid_FindByMaterial("Lava"), nullptr);
    EXPECT_EQ(Liquid_FindByMaterial(""), nullptr);
    EXPECT_EQ(Liquid_FindByMaterial(nullptr), nullptr);

    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    EXPECT_EQ(List_GetCount(Liquid_GetPool()), 3u) << "read again into the same records";
    EXPECT_EQ(Liquid_FindByMaterial("water"), water);
}

// At a wave's centre the height swings between the depth and the depth plus
// the amplitude: 2 + 0.25 (1 + sin(3 t)) for Water, whose period is 2 pi / 3.
TEST_F(LiquidTest, TheHeightAtAWaveCentreSwingsBetweenDepthAndDepthPlusAmplitude)
{
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    Liquid_SetCurrent(Liquid_FindByMaterial("Water"));
    float low = 100.0f, high = -100.0f;
    for (int step = 0; step <= 60; ++step) {
        const float t = AdvanceTo(0.04f * static_cast<float>(step));
        const float h = HeightAt(1, 2);
        EXPECT_NEAR(h, 2.0f + Wave(0.5f, 1.5f, 2.0f, 0, 0, t), 1e-5f) << "t " << t;
        low = std::min(low, h);
        high = std::max(high, h);
    }
    EXPECT_NEAR(low, 2.0f, 0.005f);
    EXPECT_NEAR(high, 2.5f, 0.005f);
    // Away from the centre the wave arrives later: at distance 5 the phase
    // lags by 5.
    const float t = Liquid_GetTime();
    EXPECT_NEAR(HeightAt(4, 6), 2.0f + Wave(0.5f, 1.5f, 2.0f, 0, 5, t), 1e-5f);
}

// A wave with range 10 gives its full swing at its centre, a share falling
// with the distance inside the range and nothing from the range on.
TEST_F(LiquidTest, ARangedWaveFadesToNothingAtItsRange)
{
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    Liquid_SetCurrent(Liquid_FindByMaterial("Pond"));
    // Speed 0: the share is 1 (1 + sin(-0.5 d)) (1 - d / 10) at any time.
    struct Case {
        float x, z;
        float height;
    };
    const Case cases[] = {
        {0, 0, -1 + 1.0f},
        {3, 4, -1 + (1 + std::sin(-2.5f)) * 0.5f},
        {6, 8, -1.0f},
        {0, -12, -1.0f},
        {9.9f, 0, -1 + (1 + std::sin(-4.95f)) * (1 - 0.99f)},
    };
    for (const Case& c : cases) EXPECT_NEAR(HeightAt(c.x, c.z), c.height, 1e-5f) << c.x << ", " << c.z;
}

TEST_F(LiquidTest, TheWaveClockAdvancesAtMost40MillisecondsACall)
{
    EXPECT_EQ(Liquid_GetTime(), 0.0f);
    Liquid_AdvanceTime(0.1f);
    EXPECT_FLOAT_EQ(Liquid_GetTime(), 0.04f);
    Liquid_AdvanceTime(0.01f);
    EXPECT_FLOAT_EQ(Liquid_GetTime(), 0.05f);
    Liquid_Init();
    EXPECT_EQ(Liquid_GetTime(), 0.0f);
}

// A mesh the renderer locks for the liquid: a row of four vertices, two
// triangles using vertices 0..2 and 1..3 of five (vertex 4 is used by no
// triangle but is each triangle's data word), and one triangle with an index
// past the vertices.
struct FakeGeometry {
    std::vector<GrV3d> positions;
    std::vector<GrV3d> normals;
    int locks = 0;
    int unlocks = 0;
};

int32_t Lock(void* geometry, LiquidVertices* out)
{
    auto* g = static_cast<FakeGeometry*>(geometry);
    ++g->locks;
    *out = {g->positions.data(), g->normals.empty() ? nullptr : g->normals.data(),
            static_cast<uint32_t>(g->positions.size())};
    return 1;
}

void Unlock(void* geometry) { ++static_cast<FakeGeometry*>(geometry)->unlocks; }

FakeGeometry MakeGeometry()
{
    FakeGeometry g;
    g.positions = {{0, 7, 0}, {1, 7, 0}, {2, 7, 0}, {3, 7, 0}, {4, 7, 0}};
    g.normals.assign(5, GrV3d{9, 9, 9});
    return g;
}

const LiquidTriangle kTriangles[] = {{{0, 1, 2}, 4}, {{1, 2, 3}, 4}, {{3, 9, 0}, 4}};
const LiquidGeometryAccess kAccess = {Lock, Unlock};

// The normal the deformation writes for a sample point at time t.
GrV3d DeformNormal(float x, float z, float t)
{
    return {0.2f * std::sin(10.0f * std::cos(0.25f * t + z) + x), 1.0f,
            0.2f * std::cos(10.0f * std::sin(0.43f * t + x) + z)};
}

TEST_F(LiquidTest, NearMeshesFollowTheLiquidInWorldSpace)
{
    ASSERT_EQ(Liquid_LoadConfig("Configs\\Liquid.cfg"), 3u);
    Liquid* water = Liquid_FindByMaterial("Water");
    const float t = AdvanceTo(0.4f);
    Matrix4 world{};
    Maths_Matrix4Identity(&world);
    world.m[3][0] = 10.0f; // placed at x + 10, z + 20
    world.m[3][2] = 20.0f;
    struct Case {
        const char* name;
        float distanceSquared, radius;
        bool deformed, inWorld;
    };
    const Case cases[] = {
        {"near: sampled in world space", 10000.0f, 1.0f, true, true},
        {"middle: sampled where it lies", 10001.0f, 1.0f, true, false},
        {"far but large enough", 40100.0f, 10.0f, true, false},
        {"far", 40002.0f, 1.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGeometry g = MakeGeometry();
        Liquid_SetCurrent(nullptr);
        Liquid_DeformMesh(water, &g, &kAccess, kTriangles, 3, &world, c.distanceSquared, c.radius);
        EXPECT_EQ(Liquid_GetCurrent(), water) << "the mesh's liquid becomes current";
        EXPECT_EQ(g.locks, c.deformed ? 1 : 0);
        EXPECT_EQ(g.unlocks, g.locks);
        for (int i = 0; i < 4; ++i) {
            const float x = static_cast<float>(i) + (c.inWorld ? 10.0f : 0.0f);
            const float z = c.inWorld ? 20.0f : 0.0f;
            const float dx = x - 1.0f, dz = z - 2.0f;
            const float expected =
                c.deformed ? 2.0f + Wave(0.5f, 1.5f, 2.0f, 0, std::sqrt(dx * dx + dz * dz), t) : 7.0f;
            EXPECT_NEAR(g.positions[i].y, expected, 1e-5f) << "vertex " << i;
            const GrV3d n = c.deformed ? DeformNormal(x, z, t) : GrV3d{9, 9, 9};
            EXPECT_NEAR(g.normals[i].x, n.x, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(g.normals[i].y, n.y, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(g.normals[i].z, n.z, 1e-5f) << "vertex " << i;
        }
        EXPECT_EQ(g.positions[4].y, 7.0f) << "a triangle's data word is not a vertex";
        EXPECT_EQ(g.normals[4].x, 9.0f);
    }
}

TEST_F(LiquidTest, DeformingWithoutAccessOrVerticesChangesNothing)
{
    FakeGeometry g = MakeGeometry();
    Liquid_DeformMesh(nullptr, &g, nullptr, kTriangles, 3, nullptr, 1.0f, 1.0f);
    Liquid_DeformMesh(nullptr, &g, &kAccess, nullptr, 3, nullptr, 1.0f, 1.0f);
    EXPECT_EQ(g.locks, 0);
    Liquid_DeformMesh(nullptr, &g, &kAccess, kTriangles, 0, nullptr, 1.0f, 1.0f);
    EXPECT_EQ(g.locks, 1);
    EXPECT_EQ(g.positions[0].y, 7.0f);
    g.normals.clear();
    Liquid_DeformMesh(nullptr, &g, &kAccess, kTriangles, 3, nullptr, 1.0f, 1.0f);
    EXPECT_EQ(g.positions[0].y, 0.0f) << "positions follow the built-in liquid without normals";
}

} // namespace
