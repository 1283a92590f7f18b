// The machine's walkers on hand-assembled codes.  Every code here has offset
// 0 and scale 65536, so one shape unit is one root cell and a plane byte b
// stands at x = b at the root level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "physics/base/system.h"
#include "physics/bvm/bvmmachine.h"
#include "physics/geometry/geometry.h"
#include "tests/physics/base/capture.h"

namespace {

phBvmCode* assemble(const std::vector<uint8_t>& body, float scale = 65536.0f)
{
    phBvmCodeBuffer buf;
    buf.raw(body.data(), static_cast<uint32_t>(body.size()));
    const float off[3] = {0, 0, 0};
    return buf.finish(off, scale);
}

struct Code {
    explicit Code(const std::vector<uint8_t>& body) : code(assemble(body)) {}
    ~Code() { phBvmFreeCode(code); }
    phBvmCode* code;
};

std::vector<uint32_t> keys(const phArray<phBvmCollectedKey>& a)
{
    std::vector<uint32_t> k;
    for (int32_t i = 0; i < a.size; ++i) k.push_back(a.data[i].key);
    return k;
}

// Axis-aligned box query from its corners.
std::vector<uint32_t> boxKeys(const phBvmCode* code, float x0, float y0, float z0, float x1, float y1, float z1)
{
    phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2}};
    const float h[3] = {(x1 - x0) / 2, (y1 - y0) / 2, (z1 - z0) / 2};
    phArray<phBvmCollectedKey> out;
    phBvmBoxQuery().collectKeys(code, t, h, nullptr, &out);
    return keys(out);
}

class BvmMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        phInstallStreamFactory(phNew<CaptureFactory>(MEMCLASS_DEFAULT, &out, &err));
        phBaseSystem::init();
        out.clear();
    }
    void TearDown() override { phBaseSystem::quit(); }
    std::string out, err;
};

using Keys = std::vector<uint32_t>;

TEST_F(BvmMachine, BoxQueriesFollowEachSplitFormToTheRightChildren)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        float x0, x1;
        Keys expected;
    };
    // Left child: x below 10 (L = 10, exclusive cell), right child: x from 12.
    const std::vector<uint8_t> split = {0x10, 10, 12, 1, 0x31, 0x32};
    const std::vector<uint8_t> single = {0x20, 10, 1, 0x31, 0x32};                 // left cells <= 10, right >= 10
    const std::vector<uint8_t> longSplit = {0x23, 10, 12, 0, 1, 0, 0, 0x32, 0x31}; // left at +1, right at +0
    const std::vector<Case> cases = {
        {"split: left only", split, 2, 3, {1}},
        {"split: right only", split, 20, 30, {2}},
        {"split: box up to cell 11 misses right", split, 2, 11.5f, {1}},
        {"split: box from cell 10 misses left", split, 10, 13, {2}},
        {"split: both, left first", split, 9, 12, {1, 2}},
        {"single: left", single, 2, 9.5f, {1}},
        {"single: right", single, 11, 12, {2}},
        {"single: on the plane", single, 10, 10.5f, {1, 2}},
        {"long: left", longSplit, 0, 1, {1}},
        {"long: right", longSplit, 13, 14, {2}},
        {"long: both", longSplit, 5, 14, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code(c.body);
        EXPECT_EQ(boxKeys(code.code, c.x0, 1, 1, c.x1, 2, 2), c.expected);
    }
    EXPECT_EQ(err, "");
}

TEST_F(BvmMachine, FrameInstructionsChangeOnlyTheirSubtree)
{
    // Split on y; the left subtree sets base += 40 and property 0 := 7 and
    // ends in terminal 2 (key 42, property 7); the right subtree's terminal 3
    // still sees base 0 and property 0.  Base = 0x01000000 then id 5 in a
    // third level under the right child.
    const std::vector<uint8_t> body = {0x11, 10,   10,   5,              // split y, right at +5
                                       0x09, 40,   0x60, 7, 0x32,        // left: base += 40, property 7, terminal 2
                                       0x10, 10,   10,   1,              // right: split x
                                       0x33,                             // terminal 3
                                       0x0B, 0x01, 0,    0, 0,    0x35}; // base = 2^24, terminal 5
    Code code(body);
    phArray<phBvmCollectedKey> got;
    phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {10, 10, 10}};
    const float h[3] = {20, 20, 20};
    phBvmBoxQuery().collectKeys(code.code, t, h, nullptr, &got);
    ASSERT_EQ(got.size, 3);
    EXPECT_EQ(got.data[0].key, 42u);
    EXPECT_EQ(got.data[0].property0, 7u);
    EXPECT_EQ(got.data[1].key, 3u);
    EXPECT_EQ(got.data[1].property0, 0u);
    EXPECT_EQ(got.data[2].key, 0x01000005u);
}

