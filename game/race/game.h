// The race game's start: its root state and the intro-video list. For now
// the root state only runs until the program quits; the game flow comes
// with the race and the front end.
#pragma once

#include <cstdint>

// Creates the game's root state on the state stack with its one-shot,
// update and exit callbacks. The engine start-up calls it (registered with
// Engine_SetGameStart) last but one, so the first frame steps this state.
void Game_CreateProcess();

// Sets the pads in use to 2, then plays the videos listed in
// "Streams\VideoPC.dat" (working folder), one a line: name, a flag that has
// no effect on playing, and an optional "PAL..." or "NTSC..." word. A PAL
// line is passed over while the PAL option is off, an NTSC line while it is
// on. 0 when the list cannot be opened, else 1.
int32_t Game_LoadVideoList();
