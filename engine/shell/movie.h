// The movie player: plays a cutscene full-screen through the DirectShow
// graph, blocking the caller until the movie completes, ends with an error
// or abort, or the player skips it with Escape, Return or Space. Every
// failure is shown in a "PlayCutscene Error" box; a missing file plays and
// shows nothing.
#pragma once

#include <cstdint>

#include "platform/win32/com.h"

// Finds "Streams\VIDEO\<name>.mpg" here, one folder up or on the disc and
// plays it. 0 when no file was found, else the result of PlayCutscene.
HRESULT Movie_PlayByName(const char* name);
// Plays one file: 0 when it completed, 1 when it was skipped, the failing
// call's result otherwise.
HRESULT PlayCutscene(const char* path, HINSTANCE instance);

// The steps, for the tests.
HWND Movie_CreateWindow(HINSTANCE instance, const char* path);
HRESULT Movie_CreateGraph(HINSTANCE instance);
HRESULT Movie_Run(const char* path, HINSTANCE instance);
void Movie_Release(HINSTANCE instance);
void Movie_Stop();
LRESULT Movie_WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Formats the message (at most 1 KB) and shows it in a "PlayCutscene
// Error" box.
void Movie_ShowError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Set by a skip key, never cleared.
int32_t Movie_WasSkipped();
