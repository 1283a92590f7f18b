/*
 * Exercises the save functions against real files in a scratch folder, through the headless
 * platform layer. Most tests first get a folder path from Save_GetFolder, hand it to the write,
 * read and size calls, and then look at the disk directly, so a wrong path cannot hide behind a
 * matching read. The device letter picks no separate storage: the tests that mix letters find the
 * same files under each. The platform layer is state shared by the whole process, so it is reset
 * before use.
 */
#include "engine/shell/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless/testing.h"
#include "tests/engine/core/file_test_fixture.h"

namespace {

namespace fs = std::filesystem;

// Folder names worked out from the hash formula over the upper-cased names.
constexpr const char* kSlot1 = "16B6E99B-SLOT1";
constexpr const char* kSecond = "8D8BFBBC-SECOND";

// gtest builds a new fixture object for each test, so scratch_ is constructed before SetUp runs
// and destroyed after the test ends.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override { plat::test::Reset(plat::test::DefaultOptions()); }
    // Returns the listed save names without their hash prefix, or an empty list when the search
    // finds nothing. The names are sorted so that the expectations do not depend on the order in
    // which the file system returns folders.
    std::vector<std::string> ListSaves()
    {
        std::vector<std::string> names;
        char name[SAVE_PATH_SIZE];
        HANDLE search = Save_FindFirst(nullptr, name);
        if (search == INVALID_HANDLE_VALUE) return names;
        // Save_FindFirst has already filled in the first name, so it is stored before
        // Save_FindNext overwrites the buffer.
        do {
            names.push_back(name);
        } while (Save_FindNext(search, name));
        Save_FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
    datatest::ScratchFolder scratch_;
};

TEST_F(SaveTest, FolderNamesCarryTheUpperCaseHash)
{
    char out[SAVE_PATH_SIZE];
    EXPECT_STREQ(Save_MakeFileName("slot1", out), kSlot1);
    EXPECT_STREQ(Save_MakeFileName("SLOT1", out), kSlot1);
    // The returned path keeps the drive letter and ends in a backslash, while the real folder lies
    // under the scratch root with no drive part.
    ASSERT_EQ(Save_GetFolder('C', "slot1", out), 1);
    EXPECT_EQ(std::string(out), std::string("C:\\SaveGame\\") + kSlot1 + "\\");
    EXPECT_TRUE(fs::is_directory(scratch_.Root() / "SaveGame" / kSlot1));
    ASSERT_EQ(Save_GetFolder('H', "slot1", out), 1); // an existing folder is fine
    char letters[SAVE_DEVICE_COUNT];
    EXPECT_EQ(Save_GetDeviceLetters(letters), 8);
    // The length is passed explicitly, so the check does not need a terminator after the eight
    // letters.
    EXPECT_EQ(std::string(letters, 8), "ABCDEFGH");
}

TEST_F(SaveTest, NamesThatWouldLeaveTheSaveFolderAreRefused)
{
    char out[SAVE_PATH_SIZE] = "untouched";
    const std::string tooLong(300, 'n');
    for (const char* bad : {"", "..\\up", "a\\b", "a/b", "c:x", "star*", "..", tooLong.c_str()})
        EXPECT_EQ(Save_GetFolder('C', bad, out), 0) << bad;
    EXPECT_FALSE(fs::exists(scratch_.Root() / "up"));
    ASSERT_EQ(Save_GetFolder('C', "slot1", out), 1);
    const uint8_t byte = 1;
    // From SaveGame\16B6E99B-SLOT1, two steps up is the scratch root, which is why escape.dat is
    // looked for there afterwards.
    for (const char* bad : {"..\\..\\escape.dat", "sub\\x.dat", "", ".."})
        EXPECT_EQ(Save_WriteFile(out, bad, &byte, 1), 0) << bad;
    EXPECT_FALSE(fs::exists(scratch_.Root() / "escape.dat"));
    EXPECT_EQ(Save_WriteFile("C:", "x.dat", &byte, 1), 0); // no room for the device label
    EXPECT_EQ(Save_WriteFile(nullptr, "x.dat", &byte, 1), 0);
}

TEST_F(SaveTest, FilesAreWrittenReadAndSizedWhateverTheDevice)
{
    char onC[SAVE_PATH_SIZE];
    char onH[SAVE_PATH_SIZE];
    ASSERT_EQ(Save_GetFolder('C', "slot1", onC), 1);
    ASSERT_EQ(Save_GetFolder('H', "slot1", onH), 1);
    const std::vector<uint8_t> data = {1, 2, 3, 0, 0xFF, 5, 6};
    ASSERT_EQ(Save_WriteFile(onC, "game.sav", data.data(), 7), 1);
    EXPECT_EQ(datatest::ReadBytes(scratch_.Root() / "SaveGame" / kSlot1 / "game.sav"), data);
    // Written through C and read through H: both letters lead to one folder.
    EXPECT_EQ(Save_GetFileSize(onH, "game.sav"), 7);
    std::vector<uint8_t> back(7);
    EXPECT_EQ(Save_ReadFile(onH, "game.sav", back.data(), 7), 1);
    EXPECT_EQ(back, data);
    std::vector<uint8_t> more(8);
    // Asking for 8 bytes of a 7-byte file counts as failure, not as a partial success.
    EXPECT_EQ(Save_ReadFile(onH, "game.sav", more.data(), 8), 0); // short read
    EXPECT_EQ(Save_GetFileSize(onH, "none.sav"), -1);
    EXPECT_EQ(Save_ReadFile(onH, "none.sav", back.data(), 1), 0);
}

TEST_F(SaveTest, AFailedWriteLeavesTheEarlierSaveWhole)
{
    char folder[SAVE_PATH_SIZE];
    ASSERT_EQ(Save_GetFolder('A', "slot1", folder), 1);
    const fs::path dir = scratch_.Root() / "SaveGame" / kSlot1;
    const std::vector<uint8_t> first(300, 0x11);
    const std::vector<uint8_t> second(100, 0x22);
    ASSERT_EQ(Save_WriteFile(folder, "game.sav", first.data(), 300), 1);
    // The second save is shorter on purpose: writing over the old file in place would leave 200
    // bytes of 0x11 after the 100 new ones.
    ASSERT_EQ(Save_WriteFile(folder, "game.sav", second.data(), 100), 1); // replaced, not overlaid
    EXPECT_EQ(datatest::ReadBytes(dir / "game.sav"), second);

    // Block the new copy: the write fails and the old save stays as it was.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), "game.sav") << "left behind: " << entry.path();
    // A folder holding this name keeps a file from being created under it, so the write fails
    // before game.sav is touched.
    fs::create_directory(dir / "game.sav.new");
    EXPECT_EQ(Save_WriteFile(folder, "game.sav", first.data(), 300), 0);
    EXPECT_EQ(datatest::ReadBytes(dir / "game.sav"), second);
}

TEST_F(SaveTest, OnlyFoldersNamedByTheirOwnHashAreListed)
{
    EXPECT_TRUE(ListSaves().empty()); // no "SaveGame" folder at all
    char out[SAVE_PATH_SIZE];
    ASSERT_EQ(Save_GetFolder('C', "slot1", out), 1);
    ASSERT_EQ(Save_GetFolder('C', "Second", out), 1);
    const fs::path root = scratch_.Root() / "SaveGame";
    fs::create_directory(root / "DEADBEEF-SLOT1"); // hash of another name
    fs::create_directory(root / "16B6E99B-SLOT2"); // SLOT1's hash, other name
    fs::create_directory(root / "00000000-");      // no save name
    fs::create_directory(root / "short");
    fs::create_directory(root / "d2c90581-slot3"); // lower case still matches
    datatest::WriteText(root / "8D8BFBBC-SECOND.txt", "a file, not a folder");
    // "Second" comes back in upper case because its folder was made that way, while slot3 keeps
    // the case found on disk. Capitals sort before small letters, so it comes last.
    EXPECT_EQ(ListSaves(), (std::vector<std::string>{"SECOND", "SLOT1", "slot3"}));

    // An existing SaveGame folder with no valid entry must give the same empty list as a missing
    // one.
    fs::remove_all(root);
    fs::create_directory(root);
    fs::create_directory(root / "not-a-save");
    EXPECT_TRUE(ListSaves().empty());
}

// The save folder in the player's own folder stands for the cards: where it
// cannot be made there is no card, and nothing is saved anywhere else.
TEST_F(SaveTest, WithoutAWritableSaveFolderThereIsNoCard)
{
    // The test creates neither of these folders, so the missing parents have to be made along with
    // SaveGame.
    const fs::path home = scratch_.Root() / "home" / "vost";
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.saveHome = home.string();
    plat::test::Reset(options);
    char letters[SAVE_DEVICE_COUNT];
    EXPECT_EQ(Save_GetDeviceLetters(letters), 8);
    EXPECT_TRUE(fs::is_directory(home / "SaveGame"));
    char out[SAVE_PATH_SIZE];
    ASSERT_EQ(Save_GetFolder('B', "slot1", out), 1);
    const uint8_t byte = 7;
    ASSERT_EQ(Save_WriteFile(out, "game.sav", &byte, 1), 1);
    EXPECT_EQ(datatest::ReadBytes(home / "SaveGame" / kSlot1 / "game.sav"), std::vector<uint8_t>{7});
    EXPECT_EQ(ListSaves(), std::vector<std::string>{"SLOT1"});

    datatest::WriteText(scratch_.Root() / "blocked", "a file where a folder should be");
    // A path below a plain file can never be created, whatever rights the user running the test
    // has.
    options.saveHome = (scratch_.Root() / "blocked" / "vost").string();
    plat::test::Reset(options);
    EXPECT_EQ(Save_GetDeviceLetters(letters), 0);
    EXPECT_EQ(Save_GetFolder('A', "slot1", out), 0);
    EXPECT_TRUE(ListSaves().empty());
    // The default options would save here, so its absence shows that neither half of the test fell
    // back to that place.
    EXPECT_FALSE(fs::exists(scratch_.Root() / "SaveGame"));
}

TEST(SaveSizes, KilobytesRoundUpAndFreeSpaceWraps)
{
    struct Case {
        uint32_t bytes;
        uint32_t kb;
    };
    // Zero bytes still count as 1 KB. The last case guards the rounding: adding 1023 to 0xFFFFFFFF
    // in 32 bits would wrap to 1022 and give 0 KB.
    const Case cases[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {0xFFFFFFFFu, 4194304u}};
    for (const Case& c : cases) EXPECT_EQ(Save_BytesToKB(c.bytes), c.kb) << c.bytes;

    // A plain TEST has no SetUp, so the layer is reset here.
    plat::test::Reset(plat::test::DefaultOptions());
    // More than 32 bits of free space reads as the largest count, never as
    // the small remainder of a wrapped product (8 GB free must not look full).
    plat::test::SetFreeDiskSpace(uint64_t{5} << 30);
    // The low 32 bits of 5 GB are 0x40000000, which would read as 1 GB; those of 8 GB are 0.
    EXPECT_EQ(Save_GetDiskFreeBytes(nullptr), 0xFFFFFFFFu);
    plat::test::SetFreeDiskSpace(uint64_t{8} << 30);
    EXPECT_EQ(Save_GetDiskFreeBytes(nullptr), 0xFFFFFFFFu);
    // Just below the 32-bit limit the value must come through exactly, so only larger amounts are
    // capped.
    plat::test::SetFreeDiskSpace(0xFFFFF000u);
    EXPECT_EQ(Save_GetDiskFreeBytes(nullptr), 0xFFFFF000u);
    plat::test::SetFreeDiskSpace(0x12345000);
    EXPECT_EQ(Save_GetDiskFreeBytes(nullptr), 0x12345000u);
}

} // namespace
