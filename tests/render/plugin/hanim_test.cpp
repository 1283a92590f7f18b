// Hierarchical animation: the frame extension chunk written byte for byte
// and read back, its corrupt forms refused, hierarchies freed with their
// head frame and copied with frames; the standard keyframe scheme's blend
// against slerp worked by hand, its matrices, sums and reciprocals, and its
// key stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/chunk.h"
#include "render/core/frame.h"
#include "render/core/plugin.h"
#include "render/plugin/hanim.h"
#include "render/toolkit/gtanim.h"
#include "tests/render/core/test_engine.h"
#include "tests/render/core/stream_helpers.h"

namespace {

// Drives the hierarchical animation plugin through the frame plugin registry and through its key
// functions. The fixture attaches the two plugins, keeps the frames a test asks for and destroys
// them before the base class tears the engine down. The extension tests tie a hierarchy to a frame
// by hand, stream or copy the frame's plugin data, then look at the second frame's extension.
// Streams are compared with word lists built here, so the layout is checked separately from the
// reader. The key tests call the blend, matrix, sum and stream functions directly and compare them
// with values worked out by hand.
class HAnim : public EngineTest {
protected:
    void RegisterPlugins() override
    {
        // An ASSERT in a void function returns from that function, so a failed first attach also
        // skips the second one.
        ASSERT_EQ(GpHAnimPluginAttach(), 1);
        ASSERT_EQ(GtAnimPluginAttach(), 1);
    }

    void TearDown() override
    {
        // This has to come before the base tear-down, which ends the engine the frames belong to.
        // Destroying a head frame frees its hierarchy too, so tests that hand a hierarchy to a
        // fixture frame do not free it themselves.
        for (GrFrame* f : frames_) {
            GrFrameDestroy(f);
        }
        EngineTest::TearDown();
    }

    // Hands out a frame that TearDown will destroy. A test must not destroy it as well; one that
    // needs to destroy frames midway calls GrFrameCreate itself.
    GrFrame* Frame()
    {
        GrFrame* f = GrFrameCreate();
        EXPECT_NE(f, nullptr);
        frames_.push_back(f);
        return f;
    }

    // Makes `frame` the head of `h`.
    static void Head(GrFrame* frame, GpHAnimHierarchy* h)
    {
        // Both links are needed. The extension's pointer lets the frame find the hierarchy, and
        // parentFrame marks which frame owns it; a frame with the first link alone does not free
        // the hierarchy when it is destroyed.
        GpHAnimFrameGetExtension(frame)->hierarchy = h;
        h->parentFrame = frame;
    }

    // Runs the writers of the whole frame registry, so the result starts with the extension
    // chunk's own header and holds whatever sub-chunks the plugins chose to write.
    static std::vector<std::uint8_t> WriteExtension(const GrFrame* frame)
    {
        return WriteToMemory(
            [&](GrStream* s) { return GrPluginRegistryWriteDataChunks(GrFrameGetRegistry(), s, frame) != nullptr; });
    }

    // Gives false when the registry reader returns null, which is how a refused chunk shows itself
    // to the tests.
    static bool ReadExtension(const std::vector<std::uint8_t>& bytes, GrFrame* frame)
    {
        return ReadFromMemory(bytes, [&](GrStream* s) {
            return GrPluginRegistryReadDataChunks(GrFrameGetRegistry(), s, frame) != nullptr;
        });
    }

    // An extension chunk holding one hierarchical-animation sub-chunk of `words`.
    static std::vector<std::uint8_t> ExtensionOf(const std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint8_t> bytes;
        // The outer length counts the inner header's 12 bytes plus the words, the inner length
        // counts the words alone. Three words give 12 + 12 = 24 outside and 12 inside.
        AppendHeader(bytes, grCHUNKEXTENSION, 12 + 4 * static_cast<std::uint32_t>(words.size()));
        AppendHeader(bytes, 0x11E, 4 * static_cast<std::uint32_t>(words.size()));
        for (std::uint32_t w : words) {
            AppendWord(bytes, w);
        }
        return bytes;
    }

