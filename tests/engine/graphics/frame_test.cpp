// Engine frames: lazy world matrices along chains of any depth, the
// hierarchy's links, names in the shared buffer and its compaction, local
// and world placement, and the render walk with its culling.
#include "engine/graphics/frame.h"

#include "engine/core/list.h"
#include "render/core/matrix.h"
#include "tests/render/core/math_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr float kHalfPi = 1.57079633f;

// ---- matrices written out here, independent of the engine's maths ------------

Matrix4 Mul(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}

Matrix4 Translation(float x, float y, float z)
{
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Rotation about +y by `angle` as the engine writes it: rows (c, 0, s),
// (0, 1, 0), (-s, 0, c), so the x axis turns to (c, 0, s).
Matrix4 RotationY(float angle, float x = 0, float y = 0, float z = 0)
{
    Matrix4 m = Translation(x, y, z);
    const float c = std::cos(angle), s = std::sin(angle);
    m.m[0][0] = c;
    m.m[0][2] = s;
    m.m[2][0] = -s;
    m.m[2][2] = c;
    return m;
}

GrV3d Position(const Matrix4& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

void ExpectV3(const GrV3d& got, const GrV3d& want, float eps, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

void ExpectMatrix(const Matrix4& got, const Matrix4& want, float eps, const std::string& what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got.m[r][c], want.m[r][c], eps) << what << " [" << r << "][" << c << "]";
}

bool Stale(const Frame* f) { return (f->flags & kFrameFlagStale) != 0; }

class Frames : public MathFixture {
protected:
    void SetUp() override
    {
        MathFixture::SetUp();
        ASSERT_NE(Frame_Open(), nullptr);
        Frame_CompactNames(); // no frames: the shared buffer starts empty
    }

    void TearDown() override
    {
        Frame_SetObjectRenderer(nullptr);
        Frame_Close();
        EXPECT_EQ(Frame_GetPool(), nullptr);
        MathFixture::TearDown();
    }

    // A chain of `count` frames below `top`; chain[0] is top's child.
    static std::vector<Frame*> Chain(Frame* top, int count)
    {
        std::vector<Frame*> chain;
        Frame* parent = top;
        for (int i = 0; i < count; ++i) {
            parent = Frame_Create(parent);
            chain.push_back(parent);
        }
        return chain;
    }
};

// ---- lazy world matrices ---------------------------------------------------------

// Twenty frames below a root, each turned and moved differently: every world
// matrix is the product of the locals from the frame up to the chain's top.
// Moving the top frame marks the whole chain stale; reading the bottom frame
// brings every frame of the chain up to date.
TEST_F(Frames, ChainOfTwentyFollowsItsTopAsTheMatrixProduct)
{
    Frame* root = Frame_Create(nullptr);
    const std::vector<Frame*> chain = Chain(root, 20);
    std::vector<Matrix4> locals;
    for (int i = 0; i < 20; ++i) {
        locals.push_back(RotationY(0.1f * static_cast<float>(i + 1), 1.0f, 0.5f * static_cast<float>(i), -0.25f));
        Frame_SetMatrix(chain[i], &locals[i]);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as built" : "after moving the top");
        for (Frame* f : chain) EXPECT_TRUE(Stale(f));
        GrV3d bottom{};
        Frame_GetWorldPosition(chain[19], &bottom);
        for (Frame* f : chain) EXPECT_FALSE(Stale(f)) << "the whole chain came up to date";
        Matrix4 expected = locals[0];
        for (int i = 0; i < 20; ++i) {
            if (i > 0) expected = Mul(locals[i], expected);
            Matrix4 got{};
            Frame_GetWorldMatrix(chain[i], &got);
            ExpectMatrix(got, expected, 1e-4f, "frame " + std::to_string(i));
        }
        ExpectV3(bottom, Position(expected), 1e-4f, "bottom position");
        locals[0] = Mul(RotationY(-0.7f), Translation(3, -2, 5));
        Frame_SetMatrix(chain[0], &locals[0]);
    }
    EXPECT_FALSE(Stale(root)) << "the root came up to date with its chain";
}

// A stale chain far deeper than any fixed stack: each frame moves by
// (0.5, 1, -0.25) from its parent, so frame i sits at (i + 1) times that
// (exact in floats).
TEST_F(Frames, DeepStaleChainComesUpToDate)
{
    constexpr int kDepth = 5000;
    Frame* root = Frame_Create(nullptr);
    const std::vector<Frame*> chain = Chain(root, kDepth);
    const GrV3d step = {0.5f, 1.0f, -0.25f};
    for (Frame* f : chain) Frame_SetPosition(f, &step);
    GrV3d got{};
    Frame_GetWorldPosition(chain.back(), &got);
    EXPECT_EQ(got.x, 0.5f * kDepth);
    EXPECT_EQ(got.y, 1.0f * kDepth);
    EXPECT_EQ(got.z, -0.25f * kDepth);
    Frame_GetWorldPosition(chain[999], &got);
    EXPECT_EQ(got.y, 1000.0f);

    // The render walk goes down the same depth.
    const GrV3d moved = {0, 0, 0};
    Frame_SetPosition(chain[0], &moved);
    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 1);
    EXPECT_FALSE(Stale(chain.back()));
    EXPECT_EQ(chain.back()->world.m[3][1], 1.0f * (kDepth - 1));
}

// A root's world matrix is its local matrix, whether the getters or the
// render walk bring it up to date; a frame that stops having a parent (taken
// off, or left by its parent's destruction) is placed by its own local
// matrix from then on. Each case reads a child at (0, 2, 0) below a parent
// at (10, 0, 0), both read once so that their world matrices are current,
// then changes the hierarchy and reads the child again.
TEST_F(Frames, RootsArePlacedByTheirLocalMatrix)
{
    enum class Change { MoveParent, RenderAfterMove, DetachChild, DestroyParent, ReparentToRoot };
    struct Case {
        Change change;
        const char* what;
        GrV3d child, parent; // world positions after the change
    };
    const Case cases[] = {
        {Change::MoveParent, "the root moved to (0, 0, -4)", {0, 2, -4}, {0, 0, -4}},
        {Change::RenderAfterMove, "the root moved and rendered", {0, 2, -4}, {0, 0, -4}},
        {Change::DetachChild, "the child taken off its parent", {0, 2, 0}, {10, 0, 0}},
        {Change::DestroyParent, "the parent destroyed", {0, 2, 0}, {0, 0, 0}},
        {Change::ReparentToRoot, "the child put under a root at (0, 5, 0)", {0, 7, 0}, {10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame* parent = Frame_Create(nullptr);
        const GrV3d p = {10, 0, 0}, t = {0, 2, 0};
        Frame_SetPosition(parent, &p);
        Frame* child = Frame_Create(parent);
        Frame_SetPosition(child, &t);
        GrV3d got{};
        Frame_GetWorldPosition(child, &got);
        ExpectV3(got, {10, 2, 0}, 0, "read before any render");
        EXPECT_FALSE(Stale(parent)) << "the root came up to date with its child";
        Frame_GetWorldPosition(parent, &got);
        ExpectV3(got, {10, 0, 0}, 0, "the root");

        Frame* other = nullptr;
        const GrV3d q = {0, 0, -4}, up = {0, 5, 0};
        switch (c.change) {
        case Change::MoveParent: Frame_SetPosition(parent, &q); break;
        case Change::RenderAfterMove:
            Frame_SetPosition(parent, &q);
            EXPECT_EQ(Frame_Render(nullptr, nullptr, parent), 1);
            break;
        case Change::DetachChild: Frame_Detach(child); break;
        case Change::DestroyParent: Frame_Destroy(&parent); break;
        case Change::ReparentToRoot:
            other = Frame_Create(nullptr);
            Frame_SetPosition(other, &up);
            Frame_SetParent(child, other);
            break;
        }
        Frame_GetWorldPosition(child, &got);
        ExpectV3(got, c.child, 0, "the child");
        if (parent != nullptr) {
            Frame_GetWorldPosition(parent, &got);
            ExpectV3(got, c.parent, 0, "the parent");
        }
        Frame_Destroy(&child);
        Frame_Destroy(&parent);
        Frame_Destroy(&other);
    }
}

// ---- the hierarchy ----------------------------------------------------------------

TEST_F(Frames, ChildListsAndDetaching)
{
    Frame* parent = Frame_Create(nullptr);
    Frame* a = Frame_Create(parent);
    Frame* b = Frame_Create(parent);
    Frame* c = Frame_Create(parent);
    // New children go to the head of the list.
    EXPECT_EQ(parent->firstChild, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->previous, b);
    EXPECT_EQ(Frame_GetParent(a), parent);

    Frame_Detach(b); // from the middle
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->previous, c);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(b->next, nullptr);
    Frame_Detach(c); // the first child
    EXPECT_EQ(parent->firstChild, a);
    EXPECT_EQ(a->previous, nullptr);

    // Reparenting marks the moved subtree stale.
    Frame* grandchild = Frame_Create(a);
    GrV3d ignored{};
    Frame_GetWorldPosition(grandchild, &ignored);
    EXPECT_FALSE(Stale(grandchild));
    Frame_SetParent(a, b);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(b->firstChild, a);
    EXPECT_TRUE(Stale(a));
    EXPECT_TRUE(Stale(grandchild));
    Frame_SetParent(a, nullptr);
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->firstChild, nullptr);
}

// Destroying a parent leaves its children alive, parentless and still
// linked as siblings; destroying one of them then unlinks it from the rest.
TEST_F(Frames, DestroyingAParentLeavesItsChildrenAsRoots)
{
    Frame* parent = Frame_Create(nullptr);
    Frame* a = Frame_Create(parent);
    Frame* b = Frame_Create(parent);
    Frame* c = Frame_Create(parent);
    Frame* below = Frame_Create(b);
    EXPECT_EQ(List_GetCount(Frame_GetPool()), 5u);
    Frame* handle = parent;
    Frame_Destroy(&handle);
    EXPECT_EQ(handle, nullptr);
    Frame_Destroy(&handle); // a cleared handle is only cleared
    Frame_Destroy(nullptr);
    EXPECT_EQ(List_GetCount(Frame_GetPool()), 4u);
    for (Frame* f : {a, b, c}) EXPECT_EQ(f->parent, nullptr);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(below->parent, b);

    EXPECT_EQ(Frame_DestroyHierarchy(b), 3u);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->previous, c);
    EXPECT_EQ(below->parent, nullptr);
}

