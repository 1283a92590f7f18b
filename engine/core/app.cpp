/*
 * Answers application queries from one shared record or by forwarding to the Win_ functions; the
 * screen size reads 0 after App_Init until a caller writes it through the pointer from
 * App_GetRecord.
 */
#include "engine/core/app.h"

#include "engine/core/win.h"

namespace {

// The one application record; App_Init fills it at start-up.
AppRecord g_app;

} // namespace

int32_t App_Init()
{
    g_app.name = "GrVOST Application";
    g_app.screenWidth = 0;
    g_app.screenHeight = 0;
    g_app.quit = 0;
    return 1;
}

AppRecord* App_GetRecord() { return &g_app; }

int32_t App_GetScreenWidth() { return g_app.screenWidth; }

int32_t App_GetScreenHeight() { return g_app.screenHeight; }

uint32_t App_GetTime() { return Win_GetTimeMs(); }

char** App_GetArgs(int32_t* count) { return Win_GetArgs(count); }

int32_t App_IsPAL() { return Win_IsPAL(); }

int32_t App_GetLanguageIndex() { return Win_GetLanguageOption(); }

void App_Terminate() { Win_Terminate(); }
