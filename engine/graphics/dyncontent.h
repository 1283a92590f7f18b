// Dynamic content: the hooks through which a content service would place
// downloadable material on models (a model whose file name contains
// "ADOBJECT-" is an ad object; its instances inherit the mark). The service
// is never present in this system: its start-up reports it unavailable, the
// module stays inactive and every hook returns without effect.
//
// The module also answers the save-game layer's request for the memory
// card's name and keeps a small table of engine callbacks.
#pragma once

#include <cstdint>

struct Frame;
struct Mesh;
struct SubCamera;

inline constexpr uint32_t kDynamicContentCallbackSlots = 20;

// Any engine function; callers cast it back to its own type before calling.
using DynamicContentCallback = void (*)();

// Asks the service to start; the module becomes active only when it does
// (never here). Returns 1 when active, else 0.
int32_t DynamicContent_Init();
// Stops an active module; nothing while inactive.
void DynamicContent_Shutdown();
// The engine start-up's and shutdown's names for Init and Shutdown.
int32_t DynamicContent_Open();
void DynamicContent_Close();

// Per-frame update; nothing while inactive.
void DynamicContent_Update(float timeStep);
// Offers a loaded model to the service: 1 when it took it as an ad object;
// while inactive 0 and the mesh is untouched.
int32_t DynamicContent_CheckMesh(Mesh* mesh, const char* modelName);
// Hands an ad object's mark to a new instance of it; while inactive 0.
int32_t DynamicContent_CopyToInstance(Mesh* mesh, Mesh* instance);
// Called by the mesh draw for each drawn mesh; nothing while inactive.
void DynamicContent_DrawHook(Mesh* mesh, Frame* frame, Frame* cameraFrame, SubCamera* camera);

// Stores the function in the next free slot of the callback table and
// returns the slot's address; null (nothing stored) once all
// kDynamicContentCallbackSlots are taken.
DynamicContentCallback* DynamicContent_RegisterCallback(DynamicContentCallback function);

// Creates the pool of pointer-sized records and the named table kept for
// the service's objects (engine start); the close destroys both.
void DynamicContent_OpenPools();
void DynamicContent_ClosePools();

// Copies the language text "LS_CardNamePC" into `buffer`: as much as fits
// in size - 1 characters, always terminated. Returns 1; 0 (nothing written)
// for a null buffer or a size of 0. The first argument is not used.
int32_t DynamicContent_GetCardName(void* unused, char* buffer, uint32_t size);