void DetachAndCount(Frame* frame, void* data)
{
    Frame_Detach(frame);
    static_cast<std::vector<Frame*>*>(data)->push_back(frame);
}

// The callback may detach the frame it is given: the walk still reaches
// every frame of the subtree.
TEST_F(Frames, ForAllReachesEveryFrameWhileTheyAreDetached)
{
    Frame* root = Frame_Create(nullptr);
    Frame* a = Frame_Create(root);
    Frame* b = Frame_Create(root);
    Frame* a1 = Frame_Create(a);
    Frame* a2 = Frame_Create(a);
    std::vector<Frame*> seen;
    Frame_ForAll(root, DetachAndCount, &seen);
    const std::vector<Frame*> expected = {root, b, a, a2, a1};
    EXPECT_EQ(seen, expected);
    for (Frame* f : {a, b, a1, a2}) EXPECT_EQ(f->parent, nullptr);
}

TEST_F(Frames, CloseDestroysEveryFrame)
{
    Frame* root = Frame_Create(nullptr);
    Chain(root, 40);
    Frame_SetName(Frame_Create(root), "named");
    EXPECT_EQ(List_GetCount(Frame_GetPool()), 42u);
    Frame_Close();
    EXPECT_EQ(Frame_GetPool(), nullptr);
    EXPECT_EQ(Frame_Create(nullptr), nullptr) << "no pool, no frame";
    ASSERT_NE(Frame_Open(), nullptr);
}

