/*
 * Exercises the plugin registry: how it lays out plugin blocks behind a class's own record, runs
 * constructors and destructors, and streams plugin data as an extension chunk. The fixture fills
 * namespace-scope registries through its registration hook, and the tests then use the offsets and
 * errors captured there. Stream tests write an object with one registry and read it back with
 * another that knows a different set of plugins. Callbacks append to a shared event list, so the
 * order and number of calls can be compared. The last two tests work without the fixture, because
 * they check registration with the engine closed and what shutdown leaves behind.
 */
#include "render/core/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/chunk.h"
#include "tests/render/core/test_engine.h"

namespace {

// A small class with a 24-byte own record: a writer registry with two
// streamed plugins, and a reader registry that lacks the first of them.
GrPluginRegistry writerRegistry = GrPluginRegistryMake(24);
// These registries outlive the single test. Engine shutdown has to bring each back to its base
// size and empty its entry list, or offsets would grow from one test to the next and the fixed
// values expected below would fail.
GrPluginRegistry readerRegistry = GrPluginRegistryMake(24);
GrPluginRegistry sizesRegistry = GrPluginRegistryMake(20);
// The second argument caps the total struct size, here at 40 bytes, which leaves 16 bytes for
// plugins after the base of 24.
GrPluginRegistry cappedRegistry = GrPluginRegistryMake(24, 40);
GrPluginRegistry ctorRegistry = GrPluginRegistryMake(24);

constexpr std::uint32_t kPluginA = 0x9101; // 6 bytes of stream data
constexpr std::uint32_t kPluginB = 0x9102; // 4 bytes of stream data
constexpr std::uint32_t kPluginC = 0x9103; // no stream data, always callback only

// Call trace shared by the callbacks: constructors and always callbacks push a positive number,
// destructors the negative of theirs. It must be empty before a traced call, as the tests compare
// the whole vector.
std::vector<int> events;

// The size callbacks report payload bytes only; the registry adds the 12-byte header of each
// sub-chunk itself.
std::int32_t SizeA(const void*, std::int32_t, std::int32_t) { return 6; }
std::int32_t SizeB(const void*, std::int32_t, std::int32_t) { return 4; }
std::int32_t SizeNone(const void*, std::int32_t, std::int32_t) { return 0; }

// Plugins A and B share this writer and the reader below, since the offset and length passed in
// are all that tells their blocks apart.
GrStream* WriteData(GrStream* stream, std::int32_t length, const void* object, std::int32_t offset, std::int32_t)
{
    return GrStreamWrite(stream, static_cast<const char*>(object) + offset, static_cast<std::uint32_t>(length));
}

GrStream* ReadData(GrStream* stream, std::int32_t length, void* object, std::int32_t offset, std::int32_t)
{
    auto n = static_cast<std::uint32_t>(length);
    // A short read becomes a null return, which is how a read callback reports failure to the
    // registry.
    return GrStreamRead(stream, static_cast<char*>(object) + offset, n) == n ? stream : nullptr;
}

void* AlwaysB(void* object, std::int32_t, std::int32_t)
{
    events.push_back(2);
    return object;
}

void* AlwaysC(void* object, std::int32_t, std::int32_t)
{
    events.push_back(3);
    return object;
}

// Stores the low byte of extra in the plugin's block, so a test can see that the right offset was
// passed, and reports success only for a nonzero extra.
int Rights(void* object, std::int32_t offset, std::int32_t, std::uint32_t extra)
{
    static_cast<std::uint8_t*>(object)[offset] = static_cast<std::uint8_t>(extra);
    return extra != 0 ? 1 : 0;
}

template <int N>
void* Construct(void* object, std::int32_t, std::int32_t)
{
    events.push_back(N);
    // Number 3 records its call and then fails, so a trace of a failed construction contains 3 but
    // must not contain -3.
    return N == 3 ? nullptr : object;
}

template <int N>
void* Destruct(void* object, std::int32_t, std::int32_t)
{
    events.push_back(-N);
    return object;
}

// The -1 defaults equal the registry's failure value, so an offset that was never set cannot pass
// for a real one.
struct Offsets {
    std::int32_t a = -1, b = -1, readerB = -1, readerC = -1;
} offsets;

std::vector<std::int32_t> sizeOffsets;

class PluginTest : public EngineTest {
protected:
    void RegisterPlugins() override
    {
        offsets.a = GrPluginRegistryAddPlugin(&writerRegistry, 6, kPluginA, nullptr, nullptr, nullptr);
        offsets.b = GrPluginRegistryAddPlugin(&writerRegistry, 4, kPluginB, nullptr, nullptr, nullptr);
        GrPluginRegistryAddPluginStream(&writerRegistry, kPluginA, ReadData, WriteData, SizeA);
        GrPluginRegistryAddPluginStream(&writerRegistry, kPluginB, ReadData, WriteData, SizeB);

        // The reader registry deliberately leaves out A, which makes A's sub-chunk unknown to it
        // and places B at a different offset than in the writer registry: 24 instead of 32.
        offsets.readerB = GrPluginRegistryAddPlugin(&readerRegistry, 4, kPluginB, nullptr, nullptr, nullptr);
        offsets.readerC = GrPluginRegistryAddPlugin(&readerRegistry, 1, kPluginC, nullptr, nullptr, nullptr);
        GrPluginRegistryAddPluginStream(&readerRegistry, kPluginB, ReadData, WriteData, SizeB);
        // B is registered before C, and the tests expect the always callbacks in that order, 2 and
        // then 3.
        GrPluginRegistryAddPluginStreamAlwaysCallBack(&readerRegistry, kPluginB, AlwaysB);
        GrPluginRegistryAddPluginStreamAlwaysCallBack(&readerRegistry, kPluginC, AlwaysC);
        GrPluginRegistryAddPluginStreamRightsCallBack(&readerRegistry, kPluginC, Rights);
        GrPluginRegistryAddPluginStream(&readerRegistry, kPluginC, nullptr, nullptr, SizeNone);

        sizeOffsets.clear();
        for (std::int32_t size : {0, 1, 4, 5, 8, 0, 9}) {
            // The id comes from the number of offsets stored so far, so the seven sizes get the
            // ids 0x9200 to 0x9206. The duplicate below reuses 0x9202, the block of size 4 at
            // offset 32.
            sizeOffsets.push_back(GrPluginRegistryAddPlugin(
                &sizesRegistry, size, 0x9200 + std::uint32_t(sizeOffsets.size()), nullptr, nullptr, nullptr));
        }
        // A second registration of an id returns its first offset.
        duplicateOffset_ = GrPluginRegistryAddPlugin(&sizesRegistry, 64, 0x9202, nullptr, nullptr, nullptr);
        // The error is taken right away so that it cannot show up in cappedError_, which has to
        // prove that exceeding the cap records none.
        duplicateError_ = TakeError();

        cappedOffsets_[0] = GrPluginRegistryAddPlugin(&cappedRegistry, 8, 0x9301, nullptr, nullptr, nullptr);
        cappedOffsets_[1] = GrPluginRegistryAddPlugin(&cappedRegistry, 9, 0x9302, nullptr, nullptr, nullptr);
        cappedOffsets_[2] = GrPluginRegistryAddPlugin(&cappedRegistry, 8, 0x9303, nullptr, nullptr, nullptr);
        cappedError_ = TakeError();

        GrPluginRegistryAddPlugin(&ctorRegistry, 4, 0x9401, Construct<1>, Destruct<1>, nullptr);
        GrPluginRegistryAddPlugin(&ctorRegistry, 4, 0x9402, Construct<2>, Destruct<2>, nullptr);
        GrPluginRegistryAddPlugin(&ctorRegistry, 4, 0x9403, Construct<3>, Destruct<3>, nullptr);
        GrPluginRegistryAddPlugin(&ctorRegistry, 4, 0x9404, Construct<4>, Destruct<4>, nullptr);
        // Drops whatever an earlier test left in the trace.
        events.clear();
    }

