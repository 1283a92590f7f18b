// The card pages: the interface library's own save and load dialogue (its
// "Serialisation_*" pages, from "Configs\Interface\SavePages.cfg", driven by
// the library's "ViSerialise_*" callbacks) over the front end, reached from
// the LOAD / SAVE screen by an item linked to a "ViSerialise_Mode_*" name.
// It keeps the game's save record (the 280 bytes of the save screens) on a
// card, one file a slot, beside the save screens' own saves; a load applies
// the record as theirs does.
//
// While the pages show they are the library's main interface, with a
// controller of their own: the arrows (a pad's stick) move, Enter (Cross)
// presses, Backspace or Escape (Triangle) goes back. Each page that comes
// up is told on the game's log as a screen, and each save or load done as
// the save screens tell theirs.
#pragma once

#include <cstdint>

struct AppState;

// Asks for the pages in a mode of the library (kViModeBoot, kViModeLoad,
// kViModeSave; others are ignored). Nothing shows before the front end
// pushes SavePages_GetProcess.
void SavePages_Request(int32_t mode);
// The state that shows the pages while a mode is asked for, else null. The
// state pops itself once the dialogue closes.
AppState* SavePages_GetProcess();
