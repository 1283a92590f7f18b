// 3D sprites: the module's open and close and the call the state stack
// makes after each state render; the sprites and their batches come with
// the effects code.
#pragma once

// Creates the 3D-sprite pool and the sprite name table.
void Sprite3d_Init();
// Releases every 3D sprite, the table and the pool.
void Sprite3d_Shutdown();

// Clears the per-frame 3D-sprite batch counters.
void Sprite3d_ResetFrame();