    // Frames still to be destroyed at tear-down; a frame freed by a test must not be in here.
    std::vector<GrFrame*> frames_;
};

// ---- Frame extension chunk -----------------------------------------------------------------

struct ExtensionCase {
    const char* what;
    std::int32_t nodeID;
    std::int32_t numNodes; // -1: no hierarchy
    std::int32_t flags;
    std::vector<std::uint32_t> payload; // the sub-chunk's words; empty: no sub-chunk
};

// Each case goes out and back: the extension is set up by hand, its bytes are compared with the
// expected words, and the same bytes are then read into a fresh frame whose hierarchy must match
// the first one.
TEST_F(HAnim, TheFrameExtensionChunkIsWrittenAsLaidOutAndReadBack)
{
    const std::int32_t ids[3] = {10, 20, 30};
    const std::int32_t nodeFlags[3] = {1, 2, 3};
    // The words are version, node id and node count; with a count above 0 come flags, key size and
    // three words per node: id, index, flags. Three nodes thus take 5 + 3 x 3 = 14 words. A node
    // id of -1 without a hierarchy writes no sub-chunk at all.
    const std::vector<ExtensionCase> cases = {
        {"no node, no hierarchy", -1, -1, 0, {}},
        {"a node without hierarchy", 7, -1, 0, {0x100, 7, 0}},
        {"a hierarchy of three nodes", 5, 3, 0x4010, {0x100, 5, 3, 0x4010, 36, 10, 0, 1, 20, 1, 2, 30, 2, 3}},
        {"a hierarchy without matrices", 5, 3, 0x2, {0x100, 5, 3, 0x2, 36, 10, 0, 1, 20, 1, 2, 30, 2, 3}},
        {"a sub-hierarchy streams no nodes", 4, 3, 0x1, {0x100, 4, 0}},
    };
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.what);
        GrFrame* frame = Frame();
        GpHAnimFrameGetExtension(frame)->nodeID = c.nodeID;
        GpHAnimHierarchy* h = nullptr;
        if (c.numNodes >= 0) {
            // A sub-hierarchy's arrays are another's: made here without the flag.
            h = GpHAnimHierarchyCreate(c.numNodes, nodeFlags, ids, c.flags & ~1,
                                       static_cast<std::int32_t>(sizeof(GpHAnimStdKeyFrame)) - 4);
            ASSERT_NE(h, nullptr);
            // Flag 2 asks for a hierarchy without a matrix array. The alignment check below also
            // holds for the null pointer, as 0 % 16 is 0.
            EXPECT_EQ(h->pMatrixArray == nullptr, (c.flags & 2) != 0);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->pMatrixArray) % 16, 0u);
            Head(frame, h);
            // This field is streamed as the fifth word, so it must hold the 36 listed in the
            // payloads, whatever size the structure's sizeof gave at creation.
            h->currentAnim->maxInterpKeyFrameSize = 36;
        }
        // The flag is raised after creation and before writing, so the writer meets a
        // sub-hierarchy and puts out a count of 0 while still keeping the node id.
        if (h && (c.flags & 1)) {
            h->flags |= 1;
        }
        const std::vector<std::uint8_t> bytes = WriteExtension(frame);
        std::vector<std::uint8_t> want;
        // With no sub-chunk the extension is still written, as a bare header of length 0; a reader
        // can then rely on finding one.
        if (c.payload.empty()) {
            AppendHeader(want, grCHUNKEXTENSION, 0);
        } else {
            want = ExtensionOf(c.payload);
        }
        EXPECT_EQ(bytes, want);

        GrFrame* copy = Frame();
        ASSERT_TRUE(ReadExtension(bytes, copy));
        const GpHAnimFrameExtension* got = GpHAnimFrameGetExtension(copy);
        EXPECT_EQ(got->nodeID, c.nodeID);
        // The -1 of the cases without a hierarchy fails the first half, the sub-hierarchy fails
        // the second; both must leave the frame read into without a hierarchy.
        const bool streamsNodes = c.numNodes > 0 && !(c.flags & 1);
        ASSERT_EQ(got->hierarchy != nullptr, streamsNodes);
        if (streamsNodes) {
            const GpHAnimHierarchy* r = got->hierarchy;
            EXPECT_EQ(r->flags, c.flags);
            EXPECT_EQ(r->numNodes, 3);
            // Reading makes the receiving frame the head, and parentHierarchy pointing at the
            // hierarchy itself marks it as standing alone. Without the first link the frame's
            // destruction would not free it.
            EXPECT_EQ(r->parentFrame, copy);
            EXPECT_EQ(r->parentHierarchy, r);
            EXPECT_EQ(r->currentAnim->maxInterpKeyFrameSize, 36);
            EXPECT_EQ(r->currentAnim->numNodes, 3);
            EXPECT_EQ(r->pMatrixArray == nullptr, (c.flags & 2) != 0);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(r->pNodeInfo[i].nodeID, ids[i]);
                EXPECT_EQ(r->pNodeInfo[i].nodeIndex, i);
                EXPECT_EQ(r->pNodeInfo[i].flags, nodeFlags[i]);
                // Links from nodes to frames are not part of the stream, so they start out null
                // and have to be bound again after a read.
                EXPECT_EQ(r->pNodeInfo[i].pFrame, nullptr);
            }
        }
        if (h && (c.flags & 1)) {
            h->flags &= ~1; // give the arrays back to this record, which owns them here
        }
    }
}

