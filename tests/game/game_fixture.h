// Runs the program headless in a scratch copy of a data set built by the
// build (build/<config>/data/<set>), with a game start of the test's own,
// so that game code runs with the whole engine up.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/shell/engine.h"
#include "engine/shell/state.h"
#include "engine/shell/win.h"
#include "platform/headless/testing.h"
#include "platform/win32/win32.h"

namespace gametest {

class GameRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset(plat::test::DefaultOptions());
        previous_ = std::filesystem::current_path();
        const char* tmp = std::getenv("VOST_TEST_TMP");
        folder_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                  ("game-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override
    {
        Engine_SetGameStart(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    // Copies the data set into the scratch folder and makes it the working
    // folder; with no set, an empty data folder with the cache marker.
    void UseSet(const char* set)
    {
        std::filesystem::create_directories(folder_);
        if (set != nullptr) {
            std::filesystem::copy(std::filesystem::path(VOST_DATA_DIR) / set, folder_,
                                  std::filesystem::copy_options::recursive);
        } else {
            std::filesystem::create_directories(folder_ / "Data" / "[Cache]");
            std::ofstream(folder_ / "Data" / "[Cache]" / "cache.dir") << "";
        }
        std::filesystem::current_path(folder_);
    }

    // Between two runs in one test: back to the first working folder, the
    // scratch copy gone, and the platform layer fresh (the last run's
    // single-instance mutex is held until the process ends).
    void NextRun()
    {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
        plat::test::Reset(plat::test::DefaultOptions());
    }

    // Ends a run made in a process of its own (a death test's child, which
    // never reaches TearDown): its scratch folder removed, then the process.
    [[noreturn]] void Leave(int code)
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(folder_, ignored);
        std::_Exit(code);
    }

    static int Run(const char* commandLine)
    {
        return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    }

    // Runs `body` on the first frame of a headless run, inside the engine,
    // then ends the program.
    static void InGame(std::function<void()> body)
    {
        static std::function<void()> run;
        static bool ran;
        run = std::move(body);
        ran = false;
        Engine_SetGameStart([] {
            AppState* root = State_Create();
            State_SetUpdate(root, [](AppState*, float) -> AppState* {
                ran = true;
                run();
                return nullptr;
            });
        });
        EXPECT_EQ(Run("-quiet"), 0);
        Engine_SetGameStart(nullptr);
        run = nullptr;
        EXPECT_TRUE(ran) << "the program ended before its first frame";
    }

    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

// A key of the headless keyboard (DirectInput code) pressed or released.
inline void Key(int code, bool down)
{
    plat::Event e;
    e.kind = plat::Event::kKey;
    e.down = down;
    e.keyCode = code;
    plat::test::Inject(e);
}

} // namespace gametest
