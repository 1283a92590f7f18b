/*
 * Checks byte streams over memory, files, replaced file functions and caller-supplied callbacks,
 * along with the chunk headers and number arrays carried on them. Most tests write through one
 * stream, take the bytes on closing it, and read them back through another, sometimes cut short.
 * Failures show twice, in the return value and in the single pending error, so that error is taken
 * after a failing step before the next one is judged. Memory ownership moves with the stream: a
 * written buffer goes to whoever passes a record to the close, while a read stream only borrows
 * its bytes.
 */
#include "render/core/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/core/chunk.h"
#include "tests/render/core/test_engine.h"

namespace {

// Gives each test a directory of its own and removes it again with the files named through File().
class StreamTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        const char* root = std::getenv("VOST_TEST_TMP");
        dir_ = std::string(root ? root : "/tmp") + "/render_core_stream_XXXXXX";
        // mkdtemp replaces the six X's in place, so afterwards dir_ holds the real name. It needs
        // the writable buffer that data() gives.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override
    {
        // Files go first, because a directory can only be removed once it is empty.
        for (const std::string& f : files_) {
            std::remove(f.c_str());
        }
        std::remove(dir_.c_str());
        EngineTest::TearDown();
    }
    // Notes the path for removal but creates nothing. A file made without going through here would
    // keep the directory from being removed.
    std::string File(const char* name)
    {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// Builds the expected header by shifting, independently of the library's writer and the host's
// byte order. The length 0x123456, for example, becomes 56 34 12 00.
std::vector<std::uint8_t> Header(std::uint32_t type, std::uint32_t length, std::uint32_t stamp)
{
    std::vector<std::uint8_t> bytes(12);
    std::uint32_t words[3] = {type, length, stamp};
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 4; ++b) {
            bytes[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
        }
    }
    return bytes;
}

// Traced for version 0x34003 and build 0x0011: adding 0x10000 and dropping a byte gives 0x440,
// whose top bit is lost in the shift, leaving 0x10000000. The low bits 3 add 0x30000 and the build
// 0x11, giving 0x10030011.
TEST(ChunkStamp, PacksAndUnpacksVersionAndBuild)
{
    // stamp = (((v + 0x10000) >> 8) << 22, cut to 32 bits) | (v & 0x3F) << 16 | build
    struct Case {
        std::uint32_t version, build, stamp;
    } cases[] = {
        {0x35000, 0xFFFF, 0x1400FFFF}, // 0x450 << 22 leaves 0x050 in the top ten bits
        {0x34003, 0x0011, 0x10030011}, // 0x440 -> 0x040; low bits 3
        {0x31000, 0x0000, 0x04000000}, // 0x410 -> 0x010
        {0x36000, 0x1234, 0x18001234}, // 0x460 -> 0x060
        {0x3FF3F, 0xFFFF, 0x3FFFFFFF}, // 0x4FF -> 0x0FF, low bits 0x3F
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrChunkPackStamp(c.version, c.build), c.stamp) << std::hex << "version 0x" << c.version;
        std::uint32_t version = 0, build = 0;
        GrChunkUnpackStamp(c.stamp, &version, &build);
        EXPECT_EQ(version, c.version) << std::hex << "stamp 0x" << c.stamp;
        EXPECT_EQ(build, c.build) << std::hex << "stamp 0x" << c.stamp;
    }
    // Old stamps are plain versions shifted down a byte, without build.
    struct Old {
        std::uint32_t stamp, version;
    } old[] = {{0x310, 0x31000}, {0x350, 0x35000}, {0xFFFF, 0xFFFF00}};
    // These stamps have nothing above bit 15, while each packed stamp in the first table has. So
    // 0x310 turns into 0x31000.
    for (const Old& o : old) {
        // Build starts at 7 to prove that unpacking writes a zero instead of leaving the variable
        // alone.
        std::uint32_t version = 0, build = 7;
        GrChunkUnpackStamp(o.stamp, &version, &build);
        EXPECT_EQ(version, o.version);
        EXPECT_EQ(build, 0u);
    }
}

