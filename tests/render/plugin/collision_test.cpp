// The collision plugin: trees over random and grid meshes keep their
// invariants (bounds hold for every triangle below a branch, depth, leaves
// in order over a permutation of the triangles); line and sphere queries
// through the tree hit exactly the triangles the query without a tree hits;
// hand-placed hits report their distances; the data streams out and back;
// meshes the 16-bit map cannot index and corrupt streams are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "render/core/frame.h"
#include "render/plugin/collision.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "render/world/material.h"
#include "tests/render/world/world_fixture.h"

namespace {

// A small deterministic generator for the meshes and queries.
struct Lcg {
    std::uint32_t state;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
    std::uint32_t Index(std::uint32_t n)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

class Collision : public WorldTest {
protected:
    void RegisterPlugins() override
    {
        WorldTest::RegisterPlugins();
        ASSERT_EQ(GpCollisionPluginAttach(), 1);
    }

    void TearDown() override
    {
        for (GpAtomic* a : atomics_) {
            GpAtomicDestroy(a);
        }
        for (GpGeometry* g : geometries_) {
            GpGeometryDestroy(g);
        }
        for (GrFrame* f : frames_) {
            GrFrameDestroy(f);
        }
        WorldTest::TearDown();
    }

    GpGeometry* Mesh(const std::vector<GrV3d>& verts, const std::vector<std::array<std::uint16_t, 3>>& tris)
    {
        GpGeometry* g = GpGeometryCreate(static_cast<std::int32_t>(verts.size()),
                                         static_cast<std::int32_t>(tris.size()), gpGEOMETRYPOSITIONS);
        EXPECT_NE(g, nullptr);
        std::copy(verts.begin(), verts.end(), g->morphTarget[0].verts);
        for (std::size_t t = 0; t < tris.size(); ++t) {
            GpGeometryTriangleSetVertexIndices(g, static_cast<std::int32_t>(t), tris[t][0], tris[t][1], tris[t][2]);
        }
        GpGeometryCalcVertexBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
        geometries_.push_back(g);
        return g;
    }

    // Triangles with corners scattered in a 20-unit cube, some small, some long.
    GpGeometry* RandomMesh(std::uint32_t numTriangles, std::uint32_t seed)
    {
        Lcg r{seed};
        std::vector<GrV3d> verts;
        std::vector<std::array<std::uint16_t, 3>> tris;
        for (std::uint32_t t = 0; t < numTriangles; ++t) {
            const GrV3d c = {r.Next(-10, 10), r.Next(-10, 10), r.Next(-10, 10)};
            const float size = (t % 7 == 0) ? 8.0f : 1.0f;
            for (int k = 0; k < 3; ++k) {
                verts.push_back(GrV3d{c.x + r.Next(-size, size), c.y + r.Next(-size, size), c.z + r.Next(-size, size)});
            }
            const auto b = static_cast<std::uint16_t>(3 * t);
            tris.push_back({b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2)});
        }
        return Mesh(verts, tris);
    }

    // A height field over an n x n grid of unit cells with vertices at
    // integer x and y: split values fall on the grid lines.
    GpGeometry* Grid(int n)
    {
        std::vector<GrV3d> verts;
        std::vector<std::array<std::uint16_t, 3>> tris;
        for (int y = 0; y <= n; ++y) {
            for (int x = 0; x <= n; ++x) {
                verts.push_back(GrV3d{float(x), float(y), std::sin(0.7f * x) + std::cos(0.4f * y)});
            }
        }
        auto at = [n](int x, int y) { return static_cast<std::uint16_t>(y * (n + 1) + x); };
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                tris.push_back({at(x, y), at(x + 1, y), at(x, y + 1)});
                tris.push_back({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
            }
        }
        return Mesh(verts, tris);
    }

    GpAtomic* AtomicOf(GpGeometry* g, const GrMatrix* placement = nullptr)
    {
        GpAtomic* a = GpAtomicCreate();
        GpAtomicSetGeometry(a, g, 0);
        GrFrame* f = GrFrameCreate();
        if (placement) {
            *GrFrameGetMatrix(f) = *placement;
            GrFrameUpdateObjects(f);
        }
        GpAtomicSetFrame(a, f);
        frames_.push_back(f);
        atomics_.push_back(a);
        return a;
    }