// Each word list spoils one thing in an otherwise plausible chunk. The reader must give up before
// it sizes any array from the count, and must leave the frame without a half-built hierarchy.
TEST_F(HAnim, BadExtensionChunksAreRefusedWithoutAllocating)
{
    struct Bad {
        const char* what;
        std::vector<std::uint32_t> words;
    };
    // Two nodes need 5 + 6 = 11 words, but that case holds 8. The huge count times 12 bytes per
    // node passes 32 bits, so a length check by plain 32-bit multiplication could wrap. The key
    // size of 0xFFFFFFFF is -1 when read as signed.
    const std::vector<Bad> bad = {
        {"another version", {0x101, 5, 0}},
        {"cut inside the header", {0x100, 5}},
        {"a node count beyond the chunk", {0x100, 5, 2, 0, 36, 1, 0, 0}},
        {"a huge node count", {0x100, 5, 0x7FFFFFFF, 0, 36}},
        {"a negative key size", {0x100, 5, 1, 0, 0xFFFFFFFFu, 1, 0, 0}},
        {"a key size beyond 256 bytes", {0x100, 5, 1, 0, 257, 1, 0, 0}},
        {"a sub-hierarchy with nodes", {0x100, 5, 1, 1, 36, 1, 0, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        GrFrame* frame = Frame();
        // Reset after the frame is made, so that the frame's own allocations do not count towards
        // the limit checked below.
        testMemory.largest = 0;
        EXPECT_FALSE(ReadExtension(ExtensionOf(b.words), frame));
        EXPECT_EQ(GpHAnimFrameGetExtension(frame)->hierarchy, nullptr);
        EXPECT_LT(testMemory.largest, 4096u);
        TakeError();
    }

    // A count of 0 restores only the node id; surplus bytes are passed over.
    GrFrame* frame = Frame();
    std::vector<std::uint8_t> bytes = ExtensionOf({0x100, 9, 0, 0xDEAD});
    AppendHeader(bytes, 99, 0); // whatever follows stays in step
    // The outer length grows by the 12 bytes of the added header, from 12 + 16 = 28 to 40. If the
    // reader left the surplus word 0xDEAD unread, the next header would start four bytes early and
    // the extension could not be walked to its end.
    PutWord(bytes, 4, WordAt(bytes, 4) + 12);
    EXPECT_TRUE(ReadExtension(bytes, frame));
    EXPECT_EQ(GpHAnimFrameGetExtension(frame)->nodeID, 9);
    EXPECT_EQ(GpHAnimFrameGetExtension(frame)->hierarchy, nullptr);
}

// Destroying a frame that holds a hierarchy it does not head only unbinds
// the nodes; destroying the head frees it (the fixture checks that nothing
// is left allocated).  Reading a new hierarchy into a head frees the old one.
TEST_F(HAnim, HierarchiesGoWithTheirHeadFrame)
{
    // These two frames are made outside Frame() because the test destroys them itself.
    GrFrame* head = GrFrameCreate();
    GrFrame* other = GrFrameCreate();
    GpHAnimHierarchy* h = GpHAnimHierarchyCreate(2, nullptr, nullptr, 0, 36);
    ASSERT_NE(h, nullptr);
    Head(head, h);
    // The second frame points at the hierarchy, but parentFrame still names the first, which makes
    // this a holder and not the head.
    GpHAnimFrameGetExtension(other)->hierarchy = h;
    h->pNodeInfo[0].pFrame = head;
    h->pNodeInfo[1].pFrame = other;
    GrFrameDestroy(other);
    // Both node links are cleared, not just the one that named the destroyed frame, while the head
    // keeps its pointer.
    EXPECT_EQ(h->pNodeInfo[0].pFrame, nullptr);
    EXPECT_EQ(h->pNodeInfo[1].pFrame, nullptr);
    EXPECT_EQ(GpHAnimFrameGetExtension(head)->hierarchy, h);

    // One node with id 4, key size 36. Once this has been read into the head, the old two-node
    // hierarchy is gone and h must not be used again.
    const std::vector<std::uint8_t> bytes = ExtensionOf({0x100, 1, 1, 0, 36, 4, 0, 0});
    ASSERT_TRUE(ReadExtension(bytes, head));
    ASSERT_NE(GpHAnimFrameGetExtension(head)->hierarchy, nullptr);
    EXPECT_EQ(GpHAnimFrameGetExtension(head)->hierarchy->numNodes, 1);
    GrFrameDestroy(head);

    // Destroy clears the head's pointer.
    GrFrame* f = Frame();
    GpHAnimHierarchy* g = GpHAnimHierarchyCreate(1, nullptr, nullptr, 0, 36);
    Head(f, g);
    // The frame stays in the fixture's list and will be destroyed later; a pointer left behind
    // here would make that destruction free the hierarchy a second time.
    EXPECT_EQ(GpHAnimHierarchyDestroy(g), nullptr);
    EXPECT_EQ(GpHAnimFrameGetExtension(f)->hierarchy, nullptr);
}

TEST_F(HAnim, CopiedFramesGetHierarchiesOfTheirOwn)
{
    const std::int32_t ids[2] = {3, 4};
    const std::int32_t flags[2] = {8, 9};
    GrFrame* source = Frame();
    GpHAnimFrameGetExtension(source)->nodeID = 12;
    GpHAnimHierarchy* h = GpHAnimHierarchyCreate(2, flags, ids, 0x2, 40);
    Head(source, h);
    // Binding a node in the source shows that the copy does not inherit the link: its nodes must
    // come out unbound.
    h->pNodeInfo[1].pFrame = source;

    GrFrame* copy = Frame();
    ASSERT_NE(GrPluginRegistryCopyObject(GrFrameGetRegistry(), copy, source), nullptr);
    const GpHAnimFrameExtension* ext = GpHAnimFrameGetExtension(copy);
    EXPECT_EQ(ext->nodeID, 12);
    ASSERT_NE(ext->hierarchy, nullptr);
    // Two head frames sharing one hierarchy would both free it, so the copy needs one of its own.
    ASSERT_NE(ext->hierarchy, h);
    EXPECT_EQ(ext->hierarchy->parentFrame, copy);
    EXPECT_EQ(ext->hierarchy->flags, 0x2);
    EXPECT_EQ(ext->hierarchy->pMatrixArray, nullptr);
    EXPECT_EQ(ext->hierarchy->currentAnim->maxInterpKeyFrameSize, 40);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ext->hierarchy->pNodeInfo[i].nodeID, ids[i]);
        EXPECT_EQ(ext->hierarchy->pNodeInfo[i].nodeIndex, i);
        EXPECT_EQ(ext->hierarchy->pNodeInfo[i].flags, flags[i]);
        EXPECT_EQ(ext->hierarchy->pNodeInfo[i].pFrame, nullptr);
    }

    // A sub-hierarchy is not copied: the destination keeps what it had.
    GrFrame* sub = Frame();
    // This hierarchy repeats the nodes of h but not their frame links: node 1 has id 4, yet is
    // unbound although h's node 1 points at the source frame. Flag 1 is then set by hand so that
    // the copy treats it as a sub-hierarchy.
    GpHAnimHierarchy* s = GpHAnimHierarchyCreateFromHierarchy(h, 0, 36);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pNodeInfo[1].nodeID, 4);
    EXPECT_EQ(s->pNodeInfo[1].pFrame, nullptr);
    Head(sub, s);
    s->flags |= 1;
    GrFrame* target = Frame();
    ASSERT_NE(GrPluginRegistryCopyObject(GrFrameGetRegistry(), target, sub), nullptr);
    EXPECT_EQ(GpHAnimFrameGetExtension(target)->hierarchy, nullptr);
    // The flag has to go before tear-down, since with it set the arrays count as another
    // hierarchy's and would not be freed with this one.
    s->flags &= ~1;
}

