// Skins on geometries: the stream chunk written byte for byte and read
// back in both layouts (and from the old atomic chunk), weights sorted and
// used bones worked out as laid down, split data carried, corrupt chunks
// refused without allocating, and skins replaced without leaking (the
// fixture checks that nothing is left allocated).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/plugin/hanim.h"
#include "render/plugin/skin.h"
#include "render/toolkit/gtanim.h"
#include "render/world/atomic.h"
#include "render/world/geometry.h"
#include "tests/render/world/world_fixture.h"

namespace {

// Takes small skins through their whole life: GpSkinCreate checks and counts the weights,
// GpSkinGeometrySetSkin prepares the skin and hands it to a geometry, and the stream functions
// carry it to bytes and back. The static helpers build the geometries and matrices, pack bone
// indices and edit chunk bytes, so a test can compare a whole payload or splice in a hand-made
// one. A skin that has been set belongs to its geometry; one that was refused or never set has to
// be destroyed by the test.
class Skin : public WorldTest {
protected:
    void RegisterPlugins() override
    {
        WorldTest::RegisterPlugins();
        ASSERT_EQ(GpSkinPluginAttach(), 1);
        ASSERT_EQ(GpHAnimPluginAttach(), 1);
        ASSERT_EQ(GtAnimPluginAttach(), 1);
    }

    // A geometry of `vertices` vertices in a fan of triangles.
    static GpGeometry* Geometry(int vertices)
    {
        // A fan over n vertices has n - 2 triangles, so at least 3 vertices are needed; 5 give (0,
        // 1, 2), (0, 2, 3) and (0, 3, 4).
        GpGeometry* g = GpGeometryCreate(vertices, vertices - 2, gpGEOMETRYPOSITIONS);
        EXPECT_NE(g, nullptr);
        for (int v = 0; v < vertices; ++v) {
            // The points (v, v * v) lie on a parabola, so no three are in line and no triangle of
            // the fan is degenerate.
            g->morphTarget[0].verts[v] = GrV3d{float(v), float(v * v), 1};
        }
        for (int t = 0; t < vertices - 2; ++t) {
            GpGeometryTriangleSetVertexIndices(g, t, 0, static_cast<std::uint16_t>(t + 1),
                                               static_cast<std::uint16_t>(t + 2));
        }
        EXPECT_NE(GpGeometryUnlock(g), nullptr);
        return g;
    }

    // Inverse bind matrices that differ only in their translation, (b, -b, 0.5) for bone b, so
    // matrices swapped or read from the wrong offset fail a byte comparison.
    static std::vector<GrMatrix> Matrices(int bones)
    {
        std::vector<GrMatrix> m(static_cast<std::size_t>(bones));
        for (int b = 0; b < bones; ++b) {
            // Clearing the whole matrix first gives the words not set below a known value; the
            // tests compare all 64 bytes with memcmp.
            m[b] = GrMatrix{};
            m[b].right = GrV3d{1, 0, 0};
            m[b].up = GrV3d{0, 1, 0};
            m[b].at = GrV3d{0, 0, 1};
            m[b].pos = GrV3d{float(b), -float(b), 0.5f};
            m[b].flags = grMATRIXORTHONORMAL;
        }
        return m;
    }

    // Packs four bone numbers into one word, lowest byte first, so that byte i goes with weight
    // w[i]. Indices(1, 2, 0, 0) is 0x00000201. Each number must lie in 0 to 255, or it spills into
    // its neighbour's byte.
    static std::uint32_t Indices(int a, int b, int c, int d)
    {
        return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16 | std::uint32_t(d) << 24;
    }

    static std::vector<std::uint8_t> WriteGeometry(const GpGeometry* g)
    {
        return WriteToMemory([&](GrStream* s) { return GpGeometryStreamWrite(g, s) != nullptr; });
    }

