// Liquid module: its open and close only; liquids, their waves and the
// built-in liquid "default" come with the effects code.
#pragma once

// Creates the liquid name table.
void Liquid_Init();
// Destroys the table. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void Liquid_Close();
