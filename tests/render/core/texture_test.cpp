// Textures and dictionaries without a device: names, reference counts,
// lookups, the read and find callbacks, and the texture chunk written and
// read byte for byte.  Textures here carry no raster; the read callback
// makes them.
#include "render/core/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/core/core.h"
#include "tests/render/core/test_engine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStamp = 0x1400FFFF; // version 0x35000, build 0xFFFF

// Writes the low byte first whatever the host's byte order: 0x1202 becomes 02 12 00 00.
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Appends the 12 bytes that precede a chunk's payload. The length counts the payload alone, not
// these 12 bytes.
void PutHeader(Bytes& b, std::uint32_t type, std::uint32_t length, std::uint32_t stamp = kStamp)
{
    Put32(b, type);
    Put32(b, length);
    Put32(b, stamp);
}

// Appends a string chunk filled with zeros up to padded bytes. The caller must pass a padded size
// larger than the text to get a terminator: "abc" with 4 gives one zero byte, "rock" with 8 gives
// four.
void PutString(Bytes& b, const std::string& s, std::uint32_t padded)
{
    PutHeader(b, 2, padded);
    for (std::uint32_t i = 0; i < padded; ++i) {
        b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
}

// What the read callback saw, and the textures it made.
struct ReadLog {
    std::vector<std::string> names;
    std::vector<std::string> masks;
    std::vector<int> mipmapping;
    std::vector<int> autoMipmapping;
    bool fail = false;
};
// Global because the read callback is a plain function with no user data argument. SetUp resets
// it, and tests with several cases reset it again so that index 0 belongs to the current case.
ReadLog readLog;

// Logs before it checks fail, so a failed read is still counted. It samples the mipmapping
// settings during the call, the only time a test can see what the stream reader set for the read.
// Both pointers must be non-null, since they are turned into std::string.
GrTexture* LoggingRead(const char* name, const char* mask)
{
    readLog.names.emplace_back(name);
    readLog.masks.emplace_back(mask);
    readLog.mipmapping.push_back(GrTextureGetMipmapping());
    readLog.autoMipmapping.push_back(GrTextureGetAutoMipmapping());
    if (readLog.fail) {
        return nullptr;
    }
    GrTexture* t = GrTextureCreate(nullptr);
    GrTextureSetName(t, name);
    GrTextureSetMaskName(t, mask);
    return t;
}

// Adds the logging read callback to the running engine, plus Write and Read to turn a texture into
// chunk bytes and back. Textures a test leaves behind are caught by the live block check in the
// base TearDown.
class TextureTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        readLog = ReadLog{};
        GrTextureSetReadCallBack(LoggingRead);
    }

    static Bytes Write(const GrTexture* t)
    {
        GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
        EXPECT_EQ(GrTextureStreamWrite(t, out), t);
        GrMemory memory{};
        // Closing the write stream hands its buffer over through memory. It came from the engine's
        // allocator, so it must go back through GrFree once copied, or the leak check fails.
        GrStreamClose(out, &memory);
        Bytes bytes(memory.start, memory.start + memory.length);
        GrFree(memory.start);
        return bytes;
    }

    // Reads a texture chunk whose header is the first 12 bytes.
    static GrTexture* Read(Bytes bytes)
    {
        // The stream is given a pointer into the by-value parameter, which lives until after the
        // stream is closed.
        GrMemory memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
        std::uint32_t length = 0;
        GrTexture* t = nullptr;
        // Finding the chunk moves past its header, so GrTextureStreamRead starts at the payload.
        // If no texture chunk is found the result stays null.
        if (GrChunkFind(in, grCHUNKTEXTURE, &length, nullptr)) {
            t = GrTextureStreamRead(in);
        }
        GrStreamClose(in, nullptr);
        return t;
    }
};

