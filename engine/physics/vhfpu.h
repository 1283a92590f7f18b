// The floating-point precision switch around the physics step. On x87 it
// writes the precision-control field of the control word; on processors
// whose floating point does not have one (SSE, as on x86-64) it does
// nothing, and results do not depend on it.
#pragma once

#include <cstdint>

// Clears pending floating-point exceptions and sets the precision control to
// `mode` (0 single, 2 double, 3 extended), leaving the other control bits.
void VhFpu_SetPrecision(uint32_t mode);
