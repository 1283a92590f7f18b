// Frame hierarchies, marking and synchronisation.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/engine.h"
#include "render/core/frame.h"
#include "tests/render/core/math_fixture.h"

namespace {

// Absolute tolerance per component. The quarter turn goes through float trigonometry, so a zero
// may come back as a tiny residue. Floats near 10 lie about 1e-6 apart, which leaves several steps
// of rounding room.
constexpr float kEps = 1e-5f;

// A failure is reported at a line inside this helper, so `what` has to tell which caller's vector
// was wrong.
void ExpectV3(const GrV3d& got, const GrV3d& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, kEps) << what;
    EXPECT_NEAR(got.y, want.y, kEps) << what;
    EXPECT_NEAR(got.z, want.z, kEps) << what;
}

// Entries of the engine's dirty-frame list, in order.
std::vector<GrFrame*> DirtyRoots()
{
    std::vector<GrFrame*> roots;
    const GrLink* head = &grEngineInstance->dirtyFrameList;
    // The list is circular and ends at its own head. The head is a bare link in the engine, not
    // part of a frame, so it must not reach the conversion below.
    for (GrLink* link = head->next; link != head; link = link->next) {
        // The link is embedded in the frame; stepping back by its offset gives the frame's start.
        roots.push_back(
            reinterpret_cast<GrFrame*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(GrFrame, inDirtyListLink)));
    }
    return roots;
}

// Siblings form a null-terminated chain through `next`, unlike the circular lists of dirty frames
// and attached objects.
std::vector<GrFrame*> Children(const GrFrame* frame)
{
    std::vector<GrFrame*> children;
    for (GrFrame* c = frame->child; c; c = c->next) children.push_back(c);
    return children;
}

// An object hung on a frame that counts its sync callbacks.
struct Watcher {
    GrObjectHasFrame head; // first, so the callback can find the watcher
    int syncs = 0;
};

GrObjectHasFrame* CountSync(GrObjectHasFrame* object)
{
    ++reinterpret_cast<Watcher*>(object)->syncs;
    return object;
}

Watcher MakeWatcher()
{
    Watcher w{};
    w.head.lFrame = {&w.head.lFrame, &w.head.lFrame};
    w.head.sync = CountSync;
    return w;
}

// The product the library's default hook computes, with a counter.
int gMultiplies = 0;
// Vectors are rows, so `a` applies first and `b` second. Axes are only turned by `b`, while the
// position also gets its translation. `out` must not be `b`, whose axes are read again after
// out->right has been written.
void CountingMultiply(GrMatrix* out, const GrMatrix* a, const GrMatrix* b)
{
    ++gMultiplies;
    auto rot = [&](const GrV3d& v) {
        return GrV3d{v.x * b->right.x + v.y * b->up.x + v.z * b->at.x, v.x * b->right.y + v.y * b->up.y + v.z * b->at.y,
                     v.x * b->right.z + v.y * b->up.z + v.z * b->at.z};
    };
    out->right = rot(a->right);
    out->up = rot(a->up);
    out->at = rot(a->at);
    const GrV3d p = rot(a->pos);
    out->pos = {p.x + b->pos.x, p.y + b->pos.y, p.z + b->pos.z};
}

class FrameTest : public MathFixture {
protected:
    void TearDown() override
    {
        // The hook is global: without this reset, CountingMultiply would stay installed for the
        // tests that follow. It is done before the base fixture shuts down.
        GrMatrixSetMultiplyFunction(nullptr);
        MathFixture::TearDown();
    }