TEST_F(TextureTest, NewTextureDefaults)
{
    GrTexture* t = GrTextureCreate(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_EQ(GrTextureGetFilterMode(t), 1u);
    EXPECT_EQ(GrTextureGetAddressingU(t), 1u);
    EXPECT_EQ(GrTextureGetAddressingV(t), 1u);
    EXPECT_STREQ(t->name, "");
    EXPECT_STREQ(t->mask, "");
    EXPECT_EQ(t->dict, nullptr);
    GrTextureSetAddressingV(t, grTEXTUREADDRESSCLAMP);
    GrTextureSetFilterMode(t, grFILTERLINEARMIPLINEAR);
    // The word packs three settings: the low byte is the filter (6), the next four bits are U
    // (still the default 1) and the four above are V (clamp, 3).
    EXPECT_EQ(t->filterAddressing, 0x3106u);
    GrTextureDestroy(t);
}

// Covers both sides of the limit: 31 characters fit and raise no error, 32 lose the last one and
// do. The over-long cases keep the leading 31 characters.
TEST_F(TextureTest, NamesAreCutAt31Characters)
{
    struct Case {
        std::string given;
        std::string kept;
        bool error;
    };
    const std::string n31(31, 'a');
    const Case cases[] = {
        {"abc", "abc", false},
        {n31, n31, false},
        {n31 + "b", n31, true},
        {std::string(200, 'c'), std::string(31, 'c'), true},
    };
    GrTexture* t = GrTextureCreate(nullptr);
    for (const Case& c : cases) {
        GrTextureSetName(t, c.given.c_str());
        GrTextureSetMaskName(t, c.given.c_str());
        EXPECT_EQ(t->name, c.kept);
        EXPECT_EQ(t->mask, c.kept);
        // Read once after both setters, so the result covers the name and the mask together. It
        // also takes the error away before the next case.
        EXPECT_EQ(TakeError().errorCode, c.error ? grERRORNAMETRUNCATED : grERRORNONE) << c.given.size();
    }
    GrTextureDestroy(t);
}

// The failing lookups are near misses: "wal" is a prefix of a stored name and "wall23" extends
// one, so a comparison that stops early would be caught. The textures are not destroyed by hand,
// because the dictionary's destruction drops their only reference.
TEST_F(TextureTest, DictionaryFindsWholeNamesWithoutRegardToCase)
{
    GrTexDictionary* dict = GrTexDictionaryCreate();
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->type, 6);
    for (const char* name : {"Wall", "wall2", "Floor_01"}) {
        GrTexture* t = GrTextureCreate(nullptr);
        GrTextureSetName(t, name);
        GrTexDictionaryAddTexture(dict, t);
    }
    struct Case {
        const char* asked;
        const char* found; // null: none
    };
    const Case cases[] = {
        {"wall", "Wall"}, {"WALL", "Wall"},    {"WALL2", "wall2"}, {"floor_01", "Floor_01"},
        {"wal", nullptr}, {"wall23", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        GrTexture* t = GrTexDictionaryFindNamedTexture(dict, c.asked);
        if (c.found) {
            ASSERT_NE(t, nullptr) << c.asked;
            EXPECT_STREQ(t->name, c.found);
        } else {
            EXPECT_EQ(t, nullptr) << c.asked;
        }
    }
    int visited = 0;
    GrTexDictionaryForAllTextures(
        dict,
        [](GrTexture* t, void* data) -> GrTexture* {
            // The lambda must capture nothing to convert to a plain function pointer, so the
            // counter travels through the data argument.
            ++*static_cast<int*>(data);
            return t;
        },
        &visited);
    EXPECT_EQ(visited, 3);
    GrTexDictionaryDestroy(dict);
}

TEST_F(TextureTest, DestroyingADictionaryDropsOneReferenceOfEachTexture)
{
    GrTexDictionary* first = GrTexDictionaryCreate();
    GrTexDictionary* second = GrTexDictionaryCreate();
    GrTexture* kept = GrTextureCreate(nullptr);
    GrTextureSetName(kept, "kept");
    GrTexDictionaryAddTexture(first, kept);
    // The count goes from 1 to 2 here, stays there through the move, and falls to 1 when the
    // second dictionary is destroyed. Without this extra reference the checks on kept afterwards
    // would read freed memory.
    GrTextureAddRef(kept);
    // Moving to another dictionary takes it out of the first.
    GrTexDictionaryAddTexture(second, kept);
    EXPECT_EQ(GrTexDictionaryFindNamedTexture(first, "kept"), nullptr);
    EXPECT_EQ(kept->dict, second);
    // Made current so that destroying it also shows that the current dictionary is reset to null.
    GrTexDictionarySetCurrent(second);
    GrTexDictionaryDestroy(second);
    EXPECT_EQ(GrTexDictionaryGetCurrent(), nullptr);
    EXPECT_EQ(kept->refCount, 1);
    EXPECT_EQ(kept->dict, nullptr);
    GrTextureDestroy(kept);
    GrTexDictionaryDestroy(first);
}

TEST_F(TextureTest, SecondReadSharesTheTexture)
{
    GrTexDictionary* dict = GrTexDictionaryCreate();
    GrTexDictionarySetCurrent(dict);
    GrTexture* a = GrTextureRead("stone", "stonemask");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dict, dict);
    EXPECT_STREQ(a->mask, "stonemask");
    // Differs in case and gives no mask, yet must match by name alone. The log still holding one
    // entry proves that the callback was not asked again.
    GrTexture* b = GrTextureRead("STONE", "");
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(readLog.names.size(), 1u);
    // Gives back only the reference added by the second read, so the texture stays in the
    // dictionary with a count of 1.
    GrTextureDestroy(b);
    EXPECT_EQ(GrTexDictionaryFindNamedTexture(dict, "stone"), a);
    EXPECT_EQ(a->refCount, 1);

    // Without a current dictionary every dictionary is searched.
    GrTexDictionarySetCurrent(nullptr);
    EXPECT_EQ(GrTextureRead("stone", nullptr), a);
    EXPECT_EQ(a->refCount, 2);
    GrTextureDestroy(a);

    // No stored texture has the name asked for next, so the lookup falls through to the callback,
    // whose null must come back as a not-found error.
    readLog.fail = true;
    EXPECT_EQ(GrTextureRead("missing", nullptr), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORTEXTURENOTFOUND);
    GrTexDictionaryDestroy(dict);
}