// ---- Standard keys ------------------------------------------------------------------------

GpHAnimStdKeyFrame KeyOf(float angle, GrV3d axis, GrV3d t, float time = 0)
{
    // A turn by an angle about a unit axis has the imaginary part axis x sin(angle / 2) and the
    // real part cos(angle / 2). A quarter turn about z gives (0, 0, 0.7071) and 0.7071. An axis
    // that is not of length 1 would give a quaternion that is not either.
    const float s = std::sin(angle / 2);
    GpHAnimStdKeyFrame k{};
    k.time = time;
    k.q = GpQuat{{axis.x * s, axis.y * s, axis.z * s}, std::cos(angle / 2)};
    k.t = t;
    return k;
}

// Compares component by component, so q and -q fail against each other although they mean the same
// rotation. A tolerance of 0 asks for exact equality.
void ExpectQuat(const GpQuat& got, const GpQuat& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.imag.x, want.imag.x, tolerance) << what;
    EXPECT_NEAR(got.imag.y, want.imag.y, tolerance) << what;
    EXPECT_NEAR(got.imag.z, want.imag.z, tolerance) << what;
    EXPECT_NEAR(got.real, want.real, tolerance) << what;
}

constexpr GrV3d kZ = {0, 0, 1};
constexpr GrV3d kX = {1, 0, 0};