    struct Hit {
        std::int32_t index;
        float distance;
    };

    static std::vector<Hit> Hits(GpAtomic* atomic, GpIntersection intersection)
    {
        std::vector<Hit> hits;
        EXPECT_EQ(GpCollisionGeometryForAllIntersections(
                      atomic, &intersection,
                      [](GpIntersection* i, GpCollisionTriangle* t, float d, void* data) {
                          static_cast<std::vector<Hit>*>(data)->push_back({t->index, d});
                          return i;
                      },
                      &hits),
                  atomic);
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.index < b.index; });
        return hits;
    }

    static std::vector<std::int32_t> Indices(const std::vector<Hit>& hits)
    {
        std::vector<std::int32_t> out;
        for (const Hit& h : hits) {
            out.push_back(h.index);
        }
        return out;
    }

    std::vector<GpAtomic*> atomics_;
    std::vector<GpGeometry*> geometries_;
    std::vector<GrFrame*> frames_;
};

// Every triangle below a branch's left child lies at or below its left
// value on the split axis, every one below the right child at or above its
// right value; the leaves tile the sorted positions; no path is longer
// than 32; the map is a permutation.
void CheckTree(const GpGeometry* g, const GpCollisionData* data)
{
    const GpCollTree* tree = data->tree;
    ASSERT_EQ(GpCollTreeValidate(tree, data->numTriangles), 1);
    std::vector<std::uint16_t> sorted(data->triangleMap, data->triangleMap + data->numTriangles);
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < data->numTriangles; ++i) {
        ASSERT_EQ(sorted[i], i) << "the map is a permutation";
    }
    auto coord = [](const GrV3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
    // The positions below a node.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint8_t, std::uint16_t)> span =
        [&](std::uint8_t type, std::uint16_t index) -> std::pair<std::uint32_t, std::uint32_t> {
        if (type == gpCOLLNODELEAF) {
            const GpCollLeafNode& l = tree->leafNodes[index];
            return {l.firstPolygon, l.firstPolygon + l.numPolygons};
        }
        const GpCollBranchNode& b = tree->branchNodes[index];
        return {span(b.leftType, b.leftNode).first, span(b.rightType, b.rightNode).second};
    };
    for (std::uint32_t i = 0; i + 1 < tree->numLeafNodes; ++i) {
        const GpCollBranchNode& b = tree->branchNodes[i];
        const int axis = b.type / 4;
        const auto [lf, ll] = span(b.leftType, b.leftNode);
        const auto [rf, rl] = span(b.rightType, b.rightNode);
        ASSERT_GT(ll, lf) << "a child without triangles";
        ASSERT_GT(rl, rf) << "a child without triangles";
        for (std::uint32_t k = lf; k < rl; ++k) {
            const GpTriangle& t = g->triangles[data->triangleMap[k]];
            for (std::uint16_t v : t.vertIndex) {
                const float c = coord(g->morphTarget[0].verts[v], axis);
                if (k < ll) {
                    ASSERT_LE(c, b.leftValue) << "branch " << i;
                } else {
                    ASSERT_GE(c, b.rightValue) << "branch " << i;
                }
            }
        }
    }
}

TEST_F(Collision, TreesKeepTheirInvariants)
{
    struct Case {
        std::uint32_t triangles;
        std::uint32_t seed;
    };
    for (const Case c : {Case{1, 1}, Case{3, 2}, Case{4, 3}, Case{57, 4}, Case{600, 5}, Case{4000, 6}}) {
        SCOPED_TRACE(c.triangles);
        GpGeometry* g = RandomMesh(c.triangles, c.seed);
        ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
        const GpCollisionData* data = GpCollisionGeometryGetData(g);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->numTriangles, c.triangles);
        CheckTree(g, data);
        if (c.triangles < 4) {
            EXPECT_EQ(data->tree->numLeafNodes, 1u);
            EXPECT_EQ(data->tree->branchNodes, nullptr);
        } else if (c.triangles >= 57) {
            EXPECT_GT(data->tree->numLeafNodes, c.triangles / 8) << "the tree splits";
        }
    }
    GpGeometry* grid = Grid(24);
    ASSERT_EQ(GpCollisionGeometryBuildData(grid), grid);
    CheckTree(grid, GpCollisionGeometryGetData(grid));
}

