#include "engine/graphics/primbatch.h"

void PrimBatch_Reset()
{
}