TEST_F(BvmMachine, RescaleAndBoundsRefineTheGrid)
{
    // Rescale by 4 bits into the block at root cell (8, 0, 0): cells are now
    // 1/16 unit wide and start at x = 8.  Bound x to cells [16, 32) = x in
    // [9, 10), then terminal 0.  A 24-bit bound on y for [0, 2) units in a
    // second terminal on the right of a split at x = 8 + 40/16 = 10.5.
    const std::vector<uint8_t> body = {0x04, 8,  0,  0,    // rescale +4 bits at (8, 0, 0)
                                       0x10, 40, 40, 4,    // split x at 10.5
                                       0x26, 16, 32, 0x30, // left: bound x [9, 10), terminal 0
                                       0x2A, 0,  0,  0,
                                       0x02, 0,  0,  0x31}; // right: bound y [0, 2) in 24-bit units, terminal 1
    Code code(body);
    EXPECT_EQ(boxKeys(code.code, 9.2f, 1, 1, 9.3f, 1.5f, 1.5f), Keys{0});
    EXPECT_EQ(boxKeys(code.code, 8.2f, 1, 1, 8.8f, 1.5f, 1.5f), Keys{}); // below the bound
    EXPECT_EQ(boxKeys(code.code, 11.f, 1, 1, 12.f, 1.5f, 1.5f), Keys{1});
    EXPECT_EQ(boxKeys(code.code, 11.f, 3, 1, 12.f, 4.f, 1.5f), Keys{}); // above the 24-bit bound
    EXPECT_EQ(boxKeys(code.code, 9.5f, 1, 1, 11.f, 1.5f, 1.5f), (Keys{0, 1}));
    EXPECT_EQ(err, "");
}

TEST_F(BvmMachine, DiagonalSplitsSeparateAlongTheirDirection)
{
    // Direction 7 (x + y): left child where x + y <= 2 * 10, right where
    // x + y >= 2 * 12.
    Code code({0x17, 10, 12, 1, 0x31, 0x32});
    EXPECT_EQ(boxKeys(code.code, 1, 1, 0, 2, 2, 1), Keys{1});
    EXPECT_EQ(boxKeys(code.code, 20, 20, 0, 21, 21, 1), Keys{2});
    EXPECT_EQ(boxKeys(code.code, 10, 10, 0, 12, 12, 1), (Keys{1, 2}));
    // Direction 8 (x - y + 255): right needs x - y >= 2 * 130 - 255 = 5.
    Code minus({0x18, 126, 130, 1, 0x31, 0x32});
    EXPECT_EQ(boxKeys(minus.code, 40, 1, 0, 41, 2, 1), Keys{2});
    EXPECT_EQ(boxKeys(minus.code, 1, 40, 0, 2, 41, 1), Keys{1});
}

TEST_F(BvmMachine, UnknownCommandIsReportedAndEndsOnlyItsSubtree)
{
    Code code({0x10, 10, 10, 1, 0x7A, 0x32});
    EXPECT_EQ(boxKeys(code.code, 0, 0, 0, 30, 30, 30), Keys{2});
    EXPECT_EQ(err, "unknown command 122\n");
    err.clear();
    // The 32-bit jump and terminal are not walked either.
    Code wide({0x10, 10, 10, 5, 0x08, 0, 0, 0, 0, 0x53, 0, 0, 0, 1});
    EXPECT_EQ(boxKeys(wide.code, 0, 0, 0, 30, 30, 30), Keys{});
    EXPECT_EQ(err, "unknown command 8\nunknown command 83\n");
}