// Padding always leaves room for a terminator: "abc" fits in 4 bytes, "abcd" needs 8 and
// "maskname" needs 12. An empty mask still takes 4.
TEST_F(TextureTest, ChunkLayoutIsByteExact)
{
    struct Case {
        const char* name;
        const char* mask;
        std::uint32_t padName;
        std::uint32_t padMask;
    };
    // pad4: the name, its terminator and up to three zero bytes.
    const Case cases[] = {{"abc", "", 4, 4}, {"abcd", "m", 8, 4}, {"abcdefg", "maskname", 8, 12}};
    for (const Case& c : cases) {
        GrTexture* t = GrTextureCreate(nullptr);
        GrTextureSetName(t, c.name);
        GrTextureSetMaskName(t, c.mask);
        GrTextureSetFilterMode(t, grFILTERLINEAR);
        // V is left at its default 1, so with filter 2 and U 2 the word is 0x1202.
        GrTextureSetAddressingU(t, grTEXTUREADDRESSMIRROR);
        // The 52 fixed bytes are four inner chunk headers of 12 (struct, name, mask, extension)
        // and the 4-byte word. For "abcd" and "m" the payload is 8 + 4 + 52 = 64.
        const std::uint32_t payload = c.padName + c.padMask + 52;
        EXPECT_EQ(GrTextureStreamGetSize(t), static_cast<std::int32_t>(payload)) << c.name;

        Bytes expected;
        PutHeader(expected, 6, payload);
        PutHeader(expected, 1, 4);
        Put32(expected, 0x1202); // no raster: no "without automatic levels" bit
        PutString(expected, c.name, c.padName);
        PutString(expected, c.mask, c.padMask);
        PutHeader(expected, 3, 0);
        EXPECT_EQ(Write(t), expected) << c.name;
        GrTextureDestroy(t);
    }
}