    // root: quarter turn about z then move by (10, 0, 0); child: move by
    // (1, 0, 0); grandchild: move by (0, 2, 0).
    void BuildChain()
    {
        root = GrFrameCreate();
        child = GrFrameCreate();
        grandchild = GrFrameCreate();
        // A failed ASSERT returns from BuildChain only; the calling test carries on.
        ASSERT_TRUE(root && child && grandchild);
        const GrV3d z{0, 0, 1}, toRoot{10, 0, 0}, toChild{1, 0, 0}, toGrandchild{0, 2, 0};
        GrMatrixRotate(GrFrameGetMatrix(root), &z, 90, grCOMBINEREPLACE);
        // Post-concatenation moves after the turn, so the root lands at (10, 0, 0). With the two
        // steps swapped, the move would be turned as well and end at (0, 10, 0).
        GrMatrixTranslate(GrFrameGetMatrix(root), &toRoot, grCOMBINEPOSTCONCAT);
        GrMatrixTranslate(GrFrameGetMatrix(child), &toChild, grCOMBINEREPLACE);
        GrMatrixTranslate(GrFrameGetMatrix(grandchild), &toGrandchild, grCOMBINEREPLACE);
        // Linked from the bottom up, so adding the child to the root has to hand the new root on
        // to a grandchild that already hangs below it.
        GrFrameAddChild(child, grandchild);
        GrFrameAddChild(root, child);
        GrFrameUpdateObjects(root); // its own matrix changed too
    }

    GrFrame* root = nullptr;
    GrFrame* child = nullptr;
    GrFrame* grandchild = nullptr;
};

TEST_F(FrameTest, NewFrameIsACleanRoot)
{
    GrFrame* f = GrFrameCreate();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->object.type, grFRAMETYPE);
    EXPECT_EQ(f->object.privateFlags, 0);
    // A frame without a parent is its own root, so `root` is not null even for a lone frame.
    EXPECT_EQ(f->root, f);
    EXPECT_EQ(f->parent, nullptr);
    EXPECT_EQ(f->child, nullptr);
    EXPECT_EQ(f->modelling.flags, grMATRIXINTERNALFLAGS);
    EXPECT_EQ(f->ltm.flags, grMATRIXINTERNALFLAGS);
    // An empty object list is a head linked to itself.
    EXPECT_EQ(f->objectList.next, &f->objectList);
    EXPECT_TRUE(DirtyRoots().empty());
    EXPECT_EQ(GrFrameDirty(f), 0u);
    GrFrameDestroy(f);
}

TEST_F(FrameTest, SyncGivesTheProductsDownTheChainAndFollowsTheRoot)
{
    BuildChain();
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{root}) << "one entry per hierarchy";
    Watcher watcher = MakeWatcher();
    // Attached before the sync, so that the callback for the grandchild is counted in it.
    GrObjectHasFrameSetFrame(&watcher.head, grandchild);

    GrFrameSyncDirty();
    EXPECT_TRUE(DirtyRoots().empty());
    EXPECT_EQ(GrFrameDirty(grandchild), 0u);
    EXPECT_EQ(watcher.syncs, 1);
    // Grandchild origin: (0,2,0) -> (1,2,0) -> turned (-2,1,0) -> moved (8,1,0).
    ExpectV3(grandchild->ltm.pos, {8, 1, 0}, "grandchild pos");
    // The axes show the root's quarter turn alone: x (1,0,0) becomes (0,1,0) and y (0,1,0) becomes
    // (-1,0,0). The translations leave them as they are.
    ExpectV3(grandchild->ltm.right, {0, 1, 0}, "grandchild right");
    ExpectV3(grandchild->ltm.up, {-1, 0, 0}, "grandchild up");
    ExpectV3(child->ltm.pos, {10, 1, 0}, "child pos");
    ExpectV3(root->ltm.pos, {10, 0, 0}, "root pos");

    // Moving only the root moves everything below it.
    const GrV3d lift{0, 0, 5};
    GrMatrixTranslate(GrFrameGetMatrix(root), &lift, grCOMBINEPOSTCONCAT);
    GrFrameUpdateObjects(root);
    // Marking a frame deep in the tree lists its root, which the line above has already put there.
    GrFrameUpdateObjects(grandchild);
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{root}) << "marking twice lists the root once";
    GrFrameSyncDirty();
    ExpectV3(grandchild->ltm.pos, {8, 1, 5}, "grandchild after the root moved");
    ExpectV3(child->ltm.pos, {10, 1, 5}, "child after the root moved");
    EXPECT_EQ(watcher.syncs, 2);