TEST_F(BvmMachine, BrokenCodeIsNeverWalkedOutOfBounds)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    };
    // A chain of splits whose two children are the same next split: without a
    // bound the walk would visit 2^60 terminals.
    std::vector<uint8_t> dag;
    for (int i = 0; i < 60; ++i) dag.insert(dag.end(), {0x20, 10, 0});
    dag.push_back(0x31);
    const std::vector<Case> cases = {
        {"truncated split", {0x10, 10, 10}},
        {"right child past the end", {0x10, 10, 10, 200, 0x31}},
        {"jump past the end", {0x07, 0xFF, 0xFF, 0xFF}},
        {"path without terminal", {0x26, 0, 255, 0x27, 0, 255}},
        {"too many rescales", {0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x31}},
        {"shared children", dag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code(c.body);
        phArray<phBvmCollectedKey> got;
        phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {10, 10, 10}};
        const float h[3] = {20, 20, 20};
        phBvmBoxQuery().collectKeys(code.code, t, h, nullptr, &got);
        EXPECT_LE(got.size, static_cast<int32_t>(c.body.size()));
        const float sphere[4] = {10, 10, 10, 20};
        phBvmSphereQuery().collectKeys(code.code, sphere, &got);
        const float s[3] = {0, 0, 0}, e[3] = {30, 30, 30};
        phBvmShortRayCast().collectKeys(code.code, s, e, 0.0f, &got);
        EXPECT_LE(got.size, 3 * static_cast<int32_t>(c.body.size()));
        EXPECT_NE(err, "");
        // The long ray decodes splits and bounds on its own path: it too stops
        // at the broken instruction (a triangle across the diagonal of the
        // cube is what it may find on the way).
        err.clear();
        phGeometry mesh;
        const phVector4 v[3] = {{0, 0, 30}, {30, 0, 0}, {0, 30, 0}};
        const uint16_t tri[3] = {0, 1, 2};
        mesh.appendVertices(v, 3);
        mesh.appendTriangles(tri, 1);
        phBvmRayHit hit;
        phBvmLongRayCast().cast(&mesh, code.code, phVector4(0, 0, 0), phVector4(30, 30, 30), &hit);
        EXPECT_NE(err, "");
        err.clear();
    }
}

TEST_F(BvmMachine, AnyHitStopsAtTheFirstTerminal)
{
    Code code({0x26, 0, 30, 0x10, 10, 12, 1, 0x31, 0x32});
    phBvmBoxTransform t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    const float h[3] = {0.5f, 0.5f, 0.5f};
    const float far = 0.0f;
    t.translation[0] = 5;
    EXPECT_TRUE(phBvmBoxQuery().anyHit(code.code, t, h, &far));
    t.translation[0] = -50;
    EXPECT_FALSE(phBvmBoxQuery().anyHit(code.code, t, h, &far));
    // The tolerance grows the box: 0.5 + 50 reaches cell 0 from -50.
    const float grow = 50.0f;
    EXPECT_TRUE(phBvmBoxQuery().anyHit(code.code, t, h, &grow));
}

TEST_F(BvmMachine, SphereAndShortRayPruneWithTheirRadius)
{
    Code code({0x10, 10, 20, 1, 0x31, 0x32});
    auto sphere = [&](float x, float r) {
        phArray<phBvmCollectedKey> got;
        const float s[4] = {x, 5, 5, r};
        phBvmSphereQuery().collectKeys(code.code, s, &got);
        return keys(got);
    };
    EXPECT_EQ(sphere(2, 1), Keys{1});
    EXPECT_EQ(sphere(30, 1), Keys{2});
    EXPECT_EQ(sphere(15, 10), (Keys{1, 2}));
    auto ray = [&](float x0, float x1, float r) {
        phArray<phBvmCollectedKey> got;
        const float s[3] = {x0, 5, 5}, e[3] = {x1, 5, 5};
        phBvmShortRayCast().collectKeys(code.code, s, e, r, &got);
        return keys(got);
    };
    EXPECT_EQ(ray(1, 5, 0), Keys{1});
    EXPECT_EQ(ray(25, 40, 0), Keys{2});
    EXPECT_EQ(ray(1, 40, 0), (Keys{1, 2}));   // endpoints on both sides
    EXPECT_EQ(ray(25, 40, 16), (Keys{1, 2})); // thick enough to reach the left child
}