// Being found and raising an error are separate answers. Versions 0x31000 and 0x33000 are found
// but leave an error pending, 0x33001 to 0x35000 pass quietly, and 0x30000 and 0x35001 are refused
// with the same error code.
TEST_F(StreamTest, ChunkFindAcceptsOldVersionsWithAnErrorAndRefusesNewerOnes)
{
    struct Case {
        std::uint32_t stamp;
        int found;
        std::int32_t error;
    } cases[] = {
        {0x300, 0, grERRORCHUNKVERSION}, // 0x30000: too old
        {0x310, 1, grERRORCHUNKVERSION}, // 0x31000: read, error pending
        {GrChunkPackStamp(0x33000, 0), 1, grERRORCHUNKVERSION},
        {GrChunkPackStamp(0x33001, 0), 1, grERRORNONE},
        {GrChunkPackStamp(0x34005, 9), 1, grERRORNONE},
        {0x1400FFFF, 1, grERRORNONE}, // 0x35000
        {GrChunkPackStamp(0x35001, 0), 0, grERRORCHUNKVERSION},
    };
    for (const Case& c : cases) {
        // A chunk of another type (skipped) in front of the wanted one.
        std::vector<std::uint8_t> bytes = Header(grCHUNKSTRUCT, 4, 0x1400FFFF);
        // Four payload bytes, matching the length in the skipped header.
        bytes.insert(bytes.end(), {1, 2, 3, 4});
        std::vector<std::uint8_t> wanted = Header(grCHUNKTEXTURE, 8, c.stamp);
        bytes.insert(bytes.end(), wanted.begin(), wanted.end());
        // Adds eight zero bytes as the payload the wanted header announces.
        bytes.resize(bytes.size() + 8);
        GrMemory memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        GrStream* s = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
        std::uint32_t length = 0, version = 0;
        EXPECT_EQ(GrChunkFind(s, grCHUNKTEXTURE, &length, &version), c.found) << std::hex << "stamp 0x" << c.stamp;
        // Taking the error in each round also empties the slot, so one case cannot hide the error
        // of the next.
        EXPECT_EQ(TakeError().errorCode, c.error) << std::hex << "stamp 0x" << c.stamp;
        if (c.found) {
            EXPECT_EQ(length, 8u);
            // 12 header bytes and 4 payload bytes are skipped, then 12 more are read for the
            // wanted header: 28.
            EXPECT_EQ(s->Type.memory.position, 28u) << "left at the payload";
        }
        // The last header is remembered for refused versions as well, so this holds in every case.
        EXPECT_EQ(GrChunkGetLastHeader()->type, std::uint32_t(grCHUNKTEXTURE));
        EXPECT_EQ(GrChunkGetLastHeader()->isComplex, 1);
        GrStreamClose(s, nullptr);
    }
}

TEST_F(StreamTest, ChunkHeadersRoundTripAndTruncatedOnesFail)
{
    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    // Only the header is written. The length field is stored as given, with no payload of that
    // size behind it.
    ASSERT_EQ(GrChunkWriteHeader(out, grCHUNKGEOMETRY, 0x123456, kGrLibraryVersion, kGrLibraryBuild), out);
    GrMemory memory{};
    GrStreamClose(out, &memory);
    ASSERT_EQ(memory.length, 12u);
    std::vector<std::uint8_t> expected = Header(15, 0x123456, 0x1400FFFF);
    EXPECT_EQ(std::vector<std::uint8_t>(memory.start, memory.start + 12), expected) << "little-endian words";

    // Twelve bytes are a whole header, eleven break off inside the last word, and zero is an empty
    // stream. Both short forms must fail and leave an error.
    for (std::uint32_t keep : {12u, 11u, 0u}) {
        // Borrows the front of the written buffer. Closing the read stream does not free it, so
        // all three rounds can share it.
        GrMemory part{memory.start, keep};
        GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &part);
        std::uint32_t type = 0, length = 0, version = 0, build = 0;
        EXPECT_EQ(GrChunkReadHeader(in, &type, &length, &version, &build), keep == 12 ? 1 : 0) << keep;
        if (keep == 12) {
            EXPECT_EQ(type, 15u);
            EXPECT_EQ(length, 0x123456u);
            EXPECT_EQ(version, kGrLibraryVersion);
            EXPECT_EQ(build, kGrLibraryBuild);
        } else {
            EXPECT_NE(TakeError().errorCode, grERRORNONE);
        }
        GrStreamClose(in, nullptr);
    }
    GrFree(memory.start);

    GrChunkHeaderInfo info{};
    for (std::uint32_t t = 0; t < 30; ++t) {
        info.type = t;
        // The full list of containers below 30. Any other type in that range must answer 0, so a
        // type added to or dropped from the library's list shows up here.
        bool container = t == 5 || t == 6 || t == 7 || t == 8 || t == 9 || t == 10 || t == 11 || t == 14 || t == 15 ||
                         t == 16 || t == 18 || t == 20 || t == 26;
        EXPECT_EQ(GrChunkIsContainer(&info), container ? 1 : 0) << "type " << t;
    }
}

