// Engine frames: the pool's open and close and the call the state stack
// makes after each state render or free; the frames themselves come with
// the scene code, so the name buffer has nothing to act on yet.
#pragma once

struct ObjectList;

// Creates the pool of frame records; returns it.
ObjectList* Frame_Open();
// Destroys every frame and the pool.
void Frame_Close();

// Rebuilds the shared buffer of frame names from the frames still alive.
void Frame_CompactNames();
