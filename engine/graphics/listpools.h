// The two record pools the engine opens at start-up whose modules come
// with the effects code: their open and close, and the pools for sizing.
#pragma once

struct ObjectList;

// A pool of 160-byte records.
void ListPools_OpenLarge();
// A pool of 36-byte records with room for 289 reserved.
void ListPools_OpenSmall();
// Destroys both. Engine_Shutdown runs it after the ordered closes so
// that a later start in the same process finds no pool of the old renderer.
void ListPools_Close();
// The pools (null while closed).
ObjectList* ListPools_GetLarge();
ObjectList* ListPools_GetSmall();