TEST_F(StreamTest, MemoryStreamsCutShortReadsAndGrowWhileWriting)
{
    std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    GrMemory memory{data, 6};
    GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    std::uint8_t buffer[10] = {};
    ASSERT_EQ(GrStreamSkip(in, 2), in);
    EXPECT_EQ(GrStreamSkip(in, 0), in);
    // Two of the six bytes are already skipped, so a request for ten delivers four, the values 3
    // to 6, and still records the end of the stream.
    EXPECT_EQ(GrStreamRead(in, buffer, 10), 4u);
    EXPECT_EQ(TakeError().errorCode, grERRORENDOFSTREAM);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[3], 6);
    EXPECT_EQ(buffer[4], 0) << "nothing past the data is copied";
    GrStreamClose(in, nullptr);

    in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    EXPECT_EQ(GrStreamWrite(in, "zz", 2), nullptr) << "the caller's bytes are read-only";
    EXPECT_EQ(TakeError().errorCode, grERRORBADSTREAMACCESS);
    EXPECT_EQ(data[0], 1);
    // Skipping seven of six bytes fails, but the position moves to the end and does not stay at
    // the start.
    EXPECT_EQ(GrStreamSkip(in, 7), nullptr);
    EXPECT_EQ(in->Type.memory.position, 6u);
    EXPECT_EQ(TakeError().errorCode, grERRORENDOFSTREAM);
    GrStreamClose(in, nullptr);

    // 100 bytes fit the first 512; 600 more grow it by 600 (at least 512).
    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    std::vector<std::uint8_t> payload(700);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // A varying pattern, so bytes copied to the wrong place would be noticed.
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(GrStreamWrite(out, payload.data(), 100), out);
    EXPECT_EQ(out->Type.memory.nSize, 512u);
    ASSERT_EQ(GrStreamWrite(out, payload.data() + 100, 600), out);
    // 512 + 600: the buffer grows by the size of the write when that is more than 512.
    EXPECT_EQ(out->Type.memory.nSize, 1112u);
    // 412 free bytes: 413 more grow by 512.
    ASSERT_EQ(GrStreamWrite(out, payload.data(), 413), out);
    // 700 bytes are used and 412 are free. One byte too many adds the minimum step, 1112 + 512 =
    // 1624.
    EXPECT_EQ(out->Type.memory.nSize, 1624u);
    testMemory.failAfter = 0;
    // 1113 bytes are used and 511 are free, so 600 more need an allocation, which is made to fail.
    // The earlier contents must survive, as the length after closing shows.
    EXPECT_EQ(GrStreamWrite(out, payload.data(), 600), nullptr);
    testMemory.failAfter = -1;
    EXPECT_EQ(TakeError().errorCode, grERROROUTOFMEMORY);
    GrMemory written{};
    // Passing a record hands the buffer to the caller. The length is the 1113 bytes written, not
    // the 1624 allocated.
    ASSERT_EQ(GrStreamClose(out, &written), 1);
    ASSERT_EQ(written.length, 1113u);
    EXPECT_EQ(std::memcmp(written.start, payload.data(), 700), 0);

    // Appending continues after the given bytes.
    GrStream* append = GrStreamOpen(grSTREAMMEMORY, grSTREAMAPPEND, &written);
    ASSERT_EQ(GrStreamWrite(append, "xyz", 3), append);
    GrMemory appended{};
    GrStreamClose(append, &appended);
    ASSERT_EQ(appended.length, 1116u);
    EXPECT_EQ(std::memcmp(appended.start + 1113, "xyz", 3), 0);
    // The append stream took over the buffer in written, so only the final one is freed.
    GrFree(appended.start);

    // A write stream closed without a record frees its buffer.
    out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    GrStreamWrite(out, payload.data(), 10);
    GrStreamClose(out, nullptr);
}

