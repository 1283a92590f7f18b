// Kernel services against real files in a scratch folder: the named mutex,
// Windows path resolution, text-mode reads, folders, file times, directory
// search, free space, the runtime's generator, calendar text and exits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/headless/testing.h"
#include "platform/win32/win32.h"

namespace fs = std::filesystem;

namespace {

// A fresh scratch folder that is also the working folder while a test runs.
class ScratchFolder : public ::testing::Test {
protected:
    // The layer is reset first, so state set by an earlier test, such as a save home or a fixed
    // free space, does not carry over. The working folder then moves into the scratch folder,
    // which is why the tests can use short relative paths.
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        const char* tmp = std::getenv("VOST_TEST_TMP");
        // An unset and an empty variable both fall back to /tmp. The process id keeps test
        // programs running at the same time apart, and the test name keeps the tests of one
        // program apart.
        root_ =
            fs::path(tmp && *tmp ? tmp : "/tmp") / ("kernel-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder of the same name can remain from a run that stopped before TearDown. Removing a
        // path that does not exist is not an error, so the usual case passes through.
        fs::remove_all(root_);
        fs::create_directories(root_);
        old_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override
    {
        // Leave the folder before deleting it. Otherwise the process would stand in a removed
        // folder, and the current_path() call in the next SetUp would throw.
        fs::current_path(old_);
        fs::remove_all(root_);
    }
    static void Write(const std::string& path, const std::string& bytes)
    {
        // A bare name such as "blocked" has an empty parent, which cannot be created, so "." takes
        // its place and the call does nothing.
        fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
        // Binary mode keeps every byte as given. The stream is a temporary that closes at the end
        // of this statement, so the bytes are in the file before the next line of a test reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadRaw(const std::string& path)
    {
        // Reads past the layer under test, so the result is what is really on disk. A file that
        // cannot be opened gives an empty string, which then fails a comparison with expected
        // text.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root_, old_;
};

// --- named mutex -----------------------------------------------------------

TEST_F(ScratchFolder, SecondMutexOfTheSameNameReportsAlreadyExists)
{
    HANDLE first = CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_TRUE(first);
    // Success is checked as well as failure, because callers tell the two cases apart only by the
    // last error. A create that left an older error in place would look like a second instance.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_TRUE(second); // a handle is still given, as on Windows
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE other = CreateMutexA(nullptr, TRUE, "Other Mutex");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Closing the holder frees the name.
    EXPECT_TRUE(CloseHandle(first));
    // On Windows a named object lives until its last handle closes, so both handles on the name
    // are closed before the third create expects a free name.
    EXPECT_TRUE(CloseHandle(second));
    HANDLE third = CreateMutexA(nullptr, TRUE, "QRN Mutex");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(third);
    CloseHandle(other);
    EXPECT_FALSE(CloseHandle(third)); // stale
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ScratchFolder, MutexHeldElsewhereIsSeenAndRunDirectoriesAreSeparate)
{
    plat::test::HoldMutexElsewhere("QRN Mutex");
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Another test run (another run directory) does not see this one's holder.
    plat::test::Reset(plat::test::DefaultOptions());
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(ScratchFolder, MutexIsSeenByAnotherProcess)
{
    HANDLE mine = CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
    // Empties the stdio buffers before the fork, so the child does not start with its own copy of
    // output that is still waiting to be written.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CreateMutexA(nullptr, TRUE, "QRN Mutex");
        // The verdict travels in the exit status, because an expectation that failed in the child
        // would not be counted in the parent. _exit skips the rest of the test program, including
        // TearDown, which would delete the scratch folder while the parent still uses it.
        _exit(GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code only has a meaning after a normal exit, so a child ended by a signal must be
    // ruled out before it is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CloseHandle(mine);
}

// --- path resolution ---------------------------------------------------------

TEST_F(ScratchFolder, WindowsPathsResolveAgainstTheFolders)
{
    Write("Data/Configs/Vehicles.cfg", "x");
    Write("Data/[Cache]/cache.dir", "x");
    fs::create_directories("SaveGame");
    // Two names that differ only in case need a case-sensitive file system. They make the choice
    // visible: "aBc" matches both without being equal to either, and "ABC" wins because 'A' (0x41)
    // sorts before 'a' (0x61).
    Write("Twins/abc", "lower");
    Write("Twins/ABC", "upper");
    struct Case {
        const char* request;
        const char* expected;
    };
    // The rules behind the table: a drive prefix is dropped, with or without a letter or a
    // following backslash. Each part that exists takes its spelling from the disk, and a part that
    // does not exist keeps the spelling of the request. "." parts vanish, ".." parts stay, a
    // trailing separator stays, and an empty request becomes the current folder.
    const Case cases[] = {
        {"Data\\Configs\\Vehicles.cfg", "Data/Configs/Vehicles.cfg"},
        {"DATA\\configs\\VEHICLES.CFG", "Data/Configs/Vehicles.cfg"},
        {"data/Configs\\vehicles.Cfg", "Data/Configs/Vehicles.cfg"},
        {"C:\\Data\\Configs\\Vehicles.cfg", "Data/Configs/Vehicles.cfg"},
        {"d:Data\\Configs", "Data/Configs"},
        {":\\DATA\\[CACHE]\\Cache.Dir", "Data/[Cache]/cache.dir"},
        {"Data\\Configs\\..\\[cache]\\CACHE.DIR", "Data/Configs/../[Cache]/cache.dir"},
        {"Data\\.\\Configs", "Data/Configs"},
        {"Data\\Missing\\New.txt", "Data/Missing/New.txt"}, // request's spelling kept
        {"SAVEGAME\\0000ABCD-NAME\\", "SaveGame/0000ABCD-NAME/"},
        {"data\\NewName.TXT", "Data/NewName.TXT"},
        {"twins\\aBc", "Twins/ABC"}, // no exact match: first in byte order
        {"Twins\\abc", "Twins/abc"}, // exact match wins
        {"", "."},
    };
    for (const Case& c : cases) {
        char out[256];
        // The return value is the length without the terminator, so 0 is free to mean failure.
        // Even the empty request gives 1, for ".".
        const std::size_t n = crt::ResolvePath(c.request, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << "request \"" << c.request << "\"";
        EXPECT_EQ(n, std::strlen(c.expected)) << "request \"" << c.request << "\"";
    }
    // Absolute Linux paths stay absolute and are matched the same way.
    const std::string absolute = (root_ / "DATA\\CONFIGS").string();
    char out[1024];
    // To fs::path on Linux a backslash is an ordinary character, so "DATA\CONFIGS" was joined on
    // as one part. The resolver has to split it into two before it can match the folders.
    ASSERT_GT(crt::ResolvePath(absolute.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), (root_ / "Data/Configs").string());
    // Too small a buffer gives nothing rather than a cut path.
    char tiny[8] = "garbage";
    // The resolved path has 25 characters and needs 26 bytes, but the buffer has 8. It starts out
    // filled with text, so the empty string afterwards shows that the resolver cleared it.
    EXPECT_EQ(crt::ResolvePath("Data\\Configs\\Vehicles.cfg", tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "");
}

// The player's saves live in the save home; what an earlier version saved
// beside the data moves there once, whole.
TEST_F(ScratchFolder, SavePathsResolveIntoTheSaveHomeWhichTakesTheOldSavesOnce)
{
    // The old save is on disk before the layer is reset with a save home, so it is there to be
    // found whenever the layer first looks for it.
    Write("SaveGame/0000ABCD-NAME/NAME", "old save");
    Write("Data/SaveGame/x", "data");
    // None of these three folders exists yet, so the layer has to make the whole chain itself.
    const fs::path home = root_ / "home" / "share" / "vost";
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.saveHome = home.string();
    plat::test::Reset(options);
    // Only a first part that equals SaveGame, in any case, leads into the home, and the result is
    // then an absolute path. The copied save supplies the spelling "0000ABCD-NAME/NAME", while
    // "NEW-ONE" is not on disk and stays as requested.
    const struct {
        const char* request;
        std::string expected;
    } cases[] = {
        {"C:\\SaveGame\\0000abcd-name\\name", (home / "SaveGame/0000ABCD-NAME/NAME").string()},
        {"savegame\\", (home / "SaveGame").string() + "/"},
        {"SAVEGAME\\NEW-ONE\\file.new", (home / "SaveGame/NEW-ONE/file.new").string()},
        {"Data\\SaveGame\\x", "Data/SaveGame/x"}, // only a save folder at the top
        {"SaveGameX\\y", "SaveGameX/y"},
    };
    for (const auto& c : cases) {
        char out[1024];
        EXPECT_GT(crt::ResolvePath(c.request, out, sizeof out), 0u) << c.request;
        EXPECT_EQ(std::string(out), c.expected) << c.request;
    }
    // The old save was copied into the made home; the files read and write there.
    EXPECT_EQ(ReadRaw((home / "SaveGame/0000ABCD-NAME/NAME").string()), "old save");
    // Opening for writing must follow the same redirection as resolving. The next two reads tell
    // the copies apart: the one in the home changes and the one beside the data does not.
    crt::FILE* f = crt::fopen("A:\\SaveGame\\0000ABCD-NAME\\NAME", "wb");
    ASSERT_NE(f, nullptr);
    crt::fputs("new save", f);
    crt::fclose(f);
    EXPECT_EQ(ReadRaw((home / "SaveGame/0000ABCD-NAME/NAME").string()), "new save");
    EXPECT_EQ(ReadRaw("SaveGame/0000ABCD-NAME/NAME"), "old save"); // beside the data: left alone
    // A later run finds the home's saves and copies nothing again.
    Write("SaveGame/LATER-LATER/LATER", "later");
    // The same options again stand for a second start. The home already has its SaveGame folder,
    // so the folder just added beside the data must not be brought over.
    plat::test::Reset(options);
    WIN32_FIND_DATAA found;
    // The mask asks for a hyphen, which keeps "." and ".." out of the results. The single hit is
    // then the first save, and the next call has to fail unless LATER-LATER was copied too.
    HANDLE search = FindFirstFileA("SaveGame\\*-*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "0000ABCD-NAME");
    EXPECT_FALSE(FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(ReadRaw((home / "SaveGame/0000ABCD-NAME/NAME").string()), "new save");
    // SaveGame must be the only entry in the home, so anything else the copy left behind would
    // show up here.
    for (const auto& e : fs::directory_iterator(home))
        EXPECT_EQ(e.path().filename(), "SaveGame") << "left in the home: " << e.path();

    // A home that cannot be made (a file stands in its way): the save folder
    // cannot be made either, and nothing lands beside the data instead.
    Write("blocked", "a file");
    // "blocked" is a regular file, so no folder can be made beneath it.
    options.saveHome = (root_ / "blocked" / "vost").string();
    plat::test::Reset(options);
    // The folder beside the data goes first, so that if it exists at the end, one of the calls
    // below must have made it there.
    fs::remove_all("SaveGame");
    EXPECT_FALSE(CreateDirectoryA("SaveGame", nullptr));
    EXPECT_EQ(crt::fopen("SaveGame\\x", "wb"), nullptr);
    EXPECT_FALSE(fs::exists("SaveGame"));
    EXPECT_EQ(GetFileAttributesA("SaveGame"), INVALID_FILE_ATTRIBUTES);
}

// --- files and text mode -----------------------------------------------------

TEST_F(ScratchFolder, TextModeDropsCarriageReturnsBeforeLineFeedsOnly)
{
    // 5 + 5 + 2 + 11 + 2 = 25 bytes on disk.
    Write("Streams/Flags.txt", "one\r\ntwo\r\n\r\nthree\rfour\nx\r");
    crt::FILE* f = crt::fopen("streams\\FLAGS.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    // A carriage return is dropped only when a line feed follows directly. The one inside
    // "three\rfour" stays, and so does the one after "x", where the file ends.
    const char* expected[] = {"one\n", "two\n", "\n", "three\rfour\n", "x\r"};
    // The offsets count bytes on disk and not characters returned: the first line gives 4
    // characters but moves the position by 5.
    const long tells[] = {5, 10, 12, 23, 25}; // raw offsets after each line
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(crt::fgets(line, sizeof line, f), nullptr) << "line " << i;
        EXPECT_STREQ(line, expected[i]) << "line " << i;
        EXPECT_EQ(crt::ftell(f), tells[i]) << "line " << i;
    }
    EXPECT_EQ(crt::fgets(line, sizeof line, f), nullptr);
    EXPECT_NE(crt::feof(f), 0);
    // Size the way the file layer takes it: seek to the end and tell.
    EXPECT_EQ(crt::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(crt::ftell(f), 25);
    // A whole-file read in text mode returns the translated bytes.
    crt::fseek(f, 0, SEEK_SET);
    char all[64] = {};
    // Three carriage returns are dropped, so 22 of the 25 bytes come back. The count returned is
    // the translated one, and it is smaller than the size that seeking to the end reports.
    const std::size_t n = crt::fread(all, 1, sizeof all, f);
    EXPECT_EQ(std::string(all, n), "one\ntwo\n\nthree\rfour\nx\r");
    crt::fclose(f);

    // "rb" and "rt" differ exactly by the translation.
    f = crt::fopen("Streams\\Flags.txt", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(crt::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\r\n");
    crt::fclose(f);
    f = crt::fopen("Streams\\Flags.txt", "rt");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(crt::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    crt::fclose(f);
}

TEST_F(ScratchFolder, WritesAreLeftAsTheyAreAndNewFilesTakeTheFolderSpelling)
{
    fs::create_directories("SaveGame");
    // The folder exists and lends its own spelling, SaveGame, while the new file keeps the
    // spelling asked for here.
    crt::FILE* f = crt::fopen("SAVEGAME\\Progress.dat", "w");
    ASSERT_NE(f, nullptr);
    // Translation works on reads only. Microsoft's runtime would turn the lone line feed into a
    // pair in text mode, but here the bytes reach the disk as given.
    EXPECT_GE(crt::fputs("a\r\nb\n", f), 0);
    crt::fclose(f);
    EXPECT_EQ(ReadRaw("SaveGame/Progress.dat"), "a\r\nb\n");
    // Appending under another spelling has to find the existing file. If it made a second one, the
    // read below would lack the "c".
    f = crt::fopen("savegame\\progress.DAT", "a");
    ASSERT_NE(f, nullptr);
    const char more[] = "c";
    EXPECT_EQ(crt::fwrite(more, 1, 1, f), 1u);
    crt::fclose(f);
    EXPECT_EQ(ReadRaw("SaveGame/Progress.dat"), "a\r\nb\nc");
    // Missing files and folders, and folders opened as files, fail cleanly.
    EXPECT_EQ(crt::fopen("SaveGame\\Absent.dat", "r"), nullptr);
    EXPECT_EQ(crt::fopen("NoFolder\\x.dat", "w"), nullptr);
    EXPECT_EQ(crt::fopen("SaveGame", "r"), nullptr);
    EXPECT_EQ(crt::fopen("SaveGame\\Progress.dat", "q"), nullptr);
    EXPECT_EQ(crt::remove("SAVEGAME\\PROGRESS.DAT"), 0);
    EXPECT_FALSE(fs::exists("SaveGame/Progress.dat"));
}

// --- folders, file times, search -------------------------------------------

TEST_F(ScratchFolder, CreateDirectoryToleratesNothingButReportsExists)
{
    EXPECT_TRUE(CreateDirectoryA("Data", nullptr));
    EXPECT_TRUE(fs::is_directory("Data"));
    EXPECT_FALSE(CreateDirectoryA("DATA", nullptr)); // same folder, other case
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CreateDirectoryA("data\\[Cache]", nullptr));
    EXPECT_TRUE(fs::is_directory("Data/[Cache]"));
    // Only the last part of a path is created. A missing parent gives an error of its own,
    // distinct from the one for a folder that already exists.
    EXPECT_FALSE(CreateDirectoryA("Nowhere\\Deeper", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA("DATA\\[CACHE]"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("Data\\none"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ScratchFolder, FileTimesCompareByLastWrite)
{
    Write("Data/source.lwo", "s");
    Write("Data/[Cache]/00/cached.dff", "c");
    // Source written at 1 000 000 000 s, the cache one second later.
    const struct timespec older[2] = {{1000000000, 0}, {1000000000, 0}};
    const struct timespec newer[2] = {{1000000001, 0}, {1000000001, 0}};
    // The first entry of the pair is the access time and the second the modification time. Fixed
    // times are set because two files written in a row could carry times too close to compare
    // reliably.
    ASSERT_EQ(utimensat(AT_FDCWD, "Data/source.lwo", older, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, "Data/[Cache]/00/cached.dff", newer, 0), 0);

    HANDLE source = CreateFileA("data\\SOURCE.LWO", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE cache = CreateFileA("DATA\\[cache]\\00\\Cached.dff", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(source, INVALID_HANDLE_VALUE);
    ASSERT_NE(cache, INVALID_HANDLE_VALUE);
    FILETIME s{}, c{};
    ASSERT_TRUE(GetFileTime(source, nullptr, nullptr, &s));
    ASSERT_TRUE(GetFileTime(cache, nullptr, nullptr, &c));
    // 100 ns units since 1601: (1e9 + 11 644 473 600 s) x 1e7.
    const std::uint64_t expected = 126444736000000000ull;
    // The two halves form one 64-bit number. The high half is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((std::uint64_t{s.dwHighDateTime} << 32) | s.dwLowDateTime, expected);
    EXPECT_EQ(CompareFileTime(&s, &c), -1);
    EXPECT_EQ(CompareFileTime(&c, &s), 1);
    EXPECT_EQ(CompareFileTime(&s, &s), 0);
    // Starts at a value other than zero, so the 0 checked below proves that the call wrote the
    // high half.
    DWORD high = 9;
    EXPECT_EQ(GetFileSize(source, &high), 1u);
    EXPECT_EQ(high, 0u);
    CloseHandle(source);
    CloseHandle(cache);
    EXPECT_FALSE(GetFileTime(source, nullptr, nullptr, &s)); // stale
    EXPECT_EQ(CreateFileA("Data\\absent.lwo", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ScratchFolder, DirectorySearchListsSortedWithDirectoryAttribute)
{
    fs::create_directories("SaveGame/0000ABCD-NAME");
    fs::create_directories("SaveGame/b-folder");
    Write("SaveGame/A-file.txt", "x");
    WIN32_FIND_DATAA d{};
    HANDLE search = FindFirstFileA("savegame\\*", &d);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::pair<std::string, bool>> seen;
    // The first entry arrives with the opening call, so the body has to run once before the next
    // entry is asked for.
    do {
        seen.emplace_back(d.cFileName, (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &d));
    // The loop ends on a failed call, and this error is what tells a finished listing from a real
    // failure. It must be read before any other call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    const std::vector<std::pair<std::string, bool>> expected = {
        {".", true}, {"..", true}, {"0000ABCD-NAME", true}, {"A-file.txt", false}, {"b-folder", true}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindNextFileA(search, &d)); // stale after close
    EXPECT_FALSE(FindClose(search));

    search = FindFirstFileA("SaveGame\\*.TXT", &d);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(d.cFileName, "A-file.txt");
    EXPECT_FALSE(FindNextFileA(search, &d));
    FindClose(search);

    // Only '*' and '?' are wildcards; brackets are part of names.
    fs::create_directories("Data/[Cache]");
    Write("Data/a.b.c", "x");
    Write("Data/nodot", "x");
    struct Mask {
        const char* pattern;
        std::vector<std::string> names;
    };
    // "*.*" also takes names without a dot, as on Windows, and "*.C" looks at the end of the name
    // and ignores case. In "*.*" the bracket comes before the small letters, because '[' is 0x5B
    // and 'a' is 0x61.
    const Mask masks[] = {
        {"Data\\[cache]", {"[Cache]"}},
        {"Data\\[C?che]", {"[Cache]"}},
        {"Data\\*.*", {".", "..", "[Cache]", "a.b.c", "nodot"}},
        {"Data\\*.C", {"a.b.c"}},
        {"Data\\?odo*", {"nodot"}},
        {"Data\\*o*t", {"nodot"}},
    };
    for (const Mask& m : masks) {
        // A search that fails leaves the list empty, and since each mask expects at least one
        // name, the comparison below reports it together with the pattern.
        std::vector<std::string> names;
        HANDLE h = FindFirstFileA(m.pattern, &d);
        if (h != INVALID_HANDLE_VALUE) {
            do names.emplace_back(d.cFileName);
            while (FindNextFileA(h, &d));
            FindClose(h);
        }
        EXPECT_EQ(names, m.names) << m.pattern;
    }

    // The two errors separate the cases: a folder that exists but has no match gives "file not
    // found", and a folder that does not exist gives "path not found".
    EXPECT_EQ(FindFirstFileA("SaveGame\\*.none", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("NoSuchFolder\\*", &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// --- free space --------------------------------------------------------------

TEST_F(ScratchFolder, FreeSpaceProductWrapsAt32Bits)
{
    struct Case {
        std::uint64_t freeBytes;
        std::uint32_t product; // sectors x bytes x clusters in 32 bits
    };
    // A cluster is 4096 bytes here. 286720 is exactly 70 clusters, and 100 bytes more still count
    // as 70. 4294967296 is 1048576 clusters, whose product is 2^32 and leaves 0 in 32 bits.
    const Case cases[] = {
        {286720, 286720},                            // 280 KB, whole clusters
        {286720 + 100, 286720},                      // partial cluster not counted
        {4095, 0},                                   // less than a cluster
        {4294967296ull, 0},                          // exactly 4 GB wraps to 0
        {5368709120ull + 12288, 1073741824 + 12288}, // 5 GB + 3 clusters -> 1 GB + 3 clusters
    };
    for (const Case& c : cases) {
        plat::test::SetFreeDiskSpace(c.freeBytes);
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        ASSERT_TRUE(GetDiskFreeSpaceA(nullptr, &spc, &bps, &free, &total));
        // Unsigned 32-bit multiplication wraps by definition, so the product is the free space
        // modulo 4 GB.
        const std::uint32_t product = spc * bps * free;
        EXPECT_EQ(product, c.product) << "free bytes " << c.freeBytes;
    }
    // Without the override the real folder's space is reported.
    plat::test::Reset(plat::test::DefaultOptions());
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &free, &total));
    // The figures of a real disk are not known in advance, so only their relation can be checked.
    EXPECT_GE(total, free);
}

// --- runtime pieces ----------------------------------------------------------

TEST(Runtime, RandIsTheFifteenBitGenerator)
{
    plat::test::Reset(plat::test::DefaultOptions());
    // state' = state x 214013 + 2531011 (mod 2^32), result bits 16..30.
    // Seed 1: 2745024 >> 16 = 41; the next values worked out the same way.
    const int seeded1[] = {41, 18467, 6334, 26500, 19169};
    // No seed is set before these draws, so a reset must leave the generator at seed 1. The second
    // value shows the mask: the state becomes 3357800067, shifted by 16 it is 51235, and without
    // bit 31 that leaves 18467.
    for (int expected : seeded1) EXPECT_EQ(crt::rand(), expected);
    crt::srand(1);
    EXPECT_EQ(crt::rand(), 41);
    crt::srand(0); // 2531011 >> 16 = 38
    EXPECT_EQ(crt::rand(), 38);
    // Both start outside the range of the generator, so the first draw replaces them.
    int low = 1 << 20, high = -1;
    // The draws go on from seed 0, so they are the same in every run. 100000 draws over 32768
    // possible values are enough here to meet both ends of the range.
    for (int i = 0; i < 100000; ++i) {
        const int r = crt::rand();
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, crt::kRandMax);
}

TEST(Runtime, CalendarTimeIsSettableAndFormattedAsTheRuntimeDoes)
{
    plat::test::Reset(plat::test::DefaultOptions());
    // The text is made in local time, so the zone is fixed first, and tzset makes the C library
    // take up the new setting.
    setenv("TZ", "UTC", 1);
    tzset();
    plat::test::SetCalendarTime(1000000000); // 2001-09-09 01:46:40 UTC, a Sunday
    crt::time_t now = 0;
    EXPECT_EQ(crt::time(&now), 1000000000);
    // Exactly enough room: 24 characters, the line feed and the terminator. A day below 10 is
    // padded with a space, which keeps the length constant.
    char text[26];
    crt::ctime(&now, text);
    EXPECT_STREQ(text, "Sun Sep  9 01:46:40 2001\n");
    const crt::time_t leap = 951782400; // 2000-02-29 00:00:00 UTC, a Tuesday
    crt::ctime(&leap, text);
    EXPECT_STREQ(text, "Tue Feb 29 00:00:00 2000\n");
}

TEST(Runtime, ExitsReachTheHarnessWithTheirCodes)
{
    plat::test::Reset(plat::test::DefaultOptions());
    // In the harness an exit arrives as an exception, so the test program survives it. The
    // immediate flag separates ExitProcess from the runtime's own exit.
    try {
        ExitProcess(5);
    } catch (const plat::test::ProcessExit& e) {
        EXPECT_EQ(e.code, 5);
        EXPECT_TRUE(e.immediate);
    }
    try {
        crt::exit(0);
    } catch (const plat::test::ProcessExit& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_FALSE(e.immediate);
    }
    EXPECT_THROW(TerminateProcess(GetCurrentProcess(), 2), plat::test::ProcessExit);
    // The codes are kept in call order. This also covers the two try blocks above, whose checks
    // run only if the exception is really thrown.
    EXPECT_EQ(plat::test::ExitCodes(), (std::vector<int>{5, 0, 2}));
}

TEST(Runtime, VersionHeapAndTimerPeriods)
{
    plat::test::Reset(plat::test::DefaultOptions());
    OSVERSIONINFOA v{};
    // Windows reads this field to learn which layout the caller passes, so it is filled in before
    // the call.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    plat::test::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, 1u);

    // An allocator may round a request up, so the block can be larger than asked for but never
    // smaller.
    for (std::size_t size : {1u, 13u, 100u, 4000u}) {
        void* block = std::malloc(size);
        EXPECT_GE(crt::msize(block), size);
        std::free(block);
    }

    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    // Each begin pays for one end with the same period, so the first end succeeds and the second
    // has nothing to undo.
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOCANDO); // no begin left
    // Zero lies below the smallest period of 1 reported above, so it is refused.
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

} // namespace
