// Application record and the process-wide services the rest of the engine
// reaches through the App_ names (clock, screen size, command-line words,
// options read at start-up, immediate exit).
#pragma once

#include <cstdint>

// One per process; App_Init sets it, the frame sets the quit flag.
struct AppRecord {
    const char* name;     // "GrVOST Application"
    int32_t screenWidth;  // pixels
    int32_t screenHeight; // pixels
    int32_t quit;         // non-zero ends the main loop
};

// Sets the name and zeroes width, height and the quit flag. Returns 1.
int32_t App_Init();

AppRecord* App_GetRecord();
int32_t App_GetScreenWidth();
int32_t App_GetScreenHeight();

// Milliseconds of the multimedia clock (Win_GetTimeMs).
uint32_t App_GetTime();

// Command-line words left by the entry point (consumed ones are null);
// `count` (optional) receives their number, at most 10.
char** App_GetArgs(int32_t* count);

// The PAL flag and the language index read from the command line.
int32_t App_IsPAL();
int32_t App_GetLanguageIndex();

// The game cannot start on the data it found (a damaged archive, a missing
// or damaged configuration it needs): the text of the message box the
// entry point shows once the engine is up, after which the program ends
// with exit code 1. The first text given is kept.
void App_RefuseData(const char* text);
// That text, or null when nothing was refused since App_Init.
const char* App_GetDataRefusal();

// Ends the process at once with exit code 0 (no shutdown).
[[noreturn]] void App_Terminate();