TEST_F(StreamTest, FileStreamsReadWriteSkipAndReportTheEnd)
{
    std::string name = File("data.bin");
    GrStream* out = GrStreamOpen(grSTREAMFILENAME, grSTREAMWRITE, name.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(GrStreamWrite(out, "0123456789", 10), out);
    ASSERT_EQ(GrStreamClose(out, nullptr), 1);

    GrStream* append = GrStreamOpen(grSTREAMFILENAME, grSTREAMAPPEND, name.c_str());
    ASSERT_EQ(GrStreamWrite(append, "ab", 2), append);
    GrStreamClose(append, nullptr);

    GrStream* in = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, name.c_str());
    char buffer[16] = {};
    // From offset 3, reading four bytes ends at 7 of 12, which leaves the five bytes mentioned
    // below.
    ASSERT_EQ(GrStreamSkip(in, 3), in);
    EXPECT_EQ(GrStreamRead(in, buffer, 4), 4u);
    // The buffer was zeroed, so the four characters read are already terminated.
    EXPECT_STREQ(buffer, "3456");
    EXPECT_EQ(GrStreamSkip(in, 6), nullptr) << "only 5 bytes are left";
    EXPECT_EQ(TakeError().errorCode, grERRORENDOFSTREAM);
    GrStreamClose(in, nullptr);

    in = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, name.c_str());
    // A short read still delivers the twelve bytes there are, in addition to the error.
    EXPECT_EQ(GrStreamRead(in, buffer, 16), 12u);
    EXPECT_EQ(TakeError().errorCode, grERRORENDOFSTREAM);
    EXPECT_EQ(std::string(buffer, 12), "0123456789ab");
    GrStreamClose(in, nullptr);

    // A handle stream leaves the handle open.
    GrFileFunctions* files = GrFileSystemGetInterface();
    void* handle = files->open(name.c_str(), "rb");
    GrStream* wrapped = GrStreamOpen(grSTREAMFILE, grSTREAMREAD, handle);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(GrStreamRead(wrapped, buffer, 2), 2u);
    GrStreamClose(wrapped, nullptr);
    // The handle still works after the stream is closed, and its position shows that the stream
    // read through it directly.
    EXPECT_EQ(files->tell(handle), 2);
    files->close(handle);
    EXPECT_EQ(files->exists(name.c_str()), 1);
    EXPECT_EQ(files->exists(File("absent.bin").c_str()), 0);
}

TEST_F(StreamTest, BadOpensFailWithTheirErrorsAndReturnTheRecord)
{
    std::string longName = dir_ + "/" + std::string(kGrStreamMaxNameLength, 'n');
    // The directory, the slash and the filler add up to exactly the limit. longName above uses the
    // full limit for the filler alone and so exceeds it.
    std::string fitting = File(std::string(kGrStreamMaxNameLength - dir_.size() - 1, 'f').c_str());
    ASSERT_EQ(fitting.size(), kGrStreamMaxNameLength);
    std::uint8_t data[4] = {};
    GrMemory memory{data, 4};
    struct Case {
        const char* what;
        GrStreamType type;
        GrStreamAccessType access;
        const void* data;
        std::int32_t error;
    } cases[] = {
        {"missing file", grSTREAMFILENAME, grSTREAMREAD, "/nonexistent/dir/x.bin", grERRORFILEOPEN},
        {"bad file access", grSTREAMFILENAME, grNASTREAMACCESS, "x.bin", grERRORBADSTREAMACCESS},
        {"bad memory access", grSTREAMMEMORY, static_cast<GrStreamAccessType>(9), &memory, grERRORBADSTREAMACCESS},
        {"bad type", static_cast<GrStreamType>(7), grSTREAMREAD, &memory, grERRORBADSTREAMTYPE},
        {"name longer than a path buffer", grSTREAMFILENAME, grSTREAMWRITE, longName.c_str(), grERRORBADARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrStreamOpen(c.type, c.access, c.data), nullptr) << c.what;
        EXPECT_EQ(TakeError().errorCode, c.error) << c.what;
    }
    // The name must be turned down before the file is opened, not cut to fit or noticed
    // afterwards.
    EXPECT_EQ(GrFileSystemGetInterface()->exists(longName.c_str()), 0) << "no file made under the long name";
    GrStream* ok = GrStreamOpen(grSTREAMFILENAME, grSTREAMWRITE, fitting.c_str());
    ASSERT_NE(ok, nullptr) << "a name of exactly the limit is fine";
    GrStreamClose(ok, nullptr);
    // Every failed open gave its record back: the free list has one block of
    // 16 and all of them can still be taken.
    std::vector<GrStream*> streams;
    for (int i = 0; i < 16; ++i) {
        streams.push_back(GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory));
        ASSERT_NE(streams.back(), nullptr);
    }
    // Measured with all sixteen streams open. Closing them must not change it, because records
    // return to the free list and not to the allocator.
    long live = testMemory.live;
    for (GrStream* s : streams) {
        GrStreamClose(s, nullptr);
    }
    EXPECT_EQ(testMemory.live, live);
}