// Lines and spheres in world space against a placed atomic: the tree finds
// exactly what testing every triangle finds.
TEST_F(Collision, QueriesThroughTheTreeHitWhatEveryTriangleHits)
{
    GrMatrix placement{};
    const float a = 0.6f;
    placement.right = {std::cos(a), std::sin(a), 0};
    placement.up = {-std::sin(a), std::cos(a), 0};
    placement.at = {0, 0, 1};
    placement.pos = {3, -2, 1};
    struct Case {
        const char* what;
        std::function<GpGeometry*()> mesh;
        bool alongGridLines;
    };
    const Case cases[] = {
        {"random mesh", [&] { return RandomMesh(1500, 11); }, false},
        {"grid, lines on the split planes", [&] { return Grid(20); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpGeometry* g = c.mesh();
        GpAtomic* atomic = AtomicOf(g, c.alongGridLines ? nullptr : &placement);
        Lcg r{99};
        std::vector<GpIntersection> queries;
        for (int i = 0; i < 300; ++i) {
            GpIntersection q{};
            if (c.alongGridLines) {
                // Vertical lines and lines along x = k or y = k through the grid.
                q.type = gpINTERSECTLINE;
                const float k = static_cast<float>(r.Index(21));
                const float other = r.Next(0, 20);
                switch (i % 3) {
                case 0: q.t.line = {{k, other, 5}, {k, other, -5}}; break;
                case 1: q.t.line = {{k, -1, 3}, {k, 21, -3}}; break;
                default: q.t.line = {{-1, k, 3}, {21, k, -3}}; break;
                }
            } else if (i % 2 == 0) {
                q.type = gpINTERSECTLINE;
                q.t.line = {{r.Next(-15, 15), r.Next(-15, 15), r.Next(-15, 15)},
                            {r.Next(-15, 15), r.Next(-15, 15), r.Next(-15, 15)}};
            } else {
                q.type = gpINTERSECTSPHERE;
                q.t.sphere = {{r.Next(-12, 12), r.Next(-12, 12), r.Next(-12, 12)}, r.Next(0.2f, 3)};
            }
            queries.push_back(q);
        }
        std::vector<std::vector<std::int32_t>> without;
        std::size_t total = 0;
        for (const GpIntersection& q : queries) {
            without.push_back(Indices(Hits(atomic, q)));
            total += without.back().size();
        }
        EXPECT_GT(total, queries.size() / 2) << "the queries do hit";
        ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            EXPECT_EQ(Indices(Hits(atomic, queries[i])), without[i]) << "query " << i;
        }
    }
}

// A unit square in the plane z = 0 facing -z (two triangles), the atomic
// moved 4 along z: a line from z = 2 to z = 6 crosses it halfway; one from
// the back sees nothing; a sphere of radius 2 centred 1 in front of it
// reports 1 / 2 (its centre's height along the normal, in radii).
TEST_F(Collision, HandPlacedHitsReportTheirDistances)
{
    GpGeometry* g = Mesh({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    GrMatrix placement{};
    placement.right = {1, 0, 0};
    placement.up = {0, 1, 0};
    placement.at = {0, 0, 1};
    placement.pos = {0, 0, 4};
    GpAtomic* atomic = AtomicOf(g, &placement);
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "with the tree" : "every triangle");
        if (tree) {
            ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
        }
        GpIntersection line{gpINTERSECTLINE, {}};
        line.t.line = {{0.25f, 0.25f, 2}, {0.25f, 0.25f, 6}};
        std::vector<Hit> hits = Hits(atomic, line);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].index, 0);
        EXPECT_FLOAT_EQ(hits[0].distance, 0.5f);

        line.t.line = {{0.25f, 0.25f, 6}, {0.25f, 0.25f, 2}};
        EXPECT_TRUE(Hits(atomic, line).empty()) << "from the back";

        GpIntersection sphere{gpINTERSECTSPHERE, {}};
        sphere.t.sphere = {{0.5f, 0.5f, 3}, 2};
        hits = Hits(atomic, sphere);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_FLOAT_EQ(hits[0].distance, 0.5f);
        EXPECT_FLOAT_EQ(hits[1].distance, 0.5f);
    }
    // A callback returning null stops the query at the first triangle.
    GpIntersection sphere{gpINTERSECTSPHERE, {}};
    sphere.t.sphere = {{0.5f, 0.5f, 3}, 2};
    int calls = 0;
    GpCollisionGeometryForAllIntersections(
        atomic, &sphere,
        [](GpIntersection*, GpCollisionTriangle*, float, void* d) -> GpIntersection* {
            ++*static_cast<int*>(d);
            return nullptr;
        },
        &calls);
    EXPECT_EQ(calls, 1);
}

