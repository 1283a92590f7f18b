// Engine start-up, frame and shutdown.
//
// Stand-in until the engine start-up lands: the frame is real (state-stack
// step, quit on an empty stack, present, smoothed frame time) and the
// renderer start only opens the rendering library's free lists, which the
// object lists need. The module set-up around them (files, text, archives,
// scenes, input, sound, fonts, the game's root state) is not there yet.
#pragma once

#include <cstdint>

// Before the rendering library starts.
void Engine_PreInit();


// Stops the rendering library.
void App_StopRenderer();

// Opens the engine modules once the renderer runs.
void Engine_Init();

// One frame: state-stack step (an empty stack sets the quit flag and ends
// the frame), present, then the time step for the next frame.
void Engine_Frame();

// Stores the raw frame time in a ring of the last 16 and returns their mean.
float Engine_SmoothFrameTime(float rawSeconds);

// The next frame starts its time measurement afresh.
void Engine_RestartFrameTimer();

// Closes the engine modules.
void Engine_Shutdown();
