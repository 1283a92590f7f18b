// Mesh module: its open and close and the registration of the engine's
// material extension only; model loading and rendering come with the model
// code.
#pragma once

#include <cstdint>

struct Frame;
struct Mesh;
struct SubCamera;

// Registers the engine's 4-byte material extension (plugin id 0xDEADDEAD);
// it must run before the rendering library opens. The rendering library has
// no material module yet, so there is nothing to register with: returns 1
// and does nothing until materials exist.
int32_t Mesh_RegisterPlugin();

// Creates the pool of mesh records and the shared-mesh table.
void Mesh_Open();
// Destroys the table and the pool.
void Mesh_Close();

// The render walk's draw step for the mesh instance attached to `frame`,
// seen through `camera` from `cameraFrame`: 0 when culled, else 1. No model
// loads yet, so there is nothing to draw: every object counts as drawn.
int32_t Mesh_Render(SubCamera* camera, Frame* cameraFrame, Mesh* mesh, Frame* frame);