// In 0x0106 V is 0, so it takes U's 1 and the word becomes 0x1106. In 0x10203 bit 16 turns
// automatic levels off for the read but is not kept in the texture, which ends up with 0x2203.
// Filters 1 and 2 leave both mipmapping settings off.
TEST_F(TextureTest, StreamWordSetsFilteringAndMipmappingForTheRead)
{
    struct Case {
        const char* what;
        std::uint32_t word;
        std::uint32_t expectedWord;
        int mipmapping;
        int autoMipmapping;
    };
    const Case cases[] = {
        {"filter 6, V 0 takes U", 0x0106, 0x1106, 1, 1},
        {"filter 3 with levels from files", 0x10203, 0x2203, 1, 0},
        {"filter 2 is not mipmapped", 0x3302, 0x3302, 0, 0},
        {"filter 1, V set", 0x2101, 0x2101, 0, 0},
    };
    for (const Case& c : cases) {
        readLog = ReadLog{};
        Bytes bytes;
        PutHeader(bytes, 6, 4 + 4 + 52);
        PutHeader(bytes, 1, 4);
        Put32(bytes, c.word);
        PutString(bytes, "rock", 8);
        PutString(bytes, "", 4);
        PutHeader(bytes, 3, 0);
        GrTexture* t = Read(bytes);
        ASSERT_NE(t, nullptr) << c.what;
        EXPECT_EQ(t->filterAddressing, c.expectedWord) << c.what;
        // Must stop the test on failure, since the next lines index the logs at 0.
        ASSERT_EQ(readLog.mipmapping.size(), 1u);
        EXPECT_EQ(readLog.mipmapping[0], c.mipmapping) << c.what;
        EXPECT_EQ(readLog.autoMipmapping[0], c.autoMipmapping) << c.what;
        EXPECT_EQ(GrTextureGetMipmapping(), 0) << "restored after the read";
        EXPECT_EQ(GrTextureGetAutoMipmapping(), 0);
        GrTextureDestroy(t);
    }
}

TEST_F(TextureTest, WrittenTextureReadsBackAndKnownOnesKeepTheirWord)
{
    GrTexDictionary* dict = GrTexDictionaryCreate();
    GrTexDictionarySetCurrent(dict);
    // Creating a texture does not enter it in the current dictionary, which is why the first read
    // below cannot find it and has to go through the callback.
    GrTexture* original = GrTextureCreate(nullptr);
    GrTextureSetName(original, "brick");
    GrTextureSetMaskName(original, "brickmask");
    GrTextureSetFilterMode(original, grFILTERLINEAR);
    GrTextureSetAddressing(original, grTEXTUREADDRESSCLAMP);
    const Bytes bytes = Write(original);

    // Not in any dictionary yet: read through the callback, word applied.
    GrTexture* fresh = Read(bytes);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, original);
    EXPECT_EQ(readLog.names, std::vector<std::string>{"brick"});
    EXPECT_EQ(readLog.masks, std::vector<std::string>{"brickmask"});
    EXPECT_EQ(fresh->filterAddressing, 0x3302u);

    // Found in the dictionary: shared, its own word kept.
    GrTextureSetFilterMode(fresh, grFILTERNEAREST);
    GrTexture* again = Read(bytes);
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(fresh->refCount, 2);
    EXPECT_EQ(GrTextureGetFilterMode(fresh), 1u);
    // Drops the count from 2 to 1, and the dictionary releases the last reference. The original
    // never joined a dictionary, so it is destroyed by hand.
    GrTextureDestroy(again);
    GrTextureDestroy(original);
    GrTexDictionaryDestroy(dict);
}

TEST_F(TextureTest, WideAndLongNamesAndChunksBetweenThem)
{
    Bytes bytes;
    PutHeader(bytes, 6, 0); // the reader does not look at the container's size
    PutHeader(bytes, 1, 4);
    Put32(bytes, 0x1101);
    PutHeader(bytes, 0x7F, 3); // an unknown chunk before the name is skipped
    bytes.insert(bytes.end(), {9, 9, 9});
    // Four characters and a terminator at two bytes each make 10, low byte first, so the high byte
    // of these letters is 0.
    PutHeader(bytes, 19, 10); // "tile" in 16-bit characters and a terminator
    for (char ch : std::string("tile")) {
        bytes.push_back(static_cast<std::uint8_t>(ch));
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), {0, 0});
    const std::string longMask(200, 'm');
    // 200 characters plus four zero bytes give 204. The callback receives only the first 127 of
    // them, and GrTextureSetMaskName then shortens the texture's own copy to 31.
    PutString(bytes, longMask, 204);
    PutHeader(bytes, 3, 0);
    GrTexture* t = Read(bytes);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(readLog.names.size(), 1u);
    EXPECT_EQ(readLog.names[0], "tile");
    EXPECT_EQ(readLog.masks[0], std::string(127, 'm'));
    GrTextureDestroy(t);
}

