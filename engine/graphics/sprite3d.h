// Stand-in until the engine graphics modules land: only the call the state
// stack makes after each state render or free exists, and it has nothing to
// act on yet.
#pragma once

// Clears the per-frame 3D-sprite batch counters.
void Sprite3d_ResetFrame();