// Slerp: q(f) = sin((1 - f) theta) / sin theta q1 + sin(f theta) / sin theta q2
// with cos theta = q1 . q2 taken positive by negating q2; for cos theta >=
// 0.999 the weights are 1 - f and f, unnormalised.
TEST_F(HAnim, TheKeyBlendFollowsTheShorterArcAndLeavesTheKeysAlone)
{
    struct BlendCase {
        const char* what;
        GpHAnimStdKeyFrame k1, k2;
        float f;
        GpQuat want;
    };
    const float pi = 3.14159265f;
    const GpHAnimStdKeyFrame identity = KeyOf(0, kZ, {0, 0, 0});
    const GpHAnimStdKeyFrame quarter = KeyOf(pi / 2, kZ, {4, 8, -2});
    GpHAnimStdKeyFrame negated = quarter;
    // The same rotation as the quarter turn, but its dot product with the identity is -0.7071, so
    // the blend has to negate it first or go the long way round.
    negated.q = GpQuat{{-quarter.q.imag.x, -quarter.q.imag.y, -quarter.q.imag.z}, -quarter.q.real};
    const GpHAnimStdKeyFrame twoThirds = KeyOf(2 * pi / 3, kX, {0, 0, 0});
    // Half of 0.04 is 0.02, and cos 0.02 = 0.9998 is above the 0.999 limit, so this pair takes the
    // linear branch.
    const GpHAnimStdKeyFrame close = KeyOf(0.04f, kZ, {0, 0, 0});
    // Rotation angle 120 degrees: theta = 60 degrees between the quaternions.
    const float theta = pi / 3;
    // w1 = sin 45 / sin 60 = 0.8165 and w2 = sin 15 / sin 60 = 0.2989. The blend is then 0.2989 x
    // 0.8660 = 0.2588 along x and 0.8165 + 0.2989 x 0.5 = 0.9659 in the real part, a turn of 30
    // degrees.
    const float w1 = std::sin(0.75f * theta) / std::sin(theta);
    const float w2 = std::sin(0.25f * theta) / std::sin(theta);
    const std::vector<BlendCase> cases = {
        {"halfway through a quarter turn", identity, quarter, 0.5f, KeyOf(pi / 4, kZ, {}).q},
        {"a negative dot product takes the shorter arc", identity, negated, 0.5f, KeyOf(pi / 4, kZ, {}).q},
        {"a quarter of the way through 120 degrees", identity, twoThirds, 0.25f,
         GpQuat{{w2 * twoThirds.q.imag.x, 0, 0}, w1 + w2 * twoThirds.q.real}},
        {"nearly equal keys blend linearly, unnormalised", identity, close, 0.5f,
         GpQuat{{0, 0, 0.5f * close.q.imag.z}, 0.5f + 0.5f * close.q.real}},
        {"alpha 0 gives the first key", quarter, twoThirds, 0.0f, quarter.q},
        {"alpha 1 gives the second key", quarter, twoThirds, 1.0f, twoThirds.q},
    };
    for (const BlendCase& c : cases) {
        // The blend works on copies, so the case's own keys remain as the reference for the byte
        // comparisons below.
        const GpHAnimStdKeyFrame k1 = c.k1;
        const GpHAnimStdKeyFrame k2 = c.k2;
        GpHAnimStdKeyFrame out{};
        GpHAnimKeyFrameBlend(&out, &k1, &k2, c.f);
        ExpectQuat(out.q, c.want, 1e-3f, c.what);
        // Translations are blended in a straight line whatever branch the rotation takes: halfway
        // to (4, 8, -2) is (2, 4, -1).
        EXPECT_NEAR(out.t.x, c.k1.t.x + (c.k2.t.x - c.k1.t.x) * c.f, 1e-5f) << c.what;
        EXPECT_NEAR(out.t.y, c.k1.t.y + (c.k2.t.y - c.k1.t.y) * c.f, 1e-5f) << c.what;
        EXPECT_EQ(std::memcmp(&k2, &c.k2, sizeof k2), 0) << c.what << ": the second key was changed";
        EXPECT_EQ(std::memcmp(&k1, &c.k1, sizeof k1), 0) << c.what << ": the first key was changed";
    }
    // Linear weights sum the quaternions as they are: the result is shorter
    // than 1 by the chord.
    GpHAnimStdKeyFrame out{};
    GpHAnimKeyFrameBlend(&out, &identity, &close, 0.5f);
    const float length = std::sqrt(out.q.imag.z * out.q.imag.z + out.q.real * out.q.real);
    // Half the sum of two unit vectors 0.02 apart has length cos 0.01 = 0.99995. That is 0.00005
    // short of 1, well outside the tolerance, so a blend that normalised its result would fail.
    EXPECT_NEAR(length, 0.5f * std::sqrt(2 + 2 * std::cos(0.02f)), 1e-6f);
}

