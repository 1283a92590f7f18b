// Runs one of the project's command-line tools from a test, in the working
// folder, and hands back its exit status and what it wrote to stderr.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tooltest {

inline int Run(const char* tool, const std::string& arguments, std::string* errors = nullptr)
{
    const std::string capture = (std::filesystem::current_path() / "stderr.txt").string();
    const int status = std::system((std::string(tool) + " " + arguments + " > /dev/null 2> " + capture).c_str());
    if (errors) {
        std::ifstream in(capture);
        *errors = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tooltest
