// Materials and material lists: references, textures, lists written and
// read back (a material at two positions streamed once), and corrupt
// chunks refused with nothing left allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/world/material.h"
#include "tests/render/world/world_fixture.h"

namespace {

class Material : public WorldTest {};

TEST_F(Material, ANewMaterialIsOpaqueWhiteWithTheModuleDefaults)
{
    const GpSurfaceProperties shiny = {0.25f, 0.5f, 0.75f};
    GpMaterialSetDefaultSurfaceProperties(&shiny);
    GpMaterial* m = GpMaterialCreate();
    GpMaterialSetDefaultSurfaceProperties(nullptr);
    GpMaterial* plain = GpMaterialCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(m->refCount, 1);
    EXPECT_EQ(m->texture, nullptr);
    EXPECT_EQ(m->pipeline, nullptr);
    EXPECT_EQ(m->color.red, 255);
    EXPECT_EQ(m->color.alpha, 255);
    EXPECT_EQ(m->surfaceProps.ambient, 0.25f);
    EXPECT_EQ(m->surfaceProps.diffuse, 0.75f);
    EXPECT_EQ(plain->surfaceProps.specular, 1.0f);
    GpMaterialDestroy(m);
    GpMaterialDestroy(plain);
}

// The material keeps one texture reference; setting the same texture again
// takes the new reference before dropping the old one, so it survives.
TEST_F(Material, TextureReferencesFollowTheMaterial)
{
    GrTexture* t = NamedTexture("bricks"); // one reference ours, one the dictionary's
    GpMaterial* m = GpMaterialCreate();
    GpMaterialSetTexture(m, t);
    EXPECT_EQ(t->refCount, 3);
    GpMaterialSetTexture(m, t);
    EXPECT_EQ(t->refCount, 3);
    GpMaterialSetTexture(m, nullptr);
    EXPECT_EQ(t->refCount, 2);
    GpMaterialSetTexture(m, t);
    ++m->refCount;
    GpMaterialDestroy(m);
    EXPECT_EQ(t->refCount, 3) << "a shared material keeps its texture";
    GpMaterialDestroy(m);
    EXPECT_EQ(t->refCount, 2);
    GrTextureDestroy(t);
}

// A list [A, B, A] is written as count 3, entries -1, -1, 0 and two
// material chunks; read back, A is at positions 0 and 2 with one list
// reference each.
TEST_F(Material, AListWritesEachMaterialOnceAndReadsBackItsSharing)
{
    GrTexture* bricks = NamedTexture("bricks");
    GpMaterial* a = GpMaterialCreate();
    GpMaterial* b = GpMaterialCreate();
    a->color = GrRGBA{10, 20, 30, 40};
    a->surfaceProps = GpSurfaceProperties{0.5f, 0.25f, 0.125f};
    GpMaterialSetTexture(a, bricks);
    b->color = GrRGBA{200, 100, 50, 255};
    GpMaterialList list;
    GpMaterialListInitialize(&list);
    EXPECT_EQ(GpMaterialListAppendMaterial(&list, a), 0);
    EXPECT_EQ(GpMaterialListAppendMaterial(&list, b), 1);
    EXPECT_EQ(GpMaterialListAppendMaterial(&list, a), 2);
    EXPECT_EQ(GpMaterialListFindMaterialIndex(&list, a), 2) << "searched from the end";

    const std::vector<std::uint8_t> bytes =
        WriteToMemory([&](GrStream* s) { return GpMaterialListStreamWrite(&list, s) != nullptr; });
    ASSERT_EQ(bytes.size(), 12u + static_cast<std::size_t>(GpMaterialListStreamGetSize(&list)));
    // Struct: header at 12, count at 24, entries from 28.
    EXPECT_EQ(WordAt(bytes, 12), grCHUNKSTRUCT);
    EXPECT_EQ(WordAt(bytes, 16), 16u);
    EXPECT_EQ(WordAt(bytes, 24), 3u);
    EXPECT_EQ(WordAt(bytes, 28), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(bytes, 32), 0xFFFFFFFFu);
    EXPECT_EQ(WordAt(bytes, 36), 0u);
    EXPECT_EQ(FindChunks(bytes, grCHUNKMATERIAL).size(), 2u);
    EXPECT_EQ(FindChunks(bytes, grCHUNKTEXTURE).size(), 1u);

    GpMaterialList read;
    ASSERT_NE(ReadFromMemory(bytes,
                             [&](GrStream* s) {
                                 EXPECT_NE(GpChunkFindVersioned(s, grCHUNKMATLIST, nullptr, nullptr), false);
                                 return GpMaterialListStreamRead(s, &read);
                             }),
              nullptr);
    ASSERT_EQ(read.numMaterials, 3);
    GpMaterial* ra = read.materials[0];
    GpMaterial* rb = read.materials[1];
    EXPECT_EQ(read.materials[2], ra);
    EXPECT_EQ(ra->refCount, 2);
    EXPECT_EQ(rb->refCount, 1);
    EXPECT_EQ(ra->color.green, 20);
    EXPECT_EQ(ra->color.alpha, 40);
    EXPECT_EQ(ra->surfaceProps.specular, 0.25f);
    EXPECT_EQ(ra->texture, bricks) << "the texture is found again by name";
    EXPECT_EQ(rb->color.red, 200);
    EXPECT_EQ(rb->texture, nullptr);

    GpMaterialListDeinitialize(&read);
    GpMaterialListDeinitialize(&list);
    GpMaterialDestroy(a);
    GpMaterialDestroy(b);
    GrTextureDestroy(bricks);
}

TEST_F(Material, AFullListGrowsByTwentyAndACopyTakesItsOwnReferences)
{
    GpMaterial* m = GpMaterialCreate();
    GpMaterialList list;
    GpMaterialListInitialize(&list);
    for (int i = 0; i < 21; ++i) {
        GpMaterialListAppendMaterial(&list, m);
        EXPECT_EQ(list.space, i < 20 ? 20 : 40);
    }
    GpMaterialList copy;
    ASSERT_NE(GpMaterialListCopy(&copy, &list), nullptr);
    EXPECT_EQ(copy.numMaterials, 21);
    EXPECT_EQ(copy.space, 40);
    EXPECT_EQ(m->refCount, 43);
    GpMaterialListDeinitialize(&copy);
    GpMaterialListDeinitialize(&list);
    EXPECT_EQ(m->refCount, 1);
    GpMaterialDestroy(m);
}

// A material chunk as a test writes it: struct of `structSize` bytes (the
// first 28 of a full record, then zero padding), untextured, and an empty
// extension chunk.
std::vector<std::uint8_t> MaterialChunkBody(std::uint32_t structSize)
{
    std::vector<std::uint8_t> body;
    AppendHeader(body, grCHUNKSTRUCT, structSize);
    const std::uint32_t record[7] = {0, 0x04030201u, 0, 0, 0x3F000000u, 0x3E800000u, 0x3E000000u};
    for (std::uint32_t i = 0; i < structSize / 4; ++i) {
        AppendWord(body, i < 7 ? record[i] : 0xDEADBEEFu);
    }
    AppendHeader(body, grCHUNKEXTENSION, 0);
    return body;
}

// A short struct leaves the missing surface properties 0; a longer one is
// read up to the record and its surplus skipped, so the extension chunk
// after it is still found.
TEST_F(Material, StructChunksShorterOrLongerThanTheRecordAreReadSafely)
{
    struct Case {
        const char* name;
        std::uint32_t size;
        float diffuse;
    };
    const Case cases[] = {
        {"short: no diffuse", 24, 0.0f}, {"exact", 28, 0.125f}, {"long: surplus skipped", 40, 0.125f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpMaterial* m = ReadFromMemory(MaterialChunkBody(c.size), GpMaterialStreamRead);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->color.red, 1);
        EXPECT_EQ(m->color.alpha, 4);
        EXPECT_EQ(m->surfaceProps.ambient, 0.5f);
        EXPECT_EQ(m->surfaceProps.diffuse, c.diffuse);
        GpMaterialDestroy(m);
    }
}

// A list body with `count` and the given entries, then one untextured
// material chunk per -1 entry.
std::vector<std::uint8_t> ListBody(std::int32_t count, const std::vector<std::int32_t>& entries, int materials)
{
    std::vector<std::uint8_t> body;
    AppendHeader(body, grCHUNKSTRUCT, static_cast<std::uint32_t>(4 + 4 * entries.size()));
    AppendWord(body, static_cast<std::uint32_t>(count));
    for (std::int32_t e : entries) {
        AppendWord(body, static_cast<std::uint32_t>(e));
    }
    for (int i = 0; i < materials; ++i) {
        const std::vector<std::uint8_t> m = MaterialChunkBody(28);
        AppendHeader(body, grCHUNKMATERIAL, static_cast<std::uint32_t>(m.size()));
        body.insert(body.end(), m.begin(), m.end());
    }
    return body;
}

// Entries may only name an earlier position; counts must fit the chunk.
// Each refusal leaves the list empty and nothing allocated.
TEST_F(Material, CorruptListsAreRefusedWithNothingLeftBehind)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
    };
    const Case cases[] = {
        {"entry names its own position", ListBody(2, {-1, 1}, 1)},
        {"entry names a later position", ListBody(3, {2, -1, -1}, 2)},
        {"entry below -1", ListBody(2, {-1, -2}, 1)},
        {"count beyond the struct", ListBody(1000, {-1}, 1)},
        {"negative count", ListBody(-1, {-1}, 1)},
        {"material chunk missing", ListBody(2, {-1, -1}, 1)},
        {"version too new",
         [] {
             std::vector<std::uint8_t> b;
             AppendHeader(b, grCHUNKSTRUCT, 4, 0x36000);
             AppendWord(b, 0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long live = testMemory.live;
        GpMaterialList list;
        EXPECT_EQ(ReadFromMemory(c.body, [&](GrStream* s) { return GpMaterialListStreamRead(s, &list); }), nullptr);
        EXPECT_EQ(list.numMaterials, 0);
        EXPECT_EQ(list.materials, nullptr);
        EXPECT_EQ(testMemory.live, live);
        EXPECT_NE(TakeError().errorCode, grERRORNONE);
    }
    // The well-formed list of the same shape reads.
    GpMaterialList list;
    ASSERT_NE(
        ReadFromMemory(ListBody(3, {-1, 0, -1}, 2), [&](GrStream* s) { return GpMaterialListStreamRead(s, &list); }),
        nullptr);
    EXPECT_EQ(list.numMaterials, 3);
    EXPECT_EQ(list.materials[0]->refCount, 2);
    GpMaterialListDeinitialize(&list);
}

} // namespace