    // Gives null both when no geometry chunk is found and when the read itself fails, so a refused
    // skin chunk shows up as a null geometry. A geometry that is returned is the caller's to
    // destroy.
    static GpGeometry* ReadGeometry(const std::vector<std::uint8_t>& bytes)
    {
        return ReadFromMemory(bytes, [](GrStream* s) -> GpGeometry* {
            if (!GpChunkFindVersioned(s, grCHUNKGEOMETRY, nullptr, nullptr)) {
                return nullptr;
            }
            return GpGeometryStreamRead(s);
        });
    }

    // The bytes of the container at 0 with `sub` (a sub-chunk of type
    // `type`) appended to its extension chunk, which ends it.
    static std::vector<std::uint8_t> AppendToExtension(std::vector<std::uint8_t> bytes, std::uint32_t type,
                                                       const std::vector<std::uint8_t>& sub)
    {
        const std::vector<std::size_t> extensions = FindChunks(bytes, grCHUNKEXTENSION);
        EXPECT_FALSE(extensions.empty());
        // The last extension is the one belonging to the container at 0; in an atomic's bytes the
        // geometry's own extension comes before it.
        const std::size_t ext = extensions.back();
        std::vector<std::uint8_t> chunk;
        AppendHeader(chunk, type, static_cast<std::uint32_t>(sub.size()));
        chunk.insert(chunk.end(), sub.begin(), sub.end());
        // The growth counts the new chunk's 12-byte header too: a payload of 268 bytes adds 280.
        const auto grow = static_cast<std::uint32_t>(chunk.size());
        // Both enclosing sizes must grow by the same amount, the container's at byte 4 and the
        // extension's 4 bytes into its header. Otherwise a reader would stop before the appended
        // chunk or lose its place after it.
        PutWord(bytes, 4, WordAt(bytes, 4) + grow);
        PutWord(bytes, ext + 4, WordAt(bytes, ext + 4) + grow);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return bytes;
    }

    static void Append(std::vector<std::uint8_t>& bytes, const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
};

// Three vertices, three bones:
//   v0 weight 1 on bone 2 (not sorted);
//   v1 weights (0.2, 0.5, 0.3, 0) on bones (0, 1, 2): sorted to (0.5, 0.3,
//      0.2, 0) on bones (1, 2, 0);
//   v2 weights (0.6, 0, 0.4, 0) on bones (1, 0, 2, 0).
// Largest weight count: v0 leaves it at 1, v1 raises it to 3.  Used bones
// in the order first met: 2, 0, 1; ascending once prepared.
struct Fixture3 {
    GpSkinWeights weights[3] = {{{1, 0, 0, 0}}, {{0.2f, 0.5f, 0.3f, 0}}, {{0.6f, 0, 0.4f, 0}}};
    // Read from the low byte up, 0x020100 names bones 0, 1, 2 and 0x020001 names bones 1, 0, 2.
    // Vertex 2 has its zero weight in the middle, so counting before the sort sees one weight and
    // after it two.
    std::uint32_t indices[3] = {2, 0x020100, 0x020001};
};

TEST_F(Skin, ASkinIsWrittenAsLaidOutSortedAndReadBack)
{
    Fixture3 f;
    const std::vector<GrMatrix> inverse = Matrices(3);
    GpSkin* skin = GpSkinCreate(3, 3, f.weights, f.indices, inverse.data());
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->maxNumWeightsForVertex, 3u);
    ASSERT_EQ(skin->numUsedBones, 3u);
    // Creation leaves the weights unsorted and lists bones as the vertices meet them; the
    // ascending order checked further down comes from setting the skin on the geometry.
    EXPECT_EQ(skin->usedBoneList[0], 2);
    EXPECT_EQ(skin->usedBoneList[1], 0);
    // Aligned SSE loads need addresses that are multiples of 16.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(skin->skinToBoneMatrices) % 16, 0u);

    GpGeometry* g = Geometry(3);
    ASSERT_EQ(GpSkinGeometrySetSkin(g, skin), g);
    EXPECT_EQ(GpSkinGeometryGetSkin(g), skin);
    const std::uint8_t used[3] = {0, 1, 2};
    EXPECT_EQ(std::memcmp(skin->usedBoneList, used, 3), 0);
    const GpSkinWeights sorted[3] = {{{1, 0, 0, 0}}, {{0.5f, 0.3f, 0.2f, 0}}, {{0.6f, 0.4f, 0, 0}}};
    const std::uint32_t sortedIndices[3] = {2, Indices(1, 2, 0, 0), Indices(1, 2, 0, 0)};
    EXPECT_EQ(std::memcmp(skin->vertexBoneWeights, sorted, sizeof sorted), 0);
    EXPECT_EQ(std::memcmp(skin->vertexBoneIndices, sortedIndices, sizeof sortedIndices), 0);

