// The mesh optimiser: strips and lists must cover exactly the triangles of
// each material (decoded from the indices, degenerate joins skipped), keep
// each triangle's winding where asked, and come out in the documented
// order; the small cases are worked through by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "render/world/material.h"
#include "render/world/mesh.h"
#include "render/world/tristrip.h"
#include "tests/render/world/world_fixture.h"

namespace {

using Tri = std::array<std::uint16_t, 3>;

// The same triangle with the same winding, smallest index first.
Tri Canonical(Tri t)
{
    while (t[0] > t[1] || t[0] > t[2]) {
        t = {t[1], t[2], t[0]};
    }
    return t;
}

// Any winding.
Tri Unordered(Tri t)
{
    std::sort(t.begin(), t.end());
    return t;
}

bool Degenerate(const Tri& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

// The triangles a strip draws: odd positions swap the first two corners.
std::vector<Tri> DecodeStrip(const std::uint16_t* s, std::uint32_t n)
{
    std::vector<Tri> out;
    for (std::uint32_t i = 0; i + 2 < n; ++i) {
        Tri t = (i & 1) ? Tri{s[i + 1], s[i], s[i + 2]} : Tri{s[i], s[i + 1], s[i + 2]};
        if (!Degenerate(t)) {
            out.push_back(t);
        }
    }
    return out;
}

std::vector<Tri> DecodeList(const std::uint16_t* s, std::uint32_t n)
{
    std::vector<Tri> out;
    for (std::uint32_t i = 0; i + 2 < n; i += 3) {
        out.push_back({s[i], s[i + 1], s[i + 2]});
    }
    return out;
}

std::vector<Tri> Normalised(std::vector<Tri> tris, bool keepWinding)
{
    for (Tri& t : tris) {
        t = keepWinding ? Canonical(t) : Unordered(t);
    }
    std::sort(tris.begin(), tris.end());
    return tris;
}

struct InputTri {
    Tri v;
    GpMaterial* material;
    std::uint16_t matIndex;
};

class TriStrip : public WorldTest {
protected:
    void TearDown() override
    {
        GpMeshSetTriStripMethod(nullptr, nullptr);
        for (GpMaterial* m : materials_) {
            GpMaterialDestroy(m);
        }
        WorldTest::TearDown();
    }

    GpMaterial* Material(std::uint8_t alpha = 255)
    {
        GpMaterial* m = GpMaterialCreate();
        m->color.alpha = alpha;
        materials_.push_back(m);
        return m;
    }

    GpBuildMesh* Build(const std::vector<InputTri>& tris)
    {
        GpBuildMesh* mesh = GpBuildMeshCreate(0);
        EXPECT_NE(mesh, nullptr);
        for (const InputTri& t : tris) {
            EXPECT_NE(GpBuildMeshAddTriangle(mesh, t.material, t.v[0], t.v[1], t.v[2], t.matIndex, 0, 0, 0), nullptr);
        }
        return mesh;
    }

    // Checks that every mesh draws exactly its material's input triangles.
    static void ExpectCovers(const GpMeshHeader* header, const std::vector<InputTri>& input, bool strips,
                             bool keepWinding)
    {
        std::map<const GpMaterial*, std::vector<Tri>> expected;
        for (const InputTri& t : input) {
            expected[t.material].push_back(t.v);
        }
        ASSERT_EQ(header->numMeshes, expected.size()) << "one mesh per material";
        std::uint32_t total = 0;
        const GpMesh* meshes = GpMeshHeaderGetMeshes(header);
        for (std::uint32_t m = 0; m < header->numMeshes; ++m) {
            const GpMesh& mesh = meshes[m];
            total += mesh.numIndices;
            const std::vector<Tri> got =
                strips ? DecodeStrip(mesh.indices, mesh.numIndices) : DecodeList(mesh.indices, mesh.numIndices);
            ASSERT_TRUE(expected.count(mesh.material)) << "mesh " << m << " has a material no triangle had";
            EXPECT_EQ(Normalised(got, keepWinding), Normalised(expected[mesh.material], keepWinding)) << "mesh " << m;
        }
        EXPECT_EQ(header->totalIndicesInMesh, total);
    }

    std::vector<GpMaterial*> materials_;
};

// The triangles, all of one material.
std::vector<InputTri> OfMaterial(const std::vector<Tri>& tris, GpMaterial* material)
{
    std::vector<InputTri> input;
    for (const Tri& t : tris) {
        input.push_back({t, material, 0});
    }
    return input;
}

std::vector<std::uint16_t> Indices(const GpMeshHeader* header, int mesh = 0)
{
    const GpMesh& m = GpMeshHeaderGetMeshes(header)[mesh];
    return std::vector<std::uint16_t>(m.indices, m.indices + m.numIndices);
}

// Worked by hand through the greedy method: the triangle with the fewest
// free neighbours starts, its one free neighbour fixes the orientation, and
// strips that share no edge are joined by repeated indices so that each
// starts at an even position.
TEST_F(TriStrip, SmallCasesGiveTheStripsWorkedOutByHand)
{
    GpMaterial* a = Material();
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        std::vector<std::uint16_t> strip;
    };
    const Case cases[] = {
        {"a single triangle keeps its winding", {{0, 1, 2}}, {0, 1, 2}},
        {"an edge shared in opposite directions joins two triangles", {{0, 1, 2}, {2, 1, 3}}, {3, 2, 1, 0}},
        {"an edge shared in the same direction does not", {{0, 1, 2}, {1, 2, 3}}, {0, 1, 2, 1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<InputTri> input = OfMaterial(c.tris, a);
        GpMeshHeader* header = GpBuildMeshCreateMeshHeader(Build(input), 1);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->flags, gpMESHHEADERTRISTRIP);
        EXPECT_EQ(Indices(header), c.strip);
        ExpectCovers(header, input, true, true);
        GpMeshHeaderDestroy(header);
    }
}

// Four triangles without shared edges: each joined strip after the first
// starts at an even position, so every triangle keeps its winding; without
// keepWinding the same triangles are drawn, in any winding.
TEST_F(TriStrip, JoinedStripsKeepTheirWindingOnEvenPositions)
{
    GpMaterial* a = Material();
    const std::vector<InputTri> input = {
        {{0, 1, 2}, a, 0}, {{2, 3, 4}, a, 0}, {{4, 5, 6}, a, 0}, {{7, 8, 9}, a, 0}, {{9, 6, 10}, a, 0}};
    for (int keep = 0; keep < 2; ++keep) {
        SCOPED_TRACE(keep ? "keep winding" : "any winding");
        GpBuildMesh* build = Build(input);
        GpMeshHeader* header = GpBuildMeshGenerateGreedyTriStrip(build, 0, keep);
        GpBuildMeshDestroy(build);
        ASSERT_NE(header, nullptr);
        ExpectCovers(header, input, true, keep != 0);
        GpMeshHeaderDestroy(header);
    }
}

// Lists: a fan around one vertex can only place one triangle per run, so
// the order stays; triangles that share no vertex with the run so far join
// it, the earliest first.
TEST_F(TriStrip, ListsComeInVertexDisjointRuns)
{
    GpMaterial* a = Material();
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        std::vector<std::uint16_t> list;
    };
    const Case cases[] = {
        {"fan", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"two runs", {{0, 1, 2}, {2, 3, 4}, {5, 6, 7}, {1, 8, 9}}, {0, 1, 2, 5, 6, 7, 2, 3, 4, 1, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpMeshHeader* header = GpBuildMeshCreateMeshHeader(Build(OfMaterial(c.tris, a)), 0);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->flags, 0u);
        EXPECT_EQ(Indices(header), c.list);
        GpMeshHeaderDestroy(header);
    }
}

// Opaque materials' meshes come first whatever the material index; the
// same material at two list positions still makes one mesh.
TEST_F(TriStrip, MaterialsNeverShareAMeshAndOpaqueOnesComeFirst)
{
    GpMaterial* clear = Material(128);
    GpMaterial* solid = Material();
    const std::vector<InputTri> input = {
        {{0, 1, 2}, clear, 0}, {{2, 1, 3}, solid, 1}, {{3, 1, 4}, clear, 0}, {{4, 1, 5}, solid, 2}};
    for (std::uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags ? "strips" : "lists");
        GpMeshHeader* header = GpBuildMeshCreateMeshHeader(Build(input), flags);
        ASSERT_NE(header, nullptr);
        ExpectCovers(header, input, flags != 0, true);
        ASSERT_EQ(header->numMeshes, 2);
        EXPECT_EQ(GpMeshHeaderGetMeshes(header)[0].material, solid);
        EXPECT_EQ(GpMeshHeaderGetMeshes(header)[1].material, clear);
        GpMeshHeaderDestroy(header);
    }
}

TEST_F(TriStrip, AnEmptyBuildMeshGivesTheSharedEmptyHeader)
{
    GpMeshHeader* strips = GpBuildMeshCreateMeshHeader(GpBuildMeshCreate(4), 1);
    GpMeshHeader* lists = GpBuildMeshCreateMeshHeader(GpBuildMeshCreate(0), 0);
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(strips, lists);
    EXPECT_EQ(strips->numMeshes, 0);
    EXPECT_EQ(strips->totalIndicesInMesh, 0u);
    EXPECT_EQ(GpMeshHeaderDestroy(strips), 1); // left alone; the fixture checks for leaks
}

// A grid of quads (two triangles each, consistent winding) with two
// materials scattered over it and its triangles shuffled: every method must
// draw exactly the grid, each triangle in its winding where asked.
TEST_F(TriStrip, EveryMethodCoversAShuffledGrid)
{
    GpMaterial* first = Material();
    GpMaterial* second = Material();
    std::mt19937 random(12345);
    std::vector<InputTri> input;
    constexpr int kSide = 24;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const auto v = static_cast<std::uint16_t>(y * (kSide + 1) + x);
            const auto below = static_cast<std::uint16_t>(v + kSide + 1);
            GpMaterial* m = (random() % 3 == 0) ? second : first;
            const std::uint16_t index = m == first ? 0 : 1;
            input.push_back({{v, below, static_cast<std::uint16_t>(v + 1)}, m, index});
            input.push_back(
                {{static_cast<std::uint16_t>(v + 1), below, static_cast<std::uint16_t>(below + 1)}, m, index});
        }
    }
    std::shuffle(input.begin(), input.end(), random);
    struct Method {
        const char* name;
        GpMeshHeader* (*run)(GpBuildMesh*);
        bool keepWinding;
    };
    const Method methods[] = {
        {"default greedy", [](GpBuildMesh* b) { return GpBuildMeshGenerateDefaultTriStrip(b, nullptr); }, true},
        {"greedy with orientation trials", [](GpBuildMesh* b) { return GpBuildMeshGenerateGreedyTriStrip(b, 1, 1); },
         true},
        {"greedy, any winding", [](GpBuildMesh* b) { return GpBuildMeshGenerateGreedyTriStrip(b, 0, 0); }, false},
        {"cost", [](GpBuildMesh* b) { return GpBuildMeshGenerateCostTriStrip(b, nullptr); }, true},
        {"cost, any winding", [](GpBuildMesh* b) { return GpTriStripBuildCostMesh(b, nullptr, 0); }, false},
    };
    for (const Method& method : methods) {
        SCOPED_TRACE(method.name);
        GpBuildMesh* build = Build(input);
        GpMeshHeader* header = method.run(build);
        ASSERT_NE(header, nullptr);
        ExpectCovers(header, input, true, method.keepWinding);
        // A grid strips well: far fewer indices than a list would need.
        EXPECT_LT(header->totalIndicesInMesh, 3 * input.size() * 3 / 4);
        GpMeshHeaderDestroy(header);
        GpBuildMeshDestroy(build);
    }
}

