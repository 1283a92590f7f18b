// The built program, run as a user would run it: headless, in a folder of
// its own.
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Runs the program in `folder` with the headless back end; `runDir` holds
// the lock files of named mutexes.
// `script` (optional) is a file of timed events for the headless back end.
Outcome RunProgram(const fs::path& folder, const fs::path& runDir, const std::string& args = "",
                   const fs::path& script = {})
{
    const fs::path errFile = folder / "stderr.txt";
    const std::string scriptVar = script.empty() ? "" : "VOST_SCRIPT='" + script.string() + "' ";
    const std::string command = "cd '" + folder.string() + "' && VOST_BACKEND=headless " + scriptVar +
                                "VOST_RUN_DIR='" + runDir.string() + "' '" + VOST_PROGRAM + "' " + args + " 2>'" +
                                errFile.string() + "'";
    const int status = std::system(command.c_str());
    Outcome out;
    if (WIFEXITED(status))
        out.exitCode = WEXITSTATUS(status);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    out.err = text.str();
    return out;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("program-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "run");
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(Program, WithoutDataItShowsTheNoGameDataBoxAndExitsWithZero)
{
    const Outcome out = RunProgram(folder_, folder_ / "run", "-Width 320 -Height 240");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.err.find("Important Information: Unable to run this game as no game data was found. Ensure that "
                           "the data exists, and that the working directory is correct."),
              std::string::npos)
        << out.err;
}

TEST_F(Program, SecondCopyIsTurnedAway)
{
    // This process holds the mutex the way a running copy does.
    plat::LayerOptions options = plat::test::DefaultOptions();
    options.runDir = (folder_ / "run").string();
    plat::test::Reset(options);
    CreateMutexA(nullptr, TRUE, "QRN Mutex");
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

    const Outcome out = RunProgram(folder_, folder_ / "run");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.err.find("Important Information: Unable to run this game as another 'VOST' game is already "
                           "running. Please exit the other game, and try again."),
              std::string::npos)
        << out.err;
    EXPECT_EQ(out.err.find("no game data"), std::string::npos) << out.err;
}

TEST_F(Program, WithDataTheGameRunsUntilItsWindowIsClosed)
{
    fs::create_directories(folder_ / "Data" / "[Cache]");
    std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
    // The game's root state stays on the stack; closing the window after
    // a few frames is what ends the program.
    std::ofstream(folder_ / "close.txt") << "@20 window close\n";
    const Outcome out = RunProgram(folder_, folder_ / "run", "-quiet", folder_ / "close.txt");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.err.find("[message box]"), std::string::npos) << out.err;
}

} // namespace