    const std::vector<std::uint8_t> bytes = WriteGeometry(g);
    const std::vector<std::size_t> at = FindChunks(bytes, 0x116);
    ASSERT_EQ(at.size(), 1u);
    // Bone count, used bone count, largest weight count and a zero byte, then the used bones one
    // byte each. With three of them the indices start at payload byte 7, which is not word
    // aligned.
    std::vector<std::uint8_t> want = {3, 3, 3, 0, 0, 1, 2};
    Append(want, sortedIndices, sizeof sortedIndices);
    Append(want, sorted, sizeof sorted);
    Append(want, inverse.data(), 3 * sizeof(GrMatrix));
    // The three split words are written even when the skin has no split data; they are then zero
    // and no block follows.
    const std::uint32_t split[3] = {0, 0, 0};
    Append(want, split, sizeof split);
    // The size word sits 4 bytes into the chunk header: 192 for matrices, 60 for indices and
    // weights, 3 used bones, 4 leading bytes and 12 for the split words, 271 in all.
    ASSERT_EQ(WordAt(bytes, at[0] + 4), 3 * 64 + 3 * 20 + 3 + 4 + 12u);
    const std::vector<std::uint8_t> got(bytes.begin() + at[0] + 12, bytes.begin() + at[0] + 12 + want.size());
    EXPECT_EQ(got, want);

    GpGeometry* read = ReadGeometry(bytes);
    ASSERT_NE(read, nullptr);
    const GpSkin* r = GpSkinGeometryGetSkin(read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numBones, 3u);
    EXPECT_EQ(r->maxNumWeightsForVertex, 3u);
    EXPECT_EQ(std::memcmp(r->usedBoneList, used, 3), 0);
    EXPECT_EQ(std::memcmp(r->vertexBoneWeights, sorted, sizeof sorted), 0);
    EXPECT_EQ(std::memcmp(r->vertexBoneIndices, sortedIndices, sizeof sortedIndices), 0);
    EXPECT_EQ(std::memcmp(r->skinToBoneMatrices, inverse.data(), 3 * sizeof(GrMatrix)), 0);
    // Writing the skin that was read gives identical bytes, so preparing data that is already
    // sorted must change nothing.
    EXPECT_EQ(WriteGeometry(read), bytes);
    GpGeometryDestroy(read);
    GpGeometryDestroy(g);
}

// Older data: no used bones, no weight count, a skipped word before each
// matrix and no split data; the counts are worked out on reading and the
// skin is written back in the current layout.
TEST_F(Skin, OlderSkinChunksAreReadAndWrittenInTheCurrentLayout)
{
    Fixture3 f;
    const std::vector<GrMatrix> inverse = Matrices(3);
    GpGeometry* plain = Geometry(3);
    // Only the bone count is set; the zeros where the current layout keeps the used bone and
    // weight counts mean that both must be derived from the weights.
    std::vector<std::uint8_t> old = {3, 0, 0, 0};
    Append(old, f.indices, sizeof f.indices);
    Append(old, f.weights, sizeof f.weights);
    for (int b = 0; b < 3; ++b) {
        // A filler that occurs nowhere in the matrices: a reader that failed to skip it would
        // shift every matrix by four bytes and fail the comparison below.
        const std::uint32_t skipped = 0xEEEEEEEEu;
        Append(old, &skipped, 4);
        Append(old, &inverse[b], sizeof(GrMatrix));
    }
    // The plain geometry must still be without a skin here, or its own skin chunk would be written
    // ahead of the appended one.
    const std::vector<std::uint8_t> bytes = AppendToExtension(WriteGeometry(plain), 0x116, old);
    GpGeometry* read = ReadGeometry(bytes);
    ASSERT_NE(read, nullptr);
    const GpSkin* r = GpSkinGeometryGetSkin(read);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->maxNumWeightsForVertex, 3u);
    ASSERT_EQ(r->numUsedBones, 3u);
    const std::uint8_t used[3] = {0, 1, 2};
    EXPECT_EQ(std::memcmp(r->usedBoneList, used, 3), 0);
    EXPECT_EQ(r->vertexBoneWeights[1].w[0], 0.5f);
    EXPECT_EQ(r->vertexBoneIndices[1], Indices(1, 2, 0, 0));
    EXPECT_EQ(std::memcmp(r->skinToBoneMatrices, inverse.data(), 3 * sizeof(GrMatrix)), 0);

