// Preloaded bounding-volume data: records written here byte by byte from
// data the project's own builders made are read back for a geometry with the
// same content, and every kind of bad record is refused without leaving
// anything behind.
#include "physics/base/stream.h"
#include "physics/base/system.h"
#include "physics/bvm/bvmcompiler.h"
#include "physics/dynamics/bvcache.h"
#include "physics/primitive/bvtree.h"
#include "physics/primitive/ray.h"
#include "physics/geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using V = phVector4;
using Bytes = std::vector<uint8_t>;

// Reads from a byte vector (no buffering: every read is a raw read).
class BytesStreamBuffer : public phStreamBuffer {
public:
    explicit BytesStreamBuffer(Bytes bytes) : m_bytes(std::move(bytes)) {}
    int32_t rawRead(void* data, int32_t n) override
    {
        // Clamps the request to what is left, so a read across the end returns a short count and
        // then 0. The truncated records below rely on that to look like a stream that stops early.
        const size_t take = std::min(static_cast<size_t>(n), m_bytes.size() - m_at);
        if (take) std::memcpy(data, m_bytes.data() + m_at, take);
        m_at += take;
        return static_cast<int32_t>(take);
    }
    int32_t rawWrite(const void*, int32_t) override { return 0; }
    void flush() override {}
    void seek(int32_t, int32_t) override {}
    Kind getKind() const override { return KIND_OTHER; }

private:
    Bytes m_bytes;
    // Never exceeds m_bytes.size(), because rawRead advances it by the clamped count; the unsigned
    // subtraction there would wrap otherwise.
    size_t m_at = 0;
};

// The buffer holds its own copy of the bytes, so a temporary vector may be passed and one record
// can feed several streams.
phIstream* streamOf(const Bytes& bytes)
{
    return phNew<phIstream>(MEMCLASS_BASE, phNew<BytesStreamBuffer>(MEMCLASS_BASE, bytes), true);
}

// Little-endian writer of a preloaded record.
struct Writer {
    Bytes b;
    void u32(uint32_t v)
    {
        // Shifting, rather than copying memory, fixes the byte order whatever the host: 0x01020304
        // is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void f32(float f)
    {
        uint32_t u;
        // Copies the bit pattern, so the value survives exactly and infinities can be written too.
        std::memcpy(&u, &f, 4);
        u32(u);
    }
    // Writes ten floats, 40 bytes: half extents at 0, the rotation as a quaternion with w first at
    // 12, the translation at 28. The case with a non-unit rotation depends on the offset 12.
    void obb(const phObb& box)
    {
        for (int a = 0; a < 3; ++a) f32(box.halfExtents[a]);
        phQuaternion q;
        q.setFromPackedRotation(box.frame.rotation);
        for (float c : {q.w, q.x, q.y, q.z}) f32(c);
        for (int a = 0; a < 3; ++a) f32(box.frame.translation[a]);
    }
    // Packs a node's shape into one word: bit 31 for a left child, bit 30 for a right one, and for
    // a leaf the triangle's index in the low bits. The index comes from pointer distance, so g
    // must be the geometry the tree was built over: a leaf pointing 21 entries into the index
    // array is triangle 7.
    uint32_t header(const void* left, const void* right, const uint16_t* tri, const phGeometry& g)
    {
        uint32_t h = (left ? 0x80000000u : 0u) | (right ? 0x40000000u : 0u);
        if (!left && !right) h |= static_cast<uint32_t>((tri - g.getTriangles()) / 3);
        return h;
    }
    // Emits the node, then its whole left subtree, then the right one. No child offsets are
    // stored; the two flag bits in the header are all a reader has to tell where each subtree
    // belongs.
    void kdopTree(const phKdopNode* n, const phGeometry& g)
    {
        u32(header(n->left, n->right, n->triangle, g));
        for (float f : n->kdop.min) f32(f);
        for (float f : n->kdop.max) f32(f);
        if (n->left) kdopTree(n->left, g);
        if (n->right) kdopTree(n->right, g);
    }
    // Same order as kdopTree, with a box as the node's volume: 4 bytes of header plus 40 of box,
    // 44 per node.
    void obbTree(const phObbTreeNode* n, const phGeometry& g)
    {
        u32(header(n->left, n->right, n->triangle, g));
        obb(n->box);
        if (n->left) obbTree(n->left, g);
        if (n->right) obbTree(n->right, g);
    }
};

// Offsets of the parts of a record, for the corruption cases.
struct Record {
    Bytes bytes;
    // All of these are byte offsets into bytes, codeSize included: it locates the word that holds
    // the code's length, and is not the length itself.
    size_t codeSize = 0, code = 0, kdop = 0, obbTree = 0, obb = 0;
};

// Builds all four kinds of data for g through the cache, then serialises the entry in a fixed
// order: three words, four presence bytes, code offset and scale, code length, code, k-DOP tree,
// box tree, box. Each offset is noted just before its part is written, so the corruption cases can
// aim at a field without parsing the record.
Record writeRecord(phGeometry& g)
{
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->buildBvm(g);
    cache->buildKdop(g);
    cache->buildObbTree(g);
    cache->buildObb(g);
    const phBvDataEntry* e = cache->findEntry(g);
    const auto* code = static_cast<const phBvmCode*>(e->bvm);
    Writer w;
    Record r;
    for (uint32_t v : {7u, 8u, 9u}) w.u32(v);
    // One presence byte per part, at offsets 12 to 15: code, k-DOP tree, box tree, box.
    w.b.insert(w.b.end(), {1, 1, 1, 1});
    for (int a = 0; a < 3; ++a) w.f32(code->offset[a]);
    w.f32(code->scale);
    r.codeSize = w.b.size();
    // code->size counts the header as well, while the record stores only the bytes after it; the
    // copy below skips the same phBvmHeaderSize bytes.
    w.u32(code->size - phBvmHeaderSize);
    r.code = w.b.size();
    w.b.insert(w.b.end(), code->bytes() + phBvmHeaderSize, code->bytes() + code->size);
    r.kdop = w.b.size();
    w.kdopTree(e->kdop->root, g);
    r.obbTree = w.b.size();
    w.obbTree(e->obbTree->root, g);
    r.obb = w.b.size();
    w.obb(*e->obb);
    r.bytes = w.b;
    return r;
}

// Scatters separate small triangles: a centre within 10 of the origin on each axis, and corners
// within 1.5 of that centre. Tests keep the returned list and build every twin from it, so equal
// content does not depend on drawing the numbers again.
std::vector<V> soupVertices(uint32_t seed, int triangles)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f), d(-1.5f, 1.5f);
    std::vector<V> v;
    for (int i = 0; i < triangles; ++i) {
        const V c(u(rng), u(rng), u(rng));
        for (int k = 0; k < 3; ++k) v.push_back(c + V(d(rng), d(rng), d(rng)));
    }
    return v;
}