#ifdef VOST_VALIDATE
    GrFrameValidate(root);
#endif
    GrObjectHasFrameReleaseFrame(&watcher.head);
    GrFrameDestroyHierarchy(root);
}

TEST_F(FrameTest, GetLTMBeforeSyncComputesOnceAndLeavesTheObjectSync)
{
    BuildChain();
    Watcher watcher = MakeWatcher();
    GrObjectHasFrameSetFrame(&watcher.head, grandchild);
    GrFrameSyncDirty();
    // The first sync has already called back once; from here on only later callbacks count.
    watcher.syncs = 0;

    // Installed after the first sync, whose products would otherwise be counted too.
    GrMatrixSetMultiplyFunction(CountingMultiply);
    gMultiplies = 0;
    const GrV3d lift{0, 0, 5};
    GrMatrixTranslate(GrFrameGetMatrix(root), &lift, grCOMBINEPOSTCONCAT);
    GrFrameUpdateObjects(root);

    ExpectV3(GrFrameGetLTM(grandchild)->pos, {8, 1, 5}, "on demand");
    // The root has no parent to multiply with, so a chain of three frames takes two products.
    EXPECT_EQ(gMultiplies, 2) << "child and grandchild, each once";
    // The child's matrix was brought up to date on the way to the grandchild's, so this call finds
    // it ready.
    ExpectV3(GrFrameGetLTM(child)->pos, {10, 1, 5}, "again");
    EXPECT_EQ(gMultiplies, 2) << "nothing recomputed the second time";
    EXPECT_EQ(watcher.syncs, 0);
    // World matrices and object syncs are tracked apart: asking for a matrix settles only the
    // first, and the root must stay listed or the watcher would miss its callback.
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{root}) << "still listed for the object sync";

    GrFrameSyncDirty();
    EXPECT_EQ(gMultiplies, 2) << "the sync does not recompute";
    EXPECT_EQ(watcher.syncs, 1);
    EXPECT_TRUE(DirtyRoots().empty());

    GrObjectHasFrameReleaseFrame(&watcher.head);
    GrFrameDestroyHierarchy(root);
}

TEST_F(FrameTest, AddingADirtyRootAsChildUnlistsIt)
{
    GrFrame* a = GrFrameCreate();
    GrFrame* b = GrFrameCreate();
    const GrV3d up{0, 3, 0}, side{4, 0, 0};
    GrMatrixTranslate(GrFrameGetMatrix(a), &up, grCOMBINEREPLACE);
    GrMatrixTranslate(GrFrameGetMatrix(b), &side, grCOMBINEREPLACE);
    GrFrameUpdateObjects(a);
    GrFrameUpdateObjects(b);
    EXPECT_EQ(DirtyRoots().size(), 2u);

    EXPECT_EQ(GrFrameAddChild(a, b), a);
    // Only roots may be listed. Once b hangs below a, the entry for a covers both.
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{a});
    EXPECT_EQ(b->root, a);
    // The flag has to go together with the list entry, since it records that the frame is listed
    // as a dirty root.
    EXPECT_EQ(b->object.privateFlags & grFRAMEHIERARCHYDIRTY, 0);
    GrFrameSyncDirty();
    ExpectV3(b->ltm.pos, {4, 3, 0}, "synchronised through the new root");

    // Moving b to another parent takes it out of a's child list.
    GrFrame* c = GrFrameCreate();
    // No removal comes first: adding b to c must itself unlink it from a.
    GrFrameAddChild(c, b);
    EXPECT_TRUE(Children(a).empty());
    EXPECT_EQ(Children(c), std::vector<GrFrame*>{b});
    EXPECT_EQ(b->root, c);
#ifdef VOST_VALIDATE
    GrFrameValidate(a);
    GrFrameValidate(c);
#endif
    GrFrameDestroyHierarchy(a);
    GrFrameDestroyHierarchy(c);
}

