// The three record pools the engine opens at start-up whose modules come
// with the model and effects code: their open and close only.
#pragma once

// A pool of 4-byte records and its name table.
void ListPools_OpenNamed();
// A pool of 160-byte records.
void ListPools_OpenLarge();
// A pool of 36-byte records with room for 289 reserved.
void ListPools_OpenSmall();
// Destroys all three. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void ListPools_Close();