    std::int32_t duplicateOffset_ = 0;
    GrError duplicateError_{};
    std::int32_t cappedOffsets_[3] = {};
    GrError cappedError_{};
};

// Writes an object of the writer registry to a memory stream.
GrMemory WriteObject(const std::uint8_t* object)
{
    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(GrPluginRegistryWriteDataChunks(&writerRegistry, out, object), &writerRegistry);
    GrMemory memory{};
    // Closing the write stream hands its buffer to the caller, who must release memory.start with
    // GrFree.
    GrStreamClose(out, &memory);
    return memory;
}

std::uint32_t Word(const GrMemory& m, std::uint32_t offset)
{
    std::uint32_t v;
    // Copied rather than cast, because words may lie at unaligned offsets, such as B's header at
    // byte 30.
    std::memcpy(&v, m.start + offset, 4);
    return v;
}

TEST_F(PluginTest, OffsetsAdvanceByRoundedSizesAndDuplicatesKeepTheirOffset)
{
    // Base 20 rounds up to 24; each block then takes its size rounded up to 8.
    std::vector<std::int32_t> expected = {24, 24, 32, 40, 48, 56, 56};
    EXPECT_EQ(sizeOffsets, expected);
    // The last block has size 9 and starts at 56; rounded up to 16 it ends at 72. The rejected
    // duplicate of size 64 adds nothing.
    EXPECT_EQ(sizesRegistry.sizeOfStruct, 56 + 16);
    EXPECT_EQ(duplicateOffset_, 32);
    EXPECT_EQ(duplicateError_.errorCode, grERRORPLUGINREGISTRATION);
    int entries = 0;
    for (GrPluginRegistryEntry* e = sizesRegistry.firstRegEntry; e; e = e->nextRegEntry) {
        ++entries;
    }
    EXPECT_EQ(entries, 7) << "the duplicate added no entry";

    // The capped registry (40 bytes) takes 24 + 8, refuses 24 + 8 + 16 quietly
    // and then still fits another 8.
    EXPECT_EQ(cappedOffsets_[0], 24);
    EXPECT_EQ(cappedOffsets_[1], -1);
    EXPECT_EQ(cappedOffsets_[2], 32);
    EXPECT_EQ(cappedError_.errorCode, grERRORNONE);

    EXPECT_EQ(GrPluginRegistryGetPluginOffset(&readerRegistry, kPluginC), offsets.readerC);
    EXPECT_EQ(GrPluginRegistryGetPluginOffset(&readerRegistry, kPluginA), -1);
    // Stream callbacks attach only to a plugin already registered with that registry, so A is
    // refused here.
    EXPECT_EQ(GrPluginRegistryAddPluginStream(&readerRegistry, kPluginA, ReadData, WriteData, SizeA), -1);
}

TEST_F(PluginTest, ConstructorFailureUndoesOnlyTheEarlierPlugins)
{
    std::vector<std::uint8_t> object(ctorRegistry.sizeOfStruct);
    EXPECT_EQ(GrPluginRegistryInitObject(&ctorRegistry, object.data()), nullptr);
    // The third constructor fails, so the fourth never runs, and the two that succeeded are undone
    // in reverse order.
    EXPECT_EQ(events, (std::vector<int>{1, 2, 3, -2, -1}));
    events.clear();
    GrPluginRegistryDeInitObject(&ctorRegistry, object.data());
    // Deinitialising keeps no record of what was constructed: it runs each destructor in reverse,
    // even for plugins 3 and 4.
    EXPECT_EQ(events, (std::vector<int>{-4, -3, -2, -1}));
}

TEST_F(PluginTest, UnknownSubChunkIsSkippedAndAlwaysCallbacksRun)
{
    std::vector<std::uint8_t> source(writerRegistry.sizeOfStruct, 0);
    std::memcpy(source.data() + offsets.a, "AAAAAA", 6);
    std::memcpy(source.data() + offsets.b, "BBBB", 4);
    EXPECT_EQ(GrPluginRegistryGetSize(&writerRegistry, source.data()), (12 + 6) + (12 + 4));

    GrMemory memory = WriteObject(source.data());
    ASSERT_EQ(memory.length, 12u + 18 + 16);
    EXPECT_EQ(Word(memory, 0), grCHUNKEXTENSION);
    // The length excludes the extension chunk's own 12-byte header: 18 bytes for A plus 16 for B.
    EXPECT_EQ(Word(memory, 4), 34u);
    EXPECT_EQ(Word(memory, 8), 0x1400FFFFu);
    EXPECT_EQ(Word(memory, 12), kPluginA);
    EXPECT_EQ(Word(memory, 16), 6u);
    // B's header follows the outer header, A's header and A's data: 12 + 12 + 6 = 30.
    EXPECT_EQ(Word(memory, 30), kPluginB);

    std::vector<std::uint8_t> target(readerRegistry.sizeOfStruct, 0);
    GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    EXPECT_EQ(GrPluginRegistryReadDataChunks(&readerRegistry, in, target.data()), &readerRegistry);
    EXPECT_EQ(std::memcmp(target.data() + offsets.readerB, "BBBB", 4), 0);
    // C has no sub-chunk in the stream, yet its callback runs too.
    EXPECT_EQ(events, (std::vector<int>{2, 3}));
    EXPECT_EQ(in->Type.memory.position, memory.length) << "the whole chunk is consumed";
    GrStreamClose(in, nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORNONE);

    // Skipping the same chunk consumes it without reading.
    in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    EXPECT_EQ(GrPluginRegistrySkipDataChunks(&readerRegistry, in), &readerRegistry);
    EXPECT_EQ(in->Type.memory.position, memory.length);
    GrStreamClose(in, nullptr);
    GrFree(memory.start);
}

TEST_F(PluginTest, ObjectWithoutDataWritesAnEmptyExtensionChunk)
{
    std::vector<std::uint8_t> object(readerRegistry.sizeOfStruct, 0);
    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    // No plugin of this registry streams anything.
    ASSERT_EQ(GrPluginRegistryWriteDataChunks(&ctorRegistry, out, object.data()), &ctorRegistry);
    GrMemory memory{};
    GrStreamClose(out, &memory);
    ASSERT_EQ(memory.length, 12u);
    EXPECT_EQ(Word(memory, 4), 0u);

    GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    EXPECT_EQ(GrPluginRegistryReadDataChunks(&readerRegistry, in, object.data()), &readerRegistry);
    // An empty extension chunk still counts as a good read, so both always callbacks fire.
    EXPECT_EQ(events, (std::vector<int>{2, 3}));
    GrStreamClose(in, nullptr);
    GrFree(memory.start);
}

TEST_F(PluginTest, CorruptExtensionChunksFailWithTheErrorRecorded)
{
    std::vector<std::uint8_t> source(writerRegistry.sizeOfStruct, 'x');
    GrMemory good = WriteObject(source.data());
    std::vector<std::uint8_t> object(readerRegistry.sizeOfStruct, 0);

    struct Case {
        const char* what;
        // A nonzero keepBytes truncates the chunk to that length; zero means that patchValue
        // overwrites the word at patchOffset instead.
        std::uint32_t patchOffset, patchValue, keepBytes;
        std::int32_t error;
    } cases[] = {
        // Sub-chunk A claims 40 bytes inside an extension payload of 34.
        {"sub-chunk larger than its extension chunk", 16, 40, 0, grERRORREAD},
        // The extension claims 60 bytes; after A and B no third header follows.
        {"extension chunk longer than the stream", 4, 60, 0, grERRORENDOFSTREAM},
        {"truncated inside a sub-chunk", 0, 0, 27, grERRORENDOFSTREAM},
        {"truncated inside the header", 0, 0, 8, grERRORENDOFSTREAM},
        {"version newer than this library", 8, 0x1401FFFF, 0, grERRORCHUNKVERSION},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(good.start, good.start + good.length);
        if (c.keepBytes) {
            bytes.resize(c.keepBytes);
        } else {
            std::memcpy(bytes.data() + c.patchOffset, &c.patchValue, 4);
        }
        // The stream reads straight from the vector's storage, so bytes must outlive it and is not
        // passed to GrFree.
        GrMemory memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
        events.clear();
        EXPECT_EQ(GrPluginRegistryReadDataChunks(&readerRegistry, in, object.data()), nullptr) << c.what;
        EXPECT_TRUE(events.empty()) << c.what << ": always callbacks run only after a good read";
        // Where a failed read stops is left open, as long as it is not past the end of the buffer.
        EXPECT_LE(in->Type.memory.position, memory.length) << c.what;
        EXPECT_EQ(TakeError().errorCode, c.error) << c.what;
        GrStreamClose(in, nullptr);
    }
    GrFree(good.start);
}

TEST_F(PluginTest, RightsCallbackIsInvokedByPluginId)
{
    std::vector<std::uint8_t> object(readerRegistry.sizeOfStruct, 0);
    EXPECT_EQ(GrPluginRegistryInvokeRights(&readerRegistry, kPluginC, object.data(), 7), &readerRegistry);
    EXPECT_EQ(object[offsets.readerC], 7);
    EXPECT_EQ(GrPluginRegistryInvokeRights(&readerRegistry, kPluginC, object.data(), 0), nullptr);
    // A plugin without a rights callback gives the same null result as a callback that returns 0
    // or an id that is not registered.
    EXPECT_EQ(GrPluginRegistryInvokeRights(&readerRegistry, kPluginB, object.data(), 7), nullptr);
    EXPECT_EQ(GrPluginRegistryInvokeRights(&readerRegistry, kPluginA, object.data(), 7), nullptr);
}

TEST(PluginRegistryClosed, RegistrationNeedsTheRegistryOpen)
{
    GrPluginRegistry registry = GrPluginRegistryMake(16);
    EXPECT_EQ(GrPluginRegistryAddPlugin(&registry, 4, 0x9501, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(registry.sizeOfStruct, 16);
}

TEST(PluginRegistryClose, RestoresEveryRegistryToItsBaseSize)
{
    // Runs once with free lists and once without, since the registry entries must be released in
    // both modes.
    for (std::uint32_t flags : {0u, std::uint32_t(grENGINEINITNOFREELISTS)}) {
        ResetTestMemory();
        InstallRecordingDriver();
        ASSERT_EQ(GrEngineInit(&testMemoryFunctions, flags, 0), 1);
        GrPluginRegistry a = GrPluginRegistryMake(16);
        GrPluginRegistry b = GrPluginRegistryMake(32);
        for (std::uint32_t id = 0; id < 70; ++id) { // more than one block of entries
            // Odd ids go to a and even ids to b, 35 each, so entries of the two registries
            // alternate and shutdown has to reset more than one registry.
            ASSERT_GE(GrPluginRegistryAddPlugin(id % 2 ? &a : &b, 4, 0x9600 + id, nullptr, nullptr, nullptr), 0);
        }
        ASSERT_EQ(GrEngineTerm(), 1);
        EXPECT_EQ(a.sizeOfStruct, 16) << "flags " << flags;
        EXPECT_EQ(b.sizeOfStruct, 32);
        EXPECT_EQ(a.firstRegEntry, nullptr);
        EXPECT_EQ(b.lastRegEntry, nullptr);
        EXPECT_EQ(testMemory.live, 0) << "flags " << flags;
        GrEngineSetDriver(nullptr);
    }
}

} // namespace
