/*
 * Gives the game a root state whose update hands the same state back and whose load and exit do
 * nothing, and plays a list of videos. The list is read line by line from a text file, each line
 * filtered by the PAL option before its first word goes to the movie player.
 */
#include "game/race/game.h"

#include "engine/core/app.h"
#include "engine/core/input.h"
#include "engine/core/movie.h"
#include "engine/core/state.h"
#include "engine/core/string.h"
#include "platform/win32/win32.h"

#include <cstring>

namespace {

constexpr int kLineSize = 1024; // 1023 characters and the terminator
constexpr int kMaxWords = 3;
constexpr int32_t kVideoPads = 2;

void RootLoad(AppState*)
{
}

AppState* RootUpdate(AppState* state, float)
{
    return state;
}

void RootExit(AppState*)
{
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

void Game_CreateProcess()
{
    AppState* root = State_Create();
    if (root == nullptr)
        return;
    State_SetLoadCallback(root, RootLoad);
    State_SetUpdate(root, RootUpdate);
    State_SetExit(root, RootExit);
}

int32_t Game_LoadVideoList()
{
    Input_SetMaxPads(kVideoPads);
    crt::FILE* file = crt::fopen("Streams\\VideoPC.dat", "rt");
    if (file == nullptr)
        return 0;
    const bool pal = App_IsPAL() != 0;
    char line[kLineSize];
    while (crt::fgets(line, kLineSize, file) != nullptr) {
        // fgets keeps the line end, so the line is cut at the first CR or LF; with neither,
        // strcspn gives the length and nothing changes.
        line[std::strcspn(line, "\r\n")] = '\0';
        char* words[kMaxWords] = {};
        const int32_t count = String_TokenizeWhitespace(line, words, kMaxWords, 0);
        if (count < 1 || words[0] == nullptr || words[0][0] == '\0')
            continue;
        // A line of one or two words has no region and plays under either setting.
        if (count >= 3 && words[2] != nullptr) {
            if (!pal && StartsWith(words[2], "PAL"))
                continue;
            if (pal && StartsWith(words[2], "NTSC"))
                continue;
        }
        Movie_PlayByName(words[0]);
    }
    crt::fclose(file);
    return 1;
}