// ---- names --------------------------------------------------------------------------

// Names hash without regard to case; a search is depth first in child-list
// order and takes the first match.
TEST_F(Frames, NamesAreFoundDepthFirstWithoutRegardToCase)
{
    Frame* root = Frame_Create(nullptr);
    Frame* a = Frame_Create(root);
    Frame* b = Frame_Create(root); // first in the list
    Frame* deep = Frame_Create(b);
    Frame_SetName(a, "Wheel");
    Frame_SetName(deep, "wheel");
    Frame_SetName(root, "Kart");
    struct Case {
        const char* name;
        Frame* from;
        Frame* expected;
    };
    const Case cases[] = {
        {"WHEEL", root, deep},                                               // b's subtree comes before a
        {"wheel", a, a},         {"kart", root, root}, {"kart", b, nullptr}, // only at or below the start
        {"", root, nullptr},                                                 // an empty name hashes to 0
        {"Axle", root, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(Frame_FindByName(c.from, c.name), c.expected) << c.name;

    char buffer[16];
    EXPECT_EQ(Frame_GetName(a, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "Wheel");
    Frame_SetName(a, nullptr);
    std::strcpy(buffer, "junk");
    EXPECT_EQ(Frame_GetName(a, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Frame_FindByName(root, "wheel"), deep);
    Frame_SetName(deep, "");
    EXPECT_EQ(Frame_GetName(deep, buffer, sizeof buffer), 1) << "named, with an empty text";
    EXPECT_EQ(Frame_FindByName(root, ""), nullptr);
}

// The buffer grows in steps of 1024 bytes, as many as a name needs; reading
// a name into a short buffer takes what fits and terminates it.
TEST_F(Frames, LongNamesFitAndShortBuffersAreRespected)
{
    Frame* f = Frame_Create(nullptr);
    Frame* g = Frame_Create(nullptr);
    const std::string longName(2500, 'x');
    Frame_SetName(f, "short");
    uint32_t capacity = 0;
    EXPECT_EQ(Frame_GetNameBufferUsed(&capacity), 6u);
    EXPECT_EQ(capacity, 1024u);
    Frame_SetName(g, longName.c_str());
    EXPECT_EQ(Frame_GetNameBufferUsed(&capacity), 6u + 2501u);
    EXPECT_EQ(capacity, 3072u);

    std::vector<char> buffer(3000, '#');
    EXPECT_EQ(Frame_GetName(g, buffer.data(), static_cast<uint32_t>(buffer.size())), 1);
    EXPECT_EQ(std::string(buffer.data()), longName);
    EXPECT_EQ(Frame_FindByName(g, longName.c_str()), g);
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(Frame_GetName(f, small, sizeof small), 1);
    EXPECT_STREQ(small, "sho");
    EXPECT_EQ(Frame_GetName(f, small, 0), 0) << "no room at all";
    EXPECT_EQ(small[0], 's');
}

// Each named destroy is counted; the 1002nd since the last compaction
// compacts the buffer, keeping every live frame's name (the dying frame's
// own included, as it is still alive then). Unnamed destroys do not count.
TEST_F(Frames, ManyNamedDestroysCompactTheNamesOnce)
{
    std::vector<Frame*> doomed, kept;
    for (int i = 0; i < 1002; ++i) {
        doomed.push_back(Frame_Create(nullptr));
        Frame_SetName(doomed.back(), ("gone" + std::to_string(i)).c_str());
    }
    uint32_t keptBytes = 0;
    for (int i = 0; i < 5; ++i) {
        kept.push_back(Frame_Create(nullptr));
        const std::string name = "Keeper" + std::to_string(i);
        Frame_SetName(kept.back(), name.c_str());
        keptBytes += static_cast<uint32_t>(name.size()) + 1;
    }
    Frame_SetName(kept[0], "Renamed0"); // the old text stays in the buffer
    keptBytes += 1;
    const uint32_t before = Frame_GetNameBufferUsed(nullptr);
    for (int i = 0; i < 50; ++i) Frame_DestroyHierarchy(Frame_Create(nullptr)); // unnamed: not counted
    for (int i = 0; i < 1001; ++i) Frame_DestroyHierarchy(doomed[i]);
    EXPECT_EQ(Frame_GetNameBufferUsed(nullptr), before) << "no compaction after 1001 named destroys";

    Frame_DestroyHierarchy(doomed[1001]);
    const uint32_t lastName = static_cast<uint32_t>(std::string("gone1001").size()) + 1;
    uint32_t capacity = 0;
    EXPECT_EQ(Frame_GetNameBufferUsed(&capacity), keptBytes + lastName);
    EXPECT_EQ(capacity, 1024u);
    char buffer[32];
    for (int i = 0; i < 5; ++i) {
        const std::string name = i == 0 ? "Renamed0" : "Keeper" + std::to_string(i);
        EXPECT_EQ(Frame_GetName(kept[i], buffer, sizeof buffer), 1);
        EXPECT_EQ(std::string(buffer), name);
        EXPECT_EQ(Frame_FindByName(kept[i], name.c_str()), kept[i]);
    }
    Frame_CompactNames();
    EXPECT_EQ(Frame_GetNameBufferUsed(nullptr), keptBytes);

    // The counter started again: 1001 more named destroys leave the buffer.
    const uint32_t settled = Frame_GetNameBufferUsed(nullptr);
    for (int i = 0; i < 1001; ++i) {
        Frame* f = Frame_Create(nullptr);
        Frame_SetName(f, "x");
        Frame_DestroyHierarchy(f);
    }
    EXPECT_EQ(Frame_GetNameBufferUsed(nullptr), settled + 2002u);
}

// ---- flags and opacity --------------------------------------------------------

TEST_F(Frames, OpacityOverridesTheWholeSubtree)
{
    Frame* root = Frame_Create(nullptr);
    Frame* child = Frame_Create(root);
    Frame* grandchild = Frame_Create(child);
    EXPECT_EQ(root->opacity, 255.0f);
    Frame_SetOpacity(grandchild, 0.2f);
    Frame_SetOpacity(root, 0.5f);
    for (Frame* f : {root, child, grandchild}) EXPECT_EQ(f->opacity, 127.5f);
    Frame_SetFlags(child, kFrameFlagSubtreeHidden | kFrameFlagSceneHidden, 1);
    Frame_SetObjectHidden(child, 1);
    EXPECT_EQ(child->flags & ~kFrameFlagStale, 1u | 8u | 16u);
    Frame_SetFlags(child, kFrameFlagSubtreeHidden, 0);
    Frame_SetObjectHidden(child, 0);
    EXPECT_EQ(child->flags & ~kFrameFlagStale, 16u);
}

// ---- local placement ----------------------------------------------------------

// Starting from a frame at (1, 2, 3): with the pre flag the transform
// applies in the frame's own space and the position stays; without it the
// position row is transformed too. A quarter turn about y takes (x, y, z) to
// (-z, y, x).
TEST_F(Frames, ScaleAndRotateBeforeOrAfterTheLocalMatrix)
{
    Frame* f = Frame_Create(nullptr);
    const GrV3d yAxis = {0, 3, 0}; // normalised by the rotation
    struct Case {
        const char* name;
        bool rotate;
        int32_t pre;
        Matrix4 expected;
    };
    Matrix4 scaledAfter = Translation(2, 6, 12);
    scaledAfter.m[0][0] = 2;
    scaledAfter.m[1][1] = 3;
    scaledAfter.m[2][2] = 4;
    Matrix4 scaledBefore = scaledAfter;
    scaledBefore.m[3][0] = 1;
    scaledBefore.m[3][1] = 2;
    scaledBefore.m[3][2] = 3;
    const Case cases[] = {
        {"scale after", false, 0, scaledAfter},
        {"scale before", false, 1, scaledBefore},
        {"rotate after", true, 0, RotationY(kHalfPi, -3, 2, 1)},
        {"rotate before", true, 1, RotationY(kHalfPi, 1, 2, 3)},
    };
    for (const Case& c : cases) {
        const Matrix4 start = Translation(1, 2, 3);
        Frame_SetMatrix(f, &start);
        GrV3d ignored{};
        Frame_GetWorldPosition(Frame_Create(f), &ignored);
        if (c.rotate)
            Frame_Rotate(f, &yAxis, kHalfPi, c.pre);
        else
            Frame_Scale(f, 2, 3, 4, c.pre);
        Matrix4 got{};
        Frame_GetMatrix(f, &got);
        ExpectMatrix(got, c.expected, 1e-5f, c.name);
        EXPECT_TRUE(Stale(f->firstChild)) << c.name;
    }
}

TEST_F(Frames, RotationAndOrientationKeepThePosition)
{
    Frame* f = Frame_Create(nullptr);
    const GrV3d p = {4, 5, 6};
    Frame_SetPosition(f, &p);
    Frame_Scale(f, 3, 3, 3, 1);
    const GrV3d yAxis = {0, 1, 0};
    Frame_SetRotation(f, &yAxis, kHalfPi);
    Matrix4 got{};
    Frame_CopyLocalMatrix(f, &got);
    ExpectMatrix(got, RotationY(kHalfPi, 4, 5, 6), 1e-6f, "rotation replaced, scale gone");

    // Looking along +x with an up hint leaning toward +x: right = hint x at
    // = (0, 0, -1), up = at x right = (0, 1, 0).
    const GrV3d at = {2, 0, 0}, upHint = {0.3f, 1, 0};
    Frame_SetOrientation(f, &at, &upHint);
    GrV3d gotAt{}, gotUp{};
    Frame_GetAxes(f, &gotAt, &gotUp);
    ExpectV3(gotAt, {1, 0, 0}, 1e-5f, "at");
    ExpectV3(gotUp, {0, 1, 0}, 1e-5f, "up");
    Frame_GetMatrix(f, &got);
    ExpectV3({got.m[0][0], got.m[0][1], got.m[0][2]}, {0, 0, -1}, 1e-5f, "right");
    ExpectV3(Position(got), p, 0, "position");
    Frame_GetAxes(f, nullptr, &gotUp); // either output may be left out
}

// ---- world placement ----------------------------------------------------------

// Under a parent turned a quarter about y, moved and scaled by 2: the world
// setters leave the frame at the world position and orientation asked for,
// its subtree stale and the frame itself current.
TEST_F(Frames, WorldSettersUnderATurnedScaledParent)
{
    Frame* root = Frame_Create(nullptr);
    Frame* parent = Frame_Create(root);
    Matrix4 parentLocal = RotationY(kHalfPi, 10, 0, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) parentLocal.m[r][c] *= 2.0f;
    Frame_SetMatrix(parent, &parentLocal);
    Frame* f = Frame_Create(parent);
    const GrV3d local = {1, 0, 0};
    Frame_SetPosition(f, &local);
    Frame* child = Frame_Create(f);

    GrV3d got{};
    Frame_GetWorldPosition(f, &got);
    ExpectV3(got, {10, 0, 2}, 1e-5f, "x axis turned to +z, doubled");

    const GrV3d target = {3, 4, 5};
    Frame_SetWorldPosition(f, &target);
    EXPECT_FALSE(Stale(f));
    EXPECT_TRUE(Stale(child));
    Frame_GetPosition(f, &got);
    ExpectV3(got, {2.5f, 2, 3.5f}, 1e-5f, "local position: (target - (10, 0, 0)) back through the parent");
    f->flags |= kFrameFlagStale; // force a recompute from the new local matrix
    Frame_GetWorldPosition(f, &got);
    ExpectV3(got, target, 1e-4f, "world position");

    const GrV3d at = {0, 0, -1}, up = {0, 1, 0};
    Frame_SetWorldOrientation(f, &at, &up);
    EXPECT_FALSE(Stale(f));
    f->flags |= kFrameFlagStale;
    GrV3d worldAt{}, worldUp{};
    Frame_GetWorldAxes(f, &worldAt, &worldUp);
    ExpectV3(worldAt, at, 1e-5f, "world at");
    ExpectV3(worldUp, up, 1e-5f, "world up");
    Frame_GetWorldPosition(f, &got);
    ExpectV3(got, target, 1e-4f, "position kept");

    // On a root the world is its parent space: the local placement is set.
    Frame_SetWorldPosition(root, &target);
    Frame_GetPosition(root, &got);
    ExpectV3(got, target, 0, "root");
}

// Points between frames: b at (0, 0, 5) turned a quarter about y (its x axis
// along world +z, its z axis along world -x), a at (1, 2, 3). a's origin
// seen from b: (1, 2, -2) taken along b's axes = (-2, 2, -1).
TEST_F(Frames, PointsBetweenFramesAndIntoTheWorld)
{
    Frame* root = Frame_Create(nullptr);
    Frame* a = Frame_Create(root);
    Frame* b = Frame_Create(root);
    const Matrix4 bLocal = RotationY(kHalfPi, 0, 0, 5);
    Frame_SetMatrix(b, &bLocal);
    const GrV3d aPos = {1, 2, 3};
    Frame_SetPosition(a, &aPos);

    GrV3d got{};
    Frame_GetPositionRelativeTo(a, b, &got);
    ExpectV3(got, {-2, 2, -1}, 1e-5f, "a seen from b");
    const GrV3d offset = {0, 0, 1};
    Frame_TransformPointBetween(a, b, &got, &offset);
    ExpectV3(got, {-1, 2, -1}, 1e-5f, "a point one along a's z, seen from b");
    const GrV3d onB = {1, 0, 0};
    Frame_TransformPointToWorld(b, &got, &onB);
    ExpectV3(got, {0, 0, 6}, 1e-5f, "b's x axis turned to +z");

    GrMatrix gr{};
    Frame_GetGrMatrix(b, &gr);
    ExpectV3(gr.right, {0, 0, 1}, 1e-6f, "right");
    ExpectV3(gr.up, {0, 1, 0}, 1e-6f, "up");
    ExpectV3(gr.at, {-1, 0, 0}, 1e-6f, "at");
    ExpectV3(gr.pos, {0, 0, 5}, 0, "pos");
}

// ---- the render walk ------------------------------------------------------------

struct Walk {
    std::vector<Frame*> drawn;
    std::vector<Frame*> cull; // frames whose objects report culled
};
Walk* g_walk;

int32_t RecordDraw(SubCamera*, Frame*, Mesh* object, Frame* frame)
{
    EXPECT_EQ(object, frame->object);
    EXPECT_FALSE(Stale(frame)) << "drawn with its world matrix up to date";
    g_walk->drawn.push_back(frame);
    for (Frame* f : g_walk->cull)
        if (f == frame) return 0;
    return 1;
}

// Every frame carries an object; objects of hidden frames are not drawn but
// their children are; a hidden subtree is skipped whole; a culled object
// marks its frame and hides its children for that walk.
TEST_F(Frames, RenderWalkDrawsSkipsAndCulls)
{
    Walk walk;
    g_walk = &walk;
    Frame_SetObjectRenderer(RecordDraw);
    static int objects[8];
    Frame* root = Frame_Create(nullptr);
    Frame* left = Frame_Create(root);
    Frame* leftLeaf = Frame_Create(left);
    Frame* middle = Frame_Create(root);
    Frame* middleLeaf = Frame_Create(middle);
    Frame* right = Frame_Create(root);
    Frame* rightLeaf = Frame_Create(right);
    int i = 0;
    for (Frame* f : {root, left, leftLeaf, middle, middleLeaf, right, rightLeaf})
        Frame_SetObject(f, reinterpret_cast<Mesh*>(&objects[i++]));
    const GrV3d up = {0, 1, 0};
    Frame_SetPosition(root, &up);
    Frame_SetPosition(rightLeaf, &up);

    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 1);
    EXPECT_EQ(walk.drawn, (std::vector<Frame*>{root, right, rightLeaf, middle, middleLeaf, left, leftLeaf}));
    EXPECT_EQ(rightLeaf->world.m[3][1], 2.0f) << "stale frames recomputed on the way";
    EXPECT_EQ(Frame_AnyCulled(root), 0);

    walk = {{}, {middle}};
    Frame_SetFlags(right, kFrameFlagSubtreeHidden, 1);
    Frame_SetObjectHidden(left, 1);
    Frame_SetFlags(leftLeaf, kFrameFlagSceneHidden, 1);
    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 1);
    EXPECT_EQ(walk.drawn, (std::vector<Frame*>{root, middle}));
    EXPECT_NE(middle->flags & kFrameFlagCulled, 0u);
    EXPECT_EQ(Frame_AnyCulled(root), 1);
    EXPECT_EQ(Frame_AnyCulled(left), 0);

    // Nothing culled now: the walk clears the mark it left last time.
    walk = {{}, {}};
    Frame_SetFlags(right, kFrameFlagSubtreeHidden, 0);
    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 1);
    EXPECT_EQ(walk.drawn, (std::vector<Frame*>{root, right, rightLeaf, middle, middleLeaf}));
    EXPECT_EQ(Frame_AnyCulled(root), 0);

    // The root itself culled or hidden.
    walk = {{}, {root}};
    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 0);
    EXPECT_EQ(walk.drawn, std::vector<Frame*>{root});
    Frame_SetFlags(root, kFrameFlagSubtreeHidden, 1);
    walk = {{}, {}};
    EXPECT_EQ(Frame_Render(nullptr, nullptr, root), 0);
    EXPECT_TRUE(walk.drawn.empty());
    EXPECT_EQ(Frame_Render(nullptr, nullptr, nullptr), 0);
}

// The walk's parent matrix at the root is the identity whatever lies above
// it, and frames without objects are walked through.
TEST_F(Frames, RenderWalkFromASubtreeUsesTheIdentityAbove)
{
    Frame* top = Frame_Create(nullptr);
    Frame* sub = Frame_Create(top);
    Frame* leaf = Frame_Create(sub);
    const GrV3d a = {5, 0, 0}, b = {0, 0, 7};
    Frame_SetPosition(top, &a);
    Frame_SetPosition(leaf, &b);
    EXPECT_EQ(Frame_Render(nullptr, nullptr, sub), 1);
    EXPECT_EQ(Position(leaf->world).x, 0.0f);
    EXPECT_EQ(Position(leaf->world).z, 7.0f);
    EXPECT_TRUE(Stale(top)) << "nothing above the walk's root is touched";
}

} // namespace
