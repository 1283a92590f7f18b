// RIFF chunk walking and buffered reads over files the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dsound/mmio.h"
#include "platform/headless/testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A chunk with its pad byte; `claimed` overrides the size field.  Built in
// place (sized first) rather than grown byte by byte.
Bytes Chunk(const char* id, const Bytes& data, long claimed = -1)
{
    // Header, data and a zero pad byte if the length is odd: 3 data bytes make a 12-byte chunk.
    Bytes b(8 + data.size() + data.size() % 2, 0);
    std::memcpy(b.data(), id, 4);
    // The size field counts neither header nor pad. A claimed size changes only this field, not
    // the bytes that follow, which is how a test makes a chunk that lies about its length.
    const auto size = claimed < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(claimed);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    std::copy(data.begin(), data.end(), b.begin() + 8);
    return b;
}
// Wraps the form type and the finished chunks in an outer chunk. Each chunk already includes its
// header and pad, so they can be laid end to end, and the outer size is always the true one.
Bytes Riff(const char* form, const std::vector<Bytes>& chunks)
{
    // Starts at 4 to leave room for the form type.
    std::size_t total = 4;
    for (const Bytes& c : chunks) total += c.size();
    Bytes body(total, 0);
    std::memcpy(body.data(), form, 4);
    std::size_t at = 4;
    for (const Bytes& c : chunks) {
        std::copy(c.begin(), c.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
        at += c.size();
    }
    return Chunk("RIFF", body);
}

class MmioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        const char* tmp = std::getenv("VOST_TEST_TMP");
        // One directory per test, so tests that use the same file name do not overwrite each
        // other.
        dir_ = std::filesystem::path(tmp ? tmp : "/tmp") / "mmio" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir_);
    }
    std::string Write(const char* name, const Bytes& bytes)
    {
        const auto path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(MmioTest, DescendFindsChunksAcrossOddSizesAndLists)
{
    Bytes samples(10);
    // The last byte is 0xA9, so finding it at the end of the read shows that the whole chunk
    // arrived in order.
    for (int i = 0; i < 10; ++i) samples[i] = static_cast<std::uint8_t>(0xA0 + i);
    const Bytes info = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x', 'y'}); // 6 data bytes
    const std::string path =
        Write("a.wav",
              Riff("WAVE", {info, Chunk("junk", Bytes{1, 2, 3}), Chunk("fmt ", Bytes(16, 7)), Chunk("data", samples)}));
    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_TRUE(h);
    MMCKINFO riff{};
    // With no parent and no search flag this takes the chunk at the current position. The data
    // offset of 8 points at the form type, and the file position moves on to 12, the first inner
    // chunk.
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(riff.dwDataOffset, 8u);
    // RIFF header 12, LIST 8 + 6, junk 8 + 3 + pad, fmt 8 + 16: data's header
    // starts at 12 + 14 + 12 + 24 = 62, its data at 70.
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The id set above is the search key. The search runs forward from the current position and is
    // bounded by the parent, here passing over three chunks.
    ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(data.dwDataOffset, 70u);
    EXPECT_EQ(data.cksize, 10u);
    char got[10];
    ASSERT_EQ(mmioRead(h, got, 10), 10);
    EXPECT_EQ(static_cast<std::uint8_t>(got[9]), 0xA9);

    // Back to the start of the form: the LIST chunk is found by its type.
    ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
    MMCKINFO list{};
    list.fccType = mmioFOURCC('I', 'N', 'F', 'O');
    // The search key is now fccType. The LIST header is at 12, so its data offset is 20, where the
    // type INFO itself stands.
    ASSERT_EQ(mmioDescend(h, &list, &riff, MMIO_FINDLIST), MMSYSERR_NOERROR);
    EXPECT_EQ(list.dwDataOffset, 20u);
    // Moves to the end of the LIST at 12 + 8 + 6 = 26, the header of the junk chunk.
    ASSERT_EQ(mmioAscend(h, &list, 0), MMSYSERR_NOERROR);
    MMCKINFO next{};
    ASSERT_EQ(mmioDescend(h, &next, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(next.ckid, mmioFOURCC('j', 'u', 'n', 'k'));
    // The junk data runs from 34 to 37; with the pad the position becomes 38, where the format
    // chunk starts.
    ASSERT_EQ(mmioAscend(h, &next, 0), MMSYSERR_NOERROR); // skips the pad byte
    ASSERT_EQ(mmioDescend(h, &next, &riff, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(next.ckid, mmioFOURCC('f', 'm', 't', ' '));

    MMCKINFO missing{};
    missing.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    // Searches only go forward, so the position returns to the first chunk to have the whole form
    // examined.
    ASSERT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
    EXPECT_EQ(mmioDescend(h, &missing, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
    // The first close ended the handle, and using it again must be reported as an error.
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_INVALHANDLE);
}

TEST_F(MmioTest, ChunksThatRunPastTheirParentAreRefused)
{
    // The data chunk holds 8 bytes but claims 4000. Its data begins at 12 + 24 + 8 = 44 and the
    // form ends at 52, so the claim reaches far outside the parent.
    Bytes riff = Riff("WAVE", {Chunk("fmt ", Bytes(16, 0)), Chunk("data", Bytes(8, 1), 4000)});
    const std::string path = Write("long.wav", riff);
    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
    ASSERT_TRUE(h);
    MMCKINFO parent{};
    ASSERT_EQ(mmioDescend(h, &parent, nullptr, 0), MMSYSERR_NOERROR);
    MMCKINFO data{};
    data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The id does match, so the answer has to be a damaged file and not a chunk that was not
    // found.
    EXPECT_EQ(mmioDescend(h, &data, &parent, MMIO_FINDCHUNK), MMIOERR_INVALIDFILE);
    mmioClose(h, 0);

    EXPECT_FALSE(mmioOpenA((dir_ / "absent.wav").string().c_str(), nullptr, MMIO_READ));
    MMIOINFO info{};
    // With an info structure the reason for the null handle can be read from wErrorRet.
    EXPECT_FALSE(mmioOpenA((dir_ / "absent.wav").string().c_str(), &info, MMIO_READ));
    EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
}

// The caller's procedure sees every open, read, seek and close; reads go
// through a buffer of the size the caller asked for.
struct ProcLog {
    std::vector<UINT> messages;
    // Borrowed from the test, so it must outlive the open handle.
    const Bytes* file = nullptr;
};
// MemoryProc finds its log and data through this pointer, so it must be set before mmioOpenA sends
// the first message.
ProcLog* g_log;

// Serves the file from memory, with lDiskOffset as the position. For a read, p1 is the target
// address and p2 the byte count; for a seek, p1 is the offset and p2 the origin.
LRESULT MemoryProc(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2)
{
    g_log->messages.push_back(message);
    const Bytes& file = *g_log->file;
    switch (message) {
    case MMIOM_OPEN: info->lDiskOffset = 0; return 0;
    case MMIOM_READ: {
        const auto at = static_cast<std::size_t>(info->lDiskOffset);
        // A read near the end is cut short: at offset 96 a request for 16 bytes yields 4, and at
        // 100 it yields 0, which signals the end of the file.
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(p2), file.size() - std::min(at, file.size()));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, reinterpret_cast<char*>(p1));
        info->lDiskOffset += static_cast<LONG>(n);
        return static_cast<LRESULT>(n);
    }
    case MMIOM_SEEK:
        // Only absolute positions are supported; -1 reports failure.
        if (p2 != SEEK_SET || p1 < 0) return -1;
        info->lDiskOffset = static_cast<LONG>(p1);
        return info->lDiskOffset;
    default: return 0;
    }
}

TEST_F(MmioTest, BufferAccessReadsEverythingThroughTheCallersProcedure)
{
    Bytes file(100);
    for (int i = 0; i < 100; ++i) file[i] = static_cast<std::uint8_t>(i);
    ProcLog log;
    log.file = &file;
    g_log = &log;
    MMIOINFO open{};
    open.pIOProc = MemoryProc;
    // The buffer size decides how many reads the procedure sees, which is counted below.
    open.cchBuffer = 16;
    HMMIO h = mmioOpenA("memory", &open, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_TRUE(h);
    EXPECT_EQ(log.messages.front(), MMIOM_OPEN);

    MMIOINFO info{};
    // Copies the buffer pointers out, so the loop can take bytes directly without a call for each
    // one.
    ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
    Bytes got;
    while (got.size() < 100) {
        if (info.pchNext == info.pchEndRead) {
            ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
            // At the end mmioAdvance still succeeds but supplies no bytes, so equal pointers are
            // the only sign. Without this check the loop would read beyond the valid data.
            if (info.pchNext == info.pchEndRead) break; // end of file
        }
        got.push_back(static_cast<std::uint8_t>(*info.pchNext++));
    }
    // Hands the advanced pchNext back, so the handle's own position agrees with what the loop
    // consumed before other calls use it.
    ASSERT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(got, file);
    // Six full reads give 96 bytes and the seventh the last 4; this call causes the eighth, which
    // returns nothing.
    ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
    EXPECT_EQ(info.pchNext, info.pchEndRead);
    // 100 bytes through a 16-byte buffer take seven reads, plus the empty one.
    int reads = 0;
    for (UINT m : log.messages) reads += m == MMIOM_READ ? 1 : 0;
    EXPECT_EQ(reads, 8);
    // A seek outside the buffered bytes goes through the procedure; reading
    // goes on from there.
    ASSERT_EQ(mmioSeek(h, 40, SEEK_SET), 40);
    char four[4];
    ASSERT_EQ(mmioRead(h, four, 4), 4);
    // Each byte equals its offset, so the value 40 proves where the read began.
    EXPECT_EQ(four[0], 40);
    mmioClose(h, 0);
    EXPECT_EQ(log.messages.back(), MMIOM_CLOSE);
}

} // namespace
