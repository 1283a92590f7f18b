#include "engine/graphics/sprite3d.h"

void Sprite3d_ResetFrame()
{
}
