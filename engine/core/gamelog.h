// The game's account of where it is: one line on stderr for each thing a
// player would name in a bug report (the screen entered, the game state,
// a race started or finished, a save, a film, a weapon, a fare, a lap).
// Every line starts with "[game] "; the lines and their words are listed
// in docs/headless.md. It is always on and costs one formatted write a
// line, so it is called where the thing happens, never once a frame.
#pragma once

// Prints "[game] " and the formatted text (at most 1 KB, cut beyond) as
// one line; a newline is added.
void GameLog_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "[game] state NAME" when NAME differs from the state printed
// last, so that a caller may pass the state it is in every frame.
void GameLog_State(const char* name);

// The NAME of the last state line printed ("" before the first), for tests
// that follow the game from inside the process.
const char* GameLog_CurrentState();
