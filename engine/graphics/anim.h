// Animation-controller module: its open and close only; controllers and
// their triggers come with the scene code.
#pragma once

// Creates the pool of animation controllers.
void Anim_Open();
// Destroys the pool. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void Anim_Close();
