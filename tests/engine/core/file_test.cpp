#include "engine/core/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/cache.h"
#include "engine/core/mem.h"
#include "engine/core/wad.h"
#include "platform/headless/testing.h"
#include "tests/engine/core/file_test_fixture.h"
#include "tools/wadpack/wad_writer.h"

namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        plat::test::SetClock(1000);
        datatest::InstallPlatformFileFunctions();
        File_Init();
        Wad_Init();
    }
    void TearDown() override
    {
        Wad_Shutdown();
        File_Shutdown();
    }
    datatest::ScratchFolder scratch_;
};

TEST(FilePath, DataNamesResolveUnderTheDataFolder)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"Configs\\Vehicles.cfg", "DATA\\Configs\\Vehicles.cfg"},
        {"\\Configs\\x", "DATA\\Configs\\x"}, // "DATA\" + "\": the pair halves
        {"a\\\\b", "DATA\\a\\b"},             // 2 -> 1
        {"a\\\\\\b", "DATA\\a\\\\b"},         // 3 -> 2
        {"a\\\\\\\\b", "DATA\\a\\\\b"},       // 4 -> 2
        {"a\\\\\\\\\\b", "DATA\\a\\\\\\b"},   // 5 -> 3
        {"", "DATA\\"},
        {std::string(400, 'n'), "DATA\\" + std::string(254, 'n')}, // cut to 259 characters
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(File_ResolvePath(c.name.c_str(), 0)), c.expected) << c.name;

    EXPECT_STREQ(File_GetExtension("Configs\\a.b\\Vehicles.cfg"), "cfg");
    EXPECT_STREQ(File_GetExtension("name."), "");
    EXPECT_EQ(File_GetExtension("Configs\\Vehicles"), nullptr);
}

TEST(FileCachePath, NamesHashToSixtyFourFolders)
{
    char a[CACHE_PATH_SIZE];
    char b[CACHE_PATH_SIZE];
    // "A" hashes to 65 x 0x600937 = 0x186256F7: folder 0x186256F7 >> 26 = 6.
    EXPECT_STREQ(Cache_GetPath(a, "a", 0, "cfb"), "[Cache]\\06\\186256f7.cfb");
    EXPECT_STREQ(Cache_GetPath(a, "A", 1, nullptr), "Data\\[Cache]\\06\\186256f7");
    EXPECT_STREQ(Cache_GetPath(a, "A", 0, "%s%d", "lod", 2), "[Cache]\\06\\186256f7.lod2");
    // Any mix of case gives the same path.
    EXPECT_STREQ(Cache_GetPath(a, "Configs\\Vehicles.cfg", 0, "cfb"),
                 Cache_GetPath(b, "cONFIGS\\vehicles.CFG", 0, "cfb"));
    // The top six bits pick the folder.
    EXPECT_STREQ(Cache_FormatPath(a, 0xFC000000u, 0, "cfb"), "[Cache]\\3f\\fc000000.cfb");
    EXPECT_STREQ(Cache_FormatPath(a, 0xFFFFFFFFu, 0, "x"), "[Cache]\\3f\\ffffffff.x");
    EXPECT_STREQ(Cache_FormatPath(a, 0xFBFFFFFFu, 0, "x"), "[Cache]\\3e\\fbffffff.x");
    EXPECT_STREQ(Cache_FormatPath(a, 0x03FFFFFFu, 0, "x"), "[Cache]\\00\\03ffffff.x");
}

// Only a folder that holds game data (the marker, or an archive) gets its
// cache folders: an empty "Data" folder is left as it was, since the marker
// written there would pass it off as game data from then on.
TEST_F(FileTest, CacheFoldersAndMarkerAreCreated)
{
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 0); // no "Data" folder: no marker
    fs::create_directory(scratch_.Root() / "Data");
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 0);
    EXPECT_TRUE(fs::is_empty(scratch_.Root() / "Data")) << "no game data: nothing written";
    const fs::path cache = scratch_.Root() / "Data" / "[Cache]";
    datatest::WriteText(cache / "cache.dir", "");
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
    EXPECT_TRUE(fs::is_regular_file(cache / "cache.dir"));
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(cache)) folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 64);
    for (const char* sub : {"00/pc", "00/ngc", "3f/ps2", "3f/xbox", "1a/pc"})
        EXPECT_TRUE(fs::is_directory(cache / sub)) << sub;
    EXPECT_FALSE(fs::exists(cache / "40"));
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1); // existing folders are fine

    // The demo's layout: its archive beside an empty "Data" folder.
    fs::remove_all(scratch_.Root() / "Data");
    fs::create_directory(scratch_.Root() / "Data");
    datatest::WriteText(scratch_.Root() / "RuvaVU.wad", "");
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
    EXPECT_TRUE(fs::is_directory(cache / "3f" / "ngc"));
}