phGeometry* soup(const std::vector<V>& v)
{
    // Every corner has its own vertex, so the indices simply count up. They are 16 bits wide,
    // which limits a soup to 65536 vertices, or 21845 whole triangles.
    std::vector<uint16_t> t(v.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(i);
    phGeometry* g = phNew<phGeometry>(MEMCLASS_GEOMETRY);
    g->appendVertices(v.data(), static_cast<uint32_t>(v.size()));
    g->appendTriangles(t.data(), static_cast<uint32_t>(t.size() / 3));
    return g;
}

phBvPreKey keyOf(const phGeometry& g)
{
    return {phBvDataCache::hashVertices(g), g.getVertexCount(), g.getTriangleCount()};
}

// Kept at namespace scope because the hook is a plain function with no access to the fixture;
// SetUp empties it so that warnings do not carry over between tests.
std::vector<std::string> g_warnings;
void recordWarning(const char*, const char* message, const char*, int32_t) { g_warnings.push_back(message); }

struct BvPreload : ::testing::Test {
    void SetUp() override
    {
        phBaseSystem::init();
        g_warnings.clear();
        m_saved = phWarningHook;
        phWarningHook = recordWarning;
    }
    void TearDown() override
    {
        // Restores the hook before the system shuts down, so no later test reports into this list.
        phWarningHook = m_saved;
        phBaseSystem::quit();
    }
    phReportHook m_saved = nullptr;
};

// Triangle lists of both trees and the BVM long ray agree between the data
// built for one geometry and the data read for its twin.
TEST_F(BvPreload, ReadDataAnswersLikeTheBuiltData)
{
    const std::vector<V> v = soupVertices(3, 300);
    phGeometry* built = soup(v);
    phGeometry* twin = soup(v);
    const Record record = writeRecord(*built);
    phBvDataCache* cache = phBvDataCache::getInstance();
    cache->addPreloaded(keyOf(*twin), streamOf(record.bytes));
    ASSERT_TRUE(cache->lookupPre(*twin));
    EXPECT_EQ(cache->getPreHits(), 1u);
    EXPECT_TRUE(g_warnings.empty());
    const phBvDataEntry* a = cache->findEntry(*built);
    const phBvDataEntry* b = cache->findEntry(*twin);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->bvm && b->kdop && b->obbTree && b->obb);
    const auto* codeA = static_cast<const phBvmCode*>(a->bvm);
    const auto* codeB = static_cast<const phBvmCode*>(b->bvm);
    ASSERT_EQ(codeA->size, codeB->size);
    // The code must match byte for byte, header included, although the record carries only the
    // offset, scale and length from that header; the rest has to be restored by the reader.
    EXPECT_EQ(std::memcmp(codeA, codeB, codeA->size), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a->obb->frame.translation[k], b->obb->frame.translation[k], 1e-4f);

    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-12.0f, 12.0f);
    // Turns triangle pointers into indices, since the two geometries have separate index arrays
    // and their pointers can never be equal. Sorting leaves the order in which a tree reports its
    // hits out of the comparison.
    auto indices = [](const phTriangleList& list, const phGeometry& g) {
        std::vector<long> out;
        for (const uint16_t* t : list) out.push_back(static_cast<long>((t - g.getTriangles()) / 3));
        std::sort(out.begin(), out.end());
        return out;
    };
    for (int r = 0; r < 100; ++r) {
        const phRay ray(V(u(rng), u(rng), u(rng)), V(u(rng), u(rng), u(rng)));
        phTriangleList la, lb, oa, ob;
        phBvNodeTree::castRay(a->kdop->root, ray, la);
        phBvNodeTree::castRay(b->kdop->root, ray, lb);
        EXPECT_EQ(indices(la, *built), indices(lb, *twin));
        phObbTree::castRay(a->obbTree->root, ray, oa);
        phObbTree::castRay(b->obbTree->root, ray, ob);
        EXPECT_EQ(indices(oa, *built), indices(ob, *twin));
    }
    // The entry's data counts as built: the shapes' builds are hits.
    cache->buildBvm(*twin);
    cache->buildKdop(*twin);
    // The builds for the first geometry found nothing to reuse, so the single hit of each kind
    // comes from the twin.
    EXPECT_EQ(cache->getHits(phBvDataCache::BVM), 1u);
    EXPECT_EQ(cache->getHits(phBvDataCache::KDOP), 1u);
    delete built;
    delete twin;
    EXPECT_EQ(cache->findEntry(*twin), nullptr);
}