    GpSkin* made = GpSkinCreate(3, 3, f.weights, f.indices, inverse.data());
    GpSkinGeometrySetSkin(plain, made);
    EXPECT_EQ(WriteGeometry(read), WriteGeometry(plain)) << "the same as the skin made in memory";
    GpGeometryDestroy(read);
    GpGeometryDestroy(plain);
}

// The oldest files kept the skin on the atomic: read when the geometry has
// none, passed over when it has one; an atomic writes none.
TEST_F(Skin, TheOldAtomicChunkIsReadOnlyWhenTheGeometryHasNoSkin)
{
    Fixture3 f;
    const std::vector<GrMatrix> inverse = Matrices(3);
    std::vector<std::uint8_t> old;
    const std::uint32_t bones = 3;
    const std::uint32_t skipped = 0xEEEEEEEEu;
    // This layout opens with a full word for the bone count and one skipped word, and puts three
    // skipped words before each matrix, unlike the older geometry chunk with its single one.
    Append(old, &bones, 4);
    Append(old, &skipped, 4);
    Append(old, f.indices, sizeof f.indices);
    Append(old, f.weights, sizeof f.weights);
    for (int b = 0; b < 3; ++b) {
        const std::uint32_t skip3[3] = {1, 2, 3};
        Append(old, skip3, 12);
        Append(old, &inverse[b], sizeof(GrMatrix));
    }
    for (bool geometryHasSkin : {false, true}) {
        SCOPED_TRACE(geometryHasSkin ? "geometry skinned" : "geometry bare");
        GpAtomic* atomic = GpAtomicCreate();
        GpGeometry* g = Geometry(3);
        if (geometryHasSkin) {
            // A skin of one bone, so that the bone count after reading tells which skin survived:
            // 1 for the geometry's, 3 for the atomic chunk's.
            const GpSkinWeights ones[3] = {{{1, 0, 0, 0}}, {{1, 0, 0, 0}}, {{1, 0, 0, 0}}};
            const std::uint32_t zero[3] = {0, 0, 0};
            GpSkinGeometrySetSkin(g, GpSkinCreate(3, 1, ones, zero, inverse.data()));
        }
        GpAtomicSetGeometry(atomic, g, 0);
        // The atomic holds its own reference, so this gives up only the creator's and the geometry
        // lives on until the atomic is destroyed.
        GpGeometryDestroy(g);
        std::vector<std::uint8_t> bytes =
            WriteToMemory([&](GrStream* s) { return GpAtomicStreamWrite(atomic, s) != nullptr; });
        EXPECT_EQ(FindChunks(bytes, 0x116).size(), geometryHasSkin ? 1u : 0u) << "only the geometry's";
        // The container at 0 is now the atomic, so the old chunk lands in the atomic's extension
        // and not in the geometry's.
        bytes = AppendToExtension(bytes, 0x116, old);
        GpAtomic* read = ReadFromMemory(bytes, [](GrStream* s) -> GpAtomic* {
            return GpChunkFindVersioned(s, gpCHUNKATOMIC, nullptr, nullptr) ? GpAtomicStreamRead(s) : nullptr;
        });
        ASSERT_NE(read, nullptr);
        const GpSkin* r = GpSkinGeometryGetSkin(read->geometry);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->numBones, geometryHasSkin ? 1u : 3u);
        EXPECT_EQ(read->pipeline, GpSkinGetPipeline()) << "a skinned atomic is drawn by the skin pipeline";
        GpAtomicDestroy(read);
        GpAtomicDestroy(atomic);
    }
}