// The geometry's extension holds the whole data pointer: a post-processed
// geometry (vertices regrouped by material, triangles in their order) takes
// the source's data over, the source is left without any, and the line
// through the square's first triangle still finds triangle 0 halfway.
TEST_F(Collision, PostProcessingHandsTheDataOver)
{
    GpGeometry* g = Mesh({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
    GpMaterial* a = GpMaterialCreate();
    GpMaterial* b = GpMaterialCreate();
    GpGeometryTriangleSetMaterial(g, 0, b);
    GpGeometryTriangleSetMaterial(g, 1, a);
    ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
    const GpCollisionData* data = GpCollisionGeometryGetData(g);
    ASSERT_NE(data, nullptr);

    GpGeometry* h = GpGeometryPostProcess(g, 0);
    ASSERT_NE(h, nullptr);
    geometries_.push_back(h);
    EXPECT_EQ(GpCollisionGeometryGetData(h), data);
    EXPECT_EQ(GpCollisionGeometryGetData(g), nullptr);
    EXPECT_EQ(h->numVertices, 6) << "the shared corners split between the two materials";
    EXPECT_EQ(GpGeometryTriangleGetMaterial(h, 0), b);
    EXPECT_EQ(GpGeometryTriangleGetMaterial(h, 1), a);

    GrMatrix placement{};
    placement.right = {1, 0, 0};
    placement.up = {0, 1, 0};
    placement.at = {0, 0, 1};
    placement.pos = {0, 0, 4};
    GpAtomic* atomic = AtomicOf(h, &placement);
    GpIntersection line{gpINTERSECTLINE, {}};
    line.t.line = {{0.25f, 0.25f, 2}, {0.25f, 0.25f, 6}};
    const std::vector<Hit> hits = Hits(atomic, line);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].index, 0);
    EXPECT_FLOAT_EQ(hits[0].distance, 0.5f);
    GpMaterialDestroy(a);
    GpMaterialDestroy(b);
}

TEST_F(Collision, BadPrimitivesAreRefused)
{
    GpGeometry* g = Mesh({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}});
    GpAtomic* atomic = AtomicOf(g);
    auto none = [](GpIntersection* i, GpCollisionTriangle*, float, void*) { return i; };
    GpIntersection q{gpINTERSECTATOMIC, {}};
    q.t.atomic = nullptr;
    EXPECT_EQ(GpCollisionGeometryForAllIntersections(atomic, &q, none, nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, static_cast<std::int32_t>(0x80000016u));
    q.type = 2;
    EXPECT_EQ(GpCollisionGeometryForAllIntersections(atomic, &q, none, nullptr), nullptr);
    EXPECT_NE(TakeError().errorCode, grERRORNONE);
}

// The 16-bit map and leaf fields cannot index more than 65,535 triangles:
// such a geometry is refused and left without data.
TEST_F(Collision, MeshesBeyondTheMapsReachAreRefused)
{
    GpGeometry* g = GpGeometryCreate(3, 65536, gpGEOMETRYPOSITIONS);
    ASSERT_NE(g, nullptr);
    geometries_.push_back(g);
    for (std::int32_t t = 0; t < 65536; ++t) {
        GpGeometryTriangleSetVertexIndices(g, t, 0, 1, 2);
    }
    EXPECT_EQ(GpCollisionGeometryBuildData(g), nullptr);
    EXPECT_EQ(GpCollisionGeometryGetData(g), nullptr);
    EXPECT_NE(TakeError().errorCode, grERRORNONE);
}