TEST_F(BvPreload, BadRecordsAreRefusedWithoutATrace)
{
    const std::vector<V> v = soupVertices(5, 40);
    phGeometry* source = soup(v);
    const Record good = writeRecord(*source);
    // Overwrites four bytes in place, so the length and all the offsets noted in the record stay
    // valid.
    auto put32 = [](Bytes& b, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"empty", [&] { return Bytes(); }},
        {"ends in the head", [&] { return Bytes(good.bytes.begin(), good.bytes.begin() + 14); }},
        {"ends in the code", [&] { return Bytes(good.bytes.begin(), good.bytes.begin() + good.code + 5); }},
        {"ends in the k-DOP tree", [&] { return Bytes(good.bytes.begin(), good.bytes.begin() + good.kdop + 70); }},
        {"ends in the box tree", [&] { return Bytes(good.bytes.begin(), good.bytes.begin() + good.obbTree + 30); }},
        {"ends in the box", [&] { return Bytes(good.bytes.begin(), good.bytes.end() - 1); }},
        {"presence byte 2",
         [&] {
             Bytes b = good.bytes;
             // Offset 13 is the presence byte of the k-DOP tree; only 0 and 1 are meaningful
             // there.
             b[13] = 2;
             return b;
         }},
        {"code size 0",
         [&] {
             Bytes b = good.bytes;
             put32(b, good.codeSize, 0);
             return b;
         }},
        {"code size past the stream",
         [&] {
             Bytes b = good.bytes;
             put32(b, good.codeSize, 40000);
             return b;
         }},
        {"negative code size",
         [&] {
             Bytes b = good.bytes;
             // Read as a signed 32-bit number this is -2147483632, which would slip past a check
             // that only compares it with an upper limit.
             put32(b, good.codeSize, 0x80000010u);
             return b;
         }},
        {"scale not finite",
         [&] {
             Bytes b = good.bytes;
             // The scale is the last float before the code length, hence the 4 bytes back; the
             // bits are those of positive infinity.
             put32(b, good.codeSize - 4, 0x7F800000u);
             return b;
         }},
        {"unknown opcode at the root",
         [&] {
             Bytes b = good.bytes;
             b[good.code] = 0x7F;
             return b;
         }},
        {"code shorter than its tree",
         [&] {
             // The stated size cut to half: the tree's jumps leave the block.
             Bytes b(good.bytes.begin(), good.bytes.begin() + good.code);
             const uint32_t n = static_cast<uint32_t>(good.kdop - good.code) / 2;
             put32(b, good.codeSize, n);
             b.insert(b.end(), good.bytes.begin() + good.code, good.bytes.begin() + good.code + n);
             // The later parts follow the shortened code directly, so the stream stays aligned and
             // only the code itself can be the reason for refusal.
             b.insert(b.end(), good.bytes.begin() + good.kdop, good.bytes.end());
             return b;
         }},
        {"leaf names a missing triangle",
         [&] {
             // Only the k-DOP tree: one leaf naming triangle 40 of 40.
             Writer w;
             for (int i = 0; i < 3; ++i) w.u32(0);
             w.b.insert(w.b.end(), {0, 1, 0, 0});
             // With both child bits clear this is a leaf, and 40 is the first index out of range,
             // as valid ones run from 0 to 39. No code is flagged, so the nodes start right after
             // the presence bytes.
             w.u32(40);
             for (int i = 0; i < 14; ++i) w.f32(0.0f);
             return w.b;
         }},
        {"more nodes than triangles allow",
         [&] {
             // A chain of left children longer than any tree over 40 triangles.
             Writer w;
             for (int i = 0; i < 3; ++i) w.u32(0);
             w.b.insert(w.b.end(), {0, 0, 1, 0});
             for (int i = 0; i < 200; ++i) {
                 w.u32(0x80000000u);
                 // Each box is well formed: half extents 1, identity rotation, no translation.
                 // Only the count is wrong: 40 single-triangle leaves under two-child nodes make 2
                 // * 40 - 1 = 79 nodes, and the chain has 200.
                 for (float f : {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) w.f32(f);
             }
             return w.b;
         }},
        {"box rotation not unit",
         [&] {
             Bytes b = good.bytes;
             // Skips the three half extents to reach the quaternion's w; with w at 2 its length is
             // at least 2, whatever the other components are.
             const size_t q = good.obb + 12;
             uint32_t bits;
             const float twice = 2.0f;
             std::memcpy(&bits, &twice, 4);
             put32(b, q, bits);
             return b;
         }},
    };
    phBvDataCache* cache = phBvDataCache::getInstance();
    // Running expectation for the miss counter. Every case adds two: the refused record, and the
    // second look-up that finds no stream.
    uint32_t misses = cache->getPreMisses();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_warnings.clear();
        // A fresh geometry for each case, but with the same content and so the same key: a stream
        // or entry left over from one case would show up in the next.
        phGeometry* twin = soup(v);
        cache->addPreloaded(keyOf(*twin), streamOf(c.make()));
        EXPECT_FALSE(cache->lookupPre(*twin));
        EXPECT_EQ(cache->getPreMisses(), ++misses);
        EXPECT_EQ(cache->getPreHits(), 0u);
        EXPECT_EQ(g_warnings.size(), 1u);
        EXPECT_EQ(cache->findEntry(*twin), nullptr);
        // The geometry must not stay linked to the cache after a refusal, just as the cache must
        // hold no entry for it.
        EXPECT_TRUE(twin->links().empty());
        // The stream is gone: the next look-up is a plain miss, and the
        // geometry still gets data built the usual way.
        g_warnings.clear();
        EXPECT_FALSE(cache->lookupPre(*twin));
        EXPECT_TRUE(g_warnings.empty());
        ++misses;
        cache->buildBvm(*twin);
        EXPECT_NE(cache->findEntry(*twin)->bvm, nullptr);
        delete twin;
    }
    // The untouched record is accepted.
    phGeometry* twin = soup(v);
    // Same key and same content as in the refused cases, so this shows that the damage caused the
    // refusals and not the key or the way the record is written.
    cache->addPreloaded(keyOf(*twin), streamOf(good.bytes));
    EXPECT_TRUE(cache->lookupPre(*twin));
    delete twin;
    delete source;
}

