// Binary meshes: a header written and read back, native owners without
// indices, fresh serial numbers, and corrupt extensions refused before they
// reach the owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/world/material.h"
#include "render/world/mesh.h"
#include "tests/render/world/world_fixture.h"

namespace {

// The order of the appends decides the numbers a stream stores: a_ is material 0 and b_ is
// material 1. The tests check those numbers in the written bytes, so swapping the two appends
// changes the expected words.
class BinaryMesh : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        GpMaterialListInitialize(&list_);
        a_ = GpMaterialCreate();
        b_ = GpMaterialCreate();
        GpMaterialListAppendMaterial(&list_, a_);
        GpMaterialListAppendMaterial(&list_, b_);
    }
    void TearDown() override
    {
        // The list lets go of the materials before the fixture gives up its own hold on them, and
        // the base fixture comes down last because the calls here still need it.
        GpMaterialListDeinitialize(&list_);
        GpMaterialDestroy(a_);
        GpMaterialDestroy(b_);
        WorldTest::TearDown();
    }

    // A strip header with meshes {0, 1, 2, 3} of b and {4, 5, 6} of a.
    GpMeshHeader* TwoMeshes(GpMaterial* second)
    {
        // One block holds everything: the header, two mesh records, then seven 16-bit indices. The
        // whole size has to be asked for here, because the records and indices are written into
        // this block and have none of their own.
        const std::size_t size = sizeof(GpMeshHeader) + 2 * sizeof(GpMesh) + 7 * sizeof(std::uint16_t);
        GpMeshHeader* h = GpMeshHeaderAllocate(size);
        *h = GpMeshHeader{gpMESHHEADERTRISTRIP, 2, 9, 7, 0};
        GpMesh* m = GpMeshHeaderGetMeshes(h);
        // The indices begin straight after the second record, so this offset must follow the mesh
        // count used in the size above.
        auto* indices = reinterpret_cast<std::uint16_t*>(m + 2);
        for (std::uint16_t i = 0; i < 7; ++i) {
            indices[i] = i;
        }
        m[0] = GpMesh{indices, 4, b_};
        // The second mesh starts four indices in, which gives it 4, 5 and 6. The first mesh uses
        // the later material of the list, so a reader that handed out materials in list order
        // would fail the tests.
        m[1] = GpMesh{indices + 4, 3, second};
        return h;
    }

    GpMaterialList list_;
    GpMaterial* a_ = nullptr;
    GpMaterial* b_ = nullptr;
};

TEST_F(BinaryMesh, AHeaderReadsBackWithItsMaterialsAndANewSerialNumber)
{
    GpMeshHeader* header = TwoMeshes(a_);
    // Three words of header, two words for each mesh and one word for each index make 12 + 16 + 28
    // = 56 bytes. Indices are 16 bits in memory but take 32 in the stream.
    ASSERT_EQ(GpMeshStreamGetSize(header, false), 12 + 8 * 2 + 4 * 7);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpMeshStreamWrite(s, header, &list_, false) != nullptr; });
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(WordAt(bytes, 12), 4u); // first mesh: 4 indices of material 1
    EXPECT_EQ(WordAt(bytes, 16), 1u);
    EXPECT_EQ(WordAt(bytes, 36), 3u); // second mesh: 3 indices of material 0
    EXPECT_EQ(WordAt(bytes, 40), 0u);

    // The same bytes are read twice because a serial number can only be shown to be new by
    // comparing two reads.
    for (int round = 0; round < 2; ++round) {
        GpMeshHeader* read = nullptr;
        ASSERT_NE(ReadFromMemory(bytes,
                                 [&](GrStream* s) {
                                     // The 7 is the owner's vertex count; the largest index is 6,
                                     // so it is the smallest count that accepts this mesh.
                                     return GpMeshStreamRead(s, static_cast<std::int32_t>(bytes.size()), &read, &list_,
                                                             7, false);
                                 }),
                  nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->flags, gpMESHHEADERTRISTRIP);
        EXPECT_EQ(read->totalIndicesInMesh, 7u);
        ASSERT_EQ(read->numMeshes, 2);
        const GpMesh* m = GpMeshHeaderGetMeshes(read);
        EXPECT_EQ(m[0].material, b_);
        EXPECT_EQ(m[1].material, a_);
        EXPECT_EQ(std::vector<std::uint16_t>(m[0].indices, m[0].indices + 4), (std::vector<std::uint16_t>{0, 1, 2, 3}));
        EXPECT_EQ(std::vector<std::uint16_t>(m[1].indices, m[1].indices + 3), (std::vector<std::uint16_t>{4, 5, 6}));
        static std::uint16_t lastSerial = 0;
        if (round == 1) {
            EXPECT_NE(read->serialNum, lastSerial) << "each header read gets its own serial number";
        }
        lastSerial = read->serialNum;
        GpMeshHeaderDestroy(read);
    }
    GpMeshHeaderDestroy(header);
}