TEST_F(HAnim, InterpolationTakesTheFractionOfTheKeyTimes)
{
    const float pi = 3.14159265f;
    const GpHAnimStdKeyFrame k1 = KeyOf(0, kZ, {0, 0, 0}, 1.0f);
    const GpHAnimStdKeyFrame k2 = KeyOf(pi / 2, kZ, {4, 0, 0}, 3.0f);
    GpHAnimStdKeyFrame out{};
    out.time = 77;
    // (2.5 - 1) / (3 - 1) = 0.75, hence three quarters of the quarter turn and 0.75 x 4 = 3 along
    // x.
    GpHAnimKeyFrameInterpolate(&out, &k1, &k2, 2.5f);
    ExpectQuat(out.q, KeyOf(0.75f * pi / 2, kZ, {}).q, 1e-3f, "three quarters");
    EXPECT_NEAR(out.t.x, 3.0f, 1e-5f);
    EXPECT_EQ(out.time, 77) << "the output's time is the caller's";

    // Two keys at the same time: no division by zero, the first key holds.
    const GpHAnimStdKeyFrame k3 = KeyOf(pi / 2, kZ, {4, 0, 0}, 1.0f);
    GpHAnimKeyFrameInterpolate(&out, &k1, &k3, 1.0f);
    EXPECT_FALSE(std::isnan(out.q.real) || std::isnan(out.t.x));
    ExpectQuat(out.q, k1.q, 1e-6f, "equal times");
    EXPECT_EQ(out.t.x, 0.0f);
}

