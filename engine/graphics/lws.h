// LightWave scene module: its open and close only; scene loading and
// playback come with the model and scene code.
#pragma once

// Creates the pool of scene records and the shared-scene table.
void Lws_Open();
// Destroys the table and the pool.
void Lws_Close();
