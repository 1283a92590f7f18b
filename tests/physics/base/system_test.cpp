#include "physics/base/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "physics/base/monitor.h"
#include "physics/base/stream.h"
#include "tests/physics/base/capture.h"

namespace {

const char kBanner[] = "-------------------------------------\n"
                       " Physics Core - Version(4545) Build(20021015)\n"
                       " Client version\n"
                       " Base system initialized.             \n"
                       "--------------------------------------\n";

// Starts the base with the report streams captured.
class PhysicsBaseSystem : public ::testing::Test {
protected:
    void SetUp() override { phInstallStreamFactory(phNew<CaptureFactory>(MEMCLASS_DEFAULT, &out, &err)); }
    void TearDown() override
    {
        phBaseSystem::quit();
        phErrorHook = phDefaultErrorReport;
        phWarningHook = phDefaultWarningReport;
    }
    std::string out, err;
};

TEST_F(PhysicsBaseSystem, InitPrintsTheBannerOnceAndQuitIsIdempotent)
{
    EXPECT_FALSE(phBaseSystem::isInitialized());
    EXPECT_EQ(0, phBaseSystem::init());
    EXPECT_EQ(0, phBaseSystem::init());
    EXPECT_TRUE(phBaseSystem::isInitialized());
    EXPECT_EQ(kBanner, out);
    EXPECT_EQ("", err);
    EXPECT_EQ(0, phBaseSystem::quit());
    EXPECT_FALSE(phBaseSystem::isInitialized());
    EXPECT_EQ(0, phBaseSystem::quit()); // without init: nothing

    // Quit removed the factories: with none installed, a standard stream is a
    // null buffer that refuses all work.
    phStreamBuffer* b = phOpenStdStream(phStreamFactory::STD_OUT);
    EXPECT_EQ(phStreamBuffer::KIND_NULL, b->getKind());
    EXPECT_NE(0u, b->flags & phStreamBuffer::READ_ERROR);
    EXPECT_EQ(0, b->write("abc", 3));
    delete b;
    phRemoveStreamFactories();
}

TEST_F(PhysicsBaseSystem, AReportBeforeStartUpDoesNotCostTheBanner)
{
    // No factory can open a stream yet (the capture factory goes in first,
    // so it is taken out and put back after the early warning).
    phRemoveStreamFactories();
    phWarningHook("Warning", "early", "x.cpp", 1);
    EXPECT_EQ("", err);
    phInstallStreamFactory(phNew<CaptureFactory>(MEMCLASS_DEFAULT, &out, &err));
    phBaseSystem::init();
    EXPECT_EQ(kBanner, out);
    phWarningHook("Warning", "late", "x.cpp", 2);
    EXPECT_EQ("x.cpp:2: Warning : 'late'\n", err);
}

TEST_F(PhysicsBaseSystem, WarningsReportAndSuppressedErrorsReturnSilently)
{
    phBaseSystem::init();
    phWarningHook("Warning", "version mismatch", "C:\\src\\phys\\world.cpp", 88);
    EXPECT_EQ("C:\\src\\phys\\world.cpp:88: Warning : 'version mismatch'\n", err);

    // The base name of either separator style is compared, without regard to
    // case, with the start of each entry; the line must match exactly.
    err.clear();
    phBaseSystem::suppressError("WORLD.CPP", 90);
    phBaseSystem::suppressError("monitor.cpp", 12);
    phErrorHook("Error", "suppressed", "C:\\src\\phys/World.cpp", 90);
    phErrorHook("Error", "suppressed", "/work/physics/base/monitor.cpp", 12);
    EXPECT_EQ("", err); // and the program goes on
}

TEST_F(PhysicsBaseSystem, UnsuppressedErrorStopsAfterReporting)
{
    // Run the death statements against the real standard error.
    phRemoveStreamFactories();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            phBaseSystem::init();
            phErrorHook("Error", "bad thing", "/a/b/c.cpp", 7);
        },
        "/a/b/c\\.cpp:7: Error : 'bad thing'");
    // Same location under another line number is not suppressed.
    EXPECT_DEATH(
        {
            phBaseSystem::init();
            phBaseSystem::suppressError("c.cpp", 8);
            phErrorHook("Error", "still bad", "/a/b/c.cpp", 7);
        },
        "c\\.cpp:7: Error : 'still bad'");
    // The unknown monitor type reports through the same path.
    EXPECT_DEATH(
        {
            phBaseSystem::init();
            phMonitorRegistry::getInstance()->getMonitor("x", nullptr, 7);
        },
        "monitor\\.cpp:387: Error : 'createMonitor called with an unknown type'");
}

// ---------------------------------------------------------------------------

TEST(PhysicsStreams, BufferedWritesFillAndFlushWholeBuffers)
{
    std::string sink;
    StringStreamBuffer* b = phNew<StringStreamBuffer>(MEMCLASS_BASE, &sink, 4);
    phOstream s(b, true);
    s.write("abcdefghij");
    // "abcd" and "efgh" went out whole; "ij" waits in the buffer.
    EXPECT_EQ("abcdefgh", sink);
    EXPECT_EQ(2, b->rawWrites);
    s.write("kl"); // fits exactly
    EXPECT_EQ("abcdefgh", sink);
    s.endl();
    EXPECT_EQ("abcdefghijkl\n", sink);
    EXPECT_EQ(1, b->flushes);
    s.put('x');
    s.writeInt(-42);
    s.flush();
    EXPECT_EQ("abcdefghijkl\nx-42", sink);
    EXPECT_EQ(0u, b->flags);
}

