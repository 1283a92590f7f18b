// The command line read before the game starts: what goes to the shell,
// what is named as unread, and which folder the game runs in.
#include "app/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(Launch, WordsGoToTheShellAndUnreadOnesAreNamed)
{
    struct Case {
        Words args;
        LaunchAction action;
        std::string data;
        Words words;
        Words unread;
    };
    const Case cases[] = {
        {{}, LaunchAction::kRun, "", {}, {}},
        {{"-quiet", "-Width", "320", "-Height", "240"},
         LaunchAction::kRun,
         "",
         {"-quiet", "-Width", "320", "-Height", "240"},
         {}},
        // Options in any case; a value goes with its option even when it looks
        // like an option; a flag's value is any word after it not starting with '-'.
        {{"-QUIET", "-width", "-5", "-pal", "on", "-language", "German"},
         LaunchAction::kRun,
         "",
         {"-QUIET", "-width", "-5", "-pal", "on", "-language", "German"},
         {}},
        {{"-bogus", "-quiet", "stray"}, LaunchAction::kRun, "", {"-bogus", "-quiet", "stray"}, {"-bogus"}},
        {{"stray", "-fullscreen"}, LaunchAction::kRun, "", {"stray", "-fullscreen"}, {"stray"}},
        // The data folder is taken out of the words.
        {{"-data", "/games/vost", "-quiet"}, LaunchAction::kRun, "/games/vost", {"-quiet"}, {}},
        {{"--data=here", "-quiet"}, LaunchAction::kRun, "here", {"-quiet"}, {}},
        {{"--data", "two words"}, LaunchAction::kRun, "two words", {}, {}},
        {{"-DATA", "d", "-quiet"}, LaunchAction::kRun, "d", {"-quiet"}, {}},
        {{"-data"}, LaunchAction::kBadUsage, "", {}, {}},
        {{"--data="}, LaunchAction::kBadUsage, "", {}, {}},
        // Help and version end the reading, whatever came before.
        {{"-bogus", "--help", "-quiet"}, LaunchAction::kHelp, "", {"-bogus"}, {"-bogus"}},
        {{"-h"}, LaunchAction::kHelp, "", {}, {}},
        {{"--version"}, LaunchAction::kVersion, "", {}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "] ";
        const Launch got = Launch_Read(c.args);
        EXPECT_EQ(got.action, c.action) << shown;
        EXPECT_EQ(got.dataFolder, c.data) << shown;
        EXPECT_EQ(got.words, c.words) << shown;
        EXPECT_EQ(got.unread, c.unread) << shown;
        EXPECT_EQ(got.error.empty(), c.action != LaunchAction::kBadUsage) << shown;
    }
}

// The folders a game may be found in, made in a scratch folder.
class DataFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("VOST_TEST_TMP");
        root_ =
            fs::path(tmp && *tmp ? tmp : "/tmp") / ("launch-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "prefix" / "bin");
        fs::create_directories(root_ / "elsewhere");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Touch(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }
    std::string Choose(const Words& args, const fs::path& working)
    {
        return fs::path(
                   Launch_ChooseDataFolder(Launch_Read(args), working.string(), (root_ / "prefix" / "bin").string()))
            .lexically_normal()
            .string();
    }
    fs::path root_;
};

TEST_F(DataFolders, GivenThenWorkingThenInstalled)
{
    const fs::path installed = root_ / "prefix" / "share" / "vost";
    const fs::path elsewhere = root_ / "elsewhere";
    // Nothing anywhere: the working folder, where the shell says no data was found.
    EXPECT_EQ(Choose({}, elsewhere), elsewhere.string());
    // Installed data (any case of the names) is found from any folder.
    Touch(installed / "DATA" / "[cache]" / "Cache.Dir");
    EXPECT_TRUE(Launch_HoldsGameData(installed.string()));
    EXPECT_EQ(Choose({}, elsewhere), installed.string());
    // A working folder that holds a game (loose, or an archive) wins.
    Touch(elsewhere / "ruvavu.WAD");
    EXPECT_EQ(Choose({}, elsewhere), elsewhere.string());
    // A folder given wins over both, as given.
    EXPECT_EQ(Choose({"-data", "/somewhere/else"}, elsewhere), "/somewhere/else");
    // A folder named like the marker is no game.
    const fs::path fake = root_ / "fake";
    fs::create_directories(fake / "Data" / "[Cache]" / "cache.dir");
    EXPECT_FALSE(Launch_HoldsGameData(fake.string()));
}

TEST(Launch, HelpNamesTheOptionsAndEveryVariableOfTheHeadlessDocument)
{
    const std::string help = Launch_HelpText();
    for (const char* option : {"-data", "-quiet", "-fullscreen", "-Width", "-Height", "-Language", "--help",
                               "--version", "XDG_DATA_HOME", ".local/share/vost"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Every variable in the table of docs/headless.md.
    std::ifstream doc(std::string(VOST_SOURCE_DIR) + "/docs/headless.md");
    ASSERT_TRUE(doc) << "docs/headless.md";
    int variables = 0;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("| `VOST_", 0) != 0) continue;
        const std::string name = line.substr(3, line.find('`', 3) - 3);
        ++variables;
        EXPECT_NE(help.find(name), std::string::npos) << name << " is in docs/headless.md but not in --help";
    }
    EXPECT_GT(variables, 0);
    EXPECT_EQ(Launch_VersionText().rfind("vost ", 0), 0u);
}

} // namespace