// A key differing in vertex or triangle count does not match, whatever the
// hash; streams left unread go with the cache.
TEST_F(BvPreload, KeysMatchOnHashAndBothCounts)
{
    const std::vector<V> v = soupVertices(6, 10);
    phGeometry* g = soup(v);
    phBvDataCache* cache = phBvDataCache::getInstance();
    const phBvPreKey k = keyOf(*g);
    // Each of the three keys differs from the geometry's in exactly one field, so a comparison
    // that ignored that field would find a stream here.
    cache->addPreloaded({k.hash, k.vertexCount + 1, k.triangleCount}, streamOf(Bytes(20, 0)));
    cache->addPreloaded({k.hash, k.vertexCount, k.triangleCount + 1}, streamOf(Bytes(20, 0)));
    cache->addPreloaded({k.hash + 1, k.vertexCount, k.triangleCount}, streamOf(Bytes(20, 0)));
    EXPECT_FALSE(cache->lookupPre(*g));
    // One look-up counts as one miss, however many streams with other keys are waiting.
    EXPECT_EQ(cache->getPreMisses(), 1u);
    EXPECT_TRUE(g_warnings.empty());
    // An all-zero record over the right key holds nothing, and is accepted.
    cache->addPreloaded(k, streamOf(Bytes(16, 0)));
    EXPECT_TRUE(cache->lookupPre(*g));
    EXPECT_EQ(cache->getPreHits(), 1u);
    delete g;
}

} // namespace
