// Stand-in until the engine graphics modules land: only the call the state
// stack makes after each state render or free exists, and it has nothing to
// act on yet.
#pragma once

// Empties the primitive batcher.
void PrimBatch_Reset();