// Fills in the split fields by hand and checks that they come back, with the two inner pointers
// set up again inside the block that was read.
TEST_F(Skin, SplitDataTravelsWithTheSkin)
{
    const GpSkinWeights ones[4] = {{{1, 0, 0, 0}}, {{1, 0, 0, 0}}, {{1, 0, 0, 0}}, {{1, 0, 0, 0}}};
    const std::uint32_t bones[4] = {0, 1, 1, 0};
    const std::vector<GrMatrix> inverse = Matrices(2);
    GpGeometry* g = Geometry(4);
    GpSkin* skin = GpSkinCreate(4, 2, ones, bones, inverse.data());
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->maxNumWeightsForVertex, 1u);
    GpSkinGeometrySetSkin(g, skin);
    // Two meshes, three runs: 2 remap bytes, 2 counts and 3 runs of 16 bits.
    skin->boneLimit = 7;
    skin->numMeshes = 2;
    skin->numRLE = 3;
    // Two remap bytes plus five 16-bit values make 12 bytes. The block comes from GrMalloc and the
    // test never frees it itself, since it goes with the skin.
    skin->splitBlock = static_cast<std::uint8_t*>(GrMalloc(2 + 2 * 5));
    const std::uint8_t block[12] = {1, 0, 2, 0, 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::memcpy(skin->splitBlock, block, sizeof block);
    // Both arrays point into the one block: the counts follow the remap bytes and the runs follow
    // the counts. The counts 2 and 1 add up to the three runs.
    skin->meshBoneRLECount = reinterpret_cast<std::uint16_t*>(skin->splitBlock + 2);
    skin->meshBoneRLE = skin->meshBoneRLECount + 2;

    const std::vector<std::uint8_t> bytes = WriteGeometry(g);
    const std::size_t at = FindChunks(bytes, 0x116).at(0);
    // 128 for matrices, 80 for indices and weights, 2 used bones, 4 leading bytes, 12 for the
    // split words and 12 for the block: 238.
    EXPECT_EQ(WordAt(bytes, at + 4), 2 * 64 + 4 * 20 + 2 + 4 + 12 + 12u);
    GpGeometry* read = ReadGeometry(bytes);
    ASSERT_NE(read, nullptr);
    const GpSkin* r = GpSkinGeometryGetSkin(read);
    EXPECT_EQ(r->boneLimit, 7u);
    EXPECT_EQ(r->numMeshes, 2u);
    EXPECT_EQ(r->numRLE, 3u);
    ASSERT_NE(r->splitBlock, nullptr);
    EXPECT_EQ(std::memcmp(r->splitBlock, block, sizeof block), 0);
    EXPECT_EQ(r->meshBoneRLECount[1], 1);
    // The bytes 0x11, 0x22 read as one little-endian 16-bit value.
    EXPECT_EQ(r->meshBoneRLE[0], 0x2211);
    GpGeometryDestroy(read);
    GpGeometryDestroy(g);
}

// Every vertex (0.6, 0, 0.4, 0): the count stops at the first zero weight,
// so only the first bone of each vertex counts as used.
TEST_F(Skin, TheWeightCountStopsAtTheFirstZeroWeight)
{
    const GpSkinWeights w[3] = {{{0.6f, 0, 0.4f, 0}}, {{0.6f, 0, 0.4f, 0}}, {{0.6f, 0, 0.4f, 0}}};
    const std::uint32_t bones[3] = {Indices(0, 0, 1, 0), Indices(0, 0, 2, 0), Indices(0, 0, 1, 0)};
    // The skin is never set on a geometry, so its weights stay unsorted and the 0.4 behind the
    // zero is not reached; bones 1 and 2 stay off the list.
    GpSkin* skin = GpSkinCreate(3, 3, w, bones, nullptr);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->maxNumWeightsForVertex, 1u);
    EXPECT_EQ(skin->numUsedBones, 1u);
    EXPECT_EQ(skin->usedBoneList[0], 0);
    GpSkinDestroy(skin);
}