// A quarter turn about z maps x to y and y to -x; the translation is the
// key's.
TEST_F(HAnim, AKeyBecomesARotationAndTranslationMatrix)
{
    const GpHAnimStdKeyFrame k = KeyOf(3.14159265f / 2, kZ, {1, 2, 3});
    GrMatrix m{};
    // A marker value, to catch a conversion that writes the whole matrix, padding included.
    m.pad1 = 0xABCD;
    GpHAnimKeyFrameToMatrix(&m, &k);
    const float tolerance = 1e-6f;
    EXPECT_NEAR(m.right.x, 0, tolerance);
    EXPECT_NEAR(m.right.y, 1, tolerance);
    EXPECT_NEAR(m.up.x, -1, tolerance);
    EXPECT_NEAR(m.up.y, 0, tolerance);
    EXPECT_NEAR(m.at.z, 1, tolerance);
    EXPECT_EQ(m.flags, 3u);
    EXPECT_EQ(m.pad1, 0xABCDu) << "pad words are left alone";
    EXPECT_EQ(m.pos.x, 1);
    EXPECT_EQ(m.pos.y, 2);
    EXPECT_EQ(m.pos.z, 3);
    // (2, 0, 0) turns to (0, 2, 0), and adding (1, 2, 3) gives (1, 4, 3): rotation first,
    // translation after it.
    const GrV3d p{2, 0, 0};
    GrV3d q{};
    GrV3dTransformPoints(&q, &p, 1, &m);
    EXPECT_NEAR(q.x, 1, 1e-5f);
    EXPECT_NEAR(q.y, 4, 1e-5f);
    EXPECT_NEAR(q.z, 3, 1e-5f);
}

// a^-1 (a b) = b: the reciprocal undoes the sum, and a zero start changes
// only the translation.
TEST_F(HAnim, TheReciprocalUndoesTheSum)
{
    const GpHAnimStdKeyFrame a = KeyOf(0.7f, GrV3d{0.6f, 0.8f, 0}, {1, -2, 5});
    const GpHAnimStdKeyFrame b = KeyOf(1.9f, kX, {0.5f, 0.25f, -1});
    GpHAnimStdKeyFrame sum{};
    GpHAnimKeyFrameAdd(&sum, &a, &b);
    // Quarter turns about x then about z: the product by hand.
    const GpHAnimStdKeyFrame rx = KeyOf(3.14159265f / 2, kX, {});
    const GpHAnimStdKeyFrame rz = KeyOf(3.14159265f / 2, kZ, {});
    GpHAnimStdKeyFrame prod{};
    // The order of the arguments matters. With rz on the left the cross product z x x adds +0.5
    // along y; with the operands swapped y would come out as -0.5.
    GpHAnimKeyFrameAdd(&prod, &rz, &rx);
    const float h = 0.5f; // sin 45 x sin 45 and friends
    ExpectQuat(prod.q, GpQuat{{h, h, h}, h}, 1e-6f, "z (x) x");
    EXPECT_NEAR(sum.t.x, 1.5f, 1e-6f);

    // The sum is both input and output here, so the function must work in place.
    GpHAnimKeyFrameMulRecip(&sum, &a);
    ExpectQuat(sum.q, b.q, 1e-6f, "undone");
    EXPECT_NEAR(sum.t.x, b.t.x, 1e-6f);
    EXPECT_NEAR(sum.t.y, b.t.y, 1e-6f);
    EXPECT_NEAR(sum.t.z, b.t.z, 1e-6f);

    // An all-zero quaternion has no inverse. The rotation must then stay exactly as it was, hence
    // the tolerance of 0, instead of being divided by a length of zero.
    GpHAnimStdKeyFrame zero{};
    GpHAnimStdKeyFrame k = b;
    GpHAnimKeyFrameMulRecip(&k, &zero);
    ExpectQuat(k.q, b.q, 0, "zero start");
}