TEST_F(FrameTest, AddingAnAncestorAsChildIsRefused)
{
    BuildChain();
    // Drops any error still pending, so the code checked below comes from the refused calls.
    TakeError();
    EXPECT_EQ(GrFrameAddChild(grandchild, root), nullptr);
    // A frame counts as its own ancestor; this would be the shortest possible cycle.
    EXPECT_EQ(GrFrameAddChild(child, child), nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(TakeError().errorCode), 0x80000016u);
    // A refused call must leave the links as they were, both upwards and downwards.
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(Children(child), std::vector<GrFrame*>{grandchild});
    GrFrameDestroyHierarchy(root);
}

TEST_F(FrameTest, DestroyingASubtreeBelowTheRootLeavesNoLinkToIt)
{
    // root -> {a -> {a1, a2}, b}; destroying a's hierarchy leaves root -> {b}.
    GrFrame* root = GrFrameCreate();
    GrFrame* a = GrFrameCreate();
    GrFrame* a1 = GrFrameCreate();
    GrFrame* a2 = GrFrameCreate();
    GrFrame* b = GrFrameCreate();
    // New children go to the front, so adding b before a gives {a, b}. That makes a the first
    // child, and destroying it has to change the root's own `child` pointer.
    GrFrameAddChild(root, b);
    GrFrameAddChild(root, a);
    GrFrameAddChild(a, a1);
    GrFrameAddChild(a, a2);
    ASSERT_EQ(Children(root), (std::vector<GrFrame*>{a, b}));

    EXPECT_EQ(GrFrameDestroyHierarchy(a), 1);
    EXPECT_EQ(Children(root), std::vector<GrFrame*>{b});
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{root});
    GrFrameSyncDirty(); // walks the whole hierarchy: would touch freed frames
#ifdef VOST_VALIDATE
    GrFrameValidate(root);
#endif
    GrFrameDestroyHierarchy(root);
    // The root was clean after the sync, and destroying it must leave no entry pointing to freed
    // memory.
    EXPECT_TRUE(DirtyRoots().empty());
}

TEST_F(FrameTest, DestroyingOneFrameOrphansItsChildren)
{
    BuildChain();
    // Starts from a clean hierarchy, so the orphan's new matrix below can only come from marking
    // done by the destruction.
    GrFrameSyncDirty();
    Watcher watcher = MakeWatcher();
    GrObjectHasFrameSetFrame(&watcher.head, child);

    EXPECT_EQ(GrFrameDestroy(child), 1);
    EXPECT_TRUE(Children(root).empty());
    EXPECT_EQ(grandchild->parent, nullptr);
    EXPECT_EQ(grandchild->root, grandchild);
    EXPECT_EQ(grandchild->next, nullptr);
    EXPECT_EQ(watcher.head.lFrame.next, &watcher.head.lFrame) << "unlinked from the dead frame";
    // The orphan is now a root: its world matrix becomes its own modelling matrix.
    GrFrameSyncDirty();
    // The last sync had left (8, 1, 0) here. Without the parents, only the frame's own move by (0,
    // 2, 0) remains.
    ExpectV3(grandchild->ltm.pos, {0, 2, 0}, "orphan");
    ExpectV3(grandchild->ltm.right, {1, 0, 0}, "orphan right");
#ifdef VOST_VALIDATE
    GrFrameValidate(root);
    GrFrameValidate(grandchild);
#endif
    GrFrameDestroy(root);
    // The orphan no longer belongs to the root's hierarchy and has to be destroyed by itself.
    GrFrameDestroy(grandchild);
    EXPECT_TRUE(DirtyRoots().empty());
}