// An in-memory file system standing in for the engine's archive layer.
struct FakeFile {
    const char* data;
    std::size_t size, position;
};
std::vector<std::string> opened;

// Knows a single file and notes each request as name|mode, even for names it refuses.
void* FakeOpen(const char* name, const char* mode)
{
    opened.push_back(std::string(name) + "|" + mode);
    // All opens share this one record and start it over, so only one handle can be in use at a
    // time.
    static FakeFile file;
    if (std::string(name) != "Models\\kart.dff") {
        return nullptr;
    }
    file = {"chunky", 6, 0};
    return &file;
}
int FakeClose(void*) { return 0; }
// Follows fread: the copy is limited to what is left, the position moves by bytes, and the result
// counts whole items.
std::size_t FakeRead(void* buffer, std::size_t size, std::size_t count, void* handle)
{
    auto* f = static_cast<FakeFile*>(handle);
    std::size_t n = std::min(size * count, f->size - f->position);
    std::memcpy(buffer, f->data + f->position, n);
    f->position += n;
    return n / size;
}
// True as soon as the last byte has been read, whereas the C library's feof waits for a read that
// runs past the end.
int FakeEof(void* handle)
{
    auto* f = static_cast<FakeFile*>(handle);
    return f->position == f->size;
}

TEST_F(StreamTest, NamedStreamsGoThroughTheReplaceableFileFunctions)
{
    GrFileFunctions* files = GrFileSystemGetInterface();
    // The interface is the engine's own table and not a copy, so changing entries through this
    // pointer affects every later named open.
    ASSERT_EQ(files, &GrEngine()->fileFuncs);
    GrFileFunctions saved = *files;
    files->open = FakeOpen;
    files->close = FakeClose;
    files->read = FakeRead;
    files->eof = FakeEof;
    opened.clear();

    // The default exists() opens through the table, so it sees the override.
    EXPECT_EQ(files->exists("Models\\kart.dff"), 1);
    EXPECT_EQ(files->exists("Models\\none.dff"), 0);
    GrStream* in = GrStreamOpen(grSTREAMFILENAME, grSTREAMREAD, "Models\\kart.dff");
    ASSERT_NE(in, nullptr);
    char buffer[8] = {};
    // Eight bytes are asked for and the fake file has six, so the short count and the error come
    // from the replaced functions.
    EXPECT_EQ(GrStreamRead(in, buffer, 8), 6u);
    EXPECT_EQ(TakeError().errorCode, grERRORENDOFSTREAM);
    EXPECT_STREQ(buffer, "chunky");
    GrStreamClose(in, nullptr);
    // Two existence checks and one stream open, in that order, all in binary read mode. Nothing
    // went round the table.
    EXPECT_EQ(opened, (std::vector<std::string>{"Models\\kart.dff|rb", "Models\\none.dff|rb", "Models\\kart.dff|rb"}));
    *files = saved;
}

// What the callbacks did. A nonzero failWrites makes the second write and those after it fail.
struct CustomLog {
    std::vector<std::uint32_t> writes;
    std::uint32_t skipped = 0;
    bool closed = false;
    int failWrites = 0;
};

