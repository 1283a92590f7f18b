// Engine light module: its open and close only; lights come with the scene
// code.
#pragma once

// Creates the light pool (no lights).
void Light_Open();
// Frees the light pool.
void Light_Close();
