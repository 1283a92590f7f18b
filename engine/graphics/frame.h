// Stand-in until the engine graphics modules land: only the call the state
// stack makes after each state render or free exists, and it has nothing to
// act on yet.
#pragma once

// Rebuilds the shared buffer of frame names from the frames still alive.
void Frame_CompactNames();