// A data folder that cannot be written (installed read-only) keeps its own
// files, but the converted files go to the player's cache folder, one per
// data folder, with one line saying so; readers find them there, and the
// files shipped in the data's cache beside them.  Without it every start
// rebuilt every conversion and the textures read from the cache stayed
// white.
TEST_F(FileTest, AReadOnlyDataFolderSendsConvertedFilesToThePlayersCacheFolder)
{
    const fs::path userCache = scratch_.Root() / "user-cache";
    const char* previousCache = std::getenv("XDG_CACHE_HOME");
    const std::string keptCache = previousCache ? previousCache : "";
    setenv("XDG_CACHE_HOME", userCache.c_str(), 1);
    datatest::WriteText(scratch_.Root() / "Data" / "[Cache]" / "cache.dir", "");
    datatest::WriteText(scratch_.Root() / "Data" / "[Cache]" / "12" / "4b2f8b43.cfb", "shipped");
    datatest::WriteText(scratch_.Root() / "Data" / "Models" / "kart.lwo", "source");
    plat::test::SetReadOnlyFolder("Data");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string player = Cache_GetPlayerFolder();
    ASSERT_EQ(player.rfind((userCache / "vost").string() + "/", 0), 0u) << player;
    EXPECT_EQ(player.size(), (userCache / "vost").string().size() + 9); // "/" and eight hexadecimal digits
    EXPECT_EQ(err, "Cache_CreateFolders: the cache beside the data (Data\\[Cache]) cannot be written; converted "
                   "files go to " + player + "\n");
    EXPECT_TRUE(fs::is_directory(fs::path(player) / "3f" / "ngc"));
    EXPECT_FALSE(fs::exists(fs::path(player) / "cache.dir")) << "the marker belongs to the data";

    // A conversion: written there, read back through the file layer and
    // found up to date; the data folder is left as it was.
    char path[CACHE_PATH_SIZE];
    Cache_GetPath(path, "Models\\kart.lwo", 0, "dff");
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", path), 1);
    ASSERT_EQ(Cache_WriteFile(path, "converted", 9), 1);
    const std::string relative = std::string(path).substr(8); // after "[Cache]\"
    std::string onDisk = relative;
    for (char& c : onDisk)
        if (c == '\\') c = '/';
    EXPECT_TRUE(fs::exists(fs::path(player) / onDisk));
    EXPECT_FALSE(fs::exists(scratch_.Root() / "Data" / "[Cache]" / onDisk));
    uint32_t size = 0;
    void* bytes = File_LoadAll(path, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), size), "converted");
    Mem_Free(bytes);
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", path), 0);
    EXPECT_EQ(File_Exists(path), 1);
    // A file shipped in the data's cache is still read from there.
    bytes = File_LoadAll("[Cache]\\12\\4b2f8b43.cfb", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), size), "shipped");
    Mem_Free(bytes);

    // Writable again: the cache beside the data is used, nothing is said.
    plat::test::SetReadOnlyFolder("");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Cache_CreateFolders(CACHE_HASH_BITS), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(Cache_GetPlayerFolder(), "");
    if (previousCache)
        setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

TEST_F(FileTest, CachedFilesAreRebuiltWhenOlderThanTheirSource)
{
    const fs::path data = scratch_.Root() / "DATA";
    datatest::WriteText(data / "Models" / "kart.lwo", "source");
    datatest::WriteText(data / "cache" / "kart.dff", "converted");
    const auto now = fs::file_time_type::clock::now();
    const auto setTimes = [&](int sourceAge, int cacheAge) {
        fs::last_write_time(data / "Models" / "kart.lwo", now - std::chrono::seconds(sourceAge));
        fs::last_write_time(data / "cache" / "kart.dff", now - std::chrono::seconds(cacheAge));
    };
    setTimes(100, 10); // cache newer
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", "cache\\kart.dff"), 0);
    setTimes(10, 100); // source newer
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", "cache\\kart.dff"), 1);
    EXPECT_EQ(Cache_NeedsRebuild("models\\KART.lwo", "CACHE\\Kart.dff"), 1);
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", "cache\\missing.dff"), 1); // no cache file
    EXPECT_EQ(Cache_NeedsRebuild("Models\\missing.lwo", "cache\\kart.dff"), 0); // no source: keep

    // With an archive mounted nothing is rebuilt, even without a cache file.
    WadBuilder b;
    b.AddFile("DATA\\x.txt", "x", false);
    datatest::WriteBytes(scratch_.Root() / "a.wad", b.Build());
    ASSERT_EQ(Wad_Mount("a.wad", 1), 1);
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", "cache\\kart.dff"), 0);
    EXPECT_EQ(Cache_NeedsRebuild("Models\\kart.lwo", "cache\\missing.dff"), 0);
}