// The strip method in force is the one the header builder runs.
TEST_F(TriStrip, TheSelectedStripMethodBuildsTheHeader)
{
    static int calls = 0;
    calls = 0;
    static int one = 1;
    GpMeshSetTriStripMethod(
        [](GpBuildMesh* b, void* data) {
            calls += *static_cast<int*>(data);
            return GpBuildMeshGenerateCostTriStrip(b, nullptr);
        },
        &one);
    GpMaterial* a = Material();
    const std::vector<InputTri> input = {{{0, 1, 2}, a, 0}};
    GpMeshHeader* header = GpBuildMeshCreateMeshHeader(Build(input), 1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(calls, 1);
    GpMeshHeaderDestroy(header);

    GpMeshSetTriStripMethod(nullptr, nullptr);
    GpTriStripMeshCallBack method = nullptr;
    GpMeshGetTriStripMethod(&method, nullptr);
    EXPECT_EQ(method, &GpBuildMeshGenerateDefaultTriStrip);
}

// Out of memory part-way: null with the error, the build mesh kept (the
// caller destroys it), nothing else left allocated.
TEST_F(TriStrip, RunningOutOfMemoryKeepsTheBuildMesh)
{
    GpMaterial* a = Material();
    std::vector<InputTri> input;
    for (std::uint16_t i = 0; i < 40; ++i) {
        input.push_back({{i, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 2)}, a, 0});
    }
    for (std::uint32_t flags : {0u, 1u}) {
        for (long fail = 0; fail < 12; ++fail) {
            SCOPED_TRACE(testing::Message() << (flags ? "strips" : "lists") << ", allocation " << fail << " fails");
            GpBuildMesh* build = Build(input);
            const long live = testMemory.live;
            testMemory.failAfter = fail;
            GpMeshHeader* header = GpBuildMeshCreateMeshHeader(build, flags);
            testMemory.failAfter = -1;
            if (header) {
                GpMeshHeaderDestroy(header);
                continue;
            }
            EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
            EXPECT_EQ(testMemory.live, live);
            EXPECT_EQ(build->numTriangles, input.size());
            GpBuildMeshDestroy(build);
        }
    }
}

} // namespace