TEST_F(StreamTest, CustomStreamsCallTheirCallbacksAndRealsGoInBatches)
{
    CustomLog log;
    // The callbacks stand in the order close, read, write, skip, followed by the pointer each of
    // them receives first. The lambdas capture nothing, so they convert to plain function pointers
    // and reach the log only through that pointer.
    GrStreamCustom custom = {
        [](void* d) {
            static_cast<CustomLog*>(d)->closed = true;
            return 1;
        },
        [](void*, void* buffer, std::uint32_t length) {
            std::memset(buffer, 0x11, length / 2);
            return length / 2;
        },
        [](void* d, const void*, std::uint32_t length) {
            auto* l = static_cast<CustomLog*>(d);
            l->writes.push_back(length);
            // The length has been added already, so the first write sees a count of 1 and passes,
            // and the second sees 2 and fails.
            return l->failWrites && l->writes.size() >= 2 ? 0 : 1;
        },
        [](void* d, std::uint32_t length) {
            static_cast<CustomLog*>(d)->skipped += length;
            return 1;
        },
        &log,
    };
    GrStream* s = GrStreamOpen(grSTREAMCUSTOM, grSTREAMWRITE, &custom);
    ASSERT_NE(s, nullptr);
    std::vector<float> reals(150); // 600 bytes: 256 + 256 + 88
    ASSERT_EQ(GrChunkWriteReals(s, reals.data(), 600), s);
    // Reals go out at most 256 bytes at a time: 600 leaves 344, then 88.
    EXPECT_EQ(log.writes, (std::vector<std::uint32_t>{256, 256, 88}));
    log.writes.clear();
    log.failWrites = 1;
    EXPECT_EQ(GrChunkWriteReals(s, reals.data(), 600), nullptr);
    // The failed batch is logged too, so two entries mean the third was never tried.
    EXPECT_EQ(log.writes.size(), 2u) << "stops at the failed batch";
    ASSERT_EQ(GrStreamSkip(s, 40), s);
    EXPECT_EQ(log.skipped, 40u);
    // The read callback delivers half: a short int-array read fails.
    std::int32_t ints[4] = {};
    // 16 bytes are requested and the callback returns 8. The array reader must treat that as a
    // failure even though the callback recorded no error.
    EXPECT_EQ(GrChunkReadInt32s(s, ints, sizeof ints), nullptr);
    EXPECT_EQ(TakeError().errorCode, grERRORREAD);
    GrStreamClose(s, nullptr);
    EXPECT_TRUE(log.closed);
}

TEST_F(StreamTest, IntArraysRoundTripAndShortReadsFail)
{
    const std::int32_t values[3] = {1, -2, 0x12345678};
    GrStream* out = GrStreamOpen(grSTREAMMEMORY, grSTREAMWRITE, nullptr);
    ASSERT_EQ(GrChunkWriteInt32s(out, values, sizeof values), out);
    GrMemory memory{};
    GrStreamClose(out, &memory);
    ASSERT_EQ(memory.length, 12u);
    // The third value starts at byte 8 and is stored as 78 56 34 12.
    EXPECT_EQ(memory.start[8], 0x78) << "little-endian";
    EXPECT_EQ(memory.start[11], 0x12);

    std::int32_t back[3] = {};
    GrStream* in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &memory);
    ASSERT_EQ(GrChunkReadInt32s(in, back, sizeof back), in);
    EXPECT_EQ(back[1], -2);
    EXPECT_EQ(back[2], 0x12345678);
    GrStreamClose(in, nullptr);

    // Eight of twelve bytes: not a success with a stale last entry.
    GrMemory shortMemory{memory.start, 8};
    in = GrStreamOpen(grSTREAMMEMORY, grSTREAMREAD, &shortMemory);
    // The array still holds the values of the full read, so its contents would look right. Only
    // the null return tells that the third value did not arrive.
    EXPECT_EQ(GrChunkReadInt32s(in, back, sizeof back), nullptr);
    EXPECT_NE(TakeError().errorCode, grERRORNONE);
    GrStreamClose(in, nullptr);
    // The buffer came from closing the write stream and was only borrowed by both readers, so it
    // is freed once, here.
    GrFree(memory.start);
}

} // namespace
