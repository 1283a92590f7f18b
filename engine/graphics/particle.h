// Particle module: its open and close only; particles come with the effects
// code.
#pragma once

// Creates the particle pool.
void Particle_Init();
// Destroys the pool. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void Particle_Close();