TEST_F(Skin, BadSkinsAreRefused)
{
    // Weighted bone indices must name bones; unweighted ones may be anything.
    const GpSkinWeights w[2] = {{{0.5f, 0.5f, 0, 0}}, {{1, 0, 0, 0}}};
    // Vertex 0 has weight 0.5 in its second slot, and that slot names bone 2 where only 0 and 1
    // exist.
    const std::uint32_t beyond[2] = {Indices(0, 2, 0, 0), 0};
    EXPECT_EQ(GpSkinCreate(2, 2, w, beyond, nullptr), nullptr);
    TakeError();
    const std::uint32_t unweighted[2] = {Indices(0, 1, 9, 9), Indices(1, 200, 0, 0)};
    GpSkin* fine = GpSkinCreate(2, 2, w, unweighted, nullptr);
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(GpSkinCreate(2, 256, nullptr, nullptr, nullptr), nullptr) << "bone counts travel in a byte";
    TakeError();

    // A skin for another vertex count does not fit the geometry.
    GpGeometry* g = Geometry(3);
    // A refused skin stays with the caller, which is why it is destroyed by hand below.
    EXPECT_EQ(GpSkinGeometrySetSkin(g, fine), nullptr);
    EXPECT_EQ(GpSkinGeometryGetSkin(g), nullptr);
    TakeError();
    GpSkinDestroy(fine);

    Fixture3 f;
    const std::vector<GrMatrix> inverse = Matrices(3);
    GpSkinGeometrySetSkin(g, GpSkinCreate(3, 3, f.weights, f.indices, inverse.data()));
    const std::vector<std::uint8_t> good = WriteGeometry(g);
    // Skips the 12-byte chunk header, so the offsets below count from the payload's first byte,
    // the bone count.
    const std::size_t at = FindChunks(good, 0x116).at(0) + 12;
    struct Corruption {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // Past the 4 leading bytes and 3 used bones. The byte changed here is vertex 0's first bone,
    // which carries weight 1: it goes from 2 to 3, one beyond the last bone.
    const std::size_t indices = at + 4 + 3;
    // Payload byte 259, just after the matrices; the corruption 4 bytes further on puts 65535 into
    // the second split word.
    const std::size_t splitWords = at + 4 + 3 + 3 * 20 + 3 * 64;
    const std::vector<Corruption> bad = {
        {"255 bones in a small chunk", at, {255}},
        {"a weight count of 5", at + 2, {5}},
        {"a weighted bone beyond the bones", indices, {3}},
        {"a used bone beyond the bones", at + 4, {7}},
        {"a split block beyond the chunk", splitWords + 4, {0xFF, 0xFF, 0, 0}},
    };
    for (const Corruption& c : bad) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        std::memcpy(bytes.data() + c.offset, c.bytes.data(), c.bytes.size());
        // Reset before each read, so the limit below measures this read alone: a corrupt count
        // must be rejected before memory is requested for it.
        testMemory.largest = 0;
        EXPECT_EQ(ReadGeometry(bytes), nullptr);
        EXPECT_LT(testMemory.largest, 65536u);
        TakeError();
    }
    // The sizes in the headers still promise the full data, so each cut is a stream that ends
    // early. The cuts fall in different parts of the payload: byte 0, byte 37 among the weights,
    // byte 74 in the matrices, and byte 259 exactly between the matrices and the split words.
    for (std::size_t cut = at; cut < good.size(); cut += 37) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(ReadGeometry(bytes), nullptr) << "cut at " << cut;
        TakeError();
    }
    GpGeometryDestroy(g);
}