// Keys stream as 36 bytes each: time, q, t, then the previous key's byte
// offset in the array.
TEST_F(HAnim, KeysStreamThirtySixBytesEachWithTheirPreviousKey)
{
    GpHAnimStdKeyFrame keys[3] = {KeyOf(0, kZ, {1, 2, 3}, 0), KeyOf(1, kZ, {4, 5, 6}, 0), KeyOf(2, kZ, {7, 8, 9}, 1)};
    keys[0].prevFrame = nullptr;
    keys[1].prevFrame = &keys[0];
    keys[2].prevFrame = &keys[1];
    GtAnimAnimation animation{};
    animation.numFrames = 3;
    animation.pFrames = keys;
    // Three keys of 36 bytes. The streamed size is fixed and does not follow sizeof, which grows
    // with the width of the prevFrame pointer.
    EXPECT_EQ(GpHAnimKeyFrameStreamGetSize(&animation), 108);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpHAnimKeyFrameStreamWrite(&animation, s) == 1; });
    ASSERT_EQ(bytes.size(), 108u);
    for (int i = 0; i < 3; ++i) {
        float values[8];
        // The first 32 bytes are eight floats: time at 0, the imaginary part at 1 to 3, the real
        // part at 4 and the translation at 5 to 7. The last word is an offset and is read
        // separately.
        std::memcpy(values, bytes.data() + 36 * i, 32);
        EXPECT_EQ(values[0], keys[i].time);
        EXPECT_EQ(values[4], keys[i].q.real);
        EXPECT_EQ(values[7], keys[i].t.z);
    }
    EXPECT_EQ(WordAt(bytes, 36 * 1 + 32), 0u);
    EXPECT_EQ(WordAt(bytes, 36 * 2 + 32), 36u);

    GpHAnimStdKeyFrame read[3]{};
    GtAnimAnimation into{};
    into.numFrames = 3;
    into.pFrames = read;
    std::vector<std::uint8_t> odd = bytes;
    // 71 / 36 rounds down to 1, so key 2 still finds key 1 as its predecessor.
    PutWord(odd, 36 * 2 + 32, 71); // inside key 1: rounds down to it
    ASSERT_TRUE(ReadFromMemory(odd, [&](GrStream* s) { return GpHAnimKeyFrameStreamRead(s, &into) != nullptr; }));
    EXPECT_EQ(read[1].prevFrame, &read[0]);
    EXPECT_EQ(read[2].prevFrame, &read[1]);
    EXPECT_EQ(std::memcmp(&read[2].q, &keys[2].q, sizeof(GpQuat)), 0);
    EXPECT_EQ(std::memcmp(&read[2].t, &keys[2].t, sizeof(GrV3d)), 0);

    std::vector<std::uint8_t> beyond = bytes;
    // Word 32 is the first key's offset. In an array of 108 bytes the last key starts at 72, so
    // 108 points just past the end.
    PutWord(beyond, 32, 108);
    EXPECT_FALSE(ReadFromMemory(beyond, [&](GrStream* s) { return GpHAnimKeyFrameStreamRead(s, &into) != nullptr; }))
        << "a previous key beyond the array";
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(ReadFromMemory(cut, [&](GrStream* s) { return GpHAnimKeyFrameStreamRead(s, &into) != nullptr; }));
    TakeError();
}

// The engine's open registers the standard scheme, again after a reopen.
TEST_F(HAnim, TheStandardSchemeIsRegisteredAtEveryOpen)
{
    for (int round = 0; round < 2; ++round) {
        GtAnimInterpolatorInfo info{};
        info.typeID = 1;
        // Type 1 is already taken by the standard scheme, so registering it again must return 0.
        // The refusal leaves no error code behind.
        EXPECT_EQ(GtAnimRegisterInterpolationScheme(&info), 0) << "round " << round;
        EXPECT_EQ(TakeError().errorCode, 0);
        // The plugins are not attached again between the rounds, so the second refusal shows that
        // opening the engine brings the scheme back. The last reopen also leaves a running engine
        // for TearDown.
        ASSERT_EQ(GrEngineStop(), 1);
        ASSERT_EQ(GrEngineClose(), 1);
        ASSERT_EQ(GrEngineOpen(&windowStandIn_), 1);
        ASSERT_EQ(GrEngineStart(), 1);
    }
}

} // namespace