// The data travels with the geometry: its chunk has the size
// 20 x leaves - 16 + 8 + 4 x triangles and reads back node for node.
TEST_F(Collision, DataStreamsWithTheGeometry)
{
    for (std::uint32_t n : {2u, 300u}) {
        SCOPED_TRACE(n);
        GpGeometry* g = RandomMesh(n, 7 + n);
        ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
        const GpCollisionData* was = GpCollisionGeometryGetData(g);
        const std::vector<std::uint8_t> bytes =
            WriteToMemory([&](GrStream* s) { return GpGeometryStreamWrite(g, s) != nullptr; });
        const std::vector<std::size_t> chunks = FindChunks(bytes, gpCOLLISIONPLUGINID);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(WordAt(bytes, chunks[0] + 4), 20 * was->tree->numLeafNodes - 16 + 8 + 4 * n);

        GpGeometry* h = ReadFromMemory(bytes, [](GrStream* s) {
            EXPECT_TRUE(GrChunkFind(s, grCHUNKGEOMETRY, nullptr, nullptr));
            return GpGeometryStreamRead(s);
        });
        ASSERT_NE(h, nullptr);
        geometries_.push_back(h);
        const GpCollisionData* now = GpCollisionGeometryGetData(h);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->flags, gpCOLLISIONDATATREEINBLOCK);
        ASSERT_EQ(now->tree->numLeafNodes, was->tree->numLeafNodes);
        ASSERT_EQ(now->numTriangles, n);
        EXPECT_TRUE(std::equal(now->triangleMap, now->triangleMap + n, was->triangleMap));
        for (std::uint32_t i = 0; i + 1 < now->tree->numLeafNodes; ++i) {
            EXPECT_EQ(std::memcmp(&now->tree->branchNodes[i], &was->tree->branchNodes[i], 16), 0) << "branch " << i;
        }
        for (std::uint32_t i = 0; i < now->tree->numLeafNodes; ++i) {
            EXPECT_EQ(now->tree->leafNodes[i].firstPolygon, was->tree->leafNodes[i].firstPolygon);
            EXPECT_EQ(now->tree->leafNodes[i].numPolygons, was->tree->leafNodes[i].numPolygons);
        }
    }
}

// Corrupt data (links out of range or in a loop, leaves out of order, map
// entries past the triangles, counts that disagree with the chunk) fails
// the read without crashing.
TEST_F(Collision, CorruptDataIsRefused)
{
    GpGeometry* g = RandomMesh(40, 3);
    ASSERT_EQ(GpCollisionGeometryBuildData(g), g);
    const std::vector<std::uint8_t> good =
        WriteToMemory([&](GrStream* s) { return GpGeometryStreamWrite(g, s) != nullptr; });
    const std::size_t chunk = FindChunks(good, gpCOLLISIONPLUGINID).at(0) + 12;
    const std::uint32_t leaves = WordAt(good, chunk);
    ASSERT_GT(leaves, 2u);
    const std::size_t branches = chunk + 8;
    const std::size_t leafWords = branches + 16 * (leaves - 1);
    const std::size_t map = leafWords + 4 * leaves;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"more leaves than the chunk holds", chunk, leaves + 1},
        {"more triangles than the geometry", chunk + 4, 41},
        {"a branch link out of range", branches + 4, (WordAt(good, branches + 4) & 0xFFFF0000u) | 0xFFFF},
        {"a branch linking back to the root", branches + 4, (0u << 16) | (WordAt(good, branches + 4) & 0xFFFF)},
        {"a leaf out of order", leafWords, (WordAt(good, leafWords) & 0xFFFF0000u) | 7},
        {"a map entry past the triangles", map, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        if (c.at == branches + 4 && std::string(c.what).find("root") != std::string::npos) {
            // Make the left child of the root a branch pointing at branch 0.
            PutWord(bad, branches, (WordAt(bad, branches) & 0xFFFF00FFu) | (gpCOLLNODEBRANCH << 8));
        }
        PutWord(bad, c.at, c.word);
        GpGeometry* h = ReadFromMemory(bad, [](GrStream* s) {
            EXPECT_TRUE(GrChunkFind(s, grCHUNKGEOMETRY, nullptr, nullptr));
            return GpGeometryStreamRead(s);
        });
        EXPECT_EQ(h, nullptr);
        if (h) {
            GpGeometryDestroy(h);
        }
        TakeError();
    }
}

} // namespace