// Replacing a skin frees the one before (the fixture finds any left over);
// setting the same skin again changes nothing.
TEST_F(Skin, ReplacingASkinFreesTheOldOne)
{
    Fixture3 f;
    GpGeometry* g = Geometry(3);
    GpSkin* first = GpSkinCreate(3, 3, f.weights, f.indices, nullptr);
    GpSkin* second = GpSkinCreate(3, 3, f.weights, f.indices, nullptr);
    GpSkinGeometrySetSkin(g, first);
    // Setting the skin it already has must not free it first, or the geometry would keep a
    // dangling pointer.
    EXPECT_EQ(GpSkinGeometrySetSkin(g, first), g);
    EXPECT_EQ(GpSkinGeometryGetSkin(g), first);
    GpSkinGeometrySetSkin(g, second);
    EXPECT_EQ(GpSkinGeometryGetSkin(g), second);
    GpSkinGeometrySetSkin(g, nullptr);
    EXPECT_EQ(GpSkinGeometryGetSkin(g), nullptr);
    // Leaves a skin in place, so that destroying the geometry has to free it as well.
    GpSkinGeometrySetSkin(g, GpSkinCreate(3, 3, f.weights, f.indices, nullptr));
    GpGeometryDestroy(g);
}

// A native geometry's skin is a struct chunk {8, bone count}; nothing is
// written for one.
TEST_F(Skin, NativeGeometriesCarryOnlyTheBoneCount)
{
    auto extension = [](std::uint32_t version, std::uint32_t platform) {
        std::vector<std::uint8_t> bytes;
        // Each size covers what is nested inside: 8 bytes of data, 20 with the struct header, 32
        // with the skin chunk's header. Only the struct chunk takes the version under test.
        AppendHeader(bytes, grCHUNKEXTENSION, 12 + 12 + 8);
        AppendHeader(bytes, 0x116, 12 + 8);
        AppendHeader(bytes, grCHUNKSTRUCT, 8, version);
        AppendWord(bytes, platform);
        AppendWord(bytes, 17);
        return bytes;
    };
    auto read = [](const std::vector<std::uint8_t>& bytes, GpGeometry* g) {
        return ReadFromMemory(bytes, [&](GrStream* s) {
            return GrPluginRegistryReadDataChunks(GpGeometryGetRegistry(), s, g) != nullptr;
        });
    };
    GpGeometry* g = Geometry(3);
    // Set by hand on an ordinary geometry to choose the native form of reading and writing; it is
    // cleared again before the geometry is destroyed.
    g->flags |= gpGEOMETRYNATIVE;
    // Measured before there is a skin, so an equal size afterwards shows that the skin adds
    // nothing to what would be written.
    const std::int32_t bare = GrPluginRegistryGetSize(GpGeometryGetRegistry(), g);
    ASSERT_TRUE(read(extension(kGrLibraryVersion, 8), g));
    ASSERT_NE(GpSkinGeometryGetSkin(g), nullptr);
    EXPECT_EQ(GpSkinGeometryGetSkin(g)->numBones, 17u);
    EXPECT_EQ(GrPluginRegistryGetSize(GpGeometryGetRegistry(), g), bare) << "no chunk for a native skin";
    EXPECT_FALSE(read(extension(kGrLibraryVersion, 9), g)) << "another platform";
    EXPECT_FALSE(read(extension(0x36000, 8), g));
    EXPECT_EQ(TakeError().errorCode, static_cast<std::int32_t>(0x80000004u)) << "a version out of range";
    g->flags &= ~gpGEOMETRYNATIVE;
    GpGeometryDestroy(g);
}

TEST_F(Skin, EveryTypeGetsTheSkinPipeline)
{
    ASSERT_NE(GpSkinGetPipeline(), nullptr);
    EXPECT_EQ(GpSkinGetPipeline()->pluginId, 0x116u);
    EXPECT_EQ(GpSkinGetPipeline()->pluginData, 1u);
    for (GpSkinType type : {gpSKINTYPEGENERIC, gpSKINTYPEMATFX, gpSKINTYPETOON}) {
        GpAtomic* atomic = GpAtomicCreate();
        // The atomic has no geometry or hierarchy here: setting the type is enough to give it the
        // pipeline.
        GpSkinAtomicSetType(atomic, type);
        EXPECT_EQ(atomic->pipeline, GpSkinGetPipeline()) << "type " << type;
        GpAtomicDestroy(atomic);
    }
}

} // namespace