TEST_F(FileTest, LooseFilesReadWholeAndByLine)
{
    const fs::path data = scratch_.Root() / "DATA";
    datatest::WriteText(data / "Text" / "lines.txt", "one\r\ntwo\nthree");
    datatest::WriteBytes(data / "bin" / "blob.bin", {0, 1, 2, 0xFF, 4});

    EXPECT_EQ(File_Exists("text\\LINES.TXT"), 1);
    EXPECT_EQ(File_Exists("Text\\none.txt"), 0);
    EXPECT_EQ(File_GetSize("bin\\blob.bin", 1), 5u);
    EXPECT_EQ(File_GetSize("bin\\none.bin", 1), 0u);
    uint32_t size = 0;
    void* block = File_LoadAll("bin\\blob.bin", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + 5),
              (std::vector<uint8_t>{0, 1, 2, 0xFF, 4}));
    Mem_Free(block);
    EXPECT_EQ(File_LoadAll("bin\\none.bin", &size), nullptr);
    EXPECT_EQ(File_CanLoad("bin\\blob.bin"), 1);
    EXPECT_EQ(File_CanLoad("bin\\none.bin"), 0);

    // A loose file in text mode loses its carriage returns; File_GetLine then
    // drops the line feed.
    void* f = File_Open("Text\\lines.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (File_GetLine(line, sizeof line, f)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    File_Close(f);

    f = File_Open("Text\\out.txt", "w");
    ASSERT_NE(f, nullptr);
    File_Printf(f, "%s=%d\n", "LS_X", 42);
    File_Close(f);
    f = File_Open("Text\\out.txt", "r");
    ASSERT_NE(File_GetLine(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "LS_X=42");
    File_Close(f);
    EXPECT_EQ(File_Tell(nullptr), -1);
}

struct ProgressLog {
    std::vector<std::pair<uint32_t, float>> calls;
};

void LogProgress(uint32_t elapsedMs, float bytes, void* data)
{
    static_cast<ProgressLog*>(data)->calls.push_back({elapsedMs, bytes});
}

// A report that takes longer than the interval (the loading screen drawn
// into a 4000 x 3000 window) still leaves the loading its 100 ms before the
// next one: the time is noted when the report is done.  Before, every 11th
// read drew the screen again and a start took minutes.
TEST_F(FileTest, ASlowProgressReportLeavesTheLoadingItsIntervalBeforeTheNext)
{
    struct Slow {
        int calls = 0;
    } slow;
    File_BeginProgress(
        9,
        [](uint32_t, float, void* data) {
            ++static_cast<Slow*>(data)->calls;
            plat::test::SetClock(timeGetTime() + 250); // the draw takes 250 ms
        },
        &slow);
    plat::test::SetClock(2000);
    for (int i = 0; i < 11; ++i) File_ReportProgress(1);
    ASSERT_EQ(slow.calls, 1);
    for (int i = 0; i < 44; ++i) File_ReportProgress(1); // no loading time has passed since
    EXPECT_EQ(slow.calls, 1);
    plat::test::SetClock(timeGetTime() + 101);
    for (int i = 0; i < 11; ++i) File_ReportProgress(1);
    EXPECT_EQ(slow.calls, 2);
    File_EndProgress();
}

TEST_F(FileTest, ProgressIsReportedEveryEleventhCallAfterAHundredMilliseconds)
{
    ProgressLog log;
    File_BeginProgress(7, LogProgress, &log);
    const auto calls = [](int n, uint32_t bytes) {
        for (int i = 0; i < n; ++i) File_ReportProgress(bytes);
    };
    calls(10, 100); // calls 1-10: never due
    plat::test::SetClock(1500);
    EXPECT_TRUE(log.calls.empty());
    calls(1, 100); // call 11, 500 ms after File_Init
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].first, 500u);
    EXPECT_FLOAT_EQ(log.calls[0].second, 1100.0f);
    plat::test::SetClock(1550);
    calls(11, 10); // due by count, but only 50 ms later
    EXPECT_EQ(log.calls.size(), 1u);
    plat::test::SetClock(1601);
    calls(10, 10); // 101 ms, yet not the 11th call
    EXPECT_EQ(log.calls.size(), 1u);
    calls(1, 10);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[1].first, 101u);
    EXPECT_FLOAT_EQ(log.calls[1].second, 220.0f); // everything since the last report

    // Reads through the hooked table count their bytes.
    datatest::WriteBytes(scratch_.Root() / "DATA" / "b.bin", std::vector<uint8_t>(64, 7));
    void* f = File_Open("b.bin", "rb");
    ASSERT_NE(f, nullptr);
    plat::test::SetClock(2000);
    char byte[4];
    for (int i = 0; i < 11; ++i) File_Read(byte, 2, 2, f);
    File_Close(f);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_FLOAT_EQ(log.calls[2].second, 44.0f);

    int index = -1;
    EXPECT_EQ(File_FindProgressCallback(7, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(File_FindProgressCallback(8, &index), 0);
    File_EndProgress();
    plat::test::SetClock(5000);
    calls(22, 1);
    EXPECT_EQ(log.calls.size(), 3u);
}

} // namespace
