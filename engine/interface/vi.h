// Start-up and tear-down of the data-driven interface library (interfaces,
// pages, elements, controllers, callbacks by name, variables and the
// save/load flow). Needs the engine's sprite module open (for the blank
// sprite) and the rendering engine running (every pool lives in its free
// lists).
#pragma once

// Creates the global record and everything in it, in this order: the
// record; the interface, callback, variable and controller lists; the
// save/load record; the six type tags; the three name tables; the blank
// sprite; the initialised mark; the alignment keys; the built-in callbacks;
// the save/load callbacks. The application calls it once at boot; a second
// call while the library is up does nothing.
void Vi_Init();

// Destroys every interface, controller, variable and callback record, the
// save/load record, the blank sprite, the lists and the record (stopping the
// music first). For the game's exit and for tests: the pools live in the
// rendering library's free lists, which the renderer's stop releases, so
// they must go before it. Nothing happens while the library is down.
void Vi_Shutdown();

#ifdef VOST_VALIDATE
// Walks every interface, page, element and controller and checks the links
// between them: type tags, owners, focus and default element on their own
// page, group lists shared by their members, live counts of the lists.
// Aborts naming the broken rule.
void Vi_Validate();
#endif