TEST_F(BvmMachine, LongRayReadsEveryInstructionForm)
{
    // Every triangle of the mesh is the same one, facing x at x = 3, so the
    // key reported is the first terminal the walk reaches: it shows which
    // operand bytes the walk read and which child it went to first.  Rays
    // along x at y = z = 2, forwards (crossing at 3/40) and backwards (37/40).
    const uint32_t triangles = 0x010205;
    phGeometry mesh;
    const phVector4 v[3] = {{3, 0, 0}, {3, 10, 0}, {3, 0, 10}};
    mesh.appendVertices(v, 3);
    std::vector<uint16_t> tris;
    for (uint32_t i = 0; i < triangles; ++i) tris.insert(tris.end(), {0, 1, 2});
    mesh.appendTriangles(tris.data(), triangles);
    const auto padded = [](std::vector<uint8_t> head, size_t pad, std::vector<uint8_t> tail) {
        head.insert(head.end(), pad, 0xFF); // never read
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    constexpr int64_t kMiss = -1;
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        int64_t forward, backward; // key reported, or kMiss
    };
    const std::vector<Case> cases = {
        {"u8 jump", {0x05, 2, 0xFF, 0xFF, 0x31}, 1, 1},
        {"u16 jump", padded({0x06, 0x01, 0x02}, 0x0102, {0x31}), 1, 1},
        {"u24 jump", padded({0x07, 0x01, 0x00, 0x02}, 0x010002, {0x31}), 1, 1},
        {"u8 base", {0x09, 5, 0x31}, 6, 6},
        {"u16 base", {0x0A, 0x01, 0x02, 0x31}, 0x0103, 0x0103},
        {"u32 base replaces an addition", {0x09, 7, 0x0B, 0x00, 0x01, 0x02, 0x03, 0x31}, 0x010204, 0x010204},
        {"u8 terminal", {0x50, 0x21}, 0x21, 0x21},
        {"u16 terminal", {0x51, 0x01, 0x02}, 0x0102, 0x0102},
        {"u24 terminal", {0x52, 0x01, 0x02, 0x03}, 0x010203, 0x010203},
        {"axis split, nearer child first", {0x10, 20, 20, 1, 0x31, 0x32}, 1, 2},
        {"diagonal split", {0x17, 10, 12, 1, 0x31, 0x32}, 1, 2},
        {"single plane", {0x20, 20, 1, 0x31, 0x32}, 1, 2},
        {"long split, children at +1 and +258",
         padded({0x23, 20, 20, 0x00, 0x01, 0x01, 0x02, 0xFF, 0x31}, 0x0102 - 2, {0x32}), 1, 2},
        // One more bit: cells of 1/2 unit from y = 1; cells [4, 6) are y in
        // [3, 4), cells [0, 4) y in [1, 3).
        {"rescale, bound beside the ray", {0x01, 0, 1, 0, 0x27, 4, 6, 0x31}, kMiss, kMiss},
        {"rescale, bound around the ray", {0x01, 0, 1, 0, 0x27, 0, 4, 0x31}, 1, 1},
        {"24-bit bound beside the ray", {0x2A, 0, 0, 0, 0x01, 0, 0, 0x31}, kMiss, kMiss},
        {"24-bit bound around the ray", {0x2A, 0x01, 0, 0, 0x03, 0, 0, 0x31}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code(c.body);
        for (const bool forward : {true, false}) {
            const phVector4 a(0, 2, 2), b(40, 2, 2);
            phBvmRayHit hit;
            const bool any = phBvmLongRayCast().cast(&mesh, code.code, forward ? a : b, forward ? b : a, &hit);
            const int64_t expected = forward ? c.forward : c.backward;
            EXPECT_EQ(any, expected != kMiss) << (forward ? "forwards" : "backwards");
            if (any && expected != kMiss) {
                EXPECT_EQ(hit.key, expected) << (forward ? "forwards" : "backwards");
                EXPECT_FLOAT_EQ(hit.fraction, forward ? 3.0f / 40 : 37.0f / 40);
            }
        }
        EXPECT_EQ(err, "");
        err.clear();
    }
}

TEST_F(BvmMachine, LongRayKeepsTheNearestOfTwoCrossedTriangles)
{
    // Two triangles facing x at x = 3 (key 0, left of the split) and x = 30
    // (key 1, right).  Rays both ways must report the nearer one.
    phGeometry mesh;
    const phVector4 v[6] = {{3, 0, 0}, {3, 10, 0}, {3, 0, 10}, {30, 0, 0}, {30, 10, 0}, {30, 0, 10}};
    const uint16_t tris[6] = {0, 1, 2, 3, 4, 5};
    mesh.appendVertices(v, 6);
    mesh.appendTriangles(tris, 2);
    Code code({0x10, 4, 29, 1, 0x30, 0x31});
    struct Case {
        phVector4 start, end;
        bool hit;
        uint32_t key;
        float fraction;
    };
    const Case cases[] = {
        {{0, 2, 2}, {40, 2, 2}, true, 0, 3.0f / 40},
        {{40, 2, 2}, {0, 2, 2}, true, 1, 10.0f / 40},
        {{10, 2, 2}, {40, 2, 2}, true, 1, 20.0f / 30},
        {{10, 2, 2}, {20, 2, 2}, false, 0, 3.40282347e38f}, // between them
        {{0, 9, 9}, {40, 9, 9}, false, 0, 3.40282347e38f},  // beside both triangles
    };
    for (const Case& c : cases) {
        phBvmRayHit hit;
        hit.fraction = 0.5f;
        EXPECT_EQ(phBvmLongRayCast().cast(&mesh, code.code, c.start, c.end, &hit), c.hit);
        EXPECT_FLOAT_EQ(hit.fraction, c.fraction);
        if (c.hit) {
            EXPECT_EQ(hit.key, c.key);
            EXPECT_NEAR(hit.point[0], c.key == 0 ? 3.0f : 30.0f, 1e-4f);
            EXPECT_NEAR(hit.normal[0], 100.0f, 1e-3f); // (0,10,0) x (0,0,10)
        }
    }
}

} // namespace