// A native owner's mesh carries no indices; a mesh whose material is not in
// the list is written as material 0.
TEST_F(BinaryMesh, NativeOwnersWriteNoIndicesAndUnlistedMaterialsBecomeZero)
{
    GpMaterial* stranger = GpMaterialCreate();
    GpMeshHeader* header = TwoMeshes(stranger);
    EXPECT_EQ(GpMeshStreamGetSize(header, true), 12 + 8 * 2);
    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpMeshStreamWrite(s, header, &list_, true) != nullptr; });
    ASSERT_EQ(bytes.size(), 28u);
    // Offset 24 is the second mesh's material: 12 bytes of header, 8 for the first mesh and 4 for
    // the second's count.
    EXPECT_EQ(WordAt(bytes, 24), 0u);
    GpMeshHeader* read = nullptr;
    // A vertex count of 0 is accepted here, since a native body has no indices to hold against it.
    ASSERT_NE(ReadFromMemory(bytes, [&](GrStream* s) { return GpMeshStreamRead(s, 28, &read, &list_, 0, true); }),
              nullptr);
    EXPECT_EQ(GpMeshHeaderGetMeshes(read)[1].material, a_);
    // The count survives although no indices follow it.
    EXPECT_EQ(GpMeshHeaderGetMeshes(read)[1].numIndices, 3u);
    GpMeshHeaderDestroy(read);
    GpMeshHeaderDestroy(header);
    GpMaterialDestroy(stranger);
}

// Each corrupt body is refused and the owner keeps its header.
TEST_F(BinaryMesh, CorruptBodiesAreRefusedAndTheOwnerKeepsItsHeader)
{
    struct Case {
        const char* name;
        // The words run in stream order: type, mesh count, total indices, then a count and a
        // material for each mesh, then the indices. A sound body for one triangle would be 0, 1,
        // 3, 3, 0, 0, 1, 2, and the cases depart from it.
        std::vector<std::uint32_t> words;
        std::int32_t numVertices;
    };
    const Case cases[] = {
        {"counts add up to less than the total", {0, 1, 4, 3, 0, 0, 1, 2, 5}, 8},
        {"a count beyond the total", {0, 1, 2, 3, 0, 0, 1, 2}, 8},
        {"index beyond the owner's vertices", {0, 1, 3, 3, 0, 0, 1, 8}, 8},
        {"material beyond the list", {0, 1, 3, 3, 2, 0, 1, 2}, 8},
        {"unknown primitive type", {0x20, 1, 3, 3, 0, 0, 1, 2}, 8},
        {"total beyond the body", {0, 1, 1000, 3, 0, 0, 1, 2}, 8},
        {"mesh count beyond the body", {0, 70000, 3, 3, 0, 0, 1, 2}, 8},
        {"body cut short", {0, 1, 3, 3, 0, 0}, 8},
    };
    GpMeshHeader* owned = TwoMeshes(a_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t w : c.words) {
            AppendWord(bytes, w);
        }
        // Taken before the read, so that an equal count afterwards shows that a refused read gave
        // back whatever it had allocated.
        const long live = testMemory.live;
        // The read gets the address of a copy, so a header replaced by mistake shows up below
        // while owned still names the block to destroy.
        GpMeshHeader* header = owned;
        EXPECT_EQ(ReadFromMemory(bytes,
                                 [&](GrStream* s) {
                                     return GpMeshStreamRead(s, static_cast<std::int32_t>(bytes.size()), &header,
                                                             &list_, c.numVertices, false);
                                 }),
                  nullptr);
        EXPECT_EQ(header, owned);
        EXPECT_EQ(testMemory.live, live);
        TakeError();
    }
    GpMeshHeaderDestroy(owned);
}

TEST_F(BinaryMesh, PrimitiveTablesMapHeaderTypesBothWays)
{
    struct Case {
        std::uint32_t type;
        std::int32_t primitive;
    };
    const Case cases[] = {{0, 3},
                          {gpMESHHEADERTRISTRIP, 4},
                          {gpMESHHEADERTRIFAN, 5},
                          {gpMESHHEADERLINELIST, 1},
                          {gpMESHHEADERPOLYLINE, 2},
                          {gpMESHHEADERPOINTLIST, 6}};
    for (const Case& c : cases) {
        // The unindexed bit is added to each type to show that it does not change the primitive;
        // the way back gives the type without it.
        EXPECT_EQ(GpMeshHeaderGetPrimitiveType(c.type | gpMESHHEADERUNINDEXED), c.primitive) << c.type;
        EXPECT_EQ(GpMeshGetHeaderTypeOfPrimitive(c.primitive), c.type) << c.primitive;
    }
    EXPECT_EQ(GpMeshHeaderGetPrimitiveType(0x80), 0);
}

} // namespace
