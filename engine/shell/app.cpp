#include "engine/shell/app.h"

#include "engine/shell/win.h"

#include <cstdio>

namespace {

// The one application record; App_Init fills it at start-up.
AppRecord g_app;
// What the game said it cannot start without (empty: nothing); cleared by
// App_Init.
char g_dataRefusal[512];

} // namespace

int32_t App_Init()
{
    g_app.name = "GrVOST Application";
    g_app.screenWidth = 0;
    g_app.screenHeight = 0;
    g_app.quit = 0;
    g_dataRefusal[0] = '\0';
    return 1;
}

void App_RefuseData(const char* text)
{
    if (g_dataRefusal[0] == '\0' && text) std::snprintf(g_dataRefusal, sizeof g_dataRefusal, "%s", text);
}

const char* App_GetDataRefusal() { return g_dataRefusal[0] ? g_dataRefusal : nullptr; }

AppRecord* App_GetRecord() { return &g_app; }

int32_t App_GetScreenWidth() { return g_app.screenWidth; }

int32_t App_GetScreenHeight() { return g_app.screenHeight; }

uint32_t App_GetTime() { return Win_GetTimeMs(); }

char** App_GetArgs(int32_t* count) { return Win_GetArgs(count); }

int32_t App_IsPAL() { return Win_IsPAL(); }

int32_t App_GetLanguageIndex() { return Win_GetLanguageOption(); }

void App_Terminate() { Win_Terminate(); }
