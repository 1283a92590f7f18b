#include "engine/core/gamelog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char kPrefix[] = "[game] ";
constexpr int kLineSize = 1024;
// The process's last state line: kept for the life of the program.
char g_state[64];
} // namespace

void GameLog_Print(const char* format, ...)
{
    if (format == nullptr) return;
    // The whole line goes out in one write so that it never interleaves
    // with other output.
    char line[sizeof kPrefix - 1 + kLineSize + 1];
    std::memcpy(line, kPrefix, sizeof kPrefix - 1);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + sizeof kPrefix - 1, kLineSize, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t length = sizeof kPrefix - 1 + (n < kLineSize ? static_cast<std::size_t>(n) : kLineSize - 1);
    line[length++] = '\n';
    std::fwrite(line, 1, length, stderr);
    std::fflush(stderr);
}

void GameLog_State(const char* name)
{
    if (name == nullptr || std::strcmp(name, g_state) == 0) return;
    std::snprintf(g_state, sizeof g_state, "%s", name);
    GameLog_Print("state %s", g_state);
}

const char* GameLog_CurrentState() { return g_state; }