TEST_F(FrameTest, ObjectsMoveBetweenFrames)
{
    GrFrame* x = GrFrameCreate();
    GrFrame* y = GrFrameCreate();
    Watcher w1 = MakeWatcher(), w2 = MakeWatcher();
    GrObjectHasFrameSetFrame(&w1.head, x);
    GrObjectHasFrameSetFrame(&w2.head, x);
    // Hanging an object on a frame marks the frame, so the object gets a first sync even though no
    // matrix changed.
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{x});
    GrFrameSyncDirty();
    EXPECT_EQ(w1.syncs, 1);
    EXPECT_EQ(w2.syncs, 1);

    // Setting a new frame unlinks the object from the old one; no release is needed before it.
    GrObjectHasFrameSetFrame(&w1.head, y);
    EXPECT_EQ(w1.head.frame, y);
    // With one object left, both ends of the circular list must point to it.
    EXPECT_EQ(x->objectList.next, &w2.head.lFrame);
    EXPECT_EQ(x->objectList.prev, &w2.head.lFrame);
    EXPECT_EQ(DirtyRoots(), std::vector<GrFrame*>{y});
    GrFrameSyncDirty();
    EXPECT_EQ(w1.syncs, 2);
    EXPECT_EQ(w2.syncs, 1) << "x was not marked by the object leaving it";

    GrObjectHasFrameReleaseFrame(&w2.head);
    // A non-null `frame` therefore does not prove that the object is still attached.
    EXPECT_EQ(w2.head.frame, x) << "release keeps the pointer";
    EXPECT_EQ(x->objectList.next, &x->objectList);
    // A null frame detaches the object and marks nothing, as the empty dirty list below confirms.
    GrObjectHasFrameSetFrame(&w1.head, nullptr);
    EXPECT_EQ(y->objectList.next, &y->objectList);
    EXPECT_TRUE(DirtyRoots().empty());
    GrFrameDestroy(x);
    GrFrameDestroy(y);
}

TEST_F(FrameTest, FindFrameInList)
{
    // Only the addresses of these frames are compared; they are never linked into a hierarchy.
    GrFrame a{}, b{}, c{};
    // `a` appears twice, so index 0 shows that the first match wins.
    GrFrame* frames[] = {&a, &b, &a};
    struct Case {
        std::int32_t count;
        const GrFrame* wanted;
        int found;
        std::int32_t index;
    } cases[] = {{3, &a, 1, 0}, {3, &b, 1, 1}, {3, &c, 0, -1}, {0, &a, 0, -1}, {-2, &a, 0, -1}};
    for (const Case& k : cases) {
        const GrFrameList list{frames, k.count};
        // Set afresh for each case: the expected -1 shows that a failed search leaves the caller's
        // index alone. Counts of 0 and -2 both act as an empty list.
        std::int32_t index = -1;
        EXPECT_EQ(GrFrameListFindFrame(&list, k.wanted, &index), k.found) << k.count;
        EXPECT_EQ(index, k.index);
    }
}

// ---- Frame plugins --------------------------------------------------------------

std::int32_t gPluginOffset = -1;
int gConstructed = 0, gDestroyed = 0;

void* Construct(void* object, std::int32_t offset, std::int32_t)
{
    ++gConstructed;
    *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(object) + offset) = 0xF00D;
    return object;
}

void* Destruct(void* object, std::int32_t, std::int32_t)
{
    ++gDestroyed;
    return object;
}

class FramePluginTest : public FrameTest {
protected:
    void RegisterPlugins() override
    {
        FrameTest::RegisterPlugins();
        gPluginOffset = GrFrameRegisterPlugin(4, 0x7F01, Construct, Destruct, nullptr);
        // Plugin data lies behind the frame's own fields, so an offset below the struct's size
        // would overwrite them.
        ASSERT_GE(gPluginOffset, static_cast<std::int32_t>(sizeof(GrFrame)));
    }
};

TEST_F(FramePluginTest, PluginDataLivesAndDiesWithEachFrame)
{
    // The counters are globals and keep their values between tests.
    gConstructed = gDestroyed = 0;
    EXPECT_EQ(GrFrameGetPluginOffset(0x7F01), gPluginOffset);
    BuildChain();
    EXPECT_EQ(gConstructed, 3);
    // The constructor wrote this value at the frame's address plus the offset, so reading it back
    // shows that both use the same place.
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(grandchild) + gPluginOffset), 0xF00Du);
    GrFrameDestroyHierarchy(root);
    EXPECT_EQ(gDestroyed, 3);
}

} // namespace
