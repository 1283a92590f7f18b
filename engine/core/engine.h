// Engine start-up, frame and shutdown.
//
// Stand-in until the engine start-up lands: the frame is real (state-stack
// step, quit on an empty stack, present, smoothed frame time), the renderer
// start opens only the rendering library's free lists with the engine's
// memory functions (which the object lists need) and makes its file table
// go through the platform's runtime files, and the module set-up
// seeds the random generator, opens the file layer, the cache folders, the
// archive layer and the state stack, then lets the game create its root
// state. Text, scenes, input, sound and fonts are not opened yet.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>

// Before the rendering library starts.
void Engine_PreInit();

// Starts the rendering library on the window. 1 started, 0 failed.
int32_t App_StartRenderer(HWND window);

// Stops the rendering library.
void App_StopRenderer();

// Opens the engine modules once the renderer runs; last but one it calls the
// game start registered with Engine_SetGameStart (the game creates its root
// state there).
void Engine_Init();

// The game layer registers the function that creates its root state; the
// engine never includes the game. Null removes it.
using EngineGameStartFn = void (*)();
void Engine_SetGameStart(EngineGameStartFn start);

// One frame: state-stack step (an empty stack sets the quit flag and ends
// the frame), present, then the time step for the next frame.
void Engine_Frame();

// Stores the raw frame time in a ring of the last 16 and returns their mean.
float Engine_SmoothFrameTime(float rawSeconds);

// The next frame starts its time measurement afresh.
void Engine_RestartFrameTimer();

// Closes the engine modules.
void Engine_Shutdown();