TEST(PhysicsStreams, ShortRawWritesSetTheErrorBitAndStopWork)
{
    struct Case {
        int32_t capacity;
        int32_t rawLimit;
        const char* text;
        int32_t expectedCount;
        const char* expectedSink;
    };
    const Case cases[] = {
        {0, 3, "abcdef", 3, "abc"},  // unbuffered: the raw count is returned
        {4, 2, "abcdefgh", 0, "ab"}, // buffered: the first full buffer comes out short
        {4, 4, "abcdefgh", 8, ""},   // the fill loop stops once the rest fits
        {2, 1, "abcdef", 0, "a"},
    };
    for (const Case& c : cases) {
        std::string sink;
        StringStreamBuffer b(&sink, c.capacity, c.rawLimit);
        int32_t n = static_cast<int32_t>(std::string(c.text).size());
        EXPECT_EQ(c.expectedCount, b.write(c.text, n)) << c.text << " capacity " << c.capacity;
        if (c.capacity == 4 && c.rawLimit == 4) {
            EXPECT_EQ("abcd", sink); // one full buffer out, "efgh" pending
            EXPECT_EQ(0u, b.flags);
            continue;
        }
        EXPECT_EQ(c.expectedSink, sink) << c.text;
        EXPECT_NE(0u, b.flags & phStreamBuffer::WRITE_ERROR);
        EXPECT_EQ(0, b.write("zz", 2)); // refused from now on
    }
}

TEST(PhysicsStreams, PrintfCutsAt255Characters)
{
    std::string sink;
    phOstream s(phNew<StringStreamBuffer>(MEMCLASS_BASE, &sink), true);
    std::string longText(300, 'q');
    s.printf("<%s>", longText.c_str());
    EXPECT_EQ(255u, sink.size());
    EXPECT_EQ('<', sink[0]);
    EXPECT_EQ('q', sink[254]);
    sink.clear();
    s.printf("%-6s|%5.2f|%i", "ab", 3.14159, 17);
    EXPECT_EQ("ab    | 3.14|17", sink);
}

TEST(PhysicsStreams, DefaultFactoryFilesRoundTrip)
{
    const char* tmp = std::getenv("VOST_TEST_TMP");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/physics_streams_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/data.bin";

    phDefaultStreamFactory factory;
    EXPECT_EQ(phString("DefaultStreambufSource"), factory.getName());
    {
        phStreamBuffer* b = factory.openFile(path.c_str(), phStreamFactory::MODE_WRITE);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(phStreamBuffer::KIND_STD_FILE, b->getKind());
        phOstream s(b, true);
        const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0xc0, 0x3f, 'Z'};
        s.write(bytes, sizeof bytes);
    }
    {
        phStreamBuffer* b = factory.openFile(path.c_str(), phStreamFactory::MODE_APPEND);
        ASSERT_NE(nullptr, b);
        phOstream s(b, true);
        s.put('!');
    }
    {
        phIstream s(factory.openFile(path.c_str(), phStreamFactory::MODE_READ), true);
        int32_t i = 0;
        float f = 0.0f;
        ASSERT_TRUE(s.readInt32(&i));
        ASSERT_TRUE(s.readFloat32(&f));
        EXPECT_EQ(0x12345678, i);
        EXPECT_EQ(1.5f, f);
        EXPECT_EQ('Z', s.getChar());
        EXPECT_EQ('!', s.getChar());
        EXPECT_EQ(-1, s.getChar()); // end of file
        EXPECT_FALSE(s.readInt32(&i));
        EXPECT_EQ(0x12345678, i);
    }
    // A missing file or an unknown mode gives no buffer.
    EXPECT_EQ(nullptr, factory.openFile((dir + "/missing.bin").c_str(), phStreamFactory::MODE_READ));
    EXPECT_EQ(nullptr, factory.openFile(path.c_str(), 4));
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(PhysicsStreams, BufferedReadsDeliverAcrossRefills)
{
    // A source handing out "0123456789" in raw reads of any size.
    class Source : public phStreamBuffer {
    public:
        Source() : phStreamBuffer(4, 0) {}
        int32_t rawRead(void* data, int32_t n) override
        {
            int32_t take = std::min<int32_t>(n, static_cast<int32_t>(text.size()) - pos);
            std::memcpy(data, text.data() + pos, static_cast<size_t>(take));
            pos += take;
            ++reads;
            return take;
        }
        int32_t rawWrite(const void*, int32_t) override { return 0; }
        void flush() override {}
        void seek(int32_t, int32_t) override {}
        Kind getKind() const override { return KIND_OTHER; }
        std::string text = "0123456789";
        int32_t pos = 0;
        int reads = 0;
    };
    Source src;
    char got[16] = {};
    EXPECT_EQ(6, src.read(got, 6));
    EXPECT_EQ("012345", std::string(got, 6));
    EXPECT_EQ(2, src.reads);
    EXPECT_EQ(0u, src.flags);
    // Only two bytes remain at the source: the short refill sets the error
    // bit, what was read is still delivered, and later reads are refused.
    EXPECT_EQ(4, src.read(got, 8));
    EXPECT_EQ("6789", std::string(got, 4));
    EXPECT_NE(0u, src.flags & phStreamBuffer::READ_ERROR);
    EXPECT_EQ(0, src.read(got, 1));
}

} // namespace
