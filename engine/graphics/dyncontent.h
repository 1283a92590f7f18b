// Dynamic content: downloadable content is never available in this system,
// so the module never opens and its update and close do nothing.
#pragma once

#include <cstdint>

// Asks whether content is available (never) and opens only then; 1 opened,
// else 0.
int32_t DynamicContent_Open();
// Act only on an open module.
void DynamicContent_Update(float timeStep);
void DynamicContent_Close();