TEST_F(TextureTest, TruncatedOrCorruptChunksFailCleanly)
{
    GrTexture* original = GrTextureCreate(nullptr);
    GrTextureSetName(original, "gravel");
    const Bytes whole = Write(original);
    GrTextureDestroy(original);
    // "gravel" and its terminator pad to 8 and the empty mask to 4, for 76 bytes in all. The cut
    // positions below rely on this layout: word at 24, name text at 40, mask header at 48, mask
    // text at 60, extension header at 64.
    ASSERT_EQ(whole.size(), 12u + 8 + 4 + 52);

    // Every cut before the end of the names fails; the read callback is
    // never asked.  A cut inside the extension chunk fails after the read.
    for (std::size_t keep : {std::size_t{12}, std::size_t{20}, std::size_t{27}, std::size_t{30}, std::size_t{40},
                             std::size_t{55}, std::size_t{60}}) {
        readLog = ReadLog{};
        // 12 leaves only the outer header, 20 ends in the struct header, 27 is one byte short of
        // the full word, 30 ends in the name header, 40 has no name text, 55 ends in the mask
        // header and 60 has no mask text.
        EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep))), nullptr) << keep;
        EXPECT_TRUE(readLog.names.empty()) << keep;
        EXPECT_NE(TakeError().errorCode, grERRORNONE) << keep;
    }
    readLog = ReadLog{};
    // Keeps 72 bytes, which ends inside the extension header. The callback has made a texture by
    // then, so the reader must release it before returning null, or the leak check in TearDown
    // fails.
    EXPECT_EQ(Read(Bytes(whole.begin(), whole.end() - 4)), nullptr);
    EXPECT_EQ(readLog.names.size(), 1u);
    TakeError();

    // A struct chunk of another library version, and one too short for the
    // word.
    struct Case {
        std::uint32_t stamp;
        std::uint32_t structLength;
        std::int32_t error;
    };
    // 0x35001 is just one above the version in kStamp. The last case has the accepted stamp but
    // declares 2 bytes, fewer than the 4-byte word needs. All three must fail before the callback
    // is asked.
    for (const Case c : {Case{GrChunkPackStamp(0x30FFF, 0), 4, grERRORCHUNKVERSION},
                         Case{GrChunkPackStamp(0x35001, 0), 4, grERRORCHUNKVERSION}, Case{kStamp, 2, grERRORREAD}}) {
        Bytes bytes;
        PutHeader(bytes, 6, 64);
        PutHeader(bytes, 1, c.structLength, c.stamp);
        Put32(bytes, 0x1101);
        PutString(bytes, "x", 4);
        PutString(bytes, "", 4);
        PutHeader(bytes, 3, 0);
        readLog = ReadLog{};
        EXPECT_EQ(Read(bytes), nullptr) << std::hex << c.stamp;
        EXPECT_EQ(TakeError().errorCode, c.error) << std::hex << c.stamp;
        EXPECT_TRUE(readLog.names.empty());
    }
}

// Levels 1 to 15 append "m" and one lowercase hexadecimal digit, so 10 gives "treema". Level 0 and
// level 16, which has no single digit, leave the names alone. The names are edited in place, so
// the buffers need room for two more characters.
TEST_F(TextureTest, MipLevelNamesGetTheLevelDigit)
{
    struct Case {
        std::uint8_t level;
        const char* name;
        const char* mask;
    };
    const Case cases[] = {
        {0, "tree", "treemask"},      {1, "treem1", "treemaskm1"}, {10, "treema", "treemaskma"},
        {15, "treemf", "treemaskmf"}, {16, "tree", "treemask"},
    };
    for (const Case& c : cases) {
        char name[256] = "tree";
        char mask[256] = "treemask";
        GrTextureMipmapNameDefault(name, mask, c.level, 0);
        EXPECT_STREQ(name, c.name) << int(c.level);
        EXPECT_STREQ(mask, c.mask) << int(c.level);
    }
    // An empty mask means the texture has none. Adding "m2" to it would turn that into a request
    // for a mask called "m2".
    char name[256] = "tree";
    char mask[256] = "";
    GrTextureMipmapNameDefault(name, mask, 2, 0);
    EXPECT_STREQ(mask, "") << "no mask, no mask level name";
}

} // namespace
