// Engine start-up, frame and shutdown.
//
// The entry point calls, in this order: Engine_PreInit, App_StartRenderer,
// Engine_Init, Engine_Frame once per idle pass of the message loop, then
// Engine_Shutdown and App_StopRenderer. The renderer's life (init, open,
// video mode, start; stop, close, terminate) brackets the engine modules'
// life. This module also holds the render-flag word that switches optional
// rendering features, the smoothed frame time and the blocking splash image
// used for logos.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>

struct GrFrame;

// Render flags: one 32-bit word. The names are also the keywords of
// "Streams\Flags.txt".
constexpr uint32_t GRVOST_FLAGS_VIEWPORTEFFECTS = 1;        // scene drawn into a square power-of-two texture
constexpr uint32_t GRVOST_FLAGS_MATERIALEFFECTS = 2;        // on by default
constexpr uint32_t GRVOST_FLAGS_ANTIALIASING = 4;           // the highest multisampling level is asked for
constexpr uint32_t GRVOST_FLAGS_ANISOTROPIC = 8;            // anisotropic texture filtering
constexpr uint32_t GRVOST_FLAGS_HDRBLOOM = 16;              // read by the game
constexpr uint32_t GRVOST_FLAGS_FULLREFLECT = 32;           // read by the game
constexpr uint32_t GRVOST_FLAGS_DYNAMICCONTENT = 64;        // on by default
constexpr uint32_t GRVOST_FLAGS_CHANGEDYNAMICCONTENT = 128; // lets the settings dialog change bit 64

// Before the rendering library starts: the 2D toolkit's font free-list
// parameters.
void Engine_PreInit();

// Starts the rendering library on the window: init with the engine's memory
// functions, a 102400-byte resource arena, the plugins (and with them the
// render flags), open, the video-mode choice, multisampling when the
// anti-aliasing flag is set, start, then the "bmp" and "png" image formats.
// 1 started; 0 failed, with everything it did undone.
int32_t App_StartRenderer(HWND window);

// Attaches the rendering plugins in their fixed order, stopping with 0 at
// the first that fails; then reads the render flags. 1 when all attached.
int32_t App_AttachPlugins();

// Registers "bmp" then "png"; 0 at the first registration that fails.
int32_t App_RegisterImageFormats();

// Stops, closes and terminates the rendering library.
void App_StopRenderer();

// Registers the engine's mesh extension, puts the flag word to its defaults
// (bits 2 and 64) and applies "Streams\Flags.txt" from the working folder
// (read through the runtime, never the archives), then the flag lines of the
// player's own choice (Win_GetChoicePath), which the device dialog wrote.
// Each line is one marker character followed directly by a flag name in any
// case: '-' clears the flag, any other marker sets it; lines naming no flag
// are ignored. 1 when "Streams\Flags.txt" was read, 0 when it does not open.
int32_t Engine_ReadRenderFlags();

// The keyword of one flag bit (as the flags file spells it); null for a
// value that is not exactly one known bit.
const char* Engine_GetRenderFlagName(uint32_t bit);

// `set` non-zero ORs `bits` into the flag word, 0 clears them.
void Engine_SetRenderFlags(uint32_t bits, int32_t set);

// 1 when any of `bits` is set.
int32_t Engine_TestRenderFlags(uint32_t bits);

// Opens the engine modules once the renderer runs, in a fixed order; last
// but one it calls the game start registered with Engine_SetGameStart (the
// game creates its root state there). No step's result is looked at.
void Engine_Init();

// The game layer registers the function that creates its root state; the
// engine never includes the game. Null removes it.
using EngineGameStartFn = void (*)();
void Engine_SetGameStart(EngineGameStartFn start);

// One frame: input, state-stack step (an empty stack sets the quit flag and
// ends the frame there), sound, dynamic content, present, then the time
// step for the next frame.
void Engine_Frame();

// Stores the raw frame time in a ring of the last 16 and returns their mean
// (the first 15 frames average in the initial zeros).
float Engine_SmoothFrameTime(float rawSeconds);

// The next frame starts its time measurement afresh.
void Engine_RestartFrameTimer();

// Closes the engine modules in a fixed order, then empties the rendering
// library's free lists and resource arena.
void Engine_Shutdown();

// The rendering-library frame engine frames are attached to (null outside
// Engine_Init .. Engine_Shutdown).
GrFrame* Engine_GetRootFrame();

// Work size the modules were opened with: the screen size, or with viewport
// effects the smallest power of two not below the screen height, for both.
int32_t Engine_GetWorkWidth();
int32_t Engine_GetWorkHeight();

// Shows a bitmap over the whole screen on black for `duration` seconds (not
// below 0.25), fading in over its first quarter second and, with `fadeOut`,
// out over its last; blocks, drawing and presenting by itself. A skippable
// image ends on Enter or a pad button; Escape ends it and skips every later
// skippable image until Engine_SetSplashSkipped(0). Window messages are
// taken while it runs; the image ends early once the program is quitting.
void Engine_ShowSplashImage(const char* name, float duration, int32_t fadeOut, int32_t skippable);
void Engine_SetSplashSkipped(int32_t value);
// For blocking loops that draw and present by themselves: dispatches the
// window messages waiting (a quit message stays queued for the main loop).
// 0 once the program is quitting.
int32_t Engine_TakeWaitingMessages();

// Start-up and shutdown steps as they run, named after the call they make
// ("Lws_Open", "Camera_Close", ...), for tests that check the order. Null
// removes the observer.
using EngineStepObserver = void (*)(const char* step, void* data);
void Engine_SetStepObserver(EngineStepObserver observer, void* data);
