// Linux entry point: hands the command line to the Windows-style entry point.
#include "app/command_line.h"
#include "engine/core/win.h"

int main(int argc, char** argv)
{
    const std::string commandLine = BuildCommandLine(argc, argv);
    return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.c_str(), SW_SHOWDEFAULT);
}
