// The top of the game: the root game-flow state that the engine's state
// stack runs first, the boot that sizes the engine's pools and loads the
// game-wide resources into the context record (gamecontext.h), the game
// start (game data, physics world, progress, the demo archive's
// straight-to-race set-up, mode table, jukebox) and the flow between front
// end, race and end.
#pragma once

#include <cstdint>

#include "game/common/gamecontext.h"

struct AppState;

// Creates the root state (one-shot Game_Start, update Game_SelectState,
// exit Game_Shutdown), runs Game_Boot, then starts the interface library.
// The engine start-up calls it through Engine_SetGameStart.
void Game_CreateProcess();
// The boot, steps 1 to 12: globals, options, archives, logos, pool sizes,
// context, volumes, Load.cfg, frames, screen metric, camera, set-up values,
// fonts, save screens, language, liquids.
void Game_Boot();
// The root state's one-shot, its update and its exit.
void Game_Start(AppState* state);
AppState* Game_SelectState(AppState* state, float timeStep);
void Game_Shutdown(AppState* state);

// Plays a logo file: lines "image,seconds,fade out,skippable" (seconds 0,
// fade out 1 and skippable 0 when left out) through the engine's splash
// display; the splash-skipped flag is cleared before and after. 0 when the
// file does not open.
int32_t Game_PlayLogos(const char* name);
// Sets the pads in use to 2, then plays the videos listed in
// "Streams\VideoPC.dat" (working folder), one a line: name, a flag that has
// no effect on playing, and an optional "PAL..." or "NTSC..." word. A PAL
// line is passed over while the PAL option is off, an NTSC line while it is
// on. 0 when the list cannot be opened, else 1.
int32_t Game_LoadVideoList();

// TEST ONLY: makes the next boot behave as if "RuvaVU.wad" had been mounted
// (the demo archive flag set) without mounting anything, so tests run the
// demo path on loose files. 0 turns it off.
void Game_ForceDemoArchiveForTests(int32_t on);
