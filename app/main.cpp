// Linux entry point: registers the game's start and its intro-video list
// with the engine and hands the command line to the Windows-style entry point.
#include "app/command_line.h"
#include "engine/core/engine.h"
#include "engine/core/win.h"
#include "game/race/game.h"

int main(int argc, char** argv)
{
    Engine_SetGameStart(Game_CreateProcess);
    Win_SetVideoListLoader(Game_LoadVideoList);
    const std::string commandLine = BuildCommandLine(argc, argv);
    return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWDEFAULT);
}
