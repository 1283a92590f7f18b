// Linux entry point: answers --help and --version, moves into the data
// folder, registers the game's start and its intro-video list with the
// engine and hands the rest of the command line to the Windows-style entry
// point.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/launch.h"
#include "engine/shell/engine.h"
#include "engine/shell/win.h"
#include "game/race/boot/game.h"

namespace {

namespace fs = std::filesystem;

// The folder the program file is in (empty when it cannot be read).
std::string ProgramFolder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// Files named in the environment stay where the user meant them once the
// program works in the data folder.
void KeepEnvironmentPaths(const fs::path& started)
{
    for (const char* name : {"VOST_SCRIPT", "VOST_RECORD", "VOST_CAPTURE_DIR", "VOST_SOUND_CAPTURE", "VOST_RUN_DIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0' || value[0] == '/') continue;
        setenv(name, (started / value).lexically_normal().c_str(), 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Launch launch = Launch_Read(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (launch.action) {
    case LaunchAction::kHelp: std::fputs(Launch_HelpText().c_str(), stdout); return 0;
    case LaunchAction::kVersion: std::fputs(Launch_VersionText().c_str(), stdout); return 0;
    case LaunchAction::kBadUsage: std::fprintf(stderr, "vost: %s (see vost --help)\n", launch.error.c_str()); return 2;
    case LaunchAction::kRun: break;
    }
    for (const std::string& word : launch.unread)
        std::fprintf(stderr, "vost: %s \"%s\" is passed over (see vost --help)\n",
                     word.rfind('-', 0) == 0 ? "unknown option" : "the word", word.c_str());

    std::error_code ec;
    const fs::path started = fs::current_path(ec);
    const std::string folder = Launch_ChooseDataFolder(launch, started.string(), ProgramFolder());
    if (ec || fs::path(folder) != started) {
        KeepEnvironmentPaths(started);
        if (chdir(folder.c_str()) != 0) {
            std::fprintf(stderr, "vost: cannot use the data folder %s\n", folder.c_str());
            return 1;
        }
    }

    Engine_SetGameStart(Game_CreateProcess);
    Win_SetVideoListLoader(Game_LoadVideoList);
    std::vector<const char*> words{"vost"};
    for (const std::string& w : launch.words) words.push_back(w.c_str());
    const std::string commandLine = BuildCommandLine(static_cast<int>(words.size()), words.data());
    return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWDEFAULT);
}
